// PS2Runtime: the one object that owns the emulated console, and the entry point of every call from
// translated code. Generated code does not include this header: runtime/ps2_translated.h gives it the
// operations it calls in a form that needs no definition of this class (ps2DispatchDirectCall is
// dispatchDirectCall, and so on), so that a unity translation unit parses none of the runtime.
#pragma once

#include "runtime/ee_cycle_state.h"
#include "runtime/ps2_dispatch_state.h"
#include "runtime/ps2_translated.h"
#include "input/pad_backend.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class PS2Memory;
class GifArbiter;
class GS;
class PS2IopHostAdapter;
class PS2AudioBackend;
class PS2RomDevice;
class PS2Vfs;
class VU1Interpreter;
class EeScheduler;
struct EeEvent;
namespace kivo::iop {
class IopSubsystem;
struct RpcRequest;
struct RpcResult;
struct RpcAbiRequest;
struct SifTransfer;
struct ModuleLoadResult;
struct DebugSnapshot;
}

// SIF commands from the EE to the IOP: false without a runtime, else whether an IOP handler took it.
struct PS2IopTransport {
    static bool sendSifCommand(PS2Runtime* runtime, uint8_t* rdram, uint32_t id, const void* packet, size_t size);
};

struct GuestHeapBlock {
    uint32_t base;
    uint32_t size;
    bool free;
};

class PS2Runtime {
public:
    using GuestBranchKind = PS2GuestBranchKind;
    using MissingFunctionPolicy = uint32_t;

    struct IoPaths {
        std::filesystem::path elfPath;
        std::filesystem::path elfDirectory;
        std::filesystem::path hostRoot;
        std::filesystem::path cdRoot;
        std::filesystem::path mcRoot;
        std::filesystem::path cdImage;
    };

    using DebugUiCallback = void (*)(PS2Runtime&, void*);

    PS2Runtime();
    ~PS2Runtime();
    PS2Runtime(const PS2Runtime&) = delete;
    PS2Runtime& operator=(const PS2Runtime&) = delete;

    // Start-up.
    bool initialize(const std::string& title);
    bool syncCoreSubsystems();
    bool loadELF(const std::string& path);

    void requestStop();
    bool isStopRequested() const { return stopRequested.load(std::memory_order_acquire); }

    EeScheduler* eeScheduler() { return scheduler.get(); }
    const EeScheduler* eeScheduler() const { return scheduler.get(); }

    void setDebugUiCallbacks(DebugUiCallback init, DebugUiCallback frame, DebugUiCallback shutdown, void* user);

    // Subsystems.
    PS2Memory& memory() { return *memoryPtr; }
    const PS2Memory& memory() const { return *memoryPtr; }
    GifArbiter& gifArbiter() { return *gifArbiterPtr; }
    GS& gs() { return *gsPtr; }
    PS2IopHostAdapter* iopHostAdapter() { return iopHostAdapterPtr.get(); }
    kivo::iop::IopSubsystem* iopSubsystem() { return iopSubsystemPtr.get(); }
    PS2AudioBackend& audioBackend() { return *audioBackendPtr; }
    PS2RomDevice& romDevice() { return *romDevicePtr; }
    PS2Vfs& vfs() { return *vfsPtr; }
    VU1Interpreter& vu0() { return *vu0Ptr; }
    VU1Interpreter& vu1() { return *vu1Ptr; }
    R5900Context& mainContext() { return mainCtx; }
    // One VU1 start (pc is the entry byte address) or continue (from the state's pc), on the core that
    // KIVO_VU1_CORE names, up to the program's end or the cycle budget.
    void runVu1(bool start, uint32_t pc, uint32_t top, uint32_t itop);
    // Runs the VU0 microprogram at byte address pc on ctx's VU0 registers (the first argument is not
    // used) and copies the results back into ctx.
    void executeVU0Microprogram(uint8_t* rdram, R5900Context* ctx, uint32_t pc);
    void vu0StartMicroProgram(uint8_t* rdram, R5900Context* ctx, uint32_t pc);
    // The VIF0 start (pc, itop) or continue of a VU0 microprogram on the current guest context.
    void runVu0(uint32_t pc, uint32_t itop, bool isContinue);
    // The context of the guest thread running now, or the main context when there is none.
    R5900Context& currentContext();
    uint8_t* guestMemory();

