// The client's edges on the real binary: a move to Idle that the component answers with an error,
// frame sizes that wrap in 32 bits, and input names given more than once.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "expect.h"
#include "interleave.h"
#include "runner.h"

namespace {

const std::string kLogger = "LogClient is ready to send a logger configuration command\n"
                            "LogClient received LOGCFG_CONFIGURE_ACK\n"
                            "LogClient is done sending requests\n";

std::string startUp(const std::string &file, const std::string &w, const std::string &h) {
    return "input file: " + file + "\nwidth: " + w + "\nheight: " + h + "\nframe_rate: 30\n" +
           " Quellar example \n===============================\n OMX_Init completed \n " + kLogger + kLogger;
}

std::string iteration(int n) { return "Num of iterations: " + std::to_string(n) + " \n"; }

// The error event answers the command at once and the component stays in Loaded, refusing every
// buffer: the iteration reports the move's own failure with its error and frees the handle, and
// the next iteration streams the file as usual.
TEST(ClientEdges, AnIdleMoveAnsweredByAnErrorIsReportedAsThatMovesFailure) {
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    writeNv12(file, 64, 48, 8);
    QuellarRun run({"-i", file, "-w", "64", "-h", "48", "-f", "30"},
                   {"QUELLAR_FAULTS=SendCommand:StateSet.Idle=event:OMX_ErrorHardware"});
    size_t start = run.waitFor(iteration(0));
    ASSERT_NE(start, std::string::npos) << run.out();
    start += iteration(0).size();
    size_t second = run.waitFor(iteration(1), start);
    ASSERT_NE(second, std::string::npos) << run.out();
    size_t third = run.waitFor(iteration(2), second);
    ASSERT_NE(third, std::string::npos) << run.out();
    run.kill();

    const std::string first = withoutAddresses(run.out().substr(start, second - start));
    const Thread main = pieces(
        " opening file \n|found handle <p> for component OMX.VPROC.FPC.SCALER \n| scalar compoenent is created \n"
        "|set input port params (width = 64, height = 48) \n|set output port params (width = 64, height = 48) \n"
        "|set number of channels \n|set input resolution \n|set output resolution \n"
        "|enable scalar input port \n|enable scalar output port \n| scalar state IDLE \n "
        "|Error in SendCommand()-OMX_StateIdle State set : OMX_ErrorHardware \n"
        "| scalar free handle \n| input file closed \n|IL Client deinitialized \n| example exit \n");
    const Thread callbacks = pieces("got event|Enable/Disable Event \n|got event|Enable/Disable Event \n"
                                    "|got event|*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n");
    std::string why;
    EXPECT_TRUE(isInterleaving(first, {main, callbacks}, &why)) << why;
    // The report waits for the event that gives its cause (which may come before the move's line).
    expectInOrder(first, {"*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n",
                          "Error in SendCommand()-OMX_StateIdle State set : OMX_ErrorHardware \n"});

    const std::string next = run.out().substr(second, third - second);
    expectInOrder(next, {" scalar outport buffers allocated \n ", " scalar state execute \n ",
                         " tearing down the quellar example\n ", " Scalar state idle \n ", " Scalar state loaded \n ",
                         " scalar free handle \n", " input file closed \n", "IL Client deinitialized \n",
                         " example exit \n"});
    EXPECT_NE(next.find("No data available for Read scILComp->numFrames 8 \n"), std::string::npos) << next;
    EXPECT_EQ(run.err(), "");
}

struct Oversized {
    std::string w, h;
    std::string line;
};

// Frames whose size wraps in 32 bits, some of them to a size that fits the buffer, which is
// computed in 32 bits as well: each iteration ends with the check's line, and the next follows.
TEST(ClientEdges, AFrameSizeThatWrapsIn32BitsEndsEachIterationWithTheCheck) {
    const Oversized cases[] = {
        // 2^32 pixels: the 32-bit frame size is 0.
        {"65536", "65536", "Error: a frame of 65536 x 65536 pixels does not fit the input buffer of 12582912 bytes\n"},
        // The 32-bit frame size is 32768 bytes.
        {"43691", "65536", "Error: a frame of 43691 x 65536 pixels does not fit the input buffer of 8388608 bytes\n"},
        // The 32-bit frame size is 1 byte; three halves of the pixels do not fit 64 bits either.
        {"-1", "-1",
         "Error: a frame of 4294967295 x 4294967295 pixels does not fit the input buffer of 2147483456 bytes\n"},
    };
    for (const Oversized &c : cases) {
        SCOPED_TRACE(c.w + " x " + c.h);
        QuellarRun run({"-i", "/dev/null", "-w", c.w, "-h", c.h, "-f", "30"});
        size_t third = run.waitFor(iteration(2));
        ASSERT_NE(third, std::string::npos) << run.out();
        run.kill();
        const std::string once = c.line + "IL Client deinitialized \n example exit \n";
        EXPECT_EQ(run.out().substr(0, third + iteration(2).size()),
                  startUp("/dev/null", c.w, c.h) + iteration(0) + once + iteration(1) + once + iteration(2));
        EXPECT_EQ(run.err(), "");
    }
}

struct Names {
    std::vector<std::string> inputs; // each given with -i (or --input= when it starts with '=')
    std::string used;                // the name echoed and opened; empty: the line is refused
};

// The last input name given is the one used; only its own length is checked.
TEST(ClientEdges, TheLastInputNameIsUsedAndOnlyItsLengthCounts) {
    const std::string tooLong = "/nonexistent/" + std::string(256, 'n');
    const Names cases[] = {
        {{tooLong, "/nonexistent/a"}, "/nonexistent/a"},
        {{"=" + tooLong, "/nonexistent/b"}, "/nonexistent/b"},
        {{"/nonexistent/a", "/nonexistent/c"}, "/nonexistent/c"},
        {{"/nonexistent/a", tooLong}, ""},
        {{tooLong, "/nonexistent/a", "=" + tooLong}, ""},
    };
    for (const Names &c : cases) {
        std::vector<std::string> args;
        std::string trace;
        for (const std::string &i : c.inputs) {
            if (i[0] == '=') {
                args.push_back("--input" + i);
            } else {
                args.push_back("-i");
                args.push_back(i);
            }
            trace += i.substr(0, 20) + " ";
        }
        SCOPED_TRACE(trace);
        for (const char *a : {"-w", "64", "-h", "48", "-f", "30"})
            args.push_back(a);
        QuellarRun run(args);
        if (c.used.empty()) {
            int status = run.finish();
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(run.out(), "");
            EXPECT_EQ(run.err(), "input file name is too long: at most 255 characters\n");
            continue;
        }
        size_t second = run.waitFor(iteration(1));
        ASSERT_NE(second, std::string::npos) << run.out();
        run.kill();
        EXPECT_EQ(run.out().substr(0, second + iteration(1).size()),
                  startUp(c.used, "64", "48") + iteration(0) + " opening file \nError: failed to open the file " + c.used +
                      " for reading\nIL Client deinitialized \n example exit \n" + iteration(1));
        EXPECT_EQ(run.err(), "");
    }
}

} // namespace
