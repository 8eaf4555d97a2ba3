// Which register changes end the pending draw: a change matters only when the draw uses what the
// register controls, judged by the draw's own state.
#include "tests/zorvexgs_state/draw_rig.h"

#include <vector>

namespace drawtest {
namespace {

// Draws one triangle, writes one register, draws a second triangle, and checks whether the write
// split the two into separate draws. Each table row gives the pending draw's attributes, the
// registers written before it, the change and the expected outcome, and one test loop runs them
// all. The result is read only after the second triangle, so a row does not tell whether the write
// itself or the next vertex ended the draw.
constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

// Packs the alpha and destination-alpha fields of TEST and leaves the depth test bits at zero.
// Test(1, 0, 2) gives 0x2001: alpha test on, method 0, which never passes, and AFAIL 2, which lets
// only depth through. The arguments are not masked, so an atst above 7 would spill into the next
// field.
constexpr u64 Test(u32 ate, u32 atst, u32 afail, u32 date = 0) {
    return u64{ate} | (u64{atst} << 1) | (u64{afail} << 12) | (u64{date} << 14);
}

struct FlushCase {
    const char* name;
    u32 prim_bits;                                // of the pending draw
    // Applied one by one after Setup, so that they are part of the state the first triangle is
    // queued with.
    std::vector<std::pair<u8, u64>> before;        // written before the draw's first primitive
    std::pair<u8, u64> change;                     // written between two primitives
    // True when the triangles must land in different draws, false when both must wait in one
    // queue.
    bool flush;
};

// Many registers appear twice, once with a draw that uses them and once with one that does not, so
// a row added for a new register needs both sides. The last row relies on Setup having chosen the
// same scissor, 0 to 639 by 0 to 447.
const FlushCase kCases[] = {
    {"SCISSOR", 0, {}, {SCISSOR_1, Scissor(0, 320, 0, 200)}, true},
    {"TEST", 0, {}, {TEST_1, Test(1, 1, 0)}, true},
    {"XYOFFSET", 0, {}, {XYOFFSET_1, 0x10}, true},
    {"DTHE", 0, {}, {DTHE, 1}, true},
    {"SCANMSK", 0, {}, {0x22, 2}, true},
    {"CLAMP untextured", 0, {}, {CLAMP_1, 1}, false},
    {"CLAMP textured", kTME, {}, {CLAMP_1, 1}, true},
    {"TEX1 textured", kTME, {}, {TEX1_1, 1}, true},
    {"TEXA untextured", 0, {}, {TEXA, 0x80}, false},
    {"TEXA textured", kTME, {}, {TEXA, 0x80}, true},
    {"MIPTBP1 textured, no mipmap levels", kTME, {}, {MIPTBP1_1, 0x100}, false},
    {"MIPTBP1 textured, MXL 1", kTME, {{TEX1_1, 1u << 2}}, {MIPTBP1_1, 0x100}, true},
    {"MIPTBP2 textured, MXL 1", kTME, {{TEX1_1, 1u << 2}}, {MIPTBP2_1, 0x100}, true},
    {"MIPTBP1 untextured, MXL 1", 0, {{TEX1_1, 1u << 2}}, {MIPTBP1_1, 0x100}, false},
    {"ALPHA unblended", 0, {}, {ALPHA_1, 0x44}, false},
    {"ALPHA blended", kABE, {}, {ALPHA_1, 0x44}, true},
    {"PABE unblended", 0, {}, {PABE, 1}, false},
    {"PABE blended", kABE, {}, {PABE, 1}, true},
    {"FOGCOL unfogged", 0, {}, {FOGCOL, 0xFF}, false},
    {"FOGCOL fogged", kFGE, {}, {FOGCOL, 0xFF}, true},
    {"DIMX without dithering", 0, {}, {DIMX, 0x1234}, false},
    {"DIMX with dithering", 0, {{DTHE, 1}}, {DIMX, 0x1234}, true},
    {"FRAME", 0, {}, {FRAME_1, (u64{10} << 16) | 0x40}, true},
    {"ZBUF", 0, {}, {ZBUF_1, 0x120}, true},
    {"COLCLAMP", 0, {}, {COLCLAMP, 1}, true},
    {"FBA", 0, {}, {FBA_1, 1}, true},
    // A draw whose every pixel fails the alpha test writes only what AFAIL lets through.
    {"FRAME, never passes, AFAIL KEEP", 0, {{TEST_1, Test(1, 0, 0)}}, {FRAME_1, (u64{10} << 16) | 0x40}, false},
    {"FRAME, never passes, AFAIL FB_ONLY", 0, {{TEST_1, Test(1, 0, 1)}}, {FRAME_1, (u64{10} << 16) | 0x40}, true},
    {"FRAME, never passes, AFAIL RGB_ONLY", 0, {{TEST_1, Test(1, 0, 3)}}, {FRAME_1, (u64{10} << 16) | 0x40}, true},
    {"FRAME, never passes, AFAIL ZB_ONLY", 0, {{TEST_1, Test(1, 0, 2)}}, {FRAME_1, (u64{10} << 16) | 0x40}, false},
    {"FRAME, never passes, DATE", 0, {{TEST_1, Test(1, 0, 0, 1)}}, {FRAME_1, (u64{10} << 16) | 0x40}, true},
    {"FBA, never passes, AFAIL KEEP", 0, {{TEST_1, Test(1, 0, 0)}}, {FBA_1, 1}, false},
    {"ZBUF, never passes, AFAIL ZB_ONLY", 0, {{TEST_1, Test(1, 0, 2)}}, {ZBUF_1, 0x120}, true},
    {"ZBUF, never passes, AFAIL KEEP", 0, {{TEST_1, Test(1, 0, 0)}}, {ZBUF_1, 0x120}, false},
    {"ZBUF, never passes, AFAIL FB_ONLY", 0, {{TEST_1, Test(1, 0, 1)}}, {ZBUF_1, 0x120}, false},
    {"ZBUF, test always passes", 0, {{TEST_1, Test(1, 1, 0)}}, {ZBUF_1, 0x120}, true},
    {"PRIM triangle to strip", 0, {}, {PRIM, 4}, false},
    {"PRIM triangle to fan", 0, {}, {PRIM, 5}, false},
    {"PRIM triangle to sprite", 0, {}, {PRIM, 6}, true},
    {"PRIM triangle to line", 0, {}, {PRIM, 1}, true},
    {"PRIM with a new attribute", 0, {}, {PRIM, PrimValue(3, kABE)}, true},
    {"a register written back to the draw's value", 0, {}, {SCISSOR_1, Scissor(0, 639, 0, 447)}, false},
};

class DrawCheckFlushes : public DrawTest {};

TEST_F(DrawCheckFlushes, ChangeAgainstQueuedState) {
    for (const FlushCase& c : kCases) {
        SCOPED_TRACE(c.name);
        DrawRig& r = Make();
        r.Setup(3, c.prim_bits);
        for (const auto& w : c.before)
            r.Write({w});
        r.Feed(Form::AD, {Vtx{0, 0}, Vtx{P(4), 0}, Vtx{0, P(4)}});
        // Without a waiting triangle neither outcome would mean anything. A failed ASSERT leaves
        // the whole test, so the later rows do not run either.
        ASSERT_EQ(r.m_index_queue->count, 3u);
        r.Write({c.change});
        // Spans x 8 to 12 while the first triangle spans 0 to 4, so the two do not overlap and the
        // register is the only thing that differs between them.
        r.Feed(Form::AD, {Vtx{P(8), 0}, Vtx{P(12), 0}, Vtx{P(8), P(4)}});
        if (c.flush) {
            ASSERT_EQ(r.draws.size(), 1u);
            EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
            // Three indices show that the second triangle did not slip into the draw that was
            // ended.
            EXPECT_EQ(r.draws[0].indices.size(), 3u);
        } else {
            EXPECT_TRUE(r.draws.empty());
            // A PRIM change of the same class restarts the assembly; both triangles are queued.
            EXPECT_EQ(r.m_index_queue->count, 6u);
            // No register may stay marked as changed, even where the write did alter one that the
            // draw does not use.
            EXPECT_EQ(r.m_dirty_regs, 0u);
        }
    }
}

}  // namespace
}  // namespace drawtest
