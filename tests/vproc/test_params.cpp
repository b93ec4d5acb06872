// The scaler's parameters and configurations: checked as a real component checks them, kept as
// set, and the client's own configuration accepted step by step.
#include "scaler_fixture.h"

#include <functional>
#include <vector>

namespace omxtest {
namespace {

// How a case is sent. The way is part of what is tested, because an index served as a parameter is
// refused as a configuration and the other way round.
enum Call { GetParam, SetParam, GetConf, SetConf };

// Chooses the call with a switch because the OMX_ calls are macros over the component's function
// table and cannot be kept as function pointers in the cases. SetConf falls to the default branch,
// so the function returns on every path.
OMX_ERRORTYPE call(ScalerClient &c, Call how, OMX_INDEXTYPE index, void *s) {
    switch (how) {
    case GetParam:
        return OMX_GetParameter(c.h, index, s);
    case SetParam:
        return OMX_SetParameter(c.h, index, s);
    case GetConf:
        return OMX_GetConfig(c.h, index, s);
    default:
        return OMX_SetConfig(c.h, index, s);
    }
}

// A structure to send, as bytes: made by the case from a good one.
using Bytes = std::vector<OMX_U8>;
// Copies the whole object, padding included, so that structures of different types share one
// return type in the table. This is right only for plain C structures. The length is the real
// sizeof, whatever nSize says.
template <typename T> Bytes bytes(const T &t) {
    auto *p = reinterpret_cast<const OMX_U8 *>(&t);
    return Bytes(p, p + sizeof t);
}

// Makes a structure that claims to be one byte smaller than it is. Only nSize changes: bytes still
// copies the full object, so the component is judged on the claim and has the whole structure in
// memory behind it. The argument is taken by value, so the caller's structure stays as it was.
template <typename T> Bytes shortened(T t) {
    t.nSize = sizeof t - 1;
    return bytes(t);
}

// Overwrites three parts of the version and leaves the step as it came. The cases show which parts
// count: 2.1, 1.0, 0.1 and 1.2 are refused, while 1.1.2 passes because the revision is not
// compared.
template <typename T> Bytes versioned(T t, OMX_U8 major, OMX_U8 minor, OMX_U8 revision) {
    t.nVersion.s.nVersionMajor = major;
    t.nVersion.s.nVersionMinor = minor;
    t.nVersion.s.nRevision = revision;
    return bytes(t);
}

// Starts from the definition the port reports now and lets edit change it. A case built this way
// differs from an accepted one in the edited field alone, so an error can be put down to that
// field.
OMX_PARAM_PORTDEFINITIONTYPE def(ScalerClient &c, OMX_U32 port,
                                 const std::function<void(OMX_PARAM_PORTDEFINITIONTYPE &)> &edit) {
    OMX_PARAM_PORTDEFINITIONTYPE d = c.port(port);
    edit(d);
    return d;
}

// Takes the type as a number, so that a case can send one the component has no meaning for, such
// as 7.
OMX_PARAM_BUFFER_MEMORYTYPE memory(OMX_U32 port, OMX_U32 type) {
    auto m = blank<OMX_PARAM_BUFFER_MEMORYTYPE>();
    m.nPortIndex = port;
    m.eBufMemoryType = static_cast<OMX_BUFFER_MEMORYTYPE>(type);
    return m;
}

OMX_PARAM_FPC_NUMCHANNELPERHANDLE channels(OMX_U32 n) {
    auto p = blank<OMX_PARAM_FPC_NUMCHANNELPERHANDLE>();
    p.nNumChannelsPerHandle = n;
    return p;
}

// Takes the direction as a number too, so that 2, which is neither input nor output, can be sent.
// The pitch of 2048 covers the 1920 bytes of the widest accepted NV12 line; a test that cares
// about the pitch sets its own afterwards.
OMX_CONFIG_VIDCHANNEL_RESOLUTION resolution(OMX_U32 dir, OMX_U32 ch, OMX_U32 w, OMX_U32 h) {
    auto r = blank<OMX_CONFIG_VIDCHANNEL_RESOLUTION>();
    r.eDir = static_cast<OMX_DIRTYPE>(dir);
    r.nChId = ch;
    r.Frm0Width = w;
    r.Frm0Height = h;
    r.Frm0Pitch = 2048;
    return r;
}

OMX_CONFIG_ALG_ENABLE algorithm(OMX_U32 ch) {
    auto a = blank<OMX_CONFIG_ALG_ENABLE>();
    a.nChId = ch;
    return a;
}

// The setup field of a case needs a function of the client alone, while toIdle has further
// arguments that can be given, so it is wrapped here.
void idle(ScalerClient &c) { c.toIdle(); }
// Brings the client to the one situation in Idle where the input definition may be set again. The
// order matters: the port still owns buffers when the command is sent, so its completion is looked
// for only after they have been freed.
void idleWithInputDisabled(ScalerClient &c) {
    c.toIdle();
    // An ASSERT leaves just this function, not the test that called it; the case would then go on
    // and fail on its own result.
    ASSERT_EQ(c.send(OMX_CommandPortDisable, kIn), OMX_ErrorNone);
    c.freeAll(kIn);
    EXPECT_TRUE(isEvent(c.rec.next(), OMX_EventCmdComplete, OMX_CommandPortDisable, kIn));
}
void executing(ScalerClient &c) {
    c.toIdle();
    c.toExecuting();
}

// Runs one table of single calls, each against a new client, and compares nothing but the returned
// error. To add a case, give the structure in make and, if it needs a state other than Loaded, a
// setup.
TEST_F(ScalerTest, ParametersAndConfigurationsAreChecked) {
    const OMX_INDEXTYPE kDef = OMX_IndexParamPortDefinition;
    // kDef, kMem and kChannels are served as parameters, kResolution and kAlgorithm as
    // configurations. The last cases of the table send kDef and kResolution the wrong way and
    // expect OMX_ErrorUnsupportedIndex.
    const OMX_INDEXTYPE kMem = vendor(OMX_VND_IndexParamBuffMemType);
    const OMX_INDEXTYPE kChannels = vendor(OMX_VND_IndexParamFPCNumChPerHandle);
    const OMX_INDEXTYPE kResolution = vendor(OMX_VND_IndexConfigVidChResolution);
    const OMX_INDEXTYPE kAlgorithm = vendor(OMX_VND_IndexConfigAlgEnable);
    using Edit = OMX_PARAM_PORTDEFINITIONTYPE &;
    struct Case {
        const char *what;
        Call how;
        OMX_INDEXTYPE index;
        // Gets the client because a port definition is read from the live component before it is
        // edited. The vendor structures are built from nothing and ignore the argument.
        std::function<Bytes(ScalerClient &)> make;
        OMX_ERRORTYPE result;
        // Run before make; nullptr leaves the client as it was constructed.
        std::function<void(ScalerClient &)> setup;
    } cases[] = {
        // The port definition.
        {"input as it is", SetParam, kDef, [](ScalerClient &c) { return bytes(c.port(kIn)); },
         OMX_ErrorNone, nullptr},
        {"output as it is", SetParam, kDef, [](ScalerClient &c) { return bytes(c.port(kOut)); },
         OMX_ErrorNone, nullptr},
        {"size short", SetParam, kDef, [](ScalerClient &c) { return shortened(c.port(kIn)); },
         OMX_ErrorBadParameter, nullptr},
        {"size short, get", GetParam, kDef, [](ScalerClient &c) { return shortened(c.port(kIn)); },
         OMX_ErrorBadParameter, nullptr},
        {"the target's 96 bytes", SetParam, kDef,
         [](ScalerClient &c) {
             // The expected result depends on the build. The structure holds pointers, so where
             // they are 64 bits wide it is larger than 96 bytes and the claim is too short; where
             // it is exactly 96 bytes the same call has to succeed.
             auto d = c.port(kIn);
             d.nSize = 96;
             return bytes(d);
         },
         sizeof(OMX_PARAM_PORTDEFINITIONTYPE) > 96 ? OMX_ErrorBadParameter : OMX_ErrorNone,
         nullptr},
        {"version 2.1", SetParam, kDef,
         [](ScalerClient &c) { return versioned(c.port(kIn), 2, 1, 0); }, OMX_ErrorVersionMismatch,
         nullptr},
        {"version 1.0", GetParam, kDef,
         [](ScalerClient &c) { return versioned(c.port(kIn), 1, 0, 0); }, OMX_ErrorVersionMismatch,
         nullptr},
        {"version 1.1.2", SetParam, kDef,
         [](ScalerClient &c) { return versioned(c.port(kIn), 1, 1, 2); }, OMX_ErrorNone, nullptr},
        {"no such port", GetParam, kDef,
         [](ScalerClient &c) { return bytes(def(c, kIn, [](Edit d) { d.nPortIndex = 1; })); },
         OMX_ErrorBadPortIndex, nullptr},
        {"input in YCbYCr", SetParam, kDef,
         [](ScalerClient &c) {
             // Each port has one colour format: NV12 goes in and YCbYCr comes out. This case and
             // the next give each port the other's format.
             return bytes(
                 def(c, kIn, [](Edit d) { d.format.video.eColorFormat = OMX_COLOR_FormatYCbYCr; }));
         },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"output in NV12", SetParam, kDef,
         [](ScalerClient &c) {
             return bytes(def(c, kOut, [](Edit d) {
                 d.format.video.eColorFormat = OMX_COLOR_FormatYUV420SemiPlanar;
             }));
         },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"compressed", SetParam, kDef,
         [](ScalerClient &c) {
             // Only raw frames are taken. The accepted configuration sends OMX_VIDEO_CodingUnused
             // in this field.
             return bytes(def(
                 c, kIn, [](Edit d) { d.format.video.eCompressionFormat = OMX_VIDEO_CodingAVC; }));
         },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"1921 wide", SetParam, kDef,
         [](ScalerClient &c) {
             // One above the limit: a width of 1920 is accepted in
             // TheClientsConfigurationIsAccepted.
             return bytes(def(c, kIn, [](Edit d) { d.format.video.nFrameWidth = 1921; }));
         },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"1081 high", SetParam, kDef,
         [](ScalerClient &c) {
             // The height limit is tried on the output port, the width limit on the input port;
             // 1080 is the largest height accepted.
             return bytes(def(c, kOut, [](Edit d) { d.format.video.nFrameHeight = 1081; }));
         },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"below the buffer minimum", SetParam, kDef,
         [](ScalerClient &c) {
             // Uses the minimum the port itself reports, so the case still holds if that minimum
             // is changed.
             return bytes(
                 def(c, kIn, [](Edit d) { d.nBufferCountActual = d.nBufferCountMin - 1; }));
         },
         OMX_ErrorBadParameter, nullptr},
        {"33 buffers", SetParam, kDef,
         [](ScalerClient &c) {
             // With the next case this pins the upper bound: 33 is refused and 32 is accepted.
             return bytes(def(c, kIn, [](Edit d) { d.nBufferCountActual = 33; }));
         },
         OMX_ErrorBadParameter, nullptr},
        {"32 buffers", SetParam, kDef,
         [](ScalerClient &c) {
             return bytes(def(c, kIn, [](Edit d) { d.nBufferCountActual = 32; }));
         },
         OMX_ErrorNone, nullptr},
        {"in Idle, port enabled", SetParam, kDef,
         [](ScalerClient &c) { return bytes(c.port(kIn)); }, OMX_ErrorIncorrectStateOperation,
         idle},
        {"in Executing, port enabled", SetParam, kDef,
         [](ScalerClient &c) { return bytes(c.port(kOut)); }, OMX_ErrorIncorrectStateOperation,
         executing},
        {"in Idle, port disabled", SetParam, kDef,
         [](ScalerClient &c) { return bytes(c.port(kIn)); }, OMX_ErrorNone, idleWithInputDisabled},
        // The buffer memory type.
        {"memory, input", SetParam, kMem, [](ScalerClient &) { return bytes(memory(kIn, 1)); },
         OMX_ErrorNone, nullptr},
        {"memory, output", SetParam, kMem, [](ScalerClient &) { return bytes(memory(kOut, 1)); },
         OMX_ErrorNone, nullptr},
        {"memory, no such port", SetParam, kMem, [](ScalerClient &) { return bytes(memory(2, 1)); },
         OMX_ErrorBadPortIndex, nullptr},
        {"memory, no such type", SetParam, kMem,
         [](ScalerClient &) { return bytes(memory(kIn, 7)); }, OMX_ErrorUnsupportedSetting,
         nullptr},
        {"memory, size short", SetParam, kMem,
         [](ScalerClient &) { return shortened(memory(kIn, 1)); }, OMX_ErrorBadParameter, nullptr},
        {"memory, in Idle", SetParam, kMem, [](ScalerClient &) { return bytes(memory(kIn, 1)); },
         OMX_ErrorIncorrectStateOperation, idle},
        // The channels of the handle.
        {"one channel", SetParam, kChannels, [](ScalerClient &) { return bytes(channels(1)); },
         OMX_ErrorNone, nullptr},
        {"no channel", SetParam, kChannels, [](ScalerClient &) { return bytes(channels(0)); },
         OMX_ErrorBadParameter, nullptr},
        {"two channels", SetParam, kChannels, [](ScalerClient &) { return bytes(channels(2)); },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"channels, version 0.1", SetParam, kChannels,
         [](ScalerClient &) { return versioned(channels(1), 0, 1, 0); }, OMX_ErrorVersionMismatch,
         nullptr},
        {"channels, in Idle", SetParam, kChannels,
         [](ScalerClient &) { return bytes(channels(1)); }, OMX_ErrorIncorrectStateOperation, idle},
        // The channel resolution, in any state.
        {"resolution in", SetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirInput, 0, 1920, 1080)); },
         OMX_ErrorNone, nullptr},
        {"resolution out, executing", SetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirOutput, 0, 64, 64)); }, OMX_ErrorNone,
         executing},
        {"resolution, no such direction", SetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(2, 0, 64, 64)); }, OMX_ErrorBadParameter,
         nullptr},
        {"resolution, no such channel", GetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirInput, 1, 64, 64)); },
         OMX_ErrorBadParameter, nullptr},
        {"resolution, 1921 wide", SetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirInput, 0, 1921, 64)); },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"resolution, 1081 high", SetConf, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirOutput, 0, 64, 1081)); },
         OMX_ErrorUnsupportedSetting, nullptr},
        {"resolution, size short", SetConf, kResolution,
         [](ScalerClient &) { return shortened(resolution(OMX_DirInput, 0, 64, 64)); },
         OMX_ErrorBadParameter, nullptr},
        // The algorithm switch.
        {"algorithm", SetConf, kAlgorithm, [](ScalerClient &) { return bytes(algorithm(0)); },
         OMX_ErrorNone, nullptr},
        {"algorithm, no such channel", SetConf, kAlgorithm,
         [](ScalerClient &) { return bytes(algorithm(1)); }, OMX_ErrorBadParameter, nullptr},
        {"algorithm, version 1.2", GetConf, kAlgorithm,
         [](ScalerClient &) { return versioned(algorithm(0), 1, 2, 0); }, OMX_ErrorVersionMismatch,
         nullptr},
        // Indices the component does not serve, or not that way.
        {"a standard index it does not serve", GetParam, OMX_IndexParamVideoAvc,
         [](ScalerClient &) { return bytes(blank<OMX_VIDEO_PARAM_AVCTYPE>()); },
         OMX_ErrorUnsupportedIndex, nullptr},
        {"a parameter as a configuration", SetConf, kDef,
         [](ScalerClient &c) { return bytes(c.port(kIn)); }, OMX_ErrorUnsupportedIndex, nullptr},
        {"a configuration as a parameter", GetParam, kResolution,
         [](ScalerClient &) { return bytes(resolution(OMX_DirInput, 0, 64, 64)); },
         OMX_ErrorUnsupportedIndex, nullptr},
    };
    // A new client for each case keeps an accepted setting, such as 32 buffers, or a changed state
    // from reaching the cases after it.
    for (Case &k : cases) {
        SCOPED_TRACE(k.what);
        ScalerClient c;
        if (k.setup)
            k.setup(c);
        // Made after the setup, so that a definition read from the port shows the state the call
        // will meet, for example the input port already disabled.
        Bytes s = k.make(c);
        // The bytes are handed over as writable memory, since a Get call fills in the structure it
        // is given.
        EXPECT_EQ(call(c, k.how, k.index, s.data()), k.result);
    }
}

