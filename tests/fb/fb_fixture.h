// Every framebuffer test starts from a powered-on driver with no fault plan and a vertical sync
// that ticks only when the test says so.
#pragma once

#include <fault_plan.h>
#include <fb_emulator.h>

#include <gtest/gtest.h>

#include <linux/fb.h>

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
