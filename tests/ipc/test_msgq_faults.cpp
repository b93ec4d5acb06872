// Every host-side MsgQ step can be made to fail by the fault plan: it asks the plan once per call,
// and a planned failure leaves everything as it was, so that the next call succeeds.
#include <fault_plan.h>
#include <ipc_msgq.h>
#include <msgq_heap.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

// The alloc case names kHeap by its number in the rule text, "MsgQ_alloc:7#2=fail", so the two
// must be changed together.
constexpr UInt16 kHeap = 7, kOtherHeap = 8;

// A queue "faults", opened, and a message in hand; each case plans the second matching call of
// its step to fail.
struct Env {
    msgq::Heap heap{"faults"};
    msgq::Heap otherHeap{"other"};
    MsgQ_Handle q = nullptr;
    MsgQ_QueueId id = MsgQ_INVALIDQUEUEID;
    MsgQ_Msg msg = nullptr; // held by the test unless a case says otherwise

    // Runs before the test sets the fault plan, so the create, open and alloc made here do not
    // count towards a rule's second call.
    Env() {
        EXPECT_EQ(MsgQ_registerHeap(&heap, kHeap), MsgQ_S_SUCCESS);
        EXPECT_EQ(MsgQ_registerHeap(&otherHeap, kOtherHeap), MsgQ_S_SUCCESS);
        q = MsgQ_create("faults", nullptr);
        EXPECT_EQ(MsgQ_open("faults", &id), MsgQ_S_SUCCESS);
        msg = MsgQ_alloc(kHeap, 44);
        EXPECT_NE(msg, nullptr);
    }
    ~Env() {
        // The plan goes first, so that none of the clean-up calls below can be the one made to
        // fail.
        fault::clear();
        // A case that has given up the message, id or queue leaves null or the invalid id behind,
        // and the matching step is skipped.
        if (msg) {
            EXPECT_EQ(MsgQ_free(msg), MsgQ_S_SUCCESS);
        }
        if (id != MsgQ_INVALIDQUEUEID) {
            EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
        }
        if (q) {
            EXPECT_EQ(MsgQ_delete(&q), MsgQ_S_SUCCESS);
        }
        EXPECT_EQ(msgq::messagesOut(heap), 0u);
        EXPECT_EQ(msgq::messagesOut(otherHeap), 0u);
        MsgQ_unregisterHeap(kHeap);
        MsgQ_unregisterHeap(kOtherHeap);
    }
    // A get that does not wait, so it takes and drops a message if there is one. It also counts as
    // a MsgQ_get call, which matters to a case whose rule is about get.
    bool queueEmpty() {
        MsgQ_Msg none = nullptr;
        return MsgQ_get(q, &none, 0) == MsgQ_E_TIMEOUT;
    }
};

struct Case {
    // Written as the operation, optionally a colon and the name or id it is limited to, then # and
    // the number of the call to fail.
    const char *rule;
    std::function<void(Env &)> steps; // first call passes, second fails, third passes
};

// Lets gtest print a failing parameter as its rule instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.rule; }

