/*
 * Stands between a client and a component on the emulated co-processor. The client's calls enter
 * through a table of plain functions, are counted, and are forwarded over one of three channels:
 * one for emptying, one for filling, one for the rest. Callbacks take the opposite way: the
 * component's thread queues them for the delivery thread and waits for the client's result. Buffer
 * headers exist in pairs, joined by a Link, and are found from either side. One lock guards the
 * links, the hung commands, the callbacks and the call count; it is not held during a remote call
 * or a client callback.
 */
#include "proxy.h"

#include "planned_fault.h"
#include "short_of_resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace omx {

// One buffer as both sides know it: the client's header, which the proxy owns, and the
// component's header on the co-processor, which the component owns.
struct Proxy::Link {
    // The client holds a pointer to this very member, and links_ uses that pointer as its key, so
    // a Link must stay where it was allocated.
    OMX_BUFFERHEADERTYPE host{};
    OMX_BUFFERHEADERTYPE *remote = nullptr;
    // Kept apart from host.pBuffer, which the client can overwrite; onBufferDone restores the
    // pointer from here.
    OMX_U8 *address = nullptr; // the data as the host sees it
    OMX_U32 port = 0;
    bool withComponent = false; // sent to the component and not yet returned
};

// Counts a host call under way; once release() has begun, no call gets through.
class Proxy::Call {
public:
    // Testing closing_ and raising the count under one lock leaves no gap in which release() could
    // see zero calls while one is slipping in.
    explicit Call(Proxy &proxy) : proxy_(proxy) {
        std::lock_guard<std::mutex> hold(proxy_.lock_);
        open_ = !proxy_.closing_;
        if (open_)
            ++proxy_.calls_;
    }
    // Notifies while still holding the lock: release() deletes the proxy once its wait ends, so a
    // notification after unlocking could reach a destroyed condition variable. A call that was
    // turned away was not counted and must not lower the count.
    ~Call() {
        if (!open_)
            return;
        std::lock_guard<std::mutex> hold(proxy_.lock_);
        if (--proxy_.calls_ == 0)
            proxy_.quiet_.notify_all();
    }
    explicit operator bool() const { return open_; }

private:
    Proxy &proxy_;
    bool open_;
};

namespace {

// Checked before nSize is used as a copy length, so a wild value such as 0xFFFFFFFF is refused
// rather than copied.
constexpr OMX_U32 kLargestStructure = 4096; // what one call carries to the co-processor at most

OMX_VERSIONTYPE hostVersion() {
    OMX_VERSIONTYPE v;
    v.s.nVersionMajor = OMX_VERSION_MAJOR;
    v.s.nVersionMinor = OMX_VERSION_MINOR;
    v.s.nRevision = OMX_VERSION_REVISION;
    v.s.nStep = OMX_VERSION_STEP;
    return v;
}

// Builds the name under which the fault plan knows a command. Both tables follow the numbering of
// the OMX enums: StateSet with 2 gives "StateSet.Idle", Flush of port 1 gives "Flush.1", and
// values beyond the tables appear as decimal numbers.
std::string commandSelector(OMX_COMMANDTYPE cmd, OMX_U32 param) {
    static const char *const kCommands[] = {"StateSet", "Flush", "PortDisable", "PortEnable",
                                            "MarkBuffer"};
    static const char *const kStates[] = {"Invalid",   "Loaded", "Idle",
                                          "Executing", "Pause",  "WaitForResources"};
    auto c = static_cast<OMX_U32>(cmd);
    std::string name = c < 5 ? kCommands[c] : std::to_string(c);
    std::string arg =
        cmd == OMX_CommandStateSet && param < 6 ? kStates[param] : std::to_string(param);
    return name + "." + arg;
}

// Eight upper-case hex digits with leading zeros, so that each index has exactly one spelling:
// OMX_VND_IndexConfigAlgEnable gives "0x7F000063". That is ten characters and the terminator,
// within the 16 available.
std::string indexSelector(OMX_INDEXTYPE index) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(index));
    return text;
}

} // namespace

