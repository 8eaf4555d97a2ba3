// Texture sampling of a hardware draw: the GS texture state (TEX0, TEX1, TEXA, CLAMP, the trace's
// filter) and the source the texture cache found become the bound texture, the host sampler, and
// the pixel-shader bits and constants for what the host sampler cannot do itself (region clamp and
// repeat, palettes, 16- and 24-bit alpha expansion, depth formats, manual level of detail). A source
// that is the draw's own colour or depth target is first replaced by a copy.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/Renderers/HW/GSRendererHWUnits.h"
#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cmath>

using gshw::Lane;
using gshw::Psm;

namespace {

enum : u32 { CLAMP_REPEAT = 0, CLAMP_CLAMP = 1, CLAMP_REGION_CLAMP = 2, CLAMP_REGION_REPEAT = 3 };
enum : u32 { TFX_MODULATE = 0, TFX_DECAL = 1, TFX_NONE = 4 };
enum : u32 { PSMT4HL = 36, PSMT4HH = 44 };

using Tri = GSHWDrawConfig::TriFiltering;

bool IsPaletted(u32 psm) { return Psm(psm).paletteSize != 0; }

// A region mode that reads the whole texture on its axis behaves as the plain mode.
bool TrivialRegion(u32 mode, u32 min, u32 max, int size) {
    if (mode == CLAMP_REGION_CLAMP)
        return min == 0 && static_cast<int>(max) >= size - 1;
    if (mode == CLAMP_REGION_REPEAT)
        return max == 0 && static_cast<int>(min) == size - 1;
    return false;
}

// REGION_CLAMP becomes CLAMP, REGION_REPEAT becomes REPEAT.
u32 PlainMode(u32 mode) { return mode == CLAMP_REGION_CLAMP ? CLAMP_CLAMP : CLAMP_REPEAT; }

// A source holding only a region repeat's texels (FIX up to (MSK | FIX) + 1) repeats them as a plain
// texture of that width only when MSK is a run of low bits that FIX leaves clear. Otherwise (MSK 5, or
// FIX sharing bits with MSK) the GS reads (u & MSK) | FIX, which is texel u & (MSK & ~FIX) of the
// source: the shader takes that mask over u itself.
bool RepeatSkipsTexels(u32 mode, u32 msk, u32 fix) {
    return mode == CLAMP_REGION_REPEAT && ((msk & (msk + 1)) != 0 || (msk & fix) != 0);
}

float IntBits(int v) { return std::bit_cast<float>(v); }

}  // namespace

