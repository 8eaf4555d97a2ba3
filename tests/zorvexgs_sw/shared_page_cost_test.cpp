// Buffers of one width whose pages overlap, drawn in turn as games draw them (a frame and a buffer in
// its lower half, ping-pong buffers a few pages apart): GS memory must hold every draw wherever the
// two share a page, and keeping the two targets in step must cost the device no read-back or reload
// per draw. The scenes are replayed by kivo_zorvex_replay --check on both of the library's renderers
// against the program's CPU rasterizer; the hardware renderer on lavapipe counts its device work.
#include "../zorvexgs_vk/vk_kit.h"
#include "GS/GSPerfMon.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sharedpages {
namespace {

using namespace uploadscene;

// The drawing context of one buffer: FRAME at fbp (FBW fbw, psm), no depth, no test, the scissor over
// w x h pixels, the blend (Cs-Cd)*As+Cd.
Gif Context(u32 fbp, u32 fbw, u32 psm, int w, int h) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, psm)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

struct Buffer {
    u32 fbp;
    int w, h;
};

// Two buffers of width fbw drawn in turn: `turns` times a context switch to the next buffer and
// `draws` sprites into it, `vsyncs` times over, each sprite somewhere in its buffer (often where the
// two share pages), blended with alpha at most 0x80 or opaque with `opaque_alpha`. The first draw of
// each buffer fills it, so both targets hold all their pages.
struct InTurn {
    u32 fbw = 10, psm = CT32;
    Buffer a, b;
    int turns = 8, draws = 4, vsyncs = 2;
    u32 opaque_alpha = 0x80;
    bool only_a_blends = false;
    bool aligned = false;
    // An upload into b's shared rows before every other turn.
    bool uploads = false;
    // b's width when it is another one: the same pages laid out at two widths.
    u32 b_fbw = 0;
};

// A small generator, so the scenes are the same every run.
struct Lcg {
    u32 s = 0x13579BDFu;
    u32 Next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int In(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<u32>(hi - lo + 1)); }
};

void DrawInTurn(Scene& s, const InTurn& c) {
    Lcg rng;
    const Buffer bufs[2] = {c.a, c.b};
    const u32 fbws[2] = {c.fbw, c.b_fbw ? c.b_fbw : c.fbw};
    for (int i = 0; i < 2; i++) {
        const Buffer& b = bufs[i];
        s.Add(Context(b.fbp, fbws[i], c.psm, b.w, b.h));
        s.Add(FlatSprite(0, 0, b.w, b.h, (c.opaque_alpha << 24) | (rng.Next() & 0xFFFFFF), false));
    }
    s.Vsync();
    for (int v = 0; v < c.vsyncs; v++) {
        for (int t = 0; t < c.turns; t++) {
            const int which = t % 2;
            const Buffer& b = bufs[which];
            if (c.uploads && t % 4 == 1) {
                const int uw = 64, uh = 32, ux = rng.In(0, (c.b.w - uw) / 8) * 8, uy = c.b.h - uh;
                s.Add(Upload(c.b.fbp * 32, fbws[1], c.psm, ux, uy, uw, uh, Picture(c.psm, uw, uh, rng.Next())));
            }
            s.Add(Context(b.fbp, fbws[which], c.psm, b.w, b.h));
            for (int d = 0; d < c.draws; d++) {
                int w = rng.In(8, 160), h = rng.In(8, 96);
                int x = rng.In(0, b.w - w), y = rng.In(0, b.h - h);
                if (c.aligned) {
                    w = 64; h = 32; x = rng.In(0, 9) * 64; y = rng.In(0, b.h / 32 - 1) * 32;
                }
                const bool blend = (c.only_a_blends ? which == 0 : true) && rng.In(0, 3) != 0;
                const u32 alpha = blend ? static_cast<u32>(rng.In(0x10, 0x80)) : c.opaque_alpha;
                // Each sprite a draw of its own (the blend's unused FIX changes), as overlapping
                // blended sprites of one draw are exact only at the highest blending level.
                s.Add(Gif().ad({{reg::ALPHA_1, Alpha(0, 1, 0, 1, static_cast<u32>(d + 1))}}));
                s.Add(FlatSprite(x, y, x + w, y + h, (alpha << 24) | (rng.Next() & 0xFFFFFF), blend));
            }
        }
        s.Vsync();
    }
}

