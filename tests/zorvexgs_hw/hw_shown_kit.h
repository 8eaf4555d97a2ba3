#pragma once
// Scenes played on the hardware renderer and on the software renderer, both on lavapipe: GIF packets
// and vsyncs through the library's own entry point, each vsync with the privileged registers it is
// given, and the merged picture of every vsync read back so the two can be held against each other.
#include "tests/zorvexgs_hw/hw_picture_kit.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include "GS/GS.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hwshown {

namespace us = uploadscene;
using us::u8;

// A step: GIF packets, or a vsync with these privileged registers (the 8 KiB block).
struct Step {
    std::vector<u8> packet;
    std::vector<u8> regs;
};

struct Scene {
    const char* name;
    std::vector<u8> start_memory;  // all zero when empty
    std::vector<Step> steps;
    void Add(const us::Gif& g) { steps.push_back(Step{g.bytes, {}}); }
    void Show(std::vector<u8> regs) { steps.push_back(Step{{}, std::move(regs)}); }
};

constexpr int kW = us::kWidth, kH = 448;

// Eight flat sprites over h rows of the buffer at fbp; blending switches on and off between them
// (with ALPHA 0 it gives the source colour), so each is a draw of its own.
inline void DrawInto(Scene& s, u32 fbp, u32 rgba, int h = kH) {
    s.Add(us::FrameContext(us::CT32, h, 0, fbp));
    for (int i = 0; i < 8; i++)
        s.Add(us::FlatSprite(i * 80, 0, i * 80 + 80, h, rgba + static_cast<u32>(i) * 0x00101010u, i & 1));
}

// The picture uploaded into the buffer at fbp in bands of 32 rows, as games send a full-screen image.
inline void UploadInto(Scene& s, u32 fbp, u32 seed, int y0 = 0, int h = kH) {
    const std::vector<u8> pic = us::Picture(us::CT32, kW, h, seed);
    for (int y = 0; y < h; y += 32) {
        const int n = std::min(32, h - y);
        s.Add(us::Upload(fbp * 32, us::kFbw, us::CT32, 0, y0 + y, kW, n,
                         std::vector<u8>(pic.begin() + static_cast<std::ptrdiff_t>(y) * kW * 4,
                                         pic.begin() + static_cast<std::ptrdiff_t>(y + n) * kW * 4)));
    }
}

using Pictures = std::vector<std::vector<u32>>;

// The renderer the library's entry points reach, for as long as this lives; the test keeps owning it.
struct Current {
    explicit Current(GSRenderer& r) { g_gs_renderer.reset(&r); }
    ~Current() { (void)g_gs_renderer.release(); }
};

class ShownPicture : public hwpic::DrawPictures {
protected:
    // A vsync through the library's own entry point with these registers; the merged picture read
    // back (empty when the merge had nothing to show).
    static std::vector<u32> Vsync(GSRenderer& r, const std::vector<u8>& regs) {
        std::memcpy(r.m_priv_regs, regs.data(), sizeof(GSPrivRegSet));
        {
            Current current(r);
            GSvsync(0, true);
        }
        GSTexture* out = g_gs_device->GetCurrent();
        const GSVector2i size = r.GetInternalResolution();
        if (!out || size.x <= 0 || size.y <= 0)
            return {};
        const std::vector<u8> bytes = vkdraw::Readback(out, GSVector4i(0, 0, size.x, size.y));
        std::vector<u32> px(bytes.size() / 4);
        std::memcpy(px.data(), bytes.data(), px.size() * 4);
        return px;
    }

    static Pictures Play(GSRenderer& r, const Scene& s) {
        Pictures out;
        for (const Step& st : s.steps) {
            if (!st.regs.empty())
                out.push_back(Vsync(r, st.regs));
            else
                r.Transfer<3>(st.packet.data(), static_cast<u32>(st.packet.size() / 16));
        }
        return out;
    }

    // GS memory loaded as the library loads it when the program opens it: a hardware reset, then
    // the memory.
    static void Load(GSRenderer& r, const Scene& s) {
        r.Reset(true);
        if (s.start_memory.empty())
            std::memset(r.m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        else
            std::memcpy(r.m_local_mem.vm8, s.start_memory.data(), GSLocalMemory::m_vmsize);
        r.m_transfer_list.clear();
    }

    Pictures OnHardwareRenderer(const Scene& s) {
        g_texture_cache->RemoveAll(true, true, true);
        Load(*r_, s);
        return Play(*r_, s);
    }

    // One GS memory and one scanline drawer at a time: the hardware renderer goes first.
    Pictures OnSoftwareRenderer(const Scene& s) {
        r_.reset();
        GSVertexSW::InitStatic();
        auto sw = isa_native::GSRendererSW::Create(0);
        EXPECT_NE(sw, nullptr);
        if (!sw)
            return {};
        alignas(16) static GSPrivRegSet priv;
        std::memset(&priv, 0, sizeof priv);
        sw->m_priv_regs = &priv;
        sw->ResetPCRTC();
        Load(*sw, s);
        return Play(*sw, s);
    }

    // The first vsync whose w x h pictures differ in the bits of mask, described; empty when every
    // one agrees.
    static std::string Differ(const Pictures& hw, const Pictures& sw, int w, int h, u32 mask = 0x00FFFFFFu) {
        if (hw.size() != sw.size())
            return "vsync counts differ";
        for (size_t v = 0; v < hw.size(); v++) {
            char line[200];
            if (sw[v].size() != static_cast<size_t>(w) * h) {
                std::snprintf(line, sizeof line, "vsync %zu: the software renderer shows no %d x %d picture", v, w, h);
                return line;
            }
            if (hw[v].size() != sw[v].size()) {
                std::snprintf(line, sizeof line, "vsync %zu: the hardware renderer shows %zu pixels", v, hw[v].size());
                return line;
            }
            size_t n = 0, first = 0;
            for (size_t i = 0; i < hw[v].size(); i++)
                if ((hw[v][i] ^ sw[v][i]) & mask && n++ == 0)
                    first = i;
            if (n) {
                std::snprintf(line, sizeof line, "vsync %zu: %zu pixels differ; (%zu, %zu) %08x, software renderer %08x", v,
                              n, first % static_cast<size_t>(w), first / static_cast<size_t>(w), hw[v][first],
                              sw[v][first]);
                return line;
            }
        }
        return "";
    }
};

}  // namespace hwshown
