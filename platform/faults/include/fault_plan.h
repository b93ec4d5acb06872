// The emulated platform's fault plan: which calls fail, and how.
//
// A plan is a list of rules. Each platform operation that can fail asks the plan once per call,
// naming itself and a selector; every rule that matches counts the call, and the first rule whose
// count is reached gives the call its fault. Without a plan, nothing fails.
//
// Plans are set from tests with fault::set(), or for a whole process from the environment
// variable QUELLAR_FAULTS, read at the first check. Grammar:
//
//   plan     := rule { ';' rule }
//   rule     := op [ ':' selector ] [ '#' count ] '=' action
//   count    := N        the Nth matching call only (from 1; the default is 1)
//             | N '+'    the Nth matching call and every later one
//             | '*'      every matching call
//   action   := error            the call returns this OMX error (name or number)
//             | 'event:' error   the command is accepted, then answered by OMX_EventError
//             | 'hang'           the command is accepted and never completed
//             | 'nohandle'       OMX_GetHandle returns OMX_ErrorNone without a handle
//             | 'fail'           a MsgQ step fails; a device call fails with its usual errno
//             | 'errno:' N       a device call fails with errno N
//             | 'delay:' K       a server creates its queue only after K failed opens of it
//             | 'reply:' ID      a server answers with message id ID
//
// An empty selector matches every call of the op. Selectors are compared as text, except that a
// numeric selector is compared as a number (0x7F00005E and 2130706526 are the same index).
#pragma once

#include <cstdint>
#include <string>

namespace fault {

enum class Kind { None, Refuse, ErrorEvent, Hang, NoHandle, Fail, Delay, Reply, Errno };

struct Action {
    Kind kind = Kind::None;
    int64_t value = 0; // the OMX error (Refuse, ErrorEvent), K (Delay), the message id (Reply)
                       // or the errno (Errno)
    explicit operator bool() const { return kind != Kind::None; }
};

// Counts one call of op with selector and returns the fault planned for it, if any.
Action check(const std::string &op, const std::string &selector = "");

// Replaces the plan and resets every count. On a malformed plan the old plan is cleared too,
// false is returned and *error (if given) says what is wrong.
bool set(const std::string &plan, std::string *error = nullptr);

// Removes every rule.
void clear();

} // namespace fault
