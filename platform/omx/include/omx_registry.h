// The components that the emulated co-processors offer, by name.
//
// A component is built by its init function, as a component library's entry point builds one:
// the core hands it a zeroed component table on the co-processor side (nSize and nVersion set),
// and the init fills pComponentPrivate and the entries it serves; an entry left null answers
// OMX_ErrorNotImplemented. The core then passes it the co-processor's callbacks through
// SetCallbacks, and at OMX_FreeHandle, in whatever state it is, calls its ComponentDeInit, which
// stops the component and frees everything it made.
//
// The host reaches the component only through the remote-call proxy. Every call runs on a
// firmware channel of the handle (one for EmptyThisBuffer, one for FillThisBuffer, one for the
// rest), and every callback waits until the host's callback thread has run it, its result being
// the host callback's. So a component sends its callbacks from its own threads, never from inside
// a call: the host may be waiting in that call. The headers it makes are its own; the host sees
// copies that the proxy keeps.
#pragma once

#include <OMX_Component.h>

#include <functional>
#include <string>

namespace omx {

using ComponentInit = std::function<OMX_ERRORTYPE(OMX_COMPONENTTYPE *component)>;

// Adds a component under name, before or after OMX_Init. OMX_ErrorBadParameter for an empty name,
// one of OMX_MAX_STRINGNAME_SIZE characters or more, a name already taken, or no init.
OMX_ERRORTYPE registerComponent(const std::string &name, ComponentInit init);

// Removes it; handles made from it stay valid. OMX_ErrorComponentNotFound for an unknown name.
OMX_ERRORTYPE unregisterComponent(const std::string &name);

} // namespace omx
