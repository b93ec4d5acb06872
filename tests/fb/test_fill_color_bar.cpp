#include <Fb_blending.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const uint32_t kBands[8] = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
const uint8_t kUntouched = 0xA5;

struct ColourBars : ::testing::Test {
    uint8_t savedAlpha = alpha;
    void TearDown() override { alpha = savedAlpha; }
};

TEST_F(ColourBars, EightBandsOfWholeRowsFromTheTop) {
    struct Case {
        int width, height;
        int rowsPerBand;
        int bytesPerRow; // painted bytes of a row; the rest of the row is left alone
    };
    const Case cases[] = {
        {5120, 720, 90, 5120},                // 1280 pixels: every row of the screen
        {5120, 725, 90, 5120},                // the last 5 rows stay as they were
        {2120, 320, 40, 2120},                // 530 pixels: rows as long as the line, no further
        {2122, 16, 2, 2120},                  // a line that ends in part of a pixel
        {16, 8, 1, 16},        {64, 7, 0, 0}, // fewer rows than bands: nothing
    };
    alpha = 0x50;
    for (const Case &c : cases) {
        const size_t screen = static_cast<size_t>(c.width) * c.height;
        std::vector<uint8_t> mem(screen + 64, kUntouched);
        fill_color_bar(mem.data(), c.width, c.height);
        int painted = 8 * c.rowsPerBand;
        size_t wrong = mem.size();
        for (size_t at = 0; at < mem.size() && wrong == mem.size(); ++at) {
            size_t row = at / c.width, col = at % c.width;
            uint8_t want = kUntouched;
            if (at < screen && row < static_cast<size_t>(painted) &&
                col < static_cast<size_t>(c.bytesPerRow)) {
                uint32_t word = 0x50000000u | kBands[row / c.rowsPerBand];
                want = static_cast<uint8_t>(word >> (8 * (col % 4)));
            }
            if (mem[at] != want)
                wrong = at;
        }
        EXPECT_EQ(wrong, mem.size()) << c.width << " x " << c.height << ": first wrong byte";
    }
}

TEST_F(ColourBars, WordsAreTheColourWithTheAlphaOnTopInMemoryOrder) {
    alpha = 0xC3;
    const int width = 16, height = 8; // one row a band, four pixels a row
    uint8_t mem[width * height];
    std::memset(mem, kUntouched, sizeof mem);
    fill_color_bar(mem, width, height);
    // Blue, green, red, alpha: the bytes of an ARGB word on this little-endian processor.
    const uint8_t bgra[8][4] = {{0xFF, 0xFF, 0xFF, 0xC3}, {0x00, 0x00, 0x00, 0xC3}, {0x00, 0x00, 0xFF, 0xC3},
                                {0x00, 0xFF, 0x00, 0xC3}, {0xFF, 0x00, 0x00, 0xC3}, {0x00, 0xFF, 0xFF, 0xC3},
                                {0xFF, 0x00, 0xFF, 0xC3}, {0xFF, 0xFF, 0x00, 0xC3}};
    for (int band = 0; band < 8; ++band) {
        for (int px = 0; px < 4; ++px)
            EXPECT_EQ(std::memcmp(mem + band * width + px * 4, bgra[band], 4), 0) << "band " << band;
    }
}

} // namespace
