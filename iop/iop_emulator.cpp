#include "iop/iop_emulator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "iop/iop_aot.h"
#include "iop/iop_cpu.h"
#include "iop/iop_guest_executor.h"
#include "iop/iop_intrman.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/iop_rpc_bridge.h"
#include "iop/iop_timrman.h"
#include "iop/iop_vblank.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kSentinelMask = ~4u;
constexpr uint32_t kSentinel = 0x1FFFFF00u;
constexpr uint64_t kBatchThreshold = 255;
constexpr uint64_t kSliceInstructions = 256;
constexpr uint32_t kSifRingBytes = 4096;
constexpr uint32_t kSifSlots = 32;
constexpr uint32_t kSifSlotBytes = 128;
constexpr uint64_t kSifCommandDelay = 1000;
constexpr uint64_t kThreadCallLimit = 368640000u;
// Nested guest calls are host recursion; past this depth a call is refused instead of risking the
// host stack.
constexpr int32_t kMaxCallDepth = 32;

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

struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

}  // namespace

struct IopEmulator::Impl final : IopGuestExecutor {
    struct ScheduledGuestCallback {
        uint32_t function = 0;
        uint32_t gp = 0;
        uint32_t a0 = 0;
        uint32_t a1 = 0;
        bool sifPacket = false;
    };

    Impl(IopHost& h, const IopAotTable* const* tables) : host(h), aot(memory, tables != nullptr ? tables : kTables) {
        if (aot.mode() != IopAot::Off) memory.aot = &aot;
        memory.spu2.interruptCallback = [this] { pendingInterrupts[kSpu2InterruptLine] = cycles; };
        reset();
    }
    ~Impl() override { memory.aot = nullptr; }

    static constexpr int32_t kSpu2InterruptLine = 9;

    IopHost& host;
    IopMemory memory;
    IopKernel kernel{memory};
    IopVblank vblank{kernel};
    IopRpcBridge rpcBridge;
    IopIntrman intrman{memory};
    IopTimrman timrman;
    IopCpuCore core{memory};
    IopAot aot;
    PcTrace& trace = pcTrace();
    const bool blocksOn = aot.mode() != IopAot::Off && !trace.tracing;

    uint32_t sifRingBase = 0;
    uint32_t sifRingWriteIndex = 0;
    uint32_t sifPacketsWaiting = 0;
    std::map<int32_t, uint64_t> pendingInterrupts;
    std::multimap<uint64_t, ScheduledGuestCallback> scheduledCallbacks;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint64_t eeRemainder = 0;
    uint64_t pendingIopCycles = 0;
    IopCpuState* currentState = nullptr;
    bool dispatchingInterrupts = false;
    bool runningCallbacks = false;
    int32_t callDepth = 0;
    uint32_t exceptionLogs = 0;
    uint32_t depthLogs = 0;
    uint32_t sifRefusalLogs = 0;
    uint32_t outsideRamLogs = 0;

