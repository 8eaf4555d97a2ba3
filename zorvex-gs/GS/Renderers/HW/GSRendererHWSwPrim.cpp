// Drawing small primitives on the CPU straight into GS memory: the general path runs the software
// rasterizer on the current draw, the rectangle path copies a whole texture at 1:1. Afterwards the
// texture cache is told what changed, so later lookups take the new pixels from memory.
#include "GS/GSLocalMemory.h"
#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"
#include "GS/Renderers/SW/GSRendererSW.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using gshw::Lane;
inline s32 Trunc(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }

constexpr u32 kPSMCT32 = 0, kPSMCT24 = 1, kPSMT8H = 27;
constexpr u32 kPrimTriStrip = 4, kPrimSprite = 6;
constexpr u32 kZtstAlways = 1, kZtstGequal = 2, kZtstGreater = 3;
constexpr u32 kAtstNever = 0, kAfailZbOnly = 2, kTfxModulate = 0;

constexpr u32 kEqColour = 0xFFFF;
constexpr u32 kEqZ = 1u << 18;
constexpr u32 kEqQ = 1u << 22;

// The dither matrix outlives draws and is rebuilt only when DIMX changes.
struct DitherCache {
    u64 dimx = ~u64{0};
    alignas(32) u8 table[128] = {};
};
thread_local DitherCache s_dither;

// The draw record of one CPU draw. The draw is finished before the record goes, so its palette
// and dither copies live inside it.
class CpuDrawData final : public isa_native::GSRasterizerData {
public:
    alignas(32) u32 clut[256] = {};
    alignas(32) u8 dither[128] = {};
};

}  // namespace

