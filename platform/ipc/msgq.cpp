// The host processor's MsgQ API. Each step asks the fault plan once per call, so that tests can
// make it fail; the co-processors' firmware uses the layer directly and is never hit by these.
#include <ipc_msgq.h>

#include <string>

#include <fault_plan.h>

#include "msgq_layer.h"

using msgq::kHostProc;

namespace {

// True for a planned Fail alone; an action of another kind lets the call go ahead.
bool faulted(const char *op, const std::string &selector = "") {
    return fault::check(op, selector).kind == fault::Kind::Fail;
}

} // namespace

MsgQ_Handle MsgQ_create(CString name, const MsgQ_Params *) {
    if (faulted("MsgQ_create"))
        return nullptr;
    return msgq::create(kHostProc, name);
}

Int MsgQ_delete(MsgQ_Handle *handlePtr) {
    if (faulted("MsgQ_delete"))
        return MsgQ_E_FAIL;
    return msgq::destroy(kHostProc, handlePtr);
}

Int MsgQ_open(CString name, MsgQ_QueueId *queueId) {
    // The selector lets a plan single out one queue. A null name is replaced here because
    // std::string cannot be built from it; the layer still receives the null and answers
    // MsgQ_E_INVALIDARG.
    if (faulted("MsgQ_open", name ? name : ""))
        return MsgQ_E_FAIL;
    return msgq::open(kHostProc, name, queueId);
}

Int MsgQ_close(MsgQ_QueueId *queueId) {
    if (faulted("MsgQ_close"))
        return MsgQ_E_FAIL;
    return msgq::close(kHostProc, queueId);
}

MsgQ_Msg MsgQ_alloc(UInt16 heapId, UInt32 size) {
    // The selector is the heap id in decimal, such as "4".
    if (faulted("MsgQ_alloc", std::to_string(heapId)))
        return nullptr;
    return msgq::alloc(kHostProc, heapId, size);
}

Int MsgQ_free(MsgQ_Msg msg) {
    if (faulted("MsgQ_free"))
        return MsgQ_E_FAIL;
    return msgq::release(kHostProc, msg);
}

Int MsgQ_put(MsgQ_QueueId queueId, MsgQ_Msg msg) {
    // A planned failure returns before ownership moves, so the caller still has to free the
    // message or send it again.
    if (faulted("MsgQ_put"))
        return MsgQ_E_FAIL;
    return msgq::put(kHostProc, queueId, msg);
}

Int MsgQ_get(MsgQ_Handle handle, MsgQ_Msg *msg, UInt timeout) {
    // On a planned failure a waiting message stays queued and *msg is untouched.
    if (faulted("MsgQ_get"))
        return MsgQ_E_FAIL;
    return msgq::get(kHostProc, handle, msg, timeout);
}

MsgQ_QueueId MsgQ_getQueueId(MsgQ_Handle handle) { return msgq::queueId(handle); }

Void MsgQ_setReplyQueue(MsgQ_Handle handle, MsgQ_Msg msg) {
    // With no status to return, a failure shows just in the header's reply fields, which keep
    // their previous values.
    if (faulted("MsgQ_setReplyQueue"))
        return;
    msgq::setReplyQueue(kHostProc, handle, msg);
}

// Heaps belong to no processor, so no id is passed; the fault plan is not consulted either.
Int MsgQ_registerHeap(Ptr heap, UInt16 heapId) { return msgq::registerHeap(heap, heapId); }

Int MsgQ_unregisterHeap(UInt16 heapId) { return msgq::unregisterHeap(heapId); }