// Prepares both tables but does not touch the component; create() does that, since it can report
// an error.
Proxy::Proxy(OMX_PTR appData, const OMX_CALLBACKTYPE &callbacks)
    : callbacks_(callbacks), appData_(appData) {
    firmware_.nSize = sizeof firmware_;
    firmware_.nVersion = hostVersion();
    fillHostTable();
}

Proxy::~Proxy() = default;

// Either stores a finished proxy in *out, or leaves it null and returns the error with everything
// undone. The caller ends a finished proxy through release().
OMX_ERRORTYPE Proxy::create(const ComponentInit &init, OMX_PTR appData,
                            const OMX_CALLBACKTYPE &callbacks, Proxy **out) {
    *out = nullptr;
    auto *p = new (std::nothrow) Proxy(appData, callbacks);
    if (!p)
        return OMX_ErrorInsufficientResources;
    // A handle needs all its threads: without one of them it cannot be built.
    if (!p->control_.started() || !p->empty_.started() || !p->fill_.started() ||
        !p->delivery_.started()) {
        // built_ is still false here, so release() cleans up without calling into a component that
        // was never made.
        p->release();
        return OMX_ErrorInsufficientResources;
    }
    OMX_ERRORTYPE err = p->control_.call([&] { return init(&p->firmware_); });
    // Set before SetCallbacks is tried: if that call fails, the component exists and release()
    // must still call its ComponentDeInit. After a failed init it must not.
    p->built_ = err == OMX_ErrorNone;
    if (p->built_ && p->firmware_.SetCallbacks) // a component without it never calls back
        err = p->remote(p->control_, &OMX_COMPONENTTYPE::SetCallbacks, firmwareCallbacks(),
                        static_cast<OMX_PTR>(p));
    if (err != OMX_ErrorNone) {
        p->release();
        return err;
    }
    *out = p;
    return OMX_ErrorNone;
}

// Ends the proxy, which deletes itself, so no one may use the pointer afterwards. The order
// matters: refuse new calls, wait for those under way, stop callbacks, then end the component.
OMX_ERRORTYPE Proxy::release() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        closing_ = true;
        quiet_.wait(hold, [this] { return calls_ == 0; });
    }
    // Callbacks first: a component thread that waits in one is let go, and none runs later.
    delivery_.close();
    OMX_ERRORTYPE err = OMX_ErrorNone;
    // Runs after delivery_ is closed, because ComponentDeInit stops the component's threads and
    // would wait for ever on one still stuck in a callback.
    if (built_ && firmware_.ComponentDeInit)
        err = control_.call([this] { return firmware_.ComponentDeInit(&firmware_); });
    delete this;
    return err;
}

// The way from a handle to its proxy for the table's entries. A null handle or an empty
// pComponentPrivate gives OMX_ErrorBadParameter, and a proxy that is closing gives
// OMX_ErrorInvalidComponent.
template <typename F> OMX_ERRORTYPE Proxy::with(OMX_HANDLETYPE handle, F operation) {
    auto *table = static_cast<OMX_COMPONENTTYPE *>(handle);
    auto *p = table ? static_cast<Proxy *>(table->pComponentPrivate) : nullptr;
    if (!p)
        return OMX_ErrorBadParameter;
    // A named object, so that the call counts until the operation has returned and release()
    // cannot delete the proxy under it.
    Call call(*p);
    if (!call)
        return OMX_ErrorInvalidComponent;
    return shortOfResourcesFails([&] { return operation(*p); });
}

template <typename Entry, typename... A>
OMX_ERRORTYPE Proxy::remote(RpcChannel &channel, Entry OMX_COMPONENTTYPE::*entry, A... args) {
    // The lambda refers to the arguments by reference, which holds because call() returns only
    // with the component's result. The entry is read at the time of the call, and a null one
    // answers OMX_ErrorNotImplemented.
    return channel.call([&] {
        Entry fn = firmware_.*entry;
        return fn ? fn(&firmware_, args...) : OMX_ErrorNotImplemented;
    });
}

