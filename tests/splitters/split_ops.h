// Each splitter's context type, operations and the context field its cut rule keeps, by codec.
#pragma once

#include "split_model.h"

#include <es_parser.h>

namespace splittest {

using splitmodel::Codec;

// Binds a codec, at compile time, to the functions that set up and advance its splitter, so that a
// typed test is written once against Ops<C>. The primary template has no definition, so a codec
// without a specialization fails to compile.
template <Codec C> struct Ops;
template <> struct Ops<Codec::H263> {
    using Ctx = H263_ParsingCtx;
    static constexpr auto init = Decode_H263ParserInit;
    static constexpr auto next = Decode_GetNextH263FrameSize;
    static constexpr uint32_t Ctx::*state = &Ctx::count; // untouched by H.263
};
template <> struct Ops<Codec::VC1> {
    using Ctx = VC1_ParsingCtx;
    static constexpr auto init = Decode_VC1ParserInit;
    static constexpr auto next = Decode_GetNextVC1FrameSize;
    static constexpr uint32_t Ctx::*state = &Ctx::count;
};
template <> struct Ops<Codec::Mpeg4> {
    using Ctx = MPEG4_ParsingCtx;
    static constexpr auto init = Decode_Mpeg4ParserInit;
    static constexpr auto next = Decode_GetNextMpeg4FrameSize;
    static constexpr uint32_t Ctx::*state = &Ctx::count;
};
template <> struct Ops<Codec::Mpeg2> {
    using Ctx = MPEG2_ParsingCtx;
    static constexpr auto init = Decode_Mpeg2ParserInit;
    static constexpr auto next = Decode_GetNextMpeg2FrameSize;
    // Here the state is flagSEQ instead of count; code that reads ctx.*state needs no special case
    // for it.
    static constexpr uint32_t Ctx::*state = &Ctx::flagSEQ;
};

} // namespace splittest
