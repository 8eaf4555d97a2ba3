// The draw queue of GSState: its buffers and slots, the flush that hands a draw to the renderer,
// the tests that decide when the registers or the texture force a flush, and the buffered draws
// that let up to three draws wait together.
#include "GS/GSState.h"

#include "GS/GS.h"
#include "GS/GSUtil.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// One bit for each register that can make a queued draw stale. CheckFlushes tests m_dirty_regs
// against these bits, and BeginDraw clears them, so a set bit means a change since the queued draw
// took its registers.
constexpr u32 kDirtyALPHA = 1u << 0, kDirtyCLAMP = 1u << 1, kDirtyCOLCLAMP = 1u << 2, kDirtyDIMX = 1u << 3,
              kDirtyDTHE = 1u << 4, kDirtyFBA = 1u << 5, kDirtyFOGCOL = 1u << 6, kDirtyFRAME = 1u << 7,
              kDirtyMIPTBP1 = 1u << 8, kDirtyMIPTBP2 = 1u << 9, kDirtyPABE = 1u << 10, kDirtyPRIM = 1u << 11,
              kDirtySCANMSK = 1u << 12, kDirtySCISSOR = 1u << 13, kDirtyTEST = 1u << 14, kDirtyTEX0 = 1u << 15,
              kDirtyTEX1 = 1u << 16, kDirtyTEXA = 1u << 17, kDirtyXYOFFSET = 1u << 18, kDirtyZBUF = 1u << 19;

// Values of the alpha test (ATST) and depth test (ZTST) fields. Both count up from NEVER as 0, so
// a test of ATST >= 2 picks the comparisons whose outcome depends on the pixel.
constexpr u32 kATSTNever = 0, kATSTAlways = 1, kZTSTNever = 0, kZTSTGEqual = 2;
// What a failed alpha test still writes: 0 nothing, 1 colour, 2 depth, 3 colour without alpha. Bit
// 0 set therefore means that colour survives a failed test, which is what the AFAIL & 1 tests
// below rely on.
constexpr u32 kAFAILZbOnly = 2;

// Folds the eight PRIM types into classes: 0 points, 1 lines, 2 triangles, 3 sprites, 7 for the
// invalid type. A strip (4) and a fan (5) both give 2, so a change between them does not by itself
// end a queued draw.
u32 PrimClassOf(u32 prim) {
    prim &= 7;
    return prim == 0 ? 0 : prim <= 2 ? 1 : prim <= 5 ? 2 : prim == 6 ? 3 : 7;
}

// The environment registers a draw slot and the queued environment carry: PRIM through PABE. The
// transfer registers belong to no draw.
void CopyEnvHead(GSDrawingEnvironment& dst, const GSDrawingEnvironment& src) {
    dst.PRIM = src.PRIM;
    dst.PRMODECONT = src.PRMODECONT;
    dst.TEXCLUT = src.TEXCLUT;
    dst.SCANMSK = src.SCANMSK;
    dst.TEXA = src.TEXA;
    dst.FOGCOL = src.FOGCOL;
    dst.DIMX = src.DIMX;
    dst.DTHE = src.DTHE;
    dst.COLCLAMP = src.COLCLAMP;
    dst.PABE = src.PABE;
}

// Compares whole 64-bit registers, the PRIM type included. A difference in a register that the
// draw does not use, such as FOGCOL with fog off, still counts as a difference.
bool EnvHeadEqual(const GSDrawingEnvironment& a, const GSDrawingEnvironment& b) {
    return a.PRIM.U64 == b.PRIM.U64 && a.PRMODECONT.U64 == b.PRMODECONT.U64 && a.TEXCLUT.U64 == b.TEXCLUT.U64 &&
           a.SCANMSK.U64 == b.SCANMSK.U64 && a.TEXA.U64 == b.TEXA.U64 && a.FOGCOL.U64 == b.FOGCOL.U64 &&
           a.DIMX.U64 == b.DIMX.U64 && a.DTHE.U64 == b.DTHE.U64 && a.COLCLAMP.U64 == b.COLCLAMP.U64 &&
           a.PABE.U64 == b.PABE.U64;
}

// Registers only; what UpdateScissor and the offsets derive from them is left.
void CopyContextRegs(GSDrawingContext& dst, const GSDrawingContext& src) {
    dst.XYOFFSET = src.XYOFFSET;
    dst.TEX0 = src.TEX0;
    dst.TEX1 = src.TEX1;
    dst.CLAMP = src.CLAMP;
    dst.MIPTBP1 = src.MIPTBP1;
    dst.MIPTBP2 = src.MIPTBP2;
    dst.SCISSOR = src.SCISSOR;
    dst.ALPHA = src.ALPHA;
    dst.TEST = src.TEST;
    dst.FBA = src.FBA;
    dst.FRAME = src.FRAME;
    dst.ZBUF = src.ZBUF;
}

// A whole context, registers and derived values, as sixteen-byte moves: once per draw, where the
// copy the compiler makes of a record this size (a string move) costs more to start than to run.
template <size_t... i>
void CopyQwords(__m128i* d, const __m128i* s, std::index_sequence<i...>) {
    (_mm_store_si128(d + i, _mm_load_si128(s + i)), ...);
}

// The moves are aligned ones, so both records must sit on a sixteen-byte boundary, and the size
// must be a multiple of sixteen or the tail would be left out. The assertion guards the size, not
// the alignment.
void CopyContext(GSDrawingContext& dst, const GSDrawingContext& src) {
    static_assert(sizeof(GSDrawingContext) % 16 == 0 && std::is_trivially_copyable_v<GSDrawingContext>);
    CopyQwords(reinterpret_cast<__m128i*>(&dst), reinterpret_cast<const __m128i*>(&src),
               std::make_index_sequence<sizeof(GSDrawingContext) / 16>());
}

// Disjoint rectangles give a result with z <= x or w <= y rather than an empty marker, so callers
// must test both axes before they use it.
GSVector4i Intersect(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(std::max(a.x, b.x), std::max(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w));
}

int ClampI(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Clamps both corners of a into b. The result equals a exactly when a lies inside b, and a
// rectangle wholly outside collapses to zero width or height: (0,0,10,10) clamped into
// (20,0,30,10) gives x = z = 20. CheckOverlapVerts uses both properties.
GSVector4i ClampInto(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(ClampI(a.x, b.x, b.z), ClampI(a.y, b.y, b.w), ClampI(a.z, b.x, b.z), ClampI(a.w, b.y, b.w));
}

// Grows one buffer, keeping its first `keep` bytes; a failed allocation ends the process, since a
// draw cannot go on without its queue.
void GrowBuffer(void** buffer, size_t new_size, size_t keep, bool vertices) {
    // The new block is filled before the old one is freed. Raw pointers into the old block are
    // stale afterwards, so callers have to read the data pointer again from the queue.
    void* fresh = GSStateAlignedMalloc(new_size, 32);
    if (!fresh) {
        Console.Error("GS: failed to allocate %zu bytes for %s.", new_size, vertices ? "vertices" : "indices");
        zvOnAssertFail("GS/GSState", 3842, "void GrowBuffer(void**, size_t, size_t, bool)", "Memory allocation failed");
    }
    if (*buffer) {
        if (keep)
            std::memcpy(fresh, *buffer, keep);
        _aligned_free(*buffer);
    }
    *buffer = fresh;
}

}  // namespace

// ---- queue and slots ----

void GSState::GrowVertexBuffer() {
    // Grows by half, with a floor of 10000 vertices, and reports three fewer than were allocated
    // as the capacity. From zero this gives 10000 allocated and 9997 usable; the next call
    // computes 3 * 9997 / 2 = 14995 and leaves 14992 usable.
    const u32 n = std::max(3 * m_vertex_capacity / 2, 10000u);
    const size_t vbytes = static_cast<size_t>(n) * sizeof(GSVertex);
    const size_t ibytes = static_cast<size_t>(n) * 6 * sizeof(u16);
    // The three slots share one m_vertex_capacity, so they must grow together, or a switch to
    // another slot would leave that number wrong for its buffers. The queue records stay where
    // they are, which keeps m_vertex_queue and m_index_queue valid.
    for (int i = 0; i < 3; i++) {
        GSVertexQueue& v = m_vertex_queues[i];
        GrowBuffer(reinterpret_cast<void**>(&v.data), vbytes, static_cast<size_t>(v.count) * sizeof(GSVertex), true);
        // Scratch contents are not carried over; nothing may be expected to survive in there
        // across a growth.
        GrowBuffer(reinterpret_cast<void**>(&v.scratch), vbytes, 0, true);
        GSIndexQueue& x = m_index_queues[i];
        GrowBuffer(reinterpret_cast<void**>(&x.data), ibytes, static_cast<size_t>(x.count) * sizeof(u16), false);
    }
    GrowBuffer(reinterpret_cast<void**>(&m_draw_vertex_copy.data), vbytes,
               static_cast<size_t>(m_vertex_queue->count) * sizeof(GSVertex), true);
    GrowBuffer(reinterpret_cast<void**>(&m_draw_index_copy.data), ibytes,
               static_cast<size_t>(m_index_queue->count) * sizeof(u16), false);
    m_vertex_capacity = n - 3;
}

