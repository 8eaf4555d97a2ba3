// A kit for writing guest functions in the form the translator emits, so tests can drive the runtime
// and the scheduler with real control flow: register writes, JAL through dispatchDirectCall, JALR and
// jumps through dispatchGuestBranch, loop back-edges with their checkpoint, idle loops, SYSCALL, and
// the resume switch on pc that every function with resume points starts with.
//
// A guest function written with it looks like this:
//
//     void counter(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
//         switch (guest_kit::resumePoint(ctx, {kLoopHead})) {
//             case 1: goto loop;
//             default: break;
//         }
//         guest_kit::setGpr(ctx, guest_kit::s0, 0);
//     loop:
//         ctx->gpr[guest_kit::s0].s64[0] += 1;
//         if (ctx->gpr[guest_kit::s0].s64[0] < 1000) {
//             if (guest_kit::backEdge(ctx, rt, kLoopHead)) return;
//             goto loop;
//         }
//         guest_kit::jrRa(ctx);
//     }
//
// with its entry and kLoopHead registered through guest_kit::FunctionTable. Header only: any test
// folder includes "tests/testkit/guest_kit.h".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_guest_kit.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace guest_kit {

// Where SYSCALL goes. Null: the runtime's own handleSyscall. Tests that need a kernel call the kernel
// does not have yet put their own handler here.
using SyscallEntry = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t code);
inline SyscallEntry g_syscallEntry = nullptr;

// SYSCALL at address: pc = address + 4 first, which is the resume point a blocked thread continues at,
// so the call is never issued twice.
inline void syscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t address, uint32_t code = 0) {
    ctx->pc = address + 4;
    if (g_syscallEntry != nullptr) {
        g_syscallEntry(rdram, ctx, rt, code);
    } else {
        rt->handleSyscall(rdram, ctx, code);
    }
}

// ---- Function table -----------------------------------------------------------------------------

// Puts functions into main-table slots for one test and puts back what was there when it ends.
class FunctionTable {
public:
    FunctionTable() = default;
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;
    ~FunctionTable() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) g_rekiltiledFunctionTable[it->first] = it->second;
    }

    // The function enters at each address: its start and each of its resume points.
    void add(TranslatedFunction fn, std::initializer_list<uint32_t> addresses) {
        for (uint32_t address : addresses) {
            if (!ps2HasTableSlot(address)) {
                throw std::out_of_range("guest_kit::FunctionTable: no main-table slot for the address");
            }
            const uint32_t slot = ps2TableSlotIndex(address);
            saved.emplace_back(slot, g_rekiltiledFunctionTable[slot]);
            g_rekiltiledFunctionTable[slot] = fn;
        }
    }

private:
    std::vector<std::pair<uint32_t, TranslatedFunction>> saved;
};

// ---- Host clock ---------------------------------------------------------------------------------

// A host clock that moves only when the scheduler would sleep for a host time: it jumps to that time
// at once. Runs are then deterministic and as fast as the guest code; time passes between two
// deadlines only if the test advances it.
class SteppingClock final : public EeHostClock {
public:
    TimePoint now() override { return TimePoint(std::chrono::nanoseconds(ns.load())); }
    void advance(std::chrono::nanoseconds by) { ns.fetch_add(by.count()); }

    bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint until,
                   const std::function<bool()>& woken) override {
        if (woken()) return true;
        const int64_t target = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        if (target > ns.load()) {
            ns.store(target);
            jumps.fetch_add(1);
        }
        return woken();
    }
    // Nothing to jump to: only another thread can end this wait.
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& woken) override {
        cv.wait(lock, woken);
    }

    uint64_t sleepsSkipped() const { return jumps.load(); }

private:
    std::atomic<int64_t> ns{1000000000};  // an arbitrary origin one second after the epoch
    std::atomic<uint64_t> jumps{0};
};

// ---- A machine to run guest code on -------------------------------------------------------------

// A runtime with guest memory and no window, its scheduler on the stepping clock, and the scheduler's
// loop run on a host thread of its own as "GameThread" runs it.
class GuestMachine {
public:
    GuestMachine() : runtime(std::make_unique<PS2Runtime>()) {
        if (!runtime->memory().initialize(kPs2MainMemorySize)) throw std::runtime_error("guest_kit: no guest memory");
        scheduler().setHostClock(&clock);
    }
    ~GuestMachine() { scheduler().setHostClock(nullptr); }
    GuestMachine(const GuestMachine&) = delete;
    GuestMachine& operator=(const GuestMachine&) = delete;

    PS2Runtime* rt() { return runtime.get(); }
    EeScheduler& scheduler() { return *runtime->eeScheduler(); }
    uint8_t* rdram() { return runtime->memory().rdram; }
    EeCycleState& cycles() { return *runtime->cycleState; }

    // The main thread enters at entry with ra 0 (so returning ends it) and a stack below 32 MiB.
    void reset(uint32_t entry, uint32_t stackTop = 0x1F00000u) {
        R5900Context main;
        ps2ResetContextMain(main);
        main.pc = entry;
        setGpr32(&main, sp, stackTop);
        scheduler().reset(rdram(), &main);
    }

    // Runs the scheduler until a stop; rethrows whatever escaped it.
    void run() {
        std::exception_ptr failure;
        std::thread game([&] {
            try {
                scheduler().run();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        game.join();
        if (failure) std::rethrow_exception(failure);
    }

    SteppingClock clock;

private:
    std::unique_ptr<PS2Runtime> runtime;
};

}  // namespace guest_kit
