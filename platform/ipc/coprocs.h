// The co-processors of the emulated SoC: what the host's bring-up and their firmware need to know.
#pragma once

#include <coretype.h>
#include <rt_types.h>

#include "msgq_layer.h"

namespace coproc {

struct Coproc {
    CoreType core;
    msgq::Proc proc;         // its processor id in the message queue layer
    const char *serverQueue; // its logger configuration server's queue
    UInt16 heapId;           // the id under which the host registers the message heap for it
};

extern const Coproc kCoprocs[CoreType_NUM];

} // namespace coproc
