/*
 * Holds the table that maps GS blend equations to hardware blend factors, tests whether a blend
 * state alters what is written, and renders a draw configuration as indented text. The text is
 * gathered in one Dump buffer: DumpConfigText writes the common fields, then the sections its
 * flags ask for, sharing DumpPS, DumpDSS and DumpBlend between the main draw and the extra passes.
 * DumpConfig saves that text to a file. The name arrays are indexed by raw field values, so their
 * order is part of their meaning. The configuration itself is only read.
 */
#include "GS/Renderers/Common/GSHWDrawConfig.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "common/FileSystem.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>

// The row is A * 27 + B * 9 + C * 3 + D for (A - B) * C + D, where A, B and D count Cs, Cd, 0 and
// C counts As, Ad, Af. (Cs - Cd) * As + Cd is 0 + 9 + 0 + 1 = row 10. The last two numbers are the
// source and destination factors, numbered as in s_factor: row 10 has 4 and 5, Cs1 and 1 - Cs1. No
// factor exceeds one, so row 9, which expands to Cs * (1 + As) - Cd * As, holds just Cs * 1 - Cd *
// Cs1.
const std::array<GSDevice::HWBlend, 81> GSDevice::m_blendMap = {{
    {0x4000, 0, 14, 15},  // 0: (Cs - Cs) * As + Cs
    {0x0001, 0, 15, 14},  // 1: (Cs - Cs) * As + Cd
    {0x4000, 0, 15, 15},  // 2: (Cs - Cs) * As + 0
    {0x4000, 0, 14, 15},  // 3: (Cs - Cs) * Ad + Cs
    {0x0001, 0, 15, 14},  // 4: (Cs - Cs) * Ad + Cd
    {0x4000, 0, 15, 15},  // 5: (Cs - Cs) * Ad + 0
    {0x4000, 0, 14, 15},  // 6: (Cs - Cs) * Af + Cs
    {0x0001, 0, 15, 14},  // 7: (Cs - Cs) * Af + Cd
    {0x4000, 0, 15, 15},  // 8: (Cs - Cs) * Af + 0
    {0x8800, 1, 14, 4},  // 9: (Cs - Cd) * As + Cs
    {0x0400, 0, 4, 5},  // 10: (Cs - Cd) * As + Cd
    {0x0400, 1, 4, 4},  // 11: (Cs - Cd) * As + 0
    {0x8000, 1, 14, 8},  // 12: (Cs - Cd) * Ad + Cs
    {0x0000, 0, 8, 9},  // 13: (Cs - Cd) * Ad + Cd
    {0x0020, 1, 8, 8},  // 14: (Cs - Cd) * Ad + 0
    {0x8800, 1, 14, 12},  // 15: (Cs - Cd) * Af + Cs
    {0x0400, 0, 12, 13},  // 16: (Cs - Cd) * Af + Cd
    {0x0400, 1, 12, 12},  // 17: (Cs - Cd) * Af + 0
    {0x4000, 0, 14, 15},  // 18: (Cs - 0) * As + Cs
    {0x2000, 0, 4, 14},  // 19: (Cs - 0) * As + Cd
    {0x4000, 0, 4, 15},  // 20: (Cs - 0) * As + 0
    {0x8100, 0, 14, 15},  // 21: (Cs - 0) * Ad + Cs
    {0x0008, 0, 8, 14},  // 22: (Cs - 0) * Ad + Cd
    {0x0008, 0, 8, 15},  // 23: (Cs - 0) * Ad + 0
    {0x4000, 0, 14, 15},  // 24: (Cs - 0) * Af + Cs
    {0x2000, 0, 12, 14},  // 25: (Cs - 0) * Af + Cd
    {0x4000, 0, 12, 15},  // 26: (Cs - 0) * Af + 0
    {0x1000, 0, 5, 4},  // 27: (Cd - Cs) * As + Cs
    {0x8400, 2, 4, 14},  // 28: (Cd - Cs) * As + Cd
    {0x0400, 2, 4, 4},  // 29: (Cd - Cs) * As + 0
    {0x0000, 0, 9, 8},  // 30: (Cd - Cs) * Ad + Cs
    {0x8000, 2, 8, 14},  // 31: (Cd - Cs) * Ad + Cd
    {0x0020, 2, 8, 8},  // 32: (Cd - Cs) * Ad + 0
    {0x1000, 0, 13, 12},  // 33: (Cd - Cs) * Af + Cs
    {0x8400, 2, 12, 14},  // 34: (Cd - Cs) * Af + Cd
    {0x0400, 2, 12, 12},  // 35: (Cd - Cs) * Af + 0
    {0x4000, 0, 14, 15},  // 36: (Cd - Cd) * As + Cs
    {0x0001, 0, 15, 14},  // 37: (Cd - Cd) * As + Cd
    {0x4000, 0, 15, 15},  // 38: (Cd - Cd) * As + 0
    {0x4000, 0, 14, 15},  // 39: (Cd - Cd) * Ad + Cs
    {0x0001, 0, 15, 14},  // 40: (Cd - Cd) * Ad + Cd
    {0x4000, 0, 15, 15},  // 41: (Cd - Cd) * Ad + 0
    {0x4000, 0, 14, 15},  // 42: (Cd - Cd) * Af + Cs
    {0x0001, 0, 15, 14},  // 43: (Cd - Cd) * Af + Cd
    {0x4000, 0, 15, 15},  // 44: (Cd - Cd) * Af + 0
    {0x0010, 0, 14, 4},  // 45: (Cd - 0) * As + Cs
    {0x0002, 0, 2, 4},  // 46: (Cd - 0) * As + Cd
    {0x0004, 0, 2, 4},  // 47: (Cd - 0) * As + 0
    {0x0040, 0, 14, 8},  // 48: (Cd - 0) * Ad + Cs
    {0x0002, 0, 2, 8},  // 49: (Cd - 0) * Ad + Cd
    {0x0020, 0, 15, 8},  // 50: (Cd - 0) * Ad + 0
    {0x0010, 0, 14, 12},  // 51: (Cd - 0) * Af + Cs
    {0x0002, 0, 2, 12},  // 52: (Cd - 0) * Af + Cd
    {0x0004, 0, 2, 12},  // 53: (Cd - 0) * Af + 0
    {0x4000, 0, 5, 15},  // 54: (0 - Cs) * As + Cs
    {0x2000, 2, 4, 14},  // 55: (0 - Cs) * As + Cd
    {0x4000, 2, 4, 15},  // 56: (0 - Cs) * As + 0
    {0x0200, 0, 9, 15},  // 57: (0 - Cs) * Ad + Cs
    {0x0008, 2, 8, 14},  // 58: (0 - Cs) * Ad + Cd
    {0x0000, 2, 8, 15},  // 59: (0 - Cs) * Ad + 0
    {0x4000, 0, 13, 15},  // 60: (0 - Cs) * Af + Cs
    {0x2000, 2, 12, 14},  // 61: (0 - Cs) * Af + Cd
    {0x4000, 2, 12, 15},  // 62: (0 - Cs) * Af + 0
    {0x0010, 1, 14, 4},  // 63: (0 - Cd) * As + Cs
    {0x0000, 0, 15, 5},  // 64: (0 - Cd) * As + Cd
    {0x0000, 1, 15, 4},  // 65: (0 - Cd) * As + 0
    {0x0040, 1, 14, 8},  // 66: (0 - Cd) * Ad + Cs
    {0x0080, 0, 15, 9},  // 67: (0 - Cd) * Ad + Cd
    {0x0000, 1, 15, 8},  // 68: (0 - Cd) * Ad + 0
    {0x0010, 1, 14, 12},  // 69: (0 - Cd) * Af + Cs
    {0x0000, 0, 15, 13},  // 70: (0 - Cd) * Af + Cd
    {0x0000, 1, 15, 12},  // 71: (0 - Cd) * Af + 0
    {0x4000, 0, 14, 15},  // 72: (0 - 0) * As + Cs
    {0x0001, 0, 15, 14},  // 73: (0 - 0) * As + Cd
    {0x4000, 0, 15, 15},  // 74: (0 - 0) * As + 0
    {0x4000, 0, 14, 15},  // 75: (0 - 0) * Ad + Cs
    {0x0001, 0, 15, 14},  // 76: (0 - 0) * Ad + Cd
    {0x4000, 0, 15, 15},  // 77: (0 - 0) * Ad + 0
    {0x4000, 0, 14, 15},  // 78: (0 - 0) * Af + Cs
    {0x0001, 0, 15, 14},  // 79: (0 - 0) * Af + Cd
    {0x4000, 0, 15, 15},  // 80: (0 - 0) * Af + 0
}};

