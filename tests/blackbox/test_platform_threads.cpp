// A thread of the platform that cannot be started, as the program meets it: the handle is
// refused, the iteration ends on its handle-creation failure, and the next iteration streams the
// file as usual. Nothing aborts.
#include <gtest/gtest.h>

#include "expect.h"
#include "runner.h"

namespace {

// One row for each test. The name becomes the test's suffix, so it must be unique and hold nothing
// but letters, digits or underscores.
struct Start {
    const char *name;
    const char *plan; // QUELLAR_FAULTS
};

class PlatformThreads : public ::testing::TestWithParam<Start> {};

TEST_P(PlatformThreads, AThreadThatCannotStartIsARefusedHandle) {
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    writeNv12(file, 64, 48, 8);
    // The second list hands the fault plan over as a NAME=value setting, so a row changes nothing
    // else about the run.
    QuellarRun run({"-i", file, "-w", "64", "-h", "48", "-f", "30"},
                   {std::string("QUELLAR_FAULTS=") + GetParam().plan});
    size_t start = run.waitFor("Num of iterations: 0 \n");
    ASSERT_NE(start, std::string::npos) << run.out();
    // The search begins at the first marker, and the offsets found here later cut the output into
    // one slice for each iteration.
    size_t second = run.waitFor("Num of iterations: 1 \n", start);
    ASSERT_NE(second, std::string::npos) << run.out();
    size_t end = run.waitFor(" example exit \n", second);
    ASSERT_NE(end, std::string::npos) << run.out();
    run.kill();
    // An exact match of the whole first slice: a "found handle" line or any state change printed
    // after the refusal would fail it.
    EXPECT_EQ(run.out().substr(start, second - start),
              "Num of iterations: 0 \n opening file \n"
              "Error in Get Handle function : OMX_ErrorInsufficientResources \n"
              " input file closed \nIL Client deinitialized \n example exit \n");
    std::string next = run.out().substr(second, end - second);
    expectInOrder(next, {"found handle ", " scalar state execute \n ", " tearing down the quellar example\n ",
                         " Scalar state idle \n ", " Scalar state loaded \n ", " scalar free handle \n",
                         "IL Client deinitialized \n"});
    // The 8 is the number of frames written to the clip above, so the second iteration read the
    // file to its end.
    EXPECT_NE(next.find("No data available for Read scILComp->numFrames 8 \n"), std::string::npos) << next;
    EXPECT_EQ(run.err(), "");
}

// The plans fail different threads, yet the test has one expected text, so a new row must lead to
// the same output.
const Start kStarts[] = {
    {"CallbackThread", "PlatformThread:callback=fail"},
    {"FirstCallChannel", "PlatformThread:rpc=fail"},
    {"LastCallChannel", "PlatformThread:rpc#3=fail"},
    {"ScalerThread", "PlatformThread:scaler=fail"},
};

INSTANTIATE_TEST_SUITE_P(Platform, PlatformThreads, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<Start> &i) { return std::string(i.param.name); });

} // namespace
