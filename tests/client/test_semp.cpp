#include "semp.h"

#include <gtest/gtest.h>

#include "semcount.h"
#include "thread_watch.h"

namespace {

struct Semaphore : ::testing::Test {
    semp_t sem;
    void TearDown() override { semp_deinit(&sem); }

    // A thread waiting in semp_pend, or in semp_wait; should the test give up on it, posts and
    // signals end its wait.
    std::unique_ptr<WatchedThread> pender() {
        return std::make_unique<WatchedThread>([this] { semp_pend(&sem); }, [this] { release(); });
    }
    std::unique_ptr<WatchedThread> waiter() {
        return std::make_unique<WatchedThread>([this] { semp_wait(&sem); }, [this] { release(); });
    }
    void release() {
        for (int i = 0; i < 100; ++i) {
            semp_post(&sem);
            semp_signal(&sem);
        }
    }
};

TEST_F(Semaphore, AnInitialCountIsTakenThenAPendSleepsUntilAPost) {
    semp_init(&sem, 2);
    semp_pend(&sem);
    semp_pend(&sem);
    EXPECT_EQ(count(&sem), 0u);

    auto t = pender();
    ASSERT_TRUE(t->sleeps()) << "the pend returned with nothing to take";
    semp_post(&sem);
    EXPECT_TRUE(t->awaitReturn());
    EXPECT_EQ(count(&sem), 0u);
}

TEST_F(Semaphore, PostsBeforeThePendAreCounted) {
    semp_init(&sem, 0);
    semp_post(&sem);
    semp_post(&sem);
    semp_post(&sem);
    semp_pend(&sem);
    EXPECT_EQ(count(&sem), 2u);
}

TEST_F(Semaphore, ResetDropsThePostsAndAPendSleeps) {
    semp_init(&sem, 0);
    semp_post(&sem);
    semp_post(&sem);
    semp_reset(&sem);
    EXPECT_EQ(count(&sem), 0u);
    auto t = pender();
    ASSERT_TRUE(t->sleeps()) << "the pend took a post that the reset dropped";
    semp_post(&sem);
    EXPECT_TRUE(t->awaitReturn());
    EXPECT_EQ(count(&sem), 0u);
}

TEST_F(Semaphore, ASignalWakesAPenderThatFindsNoPostAndSleepsAgain) {
    semp_init(&sem, 0);
    auto t = pender();
    ASSERT_TRUE(t->sleeps());
    const unsigned long before = t->switches();
    semp_signal(&sem);
    EXPECT_TRUE(t->sleeps(before)) << "the pend returned on a signal";
    EXPECT_EQ(count(&sem), 0u);
    semp_post(&sem);
    EXPECT_TRUE(t->awaitReturn());
    EXPECT_EQ(count(&sem), 0u);
}

// A signal or a post that no wait saw is not kept for a later wait; the wait returns on the next
// one, and takes no post.
TEST_F(Semaphore, AWaitBegunAfterASignalOrPostSleepsUntilTheNextOne) {
    for (bool byPost : {false, true}) {
        SCOPED_TRACE(byPost ? "released by a post" : "released by a signal");
        semp_init(&sem, 0);
        semp_signal(&sem);
        semp_post(&sem);
        auto t = waiter();
        ASSERT_TRUE(t->sleeps()) << "the wait returned on what came before it";
        if (byPost)
            semp_post(&sem);
        else
            semp_signal(&sem);
        EXPECT_TRUE(t->awaitReturn());
        t.reset();
        // The posts stay for pends.
        ASSERT_EQ(count(&sem), byPost ? 2u : 1u);
        semp_pend(&sem);
        EXPECT_EQ(count(&sem), byPost ? 1u : 0u);
        semp_deinit(&sem);
    }
    semp_init(&sem, 0);
}

} // namespace