// True when blending would change a channel that is written. With an empty colour mask both halves
// fail and the result is false, even if blending is enabled. The blend operation is not looked at:
// m_blendMap pairs factors 14 and 15 only with operation 0, where Cs * 1 + Cd * 0 is the plain
// source.
bool GSHWDrawConfig::BlendState::IsEffective(ColorMaskSelector colormask) const {
    if (!enable)
        return false;
    // 0xFE: source factor one, destination factor zero, which passes the source through.
    const u8 color_factors = static_cast<u8>((key >> 8) & 0xFF);
    // Each factor byte has the source in its low four bits and the destination in its high four.
    // Source 4 with destination 5 reads 0x54, which is not a pass-through; 14 with 15 reads 0xFE.
    const u8 alpha_factors = static_cast<u8>((key >> 16) & 0xFF);
    // Each written channel group counts on its own: a colour pass-through still blends a written
    // alpha (the alpha-test form that keeps the target's alpha through the second output needs it).
    return ((colormask.key & 0x7) && color_factors != 0xFE) || ((colormask.key & 0x8) && alpha_factors != 0xFE);
}

namespace {
// N is deduced from the array, so the bound follows when a name is added or removed. This works on
// real arrays only, not on pointers to them.
template <size_t N>
const char* NameOr(const char* const (&names)[N], u32 v, const char* unknown = "Unknown") {
    // The range test has to come first, since names[v] is read right after it. A null entry marks
    // a gap in the numbering and gets the fallback too, so a dump never hands a null string to the
    // formatter.
    return v < N && names[v] ? names[v] : unknown;
}

// From here down to s_factor, the position of a name is the field value it stands for. A new value
// needs its name at the same position; inserting one in the middle renames those after it.
constexpr const char* s_topology[] = {"Point", "Line", "Triangle"};
constexpr const char* s_tex_hazard[] = {"NONE", "RT", "DEPTH"};
constexpr const char* s_dest_alpha[] = {"Off", "Stencil", "StencilOne", "PrimIDTracking", "Full"};
constexpr const char* s_datm[] = {"DATM0", "DATM1", "DATM0_RTA_CORRECTION", "DATM1_RTA_CORRECTION"};
constexpr const char* s_colclip[] = {"NoModify", "ConvertOnly", "ResolveOnly", "ConvertAndResolve", "EarlyResolve"};
constexpr const char* s_expand[] = {"None", "Point", "Line", "Sprite", "LineAA1", "TriangleAA1"};
constexpr const char* s_triln[] = {"Nearest", "Linear", "Nearest_Mipmap_Nearest", "Nearest_Mipmap_Linear",
                                   "Linear_Mipmap_Nearest", "Linear_Mipmap_Linear"};
constexpr const char* s_dst_fmt[] = {"32bit", "24bit", "16bit"};
constexpr const char* s_depth_fmt[] = {"None", "32bit", "16bit", "RGBA"};
// Value 4 has no name: the nullptr holds its place so that 5 and 6 still reach the barrier
// entries, and NameOr prints 4 as "Unknown".
constexpr const char* s_date[] = {"Off", "PrimID Init DATM=0", "PrimID Init DATM=1", "PrimID Main",
                                  nullptr, "Barrier DATM=0", "Barrier DATM=1"};
constexpr const char* s_atst[] = {"NONE", "LEQUAL", "GEQUAL", "EQUAL", "NOTEQUAL"};
constexpr const char* s_afail[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY", "RGB_ONLY_DSB", "RGB_ONLY_SW_Z"};
// Used for A, B and D of the blend formula, while s_blend_c names C. A selector of 3 is past the
// end of both and prints as "Unknown".
constexpr const char* s_blend_abd[] = {"Cs", "Cd", "0"};
constexpr const char* s_blend_c[] = {"As", "Ad", "Af"};
// Names ps.blend_hw while ps.blend_mix is off; s_blend_mix_hw names the same field while it is on.
// Value 1 is SRC_ONE_DST_FACTOR in the first and BMIX1_ALPHA_HIGH_ONE in the second.
constexpr const char* s_blend_hw[] = {"Off",
                                      "SRC_ONE_DST_FACTOR",
                                      "SRC_ALPHA_DST_FACTOR",
                                      "SRC_DOUBLE",
                                      "SRC_HALF_ONE_DST_FACTOR",
                                      "SRC_INV_DST_BLEND_HALF",
                                      "INV_SRC_DST_BLEND_HALF"};
constexpr const char* s_blend_mix_hw[] = {"Off", "BMIX1_ALPHA_HIGH_ONE", "BMIX1_SRC_HALF", "BMIX2_OVERFLOW"};
constexpr const char* s_channel[] = {"None", "FetchRed", "FetchGreen", "FetchBlue", "FetchAlpha", "FetchRGB", "FetchGXBY"};
constexpr const char* s_dither[] = {"None", "Standard", "ReciprocalScaled"};
constexpr const char* s_aa1[] = {"NONE", "LINE", "TRIANGLE", "TRIANGLE_SW_Z"};
constexpr const char* s_rov_depth[] = {"NONE", "READ_WRITE", "READ_ONLY"};
// Shares its numbering with the factor columns of m_blendMap and with the 0xFE test in
// IsEffective: 14 is one, 15 is zero. Reordering it would make the dump describe a different
// equation from the one in the table.
constexpr const char* s_factor[] = {"Cs", "(1 - Cs)", "Cd",  "(1 - Cd)",  "Cs1", "(1 - Cs1)", "As", "(1 - As)",
                                    "Ad", "(1 - Ad)", "As1", "(1 - As1)", "Cf",  "(1 - Cf)",  "1",  "0"};

// Lines of the dump: the indent as tabs, the text, a line feed.
class Dump {
public:
    // fmt::format_string ties the text to the argument types at compile time, so a bad placeholder
    // fails the build. A literal brace has to be doubled, as in the colclip_frame line.
    template <typename... T>
    void Line(fmt::format_string<T...> f, T&&... args) {
        // A negative indent simply adds no tabs, so an extra Pop shows up as missing indentation
        // and not as an error.
        for (int i = 0; i < m_indent; i++)
            m_buf.push_back('\t');
        fmt::format_to(std::back_inserter(m_buf), f, std::forward<T>(args)...);
        m_buf.push_back('\n');
    }
    // The overloads keep the element type, so integer vectors print without the float formatting.
    // Single values go through Line.
    void Vec(const char* name, const GSVector4& v) { Line("{}: [{}, {}, {}, {}]", name, v.x, v.y, v.z, v.w); }
    void Vec(const char* name, const GSVector4i& v) { Line("{}: [{}, {}, {}, {}]", name, v.x, v.y, v.z, v.w); }
    void Vec(const char* name, const GSVector2T<float>& v) { Line("{}: [{}, {}]", name, v.x, v.y); }
    // Push and Pop have to be paired by the caller around each section; a missing Pop shifts all
    // later lines one tab to the right.
    void Push() { m_indent++; }
    void Pop() { m_indent--; }
    // Copies the text out and leaves the buffer as it was, so a second call returns the same text
    // again.
    std::string Take() { return fmt::to_string(m_buf); }

private:
    // The shader section alone outgrows the inline space, after which the buffer moves to the
    // heap.
    fmt::memory_buffer m_buf;  // 500 bytes inline
    int m_indent = 0;
};

// Turns a selector field into a plain 32-bit number, which NameOr takes as an index and Line
// prints. Bits above the low 32 would be dropped, so it suits only narrower fields.
u32 B(u64 v) { return static_cast<u32>(v); }

// Writes one line per field at the current indent and no heading, so the caller prints "ps:" and
// pushes first. It serves both the main shader selector and the one of the alpha second pass,
// which keeps the two sections comparable line by line. A field added to the selector shows up in
// dumps only once it has a line here.
void DumpPS(Dump& d, const GSHWDrawConfig::PSSelector& ps) {
    d.Line("aem_fmt: {}", B(ps.aem_fmt));
    d.Line("pal_fmt: {}", B(ps.pal_fmt));
    d.Line("dst_fmt: {} ({})", NameOr(s_dst_fmt, B(ps.dst_fmt)), B(ps.dst_fmt));
    d.Line("depth_fmt: {} ({})", NameOr(s_depth_fmt, B(ps.depth_fmt)), B(ps.depth_fmt));
    d.Line("aem: {}", B(ps.aem));
    d.Line("fba: {}", B(ps.fba));
    d.Line("fog: {}", B(ps.fog));
    d.Line("iip: {}", B(ps.iip));
    d.Line("date: {} ({})", NameOr(s_date, B(ps.date)), B(ps.date));
    // The raw number follows the name, so a value outside the table can still be identified: it
    // prints as "UNKNOWN" with its number.
    d.Line("atst: {} ({})", NameOr(s_atst, B(ps.atst), "UNKNOWN"), B(ps.atst));
    d.Line("afail: {} ({})", NameOr(s_afail, B(ps.afail), "UNKNOWN"), B(ps.afail));
    d.Line("fst: {}", B(ps.fst));
    d.Line("tfx: {}", B(ps.tfx));
    d.Line("tcc: {} ({})", GSUtil::GetTCCName(B(ps.tcc)), B(ps.tcc));
    d.Line("wms: {} ({})", GSUtil::GetWMName(B(ps.wms)), B(ps.wms));
    d.Line("wmt: {} ({})", GSUtil::GetWMName(B(ps.wmt)), B(ps.wmt));
    d.Line("adjs: {}", B(ps.adjs));
    d.Line("adjt: {}", B(ps.adjt));
    d.Line("ltf: {}", B(ps.ltf));
    d.Line("shuffle: {}", B(ps.shuffle));
    d.Line("shuffle_same: {}", B(ps.shuffle_same));
    d.Line("real16src: {}", B(ps.real16src));
    d.Line("process_ba: {}", B(ps.process_ba));
    d.Line("process_rg: {}", B(ps.process_rg));
    d.Line("shuffle_across: {}", B(ps.shuffle_across));
    d.Line("write_rg: {}", B(ps.write_rg));
    d.Line("fbmask: {}", B(ps.fbmask));
    // Prints the shader's own blend formula with its selectors filled in. With a = 0, b = 1, c = 0
    // and d = 1 it reads (Cs - Cd) * As + Cd, the equation of row 10 in m_blendMap. No raw numbers
    // are added here, so a selector outside the names cannot be told from the text.
    d.Line("blend: ({} - {}) * {} + {}", NameOr(s_blend_abd, B(ps.blend_a)), NameOr(s_blend_abd, B(ps.blend_b)),
           NameOr(s_blend_c, B(ps.blend_c)), NameOr(s_blend_abd, B(ps.blend_d)));
    d.Line("fixed_one_a: {}", B(ps.fixed_one_a));
    // The meaning of blend_hw depends on blend_mix, so the table is chosen before the lookup. With
    // blend_hw = 2 the line reads SRC_ALPHA_DST_FACTOR without blend_mix and BMIX1_SRC_HALF with
    // it.
    d.Line("blend_hw: {} ({})", ps.blend_mix ? NameOr(s_blend_mix_hw, B(ps.blend_hw)) : NameOr(s_blend_hw, B(ps.blend_hw)),
           B(ps.blend_hw));
    d.Line("a_masked: {}", B(ps.a_masked));
    d.Line("colclip_hw: {}", B(ps.colclip_hw));
    d.Line("rta_correction: {}", B(ps.rta_correction));
    d.Line("rta_source_correction: {}", B(ps.rta_source_correction));
    d.Line("colclip: {}", B(ps.colclip));
    d.Line("blend_mix: {}", B(ps.blend_mix));
    d.Line("round_inv: {}", B(ps.round_inv));
    d.Line("pabe: {}", B(ps.pabe));
    d.Line("no_color: {}", B(ps.no_color));
    d.Line("no_color1: {}", B(ps.no_color1));
    d.Line("channel: {} ({})", NameOr(s_channel, B(ps.channel)), B(ps.channel));
    d.Line("dither: {} ({})", NameOr(s_dither, B(ps.dither)), B(ps.dither));
    d.Line("dither_adjust: {}", B(ps.dither_adjust));
    d.Line("zclamp: {}", B(ps.zclamp));
    d.Line("tcoffsethack: {}", B(ps.tcoffsethack));
    d.Line("title_hle_a: {}", B(ps.title_hle_a));
    d.Line("title_hle_b: {}", B(ps.title_hle_b));
    d.Line("tex_is_fb: {}", B(ps.tex_is_fb));
    d.Line("automatic_lod: {}", B(ps.automatic_lod));
    d.Line("manual_lod: {}", B(ps.manual_lod));
    d.Line("point_sampler: {}", B(ps.point_sampler));
    d.Line("region_rect: {}", B(ps.region_rect));
    d.Line("scanmsk: {} ({})", GSUtil::GetSCANMSKName(B(ps.scanmsk)), B(ps.scanmsk));
    d.Line("aa1: {} ({})", NameOr(s_aa1, B(ps.aa1)), B(ps.aa1));
    d.Line("abe: {}", B(ps.abe));
    d.Line("sw_aniso: {}", B(ps.sw_aniso));
    d.Line("rov_color: {}", B(ps.rov_color));
    d.Line("rov_depth: {} ({})", NameOr(s_rov_depth, B(ps.rov_depth)), B(ps.rov_depth));
    d.Line("ztst: {} ({})", GSUtil::GetZTSTName(B(ps.ztst)), B(ps.ztst));
    d.Line("zfloor: {}", B(ps.zfloor));
}

// Like DumpPS, leaves heading and indent to the caller; the main depth state and the alpha second
// pass both use it.
void DumpDSS(Dump& d, const GSHWDrawConfig::DepthStencilSelector& dss) {
    d.Line("ztst: {} ({})", GSUtil::GetZTSTName(dss.ztst), static_cast<u32>(dss.ztst));
    d.Line("zwe: {}", static_cast<u32>(dss.zwe));
    d.Line("date: {}", static_cast<u32>(dss.date));
    d.Line("date_one: {}", static_cast<u32>(dss.date_one));
}

// A reverse subtract takes the source from the destination, so its terms are printed the other way
// round to read as ordinary arithmetic. With source factor 4 and destination factor 14 it gives
// "Cd * 1 - Cs * Cs1". An operation that is none of the three known ones prints "Unknown" in place
// of the sign, with both factors still shown.
void DumpEquation(Dump& d, const char* name, u32 op, u32 src, u32 dst) {
    if (op == GSHWDrawConfig::OP_REV_SUBTRACT)
        d.Line("{}: Cd * {} - Cs * {}", name, NameOr(s_factor, dst), NameOr(s_factor, src));
    else
        d.Line("{}: Cs * {} {} Cd * {}", name, NameOr(s_factor, src),
               op == GSHWDrawConfig::OP_ADD ? "+" : op == GSHWDrawConfig::OP_SUBTRACT ? "-" : "Unknown",
               NameOr(s_factor, dst));
}

// Prints the fields even when enable is false, so leftover factors in a disabled state are visible
// and do not mean that blending took place.
void DumpBlend(Dump& d, const GSHWDrawConfig::BlendState& b) {
    d.Line("enable: {}", static_cast<bool>(b.enable));
    d.Line("constant_enable: {}", static_cast<bool>(b.constant_enable));
    d.Line("constant: {}", static_cast<u32>(b.constant));
    DumpEquation(d, "equation", b.op, b.src_factor, b.dst_factor);
    // The alpha line is always written as a sum, whatever b.op holds. It borrows the wording of
    // the colour line, so Cs and Cd stand for the alpha values here.
    DumpEquation(d, "equation_alpha", GSHWDrawConfig::OP_ADD, b.src_factor_alpha, b.dst_factor_alpha);
}
}  // namespace

// The nine flags are all bool, so swapping two at a call compiles without a warning and prints the
// wrong sections. Their order also differs from the output: depth precedes sampler in the
// parameters, but the sampler section is printed first. With all flags false the text still holds
// the fields from topology to colclip_update_area.
std::string GSHWDrawConfig::DumpConfigText(const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth,
                                           bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs,
                                           bool cb_ps) {
    Dump d;
    const u32 topology = static_cast<u32>(conf.topology);
    d.Line("topology: {} ({})", NameOr(s_topology, topology), topology);
    d.Line("require_one_barrier: {}", conf.require_one_barrier);
    d.Line("require_full_barrier: {}", conf.require_full_barrier);
    d.Vec("drawarea", conf.drawarea);
    d.Vec("samplearea", conf.samplearea);
    d.Line("tex_hazard: {}", NameOr(s_tex_hazard, static_cast<u32>(conf.tex_hazard)));
    const u32 da = static_cast<u32>(conf.destination_alpha);
    d.Line("destination_alpha: {} ({})", NameOr(s_dest_alpha, da), da);
    const u32 datm = static_cast<u32>(conf.datm);
    d.Line("datm: {} ({})", NameOr(s_datm, datm), datm);
    d.Line("line_expand: {}", conf.line_expand);
    // In hexadecimal so the channel bits can be read directly: 0x7 is colour without alpha, 0x8
    // alpha alone, matching the masks in IsEffective.
    d.Line("colormask: 0x{:x}", static_cast<u32>(conf.colormask.key));
    d.Line("colclip_mode: {}", NameOr(s_colclip, static_cast<u32>(conf.colclip_mode)));
    // The doubled braces print as single ones. FBP and FBMSK are padded with zeros to four and
    // eight digits, so values of different dumps line up.
    d.Line("colclip_frame: {{ FBP: 0x{:04x}, FBW: {}, PSM: {}, FBMSK: 0x{:08x} }}", B(conf.colclip_frame.FBP),
           B(conf.colclip_frame.FBW), GSUtil::GetPSMName(static_cast<int>(conf.colclip_frame.PSM)),
           B(conf.colclip_frame.FBMSK));
    d.Vec("colclip_update_area", conf.colclip_update_area);

    if (ps) {
        d.Line("ps:");
        d.Push();
        // The helper writes at the current indent, which is why Push comes after the heading and
        // Pop right after the call. The other sections follow the same pattern.
        DumpPS(d, conf.ps);
        d.Pop();
    }
    if (vs) {
        d.Line("vs:");
        d.Push();
        d.Line("fst: {}", static_cast<u32>(conf.vs.fst));
        d.Line("tme: {}", static_cast<u32>(conf.vs.tme));
        d.Line("iip: {}", static_cast<u32>(conf.vs.iip));
        d.Line("point_size: {}", static_cast<u32>(conf.vs.point_size));
        d.Line("expand: {} ({})", NameOr(s_expand, conf.vs.expand), static_cast<u32>(conf.vs.expand));
        d.Pop();
    }
    if (blend) {
        d.Line("blend:");
        d.Push();
        DumpBlend(d, conf.blend);
        d.Pop();
    }
    // Sections are independent: each one opens and closes its own indent, so leaving any of them
    // out does not move the others.
    if (sampler) {
        d.Line("sampler:");
        d.Push();
        d.Line("tau: {}", static_cast<u32>(conf.sampler.tau));
        d.Line("tav: {}", static_cast<u32>(conf.sampler.tav));
        d.Line("biln: {}", static_cast<u32>(conf.sampler.biln));
        d.Line("triln: {} ({})", NameOr(s_triln, conf.sampler.triln), static_cast<u32>(conf.sampler.triln));
        d.Line("lodclamp: {}", static_cast<u32>(conf.sampler.lodclamp));
        d.Pop();
    }
    if (depth) {
        d.Line("depth:");
        d.Push();
        DumpDSS(d, conf.depth);
        d.Pop();
    }
    // The pass is printed in full even if its enable field is false; the flag chooses what to
    // print, not what the draw does.
    if (alpha_second_pass) {
        const AlphaSecondPass& a = conf.alpha_second_pass;
        d.Line("alpha_second_pass:");
        d.Push();
        d.Line("enable: {}", static_cast<bool>(a.enable));
        d.Line("require_one_barrier: {}", static_cast<bool>(a.require_one_barrier));
        d.Line("require_full_barrier: {}", static_cast<bool>(a.require_full_barrier));
        d.Line("colormask: 0x{:x}", static_cast<u32>(a.colormask.key));
        d.Line("ps_aref: {}", a.ps_aref);
        d.Line("ps:");
        // Second indent level: the fields of this selector sit below the pass's own "ps:" heading
        // and cannot be mistaken for those of the main shader.
        d.Push();
        DumpPS(d, a.ps);
        d.Pop();
        d.Line("dss:");
        d.Push();
        DumpDSS(d, a.dss);
        d.Pop();
        // Closes the level opened under "alpha_second_pass:"; the Pop before it closed only
        // "dss:".
        d.Pop();
    }
    if (blend_multi_pass) {
        const BlendMultiPass& m = conf.blend_multi_pass;
        d.Line("blend_multi_pass:");
        d.Push();
        d.Line("enable: {}", static_cast<bool>(m.enable));
        d.Line("no_color1: {}", static_cast<u32>(m.no_color1));
        // Zero prints as "Unknown" here, where DumpPS prints "Off" for it. Names come from
        // s_blend_hw alone, with no switch to the blend_mix names.
        d.Line("blend_hw: {} ({})", m.blend_hw >= 1 ? NameOr(s_blend_hw, m.blend_hw) : "Unknown",
               static_cast<u32>(m.blend_hw));
        d.Line("dither: {}", static_cast<u32>(m.dither));
        d.Line("blend:");
        d.Push();
        // Same helper as for the main blend state, so the two equations can be compared directly.
        DumpBlend(d, m.blend);
        d.Pop();
        d.Pop();
    }
    // Constants are printed as stored, with no scaling undone, so they are the numbers held in the
    // configuration and not pixel values worked out from them.
    if (cb_vs) {
        const VSConstantBuffer& c = conf.cb_vs;
        d.Line("cb_vs:");
        d.Push();
        d.Vec("vertex_scale", c.vertex_scale);
        d.Vec("vertex_offset", c.vertex_offset);
        d.Vec("texture_scale", c.texture_scale);
        d.Vec("texture_offset", c.texture_offset);
        d.Vec("point_size", c.point_size);
        d.Line("max_depth: {}", c.max_depth);
        d.Line("line_aa1_width: {}", c.line_aa1_width);
        d.Pop();
    }
    if (cb_ps) {
        const PSConstantBuffer& c = conf.cb_ps;
        d.Line("cb_ps:");
        d.Push();
        d.Vec("FogColor_AREF", c.FogColor_AREF);
        d.Vec("WH", c.WH);
        d.Vec("TA_MaxDepth_Af", c.TA_MaxDepth_Af);
        d.Vec("FbMask", c.FbMask);
        d.Vec("HalfTexel", c.HalfTexel);
        d.Vec("MinMax", c.MinMax);
        d.Vec("LODParams", c.LODParams);
        d.Vec("STRange", c.STRange);
        d.Vec("ChannelShuffle", c.ChannelShuffle);
        d.Vec("ChannelShuffleOffset", c.ChannelShuffleOffset);
        d.Vec("TCOffsetHack", c.TCOffsetHack);
        d.Vec("STScale", c.STScale);
        // The matrix is written one row per line, numbered 0 to 3, because Vec handles a single
        // vector.
        d.Vec("DitherMatrix_0", c.DitherMatrix[0]);
        d.Vec("DitherMatrix_1", c.DitherMatrix[1]);
        d.Vec("DitherMatrix_2", c.DitherMatrix[2]);
        d.Vec("DitherMatrix_3", c.DitherMatrix[3]);
        d.Vec("ScaleFactor", c.ScaleFactor);
        d.Line("LineCovScale: {}", c.LineCovScale);
        d.Pop();
    }
    // By now the indent is back at zero, as each section has undone its own pushes.
    return d.Take();
}

// Passes its flags on in the order it receives them, so the two parameter lists have to stay
// identical.
void GSHWDrawConfig::DumpConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps, bool vs, bool blend,
                                bool depth, bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs,
                                bool cb_ps) {
    // Mode "w" empties an existing file at the moment it opens, so a dump replaces the earlier one
    // at that path and never appends to it.
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "w");
    // A file that cannot be opened ends the call quietly: the caller gets no result to check, and
    // the text is not built at all.
    if (!fp)
        return;
    const std::string text =
        DumpConfigText(conf, ps, vs, blend, depth, sampler, alpha_second_pass, blend_multi_pass, cb_vs, cb_ps);
    std::fwrite(text.data(), 1, text.size(), fp.get());
}
