/*
 * Parses a text of fault rules, keeps them as the process-wide plan and tells each checked call
 * which fault, if any, it gets. Text is split at ';' into rules, and each rule is checked against
 * the operation table and against the rules before it, so one bad rule refuses the whole plan. The
 * plan comes from QUELLAR_FAULTS at start-up unless set or clear came first. check then counts the
 * call in each matching rule and returns the action of the first that fires. One mutex guards the
 * rules, their counters and the loaded flag.
 */
#include "fault_plan.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "fault_ops.h"
#include "fault_text.h"

namespace fault {
namespace {

struct Rule {
    std::string text; // as written, for what is said about it
    const Op *op = nullptr;
    std::string selector; // as the platform names its calls; empty for every call
    // Counted from 1 among the calls this rule matches, not among all calls of the process.
    uint64_t nth = 1;
    // False fires on the nth call alone, true on the nth and those after it.
    bool andLater = false;
    Action action;
    // Changes on each matching call, so it may be touched only with the plan's lock held.
    uint64_t seen = 0;
};

struct Plan {
    std::mutex lock;
    std::vector<Rule> rules;
    bool loaded = false; // QUELLAR_FAULTS read (or a plan set by a test)
};

// Built on first use, so a check made from another file's static constructor still finds a
// constructed mutex and rule list.
Plan &plan() {
    static Plan p;
    return p;
}

// Strips spaces and tabs but not line breaks, which stay in the text and make a name or number
// fail.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The server's own answer to a configuration request: a reply with it is no fault.
constexpr uint64_t kConfigureAck = 86;

// On failure *value is left alone. Limits and forbidden values are tested on the number read, so
// the acknowledgement is refused as "0x56" as well as "86".
bool readArgument(Kind kind, const std::string &text, int64_t *value, std::string *why) {
    uint64_t v = 0;
    switch (kind) {
    case Kind::ErrorEvent:
        return readError(text, value, why);
    case Kind::Delay:
        if (!readNumber(text, 0xFFFFFFFFu, &v, why))
            return false;
        if (v == 0) {
            *why = "a delay of 0 opens is none";
            return false;
        }
        break;
    case Kind::Reply:
        if (!readNumber(text, 0xFFFF, &v, why))
            return false;
        if (v == kConfigureAck) {
            *why = std::to_string(v) + " is the server's usual acknowledgement";
            return false;
        }
        break;
    case Kind::Errno:
        if (!readNumber(text, 4095, &v, why))
            return false;
        if (v == 0) {
            *why = "errno 0 is no error";
            return false;
        }
        break;
    // Kinds without an argument, and Refuse, are dealt with in parseAction before it would call
    // this.
    default:
        break;
    }
    *value = static_cast<int64_t>(v);
    return true;
}

// The ways an action is written; anything else is an OMX error.
struct ActionForm {
    Kind kind;
    const char *word;  // the action, or its prefix when it takes an argument
    bool argument;
    const char *shown; // as said to the plan's writer
};

// The entry with the empty word must stay first, as formOf falls back to it. The order is also the
// one in which actionsOf lists the actions.
const ActionForm kForms[] = {
    {Kind::Refuse, "", true, "an OMX error"},
    {Kind::ErrorEvent, "event:", true, "event:<OMX error>"},
    {Kind::Hang, "hang", false, "hang"},
    {Kind::NoHandle, "nohandle", false, "nohandle"},
    {Kind::Fail, "fail", false, "fail"},
    {Kind::Errno, "errno:", true, "errno:N"},
    {Kind::Delay, "delay:", true, "delay:K"},
    {Kind::Reply, "reply:", true, "reply:ID"},
};

const ActionForm &formOf(const std::string &text) {
    for (const ActionForm &f : kForms) {
        std::string w(f.word);
        // An empty prefix would match any text and end the search at the fallback, hence the test
        // for it. Words without an argument must match whole: "hanging" is not "hang" and is taken
        // for an OMX error.
        if (!w.empty() && (f.argument ? text.compare(0, w.size(), w) == 0 : text == w))
            return f;
    }
    return kForms[0];
}

// For SendCommand this gives "an OMX error, event:<OMX error> or hang".
std::string actionsOf(const Op &op) {
    std::vector<const char *> shown;
    for (const ActionForm &f : kForms) {
        if (takes(op, f.kind))
            shown.push_back(f.shown);
    }
    std::string all;
    for (size_t i = 0; i < shown.size(); ++i)
        all += std::string(i == 0 ? "" : i + 1 == shown.size() ? " or " : ", ") + shown[i];
    return all;
}

// The kind is checked before the argument, so a wrong kind of action is reported with the list of
// right ones even if its argument is bad too.
bool parseAction(const Op &op, const std::string &text, Action *a, std::string *why) {
    const ActionForm &f = formOf(text);
    if (!takes(op, f.kind)) {
        *why = std::string(opName(op)) + " does not take '" + text + "'; it takes " + actionsOf(op);
        return false;
    }
    a->kind = f.kind;
    a->value = 0;
    if (!f.argument)
        return true;
    if (f.kind == Kind::Refuse)
        return readError(text, &a->value, why);
    // Trimming lets "errno: 5" pass; a bare "errno:" leaves an empty text, which readNumber
    // refuses.
    std::string arg = trim(text.substr(std::string(f.word).size()));
    std::string bad;
    if (readArgument(f.kind, arg, &a->value, &bad))
        return true;
    *why = "action '" + text + "': " + bad;
    return false;
}

// "3" means the third call, "3+" the third and later ones, and "*" the same as "1+". A lone "+"
// leaves no digits and is refused.
bool parseCount(const std::string &written, Rule *r, std::string *why) {
    std::string count = written;
    if (count == "*") {
        r->nth = 1;
        r->andLater = true;
        return true;
    }
    if (!count.empty() && count.back() == '+') {
        r->andLater = true;
        count = trim(count.substr(0, count.size() - 1));
    }
    std::string bad;
    if (!readNumber(count, UINT64_MAX, &r->nth, &bad)) {
        *why = "count '#" + written + "': " + bad;
        return false;
    }
    if (r->nth == 0) {
        *why = "count '#" + written + "': calls are counted from 1";
        return false;
    }
    return true;
}

// Takes "SendCommand:StateSet.Idle#2=hang" apart from the outside in: the action after '=', the
// count 2 after '#', then the operation and its selector around ':'.
bool parseRule(const std::string &text, Rule *r, std::string *why) {
    r->text = text;
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *why = "no '=' before an action";
        return false;
    }
    std::string target = trim(text.substr(0, eq));
    std::string action = trim(text.substr(eq + 1));
    // The count is cut off before the colon is looked for, otherwise "#2" would become part of the
    // selector.
    size_t hash = target.find('#');
    if (hash != std::string::npos) {
        if (!parseCount(trim(target.substr(hash + 1)), r, why))
            return false;
        target = trim(target.substr(0, hash));
    }
    size_t colon = target.find(':');
    // Without a colon the position is npos, and substr then yields the whole target.
    std::string name = trim(target.substr(0, colon));
    if (name.empty()) {
        *why = "no operation";
        return false;
    }
    r->op = findOp(name);
    if (!r->op) {
        const Op *near = findOpIgnoringCase(name);
        *why = "no operation '" + name + "'" +
               (near ? " (names are case-sensitive: " + std::string(opName(*near)) + ")" : "");
        return false;
    }
    if (colon != std::string::npos) {
        std::string selector = trim(target.substr(colon + 1));
        if (selector.empty()) {
            *why = "an empty selector; leave out the ':' to match every call";
            return false;
        }
        std::string bad;
        if (!readSelector(*r->op, selector, &r->selector, &bad)) {
            *why = "selector '" + selector + "' never matches: " + bad;
            return false;
        }
    }
    if (action.empty()) {
        *why = "no action after '='";
        return false;
    }
    return parseAction(*r->op, action, &r->action, why);
}

// Whether an earlier rule gives its fault to every call that later would fault: the first
// firing rule wins.
bool shadows(const Rule &earlier, const Rule &later) {
    if (earlier.op != later.op)
        return false;
    // Both selectors are already in canonical form, so heap ids written "16" and "0x10" count as
    // the same calls.
    bool sameCalls = earlier.selector == later.selector;
    if (!sameCalls && !earlier.selector.empty())
        return false;
    // The earlier rule counts at least every call the later one counts.
    if (earlier.andLater)
        return earlier.nth <= later.nth;
    // With "#2" first, a second "#2" for the same calls is shadowed, but "#2+" is not, as it still
    // has the third call. If the earlier rule has no selector and the later one does, their counts
    // run apart, so equal numbers prove nothing.
    return sameCalls && !later.andLater && earlier.nth == later.nth;
}

bool parsePlan(const std::string &text, std::vector<Rule> *rules, std::string *why) {
    size_t start = 0;
    // start passes the size only after the last item, since it is set to one past its end. Empty
    // items are skipped, so a trailing ';' is allowed and an empty text is a valid plan without
    // rules.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        Rule r;
        std::string bad;
        if (!parseRule(item, &r, &bad)) {
            *why = "rule '" + item + "': " + bad;
            return false;
        }
        for (const Rule &earlier : *rules) {
            if (shadows(earlier, r)) {
                *why = "rule '" + item + "' never fires: rule '" + earlier.text +
                       "' before it takes every call it would";
                return false;
            }
        }
        rules->push_back(r);
    }
    return true;
}

