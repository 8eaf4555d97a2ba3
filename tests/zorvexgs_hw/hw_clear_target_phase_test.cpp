// The target phase's share of the clears, through whole draws: tall constant clears of memory that
// no target holds go into GS memory (compared with the program's GS memory fed the same packets)
// instead of into a target, unless the memory clear would not write them. And a draw that reads its
// own target at the other pixel size: its source gets a copy of the target's texture at the height
// that size needs, and the target keeps its own.
#include "tests/zorvexgs_hw/hw_clear_kit.h"
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using Target = GSTextureCache::Target;

class TargetPhaseTest : public ClearTest {
protected:
    static Target* TargetAt(int type, u32 bp) {
        for (Target* t : g_texture_cache->GetTargets(type))
            if (static_cast<u32>(t->TEX0.TBP0) == bp)
                return t;
        return nullptr;
    }
    bool RecordedClearOf(u32 bp) const {
        const auto& list = r->m_transfer_list;
        return std::any_of(list.begin(), list.end(), [&](const GSState::GSTransferRecord& t) {
            return t.transfer_type == 3 && static_cast<u32>(t.blit.DBP) == bp;
        });
    }
};

// (Cs - Cd) * As + Cd: a constant write that keeps part of what memory holds.
constexpr u64 kBlendOver = 0 | (1u << 2) | (0u << 4) | (1u << 6);

TEST_F(TargetPhaseTest, TallClearsOfMemoryWithoutTargetsGoToGSMemory) {
    enum Outcome { InMemory, DrawnAndReadBack, Submitted };
    struct Row {
        const char* name;
        u32 fbp, fbw;
        int w, h;
        u32 rgba;
        bool depth;  // also written, at page 0x180
        u32 z;
        bool blended;
        Outcome outcome;
        // Recorded as a finished transfer: whole page rows already before the lookups, other
        // heights only when the clear is zero.
        bool recorded;
    };
    const Row rows[] = {
        {"640x1024, whole page rows", 0, 10, 640, 1024, 0x11223344, false, 0, false, InMemory, true},
        {"640x1030 of zero, rows past the pages", 0, 10, 640, 1030, 0, false, 0, false, InMemory, true},
        {"640x1030, rows past the pages", 0, 10, 640, 1030, 0x00FF00FF, false, 0, false, InMemory, false},
        // Its depth buffer wraps past the end of memory onto the frame's pages: which word stays
        // follows the pixel order, so it is drawn into memory pixel by pixel, not cleared.
        {"640x1024 with its depth", 0x20, 10, 640, 1024, 0x55667788, true, 0x00ABCDEF, false, InMemory, false},
        {"64x1024 one page wide", 0x40, 1, 64, 1024, 0x0F0E0D0C, false, 0, false, InMemory, true},
        // What the memory clear would not write is drawn, not dropped.
        {"64x1024 in a buffer 640 wide", 0x40, 10, 64, 1024, 0x0F0E0D0C, false, 0, false, DrawnAndReadBack, false},
        {"640x1030 blended over memory", 0, 10, 640, 1030, 0x40FF8000, false, 0, true, Submitted, false},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FillMemory(0x7A11 + c.fbp + static_cast<u32>(c.h));
        transferrig::ProgramGS program;
        program.Load(r->m_local_mem.vm8);
        Packet p;
        if (c.blended)
            p.AD({{ALPHA_1, kBlendOver}});
        const Packet clear = ClearPacket(Frame(c.fbp, c.fbw, 0), Zbuf(0x180, 0, !c.depth), c.w, c.h, c.rgba, c.z,
                                         c.blended ? drawtest::kABE : 0);
        p.bytes.insert(p.bytes.end(), clear.bytes.begin(), clear.bytes.end());
        Send(p);
        program.Send(p.bytes);
        dev->calls.clear();
        Flush();

        const Target* rt = TargetAt(GSTextureCache::RenderTarget, c.fbp * 32);
        EXPECT_EQ(rt == nullptr, c.outcome == InMemory);
        EXPECT_EQ(RecordedClearOf(c.fbp * 32), c.recorded);
        if (c.outcome == Submitted) {
            // The reference device does not draw: the picture is compared on lavapipe.
            EXPECT_EQ(dev->Count("RenderHW"), 1u);
            continue;
        }
        if (c.outcome == InMemory) {
            EXPECT_EQ(dev->Count("RenderHW"), 0u);
            EXPECT_EQ(dev->Count("ClearRenderTarget"), 0u);
        } else {
            // Cleared in its target: what the target holds reaches memory by a read-back.
            r->ReadbackTextureCache();
        }
        const std::vector<u8> want = program.Memory();
        size_t first = 0;
        EXPECT_EQ(transferrig::DifferingBytes(want.data(), r->m_local_mem.vm8, want.size(), &first), 0u)
            << "first at byte " << first;
    }
}

