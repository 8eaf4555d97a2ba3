/*
 * Runs guest code of the PS2's I/O processor against emulated devices and kernel services, all
 * timed by one cycle counter. Main-processor cycles are scaled and batched, then spent by
 * runCycles, which services due events, asks the kernel for a thread and steps it in slices; with
 * no thread to run, the clock jumps to the next event. A step is one interpreted instruction, one
 * ahead-of-time block or one library import answered on the host. Interrupts and delayed callbacks
 * wait in queues and reach guest handlers between steps, as calls nested on the host stack. Module
 * loading, RPC and incoming commands work on the same shared state.
 */
#include "iop/iop_emulator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "iop/iop_aot.h"
#include "iop/iop_cpu.h"
#include "iop/iop_guest_executor.h"
#include "iop/iop_import_registry.h"
#include "iop/iop_intrman.h"
#include "iop/iop_ioman.h"
#include "iop/iop_kernel.h"
#include "iop/iop_loadcore.h"
#include "iop/iop_memory.h"
#include "iop/iop_module_loader.h"
#include "iop/iop_rpc_bridge.h"
#include "iop/iop_sio2.h"
#include "iop/iop_stdio.h"
#include "iop/iop_sysclib.h"
#include "iop/iop_sysmem.h"
#include "iop/iop_timrman.h"
#include "iop/iop_vblank.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace kivo::iop::detail {

namespace {

// Clearing bit 2 makes both 0x1FFFFF00 and 0x1FFFFF04 match the sentinel. Both lie above the 2 MB
// of RAM, so a return to them cannot be mistaken for loaded code.
constexpr uint32_t kSentinelMask = ~4u;
constexpr uint32_t kSentinel = 0x1FFFFF00u;
// Compared with a strict greater-than, so a batch starts at 256 pending cycles.
constexpr uint64_t kBatchThreshold = 255;
constexpr uint64_t kSliceInstructions = 256;
// 32 slots of 128 bytes fill the 4096 bytes exactly. Change the three together, or slot addresses
// run past the allocation.
constexpr uint32_t kSifRingBytes = 4096;
constexpr uint32_t kSifSlots = 32;
constexpr uint32_t kSifSlotBytes = 128;
constexpr uint64_t kSifCommandDelay = 1000;
// Longest wait, in emulated cycles, for a module start or a call on a borrowed thread. When it
// expires the host stops waiting and takes whatever v0 then holds.
constexpr uint64_t kThreadCallLimit = 368640000u;
constexpr uint32_t kModuleArenaStart = 0x10000u;
constexpr uint32_t kStartThreadPriority = 8;
constexpr uint32_t kStartThreadStack = 0x4000u;
constexpr uint32_t kStartCallBudget = 2000000u;
constexpr uint64_t kImportCallbackDelay = 1000;
constexpr uint32_t kUnhandledImportLinesPerOrdinal = 4;
// Nested guest calls are host recursion; past this depth a call is refused instead of risking the
// host stack.
constexpr int32_t kMaxCallDepth = 32;

// Multiplier applied to incoming EE cycles. The variable is read once per process, and base 0 lets
// it be decimal or 0x-prefixed hex; text without a positive number gives 1.
uint64_t iopSpeed() {
    static const uint64_t speed = [] {
        const auto text = kivo::env::get("KIVO_IOP_SPEED");
        if (!text || text->empty()) return uint64_t{1};
        char* end = nullptr;
        const long long value = std::strtoll(text->c_str(), &end, 0);
        return value > 0 ? static_cast<uint64_t>(value) : uint64_t{1};
    }();
    return speed;
}

struct PcTrace {
    bool tracing = false;
    std::vector<uint32_t> pcs;
    std::map<uint32_t, uint64_t> hits;
    uint64_t maxHits = 64;
    uint32_t memAddr = 0;
    int memReg = -1;
    std::string file;
    FILE* out = nullptr;
};

// One process-wide trace, configured from the environment on first use and shared by every
// emulator instance, hit counts included.
PcTrace& pcTrace() {
    static PcTrace trace = [] {
        PcTrace t;
        const auto list = kivo::env::get("KIVO_TRACE_IOP_PC");
        t.tracing = list.has_value();
        if (list) {
            const char* p = list->c_str();
            while (true) {
                char* end = nullptr;
                t.pcs.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 0)));
                const char* next = end;
                // An entry with no number in it is stored as 0 and skipped up to its comma:
                // "x,0x20" gives 0 and 0x20. A number followed by stray characters ends the list,
                // so "0x10z,0x20" gives only 0x10.
                if (next == p) while (*next != '\0' && *next != ',') ++next;
                if (*next != ',') break;
                p = next + 1;
            }
        }
        if (const auto max = kivo::env::get("KIVO_TRACE_IOP_PC_MAX")) t.maxHits = std::strtoull(max->c_str(), nullptr, 10);
        if (const auto mem = kivo::env::get("KIVO_TRACE_IOP_PC_MEM")) {
            t.memAddr = static_cast<uint32_t>(std::strtoul(mem->c_str(), nullptr, 0));
        }
        if (const auto reg = kivo::env::get("KIVO_TRACE_IOP_PC_MEMREG")) t.memReg = std::atoi(reg->c_str());
        t.file = kivo::env::get("KIVO_TRACE_IOP_PC_FILE").value_or("");
        return t;
    }();
    return trace;
}

// A fresh context that calls function(a0..a3) with gp and returns to the call sentinel.
IopCpuState callState(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp) {
    IopCpuState state;
    state.pc = function;
    state.gpr[kA0] = a0;
    state.gpr[kA1] = a1;
    state.gpr[kA2] = a2;
    state.gpr[kA3] = a3;
    state.gpr[kGp] = gp;
    state.gpr[kRa] = kIopCallReturnAddress;
    return state;
}

// Holds a flag true for a scope and clears it even when an exception leaves that scope. It writes
// false rather than the earlier value, so test the flag before creating a guard; an inner guard on
// the same flag would clear it too early for the outer one.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The KIVO_TRACE_IOP_IMPORTS filter: "all", or a comma-separated list of lower-case library names.
const std::string& importTraceFilter() {
    static const std::string filter = kivo::env::get("KIVO_TRACE_IOP_IMPORTS").value_or("");
    return filter;
}

}  // namespace

// The whole machine state, and the executor through which the kernel services call back into guest
// code. Member order matters: memory comes before the services built on it, and aot and trace come
// before blocksOn, whose initializer reads both.
struct IopEmulator::Impl final : IopGuestExecutor {
    // Redirected means pc already points at a guest function and must be left alone. After the
    // other two, step resumes the caller at ra.
    enum class ImportOutcome : uint8_t { Returned = 0, Redirected = 1, Unhandled = 2 };

    using Module = IopModuleInfo;
    // A transfer described by one dmacman call and started by a later one, so it has to survive
    // between the two.
    struct DmaChannelRequest {
        uint32_t address = 0;
        uint32_t totalBytes = 0;
        uint32_t blockBytes = 0;
    };

    // A guest call to make at a later cycle. sifPacket marks calls whose a0 points into the
    // command ring, so that running them gives their slot back.
    struct ScheduledGuestCallback {
        uint32_t function = 0;
        uint32_t gp = 0;
        uint32_t a0 = 0;
        uint32_t a1 = 0;
        bool sifPacket = false;
    };

