// The fault plan's hold on every component call, shown on the scaler.
#include "scaler_client.h"

#include <fault_plan.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace omxtest {
namespace {

// Brings the core up with no plan in force, and clears the plan again before OMX_Deinit, so that a
// fault set by a test can strike neither the bring-up nor the release.
struct Faults : ::testing::Test {
    void SetUp() override {
        fault::clear();
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
    }
    void TearDown() override {
        fault::clear();
        OMX_Deinit();
    }
};

// A refused call returns the planned error and leaves everything as it was.
TEST_F(Faults, ARefusedCallHasNoEffect) {
    // Each case has a client of its own. The plan is in force for call alone; before brings the
    // component to where the call would otherwise succeed, and unchanged looks for traces of it
    // afterwards. Either of the two may be null and is then skipped.
    struct Case {
        const char *plan;
        std::function<void(ScalerClient &)> before; // brings the component where the call goes
        std::function<OMX_ERRORTYPE(ScalerClient &)> call;
        std::function<void(ScalerClient &)> unchanged;
    } cases[] = {
        {"SendCommand:PortEnable.16=OMX_ErrorHardware", nullptr,
         [](ScalerClient &c) { return c.send(OMX_CommandPortEnable, kOut); },
         [](ScalerClient &c) { EXPECT_FALSE(c.port(kOut).bEnabled); }},
        {"SendCommand:StateSet.Idle=OMX_ErrorHardware",
         [](ScalerClient &c) { c.complete(OMX_CommandPortEnable, kIn); },
         [](ScalerClient &c) { return c.send(OMX_CommandStateSet, OMX_StateIdle); },
         [](ScalerClient &c) { // no move to Idle asked for, so no buffer is taken
             // The input port is enabled, so had the refused command been carried out, the
             // component would now be waiting for this buffer and would take it.
             EXPECT_EQ(c.allocate(kIn, 64), OMX_ErrorIncorrectStateOperation);
             EXPECT_EQ(c.state(), OMX_StateLoaded);
         }},
        {"SetParameter:0x02000001=OMX_ErrorHardware", nullptr,
         [](ScalerClient &c) {
             // Reads the definition through OMX_GetParameter with the same index, which the plan
             // lets pass because it names OMX_SetParameter only.
             OMX_PARAM_PORTDEFINITIONTYPE d = c.port(kIn);
             // Differs from the count of 2 the port starts with, so a set that got through would
             // show.
             d.nBufferCountActual = 9;
             return OMX_SetParameter(c.h, OMX_IndexParamPortDefinition, &d);
         },
         [](ScalerClient &c) { EXPECT_EQ(c.port(kIn).nBufferCountActual, 2u); }},
        {"GetParameter:0x7F00005E=OMX_ErrorHardware", nullptr,
         [](ScalerClient &c) {
             auto m = blank<OMX_PARAM_BUFFER_MEMORYTYPE>();
             // A value no real answer would hold, so that any write by the refused call can be
             // seen.
             m.eBufMemoryType = OMX_BUFFER_MEMORY_MAX;
             OMX_ERRORTYPE err = OMX_GetParameter(c.h, vendor(OMX_VND_IndexParamBuffMemType), &m);
             EXPECT_EQ(m.eBufMemoryType, OMX_BUFFER_MEMORY_MAX); // nothing answered
             return err;
         },
         nullptr},
        {"SetConfig:0x7F00005D=OMX_ErrorHardware", nullptr,
         [](ScalerClient &c) {
             // The direction is left at zero, which is OMX_DirInput, both here and in the check,
             // so the width is read back from the side it was meant for.
             auto r = blank<OMX_CONFIG_VIDCHANNEL_RESOLUTION>();
             r.Frm0Width = 64;
             return OMX_SetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &r);
         },
         [](ScalerClient &c) {
             auto r = blank<OMX_CONFIG_VIDCHANNEL_RESOLUTION>();
             EXPECT_EQ(OMX_GetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &r),
                       OMX_ErrorNone);
             // The width the channel has before anything is set; 64 here would mean the refused
             // call had written it.
             EXPECT_EQ(r.Frm0Width, 1920u);
         }},
        {"GetConfig:2130706531=OMX_ErrorHardware", nullptr, // the index written in decimal
         [](ScalerClient &c) {
             // The plan's 2130706531 is 0x7F000063, so a plan may give an index in decimal as well
             // as in the hexadecimal form of the cases above.
             auto a = blank<OMX_CONFIG_ALG_ENABLE>();
             return OMX_GetConfig(c.h, vendor(OMX_VND_IndexConfigAlgEnable), &a);
         },
         nullptr},
        {"AllocateBuffer:16=OMX_ErrorHardware",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kOut);
             // With the output port enabled and the move to Idle asked for, the component is ready
             // to take the buffer, so only the plan can refuse it. The move stays open to the end
             // of the case.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
         },
         [](ScalerClient &c) { return c.allocate(kOut, 64); },
         [](ScalerClient &c) { EXPECT_TRUE(c.out.empty()); }},
        {"UseBuffer:0=OMX_ErrorHardware",
         [](ScalerClient &c) {
             c.complete(OMX_CommandPortEnable, kIn);
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
         },
         [](ScalerClient &c) {
             // Static, because the component would go on using the memory after this step returns
             // if it took the buffer.
             static OMX_U8 data[64];
             OMX_BUFFERHEADERTYPE *b = nullptr;
             // Calls OMX directly instead of through use(), which keeps the header to itself, so
             // that b can be seen to stay null.
             OMX_ERRORTYPE err = OMX_UseBuffer(c.h, &b, kIn, nullptr, sizeof data, data);
             EXPECT_EQ(b, nullptr);
             return err;
         },
         [](ScalerClient &c) { EXPECT_FALSE(c.port(kIn).bPopulated); }},
        {"EmptyThisBuffer:0=OMX_ErrorHardware",
         [](ScalerClient &c) {
             c.toIdle();
             c.toExecuting();
         },
         [](ScalerClient &c) {
             c.in[0]->nFilledLen = 1;
             return OMX_EmptyThisBuffer(c.h, c.in[0]);
         },
         [](ScalerClient &c) { // not held: nothing comes back when the component stops
             // complete wants its completion as the very next callback, so a buffer handed back
             // first would fail it.
             c.complete(OMX_CommandStateSet, OMX_StateIdle);
         }},
        {"FillThisBuffer:16=OMX_ErrorHardware",
         [](ScalerClient &c) {
             // As for the input buffer above: if the component had kept the output buffer,
             // stopping it would return the buffer ahead of the completion.
             c.toIdle();
             c.toExecuting();
         },
         [](ScalerClient &c) { return OMX_FillThisBuffer(c.h, c.out[1]); },
         [](ScalerClient &c) { c.complete(OMX_CommandStateSet, OMX_StateIdle); }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.plan);
        ScalerClient client;
        if (c.before)
            c.before(client);
        // Set after the setup and cleared before the check, so that neither can meet the fault
        // meant for the call between them.
        ASSERT_TRUE(fault::set(c.plan));
        EXPECT_EQ(c.call(client), OMX_ErrorHardware);
        fault::clear();
        if (c.unchanged)
            c.unchanged(client);
        // The refusal is told by the return value alone: no error event and no late completion may
        // follow it.
        EXPECT_TRUE(client.rec.drained());
    }
}

