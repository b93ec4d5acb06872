/*
 * Runs the framebuffer task on a thread of its own against an emulated driver and checks the calls
 * it makes, what it prints and what it leaves on the device. runTask starts the task, releases its
 * vertical-sync waits one at a time, asks it to stop and gathers everything into a TaskRun.
 * nameOf, namesOf and join turn recorded and expected calls into lists of short names, so a test
 * reads as a sequence of steps. expectEnded holds the conditions shared by every way the task can
 * end. The emulator, the captured streams and the global alpha are shared state, so the order of
 * steps in runTask matters.
 */
#include "fb_fixture.h"

#include <Fb_blending.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The name is built from the operation and, for an ioctl, its request; a negative result adds "
// failed". Expected lists can thus state both the order of the calls and which of them went wrong.
std::string nameOf(const fbemu::Call &c) {
    std::string n;
    switch (c.op) {
    case fbemu::Call::Open:
        n = "open " + c.device;
        break;
    case fbemu::Call::Close:
        n = "close";
        break;
    case fbemu::Call::Mmap:
        n = "mmap";
        break;
    case fbemu::Call::Munmap:
        n = "munmap";
        break;
    case fbemu::Call::Ioctl:
        switch (c.request) {
        case FBIOGET_FSCREENINFO:
            n = "get fix";
            break;
        case FBIOGET_VSCREENINFO:
            n = "get var";
            break;
        case FBIOPUT_VSCREENINFO:
            n = "put var";
            break;
        case SOCFB_GET_REGION_PARAMS:
            n = "get region";
            break;
        case SOCFB_SET_REGION_PARAMS:
            n = "set region";
            break;
        case FBIO_WAITFORVSYNC:
            n = "vsync";
            break;
        // A request with no name here keeps its number, so an unexpected one makes the comparison
        // fail and shows which it was.
        default:
            n = "ioctl " + std::to_string(c.request);
        }
    }
    return c.result < 0 ? n + " failed" : n;
}

std::vector<std::string> namesOf(const std::vector<fbemu::Call> &calls) {
    std::vector<std::string> names;
    for (const fbemu::Call &c : calls)
        names.push_back(nameOf(c));
    return names;
}

// The information blocks and the mapping report, in the order printed; a last line without its
// line end shows as such.
std::vector<std::string> blocksOf(const std::string &out) {
    // Headings are matched as whole lines, including the two blanks that end the region heading;
    // the lines inside a block are passed over.
    std::vector<std::string> blocks;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line == "Fix Screen Info:")
            blocks.push_back("fix");
        else if (line == "Var Screen Info:")
            blocks.push_back("var");
        else if (line == "Reg Params Info:  ")
            blocks.push_back("reg");
        else if (line == "MMap Failed.")
            blocks.push_back("mmap failed");
        // Without a line end the rest of the text was the last line. If that line is a heading, it
        // is listed first and the remark follows it. Text that does end in a line end leaves start
        // at the size, so no empty line is added.
        if (end == std::string::npos) {
            blocks.push_back("no line end after: " + line);
            break;
        }
        start = end + 1;
    }
    return blocks;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The join in runTask receives the value the task itself ends the thread with, which should be the
// address of the block passed in here.
void *taskThread(void *arg) {
    IL_ClientFbDevAppTask(arg);
    return nullptr; // not reached: the task ends its thread itself
}

struct TaskRun {
    std::string out, err;
    std::vector<fbemu::Call> calls;
    uint32_t done = 0;
    // True when the thread's exit value was the address of the control block it was started with.
    bool exitedWithBlock = false;
    int alphaAtOpen = -1;        // alpha as the device was opened; -1: never opened
    int doneAtClose = -1;        // terminateDone as the device was closed; -1: never closed
    bool stdinLeftClosed = true; // with standard input closed for the run: no descriptor left on 0
};

// Never leaves the stop flag alone for the whole run, so a task that survives its planned failure
// runs into the deadline of the join.
enum class Stop {
    BeforeStart, // the stop request is already set when the task starts
    AtLastPass,  // set during the last released pass
    Never,       // the task ends by a failure
};

enum class Stdin { Open, Closed };

