/*
 * Checks the language of fault plans and how a plan meets the calls made under it. fault::set
 * reads rules separated by ';', each an operation with an optional selector after ':', an optional
 * count after '#' and an action after '='. fault::check is then asked once per call and answers
 * with the fault that call meets, if any. The plan and its counts live outside the fixture, so the
 * order of checks within a test matters, and setting a plan starts the counting anew. The first
 * tests follow counts, selectors and values, the later ones which rules are accepted and in which
 * words the others are refused.
 */
#include <fault_plan.h>

#include <gtest/gtest.h>

#include <OMX_Core.h>

#include <string>
#include <vector>

namespace {

// The plan outlives a test object, so it is dropped after each test, also after one that a failed
// ASSERT left early; otherwise its remaining rules would fault calls in the next test.
struct FaultPlan : ::testing::Test {
    void TearDown() override { fault::clear(); }
};

TEST_F(FaultPlan, NothingFailsWithoutAPlan) {
    fault::clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fault::check("AllocateBuffer", "0"));
}

// A bare #3 fires once, on the third call its selector matches. Here that is the fourth check,
// since the one on port 0 does not count, and the call after it passes again.
TEST_F(FaultPlan, NthMatchingCallOnly) {
    ASSERT_TRUE(fault::set("AllocateBuffer:16#3=OMX_ErrorInsufficientResources"));
    EXPECT_FALSE(fault::check("AllocateBuffer", "0")); // other port: not counted
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
    fault::Action a = fault::check("AllocateBuffer", "16");
    EXPECT_EQ(a.kind, fault::Kind::Refuse);
    // The cast keeps the code positive: OMX errors have their top bit set, so read as a signed
    // 32-bit number this one would be negative.
    EXPECT_EQ(a.value, static_cast<uint32_t>(OMX_ErrorInsufficientResources));
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
}

// #2+ lets the first call pass and faults the second and all after it, while #* faults from the
// first call on. The FillThisBuffer rule has no selector, so it matches a call that carries one.
TEST_F(FaultPlan, CountsFromNOnAndEveryCall) {
    ASSERT_TRUE(fault::set("FillThisBuffer#2+=0x80001005; MsgQ_put#*=fail"));
    EXPECT_FALSE(fault::check("FillThisBuffer", "16"));
    EXPECT_EQ(fault::check("FillThisBuffer", "16").value, 0x80001005);
    EXPECT_EQ(fault::check("FillThisBuffer", "16").kind, fault::Kind::Refuse);
    EXPECT_EQ(fault::check("MsgQ_put").kind, fault::Kind::Fail);
    EXPECT_EQ(fault::check("MsgQ_put").kind, fault::Kind::Fail);
}

// A rule without a count fires on the first call it matches, which is why each action is asked for
// once here.
TEST_F(FaultPlan, ActionsAndNumericSelectors) {
    ASSERT_TRUE(fault::set("SendCommand:StateSet.Idle=event:OMX_ErrorHardware;"
                           "SendCommand:StateSet.Loaded=hang; GetHandle=nohandle;"
                           "ServerQueue:LogConfigServerVproc=delay:5; ServerReply:LogConfigServerCodec=reply:85;"
                           "SetParameter:0x7F00005E=OMX_ErrorBadParameter; PlatformThread:rpc=fail"));
    fault::Action a = fault::check("SendCommand", "StateSet.Idle");
    EXPECT_EQ(a.kind, fault::Kind::ErrorEvent);
    EXPECT_EQ(a.value, static_cast<uint32_t>(OMX_ErrorHardware));
    // Same operation as the check before it, told apart by the selector alone: the Idle rule must
    // not answer for Loaded.
    EXPECT_EQ(fault::check("SendCommand", "StateSet.Loaded").kind, fault::Kind::Hang);
    EXPECT_EQ(fault::check("GetHandle", "OMX.VPROC.FPC.SCALER").kind, fault::Kind::NoHandle);
    a = fault::check("ServerQueue", "LogConfigServerVproc");
    EXPECT_EQ(a.kind, fault::Kind::Delay);
    EXPECT_EQ(a.value, 5);
    a = fault::check("ServerReply", "LogConfigServerCodec");
    EXPECT_EQ(a.kind, fault::Kind::Reply);
    EXPECT_EQ(a.value, 85);
    EXPECT_TRUE(fault::check("SetParameter", "0x7F00005E"));
    // A call on another thread's name neither faults nor uses up the rule, so the rpc check after
    // it is still the first match and fails.
    EXPECT_FALSE(fault::check("PlatformThread", "callback"));
    EXPECT_EQ(fault::check("PlatformThread", "rpc").kind, fault::Kind::Fail);
}

