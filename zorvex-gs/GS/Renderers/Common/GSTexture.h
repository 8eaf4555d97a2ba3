// The backend-neutral host texture and the CPU-readable buffer a texture is read back through. A
// texture carries a pending clear instead of clearing at once, so the backend can fold the clear into
// the next render pass or copy. Every size computation (uploads, readbacks, pool accounting) goes
// through the format table here.
#pragma once

#include "GS/GSVector.h"
#include "common/Types.h"

#include <atomic>
#include <string>

// Bit set: 0 is a sampled-only texture.
enum class TextureUsage : u8 {
    Texture = 0,
    DepthStencil = 1,
    RenderTarget = 2,
    Feedback = 4,     // an attachment shaders may read while it is bound
    ShaderWrite = 8,  // written by shaders as a storage image
};
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b) {
    return static_cast<TextureUsage>(static_cast<u8>(a) | static_cast<u8>(b));
}
constexpr TextureUsage operator&(TextureUsage a, TextureUsage b) {
    return static_cast<TextureUsage>(static_cast<u8>(a) & static_cast<u8>(b));
}
constexpr bool HasUsage(TextureUsage set, TextureUsage bits) {
    return (static_cast<u8>(set) & static_cast<u8>(bits)) == static_cast<u8>(bits) && static_cast<u8>(bits) != 0;
}

struct GSMap {
    u8* bits;
    int pitch;
};

class GSTexture {
public:
    enum class Format : u8 {
        Invalid = 0,
        Color = 1,  // 8-bit RGBA
        ColorHQ = 2,
        ColorHDR = 3,
        ColorClip = 4,
        DepthStencil = 5,
        DepthColor = 6,  // depth held in a one-float colour texture
        UNorm8 = 7,
        UInt16 = 8,
        UInt32 = 9,
        PrimID = 10,
        BC1 = 11,
        BC2 = 12,
        BC3 = 13,
        BC7 = 14,
        Last = BC7,
    };

    enum class State : u8 {
        Dirty = 0,
        Cleared = 1,      // a clear to the clear value is pending
        Invalidated = 2,  // contents undefined, may be discarded
    };

    GSTexture() = default;
    virtual ~GSTexture() = default;
    GSTexture(const GSTexture&) = delete;
    GSTexture& operator=(const GSTexture&) = delete;

    // Used as the interface library's texture id.
    virtual u64 GetNativeHandle() const = 0;
    // False for a level the texture does not have.
    virtual bool Update(const GSVector4i& rect, const void* data, int pitch, int level = 0) = 0;
    virtual bool Map(GSMap& m, const GSVector4i* rect = nullptr, int level = 0) = 0;
    virtual void Unmap() = 0;
    virtual void GenerateMipmap() = 0;
    virtual bool IsShaderWriteMode() const { return HasUsage(m_usage, TextureUsage::ShaderWrite); }

    static const char* GetFormatName(Format format);
    static u32 GetCompressedBytesPerBlock(Format format);
    static u32 GetCompressedBlockSize(Format format);
    static bool IsBlockCompressedFormat(Format format) { return format >= Format::BC1 && format <= Format::BC7; }
    static bool IsFeedbackFormat(Format format);
    static bool IsShaderWriteFormat(Format format);
    static u32 CalcUploadPitch(Format format, u32 width);
    static u32 CalcUploadRowLengthFromPitch(Format format, u32 pitch);
    static u32 CalcUploadSize(Format format, u32 height, u32 pitch);
    // Which formats a usage allows; the depth-feedback case asks the current device.
    static bool ValidateUsageAndFormat(TextureUsage usage, Format format);

    u32 GetCompressedBytesPerBlock() const { return GetCompressedBytesPerBlock(m_format); }
    u32 GetCompressedBlockSize() const { return GetCompressedBlockSize(m_format); }
    u32 CalcUploadPitch(u32 width) const { return CalcUploadPitch(m_format, width); }
    u32 CalcUploadRowLengthFromPitch(u32 pitch) const { return CalcUploadRowLengthFromPitch(m_format, pitch); }
    u32 CalcUploadSize(u32 height, u32 pitch) const { return CalcUploadSize(m_format, height, pitch); }

    // At most once per setting of the pending flag; never for one level or compressed formats.
    void GenerateMipmapsIfNeeded();
    void ClearMipmapGenerationFlag() { m_generate_mipmaps_pending = false; }
    void SetGenerateMipmapsPending() { m_generate_mipmaps_pending = true; }
    bool IsMipmapGenerationPending() const { return m_generate_mipmaps_pending; }

    // Writes a PNG of the texture; depth-like formats are converted to colour first.
    bool Save(const std::string& path);

