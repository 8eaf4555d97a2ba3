// A texture cache over its own GS memory and the CPU reference device, with a scripted hardware
// renderer: its transfer list and answers are plain members a test sets. With KIVO_TEXCACHE_DEVICE
// set to "vulkan" (the second ctest entry of every test) the device is the Vulkan one on lavapipe,
// under the validation layer; tests that look inside the reference device skip there.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/Renderers/HW/GSTextureCache.h"
#include "tests/zorvexgs_texcache/scripted_renderer.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <vector>

namespace tctest {

using TC = GSTextureCache;
using Target = GSTextureCache::Target;

using ScriptedRenderer = tcrender::ScriptedRenderer;

inline GIFRegTEX0 Tex0(u32 bp, u32 bw, u32 psm) {
    GIFRegTEX0 t;
    t.TBP0 = bp;
    t.TBW = bw;
    t.PSM = psm;
    return t;
}

inline bool IsDepthPsm(u32 psm) { return GSLocalMemory::m_psm[psm].isDepth != 0; }

inline bool Is16(u32 psm) { return GSLocalMemory::m_psm[psm].bitsPerPixel == 16; }

// Word (or halfword for 16-bit formats) index of pixel (x, y) within the 4 MiB.
inline u32 PixelAddr(u32 psm, int x, int y, u32 bp, u32 bw) {
    return (Is16(psm) ? 0x1FFFFFu : 0xFFFFFu) & [&] {
    switch (psm) {
        case TC::PSMZ32:
        case TC::PSMZ24:
            return GSLocalMemory::PixelAddress32Z(x, y, bp, bw);
        case TC::PSMCT16:
            return GSLocalMemory::PixelAddress16(x, y, bp, bw);
        case TC::PSMCT16S:
            return GSLocalMemory::PixelAddress16S(x, y, bp, bw);
        case TC::PSMZ16:
            return GSLocalMemory::PixelAddress16Z(x, y, bp, bw);
        case TC::PSMZ16S:
            return GSLocalMemory::PixelAddress16SZ(x, y, bp, bw);
        default:
            return GSLocalMemory::PixelAddress32(x, y, bp, bw);
    }
    }();
}

inline u32 ReadRaw(GSLocalMemory& mem, u32 psm, int x, int y, u32 bp, u32 bw) {
    const u32 a = PixelAddr(psm, x, y, bp, bw);
    return Is16(psm) ? mem.vm16[a] : mem.vm32[a];
}
inline void WriteRaw(GSLocalMemory& mem, u32 psm, int x, int y, u32 bp, u32 bw, u32 v) {
    const u32 a = PixelAddr(psm, x, y, bp, bw);
    if (Is16(psm))
        mem.vm16[a] = static_cast<u16>(v);
    else
        mem.vm32[a] = v;
}

inline void FillRandom(GSLocalMemory& mem, u32 seed) {
    std::mt19937 rng(seed);
    for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
        mem.vm32[i] = rng();
}

inline bool OnVulkan() {
    static const bool on = [] {
        const char* e = std::getenv("KIVO_TEXCACHE_DEVICE");
        return e && std::string(e) == "vulkan";
    }();
    return on;
}

// For tests that read the reference device's records or texels directly.
#define TEXCACHE_NEEDS_REFERENCE_DEVICE() \
    do {                                   \
        if (::tctest::OnVulkan())          \
            GTEST_SKIP() << "looks inside the reference device"; \
    } while (0)

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        mem = std::make_unique<GSLocalMemory>();
        std::memset(mem->vm8, 0, GSLocalMemory::m_vmsize);
        if (OnVulkan()) {
            vk_log = std::make_unique<vktest::LogCapture>();
            vk = std::make_unique<vktest::ScopedDevice>();
            ASSERT_TRUE(vk->Created()) << "no Vulkan device on lavapipe";
        } else {
            auto d = std::make_unique<devkit::ReferenceDevice>();
            dev = d.get();
            g_gs_device = std::move(d);
        }
        renderer = std::make_unique<ScriptedRenderer>(*mem);
        tc = std::make_unique<GSTextureCache>(*renderer);
        GSState::s_n = 100;
        GSConfig.TextureInsideRt = 0;
        GSConfig.HostReadbackMode = 0;
    }
    void TearDown() override {
        tc.reset();
        renderer.reset();
        if (vk && vk->ValidationErrors() != 0 && vk_log)
            ADD_FAILURE() << "device log:\n" << vk_log->All();
        if (vk)
            vk->Close();  // fails the test on any validation error
        vk.reset();
        vk_log.reset();
        g_gs_device.reset();
        mem.reset();
        GSConfig.TextureInsideRt = 0;
        GSConfig.HostReadbackMode = 0;
        GSTextureCache::s_dirty_upscale_filter = 0;
    }

    // An EE upload of `values` (row-major over rect) at (bp, bw, psm), as the GS state hands it on.
    void Upload(u32 bp, u32 bw, u32 psm, const GSVector4i& rect, const std::vector<u32>& values) {
        size_t i = 0;
        for (int y = rect.y; y < rect.w; y++)
            for (int x = rect.x; x < rect.z; x++)
                WriteRaw(*mem, psm, x, y, bp, bw, values[i++]);
        tc->InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, psm), rect, true);
    }

    // A w x h target of (bp, bw, psm) filled from GS memory and counted drawn over what it holds.
    Target* LoadedTarget(u32 bp, u32 bw, u32 psm, int w, int h) {
        const int type = IsDepthPsm(psm) ? TC::DepthStencil : TC::RenderTarget;
        Target* t = tc->CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f, type, true, 0, false, true);
        if (t) {
            t->Update(false);
            t->UpdateDrawn(t->valid);
        }
        return t;
    }

    std::unique_ptr<GSLocalMemory> mem;
    devkit::ReferenceDevice* dev = nullptr;  // null on Vulkan
    std::unique_ptr<vktest::ScopedDevice> vk;
    std::unique_ptr<vktest::LogCapture> vk_log;
    std::unique_ptr<ScriptedRenderer> renderer;
    std::unique_ptr<GSTextureCache> tc;
};

}  // namespace tctest
