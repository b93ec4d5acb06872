/*
 * Decides which fault rules could match a call of the platform, from one constant table of
 * operations. Each row joins a name to a set of action kinds, packed as bits, and to a function
 * that checks selectors. The plan's parser finds a row by name, has the row's function check the
 * selector, then asks whether the row takes the action. The selector function also rewrites the
 * text to the spelling the calls use, because the plan later compares selectors as plain strings.
 * Nothing here changes after start-up, so lookups need no lock.
 */
#include "fault_ops.h"

#include <cstdio>
#include <strings.h>

#include "fault_text.h"

namespace fault {

// Checks a selector and gives it in the form the platform names its calls.
using Selector = bool (*)(const std::string &text, std::string *canonical, std::string *why);

struct Op {
    const char *name;
    unsigned actions; // bits of Kind
    Selector selector;
};

namespace {

// The kind's value is the bit position, so each enumerator must stay below the width of unsigned;
// a kind of value 3 gives the mask 8.
constexpr unsigned bit(Kind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned kError = bit(Kind::Refuse);
constexpr unsigned kFail = bit(Kind::Fail);
constexpr unsigned kDevice = bit(Kind::Fail) | bit(Kind::Errno);

// The emulated platform's own names, as its calls carry them.
const char *const kStates[] = {"Invalid", "Loaded", "Idle", "Executing", "Pause",
                               "WaitForResources", nullptr};
// The closing nullptr is what ends the loops in listed and oneOf, so a list without it would be
// read past its end.
const char *const kServerQueues[] = {"LogConfigServerDsp", "LogConfigServerCodec",
                                     "LogConfigServerVproc", nullptr};
const char *const kPlatformThreads[] = {"callback", "rpc", "scaler", "logger", nullptr};
const char *const kFbDevices[] = {"/dev/fb0", "/dev/fb1", nullptr};

std::string listed(const char *const *names) {
    std::string all;
    for (const char *const *n = names; *n; ++n)
        all += std::string(all.empty() ? "" : ", ") + *n;
    return all;
}

// Compares exactly, case included. A match writes *canonical alone; a miss writes *why alone, with
// the whole list of allowed names.
bool oneOf(const char *const *names, const char *what, const std::string &text,
           std::string *canonical, std::string *why) {
    for (const char *const *n = names; *n; ++n) {
        if (text == *n) {
            *canonical = text;
            return true;
        }
    }
    *why = std::string(what) + " is one of " + listed(names);
    return false;
}

// Refuses whatever is given. A rule without a ':' never gets here, so such an operation is still
// usable with no selector.
bool none(const std::string &, std::string *, std::string *why) {
    *why = "the calls of this operation carry no selector";
    return false;
}

// These names are not drawn from a fixed list, so nothing can be refused: a misspelt one is
// accepted and then matches no call.
bool anyText(const std::string &text, std::string *canonical, std::string *) {
    *canonical = text;
    return true;
}

// readNumber leaves its reason in *why, which is then read back and wrapped: a port that is too
// big gives "it names a port, and '4294967296' is larger than 4294967295".
bool number(const char *what, uint64_t max, const std::string &text, uint64_t *value,
            std::string *why) {
    if (readNumber(text, max, value, why))
        return true;
    *why = std::string("it names ") + what + ", and " + *why;
    return false;
}

// Ports and heap ids are named in decimal.
bool port(const std::string &text, std::string *canonical, std::string *why) {
    // Reading to a number and printing it again makes both spellings equal: "0x10" and "16" both
    // become "16", the text a call is compared with.
    uint64_t v = 0;
    if (!number("a port", 0xFFFFFFFFu, text, &v, why))
        return false;
    *canonical = std::to_string(v);
    return true;
}

bool heapId(const std::string &text, std::string *canonical, std::string *why) {
    uint64_t v = 0;
    if (!number("a heap id", 0xFFFF, text, &v, why))
        return false;
    *canonical = std::to_string(v);
    return true;
}

// Structure indexes and ioctl requests are named as 0x%08X.
bool word(const char *what, const std::string &text, std::string *canonical, std::string *why) {
    // The limit of 32 bits keeps the later cast to unsigned from losing digits and the printed
    // form at eight hex digits: "255" becomes "0x000000FF".
    uint64_t v = 0;
    if (!number(what, 0xFFFFFFFFu, text, &v, why))
        return false;
    // Ten characters and the terminator are needed, so 16 is enough.
    char named[16];
    std::snprintf(named, sizeof named, "0x%08X", static_cast<unsigned>(v));
    *canonical = named;
    return true;
}

bool index(const std::string &text, std::string *canonical, std::string *why) {
    return word("an index", text, canonical, why);
}

bool request(const std::string &text, std::string *canonical, std::string *why) {
    return word("a request", text, canonical, why);
}

// A command is named <command>.<state> for a move, <command>.<port> for the others.
bool command(const std::string &text, std::string *canonical, std::string *why) {
    static const char *const kPortCommands[] = {"Flush", "PortDisable", "PortEnable", "MarkBuffer",
                                                nullptr};
    // Splits at the first dot; anything after it, further dots included, belongs to the argument
    // and is checked as a state or a port.
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
        *why = "a command is named StateSet.<state> or <command>.<port>";
        return false;
    }
    std::string name = text.substr(0, dot), arg = text.substr(dot + 1), named;
    if (name == "StateSet") {
        if (!oneOf(kStates, "the state", arg, &named, why))
            return false;
    } else if (oneOf(kPortCommands, "the command", name, &named, why)) {
        // named held the command's name until here and now receives the port, so "Flush.0x1" ends
        // as "Flush.1".
        if (!port(arg, &named, why))
            return false;
    } else {
        *why = "the command is one of StateSet, " + listed(kPortCommands);
        // Replaces the reason oneOf left, which lists the port commands but not StateSet.
        return false;
    }
    *canonical = name + "." + named;
    return true;
}

bool serverQueue(const std::string &text, std::string *canonical, std::string *why) {
    return oneOf(kServerQueues, "a server queue", text, canonical, why);
}

bool platformThread(const std::string &text, std::string *canonical, std::string *why) {
    return oneOf(kPlatformThreads, "a platform thread", text, canonical, why);
}

bool fbDevice(const std::string &text, std::string *canonical, std::string *why) {
    return oneOf(kFbDevices, "a device", text, canonical, why);
}

// Every fault::check of the platform, by op name.
const Op kOps[] = {
    {"GetHandle", kError | bit(Kind::NoHandle), anyText}, // the component name
    {"FreeHandle", kError, none},
    {"SendCommand", kError | bit(Kind::ErrorEvent) | bit(Kind::Hang), command},
    {"GetParameter", kError, index},
    {"SetParameter", kError, index},
    {"GetConfig", kError, index},
    {"SetConfig", kError, index},
    {"AllocateBuffer", kError, port},
    {"UseBuffer", kError, port},
    {"FreeBuffer", kError, port},
    {"EmptyThisBuffer", kError, port},
    {"FillThisBuffer", kError, port},
    {"pthread_create", kFail, none},
    {"PlatformThread", kFail, platformThread},
    {"MsgQ_create", kFail, none},
    {"MsgQ_open", kFail, anyText}, // the queue name
    {"MsgQ_alloc", kFail, heapId},
    {"MsgQ_setReplyQueue", kFail, none},
    {"MsgQ_put", kFail, none},
    {"MsgQ_get", kFail, none},
    {"MsgQ_free", kFail, none},
    {"MsgQ_close", kFail, none},
    {"MsgQ_delete", kFail, none},
    {"ServerQueue", bit(Kind::Delay), serverQueue},
    {"ServerReply", bit(Kind::Reply), serverQueue},
    {"FbOpen", kDevice, anyText}, // the path opened
    {"FbMmap", kDevice, fbDevice},
    {"FbMunmap", kDevice, fbDevice},
    {"FbClose", kDevice, fbDevice},
    {"FbIoctl", kDevice, request},
};

} // namespace

// The result points into the constant table, so it stays valid for the whole run and two lookups
// of one name give the same pointer, which the plan uses to compare operations.
const Op *findOp(const std::string &name) {
    for (const Op &op : kOps) {
        if (name == op.name)
            return &op;
    }
    return nullptr;
}

// Serves to word a hint; the name stays refused even when a row is found here.
const Op *findOpIgnoringCase(const std::string &name) {
    for (const Op &op : kOps) {
        if (strcasecmp(name.c_str(), op.name) == 0)
            return &op;
    }
    return nullptr;
}

const char *opName(const Op &op) { return op.name; }

bool takes(const Op &op, Kind kind) { return (op.actions & bit(kind)) != 0; }

bool readSelector(const Op &op, const std::string &text, std::string *canonical,
                  std::string *why) {
    return op.selector(text, canonical, why);
}

} // namespace fault
