/*
 * Resets the VU interpreter and turns 8-byte instruction pairs into records of the registers they
 * read and write, their latency and their issue class. decodeInstructionPair combines the usage of
 * both halves and marks a VF register on which they collide. getDecodedInstructionPairForPc serves
 * these records from a cache tied to the program memory's generation counter, while vfStallInfo
 * decodes two given words directly. VI registers are kept as bit masks, one bit per register; VF
 * registers as a number with a 4-bit lane mask, where x is 8 and w is 1.
 */
#include "vu/vu1_interpreter.h"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "gs/gif_arbiter.h"
#include "gs/gs.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

using vu1jit::bitsOf;
using vu1jit::floatOf;
using vu1jit::norm;

namespace {

using Usage = VU1Interpreter::InstructionUsage;

// Two reads of one register share an entry: VF5 read as xyz (0xE) and again as w (0x1) becomes a
// single entry with lanes 0xF. VF0 is recorded here like the others; vfStallInfo filters it out.
void addVfRead(Usage& u, uint8_t reg, uint8_t lanes) {
    if (!lanes) return;
    for (unsigned k = 0; k < u.vfReadCount; ++k) {
        if (u.vfReads[k].reg == reg) {
            u.vfReads[k].lanes |= lanes;
            return;
        }
    }
    // Two entries are enough, as the decoders only ever add fs and ft.
    if (u.vfReadCount < 2) u.vfReads[u.vfReadCount++] = {reg, lanes};
}

// Writes to VF0 are dropped because it is constant, which leaves 0 free to mean "no write".
void addVfWrite(Usage& u, uint8_t reg, uint8_t lanes) {
    if (!reg || !lanes) return;
    if (!u.vfWriteReg) {
        u.vfWriteReg = reg;
        u.vfWriteLanes = lanes;
    } else if (u.vfWriteReg == reg) {
        u.vfWriteLanes |= lanes;
    }
}

uint8_t vfReadLanes(const Usage& u, uint8_t reg) {
    for (unsigned k = 0; k < u.vfReadCount; ++k) {
        if (u.vfReads[k].reg == reg) return u.vfReads[k].lanes;
    }
    return 0;
}

// Selector 0 (x) gives 8 and 3 (w) gives 1, the bit order of the dest field.
inline uint8_t laneMask(unsigned selector) { return static_cast<uint8_t>(1u << (3 - selector)); }
// Joins bits 6-10 and 0-1 into one table index: 0x8000033C has 12 in the upper field and 0 in the
// lower, so its index is 12 * 4 + 0 = 0x30.
inline uint32_t specialIndex(uint32_t w) { return ((w >> 6) & 0x1Fu) * 4 + (w & 3u); }
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

}  // namespace

// 2048 pairs of 8 bytes cover 16 KiB, the whole of VU1's program memory and more than VU0's.
VU1Interpreter::VU1Interpreter(Unit u) : unit(u), decodedCache(2048), kickBuffer(65536, 0) { reset(); }

void VU1Interpreter::reset() {
    ++resets;
    state = VU1State{};
    state.vf[0].f32[3] = 1.0f;
    state.q = 1.0f;
    // R holds raw bits; 0x3F800000 is 1.0f.
    state.r = 0x3F800000u;
    cycle = 0;
    // Has to follow the new state, because the scheduler copies its clip flags from there.
    resetScheduler();
}

