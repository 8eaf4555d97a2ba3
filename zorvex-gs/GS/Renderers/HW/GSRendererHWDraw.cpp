// The hardware draw: its entry (register copies, the drops that change nothing, the channel-shuffle
// run, test and mask folding, what the draw writes, the draw rectangle and the flags the later
// phases use) and the housekeeping every draw that is not drawn ends with.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 ATST_NEVER = 0, ATST_ALWAYS = 1, ATST_LESS = 2, ATST_LEQUAL = 3, ATST_EQUAL = 4, ATST_GEQUAL = 5,
              ATST_GREATER = 6;
constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;

inline u32 ZbufPsm(const GIFRegZBUF& z) { return static_cast<u32>(z.U64 >> 24) & 0x3F; }

// Whether an alpha of 0x80 passes the test against aref.
bool PassesForOne(u32 atst, u32 aref) {
    switch (atst) {
        case ATST_LESS: return 0x80 < aref;
        case ATST_LEQUAL: return 0x80 <= aref;
        case ATST_EQUAL: return aref == 0x80;
        case ATST_GEQUAL: return 0x80 >= aref;
        case ATST_GREATER: return 0x80 > aref;
        default: return aref != 0x80;
    }
}

int RoundHalfEven(float v) { return static_cast<int>(std::nearbyint(v)); }

