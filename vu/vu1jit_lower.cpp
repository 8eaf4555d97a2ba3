// Lower instructions of the lean driver and the translated chunks' generic step. Handlers move bit
// patterns into the Pair record (committed after both halves ran), into the state (R, the branch
// record) or into the context's records that retire by cycle (flags, Q, P, integer loads, XGKICK).
#include "vu/vu1jit.h"

#include <cstring>

namespace vu1jit {
namespace {

// The register extractors share bit positions but not widths: vector fields take five bits and
// integer fields four, so the instruction decides which pair of helpers fits.
inline uint32_t ftOf(uint32_t w) { return (w >> 16) & 0x1Fu; }
inline uint32_t fsOf(uint32_t w) { return (w >> 11) & 0x1Fu; }
inline uint32_t itOf(uint32_t w) { return (w >> 16) & 0xFu; }
inline uint32_t isOf(uint32_t w) { return (w >> 11) & 0xFu; }
inline uint32_t idOf(uint32_t w) { return (w >> 6) & 0xFu; }
// In the mask, bit 8 selects lane 0 and bit 1 selects lane 3; laneOffset and putLanes rely on the
// same order.
inline uint8_t destOf(uint32_t w) { return static_cast<uint8_t>((w >> 21) & 0xFu); }
inline unsigned fsfOf(uint32_t w) { return (w >> 21) & 3u; }
inline unsigned ftfOf(uint32_t w) { return (w >> 23) & 3u; }
// Shifting the field to the top of the word and back down copies its sign bit, so a field of 0x1F
// gives -1 and the range is -16 to 15.
inline int32_t imm5Of(uint32_t w) { return static_cast<int32_t>(w << 21) >> 27; }
inline int32_t imm11Of(uint32_t w) { return static_cast<int32_t>(w << 21) >> 21; }
// The field is split: bit 21 of the word becomes bit 11 of the value, above the eleven low bits.
inline uint32_t imm12Of(uint32_t w) { return (((w >> 21) & 1u) << 11) | (w & 0x7FFu); }
inline uint32_t imm15Of(uint32_t w) { return (((w >> 21) & 0xFu) << 11) | (w & 0x7FFu); }
inline uint32_t imm24Of(uint32_t w) { return w & 0xFFFFFFu; }
// Wraps an integer result to 16 bits and sign-extends it again: 0x7FFF + 1 gives 0x8000, which
// becomes 0xFFFF8000.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// Zero-extended view, for flag compares, jump targets and stored words. A register holding -1
// reads as 0xFFFF here but as 0xFFFFFFFF through viSlot, so the two are not interchangeable in
// compares.
inline uint32_t viValue(const Context& ctx, uint32_t r) { return static_cast<uint16_t>(ctx.state->vi[r]); }
inline uint32_t viSlot(const Context& ctx, uint32_t r) { return static_cast<uint32_t>(ctx.state->vi[r]); }

// Parks the pair's one integer result. Register 0 is dropped here, and stepPair takes a register
// number of 0 to mean that there is nothing to commit.
inline void setInt(Pair& pair, uint32_t reg, uint32_t value) {
    if (reg == 0) return;
    pair.integer.reg = static_cast<uint8_t>(reg);
    pair.integer.value = value;
}

// Copies all four lanes and leaves the selection to the mask at commit time. A write to register 0
// or with an empty mask leaves the record untouched, so vf[0] keeps its constant.
inline void setVec(Pair& pair, uint32_t reg, uint8_t dest, const uint32_t lanes[4]) {
    if (reg == 0 || dest == 0) return;
    pair.lower.reg = static_cast<uint8_t>(reg);
    pair.lower.mask = dest;
    std::memcpy(pair.lower.lanes, lanes, 16);
}

// The mask wraps addresses only if dataSize is a power of two. With 0x4000 bytes, quadword 0x401
// maps to byte 0x10, and quadword -1 maps to 0x3FF0. Callers must handle a size of 0 themselves,
// because the mask would then be all ones.
inline uint32_t byteAddress(const Context& ctx, uint32_t quadword) { return (quadword * 16u) & (ctx.dataSize - 1u); }

inline void loadQuad(const Context& ctx, uint32_t quadword, uint32_t out[4]) {
    // Without usable data memory a load yields zeros. From 16 bytes up, the wrapped address is a
    // multiple of 16, so the copy stays inside the memory.
    if (!ctx.data || ctx.dataSize < 16) {
        std::memset(out, 0, 16);
        return;
    }
    std::memcpy(out, ctx.data + byteAddress(ctx, quadword), 16);
}

// Records the store for stepPair, which checks the bounds and merges the masked lanes. The words
// are copied now, so they hold the register contents from before either half of the pair commits.
inline void requestStore(Context& ctx, Pair& pair, uint32_t quadword, uint8_t dest, const uint32_t words[4]) {
    pair.store.present = 1;
    pair.store.address = ctx.dataSize ? byteAddress(ctx, quadword) : 0;
    pair.store.mask = dest;
    std::memcpy(pair.store.words, words, 16);
}

// The delay of 1 is used up by the branch's own pair, and the pair after it then switches to the
// target. A branch at 0x100 runs 0x108 first and only then continues at the target. The target is
// wrapped to the 16 KB of micro memory.
inline void takeBranch(Context& ctx, uint32_t target) {
    ctx.state->branchPending = 1;
    ctx.state->branchTarget = target & 0x3FFFu;
    ctx.state->branchDelay = 1;
}

// The offset counts pairs from the one after the branch, so an immediate of -1 targets the branch
// itself.
inline uint32_t relativeTarget(uint32_t w, uint32_t pc) { return pc + 8u + static_cast<uint32_t>(imm11Of(w) * 8); }

// A conditional branch sees the value from before a write by the immediately preceding pair.
inline int16_t branchRead(const Context& ctx, uint32_t r) {
    // Register 0 is answered without looking at the state or at the backup. The int16_t result
    // makes the compares against zero signed.
    if (r == 0) return 0;
    // stepPair records the old value only for writes flagged by lowerInfo and drops it when the
    // next pair commits, so the backup serves exactly one following pair.
    if (ctx.branchViValid && ctx.branchViReg == r) return static_cast<int16_t>(ctx.branchViValue);
    return static_cast<int16_t>(ctx.state->vi[r]);
}

void queueIntegerLoad(Context& ctx, uint32_t reg, uint32_t byte) {
    if (reg == 0) return;
    // The queue has eight entries. A ninth load sets the error flag, and stepPair then returns
    // without committing the pair.
    if (ctx.viLoadCount >= 8) {
        ctx.error = 1;
        return;
    }
    uint16_t half = 0;
    // Memory is read now, before a store of the same pair is committed; only the register write is
    // delayed.
    if (ctx.data && ctx.dataSize >= 16) std::memcpy(&half, ctx.data + (byte & (ctx.dataSize - 1u)), 2);
    // The sequence number marks this load as the newest write to the register. Any later write
    // raises viLastWrite, and retireLoad then discards this value instead of overwriting the newer
    // one.
    const uint32_t seq = ++ctx.viWriteSeq;
    ctx.viLoads[ctx.viLoadCount++] = ViLoad{ctx.cycle + 1, seq, static_cast<uint8_t>(reg), static_cast<int16_t>(half)};
    ctx.viLastWrite[reg] = seq;
}

// Byte offset of the first lane in dest; 12 when dest is empty.
inline uint32_t laneOffset(uint8_t dest) {
    for (unsigned i = 0; i < 4; ++i) {
        if (dest & (8u >> i)) return 4 * i;
    }
    return 12;
}

inline float lane(const Context& ctx, uint32_t reg, unsigned l) { return norm(ctx.state->vf[reg].f32[l]); }

// Leaves the visible Q and status alone until commitQ runs. There is room for one result only, so
// a pending one has to be committed before the next division starts; stepPair does this before it
// calls the handler.
void parkQ(Context& ctx, QResult r, uint32_t latency) {
    ctx.qBusy = 1;
    ctx.qReadyCycle = ctx.cycle + latency;
    ctx.qValue = bitsOf(r.value);
    ctx.qFlags = r.status;
}

// Same scheme as parkQ, but P carries no status bits.
void parkP(Context& ctx, float value, uint32_t latency) {
    ctx.pBusy = 1;
    ctx.pReadyCycle = ctx.cycle + latency;
    ctx.pValue = bitsOf(value);
}

}  // namespace

// Gives every handler the signature of LowerFn, so that the decoder can return any of them. The
// handlers use different subsets of the parameters, hence the attributes.
#define LO(name) void lo##name([[maybe_unused]] Context& ctx, [[maybe_unused]] Pair& pair, [[maybe_unused]] uint32_t w, \
                               [[maybe_unused]] uint32_t pc)

