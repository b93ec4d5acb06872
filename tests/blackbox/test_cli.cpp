/*
 * Starts the real binary once for each row of a table and compares its console output byte for
 * byte. Refused lines are run to their end, which gives an exit status to check. Accepted lines
 * would loop for ever, so the test waits for the first iteration's line and leaves it to the
 * destructor of QuellarRun to kill the program.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

// Must equal what the two puts calls in usage write, including the newline that puts adds to each.
const std::string kUsage =
    "quellar -w <image_width> -h <image_height> -f <frame_rate> -i <input_file> -g <gfx on/off> -d <0/1>\n"
    "-i | --input           input filename \n"
    "-w | --width           image width \n"
    "-h | --height          image height \n"
    "-f | --framerate       decode frame rate - max 60 \n"
    " example : ./quellar -i sample.yuv -w 1920 -h 1080 -f 30 \n";

// Both streams are compared whole, so an empty string means that nothing may be printed there.
struct Refused {
    std::vector<std::string> args;
    std::string err;
    std::string out;
};

TEST(CommandLine, RefusedLinesPrintTheUsageAndExitWithOne) {
    // One character too many: the name buffer holds 255 and the terminating zero.
    const std::string longName(256, 'n');
    // The rows leave out each option in turn, then try unknown options, a stray word, missing
    // values and a long name. Messages about bad options come from getopt on standard error, while
    // the usage goes to standard output.
    const Refused cases[] = {
        {{}, "", kUsage},
        {{"-w", "1", "-h", "1", "-f", "1"}, "", kUsage},
        {{"-i", "x", "-h", "1", "-f", "1"}, "", kUsage},
        {{"-i", "x", "-w", "1", "-f", "1"}, "", kUsage},
        {{"-i", "x", "-w", "1", "-h", "1"}, "", kUsage},
        {{"-i", "x", "-w", "1", "-h", "1", "-f", "1", "-g", "1"}, "./quellar: invalid option -- 'g'\n", kUsage},
        {{"-d", "0", "-i", "x", "-w", "1", "-h", "1", "-f", "1"}, "./quellar: invalid option -- 'd'\n", kUsage},
        {{"-i", "x", "-w", "1", "stray", "-h", "1", "-f", "1"}, "", kUsage},
        {{"-i", "x", "-w", "1", "-h", "1", "-f"}, "./quellar: option requires an argument -- 'f'\n", kUsage},
        {{"-i", "x", "-w", "1", "-h", "1", "--framerate"}, "./quellar: option '--framerate' requires an argument\n", kUsage},
        {{"-i", "x", "-w", "1", "-h", "1", "-f", "1", "--gfx=1"}, "./quellar: unrecognized option '--gfx=1'\n", kUsage},
        {{"-i", longName, "-w", "1", "-h", "1", "-f", "1"}, "input file name is too long: at most 255 characters\n", ""},
    };
    for (const Refused &c : cases) {
        std::string line;
        // Shortened so that the long name does not flood a failure message.
        for (auto &a : c.args)
            line += a.substr(0, 20) + " ";
        QuellarRun run(c.args);
        int status = run.finish();
        // The exit status has a meaning only after a normal exit, so a death by signal stops the
        // test here.
        ASSERT_TRUE(WIFEXITED(status)) << line;
        EXPECT_EQ(WEXITSTATUS(status), 1) << line;
        EXPECT_EQ(run.out(), c.out) << line;
        EXPECT_EQ(run.err(), c.err) << line;
    }
}

struct Accepted {
    std::vector<std::string> args;
    std::string echo;
};

// The logger text comes twice because main configures two clients, and the space before it is the
// one printed after the OMX_Init line.
std::string startUp(const std::string &echo) {
    const std::string logger = "LogClient is ready to send a logger configuration command\n"
                               "LogClient received LOGCFG_CONFIGURE_ACK\n"
                               "LogClient is done sending requests\n";
    return echo + " Quellar example \n===============================\n OMX_Init completed \n " + logger + logger +
           "Num of iterations: 0 \n";
}

TEST(CommandLine, AcceptedLinesAreEchoedThenTheProgramStarts) {
    const std::string name255(255, 'q');
    // Besides plain values, the rows cover unique prefixes of long names ("--fr"), repeated
    // options, where the last one counts, and numbers as atoi reads them: " 12x" is echoed as 12.
    // A value may start with a dash, as "-5" does, because a required argument takes the next word
    // whatever it is.
    const Accepted cases[] = {
        {{"-i", "/nonexistent/a.yuv", "-w", "1920", "-h", "1080", "-f", "30"},
         "input file: /nonexistent/a.yuv\nwidth: 1920\nheight: 1080\nframe_rate: 30\n"},
        {{"--framerate", "25", "--height", "480", "--width=640", "--input=/nonexistent/b"},
         "input file: /nonexistent/b\nwidth: 640\nheight: 480\nframe_rate: 25\n"},
        {{"--fr", "60", "--in", "/nonexistent/c", "--wid", "8", "--he", "8"},
         "input file: /nonexistent/c\nwidth: 8\nheight: 8\nframe_rate: 60\n"},
        {{"-w", "640", "-i", "/nonexistent/d", "-h", "2", "-f", "1", "-w", "1280", "-i", "/nonexistent/e"},
         "input file: /nonexistent/e\nwidth: 1280\nheight: 2\nframe_rate: 1\n"},
        {{"-i", "/nonexistent/f", "-w", "abc", "-h", " 12x", "-f", "0"},
         "input file: /nonexistent/f\nwidth: 0\nheight: 12\nframe_rate: 0\n"},
        {{"-i", "/nonexistent/g", "-w", "-5", "-h", "+7", "-f", "-0"},
         "input file: /nonexistent/g\nwidth: -5\nheight: 7\nframe_rate: 0\n"},
        {{"-i", name255, "-w", "1", "-h", "1", "-f", "1"},
         "input file: " + name255 + "\nwidth: 1\nheight: 1\nframe_rate: 1\n"},
    };
    for (const Accepted &c : cases) {
        QuellarRun run(c.args);
        size_t at = run.waitFor("Num of iterations: 0 \n");
        ASSERT_NE(at, std::string::npos) << run.out();
        // The awaited line is 22 characters long and waitFor returns where it starts; output of
        // the iteration itself may already follow and is cut off.
        EXPECT_EQ(run.out().substr(0, at + 22), startUp(c.echo));
        EXPECT_EQ(run.err(), "");
    }
}

} // namespace