// FreeBuffer refused still frees: the client never sees the header again, and the move to
// Loaded completes once every buffer is gone.
TEST_F(Faults, ARefusedFreeBufferStillFrees) {
    ScalerClient c;
    c.toIdle(2);
    ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    // The #* makes the plan strike every matching call, so both output buffers meet the error,
    // while the input port's are freed as usual.
    ASSERT_TRUE(fault::set("FreeBuffer:16#*=OMX_ErrorUndefined"));
    EXPECT_EQ(OMX_FreeBuffer(c.h, kIn, c.in[0]), OMX_ErrorNone);
    EXPECT_EQ(OMX_FreeBuffer(c.h, kIn, c.in[1]), OMX_ErrorNone);
    EXPECT_EQ(OMX_FreeBuffer(c.h, kOut, c.out[0]), OMX_ErrorUndefined);
    EXPECT_EQ(OMX_FreeBuffer(c.h, kOut, c.out[1]), OMX_ErrorUndefined);
    // The headers are gone although two frees reported an error, so the lists are emptied by hand;
    // freeAll would free them a second time and expect success.
    c.in.clear();
    c.out.clear();
    // The completion needs all four buffers gone, so it proves that the two refused frees took
    // effect.
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
    EXPECT_EQ(c.state(), OMX_StateLoaded);
}