// What is set is what comes back; what the component decides stays its own.
TEST_F(ScalerTest, SettingsAreKept) {
    ScalerClient c;
    OMX_PARAM_PORTDEFINITIONTYPE d = c.port(kOut);
    // Kept to compare the fields that belong to the component, whose values this test mostly does
    // not spell out.
    const OMX_PARAM_PORTDEFINITIONTYPE before = d;
    d.nBufferCountActual = 7;
    // Far below the 1280 * 480 = 614400 bytes that the stride and height set below would need, and
    // still kept as given: the size is not raised to fit the frame.
    d.nBufferSize = 12345;
    d.format.video.nFrameWidth = 640;
    d.format.video.nFrameHeight = 480;
    // Two bytes for each pixel of YCbYCr: 640 * 2 = 1280.
    d.format.video.nStride = 1280;
    // From here to bBuffersContiguous the fields are the component's own. Sending other values is
    // no error, as the client sends such fields too, but they must have no effect on what is read
    // back.
    d.eDir = OMX_DirInput;
    d.nBufferCountMin = 1;
    d.bEnabled = OMX_TRUE;
    d.nBufferAlignment = 0;
    d.bBuffersContiguous = OMX_TRUE;
    ASSERT_EQ(OMX_SetParameter(c.h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
    OMX_PARAM_PORTDEFINITIONTYPE now = c.port(kOut);
    EXPECT_EQ(now.nBufferCountActual, 7u);
    EXPECT_EQ(now.nBufferSize, 12345u);
    EXPECT_EQ(now.format.video.nFrameWidth, 640u);
    EXPECT_EQ(now.format.video.nFrameHeight, 480u);
    EXPECT_EQ(now.format.video.nStride, 1280);
    EXPECT_EQ(now.eDir, OMX_DirOutput);
    EXPECT_EQ(now.nBufferCountMin, before.nBufferCountMin);
    // The port was sent as enabled and still reads as disabled: only the port commands enable it,
    // not its definition.
    EXPECT_EQ(now.bEnabled, OMX_FALSE);
    // An alignment of 0 was sent, and the component still reports its own 128.
    EXPECT_EQ(now.nBufferAlignment, 128u);
    EXPECT_EQ(now.bBuffersContiguous, before.bBuffersContiguous);
    EXPECT_EQ(now.eDomain, OMX_PortDomainVideo);
    EXPECT_EQ(now.format.video.eColorFormat, OMX_COLOR_FormatYCbYCr);

    auto m = memory(kOut, OMX_BUFFER_MEMORY_UNSPECIFIED);
    ASSERT_EQ(OMX_SetParameter(c.h, vendor(OMX_VND_IndexParamBuffMemType), &m), OMX_ErrorNone);
    // Starts from a value that was not set, so that a Get which succeeds without writing the field
    // is caught by the next check.
    auto got = memory(kOut, OMX_BUFFER_MEMORY_MAX);
    ASSERT_EQ(OMX_GetParameter(c.h, vendor(OMX_VND_IndexParamBuffMemType), &got), OMX_ErrorNone);
    EXPECT_EQ(got.eBufMemoryType, OMX_BUFFER_MEMORY_UNSPECIFIED);
    // The memory type is kept for each port: setting it on the output must leave the input at its
    // default.
    got = memory(kIn, OMX_BUFFER_MEMORY_MAX);
    ASSERT_EQ(OMX_GetParameter(c.h, vendor(OMX_VND_IndexParamBuffMemType), &got), OMX_ErrorNone);
    EXPECT_EQ(got.eBufMemoryType, OMX_BUFFER_MEMORY_DEFAULT);

    auto r = resolution(OMX_DirOutput, 0, 320, 240);
    r.Frm0Pitch = 640;
    // Set to an odd little value to show that the whole structure is kept, not just the size and
    // pitch.
    r.FrmCropWidth = 7;
    ASSERT_EQ(OMX_SetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &r), OMX_ErrorNone);
    // Asks with zero sizes and the helper's pitch of 2048, so the 320 and 640 expected below can
    // only come from the component.
    auto back = resolution(OMX_DirOutput, 0, 0, 0);
    ASSERT_EQ(OMX_GetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &back), OMX_ErrorNone);
    EXPECT_EQ(back.Frm0Width, 320u);
    EXPECT_EQ(back.Frm0Pitch, 640u);
    EXPECT_EQ(back.FrmCropWidth, 7u);
    auto in = resolution(OMX_DirInput, 0, 0, 0);
    ASSERT_EQ(OMX_GetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &in), OMX_ErrorNone);
    EXPECT_EQ(in.Frm0Width, 1920u); // the other direction untouched

    auto a = algorithm(0);
    a.bAlgBypass = OMX_TRUE;
    ASSERT_EQ(OMX_SetConfig(c.h, vendor(OMX_VND_IndexConfigAlgEnable), &a), OMX_ErrorNone);
    // Read into a second structure, because the first already holds the OMX_TRUE that was sent.
    auto aBack = algorithm(0);
    ASSERT_EQ(OMX_GetConfig(c.h, vendor(OMX_VND_IndexConfigAlgEnable), &aBack), OMX_ErrorNone);
    EXPECT_EQ(aBack.bAlgBypass, OMX_TRUE);
}