// Also serves the two wait instructions, whose effect comes from the unit bits that lowerInfo sets
// for them.
LO(Nop) {}

// ---- integer arithmetic ----
LO(IADD) { setInt(pair, idOf(w), sext16(viSlot(ctx, isOf(w)) + viSlot(ctx, itOf(w)))); }
LO(ISUB) { setInt(pair, idOf(w), sext16(viSlot(ctx, isOf(w)) - viSlot(ctx, itOf(w)))); }
// The immediate is signed here, whereas IADDIU and ISUBIU take an unsigned 15-bit one and need
// separate opcodes for the two directions.
LO(IADDI) { setInt(pair, itOf(w), sext16(viSlot(ctx, isOf(w)) + static_cast<uint32_t>(imm5Of(w)))); }
LO(IADDIU) { setInt(pair, itOf(w), sext16(viSlot(ctx, isOf(w)) + imm15Of(w))); }
LO(ISUBIU) { setInt(pair, itOf(w), sext16(viSlot(ctx, isOf(w)) - imm15Of(w))); }
LO(IAND) { setInt(pair, idOf(w), sext16(viSlot(ctx, isOf(w)) & viSlot(ctx, itOf(w)))); }
LO(IOR) { setInt(pair, idOf(w), sext16(viSlot(ctx, isOf(w)) | viSlot(ctx, itOf(w)))); }

