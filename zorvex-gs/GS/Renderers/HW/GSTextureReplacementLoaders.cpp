// Decoding replacement image files (PNG, DDS) into RGBA8 rows or BC blocks. The loaders run on the
// replacement worker or on the thread that looks a texture up; they touch only the file and record
// they are given and read the device's feature flags, which do not change while the device exists.
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include "GS/Renderers/Common/GSDevice.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/StringUtil.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace GSTextureReplacements {

bool CFile::Read(void* dst, size_t size) {
    return size == 0 || std::fread(dst, size, 1, m_fp) == 1;
}
bool CFile::Seek(size_t offset) {
    return FileSystem::FSeek64(m_fp, static_cast<s64>(offset), SEEK_SET) == 0;
}
s64 CFile::Size() {
    return FileSystem::FSize64(m_fp);
}

bool MemoryFile::Read(void* dst, size_t size) {
    if (size > m_size - m_pos)
        return false;
    if (size > 0)
        std::memcpy(dst, m_data + m_pos, size);
    m_pos += size;
    return true;
}
bool MemoryFile::Seek(size_t offset) {
    m_pos = std::min(offset, m_size);
    return true;
}

namespace {

struct LoaderEntry {
    const char* extension;
    ReplacementTextureLoader loader;
};
const LoaderEntry s_loaders[] = {{"png", PNGLoader}, {"dds", DDSLoader}};

// The device clamps texture sizes to its limit, so a larger image would be uploaded past the end of
// the texture it gets. Checked before the pixels are allocated.
bool ExceedsDeviceTextureLimit(u64 width, u64 height) {
    if (!g_gs_device)
        return false;
    const u64 max_size = std::max<u32>(g_gs_device->GetMaxTextureSize(), 1);
    return width > max_size || height > max_size;
}

constexpr u64 kMaxLevelBytes = std::numeric_limits<u32>::max();

std::atomic<u64> s_memory_budget_for_testing{0};

// What a header asks for is only a claim: the size of the decoded image is checked against the
// device and the memory budget before a byte of it is allocated, and the file is named when refused.
bool ImageFitsLimits(const char* filename, u64 width, u64 height, u64 decoded_bytes) {
    if (ExceedsDeviceTextureLimit(width, height)) {
        Console.Error("Replacement texture %s is %llux%llu, larger than the device's %u-pixel textures.", filename,
                      static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                      g_gs_device->GetMaxTextureSize());
        return false;
    }
    const u64 budget = GetReplacementMemoryBudget();
    if (decoded_bytes > budget) {
        Console.Error("Replacement texture %s is %llux%llu, which needs %llu MiB, more than the %llu MiB budget of "
                      "replacement images.",
                      filename, static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                      static_cast<unsigned long long>((decoded_bytes + (1u << 20) - 1) >> 20),
                      static_cast<unsigned long long>(budget >> 20));
        return false;
    }
    return true;
}

// Deflate codes a run of at most 258 bytes in no fewer than two bits, so a stream inflates to at
// most 1032 times its size; a PNG's pixels come from the zlib data of its IDAT chunks, and only those
// count: padding in any other chunk holds no pixel. A header that claims more pixels than that data
// can give is refused before anything is allocated, as a DDS header that claims more than its data is.
constexpr u64 kDeflateMaxRatio = 1032;

// The bytes of the file's IDAT chunks, as far as the file holds them, read from the chunk headers
// alone (each step skips a chunk, so the walk ends within the file). Leaves the file at its start.
u64 PNGImageDataBytes(File& file) {
    const s64 size = file.Size();
    u64 total = 0;
    u64 pos = 8;
    u8 header[8];
    while (size >= 0 && pos + 8 <= static_cast<u64>(size) && file.Seek(pos) && file.Read(header, 8)) {
        const u64 length = (u64{header[0]} << 24) | (u64{header[1]} << 16) | (u64{header[2]} << 8) | header[3];
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            total += std::min(length, static_cast<u64>(size) - (pos + 8));
        else if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        pos += 12 + length;
    }
    file.Seek(0);
    return total;
}

u32 PNGBitsPerPixel(int bit_depth, int color_type) {
    u32 channels;
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGBA: channels = 4; break;
        default: channels = 1; break;  // grey, palette
    }
    return channels * static_cast<u32>(bit_depth);
}