bool GSRendererHW::CanUseSwPrimRender(bool frame_not_written, bool depth_not_used, bool textured_sprite) {
    const u32 max_width = GSConfig.CpuPrimRenderWidth;
    const u32 level = GSConfig.CpuPrimRenderLevel;
    if (max_width == 0 || frame_not_written || !depth_not_used)
        return false;
    if (level == 0 && !textured_sprite)
        return false;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 fbw = static_cast<u32>(FRAME.FBW);
    if (fbw > max_width && fbw != 32)
        return false;
    if (level < 2 && (IsMipMapActive() || !IsOpaque()))
        return false;
    if (m_split_shuffle.pages != 0)
        return false;

    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const u32 fpsm = static_cast<u32>(FRAME.PSM);
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
    Target* src_target =
        m_texture_mapping ? g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(TEX0.TBP0), TEX0.PSM) : nullptr;

    if (!src_target) {
        const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
        const u32 chan = GSLocalMemory::m_psm[fpsm].colorBitMask;
        const u32 alpha_bits = chan & 0xFF000000u, colour_bits = chan & 0x00FFFFFFu;
        const u32 masked_alpha = fbmsk & alpha_bits, masked_colour = fbmsk & colour_bits;
        const bool partial_alpha = masked_alpha != 0 && masked_alpha != alpha_bits;
        const bool partial_colour = masked_colour != 0 && masked_colour != colour_bits;
        bool frame_check =
            fbmsk != 0 && (GSLocalMemory::m_psm[fpsm].bitsPerPixel == 16 || partial_alpha || partial_colour);
        if (!frame_check) {
            if (!m_prim_reg->ABE || (m_vertex_trace.m_eq & kEqColour) != kEqColour)
                return true;
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            const auto& range = m_vertex_trace.m_alpha.pair[0];
            if (ALPHA.D == 0 && (ALPHA.A == ALPHA.B || range.max == 0))
                return true;
            if (ALPHA.A == 0 && ALPHA.B == ALPHA.D && range.min == 0x80 && range.max == 0x80)
                return true;
            frame_check = true;
        }
        // The frame's target holds the newest pixels unless local memory was written over all of
        // what the draw covers.
        Target* rt = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(FRAME.FBP * 32), fpsm);
        if (!rt)
            return true;
        if (rt->dirty.empty())
            return false;
        const GSVector4i d = rt->dirty.GetTotalRect(rt->TEX0, GSVector2i(rt->unscaled_size.x, rt->unscaled_size.y));
        return m_draw_rect.x >= d.x && m_draw_rect.y >= d.y && m_draw_rect.z <= d.z && m_draw_rect.w <= d.w;
    }

    // The texture lies in a render target: local memory may be stale there.
    Target* rt = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(FRAME.FBP * 32), fpsm);
    if (!IsOpaque() && rt && rt->dirty.empty() &&
        (rt->valid_rgb || (GSLocalMemory::m_psm[fpsm].colorBitMask & 0xFFFFFF) == 0)) {
        if ((GSLocalMemory::m_psm[fpsm].colorBitMask & 0xFF000000u) == 0 ||
            (rt->valid_alpha_low && rt->valid_alpha_high))
            return false;
    }

    const u32 tpsm = static_cast<u32>(TEX0.PSM);
    const u32 tbp = static_cast<u32>(TEX0.TBP0), tbw = static_cast<u32>(TEX0.TBW);
    const GSState::TextureMinMaxResult tmm = GetTextureMinMax(TEX0, m_draw_regs.CLAMP, m_vertex_trace.IsLinear(), true);
    const GSVector4i tr = tmm.texel_rect;
    const u32 tstart = GSLocalMemory::GetStartBlockAddress(tbp, tbw, tpsm, tr);
    u32 tend = GSLocalMemory::GetEndBlockAddress(tbp, tbw, tpsm, tr);
    if (tend < tstart)
        tend += 0x4000;
    const bool same_swizzle = GSUtil::HasSameSwizzleBits(tpsm, static_cast<u32>(src_target->TEX0.PSM));
    const bool sprite = m_vertex_trace.m_primclass == GS_SPRITE_CLASS;
    const u32 sbp = static_cast<u32>(src_target->TEX0.TBP0), sbw = static_cast<u32>(src_target->TEX0.TBW);
    const u32 spsm = static_cast<u32>(src_target->TEX0.PSM);
    for (size_t i = 0; i < src_target->dirty.size(); i++) {
        const GSVector4i dr = src_target->dirty.GetDirtyRect(i, src_target->TEX0, GSVector4i(0, 0, 2048, 2048), true);
        if (dr.rempty())
            continue;
        const u32 ds = GSLocalMemory::GetStartBlockAddress(sbp, sbw, spsm, dr);
        u32 de = GSLocalMemory::GetEndBlockAddress(sbp, sbw, spsm, dr);
        if (de < ds)
            de += 0x4000;
        if (ds <= tstart && de >= tend)
            return true;
        if (ds <= tend && de >= tstart && (same_swizzle || sprite))
            return false;
    }
    if (same_swizzle)
        return false;
    if (GSLocalMemory::m_psm[tpsm].bitsPerPixel == 16 && src_target->used_as_32bit)
        return false;
    GSVector4i in_target = g_texture_cache->TranslateAlignedRectByPage(src_target, tbp, tpsm, tbw, tr, true);
    const GSVector4i& v = src_target->valid;
    in_target = GSVector4i(std::max(in_target.x, v.x), std::max(in_target.y, v.y), std::min(in_target.z, v.z),
                           std::min(in_target.w, v.w));
    if (!in_target.rempty()) {
        // The cache reads nothing back from a target that memory holds newer pixels of somewhere:
        // then neither memory nor the target has the whole texture for the CPU.
        if (!src_target->dirty.empty())
            return false;
        g_texture_cache->Read(src_target, v);
    }
    return true;
}

