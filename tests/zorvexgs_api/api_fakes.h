// A recording device and a renderer over the real GS state, installed through the GS factory seam,
// so the library's table can be driven whole without a GPU.
#pragma once

#include "GS/GS.h"
#include "bridge/Bridge.h"
#include "bridge/HostStubs.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <filesystem>
#include <functional>
#include <vector>

namespace apitest {

// Every device and renderer call, in order, as "Name" or "Name args".
inline std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}
inline void Note(std::string s) { Calls().push_back(std::move(s)); }
inline size_t Count(const std::string& name) {
    return static_cast<size_t>(std::count(Calls().begin(), Calls().end(), name));
}

// What the next devices do.
struct DeviceScript {
    int failCreates = 0;       // this many Create calls fail
    u32 maxTextureSize = 8192; // maximum upscale multiplier 6
    bool gpuTiming = true;
    const void* lastDisplay = nullptr;  // the display connection the last Create saw
};
inline DeviceScript& Script() {
    static DeviceScript s;
    return s;
}

class FakeDevice final : public GSDevice {
public:
    FakeDevice() { m_max_texture_size = static_cast<int>(Script().maxTextureSize); }
    bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override {
        GSDevice::Create(vsync_mode, allow_present_throttle);
        Note("Create");
        if (auto wi = Host::AcquireRenderWindow(false))
            Script().lastDisplay = wi->display_connection;
        if (Script().failCreates > 0) {
            Script().failCreates--;
            return false;
        }
        return true;
    }
    // No texture is ever made here, so there is nothing for the base to release.
    void Destroy() override { Note("Destroy"); }
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    std::string GetDriverInfo() const override { return "fake"; }
    bool SetGPUTimingEnabled(bool) override { return Script().gpuTiming; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    void ClearCurrent() override {
        GSDevice::ClearCurrent();
        Note("ClearCurrent");
    }
    void PurgePool() override {
        GSDevice::PurgePool();
        Note("PurgePool");
    }
    void ClearSamplerCache() override { Note("ClearSamplerCache"); }
    bool UpdateWindow() override { return true; }
    void ResizeWindow(u32 w, u32 h, float) override { Note("ResizeWindow " + std::to_string(w) + "x" + std::to_string(h)); }
    void SetVSyncMode(GSVSyncMode, bool) override {}
    bool SupportsExclusiveFullscreen() const override { return false; }
    void ThrottlePresentation() override { Note("Throttle"); }
    void SetPoolMemoryUsage(u64 bytes) { m_pool_memory_usage = bytes; }

    // Drawing is never reached by the API tests.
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
    bool HasSurface() const override { return false; }
    void DestroySurface() override {}
    PresentResult BeginPresent(bool) override { return PresentResult::OK; }
    void EndPresent() override {}
    float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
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
};

// The renderer's read-circuit model is the library's own: frame tests read what the vertical sync
// made of the registers they sent.
using FakePCRTC = GSPCRTCRegs;

// The real GS state under a renderer that records its hooks. The state calls the entry points make
// of it (flushes, the read-circuit reset, freezes and defrosts) are recorded through the library's
// test seam; freezes and defrosts are answered here with the version-9 record (local memory last),
// so a reopen can be made to fail.
class FakeRenderer final : public GSRenderer {
public:
    // The picture SaveSnapshotToMemory hands out; none when empty.
    static inline u32 s_width = 0, s_height = 0;
    static inline std::vector<u32> s_picture;
    static inline int s_failFreezes = 0;
    static inline bool s_throwOnTransfer = false;

    // The registers of the last Vsync, read from the block as the GS reads it.
    std::vector<u8> lastRegs;

    FakeRenderer() {
        // The dump writer sees every run of GIF data the parser consumed: the place to make a
        // transfer fail.
        m_gs_dump = std::make_unique<RefusingDump>();
        GSStateCallsForTesting calls;
        calls.flush = [](GSFlushReason reason) { Note("Flush " + std::to_string(static_cast<u32>(reason))); };
        calls.reset_pcrtc = [] { Note("ResetPCRTC"); };
        calls.freeze = [](freezeData* fd, bool sizeonly, int* result) {
            *result = Current().FreezeRecord(fd, sizeonly);
            return true;
        };
        calls.defrost = [](const freezeData* fd, int* result) {
            *result = Current().DefrostRecord(fd);
            return true;
        };
        GSSetStateCallsForTesting(calls);
        s_current = this;
    }
    ~FakeRenderer() override {
        if (s_current == this) {
            s_current = nullptr;
            GSSetStateCallsForTesting({});
        }
    }