// The client's eight steps, as it sends them (sizes of the structures, version 1.1.0.0, the
// port definitions read back and edited), at the largest frame and at 1280 x 720.
TEST_F(ScalerTest, TheClientsConfigurationIsAccepted) {
    // The eight steps are two memory types, two port definitions, one channel count, two
    // resolutions and one algorithm switch. Their order is the client's, and every one is sent in
    // Loaded.
    for (OMX_U32 width : {1920u, 1280u}) {
        OMX_U32 height = width == 1920 ? 1080 : 720;
        ScalerClient c;
        for (OMX_U32 port : {kIn, kOut}) {
            auto m = memory(port, OMX_BUFFER_MEMORY_DEFAULT);
            EXPECT_EQ(OMX_SetParameter(c.h, vendor(OMX_VND_IndexParamBuffMemType), &m),
                      OMX_ErrorNone);
        }
        for (OMX_U32 port : {kIn, kOut}) {
            auto d = blank<OMX_PARAM_PORTDEFINITIONTYPE>();
            // The index must be set before the read, since it selects the port whose definition
            // comes back.
            d.nPortIndex = port;
            OMX_GetParameter(c.h, OMX_IndexParamPortDefinition, &d);
            d.nPortIndex = port;
            d.format.video.nFrameWidth = width;
            d.format.video.nFrameHeight = height;
            d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
            d.format.video.eColorFormat =
                port == kIn ? OMX_COLOR_FormatYUV420SemiPlanar : OMX_COLOR_FormatYCbYCr;
            // The strides are those of the largest frame at both sizes. At 1280 wide an output
            // line needs only 2560 bytes, so the component has to accept a stride wider than the
            // picture.
            d.format.video.nStride = port == kIn ? 2048 : 3840;
            // The input size follows the height: 2048 * 1080 * 3 / 2 = 3317760, or 2211840 at 720
            // lines. The output size is 3840 * 1080 = 4147200 even for 720 lines, which would need
            // 2764800, so a buffer larger than the frame must be accepted as well.
            d.nBufferSize = port == kIn ? 2048 * height * 3 / 2 : 4147200;
            d.nBufferAlignment = 0;
            d.bBuffersContiguous = OMX_FALSE;
            d.nBufferCountActual = 6;
            EXPECT_EQ(OMX_SetParameter(c.h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        }
        auto n = channels(1);
        EXPECT_EQ(OMX_SetParameter(c.h, vendor(OMX_VND_IndexParamFPCNumChPerHandle), &n),
                  OMX_ErrorNone);
        for (OMX_DIRTYPE dir : {OMX_DirInput, OMX_DirOutput}) {
            auto r = resolution(dir, 0, width, height);
            r.Frm0Pitch = dir == OMX_DirInput ? 2048 : 3840;
            EXPECT_EQ(OMX_SetConfig(c.h, vendor(OMX_VND_IndexConfigVidChResolution), &r),
                      OMX_ErrorNone);
        }
        auto a = algorithm(0);
        EXPECT_EQ(OMX_SetConfig(c.h, vendor(OMX_VND_IndexConfigAlgEnable), &a), OMX_ErrorNone);
        EXPECT_EQ(c.port(kIn).nBufferCountActual, 6u);
        // Settings are answered by their return value alone; none of the steps may cause a
        // callback.
        EXPECT_TRUE(c.rec.drained());
    }
}

} // namespace
} // namespace omxtest
