// The scaler's buffers: when they may come and go, what comes with them, and that every buffer
// goes back before a move that takes them away is reported.
#include "scaler_fixture.h"

#include <cstdint>
#include <functional>
#include <map>

namespace omxtest {
namespace {

// Takes a client through state and port commands and checks which buffer calls are accepted and
// which callbacks follow. Callbacks are taken from c.rec in the order they must come, and a
// drained check shows that no other came. A test that frees a buffer itself also takes it off the
// client's list, so that the list names only buffers that still exist. Where a test runs a table
// of cases, each case has a client of its own and inherits nothing from the one before.
TEST_F(ScalerTest, LoadedToIdleWaitsForEveryBufferOfEveryEnabledPort) {
    struct Case {
        std::vector<OMX_U32> enabled;
    } cases[] = {{{kIn}}, {{kOut}}, {{kIn, kOut}}};
    for (const Case &k : cases) {
        ScalerClient c;
        for (OMX_U32 port : k.enabled) {
            c.setCount(port, 3);
            c.complete(OMX_CommandPortEnable, port);
        }
        ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        // A port that was not enabled takes no buffer, not even during the move, and the move does
        // not wait for it.
        for (OMX_U32 port : {kIn, kOut}) {
            bool on = std::find(k.enabled.begin(), k.enabled.end(), port) != k.enabled.end();
            if (!on) {
                EXPECT_EQ(c.allocate(port, 64), OMX_ErrorIncorrectStateOperation) << port;
            }
        }
        // The last enabled port gets two of its three buffers, the port before it all three: for
        // {kIn, kOut} that is five of six, so the single allocation further down decides when the
        // move ends.
        for (OMX_U32 port : k.enabled)
            for (int i = 0; i < (port == k.enabled.back() ? 2 : 3); ++i)
                ASSERT_EQ(c.allocate(port, 64), OMX_ErrorNone);
        // One buffer short: still Loaded, and no completion can have come.
        EXPECT_EQ(c.state(), OMX_StateLoaded);
        EXPECT_FALSE(c.port(k.enabled.back()).bPopulated);
        EXPECT_TRUE(c.rec.drained());
        ASSERT_EQ(c.allocate(k.enabled.back(), 64), OMX_ErrorNone);
        EXPECT_TRUE(
            isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        EXPECT_TRUE(c.port(k.enabled.back()).bPopulated);
        c.toLoaded();
    }
}

TEST_F(ScalerTest, IdleToLoadedWaitsUntilEveryBufferIsFreed) {
    ScalerClient c;
    c.toIdle(3);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    c.freeAll(kIn);
    // The input port is empty by now and the output port keeps one buffer of three, which alone
    // must hold up the move.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(OMX_FreeBuffer(c.h, kOut, c.out.back()), OMX_ErrorNone);
        c.out.pop_back();
    }
    EXPECT_EQ(c.state(), OMX_StateIdle);
    EXPECT_TRUE(c.rec.drained()); // freeing while moving to Loaded is no error of the port
    c.freeAll(kOut);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
    EXPECT_TRUE(c.rec.drained());
}

TEST_F(ScalerTest, BuffersComeOnlyWhenTheyMay) {
    // setup brings a new client to the moment that when names; allocating size bytes on port must
    // then give result.
    struct Case {
        const char *when;
        std::function<void(ScalerClient &)> setup;
        OMX_U32 port, size;
        OMX_ERRORTYPE result;
    } cases[] = {
        {"Loaded, nothing asked", [](ScalerClient &c) { c.complete(OMX_CommandPortEnable, kIn); },
         kIn, 64, OMX_ErrorIncorrectStateOperation},
        {"Loaded to Idle, port disabled",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kIn);
             c.send(OMX_CommandStateSet, OMX_StateIdle);
         },
         kOut, 64, OMX_ErrorIncorrectStateOperation},
        {"Loaded to Idle, port full",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kIn);
             // The output port is enabled but left empty, which keeps the move pending once the
             // input port is full. Without it the component would reach Idle after the second
             // buffer, and the third would be refused for the state instead of for lack of room.
             c.complete(OMX_CommandPortEnable, kOut);
             c.send(OMX_CommandStateSet, OMX_StateIdle);
             c.allocate(kIn, 64);
             c.allocate(kIn, 64);
         },
         kIn, 64, OMX_ErrorInsufficientResources},
        {"Loaded to Idle, no size",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kIn);
             c.send(OMX_CommandStateSet, OMX_StateIdle);
         },
         kIn, 0, OMX_ErrorBadParameter},
        {"no such port", nullptr, 1, 64, OMX_ErrorBadPortIndex},
        {"Idle", [](ScalerClient &c) { c.toIdle(); }, kIn, 64, OMX_ErrorIncorrectStateOperation},
        {"Executing",
         [](ScalerClient &c) {
             c.toIdle();
             c.toExecuting();
         },
         kOut, 64, OMX_ErrorIncorrectStateOperation},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.when);
        ScalerClient c;
        // The case of the missing port needs no setup, and calling an empty std::function would
        // throw.
        if (k.setup)
            k.setup(c);
        // Port 1 has no list of its own, so its case looks at the input list; a refused allocation
        // must leave the list as long as it was.
        size_t before = c.buffers(k.port == kOut ? kOut : kIn).size();
        EXPECT_EQ(c.allocate(k.port, k.size), k.result);
        EXPECT_EQ(c.buffers(k.port == kOut ? kOut : kIn).size(), before);
    }
}

