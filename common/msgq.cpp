/*
 * Configures the logger of one co-processor through a single request and reply. The core id picks
 * a server name and message heap from a table; a private queue is made for the answer, the
 * server's queue is opened by name, and the filled message goes out with the reply queue recorded
 * in it. The call then blocks without a time limit until the answer arrives, checks its id, frees
 * it and gives up both queues.
 */
#include "msgq.h"

#include <stdio.h>
#include <string.h>

#include <rt_system.h>

/* Where each co-processor's configuration server listens, and the heap its messages come from. */
typedef struct LogServer {
    const char *name;
    UInt16 heapId;
} LogServer;

// Indexed by core id, so the order of the rows matters.
static const LogServer logServers[] = {
    {"LogConfigServerDsp", 2},   /* core 0: DSP */
    {"LogConfigServerCodec", 4}, /* core 1: codec core */
    {"LogConfigServerVproc", 5}, /* core 2: video-processing core */
};

void configureLoggerClient(Int coreId, ConfigureLogger *pCfgLog)
{
    MsgQ_Handle msgQ;
    MsgQ_QueueId serverQueue;
    MsgQ_Msg msg;
    Int status;
    Char serverName[50];
    UInt16 heapId;
    ConfigureLogger *cfg;

    if (coreId < 0 || coreId >= (Int)(sizeof(logServers) / sizeof(logServers[0]))) {
        printf("Invalid Core id - should be 1 or 2");
        return;
    }
    strcpy(serverName, logServers[coreId].name);
    heapId = logServers[coreId].heapId;

    msgQ = MsgQ_create(NULL, NULL);
    if (msgQ == NULL) {
        System_abort("Failed to create MsgQ\n");
    }

    /* The server creates its queue once its co-processor runs: keep trying until it exists. */
    do {
        status = MsgQ_open(serverName, &serverQueue);
    } while (status < 0);

    msg = MsgQ_alloc(heapId, sizeof(ConfigureLogger));
    if (msg == NULL) {
        System_abort("MsgQ_alloc failed\n");
    }
    // Has to come before the put, as this is how the server learns where to answer.
    MsgQ_setReplyQueue(msgQ, msg);

    puts("LogClient is ready to send a logger configuration command");

    cfg = (ConfigureLogger *)msg;
    MsgQ_setMsgId(msg, LOGCFG_CONFIGURE_REQUEST);
    cfg->enableStatusLogger = pCfgLog->enableStatusLogger;
    cfg->debugLevel = pCfgLog->debugLevel;
    cfg->enableAnalysisEvents = pCfgLog->enableAnalysisEvents;

    status = MsgQ_put(serverQueue, msg);
    // A message that was not sent still belongs to this side, so it is freed here; after a
    // successful put it must not be touched.
    if (status < 0) {
        MsgQ_free(msg);
        System_abort("MsgQ_put failed\n");
    }

    status = MsgQ_get(msgQ, &msg, MsgQ_FOREVER);
    if (status < 0) {
        System_abort("MsgQ_get had an error\n");
    }
    if (MsgQ_getMsgId(msg) != LOGCFG_CONFIGURE_ACK) {
        System_abort("Unexpected value\n");
    }
    System_printf("LogClient received LOGCFG_CONFIGURE_ACK\n");
    MsgQ_free(msg);

    status = MsgQ_close(&serverQueue);
    if (status < 0) {
        System_abort("MsgQ_close failed\n");
    }
    status = MsgQ_delete(&msgQ);
    if (status < 0) {
        System_abort("MsgQ_delete failed\n");
    }
    puts("LogClient is done sending requests");
}
