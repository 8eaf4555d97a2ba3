// Clear detection and GS memory clears. The GS has no clear command: games draw a large untextured
// sprite (or a quad of triangles) with one constant colour and depth. Such draws are settled on the
// device targets directly, or written straight into GS local memory so that uploads, palettes,
// readbacks and texture lookups of that memory see the cleared data without a device readback.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 ZTST_ALWAYS = 1;
constexpr u32 PSMCT32 = 0, PSMCT24 = 1, PSMCT16 = 2;

// The ZBUF register holds the low four bits of a depth format; the GS always reads a Z format.
inline u32 ZPsm(const GIFRegZBUF& z) { return 0x30u | static_cast<u32>(z.PSM); }

inline const GSPixelFormatInfo& Fmt(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }

inline u32 VertexRGBA(const GSVertex& v) {
    u32 c;
    std::memcpy(&c, &v.R, 4);
    return c;
}

// 32-bit colour or mask to the 5:5:5:1 layout of a 16-bit pixel.
inline u16 To16(u32 c) {
    return static_cast<u16>(((c >> 16) & 0x8000) | ((c >> 9) & 0x7C00) | ((c >> 6) & 0x03E0) | ((c >> 3) & 0x001F));
}

// A clear covers whole pages of local memory, often more than the core's cache holds: fast-string
// stores write whole lines without reading them first, about twice the rate of a vector store loop.
template <typename T>
inline void FillWords(T* p, size_t n, T value) {
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 4)
        asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(value) : "memory");
    else
        asm volatile("rep stosw" : "+D"(p), "+c"(n) : "a"(value) : "memory");
#else
    std::fill(p, p + n, value);
#endif
}

// Word (or halfword) index of pixel (x, y) in the format's own addressing.
inline u32 PixelAddress(u32 psm, int x, int y, u32 bp, u32 bw) {
    switch (psm) {
        case 0x00:
        case 0x01: return GSLocalMemory::PixelAddress32(x, y, bp, bw) & 0xFFFFF;
        case 0x30:
        case 0x31: return GSLocalMemory::PixelAddress32Z(x, y, bp, bw) & 0xFFFFF;
        case 0x02: return GSLocalMemory::PixelAddress16(x, y, bp, bw) & 0x1FFFFF;
        case 0x0A: return GSLocalMemory::PixelAddress16S(x, y, bp, bw) & 0x1FFFFF;
        case 0x32: return GSLocalMemory::PixelAddress16Z(x, y, bp, bw) & 0x1FFFFF;
        default: return GSLocalMemory::PixelAddress16SZ(x, y, bp, bw) & 0x1FFFFF;
    }
}

// The 16-bit pattern of two PSMCT16 pixels written as one 32-bit pixel.
inline bool IsPairedHalves(u32 v) { return v != 0 && (v >> 16) == (v & 0xFFFF) && (v & 0xFF) != ((v >> 8) & 0xFF); }

// A 16-bit colour widened back to the 32-bit layout the GS converts from.
inline u32 Expand16(u32 v) {
    return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | ((v & 0x8000) << 16);
}

}  // namespace

int GSRendererHW::IsConstantDirectWriteMemClear() {
    const GSVertexTrace& vt = m_vertex_trace;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (vt.m_primclass == GS_TRIANGLE_CLASS) {
        if (m_index_queue->count % 6 != 0 || !TrianglesAreQuads(false))
            return 0;
    } else if (vt.m_primclass != GS_SPRITE_CLASS) {
        return 0;
    }
    if (PRIM.TME)
        return 0;
    if (m_active_env->SCANMSK.MSK > 1)
        return 0;
    if ((TEST.U32[0] & 0x4001) != 0)
        return 0;
    if (TEST.ZTE && TEST.ZTST != ZTST_ALWAYS)
        return 0;
    if ((vt.m_eq & 0xFFFF) != 0xFFFF && m_vertex_queue->count != 2)
        return 0;
    if (PRIM.FGE) {
        alignas(16) float pmin[4];
        _mm_store_ps(pmin, vt.m_min.p);
        if (!(pmin[3] == 255.0f))
            return 0;
    }
    if (PRIM.ABE) {
        const GIFRegALPHA& A = m_current_context->ALPHA;
        const bool source = (A.A == A.B && A.D == 0) || (A.A != A.B && A.C == 2 && A.FIX == 0 && A.D == 0) ||
                            (A.A == 0 && A.B == A.D && A.C == 2 && A.FIX == 128);
        if (!source)
            return 2;
    }
    const u32 fbmsk = static_cast<u32>(m_draw_regs.FRAME.FBMSK);
    return (fbmsk & Fmt(static_cast<u32>(m_draw_regs.FRAME.PSM)).colorBitMask) != 0 ? 2 : 1;
}

