// The core's side of the component registry (omx_registry.h is the registering side).
#pragma once

#include "omx_registry.h"

#include <string>

namespace omx {

// The init of the component registered under name; empty if there is none.
ComponentInit findComponent(const std::string &name);

// The name of the index-th component in the order of registration; false past the last.
bool componentName(OMX_U32 index, std::string *name);

} // namespace omx