    void reset() {
        memory.reset();
        aot.reset();
        kernel.reset();
        rpcBridge.reset();
        intrman.reset();
        timrman.reset();
        vblank.reset();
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
        if (!dispatchingInterrupts && !pendingInterrupts.empty()) deliverDueInterruptsNow();
    }
    void runDueCallbacks() {
        if (!runningCallbacks && !scheduledCallbacks.empty() && scheduledCallbacks.begin()->first <= cycles) {
            runDueCallbacksNow();
        }
    }
    void pollInterruptSources() {
        if (memory.dmaStartPending()) takeDmaStart();
    }
    void deliverDueInterruptsNow();
    void runDueCallbacksNow();
    void takeDmaStart();
    void advanceDevices() {
        // The SPU2 renders nothing yet (it never runs), so there is no sample clock to follow.
    }
    bool sendEeCommand(uint32_t command, const void* data, size_t size);
};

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
    if (depth <= 6) {
        state.gpr[kSp] = 0x1FFEE0u - static_cast<uint32_t>(depth) * 0x2000u;
    } else if (currentState != nullptr && currentState->gpr[kSp] > 0x1F0040u) {
        state.gpr[kSp] = (currentState->gpr[kSp] - 64) & ~15u;
    } else {
        state.gpr[kSp] = 0x1EFFE0u;
    }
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
    while (instructions - start < budget) {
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

uint32_t IopEmulator::Impl::executeGuestFunctionOnThread(int32_t threadId, uint32_t function, uint32_t a0, uint32_t a1,
                                                         uint32_t a2, uint32_t a3, uint32_t gp) {
    IopThread* thread = kernel.findThread(threadId);
    if (thread == nullptr || callDepth != 0 || currentState != nullptr) {
        return callFunction(function, a0, a1, a2, a3, gp, kIopDefaultCallBudget);
    }
    const IopThread saved = *thread;
    IopCpuState state = callState(function, a0, a1, a2, a3, gp);
    state.gpr[kSp] = (thread->context.gpr[kSp] - 256) & ~15u;
    thread->context = state;
    thread->state = IopThread::Ready;
    thread->waitId = 0;
    const uint64_t deadline = cycles + kThreadCallLimit;
    uint32_t result = 0;
    while (true) {
        thread = kernel.findThread(threadId);
        if (thread == nullptr) return 0;
        if (thread->context.halted || thread->context.pc == kIopCallReturnAddress) {
            result = thread->context.gpr[kV0];
            break;
        }
        if (cycles < deadline) {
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
    if ((state.cop0[kStatus] & 3u) == 1u && memory.interruptControl != 0 &&
        (memory.interruptStatus & memory.interruptMask) != 0) {
        state.cop0[kCause] |= 0x400u;
        core.raiseException(state, kExcInterrupt, state.pc, false);
        return true;
    }
    // Import stubs (jr ra over a library's import table) are answered once modules can be loaded.
    if (blocksOn && !state.branchPending && !state.pendingLoad) {
        if (const IopAotBlock* block = aot.lookup(state.pc)) {
            if (aot.mode() == IopAot::Check) {
                const uint16_t handled = runChecked(state, *block);
                if ((handled & 0x100) != 0) return (handled & 0xFF) != 0;
            } else {
                state.yieldRequested = false;
                state.exceptionRaised = false;
                const uint32_t n = block->run(state, memory);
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

uint16_t IopEmulator::Impl::runChecked(IopCpuState& state, const IopAotBlock& block) {
    IopCpuState shadowState = state;
    shadowState.yieldRequested = false;
    shadowState.exceptionRaised = false;
    IopAotShadow shadow(memory);
    const uint32_t n = block.runShadow(shadowState, shadow);
    if (n == 0 || shadow.unsupported) {
        ++aot.unchecked;
        return 0;
    }
    std::vector<IopAotShadow::Write> writes;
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
    return static_cast<uint16_t>(0x100 | (r ? 1 : 0));
}

void IopEmulator::Impl::traceStep(const IopCpuState& state) {
    if (std::find(trace.pcs.begin(), trace.pcs.end(), state.pc) == trace.pcs.end()) return;
    if (trace.hits[state.pc]++ >= trace.maxHits) return;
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
    std::fflush(trace.out);
}

void IopEmulator::Impl::runEeCycles(uint64_t eeCycles) {
    const uint64_t total = eeCycles * iopSpeed() + eeRemainder;
    eeRemainder = total % 8;
    pendingIopCycles += total / 8;
    if (pendingIopCycles > kBatchThreshold) {
        const uint64_t n = pendingIopCycles;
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

void IopEmulator::Impl::runCycles(uint64_t n) {
    if (n == 0) return;
    const uint64_t target = cycles + n;
    IopCpuState* const saved = currentState;
    try {
        while (cycles < target) {
            advanceDevices();
            const bool irqEnabled = memory.interruptControl != 0;
            if (irqEnabled) serviceEvents();
            IopThread* thread = kernel.beginNextReady(cycles, irqEnabled);
            if (thread == nullptr && !irqEnabled) {
                serviceEvents();
                thread = kernel.beginNextReady(cycles, true);
            }
            if (thread != nullptr) {
                runSlice(*thread, target);
                continue;
            }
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
        if (line == 36) memory.spu2.dmaCompleted(0);
        if (line == 40) memory.spu2.dmaCompleted(1);
        intrman.dispatchInterrupt(line, *this);
    }
}

void IopEmulator::Impl::runDueCallbacksNow() {
    std::vector<ScheduledGuestCallback> due;
    const auto end = scheduledCallbacks.upper_bound(cycles);
    for (auto it = scheduledCallbacks.begin(); it != end; ++it) due.push_back(it->second);
    if (due.empty()) return;
    scheduledCallbacks.erase(scheduledCallbacks.begin(), end);
    FlagGuard guard(runningCallbacks);
    for (const ScheduledGuestCallback& callback : due) {
        if (callback.sifPacket && sifPacketsWaiting > 0) --sifPacketsWaiting;
        if (callback.function != 0) {
            callFunction(callback.function, callback.a0, callback.a1, 0, 0, callback.gp, kIopHandlerBudget);
        }
    }
}

void IopEmulator::Impl::takeDmaStart() {
    const IopMemory::DmaStart start = memory.takeDmaStart();
    pendingInterrupts[static_cast<int32_t>(start.interruptLine)] = cycles + start.delayCycles;
}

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
    if (sifRingBase == 0) {
        sifRingBase = memory.allocate(kSifRingBytes, 16);
        if (sifRingBase == 0) return false;
    }
    const uint32_t slot = sifRingWriteIndex % kSifSlots;
    const uint32_t address = sifRingBase + slot * kSifSlotBytes;
    if (!memory.writeRam(address, data, static_cast<uint32_t>(size))) return false;
    ++sifRingWriteIndex;
    ++sifPacketsWaiting;
    scheduledCallbacks.emplace(cycles + kSifCommandDelay, ScheduledGuestCallback{function, gp, address, argument, true});
    return true;
}

// ---- IopEmulator ----

IopEmulator::IopEmulator(IopHost& host, const IopAotTable* const* tables) : impl(std::make_unique<Impl>(host, tables)) {}
IopEmulator::~IopEmulator() = default;

void IopEmulator::reset() { impl->reset(); }
RpcResult IopEmulator::handleRpc(const RpcRequest& request) { return impl->rpcBridge.handleRpc(request); }
bool IopEmulator::hasRpcServer(uint32_t sid) const { return impl->rpcBridge.hasServer(sid); }
void IopEmulator::completeEeRpc(uint32_t id) { impl->rpcBridge.completeEeRpc(id); }
bool IopEmulator::sendEeCommand(uint32_t command, const void* data, size_t size) {
    return impl->sendEeCommand(command, data, size);
}
void IopEmulator::runEeCycles(uint64_t eeCycles) { impl->runEeCycles(eeCycles); }
uint32_t IopEmulator::allocateMemory(uint32_t size, uint32_t alignment) { return impl->memory.allocate(size, alignment); }
bool IopEmulator::freeMemory(uint32_t address) { return impl->memory.freeAllocation(address); }
size_t IopEmulator::readAudio(int16_t* out, size_t frames) { return impl->memory.spu2.readAudio(out, frames); }

bool IopEmulator::isMemoryRange(uint32_t address, size_t size) {
    const uint32_t segment = address & 0xE0000000u;
    if (segment != 0 && segment != 0x80000000u && segment != 0xA0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    return p <= IopMemory::kRamSize && size <= IopMemory::kRamSize - p;
}

bool IopEmulator::readMemory(uint32_t address, void* dst, size_t size) const {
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
IopAot& IopEmulator::aot() { return impl->aot; }
IopGuestExecutor& IopEmulator::executor() { return *impl; }
void IopEmulator::runCycles(uint64_t n) { impl->runCycles(n); }
uint32_t IopEmulator::callFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                                   uint32_t budget) {
    return impl->callFunction(function, a0, a1, a2, a3, gp, budget);
}
void IopEmulator::raiseInterrupt(int32_t line, uint64_t delayCycles) {
    impl->pendingInterrupts[line] = impl->cycles + delayCycles;
}
void IopEmulator::scheduleCallback(uint64_t delayCycles, uint32_t function, uint32_t gp, uint32_t a0, uint32_t a1) {
    impl->scheduledCallbacks.emplace(impl->cycles + delayCycles, Impl::ScheduledGuestCallback{function, gp, a0, a1, false});
}

}  // namespace kivo::iop::detail
