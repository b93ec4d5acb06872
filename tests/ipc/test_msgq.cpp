// The message queue layer as the host sees it: heaps, queues by name, ownership of messages,
// waits across threads, delivery order.
#include <ipc_msgq.h>
#include <msgq_heap.h>

#include <gtest/gtest.h>

#include "test_thread.h"

#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr UInt16 kHeap = 7;

// header must stay the first member, because counter() reinterprets a message pointer as a
// Counter. A message read this way has to be allocated with at least sizeof(Counter) bytes.
struct Counter {
    MsgQ_MsgHeader header;
    Int32 value;
};

Counter *counter(MsgQ_Msg msg) { return reinterpret_cast<Counter *>(msg); }

// Gives each test a fresh heap under kHeap. TearDown runs once the test body has returned, so a
// Queue local to the test is already deleted by then, and every message must be back in the heap.
struct MsgQ : ::testing::Test {
    msgq::Heap heap{"test"};
    void SetUp() override { ASSERT_EQ(MsgQ_registerHeap(&heap, kHeap), MsgQ_S_SUCCESS); }
    void TearDown() override {
        EXPECT_EQ(MsgQ_unregisterHeap(kHeap), MsgQ_S_SUCCESS);
        // The count is read from the heap object and not through its id, so it still works after
        // the id has been unregistered.
        EXPECT_EQ(msgq::messagesOut(heap), 0u) << "messages left out of the heap";
    }
};

// A queue created for the test and opened by name, deleted at the end.
struct Queue {
    MsgQ_Handle handle;
    MsgQ_QueueId id = MsgQ_INVALIDQUEUEID;
    // handle is declared before id, so the queue exists before the body opens it by name. The
    // checks are EXPECTs because a fatal gtest assertion cannot be used in a constructor.
    explicit Queue(const char *name) : handle(MsgQ_create(name, nullptr)) {
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(MsgQ_open(name, &id), MsgQ_S_SUCCESS);
    }
    ~Queue() {
        // The id is closed while its queue still exists, and only then is the queue deleted.
        EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
        EXPECT_EQ(MsgQ_delete(&handle), MsgQ_S_SUCCESS);
    }
};

TEST(MsgQHeaps, AllocWorksOnlyWhileTheHeapIsRegistered) {
    // A heap and an id of its own, without the fixture, since the test needs to see the id before
    // registration and after removal.
    msgq::Heap heap{"late"};
    EXPECT_EQ(MsgQ_alloc(9, 44), nullptr);
    ASSERT_EQ(MsgQ_registerHeap(&heap, 9), MsgQ_S_SUCCESS);
    EXPECT_LT(MsgQ_registerHeap(&heap, 9), 0) << "an id is registered once";
    EXPECT_LT(MsgQ_registerHeap(nullptr, 10), 0);
    MsgQ_Msg msg = MsgQ_alloc(9, 44);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msgq::messagesOut(heap), 1u);
    // The message is still out when the id goes. The free below must therefore reach the heap
    // without looking up id 9, taking the count from 1 to 0.
    ASSERT_EQ(MsgQ_unregisterHeap(9), MsgQ_S_SUCCESS);
    EXPECT_EQ(MsgQ_alloc(9, 44), nullptr);
    EXPECT_LT(MsgQ_unregisterHeap(9), 0);
    EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS) << "a message out survives its heap's id";
    EXPECT_EQ(msgq::messagesOut(heap), 0u);
}

TEST_F(MsgQ, AllocInitialisesTheHeader) {
    // The sizes stand on both sides of each limit: 31 is refused and 32 accepted, the maximum is
    // accepted and one more refused. The last is the largest 32-bit value, where adding anything
    // to the size would wrap to a small number.
    const struct {
        UInt32 size;
        bool allocated;
    } cases[] = {{0, false}, {31, false}, {32, true}, {44, true}, {MsgQ_MAXMSGSIZE, true},
                 {MsgQ_MAXMSGSIZE + 1, false}, {0xFFFFFFFFu, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        MsgQ_Msg msg = MsgQ_alloc(kHeap, c.size);
        ASSERT_EQ(msg != nullptr, c.allocated);
        // A refused size has no header to look at, and the assertion above has already judged it.
        if (!msg)
            continue;
        EXPECT_EQ(msg->msgSize, c.size);
        EXPECT_EQ(msg->heapId, kHeap);
        EXPECT_EQ(msg->flags, MsgQ_HEADERVERSION);
        EXPECT_EQ(msg->msgId, MsgQ_INVALIDMSGID);
        EXPECT_EQ(msg->replyId, MsgQ_INVALIDMSGID);
        EXPECT_EQ(msg->replyProc, MsgQ_INVALIDMSGID);
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(msg);
        for (UInt32 i = sizeof(MsgQ_MsgHeader); i < c.size; ++i)
            ASSERT_EQ(bytes[i], 0) << "payload byte " << i;
        EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS);
    }
}

