// The remote-call proxy: what travels each way, on which thread, and when.
#include "probe_component.h"
#include "recorder.h"

#include <fault_plan.h>
#include <omx_registry.h>

#include <OMX_Component.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace omxtest {
namespace {

constexpr char kProbe[] = "test.probe";

// The fault plan and the probe's state are reset before registration, so that made().at(0) is the
// component behind h. TearDown also runs after a failed SetUp, hence its check of h, and it frees
// the handle before the name and the core go away.
struct ProxyTest : ::testing::Test {
    Recorder rec;
    OMX_HANDLETYPE h = nullptr;
    Probe *probe = nullptr;

    void SetUp() override {
        fault::clear();
        Probe::reset();
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
        ASSERT_EQ(Probe::registerAs(kProbe), OMX_ErrorNone);
        ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>(kProbe), &rec, rec.callbacks()),
                  OMX_ErrorNone);
        probe = Probe::made().at(0);
    }
    void TearDown() override {
        if (h) {
            EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
        }
        omx::unregisterComponent(kProbe);
        OMX_Deinit();
    }
    ProbeCall last() { return probe->calls().back(); }
};

// The first four bytes of the block serve as nSize. The block is refilled for each size because
// the answer to the previous GetParameter has overwritten part of it.
TEST_F(ProxyTest, AStructureTravelsAsManyBytesAsItsSizeSays) {
    OMX_U8 block[64];
    for (OMX_U32 size : {8u, 16u, 60u}) {
        for (size_t i = 0; i < sizeof block; ++i)
            block[i] = static_cast<OMX_U8>(i);
        std::memcpy(block, &size, sizeof size);
        ASSERT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, block), OMX_ErrorNone);
        EXPECT_EQ(last().bytes, std::vector<OMX_U8>(block, block + size)) << size;

        ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, block), OMX_ErrorNone);
        EXPECT_EQ(last().bytes.size(), size);
        // Bytes 0 to 7 are not checked. With size 16, bytes 8 to 15 must read 0xA5 and bytes 16 to
        // 63 must still hold their own index; with size 8, all the bytes checked must be
        // unchanged.
        for (size_t i = 8; i < sizeof block; ++i) // the answer comes back as far as nSize
            ASSERT_EQ(block[i], i < size ? 0xA5 : i) << size << " byte " << i;
    }
    // A claimed size of 1048576 and a null structure must both be refused before the component is
    // reached, so the number of recorded calls has to stay as it was.
    size_t calls = probe->calls().size();
    OMX_U32 huge = 1u << 20;
    std::memcpy(block, &huge, sizeof huge);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, block), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(probe->calls().size(), calls);
}

TEST_F(ProxyTest, OfWhatACommandPointsToOnlyAMarkTravels) {
    OMX_MARKTYPE mark{reinterpret_cast<OMX_HANDLETYPE>(0x1234), reinterpret_cast<OMX_PTR>(0x5678)};
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
    EXPECT_EQ(last().bytes, std::vector<OMX_U8>(reinterpret_cast<OMX_U8 *>(&mark),
                                                reinterpret_cast<OMX_U8 *>(&mark + 1)));
    // The same pointer goes along with a state command, so the empty bytes show that the kind of
    // command decides, not whether a pointer was given.
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, &mark), OMX_ErrorNone);
    EXPECT_TRUE(last().bytes.empty());
}

