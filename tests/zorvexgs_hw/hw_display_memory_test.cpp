// What read circuit 1 shows when no draw made the buffer: the console shows whatever GS memory
// holds there, and so does the software renderer, which reads every frame out of memory. The
// hardware renderer shows targets; for a buffer that only memory holds (the memory the program
// loads when it opens the library, a buffer of zeros, an upload whose records have aged out) it must
// show memory too, not nothing or the picture of the buffer it showed before. Each scene runs on
// the hardware renderer and on the software renderer, both on lavapipe, and the merged picture of
// every vsync is held against the other's.
#include "tests/zorvexgs_hw/hw_shown_kit.h"

#include <string>
#include <vector>

namespace hwdisplay {
namespace {

namespace us = uploadscene;
using us::u8;
using Target = GSTextureCache::Target;
using hwshown::Pictures;
using hwshown::Scene;
using hwshown::DrawInto;
using hwshown::Step;
using hwshown::UploadInto;

constexpr u32 kCT32 = us::CT32;
using hwshown::kH;
using hwshown::kW;
// A double buffer of 640 x 448: page 0 and the 140 pages after it.
constexpr u32 kFront = 0, kBack = 140;
// 60 pages from the end of GS memory: the buffer wraps onto its first pages, as the sample title's
// start memory shows it.
constexpr u32 kWrapping = 450;

// The registers of a vsync that shows the buffer at fbp on read circuit 1 at the fixed full
// weight: the picture is the buffer's colour, whatever its alpha.
std::vector<u8> Circuit1(u32 fbp) {
    std::vector<u8> block = us::DisplayRegisters(fbp);
    const u64 pmode = 1 | (u64{1} << 5) | (u64{0xFF} << 8);
    std::memcpy(&block[0], &pmode, 8);
    return block;
}

// The same for a buffer of fbw columns in `psm`, stretched by magh + 1 so that it fills the 2,560
// clocks of the display (fbw 8 with magh 4 shows 512 pixels as wide as 640 with magh 3).
std::vector<u8> Circuit1(u32 fbp, u32 fbw, u32 psm, u32 magh) {
    std::vector<u8> block = Circuit1(fbp);
    const u64 dispfb = u64{fbp} | u64{fbw} << 9 | u64{psm} << 15;
    const u64 display = u64{2559} << 32 | u64{447} << 44 | u64{magh} << 23;
    std::memcpy(&block[0x70], &dispfb, 8);
    std::memcpy(&block[0x80], &display, 8);
    return block;
}

// A copy inside GS memory of w x h 32-bit pixels from the buffer at sbp to the one at dbp.
us::Gif LocalMove(u32 sbp, u32 dbp, int w, int h) {
    return std::move(us::Gif().ad({{us::reg::BITBLTBUF, u64{sbp} * 32 | (u64{us::kFbw} << 16) |
                                                                 (u64{dbp} * 32 << 32) | (u64{us::kFbw} << 48)},
                                   {us::reg::TRXPOS, 0},
                                   {us::reg::TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
                                   {us::reg::TRXDIR, 2}}));
}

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

const std::vector<Scene>& Scenes() {
    static const std::vector<Scene> scenes = [] {
        std::vector<Scene> out;
        {
            Scene s{"FirstShownBufferIsLoadedMemory", MemoryWithPicture(kBack, 3), {}};
            s.Show(Circuit1(kBack));
            s.Show(Circuit1(kBack));
            DrawInto(s, kFront, 0x80203040);
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack));
            out.push_back(std::move(s));
        }
        {
            Scene s{"LoadedBufferWrapsPastTheEndOfMemory", MemoryWithPicture(kWrapping, 4), {}};
            s.Show(Circuit1(kWrapping));
            s.Show(Circuit1(kWrapping));
            DrawInto(s, kFront, 0x80402010);
            s.Show(Circuit1(kFront));
            out.push_back(std::move(s));
        }
        {
            Scene s{"FlipToAZeroBufferAfterADrawnOne", {}, {}};
            DrawInto(s, kFront, 0x80605040);
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack));
            s.Show(Circuit1(kBack));
            s.Show(Circuit1(kFront));
            out.push_back(std::move(s));
        }
        {
            // The upload's records go at the vsync after the draws that follow it; the buffer is
            // shown only later.
            Scene s{"FlipToAnUploadNoDrawTouchedAndBack", {}, {}};
            UploadInto(s, kBack, 5);
            DrawInto(s, kFront, 0x80102030);
            s.Show(Circuit1(kFront));
            DrawInto(s, kFront, 0x80302010);
            s.Show(Circuit1(kBack));
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack));
            out.push_back(std::move(s));
        }
        {
            // Memory changes under a buffer shown from memory: the next vsync shows the change.
            Scene s{"UploadIntoAShownBufferNoDrawMade", MemoryWithPicture(kBack, 6), {}};
            s.Show(Circuit1(kBack));
            UploadInto(s, kBack, 7, 128, 64);
            s.Show(Circuit1(kBack));
            DrawInto(s, kFront, 0x80504030);
            s.Show(Circuit1(kFront));
            UploadInto(s, kBack, 8, 320, 96);
            DrawInto(s, kFront, 0x80203050);
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack));
            out.push_back(std::move(s));
        }
        {
            // Draws into the front buffer run 64 rows past it, into the first rows of the back one:
            // no target holds the back buffer, but one holds those rows newer than memory.
            Scene s{"FlipToABufferATallerTargetRunsInto", MemoryWithPicture(kBack, 11), {}};
            DrawInto(s, kFront, 0x80405060, kH + 64);
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack));
            out.push_back(std::move(s));
        }
        // One buffer shown in turn in pixels of another size: each vsync shows GS memory read in
        // the new format, all of its rows.
        for (const bool drawn : {false, true}) {
            Scene s{drawn ? "DrawnBufferShownAs16Then24Then32AndBack" : "MemoryBufferShownAs16Then24Then32AndBack",
                    MemoryWithPicture(kBack, 12), {}};
            if (drawn)
                DrawInto(s, kBack, 0x80A04020, kH / 2);
            for (const u32 psm : {us::CT16, u32{1}, kCT32, us::CT16, kCT32, u32{1}, us::CT16, us::CT16S, us::CT16})
                s.Show(Circuit1(kBack, us::kFbw, psm, 3));
            out.push_back(std::move(s));
        }
        {
            // Shown as 16-bit pixels, then moved whole as 32-bit words to the other buffer and shown
            // there: the move copies the words GS memory holds, not the 16-bit target's texels.
            Scene s{"MemoryBufferShownAs16ThenMovedWholeAs32", MemoryWithPicture(kBack, 13), {}};
            s.Show(Circuit1(kBack, us::kFbw, us::CT16, 3));
            s.Show(Circuit1(kBack, us::kFbw, us::CT16, 3));
            s.Add(LocalMove(kBack, kFront, kW, kH));
            s.Show(Circuit1(kFront));
            s.Show(Circuit1(kBack, us::kFbw, us::CT16, 3));
            out.push_back(std::move(s));
        }
        // One buffer shown at another width: its rows lie elsewhere in memory, which the display reads
        // at the new width, whether only memory or a target holds the buffer.
        struct Widths {
            const char* memory_name;
            const char* drawn_name;
            u32 first, then;
        };
        for (const Widths& w : {Widths{"MemoryBufferWidth10Then8", "DrawnBufferWidth10Then8", 10, 8},
                                Widths{"MemoryBufferWidth8Then10", "DrawnBufferWidth8Then10", 8, 10},
                                Widths{"MemoryBufferWidth10Then5", "DrawnBufferWidth10Then5", 10, 5}}) {
            for (const bool drawn : {false, true}) {
                Scene s{drawn ? w.drawn_name : w.memory_name, MemoryWithPicture(kBack, 14), {}};
                if (drawn)
                    DrawInto(s, kBack, 0x80306090, kH / 2);
                const auto magh = [](u32 fbw) { return fbw == 10 ? 3u : fbw == 8 ? 4u : 7u; };
                s.Show(Circuit1(kBack, w.first, kCT32, magh(w.first)));
                s.Show(Circuit1(kBack, w.first, kCT32, magh(w.first)));
                s.Show(Circuit1(kBack, w.then, kCT32, magh(w.then)));
                s.Show(Circuit1(kBack, w.then, kCT32, magh(w.then)));
                s.Show(Circuit1(kBack, w.first, kCT32, magh(w.first)));
                out.push_back(std::move(s));
            }
        }
        return out;
    }();
    return scenes;
}