TEST_F(MsgQ, OpenFindsAQueueOnlyWhileItExists) {
    // An arbitrary value that is not the invalid id, so that a failed open which wrote anything to
    // it would show.
    MsgQ_QueueId id = 1234;
    EXPECT_EQ(MsgQ_open("later", &id), MsgQ_E_NOTFOUND);
    EXPECT_EQ(id, 1234u) << "a failed open leaves the id alone";
    MsgQ_Handle h = MsgQ_create("later", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MsgQ_create("later", nullptr), nullptr) << "names are unique";
    ASSERT_EQ(MsgQ_open("later", &id), MsgQ_S_SUCCESS);
    // Opening by name and asking the handle must give the same id, since puts go by id and gets by
    // handle.
    EXPECT_EQ(id, MsgQ_getQueueId(h));
    EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
    EXPECT_EQ(id, MsgQ_INVALIDQUEUEID);
    EXPECT_LT(MsgQ_close(&id), 0) << "nothing left to close";
    ASSERT_EQ(MsgQ_delete(&h), MsgQ_S_SUCCESS);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(MsgQ_open("later", &id), MsgQ_E_NOTFOUND);

    MsgQ_Handle anonymous = MsgQ_create(nullptr, nullptr);
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(MsgQ_open("", &id), MsgQ_E_NOTFOUND) << "an anonymous queue has no name to find";
    EXPECT_NE(MsgQ_getQueueId(anonymous), MsgQ_INVALIDQUEUEID);
    EXPECT_EQ(MsgQ_delete(&anonymous), MsgQ_S_SUCCESS);
}

TEST_F(MsgQ, PutRoutesAndTheQueueDeliversInOrder) {
    Queue q("order");
    MsgQ_Handle sender = MsgQ_create(nullptr, nullptr);
    ASSERT_NE(sender, nullptr);
    std::vector<MsgQ_Msg> sent;
    for (UInt16 i = 0; i < 5; ++i) {
        MsgQ_Msg msg = MsgQ_alloc(kHeap, sizeof(Counter));
        ASSERT_NE(msg, nullptr);
        MsgQ_setMsgId(msg, 100 + i);
        MsgQ_setReplyQueue(sender, msg);
        // A queue id is split in two 16-bit halves: the low one goes to replyId, the high one to
        // replyProc. An id of 0x00010005 would give 5 and 1.
        EXPECT_EQ(msg->replyId, MsgQ_getQueueId(sender) & 0xFFFF);
        EXPECT_EQ(msg->replyProc, MsgQ_getQueueId(sender) >> 16);
        ASSERT_EQ(MsgQ_put(q.id, msg), MsgQ_S_SUCCESS);
        // Reading the message after the put works here because nothing takes from the queue until
        // the second loop, so it cannot have been freed.
        EXPECT_EQ(msg->dstId, q.id & 0xFFFF);
        EXPECT_EQ(msg->dstProc, q.id >> 16);
        EXPECT_EQ(msg->srcProc, MsgQ_getQueueId(sender) >> 16) << "sent by the host";
        if (!sent.empty()) {
            // The cast keeps the comparison in 16 bits: after 65535 the expected number is 0,
            // where the plain int sum would be 65536.
            EXPECT_EQ(msg->seqNum, UInt16(sent.back()->seqNum + 1));
        }
        sent.push_back(msg);
    }
    for (MsgQ_Msg expected : sent) {
        MsgQ_Msg got = nullptr;
        ASSERT_EQ(MsgQ_get(q.handle, &got, deadline::limitMs()), MsgQ_S_SUCCESS);
        // The pointers are compared, so the receiver must get the very message that was put and
        // not a copy.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
    }
    EXPECT_EQ(MsgQ_delete(&sender), MsgQ_S_SUCCESS);
}

