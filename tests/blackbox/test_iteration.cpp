#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>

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
    // The write task stops at the first buffer back after the end of input, which may be one
    // that the move to Idle gave back; the teardown joins it before the move to Loaded.
    expectInOrder(out, {" write task exited \n", " Scalar state loaded \n "});
    EXPECT_EQ(run.err(), "");
}

// Ctrl-C, at several moments of a run: each right after a line of the first iteration. Its input
// is a named pipe that the test feeds for as long as the program reads it, so that iteration can
// end only through the request, whenever the program sees it. Once the request is made, a file of
// 8 frames takes the pipe's name for the iterations that follow: each is a whole normal iteration
// from the file's first frame, but for one that a later request may end. (A request runs its
// handler on whichever thread the system picks, which may get the processor only once the next
// iteration has begun.)
struct CtrlCCase {
    const char *name;
    std::vector<const char *> after; // the line each request follows
};

void PrintTo(const CtrlCCase &c, std::ostream *os) { *os << c.name; }

class CtrlC : public ::testing::TestWithParam<CtrlCCase> {};

std::string iterationLine(int n) { return "Num of iterations: " + std::to_string(n) + " \n"; }

// An iteration that a request ended: both tasks stop, nothing fails, and everything is released.
void expectEndedEarly(const std::string &text) {
    EXPECT_EQ(occurrences(text, "No data available for Read scILComp->numFrames "), 1u) << text;
    EXPECT_EQ(occurrences(text, " read task exiting \n "), 1u) << text;
    EXPECT_EQ(occurrences(text, " write task exited \n"), 1u) << text;
    EXPECT_EQ(text.find("waiting for action"), std::string::npos) << text;
    expectInOrder(text, {" tearing down the quellar example\n ", " Scalar state idle \n ", " Scalar state loaded \n ",
                         " scalar free handle \n", " input file closed \n", "IL Client deinitialized \n",
                         " example exit \n"});
}

TEST_P(CtrlC, EndsOnlyTheIterationItComesInAndTheNextStreamsTheWholeFile) {
    const CtrlCCase &c = GetParam();
    TempDir dir;
    const std::string input = dir.path("live.yuv"), file = dir.path("clip.yuv");
    writeNv12(file, 32, 16, 8);
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Held open for reading and writing: the program's end of input never comes.
    int live = open(input.c_str(), O_RDWR);
    ASSERT_GE(live, 0);
    QuellarRun run({"-i", input, "-w", "32", "-h", "16", "-f", "30"});
    run.feed(live, std::string(32 * 16 * 3 / 2, 'x'));
    size_t start = run.waitFor(iterationLine(0));
    ASSERT_NE(start, std::string::npos) << run.out();
    for (const char *line : c.after) {
        ASSERT_NE(run.waitFor(line, start), std::string::npos) << run.out();
        run.signal(SIGINT);
        // The first iteration has opened the pipe, and cannot end before the request is seen:
        // every later one opens the file.
        if (line == c.after.front()) {
            ASSERT_EQ(rename(file.c_str(), input.c_str()), 0);
        }
    }
    const int later = 3;
    std::vector<size_t> at{start};
    for (int n = 1; n <= later + 1; ++n) {
        at.push_back(run.waitFor(iterationLine(n), at.back()));
        ASSERT_NE(at.back(), std::string::npos) << run.out();
    }
    run.kill();
    close(live);
    auto iteration = [&](int n) {
        const size_t from = at[n] + iterationLine(n).size();
        return withoutAddresses(run.out().substr(from, at[n + 1] - from));
    };

    expectEndedEarly(iteration(0));
    Thread read = pieces("No data available for Read scILComp->numFrames 8 \n| read task exiting \n ");
    size_t endedEarly = 0;
    for (int n = 1; n <= later; ++n) {
        std::string text = iteration(n), why;
        if (!isInterleaving(text, {mainIteration(32, 16), callbackIteration(), read, pieces(" write task exited \n")}, &why)) {
            ++endedEarly;
            expectEndedEarly(text);
        }
    }
    EXPECT_LE(endedEarly, c.after.size() - 1) << "iterations ended early after the first";
    EXPECT_EQ(run.err(), "");
}

