// The shared state of the message queue layer: queues by processor and index, the messages that
// are out with their owners, the registered heaps. One lock guards it all; each queue has its own
// condition so that a put wakes only that queue's receivers.
#include "msgq_layer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "msgq_heap.h"
#include "msgq_probe.h"

// A handle is the plain address of this object. The layer's slot owns it, and a get that is
// waiting shares that ownership.
struct MsgQ_Object {
    msgq::Proc proc = 0;
    UInt16 index = 0;
    std::string name; // empty for an anonymous queue
    std::deque<MsgQ_Msg> messages;
    std::condition_variable arrived;
    // Tells a get that still holds the queue that destroy has taken it out of the layer.
    bool deleted = false;
};

namespace msgq {
namespace {

// Index MsgQ_INVALIDMSGID stays unused: it marks an unset reply queue in a header.
constexpr size_t kMaxQueuesPerProc = MsgQ_INVALIDMSGID;

// Bookkeeping for one message. The map key points at the start of bytes, so erasing the entry is
// what frees the message's memory.
struct Message {
    std::unique_ptr<unsigned char[]> bytes;
    UInt32 size = 0;
    const Heap *heap = nullptr;
    Proc owner = 0;               // the processor the message belongs to
    MsgQ_Object *queue = nullptr; // the queue it waits in, while in transit
};

struct Layer {
    std::mutex lock;
    // A destroyed queue leaves a null slot, so that the indices of the others, which are part of
    // their ids, do not shift.
    std::vector<std::shared_ptr<MsgQ_Object>> queues[kProcs]; // by processor, then index
    std::unordered_map<MsgQ_Msg, Message> messages;
    std::map<UInt16, const Heap *> heaps;
    // A multiset, since a processor may open the same queue several times and each close gives
    // back one of those opens.
    std::multiset<std::pair<Proc, MsgQ_QueueId>> opened;
    std::map<std::string, uint64_t> failedOpens;
    std::condition_variable openFailed;
    UInt16 seqNum[kProcs] = {};
};

// Never destroyed: co-processor threads may still be in the layer while the process exits.
Layer &layer() {
    static Layer *l = new Layer;
    return *l;
}

// Processor 1, index 3 gives 0x00010003; byId() takes it apart again.
MsgQ_QueueId idOf(const MsgQ_Object &q) { return (MsgQ_QueueId(q.proc) << 16) | q.index; }

// The rest is called with the lock held.

std::shared_ptr<MsgQ_Object> byHandle(Layer &l, MsgQ_Handle handle) {
    if (!handle)
        return nullptr;
    // Compares addresses without dereferencing the handle, so an unknown one yields null.
    for (auto &slots : l.queues)
        for (auto &q : slots)
            if (q.get() == handle)
                return q;
    return nullptr;
}

MsgQ_Object *byId(Layer &l, MsgQ_QueueId id) {
    Proc proc = Proc(id >> 16);
    size_t index = id & 0xFFFF;
    // MsgQ_INVALIDQUEUEID is refused here at the latest by its index, 0xFFFF, because a processor
    // has at most 65535 slots. A slot emptied by destroy gives null below.
    if (proc >= kProcs || index >= l.queues[proc].size())
        return nullptr;
    return l.queues[proc][index].get();
}

MsgQ_Object *byName(Layer &l, const std::string &name) {
    // Anonymous queues store an empty name. Without this check they would match each other, and
    // create would refuse the second one as a duplicate.
    if (name.empty())
        return nullptr;
    for (auto &slots : l.queues)
        for (auto &q : slots)
            if (q && q->name == name)
                return q.get();
    return nullptr;
}

// The message self holds in hand (not in a queue); null with *status set otherwise.
Message *held(Layer &l, Proc self, MsgQ_Msg msg, Int *status) {
    // Looks the address up before anything reads the header, so a pointer that is not a live
    // message is not followed.
    auto it = l.messages.find(msg);
    if (it == l.messages.end()) {
        *status = MsgQ_E_INVALIDMSG;
        return nullptr;
    }
    // put names the receiver as owner at once, so the queue must be checked too: a message in
    // transit is in nobody's hand, not even its new owner's.
    if (it->second.queue || it->second.owner != self) {
        *status = MsgQ_E_INVALIDSTATE;
        return nullptr;
    }
    return &it->second;
}

} // namespace

MsgQ_Handle create(Proc self, CString name) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    std::string n = name ? name : "";
    // Names are unique across all processors, because open searches by name alone.
    if (self >= kProcs || byName(l, n))
        return nullptr;
    auto &slots = l.queues[self];
    size_t index = 0;
    // Takes the lowest free slot: with 0 and 2 in use, the new queue gets index 1.
    while (index < slots.size() && slots[index])
        ++index;
    if (index == kMaxQueuesPerProc)
        return nullptr;
    if (index == slots.size())
        slots.emplace_back();
    auto q = std::make_shared<MsgQ_Object>();
    q->proc = self;
    q->index = UInt16(index);
    q->name = n;
    slots[index] = q;
    return q.get();
}

