#include "host/host_png.h"

#include <climits>
#include <cstring>
#include <new>

#include <png.h>

namespace host {

bool EncodePng(const void* rgba, int width, int height, std::string& png, std::string& error) {
    png.clear();
    if (!rgba || width <= 0 || height <= 0 || width > INT_MAX / 4) {
        error = "invalid image (" + std::to_string(width) + "x" + std::to_string(height) + (rgba ? ")" : ", no pixels)");
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The bound libpng gives for the file lets it be encoded in one pass; libpng measures by running
    // the whole compression when asked for the size first.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    try {
        png.resize(size);
    } catch (const std::bad_alloc&) {
        error = "out of memory for " + std::to_string(size) + " bytes";
        return false;
    }
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba, width * 4, nullptr)) {
        error = image.message[0] ? image.message : "unknown error";
        png_image_free(&image);
        png.clear();
        return false;
    }
    png.resize(size);
    return true;
}

}  // namespace host