// The lambdas capture nothing, as they must to become plain C function pointers; each finds its
// proxy again through pComponentPrivate.
void Proxy::fillHostTable() {
    host_.nSize = sizeof host_;
    host_.nVersion = hostVersion();
    host_.pComponentPrivate = this;
    host_.GetComponentVersion = [](OMX_HANDLETYPE h, OMX_STRING name, OMX_VERSIONTYPE *version,
                                   OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid) {
        return with(
            h, [&](Proxy &p) { return p.getComponentVersion(name, version, ilVersion, uuid); });
    };
    host_.SendCommand = [](OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
        return with(h, [&](Proxy &p) { return p.sendCommand(cmd, param, data); });
    };
    // The last argument of exchange() tells whether the structure is copied back: true for the Get
    // calls, false for the Set calls.
    host_.GetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR s) {
        return with(h, [&](Proxy &p) {
            return p.exchange("GetParameter", &OMX_COMPONENTTYPE::GetParameter, index, s, true);
        });
    };
    host_.SetParameter = [](OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR s) {
        return with(h, [&](Proxy &p) {
            return p.exchange("SetParameter", &OMX_COMPONENTTYPE::SetParameter, index, s, false);
        });
    };
    host_.GetConfig = [](OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR s) {
        return with(h, [&](Proxy &p) {
            return p.exchange("GetConfig", &OMX_COMPONENTTYPE::GetConfig, index, s, true);
        });
    };
    host_.SetConfig = [](OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR s) {
        return with(h, [&](Proxy &p) {
            return p.exchange("SetConfig", &OMX_COMPONENTTYPE::SetConfig, index, s, false);
        });
    };
    host_.GetExtensionIndex = [](OMX_HANDLETYPE h, OMX_STRING name, OMX_INDEXTYPE *index) {
        return with(h, [&](Proxy &p) { return p.getExtensionIndex(name, index); });
    };
    host_.GetState = [](OMX_HANDLETYPE h, OMX_STATETYPE *state) {
        return with(h, [&](Proxy &p) { return p.getState(state); });
    };
    // Answers without looking at the handle, so it needs no counted call.
    host_.ComponentTunnelRequest = [](OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32, OMX_PTR) {
        return OMX_ErrorTunnelingUnsupported;
    };
    host_.UseBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                         OMX_PTR appPrivate, OMX_U32 size, OMX_U8 *data) {
        return with(h,
                    [&](Proxy &p) { return p.addBuffer(true, out, port, appPrivate, size, data); });
    };
    host_.AllocateBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                              OMX_PTR appPrivate, OMX_U32 size) {
        return with(
            h, [&](Proxy &p) { return p.addBuffer(false, out, port, appPrivate, size, nullptr); });
    };
    host_.FreeBuffer = [](OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *header) {
        return with(h, [&](Proxy &p) { return p.freeBuffer(port, header); });
    };
    // Has a channel of its own, so a component that blocks in this call holds up neither
    // FillThisBuffer nor the control calls.
    host_.EmptyThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return with(h, [&](Proxy &p) {
            return p.queueBuffer("EmptyThisBuffer", p.empty_, &OMX_COMPONENTTYPE::EmptyThisBuffer,
                                 header);
        });
    };
    host_.FillThisBuffer = [](OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *header) {
        return with(h, [&](Proxy &p) {
            return p.queueBuffer("FillThisBuffer", p.fill_, &OMX_COMPONENTTYPE::FillThisBuffer,
                                 header);
        });
    };
    host_.SetCallbacks = [](OMX_HANDLETYPE h, OMX_CALLBACKTYPE *callbacks, OMX_PTR appData) {
        return with(h, [&](Proxy &p) { return p.setCallbacks(callbacks, appData); });
    };
    // The core ends a component: OMX_FreeHandle.
    host_.ComponentDeInit = [](OMX_HANDLETYPE) { return OMX_ErrorNotImplemented; };
    host_.UseEGLImage = [](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, void *) {
        return OMX_ErrorNotImplemented;
    };
    host_.ComponentRoleEnum = [](OMX_HANDLETYPE h, OMX_U8 *role, OMX_U32 index) {
        return with(h, [&](Proxy &p) {
            if (!role)
                return OMX_ErrorBadParameter;
            OMX_U8 name[OMX_MAX_STRINGNAME_SIZE] = {};
            OMX_ERRORTYPE err = p.remote(p.control_, &OMX_COMPONENTTYPE::ComponentRoleEnum,
                                         static_cast<OMX_U8 *>(name), index);
            // Ends the string even if the component filled the whole array. The copy below takes
            // the full array, so the client's role buffer must hold OMX_MAX_STRINGNAME_SIZE bytes.
            name[sizeof name - 1] = 0;
            if (err == OMX_ErrorNone)
                std::memcpy(role, name, sizeof name);
            return err;
        });
    };
}

