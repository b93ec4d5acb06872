// The file driver: what one stream shape is cut into, end of input, numbering and reset,
// start codes across 184-byte portions and 1 MiB blocks, small output buffers.
#include "h264_streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace h264test;

struct Shape {
    const char *name;
    std::function<Stream()> build;
};
void PrintTo(const Shape &c, std::ostream *os) { *os << c.name; }

const Shape kShapes[] = {
    {"HeadBeforeTheFirstSpsIsSkipped",
     [] {
         Stream s;
         s.raw({0x00, 0x12, 0x00, 0x00, 0x00}).slice(NON_IDR, true, false).pps().slice(IDR, true, false);
         return s.sps().pps().slice(IDR, true, false).slice(NON_IDR, true, true);
     }},
    {"SpsPpsIdrThenPlainPictures",
     [] {
         Stream s;
         s.sps().pps().slice(IDR, true, false, 40);
         for (int k = 0; k < 5; ++k)
             s.slice(NON_IDR, true, true, 20 + k);
         return s;
     }},
    {"LaterSlicesStayInTheirPicture",
     [] {
         Stream s;
         s.sps().pps().slice(IDR, true, false).slice(IDR, false, false).slice(IDR, false, false);
         s.slice(NON_IDR, true, true).slice(NON_IDR, false, false);
         return s.slice(NON_IDR, true, true).slice(NON_IDR, false, false).slice(NON_IDR, false, false);
     }},
    {"ParameterSetBetweenSlicesOpensTheNextChunk",
     [] {
         Stream s;
         s.sps().pps().slice(IDR, true, false).pps(true).slice(IDR, false, false).slice(NON_IDR, true, false);
         return s.slice(NON_IDR, true, true).sps(true).slice(NON_IDR, false, false).slice(NON_IDR, true, false);
     }},
    {"SeiAndAudAfterAPictureAreItsTail",
     [] {
         Stream s;
         s.sps().pps().slice(IDR, true, false).nal(SEI, 0x05, 9, false).nal(AUD, 0xF0, 0, false);
         return s.slice(NON_IDR, true, true).nal(AUD, 0x30, 0, false).slice(NON_IDR, true, true).nal(SEI, 0x05, 4, false);
     }},
    {"SeiAndAudAfterAParameterSetBelongToTheNewChunk",
     [] {
         Stream s;
         s.nal(AUD, 0xF0, 0, false).sps().nal(SEI, 0x05, 9, false).pps().slice(IDR, true, false);
         return s.nal(AUD, 0x30, 0, false).sps(true).nal(AUD, 0x30, 0, false).pps().nal(SEI, 0x05, 3, false).slice(IDR, true, false);
     }},
    {"FourByteStartCodesLeaveTheirLeadingZeroBehind",
     [] {
         Stream s;
         s.sps(true, 6, 1).pps(false, 3, 1).slice(IDR, true, false, 12, 1).slice(IDR, false, false, 12, 1);
         return s.slice(NON_IDR, true, true, 12, 1).sps(true, 6, 1).pps(false, 3, 1).slice(IDR, true, false, 12, 1);
     }},
    {"ZeroRunsBeforeAStartCodeEndThePreviousChunk",
     [] {
         Stream s;
         s.sps(true, 6, 3).pps(false, 3, 2).slice(IDR, true, false, 12, 5);
         return s.slice(NON_IDR, true, true, 7, 4).slice(NON_IDR, true, true, 7).raw({0, 0, 0});
     }},
    {"StartCodeCutOffByTheEndIsPartOfTheLastChunk",
     [] {
         Stream s;
         s.sps().pps().slice(IDR, true, false).slice(NON_IDR, true, true);
         return s.raw({0x00, 0x00, 0x01, NON_IDR});
     }},
    {"FileEndingRightAfterAPictureStartReturnsItsFiveBytes",
     [] { return Stream().sps().pps().slice(IDR, true, false).slice(NON_IDR, true, true, 0); }},
    {"TrailingParameterSetsAreTheLastChunk",
     [] { return Stream().sps().pps().slice(IDR, true, false).slice(NON_IDR, true, true).sps(true).pps(); }},
    {"SpsWithoutAPictureIsStillReturned", [] { return Stream().raw({0x55}).sps(true, 30); }},
    {"NoSpsNoChunk",
     [] { return Stream().pps().slice(IDR, true, false).slice(NON_IDR, true, false).nal(SEI, 0x05, 7, false); }},
    {"SpsHeaderAsTheLastByteIsNotRecognised",
     [] { return Stream().slice(IDR, true, false).raw({0x00, 0x00, 0x01, SPS}); }},
    {"EmptyFile", [] { return Stream(); }},
};