struct Row {
    const char* name;
    InTurn scene;
    bool scale_two = false;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene Build(const Row& row) {
    Scene s;
    s.name = row.name;
    // The display shows a buffer no scene draws, so only the memory save writes targets back.
    s.display_fbp = 0x3000 / 32;
    DrawInTurn(s, row.scene);
    return s;
}

// Bases a whole number of page rows apart, and a part of a row apart (the shared pages then lie at
// two offsets, split at the page column the difference falls on), in both orders; 16-bit pages are
// 64 pixels high.
const Row kRows[] = {
    {"Rows_FrameAndItsLowerHalf", {.a = {0, 640, 448}, .b = {70, 640, 224}}, true},
    {"Rows_FrameAndItsLowerHalfInPages", {.a = {0, 640, 448}, .b = {70, 640, 224}, .aligned = true}},
    {"Rows_LowerHalfFirstThenTheFrame", {.a = {70, 640, 224}, .b = {0, 640, 448}}},
    {"Rows_ThreeRowsApart", {.a = {0, 640, 256}, .b = {30, 640, 256}}},
    {"Pages_HalfARowApart", {.a = {0, 640, 224}, .b = {5, 640, 224}}, true},
    {"Pages_ARowAndThreePagesApart", {.a = {13, 640, 224}, .b = {0, 640, 224}}},
    {"Pages_OnePageApartAtFbw4", {.fbw = 4, .a = {100, 256, 128}, .b = {101, 256, 128}}},
    {"Sixteen_FrameAndItsLowerRows", {.psm = CT16, .a = {0, 640, 448}, .b = {30, 640, 256}}},
    {"Sixteen_HalfARowApart", {.psm = CT16S, .a = {0, 640, 256}, .b = {5, 640, 256}}},
    // One buffer keeps its alpha doubled for its blends, the other holds alpha above 0x80.
    {"Alpha_DoubledInOneOnly",
     {.a = {0, 640, 448}, .b = {70, 640, 224}, .opaque_alpha = 0xC0, .only_a_blends = true}},
    {"Alpha_DoubledInOneOnlyPagesApart",
     {.a = {5, 640, 224}, .b = {0, 640, 224}, .opaque_alpha = 0xC0, .only_a_blends = true},
     true},
    // Uploads into the shared rows between the turns: memory is newer there than either target.
    {"Uploads_IntoTheSharedRows", {.a = {0, 640, 224}, .b = {30, 640, 256}, .uploads = true}, true},
    {"Uploads_IntoTheSharedPagesApart", {.a = {0, 640, 224}, .b = {5, 640, 224}, .uploads = true}, true},
    // The same pages at another width: A's lower half five pages wide, then four pages wide from a
    // page inside A's second page row, and in 16 bits.
    {"Widths_LowerHalfFivePagesWide", {.a = {0, 640, 448}, .b = {70, 320, 448}, .b_fbw = 5}, true},
    {"Widths_FourPagesWideFromInsideARow", {.a = {0, 640, 256}, .b = {13, 256, 224}, .b_fbw = 4}},
    {"Widths_SixteenLowerHalfFivePagesWide", {.psm = CT16, .a = {0, 640, 448}, .b = {35, 320, 448}, .b_fbw = 5}},
    {"Widths_UploadsIntoTheLowerHalf", {.a = {0, 640, 448}, .b = {70, 320, 448}, .uploads = true, .b_fbw = 5}},
};
class SharedPages : public ::testing::TestWithParam<Row> {};

TEST_P(SharedPages, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    const std::filesystem::path capture =
        replaycheck::ExpectBothRenderersMatch(Build(row), std::string("shared_") + row.name, "blending=2");
    if (row.scale_two)
        replaycheck::ExpectReplayMatches(capture, "--renderer hw --scale 2 --options 'blending=2'");
}

INSTANTIATE_TEST_SUITE_P(Scenes, SharedPages, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A 32-bit buffer B drawn in turn with sprites into a buffer A that read a 64x64 PSMT8 texture of B's
// pixels (outside a channel shuffle: the texture comes from GS memory, B written back first), at B's
// base or at a page inside it; B's sprites over the texture's page and away from it, opaque and
// blended. A's sprites must show B's pixels as the draws before them left them.
void ReadAsEightBit(Scene& s, u32 tex_page, bool blend) {
    s.Add(Upload(kClut8, 1, CT32, 0, 0, 16, 16, Picture(CT32, 16, 16, 5)));
    s.Add(Context(140, 10, CT32, 640, 448));
    s.Add(FlatSprite(0, 0, 640, 448, 0x80406080, false));
    s.Vsync();
    Lcg rng;
    const int tx = static_cast<int>(tex_page % 10) * 64, ty = static_cast<int>(tex_page / 10) * 32;
    for (int i = 0; i < 24; i++) {
        s.Add(Context(140, 10, CT32, 640, 448));
        int w = rng.In(8, 200), h = rng.In(8, 120), x = rng.In(0, 640 - w), y = rng.In(0, 448 - h);
        if (i % 3 == 0) {
            // Over the texture's page.
            x = std::max(0, std::min(tx + rng.In(-16, 48), 640 - w));
            y = std::max(0, std::min(ty + rng.In(-16, 24), 448 - h));
        }
        s.Add(FlatSprite(x, y, x + w, y + h, (blend ? 0x40000000u : 0x80000000u) | (rng.Next() & 0xFFFFFF), blend));
        s.Add(Context(0, 10, CT32, 640, 448));
        s.Add(TexturedSprite(Tex0((140 + tex_page) * 32, 10, T8, 6, 6, 1, kClut8, 1), (i % 8) * 72, (i / 8) * 72, 64,
                             64, false));
    }
    s.Vsync();
}

struct EightBitRow {
    const char* name;
    u32 tex_page;
    bool blend;
};
void PrintTo(const EightBitRow& r, std::ostream* os) { *os << r.name; }
class EightBitReads : public ::testing::TestWithParam<EightBitRow> {};

TEST_P(EightBitReads, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const EightBitRow& row = GetParam();
    Scene s;
    s.name = row.name;
    s.display_fbp = 0x3000 / 32;
    ReadAsEightBit(s, row.tex_page, row.blend);
    const std::filesystem::path capture =
        replaycheck::ExpectBothRenderersMatch(s, std::string("t8_") + row.name, "blending=2");
    replaycheck::ExpectReplayMatches(capture, "--renderer hw --scale 2 --options 'blending=2'");
}

const EightBitRow kEightBitRows[] = {
    {"AtTheBase", 0, false},
    {"AtTheBaseBlended", 0, true},
    {"InsideTheTarget", 23, false},
    {"InsideTheTargetBlended", 23, true},
};
INSTANTIATE_TEST_SUITE_P(Scenes, EightBitReads, ::testing::ValuesIn(kEightBitRows),
                         [](const ::testing::TestParamInfo<EightBitRow>& i) { return std::string(i.param.name); });

// The device work of a scene on the hardware renderer on lavapipe: read-backs and texture uploads
// while it draws and at each vsync's memory save, as the library's vsync runs them.
struct DeviceWork {
    double readbacks = 0, uploads = 0, passes = 0;
    int vsyncs = 0;
};

DeviceWork OnHardwareRenderer(const Scene& s) {
    alignas(16) static GSPrivRegSet priv;
    std::memset(&priv, 0, sizeof priv);
    DeviceWork work;
    {
        GSRendererHW r;
        r.m_priv_regs = &priv;
        r.ResetPCRTC();
        r.UpdateRenderFixes();
        auto counted = [&](const std::function<void()>& f) {
            const double rb = g_perfmon.GetCounter(GSPerfMon::Readbacks);
            const double up = g_perfmon.GetCounter(GSPerfMon::TextureUploads);
            const double rp = g_perfmon.GetCounter(GSPerfMon::RenderPasses);
            f();
            work.readbacks += g_perfmon.GetCounter(GSPerfMon::Readbacks) - rb;
            work.uploads += g_perfmon.GetCounter(GSPerfMon::TextureUploads) - up;
            work.passes += g_perfmon.GetCounter(GSPerfMon::RenderPasses) - rp;
        };
        for (const Step& st : s.steps) {
            if (!st.empty()) {
                counted([&] { r.Transfer<3>(st.data(), static_cast<u32>(st.size() / 16)); });
                continue;
            }
            counted([&] { r.Flush(GSState::VSYNC); });
            const std::vector<u8> block = DisplayRegisters(s.display_fbp);
            std::memcpy(&priv, block.data(), sizeof priv);
            r.VSync(0, true, false);
            counted([&] { r.ReadbackTextureCache(); });
            work.vsyncs++;
        }
    }
    GSTextureReplacements::Shutdown();
    return work;
}

// The hardware renderer on lavapipe with the validation layer, at scale 1.
template <class P>
class OnLavapipe : public ::testing::TestWithParam<P> {
protected:
    void SetUp() override {
        GSConfig.UpscaleMultiplier = 1.0f;
        dev_ = std::make_unique<vktest::ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
    }
    void TearDown() override {
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        GSConfig = saved_;
    }
    GSOptions saved_ = GSConfig;
    vktest::LogCapture log_;
    std::unique_ptr<vktest::ScopedDevice> dev_;
};
class SharedPageWork : public OnLavapipe<Row> {};

// Hundreds of draws a vsync between the two buffers: a few read-backs a vsync (the memory save's, one
// per target, and the write-back of the other buffer when a blend grows a target past its valid
// rows) and no reload of what the other buffer drew, however often the draws change buffer. A
// target grown past its valid rows loads once what the rows it takes in hold beside the draw.
TEST_P(SharedPageWork, DrawsInTurnCostAFewReadbacksAVsync) {
    Row row = GetParam();
    row.scene.turns = 100;
    row.scene.draws = 3;
    row.scene.vsyncs = 3;
    const DeviceWork w = OnHardwareRenderer(Build(row));
    ASSERT_EQ(w.vsyncs, 4);  // the one after the buffers are filled, then three of draws
    EXPECT_LE(w.readbacks, 4.0 * w.vsyncs) << "over " << row.scene.turns * row.scene.draws << " draws a vsync";
    EXPECT_LE(w.uploads, 2.0 * w.vsyncs + 2) << "over " << row.scene.turns * row.scene.draws << " draws a vsync";
}

const Row kWorkRows[] = {
    {"Rows_FrameAndItsLowerHalf", {.a = {0, 640, 448}, .b = {70, 640, 224}}},
    {"Pages_HalfARowApart", {.a = {0, 640, 224}, .b = {5, 640, 224}}},
    {"Sixteen_FrameAndItsLowerRows", {.psm = CT16, .a = {0, 640, 448}, .b = {30, 640, 256}}},
    {"Alpha_DoubledInOneOnly", {.a = {0, 640, 448}, .b = {70, 640, 224}, .opaque_alpha = 0xC0, .only_a_blends = true}},
    {"Widths_LowerHalfFivePagesWide", {.a = {0, 640, 448}, .b = {70, 320, 448}, .b_fbw = 5}},
};
INSTANTIATE_TEST_SUITE_P(Scenes, SharedPageWork, ::testing::ValuesIn(kWorkRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A depth buffer and a colour buffer of one pixel size over the same pages, drawn in turn as a shadow
// or a post pass draws them: a depth-only draw (every frame bit masked) into the depth buffer at ZBP
// 140, then a colour draw into the colour buffer at cfbp, each over pages the other drew. Depth is
// written ALWAYS at a small value, and the colours are the device's float depth's own (at most 24
// significant bits), so both renderers hold every word. With `t8`, a 32-bit buffer B at FBP 150
// (four pages wide) is drawn in turn with sprites into a frame at FBP 0 that read B's first page as
// a PSMT8 texture, B's draws over that page.
struct ManyTurns {
    u32 cpsm = CT32;   // the colour buffer's format; PSMCT16 pairs with PSMZ16
    u32 cfbp = 210;    // the colour buffer's base
    int dy = 224;      // the depth buffer's row that the colour buffer's row 0 lies on
    bool t8 = false;
    // The depth draws test the depth buffer (GEQUAL) without writing it and draw into a frame at FBP
    // 300: only the colour draws write the shared pages.
    bool z_reads = false;
    // The colour draws blend, so the colour target holds its alpha doubled.
    bool blend = false;
    int turns = 60, vsyncs = 2;
};

Gif DepthOnly(u32 zpsm, int w, int h, bool z_reads = false) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(300, 10, CT32, z_reads ? 0 : 0xFFFFFFFF)},
                              {reg::ZBUF_1, u64{140} | (u64{zpsm} << 24) | (u64{z_reads} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{z_reads ? 2u : 1u} << 17}}));
}
Gif ZSprite(int x0, int y0, int x1, int y1, u32 z) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                              {reg::RGBAQ, Rgbaq(0x80000000)},
                              {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
}

