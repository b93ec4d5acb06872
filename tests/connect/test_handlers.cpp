// The four pipe-command handlers and the header lookup, each on one client record.
#include "client_fixture.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace connecttest {
namespace {

using Handlers = ClientFixture;

OMX_BUFFERHEADERTYPE untouchedHeader;
OMX_BUFFERHEADERTYPE *const kUntouched = &untouchedHeader; // what the lookup must leave alone

IL_CLIENT_PIPE_MSG message(IL_CLIENT_PIPE_CMD_TYPE cmd) {
    IL_CLIENT_PIPE_MSG m;
    std::memset(&m, 0, sizeof m);
    m.cmd = cmd;
    return m;
}

// A port number and the record it names (-1: none).
struct PortCase {
    ILCLIENT_PORT_TYPE type;
    OMX_U32 port;
    int record;
};

const PortCase kPorts[] = {
    {ILCLIENT_INPUT_PORT, 0, 0},    {ILCLIENT_INPUT_PORT, 1, 1},
    {ILCLIENT_INPUT_PORT, 2, -1},   {ILCLIENT_INPUT_PORT, 16, -1},
    {ILCLIENT_OUTPUT_PORT, 16, 2},  {ILCLIENT_OUTPUT_PORT, 17, 3},
    {ILCLIENT_OUTPUT_PORT, 15, -1}, {ILCLIENT_OUTPUT_PORT, 18, -1},
    {ILCLIENT_OUTPUT_PORT, 0, -1},  {ILCLIENT_OUTPUT_PORT, 0xFFFFFFFF, -1},
    {ILCLIENT_PortMax, 17, 3}, // any type but input means output
};

std::string unknownPort(OMX_U32 port) {
    return "Error: pipe command names unknown port " + std::to_string(port) + "\n";
}

TEST_F(Handlers, TheLookupSearchesTheRecordThatThePortNumberNames) {
    OMX_U8 shared[4];
    for (int r = 0; r < kRecords; ++r)
        headers[r][2].pBuffer = shared; // the same data on one header of every record
    for (const PortCase &c : kPorts) {
        OMX_BUFFERHEADERTYPE *found = kUntouched;
        EXPECT_EQ(IL_ClientUtilGetSelfBufHeader(&comp, shared, c.type, c.port, &found),
                  OMX_ErrorNone);
        EXPECT_EQ(found, c.record < 0 ? kUntouched : &headers[c.record][2])
            << "type " << c.type << " port " << c.port;
    }
}

TEST_F(Handlers, TheLookupTakesTheLastMatchAndLeavesNoMatchAlone) {
    OMX_U8 twice[4], beyond[4], nowhere[4];
    headers[2][1].pBuffer = twice;
    headers[2][4].pBuffer = twice;
    struct {
        OMX_U8 *data;
        OMX_U32 count;
        OMX_BUFFERHEADERTYPE *expected;
    } cases[] = {
        {twice, kCount, &headers[2][4]},
        {twice, 4, &headers[2][1]}, // the slots past the count are not looked at
        {data[2][5], kCount, &headers[2][5]},
        {data[2][5], 5, kUntouched},
        {nowhere, kCount, kUntouched},
        {nullptr, kCount, kUntouched},
        {beyond, 0, kUntouched},
    };
    for (auto &c : cases) {
        out[0].nBufferCountActual = c.count;
        OMX_BUFFERHEADERTYPE *found = kUntouched;
        EXPECT_EQ(IL_ClientUtilGetSelfBufHeader(&comp, c.data, ILCLIENT_OUTPUT_PORT, 16, &found),
                  OMX_ErrorNone);
        EXPECT_EQ(found, c.expected) << "count " << c.count;
    }
    // A slot without a header matches nothing, not even no data.
    out[0].nBufferCountActual = kCount;
    out[0].pOutBuff[3] = nullptr;
    OMX_BUFFERHEADERTYPE *found = kUntouched;
    EXPECT_EQ(IL_ClientUtilGetSelfBufHeader(&comp, nullptr, ILCLIENT_OUTPUT_PORT, 16, &found),
              OMX_ErrorNone);
    EXPECT_EQ(found, kUntouched);
}

// FBD and EBD send the returned buffer to the peer of the header's own port record; ETB and FTB
// give the component the header that the message's port and data name.
TEST_F(Handlers, EachHandlerWorksOnTheRecordThatItsPortNumberNames) {
    for (const PortCase &c : kPorts) {
        if (c.type == ILCLIENT_PortMax)
            continue;
        const bool input = c.type == ILCLIENT_INPUT_PORT;
        SCOPED_TRACE((input ? "input port " : "output port ") + std::to_string(c.port));
        OMX_BUFFERHEADERTYPE returned = busyHeader(data[0][0], 0);
        (input ? returned.nInputPortIndex : returned.nOutputPortIndex) = c.port;
        IL_CLIENT_PIPE_MSG done = message(input ? IL_CLIENT_PIPE_CMD_EBD : IL_CLIENT_PIPE_CMD_FBD);
        done.pbufHeader = &returned;
        StdoutCapture text;
        OMX_ERRORTYPE err = input ? IL_ClientProcessPipeCmdEBD(&comp, &done)
                                  : IL_ClientProcessPipeCmdFBD(&comp, &done);
        EXPECT_EQ(text.finish(), c.record < 0 ? unknownPort(c.port) : "");
        EXPECT_EQ(err, c.record < 0 ? OMX_ErrorBadPortIndex : OMX_ErrorNone);
        for (int r = 0; r < kRecords; ++r) {
            std::string sent = drain(r);
            if (r != c.record) {
                EXPECT_EQ(sent, "") << "record " << r;
                continue;
            }
            IL_CLIENT_PIPE_MSG m;
            ASSERT_EQ(sent.size(), sizeof m);
            std::memcpy(&m, sent.data(), sizeof m);
            EXPECT_EQ(input ? m.bufHeader.nOutputPortIndex : m.bufHeader.nInputPortIndex,
                      connOf(r).remotePort);
        }

        IL_CLIENT_PIPE_MSG named = message(input ? IL_CLIENT_PIPE_CMD_ETB : IL_CLIENT_PIPE_CMD_FTB);
        named.bufHeader.pBuffer = c.record < 0 ? data[0][3] : data[c.record][3];
        (input ? named.bufHeader.nInputPortIndex : named.bufHeader.nOutputPortIndex) = c.port;
        fake.calls.clear();
        StdoutCapture text2;
        err = input ? IL_ClientProcessPipeCmdETB(&comp, &named)
                    : IL_ClientProcessPipeCmdFTB(&comp, &named);
        EXPECT_EQ(text2.finish(), c.record < 0 ? unknownPort(c.port) : "");
        EXPECT_EQ(err, c.record < 0 ? OMX_ErrorBadPortIndex : OMX_ErrorNone);
        if (c.record < 0) {
            EXPECT_TRUE(fake.calls.empty());
        } else {
            ASSERT_EQ(fake.calls.size(), 1u);
            EXPECT_EQ(fake.calls[0].fill, !input);
            EXPECT_EQ(fake.calls[0].header, &headers[c.record][3]);
        }
    }
}

// The two handlers of returned buffers: the message they take, the one they send, and the port
// record (output port 16, input port 0) whose peer gets it.
struct ReturnCase {
    const char *name;
    IL_CLIENT_PIPE_CMD_TYPE cmd, sent;
    int record;
    OMX_ERRORTYPE (*handler)(IL_CLIENT_COMP_PRIVATE *, IL_CLIENT_PIPE_MSG *);
};

const ReturnCase kReturns[] = {
    {"FBD", IL_CLIENT_PIPE_CMD_FBD, IL_CLIENT_PIPE_CMD_ETB, 2, IL_ClientProcessPipeCmdFBD},
    {"EBD", IL_CLIENT_PIPE_CMD_EBD, IL_CLIENT_PIPE_CMD_FTB, 0, IL_ClientProcessPipeCmdEBD},
};

// Downstream go length, offset, time stamp, flags, mark and tick count, and the peer's port;
// upstream only the data pointer and the peer's port. Nothing else is set, and no header pointer
// leaves the client.
TEST_F(Handlers, AReturnedBufferGoesToThePeerAsTheDataPointerAndWhatTheMessageCarries) {
    for (const ReturnCase &c : kReturns) {
        SCOPED_TRACE(c.name);
        OMX_BUFFERHEADERTYPE h = busyHeader(data[c.record][1], 20);
        h.nFlags |= OMX_BUFFERFLAG_EOS;
        h.nInputPortIndex = c.record == 0 ? 0 : 5; // the header's own, not the peer's
        h.nOutputPortIndex = c.record == 2 ? 16 : 6;
        const std::string before = describe(h);
        IL_CLIENT_PIPE_MSG done = message(c.cmd);
        done.pbufHeader = &h;

        IL_CLIENT_PIPE_MSG expected = message(c.sent);
        OMX_BUFFERHEADERTYPE &e = expected.bufHeader;
        e.pBuffer = h.pBuffer;
        if (c.sent == IL_CLIENT_PIPE_CMD_ETB) {
            e.nFilledLen = h.nFilledLen;
            e.nOffset = h.nOffset;
            e.nTimeStamp = h.nTimeStamp;
            e.nFlags = h.nFlags;
            e.hMarkTargetComponent = h.hMarkTargetComponent;
            e.pMarkData = h.pMarkData;
            e.nTickCount = h.nTickCount;
            e.nInputPortIndex = connOf(c.record).remotePort;
        } else {
            e.nOutputPortIndex = connOf(c.record).remotePort;
        }

        StdoutCapture text;
        EXPECT_EQ(c.handler(&comp, &done), OMX_ErrorNone);
        EXPECT_EQ(text.finish(), "");
        std::string sent = drain(c.record);
        IL_CLIENT_PIPE_MSG m;
        ASSERT_EQ(sent.size(), sizeof m);
        std::memcpy(&m, sent.data(), sizeof m);
        EXPECT_EQ(describe(m), describe(expected));
        EXPECT_EQ(describe(h), before);
        EXPECT_TRUE(fake.calls.empty());
    }
}

TEST_F(Handlers, AnEmptyCommandCopiesSixFieldsAndClearsTheTickCount) {
    struct {
        OMX_U32 flags;
        bool mark;
    } cases[] = {
        {OMX_BUFFERFLAG_EOS, true},
        {OMX_BUFFERFLAG_EOS | OMX_BUFFERFLAG_ENDOFFRAME | OMX_BUFFERFLAG_SYNCFRAME, false},
        {0, true},
    };
    int markData = 0;
    for (auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        OMX_BUFFERHEADERTYPE &h = headers[1][4];
        h = busyHeader(data[1][4], 40);
        h.nInputPortIndex = 1;
        IL_CLIENT_PIPE_MSG etb = message(IL_CLIENT_PIPE_CMD_ETB);
        etb.pbufHeader = &headers[0][0]; // no receiver takes a header from its peer
        etb.bufHeader = busyHeader(data[1][4], 60);
        etb.bufHeader.nFlags = c.flags;
        etb.bufHeader.hMarkTargetComponent = c.mark ? &fake.table : nullptr;
        etb.bufHeader.pMarkData = c.mark ? &markData : nullptr;
        etb.bufHeader.nInputPortIndex = 1;

        OMX_BUFFERHEADERTYPE expected = h;
        expected.nFilledLen = etb.bufHeader.nFilledLen;
        expected.nOffset = etb.bufHeader.nOffset;
        expected.nTimeStamp = etb.bufHeader.nTimeStamp;
        expected.nFlags = c.flags;
        expected.hMarkTargetComponent = etb.bufHeader.hMarkTargetComponent;
        expected.pMarkData = etb.bufHeader.pMarkData;
        expected.nTickCount = 0;

        fake.calls.clear();
        EXPECT_EQ(IL_ClientProcessPipeCmdETB(&comp, &etb), OMX_ErrorNone);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_FALSE(fake.calls[0].fill);
        EXPECT_EQ(fake.calls[0].header, &h);
        EXPECT_EQ(describe(fake.calls[0].seen), describe(expected));
        EXPECT_EQ(describe(h), describe(expected));
    }
}

TEST_F(Handlers, AFillCommandGivesTheHeaderBackAsItCame) {
    OMX_BUFFERHEADERTYPE &h = headers[3][5];
    h = busyHeader(data[3][5], 80);
    h.nOutputPortIndex = 17;
    const std::string before = describe(h);
    IL_CLIENT_PIPE_MSG ftb = message(IL_CLIENT_PIPE_CMD_FTB);
    ftb.bufHeader = busyHeader(data[3][5], 90); // only its data pointer and port count
    ftb.bufHeader.nOutputPortIndex = 17;

    EXPECT_EQ(IL_ClientProcessPipeCmdFTB(&comp, &ftb), OMX_ErrorNone);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_TRUE(fake.calls[0].fill);
    EXPECT_EQ(fake.calls[0].header, &h);
    EXPECT_EQ(describe(fake.calls[0].seen), before);
    EXPECT_EQ(describe(h), before);
}

TEST_F(Handlers, TheComponentsAnswerIsTheResultAndNothingIsPrinted) {
    for (OMX_ERRORTYPE answer : {OMX_ErrorNone, OMX_ErrorInsufficientResources, OMX_ErrorHardware,
                                 OMX_ErrorIncorrectStateOperation}) {
        for (bool fill : {false, true}) {
            SCOPED_TRACE(std::string(fill ? "FTB " : "ETB ") + IL_ClientErrorToStr(answer));
            IL_CLIENT_PIPE_MSG m = message(fill ? IL_CLIENT_PIPE_CMD_FTB : IL_CLIENT_PIPE_CMD_ETB);
            m.bufHeader.pBuffer = fill ? data[2][0] : data[0][0];
            m.bufHeader.nOutputPortIndex = 16;
            m.bufHeader.nInputPortIndex = 0;
            fake.calls.clear();
            fake.answers = {answer};
            StdoutCapture text;
            EXPECT_EQ(fill ? IL_ClientProcessPipeCmdFTB(&comp, &m)
                           : IL_ClientProcessPipeCmdETB(&comp, &m),
                      answer);
            EXPECT_EQ(text.finish(), "");
            EXPECT_EQ(fake.calls.size(), 1u);
        }
    }
}

// Without a header of its own for the data there is nothing to hand the component.
TEST_F(Handlers, AMessageNamingDataNoHeaderHoldsIsRefused) {
    OMX_U8 stranger[4];
    for (bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "FTB" : "ETB");
        IL_CLIENT_PIPE_MSG m = message(fill ? IL_CLIENT_PIPE_CMD_FTB : IL_CLIENT_PIPE_CMD_ETB);
        // Data of the other port of the same kind, and data of no port at all.
        for (OMX_U8 *d : {fill ? data[3][0] : data[1][0], stranger}) {
            m.bufHeader.pBuffer = d;
            m.bufHeader.nOutputPortIndex = 16;
            m.bufHeader.nInputPortIndex = 0;
            char expected[128];
            std::snprintf(expected, sizeof expected, "Error: no buffer of port %u holds data %p\n",
                          fill ? 16u : 0u, static_cast<void *>(d));
            StdoutCapture text;
            EXPECT_EQ(fill ? IL_ClientProcessPipeCmdFTB(&comp, &m)
                           : IL_ClientProcessPipeCmdETB(&comp, &m),
                      OMX_ErrorBadParameter);
            EXPECT_EQ(text.finish(), expected);
            EXPECT_TRUE(fake.calls.empty());
        }
    }
}

