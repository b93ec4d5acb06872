#include "semp.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "semcount.h"

namespace {

struct Semaphore : ::testing::Test {
    semp_t sem;
    void TearDown() override { semp_deinit(&sem); }
};

TEST_F(Semaphore, InitialCountIsTakenThenAPendWaitsForAPost) {
    semp_init(&sem, 2);
    semp_pend(&sem);
    semp_pend(&sem);
    EXPECT_EQ(count(&sem), 0u);

    std::atomic<bool> returned{false};
    std::thread waiter([&] { semp_pend(&sem); returned = true; });
    EXPECT_FALSE(returned); // nothing to take until the post below
    semp_post(&sem);
    waiter.join();
    EXPECT_TRUE(returned);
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

TEST_F(Semaphore, ResetDropsPostsAndSignalWakesNoPender) {
    semp_init(&sem, 0);
    semp_post(&sem);
    semp_post(&sem);
    semp_reset(&sem);
    EXPECT_EQ(count(&sem), 0u);

    std::atomic<bool> returned{false};
    std::thread waiter([&] { semp_pend(&sem); returned = true; });
    // A signal wakes the pender at most, which finds no post and sleeps again.
    for (int i = 0; i < 1000; ++i) {
        semp_signal(&sem);
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned);
    semp_post(&sem);
    waiter.join();
    EXPECT_EQ(count(&sem), 0u);
}

TEST_F(Semaphore, WaitReturnsOnASignalOrPostAndTakesNothing) {
    semp_init(&sem, 0);
    std::atomic<bool> returned{false};
    std::thread waiter([&] { semp_wait(&sem); returned = true; });
    unsigned posts = 0;
    while (!returned) {
        semp_post(&sem);
        ++posts;
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(count(&sem), posts); // the wait took none of them
}

} // namespace
