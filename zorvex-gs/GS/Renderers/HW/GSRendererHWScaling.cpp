// Scaling draws: with native scaling on, draws that shrink a texture into a smaller buffer or stretch
// a small buffer back up are drawn at scale 1 while the rest of the frame is upscaled.
#include "GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr u32 ATST_NEVER = 0, AFAIL_RGB_ONLY = 3, ZTST_ALWAYS = 1;
constexpr u32 MMIN_LINEAR = 1;
constexpr u32 TFX_MODULATE = 0;

inline const GSPixelFormatInfo& Fmt(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }

struct SpriteSize {
    int tex_w, tex_h, pix_w, pix_h;
};

}  // namespace

// Sorts the draw by comparing the pixels it covers with the texels it spans. 1 comes from the
// shrinking branch, 2 from a stretch of four times or more or from offset copies of one sprite,
// and 0 when no scaling form matches. -1 comes from the size comparison, before the filter and
// format tests, or from copies whose source target is already kept native.
int GSRendererHW::IsScalingDraw(Source* src, bool no_gaps) {
    const u8 native_scaling = GSConfig.NativeScaling;
    if (native_scaling == 0)
        return 0;
    const GSVertexTrace& vt = m_vertex_trace;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GSDrawingContext& ctx = *m_current_context;
    const GIFRegALPHA& A = ctx.ALPHA;

    alignas(16) float pmin[4], pmax[4], tmin[4], tmax[4];
    _mm_store_ps(pmin, vt.m_min.p);
    _mm_store_ps(pmax, vt.m_max.p);
    _mm_store_ps(tmin, vt.m_min.t);
    _mm_store_ps(tmax, vt.m_max.t);
    const int draw_w = static_cast<int>(pmax[0] - pmin[0]);
    const int draw_h = static_cast<int>(pmax[1] - pmin[1]);
    const int tex_w = std::min(1 << TEX0.TW, static_cast<int>(tmax[0] - tmin[0]));
    const int tex_h = std::min(1 << TEX0.TH, static_cast<int>(tmax[1] - tmin[1]));
    const Target* origin = src ? src->from_target : nullptr;
    const bool from_target = origin != nullptr;
    // True when the GS equation (A - B) * C + D leaves something other than the plain source
    // colour. A = 0, B = 1, C = 2, FIX = 128, D = 1 gives (Cs - Cd) * 1 + Cd = Cs and counts as no
    // blend.
    const bool blend_real =
        ((A.A != A.B && !(A.C == 2 && A.FIX == 0)) || A.D != 0) && !(A.A == 0 && A.B == A.D && A.C == 2 && A.FIX == 128);
    const bool fix_one = PRIM.ABE && A.C == 2 && A.FIX == 255;

    // Spans under one pixel or texel truncate to 0 and must leave here, because the stretch test
    // divides by tex_w and tex_h.
    if (draw_w == 0 || draw_h == 0 || tex_w == 0 || tex_h == 0)
        return 0;
    bool one_to_one;
    if (std::abs(draw_w - tex_w) > 1 || std::abs(draw_h - tex_h) > 1) {
        if (!src || (!from_target && m_index_queue->count == 2))
            return -1;
        one_to_one = false;
    } else {
        if (!src || !from_target || origin->kept_native || native_scaling > 2)
            return -1;
        one_to_one = true;
    }

    const u32 fb = static_cast<u32>(FRAME.FBP) * 32;
    const bool o = TEX0.TBP0 == fb;
    const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];
    const bool next_reads = m_environment.PRIM.TME && next.TEX0.TBP0 == fb && next.TEX1.MMAG;
    const GSVector4i draw_rect = m_draw_rect;
    const GSVector4i tex_rect(static_cast<int>(tmin[0]), static_cast<int>(tmin[1]), static_cast<int>(tmax[0]),
                              static_cast<int>(tmax[1]));
    const GS_PRIM_CLASS cls = vt.m_primclass;
    if (!PRIM.TME || !(next_reads || ctx.TEX1.MMAG) || (cls != GS_TRIANGLE_CLASS && cls != GS_SPRITE_CLASS) ||
        (o && gstc::Intersects(draw_rect, tex_rect)) || IsMipMapDraw() || Fmt(static_cast<u32>(TEX0.PSM)).transferBits <= 8)
        return 0;

    // Both axes must shrink to three quarters or less: 640x448 into 320x224 passes (480 >= 320,
    // 336 >= 224), into 512x448 does not (480 < 512).
    bool w = static_cast<float>(tex_w) * 0.75f >= static_cast<float>(draw_w) &&
             static_cast<float>(tex_h) * 0.75f >= static_cast<float>(draw_h);
    // When the environment's context draws the other way, reading this buffer and writing the one
    // read here, a smaller reduction on both axes is enough.
    if (draw_h < tex_h && draw_w < tex_w && TEX0.TBP0 == static_cast<u32>(next.FRAME.FBP) * 32 &&
        fb == next.TEX0.TBP0)
        w = true;
    bool I = true;
    if (ctx.TEX1.MMIN != MMIN_LINEAR && from_target) {
        const GSVector4i ref = origin->valid;
        const GSVector2i size = src->region.GetSize(src->unscaled_size.x, src->unscaled_size.y);
        const int hh = src->region.HasY() ? size.y / 2 : ref.height() / 2;
        const int hw = src->region.HasX() ? size.x / 2 : ref.width() / 2;
        // Passes when the draw reads at least half of the region or valid area on one axis: a
        // valid area of 640x448 makes the limits 320 and 224, so a 256x224 read passes by its
        // height.
        I = origin->kept_native || native_scaling > 2 || tex_h >= hh || tex_w >= hw;
    }
    const bool J = TEX0.TBW >= FRAME.FBW && w;
    const bool coverage = no_gaps || (cls == GS_SPRITE_CLASS && SpriteDrawWithoutGaps());

    bool repeated = false;
    if (J) {
        if (draw_w >= m_read_circuits.GetResolution().x || !I || o)
            return 0;
        if (!coverage) {
            repeated = true;
        } else {
            // This test comes before the destination alpha one: a draw that discards the old
            // colour is accepted whatever its blend factor or mask.
            if (IsDiscardingDstRGB())
                return 1;
            if (PRIM.ABE && A.C == 1)
                return 0;
            if ((static_cast<u32>(FRAME.FBMSK) & Fmt(static_cast<u32>(FRAME.PSM)).colorBitMask) >= 0x1000000)
                return fix_one ? 1 : 0;
            if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_RGB_ONLY)
                return FRAME.PSM != 0 ? 1 : (fix_one ? 1 : 0);
            return 1;
        }
    } else if (FRAME.FBW >= TEX0.TBW && (draw_w / tex_w >= 4 || draw_h / tex_h >= 4)) {
        // Integer division asks for a full fourfold stretch on either axis: 64 texels to 256
        // pixels gives 4, while 255 pixels gives 3 and takes the last branch.
        if (!coverage)
            repeated = true;
        else
            return o ? 0 : (blend_real ? 2 : 0);
    } else {
        repeated = true;
    }
    if (!repeated)
        return 0;

    // Several offset copies of one sprite.
    if (cls != GS_SPRITE_CLASS || m_index_queue->count <= 2 || !ctx.TEX1.MMAG || !from_target ||
        (TEST.ZTE && TEST.ZTST != ZTST_ALWAYS) || !blend_real ||
        Fmt(static_cast<u32>(TEX0.PSM)).bitsPerPixel != Fmt(static_cast<u32>(FRAME.PSM)).bitsPerPixel)
        return 0;
    const GSVertex* v = m_vertex_queue->data;
    const int stw = 1 << src->TEX0.TW, sth = 1 << src->TEX0.TH;
    // Vertex positions and U, V carry four fraction bits, hence the shift: U from 8 to 1032 spans
    // 64 texels. S and T are fractions of the texture size and are multiplied by it.
    auto measure = [&](const GSVertex& a, const GSVertex& b) {
        SpriteSize s;
        if (PRIM.FST) {
            s.tex_w = (static_cast<int>(b.U) - static_cast<int>(a.U)) >> 4;
            s.tex_h = (static_cast<int>(b.V) - static_cast<int>(a.V)) >> 4;
        } else {
            s.tex_w = static_cast<int>(b.S * static_cast<float>(stw)) - static_cast<int>(a.S * static_cast<float>(stw));
            s.tex_h = static_cast<int>(b.T * static_cast<float>(sth)) - static_cast<int>(a.T * static_cast<float>(sth));
        }
        s.pix_w = (static_cast<int>(b.X) - static_cast<int>(a.X)) >> 4;
        s.pix_h = (static_cast<int>(b.Y) - static_cast<int>(a.Y)) >> 4;
        return s;
    };
    const SpriteSize first = measure(v[0], v[1]);
    const bool shrink = first.pix_h < first.tex_h || first.pix_w < first.tex_w;
    if (one_to_one) {
        // A same-size copy must be additive, Cs * C + Cd, with the texture modulated by a vertex
        // colour of 64, which is half brightness since 128 stands for 1.
        alignas(16) s32 cmin[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cmin), vt.m_min.c);
        if (!PRIM.ABE || A.A != 0 || A.B != 2 || (A.C == 2 && A.FIX == 0) || A.D != 1 || TEX0.TFX != TFX_MODULATE ||
            shrink || cmin[0] != 64 || cmin[1] != 64 || cmin[2] != 64 || vt.m_eq == 0)
            return 0;
    } else if (shrink) {
        return 0;
    }
    // The union of offset copies is slightly larger than one copy: 320x224 sprites shifted by up
    // to 4 pixels on both axes cover 324x228 and pass, while a row of tiles is far wider than its
    // first sprite and fails.
    if (!((draw_w != first.pix_w && draw_h != first.pix_h) || (tex_h != first.tex_h && tex_w != first.tex_w)) ||
        std::abs(draw_w - first.pix_w) > 4 || std::abs(draw_h - first.pix_h) > 4)
        return 0;
    const u32 n = std::min(m_index_queue->count, m_vertex_queue->count) & ~1u;
    for (u32 i = 2; i + 1 < n; i += 2) {
        const SpriteSize s = measure(v[i], v[i + 1]);
        if (std::abs(s.pix_w - draw_w) > 4 || std::abs(s.pix_h - draw_h) > 4)
            return 0;
        if ((tex_w == s.tex_w && draw_w == s.pix_w) || (draw_h == s.pix_h && tex_h == s.tex_h))
            return 0;
        if (s.tex_w != first.tex_w || s.tex_h != first.tex_h || s.pix_w != first.pix_w || s.pix_h != first.pix_h)
            return 0;
    }
    return origin->kept_native ? -1 : 2;
}
