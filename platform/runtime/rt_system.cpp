// The runtime's system services: formatted output and abort, both on the process's stdout stream.
#include "rt_system.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "rt_startup.h"

Int System_printf(CString fmt, ...) {
    Runtime_require("System_printf");
    va_list args;
    va_start(args, fmt);
    // The same stream as printf and puts, so output keeps its order; no flush, as with printf.
    Int n = std::vprintf(fmt, args);
    va_end(args);
    return n;
}

Void System_abort(CString str) {
    Runtime_require("System_abort");
    for (CString p = str; p && *p; ++p)
        std::putchar(*p);
    std::fflush(stdout);
    std::abort();
}