// A port that is not connected has no peer to send to. Its zero pipe would be descriptor 0, which
// is made a pipe of the test's own while the handlers run, to see that nothing reaches it.
TEST_F(Handlers, AReturnedBufferOfAPortThatIsNotConnectedIsRefused) {
    int zero[2];
    ASSERT_EQ(pipe(zero), 0);
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(zero[1], STDIN_FILENO), STDIN_FILENO);
    close(zero[1]);
    for (const ReturnCase &c : kReturns) {
        // All zero, as a record that nothing connected; and one with only a write end.
        for (bool writeEnd : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (writeEnd ? ", a write end alone" : ", all zero"));
            IL_CLIENT_SNT_CONNECT &conn = connOf(c.record);
            const IL_CLIENT_SNT_CONNECT connected = conn;
            conn = IL_CLIENT_SNT_CONNECT{};
            if (writeEnd)
                conn.remotePipe[1] = peer[c.record][1];
            IL_CLIENT_PIPE_MSG done = message(c.cmd);
            done.pbufHeader = &headers[c.record][1];
            StdoutCapture text;
            EXPECT_EQ(c.handler(&comp, &done), OMX_ErrorNotReady);
            EXPECT_EQ(text.finish(), "Error: pipe command for port " + std::to_string(portOf(c.record)) +
                                         ", which is not connected\n");
            EXPECT_EQ(drain(c.record), "");
            conn = connected;
        }
    }
    ASSERT_EQ(dup2(savedStdin, STDIN_FILENO), STDIN_FILENO);
    close(savedStdin);
    std::string reached;
    char buf[512];
    for (ssize_t n; (n = read(zero[0], buf, sizeof buf)) > 0;)
        reached.append(buf, static_cast<size_t>(n));
    close(zero[0]);
    EXPECT_EQ(reached.size(), 0u) << "bytes written to descriptor 0";
    EXPECT_TRUE(fake.calls.empty());
}