TEST_F(ProxyTest, HeadersAreTheHostsOwnCopies) {
    OMX_U8 data[64];
    int app = 0;
    OMX_BUFFERHEADERTYPE *allocated = nullptr, *used = nullptr;
    ASSERT_EQ(OMX_AllocateBuffer(h, &allocated, 0, &app, 100), OMX_ErrorNone);
    ASSERT_EQ(OMX_UseBuffer(h, &used, 16, &app, sizeof data, data), OMX_ErrorNone);
    std::vector<OMX_BUFFERHEADERTYPE *> remote = probe->headers();
    ASSERT_EQ(remote.size(), 2u);
    struct {
        OMX_BUFFERHEADERTYPE *host, *remote;
        OMX_U32 size, port;
    } cases[] = {{allocated, remote[0], 100, 0}, {used, remote[1], sizeof data, 16}};
    for (auto &c : cases) {
        EXPECT_NE(c.host, c.remote);
        EXPECT_EQ(c.host->nSize, sizeof(OMX_BUFFERHEADERTYPE));
        // The headers differ but the data address is the same on both sides, so the payload is
        // shared, not copied.
        EXPECT_EQ(c.host->pBuffer, c.remote->pBuffer);
        EXPECT_EQ(c.host->nAllocLen, c.size);
        EXPECT_EQ(c.host->pAppPrivate, &app);
        EXPECT_EQ(c.host->nInputPortIndex, c.port);
    }
    EXPECT_EQ(used->pBuffer, data);
    EXPECT_EQ(OMX_FreeBuffer(h, 0, allocated), OMX_ErrorNone);
    EXPECT_EQ(OMX_FreeBuffer(h, 16, used), OMX_ErrorNone);
    EXPECT_TRUE(probe->headers().empty());
    EXPECT_EQ(OMX_FreeBuffer(h, 16, used), OMX_ErrorBadParameter); // known no more
}

// What a proxy forwards with a buffer, and what comes back before the client's callback.
TEST_F(ProxyTest, BufferFieldsTravelBothWays) {
    struct Case {
        const char *call;
        OMX_U32 port;
        bool filled;
    } cases[] = {{"EmptyThisBuffer", 0, false}, {"FillThisBuffer", 16, true}};
    for (const Case &c : cases) {
        OMX_BUFFERHEADERTYPE *hdr = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(h, &hdr, c.port, nullptr, 256), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE *remote = probe->headers().back();
        OMX_U8 *data = hdr->pBuffer;
        hdr->nFilledLen = 200;
        hdr->nOffset = 16;
        hdr->nTimeStamp = 123456789012LL;
        hdr->nFlags = OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME;
        hdr->hMarkTargetComponent = h;
        hdr->pMarkData = &rec;
        hdr->nAllocLen = 7;   // the client's own business
        hdr->nTickCount = 99; // not forwarded
        ASSERT_EQ(c.filled ? OMX_FillThisBuffer(h, hdr) : OMX_EmptyThisBuffer(h, hdr),
                  OMX_ErrorNone);
        ProbeCall got = last();
        EXPECT_EQ(got.what, c.call);
        EXPECT_EQ(got.header.nFilledLen, 200u);
        EXPECT_EQ(got.header.nOffset, 16u);
        EXPECT_EQ(got.header.nTimeStamp, 123456789012LL);
        EXPECT_EQ(got.header.nFlags, OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME);
        EXPECT_EQ(got.header.hMarkTargetComponent, h);
        EXPECT_EQ(got.header.pMarkData, &rec);
        // The component sees the 256 bytes of the allocation, not the 7 the client wrote, and a
        // tick count of 0, not 99.
        EXPECT_EQ(got.header.nAllocLen, 256u);
        EXPECT_EQ(got.header.nTickCount, 0u);
        // Still with the component: not sent again.
        EXPECT_EQ(OMX_EmptyThisBuffer(h, hdr), OMX_ErrorIncorrectStateOperation);

        // The component answers with fields of its own; the client spoils pBuffer meanwhile.
        hdr->pBuffer = nullptr;
        // Each field gets a value unlike the client's, so the checks below can tell which ones
        // travel back. Filled length, offset and flags do in both cases, the time stamp only for a
        // filled buffer: EmptyBufferDone still shows 123456789012. Tick count, allocation length
        // and pAppPrivate keep the client's 99, 7 and null.
        remote->nFilledLen = 3;
        remote->nOffset = 4;
        remote->nFlags = OMX_BUFFERFLAG_SYNCFRAME;
        remote->nTimeStamp = 42;
        remote->nTickCount = 5;
        remote->nAllocLen = 6;
        remote->pAppPrivate = &rec;
        probe->fromFirmware([&](Probe &p) { c.filled ? p.filled(remote) : p.emptied(remote); });
        Callback back = rec.next();
        EXPECT_EQ(back.kind, c.filled ? Callback::FillBufferDone : Callback::EmptyBufferDone);
        EXPECT_EQ(back.buffer, hdr);
        EXPECT_EQ(back.seen.nFilledLen, 3u);
        EXPECT_EQ(back.seen.nOffset, 4u);
        EXPECT_EQ(back.seen.nFlags, static_cast<OMX_U32>(OMX_BUFFERFLAG_SYNCFRAME));
        EXPECT_EQ(back.seen.pBuffer, data);
        EXPECT_EQ(back.seen.nTimeStamp, c.filled ? 42 : 123456789012LL);
        EXPECT_EQ(back.seen.nTickCount, 99u);
        EXPECT_EQ(back.seen.nAllocLen, 7u);
        EXPECT_EQ(back.seen.pAppPrivate, nullptr);
        // Back with the client: it may send it again.
        EXPECT_EQ(c.filled ? OMX_FillThisBuffer(h, hdr) : OMX_EmptyThisBuffer(h, hdr),
                  OMX_ErrorNone);
        // The buffer was sent again just above and has not come back, so this also checks that
        // freeing it in that state succeeds.
        EXPECT_EQ(OMX_FreeBuffer(h, c.port, hdr), OMX_ErrorNone);
    }
    OMX_BUFFERHEADERTYPE stranger{};
    EXPECT_EQ(OMX_EmptyThisBuffer(h, &stranger), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_FillThisBuffer(h, nullptr), OMX_ErrorBadParameter);
}