// The target phase on a queued textured sprite over (0, 0)-(64, 64) that reads its own colour
// target at block 0 through a source sharing the target's texture, the source's format tex_psm.
TEST_F(TargetPhaseTest, ATargetReadAtTheOtherPixelSizeIsCopiedForTheSource) {
    struct Row {
        const char* name;
        u32 target_psm, tex_psm;
        int source_height;  // of the texture the source reads afterwards
        bool source_owns;   // a copy of its own; else it shares the target's texture
        bool target_keeps;  // the target's texture is the one it had
    };
    const Row rows[] = {
        {"32-bit target read as 16-bit", 0x00, 0x02, 896, true, true},
        {"16-bit target read as 32-bit", 0x02, 0x00, 224, true, true},
        {"32-bit target read as 32-bit", 0x00, 0x00, 448, false, true},
        {"32-bit target read as 24-bit", 0x00, 0x01, 448, false, true},
        {"32-bit target read as 4-bit: the target grows", 0x00, 0x14, 896, false, false},
        {"16-bit target read as 4-bit: it would lose rows", 0x02, 0x14, 448, false, true},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Target* rt = MakeTarget(0, 10, c.target_psm, 448);
        ASSERT_NE(rt, nullptr);
        devkit::KitTexture* kt = devkit::Kit(rt->texture);
        for (int y = 0; y < kt->GetHeight(); y++)
            for (int x = 0; x < kt->GetWidth(); x++)
                kt->Put(x, y, static_cast<u32>(x * 7 + y * 131) | 0x01000000u);
        kt->SetStateForTesting(GSTexture::State::Dirty);
        // GS memory holds newer pixels than the target in its top rows.
        FillMemory(0xD1E7);
        RGBAMask all;
        all._u32 = 0xF;
        rt->dirty.push_back(GSDirtyRect(GSVector4i(0, 0, 640, 64), c.target_psm, 10, all, false));

        const u64 tex0 = u64{0} | (u64{10} << 14) | (u64{c.tex_psm} << 20) | (u64{10} << 26) | (u64{9} << 30) |
                         (u64{1} << 34) | (u64{1} << 35);
        Send(Packet().AD({{FRAME_1, Frame(0, 10, c.target_psm)},
                          {ZBUF_1, Zbuf(0x180, 0, true)},
                          {XYOFFSET_1, 0},
                          {SCISSOR_1, Scissor(0, 639, 0, 447)},
                          {TEST_1, hwtest::TestReg{}.value()},
                          {TEX0_1, tex0},
                          {PRIM, PrimValue(6, drawtest::kTME | drawtest::kFST)},
                          {RGBAQ, hwq::Rgbaq(0x80, 0x80, 0x80, 0x80)},
                          {UV, hwq::Uv(0, 0)},
                          {XYZ2, hwq::Xyz(0, 0)},
                          {UV, hwq::Uv(64 * 16, 64 * 16)},
                          {XYZ2, hwq::Xyz(64 * 16, 64 * 16)}}));
        PrepareClear();
        GSRendererHW::DrawEntry& e = r->m_entry;
        e = GSRendererHW::DrawEntry{};
        e.format_color_mask = GSLocalMemory::m_psm[c.target_psm].colorBitMask;
        e.no_ds = true;
        e.preserve_rgb = e.preserve_alpha = true;

        auto src = hwq::NewSource();
        src->TEX0 = r->m_draw_regs.TEX0;
        src->from_target = rt;
        src->texture = rt->texture;
        src->shared_texture = true;
        src->target_direct = true;
        src->unscaled_size = rt->unscaled_size;
        src->scale = rt->scale;
        src->valid = rt->valid;
        GSRendererHW::SourceLookup sl;
        sl.src = src.get();
        sl.TEX0 = r->m_draw_regs.TEX0;
        sl.CLAMP = r->m_draw_regs.CLAMP;

        GSTexture* const before = rt->texture;
        const u64 texture_bytes = before->GetMemUsage();
        const u64 usage = g_texture_cache->GetTargetMemoryUsage();
        Target* out_rt = nullptr;
        Target* out_ds = nullptr;
        bool cleared = false;
        ASSERT_TRUE(r->LookupDrawTargets(sl, out_rt, out_ds, cleared));
        ASSERT_EQ(out_rt, rt);
        EXPECT_EQ(rt->texture == before, c.target_keeps);
        EXPECT_EQ(rt->unscaled_size.y, c.target_keeps ? 448 : c.source_height);
        EXPECT_EQ(src->unscaled_size.y, c.source_height);
        EXPECT_EQ(src->texture->GetHeight(), c.source_height);
        EXPECT_EQ(src->shared_texture, !c.source_owns);
        EXPECT_EQ(src->target_direct, !c.source_owns);
        EXPECT_EQ(src->texture == rt->texture, !c.source_owns);
        // The rows both heights have hold what the target holds when the draw starts: the rows
        // reloaded from GS memory included.
        devkit::KitTexture* st = devkit::Kit(src->texture);
        devkit::KitTexture* tt = devkit::Kit(rt->texture);
        st->Resolve();
        tt->Resolve();
        int wrong = 0, reloaded = 0;
        for (int y = 0; y < std::min(c.source_height, 448); y++) {
            for (int x = 0; x < 640; x++) {
                wrong += st->Get(x, y) != tt->Get(x, y);
                reloaded += tt->Get(x, y) != (static_cast<u32>(x * 7 + y * 131) | 0x01000000u);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(reloaded, 0);
        // The source's copy leaves the target memory count with the source.
        src.reset();
        EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), usage - texture_bytes + rt->texture->GetMemUsage());
        hwq::DropQueuedDraw(*r);
    }
}

}  // namespace
