// Two clients in one process, each with its own handle on the emulated platform: the upstream
// client's output port feeds the downstream client's input port, the two sharing the buffers'
// data, and each client runs its own command loop.
#include "command_loop.h"
#include "counter_component.h"
#include "ilclient.h"

#include "../client/capture.h"
#include "test_thread.h"

#include <fault_plan.h>
#include <omx_registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace connecttest {
namespace {

constexpr int W = 16, H = 8;
constexpr OMX_U32 kFills = 300; // fifty rounds of each of the six buffers

struct RunCase {
    const char *name;
    const char *faults;
    size_t held;         // buffers still in the cycle, back with the upstream component at the end
    unsigned upFailures; // handler results other than OMX_ErrorNone, by loop
    unsigned downFailures;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

struct Chain : ::testing::TestWithParam<RunCase> {
    IL_Client *up = nullptr, *down = nullptr;
    std::vector<Counter *> made; // the two components, in the order of their handles
    Counter *source = nullptr, *sink = nullptr;
    OMX_CALLBACKTYPE callbacks{IL_ClientCbEventHandler, IL_ClientCbEmptyBufferDone,
                               IL_ClientCbFillBufferDone};
    int marks[IL_CLIENT_NUM_BUFFERS] = {};

    static IL_CLIENT_COMP_PRIVATE *c(IL_Client *a) { return a->scILComp; }
    IL_CLIENT_OUTPORT_PARAMS &upOut() { return c(up)->outPortParams[0]; }
    IL_CLIENT_INPORT_PARAMS &downIn() { return c(down)->inPortParams[0]; }

    void SetUp() override {
        fault::clear();
        ASSERT_EQ(OMX_Init(), OMX_ErrorNone);
        // Made on the co-processor while OMX_GetHandle waits for it.
        ASSERT_EQ(Counter::registerAs([this](Counter *c) { made.push_back(c); }), OMX_ErrorNone);
        PADX = 8;
        IL_ClientInit(&up, W, H, 30);
        IL_ClientInit(&down, W, H, 30);
        ASSERT_TRUE(up && down);
        for (IL_Client *a : {up, down}) {
            ASSERT_EQ(
                OMX_GetHandle(&a->pScHandle, const_cast<char *>(kCounterName), c(a), &callbacks),
                OMX_ErrorNone);
            c(a)->handle = a->pScHandle;
        }
        ASSERT_EQ(made.size(), 2u);
        source = made[0];
        sink = made[1];
        connect();
    }

    // Both connection records as each end must hold them, and the downstream input headers made
    // on the data of the upstream output headers.
    void connect() {
        IL_CLIENT_SNT_CONNECT &toDown = upOut().connInfo, &toUp = downIn().connInfo;
        toDown.remotePort = connecttest::kIn;
        toDown.remotePipe[0] = c(down)->localPipe[0];
        toDown.remotePipe[1] = c(down)->localPipe[1];
        toDown.remoteClient = c(down);
        toUp.remotePort = connecttest::kOut;
        toUp.remotePipe[0] = c(up)->localPipe[0];
        toUp.remotePipe[1] = c(up)->localPipe[1];
        toUp.remoteClient = c(up);
        ASSERT_EQ(upOut().nBufferCountActual, downIn().nBufferCountActual);
        for (OMX_U32 i = 0; i < upOut().nBufferCountActual; ++i) {
            OMX_BUFFERHEADERTYPE *&o = upOut().pOutBuff[i], *&n = downIn().pInBuff[i];
            ASSERT_EQ(
                OMX_AllocateBuffer(up->pScHandle, &o, connecttest::kOut, up, upOut().nBufferSize),
                OMX_ErrorNone);
            ASSERT_EQ(OMX_UseBuffer(down->pScHandle, &n, connecttest::kIn, down,
                                    upOut().nBufferSize, o->pBuffer),
                      OMX_ErrorNone);
            // Host-side fields that no component returns: a mark naming the buffer travels
            // downstream with it; a tick count does not.
            o->hMarkTargetComponent = down->pScHandle;
            o->pMarkData = &marks[i];
            o->nTickCount = 77;
            n->nTickCount = 99;
        }
    }

    void TearDown() override {
        for (OMX_U32 i = 0; down && up && i < IL_CLIENT_NUM_BUFFERS; ++i) {
            if (downIn().pInBuff[i]) {
                EXPECT_EQ(OMX_FreeBuffer(down->pScHandle, connecttest::kIn, downIn().pInBuff[i]),
                          OMX_ErrorNone);
            }
            if (upOut().pOutBuff[i]) {
                EXPECT_EQ(OMX_FreeBuffer(up->pScHandle, connecttest::kOut, upOut().pOutBuff[i]),
                          OMX_ErrorNone);
            }
        }
        for (IL_Client *a : {down, up}) {
            if (a && a->pScHandle) {
                EXPECT_EQ(OMX_FreeHandle(a->pScHandle), OMX_ErrorNone);
            }
            if (a)
                IL_ClientDeInit(a);
        }
        omx::unregisterComponent(kCounterName);
        fault::clear();
        OMX_Deinit();
    }