TEST_F(MsgQ, AQueuedMessageBelongsToTheReceiverUntilTaken) {
    Queue q("owner");
    MsgQ_Handle other = MsgQ_create(nullptr, nullptr);
    MsgQ_Msg msg = MsgQ_alloc(kHeap, 44);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(MsgQ_put(q.id, msg), MsgQ_S_SUCCESS);
    // While queued, the message can be neither freed nor put again. Both calls report a wrong
    // state, as opposed to the invalid message reported after the free below.
    EXPECT_EQ(MsgQ_free(msg), MsgQ_E_INVALIDSTATE);
    EXPECT_EQ(MsgQ_put(q.id, msg), MsgQ_E_INVALIDSTATE);
    // The call's effect is judged by the header alone: replyId must keep the value that alloc gave
    // it.
    MsgQ_setReplyQueue(other, msg);
    EXPECT_EQ(msg->replyId, MsgQ_INVALIDMSGID) << "a queued message is not the sender's to change";
    // A queued message still counts as out of the heap; only the free after the get brings the
    // count to 0.
    EXPECT_EQ(msgq::messagesOut(heap), 1u);

    MsgQ_Msg got = nullptr;
    // A timeout of 0 is enough, because the put has already finished on this same thread.
    ASSERT_EQ(MsgQ_get(q.handle, &got, 0), MsgQ_S_SUCCESS);
    EXPECT_EQ(MsgQ_free(got), MsgQ_S_SUCCESS);
    EXPECT_EQ(msgq::messagesOut(heap), 0u);
    EXPECT_EQ(MsgQ_free(got), MsgQ_E_INVALIDMSG) << "freed twice";
    EXPECT_EQ(MsgQ_put(q.id, got), MsgQ_E_INVALIDMSG) << "put after free";
    EXPECT_EQ(MsgQ_delete(&other), MsgQ_S_SUCCESS);
}

TEST_F(MsgQ, AFiniteWaitEndsInTimeout) {
    Queue q("timeout");
    // Its address marks the out pointer. Had the pointer started as null, a get that wrote null on
    // timeout would go unnoticed.
    MsgQ_MsgHeader untouched{};
    for (UInt timeout : {0u, 1u, 20u}) {
        MsgQ_Msg msg = &untouched;
        EXPECT_EQ(MsgQ_get(q.handle, &msg, timeout), MsgQ_E_TIMEOUT) << timeout;
        EXPECT_EQ(msg, &untouched);
    }
}

TEST_F(MsgQ, GetWaitsForAPutFromAnotherThread) {
    // One message goes back and forth: each side's get waits whenever the other is behind.
    Queue ping("ping"), pong("pong");
    constexpr int kRounds = 500;
    TestThread peer([&] {
        for (int r = 0; r < kRounds; ++r) {
            MsgQ_Msg msg = nullptr;
            // The wait is bounded, so if the other side gives up on a failed assertion this thread
            // ends too, with a failure of its own.
            if (MsgQ_get(ping.handle, &msg, deadline::limitMs()) != MsgQ_S_SUCCESS) {
                ADD_FAILURE();
                return;
            }
            // Only the side that last took the message touches value, so the counter has no lock.
            ++counter(msg)->value;
            if (MsgQ_put(pong.id, msg) != MsgQ_S_SUCCESS) {
                ADD_FAILURE();
                return;
            }
        }
    });
    // The count starts at 0 because alloc clears the payload. Round 0 therefore brings back 1 and
    // the last round 500.
    MsgQ_Msg msg = MsgQ_alloc(kHeap, sizeof(Counter));
    ASSERT_NE(msg, nullptr);
    for (int r = 0; r < kRounds; ++r) {
        ASSERT_EQ(MsgQ_put(ping.id, msg), MsgQ_S_SUCCESS);
        ASSERT_EQ(MsgQ_get(pong.handle, &msg, deadline::limitMs()), MsgQ_S_SUCCESS);
        ASSERT_EQ(counter(msg)->value, r + 1);
    }
    peer.join();
    EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS);
}

TEST_F(MsgQ, EachSendersOrderHoldsAmongManySenders) {
    Queue q("many");
    constexpr int kSenders = 4, kEach = 200;
    std::vector<TestThread> senders;
    // s is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, so q has to outlive the senders.
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                MsgQ_Msg msg = MsgQ_alloc(kHeap, sizeof(Counter));
                if (!msg) {
                    ADD_FAILURE();
                    return;
                }
                // The message id says which sender it was and value its place in that sender's
                // run, which is all the receiver needs to check the order.
                MsgQ_setMsgId(msg, s);
                counter(msg)->value = i;
                if (MsgQ_put(q.id, msg) != MsgQ_S_SUCCESS) {
                    ADD_FAILURE();
                    return;
                }
            }
        });
    // next[s] is the value due from sender s. Arrivals 0:0, 2:0, 0:1 pass, since order between
    // senders is free; 0:1 before 0:0 fails.
    std::vector<int> next(kSenders, 0);
    // The loop takes exactly the 4 * 200 = 800 messages sent, so the queue is empty when it ends.
    for (int n = 0; n < kSenders * kEach; ++n) {
        MsgQ_Msg msg = nullptr;
        ASSERT_EQ(MsgQ_get(q.handle, &msg, deadline::limitMs()), MsgQ_S_SUCCESS);
        UInt16 s = MsgQ_getMsgId(msg);
        // This must stop the test, as s indexes next on the line after.
        ASSERT_LT(s, kSenders);
        EXPECT_EQ(counter(msg)->value, next[s]++) << "sender " << s;
        EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS);
    }
    for (TestThread &t : senders)
        t.join();
}