    int GetWidth() const { return m_size.x; }
    int GetHeight() const { return m_size.y; }
    GSVector2T<int> GetSize() const { return m_size; }
    // The pool compares sizes as one key.
    u64 GetSizeKey() const { return static_cast<u64>(static_cast<u32>(m_size.x)) | (u64{static_cast<u32>(m_size.y)} << 32); }
    GSVector4i GetRect() const { return GSVector4i(0, 0, m_size.x, m_size.y); }
    int GetMipmapLevels() const { return m_mipmap_levels; }
    TextureUsage GetUsage() const { return m_usage; }
    Format GetFormat() const { return m_format; }
    bool IsRenderTargetOrDepthStencil() const {
        return (static_cast<u8>(m_usage) & (static_cast<u8>(TextureUsage::RenderTarget) |
                                            static_cast<u8>(TextureUsage::DepthStencil))) != 0;
    }
    bool IsRenderTarget() const { return HasUsage(m_usage, TextureUsage::RenderTarget); }
    bool IsDepthStencil() const { return HasUsage(m_usage, TextureUsage::DepthStencil); }
    bool IsTexture() const { return m_usage == TextureUsage::Texture; }

    State GetState() const { return m_state; }
    void SetState(State state) {
        m_state = state;
        MarkWritten();
    }
    u32 GetLastFrameUsed() const { return m_last_frame_used; }
    void SetLastFrameUsed(u32 frame) { m_last_frame_used = frame; }

    u32 GetClearColor() const { return m_clear_value.color; }
    float GetClearDepth() const { return m_clear_value.depth; }
    void SetClearColor(u32 color) {
        m_state = State::Cleared;
        m_clear_value.color = color;
        MarkWritten();
    }
    void SetClearDepth(float depth) {
        m_state = State::Cleared;
        m_clear_value.depth = depth;
        MarkWritten();
    }

    // Write tracking: a backend that tracks writes calls MarkWritten at every command that may change
    // the texels (a render pass it is attached to, a copy, clear, upload or blit into it, a layout a
    // shader may write in); a pending clear counts too. Serials are unique over all textures, so an
    // equal serial is the same texture with the same texels. Where WritesTracked is false, the serial
    // says nothing and a caller must assume the texture changed.
    virtual bool WritesTracked() const { return false; }
    u64 GetWriteSerial() const { return m_write_serial; }
    void MarkWritten() { m_write_serial = NextWriteSerial(); }

    // Bytes the pool and the cache count for the texture: 1 per texel for UNorm8, 4 otherwise.
    u64 GetMemUsage() const {
        return static_cast<u64>(m_size.x) * static_cast<u64>(m_size.y) * (m_format == Format::UNorm8 ? 1u : 4u);
    }

protected:
    // Atomic only so that a texture made off the GS thread still gets a serial of its own.
    static u64 NextWriteSerial() {
        static std::atomic<u64> s_serial{0};
        return s_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    GSVector2T<int> m_size{0, 0};
    int m_mipmap_levels = 0;
    TextureUsage m_usage = TextureUsage::Texture;
    Format m_format = Format::Invalid;
    State m_state = State::Dirty;
    u32 m_last_frame_used = 0;
    bool m_generate_mipmaps_pending = true;
    u64 m_write_serial = NextWriteSerial();
    union {
        u32 color;  // packed RGBA8, red in the low byte
        float depth;
    } m_clear_value{0};
};

// A CPU-readable buffer a texture is copied into for readback. The backend keeps it mapped between
// reads; ReadTexels flushes first when a copy is still outstanding.
class GSDownloadTexture {
public:
    GSDownloadTexture(u32 width, u32 height, GSTexture::Format format)
        : m_width(width), m_height(height), m_format(format) {}
    virtual ~GSDownloadTexture() = default;
    GSDownloadTexture(const GSDownloadTexture&) = delete;
    GSDownloadTexture& operator=(const GSDownloadTexture&) = delete;

    virtual void CopyFromTexture(const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level,
                                 bool use_transfer_pitch = true) = 0;
    virtual bool Map(const GSVector4i& rect) = 0;
    virtual void Unmap() = 0;
    virtual void Flush() = 0;

    static u32 GetBufferSize(u32 width, u32 height, GSTexture::Format format, u32 pitch_align = 1);
    u32 GetTransferPitch(u32 width, u32 pitch_align) const;
    void GetTransferSize(const GSVector4i& rect, u32* copy_offset, u32* copy_size, u32* copy_rows) const;
    // Rows of the rectangle into out, out_stride bytes apart; leaves the buffer mapped.
    bool ReadTexels(const GSVector4i& rect, void* out, u32 out_stride);

    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    GSTexture::Format GetFormat() const { return m_format; }
    bool NeedsFlush() const { return m_needs_flush; }
    bool IsMapped() const { return m_map_pointer != nullptr; }
    const u8* GetMapPointer() const { return m_map_pointer; }
    u32 GetMapPitch() const { return m_current_pitch; }

protected:
    u32 m_width;
    u32 m_height;
    GSTexture::Format m_format;
    const u8* m_map_pointer = nullptr;
    u32 m_current_pitch = 0;
    bool m_needs_flush = false;
};
