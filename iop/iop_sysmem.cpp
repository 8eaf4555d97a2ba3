/*
 * Translates two import libraries into calls on the shared IopMemory allocator, reading arguments
 * from the registers and returning through v0. Blocks from either library come from the same pool,
 * so the free-memory figures and block queries cover both.
 */
#include "iop/iop_sysmem.h"

#include <optional>
#include <string>

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kAlignment = 16;
constexpr uint32_t kKprintfCap = 512;
constexpr uint32_t kMinus1 = 0xFFFFFFFFu;

// The address may lie anywhere inside a block, not just at its base. Outside any block the size is
// reported as 0xFFFFFFFF.
uint32_t blockSize(const IopMemory& memory, uint32_t address) {
    const auto block = memory.allocationContaining(address);
    return block ? block->size : kMinus1;
}

}  // namespace

bool IopSysmem::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    if (ordinal < 4 || ordinal > 15 || (ordinal >= 11 && ordinal <= 13)) return false;
    uint32_t& v0 = cpu.gpr[kV0];
    const uint32_t a0 = cpu.gpr[kA0];
    switch (ordinal) {
    case 4: {
        // Mode 2 asks for the address in a2; other modes leave the placement to the allocator.
        const std::optional<uint32_t> fixed = a0 == 2 ? std::optional<uint32_t>(cpu.gpr[kA2]) : std::nullopt;
        v0 = memory.allocate(cpu.gpr[kA1], kAlignment, fixed);
        break;
    }
    case 5:
        v0 = memory.freeAllocation(a0) ? 0 : kMinus1;
        break;
    case 6:
        v0 = IopMemory::kRamSize;
        break;
    case 7:
    case 8:
        v0 = memory.maxFreeMemory();
        break;
    case 9: {
        const auto block = memory.allocationContaining(a0);
        // No block gives 0 here, whereas the size query of ordinal 10 gives 0xFFFFFFFF.
        v0 = block ? block->base : 0;
        break;
    }
    case 10:
        v0 = blockSize(memory, a0);
        break;
    case 14: {
        // The kernel's own print takes no arguments: directives stay in the text.
        const std::string text = memory.readString(a0, kKprintfCap);
        host.log(LogLevel::Info, "[IOP Kprintf] " + text);
        v0 = static_cast<uint32_t>(text.size());
        break;
    }
    default:  // 15
        v0 = 0;
        break;
    }
    return true;
}

bool IopHeaplib::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    uint32_t& v0 = cpu.gpr[kV0];
    const uint32_t a0 = cpu.gpr[kA0];
    switch (ordinal) {
    // The requested heap size is ignored, since the token reserves nothing for later allocations.
    case 4:
        v0 = memory.allocate(16, kAlignment);
        return true;
    case 5:
        if (a0 != 0) memory.freeAllocation(a0);
        v0 = 0;
        return true;
    case 6:
        // The heap in a0 is not checked or used; the size comes from a1.
        v0 = memory.allocate(cpu.gpr[kA1], kAlignment);
        return true;
    case 7:
        v0 = memory.freeAllocation(cpu.gpr[kA1]) ? 0 : kMinus1;
        return true;
    case 8:
        v0 = memory.maxFreeMemory();
        return true;
    case 11:
        v0 = 0;
        return true;
    case 15:
        v0 = blockSize(memory, a0);
        return true;
    default:
        return false;
    }
}

}  // namespace kivo::iop::detail