// Drops every queued draw and starts again from the smallest buffers. The capacity is zeroed so
// that GrowVertexBuffer returns to its floor, the records are cleared so that it does not free the
// old pointers a second time, and the queue pointers are set first because it reads their counts.
void GSState::ResetDrawBuffers() {
    m_draw_slot_count = 1;
    m_vertex_capacity = 0;
    for (int i = 0; i < 3; i++) {
        GSVertexQueue& v = m_vertex_queues[i];
        if (v.data)
            _aligned_free(v.data);
        if (v.scratch)
            _aligned_free(v.scratch);
        v = GSVertexQueue{};
        GSIndexQueue& x = m_index_queues[i];
        if (x.data)
            _aligned_free(x.data);
        x = GSIndexQueue{};
        m_draw_slots[i] = GSDrawSlot{};
        m_draw_slots[i].dirty_regs = 0xFFFF;
    }
    m_draw_slot = 0;
    m_vertex_queue = &m_vertex_queues[0];
    m_index_queue = &m_index_queues[0];
    GrowVertexBuffer();
    ResetDrawBufferIdx();
}

// Closes the gaps after a flush. The current slot is kept even when empty, since the next vertices
// are assembled there. With index counts 0, 12, 0 and slot 2 current, slot 1 moves to 0, slot 2
// moves to 1, and the current slot becomes 1 of 2.
void GSState::ResetDrawBufferIdx() {
    if (!GSConfig.BufferedDraws || m_draw_slot_count <= 1) {
        m_draw_slot_count = 1;
        m_draw_slot = 0;
    } else {
        // Slots flushed empty go; the rest keep their order, so older draws stay first.
        int k = 0;
        int current = 0;
        for (int j = 0; j < m_draw_slot_count; j++) {
            const bool keep = m_index_queues[j].count != 0 || j == m_draw_slot;
            if (!keep)
                continue;
            if (j == m_draw_slot)
                current = k;
            if (k != j) {
                GSVertexQueue& dv = m_vertex_queues[k];
                const GSVertexQueue& sv = m_vertex_queues[j];
                // Here j is greater than k, so the target slot has either moved down already or
                // been dropped. Going upwards is what keeps a slot from being overwritten before
                // it is copied.
                std::memcpy(dv.data, sv.data, static_cast<size_t>(sv.count) * sizeof(GSVertex));
                std::memcpy(m_index_queues[k].data, m_index_queues[j].data,
                            static_cast<size_t>(m_index_queues[j].count) * sizeof(u16));
                dv.start = sv.start;
                dv.count = sv.count;
                dv.indexed = sv.indexed;
                if (sv.count != 0) {
                    std::memcpy(dv.xy, sv.xy, sizeof(dv.xy));
                    dv.xy_start = sv.xy_start;
                    dv.xy_count = sv.xy_count;
                } else {
                    dv.xy_count = 0;
                }
                m_index_queues[k].count = m_index_queues[j].count;
                m_draw_slots[k] = m_draw_slots[j];
            }
            k++;
        }
        // The vacated slots are emptied so that a later PushBuffer, or a loop over index counts,
        // finds no trace of the draws that moved down.
        for (int j = k; j < m_draw_slot_count; j++) {
            m_index_queues[j].count = 0;
            GSVertexQueue& v = m_vertex_queues[j];
            v.start = v.count = v.indexed = v.xy_count = 0;
            m_draw_slots[j] = GSDrawSlot{};
        }
        m_draw_slot_count = std::max(k, 1);
        m_draw_slot = current;
        if (m_index_queues[current].count == 0)
            m_draw_slots[current].rect = GSVector4i(0, 0, 0, 0);
    }
    m_vertex_queue = &m_vertex_queues[m_draw_slot];
    m_index_queue = &m_index_queues[m_draw_slot];
    // With indices still waiting, the live dirty bits and rectangle come back from the slot,
    // because a flush may have left those of another slot in the members. With none, a context of
    // -1 says that no draw has begun.
    if (m_index_queue->count != 0) {
        m_dirty_regs = m_draw_slots[m_draw_slot].dirty_regs;
        m_draw_rect = m_draw_slots[m_draw_slot].rect;
    } else {
        m_draw_context = -1;
        m_dirty_regs = 0;
    }
}

// Records the registers a buffered draw started with. SlotMatchesLive compares against this copy,
// and LoadSlotEnvironment rebuilds the queued environment from it when the slot is flushed or
// resumed.
void GSState::SetDrawBufferEnv() {
    m_draw_slots[m_draw_slot].env = m_environment;
    m_draw_slots[m_draw_slot].context = m_draw_context;
}

// While a slot is current, its dirty bits and rectangle live in the members and the slot's own
// copies lag behind. This has to run before anything reads the slots, as FlushBuffers does when it
// loads m_draw_rect from them.
void GSState::SetDrawBuffDirty() {
    m_draw_slots[m_draw_slot].dirty_regs = m_dirty_regs;
    m_draw_slots[m_draw_slot].rect = m_draw_rect;
}

void GSState::IncDraw() { s_n++; }

// Freezes the registers the new draw is made with, so that later writes to m_environment do not
// touch it. Just the context selected by PRIM.CTXT is copied; the other one in
// m_queued_environment keeps whatever it held.
void GSState::BeginDraw() {
    CopyEnvHead(m_queued_environment, m_environment);
    const u32 ctxt = static_cast<u32>(m_environment.PRIM.CTXT);
    CopyContext(m_queued_environment.CTXT[ctxt], m_environment.CTXT[ctxt]);
    m_dirty_regs = 0;
    m_draw_context = static_cast<int>(ctxt);
    if (GSConfig.BufferedDraws)
        SetDrawBufferEnv();
}

void GSState::LoadSlotEnvironment(GSDrawingEnvironment& dst, const GSDrawSlot& slot) {
    CopyEnvHead(dst, slot.env);
    for (int c = 0; c < 2; c++)
        CopyContextRegs(dst.CTXT[c], slot.env.CTXT[c]);
    // A slot in which no draw has begun has context -1, and then the context bit of its saved PRIM
    // decides.
    const int ctx = slot.context >= 0 ? slot.context : static_cast<int>(slot.env.PRIM.CTXT);
    // CopyContextRegs moves registers without the values derived from them, so the scissor is
    // worked out again here, for the context the slot draws with.
    dst.CTXT[ctx & 1].UpdateScissor();
}

void GSState::PushBuffer() {
    // Three slots are the limit. At that point the whole queue is flushed and the surviving
    // current slot is used on, without a new one being opened.
    if (m_draw_slot_count >= 3) {
        FlushBuffers(false, false, GSFlushReason::CONTEXTCHANGE);
        ResetDrawBufferIdx();
        return;
    }
    const int n = m_draw_slot_count;
    GSVertexQueue& old = *m_vertex_queue;
    GSVertexQueue& nq = m_vertex_queues[n];
    nq.count = 0;
    // Vertices from start to count belong to a primitive that is not complete yet. They move to
    // the new slot if the primitive type is unchanged: with start 10 and count 12, vertices 10 and
    // 11 become 0 and 1. After a change of type they could not be continued, so the slot starts
    // empty.
    if (old.start < old.count && m_environment.PRIM.PRIM == m_draw_slots[m_draw_slot].env.PRIM.PRIM) {
        const u32 carried = old.count - old.start;
        std::memcpy(nq.data, old.data + old.start, static_cast<size_t>(carried) * sizeof(GSVertex));
        nq.count = carried;
        nq.start = nq.indexed = 0;
        nq.xy_count = 0;
        for (u32 i = 0; i < carried; i++) {
            // xy is a ring of the last four positions, indexed by the count modulo four. With
            // xy_count 6 and two carried vertices, ring entries 4 & 3 = 0 and 5 & 3 = 1 are the
            // ones copied.
            nq.xy[nq.xy_count & 3] = old.xy[(old.xy_count - carried + i) & 3];
            nq.xy_count++;
        }
        nq.xy_start = old.xy_start;
    } else {
        nq.start = nq.indexed = nq.xy_count = 0;
    }
    m_index_queues[n].count = 0;
    m_draw_slot = n;
    m_vertex_queue = &m_vertex_queues[n];
    m_index_queue = &m_index_queues[n];
    m_draw_rect = GSVector4i(0, 0, 0, 0);
    m_draw_slot_count = n + 1;
    m_dirty_regs = 0;
    // Makes CheckOverlapVerts examine the first primitive that completes in this slot.
    m_slot_opened = true;
}

