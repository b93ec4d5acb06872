// Streams from a real encoder (ffmpeg with libx264): one chunk per encoded frame, and the chunks
// laid end to end give back the file from its first SPS on.
#include "h264_streams.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

using namespace h264test;

struct Encoding {
    const char *name;
    const char *size;
    int frames;
    const char *options;
};
void PrintTo(const Encoding &c, std::ostream *os) { *os << c.name; }

const Encoding kEncodings[] = {
    {"BFramesAndThreeGops", "320x240", 50, "-preset veryfast -g 20 -bf 2"},
    {"FourSlicesOverSeveralBlocks", "640x360", 100, "-preset ultrafast -qp 4 -x264-params slices=4"},
    {"AccessUnitDelimitersAndTwoSlices", "176x144", 30, "-preset fast -x264-params aud=1:slices=2"},
};

// Runs ffmpeg on a generated test picture and reads back the raw H.264 file it wrote. The result
// is empty when the temporary file cannot be made or the command exits non-zero, so the caller has
// one thing to check.
Bytes Encode(const Encoding &e)
{
    char path[] = "/tmp/quellar_h264_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // Only the name is needed from here on: ffmpeg opens the path itself, and -y lets it overwrite
    // the empty file mkstemp has just created.
    close(fd);
    std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=") +
                      e.size + ":rate=25 -frames:v " + std::to_string(e.frames) + " -c:v libx264 " + e.options +
                      " -f h264 " + path;
    Bytes b;
    if (system(cmd.c_str()) == 0) {
        FILE *f = fopen(path, "rb");
        uint8_t block[65536];
        size_t n;
        while (f && (n = fread(block, 1, sizeof block, f)) > 0)
            b.insert(b.end(), block, block + n);
        if (f)
            fclose(f);
    }
    unlink(path);
    return b;
}

struct Encoded : ::testing::TestWithParam<Encoding> {};

TEST_P(Encoded, OneChunkPerFrameAndNothingLostAfterTheHead)
{
    const Encoding &e = GetParam();
    Bytes file = Encode(e);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    DriverRun run = CutFile(file);
    EXPECT_EQ(run.chunks.size(), (size_t)e.frames);
    Bytes joined;
    for (size_t k = 0; k < run.chunks.size(); ++k) {
        EXPECT_EQ(run.frameNos[k], k + 1);
        ASSERT_GE(run.chunks[k].size(), 5u);
        EXPECT_EQ(Bytes(run.chunks[k].begin(), run.chunks[k].begin() + 3), (Bytes{0, 0, 1})) << "chunk " << k + 1;
        joined.insert(joined.end(), run.chunks[k].begin(), run.chunks[k].end());
    }
    // The byte after 00 00 01 is the NAL header. Its low five bits are the type, and 7 is an SPS:
    // 0x67 & 0x1F gives 7.
    EXPECT_EQ(run.chunks[0][3] & 0x1F, 7);
    const Bytes sps = {0, 0, 1};
    auto head = file.begin();
    // Looks for the first start code followed by an SPS. Without the step past a rejected match,
    // the search would find the same place again.
    while ((head = std::search(head, file.end(), sps.begin(), sps.end())) != file.end() && (head[3] & 0x1F) != 7)
        ++head;
    ASSERT_NE(head, file.end());
    // Equality with the rest of the file rules out bytes lost, doubled or moved between chunks,
    // which the count of chunks alone would not show.
    EXPECT_TRUE(joined == Bytes(head, file.end()));
}

INSTANTIATE_TEST_SUITE_P(Streams, Encoded, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding> &p) { return std::string(p.param.name); });

} // namespace