// Adds the nanoseconds from its construction to its end (or Stop) to `sum` when benchmarks asked for
// draw timings; otherwise it reads no clock.
class DrawTimer {
public:
    explicit DrawTimer(u64& sum)
        : m_sum(GSRendererHW::s_time_draws ? &sum : nullptr),
          m_start(m_sum ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
    ~DrawTimer() { Stop(); }
    DrawTimer(const DrawTimer&) = delete;
    DrawTimer& operator=(const DrawTimer&) = delete;
    void Stop() {
        if (!m_sum)
            return;
        *m_sum += static_cast<u64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count());
        m_sum = nullptr;
    }

private:
    u64* m_sum;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

void GSRendererHW::Draw() {
    if (!m_drawing_band && DrawInBufferBands())
        return;
    DrawTimer timer(s_draw_ns);
    m_entry = DrawEntry{};
    // A draw may write GS memory itself (a memory clear, a draw on the CPU): what the reset left is
    // found before.
    if (m_pages_held_by_memory_pending)
        FindPagesHeldByMemory();
    GSDrawingContext& ctx = *m_current_context;
    const GSDrawingEnvironment& env = *m_active_env;

    // Step 1: from here on the draw's own copies are read and changed, not the context.
    m_draw_regs.TEX0 = ctx.TEX0;
    m_draw_regs.TEXA = env.TEXA;
    m_draw_regs.CLAMP = ctx.CLAMP;
    m_draw_regs.TEST = ctx.TEST;
    m_draw_regs.FRAME = ctx.FRAME;
    m_draw_regs.ZBUF = ctx.ZBUF;
    m_draw_in_target_offset = false;
    m_draw_moved_by = GSVector2i(0, 0);

    if (IsBadFrame())
        return;

    // A black point at the origin right before the game switches to another primitive type is how
    // some titles close a packet; it would only cost a target lookup.
    {
        alignas(16) float pmin[4], pmax[4];
        alignas(16) s32 cmax[4];
        _mm_store_ps(pmin, m_vertex_trace.m_min.p);
        _mm_store_ps(pmax, m_vertex_trace.m_max.p);
        _mm_store_si128(reinterpret_cast<__m128i*>(cmax), m_vertex_trace.m_max.c);
        const bool at_origin = static_cast<int>(pmin[0]) == 0 && static_cast<int>(pmin[1]) == 0 &&
                               static_cast<int>(pmax[0]) == 0 && static_cast<int>(pmax[1]) == 0;
        const bool black = cmax[0] <= 0 && cmax[1] <= 0 && cmax[2] <= 0 && cmax[3] <= 0;
        if (at_origin && (m_vertex_trace.m_eq & 0xFFFF) == 0xFFFF && black && env.PRIM.PRIM == 0 &&
            m_environment.PRIM.PRIM != 0)
            return;
    }

    // Step 4: a channel shuffle started by an earlier draw absorbs the draws that walk on by one
    // page step, then is drawn once over everything they covered.
    if (!m_channel_shuffle_active) {
        m_channel_shuffle_frame_bp = m_channel_shuffle_texture_bp = m_channel_shuffle_end_bp = 0xFFFF;
    } else {
        // The previous draw's 16-bit-depth channel-shuffle forms.
        const bool modes = m_draw_config.ps.title_hle_a || m_draw_config.ps.title_hle_b;
        u32 step = m_channel_shuffle_page_step;
        if (TEX0Written() || step == 0)
            step = std::max<u32>(static_cast<u32>(ctx.FRAME.FBW), 1);
        const bool candidate = IsPossibleChannelShuffle() && m_channel_shuffle_fbmsk == ctx.FRAME.FBMSK;
        const u32 F = static_cast<u32>(ctx.FRAME.FBP) * 32, T = static_cast<u32>(ctx.TEX0.TBP0);
        const bool near = candidate && m_channel_shuffle_frame_bp <= F && F <= m_channel_shuffle_frame_bp + step * 32 &&
                          F < m_channel_shuffle_end_bp && m_channel_shuffle_texture_bp <= T &&
                          T <= m_channel_shuffle_texture_bp + step * 32;
        const bool within = candidate && m_channel_shuffle_frame_bp <= F && F < m_channel_shuffle_end_bp &&
                            m_channel_shuffle_texture_bp <= T;
        if (!TEX0Written() && ((!modes && near) || (modes && within))) {
            if (!(m_prim_reg->TME && IsPageCopy()))
                m_channel_shuffle_no_extend |= NextDrawMatchesShuffle();
            if (!modes) {
                m_channel_shuffle_frame_bp = F;
                m_channel_shuffle_texture_bp = T;
            }
            m_num_skipped_channel_shuffle_draws++;
            return;
        }
        m_channel_shuffle_active = false;
        if (m_channel_shuffle_page_step != 0 && m_channel_shuffle_target)
            FlushDeferredChannelShuffle();
        if (!near)
            m_channel_shuffle_frame_bp = m_channel_shuffle_texture_bp = m_channel_shuffle_end_bp = 0xFFFF;
        m_num_skipped_channel_shuffle_draws = 0;
    }
    ClearChannelShuffleDrawState();

    DetectTextureShuffle();

    if (s_rewrite_large_st)
        RewriteVerticesIfLargeST(GSVector4(16.0f, 16.0f, 16.0f, 16.0f), false);

    GIFRegTEST& TEST = m_draw_regs.TEST;
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegPRIM& PRIM = *m_prim_reg;

    // Without an alpha channel nothing passes the destination alpha test.
    if ((FRAME.PSM & 0xF) == 1 && ctx.TEST.DATE)
        return;

    // Step 8: fold an alpha test whose outcome is known into the write masks.
    u32 fm = static_cast<u32>(FRAME.FBMSK);
    u32 zm = 0;
    if (ZBUF.ZMSK || !TEST.ZTE)
        zm = 0xFFFFFFFF;
    else if ((TEST.U32[0] & 0xF) == 1)
        zm = TEST.AFAIL == AFAIL_ZB_ONLY ? 0 : 0xFFFFFFFF;

    if (PRIM.TME && GSLocalMemory::m_psm[TEX0.PSM].paletteSize != 0) {
        m_local_mem.m_clut.Read32(TEX0, m_draw_regs.TEXA);
        if (m_local_mem.m_clut.m_buff32)
            CalcAlphaMinMax(0, 255);
    }
    if (TEST.ATE)
        TEST.ATE = !TryAlphaTest(fm, zm);
    if (IsCoverageAlphaFixedOne() && TEST.ATE && TEST.ATST >= ATST_LESS) {
        const u32 atst = static_cast<u32>(TEST.ATST);
        TEST.ATST = ATST_NEVER;
        if (PassesForOne(atst, static_cast<u32>(TEST.AREF)))
            TEST.ATE = 0;
    }
    FRAME.FBMSK = fm;
    ZBUF.ZMSK = zm != 0;

    // Step 9: what the draw writes.
    DrawEntry& e = m_entry;
    e.format_color_mask = GSLocalMemory::m_psm[FRAME.PSM].colorBitMask;
    e.no_rt = TEST.DATE ? false : !IsRTWritten();
    {
        const u32 zpsm = ZbufPsm(ZBUF);
        const u32 max_z = 0xFFFFFFFFu >> (8 * GSLocalMemory::m_psm[zpsm].formatClass);
        const GSVertex* v = m_vertex_queue->data;
        const u32 first_z = m_vertex_trace.m_primclass == GS_SPRITE_CLASS ? v[1].Z : v[0].Z;
        const bool passes = !TEST.ZTE || TEST.ZTST == ZTST_NEVER || TEST.ZTST == ZTST_ALWAYS ||
                            (TEST.ZTST == ZTST_GEQUAL && (m_vertex_trace.m_eq & GSVertexTrace::EQ_Z) &&
                             first_z >= max_z);
        if (passes) {
            TEST.ZTST = ZTST_ALWAYS;
            e.depth_always_passes = true;
            if (zm == 0) {
                e.no_ds = false;
            } else {
                e.no_ds = true;
                if (e.no_rt)
                    return;
            }
        } else {
            e.depth_always_passes = false;
            e.no_ds = false;
            if (zm != 0 && e.no_rt) {
                TEST.ZTST = ZTST_ALWAYS;
                return;
            }
        }
    }

    if (!e.no_rt)
        ResolveColClipBeforeDraw(fm);

    // Step 11: the draw rectangle, one pixel wide at least, inside the scissor.
    e.tex_is_sprite = PRIM.TME && m_vertex_trace.m_primclass == GS_SPRITE_CLASS;
    {
        alignas(16) float pmin[4], pmax[4];
        _mm_store_ps(pmin, m_vertex_trace.m_min.p);
        _mm_store_ps(pmax, m_vertex_trace.m_max.p);
        GSVector4i r(RoundHalfEven(pmin[0] + 0.4f), RoundHalfEven(pmin[1] + 0.4f), RoundHalfEven(pmax[0] + 0.4f),
                     RoundHalfEven(pmax[1] + 0.4f));
        // Points and lines cover the pixels at their largest coordinates (a line's last row or
        // column on its minor axis, the last of several points): their rectangle takes those in, or
        // what they drew there would be left out of the target's write-backs.
        const int pc = m_vertex_trace.m_primclass;
        if (r.x == r.z || pc == GS_POINT_CLASS || pc == GS_LINE_CLASS)
            r.z += 1;
        if (r.y == r.w || pc == GS_POINT_CLASS || pc == GS_LINE_CLASS)
            r.w += 1;
        m_draw_rect_unclipped = r;
        m_draw_rect = gstc::Intersect(r, ctx.scissor_rect);
        if (!(m_draw_rect.z > m_draw_rect.x && m_draw_rect.w > m_draw_rect.y))
            return;
    }

    // Step 12: a texture only matters when it reaches what is written. A blend to zero still shows
    // it under PABE, which writes the source colour unblended where the source alpha is below 0x80.
    const GIFRegALPHA& ALPHA = ctx.ALPHA;
    if (!PRIM.TME) {
        m_texture_mapping = false;
    } else {
        const u32 M = GSLocalMemory::m_psm[FRAME.PSM].bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
        const bool blend_ignores_texture = (static_cast<u32>(FRAME.FBMSK) & M) != M && PRIM.ABE && ALPHA.D == 2 &&
                                           ((ALPHA.C == 2 && ALPHA.FIX == 0) || (ALPHA.A == 2 && ALPHA.B == 2)) &&
                                           !TEX0.TCC && !m_active_env->PABE.PABE;
        if (blend_ignores_texture)
            m_texture_mapping = false;
        else if (e.no_rt)
            m_texture_mapping = TEST.ATE && TEST.ATST >= ATST_LESS;
        else
            m_texture_mapping = true;
    }

    // A draw sampling the depth target reads its texture (or GS memory read back from it), not the
    // temporary depth buffer the run before it wrote.
    if (m_texture_mapping && m_temporary_depth_pending) {
        for (Target* t : g_texture_cache->GetTargets(GSTextureCache::DepthStencil)) {
            if (static_cast<u32>(t->TEX0.TBP0) != g_texture_cache->GetTemporaryZInfo().base_block)
                continue;
            if (t->Overlaps(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), static_cast<u32>(TEX0.PSM),
                            GSVector4i(0, 0, 1 << TEX0.TW, 1 << TEX0.TH)))
                CopyBackTemporaryDepth();
            break;
        }
    }