// Forgets all results in flight and all ready times, but leaves the registers and the cycle
// counter to the caller.
void VU1Interpreter::resetScheduler() {
    std::memset(flagPipe, 0, sizeof(flagPipe));
    nextEventCycle = 0;
    qPending = {};
    std::memset(pPending, 0, sizeof(pPending));
    std::memset(storePipe, 0, sizeof(storePipe));
    std::memset(vfPipe, 0, sizeof(vfPipe));
    std::memset(viPipe, 0, sizeof(viPipe));
    std::memset(accPipe, 0, sizeof(accPipe));
    std::fill(kickBuffer.begin(), kickBuffer.end(), 0);
    kick = {};
    std::memset(vfReady, 0, sizeof(vfReady));
    std::memset(viReady, 0, sizeof(viReady));
    std::memset(accReady, 0, sizeof(accReady));
    std::memset(vfWriteSeq, 0, sizeof(vfWriteSeq));
    std::memset(viWriteSeq, 0, sizeof(viWriteSeq));
    std::memset(accWriteSeq, 0, sizeof(accWriteSeq));
    writeSeq = 0;
    efuBusyUntil = 0;
    clipShadow = state.clip;
    branchViValid = false;
    branchViReg = 0;
    branchViValue = 0;
    halted = false;
    pendingDStop = pendingTStop = 0;
}

// ---- decoding ----

VU1Interpreter::InstructionUsage VU1Interpreter::decodeUpperUsage(uint32_t w) const {
    Usage u{};
    // Latency 4 and issue class 1 are set before any early return, so they hold for every upper
    // instruction, reserved codes included.
    u.latency = 4;
    u.issueClass = 1;
    const uint8_t dest = static_cast<uint8_t>((w >> 21) & 0xFu);
    const uint8_t fd = (w >> 6) & 0x1Fu, fs = (w >> 11) & 0x1Fu, ft = (w >> 16) & 0x1Fu;
    const uint8_t bcLane = laneMask(w & 3u);
    const uint32_t funct = w & 0x3Fu;
    if (funct < 0x3C) {
        // 0x30-0x3B are reserved; 0x3C-0x3F select the second table, which is indexed by
        // specialIndex below.
        if (funct >= 0x30) {
            u.reserved = 1;
            return u;
        }
        addVfRead(u, fs, dest);
        if (funct < 0x1C) {
            // The broadcast forms read one lane of ft, named by the low two bits, whatever dest
            // says. Of these, 0x08-0x0F are the multiply-add and multiply-subtract forms, which
            // also read ACC.
            addVfRead(u, ft, bcLane);
            if (funct >= 0x08 && funct < 0x10) u.accReads = dest;
        } else if (funct < 0x28) {
            if (funct == 0x21 || funct == 0x23 || funct == 0x25 || funct == 0x27) u.accReads = dest;
        } else if (funct == 0x2E) {
            // The outer product crosses lanes, so ft is read as xyz rather than by dest.
            addVfRead(u, ft, 0xE);
            u.accReads = dest;
        } else {
            addVfRead(u, ft, dest);
            if (funct == 0x29 || funct == 0x2D) u.accReads = dest;
        }
        addVfWrite(u, fd, dest);
        return u;
    }
    const uint32_t index = specialIndex(w);
    if (index == 0x2B || index > 0x30) {
        u.reserved = 1;
        return u;
    }
    if (index == 0x2F || index == 0x30) return u;
    // The conversions between integer and float write ft, because the fd bits are part of the
    // opcode here.
    if (index >= 0x10 && index < 0x18) {
        addVfRead(u, fs, dest);
        addVfWrite(u, ft, dest);
        return u;
    }
    if (index == 0x1D) {
        addVfRead(u, fs, dest);
        addVfWrite(u, ft, dest);
        return u;
    }
    // CLIP tests xyz of fs against w of ft and writes only flags, so no VF write is recorded.
    if (index == 0x1F) {
        addVfRead(u, fs, 0xE);
        addVfRead(u, ft, 0x1);
        return u;
    }
    // What remains writes ACC instead of a VF register. The operand rules follow the first table,
    // and the accumulating forms both read and write ACC.
    addVfRead(u, fs, dest);
    if (index < 0x10 || (index >= 0x18 && index < 0x1C)) addVfRead(u, ft, bcLane);
    if (index >= 0x28 && index != 0x2E) addVfRead(u, ft, dest);
    if (index == 0x2E) addVfRead(u, ft, 0xE);
    if ((index >= 0x08 && index < 0x10) || index == 0x21 || index == 0x23 || index == 0x25 || index == 0x27 ||
        index == 0x29 || index == 0x2D) {
        u.accReads = dest;
    }
    u.accWrites = dest;
    return u;
}