// Any size above 0, the data aligned to 128 bytes and as long as asked; UseBuffer takes the
// client's data.
TEST_F(ScalerTest, BuffersAreWhatWasAskedFor) {
    ScalerClient c;
    const OMX_U32 sizes[] = {1, 127, 4096, 2048 * 1080 * 3 / 2};
    // One buffer on each port for every entry of sizes, so that the last round fills both ports
    // and ends the move to Idle.
    c.setCount(kIn, 4);
    c.setCount(kOut, 4);
    c.complete(OMX_CommandPortEnable, kIn);
    c.complete(OMX_CommandPortEnable, kOut);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    // Holds the data behind the output headers, so it must last until toLoaded() has run. When the
    // outer vector grows, the inner ones are moved and keep their storage, so pointers handed out
    // in earlier rounds stay valid.
    std::vector<std::vector<OMX_U8>> mine;
    for (OMX_U32 size : sizes) {
        int app = 0;
        OMX_BUFFERHEADERTYPE *b = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(c.h, &b, kIn, &app, size), OMX_ErrorNone);
        c.in.push_back(b);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->pBuffer) % 128, 0u) << size;
        EXPECT_EQ(b->nAllocLen, size);
        EXPECT_EQ(b->pAppPrivate, &app);
        EXPECT_EQ(b->nInputPortIndex, kIn);
        std::memset(b->pBuffer, 0x5A, size); // all of it is there

        mine.emplace_back(size);
        OMX_BUFFERHEADERTYPE *u = nullptr;
        ASSERT_EQ(OMX_UseBuffer(c.h, &u, kOut, &app, size, mine.back().data()), OMX_ErrorNone);
        c.out.push_back(u);
        EXPECT_EQ(u->pBuffer, mine.back().data());
        EXPECT_EQ(u->nAllocLen, size);
        EXPECT_EQ(u->nOutputPortIndex, kOut);
    }
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
    OMX_BUFFERHEADERTYPE *none = nullptr;
    // The port is full and the component Idle by now, yet it is the null data pointer that must
    // decide the result.
    EXPECT_EQ(OMX_UseBuffer(c.h, &none, kOut, nullptr, 16, nullptr), OMX_ErrorBadParameter);
    c.toLoaded();
}

// Outside the moves that take buffers away, a freed buffer leaves its port short: the buffer
// goes all the same, and the component reports the port.
TEST_F(ScalerTest, FreeingAtTheWrongMomentReportsTheUnpopulatedPort) {
    // reported says whether an error event naming the port must follow. During a move to Loaded or
    // a disabling of the port the client is expected to free its buffers, so there no event may
    // come.
    struct Case {
        const char *when;
        std::function<void(ScalerClient &)> setup;
        OMX_U32 port;
        bool reported;
    } cases[] = {
        {"Loaded to Idle",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kIn);
             c.send(OMX_CommandStateSet, OMX_StateIdle);
             // One buffer does not fill the port, so the move is still pending and the port was
             // never populated; freeing the buffer is reported all the same.
             c.allocate(kIn, 64);
         },
         kIn, true},
        {"Idle", [](ScalerClient &c) { c.toIdle(); }, kIn, true},
        {"Executing",
         [](ScalerClient &c) {
             c.toIdle();
             c.toExecuting();
         },
         kOut, true},
        {"Idle to Loaded",
         [](ScalerClient &c) {
             c.toIdle();
             c.send(OMX_CommandStateSet, OMX_StateLoaded);
         },
         kOut, false},
        {"port being disabled",
         [](ScalerClient &c) {
             c.toIdle();
             c.send(OMX_CommandPortDisable, kIn);
         },
         kIn, false},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.when);
        ScalerClient c;
        k.setup(c);
        std::vector<OMX_BUFFERHEADERTYPE *> &list = c.buffers(k.port);
        ASSERT_EQ(OMX_FreeBuffer(c.h, k.port, list.back()), OMX_ErrorNone);
        list.pop_back();
        if (k.reported) {
            EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventError,
                                static_cast<OMX_U32>(OMX_ErrorPortUnpopulated), k.port));
        }
        EXPECT_FALSE(c.port(k.port).bPopulated);
        EXPECT_TRUE(c.rec.drained());
    }
}