// Tells whether the live registers would draw just as slot i does, so that new primitives can join
// it. The context's texture registers count with texturing on, and its blend register with
// blending on; the registers of the shared head must agree in full.
bool GSState::SlotMatchesLive(int i) const {
    const GSDrawingEnvironment& s = m_draw_slots[i].env;
    const GSDrawingEnvironment& e = m_environment;
    if (s.PRIM.CTXT != e.PRIM.CTXT || !EnvHeadEqual(s, e))
        return false;
    const GSDrawingContext& a = s.CTXT[s.PRIM.CTXT];
    const GSDrawingContext& b = e.CTXT[e.PRIM.CTXT];
    if (a.SCISSOR.U64 != b.SCISSOR.U64)
        return false;
    if (e.PRIM.FGE && s.FOGCOL.U64 != e.FOGCOL.U64)
        return false;
    if (e.PRIM.TME) {
        // The low 37 bits of TEX0 run from the texture base through buffer width, format, size and
        // TCC to TFX. The palette fields above them matter to indexed formats alone and are looked
        // at next.
        constexpr u64 tex0_low = (u64{1} << 37) - 1;
        if ((a.TEX0.U64 ^ b.TEX0.U64) & tex0_low)
            return false;
        // The low three bits of the format are 3 or 4 for the indexed formats and 0 to 2 for the
        // direct ones: 0x13 gives 3, while 0x0A gives 2.
        if ((b.TEX0.PSM & 7) > 2 && (a.TEX0.CPSM != b.TEX0.CPSM || a.TEX0.CSA != b.TEX0.CSA))
            return false;
        if (a.CLAMP.WMS != b.CLAMP.WMS || a.CLAMP.WMT != b.CLAMP.WMT)
            return false;
        // The MIN and MAX fields take part in the region modes, 2 and 3. Under plain repeat or
        // clamp their contents have no effect and may differ.
        if (b.CLAMP.WMS >= 2 && (a.CLAMP.MINU != b.CLAMP.MINU || a.CLAMP.MAXU != b.CLAMP.MAXU))
            return false;
        if (b.CLAMP.WMT >= 2 && (a.CLAMP.MINV != b.CLAMP.MINV || a.CLAMP.MAXV != b.CLAMP.MAXV))
            return false;
        if (GSLocalMemory::m_psm[b.TEX0.PSM].transferBits != 32 && s.TEXA.U64 != e.TEXA.U64)
            return false;
        if (a.TEX1.U32[0] != b.TEX1.U32[0])
            return false;
        // MIPTBP1 describes levels 1 to 3 and MIPTBP2 levels 4 to 6. With MXL at 3, a difference
        // in MIPTBP2 cannot reach the picture and is let through.
        if (b.TEX1.MXL != 0) {
            if (a.TEX1.U32[1] != b.TEX1.U32[1] || a.MIPTBP1.U64 != b.MIPTBP1.U64)
                return false;
            if (b.TEX1.MXL > 3 && a.MIPTBP2.U64 != b.MIPTBP2.U64)
                return false;
        }
    }
    if (a.FRAME.U64 != b.FRAME.U64 || a.XYOFFSET.U64 != b.XYOFFSET.U64 || a.ZBUF.U64 != b.ZBUF.U64)
        return false;
    if (s.PRIM.ABE && a.ALPHA.U64 != b.ALPHA.U64)
        return false;
    if (a.FBA.FBA != b.FBA.FBA || a.TEST.U32[0] != b.TEST.U32[0] || s.DTHE.DTHE != e.DTHE.DTHE ||
        s.COLCLAMP.CLAMP != e.COLCLAMP.CLAMP)
        return false;
    if (e.DTHE.DTHE && s.DIMX.U64 != e.DIMX.U64)
        return false;
    return true;
}

// Makes an earlier slot current again so that new primitives are appended to it. The vertices of a
// half-built primitive in the slot being left go along, provided both slots have the same
// primitive type.
void GSState::ResumeSlot(int i) {
    GSVertexQueue& prev = *m_vertex_queue;
    const int prev_slot = m_draw_slot;
    GSVertexQueue& q = m_vertex_queues[i];
    const GSIndexQueue& iq = m_index_queues[i];
    // Finds where the slot's finished vertices end, taking the greater of its last two indices as
    // the last vertex in use. Indices ending in 8, 7 give 9, so appending starts at vertex 9 and
    // any unfinished tail of the slot is overwritten.
    u32 used = 0;
    if (iq.count != 0) {
        used = iq.data[iq.count - 1];
        if (iq.count >= 2)
            used = std::max<u32>(used, iq.data[iq.count - 2]);
        used++;
    }
    q.start = q.count = q.indexed = used;
    bool appended = false;
    if (prev.start < prev.count && m_draw_slots[prev_slot].env.PRIM.PRIM == m_draw_slots[i].env.PRIM.PRIM) {
        const u32 carried = prev.count - prev.start;
        for (u32 k = 0; k < carried; k++) {
            q.data[q.count + k] = prev.data[prev.start + k];
            q.xy[(q.xy_count + k) & 3] = prev.xy[(prev.xy_count - carried + k) & 3];
        }
        if (carried)
            q.xy_start = prev.xy[(prev.xy_count - carried) & 3];
        q.count += carried;
        q.xy_count += carried;
        appended = carried != 0;
    } else {
        q.xy_count = 0;
    }
    // When carried vertices were appended, the overlap check is not asked for; otherwise the first
    // new primitive in the resumed slot gets it.
    m_slot_opened = !appended;
    m_vertex_queue = &q;
    m_index_queue = &m_index_queues[i];
    m_draw_context = m_draw_slots[i].context;
    m_draw_rect = m_draw_slots[i].rect;
    m_draw_slots[i].dirty_regs = 0;
    // CheckFlushes compares with m_queued_environment, so it has to describe the resumed slot and
    // not the one just left.
    LoadSlotEnvironment(m_queued_environment, m_draw_slots[i]);
    UpdateContext();
    m_draw_slot = i;
    // The caller has established that the live registers match this slot, so the writes that led
    // here no longer count as changes.
    m_dirty_regs = 0;
}