VU1Interpreter::InstructionUsage VU1Interpreter::decodeLowerUsage(uint32_t w) const {
    Usage u{};
    // Both words do nothing: the second is a MOVE from VF0 to VF0 with an empty dest. Returning
    // the blank usage keeps them from claiming an issue class or a latency.
    if (w == 0 || w == 0x8000033Cu) return u;
    // Opcodes above 0x40 do not exist: 0x82000000 >> 25 is already 0x41.
    if (w > 0x81FFFFFFu) {
        u.reserved = 1;
        return u;
    }
    const uint8_t dest = static_cast<uint8_t>((w >> 21) & 0xFu);
    const uint8_t fs = (w >> 11) & 0x1Fu, ft = (w >> 16) & 0x1Fu;
    // VI0 yields an empty mask, since a constant register can cause no dependency; VI5 yields
    // 0x20.
    const uint16_t is = static_cast<uint16_t>(((w >> 11) & 0xFu) ? 1u << ((w >> 11) & 0xFu) : 0u);
    const uint16_t it = static_cast<uint16_t>(((w >> 16) & 0xFu) ? 1u << ((w >> 16) & 0xFu) : 0u);
    const uint8_t fsf = laneMask((w >> 21) & 3u), ftf = laneMask((w >> 23) & 3u);
    const bool vu1 = unit == Unit::VU1;
    auto set = [&u](uint8_t cls, uint8_t latency, uint16_t reads, uint16_t writes) {
        u.issueClass = cls;
        u.latency = latency;
        u.viReads = reads;
        u.viWrites = writes;
    };
    const uint32_t opcode = w >> 25;
    switch (opcode) {
        case 0x00: set(2, 4, is, 0); addVfWrite(u, ft, dest); return u;
        case 0x01: set(2, 1, it, 0); addVfRead(u, fs, dest); return u;
        case 0x04: set(2, 4, is, it); return u;
        case 0x05: set(2, 1, is | it, 0); return u;
        case 0x08: case 0x09: set(5, 1, is, it); u.viToBranch = 1; return u;
        // The clip flag tests have no destination field and always write VI1, hence the fixed
        // mask.
        case 0x10: case 0x12: case 0x13: set(5, 1, 0, 1u << 1); return u;
        case 0x11: case 0x15: set(1, 4, 0, 0); return u;
        case 0x14: case 0x16: case 0x17: case 0x1C: set(5, 1, 0, it); return u;
        case 0x18: case 0x1A: case 0x1B: set(5, 1, is, it); return u;
        case 0x20: set(6, 0, 0, 0); return u;
        case 0x21: set(6, 1, 0, it); return u;
        case 0x24: set(6, 0, is, 0); return u;
        case 0x25: set(6, 1, is, it); return u;
        case 0x28: case 0x29: set(6, 0, is | it, 0); return u;
        case 0x2C: case 0x2D: case 0x2E: case 0x2F: set(6, 0, is, 0); return u;
        case 0x40: break;
        default: u.reserved = 1; return u;
    }
    const uint32_t funct = w & 0x3Fu;
    const uint16_t id = static_cast<uint16_t>(((w >> 6) & 0xFu) ? 1u << ((w >> 6) & 0xFu) : 0u);
    switch (funct) {
        // The register forms write id; the immediate form 0x32 writes it, as its id bits hold the
        // immediate.
        case 0x30: case 0x31: case 0x34: case 0x35: set(5, 1, is | it, id); u.viToBranch = 1; return u;
        case 0x32: set(5, 1, is, it); u.viToBranch = 1; return u;
        case 0x3C: case 0x3D: case 0x3E: case 0x3F: break;
        default: u.reserved = 1; return u;
    }
    const uint32_t index = specialIndex(w);
    switch (index) {
        case 0x30: set(1, 4, 0, 0); addVfRead(u, fs, dest); addVfWrite(u, ft, dest); return u;
        case 0x31: set(1, 4, 0, 0); addVfRead(u, fs, 0xF); addVfWrite(u, ft, dest); return u;
        // Loads with post-increment or pre-decrement have two results: the VF value after 4 cycles
        // and the updated address register after 1. So viLatency is set apart from latency, and
        // the base register is both read and written.
        case 0x34: case 0x36:
            set(2, 4, is, is); addVfWrite(u, ft, dest); u.viLatency = 1; u.viToBranch = 1; return u;
        case 0x35: case 0x37: set(2, 1, it, it); addVfRead(u, fs, dest); u.viToBranch = 1; return u;
        // DIV and SQRT take 7 cycles and RSQRT 13. Their result goes to Q, so no VF write is
        // recorded, and SQRT reads ft alone.
        case 0x38: set(3, 7, 0, 0); addVfRead(u, fs, fsf); addVfRead(u, ft, ftf); return u;
        case 0x39: set(3, 7, 0, 0); addVfRead(u, ft, ftf); return u;
        case 0x3A: set(3, 13, 0, 0); addVfRead(u, fs, fsf); addVfRead(u, ft, ftf); return u;
        case 0x3B: set(3, 0, 0, 0); u.waitQ = 1; return u;
        case 0x3C: set(5, 1, 0, it); addVfRead(u, fs, fsf); u.viToBranch = 1; return u;
        case 0x3D: set(1, 4, is, 0); addVfWrite(u, ft, dest); return u;
        case 0x3E: set(2, 4, is, it); return u;
        case 0x3F: set(2, 1, is | it, 0); return u;
        case 0x40: case 0x41: set(1, 4, 0, 0); addVfWrite(u, ft, dest); return u;
        case 0x42: case 0x43: set(5, 1, 0, 0); addVfRead(u, fs, fsf); return u;
        case 0x68: case 0x69: set(5, 1, 0, it); return u;
        default: break;
    }
    // The codes below (the P register, the EFU and XGKICK) exist on VU1 only, so on VU0 they
    // decode as reserved.
    if (!vu1) {
        u = Usage{};
        u.reserved = 1;
        return u;
    }
    switch (index) {
        case 0x64: set(1, 4, 0, 0); addVfWrite(u, ft, dest); return u;
        case 0x6C: set(7, 2, is, 0); return u;
        case 0x70: case 0x71: case 0x72: case 0x73:
            set(4, static_cast<uint8_t>(vu1jit::fdivEfuLatency(index)), 0, 0); addVfRead(u, fs, 0xE); return u;
        // Lanes 0xC are xy and 0xA are xz, the two operand pairs of the arctangent forms.
        case 0x74: set(4, 54, 0, 0); addVfRead(u, fs, 0xC); return u;
        case 0x75: set(4, 54, 0, 0); addVfRead(u, fs, 0xA); return u;
        case 0x76: set(4, 12, 0, 0); addVfRead(u, fs, 0xF); return u;
        case 0x77: case 0x78: case 0x79: case 0x7A: case 0x7C: case 0x7D:
            set(4, static_cast<uint8_t>(vu1jit::fdivEfuLatency(index)), 0, 0); addVfRead(u, fs, fsf); return u;
        case 0x7B: set(4, 0, 0, 0); u.waitP = 1; return u;
        default: u = Usage{}; u.reserved = 1; return u;
    }
}

