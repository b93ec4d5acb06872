// A refused plan ends the program as it starts: status 2, the rule and its fault on standard error,
// and nothing on standard output, whatever the command line.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

const std::vector<std::string> kArgs = {"-i", "/nonexistent", "-w", "64", "-h", "48", "-f", "30"};

TEST(PlanAtStartup, ARefusedPlanEndsTheProgramBeforeItPrintsAnything) {
    const struct {
        std::string plan;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"AllocBuffer:16=OMX_ErrorHardware", kArgs,
         "QUELLAR_FAULTS: rule 'AllocBuffer:16=OMX_ErrorHardware': no operation 'AllocBuffer'\n"},
        {"GetHandle=hang", kArgs,
         "QUELLAR_FAULTS: rule 'GetHandle=hang': GetHandle does not take 'hang'; it takes an OMX error or nohandle\n"},
        {"SendCommand:StateSet.idle=event:OMX_ErrorHardware", kArgs,
         "QUELLAR_FAULTS: rule 'SendCommand:StateSet.idle=event:OMX_ErrorHardware': selector 'StateSet.idle' never "
         "matches: the state is one of Invalid, Loaded, Idle, Executing, Pause, WaitForResources\n"},
        {"AllocateBuffer:16#014=OMX_ErrorHardware", kArgs,
         "QUELLAR_FAULTS: rule 'AllocateBuffer:16#014=OMX_ErrorHardware': count '#014': '014' has a leading zero, "
         "which once meant octal: write the number in decimal without it, or in hexadecimal after 0x\n"},
        {"ServerQueue:LogConfigServerVproc=delay: -1", kArgs,
         "QUELLAR_FAULTS: rule 'ServerQueue:LogConfigServerVproc=delay: -1': action 'delay: -1': '-1' is not a "
         "number (decimal, or hexadecimal after 0x)\n"},
        // A good rule before the bad one does not act: the logger step would abort with its text.
        {"MsgQ_create=fail; FbOpen=OMX_ErrorHardware", kArgs,
         "QUELLAR_FAULTS: rule 'FbOpen=OMX_ErrorHardware': FbOpen does not take 'OMX_ErrorHardware'; it takes fail "
         "or errno:N\n"},
        // Before the command line is read: no usage text.
        {"GetHandle=OMX_ErrorNone", {}, "QUELLAR_FAULTS: rule 'GetHandle=OMX_ErrorNone': OMX_ErrorNone is no error\n"},
    };
    for (const auto &c : cases) {
        QuellarRun run(c.args, {"QUELLAR_FAULTS=" + c.plan});
        int status = run.finish();
        ASSERT_TRUE(WIFEXITED(status)) << c.plan << "\n" << run.out();
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.plan;
        EXPECT_EQ(run.out(), "") << c.plan;
        EXPECT_EQ(run.err(), c.err) << c.plan;
    }
}

} // namespace
