// A picture as the bytes of a PNG file, for callers that write the file themselves (atomically, or
// on another thread than the one that took the picture).
#pragma once

#include <string>

namespace host {

// `rgba`: width x height pixels of 4 bytes, rows top first and tightly packed. On failure `png` is
// empty and `error` says why.
bool EncodePng(const void* rgba, int width, int height, std::string& png, std::string& error);

}  // namespace host
