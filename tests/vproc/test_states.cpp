// The scaler's states: every move from every state, as a table.
#include "scaler_fixture.h"

#include <ostream>

namespace omxtest {
namespace {

// Indexed by the value of the state, from Invalid at 0 to WaitForResources at 5, so the order of
// the names must follow the enumeration and s must be one of these six.
const char *name(OMX_STATETYPE s) {
    static const char *const kNames[] = {"Invalid",   "Loaded", "Idle",
                                         "Executing", "Pause",  "WaitForResources"};
    return kNames[s];
}

// Takes a client from Loaded, both ports enabled with two buffers each, to state.
void reach(ScalerClient &c, OMX_STATETYPE state) {
    // Two buffers on each port is what EveryMoveFromEveryState relies on when it allocates the
    // buffers for a move to Idle itself.
    c.setCount(kIn, 2);
    c.setCount(kOut, 2);
    c.complete(OMX_CommandPortEnable, kIn);
    c.complete(OMX_CommandPortEnable, kOut);
    switch (state) {
    case OMX_StateWaitForResources:
        c.complete(OMX_CommandStateSet, OMX_StateWaitForResources);
        break;
    case OMX_StateIdle:
        c.toIdle();
        break;
    case OMX_StateExecuting:
        c.toIdle();
        c.toExecuting();
        break;
    case OMX_StatePause:
        c.toIdle();
        c.complete(OMX_CommandStateSet, OMX_StatePause);
        break;
    default:
        break;
    }
    // Also catches a state the switch has no path to: the default branch stays in Loaded, so
    // asking for Invalid fails here. The ASSERT leaves only this function.
    ASSERT_EQ(c.state(), state);
}

struct Move {
    OMX_STATETYPE from, to;
    OMX_ERRORTYPE error; // of the error event instead of the completion; OMX_ErrorNone: done
};

// Found by GoogleTest through its name and arguments, so that a failure prints a move as
// LoadedToIdle and not as raw bytes.
void PrintTo(const Move &m, std::ostream *os) { *os << name(m.from) << "To" << name(m.to); }

// Short names for the table. A refused transition leaves the state alone, whereas kInvalid is the
// error that reports a move to Invalid that did take place.
constexpr OMX_ERRORTYPE kDone = OMX_ErrorNone, kSame = OMX_ErrorSameState,
                        kWrong = OMX_ErrorIncorrectStateTransition,
                        kInvalid = OMX_ErrorInvalidState;

// Five starting states with six targets each, 30 moves. Invalid is no starting state here, since
// commands are refused there at once; InvalidRefusesEverythingButFreeing covers it.
const Move kMoves[] = {
    {OMX_StateLoaded, OMX_StateLoaded, kSame},
    {OMX_StateLoaded, OMX_StateIdle, kDone},
    {OMX_StateLoaded, OMX_StateExecuting, kWrong},
    {OMX_StateLoaded, OMX_StatePause, kWrong},
    {OMX_StateLoaded, OMX_StateWaitForResources, kDone},
    {OMX_StateLoaded, OMX_StateInvalid, kInvalid},
    {OMX_StateIdle, OMX_StateLoaded, kDone},
    {OMX_StateIdle, OMX_StateIdle, kSame},
    {OMX_StateIdle, OMX_StateExecuting, kDone},
    {OMX_StateIdle, OMX_StatePause, kDone},
    {OMX_StateIdle, OMX_StateWaitForResources, kWrong},
    {OMX_StateIdle, OMX_StateInvalid, kInvalid},
    {OMX_StateExecuting, OMX_StateLoaded, kWrong},
    {OMX_StateExecuting, OMX_StateIdle, kDone},
    {OMX_StateExecuting, OMX_StateExecuting, kSame},
    {OMX_StateExecuting, OMX_StatePause, kDone},
    {OMX_StateExecuting, OMX_StateWaitForResources, kWrong},
    {OMX_StateExecuting, OMX_StateInvalid, kInvalid},
    {OMX_StatePause, OMX_StateLoaded, kWrong},
    {OMX_StatePause, OMX_StateIdle, kDone},
    {OMX_StatePause, OMX_StateExecuting, kDone},
    {OMX_StatePause, OMX_StatePause, kSame},
    {OMX_StatePause, OMX_StateWaitForResources, kWrong},
    {OMX_StatePause, OMX_StateInvalid, kInvalid},
    {OMX_StateWaitForResources, OMX_StateLoaded, kDone},
    {OMX_StateWaitForResources, OMX_StateIdle, kDone},
    {OMX_StateWaitForResources, OMX_StateExecuting, kWrong},
    {OMX_StateWaitForResources, OMX_StatePause, kWrong},
    {OMX_StateWaitForResources, OMX_StateWaitForResources, kSame},
    {OMX_StateWaitForResources, OMX_StateInvalid, kInvalid},
};

struct States : ScalerTest, ::testing::WithParamInterface<Move> {};

TEST_P(States, EveryMoveFromEveryState) {
    const Move m = GetParam();
    ScalerClient c;
    reach(c, m.from);
    // The call itself succeeds even for a forbidden move, because the target is a real state. The
    // verdict comes later, as an event.
    ASSERT_EQ(c.send(OMX_CommandStateSet, m.to), OMX_ErrorNone);
    if (m.error != kDone) {
        EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventError, static_cast<OMX_U32>(m.error), 0));
        // A move to Invalid is reported as an error and still happens; after any other error the
        // component must be where it was.
        EXPECT_EQ(c.state(), m.error == kInvalid ? OMX_StateInvalid : m.from);
        EXPECT_TRUE(c.rec.drained());
        return;
    }
    // The moves that wait for buffers get them now.
    bool fromLoaded = m.from == OMX_StateLoaded || m.from == OMX_StateWaitForResources;
    // The move to Idle completes once the enabled ports have their buffers, here two on each, four
    // in all. The completion is therefore looked for after this block.
    if (fromLoaded && m.to == OMX_StateIdle) {
        for (OMX_U32 port : {kIn, kOut})
            for (int i = 0; i < 2; ++i)
                ASSERT_EQ(c.allocate(port, 64), OMX_ErrorNone);
    }
    // The opposite direction: Loaded is reached only when both ports have given up their buffers.
    if (m.from == OMX_StateIdle && m.to == OMX_StateLoaded) {
        c.freeAll(kIn);
        c.freeAll(kOut);
    }
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, m.to));
    EXPECT_EQ(c.state(), m.to);
    EXPECT_TRUE(c.rec.drained());
}

