// What tests may watch of the message queue layer beyond the MsgQ API.
#pragma once

#include <cstdint>
#include <string>

namespace msgq {

// How many MsgQ_open calls, on any processor, have found no queue of this name so far.
uint64_t failedOpens(const std::string &name);

} // namespace msgq