    Impl(IopHost& h, const IopAotTable* const* tables) : host(h), aot(memory, tables != nullptr ? tables : kTables) {
        if (aot.mode() != IopAot::Off) memory.aot = &aot;
        // Only queues the line at the current cycle. The handler runs at the next delivery point,
        // so the sound chip never enters guest code from inside a register access.
        memory.spu2.interruptCallback = [this] { pendingInterrupts[kSpu2InterruptLine] = cycles; };
        memory.attachSio2(&sio2);
        reset();
    }
    // Members are destroyed in reverse order, so aot and sio2 go before memory. Detaching them
    // first keeps memory from holding pointers to dead objects.
    ~Impl() override {
        memory.aot = nullptr;
        memory.attachSio2(nullptr);
    }

    static constexpr int32_t kSpu2InterruptLine = 9;
    static constexpr uint64_t kSio2InterruptDelay = 2000;

    IopHost& host;
    IopMemory memory;
    IopKernel kernel{memory};
    IopVblank vblank{kernel};
    IopRpcBridge rpcBridge{host, memory, kernel};
    IopIntrman intrman{memory};
    IopTimrman timrman;
    IopImportRegistry importRegistry{memory};
    IopLoadcore loadcore{memory, importRegistry};
    IopSysmem sysmem{host, memory};
    IopHeaplib heaplib{memory};
    IopSysclib sysclib{memory};
    IopStdio stdio{host, memory};
    IopIoman ioman{memory};
    IopSio2 sio2{host};
    IopCpuCore core{memory};
    IopAot aot;
    PcTrace& trace = pcTrace();
    // Fixed at construction. Tracing turns blocks off because traceStep sees only instructions
    // that step runs one by one.
    const bool blocksOn = aot.mode() != IopAot::Off && !trace.tracing;

    uint32_t sifRingBase = 0;
    // Counts packets written and is reduced modulo 32 when used. Unsigned wrap-around keeps the
    // slot order, since 2^32 is a multiple of 32.
    uint32_t sifRingWriteIndex = 0;
    uint32_t sifPacketsWaiting = 0;
    // Due cycle per interrupt line. A line raised again before delivery replaces its due cycle, so
    // the two requests become one interrupt.
    std::map<int32_t, uint64_t> pendingInterrupts;
    // Ordered by due cycle; callbacks due at the same cycle keep the order in which they were
    // queued.
    std::multimap<uint64_t, ScheduledGuestCallback> scheduledCallbacks;
    // Emulated time. It also moves while no thread runs, so it can get far ahead of the
    // instruction count.
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint64_t eeRemainder = 0;
    uint64_t pendingIopCycles = 0;
    // The context now executing, or null when no guest code is on the host stack. Nested calls
    // save it and put it back, and the code that borrows or creates threads tests it to learn
    // whether it may run the scheduler.
    IopCpuState* currentState = nullptr;
    bool dispatchingInterrupts = false;
    bool runningCallbacks = false;
    int32_t callDepth = 0;
    uint32_t exceptionLogs = 0;
    uint32_t depthLogs = 0;
    uint32_t sifRefusalLogs = 0;
    uint32_t outsideRamLogs = 0;
    std::map<int32_t, Module> modules;
    int32_t nextModuleId = 1;
    uint32_t moduleArenaCursor = kModuleArenaStart;
    std::array<DmaChannelRequest, 16> dmaChannelRequests{};
    std::map<std::pair<std::string, uint16_t>, uint32_t> unhandledImportLogs;

    // Returns the machine to its state before any module was loaded. Clearing sifRingBase makes
    // the next command allocate a new ring from the reset memory. The log budgets are left as they
    // are, so repeated resets do not bring capped lines back.
    void reset() {
        memory.reset();
        aot.reset();
        kernel.reset();
        rpcBridge.reset();
        ioman.reset();
        sio2.reset();
        intrman.reset();
        timrman.reset();
        vblank.reset();
        importRegistry.reset();
        modules.clear();
        nextModuleId = 1;
        moduleArenaCursor = kModuleArenaStart;
        memory.lowestAllocatable = kModuleArenaStart;
        dmaChannelRequests = {};
        pendingInterrupts.clear();
        scheduledCallbacks.clear();
        sifRingBase = 0;
        sifRingWriteIndex = 0;
        sifPacketsWaiting = 0;
        currentState = nullptr;
        cycles = 0;
        instructions = 0;
        eeRemainder = 0;
        pendingIopCycles = 0;
        dispatchingInterrupts = false;
        runningCallbacks = false;
        callDepth = 0;
    }

    void log(LogLevel level, const std::string& text) { host.log(level, "[IOP] " + text); }
    // A context that leaves RAM can be re-entered every slice or callback: the line is capped.
    void logOutsideRam(uint32_t pc) {
        if (!kivoLogBudget(outsideRamLogs, 64, "iop-outside-ram")) return;
        char text[64];
        std::snprintf(text, sizeof(text), "execution outside RAM pc=0x%x", pc);
        log(LogLevel::Error, text);
    }

    // ---- executor ----
    uint32_t executeGuestFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                  uint32_t gp) override {
        return callFunction(function, a0, a1, a2, a3, gp, kIopDefaultCallBudget);
    }
    uint32_t executeGuestFunctionWithBudget(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                            uint32_t gp, uint32_t budget) override {
        return callFunction(function, a0, a1, a2, a3, gp, budget);
    }
    uint32_t executeGuestFunctionOnThread(int32_t threadId, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                          uint32_t a3, uint32_t gp) override;

    uint32_t callFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                          uint32_t budget);
    bool step(IopCpuState& state);
    uint16_t runChecked(IopCpuState& state, const IopAotBlock& block);
    void traceStep(const IopCpuState& state);
    void runEeCycles(uint64_t eeCycles);
    void runCycles(uint64_t n);
    void runSlice(IopThread& thread, uint64_t target);
    void serviceEvents();
    // The queues are almost always empty: the tests stay inline, the work does not.
    void deliverDueInterrupts() {
        // The flag keeps a handler's own instructions, which also pass through here, from starting
        // a second delivery inside the first.
        if (!dispatchingInterrupts && !pendingInterrupts.empty()) deliverDueInterruptsNow();
    }
    void runDueCallbacks() {
        if (!runningCallbacks && !scheduledCallbacks.empty() && scheduledCallbacks.begin()->first <= cycles) {
            runDueCallbacksNow();
        }
    }
    // Turns starts and completions noted by the devices into queued interrupts. It runs before the
    // cycle counter is advanced, so a device delay counts from the cycle at which the instruction
    // or block began.
    void pollInterruptSources() {
        if (memory.dmaStartPending()) takeDmaStart();
        if (sio2.interruptWaiting()) takeSio2Interrupt();
    }
    void takeSio2Interrupt() {
        // A batch's completion reaches the guest a little later, as the port's own transfer time.
        if (sio2.takeInterrupt().present) pendingInterrupts[IopSio2::kInterruptLine] = cycles + kSio2InterruptDelay;
    }
    void deliverDueInterruptsNow();
    void runDueCallbacksNow();
    void takeDmaStart();
    void advanceDevices() {
        // The SPU2 renders nothing yet (it never runs), so there is no sample clock to follow.
    }
    bool sendEeCommand(uint32_t command, const void* data, size_t size);

    ImportOutcome dispatchImport(const IopImportCall& call, IopCpuState& state);
    ImportOutcome dispatchImportImpl(const IopImportCall& call, IopCpuState& state);
    ImportOutcome fallBackToExport(const IopImportCall& call, IopCpuState& state);
    ImportOutcome dispatchDmacman(uint16_t ordinal, IopCpuState& state);

    ModuleLoadResult loadModule(std::string_view path, const void* args, uint32_t argsSize);
    ModuleLoadResult loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize);
    ModuleLoadResult loadImage(const std::string& name, std::span<const uint8_t> image, const void* args,
                               uint32_t argsSize);
    int32_t startModule(uint32_t entry, uint32_t gp, uint32_t argc, uint32_t argv);
    bool stopModule(int32_t id, int32_t* result);
};

