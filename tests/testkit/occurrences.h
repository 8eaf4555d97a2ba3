// How often a text appears in a program's output: for tests of the caps on repeated lines. Header only.
#pragma once

#include <cstddef>
#include <string>

namespace testkit {

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace testkit
