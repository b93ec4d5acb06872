// Placeholder until the emulated inter-processor layer lands.
#include "ipc_host.h"

int IpcHost_setup(void) { return 0; }
void IpcHost_teardown(void) {}
