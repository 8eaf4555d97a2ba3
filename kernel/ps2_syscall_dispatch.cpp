// System-call number switch and the reporter for numbers the native kernel does not know.
#include "kernel/ps2_syscalls.h"

#include <array>
#include <atomic>
#include <span>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel/ps2_kernel_objects.h"
#include "kernel/ps2_syscall_tables.h"
#include "kernel/ps2_syscalls_sif.h"
#include "runtime/ps2_log.h"

namespace ps2_syscalls {
namespace {

// Handlers built into the dispatcher. Each kernel unit hands over its own table; naming the tables
// here is also what links those units into the static library's users.
constexpr SyscallEntry kBuiltinSyscalls[] = {
    {124, Deci2Call},
    {-124, Deci2Call},
};

std::span<const SyscallEntry> (*const kUnitTables[])() = {
    threadSyscallTable, setupSyscallTable, syncSyscallTable, intcSyscallTable, gsSyscallTable, osdSyscallTable,
};

std::span<const NamedKernelCall> (*const kNamedTables[])() = {
    fileIoCallTable,
    sifCallTable,
};

constexpr std::size_t kTableSize = static_cast<std::size_t>(kMaxSyscallNumber - kMinSyscallNumber + 1);

bool inTable(int32_t number) { return number >= kMinSyscallNumber && number <= kMaxSyscallNumber && number != 0; }

std::size_t slotOf(int32_t number) { return static_cast<std::size_t>(number - kMinSyscallNumber); }

// Atomic slots: registration is meant to finish before guest code runs, but a late registration from
// a tool or test thread must not tear a pointer the guest thread is reading.
struct HandlerTable {
    std::array<std::atomic<TranslatedFunction>, kTableSize> slots{};

    HandlerTable() {
        for (auto& slot : slots) slot.store(nullptr, std::memory_order_relaxed);
        for (const SyscallEntry& entry : kBuiltinSyscalls) slots[slotOf(entry.number)].store(entry.handler);
        for (auto table : kUnitTables) {
            for (const SyscallEntry& entry : table()) {
                if (inTable(entry.number)) slots[slotOf(entry.number)].store(entry.handler);
            }
        }
    }
};

HandlerTable& handlerTable() {
    static HandlerTable table;
    return table;
}

std::atomic<OverrideDispatcher> g_overrideDispatcher{nullptr};

// Unknown-call counters: process-wide, created on first use, never reset with the scheduler.
std::mutex& s_unknownMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<uint32_t, uint64_t>& s_unknownCounts() {
    static std::unordered_map<uint32_t, uint64_t> counts;
    return counts;
}

// One report line to the error stream and, with the same text, the runtime log.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    const std::string text(buffer, static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length)
                                                                                    : sizeof buffer - 1);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    ps2_log::append_runtime_log_text(text);
}

uint32_t reg(const R5900Context* ctx, int index) { return ctx->gpr[index].u32[0]; }

void reportCall(const R5900Context* ctx, uint32_t encodedNumber, uint32_t chosen) {
    report("[Syscall TODO] encoded=0x%x v1=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x pc=0x%x\n", encodedNumber,
           reg(ctx, 3), reg(ctx, 2), reg(ctx, 4), reg(ctx, 5), reg(ctx, 6), reg(ctx, 7), ctx->pc);
    report("Warning: Unimplemented PS2 syscall called. PC=0x%x, RA=0x%x, Encoded=0x%x, v0=0x%x, v1=0x%x, "
           "Chosen=0x%x\n",
           ctx->pc, reg(ctx, 31), encodedNumber, reg(ctx, 2), reg(ctx, 3), chosen);
    report("  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", reg(ctx, 4), reg(ctx, 5), reg(ctx, 6), reg(ctx, 7));
}

}  // namespace

bool registerSyscallHandler(int32_t number, TranslatedFunction handler) {
    if (!inTable(number)) return false;
    handlerTable().slots[slotOf(number)].store(handler, std::memory_order_release);
    return true;
}

bool registerSyscallHandlers(const SyscallEntry* entries, std::size_t count) {
    if (!entries) return count == 0;
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) all = registerSyscallHandler(entries[i].number, entries[i].handler) && all;
    return all;
}

TranslatedFunction findSyscallHandler(int32_t number) {
    if (!inTable(number)) return nullptr;
    return handlerTable().slots[slotOf(number)].load(std::memory_order_acquire);
}

TranslatedFunction findNamedKernelCall(std::string_view name) {
    for (auto table : kNamedTables) {
        for (const NamedKernelCall& entry : table()) {
            if (entry.name == name) return entry.handler;
        }
    }
    return nullptr;
}

void setSyscallOverrideDispatcher(OverrideDispatcher dispatcher) {
    g_overrideDispatcher.store(dispatcher, std::memory_order_release);
}

bool dispatchNumericSyscall(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Handlers read and write the context unconditionally; without one there is nothing to run.
    if (!ctx) return false;
    if (OverrideDispatcher dispatcher = g_overrideDispatcher.load(std::memory_order_acquire)) {
        if (dispatcher(number, rdram, ctx, runtime)) return true;
    }
    const TranslatedFunction handler = findSyscallHandler(static_cast<int32_t>(number));
    if (!handler) return false;
    handler(rdram, ctx, runtime);
    return true;
}

bool TODO(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encodedNumber) {
    if (!ctx) {
        report("[Syscall TODO] encoded=0x%x without a guest context\n", encodedNumber);
        return false;
    }
    const uint32_t chosen = encodedNumber != 0 ? encodedNumber : reg(ctx, 3);

    // Exit() is routed to ExitThread, which leaves through the scheduler and does not return. Without
    // one, Exit() is just another unknown call.
    if (chosen == 4) {
        if (const TranslatedFunction exitThread = findSyscallHandler(35)) {
            reportCall(ctx, encodedNumber, chosen);
            report("  -> Syscall is Exit(), calling ExitThread stub.\n");
            exitThread(rdram, ctx, runtime);
            return false;
        }
    }

    uint64_t hits;
    {
        std::lock_guard<std::mutex> lock(s_unknownMutex());
        hits = ++s_unknownCounts()[chosen];
    }
    if (hits == 1) reportCall(ctx, encodedNumber, chosen);
    if (hits == 1 || hits % 5000 == 0) report("  -> Unknown syscallId=0x%x hits=%" PRIu64 "\n", chosen, hits);
    ps2SetReturnS32(ctx, 0);
    return false;
}

void Deci2Call(uint8_t*, R5900Context*, PS2Runtime*) {}

uint64_t unknownSyscallHits(uint32_t number) {
    std::lock_guard<std::mutex> lock(s_unknownMutex());
    const auto& counts = s_unknownCounts();
    const auto it = counts.find(number);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace ps2_syscalls
