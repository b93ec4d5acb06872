// Streams from a real encoder: one unit per encoded picture, and the units together are the file.
#include "split_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace splittest;

// Runs encoder output through the splitters and checks the units against the frame count listed
// for the file, against the model's cuts and against the bytes themselves. The test walks the
// units by adding up their lengths, and in each one counts the picture codes with a scan that
// shares nothing with the splitter.
struct Encoded {
    const char *file;
    Codec codec;
    size_t frames;
};

const Encoded kStreams[] = {
#include "encoded_streams.inc"
};

// Picture start codes in [p, p + n).
size_t picturesIn(Codec c, const uint8_t *p, size_t n)
{
    size_t count = 0;
    // Written as i + 4 <= n because n - 4 would wrap round for a unit shorter than four bytes.
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0)
            continue;
        // The mask lets 0x80 to 0x83 through and stops 0x84.
        if (c == Codec::H263 ? (p[i + 2] & 0xFC) == 0x80
                             : p[i + 2] == 1 && p[i + 3] == (c == Codec::Mpeg4 ? 0xB6 : 0x00))
            ++count;
    }
    return count;
}

bool opensUnit(Codec c, const uint8_t *p)
{
    if (c == Codec::H263)
        return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80;
    // Unlike picturesIn, this also takes 0xB3, since an MPEG-2 unit may open with a sequence
    // header.
    return p[0] == 0 && p[1] == 0 && p[2] == 1 &&
           (c == Codec::Mpeg4 ? p[3] == 0xB6 : p[3] == 0x00 || p[3] == 0xB3);
}

void PrintTo(const Encoded &e, std::ostream *os) { *os << e.file; }

struct EncodedStreams : testing::TestWithParam<Encoded> {};

TEST_P(EncodedStreams, OneUnitPerPicture)
{
    const Encoded &e = GetParam();
    std::ifstream in(std::string(SPLIT_STREAMS_DIR) + "/" + e.file, std::ios::binary);
    ASSERT_TRUE(in) << e.file;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(data.size(), 0u);

    Split s = runSplitter(e.codec, data, Options());
    std::vector<uint32_t> lengths = s.lengths();
    EXPECT_EQ(lengths.size(), e.frames);
    EXPECT_EQ(s.joined, data);
    EXPECT_EQ(lengths, modelLengths(e.codec, data));
    size_t at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(picturesIn(e.codec, data.data() + at, lengths[i]), 1u) << "unit " << i;
        // The first unit starts where the file starts, whatever bytes stand there.
        if (i > 0) {
            EXPECT_TRUE(opensUnit(e.codec, data.data() + at)) << "unit " << i;
        }
        at += lengths[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Splitters, EncodedStreams, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Encoded> &i) {
                             std::string n = i.param.file;
                             // Test names may hold no dots or dashes: "a-1.bin" becomes "a_1_bin".
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

} // namespace
