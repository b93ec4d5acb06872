/* The platform runtime's system services. */
#ifndef RT_SYSTEM_H
#define RT_SYSTEM_H

#include <rt_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formatted output to standard output, through the same stdio stream as printf; no flush. */
Int System_printf(CString fmt, ...) __attribute__((format(printf, 1, 2)));

/* Writes str to standard output character by character, flushes it and aborts the process. */
__attribute__((noreturn)) Void System_abort(CString str);

#ifdef __cplusplus
}
#endif

#endif
