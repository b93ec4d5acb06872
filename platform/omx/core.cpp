// The OpenMAX IL core of the host: bring-up of the co-processors and the handles.
#include "planned_fault.h"
#include "proxy.h"
#include "registry.h"

#include "ipc_host.h"
#include "vproc_core.h"

#include <OMX_Core.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// The one lock guards both the up flag and the handle map. A proxy is in the map from a successful
// OMX_GetHandle until OMX_FreeHandle or OMX_Deinit takes it out to release it.
struct Core {
    std::mutex lock;
    bool up = false; // from OMX_Init to OMX_Deinit
    std::unordered_map<OMX_HANDLETYPE, omx::Proxy *> handles;
};

Core &core() {
    static Core *c = new Core; // never destroyed: handles may outlive main
    return *c;
}

} // namespace

extern "C" {

OMX_ERRORTYPE OMX_Init(void) {
    Core &c = core();
    std::lock_guard<std::mutex> hold(c.lock);
    // Calls are not counted: a repeated OMX_Init succeeds without effect, and a single OMX_Deinit
    // takes the core down.
    if (c.up)
        return OMX_ErrorNone;
    if (IpcHost_setup() < 0)
        return OMX_ErrorHardware;
    vproc::attach();
    c.up = true;
    return OMX_ErrorNone;
}

// Releases the handles still open, as OMX_FreeHandle would, then the co-processors.
OMX_ERRORTYPE OMX_Deinit(void) {
    Core &c = core();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.up)
        return OMX_ErrorNotReady;
    for (auto &h : c.handles)
        h.second->release();
    c.handles.clear();
    // The co-processors are detached before the IPC host is torn down, the reverse of the order in
    // OMX_Init.
    vproc::detach();
    IpcHost_teardown();
    c.up = false;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength,
                                    OMX_U32 nIndex) {
    Core &c = core();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.up)
        return OMX_ErrorNotReady;
    if (!cComponentName)
        return OMX_ErrorBadParameter;
    std::string name;
    if (!omx::componentName(nIndex, &name))
        return OMX_ErrorNoMore;
    // The terminating zero needs room as well: a name of 10 characters needs nNameLength of at
    // least 11.
    if (name.size() >= nNameLength)
        return OMX_ErrorBadParameter;
    std::memcpy(cComponentName, name.c_str(), name.size() + 1);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE *pCallBacks) {
    if (!pHandle)
        return OMX_ErrorBadParameter;
    *pHandle = nullptr;
    Core &c = core();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.up)
        return OMX_ErrorNotReady;
    if (!cComponentName || !pCallBacks)
        return OMX_ErrorBadParameter;
    omx::ComponentInit init = omx::findComponent(cComponentName);
    if (!init)
        return OMX_ErrorComponentNotFound;
    omx::Proxy *p = nullptr;
    if (OMX_ERRORTYPE err = omx::Proxy::create(init, pAppData, *pCallBacks, &p))
        return err;
    // The fault plan is asked only once the proxy exists, so both planned outcomes must release
    // it. Refuse returns the planned error, while NoHandle returns OMX_ErrorNone with *pHandle
    // still null.
    fault::Action fault = fault::check("GetHandle", cComponentName);
    if (fault.kind == fault::Kind::Refuse || fault.kind == fault::Kind::NoHandle) {
        p->release();
        return fault.kind == fault::Kind::Refuse ? omx::asError(fault.value) : OMX_ErrorNone;
    }
    c.handles.emplace(p->handle(), p);
    *pHandle = p->handle();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
    Core &c = core();
    omx::Proxy *p;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.up)
            return OMX_ErrorNotReady;
        auto it = c.handles.find(hComponent);
        if (it == c.handles.end())
            return OMX_ErrorBadParameter;
        p = it->second;
        // Its own callback thread cannot wait for itself to end.
        if (p->onCallbackThread())
            return OMX_ErrorIncorrectStateOperation;
        // A refusal comes before the erase, so the handle stays registered and can be freed again
        // later.
        if (OMX_ERRORTYPE refused = omx::refusal(fault::check("FreeHandle")))
            return refused;
        // Erasing under the lock gives this caller sole charge of the proxy: a second
        // OMX_FreeHandle gets OMX_ErrorBadParameter, and OMX_Deinit no longer sees it.
        c.handles.erase(it);
    }
    // The lock is already dropped here, so other core calls are not held up while the proxy shuts
    // down.
    return p->release();
}

} // extern "C"
