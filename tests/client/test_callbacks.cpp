/*
 * Calls the client's three component callbacks directly, with no component behind them, and checks
 * what each prints, returns and passes on. Events are seen through the counts of the done, port
 * and end-of-stream semaphores, returned buffers through what arrives in the client's pipes. Each
 * test gets a fresh client, but the cases looped over inside a test share it, so they compare
 * count differences, drain the pipes or restore the fields they changed.
 */
#include "ilclient.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "semcount.h"

#include "capture.h"

namespace {

struct Callbacks : ::testing::Test {
    IL_Client *app = nullptr;
    IL_CLIENT_COMP_PRIVATE *comp = nullptr;
    void SetUp() override {
        IL_ClientInit(&app, 16, 16, 30);
        ASSERT_NE(app, nullptr);
        comp = app->scILComp;
    }
    void TearDown() override { IL_ClientDeInit(app); }
    // Non-blocking read of everything in a pipe.
    std::string drain(int fd) {
        // The write end stays open, so a blocking read would hang once the pipe is empty; now it
        // fails and ends the loop. The flag stays set on the pipe afterwards.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, n);
        return s;
    }
};

struct EventCase {
    OMX_EVENTTYPE event;
    OMX_U32 data1, data2;
    const char *text;
    // By how much each semaphore's count must rise, not its final value.
    unsigned done, port, eos;
};

TEST_F(Callbacks, EventsPrintAndPostByTheCompletedCommand) {
    // Values that name no state, such as 6, print an empty name but still post done_sem. Commands
    // other than a state change or a flush go to port_sem, even the unknown 77. The end of stream
    // is posted only when the flags equal EOS exactly: EOS with ENDOFFRAME added posts nothing.
    // Parameters of unhandled events print as signed numbers, so 0xFFFFFFFF shows as -1.
    const EventCase cases[] = {
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateInvalid, "got eventState changed to: OMX_StateInvalid \n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded, "got eventState changed to: OMX_StateLoaded \n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, "got eventState changed to: OMX_StateIdle \n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting, "got eventState changed to: OMX_StateExecuting \n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StatePause, "got eventState changed to: OMX_StatePause\n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateWaitForResources, "got eventState changed to: OMX_StateWaitForResources\n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, 6, "got eventState changed to: ", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandStateSet, 0xFFFFFFFF, "got eventState changed to: ", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandFlush, 16, "got event OMX_CommandFlush completed \n", 1, 0, 0},
        {OMX_EventCmdComplete, OMX_CommandPortDisable, 0, "got eventEnable/Disable Event \n", 0, 1, 0},
        {OMX_EventCmdComplete, OMX_CommandPortEnable, 16, "got eventEnable/Disable Event \n", 0, 1, 0},
        {OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0, "got eventEnable/Disable Event \n", 0, 1, 0},
        {OMX_EventCmdComplete, 77, 0, "got eventEnable/Disable Event \n", 0, 1, 0},
        {OMX_EventBufferFlag, 16, OMX_BUFFERFLAG_EOS, "got eventOMX_EventBufferFlag \ngot EOS event \n", 0, 0, 1},
        {OMX_EventBufferFlag, 16, OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME, "got eventOMX_EventBufferFlag \n", 0, 0, 0},
        {OMX_EventBufferFlag, 16, 0, "got eventOMX_EventBufferFlag \n", 0, 0, 0},
        {OMX_EventError, 0x80001005, 0, "got event*** unrecoverable error: OMX_ErrorBadParameter (0x80001005) \n", 0, 0, 0},
        {OMX_EventError, 0x8000101C, 0, "got event*** unrecoverable error: <unknown> (0x8000101c) \n", 0, 0, 0},
        {OMX_EventMark, 0xFFFFFFFF, 7, "got eventunhandled event, param1 = -1, param2 = 7 \n", 0, 0, 0},
        {OMX_EventPortSettingsChanged, 16, 0, "got eventunhandled event, param1 = 16, param2 = 0 \n", 0, 0, 0},
    };
    for (const EventCase &c : cases) {
        // Nothing takes the posts between cases, so the counts keep growing and each case measures
        // from here.
        unsigned done = count(comp->done_sem), port = count(comp->port_sem), eos = count(comp->eos);
        StdoutCapture out;
        EXPECT_EQ(IL_ClientCbEventHandler(nullptr, comp, c.event, c.data1, c.data2, nullptr), OMX_ErrorNone);
        EXPECT_EQ(out.finish(), c.text);
        EXPECT_EQ(count(comp->done_sem) - done, c.done) << c.text;
        EXPECT_EQ(count(comp->port_sem) - port, c.port) << c.text;
        EXPECT_EQ(count(comp->eos) - eos, c.eos) << c.text;
    }
}