// event: the command is accepted, then answered by an error event instead of its completion,
// and changes nothing.
TEST_F(Faults, AnErrorEventTakesThePlaceOfTheCompletion) {
    struct Case {
        // The error after event: may be a name or a number; 0x80001009 in the second case is
        // OMX_ErrorHardware.
        const char *plan;
        OMX_COMMANDTYPE cmd;
        OMX_U32 param;
        OMX_ERRORTYPE error;
    } cases[] = {
        {"SendCommand:StateSet.WaitForResources=event:OMX_ErrorInsufficientResources",
         OMX_CommandStateSet, OMX_StateWaitForResources, OMX_ErrorInsufficientResources},
        {"SendCommand:PortEnable.0=event:0x80001009", OMX_CommandPortEnable, kIn,
         OMX_ErrorHardware},
        {"SendCommand:Flush.16=event:OMX_ErrorUndefined", OMX_CommandFlush, kOut,
         OMX_ErrorUndefined},
        {"SendCommand:MarkBuffer.0=event:OMX_ErrorUndefined", OMX_CommandMarkBuffer, kIn,
         OMX_ErrorUndefined},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        ScalerClient client;
        ASSERT_TRUE(fault::set(c.plan));
        // OMX_CommandMarkBuffer needs a mark as its data; the other commands are simply sent with
        // the same pointer.
        OMX_MARKTYPE mark{};
        // The call itself succeeds, and the planned error arrives only in the event, as its first
        // data word with 0 as the second.
        EXPECT_EQ(OMX_SendCommand(client.h, c.cmd, c.param, &mark), OMX_ErrorNone);
        EXPECT_TRUE(isEvent(client.rec.next(), OMX_EventError, static_cast<OMX_U32>(c.error), 0));
        fault::clear();
        EXPECT_EQ(client.state(), OMX_StateLoaded);
        // Shows in the PortEnable case that the port was not enabled behind the error; in the
        // others the port was never touched.
        EXPECT_FALSE(client.port(kIn).bEnabled);
        // The component goes on as before: the same command now completes.
        EXPECT_EQ(OMX_SendCommand(client.h, c.cmd, c.param, &mark), OMX_ErrorNone);
        EXPECT_TRUE(isEvent(client.rec.next(), OMX_EventCmdComplete, c.cmd, c.param));
    }
}

