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
    // or the program has closed its output (returns npos).
    size_t waitFor(const std::string &text, size_t from = 0);
    void signal(int sig);
    // Reads everything until the program ends; returns the wait status.
    int finish();
    // Ends the program (SIGKILL) if it still runs, and collects it.
    void kill();

    pid_t pid() const { return pid_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    bool pump(); // one round of reading; false once both streams are closed
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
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

// Open descriptors and resident memory (kB) of a process.
int openDescriptors(pid_t pid);
long residentKb(pid_t pid);
