// The register handler tables and the handlers of the vertex attributes, the environment registers
// and the context registers. Handlers never flush: they record in m_dirty_regs what differs from the
// pending draw's environment and the next vertex kick decides.
#include "GS/GSState.h"

#include "GS/GS.h"

#include <bit>
#include <cfloat>
#include <cstring>

namespace {

// Sets the register's bit when the live and the pending draw's values differ under the mask.
inline void TrackDirty(u32& dirty, u32 bit, u64 live, u64 queued, u64 mask) {
    // Compares against the pending draw, not the previous write, so the bit can also go away
    // again: with live 5, queued 5, a write of 7 sets it and a later write of 5 clears it. State
    // that is changed and restored between two vertices thus leaves no trace.
    if ((live ^ queued) & mask)
        dirty |= 1u << bit;
    else
        dirty &= ~(1u << bit);
}

// The ZBUF format is stored six bits wide (bits 24-29) so that the frame format can mark it: bits 4
// and 5 set for a colour frame, cleared for a depth frame.
constexpr u64 kZbufPsmHigh = u64{0x30} << 24;

// Must be applied again whenever the frame format or the ZBUF value changes. For a frame PSM of
// 0x00 a depth format of 1 becomes 0x31; for a frame PSM of 0x31 the same value goes back to 0x01.
inline u64 AdjustZbufToFrame(u64 zbuf, u32 frame_psm) {
    return (frame_psm & 0x30) == 0x30 ? zbuf & ~kZbufPsmHigh : zbuf | kZbufPsmHigh;
}

// Reads all six bits, so the result includes the mark set by AdjustZbufToFrame. A raw register
// value has to pass through that function first.
inline u32 ZbufPsm(u64 zbuf) { return static_cast<u32>(zbuf >> 24) & 0x3F; }

// A zero Q would divide by zero in the renderers; a NaN Q would poison every texel lookup.
inline float FixNaN(u32 bits) {
    const float q = std::bit_cast<float>(bits);
    // A NaN is the one value that differs from itself. The test relies on IEEE comparisons; a
    // build that lets the compiler assume there are no NaNs may drop it.
    return q != q ? FLT_MAX : q;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

void GSState::ResetHandlers() {
    // The options are read here and turned into table entries, not tested in the handlers, so a
    // change of option takes effect only when this method runs again.
    const bool uv_hack = GSConfig.GetFlag(58);

    for (GIFPackedRegHandler& h : m_packed_handlers)
        h = &GSState::GIFPackedRegHandlerNull;
    // PRIM and CLAMP have no separate packed layout: the handler is given the address of the
    // quadword and reads the register value from its start, ignoring the upper half. Registers
    // whose packed layout differs, such as RGBA and FOG, need a handler of their own.
    m_packed_handlers[0x0] = reinterpret_cast<GIFPackedRegHandler>(&GSState::GIFRegHandlerPRIM);
    m_packed_handlers[0x1] = &GSState::GIFPackedRegHandlerRGBA;
    m_packed_handlers[0x2] = &GSState::GIFPackedRegHandlerSTQ;
    m_packed_handlers[0x3] = uv_hack ? &GSState::GIFPackedRegHandlerUV_Hack : &GSState::GIFPackedRegHandlerUV;
    m_packed_handlers[0x6] = reinterpret_cast<GIFPackedRegHandler>(&GSState::GIFRegHandlerTEX0<0>);
    m_packed_handlers[0x7] = reinterpret_cast<GIFPackedRegHandler>(&GSState::GIFRegHandlerTEX0<1>);
    m_packed_handlers[0x8] = reinterpret_cast<GIFPackedRegHandler>(&GSState::GIFRegHandlerCLAMP<0>);
    m_packed_handlers[0x9] = reinterpret_cast<GIFPackedRegHandler>(&GSState::GIFRegHandlerCLAMP<1>);
    m_packed_handlers[0xA] = &GSState::GIFPackedRegHandlerFOG;
    m_packed_handlers[0xE] = &GSState::GIFPackedRegHandlerA_D;
    m_packed_handlers[0xF] = &GSState::GIFPackedRegHandlerNOP;

    // The automatic flush is compiled into the instances: the hardware renderer takes them when its
    // level is set, the software renderer when its switch is on. The point rows always have it.
    const bool af = GSIsHardwareRenderer() ? GSConfig.AutoFlushMode != 0 : GSConfig.GetFlag(40);
    // Keeps the kicks of all eight primitive types ready, so that a PRIM write only has to copy
    // one row into the live slots in UpdateVertexKick.
    for (int prim = 0; prim < 8; prim++) {
        const VertexKickRow& row = s_vertex_kick_rows[af ? 1 : 0][prim];
        for (int j = 0; j < 4; j++) {
            m_packed_xyz_handlers[prim][j] = row.packed[j];
            m_ad_xyz_handlers[prim][j] = row.ad[j];
        }
        m_fused_xyzf2_handlers[prim] = row.fused_xyzf2;
        m_fused_xyz2_handlers[prim] = row.fused_xyz2;
    }

    // A+D data indexes this table with a 7-bit address and REGLIST data with a 4-bit descriptor,
    // so slots 0x00 to 0x0F serve both. Addresses not assigned below keep the null handler and
    // their writes are dropped; that includes 0x0E, an A+D descriptor inside a REGLIST tag.
    for (GIFRegHandler& h : m_ad_handlers)
        h = &GSState::GIFRegHandlerNull;
    m_ad_handlers[0x00] = &GSState::GIFRegHandlerPRIM;
    m_ad_handlers[0x01] = &GSState::GIFRegHandlerRGBAQ;
    m_ad_handlers[0x11] = &GSState::GIFRegHandlerRGBAQ;
    m_ad_handlers[0x02] = &GSState::GIFRegHandlerST;
    m_ad_handlers[0x03] = uv_hack ? &GSState::GIFRegHandlerUV_Hack : &GSState::GIFRegHandlerUV;
    m_ad_handlers[0x06] = &GSState::GIFRegHandlerTEX0<0>;
    m_ad_handlers[0x07] = &GSState::GIFRegHandlerTEX0<1>;
    m_ad_handlers[0x08] = &GSState::GIFRegHandlerCLAMP<0>;
    m_ad_handlers[0x09] = &GSState::GIFRegHandlerCLAMP<1>;
    m_ad_handlers[0x0A] = &GSState::GIFRegHandlerFOG;
    m_ad_handlers[0x0F] = &GSState::GIFRegHandlerNOP;
    m_ad_handlers[0x14] = &GSState::GIFRegHandlerTEX1<0>;
    m_ad_handlers[0x15] = &GSState::GIFRegHandlerTEX1<1>;
    m_ad_handlers[0x16] = &GSState::GIFRegHandlerTEX2<0>;
    m_ad_handlers[0x17] = &GSState::GIFRegHandlerTEX2<1>;
    m_ad_handlers[0x18] = &GSState::GIFRegHandlerXYOFFSET<0>;
    m_ad_handlers[0x19] = &GSState::GIFRegHandlerXYOFFSET<1>;
    m_ad_handlers[0x1A] = &GSState::GIFRegHandlerPRMODECONT;
    m_ad_handlers[0x1B] = &GSState::GIFRegHandlerPRMODE;
    m_ad_handlers[0x1C] = &GSState::GIFRegHandlerTEXCLUT;
    m_ad_handlers[0x22] = &GSState::GIFRegHandlerSCANMSK;
    m_ad_handlers[0x34] = &GSState::GIFRegHandlerMIPTBP1<0>;
    m_ad_handlers[0x35] = &GSState::GIFRegHandlerMIPTBP1<1>;
    m_ad_handlers[0x36] = &GSState::GIFRegHandlerMIPTBP2<0>;
    m_ad_handlers[0x37] = &GSState::GIFRegHandlerMIPTBP2<1>;
    m_ad_handlers[0x3B] = &GSState::GIFRegHandlerTEXA;
    m_ad_handlers[0x3D] = &GSState::GIFRegHandlerFOGCOL;
    m_ad_handlers[0x3F] = &GSState::GIFRegHandlerTEXFLUSH;
    m_ad_handlers[0x40] = &GSState::GIFRegHandlerSCISSOR<0>;
    m_ad_handlers[0x41] = &GSState::GIFRegHandlerSCISSOR<1>;
    m_ad_handlers[0x42] = &GSState::GIFRegHandlerALPHA<0>;
    m_ad_handlers[0x43] = &GSState::GIFRegHandlerALPHA<1>;
    m_ad_handlers[0x44] = &GSState::GIFRegHandlerDIMX;
    m_ad_handlers[0x45] = &GSState::GIFRegHandlerDTHE;
    m_ad_handlers[0x46] = &GSState::GIFRegHandlerCOLCLAMP;
    m_ad_handlers[0x47] = &GSState::GIFRegHandlerTEST<0>;
    m_ad_handlers[0x48] = &GSState::GIFRegHandlerTEST<1>;
    m_ad_handlers[0x49] = &GSState::GIFRegHandlerPABE;
    m_ad_handlers[0x4A] = &GSState::GIFRegHandlerFBA<0>;
    m_ad_handlers[0x4B] = &GSState::GIFRegHandlerFBA<1>;
    m_ad_handlers[0x4C] = &GSState::GIFRegHandlerFRAME<0>;
    m_ad_handlers[0x4D] = &GSState::GIFRegHandlerFRAME<1>;
    m_ad_handlers[0x4E] = &GSState::GIFRegHandlerZBUF<0>;
    m_ad_handlers[0x4F] = &GSState::GIFRegHandlerZBUF<1>;
    m_ad_handlers[0x50] = &GSState::GIFRegHandlerBITBLTBUF;
    m_ad_handlers[0x51] = &GSState::GIFRegHandlerTRXPOS;
    m_ad_handlers[0x52] = &GSState::GIFRegHandlerTRXREG;
    m_ad_handlers[0x53] = &GSState::GIFRegHandlerTRXDIR;
    m_ad_handlers[0x54] = &GSState::GIFRegHandlerHWREG;
    // SIGNAL, FINISH and LABEL belong to the host's side of the GS.
    m_ad_handlers[0x60] = &GSState::GIFRegHandlerNull;
    m_ad_handlers[0x61] = &GSState::GIFRegHandlerNull;
    m_ad_handlers[0x62] = &GSState::GIFRegHandlerNull;

    // Refilling the tables put the null handler back into the live XYZ slots. Select the kicks of
    // the PRIM in force at once: otherwise an options change would drop every vertex until the next
    // PRIM write, and a fused tag before any selection would call an empty member pointer.
    UpdateVertexKick();
}

// Copies the row of the current primitive type into the live tables. The column order is 0x4, 0xC,
// 0x5, 0xD and has to match the order in s_vertex_kick_rows. The two fused slots match the kinds
// chosen by the packet parser: 0 for vertices ending in descriptor 4, 1 for those ending in 5.
void GSState::UpdateVertexKick() {
    const u32 prim = static_cast<u32>(m_prim_reg->PRIM);
    m_packed_handlers[0x4] = m_packed_xyz_handlers[prim][0];
    m_packed_handlers[0xC] = m_packed_xyz_handlers[prim][1];
    m_packed_handlers[0x5] = m_packed_xyz_handlers[prim][2];
    m_packed_handlers[0xD] = m_packed_xyz_handlers[prim][3];
    m_ad_handlers[0x04] = m_ad_xyz_handlers[prim][0];
    m_ad_handlers[0x0C] = m_ad_xyz_handlers[prim][1];
    m_ad_handlers[0x05] = m_ad_xyz_handlers[prim][2];
    m_ad_handlers[0x0D] = m_ad_xyz_handlers[prim][3];
    m_fused_handlers[0] = m_fused_xyzf2_handlers[prim];
    m_fused_handlers[1] = m_fused_xyz2_handlers[prim];
}

// The context pointer has to be set first, because UpdateScissor copies its values through it.
void GSState::UpdateContext() {
    m_current_context = &m_active_env->CTXT[m_prim_reg->CTXT];
    UpdateScissor();
}

// Refreshes the copies of the current context's offset and scissor. Any change to that context's
// derived values has to be followed by this call, or the copies go stale.
void GSState::UpdateScissor() {
    m_xy_offset = m_current_context->xy_offset;
    const GSVector4i& r = m_current_context->scissor_rect;
    // The right and bottom edges are exclusive: a rectangle from x = 10 to z = 10 holds no pixel
    // and counts as empty, as does an inverted one.
    m_scissor_empty = r.z <= r.x || r.w <= r.y;
}

// ---------------------------------------------------------------------------------------------
// Vertex attributes

void GSState::GIFPackedRegHandlerNull(const GIFPackedReg*) {}
void GSState::GIFPackedRegHandlerNOP(const GIFPackedReg*) {}
void GSState::GIFPackedRegHandlerNOP(const GIFPackedReg*, u32) {}
void GSState::GIFRegHandlerNull(const GIFReg*) {}
void GSState::GIFRegHandlerNOP(const GIFReg*) {}

// Each component has a 32-bit word of its own, of which the low 8 bits count. Q comes from the
// last STQ of the tag, so STQ has to precede RGBA in the register list to affect the same vertex;
// a tag without STQ uses the 1.0 that the parser sets at its start.
void GSState::GIFPackedRegHandlerRGBA(const GIFPackedReg* r) {
    m_current_vertex.R = static_cast<u8>(r->U32[0]);
    m_current_vertex.G = static_cast<u8>(r->U32[1]);
    m_current_vertex.B = static_cast<u8>(r->U32[2]);
    m_current_vertex.A = static_cast<u8>(r->U32[3]);
    m_current_vertex.Q = m_packed_q;
}

// S and T go into the vertex at once, while Q waits in m_packed_q until the next packed RGBA
// write. The 8-byte copy fills both floats, which requires T to follow S directly in the vertex.
void GSState::GIFPackedRegHandlerSTQ(const GIFPackedReg* r) {
    std::memcpy(&m_current_vertex.S, &r->U64[0], 8);
    const u32 q = r->U32[2];
    // The smallest normal float keeps S/Q and T/Q finite for a zero Q.
    m_packed_q = q == 0 ? std::bit_cast<float>(0x00800000u) : FixNaN(q);
}

// U and V come from separate words here, but from the two halves of one word in GIFRegHandlerUV.
// Both keep 14 bits, a 10.4 fixed-point coordinate: 0x3FFF is 1023.9375 texels.
void GSState::GIFPackedRegHandlerUV(const GIFPackedReg* r) {
    m_current_vertex.U = static_cast<u16>(r->U32[0] & 0x3FFF);
    m_current_vertex.V = static_cast<u16>(r->U32[1] & 0x3FFF);
}

// The flag records which way the last UV arrived: set here, cleared by the A+D and REGLIST
// counterpart. Both variants have to be installed together, as ResetHandlers does.
void GSState::GIFPackedRegHandlerUV_Hack(const GIFPackedReg* r) {
    GIFPackedRegHandlerUV(r);
    m_packed_uv_hack = true;
}

// The fog value sits in bits 4 to 11 of the last word: 0x00000FF0 gives 255. The unpacked register
// holds it in its top byte instead.
void GSState::GIFPackedRegHandlerFOG(const GIFPackedReg* r) { m_current_vertex.FOG = (r->U32[3] >> 4) & 0xFF; }

void GSState::GIFPackedRegHandlerA_D(const GIFPackedReg* r) {
    // The data is the low half of the quadword and the address is byte 8. The mask drops the top
    // bit of that byte, which keeps the index below 128.
    const GIFRegHandler h = m_ad_handlers[r->U8[8] & 0x7F];
    (this->*h)(&r->r);
}

// Takes Q from its own upper word and leaves m_packed_q alone, so it does not disturb a packed STQ
// still waiting for its RGBA. A zero Q becomes 1.0 here, not the smallest normal float used by
// STQ.
void GSState::GIFRegHandlerRGBAQ(const GIFReg* r) {
    m_current_vertex.R = static_cast<u8>(r->U32[0]);
    m_current_vertex.G = static_cast<u8>(r->U32[0] >> 8);
    m_current_vertex.B = static_cast<u8>(r->U32[0] >> 16);
    m_current_vertex.A = static_cast<u8>(r->U32[0] >> 24);
    const u32 q = r->U32[1];
    m_current_vertex.Q = q == 0 ? 1.0f : FixNaN(q);
}

void GSState::GIFRegHandlerST(const GIFReg* r) { std::memcpy(&m_current_vertex.S, &r->U64, 8); }

void GSState::GIFRegHandlerUV(const GIFReg* r) {
    m_current_vertex.U = static_cast<u16>(r->U32[0] & 0x3FFF);
    m_current_vertex.V = static_cast<u16>((r->U32[0] >> 16) & 0x3FFF);
}

void GSState::GIFRegHandlerUV_Hack(const GIFReg* r) {
    GIFRegHandlerUV(r);
    m_packed_uv_hack = false;
}

void GSState::GIFRegHandlerFOG(const GIFReg* r) { m_current_vertex.FOG = static_cast<u32>(r->U64 >> 56); }

// ---------------------------------------------------------------------------------------------
// PRIM and PRMODE

void GSState::GIFRegHandlerPRIM(const GIFReg* r) { ApplyPRIM(r->U32[0]); }

// Serves both PRIM register writes and the PRIM field of a PACKED tag. With AC set the value
// replaces type and attributes, and the context may change with them; with AC clear only the type
// is taken, the attributes being left to PRMODE. A value of 0x2C then changes the type to 4 and
// nothing else.
void GSState::ApplyPRIM(u32 prim) {
    GIFRegPRIM& PRIM = m_environment.PRIM;
    if (m_environment.PRMODECONT.AC == 1) {
        PRIM.U32[0] = prim;
        UpdateContext();
    } else {
        PRIM.PRIM = prim & 7;
    }
    // The mask covers the type as well as the attributes, among them the context bit, so a switch
    // to the other context also shows up as a difference from the pending draw.
    TrackDirty(m_dirty_regs, DIRTY_REG_PRIM, PRIM.U64, m_queued_environment.PRIM.U64, 0x7FF);
    // Has to follow the store above, since the kicks are selected by the stored type.
    UpdateVertexKick();
    // Stored vertices that no emitted primitive uses cannot start a primitive of the new type.
    GSVertexQueue& vq = *m_vertex_queue;
    // If primitives are already queued, their vertices have to stay and only the tail is dropped.
    // With 7 vertices stored and 6 of them used, start and count both become 6 and the next vertex
    // overwrites the seventh. With no index queued, nothing refers to the vertices and the queue
    // restarts at 0.
    if (m_index_queue->count != 0) {
        vq.start = vq.indexed;
        vq.count = vq.indexed;
    } else {
        vq.start = vq.count = vq.indexed = 0;
    }
}

// The counterpart of ApplyPRIM: it has an effect only while AC is 0, and replaces everything but
// the type. A write of 0x217 over a PRIM of 0x003 gives 0x213. The type stays the same, so the
// kicks need no new selection, but the context bit may have changed.
void GSState::GIFRegHandlerPRMODE(const GIFReg* r) {
    if (m_environment.PRMODECONT.AC == 1)
        return;
    GIFRegPRIM& PRIM = m_environment.PRIM;
    PRIM.U64 = (r->U64 & ~u64{7}) | (PRIM.U64 & 7);
    TrackDirty(m_dirty_regs, DIRTY_REG_PRIM, PRIM.U64, m_queued_environment.PRIM.U64, 0x7FF);
    UpdateContext();
}

// ---------------------------------------------------------------------------------------------
// Environment registers

void GSState::GIFRegHandlerPRMODECONT(const GIFReg* r) {
    // Only decides how later writes are taken. The attributes in force stay until the next PRIM or
    // PRMODE write.
    m_environment.PRMODECONT.AC = r->U64 & 1;
}

void GSState::GIFRegHandlerTEXCLUT(const GIFReg* r) { m_environment.TEXCLUT.U64 = r->U64; }

void GSState::GIFRegHandlerSCANMSK(const GIFReg* r) {
    m_environment.SCANMSK.U64 = r->U64;
    TrackDirty(m_dirty_regs, DIRTY_REG_SCANMSK, r->U64, m_queued_environment.SCANMSK.U64, 3);
    // MSK values 2 and 3 mask out alternate lines. Each such write sets the counter back to 2; a
    // write of 0 or 1 leaves it as it is.
    if (m_environment.SCANMSK.MSK >= 2)
        m_scanmask_frames = 2;
}

void GSState::GIFRegHandlerTEXA(const GIFReg* r) {
    m_environment.TEXA.U64 = r->U64;
    // The register is stored whole but compared only in the bits that hold fields: 0 to 7, 15 and
    // 32 to 39. Noise in the other bits therefore does not separate draws. The masks of the other
    // registers work in the same way.
    TrackDirty(m_dirty_regs, DIRTY_REG_TEXA, r->U64, m_queued_environment.TEXA.U64, 0xFF000080FFull);
}

void GSState::GIFRegHandlerFOGCOL(const GIFReg* r) {
    m_environment.FOGCOL.U64 = r->U64;
    TrackDirty(m_dirty_regs, DIRTY_REG_FOGCOL, r->U64, m_queued_environment.FOGCOL.U64, 0xFFFFFF);
}

void GSState::GIFRegHandlerTEXFLUSH(const GIFReg*) {
    // When TEX0 already differs from the pending draw, that difference is on record for the next
    // vertex kick, and no separate flag is raised.
    if (!(m_dirty_regs & (1u << DIRTY_REG_TEX0)))
        m_texflush_pending = true;
}

void GSState::GIFRegHandlerDIMX(const GIFReg* r) {
    m_environment.DIMX.U64 = r->U64;
    // The matrix has sixteen entries of three bits, each in a 4-bit slot; the mask skips the
    // unused top bit of every slot.
    TrackDirty(m_dirty_regs, DIRTY_REG_DIMX, r->U64, m_queued_environment.DIMX.U64, 0x7777777777777777ull);
}

void GSState::GIFRegHandlerDTHE(const GIFReg* r) {
    m_environment.DTHE.U64 = r->U64;
    TrackDirty(m_dirty_regs, DIRTY_REG_DTHE, r->U64, m_queued_environment.DTHE.U64, 1);
}

void GSState::GIFRegHandlerCOLCLAMP(const GIFReg* r) {
    m_environment.COLCLAMP.U64 = r->U64;
    TrackDirty(m_dirty_regs, DIRTY_REG_COLCLAMP, r->U64, m_queued_environment.COLCLAMP.U64, 1);
}

void GSState::GIFRegHandlerPABE(const GIFReg* r) {
    m_environment.PABE.U64 = r->U64;
    TrackDirty(m_dirty_regs, DIRTY_REG_PABE, r->U64, m_queued_environment.PABE.U64, 1);
}

// ---------------------------------------------------------------------------------------------
// Context registers: the dirty bit follows only the context the pending draw uses.

#define ZV_CONTEXT_DIRTY(bit, reg, mask)                                                               \
    do {                                                                                                \
        if (m_queued_environment.PRIM.CTXT == static_cast<u64>(i))                                      \
            TrackDirty(m_dirty_regs, (bit), m_environment.CTXT[i].reg.U64,                              \
                       m_queued_environment.CTXT[i].reg.U64, (mask));                                   \
    } while (0)

template <int i>
void GSState::GIFRegHandlerXYOFFSET(const GIFReg* r) {
    GSDrawingContext& ctx = m_environment.CTXT[i];
    // The unused bits are removed before the comparison and the store, so a write that differs
    // only in them does not recompute the scissor.
    const u64 v = r->U64 & 0x0000FFFF0000FFFFull;
    if (ctx.XYOFFSET.U64 != v) {
        ctx.XYOFFSET.U64 = v;
        // The order matters: the context first derives its own values from the new register, then
        // the state copies those of the current context. If i is the other context, the second
        // call just copies unchanged values.
        ctx.UpdateScissor();
        UpdateScissor();
    }
    ZV_CONTEXT_DIRTY(DIRTY_REG_XYOFFSET, XYOFFSET, 0x0000FFFF0000FFFFull);
}

template <int i>
void GSState::GIFRegHandlerSCISSOR(const GIFReg* r) {
    GSDrawingContext& ctx = m_environment.CTXT[i];
    // The raw values are compared here, so a difference in unused bits recomputes the rectangle,
    // while the mask below still keeps it from marking the draw as different.
    if (ctx.SCISSOR.U64 != r->U64) {
        ctx.SCISSOR.U64 = r->U64;
        ctx.UpdateScissor();
        UpdateScissor();
    }
    ZV_CONTEXT_DIRTY(DIRTY_REG_SCISSOR, SCISSOR, 0x07FF07FF07FF07FFull);
}

template <int i>
void GSState::GIFRegHandlerCLAMP(const GIFReg* r) {
    m_environment.CTXT[i].CLAMP.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_CLAMP, CLAMP, 0xFFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerTEX1(const GIFReg* r) {
    m_environment.CTXT[i].TEX1.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_TEX1, TEX1, 0xFFF001803FDull);
}

template <int i>
void GSState::GIFRegHandlerMIPTBP1(const GIFReg* r) {
    m_environment.CTXT[i].MIPTBP1.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_MIPTBP1, MIPTBP1, 0x0FFFFFFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerMIPTBP2(const GIFReg* r) {
    m_environment.CTXT[i].MIPTBP2.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_MIPTBP2, MIPTBP2, 0x0FFFFFFFFFFFFFFFull);
}

template <int i>
void GSState::GIFRegHandlerTEST(const GIFReg* r) {
    m_environment.CTXT[i].TEST.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_TEST, TEST, 0x7FFFF);
}

template <int i>
void GSState::GIFRegHandlerFBA(const GIFReg* r) {
    m_environment.CTXT[i].FBA.U64 = r->U64;
    ZV_CONTEXT_DIRTY(DIRTY_REG_FBA, FBA, 1);
}

template <int i>
void GSState::GIFRegHandlerALPHA(const GIFReg* r) {
    // Works on a copy so that the stored register holds only normalised selectors: a low byte of
    // 0xFF is stored as 0xAA. Two spellings of the same blend then compare equal in the dirty
    // check.
    GIFRegALPHA a(r->U64);
    // Selector 3 is reserved; the GS treats it as 2.
    if (a.A == 3)
        a.A = 2;
    if (a.B == 3)
        a.B = 2;
    if (a.C == 3)
        a.C = 2;
    if (a.D == 3)
        a.D = 2;
    m_environment.CTXT[i].ALPHA = a;
    ZV_CONTEXT_DIRTY(DIRTY_REG_ALPHA, ALPHA, 0xFF000000FFull);
}

template <int i>
void GSState::GIFRegHandlerFRAME(const GIFReg* r) {
    GSDrawingContext& ctx = m_environment.CTXT[i];
    GIFRegFRAME frame(r->U64);
    // The width counts units of 64 pixels, so 32 stands for 2048 pixels. Clamping before the
    // comparison makes larger widths equal to 32.
    if (frame.FBW > 32)
        frame.FBW = 32;
    const u32 psm = static_cast<u32>(frame.PSM);
    // Has to come before the offsets are built, because the depth offset takes its format from the
    // marked ZBUF value.
    ctx.ZBUF.U64 = AdjustZbufToFrame(ctx.ZBUF.U64, psm);
    // A change of FBMSK alone skips the rebuild. The depth offset is rebuilt along with the
    // frame's because the depth buffer has no width of its own and uses FBW.
    if (frame.FBP != ctx.FRAME.FBP || frame.FBW != ctx.FRAME.FBW || frame.PSM != ctx.FRAME.PSM) {
        const u32 fbw = static_cast<u32>(frame.FBW);
        // The base pointer counts pages and the offset takes blocks, 32 to a page: an FBP of 140
        // becomes block 4480.
        ctx.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(frame.FBP) * 32, fbw, psm);
        ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.ZBUF.ZBP) * 32, fbw, ZbufPsm(ctx.ZBUF.U64));
        ctx.fzb_offset = m_local_mem.GetPixelOffset4(frame, ctx.ZBUF);
    }
    // The formats that live in the upper bits of a 32-bit pixel draw as PSMCT32 with the other bits
    // masked.
    switch (psm) {
        // A set FBMSK bit protects that bit of the pixel. These formats occupy bits 24-31, 24-27
        // and 28-31 in turn, and the mask, added to the one written, protects all the rest.
        case 0x1B: frame.PSM = 0; frame.FBMSK |= 0x00FFFFFFu; break;
        case 0x24: frame.PSM = 0; frame.FBMSK |= 0xF0FFFFFFu; break;
        case 0x2C: frame.PSM = 0; frame.FBMSK |= 0x0FFFFFFFu; break;
        default: break;
    }
    ctx.FRAME = frame;
    ZV_CONTEXT_DIRTY(DIRTY_REG_FRAME, FRAME, 0xFFFFFFFF3F3F01FFull);
}

