// Picture files of the GS dumps. Nothing in this library writes them: Save reports false.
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
}  // namespace GSPng