bool isa_native::GSRendererHWFunctions::SwPrimRender(GSRendererHW& hw, bool invalidate_tc, bool add_ee_transfer) {
    const GSDrawingContext& ctx = *hw.m_current_context;
    const GSDrawingEnvironment& env = hw.m_active_env ? *hw.m_active_env : hw.m_environment;
    const GIFRegPRIM& PRIM = *hw.m_prim_reg;
    const GSRendererHW::DrawRegs& regs = hw.m_draw_regs;
    GSVertexTrace& vt = hw.m_vertex_trace;
    const u32 primclass = static_cast<u32>(vt.m_primclass);
    const GSVertexQueue& vq = *hw.m_vertex_queue;
    const GSIndexQueue& iq = *hw.m_index_queue;
    if (primclass > GS_SPRITE_CLASS || vq.count == 0)
        return false;

    const u32 fpsm_reg = static_cast<u32>(regs.FRAME.PSM);

    CpuDrawData data;
    data.primClass = primclass;

    // Step 1: software vertices; every index must name a converted vertex.
    const bool mip = hw.IsMipMapActive();
    u32 n = vq.count;
    const u32 m = iq.count;
    for (u32 k = 0; k < m; k++)
        n = std::max<u32>(n, iq.data[k] + 1u);
    n = std::min<u32>(n, vq.count);
    bool qdiv = false;
    if (PRIM.TME && !PRIM.FST && !mip) {
        const bool q_equal = (vt.m_eq & kEqQ) != 0;
        qdiv = (primclass == GS_SPRITE_CLASS && !q_equal) || (q_equal && Lane(vt.m_min.t, 2) != 1.0f);
    }
    // Only the software renderer's opening fills the conversion table, and a hardware session never
    // opens it: the first CPU draw fills it here.
    if (!GSVertexSW::s_cvb[0])
        GSVertexSW::InitStatic();
    hw.m_sw_vertices.resize((n + 1) & ~1u);
    GSVertexSW::s_cvb[GSVertexSW::CvbIndex(primclass, PRIM.TME, PRIM.FST, qdiv)](&ctx, hw.m_sw_vertices.data(), vq.data,
                                                                                 n);
    data.vertices = hw.m_sw_vertices.data();
    data.vertexCount = static_cast<int>(n);
    data.indices = iq.data;
    data.indexCount = static_cast<int>(m);
    data.scanMask = static_cast<u8>(env.SCANMSK.MSK);

    // Step 2: the bounding box, whole pixels outward, within the scissor.
    const GSVector4i& sc = ctx.scissor_rect;
    GSVector4i bb(Trunc(std::floor(Lane(vt.m_min.p, 0))), Trunc(std::floor(Lane(vt.m_min.p, 1))),
                  Trunc(std::ceil(Lane(vt.m_max.p, 0))), Trunc(std::ceil(Lane(vt.m_max.p, 1))));
    bb = GSVector4i(std::clamp(bb.x, sc.x, sc.z), std::clamp(bb.y, sc.y, sc.w), std::clamp(bb.z, sc.x, sc.z),
                    std::clamp(bb.w, sc.y, sc.w));
    if (primclass == GS_POINT_CLASS || primclass == GS_LINE_CLASS) {
        if (bb.x == bb.z)
            bb.z++;
        if (bb.y == bb.w)
            bb.w++;
    }
    data.bbox = bb;
    data.scissor = sc;

    // Step 3: the selector and constants, by the software renderer's rules over this draw's
    // registers. The draw's own copies of the palette and dither table live in the record, and each
    // texture level is one of this renderer's linear copies, re-targeted and refreshed from local
    // memory for this draw: nothing tells these copies when memory changes between draws.
    struct Sink final : isa_native::GSScanlineDeriveSink {
        GSRendererHW& hw;
        CpuDrawData& data;
        Sink(GSRendererHW& hw, CpuDrawData& data) : hw(hw), data(data) {}
        u32* Palette() override { return data.clut; }
        u8* DitherCopy() override { return data.dither; }
        GSTextureCacheSW::Texture* Level(int level, const GIFRegTEX0& TEX0, u32 tw0, const GSVector4i& rect) override {
            const GIFRegTEXA& TEXA = hw.m_draw_regs.TEXA;
            std::unique_ptr<GSTextureCacheSW::Texture>& t = hw.m_sw_textures[level];
            if (!t)
                t = std::make_unique<GSTextureCacheSW::Texture>(hw.m_local_mem, tw0, TEX0, TEXA);
            else
                t->Reset(tw0, TEX0, TEXA);
            const bool ok = t->Update(rect);
            data.global.textures[level] = t->buffer;
            return ok ? t.get() : nullptr;
        }
    } sink(hw, data);
    // The draw's registers, which may differ from the context's; the rest is the context's.
    GSDrawingContext draw_ctx = ctx;
    draw_ctx.FRAME = regs.FRAME;
    draw_ctx.ZBUF = regs.ZBUF;
    draw_ctx.TEST = regs.TEST;
    draw_ctx.TEX0 = regs.TEX0;
    draw_ctx.CLAMP = regs.CLAMP;
    // Divided coordinates are texel positions already, as FST ones are; so are a sprite's undivided
    // ones when its q is 1 everywhere.
    const bool texels = qdiv || (primclass == GS_SPRITE_CLASS && (vt.m_eq & kEqQ) != 0);
    const bool aa1 = (primclass == GS_LINE_CLASS || primclass == GS_TRIANGLE_CLASS) && PRIM.AA1;
    const isa_native::GSScanlineDeriveInputs in{draw_ctx, env, regs.TEXA, PRIM, texels, aa1, s_dither.dimx,
                                                s_dither.table};
    if (!isa_native::DeriveScanlineGlobalData(hw, in, data, sink))
        return false;
    // Colour and depth over the same pages: the rasterizer takes those rows a pixel at a time, each
    // pixel's depth after its colour, as the GS writes them.
    {
        const GSScanlineSelector sel = data.global.selector;
        if ((sel.fwrite || sel.ftest) && (sel.zw || sel.ztest) && (sel.fwrite || sel.zw) &&
            ctx.fb_offset.pageLooperForRect(bb).meets(ctx.zb_offset.pageLooperForRect(bb))) {
            data.rowOrder = true;
            data.global.selector.notest = 0;
        }
    }

    // Step 4: draw on this thread.
    if (!hw.m_single_rasterizer)
        hw.m_single_rasterizer = std::make_unique<isa_native::GSSingleRasterizer>();
    hw.m_single_rasterizer->Draw(data);

    // Step 5: the cache learns what changed, and only the channels that did.
    const u32 fbp = static_cast<u32>(regs.FRAME.FBP * 32), fbw = static_cast<u32>(regs.FRAME.FBW);
    if (invalidate_tc && g_texture_cache) {
        u32 written_psm = fpsm_reg;
        if (GSLocalMemory::m_psm[fpsm_reg].bitsPerPixel == 32 && (fpsm_reg & 0xF) == 0) {
            if (regs.FRAME.FBMSK == 0xFF000000u)
                written_psm = kPSMCT24;
            else if (regs.FRAME.FBMSK == 0x00FFFFFFu)
                written_psm = kPSMT8H;
        }
        g_texture_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(fbp, fbw, written_psm), bb, true);
    }
    // Step 6: later draws see the area as written by the EE.
    if (add_ee_transfer) {
        GIFRegBITBLTBUF blit{};
        blit.DBP = fbp;
        blit.DBW = fbw;
        blit.DPSM = fpsm_reg;
        hw.m_transfer_list.push_back(GSState::GSTransferRecord{blit, GSState::s_n, bb, 0});
    }
    return true;
}

