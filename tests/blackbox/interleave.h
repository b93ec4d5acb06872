// Checks that console output is an interleaving of what each thread printed: every thread's
// texts appear whole and in its order, texts of different threads in any order. Each text is
// what one printf or puts call wrote, which stdio keeps in one piece.
#pragma once

#include <string>
#include <vector>

struct Piece {
    std::string text;
    bool optional = false; // may be missing (with the rest of its group, see below)
};

// One thread's texts in order. Consecutive optional pieces form a group that is all there or
// all missing.
using Thread = std::vector<Piece>;

// True when out is exactly some interleaving of the threads; *why explains a mismatch.
bool isInterleaving(const std::string &out, const std::vector<Thread> &threads, std::string *why);

// Splits a text on "|" into pieces (a literal "|" cannot be expressed, none of ours has one).
Thread pieces(const std::string &text, bool optional = false);
Thread operator+(Thread a, const Thread &b);
