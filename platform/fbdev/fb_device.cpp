/*
 * Keeps the state of one emulated framebuffer device: a memory file as its video memory, a mode,
 * the fixed information worked out from that mode, and a graphics region. A new mode, whether from
 * power-on, a request or a change of line padding, goes through setMode, which checks it with
 * takes before storing it and then rebuilds the fixed information. No lock is taken here, so a
 * caller that shares a device between threads must hold its own, as the driver does. A failure of
 * the memory file aborts the process; a refused request returns an errno value.
 */
#include "fb_device.h"

#include "fb_emulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace fbemu {
namespace {

fb_bitfield channel(uint32_t offset, uint32_t length) {
    fb_bitfield f{};
    f.offset = offset;
    f.length = length;
    return f;
}

// Filled by position in the tables below, so the order of the fields matters. With fb0's values a
// line is 1920+148+88+44 = 2200 pixels and a frame 1080+36+4+5 = 1125 lines; at 6734 ps a pixel
// that is about 60 frames a second.
struct Timing {
    uint32_t pixclock, left, right, upper, lower, hsync, vsync, sync;
};

fb_var_screeninfo mode(uint32_t xres, uint32_t yres, uint32_t bpp, fb_bitfield r, fb_bitfield g,
                       fb_bitfield b, fb_bitfield a, const Timing &t) {
    // Zeroing leaves the offsets, nonstd and grayscale at 0; takes refuses a mode with either of
    // the last two set.
    fb_var_screeninfo v{};
    v.xres = v.xres_virtual = xres;
    v.yres = v.yres_virtual = yres;
    v.bits_per_pixel = bpp;
    v.red = r;
    v.green = g;
    v.blue = b;
    v.transp = a;
    v.activate = FB_ACTIVATE_NOW;
    v.height = v.width = 0xFFFFFFFFu; // size of the picture unknown
    v.accel_flags = 0;
    v.pixclock = t.pixclock;
    v.left_margin = t.left;
    v.right_margin = t.right;
    v.upper_margin = t.upper;
    v.lower_margin = t.lower;
    v.hsync_len = t.hsync;
    v.vsync_len = t.vsync;
    v.sync = t.sync;
    v.vmode = FB_VMODE_NONINTERLACED;
    return v;
}

socfb_region_params regionOf(uint16_t priority, uint32_t first, uint32_t last, uint32_t blendtype,
                             uint8_t blendalpha) {
    socfb_region_params r{};
    r.priority = priority;
    r.firstregion = first;
    r.lastregion = last;
    r.blendtype = blendtype;
    r.blendalpha = blendalpha;
    return r;
}

// Reads or writes the whole of the video memory.
template <typename Io> void transfer(int fd, uint8_t *bytes, size_t size, Io io) {
    // One pread or pwrite may move fewer bytes than asked, so the loop goes on from where it
    // stopped. A result of 0 counts as a failure, since it would otherwise loop forever.
    size_t done = 0;
    while (done < size) {
        ssize_t n = io(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            std::perror("fbdev: video memory");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

// fb0: the main graphics plane, 1080p RGB888 at power-on; fb1: a second plane, 480p RGB565.
const DeviceModel kFb0 = {
    "/dev/fb0",
    "socfb0",
    0x9E000000ul,
    1920u * 1080 * 4 * 2,
    1920,
    1080,
    mode(1920, 1080, 24, channel(16, 8), channel(8, 8), channel(0, 8), channel(0, 0),
         {6734, 148, 88, 36, 4, 44, 5, FB_SYNC_HOR_HIGH_ACT | FB_SYNC_VERT_HIGH_ACT}),
    regionOf(0, 1, 0, SOCFB_BLENDING_GLOBAL, 0xFF),
};
const DeviceModel kFb1 = {
    "/dev/fb1",
    "socfb1",
    0x9F000000ul,
    1280u * 720 * 4 * 2,
    1920,
    1080,
    mode(720, 480, 16, channel(11, 5), channel(5, 6), channel(0, 5), channel(0, 0),
         {37037, 60, 16, 30, 9, 62, 6, 0}),
    regionOf(1, 0, 1, SOCFB_BLENDING_NO, 0),
};

FbDevice::FbDevice(const DeviceModel &model) : model_(model) {
    // The video memory is the driver's, not a descriptor of the process: it keeps out of the
    // standard streams' places, so that a process started with one of them closed gets that place
    // from its own open, as from the kernel.
    int fd = memfd_create(model.id, MFD_CLOEXEC);
    if (fd >= 0) {
        memfd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
    }
    // memfd_ is still -1 if memfd_create failed, so this one test covers both that and a failed
    // duplicate.
    if (memfd_ < 0) {
        std::perror("fbdev: video memory");
        std::abort();
    }
    powerOn();
}

FbDevice::~FbDevice() {
    close(memfd_);
}

void FbDevice::powerOn() {
    // Truncating to nothing and back gives zeroed memory.
    if (ftruncate(memfd_, 0) != 0 || ftruncate(memfd_, static_cast<off_t>(model_.vram)) != 0) {
        std::perror("fbdev: video memory");
        std::abort();
    }
    // Must come before setMode, which would otherwise judge and lay out the power-on mode with the
    // old padding.
    lineAlign_ = 1;
    if (setMode(model_.powerOnVar) != 0)
        std::abort();
    region_ = model_.powerOnRegion;
}

// Rounds up to a multiple of lineAlign, which must not be 0: 720 pixels of 16 bits are 1440 bytes,
// and with an alignment of 64 become 1472.
uint64_t FbDevice::lineLength(const fb_var_screeninfo &v, uint32_t lineAlign) const {
    uint64_t bytes = uint64_t{v.xres_virtual} * v.bits_per_pixel / 8;
    return (bytes + lineAlign - 1) / lineAlign * lineAlign;
}

// Changes nothing, and takes the alignment as a parameter so that setLineAlignment can try a new
// one before storing it.
bool FbDevice::takes(const fb_var_screeninfo &v, uint32_t lineAlign) const {
    if (v.bits_per_pixel != 16 && v.bits_per_pixel != 24 && v.bits_per_pixel != 32)
        return false;
    if (v.xres == 0 || v.yres == 0 || v.xres > model_.displayWidth || v.yres > model_.displayHeight)
        return false;
    // The sum is made in 64 bits, so a huge offset cannot wrap round and pass.
    if (uint64_t{v.xoffset} + v.xres > v.xres_virtual || uint64_t{v.yoffset} + v.yres > v.yres_virtual)
        return false;
    if (v.nonstd != 0 || v.grayscale != 0)
        return false;
    for (const fb_bitfield *f : {&v.red, &v.green, &v.blue, &v.transp}) {
        if (f->msb_right != 0 || uint64_t{f->offset} + f->length > v.bits_per_pixel)
            return false;
    }
    // On fb0, 1920 pixels of 32 bits make 7680 bytes a line, so 2160 unpadded lines fill the
    // memory exactly and one more is refused.
    return lineLength(v, lineAlign) * v.yres_virtual <= model_.vram;
}

int FbDevice::setLineAlignment(uint32_t bytes) {
    // Zero is tested first because lineLength divides by the alignment.
    if (bytes == 0 || !takes(var_, bytes))
        return EINVAL;
    lineAlign_ = bytes;
    return setMode(var_);
}

int FbDevice::setMode(const fb_var_screeninfo &v) {
    if (!takes(v, lineAlign_))
        return EINVAL;
    var_ = v;
    fix_ = fb_fix_screeninfo{};
    std::strncpy(fix_.id, model_.id, sizeof fix_.id - 1);
    fix_.smem_start = model_.smemStart;
    fix_.type = FB_TYPE_PACKED_PIXELS;
    fix_.visual = FB_VISUAL_TRUECOLOR;
    fix_.ypanstep = 1;
    fix_.line_length = static_cast<uint32_t>(lineLength(v, lineAlign_));
    // Covers only the virtual picture, not all the video memory; the driver's mmap check takes its
    // limit from it.
    fix_.smem_len = fix_.line_length * v.yres_virtual;
    fix_.accel = FB_ACCEL_NONE;
    // A region that no longer fits the display goes back to its top left corner.
    if (uint32_t{region_.pos_x} + v.xres > model_.displayWidth ||
        uint32_t{region_.pos_y} + v.yres > model_.displayHeight) {
        // Both coordinates go back even if only one is too large: on fb1, pos_x 700 fits 720
        // pixels, but at 1280 it would end at 1980, past 1920.
        region_.pos_x = 0;
        region_.pos_y = 0;
    }
    return 0;
}

// Unlike setRegion, refuses a region that leaves the display in the current mode, and keeps the
// old one then.
int FbDevice::setRegionChecked(const socfb_region_params &r) {
    if (r.blendtype > SOCFB_BLENDING_PIXEL)
        return EINVAL;
    if (uint32_t{r.pos_x} + var_.xres > model_.displayWidth ||
        uint32_t{r.pos_y} + var_.yres > model_.displayHeight)
        return EINVAL;
    region_ = r;
    return 0;
}

int FbDevice::request(unsigned long request, void *arg, Call *call) {
    // Sorting out unknown requests first gives them ENOTTY even when arg is null.
    switch (request) {
    case FBIOGET_VSCREENINFO:
    case FBIOPUT_VSCREENINFO:
    case FBIOGET_FSCREENINFO:
    case SOCFB_GET_REGION_PARAMS:
    case SOCFB_SET_REGION_PARAMS:
        break;
    default:
        return ENOTTY;
    }
    if (!arg)
        return EFAULT;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        std::memcpy(arg, &var_, sizeof var_);
        return 0;
    case FBIOGET_FSCREENINFO:
        std::memcpy(arg, &fix_, sizeof fix_);
        return 0;
    case SOCFB_GET_REGION_PARAMS:
        std::memcpy(arg, &region_, sizeof region_);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        // Copied before the check, so the logged call shows the mode asked for even when it is
        // refused.
        std::memcpy(&call->var, arg, sizeof call->var);
        int err = setMode(call->var);
        if (err == 0) // the kernel hands back the mode as set
            std::memcpy(arg, &var_, sizeof var_);
        return err;
    }
    default: // SOCFB_SET_REGION_PARAMS
        std::memcpy(&call->region, arg, sizeof call->region);
        return setRegionChecked(call->region);
    }
}

std::vector<uint8_t> FbDevice::memory() const {
    std::vector<uint8_t> bytes(model_.vram);
    transfer(memfd_, bytes.data(), bytes.size(), pread);
    return bytes;
}

// Writes to the file itself, so shared mappings that a program already holds show the new value.
void FbDevice::fillMemory(uint8_t value) {
    std::vector<uint8_t> bytes(model_.vram, value);
    transfer(memfd_, bytes.data(), bytes.size(),
             [](int fd, void *p, size_t n, off_t at) { return pwrite(fd, p, n, at); });
}

} // namespace fbemu
