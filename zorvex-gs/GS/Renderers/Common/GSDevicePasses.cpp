// The presentation passes the renderer runs once per vertical sync: merge of the read circuits,
// deinterlacing, shade boost, FXAA and contrast-adaptive sharpening. The base device sizes the
// targets, prepares the constants and tracks which target holds the picture so far; the backend
// draws each pass.
#include "GS/Renderers/Common/GSDevice.h"

#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// No options key sets linear filtering of the merge; the merge samples the circuits exactly.
constexpr bool kLinearMerge = false;
// Goes into the fourth constant of every Interlace draw, whatever the mode.
constexpr float kMadSensitivity = 0.08f;

// Copying through memcpy reads the float's bits without breaking the aliasing rules, as a pointer
// cast would.
u32 FloatBits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Float to IEEE half by truncation, from tables indexed by the float's sign and exponent: the
// published sharpening setup converts its peak constant this way, and the shader expects that value.
struct HalfTables {
    u16 base[512];
    u8 shift[512];
    constexpr HalfTables() : base(), shift() {
        for (int i = 0; i < 256; i++) {
            const int e = i - 127;
            u16 b;
            u8 s;
            // Too small even for a half subnormal: a shift of 24 drops the whole 23-bit mantissa,
            // so only a signed zero is left.
            if (e < -24) {
                b = 0x0000;
                s = 24;
            } else if (e < -14) {
                // Half subnormals: the implicit leading one becomes a real bit that moves right as
                // the exponent falls. For e = -15 the base is 0x0200 and the shift 14, which
                // leaves nine mantissa bits below it.
                b = static_cast<u16>(0x0400 >> (-e - 14));
                s = static_cast<u8>(-e - 1);
            } else if (e <= 15) {
                b = static_cast<u16>((e + 15) << 10);
                s = 13;
            } else if (e < 128) {
                // Finite floats from 2^16 up become infinity; the shift of 24 keeps their mantissa
                // out, which would otherwise make a NaN.
                b = 0x7C00;
                s = 24;
            } else {
                b = 0x7C00;
                s = 13;
            }
            base[i] = b;
            base[i | 0x100] = static_cast<u16>(b | 0x8000);
            shift[i] = s;
            shift[i | 0x100] = s;
        }
    }
};
constexpr HalfTables s_half;

// For -0.2 the bits are 0xBE4CCCCD: the index is 0x17C, its base 0xB000 and its shift 13, so the
// mantissa adds 0x266 and the result is 0xB266.
u32 FloatToHalfTruncated(float f) {
    const u32 u = FloatBits(f);
    const u32 i = u >> 23;
    return static_cast<u32>(s_half.base[i]) + ((u & 0x7FFFFF) >> s_half.shift[i]);
}
}  // namespace

// Starts the chain by making m_merge_target the current output. If the resize fails nothing is
// drawn, but the output still follows that pointer; the later passes return early when it is null.
void GSDevice::Merge(GSTexture* sTex[3], GSVector4* sRect, GSVector4* dRect, const GSVector2T<int>& fs,
                     const GSRegPMODE& PMODE, const GSRegEXTBUF& EXTBUF, u32 c) {
    if (!ResizeTexture(m_merge_target, fs.x, fs.y)) {
        m_current_output = m_merge_target;
        return;
    }
    DoMerge(sTex, sRect, m_merge_target, dRect, PMODE, EXTBUF, c, kLinearMerge ? Filter::Linear : Filter::Nearest);
    m_current_output = m_merge_target;
}

