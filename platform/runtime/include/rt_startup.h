/* The platform runtime's module start-up. It runs from a static initialiser, before main, for the
 * whole process, and starts no thread; the runtime's services and the inter-processor bring-up
 * refuse to run before it. */
#ifndef RT_STARTUP_H
#define RT_STARTUP_H

#include <rt_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE once the module start-up has run. */
Bool Runtime_started(void);

/* Ends the process, naming who on standard error, if the module start-up has not run. */
Void Runtime_require(CString who);

/* The number of the process's threads when the start-up began and when it had ended; -1 where it
 * could not be counted. */
Void Runtime_startupThreads(Int *before, Int *after);

#ifdef __cplusplus
}
#endif

#endif
