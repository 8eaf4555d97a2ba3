// Buffered draws: up to three draws wait in slots of their own while the registers alternate, the
// overlap test that ends them when a primitive would land on what a waiting draw covers, and the
// slots' order and compaction around a flush.
#include "tests/zorvexgs_state/draw_rig.h"

#include <vector>

namespace drawtest {
namespace {

constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

Vtx A(int x, int y) { return Vtx{P(x), P(y)}; }

std::vector<Vtx> Tri(int x, int y, int s = 4) { return {A(x, y), A(x + s, y), A(x, y + s)}; }

constexpr u64 kZGequal = (u64{1} << 16) | (u64{2} << 17);
// Cs blended over Cd by a fixed factor.
constexpr u64 Alpha(u32 fix) { return (u64{1} << 2) | (u64{2} << 4) | (u64{1} << 6) | (u64{fix} << 32); }

class DrawBuffered : public DrawTest {
protected:
    DrawRig& MakeBuffered() {
        GSConfig.BufferedDraws = true;
        return Make();
    }
};

TEST_F(DrawBuffered, AlternatingStatesWaitInTheirOwnSlots) {
    DrawRig& r = MakeBuffered();
    r.Setup(3, kABE);
    r.Write({{TEST_1, kZGequal}, {ALPHA_1, Alpha(0x40)}});
    r.Feed(Form::AD, Tri(0, 0));
    r.Write({{ALPHA_1, Alpha(0x50)}});
    r.Feed(Form::AD, Tri(10, 0));
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(r.m_draw_slot_count, 2);
    EXPECT_EQ(r.m_draw_slot, 1);
    // Back to the first state: its slot takes the next triangle.
    r.Write({{ALPHA_1, Alpha(0x40)}});
    r.Feed(Form::AD, Tri(20, 0));
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(r.m_draw_slot, 0);
    EXPECT_EQ(r.m_index_queues[0].count, 6u);
    EXPECT_EQ(r.m_index_queues[1].count, 3u);

    r.Flush(GSFlushReason::CLUTCHANGE);
    ASSERT_EQ(r.draws.size(), 2u);
    // Oldest first; the current slot gets the caller's reason, the other the context change.
    EXPECT_EQ(r.draws[0].indices.size(), 6u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CLUTCHANGE));
    EXPECT_EQ(r.draws[1].indices.size(), 3u);
    EXPECT_EQ(r.draws[1].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
    EXPECT_EQ(r.draws[1].n, r.draws[0].n + 1);
    EXPECT_EQ(r.draws[0].vertices[3].X, P(20));
    EXPECT_EQ(r.m_draw_slot_count, 1);
    EXPECT_EQ(r.m_draw_slot, 0);
}

TEST_F(DrawBuffered, OffMeansOneSlotAndAFlush) {
    DrawRig& r = Make();
    r.Setup(3, kABE);
    r.Write({{TEST_1, kZGequal}, {ALPHA_1, Alpha(0x40)}});
    r.Feed(Form::AD, Tri(0, 0));
    r.Write({{ALPHA_1, Alpha(0x50)}});
    r.Feed(Form::AD, Tri(10, 0));
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.m_draw_slot_count, 1);
}

TEST_F(DrawBuffered, PushBufferAtThreeSlotsFlushesThemAll) {
    DrawRig& r = MakeBuffered();
    r.Setup(3);
    r.Feed(Form::AD, Tri(10, 10));
    r.PushBuffer();
    r.Feed(Form::AD, Tri(20, 10));
    r.PushBuffer();
    r.Feed(Form::AD, Tri(30, 10));
    EXPECT_EQ(r.m_draw_slot_count, 3);
    EXPECT_TRUE(r.draws.empty());
    r.PushBuffer();
    ASSERT_EQ(r.draws.size(), 3u);
    for (const DrawRecord& d : r.draws)
        EXPECT_EQ(d.reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
    EXPECT_EQ(r.draws[0].vertices[0].X, P(10));
    EXPECT_EQ(r.draws[2].vertices[0].X, P(30));
    EXPECT_EQ(r.m_draw_slot_count, 1);
}

TEST_F(DrawBuffered, SlotZeroFlushedAloneMovesTheOthersDown) {
    DrawRig& r = MakeBuffered();
    r.Setup(3);
    r.Feed(Form::AD, Tri(10, 10));
    r.PushBuffer();
    r.Feed(Form::AD, Tri(20, 10));
    r.PushBuffer();
    r.Feed(Form::AD, Tri(30, 10));
    r.FlushBuffers(true, false, GSFlushReason::CONTEXTCHANGE);
    r.ResetDrawBufferIdx();
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.m_draw_slot_count, 2);
    EXPECT_EQ(r.m_draw_slot, 1);
    EXPECT_EQ(r.m_index_queue, &r.m_index_queues[1]);
    EXPECT_EQ(r.m_index_queues[0].count, 3u);
    EXPECT_EQ(r.m_vertex_queues[0].data[0].X, P(20));
    EXPECT_EQ(r.m_vertex_queues[1].data[0].X, P(30));
    EXPECT_EQ(r.m_index_queues[2].count, 0u);
}

TEST_F(DrawBuffered, NewSlotTakesTheUnfinishedPrimitiveOfTheSameType) {
    for (bool same_type : {true, false}) {
        SCOPED_TRACE(same_type);
        DrawRig& r = MakeBuffered();
        r.Setup(3);
        r.Feed(Form::AD, Tri(10, 10));
        r.Feed(Form::AD, {A(40, 40), A(50, 40)});
        if (!same_type)
            r.m_environment.PRIM.PRIM = 4;
        r.PushBuffer();
        const GSVertexQueue& q = *r.m_vertex_queue;
        EXPECT_EQ(r.m_draw_slot, 1);
        EXPECT_EQ(q.start, 0u);
        EXPECT_EQ(q.indexed, 0u);
        EXPECT_EQ(q.count, same_type ? 2u : 0u);
        if (same_type) {
            EXPECT_EQ(q.data[1].X, P(50));
            EXPECT_EQ(q.xy[1].x, P(50));
            EXPECT_EQ(q.xy_count, 2u);
            // The old slot keeps its copy.
            EXPECT_EQ(r.m_vertex_queues[0].count, 5u);
            r.m_environment.PRIM.PRIM = 3;
            r.Feed(Form::AD, {A(40, 50)});
            EXPECT_EQ(r.PendingIndices(), (std::vector<u16>{0, 1, 2}));
        }
    }
}

// The overlap test of a slot just opened or resumed: a primitive inside what the slot already drew,
// or over a slot after it whose alpha test can fail, ends the draws.
TEST_F(DrawBuffered, OverlapWithTheBufferedDraws) {
    const struct {
        const char* name;
        std::vector<Vtx> prim;  // two waiting vertices and the new one
        u64 next_test;          // TEST of the slot after the current one
        GSVector4i next_rect;
        bool armed;
        bool overlap;
    } rows[] = {
        {"inside the slot's rectangle", {A(11, 11), A(19, 11), A(11, 19)}, 0, {}, true, true},
        {"equal to it, edges included", {A(10, 10), A(20, 20), A(10, 15)}, 0, {}, true, true},
        {"one pixel beyond it", {A(10, 10), A(21, 20), A(10, 15)}, 0, {}, true, false},
        {"sharing two corners with the last triangle", {A(20, 10), A(10, 20), A(20, 20)}, 0, {}, true, false},
        {"repeating the last triangle", {A(10, 10), A(20, 10), A(10, 20)}, 0, {}, true, true},
        {"over a next slot whose alpha test can fail", {A(35, 35), A(45, 35), A(35, 45)}, 1 | (5u << 1),
         {30, 30, 40, 40}, true, true},
        {"over a next slot whose alpha test always passes", {A(35, 35), A(45, 35), A(35, 45)}, 1 | (1u << 1),
         {30, 30, 40, 40}, true, false},
        {"touching the next slot along an edge", {A(40, 30), A(50, 30), A(40, 40)}, 1 | (5u << 1), {30, 30, 40, 40},
         true, false},
        {"not armed", {A(11, 11), A(19, 11), A(11, 19)}, 0, {}, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawRig& r = MakeBuffered();
        r.Setup(3);
        r.Feed(Form::AD, {A(10, 10), A(20, 10), A(10, 20)});
        ASSERT_EQ(r.m_draw_rect, GSVector4i(10, 10, 20, 20));
        r.SetDrawBuffDirty();
        r.m_draw_slot_count = 2;
        r.m_draw_slots[1].env.CTXT[0].TEST.U64 = row.next_test;
        r.m_draw_slots[1].rect = row.next_rect;
        r.m_slot_opened = row.armed;
        r.Feed(Form::AD, {row.prim[0], row.prim[1]});
        EXPECT_EQ(r.m_slot_opened, row.armed);
        r.m_current_vertex.X = row.prim[2].x;
        r.m_current_vertex.Y = row.prim[2].y;
        EXPECT_EQ(r.CheckOverlapVerts(3), row.overlap);
        EXPECT_FALSE(r.m_slot_opened);
    }
}

// A slot just opened is the last in use and its saved rectangle is still empty, so only a primitive
// inside pixel (0, 0) meets it. The flush draws slot 0, slot 1 moves down to slot 0 with the two
// vertices already stored, and the third must land beside them there.
TEST_F(DrawBuffered, VertexAfterAnOverlapFlushLandsBesideItsPrimitive) {
    DrawRig& r = MakeBuffered();
    r.Setup(3);
    r.Feed(Form::AD, Tri(10, 10));
    r.PushBuffer();
    ASSERT_EQ(r.m_draw_slot, 1);
    r.Feed(Form::AD, {Vtx{0, 0}, Vtx{15, 0}});
    r.Feed(Form::AD, {Vtx{0, 15}});
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
    EXPECT_EQ(r.m_draw_slot_count, 1);
    EXPECT_EQ(r.m_draw_slot, 0);
    EXPECT_EQ(r.m_vertex_queue, &r.m_vertex_queues[0]);
    EXPECT_EQ(r.PendingIndices(), (std::vector<u16>{0, 1, 2}));
    const GSVertexQueue& q = r.m_vertex_queues[0];
    ASSERT_EQ(q.count, 3u);
    EXPECT_EQ(q.data[1].X, 15);
    EXPECT_EQ(q.data[2].Y, 15);
    EXPECT_EQ(r.m_vertex_queues[1].count, 0u);
}

// A vertex that draws nothing still takes the overlap test of a slot just opened: the flag is used
// up by the write that would complete a primitive, whatever it draws.
TEST_F(DrawBuffered, StoringWriteTakesTheOverlapTest) {
    DrawRig& r = MakeBuffered();
    r.Setup(3);
    r.Feed(Form::AD, Tri(10, 10));
    r.PushBuffer();
    r.Feed(Form::AD, {Vtx{0, 0, false, true}});
    EXPECT_TRUE(r.m_slot_opened);
    r.Feed(Form::AD, {Vtx{15, 0, false, true}, Vtx{0, 15, false, true}});
    EXPECT_FALSE(r.m_slot_opened);
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
    EXPECT_EQ(r.m_index_queue->count, 0u);
}

}  // namespace
}  // namespace drawtest
