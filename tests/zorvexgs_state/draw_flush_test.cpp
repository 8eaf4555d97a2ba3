// Flushes: what the renderer's Draw receives, what an unfinished primitive carries into the next
// draw, the vertex-count limits of each class, the vertical-sync filter and the reason texts.
#include "tests/zorvexgs_state/draw_rig.h"

#include "GS/GSPerfMon.h"

#include <string>
#include <vector>

namespace drawtest {
namespace {

// Feeds vertices to a rig, flushes by an explicit reason or by reaching a vertex limit, and
// compares the recorded draws with what still waits in the vertex and index queues. Where a
// primitive is left unfinished or a strip goes on, more vertices are fed to show that the carried
// ones join them correctly. Other tests follow the side effects of a flush, on the draw counters
// and on the palette, and the growth of the queues. Positions are in sixteenths of a pixel, so
// P(4) is 64.
constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

// Takes raw sixteenths of a pixel, so callers wrap whole pixels in P.
Vtx A(u16 x, u16 y) { return Vtx{x, y}; }

class DrawFlush : public DrawTest {};

// The lookup goes by the exact value, not by bits: 0x0006 joins 0x0002 and 0x0004, and 0x9000
// joins 0x8000 and 0x1000, yet both give UNKNOWN. The values 0, 1 and 0x10000 check the ends of
// the range.
TEST_F(DrawFlush, ReasonTexts) {
    const struct {
        u32 value;
        const char* text;
    } rows[] = {
        {0x0000, "UNKNOWN"},
        {0x0001, "UNKNOWN"},
        {0x0002, "RESET"},
        {0x0004, "CONTEXT CHANGE"},
        {0x0006, "UNKNOWN"},
        {0x0008, "CLUT CHANGE (RELOAD REQ)"},
        {0x0010, "GS TRANSFER"},
        {0x0020, "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT"},
        {0x0040, "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER"},
        {0x0080, "GS UPLOAD OVERWRITES CURRENT ZBUFFER"},
        {0x0100, "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT"},
        {0x0200, "DOWNLOAD FIFO"},
        {0x0400, "SAVESTATE"},
        {0x0800, "LOAD SAVESTATE"},
        {0x1000, "AUTOFLUSH OVERLAP DETECTED"},
        {0x2000, "VSYNC"},
        {0x4000, "GS REOPEN"},
        {0x8000, "VERTEX COUNT"},
        {0x10000, "UNKNOWN"},
        {0x9000, "UNKNOWN"},
    };
    for (const auto& r : rows)
        EXPECT_STREQ(GSState::GetFlushReasonString(static_cast<GSFlushReason>(r.value)), r.text) << r.value;
}

// A flush with an unfinished primitive: what stays in the queue, and how the next vertices complete
// it in the new draw.
TEST_F(DrawFlush, CarryOverPerType) {
    const struct {
        const char* name;
        u32 prim;
        std::vector<Vtx> before;
        // Indices, not vertices: a strip of four vertices makes two triangles and so draws six.
        u32 drawn_indices;
        // Vertices that must remain in the queue after the flush, moved to its front.
        u32 carried;
        std::vector<Vtx> after;
        // Counted from zero again, since the carried vertices come first and the new ones follow.
        // Two carried strip vertices and one new one give 0, 1, 2.
        std::vector<u16> indices_after;
    } rows[] = {
        {"points carry nothing", 0, {A(P(1), P(1)), A(P(2), P(2))}, 2, 0, {A(P(3), P(3))}, {0}},
        {"line list carries its waiting vertex", 1, {A(P(1), P(1)), A(P(2), P(2)), A(P(3), P(3))}, 2, 1,
         {A(P(9), P(9))}, {0, 1}},
        {"line strip carries its last vertex", 2, {A(P(1), P(1)), A(P(2), P(2)), A(P(3), P(2))}, 4, 1,
         {A(P(9), P(9))}, {0, 1}},
        {"triangle list carries one waiting vertex", 3, {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(8), P(8))}, 3, 1,
         {A(P(9), P(8)), A(P(8), P(9))}, {0, 1, 2}},
        {"triangle list carries two waiting vertices", 3,
         {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(8), P(8)), A(P(9), P(8))}, 3, 2, {A(P(8), P(9))}, {0, 1, 2}},
        {"strip carries two", 4, {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(4), P(4))}, 6, 2, {A(0, P(8))}, {0, 1, 2}},
        {"fan carries its centre and last vertex", 5, {A(0, 0), A(P(4), 0), A(P(4), P(4)), A(0, P(4))}, 6, 2,
         {A(P(4), P(8))}, {0, 1, 2}},
        {"sprite carries its waiting corner", 6, {A(0, 0), A(P(2), P(2)), A(P(5), P(5))}, 2, 1, {A(P(7), P(7))},
         {0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawRig& r = Make();
        r.Setup(row.prim);
        r.Feed(Form::AD, row.before);
        r.Flush(GSFlushReason::CONTEXTCHANGE);
        ASSERT_EQ(r.draws.size(), 1u);
        EXPECT_EQ(r.draws[0].indices.size(), row.drawn_indices);
        EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
        EXPECT_EQ(r.m_vertex_queue->count, row.carried);
        EXPECT_EQ(r.m_vertex_queue->start, 0u);
        EXPECT_EQ(r.m_index_queue->count, 0u);
        // With nothing pending, no context is bound to a draw and the reason is back to its
        // neutral value, so neither can leak into the next draw.
        EXPECT_EQ(r.m_draw_context, -1);
        EXPECT_EQ(r.m_flush_reason, static_cast<u32>(GSFlushReason::UNKNOWN));
        // The carried vertices are the last ones before the flush (the fan's first is its centre).
        if (row.carried >= 1) {
            // The newest vertex sits last among the carried ones, whether one or two were kept.
            const Vtx& last = row.before.back();
            EXPECT_EQ(r.m_vertex_queue->data[row.carried - 1].X, last.x);
            EXPECT_EQ(r.m_vertex_queue->data[row.carried - 1].Y, last.y);
        }
        // A fan cannot simply keep its last two vertices. Of the four fed here it keeps the first
        // and the fourth, because each later triangle needs the centre again.
        if (row.prim == 5) {
            EXPECT_EQ(r.m_vertex_queue->data[0].X, row.before[0].x);
            EXPECT_EQ(r.m_vertex_queue->data[0].Y, row.before[0].y);
        }
        r.Feed(Form::AD, row.after);
        EXPECT_EQ(r.PendingIndices(), row.indices_after);
        // The completed primitive only waits; finishing it must not cause another draw.
        EXPECT_EQ(r.draws.size(), 1u);
    }
}

// Index counts stay within 16 bits: each class flushes right after the primitive that takes the
// vertex count past its limit, and not one primitive earlier.
TEST_F(DrawFlush, VertexCountLimits) {
    const struct {
        const char* name;
        u32 prim;
        u32 n;
        // The largest number of primitives that still waits. In vertices that is 16378 for points,
        // 8189 * 2 = 16378 for lines, 21843 * 3 = 65529 for triangles and 16382 * 2 = 32764 for
        // sprites; one more primitive must flush.
        u32 prims_without_flush;
    } rows[] = {
        {"points", 0, 1, 16378},
        {"lines", 1, 2, 8189},
        {"triangles", 3, 3, 21843},
        {"sprites", 6, 2, 16382},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawRig& r = Make();
        r.Setup(row.prim);
        // The corners differ, so that no triangle or line is dropped as degenerate; a dropped
        // primitive would add no indices and upset the counts. Lines use the first two corners.
        const Vtx corner[3] = {A(0, 0), A(P(2), 0), A(0, P(2))};
        const Vtx sprite[2] = {A(0, 0), A(P(2), P(2))};
        std::vector<Vtx> one;
        for (u32 i = 0; i < row.n; i++)
            one.push_back(row.prim == 6 ? sprite[i] : corner[i]);
        if (row.prim == 0)
            one[0] = A(P(3), P(3));
        std::vector<Vtx> run;
        for (u32 k = 0; k < row.prims_without_flush; k++)
            run.insert(run.end(), one.begin(), one.end());
        // Fed in pieces of at most 30000 vertices. That number divides by 1, 2 and 3, so no piece
        // ends inside a primitive; the 65529 triangle vertices go in as 30000, 30000 and 5529.
        for (size_t at = 0; at < run.size(); at += 30000)
            r.Feed(Form::Fused,
                   std::vector<Vtx>(run.begin() + at, run.begin() + std::min(run.size(), at + 30000)));
        EXPECT_TRUE(r.draws.empty());
        EXPECT_EQ(r.m_vertex_queue->count, row.prims_without_flush * row.n);
        r.Feed(Form::Fused, one);
        ASSERT_EQ(r.draws.size(), 1u);
        EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::VERTEXCOUNT));
        // The primitive that crosses the limit belongs to the flushed draw, which is why the queue
        // is empty afterwards.
        EXPECT_EQ(r.draws[0].indices.size(), (row.prims_without_flush + 1) * row.n);
        EXPECT_EQ(r.m_vertex_queue->count, 0u);
        // An index that wrapped or pointed past the end would name a vertex the draw never
        // received. ASSERT stops at the first bad one instead of reporting thousands.
        for (u16 i : r.draws[0].indices)
            ASSERT_LT(i, r.draws[0].count);
    }
}