namespace {

// Every pixel the draw can reach, a pixel wider than its rectangle to the right and below.
GSVector4i CpuDrawReach(const GSVertexTrace& vt, const GSVector4i& sc, bool aa1) {
    const int grow = aa1 ? 1 : 0;
    GSVector4i r(Trunc(std::floor(Lane(vt.m_min.p, 0))) - grow, Trunc(std::floor(Lane(vt.m_min.p, 1))) - grow,
                 Trunc(std::floor(Lane(vt.m_max.p, 0))) + 2 + grow, Trunc(std::floor(Lane(vt.m_max.p, 1))) + 2 + grow);
    return GSVector4i(std::max(r.x, sc.x), std::max(r.y, sc.y), std::min(r.z, sc.z), std::min(r.w, sc.w));
}

inline u32 DepthPsm(const GIFRegZBUF& z) { return static_cast<u32>(z.U64 >> 24) & 0x3F; }

}  // namespace

bool GSRendererHW::FrameAndDepthMeet() const {
    const GIFRegFRAME& F = m_draw_regs.FRAME;
    const GIFRegZBUF& Z = m_draw_regs.ZBUF;
    const u32 fbp = static_cast<u32>(F.FBP) * 32, zbp = static_cast<u32>(Z.ZBP) * 32;
    const u32 bw = static_cast<u32>(F.FBW), fpsm = static_cast<u32>(F.PSM), zpsm = DepthPsm(Z);
    const GSVector4i r = CpuDrawReach(m_vertex_trace, m_current_context->scissor_rect, m_prim_reg->AA1);
    if (r.rempty())
        return false;
    // The page ranges first, which rule out nearly every draw: a rectangle's pages run from its
    // top-left pixel's to its bottom-right pixel's, and page numbers wrap at 512. Both bases are
    // whole pages.
    if (bw != 0) {
        auto span = [&](u32 bp, u32 psm, s64& first, s64& last) {
            const GSVector2i pg = GSLocalMemory::m_psm[psm].pageSize;
            first = static_cast<s64>(bp / 32) + static_cast<s64>(r.y / pg.y) * bw + r.x / pg.x;
            last = static_cast<s64>(bp / 32) + static_cast<s64>((r.w - 1) / pg.y) * bw + (r.z - 1) / pg.x;
        };
        s64 fa, fb, za, zb;
        span(fbp, fpsm, fa, fb);
        span(zbp, zpsm, za, zb);
        if (fb - fa < 511 && zb - za < 511) {
            fb -= fa & ~s64{511}, fa &= 511;
            zb -= za & ~s64{511}, za &= 511;
            bool near = false;
            for (s64 k = -512; k <= 512; k += 512)
                near = near || (fa + k <= zb && za <= fb + k);
            if (!near)
                return false;
        }
    }
    return GSLocalMemory::GetOffset(fbp, bw, fpsm)
        .pageLooperForRect(r)
        .meets(GSLocalMemory::GetOffset(zbp, bw, zpsm).pageLooperForRect(r));
}