const CtrlCCase kCtrlC[] = {
    // The tasks are not running yet: they see the request once they do.
    {"DuringSetUp", {" scalar compoenent is created \n"}},
    // (Without the blank that follows the line end: it stays buffered until the next line.)
    {"WhileStreaming", {" executing the appliaction now!!!\n"}},
    // The second request comes while the first iteration ends and the next begins: the next one
    // clears it at its start, or it ends one iteration. The program goes on.
    {"BetweenIterations", {" executing the appliaction now!!!\n", " example exit \n"}},
};

INSTANTIATE_TEST_SUITE_P(Iteration, CtrlC, ::testing::ValuesIn(kCtrlC),
                         [](const ::testing::TestParamInfo<CtrlCCase> &i) { return std::string(i.param.name); });

// A run that repeats its iteration for ever does not grow: a leak of anything per iteration would
// show 200 times over between the two samples. Either sample may fall inside an iteration, which
// holds its pipe ends, its input file and, while it streams, its tasks and the handle's threads.
struct FlatCase {
    const char *name;
    bool stream;      // a file of 8 frames; else a file that does not exist
    int settled;      // iterations before the first sample
    int slack;        // descriptors and threads that one iteration holds while it runs
    bool memory;      // resident memory too
};

void PrintTo(const FlatCase &c, std::ostream *os) { *os << c.name; }

class Resources : public ::testing::TestWithParam<FlatCase> {};

struct Sample {
    int fds, threads;
    long rssKb;
};

Sample sample(QuellarRun &run) {
    run.signal(SIGSTOP);
    Sample s{openDescriptors(run.pid()), threadCount(run.pid()), residentKb(run.pid())};
    run.signal(SIGCONT);
    return s;
}

TEST_P(Resources, StayFlatOverHundredsOfIterations) {
    const FlatCase &c = GetParam();
    TempDir dir;
    const std::string file = c.stream ? dir.path("clip.yuv") : "/nonexistent/clip.yuv";
    if (c.stream)
        writeNv12(file, 32, 16, 8);
    QuellarRun run({"-i", file, "-w", "32", "-h", "16", "-f", "30"}, {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"});
    const int last = c.settled + 200;
    ASSERT_NE(run.waitFor(iterationLine(c.settled)), std::string::npos) << run.out();
    Sample before = sample(run);
    ASSERT_NE(run.waitFor(iterationLine(last)), std::string::npos) << run.out();
    Sample after = sample(run);
    run.kill();
    EXPECT_NEAR(after.fds, before.fds, c.slack);
    EXPECT_NEAR(after.threads, before.threads, c.slack);
    if (c.memory) {
        EXPECT_LE(after.rssKb, before.rssKb + 64) << "resident memory grew from " << before.rssKb << " kB";
    }

    size_t start = run.out().find(iterationLine(0));
    ASSERT_NE(start, std::string::npos);
    if (c.stream) {
        EXPECT_GE(occurrences(run.out(), "No data available for Read scILComp->numFrames 8 \n"), size_t(last));
        return;
    }
    const std::string once = " opening file \nError: failed to open the file /nonexistent/clip.yuv for reading\n"
                             "IL Client deinitialized \n example exit \n";
    std::string expected;
    for (int i = 0; i < last; ++i)
        expected += iterationLine(i) + once;
    EXPECT_EQ(run.out().compare(start, expected.size(), expected), 0);
}

#ifdef QUELLAR_THREAD_MEMORY_UNMEASURABLE
constexpr bool kThreadMemoryMeasurable = false;
#else
constexpr bool kThreadMemoryMeasurable = true;
#endif

const FlatCase kFlat[] = {
    // Nothing but the records and their pipes. The sanitizers' allocators take a couple of
    // thousand iterations to settle.
    {"AMissingFile", false, 2000, 6, true},
    // The sanitizers' runtimes keep something of every thread that has ended, and so does an
    // emulator such as qemu-user (whose memory is what the process shows there), so the memory of
    // a streaming run is measured only in a native build without them.
    {"AStreamedFile", true, 200, 8, kThreadMemoryMeasurable},
};

INSTANTIATE_TEST_SUITE_P(Iteration, Resources, ::testing::ValuesIn(kFlat),
                         [](const ::testing::TestParamInfo<FlatCase> &i) { return std::string(i.param.name); });

} // namespace
