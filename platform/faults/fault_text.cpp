/*
 * Turns the numbers and OMX error names of a fault plan into values, or into a sentence saying why
 * the text is refused. readNumber is the shared base: it takes decimal or 0x hexadecimal up to a
 * limit the caller gives. readError tries the table of names first and falls back to readNumber.
 * Both write the caller's value only on success, and neither keeps any state.
 */
#include "fault_text.h"

#include <cctype>
#include <cstdio>

#include <OMX_Core.h>

namespace fault {
namespace {

int digitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (!hex)
        return -1;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct ErrorName {
    const char *name;
    OMX_ERRORTYPE value;
};

// The name is made from the same token as the value, so the two cannot drift apart.
#define ERR(e) {#e, e}
const ErrorName kErrors[] = {
    ERR(OMX_ErrorNone), ERR(OMX_ErrorInsufficientResources), ERR(OMX_ErrorUndefined),
    ERR(OMX_ErrorInvalidComponentName), ERR(OMX_ErrorComponentNotFound),
    ERR(OMX_ErrorInvalidComponent), ERR(OMX_ErrorBadParameter), ERR(OMX_ErrorNotImplemented),
    ERR(OMX_ErrorUnderflow), ERR(OMX_ErrorOverflow), ERR(OMX_ErrorHardware),
    ERR(OMX_ErrorInvalidState), ERR(OMX_ErrorStreamCorrupt), ERR(OMX_ErrorPortsNotCompatible),
    ERR(OMX_ErrorResourcesLost), ERR(OMX_ErrorNoMore), ERR(OMX_ErrorVersionMismatch),
    ERR(OMX_ErrorNotReady), ERR(OMX_ErrorTimeout), ERR(OMX_ErrorSameState),
    ERR(OMX_ErrorResourcesPreempted), ERR(OMX_ErrorPortUnresponsiveDuringAllocation),
    ERR(OMX_ErrorPortUnresponsiveDuringDeallocation), ERR(OMX_ErrorPortUnresponsiveDuringStop),
    ERR(OMX_ErrorIncorrectStateTransition), ERR(OMX_ErrorIncorrectStateOperation),
    ERR(OMX_ErrorUnsupportedSetting), ERR(OMX_ErrorUnsupportedIndex), ERR(OMX_ErrorBadPortIndex),
    ERR(OMX_ErrorPortUnpopulated), ERR(OMX_ErrorComponentSuspended),
    ERR(OMX_ErrorDynamicResourcesUnavailable), ERR(OMX_ErrorMbErrorsInFrame),
    ERR(OMX_ErrorFormatNotDetected), ERR(OMX_ErrorContentPipeOpenFailed),
    ERR(OMX_ErrorContentPipeCreationFailed), ERR(OMX_ErrorSeperateTablesUsed),
    ERR(OMX_ErrorTunnelingUnsupported),
};
#undef ERR

} // namespace

bool readNumber(const std::string &text, uint64_t max, uint64_t *value, std::string *why) {
    // A bare "0x" is too short to count as hexadecimal and fails at the 'x' as a decimal number;
    // "0X" fails there too.
    bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x';
    size_t first = hex ? 2 : 0;
    if (text.size() == first) {
        *why = "'" + text + "' is not a number (decimal, or hexadecimal after 0x)";
        return false;
    }
    uint64_t v = 0;
    // Only noted at first, so that a long text with a bad character further on is called no number
    // instead of too large.
    bool tooLarge = false;
    for (size_t i = first; i < text.size(); ++i) {
        int d = digitValue(text[i], hex);
        if (d < 0) {
            *why = "'" + text + "' is not a number (decimal, or hexadecimal after 0x)";
            return false;
        }
        uint64_t base = hex ? 16 : 10;
        // Tests before multiplying, so v cannot wrap even when max is UINT64_MAX. With max 4095
        // and v 409, the digit 5 passes as (4095-5)/10 is 409, while 6 gives 408 and is too large.
        // Comparing the digit with max first keeps the subtraction from wrapping.
        if (uint64_t(d) > max || v > (max - uint64_t(d)) / base)
            tooLarge = true;
        else
            v = v * base + uint64_t(d);
    }
    // "0" alone passes, and hexadecimal may have leading zeros.
    if (!hex && text.size() > 1 && text[0] == '0') {
        *why = "'" + text + "' has a leading zero, which once meant octal: write the number in "
                            "decimal without it, or in hexadecimal after 0x";
        return false;
    }
    if (tooLarge) {
        // Room for the 20 digits of the largest 64-bit number. The limit is shown in the base the
        // text was written in.
        char limit[24];
        std::snprintf(limit, sizeof limit, hex ? "0x%llX" : "%llu",
                      static_cast<unsigned long long>(max));
        *why = "'" + text + "' is larger than " + limit;
        return false;
    }
    *value = v;
    return true;
}

// A number need not be in the table: any nonzero value of 32 bits is accepted.
bool readError(const std::string &text, int64_t *value, std::string *why) {
    // -1 can mark "not found" because table values are widened as unsigned 32-bit numbers and so
    // are never negative.
    int64_t v = -1;
    for (const ErrorName &e : kErrors) {
        if (text == e.name)
            v = static_cast<uint32_t>(e.value);
    }
    if (v < 0) {
        uint64_t n = 0;
        // Text that starts with a non-digit was meant as a name, so it gets that message; empty
        // text goes on to readNumber. The cast is needed because isdigit is undefined for negative
        // char values.
        bool named = !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0]));
        if (named) {
            *why = "'" + text + "' is no OMX error";
            return false;
        }
        if (!readNumber(text, 0xFFFFFFFFu, &n, why))
            return false;
        v = static_cast<int64_t>(n);
    }
    // Catches the name as well as "0" and "0x0", since a fault must carry an error.
    if (v == OMX_ErrorNone) {
        *why = text == "OMX_ErrorNone" ? "OMX_ErrorNone is no error"
                                       : "'" + text + "' is OMX_ErrorNone, no error";
        return false;
    }
    *value = v;
    return true;
}

} // namespace fault
