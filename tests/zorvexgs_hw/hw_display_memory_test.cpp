// What read circuit 1 shows when no draw made the buffer: the console shows whatever GS memory
// holds there, and so does the software renderer, which reads every frame out of memory. The
// hardware renderer shows targets; for a buffer that only memory holds (the memory the program
// loads when it opens the library, a buffer of zeros, an upload whose records have aged out) it must
// show memory too, not nothing or the picture of the buffer it showed before. Each scene runs on
// the hardware renderer and on the software renderer, both on lavapipe, and the merged picture of
// every vsync is held against the other's.
#include "tests/zorvexgs_hw/hw_picture_kit.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include "GS/GS.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"

#include <cstdio>
#include <string>
#include <vector>

namespace hwdisplay {
namespace {

namespace us = uploadscene;
using us::u8;
using Target = GSTextureCache::Target;

constexpr u32 kCT32 = us::CT32;
constexpr int kW = us::kWidth, kH = 448;
// A double buffer of 640 x 448: page 0 and the 140 pages after it.
constexpr u32 kFront = 0, kBack = 140;
// 60 pages from the end of GS memory: the buffer wraps onto its first pages, as the sample title's
// start memory shows it.
constexpr u32 kWrapping = 450;

// A step: GIF packets, or a vsync that shows the buffer at FBP `show`.
struct Step {
    std::vector<u8> packet;
    int show = -1;
};

struct Scene {
    const char* name;
    std::vector<u8> start_memory;  // all zero when empty
    std::vector<Step> steps;
    void Add(const us::Gif& g) { steps.push_back(Step{g.bytes, -1}); }
    void Show(u32 fbp) { steps.push_back(Step{{}, static_cast<int>(fbp)}); }
};

// GS memory holding a picture in the buffer at fbp, as memory loaded by the program holds it.
std::vector<u8> MemoryWithPicture(u32 fbp, u32 seed) {
    std::vector<u8> mem(GSLocalMemory::m_vmsize, 0);
    const std::vector<u8> pic = us::Picture(kCT32, kW, kH, seed);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            u32 v;
            std::memcpy(&v, &pic[(static_cast<size_t>(y) * kW + x) * 4], 4);
            const u32 a = GSLocalMemory::PixelAddress32(x, y, fbp * 32, us::kFbw) % (GSLocalMemory::m_vmsize / 4);
            std::memcpy(&mem[size_t{a} * 4], &v, 4);
        }
    return mem;
}

// Eight flat sprites over h rows of the buffer at fbp; blending switches on and off between them
// (with ALPHA 0 it gives the source colour), so each is a draw of its own.
void DrawInto(Scene& s, u32 fbp, u32 rgba, int h = kH) {
    s.Add(us::FrameContext(kCT32, h, 0, fbp));
    for (int i = 0; i < 8; i++)
        s.Add(us::FlatSprite(i * 80, 0, i * 80 + 80, h, rgba + static_cast<u32>(i) * 0x00101010u, i & 1));
}

// The picture uploaded into the buffer at fbp in bands of 32 rows, as games send a full-screen image.
void UploadInto(Scene& s, u32 fbp, u32 seed, int y0 = 0, int h = kH) {
    const std::vector<u8> pic = us::Picture(kCT32, kW, h, seed);
    for (int y = 0; y < h; y += 32) {
        const int n = std::min(32, h - y);
        s.Add(us::Upload(fbp * 32, us::kFbw, kCT32, 0, y0 + y, kW, n,
                         std::vector<u8>(pic.begin() + static_cast<std::ptrdiff_t>(y) * kW * 4,
                                         pic.begin() + static_cast<std::ptrdiff_t>(y + n) * kW * 4)));
    }
}

const std::vector<Scene>& Scenes() {
    static const std::vector<Scene> scenes = [] {
        std::vector<Scene> out;
        {
            Scene s{"FirstShownBufferIsLoadedMemory", MemoryWithPicture(kBack, 3), {}};
            s.Show(kBack);
            s.Show(kBack);
            DrawInto(s, kFront, 0x80203040);
            s.Show(kFront);
            s.Show(kBack);
            out.push_back(std::move(s));
        }
        {
            Scene s{"LoadedBufferWrapsPastTheEndOfMemory", MemoryWithPicture(kWrapping, 4), {}};
            s.Show(kWrapping);
            s.Show(kWrapping);
            DrawInto(s, kFront, 0x80402010);
            s.Show(kFront);
            out.push_back(std::move(s));
        }
        {
            Scene s{"FlipToAZeroBufferAfterADrawnOne", {}, {}};
            DrawInto(s, kFront, 0x80605040);
            s.Show(kFront);
            s.Show(kBack);
            s.Show(kBack);
            s.Show(kFront);
            out.push_back(std::move(s));
        }
        {
            // The upload's records go at the vsync after the draws that follow it; the buffer is
            // shown only later.
            Scene s{"FlipToAnUploadNoDrawTouchedAndBack", {}, {}};
            UploadInto(s, kBack, 5);
            DrawInto(s, kFront, 0x80102030);
            s.Show(kFront);
            DrawInto(s, kFront, 0x80302010);
            s.Show(kBack);
            s.Show(kFront);
            s.Show(kBack);
            out.push_back(std::move(s));
        }
        {
            // Memory changes under a buffer shown from memory: the next vsync shows the change.
            Scene s{"UploadIntoAShownBufferNoDrawMade", MemoryWithPicture(kBack, 6), {}};
            s.Show(kBack);
            UploadInto(s, kBack, 7, 128, 64);
            s.Show(kBack);
            DrawInto(s, kFront, 0x80504030);
            s.Show(kFront);
            UploadInto(s, kBack, 8, 320, 96);
            DrawInto(s, kFront, 0x80203050);
            s.Show(kFront);
            s.Show(kBack);
            out.push_back(std::move(s));
        }
        {
            // Draws into the front buffer run 64 rows past it, into the first rows of the back one:
            // no target holds the back buffer, but one holds those rows newer than memory.
            Scene s{"FlipToABufferATallerTargetRunsInto", MemoryWithPicture(kBack, 11), {}};
            DrawInto(s, kFront, 0x80405060, kH + 64);
            s.Show(kFront);
            s.Show(kBack);
            out.push_back(std::move(s));
        }
        return out;
    }();
    return scenes;
}

using Pictures = std::vector<std::vector<u32>>;

// The renderer the library's entry points reach, for as long as this lives; the test keeps owning it.
struct Current {
    explicit Current(GSRenderer& r) { g_gs_renderer.reset(&r); }
    ~Current() { (void)g_gs_renderer.release(); }
};

class ShownPicture : public hwpic::DrawPictures {
protected:
    // A vsync through the library's own entry point, with read circuit 1 showing the buffer at fbp;
    // the merged picture read back (empty when the merge had nothing to show).
    static std::vector<u32> Vsync(GSRenderer& r, u32 fbp) {
        std::vector<u8> block = us::DisplayRegisters(fbp);
        // Circuit 1 at the fixed full weight: the picture is the buffer's colour, whatever its alpha.
        const u64 pmode = 1 | (u64{1} << 5) | (u64{0xFF} << 8);
        std::memcpy(&block[0], &pmode, 8);
        std::memcpy(r.m_priv_regs, block.data(), sizeof(GSPrivRegSet));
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
            if (st.show >= 0)
                out.push_back(Vsync(r, static_cast<u32>(st.show)));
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

    // The first vsync whose pictures differ in colour, described; empty when every one agrees.
    static std::string Differ(const Pictures& hw, const Pictures& sw) {
        if (hw.size() != sw.size())
            return "vsync counts differ";
        for (size_t v = 0; v < hw.size(); v++) {
            char line[200];
            if (sw[v].size() != size_t{kW} * kH)
                return "vsync " + std::to_string(v) + ": the software renderer shows no 640 x 448 picture";
            if (hw[v].size() != sw[v].size()) {
                std::snprintf(line, sizeof line, "vsync %zu: the hardware renderer shows %zu pixels", v, hw[v].size());
                return line;
            }
            size_t n = 0, first = 0;
            for (size_t i = 0; i < hw[v].size(); i++)
                if ((hw[v][i] ^ sw[v][i]) & 0x00FFFFFFu && n++ == 0)
                    first = i;
            if (n) {
                std::snprintf(line, sizeof line, "vsync %zu: %zu pixels differ; (%zu, %zu) %08x, software renderer %08x", v,
                              n, first % kW, first / kW, hw[v][first], sw[v][first]);
                return line;
            }
        }
        return "";
    }
};

class ShownScene : public ShownPicture, public ::testing::WithParamInterface<size_t> {};

TEST_P(ShownScene, HardwareRendererShowsWhatTheSoftwareRendererShows) {
    const Scene& s = Scenes()[GetParam()];
    const Pictures hw = OnHardwareRenderer(s);
    const Pictures sw = OnSoftwareRenderer(s);
    EXPECT_EQ(Differ(hw, sw), "");
}

INSTANTIATE_TEST_SUITE_P(Scenes, ShownScene, ::testing::Range(size_t{0}, Scenes().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(Scenes()[i.param].name); });

// Every vsync asks for the shown buffer. The target made from memory is made once and kept: later
// vsyncs show it as it is, and only an upload under it loads anything again.
TEST_F(ShownPicture, ABufferShownFromMemoryIsLoadedOnce) {
    Scene s{"loaded", MemoryWithPicture(kBack, 9), {}};
    g_texture_cache->RemoveAll(true, true, true);
    Load(*r_, s);
    const std::vector<u32> first = Vsync(*r_, kBack);
    FastList<Target*>& list = g_texture_cache->GetTargets(GSTextureCache::RenderTarget);
    ASSERT_EQ(list.size(), 1u);
    Target* t = list.front();
    GSTexture* tex = t->texture;
    ASSERT_TRUE(tex->WritesTracked());
    const u64 serial = tex->GetWriteSerial();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Vsync(*r_, kBack), first) << i;
        ASSERT_EQ(list.size(), 1u) << i;
        EXPECT_EQ(list.front(), t) << i;
        EXPECT_EQ(t->texture, tex) << i;
        EXPECT_EQ(tex->GetWriteSerial(), serial) << "vsync " << i << " loaded the buffer again";
    }
    Scene patch{"patch", {}, {}};
    UploadInto(patch, kBack, 10, 64, 32);
    for (const Step& st : patch.steps)
        r_->Transfer<3>(st.packet.data(), static_cast<u32>(st.packet.size() / 16));
    const std::vector<u32> after = Vsync(*r_, kBack);
    EXPECT_NE(tex->GetWriteSerial(), serial) << "the upload under the shown buffer was not loaded";
    EXPECT_NE(after, first);
}

}  // namespace
}  // namespace hwdisplay
