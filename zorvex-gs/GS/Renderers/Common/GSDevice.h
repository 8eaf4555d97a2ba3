// The host GPU device as the open, close and reconfiguration steps use it. The Vulkan device
// implements it; nothing above it knows which API draws.
#pragma once

#include "bridge/HostStubs.h"
#include "common/Types.h"

#include <memory>
#include <string>

enum class GSVSyncMode : u8 { Disabled = 0, FIFO = 1, Mailbox = 2 };

enum class RenderAPI : u32 { None = 0, D3D11 = 1, Metal = 2, D3D12 = 3, Vulkan = 4, OpenGL = 5 };

class GSDevice {
public:
    virtual ~GSDevice() = default;

    static const char* RenderAPIToString(RenderAPI api);

    // Opens the device and its swap chain on the host's render window. This base part only records
    // the presentation mode; implementations call it first.
    virtual bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) {
        m_vsync_mode = vsync_mode;
        m_allow_present_throttle = allow_present_throttle;
        return true;
    }
    virtual void Destroy() = 0;
    virtual RenderAPI GetRenderAPI() const = 0;
    virtual std::string GetDriverInfo() const = 0;
    virtual bool SetGPUTimingEnabled(bool enabled) = 0;
    virtual bool SetGPUPipelineStatisticsEnabled(bool enabled) = 0;
    // Forgets the current output pictures (merge, interlace, post-processing results).
    virtual void ClearCurrent() = 0;
    // Destroys every pooled texture; the pool's usage goes to 0.
    virtual void PurgePool() = 0;
    virtual void ClearSamplerCache() = 0;
    virtual bool UpdateWindow() = 0;
    virtual void ResizeWindow(u32 width, u32 height, float scale) = 0;
    virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) = 0;
    virtual bool SupportsExclusiveFullscreen() const = 0;
    virtual bool GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh) = 0;
    // Sleeps until the next presentation slot.
    virtual void ThrottlePresentation() = 0;

    u32 GetMaxTextureSize() const { return m_max_texture_size; }
    const WindowInfo& GetWindowInfo() const { return m_window_info; }
    GSVSyncMode GetVSyncMode() const { return m_vsync_mode; }
    bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }
    u64 GetPoolMemoryUsage() const { return m_texture_pool_memory_usage; }

protected:
    u32 m_max_texture_size = 0;
    WindowInfo m_window_info;
    GSVSyncMode m_vsync_mode = GSVSyncMode::Disabled;
    bool m_allow_present_throttle = false;
    u64 m_texture_pool_memory_usage = 0;
};

// Null while the GS is closed; created, replaced and destroyed only by the open and reopen steps.
extern std::unique_ptr<GSDevice> g_gs_device;
