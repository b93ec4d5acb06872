/*
 * Runs the program under planned faults or awkward arguments and checks what it prints. Most cases
 * are rows of one table that drives a parameterized test: it cuts the output at the "Num of
 * iterations" lines, checks the iteration that fails, then the one after it. The expected texts of
 * a row are its own lines followed by one of three shared teardown lists, chosen by how far the
 * set-up got. The plain tests at the end compare whole messages, for a frame that does not fit and
 * for refusals that end the process instead of the iteration.
 */
#include <sys/wait.h>

#include <ostream>

#include <gtest/gtest.h>

#include "expect.h"
#include "runner.h"

namespace {

// One row of the table below. It is an aggregate, so a row may stop after absent and take the
// defaults of the last two members; a row that gives args has to spell out nextIsNormal too, since
// that comes first.
struct Failure {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::string plan;                // QUELLAR_FAULTS
    std::vector<std::string> texts;  // in this order within iteration 0
    std::vector<std::string> absent; // nowhere in iteration 0
    // False where the cause lasts: a plan with #* hits the calls of later iterations too, and
    // unusable arguments stay the same for the whole run.
    bool nextIsNormal = true;        // the fault was one call only: iteration 1 streams the file
    // Empty means the usual 64 x 48 run on the short clip. The words FILE and LONG stand for the
    // two generated files, whose paths are known only once the test has its directory.
    std::vector<std::string> args = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failure. Without it a failing case would be shown as raw bytes.
void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

// The three lists nest, each adding one line in front of the one before. This shortest one is for
// an iteration that never got a handle, so no line about freeing one may be expected.
const std::vector<std::string> kReleased = {" input file closed \n", "IL Client deinitialized \n", " example exit \n"};
// For an iteration that had a handle but did not report the return to Loaded: the handle is freed
// all the same.
const std::vector<std::string> kFreed = {" scalar free handle \n", " input file closed \n", "IL Client deinitialized \n",
                                         " example exit \n"};
// For an iteration whose component went back to Loaded before its handle was freed, the full
// teardown.
const std::vector<std::string> kUnloaded = {" Scalar state loaded \n ", " scalar free handle \n", " input file closed \n",
                                            "IL Client deinitialized \n", " example exit \n"};

// Takes the first list by value, so the copy is extended and the shared lists stay as they are.
// The rows write out std::vector<std::string> before their braces because a bare braced list
// cannot be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The plain tests below use the name Failures as well. They do not clash with this fixture, whose
// tests run under the suite name Client/Failures.
class Failures : public ::testing::TestWithParam<Failure> {};

// Iteration 0 fails as planned, releases what it made with the teardown's texts, and iteration 1
// follows. The tasks' lines are ordered only against what causes them: a task may print before
// the main thread has printed that it was created.
TEST_P(Failures, EndTheIterationCleanlyAndTheNextOneStarts) {
    const Failure &f = GetParam();
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    // Eight frames are enough for a stream that ends by itself; the 40 of the long file keep the
    // input going until a write task's failure has taken effect.
    writeNv12(file, 64, 48, 8);
    const std::string longFile = dir.path("long.yuv");
    writeNv12(longFile, 64, 48, 40);
    // A copy, because the table is const and the placeholders are replaced in place.
    std::vector<std::string> args = f.args.empty() ? std::vector<std::string>{"-i", file, "-w", "64", "-h", "48", "-f", "30"} : f.args;
    for (auto &a : args)
        if (a == "FILE")
            a = file;
        else if (a == "LONG")
            a = longFile;
    QuellarRun run(args, {"QUELLAR_FAULTS=" + f.plan});
    // waitFor gives the offset at which the text begins. Each search starts from the previous
    // heading, so the offsets also mark where one iteration's text ends and the next begins.
    size_t start = run.waitFor("Num of iterations: 0 \n");
    size_t second = run.waitFor("Num of iterations: 1 \n", start);
    ASSERT_NE(second, std::string::npos) << run.out();
    // Iteration 1 is complete only when the heading of iteration 2 is out. This is required of
    // each row, even where iteration 1 is not examined: the program must keep going after a
    // repeated failure.
    size_t third = run.waitFor("Num of iterations: 2 \n", second);
    ASSERT_NE(third, std::string::npos) << run.out();
    // The program would go on iterating, so it is stopped here and its exit status is not looked
    // at.
    run.kill();
    std::string first = run.out().substr(start, second - start);
    // Other lines may stand between the expected ones, such as those of the tasks and callbacks.
    // What must not appear is covered by the absent list.
    expectInOrder(first, f.texts);
    for (const std::string &t : f.absent)
        EXPECT_EQ(first.find(t), std::string::npos) << "unexpected \"" << t << "\" in:\n" << first;
    if (f.nextIsNormal) {
        // The next iteration streams the file to its end and tears down as usual (its tasks'
        // lines are ordered only against each other's causes).
        std::string next = run.out().substr(second, third - second);
        // The frame count that ends this line is left out, since a row may stream the clip of 8
        // frames or the long one of 40.
        EXPECT_NE(next.find("No data available for Read scILComp->numFrames "), std::string::npos) << next;
        expectInOrder(next, {" tearing down the quellar example\n ", " Scalar state idle \n ", " Scalar state loaded \n ",
                             " scalar free handle \n", "IL Client deinitialized \n", " example exit \n"});
    }
    // A failure that ends only the iteration is reported on standard output. Standard error is
    // where the refusals that end the process are reported, as the tests below expect.
    EXPECT_EQ(run.err(), "");
}

// In a plan, #n picks the nth matching call of the run. StateSet.Idle#2, for example, lets the
// set-up's move to Idle pass and hits the teardown's move in iteration 0, so iteration 1 is
// untouched. With "event:" the error comes through the callback rather than as the call's result.
// The table must stay below the shared lists: they are built at start-up in order of definition,
// and the rows copy them.
const Failure kFailures[] = {
    {"F2_GetHandleRefused", "GetHandle=OMX_ErrorInsufficientResources",
     std::vector<std::string>{" opening file \n", "Error in Get Handle function : OMX_ErrorInsufficientResources \n"} + kReleased,
     {" scalar free handle \n", "found handle"}},
    {"F2_NoHandle", "GetHandle=nohandle",
     std::vector<std::string>{"Error in Get Handle function : OMX_ErrorNone \n"} + kReleased, {" scalar free handle \n"}},
    {"F3_IdleRefused", "SendCommand:StateSet.Idle=OMX_ErrorInsufficientResources",
     std::vector<std::string>{"enable scalar output port \n",
                              "Error in SendCommand()-OMX_StateIdle State set : OMX_ErrorInsufficientResources \n"} + kFreed,
     {" scalar state IDLE \n", " Scalar state loaded"}},
    {"F4_InputBufferRefused", "AllocateBuffer:0#3=OMX_ErrorInsufficientResources",
     std::vector<std::string>{" scalar state IDLE \n ",
                              "Error in OMX_AllocateBuffer()-input Port State set : OMX_ErrorInsufficientResources \n"} + kFreed,
     {" Scalar input port use buffer done", " Scalar state loaded"}},
    {"F5_OutputBufferRefused", "AllocateBuffer:16#6=OMX_ErrorUndefined",
     std::vector<std::string>{" Scalar input port use buffer done \n ",
                              "Error in OMX_AllocateBuffer()-Output Port State set : OMX_ErrorUndefined \n"} + kFreed,
     {" scalar outport buffers allocated", " Scalar state loaded"}},
    {"F6_ExecutingRefused", "SendCommand:StateSet.Executing=OMX_ErrorHardware",
     std::vector<std::string>{" scalar outport buffers allocated \n ", "Error from SendCommand-Executing State set :OMX_ErrorHardware \n"} +
         kUnloaded,
     {" scalar state execute", " Scalar state idle"}},
    {"F7_ReadTaskNotCreated", "pthread_create#1=fail",
     std::vector<std::string>{" scalar state execute \n ", "Create_Task failed !", " Scalar state idle \n "} + kUnloaded,
     {" file read thread created", "No data available"}},
    {"F8_WriteTaskNotCreated", "pthread_create#2=fail",
     std::vector<std::string>{" file read thread created \n ", "Create_Task failed !", " Scalar state idle \n "} + kUnloaded,
     {" empty output thread created", " executing the appliaction"}},
    {"F9_IdleRefusedAtTeardown", "SendCommand:StateSet.Idle#2=OMX_ErrorHardware",
     std::vector<std::string>{" tearing down the quellar example\n ", "Error from SendCommand-Idle State set :OMX_ErrorHardware \n"} +
         kFreed,
     {" Scalar state idle", " Scalar state loaded"}},
    {"F10_LoadedRefused", "SendCommand:StateSet.Loaded=OMX_ErrorHardware",
     std::vector<std::string>{" Scalar state idle \n ", "Error in SendCommand()-OMX_StateLoaded State set : OMX_ErrorHardware \n"} +
         kFreed,
     {" Scalar state loaded"}},
    {"F11_FreeBufferRefused", "FreeBuffer:16#3=OMX_ErrorHardware",
     std::vector<std::string>{" Scalar state idle \n ", "Error in OMX_FreeBuffer : OMX_ErrorHardware \n"} + kUnloaded, {}},
    {"F12_FreeHandleRefused", "FreeHandle=OMX_ErrorHardware",
     {" Scalar state loaded \n ", "Error in Free Handle function : OMX_ErrorHardware \n", " input file closed \n", " example exit \n"},
     {" scalar free handle", "IL Client deinitialized"}},
    // Answers that never come must not leave the iteration waiting.
    {"PortEnableAnsweredByError", "SendCommand:PortEnable.0=event:OMX_ErrorHardware",
     std::vector<std::string>{"enable scalar input port \n", "*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n",
                              "Error in SendCommand()-OMX_CommandPortEnable port 0 : OMX_ErrorHardware \n"} + kFreed,
     {"enable scalar output port"}},
    {"PortEnableRefused", "SendCommand:PortEnable.16=OMX_ErrorUndefined",
     std::vector<std::string>{"enable scalar output port \n", "Error in SendCommand()-OMX_CommandPortEnable port 16 : OMX_ErrorUndefined \n"} +
         kFreed,
     {" scalar state IDLE"}},
    // A callback queued before OMX_FreeHandle is delivered before it returns. The component
    // never gets to Idle: nothing moves on to Executing or back to Loaded.
    {"IdleAnsweredByError", "SendCommand:StateSet.Idle=event:OMX_ErrorHardware",
     std::vector<std::string>{"*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n"} + kFreed,
     {" scalar state execute", "Error from SendCommand-Executing", "OMX_StateLoaded State set", " Scalar state loaded"}},
    {"ExecutingAnsweredByError", "SendCommand:StateSet.Executing=event:OMX_ErrorHardware",
     std::vector<std::string>{"*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n",
                              "Error from SendCommand-Executing State set :OMX_ErrorHardware \n"} + kUnloaded,
     {" scalar state execute"}},
    {"IdleAtTeardownAnsweredByError", "SendCommand:StateSet.Idle#2=event:OMX_ErrorHardware",
     std::vector<std::string>{" tearing down the quellar example\n ", "*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n",
                              "Error from SendCommand-Idle State set :OMX_ErrorHardware \n"} + kFreed,
     {" Scalar state idle"}},
    {"LoadedAnsweredByError", "SendCommand:StateSet.Loaded=event:OMX_ErrorHardware",
     std::vector<std::string>{" Scalar state idle \n ", "*** unrecoverable error: OMX_ErrorHardware (0x80001009) \n",
                              "Error in SendCommand()-OMX_StateLoaded State set : OMX_ErrorHardware \n"} + kFreed,
     {" Scalar state loaded"}},
    // The stream that never starts or cannot go on.
    {"EveryInputRefused", "EmptyThisBuffer#*=OMX_ErrorInsufficientResources",
     std::vector<std::string>{"No data available for Read scILComp->numFrames 6 \n", " tearing down the quellar example\n "} +
         kUnloaded,
     {}, false},
    {"EveryOutputRefused", "FillThisBuffer#*=OMX_ErrorInsufficientResources",
     std::vector<std::string>{" write task exited \n", " tearing down the quellar example\n "} + kUnloaded, {}, false},
    {"ReadTaskFailureExit", "EmptyThisBuffer#8=OMX_ErrorUndefined",
     std::vector<std::string>{" waiting for action from IL Cleint \n",
                              " tearing down the quellar example\n "} + kUnloaded,
     {"No data available"}},
    // A long stream: the write task hands a buffer back before the input can end.
    {"WriteTaskFailureExit", "FillThisBuffer#7=OMX_ErrorUndefined",
     std::vector<std::string>{" waiting for action from IL Client \n",
                              " tearing down the quellar example\n "} + kUnloaded,
     {" write task exited"}, true, {"-i", "LONG", "-w", "64", "-h", "48", "-f", "30"}},
    // Nothing is queued, so the input ends at once; the write task may not have queued its
    // buffers before the move to Idle, so whether it prints its line is left open.
    {"EmptyFile", "", std::vector<std::string>{"No data available for Read scILComp->numFrames 6 \n"} + kUnloaded,
     {}, false, {"-i", "/dev/null", "-w", "64", "-h", "48", "-f", "30"}},
    // A width of 0 makes output buffers of 0 bytes, which the component does not allocate.
    {"ZeroWidth", "",
     std::vector<std::string>{"Error in OMX_AllocateBuffer()-Output Port State set : OMX_ErrorBadParameter \n"} + kFreed,
     {}, false, {"-i", "FILE", "-w", "0", "-h", "48", "-f", "30"}},
    {"FrameLargerThanItsBuffer", "",
     {" example exit \n"}, {" opening file"}, false, {"-i", "FILE", "-w", "-1", "-h", "48", "-f", "30"}},
};

// The last argument names each test after its row; without it the tests would carry only index
// numbers.
INSTANTIATE_TEST_SUITE_P(Client, Failures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

// The text is compared in full, so it also shows that the iteration ends before " opening file" is
// printed. The 9216 bytes in the message are 128 x 48 x 3 / 2, the NV12 size for a line of 128
// bytes.
TEST(Failures, AFrameThatCannotFitItsBufferIsReportedByName) {
    QuellarRun run({"-i", "/dev/null", "-w", "-1", "-h", "48", "-f", "30"});
    // This heading is 22 characters long with its line end; the comparison skips them with start +
    // 22.
    size_t start = run.waitFor("Num of iterations: 0 \n");
    size_t next = run.waitFor("Num of iterations: 1 \n", start);
    // Has to stop the test: the length of the compared piece is computed from this offset.
    ASSERT_NE(next, std::string::npos);
    run.kill();
    // A width of -1 is 0xFFFFFFFF pixels: the line rounds to 128 bytes.
    EXPECT_EQ(run.out().substr(start + 22, next - start - 22),
              "Error: a frame of 4294967295 x 48 pixels does not fit the input buffer of 9216 bytes\n"
              "IL Client deinitialized \n example exit \n");
}

// A setting whose refusal ends the whole process. Both texts are compared exactly, and err
// contains a source line number, so moving code in src/ilclient_utils.cpp means updating the rows.
struct Refusal {
    std::string plan;
    std::string err;
    // Shows how far the set-up got. Neighbouring rows can share it, as the last two do, and then
    // only err tells them apart.
    std::string lastOut; // the last progress line before the refusal
};

TEST(Failures, ARefusedSettingEndsTheProcessWithItsReport) {
    // Where one index is set for both ports, #1 hits the input port and #2 the output port. With
    // SetParameter:0x02000001#2, for example, the input port's setting passes, so the last
    // progress line is the one about the output port.
    const Refusal cases[] = {
        {"SetParameter:0x7F00005E#1=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 651: failed to set memory Type at input port\n\n",
         " scalar compoenent is created \n"},
        {"SetParameter:0x7F00005E#2=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 664: failed to set memory Type at output port\n\n",
         " scalar compoenent is created \n"},
        {"SetParameter:0x02000001#1=OMX_ErrorUnsupportedSetting",
         "ERROR: src/ilclient_utils.cpp: 692:  Invalid INPUT color formats for Scalar \n\n",
         "set input port params (width = 64, height = 48) \n"},
        {"SetParameter:0x02000001#2=OMX_ErrorUnsupportedSetting",
         "ERROR: src/ilclient_utils.cpp: 725:  Invalid OUTPUT color formats for Scalar \n\n",
         "set output port params (width = 64, height = 48) \n"},
        {"SetParameter:0x7F000062=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 741: failed to set num of channels\n\n",
         "set number of channels \n"},
        {"SetConfig:0x7F00005D#1=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 767: failed to set input channel resolution\n\n",
         "set input resolution \n"},
        {"SetConfig:0x7F00005D#2=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 791: failed to set output channel resolution\n\n",
         "set output resolution \n"},
        {"SetConfig:0x7F000063=OMX_ErrorBadParameter", "ERROR: src/ilclient_utils.cpp: 804: failed to disable algo by pass mode\n\n",
         "set output resolution \n"},
    };
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    // The size must agree with the arguments below, as the expected progress lines quote 64 and
    // 48.
    writeNv12(file, 64, 48, 8);
    // Each case needs a process of its own, because the refusal ends it.
    for (const Refusal &c : cases) {
        QuellarRun run({"-i", file, "-w", "64", "-h", "48", "-f", "30"}, {"QUELLAR_FAULTS=" + c.plan});
        // No kill here: the program must end by itself, and finish returns its wait status.
        int status = run.finish();
        // WEXITSTATUS means something only after a normal exit, so a process that a signal ended
        // stops the test here.
        ASSERT_TRUE(WIFEXITED(status)) << c.plan;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.plan;
        EXPECT_EQ(run.err(), c.err) << c.plan;
        const std::string &out = run.out();
        // Guards the subtraction below: with less output than lastOut the unsigned difference
        // would wrap and substr would throw.
        ASSERT_GE(out.size(), c.lastOut.size());
        EXPECT_EQ(out.substr(out.size() - c.lastOut.size()), c.lastOut) << c.plan << "\n" << out;
    }
}

// The same report as for the refused input format above, but with no fault planned: the component
// itself turns down a width of 1921. Unlike the frame that does not fit its buffer, this ends the
// process, not just the iteration.
TEST(Failures, AnOversizedFrameIsRefusedByTheComponentAndEndsTheProcess) {
    TempDir dir;
    QuellarRun run({"-i", "/dev/null", "-w", "1921", "-h", "1080", "-f", "30"});
    int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(run.err(), "ERROR: src/ilclient_utils.cpp: 692:  Invalid INPUT color formats for Scalar \n\n");
}

} // namespace