bool GSRendererHW::DrawFrameAndDepthOnCpu() {
    if (m_vertex_trace.m_primclass > GS_SPRITE_CLASS || m_vertex_queue->count == 0)
        return false;
    const GIFRegFRAME& F = m_draw_regs.FRAME;
    const GIFRegZBUF& Z = m_draw_regs.ZBUF;
    const u32 fbp = static_cast<u32>(F.FBP) * 32, zbp = static_cast<u32>(Z.ZBP) * 32;
    const u32 bw = static_cast<u32>(F.FBW), fpsm = static_cast<u32>(F.PSM), zpsm = DepthPsm(Z);
    const GSVector4i r = CpuDrawReach(m_vertex_trace, m_current_context->scissor_rect, m_prim_reg->AA1);

    // What the draw reads goes into GS memory first, from whichever target drew it last: its frame
    // and depth words and its texels.
    EndChannelShuffleRun();
    CopyBackTemporaryDepth();
    GSTextureCache::BufferArea areas[2 + 7] = {{fbp, bw, fpsm, r}, {zbp, bw, zpsm, r}};
    size_t n = 2;
    if (m_prim_reg->TME) {
        const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
        const GSState::TextureMinMaxResult tmm =
            GetTextureMinMax(TEX0, m_draw_regs.CLAMP, m_vertex_trace.IsLinear(), true);
        areas[n++] = {static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM),
                      tmm.texel_rect};
        if (IsMipMapActive()) {
            const u32 levels = std::min<u32>(static_cast<u32>(m_current_context->TEX1.MXL), 6);
            for (u32 l = 1; l <= levels; l++) {
                const GIFRegTEX0 t = GetTex0Layer(l);
                areas[n++] = {static_cast<u32>(t.TBP0), static_cast<u32>(t.TBW), static_cast<u32>(t.PSM),
                              GSVector4i(0, 0, 1 << t.TW, 1 << t.TH)};
            }
        }
    }
    g_texture_cache->ReadTargetsOver(std::span<const GSTextureCache::BufferArea>(areas, n));
    // Then the cache lets go of what the draw writes, as under an upload of those words.
    GIFRegBITBLTBUF frame{};
    frame.DBP = fbp;
    frame.DBW = bw;
    frame.DPSM = fpsm;
    GIFRegBITBLTBUF depth = frame;
    depth.DBP = zbp;
    depth.DPSM = zpsm;
    InvalidateVideoMem(frame, r);
    if (!Z.ZMSK)
        InvalidateVideoMem(depth, r);
    if (!m_sw_prim_render(*this, false, true))
        return false;
    if (!Z.ZMSK)
        m_transfer_list.push_back(GSTransferRecord{depth, s_n, r, 0});
    return true;
}