const Case kCases[] = {
    {"MsgQ_create#2=fail",
     [](Env &) {
         MsgQ_Handle h = MsgQ_create("born", nullptr);
         ASSERT_NE(h, nullptr);
         EXPECT_EQ(MsgQ_delete(&h), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_create("born", nullptr), nullptr);
         MsgQ_QueueId id;
         EXPECT_EQ(MsgQ_open("born", &id), MsgQ_E_NOTFOUND) << "no queue was made";
         // The same name is accepted again, so the failed create did not leave it taken.
         h = MsgQ_create("born", nullptr);
         ASSERT_NE(h, nullptr);
         EXPECT_EQ(MsgQ_delete(&h), MsgQ_S_SUCCESS);
     }},
    {"MsgQ_open:faults#2=fail",
     [](Env &e) {
         MsgQ_QueueId id = 77;
         // If this call counted, the next open would be the second and fail at its assertion.
         EXPECT_EQ(MsgQ_open("elsewhere", &id), MsgQ_E_NOTFOUND) << "another name: not counted";
         ASSERT_EQ(MsgQ_open("faults", &id), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
         // The close has reset id, so the marker is set again before the open that must not touch
         // it.
         id = 77;
         EXPECT_EQ(MsgQ_open("faults", &id), MsgQ_E_FAIL);
         EXPECT_EQ(id, 77u);
         ASSERT_EQ(MsgQ_open("faults", &id), MsgQ_S_SUCCESS);
         EXPECT_EQ(id, e.id);
         EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
     }},
    {"MsgQ_alloc:7#2=fail",
     [](Env &e) {
         // Counting this alloc would make the one for first the second call, and it would return
         // null.
         MsgQ_Msg other = MsgQ_alloc(kOtherHeap, 44);
         ASSERT_NE(other, nullptr) << "another heap: not counted";
         EXPECT_EQ(MsgQ_free(other), MsgQ_S_SUCCESS);
         MsgQ_Msg first = MsgQ_alloc(kHeap, 44);
         ASSERT_NE(first, nullptr);
         EXPECT_EQ(MsgQ_free(first), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_alloc(kHeap, 44), nullptr);
         EXPECT_EQ(msgq::messagesOut(e.heap), 1u) << "only the case's own message is out";
         MsgQ_Msg third = MsgQ_alloc(kHeap, 44);
         ASSERT_NE(third, nullptr);
         EXPECT_EQ(MsgQ_free(third), MsgQ_S_SUCCESS);
     }},
    {"MsgQ_setReplyQueue#2=fail",
     [](Env &e) {
         MsgQ_Msg first = MsgQ_alloc(kHeap, 44);
         MsgQ_setReplyQueue(e.q, first);
         EXPECT_EQ(first->replyId, e.id & 0xFFFF);
         EXPECT_EQ(MsgQ_free(first), MsgQ_S_SUCCESS);
         // This second call is planned to fail. No status is looked at, so the proof is that both
         // reply fields still hold what alloc put there.
         MsgQ_setReplyQueue(e.q, e.msg);
         EXPECT_EQ(e.msg->replyId, MsgQ_INVALIDMSGID);
         EXPECT_EQ(e.msg->replyProc, MsgQ_INVALIDMSGID);
         MsgQ_setReplyQueue(e.q, e.msg);
         EXPECT_EQ(e.msg->replyId, e.id & 0xFFFF);
         EXPECT_EQ(e.msg->replyProc, e.id >> 16);
     }},
    {"MsgQ_put#2=fail",
     [](Env &e) {
         MsgQ_Msg first = MsgQ_alloc(kHeap, 44);
         ASSERT_EQ(MsgQ_put(e.id, first), MsgQ_S_SUCCESS);
         // Takes first back, so that the queue is empty before the failing put and queueEmpty can
         // tell whether that put delivered anything.
         ASSERT_EQ(MsgQ_get(e.q, &first, 0), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_free(first), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_put(e.id, e.msg), MsgQ_E_FAIL);
         EXPECT_EQ(e.msg->dstId, MsgQ_INVALIDMSGID) << "header untouched";
         EXPECT_TRUE(e.queueEmpty());
         ASSERT_EQ(MsgQ_put(e.id, e.msg), MsgQ_S_SUCCESS) << "still the sender's to send";
         MsgQ_Msg got = nullptr;
         ASSERT_EQ(MsgQ_get(e.q, &got, 0), MsgQ_S_SUCCESS);
         // got is the same message as e.msg, so the destructor of Env frees it through e.msg.
         EXPECT_EQ(got, e.msg);
     }},
    {"MsgQ_get#2=fail",
     [](Env &e) {
         MsgQ_Msg got = nullptr;
         // A timeout counts as the first call, although it delivers nothing.
         EXPECT_EQ(MsgQ_get(e.q, &got, 0), MsgQ_E_TIMEOUT);
         ASSERT_EQ(MsgQ_put(e.id, e.msg), MsgQ_S_SUCCESS);
         // The planned failure must be returned even though a message is ready, and must not take
         // it from the queue.
         EXPECT_EQ(MsgQ_get(e.q, &got, MsgQ_FOREVER), MsgQ_E_FAIL);
         EXPECT_EQ(got, nullptr);
         ASSERT_EQ(MsgQ_get(e.q, &got, 0), MsgQ_S_SUCCESS) << "the message is still queued";
         EXPECT_EQ(got, e.msg);
     }},
    {"MsgQ_free#2=fail",
     [](Env &e) {
         EXPECT_EQ(MsgQ_free(MsgQ_alloc(kHeap, 44)), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_free(e.msg), MsgQ_E_FAIL);
         // The one message out is e.msg, which the failed free did not return.
         EXPECT_EQ(msgq::messagesOut(e.heap), 1u);
         EXPECT_EQ(MsgQ_free(e.msg), MsgQ_S_SUCCESS);
         // Keeps the destructor of Env from freeing the message a second time.
         e.msg = nullptr;
     }},
    {"MsgQ_close#2=fail",
     [](Env &e) {
         MsgQ_QueueId second;
         ASSERT_EQ(MsgQ_open("faults", &second), MsgQ_S_SUCCESS);
         EXPECT_EQ(MsgQ_close(&second), MsgQ_S_SUCCESS);
         MsgQ_QueueId before = e.id;
         EXPECT_EQ(MsgQ_close(&e.id), MsgQ_E_FAIL);
         EXPECT_EQ(e.id, before);
         EXPECT_EQ(MsgQ_close(&e.id), MsgQ_S_SUCCESS);
         // With the id invalid again, the destructor of Env does not close it twice.
         EXPECT_EQ(e.id, MsgQ_INVALIDQUEUEID);
     }},
    {"MsgQ_delete#2=fail",
     [](Env &e) {
         MsgQ_Handle first = MsgQ_create(nullptr, nullptr);
         EXPECT_EQ(MsgQ_delete(&first), MsgQ_S_SUCCESS);
         MsgQ_Handle before = e.q;
         EXPECT_EQ(MsgQ_delete(&e.q), MsgQ_E_FAIL);
         EXPECT_EQ(e.q, before);
         MsgQ_QueueId id;
         ASSERT_EQ(MsgQ_open("faults", &id), MsgQ_S_SUCCESS) << "the queue is still there";
         EXPECT_EQ(MsgQ_close(&id), MsgQ_S_SUCCESS);
         // The id that Env opened is still open here, so its destructor closes it after the queue
         // has gone and expects that to succeed.
         EXPECT_EQ(MsgQ_delete(&e.q), MsgQ_S_SUCCESS);
     }},
};

struct MsgQFaults : ::testing::TestWithParam<Case> {};

TEST_P(MsgQFaults, SecondCallFailsAndChangesNothing) {
    // Env comes before the plan, so its own calls are not counted. A fatal assertion inside steps
    // returns only from the lambda, and the destructor still cleans up.
    Env env;
    std::string error;
    ASSERT_TRUE(fault::set(GetParam().rule, &error)) << error;
    GetParam().steps(env);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, MsgQFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string op = info.param.rule;
                             // Gtest allows only letters, digits and underscores in these names,
                             // so just the operation is kept. In "MsgQ_open:faults#2=fail" the
                             // underscore is at 4 and the colon at 9, giving substr(5, 4), "open".
                             return op.substr(op.find('_') + 1, op.find_first_of(":#") - op.find('_') - 1);
                         });

} // namespace