// Runs a guest function to completion on the host stack and returns its v0. The loop ends at the
// sentinel, on a halt or yield, outside RAM, or when the budget is spent; the caller gets v0 as it
// stands and cannot tell these apart. Interrupts and callbacks are delivered between steps, but
// timers and vblank are serviced only by runCycles, so they wait until the call is over.
uint32_t IopEmulator::Impl::callFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                         uint32_t gp, uint32_t budget) {
    if (callDepth >= kMaxCallDepth) {
        if (kivoLogBudget(depthLogs, 8, "iop-call-depth")) {
            char text[96];
            std::snprintf(text, sizeof(text), "guest call to 0x%08x refused: %d calls already nested", function, callDepth);
            log(LogLevel::Error, text);
        }
        return 0;
    }
    const int32_t depth = callDepth;
    IopCpuState state = callState(function, a0, a1, a2, a3, gp);
    // Depths 0 to 6 get fixed stacks 0x2000 bytes apart: depth 0 starts at 0x1FFEE0, depth 1 at
    // 0x1FDEE0 and depth 6 at 0x1F3EE0. Deeper calls continue 64 bytes below the caller's stack
    // pointer, rounded down to 16, so 0x1F3E08 gives 0x1F3DC0. With no caller, or one at or below
    // 0x1F0040, the stack starts at 0x1EFFE0.
    if (depth <= 6) {
        state.gpr[kSp] = 0x1FFEE0u - static_cast<uint32_t>(depth) * 0x2000u;
    } else if (currentState != nullptr && currentState->gpr[kSp] > 0x1F0040u) {
        state.gpr[kSp] = (currentState->gpr[kSp] - 64) & ~15u;
    } else {
        state.gpr[kSp] = 0x1EFFE0u;
    }
    // A destructor does the restoring because an exception may pass through this frame on its way
    // to the catch in runCycles. Depth and currentState must be right by then, or later calls
    // would be taken for nested ones.
    struct Restore {
        Impl& self;
        IopCpuState* saved;
        ~Restore() {
            --self.callDepth;
            self.currentState = saved;
        }
    } restore{*this, currentState};
    ++callDepth;
    currentState = &state;
    const uint64_t start = instructions;
    // The instruction counter is global, so work done by handlers nested inside this call uses up
    // the same budget. A block adds its whole length at once and can overshoot it.
    while (instructions - start < budget) {
        // Tested before the RAM check: the sentinel lies outside RAM, and a normal return would
        // otherwise be logged as an error.
        if ((state.pc & kSentinelMask) == kSentinel) break;
        if (IopMemory::physicalAddress(state.pc) > 0x1FFFFFu) {
            logOutsideRam(state.pc);
            break;
        }
        if (!step(state)) break;
        advanceDevices();
        if (memory.interruptControl != 0) {
            deliverDueInterrupts();
            runDueCallbacks();
        }
        if (state.halted || state.yieldRequested) break;
    }
    return state.gpr[kV0];
}

// Lends an existing thread to a guest call, so that the function can block and be scheduled like
// any thread code. If the thread is unknown, or guest code is already on the host stack, the call
// is made directly instead.
uint32_t IopEmulator::Impl::executeGuestFunctionOnThread(int32_t threadId, uint32_t function, uint32_t a0, uint32_t a1,
                                                         uint32_t a2, uint32_t a3, uint32_t gp) {
    IopThread* thread = kernel.findThread(threadId);
    if (thread == nullptr || callDepth != 0 || currentState != nullptr) {
        return callFunction(function, a0, a1, a2, a3, gp, kIopDefaultCallBudget);
    }
    // The full record is kept, not just the registers, because the call also overwrites the
    // thread's state and wait id. It is written back once the call ends, whatever the outcome.
    const IopThread saved = *thread;
    IopCpuState state = callState(function, a0, a1, a2, a3, gp);
    // The borrowed call starts 256 bytes below the thread's own stack pointer, rounded down to 16,
    // which leaves the frames of the interrupted code intact.
    state.gpr[kSp] = (thread->context.gpr[kSp] - 256) & ~15u;
    thread->context = state;
    thread->state = IopThread::Ready;
    thread->waitId = 0;
    const uint64_t deadline = cycles + kThreadCallLimit;
    uint32_t result = 0;
    while (true) {
        // Looked up again on each round, because guest code run in between may have deleted the
        // thread. In that case nothing is left to restore and the call yields 0.
        thread = kernel.findThread(threadId);
        if (thread == nullptr) return 0;
        if (thread->context.halted || thread->context.pc == kIopCallReturnAddress) {
            result = thread->context.gpr[kV0];
            break;
        }
        if (cycles < deadline) {
            // Runs the whole machine in short pieces, so other threads and events proceed too and
            // the return is noticed within about 256 cycles.
            runCycles(std::min<uint64_t>(deadline - cycles, kSliceInstructions));
            continue;
        }
        log(LogLevel::Warning, "RPC handler did not return within the cycle limit");
        result = thread->context.gpr[kV0];
        break;
    }
    *thread = saved;
    return result;
}

