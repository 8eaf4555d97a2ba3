// IopIntrman: the interrupt-manager library guest modules import: handlers per line, enabled lines
// mirrored into I_MASK, and I_CTRL as the global switch.
#pragma once

#include <cstdint>
#include <map>

#include "iop/iop_cpu.h"
#include "iop/iop_guest_executor.h"

namespace kivo::iop::detail {

class IopMemory;

class IopIntrman {
public:
    struct Handler {
        uint32_t function = 0;
        uint32_t arg = 0;
        uint32_t gp = 0;
    };

    explicit IopIntrman(IopMemory& memory) : memory(memory) {}
    void reset();
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu, IopGuestExecutor& executor);
    bool dispatchInterrupt(int32_t line, IopGuestExecutor& executor) const;

private:
    IopMemory& memory;
    std::map<int32_t, Handler> handlers;
    std::map<int32_t, bool> enabled;
};

}  // namespace kivo::iop::detail
