// The draw's texture source: which mip levels and which texels it reads, which channels of the
// texture reach what it writes, the lookup in the texture cache, and the alpha range the found
// texture allows.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include "GS/GSUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace {

constexpr u32 TFX_MODULATE = 0, TFX_DECAL = 1;
constexpr u32 ATST_LESS = 2;
constexpr u32 AFAIL_ZB_ONLY = 2;
constexpr u32 REGION_CLAMP = 2;

// Rounds half away from zero, as the level choice of a nearest-level filter does.
int RoundAway(float v) { return static_cast<int>(std::round(v)); }

// Halves the texture-coordinate bounds once per skipped level.
void HalveBounds(GSVertexTrace& vt, int times) {
    const float f = 1.0f / static_cast<float>(1 << times);
    const __m128 m = _mm_set1_ps(f);
    vt.m_min.t = _mm_mul_ps(vt.m_min.t, m);
    vt.m_max.t = _mm_mul_ps(vt.m_max.t, m);
}

// Whether a mipmapped draw's first level has a replacement of its own (a dump of a draw that
// sampled that level alone is named after it), remembered per register set: the answer needs the
// level hashed, and a draw that finds its source in the cache hashes nothing. A stale answer only
// picks the base level's replacement over the level's own, or the other way round.
struct OwnLevelQuery {
    u64 tex0, texa, clamp;
    int first, last;
    u32 generation;
    bool operator==(const OwnLevelQuery&) const = default;
};
struct OwnLevelQueryHash {
    size_t operator()(const OwnLevelQuery& q) const {
        u64 h = q.tex0 * 0x9E3779B97F4A7C15ull;
        h ^= q.texa + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= q.clamp + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= (static_cast<u64>(static_cast<u32>(q.first)) | (static_cast<u64>(static_cast<u32>(q.last)) << 32)) +
             0x9e3779b9 + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ q.generation);
    }
};

bool LevelHasOwnReplacement(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, int first,
                            int last) {
    static std::unordered_map<OwnLevelQuery, bool, OwnLevelQueryHash> s_answers;
    const OwnLevelQuery q{TEX0.U64, TEXA.U64, CLAMP.U64, first, last,
                          GSTextureReplacements::GetReplacementMapGeneration()};
    if (const auto it = s_answers.find(q); it != s_answers.end())
        return it->second;
    if (s_answers.size() >= 4096)
        s_answers.clear();
    const bool own = g_texture_cache->HasOwnReplacement(TEX0, TEXA, CLAMP, GSVector2T<int>{first, last});
    s_answers.emplace(q, own);
    return own;
}

}  // namespace

bool GSRendererHW::MipHashFallback() {
    static const bool s_hd_level0 = [] {
        const char* v = std::getenv("KIVO_ZORVEX_MIP_HASH_FALLBACK");
        return !v || v[0] != '0';
    }();
    return s_hd_level0;
}

GSVector2i GSRendererHW::ComputeMipLevels(float lx, float ly) const {
    const GIFRegTEX1& TEX1 = m_current_context->TEX1;
    const int mxl = std::min(static_cast<int>(TEX1.MXL), 6);
    int first, last;
    if (static_cast<int>(lx) >= mxl) {
        first = last = mxl;
    } else if (m_prim_reg->FST || TEX1.LCM) {
        // K is a signed value with four fraction bits.
        const int k = static_cast<int>(static_cast<s32>(static_cast<u32>(TEX1.K) << 20) >> 20);
        first = last = std::max((k + 8) >> 4, 0);
    } else if (TEX1.MMIN & 1) {
        first = std::max(static_cast<int>(std::floor(lx)), 0);
        last = std::max(static_cast<int>(std::ceil(ly)), 0);
    } else {
        const float e = std::ceil(lx) < ly ? 0.01f : 0.0f;
        first = std::max(RoundAway(lx + 0.0625f + e), 0);
        last = std::max(static_cast<int>(std::ceil(ly)), 0);
    }
    return GSVector2i(std::min(first, mxl), std::min(last, mxl));
}