// ---- flag reads: the committed flags, results zero-extended ----
LO(FCEQ) { setInt(pair, 1, ((ctx.state->clip ^ imm24Of(w)) & 0xFFFFFFu) == 0 ? 1u : 0u); }
// True if any selected clip bit is set, while FCOR below needs every bit set in either the flags
// or the immediate. The clip compares have no destination field and always write register 1.
LO(FCAND) { setInt(pair, 1, (ctx.state->clip & imm24Of(w) & 0xFFFFFFu) != 0 ? 1u : 0u); }
LO(FCOR) { setInt(pair, 1, ((ctx.state->clip | imm24Of(w)) & 0xFFFFFFu) == 0xFFFFFFu ? 1u : 0u); }
LO(FCGET) { setInt(pair, itOf(w), ctx.state->clip & 0xFFFu); }
// Compares all twelve status bits, sticky ones included.
LO(FSEQ) { setInt(pair, itOf(w), (ctx.state->status & 0xFFFu) == imm12Of(w) ? 1u : 0u); }
LO(FSAND) { setInt(pair, itOf(w), ctx.state->status & imm12Of(w)); }
LO(FSOR) { setInt(pair, itOf(w), (ctx.state->status | imm12Of(w)) & 0xFFFu); }
// The zero-extended read matters: a register holding -1 must equal MAC flags of 0xFFFF, which its
// sign-extended slot value would not.
LO(FMEQ) { setInt(pair, itOf(w), viValue(ctx, isOf(w)) == (ctx.state->mac & 0xFFFFu) ? 1u : 0u); }
LO(FMAND) { setInt(pair, itOf(w), (viSlot(ctx, isOf(w)) & ctx.state->mac) & 0xFFFFu); }
LO(FMOR) { setInt(pair, itOf(w), viValue(ctx, isOf(w)) | ctx.state->mac); }

// ---- flag writes ----
LO(FCSET) {
    // The slot is applied by completeCycle when the cycle counter reaches it, so a clip read in
    // the next pair can still see the old flags. clipShadow takes the new value at once.
    FlagSlot& f = flagSlotForWrite(ctx);
    ctx.clipShadow = imm24Of(w);
    f.clip = imm24Of(w);
    f.clipValid = 1;
}
LO(FSSET) {
    // Also when an FMAC of the same pair queued its status: FSSET's sticky bits win and the current
    // bits keep their old values.
    FlagSlot& f = flagSlotForWrite(ctx);
    // Only bits 6 to 11 of the immediate are used: 0xFFF stores 0xFC0. At retirement they replace
    // the sticky bits rather than add to them, so an immediate of 0 clears them.
    f.statusSticky = imm12Of(w) & 0xFC0u;
    f.statusStickyValid = 1;
    // The upper half has already run, so this cancels current bits it may have queued in the slot.
    // It would have no effect if the halves ran in the other order.
    f.statusLowValid = 0;
}

