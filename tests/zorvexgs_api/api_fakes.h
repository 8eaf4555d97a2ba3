// A recording device and a renderer over a real GS local memory, installed through the GS factory
// seam, so the library's table can be driven whole without a GPU. The renderer takes path-3 GIF data
// through a small parser: A+D register writes for the transfer registers, and IMAGE data handed to
// the destination format's upload writer in one piece once the transfer is complete (or at a flush).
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

class FakePCRTC final : public GSPCRTCRegs {
public:
    void SetVideoMode(GSVideoMode) override { Note("SetVideoMode"); }
    void EnableDisplays(u64, u64, bool) override { Note("EnableDisplays"); }
    void SetRects(int c, u64, u64) override { Note("SetRects " + std::to_string(c)); }
    void CheckSameSource() override { Note("CheckSameSource"); }
    void CalculateDisplayOffset(bool) override { Note("CalculateDisplayOffset"); }
    void CalculateFramebufferOffset(bool, u64, u64) override { Note("CalculateFramebufferOffset"); }
};

class FakeRenderer final : public GSRenderer {
public:
    // The picture SaveSnapshotToMemory hands out; none when empty.
    static inline u32 s_width = 0, s_height = 0;
    static inline std::vector<u32> s_picture;
    static inline int s_failFreezes = 0;
    static inline bool s_throwOnTransfer = false;

    // The registers of the last Vsync, read from the block as the GS reads it.
    std::vector<u8> lastRegs;