    if (CanUseSwPrimRender(e.no_rt, e.no_ds, m_texture_mapping && e.tex_is_sprite) &&
        m_sw_prim_render(*this, true, true)) {
        CleanupDraw(false);
        return;
    }
    if (!e.no_rt && !e.no_ds && FrameAndDepthMeet() && DrawFrameAndDepthOnCpu()) {
        CleanupDraw(false);
        return;
    }

    e.constant_write_class = IsConstantDirectWriteMemClear();
    if (!s_no_draw_fixups && e.constant_write_class != 0) {
        if (!DetectStripedDoubleClear(e.no_rt, e.no_ds)) {
            if (!(TEST.ZTST == ZTST_ALWAYS && !ZBUF.ZMSK && DetectDoubleHalfClear(e.no_rt, e.no_ds)))
                DetectRedundantBufferClear(e.no_rt, e.no_ds, e.format_color_mask);
        }
    }

    // Step 15: whether the old contents still matter.
    CalculatePrimitiveCoversWithoutGaps();
    if (m_gap_state == CoversWithoutGaps && m_active_env->SCANMSK.MSK <= 1) {
        if ((TEST.ATE && TEST.AFAIL != AFAIL_FB_ONLY) || TEST.DATE || !e.depth_always_passes) {
            e.keep_color = e.keep_depth = true;
        } else if (e.no_ds) {
            e.keep_color = e.keep_depth = false;
        } else {
            e.keep_color = false;
            e.keep_depth = true;
            if (((TEST.U32[0] & 0xF) != 1 || TEST.AFAIL == AFAIL_ZB_ONLY) && TEST.ZTE && TEST.ZTST != ZTST_NEVER)
                e.keep_depth = TEST.ATE || ZBUF.ZMSK;
        }
    } else {
        e.keep_color = e.keep_depth = true;
    }

