// The EE kernel's two hot costs: a guest thread switch (two threads of one priority that wake each
// other and sleep, each switch a blocking SleepThread and a resume through the run loop; items are
// switches), and the plain cost of a kernel call that does not switch (dispatch, binding the caller,
// the operation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/ps2_syscall_tables.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_guest_kit.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

using namespace guest_kit;

constexpr uint32_t kMain = 0x160000u, kMainCall = 0x160010u;
constexpr uint32_t kPing = 0x161000u, kPingLoop = 0x161008u, kPingWake = 0x161010u, kPingSleep = 0x161020u;
constexpr uint32_t kRecord = 0x90000u;

benchmark::State* g_state = nullptr;

void registerKernel() {
    const auto threads = ps2_syscalls::threadSyscallTable();
    const auto setup = ps2_syscalls::setupSyscallTable();
    ps2_syscalls::registerSyscallHandlers(threads.data(), threads.size());
    ps2_syscalls::registerSyscallHandlers(setup.data(), setup.size());
}

void sys(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t address, uint32_t number) {
    ctx->pc = address + 4;
    rt->handleSyscall(rdram, ctx, number);
}

// Its partner's id arrives as the start argument. The partner's wakeup often arrives while this
// thread still runs, so its next sleep returns at once; only a sleep that blocked ends in a switch,
// and only the resume after one counts as an iteration.
void pingPong(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    switch (resumePoint(ctx, {kPingLoop, kPingWake + 4, kPingSleep + 4})) {
        case 1: goto loop;
        case 2: goto sleep;
        case 3: goto switched;
        default: break;
    }
    setGpr32(ctx, s0, gpr32(ctx, a0));
loop:
    setGpr32(ctx, a0, gpr32(ctx, s0));
    sys(rdram, ctx, rt, kPingWake, 51);
sleep:
    sys(rdram, ctx, rt, kPingSleep, 50);
    goto again;  // a pending wakeup: no switch
switched:
    if (!g_state->KeepRunning()) {
        rt->requestStop();
        return;
    }
again:
    ctx->pc = kPingLoop;
    if (rt->eeCheckpointDue(32)) return;
    goto loop;
}

void pingPongMain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (resumePoint(ctx, {kMainCall + 4}) != 0) return;  // never woken
    uint32_t params[9] = {0, kPing, 0x1000000u, 0x4000u, 0, 10, 0, 0, 0};
    std::memcpy(rdram + kRecord, params, sizeof params);
    setGpr32(ctx, a0, kRecord);
    sys(rdram, ctx, rt, kMainCall, 32);
    params[2] = 0x1010000u;
    std::memcpy(rdram + kRecord, params, sizeof params);
    sys(rdram, ctx, rt, kMainCall, 32);
    for (uint32_t id : {2u, 3u}) {
        setGpr32(ctx, a0, id);
        setGpr32(ctx, a1, id == 2 ? 3 : 2);
        sys(rdram, ctx, rt, kMainCall, 34);
    }
    sys(rdram, ctx, rt, kMainCall, 50);
}

struct Machine {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    Machine() { runtime->memory().initialize(kPs2MainMemorySize); }
    EeScheduler& scheduler() { return *runtime->eeScheduler(); }
    uint8_t* rdram() { return runtime->memory().rdram; }
};

void BM_GuestThreadSwitch(benchmark::State& state) {
    registerKernel();
    Machine m;
    g_rekiltiledFunctionTable[ps2TableSlotIndex(kMain)] = &pingPongMain;
    for (uint32_t address : {kPing, kPingLoop, kPingWake + 4, kPingSleep + 4}) {
        g_rekiltiledFunctionTable[ps2TableSlotIndex(address)] = &pingPong;
    }
    // Pacing to real time would measure the vblank clock, not the switch.
    m.scheduler().switches().unthrottled = true;
    R5900Context main;
    ps2ResetContextMain(main);
    main.pc = kMain;
    setGpr32(&main, sp, 0x1F00000u);
    m.scheduler().reset(m.rdram(), &main);
    g_state = &state;
    m.scheduler().run();
    g_state = nullptr;
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("switches");
}
BENCHMARK(BM_GuestThreadSwitch);

// A bound caller and a kernel call that neither blocks nor switches.
struct CallMachine : Machine {
    R5900Context* ctx = nullptr;
    CallMachine() {
        registerKernel();
        R5900Context main;
        ps2ResetContextMain(main);
        scheduler().reset(rdram(), &main);
        scheduler().bindMainContextForSyscall(main, rdram());
        ctx = scheduler().currentContext();
        EeThreadCreateParams p;
        p.entry = kPing;
        p.initialPriority = 10;
        scheduler().startThread(scheduler().createThread(p), 0, *ctx, false);
    }
};

void BM_KernelCallGetThreadId(benchmark::State& state) {
    CallMachine m;
    for (auto _ : state) {
        m.runtime->handleSyscall(m.rdram(), m.ctx, 47);
        benchmark::DoNotOptimize(m.ctx->gpr[2].u64[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KernelCallGetThreadId);

// WakeupThread of a ready thread only counts a pending wakeup: the call's whole path, no switch.
void BM_KernelCallWakeupPending(benchmark::State& state) {
    CallMachine m;
    for (auto _ : state) {
        setGpr32(m.ctx, a0, 2);
        m.runtime->handleSyscall(m.rdram(), m.ctx, 51);
        benchmark::DoNotOptimize(m.ctx->gpr[2].u64[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KernelCallWakeupPending);

}  // namespace