u32 GSRendererHW::GetConstantDirectWriteMemClearColor() const {
    const u32 at = m_vertex_trace.m_primclass == GS_TRIANGLE_CLASS ? 2 : 1;
    u32 c = VertexRGBA(m_vertex_queue->data[m_index_queue->data[at]]);
    if (m_prim_reg->ABE) {
        const GIFRegALPHA& A = m_current_context->ALPHA;
        if (A.D == 2 && ((A.C == 2 && A.FIX == 0) || (A.A == 2 && A.B == 2)))
            c &= 0xFF000000;
    }
    const u32 cls = Fmt(static_cast<u32>(m_draw_regs.FRAME.PSM)).formatClass;
    if (cls == 1)
        return c & 0x00FFFFFF;
    if (m_current_context->FBA.FBA)
        c |= 0x80000000;
    if (cls == 2)
        c &= 0x80F8F8F8;
    return c;
}

u32 GSRendererHW::GetConstantDirectWriteMemClearDepth() const {
    const u32 max_z = 0xFFFFFFFFu >> (8 * Fmt(ZPsm(m_draw_regs.ZBUF)).formatClass);
    return std::min(m_vertex_queue->data[1].Z, max_z);
}

void GSRendererHW::ClearGSLocalMemory(const GSOffset& off, const GSVector4i& r, u32 vert_color) {
    u32 psm = off.m_psm;
    const u32 fbmsk = static_cast<u32>(m_draw_regs.FRAME.FBMSK);
    if (psm == PSMCT32 && fbmsk == 0xFF000000)
        psm = PSMCT24;
    const GSPixelFormatInfo& f = Fmt(psm);
    const bool depth = f.isDepth != 0;
    const u32 cls = f.formatClass;
    if (cls > 2 || r.rempty())
        return;

    u32 mask = depth ? 0 : fbmsk;
    u32 value = vert_color;
    if (depth) {
        // The GS stores a depth clamped to the largest value the format holds.
        value = std::min(value, 0xFFFFFFFFu >> (8 * cls));
    }
    if (cls == 1)
        mask |= 0xFF000000;
    const u16 mask16 = depth ? 0 : To16(mask);
    const u16 value16 = depth ? static_cast<u16>(value) : To16(value);

    const u32 fbw = static_cast<u32>(m_draw_regs.FRAME.FBW);
    const int pgw = f.pageSize.x, pgh = f.pageSize.y;
    int fast_h = 0;
    if (r.x == 0 && r.y == 0 && r.z % pgw == 0 && static_cast<int>(fbw) >= r.z / 64) {
        fast_h = (r.w / pgh) * pgh;
        const u32 pages_per_row = static_cast<u32>(r.z / 64);
        const u32 first = (off.m_bp / 32) & 511;
        for (int row = 0; row * pgh < fast_h; row++) {
            // The row's pages in runs that stop only where the page numbers wrap.
            for (u32 c = 0; c < pages_per_row;) {
                const u32 page = (first + static_cast<u32>(row) * fbw + c) & 511;
                const u32 run = std::min(pages_per_row - c, 512 - page);
                c += run;
                if (cls == 2) {
                    u16* p = m_local_mem.vm16 + page * 4096;
                    const u32 n = run * 4096;
                    if (mask16 == 0) {
                        FillWords(p, n, value16);
                    } else {
                        for (u32 i = 0; i < n; i++)
                            p[i] = static_cast<u16>((p[i] & mask16) | (value16 & ~mask16));
                    }
                } else {
                    u32* p = m_local_mem.vm32 + page * 2048;
                    const u32 n = run * 2048;
                    if (mask == 0) {
                        FillWords(p, n, value);
                    } else {
                        for (u32 i = 0; i < n; i++)
                            p[i] = (p[i] & mask) | (value & ~mask);
                    }
                }
            }
        }
    }

    const u32 bp = off.m_bp, bw = off.m_bwPg;
    for (int y = std::max(r.y, fast_h); y < r.w; y++) {
        for (int x = r.x; x < r.z; x++) {
            const u32 a = PixelAddress(psm, x, y, bp, bw);
            if (cls == 2) {
                u16& p = m_local_mem.vm16[a];
                p = static_cast<u16>((p & mask16) | (value16 & ~mask16));
            } else {
                u32& p = m_local_mem.vm32[a];
                p = (p & mask) | (value & ~mask);
            }
        }
    }
}

