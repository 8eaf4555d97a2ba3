// Picture files of the GS dumps. Nothing in this library encodes them: Save reports false, unless a
// test has put a sink in the encoder's place.
#pragma once

#include "common/Types.h"

#include <string>

namespace GSPng {
enum Format {
    RGBA_PNG = 0,
    RGB_PNG = 1,
    RGB_A_PNG = 2,
    R8I_PNG = 4,  // one index byte per pixel
};

bool Save(Format fmt, const std::string& file, const u8* image, int w, int h, int pitch, int compression,
          bool rb_swapped = false);

// Receives every picture Save is given, with its rows still in the caller's buffer; its answer is
// Save's. Set and cleared only while no screenshot writer runs (the writers call Save on their own
// threads). nullptr restores the failing encoder.
using Sink = bool (*)(void* user, Format fmt, const std::string& file, const u8* image, int w, int h, int pitch);
void SetSinkForTests(Sink sink, void* user);
}  // namespace GSPng