bool PNGPixelsFitTheImageData(const char* filename, u64 image_data_bytes, u32 width, u32 height, int bit_depth,
                              int color_type) {
    // The pixel bits alone, without the row filter bytes: a bound no real file falls below.
    const unsigned __int128 pixel_bits =
        static_cast<unsigned __int128>(u64{width} * height) * PNGBitsPerPixel(bit_depth, color_type);
    if (pixel_bits <= static_cast<unsigned __int128>(image_data_bytes) * kDeflateMaxRatio * 8)
        return true;
    Console.Error("Replacement texture %s: its header gives %ux%u pixels, more than its %llu bytes of image data "
                  "can hold.",
                  filename, width, height, static_cast<unsigned long long>(image_data_bytes));
    return false;
}

// libpng's reader, with the place it has read to: the count of an interlaced image's data reads
// elsewhere in the file and comes back here.
struct PNGReadPosition {
    File* file;
    u64 pos;
};

void PNGFileReader(png_structp png_ptr, png_bytep data, png_size_t length) {
    PNGReadPosition* reader = static_cast<PNGReadPosition*>(png_get_io_ptr(png_ptr));
    // libpng has no short-read result: without an error here a truncated file would go on
    // decoding rows libpng never received.
    if (!reader->file->Read(data, length))
        png_error(png_ptr, "unexpected end of file");
    reader->pos += length;
}

// The bytes an interlaced image's seven passes are stored in: each pass row a filter byte and its
// packed pixels. The image is at most the device's largest texture, so this fits in 64 bits.
u64 PNGInterlacedDataBytes(u32 width, u32 height, u32 bits_per_pixel) {
    static constexpr u32 kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    u64 bytes = 0;
    for (const auto& [x0, y0, dx, dy] : kPasses) {
        if (width <= x0 || height <= y0)
            continue;
        const u64 w = (width - x0 + dx - 1) / dx, h = (height - y0 + dy - 1) / dy;
        bytes += h * (1 + (w * bits_per_pixel + 7) / 8);
    }
    return bytes;
}

// What the zlib stream of the IDAT chunks inflates to, counted up to `limit` bytes through a small
// buffer: an interlaced image must be made whole before its first row, so its data is shown to be
// there before that memory is taken. Reads only chunk headers and IDAT data.
u64 PNGInflatedImageDataBytes(File& file, u64 limit) {
    const s64 size = file.Size();
    z_stream zs{};
    if (size < 0 || inflateInit(&zs) != Z_OK)
        return 0;
    std::vector<u8> in(64 * 1024), out(64 * 1024);
    u64 total = 0;
    u64 pos = 8;
    bool seen_idat = false, done = false;
    u8 header[8];
    while (!done && pos + 8 <= static_cast<u64>(size) && file.Seek(pos) && file.Read(header, 8)) {
        const u64 length = (u64{header[0]} << 24) | (u64{header[1]} << 16) | (u64{header[2]} << 8) | header[3];
        if (std::memcmp(header + 4, "IDAT", 4) != 0) {
            // The IDAT chunks follow one another: the first other chunk after them ends the data.
            if (seen_idat || std::memcmp(header + 4, "IEND", 4) == 0)
                break;
            pos += 12 + length;
            continue;
        }
        seen_idat = true;
        u64 left = std::min(length, static_cast<u64>(size) - (pos + 8));
        while (left > 0 && !done) {
            const size_t n = static_cast<size_t>(std::min<u64>(left, in.size()));
            if (!file.Read(in.data(), n)) {
                done = true;
                break;
            }
            left -= n;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
            while (zs.avail_in > 0) {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                const int r = inflate(&zs, Z_NO_FLUSH);
                total += out.size() - zs.avail_out;
                if (r == Z_STREAM_END || total >= limit || (r != Z_OK && r != Z_BUF_ERROR)) {
                    done = true;
                    break;
                }
                if (r == Z_BUF_ERROR)
                    break;  // needs the next piece of input
            }
        }
        pos += 12 + length;
    }
    inflateEnd(&zs);
    return total;
}

}  // namespace

u64 GetReplacementMemoryBudget() {
    if (const u64 budget = s_memory_budget_for_testing.load())
        return budget;
    // Decoded images stay in memory for later lookups, up to a quarter of the host's memory.
    static const u64 s_budget = [] {
        const u64 physical = GetPhysicalMemory();
        return physical != 0 ? physical / 4 : u64{1} << 30;
    }();
    return s_budget;
}

void SetReplacementMemoryBudgetForTesting(u64 bytes) {
    s_memory_budget_for_testing.store(bytes);
}

