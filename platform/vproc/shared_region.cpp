#include "shared_region.h"

#include <cstdlib>
#include <map>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define REGION_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define REGION_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define REGION_POISON(p, n) ((void)(p), (void)(n))
#define REGION_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vproc {
namespace {

constexpr std::size_t kAlignment = 128;
// What the region keeps mapped for reuse at most; larger releases go back to the system.
constexpr std::size_t kKeptBytes = 256u << 20;

struct Region {
    std::mutex lock;
    std::multimap<std::size_t, void *> released; // by size
    std::size_t kept = 0;
};

Region &region() {
    static Region *r = new Region; // lives as long as the process: buffers may outlive statics
    return *r;
}

} // namespace

void *sharedRegionAlloc(std::size_t size) {
    Region &r = region();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        auto it = r.released.find(size);
        if (it != r.released.end()) {
            void *block = it->second;
            r.released.erase(it);
            r.kept -= size;
            REGION_UNPOISON(block, size);
            return block;
        }
    }
    void *block = nullptr;
    if (posix_memalign(&block, kAlignment, size) != 0)
        return nullptr;
    return block;
}

void sharedRegionFree(void *block, std::size_t size) {
    if (!block)
        return;
    Region &r = region();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.kept + size <= kKeptBytes) {
            // A stale use of a freed buffer still shows under the address sanitizer.
            REGION_POISON(block, size);
            r.released.emplace(size, block);
            r.kept += size;
            return;
        }
    }
    std::free(block);
}

} // namespace vproc
