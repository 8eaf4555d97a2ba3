/*
 * Performs the R3000A's exception entry on a register state, recording cause and return address
 * and redirecting the program counter to the vector.
 */
#include "iop/iop_cpu.h"

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

IopCpuCore::IopCpuCore(IopMemory& mem) : memory(mem), ram(mem.ramData()) {}

void IopCpuCore::raiseException(IopCpuState& state, uint32_t code, uint32_t pc, bool inDelaySlot,
                                std::optional<uint32_t> badVAddr) const {
    uint32_t cause = (state.cop0[kCause] & ~0x7Cu) | ((code & 31u) << 2);
    if (inDelaySlot) {
        cause |= 0x80000000u;
        // EPC names the branch, so returning runs it and its delay slot again.
        state.cop0[kEpc] = pc - 4;
    } else {
        cause &= ~0x80000000u;
        state.cop0[kEpc] = pc;
    }
    state.cop0[kCause] = cause;
    if (badVAddr) state.cop0[kBadVAddr] = *badVAddr;
    state.exceptionRaised = true;
    // Pushes the mode and interrupt-enable pairs: low bits 000011 become 001100.
    const uint32_t status = state.cop0[kStatus];
    state.cop0[kStatus] = (status & ~0x3Fu) | ((status << 2) & 0x3Fu);
    state.pc = (state.cop0[kStatus] & (1u << 22)) != 0 ? 0xBFC00180u : 0x80000080u;
    state.pendingLoad = false;
    state.branchPending = false;
}

}  // namespace kivo::iop::detail