// Decides whether the queue may go on waiting after a register change that matters. On true,
// m_draw_slot is the slot for the coming primitives: the current one, an earlier one resumed, or a
// new one. On false, CheckFlushes flushes every slot.
bool GSState::CanBufferNewDraw() {
    if (!GSConfig.BufferedDraws)
        return false;

    for (;;) {
        const GSDrawSlot& s0 = m_draw_slots[0];
        const GSDrawingEnvironment& e0 = s0.env;
        const GSDrawingContext& c0 = e0.CTXT[e0.PRIM.CTXT];
        const GSDrawingContext& cl = m_environment.CTXT[m_environment.PRIM.CTXT];
        // Primitives added to an earlier slot are drawn ahead of those already waiting in later
        // ones. The tests from here to the loop restrict that to cases where slot 0 writes depth,
        // shares its frame and depth buffers with the live draw, and does not have an outcome that
        // hangs on the order.
        if (c0.ZBUF.ZMSK)
            return false;
        if (cl.FRAME.FBP != c0.FRAME.FBP || cl.ZBUF.ZBP != c0.ZBUF.ZBP)
            return false;
        if (e0.PRIM.TME && c0.TEX0.TFX > 1)
            return false;
        // With TCC clear, the alpha that blending uses comes from the vertex and not the texture.
        // A value of 0x80 stands for 1.0; anything else makes the blend weight differ from full.
        if (e0.PRIM.TME && e0.PRIM.ABE && !c0.TEX0.TCC && m_current_vertex.A != 0x80)
            return false;
        // A comparison that can fail, with an AFAIL that then withholds colour, would leave holes
        // in slot 0. AFAIL 1 and 3 still write colour and pass, as does a reference value of 0.
        if (c0.TEST.ATE && c0.TEST.ATST != kATSTNever && c0.TEST.ATST != kATSTAlways && c0.TEST.AREF != 0 &&
            !(c0.TEST.AFAIL & 1))
            return false;
        // A C of 1 blends by the alpha already in the frame buffer, so the result depends on what
        // was drawn there before.
        if (e0.PRIM.ABE && c0.ALPHA.C == 1)
            return false;

        bool restart = false;
        for (int i = 0; i < m_draw_slot_count; i++) {
            if (!SlotMatchesLive(i))
                continue;
            if (m_index_queues[i].count > m_index_queues[0].count)
                return false;
            // The registers went away and came back to what the current slot was started with, so
            // the slot simply continues.
            if (i == m_draw_slot) {
                m_dirty_regs = 0;
                return true;
            }
            // The following slot, counted in a circle, can be resumed. With two slots and slot 1
            // current that is (1 + 1) % 2 = 0; with three slots and slot 2 current it is also 0.
            if (i == (m_draw_slot + 1) % m_draw_slot_count) {
                ResumeSlot(i);
                return true;
            }
            // Slot 1 gets this far just when three slots exist and slot 2 is current, since
            // otherwise it would have been the current or the following slot. Resuming it then
            // needs slot 0 out of the way.
            if (i == 1) {
                const GSVector4i r0 = m_draw_slots[0].rect, r1 = m_draw_slots[1].rect;
                if (r0 == r1)
                    return false;
                FlushWrite();
                const GSVector4i x = Intersect(r0, r1);
                // Slots 0 and 1 touch common pixels, so the whole queue is drawn in order and the
                // live draw has to qualify for a fresh slot.
                if (x.z > x.x && x.w > x.y) {
                    FlushBuffers(false, false, GSFlushReason::CONTEXTCHANGE);
                    ResetDrawBufferIdx();
                    return OpenBufferedSlot();
                }
                // Without overlap slot 0 can go alone. The reset then shifts slot 1 to 0 and slot
                // 2 to 1, and the loop restarts because the tests at its top now apply to a
                // different slot 0. If they pass, the match is found at 0 and resumed as the slot
                // after 1.
                FlushBuffers(true, false, GSFlushReason::CONTEXTCHANGE);
                ResetDrawBufferIdx();
                restart = true;
                break;
            }
            return false;
        }
        if (!restart)
            return OpenBufferedSlot();
    }
}

// Opens another slot if the live draw is a blended triangle draw of the same type as slot 0, with
// a different texture when both are textured. Returns true after PushBuffer has made the new slot
// current; a refusal changes nothing.
bool GSState::OpenBufferedSlot() {
    if (m_draw_slot_count >= 3)
        return false;
    const GSDrawingEnvironment& e0 = m_draw_slots[0].env;
    const GSDrawingContext& c0 = e0.CTXT[e0.PRIM.CTXT];
    const GSDrawingEnvironment& e = m_environment;
    const GSDrawingContext& c = e.CTXT[e.PRIM.CTXT];
    const u32 type = static_cast<u32>(e.PRIM.PRIM);
    if (type != e0.PRIM.PRIM || type == 7 || PrimClassOf(type) != 2)
        return false;
    // With two slots waiting, a third is opened from the last one only. Opening it from slot 0
    // would carry on from a slot that is drawn before slot 1.
    if (m_draw_slot_count == 2 && m_draw_slot != 1)
        return false;
    if (e.PRIM.TME && e0.PRIM.TME && c.TEX0.TBP0 == c0.TEX0.TBP0)
        return false;
    if (!c.TEST.ZTE || c.TEST.ZTST != kZTSTGEqual)
        return false;
    if (!e.PRIM.ABE)
        return false;
    const GIFRegALPHA& a = c.ALPHA;
    constexpr u32 Cs = 0, Cd = 1, As = 0, FIX = 2;
    // Blending computes (A - B) * C + D. With A equal to B the product vanishes, and with D as the
    // source the result is plain source colour, so the draw covers what lies under it despite ABE.
    if (a.A == a.B && a.D == Cs)
        return false;
    // This is ordinary alpha blending, (Cs - Cd) * As + Cd. As is judged from the current vertex,
    // where 0x80 is fully opaque: above 0x78 the draw is nearly solid and is refused. TFX must be
    // modulate, so that the vertex alpha takes part in the result.
    if (a.A == Cs && a.B == Cd && a.C == As && a.D == Cd) {
        if (c.TEX0.TFX != 0 || m_current_vertex.A > 0x78)
            return false;
    } else if (a.C == FIX) {
        // With a fixed factor the same limit of 0x78 applies. A factor of 0 with D as the source
        // leaves the source colour alone, as in the test above.
        if (a.FIX > 0x78 || (a.D == Cs && a.FIX == 0))
            return false;
    }
    PushBuffer();
    return true;
}

// ---- flush ----

const char* GSState::GetFlushReasonString(GSFlushReason reason) {
    switch (static_cast<u32>(reason)) {
        case 0x0002: return "RESET";
        case 0x0004: return "CONTEXT CHANGE";
        case 0x0008: return "CLUT CHANGE (RELOAD REQ)";
        case 0x0010: return "GS TRANSFER";
        case 0x0020: return "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT";
        case 0x0040: return "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER";
        case 0x0080: return "GS UPLOAD OVERWRITES CURRENT ZBUFFER";
        case 0x0100: return "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT";
        case 0x0200: return "DOWNLOAD FIFO";
        case 0x0400: return "SAVESTATE";
        case 0x0800: return "LOAD SAVESTATE";
        case 0x1000: return "AUTOFLUSH OVERLAP DETECTED";
        case 0x2000: return "VSYNC";
        case 0x4000: return "GS REOPEN";
        case 0x8000: return "VERTEX COUNT";
        default: return "UNKNOWN";
    }
}

// Hands over everything queued and then tidies the slots. The live rectangle and dirty bits must
// be stored first, because FlushBuffers reloads them from the slots when more than one is waiting.
void GSState::Flush(GSFlushReason reason) {
    SetDrawBuffDirty();
    FlushWrite();
    FlushBuffers(false, true, reason);
    ResetDrawBufferIdx();
}

// Draws the waiting slots oldest first, or just the oldest with first_only. A single slot takes
// the short way and needs no register swapping. Callers run ResetDrawBufferIdx afterwards, since
// emptied slots stay in place here.
void GSState::FlushBuffers(bool first_only, bool keep_reason, GSFlushReason reason) {
    if (m_draw_slot_count <= 1) {
        FlushDraw((keep_reason || reason == GSFlushReason::VSYNC) ? reason : GSFlushReason::CONTEXTCHANGE);
        return;
    }
    // The loop overwrites m_environment, so the program's real registers are put aside and
    // restored after it.
    m_saved_environment = m_environment;
    const int c = m_draw_slot;
    const int n = first_only ? 1 : m_draw_slot_count;
    for (int i = 0; i < n; i++) {
        m_draw_slot = i;
        m_vertex_queue = &m_vertex_queues[i];
        m_index_queue = &m_index_queues[i];
        m_draw_context = m_draw_slots[i].context;
        m_dirty_regs = m_draw_slots[i].dirty_regs;
        m_draw_rect = m_draw_slots[i].rect;
        LoadSlotEnvironment(m_queued_environment, m_draw_slots[i]);
        // While a slot is drawn, m_environment must hold the registers that came after it, as
        // FlushPrim takes the primitive type for leftover vertices from there. With three slots,
        // slot 0 sees those of slot 1, slot 1 those of slot 2, and slot 2 the real live ones.
        if (i + 1 < m_draw_slot_count) {
            const GSDrawingEnvironment& next = m_draw_slots[i + 1].env;
            CopyEnvHead(m_environment, next);
            for (int k = 0; k < 2; k++)
                CopyContextRegs(m_environment.CTXT[k], next.CTXT[k]);
        } else {
            m_environment = m_saved_environment;
        }
        // The caller's reason belongs to the slot that was current; older ones are reported as
        // context changes. VSYNC goes to every slot, because FlushDraw uses it to hold back draws
        // that are not displayed.
        GSFlushReason r = GSFlushReason::CONTEXTCHANGE;
        if (keep_reason && (i == c || reason == GSFlushReason::VSYNC))
            r = reason;
        FlushDraw(r);
    }
    // A first-only flush drew under the next slot's registers: the live ones and their context
    // selection come back before anything else runs.
    m_environment = m_saved_environment;
    // The cached context pointer, offset and scissor flag follow the live PRIM.CTXT and would
    // otherwise be left from the last draw.
    SwitchToEnvironment(&m_environment);
    m_draw_slot = c;
    m_vertex_queue = &m_vertex_queues[c];
    m_index_queue = &m_index_queues[c];
    LoadSlotEnvironment(m_queued_environment, m_draw_slots[c]);
}