// Call 1 is faulted by the second rule but still counted by the first. Call 2 satisfies both, and
// the one written first answers with OMX_ErrorUndefined. Call 3 is past the first rule's #2, so
// the second answers again.
TEST_F(FaultPlan, FirstFiringRuleWinsButAllCount) {
    ASSERT_TRUE(fault::set("EmptyThisBuffer#2=OMX_ErrorUndefined; EmptyThisBuffer#1+=OMX_ErrorHardware"));
    EXPECT_EQ(fault::check("EmptyThisBuffer", "0").value, static_cast<uint32_t>(OMX_ErrorHardware));
    EXPECT_EQ(fault::check("EmptyThisBuffer", "0").value, static_cast<uint32_t>(OMX_ErrorUndefined));
    EXPECT_EQ(fault::check("EmptyThisBuffer", "0").value, static_cast<uint32_t>(OMX_ErrorHardware));
}

TEST_F(FaultPlan, ErrnoActionCarriesItsNumber) {
    ASSERT_TRUE(fault::set("FbOpen:/dev/fb0=errno:16; FbIoctl:0x4601=fail"));
    fault::Action a = fault::check("FbOpen", "/dev/fb0");
    EXPECT_EQ(a.kind, fault::Kind::Errno);
    EXPECT_EQ(a.value, 16);
    // Selectors that are numbers are compared by value and not as text, so 0x4601 in the plan
    // meets the padded 0x00004601 of the call.
    EXPECT_EQ(fault::check("FbIoctl", "0x00004601").kind, fault::Kind::Fail);
}

// A number is decimal, or hexadecimal after 0x, in every place a plan has one; a selector matches
// the call the platform names with the same number.
TEST_F(FaultPlan, NumbersAreDecimalOrHexadecimal) {
    const struct {
        const char *plan;
        const char *op;
        const char *selector; // as the platform names the call
        int calls;            // the call that faults
        // Wide enough to hold codes such as 0x80001009 as positive numbers. The fail and hang rows
        // expect 0 because those actions carry no number.
        int64_t value;
    } cases[] = {
        {"AllocateBuffer#10=OMX_ErrorHardware", "AllocateBuffer", "16", 10, 0x80001009},
        {"AllocateBuffer#0x10=OMX_ErrorHardware", "AllocateBuffer", "16", 16, 0x80001009},
        {"AllocateBuffer:0x10=0x80001009", "AllocateBuffer", "16", 1, 0x80001009},
        {"UseBuffer:0=2147487745", "UseBuffer", "0", 1, 0x80001001},
        {"GetConfig:2130706531=OMX_ErrorHardware", "GetConfig", "0x7F000063", 1, 0x80001009},
        {"GetParameter:0x2000001=OMX_ErrorHardware", "GetParameter", "0x02000001", 1, 0x80001009},
        {"FbIoctl:17920=errno:0x10", "FbIoctl", "0x00004600", 1, 16},
        {"MsgQ_alloc:0x5=fail", "MsgQ_alloc", "5", 1, 0},
        {"SendCommand:PortEnable.0x10=hang", "SendCommand", "PortEnable.16", 1, 0},
        {"SendCommand:Flush.0xFFFFFFFF=hang", "SendCommand", "Flush.4294967295", 1, 0},
        {"ServerQueue:LogConfigServerDsp=delay:0x10", "ServerQueue", "LogConfigServerDsp", 1, 16},
        {"ServerReply:LogConfigServerDsp=reply: 0xFFFF", "ServerReply", "LogConfigServerDsp", 1, 0xFFFF},
    };
    for (const auto &c : cases) {
        std::string why;
        // Each plan replaces the one before and counts from 1 again; otherwise the sixteen calls
        // of one row would shift the next.
        ASSERT_TRUE(fault::set(c.plan, &why)) << c.plan << ": " << why;
        // The calls before the faulting one must all pass, which tells the two readings of a count
        // apart: #10 lets 9 calls through and #0x10 lets 15 through.
        for (int i = 1; i < c.calls; ++i)
            ASSERT_FALSE(fault::check(c.op, c.selector)) << c.plan << " call " << i;
        fault::Action a = fault::check(c.op, c.selector);
        // Tested apart from the value, because a row that expects 0 could not show by its value
        // alone that a fault came.
        ASSERT_TRUE(a) << c.plan;
        EXPECT_EQ(a.value, c.value) << c.plan;
    }
}