void GSRendererHW::EmulateTextureSampler(const Target* rt, const Target* ds, Source* tex,
                                         const GSState::TextureMinMaxResult& tmm, GSTextureUniquePtr& src_copy) {
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegTEXA& TEXA = m_draw_regs.TEXA;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    const GIFRegTEX1& TEX1 = m_current_context->TEX1;

    // 1. Source.
    if (!m_channel_shuffle_active) {
        c.cb_ps.ChannelShuffleOffset = GSVector2T<float>{0.0f, 0.0f};
        c.texture = tex->texture;
    }
    c.palette = gshw::PaletteTexture(tex);
    const bool target_view = gshw::IsTargetView(tex);
    GSTextureCache::SourceRegion region = gshw::Region(tex);
    bool region_source = target_view && (region.HasX() || region.HasY());
    GSVector2T<int> size = tex->unscaled_size;
    if (region_source) {
        const GSVector2i r = region.GetSize(tex->unscaled_size.x, tex->unscaled_size.y);
        size = GSVector2T<int>{r.x, r.y};
    }
    float s = tex->scale;

    // 2. Hazards.
    HandleTextureHazards(rt, ds, tex, tmm, region, region_source, size, s, src_copy);
    const bool dropped = !c.texture && !c.ps.tex_is_fb;
    // Region repeat masks the texture's own texels: on a target read in place, the region view does
    // that in GS texels at any scale (the plain fetch would mask the target's scaled pixels) and
    // applies the other axis's plain mode as well.
    if (target_view && !region_source && !dropped && !src_copy && c.texture == tex->texture && !c.ps.shuffle &&
        !m_channel_shuffle_active &&
        (CLAMP.WMS == CLAMP_REGION_REPEAT || CLAMP.WMT == CLAMP_REGION_REPEAT))
        region_source = true;
    if (dropped) {
        c.ps.tfx = TFX_NONE;
        size = GSVector2T<int>{1, 1};
        s = 1.0f;
    }

    // 3. Scale constants of the sampled texture and the target.
    const float target_scale = rt ? rt->scale : ds ? ds->scale : 1.0f;
    c.cb_ps.ScaleFactor = GSVector4(0.0625f * s, 1.0f / s, target_scale, 0.0f);
    if (dropped)
        return;

    // 4. The format the texels are in once looked up.
    const u32 psm = static_cast<u32>(TEX0.PSM);
    const GSPixelFormatInfo& sampled = IsPaletted(psm) ? Psm(static_cast<u32>(TEX0.CPSM)) : Psm(psm);
    const bool depth_psm = Psm(psm).isDepth != 0;
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;

    // 5. Wrap modes.
    u32 wms = static_cast<u32>(CLAMP.WMS), wmt = static_cast<u32>(CLAMP.WMT);
    bool masked_s = false, masked_t = false;
    if (!target_view) {
        const u32 minu = static_cast<u32>(CLAMP.MINU), maxu = static_cast<u32>(CLAMP.MAXU);
        const u32 minv = static_cast<u32>(CLAMP.MINV), maxv = static_cast<u32>(CLAMP.MAXV);
        masked_s = region.HasX() && !TrivialRegion(wms, minu, maxu, tw) && RepeatSkipsTexels(wms, minu, maxu);
        masked_t = region.HasY() && !TrivialRegion(wmt, minv, maxv, th) && RepeatSkipsTexels(wmt, minv, maxv);
        if (wms >= CLAMP_REGION_CLAMP && !masked_s && (TrivialRegion(wms, minu, maxu, tw) || region.HasX()))
            wms = PlainMode(wms);
        if (wmt >= CLAMP_REGION_CLAMP && !masked_t && (TrivialRegion(wmt, minv, maxv, th) || region.HasY()))
            wmt = PlainMode(wmt);
    }
    const bool region_sampling = wms >= CLAMP_REGION_CLAMP || wmt >= CLAMP_REGION_CLAMP || region_source;

    // 6. Where the filtering happens, and the mip levels.
    const bool mip = IsMipMapDraw();
    const bool hw = GSConfig.HardwareMipmapping;
    const bool lin = m_vertex_trace.m_filter.use_linear;
    const s8 trilinear = GSConfig.TrilinearFiltering;
    const bool shuffle = c.ps.shuffle;
    GSTexture* const sampled_tex = c.texture;
    const bool texture_depth = gshw::HoldsDepth(sampled_tex);
    bool bilinear = lin || trilinear == 2;
    bool shader_filter = region_sampling || depth_psm;
    bool manual_lod = false, gen_mips = false;
    u32 triln = static_cast<u32>(Tri::Nearest);
    if (shuffle && !c.palette) {
        bilinear = lin;
        manual_lod = mip && hw;
    } else if (c.palette || (target_view && sampled.formatClass != 0)) {
        shader_filter = true;
        manual_lod = mip && hw;
    } else if (target_view) {
        manual_lod = mip && hw;
    } else if (gshw::HasOwnMips(tex) && sampled_tex && sampled_tex->GetMipmapLevels() >= 2) {
        gen_mips = true;
        if (trilinear == 2)
            triln = static_cast<u32>(Tri::Linear_Mipmap_Linear);
        else if (trilinear == 0)
            triln = static_cast<u32>(bilinear ? Tri::Linear_Mipmap_Nearest : Tri::Nearest_Mipmap_Nearest);
        else
            triln = static_cast<u32>(bilinear ? Tri::Linear_Mipmap_Linear : Tri::Nearest_Mipmap_Linear);
    } else if (mip && hw) {
        manual_lod = true;
        if (trilinear == 0)
            triln = static_cast<u32>(Tri::Nearest);
        else if (trilinear == 2)
            triln = static_cast<u32>(Tri::Linear_Mipmap_Linear);
        else
            triln = static_cast<u32>(TEX1.MMIN);
    } else if (trilinear == 2) {
        gen_mips = true;
        triln = static_cast<u32>(Tri::Linear_Mipmap_Linear);
    }
    // Palette indices and depth values are not colours: they must not be blended between texels.
    if (target_view && (c.palette || texture_depth))
        bilinear = lin;
    const bool lodclamp = !manual_lod && !gen_mips;

    // 7. Selector wrap bits.
    // Texels the shader fetches one by one are wrapped there on both axes: a plain mode then goes
    // to the shader as well, which otherwise leaves it to the host sampler.
    const bool shader_fetch = wms == CLAMP_REGION_REPEAT || wmt == CLAMP_REGION_REPEAT || c.palette ||
                              (target_view && (sampled.formatClass != 0 || texture_depth)) || depth_psm ||
                              (bilinear && shader_filter && (wms >= CLAMP_REGION_CLAMP || wmt >= CLAMP_REGION_CLAMP));
    c.ps.wms = (wms >= CLAMP_REGION_CLAMP || region_source || shader_fetch) ? wms : 0;
    c.ps.wmt = (wmt >= CLAMP_REGION_CLAMP || region_source || shader_fetch) ? wmt : 0;

    // 8 and 9. Format conversions in the shader.
    const GSVector4 ta(static_cast<float>(TEXA.TA0) / 255.0f, static_cast<float>(TEXA.TA1) / 255.0f, 0.0f, 0.0f);
    bool offset_set = false;
    if (!shuffle) {
        if (target_view) {
            c.ps.aem = TEXA.AEM;
            // A palette texture holds the palette's colours already widened with TEXA (a 16-bit
            // palette's alpha bit made TA0 or TA1): widened again, an alpha from TA0 at 0x80 or above
            // would read as the bit set.
            c.ps.aem_fmt = c.palette ? 0 : sampled.formatClass;
            if (c.ps.aem_fmt != 0) {
                c.cb_ps.TA_MaxDepth_Af.x = ta.x;
                c.cb_ps.TA_MaxDepth_Af.y = ta.y;
            }
            if (c.palette)
                c.ps.pal_fmt = psm == PSMT4HL ? 1 : psm == PSMT4HH ? 2 : 3;
            if (texture_depth)
                c.ps.depth_fmt = Psm(static_cast<u32>(tex->TEX0.PSM)).bitsPerPixel == 16 ? 2 : 1;
            offset_set = true;
            if (m_vertex_trace.m_primclass == GS_SPRITE_CLASS && m_index_queue->count > 3 &&
                Psm(psm).bitsPerPixel >= 16) {
                const Target* origin = gshw::OriginTarget(tex);
                if ((origin && Psm(static_cast<u32>(origin->TEX0.PSM)).isDepth) || IsPaletted(psm))
                    HandleManualDeswizzle();
            }
        } else if (c.palette) {
            c.ps.pal_fmt = 3;
        }
    } else {
        c.ps.aem = TEXA.AEM;
        if (Psm(static_cast<u32>(tex->TEX0.PSM)).isDepth)
            c.ps.depth_fmt = 3;
        else if (texture_depth)
            c.ps.depth_fmt = gshw::FormatIs32Bit(tex) ? 1 : 2;
        if (TEX0.TCC) {
            c.cb_ps.TA_MaxDepth_Af.x = ta.x;
            c.cb_ps.TA_MaxDepth_Af.y = ta.y;
        }
        offset_set = true;
    }
    if (offset_set) {
        const GSVector4 realign = RealignTargetTextureCoordinate(tex);
        c.cb_vs.texture_offset = GSVector2T<float>{realign.x, realign.y};
        // 10. Half-pixel adjustment of upscaled targets read across page boundaries.
        const Target* main = rt ? rt : ds;
        if (GSConfig.HalfPixelOffset == 5 && main && (!shuffle || m_current_shuffle.type == 0)) {
            const GSVector2i pg = Psm(static_cast<u32>(main->TEX0.PSM)).pageSize;
            if ((pg.x < m_draw_rect.width() || pg.y < m_draw_rect.height()) && s > 1.0f) {
                const GSVertex* v = m_vertex_queue->data;
                if (m_prim_reg->FST) {
                    const int dx = static_cast<int>(v[1].X) - static_cast<int>(m_current_context->XYOFFSET.OFX);
                    const int dy = static_cast<int>(v[1].Y) - static_cast<int>(m_current_context->XYOFFSET.OFY);
                    if (!(dx & 8))
                        c.cb_vs.texture_offset.x = (1.0f - 0.5f / s) * 8.0f;
                    if (!(dy & 8))
                        c.cb_vs.texture_offset.y = (1.0f - 0.5f / s) * 8.0f;
                } else if (target_view && (m_vertex_trace.m_eq & (1u << 22))) {
                    const float half_q = v[0].Q * 0.5f;
                    c.cb_vs.texture_offset = GSVector2T<float>{half_q / static_cast<float>(tw),
                                                               half_q / static_cast<float>(th)};
                }
            }
        }
    }

    // 11. Texture function: white vertices modulate nothing.
    u32 tfx = static_cast<u32>(TEX0.TFX);
    if (tfx == TFX_MODULATE && (m_vertex_trace.m_eq & 0xFFFFu) == 0xFFFFu) {
        const __m128i cmin = m_vertex_trace.m_min.c;
        if (Lane(cmin, 0) == 128 && Lane(cmin, 1) == 128 && Lane(cmin, 2) == 128 && Lane(cmin, 3) == 128)
            tfx = TFX_DECAL;
    }
    c.ps.tfx = tfx;
    c.ps.tcc = TEX0.TCC;
    c.ps.ltf = bilinear && shader_filter;

    // 12. The Vulkan device has no point-sampler path for palette conversion.
    c.ps.point_sampler = 0;

    // 13. Sizes.
    const GIFRegTEX0& own = tex->TEX0;
    const float otw = static_cast<float>(1 << own.TW), oth = static_cast<float>(1 << own.TH);
    c.cb_ps.STScale = GSVector2T<float>{otw / static_cast<float>(size.x), oth / static_cast<float>(size.y)};
    c.cb_ps.WH = GSVector4(static_cast<float>(tw), static_cast<float>(th), otw * s, oth * s);
    c.cb_ps.HalfTexel = GSVector4(-0.5f / (otw * s), -0.5f / (oth * s), 0.5f / (otw * s), 0.5f / (oth * s));
    c.ps.fst = m_prim_reg->FST;

    // 14. Regions.
    if (region_source) {
        c.ps.region_rect = 1;
        const GSVector4i r = region.GetRect(tex->unscaled_size.x, tex->unscaled_size.y);
        c.cb_ps.STRange = GSVector4(static_cast<float>(r.x) * s, static_cast<float>(r.y) * s,
                                    static_cast<float>(r.z - 1) * s, static_cast<float>(r.w - 1) * s);
    } else if (!target_view) {
        // The region is in texels of the level the source holds first (level 0, or the one level
        // of a constant level of detail), and so is the source's own size; the coordinates, normalised
        // to level 0, are the same fraction of that level.
        // A masked region repeat keeps u itself (its mask gives the source's texel): no start.
        if (region.HasX()) {
            c.ps.adjs = 1;
            c.cb_ps.STRange.x = masked_s ? 0.0f : static_cast<float>(region.GetMinX()) / otw;
            c.cb_ps.STRange.z = otw / static_cast<float>(region.GetWidth());
        }
        if (region.HasY()) {
            c.ps.adjt = 1;
            c.cb_ps.STRange.y = masked_t ? 0.0f : static_cast<float>(region.GetMinY()) / oth;
            c.cb_ps.STRange.w = oth / static_cast<float>(region.GetHeight());
        }
    }

    // 15. Region wrap limits.
    if (region_sampling) {
        const float min_off =
            (GSConfig.HalfPixelOffset == 4 && s > 1.0f && !m_channel_shuffle_active) ? 0.1f * s + 1.0f : 0.5f;
        const float max_off = 0.1f;
        if (wms >= CLAMP_REGION_CLAMP) {
            const int mn = static_cast<int>(CLAMP.MINU), mx = static_cast<int>(CLAMP.MAXU);
            if (wms == CLAMP_REGION_CLAMP && c.ps.depth_fmt == 0) {
                c.cb_ps.MinMax.x = (static_cast<float>(mn) + min_off) / static_cast<float>(tw);
                c.cb_ps.MinMax.z = (static_cast<float>(mx) + max_off) / static_cast<float>(tw);
            } else if (masked_s) {
                c.cb_ps.MinMax.x = IntBits(mn & ~mx);
                c.cb_ps.MinMax.z = IntBits(0);
            } else {
                c.cb_ps.MinMax.x = IntBits(mn);
                c.cb_ps.MinMax.z = IntBits(mx);
            }
        }
        if (wmt >= CLAMP_REGION_CLAMP) {
            const int mn = static_cast<int>(CLAMP.MINV), mx = static_cast<int>(CLAMP.MAXV);
            if (wmt == CLAMP_REGION_CLAMP && c.ps.depth_fmt == 0) {
                c.cb_ps.MinMax.y = (static_cast<float>(mn) + min_off) / static_cast<float>(th);
                c.cb_ps.MinMax.w = (static_cast<float>(mx) + max_off) / static_cast<float>(th);
            } else if (masked_t) {
                c.cb_ps.MinMax.y = IntBits(mn & ~mx);
                c.cb_ps.MinMax.w = IntBits(0);
            } else {
                c.cb_ps.MinMax.y = IntBits(mn);
                c.cb_ps.MinMax.w = IntBits(mx);
            }
        }
    }

    // 16. Level of detail.
    if (manual_lod) {
        c.ps.manual_lod = 1;
        // K is a signed 7.4 fixed-point value in 12 bits.
        const int k = static_cast<int>(static_cast<u32>(TEX1.K) << 20) >> 20;
        c.cb_ps.LODParams = GSVector4(static_cast<float>(k) / 16.0f, static_cast<float>(1 << TEX1.L),
                                      static_cast<float>(m_lod.x), static_cast<float>(m_lod.y));
    } else if (gen_mips) {
        if (sampled_tex)
            sampled_tex->GenerateMipmapsIfNeeded();
        c.ps.automatic_lod = 1;
    }

    // 17. Texture coordinates.
    c.cb_vs.texture_scale =
        GSVector2T<float>{(1.0f / 16.0f) / static_cast<float>(tw), (1.0f / 16.0f) / static_cast<float>(th)};
    c.cb_ps.TCOffsetHack = GSVector2T<float>{m_texcoord_offset_x / static_cast<float>(tw),
                                             m_texcoord_offset_y / static_cast<float>(th)};
    c.ps.tcoffsethack = m_texcoord_offset_on;

    // 18. Host sampler.
    c.sampler.tau = wms == CLAMP_REPEAT && !region_source;
    c.sampler.tav = wmt == CLAMP_REPEAT && !region_source;
    if (!shader_filter) {
        c.sampler.biln = bilinear;
        c.sampler.triln = static_cast<u8>(triln);
        if (m_vertex_trace.m_primclass == GS_TRIANGLE_CLASS && !manual_lod) {
            c.ps.sw_aniso = GSConfig.Anisotropy & 31;
            c.ps.automatic_lod = 1;
        } else {
            c.ps.sw_aniso = 0;
        }
    } else {
        c.sampler.biln = 0;
        c.ps.sw_aniso = 0;
        c.sampler.triln = static_cast<u8>(triln >= 4 ? triln - 2 : 0);
    }
    c.sampler.lodclamp = lodclamp;
}

