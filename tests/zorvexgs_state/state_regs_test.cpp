// The register handlers: what each stores, what it derives at once, and which dirty bit it leaves
// against the pending draw's environment.
#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using staterig::Packet;
using staterig::RecordingState;

// The DIRTY_REG_ constants are bit positions, so they go through this shift before they are
// combined or compared with m_dirty_regs.
u32 Bit(u32 b) { return 1u << b; }

// Each row runs on a new state and check is called once, after the last write, so a row sees only
// the end result of its sequence.
struct RegCase {
    const char* name;
    // A write to a context register sets a dirty bit only if that context is the one named here.
    // With 0, a write to 0x4D (context 1) stores its value but leaves m_dirty_regs at 0.
    int queued_ctxt;                  // PRIM.CTXT of the pending draw
    std::vector<std::pair<u32, u64>> writes;  // A+D writes, in order
    std::function<void(RecordingState&)> check;
};

std::vector<RegCase> RegCases() {
    return {
        {"FRAME FBW above 32 is stored as 32", 0, {{0x4C, (u64{40} << 16) | 7}},
         [](RecordingState& gs) {
             const GSDrawingContext& c = gs.m_environment.CTXT[0];
             // The 40 written at bit 16 is above the limit and comes back as 32, while FBP 7 in
             // the low bits is untouched. FBP counts units of 32 blocks, so the offset's base is 7
             // * 32 = 224.
             EXPECT_EQ(c.FRAME.FBW, 32u);
             EXPECT_EQ(c.FRAME.FBP, 7u);
             EXPECT_EQ(c.fb_offset.m_bp, 7u * 32);
             // The whole word is compared, so a stray extra bit fails the row just as a missing
             // one does.
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_FRAME));
         }},
        {"FRAME PSMT8H draws as PSMCT32 with the low bytes masked", 0,
         {{0x4D, (u64{0x1B} << 24) | (u64{0x10000000} << 32) | (u64{4} << 16)}},
         [](RecordingState& gs) {
             const GSDrawingContext& c = gs.m_environment.CTXT[1];
             EXPECT_EQ(c.FRAME.PSM, 0u);
             // The format occupies only the top byte of a 32-bit pixel, so 0x00FFFFFF is ORed into
             // the mask. The written 0x10000000 survives, giving 0x10FFFFFF.
             EXPECT_EQ(c.FRAME.FBMSK, 0x10FFFFFFu);
             // The offsets were made with the format written.
             EXPECT_EQ(c.fb_offset.m_psm, 0x1Bu);
             // Context 1 is not the pending draw's.
             EXPECT_EQ(gs.m_dirty_regs, 0u);
         }},
        {"FRAME PSMT4HL and PSMT4HH", 1, {{0x4C, u64{0x24} << 24}, {0x4D, u64{0x2C} << 24}},
         [](RecordingState& gs) {
             // PSMT4HL lives in bits 24 to 27 and PSMT4HH in bits 28 to 31. The mask protects
             // everything else, hence 0xF0FFFFFF for the first and 0x0FFFFFFF for the second.
             EXPECT_EQ(gs.m_environment.CTXT[0].FRAME.FBMSK, 0xF0FFFFFFu);
             EXPECT_EQ(gs.m_environment.CTXT[1].FRAME.FBMSK, 0x0FFFFFFFu);
             // The bit comes from the 0x4D write, as context 1 is the pending draw's here. Both
             // contexts share one bit per register, so the bit alone doesn't tell which context
             // changed.
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_FRAME));
         }},
        {"ZBUF under a colour frame is marked a depth format", 0, {{0x4E, (u64{1} << 24) | 100}},
         [](RecordingState& gs) {
             const GSDrawingContext& c = gs.m_environment.CTXT[0];
             // Six bits are read from the raw word because the expected format includes the 0x30
             // that marks depth. The row writes 1 and the stored value is 0x30 | 1 = 0x31.
             EXPECT_EQ((c.ZBUF.U64 >> 24) & 0x3F, 0x31u);
             EXPECT_EQ(c.zb_offset.m_psm, 0x31u);
             EXPECT_EQ(c.zb_offset.m_bp, 100u * 32);
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_ZBUF));
         }},
        {"FRAME PSMZ24 turns a PSMZ24 depth buffer into PSMCT24", 0,
         {{0x4E, u64{1} << 24}, {0x4C, u64{0x31} << 24}},
         [](RecordingState& gs) {
             // The order of the two writes matters. ZBUF is first stored as 0x31 under the colour
             // frame, then the FRAME write has to revise both the stored depth format and
             // zb_offset without another ZBUF write.
             const GSDrawingContext& c = gs.m_environment.CTXT[0];
             EXPECT_EQ((c.ZBUF.U64 >> 24) & 0x3F, 0x01u);
             EXPECT_EQ(c.zb_offset.m_psm, 0x01u);
             EXPECT_EQ(c.FRAME.PSM, 0x31u);
         }},
        {"ALPHA selectors 3 are stored as 2", 0, {{0x42, 0xFF | (u64{0x80} << 32)}},
         [](RecordingState& gs) {
             // 0xFF holds four two-bit selectors, each 3. Each becomes 2, so the byte turns into
             // binary 10101010 = 0xAA, and the 0x80 in the upper word passes through.
             EXPECT_EQ(gs.m_environment.CTXT[0].ALPHA.U64, 0xAA | (u64{0x80} << 32));
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_ALPHA));
         }},
        {"SCISSOR gives the pixel, culling and empty forms", 0,
         {{0x40, 10 | (u64{19} << 16) | (u64{20} << 32) | (u64{29} << 48)}},
         [](RecordingState& gs) {
             const GSDrawingContext& c = gs.m_environment.CTXT[0];
             // The register's right and bottom limits are inclusive, the rectangle's are
             // exclusive: 19 becomes 20 and 29 becomes 30.
             EXPECT_EQ(c.scissor_rect, GSVector4i(10, 20, 20, 30));
             // The culling form is in sixteenths of a pixel, moved back by half a pixel: 10 * 16 -
             // 8 = 152, 20 * 16 - 8 = 312 and 30 * 16 - 8 = 472.
             EXPECT_EQ(c.scissor_cull, GSVector4i(152, 312, 312, 472));
             EXPECT_FALSE(gs.m_scissor_empty);
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_SCISSOR));
         }},
        {"SCISSOR of the other context leaves the dirty bit", 1, {{0x40, 5 | (u64{6} << 16)}},
         [](RecordingState& gs) {
             // The derived rectangle is updated even for a context the pending draw doesn't use.
             // Both Y limits are 0 here, which still covers one line, 0 to 1.
             EXPECT_EQ(gs.m_environment.CTXT[0].scissor_rect, GSVector4i(5, 0, 7, 1));
             EXPECT_EQ(gs.m_dirty_regs, 0u);
         }},
        {"an inverted SCISSOR is empty", 0, {{0x40, 9 | (u64{3} << 16)}},
         [](RecordingState& gs) { EXPECT_TRUE(gs.m_scissor_empty); }},
        {"XYOFFSET keeps OFX and OFY", 0, {{0x18, 0xFFFF8000 | (u64{0xABCD7000} << 32)}},
         [](RecordingState& gs) {
             const GSDrawingContext& c = gs.m_environment.CTXT[0];
             // Only the low 16 bits of each half survive: 0xFFFF8000 gives 0x8000 and 0xABCD7000
             // gives 0x7000.
             EXPECT_EQ(c.XYOFFSET.U64, 0x8000u | (u64{0x7000} << 32));
             // The pair is repeated in both halves of the vector, so it can be applied to a left,
             // top, right, bottom rectangle in one operation.
             EXPECT_EQ(c.xy_offset, GSVector4i(0x8000, 0x7000, 0x8000, 0x7000));
             EXPECT_EQ(gs.m_xy_offset, c.xy_offset);
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_XYOFFSET));
         }},
        {"XYOFFSET of context 1 leaves the current offset", 0, {{0x19, 16}},
         [](RecordingState& gs) {
             EXPECT_EQ(gs.m_environment.CTXT[1].xy_offset, GSVector4i(16, 0, 16, 0));
             // m_xy_offset follows the current context, which is still 0, so the new offset stays
             // in CTXT[1].
             EXPECT_EQ(gs.m_xy_offset, GSVector4i());
         }},
        {"writing the pending draw's value back clears the bit", 0, {{0x47, 0x3001}, {0x47, 0}},
         [](RecordingState& gs) { EXPECT_EQ(gs.m_dirty_regs, 0u); }},
        {"bits outside the compare mask leave the register clean", 0,
         {{0x47, u64{1} << 40}, {0x14, 2}, {0x08, u64{1} << 50}, {0x3B, 0x7F00}},
         [](RecordingState& gs) {
             // The mask affects only the comparison, not the store: bit 40 is kept in the register
             // although it doesn't make it dirty.
             EXPECT_EQ(gs.m_environment.CTXT[0].TEST.U64, u64{1} << 40);
             EXPECT_EQ(gs.m_dirty_regs, 0u);
         }},
        {"the environment registers and their bits", 0,
         {{0x3B, 0x80}, {0x3D, 0x123456}, {0x44, 0x1000}, {0x45, 1}, {0x46, 1}, {0x49, 1}, {0x22, 1},
          {0x1C, 0x3FFFFF}, {0x4A, 1}, {0x34, 5}, {0x36, 6}, {0x14, 1}, {0x08, 1}},
         [](RecordingState& gs) {
             // Thirteen registers are written but twelve bits are expected. TEXCLUT at 0x1C has no
             // bit in this sum, so its write is checked by value below.
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_TEXA) | Bit(DIRTY_REG_FOGCOL) | Bit(DIRTY_REG_DIMX) |
                                            Bit(DIRTY_REG_DTHE) | Bit(DIRTY_REG_COLCLAMP) | Bit(DIRTY_REG_PABE) |
                                            Bit(DIRTY_REG_SCANMSK) | Bit(DIRTY_REG_FBA) | Bit(DIRTY_REG_MIPTBP1) |
                                            Bit(DIRTY_REG_MIPTBP2) | Bit(DIRTY_REG_TEX1) | Bit(DIRTY_REG_CLAMP));
             EXPECT_EQ(gs.m_environment.TEXCLUT.U64, 0x3FFFFFu);
             EXPECT_EQ(gs.m_environment.DIMX.U64, 0x1000u);
             // MSK 1 does not start the scan-mask countdown.
             EXPECT_EQ(gs.m_scanmask_frames, 0u);
         }},
        {"SCANMSK 2 starts the scan-mask countdown", 0, {{0x22, 2}},
         [](RecordingState& gs) { EXPECT_EQ(gs.m_scanmask_frames, 2u); }},
        {"TEXFLUSH marks a flush while TEX0 is clean", 0, {{0x3F, 0}},
         [](RecordingState& gs) { EXPECT_TRUE(gs.m_texflush_pending); }},
        {"PRMODECONT keeps only AC", 0, {{0x1A, 0xFFFFFFFE}},
         [](RecordingState& gs) { EXPECT_EQ(gs.m_environment.PRMODECONT.U64, 0u); }},
        {"PRIM under AC 1 takes the attributes and the context", 1, {{0x00, 0x253}},
         [](RecordingState& gs) {
             // Bit 9 of 0x253 is CTXT, which selects context 1. The pending draw has the same
             // CTXT, but the type and the other attributes differ, so PRIM is still dirty.
             EXPECT_EQ(gs.m_environment.PRIM.U64, 0x253u);
             EXPECT_EQ(gs.m_current_context, &gs.m_environment.CTXT[1]);
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_PRIM));
         }},
        {"PRMODE under AC 1 changes nothing", 0, {{0x1B, 0x7F8}},
         [](RecordingState& gs) { EXPECT_EQ(gs.m_environment.PRIM.U64, 0u); }},
        {"PRMODE under AC 0 sets the attributes, PRIM then only the type", 0,
         {{0x1A, 0}, {0x00, 0x3}, {0x1B, 0x218}, {0x00, 0x7F6}},
         [](RecordingState& gs) {
             // With AC 0 the first PRIM gives type 3 and PRMODE gives the attributes 0x218. The
             // last PRIM contributes only its low three bits, 6, so the result is 0x218 | 6 =
             // 0x21E.
             EXPECT_EQ(gs.m_environment.PRIM.U64, 0x21Eu);
             EXPECT_EQ(gs.m_current_context, &gs.m_environment.CTXT[1]);
             EXPECT_EQ(gs.m_dirty_regs, Bit(DIRTY_REG_PRIM));
         }},
        {"RGBAQ with a zero Q stores 1.0, at both addresses", 0, {{0x01, 0x44332211}, {0x11, 0x11223344}},
         [](RecordingState& gs) {
             const GSVertex& v = gs.m_current_vertex;
             // The second write, through 0x11, has to win: its low byte 0x44 is R and its high
             // byte 0x11 is A. Had it been ignored, R would still be 0x11 from the first write.
             EXPECT_EQ(v.R, 0x44);
             EXPECT_EQ(v.A, 0x11);
             EXPECT_EQ(v.Q, 1.0f);
         }},
        {"RGBAQ with a NaN Q stores the largest float", 0, {{0x01, u64{0x7FC00000} << 32}},
         [](RecordingState& gs) { EXPECT_EQ(gs.m_current_vertex.Q, FLT_MAX); }},
        {"ST, UV and FOG", 0,
         {{0x02, std::bit_cast<u32>(0.5f) | (u64{std::bit_cast<u32>(-2.0f)} << 32)},
          {0x03, 0xFFFFFFFF},
          {0x0A, u64{0xA5} << 56}},
         [](RecordingState& gs) {
             const GSVertex& v = gs.m_current_vertex;
             EXPECT_EQ(v.S, 0.5f);
             EXPECT_EQ(v.T, -2.0f);
             // U and V are 14-bit fields, so the two top bits of each written 0xFFFF are dropped.
             EXPECT_EQ(v.U, 0x3FFF);
             EXPECT_EQ(v.V, 0x3FFF);
             EXPECT_EQ(v.FOG, 0xA5u);
         }},
    };
}