    // Step 16: what the target lookups must keep.
    {
        const u32 fbp = static_cast<u32>(FRAME.FBP) * 32;
        e.texture_in_frame =
            m_texture_mapping && fbp <= TEX0.TBP0 &&
            TEX0.TBP0 < GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, static_cast<u32>(FRAME.FBW),
                                                                   static_cast<u32>(FRAME.PSM), m_draw_rect);
        if (!e.no_rt) {
            e.preserve_rgb = e.keep_color || e.texture_in_frame || !IsDiscardingDstRGB();
            if ((PRIM.ABE && ALPHA.C == 1) || (e.format_color_mask & static_cast<u32>(FRAME.FBMSK)) >= 0x01000000u ||
                ((TEST.U32[0] & 0x300F) == 0x3001 && FRAME.PSM == 0)) {
                e.preserve_alpha = true;
            } else {
                e.preserve_alpha = e.keep_color;
                if (!e.keep_color && e.texture_in_frame)
                    e.preserve_alpha = GSLocalMemory::m_psm[TEX0.PSM].transferBits != 24;
            }
        }
        e.fill_from_memory = s_fill_targets_from_memory;
    }

    // Step 17: draws that build a palette.
    {
        const u8 mode = GSConfig.CpuClutRender;
        int r = 0;
        bool asked = false;
        if (mode == 2) {
            r = PossibleCLUTDrawAggressive() ? 1 : 0;
            asked = true;
        } else if (mode == 1 || s_target_palette_mode != 0) {
            r = PossibleCLUTDraw();
            asked = true;
        }
        if (asked)
            m_local_mem.m_clut.ClearDrawInvalidity();
        if (r == 1 && mode != 0) {
            if (m_sw_prim_render(*this, true, true)) {
                CleanupDraw(false);
                return;
            }
        } else if ((r == 1 && mode == 0) || (r != 0 && r != 1)) {
            e.fill_from_memory |= e.preserve_rgb || e.preserve_alpha;
        }
    }

    // Step 18.
    if (!m_channel_shuffle_active && TEX0.TBP0 == static_cast<u32>(FRAME.FBP) * 32 && IsPossibleChannelShuffle()) {
        m_channel_shuffle_active = true;
        m_channel_shuffle_fbmsk = static_cast<u32>(ctx.FRAME.FBMSK);
    } else if (m_split_page_count != 0) {
        if (ContinueSplitClear())
            return;
        FinishSplitClear();
    }

    m_use_temporary_depth = false;
    if (m_split_shuffle.pages != 0)
        FixSplitTextureShuffleState();

    e.complete = true;

    // Constant writes settled in GS memory end the draw before any lookup.
    if (DrawMemoryClears())
        return;

    DrawTimer lookups(s_lookup_ns);
    SourceLookup source;
    GSTextureCache::DrawSourceHold hold(*g_texture_cache, &source.src);
    if (!LookupDrawSource(source))
        return;
    Target* rt = nullptr;
    Target* ds = nullptr;
    bool cleared = false;
    if (!LookupDrawTargets(source, rt, ds, cleared))
        return;
    lookups.Stop();
    HandOffAndComplete(source, rt, ds, cleared);
}

