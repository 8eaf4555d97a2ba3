/*
 * Ties the global texture cache to the renderer's lifetime and does the upkeep due at each
 * vertical sync. The constructor puts a new cache in place, Reset and Destroy empty it, and the
 * destructor deletes it. Paths that read targets back end the channel-shuffle run first, since
 * that run may still hold back a draw or depth that belongs in a target. Some options are kept as
 * members, set at construction and refreshed by UpdateSettings.
 */
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWCacheCalls.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "bridge/HostStubs.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

bool GSRendererHW::s_nativeres = false;

namespace {
// Above this many bytes of hash-cache textures the hash cache is given up for the session.
constexpr u64 kHashCacheLimit = 0x40000000;
}  // namespace

GSRendererHW::GSRendererHW() {
    isa_native::GSRendererHWPopulateFunctions(*this);
    m_mipmap_enabled = GSConfig.HardwareMipmapping;
    SetTCOffset();

    // The library holds one cache at a time: a cache left by an earlier renderer goes once the new
    // one is in place (the cache's own constructor makes itself the global).
    GSTextureCache* const old = g_texture_cache;
    // The result of new is not stored because the cache registers itself in g_texture_cache. If
    // its constructor throws, the global may already point at the failed object, so the old cache,
    // not yet deleted, is put back.
    try {
        new GSTextureCache(*this);
    } catch (...) {
        g_texture_cache = old;
        throw;
    }
    delete old;

    GSTextureReplacements::Initialize();

    if (m_overlap_groups.capacity() < 2048)
        m_overlap_groups.reserve(2048);
    std::memset(static_cast<void*>(&m_draw_config), 0, sizeof(m_draw_config));
}

GSRendererHW::~GSRendererHW() {
    // These textures return to the device's pool while there is a device and are deleted directly
    // otherwise. Empty slots also reach the delete, which ignores null.
    for (GSTexture*& t : m_shown_past_edge) {
        if (t && g_gs_device)
            g_gs_device->Recycle(t);
        else
            delete t;
        t = nullptr;
    }
    GSTextureCache* const tc = g_texture_cache;
    // Cleared before the delete, so anything that consults the global while the cache is being
    // torn down finds null and not a half-destroyed object.
    g_texture_cache = nullptr;
    delete tc;
    m_single_rasterizer.reset();
    for (int i = 7; i >= 0; i--)
        m_sw_textures[i].reset();
    m_sw_vertices.clear();
    m_sw_vertices.shrink_to_fit();
}

// Turns the options, in thousandths, into negative offsets: 500 becomes -0.5. Negative options are
// clamped to 0, so the offsets are never positive and the flag is set when at least one of them is
// non-zero.
void GSRendererHW::SetTCOffset() {
    m_texcoord_offset_x = static_cast<float>(std::max(GSConfig.TCOffsetHackX, 0)) / -1000.0f;
    m_texcoord_offset_y = static_cast<float>(std::max(GSConfig.TCOffsetHackY, 0)) / -1000.0f;
    m_texcoord_offset_on = m_texcoord_offset_x < 0.0f || m_texcoord_offset_y < 0.0f;
}

void GSRendererHW::Reset(bool hardware_reset) {
    // Must come before the read-back, so that a held-back draw and pending temporary depth are in
    // their targets when those are written to GS memory.
    EndChannelShuffleRun();
    // A soft reset keeps what the game drew: targets go back into GS memory before they are dropped.
    if (!hardware_reset)
        g_texture_cache->ReadbackAll();
    g_texture_cache->RemoveAll(true, true, true);
    GSRenderer::Reset(hardware_reset);
    m_pages_held_by_memory_pending = true;
}

void GSRendererHW::UpdateSettings(const GSOptions& old_config) {
    GSRenderer::UpdateSettings(old_config);
    m_mipmap_enabled = GSConfig.HardwareMipmapping;
    SetTCOffset();
}

// Asks for no read-back, so a caller that still needs the targets' contents in GS memory calls
// ReadbackTextureCache first.
void GSRendererHW::PurgeTextureCache(bool sources, bool targets, bool hash_cache) {
    g_texture_cache->RemoveAll(sources, targets, hash_cache);
}

void GSRendererHW::ReadbackTextureCache() {
    EndChannelShuffleRun();
    g_texture_cache->ReadbackAll();
}

void GSRendererHW::Destroy() {
    // The cache's textures belong to the device, which the library closes after this.
    g_texture_cache->RemoveAll(true, true, true);
    GSRenderer::Destroy();
}

// An exact comparison: any multiplier other than 1, even one below it, counts as upscaling.
bool GSRendererHW::CanUpscale() { return !(GSConfig.UpscaleMultiplier == 1.0f); }

float GSRendererHW::GetUpscaleMultiplier() { return GSConfig.UpscaleMultiplier; }

float GSRendererHW::GetTextureScaleFactor() { return GetUpscaleMultiplier(); }

GSTexture* GSRendererHW::LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale,
                                             const GSVector2i& size) {
    return gshw::CacheLookupPaletteSource(*g_texture_cache, CBP, CPSM, CBW, offset, scale, size);
}