Scene BuildManyTurns(const char* name, const ManyTurns& c) {
    Scene s;
    s.name = name;
    s.display_fbp = 0x3000 / 32;
    Lcg rng;
    if (c.t8) {
        s.Add(Upload(kClut8, 1, CT32, 0, 0, 16, 16, Picture(CT32, 16, 16, 5)));
        s.Add(Context(150, 4, CT32, 256, 128));
        s.Add(FlatSprite(0, 0, 256, 128, 0x40102030, false));
        s.Vsync();
        for (int v = 0; v < c.vsyncs; v++) {
            for (int t = 0; t < c.turns; t++) {
                s.Add(Context(150, 4, CT32, 256, 128));
                const int x = rng.In(0, 7) * 8, y = rng.In(0, 3) * 8;
                s.Add(FlatSprite(x, y, x + 32, y + 32, 0x40000000u | (rng.Next() & 0x3F3F3F), false));
                s.Add(Context(0, 10, CT32, 640, 448));
                s.Add(TexturedSprite(Tex0(150 * 32, 4, T8, 6, 6, 1, kClut8, t == 0 ? 1 : 0), (t % 9) * 64,
                                     (t / 9 % 6) * 64, 64, 64, false));
            }
            s.Vsync();
        }
        return s;
    }
    const u32 zpsm = c.cpsm == CT16 ? 2 : 0;  // PSMZ16 or PSMZ32
    s.Add(DepthOnly(zpsm, 640, 448));
    s.Add(ZSprite(0, 0, 640, 448, 0x100));
    s.Add(Context(c.cfbp, 10, c.cpsm, 640, 224));
    s.Add(FlatSprite(0, 0, 640, 224, 0x40000000, false));
    s.Vsync();
    for (int v = 0; v < c.vsyncs; v++) {
        for (int t = 0; t < c.turns; t++) {
            s.Add(DepthOnly(zpsm, 640, 448, c.z_reads));
            const int zx = rng.In(0, 9) * 64, zy = c.dy + rng.In(0, 5) * 32;
            s.Add(ZSprite(zx, zy, zx + 64, zy + 32, c.z_reads ? 0x40201000u : 0x1000u + static_cast<u32>(t)));
            s.Add(Context(c.cfbp, 10, c.cpsm, 640, 224));
            const int x = rng.In(0, 9) * 64, y = rng.In(0, 5) * 32;
            s.Add(FlatSprite(x, y, x + 64, y + 32, 0x40000000u | ((rng.Next() & 0x3F3F) << 8), c.blend));
        }
        s.Vsync();
    }
    return s;
}