TEST_F(MsgQ, DeleteReturnsQueuedMessagesToTheHeap) {
    MsgQ_Handle h = MsgQ_create("doomed", nullptr);
    // The id is taken while the handle is alive, to be used for a put once the queue is gone.
    MsgQ_QueueId id = MsgQ_getQueueId(h);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(MsgQ_put(id, MsgQ_alloc(kHeap, 44)), MsgQ_S_SUCCESS);
    EXPECT_EQ(msgq::messagesOut(heap), 3u);
    // Delete clears only the variable it is given. This copy keeps the old value, so the calls
    // below can present a handle whose queue no longer exists.
    MsgQ_Handle stale = h;
    ASSERT_EQ(MsgQ_delete(&h), MsgQ_S_SUCCESS);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(msgq::messagesOut(heap), 0u);
    MsgQ_Msg msg = MsgQ_alloc(kHeap, 44);
    EXPECT_EQ(MsgQ_put(id, msg), MsgQ_E_NOTFOUND);
    // The failed get must leave msg as it was, since the last line frees it through the same
    // variable.
    EXPECT_EQ(MsgQ_get(stale, &msg, 0), MsgQ_E_INVALIDARG);
    EXPECT_EQ(MsgQ_delete(&stale), MsgQ_E_INVALIDARG);
    EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS);
}

TEST_F(MsgQ, DeleteEndsAWaitOnTheQueue) {
    MsgQ_Handle h = MsgQ_create(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Starts as success, so the final check passes only if the waiter stored a failure. It is read
    // after the join, which orders the two accesses.
    Int status = MsgQ_S_SUCCESS;
    // Whether the wait has begun when the queue goes or not, it must end in a failure.
    TestThread waiter([&status, h] {
        MsgQ_Msg msg = nullptr;
        status = MsgQ_get(h, &msg, MsgQ_FOREVER);
    });
    EXPECT_EQ(MsgQ_delete(&h), MsgQ_S_SUCCESS);
    waiter.join();
    EXPECT_LT(status, 0);
}

TEST_F(MsgQ, BadArgumentsAreRefused) {
    Queue q("args");
    MsgQ_Msg held = MsgQ_alloc(kHeap, 44);
    MsgQ_MsgHeader foreign{};
    MsgQ_Handle none = nullptr;
    // One past the id of the only queue this test makes, to serve as an id with no queue behind
    // it.
    MsgQ_QueueId never = MsgQ_getQueueId(q.handle) + 1;
    MsgQ_Msg out = nullptr;
    const struct {
        const char *call;
        std::function<Int()> run;
        Int expected;
    } cases[] = {
        {"delete null", [] { return MsgQ_delete(nullptr); }, MsgQ_E_INVALIDARG},
        {"delete none", [&] { return MsgQ_delete(&none); }, MsgQ_E_INVALIDARG},
        {"open no name", [&] { return MsgQ_open(nullptr, &never); }, MsgQ_E_INVALIDARG},
        {"open no id", [] { return MsgQ_open("args", nullptr); }, MsgQ_E_INVALIDARG},
        {"close null", [] { return MsgQ_close(nullptr); }, MsgQ_E_INVALIDARG},
        {"close unopened", [&] { return MsgQ_close(&never); }, MsgQ_E_NOTFOUND},
        {"get none", [&] { return MsgQ_get(nullptr, &out, 0); }, MsgQ_E_INVALIDARG},
        {"get no out", [&] { return MsgQ_get(q.handle, nullptr, 0); }, MsgQ_E_INVALIDARG},
        {"put nowhere", [&] { return MsgQ_put(never, held); }, MsgQ_E_NOTFOUND},
        {"put foreign", [&] { return MsgQ_put(q.id, &foreign); }, MsgQ_E_INVALIDMSG},
        {"free null", [] { return MsgQ_free(nullptr); }, MsgQ_E_INVALIDMSG},
        {"free foreign", [&] { return MsgQ_free(&foreign); }, MsgQ_E_INVALIDMSG},
    };
    // The cases run in table order and share state: never must come unchanged out of the refused
    // open and close for the later put to aim at no queue.
    for (const auto &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.call;
    EXPECT_EQ(MsgQ_getQueueId(nullptr), MsgQ_INVALIDQUEUEID);
    EXPECT_EQ(out, nullptr);
    MsgQ_Msg none2 = nullptr;
    // The get doubles as a check on the refused puts: had one of them queued its message, this
    // would return it instead of timing out.
    EXPECT_EQ(MsgQ_get(q.handle, &none2, 0), MsgQ_E_TIMEOUT) << "nothing was delivered";
    EXPECT_EQ(MsgQ_free(held), MsgQ_S_SUCCESS) << "a refused put leaves the message with its sender";
}

} // namespace
