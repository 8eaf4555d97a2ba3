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

    bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
    void Destroy() override {}
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    std::string GetDriverInfo() const override { return {}; }
    bool SetGPUTimingEnabled(bool) override { return false; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    void ClearCurrent() override {}
    void PurgePool() override { m_texture_pool_memory_usage = 0; }
    void ClearSamplerCache() override {}
    bool UpdateWindow() override { return false; }
    void ResizeWindow(u32, u32, float) override {}
    void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override {
        m_vsync_mode = mode;
        m_allow_present_throttle = allow_present_throttle;
    }
    bool SupportsExclusiveFullscreen() const override { return false; }
    bool GetRequestedExclusiveFullscreenMode(u32*, u32*, float*) override { return false; }
    void ThrottlePresentation() override {}
};