// Compares the blocks covered by the draw with those each enabled read circuit shows. Frame bases
// count in pages of 32 blocks, hence the factor. The test is on address ranges, so it can answer
// true for areas that share no pixel.
bool GSState::DrawWritesDisplayedBuffer() const {
    const GSDrawingContext& ctx = m_queued_environment.CTXT[m_queued_environment.PRIM.CTXT];
    const u32 fbp = static_cast<u32>(ctx.FRAME.FBP) * 32, fbw = static_cast<u32>(ctx.FRAME.FBW);
    const u32 psm = static_cast<u32>(ctx.FRAME.PSM);
    const u32 s = GSLocalMemory::GetStartBlockAddress(fbp, fbw, psm, m_draw_rect);
    const u32 e = GSLocalMemory::GetEndBlockAddress(fbp, fbw, psm, m_draw_rect);
    for (int i = 0; i < 2; i++) {
        const GSPCRTCRegs::ReadCircuit& c = m_read_circuits.circuits[i];
        if (!c.enabled)
            continue;
        const u32 cbp = static_cast<u32>(c.fbp) * 32, cbw = static_cast<u32>(c.fbw), cpsm = static_cast<u32>(c.psm);
        // A display that runs past column or row 2047 has its origin moved back by 2048, so the
        // rectangle starts negative: the circuit reads the end of the rows (or of the buffer) and
        // then wraps to the start. Each part is looked at where the circuit reads it.
        const GSVector4i& r = c.source_rect;
        // A part is a start and an end. With r.x = -48 and r.z = 592 the circuit reads columns
        // 2000 to 2048 and then 0 to 592; without a wrap the second part is 0 to 0 and is skipped
        // below.
        const int xs[2][2] = {{r.x < 0 ? r.x + 2048 : r.x, r.x < 0 ? 2048 : r.z}, {0, r.x < 0 ? r.z : 0}};
        const int ys[2][2] = {{r.y < 0 ? r.y + 2048 : r.y, r.y < 0 ? 2048 : r.w}, {0, r.y < 0 ? r.w : 0}};
        for (const auto& x : xs)
            for (const auto& y : ys) {
                const GSVector4i part(x[0], y[0], x[1], y[1]);
                if (part.z <= part.x || part.w <= part.y)
                    continue;
                const u32 cs = GSLocalMemory::GetStartBlockAddress(cbp, cbw, cpsm, part);
                const u32 ce = GSLocalMemory::GetEndBlockAddress(cbp, cbw, cpsm, part);
                // Both ranges include their end block, so they are apart only if one ends strictly
                // before the other begins.
                if (!(e < cs || ce < s))
                    return true;
            }
    }
    return false;
}

// Points the drawing code at an environment without copying it, but caches the offset and the
// empty-scissor flag by value. It must be called again after PRIM.CTXT or those derived values
// change.
void GSState::SwitchToEnvironment(GSDrawingEnvironment* env) {
    m_active_env = env;
    m_prim_reg = &env->PRIM;
    m_current_context = &env->CTXT[env->PRIM.CTXT];
    m_xy_offset = m_current_context->xy_offset;
    const GSVector4i& s = m_current_context->scissor_rect;
    m_scissor_empty = s.z <= s.x || s.w <= s.y;
}

void GSState::FlushDraw(GSFlushReason reason) {
    FlushWrite();
    if (m_index_queue->count == 0) {
        m_flush_reason = UNKNOWN;
        return;
    }
    // A draw into a buffer nobody shows waits for the next flush of another reason: frames drawn
    // off screen are often finished after the vertical sync.
    if (reason == GSFlushReason::VSYNC && !DrawWritesDisplayedBuffer())
        return;
    m_flush_reason = reason;
    // The palette check needs the index counts, which FlushPrim clears, and the rectangle, which
    // is cleared further down; it therefore comes before both.
    CheckCLUTValidity(static_cast<u32>(m_queued_environment.PRIM.PRIM));
    // That check looks only at frames of the palette's pixel size. A load under CLD 1 reads GS memory
    // again however its blocks were written: by a frame of another size, or by the depth buffer.
    GSClut& clut = m_local_mem.m_clut;
    if (clut.IsInvalid() == 0 && clut.GetNextCLUTTEX0() != 0 &&
        QueuedDrawsWritePalette(GIFRegTEX0(clut.GetNextCLUTTEX0()), m_environment.TEXCLUT))
        clut.InvalidateByDraw();
    // The renderer must see the registers the vertices were queued with, not the newer live ones.
    // The switch lasts for the draw; FlushPrim still reads m_environment directly where it wants
    // the live state.
    SwitchToEnvironment(&m_queued_environment);
    FlushPrim();
    SwitchToEnvironment(&m_environment);
    m_draw_rect = GSVector4i(0, 0, 0, 0);
    m_dirty_regs = 0;
    m_draw_context = -1;
    m_flush_reason = UNKNOWN;
}

// Draws the current slot and leaves its queue ready for the next vertices: index count zero, with
// the vertices of an unfinished primitive moved to the front.
void GSState::FlushPrim() {
    GSIndexQueue& iq = *m_index_queue;
    GSVertexQueue& vq = *m_vertex_queue;
    if (iq.count == 0)
        return;
    const GIFRegPRIM& prim = *m_prim_reg;
    const GSDrawingContext& ctx = *m_current_context;
    if (prim.TME)
        m_texflush_pending = false;

    if (m_priv_regs) {
        const u32 fbp = static_cast<u32>(ctx.FRAME.FBP);
        const GSRegPMODE pmode(m_priv_regs->PMODE);
        if ((fbp == GSRegDISPFB(m_priv_regs->DISPFB1).FBP && pmode.EN1) ||
            (fbp == GSRegDISPFB(m_priv_regs->DISPFB2).FBP && pmode.EN2))
            g_perfmon.AddDisplayFramebufferSpriteBlit();
    }

    // Counted before the dumps so that the files of this draw carry its own number.
    IncDraw();

    // What the next kicks still need of an unfinished primitive, by the live type they assemble with.
    const u32 start = vq.start, indexed = vq.indexed;
    // At most two vertices are ever carried. They are copied out because they end up at the start
    // of the same buffer once the draw has been made.
    alignas(32) GSVertex carried[2];
    u32 ncarried = 0;
    if (start < vq.count) {
        // Lines and sprites can be waiting for one more vertex and keep the last one. Triangle
        // lists and strips keep up to two: with start 30 and count 32, vertices 30 and 31 become 0
        // and 1.
        switch (static_cast<u32>(m_environment.PRIM.PRIM)) {
            case 1:
            case 2:
            case 6:
                carried[ncarried++] = vq.data[vq.count - 1];
                break;
            case 3:
            case 4: {
                const u32 k = std::min<u32>(vq.count - start, 2);
                for (u32 i = 0; i < k; i++)
                    carried[ncarried++] = vq.data[vq.count - k + i];
                break;
            }
            case 5:
                // A fan builds each triangle on its centre and its latest vertex, which need not
                // be neighbours in the queue. If just the centre has arrived, it is carried alone.
                carried[ncarried++] = vq.data[start];
                if (vq.count - 1 > start)
                    carried[ncarried++] = vq.data[vq.count - 1];
                break;
            default:
                break;
        }
    }

    const u32 qctx = static_cast<u32>(m_queued_environment.PRIM.CTXT);
    m_environment.CTXT[qctx].UpdateScissor();

    const u32 type = static_cast<u32>(prim.PRIM);
    const GS_PRIM_CLASS cls = static_cast<GS_PRIM_CLASS>(PrimClassOf(type));
    m_vertex_trace.Update(vq.data, iq.data, static_cast<int>(vq.count), static_cast<int>(iq.count), cls);

    // This comes after the trace because it lowers the trace's minimum texture coordinates. With
    // FST set the coordinates are integers, and there is no mantissa to trim.
    if (prim.TME && !prim.FST && (cls == GS_SPRITE_CLASS || (m_vertex_trace.m_eq & (1u << 18))))
        TrimTextureCoordinates(cls);

    // These results are worked out at most once per draw. Left standing, they would answer for the
    // previous draw's vertices.
    m_quads_evaluated = false;
    m_quads_evaluated_shuffle = false;
    m_overlap_groups.clear();
    m_overlap_group_rects.clear();

    // A depth test of NEVER rejects each pixel, so the renderer is not called. The counters and
    // the clean-up of the queue below still have to run.
    const bool skipped = ctx.TEST.ZTE && ctx.TEST.ZTST == kZTSTNever;
    const bool dump = GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame()));
    if (dump) {
        // A skipped draw has no picture to explain, but the uploads before it still happened.
        if (GSConfig.GetFlag(kGSFlagSaveRegisterDumps))
            DumpDrawInfo(!skipped, !skipped, true);
        if (GSConfig.GetFlag(kGSFlagSaveTransferImages))
            DumpTransferImages();
    }

    if (!skipped)
        Draw();

    g_perfmon.Put(GSPerfMon::Draw, 1);
    // Indices per primitive, by PRIM type: twelve indices of a strip count as 12 / 3 = 4
    // triangles. The invalid type has 0 here, and the test below keeps it from being divided by.
    static constexpr u32 per_prim[8] = {1, 2, 2, 3, 3, 3, 2, 0};
    if (per_prim[type])
        g_perfmon.Put(GSPerfMon::Prim, static_cast<double>(iq.count / per_prim[type]));

    // Subtracting the counters saved at the previous dump leaves what was added since then; the
    // new totals become the base for the next one.
    if (dump && GSConfig.GetFlag(kGSFlagSaveDrawStats)) {
        m_perf_last_draw = g_perfmon - m_perf_last_draw;
        m_perf_last_draw.Dump(GetDrawDumpPath("%05lld_draw_stats.txt", static_cast<long long>(s_n)),
                              GSIsHardwareRenderer());
        m_perf_last_draw = g_perfmon;
    }

    // An index count of zero is what marks the slot as flushed, and ResetDrawBufferIdx goes by it.
    iq.count = 0;
    vq.start = 0;
    for (u32 i = 0; i < ncarried; i++)
        vq.data[i] = carried[i];
    vq.count = ncarried;
    // Kept relative to the moved vertices: start 10 and indexed 11 become 1. Nothing carried, or
    // nothing indexed past start, gives 0.
    vq.indexed = ncarried == 0 ? 0 : (start < indexed ? indexed - start : 0);
    // For a fan the ring of positions no longer lines up with the centre and last vertex now at
    // the front, so it is filled again from those two.
    if (m_environment.PRIM.PRIM == 5) {
        vq.xy_count = ncarried;
        for (u32 i = 0; i < ncarried; i++) {
            const int x = static_cast<int>(carried[i].X), y = static_cast<int>(carried[i].Y);
            vq.xy[i] = GSVector4i(x - m_xy_offset.x, y - m_xy_offset.y, x - m_xy_offset.z, y - m_xy_offset.w);
        }
    }
}