class ShownPicture : public hwshown::ShownPicture {
protected:
    // Buffers shown narrower and stretched make pictures of their own width: each vsync is held at
    // the size the software renderer shows.
    static std::string Differ(const Pictures& hw, const Pictures& sw) {
        if (hw.size() != sw.size())
            return "vsync counts differ";
        for (size_t v = 0; v < hw.size(); v++) {
            const int w = sw[v].size() % kH == 0 ? static_cast<int>(sw[v].size() / kH) : kW;
            const std::string d = hwshown::ShownPicture::Differ({hw[v]}, {sw[v]}, w, kH);
            if (!d.empty())
                return "vsync " + std::to_string(v) + d.substr(d.find(':'));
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
    const std::vector<u32> first = Vsync(*r_, Circuit1(kBack));
    FastList<Target*>& list = g_texture_cache->GetTargets(GSTextureCache::RenderTarget);
    ASSERT_EQ(list.size(), 1u);
    Target* t = list.front();
    GSTexture* tex = t->texture;
    ASSERT_TRUE(tex->WritesTracked());
    const u64 serial = tex->GetWriteSerial();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Vsync(*r_, Circuit1(kBack)), first) << i;
        ASSERT_EQ(list.size(), 1u) << i;
        EXPECT_EQ(list.front(), t) << i;
        EXPECT_EQ(t->texture, tex) << i;
        EXPECT_EQ(tex->GetWriteSerial(), serial) << "vsync " << i << " loaded the buffer again";
    }
    Scene patch{"patch", {}, {}};
    UploadInto(patch, kBack, 10, 64, 32);
    for (const Step& st : patch.steps)
        r_->Transfer<3>(st.packet.data(), static_cast<u32>(st.packet.size() / 16));
    const std::vector<u32> after = Vsync(*r_, Circuit1(kBack));
    EXPECT_NE(tex->GetWriteSerial(), serial) << "the upload under the shown buffer was not loaded";
    EXPECT_NE(after, first);
}

}  // namespace
}  // namespace hwdisplay
