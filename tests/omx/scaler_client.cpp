/*
 * Drives one scaler handle through OMX calls and checks the outcome with gtest. Commands go out
 * through send, and their answers arrive as callbacks in the recorder, from which complete and the
 * state moves take them strictly in order, so a callback one step leaves behind fails the next
 * step that takes one. Headers gained by allocate and use gather in a list per port, and freeAll
 * empties it on the way back to Loaded.
 */
#include "scaler_client.h"

#include <gtest/gtest.h>

namespace omxtest {

ScalerClient::ScalerClient() {
    EXPECT_EQ(OMX_GetHandle(&h, const_cast<char *>(kScalerName), &rec, rec.callbacks()),
              OMX_ErrorNone);
}

ScalerClient::~ScalerClient() {
    if (h) {
        EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    }
}

OMX_ERRORTYPE ScalerClient::send(OMX_COMMANDTYPE cmd, OMX_U32 param) {
    return OMX_SendCommand(h, cmd, param, nullptr);
}

void ScalerClient::complete(OMX_COMMANDTYPE cmd, OMX_U32 param) {
    // A refused command ends this method here, since next() below would wait for a completion that
    // is not coming.
    ASSERT_EQ(send(cmd, param), OMX_ErrorNone);
    Callback c = rec.next();
    EXPECT_TRUE(isEvent(c, OMX_EventCmdComplete, cmd, param))
        << "kind " << c.kind << " event " << c.event << " " << std::hex << c.data1 << " "
        << c.data2;
}

OMX_STATETYPE ScalerClient::state() {
    OMX_STATETYPE s = OMX_StateMax;
    EXPECT_EQ(OMX_GetState(h, &s), OMX_ErrorNone);
    return s;
}

OMX_PARAM_PORTDEFINITIONTYPE ScalerClient::port(OMX_U32 index) {
    auto d = blank<OMX_PARAM_PORTDEFINITIONTYPE>();
    d.nPortIndex = index;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
    return d;
}

void ScalerClient::setCount(OMX_U32 index, OMX_U32 count) {
    // Starts from the port's present definition, so that the set changes the count and sends the
    // other fields back as they were read.
    OMX_PARAM_PORTDEFINITIONTYPE d = port(index);
    d.nBufferCountActual = count;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
}

void ScalerClient::geometry(OMX_U32 width, OMX_U32 height, OMX_U32 inPitch, OMX_U32 outPitch) {
    for (OMX_DIRTYPE dir : {OMX_DirInput, OMX_DirOutput}) {
        auto r = blank<OMX_CONFIG_VIDCHANNEL_RESOLUTION>();
        r.eDir = dir;
        r.Frm0Width = width;
        r.Frm0Height = height;
        r.Frm0Pitch = dir == OMX_DirInput ? inPitch : outPitch;
        EXPECT_EQ(OMX_SetConfig(h, vendor(OMX_VND_IndexConfigVidChResolution), &r), OMX_ErrorNone);
    }
}

OMX_ERRORTYPE ScalerClient::allocate(OMX_U32 index, OMX_U32 size) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    OMX_ERRORTYPE err = OMX_AllocateBuffer(h, &b, index, this, size);
    // A refused buffer stays out of the list, so freeAll and the tests find only headers the
    // component handed out.
    if (err == OMX_ErrorNone)
        buffers(index).push_back(b);
    return err;
}

OMX_ERRORTYPE ScalerClient::use(OMX_U32 index, OMX_U8 *data, OMX_U32 size) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    OMX_ERRORTYPE err = OMX_UseBuffer(h, &b, index, this, size, data);
    if (err == OMX_ErrorNone)
        buffers(index).push_back(b);
    return err;
}

void ScalerClient::freeAll(OMX_U32 index) {
    for (OMX_BUFFERHEADERTYPE *b : buffers(index))
        EXPECT_EQ(OMX_FreeBuffer(h, index, b), OMX_ErrorNone);
    buffers(index).clear();
}

void ScalerClient::toIdle(OMX_U32 count, OMX_U32 inSize, OMX_U32 outSize, OMX_U8 *ownOutput) {
    setCount(kIn, count);
    setCount(kOut, count);
    complete(OMX_CommandPortEnable, kIn);
    complete(OMX_CommandPortEnable, kOut);
    // Only sent here, not completed: the enabled ports must get their buffers in the loop before
    // the completion can be taken below.
    ASSERT_EQ(send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    for (OMX_U32 i = 0; i < count; ++i) {
        ASSERT_EQ(allocate(kIn, inSize), OMX_ErrorNone);
        // With count 2 and outSize 4096, the client's own output buffers start at bytes 0 and 4096
        // of ownOutput.
        ASSERT_EQ(ownOutput ? use(kOut, ownOutput + i * outSize, outSize) : allocate(kOut, outSize),
                  OMX_ErrorNone);
    }
    EXPECT_TRUE(isEvent(rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
}

void ScalerClient::toExecuting() { complete(OMX_CommandStateSet, OMX_StateExecuting); }

void ScalerClient::toLoaded() {
    // The command goes first and the frees follow, because the move completes only once the
    // buffers are gone.
    ASSERT_EQ(send(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    freeAll(kIn);
    freeAll(kOut);
    EXPECT_TRUE(isEvent(rec.next(), OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
}

} // namespace omxtest