ReplacementTextureLoader GetLoader(std::string_view filename) {
    const std::string_view extension = Path::GetExtension(filename);
    if (extension.empty())
        return nullptr;
    for (const LoaderEntry& e : s_loaders)
        if (StringUtil::compareNoCase(extension, e.extension))
            return e.loader;
    return nullptr;
}

namespace {

// An interlaced image's rows fill in pass by pass, so no count of finished rows is kept.
constexpr u32 kRowsNotCounted = ~0u;

// The long-jump target lives in this frame, which owns nothing with a destructor: a libpng error
// returns here and the caller frees the row pointers and the image as on any other failure.
bool DecodePNG(png_structp png_ptr, png_infop info_ptr, PNGReadPosition* reader, const char* filename,
               u64 image_data_bytes, ReplacementTexture* texture, std::vector<png_bytep>* rows, u32* rows_done) {
    if (setjmp(png_jmpbuf(png_ptr)))
        return false;

    png_set_read_fn(png_ptr, reader, PNGFileReader);
    png_read_info(png_ptr, info_ptr);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = -1;
    if (!png_get_IHDR(png_ptr, info_ptr, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr) ||
        width == 0 || height == 0)
        return false;
    if (!PNGPixelsFitTheImageData(filename, image_data_bytes, width, height, bit_depth, color_type))
        return false;
    const u64 size = u64{width} * height * 4;
    if (!ImageFitsLimits(filename, width, height, size) || size > kMaxLevelBytes)
        return false;

    // Every colour type, depth and interlacing becomes 8-bit RGBA. Formats without alpha get 0x80,
    // which is opaque in GS units (0xFF would double the colour in the GS blend).
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png_ptr);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png_ptr);
    const bool has_trns = png_get_valid(png_ptr, info_ptr, PNG_INFO_tRNS) != 0;
    if (has_trns)
        png_set_tRNS_to_alpha(png_ptr);
    if (bit_depth == 16)
        png_set_strip_16(png_ptr);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png_ptr);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) && !has_trns)
        png_set_filler(png_ptr, 0x80, PNG_FILLER_AFTER);
    const bool interlaced = png_set_interlace_handling(png_ptr) > 1;
    png_read_update_info(png_ptr, info_ptr);

    if (png_get_rowbytes(png_ptr, info_ptr) != size_t{width} * 4 || png_get_bit_depth(png_ptr, info_ptr) != 8 ||
        png_get_channels(png_ptr, info_ptr) != 4)
        return false;

    texture->m_width = width;
    texture->m_height = height;
    texture->m_format = GSTexture::Format::Color;
    texture->m_pitch = width * 4;
    if (interlaced) {
        // Every pass writes rows all down the image, so the whole image is made at once: first the
        // image data is inflated once, into nothing, to show that it holds every pass. A flat
        // picture compresses far beyond what the file's size says, so only the data itself can tell.
        const u64 stored = PNGInterlacedDataBytes(width, height, PNGBitsPerPixel(bit_depth, color_type));
        const u64 inflated = PNGInflatedImageDataBytes(*reader->file, stored);
        if (!reader->file->Seek(static_cast<size_t>(reader->pos)))
            return false;
        if (inflated < stored) {
            Console.Error("Replacement texture %s: its image data inflates to %llu bytes, fewer than the %llu its "
                          "interlaced %ux%u pixels are stored in.",
                          filename, static_cast<unsigned long long>(inflated), static_cast<unsigned long long>(stored),
                          width, height);
            return false;
        }
        *rows_done = kRowsNotCounted;
        texture->m_data.assign(static_cast<size_t>(size), 0);
        rows->resize(height);
        for (u32 y = 0; y < height; y++)
            (*rows)[y] = texture->m_data.data() + size_t{texture->m_pitch} * y;
        png_read_image(png_ptr, rows->data());
    } else {
        // A row takes memory only once it has been decoded: a low-depth image expands many times over
        // (a 1-bit pixel to 32 bits), and a file whose data stops early has used no more than it gave.
        texture->m_data.reserve(static_cast<size_t>(size));
        for (u32 y = 0; y < height; y++) {
            texture->m_data.resize(size_t{texture->m_pitch} * (y + 1));
            png_read_row(png_ptr, texture->m_data.data() + size_t{texture->m_pitch} * y, nullptr);
            *rows_done = y + 1;
        }
    }
    png_read_end(png_ptr, nullptr);
    return true;
}

}  // namespace