OMX_ERRORTYPE Proxy::getComponentVersion(OMX_STRING name, OMX_VERSIONTYPE *version,
                                         OMX_VERSIONTYPE *ilVersion, OMX_UUIDTYPE *uuid) {
    if (!name || !version || !ilVersion || !uuid)
        return OMX_ErrorBadParameter;
    // The component writes into zeroed locals, so whatever it leaves alone reaches the client as
    // an empty name or zeros, also when the call fails.
    char n[OMX_MAX_STRINGNAME_SIZE] = {};
    OMX_VERSIONTYPE v{}, s{};
    OMX_UUIDTYPE u{};
    OMX_ERRORTYPE err = remote(control_, &OMX_COMPONENTTYPE::GetComponentVersion,
                               static_cast<OMX_STRING>(n), &v, &s, &u);
    n[sizeof n - 1] = '\0';
    // Copies only the string and its terminator; the client's buffer need not have the full size.
    std::memcpy(name, n, std::strlen(n) + 1);
    *version = v;
    *ilVersion = s;
    std::memcpy(uuid, u, sizeof u);
    return err;
}

OMX_ERRORTYPE Proxy::sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
    fault::Action fault = fault::check("SendCommand", commandSelector(cmd, param));
    switch (fault.kind) {
    case fault::Kind::Refuse:
        return asError(fault.value);
    case fault::Kind::ErrorEvent:
        // As the component would answer: after what it has sent so far, and without effect.
        delivery_.queue(
            eventCallback(OMX_EventError, static_cast<OMX_U32>(fault.value), 0, nullptr), nullptr,
            nullptr);
        return OMX_ErrorNone;
    default:
        break;
    }
    // Sending a command again ends the hang of the earlier one (which the component may have
    // answered with an error instead), so that the new one completes; a refused command leaves
    // no hang. A hung command is known before it is forwarded: its completion cannot come first.
    const Hung command{cmd, param};
    // Run once before forwarding and again if the component refuses the command, so that no stale
    // entry swallows a later completion.
    auto endHang = [&] {
        std::lock_guard<std::mutex> hold(lock_);
        hung_.erase(std::remove_if(hung_.begin(), hung_.end(),
                                   [&](const Hung &h) { return h.overlaps(command); }),
                    hung_.end());
    };
    endHang();
    // The command is still forwarded and takes effect; only its completion event is held back in
    // onEvent().
    if (fault.kind == fault::Kind::Hang) {
        std::lock_guard<std::mutex> hold(lock_);
        hung_.push_back(command);
    }
    // Of what a command points to, only a mark travels to the co-processor.
    OMX_MARKTYPE mark{};
    // Stays null for every command but MarkBuffer, so other data pointers are dropped. The mark is
    // a local copy that lasts until the remote call returns.
    OMX_PTR carried = nullptr;
    if (cmd == OMX_CommandMarkBuffer && data) {
        std::memcpy(&mark, data, sizeof mark);
        carried = &mark;
    }
    OMX_ERRORTYPE err = remote(control_, &OMX_COMPONENTTYPE::SendCommand, cmd, param, carried);
    if (err != OMX_ErrorNone)
        endHang();
    return err;
}

