/*
 * Builds start-code streams, drives one of four splitters over them and records what each call
 * returned, left in the context and printed. runSplitter turns the run-time codec into an instance
 * of run, which reads the bytes through a custom stdio stream and calls the splitter until it
 * gives 0. Standard output is redirected for the whole process meanwhile, so that each call's text
 * can be stored with the call; the checks wait until the redirection has ended.
 */
#include "split_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace splittest {

const char *codecName(Codec c)
{
    switch (c) {
    case Codec::H263: return "H263";
    case Codec::VC1: return "VC1";
    case Codec::Mpeg4: return "Mpeg4";
    case Codec::Mpeg2: return "Mpeg2";
    }
    return "?";
}

Bytes stream(size_t n, const std::vector<std::pair<size_t, Bytes>> &codes)
{
    Bytes s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>(1 + (i * 131) % 255);
    for (const auto &[at, code] : codes)
        std::memcpy(s.data() + at, code.data(), code.size());
    return s;
}

Bytes pictures(Codec c, size_t n, size_t every)
{
    Codes k = codesOf(c);
    std::vector<std::pair<size_t, Bytes>> at = {{0, k.opening}};
    if (c != Codec::H263)
        at.push_back({10, k.picture});
    // every must not be 0, or the loop would not advance. With n 64 and every 20, pictures lie at
    // 20, 40 and 60.
    for (size_t p = every; p + 4 <= n; p += every)
        at.push_back({p, k.picture});
    return stream(n, at);
}

std::vector<uint32_t> modelLengths(Codec c, const Bytes &s, size_t bufSize)
{
    return splitmodel::lengths(c, s.data(), s.size(), bufSize);
}

namespace {

struct Source {
    Bytes data;
    size_t pos;
    size_t failAt;
};

ssize_t readSource(void *cookie, char *buf, size_t size)
{
    Source *s = static_cast<Source *>(cookie);
    // Bytes before failAt are still delivered: with 100 bytes, failAt 30 and size 64, the first
    // read gives 30 and the next one fails.
    if (s->pos >= s->failAt) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min({size, s->data.size() - s->pos, s->failAt - s->pos});
    if (n)
        std::memcpy(buf, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

int closeSource(void *cookie)
{
    delete static_cast<Source *>(cookie);
    return 0;
}

template <Codec C> Split run(const Bytes &data, const Options &o)
{
    using K = Ops<C>;
    Split r;
    FILE *f = openBytes(data, o.failAt);
    typename K::Ctx ctx;
    static_assert(sizeof ctx % sizeof o.fill == 0, "the context is whole words");
    // Fields that the init leaves alone keep this pattern, so a test can choose what the context
    // holds beforehand.
    for (size_t at = 0; at < sizeof ctx; at += sizeof o.fill)
        std::memcpy(reinterpret_cast<char *>(&ctx) + at, &o.fill, sizeof o.fill);
    Bytes buf(std::max(o.bufSize, 1u)); // a buffer of no bytes is still a buffer
    std::string initOut, afterOut;
    {
        StdoutTap tap;
        K::init(&ctx, f);
        initOut = tap.take();
        ctx.buff_in = buf.data();
        if (o.setBufSize)
            ctx.buff_size = o.bufSize;
        // A unit takes at least one byte, so a stream needs at most one call per byte and one that
        // gives 0; the limit stops a splitter that never gives 0.
        size_t maxCalls = o.maxCalls ? o.maxCalls : data.size() + 2;
        for (size_t i = 0; i < maxCalls; ++i) {
            uint32_t n = K::next(&ctx);
            r.calls.push_back(Call{n, ctx.idx, ctx.*K::state, tap.take()});
            // Stops before the copy, which would otherwise read past the end of buf.
            if (n > o.bufSize) {
                r.overran = true;
                break;
            }
            r.joined.insert(r.joined.end(), buf.begin(), buf.begin() + n);
            if (n == 0)
                break;
        }
        r.afterEnd = K::next(&ctx) + K::next(&ctx);
        afterOut = tap.take();
    }
    EXPECT_EQ(initOut, "");
    if (ctx.buff_size >= splitmodel::patternLength(C)) {
        EXPECT_EQ(afterOut, "") << "calls after the end print nothing";
    }
    std::free(ctx.working_frame);
    std::free(ctx.savedbuff);
    std::fclose(f);
    return r;
}

} // namespace

StdoutTap::StdoutTap() : saved_(dup(STDOUT_FILENO)), file_(std::tmpfile())
{
    // Text already buffered belongs to the old target, so it goes out before the switch; the
    // destructor flushes first for the same reason.
    std::fflush(stdout);
    dup2(fileno(file_), STDOUT_FILENO);
}

StdoutTap::~StdoutTap()
{
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::fclose(file_);
}

std::string StdoutTap::take(bool flush)
{
    if (flush)
        std::fflush(stdout);
    std::string s;
    char chunk[256];
    ssize_t n;
    // pread leaves the file position alone. The redirected descriptor shares that position, so
    // moving it could make later output land in the wrong place.
    while ((n = pread(fileno(file_), chunk, sizeof chunk, offset_)) > 0) {
        s.append(chunk, static_cast<size_t>(n));
        offset_ += n;
    }
    return s;
}

FILE *openBytes(const Bytes &data, size_t failAt)
{
    cookie_io_functions_t io{};
    io.read = readSource;
    io.close = closeSource;
    // The Source holds its own copy of data and belongs to the FILE: fclose deletes it through
    // closeSource.
    return fopencookie(new Source{data, 0, failAt}, "r", io);
}

std::vector<uint32_t> Split::lengths() const
{
    std::vector<uint32_t> out;
    for (const Call &c : calls)
        if (c.length)
            out.push_back(c.length);
    return out;
}

std::string Split::out() const
{
    std::string s;
    for (const Call &c : calls)
        s += c.out;
    return s;
}

Split runSplitter(Codec c, const Bytes &data, const Options &o)
{
    switch (c) {
    case Codec::H263: return run<Codec::H263>(data, o);
    case Codec::VC1: return run<Codec::VC1>(data, o);
    case Codec::Mpeg4: return run<Codec::Mpeg4>(data, o);
    case Codec::Mpeg2: return run<Codec::Mpeg2>(data, o);
    }
    return Split();
}

} // namespace splittest
