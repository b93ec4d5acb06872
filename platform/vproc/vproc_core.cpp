/*
 * Registers the scaler's init entry under kScalerName, and removes it again.
 */
#include "vproc_core.h"

#include "omx_registry.h"
#include "scaler.h"

namespace vproc {

void attach() { omx::registerComponent(kScalerName, Scaler::init); }

void detach() { omx::unregisterComponent(kScalerName); }

} // namespace vproc