bool GSRendererHW::CanUseSwSpriteRender() {
    const GSVector4i r = m_draw_rect;
    const int w = r.z - r.x, h = r.w - r.y;
    if ((r.x & 1) || (r.y & 1) || (w & 1) || (h & 1) || w > 64 || h > 64)
        return false;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const u32 count = m_vertex_queue->count;
    const GSVertexTrace& vt = m_vertex_trace;
    if (PRIM.PRIM == kPrimSprite && vt.m_primclass == GS_SPRITE_CLASS && count == 2) {
    } else if (PRIM.PRIM == kPrimTriStrip && vt.m_primclass == GS_TRIANGLE_CLASS && count == 4) {
        if (!(vt.m_eq & kEqZ))
            return false;
        if (PRIM.IIP && (vt.m_eq & kEqColour) != kEqColour)
            return false;
        if (PRIM.TME && !PRIM.FST && !(vt.m_eq & kEqQ))
            return false;
    } else {
        return false;
    }
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (TEST.ZTE) {
        if (TEST.ZTST == kZtstGequal || TEST.ZTST == kZtstGreater)
            return false;
        if (TEST.ZTST == kZtstAlways && !m_draw_regs.ZBUF.ZMSK &&
            !(TEST.ATE && TEST.ATST == kAtstNever && TEST.AFAIL != kAfailZbOnly))
            return false;
    }
    if (m_draw_regs.FRAME.PSM != kPSMCT32)
        return false;
    if (!PRIM.TME)
        return true;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    if (TEX0.PSM != kPSMCT32 || IsMipMapActive())
        return false;
    const float umin = Lane(vt.m_min.t, 0), vmin = Lane(vt.m_min.t, 1);
    const float urange = Lane(vt.m_max.t, 0) - umin, vrange = Lane(vt.m_max.t, 1) - vmin;
    const float tw = static_cast<float>(1 << TEX0.TW), th = static_cast<float>(1 << TEX0.TH);
    return std::fabs(umin) <= 1.0f && std::fabs(vmin) <= 1.0f && std::fabs(urange - tw) <= 1.0f &&
           std::fabs(vrange - th) <= 1.0f && std::fabs(urange - static_cast<float>(w)) <= 1.0f &&
           std::fabs(vrange - static_cast<float>(h)) <= 1.0f;
}