// Advances one context by an instruction, a block or an import. False tells the caller to leave
// its loop; in the checks made here that means the context is halted. An interrupt entry counts
// neither a cycle nor an instruction.
bool IopEmulator::Impl::step(IopCpuState& state) {
    if (state.halted) return false;
    if ((state.pc & kSentinelMask) == kSentinel) {
        state.halted = true;
        return false;
    }
    if (IopMemory::physicalAddress(state.pc) > 0x1FFFFFu) {
        logOutsideRam(state.pc);
        state.halted = true;
        return false;
    }
    // The two low Status bits must read 01: interrupts enabled, and kernel mode. Cause bit 10 is
    // the pending bit of the external interrupt line. Passing the current pc makes this
    // instruction the one to resume at.
    if ((state.cop0[kStatus] & 3u) == 1u && memory.interruptControl != 0 &&
        (memory.interruptStatus & memory.interruptMask) != 0) {
        state.cop0[kCause] |= 0x400u;
        core.raiseException(state, kExcInterrupt, state.pc, false);
        return true;
    }
    const uint32_t pc = state.pc;
    // A word-aligned pc whose physical address is below 2 MB is read straight from RAM: 0x80001000
    // reads offset 0x1000. A misaligned pc goes through read32 instead.
    const uint32_t word = (pc & 0x1FE00003u) == 0 ? [&] {
        uint32_t w;
        std::memcpy(&w, memory.ramData() + (pc & 0x1FFFFFu), 4);
        return w;
    }() : memory.read32(pc);
    // The cheap word compare comes first, so the registry is searched only at words that look like
    // an import stub. If decode finds no import there, the word runs as an ordinary instruction.
    if (word == IopImportRegistry::kStubReturn) {
        if (const std::optional<IopImportCall> call = importRegistry.decode(pc)) {
            const ImportOutcome outcome = dispatchImport(*call, state);
            ++cycles;
            ++instructions;
            // The exporting function is about to run with ra untouched, so it returns directly to
            // the code that called the import.
            if (outcome == ImportOutcome::Redirected) return true;
            // The host has done the function's work, so the stub's return is carried out here. Any
            // branch state is dropped, since no delay slot remains to be run.
            state.pc = state.gpr[kRa];
            state.branchPending = false;
            return !state.halted;
        }
    }
    // Blocks are entered only at a clean boundary. With a branch or a delayed load outstanding,
    // the interpreter must finish that first.
    if (blocksOn && !state.branchPending && !state.pendingLoad) {
        if (const IopAotBlock* block = aot.lookup(state.pc)) {
            if (aot.mode() == IopAot::Check) {
                const uint16_t handled = runChecked(state, *block);
                // Bit 8 says the block was run and compared; the low byte is then the value to
                // return. Without bit 8 the real state is unchanged and execution falls through to
                // the interpreter.
                if ((handled & 0x100) != 0) return (handled & 0xFF) != 0;
            } else {
                state.yieldRequested = false;
                state.exceptionRaised = false;
                const uint32_t n = block->run(state, memory);
                // Zero means the block ran nothing, and the interpreter takes this instruction.
                // Otherwise all n instructions are counted at once, so an interrupt falling due
                // inside a block is delivered only after it.
                if (n != 0) {
                    if (++aot.blocksRun % 0x400000u == 0) aot.report();
                    aot.instructionsRun += n;
                    pollInterruptSources();
                    cycles += n;
                    instructions += n;
                    return !state.halted;
                }
            }
        }
    }
    if (trace.tracing) traceStep(state);
    if (aot.coverageEnabled()) {
        // Decides whether this pc could begin a block. Going from 0x1000 to 0x1004 is plain
        // fall-through and no entry, while a jump from 0x1000 to 0x2000 makes 0x2000 one.
        // Fall-through still counts when a load was pending at 0x1000, because no block could
        // begin there.
        bool entry = true;
        if (state.branchPending || state.pendingLoad) {
            entry = false;
        } else if (state.coverageLastPc + 4 == state.pc) {
            entry = state.coverageLastLoadPending;
        }
        aot.record(state.pc, entry);
        state.coverageLastPc = state.pc;
        state.coverageLastLoadPending = state.pendingLoad;
    }
    const bool result = core.executeInstruction(state);
    pollInterruptSources();
    ++cycles;
    ++instructions;
    return result;
}

// Check mode: runs the block on a copy of the registers and shadowed memory, then interprets the
// same n instructions on the real machine and compares the two. Only the interpreter's effects are
// kept, so a wrong block is reported without disturbing the guest.
uint16_t IopEmulator::Impl::runChecked(IopCpuState& state, const IopAotBlock& block) {
    IopCpuState shadowState = state;
    shadowState.yieldRequested = false;
    shadowState.exceptionRaised = false;
    IopAotShadow shadow(memory);
    const uint32_t n = block.runShadow(shadowState, shadow);
    // Nothing real has been touched yet, so the block can be passed over and its code interpreted
    // in the usual way.
    if (n == 0 || shadow.unsupported) {
        ++aot.unchecked;
        return 0;
    }
    std::vector<IopAotShadow::Write> writes;
    // Records the interpreter's memory writes, so they can be compared with those the shadow
    // collected.
    memory.writeLog = &writes;
    bool r = true;
    for (uint32_t i = 0; i < n && r; ++i) {
        r = core.executeInstruction(state);
        pollInterruptSources();
        ++cycles;
        ++instructions;
    }
    memory.writeLog = nullptr;
    aot.compare(block, shadowState, shadow, state, writes, n);
    // 0x101 means handled and carry on; 0x100 means handled and stop.
    return static_cast<uint16_t>(0x100 | (r ? 1 : 0));
}

// Prints registers, and memory if asked for, before the instruction at a listed pc runs. The limit
// is per address: with maxHits at 64, each listed pc gets 64 lines.
void IopEmulator::Impl::traceStep(const IopCpuState& state) {
    if (std::find(trace.pcs.begin(), trace.pcs.end(), state.pc) == trace.pcs.end()) return;
    if (trace.hits[state.pc]++ >= trace.maxHits) return;
    // Opened at the first line to be printed, so a run that hits no listed pc leaves an existing
    // file alone. If the file cannot be opened, the trace goes to stderr.
    if (trace.out == nullptr) {
        if (!trace.file.empty()) trace.out = std::fopen(trace.file.c_str(), "w");
        if (trace.out == nullptr) trace.out = stderr;
    }
    const auto& r = state.gpr;
    std::fprintf(trace.out,
                 "[iop:pc] cyc=%llu %06x v0=%x v1=%x a0=%x a1=%x a2=%x a3=%x s0=%x s1=%x s2=%x s3=%x ra=%x",
                 static_cast<unsigned long long>(cycles), state.pc, r[2], r[3], r[4], r[5], r[6], r[7], r[16], r[17],
                 r[18], r[19], r[31]);
    if (trace.memAddr != 0) {
        std::fprintf(trace.out, " mem:");
        for (uint32_t i = 0; i < 16; ++i) std::fprintf(trace.out, " %02x", memory.read8(trace.memAddr + i));
    }
    if (trace.memReg >= 1 && trace.memReg <= 31) {
        std::fprintf(trace.out, " at_r%d:", trace.memReg);
        for (uint32_t i = 0; i < 4; ++i) std::fprintf(trace.out, " %08x", memory.read32(r[trace.memReg] + 4 * i));
    }
    std::fputc('\n', trace.out);
    // Flushed after every line, so the trace is complete up to the point of a crash.
    std::fflush(trace.out);
}

// Converts EE cycles at eight to one and carries the remainder, so no time is lost to rounding. At
// speed 1, a first call with 100 gives 12 and leaves 4; a second gives 104 / 8 = 13 and leaves 0.
// Small amounts pile up until a batch is worth running: 2048 EE cycles make the 256 that start
// one.
void IopEmulator::Impl::runEeCycles(uint64_t eeCycles) {
    const uint64_t total = eeCycles * iopSpeed() + eeRemainder;
    eeRemainder = total % 8;
    pendingIopCycles += total / 8;
    if (pendingIopCycles > kBatchThreshold) {
        const uint64_t n = pendingIopCycles;
        // Cleared before running, so a call that came back here during the run could not spend the
        // same cycles again.
        pendingIopCycles = 0;
        runCycles(n);
    }
}

void IopEmulator::Impl::serviceEvents() {
    deliverDueInterrupts();
    runDueCallbacks();
    timrman.serviceDue(cycles, *this);
    vblank.serviceDue(cycles, *this);
}