struct DriverShapes : ::testing::TestWithParam<Shape> {};

TEST_P(DriverShapes, CutsIntoItsChunksWithTheLastOneReturned)
{
    Stream s = GetParam().build();
    DriverRun run = CutFile(s.bytes);
    std::vector<Bytes> want = s.chunks();
    ASSERT_EQ(run.chunks.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(run.chunks[k], want[k]) << "chunk " << k + 1;
        EXPECT_EQ(run.frameNos[k], k + 1);
        EXPECT_EQ(run.frameSizes[k], want[k].size());
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DriverShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape> &p) { return std::string(p.param.name); });

// Three pictures in a file, with a parsing context set up on it.
struct ThreePictures : ::testing::Test {
    Stream s = Stream().sps().pps().slice(IDR, true, false, 50).slice(NON_IDR, true, true, 30).slice(NON_IDR, true, true, 30);
    FILE *f = nullptr;
    H264_ParsingCtx pc{};

    void SetUp() override
    {
        f = FileOf(s.bytes);
        ASSERT_NE(f, nullptr);
        Decode_ParserInit(&pc, f);
    }
    void TearDown() override
    {
        free(pc.readBuf);
        fclose(f);
    }
};

TEST_F(ThreePictures, AfterTheLastChunkEveryCallReturnsZeroAndKeepsTheLastNumbers)
{
    DriverRun run = CutWithDriver(&pc, 4096, 10);
    ASSERT_EQ(run.chunks.size(), 3u);
    Bytes out(4096);
    pc.outBuf.ptr = out.data();
    pc.outBuf.bufsize = 4096;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Decode_GetNextFrameSize(&pc), 0u);
        EXPECT_EQ(pc.frameNo, 3u);
        EXPECT_EQ(pc.frameSize, s.chunks()[2].size());
        EXPECT_EQ(pc.chunkCnt, 4u);
    }
}