// ---- branches ----
LO(B) { takeBranch(ctx, relativeTarget(w, pc)); }
LO(BAL) {
    takeBranch(ctx, relativeTarget(w, pc));
    // The link is a pair index, not a byte address, and skips the delay slot: at pc 0x100 it is
    // 0x110 / 8 = 0x22, which JR multiplies by 8 to get back to 0x110.
    setInt(pair, itOf(w), (pc + 16u) / 8u);
}
// The register is read directly, not through branchRead, so a jump sees the result of the
// immediately preceding pair.
LO(JR) { takeBranch(ctx, viValue(ctx, isOf(w)) * 8u); }
LO(JALR) {
    // The target is read before the link is recorded, and the link waits in the pair, so using one
    // register for both jumps to its old value.
    takeBranch(ctx, viValue(ctx, isOf(w)) * 8u);
    setInt(pair, itOf(w), (pc + 16u) / 8u);
}
LO(IBEQ) {
    // An untaken branch leaves the branch record alone, so a jump already pending from the
    // previous pair still happens.
    if (branchRead(ctx, isOf(w)) == branchRead(ctx, itOf(w))) takeBranch(ctx, relativeTarget(w, pc));
}
LO(IBNE) {
    if (branchRead(ctx, isOf(w)) != branchRead(ctx, itOf(w))) takeBranch(ctx, relativeTarget(w, pc));
}
LO(IBLTZ) {
    if (branchRead(ctx, isOf(w)) < 0) takeBranch(ctx, relativeTarget(w, pc));
}
LO(IBGTZ) {
    if (branchRead(ctx, isOf(w)) > 0) takeBranch(ctx, relativeTarget(w, pc));
}
LO(IBLEZ) {
    if (branchRead(ctx, isOf(w)) <= 0) takeBranch(ctx, relativeTarget(w, pc));
}
LO(IBGEZ) {
    if (branchRead(ctx, isOf(w)) >= 0) takeBranch(ctx, relativeTarget(w, pc));
}

// ---- moves and registers ----
LO(MOVE) { setVec(pair, ftOf(w), destOf(w), ctx.state->vf[fsOf(w)].u32); }
LO(MR32) {
    const uint32_t* v = ctx.state->vf[fsOf(w)].u32;
    // Each lane takes its right-hand neighbour and the last takes the first: {1, 2, 3, 4} becomes
    // {2, 3, 4, 1}.
    const uint32_t rotated[4] = {v[1], v[2], v[3], v[0]};
    setVec(pair, ftOf(w), destOf(w), rotated);
}
LO(MFIR) {
    // The lanes receive integer bit patterns with the sign extended, not converted floats: a
    // register holding -2 gives 0xFFFFFFFE.
    const uint32_t v = sext16(viValue(ctx, isOf(w)));
    const uint32_t lanes[4] = {v, v, v, v};
    setVec(pair, ftOf(w), destOf(w), lanes);
}
// Takes the low 16 bits of the raw lane, without any conversion from float.
LO(MTIR) { setInt(pair, itOf(w), sext16(ctx.state->vf[fsOf(w)].u32[fsfOf(w)])); }
LO(MFP) {
    // Reads the committed P. A result still parked by parkP is not visible here until commitP has
    // run.
    const uint32_t p = bitsOf(ctx.state->p);
    const uint32_t lanes[4] = {p, p, p, p};
    setVec(pair, ftOf(w), destOf(w), lanes);
}
LO(XTOP) { setInt(pair, itOf(w), ctx.state->top & 0x3FFu); }
LO(XITOP) { setInt(pair, itOf(w), ctx.state->itop & 0x3FFu); }
// R always keeps the sign and exponent of 1.0 with 23 free mantissa bits, so as a float it lies in
// [1, 2). RXOR and RNEXT restore the same prefix.
LO(RINIT) { ctx.state->r = 0x3F800000u | (ctx.state->vf[fsOf(w)].u32[fsfOf(w)] & 0x007FFFFFu); }
LO(RXOR) { ctx.state->r = 0x3F800000u | ((ctx.state->r ^ ctx.state->vf[fsOf(w)].u32[fsfOf(w)]) & 0x007FFFFFu); }
LO(RNEXT) {
    const uint32_t x = ctx.state->r;
    // One step of a 23-bit shift register: the bits move left and bit 4 xor bit 22 enters at the
    // bottom. From 0x3F800010 the feedback is 1 and the new value is 0x3F800021.
    ctx.state->r = 0x3F800000u | (((x << 1) ^ (((x >> 4) ^ (x >> 22)) & 1u)) & 0x007FFFFFu);
    const uint32_t r = ctx.state->r;
    const uint32_t lanes[4] = {r, r, r, r};
    // R has already advanced in the state, so the sequence moves on even when setVec drops the
    // write.
    setVec(pair, ftOf(w), destOf(w), lanes);
}
LO(RGET) {
    const uint32_t r = ctx.state->r;
    const uint32_t lanes[4] = {r, r, r, r};
    setVec(pair, ftOf(w), destOf(w), lanes);
}