bool PNGLoader(File& file, const char* filename, ReplacementTexture* texture, bool /*only_base_level*/) {
    png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_ptr)
        return false;
    png_infop info_ptr = png_create_info_struct(png_ptr);
    if (!info_ptr) {
        png_destroy_read_struct(&png_ptr, nullptr, nullptr);
        return false;
    }
    std::vector<png_bytep> rows;
    u32 rows_done = 0;
    const u64 image_data_bytes = PNGImageDataBytes(file);
    PNGReadPosition reader{&file, 0};
    const bool ok = DecodePNG(png_ptr, info_ptr, &reader, filename, image_data_bytes, texture, &rows, &rows_done);
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    if (!ok && rows_done == kRowsNotCounted)
        Console.Error("Replacement texture %s: its image data ends before its %u rows are complete.", filename,
                      texture->m_height);
    else if (!ok && texture->m_height != 0 && rows_done < texture->m_height)
        Console.Error("Replacement texture %s: its image data ends after %u of its %u rows.", filename, rows_done,
                      texture->m_height);
    if (!ok) {
        texture->m_data = {};
        texture->m_width = texture->m_height = texture->m_pitch = 0;
    }
    return ok;
}

// ---- DDS -----------------------------------------------------------------------------------------

namespace {

constexpr u32 DDS_MAGIC = 0x20534444;
constexpr u32 DDSD_PITCH = 0x8;
constexpr u32 DDSD_MIPMAPCOUNT = 0x20000;
constexpr u32 DDSD_LINEARSIZE = 0x80000;
constexpr u32 DDSD_DEPTH = 0x800000;
constexpr u32 DDPF_FOURCC = 0x4;

constexpr u32 FourCC(char a, char b, char c, char d) {
    return u32(u8(a)) | (u32(u8(b)) << 8) | (u32(u8(c)) << 16) | (u32(u8(d)) << 24);
}

struct DDS_PIXELFORMAT {
    u32 dwSize, dwFlags, dwFourCC, dwRGBBitCount, dwRBitMask, dwGBitMask, dwBBitMask, dwABitMask;
};
struct DDS_HEADER {
    u32 dwSize, dwFlags, dwHeight, dwWidth, dwPitchOrLinearSize, dwDepth, dwMipMapCount;
    u32 dwReserved1[11];
    DDS_PIXELFORMAT ddspf;
    u32 dwCaps, dwCaps2, dwCaps3, dwCaps4, dwReserved2;
};
struct DDS_HEADER_DXT10 {
    u32 dxgiFormat, resourceDimension, miscFlag, arraySize, miscFlags2;
};
static_assert(sizeof(DDS_HEADER) == 124 && sizeof(DDS_HEADER_DXT10) == 20);

using ConvertFunction = void (*)(u32 width, u32 height, std::vector<u8>& data, u32& pitch);

struct DDSLoadInfo {
    u32 m_block_size = 1;
    u32 m_bytes_per_block = 4;
    u32 m_width = 0;
    u32 m_height = 0;
    u32 m_level_count = 0;
    GSTexture::Format m_format = GSTexture::Format::Color;
    u64 m_data_offset = 0;
    u32 m_base_size = 0;
    u32 m_base_pitch = 0;
    ConvertFunction m_convert = nullptr;
};

bool DDSPixelFormatMatches(const DDS_PIXELFORMAT& a, const DDS_PIXELFORMAT& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

void ConvertTexture_A8R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch) {
    for (u32 y = 0; y < height; y++) {
        u8* p = data.data() + size_t{y} * pitch;
        for (u32 x = 0; x < width; x++, p += 4)
            std::swap(p[0], p[2]);
    }
}

// The formats without alpha take 0x80, opaque in GS units, as the PNG loader does for RGB.
void ConvertTexture_X8R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch) {
    for (u32 y = 0; y < height; y++) {
        u8* p = data.data() + size_t{y} * pitch;
        for (u32 x = 0; x < width; x++, p += 4) {
            std::swap(p[0], p[2]);
            p[3] = 0x80;
        }
    }
}

void ConvertTexture_X8B8G8R8(u32 width, u32 height, std::vector<u8>& data, u32& pitch) {
    for (u32 y = 0; y < height; y++) {
        u8* p = data.data() + size_t{y} * pitch;
        for (u32 x = 0; x < width; x++, p += 4)
            p[3] = 0x80;
    }
}