// A strip and a fan go on across a vertex-count flush.
TEST_F(DrawFlush, StripAndFanContinueAfterVertexCount) {
    for (u32 prim : {4u, 5u}) {
        SCOPED_TRACE(prim);
        DrawRig& r = Make();
        r.Setup(prim);
        // Any three neighbours of the strip, and the centre with any two rim neighbours, are distinct.
        const Vtx cycle[3] = {A(P(1), P(1)), A(P(9), P(1)), A(P(1), P(9))};
        std::vector<Vtx> run;
        if (prim == 5)
            run.push_back(A(P(5), P(5)));
        // Stops at 65532 vertices in all, the fan's centre included, so the flush comes with the
        // last vertex fed. Any later vertex would add to the two that are carried.
        for (u32 i = 0; run.size() < 65532; i++)
            run.push_back(cycle[prim == 5 ? 1 + (i & 1) : i % 3]);
        for (size_t at = 0; at < run.size(); at += 30000)
            r.Feed(Form::Fused,
                   std::vector<Vtx>(run.begin() + at, run.begin() + std::min(run.size(), at + 30000)));
        ASSERT_EQ(r.draws.size(), 1u);
        EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::VERTEXCOUNT));
        EXPECT_EQ(r.m_vertex_queue->count, 2u);
        // One vertex is enough to complete a triangle with the two carried ones. Had the assembly
        // started over, it would take three.
        r.Feed(Form::Fused, {A(P(20), P(20))});
        EXPECT_EQ(r.PendingIndices(), (std::vector<u16>{0, 1, 2}));
    }
}