// ---- memory ----
LO(LQ) {
    // Nothing could be written, so the memory read is skipped as well.
    if (ftOf(w) == 0 || destOf(w) == 0) return;
    uint32_t q[4];
    // Base and offset are added as 32-bit values and wrapped only in byteAddress, so a base of 0
    // with an offset of -1 reads the last quadword.
    loadQuad(ctx, viSlot(ctx, isOf(w)) + static_cast<uint32_t>(imm11Of(w)), q);
    setVec(pair, ftOf(w), destOf(w), q);
}
LO(SQ) {
    // Stores take their base from the it field, while loads take it from the is field. A vector
    // result of the upper half is still in the pair, so the old register contents are stored.
    requestStore(ctx, pair, viSlot(ctx, itOf(w)) + static_cast<uint32_t>(imm11Of(w)), destOf(w),
                 ctx.state->vf[fsOf(w)].u32);
}
LO(LQI) {
    const uint32_t is = isOf(w);
    if (ftOf(w) != 0 && destOf(w) != 0) {
        uint32_t q[4];
        loadQuad(ctx, viValue(ctx, is), q);
        setVec(pair, ftOf(w), destOf(w), q);
    }
    // The increment happens even when the vector write is dropped. With register 0 as base, setInt
    // ignores it and the address stays 0.
    setInt(pair, is, sext16(viSlot(ctx, is) + 1u));
}
LO(SQI) {
    const uint32_t it = itOf(w);
    // The address is the value before the increment, which is only recorded in the pair below.
    requestStore(ctx, pair, viValue(ctx, it), destOf(w), ctx.state->vf[fsOf(w)].u32);
    setInt(pair, it, sext16(viSlot(ctx, it) + 1u));
}
LO(LQD) {
    const uint32_t is = isOf(w);
    uint32_t address = 0;
    // Register 0 must not be decremented: that would turn the address into -1, the last quadword,
    // instead of 0. Any other base is lowered first and the lowered value is the address, so 0x10
    // loads quadword 0xF.
    if (is != 0) {
        address = sext16(viSlot(ctx, is) - 1u);
        setInt(pair, is, address);
    }
    if (ftOf(w) != 0 && destOf(w) != 0) {
        uint32_t q[4];
        loadQuad(ctx, address, q);
        setVec(pair, ftOf(w), destOf(w), q);
    }
}
LO(SQD) {
    const uint32_t it = itOf(w);
    uint32_t address = 0;
    // Same rule as in LQD: the decremented value is used as address and written back, except for
    // register 0, which stores to quadword 0.
    if (it != 0) {
        address = sext16(viSlot(ctx, it) - 1u);
        setInt(pair, it, address);
    }
    requestStore(ctx, pair, address, destOf(w), ctx.state->vf[fsOf(w)].u32);
}
LO(ISW) {
    // Each selected lane gets the 16-bit value with its upper half zero, so a register holding -1
    // is stored as 0x0000FFFF.
    const uint32_t v = viValue(ctx, itOf(w));
    const uint32_t words[4] = {v, v, v, v};
    requestStore(ctx, pair, viSlot(ctx, isOf(w)) + static_cast<uint32_t>(imm11Of(w)), destOf(w), words);
}
LO(ISWR) {
    const uint32_t v = viValue(ctx, itOf(w));
    const uint32_t words[4] = {v, v, v, v};
    requestStore(ctx, pair, viValue(ctx, isOf(w)), destOf(w), words);
}
LO(ILW) {
    const uint32_t quadword = viSlot(ctx, isOf(w)) + static_cast<uint32_t>(imm11Of(w));
    // dest chooses which lane is read, and only the low half of that lane is loaded. The size test
    // keeps byteAddress from being called with a size of 0.
    queueIntegerLoad(ctx, itOf(w), ctx.dataSize ? byteAddress(ctx, quadword) + laneOffset(destOf(w)) : 0);
}
LO(ILWR) {
    queueIntegerLoad(ctx, itOf(w), ctx.dataSize ? byteAddress(ctx, viValue(ctx, isOf(w))) + laneOffset(destOf(w)) : 0);
}
// Acts on the context at once rather than through the pair. stepPair has not advanced the state's
// pc yet, so startXgkick records the address of this pair.
LO(XGKICK) { startXgkick(ctx, viValue(ctx, isOf(w))); }

