#include "msgq.h"

#include <coproc_logger.h>
#include <fault_plan.h>
#include <ipc_host.h>
#include <msgq_heap.h>
#include <msgq_probe.h>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "capture.h"

namespace {

struct LoggerClient : ::testing::Test {
    void SetUp() override { ASSERT_EQ(IpcHost_setup(), 0); }
    void TearDown() override {
        IpcHost_teardown();
        fault::clear();
    }
};

TEST_F(LoggerClient, EachCoreGetsTheWordsAsSetAndAcknowledges) {
    struct {
        Int core;
        CoreType type;
    } cases[] = {{2, CoreType_VPROC}, {1, CoreType_CODEC}, {0, CoreType_DSP}};
    Int value = 0;
    for (auto &c : cases) {
        ConfigureLogger cfg;
        cfg.enableAnalysisEvents = -7 + value;
        cfg.debugLevel = 3 + value;
        cfg.enableStatusLogger = 12345 + value;
        StdoutCapture out;
        configureLoggerClient(c.core, &cfg);
        EXPECT_EQ(out.finish(), "LogClient is ready to send a logger configuration command\n"
                                "LogClient received LOGCFG_CONFIGURE_ACK\n"
                                "LogClient is done sending requests\n");
        coproc::LoggerConfig got = coproc::loggerConfig(c.type);
        EXPECT_EQ(got.enableAnalysisEvents, -7 + value);
        EXPECT_EQ(got.debugLevel, 3 + value);
        EXPECT_EQ(got.enableStatusLogger, 12345 + value);
        EXPECT_EQ(got.requests, 1u);
        ++value;
    }
    EXPECT_EQ(msgq::messagesOut(msgq::sharedHeap()), 0u); // every message went back to its heap
}

TEST_F(LoggerClient, AnInvalidCoreIsReportedWithoutALineEndAndNothingIsSent) {
    for (Int core : {3, -1}) {
        ConfigureLogger cfg{};
        StdoutCapture out;
        configureLoggerClient(core, &cfg);
        EXPECT_EQ(out.finish(), "Invalid Core id - should be 1 or 2");
    }
    for (CoreType t : {CoreType_DSP, CoreType_CODEC, CoreType_VPROC})
        EXPECT_EQ(coproc::loggerConfig(t).requests, 0u);
}

TEST(LoggerClientLateServer, OpensAsSoonAsTheServerQueueExists) {
    ASSERT_TRUE(fault::set("ServerQueue:LogConfigServerCodec=delay:25"));
    ASSERT_EQ(IpcHost_setup(), 0);
    ConfigureLogger cfg{};
    cfg.debugLevel = 1;
    StdoutCapture out;
    configureLoggerClient(1, &cfg);
    out.finish();
    // The client kept trying until the server made its queue, which waited for 25 failures.
    EXPECT_GE(msgq::failedOpens("LogConfigServerCodec"), 25u);
    EXPECT_EQ(coproc::loggerConfig(CoreType_CODEC).requests, 1u);
    IpcHost_teardown();
    fault::clear();
}

// What is still out of the message heap when the abort comes: the message of the failed put must
// be back. The count is taken in the abort's own signal, in a process of its own (forked before
// the platform starts any thread).
TEST(LoggerClientAbort, AFailedPutFreesItsMessageBeforeTheAbort) {
    EXPECT_EXIT(
        {
            if (IpcHost_setup() != 0 || !fault::set("MsgQ_put=fail"))
                _exit(2);
            std::signal(SIGABRT, [](int) { _exit(msgq::messagesOut(msgq::sharedHeap()) == 0 ? 40 : 41); });
            ConfigureLogger cfg{};
            configureLoggerClient(2, &cfg);
            _exit(3); // never: the client aborts
        },
        ::testing::ExitedWithCode(40), "");
}

} // namespace
