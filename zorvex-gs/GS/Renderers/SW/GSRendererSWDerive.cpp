// A draw's pipeline key and per-draw constants from its registers and vertex trace, with the key
// simplified wherever the registers make a feature pointless, and the decision that a draw writes
// nothing at all. The hardware renderer's CPU path derives its draws by the same rules; what differs
// (where copies and texture levels come from, the q rule of its vertex conversion, antialiasing by
// the draw's class) comes in through GSScanlineDeriveInputs and GSScanlineDeriveSink.
#include "GS/Renderers/SW/GSRendererSW.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

namespace isa_native {

namespace {
// Storing to memory lets the lane be picked by a run-time index. The alignas is required, because
// _mm_store_ps faults on an address that is not 16-byte aligned.
inline float Lane(__m128 v, int i) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
inline int LaneI(__m128i v, int i) {
    alignas(16) int n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), v);
    return n[i];
}
void Fill(GSSWVector& v, u32 x) {
    for (u32& u : v.u)
        u = x;
}
// Signed 3-bit dither entries of DIMX row y, column x.
int Dm(u64 dimx, int y, int x) {
    // Entries lie four bits apart and bit 3 of each is dropped: 3 stays 3, 6 becomes -2.
    const int v = static_cast<int>((dimx >> (y * 16 + x * 4)) & 7);
    return v >= 4 ? v - 8 : v;
}
}  // namespace

// lod0: the draw's level at its first vertex.
int SetupMipmapLod(const GIFRegTEX1& TEX1, float lod0, GSScanlineSelector& sel, GSScanlineGlobalData& gd) {
    // MMIN bit 2 picks texel filtering and bit 0 picks blending between levels. A draw whose first
    // vertex is at or below level 0 keeps the ltf that the caller set.
    if (lod0 > 0)
        sel.ltf = (TEX1.MMIN >> 2) & 1;
    int mmin = static_cast<int>(TEX1.MMIN & 1) + 1;
    // The cap at 6 also keeps the caller's level loop inside SharedData's eight source slots:
    // SetSource clears slot level + 1, so level 6 reaches slot 7, the last one.
    const int mxl = std::min<int>(static_cast<int>(TEX1.MXL), 6);
    const int lodInt = static_cast<int>(lod0);
    int lcm;
    s32 base;
    // When the first vertex is already at or past the last level, the draw gets one constant level
    // without blending; the clamp to maxLod below brings lodInt down to mxl.
    if (static_cast<int>(TEX1.MXL) <= lodInt) {
        lcm = 1;
        mmin = 1;
        base = lodInt << 16;
    } else {
        lcm = static_cast<int>(TEX1.LCM);
        // K is a signed 12-bit number with 4 fraction bits. The shift pair extends its sign and
        // the factor 4096 turns it into 16.16: K = 24 (1.5) gives 98304, K = 0xFF0 gives -16 and
        // so -65536.
        const s32 k = (static_cast<s32>(TEX1.K) << 20) >> 20;
        base = k * (1 << 12);
    }
    // Blending reads a level and the one above it, so its limit stays just under mxl: for mxl 3 it
    // is 0x2FFFF, level 2 with fraction 0xFFFF.
    const s32 maxLod = mmin == 2 ? (mxl << 16) - 1 : (mxl << 16);
    // Texel coordinates carry no q to compute a per-pixel level from, so they force the constant
    // level. sel.fst must therefore be set before this call.
    if (sel.fst)
        lcm = 1;
    sel.mmin = static_cast<u32>(mmin);
    sel.lcm = static_cast<u32>(lcm);
    if (lcm) {
        const s32 lod = std::max(std::min(base, maxLod), 0);
        // A lod of 98304 (1.5) rounds to level 2 here; with blending it becomes level 1 and
        // fraction 0x8000.
        if (mmin == 1) {
            Fill(gd.lodLevel, static_cast<u32>((lod + 0x8000) >> 16));
            Fill(gd.lodFraction, 0);
        } else {
            Fill(gd.lodLevel, static_cast<u32>(lod >> 16));
            Fill(gd.lodFraction, static_cast<u32>(lod & 0xFFFF));
        }
    } else {
        // These stay in the 16.16 scale but as floats, for a level computed per pixel. lodL is
        // -65536 times 2 to the power L, so L = 1 stores -131072.
        for (int k = 0; k < 4; k++) {
            gd.lodMax.f[k] = static_cast<float>(maxLod);
            gd.lodK.f[k] = static_cast<float>(base);
            gd.lodL.f[k] = static_cast<float>(static_cast<s32>(0xFFFF0000u << TEX1.L));
        }
    }
    return mxl;
}


