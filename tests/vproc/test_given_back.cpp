// Buffers the client has taken back: the component never touches a buffer once FreeBuffer has
// returned, and a move from Executing to Idle has given back every buffer when it completes.
#include "flag.h"
#include "test_thread.h"
#include "frame_reference.h"
#include "scaler_fixture.h"

#include <vproc_probe.h>

#include <sys/mman.h>

#include <atomic>
#include <set>
#include <thread>

namespace omxtest {
namespace {

// Pages of the client's own: made inaccessible, so that a late touch ends the test.
class Pages {
public:
    explicit Pages(size_t bytes) : bytes_(bytes) {
        data_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(data_, MAP_FAILED);
    }
    ~Pages() { munmap(data_, bytes_); }
    OMX_U8 *data() const { return static_cast<OMX_U8 *>(data_); }
    void seal() { EXPECT_EQ(mprotect(data_, bytes_, PROT_NONE), 0); }

private:
    size_t bytes_;
    void *data_;
};

struct ProbedScaler : ScalerTest {
    void TearDown() override {
        vproc::setProbe(nullptr);
        ScalerTest::TearDown();
    }
};

TEST_F(ProbedScaler, FreeBufferWaitsForTheFrameThatUsesTheBuffer) {
    constexpr OMX_U32 kW = 64, kH = 48, kInPitch = 64, kOutPitch = 128;
    constexpr OMX_U32 kInSize = kInPitch * kH * 3 / 2, kOutSize = kOutPitch * kH;
    constexpr size_t kPages = 16384; // a buffer's own pages, more than either needs
    for (OMX_U32 freed : {kIn, kOut}) {
        SCOPED_TRACE(freed == kIn ? "the input being read" : "the output being written");
        std::vector<std::unique_ptr<Pages>> pages;
        ScalerClient c;
        c.geometry(kW, kH, kInPitch, kOutPitch);
        c.setCount(kIn, 2);
        c.setCount(kOut, 2);
        c.complete(OMX_CommandPortEnable, kIn);
        c.complete(OMX_CommandPortEnable, kOut);
        ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        for (OMX_U32 port : {kIn, kIn, kOut, kOut}) {
            pages.push_back(std::make_unique<Pages>(kPages));
            ASSERT_EQ(c.use(port, pages.back()->data(), port == kIn ? kInSize : kOutSize),
                      OMX_ErrorNone);
        }
        EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        c.toExecuting();

        // The frame is held once its buffers are taken, before it is converted.
        Flag taken, go, progressed;
        std::atomic<bool> waited{false}, early{false};
        vproc::setProbe([&](vproc::Moment m) {
            if (m == vproc::Moment::FrameTaken) {
                taken.raise();
                EXPECT_TRUE(go.await()) << "the frame was never let go";
            } else if (m == vproc::Moment::FreeWaits) {
                waited = true;
                progressed.raise();
            }
        });
        fillNv12(c.in[0]->pBuffer, kInSize, kH, kInPitch);
        c.in[0]->nFilledLen = kInSize;
        ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
        ASSERT_TRUE(taken.await()) << "no frame was taken";

        // Either FreeBuffer waits for the frame, or it returns while the frame still needs the
        // buffer: then the frame, let go, meets the sealed pages.
        OMX_BUFFERHEADERTYPE *gone = c.buffers(freed)[0];
        Pages &memory = *pages[freed == kIn ? 0 : 2];
        TestThread client([&] {
            EXPECT_EQ(OMX_FreeBuffer(c.h, freed, gone), OMX_ErrorNone);
            early = !go.raised();
            memory.seal(); // the client's to do with as it likes now
            progressed.raise();
        });
        EXPECT_TRUE(progressed.await()) << "FreeBuffer neither waited nor returned";
        EXPECT_TRUE(waited) << "FreeBuffer did not wait for the frame";
        go.raise();
        client.join();
        EXPECT_FALSE(early) << "FreeBuffer returned while the frame used its buffer";
        c.buffers(freed).erase(c.buffers(freed).begin());

        // The frame's other buffer comes back; the freed one never does.
        std::vector<Callback> before =
            c.rec.until(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), freed);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].kind, freed == kIn ? Callback::FillBufferDone : Callback::EmptyBufferDone);
        EXPECT_NE(before[0].buffer, gone);
        vproc::setProbe(nullptr);
    }
}


// Leaving Executing or Pause for Idle, the component gives back every buffer it holds, and one
// that arrives meanwhile, before the completion; until then the state reads as before.
TEST_F(ScalerTest, TheMoveToIdleGivesBackWhatArrivesBeforeItCompletes) {
    for (OMX_STATETYPE from : {OMX_StateExecuting, OMX_StatePause}) {
        SCOPED_TRACE(from == OMX_StateExecuting ? "from Executing" : "from Pause");
        ScalerClient c;
        c.toIdle(3);
        c.complete(OMX_CommandStateSet, from);
        ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone); // held: no input comes
        ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[1]), OMX_ErrorNone);
        // At the first buffer given back, the client sends the one it kept.
        int calls = 0;
        OMX_STATETYPE during = OMX_StateMax;
        OMX_ERRORTYPE sent = OMX_ErrorMax;
        c.rec.during([&] {
            if (calls++ != 0)
                return;
            EXPECT_EQ(OMX_GetState(c.h, &during), OMX_ErrorNone);
            sent = OMX_FillThisBuffer(c.h, c.out[2]);
        });
        ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        std::vector<Callback> before =
            c.rec.until(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle);
        c.rec.during(nullptr);
        EXPECT_EQ(during, from) << "the state read Idle while buffers were still given back";
        EXPECT_EQ(sent, OMX_ErrorNone);
        std::set<OMX_BUFFERHEADERTYPE *> back;
        for (const Callback &b : before) {
            EXPECT_EQ(b.kind, Callback::FillBufferDone);
            back.insert(b.buffer);
        }
        EXPECT_EQ(back, std::set<OMX_BUFFERHEADERTYPE *>(c.out.begin(), c.out.end()));
        EXPECT_EQ(before.size(), 3u);
        EXPECT_EQ(c.state(), OMX_StateIdle);
        c.toLoaded();
    }
}

// A client that sends each buffer straight back as it comes does not keep the move from ending:
// what this move has given back once and gets again stays, as in Idle, until it goes back on a
// flush.
TEST_F(ScalerTest, ABufferSentBackDuringTheMoveToIdleStaysAsInIdle) {
    ScalerClient c;
    c.toIdle(2);
    c.toExecuting();
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[1]), OMX_ErrorNone);
    size_t calls = 0;
    std::vector<OMX_ERRORTYPE> sent;
    c.rec.during([&] { // the first two callbacks give back out[0], then out[1]
        if (calls < c.out.size())
            sent.push_back(OMX_FillThisBuffer(c.h, c.out[calls]));
        ++calls;
    });
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    std::vector<Callback> before = c.rec.until(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle);
    c.rec.during(nullptr);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].buffer, c.out[0]);
    EXPECT_EQ(before[1].buffer, c.out[1]);
    EXPECT_EQ(sent, (std::vector<OMX_ERRORTYPE>{OMX_ErrorNone, OMX_ErrorNone}));
    ASSERT_EQ(c.send(OMX_CommandFlush, kOut), OMX_ErrorNone);
    EXPECT_EQ(c.rec.until(OMX_EventCmdComplete, OMX_CommandFlush, kOut).size(), 2u);
    c.toLoaded();
}

} // namespace
} // namespace omxtest
