// IopKernel: the IOP kernel's threads, semaphores and event flags as the guest modules import them
// ("thbase", "thsemap", "thevent"), and the scheduling decisions the run loop asks for. Threads do not
// run by themselves: the run loop steps the chosen thread's context for a slice and hands it back.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_types.h"

namespace kivo::iop {
namespace detail {

class IopMemory;

// Negative results of the kernel calls.
inline constexpr int32_t kIopErrorUnknownId = -1;
inline constexpr int32_t kIopErrorNoStack = -400;
inline constexpr int32_t kIopErrorEventUnmet = -418;
inline constexpr int32_t kIopErrorSemaZero = -419;

// Return address of a started thread; the run loop passes it to endTimeslice.
inline constexpr uint32_t kIopThreadExitAddress = 0x1FFFFF00u;
inline constexpr uint64_t kIopClockHz = 36864000u;

struct IopThread {
    enum State : uint8_t { Dormant, Ready, Running, Sleep, Delay, Sema, Evf, Suspended, Dead };

    int32_t id = 0;
    uint8_t state = Dormant;
    IopCpuState context;
    uint32_t entry = 0;
    uint32_t stackBase = 0;
    uint32_t stackSize = 0;
    uint32_t currentPriority = 0;
    uint32_t initPriority = 0;
    uint32_t option = 0;
    uint32_t attr = 0;
    uint64_t wakeCycle = 0;
    int32_t waitId = 0;
    uint32_t waitBits = 0;
    uint32_t waitMode = 0;
    uint32_t waitResultAddress = 0;
    int32_t wakeupCount = 0;
};

class IopKernel {
public:
    struct Semaphore {
        int32_t id = 0;
        uint32_t attr = 0;
        uint32_t option = 0;
        int32_t count = 0;
        int32_t maxCount = 0;
    };
    struct EventFlag {
        int32_t id = 0;
        uint32_t bits = 0;
        uint32_t attr = 0;
        uint32_t option = 0;
    };

    explicit IopKernel(IopMemory& memory) : memory(memory) {}

    void reset();
    bool dispatchThreadImport(uint16_t ordinal, IopCpuState& caller, uint64_t now);
    bool dispatchSemaphoreImport(uint16_t ordinal, IopCpuState& caller);
    bool dispatchEventImport(uint16_t ordinal, IopCpuState& caller);

    int32_t createHostThread(uint32_t entry, uint32_t priority, uint32_t stackSize, uint32_t gp, uint32_t a0,
                             uint32_t a1, uint32_t ra);
    bool referThreadStatus(int32_t id, uint32_t address);
    IopThread* beginNextReady(uint64_t now, bool wakeDelayed);
    uint64_t nextWakeCycle(uint64_t limit) const;
    void endTimeslice(IopThread& thread, uint32_t exitAddress);
    void cleanupDeadThreads();
    void terminateThreadsInRange(uint32_t base, uint32_t size);
    void sleepCurrent(IopCpuState& caller);
    void delayCurrentUntil(uint64_t cycle, IopCpuState& caller);
    std::vector<ThreadDebugEntry> debugThreads() const;

    int32_t createInternalEventFlag(uint32_t attr, uint32_t option, uint32_t initialBits);
    bool setInternalEventFlag(int32_t id, uint32_t bits);
    void wakeOneSemaphore(int32_t id);
    static bool eventSatisfied(const EventFlag& flag, uint32_t bits, uint32_t mode);
    void wakeEventWaiters(EventFlag& flag);

    IopThread* currentThread() const { return current; }
    IopThread* findThread(int32_t id);
    const std::map<int32_t, IopThread>& threadMap() const { return threads; }
    const std::map<int32_t, Semaphore>& semaphoreMap() const { return semaphores; }
    const std::map<int32_t, EventFlag>& eventFlagMap() const { return eventFlags; }

private:
    void removeThread(std::map<int32_t, IopThread>::iterator it);

    IopMemory& memory;
    std::map<int32_t, IopThread> threads;
    std::map<int32_t, Semaphore> semaphores;
    std::map<int32_t, EventFlag> eventFlags;
    int32_t nextThreadId = 1;
    int32_t nextSemaphoreId = 1;
    int32_t nextEventFlagId = 1;
    IopThread* current = nullptr;
};

}  // namespace detail
}  // namespace kivo::iop
