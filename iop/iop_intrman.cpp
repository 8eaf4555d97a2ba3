/*
 * Serves interrupt-manager imports by ordinal, taking arguments from the guest registers and
 * leaving the result in v0. Handlers and enabled lines are stored separately, so a guest may
 * register and enable in either order; dispatchInterrupt runs a handler only when both are
 * present.
 */
#include "iop/iop_intrman.h"

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

void IopIntrman::reset() {
    handlers.clear();
    enabled.clear();
}

bool IopIntrman::dispatchImport(uint16_t ordinal, IopCpuState& cpu, IopGuestExecutor& executor) {
    const uint32_t a0 = cpu.gpr[kA0];
    const uint32_t a1 = cpu.gpr[kA1];
    const int32_t line = static_cast<int32_t>(a0);
    uint32_t result = 0;
    switch (ordinal) {
        case 3:
        case 15:
        case 16:
        case 23:
        case 24:
        case 25:
        case 28:
        case 30:
            break;
        // Keeps the registering caller's gp, because the handler later runs in the middle of other
        // code and needs its own module's globals.
        case 4: handlers[line] = {cpu.gpr[kA2], cpu.gpr[kA3], cpu.gpr[kGp]}; break;
        case 5: handlers.erase(line); break;
        case 6:
            enabled[line] = true;
            // Shifting by 32 or more is undefined, so higher lines are tracked in enabled alone.
            if (a0 < 32) memory.interruptMask |= 1u << a0;
            break;
        case 7:
            if (a1 != 0) memory.write32(a1, a0);
            if (a0 < 32) memory.interruptMask &= ~(1u << a0);
            enabled[line] = false;
            break;
        case 8: memory.interruptControl = 0; break;
        case 9: memory.interruptControl = 1; break;
        case 14:
            result = a0 != 0 ? executor.executeGuestFunctionWithBudget(a0, a1, cpu.gpr[kA2], cpu.gpr[kA3], 0,
                                                                      cpu.gpr[kGp], kIopHandlerBudget)
                             : 0;
            break;
        case 17:
            // The old state is stored before it is cleared, so the guest can hand it back through
            // ordinal 18.
            if (a0 != 0) memory.write32(a0, memory.interruptControl);
            memory.interruptControl = 0;
            break;
        case 18: memory.interruptControl = a0 != 0 ? 1 : 0; break;
        default: return false;
    }
    cpu.gpr[kV0] = result;
    return true;
}

bool IopIntrman::dispatchInterrupt(int32_t line, IopGuestExecutor& executor) const {
    const auto on = enabled.find(line);
    if (on == enabled.end() || !on->second) return false;
    const auto it = handlers.find(line);
    if (it == handlers.end() || it->second.function == 0) return false;
    executor.executeGuestFunctionWithBudget(it->second.function, it->second.arg, 0, 0, 0, it->second.gp,
                                            kIopHandlerBudget);
    return true;
}

}  // namespace kivo::iop::detail