TEST_F(ProxyTest, TheCallbacksResultGoesBackToTheComponent) {
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    ASSERT_EQ(OMX_AllocateBuffer(h, &hdr, 0, nullptr, 16), OMX_ErrorNone);
    OMX_BUFFERHEADERTYPE *remote = probe->headers().back();
    // OMX_ErrorNone sits between two errors so that a reply left over from the round before would
    // show. The buffer is never sent with OMX_EmptyThisBuffer here, yet its return is expected to
    // reach the client.
    for (OMX_ERRORTYPE reply : {OMX_ErrorNotReady, OMX_ErrorNone, OMX_ErrorUndefined}) {
        rec.reply(reply);
        // OMX_ErrorMax is none of the replies, so a result that was never assigned fails the
        // comparison. Both are read right after fromFirmware, which therefore has to run the
        // lambda to its end before it returns.
        OMX_ERRORTYPE event = OMX_ErrorMax, emptied = OMX_ErrorMax;
        probe->fromFirmware([&](Probe &p) {
            event = p.event(OMX_EventMark, 0, 0);
            emptied = p.emptied(remote);
        });
        EXPECT_EQ(event, reply);
        EXPECT_EQ(emptied, reply);
        rec.next();
        rec.next();
    }
}

// A buffer freed while its return waits behind another callback is never called back.
TEST_F(ProxyTest, ABufferFreedBeforeItsCallbackIsNotCalledBack) {
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    ASSERT_EQ(OMX_AllocateBuffer(h, &hdr, 0, nullptr, 16), OMX_ErrorNone);
    OMX_BUFFERHEADERTYPE *remote = probe->headers().back();
    ASSERT_EQ(OMX_EmptyThisBuffer(h, hdr), OMX_ErrorNone);
    Gate gate;
    gate.shut();
    rec.during([&] { gate.pass(); });
    TestThread first([&] { probe->event(OMX_EventMark, 1, 1); });
    gate.awaitCaller(); // the callback thread is busy with the first event
    TestThread second([&] {
        // Queued behind it, or turned away if the buffer is gone already: never delivered.
        OMX_ERRORTYPE r = probe->emptied(remote);
        EXPECT_TRUE(r == OMX_ErrorNone || r == OMX_ErrorBadParameter) << r;
    });
    // The free races with second, and whichever comes first, the buffer must not reach the client.
    // second is joined while the gate is still shut, so freeing the buffer must also release a
    // return that waits in the queue.
    ASSERT_EQ(OMX_FreeBuffer(h, 0, hdr), OMX_ErrorNone);
    second.join();
    rec.during(nullptr);
    gate.open();
    first.join();
    // Event 2 serves as an end marker: a buffer return delivered by mistake would turn up between
    // events 1 and 2 and fail the second check.
    probe->fromFirmware([](Probe &p) { p.event(OMX_EventMark, 2, 2); });
    EXPECT_TRUE(isEvent(rec.next(), OMX_EventMark, 1, 1));
    EXPECT_TRUE(isEvent(rec.next(), OMX_EventMark, 2, 2));
}