TEST_F(Callbacks, AnErrorEventAnswersTheAwaitedCommandOnly) {
    StdoutCapture out;
    // No command awaited: printed, nothing posted.
    IL_ClientCbEventHandler(nullptr, comp, OMX_EventError, OMX_ErrorHardware, 0, nullptr);
    // The plain 0 holds because the client is new and nothing has posted yet.
    EXPECT_EQ(count(comp->done_sem), 0u);
    // Awaited: the wait is woken once, with the error.
    comp->cmdWaitSem.store(comp->done_sem);
    // The first error claims the wait; the second finds none, so the count stays at 1 and the
    // stored error is still OMX_ErrorHardware.
    IL_ClientCbEventHandler(nullptr, comp, OMX_EventError, OMX_ErrorHardware, 0, nullptr);
    IL_ClientCbEventHandler(nullptr, comp, OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
    EXPECT_EQ(count(comp->done_sem), 1u);
    EXPECT_EQ(comp->cmdError.load(), (OMX_U32)OMX_ErrorHardware);
    // A completion claims the wait: a later error no longer posts.
    comp->cmdError.store(0);
    // The one post expected on port_sem comes from the completion. The error after it must neither
    // add a second post nor overwrite the cleared cmdError.
    comp->cmdWaitSem.store(comp->port_sem);
    IL_ClientCbEventHandler(nullptr, comp, OMX_EventCmdComplete, OMX_CommandPortEnable, 0, nullptr);
    IL_ClientCbEventHandler(nullptr, comp, OMX_EventError, OMX_ErrorHardware, 0, nullptr);
    EXPECT_EQ(count(comp->port_sem), 1u);
    EXPECT_EQ(comp->cmdError.load(), 0u);
}

struct BufferCase {
    bool input;
    bool connected;
};

// Runs both directions, each unconnected and connected. A buffer has to turn up in exactly one of
// the two pipes, so the other is checked to be empty.
TEST_F(Callbacks, ReturnedBuffersGoToTheirPortPipeOrAsMessagesWhenConnected) {
    for (BufferCase c : {BufferCase{true, false}, BufferCase{false, false}, BufferCase{true, true},
                         BufferCase{false, true}}) {
        OMX_BUFFERHEADERTYPE header{};
        header.nInputPortIndex = 0;
        header.nOutputPortIndex = 16;
        IL_CLIENT_SNT_CONNECT &conn = c.input ? comp->inPortParams[0].connInfo : comp->outPortParams[0].connInfo;
        // Zero means unconnected. With a nonzero value the buffer is expected as a message in this
        // component's own localPipe.
        conn.remotePipe[0] = c.connected ? 99 : 0;
        int bufPipe = c.input ? comp->inPortParams[0].ipBufPipe[0] : comp->outPortParams[0].opBufPipe[0];

        StdoutCapture out;
        OMX_ERRORTYPE r = c.input ? IL_ClientCbEmptyBufferDone(nullptr, comp, &header)
                                  : IL_ClientCbFillBufferDone(nullptr, comp, &header);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(r, OMX_ErrorNone);
        // Both pipes are emptied in each round, so nothing is left over to be mistaken for the
        // next case's buffer.
        std::string inPipe = drain(bufPipe), inLocal = drain(comp->localPipe[0]);
        if (!c.connected) {
            OMX_BUFFERHEADERTYPE *p = &header;
            // What travels is the header's address, not its contents: sizeof p bytes, eight on a
            // 64-bit build.
            EXPECT_EQ(inPipe, std::string(reinterpret_cast<char *>(&p), sizeof p));
            EXPECT_EQ(inLocal, "");
        } else {
            EXPECT_EQ(inPipe, "");
            // Must stop the test here, since the memcpy below would read past a shorter string.
            ASSERT_EQ(inLocal.size(), sizeof(IL_CLIENT_PIPE_MSG));
            IL_CLIENT_PIPE_MSG msg;
            memcpy(&msg, inLocal.data(), sizeof msg);
            EXPECT_EQ(msg.cmd, c.input ? IL_CLIENT_PIPE_CMD_EBD : IL_CLIENT_PIPE_CMD_FBD);
            EXPECT_EQ(msg.pbufHeader, &header);
        }
        conn.remotePipe[0] = 0;
    }
}

// Each case breaks the one pipe its callback would write to, and the message tells which write
// failed.
TEST_F(Callbacks, AFailedPipeWriteIsReportedAsNotReady) {
    struct {
        bool input, connected;
        const char *text;
    } cases[] = {{true, false, "Error writing into Input buffer i/p Pipe!\n"},
                 {false, false, "Error writing into Output buffer o/p Pipe!\n"},
                 {true, true, "Error writing into local Pipe!\n"},
                 {false, true, "Error writing to local Pipe!\n"}};
    for (auto &c : cases) {
        OMX_BUFFERHEADERTYPE header{};
        // The input index is left at zero, which is the input port's own number, so both
        // directions pass the port check and reach the write.
        header.nOutputPortIndex = 16;
        OMX_S32 *pipeEnds = c.connected ? comp->localPipe
                                        : (c.input ? comp->inPortParams[0].ipBufPipe : comp->outPortParams[0].opBufPipe);
        IL_CLIENT_SNT_CONNECT &conn = c.input ? comp->inPortParams[0].connInfo : comp->outPortParams[0].connInfo;
        conn.remotePipe[0] = c.connected ? 99 : 0;
        // A write end that is not open makes the write fail.
        OMX_S32 saved = pipeEnds[1];
        pipeEnds[1] = -1;
        StdoutCapture out;
        OMX_ERRORTYPE r = c.input ? IL_ClientCbEmptyBufferDone(nullptr, comp, &header)
                                  : IL_ClientCbFillBufferDone(nullptr, comp, &header);
        EXPECT_EQ(out.finish(), c.text);
        EXPECT_EQ(r, OMX_ErrorNotReady);
        pipeEnds[1] = saved;
        conn.remotePipe[0] = 0;
    }
}

// Ports 15 and 17 lie on either side of output port 16, and 1 is just past input port 0, so a
// check that tests only one bound would be caught.
TEST_F(Callbacks, AHeaderOfAnUnknownPortIsRefusedAndWritesNothing) {
    OMX_BUFFERHEADERTYPE in{}, out{};
    in.nInputPortIndex = 1;
    out.nOutputPortIndex = 15;
    StdoutCapture capture;
    EXPECT_EQ(IL_ClientCbEmptyBufferDone(nullptr, comp, &in), OMX_ErrorBadPortIndex);
    EXPECT_EQ(IL_ClientCbFillBufferDone(nullptr, comp, &out), OMX_ErrorBadPortIndex);
    out.nOutputPortIndex = 17;
    EXPECT_EQ(IL_ClientCbFillBufferDone(nullptr, comp, &out), OMX_ErrorBadPortIndex);
    EXPECT_EQ(capture.finish(), "Error: returned input buffer names unknown port 1\n"
                                "Error: returned output buffer names unknown port 15\n"
                                "Error: returned output buffer names unknown port 17\n");
    // A refused header must not reach the pipe of the port that does exist, where a reader would
    // take it for a returned buffer.
    EXPECT_EQ(drain(comp->inPortParams[0].ipBufPipe[0]), "");
    EXPECT_EQ(drain(comp->outPortParams[0].opBufPipe[0]), "");
}

} // namespace
