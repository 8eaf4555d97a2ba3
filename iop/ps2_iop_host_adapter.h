// PS2IopHostAdapter: the IOP emulator's host on the EE runtime. It owns the re-entrant IOP lock and,
// with KIVO_IOP_THREAD=1, the host thread "IOP" that advances the emulator by the EE cycles handed to it.
// EE memory and IOP memory copies and the log are served here; the operations of the IOP link (files,
// heap, handles, memory cards, sound commands, guest calls, SIF commands) answer "not available" until
// that link exists.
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

    bool readGuest(uint32_t eeAddress, void* dst, size_t size) const override;
    bool writeGuest(uint32_t eeAddress, const void* src, size_t size) override;
    bool zeroGuest(uint32_t eeAddress, size_t size) override;
    bool normalizeGuestAddress(uint32_t eeAddress, uint32_t& out) const override;
    bool readIopMemory(uint32_t iopAddress, void* dst, size_t size) const override;
    bool writeIopMemory(uint32_t iopAddress, const void* src, size_t size) override;
    bool zeroIopMemory(uint32_t iopAddress, size_t size) override;
    bool normalizeIopAddress(uint32_t iopAddress, uint32_t& out) const override;
    uint32_t allocateIopHandle(kivo::iop::IopHandleKind kind) override;
    uint32_t allocateGuest(uint32_t size, uint32_t alignment) override;
    void freeGuest(uint32_t eeAddress) override;
    void audioCommand(uint32_t sid, uint32_t rpcNumber, kivo::iop::GuestBuffer send,
                      kivo::iop::GuestBuffer receive) override;
    std::string hostPath(kivo::iop::HostPathKind kind) const override;
    std::string translateGuestPath(std::string_view guestPath) const override;
    uint64_t openHostFile(std::string_view hostPath) override;
    bool hostFileSize(uint64_t handle, uint64_t& size) const override;
    bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t size, uint64_t& bytesRead) override;
    void closeHostFile(uint64_t handle) override;
    int32_t memoryCard(const kivo::iop::MemoryCardRequest& request) override;
    bool hasGuestFunction(uint32_t eeAddress) const override;
    bool invokeGuestFunction(uint64_t callToken, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t* result) override;
    void log(kivo::iop::LogLevel level, std::string_view text) override;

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
