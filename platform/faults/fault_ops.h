// The platform's calls that a fault plan can reach: for each, the actions it takes and the
// selectors its calls carry. A rule outside this would never fire, so the plan refuses it.
#pragma once

#include <string>

#include "fault_plan.h"

namespace fault {

struct Op;

// The op of that name, or nullptr. Names are compared exactly.
const Op *findOp(const std::string &name);

// For a refused name: an op whose name differs only in case, or nullptr.
const Op *findOpIgnoringCase(const std::string &name);

const char *opName(const Op &op);

// Whether op's calls act on a rule with an action of this kind.
bool takes(const Op &op, Kind kind);

// Checks a non-empty selector of op. On success *canonical is the selector as the platform names
// the call (numbers in the form its calls carry); else *why says why it never matches.
bool readSelector(const Op &op, const std::string &text, std::string *canonical, std::string *why);

} // namespace fault