bool GSRendererHW::CanUseTexIsFB(const Target* rt, const Source* tex, const GSState::TextureMinMaxResult& tmm) {
    if (GSConfig.BlendingLevel == 0)
        return false;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GSTextureCache::SourceRegion region = gshw::Region(tex);
    if ((region.HasX() || region.HasY()) && static_cast<u32>(m_draw_regs.FRAME.FBP) * 32 != static_cast<u32>(TEX0.TBP0))
        return false;
    if (m_channel_shuffle_active)
        return true;
    const float tmin_x = gshw::Lane(m_vertex_trace.m_min.t, 0), tmin_y = gshw::Lane(m_vertex_trace.m_min.t, 1);
    const float tmax_x = gshw::Lane(m_vertex_trace.m_max.t, 0), tmax_y = gshw::Lane(m_vertex_trace.m_max.t, 1);
    const float pmin_x = gshw::Lane(m_vertex_trace.m_min.p, 0), pmin_y = gshw::Lane(m_vertex_trace.m_min.p, 1);
    const float pmax_x = gshw::Lane(m_vertex_trace.m_max.p, 0), pmax_y = gshw::Lane(m_vertex_trace.m_max.p, 1);
    if (m_current_shuffle.type != 0) {
        // A shuffle reads the pixel beside the one it writes: the texel may be up to 16 pixels off.
        if (std::floor(std::fabs(tmin_y) + static_cast<float>(region.GetMinY())) != std::trunc(std::fabs(pmin_y)))
            return false;
        return std::fabs(std::floor(std::fabs(tmin_x) + static_cast<float>(region.GetMinX())) -
                         std::trunc(std::fabs(pmin_x))) <= 16.0f;
    }
    const CapabilityFlags& f = g_gs_device->Features();
    if (!f.texture_barrier && m_overlap_state != PRIM_OVERLAP_NONE)
        return false;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    const auto region_ok = [](u32 mode, u32 mn, u32 mx, int start, int end) {
        if (mode == CLAMP_REGION_CLAMP)
            return start >= static_cast<int>(mn) && end <= static_cast<int>(mx) + 1;
        if (mode == CLAMP_REGION_REPEAT) {
            if (end == 2)
                return true;
            const u32 m = end < 2 ? 1u : (1u << std::bit_width(static_cast<u32>(end - 2))) - 1;
            return (mn & m) == m;
        }
        return true;
    };
    if (!region_ok(static_cast<u32>(CLAMP.WMS), static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU),
                   tmm.texel_rect.x, tmm.texel_rect.z) ||
        !region_ok(static_cast<u32>(CLAMP.WMT), static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV),
                   tmm.texel_rect.y, tmm.texel_rect.w))
        return false;
    const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
    if (cls == GS_SPRITE_CLASS || m_overlap_state == PRIM_OVERLAP_NONE) {
        if (m_vertex_trace.m_filter.linear)
            return false;
        if (rt && IsPaletted(static_cast<u32>(TEX0.PSM)) &&
            Psm(static_cast<u32>(TEX0.PSM)).bitsPerPixel < Psm(static_cast<u32>(rt->TEX0.PSM)).bitsPerPixel)
            return true;
    } else if (cls == GS_TRIANGLE_CLASS) {
        if (m_draw_regs.FRAME.FBMSK != 0xFFFFFF)
            return false;
    } else {
        return false;
    }
    // Each pixel reads its own texel.
    return std::fabs(pmin_x - tmin_x) < 1.0f && std::fabs(pmin_y - tmin_y) < 1.0f && std::fabs(pmax_x - tmax_x) < 1.0f &&
           std::fabs(pmax_y - tmax_y) < 1.0f;
}

