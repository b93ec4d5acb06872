/*
 * Checks the client's records from creation to release, and the table of error names. One group of
 * tests looks at a new set: buffer sizes worked out from the frame size, starting values, and
 * pipes that are open and empty. Another compares openDescriptors before and after, so nothing
 * else in the process may open or close a descriptor in between. A set that IL_ClientInit creates
 * must go back through IL_ClientDeInit; when creation fails, the pointer is null and there is
 * nothing to release. PADX is a global, set before IL_ClientInit where the expected sizes depend
 * on it.
 */
#include "ilclient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "semcount.h"

#include "capture.h"

namespace {

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so it
// is three too high. Only the difference between two calls has a meaning.
int openDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// One row: the frame size, then the bytes expected in one input and one output buffer.
struct Sizes {
    int width, height;
    OMX_U32 in, out;
};

class BufferSizes : public ::testing::TestWithParam<Sizes> {};

// The expected values fit these rules: an input line is width + 2 * PADX rounded up to 128, with
// 3/2 bytes per pixel; an output line is the width rounded up to 16, with 2 bytes per pixel.
TEST_P(BufferSizes, FollowTheFrameSizeAndPads) {
    const Sizes &s = GetParam();
    PADX = 8;
    IL_Client *app = nullptr;
    IL_ClientInit(&app, s.width, s.height, 30);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->scILComp->inPortParams[0].nBufferSize, s.in);
    EXPECT_EQ(app->scILComp->outPortParams[0].nBufferSize, s.out);
    IL_ClientDeInit(app);
}

// With PADX 8, width 1280 gives 1296, rounded up to 1408 = 11 * 128. Widths 2032 and 2033 lie on
// either side of a step: 2048 fits exactly, while 2049 goes up to 2176.
INSTANTIATE_TEST_SUITE_P(
    Client, BufferSizes,
    ::testing::Values(Sizes{1920, 1080, 2048 * 1080 * 3 / 2, 4147200},
                      Sizes{1280, 720, 11 * 128 * 720 * 3 / 2, 1280 * 720 * 2},
                      Sizes{2048 - 16, 16, 2048 * 16 * 3 / 2, 2032 * 16 * 2},
                      Sizes{2048 - 15, 16, (2048 + 128) * 16 * 3 / 2, 2048 * 16 * 2},
                      Sizes{1, 1, 192, 32},
                      // Negative sizes wrap in 32 bits: what the records compute, not a frame.
                      Sizes{-1, 2, 128 * 2 * 3 / 2, 0}));

TEST(Records, NewSetIsZeroedWithSixBuffersAndOpenEmptyPipes) {
    PADX = 8;
    IL_Client *app = nullptr;
    IL_ClientInit(&app, 64, 32, 25);
    ASSERT_NE(app, nullptr);
    IL_CLIENT_COMP_PRIVATE *comp = app->scILComp;
    EXPECT_EQ(app->nWidth, 64u);
    EXPECT_EQ(app->nHeight, 32u);
    EXPECT_EQ(app->nFrameRate, 25u);
    EXPECT_EQ(app->pScHandle, nullptr);
    EXPECT_EQ(app->fIn, nullptr);
    EXPECT_EQ(comp->numInport, 1u);
    EXPECT_EQ(comp->numOutport, 1u);
    // The output port has number 16, yet its parameters sit at index 0 of outPortParams.
    EXPECT_EQ(comp->startOutportIndex, 16u);
    EXPECT_EQ(comp->numFrames.load(), 0u);
    EXPECT_EQ(comp->inPortParams[0].nBufferCountActual, 6u);
    EXPECT_EQ(comp->outPortParams[0].nBufferCountActual, 6u);
    for (const IL_CLIENT_SNT_CONNECT *c : {&comp->inPortParams[0].connInfo, &comp->outPortParams[0].connInfo}) {
        EXPECT_EQ(c->remotePort, 0u);
        EXPECT_EQ(c->remotePipe[0], 0);
        EXPECT_EQ(c->remotePipe[1], 0);
        EXPECT_EQ(c->remoteClient, nullptr);
    }
    for (semp_t *s : {comp->eos, comp->done_sem, comp->port_sem})
        EXPECT_EQ(count(s), 0u);
    for (OMX_S32 *p : {comp->localPipe, comp->inPortParams[0].ipBufPipe, comp->outPortParams[0].opBufPipe}) {
        EXPECT_GT(p[0], 2);
        EXPECT_GT(p[1], 2);
        // Without O_NONBLOCK the read below would hang on an empty pipe. A result of -1 also shows
        // that the write end is open, since a closed one would give 0.
        ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
        char c;
        EXPECT_EQ(read(p[0], &c, 1), -1); // empty
    }
    IL_ClientDeInit(app);
}

