// The emulated SoC framebuffer driver behind the fbdev_* calls: descriptors, mappings, fault
// injection and the call log. A descriptor is a duplicate of the device's video-memory file: a real
// descriptor of the process, the lowest free one as the kernel hands out, and a mapping of it is
// the device's memory itself and outlives the descriptor, as on the real chip.
#include "fbdev.h"

#include "fb_device.h"
#include "fb_emulator.h"
#include "vsync_clock.h"

#include <fault_plan.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace fbemu {
namespace {

struct OpenFile {
    FbDevice *device;
    int flags;
};

struct Mapping {
    FbDevice *device;
    size_t length; // whole pages
};

size_t pageAlign(size_t n) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

struct Driver {
    std::mutex lock;
    FbDevice fb0{kFb0};
    FbDevice fb1{kFb1};
    std::map<int, OpenFile> files;
    std::map<uintptr_t, Mapping> mappings; // the pages mapped now, by start address
    std::vector<Call> log;
    bool logging = false; // from the first reset(): a process that never resets keeps no log
    std::function<void(const Call &)> observer;
    VsyncClock vsync;

    FbDevice *byPath(const char *path) {
        for (FbDevice *d : {&fb0, &fb1}) {
            if (std::strcmp(path, d->model().path) == 0)
                return d;
        }
        return nullptr;
    }

    FbDevice &named(const std::string &path) {
        FbDevice *d = byPath(path.c_str());
        if (!d) {
            std::fprintf(stderr, "fbdev: no device %s\n", path.c_str());
            std::abort();
        }
        return *d;
    }

    // The open file of fd, its device named in the call; nullptr when fd is none of ours.
    OpenFile *fileOf(int fd, Call *c) {
        auto it = files.find(fd);
        if (it == files.end())
            return nullptr;
        c->device = it->second.device->model().path;
        return &it->second;
    }

    // The first of our mappings that overlaps the pages [start, end), or end().
    std::map<uintptr_t, Mapping>::iterator firstOverlap(uintptr_t start, uintptr_t end) {
        auto it = mappings.upper_bound(start);
        if (it != mappings.begin() && std::prev(it)->first + std::prev(it)->second.length > start)
            --it;
        return it != mappings.end() && it->first < end ? it : mappings.end();
    }

    // Unmaps our pages within [start, end) and keeps what is left of each mapping around them.
    int unmap(uintptr_t start, uintptr_t end) {
        for (auto it = firstOverlap(start, end); it != mappings.end() && it->first < end;) {
            uintptr_t from = std::max(start, it->first);
            uintptr_t to = std::min(end, it->first + it->second.length);
            if (munmap(reinterpret_cast<void *>(from), to - from) != 0)
                return errno;
            Mapping m = it->second;
            uintptr_t mStart = it->first;
            it = mappings.erase(it);
            if (mStart < from)
                mappings[mStart] = {m.device, from - mStart};
            if (to < mStart + m.length)
                it = mappings.emplace(to, Mapping{m.device, mStart + m.length - to}).first;
        }
        return 0;
    }

    // A caller that runs away without ever waiting fills the log only up to a bound.
    static constexpr size_t kLogLimit = 100000;

    void record(Call &c, int result, int err) {
        c.result = err ? -1 : result;
        c.error = err;
        if (logging && log.size() < kLogLimit)
            log.push_back(c);
    }

    // The observer of calls, taken under the lock and called without it.
    void tell(const Call &c) {
        std::function<void(const Call &)> o;
        {
            std::lock_guard<std::mutex> hold(lock);
            o = observer;
        }
        if (o)
            o(c);
    }
};

Driver &driver() {
    static Driver d;
    return d;
}

// The errno a planned fault gives this call, or 0.
int plannedErrno(const char *op, const std::string &selector, int usual) {
    fault::Action a = fault::check(op, selector);
    if (!a)
        return 0;
    return a.kind == fault::Kind::Errno ? static_cast<int>(a.value) : usual;
}

int finish(int result, int err) {
    if (!err)
        return result;
    errno = err;
    return -1;
}

int mappable(const OpenFile &f, size_t length, int prot, int flags, off_t offset) {
    int type = flags & MAP_TYPE;
    if (length == 0 || offset < 0 || pageAlign(static_cast<size_t>(offset)) != static_cast<size_t>(offset) ||
        (type != MAP_SHARED && type != MAP_PRIVATE && type != MAP_SHARED_VALIDATE))
        return EINVAL;
    int mode = f.flags & O_ACCMODE;
    if (mode == O_WRONLY || ((prot & PROT_WRITE) && type != MAP_PRIVATE && mode != O_RDWR))
        return EACCES;
    size_t size = pageAlign(f.device->fix().smem_len);
    if (length > size || static_cast<size_t>(offset) > size - length)
        return EINVAL;
    return 0;
}

} // namespace

void reset() {
    Driver &d = driver();
    {
        std::lock_guard<std::mutex> hold(d.lock);
        for (auto &f : d.files)
            close(f.first);
        d.files.clear();
        for (auto &m : d.mappings)
            munmap(reinterpret_cast<void *>(m.first), m.second.length);
        d.mappings.clear();
        d.log.clear();
        d.logging = true;
        d.observer = nullptr;
        d.fb0.powerOn();
        d.fb1.powerOn();
    }
    d.vsync.reset();
}

std::vector<Call> calls() {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.log;
}

fb_var_screeninfo var(const std::string &device) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).var();
}

fb_fix_screeninfo fix(const std::string &device) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).fix();
}

socfb_region_params region(const std::string &device) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).region();
}

bool setVar(const std::string &device, const fb_var_screeninfo &var) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).setMode(var) == 0;
}

