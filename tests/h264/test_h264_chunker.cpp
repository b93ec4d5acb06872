// The state machine on its own: the five-byte window, the state blocks and their order within a
// pass, split start codes, overflow, empty input and output buffers that are too small.
#include "h264_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace h264test;

const uint32_t ALL_ONES = 0xFFFFFFFFu;

// Builds a window as if the five bytes had been consumed in this order.
H264_ChunkingCtx Window(Bytes five, uint8_t state)
{
    return {(uint32_t)five[0] << 24 | (uint32_t)five[1] << 16 | (uint32_t)five[2] << 8 | five[3], five[4], state};
}

struct EmptyInput {
    const char *name;
    H264_ChunkingCtx ctx;
    uint8_t stateAfter;
    Bytes outAfter; // the output's first bufused bytes afterwards
};
void PrintTo(const EmptyInput &c, std::ostream *os) { *os << c.name; }

const EmptyInput kEmptyInputs[] = {
    {"LookingForSps", Window({0, 0, 1, 0x67, 0x42}, H264_ST_LOOKING_FOR_SPS), H264_ST_LOOKING_FOR_SPS, {9, 9, 9}},
    {"LookingForZeroSlice", Window({0, 0, 1, 0x65, 0x88}, H264_ST_LOOKING_FOR_ZERO_SLICE),
     H264_ST_LOOKING_FOR_ZERO_SLICE, {9, 9, 9}},
    {"InsidePicture", Window({0, 0, 1, 0x41, 0x88}, H264_ST_INSIDE_PICTURE), H264_ST_INSIDE_PICTURE, {9, 9, 9}},
    {"StreamError", Window({0, 0, 1, 0x68, 0xCE}, H264_ST_STREAM_ERR), H264_ST_STREAM_ERR, {9, 9, 9}},
    {"HoldingParameterSet", Window({0, 0, 1, 0x68, 0xCE}, H264_ST_HOLDING_SC), H264_ST_LOOKING_FOR_ZERO_SLICE,
     {0, 0, 1, 0x68, 0xCE}},
    {"HoldingSlice", Window({0, 0, 1, 0x41, 0x9A}, H264_ST_HOLDING_SC), H264_ST_INSIDE_PICTURE, {0, 0, 1, 0x41, 0x9A}},
};

struct NoInput : ::testing::TestWithParam<EmptyInput> {};

TEST_P(NoInput, OnlyAHeldStartCodeIsWritten)
{
    const EmptyInput &e = GetParam();
    H264_ChunkingCtx c = e.ctx;
    Bytes out(16, 9);
    AVChunk_Buf op = {out.data(), 16, 3};
    uint8_t dummy = 0;
    AVChunk_Buf in = {&dummy, 0, 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_NEED_INPUT);
    EXPECT_EQ(in.bufused, 0);
    EXPECT_EQ(c.state, e.stateAfter);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + op.bufused), e.outAfter);
    bool held = e.ctx.state == H264_ST_HOLDING_SC;
    EXPECT_EQ(c.workingWord, held ? ALL_ONES : e.ctx.workingWord);
    EXPECT_EQ(c.fifthByte, held ? 0xFF : e.ctx.fifthByte);
}

INSTANTIATE_TEST_SUITE_P(States, NoInput, ::testing::ValuesIn(kEmptyInputs),
                         [](const ::testing::TestParamInfo<EmptyInput> &p) { return std::string(p.param.name); });

TEST(Chunker, InitResetsTheWindowAndState)
{
    H264_ChunkingCtx c = Window({0, 0, 1, 0x65, 0x88}, H264_ST_INSIDE_PICTURE);
    Decode_ChunkingCtxInit(&c);
    EXPECT_EQ(c.workingWord, ALL_ONES);
    EXPECT_EQ(c.fifthByte, 0xFF);
    EXPECT_EQ(c.state, H264_ST_LOOKING_FOR_SPS);
}

