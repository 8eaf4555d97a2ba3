/*
 * Answers size, format and usage questions about host textures from one format table, and moves
 * texels back to the CPU. The size helpers count in blocks, where an uncompressed format is
 * treated as having blocks of one texel, so the same arithmetic serves both kinds. Save reads a
 * texture back through a GSDownloadTexture and hands the mapped rows to the PNG writer, taking
 * depth-like formats through a temporary colour target first. The download helpers rely on the
 * pitch and map pointer that the backend sets when it copies and maps.
 */
#include "GS/Renderers/Common/GSTexture.h"

#include "GS/GSPng.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <cstring>

namespace {
struct FormatInfo {
    const char* name;
    u8 bytes_per_block;
    u8 block_edge;
    bool feedback;
    bool shader_write;
};
// Indexed by the numeric value of GSTexture::Format, so the rows must stay in enum order; the
// assertion below catches a wrong count but not swapped rows. Every row has at least one byte per
// block, which keeps the division in CalcUploadRowLengthFromPitch defined even for Invalid.
constexpr FormatInfo s_formats[] = {
    {"Invalid", 1, 1, false, false},    {"Color", 4, 1, true, true},       {"ColorHQ", 4, 1, false, false},
    {"ColorHDR", 8, 1, true, false},    {"ColorClip", 8, 1, true, false},  {"DepthStencil", 4, 1, true, false},
    {"DepthColor", 4, 1, true, true},   {"UNorm8", 1, 1, false, false},    {"UInt16", 2, 1, false, false},
    {"UInt32", 4, 1, false, false},     {"PrimID", 4, 1, false, false},    {"BC1", 8, 4, false, false},
    {"BC2", 16, 4, false, false},       {"BC3", 16, 4, false, false},      {"BC7", 16, 4, false, false},
};
static_assert(std::size(s_formats) == static_cast<size_t>(GSTexture::Format::Last) + 1);

const FormatInfo& Info(GSTexture::Format format) {
    const u32 i = static_cast<u32>(format);
    if (i >= std::size(s_formats))
        zvFailRel("Invalid texture format");
    return s_formats[i];
}

// Texel rows or columns to block rows or columns.
u32 Blocks(GSTexture::Format format, u32 n) { return GSTexture::IsBlockCompressedFormat(format) ? (n + 3) / 4 : n; }

// Rounds up to a multiple of a, which must be a power of two for the mask to work: 300 aligned to
// 256 is 555 & ~255 = 512. An alignment of 0 or 1 leaves x as it is.
u32 Align(u32 x, u32 a) { return a <= 1 ? x : (x + a - 1) & ~(a - 1); }
}  // namespace

const char* GSTexture::GetFormatName(Format format) { return Info(format).name; }
u32 GSTexture::GetCompressedBytesPerBlock(Format format) { return Info(format).bytes_per_block; }
// The 4 here and the (n + 3) / 4 in Blocks describe the same block edge and must change together.
u32 GSTexture::GetCompressedBlockSize(Format format) { return IsBlockCompressedFormat(format) ? 4 : 1; }
bool GSTexture::IsFeedbackFormat(Format format) { return Info(format).feedback; }
bool GSTexture::IsShaderWriteFormat(Format format) { return Info(format).shader_write; }

// Bytes in one tightly packed row of blocks: BC1 at width 10 needs 3 blocks of 8 bytes, so 24.
u32 GSTexture::CalcUploadPitch(Format format, u32 width) {
    return GetCompressedBytesPerBlock(format) * Blocks(format, width);
}

// The inverse of CalcUploadPitch, in texels and rounded up to whole blocks: a BC1 pitch of 24
// gives 3 blocks, so 12 texels, which can exceed the width the pitch was made from.
u32 GSTexture::CalcUploadRowLengthFromPitch(Format format, u32 pitch) {
    const u32 bpb = GetCompressedBytesPerBlock(format);
    return (pitch + bpb - 1) / bpb * GetCompressedBlockSize(format);
}

u32 GSTexture::CalcUploadSize(Format format, u32 height, u32 pitch) { return pitch * Blocks(format, height); }

bool GSTexture::ValidateUsageAndFormat(TextureUsage usage, Format format) {
    const u8 u = static_cast<u8>(usage);
    const bool ds = u & static_cast<u8>(TextureUsage::DepthStencil);
    const bool rt = u & static_cast<u8>(TextureUsage::RenderTarget);
    const bool fb = u & static_cast<u8>(TextureUsage::Feedback);
    const bool sw = u & static_cast<u8>(TextureUsage::ShaderWrite);
    // Depth is settled first because its feedback case does not need RenderTarget, while colour
    // feedback below does. Without a device, depth feedback is refused.
    if (ds) {
        if (rt || sw)
            return false;
        if (fb)
            return format == Format::DepthStencil && g_gs_device && g_gs_device->Features().depth_feedback;
        return format == Format::DepthStencil;
    }
    if (fb) {
        if (!rt)
            return false;
        return sw ? IsShaderWriteFormat(format) : IsFeedbackFormat(format);
    }
    // Shader writes to a render target are accepted only together with Feedback, which the branch
    // above has already handled.
    if (rt)
        return sw ? false : format != Format::UNorm8;
    if (sw)
        return IsShaderWriteFormat(format);
    return true;
}