bool GSRendererHW::TryGSMemClear(bool skip_color, bool keep_color, bool commit_color, u32 color_end_block,
                                 bool skip_depth, bool keep_depth, bool commit_depth, u32 depth_end_block) {
    if (m_gap_state == HasGaps)
        return false;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GSVector4i r = m_draw_rect;
    if ((static_cast<int>(FRAME.FBW) - 1) * 64 > r.z - r.x)
        return false;

    const u32 fbw = static_cast<u32>(FRAME.FBW);
    const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = ZPsm(ZBUF);
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ZBUF.ZBP) * 32;
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);

    auto record = [&](u32 bp, u32 psm) {
        GSTransferRecord rec;
        rec.blit.U64 = 0;
        rec.blit.DBP = bp;
        rec.blit.DBW = fbw;
        rec.blit.DPSM = psm;
        rec.draw = s_n;
        rec.rect = r;
        rec.transfer_type = 3;
        rec.gpu_done = false;
        m_transfer_list.push_back(rec);
    };

    if (!skip_color) {
        // The draw's own registers, which the clear phases may have reshaped, decide the layout.
        const GSOffset off = GSLocalMemory::GetOffset(fbp, fbw, fpsm);
        const u32 start = GSLocalMemory::GetStartBlockAddress(fbp, fbw, fpsm, r);
        // A target that starts where the clear does and ends inside it goes with it. What one that
        // reaches past the clear drew (of another width, or of the buffer's width at a base inside
        // it, such as a buffer in its lower half), or one that starts before it, goes to GS memory
        // before the clear is written: the clear marks the target's whole rows of pages over the
        // written blocks for loading from memory, and what it drew beside the clear on those rows
        // would be lost with them.
        for (int type = 0; type < 2; type++) {
            for (Target* t : g_texture_cache->GetTargets(type)) {
                const u32 tbp = t->TEX0.TBP0, tend = t->UnwrappedEndBlock();
                if (tbp <= color_end_block && tend >= start && !(tbp >= start && tend <= color_end_block))
                    g_texture_cache->ReadBackDrawn(t);
            }
        }
        if (keep_color) {
            if (IsOpaque() && fbmsk != 0) {
                ClearGSLocalMemory(off, r, GetConstantDirectWriteMemClearColor());
                g_texture_cache->InvalidateContainedTargets(start, color_end_block, fpsm, fbw, fbmsk, true);
            }
        } else {
            ClearGSLocalMemory(off, r, GetConstantDirectWriteMemClearColor());
            if (!commit_color) {
                g_texture_cache->InvalidateContainedTargets(start, color_end_block, fpsm, fbw, fbmsk, true);
            } else {
                g_texture_cache->InvalidateVideoMem(off, r, false);
                g_texture_cache->InvalidateContainedTargets(start, color_end_block, fpsm, fbw, fbmsk, false);
                record(fbp, fpsm);
            }
        }
    }

    if (!skip_depth && !keep_depth) {
        const GSOffset off = GSLocalMemory::GetOffset(zbp, fbw, zpsm);
        ClearGSLocalMemory(off, r, m_vertex_queue->data[1].Z);
        if (commit_depth) {
            g_texture_cache->InvalidateVideoMem(off, r, false);
            const u32 start = GSLocalMemory::GetStartBlockAddress(zbp, fbw, zpsm, r);
            g_texture_cache->InvalidateContainedTargets(start, depth_end_block, zpsm, fbw, 0, false);
            record(zbp, zpsm);
        }
    }
    return (skip_color || commit_color) && (skip_depth || commit_depth);
}

