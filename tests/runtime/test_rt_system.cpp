// System_printf and System_abort, run in a child process whose standard output the test reads.
#include <rt_system.h>

#include <gtest/gtest.h>

#include "test_deadline.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    std::string out;
    int status = 0;
};

// Runs body in a child whose stdout is a pipe, fully buffered as for a file; the child flushes
// and exits with 0 if body returns true.
Outcome inChild(const std::function<bool()> &body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::fflush(stdout); // nothing of ours may be written twice
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        bool ok = body();
        std::fflush(stdout);
        _exit(ok ? 0 : 3);
    }
    close(fds[1]);
    Outcome o;
    o.out = deadline::collectChild(pid, fds[0], &o.status, "the child to end");
    close(fds[0]);
    return o;
}

// Marks the point in the byte stream the process has reached by then, behind stdio's back.
bool mark() { return write(STDOUT_FILENO, "|", 1) == 1; }

TEST(SystemPrintf, KeepsItsPlaceAmongPrintfAndPutsWithoutFlushing) {
    const struct {
        const char *what;
        std::function<bool()> body;
        const char *expected;
    } cases[] = {
        {"interleaved",
         [] {
             std::printf("1 ");
             bool ok = System_printf("%d %s", 2, "two ") == 6;
             std::puts("3");
             ok &= System_printf("LogClient received LOGCFG_CONFIGURE_ACK\n") == 40;
             std::fputs("4", stdout);
             return ok;
         },
         "1 2 two 3\nLogClient received LOGCFG_CONFIGURE_ACK\n4"},
        {"no flush",
         [] {
             System_printf("held %c", 'x');
             return mark();
         },
         "|held x"},
    };
    for (const auto &c : cases) {
        Outcome o = inChild(c.body);
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << c.what;
        EXPECT_EQ(o.out, c.expected) << c.what;
    }
}

TEST(SystemAbort, WritesItsTextFlushesAndAborts) {
    const struct {
        const char *pending; // printed with printf before, not flushed
        const char *text;
        const char *expected;
    } cases[] = {
        {"", "Failed to create MsgQ\n", "Failed to create MsgQ\n"},
        {"LogClient is ready to send a logger configuration command\n", "MsgQ_get had an error\n",
         "LogClient is ready to send a logger configuration command\nMsgQ_get had an error\n"},
        {"Invalid Core id - should be 1 or 2", "Unexpected value", "Invalid Core id - should be 1 or 2Unexpected value"},
        {"before ", "", "before "},
    };
    for (const auto &c : cases) {
        Outcome o = inChild([&c]() -> bool {
            std::printf("%s", c.pending);
            System_abort(c.text);
        });
        EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGABRT) << c.text;
        EXPECT_EQ(o.out, c.expected);
    }
}

} // namespace