// hang: the component accepts the command and carries it out, buffers come and go as for the
// command without a fault, but its completion never reaches the client. The next command's
// completion is the next callback, so nothing came before it: no completion, no error.
TEST_F(Faults, AHungCommandIsCarriedOutButNeverCompleted) {
    using Step = std::function<void(ScalerClient &)>;
    // The steps run in order on one client, with the plan set just before hung and cleared just
    // after it. A completion that slipped through would be the next callback when after runs, and
    // complete would fail on it.
    struct Case {
        const char *plan;
        Step before;
        Step hung;  // sends the command and does what the client does while it waits
        Step after; // a next command, completed
        Step done;  // what the component did
    } cases[] = {
        {"SendCommand:StateSet.Idle=hang",
         [](ScalerClient &c) {
             // Both ports are enabled, so the move to Idle needs buffers on each before it is
             // done.
             c.complete(OMX_CommandPortEnable, kIn);
             c.complete(OMX_CommandPortEnable, kOut);
         },
         [](ScalerClient &c) {
             // Spelled out rather than left to toIdle, which would wait for the completion the
             // plan holds back.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
             // Two buffers fill a port, as its count starts at 2, so the last of the four carries
             // the move through.
             for (OMX_U32 port : {kIn, kIn, kOut, kOut})
                 EXPECT_EQ(c.allocate(port, 64), OMX_ErrorNone);
         },
         [](ScalerClient &c) { c.complete(OMX_CommandFlush, kIn); },
         [](ScalerClient &c) { EXPECT_EQ(c.state(), OMX_StateIdle); }},
        {"SendCommand:StateSet.Loaded=hang", [](ScalerClient &c) { c.toIdle(2); },
         [](ScalerClient &c) { // freed without a port left short
             // toLoaded would wait for the completion as well, so its steps are repeated here
             // without the last one.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
             c.freeAll(kIn);
             c.freeAll(kOut);
         },
         [](ScalerClient &c) { c.complete(OMX_CommandPortDisable, kIn); },
         [](ScalerClient &c) { EXPECT_EQ(c.state(), OMX_StateLoaded); }},
        {"SendCommand:StateSet.Executing=hang", [](ScalerClient &c) { c.toIdle(2); },
         [](ScalerClient &c) {
             // No buffer is needed for this move, so sending the command is all the client does.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateExecuting), OMX_ErrorNone);
         },
         [](ScalerClient &c) { c.complete(OMX_CommandFlush, kOut); },
         [](ScalerClient &c) { EXPECT_EQ(c.state(), OMX_StateExecuting); }},
        {"SendCommand:PortEnable.16=hang", nullptr,
         [](ScalerClient &c) { ASSERT_EQ(c.send(OMX_CommandPortEnable, kOut), OMX_ErrorNone); },
         [](ScalerClient &c) { c.complete(OMX_CommandPortEnable, kIn); },
         [](ScalerClient &c) { EXPECT_TRUE(c.port(kOut).bEnabled); }},
        {"SendCommand:PortDisable.0=hang", [](ScalerClient &c) { c.complete(OMX_CommandPortEnable, kIn); },
         [](ScalerClient &c) { ASSERT_EQ(c.send(OMX_CommandPortDisable, kIn), OMX_ErrorNone); },
         [](ScalerClient &c) { c.complete(OMX_CommandPortEnable, kOut); },
         [](ScalerClient &c) { EXPECT_FALSE(c.port(kIn).bEnabled); }},
        {"SendCommand:Flush.16=hang", nullptr,
         [](ScalerClient &c) { ASSERT_EQ(c.send(OMX_CommandFlush, kOut), OMX_ErrorNone); },
         [](ScalerClient &c) { c.complete(OMX_CommandFlush, kOut); }, nullptr},
        // Answered by an error instead, the command is not hung for ever: sent again later, it
        // completes.
        {"SendCommand:StateSet.Loaded=hang", nullptr,
         [](ScalerClient &c) {
             // A new handle is already in Loaded, so the command fails with OMX_ErrorSameState.
             // The plan holds back completions, not errors, and the event still comes.
             ASSERT_EQ(c.send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
             EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventError,
                                 static_cast<OMX_U32>(OMX_ErrorSameState), 0));
         },
         [](ScalerClient &c) {
             c.toIdle(2);
             // Takes the completion of a second move to Loaded. Had the hang been kept from the
             // failed try, it would swallow this one, although the plan is cleared by now.
             c.toLoaded();
         },
         nullptr},
        {"SendCommand:MarkBuffer.0=hang", nullptr,
         [](ScalerClient &c) {
             OMX_MARKTYPE mark{};
             ASSERT_EQ(OMX_SendCommand(c.h, OMX_CommandMarkBuffer, kIn, &mark), OMX_ErrorNone);
         },
         [](ScalerClient &c) { c.complete(OMX_CommandFlush, kIn); }, nullptr},
    };
    for (Case &k : cases) {
        SCOPED_TRACE(k.plan);
        ScalerClient c;
        if (k.before)
            k.before(c);
        ASSERT_TRUE(fault::set(k.plan));
        k.hung(c);
        // Ends the fault for later commands only; the completion already held back must not turn
        // up now.
        fault::clear();
        k.after(c);
        // The state or port is looked at last, to show that the hung command was carried out and
        // not just dropped.
        if (k.done)
            k.done(c);
    }
}

} // namespace
} // namespace omxtest
