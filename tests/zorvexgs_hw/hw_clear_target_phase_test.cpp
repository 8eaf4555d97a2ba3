// The target phase's share of the clears and of targets read in another format, through whole
// draws: tall constant clears of memory that no target holds go into GS memory (compared with the
// program's GS memory fed the same packets) instead of into a target; a target read back as a
// texture of the other pixel size is laid out again before it is drawn, and the draw reads its old
// texture.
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

class TargetPhaseClearTest : public ClearTest {
protected:
    static Target* TargetAt(int type, u32 bp) {
        for (Target* t : g_texture_cache->GetTargets(type))
            if (static_cast<u32>(t->TEX0.TBP0) == bp)
                return t;
        return nullptr;
    }
    bool RecordedClearOf(u32 bp) const {
        return std::any_of(r->m_transfer_list.begin(), r->m_transfer_list.end(), [&](const GSState::GSTransferRecord& t) {
            return t.transfer_type == 3 && static_cast<u32>(t.blit.DBP) == bp;
        });
    }
};

// (Cs - Cd) * As + Cd: a constant write that keeps part of what memory holds.
constexpr u64 kBlendOver = 0 | (1u << 2) | (0u << 4) | (1u << 6);

TEST_F(TargetPhaseClearTest, TallClearsOfMemoryWithoutTargetsGoToGSMemory) {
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
        {"640x1024 with its depth", 0x20, 10, 640, 1024, 0x55667788, true, 0x00ABCDEF, false, InMemory, true},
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

}  // namespace
