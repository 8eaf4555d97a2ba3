// PS2IopHostAdapter: the IOP emulator's host on the EE runtime. It owns the re-entrant IOP lock and,
// with KIVO_IOP_THREAD=1, the host thread "IOP" that advances the emulator by the EE cycles handed to it.
#pragma once

#include "iop/iop_host.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class PS2Runtime;

class alignas(64) PS2IopHostAdapter final : public kivo::iop::IopHost {
public:
    explicit PS2IopHostAdapter(PS2Runtime& runtime);
    ~PS2IopHostAdapter() override;

    bool readGuestMemory(uint32_t address, void* destination, uint32_t length) override;
    bool writeGuestMemory(uint32_t address, const void* source, uint32_t length) override;

    // Holds the IOP lock while the "IOP" thread exists and the caller is not that thread; otherwise
    // holds nothing (the IOP then runs on the caller's thread).
    class IopLock {
    public:
        IopLock() = default;
        explicit IopLock(std::recursive_mutex& mutex) : held(&mutex) { held->lock(); }
        IopLock(IopLock&& other) noexcept : held(other.held) { other.held = nullptr; }
        IopLock& operator=(IopLock&&) = delete;
        ~IopLock() {
            if (held) held->unlock();
        }
        bool holds() const { return held != nullptr; }

    private:
        std::recursive_mutex* held = nullptr;
    };
    IopLock lockIop();

    using StepFunction = std::function<void(uint64_t eeCycles)>;
    void startIopThread(StepFunction step);
    void stopIopThread();
    bool iopThreadRunning() const { return threadRunning.load(std::memory_order_acquire); }
    // Hands EE cycles to the "IOP" thread.
    void advanceIop(uint64_t eeCycles);

private:
    void threadMain();

    PS2Runtime& runtime;
    std::recursive_mutex iopMutex;
    std::atomic<bool> threadRunning{false};
    std::thread iopThread;
    std::thread::id iopThreadId;
    StepFunction stepFunction;
    std::mutex pendingMutex;
    std::condition_variable pendingWake;
    uint64_t pendingCycles = 0;
    bool stopThread = false;
};