// No read circuit is enabled here, so the vertical sync has no reason to draw and must leave
// indices, vertices and the covered rectangle untouched. The second flush then draws the same
// triangle, under its own reason and not VSYNC.
TEST_F(DrawFlush, VsyncKeepsADrawNoCircuitShows) {
    DrawRig& r = Make();
    r.Setup(3);
    r.Feed(Form::AD, {A(0, 0), A(P(4), 0), A(0, P(4))});
    r.Flush(GSFlushReason::VSYNC);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(r.m_index_queue->count, 3u);
    EXPECT_EQ(r.m_vertex_queue->count, 3u);
    EXPECT_EQ(r.m_draw_rect, GSVector4i(0, 0, 4, 4));
    r.Flush(GSFlushReason::CLUTCHANGE);
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CLUTCHANGE));
    EXPECT_EQ(r.draws[0].draw_rect, GSVector4i(0, 0, 4, 4));
}

TEST_F(DrawFlush, VsyncDrawsIntoADisplayedBuffer) {
    DrawRig& r = Make();
    r.Setup(3);
    GSPCRTCRegs::ReadCircuit& c = r.m_read_circuits.circuits[1];
    // The circuit has to describe the buffer the draw writes: base 0, a width of 10 units of 64
    // pixels, which is 640, and format 0. The triangle at the origin lies inside the displayed 640
    // x 448 area.
    c.enabled = true;
    c.fbp = 0;
    c.fbw = 10;
    c.psm = 0;
    c.source_rect = GSVector4i(0, 0, 640, 448);
    r.Feed(Form::AD, {A(0, 0), A(P(4), 0), A(0, P(4))});
    r.Flush(GSFlushReason::VSYNC);
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::VSYNC));
}

// A draw whose depth test can never pass reaches no renderer, yet it uses up a draw number, counts
// in the statistics and empties the queue.
TEST_F(DrawFlush, DepthNeverIsCountedNotDrawn) {
    DrawRig& r = Make();
    r.Setup(3);
    // ZTE on, ZTST NEVER.
    r.Write({{TEST_1, u64{1} << 16}});
    r.Feed(Form::AD, {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(4), 0), A(P(8), 0), A(P(4), P(4))});
    // These counters outlive a single rig, so the test compares against their values just before
    // the flush, not against fixed numbers.
    const u64 n = GSState::s_n;
    const double draws = g_perfmon.GetCounter(GSPerfMon::Draw);
    const double prims = g_perfmon.GetCounter(GSPerfMon::Prim);
    r.Flush(GSFlushReason::CONTEXTCHANGE);
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(GSState::s_n, n + 1);
    EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Draw), draws + 1);
    // Six vertices as a triangle list are two primitives, though they count as one draw.
    EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Prim), prims + 2);
    EXPECT_EQ(r.m_index_queue->count, 0u);
}