TEST(Chunker, SplitStartCodeTakesBackTheBytesAlreadyCopied)
{
    // The picture's chunk ends with 00 00 from one portion; the next portion begins 01 65 88.
    H264_ChunkingCtx c = {ALL_ONES, 0xFF, H264_ST_INSIDE_PICTURE};
    Bytes out(64);
    AVChunk_Buf op = {out.data(), 64, 5};
    Bytes first = {0xAA, 0xBB, 0x00, 0x00};
    AVChunk_Buf in = {first.data(), 4, 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_NEED_INPUT);
    EXPECT_EQ(op.bufused, 9);
    Bytes second = {0x01, 0x65, 0x88, 0x77};
    in = {second.data(), 4, 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_READY);
    EXPECT_EQ(in.bufused, 3);
    EXPECT_EQ(op.bufused, 7); // the chunk ends before the 00 00
    EXPECT_EQ(c.state, H264_ST_HOLDING_SC);
    // The next call empties the output and opens the next chunk with the held start code.
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_NEED_INPUT);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + op.bufused), (Bytes{0, 0, 1, 0x65, 0x88, 0x77}));
}

TEST(Chunker, SpsCompletedByThePortionsLastByteIsWrittenAtOnce)
{
    H264_ChunkingCtx c;
    Decode_ChunkingCtxInit(&c);
    Bytes out(64);
    AVChunk_Buf op = {out.data(), 64, 0};
    Bytes b = {0x12, 0x00, 0x00, 0x01, 0x67, 0x42};
    AVChunk_Buf in = {b.data(), 6, 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_NEED_INPUT);
    EXPECT_EQ(in.bufused, 6);
    EXPECT_EQ(c.state, H264_ST_LOOKING_FOR_ZERO_SLICE);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + op.bufused), (Bytes{0, 0, 1, 0x67, 0x42}));
}

TEST(Chunker, WrittenStartCodeBytesNeverFormTheNextStartCode)
{
    // After the held 00 00 01 67 00 the window is cleared: 00 01 65 88 would make a first slice
    // with the held byte, but is none of its own.
    H264_ChunkingCtx c;
    Decode_ChunkingCtxInit(&c);
    Bytes out(64);
    AVChunk_Buf op = {out.data(), 64, 0};
    Bytes b = {0x00, 0x00, 0x01, 0x67, 0x00, 0x00, 0x01, 0x65, 0x88, 0x11};
    AVChunk_Buf in = {b.data(), (int32_t)b.size(), 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), (AVC_Err)AVC_CHUNK_NEED_INPUT);
    EXPECT_EQ(c.state, H264_ST_LOOKING_FOR_ZERO_SLICE);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + op.bufused), b);
}

// Every unit kind, three- and four-byte start codes and zero runs, cut in portions of many sizes:
// the window, state and partial chunk carried between calls give the same chunks every time.
Stream EveryKind()
{
    Stream s;
    s.raw({0x00, 0x00, 0x01}).slice(IDR, true, false, 3).raw({0x00});
    s.sps(true, 6, 1).pps(false, 3, 1).nal(SEI, 0x05, 20, false).slice(IDR, true, false, 30, 1);
    s.slice(IDR, false, false, 25).slice(IDR, false, false, 25, 2).nal(AUD, 0x10, 0, false);
    s.slice(NON_IDR, true, true, 0).slice(NON_IDR, true, true, 1).slice(NON_IDR, true, true, 40, 1);
    s.slice(NON_IDR, false, false, 33, 3).pps(true, 3, 1).slice(NON_IDR, false, false, 8).slice(NON_IDR, true, false, 19);
    s.sps(true, 2).nal(SEI, 0x05, 2, false).pps().slice(IDR, true, false, 200).slice(NON_IDR, true, true, 7, 1);
    return s.raw({0x00, 0x00});
}

struct Portions : ::testing::TestWithParam<size_t> {};

