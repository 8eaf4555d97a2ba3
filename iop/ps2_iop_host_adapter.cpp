#include "iop/ps2_iop_host_adapter.h"

#include <pthread.h>

#include "runtime/ps2_guest_memory.h"
#include "runtime/ps2_runtime.h"

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime& owner) : runtime(owner) {}

PS2IopHostAdapter::~PS2IopHostAdapter() { stopIopThread(); }

bool PS2IopHostAdapter::readGuestMemory(uint32_t address, void* destination, uint32_t length) {
    return ps2_guest::copyOut(runtime.guestMemory(), address, destination, length);
}

bool PS2IopHostAdapter::writeGuestMemory(uint32_t address, const void* source, uint32_t length) {
    return ps2_guest::copyIn(runtime.guestMemory(), address, source, length);
}

PS2IopHostAdapter::IopLock PS2IopHostAdapter::lockIop() {
    if (!threadRunning.load(std::memory_order_acquire) || std::this_thread::get_id() == iopThreadId) {
        return IopLock();
    }
    return IopLock(iopMutex);
}

void PS2IopHostAdapter::startIopThread(StepFunction step) {
    if (threadRunning.load()) return;
    stepFunction = std::move(step);
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        stopThread = false;
        pendingCycles = 0;
    }
    threadRunning = true;
    iopThread = std::thread([this] { threadMain(); });
    iopThreadId = iopThread.get_id();
}

void PS2IopHostAdapter::stopIopThread() {
    if (!iopThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        stopThread = true;
    }
    pendingWake.notify_all();
    iopThread.join();
    threadRunning = false;
    iopThreadId = std::thread::id();
}

void PS2IopHostAdapter::advanceIop(uint64_t eeCycles) {
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingCycles += eeCycles;
    }
    pendingWake.notify_one();
}

void PS2IopHostAdapter::threadMain() {
    pthread_setname_np(pthread_self(), "IOP");
    std::unique_lock<std::mutex> lock(pendingMutex);
    while (true) {
        pendingWake.wait(lock, [this] { return stopThread || pendingCycles != 0; });
        if (stopThread) break;
        const uint64_t cycles = pendingCycles;
        pendingCycles = 0;
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> iopLock(iopMutex);
            if (stepFunction) stepFunction(cycles);
        }
        lock.lock();
    }
}
