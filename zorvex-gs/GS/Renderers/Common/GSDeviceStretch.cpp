// The conversion shaders' names, the table of conversion pipelines and the stretch family that picks
// a conversion from the formats of the two textures.
#include "GS/Renderers/Common/GSDevice.h"

#include <algorithm>

namespace {
// One row per ShaderConvert value: the printable name and the shader function that implements it.
struct ConvertNames {
    const char* name;
    const char* entry;
};
// Rows are looked up by enum value, so their order must match ShaderConvert. Two conversions may
// share an entry point: DEPTH32_TO_RGBA8 and DEPTH32_TO_RGB8 run the same function and differ in
// the write mask of their pipelines.
constexpr ConvertNames s_convert_names[] = {
    {"COPY", "ps_copy"},
    {"DEPTH_COPY", "ps_depth_copy"},
    {"RGB5A1_TO_16_BITS", "ps_convert_rgb5a1_16bits"},
    {"DATM_1", "ps_datm1"},
    {"DATM_0", "ps_datm0"},
    {"DATM_1_RTA_CORRECTION", "ps_datm1_rta_correction"},
    {"DATM_0_RTA_CORRECTION", "ps_datm0_rta_correction"},
    {"COLCLIP_INIT", "ps_colclip_init"},
    {"COLCLIP_RESOLVE", "ps_colclip_resolve"},
    {"RTA_CORRECTION", "ps_rta_correction"},
    {"RTA_DECORRECTION", "ps_rta_decorrection"},
    {"TRANSPARENCY_FILTER", "ps_filter_transparency"},
    {"DEPTH32_TO_16_BITS", "ps_convert_depth32_32bits"},
    {"DEPTH32_TO_32_BITS", "ps_convert_depth32_32bits"},
    {"DEPTH32_TO_RGBA8", "ps_convert_depth32_rgba8"},
    {"DEPTH32_TO_RGB8", "ps_convert_depth32_rgba8"},
    {"DEPTH16_TO_RGB5A1", "ps_convert_depth16_rgb5a1"},
    {"RGBA8_TO_DEPTH32", "ps_convert_rgba8_depth32"},
    {"RGBA8_TO_DEPTH24", "ps_convert_rgba8_depth24"},
    {"RGBA8_TO_DEPTH16", "ps_convert_rgba8_depth16"},
    {"RGB5A1_TO_DEPTH16", "ps_convert_rgb5a1_depth16"},
    {"DEPTH32_TO_DEPTH24", "ps_convert_depth32_depth24"},
    {"PRIMID_TO_RGBA8", "ps_convert_primid_rgba8"},
    {"DOWNSAMPLE_COPY", "ps_downsample_copy"},
    {"RGBA_TO_8I", "ps_convert_rgba_8i"},
    {"RGB5A1_TO_8I", "ps_convert_rgb5a1_8i"},
    {"CLUT_4", "ps_convert_clut_4"},
    {"CLUT_8", "ps_convert_clut_8"},
    {"YUV", "ps_yuv"},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(s_convert_names) == static_cast<size_t>(ShaderConvert::Count));

// Indexed by PresentShader in the same way, so the order matters here too.
constexpr const char* s_present_entries[] = {
    "ps_copy",         "ps_filter_scanlines", "ps_filter_diagonal", "ps_filter_triangular",
    "ps_filter_complex", "ps_filter_lottes",  "ps_4x_rgss",         "ps_automagical_supersampling",
};
static_assert(std::size(s_present_entries) == static_cast<size_t>(PresentShader::Count));

using SC = ShaderConvert;
using Sel = ShaderConvertSelector;

// Lists each pipeline once; the position in this array is the pipeline's index. Rows with a single
// write mask come first, at 0 to 40, then sixteen COPY rows at 41 to 56 and sixteen RTA_CORRECTION
// rows at 57 to 72. Inserting a row moves all later ones, so GetIndex must change with it.
constexpr std::array<Sel, Sel::NUM_TOTAL_SHADERS> MakeShaders() {
    std::array<Sel, Sel::NUM_TOTAL_SHADERS> t{};
    u32 i = 0;
    t[i++] = Sel(SC::DEPTH_COPY);
    t[i++] = Sel(SC::DEPTH_COPY, 0xF, true);
    for (SC s : {SC::RGB5A1_TO_16_BITS, SC::DATM_1, SC::DATM_0, SC::DATM_1_RTA_CORRECTION, SC::DATM_0_RTA_CORRECTION,
                 SC::COLCLIP_INIT, SC::COLCLIP_RESOLVE, SC::RTA_DECORRECTION, SC::TRANSPARENCY_FILTER,
                 SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS, SC::DEPTH32_TO_RGBA8})
        t[i++] = Sel(s);
    // The mask 0x7 leaves the destination's alpha alone.
    t[i++] = Sel(SC::DEPTH32_TO_RGB8, 0x7);
    t[i++] = Sel(SC::DEPTH16_TO_RGB5A1);
    // Only these four conversions have bilinear rows. Each takes four places: plain, depth output,
    // bilinear, and both. RGBA8_TO_DEPTH24, for example, has rows 20 to 23.
    for (SC s : {SC::RGBA8_TO_DEPTH32, SC::RGBA8_TO_DEPTH24, SC::RGBA8_TO_DEPTH16, SC::RGB5A1_TO_DEPTH16}) {
        t[i++] = Sel(s, 0xF, false, false);
        t[i++] = Sel(s, 0xF, true, false);
        t[i++] = Sel(s, 0xF, false, true);
        t[i++] = Sel(s, 0xF, true, true);
    }
    t[i++] = Sel(SC::DEPTH32_TO_DEPTH24);
    t[i++] = Sel(SC::DEPTH32_TO_DEPTH24, 0xF, true);
    for (SC s : {SC::PRIMID_TO_RGBA8, SC::DOWNSAMPLE_COPY, SC::RGBA_TO_8I, SC::RGB5A1_TO_8I, SC::CLUT_4, SC::CLUT_8,
                 SC::YUV})
        t[i++] = Sel(s);
    // The mask itself is the offset within the group, which lets GetIndex find the row by
    // addition.
    for (u32 m = 0; m < 16; m++)
        t[i++] = Sel(SC::COPY, m);
    for (u32 m = 0; m < 16; m++)
        t[i++] = Sel(SC::RTA_CORRECTION, m);
    return t;
}

// Turns the list round, from selector to index. The key is the shader times four, plus 2 for
// bilinear and 1 for depth output. The write mask is not part of it, so the sixteen masks of one
// shader would all fall on the same slot; those groups are found by arithmetic instead. Slots
// without a pipeline stay at -1.
constexpr std::array<s8, Sel::REMAP_ENTRIES> MakeRemap(const std::array<Sel, Sel::NUM_TOTAL_SHADERS>& shaders) {
    std::array<s8, Sel::REMAP_ENTRIES> r{};
    for (s8& v : r)
        v = -1;
    for (u32 i = 0; i < Sel::NUM_REMAPPED_SHADERS; i++) {
        const Sel& s = shaders[i];
        r[static_cast<u32>(s.GetShader()) * 4 + (s.GetBilinear() ? 2 : 0) + (s.GetDepthOutput() ? 1 : 0)] =
            static_cast<s8>(i);
    }
    return r;
}

constexpr std::array<Sel, Sel::NUM_TOTAL_SHADERS> s_shaders = MakeShaders();
// Pins the group bases 41 and 57 that GetIndex has written in as numbers; a change to MakeShaders
// that moves them fails to compile.
static_assert(s_shaders[40] == Sel(SC::YUV) && s_shaders[41] == Sel(SC::COPY, 0) && s_shaders[72] == Sel(SC::RTA_CORRECTION, 15));
}  // namespace

