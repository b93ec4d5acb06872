// A command that the component accepts and never completes, as the program meets it: what the
// client does while it waits goes on as usual, then the iteration waits.
#include <gtest/gtest.h>

#include "runner.h"

namespace {

TEST(HungCommands, AHungMoveToIdleStillTakesTheBuffers) {
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    writeNv12(file, 64, 48, 8);
    QuellarRun run({"-i", file, "-w", "64", "-h", "48", "-f", "30"},
                   {"QUELLAR_FAULTS=SendCommand:StateSet.Idle=hang"});
    size_t start = run.waitFor("Num of iterations: 0 \n");
    ASSERT_NE(start, std::string::npos) << run.out();
    size_t allocated = run.waitFor(" scalar outport buffers allocated \n", start);
    ASSERT_NE(allocated, std::string::npos) << run.out();
    run.kill();
    const std::string first = run.out().substr(start);
    const size_t idle = first.find(" scalar state IDLE \n  Scalar input port use buffer done \n ");
    EXPECT_NE(idle, std::string::npos) << first;
    EXPECT_EQ(first.find("Error"), std::string::npos) << first;
    EXPECT_EQ(first.find("OMX_StateIdle"), std::string::npos) << "completed:\n" << first;
    EXPECT_EQ(run.err(), "");
}

} // namespace
