// Test hooks of the emulated SoC framebuffer driver behind the fbdev_* calls: its state, a log of
// every call, and the vertical-sync clock.
#pragma once

#include <linux/fb.h>
#include <socfb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fbemu {

// One call through the device seam, as the driver answered it.
struct Call {
    enum Op { Open, Ioctl, Mmap, Munmap, Close };
    Op op = Open;
    std::string device;           // the device's path; empty when the call named none of ours
    unsigned long request = 0;    // Ioctl
    size_t length = 0;            // Mmap, Munmap
    int result = 0;               // 0 (or the descriptor of an Open) on success, -1 on failure
    int error = 0;                // errno of a failure
    fb_var_screeninfo var{};      // FBIOPUT_VSCREENINFO: the mode asked for
    socfb_region_params region{}; // SOCFB_SET_REGION_PARAMS: the parameters written
};

// Back to power-on: both devices in their first mode and region with unpadded lines, their memory
// zeroed, open descriptors and mappings dropped, the log emptied and its observer removed, the
// vertical sync on its real-time clock.
void reset();

// Every call since the last reset(), up to the first 100000; a process that never resets keeps
// no log.
std::vector<Call> calls();

// Hands each call, once logged and before it returns to its caller, to observer on the calling
// thread; an empty function stops it. The observer must not call back into the driver's seam.
void observe(std::function<void(const Call &)> observer);

// A device's state, as the next request would see it.
fb_var_screeninfo var(const std::string &device);
fb_fix_screeninfo fix(const std::string &device);
socfb_region_params region(const std::string &device);

// Leave a device as an earlier user might have: setVar refuses (false) a mode the driver cannot
// take; setRegion stores anything.
bool setVar(const std::string &device, const fb_var_screeninfo &var);
void setRegion(const std::string &device, const socfb_region_params &region);

// Pads every line of the device's modes, the current one too, up to a multiple of bytes, as
// drivers that align their lines do (1: no padding, as at power-on). False, and nothing changes,
// when bytes is 0 or the current mode would no longer fit the video memory.
bool setLineAlignment(const std::string &device, uint32_t bytes);

// The device's whole video memory, past the end of the current mode too.
std::vector<uint8_t> memory(const std::string &device);
void fillMemory(const std::string &device, uint8_t value);

// The vertical sync ticks at 60 Hz in real time until a test drives it; then it ticks only on
// tickVsync(). FBIO_WAITFORVSYNC returns at the next tick either way.
void driveVsync();
void realTimeVsync();
void tickVsync();
// Blocks until n waits for vertical sync have begun since reset(), or the time is up: false then.
// With a driven clock, a test that ticks once after each such wait releases exactly that wait.
bool awaitVsyncWaits(uint64_t n, std::chrono::milliseconds within);

} // namespace fbemu