// Both tables are built from s_shaders, so an index taken from the remap names the same row in
// SHADERS.
const std::array<ShaderConvertSelector, ShaderConvertSelector::NUM_TOTAL_SHADERS> ShaderConvertSelector::SHADERS = s_shaders;
const std::array<s8, ShaderConvertSelector::REMAP_ENTRIES> ShaderConvertSelector::INDEX_REMAP = MakeRemap(s_shaders);

// Returns the row in SHADERS, or -1 when no pipeline fits. COPY with mask 0x7 gives 41 + 7 = 48;
// RGBA8_TO_DEPTH24 with bilinear and depth output gives 23; DEPTH32_TO_RGB8 with mask 0xF finds
// row 14, but that row has mask 0x7, so the result is -1.
int ShaderConvertSelector::GetIndex() const {
    const ShaderConvert s = GetShader();
    // Must come before the table access: the value 255 used for a missing conversion would read
    // past the end of the remap.
    if (s >= ShaderConvert::Count)
        return -1;
    int index;
    if (s == ShaderConvert::COPY && !GetDepthOutput() && !GetBilinear())
        index = 41 + static_cast<int>(GetWriteMask());
    else if (s == ShaderConvert::RTA_CORRECTION && !GetDepthOutput() && !GetBilinear())
        index = 57 + static_cast<int>(GetWriteMask());
    else
        index = INDEX_REMAP[static_cast<u32>(s) * 4 + (GetBilinear() ? 2 : 0) + (GetDepthOutput() ? 1 : 0)];
    // The remapped pipelines each have one write mask.
    return index >= 0 && SHADERS[static_cast<u32>(index)] == *this ? index : -1;
}