TEST_F(ProxyTest, SetCallbacksRedirectsTheCallbacks) {
    Recorder other;
    ASSERT_EQ(static_cast<OMX_COMPONENTTYPE *>(h)->SetCallbacks(h, other.callbacks(), &other),
              OMX_ErrorNone);
    probe->fromFirmware([](Probe &p) { p.event(OMX_EventMark, 2, 3); });
    EXPECT_TRUE(isEvent(other.next(), OMX_EventMark, 2, 3));
    EXPECT_TRUE(rec.drained());
}

// Every kind of call runs on a channel of its own: a call the component holds up does not hold
// up the others.
TEST_F(ProxyTest, EmptyFillAndCommandsTravelOnSeparateChannels) {
    // Three buffers each way, because a buffer may not be sent again while the component has it
    // and none is returned here. Each index is used once per direction: 0 in the first case, 1 in
    // the second, 2 in the third.
    OMX_BUFFERHEADERTYPE *in[3], *out[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(OMX_AllocateBuffer(h, &in[i], 0, nullptr, 16), OMX_ErrorNone);
        ASSERT_EQ(OMX_AllocateBuffer(h, &out[i], 16, nullptr, 16), OMX_ErrorNone);
    }
    OMX_U8 block[16] = {16};
    auto empty = [&](int i) { return [&, i] { return OMX_EmptyThisBuffer(h, in[i]); }; };
    auto fill = [&](int i) { return [&, i] { return OMX_FillThisBuffer(h, out[i]); }; };
    auto command = [&] { return OMX_SendCommand(h, OMX_CommandFlush, 0, nullptr); };
    auto getParam = [&] { return OMX_GetParameter(h, OMX_IndexParamPortDefinition, block); };
    struct Case {
        Gate Probe::*gate;
        std::function<OMX_ERRORTYPE()> held;
        // Calls that must complete while held is stuck. getParam is absent from the command case
        // because it shares that channel and would wait behind the held command.
        std::vector<std::function<OMX_ERRORTYPE()>> others;
    } cases[] = {
        {&Probe::emptyGate, empty(0), {fill(0), command, getParam}},
        {&Probe::fillGate, fill(1), {empty(1), command, getParam}},
        {&Probe::commandGate, command, {empty(2), fill(2)}},
    };
    for (Case &c : cases) {
        Gate &gate = probe->*c.gate;
        gate.shut();
        TestThread caller([&] { EXPECT_EQ(c.held(), OMX_ErrorNone); });
        // Once this returns, the held call is inside the component. Another call on the same
        // channel would then block, since the gate opens only after the others have returned.
        gate.awaitCaller();
        for (auto &other : c.others)
            EXPECT_EQ(other(), OMX_ErrorNone);
        gate.open();
        caller.join();
    }
    std::map<std::string, std::set<std::thread::id>> threads;
    // GetParameter is filed under SendCommand, so the size check below also proves that both run
    // on the same thread.
    for (const ProbeCall &call : probe->calls())
        threads[call.what == "GetParameter" ? "SendCommand" : call.what].insert(call.thread);
    // One firmware thread per channel, three channels, none of them a caller's.
    std::set<std::thread::id> all;
    for (const char *what : {"EmptyThisBuffer", "FillThisBuffer", "SendCommand"}) {
        EXPECT_EQ(threads[what].size(), 1u) << what;
        all.insert(threads[what].begin(), threads[what].end());
    }
    // One thread per name and three in the union mean that no two channels share a thread; a
    // shared one would give 2.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
}