void GSRendererHW::HandleTextureHazards(const Target* rt, const Target* ds, const Source* tex,
                                        const GSState::TextureMinMaxResult& tmm,
                                        GSTextureCache::SourceRegion& region, bool& region_source,
                                        GSVector2T<int>& size, float& scale, GSTextureUniquePtr& src_copy) {
    GSHWDrawConfig& c = m_draw_config;
    const CapabilityFlags& f = g_gs_device->Features();
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const Target* origin = gshw::OriginTarget(tex);
    const int tex_off = static_cast<int>(TEX0.TBP0) - static_cast<int>(origin ? origin->TEX0.TBP0 : tex->TEX0.TBP0);
    const int fb_off =
        rt ? static_cast<int>(m_draw_regs.FRAME.FBP) * 32 - static_cast<int>(rt->TEX0.TBP0) : 0;
    const bool tex_is_rt = rt && c.texture && c.texture == c.render_target;
    const bool tex_is_ds = ds && c.texture && c.texture == c.depth_stencil;
    const bool depth_written = (!(TEST.ATE && TEST.ATST == 0) || TEST.AFAIL == 2) && TEST.ZTE && TEST.ZTST != 0 &&
                               !m_draw_regs.ZBUF.ZMSK;
    const float tmin_x = gshw::Lane(m_vertex_trace.m_min.t, 0), tmin_y = gshw::Lane(m_vertex_trace.m_min.t, 1);
    const GSVector2i fpage = Psm(static_cast<u32>(m_draw_regs.FRAME.PSM)).pageSize;
    const GSVector2i tpage = Psm(static_cast<u32>(TEX0.PSM)).pageSize;
    // The draw and its texels start on the same page of their surfaces.
    const auto same_page = [&](int tx, int ty) {
        return m_draw_rect.y / fpage.y == ty / tpage.y && m_draw_rect.x / fpage.x == tx / tpage.x;
    };
    const Target* x = nullptr;
    if (m_downsample_source && origin) {
        x = origin;
    } else if (tex_is_rt) {
        if (CanUseTexIsFB(rt, tex, tmm) && !(m_channel_shuffle_active && fb_off != tex_off)) {
            // The shader reads the pixel it is about to write from the bound target.
            c.ps.tex_is_fb = 1;
            c.texture = nullptr;
            if (m_overlap_state != PRIM_OVERLAP_NONE && f.texture_barrier)
                c.require_full_barrier = true;
            else
                c.require_one_barrier = true;
            size = rt->unscaled_size;
            scale = rt->scale;
            return;
        }
        // A read area apart from the draw may sample the bound target behind a barrier.
        const GSVector4i read(static_cast<int>(tmin_x) + region.GetMinX(), static_cast<int>(tmin_y) + region.GetMinY(),
                              static_cast<int>(gshw::Lane(m_vertex_trace.m_max.t, 0)) + region.GetMinX(),
                              static_cast<int>(gshw::Lane(m_vertex_trace.m_max.t, 1)) + region.GetMinY());
        if (!m_channel_shuffle_active && gstc::Intersect(m_draw_rect, read).rempty() && f.texture_barrier) {
            c.tex_hazard = GSHWDrawConfig::TextureHazard::RT;
            c.require_one_barrier = true;
            size = rt->unscaled_size;
            scale = rt->scale;
            return;
        }
        x = rt;
    } else if (tex_is_ds) {
        if (!(m_channel_shuffle_active && fb_off != tex_off) && !depth_written) {
            if (f.sample_bound_depth) {
                size = ds->unscaled_size;
                scale = ds->scale;
                return;
            }
            if (f.texture_barrier) {
                c.tex_hazard = GSHWDrawConfig::TextureHazard::DEPTH;
                c.require_one_barrier = true;
                size = ds->unscaled_size;
                scale = ds->scale;
                return;
            }
        }
        x = ds;
    } else if (m_channel_shuffle_active && origin) {
        // A channel shuffle reading another target on the page it draws needs nothing.
        const int tx = static_cast<int>(tmin_x) + (CLAMP.WMS == CLAMP_REGION_REPEAT ? static_cast<int>(CLAMP.MAXU) : 0);
        const int ty = static_cast<int>(tmin_y) + (CLAMP.WMT == CLAMP_REGION_REPEAT ? static_cast<int>(CLAMP.MAXV) : 0);
        if (same_page(tx, ty) && fb_off == tex_off)
            return;
        x = origin;
    }
    if (!x)
        return;

    const GSVector2T<int> xs = x->unscaled_size;
    const GSVector4i whole(0, 0, xs.x, xs.y);
    GSVector2T<int> sz;
    GSVector4i p;
    // Where the copy's texel (0, 0) lies in X.
    GSVector2i org{0, 0};
    if (m_channel_shuffle_active) {
        // The shuffle reads one page of X: find where that page lies inside X.
        const GSVector2T<int> rs = rt ? rt->unscaled_size : x->unscaled_size;
        const GSVector2T<int> extent{std::min(rs.x, m_draw_rect.width() + 1), std::min(rs.y, m_draw_rect.height() + 1)};
        if (fb_off == 0 && tex_off == 0 && same_page(static_cast<int>(tmin_x), static_cast<int>(tmin_y))) {
            p = GSVector4i(0, 0, extent.x, extent.y);
        } else {
            const GSVector2i xpage = Psm(static_cast<u32>(x->TEX0.PSM)).pageSize;
            const u32 xbw = std::max<u32>(1, static_cast<u32>(x->TEX0.TBW));
            const int n = (CLAMP.WMS == CLAMP_REGION_REPEAT ? static_cast<int>(CLAMP.MAXU) / tpage.x : 0) +
                          (CLAMP.WMT == CLAMP_REGION_REPEAT ? static_cast<int>(CLAMP.MAXV) / tpage.y : 0) +
                          (static_cast<int>(TEX0.TBP0) - static_cast<int>(x->TEX0.TBP0)) / 32;
            const int cx = fpage.x * (static_cast<int>(tmin_x) / tpage.x) +
                           (n % static_cast<int>(xbw)) * xpage.x;
            const int cy = fpage.y * (static_cast<int>(tmin_y) / tpage.y) +
                           (n / static_cast<int>(xbw)) * xpage.y;
            bool copy = false;
            if (tex_is_rt) {
                c.tex_hazard = GSHWDrawConfig::TextureHazard::RT;
                c.require_one_barrier = true;
            } else if (tex_is_ds && !depth_written && (f.sample_bound_depth || f.texture_barrier)) {
                if (!f.sample_bound_depth) {
                    c.tex_hazard = GSHWDrawConfig::TextureHazard::DEPTH;
                    c.require_one_barrier = true;
                }
            } else {
                copy = x == rt || x == ds;
            }
            if (!copy) {
                const float ss = tex->scale;
                c.cb_ps.ChannelShuffleOffset =
                    GSVector2T<float>{static_cast<float>(cx - m_draw_rect.x) * ss, static_cast<float>(cy - m_draw_rect.y) * ss};
                region = GSTextureCache::SourceRegion{};
                region_source = false;
                size = xs;
                scale = x->scale;
                c.texture = x->texture;
                return;
            }
            region = GSTextureCache::SourceRegion{};
            region_source = false;
            p = gstc::Intersect(GSVector4i(cx, cy, cx + extent.x, cy + extent.y), GSVector4i(0, 0, xs.x, xs.y));
            org = GSVector2i{cx, cy};
        }
        sz = GSVector2T<int>{p.z - org.x, p.w - org.y};
    } else if (m_downsample_source) {
        sz = xs;
        p = whole;
    } else {
        if (gshw::HoldsDepth(x->texture)) {
            sz = xs;
            p = GSVector4i(0, 0, xs.x, xs.y);
        } else {
            sz = GSVector2T<int>{std::min(xs.x, 1 << TEX0.TW), std::min(xs.y, 1 << TEX0.TH)};
            p = m_current_shuffle.type != 0 ? GSVector4i(0, 0, sz.x, sz.y) : tmm.texel_rect;
            if (CLAMP.WMS >= CLAMP_REGION_CLAMP && p.z > sz.x) {
                sz.x = xs.x;
                p.z = xs.x;
            }
            if (CLAMP.WMT >= CLAMP_REGION_CLAMP && p.w > sz.y) {
                sz.y = xs.y;
                p.w = xs.y;
            }
        }
        if (region_source) {
            const GSVector4i r = region.GetRect(xs.x, xs.y);
            p = GSVector4i(p.x + r.x, p.y + r.y, p.z + r.x, p.w + r.y);
            p = gstc::Intersect(gstc::Intersect(p, r), whole);
            sz = GSVector2T<int>{std::max(sz.x, p.z), std::max(sz.y, p.w)};
            region = GSTextureCache::SourceRegion{};
            region_source = false;
        } else {
            p = gstc::Intersect(p, whole);
        }
    }

    if (p.rempty()) {
        size = GSVector2T<int>{1, 1};
        scale = 1.0f;
        c.texture = nullptr;
        c.ps.tfx = TFX_NONE;
        return;
    }

    const bool downsample = m_downsample_source && !m_channel_shuffle_active;
    size = sz;
    scale = downsample ? 1.0f : x->scale;
    const int w = static_cast<int>(std::ceil(static_cast<float>(sz.x) * scale));
    const int h = static_cast<int>(std::ceil(static_cast<float>(sz.y) * scale));
    GSTexture* copy = g_gs_device->CreateCompatible(x->texture, w, h, x->texture->IsRenderTarget(), true);
    if (!copy) {
        Console.Error("HW: Failed to allocate %dx%d texture for hazard copy", w, h);
        c.texture = nullptr;
        c.ps.tfx = TFX_NONE;
        return;
    }
    src_copy.reset(copy);

    if (downsample) {
        // The upscaled target is read at scale 1: each texel the average of the pixels it covers.
        GSVector4i cov = tmm.texel_rect;
        if (region_source) {
            const GSVector4i rr = region.GetRect(xs.x, xs.y);
            cov = GSVector4i(cov.x + rr.x, cov.y + rr.y, cov.z + rr.x, cov.w + rr.y);
            region = GSTextureCache::SourceRegion{};
            region_source = false;
        }
        const GSVector4i area = gstc::Intersect(GSVector4i(cov.x - 1, cov.y - 1, cov.z + 1, cov.w + 1), whole);
        const float xscale = x->scale;
        if (gshw::HoldsDepth(x->texture) || xscale != std::floor(xscale)) {
            const float xw = static_cast<float>(x->texture->GetWidth()), xh = static_cast<float>(x->texture->GetHeight());
            const GSVector4 src = gstc::Scaled(area, xscale);
            g_gs_device->StretchRectAuto(x->texture, GSVector4(src.x / xw, src.y / xh, src.z / xw, src.w / xh), copy,
                                         GSVector4(area), Filter::Nearest, 32, 32);
        } else {
            const int k = static_cast<int>(xscale);
            const GSVector2T<int> offset = GSConfig.HalfPixelOffset == 4 ? GSVector2T<int>{k, k} : GSVector2T<int>{0, 0};
            g_gs_device->FilteredDownsampleTexture(x->texture, copy, static_cast<u32>(k), offset, GSVector4(area));
        }
        c.texture = copy;
        return;
    }

    // One texel more on every side, so a filtered read at the edge of the area finds its neighbours.
    const GSVector4i r = gstc::Intersect(GSVector4i(p.x - 1, p.y - 1, p.z + 1, p.w + 1), whole);
    const GSVector4 scaled = gstc::Scaled(r, scale);
    const GSVector4 dst = gstc::Scaled(GSVector4i(r.x - org.x, r.y - org.y, r.z - org.x, r.w - org.y), scale);
    const float xw = static_cast<float>(x->texture->GetWidth()), xh = static_cast<float>(x->texture->GetHeight());
    g_gs_device->StretchRectAuto(x->texture, GSVector4(scaled.x / xw, scaled.y / xh, scaled.z / xw, scaled.w / xh),
                                 copy, dst, Filter::Nearest, 32, 32);
    c.texture = copy;
}