// The scheduler loop. Each pass services events, then either runs a slice of the thread the kernel
// picks or skips idle time. It may end slightly past the target, since a block is never cut in the
// middle.
void IopEmulator::Impl::runCycles(uint64_t n) {
    if (n == 0) return;
    const uint64_t target = cycles + n;
    IopCpuState* const saved = currentState;
    // An exception thrown anywhere below ends this run only. It is logged within a budget, and the
    // code after the handlers still restores currentState.
    try {
        while (cycles < target) {
            advanceDevices();
            const bool irqEnabled = memory.interruptControl != 0;
            if (irqEnabled) serviceEvents();
            IopThread* thread = kernel.beginNextReady(cycles, irqEnabled);
            // With interrupts off and no thread to run, no guest code is left that could turn them
            // on again. Events are therefore serviced anyway, and the kernel is asked a second
            // time as if interrupts were enabled.
            if (thread == nullptr && !irqEnabled) {
                serviceEvents();
                thread = kernel.beginNextReady(cycles, true);
            }
            if (thread != nullptr) {
                runSlice(*thread, target);
                continue;
            }
            // Nothing can run, so the clock moves to the earliest wake-up, interrupt, callback,
            // timer or vblank, but not beyond the target. From cycle 1000 with target 1500 and an
            // interrupt due at 1200 it goes to 1200. An event that is already due still moves it
            // by one, so the loop always advances.
            uint64_t next = kernel.nextWakeCycle(target);
            for (const auto& [line, due] : pendingInterrupts) next = std::min(next, due);
            if (!scheduledCallbacks.empty()) next = std::min(next, scheduledCallbacks.begin()->first);
            next = timrman.nextEventCycle(next);
            next = vblank.nextEventCycle(next);
            cycles = std::max(cycles + 1, std::min(next, target));
        }
    } catch (const std::exception& e) {
        if (kivoLogBudget(exceptionLogs, 16, "iop-run-exception")) {
            log(LogLevel::Error, std::string("run ended by an exception: ") + e.what());
        }
    } catch (...) {
        if (kivoLogBudget(exceptionLogs, 16, "iop-run-exception")) log(LogLevel::Error, "run ended by an exception");
    }
    currentState = saved;
    // A slice cut short keeps its thread running; hand it back so the scheduler can pick again.
    if (saved == nullptr && kernel.currentThread() != nullptr) {
        kernel.endTimeslice(*kernel.currentThread(), kIopThreadExitAddress);
    }
}

// Runs one thread for at most 256 instructions or the cycles left to the target, whichever is
// smaller, and hands it back to the kernel. A halted thread runs nothing but is still handed back,
// so the kernel can deal with its end.
void IopEmulator::Impl::runSlice(IopThread& thread, uint64_t target) {
    IopCpuState* const saved = currentState;
    IopCpuState& state = thread.context;
    currentState = &state;
    const uint64_t sliceStart = cycles;
    if (!state.halted) {
        const uint64_t budget = std::min<uint64_t>(target - sliceStart, kSliceInstructions);
        const uint64_t startInstructions = instructions;
        while (!state.halted && !state.yieldRequested && instructions - startInstructions < budget) {
            if (!step(state)) break;
            advanceDevices();
            if (memory.interruptControl != 0) {
                deliverDueInterrupts();
                runDueCallbacks();
            }
        }
    }
    currentState = saved;
    kernel.endTimeslice(thread, kIopThreadExitAddress);
    // A slice may count nothing, for example when the context stands at the sentinel. Without this
    // cycle, runCycles could loop forever at the same time.
    if (cycles == sliceStart) ++cycles;
}

void IopEmulator::Impl::deliverDueInterruptsNow() {
    FlagGuard guard(dispatchingInterrupts);
    std::vector<int32_t> lines;
    for (auto it = pendingInterrupts.begin(); it != pendingInterrupts.end();) {
        if (it->second <= cycles) {
            lines.push_back(it->first);
            it = pendingInterrupts.erase(it);
        } else {
            ++it;
        }
    }
    for (const int32_t line : lines) {
        // The SPU2 is told that its transfer is over before the guest handler runs, so the handler
        // finds the finished state.
        if (line == 36) memory.spu2.dmaCompleted(0);
        if (line == 40) memory.spu2.dmaCompleted(1);
        intrman.dispatchInterrupt(line, *this);
    }
}

// Moves all callbacks due by now, the current cycle included, out of the queue and then runs them
// in order. One scheduled by a running callback waits for the next pass, even with no delay.
void IopEmulator::Impl::runDueCallbacksNow() {
    std::vector<ScheduledGuestCallback> due;
    const auto end = scheduledCallbacks.upper_bound(cycles);
    for (auto it = scheduledCallbacks.begin(); it != end; ++it) due.push_back(it->second);
    if (due.empty()) return;
    scheduledCallbacks.erase(scheduledCallbacks.begin(), end);
    FlagGuard guard(runningCallbacks);
    for (const ScheduledGuestCallback& callback : due) {
        // The slot count goes down even if the entry has no function to call; otherwise the ring
        // would slowly fill up.
        if (callback.sifPacket && sifPacketsWaiting > 0) --sifPacketsWaiting;
        if (callback.function != 0) {
            callFunction(callback.function, callback.a0, callback.a1, 0, 0, callback.gp, kIopHandlerBudget);
        }
    }
}

// The start is only queued here: completion is an interrupt that falls due after the delay
// reported with it.
void IopEmulator::Impl::takeDmaStart() {
    const IopMemory::DmaStart start = memory.takeDmaStart();
    pendingInterrupts[static_cast<int32_t>(start.interruptLine)] = cycles + start.delayCycles;
}

// Copies a command packet from the EE into guest memory and queues the registered handler with the
// packet's address in a0 and its own argument in a1. True means queued, not handled. Empty
// packets, packets over 128 bytes and commands without a handler are refused before a slot is
// used.
bool IopEmulator::Impl::sendEeCommand(uint32_t command, const void* data, size_t size) {
    if (data == nullptr || size == 0 || size > kSifSlotBytes) return false;
    uint32_t function = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    if (!rpcBridge.findCmdHandler(command, function, argument, gp)) return false;
    // Every slot still waits for its handler: a 33rd packet would overwrite the one the oldest
    // handler is about to read.
    if (sifPacketsWaiting >= kSifSlots) {
        if (kivoLogBudget(sifRefusalLogs, 16, "iop-sif-ring-full")) {
            char text[96];
            std::snprintf(text, sizeof(text), "SIF command 0x%08x refused: all %u packet slots wait", command, kSifSlots);
            log(LogLevel::Warning, text);
        }
        return false;
    }
    // Allocated at the first command that has a handler. If memory is short the base stays 0, so
    // the next command tries again.
    if (sifRingBase == 0) {
        sifRingBase = memory.allocate(kSifRingBytes, 16);
        if (sifRingBase == 0) return false;
    }
    // With 33 packets written so far, 33 % 32 picks slot 1, at base + 128. The index and the
    // waiting count move only after the write succeeds, so a failed write uses no slot.
    const uint32_t slot = sifRingWriteIndex % kSifSlots;
    const uint32_t address = sifRingBase + slot * kSifSlotBytes;
    if (!memory.writeRam(address, data, static_cast<uint32_t>(size))) return false;
    ++sifRingWriteIndex;
    ++sifPacketsWaiting;
    scheduledCallbacks.emplace(cycles + kSifCommandDelay, ScheduledGuestCallback{function, gp, address, argument, true});
    return true;
}

// ---- imports ----

