/*
 * Searches with backtracking for a way to deal the output out to the threads, piece by piece.
 * isInterleaving starts a Matcher with every thread at its first piece; match then tries each
 * thread's next piece at the current position, calls itself for the rest and undoes the step when
 * that fails. States that failed are remembered, so no state is searched twice.
 */
#include "interleave.h"

#include <set>

namespace {

struct Matcher {
    const std::string &out;
    const std::vector<Thread> &threads;
    std::set<std::vector<size_t>> failed; // states (positions in every thread) known to fail
    size_t furthest = 0;

    // On failure at is back as the caller passed it; on success it is left at the end.
    bool match(std::vector<size_t> &at, size_t pos) {
        if (pos > furthest)
            furthest = pos;
        bool done = pos == out.size();
        for (size_t t = 0; t < threads.size() && done; ++t)
            done = at[t] == threads[t].size();
        if (done)
            return true;
        // The position belongs to the key: skipping an optional group and printing it lead to the
        // same thread positions at different places in the output.
        std::vector<size_t> key = at;
        key.push_back(pos);
        if (failed.count(key))
            return false;
        for (size_t t = 0; t < threads.size(); ++t) {
            size_t i = at[t];
            if (i == threads[t].size())
                continue;
            const Piece &p = threads[t][i];
            if (out.compare(pos, p.text.size(), p.text) == 0) {
                ++at[t];
                if (match(at, pos + p.text.size()))
                    return true;
                --at[t];
            }
            // A group can be skipped only from its first piece; once that has matched, the rest
            // must follow.
            if (p.optional && (i == 0 || !threads[t][i - 1].optional)) {
                // Skip the whole optional group.
                size_t j = i;
                while (j < threads[t].size() && threads[t][j].optional)
                    ++j;
                at[t] = j;
                if (match(at, pos))
                    return true;
                at[t] = i;
            }
        }
        failed.insert(key);
        return false;
    }
};

} // namespace

bool isInterleaving(const std::string &out, const std::vector<Thread> &threads, std::string *why) {
    Matcher m{out, threads, {}, 0};
    std::vector<size_t> at(threads.size(), 0);
    if (m.match(at, 0))
        return true;
    if (why) {
        size_t from = m.furthest > 200 ? m.furthest - 200 : 0;
        *why = "output matches no interleaving; the longest match ends at byte " +
               std::to_string(m.furthest) + ", after:\n" + out.substr(from, m.furthest - from) +
               "\n<<< here >>>\n" + out.substr(m.furthest, 300);
    }
    return false;
}

// Empty parts are kept: "a|" gives "a" and an empty piece, which matches without using any output.
Thread pieces(const std::string &text, bool optional) {
    Thread t;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        t.push_back({text.substr(start, bar == std::string::npos ? std::string::npos : bar - start), optional});
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return t;
}

Thread operator+(Thread a, const Thread &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