// Standard input closed for a run, so that the lowest free descriptor is 0, and given back after.
// Descriptor 0 is made to be open first, so that nothing the test opens in between lands on it.
struct StdinClosed {
    int saved = -1;
    static void ensureOpen() {
        if (fcntl(0, F_GETFD) == -1) {
            // open gives the lowest free descriptor, which is 0 when standard input is closed.
            EXPECT_EQ(open("/dev/null", O_RDONLY), 0);
        }
    }
    StdinClosed() {
        // The copy is asked for at 3 or above, so that it does not take one of the three standard
        // descriptors.
        saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
        close(0);
    }
    // The query fails with EBADF just when descriptor 0 is not open, so a device the task left
    // open there makes this false.
    bool stillClosed() const { return fcntl(0, F_GETFD) == -1 && errno == EBADF; }
    ~StdinClosed() {
        // dup2 closes whatever still sits on 0 before it puts the old input back, after which the
        // spare copy is no longer needed.
        dup2(saved, 0);
        close(saved);
    }
};

// The owner's side: start the task on gfxId, release `passes` vertical-sync waits one by one,
// then join. A task asked to stop finds the clock in real time again past the expected passes, so
// one that does not stop when it should still ends. Every wait has a deadline.
TaskRun runTask(uint32_t gfxId, uint64_t passes, Stop stop, Stdin in = Stdin::Open) {
    // The block lives in this stack frame while the task's thread and the observer use it. The
    // function therefore must not return before the thread has ended, and a wait that runs out
    // ends the process instead.
    IL_CLIENT_GFX_PRIVATE gfx{};
    gfx.gfxId = gfxId;
    gfx.terminateGfx = stop == Stop::BeforeStart ? 1 : 0;
    gfx.terminateDone = 0;
    pthread_attr_init(&gfx.ThreadAttr);
    TaskRun run;
    alpha = 0;                                          // module state: the task must store it again
    fbemu::observe([&run, &gfx](const fbemu::Call &c) { // on the task's thread
        // A failed open is seen here as well: the case where the device cannot be opened still
        // expects alpha to have been stored.
        if (c.op == fbemu::Call::Open)
            run.alphaAtOpen = alpha;
        if (c.op == fbemu::Call::Close)
            run.doneAtClose = static_cast<int>(gfx.terminateDone.load());
    });
    // Comes before the captures, since they open files of their own, and with descriptor 0 free
    // one of those would land on it.
    if (in == Stdin::Closed)
        StdinClosed::ensureOpen();
    CaptureStdout();
    CaptureStderr();
    // Held by pointer so that each way out can give standard input back at its own moment, before
    // the captures are read.
    std::unique_ptr<StdinClosed> closedStdin;
    if (in == Stdin::Closed)
        closedStdin = std::make_unique<StdinClosed>();
    // Ends both captures before giving up, because a failure reported while they are active would
    // go into the captured text and be lost when the process exits. Control does not come back
    // from here.
    auto giveUpWaiting = [&](const std::string &what) {
        closedStdin.reset();
        std::string err = GetCapturedStderr();
        std::string out = GetCapturedStdout();
        std::vector<std::string> names = namesOf(fbemu::calls());
        std::string calls;
        const size_t head = 20, tail = 20;
        for (size_t k = 0; k < names.size(); ++k) {
            // Long lists are cut in the middle. With 100 calls, 0 to 19 are listed, then "60
            // more", and k jumps to 80 for the last twenty; up to 40 calls are listed in full.
            if (k == head && names.size() > head + tail) {
                calls += "\n  ... " + std::to_string(names.size() - head - tail) + " more ...";
                k = names.size() - tail;
            }
            calls += "\n  " + names[k];
        }
        giveUp(what + "\ncalls so far:" + calls + "\nstandard output so far:\n" + out +
               "\nstandard error so far:\n" + err);
    };
    if (pthread_create(&gfx.ThrdId, &gfx.ThreadAttr, taskThread, &gfx) != 0) {
        // No thread exists to join, so what was set up so far is undone by hand, the observer
        // included, since it refers to locals of this call.
        closedStdin.reset();
        GetCapturedStderr();
        GetCapturedStdout();
        fbemu::observe(nullptr);
        ADD_FAILURE() << "no thread";
        return run;
    }
    // A task that ends before all the passes the test meant to release is joined at once, and
    // its calls show where it went wrong; the passes are awaited in slices so that its end is seen.
    bool ended = false;
    // n is the running total of waits, not a number per round. With passes at 0 the loop is
    // skipped and the task has to end by itself.
    for (uint64_t n = 1; n <= passes && !ended; ++n) {
        // Each pass gets the full deadline anew, so a run of 300 passes is not bound by a single
        // one.
        auto until = std::chrono::steady_clock::now() + kDeadline;
        while (!ended && !fbemu::awaitVsyncWaits(n, std::chrono::milliseconds(20))) {
            // The task sets this mark when it ends, so a task that failed early is noticed within
            // about one slice of 20 ms rather than at the deadline.
            ended = gfx.terminateDone.load() != 0;
            if (std::chrono::steady_clock::now() >= until)
                giveUpWaiting("waiting for vertical-sync wait " + std::to_string(n) + " of the task" +
                              forTheDeadline());
        }
        if (ended)
            break;
        // The request has to be in place before the tick. The task is held in wait n at this point
        // and finds the flag set once it is let go; set after the tick, it could come too late and
        // a further pass would slip in.
        if (n == passes && stop == Stop::AtLastPass)
            gfx.terminateGfx = 1;
        fbemu::tickVsync();
    }
    if (stop != Stop::Never) {
        // Usually set by now; this covers a run whose loop was left before the last pass.
        gfx.terminateGfx = 1;
        // A task that overlooks the request gets its ticks from here on, and its surplus passes
        // show up as extra calls in the comparison.
        fbemu::realTimeVsync();
    }
    void *exitValue = nullptr;
    if (!joinWithin(gfx.ThrdId, &exitValue))
        giveUpWaiting(std::string(stop == Stop::Never
                                      ? "waiting for the task to end after its failure"
                                      : "waiting for the task to end after its stop request") +
                      forTheDeadline());
    if (closedStdin) {
        // Read before the reset, which opens descriptor 0 again, and before the captures are read
        // back, which opens files that could take the free 0.
        run.stdinLeftClosed = closedStdin->stillClosed();
        closedStdin.reset();
    }
    run.err = GetCapturedStderr();
    run.out = GetCapturedStdout();
    pthread_attr_destroy(&gfx.ThreadAttr);
    // The observer holds references to run and gfx, so it must be gone before they are.
    fbemu::observe(nullptr);
    run.calls = fbemu::calls();
    // Read after the join, when the task can no longer change it.
    run.done = gfx.terminateDone.load();
    run.exitedWithBlock = exitValue == &gfx;
    return run;
}

