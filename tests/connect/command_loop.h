// The command loop of a client in the connect scheme, as the tests run it: whole messages from
// the client's localPipe, each handed to the handler its command names, until the exit command.
#pragma once

#include "ilclient_utils.h"

#include <functional>
#include <map>

namespace connecttest {

struct LoopReport {
    std::map<OMX_U32, unsigned> messages; // by command, the exit command included
    unsigned failures = 0;                // handler results other than OMX_ErrorNone
    bool exited = false;                  // ended at the exit command, not at a broken pipe
};

// A failing handler has taken one buffer out of the cycle: the loop tells onFailure (if any) and
// goes on serving the others. A command without a handler is counted and passed over.
LoopReport runCommandLoop(IL_CLIENT_COMP_PRIVATE *client,
                          const std::function<void()> &onFailure = nullptr);

// Writes a message of this command alone into the client's localPipe; false if it did not go whole.
bool sendCommand(IL_CLIENT_COMP_PRIVATE *client, IL_CLIENT_PIPE_CMD_TYPE cmd);

} // namespace connecttest
