/*
 * Calls a framebuffer driver through fbdev_open, fbdev_ioctl, fbdev_mmap, fbdev_munmap and
 * fbdev_close, and compares results and errno with tables of cases. The fbemu functions reach the
 * same devices without a descriptor: a test uses them to put a mode or region in place, then to
 * read back what a driver call left behind. Mode, region and memory belong to the device and
 * outlast a descriptor, so several loops call fbemu::reset() before a row to keep the rows
 * independent. The vertical-sync tests add a second thread that blocks in the driver while the
 * test thread supplies ticks or joins it. The fault test plans a failure, makes the call and
 * checks that the device state stayed as it was.
 */
#include "fb_fixture.h"

#include <fbdev.h>
#include <socfb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using FbDriver = FbFixture;

bool sameVar(const fb_var_screeninfo &a, const fb_var_screeninfo &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// A byte comparison takes in the reserved words as well, so a driver that dropped or cleared them
// would fail the test.
bool sameRegion(const socfb_region_params &a, const socfb_region_params &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every field different, so that a field lost on the way shows.
socfb_region_params distinctRegion() {
    socfb_region_params r{};
    r.ridx = 2;
    // A position this close to the corner stays valid in the modes set here, so a moved region
    // appears just where a test picks larger coordinates.
    r.pos_x = 3;
    r.pos_y = 4;
    r.priority = 5;
    r.firstregion = 6;
    r.lastregion = 7;
    r.scalaren = 8;
    r.stencilingen = 9;
    r.bben = 10;
    r.transen = 11;
    r.blendtype = SOCFB_BLENDING_PALETTE;
    r.transtype = 13;
    r.transcolor = 0x00ABCDEF;
    r.bbalpha = 15;
    r.blendalpha = 16;
    r.reserved[0] = 17;
    r.reserved[1] = 18;
    return r;
}

// The descriptor the kernel would hand out next: the lowest free one.
int lowestFreeDescriptor() {
    int fd = open("/dev/null", O_RDONLY);
    // Closing at once frees the number again. The result is a prediction, not a usable descriptor,
    // and it holds until something else in the process opens or closes one.
    close(fd);
    return fd;
}

TEST_F(FbDriver, OpensOnlyItsTwoDevicesOnTheLowestFreeDescriptor) {
    struct Case {
        const char *path;
        int error; // 0: opens
    };
    const Case cases[] = {{"/dev/fb0", 0},     {"/dev/fb1", 0}, {"/dev/fb2", ENOENT},
                          {"/dev/fb", ENOENT}, {"", ENOENT},    {nullptr, EFAULT}};
    for (const Case &c : cases) {
        // Taken directly before the open, because any descriptor opened or closed in between would
        // change the answer.
        int lowest = lowestFreeDescriptor();
        // A successful call need not touch errno, so a value left by an earlier row could
        // otherwise pass for this one's error.
        errno = 0;
        int fd = fbdev_open(c.path, O_RDWR);
        if (c.error) {
            EXPECT_EQ(fd, -1) << (c.path ? c.path : "null");
            EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
        } else {
            EXPECT_EQ(fd, lowest) << c.path;
            EXPECT_EQ(fbdev_close(fd), 0);
        }
    }

    // With standard input closed, that is descriptor 0; a second open takes the next free one.
    int stdinCopy = fcntl(0, F_DUPFD_CLOEXEC, 3);
    // The copy was requested with a minimum of 3, so it cannot land on a standard descriptor. From
    // here until the dup2 below, 0 is the lowest free number.
    close(0);
    int first = fbdev_open("/dev/fb0", O_RDWR);
    int next = lowestFreeDescriptor();
    int second = fbdev_open("/dev/fb1", O_RDWR);
    int closedFirst = fbdev_close(first);
    // F_GETFD on a closed descriptor fails with EBADF. This has to be asked before dup2 puts
    // standard input back on 0, after which the number is in use again.
    bool zeroFreeAgain = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    int closedSecond = fbdev_close(second);
    // The copy is -1 if standard input was closed to begin with; then there is nothing to restore.
    if (stdinCopy >= 0) {
        dup2(stdinCopy, 0);
        close(stdinCopy);
    }
    // The results were stored and are checked only now, so standard input is already back when a
    // failure is reported.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, next);
    EXPECT_EQ(closedFirst, 0);
    EXPECT_TRUE(zeroFreeAgain) << "closing the device frees descriptor 0";
    EXPECT_EQ(closedSecond, 0);
}

TEST_F(FbDriver, RequestsNeedAnOpenDescriptorAKnownNumberAndAnArgument) {
    int fd = fbdev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo v{};
    struct Case {
        int fd;
        unsigned long request;
        void *arg;
        int error;
    };
    // Each row has one thing wrong. The bad descriptor and the unserved request come with a valid
    // argument, and the null arguments come with an open descriptor and a served request, so the
    // errno points to a single cause.
    const Case cases[] = {
        {fd + 1000, FBIOGET_VSCREENINFO, &v, EBADF}, {fd, 0x4611 /* FBIOBLANK: not served */, &v, ENOTTY},
        {fd, FBIOGET_VSCREENINFO, nullptr, EFAULT},  {fd, SOCFB_SET_REGION_PARAMS, nullptr, EFAULT},
        {fd, FBIO_WAITFORVSYNC, nullptr, EFAULT},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(fbdev_ioctl(c.fd, c.request, c.arg), -1) << std::hex << c.request;
        EXPECT_EQ(errno, c.error) << std::hex << c.request;
    }
    EXPECT_EQ(fbdev_close(fd), 0);
    // Nothing has been opened since the close, so the number still stands for no device, and
    // ioctl, a second close and mmap must each refuse it.
    errno = 0;
    EXPECT_EQ(fbdev_ioctl(fd, FBIOGET_VSCREENINFO, &v), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fbdev_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(fbdev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EBADF);
}

// The line length is width times bytes per pixel, rounded up to the alignment, and the memory
// length is that times twice the visible height. For 530x320 at 32 bits, 530 * 4 = 2120; aligned
// to 64 that becomes 34 * 64 = 2176, and the memory is 2176 * 640.
TEST_F(FbDriver, LineLengthAndMemoryFollowTheModeAndTheLineAlignment) {
    struct Case {
        const char *device;
        uint32_t alignment;
        uint32_t w, h, bpp;
        uint32_t lineLength, smemLen;
    };
    const Case cases[] = {
        {"/dev/fb0", 1, 1280, 720, 32, 5120, 5120 * 1440},
        {"/dev/fb1", 1, 530, 320, 32, 2120, 2120 * 640},
        {"/dev/fb0", 1, 1920, 1080, 32, 7680, 7680 * 2160},
        {"/dev/fb1", 1, 720, 480, 16, 1440, 1440 * 960},
        {"/dev/fb0", 1, 1366, 768, 24, 4098, 4098 * 1536},
        {"/dev/fb1", 64, 530, 320, 32, 2176, 2176 * 640},
        {"/dev/fb0", 64, 1366, 768, 24, 4160, 4160 * 1536},
        {"/dev/fb0", 64, 1280, 720, 32, 5120, 5120 * 1440},
        {"/dev/fb1", 4096, 530, 320, 32, 4096, 4096 * 640},
    };
    for (const Case &c : cases) {
        // Must come before the alignment is set: setLineAlignment judges the value against the
        // current mode, which would otherwise be the one left by an earlier row.
        fbemu::reset();
        ASSERT_TRUE(fbemu::setLineAlignment(c.device, c.alignment)) << c.alignment;
        int fd = fbdev_open(c.device, O_RDWR);
        ASSERT_GE(fd, 0);
        fb_var_screeninfo asked = argbMode(c.device, c.w, c.h);
        asked.bits_per_pixel = c.bpp;
        // With fewer than 32 bits there is no room for the alpha channel, and a channel that
        // reaches past the pixel gets the mode refused.
        if (c.bpp != 32)
            asked.transp = {0, 0, 0};
        // The triples are offset, length and msb_right. Red takes bits 11 to 15, green 5 to 10 and
        // blue 0 to 4, which fills the 16 bits without overlap.
        if (c.bpp == 16) {
            asked.red = {11, 5, 0};
            asked.green = {5, 6, 0};
            asked.blue = {0, 5, 0};
        }
        // The driver gets a copy, so whatever it writes back through the argument can be compared
        // with the untouched request.
        fb_var_screeninfo v = asked;
        ASSERT_EQ(fbdev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0) << c.w;
        EXPECT_TRUE(sameVar(v, asked));
        fb_var_screeninfo now{};
        fb_fix_screeninfo fix{};
        ASSERT_EQ(fbdev_ioctl(fd, FBIOGET_VSCREENINFO, &now), 0);
        ASSERT_EQ(fbdev_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
        EXPECT_TRUE(sameVar(now, asked)) << c.w;
        EXPECT_EQ(fix.line_length, c.lineLength) << c.w << " aligned to " << c.alignment;
        EXPECT_EQ(fix.smem_len, c.smemLen) << c.w << " aligned to " << c.alignment;
        EXPECT_EQ(fix.visual, unsigned{FB_VISUAL_TRUECOLOR});
        EXPECT_NE(fix.smem_start, 0ul);
        EXPECT_EQ(fbdev_close(fd), 0);
    }

    // No alignment at all, or one that the current mode would no longer fit, is refused.
    fbemu::reset();
    ASSERT_TRUE(fbemu::setVar("/dev/fb1", argbMode("/dev/fb1", 1280, 720))); // the whole memory
    EXPECT_FALSE(fbemu::setLineAlignment("/dev/fb1", 0));
    // Aligning to 4096 would stretch the 5120-byte line to 8192, and 8192 * 1440 is more than the
    // 5120 * 1440 bytes that the mode already fills.
    EXPECT_FALSE(fbemu::setLineAlignment("/dev/fb1", 4096));
    EXPECT_EQ(fbemu::fix("/dev/fb1").line_length, 5120u);
}

// Each row spoils a 640x480 mode that the device is first shown to accept, so the refusal can come
// only from the spoilt fields. Afterwards the mode, the fixed information and the region must all
// be what they were before the request.
TEST_F(FbDriver, RefusesAModeItCannotTakeAndKeepsTheOldOne) {
    struct Case {
        const char *what;
        const char *device;
        void (*spoil)(fb_var_screeninfo &);
    };
    // The rows choose values that break one rule at a time. The 2048-pixel width is tried on
    // /dev/fb0, since 2048 * 4 * 960 = 7864320 bytes would also exceed the 7372800 bytes of
    // /dev/fb1 and blur the reason for the refusal.
    const Case cases[] = {
        {"8 bits a pixel", "/dev/fb0", [](fb_var_screeninfo &v) { v.bits_per_pixel = 8; }},
        {"no pixels", "/dev/fb0", [](fb_var_screeninfo &v) { v.xres = 0; }},
        {"wider than the display", "/dev/fb0", [](fb_var_screeninfo &v) { v.xres = v.xres_virtual = 2048; }},
        {"taller than the display", "/dev/fb1",
         [](fb_var_screeninfo &v) {
             // The virtual height is raised too, so that it still covers the visible one. 640 * 4
             // * 2400 = 6144000 bytes fit in the memory of /dev/fb1, which leaves the height as
             // the one fault.
             v.yres = 1200;
             v.yres_virtual = 2400;
         }},
        {"virtual narrower than visible", "/dev/fb0",
         [](fb_var_screeninfo &v) { v.xres_virtual = v.xres - 1; }},
        {"panned past the end", "/dev/fb0", [](fb_var_screeninfo &v) { v.yoffset = v.yres + 1; }},
        {"channel past the pixel", "/dev/fb0",
         [](fb_var_screeninfo &v) {
             // Sixteen bits from bit 24 end at bit 40, past the 32-bit pixel.
             v.transp = {24, 16, 0};
         }},
        {"msb on the right", "/dev/fb1", [](fb_var_screeninfo &v) { v.red.msb_right = 1; }},
        {"non-standard format", "/dev/fb1", [](fb_var_screeninfo &v) { v.nonstd = 1; }},
        {"more than the video memory", "/dev/fb1",
         [](fb_var_screeninfo &v) {
             // 1920 * 4 * 2160 = 16588800 bytes, against the 7372800 that /dev/fb1 has. The size
             // itself is within the display, as /dev/fb0 takes it in another test.
             v.xres = v.xres_virtual = 1920;
             v.yres = 1080;
             v.yres_virtual = 2160;
         }},
    };
    for (const Case &c : cases) {
        fb_var_screeninfo before = fbemu::var(c.device);
        fb_fix_screeninfo fixBefore = fbemu::fix(c.device);
        fb_var_screeninfo v = argbMode(c.device, 640, 480);
        ASSERT_TRUE(fbemu::setVar(c.device, v)) << "the unspoilt mode is taken";
        // Back to the earlier mode before the real request, or a refused request could not be told
        // from one that left the trial mode in place.
        ASSERT_TRUE(fbemu::setVar(c.device, before));
        socfb_region_params r = distinctRegion();
        // Set after the two mode changes above, which may move a region, and filled with distinct
        // values so that a reset by the refused request would show.
        fbemu::setRegion(c.device, r);
        c.spoil(v);
        int fd = fbdev_open(c.device, O_RDWR);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(fbdev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_TRUE(sameVar(fbemu::var(c.device), before)) << c.what;
        fb_fix_screeninfo fixAfter = fbemu::fix(c.device);
        EXPECT_EQ(std::memcmp(&fixAfter, &fixBefore, sizeof fixAfter), 0) << c.what;
        EXPECT_TRUE(sameRegion(fbemu::region(c.device), r)) << c.what;
        EXPECT_EQ(fbdev_close(fd), 0);
    }
}

TEST_F(FbDriver, RegionParametersGoBackAsWritten) {
    int fd = fbdev_open("/dev/fb1", O_RDWR);
    ASSERT_GE(fd, 0);
    socfb_region_params r = distinctRegion();
    ASSERT_EQ(fbdev_ioctl(fd, SOCFB_SET_REGION_PARAMS, &r), 0);
    socfb_region_params back{};
    ASSERT_EQ(fbdev_ioctl(fd, SOCFB_GET_REGION_PARAMS, &back), 0);
    EXPECT_TRUE(sameRegion(back, r));

    struct Case {
        const char *what;
        void (*spoil)(socfb_region_params &);
    };
    const Case refused[] = {
        {"unknown blending", [](socfb_region_params &p) { p.blendtype = 4; }},
        {"region off the display", [](socfb_region_params &p) { p.pos_x = 1900; }},
    };
    for (const Case &c : refused) {
        // Spoils a fresh copy, so r stays the last accepted region and each row differs from it in
        // one field.
        socfb_region_params bad = r;
        c.spoil(bad);
        errno = 0;
        EXPECT_EQ(fbdev_ioctl(fd, SOCFB_SET_REGION_PARAMS, &bad), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_TRUE(sameRegion(fbemu::region("/dev/fb1"), r)) << c.what;
    }
    EXPECT_EQ(fbdev_close(fd), 0);
}

// The region's extent counts, not just its corner: (700, 300) lies inside 1280x720 and is still
// moved. Both coordinates go to 0 even if one alone is too large, since y = 300 is below the 360
// that the second row keeps.
TEST_F(FbDriver, AModeChangeMovesARegionThatNoLongerFitsToTheCorner) {
    struct Case {
        uint16_t x, y;
        uint32_t w, h;
        uint16_t xAfter, yAfter;
    };
    const Case cases[] = {
        {700, 300, 1280, 720, 0, 0}, {640, 360, 1280, 720, 640, 360}, {0, 400, 530, 720, 0, 0}};
    for (const Case &c : cases) {
        fbemu::reset();
        socfb_region_params r = distinctRegion();
        r.pos_x = c.x;
        r.pos_y = c.y;
        // Goes in before the mode, because it is the mode change that checks the region again.
        fbemu::setRegion("/dev/fb0", r);
        ASSERT_TRUE(fbemu::setVar("/dev/fb0", argbMode("/dev/fb0", c.w, c.h)));
        socfb_region_params after = fbemu::region("/dev/fb0");
        EXPECT_EQ(after.pos_x, c.xAfter) << c.x;
        EXPECT_EQ(after.pos_y, c.yAfter) << c.x;
        // With the position put back, the comparison covers the remaining fields.
        after.pos_x = r.pos_x;
        after.pos_y = r.pos_y;
        EXPECT_TRUE(sameRegion(after, r)) << "only the position moves";
    }
}

TEST_F(FbDriver, AMappingIsTheDeviceMemoryAndOutlivesTheDescriptor) {
    ASSERT_TRUE(fbemu::setVar("/dev/fb1", argbMode("/dev/fb1", 530, 320)));
    // 530 pixels of 4 bytes make 2120 bytes a line, and two screens of 320 lines make 640.
    size_t len = 2120 * 640;
    int fd = fbdev_open("/dev/fb1", O_RDWR);
    ASSERT_GE(fd, 0);
    auto *p = static_cast<uint8_t *>(fbdev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(fbdev_close(fd), 0);
    // Written after the close, at the first and last byte of the mode's memory, then read back
    // through fbemu rather than through the mapping.
    p[0] = 0x11;
    p[len - 1] = 0x22;
    std::vector<uint8_t> mem = fbemu::memory("/dev/fb1");
    EXPECT_EQ(mem[0], 0x11);
    EXPECT_EQ(mem[len - 1], 0x22);
    EXPECT_EQ(fbdev_munmap(p, len), 0);
}

// Whether the pages of [p, p + length) are mapped, each of them (mincore fails on a hole).
bool mapped(const void *p, size_t length) {
    // mincore writes one byte per page; the extra element covers a partial last page.
    std::vector<unsigned char> pages(length / static_cast<size_t>(sysconf(_SC_PAGESIZE)) + 1);
    // Only success or failure matters, not which pages are resident. The address must be on a page
    // boundary, or mincore fails and the range counts as unmapped.
    return mincore(const_cast<void *>(p), length, pages.data()) == 0;
}

TEST_F(FbDriver, UnmappingTakesAwayWhatIsStillMappedAndRefusesOnlyABadRange) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int fd = fbdev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    auto *p =
        static_cast<uint8_t *>(fbdev_mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(fbdev_close(fd), 0);

    // A page out of the middle, then the whole range, then the whole range again.
    EXPECT_EQ(fbdev_munmap(p + page, page), 0);
    // The neighbours are checked along with the hole, so an unmapping that took too much or too
    // little shows.
    EXPECT_TRUE(mapped(p, page));
    EXPECT_FALSE(mapped(p + page, page));
    EXPECT_TRUE(mapped(p + 2 * page, 2 * page));
    p[3 * page] = 0x3C; // what is left is still the device's memory
    EXPECT_EQ(fbemu::memory("/dev/fb0")[3 * page], 0x3C);
    EXPECT_EQ(fbdev_munmap(p, 4 * page), 0);
    // The pages are asked about separately, because mincore already fails for a whole range when a
    // single page of it is missing.
    EXPECT_FALSE(mapped(p, page));
    EXPECT_FALSE(mapped(p + 2 * page, page));
    EXPECT_FALSE(mapped(p + 3 * page, page));
    EXPECT_EQ(fbdev_munmap(p, 4 * page), 0) << "a range already unmapped";

    // Memory that is not a device's is left as it is.
    void *own = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(own, MAP_FAILED);
    // The call reports success yet does nothing to foreign memory, so the real munmap below is
    // still needed to release the page.
    EXPECT_EQ(fbdev_munmap(own, page), 0);
    EXPECT_TRUE(mapped(own, page));
    munmap(own, page);

    struct Case {
        const char *what;
        void *addr;
        size_t length;
    };
    // The range at p is unmapped by now, and unmapping it again succeeds, so these refusals come
    // from the address and length themselves. Adding SIZE_MAX - page to p wraps round for any p
    // above one page.
    const Case refused[] = {
        {"not on a page boundary", p + 1, page},
        {"empty", p, 0},
        {"past the end of the address space", p, SIZE_MAX - page},
    };
    for (const Case &c : refused) {
        errno = 0;
        EXPECT_EQ(fbdev_munmap(c.addr, c.length), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
}

TEST_F(FbDriver, MapsOnlyTheModesMemoryWithTheAccessOfTheDescriptor) {
    ASSERT_TRUE(fbemu::setVar("/dev/fb0", argbMode("/dev/fb0", 1280, 720)));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t smem = 5120 * 1440;
    // A mapping may run to the end of the last page. With 4096-byte pages 7372800 is exactly 1800
    // pages and whole equals smem; with 65536-byte pages it is rounded up to 113 pages.
    const size_t whole = (smem + page - 1) / page * page;
    struct Case {
        int openFlags;
        size_t length;
        int prot;
        int flags;
        off_t offset;
        int error; // 0: maps
    };
    // Offset and length are judged together: the whole length from offset 0 maps, the same length
    // from the second page runs one page too far, and one page from there fits. A read-only
    // descriptor refuses a writable shared mapping but allows a writable private one, whose writes
    // go to the process's own copy.
    const Case cases[] = {
        {O_RDWR, smem, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0},
        {O_RDWR, whole, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0},
        {O_RDWR, whole + 1, PROT_READ | PROT_WRITE, MAP_SHARED, 0, EINVAL},
        {O_RDWR, whole, PROT_READ, MAP_SHARED, static_cast<off_t>(page), EINVAL},
        {O_RDWR, page, PROT_READ, MAP_SHARED, static_cast<off_t>(page), 0},
        {O_RDWR, page, PROT_READ, MAP_SHARED, 100, EINVAL},
        {O_RDWR, 0, PROT_READ, MAP_SHARED, 0, EINVAL},
        {O_RDONLY, page, PROT_READ | PROT_WRITE, MAP_SHARED, 0, EACCES},
        {O_RDONLY, page, PROT_READ, MAP_SHARED, 0, 0},
        {O_RDONLY, page, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, 0},
    };
    for (const Case &c : cases) {
        int fd = fbdev_open("/dev/fb0", c.openFlags);
        ASSERT_GE(fd, 0);
        errno = 0;
        void *p = fbdev_mmap(nullptr, c.length, c.prot, c.flags, fd, c.offset);
        if (c.error) {
            EXPECT_EQ(p, MAP_FAILED) << c.length;
            EXPECT_EQ(errno, c.error) << c.length;
        } else {
            ASSERT_NE(p, MAP_FAILED) << c.length;
            EXPECT_EQ(fbdev_munmap(p, c.length), 0);
        }
        EXPECT_EQ(fbdev_close(fd), 0);
    }
}

// Shared by the waiting thread and the test, which reads the counters while the thread runs; hence
// the atomics. fd is a plain int and must be set before the thread starts.
struct Waiter {
    int fd;
    std::atomic<int> returned{0};
    std::atomic<int> failed{0};
};

// Thread body; arg is a Waiter that must live until the thread is joined. A failed wait is counted
// and the loop goes on, so returned reaches 3 either way.
void *waitThreeTimes(void *arg) {
    Waiter *w = static_cast<Waiter *>(arg);
    uint32_t output = 0;
    for (int i = 0; i < 3; ++i) {
        if (fbdev_ioctl(w->fd, FBIO_WAITFORVSYNC, &output) != 0)
            w->failed.fetch_add(1);
        // Counted after the failure, so whoever sees a wait as returned can also see whether it
        // failed.
        w->returned.fetch_add(1);
    }
    return nullptr;
}

TEST_F(FbDriver, DrivenVerticalSyncReleasesOneWaitPerTick) {
    int fd = fbdev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    Waiter w;
    w.fd = fd;
    pthread_t waiter;
    ASSERT_EQ(pthread_create(&waiter, nullptr, waitThreeTimes, &w), 0);
    // At n = 2 the second wait can begin only after the first was counted, so returned is exactly
    // 1 until the next tick. Waiting for the n-th wait to begin before ticking is what makes the
    // check exact.
    for (uint64_t n = 1; n <= 3; ++n) {
        if (!fbemu::awaitVsyncWaits(n, kDeadline))
            giveUp("waiting for vertical-sync wait " + std::to_string(n) + forTheDeadline() + "; " +
                   std::to_string(w.returned.load()) + " returned");
        // The n-th wait has begun and nothing but this tick can end it.
        EXPECT_EQ(w.returned.load(), static_cast<int>(n - 1));
        fbemu::tickVsync();
    }
    if (!joinWithin(waiter, nullptr))
        giveUp("waiting for the third vertical-sync wait to return" + forTheDeadline() + "; " +
               std::to_string(w.returned.load()) + " returned");
    EXPECT_EQ(w.returned.load(), 3);
    EXPECT_EQ(w.failed.load(), 0);
    fbemu::realTimeVsync(); // a wait that is not refused still returns
    uint32_t output = 1;
    errno = 0;
    EXPECT_EQ(fbdev_ioctl(fd, FBIO_WAITFORVSYNC, &output), -1) << "the device has one output";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(fbdev_close(fd), 0);
}

// No tick is given here: the thread can finish its three waits only if the clock runs by itself,
// so a successful join is the proof.
TEST_F(FbDriver, RealTimeVerticalSyncTicksByItself) {
    fbemu::realTimeVsync();
    int fd = fbdev_open("/dev/fb1", O_RDWR);
    ASSERT_GE(fd, 0);
    Waiter w;
    w.fd = fd;
    pthread_t waiter;
    ASSERT_EQ(pthread_create(&waiter, nullptr, waitThreeTimes, &w), 0);
    if (!joinWithin(waiter, nullptr))
        giveUp("waiting for three vertical syncs of the real-time clock" + forTheDeadline() + "; " +
               std::to_string(w.returned.load()) + " came");
    EXPECT_EQ(w.failed.load(), 0);
    EXPECT_EQ(fbdev_close(fd), 0);
}

TEST_F(FbDriver, PlannedFaultsFailTheCallWithARealisticErrno) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        const char *plan;
        // A plain function pointer, so the lambdas below cannot capture anything; that is why
        // mapPage asks for the page size itself.
        int (*call)(int fd); // runs on an open /dev/fb0
        int error;
    };
    auto openFb0 = [](int) { return fbdev_open("/dev/fb0", O_RDWR); };
    auto getVar = [](int fd) {
        fb_var_screeninfo v{};
        return fbdev_ioctl(fd, FBIOGET_VSCREENINFO, &v);
    };
    auto putVar = [](int fd) {
        fb_var_screeninfo v = argbMode("/dev/fb0", 1280, 720);
        return fbdev_ioctl(fd, FBIOPUT_VSCREENINFO, &v);
    };
    auto setRegion = [](int fd) {
        socfb_region_params r = fbemu::region("/dev/fb0");
        r.blendtype = SOCFB_BLENDING_PIXEL;
        return fbdev_ioctl(fd, SOCFB_SET_REGION_PARAMS, &r);
    };
    auto waitVsync = [](int fd) {
        uint32_t output = 0;
        return fbdev_ioctl(fd, FBIO_WAITFORVSYNC, &output);
    };
    auto mapPage = [](int fd) {
        void *p =
            fbdev_mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? -1 : 0;
    };
    auto closeFd = [](int fd) { return fbdev_close(fd); };
    // In a plan, "fail" gives the errno expected for that kind of call, while "errno:N" names one,
    // such as 16 for EBUSY. The part after the colon narrows it to a device path or a request
    // number. The unary plus turns each lambda into a function pointer.
    const Case cases[] = {
        {"FbOpen:/dev/fb0=fail", +openFb0, EACCES},      {"FbOpen=errno:16", +openFb0, EBUSY},
        {"FbIoctl:0x4600=fail", +getVar, EINVAL},        {"FbIoctl:0x4601=errno:5", +putVar, EIO},
        {"FbIoctl:0x40304E02=fail", +setRegion, EINVAL}, {"FbIoctl:0x40044620=fail", +waitVsync, ETIMEDOUT},
        {"FbMmap:/dev/fb0=fail", +mapPage, ENOMEM},      {"FbClose=fail", +closeFd, EIO},
    };
    for (const Case &c : cases) {
        fbemu::reset(); // a vertical-sync wait that the plan does not fail still returns
        // Opened before the plan is set, or the FbOpen rows would already fail here instead of in
        // the call under test.
        int fd = fbdev_open("/dev/fb0", O_RDWR);
        ASSERT_GE(fd, 0);
        fb_var_screeninfo var = fbemu::var("/dev/fb0");
        socfb_region_params region = fbemu::region("/dev/fb0");
        ASSERT_TRUE(fault::set(c.plan)) << c.plan;
        errno = 0;
        EXPECT_EQ(c.call(fd), -1) << c.plan;
        EXPECT_EQ(errno, c.error) << c.plan;
        // Cleared before the close at the end of the row, so that a -1 there means the descriptor
        // is already gone and not that the plan struck again.
        fault::clear();
        EXPECT_TRUE(sameVar(fbemu::var("/dev/fb0"), var)) << c.plan << ": a failed call changes nothing";
        EXPECT_TRUE(sameRegion(fbemu::region("/dev/fb0"), region)) << c.plan;
        std::vector<fbemu::Call> log = fbemu::calls();
        ASSERT_FALSE(log.empty());
        // The planned failure has to be the newest entry, so the log is read before the descriptor
        // is closed.
        EXPECT_EQ(log.back().result, -1) << c.plan;
        EXPECT_EQ(log.back().error, c.error) << c.plan;
        // Linux releases a descriptor whose close failed; every other call leaves it open.
        EXPECT_EQ(fbdev_close(fd), std::string(c.plan) == "FbClose=fail" ? -1 : 0) << c.plan;
    }

    // A failed unmapping leaves the mapping in place; the next one removes it.
    int fd = fbdev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    // volatile makes the compiler carry out the later write through p, though the value is read
    // back by another route.
    auto *p =
        static_cast<volatile uint8_t *>(fbdev_mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    // This plan is not cleared, yet the second unmapping below must succeed: it fails one call and
    // is then spent.
    ASSERT_TRUE(fault::set("FbMunmap:/dev/fb0=fail"));
    errno = 0;
    EXPECT_EQ(fbdev_munmap(const_cast<uint8_t *>(p), page), -1);
    EXPECT_EQ(errno, EINVAL);
    // This write would crash the test if the failed call had removed the mapping after all.
    p[0] = 0x5A;
    EXPECT_EQ(fbemu::memory("/dev/fb0")[0], 0x5A);
    EXPECT_EQ(fbdev_munmap(const_cast<uint8_t *>(p), page), 0);
    EXPECT_EQ(fbdev_close(fd), 0);
}

} // namespace