// A hung command's completion stops here: for OMX_ALL, that of every port.
bool Proxy::swallowed(OMX_U32 cmd, OMX_U32 param) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = hung_.begin(); it != hung_.end(); ++it) {
        if (it->cmd != static_cast<OMX_COMMANDTYPE>(cmd) ||
            (it->param != param && it->param != OMX_ALL))
            continue;
        // A hang for one port or state is used up by one completion. One for OMX_ALL stays, since
        // each port completes by itself: a hung flush of all ports swallows port 0 and then port
        // 1, until an overlapping command removes it.
        if (it->param != OMX_ALL)
            hung_.erase(it);
        return true;
    }
    return false;
}

// A structure travels by value, as many bytes as its nSize says, and comes back the same way.
OMX_ERRORTYPE Proxy::exchange(const char *op, StructureEntry OMX_COMPONENTTYPE::*entry,
                              OMX_INDEXTYPE index, OMX_PTR structure, bool answerBack) {
    // Asked before the arguments are checked, so a planned refusal wins over
    // OMX_ErrorBadParameter.
    if (OMX_ERRORTYPE err = refusal(fault::check(op, indexSelector(index))))
        return err;
    if (!structure)
        return OMX_ErrorBadParameter;
    OMX_U32 size;
    std::memcpy(&size, structure, sizeof size);
    if (size > kLargestStructure)
        return OMX_ErrorBadParameter;
    // Carries at least the nSize field itself, so the component can always read it: an nSize of 0
    // still sends four bytes.
    size = std::max<OMX_U32>(size, sizeof size);
    auto *bytes = static_cast<OMX_U8 *>(structure);
    std::vector<OMX_U8> carried(bytes, bytes + size);
    OMX_ERRORTYPE err = remote(control_, entry, index, static_cast<OMX_PTR>(carried.data()));
    // Copied back even when the component reports an error, and always with the size read at the
    // start, whatever the component has since written into nSize.
    if (answerBack)
        std::memcpy(structure, carried.data(), size);
    return err;
}

OMX_ERRORTYPE Proxy::getExtensionIndex(OMX_STRING name, OMX_INDEXTYPE *index) {
    if (!name || !index)
        return OMX_ErrorBadParameter;
    char n[OMX_MAX_STRINGNAME_SIZE] = {};
    // Stops one byte short of the zeroed array, so the name always ends in a null; a longer one is
    // cut.
    std::strncpy(n, name, sizeof n - 1);
    OMX_INDEXTYPE found = OMX_IndexMax;
    OMX_ERRORTYPE err =
        remote(control_, &OMX_COMPONENTTYPE::GetExtensionIndex, static_cast<OMX_STRING>(n), &found);
    // A failed lookup leaves the client's index as it was.
    if (err == OMX_ErrorNone)
        *index = found;
    return err;
}

OMX_ERRORTYPE Proxy::getState(OMX_STATETYPE *state) {
    if (!state)
        return OMX_ErrorBadParameter;
    // What the client reads if the component fails without writing a state.
    OMX_STATETYPE s = OMX_StateInvalid;
    OMX_ERRORTYPE err = remote(control_, &OMX_COMPONENTTYPE::GetState, &s);
    *state = s;
    return err;
}

// use: the client's data (UseBuffer), else the component's (AllocateBuffer).
OMX_ERRORTYPE Proxy::addBuffer(bool use, OMX_BUFFERHEADERTYPE **out, OMX_U32 port,
                               OMX_PTR appPrivate, OMX_U32 size, OMX_U8 *data) {
    const char *op = use ? "UseBuffer" : "AllocateBuffer";
    if (OMX_ERRORTYPE err = refusal(fault::check(op, std::to_string(port))))
        return err;
    if (!out)
        return OMX_ErrorBadParameter;
    auto link = std::make_unique<Link>();
    OMX_BUFFERHEADERTYPE *r = nullptr;
    // The component gets the Link's address as its private pointer; the client's own value goes
    // only into the host header.
    OMX_PTR tag = link.get();
    OMX_ERRORTYPE err =
        use ? remote(control_, &OMX_COMPONENTTYPE::UseBuffer, &r, port, tag, size, data)
            : remote(control_, &OMX_COMPONENTTYPE::AllocateBuffer, &r, port, tag, size);
    if (err != OMX_ErrorNone)
        return err;
    // A component that reports success without a header gives nothing to link to; the unused Link
    // is freed on return.
    if (!r)
        return OMX_ErrorUndefined;
    link->remote = r;
    link->address = use ? data : r->pBuffer; // the shared region is mapped at the same address
    link->port = port;
    OMX_BUFFERHEADERTYPE &h = link->host;
    h.nSize = sizeof h;
    h.nVersion = hostVersion();
    h.pBuffer = link->address;
    h.nAllocLen = r->nAllocLen;
    h.pAppPrivate = appPrivate;
    h.pPlatformPrivate = link.get();
    h.nInputPortIndex = r->nInputPortIndex;
    h.nOutputPortIndex = r->nOutputPortIndex;
    *out = &h;
    // Until both maps know the buffer, a completion for it is answered with OMX_ErrorBadParameter.
    // Moving the unique_ptr does not move the Link, so the header pointer given to the client
    // stays valid.
    std::lock_guard<std::mutex> hold(lock_);
    byRemote_[r] = link.get();
    links_.emplace(&h, std::move(link));
    return OMX_ErrorNone;
}

