// PS2Runtime::runVu1: every VU1 start and continue that VIF1 issues, on the core KIVO_VU1_CORE names.
// "accurate" runs the cycle-level interpreter; every other value runs the lean driver, which is also
// the ground the translated chunks stand on (none are linked in this build).
//
// One run at a time, on "GameThread", the VU1 thread or the asynchronous DMA thread: the callers
// serialise them, so the statics here are not locked.
#include <cstdio>

#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_thread.h"
#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

namespace {

enum class Vu1Core : uint8_t { Accurate = 0, Lean = 1, Chunks = 2, Checked = 3 };

Vu1Core chooseCore() {
    const std::string name = kivo::env::get("KIVO_VU1_CORE").value_or("");
    Vu1Core core = Vu1Core::Chunks;
    const char* text = "lean + recompiled chunks";
    if (name == "accurate") {
        core = Vu1Core::Accurate;
        text = "accurate interpreter";
    } else if (name == "lean") {
        core = Vu1Core::Lean;
        text = "lean";
    } else if (name == "check") {
        core = Vu1Core::Checked;
        text = "lean + recompiled chunks, checked";
    }
    // No translated chunk is registered yet, so the count is 0 and every core but "accurate" runs lean.
    std::fprintf(stderr, "[vu1] core: %s (0 chunks linked)\n", text);
    return core;
}

uint32_t budgetCycles() {
    const uint64_t value = kivo::env::number("KIVO_VU1_BUDGET", 0);
    return value == 0 || value > 0xFFFFFFFFu ? 0x10000u : static_cast<uint32_t>(value);
}

// VU1 runs on other threads must not touch the live guest context: they keep a context of their own.
R5900Context& threadContext(bool& own) {
    thread_local R5900Context context = [] {
        R5900Context c{};
        ps2ResetContextMain(c);
        return c;
    }();
    own = true;
    return context;
}

}  // namespace

void PS2Runtime::runVu1(bool start, uint32_t pc, uint32_t top, uint32_t itop) {
    static const Vu1Core core = chooseCore();
    static const uint32_t kBudget = budgetCycles();
    static vu1jit::Context lean;

    PS2Memory& mem = *memoryPtr;
    if (!mem.vu1Code || !mem.vu1Data) return;
    bool own = false;
    R5900Context* ctx = nullptr;
    if (Vu1Thread::onAnyVu1Thread()) {
        ctx = &threadContext(own);
        ctx->fbrst = PS2Memory::mtvuCurrentFbrst();
    } else if (PS2Memory::onAsyncDmaThread()) {
        ctx = &threadContext(own);
        ctx->fbrst = fbrstLatch;
    } else {
        ctx = &currentContext();
    }
    VU1Interpreter& unit = *vu1Ptr;
    VU1State& state = unit.state;
    state.dBitEnable = static_cast<uint8_t>((ctx->fbrst >> 10) & 1u);
    state.tBitEnable = static_cast<uint8_t>((ctx->fbrst >> 11) & 1u);

    if (core == Vu1Core::Accurate) {
        if (start) {
            unit.execute(mem.vu1Code, PS2Memory::kVu1MemorySize, mem.vu1Data, PS2Memory::kVu1MemorySize, *gsPtr,
                         &mem, pc, top, itop, kBudget);
        } else {
            unit.resume(mem.vu1Code, PS2Memory::kVu1MemorySize, mem.vu1Data, PS2Memory::kVu1MemorySize, *gsPtr,
                        &mem, top, itop, kBudget);
        }
    } else {
        if (start) {
            vu1jit::begin(lean, state, mem.vu1Data, PS2Memory::kVu1MemorySize, &mem, gsPtr.get(), pc, top, itop);
        } else {
            vu1jit::resume(lean, state, mem.vu1Data, PS2Memory::kVu1MemorySize, &mem, gsPtr.get(), top, itop);
        }
        vu1jit::run(lean, mem.vu1Code, kBudget, nullptr);
    }

    constexpr uint32_t stopBits = (1u << 9) | (1u << 10);
    ctx->vpuStat = (ctx->vpuStat & ~stopBits) | (state.dBitStop ? 1u << 9 : 0u) | (state.tBitStop ? 1u << 10 : 0u);
    if (own && Vu1Thread::onAnyVu1Thread()) {
        g_mtvuVpuStat.store((ctx->vpuStat & stopBits) | 0x80000000u, std::memory_order_release);
    }
}