void GSRendererHW::ResolveColClipBeforeDraw(u32 fm) {
    GSTexture* const colclip = g_gs_device->GetColClipTexture();
    if (!colclip)
        return;
    const GIFRegFRAME& C = m_draw_config.colclip_frame;
    const bool other_frame = C.FBP != m_draw_regs.FRAME.FBP;
    const bool samples_it = !other_frame && m_prim_reg->TME && m_draw_regs.TEX0.TBP0 == static_cast<u32>(C.FBP) * 32;
    if (!other_frame && !samples_it)
        return;
    GIFRegTEX0 tex0;
    tex0.TBP0 = static_cast<u32>(C.FBP) * 32;
    tex0.TBW = static_cast<u32>(C.FBW);
    tex0.PSM = static_cast<u32>(C.PSM);
    Target* rt = g_texture_cache->LookupDrawTarget(tex0, GSVector2T<int>{1, 1}, GetTextureScaleFactor(),
                                                   GSTextureCache::RenderTarget, true, fm, false, true, true,
                                                   GSVector4i(0, 0, 1, 1), true, false, false, nullptr, nullptr, -1);
    if (!rt) {
        Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Error resolving colclip texture for pre-draw resolve");
        return;
    }
    ResolveColClipInto(rt->texture);
}

void GSRendererHW::ResolveColClipInto(GSTexture* tex) {
    GSTexture* const colclip = g_gs_device->GetColClipTexture();
    if (!colclip)
        return;
    const GSVector4i& area = m_draw_config.colclip_update_area;
    const float w = static_cast<float>(colclip->GetWidth()), h = static_cast<float>(colclip->GetHeight());
    const GSVector4 sRect(static_cast<float>(area.x) / w, static_cast<float>(area.y) / h, static_cast<float>(area.z) / w,
                          static_cast<float>(area.w) / h);
    g_gs_device->StretchRect(colclip, sRect, tex, GSVector4(area), ShaderConvert::COLCLIP_RESOLVE, Filter::Nearest);
    g_gs_device->Recycle(colclip);
    g_gs_device->SetColClipTexture(nullptr);
}

