#include "vproc_probe.h"

#include "scaler.h"

#include <atomic>
#include <mutex>

namespace vproc {
namespace {

struct Slot {
    std::mutex lock;
    std::function<void(Moment)> probe;
    std::atomic<bool> set{false}; // spares the frames the lock while nothing watches
};

Slot &slot() {
    static Slot *s = new Slot; // never destroyed: components may outlive main
    return *s;
}

} // namespace

void setProbe(std::function<void(Moment)> probe) {
    Slot &s = slot();
    std::lock_guard<std::mutex> hold(s.lock);
    s.set = static_cast<bool>(probe);
    s.probe = std::move(probe);
}

void reached(Moment moment) {
    Slot &s = slot();
    if (!s.set)
        return;
    std::function<void(Moment)> probe;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        probe = s.probe;
    }
    if (probe)
        probe(moment);
}

} // namespace vproc
