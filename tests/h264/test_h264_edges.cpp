// Contexts that hold no stream, and states that only outside code can set: the driver and the
// rewind do nothing, the state machine always consumes what it is offered.
#include "h264_streams.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

namespace {

using namespace h264test;

// A context that holds no stream: as the application record holds one, or set up on no file.
struct Empty {
    const char *name;
    std::function<void(H264_ParsingCtx *)> prepare;
};
void PrintTo(const Empty &c, std::ostream *os) { *os << c.name; }

const Empty kEmpties[] = {
    {"ZeroFilled", [](H264_ParsingCtx *pc) { memset(pc, 0, sizeof *pc); }},
    {"SetUpOnANullFile",
     [](H264_ParsingCtx *pc) {
         memset(pc, 0xA5, sizeof *pc);
         Decode_ParserInit(pc, nullptr);
     }},
};

struct NoStream : ::testing::TestWithParam<Empty> {};

TEST_P(NoStream, CallsReturnZeroAndChangeNothing)
{
    H264_ParsingCtx pc, before;
    GetParam().prepare(&pc);
    Bytes out(64);
    pc.outBuf.ptr = out.data();
    pc.outBuf.bufsize = 64;
    memcpy(&before, &pc, sizeof pc);
    EXPECT_EQ(Decode_GetNextFrameSize(&pc), 0u);
    EXPECT_EQ(Decode_GetNextFrameSize(&pc), 0u);
    EXPECT_EQ(memcmp(&pc, &before, sizeof pc), 0) << "the driver changed the context";
    Decode_VDEC_Reset_Parser(&pc);
    EXPECT_EQ(memcmp(&pc, &before, sizeof pc), 0) << "the rewind changed the context";
    free(pc.readBuf);
}

INSTANTIATE_TEST_SUITE_P(Contexts, NoStream, ::testing::ValuesIn(kEmpties),
                         [](const ::testing::TestParamInfo<Empty> &p) { return std::string(p.param.name); });

// A state beyond the last is a stream error: the call goes on to the next picture start and
// consumes everything, exactly as from H264_ST_STREAM_ERR.
struct UnknownState : ::testing::TestWithParam<int> {};

TEST_P(UnknownState, IsAStreamError)
{
    Bytes input = {0x11, 0x00, 0x00, 0x01, 0x41, 0x3A, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x42, 0x00, 0x00, 0x01};
    MachineRun got = CutWithMachine(input, 4, 64, {0xFFFFFFFFu, 0xFF, (uint8_t)GetParam()});
    MachineRun want = CutWithMachine(input, 4, 64, {0xFFFFFFFFu, 0xFF, H264_ST_STREAM_ERR});
    EXPECT_EQ(got.chunks, want.chunks);
    EXPECT_EQ(got.pending, want.pending);
    EXPECT_EQ(got.pending, Bytes(input.begin() + 6, input.end()));
    EXPECT_EQ(got.ctx.state, want.ctx.state);
    EXPECT_EQ(got.ctx.workingWord, want.ctx.workingWord);
    EXPECT_EQ(got.ctx.fifthByte, want.ctx.fifthByte);
}

TEST_P(UnknownState, LeavesTheDriverToTheNextPictureStart)
{
    Stream s = Stream().raw({0x12, 0x34}).slice(NON_IDR, false, false).sps().pps().slice(IDR, true, false);
    s.slice(NON_IDR, true, true).slice(NON_IDR, true, true);
    FILE *f = FileOf(s.bytes);
    H264_ParsingCtx pc{};
    Decode_ParserInit(&pc, f);
    pc.ctx.state = (uint8_t)GetParam();
    DriverRun run = CutWithDriver(&pc, 4096, s.bytes.size() + 2);
    EXPECT_EQ(run.chunks, s.chunks());
    free(pc.readBuf);
    fclose(f);
}

INSTANTIATE_TEST_SUITE_P(States, UnknownState, ::testing::Values(5, 6, 0x80, 0xFF));

} // namespace