    void TransferPath(int index, const u8* mem, u32 size) override {
        if (s_throwOnTransfer)
            throw std::runtime_error("transfer refused");
        if (index != 3)
            return;
        const u8* end = mem + size_t{size} * 16;
        while (mem + 16 <= end) {
            if (m_loop == 0) {
                u64 lo, hi;
                std::memcpy(&lo, mem, 8);
                std::memcpy(&hi, mem + 8, 8);
                mem += 16;
                m_loop = lo & 0x7FFF;
                m_flg = (lo >> 58) & 3;
                m_nreg = (lo >> 60) & 15 ? (lo >> 60) & 15 : 16;
                m_regsDesc = hi;
                m_reg = 0;
                continue;
            }
            if (m_flg == 0) {  // PACKED: only A+D reaches the registers here
                if (((m_regsDesc >> (4 * m_reg)) & 15) == 0xE) {
                    u64 v, a;
                    std::memcpy(&v, mem, 8);
                    std::memcpy(&a, mem + 8, 8);
                    WriteRegister(static_cast<u8>(a), v);
                }
                mem += 16;
                if (++m_reg == m_nreg) {
                    m_reg = 0;
                    m_loop--;
                }
            } else if (m_flg == 2) {  // IMAGE
                const u32 n = static_cast<u32>(std::min<u64>(m_loop, static_cast<u64>(end - mem) / 16));
                Write(mem, n * 16);
                mem += n * 16;
                m_loop -= n;
            } else {  // REGLIST: skipped, two registers a quadword
                const u64 regs = u64{m_loop} * m_nreg;
                const u64 q = std::min<u64>((regs + 1) / 2, static_cast<u64>(end - mem) / 16);
                mem += q * 16;
                m_loop = 0;
            }
        }
    }
    void SoftReset(u32) override {}
    void Reset(bool hardware_reset) override {
        Note(hardware_reset ? "Reset hw" : "Reset");
        m_buffer.clear();
        m_complete = true;
    }
    void Flush(GSFlushReason reason) override {
        Note("Flush " + std::to_string(static_cast<u32>(reason)));
        FlushWrite();
    }
    int Freeze(freezeData* fd, bool sizeonly) override {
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
        std::memcpy(fd->data + kFreezeSize - GSLocalMemory::m_vmsize, m_mem.vm8, GSLocalMemory::m_vmsize);
        return 0;
    }
    int Defrost(const freezeData* fd) override {
        if (!fd || !fd->data || fd->size < kFreezeSize)
            return -1;
        Note("Defrost");
        std::memcpy(m_mem.vm8, fd->data + kFreezeSize - GSLocalMemory::m_vmsize, GSLocalMemory::m_vmsize);
        return 0;
    }
    void InitReadFIFO(u8*, int) override {}
    void ReadFIFO(u8* mem, int size) override {
        GSLocalMemory::m_readImageX(m_mem, m_readX, m_readY, mem, size * 16, m_blt, m_pos, m_rreg);
    }
    void ReadLocalMemoryUnsync(u8* mem, int size, GIFRegBITBLTBUF b, GIFRegTRXPOS p, GIFRegTRXREG r) override {
        int x = static_cast<int>(p.SSAX), y = static_cast<int>(p.SSAY);
        GSLocalMemory::m_readImageX(m_mem, x, y, mem, size, b, p, r);
    }
    void ReadbackTextureCache() override { Note("ReadbackTextureCache"); }
    void InvalidateLocalMem(const GIFRegBITBLTBUF&, const GSVector4i& r, bool) override {
        Note("InvalidateLocalMem " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    GSVideoMode GetVideoMode() override { return GSVideoMode::NTSC; }
    bool isReallyInterlaced() override { return false; }
    void ResetPCRTC() override { Note("ResetPCRTC"); }
    GSPCRTCRegs& PCRTCDisplays() override { return m_pcrtc; }

    void VSync(u32 field, bool written, bool) override {
        Note("VSync " + std::to_string(field) + (written ? " written" : ""));
        lastRegs.assign(reinterpret_cast<const u8*>(m_regs), reinterpret_cast<const u8*>(m_regs) + sizeof(GSPrivRegSet));
    }
    bool IsIdleFrame() override { return false; }
    void Destroy() override { Note("RendererDestroy"); }
    void UpdateRenderFixes() override { Note("UpdateRenderFixes"); }
    void UpdateSettings(const GSOptions&) override { Note("UpdateSettings"); }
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
    void WriteRegister(u8 reg, u64 v) {
        switch (reg) {
            case 0x50: FlushWrite(); m_blt = GIFRegBITBLTBUF(v); break;
            case 0x51: FlushWrite(); m_pos = GIFRegTRXPOS(v); break;
            case 0x52: FlushWrite(); m_rreg = GIFRegTRXREG(v); break;
            case 0x53:
                FlushWrite();
                if ((v & 3) == 0) {
                    m_x = static_cast<int>(m_pos.DSAX);
                    m_y = static_cast<int>(m_pos.DSAY);
                    const u64 bits = GSLocalMemory::m_psm[m_blt.DPSM].transferBits;
                    m_total = static_cast<size_t>(std::min<u64>(4u << 20, (u64{m_rreg.RRW} * m_rreg.RRH * bits + 7) / 8));
                    m_buffer.clear();
                    m_written = 0;
                    m_complete = m_total == 0;
                } else if ((v & 3) == 1) {
                    m_readX = static_cast<int>(m_pos.SSAX);
                    m_readY = static_cast<int>(m_pos.SSAY);
                }
                break;
            default: break;
        }
    }
    void Write(const u8* data, size_t bytes) {
        if (m_complete)
            return;
        bytes = std::min(bytes, m_total - m_written - m_buffer.size());
        m_buffer.insert(m_buffer.end(), data, data + bytes);
        if (m_written + m_buffer.size() >= m_total)
            FlushWrite();
    }
    void FlushWrite() {
        if (m_complete || m_buffer.empty())
            return;
        GSLocalMemory::m_psm[m_blt.DPSM].writeImage(m_mem, m_x, m_y, m_buffer.data(), static_cast<int>(m_buffer.size()),
                                                    m_blt, m_pos, m_rreg);
        m_written += m_buffer.size();
        m_buffer.clear();
        m_complete = m_written >= m_total;
    }

    FakePCRTC m_pcrtc;
    u64 m_loop = 0, m_flg = 0, m_nreg = 0, m_regsDesc = 0, m_reg = 0;
    GIFRegBITBLTBUF m_blt;
    GIFRegTRXPOS m_pos;
    GIFRegTRXREG m_rreg;
    int m_x = 0, m_y = 0, m_readX = 0, m_readY = 0;
    size_t m_total = 0, m_written = 0;
    bool m_complete = true;
    std::vector<u8> m_buffer;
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