void GSRendererHW::ResolveColClipFor(const Target* t) {
    // Only the target the run draws into: another one's texture never held its values.
    const GIFRegFRAME& C = m_draw_config.colclip_frame;
    if (!g_gs_device->GetColClipTexture() || !t || t->type != GSTextureCache::RenderTarget || !t->texture ||
        t->TEX0.TBP0 != static_cast<u32>(C.FBP) * 32 || t->TEX0.TBW != static_cast<u32>(C.FBW))
        return;
    ResolveColClipInto(t->texture);
}

void GSRendererHW::FlushDeferredChannelShuffle() {
    Target* const t = m_channel_shuffle_target;
    const int n = static_cast<int>(m_num_skipped_channel_shuffle_draws);
    const int W = std::max(64 * static_cast<int>(t->TEX0.TBW), 64);
    const int P = std::max(W / 64 - 1, 1);
    const int H = ((P + n + 1) * 64 / W) * 32;
    const int Wd = std::min((n + 1) * 64, W);
    GSVector4i rect(0, 0, Wd, H);
    const int rows = static_cast<int>((m_channel_shuffle_frame_bp + 32 - static_cast<u32>(t->TEX0.TBP0)) >> 5) - n - 1;
    if (rows != 0) {
        const int y = (rows / static_cast<int>(m_channel_shuffle_page_step)) * 32;
        rect = GSVector4i(0, y, Wd, y + H);
    }
    if (m_channel_shuffle_no_extend || rows < 0) {
        t->UpdateValidity(rect, true);
        g_gs_device->RenderHW(m_draw_config);
    } else {
        // The draw covers the pages the run took and no others: whole rows of pages (the
        // rectangle above) would also shuffle the pages before the run's first page and after its
        // last one in their rows, and a scissor from the top would miss a run lower down. A run
        // that starts or ends inside a row is drawn in up to three parts.
        const float s = m_draw_config.cb_ps.ScaleFactor.z;
        const int per_row = W / 64;
        const int first = rows, last = rows + n;
        int r0 = first / per_row, r1 = last / per_row;
        const int c0 = first % per_row, c1 = last % per_row;
        GSVector4i parts[3];
        int count = 0;
        if (r0 == r1) {
            parts[count++] = GSVector4i(c0 * 64, r0 * 32, (c1 + 1) * 64, (r0 + 1) * 32);
        } else {
            if (c0 != 0) {
                parts[count++] = GSVector4i(c0 * 64, r0 * 32, W, (r0 + 1) * 32);
                r0++;
            }
            if (c1 != per_row - 1) {
                parts[count++] = GSVector4i(0, r1 * 32, (c1 + 1) * 64, (r1 + 1) * 32);
                r1--;
            }
            if (r0 <= r1)
                parts[count++] = GSVector4i(0, r0 * 32, W, (r1 + 1) * 32);
        }
        for (int i = 0; i < count; i++) {
            const GSVector4i& r = parts[i];
            m_draw_config.scissor =
                GSVector4i(static_cast<int>(static_cast<float>(r.x) * s), static_cast<int>(static_cast<float>(r.y) * s),
                           static_cast<int>(static_cast<float>(r.z) * s), static_cast<int>(static_cast<float>(r.w) * s));
            t->UpdateValidity(r, true);
            g_gs_device->RenderHW(m_draw_config);
        }
    }
    if (GSConfig.DumpDraws && s_dump_render_targets &&
        GSConfig.ShouldDump(s_n - 1, static_cast<int>(g_perfmon.GetFrame())) && t->texture) {
        t->texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", static_cast<long long>(s_n - 1),
                                         static_cast<long long>(g_perfmon.GetFrame()), m_channel_shuffle_frame_bp,
                                         static_cast<u32>(t->TEX0.TBP0),
                                         GSUtil::GetPSMName(static_cast<int>(m_draw_regs.FRAME.PSM))));
    }
    g_texture_cache->InvalidateTemporarySource();
    CleanupDraw(false);
}