void setRegion(const std::string &device, const socfb_region_params &region) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    d.named(device).setRegion(region);
}

bool setLineAlignment(const std::string &device, uint32_t bytes) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).setLineAlignment(bytes) == 0;
}

void observe(std::function<void(const Call &)> observer) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    d.observer = std::move(observer);
}

std::vector<uint8_t> memory(const std::string &device) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.named(device).memory();
}

void fillMemory(const std::string &device, uint8_t value) {
    Driver &d = driver();
    std::lock_guard<std::mutex> hold(d.lock);
    d.named(device).fillMemory(value);
}

void driveVsync() {
    driver().vsync.drive();
}
void realTimeVsync() {
    driver().vsync.realTime();
}
void tickVsync() {
    driver().vsync.tick();
}
bool awaitVsyncWaits(uint64_t n, std::chrono::milliseconds within) {
    return driver().vsync.awaitWaits(n, within);
}

} // namespace fbemu

using fbemu::Call;

extern "C" int fbdev_open(const char *path, int flags) {
    fbemu::Driver &d = fbemu::driver();
    int fd = -1;
    int err = 0;
    Call c;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        c.op = Call::Open;
        fbemu::FbDevice *dev = path ? d.byPath(path) : nullptr;
        if (dev)
            c.device = path;
        err = path ? fbemu::plannedErrno("FbOpen", path, EACCES) : EFAULT;
        if (!err && !dev)
            err = ENOENT;
        if (!err && (fd = fcntl(dev->memfd(), F_DUPFD_CLOEXEC, 0)) < 0)
            err = errno;
        if (!err)
            d.files[fd] = {dev, flags};
        d.record(c, fd, err);
    }
    d.tell(c);
    return fbemu::finish(fd, err);
}

extern "C" int fbdev_close(int fd) {
    fbemu::Driver &d = fbemu::driver();
    int err = 0;
    Call c;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        c.op = Call::Close;
        fbemu::OpenFile *f = d.fileOf(fd, &c);
        err = f ? fbemu::plannedErrno("FbClose", c.device, EIO) : EBADF;
        if (f) {
            // Linux releases the descriptor even when close reports an error.
            close(fd);
            d.files.erase(fd);
        }
        d.record(c, 0, err);
    }
    d.tell(c);
    return fbemu::finish(0, err);
}

extern "C" int fbdev_ioctl(int fd, unsigned long request, void *arg) {
    fbemu::Driver &d = fbemu::driver();
    Call c;
    c.op = Call::Ioctl;
    c.request = request;
    int err = 0;
    std::unique_lock<std::mutex> hold(d.lock);
    fbemu::OpenFile *f = d.fileOf(fd, &c);
    if (!f) {
        err = EBADF;
    } else {
        fbemu::FbDevice *dev = f->device;
        char selector[16];
        std::snprintf(selector, sizeof selector, "0x%08X", static_cast<unsigned>(request));
        err = fbemu::plannedErrno("FbIoctl", selector, request == FBIO_WAITFORVSYNC ? ETIMEDOUT : EINVAL);
        if (!err && request == FBIO_WAITFORVSYNC) {
            uint32_t output = 0;
            if (!arg) {
                err = EFAULT;
            } else if (std::memcpy(&output, arg, sizeof output), output != 0) {
                err = ENODEV; // each device drives one display output, number 0
            } else {
                hold.unlock();
                d.vsync.wait();
                hold.lock();
            }
        } else if (!err) {
            err = dev->request(request, arg, &c);
        }
    }
    d.record(c, 0, err);
    hold.unlock();
    d.tell(c);
    return fbemu::finish(0, err);
}

extern "C" void *fbdev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    fbemu::Driver &d = fbemu::driver();
    void *p = MAP_FAILED;
    int err = 0;
    Call c;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        c.op = Call::Mmap;
        c.length = length;
        fbemu::OpenFile *f = d.fileOf(fd, &c);
        err = f ? fbemu::plannedErrno("FbMmap", c.device, ENOMEM) : EBADF;
        if (!err)
            err = fbemu::mappable(*f, length, prot, flags, offset);
        if (!err) {
            p = mmap(addr, length, prot, flags, f->device->memfd(), offset);
            if (p == MAP_FAILED)
                err = errno;
            else
                d.mappings[reinterpret_cast<uintptr_t>(p)] = {f->device, fbemu::pageAlign(length)};
        }
        d.record(c, 0, err);
    }
    d.tell(c);
    if (err) {
        errno = err;
        return MAP_FAILED;
    }
    return p;
}

// As the kernel's: the pages of the range are unmapped, those that are no longer mapped too, and
// only an empty or misaligned range is refused. Pages that are not a device's mapping are left
// alone, so that a stray call cannot take memory from the rest of the process.
extern "C" int fbdev_munmap(void *addr, size_t length) {
    fbemu::Driver &d = fbemu::driver();
    int err = 0;
    Call c;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        c.op = Call::Munmap;
        c.length = length;
        uintptr_t start = reinterpret_cast<uintptr_t>(addr);
        size_t span = fbemu::pageAlign(length);
        uintptr_t end = start + span;
        if (length == 0 || span < length || fbemu::pageAlign(start) != start || end < start) {
            err = EINVAL;
        } else {
            auto first = d.firstOverlap(start, end);
            if (first != d.mappings.end()) {
                c.device = first->second.device->model().path;
                err = fbemu::plannedErrno("FbMunmap", c.device, EINVAL);
                if (!err)
                    err = d.unmap(start, end);
            }
        }
        d.record(c, 0, err);
    }
    d.tell(c);
    return fbemu::finish(0, err);
}