// What every end of the task shows: alpha stored before the open, the done mark set once the
// device is closed, and the thread ended with its block.
void expectEnded(const TaskRun &run, const std::string &label) {
    bool opened = !run.calls.empty() && run.calls.front().op == fbemu::Call::Open;
    EXPECT_TRUE(opened) << label << ": the task's first call opens the device";
    // The same 0x50 is the top byte of every pixel the painting test expects.
    EXPECT_EQ(run.alphaAtOpen, 0x50) << label << ": alpha as the device was opened";
    // A device that never opened is not closed either, and doneAtClose then keeps its -1, so the
    // order of closing and marking is checked just for runs that end in a close.
    bool closes = !run.calls.empty() && run.calls.back().op == fbemu::Call::Close;
    if (closes) {
        EXPECT_EQ(run.doneAtClose, 0) << label << ": terminateDone set before the device was closed";
    }
    EXPECT_EQ(run.done, 1u) << label;
    EXPECT_TRUE(run.exitedWithBlock) << label;
}

// Four calls come before the mode change, so the change itself is call number 4 counted from 0;
// the painting test picks it by that index.
const std::vector<std::string> kProbe = {"open /dev/fb0", "get fix", "get var", "get region"};
// After the mode change the variable information is read before the fixed one, the reverse of the
// first probe, and the printed blocks follow that order.
const std::vector<std::string> kReprobe = {"get var", "get fix", "get region"};
// A pass that switches the blending. The passes in between have no "set region".
const std::vector<std::string> kSwitchingPass = {"get var", "set region", "vsync"};
// The set-up taken back in reverse: the mapping goes first, then the region and the mode are
// written back, and the device is closed last.
const std::vector<std::string> kUndo = {"munmap", "set region", "put var", "close"};

// Many fields get a value other than zero, a reserved word among them, so that a field dropped on
// the way back to the driver shows up in sameRegion.
socfb_region_params regionWith(uint32_t blendtype) {
    socfb_region_params r{};
    r.ridx = 0;
    r.priority = 2;
    r.firstregion = 1;
    r.scalaren = 1;
    r.transen = 1;
    r.transtype = 2;
    // Printed as a signed number this is -256, which is the key in the expected output.
    r.transcolor = 0xFFFFFF00u;
    r.blendtype = blendtype;
    r.blendalpha = 200;
    r.bben = 1;
    r.bbalpha = 100;
    r.reserved[0] = 0x5A;
    return r;
}