void GSRendererHW::VSync(u32 field, bool registers_written, bool idle_frame) {
    EndChannelShuffleRun();
    if (GSConfig.TextureReplacements)
        GSTextureReplacements::ProcessAsyncLoadedTextures();

    // Idle frames neither trim the transfer records nor age the cache, so textures do not grow old
    // while nothing is drawn.
    if (!idle_frame) {
        // Records older than 50 draws say nothing about the draws to come; after a run of draws
        // without any upload, none do.
        if (s_n - s_last_transfer_draw_n > 4) {
            m_transfer_list.clear();
        } else {
            for (size_t i = m_transfer_list.size(); i-- > 0;) {
                if (s_n - m_transfer_list[i].draw > 50) {
                    m_transfer_list.erase(m_transfer_list.begin(), m_transfer_list.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        g_texture_cache->IncAge();
    }

    const u64 hash_bytes = g_texture_cache->GetHashCacheMemoryUsage();
    // The limit is 1 GiB and must be exceeded, not just reached. The message scales bytes by
    // 2^-20, so the limit itself would read as 1024.00 MB.
    if (hash_bytes > kHashCacheLimit) {
        Host::AddKeyedOSDMessage(
            "HashCacheOverflow",
            fmt::format(fmt::runtime(Host::TranslateToStringView("GS", "Hash cache has used {:.2f} MB of VRAM, disabling.")),
                        static_cast<float>(hash_bytes) * 0x1p-20f),
            15.0f);
        // Sources and the hash cache go, while targets stay because they may hold the only copy of
        // what was drawn.
        g_texture_cache->RemoveAll(true, false, true);
        g_gs_device->PurgePool();
        // Until the options are applied again; the next full set brings the user's level back.
        GSConfig.TexturePreload = 1;
    }

    // A skip count still running at the end of a frame must not drop draws of the next one.
    m_draw_skip = 0;
    m_draw_skip_delay = 0;

    GSRenderer::VSync(field, registers_written, idle_frame);
}

bool GSRendererHW::IsCoverageAlphaSupported() {
    if (!IsCoverageAlpha())
        return false;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    // Test method 0 fails every pixel and fail action 2 writes depth only, so such a draw leaves
    // the colour buffer alone.
    if (TEST.ATE && TEST.ATST == 0 && TEST.AFAIL == 2)
        return false;
    // The colour bits the draw can change: those the format has, less those masked by FBMSK. A
    // value up to 0xFFFFFF means that no alpha bit is written.
    const u32 written = ~static_cast<u32>(m_draw_regs.FRAME.FBMSK) &
                        GSLocalMemory::m_psm[m_draw_regs.FRAME.PSM & 63].colorBitMask;
    if (written <= 0xFFFFFF) {
        if (written == 0)
            return false;
        const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
        // The GS blends as (A - B) * C + D, and D = 1 is the destination colour. When A equals B
        // or the factor C is zero, the result is the colour already there, so the draw changes
        // nothing visible.
        if (m_prim_reg->ABE && ALPHA.D == 1) {
            if (ALPHA.A == ALPHA.B)
                return false;
            switch (static_cast<u32>(ALPHA.C)) {
                case 1:
                    break;
                case 2:
                    if (ALPHA.FIX == 0)
                        return false;
                    break;
                case 3:
                    return false;
                default:
                    // The source alpha range is worked out only if this draw has not needed it
                    // yet; a maximum of 0 makes the factor zero for every pixel.
                    if (!m_vertex_trace.m_alpha.valid)
                        CalcAlphaMinMax(0, 500);
                    if (m_vertex_trace.m_alpha.pair[0].max == 0)
                        return false;
                    break;
            }
        }
    }
    // No device here resolves alpha as coverage.
    return false;
}

// Looks only at uploads recorded for draw s_n - 1 that start at the texture's own base and share
// bits with its format. A compatible format is accepted at once, whatever r is; for others, the
// upload's rectangle is first translated into the texture's layout.
bool GSRendererHW::HasEEUpload(GSVector4i r) {
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const u32 tpsm = static_cast<u32>(TEX0.PSM);
    for (const GSTransferRecord& rec : m_transfer_list) {
        const u32 dpsm = static_cast<u32>(rec.blit.DPSM);
        if (rec.draw != s_n - 1 || rec.blit.DBP != TEX0.TBP0 || !GSUtil::HasSharedBits(dpsm, tpsm))
            continue;
        if (GSUtil::HasCompatibleBits(dpsm, tpsm))
            return true;
        GSTextureCache::SurfaceOffsetKey key{};
        key.elems[0] = {dpsm, static_cast<u32>(rec.blit.DBP), static_cast<u32>(rec.blit.DBW), rec.rect};
        key.elems[1] = {tpsm, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW),
                        GSVector4i(0, 0, 1 << TEX0.TW, 1 << TEX0.TH)};
        const GSTextureCache::SurfaceOffset so = g_texture_cache->ComputeSurfaceOffset(key);
        // Clamping r to the translated rectangle leaves it unchanged only when r lies wholly
        // inside, so a partial overlap does not count and the search goes on to the next record.
        if (so.valid && gstc::Clamp(r, so.rect) == r)
            return true;
    }
    return false;
}
