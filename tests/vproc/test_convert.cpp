// The conversion on its own: every byte against the reference, and never a byte outside either
// buffer (the buffers are exactly as long as given, so a stray access is a sanitizer error).
#include "frame_reference.h"

#include <frame_convert.h>

#include <gtest/gtest.h>

namespace omxtest {
namespace {

struct Case {
    const char *what;
    uint32_t width, height, inPitch, outPitch;
    size_t inLength, outLength;
    uint32_t rows; // converted
};

TEST(Convert, RowsThatLieWhollyInsideBothBuffers) {
    const Case cases[] = {
        {"tight rows", 64, 8, 64, 128, 64 * 12, 128 * 8, 8},
        {"padded rows", 40, 6, 48, 96, 48 * 9, 96 * 6, 6},
        {"odd width and height", 7, 5, 8, 16, 8 * 8, 16 * 5, 5},
        {"several passes", 34, 70, 40, 72, 40 * 105, 72 * 70, 70},
        {"last rows need no padding", 16, 4, 32, 64, 32 * 5 + 16, 64 * 3 + 32, 4},
        {"input holds three chroma rows", 32, 8, 32, 64, 32 * 11, 64 * 8, 6},
        {"input ends in the chroma row", 32, 8, 32, 64, 32 * 11 - 1, 64 * 8, 4},
        {"input holds no chroma", 32, 8, 32, 64, 32 * 3 + 10, 64 * 8, 0},
        {"output holds five rows", 32, 8, 32, 64, 32 * 12, 64 * 5 + 63, 5},
        {"output shorter than a row", 32, 8, 32, 64, 32 * 12, 63, 0},
        {"no width", 0, 8, 32, 64, 32 * 12, 64 * 8, 0},
        {"no height", 32, 0, 32, 64, 32 * 12, 64 * 8, 0},
        {"pitch beyond the row functions", 16, 2, 0x80000000u, 64, 64, 128, 0},
        // The client's 1280 x 720: buffers of 11 x 128 bytes a line, declared pitches 2048
        // and 3840, output buffers of 1280 x 720 x 2 bytes.
        {"1280x720 as the client sends it", 1280, 720, 2048, 3840, 11 * 128 * 720 * 3 / 2,
         1280 * 720 * 2, 44},
        {"1920x1080 as the client sends it", 1920, 1080, 2048, 3840, 2048 * 1080 * 3 / 2, 4147200,
         1080},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> in(c.inLength);
        fillNv12(in.data(), in.size(), c.height, c.inPitch);
        std::vector<uint8_t> out(c.outLength, kUntouched);
        uint32_t rows =
            vproc::convertNv12ToYcbycr({in.data(), in.size(), c.inPitch},
                                       {out.data(), out.size(), c.outPitch}, c.width, c.height);
        EXPECT_EQ(rows, c.rows);
        std::vector<uint8_t> want =
            ycbycrOf(in.data(), c.width, c.height, c.inPitch, c.outPitch, c.outLength, c.rows);
        EXPECT_TRUE(out == want);
    }
}

} // namespace
} // namespace omxtest
