// OMX_FreeHandle in every state: a clean release, with no leak (the sanitizer build checks),
// no late callback, and no touch of the client's own buffers afterwards.
#include "frame_reference.h"
#include "scaler_fixture.h"

#include <atomic>
#include <functional>
#include <memory>

namespace omxtest {
namespace {

// Sizes of one full frame. NV12 has a luma plane of 2048 * 1080 bytes and a chroma plane half as
// large, 3317760 bytes in all; the output is 3840 * 1080 = 4147200 bytes, two for each pixel.
constexpr OMX_U32 kW = 1920, kH = 1080, kInSize = 2048 * kH * 3 / 2, kOutSize = 3840 * kH;

// Hands over every buffer of both ports, with each input marked as a full frame. In Idle and Pause
// they are held; in Executing there is work for the release to interrupt.
void queueAll(ScalerClient &c) {
    for (OMX_BUFFERHEADERTYPE *b : c.in) {
        b->nFilledLen = kInSize;
        EXPECT_EQ(OMX_EmptyThisBuffer(c.h, b), OMX_ErrorNone);
    }
    for (OMX_BUFFERHEADERTYPE *b : c.out)
        EXPECT_EQ(OMX_FillThisBuffer(c.h, b), OMX_ErrorNone);
}

TEST_F(ScalerTest, FreeHandleReleasesCleanlyInEveryState) {
    // The client's own data, given with UseBuffer: it outlives the handle, and is freed as soon
    // as the handle is gone, so that a late touch of it shows.
    using Own = std::vector<OMX_U8>;
    struct Case {
        const char *state;
        std::function<void(ScalerClient &, Own &)> reach;
    } cases[] = {
        {"Loaded, half way to Idle",
         [](ScalerClient &c, Own &own) {
             // Both ports are enabled and the move is begun, but each port gets just one buffer.
             // The input buffer is the component's allocation and the output the client's memory,
             // so the release meets both kinds of ownership.
             c.complete(OMX_CommandPortEnable, kIn);
             c.complete(OMX_CommandPortEnable, kOut);
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
             ASSERT_EQ(c.allocate(kIn, kInSize), OMX_ErrorNone);
             ASSERT_EQ(c.use(kOut, own.data(), kOutSize), OMX_ErrorNone);
         }},
        {"Loaded, the move to Idle hung",
         [](ScalerClient &c, Own &) {
             c.complete(OMX_CommandPortEnable, kIn);
             // The plan must be in place before the command is sent, and is cleared afterwards so
             // that it does not act on the cases that follow.
             ASSERT_TRUE(fault::set("SendCommand:StateSet.Idle=hang"));
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
             fault::clear();
         }},
        {"Idle, holding buffers",
         [](ScalerClient &c, Own &own) {
             c.toIdle(3, kInSize, kOutSize, own.data());
             queueAll(c);
         }},
        {"Executing, converting",
         [](ScalerClient &c, Own &own) {
             c.toIdle(6, kInSize, kOutSize, own.data());
             c.toExecuting();
             queueAll(c);
         }},
        {"Executing, moving to Idle",
         [](ScalerClient &c, Own &own) {
             c.toIdle(6, kInSize, kOutSize, own.data());
             c.toExecuting();
             queueAll(c);
             // Only sent, not waited for, so that the handle is freed while the move may still be
             // under way.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
         }},
        {"Pause, holding buffers",
         [](ScalerClient &c, Own &own) {
             c.toIdle(2, kInSize, kOutSize, own.data());
             c.complete(OMX_CommandStateSet, OMX_StatePause);
             queueAll(c);
         }},
        {"WaitForResources",
         [](ScalerClient &c, Own &) {
             c.complete(OMX_CommandStateSet, OMX_StateWaitForResources);
         }},
        {"Invalid, with buffers",
         [](ScalerClient &c, Own &own) {
             c.toIdle(2, 64, 64, own.data());
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateInvalid), OMX_ErrorNone);
         }},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.state);
        // Large enough for the cases with most buffers, six outputs of kOutSize. It is held by
        // pointer so that it can be freed in the middle of the case.
        auto own = std::make_unique<Own>(6 * size_t(kOutSize));
        // Atomic because callbacks may come from a thread other than the test's. Both outlive the
        // client, whose callbacks refer to them.
        std::atomic<bool> released{false}, late{false};
        {
            ScalerClient c;
            c.geometry(kW, kH, 2048, 3840);
            c.rec.during([&] { late = late || released; });
            k.reach(c, *own);
            EXPECT_EQ(OMX_FreeHandle(c.h), OMX_ErrorNone);
            // Set as soon as FreeHandle has returned; a callback that runs after this sets late.
            // Only then is the client's memory freed, so a later access to it would be a use after
            // free.
            released = true;
            own.reset();
            // Cleared so that nothing at the end of the block uses the freed handle.
            c.h = nullptr;
        }
        EXPECT_FALSE(late);
    }
}

// A release refused by the plan leaves the handle as it was: it goes on converting.
TEST_F(ScalerTest, ARefusedFreeHandleLeavesTheScalerRunning) {
    ScalerClient c;
    // A tiny frame with tight strides: 8 * 2 * 3 / 2 = 24 bytes in and 16 * 2 = 32 bytes out, the
    // sizes given to toIdle.
    c.geometry(8, 2, 8, 16);
    c.toIdle(2, 24, 32);
    c.toExecuting();
    ASSERT_TRUE(fault::set("FreeHandle=OMX_ErrorInsufficientResources"));
    EXPECT_EQ(OMX_FreeHandle(c.h), OMX_ErrorInsufficientResources);
    fault::clear();
    fillNv12(c.in[0]->pBuffer, 24, 2, 8);
    c.in[0]->nFilledLen = 24;
    ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
    EXPECT_EQ(c.rec.next().kind, Callback::EmptyBufferDone);
    Callback f = c.rec.next();
    EXPECT_EQ(f.kind, Callback::FillBufferDone);
    // The expected picture is worked out by the reference from the same input, which is the
    // client's again after EmptyBufferDone.
    std::vector<uint8_t> expect = ycbycrOf(c.in[0]->pBuffer, 8, 2, 8, 16, 32, 2);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), f.buffer->pBuffer));
    c.complete(OMX_CommandStateSet, OMX_StateIdle);
}

} // namespace
} // namespace omxtest
