// The emulated co-processors' logger configuration servers, brought up by IpcHost_setup: their
// queues, their answers, what they keep, and the faults planned for them.
#include <coproc_logger.h>
#include <fault_plan.h>
#include <ipc_host.h>
#include <ipc_msgq.h>
#include <msgq_heap.h>
#include <msgq_probe.h>

#include <gtest/gtest.h>

#include "test_deadline.h"

#include <string>

namespace {

// The servers answer a message only if its id is kRequest, and the answer carries kAck unless a
// fault plan replaces it.
constexpr UInt16 kRequest = 85, kAck = 86;

// The header must stay the first member, because a MsgQ_Msg is cast straight to this type. The
// three words take 12 of the 44 bytes, which leaves 32 for the header.
struct Configure {
    MsgQ_MsgHeader header;
    Int32 enableAnalysisEvents;
    Int32 debugLevel;
    Int32 enableStatusLogger;
};
static_assert(sizeof(Configure) == 44, "the request is 44 bytes");

// Valid only for a message of at least 44 bytes; a shorter one has no room for the three words.
Configure *body(MsgQ_Msg msg) { return reinterpret_cast<Configure *>(msg); }

// What a test needs to reach one co-processor: the key to its kept configuration, the name its
// queue is opened by, and the heap its requests are allocated from.
struct Core {
    CoreType core;
    const char *server;
    UInt16 heapId;
};
const Core kDsp{CoreType_DSP, "LogConfigServerDsp", 2};
const Core kCodec{CoreType_CODEC, "LogConfigServerCodec", 4};
const Core kVproc{CoreType_VPROC, "LogConfigServerVproc", 5};
const Core kCores[] = {kDsp, kCodec, kVproc};

struct Words {
    Int32 analysis, debug, status;
};

// The host's side of one exchange: its reply queue and the opened server queue.
struct Client {
    MsgQ_Handle reply = MsgQ_create(nullptr, nullptr);
    MsgQ_QueueId server = MsgQ_INVALIDQUEUEID;
    uint64_t failedOpens = 0;

