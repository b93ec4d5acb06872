/*
 * Checks the settings that IL_ClientSetScalarParams sends to a component, and what happens when
 * one is refused. Recorder stands in for the component: its function pointers sit in an OMX
 * handle, and each set call is stored as raw bytes that as() later turns back into the structure.
 * The accepting tests run in this process and look at the stored calls by position, so the order
 * of the settings is part of what they check. A refusal ends the process, so refused() runs that
 * case in a forked child and hands back its exit status and error text.
 */
#include "ilclient.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <OMX_VendorExt.h>
#include <gtest/gtest.h>

#include "capture.h"
#include "test_deadline.h"

namespace {

// Records every setting; refuses the Nth SetParameter/SetConfig when asked.
struct Recorder {
    OMX_COMPONENTTYPE handle{};
    struct Call {
        std::string op;
        OMX_U32 index;
        // A copy of the structure, since the caller's own may be gone or reused once the call
        // returns.
        std::vector<unsigned char> bytes;
    };
    std::vector<Call> calls;
    unsigned refuseSet = 0; // 1-based among Set calls; 0: accept all
    // Counts SetParameter and SetConfig together, so refuseSet = 6 refuses the first SetConfig
    // after five SetParameter calls.
    unsigned sets = 0;
    // Makes GetParameter fail before it writes anything to the caller's structure.
    bool failGet = false;

    static Recorder *of(OMX_HANDLETYPE h) { return static_cast<Recorder *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate); }
    static OMX_ERRORTYPE record(OMX_HANDLETYPE h, const char *op, OMX_INDEXTYPE i, OMX_PTR p) {
        Recorder *r = of(h);
        // OMX structures begin with nSize, so the first word tells how many bytes to copy. The
        // caller must have filled it in before the call.
        OMX_U32 size = *static_cast<OMX_U32 *>(p);
        const unsigned char *b = static_cast<const unsigned char *>(p);
        r->calls.push_back({op, (OMX_U32)i, std::vector<unsigned char>(b, b + size)});
        // The call is stored before the decision, so a refused one is in the list too. The count
        // is at least 1 here, so a refuseSet of 0 never matches.
        return ++r->sets == r->refuseSet ? OMX_ErrorUnsupportedSetting : OMX_ErrorNone;
    }
    static OMX_ERRORTYPE SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) { return record(h, "SetParameter", i, p); }
    static OMX_ERRORTYPE SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) { return record(h, "SetConfig", i, p); }
    // Reads are not added to calls, which keeps the positions there equal to the order of the
    // settings.
    static OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR p) {
        Recorder *r = of(h);
        EXPECT_EQ(i, OMX_IndexParamPortDefinition);
        auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(p);
        if (r->failGet)
            return OMX_ErrorUndefined;
        def->eDir = def->nPortIndex == 0 ? OMX_DirInput : OMX_DirOutput;
        // The 2 here and the slice height of 99 are marks that the tests look for again in the
        // later SetParameter call.
        def->nBufferCountMin = 2;
        def->bEnabled = OMX_FALSE;
        def->eDomain = OMX_PortDomainVideo;
        def->format.video.nSliceHeight = 99;
        // What the configuration must set back, whatever the component reported.
        def->nBufferAlignment = 64;
        def->bBuffersContiguous = OMX_TRUE;
        def->nBufferCountActual = 3;
        def->nBufferSize = 12345;
        def->format.video.nStride = 7;
        return OMX_ErrorNone;
    }
    // The handle points back to this object, so a Recorder must stay where it was built while the
    // handle is in use.
    Recorder() {
        handle.pComponentPrivate = this;
        handle.SetParameter = SetParameter;
        handle.SetConfig = SetConfig;
        handle.GetParameter = GetParameter;
    }
    // Copies call n out as a T, because the byte vector holds no T object to refer to. n must be
    // below calls.size().
    template <typename T> T as(size_t n) const {
        T t;
        EXPECT_EQ(calls[n].bytes.size(), sizeof(T));
        memcpy(&t, calls[n].bytes.data(), sizeof(T));
        return t;
    }
};

// The client is not made by IL_ClientInit: the frame size and the component handle are all that
// the test supplies.
struct ScalarParams : ::testing::Test {
    IL_Client app{};
    Recorder rec;
    void SetUp() override {
        app.nWidth = 1280;
        app.nHeight = 720;
        app.pScHandle = &rec.handle;
    }
};

void expectVersion(const OMX_VERSIONTYPE &v) {
    EXPECT_EQ(v.s.nVersionMajor, 1);
    EXPECT_EQ(v.s.nVersionMinor, 1);
    EXPECT_EQ(v.s.nRevision, 0);
    EXPECT_EQ(v.s.nStep, 0);
}