// Plain text equality, which is why selectors are stored in the spelling of the calls.
bool matches(const Rule &r, const std::string &op, const std::string &selector) {
    return op == opName(*r.op) && (r.selector.empty() || r.selector == selector);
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

// The plan is read when the process starts, so that a refused one ends it before it has done
// or printed anything.
struct EnvironmentAtStartup {
    EnvironmentAtStartup() {
        Plan &p = plan();
        std::lock_guard<std::mutex> hold(p.lock);
        loadEnvironment(p);
    }
};

// Parsing runs here during static construction and reads tables of other files. They hold plain
// constants, ready before any constructor runs; a std::string member in one would make the order
// between files matter.
const EnvironmentAtStartup g_environmentAtStartup;

} // namespace

// Returns a default Action when no rule fires. The name is looked up even with an empty plan, so a
// call missing from the table stops the process on its first check.
Action check(const std::string &op, const std::string &selector) {
    // A call the plan does not know could never be faulted: the table must name it.
    if (!findOp(op)) {
        std::fprintf(stderr, "fault plan: the platform checks '%s', which no rule can name\n",
                     op.c_str());
        std::abort();
    }
    Plan &p = plan();
    std::lock_guard<std::mutex> hold(p.lock);
    loadEnvironment(p); // for a check from another start-up, before this file's
    Action result;
    for (Rule &r : p.rules) {
        if (!matches(r, op, selector))
            continue;
        // Each matching rule counts the call, even after another has fired. With "FbIoctl#1=fail;
        // FbIoctl#2=errno:5" the second call gets errno 5; if the loop stopped at the first hit,
        // the second rule would be one behind and fire on the third call.
        ++r.seen;
        bool fires = r.andLater ? r.seen >= r.nth : r.seen == r.nth;
        if (fires && !result)
            result = r.action;
    }
    return result;
}

// Parses before taking the lock, so checks are not held up. Counters start again at 0, and a
// refused text leaves an empty plan, not the previous one. error may be null.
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

// Marking the plan as loaded keeps a later check from bringing the environment's rules back.
void clear() {
    Plan &p = plan();
    std::lock_guard<std::mutex> hold(p.lock);
    p.loaded = true;
    p.rules.clear();
}

} // namespace fault