Int destroy(Proc self, MsgQ_Handle *handle) {
    if (!handle)
        return MsgQ_E_INVALIDARG;
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    std::shared_ptr<MsgQ_Object> q = byHandle(l, *handle);
    if (!q || q->proc != self)
        return MsgQ_E_INVALIDARG;
    // What still waits in the queue would have been the receiver's: it goes back to its heap.
    for (MsgQ_Msg msg : q->messages)
        l.messages.erase(msg);
    q->messages.clear();
    // Waiting receivers are woken to see the flag; their shared reference keeps the object alive
    // after the slot is reset below.
    q->deleted = true;
    q->arrived.notify_all();
    l.queues[q->proc][q->index].reset();
    *handle = nullptr;
    return MsgQ_S_SUCCESS;
}

Int open(Proc self, CString name, MsgQ_QueueId *queueId) {
    if (!name || !queueId)
        return MsgQ_E_INVALIDARG;
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    if (MsgQ_Object *q = byName(l, name)) {
        *queueId = idOf(*q);
        // Recorded so that close can tell an id this processor opened from one it did not.
        l.opened.emplace(self, *queueId);
        return MsgQ_S_SUCCESS;
    }
    // Counted by name, for waitFailedOpens and the probe.
    ++l.failedOpens[name];
    l.openFailed.notify_all();
    return MsgQ_E_NOTFOUND;
}

Int close(Proc self, MsgQ_QueueId *queueId) {
    if (!queueId)
        return MsgQ_E_INVALIDARG;
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    // Looks at the record of opens and not at the queue, so an id can still be closed after its
    // queue was destroyed.
    auto it = l.opened.find({self, *queueId});
    if (it == l.opened.end())
        return MsgQ_E_NOTFOUND;
    l.opened.erase(it);
    *queueId = MsgQ_INVALIDQUEUEID;
    return MsgQ_S_SUCCESS;
}

MsgQ_Msg alloc(Proc self, UInt16 heapId, UInt32 size) {
    if (size < sizeof(MsgQ_MsgHeader) || size > MsgQ_MAXMSGSIZE)
        return nullptr;
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    auto heap = l.heaps.find(heapId);
    if (heap == l.heaps.end())
        return nullptr;
    Message m;
    // The trailing () zeroes the block, payload included, and nothrow turns a failed allocation
    // into the null tested next.
    m.bytes.reset(new (std::nothrow) unsigned char[size]());
    if (!m.bytes)
        return nullptr;
    m.size = size;
    m.heap = heap->second;
    m.owner = self;
    // The header is built at the start of the block, so msg is both the block's address and the
    // map key.
    MsgQ_Msg msg = new (m.bytes.get()) MsgQ_MsgHeader{};
    msg->msgSize = size;
    msg->flags = MsgQ_HEADERVERSION;
    msg->msgId = MsgQ_INVALIDMSGID;
    msg->dstId = MsgQ_INVALIDMSGID;
    msg->dstProc = MsgQ_INVALIDMSGID;
    msg->replyId = MsgQ_INVALIDMSGID;
    msg->replyProc = MsgQ_INVALIDMSGID;
    msg->srcProc = self;
    msg->heapId = heapId;
    // Moving the Message hands over the pointer to the block, not its contents, so msg stays
    // valid.
    l.messages.emplace(msg, std::move(m));
    return msg;
}

Int release(Proc self, MsgQ_Msg msg) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    Int status = MsgQ_S_SUCCESS;
    if (!held(l, self, msg, &status))
        return status;
    l.messages.erase(msg);
    return MsgQ_S_SUCCESS;
}

Int put(Proc self, MsgQ_QueueId queueId, MsgQ_Msg msg) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    Int status = MsgQ_S_SUCCESS;
    Message *m = held(l, self, msg, &status);
    if (!m)
        return status;
    // Resolved before the header or owner is changed: on failure the message is still in the
    // sender's hand, unaltered.
    MsgQ_Object *q = byId(l, queueId);
    if (!q)
        return MsgQ_E_NOTFOUND;
    msg->dstId = q->index;
    msg->dstProc = q->proc;
    msg->srcProc = self;
    // Numbered per sending processor, across all its destinations. The first put gets 1, and after
    // 65535 the count wraps to 0.
    msg->seqNum = ++l.seqNum[self];
    // From here on held() refuses the message to everyone until get takes it out of the queue.
    m->owner = q->proc;
    m->queue = q;
    q->messages.push_back(msg);
    q->arrived.notify_all();
    return MsgQ_S_SUCCESS;
}