TEST_P(Portions, ChunksDoNotDependOnHowTheInputIsPortioned)
{
    Stream s = EveryKind();
    std::vector<Bytes> want = s.chunks();
    MachineRun run = CutWithMachine(s.bytes, GetParam());
    ASSERT_EQ(run.chunks.size(), want.size() - 1);
    for (size_t k = 0; k + 1 < want.size(); ++k)
        EXPECT_EQ(run.chunks[k], want[k]) << "chunk " << k + 1;
    EXPECT_EQ(run.pending, want.back());
    EXPECT_EQ(run.ctx.state, H264_ST_INSIDE_PICTURE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Portions, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 11, 13, 183, 184, 185, 100000));

// A stream error is left at the next picture start of any kind.
struct ErrorExit {
    const char *name;
    Bytes input;
    bool held;
};
void PrintTo(const ErrorExit &c, std::ostream *os) { *os << c.name; }

const ErrorExit kErrorExits[] = {
    {"Sps", {0x11, 0x00, 0x00, 0x01, 0x41, 0x3A, 0x00, 0x00, 0x01, 0x67, 0x42}, true},
    {"Pps", {0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x01, 0x68, 0xCE}, true},
    {"FirstSliceOfAnIdrPicture", {0x00, 0x00, 0x01, 0x65, 0x3A, 0x00, 0x00, 0x01, 0x65, 0x88}, true},
    {"FirstSliceOfAnotherPicture", {0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x41, 0x9A}, true},
    {"NothingButLaterSlicesAndOthers", {0x00, 0x00, 0x01, 0x41, 0x3A, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00, 0x00, 0x01, 0x0C, 0xFF}, false},
};

struct StreamError : ::testing::TestWithParam<ErrorExit> {};

TEST_P(StreamError, SkipsUntilAPictureStartAndHoldsIt)
{
    const ErrorExit &e = GetParam();
    MachineRun run = CutWithMachine(e.input, e.input.size(), 64, {ALL_ONES, 0xFF, H264_ST_STREAM_ERR});
    EXPECT_TRUE(run.chunks.empty());
    if (e.held) {
        EXPECT_EQ(run.pending, Bytes(e.input.end() - 5, e.input.end()));
        EXPECT_NE(run.ctx.state, H264_ST_STREAM_ERR);
    } else {
        EXPECT_TRUE(run.pending.empty());
        EXPECT_EQ(run.ctx.state, H264_ST_STREAM_ERR);
    }
}

INSTANTIATE_TEST_SUITE_P(Exits, StreamError, ::testing::ValuesIn(kErrorExits),
                         [](const ::testing::TestParamInfo<ErrorExit> &p) { return std::string(p.param.name); });

// One call with more input than room: what it returns, consumes and leaves behind.
struct Spill {
    const char *name;
    uint8_t state;
    int32_t used; // bytes already in the 8-byte output (all 0xEE)
    Bytes input;
    AVC_Err result;
    int32_t consumed;
    uint8_t stateAfter;
    Bytes outAfter;
};
void PrintTo(const Spill &c, std::ostream *os) { *os << c.name; }

