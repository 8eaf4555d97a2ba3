// The R3000A of the IOP: its register state, shared by the interpreter, the translated blocks, the
// kernel (one per thread) and the HLE libraries, and the interpreter that runs one instruction per call
// with the load and branch delay slots and the coprocessor 0 exception entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kivo::iop {

struct IopCpuState {
    std::array<uint32_t, 32> gpr{};
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t pc = 0;
    std::array<uint32_t, 32> cop0{};
    uint32_t pendingReg = 0;
    uint32_t pendingValue = 0;
    bool pendingLoad = false;
    bool branchPending = false;
    uint32_t branchTarget = 0;
    bool halted = false;
    bool yieldRequested = false;
    bool exceptionRaised = false;
    uint32_t coverageLastPc = 0xFFFFFFFFu;
    bool coverageLastLoadPending = false;
};

namespace detail {

class IopMemory;

// Register numbers the HLE code names.
enum IopReg : uint32_t { kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kGp = 28, kSp = 29, kRa = 31 };
enum IopCop0 : uint32_t { kBadVAddr = 8, kStatus = 12, kCause = 13, kEpc = 14 };
enum IopException : uint32_t {
    kExcInterrupt = 0,
    kExcAddressLoad = 4,
    kExcAddressStore = 5,
    kExcSyscall = 8,
    kExcBreak = 9,
    kExcReserved = 10,
    kExcOverflow = 12,
};

class IopCpuCore {
public:
    explicit IopCpuCore(IopMemory& memory);

    inline bool executeInstruction(IopCpuState& state);
    void raiseException(IopCpuState& state, uint32_t code, uint32_t pc, bool inDelaySlot,
                        std::optional<uint32_t> badVAddr = std::nullopt) const;

    static void writeRegister(IopCpuState& state, uint32_t index, uint32_t value, uint32_t& written) {
        if (index != 0) {
            state.gpr[index] = value;
            written = index;
        }
    }
    static void scheduleLoad(uint32_t index, uint32_t value, bool& pending, uint32_t& reg, uint32_t& val) {
        if (index != 0) {
            pending = true;
            reg = index;
            val = value;
        }
    }

private:
    IopMemory& memory;
    const uint8_t* ram;
};

}  // namespace detail
}  // namespace kivo::iop

#include "iop/iop_cpu_execute.h"