struct ManyTurnsRow {
    const char* name;
    ManyTurns scene;
    // The render passes a turn's draws take: one for each target drawn.
    int passes_a_turn = 2;
};
void PrintTo(const ManyTurnsRow& r, std::ostream* os) { *os << r.name; }

class SharedPageTurns : public ::testing::TestWithParam<ManyTurnsRow> {};

// The scenes are exact on both renderers, at scale 2 on the hardware one.
TEST_P(SharedPageTurns, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    ManyTurnsRow row = GetParam();
    row.scene.turns = 12;
    const std::filesystem::path capture = replaycheck::ExpectBothRenderersMatch(
        BuildManyTurns(row.name, row.scene), std::string("turns_") + row.name, "blending=2");
    replaycheck::ExpectReplayMatches(capture, "--renderer hw --scale 2 --options 'blending=2'");
}

class SharedPageTurnsWork : public OnLavapipe<ManyTurnsRow> {};

// Sixty turns a vsync: the copies between the two targets (or the texture made from the drawn
// target) are device work; the read-backs are each vsync's memory save's, not one per turn. Each
// copy shares the render pass of the next draw into the target it copies into: a turn costs the
// device the passes of its draws, as buffers that share no page cost it.
TEST_P(SharedPageTurnsWork, DrawsInTurnCostAFewReadbacksAVsync) {
    const ManyTurnsRow& row = GetParam();
    const DeviceWork w = OnHardwareRenderer(BuildManyTurns(row.name, row.scene));
    ASSERT_EQ(w.vsyncs, row.scene.vsyncs + 1);
    EXPECT_LE(w.readbacks, 3.0 * w.vsyncs) << "over " << row.scene.turns << " turns a vsync";
    EXPECT_LE(w.uploads, 2.0 * w.vsyncs + 2) << "over " << row.scene.turns << " turns a vsync";
    EXPECT_LE(w.passes, row.passes_a_turn * row.scene.turns * row.scene.vsyncs + 8.0 * w.vsyncs)
        << "over " << row.scene.turns << " turns a vsync";
}