bool GSRendererHW::PossibleTextureShuffle(const GIFRegTEX0& TEX0) {
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 prim_class = m_vertex_trace.m_primclass;
    if ((GSLocalMemory::IsPageAlignedMasked(static_cast<u32>(TEX0.PSM), m_draw_rect) & 0xF0F0) == 0)
        return false;
    if (!m_draw_regs.ZBUF.ZMSK || gshw::Psm(static_cast<u32>(FRAME.PSM)).bitsPerPixel != 16 ||
        gshw::Psm(static_cast<u32>(TEX0.PSM)).transferBits > 16)
        return false;
    const u32 n = m_index_queue->count;
    const bool sprites = prim_class == GS_SPRITE_CLASS;
    if (!sprites && !(prim_class == GS_TRIANGLE_CLASS && n % 6 == 0 && n >= 7 && TrianglesAreQuads(true)))
        return false;

    bool ok = false;
    bool general = true;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    if (gshw::Psm(static_cast<u32>(TEX0.PSM)).bitsPerPixel == 16 && n >= 2) {
        // The usual shuffle is many sprites of the same 8-pixel step: its first sprite decides it,
        // and masked frames (which the general test below never accepts) are taken here. A few
        // sprites over a wide texture elsewhere are left to the general test.
        const bool simple_wrap = CLAMP.WMS < 2 && CLAMP.WMT < 2;
        if (!(n < 2 * static_cast<u32>(TEX0.TBW) && static_cast<u32>(TEX0.TBP0) != static_cast<u32>(FRAME.FBP) * 32 &&
              simple_wrap)) {
            const GSVertex& a = m_vertex_queue->data[m_index_queue->data[0]];
            const GSVertex& b = m_vertex_queue->data[m_index_queue->data[1]];
            int u0, u1;
            if (m_prim_reg->FST) {
                const bool b_larger = b.U > a.U;
                u0 = (a.U + (b_larger ? 0 : 9)) >> 4;
                u1 = (b.U + (b_larger ? 9 : 0)) >> 4;
            } else {
                const float tw = static_cast<float>(1 << TEX0.TW);
                float f0 = a.S / b.Q * tw, f1 = b.S / b.Q * tw;
                if (f1 > f0)
                    f1 += 0.6f;
                else
                    f0 += 0.6f;
                u0 = static_cast<int>(f0);
                u1 = static_cast<int>(f1);
            }
            const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
            int x0 = std::max((8 - ofx + static_cast<int>(a.X)) >> 4, 0);
            if (x0 > 2048)
                x0 = 0;
            auto odd_region = [](u32 wm, u32 msk) { return wm == 3 && (msk & (msk + 1)) != 0; };
            const bool odd_masks = odd_region(CLAMP.WMS, CLAMP.MINU) && odd_region(CLAMP.WMT, CLAMP.MINV);
            if (odd_masks || ((x0 ^ u0) & 15) == 8) {
                const int d = std::abs(static_cast<int>(b.X) + 9 - static_cast<int>(a.X)) >> 4;
                if ((d % 8 == 0 && d - std::abs(u1 - u0) + 1 < 3) || m_draw_skip > 50) {
                    ok = true;
                    general = false;
                }
            }
        }
    }
    if (general && static_cast<u32>(FRAME.FBMSK) == 0 && n >= 2) {
        // Every primitive moves whole 8-pixel groups, and not onto the texels it reads.
        const GSVertex* v = m_vertex_queue->data;
        const u16* idx = m_index_queue->data;
        const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
        const u32 stride = sprites ? 2 : 3;
        ok = true;
        for (u32 i = 0; i + 1 < n && ok; i += stride) {
            const GSVertex& a = v[idx[i]];
            const GSVertex& b = v[idx[i + 1]];
            const int x0 = a.X, x1 = b.X;
            int u0, u1;
            if (m_prim_reg->FST) {
                u0 = a.U >> 4;
                u1 = b.U >> 4;
            } else {
                // Sprites take the second vertex's Q for both.
                const float tw = static_cast<float>(1 << TEX0.TW);
                u0 = static_cast<int>(a.S / b.Q * tw);
                u1 = static_cast<int>(b.S / b.Q * tw);
            }
            const int dx = std::abs(x1 - x0) >> 4;
            const int du = std::abs(u1 - u0);
            if (dx % 8 != 0 || du % 8 != 0 || (x0 + 8 - ofx) / 16 == u0 || dx != du)
                ok = false;
        }
    }
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32;
    if (Target* t = g_texture_cache->FindOverlappingTarget(
            fbp, GSLocalMemory::GetEndBlockAddress(fbp, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM),
                                                   m_draw_rect)))
        ok = t->used_as_32bit;
    return ok;
}