TEST_F(ThreePictures, ResetCutsTheFileAgainFromItsFirstByte)
{
    uint8_t *readBuf = pc.readBuf;
    DriverRun partial = CutWithDriver(&pc, 4096, 2); // stop in the middle of the file
    Decode_VDEC_Reset_Parser(&pc);
    EXPECT_EQ(pc.readBuf, readBuf);
    EXPECT_EQ(pc.outBuf.ptr, nullptr);
    EXPECT_EQ(pc.outBuf.bufsize, 0);
    EXPECT_EQ(pc.frameNo, 0u);
    EXPECT_EQ(pc.chunkCnt, 1u);
    DriverRun whole = CutWithDriver(&pc, 4096, 10);
    Decode_VDEC_Reset_Parser(&pc); // and once more from the end of the file
    DriverRun again = CutWithDriver(&pc, 4096, 10);
    std::vector<Bytes> want = s.chunks();
    EXPECT_EQ(partial.chunks, std::vector<Bytes>(want.begin(), want.begin() + 2));
    EXPECT_EQ(whole.chunks, want);
    EXPECT_EQ(again.chunks, want);
    EXPECT_EQ(again.frameNos, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ThreePictures, InitSetsUpWithoutReading)
{
    free(pc.readBuf);
    memset(&pc, 0xA5, sizeof pc);
    AVChunk_Buf inBefore = pc.inBuf;
    uint8_t *chunkBefore = pc.chunkBuf;
    Decode_ParserInit(&pc, f);
    EXPECT_NE(pc.readBuf, nullptr);
    EXPECT_EQ(pc.fp, f);
    EXPECT_EQ(pc.ctx.workingWord, 0xFFFFFFFFu);
    EXPECT_EQ(pc.ctx.fifthByte, 0xFF);
    EXPECT_EQ(pc.ctx.state, H264_ST_LOOKING_FOR_SPS);
    EXPECT_EQ(pc.frameNo, 0u);
    EXPECT_EQ(pc.frameSize, 0u);
    EXPECT_EQ(pc.bytes, 0u);
    EXPECT_EQ(pc.tmp, 0u);
    EXPECT_EQ(pc.firstParse, 1);
    EXPECT_EQ(pc.chunkCnt, 1u);
    EXPECT_EQ(pc.outBuf.ptr, nullptr);
    EXPECT_EQ(pc.outBuf.bufsize, 0);
    EXPECT_EQ(pc.outBuf.bufused, 0);
    EXPECT_EQ(pc.chunkBuf, chunkBefore);
    EXPECT_EQ(memcmp(&pc.inBuf, &inBefore, sizeof inBefore), 0);
    EXPECT_EQ(ftell(f), 0);
}

TEST_F(ThreePictures, StreamAlreadyAtEndOfFileGivesNothing)
{
    while (fgetc(f) != EOF) {
    }
    EXPECT_TRUE(CutWithDriver(&pc, 4096, 10).chunks.empty());
    EXPECT_EQ(pc.frameNo, 0u);
}

TEST_F(ThreePictures, MissingReadBufferReadsAsAnEmptyFile)
{
    free(pc.readBuf);
    pc.readBuf = nullptr; // as after a failed allocation
    EXPECT_TRUE(CutWithDriver(&pc, 4096, 10).chunks.empty());
    EXPECT_EQ(ftell(f), 0);
}

// A picture start whose 00 00 01 begins `before` bytes ahead of a boundary of the reading:
// a 184-byte portion (inside the first chunk, where portions are aligned to the file) or a
// 1 MiB block. For before 1 to 4 the start code is split, and for 1 to 3 a negative length
// takes back what the first part put into the chunk.
struct Boundary {
    size_t at;
    int lead;
};

class SplitStartCode : public ::testing::TestWithParam<std::tuple<Boundary, int>> {};

TEST_P(SplitStartCode, CutsAsIfUnsplit)
{
    Boundary b = std::get<0>(GetParam());
    int before = std::get<1>(GetParam());
    Stream s;
    s.sps().pps().slice(IDR, true, false, 0);
    size_t sc = b.at - (size_t)before; // where the next unit's 00 00 01 goes
    s.raw(Bytes(sc - s.bytes.size() - (size_t)b.lead, 0xAB));
    s.slice(NON_IDR, true, true, 20, b.lead).slice(NON_IDR, true, true, 20);
    ASSERT_EQ(s.cuts[1], sc);
    DriverRun run = CutFile(s.bytes);
    EXPECT_EQ(run.chunks, s.chunks());
}

INSTANTIATE_TEST_SUITE_P(Boundaries, SplitStartCode,
                         ::testing::Combine(::testing::Values(Boundary{184, 0}, Boundary{184 * 3, 1},
                                                              Boundary{1048576, 0}, Boundary{1048576, 1}),
                                            ::testing::Range(0, 7)),
                         [](const ::testing::TestParamInfo<std::tuple<Boundary, int>> &p) {
                             Boundary b = std::get<0>(p.param);
                             return std::string(b.at == 1048576 ? "Block" : "Portion") + std::to_string(b.at) +
                                    (b.lead ? "FourByte" : "ThreeByte") + "Begins" +
                                    std::to_string(std::get<1>(p.param)) + "Before";
                         });

// Chunks longer than the output buffer: the Part's truncation and what follows it.
struct Overflow {
    const char *name;
    int32_t outSize;
    size_t idrFiller;
    size_t firstPFiller;
    // expected chunks as offsets of the stream built below
    std::function<std::vector<Bytes>(const Stream &)> want;
};
void PrintTo(const Overflow &c, std::ostream *os) { *os << c.name; }

// SPS(0) PPS(1) IDR(2) P(3) P(4) SPS(5) PPS(6) IDR(7) P(8)
Stream OverflowStream(size_t idrFiller, size_t firstPFiller = 40)
{
    Stream s;
    s.sps().pps().slice(IDR, true, false, idrFiller).slice(NON_IDR, true, true, firstPFiller);
    s.slice(NON_IDR, true, true, 40);
    return s.sps(true).pps().slice(IDR, true, false, 40).slice(NON_IDR, true, true, 40);
}

const Overflow kOverflows[] = {
    // The next picture start lies in the portion that overflows: the truncated chunk, then the
    // following pictures as usual.
    {"NextPictureStartInTheOverflowingPortion", 64, 100, 40,
     [](const Stream &s) {
         std::vector<Bytes> c = s.chunks();
         c[0].resize(64);
         return c;
     }},
    // It lies in the next portion: the scan for a first slice there overflows the full buffer
    // and stops at that slice, so the rest of its picture comes without its start code.
    {"NextFirstSliceInTheFollowingPortion", 64, 200, 40,
     [](const Stream &s) {
         std::vector<Bytes> c = s.chunks();
         c[0].resize(64);
         c[1].erase(c[1].begin(), c[1].begin() + 5);
         return c;
     }},
    // A whole portion of the picture is left: the overflowing scan finds no first slice and the
    // machine skips to the next SPS.
    {"NoFirstSliceInTheFollowingPortion", 64, 400, 40,
     [](const Stream &s) {
         std::vector<Bytes> c = s.chunks();
         c[0].resize(64);
         c.erase(c.begin() + 1, c.begin() + 3);
         return c;
     }},
    // The parameter sets alone do not fit: the chunk is dropped while a first slice is looked
    // for, and that slice's picture is collected without its start code.
    // A chunk that ends without a picture start at the end of the file is not returned again.
    {"ParameterSetsLongerThanTheBuffer", 12, 6, 40,
     [](const Stream &s) {
         std::vector<Bytes> c = s.chunks();
         for (Bytes &chunk : c)
             chunk.resize(12);
         c[0] = s.range(s.units[2] + 5, s.units[3]);
         c[3] = s.range(s.units[7] + 5, s.units[7] + 5 + 12);
         return c;
     }},
    // As above, but that picture is its first slice's start code alone: nothing of it is left,
    // and the empty rest is no chunk (0 would end the stream); the next picture follows.
    {"NothingLeftOfThePictureAfterItsStartCode", 64, 200, 0,
     [](const Stream &s) {
         std::vector<Bytes> c = s.chunks();
         c[0].resize(64);
         c.erase(c.begin() + 1);
         return c;
     }},
};

struct DriverOverflow : ::testing::TestWithParam<Overflow> {};

TEST_P(DriverOverflow, ReturnsTheTruncatedChunkAndGoesOn)
{
    const Overflow &o = GetParam();
    Stream s = OverflowStream(o.idrFiller, o.firstPFiller);
    DriverRun run = CutFile(s.bytes, o.outSize);
    std::vector<Bytes> want = o.want(s);
    ASSERT_EQ(run.chunks.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(run.chunks[k], want[k]) << "chunk " << k + 1;
        EXPECT_EQ(run.frameNos[k], k + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverOverflow, ::testing::ValuesIn(kOverflows),
                         [](const ::testing::TestParamInfo<Overflow> &p) { return std::string(p.param.name); });

TEST(Driver, TruncatedChunkAtTheEndOfTheFileIsNotReturnedTwice)
{
    Stream s = Stream().sps().pps().slice(IDR, true, false, 100);
    DriverRun run = CutFile(s.bytes, 64);
    ASSERT_EQ(run.chunks.size(), 1u);
    EXPECT_EQ(run.chunks[0], s.range(0, 64));
}

TEST(Driver, ChunksNeverOutgrowABufferUnderFiveBytes)
{
    Stream s = OverflowStream(30);
    for (int32_t size : {0, 1, 2, 4, 5}) {
        DriverRun run = CutFile(s.bytes, size); // exact-size buffers: ASan sees any overrun
        EXPECT_EQ(run.chunks.empty(), size == 0) << size;
        for (const Bytes &c : run.chunks) {
            EXPECT_LE(c.size(), (size_t)size);
            EXPECT_NE(std::search(s.bytes.begin(), s.bytes.end(), c.begin(), c.end()), s.bytes.end());
        }
    }
}

} // namespace
