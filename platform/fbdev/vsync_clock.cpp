/*
 * Counts display refreshes at 60 a second from the steady clock, or one at a time on request, and
 * blocks threads until the count moves. The current count is derived from a base, ticks_, plus the
 * time since anchor_. Switching modes first folds the elapsed time into that base, so the count
 * does not jump. lock_ guards the shared state.
 */
#include "vsync_clock.h"

namespace fbemu {
namespace {
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kHz = 60;
} // namespace

uint64_t VsyncClock::ticksAt(Clock::time_point t) const {
    if (driven_)
        return ticks_;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - anchor_).count();
    // Whole seconds and remainder are scaled apart so that ns * 60 cannot overflow: 1.5 s gives 60
    // + 30 = 90.
    return ticks_ + static_cast<uint64_t>(ns / kNsPerSecond * kHz + ns % kNsPerSecond * kHz / kNsPerSecond);
}

// The first instant at which ticksAt() reaches tick (real time only).
VsyncClock::Clock::time_point VsyncClock::timeOf(uint64_t tick) const {
    int64_t n = static_cast<int64_t>(tick - ticks_);
    // Rounds up, or a waiter would wake just before the tick: tick 1 falls at 16666667 ns, while
    // 16666666 ns still counts as 0.
    int64_t ns = n / kHz * kNsPerSecond + (n % kHz * kNsPerSecond + kHz - 1) / kHz;
    return anchor_ + std::chrono::nanoseconds(ns);
}

void VsyncClock::wait() {
    std::unique_lock<std::mutex> hold(lock_);
    uint64_t start = ticksAt(Clock::now());
    ++waits_;
    // Wakes awaitWaits, which sleeps on the same condition.
    changed_.notify_all();
    while (ticksAt(Clock::now()) == start) {
        if (driven_)
            changed_.wait(hold);
        else
            changed_.wait_until(hold, timeOf(start + 1));
    }
}

void VsyncClock::drive() {
    std::lock_guard<std::mutex> hold(lock_);
    // Must precede setting driven_, after which ticksAt() ignores elapsed time.
    ticks_ = ticksAt(Clock::now());
    driven_ = true;
    changed_.notify_all();
}

void VsyncClock::realTime() {
    std::lock_guard<std::mutex> hold(lock_);
    ticks_ = ticksAt(Clock::now());
    anchor_ = Clock::now();
    driven_ = false;
    changed_.notify_all();
}

void VsyncClock::tick() {
    std::lock_guard<std::mutex> hold(lock_);
    ++ticks_;
    changed_.notify_all();
}

bool VsyncClock::awaitWaits(uint64_t n, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, within, [&] { return waits_ >= n; });
}

void VsyncClock::reset() {
    realTime();
    // realTime() has released the lock by now; std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(lock_);
    waits_ = 0;
}

} // namespace fbemu
