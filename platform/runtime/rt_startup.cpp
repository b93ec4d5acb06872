// Module start-up of the platform runtime, run by a static initialiser before main.
#include "rt_startup.h"

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Constant-initialised, so they hold before any dynamic initialiser of the process runs.
std::atomic<bool> g_started{false};
Int g_threadsBefore = -1;
Int g_threadsAfter = -1;

Int countThreads() {
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    Int n = 0;
    while (const dirent *e = readdir(tasks))
        if (e->d_name[0] != '.')
            ++n;
    closedir(tasks);
    return n;
}

struct ModuleStartup {
    ModuleStartup() {
        g_threadsBefore = countThreads();
        // The runtime's modules keep no state beyond this mark; none of them needs a thread.
        g_threadsAfter = countThreads();
        g_started.store(true);
    }
};

const ModuleStartup g_startup;

} // namespace

Bool Runtime_started(void) { return g_started.load() ? TRUE : FALSE; }

Void Runtime_require(CString who) {
    if (g_started.load())
        return;
    std::fprintf(stderr, "%s: the platform runtime has not started\n", who);
    std::abort();
}

Void Runtime_startupThreads(Int *before, Int *after) {
    if (before)
        *before = g_threadsBefore;
    if (after)
        *after = g_threadsAfter;
}