void GSRendererHW::SwSpriteRender() {
    const GSVector4i r = m_draw_rect;
    const int w = (r.z - r.x) & 0xFFF, h = (r.w - r.y) & 0xFFF;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    const GSDrawingEnvironment& env = m_active_env ? *m_active_env : m_environment;
    const bool textured = PRIM.TME;
    const int tu = (2 * Trunc(Lane(m_vertex_trace.m_min.t, 0) / 2.0f)) & 0x7FE;
    const int tv = (2 * Trunc(Lane(m_vertex_trace.m_min.t, 1) / 2.0f)) & 0x7FE;

    // The colour of the last vertex the index list names is the source colour and the modulator.
    const u32 last = m_index_queue->count ? m_index_queue->data[m_index_queue->count - 1] : m_vertex_queue->count - 1;
    const GSVertex& lv = m_vertex_queue->data[last];
    const int vc[4] = {lv.R, lv.G, lv.B, lv.A};

    const u32 tbp = static_cast<u32>(TEX0.TBP0), tbw = static_cast<u32>(TEX0.TBW);
    if (textured)
        g_texture_cache->InvalidateLocalMem(GSLocalMemory::GetOffset(tbp, tbw, TEX0.PSM),
                                            GSVector4i(tu, tv, tu + w, tv + h), false);

    const u32 fbp = static_cast<u32>(FRAME.FBP * 32), fbw = static_cast<u32>(FRAME.FBW);
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
    const u32 colour_mask = GSLocalMemory::m_psm[FRAME.PSM].bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
    const bool blend = PRIM.ABE && (fbmsk & colour_mask) != colour_mask;
    const bool clamp = env.COLCLAMP.CLAMP;
    GSLocalMemory& mem = m_local_mem;

    if (w != 0 && h != 0) {
        const int x0 = r.x & 0x7FF, y0 = r.y & 0x7FF;
        for (int y = 0; y < h; y++) {
            const int fy = y0 + y, sy = tv + y;
            for (int k = 0; k < w; k++) {
                const int fx = x0 + k;
                const u32 faddr = GSLocalMemory::PixelAddress32(fx & 0x7FF, fy & 0x7FF, fbp, fbw);
                const u32 cd = mem.ReadPixel32(faddr);
                int cs[4];
                if (textured) {
                    const u32 t =
                        mem.ReadPixel32(GSLocalMemory::PixelAddress32((tu + k) & 0x7FF, sy & 0x7FF, tbp, tbw));
                    for (int c = 0; c < 4; c++)
                        cs[c] = static_cast<int>((t >> (8 * c)) & 0xFF);
                    if (TEX0.TFX == kTfxModulate)
                        for (int c = 0; c < 4; c++)
                            cs[c] = std::min((cs[c] * vc[c]) >> 7, 255);
                    if (!TEX0.TCC)
                        cs[3] = vc[3];
                } else {
                    for (int c = 0; c < 4; c++)
                        cs[c] = vc[c];
                }
                int out[4] = {cs[0], cs[1], cs[2], cs[3]};
                if (blend) {
                    int cdc[4];
                    for (int c = 0; c < 4; c++)
                        cdc[c] = static_cast<int>((cd >> (8 * c)) & 0xFF);
                    auto pick = [&](u32 sel, int c) { return sel == 0 ? cs[c] : sel == 1 ? cdc[c] : 0; };
                    const int C = ALPHA.C == 0 ? cs[3] : ALPHA.C == 1 ? cdc[3] : static_cast<int>(ALPHA.FIX);
                    for (int c = 0; c < 3; c++)
                        out[c] = pick(ALPHA.D, c) + (((pick(ALPHA.A, c) - pick(ALPHA.B, c)) * C) >> 7);
                }
                for (int c = 0; c < 3; c++)
                    out[c] = clamp ? std::clamp(out[c], 0, 255) : (out[c] & 0xFF);
                const u32 result = static_cast<u32>(out[0]) | (static_cast<u32>(out[1]) << 8) |
                                   (static_cast<u32>(out[2]) << 16) | (static_cast<u32>(out[3] & 0xFF) << 24);
                mem.WritePixel32(faddr, (result & ~fbmsk) | (cd & fbmsk));
            }
        }
    }
    g_texture_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(fbp, fbw, FRAME.PSM), r, true);
}

float GSRendererHW::alpha0(int length, int x0, int /*x1*/) {
    return static_cast<float>((((x0 + 15) >> 4) << 4) - x0) / static_cast<float>(length);
}

float GSRendererHW::alpha1(int length, int x0, int x1) {
    return static_cast<float>((((x1 - 1) >> 4) << 4) - x0) / static_cast<float>(length);
}

int GSRendererHW::Interpolate_UV(float t, int u0, int u1) {
    return static_cast<int>((1.0f - t) * static_cast<float>(u0) + t * static_cast<float>(u1)) & ~0xF;
}

void isa_native::GSRendererHWPopulateFunctions(GSRendererHW& renderer) {
    renderer.m_sw_prim_render = &GSRendererHWFunctions::SwPrimRender;
}