// Clears low mantissa bits of S, T and Q, which removes small rounding noise before the division,
// and then lowers the trace's minimum to match the changed coordinates.
void GSState::TrimTextureCoordinates(GS_PRIM_CLASS cls) {
    GSVertexQueue& vq = *m_vertex_queue;
    const GSIndexQueue& iq = *m_index_queue;
    const GSDrawingContext& ctx = *m_current_context;
    auto bits = [](float f) {
        u32 b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    auto fromBits = [](u32 b) {
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    };
    const float tw = static_cast<float>(1 << ctx.TEX0.TW), th = static_cast<float>(1 << ctx.TEX0.TH);
    float min_u = 0, min_v = 0;
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, m_vertex_trace.m_min.t);
        min_u = lanes[0];
        min_v = lanes[1];
    }
    // Walking backwards reaches the second vertex of a sprite before the first. The first can then
    // take over the second's Q, already trimmed, since one Q applies to the whole sprite.
    for (u32 k = iq.count; k-- > 0;) {
        GSVertex& v = vq.data[iq.data[k]];
        const bool first_of_sprite = cls == GS_SPRITE_CLASS && !(k & 1);
        if (first_of_sprite)
            v.Q = vq.data[iq.data[k + 1]].Q;
        const u32 qb = bits(v.Q), sb = bits(v.S), tb = bits(v.T);
        const int eq = static_cast<int>((qb >> 23) & 0xFF), es = static_cast<int>((sb >> 23) & 0xFF),
                  et = static_cast<int>((tb >> 23) & 0xFF);
        // Nine bits go when S and Q have the same exponent, and one more for each power of two by
        // which S is smaller, up to the full 23. With Q = 1.0 and S = 0.25 the exponents are 127
        // and 125, so 11 bits are cleared.
        const int ns = std::min(9 + std::max(eq - es, 0), 23), nt = std::min(9 + std::max(eq - et, 0), 23);
        v.S = fromBits(sb & ~((1u << ns) - 1));
        v.T = fromBits(tb & ~((1u << nt) - 1));
        if (!first_of_sprite)
            v.Q = fromBits(qb & ~0xFFu);
        // Trimming moves values toward zero, so a coordinate can drop below the minimum the trace
        // found. The result is in texels, hence the texture size.
        min_u = std::min(min_u, v.S / v.Q * tw);
        min_v = std::min(min_v, v.T / v.Q * th);
    }
    // The other two lanes are loaded and written back unchanged; just the texture coordinates in
    // the first two are replaced.
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m_vertex_trace.m_min.t);
    lanes[0] = min_u;
    lanes[1] = min_v;
    m_vertex_trace.m_min.t = _mm_load_ps(lanes);
}

// ---- when a flush is due ----

void GSState::CheckFlushes() {
    if (m_dirty_regs == 0 || m_index_queue->count == 0)
        return;
    const GIFRegPRIM& qp = m_queued_environment.PRIM;
    const GIFRegPRIM& lp = m_environment.PRIM;
    const GSDrawingContext& qc = m_queued_environment.CTXT[qp.CTXT];
    u32 d = m_dirty_regs;
    bool flush = false;
    if (d & kDirtyPRIM) {
        // The mask 0x7F8 covers bits 3 to 10 of PRIM, the shading, texture, fog, blend, antialias,
        // coordinate, context and FIX flags. A move from a strip to a list with equal flags drops
        // the PRIM bit and leaves the other registers to decide.
        if (PrimClassOf(static_cast<u32>(qp.PRIM)) != PrimClassOf(static_cast<u32>(lp.PRIM)) ||
            ((qp.U64 ^ lp.U64) & 0x7F8u)) {
            flush = true;
        } else {
            d &= ~kDirtyPRIM;
            m_dirty_regs = d;
            if (d == 0)
                return;
        }
    }
    if (!flush) {
        // These bear on any draw. The branches that follow look at registers that matter under a
        // condition, read from the queued draw's settings and not from the live ones.
        if (d & (kDirtyDTHE | kDirtySCANMSK | kDirtySCISSOR | kDirtyTEST | kDirtyXYOFFSET))
            flush = true;
        else if ((d & kDirtyDIMX) && m_queued_environment.DTHE.DTHE)
            flush = true;
        else if (qp.ABE && (d & (kDirtyALPHA | kDirtyPABE)))
            flush = true;
        else if (qp.FGE && (d & kDirtyFOGCOL))
            flush = true;
        else if (qc.TEST.ATE && qc.TEST.ATST == kATSTNever) {
            // A draw whose every pixel fails the test writes only what AFAIL lets through.
            if ((d & (kDirtyCOLCLAMP | kDirtyFBA | kDirtyFRAME)) && ((qc.TEST.AFAIL & 1) || qc.TEST.DATE))
                flush = true;
            else if ((d & kDirtyZBUF) && qc.TEST.AFAIL == kAFAILZbOnly)
                flush = true;
        } else if (d & (kDirtyCOLCLAMP | kDirtyFBA | kDirtyFRAME | kDirtyZBUF)) {
            // Where colour and depth can both be written, a change to either target or to how
            // colour is stored separates the draws.
            flush = true;
        }
        if (!flush && qp.TME) {
            // Texture registers are ignored for an untextured draw, and the mip addresses as long
            // as the highest level is 0.
            if (d & (kDirtyCLAMP | kDirtyTEX0 | kDirtyTEX1 | kDirtyTEXA))
                flush = true;
            else if (qc.TEX1.MXL != 0 && (d & (kDirtyMIPTBP1 | kDirtyMIPTBP2)))
                flush = true;
        }
    }
    if (!flush) {
        m_dirty_regs = 0;
        return;
    }
    // CanBufferNewDraw compares slot rectangles and FlushBuffers reloads them, so the live one is
    // stored before either runs.
    SetDrawBuffDirty();
    if (GSConfig.BufferedDraws && CanBufferNewDraw())
        return;
    FlushBuffers(false, false, GSFlushReason::CONTEXTCHANGE);
    ResetDrawBufferIdx();
}

