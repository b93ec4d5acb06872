// The callback thread of a handle: what was sent before it closes is delivered before the close
// returns; what is sent afterwards is turned away at once.
#include "callback_thread.h"
#include "recorder.h"
#include "flag.h"
#include "test_thread.h"

#include <fault_plan.h>

#include <OMX_Component.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace omxtest {
namespace {

TEST(CallbackThread, WhatIsQueuedWhenItClosesIsDeliveredAndWhatComesLaterIsTurnedAway) {
    std::vector<int> ran; // touched on the callback thread only, read once it has ended
    omx::CallbackThread::Waiter late;
    bool lateRan = false;
    {
        omx::CallbackThread t;
        ASSERT_TRUE(t.started());
        Flag go;
        bool waited = false;
        // The first callback closes the thread while the second is queued behind it.
        t.queue(
            [&] {
                waited = go.await();
                t.close();
                t.queue(
                    [&] {
                        lateRan = true;
                        return OMX_ErrorNone;
                    },
                    nullptr, &late);
                ran.push_back(1);
                return OMX_ErrorNone;
            },
            nullptr, nullptr);
        t.queue(
            [&] {
                ran.push_back(2);
                return OMX_ErrorNone;
            },
            nullptr, nullptr);
        go.raise();
        t.close(); // and joins
        EXPECT_TRUE(waited) << "the first callback never got its go";
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(late.done) << "a sender after the close still waits";
    EXPECT_FALSE(lateRan);
}

TEST(CallbackThread, ASenderWaitingWhenTheThreadClosesGetsItsResult) {
    omx::CallbackThread t;
    Flag go, started;
    omx::CallbackThread::Waiter first;
    t.queue(
        [&] {
            started.raise();
            return go.await() ? OMX_ErrorNone : OMX_ErrorTimeout;
        },
        nullptr, &first);
    ASSERT_TRUE(started.await()) << "the first callback never ran";
    std::atomic<OMX_ERRORTYPE> second{OMX_ErrorMax};
    Flag sent;
    TestThread sender([&] {
        omx::CallbackThread::Waiter w;
        t.queue([] { return OMX_ErrorNotReady; }, nullptr, &w);
        sent.raise();
        second = t.wait(w);
    });
    ASSERT_TRUE(sent.await());
    TestThread closer([&] { t.close(); });
    go.raise();
    closer.join();
    sender.join();
    EXPECT_EQ(t.wait(first), OMX_ErrorNone);
    EXPECT_EQ(second.load(), OMX_ErrorNotReady) << "dropped instead of delivered";
}

// The error event that answers a command is delivered even when the client frees the handle at
// once.
TEST(CallbackThread, AnErrorEventSentBeforeFreeHandleReachesTheClientBeforeItReturns) {
    fault::clear();
    ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Recorder rec;
        OMX_HANDLETYPE h = nullptr;
        ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>("OMX.VPROC.FPC.SCALER"), &rec, rec.callbacks()),
                  OMX_ErrorNone);
        ASSERT_TRUE(fault::set("SendCommand:StateSet.Idle=event:OMX_ErrorHardware"));
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        ASSERT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
        ASSERT_FALSE(rec.drained()) << "the error event was dropped";
        EXPECT_TRUE(isEvent(rec.next(), OMX_EventError, static_cast<OMX_U32>(OMX_ErrorHardware), 0));
    }
    fault::clear();
    OMX_Deinit();
}

} // namespace
} // namespace omxtest