// Output ports numbered from another first index: every routine maps them by the client's own
// startOutportIndex.
TEST_F(Handlers, OutputPortsAreNumberedFromTheClientsFirstOutputIndex) {
    comp.startOutportIndex = 40;
    for (int r = 2; r < kRecords; ++r)
        for (OMX_U32 j = 0; j < kCount; ++j)
            headers[r][j].nOutputPortIndex = 40 + (r - 2);
    const PortCase outputs[] = {{ILCLIENT_OUTPUT_PORT, 40, 2}, {ILCLIENT_OUTPUT_PORT, 41, 3},
                                {ILCLIENT_OUTPUT_PORT, 16, -1}, {ILCLIENT_OUTPUT_PORT, 17, -1},
                                {ILCLIENT_OUTPUT_PORT, 39, -1}, {ILCLIENT_OUTPUT_PORT, 42, -1}};
    for (const PortCase &c : outputs) {
        SCOPED_TRACE("output port " + std::to_string(c.port));
        OMX_BUFFERHEADERTYPE *found = kUntouched;
        OMX_U8 *wanted = c.record < 0 ? data[2][3] : data[c.record][3];
        EXPECT_EQ(IL_ClientUtilGetSelfBufHeader(&comp, wanted, c.type, c.port, &found), OMX_ErrorNone);
        EXPECT_EQ(found, c.record < 0 ? kUntouched : &headers[c.record][3]);

        OMX_BUFFERHEADERTYPE returned = busyHeader(data[2][0], 0);
        returned.nOutputPortIndex = c.port;
        IL_CLIENT_PIPE_MSG done = message(IL_CLIENT_PIPE_CMD_FBD);
        done.pbufHeader = &returned;
        StdoutCapture text;
        EXPECT_EQ(IL_ClientProcessPipeCmdFBD(&comp, &done), c.record < 0 ? OMX_ErrorBadPortIndex : OMX_ErrorNone);
        EXPECT_EQ(text.finish(), c.record < 0 ? unknownPort(c.port) : "");
        for (int r = 0; r < kRecords; ++r)
            EXPECT_EQ(drain(r).size(), r == c.record ? sizeof(IL_CLIENT_PIPE_MSG) : 0u) << "record " << r;

        IL_CLIENT_PIPE_MSG ftb = message(IL_CLIENT_PIPE_CMD_FTB);
        ftb.bufHeader.pBuffer = wanted;
        ftb.bufHeader.nOutputPortIndex = c.port;
        fake.calls.clear();
        StdoutCapture text2;
        EXPECT_EQ(IL_ClientProcessPipeCmdFTB(&comp, &ftb), c.record < 0 ? OMX_ErrorBadPortIndex : OMX_ErrorNone);
        EXPECT_EQ(text2.finish(), c.record < 0 ? unknownPort(c.port) : "");
        ASSERT_EQ(fake.calls.size(), c.record < 0 ? 0u : 1u);
        if (c.record >= 0) {
            EXPECT_EQ(fake.calls[0].header, &headers[c.record][3]);
        }
    }
    // The initial queuing asks for the definitions of ports 40 and 41 and hands over their headers.
    fake.calls.clear();
    fake.ports[40] = FakeComponent::Enabled;
    fake.ports[41] = FakeComponent::Enabled;
    EXPECT_EQ(IL_ClientUseInitialOutputResources(&comp), OMX_ErrorNone);
    ASSERT_EQ(fake.asked.size(), 2u);
    EXPECT_EQ(fake.asked[0].def.nPortIndex, 40u);
    EXPECT_EQ(fake.asked[1].def.nPortIndex, 41u);
    ASSERT_EQ(fake.calls.size(), 2 * kCount);
    for (OMX_U32 i = 0; i < 2 * kCount; ++i)
        EXPECT_EQ(fake.calls[i].header, &headers[2 + i / kCount][i % kCount]) << "call " << i;
}