TEST(StateRegisters, HandlersStoreDeriveAndMarkDirty) {
    for (const RegCase& c : RegCases()) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<RecordingState>();
        // This has to be in place before Transfer, because the handlers compare with the queued
        // environment while the packet is being parsed.
        gs->m_queued_environment.PRIM.CTXT = static_cast<u64>(c.queued_ctxt);
        Packet p;
        for (const auto& [addr, value] : c.writes)
            p.ad({{addr, value}});
        gs->Transfer<3>(p.data(), p.qwords());
        c.check(*gs);
    }
}

// The PACKED forms: Q travels from STQ to the next RGBA, with its own zero and NaN rules.
TEST(StateRegisters, PackedVertexAttributes) {
    // Unlike the A+D form, where a zero Q becomes 1.0, the PACKED form turns +0 into the smallest
    // normal float. Negative zero is kept as it is, and a NaN becomes FLT_MAX whatever its sign.
    struct Case {
        u32 q;
        float packed_q;
    } cases[] = {
        {std::bit_cast<u32>(3.0f), 3.0f},
        {0, std::bit_cast<float>(0x00800000u)},
        {0x80000000u, -0.0f},
        {0xFFC00000u, FLT_MAX},
    };
    for (const Case& c : cases) {
        auto gs = std::make_unique<RecordingState>();
        Packet p;
        // Descriptors are taken from the lowest nibble up, so 0xA3120 reads 0, 2, 1, 3, A. STQ has
        // to come before RGBA, since the RGBA write is what moves the held Q into the vertex.
        p.tag(1, 0, 5, 0xA3120)  // PRIM, STQ, RGBA, UV, FOG
            .qword(0x1A, 0)
            .qword(std::bit_cast<u32>(1.5f) | (u64{std::bit_cast<u32>(2.5f)} << 32), c.q)
            .qword(0x1FF | (u64{0x102} << 32), 0x3 | (u64{0x204} << 32))
            .qword(0x7FFF | (u64{0xFFFFC001} << 32), 0)
            .qword(0, u64{0xFFF} << 36);
        gs->Transfer<3>(p.data(), p.qwords());
        const GSVertex& v = gs->m_current_vertex;
        SCOPED_TRACE(c.q);
        // The bit patterns are compared because -0.0f == 0.0f as floats, and a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::bit_cast<u32>(gs->m_packed_q), std::bit_cast<u32>(c.packed_q));
        EXPECT_EQ(std::bit_cast<u32>(v.Q), std::bit_cast<u32>(c.packed_q));
        EXPECT_EQ(v.S, 1.5f);
        EXPECT_EQ(v.T, 2.5f);
        // Each colour component keeps the low 8 bits of its 32-bit slot: 0x1FF gives 0xFF, 0x102
        // gives 0x02 and 0x204 gives 0x04.
        EXPECT_EQ(v.R, 0xFF);
        EXPECT_EQ(v.G, 0x02);
        EXPECT_EQ(v.B, 0x03);
        EXPECT_EQ(v.A, 0x04);
        EXPECT_EQ(v.U, 0x3FFF);
        // 0xFFFFC001 has only bit 0 set within its low 14 bits, so V is 1.
        EXPECT_EQ(v.V, 0x0001);
        EXPECT_EQ(v.FOG, 0xFFu);
        EXPECT_EQ(gs->m_environment.PRIM.U64, 0x1Au);
    }
}