// Each op takes the actions its calls act on and no other, so that a rule never goes unheard.
TEST_F(FaultPlan, EachOperationTakesOnlyItsActions) {
    // The position in this list is what the strings below refer to: index 0 is the plain OMX
    // error, index 2 is hang, index 7 is reply. A new action needs a new column in every row.
    const char *const actions[] = {"OMX_ErrorHardware", "event:OMX_ErrorHardware", "hang",
                                   "nohandle", "fail", "errno:5", "delay:3", "reply:7"};
    const struct {
        const char *target;
        // The test looks just at whether a place holds '.', so the letters serve the reader. The
        // string must be as long as the list of actions, since it is indexed by the same i.
        const char *takes; // one letter per action above that it takes
    } ops[] = {
        {"GetHandle:OMX.VPROC.FPC.SCALER", "E..N...."},
        {"FreeHandle", "E......."},
        {"SendCommand:StateSet.Idle", "EVH....."},
        {"GetParameter:0x7F00005E", "E......."},
        {"SetParameter:0x7F00005E", "E......."},
        {"GetConfig:0x7F00005D", "E......."},
        {"SetConfig:0x7F00005D", "E......."},
        {"AllocateBuffer:16", "E......."},
        {"UseBuffer:0", "E......."},
        {"FreeBuffer:16", "E......."},
        {"EmptyThisBuffer:0", "E......."},
        {"FillThisBuffer:16", "E......."},
        {"pthread_create", "....F..."},
        {"PlatformThread:scaler", "....F..."},
        {"MsgQ_create", "....F..."},
        {"MsgQ_open:LogConfigServerVproc", "....F..."},
        {"MsgQ_alloc:5", "....F..."},
        {"MsgQ_setReplyQueue", "....F..."},
        {"MsgQ_put", "....F..."},
        {"MsgQ_get", "....F..."},
        {"MsgQ_free", "....F..."},
        {"MsgQ_close", "....F..."},
        {"MsgQ_delete", "....F..."},
        {"ServerQueue:LogConfigServerCodec", "......D."},
        {"ServerReply:LogConfigServerCodec", ".......R"},
        {"FbOpen:/dev/fb1", "....FX.."},
        {"FbMmap:/dev/fb0", "....FX.."},
        {"FbMunmap:/dev/fb0", "....FX.."},
        {"FbClose:/dev/fb1", "....FX.."},
        {"FbIoctl:0x4600", "....FX.."},
    };
    for (const auto &op : ops) {
        for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
            std::string rule = std::string(op.target) + "=" + actions[i];
            std::string why;
            // Every target is otherwise valid, with a selector its operation knows or none, so a
            // refusal can come from the action alone. For example, FreeHandle=hang looks at index
            // 2 of "E.......", finds '.', and must be refused.
            EXPECT_EQ(fault::set(rule, &why), op.takes[i] != '.') << rule << ": " << why;
        }
    }
}