Int get(Proc self, MsgQ_Handle handle, MsgQ_Msg *msg, UInt timeout,
        const std::atomic<bool> *cancel) {
    if (!msg)
        return MsgQ_E_INVALIDARG;
    Layer &l = layer();
    std::unique_lock<std::mutex> hold(l.lock);
    // Shared, so that the queue outlives a MsgQ_delete that ends this wait.
    std::shared_ptr<MsgQ_Object> q = byHandle(l, handle);
    if (!q || q->proc != self)
        return MsgQ_E_INVALIDARG;
    auto ended = [&] { return q->deleted || (cancel && cancel->load()); };
    // Evaluated under the lock before sleeping and after each wake, so a message already queued is
    // taken without waiting and a timeout of 0 merely polls.
    auto ready = [&] { return !q->messages.empty() || ended(); };
    if (timeout == MsgQ_FOREVER)
        q->arrived.wait(hold, ready);
    else if (!q->arrived.wait_for(hold, std::chrono::milliseconds(timeout), ready))
        return MsgQ_E_TIMEOUT;
    // Comes before the message is taken: a cancelled get leaves queued messages in place, and a
    // deleted queue has none left, so front() would be invalid.
    if (ended())
        return MsgQ_E_INVALIDSTATE;
    MsgQ_Msg got = q->messages.front();
    q->messages.pop_front();
    Message &m = l.messages.at(got);
    m.queue = nullptr;
    m.owner = self;
    *msg = got;
    return MsgQ_S_SUCCESS;
}

Int setReplyQueue(Proc self, MsgQ_Handle handle, MsgQ_Msg msg) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    std::shared_ptr<MsgQ_Object> q = byHandle(l, handle);
    if (!q || q->proc != self)
        return MsgQ_E_INVALIDARG;
    Int status = MsgQ_S_SUCCESS;
    // The message must be in the caller's hand, since this writes into its header.
    if (!held(l, self, msg, &status))
        return status;
    msg->replyId = q->index;
    msg->replyProc = q->proc;
    return MsgQ_S_SUCCESS;
}

MsgQ_QueueId queueId(MsgQ_Handle handle) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    std::shared_ptr<MsgQ_Object> q = byHandle(l, handle);
    return q ? idOf(*q) : MsgQ_INVALIDQUEUEID;
}

Int registerHeap(Ptr heap, UInt16 heapId) {
    if (!heap)
        return MsgQ_E_INVALIDARG;
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    // emplace does not overwrite, so an id already taken keeps its heap and the call fails. The
    // pointer must be to a msgq::Heap, as the cast cannot check it.
    if (!l.heaps.emplace(heapId, static_cast<const Heap *>(heap)).second)
        return MsgQ_E_INVALIDHEAPID;
    return MsgQ_S_SUCCESS;
}

Int unregisterHeap(UInt16 heapId) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    // Messages out from it stay valid and can still be freed.
    return l.heaps.erase(heapId) ? MsgQ_S_SUCCESS : MsgQ_E_INVALIDHEAPID;
}

// Gives the size recorded at allocation, which a holder cannot alter as it can msgSize in the
// header; 0 for an unknown message.
UInt32 capacity(MsgQ_Msg msg) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    auto it = l.messages.find(msg);
    return it == l.messages.end() ? 0 : it->second.size;
}

bool waitFailedOpens(const std::string &name, uint64_t count, const std::atomic<bool> &cancel) {
    Layer &l = layer();
    std::unique_lock<std::mutex> hold(l.lock);
    // count is a total since the process began, not a number of further failures, so a caller adds
    // what it wants to failedOpens() first.
    l.openFailed.wait(hold, [&] { return l.failedOpens[name] >= count || cancel.load(); });
    // Cancellation wins even if the count was reached as well.
    return !cancel.load();
}

void wakeWaiters() {
    Layer &l = layer();
    // The caller sets its cancel flag first. Taking the lock then ensures that a waiter either has
    // yet to test the flag or is already asleep and gets the notification, so no wake is lost.
    std::lock_guard<std::mutex> hold(l.lock);
    for (auto &slots : l.queues)
        for (auto &q : slots)
            if (q)
                q->arrived.notify_all();
    l.openFailed.notify_all();
}

uint64_t failedOpens(const std::string &name) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    auto it = l.failedOpens.find(name);
    return it == l.failedOpens.end() ? 0 : it->second;
}

Heap &sharedHeap() {
    static Heap region0{"shared region 0"};
    return region0;
}

std::size_t messagesOut(const Heap &heap) {
    Layer &l = layer();
    std::lock_guard<std::mutex> hold(l.lock);
    std::size_t n = 0;
    // Compares heap addresses rather than ids, so messages drawn under different ids of one heap
    // are counted together, even after an id is unregistered.
    for (const auto &m : l.messages)
        if (m.second.heap == &heap)
            ++n;
    return n;
}

} // namespace msgq