    // Retries the open until it succeeds and counts the failures, so a test can tell a queue that
    // was there at once (failedOpens is 0) from one that came late.
    explicit Client(const Core &core) {
        EXPECT_NE(reply, nullptr);
        deadline::until(
            [&] {
                if (MsgQ_open(core.server, &server) >= 0)
                    return true;
                ++failedOpens;
                return false;
            },
            std::string("the server queue ") + core.server + " to appear");
    }
    // Closes the server queue and deletes the reply queue, which has to happen while IPC is still
    // up. That is why tests that call IpcHost_teardown in a loop keep their clients in an inner
    // scope.
    ~Client() {
        EXPECT_EQ(MsgQ_close(&server), MsgQ_S_SUCCESS);
        EXPECT_EQ(MsgQ_delete(&reply), MsgQ_S_SUCCESS);
    }
    // Builds a request without sending it. The message belongs to the caller until a put succeeds,
    // so a test can still spoil its header. Returns null, with a failure recorded, when the heap
    // gives nothing.
    MsgQ_Msg request(const Core &core, Words w, UInt32 size = sizeof(Configure), bool withReply = true) {
        MsgQ_Msg msg = MsgQ_alloc(core.heapId, size);
        EXPECT_NE(msg, nullptr);
        if (!msg)
            return nullptr;
        if (withReply)
            MsgQ_setReplyQueue(reply, msg);
        MsgQ_setMsgId(msg, kRequest);
        // A 32-byte message is all header, so writing the words would run past its end.
        if (size >= sizeof(Configure)) {
            body(msg)->enableAnalysisEvents = w.analysis;
            body(msg)->debugLevel = w.debug;
            body(msg)->enableStatusLogger = w.status;
        }
        return msg;
    }
    // Waits for the next message on the reply queue, up to the deadline's limit. The caller has to
    // free what it gets.
    MsgQ_Msg answer() {
        MsgQ_Msg got = nullptr;
        EXPECT_EQ(MsgQ_get(reply, &got, deadline::limitMs()), MsgQ_S_SUCCESS);
        return got;
    }
    // Sends one request and returns the answer's message id.
    UInt16 exchange(const Core &core, Words w) {
        EXPECT_EQ(MsgQ_put(server, request(core, w)), MsgQ_S_SUCCESS);
        MsgQ_Msg got = answer();
        // 0 stands for no answer. A planned reply id of 0 gives the same value, but a get that
        // failed has already been reported by answer().
        UInt16 id = got ? MsgQ_getMsgId(got) : 0;
        EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
        return id;
    }
};

// Reads the kept configuration directly, not through a queue. After a request, call it once an
// answer has come back, since the server works on its own time. The count covers the requests
// taken since the core was last set up.
void expectConfig(const Core &core, Words w, uint32_t requests) {
    coproc::LoggerConfig c = coproc::loggerConfig(core.core);
    EXPECT_EQ(c.enableAnalysisEvents, w.analysis) << core.server;
    EXPECT_EQ(c.debugLevel, w.debug) << core.server;
    EXPECT_EQ(c.enableStatusLogger, w.status) << core.server;
    EXPECT_EQ(c.requests, requests) << core.server;
}

struct Servers : ::testing::Test {
    // The order matters: the servers are stopped first, then the plan is dropped, and only then is
    // the heap counted, when no server is still busy with a message.
    void TearDown() override {
        IpcHost_teardown();
        fault::clear();
        EXPECT_EQ(msgq::messagesOut(msgq::sharedHeap()), 0u) << "messages left out of the heap";
    }
    void plan(const std::string &rules) {
        std::string error;
        ASSERT_TRUE(fault::set(rules, &error)) << error;
    }
};

TEST_F(Servers, EachCoreKeepsItsConfigurationAndAcknowledges) {
    ASSERT_EQ(IpcHost_setup(), 0);
    // The words include negative values and both ends of Int32. The minimum is written as
    // -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
    const struct {
        Core core;
        Words words;
    } cases[] = {{kDsp, {3, -1, 0}}, {kCodec, {0, 1, 1}}, {kVproc, {-7, 2147483647, -2147483647 - 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.core.server);
        // A core fresh from setup holds zeros and has counted no request.
        expectConfig(c.core, {0, 0, 0}, 0);
        Client client(c.core);
        EXPECT_EQ(client.failedOpens, 0u) << "the server's queue exists once the core is attached";
        // A queue id carries the processor in its upper 16 bits and the queue's own number in the
        // lower 16: 0x00020005 is queue 5 on processor 2.
        const UInt16 hostProc = MsgQ_getQueueId(client.reply) >> 16;
        const UInt16 coreProc = client.server >> 16;
        EXPECT_NE(hostProc, coreProc);

        MsgQ_Msg msg = client.request(c.core, c.words);
        ASSERT_EQ(MsgQ_put(client.server, msg), MsgQ_S_SUCCESS);
        EXPECT_EQ(MsgQ_free(msg), MsgQ_E_INVALIDSTATE) << "sent: no longer the host's";
        MsgQ_Msg got = client.answer();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->msgId, kAck);
        EXPECT_EQ(got->msgSize, 44u);
        EXPECT_EQ(got->heapId, c.core.heapId);
        // The addressing is the request's turned round: from the core's processor to the host's
        // reply queue.
        EXPECT_EQ(got->srcProc, coreProc);
        EXPECT_EQ(got->dstProc, hostProc);
        EXPECT_EQ(got->dstId, MsgQ_getQueueId(client.reply) & 0xFFFF);
        EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
        expectConfig(c.core, c.words, 1);
    }
    for (const auto &c : cases)
        expectConfig(c.core, c.words, 1); // each core keeps its own
    // The clients are temporaries; only the processor numbers outlive this declaration. The three
    // must differ pairwise, or two cores would share one processor.
    const UInt16 procs[] = {UInt16(Client(kDsp).server >> 16), UInt16(Client(kCodec).server >> 16),
                            UInt16(Client(kVproc).server >> 16)};
    EXPECT_NE(procs[0], procs[1]);
    EXPECT_NE(procs[1], procs[2]);
    EXPECT_NE(procs[0], procs[2]);
}

TEST_F(Servers, DropWhatTheyCannotAnswer) {
    const struct {
        const char *what;
        UInt32 size;
        UInt16 msgId;
        bool withReply;
        UInt32 claimedSize; // written over the header's msgSize, 0: left alone
        // The core's count after both the bad and the good request. A request without a reply
        // queue is still taken, just not answered, so that case expects 2; in the others only the
        // good one counts.
        uint32_t requestsTaken;
    } cases[] = {
        {"short request", 32, kRequest, true, 0, 1},
        {"short request claiming 44 bytes", 32, kRequest, true, 44, 1},
        {"unknown message id", 44, 7, true, 0, 1},
        {"no reply queue", 44, kRequest, false, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new setup for each case starts the count at 0, so the expected counts need no
        // correction for earlier cases.
        ASSERT_EQ(IpcHost_setup(), 0);
        {
            Client client(kVproc);
            MsgQ_Msg bad = client.request(kVproc, {9, 9, 9}, c.size, c.withReply);
            MsgQ_setMsgId(bad, c.msgId);
            // The header now claims 44 bytes while 32 were allocated. The count of 1 below fails
            // if the server goes by the claim.
            if (c.claimedSize)
                bad->msgSize = c.claimedSize;
            // Allocated while the bad message is still held, so the two cannot share an address
            // and comparing pointers below really tells them apart.
            MsgQ_Msg good = client.request(kVproc, {1, 2, 3});
            ASSERT_EQ(MsgQ_put(client.server, bad), MsgQ_S_SUCCESS);
            ASSERT_EQ(MsgQ_put(client.server, good), MsgQ_S_SUCCESS);
            MsgQ_Msg got = client.answer();
            EXPECT_EQ(got, good) << "the request travels back as its answer";
            EXPECT_EQ(MsgQ_getMsgId(got), kAck);
            EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
            // A timeout of 0 only polls. The bad request was queued ahead of the good one, whose
            // answer has already arrived.
            EXPECT_EQ(MsgQ_get(client.reply, &got, 0), MsgQ_E_TIMEOUT) << "one answer only";
            expectConfig(kVproc, {1, 2, 3}, c.requestsTaken);
            // Counted before the teardown, so a message freed only by stopping the server would
            // show up here.
            EXPECT_EQ(msgq::messagesOut(msgq::sharedHeap()), 0u) << "the server freed what it dropped";
        }
        IpcHost_teardown();
    }
}

TEST_F(Servers, HostStepFaultsDoNotHitTheirQueueWork) {
    // Made before the plan: the host's own create is not what this test is about.
    MsgQ_Handle reply = MsgQ_create(nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    // The servers create, get and put for themselves; none of it may meet these rules. The host's
    // first put is let through.
    plan("MsgQ_create#*=fail; MsgQ_get#*=fail; MsgQ_put#2+=fail");
    ASSERT_EQ(IpcHost_setup(), 0) << "the servers made their queues";
    MsgQ_QueueId server;
    ASSERT_EQ(MsgQ_open(kCodec.server, &server), MsgQ_S_SUCCESS);
    MsgQ_Msg msg = MsgQ_alloc(kCodec.heapId, sizeof(Configure));
    ASSERT_NE(msg, nullptr);
    MsgQ_setReplyQueue(reply, msg);
    MsgQ_setMsgId(msg, kRequest);
    // The other two words stay as MsgQ_alloc handed them over; the check below expects them to be
    // 0.
    body(msg)->debugLevel = 4;
    ASSERT_EQ(MsgQ_put(server, msg), MsgQ_S_SUCCESS);
    MsgQ_Msg got = nullptr;
    EXPECT_EQ(MsgQ_get(reply, &got, deadline::limitMs()), MsgQ_E_FAIL) << "the host's get meets the plan";
    // The failed get took nothing off the queue: with the plan gone, the same answer is still
    // there to be collected.
    fault::clear();
    ASSERT_EQ(MsgQ_get(reply, &got, deadline::limitMs()), MsgQ_S_SUCCESS);
    EXPECT_EQ(MsgQ_getMsgId(got), kAck);
    expectConfig(kCodec, {0, 4, 0}, 1);
    EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
    EXPECT_EQ(MsgQ_close(&server), MsgQ_S_SUCCESS);
    EXPECT_EQ(MsgQ_delete(&reply), MsgQ_S_SUCCESS);
}

TEST_F(Servers, DelayedQueueAppearsOnlyAfterFailedOpens) {
    for (int k : {1, 5}) {
        SCOPED_TRACE(k);
        plan("ServerQueue:LogConfigServerCodec=delay:" + std::to_string(k));
        // The counter is not assumed to start at 0 in each round, so the check below works on the
        // difference from this value.
        const uint64_t before = msgq::failedOpens(kCodec.server);
        ASSERT_EQ(IpcHost_setup(), 0);
        {
            Client vproc(kVproc);
            EXPECT_EQ(vproc.failedOpens, 0u) << "only the planned server is late";
        }
        // 99 is a marker: a failed open must leave the caller's id untouched.
        MsgQ_QueueId id = 99;
        for (int i = 0; i < k; ++i)
            ASSERT_EQ(MsgQ_open(kCodec.server, &id), MsgQ_E_NOTFOUND) << "open " << i + 1;
        EXPECT_EQ(id, 99u);
        {
            Client codec(kCodec); // busy retry until the queue is there
            // At least k, not exactly k: after the planned failures the server still has to make
            // its queue, and the client may fail a few more opens meanwhile. For k = 5 the loop
            // above accounts for 5, and the client adds 0 or more.
            EXPECT_GE(msgq::failedOpens(kCodec.server) - before, uint64_t(k));
            EXPECT_EQ(codec.exchange(kCodec, {0, 1, 1}), kAck);
            expectConfig(kCodec, {0, 1, 1}, 1);
        }
        IpcHost_teardown();
    }
}

TEST_F(Servers, TeardownEndsAServerStillWaitingForItsQueue) {
    // The test never makes anywhere near a million opens, so the server is still waiting for its
    // queue when the teardown comes.
    plan("ServerQueue:LogConfigServerDsp=delay:1000000");
    ASSERT_EQ(IpcHost_setup(), 0);
    MsgQ_QueueId id;
    EXPECT_EQ(MsgQ_open(kDsp.server, &id), MsgQ_E_NOTFOUND);
    IpcHost_teardown();
    // Has to come before the second setup, or the new DSP server would be held back by the same
    // rule. That setup then shows the interrupted start left nothing in the way.
    fault::clear();
    ASSERT_EQ(IpcHost_setup(), 0);
    Client client(kDsp);
    EXPECT_EQ(client.failedOpens, 0u);
    EXPECT_EQ(client.exchange(kDsp, {1, 1, 1}), kAck);
}

TEST_F(Servers, PlannedReplyIdReplacesTheAcknowledgement) {
    // The request's own id and both ends of the 16-bit range, none of which is the
    // acknowledgement.
    for (UInt16 id : {UInt16(kRequest), UInt16(0), UInt16(0xFFFF)}) {
        SCOPED_TRACE(id);
        // #2 picks this server's second request, so its first and third exchanges below still get
        // kAck.
        plan("ServerReply:LogConfigServerVproc#2=reply:" + std::to_string(id));
        ASSERT_EQ(IpcHost_setup(), 0);
        {
            Client vproc(kVproc), codec(kCodec);
            EXPECT_EQ(vproc.exchange(kVproc, {0, 1, 1}), kAck);
            EXPECT_EQ(codec.exchange(kCodec, {0, 1, 1}), kAck) << "another server: not counted";
            EXPECT_EQ(vproc.exchange(kVproc, {1, 2, 0}), id);
            EXPECT_EQ(vproc.exchange(kVproc, {0, 3, 1}), kAck);
            expectConfig(kVproc, {0, 3, 1}, 3); // the wrongly answered one was kept too
        }
        IpcHost_teardown();
    }
}

TEST_F(Servers, SetupIsIdempotentAndTeardownUndoesIt) {
    ASSERT_EQ(IpcHost_setup(), 0);
    {
        Client client(kCodec);
        EXPECT_EQ(client.exchange(kCodec, {5, 6, 7}), kAck);
    }
    // A restart here would bring the configuration and the count back to zero, which the next
    // check would catch.
    ASSERT_EQ(IpcHost_setup(), 0);
    expectConfig(kCodec, {5, 6, 7}, 1); // the same co-processor, still running
    IpcHost_teardown();
    // A teardown with nothing running must do no harm.
    IpcHost_teardown();
    expectConfig(kCodec, {5, 6, 7}, 1); // readable after the stop
    for (const Core &c : kCores) {
        MsgQ_QueueId id;
        EXPECT_EQ(MsgQ_open(c.server, &id), MsgQ_E_NOTFOUND) << c.server;
        // With the core's heap gone, an allocation by its id gives null.
        EXPECT_EQ(MsgQ_alloc(c.heapId, 44), nullptr) << c.heapId;
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(IpcHost_setup(), 0);
        for (const Core &c : kCores) {
            Client client(c);
            EXPECT_EQ(client.failedOpens, 0u);
            EXPECT_EQ(client.exchange(c, {round, round, round}), kAck);
            // A count of 1 in each round shows that setup starts afresh. In round 0 the words
            // equal the starting zeros, so there the count alone proves the request was taken.
            expectConfig(c, {round, round, round}, 1);
        }
        IpcHost_teardown();
        EXPECT_EQ(msgq::messagesOut(msgq::sharedHeap()), 0u);
    }
}

TEST_F(Servers, SetupThatCannotCompleteLeavesNothingBehind) {
    msgq::Heap heap{"squatter"};
    // Each case stops the setup at a different point: a heap id in use, a queue name in use, the
    // first thread, the third thread. In the last, two servers are already started and have to be
    // undone.
    const struct {
        const char *what;
        UInt16 heapTaken;        // 0: none
        const char *queueTaken;  // nullptr: none
        const char *plan;        // nullptr: none
    } cases[] = {{"heap id 4 taken", 4, nullptr, nullptr},
                 {"vproc server's name taken", 0, kVproc.server, nullptr},
                 {"the first server's thread not started", 0, nullptr, "PlatformThread:logger=fail"},
                 {"the last server's thread not started", 0, nullptr, "PlatformThread:logger#3=fail"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.heapTaken) {
            ASSERT_EQ(MsgQ_registerHeap(&heap, c.heapTaken), MsgQ_S_SUCCESS);
        }
        MsgQ_Handle squatter = c.queueTaken ? MsgQ_create(c.queueTaken, nullptr) : nullptr;
        if (c.plan)
            plan(c.plan);
        EXPECT_LT(IpcHost_setup(), 0);
        // The plan must be gone before the second setup below, or that one would fail as well.
        fault::clear();
        for (const Core &core : kCores) {
            // The heap id or queue name taken by the test is rightly still in use, so it is left
            // out; every other one must be gone.
            if (core.heapId != c.heapTaken) {
                EXPECT_EQ(MsgQ_alloc(core.heapId, 44), nullptr) << core.heapId;
            }
            MsgQ_QueueId id;
            if (!c.queueTaken || std::string(c.queueTaken) != core.server) {
                EXPECT_EQ(MsgQ_open(core.server, &id), MsgQ_E_NOTFOUND) << core.server;
            }
        }
        if (c.heapTaken) {
            // Success here also shows that the failed setup did not remove a registration it had
            // not made; the delete below does the same for the queue.
            EXPECT_EQ(MsgQ_unregisterHeap(c.heapTaken), MsgQ_S_SUCCESS);
        }
        if (squatter) {
            EXPECT_EQ(MsgQ_delete(&squatter), MsgQ_S_SUCCESS);
        }
        ASSERT_EQ(IpcHost_setup(), 0) << "once the way is clear";
        {
            Client client(kVproc);
            EXPECT_EQ(client.exchange(kVproc, {0, 1, 1}), kAck);
        }
        IpcHost_teardown();
    }
}

} // namespace
