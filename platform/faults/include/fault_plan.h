// The emulated platform's fault plan: which calls fail, and how.
//
// A plan is a list of rules. Each platform operation that can fail asks the plan once per call,
// naming itself and a selector; every rule that matches counts the call, and the first rule whose
// count is reached gives the call its fault. Without a plan, nothing fails.
//
// Plans are set from tests with fault::set(), or for a whole process from the environment
// variable QUELLAR_FAULTS, read when the process starts: a plan refused there ends the process
// with status 2, saying on standard error which rule is wrong and why. Grammar:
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
//             | 'fail'           the step fails; a device call fails with its usual errno
//             | 'errno:' N       a device call fails with errno N
//             | 'delay:' K       a server creates its queue only after K failed opens of it
//             | 'reply:' ID      a server answers with message id ID
//
// Numbers are decimal, or hexadecimal after "0x"; a leading zero ("016") is refused. A plan is
// refused unless every rule can fire: its op is one the platform asks for (fault_ops.cpp), the
// op takes its action, its selector is one the op's calls can carry, its action is a fault
// (never OMX_ErrorNone), and no earlier rule takes every call it would fault. An empty selector
// matches every call of the op; numeric selectors match the same number in either base.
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

// Replaces the plan and resets every count. On a refused plan the old plan is cleared too,
// false is returned and *error (if given) names the rule and what is wrong with it.
bool set(const std::string &plan, std::string *error = nullptr);

// Removes every rule.
void clear();

} // namespace fault
