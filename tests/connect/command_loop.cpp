/*
 * Serves a client's localPipe on the caller's thread, reading fixed-size messages and using each
 * command code as an index into a handler table, while sendCommand writes to the other end of the
 * same pipe.
 */
#include "command_loop.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace connecttest {

namespace {

using Handler = OMX_ERRORTYPE (*)(IL_CLIENT_COMP_PRIVATE *, IL_CLIENT_PIPE_MSG *);

// By command code: ETB, FTB, EBD, FBD.
const Handler kHandlers[] = {IL_ClientProcessPipeCmdETB, IL_ClientProcessPipeCmdFTB,
                             IL_ClientProcessPipeCmdEBD, IL_ClientProcessPipeCmdFBD};

// One whole message; false at the end of the pipe or on a broken read.
bool readMessage(int fd, IL_CLIENT_PIPE_MSG *msg) {
    auto *bytes = reinterpret_cast<char *>(msg);
    size_t got = 0;
    // A pipe may hand over a message in pieces, so reading goes on where the last piece ended; an
    // interrupted read is tried again.
    while (got < sizeof *msg) {
        ssize_t n = read(fd, bytes + got, sizeof *msg - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

LoopReport runCommandLoop(IL_CLIENT_COMP_PRIVATE *client, const std::function<void()> &onFailure) {
    LoopReport report;
    IL_CLIENT_PIPE_MSG msg;
    while (readMessage(client->localPipe[0], &msg)) {
        ++report.messages[msg.cmd];
        if (msg.cmd == IL_CLIENT_PIPE_CMD_EXIT) {
            report.exited = true;
            break;
        }
        // The unsigned cast turns a negative code into a large one, so a single comparison guards
        // both ends of the table.
        if (static_cast<OMX_U32>(msg.cmd) < sizeof kHandlers / sizeof kHandlers[0] &&
            kHandlers[msg.cmd](client, &msg) != OMX_ErrorNone) {
            ++report.failures;
            if (onFailure)
                onFailure();
        }
    }
    return report;
}

bool sendCommand(IL_CLIENT_COMP_PRIVATE *client, IL_CLIENT_PIPE_CMD_TYPE cmd) {
    IL_CLIENT_PIPE_MSG msg;
    // Clears the unused fields and the padding too, as the whole struct goes into the pipe.
    std::memset(&msg, 0, sizeof msg);
    msg.cmd = cmd;
    return write(client->localPipe[1], &msg, sizeof msg) == static_cast<ssize_t>(sizeof msg);
}

} // namespace connecttest