INSTANTIATE_TEST_SUITE_P(Table, States, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Move> &info) {
                             // Gives names such as
                             // Table/States.EveryMoveFromEveryState/LoadedToIdle. GoogleTest needs
                             // these names to be unique and free of spaces and punctuation.
                             return std::string(name(info.param.from)) + "To" + name(info.param.to);
                         });

// Invalid is the end: calls are refused from then on, and the handle can still be freed.
TEST_F(ScalerTest, InvalidRefusesEverythingButFreeing) {
    ScalerClient c;
    // Goes through Idle so that there are real buffers to submit and to free once the state is
    // Invalid.
    c.toIdle();
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateInvalid), OMX_ErrorNone);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventError, static_cast<OMX_U32>(kInvalid), 0));
    // From here on the refusal is the return value, with no event behind it, as the drained
    // recorder shows at the end.
    EXPECT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorInvalidState);
    EXPECT_EQ(c.send(OMX_CommandFlush, kIn), OMX_ErrorInvalidState);
    auto d = blank<OMX_PARAM_PORTDEFINITIONTYPE>();
    EXPECT_EQ(OMX_GetParameter(c.h, OMX_IndexParamPortDefinition, &d), OMX_ErrorInvalidState);
    EXPECT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorInvalidState);
    EXPECT_EQ(c.allocate(kIn, 64), OMX_ErrorInvalidState);
    EXPECT_EQ(OMX_FreeBuffer(c.h, kIn, c.in[0]), OMX_ErrorNone);
    // The header is gone after FreeBuffer, so it is taken off the client's list and cannot be
    // freed a second time.
    c.in.erase(c.in.begin());
    EXPECT_TRUE(c.rec.drained()); // freeing in Invalid is no error of the port
}

