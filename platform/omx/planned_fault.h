// What the fault plan has in store for a call, in OMX terms.
#pragma once

#include "fault_plan.h"

#include <OMX_Core.h>

namespace omx {

inline OMX_ERRORTYPE asError(int64_t planned) {
    return static_cast<OMX_ERRORTYPE>(static_cast<OMX_S32>(static_cast<OMX_U32>(planned)));
}

// The plan's refusal of a call, or OMX_ErrorNone. Calls that are not commands know no other
// action.
inline OMX_ERRORTYPE refusal(const fault::Action &action) {
    return action.kind == fault::Kind::Refuse ? asError(action.value) : OMX_ErrorNone;
}

} // namespace omx