IopEmulator::Impl::ImportOutcome IopEmulator::Impl::dispatchImport(const IopImportCall& call, IopCpuState& state) {
    const std::string& filter = importTraceFilter();
    if (filter.empty()) return dispatchImportImpl(call, state);
    const std::string library = lowerCase(call.library);
    // Commas around both strings force a whole-name match: "sif" in the filter does not select
    // "sifcmd". The library name is lower-cased first, so the filter must be in lower case too.
    if (filter != "all" && ("," + filter + ",").find("," + library + ",") == std::string::npos) {
        return dispatchImportImpl(call, state);
    }
    // Saved first, because the dispatch may change these registers.
    const std::array<uint32_t, 4> args{state.gpr[kA0], state.gpr[kA1], state.gpr[kA2], state.gpr[kA3]};
    const uint32_t ra = state.gpr[kRa];
    const ImportOutcome outcome = dispatchImportImpl(call, state);
    const bool redirected = outcome == ImportOutcome::Redirected;
    std::fprintf(stderr, "[iop-import] %s:%u(0x%x, 0x%x, 0x%x, 0x%x) ra=0x%x -> %s0x%x\n", library.c_str(),
                 static_cast<unsigned>(call.ordinal), args[0], args[1], args[2], args[3], ra, redirected ? "guest@" : "",
                 redirected ? state.pc : state.gpr[kV0]);
    return outcome;
}

// Picks the host service by library name, ignoring case. The order of the branches sets the
// policy: libraries handled before the flag below return their own verdict, while those after it
// fall back to a guest export when they decline.
IopEmulator::Impl::ImportOutcome IopEmulator::Impl::dispatchImportImpl(const IopImportCall& call, IopCpuState& state) {
    constexpr ImportOutcome kReturned = ImportOutcome::Returned;
    constexpr ImportOutcome kUnhandled = ImportOutcome::Unhandled;
    const std::string library = lowerCase(call.library);
    const uint16_t ordinal = call.ordinal;
    // Kernel libraries answer themselves: a call they decline never goes to a guest export.
    if (library == "thbase" || library == "threadman") {
        return kernel.dispatchThreadImport(ordinal, state, cycles) ? kReturned : kUnhandled;
    }
    if (library == "thsemap") return kernel.dispatchSemaphoreImport(ordinal, state) ? kReturned : kUnhandled;
    if (library == "thevent") return kernel.dispatchEventImport(ordinal, state) ? kReturned : kUnhandled;
    if (library == "sifcmd") {
        if (ordinal == 28 || ordinal == 29) {
            // Send a command with a completion function, whose function and argument come from the
            // caller's stack.
            const uint32_t function = memory.read32(state.gpr[kSp] + 24);
            const uint32_t argument = memory.read32(state.gpr[kSp] + 28);
            // Ordinals 28 and 29 are sent as 12 and 13. The completion function is queued only if
            // the send was accepted and left a nonzero v0, and it runs 1000 cycles later instead
            // of inside this import.
            const bool sent = rpcBridge.dispatchSifCmdImport(ordinal == 28 ? 12 : 13, state);
            if (sent && state.gpr[kV0] != 0 && function != 0) {
                scheduledCallbacks.emplace(cycles + kImportCallbackDelay,
                                           ScheduledGuestCallback{function, state.gpr[kGp], argument, 0, false});
            }
            return kReturned;
        }
        return rpcBridge.dispatchSifCmdImport(ordinal, state) ? kReturned : kUnhandled;
    }
    if (library == "sifman") {
        // Same pattern as the sends with completion: the transfer goes out as ordinal 7, and the
        // function from a2 is queued with a3 as its argument if v0 comes back nonzero.
        if (ordinal == 32) {
            const uint32_t function = state.gpr[kA2];
            const uint32_t argument = state.gpr[kA3];
            const bool started = rpcBridge.dispatchSifManImport(7, state);
            if (started && state.gpr[kV0] != 0 && function != 0) {
                scheduledCallbacks.emplace(cycles + kImportCallbackDelay,
                                           ScheduledGuestCallback{function, state.gpr[kGp], argument, 0, false});
            }
            return kReturned;
        }
        return rpcBridge.dispatchSifManImport(ordinal, state) ? kReturned : kUnhandled;
    }
    // sysclib is answered as the kernel libraries are: an ordinal it declines never reaches a guest export.
    if (library == "sysclib") return sysclib.dispatchImport(ordinal, state) ? kReturned : kUnhandled;
    if (library == "dmacman") return dispatchDmacman(ordinal, state);
    bool handled = false;
    if (library == "loadcore") {
        handled = loadcore.dispatchImport(ordinal, state);
    } else if (library == "sysmem") {
        handled = sysmem.dispatchImport(ordinal, state);
    } else if (library == "heaplib") {
        handled = heaplib.dispatchImport(ordinal, state);
    } else if (library == "stdio") {
        handled = stdio.dispatchImport(ordinal, state);
    } else if (library == "ioman") {
        handled = ioman.dispatchImport(ordinal, state, *this);
    } else if (library == "vblank") {
        handled = vblank.dispatchImport(ordinal, state, cycles);
    } else if (library == "intrman") {
        handled = intrman.dispatchImport(ordinal, state, *this);
    } else if (library == "timrman") {
        handled = timrman.dispatchImport(ordinal, state, cycles);
    } else if (library == "modload" && ordinal == 13) {
        state.gpr[kV0] = 0;
        handled = true;
    }
    return handled ? kReturned : fallBackToExport(call, state);
}

// Looks for a loaded module that exports the function. If there is one, pc moves to it; if not,
// the caller gets 0 in v0 and carries on.
IopEmulator::Impl::ImportOutcome IopEmulator::Impl::fallBackToExport(const IopImportCall& call, IopCpuState& state) {
    const uint32_t function = importRegistry.resolve(call.library, call.ordinal, call.version);
    if (function != 0) {
        state.pc = function;
        state.branchPending = false;
        return ImportOutcome::Redirected;
    }
    // A module polling an unanswered import would repeat the line on every call.
    uint32_t& logged = unhandledImportLogs[{lowerCase(call.library), call.ordinal}];
    if (kivoLogBudget(logged, kUnhandledImportLinesPerOrdinal, "iop-unhandled-import")) {
        char text[160];
        std::snprintf(text, sizeof(text), "unhandled import %s:%u version=0x%x pc=0x%x", call.library.c_str(),
                      static_cast<unsigned>(call.ordinal), static_cast<unsigned>(call.version), state.pc);
        log(LogLevel::Warning, text);
    }
    state.gpr[kV0] = 0;
    return ImportOutcome::Unhandled;
}

// Answers every dmacman call with 1 and never goes to a guest export. Only two ordinals do any
// work: one records a transfer, the other starts it.
IopEmulator::Impl::ImportOutcome IopEmulator::Impl::dispatchDmacman(uint16_t ordinal, IopCpuState& state) {
    const uint32_t channel = state.gpr[kA0];
    if (ordinal == 28 && channel < dmaChannelRequests.size()) {
        // The block size comes in words and a block count of 0 stands for one block. Size 32 and
        // count 4 give 128-byte blocks and 512 bytes in total; size 32 and count 0 give 128.
        const uint32_t blockBytes = state.gpr[kA2] * 4;
        const uint32_t blocks = state.gpr[kA3] == 0 ? 1 : state.gpr[kA3];
        dmaChannelRequests[channel] = {state.gpr[kA1], blocks * blockBytes, blockBytes};
    }
    // Ordinal 32 starts the recorded transfer; the SIO2 channels (11 and 12) are the only ones with a
    // device behind them.
    if (ordinal == 32 && (channel == 11 || channel == 12)) {
        // Starting without a recorded request uses the zeroed entry. The entry is not cleared
        // afterwards, so a second start repeats the same transfer.
        const DmaChannelRequest& request = dmaChannelRequests[channel];
        if (channel == 11) {
            sio2.dmaIn(request.address, request.totalBytes, request.blockBytes);
        } else {
            sio2.dmaOut(request.address, request.totalBytes, request.blockBytes);
        }
    }
    state.gpr[kV0] = 1;
    return ImportOutcome::Returned;
}