bool GSRendererHW::TryTargetClear(Target* rt, Target* ds, bool keep_color, bool keep_depth) {
    if ((~m_vertex_trace.m_eq & 0x4FFFF) != 0)
        return false;
    const GSVector4i r = m_draw_rect;
    // The texture must hold the whole clear: one that grows for the draw afterwards loads the rows
    // it gains from GS memory, over which the draw writes.
    auto covers = [&](const Target* t) {
        return gstc::Clamp(r, t->valid) == t->valid && r.z <= t->unscaled_size.x && r.w <= t->unscaled_size.y;
    };
    // The device clears the whole texture: what it holds past the clear is no longer what it held.
    auto cleared_past = [&](Target* t) {
        const GSVector4i all(0, 0, t->unscaled_size.x, t->unscaled_size.y);
        if (!gstc::Inside(all, r))
            t->unloaded = all;
    };
    bool ok = true;
    if (rt) {
        const GSDrawingEnvironment& env = *m_active_env;
        const bool dithered = env.DTHE.DTHE && GSConfig.Dithering != 0 &&
                              Fmt(static_cast<u32>(m_draw_regs.FRAME.PSM)).formatClass == 2 &&
                              (env.DIMX.U64 & 0x7777777777777777ull) != 0;
        // A 24-bit frame writes no top byte: over a 32-bit target that holds alpha, a clear of the
        // whole texel would wipe the alpha the GS keeps. The draw writes the colour alone.
        const bool keeps_alpha = Fmt(static_cast<u32>(m_draw_regs.FRAME.PSM)).transferBits == 24 &&
                                 Fmt(static_cast<u32>(rt->TEX0.PSM)).transferBits == 32 && rt->HasValidAlpha();
        if (keep_color || dithered || keeps_alpha || !covers(rt) || !rt->texture) {
            ok = false;
        } else {
            // A 32-bit frame over a target that holds a 24-bit buffer (one made for the display, say)
            // makes its alpha count. The target takes the 32-bit form first, so the clear stores
            // alpha as such a target holds it and the alpha that form loads from GS memory does not
            // come in over the clear afterwards.
            const u32 fpsm = static_cast<u32>(m_draw_regs.FRAME.PSM);
            if (Fmt(fpsm).transferBits == 32 && (rt->TEX0.PSM & 0xF) == 1)
                rt->UpdateValidChannels(fpsm, static_cast<u32>(m_draw_regs.FRAME.FBMSK));
            const u32 v = GetConstantDirectWriteMemClearColor();
            const bool holds24 = Fmt(static_cast<u32>(rt->TEX0.PSM)).transferBits == 24;
            if (holds24 || v > 0x80FFFFFF) {
                g_gs_device->ClearRenderTarget(rt->texture, v);
                rt->rt_alpha_scaled = false;
            } else {
                // Stored as a draw stores it, so that reading it back gives the cleared alpha; doubling it
                // would read 0x55..0x7F back one higher.
                const u32 a = gstc::ScaledAlpha(v >> 24);
                g_gs_device->ClearRenderTarget(rt->texture, (a << 24) | (v & 0x00FFFFFF));
                rt->rt_alpha_scaled = true;
            }
            rt->dirty.clear();
            cleared_past(rt);
            if (!holds24) {
                rt->alpha_min = rt->alpha_max = static_cast<int>(v >> 24);
                if (Fmt(static_cast<u32>(rt->TEX0.PSM)).transferBits <= 16) {
                    rt->alpha_min &= 0x80;
                    rt->alpha_max &= 0x80;
                }
            }
            rt->alpha_range_estimated = false;
        }
    }
    if (ds) {
        // A draw through the temporary depth buffer writes its depths there, at another place than
        // its rectangle has in the depth target, and that buffer goes back over the target after
        // the draw: the clear is drawn into it.
        if (keep_depth || !covers(ds) || !ds->texture || m_use_temporary_depth) {
            ok = false;
        } else {
            const u32 max_z = 0xFFFFFFFFu >> (8 * Fmt(ZPsm(m_draw_regs.ZBUF)).formatClass);
            const u32 z = std::min(m_vertex_queue->data[1].Z, max_z);
            g_gs_device->ClearDepth(ds->texture, static_cast<float>(static_cast<double>(z) * 0x1p-32));
            ds->dirty.clear();
            cleared_past(ds);
            ds->alpha_min = ds->alpha_max = static_cast<int>(z >> 24);
            if (Fmt(static_cast<u32>(ds->TEX0.PSM)).bitsPerPixel == 16) {
                ds->alpha_min &= 0x80;
                ds->alpha_max &= 0x80;
            }
        }
    }
    return ok;
}