TEST_F(DrawFlush, DrawSeesTheQueuedEnvironmentAndItsNumber) {
    DrawRig& r = Make();
    r.Setup(6, kFST);
    r.Feed(Form::AD, {A(0, 0), A(P(2), P(2))});
    // A new FRAME for the next draw; the pending one keeps its own.
    r.Write({{FRAME_1, (u64{10} << 16) | 0x20}});
    // The second sprite is what shows the split: the first is drawn with FRAME base 0, while this
    // one waits under base 0x20.
    r.Feed(Form::AD, {A(0, 0), A(P(2), P(2))});
    ASSERT_EQ(r.draws.size(), 1u);
    EXPECT_EQ(r.draws[0].frame.FBP, 0u);
    EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::CONTEXTCHANGE));
    EXPECT_EQ(r.draws[0].prim.PRIM, 6u);
    // The number belongs to the draw just made and does not move while the second sprite waits;
    // the next flush raises it by one.
    EXPECT_EQ(r.draws[0].n, GSState::s_n);
    r.Flush(GSFlushReason::CONTEXTCHANGE);
    ASSERT_EQ(r.draws.size(), 2u);
    EXPECT_EQ(r.draws[1].frame.FBP, 0x20u);
    EXPECT_EQ(r.draws[1].n, r.draws[0].n + 1);
    // Back on the live environment after the draw.
    EXPECT_EQ(r.m_prim_reg, &r.m_environment.PRIM);
    EXPECT_EQ(r.m_current_context, &r.m_environment.CTXT[0]);
}

// A fan whose triangles are all dropped keeps adding rim vertices without an index; once past what
// 16-bit indices can name, the later triangles pointed at wrapped positions.
TEST_F(DrawFlush, FanOfManyCulledRimVerticesKeepsIndicesInRange) {
    DrawRig& r = Make();
    r.Setup(5);
    const Vtx centre = A(P(100), P(100));
    const Vtx rim = A(P(10), P(10));  // every rim triangle has two equal corners
    std::vector<Vtx> run{centre};
    // More vertices than 16 bits can count, and none of them gets an index, so a limit that looked
    // only at queued indices would not be reached.
    run.insert(run.end(), 70000, rim);
    for (size_t at = 0; at < run.size(); at += 30000)
        r.Feed(Form::Fused, std::vector<Vtx>(run.begin() + at, run.begin() + std::min(run.size(), at + 30000)));
    EXPECT_EQ(r.m_index_queue->count, 0u);
    // 70001 vertices went in, so the queue must have let go of rim vertices that no index names.
    // The bound is one below the 65532 at which a strip or fan flushes.
    EXPECT_LE(r.m_vertex_queue->count, 65531u);
    const Vtx v1 = A(P(200), P(10)), v2 = A(P(200), P(200));
    // Both new triangles have distinct corners: centre, last rim vertex, v1, and then centre, v1,
    // v2. They need the centre and the last rim vertex to have survived the discarding.
    r.Feed(Form::Fused, {v1, v2});
    const std::vector<u16> idx = r.PendingIndices();
    ASSERT_EQ(idx.size(), 6u);
    const GSVertexQueue& q = *r.m_vertex_queue;
    for (u16 i : idx)
        EXPECT_LT(i, q.count);
    // Compares positions instead of index values, because where the kept vertices end up in the
    // queue is not what this test fixes.
    auto at = [&](int k) { return std::pair<int, int>(q.data[idx[k]].X, q.data[idx[k]].Y); };
    using XY = std::pair<int, int>;
    EXPECT_EQ(at(0), XY(centre.x, centre.y));
    EXPECT_EQ(at(1), XY(rim.x, rim.y));
    EXPECT_EQ(at(2), XY(v1.x, v1.y));
    EXPECT_EQ(at(3), XY(centre.x, centre.y));
    EXPECT_EQ(at(4), XY(v1.x, v1.y));
    EXPECT_EQ(at(5), XY(v2.x, v2.y));
}

}  // namespace
}  // namespace drawtest