TEST_F(ScalarParams, EightSettingsInOrderWithTheirValues) {
    StdoutCapture out;
    EXPECT_EQ(IL_ClientSetScalarParams(&app), OMX_ErrorNone);
    // Five texts for eight settings: the two memory types and the bypass switch print nothing.
    EXPECT_EQ(out.finish(), "set input port params (width = 1280, height = 720) \n"
                            "set output port params (width = 1280, height = 720) \n"
                            "set number of channels \n"
                            "set input resolution \n"
                            "set output resolution \n");
    // This has to be an ASSERT, because the checks below index calls up to 7.
    ASSERT_EQ(rec.calls.size(), 8u);
    const char *ops[] = {"SetParameter", "SetParameter", "SetParameter", "SetParameter",
                         "SetParameter", "SetConfig",    "SetConfig",    "SetConfig"};
    // The indices are written as numbers rather than enumerator names, so a changed value in a
    // header makes the test fail.
    OMX_U32 indices[] = {0x7F00005E, 0x7F00005E, 0x02000001, 0x02000001, 0x7F000062, 0x7F00005D, 0x7F00005D, 0x7F000063};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rec.calls[i].op, ops[i]) << i;
        EXPECT_EQ(rec.calls[i].index, indices[i]) << i;
    }
    for (size_t i = 0; i < 2; ++i) {
        auto m = rec.as<OMX_PARAM_BUFFER_MEMORYTYPE>(i);
        // Four fields of four bytes: size, version, port and memory type.
        EXPECT_EQ(m.nSize, 16u);
        expectVersion(m.nVersion);
        EXPECT_EQ(m.nPortIndex, i == 0 ? 0u : 16u);
        EXPECT_EQ(m.eBufMemoryType, OMX_BUFFER_MEMORY_DEFAULT);
    }
    auto in = rec.as<OMX_PARAM_PORTDEFINITIONTYPE>(2);
    expectVersion(in.nVersion);
    EXPECT_EQ(in.nSize, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
    EXPECT_EQ(in.nPortIndex, 0u);
    EXPECT_EQ(in.nBufferCountActual, 6u);
    // 2048 bytes per line * 720 lines * 3 / 2 = 2211840 bytes for one semi-planar 4:2:0 frame.
    EXPECT_EQ(in.nBufferSize, 2048u * 720 * 3 / 2);
    EXPECT_EQ(in.format.video.nFrameWidth, 1280u);
    EXPECT_EQ(in.format.video.nFrameHeight, 720u);
    EXPECT_EQ(in.format.video.nStride, 2048);
    EXPECT_EQ(in.format.video.eColorFormat, OMX_COLOR_FormatYUV420SemiPlanar);
    EXPECT_EQ(in.format.video.eCompressionFormat, OMX_VIDEO_CodingUnused);
    EXPECT_EQ(in.bBuffersContiguous, OMX_FALSE);
    EXPECT_EQ(in.nBufferAlignment, 0u);
    // What the component reported goes back untouched.
    EXPECT_EQ(in.eDir, OMX_DirInput);
    EXPECT_EQ(in.nBufferCountMin, 2u);
    EXPECT_EQ(in.format.video.nSliceHeight, 99u);
    auto out16 = rec.as<OMX_PARAM_PORTDEFINITIONTYPE>(3);
    EXPECT_EQ(out16.nPortIndex, 16u);
    EXPECT_EQ(out16.eDir, OMX_DirOutput);
    EXPECT_EQ(out16.nBufferCountActual, 6u);
    // 4147200 is 3840 * 1080, so the expected output size and stride do not follow the 1280 x 720
    // frame, while the frame width and height do.
    EXPECT_EQ(out16.nBufferSize, 4147200u);
    EXPECT_EQ(out16.format.video.nStride, 3840);
    EXPECT_EQ(out16.format.video.nFrameWidth, 1280u);
    EXPECT_EQ(out16.format.video.eColorFormat, OMX_COLOR_FormatYCbYCr);
    EXPECT_EQ(out16.format.video.eCompressionFormat, OMX_VIDEO_CodingUnused);
    EXPECT_EQ(out16.format.video.nFrameHeight, 720u);
    EXPECT_EQ(out16.bBuffersContiguous, OMX_FALSE);
    EXPECT_EQ(out16.nBufferAlignment, 0u);
    expectVersion(out16.nVersion);
    EXPECT_EQ(out16.nSize, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
    EXPECT_EQ(out16.nBufferCountMin, 2u);
    EXPECT_EQ(out16.format.video.nSliceHeight, 99u);
    auto ch = rec.as<OMX_PARAM_FPC_NUMCHANNELPERHANDLE>(4);
    EXPECT_EQ(ch.nSize, 16u);
    EXPECT_EQ(ch.nNumChannelsPerHandle, 1u);
    EXPECT_EQ(ch.nPortIndex, 0u);
    for (size_t i = 5; i < 7; ++i) {
        auto r = rec.as<OMX_CONFIG_VIDCHANNEL_RESOLUTION>(i);
        // Fifteen fields of four bytes each.
        EXPECT_EQ(r.nSize, 60u);
        expectVersion(r.nVersion);
        EXPECT_EQ(r.eDir, i == 5 ? OMX_DirInput : OMX_DirOutput);
        EXPECT_EQ(r.Frm0Width, 1280u);
        EXPECT_EQ(r.Frm0Height, 720u);
        // The pitches repeat the strides given in the two port definitions.
        EXPECT_EQ(r.Frm0Pitch, i == 5 ? 2048u : 3840u);
        // One sum checks nine fields that should be zero. The port index is among them even for
        // the output, so eDir alone tells the two resolution calls apart.
        EXPECT_EQ(r.nPortIndex + r.nChId + r.Frm1Width + r.Frm1Height + r.Frm1Pitch + r.FrmStartX +
                      r.FrmStartY + r.FrmCropWidth + r.FrmCropHeight,
                  0u);
    }
    auto alg = rec.as<OMX_CONFIG_ALG_ENABLE>(7);
    EXPECT_EQ(alg.nSize, 20u);
    EXPECT_EQ(alg.nPortIndex + alg.nChId, 0u);
    EXPECT_EQ(alg.bAlgBypass, OMX_FALSE);
}

// The port definition has to be zeroed before the read; otherwise a failed read would send
// whatever the memory held.
TEST_F(ScalarParams, AFailedPortReadIsNoRefusal) {
    rec.failGet = true;
    StdoutCapture out;
    EXPECT_EQ(IL_ClientSetScalarParams(&app), OMX_ErrorNone);
    out.finish();
    auto in = rec.as<OMX_PARAM_PORTDEFINITIONTYPE>(2);
    EXPECT_EQ(in.nBufferCountMin, 0u); // zero where the read supplied nothing
    // OMX_DirInput has the value 0, so this too is a field left at zero.
    EXPECT_EQ(in.eDir, OMX_DirInput);
    EXPECT_EQ(in.format.video.nSliceHeight, 0u);
}

// Runs the configuration in a child with the Nth setting refused; returns its exit status and
// what it wrote to standard error.
std::pair<int, std::string> refused(unsigned n) {
    int err[2];
    if (pipe(err) != 0)
        return {-1, ""};
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        // The progress texts of the child would otherwise mix with the test's own output.
        freopen("/dev/null", "w", stdout);
        IL_Client app{};
        Recorder rec;
        rec.refuseSet = n;
        app.nWidth = 640;
        app.nHeight = 480;
        app.pScHandle = &rec.handle;
        IL_ClientSetScalarParams(&app);
        _exit(99); // never reached after a refusal
    }
    // The parent gives up its write end, or the pipe could not reach its end even after the child
    // is gone.
    close(err[1]);
    int status = 0;
    std::string text = deadline::collectChild(child, err[0], &status, "the configuring child to end");
    close(err[0]);
    // -1 stands for a child ended by a signal, as it does above for a pipe that could not be made.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(ScalarRefusals, EachRefusedStepEndsTheProcessWithItsReport) {
    // In the order of the set calls: n = 3 refuses the input port definition and expects entry 2.
    // The whole text has to match, including the path, the number and both line ends.
    const char *expected[] = {
        "ERROR: src/ilclient_utils.cpp: 651: failed to set memory Type at input port\n\n",
        "ERROR: src/ilclient_utils.cpp: 664: failed to set memory Type at output port\n\n",
        "ERROR: src/ilclient_utils.cpp: 692:  Invalid INPUT color formats for Scalar \n\n",
        "ERROR: src/ilclient_utils.cpp: 725:  Invalid OUTPUT color formats for Scalar \n\n",
        "ERROR: src/ilclient_utils.cpp: 741: failed to set num of channels\n\n",
        "ERROR: src/ilclient_utils.cpp: 767: failed to set input channel resolution\n\n",
        "ERROR: src/ilclient_utils.cpp: 791: failed to set output channel resolution\n\n",
        "ERROR: src/ilclient_utils.cpp: 804: failed to disable algo by pass mode\n\n",
    };
    for (unsigned n = 1; n <= 8; ++n) {
        auto [status, text] = refused(n);
        EXPECT_EQ(status, 1) << n;
        EXPECT_EQ(text, expected[n - 1]) << n;
    }
}

} // namespace