void GSTexture::GenerateMipmapsIfNeeded() {
    if (!m_generate_mipmaps_pending || m_mipmap_levels <= 1 || IsBlockCompressedFormat(m_format))
        return;
    // Cleared before the virtual call, so a backend that comes back here while generating does not
    // start again. The early return above leaves the flag set.
    m_generate_mipmaps_pending = false;
    GenerateMipmap();
}

bool GSTexture::Save(const std::string& path) {
    if (m_format == Format::DepthStencil || m_format == Format::DepthColor || m_format == Format::PrimID) {
        GSTexture* temp = g_gs_device ? g_gs_device->CreateRenderTarget(m_size.x, m_size.y, Format::Color, false, true)
                                      : nullptr;
        if (!temp) {
            Console.Error("Failed to allocate %dx%d texture for depth conversion", m_size.x, m_size.y);
            return false;
        }
        // A non-null temp proves that the device exists. The nested Save sees a Color texture, so
        // it takes the direct path below and recurses no further; temp is recycled whether or not
        // that succeeds.
        g_gs_device->StretchRectAuto(this, temp, Filter::Nearest, 32, 32);
        const bool ok = temp->Save(path);
        g_gs_device->Recycle(temp);
        return ok;
    }
    if (m_format != Format::Color && m_format != Format::UNorm8) {
        Console.Error("Format %d not saved to image", static_cast<int>(m_format));
        return false;
    }
    // No options key selects the second picture format.
    const GSPng::Format png_format = m_format == Format::UNorm8 ? GSPng::R8I_PNG : GSPng::RGB_PNG;

    std::unique_ptr<GSDownloadTexture> dl =
        g_gs_device ? g_gs_device->CreateDownloadTexture(static_cast<u32>(m_size.x), static_cast<u32>(m_size.y), m_format)
                    : nullptr;
    const GSVector4i rect = GetRect();
    if (dl) {
        dl->CopyFromTexture(rect, this, rect, 0, true);
        // The copy must be finished before the buffer is mapped and read.
        dl->Flush();
    }
    if (!dl || !dl->Map(rect)) {
        Console.Error("(GSTexture) DownloadTexture() failed.");
        return false;
    }
    // The rectangle starts at the origin, so the map pointer is used without an offset. The map
    // pitch is passed along because rows may be padded.
    return GSPng::Save(png_format, path, dl->GetMapPointer(), m_size.x, m_size.y, static_cast<int>(dl->GetMapPitch()),
                       GSConfig.PngCompression, false);
}

// ---------------------------------------------------------------------------------------------------

u32 GSDownloadTexture::GetBufferSize(u32 width, u32 height, GSTexture::Format format, u32 pitch_align) {
    const u32 pitch = Align(GSTexture::GetCompressedBytesPerBlock(format) * Blocks(format, width), pitch_align);
    return Blocks(format, height) * pitch;
}

// Needs the same alignment as GetBufferSize, or the rows of a copy would not fit the buffer that
// was sized for them.
u32 GSDownloadTexture::GetTransferPitch(u32 width, u32 pitch_align) const {
    return Align(GSTexture::GetCompressedBytesPerBlock(m_format) * Blocks(m_format, width), pitch_align);
}

// Locates a rectangle in the buffer using the pitch of the current copy. For Color at a pitch of
// 256, the rectangle (2, 3)-(10, 5) gives offset 3 * 256 + 2 * 4 = 776, size 32 and 2 rows.
// Block-compressed rectangles must start on multiples of 4, because Blocks rounds up.
void GSDownloadTexture::GetTransferSize(const GSVector4i& rect, u32* copy_offset, u32* copy_size, u32* copy_rows) const {
    const u32 bpb = GSTexture::GetCompressedBytesPerBlock(m_format);
    *copy_offset = Blocks(m_format, static_cast<u32>(rect.top)) * m_current_pitch +
                   bpb * Blocks(m_format, static_cast<u32>(rect.left));
    *copy_size = bpb * Blocks(m_format, static_cast<u32>(rect.right - rect.left));
    *copy_rows = Blocks(m_format, static_cast<u32>(rect.bottom - rect.top));
}

bool GSDownloadTexture::ReadTexels(const GSVector4i& rect, void* out, u32 out_stride) {
    if (m_needs_flush)
        Flush();
    if (!Map(rect))
        return false;
    u32 offset, size, rows;
    GetTransferSize(rect, &offset, &size, &rows);
    const u8* src = m_map_pointer + offset;
    u8* dst = static_cast<u8*>(out);
    // One copy will do only if both strides equal the row size; otherwise it would carry padding
    // into out or put rows in the wrong place.
    if (out_stride == m_current_pitch && m_current_pitch == size) {
        std::memcpy(dst, src, size_t{m_current_pitch} * rows);
        return true;
    }
    for (u32 r = 0; r < rows; r++) {
        std::memcpy(dst, src, size);
        src += m_current_pitch;
        dst += out_stride;
    }
    return true;
}
