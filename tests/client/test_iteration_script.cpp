// Whole iterations against the scripted scaler: a move to Idle that the component answers with an
// error event, at once or after some of its buffers, and a teardown that leaves no task running
// once the buffers are being freed.
#include "ilclient.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "deadline.h"
#include "scripted_scaler.h"

namespace clienttest {
namespace {

constexpr int W = 16, H = 8;

struct ScriptedIteration : ::testing::Test {
    char path[64] = "/tmp/quellar-iteration-XXXXXX";

    void TearDown() override {
        removeScriptedScaler();
        unlink(path);
    }

    // One iteration over a file of this many frames; what it printed, with the handle's address
    // taken out.
    std::string run(const Script &script, int frames) {
        int fd = mkstemp(path);
        std::vector<char> frame(W * H * 3 / 2, 'f');
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(write(fd, frame.data(), frame.size()), (ssize_t)frame.size());
        close(fd);
        installScriptedScaler(script);
        IL_ARGS args{};
        std::strcpy(args.input_file, path);
        args.width = W;
        args.height = H;
        args.frame_rate = 30;
        StdoutCapture out;
        std::atomic<bool> done{false};
        std::thread iteration([&] {
            Quellar_Example(&args);
            done = true;
        });
        awaitCondition([&] { return done.load(); }, "the iteration to end", &out);
        iteration.join();
        std::string text = out.finish();
        const std::string lead = "found handle 0x", tail = " for";
        size_t at = text.find(lead), end = text.find(tail, at);
        if (at != std::string::npos && end != std::string::npos)
            text.replace(at, end - at, "found handle <p>");
        return text;
    }
};

const std::string kUpToIdle = " opening file \nfound handle <p> for component OMX.VPROC.FPC.SCALER \n"
                              " scalar compoenent is created \n"
                              "set input port params (width = 16, height = 8) \n"
                              "set output port params (width = 16, height = 8) \n"
                              "set number of channels \nset input resolution \nset output resolution \n"
                              "enable scalar input port \ngot eventEnable/Disable Event \n"
                              "enable scalar output port \ngot eventEnable/Disable Event \n";
const std::string kError = "got event*** unrecoverable error: OMX_ErrorInsufficientResources (0x80001000) \n";
const std::string kIdleFailed = "Error in SendCommand()-OMX_StateIdle State set : OMX_ErrorInsufficientResources \n";
const std::string kFreed = " scalar free handle \n input file closed \nIL Client deinitialized \n example exit \n";

struct IdleCase {
    const char *name;
    IdleAnswer answer;
    unsigned buffersBeforeTheError;
    std::string fromIdle; // what the iteration prints from the move to Idle on
    unsigned allocations, refusals;
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

struct IdleAnsweredByAnError : ScriptedIteration, ::testing::WithParamInterface<IdleCase> {};

// The move's own failure is reported with its error, never as a refused buffer; no buffer is
// asked for once the error is known, and the buffers made are freed before the handle.
TEST_P(IdleAnsweredByAnError, IsReportedAsTheMovesFailureAndTornDown) {
    const IdleCase &c = GetParam();
    Script script;
    script.idle = c.answer;
    script.buffersBeforeTheError = c.buffersBeforeTheError;
    EXPECT_EQ(run(script, 8), kUpToIdle + c.fromIdle + kIdleFailed + kFreed);
    Seen seen = scriptedScalerSeen();
    EXPECT_EQ(seen.allocations, c.allocations);
    EXPECT_EQ(seen.refusals, c.refusals);
    EXPECT_EQ(seen.frees, c.allocations);
}

INSTANTIATE_TEST_SUITE_P(
    Client, IdleAnsweredByAnError,
    ::testing::Values(IdleCase{"AtOnce", IdleAnswer::ErrorAtOnce, 0, kError + " scalar state IDLE \n ", 0, 0},
                      IdleCase{"AfterARefusedBuffer", IdleAnswer::ErrorAfterARefusal, 0,
                               " scalar state IDLE \n " + kError, 0, 1},
                      IdleCase{"AfterThreeInputBuffers", IdleAnswer::ErrorAfterBuffers, 3,
                               " scalar state IDLE \n " + kError, 3, 0},
                      IdleCase{"AfterTheInputBuffers", IdleAnswer::ErrorAfterBuffers, 6,
                               " scalar state IDLE \n " + kError + " Scalar input port use buffer done \n ", 6, 0},
                      IdleCase{"AfterEveryBuffer", IdleAnswer::ErrorAfterBuffers, 12,
                               " scalar state IDLE \n  Scalar input port use buffer done \n " + kError +
                                   " scalar outport buffers allocated \n ",
                               12, 0}),
    [](const ::testing::TestParamInfo<IdleCase> &i) { return std::string(i.param.name); });

// Both tasks wait on their pipes when the stream ends, and the component keeps one input buffer
// past the move to Idle, giving it back only when the first buffer is freed. Joined before the
// buffers go, the tasks are gone by then and the buffer stays in the pipe; a task still running
// would take it and hand it to a component whose buffers are going.
TEST_F(ScriptedIteration, TheTasksAreJoinedBeforeTheBuffersAreFreedAndTheFileClosed) {
    Script script;
    script.inputsBeforeTheEnd = 12;
    script.keepAnInputPastIdle = true;
    const std::string out = run(script, 100);
    Seen seen = scriptedScalerSeen();
    ASSERT_TRUE(seen.keptReturned) << out;
    EXPECT_EQ(seen.callsAfterFreeing, 0u) << out;
    EXPECT_EQ(seen.frees, 12u);
    EXPECT_EQ(out.find(" waiting for action from IL C"), std::string::npos) << out;
    size_t at = 0;
    for (const char *t : {" tearing down the quellar example\n ", " Scalar state idle \n ", " Scalar state loaded \n ",
                          " scalar free handle \n", " input file closed \n", "IL Client deinitialized \n",
                          " example exit \n"}) {
        at = out.find(t, at);
        ASSERT_NE(at, std::string::npos) << "missing, in order: \"" << t << "\" in:\n" << out;
    }
}

} // namespace
} // namespace clienttest