bool GSRendererHW::DetectRedundantBufferClear(bool& color_dropped, bool& depth_dropped, u32 format_bits) {
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    if (FRAME.FBP != ZBUF.ZBP || ZBUF.ZMSK)
        return false;
    const u32 zpsm = ZPsm(ZBUF);
    const u32 written = format_bits & ~static_cast<u32>(FRAME.FBMSK);
    if ((written & Fmt(zpsm).colorBitMask) == 0)
        return false;
    const GSVertexTrace& vt = m_vertex_trace;
    if ((vt.m_eq & GSVertexTrace::EQ_Z) && GetConstantDirectWriteMemClearDepth() == 0 &&
        Fmt(zpsm).bitsPerPixel != Fmt(static_cast<u32>(FRAME.PSM)).bitsPerPixel && (vt.m_eq & 0xFFFF) == 0xFFFF &&
        GetConstantDirectWriteMemClearColor() == 0) {
        ZBUF.ZMSK = 1;
        depth_dropped = true;
        color_dropped = false;
        return true;
    }
    if (m_draw_rect.x % 64 != 0 || m_draw_rect.z % 64 != 0)
        return false;
    int h = 0;
    for (u32 w = written; w; w >>= 1)
        h++;
    const int d = Fmt(zpsm).transferBits;
    const Target* t = g_texture_cache->GetTargetWithSharedBits(static_cast<u32>(ZBUF.ZBP) * 32, zpsm);
    const bool drop_colour = (t && t->valid_rgb) ? d >= h : h < d;
    if (drop_colour) {
        FRAME.FBMSK = 0xFFFFFFFF;
        color_dropped = true;
        depth_dropped = false;
    } else {
        ZBUF.ZMSK = 1;
        depth_dropped = true;
        color_dropped = false;
    }
    return true;
}