// Masks and early rejects come first, then colour and texture fields, depth fields and the final
// masks. A false answer can come after the sink has handed out a palette or levels and with
// draw.global partly filled, so such a draw must not be queued.
bool DeriveScanlineGlobalData(GSState& state, const GSScanlineDeriveInputs& in, GSRasterizerData& draw,
                              GSScanlineDeriveSink& sink) {
    GSScanlineGlobalData& gd = draw.global;
    const GSDrawingContext& ctx = in.ctx;
    const GSDrawingEnvironment& env = in.env;
    const GIFRegPRIM& PRIM = in.PRIM;
    const u32 primclass = draw.primClass;
    GSVertexTrace& vt = state.m_vertex_trace;
    GSLocalMemory& mem = state.m_local_mem;

    gd.localMemory = mem.vm8;
    gd.frameOffset = ctx.fb_offset;
    gd.depthOffset = ctx.zb_offset;
    gd.rowOffsets = ctx.fzb_offset->row;
    gd.columnOffsets = ctx.fzb_offset->col;
    // The whole key is written before any field, since the fields overlay it. A field that a
    // skipped block below does not set keeps its value from here; atst, for one, is read later
    // even when the alpha test is off.
    gd.selector.key = 0x3FC0404F;
    GSScanlineSelector& sel = gd.selector;
    sel.prim = primclass;

    const u32 fpsm_reg = static_cast<u32>(ctx.FRAME.PSM);
    const u32 zpsm_reg = static_cast<u32>(ctx.ZBUF.PSM) | 0x30;
    u32 fm = static_cast<u32>(ctx.FRAME.FBMSK);
    // A set bit in fm or zm means that bit is not written. Turning the depth test off also stops
    // depth writes, even with ZMSK 0.
    u32 zm = (ctx.ZBUF.ZMSK || !ctx.TEST.ZTE) ? 0xFFFFFFFFu : 0;
    const u32 fmsk = GSLocalMemory::m_psm[fpsm_reg].colorBitMask;

    // A 24-bit frame has no alpha to test against.
    if ((fpsm_reg & 0xF) == 1 && ctx.TEST.DATE)
        return false;
    // Depth mode 0 fails every pixel, so both masks close and the all-masked check below drops the
    // draw.
    if (ctx.TEST.ZTE && ctx.TEST.ZTST == 0)
        fm = zm = 0xFFFFFFFFu;

    const bool palette = GSLocalMemory::m_psm[ctx.TEX0.PSM].paletteSize != 0;
    // This must run before the copy out of m_buff32 further down, which takes what the read left
    // there.
    if (PRIM.TME && palette)
        mem.m_clut.Read32(ctx.TEX0, in.TEXA);

    if (ctx.TEST.ATE) {
        // Only a test that could not be settled for the whole draw is put in the key; otherwise
        // atst keeps its starting value.
        if (!state.TryAlphaTest(fm, zm)) {
            sel.atst = ctx.TEST.ATST;
            sel.afail = ctx.TEST.AFAIL;
            // Keeping alpha while writing colour needs a format with separate 8-bit alpha, so
            // elsewhere fail mode 3 becomes 1, a plain frame-only write.
            if (ctx.TEST.AFAIL == 3 && (fpsm_reg & 0xF) != 0)
                sel.afail = 1;
            s32 aref = static_cast<s32>(ctx.TEST.AREF);
            // On integers, less than N equals at most N - 1, and greater than N equals at least N
            // + 1, so two modes fold into two others. AREF 0 in mode 2 becomes -1, so the
            // reference has to be compared as signed.
            if (sel.atst == 2) {
                sel.atst = 3;
                aref -= 1;
            } else if (sel.atst == 6) {
                sel.atst = 5;
                aref += 1;
            }
            Fill(gd.alphaRef, static_cast<u32>(aref));
        }
    }

    const bool ftest = sel.atst != 1 || (ctx.TEST.DATE && fpsm_reg != 1);
    // Modes 2 and 3 are the ones that compare with stored depth; mode 1 passes every pixel.
    const bool ztest = ctx.TEST.ZTE && (ctx.TEST.ZTST == 2 || ctx.TEST.ZTST == 3);
    if ((fm & fmsk) == fmsk && zm == 0xFFFFFFFFu)
        return false;
    const bool fwrite = (fm & fmsk) != fmsk;
    sel.ftest = ftest;
    sel.fwrite = fwrite;

    // A fully masked frame still needs these fields if it is tested, because the test's outcome
    // can decide a depth write.
    if (ftest || fwrite) {
        sel.fpsm = GSLocalMemory::m_psm[fpsm_reg].formatClass;
        // Colour is interpolated only when it varies over the draw; all 16 low m_eq bits set means
        // every channel is equal at all vertices.
        if ((primclass == GS_LINE_CLASS || primclass == GS_TRIANGLE_CLASS) && (vt.m_eq & 0xFFFF) != 0xFFFF)
            sel.iip = PRIM.IIP;

        if (PRIM.TME) {
            sel.tfx = ctx.TEX0.TFX;
            sel.tcc = ctx.TEX0.TCC;
            sel.fst = PRIM.FST;
            sel.ltf = vt.IsLinear();
            if (palette) {
                sel.tlu = 1;
                // The draw gets its own palette because a later draw may reload m_clut while a
                // worker still reads these colours. A 16-entry format fills 64 bytes and the rest
                // of the sink's block stays 0.
                u32* clut = sink.Palette();
                std::memcpy(clut, mem.m_clut.m_buff32, size_t{4} * GSLocalMemory::m_psm[ctx.TEX0.PSM].paletteSize);
                gd.clut = clut;
            }
            sel.wms = ctx.CLAMP.WMS;
            sel.wmt = ctx.CLAMP.WMT;
            // Modulating by 128 multiplies by 1.0, so with all four vertex channels at 128 the
            // texel comes through unchanged and the cheaper mode 1 gives the same picture.
            if (sel.tfx == 0 && sel.tcc && (vt.m_eq & 0xFFFF) == 0xFFFF && LaneI(vt.m_min.c, 0) == 128 &&
                LaneI(vt.m_min.c, 1) == 128 && LaneI(vt.m_min.c, 2) == 128 && LaneI(vt.m_min.c, 3) == 128)
                sel.tfx = 1;

            state.CalculatePrimitiveCoversWithoutGaps();
            const bool mip = state.IsMipMapActive();
            const GSVector4 st(Lane(vt.m_min.t, 0), Lane(vt.m_min.t, 1), Lane(vt.m_max.t, 0), Lane(vt.m_max.t, 1));
            const GIFRegTEX0 TEX0 = ctx.GetSizeFixedTEX0(st, vt.IsLinear(), mip);
            const GSVector4i r0 = state.GetTextureMinMax(TEX0, ctx.CLAMP, sel.ltf, true).texel_rect;
            GSTextureCacheSW::Texture* t0 = sink.Level(0, TEX0, 0, r0);
            if (!t0)
                return false;
            // The key holds the row length's logarithm less 3. The level loop adds the 3 back when
            // it passes the value on, so the two must change together.
            sel.tw = t0->tw - 3;

            if (mip) {
                const int mxl = SetupMipmapLod(ctx.TEX1, vt.m_lod[0], sel, gd);
                const GSVertexTrace::Bounds mn = vt.m_min, mx = vt.m_max;
                GIFRegCLAMP clamp = ctx.CLAMP;
                bool ok = true;
                // Each level is half the size of the one before, so the trace's coordinate range
                // and the clamp limits are halved together before its rectangle is worked out:
                // MAXU 255 becomes 127, then 63.
                for (int i = 1; i <= mxl && ok; i++) {
                    const GIFRegTEX0 TEXi = state.GetTex0Layer(static_cast<u32>(i));
                    vt.m_min.t = _mm_mul_ps(vt.m_min.t, _mm_set1_ps(0.5f));
                    vt.m_max.t = _mm_mul_ps(vt.m_max.t, _mm_set1_ps(0.5f));
                    clamp.MINU = clamp.MINU >> 1;
                    clamp.MAXU = clamp.MAXU >> 1;
                    clamp.MINV = clamp.MINV >> 1;
                    clamp.MAXV = clamp.MAXV >> 1;
                    // Every level keeps level 0's row length.
                    ok = sink.Level(i, TEXi, sel.tw + 3, state.GetTextureMinMax(TEXi, clamp, sel.ltf, true).texel_rect) !=
                         nullptr;
                }
                // The bounds go back before the failure return as well, or later readers of the
                // trace would see the shrunken coordinates.
                vt.m_min = mn;
                vt.m_max = mx;
                if (!ok)
                    return false;
            } else {
                sel.fst = PRIM.FST || in.coordsAreTexels;
                // Bilinear filtering's half-texel shift, 0x8000 in 16.16, can be done per vertex
                // only when no per-pixel division by q follows. It edits the draw's vertices in
                // place, so deriving the same draw twice would shift them twice.
                if (sel.fst && sel.ltf) {
                    for (int k = 0; k < draw.vertexCount; k++) {
                        draw.vertices[k].texCoord.f[0] -= 32768.0f;
                        draw.vertices[k].texCoord.f[1] -= 32768.0f;
                    }
                }
            }

            int w = 1 << TEX0.TW, h = 1 << TEX0.TH;
            // A size above 1024 collapses to one texel, which makes the repeat mask and the clamp
            // limits 0.
            if (w > 1024)
                w = 1;
            if (h > 1024)
                h = 1;
            // An omask of all ones selects and/or wrapping, with omin as the AND value and omax as
            // the OR value; 0 selects clamping between them. In mode 3 with size 256, MINU 63 and
            // MAXU 128, texel 200 becomes (200 & 63) | 128 = 136.
            auto wrap = [](u32 mode, int mn, int mx, int size, int& omin, int& omax, u32& omask) {
                switch (mode) {
                    case 0: omin = size - 1, omax = 0, omask = 0xFFFFFFFFu; break;
                    case 1: omin = 0, omax = size - 1, omask = 0; break;
                    case 2: omin = std::min(mn, size - 1), omax = std::min(mx, size - 1), omask = 0; break;
                    default: omin = mn & (size - 1), omax = mx, omask = 0xFFFFFFFFu; break;
                }
            };
            int umin, umax, vmin, vmax;
            u32 umask, vmask;
            wrap(static_cast<u32>(ctx.CLAMP.WMS), static_cast<int>(ctx.CLAMP.MINU), static_cast<int>(ctx.CLAMP.MAXU), w,
                 umin, umax, umask);
            wrap(static_cast<u32>(ctx.CLAMP.WMT), static_cast<int>(ctx.CLAMP.MINV), static_cast<int>(ctx.CLAMP.MAXV), h,
                 vmin, vmax, vmask);
            for (int k = 0; k < 4; k++) {
                gd.uvMin.w[k] = static_cast<u16>(umin), gd.uvMin.w[4 + k] = static_cast<u16>(vmin);
                gd.uvMax.w[k] = static_cast<u16>(umax), gd.uvMax.w[4 + k] = static_cast<u16>(vmax);
            }
            // Four 16-bit words, as the mipmapped sampling shifts them by the level.
            gd.uvMinMax.w[0] = static_cast<u16>(umin);
            gd.uvMinMax.w[1] = static_cast<u16>(vmin);
            gd.uvMinMax.w[2] = static_cast<u16>(umax);
            gd.uvMinMax.w[3] = static_cast<u16>(vmax);
            gd.uvMask.u[0] = gd.uvMask.u[1] = umask;
            gd.uvMask.u[2] = gd.uvMask.u[3] = vmask;
            for (int k = 0; k < 4; k++)
                gd.uvInvMask.u[k] = ~gd.uvMask.u[k];
        }

        if (PRIM.FGE) {
            sel.fge = 1;
            // Each channel gets a 16-bit word of its own: FOGCOL 0x00332211 gives 0x00330011 for
            // red and blue and 0x00000022 for green and alpha.
            const u32 fc = static_cast<u32>(env.FOGCOL.U64);
            Fill(gd.fogRB, fc & 0x00FF00FF);
            Fill(gd.fogGA, (fc >> 8) & 0x00FF00FF);
        }

        if (fpsm_reg != 1) {
            sel.date = ctx.TEST.DATE;
            sel.datm = ctx.TEST.DATM;
        }
        if (!state.IsOpaque()) {
            sel.abe = PRIM.ABE;
            sel.aba = ctx.ALPHA.A;
            sel.abb = ctx.ALPHA.B;
            sel.abc = ctx.ALPHA.C;
            sel.abd = ctx.ALPHA.D;
            sel.pabe = env.PABE.PABE;
            sel.aa1 = in.aa1;
            Fill(gd.blendFix, static_cast<u32>(ctx.ALPHA.FIX) << 7);
        }
        // The old pixel must be read when the result depends on it: a destination alpha test,
        // destination colour or alpha in the blend, a failed alpha test that keeps old alpha, or a
        // mask covering only some of the format's bits.
        if (sel.date || sel.aba == 1 || sel.abb == 1 || sel.abd == 1 || sel.abc == 1 ||
            (sel.atst != 1 && sel.afail == 3) || (sel.fpsm <= 2 && (fm & fmsk) != 0 && (fm & fmsk) != fmsk))
            sel.rfb = 1;
        sel.cclamp = env.COLCLAMP.CLAMP;
        sel.fba = ctx.FBA.FBA;
        if (env.DTHE.DTHE) {
            sel.dthe = 1;
            const u64 dimx = env.DIMX.U64;
            // Both are references to the caller's storage, so the expansion outlives this draw.
            // Their starting values must agree: 0 with a zeroed table does, since DIMX 0 expands
            // to zeros.
            if (dimx != in.dimxValue) {
                in.dimxValue = dimx;
                for (int y = 0; y < 4; y++) {
                    // A row takes 32 bytes: eight words with each entry twice, then eight pairing
                    // it with 0. An entry of -2 in column 1 sets words 2, 3 and 10 to -2 and word
                    // 11 to 0.
                    s16* row = reinterpret_cast<s16*>(in.dimxTable + 32 * y);
                    for (int x = 0; x < 4; x++) {
                        const s16 d = static_cast<s16>(Dm(dimx, y, x));
                        row[2 * x] = row[2 * x + 1] = d;
                        row[8 + 2 * x] = d;
                        row[8 + 2 * x + 1] = 0;
                    }
                }
            }
            // The draw takes a copy because the kept table may be rebuilt for a later DIMX while a
            // worker still reads this one.
            u8* copy = sink.DitherCopy();
            std::memcpy(copy, in.dimxTable, 128);
            gd.ditherTable = copy;
        }
    }

    const bool zw = zm != 0xFFFFFFFFu;
    sel.zw = zw;
    sel.ztest = ztest;
    if (zw || ztest) {
        sel.zpsm = GSLocalMemory::m_psm[zpsm_reg].formatClass;
        sel.ztst = ztest ? ctx.TEST.ZTST : 1;
        sel.zequal = (vt.m_eq & (1u << 18)) != 0;
        // The largest depth the format holds: 0x00FFFFFF for class 1, 0x0000FFFF for class 2. For
        // class 0 it is 0xFFFFFFFF, so zclamp is never set there.
        const u32 zmax = 0xFFFFFFFFu >> (8 * sel.zpsm);
        const float mz = Lane(vt.m_max.p, 2);
        // The conversion answers 0x80000000 for a value that does not fit a signed int, so a depth
        // of 2^31 or more shows up as zoverflow.
        const s32 M = _mm_cvttss_si32(_mm_set_ss(mz));
        sel.zoverflow = M == static_cast<s32>(0x80000000u);
        sel.zclamp = zmax < static_cast<u32>(M);
    }

    // A frame whose every colour bit is masked takes no write at all. Without a frame test the format
    // steps above did not run for it, so fm is still the register's mask, open in a 24-bit frame's top
    // byte or in the bits a 16-bit frame drops; the solid fill stores through this mask without
    // looking at fwrite.
    u32 fmask = fwrite ? fm : 0xFFFFFFFFu;
    // Bits the format does not store are closed. For 16 bits the top five bits of each colour and
    // the top alpha bit move to their packed places: fm 0x000000F8 becomes 0xFFFF001F.
    if (sel.fpsm == 1)
        fmask |= 0xFF000000u;
    else if (sel.fpsm == 2)
        fmask = 0xFFFF0000u | ((fm >> 3) & 0x1F) | ((fm >> 6) & 0x3E0) | ((fm >> 9) & 0x7C00) | ((fm >> 16) & 0x8000);
    Fill(gd.frameMask, fmask);
    u32 zmask = zm;
    if (sel.zpsm == 1)
        zmask |= 0xFF000000u;
    else if (sel.zpsm == 2)
        zmask |= 0xFFFF0000u;
    Fill(gd.depthMask, zmask);

    if (primclass == GS_SPRITE_CLASS && !ftest && !ztest) {
        const GSVector4i& bb = draw.bbox;
        const GSVector4i& sc = draw.scissor;
        if (bb.left >= sc.left && bb.top >= sc.top && bb.right <= sc.right && bb.bottom <= sc.bottom) {
            sel.notest = 1;
            const GSVertexQueue& vq = *state.m_vertex_queue;
            const int ofx = static_cast<int>(ctx.XYOFFSET.OFX);
            // Every vertex must fall on a column divisible by four, rounding up from sixteenths of
            // a pixel: an offset of 64 gives column 4 and passes, 65 gives column 5 and clears
            // notest.
            for (u32 i = 0; i < vq.count; i++) {
                if (((static_cast<int>(vq.data[i].X) - ofx + 15) >> 4) & 3) {
                    sel.notest = 0;
                    break;
                }
            }
        }
    }
    return true;
}