void GSRendererHW::ChannelsNeeded(bool& color, bool& alpha) {
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GSPixelFormatInfo& tpsm = gshw::Psm(static_cast<u32>(TEX0.PSM));
    const u32 fmask = gshw::Psm(static_cast<u32>(FRAME.PSM)).colorBitMask;
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
    const bool rgb_written = (fmask & ~fbmsk & 0xFFFFFF) != 0;
    // Under per-pixel blending a source alpha below 0x80 writes the source colour unblended: both
    // reach the frame whatever the equation.
    const bool pabe = PRIM.ABE && m_active_env->PABE.PABE;

    color = tpsm.transferBits <= 24 && tpsm.paletteSize == 0 && m_draw_regs.TEXA.AEM;
    if (PRIM.ABE && ALPHA.C == 1) {
        color = false;
    } else if (!(PRIM.ABE && rgb_written && ALPHA.C == 0)) {
        if ((fmask & fbmsk) > 0xFFFFFF || ((TEST.U32[0] & 0x300F) == 0x3001 && FRAME.PSM == 0))
            color = false;
    }
    alignas(16) s32 cmax[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cmax), m_vertex_trace.m_max.c);
    const bool colours_zero = cmax[0] <= 0 && cmax[1] <= 0 && cmax[2] <= 0 && cmax[3] <= 0;
    const u32 tfx = static_cast<u32>(TEX0.TFX);
    if (tfx == TFX_DECAL || !colours_zero || (tfx >= 2 && cmax[3] > 0)) {
        if (!PRIM.ABE) {
            color |= rgb_written;
        } else {
            const u32 M = gshw::Psm(static_cast<u32>(FRAME.PSM)).bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
            if ((fbmsk & M) != M && (IsUsingCsInBlend() || pabe))
                color |= rgb_written;
        }
    }

    alpha = tfx == TFX_MODULATE ? cmax[3] > 0 : true;
    if (!TEX0.TCC) {
        alpha = false;
    } else if (alpha) {
        bool uses_as = false;
        if (pabe && rgb_written) {
            uses_as = true;
        } else if (PRIM.ABE && rgb_written && ALPHA.A != ALPHA.B && ALPHA.C == 0) {
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            uses_as = m_vertex_trace.m_alpha.pair[0].max != 0;
        }
        alpha = uses_as || (TEST.ATE && TEST.ATST >= ATST_LESS) || (fmask & ~fbmsk) > 0xFFFFFF;
    }

    const u32 channels = GSUtil::GetChannelMask(static_cast<u32>(TEX0.PSM));
    // Texels of a format without alpha bits take TEXA's alpha (TA0, or 0 for black under AEM): an
    // alpha the draw needs still comes from the texture, which is looked up for its colour.
    if (alpha && (channels & 8) == 0)
        color = true;
    // The indexed formats held in a word's top byte (PSMT8H, PSMT4HL, PSMT4HH) store only alpha bits,
    // but every channel of their texels comes through the palette from that index: a draw that needs
    // the texture's colour needs those bits as much as one that needs its alpha.
    if (channels == 8)
        alpha = color || alpha;
    else
        alpha = alpha && (channels & 8) != 0;
    color = color && (channels & 7) != 0;
}