// The host header goes whatever the result: the client never touches it again.
OMX_ERRORTYPE Proxy::freeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header) {
    // Only remembered here: a planned refusal changes the result, but the buffer is still freed on
    // both sides.
    OMX_ERRORTYPE refused = refusal(fault::check("FreeBuffer", std::to_string(port)));
    std::unique_ptr<Link> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = links_.find(header);
        if (it == links_.end())
            return refused ? refused : OMX_ErrorBadParameter;
        gone = std::move(it->second);
        links_.erase(it);
        auto r = byRemote_.find(gone->remote);
        // addBuffer() overwrites the entry if the component hands out the same header again, so it
        // is removed only while it belongs to this Link.
        if (r != byRemote_.end() && r->second == gone.get())
            byRemote_.erase(r);
    }
    // Called after the maps have let go of the buffer, so a late completion no longer finds the
    // Link.
    OMX_ERRORTYPE err = remote(control_, &OMX_COMPONENTTYPE::FreeBuffer, port, gone->remote);
    // Queued callbacks hold a bare pointer to the Link, so they must be dropped before gone
    // destroys it on return.
    delivery_.forget(gone.get());
    return refused ? refused : err;
}

// Forwards what a real proxy forwards; the component keeps its own nAllocLen.
OMX_ERRORTYPE Proxy::queueBuffer(const char *op, RpcChannel &channel,
                                 BufferEntry OMX_COMPONENTTYPE::*entry,
                                 OMX_BUFFERHEADERTYPE *header) {
    OMX_U32 port;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = links_.find(header);
        if (it == links_.end())
            return OMX_ErrorBadParameter;
        port = it->second->port;
    }
    if (OMX_ERRORTYPE err = refusal(fault::check(op, std::to_string(port))))
        return err;
    Link *link;
    OMX_BUFFERHEADERTYPE *r;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Looked up a second time because the lock was released for the fault check, and the
        // buffer may have been freed meanwhile.
        auto it = links_.find(header);
        if (it == links_.end())
            return OMX_ErrorBadParameter;
        link = it->second.get();
        // A header already with the component is refused; otherwise the copies below would
        // overwrite fields the component is using.
        if (link->withComponent)
            return OMX_ErrorIncorrectStateOperation;
        r = link->remote;
        r->nFilledLen = header->nFilledLen;
        r->nOffset = header->nOffset;
        r->nTimeStamp = header->nTimeStamp;
        r->nFlags = header->nFlags;
        r->hMarkTargetComponent = header->hMarkTargetComponent;
        r->pMarkData = header->pMarkData;
        // Set before the remote call, since the completion can arrive before that call returns.
        // Set afterwards, it would mark a buffer as away that is already back.
        link->withComponent = true;
    }
    OMX_ERRORTYPE err = remote(channel, entry, r);
    if (err != OMX_ErrorNone) {
        std::lock_guard<std::mutex> hold(lock_);
        // The Link may be gone by now, so the pointer is used only if the header is still
        // registered.
        if (links_.count(header))
            link->withComponent = false;
    }
    return err;
}