// Callbacks of one handle: on one thread of the core, one at a time, in the order each sender
// sent them; none once OMX_FreeHandle has returned.
struct Watch {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> freed{false};
    std::atomic<bool> late{false};
    // Guards the plain members below during callbacks. The overlap check comes before it is taken,
    // as the lock would otherwise make overlapping callbacks queue up unnoticed.
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::map<OMX_U32, OMX_U32> lastBySender;
    bool outOfOrder = false;
    int seen = 0;

    static OMX_CALLBACKTYPE *callbacks() {
        // Lambdas without captures convert to C function pointers, so the Watch has to come in
        // through the app pointer. The table is static because its address outlives this call. The
        // buffer callbacks are null, as the test that uses Watch allocates no buffers.
        static OMX_CALLBACKTYPE cb = {
            [](OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE, OMX_U32 sender, OMX_U32 n, OMX_PTR) {
                auto *w = static_cast<Watch *>(app);
                if (w->inside.fetch_add(1) != 0)
                    w->overlapped = true;
                if (w->freed)
                    w->late = true;
                {
                    std::lock_guard<std::mutex> hold(w->lock);
                    w->threads.insert(std::this_thread::get_id());
                    // A sender's first number has nothing to be compared with. After 5, a 5 or a 4
                    // counts as out of order while 6 or 8 passes, so a lost callback can show only
                    // in seen.
                    auto it = w->lastBySender.find(sender);
                    if (it != w->lastBySender.end() && n <= it->second)
                        w->outOfOrder = true;
                    w->lastBySender[sender] = n;
                    ++w->seen;
                }
                w->inside.fetch_sub(1);
                return OMX_ErrorNone;
            },
            nullptr, nullptr};
        return &cb;
    }
};

TEST_F(ProxyTest, CallbacksComeOneAtATimeOnOneThreadPerHandleAndNoneAfterFreeHandle) {
    Watch a, b;
    OMX_HANDLETYPE ha = nullptr, hb = nullptr;
    ASSERT_EQ(OMX_GetHandle(&ha, const_cast<char *>(kProbe), &a, Watch::callbacks()),
              OMX_ErrorNone);
    ASSERT_EQ(OMX_GetHandle(&hb, const_cast<char *>(kProbe), &b, Watch::callbacks()),
              OMX_ErrorNone);
    std::vector<Probe *> made = Probe::made();
    // Entry 0 is the fixture's own component, made in SetUp.
    Probe *pa = made[1], *pb = made[2];
    // Senders that finish, each numbering its callbacks...
    std::vector<TestThread> senders;
    // Even senders go to pa and odd ones to pb: two per handle with 200 events each give the 400
    // that seen must reach at least. s is captured by value because the loop moves on while the
    // threads run.
    for (OMX_U32 s = 0; s < 4; ++s)
        senders.emplace_back([&, s] {
            for (OMX_U32 n = 0; n < 200; ++n)
                (s % 2 ? pb : pa)->event(OMX_EventMark, 100 + s, n);
        });
    for (TestThread &t : senders)
        t.join();
    // ...and senders that go on until the handle goes.
    pa->keepSending(3);
    pb->keepSending(3);
    // The handles are freed while callbacks are still being sent. freed is set only after the
    // return, so a callback that runs during OMX_FreeHandle is not taken for a late one.
    ASSERT_EQ(OMX_FreeHandle(ha), OMX_ErrorNone);
    a.freed = true;
    ASSERT_EQ(OMX_FreeHandle(hb), OMX_ErrorNone);
    b.freed = true;
    for (Watch *w : {&a, &b}) {
        EXPECT_FALSE(w->overlapped);
        EXPECT_FALSE(w->late);
        EXPECT_FALSE(w->outOfOrder);
        EXPECT_EQ(w->threads.size(), 1u);
        EXPECT_GE(w->seen, 400);
        EXPECT_EQ(w->threads.count(std::this_thread::get_id()), 0u);
    }
    EXPECT_NE(*a.threads.begin(), *b.threads.begin());
    EXPECT_EQ(Probe::ended(), 2);
}

} // namespace
} // namespace omxtest
