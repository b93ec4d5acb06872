// Runs the real quellar binary on the emulated platform: standard output through a
// pseudo-terminal (so the program's line buffering is what a user sees), standard error
// through a pipe, and the exit status or signal at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class QuellarRun {
public:
    // argv[0] is passed as "./quellar"; env entries are "NAME=value" added to the environment.
    QuellarRun(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    ~QuellarRun();
    QuellarRun(const QuellarRun &) = delete;
    QuellarRun &operator=(const QuellarRun &) = delete;

    // Reads standard output until text has appeared after position from (returns its position)
    // or the program has closed its output (returns npos). Every wait has a deadline: past it the
    // test fails with what it waited for and the output so far, and the program is killed.
    size_t waitFor(const std::string &text, size_t from = 0);
    // From now on, while waiting, writes chunk into fd (made non-blocking) whenever it has room:
    // a live input that the program reads as fast as it likes. An fd of -1 stops it.
    void feed(int fd, const std::string &chunk);
    void signal(int sig);
    // Reads everything until the program ends (within the deadline); returns the wait status.
    int finish();
    // Ends the program (SIGKILL) if it still runs, and collects it.
    void kill();

    pid_t pid() const { return pid_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    void pump(long waitMs); // one round of reading (and feeding), waiting at most waitMs
    void giveUp(const std::string &what);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    int feedFd_ = -1;
    std::string feedChunk_;
    std::string out_, err_;
};

// A temporary directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Writes frames of NV12 with a pattern that differs from frame to frame.
void writeNv12(const std::string &path, int width, int height, int frames, int extraBytes = 0);

// Open descriptors, threads and resident memory (kB) of a process.
int openDescriptors(pid_t pid);
int threadCount(pid_t pid);
long residentKb(pid_t pid);