// Builds the TEX0 of one mip level from the base one: address and buffer width come from MIPTBP1
// or MIPTBP2, and format and palette fields stay. A level above 6 is reported and keeps the base
// address.
GIFRegTEX0 GSState::GetTex0Layer(u32 lod) {
    GIFRegTEX0 t = m_current_context->TEX0;
    const GSDrawingContext& ctx = *m_current_context;
    switch (lod) {
        case 0: return t;
        case 1: t.TBP0 = ctx.MIPTBP1.TBP1; t.TBW = ctx.MIPTBP1.TBW1; break;
        case 2: t.TBP0 = ctx.MIPTBP1.TBP2; t.TBW = ctx.MIPTBP1.TBW2; break;
        case 3: t.TBP0 = ctx.MIPTBP1.TBP3; t.TBW = ctx.MIPTBP1.TBW3; break;
        case 4: t.TBP0 = ctx.MIPTBP2.TBP4; t.TBW = ctx.MIPTBP2.TBW4; break;
        case 5: t.TBP0 = ctx.MIPTBP2.TBP5; t.TBW = ctx.MIPTBP2.TBW5; break;
        case 6: t.TBP0 = ctx.MIPTBP2.TBP6; t.TBW = ctx.MIPTBP2.TBW6; break;
        default:
            Console.Error("GS: Invalid guest lod setting. Please report: https://github.com/rekilt/rekilt/issues");
            break;
    }
    // TW and TH are powers of two, so a level lower means one less. TW = 8 at level 3 gives 5, a
    // width of 32 texels; the exponent stops at 0, one texel.
    t.TW = lod < t.TW ? t.TW - lod : 0;
    t.TH = lod < t.TH ? t.TH - lod : 0;
    return t;
}

// Guesses from the first queued sprite and the incoming vertex whether the sprites move colour
// channels about within a buffer. IsAutoFlushDraw then answers no, so such a draw is not split at
// each sprite.
bool GSState::EarlyDetectShuffle(u32 prim) {
    if (prim != 6 || m_index_queue->count < 2 || !m_prim_reg->TME)
        return false;
    const GSDrawingContext& ctx = *m_current_context;
    const GSVertex& p = m_vertex_queue->data[m_index_queue->data[0]];
    const GSVertex& q = m_vertex_queue->data[m_index_queue->data[1]];
    const GSVertex& c = m_current_vertex;
    const bool fst = m_prim_reg->FST;
    // The factor of 16 brings S and T to the same units as U and V, which have four fraction bits.
    const float tw = static_cast<float>(1 << ctx.TEX0.TW) * 16.0f, th = static_cast<float>(1 << ctx.TEX0.TH) * 16.0f;
    auto uv = [&](const GSVertex& v, int& u, int& t) {
        if (fst) {
            u = v.U;
            t = v.V;
            return;
        }
        float qq = v.Q;
        // A zero Q is replaced by the smallest normal float so that there is a nonzero divisor.
        if (qq == 0.0f)
            qq = 1.17549435e-38f;
        u = static_cast<int>(v.S / qq * tw);
        t = static_cast<int>(v.T / qq * th);
    };
    int pu, pv, qu, qv, cu, cv;
    uv(p, pu, pv);
    uv(q, qu, qv);
    uv(c, cu, cv);
    const int ofx = static_cast<int>(ctx.XYOFFSET.OFX);
    const int px = p.X, py = p.Y, qx = q.X, qy = q.Y;
    const u32 fbpp = GSLocalMemory::m_psm[ctx.FRAME.PSM].bitsPerPixel;
    const u32 tbpp = GSLocalMemory::m_psm[ctx.TEX0.PSM].bitsPerPixel;
    // Positions and coordinates are in sixteenths, so 128 means eight: a sprite of 8 by 8 pixels
    // that reads 8 by 8 texels.
    auto eight = [&]() {
        return std::abs(qx - px) == 128 && std::abs(qy - py) == 128 && std::abs(qu - pu) == 128 &&
               std::abs(qv - pv) == 128;
    };
    // Both vertices must have the same distance between position and texture coordinate. With ofx
    // 0, x = 0 and u = 128 give 128, and so do x = 256 and u = 384.
    if (fbpp == 16 && tbpp == 16)
        return std::abs(ofx - px + pu) == std::abs(ofx - static_cast<int>(c.X) + cu);
    // The left edge must fall on an even column of eight pixels. Pixel 16 is 256, which has bit 7
    // clear and passes; pixel 8 is 128 and does not. The next case puts the same test on the
    // texture side.
    if (fbpp == 16 && tbpp == 32)
        return GSUtil::GetChannelMask(ctx.FRAME.PSM, ctx.FRAME.FBMSK) == 12 && eight() &&
               !((std::min(px, qx) - ofx) & 128);
    if (fbpp == 32 && tbpp == 16)
        return GSUtil::GetChannelMask(ctx.FRAME.PSM, ctx.FRAME.FBMSK) == 8 && eight() && !(std::min(pu, qu) & 128);
    if (ctx.TEX0.PSM != 0x13)
        return false;
    // Eight-bit textures are judged by the shape of the first sprite, two pixels high or eight
    // wide, or by a region wrap mode on either axis.
    const bool first_sprite =
        (std::abs(qy - py) >> 4) == 2 || (std::abs(qx - px) >> 4) == 8 || ctx.CLAMP.WMS >= 2 || ctx.CLAMP.WMT >= 2;
    const int w = m_draw_rect.width(), h = m_draw_rect.height();
    if (w <= 64 && h <= 64)
        return first_sprite;
    // An eight-bit page is 128 texels wide and a 32-bit one 64 pixels, so the same memory seen in
    // both formats has twice the buffer width as a texture.
    if (w <= 64)
        return ctx.TEX0.TBW == 2 * ctx.FRAME.FBW && GSLocalMemory::IsPageAligned(ctx.FRAME.PSM, m_draw_rect) &&
               first_sprite;
    return false;
}

// Tells whether the draw may sample the frame or depth buffer it writes. layer receives the mip
// level that decided the answer, or one past the last level tested if none matched; the early
// returns before the loop leave it as it was.
bool GSState::IsAutoFlushDraw(u32 prim, int& layer) {
    if (!m_prim_reg->TME || (prim != 6 && GSConfig.AutoFlushMode == 1))
        return false;
    const GSDrawingContext& ctx = *m_current_context;
    const bool mipmap = ctx.TEX1.MXL != 0 && ctx.TEX1.MMIN >= 2 && ctx.TEX1.MMIN <= 5;
    // Without mipmapping only the base level can match; a base that is neither buffer's answers
    // false whatever the tests below would say, and that is the common textured draw.
    if (!mipmap && ctx.TEX0.TBP0 != ctx.FRAME.FBP * 32 && ctx.TEX0.TBP0 != ctx.ZBUF.ZBP * 32)
        return false;
    // Bits the frame format does not hold are treated as masked. If the texture reads none of the
    // channels the draw can write, there is no feedback even at the same address.
    const u32 fmsk = GSLocalMemory::m_psm[ctx.FRAME.PSM].colorBitMask;
    if (!(GSUtil::GetChannelMask(ctx.TEX0.PSM) &
          GSUtil::GetChannelMask(ctx.FRAME.PSM, static_cast<u32>(ctx.FRAME.FBMSK) | ~fmsk)))
        return false;
    if (prim == 6 && m_index_queue->count >= 2 && EarlyDetectShuffle(6))
        return false;

    int l0 = 0, l1 = 0;
    if (mipmap) {
        const int mxl = static_cast<int>(ctx.TEX1.MXL);
        if (ctx.TEX1.LCM) {
            // K is a signed 12-bit number with four fraction bits; the shifts extend its sign.
            // With a fixed level, K = 24 means 1.5, so levels 1 and 2 are tested, and a K below
            // zero ends at level 0.
            const int k = static_cast<int>(static_cast<s16>(static_cast<u16>(ctx.TEX1.K) << 4)) >> 4;
            l0 = std::min(std::max(k >> 4, 0), mxl);
            l1 = std::min(std::max((k + 15) >> 4, 0), mxl);
            if (l0 > l1)
                return false;
        } else {
            // Without LCM the level varies from pixel to pixel, so the whole range up to MXL has
            // to be considered.
            l1 = mxl;
        }
    }
    const bool never = ctx.TEST.ATE && ctx.TEST.ATST == kATSTNever;
    for (int l = l0; l <= l1; l++) {
        layer = l;
        const GIFRegTEX0 t = GetTex0Layer(static_cast<u32>(l));
        const u32 tbp = static_cast<u32>(t.TBP0), tpsm = static_cast<u32>(ctx.TEX0.PSM);
        const u32 fbp = static_cast<u32>(ctx.FRAME.FBP) * 32, zbp = static_cast<u32>(ctx.ZBUF.ZBP) * 32;
        // The first level whose base is one of the two buffers settles the answer. A frame buffer
        // match counts only if colour can reach memory, so a test that lets through depth alone,
        // or a full write mask, means no.
        if (tbp == fbp) {
            if (never && ctx.TEST.AFAIL == kAFAILZbOnly)
                return false;
            if ((static_cast<u32>(ctx.FRAME.FBMSK) & fmsk) == fmsk)
                return false;
            return GSUtil::HasSharedBits(fbp, static_cast<u32>(ctx.FRAME.PSM), tbp, tpsm);
        }
        // The mirror case for depth: if each pixel fails the alpha test, depth is written under
        // AFAIL 2 and under no other value.
        if (tbp == zbp) {
            if (never && ctx.TEST.AFAIL != kAFAILZbOnly)
                return false;
            if (ctx.ZBUF.ZMSK)
                return false;
            return GSUtil::HasSharedBits(zbp, static_cast<u32>(ctx.ZBUF.U64 >> 24) & 0x3F, tbp, tpsm);
        }
    }
    layer = l1 + 1;
    return false;
}

