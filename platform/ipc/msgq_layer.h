// The message queue layer that all processors of the SoC share. Every operation names the
// processor that performs it, so that the layer can tell who holds a message and who may receive
// on a queue. The host's MsgQ API and the co-processors' firmware both come through here; only the
// host's API is subject to the fault plan.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <ipc_msgq.h>

namespace msgq {

using Proc = UInt16;

// Processor ids: each co-processor has its core number, the host comes after them.
constexpr Proc kHostProc = 3;
constexpr Proc kProcs = 4;

MsgQ_Handle create(Proc self, CString name);
Int destroy(Proc self, MsgQ_Handle *handle);
Int open(Proc self, CString name, MsgQ_QueueId *queueId);
Int close(Proc self, MsgQ_QueueId *queueId);
MsgQ_Msg alloc(Proc self, UInt16 heapId, UInt32 size);
Int release(Proc self, MsgQ_Msg msg);
Int put(Proc self, MsgQ_QueueId queueId, MsgQ_Msg msg);
// A wait that cancel ends: once *cancel is set and wakeWaiters() has run, get fails with
// MsgQ_E_INVALIDSTATE.
Int get(Proc self, MsgQ_Handle handle, MsgQ_Msg *msg, UInt timeout,
        const std::atomic<bool> *cancel = nullptr);
Int setReplyQueue(Proc self, MsgQ_Handle handle, MsgQ_Msg msg);
MsgQ_QueueId queueId(MsgQ_Handle handle);
Int registerHeap(Ptr heap, UInt16 heapId);
Int unregisterHeap(UInt16 heapId);

// The bytes really allocated for msg, whatever its header says; 0 for an unknown message.
UInt32 capacity(MsgQ_Msg msg);

// Waits until `count` opens of name have failed (see failedOpens) or cancel is set; false if
// cancelled.
bool waitFailedOpens(const std::string &name, uint64_t count, const std::atomic<bool> &cancel);

// Wakes every waiter of the layer so that it looks at its cancel flag again.
void wakeWaiters();

} // namespace msgq