TEST(Records, ReleaseClosesEveryDescriptorIterationAfterIteration) {
    int before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        IL_Client *app = nullptr;
        IL_ClientInit(&app, 16, 16, 30);
        ASSERT_NE(app, nullptr);
        IL_CLIENT_PIPE_MSG msg{};
        msg.cmd = IL_CLIENT_PIPE_CMD_EXIT;
        // The message is left unread, so the release has to cope with a pipe that still holds
        // data.
        ASSERT_EQ(write(app->scILComp->localPipe[1], &msg, sizeof msg), (ssize_t)sizeof msg);
        IL_ClientDeInit(app);
    }
    // A single descriptor lost per round would show here as a difference of 50.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Records, PipesNeverLandOnTheStandardDescriptors) {
    // With standard input closed, the first pipe end would otherwise be descriptor 0.
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    IL_Client *app = nullptr;
    IL_ClientInit(&app, 16, 16, 30);
    // Standard input is restored before the first assertion, so that a failure cannot leave later
    // tests without it.
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_NE(app, nullptr);
    IL_CLIENT_COMP_PRIVATE *comp = app->scILComp;
    for (OMX_S32 fd : {comp->localPipe[0], comp->localPipe[1], comp->inPortParams[0].ipBufPipe[0],
                       comp->inPortParams[0].ipBufPipe[1], comp->outPortParams[0].opBufPipe[0],
                       comp->outPortParams[0].opBufPipe[1]})
        EXPECT_GT(fd, 2);
    IL_ClientDeInit(app);
}

TEST(Records, AFailedPipeReportsAndReleasesEverything) {
    int before = openDescriptors();
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    // Fill every hole below the highest open descriptor, then allow three more: the first pipe
    // fits, the second does not.
    int highest = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            highest = fd;
    std::vector<int> fillers;
    // open takes the lowest free number, so the loop ends with the first one above highest, which
    // is highest + 1.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) < highest;)
        fillers.push_back(fd);
    close(highest + 1); // the last open landed above: give it back
    struct rlimit tight = saved;
    // The limit is one more than the largest number allowed. With highest = 5 it is 9, which
    // leaves 6, 7 and 8 at this point: enough for one pipe but not for two.
    tight.rlim_cur = highest + 1 + 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // A non-null start value proves that the failing call itself writes the null.
    IL_Client *app = reinterpret_cast<IL_Client *>(1);
    StdoutCapture out;
    IL_ClientInit(&app, 16, 16, 30);
    std::string text = out.finish();
    // The limit must be raised and the fillers closed before openDescriptors runs again: it needs
    // a descriptor of its own, and the fillers would be counted.
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fillers)
        close(fd);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(text, "Error: IL_ClientInit could not create the client records\n");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Records, ErrorNames) {
    // Every name of the table, each at its own code, and the codes around it without one.
    struct {
        OMX_U32 code;
        const char *name;
    } cases[] = {{0, "OMX_ErrorNone"},
                 {0x80001000, "OMX_ErrorInsufficientResources"},
                 {0x80001001, "OMX_ErrorUndefined"},
                 {0x80001002, "OMX_ErrorInvalidComponentName"},
                 {0x80001003, "OMX_ErrorComponentNotFound"},
                 {0x80001004, "OMX_ErrorInvalidComponent"},
                 {0x80001005, "OMX_ErrorBadParameter"},
                 {0x80001006, "OMX_ErrorNotImplemented"},
                 {0x80001007, "OMX_ErrorUnderflow"},
                 {0x80001008, "OMX_ErrorOverflow"},
                 {0x80001009, "OMX_ErrorHardware"},
                 {0x8000100A, "OMX_ErrorInvalidState"},
                 {0x8000100B, "OMX_ErrorStreamCorrupt"},
                 {0x8000100C, "OMX_ErrorPortsNotCompatible"},
                 {0x8000100D, "OMX_ErrorResourcesLost"},
                 {0x8000100E, "OMX_ErrorNoMore"},
                 {0x8000100F, "OMX_ErrorVersionMismatch"},
                 {0x80001010, "OMX_ErrorNotReady"},
                 {0x80001011, "OMX_ErrorTimeout"},
                 {0x80000FFF, "<unknown>"},
                 {0x80001012, "<unknown>"},
                 {0x80001018, "<unknown>"},
                 {1, "<unknown>"},
                 {0x7FFFFFFF, "<unknown>"},
                 {0xFFFFFFFF, "<unknown>"}};
    // The cast lets codes outside the enumeration reach the function; the code is printed in
    // hexadecimal if a name differs.
    for (auto &c : cases)
        EXPECT_STREQ(IL_ClientErrorToStr((OMX_ERRORTYPE)c.code), c.name) << std::hex << c.code;
}

} // namespace