// Mode 0 weaves, 1 bobs, 2 weaves and then blends, 3 goes through the motion buffer, and any other
// value passes the merged picture on. A target that cannot be sized leaves m_current_output as it
// was.
void GSDevice::Interlace(const GSVector2T<int>& ds, int field, int mode, float yoffset) {
    const float offset = GSConfig.NoInterlaceLineOffset ? 0.0f : static_cast<float>(field) * yoffset;
    const GSVector4 full(0, 0, 1, 1);
    // The heights describe the target being drawn to, not the source, so each call passes its own
    // destination.
    auto cb = [](float value, const GSTexture* t) {
        const float h = static_cast<float>(t->GetHeight());
        return InterlaceConstantBuffer{value, 1.0f / h, h, kMadSensitivity};
    };
    auto size_of = [](const GSTexture* t) {
        return std::pair<float, float>(static_cast<float>(t->GetWidth()), static_cast<float>(t->GetHeight()));
    };
    auto weave = [&]() {
        if (!ResizeRenderTarget(&m_interlace_target, ds.x, ds.y, true, false))
            return false;
        const auto [w, h] = size_of(m_interlace_target);
        DoInterlace(m_merge_target, full, m_interlace_target, GSVector4(0, offset, w, h + offset), ShaderInterlace::WEAVE,
                    Filter::Nearest, cb(static_cast<float>(field), m_interlace_target));
        return true;
    };

    if (!m_merge_target)
        return;
    switch (mode) {
        case 0:
            if (weave())
                m_current_output = m_interlace_target;
            break;
        case 1: {
            if (!ResizeRenderTarget(&m_interlace_target, ds.x, ds.y, true, false))
                return;
            const auto [w, h] = size_of(m_interlace_target);
            // Bob moves the other field by a line whatever the offset option says.
            const float o = static_cast<float>(1 - field) * yoffset;
            DoInterlace(m_merge_target, full, m_interlace_target, GSVector4(0, o, w, h + o), ShaderInterlace::BOB,
                        Filter::Linear, cb(0.0f, m_interlace_target));
            m_current_output = m_interlace_target;
            break;
        }
        // The weave result is only the input of the blend here, so m_current_output moves once the
        // second draw is done.
        case 2: {
            if (!weave())
                return;
            if (!ResizeRenderTarget(&m_blend_target, ds.x, ds.y, true, false))
                return;
            const auto [w, h] = size_of(m_blend_target);
            DoInterlace(m_interlace_target, full, m_blend_target, GSVector4(0, 0, w, h), ShaderInterlace::BLEND,
                        Filter::Linear, cb(0.0f, m_blend_target));
            m_current_output = m_blend_target;
            break;
        }
        case 3: {
            // The low bit follows the field and the upper bit picks the half of the buffer.
            // Alternating fields 0, 1, 0, 1 step the index through 0, 1, 2, 3 and back to 0. It
            // persists between calls, which gives the shader its place in the history.
            s_mad_buffer_index = (((s_mad_buffer_index + 1) & ~1u) | static_cast<u32>(field & 1)) & 3;
            const float index = static_cast<float>(s_mad_buffer_index);
            if (!ResizeRenderTarget(&m_mad_buffer, ds.x, ds.y * 2, true, false))
                return;
            {
                const auto [w, h] = size_of(m_mad_buffer);
                const GSVector4 dst = s_mad_buffer_index >= 2 ? GSVector4(0, offset + h / 2, w, offset + h)
                                                              : GSVector4(0, offset, w, offset + h / 2);
                DoInterlace(m_merge_target, full, m_mad_buffer, dst, ShaderInterlace::MAD_BUFFER, Filter::Nearest,
                            cb(index, m_mad_buffer));
            }
            if (!ResizeRenderTarget(&m_interlace_target, ds.x, ds.y, true, false))
                return;
            const auto [w, h] = size_of(m_interlace_target);
            // No offset here: it was already applied when the field went into the buffer.
            DoInterlace(m_mad_buffer, full, m_interlace_target, GSVector4(0, 0, w, h), ShaderInterlace::MAD_RECONSTRUCT,
                        Filter::Nearest, cb(index, m_interlace_target));
            m_current_output = m_interlace_target;
            break;
        }
        default:
            m_current_output = m_merge_target;
            break;
    }
}

// Must run while the picture is not yet in m_scratch_target, because that is the only destination
// it uses; this is why it comes before FXAA.
void GSDevice::ShadeBoost() {
    if (!m_current_output)
        return;
    if (!ResizeTexture(m_scratch_target, m_current_output->GetWidth(), m_current_output->GetHeight()))
        return;
    // A setting of 50 becomes 1.0, and 100 becomes 2.0.
    const float params[4] = {
        static_cast<float>(GSConfig.ShadeBoostBrightness) * 0.02f,
        static_cast<float>(GSConfig.ShadeBoostContrast) * 0.02f,
        static_cast<float>(GSConfig.ShadeBoostSaturation) * 0.02f,
        static_cast<float>(GSConfig.ShadeBoostGamma) * 0.02f,
    };
    DoShadeBoost(m_current_output, m_scratch_target, params);
    m_current_output = m_scratch_target;
}