    void Draw() override { Note("Draw " + std::to_string(m_flush_reason)); }
    GSTexture* GetOutput(int, float&, int&) override { return nullptr; }
    void Reset(bool hardware_reset) override {
        Note(hardware_reset ? "Reset hw" : "Reset");
        // The state alone: what the device is asked on a reset belongs to the real renderer.
        GSState::Reset(hardware_reset);
    }
    void ReadbackTextureCache() override { Note("ReadbackTextureCache"); }
    void InvalidateLocalMem(const GIFRegBITBLTBUF&, const GSVector4i& r, bool) override {
        Note("InvalidateLocalMem " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom));
    }

    void VSync(u32 field, bool written, bool) override {
        Note("VSync " + std::to_string(field) + (written ? " written" : ""));
        lastRegs.assign(reinterpret_cast<const u8*>(m_priv_regs),
                        reinterpret_cast<const u8*>(m_priv_regs) + sizeof(GSPrivRegSet));
    }
    bool IsIdleFrame() override { return false; }
    void Destroy() override { Note("RendererDestroy"); }
    void UpdateRenderFixes() override { Note("UpdateRenderFixes"); }
    void UpdateSettings(const GSOptions& old) override {
        Note("UpdateSettings");
        GSState::UpdateSettings(old);
    }
    void PurgeTextureCache(bool s, bool t, bool h) override {
        Note(std::string("PurgeTextureCache ") + (s ? "1" : "0") + (t ? "1" : "0") + (h ? "1" : "0"));
    }
    GSVector2i GetInternalResolution() override {
        const int m = static_cast<int>(GSConfig.UpscaleMultiplier);
        return GSVector2i{640 * m, 448 * m};
    }
    void PresentCurrentFrame() override {}
    void QueueSnapshot(const std::string&, u32) override {}
    bool SaveSnapshotToMemory(u32, u32, bool, bool, u32* w, u32* h, std::vector<u32>* pixels) override {
        if (s_picture.empty())
            return false;
        *w = s_width;
        *h = s_height;
        *pixels = s_picture;
        return true;
    }
    bool BeginCapture(std::string name, GSVector2i) override {
        Note("BeginCapture " + name);
        return false;
    }
    void EndCapture() override {}
    void StopGSDump() override {}
    void StartSavingMetrics(u32) override {}
    void DumpSavedMetrics() override {}
    bool IsSavingMetrics() override { return false; }
    std::string GetBaseVideoFilename() override { return "clip"; }

private:
    class RefusingDump final : public GSDumpBase {
    public:
        void Transfer(int, const u8*, size_t) override {
            if (s_throwOnTransfer)
                throw std::runtime_error("transfer refused");
        }
        bool VSync(int, bool, const GSPrivRegSet*) override { return false; }
    };

    static inline FakeRenderer* s_current = nullptr;
    static FakeRenderer& Current() { return *s_current; }

    int FreezeRecord(freezeData* fd, bool sizeonly) {
        if (sizeonly) {
            fd->size = kFreezeSize;
            return 0;
        }
        if (s_failFreezes > 0) {
            s_failFreezes--;
            return -1;
        }
        if (!fd->data || fd->size < kFreezeSize)
            return -1;
        Note("Freeze");
        std::memset(fd->data, 0, kFreezeSize);
        const u32 version = 9;
        std::memcpy(fd->data, &version, 4);
        std::memcpy(fd->data + kFreezeSize - GSLocalMemory::m_vmsize, m_local_mem.vm8, GSLocalMemory::m_vmsize);
        return 0;
    }
    int DefrostRecord(const freezeData* fd) {
        if (!fd || !fd->data || fd->size < kFreezeSize)
            return -1;
        Note("Defrost");
        std::memcpy(m_local_mem.vm8, fd->data + kFreezeSize - GSLocalMemory::m_vmsize, GSLocalMemory::m_vmsize);
        return 0;
    }
};

inline std::unique_ptr<GSDevice> MakeDevice(GSRendererType) { return std::make_unique<FakeDevice>(); }
// The type and software thread count the last renderer was built with.
inline GSRendererType g_lastType = GSRendererType::Auto;
inline int g_lastThreads = -1;
inline std::unique_ptr<GSRenderer> MakeRenderer(GSRendererType type, int threads) {
    g_lastType = type;
    g_lastThreads = threads;
    Note("NewRenderer");
    return std::make_unique<FakeRenderer>();
}

inline const ZorvexGsApi& Api() { return *zorvexgs_get_api(4); }
inline FakeRenderer& Renderer() { return static_cast<FakeRenderer&>(*g_gs_renderer); }

}  // namespace apitest
