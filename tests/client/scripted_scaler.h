// A scaler of the tests' own, put in place of the emulated one under the scaler's name, so that a
// whole iteration runs against a component whose answers the test chooses: how it answers the move
// to Idle, when the stream ends, and whether it gives one input buffer back only once its buffers
// are being freed. It converts nothing: each input it takes fills one output. Its callbacks go out
// from a thread of its own, in order.
#pragma once

#include <OMX_Core.h>

namespace clienttest {

enum class IdleAnswer {
    Completion,         // once every buffer is allocated
    ErrorAtOnce,        // an error event, delivered before the command returns; stays in Loaded
    ErrorAfterARefusal, // stays in Loaded; the error event follows its first refused buffer
    ErrorAfterBuffers,  // an error event with the last of buffersBeforeTheError; refuses the rest
};

struct Script {
    IdleAnswer idle = IdleAnswer::Completion;
    OMX_ERRORTYPE idleError = OMX_ErrorInsufficientResources;
    unsigned buffersBeforeTheError = 12; // of the twelve, six on each port
    // Inputs taken and given back while executing; later ones are kept, and once the component
    // holds every input buffer it sends the end-of-stream event. 0: never.
    unsigned inputsBeforeTheEnd = 0;
    // On the move from Executing to Idle one input buffer stays with the component; it comes back
    // when the first buffer is freed, as from a component that breaks the rules of that move.
    bool keepAnInputPastIdle = false;
};

// What the component saw.
struct Seen {
    unsigned allocations = 0;      // buffers made
    unsigned refusals = 0;         // buffers refused
    unsigned frees = 0;
    unsigned callsAfterFreeing = 0; // EmptyThisBuffer or FillThisBuffer once freeing had begun
    bool keptReturned = false;     // the kept input went back to the client
};

// Brings up the emulated platform and registers the scripted scaler under the scaler's name.
void installScriptedScaler(const Script &script);
// Puts the emulated scaler back.
void removeScriptedScaler();
Seen scriptedScalerSeen();

} // namespace clienttest
