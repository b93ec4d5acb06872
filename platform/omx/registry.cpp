/*
 * Keeps the registered components as name and init pairs in one list behind one mutex.
 * Registering, removing and looking up all hold that mutex for their whole run, and lookups hand
 * out copies, so a caller's init or name stays usable after the entry is gone.
 */
#include "registry.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace omx {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::pair<std::string, ComponentInit>> components; // in registration order
};

Registry &registry() {
    static Registry *r = new Registry; // never destroyed: component threads may outlive main
    return *r;
}

// The caller must hold r.lock and keep it while it uses the iterator, since an insertion or
// removal may invalidate it.
auto byName(Registry &r, const std::string &name) {
    return std::find_if(r.components.begin(), r.components.end(),
                        [&](const auto &c) { return c.first == name; });
}

} // namespace

OMX_ERRORTYPE registerComponent(const std::string &name, ComponentInit init) {
    // The strict bound leaves room for the terminating zero in a name buffer of
    // OMX_MAX_STRINGNAME_SIZE bytes.
    if (name.empty() || name.size() >= OMX_MAX_STRINGNAME_SIZE || !init)
        return OMX_ErrorBadParameter;
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (byName(r, name) != r.components.end())
        return OMX_ErrorBadParameter;
    r.components.emplace_back(name, std::move(init));
    return OMX_ErrorNone;
}

OMX_ERRORTYPE unregisterComponent(const std::string &name) {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = byName(r, name);
    if (it == r.components.end())
        return OMX_ErrorComponentNotFound;
    // Later entries move down one place, so an index is a position and not a lasting identifier.
    r.components.erase(it);
    return OMX_ErrorNone;
}

ComponentInit findComponent(const std::string &name) {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = byName(r, name);
    return it == r.components.end() ? ComponentInit() : it->second;
}

bool componentName(OMX_U32 index, std::string *name) {
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (index >= r.components.size())
        return false;
    *name = r.components[index].first;
    return true;
}

} // namespace omx
