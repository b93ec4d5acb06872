// The vertical-sync clock of the emulated display: 60 ticks a second of real time, or ticks a
// test gives it one by one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fbemu {

class VsyncClock {
public:
    // Returns at the next tick.
    void wait();

    void drive();
    void realTime();
    void tick();
    bool awaitWaits(uint64_t n, std::chrono::milliseconds within);
    void reset();

private:
    using Clock = std::chrono::steady_clock;
    uint64_t ticksAt(Clock::time_point t) const;
    Clock::time_point timeOf(uint64_t tick) const;

    std::mutex lock_;
    std::condition_variable changed_;
    bool driven_ = false;
    uint64_t ticks_ = 0; // driven: every tick; real time: the ticks counted before anchor_
    Clock::time_point anchor_ = Clock::now();
    uint64_t waits_ = 0;
};

} // namespace fbemu