// Bad arguments are refused by the return value and cause no event, unlike a forbidden transition,
// which is accepted and then reported. A mark needs both a single port, so OMX_ALL is refused, and
// mark data.
TEST_F(ScalerTest, CommandsAreCheckedWhenSent) {
    ScalerClient c;
    OMX_MARKTYPE mark{};
    struct Case {
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
        OMX_PTR data;
        OMX_ERRORTYPE result;
    } cases[] = {
        {OMX_CommandStateSet, OMX_StateWaitForResources + 1, nullptr, OMX_ErrorBadParameter},
        {OMX_CommandStateSet, OMX_StateMax, nullptr, OMX_ErrorBadParameter},
        {OMX_CommandFlush, 1, nullptr, OMX_ErrorBadPortIndex},
        {OMX_CommandPortEnable, 17, nullptr, OMX_ErrorBadPortIndex},
        {OMX_CommandPortDisable, 15, nullptr, OMX_ErrorBadPortIndex},
        {OMX_CommandMarkBuffer, OMX_ALL, &mark, OMX_ErrorBadPortIndex},
        {OMX_CommandMarkBuffer, kIn, nullptr, OMX_ErrorBadParameter},
        {OMX_CommandVendorStartUnused, 0, nullptr, OMX_ErrorBadParameter},
    };
    for (const Case &k : cases)
        EXPECT_EQ(OMX_SendCommand(c.h, k.cmd, k.param, k.data), k.result)
            << k.cmd << " " << k.param;
    EXPECT_TRUE(c.rec.drained());
}

// Paused, the component holds what it is given; running again, it goes on with it.
TEST_F(ScalerTest, PauseHoldsTheBuffersUntilExecuting) {
    ScalerClient c;
    // At 16 x 2 with tight strides a frame is 16 * 2 * 3 / 2 = 48 bytes in and 32 * 2 = 64 bytes
    // out, the two lengths used below.
    c.geometry(16, 2, 16, 32);
    c.toIdle(2);
    c.complete(OMX_CommandStateSet, OMX_StatePause);
    c.in[0]->nFilledLen = 48;
    ASSERT_EQ(OMX_EmptyThisBuffer(c.h, c.in[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[0]), OMX_ErrorNone);
    // Sent without waiting, so that the test itself can check the order of the completion and the
    // buffer callbacks.
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
    // The completion comes first: nothing was converted while paused.
    EXPECT_TRUE(
        isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting));
    EXPECT_EQ(c.rec.next().kind, Callback::EmptyBufferDone);
    Callback filled = c.rec.next();
    EXPECT_EQ(filled.kind, Callback::FillBufferDone);
    EXPECT_EQ(filled.seen.nFilledLen, 64u);
    // Paused again with a buffer held: going to Idle returns it before the move is reported.
    c.complete(OMX_CommandStateSet, OMX_StatePause);
    // An output buffer with no input to go with it cannot be filled, so it is still held when the
    // move to Idle begins.
    ASSERT_EQ(OMX_FillThisBuffer(c.h, c.out[1]), OMX_ErrorNone);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    Callback back = c.rec.next();
    EXPECT_EQ(back.buffer, c.out[1]);
    // Returned empty: the length of 0 tells the client that no frame was written to it.
    EXPECT_EQ(back.seen.nFilledLen, 0u);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
}

} // namespace
} // namespace omxtest