// A count past the 32 header slots of a record: the lookup and the initial queuing read no slot
// beyond them. What lies behind the last slot is no header, and taking it for one ends the process,
// so the routines run in a process of their own (forked: no thread runs here then).
TEST_F(Handlers, ACountPastTheHeaderSlotsUsesTheSlotsAlone) {
    EXPECT_EXIT(
        {
            static OMX_BUFFERHEADERTYPE slots[IL_CLIENT_MAX_NUM_BUFFERS];
            static OMX_U8 slotData[IL_CLIENT_MAX_NUM_BUFFERS][4];
            for (int j = 0; j < IL_CLIENT_MAX_NUM_BUFFERS; ++j) {
                slots[j].pBuffer = slotData[j];
                slots[j].nOutputPortIndex = 16;
                out[0].pOutBuff[j] = &slots[j];
            }
            out[0].nBufferCountActual = IL_CLIENT_MAX_NUM_BUFFERS + 8;
            bool ok = true;
            OMX_BUFFERHEADERTYPE *found = kUntouched;
            IL_ClientUtilGetSelfBufHeader(&comp, slotData[IL_CLIENT_MAX_NUM_BUFFERS - 1], ILCLIENT_OUTPUT_PORT, 16,
                                          &found);
            ok = ok && found == &slots[IL_CLIENT_MAX_NUM_BUFFERS - 1];
            OMX_U8 nowhere[4];
            found = kUntouched;
            IL_ClientUtilGetSelfBufHeader(&comp, nowhere, ILCLIENT_OUTPUT_PORT, 16, &found);
            ok = ok && found == kUntouched;
            comp.numOutport = 1;
            fake.ports[16] = FakeComponent::Enabled;
            IL_ClientUseInitialOutputResources(&comp);
            ok = ok && fake.calls.size() == IL_CLIENT_MAX_NUM_BUFFERS;
            for (size_t j = 0; ok && j < fake.calls.size(); ++j)
                ok = fake.calls[j].header == &slots[j];
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The peer's end of the connection as a file that may grow by only a few bytes more: a write
// into it transfers part of the message. A second write would find the file at its limit and
// raise SIGXFSZ, which is counted while the limit holds.
std::atomic<int> fileLimitSignals{0};

struct ShortWrites {
    static constexpr off_t kLimit = 1 << 16, kRoom = 10;
    FILE *file = tmpfile();
    rlimit saved{};
    struct sigaction savedAction {};
    int fd() const { return fileno(file); }
    void limit() {
        lseek(fd(), kLimit - kRoom, SEEK_SET);
        struct sigaction count {};
        count.sa_handler = [](int) { ++fileLimitSignals; };
        sigaction(SIGXFSZ, &count, &savedAction);
        fileLimitSignals = 0;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = kLimit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    void unlimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &savedAction, nullptr);
    }
    std::string written() {
        std::string got(kRoom + 8, '\0');
        ssize_t n = pread(fd(), &got[0], got.size(), kLimit - kRoom);
        got.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return got;
    }
    ~ShortWrites() { fclose(file); }
};

TEST_F(Handlers, AWriteThatDoesNotGoWholeIsReportedAndNotRepeated) {
    for (const ReturnCase &c : kReturns) {
        IL_CLIENT_PIPE_MSG done = message(c.cmd);
        done.pbufHeader = &headers[c.record][2];

        { // a short write
            SCOPED_TRACE(std::string(c.name) + ", short write");
            ShortWrites target;
            ASSERT_NE(target.file, nullptr);
            connOf(c.record).remotePipe[1] = target.fd();
            StdoutCapture text;
            target.limit();
            OMX_ERRORTYPE err = c.handler(&comp, &done);
            target.unlimit();
            EXPECT_EQ(text.finish(), "Error writing to remote Pipe!\n");
            EXPECT_EQ(err, OMX_ErrorNotReady);
            EXPECT_EQ(fileLimitSignals.load(), 0) << "written again";
            std::string got = target.written();
            ASSERT_EQ(got.size(), static_cast<size_t>(ShortWrites::kRoom));
            IL_CLIENT_PIPE_CMD_TYPE cmd;
            std::memcpy(&cmd, got.data(), sizeof cmd); // the message's beginning, once
            EXPECT_EQ(cmd, c.sent);
        }
        { // a failed write: the peer's pipe is full
            SCOPED_TRACE(std::string(c.name) + ", failed write");
            int full[2];
            ASSERT_EQ(pipe(full), 0);
            fcntl(full[0], F_SETFL, O_NONBLOCK);
            fcntl(full[1], F_SETFL, O_NONBLOCK);
            char filler[256] = {};
            size_t filled = 0;
            ssize_t n;
            while ((n = write(full[1], filler, sizeof filler)) > 0)
                filled += static_cast<size_t>(n);
            connOf(c.record).remotePipe[1] = full[1];
            StdoutCapture text;
            EXPECT_EQ(c.handler(&comp, &done), OMX_ErrorNotReady);
            EXPECT_EQ(text.finish(), "Error writing to remote Pipe!\n");
            size_t drained = 0;
            char buf[4096];
            while ((n = read(full[0], buf, sizeof buf)) > 0)
                drained += static_cast<size_t>(n);
            EXPECT_EQ(drained, filled);
            close(full[0]);
            close(full[1]);
        }
        connOf(c.record).remotePipe[1] = peer[c.record][1];
    }
}

} // namespace
} // namespace connecttest
