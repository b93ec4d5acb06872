#include <fault_plan.h>

#include <gtest/gtest.h>

#include <OMX_Core.h>

namespace {

struct FaultPlan : ::testing::Test {
    void TearDown() override { fault::clear(); }
};

TEST_F(FaultPlan, NothingFailsWithoutAPlan) {
    fault::clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fault::check("AllocateBuffer", "0"));
}

TEST_F(FaultPlan, NthMatchingCallOnly) {
    ASSERT_TRUE(fault::set("AllocateBuffer:16#3=OMX_ErrorInsufficientResources"));
    EXPECT_FALSE(fault::check("AllocateBuffer", "0")); // other port: not counted
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
    fault::Action a = fault::check("AllocateBuffer", "16");
    EXPECT_EQ(a.kind, fault::Kind::Refuse);
    EXPECT_EQ(a.value, static_cast<uint32_t>(OMX_ErrorInsufficientResources));
    EXPECT_FALSE(fault::check("AllocateBuffer", "16"));
}

TEST_F(FaultPlan, CountsFromNOnAndEveryCall) {
    ASSERT_TRUE(fault::set("FillThisBuffer#2+=0x80001005; MsgQ_put#*=fail"));
    EXPECT_FALSE(fault::check("FillThisBuffer", "16"));
    EXPECT_EQ(fault::check("FillThisBuffer", "16").value, 0x80001005);
    EXPECT_EQ(fault::check("FillThisBuffer", "16").kind, fault::Kind::Refuse);
    EXPECT_EQ(fault::check("MsgQ_put").kind, fault::Kind::Fail);
    EXPECT_EQ(fault::check("MsgQ_put").kind, fault::Kind::Fail);
}

TEST_F(FaultPlan, ActionsAndNumericSelectors) {
    ASSERT_TRUE(fault::set("SendCommand:StateSet.Idle=event:OMX_ErrorHardware;"
                           "SendCommand:StateSet.Loaded=hang; GetHandle=nohandle;"
                           "Server:LogConfigServerVproc=delay:5; Server:LogConfigServerCodec=reply:85;"
                           "SetParameter:0x7F00005E=OMX_ErrorBadParameter"));
    fault::Action a = fault::check("SendCommand", "StateSet.Idle");
    EXPECT_EQ(a.kind, fault::Kind::ErrorEvent);
    EXPECT_EQ(a.value, static_cast<uint32_t>(OMX_ErrorHardware));
    EXPECT_EQ(fault::check("SendCommand", "StateSet.Loaded").kind, fault::Kind::Hang);
    EXPECT_EQ(fault::check("GetHandle", "OMX.VPROC.FPC.SCALER").kind, fault::Kind::NoHandle);
    a = fault::check("Server", "LogConfigServerVproc");
    EXPECT_EQ(a.kind, fault::Kind::Delay);
    EXPECT_EQ(a.value, 5);
    a = fault::check("Server", "LogConfigServerCodec");
    EXPECT_EQ(a.kind, fault::Kind::Reply);
    EXPECT_EQ(a.value, 85);
    EXPECT_TRUE(fault::check("SetParameter", "2130706526")); // same index, decimal
}

TEST_F(FaultPlan, FirstFiringRuleWinsButAllCount) {
    ASSERT_TRUE(fault::set("EmptyThisBuffer#2=OMX_ErrorUndefined; EmptyThisBuffer#1+=OMX_ErrorHardware"));
    EXPECT_EQ(fault::check("EmptyThisBuffer").value, static_cast<uint32_t>(OMX_ErrorHardware));
    EXPECT_EQ(fault::check("EmptyThisBuffer").value, static_cast<uint32_t>(OMX_ErrorUndefined));
    EXPECT_EQ(fault::check("EmptyThisBuffer").value, static_cast<uint32_t>(OMX_ErrorHardware));
}

TEST_F(FaultPlan, MalformedPlansAreRefusedAndClearTheOldOne) {
    const char *bad[] = {"AllocateBuffer", "AllocateBuffer=OMX_ErrorBogus", "X#0=fail",
                         "X#two=fail", "=fail", "Server=delay:x", "Server=reply:70000"};
    for (const char *text : bad) {
        ASSERT_TRUE(fault::set("X=fail"));
        std::string why;
        EXPECT_FALSE(fault::set(text, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
        EXPECT_FALSE(fault::check("X")) << text;
    }
}

TEST_F(FaultPlan, ErrnoActionCarriesItsNumber) {
    ASSERT_TRUE(fault::set("FbOpen:/dev/fb0=errno:16; FbIoctl:0x4601=fail"));
    fault::Action a = fault::check("FbOpen", "/dev/fb0");
    EXPECT_EQ(a.kind, fault::Kind::Errno);
    EXPECT_EQ(a.value, 16);
    EXPECT_EQ(fault::check("FbIoctl", "0x00004601").kind, fault::Kind::Fail);
    for (const char *text : {"X=errno:", "X=errno:0", "X=errno:4096", "X=errno:-1", "X=errno:EBUSY"})
        EXPECT_FALSE(fault::set(text)) << text;
}

} // namespace