// ---- division unit ----
LO(DIV) { parkQ(ctx, fdivDiv(lane(ctx, fsOf(w), fsfOf(w)), lane(ctx, ftOf(w), ftfOf(w))), 7); }
// The operand comes from ft with its own lane selector; fs is not read. RSQRT reads both registers
// and holds its result back for 13 cycles instead of 7.
LO(SQRT) { parkQ(ctx, fdivSqrt(lane(ctx, ftOf(w), ftfOf(w))), 7); }
LO(RSQRT) { parkQ(ctx, fdivRsqrt(lane(ctx, fsOf(w), fsfOf(w)), lane(ctx, ftOf(w), ftfOf(w))), 13); }

// ---- elementary functions ----
#define EFU_XYZ(name, fn, latency) \
    LO(name) { parkP(ctx, fn(lane(ctx, fsOf(w), 0), lane(ctx, fsOf(w), 1), lane(ctx, fsOf(w), 2)), latency); }
// The first group combines lanes 0 to 2 of fs, and the second takes the one lane chosen by fsf.
// The last argument is the number of cycles until P may change.
EFU_XYZ(ESADD, efuEsadd, 11)
EFU_XYZ(ERSADD, efuErsadd, 18)
EFU_XYZ(ELENG, efuEleng, 18)
EFU_XYZ(ERLENG, efuErleng, 24)
#undef EFU_XYZ
#define EFU_ONE(name, fn, latency) \
    LO(name) { parkP(ctx, fn(lane(ctx, fsOf(w), fsfOf(w))), latency); }
EFU_ONE(ERCPR, efuErcpr, 12)
EFU_ONE(ESQRT, efuEsqrt, 12)
EFU_ONE(ERSQRT, efuErsqrt, 18)
EFU_ONE(ESIN, efuEsin, 29)
EFU_ONE(EATAN, efuEatan, 54)
EFU_ONE(EEXP, efuEexp, 44)
#undef EFU_ONE
LO(ESUM) {
    const uint32_t fs = fsOf(w);
    parkP(ctx, efuEsum(lane(ctx, fs, 0), lane(ctx, fs, 1), lane(ctx, fs, 2), lane(ctx, fs, 3)), 12);
}
LO(EATANxy) { parkP(ctx, efuEatanRatio(lane(ctx, fsOf(w), 0), lane(ctx, fsOf(w), 1)), 54); }
LO(EATANxz) { parkP(ctx, efuEatanRatio(lane(ctx, fsOf(w), 0), lane(ctx, fsOf(w), 2)), 54); }

#undef LO

// ---- decoding ----

namespace {

// Handles the opcodes that fill the top seven bits of the word. Gaps return nullptr, which
// stepPair reports as an error instead of running the pair.
LowerFn opcodeHandler(uint32_t opcode) {
    switch (opcode) {
        case 0x00: return loLQ;
        case 0x01: return loSQ;
        case 0x04: return loILW;
        case 0x05: return loISW;
        case 0x08: return loIADDIU;
        case 0x09: return loISUBIU;
        case 0x10: return loFCEQ;
        case 0x11: return loFCSET;
        case 0x12: return loFCAND;
        case 0x13: return loFCOR;
        case 0x14: return loFSEQ;
        case 0x15: return loFSSET;
        case 0x16: return loFSAND;
        case 0x17: return loFSOR;
        case 0x18: return loFMEQ;
        case 0x1A: return loFMAND;
        case 0x1B: return loFMOR;
        case 0x1C: return loFCGET;
        case 0x20: return loB;
        case 0x21: return loBAL;
        case 0x24: return loJR;
        case 0x25: return loJALR;
        case 0x28: return loIBEQ;
        case 0x29: return loIBNE;
        case 0x2C: return loIBLTZ;
        case 0x2D: return loIBGTZ;
        case 0x2E: return loIBLEZ;
        case 0x2F: return loIBGEZ;
        default: return nullptr;
    }
}

// Handles the codes built by specialCode.
LowerFn specialHandler(uint32_t code) {
    switch (code) {
        case 0x30: return loMOVE;
        case 0x31: return loMR32;
        case 0x34: return loLQI;
        case 0x35: return loSQI;
        case 0x36: return loLQD;
        case 0x37: return loSQD;
        case 0x38: return loDIV;
        case 0x39: return loSQRT;
        case 0x3A: return loRSQRT;
        case 0x3B: return loNop;  // WAITQ: the driver's FDIV byte does the waiting
        case 0x3C: return loMTIR;
        case 0x3D: return loMFIR;
        case 0x3E: return loILWR;
        case 0x3F: return loISWR;
        case 0x40: return loRNEXT;
        case 0x41: return loRGET;
        case 0x42: return loRINIT;
        case 0x43: return loRXOR;
        case 0x64: return loMFP;
        case 0x68: return loXTOP;
        case 0x69: return loXITOP;
        case 0x6C: return loXGKICK;
        case 0x70: return loESADD;
        case 0x71: return loERSADD;
        case 0x72: return loELENG;
        case 0x73: return loERLENG;
        case 0x74: return loEATANxy;
        case 0x75: return loEATANxz;
        case 0x76: return loESUM;
        case 0x77: return loERSQRT;
        case 0x78: return loESQRT;
        case 0x79: return loESIN;
        case 0x7A: return loERCPR;
        case 0x7B: return loNop;  // WAITP: the EFU byte
        case 0x7C: return loEATAN;
        case 0x7D: return loEEXP;
        default: return nullptr;
    }
}

// Joins bits 6 to 10 with the two lowest bits into a 7-bit code. For 0x8000033C that is 12 * 4 + 0
// = 0x30, the MOVE handler.
inline uint32_t specialCode(uint32_t w) { return ((w >> 6) & 0x1Fu) * 4 + (w & 3u); }

}  // namespace

