// The upstream client's initial output queuing: which headers go to the component, in which
// order, and what comes back.
#include "client_fixture.h"

namespace connecttest {
namespace {

using InitialOutput = ClientFixture;
using Def = FakeComponent::Definition;

// Each row runs against one shared fixture. An empty answers list means the component accepts
// every header, and calls past the end of a shorter list are accepted too: {R} with six headers
// refuses the first and takes the other five.
struct QueueCase {
    const char *name;
    OMX_U32 numOutport;
    std::vector<Def> ports;      // how the component answers ports 16 and 17
    // A port expected to get nothing still has a count here, so a header wrongly handed to it
    // would show up as an extra call.
    std::vector<OMX_U32> counts; // nBufferCountActual of records 0 and 1
    std::vector<OMX_ERRORTYPE> answers;
    std::vector<std::pair<int, int>> handed; // (output record, header) in call order
    // The last call's answer, not the first error: {N, N, N, N, N, R} gives R, while {R, R} over 2
    // + 2 headers gives N because the third and fourth calls are accepted. With no call at all it
    // is N.
    OMX_ERRORTYPE result;
};

std::vector<std::pair<int, int>> headersOf(int record, int n) {
    std::vector<std::pair<int, int>> h;
    for (int j = 0; j < n; ++j)
        h.push_back({record, j});
    return h;
}

// The left operand is taken by value, so a copy grows and is returned: headersOf(0, 3) +
// headersOf(1, 2) gives (0,0) (0,1) (0,2) (1,0) (1,1).
std::vector<std::pair<int, int>> operator+(std::vector<std::pair<int, int>> a,
                                           const std::vector<std::pair<int, int>> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr OMX_ERRORTYPE N = OMX_ErrorNone, R = OMX_ErrorInsufficientResources;

const QueueCase kCases[] = {
    {"six accepted", 1, {Def::Enabled}, {6}, {}, headersOf(0, 6), N},
    {"first refused", 1, {Def::Enabled}, {6}, {R}, headersOf(0, 6), N},
    {"last refused", 1, {Def::Enabled}, {6}, {N, N, N, N, N, R}, headersOf(0, 6), R},
    {"all refused", 1, {Def::Enabled}, {6}, {R, R, R, R, R, R}, headersOf(0, 6), R},
    {"disabled", 1, {Def::Disabled}, {6}, {}, {}, N},
    {"definition left unfilled", 1, {Def::Unanswered}, {6}, {}, {}, N},
    {"no output port", 0, {Def::Enabled}, {6}, {}, {}, N},
    {"each port its own count",
     2,
     {Def::Enabled, Def::Enabled},
     {3, 2},
     {},
     headersOf(0, 3) + headersOf(1, 2),
     N},
    {"a refusal on the first port",
     2,
     {Def::Enabled, Def::Enabled},
     {2, 2},
     {R, R},
     headersOf(0, 2) + headersOf(1, 2),
     N},
    {"a disabled second port", 2, {Def::Enabled, Def::Disabled}, {2, 2}, {}, headersOf(0, 2), N},
    {"a disabled first port", 2, {Def::Disabled, Def::Enabled}, {2, 2}, {}, headersOf(1, 2), N},
    // One structure serves every port: an unanswered port keeps what the one before it got.
    {"an unanswered second port",
     2,
     {Def::Enabled, Def::Unanswered},
     {2, 2},
     {},
     headersOf(0, 2) + headersOf(1, 2),
     N},
};

TEST_F(InitialOutput, EveryHeaderOfEveryEnabledPortGoesInOrderAndTheLastResultComesBack) {
    for (const QueueCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // What the row before recorded or configured must go first, or its calls would be counted
        // again and its port 17 could still answer.
        fake.calls.clear();
        fake.asked.clear();
        fake.ports.clear();
        comp.numOutport = c.numOutport;
        for (size_t p = 0; p < c.ports.size(); ++p)
            fake.ports[16 + p] = c.ports[p];
        for (size_t r = 0; r < c.counts.size(); ++r)
            out[r].nBufferCountActual = c.counts[r];
        fake.answers = c.answers;

        StdoutCapture text;
        EXPECT_EQ(IL_ClientUseInitialOutputResources(&comp), c.result);
        EXPECT_EQ(text.finish(), "");

        // The sizes must agree before the loop, which indexes the recorded calls by the expected
        // ones.
        ASSERT_EQ(fake.calls.size(), c.handed.size());
        for (size_t i = 0; i < c.handed.size(); ++i) {
            EXPECT_TRUE(fake.calls[i].fill);
            // Compared by address, so it must be the client's own header: output record 1, header
            // 0 is &headers[3][0].
            EXPECT_EQ(fake.calls[i].header, &headers[2 + c.handed[i].first][c.handed[i].second])
                << "call " << i;
        }
        // One definition asked per port, in a structure of the standard's size and version.
        ASSERT_EQ(fake.asked.size(), c.numOutport);
        for (OMX_U32 p = 0; p < c.numOutport; ++p) {
            const FakeComponent::Asked &a = fake.asked[p];
            EXPECT_EQ(a.index, OMX_IndexParamPortDefinition);
            EXPECT_EQ(a.def.nSize, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
            EXPECT_EQ(a.def.nVersion.s.nVersionMajor, 1);
            EXPECT_EQ(a.def.nVersion.s.nVersionMinor, 1);
            EXPECT_EQ(a.def.nVersion.s.nRevision, 0);
            EXPECT_EQ(a.def.nVersion.s.nStep, 0);
            EXPECT_EQ(a.def.nPortIndex, 16 + p);
        }
        // Later questions may carry an enabled flag left by an earlier answer, so just the first
        // is checked; with no output port there is no first.
        if (c.numOutport > 0) {
            EXPECT_EQ(fake.asked[0].def.bEnabled, OMX_FALSE); // nothing enabled until answered
        }
    }
}

} // namespace
} // namespace connecttest
