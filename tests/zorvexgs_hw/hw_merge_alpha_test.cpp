// The display merge with each circuit's own alpha as the weight of read circuit 1 (PMODE.MMOD 0):
// 0x80 is full weight, as the software renderer, which reads every frame out of GS memory, weighs
// it. The hardware renderer may keep a target's alpha doubled so its draws see the host's 0..1
// range (after a draw that blends with the destination's alpha, or an upload over the whole target);
// the merge must read such a target's alpha as the GS holds it, not double it once more. Each scene
// runs on both renderers and every merged picture, alpha included, is held against the other's.
#include "tests/zorvexgs_hw/hw_shown_kit.h"

#include <string>
#include <vector>

namespace hwmergealpha {
namespace {

namespace us = uploadscene;
using us::u8;
using hwshown::DrawInto;
using hwshown::kH;
using hwshown::kW;
using hwshown::Pictures;
using hwshown::UploadInto;

constexpr u32 kFront = 0, kBack = 140;
constexpr int kNone = -1;

// The registers of a vsync: circuit 1 showing the buffer at c1 (kNone: off), circuit 2 the one at
// c2, the circuit's own alpha as the weight, over BGCOLOR 0x603010 with ALP 0x40. With `narrow`
// circuit 1 covers only the left 320 pixels, so circuit 2 shows on its own at the right.
std::vector<u8> Display(int c1, int c2, bool narrow = false) {
    std::vector<u8> block = us::DisplayRegisters(c1 == kNone ? 0 : static_cast<u32>(c1));
    auto put = [&](size_t at, u64 v) { std::memcpy(&block[at], &v, 8); };
    const u64 display = u64{2559} << 32 | u64{447} << 44 | u64{3} << 23;
    put(0x00, (c1 != kNone ? 1u : 0u) | (c2 != kNone ? 2u : 0u) | (u64{0x40} << 8));
    if (narrow)
        put(0x80, u64{1279} << 32 | u64{447} << 44 | u64{3} << 23);
    if (c2 != kNone) {
        put(0x90, u64{static_cast<u32>(c2)} | u64{us::kFbw} << 9);
        put(0xA0, display);
    }
    put(0xE0, 0x603010);
    return block;
}

// A sprite over part of the buffer that blends (Cs - Cd) * Ad + Cd: the hardware renderer keeps the
// target's alpha doubled from here on.
void BlendWithTargetAlpha(hwshown::Scene& s, u32 fbp) {
    s.Add(us::FrameContext(us::CT32, kH, us::Alpha(0, 1, 1, 1), fbp));
    s.Add(us::FlatSprite(96, 80, 416, 240, 0x80A04020, true));
}

// A sprite with alpha 0xC0 over part of the buffer, drawn without blending: a target with alpha
// above 0x80 cannot hold it doubled, so the hardware renderer keeps it as GS memory holds it.
void AlphaAbove0x80(hwshown::Scene& s, u32 fbp) {
    s.Add(us::FrameContext(us::CT32, kH, 0, fbp));
    s.Add(us::FlatSprite(480, 300, 600, 400, 0xC0306090, false));
}

// How the hardware renderer's target of a buffer holds its alpha after the scene: without that the
// scene does not test what it names.
struct Held {
    u32 fbp;
    bool doubled;
};

struct Case {
    hwshown::Scene scene;
    std::vector<Held> held;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        {
            hwshown::Scene s{"DrawnCircuit1OverTheBackground", {}, {}};
            DrawInto(s, kFront, 0x40605040);
            s.Show(Display(kFront, kNone));
            out.push_back({std::move(s), {{kFront, true}}});
        }
        {
            hwshown::Scene s{"Circuit1HoldingAlphaAbove0x80", {}, {}};
            DrawInto(s, kFront, 0x40605040);
            AlphaAbove0x80(s, kFront);
            s.Show(Display(kFront, kNone));
            out.push_back({std::move(s), {{kFront, false}}});
        }
        {
            hwshown::Scene s{"Circuit1BlendedWithItsOwnAlpha", {}, {}};
            DrawInto(s, kFront, 0x40605040);
            BlendWithTargetAlpha(s, kFront);
            s.Show(Display(kFront, kNone));
            s.Show(Display(kFront, kNone));
            out.push_back({std::move(s), {{kFront, true}}});
        }
        {
            hwshown::Scene s{"DoubledCircuit1OverCircuit2", {}, {}};
            DrawInto(s, kBack, 0x10204080);
            AlphaAbove0x80(s, kBack);
            DrawInto(s, kFront, 0x30605040);
            BlendWithTargetAlpha(s, kFront);
            s.Show(Display(kFront, kBack, true));
            out.push_back({std::move(s), {{kFront, true}, {kBack, false}}});
        }
        {
            // Circuit 2's alpha is not a weight, but it is the merged picture's alpha where circuit 1
            // does not cover it.
            hwshown::Scene s{"Circuit1OverADoubledCircuit2", {}, {}};
            DrawInto(s, kBack, 0x18204080);
            BlendWithTargetAlpha(s, kBack);
            DrawInto(s, kFront, 0x50605040);
            AlphaAbove0x80(s, kFront);
            s.Show(Display(kFront, kBack, true));
            out.push_back({std::move(s), {{kFront, false}, {kBack, true}}});
        }
        {
            hwshown::Scene s{"DoubledCircuit2Alone", {}, {}};
            DrawInto(s, kBack, 0x28204080);
            BlendWithTargetAlpha(s, kBack);
            s.Show(Display(kNone, kBack));
            out.push_back({std::move(s), {{kBack, true}}});
        }
        {
            // A picture with alphas up to 0x80 uploaded whole over a target that held alpha as
            // memory does: the target takes it doubled.
            hwshown::Scene s{"UploadOverADrawnTargetOnCircuit1", {}, {}};
            DrawInto(s, kFront, 0x40605040);
            AlphaAbove0x80(s, kFront);
            s.Show(Display(kFront, kNone));
            UploadInto(s, kFront, 21);
            s.Show(Display(kFront, kNone));
            s.Show(Display(kFront, kNone));
            out.push_back({std::move(s), {{kFront, true}}});
        }
        {
            hwshown::Scene s{"UploadedBuffersOnBothCircuits", {}, {}};
            UploadInto(s, kBack, 22);
            UploadInto(s, kFront, 23);
            s.Show(Display(kFront, kBack, true));
            DrawInto(s, kFront, 0x20605040);
            UploadInto(s, kFront, 24);
            s.Show(Display(kFront, kBack, true));
            out.push_back({std::move(s), {{kFront, true}, {kBack, true}}});
        }
        return out;
    }();
    return cases;
}

class MergeAlpha : public hwshown::ShownPicture, public ::testing::WithParamInterface<size_t> {
protected:
    // The buffers whose target does not hold alpha as the case says, or that no target holds.
    static std::string NotHeldAsSaid(const std::vector<Held>& held) {
        std::string out;
        for (const Held& h : held) {
            const char* state = " none";
            for (GSTextureCache::Target* t : g_texture_cache->GetTargets(GSTextureCache::RenderTarget))
                if (t->TEX0.TBP0 == h.fbp * 32)
                    state = t->rt_alpha_scaled ? " doubled" : " as in memory";
            if (state != std::string(h.doubled ? " doubled" : " as in memory"))
                out += " " + std::to_string(h.fbp) + state;
        }
        return out;
    }
};

TEST_P(MergeAlpha, HardwareRendererWeighsCircuitAlphaAsTheSoftwareRendererDoes) {
    const Case& c = Cases()[GetParam()];
    const Pictures hw = OnHardwareRenderer(c.scene);
    EXPECT_EQ(NotHeldAsSaid(c.held), "");
    const Pictures sw = OnSoftwareRenderer(c.scene);
    EXPECT_EQ(Differ(hw, sw, kW, kH, 0xFFFFFFFFu), "");
}

INSTANTIATE_TEST_SUITE_P(Scenes, MergeAlpha, ::testing::Range(size_t{0}, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(Cases()[i.param].scene.name); });

}  // namespace
}  // namespace hwmergealpha
