/*
 * Checks the exchange of messages that sets up logging before the first iteration, once with each
 * of two servers. Expected output is put together from four shared texts that follow the steps of
 * an exchange, so a case shows at which step the program stopped. One test makes a step fail and
 * expects an abort, the other delays both servers and expects the usual output.
 */
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

// Repeats the command line, so the runs below must keep these arguments. The blank after the last
// line end counts in the comparison.
const std::string kStart = "input file: /nonexistent\nwidth: 64\nheight: 48\nframe_rate: 30\n"
                           " Quellar example \n===============================\n OMX_Init completed \n ";
// Printed once the queue and the message exist, before the message is put.
const std::string kReady = "LogClient is ready to send a logger configuration command\n";
// Printed after the expected reply, before the queue is closed.
const std::string kAck = "LogClient received LOGCFG_CONFIGURE_ACK\n";
// Printed only after the queue is deleted, so a failed delete leaves it out.
const std::string kDone = "LogClient is done sending requests\n";

struct Abort {
    std::string plan;
    std::string out; // all of standard output
};

TEST(LoggerConfiguration, AFailedMessageQueueStepPrintsItsTextAndAborts) {
    // The first rows follow the order of the steps in the first exchange.
    const Abort cases[] = {
        {"MsgQ_create=fail", kStart + "Failed to create MsgQ\n"},
        {"MsgQ_alloc:5=fail", kStart + "MsgQ_alloc failed\n"},
        {"MsgQ_put=fail", kStart + kReady + "MsgQ_put failed\n"},
        {"MsgQ_get=fail", kStart + kReady + "MsgQ_get had an error\n"},
        {"ServerReply:LogConfigServerVproc=reply:85", kStart + kReady + "Unexpected value\n"},
        {"MsgQ_close=fail", kStart + kReady + kAck + "MsgQ_close failed\n"},
        {"MsgQ_delete=fail", kStart + kReady + kAck + "MsgQ_delete failed\n"},
        // The second exchange, with the codec core.
        {"MsgQ_alloc:4=fail", kStart + kReady + kAck + kDone + "MsgQ_alloc failed\n"},
        {"ServerReply:LogConfigServerCodec=reply:0", kStart + kReady + kAck + kDone + kReady + "Unexpected value\n"},
        {"MsgQ_delete#2=fail", kStart + kReady + kAck + kDone + kReady + kAck + "MsgQ_delete failed\n"},
    };
    for (const Abort &c : cases) {
        QuellarRun run({"-i", "/nonexistent", "-w", "64", "-h", "48", "-f", "30"}, {"QUELLAR_FAULTS=" + c.plan});
        int status = run.finish();
        // WTERMSIG has a meaning only for a process that a signal ended.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.plan << "\n" << run.out();
        EXPECT_EQ(WTERMSIG(status), SIGABRT) << c.plan;
        // Also shows that the message got out before the abort, which need not flush stdio
        // buffers.
        EXPECT_EQ(run.out(), c.out) << c.plan;
        EXPECT_EQ(run.err(), "") << c.plan;
    }
}

TEST(LoggerConfiguration, AServerThatComesUpLateIsWaitedFor) {
    QuellarRun run({"-i", "/nonexistent", "-w", "64", "-h", "48", "-f", "30"},
                   {"QUELLAR_FAULTS=ServerQueue:LogConfigServerVproc=delay:2000;ServerQueue:LogConfigServerCodec=delay:10"});
    size_t at = run.waitFor("Num of iterations: 0 \n");
    ASSERT_NE(at, std::string::npos) << run.out();
    // Equality also rules out extra lines while the program waits.
    EXPECT_EQ(run.out().substr(0, at), kStart + kReady + kAck + kDone + kReady + kAck + kDone);
}

} // namespace
