// Message heaps: the shared memory that MsgQ_alloc draws messages from.
#pragma once

#include <cstddef>

namespace msgq {

// A heap of shared memory. MsgQ_registerHeap(&heap, id) makes it known under an id; one heap may
// be known under several ids. Keep it alive while it is registered or any of its messages is out.
struct Heap {
    const char *name;
};

// Shared memory region 0's heap, which IpcHost_setup registers for the three co-processors.
Heap &sharedHeap();

// Messages drawn from heap (under any of its ids) and not yet freed, wherever they are.
std::size_t messagesOut(const Heap &heap);

} // namespace msgq