// Whatever the component holds when it leaves Executing comes back, each buffer once, before
// the move is reported: converted, or as it was given.
TEST_F(ScalerTest, ExecutingToIdleReturnsEveryBufferFirst) {
    struct Case {
        int inputs, outputs;
    } cases[] = {{4, 0}, {0, 4}, {2, 4}, {4, 2}, {0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.inputs << " in, " << k.outputs << " out");
        ScalerClient c;
        // A frame of 16 x 4 takes 16 * 4 * 3 / 2 = 96 bytes in and 32 * 4 = 128 bytes out, the
        // sizes passed to toIdle.
        c.geometry(16, 4, 16, 32);
        c.toIdle(4, 96, 128);
        c.toExecuting();
        for (int i = 0; i < k.inputs; ++i) {
            c.in[i]->nFilledLen = 96;
            ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[i]), OMX_ErrorNone);
        }
        for (int i = 0; i < k.outputs; ++i)
            ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[i]), OMX_ErrorNone);
        ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
        std::map<OMX_BUFFERHEADERTYPE *, int> back;
        int converted = 0;
        for (const Callback &cb :
             c.rec.until(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle)) {
            ASSERT_NE(cb.kind, Callback::Event);
            // Counting by header shows both kinds of mistake: a lost buffer makes the map too
            // small, and one returned twice has a count of 2.
            ++back[cb.buffer];
            if (cb.kind == Callback::FillBufferDone && cb.seen.nFilledLen > 0)
                ++converted;
        }
        EXPECT_EQ(back.size(), size_t(k.inputs + k.outputs));
        for (auto &b : back)
            EXPECT_EQ(b.second, 1);
        // The move may come before some of the frames: those go back as they were given.
        EXPECT_LE(converted, std::min(k.inputs, k.outputs));
        EXPECT_TRUE(c.rec.drained());
    }
}

TEST_F(ScalerTest, FlushReturnsWhatThePortHoldsThenCompletes) {
    for (OMX_U32 target : {kIn, kOut, OMX_ALL}) {
        SCOPED_TRACE(target);
        ScalerClient c;
        c.toIdle(3);
        // Idle: buffers are held, not converted.
        for (int i = 0; i < 3; ++i) {
            c.in[i]->nFilledLen = 1;
            ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[i]), OMX_ErrorNone);
            ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[i]), OMX_ErrorNone);
        }
        ASSERT_EQ(c.send(OMX_CommandFlush, target), OMX_ErrorNone);
        for (OMX_U32 port : {kIn, kOut}) {
            // A flush of OMX_ALL completes once for each port, input first, each time after that
            // port's own buffers. With a single target the other port is skipped here, and the
            // drained check at the end shows that it kept what it held.
            if (target != OMX_ALL && target != port)
                continue;
            std::vector<Callback> back = c.rec.until(OMX_EventCmdComplete, OMX_CommandFlush, port);
            ASSERT_EQ(back.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(back[i].buffer, c.buffers(port)[i]); // in the order given
                EXPECT_EQ(back[i].kind,
                          port == kIn ? Callback::EmptyBufferDone : Callback::FillBufferDone);
            }
        }
        EXPECT_TRUE(c.rec.drained());
    }
}

TEST_F(ScalerTest, APortIsDisabledAndEnabledAgainWhileIdle) {
    ScalerClient c;
    c.toIdle(3);
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
    // What it held goes back first; the client may free buffers as soon as it has them, even
    // while the component is still giving back.
    bool inside = false;
    c.rec.during([&] {
        // Only the first callback frees out[2]; a second run of the hook would free the same
        // header again.
        if (!inside) {
            inside = true;
            EXPECT_EQ(OMX_FreeBuffer(c.h, kOut, c.out[2]), OMX_ErrorNone);
        }
    });
    ASSERT_EQ(c.send(OMX_CommandPortDisable, kOut), OMX_ErrorNone);
    EXPECT_EQ(c.rec.next().buffer, c.out[0]);
    c.rec.during(nullptr);
    c.out.pop_back();
    // The port reads as disabled and refuses buffers at once, although the command completes only
    // when its last buffer is freed.
    EXPECT_FALSE(c.port(kOut).bEnabled);
    EXPECT_EQ(OMX_FillThisBuffer(c.h, c.out[1]), OMX_ErrorIncorrectStateOperation);
    EXPECT_EQ(OMX_FreeBuffer(c.h, kOut, c.out[1]), OMX_ErrorNone);
    c.out.pop_back();
    EXPECT_TRUE(c.rec.drained()); // one buffer left on the port: not done yet, and no error
    c.freeAll(kOut);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandPortDisable, kOut));

    ASSERT_EQ(c.send(OMX_CommandPortEnable, kOut), OMX_ErrorNone);
    // The port still wants three buffers, so enabling it stays pending after the first two and
    // completes with the third.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(c.allocate(kOut, 64), OMX_ErrorNone);
        EXPECT_TRUE(c.rec.drained());
    }
    ASSERT_EQ(c.allocate(kOut, 64), OMX_ErrorNone);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandPortEnable, kOut));
    EXPECT_TRUE(c.port(kOut).bPopulated);
    // The enabling is over, so one more buffer is refused for the state, not for lack of room.
    EXPECT_EQ(c.allocate(kOut, 64), OMX_ErrorIncorrectStateOperation);
    c.toLoaded();
}

} // namespace
} // namespace omxtest