    // The buffer of the upstream header whose data this is.
    int bufferOf(const OMX_U8 *data) {
        for (OMX_U32 i = 0; i < upOut().nBufferCountActual; ++i)
            if (upOut().pOutBuff[i]->pBuffer == data)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_P(Chain, BuffersCycleBetweenTheClientsUntilBothLoopsExit) {
    const RunCase &rc = GetParam();
    ASSERT_TRUE(fault::set(rc.faults));
    source->setFills(kFills);
    LoopReport upReport, downReport;
    StdoutCapture out;
    // Past its last fill the upstream component keeps what comes back; a failing handler takes
    // its buffer out. The flow is at rest once every buffer is either back or out.
    std::atomic<unsigned> outOfCycle{0};
    auto lost = [&] {
        ++outOfCycle;
        source->nudge();
    };
    // Queued before the loops start, so that every FillThisBuffer comes from one thread in turn;
    // the upstream localPipe keeps what returns meanwhile.
    EXPECT_EQ(IL_ClientUseInitialOutputResources(c(up)), OMX_ErrorNone);
    TestThread upLoop([&] { upReport = runCommandLoop(c(up), lost); });
    TestThread downLoop([&] { downReport = runCommandLoop(c(down), lost); });
    source->awaitRest([&](size_t held) { return held + outOfCycle == IL_CLIENT_NUM_BUFFERS; });
    EXPECT_EQ(source->held(), rc.held);
    EXPECT_TRUE(sendCommand(c(up), IL_CLIENT_PIPE_CMD_EXIT));
    EXPECT_TRUE(sendCommand(c(down), IL_CLIENT_PIPE_CMD_EXIT));
    upLoop.join();
    downLoop.join();
    EXPECT_EQ(out.finish(), ""); // a refusing component is answered in the result alone

    EXPECT_TRUE(upReport.exited);
    EXPECT_TRUE(downReport.exited);
    EXPECT_EQ(upReport.failures, rc.upFailures);
    EXPECT_EQ(downReport.failures, rc.downFailures);
    // One message per step of the cycle and fill: FBD and ETB for every fill, EBD and FTB for
    // every buffer that the downstream component took.
    const OMX_U32 taken = kFills - rc.downFailures;
    EXPECT_EQ(source->fills(), kFills);
    EXPECT_EQ(upReport.messages, (std::map<OMX_U32, unsigned>{{IL_CLIENT_PIPE_CMD_FBD, kFills},
                                                              {IL_CLIENT_PIPE_CMD_FTB, taken},
                                                              {IL_CLIENT_PIPE_CMD_EXIT, 1}}));
    EXPECT_EQ(downReport.messages, (std::map<OMX_U32, unsigned>{{IL_CLIENT_PIPE_CMD_ETB, kFills},
                                                                {IL_CLIENT_PIPE_CMD_EBD, taken},
                                                                {IL_CLIENT_PIPE_CMD_EXIT, 1}}));

    // What the downstream component found: every fill it took, in order, with the data, length,
    // offset, flags and time stamp of the fill and the mark of its upstream header.
    std::vector<Received> got = sink->received();
    ASSERT_EQ(got.size(), taken);
    OMX_U32 previous = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        const Received &r = got[k];
        Fill f = Fill::of(r.count, kFills);
        EXPECT_TRUE(r.intact) << "fill " << r.count;
        EXPECT_GT(r.count, previous);
        previous = r.count;
        EXPECT_EQ(r.filled, f.filled);
        EXPECT_EQ(r.offset, f.offset);
        EXPECT_EQ(r.flags, f.flags);
        EXPECT_EQ(r.stamp, f.stamp);
        int b = bufferOf(r.data);
        ASSERT_GE(b, 0) << "fill " << r.count << " in data no upstream header has";
        EXPECT_EQ(r.markTarget, down->pScHandle);
        EXPECT_EQ(r.markData, &marks[b]);
        if (rc.held == IL_CLIENT_NUM_BUFFERS) { // nothing left the cycle: the buffers take turns
            EXPECT_EQ(b, static_cast<int>(k % IL_CLIENT_NUM_BUFFERS)) << "fill " << r.count;
        }
    }
    EXPECT_EQ(got.back().count, kFills);
    EXPECT_EQ(got.back().flags, static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS));
    for (OMX_U32 i = 0; i < downIn().nBufferCountActual; ++i)
        EXPECT_EQ(downIn().pInBuff[i]->nTickCount, 0u) << "buffer " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Connect, Chain,
    ::testing::Values(RunCase{"EveryBuffer", "", IL_CLIENT_NUM_BUFFERS, 0, 0},
                      // The twentieth FillThisBuffer is the fourteenth that the FTB handler makes.
                      RunCase{"RefusedFill", "FillThisBuffer:16#20=OMX_ErrorHardware",
                              IL_CLIENT_NUM_BUFFERS - 1, 1, 0},
                      RunCase{"RefusedEmpty", "EmptyThisBuffer:0#20=OMX_ErrorHardware",
                              IL_CLIENT_NUM_BUFFERS - 1, 0, 1}),
    [](const ::testing::TestParamInfo<RunCase> &i) { return std::string(i.param.name); });

} // namespace
} // namespace connecttest
