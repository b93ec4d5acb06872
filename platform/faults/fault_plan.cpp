#include "fault_plan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <OMX_Core.h>

namespace fault {
namespace {

struct Rule {
    std::string op;
    std::string selector;
    bool numericSelector = false;
    uint64_t selectorValue = 0;
    uint64_t nth = 1;
    bool andLater = false;
    Action action;
    uint64_t seen = 0;
};

struct Plan {
    std::mutex lock;
    std::vector<Rule> rules;
    bool loaded = false; // QUELLAR_FAULTS read (or a plan set by a test)
};

Plan &plan() {
    static Plan p;
    return p;
}

bool parseNumber(const std::string &s, uint64_t *out) {
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end != '\0' || s[0] == '-')
        return false;
    *out = v;
    return true;
}

struct ErrorName {
    const char *name;
    OMX_ERRORTYPE value;
};

#define ERR(e) {#e, e}
const ErrorName kErrors[] = {
    ERR(OMX_ErrorNone), ERR(OMX_ErrorInsufficientResources), ERR(OMX_ErrorUndefined),
    ERR(OMX_ErrorInvalidComponentName), ERR(OMX_ErrorComponentNotFound),
    ERR(OMX_ErrorInvalidComponent), ERR(OMX_ErrorBadParameter), ERR(OMX_ErrorNotImplemented),
    ERR(OMX_ErrorUnderflow), ERR(OMX_ErrorOverflow), ERR(OMX_ErrorHardware),
    ERR(OMX_ErrorInvalidState), ERR(OMX_ErrorStreamCorrupt), ERR(OMX_ErrorPortsNotCompatible),
    ERR(OMX_ErrorResourcesLost), ERR(OMX_ErrorNoMore), ERR(OMX_ErrorVersionMismatch),
    ERR(OMX_ErrorNotReady), ERR(OMX_ErrorTimeout), ERR(OMX_ErrorSameState),
    ERR(OMX_ErrorResourcesPreempted), ERR(OMX_ErrorIncorrectStateTransition),
    ERR(OMX_ErrorIncorrectStateOperation), ERR(OMX_ErrorUnsupportedSetting),
    ERR(OMX_ErrorUnsupportedIndex), ERR(OMX_ErrorBadPortIndex), ERR(OMX_ErrorPortUnpopulated),
};
#undef ERR

bool parseError(const std::string &s, int64_t *out) {
    for (const ErrorName &e : kErrors) {
        if (s == e.name) {
            *out = static_cast<uint32_t>(e.value);
            return true;
        }
    }
    uint64_t v = 0;
    if (!parseNumber(s, &v) || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool parseAction(const std::string &s, Action *a) {
    auto tail = [&](const char *prefix, std::string *rest) {
        std::string p(prefix);
        if (s.compare(0, p.size(), p) != 0)
            return false;
        *rest = s.substr(p.size());
        return true;
    };
    std::string rest;
    uint64_t v = 0;
    if (s == "hang") {
        a->kind = Kind::Hang;
    } else if (s == "nohandle") {
        a->kind = Kind::NoHandle;
    } else if (s == "fail") {
        a->kind = Kind::Fail;
    } else if (tail("event:", &rest)) {
        a->kind = Kind::ErrorEvent;
        return parseError(rest, &a->value);
    } else if (tail("delay:", &rest)) {
        a->kind = Kind::Delay;
        if (!parseNumber(rest, &v))
            return false;
        a->value = static_cast<int64_t>(v);
    } else if (tail("reply:", &rest)) {
        a->kind = Kind::Reply;
        if (!parseNumber(rest, &v) || v > 0xFFFF)
            return false;
        a->value = static_cast<int64_t>(v);
    } else if (tail("errno:", &rest)) {
        a->kind = Kind::Errno;
        if (!parseNumber(rest, &v) || v == 0 || v > 4095)
            return false;
        a->value = static_cast<int64_t>(v);
    } else {
        a->kind = Kind::Refuse;
        return parseError(s, &a->value);
    }
    return true;
}

bool parseRule(const std::string &text, Rule *r, std::string *why) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *why = "no '=' in rule '" + text + "'";
        return false;
    }
    std::string target = trim(text.substr(0, eq));
    std::string action = trim(text.substr(eq + 1));
    size_t hash = target.find('#');
    if (hash != std::string::npos) {
        std::string count = trim(target.substr(hash + 1));
        target = trim(target.substr(0, hash));
        if (count == "*") {
            r->nth = 1;
            r->andLater = true;
        } else {
            if (!count.empty() && count.back() == '+') {
                r->andLater = true;
                count.pop_back();
            }
            if (!parseNumber(count, &r->nth) || r->nth == 0) {
                *why = "bad count in rule '" + text + "'";
                return false;
            }
        }
    }
    size_t colon = target.find(':');
    r->op = trim(target.substr(0, colon));
    if (colon != std::string::npos)
        r->selector = trim(target.substr(colon + 1));
    r->numericSelector = parseNumber(r->selector, &r->selectorValue);
    if (r->op.empty()) {
        *why = "no operation in rule '" + text + "'";
        return false;
    }
    if (!parseAction(action, &r->action)) {
        *why = "bad action '" + action + "' in rule '" + text + "'";
        return false;
    }
    return true;
}

bool parsePlan(const std::string &text, std::vector<Rule> *rules, std::string *why) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = trim(text.substr(start, end - start));
        if (!item.empty()) {
            Rule r;
            if (!parseRule(item, &r, why))
                return false;
            rules->push_back(r);
        }
        start = end + 1;
    }
    return true;
}

bool matches(const Rule &r, const std::string &op, const std::string &selector) {
    if (r.op != op)
        return false;
    if (r.selector.empty())
        return true;
    uint64_t v = 0;
    if (r.numericSelector && parseNumber(selector, &v))
        return v == r.selectorValue;
    return r.selector == selector;
}

// Called with the lock held: the process-wide plan from the environment, once.
void loadEnvironment(Plan &p) {
    if (p.loaded)
        return;
    p.loaded = true;
    const char *env = std::getenv("QUELLAR_FAULTS");
    if (!env || !*env)
        return;
    std::string why;
    if (!parsePlan(env, &p.rules, &why)) {
        std::fprintf(stderr, "QUELLAR_FAULTS: %s\n", why.c_str());
        std::exit(2);
    }
}

} // namespace

Action check(const std::string &op, const std::string &selector) {
    Plan &p = plan();
    std::lock_guard<std::mutex> hold(p.lock);
    loadEnvironment(p);
    Action result;
    for (Rule &r : p.rules) {
        if (!matches(r, op, selector))
            continue;
        ++r.seen;
        bool fires = r.andLater ? r.seen >= r.nth : r.seen == r.nth;
        if (fires && !result)
            result = r.action;
    }
    return result;
}

bool set(const std::string &text, std::string *error) {
    std::vector<Rule> rules;
    std::string why;
    bool ok = parsePlan(text, &rules, &why);
    Plan &p = plan();
    std::lock_guard<std::mutex> hold(p.lock);
    p.loaded = true;
    p.rules = ok ? rules : std::vector<Rule>();
    if (!ok && error)
        *error = why;
    return ok;
}

void clear() {
    Plan &p = plan();
    std::lock_guard<std::mutex> hold(p.lock);
    p.loaded = true;
    p.rules.clear();
}

} // namespace fault