LowerFn lowerOp(uint32_t w) {
    // Both words decode to instructions without effect, a load and a MOVE to register 0 with an
    // empty mask, so they skip the handler's work.
    if (w == 0 || w == 0x8000033Cu) return loNop;
    // Anything above this has a top field larger than 0x40, so opcodeHandler and the switch below
    // never see it.
    if (w > 0x81FFFFFFu) return nullptr;
    const uint32_t opcode = w >> 25;
    if (opcode != 0x40) return opcodeHandler(opcode);
    switch (w & 0x3Fu) {
        case 0x30: return loIADD;
        case 0x31: return loISUB;
        case 0x32: return loIADDI;
        case 0x34: return loIAND;
        case 0x35: return loIOR;
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F: return specialHandler(specialCode(w));
        default: return nullptr;
    }
}

// Packs what the driver must know before running the handler: bit 0 for branches, bit 8 for
// keeping the old integer value, bits 16 and 24 for the division and elementary function units,
// and from bit 32 a mask of the integer registers read. IADD with is = 3 and it = 0 gives
// 0x800000100.
uint64_t lowerInfo(uint32_t w) {
    if (w == 0 || w == 0x8000033Cu) return 0;
    const uint32_t opcode = w >> 25;
    uint64_t info = (opcode >= 0x20 && opcode <= 0x2F) ? 1u : 0u;
    // Undecodable words report at most the branch bit, and the code below can assume a valid
    // encoding.
    if (!lowerOp(w)) return info;
    const uint32_t is = isOf(w), it = itOf(w);
    uint32_t reads = 0;
    enum Reads { kNone, kIs, kIt, kBoth } use = kNone;
    // Set for the integer arithmetic, the increment and decrement forms and MTIR. Link writes,
    // flag reads and integer loads are left out, so a branch right after them gets no older value.
    bool backup = false;
    switch (opcode) {
        case 0x00: case 0x04: case 0x18: case 0x1A: case 0x1B: case 0x24: case 0x25:
        case 0x2C: case 0x2D: case 0x2E: case 0x2F: use = kIs; break;
        case 0x08: case 0x09: use = kIs; backup = true; break;
        case 0x01: use = kIt; break;
        case 0x05: case 0x28: case 0x29: use = kBoth; break;
        case 0x40: {
            const uint32_t funct = w & 0x3Fu;
            if (funct == 0x30 || funct == 0x31 || funct == 0x34 || funct == 0x35) {
                use = kBoth;
                backup = true;
            } else if (funct == 0x32) {
                use = kIs;
                backup = true;
            } else {
                const uint32_t code = specialCode(w);
                switch (code) {
                    case 0x34: case 0x36: use = kIs; backup = true; break;
                    case 0x35: case 0x37: use = kIt; backup = true; break;
                    case 0x3C: backup = true; break;
                    case 0x3D: case 0x3E: case 0x6C: use = kIs; break;
                    case 0x3F: use = kBoth; break;
                    default: break;
                }
                // The range includes WAITQ, which has no work of its own but must still make the
                // driver commit Q; the next line does the same for WAITP and P.
                if (code >= 0x38 && code <= 0x3B) info |= 1ull << 16;
                if (code >= 0x70 && code <= 0x7D) info |= 1ull << 24;
            }
            break;
        }
        default: break;
    }
    if (use == kIs || use == kBoth) reads |= 1u << is;
    if (use == kIt || use == kBoth) reads |= 1u << it;
    // Register 0 is constant, so there is never a load to wait for.
    reads &= ~1u;
    if (backup) info |= 1ull << 8;
    return info | (static_cast<uint64_t>(reads) << 32);
}

