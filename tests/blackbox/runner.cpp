#include "runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "test_deadline.h"

#ifndef QUELLAR_BINARY
#error "QUELLAR_BINARY must name the binary under test"
#endif
#ifndef QUELLAR_EMULATOR
#define QUELLAR_EMULATOR ""
#endif

// qemu-user reports a guest that dies of a core-dumping signal on the standard error it shares
// with the guest ("qemu: uncaught target signal 6 (Aborted) - core dumped"), even with core dumps
// off. That line is the emulator's, not the program's.
static void dropEmulatorReport(std::string &err) {
    if (QUELLAR_EMULATOR[0] == '\0' || err.empty() || err.back() != '\n')
        return;
    size_t line = err.rfind('\n', err.size() - 2);
    line = line == std::string::npos ? 0 : line + 1;
    if (err.compare(line, 29, "qemu: uncaught target signal ") == 0)
        err.erase(line);
}

QuellarRun::QuellarRun(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    int master = -1, slave = -1;
    struct termios raw;
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        perror("openpty");
        std::abort();
    }
    int err[2];
    if (pipe(err) != 0) {
        perror("pipe");
        std::abort();
    }
    // A cross-built binary runs under its emulator (qemu-user), which is told the argv[0] to pass.
    const bool emulated = QUELLAR_EMULATOR[0] != '\0';
    const char *program = emulated ? QUELLAR_EMULATOR : QUELLAR_BINARY;
    std::vector<std::string> argStore;
    if (emulated)
        argStore = {QUELLAR_EMULATOR, "-0", "./quellar", QUELLAR_BINARY};
    else
        argStore = {"./quellar"};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test that was killed
        int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        closefrom(3);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        execv(program, argv.data());
        _exit(127);
    }
    close(slave);
    close(err[1]);
    outFd_ = master;
    errFd_ = err[0];
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

QuellarRun::~QuellarRun() {
    kill();
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

namespace {

using Clock = std::chrono::steady_clock;

// A black-box wait may cover hundreds of iterations of the program: three times what a unit
// test waits.
Clock::duration waitLimit() { return 3 * deadline::limit(); }

long msUntil(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

} // namespace

void QuellarRun::pump(long waitMs) {
    struct pollfd fds[3];
    int n = 0;
    int *which[3];
    for (int *fd : {&outFd_, &errFd_, &feedFd_}) {
        if (*fd >= 0) {
            fds[n].fd = *fd;
            fds[n].events = fd == &feedFd_ ? POLLOUT : POLLIN;
            which[n] = fd;
            ++n;
        }
    }
    if (poll(fds, n, static_cast<int>(waitMs)) <= 0)
        return; // the deadline, or a signal: the caller looks again
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)))
            continue;
        if (which[i] == &feedFd_) {
            // A chunk of at most PIPE_BUF bytes goes whole or not at all.
            if (write(feedFd_, feedChunk_.data(), feedChunk_.size()) < 0 && errno != EAGAIN && errno != EINTR)
                feedFd_ = -1;
            continue;
        }
        char buf[8192];
        ssize_t k = read(*which[i], buf, sizeof buf);
        if (k > 0) {
            (which[i] == &outFd_ ? out_ : err_).append(buf, k);
        } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of file, or EIO from the terminal once the program has closed it.
            close(*which[i]);
            *which[i] = -1;
        }
    }
}

void QuellarRun::giveUp(const std::string &what) {
    kill();
    ADD_FAILURE() << "gave up after "
                  << std::chrono::duration_cast<std::chrono::seconds>(waitLimit()).count()
                  << " s waiting for " << what << "\nstandard output so far:\n"
                  << out_ << "\nstandard error so far:\n" << err_;
}

size_t QuellarRun::waitFor(const std::string &text, size_t from) {
    const Clock::time_point end = Clock::now() + waitLimit();
    for (;;) {
        size_t at = out_.find(text, from);
        if (at != std::string::npos || outFd_ < 0)
            return at;
        if (Clock::now() >= end) {
            std::string shown = text;
            for (size_t nl = shown.find('\n'); nl != std::string::npos; nl = shown.find('\n', nl + 2))
                shown.replace(nl, 1, "\\n");
            giveUp("\"" + shown + "\" on standard output");
            return std::string::npos;
        }
        pump(msUntil(end));
    }
}

void QuellarRun::feed(int fd, const std::string &chunk) {
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    feedFd_ = fd;
    feedChunk_ = chunk;
}

void QuellarRun::signal(int sig) {
    if (!reaped_)
        ::kill(pid_, sig);
}

int QuellarRun::finish() {
    const Clock::time_point end = Clock::now() + waitLimit();
    while (!reaped_ && (outFd_ >= 0 || errFd_ >= 0)) {
        if (Clock::now() >= end)
            giveUp("the program to end");
        else
            pump(msUntil(end));
    }
    // Both streams are closed: the program is ending. Its descriptor tells when it has (where
    // the system has none to give, the wait below is the program's end).
    // (Called through syscall(): the armhf cross headers declare pidfd_open without C linkage.)
    int exited = reaped_ ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (exited >= 0) {
        struct pollfd p = {exited, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(msUntil(end))) != 1)
            giveUp("the program to end after it closed its output");
        close(exited);
    }
    if (!reaped_) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    dropEmulatorReport(err_);
    return status_;
}

void QuellarRun::kill() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/quellar-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void writeNv12(const std::string &path, int width, int height, int frames, int extraBytes) {
    std::ofstream f(path, std::ios::binary);
    const int size = width * height * 3 / 2;
    std::vector<char> frame(size);
    for (int n = 0; n < frames; ++n) {
        for (int i = 0; i < size; ++i)
            frame[i] = static_cast<char>((i * 7 + n * 13) & 0xFF);
        f.write(frame.data(), size);
    }
    std::vector<char> tail(extraBytes, 0x55);
    f.write(tail.data(), tail.size());
}

int openDescriptors(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// A number of the process's status, as "Name:   value".
static long statusField(pid_t pid, const std::string &name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

int threadCount(pid_t pid) { return static_cast<int>(statusField(pid, "Threads")); }

long residentKb(pid_t pid) { return statusField(pid, "VmRSS"); }