// ---- modules ----

ModuleLoadResult IopEmulator::Impl::loadModule(std::string_view path, const void* args, uint32_t argsSize) {
    std::vector<uint8_t> image;
    if (!IopModuleLoader::readWholeHostFile(host, path, image)) {
        log(LogLevel::Warning, "failed to open IRX '" + std::string(path) + "'");
        return {true, -1, -1};
    }
    return loadImage(std::string(path), image, args, argsSize);
}

ModuleLoadResult IopEmulator::Impl::loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize) {
    std::vector<uint8_t> image;
    // The address is tried in IOP memory first and in the host's guest memory only if no image is
    // found there. Where both hold one, the IOP copy is loaded.
    if (!IopModuleLoader::readElfFromIopMemory(memory, address, image) &&
        !IopModuleLoader::readElfFromGuest(host, address, image)) {
        log(LogLevel::Warning, "no IRX image at buffer address");
        return {true, -1, -1};
    }
    char name[32];
    std::snprintf(name, sizeof(name), "buffer@0x%x", address);
    return loadImage(name, image, args, argsSize);
}

// Places an image in the module arena, builds its argument list in guest memory, runs its entry
// point and records the module. The id is taken before the start, so a module loaded by that start
// code gets the next one. The map entry is added only after the start returns; until then
// stopModule does not know the id.
ModuleLoadResult IopEmulator::Impl::loadImage(const std::string& name, std::span<const uint8_t> image,
                                              const void* args, uint32_t argsSize) {
    const IopModuleLoader::LoadResult placed = IopModuleLoader::load(image, memory, moduleArenaCursor);
    // Taken over whatever the status, so the loader must give a usable value on failure too.
    // Raising the allocation floor with it keeps later allocations out of module space.
    moduleArenaCursor = placed.nextArena;
    memory.lowestAllocatable = placed.nextArena;
    switch (placed.status) {
    case IopModuleLoader::Status::Ok:
        break;
    case IopModuleLoader::Status::InvalidElf:
        log(LogLevel::Error, "rejected invalid/non-MIPS IRX ELF");
        return {true, -1, -1};
    case IopModuleLoader::Status::ArenaExhausted:
        log(LogLevel::Error, "module arena exhausted");
        return {true, -1, -1};
    case IopModuleLoader::Status::Malformed:
        return {true, -1, -1};
    }
    if (!placed.relocationsResolved) log(LogLevel::Warning, "one or more IRX relocations were unsupported");
    const int32_t id = nextModuleId++;

    // The first argument is the bare file name: "host:modules/a.irx" becomes "a.irx".
    const size_t cut = name.find_last_of("/\\:");
    const std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    std::vector<std::string> argv{leaf};
    const char* block = static_cast<const char*>(args);
    // Arguments arrive as NUL-separated strings. Empty ones are dropped and the last needs no
    // terminator: the 8 bytes "a=1", NUL, NUL, "b=2" give "a=1" and "b=2".
    for (uint32_t at = 0; block != nullptr && at < argsSize;) {
        const void* nul = std::memchr(block + at, 0, argsSize - at);
        const uint32_t end = nul == nullptr ? argsSize : static_cast<uint32_t>(static_cast<const char*>(nul) - block);
        if (end > at) argv.emplace_back(block + at, end - at);
        at = end + 1;
    }
    // One block holds the pointer table with its null end and then the strings. For "a.irx" and
    // "b=2" that is 12 + 6 + 4 = 22 bytes, with the strings at offsets 12 and 18. The sum is
    // 64-bit so that it cannot wrap before the comparison with the RAM size.
    uint64_t bytes = (argv.size() + 1) * 4;
    for (const std::string& arg : argv) bytes += arg.size() + 1;
    uint32_t argc = 0;
    uint32_t argvAddress = bytes <= IopMemory::kRamSize ? memory.allocate(static_cast<uint32_t>(bytes), 16) : 0;
    // If the block cannot be allocated the module still starts, with argc and argv both 0.
    if (argvAddress != 0) {
        argc = static_cast<uint32_t>(argv.size());
        uint32_t text = argvAddress + (argc + 1) * 4;
        for (uint32_t i = 0; i < argc; ++i) {
            memory.write32(argvAddress + i * 4, text);
            pollInterruptSources();
            memory.writeRam(text, argv[i].c_str(), static_cast<uint32_t>(argv[i].size() + 1));
            text += static_cast<uint32_t>(argv[i].size() + 1);
        }
        memory.write32(argvAddress + argc * 4, 0);
    }
    const int32_t status = startModule(placed.entry, placed.gp, argc, argvAddress);
    // The last field is true for start results 0 and 2 only. The module is listed whatever the
    // result, so stopModule can still remove it.
    modules[id] = Module{id, name, leaf, placed.base, placed.size, placed.entry, placed.gp, status == 0 || status == 2};

    std::string line;
    char head[96];
    std::snprintf(head, sizeof(head), "loaded IRX id=%d entry=0x%x base=0x%x start=%d argv=[", id, placed.entry,
                  placed.base, status);
    line = head;
    for (size_t i = 0; i < argv.size(); ++i) line += (i == 0 ? "\"" : " \"") + argv[i] + "\"";
    log(LogLevel::Info, line + "]");
    return {true, id, status};
}

// Runs a module's entry point on a thread of its own, so that it may block, and drives the machine
// until it returns. The thread is created with the sentinel as return address, so reaching that
// address means a normal return with the status in v0.
int32_t IopEmulator::Impl::startModule(uint32_t entry, uint32_t gp, uint32_t argc, uint32_t argv) {
    const IopThread* running = kernel.currentThread();
    // Inside guest execution the scheduler must not be started again from here, so the entry point
    // is called directly. The same path is taken when no thread can be created.
    const bool nested = callDepth != 0 || currentState != nullptr || (running != nullptr && running->id != 0);
    const int32_t thread = nested ? 0
                                  : kernel.createHostThread(entry, kStartThreadPriority, kStartThreadStack, gp, argc,
                                                            argv, kIopCallReturnAddress);
    if (thread <= 0) return static_cast<int32_t>(callFunction(entry, argc, argv, 0, 0, gp, kStartCallBudget));
    const uint64_t deadline = cycles + kThreadCallLimit;
    int32_t status = 1;
    while (true) {
        // Guest code may exit or delete the thread between rounds, so the pointer is fetched
        // afresh each time. A thread that is gone counts as status 1.
        IopThread* t = kernel.findThread(thread);
        if (t == nullptr) {
            status = 1;
            break;
        }
        // Returning to the sentinel makes the thread dormant too, so the return is tested first; an
        // exit halts the thread's context elsewhere, so the dormant test comes before the halt.
        if (t->context.pc == kIopCallReturnAddress) {
            status = static_cast<int32_t>(t->context.gpr[kV0]);
            break;
        }
        if (t->state == IopThread::Dormant || t->state == IopThread::Dead) {
            status = 1;
            break;
        }
        if (t->context.halted) {
            status = static_cast<int32_t>(t->context.gpr[kV0]);
            break;
        }
        if (cycles < deadline) {
            runCycles(std::min<uint64_t>(deadline - cycles, kSliceInstructions));
            continue;
        }
        log(LogLevel::Warning, "module start did not return within the cycle limit");
        status = static_cast<int32_t>(t->context.gpr[kV0]);
        break;
    }
    // The helper thread is removed on every way out, even after the time limit. Threads started by
    // the module are separate and stay.
    if (IopThread* t = kernel.findThread(thread)) {
        t->state = IopThread::Dead;
        kernel.cleanupDeadThreads();
    }
    return status;
}

