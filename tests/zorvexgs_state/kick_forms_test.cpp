// What each register form puts into the vertex, the Q rules of the fused run, the sprite's Q, the
// depth adjustment, the skip gate of writes that cannot draw, and a renderer without a coverage
// answer of its own.
#include "tests/zorvexgs_state/draw_rig.h"

#include <bit>
#include <cmath>
#include <vector>

namespace drawtest {
namespace {

constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

class KickForms : public DrawTest {};

// Every form of the two position registers, with X 5 and Y 6 so that a field taken from the wrong
// lane shows, and the bits beside X, Y, Z and F set. The vertex starts with U, V and FOG of its own.
TEST_F(KickForms, DecodeOfPositionDepthAndFog) {
    const u64 packed_xy = u64{5} | (u64{0xFFFF} << 16) | (u64{6} << 32) | (u64{0xFFFF} << 48);
    const u64 packed_zf = (u64{0x123456} << 4) | 0xF | (u64{0xF} << 32) | (u64{0x9A} << 36) | (u64{0xF} << 44);
    const u64 packed_z = 0xABCDEF01u;
    auto fused = [&](u64 regs, u64 hi) {
        Packet p;
        p.Tag(1, 0, 3, regs);
        p.Qword(0, 0x3F800000u);
        p.Qword(u64{1} | (u64{2} << 32), u64{3} | (u64{4} << 32));
        p.Qword(packed_xy, hi);
        return p;
    };
    auto single = [&](u64 reg, u64 hi) {
        Packet p;
        p.Tag(1, 0, 1, reg);
        p.Qword(packed_xy, hi);
        return p;
    };
    const struct {
        const char* form;
        Packet packet;
        u32 z, fog;
    } rows[] = {
        // A+D XYZF2 with all of bits 32-63 set: Z 24 bits, F the top byte.
        {"A+D XYZF2", Packet().AD({{XYZF2, 0xFFFFFFFF00000000ull | (u64{6} << 16) | 5}}), 0x00FFFFFFu, 0xFFu},
        // A+D XYZ2: all 32 Z bits, FOG kept.
        {"A+D XYZ2", Packet().AD({{XYZ2, (packed_z << 32) | (u64{6} << 16) | 5}}), 0xABCDEF01u, 0x77u},
        // PACKED XYZF2: Z from bits 68-91, F from 100-107; the bits beside them do not reach the vertex.
        {"PACKED XYZF2", single(0x4, packed_zf), 0x123456u, 0x9Au},
        {"PACKED XYZ2", single(0x5, packed_z), 0xABCDEF01u, 0x77u},
        {"fused XYZF2", fused(0x412, packed_zf), 0x123456u, 0x9Au},
        {"fused XYZ2", fused(0x512, packed_z), 0xABCDEF01u, 0x77u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        DrawRig& r = Make();
        r.Setup(1);
        r.m_current_vertex.U = 0x123;
        r.m_current_vertex.V = 0x456;
        r.m_current_vertex.FOG = 0x77;
        r.Send(row.packet);
        ASSERT_EQ(r.m_vertex_queue->count, 1u);
        for (const GSVertex* v : {&r.m_current_vertex, &r.m_vertex_queue->data[0]}) {
            EXPECT_EQ(v->X, 5);
            EXPECT_EQ(v->Y, 6);
            EXPECT_EQ(v->Z, row.z);
            EXPECT_EQ(v->FOG, row.fog);
            EXPECT_EQ(v->U, 0x123);
            EXPECT_EQ(v->V, 0x456);
        }
    }
}

TEST_F(KickForms, FusedRunQRules) {
    const struct {
        u32 q;
        u32 stored;
    } rows[] = {
        {0x00000000u, 0x00800000u},  // +0 becomes the smallest normal
        {0x80000000u, 0x80000000u},  // -0 stays
        {0x7FC00000u, 0x7FC00000u},  // NaN stays
        {0x40000000u, 0x40000000u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.q);
        DrawRig& r = Make();
        r.Setup(0);
        Packet p;
        p.Tag(1, 0, 3, 0x412);
        p.Qword(0, row.q);
        p.Qword(u64{1} | (u64{2} << 32) | 0xFF00ull, u64{3} | (u64{0x1FF} << 32));
        p.Qword(u64{P(4)} | (u64{P(4)} << 32), 0);
        r.Send(p);
        EXPECT_EQ(std::bit_cast<u32>(r.m_vertex_queue->data[0].Q), row.stored);
        // The register keeps what the packet said, unreplaced.
        EXPECT_EQ(std::bit_cast<u32>(r.m_packed_q), row.q);
        EXPECT_EQ(r.m_vertex_queue->data[0].R, 1);
        EXPECT_EQ(r.m_vertex_queue->data[0].G, 2);
        EXPECT_EQ(r.m_vertex_queue->data[0].B, 3);
        EXPECT_EQ(r.m_vertex_queue->data[0].A, 0xFF);
    }
}

TEST_F(KickForms, FusedRunOfFourKeepsTheLastQAndChecksFlushesOnce) {
    DrawRig& r = Make();
    r.Setup(3);
    std::vector<Vtx> vs = {Vtx{0, 0}, Vtx{P(4), 0}, Vtx{0, P(4)}, Vtx{P(9), P(9)}};
    vs[3].q = 0.0f;
    r.Feed(Form::Fused, vs);
    EXPECT_EQ(r.PendingIndices(), (std::vector<u16>{0, 1, 2}));
    EXPECT_EQ(r.m_vertex_queue->count, 4u);
    EXPECT_EQ(std::bit_cast<u32>(r.m_packed_q), 0u);
}

// The fused handler with no vertex reads nothing before or after its registers and leaves Q as the
// previous tag left it.
TEST_F(KickForms, FusedRunOfNoVertexReadsNothing) {
    DrawRig& r = Make();
    r.Setup(3);
    r.m_packed_q = 3.0f;
    // The quadword just before the run holds an STQ with Q 7.0: it belongs to no vertex of the run.
    alignas(16) GIFPackedReg regs[3] = {};
    regs[0].STQ.Q = std::bit_cast<u32>(7.0f);
    r.GIFPackedRegHandlerSTQRGBAXYZF2<3u, false>(&regs[3], 0);
    EXPECT_EQ(r.m_packed_q, 3.0f);
    EXPECT_EQ(r.m_vertex_queue->count, 0u);
}

TEST_F(KickForms, SpriteTakesTheSecondCornersQWithStq) {
    for (bool fst : {false, true}) {
        SCOPED_TRACE(fst);
        DrawRig& r = Make();
        r.Setup(6, fst ? kFST : 0);
        std::vector<Vtx> vs = {Vtx{0, 0}, Vtx{P(4), P(4)}};
        vs[0].q = 2.0f;
        vs[1].q = 4.0f;
        r.Feed(Form::AD, vs);
        ASSERT_EQ(r.m_index_queue->count, 2u);
        EXPECT_EQ(r.m_vertex_queue->data[0].Q, fst ? 2.0f : 4.0f);
        EXPECT_EQ(r.m_vertex_queue->data[1].Q, 4.0f);
    }
}

TEST_F(KickForms, DepthAdjustment) {
    const struct {
        u8 mode;
        u32 zpsm;  // written ZBUF PSM (low 4 bits)
        u32 stored;
    } rows[] = {
        {0, 0x0, 0x12345678u}, {1, 0x0, 0x00123478u}, {2, 0x0, 0x00345678u},
        {1, 0x1, 0x00123478u},  // Z24 is stored in 32 bits too
        {1, 0x2, 0x12345678u},  // Z16 is left alone
        {3, 0x0, 0x12345678u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.mode) << " psm " << row.zpsm);
        GSConfig.DepthAdjustment = row.mode;
        DrawRig& r = Make();
        r.Setup(0);
        r.Write({{ZBUF_1, u64{0x100} | (u64{row.zpsm} << 24)}});
        r.Feed(Form::AD, {Vtx{P(4), P(4), false, false, 0x12345678u}});
        EXPECT_EQ(r.m_vertex_queue->data[0].Z, row.stored);
    }
}

// A write that cannot draw leaves most register changes to the next drawing kick; a change of the
// offset or of the primitive class is judged at once.
TEST_F(KickForms, SkipGateOfStoringWrites) {
    const struct {
        const char* name;
        std::pair<u8, u64> change;
        bool flushed_by_store;
    } rows[] = {
        {"TEST changed", {TEST_1, 1}, false},
        {"XYOFFSET changed", {XYOFFSET_1, 0x100}, true},
        {"class changed to sprite", {PRIM, 6}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawRig& r = Make();
        r.Setup(3);
        r.Feed(Form::AD, {Vtx{0, 0}, Vtx{P(4), 0}, Vtx{0, P(4)}});
        r.Write({row.change});
        r.Feed(Form::AD, {Vtx{P(9), P(9), false, true}});
        EXPECT_EQ(r.draws.size(), row.flushed_by_store ? 1u : 0u);
        r.Feed(Form::AD, {Vtx{P(9), P(9)}});
        EXPECT_EQ(r.draws.size(), 1u);
    }
}

// The same with the ADC bit of PACKED data.
TEST_F(KickForms, SkipGateOfAdcVertices) {
    DrawRig& r = Make();
    r.Setup(3);
    r.Feed(Form::Packed, {Vtx{0, 0}, Vtx{P(4), 0}, Vtx{0, P(4)}});
    r.Write({{TEST_1, 1}});
    r.Feed(Form::Packed, {Vtx{P(9), P(9), true}});
    EXPECT_TRUE(r.draws.empty());
    // The fused run checks once before its first vertex, whatever that vertex's ADC bit.
    r.Feed(Form::Fused, {Vtx{P(9), P(9), true}});
    EXPECT_EQ(r.draws.size(), 1u);
}

// A renderer without a coverage answer of its own: an AA1 triangle is drawn unwidened.
class PlainState final : public GSState {
public:
    int draws = 0;
    void Draw() override { draws++; }
};

TEST_F(KickForms, StateWithoutCoverageAnswerDoesNotWiden) {
    std::unique_ptr<PlainState> s(new PlainState());
    Packet p;
    p.AD({{FRAME_1, u64{10} << 16}, {SCISSOR_1, Scissor(0, 639, 0, 447)}, {PRIM, PrimValue(3, kAA1)}});
    for (const auto& [x, y] : {std::pair<u16, u16>{P(5), P(5)}, {P(6), P(5)}, {P(5), P(6)}})
        p.AD({{XYZ2, u64{x} | (u64{y} << 16)}});
    s->Transfer<3>(p.bytes.data(), p.Qwords());
    EXPECT_EQ(s->m_index_queue->count, 3u);
    EXPECT_EQ(s->m_draw_rect, GSVector4i(5, 5, 6, 6));
}

}  // namespace
}  // namespace drawtest