VU1Interpreter::DecodedInstructionPair VU1Interpreter::decodeInstructionPair(const uint8_t* code, uint32_t pc) const {
    DecodedInstructionPair p{};
    // The lower instruction comes first in memory, the upper one 4 bytes after it.
    std::memcpy(&p.lower, code + pc, 4);
    std::memcpy(&p.upper, code + pc + 4, 4);
    p.iBit = (p.upper >> 31) & 1u;
    p.eBit = (p.upper >> 30) & 1u;
    p.dBit = (p.upper >> 28) & 1u;
    p.tBit = (p.upper >> 27) & 1u;
    p.upperUsage = decodeUpperUsage(p.upper);
    if (!p.iBit) p.lowerUsage = decodeLowerUsage(p.lower);
    const uint8_t u = p.upperUsage.vfWriteReg;
    // Covers the case where the upper half writes a register that the lower half also uses. If the
    // upper writes VF5 and the lower reads it, conflictReg is 5; if the lower writes it too,
    // sharedDestReg is 5 as well. Lanes are not compared, so separate lanes of one register still
    // count.
    if (u) {
        const bool writes = p.lowerUsage.vfWriteReg == u;
        if (vfReadLanes(p.lowerUsage, u) || writes) p.conflictReg = u;
        if (writes) p.sharedDestReg = u;
    }
    return p;
}

