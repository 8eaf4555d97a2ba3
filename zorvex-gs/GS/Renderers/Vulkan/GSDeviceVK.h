// The Vulkan device. Until its instance, swap chain and pipelines exist, Create refuses, so opening
// the GS reports the render-device error and the host keeps its own renderer.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"

#include <string>
#include <vector>

struct GSAdapterInfo {
    std::string name;
    std::vector<std::string> fullscreen_modes;
};

class GSDeviceVK final : public GSDevice {
public:
    GSDeviceVK() = default;
    ~GSDeviceVK() override = default;

    static std::vector<GSAdapterInfo> GetAdapterInfo();

    GSTexture* CreateSurface(TextureUsage, int, int, int, GSTexture::Format) override { return nullptr; }
    void DoMerge(GSTexture*[3], GSVector4*, GSTexture*, GSVector4*, const GSRegPMODE&, const GSRegEXTBUF&, u32,
                 Filter) override {}
    void DoInterlace(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderInterlace, Filter,
                     const InterlaceConstantBuffer&) override {}
    void DoFXAA(GSTexture*, GSTexture*) override {}
    void DoShadeBoost(GSTexture*, GSTexture*, const float[4]) override {}
    bool DoCAS(GSTexture*, GSTexture*, bool, const std::array<u32, 12>&) override { return false; }
    using GSDevice::DoStretchRect;
    void DoStretchRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderConvertSelector,
                       Filter) override {}

    bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    bool HasSurface() const override { return false; }
    void DestroySurface() override {}
    bool UpdateWindow() override { return false; }
    void ResizeWindow(u32, u32, float) override {}
    bool SupportsExclusiveFullscreen() const override { return false; }
    PresentResult BeginPresent(bool) override { return PresentResult::FrameSkipped; }
    void EndPresent() override {}
    void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override {
        m_vsync_mode = mode;
        m_allow_present_throttle = allow_present_throttle;
    }
    std::string GetDriverInfo() const override { return {}; }
    bool SetGPUTimingEnabled(bool) override { return false; }
    float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() override { return {0, 0}; }
    void PushDebugGroup(const char*, ...) override {}
    void PopDebugGroup() override {}
    void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}
    std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32, u32, GSTexture::Format) override { return {}; }
    void CopyRect(GSTexture*, GSTexture*, const GSVector4i&, u32, u32) override {}
    void PresentRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, PresentShader, float,
                     Filter) override {}
    void UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) override {}
    void ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture*, u32, u32) override {}
    void FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2T<int>&, const GSVector4&) override {}
    void RenderHW(GSHWDrawConfig&) override {}
    void ClearSamplerCache() override {}
};
