/* The inter-processor message queues (host side). A status of 0 or more is success, a negative
 * one a failure. Messages come from registered heaps; once put, a message belongs to its receiver. */
#ifndef IPC_MSGQ_H
#define IPC_MSGQ_H

#include <rt_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MsgQ_S_SUCCESS 0
#define MsgQ_E_FAIL (-1)
#define MsgQ_E_INVALIDARG (-2)
#define MsgQ_E_MEMORY (-3)
#define MsgQ_E_NOTFOUND (-5)
#define MsgQ_E_TIMEOUT (-6)
#define MsgQ_E_INVALIDSTATE (-7)
#define MsgQ_E_INVALIDMSG (-8)
#define MsgQ_E_INVALIDHEAPID (-9)

#define MsgQ_FOREVER (~(0u))
#define MsgQ_INVALIDMSGID 0xFFFF
#define MsgQ_INVALIDQUEUEID 0xFFFFFFFFu
#define MsgQ_MAXMSGSIZE 0x10000u /* the heaps' block size */

/* flags of a freshly allocated message: the header layout's version. */
#define MsgQ_HEADERVERSION 0x2000

/* The header at the start of every message, 32 bytes, as it lies in shared memory. */
typedef struct MsgQ_MsgHeader {
    UInt32 reserved0;
    UInt32 reserved1;
    UInt32 msgSize;   /* whole message in bytes, set at allocation */
    UInt16 flags;
    UInt16 msgId;     /* the sender's message id; MsgQ_INVALIDMSGID until set */
    UInt16 dstId;     /* destination queue index */
    UInt16 dstProc;   /* destination processor */
    UInt16 replyId;   /* reply queue index; MsgQ_INVALIDMSGID until set */
    UInt16 replyProc; /* reply queue's processor; MsgQ_INVALIDMSGID until set */
    UInt16 srcProc;   /* source processor */
    UInt16 heapId;    /* heap the message came from */
    UInt16 seqNum;
    UInt16 reserved;
} MsgQ_MsgHeader;

typedef MsgQ_MsgHeader *MsgQ_Msg;
typedef struct MsgQ_Object *MsgQ_Handle;
typedef UInt32 MsgQ_QueueId; /* high 16 bits: processor id, low 16 bits: queue index */

typedef struct MsgQ_Params {
    Int reserved;
} MsgQ_Params;

/* A queue this processor receives on; name may be NULL for an anonymous queue. NULL on failure,
 * also when a queue of that name exists already. */
MsgQ_Handle MsgQ_create(CString name, const MsgQ_Params *params);
/* Removes a queue created here and clears *handlePtr; messages still in it go back to their heap,
 * and a MsgQ_get waiting on it fails. */
Int MsgQ_delete(MsgQ_Handle *handlePtr);
/* Finds a queue by name, on any processor; MsgQ_E_NOTFOUND until one of that name exists. */
Int MsgQ_open(CString name, MsgQ_QueueId *queueId);
/* Releases an id obtained with MsgQ_open and sets *queueId to MsgQ_INVALIDQUEUEID. */
Int MsgQ_close(MsgQ_QueueId *queueId);
/* A message of size bytes (the header up to MsgQ_MAXMSGSIZE) from a registered heap, its header
 * initialised and its payload zeroed; NULL on failure. */
MsgQ_Msg MsgQ_alloc(UInt16 heapId, UInt32 size);
/* Returns a message to its heap; refused for a message this processor does not hold (one that
 * sits in a queue, or belongs to another processor). */
Int MsgQ_free(MsgQ_Msg msg);
/* Sends msg to queueId, filling dstId, dstProc, srcProc and seqNum; from success on, the message
 * belongs to the receiver. Queues deliver in the order of their puts. */
Int MsgQ_put(MsgQ_QueueId queueId, MsgQ_Msg msg);
/* Waits up to timeout milliseconds (MsgQ_FOREVER: no limit) for a message on handle; then *msg is
 * the message, which belongs to this processor. MsgQ_E_TIMEOUT when the time runs out; *msg is
 * left as it was on every failure. */
Int MsgQ_get(MsgQ_Handle handle, MsgQ_Msg *msg, UInt timeout);
/* The id by which other processors reach a queue created here. */
MsgQ_QueueId MsgQ_getQueueId(MsgQ_Handle handle);
/* Names handle's queue as the reply queue in msg's header: replyId its index, replyProc its
 * processor. */
Void MsgQ_setReplyQueue(MsgQ_Handle handle, MsgQ_Msg msg);
/* Makes a heap known under heapId so that MsgQ_alloc can draw from it. */
Int MsgQ_registerHeap(Ptr heap, UInt16 heapId);
Int MsgQ_unregisterHeap(UInt16 heapId);

#define MsgQ_getMsgId(msg) (((MsgQ_Msg)(msg))->msgId)
#define MsgQ_setMsgId(msg, id) (((MsgQ_Msg)(msg))->msgId = (UInt16)(id))
#define MsgQ_getMsgSize(msg) (((MsgQ_Msg)(msg))->msgSize)

#ifdef __cplusplus
static_assert(sizeof(MsgQ_MsgHeader) == 32, "MsgQ_MsgHeader is 32 bytes");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, msgSize) == 8, "msgSize at 8");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, flags) == 12, "flags at 12");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, msgId) == 14, "msgId at 14");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, dstId) == 16, "dstId at 16");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, dstProc) == 18, "dstProc at 18");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, replyId) == 20, "replyId at 20");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, replyProc) == 22, "replyProc at 22");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, srcProc) == 24, "srcProc at 24");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, heapId) == 26, "heapId at 26");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, seqNum) == 28, "seqNum at 28");
static_assert(__builtin_offsetof(MsgQ_MsgHeader, reserved) == 30, "reserved at 30");
#endif

#ifdef __cplusplus
}
#endif

#endif