OMX_ERRORTYPE Proxy::setCallbacks(const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData) {
    if (!callbacks)
        return OMX_ErrorBadParameter;
    // Both values change under one lock and are read together under it, so new functions are not
    // paired with old appData. The component is not told, as it calls only the proxy's own table.
    std::lock_guard<std::mutex> hold(lock_);
    callbacks_ = *callbacks;
    appData_ = appData;
    return OMX_ErrorNone;
}

OMX_CALLBACKTYPE *Proxy::firmwareCallbacks() {
    // Static, so the table outlives each proxy that hands it out. All share it; the second
    // argument, given in create(), says which proxy is meant.
    static OMX_CALLBACKTYPE table = {
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
           OMX_PTR eventData) {
            return static_cast<Proxy *>(self)->onEvent(event, data1, data2, eventData);
        },
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *remote) {
            return static_cast<Proxy *>(self)->onBufferDone(remote, false);
        },
        [](OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *remote) {
            return static_cast<Proxy *>(self)->onBufferDone(remote, true);
        },
    };
    return &table;
}

// The callback reads the client's functions when it runs, not when it is queued, so a change by
// setCallbacks() also reaches waiting events. It calls them without the lock, which lets the
// handler call back into this handle.
CallbackThread::Callback Proxy::eventCallback(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                                              OMX_PTR eventData) {
    return [this, event, data1, data2, eventData] {
        OMX_CALLBACKTYPE cb;
        OMX_PTR appData;
        {
            std::lock_guard<std::mutex> hold(lock_);
            cb = callbacks_;
            appData = appData_;
        }
        return cb.EventHandler ? cb.EventHandler(&host_, appData, event, data1, data2, eventData)
                               : OMX_ErrorNone;
    };
}

OMX_ERRORTYPE Proxy::onEvent(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR eventData) {
    // The component is told that its event was handled, though the client never sees it.
    if (event == OMX_EventCmdComplete && swallowed(data1, data2))
        return OMX_ErrorNone;
    return delivery_.call(eventCallback(event, data1, data2, eventData));
}

// The host header gets the component's lengths, flags and (filled) time stamp, and its own data
// address back; nothing else of it changes.
OMX_ERRORTYPE Proxy::onBufferDone(OMX_BUFFERHEADERTYPE *remote, bool filled) {
    CallbackThread::Waiter waiter;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = byRemote_.find(remote);
        if (it == byRemote_.end())
            return OMX_ErrorBadParameter; // freed meanwhile, or never ours
        Link *link = it->second;
        // Cleared before the client hears of it, so the client can queue the same header again
        // from inside its callback.
        link->withComponent = false;
        // Taken now, so that the queued callback does not read the component's header later.
        OMX_U32 filledLen = remote->nFilledLen, offset = remote->nOffset, flags = remote->nFlags;
        OMX_TICKS stamp = remote->nTimeStamp;
        // Queued under the lock, so that freeBuffer's forget() finds it.
        delivery_.queue(
            [this, link, filled, filledLen, offset, flags, stamp] {
                OMX_BUFFERHEADERTYPE *h = &link->host;
                h->nFilledLen = filledLen;
                h->nOffset = offset;
                h->nFlags = flags;
                // Written only where the client changed it: a client may be reading the data
                // pointers of all its headers meanwhile, to find one of them by its data.
                if (h->pBuffer != link->address)
                    h->pBuffer = link->address;
                // An emptied buffer keeps the time stamp the client gave it.
                if (filled)
                    h->nTimeStamp = stamp;
                OMX_CALLBACKTYPE cb;
                OMX_PTR appData;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    cb = callbacks_;
                    appData = appData_;
                }
                auto done = filled ? cb.FillBufferDone : cb.EmptyBufferDone;
                return done ? done(&host_, appData, h) : OMX_ErrorNone;
            },
            link, &waiter);
    }
    // Waits after the lock is released: the queued callback takes the same lock, so waiting with
    // it held would never end.
    return delivery_.wait(waiter);
}

} // namespace omx
