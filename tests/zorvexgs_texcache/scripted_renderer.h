// What the texture cache asks of a hardware renderer, answered from plain members a test or a
// benchmark sets: its memory, upscale, the frame-or-depth base, FRAME.FBW, the transfer list and the
// draw's mipmap levels, and whether the draw is a channel shuffle.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/Renderers/HW/GSTextureCache.h"

#include <vector>

namespace tcrender {

class ScriptedRenderer final : public GSTextureCacheRenderer {
public:
    explicit ScriptedRenderer(GSLocalMemory& mem) : m_mem(mem) {}
    GSLocalMemory& GetMemory() override { return m_mem; }
    float GetUpscaleMultiplier() override { return upscale; }
    float GetModXYOffset() override { return 0.0f; }
    void OffsetDraw(int, int, int, int) override { offset_draws++; }
    bool IsTBPFrameOrZ(u32 tbp, bool) override { return tbp == frame_or_z; }
    u32 GetFrameFBW() override { return frame_fbw; }
    GSHWDrawConfig& BeginHLEHardwareDraw(GSTexture* rt, GSTexture*, float, GSTexture*, float,
                                         const GSVector4i& area) override {
        m_config = GSHWDrawConfig{};
        hle_rt = rt;
        hle_area = area;
        return m_config;
    }
    // The configuration of the last direct draw, as its caller left it.
    const GSHWDrawConfig& HLEConfig() const { return m_config; }
    void EndHLEHardwareDraw(bool) override { hle_draws++; }
    std::vector<GSState::GSTransferRecord>& GetTransferList() override { return transfers; }
    GSTexture* GetGPUClut() override { return gpu_clut; }
    bool TestChannelShuffle(GSTextureCache::Target*) override { return channel_shuffle; }
    // The draw's mipmap levels: entry i is level i's TEX0 (an empty TEX0 past the list).
    GIFRegTEX0 GetTex0Layer(u32 level) override { return level < layers.size() ? layers[level] : GIFRegTEX0{}; }

    void AddTransfer(u32 dbp, u32 dbw, u32 dpsm, const GSVector4i& rect, u32 kind, u64 draw) {
        GIFRegBITBLTBUF b;
        b.DBP = dbp;
        b.DBW = dbw;
        b.DPSM = dpsm;
        transfers.push_back(GSState::GSTransferRecord{b, draw, rect, kind});
    }

    float upscale = 1.0f;
    u32 frame_or_z = ~0u;
    u32 frame_fbw = 1;
    int offset_draws = 0, hle_draws = 0;
    GSTexture* hle_rt = nullptr;
    GSVector4i hle_area;
    std::vector<GSState::GSTransferRecord> transfers;
    GSTexture* gpu_clut = nullptr;
    bool channel_shuffle = false;  // whether the draw reads one channel of a target in an 8-bit view
    std::vector<GIFRegTEX0> layers;

private:
    GSLocalMemory& m_mem;
    GSHWDrawConfig m_config{};
};

}  // namespace tcrender