namespace drawtest {
namespace {

// A flushed draw over the palette's source blocks leaves the palette to be reloaded; a draw that
// cannot write there, or writes in another pixel size than the palette's, does not.
TEST_F(DrawFlush, PaletteSourceUnderTheDraw) {
    const struct {
        const char* name;
        // Block address of the palette's source. The sprite covers the 8 x 8 pixels at the start
        // of memory, so 0 lies under it and 0x2000 does not.
        u32 cbp;
        std::vector<std::pair<u8, u64>> writes;
        u32 prim_bits;
        // Whether the flushed draw must leave the palette marked for reloading.
        bool invalid;
    } rows[] = {
        {"draw over the palette", 0, {}, 0, true},
        {"palette elsewhere", 0x2000, {}, 0, false},
        {"every colour bit masked", 0, {{FRAME_1, (u64{10} << 16) | (u64{0xFFFFFFFF} << 32)}}, 0, false},
        {"alpha never passes and only depth is written", 0, {{TEST_1, 1u | (2u << 12)}}, 0, false},
        {"16-bit frame, 32-bit palette", 0, {{FRAME_1, (u64{10} << 16) | (u64{0x02} << 24)}}, 0, false},
        {"textured with a palette format", 0, {{TEX0_1, (u64{0x13} << 20) | (u64{4} << 26) | (u64{4} << 30)}}, kTME,
         false},
        {"textured with a colour format", 0, {{TEX0_1, (u64{4} << 26) | (u64{4} << 30)}}, kTME, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DrawRig& r = Make();
        r.Setup(6, row.prim_bits);
        for (const auto& w : row.writes)
            r.Write({w});
        GSClut& clut = r.m_local_mem.m_clut;
        // Clears the mark first, so that one seen at the end can only come from what follows. The
        // palette fields are set after the row's registers, so a TEX0 write among those cannot
        // replace them.
        clut.m_write.dirty = 0;
        clut.m_write.TEX0.CPSM = 0;
        // Places the address in the CBP field of a TEX0 value, which starts at bit 37. The
        // widening to 64 bits has to come before the shift, or the address would be lost.
        clut.SetNextCLUTTEX0(u64{row.cbp} << 37);
        r.Feed(Form::AD, {Vtx{0, 0}, Vtx{P(8), P(8)}});
        r.Flush(GSFlushReason::CONTEXTCHANGE);
        // Only bit 1 of the result is looked at; other bits may be set without failing the row.
        EXPECT_EQ((clut.IsInvalid() & 2) != 0, row.invalid);
    }
}

// The queue grows by half from 10,000 vertices and keeps what it held.
TEST_F(DrawFlush, GrowthKeepsVerticesAndIndices) {
    DrawRig& r = Make();
    // Three vertices of the 10,000 are held back from the usable capacity.
    EXPECT_EQ(r.m_vertex_capacity, 9997u);
    r.Setup(0);
    std::vector<Vtx> run;
    // Puts 600 points on each row, so each of the 15000 has a position of its own and a misplaced
    // one shows up. The count stays below the 16378 points that would flush.
    for (int i = 0; i < 15000; i++)
        run.push_back(Vtx{static_cast<u16>(16 * (i % 600)), static_cast<u16>(16 * (i / 600))});
    r.Feed(Form::Fused, run);
    // Two growths: 9997 * 3 / 2 is 14995, less 3 leaves 14992, still short of 15000; 14992 * 3 / 2
    // is 22488, less 3 again.
    EXPECT_EQ(r.m_vertex_capacity, 22488u - 3);
    ASSERT_EQ(r.m_index_queue->count, 15000u);
    // Samples every 997th entry, from 0 to 14955, so both vertices stored before the first growth
    // and vertices stored after it are compared.
    for (u32 i = 0; i < 15000; i += 997) {
        EXPECT_EQ(r.m_index_queue->data[i], i);
        EXPECT_EQ(r.m_vertex_queue->data[i].X, run[i].x);
        EXPECT_EQ(r.m_vertex_queue->data[i].Y, run[i].y);
    }
}

}  // namespace
}  // namespace drawtest

namespace drawtest {
namespace {

// Refuses every request, whatever its size and alignment.
void* FailingAllocator(size_t, size_t) { return nullptr; }

// A queue that cannot grow ends the process with a message naming what failed.
TEST_F(DrawFlush, GrowthThatCannotAllocateEndsTheProcess) {
    DrawRig& r = Make();
    // The statement runs in a child process, so neither the failing allocator nor the abort
    // reaches this one. The expected text is a regular expression that includes the assertion's
    // place in the source, so moving that assertion means updating it here.
    EXPECT_DEATH(
        {
            GSStateSetAllocatorForTesting(FailingAllocator);
            r.GrowVertexBuffer();
        },
        "GS/GSState:3842: assertion failed in function void GrowBuffer.*Memory allocation failed");
    GSStateSetAllocatorForTesting(nullptr);
}

}  // namespace
}  // namespace drawtest