// ---- completion ----

namespace {

void retireLoad(Context& ctx, uint32_t k) {
    const ViLoad& load = ctx.viLoads[k];
    // A load that is no longer the newest write is discarded: with an ILW numbered 5 and an IADDIU
    // to the same register numbered 6, the IADDIU result stays.
    if (ctx.viLastWrite[load.reg] == load.seq) ctx.state->vi[load.reg] = static_cast<int16_t>(load.value);
    // The last entry fills the gap, so callers must look at index k again instead of advancing.
    // The queue loses its order, which is harmless because the sequence numbers decide which load
    // wins.
    ctx.viLoads[k] = ctx.viLoads[--ctx.viLoadCount];
}

}  // namespace

void commitQ(Context& ctx) {
    VU1State& s = *ctx.state;
    s.q = floatOf(ctx.qValue);
    // The two current divide bits are replaced, while their sticky copies six places higher are
    // only added to. Flags of 0x20 turn a status of 0 into 0x820.
    s.status = (s.status & 0xFCFu) | ctx.qFlags | (ctx.qFlags << 6);
    ctx.qBusy = 0;
}

void commitP(Context& ctx) {
    ctx.state->p = floatOf(ctx.pValue);
    ctx.pBusy = 0;
}

// Retires loads ahead of their ready cycle when the coming instruction reads their register, so
// the handler finds the loaded value in the state.
void retireLoadsOf(Context& ctx, uint32_t readMask) {
    for (uint32_t k = 0; k < ctx.viLoadCount;) {
        if (readMask & (1u << ctx.viLoads[k].reg)) {
            retireLoad(ctx, k);
        } else {
            ++k;
        }
    }
}

// The five completion steps for the cycle the counter has just reached.
void completeCycle(Context& ctx) {
    VU1State& s = *ctx.state;
    const uint64_t c = ctx.cycle;
    // The four flag slots form a ring indexed by the low cycle bits. While flags are pending, the
    // counter must not skip a cycle, or a slot would be missed and applied four cycles late.
    const unsigned slot = static_cast<unsigned>(c & 3u);
    if (ctx.flagPending & (1u << slot)) {
        const FlagSlot& f = ctx.flagSlots[slot];
        if (f.macValid) s.mac = f.mac;
        // Replaces only the low four status bits. The divide bits 4 and 5 belong to commitQ and
        // survive both this line and the next.
        if (f.statusLowValid) s.status = (s.status & 0xFF0u) | f.statusLow;
        if (f.statusStickyValid) s.status = (s.status & 0x03Fu) | f.statusSticky;
        if (f.clipValid) s.clip = f.clip;
        ctx.flagPending &= ~(1u << slot);
    }
    // Must follow the flag slot: a sticky write replaces bits 6 to 11 and would wipe the sticky
    // divide bits that commitQ adds in the same cycle.
    retireDueResults(ctx);
    if (ctx.kickActive) progressXgkick(ctx);
}

// Compares with >= rather than equality, so it also works after the counter has jumped over
// several cycles, as syncPipelines needs.
void retireDueResults(Context& ctx) {
    const uint64_t c = ctx.cycle;
    if (ctx.qBusy && c >= ctx.qReadyCycle) commitQ(ctx);
    if (ctx.pBusy && c >= ctx.pReadyCycle) commitP(ctx);
    for (uint32_t k = 0; k < ctx.viLoadCount;) {
        if (c >= ctx.viLoads[k].readyCycle) {
            retireLoad(ctx, k);
        } else {
            ++k;
        }
    }
}

// Advances one cycle at a time so that each flag slot and each transfer step is handled on its own
// cycle. A target already reached does nothing.
void stallUntil(Context& ctx, uint64_t target) {
    while (ctx.cycle < target) {
        ++ctx.cycle;
        completeCycle(ctx);
    }
}

}  // namespace vu1jit