void GSRendererHW::ClearChannelShuffleDrawState() {
    m_channel_shuffle_no_extend = false;
    m_channel_shuffle_target = nullptr;
    m_channel_shuffle_page_step = 0;
    TEX0Written() = false;
    m_channel_shuffle_rect = GSVector4i(0, 0, 0, 0);
}

void GSRendererHW::EndChannelShuffleRun() {
    // The transfer, read-back or display that comes now reads GS memory as its targets hold it.
    CopyBackTemporaryDepth();
    if (!m_channel_shuffle_active)
        return;
    // The draws the run absorbed are in the held-back draw only: the transfer or the display that
    // comes now must find them drawn, and a page drawn after it belongs to no run before it.
    m_channel_shuffle_active = false;
    if (m_channel_shuffle_page_step != 0 && m_channel_shuffle_target)
        FlushDeferredChannelShuffle();
    m_channel_shuffle_frame_bp = m_channel_shuffle_texture_bp = m_channel_shuffle_end_bp = 0xFFFF;
    m_num_skipped_channel_shuffle_draws = 0;
    ClearChannelShuffleDrawState();
}

void GSRendererHW::CleanupDraw(bool invalidate_temp_src) {
    if (invalidate_temp_src)
        g_texture_cache->InvalidateTemporarySource();
    GSDrawingContext& ctx = *m_current_context;
    // A rewrite of the draw may have set a scissor of its own.
    ctx.UpdateScissor();
    if ((ctx.FRAME.U32[0] ^ m_draw_regs.FRAME.U32[0]) & 0x3F3F01FF)
        ctx.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.FRAME.FBP) * 32, static_cast<u32>(ctx.FRAME.FBW),
                                                 static_cast<u32>(ctx.FRAME.PSM));
    if ((ctx.ZBUF.U32[0] ^ m_draw_regs.ZBUF.U32[0]) & 0x3F0001FF)
        ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.ZBUF.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW),
                                                 ZbufPsm(ctx.ZBUF));
}

void GSRendererHW::SetNewFRAME(u32 bp, u32 bw, u32 psm) {
    m_draw_regs.FRAME.FBP = bp / 32;
    m_draw_regs.FRAME.FBW = bw;
    m_draw_regs.FRAME.PSM = psm;
    m_current_context->fb_offset = GSLocalMemory::GetOffset(bp, bw, psm);
}

void GSRendererHW::SetNewZBUF(u32 bp, u32 psm) {
    m_draw_regs.ZBUF.ZBP = bp / 32;
    m_draw_regs.ZBUF.U64 = (m_draw_regs.ZBUF.U64 & ~(u64{0x3F} << 24)) | (u64{psm & 0x3F} << 24);
    m_current_context->zb_offset =
        GSLocalMemory::GetOffset(bp, static_cast<u32>(m_draw_regs.FRAME.FBW), psm);
}

void GSRendererHW::ResetStates() {
    const size_t n = static_cast<size_t>(reinterpret_cast<const u8*>(&m_draw_config.cb_vs) -
                                         reinterpret_cast<const u8*>(&m_draw_config));
    std::memset(static_cast<void*>(&m_draw_config), 0, n);
}