// An out-of-range value gives a placeholder string, so the result is never null.
const char* ShaderEntryPoint(ShaderConvert value) {
    const u32 i = static_cast<u32>(value);
    return i < std::size(s_convert_names) ? s_convert_names[i].entry : "ShaderConvertUnknownShader";
}

const char* ShaderEntryPoint(PresentShader value) {
    const u32 i = static_cast<u32>(value);
    return i < std::size(s_present_entries) ? s_present_entries[i] : "DisplayShaderUnknownShader";
}

// Unlike the entry point lookups, this returns null for an out-of-range value, which callers must
// check.
const char* ShaderConvertName(ShaderConvert value) {
    const u32 i = static_cast<u32>(value);
    return i < std::size(s_convert_names) ? s_convert_names[i].name : nullptr;
}

// ---------------------------------------------------------------------------------------------------

void GSDevice::StretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                           ShaderConvertSelector shader, Filter filter) {
    // The selector goes through unchecked; only the Auto variants test that a pipeline exists.
    DoStretchRect(sTex, sRect, dTex, dRect, shader, filter);
}

void GSDevice::StretchRect(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector shader,
                           Filter filter) {
    StretchRect(sTex, GSVector4(0, 0, 1, 1), dTex, dRect, shader, filter);
}

// Source rectangles are fractions of the texture, from 0 to 1, while destination rectangles are in
// pixels, hence the two different ways to cover a whole texture.
void GSDevice::StretchRect(GSTexture* sTex, GSTexture* dTex, ShaderConvertSelector shader, Filter filter) {
    StretchRect(sTex, GSVector4(0, 0, 1, 1), dTex,
                GSVector4(0, 0, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())), shader,
                filter);
}

void GSDevice::DoStretchRectWithAssertions(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex,
                                           const GSVector4& dRect, ShaderConvertSelector shader, Filter filter) {
    DoStretchRect(sTex, sRect, dTex, dRect, shader, filter);
}

namespace {
// DepthColor counts as depth when a conversion is chosen, although a draw to it does not use the
// depth output.
bool IsDepthLike(GSTexture::Format f) {
    return f == GSTexture::Format::DepthStencil || f == GSTexture::Format::DepthColor;
}
}  // namespace