void ConvertTexture_R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch) {
    const u32 new_pitch = width * 4;
    std::vector<u8> out(size_t{new_pitch} * height, 0);
    for (u32 y = 0; y < height; y++) {
        const u8* s = data.data() + size_t{y} * pitch;
        u8* d = out.data() + size_t{y} * new_pitch;
        for (u32 x = 0; x < width; x++, s += 3, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 0x80;
        }
    }
    data = std::move(out);
    pitch = new_pitch;
}

constexpr DDS_PIXELFORMAT DDSPF_A8R8G8B8 = {32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
constexpr DDS_PIXELFORMAT DDSPF_X8R8G8B8 = {32, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr DDS_PIXELFORMAT DDSPF_X8B8G8R8 = {32, 0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0};
constexpr DDS_PIXELFORMAT DDSPF_R8G8B8 = {32, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr DDS_PIXELFORMAT DDSPF_A8B8G8R8 = {32, 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000};

struct UncompressedFormat {
    const DDS_PIXELFORMAT* pf;
    ConvertFunction convert;
};
const UncompressedFormat s_uncompressed[] = {
    {&DDSPF_A8R8G8B8, ConvertTexture_A8R8G8B8}, {&DDSPF_X8R8G8B8, ConvertTexture_X8R8G8B8},
    {&DDSPF_X8B8G8R8, ConvertTexture_X8B8G8R8}, {&DDSPF_R8G8B8, ConvertTexture_R8G8B8},
    {&DDSPF_A8B8G8R8, nullptr},
};

bool ReadDDSMipLevel(File& file, const char* filename, u32 level, const DDSLoadInfo& info, u32 width, u32 height,
                     std::vector<u8>& data, u32& pitch, u32 size) {
    if (level == 0 && info.m_block_size > 1 && ((width % info.m_block_size) != 0 || (height % info.m_block_size) != 0)) {
        Console.Error(
            "Invalid dimensions for DDS texture %s. For compressed textures of this format, the width/height of the "
            "first mip level must be a multiple of %u.",
            filename, info.m_block_size);
        return false;
    }
    data.assign(size, 0);
    if (!file.Read(data.data(), size))
        return false;
    if (info.m_convert)
        info.m_convert(width, height, data, pitch);
    return true;
}

}  // namespace

bool DDSLoader(File& file, const char* filename, ReplacementTexture* texture, bool only_base_level) {
    u32 magic = 0;
    if (!file.Read(&magic, sizeof(magic)) || magic != DDS_MAGIC)
        return false;
    DDS_HEADER header;
    if (!file.Read(&header, sizeof(header)) || header.dwSize < sizeof(header))
        return false;
    if (header.dwWidth < 1 || header.dwWidth > 32767 || header.dwHeight < 1 || header.dwHeight > 32767 ||
        (header.dwFlags & DDSD_DEPTH))
        return false;

    DDSLoadInfo info;
    info.m_width = header.dwWidth;
    info.m_height = header.dwHeight;
    // A header may count more levels than the size has; the device cannot make a texture with more
    // levels than its full chain, so the chain ends at 1x1.
    const u32 full_chain = CalcMipmapLevelsForReplacement(info.m_width, info.m_height);
    if (!(header.dwFlags & DDSD_MIPMAPCOUNT))
        info.m_level_count = 1;
    else
        info.m_level_count = header.dwMipMapCount == 0 ? full_chain : std::min(header.dwMipMapCount, full_chain);

    if (!(header.ddspf.dwFlags & DDPF_FOURCC)) {
        const UncompressedFormat* match = nullptr;
        for (const UncompressedFormat& f : s_uncompressed)
            if (DDSPixelFormatMatches(header.ddspf, *f.pf)) {
                match = &f;
                break;
            }
        if (!match)
            return false;
        info.m_convert = match->convert;
        info.m_format = GSTexture::Format::Color;
        info.m_block_size = 1;
        info.m_bytes_per_block = header.ddspf.dwRGBBitCount / 8;
        info.m_data_offset = 4 + sizeof(DDS_HEADER);
    } else {
        u32 dxgi_format = 0;
        info.m_data_offset = 4 + sizeof(DDS_HEADER);
        if (header.ddspf.dwFourCC == FourCC('D', 'X', '1', '0')) {
            DDS_HEADER_DXT10 dx10;
            if (!file.Read(&dx10, sizeof(dx10)) || dx10.resourceDimension != 3 || dx10.arraySize != 1)
                return false;
            dxgi_format = dx10.dxgiFormat;
            info.m_data_offset += sizeof(DDS_HEADER_DXT10);
        }
        const u32 fourcc = header.ddspf.dwFourCC;
        const CapabilityFlags* features = g_gs_device ? &g_gs_device->Features() : nullptr;
        bool supported = false;
        if (dxgi_format == 71 || fourcc == FourCC('D', 'X', 'T', '1')) {
            info.m_format = GSTexture::Format::BC1;
            info.m_bytes_per_block = 8;
            supported = features && features->dxt_textures;
        } else if (fourcc == FourCC('D', 'X', 'T', '2') || fourcc == FourCC('D', 'X', 'T', '3') || dxgi_format == 74) {
            info.m_format = GSTexture::Format::BC2;
            info.m_bytes_per_block = 16;
            supported = features && features->dxt_textures;
        } else if (dxgi_format == 77 || fourcc == FourCC('D', 'X', 'T', '4') || fourcc == FourCC('D', 'X', 'T', '5')) {
            info.m_format = GSTexture::Format::BC3;
            info.m_bytes_per_block = 16;
            supported = features && features->dxt_textures;
        } else if (dxgi_format == 98) {
            info.m_format = GSTexture::Format::BC7;
            info.m_bytes_per_block = 16;
            supported = features && features->bptc_textures;
        } else {
            return false;
        }
        if (!supported)
            return false;
        info.m_block_size = 4;
    }
    if (info.m_bytes_per_block == 0)
        return false;

    const u64 blocks_wide = std::max<u64>(1, (info.m_width + info.m_block_size - 1) / info.m_block_size);
    const u64 blocks_high = std::max<u64>(1, (info.m_height + info.m_block_size - 1) / info.m_block_size);
    const u64 row_bytes = blocks_wide * info.m_bytes_per_block;
    u64 pitch = row_bytes;
    if ((header.dwFlags & (DDSD_PITCH | DDSD_LINEARSIZE)) == (DDSD_PITCH | DDSD_LINEARSIZE)) {
        // A header pitch shorter than a row of blocks would make the conversions and the upload
        // read past the level's data.
        if (header.dwPitchOrLinearSize < row_bytes)
            return false;
        pitch = header.dwPitchOrLinearSize;
    }
    const u64 base_size = blocks_high * pitch;
    const u64 decoded_bytes = blocks_high * blocks_wide * 4 * info.m_block_size * info.m_block_size;
    // 24-bit pixels grow to four bytes after they are read.
    if (!ImageFitsLimits(filename, info.m_width, info.m_height,
                         info.m_block_size == 1 ? std::max(base_size, decoded_bytes) : base_size))
        return false;
    if (base_size > kMaxLevelBytes || decoded_bytes > kMaxLevelBytes)
        return false;
    info.m_base_size = static_cast<u32>(base_size);
    info.m_base_pitch = static_cast<u32>(pitch);

    const s64 file_size = file.Size();
    if (file_size < 0 || info.m_data_offset >= static_cast<u64>(file_size) || !file.Seek(info.m_data_offset))
        return false;
    // The level must be in the file before its buffer is made: the header alone can ask for gigabytes.
    if (info.m_data_offset + base_size > static_cast<u64>(file_size))
        return false;

    texture->m_format = info.m_format;
    texture->m_width = info.m_width;
    texture->m_height = info.m_height;
    texture->m_pitch = info.m_base_pitch;
    if (!ReadDDSMipLevel(file, filename, 0, info, info.m_width, info.m_height, texture->m_data, texture->m_pitch,
                         info.m_base_size))
        return false;
    if (only_base_level)
        return true;

    u64 offset = info.m_data_offset + base_size;
    for (u32 level = 1; level < info.m_level_count; level++) {
        const u32 w = std::max(info.m_width >> level, 1u);
        const u32 h = std::max(info.m_height >> level, 1u);
        u32 level_pitch = std::max(1u, (w + info.m_block_size - 1) / info.m_block_size) * info.m_bytes_per_block;
        const u64 level_size = u64{std::max(1u, (h + info.m_block_size - 1) / info.m_block_size)} * level_pitch;
        if (offset + level_size > static_cast<u64>(file_size))
            break;
        ReplacementTexture::MipLevel mip;
        if (!ReadDDSMipLevel(file, filename, level, info, w, h, mip.m_data, level_pitch, static_cast<u32>(level_size)))
            break;
        offset += level_size;
        mip.m_width = w;
        mip.m_height = h;
        mip.m_pitch = level_pitch;
        texture->m_mips.push_back(std::move(mip));
    }
    return true;
}

}  // namespace GSTextureReplacements