// Compares all bytes, reserved ones too, so both sides must start from zeroed or copied
// structures.
bool sameRegion(const socfb_region_params &a, const socfb_region_params &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using FbTask = FbFixture;

TEST_F(FbTask, ARunPrintsSixBlocksBeforeAndAfterTheModeChange) {
    socfb_region_params r = regionWith(SOCFB_BLENDING_GLOBAL);
    r.pos_x = 700; // does not fit 1280 pixels: the mode change moves it to the corner
    r.pos_y = 300;
    fbemu::setRegion("/dev/fb0", r);
    TaskRun run = runTask(0, 1, Stop::AtLastPass);
    EXPECT_EQ(run.err, "");
    // The numbers follow from the modes: 1920 pixels of 3 bytes make lines of 5760 bytes, and 1080
    // of them make 6220800. After the change 1280 pixels of 4 bytes make 5120, and two screens of
    // 720 lines make 7372800.
    EXPECT_EQ(run.out, "\nFix Screen Info:\n"
                       "----------------\n"
                       "Line Length - 5760\n"
                       "Physical Address = 9e000000\n"
                       "Buffer Length = 6220800\n"
                       "\nVar Screen Info:\n"
                       "----------------\n"
                       "Xres - 1920\n"
                       "Yres - 1080\n"
                       "Xres Virtual - 1920\n"
                       "Yres Virtual - 1080\n"
                       "nonstd       - 0\n"
                       "Bits Per Pixel - 24\n"
                       "blue lenth 8 msb 0 offset 0\n"
                       "red lenth 8 msb 0 offset 16\n"
                       "green lenth 8 msb 0 offset 8\n"
                       "trans lenth 0 msb 0 offset 0\n"
                       "\nReg Params Info:  \n"
                       "----------------\n"
                       "region 0 postion 700 x 300 prioirty 2\n"
                       "first 1 last 0\n"
                       "sc en 1 sten en 0\n"
                       "tran en 1, type 2, key -256\n"
                       "blend 1 alpha 200\n"
                       "bb en 1 alpha 100\n"
                       "\nVar Screen Info:\n"
                       "----------------\n"
                       "Xres - 1280\n"
                       "Yres - 720\n"
                       "Xres Virtual - 1280\n"
                       "Yres Virtual - 1440\n"
                       "nonstd       - 0\n"
                       "Bits Per Pixel - 32\n"
                       "blue lenth 8 msb 0 offset 0\n"
                       "red lenth 8 msb 0 offset 16\n"
                       "green lenth 8 msb 0 offset 8\n"
                       "trans lenth 8 msb 0 offset 24\n"
                       "\nFix Screen Info:\n"
                       "----------------\n"
                       "Line Length - 5120\n"
                       "Physical Address = 9e000000\n"
                       "Buffer Length = 7372800\n"
                       "\nReg Params Info:  \n"
                       "----------------\n"
                       "region 0 postion 0 x 0 prioirty 2\n"
                       "first 1 last 0\n"
                       "sc en 1 sten en 0\n"
                       "tran en 1, type 2, key -256\n"
                       "blend 1 alpha 200\n"
                       "bb en 1 alpha 100\n");
    EXPECT_EQ(namesOf(run.calls), join({kProbe, {"put var"}, kReprobe, {"mmap"}, kSwitchingPass, kUndo}));
    expectEnded(run, "a run");
}

TEST_F(FbTask, BlendingSwitchesEvery128PassesFromTheFirst) {
    struct Case {
        uint32_t initial;
        uint32_t at0, at128, at256;
    };
    // The first pass turns NO into PIXEL and anything else into NO; each later switch flips
    // between those two. PALETTE therefore goes NO, PIXEL, NO and is not seen again until the
    // region is written back.
    const Case cases[] = {
        {SOCFB_BLENDING_NO, SOCFB_BLENDING_PIXEL, SOCFB_BLENDING_NO, SOCFB_BLENDING_PIXEL},
        {SOCFB_BLENDING_GLOBAL, SOCFB_BLENDING_NO, SOCFB_BLENDING_PIXEL, SOCFB_BLENDING_NO},
        {SOCFB_BLENDING_PALETTE, SOCFB_BLENDING_NO, SOCFB_BLENDING_PIXEL, SOCFB_BLENDING_NO},
        {SOCFB_BLENDING_PIXEL, SOCFB_BLENDING_NO, SOCFB_BLENDING_PIXEL, SOCFB_BLENDING_NO},
    };
    // Reaches the switches at passes 0, 128 and 256 and stops short of the next one at 384.
    const uint64_t passes = 300;
    for (const Case &c : cases) {
        // Every row starts from the same state as a fresh test, so calls and settings of the row
        // before do not mix in.
        fbemu::reset();
        fbemu::driveVsync();
        socfb_region_params r = regionWith(c.initial);
        fbemu::setRegion("/dev/fb0", r);
        TaskRun run = runTask(0, passes, Stop::AtLastPass);
        std::vector<std::string> loop;
        for (uint64_t p = 0; p < passes; ++p) {
            loop.push_back("get var");
            if (p % 128 == 0)
                loop.push_back("set region");
            loop.push_back("vsync");
        }
        EXPECT_EQ(namesOf(run.calls), join({kProbe, {"put var"}, kReprobe, {"mmap"}, loop, kUndo}))
            << c.initial;

        // The switching writes: pass number, blending, every other field as the driver reported it.
        std::vector<std::pair<uint64_t, uint32_t>> switches;
        uint64_t waits = 0;
        bool inLoop = false;
        // Leaves out the last four calls, which are the undo with its own region write. The sum on
        // the left side avoids an unsigned wrap that size() - 4 would give on a short list.
        for (size_t k = 0; k + 4 < run.calls.size(); ++k) {
            const fbemu::Call &call = run.calls[k];
            // The mapping marks the end of the set-up, so waits and region writes are taken into
            // account from there on.
            inLoop = inLoop || call.op == fbemu::Call::Mmap;
            if (!inLoop || call.op != fbemu::Call::Ioctl)
                continue;
            if (call.request == FBIO_WAITFORVSYNC)
                ++waits;
            if (call.request == SOCFB_SET_REGION_PARAMS) {
                // A pass ends with its wait, so the number of waits seen so far is the number of
                // the current pass counted from 0: the third switch comes after 256 waits.
                switches.emplace_back(waits, call.region.blendtype);
                socfb_region_params others = call.region;
                // Putting the initial blending back into the copy lets one comparison cover all
                // the other fields.
                others.blendtype = c.initial;
                EXPECT_TRUE(sameRegion(others, r)) << "pass " << waits;
            }
        }
        std::vector<std::pair<uint64_t, uint32_t>> want = {{0, c.at0}, {128, c.at128}, {256, c.at256}};
        EXPECT_EQ(switches, want) << c.initial;
        EXPECT_TRUE(sameRegion(fbemu::region("/dev/fb0"), r)) << "written back: " << c.initial;
        EXPECT_EQ(run.err, "");
        expectEnded(run, std::to_string(c.initial));
    }
}

TEST_F(FbTask, AStopRequestSetBeforeTheStartLetsOneFullPassRun) {
    // One wait still has to be released, because the task is expected to look at the request after
    // a pass and not before the first.
    TaskRun run = runTask(0, 1, Stop::BeforeStart);
    EXPECT_EQ(namesOf(run.calls), join({kProbe, {"put var"}, kReprobe, {"mmap"}, kSwitchingPass, kUndo}));
    expectEnded(run, "stopped before the start");
}

// With standard input closed the device opens on descriptor 0: a good open, which the task uses
// and closes like any other.
TEST_F(FbTask, AnOpenOnDescriptorZeroIsAGoodOpen) {
    TaskRun run = runTask(0, 1, Stop::BeforeStart, Stdin::Closed);
    ASSERT_FALSE(run.calls.empty());
    // Zero is a valid descriptor, so a task that tested for a value above 0 would take this open
    // for a failure.
    EXPECT_EQ(run.calls.front().result, 0) << "the lowest free descriptor";
    EXPECT_EQ(namesOf(run.calls), join({kProbe, {"put var"}, kReprobe, {"mmap"}, kSwitchingPass, kUndo}));
    EXPECT_EQ(blocksOf(run.out), (std::vector<std::string>{"fix", "var", "reg", "var", "fix", "reg"}));
    EXPECT_EQ(run.err, "");
    // False if the task forgot to close a device that it holds on descriptor 0.
    EXPECT_TRUE(run.stdinLeftClosed) << "descriptor 0 closed again";
    expectEnded(run, "open on descriptor 0");
}

TEST_F(FbTask, WriteBacksRestoreTheWholeModeAndTheRegionAsReadAfterTheModeChange) {
    // A mode with every field the task leaves alone set to something of its own.
    fb_var_screeninfo mode = fbemu::var("/dev/fb0");
    // 1072 visible lines plus an offset of 8 just fill the 1080 virtual ones, so the offset can
    // differ from zero in a mode that still fits.
    mode.yres = 1072;
    mode.yoffset = 8;
    mode.activate = FB_ACTIVATE_VBL;
    mode.height = 340;
    mode.width = 600;
    mode.accel_flags = 1;
    mode.rotate = 0;
    mode.colorspace = 3;
    mode.reserved[0] = 0xAB;
    mode.reserved[3] = 0xCD;
    ASSERT_TRUE(fbemu::setVar("/dev/fb0", mode));
    socfb_region_params r = regionWith(SOCFB_BLENDING_GLOBAL);
    r.pos_x = 700;
    r.pos_y = 300;
    fbemu::setRegion("/dev/fb0", r);
    // The region written back is the one read after the mode change, with its position already
    // moved from 700 x 300 to the corner, and not the one the device had at first.
    socfb_region_params afterModeChange = r;
    afterModeChange.pos_x = afterModeChange.pos_y = 0;

    // Passes 0 and 128 switch GLOBAL to NO and then to PIXEL, so a missing write-back would leave
    // a blending other than the one expected.
    TaskRun run = runTask(0, 130, Stop::AtLastPass); // leaves the blending at PIXEL
    ASSERT_GE(run.calls.size(), 3u);

    fb_var_screeninfo now = fbemu::var("/dev/fb0");
    EXPECT_EQ(std::memcmp(&now, &mode, sizeof now), 0) << "the whole mode comes back";
    EXPECT_TRUE(sameRegion(fbemu::region("/dev/fb0"), afterModeChange));
    // The last three calls are the region, the mode and the close, which is why the region sits at
    // size - 3 and the mode at size - 2.
    const fbemu::Call &regionBack = run.calls[run.calls.size() - 3];
    const fbemu::Call &modeBack = run.calls[run.calls.size() - 2];
    EXPECT_EQ(nameOf(regionBack), "set region");
    EXPECT_TRUE(sameRegion(regionBack.region, afterModeChange));
    EXPECT_EQ(nameOf(modeBack), "put var");
    EXPECT_EQ(std::memcmp(&modeBack.var, &mode, sizeof mode), 0);

    // The mode change itself kept every field it does not name: the panning offset among them.
    fb_var_screeninfo asked{};
    // The first mode write is the change itself; a later one is the undo.
    for (const fbemu::Call &c : run.calls) {
        if (nameOf(c) == "put var") {
            asked = c.var;
            break;
        }
    }
    // Built on what the device holds now, which is the restored mode, so its height, width, color
    // space and reserved words are part of the comparison.
    fb_var_screeninfo want = argbMode("/dev/fb0", 1280, 720);
    want.yoffset = 8;
    EXPECT_EQ(std::memcmp(&asked, &want, sizeof want), 0);
}

// The undo starts at the step that matches how far the set-up got: a failed open undoes nothing, a
// refused mode change just closes, a failed second probe also writes the mode back, and a failed
// mapping adds the region but no unmapping. A failure inside the undo is reported where the task
// has a text for it, and the remaining steps still run.
TEST_F(FbTask, EachFailureEntersTheUndoWhereItsSetUpEnded) {
    struct Case {
        const char *plan;
        // Waits to release before the failure. For the fifth "get var", two calls belong to the
        // set-up and the third, fourth and fifth to passes 0, 1 and 2, so two waits must be let go
        // first.
        uint64_t passes;
        Stop stop;
        std::vector<std::string> calls;
        std::vector<std::string> blocks;
        const char *perrorText; // nullptr: nothing on standard error
        // The errno behind the message. A plan with errno:N chooses it, as errno:5 gives EIO; for
        // a plain fail it is the one the row names.
        int error;
    };
    const std::vector<std::string> setUp = join({kProbe, {"put var"}, kReprobe, {"mmap"}});
    const std::vector<std::string> sixBlocks = {"fix", "var", "reg", "var", "fix", "reg"};
    // clang-format off
    const Case cases[] = {
        {"FbOpen:/dev/fb0=fail", 0, Stop::Never,
         {"open /dev/fb0 failed"}, {},
         "Could not open device\n", EACCES},
        {"FbIoctl:0x4602=fail", 0, Stop::Never,
         {"open /dev/fb0", "get fix failed", "close"}, {},
         "Error reading fixed information.\n", EINVAL},
        {"FbIoctl:0x4600=fail", 0, Stop::Never,
         {"open /dev/fb0", "get fix", "get var failed", "close"}, {"fix"},
         "Error reading variable information.\n", EINVAL},
        {"FbIoctl:0x80304E03=errno:5", 0, Stop::Never,
         {"open /dev/fb0", "get fix", "get var", "get region failed", "close"}, {"fix", "var"},
         "Can not get region params\n", EIO},
        {"FbIoctl:0x4601=fail", 0, Stop::Never,
         join({kProbe, {"put var failed", "close"}}), {"fix", "var", "reg"},
         "Error setting variable information.\n", EINVAL},
        {"FbIoctl:0x4600#2=fail", 0, Stop::Never,
         join({kProbe, {"put var", "get var failed", "put var", "close"}}), {"fix", "var", "reg"},
         "Error reading variable information.\n", EINVAL},
        {"FbIoctl:0x4602#2=fail", 0, Stop::Never,
         join({kProbe, {"put var", "get var", "get fix failed", "put var", "close"}}),
         {"fix", "var", "reg", "var"},
         "Error reading fixed information.\n", EINVAL},
        {"FbIoctl:0x80304E03#2=fail", 0, Stop::Never,
         join({kProbe, {"put var", "get var", "get fix", "get region failed", "put var", "close"}}),
         {"fix", "var", "reg", "var", "fix"},
         "Can not get region params\n", EINVAL},
        {"FbMmap=fail", 0, Stop::Never,
         join({kProbe, {"put var"}, kReprobe, {"mmap failed", "set region", "put var", "close"}}),
         join({sixBlocks, {"mmap failed"}}),
         nullptr, 0},
        {"FbMmap=fail; FbIoctl:0x40304E02=fail", 0, Stop::Never,
         join({kProbe, {"put var"}, kReprobe, {"mmap failed", "set region failed", "put var", "close"}}),
         join({sixBlocks, {"mmap failed"}}),
         "Error set reg params.\n", EINVAL},
        {"FbIoctl:0x4600#3=fail", 0, Stop::Never,
         join({setUp, {"get var failed"}, kUndo}), sixBlocks,
         "ger varinfo failed.\n", EINVAL},
        {"FbIoctl:0x40304E02=fail", 0, Stop::Never,
         join({setUp, {"get var", "set region failed"}, kUndo}), sixBlocks,
         "can not set params.\n", EINVAL},
        {"FbIoctl:0x40044620=fail", 0, Stop::Never,
         join({setUp, {"get var", "set region", "vsync failed"}, kUndo}), sixBlocks,
         "wait vsync failed.\n", ETIMEDOUT},
        {"FbIoctl:0x40044620#3=errno:4", 2, Stop::Never,
         join({setUp, kSwitchingPass, {"get var", "vsync", "get var", "vsync failed"}, kUndo}), sixBlocks,
         "wait vsync failed.\n", EINTR},
        {"FbIoctl:0x4600#5=fail", 2, Stop::Never,
         join({setUp, kSwitchingPass, {"get var", "vsync", "get var failed"}, kUndo}), sixBlocks,
         "ger varinfo failed.\n", EINVAL},
        {"FbIoctl:0x40304E02#2=fail", 1, Stop::AtLastPass,
         join({setUp, kSwitchingPass, {"munmap", "set region failed", "put var", "close"}}), sixBlocks,
         "Error set reg params.\n", EINVAL},
        {"FbIoctl:0x4601#2=fail", 1, Stop::AtLastPass,
         join({setUp, kSwitchingPass, {"munmap", "set region", "put var failed", "close"}}), sixBlocks,
         "Error setting variable information.\n", EINVAL},
        // Unmapping and closing have no report of their own.
        {"FbMunmap=fail", 1, Stop::AtLastPass,
         join({setUp, kSwitchingPass, {"munmap failed", "set region", "put var", "close"}}), sixBlocks,
         nullptr, 0},
        {"FbClose=fail", 1, Stop::AtLastPass,
         join({setUp, kSwitchingPass, {"munmap", "set region", "put var", "close failed"}}), sixBlocks,
         nullptr, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        fbemu::reset();
        fbemu::driveVsync();
        ASSERT_TRUE(fault::set(c.plan)) << c.plan;
        TaskRun run = runTask(0, c.passes, c.stop);
        fault::clear();
        EXPECT_EQ(namesOf(run.calls), c.calls) << c.plan;
        EXPECT_EQ(blocksOf(run.out), c.blocks) << c.plan;
        // perror puts ": ", the error's text and a line end after its argument. These arguments
        // end in a line end themselves, so the colon starts a new line in the expected text.
        std::string err =
            c.perrorText ? std::string(c.perrorText) + ": " + std::strerror(c.error) + "\n" : "";
        EXPECT_EQ(run.err, err) << c.plan;
        expectEnded(run, c.plan);
    }
}

TEST_F(FbTask, GfxIdPicksTheDeviceAndTheModeAndPaintsBothScreensLineByLine) {
    struct Case {
        uint32_t gfxId;
        const char *device;
        // Lines are rounded up to a multiple of this: 530 pixels take 2120 bytes, which become
        // 2176 at 64, and 1280 pixels take 5120, which become 8192 at 4096.
        uint32_t lineAlignment; // of the driver
        uint32_t xres, yres, lineLength;
    };
    // Id 0 selects /dev/fb0; both 1 and 7 select /dev/fb1, so any other number is expected to
    // behave like 1.
    const Case cases[] = {
        {0, "/dev/fb0", 1, 1280, 720, 5120},
        {1, "/dev/fb1", 1, 530, 320, 2120}, // a line length that is not a multiple of 16
        {7, "/dev/fb1", 1, 530, 320, 2120},
        {1, "/dev/fb1", 64, 530, 320, 2176}, // lines padded past their pixels
        {0, "/dev/fb0", 4096, 1280, 720, 8192},
    };
    const uint32_t bands[8] = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00,
                               0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};
    for (const Case &c : cases) {
        const std::string label =
            std::to_string(c.gfxId) + " with lines aligned to " + std::to_string(c.lineAlignment);
        fbemu::reset();
        fbemu::driveVsync();
        ASSERT_TRUE(fbemu::setLineAlignment(c.device, c.lineAlignment)) << label;
        // A pattern that fills memory before the run makes bytes the task did not write stand out
        // from painted ones.
        fbemu::fillMemory(c.device, 0xA5);
        TaskRun run = runTask(c.gfxId, 1, Stop::BeforeStart);
        ASSERT_FALSE(run.calls.empty());
        EXPECT_EQ(nameOf(run.calls.front()), std::string("open ") + c.device);
        ASSERT_GT(run.calls.size(), 4u);
        const fbemu::Call &modeChange = run.calls[4];
        EXPECT_EQ(nameOf(modeChange), "put var");
        EXPECT_EQ(modeChange.var.xres, c.xres);
        EXPECT_EQ(modeChange.var.yres, c.yres);
        EXPECT_EQ(modeChange.var.xres_virtual, c.xres);
        EXPECT_EQ(modeChange.var.yres_virtual, 2 * c.yres);
        EXPECT_EQ(modeChange.var.bits_per_pixel, 32u);
        // Both screens at the driver's line length, padding included, and not at the width in
        // pixels: 2 * 2176 * 320 = 1392640 bytes for the padded case.
        const size_t mapped = size_t{2} * c.lineLength * c.yres;
        for (const fbemu::Call &call : run.calls) {
            if (call.op == fbemu::Call::Mmap || call.op == fbemu::Call::Munmap) {
                EXPECT_EQ(call.length, mapped) << label;
            }
        }

        // Both screens hold the bars, each row a whole line of the driver's line length, padding
        // and all; nothing past the mapping is touched.
        std::vector<uint8_t> mem = fbemu::memory(c.device);
        // Starts as the untouched pattern and is painted over for the two screens, so whatever
        // lies behind them is still expected to hold 0xA5.
        std::vector<uint8_t> want(mem.size(), 0xA5);
        std::vector<uint8_t> row(c.lineLength);
        for (uint32_t screen = 0; screen < 2; ++screen) {
            for (uint32_t y = 0; y < c.yres; ++y) {
                // Eight bars per screen, 90 lines each at 720 and 40 at 320. Both heights divide
                // by 8, so the last line gives 719 / 90 = 7; a height that did not could run past
                // the table.
                uint32_t pixel = 0x50000000u | bands[y / (c.yres / 8)];
                // The row is rebuilt where a new bar begins and reused for the lines below it.
                if (y % (c.yres / 8) == 0) {
                    // Counts the pixels of the whole line, so at 2176 bytes it fills 544 of them,
                    // 14 more than are visible.
                    for (uint32_t x = 0; x < c.lineLength / 4; ++x)
                        std::memcpy(&row[x * 4], &pixel, 4);
                }
                std::memcpy(&want[(screen * c.yres + y) * c.lineLength], row.data(), row.size());
            }
        }
        // The size stands for no difference. If the blocks differ, it is replaced by the offset of
        // the first wrong byte, which the failure then shows.
        ptrdiff_t wrong = static_cast<ptrdiff_t>(mem.size()); // one compare first: byte by byte is slow
        if (std::memcmp(mem.data(), want.data(), mem.size()) != 0)
            wrong = std::mismatch(mem.begin(), mem.end(), want.begin()).first - mem.begin();
        EXPECT_EQ(wrong, static_cast<ptrdiff_t>(mem.size())) << label << ": first wrong byte";
        expectEnded(run, label);
    }
}

} // namespace
