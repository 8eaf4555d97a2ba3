// IopVblank: the vertical-blank library guest modules import. The blank is derived from IOP time
// alone: one frame every 615,014 IOP cycles, the blank ending 38,438 cycles after it starts. This is
// 0.1% off the EE side's own vblank (4,915,299 EE cycles); both clocks keep their own period.
#pragma once

#include <cstdint>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_guest_executor.h"

namespace kivo::iop::detail {

class IopKernel;

class IopVblank {
public:
    static constexpr uint64_t kFramePeriod = 615014u;
    static constexpr uint64_t kEndOffset = 38438u;
    struct Handler {
        int32_t edge = 0;
        int32_t priority = 0;
        uint32_t function = 0;
        uint32_t arg = 0;
        uint32_t gp = 0;
    };

    explicit IopVblank(IopKernel& kernel) : kernel(kernel) { reset(); }
    void reset();
    void scheduleFrom(uint64_t now);
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu, uint64_t now);
    void serviceDue(uint64_t now, IopGuestExecutor& executor);
    uint64_t nextEventCycle(uint64_t limit) const;
    uint64_t nextStartCycle() const { return nextStart; }
    uint64_t nextEndCycle() const { return nextEnd; }

private:
    IopKernel& kernel;
    std::vector<Handler> handlers;
    uint64_t nextStart = 0;
    uint64_t nextEnd = 0;
    bool inService = false;
};

}  // namespace kivo::iop::detail