TEST(StateRegisters, TexflushWhileTex0IsDirtyDoesNothing) {
    auto gs = std::make_unique<RecordingState>();
    // The bit is set by hand, so no TEX0 handler runs. The same TEXFLUSH on a clean state sets
    // m_texflush_pending, as a row of RegCases shows.
    gs->m_dirty_regs = Bit(DIRTY_REG_TEX0);
    const Packet p = Packet().ad({{0x3F, 0}});
    gs->Transfer<3>(p.data(), p.qwords());
    EXPECT_FALSE(gs->m_texflush_pending);
}

TEST(StateRegisters, RewritingXyoffsetOrScissorRecomputesNothing) {
    auto gs = std::make_unique<RecordingState>();
    GSDrawingContext& c = gs->m_environment.CTXT[0];
    // The value differs from what a recomputation from zero would give, (0, 0, 0, 0) for the
    // offset and (0, 0, 1, 1) for the scissor, so either one running would be seen.
    const GSVector4i sentinel(1, 2, 3, 4);
    c.xy_offset = sentinel;
    c.scissor_rect = sentinel;
    // Both are stored as zero after the reset: writing zero again is no change.
    const Packet p = Packet().ad({{0x18, 0}, {0x40, 0}});
    gs->Transfer<3>(p.data(), p.qwords());
    EXPECT_EQ(c.xy_offset, sentinel);
    EXPECT_EQ(c.scissor_rect, sentinel);
}

// Writes to addresses no register lives at, and to SIGNAL, FINISH and LABEL, leave the state.
TEST(StateRegisters, UnmappedAddressesChangeNothing) {
    auto gs = std::make_unique<RecordingState>();
    // The copy holds the derived offsets and rectangles as well as the registers, so the memcmp
    // below also catches a handler that only recomputes something.
    const GSDrawingEnvironment before = gs->m_environment;
    const GSVertex vertex = gs->m_current_vertex;
    Packet p;
    // All 64 value bits are set in these writes, so a store of even a single field is likely to
    // show against the state after reset.
    for (u32 addr : {0x0B, 0x0E, 0x10, 0x1D, 0x3C, 0x55, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x7F})
        p.ad({{addr, ~u64{0}}});
    gs->Transfer<3>(p.data(), p.qwords());
    EXPECT_EQ(std::memcmp(&gs->m_environment, &before, sizeof before), 0);
    EXPECT_EQ(std::memcmp(&gs->m_current_vertex, &vertex, sizeof vertex), 0);
    EXPECT_EQ(gs->m_dirty_regs, 0u);
}

}  // namespace
