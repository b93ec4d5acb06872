// The runtime's module start-up runs from a static initialiser, before main, and starts no thread.
#include <rt_startup.h>

#include <gtest/gtest.h>

namespace {

bool g_startedAtMain = false;

TEST(RuntimeStartup, RanBeforeMainAndStartedNoThread) {
    EXPECT_TRUE(g_startedAtMain);
    Int before = -1, after = -1;
    Runtime_startupThreads(&before, &after);
    EXPECT_GE(before, 1);
    EXPECT_EQ(after, before);
}

} // namespace

int main(int argc, char **argv) {
    g_startedAtMain = Runtime_started();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
