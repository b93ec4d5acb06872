// How a fault plan writes its numbers and OMX errors.
#pragma once

#include <cstdint>
#include <string>

namespace fault {

// A number in decimal, or in hexadecimal after "0x", at most max. A leading zero is refused:
// plans once read it as octal, so "016" may mean 14 or 16. On refusal *why says what is wrong.
bool readNumber(const std::string &text, uint64_t max, uint64_t *value, std::string *why);

// An OMX error by name (OMX_ErrorHardware) or number, as its 32 bits. OMX_ErrorNone is refused:
// it is no fault.
bool readError(const std::string &text, int64_t *value, std::string *why);

} // namespace fault