bool GSRendererHW::LookupDrawSource(SourceLookup& out) {
    out = SourceLookup{};
    out.TEX0 = m_draw_regs.TEX0;
    out.CLAMP = m_draw_regs.CLAMP;
    if (!m_texture_mapping)
        return true;

    GSVertexTrace& vt = m_vertex_trace;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const bool linear = vt.IsRealLinear();

    // Step 1: the levels the draw samples, and the TEX0 and CLAMP of the first.
    m_lod = GSVector2i(0, 0);
    int first = 0;
    if (IsMipMapActive()) {
        const GSVector2i lv = ComputeMipLevels(vt.m_lod[0], vt.m_lod[1]);
        first = lv.x;
        int last = lv.y;
        // Replacement textures are keyed by the base level's hash, unless the first level sampled is
        // replaced as a texture of its own: then that replacement is what this draw shows.
        if (first > 0 && MipHashFallback() && GSConfig.TextureReplacements &&
            GSTextureReplacements::HasAnyReplacementTextures()) {
            GIFRegCLAMP C = out.CLAMP;
            C.MINU = static_cast<u32>(C.MINU) >> first;
            C.MAXU = static_cast<u32>(C.MAXU) >> first;
            C.MINV = static_cast<u32>(C.MINV) >> first;
            C.MAXV = static_cast<u32>(C.MAXV) >> first;
            const int own_last = GSConfig.HardwareMipmapping ? std::max(last, first) : first;
            if (!LevelHasOwnReplacement(GetTex0Layer(static_cast<u32>(first)), m_draw_regs.TEXA, C, first, own_last))
                first = 0;
        }
        if (!GSConfig.HardwareMipmapping)
            last = first;
        last = std::max(last, first);
        if (first > 0)
            out.TEX0 = GetTex0Layer(static_cast<u32>(first));
        m_lod = GSVector2i(first, last);
        GIFRegCLAMP& C = out.CLAMP;
        C.MINU = static_cast<u32>(C.MINU) >> first;
        C.MAXU = static_cast<u32>(C.MAXU) >> first;
        C.MINV = static_cast<u32>(C.MINV) >> first;
        C.MAXV = static_cast<u32>(C.MAXV) >> first;
        if (first > 0)
            HalveBounds(vt, first);
    }

    // Step 2.
    out.tmm = GetTextureMinMax(out.TEX0, out.CLAMP, linear, false);

    // Step 3: a large texture read only near its origin is clamped to what is read.
    if (s_clamp_large_textures && (PRIM.FST || (out.CLAMP.WMS == 1 && out.CLAMP.WMT == 1)) && out.TEX0.TW > 8 &&
        out.TEX0.TH > 8 && (out.CLAMP.WMS | out.CLAMP.WMT) < 2) {
        const float maxu = gshw::Lane(vt.m_max.t, 0), maxv = gshw::Lane(vt.m_max.t, 1);
        if (maxu < 512.0f && maxv < 512.0f) {
            const float h = linear ? 0.5f : 0.0f;
            out.CLAMP.WMS = REGION_CLAMP;
            out.CLAMP.WMT = REGION_CLAMP;
            out.CLAMP.MINU = 0;
            out.CLAMP.MINV = 0;
            out.CLAMP.MAXU = (static_cast<u32>(static_cast<int>(maxu + h)) >> first) & 0x3FF;
            out.CLAMP.MAXV = (static_cast<u32>(static_cast<int>(maxv + h)) >> first) & 0x3FF;
        }
    }

    // Step 4. A 16-bit shuffle reads the frame's own pages (step 7 below): a 16-bit texture
    // elsewhere is none, and the lookup must know that, or it views a 32-bit target's words as a
    // shuffle's halves, which the draw then samples as plain 16-bit texels. (An 8-bit texture there
    // may still be a channel shuffle, which the lookup finds through this.)
    out.possible_shuffle = !m_entry.no_rt && PossibleTextureShuffle(out.TEX0);
    if (out.possible_shuffle && gshw::Psm(static_cast<u32>(out.TEX0.PSM)).bitsPerPixel == 16) {
        const u32 fbp = static_cast<u32>(m_draw_regs.FRAME.FBP) * 32;
        const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, static_cast<u32>(m_draw_regs.FRAME.FBW),
                                                                   static_cast<u32>(m_draw_regs.FRAME.PSM), m_draw_rect);
        const u32 tbp = static_cast<u32>(out.TEX0.TBP0);
        out.possible_shuffle = tbp == fbp || (fbp < tbp && tbp <= end);
    }

    // Step 5: a texture none of whose channels reach what is written is not looked up.
    bool color = false, alpha = false;
    ChannelsNeeded(color, alpha);
    if (!color && !alpha) {
        m_texture_mapping = false;
        out.possible_shuffle = false;
        return true;
    }

    out.color = color;
    out.alpha = alpha;

    // Step 6.
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (!gshw::Psm(static_cast<u32>(out.TEX0.PSM)).isDepth) {
        const bool pass_lod = GSConfig.HardwareMipmapping || GSConfig.TrilinearFiltering == 2;
        const GSVector2T<int> lod{m_lod.x, m_lod.y};
        out.src = g_texture_cache->LookupSource(true, out.TEX0, m_draw_regs.TEXA, out.CLAMP, out.tmm.texel_rect,
                                                pass_lod ? &lod : nullptr, out.possible_shuffle, linear, FRAME, color,
                                                alpha);
    } else {
        out.src = g_texture_cache->LookupDepthSource(true, out.TEX0, m_draw_regs.TEXA, out.CLAMP, out.tmm.texel_rect,
                                                     out.possible_shuffle, linear, FRAME, color, alpha, false);
    }
    if (!out.src) {
        CleanupDraw(true);
        return false;
    }

    // The lookup brought the first level up to date; the later levels of a source filled block by
    // block are updated here, each over the texels the draw reads at that level. Preloaded, hashed and
    // target sources hold their levels already and UpdateLayer leaves them alone.
    if (GSConfig.HardwareMipmapping && m_lod.y > m_lod.x && !out.src->from_target) {
        const __m128 min_t = vt.m_min.t, max_t = vt.m_max.t;
        for (int layer = m_lod.x + 1; layer <= m_lod.y; layer++) {
            HalveBounds(vt, 1);
            const GIFRegTEX0 MIP_TEX0 = GetTex0Layer(static_cast<u32>(layer));
            GIFRegCLAMP MIP_CLAMP = m_draw_regs.CLAMP;
            MIP_CLAMP.MINU = static_cast<u32>(MIP_CLAMP.MINU) >> layer;
            MIP_CLAMP.MAXU = static_cast<u32>(MIP_CLAMP.MAXU) >> layer;
            MIP_CLAMP.MINV = static_cast<u32>(MIP_CLAMP.MINV) >> layer;
            MIP_CLAMP.MAXV = static_cast<u32>(MIP_CLAMP.MAXV) >> layer;
            const GSVector4i r = GetTextureMinMax(MIP_TEX0, MIP_CLAMP, linear, true).texel_rect;
            out.src->UpdateLayer(MIP_TEX0, r, layer - m_lod.x);
        }
        vt.m_min.t = min_t;
        vt.m_max.t = max_t;
    }

    // Step 7: a shuffle only reads and writes the same 16-bit pages.
    if (out.possible_shuffle) {
        const u32 fbp = static_cast<u32>(FRAME.FBP) * 32;
        const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, static_cast<u32>(FRAME.FBW),
                                                                   static_cast<u32>(FRAME.PSM), m_draw_rect);
        const u32 tbp = static_cast<u32>(out.src->TEX0.TBP0);
        out.possible_shuffle = tbp == fbp || (fbp < tbp && tbp <= end);
    }

    // Step 8: the texture's own alpha range may settle the alpha test.
    if (!IsPossibleChannelShuffle() && out.src->alpha_range_valid) {
        CalcAlphaMinMax(out.src->alpha_min, out.src->alpha_max);
        GIFRegTEST& TEST = m_draw_regs.TEST;
        u32 fm = static_cast<u32>(m_current_context->FRAME.FBMSK);
        u32 zm = 0;
        if (m_draw_regs.ZBUF.ZMSK || !TEST.ZTE)
            zm = 0xFFFFFFFF;
        else if ((TEST.U32[0] & 0xF) == 1)
            zm = TEST.AFAIL == AFAIL_ZB_ONLY ? 0 : 0xFFFFFFFF;
        if (TEST.ATE && TryAlphaTest(fm, zm)) {
            TEST.ATE = 0;
            m_draw_regs.FRAME.FBMSK = fm;
            m_draw_regs.ZBUF.ZMSK = zm != 0;
            if (!m_entry.no_rt)
                m_entry.no_rt = TEST.DATE ? false : !IsRTWritten();
            if (zm != 0 && m_entry.depth_always_passes)
                m_entry.no_ds = true;
            if (m_entry.no_rt && m_entry.no_ds) {
                CleanupDraw(true);
                return false;
            }
        }
    }
    return true;
}