    // Memory slow paths: special addresses that translated code hands over. A fault of the memory
    // model becomes a guest address error; a faulting load yields 0, a faulting store has no effect.
    uint8_t Load8(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint16_t Load16(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint32_t Load32(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    uint64_t Load64(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    __m128i Load128(uint8_t* rdram, R5900Context* ctx, uint32_t address);
    void Store8(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint8_t value);
    void Store16(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint16_t value);
    void Store32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value);
    void Store64(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint64_t value);
    void Store128(uint8_t* rdram, R5900Context* ctx, uint32_t address, __m128i value);

    // Delivers what guest stores and DMA work caused: the guest's DMAC handlers of completed channels,
    // VIF1 interrupt tags and GS SIGNAL/FINISH events. Runs after every 32-bit store and on every DMA
    // completion the scheduler receives.
    void drainCompletedDmacHandlers(uint8_t* rdram);
    // Starts a GIF chain as if the guest had written the DMA registers, then delivers what completed.
    void kickGifDmaChainFromMMIO(uint8_t* rdram, R5900Context* ctx, uint32_t pcr, uint32_t stat, uint32_t tadr,
                                 uint32_t chcr);

    // Guest exceptions: recorded in the coprocessor 0 registers; no guest handler runs.
    void SignalException(R5900Context* ctx, PS2Exception code);
    void HandleIntegerOverflow(R5900Context* ctx);
    void clearLLBit(R5900Context* ctx);

    // Guest control transfer. True: the call completed and pc holds the return address. False: the
    // caller returns from its host function at once; the scheduler re-enters at pc.
    // dispatchDirectCall is inline (below the class): a JAL is the commonest call of translated code.
    inline bool dispatchDirectCall(uint8_t* rdram, R5900Context* ctx, TranslatedFunction fn, uint32_t target,
                                   uint32_t callAddress, uint32_t returnAddress, bool fromOverlay);
    bool dispatchGuestBranch(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t branchAddress,
                             uint32_t returnAddress, GuestBranchKind kind, const char* operation);

    // Checkpoints of translated code: every loop back-edge passes 32. True: return to the scheduler.
    bool eeCheckpointDue(uint32_t cycles) { return ps2EeCheckpointDueWith(*cycleState, this, cycles); }
    bool eeWaitLoopCheckpoint();
    // Blocks the current guest thread for vblanks; leaves through the scheduler's transfer.
    void eeWaitVSyncTicks(uint32_t ticks, uint32_t resumePc);
    void postEeEvent(const EeEvent& event);

    // System calls, breaks, traps and the TLB instructions.
    void handleSyscall(uint8_t* rdram, R5900Context* ctx, uint32_t code);
    void handleSyscall(uint8_t* rdram, R5900Context* ctx) { handleSyscall(rdram, ctx, 0); }
    void handleBreak(uint8_t* rdram, R5900Context* ctx);
    void handleTrap(uint8_t* rdram, R5900Context* ctx);
    void handleTLBR(uint8_t* rdram, R5900Context* ctx);
    void handleTLBWI(uint8_t* rdram, R5900Context* ctx);
    void handleTLBWR(uint8_t* rdram, R5900Context* ctx);
    void handleTLBP(uint8_t* rdram, R5900Context* ctx);

    // Runs the game: "GameThread" runs the scheduler while this thread runs the host frame loop.
    void run();

    // Function table and overlays.
    TranslatedFunction lookupFunction(uint32_t pc);
    bool hasFunction(uint32_t pc) const;
    TranslatedFunction overlayOriginal(uint32_t pc);

    // Function replacement and missing functions.
    bool replaceFunction(uint32_t pc, TranslatedFunction fn);
    bool registerFunction(uint32_t pc, TranslatedFunction fn) { return replaceFunction(pc, fn); }
    bool replaceWholeFunction(uint32_t pc, TranslatedFunction fn);
    void reportMissingFunction(uint8_t* guestMemory, R5900Context* ctx, uint32_t target, uint32_t source,
                               GuestBranchKind kind, const char* op);
    void setMissingFunctionPolicy(MissingFunctionPolicy policy) { missingPolicy = policy; }
    MissingFunctionPolicy missingFunctionPolicy() const { return missingPolicy; }
    void resetMissingFunctionReportOnce() { missingFunctionReported.store(false); }
    static const char* describeGuestBranchKind(GuestBranchKind kind);

    // Host I/O paths (process-wide; no runtime object needed).
    static IoPaths& getIoPaths();
    static void setIoPaths(const IoPaths& paths);
    static void configureIoPathsFromElf(const std::string& elfPath);

    // Guest heap.
    static uint32_t alignGuestHeapValue(uint32_t value, uint32_t alignment);
    static bool isGuestHeapAlignmentValid(uint32_t alignment);
    static uint32_t normalizeGuestHeapAlignment(uint32_t alignment);
    uint32_t clampGuestHeapBase(uint32_t address) const;
    uint32_t clampGuestHeapLimit(uint32_t address) const;
    void configureGuestHeap(uint32_t base, uint32_t limit);
    uint32_t guestMalloc(uint32_t size, uint32_t alignment);
    uint32_t guestCalloc(uint32_t count, uint32_t size, uint32_t alignment);
    void guestFree(uint32_t address);
    uint32_t guestRealloc(uint32_t address, uint32_t size, uint32_t alignment);
    uint32_t guestHeapBase() const;
    uint32_t guestHeapEnd() const;
    uint32_t guestHeapLimit() const;
    uint32_t reserveAsyncCallbackStack(uint32_t size, uint32_t alignment);
    std::vector<GuestHeapBlock> guestHeapBlocks() const;

    // IOP entry points. Each takes the IOP lock for its duration; without an IOP the answer is 0 or false.
    void resetIop();
    uint32_t allocateIopMemory(uint32_t size, uint32_t alignment);
    bool freeIopMemory(uint32_t address);
    bool readIopMemory(uint32_t address, void* destination, size_t size) const;
    bool writeIopMemory(uint32_t address, const void* source, size_t size);
    bool zeroIopMemory(uint32_t address, size_t size);
    bool isIopMemoryRange(uint32_t address, size_t size) const;
    // Hands EE cycles to the IOP: to the "IOP" thread when it runs, otherwise inline on this thread.
    void advanceIopEeCycles(uint64_t cycles);
    // RPC, module and SIF entries: each binds a call scope (the caller's context, or none) and the
    // guest memory, then takes the IOP lock.
    kivo::iop::RpcResult handleIopRpc(uint8_t* rdram, R5900Context* caller, kivo::iop::RpcRequest request);
    kivo::iop::ModuleLoadResult loadIopModule(const std::string& path, const void* args, uint32_t argsSize);
    kivo::iop::ModuleLoadResult loadIopModuleBuffer(uint32_t address, const void* args, uint32_t argsSize);
    bool stopIopModule(int id, int* stopResult);
    void completeIopEeRpc(uint32_t id);
    void notifyIopSifTransfer(uint8_t* rdram, const kivo::iop::SifTransfer& transfer);
    uint32_t selectIopRpcAbi(const kivo::iop::RpcAbiRequest& request);
    bool canBindIopRpc(uint32_t sid);
    kivo::iop::DebugSnapshot iopDebugSnapshot();

    uint32_t startPc = 0;
    uint32_t startRa = 0;
    uint32_t startSp = 0;
    uint32_t startGp = 0;
    std::atomic<uint64_t> presentedFrameCount{0};
    // The console pad from host input: the pad libraries and the IOP's SIO2 pad path read it.
    PSPadBackend padBackend;
    std::atomic<uint32_t> gsCsrEventMark{0};
    std::atomic<uint32_t> fbrstLatch{0};
    // The scheduler's cycle fields (owned by the scheduler, set by the constructor).
    EeCycleState* cycleState = nullptr;

private:
    bool eeCheckpointDueSlow();
    // The cold halves of dispatchDirectCall: a call whose binding cannot be trusted (or the first one,
    // which reads the switches), and the after-call rules for anything but a plain return.
    bool dispatchDirectCallSlow(uint8_t* rdram, R5900Context* ctx, TranslatedFunction fn, uint32_t target,
                                uint32_t callAddress, uint32_t returnAddress, bool fromOverlay);
    bool dispatchAfterCallSlow(R5900Context* ctx, uint32_t target, uint32_t returnAddress, uint64_t unwinds0);
    void resetGuestHeapLocked(uint32_t base, uint32_t limit);
    void ensureGuestHeapInitializedLocked();
    int findGuestHeapBlockIndexLocked(uint32_t address) const;
    uint32_t allocateGuestBlockLocked(uint32_t size, uint32_t alignment);
    void coalesceGuestHeapLocked();
    void freeGuestBlockLocked(uint32_t address);
    void installCoreHooks();

    // Declared in construction order; destroyed in reverse.
    std::unique_ptr<PS2Memory> memoryPtr;
    std::unique_ptr<GifArbiter> gifArbiterPtr;
    std::unique_ptr<GS> gsPtr;
    std::unique_ptr<PS2IopHostAdapter> iopHostAdapterPtr;
    std::unique_ptr<kivo::iop::IopSubsystem> iopSubsystemPtr;
    std::unique_ptr<PS2AudioBackend> audioBackendPtr;
    std::unique_ptr<PS2RomDevice> romDevicePtr;
    std::unique_ptr<PS2Vfs> vfsPtr;
    std::unique_ptr<VU1Interpreter> vu0Ptr;
    std::unique_ptr<VU1Interpreter> vu1Ptr;
    R5900Context mainCtx;
    std::unique_ptr<EeScheduler> scheduler;

public:
    // Kernel state kept by the runtime: guest system-call overrides, exit handlers and the words this
    // kernel writes into the guest's kernel area, all guarded by kernelStateMutex.
    struct EeExitHandlerRegistration {
        uint32_t function = 0;
        uint32_t argument = 0;
    };
    void setEeSyscallOverride(uint8_t* guestMemory, uint32_t number, uint32_t handler);
    bool findEeSyscallOverride(uint32_t number, uint32_t& handler);
    void initializeEeKernelState(uint8_t* guestMemory);
    void addEeExitHandler(int threadId, uint32_t function, uint32_t argument);
    std::vector<EeExitHandlerRegistration> takeEeExitHandlers(int threadId);
    void removeEeExitHandlers(int threadId);

    std::mutex kernelStateMutex;
    std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> exitHandlers;
    std::unordered_map<uint32_t, uint32_t> syscallOverrides;
    std::unordered_map<uint32_t, uint32_t> kernelWords;

private:
    // Guest heap, guarded by heapMutex.
    mutable std::mutex heapMutex;
    std::vector<GuestHeapBlock> heapBlocks;
    uint32_t heapBase = 0x100000u;
    uint32_t heapEnd = 0x100000u;
    uint32_t heapLimit = 0x1F00000u;
    uint32_t preferredBase = 0x100000u;
    bool heapInitialized = false;
    uint32_t heapCeiling = 0x1F00000u;
    // Callback stacks, guarded by callbackStackMutex.
    std::mutex callbackStackMutex;
    uint32_t callbackStackFloor = 0x1F00000u;
    uint32_t callbackStackTop = 0x2000000u;

    MissingFunctionPolicy missingPolicy = 1;
    std::atomic<bool> missingFunctionReported{false};
    std::atomic<bool> stopRequested{false};

    DebugUiCallback debugUiInit = nullptr;
    DebugUiCallback debugUiFrame = nullptr;
    DebugUiCallback debugUiShutdown = nullptr;
    void* debugUiUser = nullptr;
    bool debugUiActive = false;

    uint8_t* boundGuestMemory = nullptr;
    uint8_t* boundGsMemory = nullptr;

    friend class PS2RuntimeTestAccess;
    // The call form's cold halves (runtime/ps2_translated.h) reach the private slow paths.
    friend bool ps2DispatchDirectCallSlow(uint8_t*, R5900Context*, PS2Runtime*, TranslatedFunction, uint32_t,
                                          uint32_t, uint32_t, bool);
    friend bool ps2DispatchAfterCallSlow(R5900Context*, PS2Runtime*, uint32_t, uint32_t, uint64_t);
    friend bool ps2EeCheckpointDueSlow(PS2Runtime*);
};

// The inline half lives in runtime/ps2_translated.h, shared with generated code's call form.
[[gnu::always_inline]] inline bool PS2Runtime::dispatchDirectCall(uint8_t* rdram, R5900Context* ctx,
                                                                  TranslatedFunction fn, uint32_t target,
                                                                  uint32_t callAddress, uint32_t returnAddress,
                                                                  bool fromOverlay) {
    return ps2DispatchDirectCallWith(cycleState, rdram, ctx, this, fn, target, callAddress, returnAddress,
                                     fromOverlay);
}