const Spill kSpills[] = {
    {"PictureCutWithTheNextStartFound", H264_ST_INSIDE_PICTURE, 5,
     {1, 2, 3, 4, 0x00, 0x00, 0x01, 0x41, 0x88, 9, 9}, AVC_CHUNK_READY, 9, H264_ST_HOLDING_SC,
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3}},
    {"PictureCutWithoutTheNextStart", H264_ST_INSIDE_PICTURE, 5, {1, 2, 3, 4, 0x00, 0x00, 0x01, 0x41, 0x3A, 9},
     AVC_CHUNK_READY, 10, H264_ST_LOOKING_FOR_ZERO_SLICE, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3}},
    // The scan for a first slice passes SPS start codes, so the one it passed is dropped too.
    {"RunWithoutAFirstSliceDroppedWithTheSpsInIt", H264_ST_LOOKING_FOR_ZERO_SLICE, 5,
     {1, 2, 3, 4, 0x00, 0x00, 0x01, 0x41, 0x3A, 0x00, 0x00, 0x01, 0x67, 0x42, 7}, AVC_CHUNK_NEED_INPUT, 15,
     H264_ST_LOOKING_FOR_SPS, {}},
    {"ParameterSetsDroppedAndThePictureCollectedHeadless", H264_ST_LOOKING_FOR_ZERO_SLICE, 5,
     {1, 2, 3, 4, 0x00, 0x00, 0x01, 0x65, 0x88, 5, 6}, AVC_CHUNK_NEED_INPUT, 11, H264_ST_INSIDE_PICTURE, {5, 6}},
    {"FullBufferOverflowsAtTheFirstByte", H264_ST_LOOKING_FOR_ZERO_SLICE, 8, {0x42}, AVC_CHUNK_NEED_INPUT, 1,
     H264_ST_LOOKING_FOR_SPS, {}},
    {"ExactFitIsNoOverflow", H264_ST_INSIDE_PICTURE, 5, {1, 2, 3, 0x00, 0x00, 0x01, 0x41, 0x88}, AVC_CHUNK_READY, 8,
     H264_ST_HOLDING_SC, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3}},
};

struct Overflow : ::testing::TestWithParam<Spill> {};

TEST_P(Overflow, OneCall)
{
    const Spill &s = GetParam();
    H264_ChunkingCtx c = {ALL_ONES, 0xFF, s.state};
    Bytes out(8, 0xEE);
    AVChunk_Buf op = {out.data(), 8, s.used};
    Bytes input = s.input;
    AVChunk_Buf in = {input.data(), (int32_t)input.size(), 0};
    EXPECT_EQ(Decode_DoChunking(&c, &op, 1, &in, nullptr), s.result);
    EXPECT_EQ(in.bufused, s.consumed);
    EXPECT_EQ(c.state, s.stateAfter);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + op.bufused), s.outAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, Overflow, ::testing::ValuesIn(kSpills),
                         [](const ::testing::TestParamInfo<Spill> &p) { return std::string(p.param.name); });

// A buffer under five bytes gets the held start code cut to its size; a missing or negative one
// gets nothing. The buffers are exact-size heap blocks, so any overrun is caught.
struct TinyBuffer : ::testing::TestWithParam<int32_t> {};

TEST_P(TinyBuffer, WritesStayInsideIt)
{
    int32_t size = GetParam();
    Bytes want = {0, 0, 1, 0x67, 0x42};
    want.resize((size_t)std::max(0, std::min(size, 5)));
    uint8_t *out = size > 0 ? new uint8_t[(size_t)size] : nullptr;
    H264_ChunkingCtx c = Window({0, 0, 1, 0x67, 0x42}, H264_ST_HOLDING_SC);
    AVChunk_Buf op = {out, size, 0};
    Stream s = Stream().pps().slice(IDR, true, false, 30).slice(NON_IDR, true, true, 30).slice(NON_IDR, true, true, 30);
    AVChunk_Buf none = {nullptr, 0, 0};
    Decode_DoChunking(&c, &op, 1, &none, nullptr);
    EXPECT_EQ(op.bufused, (int32_t)want.size());
    if (out) {
        EXPECT_EQ(Bytes(out, out + op.bufused), want);
    }
    AVChunk_Buf in = {s.bytes.data(), (int32_t)s.bytes.size(), 0};
    while (in.bufused != in.bufsize) {
        if (Decode_DoChunking(&c, &op, 1, &in, nullptr) == AVC_CHUNK_READY) {
            EXPECT_LE(op.bufused, std::max(size, 0));
        }
        EXPECT_GE(op.bufused, 0);
    }
    delete[] out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TinyBuffer, ::testing::Values(-1, 0, 1, 3, 4, 5));

} // namespace
