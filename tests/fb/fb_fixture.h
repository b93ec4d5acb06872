// Every framebuffer test starts from a powered-on driver with no fault plan and a vertical sync
// that ticks only when the test says so. Every wait of a test has a deadline.
#pragma once

#include <fault_plan.h>
#include <fb_emulator.h>

#include <gtest/gtest.h>

#include <linux/fb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "test_deadline.h"

// Far beyond what any wait of these tests takes; slow emulated targets get their factor.
const std::chrono::milliseconds kDeadline = deadline::limit();

struct FbFixture : ::testing::Test {
    void SetUp() override {
        fault::clear();
        fbemu::reset();
        fbemu::driveVsync();
    }
    void TearDown() override {
        fault::clear();
        fbemu::reset();
    }
};

// A wait that passed its deadline: the test fails here, saying what it waited for and what had
// happened so far. A thread that has not ended may still use the test's memory, so the process
// ends at once instead of going on.
[[noreturn]] inline void giveUp(const std::string &what) {
    ADD_FAILURE() << "gave up " << what;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

// How long a wait that passed its deadline waited.
inline std::string forTheDeadline() { return " for " + std::to_string(kDeadline.count()) + " ms"; }

// Joins thread; false when it has not ended by the deadline.
inline bool joinWithin(pthread_t thread, void **exitValue) {
    timespec until = deadline::realtimeDeadline();
    return pthread_timedjoin_np(thread, exitValue, &until) == 0;
}

// 32-bit ARGB at w x h, two screens high, on top of what a device has now.
inline fb_var_screeninfo argbMode(const char *device, uint32_t w, uint32_t h) {
    fb_var_screeninfo v = fbemu::var(device);
    v.xres = v.xres_virtual = w;
    v.yres = h;
    v.yres_virtual = 2 * h;
    v.bits_per_pixel = 32;
    v.red = {16, 8, 0};
    v.green = {8, 8, 0};
    v.blue = {0, 8, 0};
    v.transp = {24, 8, 0};
    return v;
}