bool GSRendererSW::GetScanlineGlobalData(SharedData* data) {
    // Per-draw copies come from the ring heap and live until the draw is released; textures come
    // from this renderer's cache and are brought up to date only when the draw is queued.
    struct Sink final : GSScanlineDeriveSink {
        GSRendererSW& r;
        SharedData& d;
        const GIFRegTEXA& TEXA;
        Sink(GSRendererSW& r, SharedData& d, const GIFRegTEXA& TEXA) : r(r), d(d), TEXA(TEXA) {}
        u32* Palette() override {
            u8* block = static_cast<u8*>(r.m_vertex_heap.alloc_internal(1024, 31, 8));
            *reinterpret_cast<u64*>(block) = 1024 + 8;
            // Ring memory may hold old data, and a 16-entry palette fills only the start of the
            // block, so the zeroing is what keeps the sink's promise of 256 entries of 0.
            std::memset(block + 8, 0, 1024);
            return reinterpret_cast<u32*>(block + 8);
        }
        u8* DitherCopy() override {
            u8* block = static_cast<u8*>(r.m_vertex_heap.alloc_internal(128, 31, 8));
            *reinterpret_cast<u64*>(block) = 128 + 8;
            return block + 8;
        }
        GSTextureCacheSW::Texture* Level(int level, const GIFRegTEX0& TEX0, u32 tw0, const GSVector4i& rect) override {
            GSTextureCacheSW::Texture* t = r.m_texture_cache->Lookup(TEX0, TEXA, tw0);
            // A null texture is recorded too; it merely ends the source list at this level, and
            // the null answer fails the derivation.
            d.SetSource(t, rect, level);
            return t;
        }
    };
    const GSDrawingEnvironment& env = m_active_env ? *m_active_env : m_environment;
    Sink sink(*this, *data, env.TEXA);
    // The conversion has divided s and t by q wherever q is one value or the draw is of sprites.
    const bool divided = (m_vertex_trace.m_eq & (1u << 22)) != 0 || data->primClass == GS_SPRITE_CLASS;
    const GSScanlineDeriveInputs in{*m_current_context, env, env.TEXA, *m_prim_reg, divided, IsCoverageAlpha(),
                                    m_dimx_value, m_dimx_table};
    return DeriveScanlineGlobalData(*this, in, *data, sink);
}

}  // namespace isa_native
