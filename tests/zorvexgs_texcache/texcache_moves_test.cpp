// Local-to-local moves: whatever path a move takes (the targets' textures, or a refusal that leaves
// the copy to GS memory), reading every target back must give the GS memory a plain CPU copy gives.
#include "texcache_kit.h"

#include <algorithm>
#include <string>

#include <ostream>

namespace tctest {
namespace {

struct TargetSpec {
    u32 bp, bw, psm;
    int w, h;
};

struct MoveSpec {
    u32 sbp, sbw, spsm;
    int sx, sy;
    u32 dbp, dbw, dpsm;
    int dx, dy, w, h;
    bool done;  // the cache does it on the textures (false: it refuses and GS memory is copied)
};

struct MoveCase {
    const char* name;
    std::vector<TargetSpec> targets;
    std::vector<MoveSpec> moves;
    float scale = 1.0f;
};

// The move as GS memory does it for areas that do not overlap, or whose destination lies up and
// left of the source: every source pixel is read before its place is written.
void CpuMove(GSLocalMemory& m, const MoveSpec& s) {
    const GSPixelFormatInfo& si = GSLocalMemory::m_psm[s.spsm];
    const GSPixelFormatInfo& di = GSLocalMemory::m_psm[s.dpsm];
    std::vector<u32> px(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
            px[static_cast<size_t>(y) * s.w + x] = (m.*si.readPixel)(s.sx + x, s.sy + y, s.sbp, s.sbw);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
            (m.*di.writePixel)(s.dx + x, s.dy + y, px[static_cast<size_t>(y) * s.w + x], s.dbp, s.dbw);
}

class MoveCoherency : public CacheTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    // A target that holds what GS memory holds, drawn over its whole area.
    Target* Loaded(const TargetSpec& t, float scale) {
        const int type = IsDepthPsm(t.psm) ? TC::DepthStencil : TC::RenderTarget;
        Target* r = tc->CreateTarget(Tex0(t.bp, t.bw, t.psm), {t.w, t.h}, {t.w, t.h}, scale, type, true, 0, false, true);
        if (!r)
            return nullptr;
        r->Update(false);
        r->UpdateDrawn(r->valid);
        return r;
    }
};

TEST_P(MoveCoherency, ReadbackEqualsTheCopyInGSMemory) {
    const MoveCase& c = GetParam();
    FillRandom(*mem, 7);
    for (const TargetSpec& t : c.targets)
        ASSERT_NE(Loaded(t, c.scale), nullptr);

    std::vector<u8> before(mem->vm8, mem->vm8 + GSLocalMemory::m_vmsize);
    // The CPU's copies, made on the cache's own memory and then undone (one GS memory per process).
    for (const MoveSpec& m : c.moves)
        CpuMove(*mem, m);
    const std::vector<u8> ref(mem->vm8, mem->vm8 + GSLocalMemory::m_vmsize);
    std::memcpy(mem->vm8, before.data(), GSLocalMemory::m_vmsize);
    for (size_t i = 0; i < c.moves.size(); i++) {
        const MoveSpec& m = c.moves[i];
        const bool done = tc->Move(m.sbp, m.sbw, m.spsm, m.sx, m.sy, m.dbp, m.dbw, m.dpsm, m.dx, m.dy, m.w, m.h);
        EXPECT_EQ(done, m.done) << "move " << i;
        if (!done) {
            // What the GS state does with a refused move.
            tc->InvalidateLocalMem(GSLocalMemory::GetOffset(m.sbp, m.sbw, m.spsm),
                                   GSVector4i(m.sx, m.sy, m.sx + m.w, m.sy + m.h), false);
            tc->InvalidateVideoMem(GSLocalMemory::GetOffset(m.dbp, m.dbw, m.dpsm),
                                   GSVector4i(m.dx, m.dy, m.dx + m.w, m.dy + m.h), true);
            CpuMove(*mem, m);
        } else {
            // Done on the textures: GS memory itself is untouched until readback.
            EXPECT_EQ(0, std::memcmp(before.data(), mem->vm8, GSLocalMemory::m_vmsize)) << "move " << i;
        }
        std::memcpy(before.data(), mem->vm8, GSLocalMemory::m_vmsize);
    }
    tc->ReadbackAll();
    size_t first = 0;
    while (first < GSLocalMemory::m_vmsize && mem->vm8[first] == ref[first])
        first++;
    EXPECT_EQ(first, GSLocalMemory::m_vmsize) << "first differing byte at block " << (first / 256);
}

constexpr u32 C32 = TC::PSMCT32, C24 = TC::PSMCT24, C16 = TC::PSMCT16, P8H = TC::PSMT8H, P8 = TC::PSMT8;
constexpr u32 Z24 = TC::PSMZ24, Z16 = TC::PSMZ16;

std::vector<MoveCase> MoveCases() {
    const TargetSpec a{0, 4, C32, 256, 128};
    const TargetSpec b{0x800, 4, C32, 256, 128};
    std::vector<MoveCase> v;
    v.push_back({"SameTargetApart", {a}, {{0, 4, C32, 0, 0, 0, 4, C32, 128, 64, 64, 32, true}}});
    v.push_back({"SameTargetOverlapping", {a}, {{0, 4, C32, 32, 16, 0, 4, C32, 8, 4, 96, 64, true}}});
    v.push_back({"TwoTargets", {a, b}, {{0, 4, C32, 0, 0, 0x800, 4, C32, 64, 32, 128, 64, true}}});
    v.push_back({"TwoTargetsUpscaled", {a, b}, {{0, 4, C32, 0, 0, 0x800, 4, C32, 64, 32, 128, 64, true}}, 2.0f});
    v.push_back({"TwentyFourBit", {{0, 4, C24, 256, 128}, {0x800, 4, C24, 256, 128}},
                 {{0, 4, C24, 0, 0, 0x800, 4, C24, 16, 8, 100, 50, true}}});
    v.push_back({"DepthTargets", {{0, 4, Z24, 256, 128}, {0x800, 4, Z24, 256, 128}},
                 {{0, 4, Z24, 0, 0, 0x800, 4, Z24, 32, 16, 128, 64, true}}});
    v.push_back({"ColourIntoDepth", {{0, 4, C16, 256, 128}, {0x800, 4, Z16, 256, 128}},
                 {{0, 4, C16, 0, 0, 0x800, 4, Z16, 64, 0, 64, 64, true}}});
    // Both kinds at one base: the depth buffer read is the colour buffer's other kind.
    v.push_back({"DepthIntoColourAtOneBase", {{0, 4, C24, 256, 128}, {0, 4, Z24, 256, 128}},
                 {{0, 4, Z24, 0, 0, 0, 4, C24, 128, 64, 64, 32, true}}});
    v.push_back({"PastTheDestinationsRows", {a, {0x800, 4, C32, 256, 64}},
                 {{0, 4, C32, 0, 0, 0x800, 4, C32, 0, 64, 64, 32, true}}});
    v.push_back({"GapBelowTheDestination", {a, {0x800, 4, C32, 256, 64}},
                 {{0, 4, C32, 0, 0, 0x800, 4, C32, 0, 100, 64, 32, true}}});
    v.push_back({"SixteenToThirtyTwoRefused", {{0, 4, C16, 256, 128}, b},
                 {{0, 4, C16, 0, 0, 0x800, 4, C32, 0, 0, 64, 32, false}}});
    v.push_back({"IndexedRefused", {a, b}, {{0, 4, P8, 0, 0, 0x800, 4, P8, 0, 0, 128, 64, false}}});
    v.push_back({"AlphaOnly", {a, b}, {{0, 4, P8H, 0, 0, 0x800, 4, P8H, 64, 32, 128, 64, true}}});
    v.push_back({"AlphaOnlyInsideOneTarget", {a}, {{0, 4, P8H, 0, 0, 0, 4, P8H, 128, 64, 64, 32, true}}});
    v.push_back({"AlphaOnlyInto24BitRefused", {a, {0x800, 4, C24, 256, 128}},
                 {{0, 4, P8H, 0, 0, 0x800, 4, P8H, 0, 0, 64, 32, false}}});
    // Page after page with the bases moving on: the second and third continue the first's targets.
    v.push_back({"ChainOfPages",
                 {a, b},
                 {{0, 4, C32, 0, 0, 0x800, 4, C32, 0, 0, 64, 32, true},
                  {32, 4, C32, 0, 0, 0x820, 4, C32, 0, 0, 64, 32, true},
                  {64, 4, C32, 0, 0, 0x840, 4, C32, 0, 0, 64, 32, true}}});
    v.push_back({"NoDestinationTargetNorSize", {a}, {{0, 4, C32, 0, 0, 0x1000, 4, C32, 16, 0, 64, 32, false}}});
    v.push_back({"NewDestinationTarget", {a}, {{0, 4, C32, 0, 0, 0x1000, 4, C32, 0, 0, 128, 64, true}}});
    // Below the target's last row, inside the same buffer: whole page rows move into the base, the
    // rest of the row offset stays.
    v.push_back({"BelowTheTargetWholeRows", {{0, 4, C32, 256, 64}}, {{0, 4, C32, 0, 0, 0, 4, C32, 0, 96, 64, 32, true}}});
    v.push_back({"BelowTheTargetPartRows", {{0, 4, C32, 256, 64}}, {{0, 4, C32, 0, 0, 0, 4, C32, 0, 100, 64, 32, false}}});
    // One-page-wide buffers: whole pages between targets and inside one, and a rectangle that is not
    // page-aligned, which the general path takes.
    v.push_back({"PagesBetweenTargets", {{0, 1, C32, 64, 128}, {0x400, 1, C32, 64, 128}},
                 {{0, 1, C32, 0, 32, 0x400, 1, C32, 0, 0, 64, 64, true}}});
    v.push_back({"PagesInsideOneTarget", {{0, 1, C32, 64, 128}}, {{0, 1, C32, 0, 0, 0, 1, C32, 0, 64, 64, 32, true}}});
    v.push_back({"PagesUnaligned", {{0, 1, C32, 64, 128}, {0x400, 1, C32, 64, 128}},
                 {{0, 1, C32, 8, 4, 0x400, 1, C32, 16, 8, 32, 16, true}}});
    v.push_back({"PagesSixteenBit", {{0, 1, C16, 64, 128}, {0x400, 1, C16, 64, 128}},
                 {{0, 1, C16, 0, 0, 0x400, 1, C16, 0, 64, 64, 64, true}}});
    return v;
}

// Rows print as their names: the test list must not carry addresses, which change from run to run.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, MoveCoherency, ::testing::ValuesIn(MoveCases()),
                         [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

class Moves : public CacheTest {
protected:
    Target* Loaded(u32 bp, u32 bw, u32 psm, int w, int h) {
        Target* r = tc->CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f,
                                     IsDepthPsm(psm) ? TC::DepthStencil : TC::RenderTarget, true, 0, false, true);
        if (r) {
            r->Update(false);
            r->UpdateDrawn(r->valid);
        }
        return r;
    }
};

TEST_F(Moves, SourcesOfTheDestinationsOldContentsGo) {
    FillRandom(*mem, 21);
    ASSERT_NE(Loaded(0, 4, C32, 256, 128), nullptr);
    ASSERT_NE(Loaded(0x800, 4, C32, 256, 128), nullptr);
    auto lookup = [&](u32 bp) {
        GIFRegTEX0 t = Tex0(bp, 4, C32);
        t.TW = 8;
        t.TH = 7;
        return tc->LookupSource(true, t, GIFRegTEXA{}, GIFRegCLAMP{}, GSVector4i(0, 0, 256, 128), nullptr, false,
                                false, GIFRegFRAME{}, true, true);
    };
    TC::Source* read = lookup(0);
    TC::Source* written = lookup(0x800);
    TC::Source* elsewhere = lookup(0x2000);
    const auto& all = tc->GetSourceMap().m_surfaces;
    for (TC::Source* s : {read, written, elsewhere})
        ASSERT_TRUE(s != nullptr && all.count(s) == 1);
    ASSERT_TRUE(tc->Move(0, 4, C32, 0, 0, 0x800, 4, C32, 64, 32, 64, 32));
    EXPECT_EQ(all.count(written), 0u);
    EXPECT_EQ(all.count(read), 1u);
    EXPECT_EQ(all.count(elsewhere), 1u);
}

TEST_F(Moves, ChainRecordFollowsPageSizedMovesAndEndsAtTheTargetsEnd) {
    ASSERT_NE(Loaded(0, 4, C32, 256, 64), nullptr);
    ASSERT_NE(Loaded(0x800, 4, C32, 256, 64), nullptr);
    ASSERT_TRUE(tc->Move(0, 4, C32, 0, 0, 0x800, 4, C32, 0, 0, 64, 32));
    const u32* r = tc->GetLastMove();
    EXPECT_EQ(r[0], 32u);
    EXPECT_EQ(r[1], 0u);
    EXPECT_EQ(r[2], 0x820u);
    EXPECT_EQ(r[3], 0x800u);
    // A move that does not continue the chain forgets it; a rectangle of no whole page edges
    // predicts nothing.
    ASSERT_TRUE(tc->Move(0, 4, C32, 3, 5, 0x800, 4, C32, 7, 9, 10, 10));
    EXPECT_EQ(tc->GetLastMove()[0], ~0u);
    // Page after page to the source target's last page, whose next block lies past the target.
    for (u32 page = 0; page < 8; page++) {
        ASSERT_TRUE(tc->Move(page * 32, 4, C32, 0, 0, 0x800 + page * 32, 4, C32, 0, 0, 64, 32)) << page;
        EXPECT_EQ(tc->GetLastMove()[0], page < 7 ? (page + 1) * 32 : ~0u) << page;
    }
}

TEST_F(Moves, OnlyDoubledAlphaOnBothSidesStaysDoubled) {
    Target* a = Loaded(0, 4, C32, 256, 64);
    Target* b = Loaded(0x800, 4, C32, 256, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    struct Row {
        bool src_scaled, dst_scaled, expect_dst_scaled;
    };
    for (const Row& row : {Row{true, true, true}, Row{true, false, false}, Row{false, true, false}}) {
        a->rt_alpha_scaled = row.src_scaled;
        b->rt_alpha_scaled = row.dst_scaled;
        ASSERT_TRUE(tc->Move(0, 4, C32, 0, 0, 0x800, 4, C32, 16, 16, 32, 16));
        EXPECT_EQ(b->rt_alpha_scaled, row.expect_dst_scaled) << row.src_scaled << row.dst_scaled;
        EXPECT_EQ(a->rt_alpha_scaled, row.src_scaled && row.dst_scaled);
    }
}

TEST_F(Moves, PartialMoveWidensTheDestinationsAlphaRange) {
    Target* a = Loaded(0, 4, C32, 256, 64);
    Target* b = Loaded(0x800, 4, C32, 256, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->alpha_min = 0x10;
    a->alpha_max = 0x40;
    b->alpha_min = 0x30;
    b->alpha_max = 0x80;
    ASSERT_TRUE(tc->Move(0, 4, C32, 0, 0, 0x800, 4, C32, 0, 0, 64, 32));
    EXPECT_EQ(b->alpha_min, 0x10);
    EXPECT_EQ(b->alpha_max, 0x80);
    // Covering the whole destination, the source's range is the destination's.
    ASSERT_TRUE(tc->Move(0, 4, C32, 0, 0, 0x800, 4, C32, 0, 0, 256, 64));
    EXPECT_EQ(b->alpha_min, 0x10);
    EXPECT_EQ(b->alpha_max, 0x40);
}

struct ShuffleCase {
    const char* name;
    u32 psm;
    int dx;  // the destination x for source x 16
    int dy;  // the destination y for source y 8
    bool done;
    u8 colormask;
    u32 process_ba, process_rg, write_rg;
};

class ShuffleMoves : public Moves, public ::testing::WithParamInterface<ShuffleCase> {};

TEST_P(ShuffleMoves, EightPixelMovesBecomeChannelShuffles) {
    const ShuffleCase& c = GetParam();
    Target* t = Loaded(0, 4, C32, 256, 64);
    ASSERT_NE(t, nullptr);
    t->alpha_min = 0x20;
    t->alpha_max = 0x60;
    t->alpha_range_estimated = false;
    EXPECT_EQ(tc->ShuffleMove(0, 4, c.psm, 16, 8, c.dx, c.dy, 32, 16), c.done);
    EXPECT_EQ(renderer->hle_draws, c.done ? 1 : 0);
    if (!c.done) {
        EXPECT_EQ(t->alpha_min, 0x20);
        return;
    }
    const GSHWDrawConfig& cfg = renderer->HLEConfig();
    EXPECT_EQ(renderer->hle_rt, t->texture);
    // At the target's own base the offset is zero: the area spans both positions.
    EXPECT_EQ(renderer->hle_area.x, std::min(16, c.dx));
    EXPECT_EQ(renderer->hle_area.z - renderer->hle_area.x, 32 + 8);
    EXPECT_EQ(renderer->hle_area.y, 8);
    EXPECT_EQ(renderer->hle_area.w, 8 + 16);
    EXPECT_EQ(cfg.colormask.key & 0xF, c.colormask);
    EXPECT_EQ(cfg.ps.shuffle, 1u);
    EXPECT_EQ(cfg.ps.shuffle_across, 1u);
    EXPECT_EQ(cfg.ps.process_ba, c.process_ba);
    EXPECT_EQ(cfg.ps.process_rg, c.process_rg);
    EXPECT_EQ(cfg.ps.write_rg, c.write_rg);
    EXPECT_EQ(cfg.cb_ps.TA_MaxDepth_Af.x, 0.0f);
    EXPECT_EQ(cfg.cb_ps.TA_MaxDepth_Af.y, 128.0f / 255.0f);
    const bool right = c.dx > 16;
    EXPECT_EQ(t->alpha_range_estimated, right);
    EXPECT_EQ(t->alpha_min, right ? 0 : 0x20);
    EXPECT_EQ(t->alpha_max, right ? 255 : 0x60);
}

// Rows print as their names: the test list must not carry addresses, which change from run to run.
void PrintTo(const ShuffleCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, ShuffleMoves,
                         ::testing::Values(ShuffleCase{"Right", C16, 24, 8, true, 0xC, 2, 1, 0},
                                           ShuffleCase{"Left", C16, 8, 8, true, 0x3, 1, 2, 1},
                                           ShuffleCase{"NotSixteenBit", C32, 24, 8, false, 0, 0, 0, 0},
                                           ShuffleCase{"SixteenPixels", C16, 32, 8, false, 0, 0, 0, 0},
                                           ShuffleCase{"OtherRow", C16, 24, 9, false, 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ShuffleCase>& i) { return std::string(i.param.name); });

TEST_F(Moves, SixteenBitMoveInsideAThirtyTwoBitTargetGoesToTheShuffle) {
    ASSERT_NE(Loaded(0, 4, C32, 256, 64), nullptr);
    EXPECT_TRUE(tc->Move(0, 4, C16, 16, 8, 0, 4, C16, 24, 8, 32, 16));
    EXPECT_EQ(renderer->hle_draws, 1);
    // Without a 32-bit target there, the general path refuses (no 16-bit source target).
    EXPECT_FALSE(tc->Move(0x1000, 4, C16, 16, 8, 0x1000, 4, C16, 24, 8, 32, 16));
    EXPECT_EQ(renderer->hle_draws, 1);
}

TEST_F(Moves, PageMoveRefusesWithoutTargetsOrOnAnUnevenBase) {
    ASSERT_NE(Loaded(0, 1, C32, 64, 128), nullptr);
    // No target holds the destination pages.
    EXPECT_FALSE(tc->PageMove(0, 0x1000, 1, C32, 0, 0, 0, 0, 64, 32));
    // Not page-aligned.
    EXPECT_FALSE(tc->PageMove(0, 0, 1, C32, 0, 0, 0, 40, 64, 32));
    // The source starts inside the target's first page.
    EXPECT_FALSE(tc->PageMove(8, 0, 1, C32, 0, 0, 0, 64, 64, 32));
    EXPECT_TRUE(tc->PageMove(0, 0, 1, C32, 0, 0, 0, 64, 64, 32));
}

}  // namespace
}  // namespace tctest
