// Helpers shared by the kernel thread tests: a machine with the thread and set-up calls registered, a
// way to issue one kernel call from the main thread outside the run loop, guest records, and an event
// log that guest functions append to.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/ps2_syscall_tables.h"
#include "tests/testkit/guest_kit.h"

namespace kthreads {

// Main-table addresses: every guest function of these tests lives in this window.
constexpr uint32_t kMainEntry = 0x140000u;
constexpr uint32_t kNoCode = 0x17F000u;  // never given a function

inline void registerKernel() {
    const auto threads = ps2_syscalls::threadSyscallTable();
    const auto setup = ps2_syscalls::setupSyscallTable();
    ps2_syscalls::registerSyscallHandlers(threads.data(), threads.size());
    ps2_syscalls::registerSyscallHandlers(setup.data(), setup.size());
    ps2_syscalls::setSyscallOverrideDispatcher(&ps2_syscalls::dispatchSyscallOverride);
}

// A 36-byte thread parameter record as CreateThread reads it.
struct ThreadParams {
    uint32_t status = 0;
    uint32_t entry = 0;
    uint32_t stack = 0;
    int32_t stackSize = 0;
    uint32_t gp = 0;
    int32_t priority = 0;
    uint32_t currentPriority = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
};
static_assert(sizeof(ThreadParams) == 36);

inline void putParams(uint8_t* rdram, uint32_t address, const ThreadParams& p) {
    std::memcpy(rdram + address, &p, sizeof p);
}

inline uint32_t word(const uint8_t* rdram, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, rdram + address, 4);
    return v;
}

inline void putWord(uint8_t* rdram, uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); }

inline int32_t result32(const R5900Context* ctx) { return ctx->gpr[2].s32[0]; }

// Issues a kernel call the way handleSyscall does, on ctx, and reports whether the call left through
// the scheduler (a switch, a block or an exit) instead of returning.
inline bool callKernel(PS2Runtime* rt, R5900Context* ctx, int32_t number, std::initializer_list<uint32_t> args) {
    int reg = guest_kit::a0;
    for (uint32_t a : args) guest_kit::setGpr32(ctx, reg++, a);
    try {
        rt->handleSyscall(rt->memory().rdram, ctx, static_cast<uint32_t>(number));
    } catch (const EeDispatcherTransfer&) {
        return true;
    }
    return false;
}

// What the guest functions of a test did, in order.
inline std::vector<std::string>& eventLog() {
    static std::vector<std::string> log;
    return log;
}

inline void note(const std::string& event) { eventLog().push_back(event); }

}  // namespace kthreads

namespace kthreads {

// A guest script for the main thread: one kernel call per step, issued from one call site whose
// resume point is the loop head, so a call that switches threads resumes with the next step. Each
// step first logs the previous step's result ("label=v0") and runs its host action, if any.
struct ScriptStep {
    std::string label;
    int32_t number = 0;
    std::vector<uint32_t> args;
    std::function<void(PS2Runtime*)> action;
};

constexpr uint32_t kScript = 0x150000u;
constexpr uint32_t kScriptCall = 0x150010u;
constexpr uint32_t kScriptResume = kScriptCall + 4;

inline std::vector<ScriptStep>& script() {
    static std::vector<ScriptStep> steps;
    return steps;
}

inline void runScript(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    auto& steps = script();
    for (;;) {
        const auto step = static_cast<std::size_t>(ctx->gpr[guest_kit::s7].u32[0]);
        if (step > 0 && !steps[step - 1].label.empty()) note(steps[step - 1].label + "=" + std::to_string(result32(ctx)));
        if (step == steps.size()) {
            rt->requestStop();
            guest_kit::jrRa(ctx);
            return;
        }
        guest_kit::setGpr32(ctx, guest_kit::s7, static_cast<uint32_t>(step + 1));
        const ScriptStep& s = steps[step];
        if (s.action) s.action(rt);
        int reg = guest_kit::a0;
        for (uint32_t a : s.args) guest_kit::setGpr32(ctx, reg++, a);
        if (s.number == 0) {
            ps2SetReturnS32(ctx, 0);
            continue;
        }
        guest_kit::syscall(rdram, ctx, rt, kScriptCall, static_cast<uint32_t>(s.number));
    }
}

inline void addScript(guest_kit::FunctionTable& table) { table.add(&runScript, {kScript, kScriptResume}); }

}  // namespace kthreads
