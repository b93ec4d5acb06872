/* Bring-up of the host side of the inter-processor layer (called by the OMX core's OMX_Init). */
#ifndef IPC_HOST_H
#define IPC_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the shared message heap under ids 2 (DSP), 4 (codec core) and 5 (video-processing
 * core) and attaches the emulated co-processors, each of which starts its logger-configuration
 * server. Calling it again while set up does nothing. Returns 0 on success, negative on failure. */
int IpcHost_setup(void);

/* Stops the co-processors' servers and unregisters the heaps. */
void IpcHost_teardown(void);

#ifdef __cplusplus
}
#endif

#endif