// Chooses by the two formats first and then mostly by dst_bpp. The filter comes back with the
// selector because some conversions override the caller's choice, so draw with the returned one.
std::pair<ShaderConvertSelector, Filter> GSDevice::SelectStretchRectAuto(GSTexture::Format src, GSTexture::Format dst,
                                                                         Filter filter, u32 src_bpp, u32 dst_bpp) {
    using F = GSTexture::Format;
    // Only a real depth-stencil target needs the pipeline variant that writes depth.
    const bool depth_out = dst == F::DepthStencil;
    // Shader 255 names no pipeline: the caller must not draw with it.
    ShaderConvertSelector none(static_cast<ShaderConvert>(255), 0xF, depth_out);
    // Tested first, so the destination format and both depths are ignored for this source.
    if (src == F::PrimID)
        return {ShaderConvertSelector(SC::PRIMID_TO_RGBA8), filter};
    if (src == F::Color && dst == F::Color)
        return {ShaderConvertSelector(SC::COPY, 0xF, depth_out), filter};
    if (src == F::Color && IsDepthLike(dst)) {
        // Depth cannot be filtered between texels: the reinterpretation samples exact texels.
        ShaderConvert s;
        // src_bpp matters only for 16-bit depth: a 16-bit source takes RGB5A1_TO_DEPTH16, any
        // other RGBA8_TO_DEPTH16.
        if (dst_bpp == 32)
            s = SC::RGBA8_TO_DEPTH32;
        else if (dst_bpp == 24)
            s = SC::RGBA8_TO_DEPTH24;
        else if (dst_bpp == 16)
            s = src_bpp == 16 ? SC::RGB5A1_TO_DEPTH16 : SC::RGBA8_TO_DEPTH16;
        else
            return {none, filter};
        return {ShaderConvertSelector(s, 0xF, depth_out), Filter::Nearest};
    }
    if (IsDepthLike(src) && dst == F::Color) {
        if (dst_bpp == 32)
            return {ShaderConvertSelector(SC::DEPTH32_TO_RGBA8), filter};
        if (dst_bpp == 24)
            return {ShaderConvertSelector(SC::DEPTH32_TO_RGB8, 0x7), filter};
        if (dst_bpp == 16)
            return {ShaderConvertSelector(SC::DEPTH16_TO_RGB5A1), filter};
        return {none, filter};
    }
    // Only 24-bit depth needs a conversion; 16 and 32 bits are copied as they are. Another dst_bpp
    // falls through to the invalid selector at the end.
    if (IsDepthLike(src) && IsDepthLike(dst)) {
        if (dst_bpp == 24)
            return {ShaderConvertSelector(SC::DEPTH32_TO_DEPTH24, 0xF, depth_out), filter};
        if (dst_bpp == 16 || dst_bpp == 32)
            return {ShaderConvertSelector(SC::DEPTH_COPY, 0xF, depth_out), filter};
    }
    return {none, filter};
}

// The channel flags count only from colour to colour; any other conversion keeps its own mask. Red
// and alpha make 1 + 8 = 9, which is pipeline 50. With all flags off the mask is 0, which is still
// a valid pipeline.
ShaderConvertSelector GSDevice::SelectStretchRectAutoMask(GSTexture::Format src, GSTexture::Format dst, bool red,
                                                          bool green, bool blue, bool alpha, u32 src_bpp, u32 dst_bpp) {
    ShaderConvertSelector sel = SelectStretchRectAuto(src, dst, Filter::Nearest, src_bpp, dst_bpp).first;
    if (sel.GetShader() == SC::COPY && src == GSTexture::Format::Color && dst == GSTexture::Format::Color)
        sel = ShaderConvertSelector(SC::COPY, (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u),
                                    sel.GetDepthOutput());
    return sel;
}

// Reads the formats from the textures, so neither may be null. A pair with no conversion is
// skipped silently, and the caller gets no sign of it.
void GSDevice::StretchRectAuto(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                               Filter filter, u32 src_bpp, u32 dst_bpp) {
    const auto [sel, f] = SelectStretchRectAuto(sTex->GetFormat(), dTex->GetFormat(), filter, src_bpp, dst_bpp);
    // A pairing without a conversion is never drawn: no pipeline exists for it.
    if (!sel.IsValid())
        return;
    DoStretchRect(sTex, sRect, dTex, dRect, sel, f);
}

void GSDevice::StretchRectAuto(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, Filter filter, u32 src_bpp,
                               u32 dst_bpp) {
    StretchRectAuto(sTex, GSVector4(0, 0, 1, 1), dTex, dRect, filter, src_bpp, dst_bpp);
}