// Every rule that could never fire, and every malformed one, is refused with the rule and what is
// wrong with it, and leaves no plan behind.
TEST_F(FaultPlan, RulesThatCannotFireAreRefusedWithTheirReason) {
    // The messages are compared whole, so a change of wording has to be made here too. A rule is
    // quoted without the blanks around it but with those inside it, as in 'delay: -1'. The
    // shadowing rows follow from the counts: #2+ takes calls 2, 3, 4 and on, which leaves a later
    // #5+ on the same port nothing.
    const struct {
        const char *plan;
        const char *why;
    } cases[] = {
        // Unknown operations.
        {"AllocBuffer=OMX_ErrorHardware", "rule 'AllocBuffer=OMX_ErrorHardware': no operation 'AllocBuffer'"},
        {"allocatebuffer:16=OMX_ErrorHardware",
         "rule 'allocatebuffer:16=OMX_ErrorHardware': no operation 'allocatebuffer' (names are case-sensitive: AllocateBuffer)"},
        {"=fail", "rule '=fail': no operation"},
        // Actions the operation does not take.
        {"GetHandle=hang", "rule 'GetHandle=hang': GetHandle does not take 'hang'; it takes an OMX error or nohandle"},
        {"FreeHandle=nohandle", "rule 'FreeHandle=nohandle': FreeHandle does not take 'nohandle'; it takes an OMX error"},
        {"MsgQ_create=OMX_ErrorHardware",
         "rule 'MsgQ_create=OMX_ErrorHardware': MsgQ_create does not take 'OMX_ErrorHardware'; it takes fail"},
        {"FbOpen=OMX_ErrorHardware",
         "rule 'FbOpen=OMX_ErrorHardware': FbOpen does not take 'OMX_ErrorHardware'; it takes fail or errno:N"},
        {"SendCommand:StateSet.Idle=nohandle",
         "rule 'SendCommand:StateSet.Idle=nohandle': SendCommand does not take 'nohandle'; it takes an OMX error, "
         "event:<OMX error> or hang"},
        {"MsgQ_put=fial", "rule 'MsgQ_put=fial': MsgQ_put does not take 'fial'; it takes fail"},
        // Selectors no call carries.
        {"SendCommand:StateSet.idle=hang",
         "rule 'SendCommand:StateSet.idle=hang': selector 'StateSet.idle' never matches: the state is one of "
         "Invalid, Loaded, Idle, Executing, Pause, WaitForResources"},
        {"SendCommand:Idle=hang",
         "rule 'SendCommand:Idle=hang': selector 'Idle' never matches: a command is named StateSet.<state> or "
         "<command>.<port>"},
        {"SendCommand:Enable.0=hang",
         "rule 'SendCommand:Enable.0=hang': selector 'Enable.0' never matches: the command is one of StateSet, "
         "Flush, PortDisable, PortEnable, MarkBuffer"},
        {"SendCommand:PortEnable.016=hang",
         "rule 'SendCommand:PortEnable.016=hang': selector 'PortEnable.016' never matches: it names a port, and "
         "'016' has a leading zero, which once meant octal: write the number in decimal without it, or in "
         "hexadecimal after 0x"},
        {"AllocateBuffer:016=OMX_ErrorHardware",
         "rule 'AllocateBuffer:016=OMX_ErrorHardware': selector '016' never matches: it names a port, and '016' "
         "has a leading zero, which once meant octal: write the number in decimal without it, or in hexadecimal "
         "after 0x"},
        {"AllocateBuffer:16.0=OMX_ErrorHardware",
         "rule 'AllocateBuffer:16.0=OMX_ErrorHardware': selector '16.0' never matches: it names a port, and "
         "'16.0' is not a number (decimal, or hexadecimal after 0x)"},
        {"FillThisBuffer:-16=OMX_ErrorHardware",
         "rule 'FillThisBuffer:-16=OMX_ErrorHardware': selector '-16' never matches: it names a port, and '-16' "
         "is not a number (decimal, or hexadecimal after 0x)"},
        {"SetConfig:0x100000000=OMX_ErrorHardware",
         "rule 'SetConfig:0x100000000=OMX_ErrorHardware': selector '0x100000000' never matches: it names an "
         "index, and '0x100000000' is larger than 0xFFFFFFFF"},
        {"SetParameter:OMX_IndexParamPortDefinition=OMX_ErrorHardware",
         "rule 'SetParameter:OMX_IndexParamPortDefinition=OMX_ErrorHardware': selector "
         "'OMX_IndexParamPortDefinition' never matches: it names an index, and 'OMX_IndexParamPortDefinition' is "
         "not a number (decimal, or hexadecimal after 0x)"},
        {"FbIoctl:0x=fail",
         "rule 'FbIoctl:0x=fail': selector '0x' never matches: it names a request, and '0x' is not a number "
         "(decimal, or hexadecimal after 0x)"},
        {"MsgQ_alloc:70000=fail",
         "rule 'MsgQ_alloc:70000=fail': selector '70000' never matches: it names a heap id, and '70000' is "
         "larger than 65535"},
        {"FreeHandle:OMX.VPROC.FPC.SCALER=OMX_ErrorHardware",
         "rule 'FreeHandle:OMX.VPROC.FPC.SCALER=OMX_ErrorHardware': selector 'OMX.VPROC.FPC.SCALER' never "
         "matches: the calls of this operation carry no selector"},
        {"MsgQ_create:LogClient=fail",
         "rule 'MsgQ_create:LogClient=fail': selector 'LogClient' never matches: the calls of this operation "
         "carry no selector"},
        {"ServerQueue:LogConfigServerVPROC=delay:5",
         "rule 'ServerQueue:LogConfigServerVPROC=delay:5': selector 'LogConfigServerVPROC' never matches: a "
         "server queue is one of LogConfigServerDsp, LogConfigServerCodec, LogConfigServerVproc"},
        {"PlatformThread:callbacks=fail",
         "rule 'PlatformThread:callbacks=fail': selector 'callbacks' never matches: a platform thread is one of "
         "callback, rpc, scaler, logger"},
        {"FbMmap:/dev/fb2=fail",
         "rule 'FbMmap:/dev/fb2=fail': selector '/dev/fb2' never matches: a device is one of /dev/fb0, /dev/fb1"},
        {"GetHandle:=nohandle", "rule 'GetHandle:=nohandle': an empty selector; leave out the ':' to match every call"},
        // Actions that are no fault, or not numbers.
        {"GetHandle=OMX_ErrorNone", "rule 'GetHandle=OMX_ErrorNone': OMX_ErrorNone is no error"},
        {"AllocateBuffer=0", "rule 'AllocateBuffer=0': '0' is OMX_ErrorNone, no error"},
        {"SendCommand:StateSet.Idle=event:OMX_ErrorNone",
         "rule 'SendCommand:StateSet.Idle=event:OMX_ErrorNone': action 'event:OMX_ErrorNone': OMX_ErrorNone is no error"},
        {"AllocateBuffer=OMX_ErrorBogus", "rule 'AllocateBuffer=OMX_ErrorBogus': 'OMX_ErrorBogus' is no OMX error"},
        {"AllocateBuffer=0x100000000",
         "rule 'AllocateBuffer=0x100000000': '0x100000000' is larger than 0xFFFFFFFF"},
        {"ServerQueue=delay: -1",
         "rule 'ServerQueue=delay: -1': action 'delay: -1': '-1' is not a number (decimal, or hexadecimal after 0x)"},
        {"ServerQueue=delay:0", "rule 'ServerQueue=delay:0': action 'delay:0': a delay of 0 opens is none"},
        {"ServerQueue=delay:x",
         "rule 'ServerQueue=delay:x': action 'delay:x': 'x' is not a number (decimal, or hexadecimal after 0x)"},
        {"ServerReply=reply:70000", "rule 'ServerReply=reply:70000': action 'reply:70000': '70000' is larger than 65535"},
        {"ServerReply=reply:0x56", "rule 'ServerReply=reply:0x56': action 'reply:0x56': 86 is the server's usual acknowledgement"},
        {"FbOpen=errno:", "rule 'FbOpen=errno:': action 'errno:': '' is not a number (decimal, or hexadecimal after 0x)"},
        {"FbOpen=errno:0", "rule 'FbOpen=errno:0': action 'errno:0': errno 0 is no error"},
        {"FbOpen=errno:4096", "rule 'FbOpen=errno:4096': action 'errno:4096': '4096' is larger than 4095"},
        {"FbOpen=errno:EBUSY",
         "rule 'FbOpen=errno:EBUSY': action 'errno:EBUSY': 'EBUSY' is not a number (decimal, or hexadecimal after 0x)"},
        // Counts.
        {"AllocateBuffer#014=OMX_ErrorHardware",
         "rule 'AllocateBuffer#014=OMX_ErrorHardware': count '#014': '014' has a leading zero, which once meant "
         "octal: write the number in decimal without it, or in hexadecimal after 0x"},
        {"AllocateBuffer#0=OMX_ErrorHardware", "rule 'AllocateBuffer#0=OMX_ErrorHardware': count '#0': calls are counted from 1"},
        {"AllocateBuffer#two=OMX_ErrorHardware",
         "rule 'AllocateBuffer#two=OMX_ErrorHardware': count '#two': 'two' is not a number (decimal, or "
         "hexadecimal after 0x)"},
        {"AllocateBuffer#-1+=OMX_ErrorHardware",
         "rule 'AllocateBuffer#-1+=OMX_ErrorHardware': count '#-1+': '-1' is not a number (decimal, or "
         "hexadecimal after 0x)"},
        {"AllocateBuffer", "rule 'AllocateBuffer': no '=' before an action"},
        {"AllocateBuffer:16=", "rule 'AllocateBuffer:16=': no action after '='"},
        // Rules that an earlier one leaves no call to.
        {"EmptyThisBuffer#*=OMX_ErrorHardware; EmptyThisBuffer:0#3=OMX_ErrorUndefined",
         "rule 'EmptyThisBuffer:0#3=OMX_ErrorUndefined' never fires: rule 'EmptyThisBuffer#*=OMX_ErrorHardware' "
         "before it takes every call it would"},
        {"FillThisBuffer:16#2+=OMX_ErrorHardware; FillThisBuffer:16#5+=OMX_ErrorUndefined",
         "rule 'FillThisBuffer:16#5+=OMX_ErrorUndefined' never fires: rule 'FillThisBuffer:16#2+=OMX_ErrorHardware' "
         "before it takes every call it would"},
        {"SendCommand:PortEnable.16=hang; SendCommand:PortEnable.0x10=OMX_ErrorHardware",
         "rule 'SendCommand:PortEnable.0x10=OMX_ErrorHardware' never fires: rule 'SendCommand:PortEnable.16=hang' "
         "before it takes every call it would"},
        // The first bad rule is named, wherever it stands.
        {"MsgQ_put=fail; MsgQ_get=hang; MsgQ_free=hang", "rule 'MsgQ_get=hang': MsgQ_get does not take 'hang'; it takes fail"},
    };
    for (const auto &c : cases) {
        // A plan that faults every MsgQ_get is put in place first, so that a refused plan which
        // left the old one standing would be noticed.
        ASSERT_TRUE(fault::set("MsgQ_get#*=fail"));
        std::string why;
        EXPECT_FALSE(fault::set(c.plan, &why)) << c.plan;
        EXPECT_EQ(why, c.why) << c.plan;
        // The refusal has to drop the old plan as well: the program goes on with no faults at all,
        // not with a mixture.
        EXPECT_FALSE(fault::check("MsgQ_get")) << c.plan << ": the old plan is gone";
    }
}

