// A guest machine for the SIF and RPC calls: guest memory, the runtime's IOP, the RPC and SIF state
// back at their defaults, and a way to run one guest step on "GameThread" so that calls which start
// guest invocations (server functions, end functions, SIF command handlers) can finish.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "kernel/ps2_syscalls_sif.h"
#include "runtime/ee_scheduler.h"
#include "stubs/ps2_stubs.h"
#include "tests/testkit/guest_kit.h"

namespace sif_test {

constexpr uint32_t kMain = 0x140000u;
constexpr uint32_t kAfter = 0x140010u;

class SifMachine {
public:
    SifMachine() {
        ps2_syscalls::rpc_detail::resetForTests();
        ps2_stubs::resetSifState();
        ctx.gpr[29].u64[0] = 0x1F00000u;
    }

    PS2Runtime* rt() { return machine.rt(); }
    uint8_t* rdram() { return machine.rdram(); }

    void put(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(rdram() + address, &w, 4);
            address += 4;
        }
    }
    uint32_t word(uint32_t address) {
        uint32_t w;
        std::memcpy(&w, rdram() + address, 4);
        return w;
    }
    // Calls a handler from the test thread with a0.. set; returns v0 as signed 32 bits.
    int32_t call(TranslatedFunction fn, std::initializer_list<uint32_t> args) {
        int reg = 4;
        for (uint32_t a : args) ctx.gpr[reg++].s64[0] = static_cast<int32_t>(a);
        fn(rdram(), &ctx, rt());
        return ctx.gpr[2].s32[0];
    }

    // Runs `step` on "GameThread" inside a guest thread: it may start invocations, which finish before
    // `after` sees the thread's context again.
    void runGuest(std::function<void(uint8_t*, R5900Context*, PS2Runtime*)> step,
                  std::function<void(R5900Context*)> after = {}) {
        g_step = std::move(step);
        g_after = std::move(after);
        table.add(&mainFn, {kMain, kAfter});
        machine.reset(kMain);
        machine.run();
    }

    R5900Context ctx{};
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;

private:
    static inline std::function<void(uint8_t*, R5900Context*, PS2Runtime*)> g_step;
    static inline std::function<void(R5900Context*)> g_after;

    static void mainFn(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        if (ctx->pc != kAfter) {
            ctx->pc = kAfter;
            g_step(rdram, ctx, rt);
        }
        if (g_after) g_after(ctx);
        rt->eeScheduler()->requestStop();
        ctx->pc = 0;
    }
};

// A guest function that stores its arguments at `log` and returns `result` in v0.
struct RecordingFunction {
    static inline uint32_t log = 0x00300000u;
    static inline uint32_t result = 0;
    static inline int calls = 0;
    static void fn(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t a = ctx->gpr[4 + i].u32[0];
            std::memcpy(rdram + log + 16 * static_cast<uint32_t>(calls) + 4 * static_cast<uint32_t>(i), &a, 4);
        }
        ++calls;
        ctx->gpr[2].s64[0] = static_cast<int32_t>(result);
        ctx->pc = ctx->gpr[31].u32[0];
    }
};

}  // namespace sif_test
