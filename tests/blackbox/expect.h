// Small checks on console output shared by the black-box tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The handle's address differs from run to run.
inline std::string withoutAddresses(std::string s) {
    const std::string lead = "found handle 0x", tail = " for";
    for (size_t at = s.find(lead); at != std::string::npos; at = s.find(lead, at + 1)) {
        size_t end = s.find(tail, at + lead.size());
        if (end != std::string::npos)
            s.replace(at, end - at, "found handle <p>");
    }
    return s;
}

// Each text appears in out after the previous one (from from on); returns the position after the
// last, or npos with a test failure naming the first text missing.
inline size_t expectInOrder(const std::string &out, const std::vector<std::string> &texts, size_t from = 0) {
    size_t at = from;
    for (const std::string &t : texts) {
        size_t found = out.find(t, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing, in order: \"" << t << "\"\nin:\n" << out.substr(from);
            return std::string::npos;
        }
        at = found + t.size();
    }
    return at;
}

inline size_t occurrences(const std::string &out, const std::string &text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}