template <int i>
void GSState::GIFRegHandlerZBUF(const GIFReg* r) {
    GSDrawingContext& ctx = m_environment.CTXT[i];
    // Marks the value for the current frame format before comparing it with the stored one, which
    // is marked too. Since the FRAME handler marks ZBUF again, the two registers may be written in
    // either order.
    GIFRegZBUF zbuf(AdjustZbufToFrame(r->U64, static_cast<u32>(ctx.FRAME.PSM)));
    // Only the base and the format affect the offsets; a write that just toggles the depth write
    // mask keeps them.
    if (zbuf.ZBP != ctx.ZBUF.ZBP || ZbufPsm(zbuf.U64) != ZbufPsm(ctx.ZBUF.U64)) {
        ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(zbuf.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW),
                                                 ZbufPsm(zbuf.U64));
        ctx.fzb_offset = m_local_mem.GetPixelOffset4(ctx.FRAME, zbuf);
    }
    ctx.ZBUF = zbuf;
    // Bits 28 and 29 are left out of the mask because they follow the frame format, not the value
    // written.
    ZV_CONTEXT_DIRTY(DIRTY_REG_ZBUF, ZBUF, 0x10F0001FFull);
}

#undef ZV_CONTEXT_DIRTY

// Instantiates the handlers defined above for both contexts, so that other translation units can
// link to them. A context handler added to this group needs a line here.
#define ZV_CONTEXT_HANDLERS(i)                                             \
    template void GSState::GIFRegHandlerXYOFFSET<i>(const GIFReg*);       \
    template void GSState::GIFRegHandlerSCISSOR<i>(const GIFReg*);        \
    template void GSState::GIFRegHandlerCLAMP<i>(const GIFReg*);          \
    template void GSState::GIFRegHandlerTEX1<i>(const GIFReg*);           \
    template void GSState::GIFRegHandlerMIPTBP1<i>(const GIFReg*);        \
    template void GSState::GIFRegHandlerMIPTBP2<i>(const GIFReg*);        \
    template void GSState::GIFRegHandlerTEST<i>(const GIFReg*);           \
    template void GSState::GIFRegHandlerFBA<i>(const GIFReg*);            \
    template void GSState::GIFRegHandlerALPHA<i>(const GIFReg*);          \
    template void GSState::GIFRegHandlerFRAME<i>(const GIFReg*);          \
    template void GSState::GIFRegHandlerZBUF<i>(const GIFReg*)
ZV_CONTEXT_HANDLERS(0);
ZV_CONTEXT_HANDLERS(1);
#undef ZV_CONTEXT_HANDLERS