bool GSRendererHW::DrawMemoryClears() {
    DrawEntry& e = m_entry;
    if (s_no_draw_fixups || (e.constant_write_class != 1 && e.constant_write_class != 2))
        return false;

    if (IsStartingSplitClear()) {
        CleanupDraw(false);
        return true;
    }

    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];

    // Tall narrow buffers: the game's real width is found in the registers around the draw.
    bool tall = m_draw_rect.w >= 1024;
    {
        const u32 W = static_cast<u32>(FRAME.FBW), N = static_cast<u32>(next.FRAME.FBW);
        const int H = m_draw_rect.w;
        const bool next_same = next.FRAME.FBP == FRAME.FBP && next.FRAME.PSM == FRAME.PSM;
        auto redraw = [&](u32 w, u32 psm, int rows) {
            const GSVector2i pg = Fmt(psm).pageSize;
            SetNewFRAME(static_cast<u32>(FRAME.FBP) * 32, w, psm);
            const GSVector4i rect(0, 0, static_cast<int>(w) * pg.x, rows * pg.y);
            ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), rect);
            tall = false;
        };
        const GSVector2i pg0 = Fmt(static_cast<u32>(FRAME.PSM)).pageSize;
        const int page_rows = (H + pg0.y - 1) / pg0.y;
        // Only a tall clear is taken for a wider buffer's: any other is drawn at its own width, the
        // only one that puts it on the pages the game cleared.
        const bool narrow_path = W < N && next_same && tall;
        const bool search = tall && W <= 1 && m_draw_context >= 0;
        const auto narrow = [&] {
            redraw(N, static_cast<u32>(FRAME.PSM), page_rows * static_cast<int>(W) / static_cast<int>(std::max<u32>(N, 1)));
        };
        if (search) {
            const GSDrawingContext& X = m_environment.CTXT[m_draw_context & 1];
            const u32 B = narrow_path ? static_cast<u32>(next.FRAME.FBP) * 32 : static_cast<u32>(FRAME.FBP) * 32;
            u32 w = 0, psm = 0;
            if (X.FRAME.FBW != W) {
                if (static_cast<u32>(X.FRAME.FBP) * 32 == B) {
                    w = static_cast<u32>(X.FRAME.FBW);
                    psm = static_cast<u32>(X.FRAME.PSM);
                } else if (static_cast<u32>(X.ZBUF.ZBP) * 32 == B) {
                    w = static_cast<u32>(X.FRAME.FBW);
                    psm = static_cast<u32>(FRAME.PSM);
                }
            }
            if (w < 2 && X.TEX0.TBP0 == B && X.TEX0.TBW != W) {
                w = static_cast<u32>(X.TEX0.TBW);
                psm = static_cast<u32>(X.TEX0.PSM);
            }
            if (w >= 2)
                redraw(w, psm, page_rows / static_cast<int>(w));
            else if (narrow_path)
                narrow();
        } else if (narrow_path) {
            narrow();
        }
    }

    // 32-bit clears of 16-bit data: two 16-bit pixels written as one 32-bit pixel.
    if ((FRAME.PSM & 2) == 0) {
        const u32 fbp = static_cast<u32>(FRAME.FBP) * 32;
        const Target* t = g_texture_cache->GetExactTarget(fbp, static_cast<u32>(FRAME.FBW),
                                                          GSTextureCache::RenderTarget, fbp + 1);
        const GSVector2i res = m_read_circuits.GetResolution();
        const bool big = static_cast<int>(FRAME.FBW) * 64 > res.x / 2 && m_draw_rect.height() > res.y / 2;
        const bool runs = t ? Fmt(static_cast<u32>(t->TEX0.PSM)).formatClass == 2 : !big;
        const u32 at = m_vertex_trace.m_primclass == GS_TRIANGLE_CLASS ? 2 : 1;
        GSVertex& cv = m_vertex_queue->data[m_index_queue->data[at]];
        const u32 c = VertexRGBA(cv), m = static_cast<u32>(FRAME.FBMSK);
        // The 16-bit draw writes the low halves of colour and mask into both halves: only exact where
        // both halves of the mask agree and so do the colour's bits it lets through. A mask such as
        // 0xFF00FF00 over a colour of four different bytes is a 32-bit write.
        const bool same_halves = (m >> 16) == (m & 0xFFFF) && ((c ^ (c >> 16)) & ~m & 0xFFFF) == 0;
        if (runs && same_halves && (IsPairedHalves(c) || IsPairedHalves(m))) {
            const bool is32 = Fmt(static_cast<u32>(FRAME.PSM)).formatClass == 0;
            u32 fbw = static_cast<u32>(FRAME.FBW);
            if (is32) {
                if (static_cast<u32>(next.FRAME.FBW) == 2 * fbw) {
                    m_draw_rect.z *= 2;
                    fbw = (fbw * 2) & 63;
                } else {
                    m_draw_rect.w *= 2;
                }
            }
            m_draw_regs.TEXA.TA0 = 0;
            m_draw_regs.TEXA.AEM = 0;
            m_draw_regs.TEXA.TA1 = 0x80;
            FRAME.FBMSK = Expand16(m & 0xFFFF);
            SetNewFRAME(static_cast<u32>(FRAME.FBP) * 32, fbw, is32 ? PSMCT16 : static_cast<u32>(FRAME.PSM));
            const u32 nc = Expand16(c & 0xFFFF);
            std::memcpy(&cv.R, &nc, 4);
            ReplaceVerticesWithSprite(m_draw_rect, m_draw_rect, GSVector2i(m_draw_rect.width(), m_draw_rect.height()),
                                      m_draw_rect);
        }
    }

    // Memory clear or not.
    const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = ZPsm(ZBUF);
    const GSVector2i pg = Fmt(fpsm).pageSize;
    const int rem = m_draw_rect.w % pg.y;
    const bool full_rows = rem == 0 || rem == pg.y - 1;
    const bool preserve_color = e.preserve_rgb || e.preserve_alpha;
    const bool colour_commit = full_rows && !preserve_color;
    const bool depth_commit = full_rows && !e.keep_depth;
    const bool zero_colour = colour_commit && GetConstantDirectWriteMemClearColor() == 0;
    const bool zero_depth = depth_commit && GetConstantDirectWriteMemClearDepth() == 0;

    if (zero_depth || tall || zero_colour) {
        const u32 fbw = static_cast<u32>(FRAME.FBW);
        const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ZBUF.ZBP) * 32;
        u32 colour_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, fbw, fpsm, m_draw_rect);
        const u32 depth_end = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp, fbw, zpsm, m_draw_rect);
        if (!e.no_ds && colour_end + 1 == zbp && Fmt(fpsm).bitsPerPixel == Fmt(zpsm).bitsPerPixel)
            colour_end = depth_end;

        auto covered = [&](const Target* t) { return gstc::Clamp(m_draw_rect, t->valid) == t->valid; };
        bool uncovered = false;
        if (!e.no_rt && !tall) {
            const Target* t = g_texture_cache->GetExactTarget(fbp, fbw, GSTextureCache::RenderTarget, colour_end);
            uncovered |= t && !covered(t);
        }
        if (!e.no_ds) {
            const Target* t = g_texture_cache->GetExactTarget(zbp, fbw, GSTextureCache::DepthStencil, depth_end);
            uncovered |= t && !covered(t);
        }
        if (g_texture_cache->GetTemporaryZ()) {
            const u32 tz = g_texture_cache->GetTemporaryZInfo().base_block;
            const bool z_written = !ZBUF.ZMSK;
            // The run before the clear wrote depth into the temporary buffer only: it goes into its
            // target before the buffer goes, or the clear's rows would be all the target keeps.
            if (static_cast<u32>(FRAME.FBMSK) == 0xFFFFFFFF) {
                if (z_written && tz == zbp) {
                    CopyBackTemporaryDepth();
                    g_texture_cache->InvalidateTemporaryZ();
                }
            } else if (tz == fbp || (z_written && tz == zbp)) {
                CopyBackTemporaryDepth();
                g_texture_cache->InvalidateTemporaryZ();
            }
        }
        if (!uncovered) {
            const bool settled = TryGSMemClear(e.no_rt, preserve_color, colour_commit, colour_end, e.no_ds,
                                               e.keep_depth, depth_commit, depth_end);
            if (settled) {
                const bool colour_written = !e.no_rt, depth_written = !e.no_ds;
                if (zero_colour)
                    e.no_rt = true;
                if (zero_depth)
                    e.no_ds = true;
                if (!tall) {
                    const GSVector2T<int> size = GetValidSize(nullptr, false);
                    if (zero_colour && colour_written)
                        g_texture_cache->GetTargetSize(fbp, fbw, fpsm, size.x, size.y, true);
                    if (zero_depth && depth_written)
                        g_texture_cache->GetTargetSize(zbp, fbw, zpsm, size.x, size.y, false);
                }
                if (e.no_rt && e.no_ds) {
                    CleanupDraw(false);
                    return true;
                }
            }
            if (s_adapt_target_layout && (!settled || !e.no_rt || !e.no_ds)) {
                if (zero_colour && !e.no_rt && !g_texture_cache->GetTargetWithSharedBits(fbp, fpsm))
                    e.no_rt = true;
                if (zero_depth && !e.no_ds && !e.keep_depth && !g_texture_cache->GetTargetWithSharedBits(zbp, zpsm))
                    e.no_ds = true;
                if (e.no_rt && e.no_ds) {
                    CleanupDraw(false);
                    return true;
                }
            }
        }
    }

    // Uncommitted memory writes: later reads of memory the next draw no longer targets see the clear
    // while this draw still updates the targets.
    {
        const bool colour_moves = !e.no_rt && next.FRAME.FBP != FRAME.FBP;
        const bool depth_moves = next.ZBUF.ZBP != ZBUF.ZBP;
        if (colour_moves || depth_moves) {
            const bool depth_skipped = e.no_ds ? true : ZBUF.ZMSK != 0;
            bool colour_skipped = true;
            if (!e.no_rt) {
                const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
                const bool drawn = IsOpaque() && IsRTWritten();
                if ((fbmsk & e.format_color_mask) == 0 && drawn)
                    colour_skipped = false;
                else if (fpsm == PSMCT32 && fbmsk == 0xFF000000)
                    colour_skipped = !drawn;
            }
            if (!colour_moves)
                colour_skipped = true;
            // Targets over the written range get it marked dirty, so the range is the write's own: an
            // end below the start would take in every row of a target at the first block below the
            // write, whose drawn pixels GS memory does not hold.
            const u32 colour_end =
                colour_skipped ? 0
                               : GSLocalMemory::GetUnwrappedEndBlockAddress(static_cast<u32>(FRAME.FBP) * 32,
                                                                            static_cast<u32>(FRAME.FBW), fpsm,
                                                                            m_draw_rect);
            TryGSMemClear(colour_skipped, false, false, colour_end, depth_skipped, false, false, 0);
        }
    }
    return false;
}
