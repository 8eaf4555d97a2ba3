// PS2IopHostAdapter: the IOP emulator's host on the EE runtime. It owns the IOP lock and, with
// KIVO_IOP_THREAD=1, the host thread "IOP" that advances the emulator by the EE cycles handed to it in
// batches. Operations that act on EE-side state (guest heap, RPC slots, memory cards, pads, sound
// commands, SIF commands) are carried from the IOP thread to the EE thread as EeRequests.
#pragma once

#include "iop/iop_host.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class PS2Runtime;
struct R5900Context;

// While true on a thread, lockIop there leaves the pending EE cycles for the IOP thread (SIF DMA).
extern thread_local bool g_kivoIopNoCatchUp;

// The RPC layer's rotating slot counters (packets at 0x20000, servers at 0x30000); SifInitRpc resets them.
extern uint32_t g_rpc_packet_index;
extern uint32_t g_rpc_server_index;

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
    bool padInput(int port, kivo::iop::PadInput& input) override;
    bool hasGuestFunction(uint32_t eeAddress) const override;
    bool invokeGuestFunction(uint64_t callToken, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t* result) override;
    bool sendSifCommand(uint32_t command, const void* data, size_t size) override;
    void log(kivo::iop::LogLevel level, std::string_view text) override;

    // The host bytes of [address, address + size) of EE memory (main memory with its mirrors, or the
    // scratchpad) when they are one contiguous run; null and false otherwise, also for addresses
    // outside every window.
    bool guestRange(uint32_t eeAddress, size_t size, uint8_t*& out) const;

    // Empty in inline mode, inside an EeRequest task and for the thread that already owns the IOP.
    class IopLock {
    public:
        IopLock() = default;
        explicit IopLock(PS2IopHostAdapter* owner) : adapter(owner) {}
        IopLock(IopLock&& other) noexcept : adapter(other.adapter) { other.adapter = nullptr; }
        IopLock& operator=(IopLock&&) = delete;
        ~IopLock();
        bool holds() const { return adapter != nullptr; }

    private:
        PS2IopHostAdapter* adapter = nullptr;
    };
    IopLock lockIop();

    // Binds the calling guest context and guest memory for entries that can make the IOP call back into
    // the EE, and hands out a call token (never 0). Scopes nest and restore what they replaced.
    class CallScope {
    public:
        CallScope() = default;
        CallScope(PS2IopHostAdapter& owner, R5900Context* context, uint8_t* guestMemory);
        CallScope(CallScope&& other) noexcept;
        CallScope& operator=(CallScope&& other) noexcept;
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        ~CallScope();
        void release();
        uint64_t token() const { return scopeToken; }

    private:
        void unlockMutex();
        std::recursive_mutex* mutex = nullptr;
        bool ownsMutex = false;
        PS2IopHostAdapter* adapter = nullptr;
        R5900Context* savedContext = nullptr;
        uint8_t* savedGuestMemory = nullptr;
        uint64_t savedToken = 0;
        uint64_t scopeToken = 0;
    };
    CallScope enterCall(R5900Context* context, uint8_t* guestMemory);
    R5900Context* boundCallContext() const { return boundContext; }
    uint64_t currentToken() const { return currentCallToken; }

    using StepFunction = std::function<void(uint64_t eeCycles)>;
    void startIopThread(StepFunction step);
    void stopIopThread();
    bool iopThreadRunning() const { return threadStarted.load(std::memory_order_acquire); }
    // Counts EE cycles on the EE thread, hands them over once per 1024 and, under KIVO_IOP_MAX_BACKLOG,
    // waits while the IOP is too far behind.
    void advanceIop(uint64_t eeCycles);
    void serveEeRequests();
    bool onIopThread() const;
    uint64_t pendingIopCycles() const { return pendingEeCycles.load(std::memory_order_acquire); }
    uint64_t localIopCycles() const { return localEeCycles; }

private:
    struct HostFile {
        std::FILE* file = nullptr;
        uint64_t size = 0;
    };
    struct EeRequest {
        std::function<void()> task;
        bool waitsForCompletion = false;
        bool done = false;
    };

    void threadMain();
    void handOverEeCycles();
    void queueRequest(std::shared_ptr<EeRequest> request, bool notify);
    uint8_t* guestBase() const;
    template <typename F>
    auto onEeThread(F body) -> decltype(body());

    PS2Runtime& runtime;

    mutable std::mutex hostFileMutex;
    std::unordered_map<uint64_t, HostFile> hostFiles;
    uint64_t nextHostFileHandle = 1;

    std::atomic<bool> threadStarted{false};
    std::atomic<bool> stopRequested{false};
    std::thread iopThread;
    std::atomic<std::thread::id> iopThreadId{};
    std::atomic<std::thread::id> eeThread{};
    StepFunction advanceCallback;
    std::mutex iopMutex;
    std::atomic<std::thread::id> iopOwner{};
    uint64_t localEeCycles = 0;
    std::atomic<uint64_t> pendingEeCycles{0};
    std::atomic<uint64_t> runningEeCycles{0};
    std::atomic<bool> iopWaiting{false};
    std::mutex requestMutex;
    std::condition_variable wakeup;
    std::vector<std::shared_ptr<EeRequest>> pendingRequests;
    std::atomic<int32_t> queuedRequestCount{0};

    std::recursive_mutex callMutex;
    R5900Context* boundContext = nullptr;
    uint8_t* boundGuestMemory = nullptr;
    uint64_t currentCallToken = 0;
    uint64_t nextCallToken = 1;
};