void GSDevice::StretchRectAuto(GSTexture* sTex, GSTexture* dTex, Filter filter, u32 src_bpp, u32 dst_bpp) {
    StretchRectAuto(sTex, GSVector4(0, 0, 1, 1), dTex,
                    GSVector4(0, 0, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())),
                    filter, src_bpp, dst_bpp);
}

// Samples with Nearest in every case; the masked variants offer no filter choice.
void GSDevice::StretchRectAutoMask(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                                   bool red, bool green, bool blue, bool alpha, u32 src_bpp, u32 dst_bpp) {
    const ShaderConvertSelector sel =
        SelectStretchRectAutoMask(sTex->GetFormat(), dTex->GetFormat(), red, green, blue, alpha, src_bpp, dst_bpp);
    if (!sel.IsValid())
        return;
    DoStretchRect(sTex, sRect, dTex, dRect, sel, Filter::Nearest);
}

void GSDevice::StretchRectAutoMask(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, bool red, bool green,
                                   bool blue, bool alpha, u32 src_bpp, u32 dst_bpp) {
    StretchRectAutoMask(sTex, GSVector4(0, 0, 1, 1), dTex, dRect, red, green, blue, alpha, src_bpp, dst_bpp);
}

void GSDevice::StretchRectAutoMask(GSTexture* sTex, GSTexture* dTex, bool red, bool green, bool blue, bool alpha,
                                   u32 src_bpp, u32 dst_bpp) {
    StretchRectAutoMask(sTex, GSVector4(0, 0, 1, 1), dTex,
                        GSVector4(0, 0, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())),
                        red, green, blue, alpha, src_bpp, dst_bpp);
}

// Draws the rectangles one by one in array order into a single target. The selector is built anew
// for each, since mask and filter can differ between rectangles, and it must end up on a row of
// the pipeline table.
void GSDevice::DrawMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex,
                                     ShaderConvertSelector shader) {
    for (u32 i = 0; i < num_rects; i++) {
        const MultiStretchRect& r = rects[i];
        ShaderConvertSelector sel = shader;
        const ShaderConvert s = shader.GetShader();
        // Only these two shaders have a row for each mask, so only they take the rectangle's own.
        // Cutting it to four bits keeps it within the sixteen rows: 0x13 becomes 0x3.
        if (s == SC::COPY || s == SC::RTA_CORRECTION) {
            sel = ShaderConvertSelector(s, r.wmask & 0xF, shader.GetDepthOutput(), false);
        } else if (s == SC::DEPTH32_TO_RGB8) {
            sel = ShaderConvertSelector(s, 0x7, shader.GetDepthOutput(), false);
        } else {
            // The bilinear flag is set just for the conversions that have bilinear rows; on any
            // other shader it would match no pipeline.
            const bool to_depth = s == SC::RGBA8_TO_DEPTH32 || s == SC::RGBA8_TO_DEPTH24 || s == SC::RGBA8_TO_DEPTH16 ||
                                  s == SC::RGB5A1_TO_DEPTH16;
            sel = ShaderConvertSelector(s, 0xF, shader.GetDepthOutput(), to_depth && r.filter == Filter::Linear);
        }
        DoStretchRect(r.src, r.src_rect, dTex, r.dst_rect, sel, r.filter);
    }
}

// Brings rectangles with the same source, and then the same filter, next to each other.
// DrawMultiStretchRects does not sort by itself. The sort is not stable, so rectangles that
// compare equal may swap places; do not rely on the order of overlapping ones.
void GSDevice::SortMultiStretchRects(MultiStretchRect* rects, u32 num_rects) {
    std::sort(rects, rects + num_rects, [](const MultiStretchRect& a, const MultiStretchRect& b) {
        // std::less gives a total order even for pointers to unrelated objects, which a plain <
        // does not promise and std::sort needs.
        if (a.src != b.src)
            return std::less<const GSTexture*>()(a.src, b.src);
        return static_cast<u32>(a.filter) < static_cast<u32>(b.filter);
    });
}