void VU1Interpreter::rebuildDecodedCodeCache(const uint8_t* code, uint32_t codeSize, const PS2Memory* mem,
                                             uint64_t generation) {
    // A 4 KiB program fills 512 entries; larger sizes stop at 2048, the length of the cache.
    const uint32_t count = codeSize / 8 < 2048 ? codeSize / 8 : 2048;
    for (uint32_t k = 0; k < count; ++k) decodedCache[k] = decodeInstructionPair(code, k * 8);
    cacheCode = code;
    cacheMemory = mem;
    cacheSize = codeSize;
    cacheGeneration = generation;
    cacheValid = true;
}

VU1Interpreter::DecodedInstructionPair VU1Interpreter::getDecodedInstructionPairForPc(const uint8_t* code,
                                                                                     uint32_t codeSize,
                                                                                     PS2Memory* mem, uint32_t pc) {
    // Only the unit's own program memory has a generation counter to validate the cache, so code
    // from another buffer, or at an unaligned pc, is decoded anew on every call.
    const uint8_t* own = mem ? (unit == Unit::VU1 ? mem->vu1Code : mem->vu0Code) : nullptr;
    if ((pc & 7u) == 0 && mem && code == own && pc <= 0x3FFFu) {
        // Loaded before the rebuild and stored with it: if the counter moves while the pairs are
        // being decoded, the next call sees a different value and rebuilds again.
        const uint64_t generation =
            (unit == Unit::VU1 ? mem->vu1CodeGeneration : mem->vu0CodeGeneration).load(std::memory_order_acquire);
        if (!cacheValid || cacheCode != code || cacheMemory != mem || cacheSize != codeSize ||
            cacheGeneration != generation) {
            rebuildDecodedCodeCache(code, codeSize, mem, generation);
        }
        if (pc / 8 < 2048) return decodedCache[pc / 8];
    }
    return decodeInstructionPair(code, pc);
}

vu1jit::VfStallInfo VU1Interpreter::vfStallInfo(uint32_t upper, uint32_t lower) const {
    vu1jit::VfStallInfo info{};
    const Usage up = decodeUpperUsage(upper);
    const Usage lo = (upper & 0x80000000u) ? Usage{} : decodeLowerUsage(lower);
    unsigned n = 0;
    for (const Usage* u : {&up, &lo}) {
        for (unsigned k = 0; k < u->vfReadCount && n < 4; ++k) {
            // VF0 never changes, so reading it cannot stall. The four slots hold two reads from
            // each half.
            if (!u->vfReads[k].reg || !u->vfReads[k].lanes) continue;
            info.readRegs[n] = u->vfReads[k].reg;
            info.readLanes[n] = u->vfReads[k].lanes;
            ++n;
        }
    }
    if (up.vfWriteReg) {
        info.upperWriteReg = up.vfWriteReg;
        info.upperWriteLanes = up.vfWriteLanes;
        info.upperLatency = 4;
    }
    // If both halves write the same register, only the upper write is listed.
    if (lo.vfWriteReg && lo.vfWriteReg != up.vfWriteReg) {
        info.lowerWriteReg = lo.vfWriteReg;
        info.lowerWriteLanes = lo.vfWriteLanes;
        info.lowerLatency = lo.latency;
    }
    return info;
}