// Removes everything tied to the module's address range: first its threads, then its RPC servers
// and exports. None of the module's own code is called, and the reported result is 0. For an
// unknown id it returns false and leaves the result untouched.
bool IopEmulator::Impl::stopModule(int32_t id, int32_t* result) {
    const auto it = modules.find(id);
    if (it == modules.end()) return false;
    const uint32_t base = it->second.base;
    const uint32_t size = it->second.size;
    kernel.terminateThreadsInRange(base, size);
    rpcBridge.removeServersInRange(base, size);
    importRegistry.eraseRange(base, size);
    modules.erase(it);
    kernel.cleanupDeadThreads();
    if (result != nullptr) *result = 0;
    return true;
}

// ---- IopEmulator ----

IopEmulator::IopEmulator(IopHost& host, const IopAotTable* const* tables) : impl(std::make_unique<Impl>(host, tables)) {}
// Defaulted here rather than in the class, because the owning pointer can delete Impl only where
// its definition is known.
IopEmulator::~IopEmulator() = default;

void IopEmulator::reset() { impl->reset(); }
ModuleLoadResult IopEmulator::loadModule(std::string_view path, const void* args, uint32_t argsSize) {
    return impl->loadModule(path, args, argsSize);
}
ModuleLoadResult IopEmulator::loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize) {
    return impl->loadModuleBuffer(address, args, argsSize);
}
bool IopEmulator::stopModule(int32_t id, int32_t* result) { return impl->stopModule(id, result); }
uint32_t IopEmulator::loadedModuleCount() const { return static_cast<uint32_t>(impl->modules.size()); }
std::vector<IopModuleInfo> IopEmulator::debugModules() const {
    std::vector<IopModuleInfo> out;
    for (const auto& [id, module] : impl->modules) out.push_back(module);
    return out;
}
IopImportRegistry& IopEmulator::importRegistry() { return impl->importRegistry; }
// The implementation passes itself as the executor, so the bridge can run guest RPC handlers.
RpcResult IopEmulator::handleRpc(const RpcRequest& request) { return impl->rpcBridge.handleRpc(request, *impl); }
bool IopEmulator::hasRpcServer(uint32_t sid) const { return impl->rpcBridge.hasServer(sid); }
void IopEmulator::completeEeRpc(uint32_t id) { impl->rpcBridge.completeEeRpc(id); }
bool IopEmulator::sendEeCommand(uint32_t command, const void* data, size_t size) {
    return impl->sendEeCommand(command, data, size);
}
void IopEmulator::runEeCycles(uint64_t eeCycles) { impl->runEeCycles(eeCycles); }
uint32_t IopEmulator::allocateMemory(uint32_t size, uint32_t alignment) { return impl->memory.allocate(size, alignment); }
bool IopEmulator::freeMemory(uint32_t address) { return impl->memory.freeAllocation(address); }
size_t IopEmulator::readAudio(int16_t* out, size_t frames) { return impl->memory.spu2.readAudio(out, frames); }

// Accepts the unmapped low addresses and the 0x80000000 and 0xA0000000 mirrors, so 0xA0001000 is
// checked as 0x1000. Subtracting from the RAM size avoids the overflow that address plus size
// could cause: 16 bytes that end exactly at the top pass, 17 do not.
bool IopEmulator::isMemoryRange(uint32_t address, size_t size) {
    const uint32_t segment = address & 0xE0000000u;
    if (segment != 0 && segment != 0x80000000u && segment != 0xA0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    return p <= IopMemory::kRamSize && size <= IopMemory::kRamSize - p;
}

bool IopEmulator::readMemory(uint32_t address, void* dst, size_t size) const {
    // The range test must come first: it limits size to the RAM size, so the cast to 32 bits
    // cannot cut off high bits.
    return isMemoryRange(address, size) && impl->memory.readRam(address, dst, static_cast<uint32_t>(size));
}
bool IopEmulator::writeMemory(uint32_t address, const void* src, size_t size) {
    return isMemoryRange(address, size) && impl->memory.writeRam(address, src, static_cast<uint32_t>(size));
}
bool IopEmulator::zeroMemory(uint32_t address, size_t size) {
    return isMemoryRange(address, size) && impl->memory.zeroRam(address, static_cast<uint32_t>(size));
}

uint64_t IopEmulator::cycles() const { return impl->cycles; }
uint64_t IopEmulator::instructions() const { return impl->instructions; }
uint32_t IopEmulator::threadCount() const { return static_cast<uint32_t>(impl->kernel.threadMap().size()); }
uint32_t IopEmulator::rpcServerCount() const { return impl->rpcBridge.serverCount(); }
std::vector<ThreadDebugEntry> IopEmulator::debugThreads() const { return impl->kernel.debugThreads(); }

IopMemory& IopEmulator::memory() { return impl->memory; }
IopKernel& IopEmulator::kernel() { return impl->kernel; }
IopIntrman& IopEmulator::intrman() { return impl->intrman; }
IopTimrman& IopEmulator::timrman() { return impl->timrman; }
IopVblank& IopEmulator::vblank() { return impl->vblank; }
IopRpcBridge& IopEmulator::rpcBridge() { return impl->rpcBridge; }
IopSio2& IopEmulator::sio2() { return impl->sio2; }
IopIoman& IopEmulator::ioman() { return impl->ioman; }
IopAot& IopEmulator::aot() { return impl->aot; }
IopGuestExecutor& IopEmulator::executor() { return *impl; }
void IopEmulator::runCycles(uint64_t n) { impl->runCycles(n); }
uint32_t IopEmulator::callFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                                   uint32_t budget) {
    return impl->callFunction(function, a0, a1, a2, a3, gp, budget);
}
void IopEmulator::raiseInterrupt(int32_t line, uint64_t delayCycles) {
    // Replaces the due cycle if the line is already pending, so a later call can postpone an
    // interrupt as well as bring it forward.
    impl->pendingInterrupts[line] = impl->cycles + delayCycles;
}
void IopEmulator::scheduleCallback(uint64_t delayCycles, uint32_t function, uint32_t gp, uint32_t a0, uint32_t a1) {
    // The false flag keeps this callback out of the command ring's slot count. A function address
    // of 0 is accepted and dropped when it falls due.
    impl->scheduledCallbacks.emplace(impl->cycles + delayCycles, Impl::ScheduledGuestCallback{function, gp, a0, a1, false});
}

}  // namespace kivo::iop::detail