const ManyTurnsRow kTurnRows[] = {
    // PSMCT16 over PSMZ16, the colour buffer at a page inside the depth buffer's page row, and on
    // whole page rows.
    {"Depth16_Colour16HalfARowIn", {.cpsm = CT16, .cfbp = 175, .dy = 224}},
    {"Depth16_Colour16OnItsRows", {.cpsm = CT16, .cfbp = 180, .dy = 256}},
    // PSMCT32 over PSMZ32 on the same rows: the depth draws' words go into the colour target on the
    // device, the colour words their tests leave kept (the float depth holds 24 significant bits).
    {"Depth32_Colour32OnItsRows", {.cpsm = CT32, .cfbp = 210, .dy = 224}},
    // Only the colour buffer writes the pages; the depth buffer is tested over them in turn, its
    // draws into a frame of their own.
    {"Depth32_TestedUnderColour32", {.cpsm = CT32, .cfbp = 210, .dy = 224, .z_reads = true}, 3},
    // Blended colour draws: the colour target holds alpha doubled, which the copies carry both ways.
    {"Depth16_BlendedColour16OnItsRows", {.cpsm = CT16, .cfbp = 180, .dy = 256, .blend = true}},
    {"Depth32_BlendedColour32OnItsRows", {.cpsm = CT32, .cfbp = 210, .dy = 224, .blend = true}},
    // The PSMT8 texture is the target's indexed view, made on the device in a pass of its own.
    {"T8_OfADrawnTarget", {.t8 = true}, 3},
};
auto TurnName = [](const ::testing::TestParamInfo<ManyTurnsRow>& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Scenes, SharedPageTurns, ::testing::ValuesIn(kTurnRows), TurnName);
INSTANTIATE_TEST_SUITE_P(Scenes, SharedPageTurnsWork, ::testing::ValuesIn(kTurnRows), TurnName);

}  // namespace
}  // namespace sharedpages
