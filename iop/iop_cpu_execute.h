// The interpreter's instruction step, inline so the run loop's step folds it in: it is the IOP's
// hottest path. Included by iop_cpu.h; not meant to be included on its own.
#pragma once

#include <cstring>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace cpu_tables {

// Indexed by the low two address bits. The mask keeps the register bytes an unaligned load leaves
// alone, and the shift moves the memory word into the others; in each row the two cover all 32
// bits between them.
inline constexpr uint32_t kLwlMask[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
inline constexpr uint32_t kLwlShift[4] = {24, 16, 8, 0};
inline constexpr uint32_t kLwrMask[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
inline constexpr uint32_t kLwrShift[4] = {0, 8, 16, 24};

// The operands are widened to 64 bits before the sum, so the sum itself cannot overflow:
// 0x7FFFFFFF + 1 arrives as 2147483648 and is caught.
inline bool signedOverflow(int64_t sum) { return sum < INT32_MIN || sum > INT32_MAX; }

}  // namespace cpu_tables

// Works in three stages: fetch and decode, the operation itself, then delivery of the previous
// instruction's delayed load and the choice of the next pc. Operands are read before that
// delivery, which is what makes the load delay slot visible to guest code.
inline bool IopCpuCore::executeInstruction(IopCpuState& state) {
    using namespace cpu_tables;
    const uint32_t pc = state.pc;
    g_iopCurrentPc = pc;
    uint32_t word;
    // True for a word-aligned pc whose bits 21 to 28 are clear, which is the first 2 MB seen
    // through any segment: 0x80012340 reads ram + 0x12340. The boot vector 0xBFC00180 fails the
    // test and goes through the memory object.
    if ((pc & 0x1FE00003u) == 0) {
        std::memcpy(&word, ram + (pc & 0x1FFFFFu), 4);
    } else {
        word = memory.read32(pc);
    }
    // Both are saved before the flag is cleared: they describe the branch before this instruction,
    // while the state is about to receive this instruction's own outcome.
    const bool inDelaySlot = state.branchPending;
    const uint32_t delayedTarget = state.branchTarget;
    state.branchPending = false;
    state.yieldRequested = false;
    state.exceptionRaised = false;

    bool taken = false;
    uint32_t target = 0;
    bool loads = false;
    uint32_t loadReg = 0;
    uint32_t loadValue = 0;
    uint32_t written = 0;

    auto& r = state.gpr;
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    const uint32_t rd = (word >> 11) & 31;
    const uint32_t sa = (word >> 6) & 31;
    const uint32_t uimm = word & 0xFFFFu;
    // Sign-extended but kept unsigned, so additions wrap as on the CPU: 0xFFFC becomes 0xFFFFFFFC,
    // which adds as -4.
    const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(uimm)));
    // Offsets count words from the delay slot, so an immediate of 0xFFFF (-1) branches back to the
    // branch itself.
    const uint32_t branchTo = pc + 4 + (simm << 2);
    const uint32_t address = r[rs] + simm;
    auto raise = [&](uint32_t code, std::optional<uint32_t> bad = std::nullopt) {
        raiseException(state, code, pc, inDelaySlot, bad);
    };
    // Staged in locals, because the state's single pending slot may still hold the previous load
    // until the end of this step.
    auto load = [&](uint32_t value) { scheduleLoad(rt, value, loads, loadReg, loadValue); };
    // An unaligned word takes two loads into the same register. The second must merge with the
    // first one's result even while that is still in its delay slot, or it would combine with the
    // stale register.
    auto loadBase = [&]() { return state.pendingLoad && state.pendingReg == rt ? state.pendingValue : r[rt]; };

    switch (op) {
        case 0:
            switch (word & 63) {
                case 0: writeRegister(state, rd, r[rt] << sa, written); break;
                case 2: writeRegister(state, rd, r[rt] >> sa, written); break;
                case 3: writeRegister(state, rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> sa), written); break;
                case 4: writeRegister(state, rd, r[rt] << (r[rs] & 31), written); break;
                case 6: writeRegister(state, rd, r[rt] >> (r[rs] & 31), written); break;
                case 7:
                    writeRegister(state, rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31)), written);
                    break;
                case 8: taken = true; target = r[rs]; break;
                case 9:
                    writeRegister(state, rd != 0 ? rd : 31, pc + 8, written);
                    taken = true;
                    target = r[rs];
                    break;
                case 12: raise(kExcSyscall); break;
                case 13: raise(kExcBreak); break;
                case 16: writeRegister(state, rd, state.hi, written); break;
                case 17: state.hi = r[rs]; break;
                case 18: writeRegister(state, rd, state.lo, written); break;
                case 19: state.lo = r[rs]; break;
                case 24: {
                    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[rs])) * static_cast<int32_t>(r[rt]);
                    state.lo = static_cast<uint32_t>(p);
                    state.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
                    break;
                }
                case 25: {
                    const uint64_t p = static_cast<uint64_t>(r[rs]) * r[rt];
                    state.lo = static_cast<uint32_t>(p);
                    state.hi = static_cast<uint32_t>(p >> 32);
                    break;
                }
                case 26: {
                    const int32_t n = static_cast<int32_t>(r[rs]);
                    const int32_t d = static_cast<int32_t>(r[rt]);
                    // The CPU does not trap here, but C++ division by zero is undefined, so the
                    // results are set by hand: 7 / 0 gives lo = 0xFFFFFFFF and hi = 7, and -7 / 0
                    // gives lo = 1 and hi = -7.
                    if (d == 0) {
                        state.hi = r[rs];
                        state.lo = n < 0 ? 1u : 0xFFFFFFFFu;
                    } else if (r[rs] == 0x80000000u && d == -1) {
                        // The quotient 2147483648 does not fit int32_t, so this pair must not
                        // reach the C++ division.
                        state.lo = 0x80000000u;
                        state.hi = 0;
                    } else {
                        state.lo = static_cast<uint32_t>(n / d);
                        state.hi = static_cast<uint32_t>(n % d);
                    }
                    break;
                }
                case 27:
                    if (r[rt] == 0) {
                        state.lo = 0xFFFFFFFFu;
                        state.hi = r[rs];
                    } else {
                        state.lo = r[rs] / r[rt];
                        state.hi = r[rs] % r[rt];
                    }
                    break;
                case 32: {
                    const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(r[rs])) + static_cast<int32_t>(r[rt]);
                    // On overflow the destination keeps its old value; the unsigned form of the
                    // instruction (33) wraps instead.
                    if (signedOverflow(sum)) {
                        raise(kExcOverflow);
                    } else {
                        writeRegister(state, rd, static_cast<uint32_t>(sum), written);
                    }
                    break;
                }
                case 33: writeRegister(state, rd, r[rs] + r[rt], written); break;
                case 34: {
                    const int64_t diff = static_cast<int64_t>(static_cast<int32_t>(r[rs])) - static_cast<int32_t>(r[rt]);
                    if (signedOverflow(diff)) {
                        raise(kExcOverflow);
                    } else {
                        writeRegister(state, rd, static_cast<uint32_t>(diff), written);
                    }
                    break;
                }
                case 35: writeRegister(state, rd, r[rs] - r[rt], written); break;
                case 36: writeRegister(state, rd, r[rs] & r[rt], written); break;
                case 37: writeRegister(state, rd, r[rs] | r[rt], written); break;
                case 38: writeRegister(state, rd, r[rs] ^ r[rt], written); break;
                case 39: writeRegister(state, rd, ~(r[rs] | r[rt]), written); break;
                case 42:
                    writeRegister(state, rd, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1u : 0u, written);
                    break;
                case 43: writeRegister(state, rd, r[rs] < r[rt] ? 1u : 0u, written); break;
                default: raise(kExcReserved); break;
            }
            break;
        case 1: {
            // Bit 0 of rt picks the test, set for "not negative" and clear for "negative"; 16 and
            // 17 also link.
            const bool link = rt == 16 || rt == 17;
            if (rt != 0 && rt != 1 && !link) {
                raise(kExcReserved);
                break;
            }
            // The return address is stored whether or not the branch is taken.
            if (link) writeRegister(state, 31, pc + 8, written);
            const bool negative = static_cast<int32_t>(r[rs]) < 0;
            taken = (rt & 1) != 0 ? !negative : negative;
            target = branchTo;
            break;
        }
        case 2:
        case 3:
            // The link is pc + 8 because the delay slot at pc + 4 runs before the jump lands.
            if (op == 3) writeRegister(state, 31, pc + 8, written);
            taken = true;
            // The top four bits come from the delay slot's address: at pc 0x80012000 a field of
            // 0x4000 jumps to 0x80010000.
            target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            break;
        case 4: taken = r[rs] == r[rt]; target = branchTo; break;
        case 5: taken = r[rs] != r[rt]; target = branchTo; break;
        case 6: taken = static_cast<int32_t>(r[rs]) <= 0; target = branchTo; break;
        case 7: taken = static_cast<int32_t>(r[rs]) > 0; target = branchTo; break;
        case 8: {
            const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(r[rs])) + static_cast<int32_t>(simm);
            if (signedOverflow(sum)) {
                raise(kExcOverflow);
            } else {
                writeRegister(state, rt, static_cast<uint32_t>(sum), written);
            }
            break;
        }
        case 9: writeRegister(state, rt, r[rs] + simm, written); break;
        case 10: writeRegister(state, rt, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(simm) ? 1u : 0u, written); break;
        // The immediate is sign-extended and then compared unsigned, so 0xFFFF stands for
        // 0xFFFFFFFF. The logical operations below use the zero-extended form instead.
        case 11: writeRegister(state, rt, r[rs] < simm ? 1u : 0u, written); break;
        case 12: writeRegister(state, rt, r[rs] & uimm, written); break;
        case 13: writeRegister(state, rt, r[rs] | uimm, written); break;
        case 14: writeRegister(state, rt, r[rs] ^ uimm, written); break;
        case 15: writeRegister(state, rt, uimm << 16, written); break;
        case 16:
            if (rs == 0) {
                // A coprocessor read has the same one-instruction delay as a memory load.
                load(state.cop0[rd]);
            } else if (rs == 4) {
                state.cop0[rd] = r[rt];
            } else if (rs == 16 && (word & 63) == 16) {
                const uint32_t status = state.cop0[kStatus];
                // Undoes the push done at exception entry: low bits 001100 become 000011. It
                // leaves pc alone, so the return itself comes from a jump, usually with this
                // instruction in its delay slot.
                state.cop0[kStatus] = (status & ~0xFu) | ((status >> 2) & 0xFu);
            } else {
                raise(kExcReserved);
            }
            break;
        case 32: load(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(memory.read8(address))))); break;
        case 36: load(memory.read8(address)); break;
        case 33:
        case 37:
            // Alignment is tested first, so a bad address raises the exception without touching
            // memory.
            if ((address & 1) != 0) {
                raise(kExcAddressLoad, address);
            } else {
                const uint16_t h = memory.read16(address);
                load(op == 33 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))) : h);
            }
            break;
        case 34: {
            const uint32_t w = memory.read32(address & ~3u);
            const uint32_t k = address & 3;
            // With address & 3 = 1, memory word 0x44332211 and register 0xAABBCCDD, the result is
            // 0x22110000 | 0x0000CCDD = 0x2211CCDD.
            load((w << kLwlShift[k]) | (loadBase() & kLwlMask[k]));
            break;
        }
        case 35:
            if ((address & 3) != 0) {
                raise(kExcAddressLoad, address);
            } else {
                load(memory.read32(address));
            }
            break;
        case 38: {
            const uint32_t w = memory.read32(address & ~3u);
            const uint32_t k = address & 3;
            // The counterpart for the low end: the same values give 0x00443322 | 0xAA000000 =
            // 0xAA443322.
            load((w >> kLwrShift[k]) | (loadBase() & kLwrMask[k]));
            break;
        }
        case 40: memory.write8(address, static_cast<uint8_t>(r[rt])); break;
        case 41:
            if ((address & 1) != 0) {
                raise(kExcAddressStore, address);
            } else {
                memory.write16(address, static_cast<uint16_t>(r[rt]));
            }
            break;
        case 42: {
            // Stores part of a word by reading the aligned word, merging and writing it back. With
            // address & 3 = 1, register 0xAABBCCDD over 0x44332211 leaves 0x4433AABB.
            const uint32_t w = memory.read32(address & ~3u);
            uint32_t v;
            switch (address & 3) {
                case 0: v = (r[rt] >> 24) | (w & 0xFFFFFF00u); break;
                case 1: v = (r[rt] >> 16) | (w & 0xFFFF0000u); break;
                case 2: v = (r[rt] >> 8) | (w & 0xFF000000u); break;
                default: v = r[rt]; break;
            }
            memory.write32(address & ~3u, v);
            break;
        }
        case 43:
            if ((address & 3) != 0) {
                raise(kExcAddressStore, address);
            } else {
                memory.write32(address, r[rt]);
            }
            break;
        case 46: {
            // The same read and merge for the other end: those values leave 0xBBCCDD11.
            const uint32_t w = memory.read32(address & ~3u);
            uint32_t v;
            switch (address & 3) {
                case 0: v = r[rt]; break;
                case 1: v = (r[rt] << 8) | (w & 0xFFu); break;
                case 2: v = (r[rt] << 16) | (w & 0xFFFFu); break;
                default: v = (r[rt] << 24) | (w & 0xFFFFFFu); break;
            }
            memory.write32(address & ~3u, v);
            break;
        }
        default: raise(kExcReserved); break;
    }

    r[0] = 0;
    // The exception entry has already set pc to the vector; carrying on would overwrite it with
    // the next sequential address or the branch target.
    if (state.exceptionRaised) return !state.halted;
    if (state.pendingLoad) {
        // The previous load lands only now, after this instruction has read its operands. If this
        // instruction wrote the same register, its newer value stays and the loaded one is
        // dropped.
        if (state.pendingReg != 0 && state.pendingReg != written) r[state.pendingReg] = state.pendingValue;
        state.pendingLoad = false;
    }
    // Comes after the delivery above because there is one pending slot; filling it earlier would
    // lose the previous load.
    if (loads) {
        state.pendingLoad = true;
        state.pendingReg = loadReg;
        state.pendingValue = loadValue;
    }
    // A branch at 0x1000 to 0x2000 first moves pc to 0x1004 with the target pending; the step at
    // 0x1004 then ends here with pc = 0x2000. A branch inside a delay slot has its own target
    // dropped, since only the other arm records one.
    if (inDelaySlot) {
        state.pc = delayedTarget;
    } else {
        state.branchTarget = taken ? target : 0;
        state.pc = pc + 4;
        state.branchPending = taken;
    }
    // False only once the state is halted; an exception still returns true, and execution goes on
    // at the vector.
    return !state.halted;
}

}  // namespace kivo::iop::detail