// Rules that share calls but each leave some to fault are kept.
TEST_F(FaultPlan, RulesThatStillFireNextToOthersAreKept) {
    // Each second rule keeps at least one call. After #2, a #1+ rule still has calls 1 and 3.
    // AllocateBuffer:16#2 and AllocateBuffer#2 count differently: with calls on ports 0, 16, 16
    // the second call overall is the first on port 16, so the two rules fire on different calls
    // whichever is written first.
    const char *const plans[] = {
        "EmptyThisBuffer#2=OMX_ErrorUndefined; EmptyThisBuffer#1+=OMX_ErrorHardware",
        "EmptyThisBuffer#3+=OMX_ErrorUndefined; EmptyThisBuffer#2=OMX_ErrorHardware",
        "EmptyThisBuffer:0#*=OMX_ErrorUndefined; EmptyThisBuffer:16#1=OMX_ErrorHardware",
        "AllocateBuffer:16#2=OMX_ErrorUndefined; AllocateBuffer#2=OMX_ErrorHardware",
        "AllocateBuffer#2=OMX_ErrorUndefined; AllocateBuffer:16#2=OMX_ErrorHardware",
        "MsgQ_put#*=fail; MsgQ_get#*=fail",
    };
    for (const char *plan : plans) {
        std::string why;
        // Acceptance is all that is tested here; no call is checked against these plans.
        EXPECT_TRUE(fault::set(plan, &why)) << plan << ": " << why;
    }
}

} // namespace

namespace {

// A platform call that no rule can name is a fault of the platform, not of a plan: it stops there.
TEST(FaultPlanDeathTest, ACheckOfAnOperationTheTableDoesNotNameStops) {
    // The fork-only style: the re-executing one cannot start a cross-built test binary under its
    // emulator, and this test binary runs no thread of its own at this point.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The check runs in a child process, whose end does not stop this one, and the text is a
    // pattern looked for in the child's standard error. The test sets no plan, so the operation's
    // name alone must be enough to stop it.
    EXPECT_DEATH(fault::check("AllocBuffer", "16"), "the platform checks 'AllocBuffer', which no rule can name");
}

} // namespace
