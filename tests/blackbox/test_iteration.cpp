#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <gtest/gtest.h>

#include "expect.h"
#include "interleave.h"
#include "runner.h"

namespace {

// What the main thread prints in one normal iteration of a W x H stream.
Thread mainIteration(int w, int h) {
    std::string size = "(width = " + std::to_string(w) + ", height = " + std::to_string(h) + ") \n";
    return pieces(" opening file \n|found handle <p> for component OMX.VPROC.FPC.SCALER \n"
                  "| scalar compoenent is created \n|set input port params " + size +
                  "|set output port params " + size +
                  "|set number of channels \n|set input resolution \n|set output resolution \n"
                  "|enable scalar input port \n|enable scalar output port \n| scalar state IDLE \n "
                  "| Scalar input port use buffer done \n | scalar outport buffers allocated \n "
                  "| scalar state execute \n | file read thread created \n | empty output thread created \n "
                  "| executing the appliaction now!!!\n | tearing down the quellar example\n "
                  "| Scalar state idle \n | Scalar state loaded \n | scalar free handle \n| input file closed \n"
                  "|IL Client deinitialized \n| example exit \n");
}

Thread state(const char *name) { return pieces(std::string("got event|State changed to: |") + name + "\n"); }

// The callback thread of one iteration: the two port enables, Idle, Executing, perhaps the
// end-of-stream event (the component may be moved to Idle before it has seen the last buffer),
// Idle, Loaded.
Thread callbackIteration() {
    return pieces("got event|Enable/Disable Event \n|got event|Enable/Disable Event \n") + state("OMX_StateIdle ") +
           state("OMX_StateExecuting ") + pieces("got event|OMX_EventBufferFlag \n|got EOS event \n", true) +
           state("OMX_StateIdle ") + state("OMX_StateLoaded ");
}

TEST(Iteration, ANormalRunStreamsTheFileThenTearsDownAndStartsAgain) {
    TempDir dir;
    const std::string file = dir.path("clip.yuv");
    writeNv12(file, 64, 48, 8);
    QuellarRun run({"-i", file, "-w", "64", "-h", "48", "-f", "30"});
    size_t start = run.waitFor("Num of iterations: 0 \n");
    ASSERT_NE(start, std::string::npos) << run.out();
    start += 22;
    size_t second = run.waitFor("Num of iterations: 1 \n", start);
    ASSERT_NE(second, std::string::npos) << run.out();
    size_t end = run.waitFor(" scalar compoenent is created \n", second);
    ASSERT_NE(end, std::string::npos) << run.out();
    end += 31;
    run.kill();

    std::string out = withoutAddresses(run.out().substr(start, end - start));
    Thread main = mainIteration(64, 48) + pieces("Num of iterations: 1 \n| opening file \n"
                                                 "|found handle <p> for component OMX.VPROC.FPC.SCALER \n"
                                                 "| scalar compoenent is created \n");
    Thread read = pieces("No data available for Read scILComp->numFrames 8 \n| read task exiting \n ");
    Thread write = pieces(" write task exited \n");
    std::string why;
    EXPECT_TRUE(isInterleaving(out, {main, callbackIteration(), read, write}, &why)) << why;

    // What is ordered between the threads: each completion after its command and each command
    // after the completion before it. (The write task may stop, and the teardown begin, before
    // the read task has printed its last line.)
    expectInOrder(out, {"enable scalar input port \n", "Enable/Disable Event \n", "enable scalar output port \n",
                        "Enable/Disable Event \n", " scalar state IDLE \n ", "OMX_StateIdle \n",
                        "OMX_StateExecuting \n", " scalar state execute \n ", " file read thread created \n ",
                        " tearing down the quellar example\n ", "OMX_StateIdle \n",
                        " Scalar state idle \n ", "OMX_StateLoaded \n", " Scalar state loaded \n ",
                        " scalar free handle \n"});
    expectInOrder(out, {" write task exited \n", " Scalar state idle \n "});
    EXPECT_EQ(run.err(), "");
}

// Frames written into a named pipe that this test holds open for reading and writing: the
// program's end of input comes only when the test closes it, and what is written stays in the
// pipe while the program closes and reopens it between iterations.
class LivePipe {
public:
    LivePipe(const std::string &path, int frameSize) : frame_(frameSize, 'x') {
        mkfifo(path.c_str(), 0600);
        fd_ = open(path.c_str(), O_RDWR);
    }
    ~LivePipe() { end(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(write(fd_, frame_.data(), frame_.size()), (ssize_t)frame_.size());
    }
    void end() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    std::string frame_;
    int fd_ = -1;
};

TEST(Iteration, CtrlCEndsOnlyTheCurrentIteration) {
    TempDir dir;
    const std::string fifo = dir.path("live.yuv");
    LivePipe live(fifo, 32 * 16 * 3 / 2);
    live.frames(8);
    QuellarRun run({"-i", fifo, "-w", "32", "-h", "16", "-f", "30"});
    // The stream has no end until the pipe is closed: only Ctrl-C ends this iteration.
    // (Without the blank that follows the line end: it stays buffered until the next line.)
    size_t streaming = run.waitFor(" executing the appliaction now!!!\n");
    ASSERT_NE(streaming, std::string::npos) << run.out();
    run.signal(SIGINT);
    run.signal(SIGINT); // several act as one
    live.frames(8); // the read task stops at the first frame it reads after the request (its stdio
                    // buffer may take more: what is left over varies)
    size_t next = run.waitFor("Num of iterations: 1 \n", streaming);
    ASSERT_NE(next, std::string::npos) << run.out();
    size_t streamingAgain = run.waitFor(" executing the appliaction now!!!\n", next);
    ASSERT_NE(streamingAgain, std::string::npos) << run.out();
    live.end(); // the next iteration reads what is left, then meets its end of input
    size_t done = run.waitFor(" example exit \n", next);
    ASSERT_NE(done, std::string::npos) << run.out();
    run.kill();

    std::string first = run.out().substr(streaming, next - streaming);
    EXPECT_EQ(occurrences(first, "No data available for Read scILComp->numFrames "), 1u) << first;
    EXPECT_EQ(occurrences(first, " write task exited \n"), 1u) << first;
    expectInOrder(first, {" tearing down the quellar example\n ", " Scalar state idle \n ", " Scalar state loaded \n ",
                          " scalar free handle \n", " input file closed \n", "IL Client deinitialized \n",
                          " example exit \n"});
    std::string second = run.out().substr(next, done + 15 - next);
    expectInOrder(second, {" opening file \n", " executing the appliaction now!!!\n ",
                           "No data available for Read scILComp->numFrames ", " example exit \n"});
    EXPECT_NE(second.find(" read task exiting \n "), std::string::npos) << second;
    EXPECT_NE(second.find(" tearing down the quellar example\n "), std::string::npos) << second;
    EXPECT_EQ(run.err(), "");
}

TEST(Iteration, AMissingFileRepeatsItsErrorWithoutGrowth) {
    QuellarRun run({"-i", "/nonexistent/clip.yuv", "-w", "64", "-h", "48", "-f", "30"},
                   {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
    const std::string once = " opening file \nError: failed to open the file /nonexistent/clip.yuv for reading\n"
                             "IL Client deinitialized \n example exit \n";
    // The sanitizers' allocators take a couple of thousand iterations to settle; from then on
    // nothing may grow over 200 more.
    const int settled = 2000, last = settled + 200;
    ASSERT_NE(run.waitFor("Num of iterations: " + std::to_string(settled) + " \n"), std::string::npos);
    run.signal(SIGSTOP);
    int fds = openDescriptors(run.pid());
    long rss = residentKb(run.pid());
    run.signal(SIGCONT);
    ASSERT_NE(run.waitFor("Num of iterations: " + std::to_string(last) + " \n"), std::string::npos);
    run.signal(SIGSTOP);
    // Either sample may fall inside an iteration, which holds its six pipe ends for a while; a
    // leak of anything per iteration would show 200 times over.
    EXPECT_NEAR(openDescriptors(run.pid()), fds, 6);
    EXPECT_LE(residentKb(run.pid()), rss + 64) << "resident memory grew from " << rss << " kB";
    run.kill();
    std::string expected;
    for (int i = 0; i < last; ++i)
        expected += "Num of iterations: " + std::to_string(i) + " \n" + once;
    size_t start = run.out().find("Num of iterations: 0 \n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(run.out().compare(start, expected.size(), expected), 0);
}

} // namespace