void GSDevice::FXAA() {
    if (!m_current_output)
        return;
    // Source and destination must differ, so after a shade boost the result goes back over the
    // merged picture, which is no longer needed. The reference makes a resized texture land in the
    // member itself.
    GSTexture*& dst = m_current_output == m_scratch_target ? m_merge_target : m_scratch_target;
    if (!ResizeTexture(dst, m_current_output->GetWidth(), m_current_output->GetHeight()))
        return;
    DoFXAA(m_current_output, dst);
    m_current_output = dst;
}

std::array<u32, 12> GSDevice::CalcCASConstants(const GSVector4i& src_rect, u32 out_width, u32 out_height,
                                               float sharpness) {
    const float sw = static_cast<float>(src_rect.width()), sh = static_cast<float>(src_rect.height());
    const float ow = static_cast<float>(out_width), oh = static_cast<float>(out_height);
    const float s = std::min(1.0f, sharpness);
    // Sharpness 0 gives -1/8 and sharpness 1 gives -1/5; the clamp above stops the peak from going
    // past that.
    const float peak = -1.0f / (8.0f - 3.0f * s);
    std::array<u32, 12> c{};
    // Scale and centre offset map an output pixel to the source. From 640 to 1280 wide, c[0] is
    // 0.5 and c[2] is 0.25 - 0.5 = -0.25.
    c[0] = FloatBits(sw / ow);
    c[1] = FloatBits(sh / oh);
    c[2] = FloatBits(0.5f * sw / ow - 0.5f);
    c[3] = FloatBits(0.5f * sh / oh - 0.5f);
    c[4] = FloatBits(peak);
    c[5] = FloatToHalfTruncated(peak) & 0xFFFF;
    c[6] = FloatBits(8.0f * sw / ow);
    c[7] = 0;
    // The source origin is stored as plain integers, unlike the float bits above. The last two
    // words stay zero.
    c[8] = static_cast<u32>(src_rect.left);
    c[9] = static_cast<u32>(src_rect.top);
    return c;
}

// On success tex, src_rect and src_uv are rewritten to describe m_cas_target, which the device
// still owns. On failure all three are untouched, so the caller can go on with the unsharpened
// picture.
bool GSDevice::CAS(GSTexture*& tex, GSVector4i& src_rect, GSVector4& src_uv, const GSVector4& draw_rect,
                   bool sharpen_only) {
    const int ow = sharpen_only ? src_rect.width() : static_cast<int>(std::ceil(draw_rect.z - draw_rect.x));
    const int oh = sharpen_only ? src_rect.height() : static_cast<int>(std::ceil(draw_rect.w - draw_rect.y));
    if (!m_cas_target || m_cas_target->GetWidth() != ow || m_cas_target->GetHeight() != oh) {
        // The old target goes first; if the new one cannot be made the member is null and the next
        // call tries again.
        delete m_cas_target;
        m_cas_target = CreateSurface(TextureUsage::RenderTarget, ow, oh, 1, GSTexture::Format::Color);
        if (!m_cas_target) {
            Console.Error("GS: Failed to allocate CAS texture.");
            return false;
        }
    }
    const std::array<u32, 12> constants = CalcCASConstants(src_rect, static_cast<u32>(ow), static_cast<u32>(oh),
                                                           static_cast<float>(GSConfig.CasSharpness) * 0.01f);
    if (!DoCAS(tex, m_cas_target, sharpen_only, constants)) {
        Console.WriteLn(Color_StrongOrange, "GS: Applying CAS failed.");
        return false;
    }
    tex = m_cas_target;
    src_rect = GSVector4i(0, 0, ow, oh);
    src_uv = GSVector4(0, 0, 1, 1);
    return true;
}

// Both headers are read before the source is changed, so a false return leaves it as it was.
bool GSDevice::GetCASShaderSource(std::string* source) {
    const std::optional<std::string> ffx_a = ReadShaderSource("shaders/common/ffx_a.h");
    const std::optional<std::string> ffx_cas = ReadShaderSource("shaders/common/ffx_cas.h");
    if (!ffx_a || !ffx_cas)
        return false;
    StringUtil::ReplaceAll(source, "#include \"ffx_a.h\"", *ffx_a);
    StringUtil::ReplaceAll(source, "#include \"ffx_cas.h\"", *ffx_cas);
    return true;
}