// Looks at the first primitive that completes in a freshly opened or resumed slot, n being its
// number of vertices. True reports that it falls on an area where the order of the waiting draws
// matters.
bool GSState::CheckOverlapVerts(u32 n) {
    if (!m_slot_opened)
        return false;
    const GSVertexQueue& q = *m_vertex_queue;
    const GSIndexQueue& iq = *m_index_queue;
    // The incoming vertex does not complete a primitive yet. The flag stays set, so the question
    // comes up again with the next vertex.
    if (q.count - q.start != n - 1)
        return false;
    m_slot_opened = false;
    if (m_draw_slot_count < 2)
        return false;

    const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
    const int ofy = static_cast<int>(m_current_context->XYOFFSET.OFY);
    int px[3], py[3];
    // For a fan the primitive is the centre, the last vertex and the new one.
    const bool fan = m_environment.PRIM.PRIM == 5;
    for (u32 i = 0; i + 1 < n; i++) {
        const GSVertex& v = q.data[fan && i == 0 ? q.start : q.count - (n - 1) + i];
        px[i] = static_cast<int>(v.X) - ofx;
        py[i] = static_cast<int>(v.Y) - ofy;
    }
    px[n - 1] = static_cast<int>(m_current_vertex.X) - ofx;
    py[n - 1] = static_cast<int>(m_current_vertex.Y) - ofy;

    if (iq.count != 0) {
        if (n == 1) {
            const GSVertex& last = q.data[iq.data[iq.count - 1]];
            if (static_cast<int>(last.X) - ofx != px[0] || static_cast<int>(last.Y) - ofy != py[0])
                return false;
        } else if (iq.count >= n) {
            // A triangle that shares two of its three points with the previous one continues the
            // same surface and is not taken as an overlap. Three matches mean the same triangle
            // again and go on to the tests below.
            u32 matches = 0;
            for (u32 j = iq.count - n; j < iq.count; j++) {
                const GSVertex& w = q.data[iq.data[j]];
                const int wx = static_cast<int>(w.X) - ofx, wy = static_cast<int>(w.Y) - ofy;
                for (u32 i = 0; i < n; i++)
                    matches += px[i] == wx && py[i] == wy;
            }
            if (matches == n - 1)
                return false;
        }
    }

    GSVector4i b(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    for (u32 i = 0; i < n; i++)
        b = GSVector4i(std::min(b.x, px[i]), std::min(b.y, py[i]), std::max(b.z, px[i]), std::max(b.w, py[i]));
    // Positions carry four fraction bits; the shift turns them into whole pixels before they are
    // limited to the scissor.
    b = GSVector4i(b.x >> 4, b.y >> 4, b.z >> 4, b.w >> 4);
    b = ClampInto(b, m_current_context->scissor_rect);

    // True if the primitive lies wholly inside what this slot has covered already.
    if (ClampInto(b, m_draw_slots[m_draw_slot].rect) == b)
        return true;
    if (m_draw_slot + 1 < m_draw_slot_count) {
        const GSDrawSlot& s = m_draw_slots[m_draw_slot + 1];
        const GIFRegTEST& t = s.env.CTXT[s.env.PRIM.CTXT].TEST;
        // Comparisons from 2 up can reject single pixels, so the following slot may leave gaps in
        // its area. Any common area with it then counts; ClampInto gives zero size when there is
        // none.
        if (t.ATE && t.ATST >= 2) {
            const GSVector4i r = ClampInto(b, s.rect);
            if (r.z > r.x && r.w > r.y)
                return true;
        }
    }
    return false;
}

// Marks the loaded palette stale if a waiting draw writes colour into the blocks it was loaded
// from. Draws that cannot write colour are passed over.
void GSState::CheckCLUTValidity(u32 prim) {
    GSClut& clut = m_local_mem.m_clut;
    if (clut.IsInvalid() & 2)
        return;
    // The vertex count at which one more vertex completes a primitive: none for points, one for
    // lines and sprites, two for triangles. A slot without indices is still considered if it is at
    // that point.
    int waiting = -1;
    switch (prim) {
        case 0:
        case 7: waiting = 0; break;
        case 1:
        case 2:
        case 6: waiting = 1; break;
        case 3:
        case 4:
        case 5: waiting = 2; break;
        default: break;
    }
    const u32 cpsm_bpp = GSLocalMemory::m_psm[clut.GetCLUTCPSM()].bitsPerPixel;
    for (int i = 0; i < m_draw_slot_count; i++) {
        const bool has_indices = m_index_queues[i].count != 0;
        if (!has_indices && !(waiting >= 0 && m_vertex_queues[i].count == static_cast<u32>(waiting)))
            continue;
        // The current slot is described by the queued environment, since the slots' own copies are
        // filled only with buffered draws on.
        const GSDrawingEnvironment& env = i == m_draw_slot ? m_queued_environment : m_draw_slots[i].env;
        const GSDrawingContext& ctx = env.CTXT[env.PRIM.CTXT];
        if (env.PRIM.TME && GSLocalMemory::m_psm[ctx.TEX0.PSM].paletteSize != 0)
            continue;
        if (ctx.TEST.ATE && ctx.TEST.ATST == kATSTNever && ctx.TEST.AFAIL == kAFAILZbOnly)
            continue;
        const u32 cmask = GSLocalMemory::m_psm[ctx.FRAME.PSM].colorBitMask;
        if ((static_cast<u32>(ctx.FRAME.FBMSK) & cmask) == cmask)
            continue;
        if (GSLocalMemory::m_psm[ctx.FRAME.PSM].bitsPerPixel != cpsm_bpp)
            continue;
        const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(ctx.FRAME.FBP) * 32,
                                                      static_cast<u32>(ctx.FRAME.FBW), static_cast<u32>(ctx.FRAME.PSM));
        // Each queued draw wrote its own rectangle: an older buffered draw over the palette makes it
        // stale even when the current one draws elsewhere. The current slot's saved rectangle lags
        // behind its last primitive, so it takes the live one.
        const GSVector4i& rect = i == m_draw_slot ? m_draw_rect : m_draw_slots[i].rect;
        const u32 first = off.bn(rect.x, rect.y);
        // The right and bottom edges are taken as exclusive, so a rectangle of (0,0,64,32) ends in
        // the block of pixel (63,31). A lone point uses its first block for both ends.
        const u32 last = (prim == 0 && m_index_queues[i].count <= 1) ? first : off.bn(rect.z - 1, rect.w - 1);
        if (clut.InvalidateRange(first, last, true))
            break;
    }
}
