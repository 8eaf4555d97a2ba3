// IopGuestExecutor: how HLE code runs a guest IOP function and waits for its v0. The machine implements
// it; the libraries that call back into guest code (interrupt, timer and vblank handlers) take it.
#pragma once

#include <cstdint>

namespace kivo::iop::detail {

inline constexpr uint32_t kIopCallReturnAddress = 0x1FFFFF04u;
inline constexpr uint32_t kIopDefaultCallBudget = 2000000u;
inline constexpr uint32_t kIopHandlerBudget = 100000u;

class IopGuestExecutor {
public:
    virtual ~IopGuestExecutor() = default;
    virtual uint32_t executeGuestFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                          uint32_t gp) = 0;
    virtual uint32_t executeGuestFunctionWithBudget(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                                    uint32_t a3, uint32_t gp, uint32_t /*budget*/) {
        return executeGuestFunction(function, a0, a1, a2, a3, gp);
    }
    virtual uint32_t executeGuestFunctionOnThread(int32_t /*threadId*/, uint32_t function, uint32_t a0, uint32_t a1,
                                                  uint32_t a2, uint32_t a3, uint32_t gp) {
        return executeGuestFunction(function, a0, a1, a2, a3, gp);
    }
};

}  // namespace kivo::iop::detail
