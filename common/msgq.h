/* Logger configuration client: sends one configuration to a co-processor's instrumentation
 * configuration server over the message queues and waits for its acknowledgement. */
#ifndef COMMON_MSGQ_H
#define COMMON_MSGQ_H

#include <ipc_msgq.h>

#define LOGCFG_CONFIGURE_REQUEST 85
#define LOGCFG_CONFIGURE_ACK 86

/* The configuration message as it lies in the message heap: 44 bytes, little-endian. */
typedef struct ConfigureLogger {
    MsgQ_MsgHeader header;
    Int enableAnalysisEvents;
    Int debugLevel;
    Int enableStatusLogger;
} ConfigureLogger;

static_assert(sizeof(ConfigureLogger) == 44, "ConfigureLogger is 44 bytes");
static_assert(__builtin_offsetof(ConfigureLogger, enableAnalysisEvents) == 32, "payload at 32");
static_assert(__builtin_offsetof(ConfigureLogger, debugLevel) == 36, "debugLevel at 36");
static_assert(__builtin_offsetof(ConfigureLogger, enableStatusLogger) == 40, "status logger at 40");

/* coreId: 0 DSP, 1 codec core, 2 video-processing core. Returns once the co-processor has
 * acknowledged; a failed message-queue step aborts the process. */
void configureLoggerClient(Int coreId, ConfigureLogger *pCfgLog);

#endif
