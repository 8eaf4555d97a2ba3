// Guest threads as scripts of kernel calls, in the translated form: step k issues its SYSCALL at
// base + 8k and resumes at base + 8k + 4, so a thread that blocks in step k continues with its result
// when the scheduler wakes it. Every finished step is logged with the thread, the v0 it produced, the
// vsync tick and the EE cycle; interrupt and alarm handlers log what they were called with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/ksync/ksync_kit.h"

namespace ksync {

using HostAction = std::function<void(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt)>;

struct Step {
    int32_t number = 0;  // kernel call number; 0 runs `host` instead
    uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    HostAction host;
    bool logged = true;
};

inline Step sys(int32_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    return Step{number, a0, a1, a2, a3, nullptr, true};
}
inline Step host(HostAction action, bool logged = false) { return Step{0, 0, 0, 0, 0, std::move(action), logged}; }
// The SDK's vsync wait (1, or -1 when interlaced): the next vblank start, whatever the count; logged
// when the thread resumes.
inline Step waitVSync(uint32_t count) {
    return host([count](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        ps2_syscalls::WaitVSyncTick(rdram, ctx, rt, count);
    }, true);
}
// Translated code's wait for n vblank starts; logged when the thread resumes.
inline Step waitTicks(uint32_t ticks) {
    return host([ticks](uint8_t*, R5900Context* ctx, PS2Runtime* rt) { rt->eeWaitVSyncTicks(ticks, ctx->pc); }, true);
}
inline Step stop() {
    return host([](uint8_t*, R5900Context*, PS2Runtime* rt) { rt->eeScheduler()->requestStop(); });
}
inline Step startThread(uint32_t entry, int32_t priority) {
    return host([entry, priority](uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        EeThreadCreateParams params;
        params.entry = entry;
        params.initialPriority = priority;
        EeScheduler& s = *rt->eeScheduler();
        s.startThread(s.createThread(params), 0, *ctx, false);
    });
}

struct StepRecord {
    int32_t thread;
    uint32_t step;
    int64_t v0;
    bool operator==(const StepRecord&) const = default;
};

struct HandlerCall {
    uint32_t handler;  // 1-based index of the handler address
    uint32_t a0, a1, a2;
    uint64_t tick;
    bool operator==(const HandlerCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const StepRecord& r) {
    return out << "{t" << r.thread << " step " << r.step << " v0 " << r.v0 << "}";
}
inline std::ostream& operator<<(std::ostream& out, const HandlerCall& h) {
    return out << "{h" << h.handler << " a0 " << h.a0 << " a1 0x" << std::hex << h.a1 << " a2 0x" << h.a2 << std::dec
               << " tick " << h.tick << "}";
}

class ScriptMachine {
public:
    static constexpr uint32_t kHandlerBase = 0x150000u;
    static constexpr uint32_t kHandlerCount = 4;
    static constexpr uint32_t kNoFunction = 0x160000u;  // no translated code there

    ScriptMachine() {
        s_active = this;
        for (uint32_t i = 0; i < kHandlerCount; ++i) table.add(&handlerEntry, {handlerAddress(i + 1)});
    }
    ~ScriptMachine() { s_active = nullptr; }

    static uint32_t handlerAddress(uint32_t index) { return kHandlerBase + 0x100u * index; }

    // base: 4 KiB aligned inside the main function table; the main thread's script is the one at `main`.
    void script(uint32_t base, std::vector<Step> steps) {
        if ((base & 0xFFFu) != 0 || steps.size() > 500) throw std::invalid_argument("script base or length");
        table.add(&scriptEntry, {base});
        for (uint32_t k = 0; k < steps.size(); ++k) table.add(&scriptEntry, {base + 8 * k + 4});
        scripts[base] = std::move(steps);
    }

    // Runs from the script at `main` until a script stops the machine; a watchdog vblank count ends
    // runs that never stop.
    void run(uint32_t main) {
        bench.machine.reset(main);
        bench.machine.scheduler().hooks().onVblankStart = [this] {
            if (bench.machine.scheduler().currentVSyncTick() > 600) bench.machine.scheduler().requestStop();
        };
        bench.machine.run();
    }

    KernelBench bench;
    std::vector<StepRecord> steps;
    std::vector<HandlerCall> handlers;
    std::vector<uint64_t> handlerCycles;
    std::map<std::pair<int32_t, uint32_t>, uint64_t> stepCycles;  // (thread, step) -> EE cycle when logged
    std::map<std::pair<int32_t, uint32_t>, uint64_t> stepTicks;

private:
    static void log(PS2Runtime* rt, const R5900Context* ctx, uint32_t step) {
        EeScheduler& s = *rt->eeScheduler();
        const int32_t thread = s.currentThreadId();
        s_active->steps.push_back({thread, step, ctx->gpr[2].s64[0]});
        s_active->stepCycles[{thread, step}] = s.eeCycles();
        s_active->stepTicks[{thread, step}] = s.currentVSyncTick();
    }

    static void scriptEntry(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        const uint32_t base = ctx->pc & ~0xFFFu;
        const std::vector<Step>& list = s_active->scripts.at(base);
        uint32_t k = 0;
        if (ctx->pc != base) {
            const uint32_t resumed = (ctx->pc - base - 4) / 8;
            if (list[resumed].logged) log(rt, ctx, resumed);
            k = resumed + 1;
        }
        for (; k < list.size(); ++k) {
            const Step& step = list[k];
            const uint32_t at = base + 8 * k;
            if (step.host) {
                ctx->pc = at + 4;
                step.host(rdram, ctx, rt);
            } else {
                guest_kit::setGpr32(ctx, guest_kit::a0, step.a0);
                guest_kit::setGpr32(ctx, guest_kit::a1, step.a1);
                guest_kit::setGpr32(ctx, guest_kit::a2, step.a2);
                guest_kit::setGpr32(ctx, guest_kit::a3, step.a3);
                guest_kit::setGpr32(ctx, guest_kit::v1, static_cast<uint32_t>(step.number));
                guest_kit::syscall(rdram, ctx, rt, at);
            }
            if (step.logged) log(rt, ctx, k);
        }
        guest_kit::setGpr(ctx, guest_kit::ra, 0);
        guest_kit::jrRa(ctx);
    }

    static void handlerEntry(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
        const uint32_t index = (ctx->pc - kHandlerBase) / 0x100u;
        s_active->handlers.push_back({index, guest_kit::gpr32(ctx, guest_kit::a0), guest_kit::gpr32(ctx, guest_kit::a1),
                                      guest_kit::gpr32(ctx, guest_kit::a2), rt->eeScheduler()->currentVSyncTick()});
        s_active->handlerCycles.push_back(rt->eeScheduler()->eeCycles());
        guest_kit::jrRa(ctx);
    }

    static inline ScriptMachine* s_active = nullptr;
    guest_kit::FunctionTable table;
    std::map<uint32_t, std::vector<Step>> scripts;
};

}  // namespace ksync
