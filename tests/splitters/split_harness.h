// Runs one splitter over a stream held in memory and records what every call gave.
#pragma once

#include "split_model.h"
#include "split_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace splittest {

using splitmodel::Codec;
using splitmodel::Codes;
using splitmodel::codesOf;
using Bytes = std::vector<uint8_t>;

const char *codecName(Codec c);

// The start codes the hand-laid streams are made of.
const Bytes kPsc = {0x00, 0x00, 0x80, 0x02};    // H.263 picture, temporal reference bits 00
const Bytes kPsc83 = {0x00, 0x00, 0x83, 0x02};  // H.263 picture, temporal reference bits 11
const Bytes kGbsc = {0x00, 0x00, 0x84, 0x02};   // H.263 group of blocks 1
const Bytes kH263End = {0x00, 0x00, 0xFC, 0x02}; // H.263 end of sequence
const Bytes kVos = {0x00, 0x00, 0x01, 0xB0};
const Bytes kVol = {0x00, 0x00, 0x01, 0x20};
const Bytes kGov = {0x00, 0x00, 0x01, 0xB3};
const Bytes kVop = {0x00, 0x00, 0x01, 0xB6};
const Bytes kVc1Seq = {0x00, 0x00, 0x01, 0x0F};
const Bytes kVc1Entry = {0x00, 0x00, 0x01, 0x0E};
const Bytes kVc1Frame = {0x00, 0x00, 0x01, 0x0D};
const Bytes kSeq = {0x00, 0x00, 0x01, 0xB3};
const Bytes kGop = {0x00, 0x00, 0x01, 0xB8};
const Bytes kPic = {0x00, 0x00, 0x01, 0x00};
const Bytes kExt = {0x00, 0x00, 0x01, 0xB5};

// What the splitters print once, at the end of their stream.
const std::string kEndText = "\nNo more to read\n";

} // namespace splittest

namespace splitmodel {
inline void PrintTo(Codec c, std::ostream *os) { *os << splittest::codecName(c); }
} // namespace splitmodel

namespace splittest {

// A codec as a type, for typed tests over all four.
template <Codec C> struct Of {
    static constexpr Codec codec = C;
};

using AllCodecs = testing::Types<Of<Codec::H263>, Of<Codec::VC1>, Of<Codec::Mpeg4>,
                                 Of<Codec::Mpeg2>>;

// A stream of n filler bytes (never zero, so they form no start code) with codes laid over it.
Bytes stream(size_t n, const std::vector<std::pair<size_t, Bytes>> &codes);

// Pictures every `every` bytes from 0; a non-H.263 stream opens with its header and a first
// picture at 10, so that every unit is `every` bytes long.
Bytes pictures(Codec c, size_t n, size_t every);

// The unit lengths that the cut rules give for s, with units no longer than bufSize.
std::vector<uint32_t> modelLengths(Codec c, const Bytes &s, size_t bufSize = SIZE_MAX);

// A read-only stdio stream over data; reads past failAt (if given) fail with an error.
FILE *openBytes(const Bytes &data, size_t failAt = SIZE_MAX);

// Catches what is printed on standard output while it lives; take() gives what came since the
// last take().
class StdoutTap {
  public:
    StdoutTap();
    ~StdoutTap();
    std::string take(bool flush = true); // without flush: only what has reached the file

  private:
    int saved_;
    FILE *file_;
    long offset_ = 0;
};

struct Call {
    uint32_t length; // the splitter's result
    uint32_t carry;  // idx after the call
    uint32_t state;  // count (VC-1, MPEG-4) or flagSEQ (MPEG-2) after the call
    std::string out; // what the call printed
};

struct Split {
    std::vector<Call> calls;     // every call up to and including the first that gave 0
    std::vector<uint8_t> joined; // all units, in order
    uint32_t afterEnd = 0;       // sum of two more calls after the first 0
    bool overran = false;        // a call claimed more than buff_size bytes
    std::vector<uint32_t> lengths() const;
    std::string out() const;
};

struct Options {
    uint32_t bufSize = 4u << 20; // bytes of buff_in, and buff_size if setBufSize
    bool setBufSize = true;      // false: buff_size stays as the init left it
    uint32_t fill = 0;           // every 32-bit word of the context before the init
    size_t failAt = SIZE_MAX;
    size_t maxCalls = 0; // 0: as many as the stream could need
};

// Init, then set buff_in (and buff_size) and call until 0 (and twice more); the context's
// buffers are freed afterwards.
Split runSplitter(Codec c, const Bytes &data, const Options &o = Options());

} // namespace splittest
