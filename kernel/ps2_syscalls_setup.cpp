// Process set-up kernel calls (the main thread's stack and arguments, the heap, memory size, TLB,
// FindAddress, Copy, thread-local storage, exit-handler registration), the guest-installed system
// calls, and the kernel state the runtime keeps for them.
#include "kernel/ps2_syscall_tables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_guest_memory.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {

// Handles each call by reading its arguments from the guest registers, turning guest addresses
// into host pointers through guestRange, and leaving the result in the return register.
// SetupThread records the main stack's bottom in g_mainStackBottom, and SetupHeap reads it when
// the guest asks for all the memory up to the stack, so SetupThread has to run first. Handlers
// installed through SetSyscall are kept in the runtime's maps under kernelStateMutex;
// dispatchSyscallOverride looks them up and queues the guest function as an invocation on the
// current thread. The runtime also remembers the kernel words written to guest memory, so that
// initializeEeKernelState can wipe and rebuild them.
uint32_t g_mainStackBottom = 0;

namespace {

constexpr uint32_t kScratchpadSize = 0x4000;
constexpr uint32_t kArgumentBlockSize = 324;
constexpr uint32_t kTlsBase = 0x40000;
constexpr uint32_t kTlsBlockSize = 256;
constexpr uint32_t kTlsBlocks = 256;

// Counts blocks tried, not blocks in use. It is read and advanced under g_tls_mutex.
uint32_t g_tls_index = 0;
std::mutex g_tls_mutex;

// The scratchpad offset of an address in either scratchpad window, or nothing.
std::optional<uint32_t> scratchpadOffset(uint32_t address) {
    // The top bit picks the window, 0x70000000 or 0xF0000000. The subtraction is unsigned, so an
    // address below the base wraps to a huge value and fails the same single comparison:
    // 0x70000010 gives 0x10, while 0x6FFFFFFF gives 0xFFFFFFFF and is refused.
    const uint32_t base = address & 0x80000000u ? 0xF0000000u : 0x70000000u;
    if (address - base < kScratchpadSize) return address - base;
    return std::nullopt;
}

uint8_t* scratchpadRange(PS2Runtime* runtime, uint32_t offset, uint32_t length) {
    if (runtime == nullptr || runtime->memory().scratchpad == nullptr) return nullptr;
    // The sum is taken in 64 bits so that a huge length cannot wrap back into range. Offset 0x3FFC
    // with length 4 ends exactly at 0x4000 and fits; length 8 does not.
    if (uint64_t{offset} + length > kScratchpadSize) return nullptr;
    return runtime->memory().scratchpad + offset;
}

void report(const std::string& text) {
    std::cerr << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

uint32_t roundDown16(uint32_t value) { return value & ~0xFu; }

// A non-empty KIVO_BOOT_PATH is used as it stands. Otherwise the path is built from the
// upper-cased ELF file name, so "game.elf" gives "cdrom0:\GAME.ELF;1".
std::string bootPath() {
    std::string path;
    if (auto configured = kivo::env::get("KIVO_BOOT_PATH"); configured && !configured->empty()) {
        path = *configured;
    } else {
        std::string name = PS2Runtime::getIoPaths().elfPath.filename().string();
        // The cast to unsigned char matters: toupper is undefined for negative values, which a
        // plain char can hold for non-ASCII names.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        path = "cdrom0:\\" + name + ";1";
    }
    // writeArgumentBlock relies on this cap: 68 + 255 = 323, so the last of its 324 bytes stays
    // zero and terminates the string.
    if (path.size() > 255) path.resize(255);
    return path;
}

void writeArgumentBlock(uint8_t* rdram, PS2Runtime* runtime, uint32_t address) {
    // The whole block must fit in the memory it starts in; one that would run past it is skipped.
    uint8_t* block = guestRange(rdram, runtime, address, kArgumentBlockSize);
    if (block == nullptr) return;
    // Laid out as the argument count at 0, one argument pointer at 4 and the path text at 68.
    // Zero-filling supplies the null entries after the pointer and the end of the string.
    std::array<uint8_t, kArgumentBlockSize> out{};
    const uint32_t count = 1;
    // A guest address, not a host one, since the guest follows this pointer itself.
    const uint32_t first = address + 68;
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &first, 4);
    const std::string path = bootPath();
    std::memcpy(out.data() + 68, path.data(), path.size());
    std::memcpy(block, out.data(), out.size());
}

// Strips the segment bits from the two directly mapped kernel segments, so 0x80100000 and
// 0xA0100000 both become 0x00100000. Other values, 0x20100000 among them, come back unchanged.
uint32_t normalised(uint32_t value) {
    return value >= 0x80000000u && value < 0xC0000000u ? value & 0x1FFFFFFFu : value;
}

std::string hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

}  // namespace

// ---- Guest records ------------------------------------------------------------------------------

uint8_t* guestRecord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t size, uint32_t alignment) {
    // An alignment of 0 turns the check off. This lookup is stricter than guestRange: an address
    // between the end of main memory and 0x20000000 is refused here, where guestRange folds it
    // back into main memory.
    if (alignment != 0 && address % alignment != 0) return nullptr;
    if (auto offset = scratchpadOffset(address)) return scratchpadRange(runtime, *offset, size);
    uint32_t offset = 0;
    if (address < kPs2MainMemorySize) {
        offset = address;
    } else if ((address >= 0x20000000u && address < 0x40000000u) || (address >= 0x80000000u && address < 0xC0000000u)) {
        // Keeps the low 29 bits, so 0x20100000, 0x80100000 and 0xA0100000 all name offset
        // 0x00100000.
        offset = address & 0x1FFFFFFFu;
    } else {
        return nullptr;
    }
    return ps2_guest::pointer(rdram, offset, size);
}

uint8_t* guestRange(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t length) {
    if (auto offset = scratchpadOffset(address)) return scratchpadRange(runtime, *offset, length);
    const bool mainMemory = address < 0x40000000u || (address >= 0x80000000u && address < 0xC0000000u);
    if (!mainMemory) return nullptr;
    // The start is folded into main memory by the mask before the range is resolved, so the length
    // counts from the folded offset.
    return ps2_guest::pointer(rdram, address & kPs2MainMemoryMask, length);
}

// ---- Process set-up calls -----------------------------------------------------------------------

void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = *runtime->eeScheduler();
    s.bindMainContextForSyscall(*ctx, rdram);
    const uint32_t gp = ps2ArgU32(ctx, 0);
    const uint32_t stack = ps2ArgU32(ctx, 1);
    const int32_t size = ps2ArgS32(ctx, 2);
    const uint32_t args = ps2ArgU32(ctx, 3);
    // Guest registers are 64 bits wide and hold 32-bit values sign-extended, hence the signed
    // cast. A gp argument of 0 leaves register 28 as it was.
    if (gp != 0) ctx->gpr[28].s64[0] = static_cast<int32_t>(gp);

    uint32_t bottom = 0;
    uint32_t sp = 0;
    // A stack of -1 asks for one at the top of main memory. With 32 MiB and size 0x10000, bottom
    // is 0x1FF0000 and sp 0x2000000. Both ends are rounded down, so with size 0x1001 bottom is
    // 0x1FFEFF0 and sp 0x1FFFFF0, 16 bytes short of the top. The size bounds keep the subtraction
    // from going below zero.
    if (stack == 0xFFFFFFFFu) {
        if (size >= 1 && size <= 0x1FFFFFF) {
            bottom = roundDown16(kPs2MainMemorySize - static_cast<uint32_t>(size));
            sp = roundDown16(bottom + static_cast<uint32_t>(size));
        } else {
            bottom = sp = kPs2MainMemorySize;
        }
    } else if (stack == 0) {
        // A stack of 0 keeps the caller's current stack pointer, only aligned. Its bottom is
        // unknown and stays 0.
        sp = roundDown16(ctx->gpr[29].u32[0]);
    } else {
        bottom = stack;
        sp = roundDown16(size > 0 ? stack + static_cast<uint32_t>(size) : stack);
    }
    // Register 28 is read back here rather than the argument, so it must follow the gp update
    // above; a gp argument of 0 then records the value already in force. A negative size is
    // recorded as 0.
    s.setupCurrentThread(bottom, static_cast<uint32_t>(std::max(size, 0)), ctx->gpr[28].u32[0]);
    g_mainStackBottom = bottom;
    if (args != 0) writeArgumentBlock(rdram, runtime, args);
    ps2SetReturnS32(ctx, static_cast<int32_t>(sp));
}

void SetupHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t start = ps2ArgU32(ctx, 0);
    const uint32_t size = ps2ArgU32(ctx, 1);
    // Rounds up, so the heap never begins below the address the guest gave: 0x100001 becomes
    // 0x100010.
    const uint32_t base = (start + 15u) & ~0xFu;
    uint32_t limit = 0;
    if (size == 0xFFFFFFFFu) {
        // A size of -1 lets the heap grow up to the main stack, using the bottom that SetupThread
        // stored.
        limit = g_mainStackBottom;
    } else if (size != 0) {
        // Added in 64 bits so that a large size is capped at the end of memory instead of wrapping
        // to a small limit.
        limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{base} + size, kPs2MainMemorySize));
    }
    // A range that is empty or ends before its base is passed on as limit 0, the same value that
    // size 0 gives. This also covers size -1 when the stack bottom is still 0.
    if (size != 0 && limit <= base) limit = 0;
    if (runtime == nullptr) {
        ps2SetReturnS32(ctx, static_cast<int32_t>(base));
        return;
    }
    runtime->configureGuestHeap(base, limit);
    report("[SetupHeap] base=" + hex(start) + " alignedBase=" + hex(base) + " size=" + hex(size) +
           " runtimeBase=" + hex(runtime->guestHeapBase()) + " runtimeEnd=" + hex(runtime->guestHeapEnd()) + "\n");
    // Returns the base the runtime holds after configuring, so the guest and later heap calls
    // agree on one value.
    ps2SetReturnS32(ctx, static_cast<int32_t>(runtime->guestHeapBase()));
}

void EndOfHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ps2SetReturnS32(ctx, static_cast<int32_t>(runtime != nullptr ? runtime->guestHeapLimit() : 0x1F00000u));
}

void GetMemorySize(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, kPs2MainMemorySize); }

void InitTLB(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t entries = 0;
    if (runtime != nullptr) {
        PS2Memory& memory = runtime->memory();
        entries = static_cast<uint32_t>(memory.tlb.size());
        // Every entry is overwritten with zeros and marked invalid, so no earlier mapping
        // survives.
        for (uint32_t i = 0; i < entries; ++i) memory.tlbWrite(i, 0, 0, 0, false);
    }
    ctx->index = 0;
    // Random starts at the highest entry index, for instance 47 for 48 entries, and at 0 when
    // there are none.
    ctx->random = entries != 0 ? entries - 1 : 0;
    ctx->entryLo0 = ctx->entryLo1 = ctx->context = ctx->pageMask = ctx->entryHi = 0;
    ps2SetReturnS32(ctx, 0);
}

// Searches guest memory word by word for a value and returns the address of the first word that
// holds it, or 0. Values that differ only in their kernel segment count as equal.
void FindAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t start = ps2ArgU32(ctx, 0);
    const uint32_t end = ps2ArgU32(ctx, 1);
    const uint32_t target = ps2ArgU32(ctx, 2);
    // The start rounds up and the end rounds down, so each scanned word lies wholly inside the
    // request. From 0x1001 to 0x1013 the words read are 0x1004, 0x1008 and 0x100C.
    const uint32_t alignedStart = (start + 3u) & ~3u;
    const uint32_t alignedEnd = end & ~3u;
    const uint32_t targetNorm = normalised(target);

    uint32_t result = 0;
    uint32_t scanned = 0;
    bool allZero = true;
    bool aborted = false;
    uint32_t abortedAt = 0;
    std::vector<std::pair<uint32_t, uint32_t>> firstWords, nonZero;
    std::vector<std::tuple<uint32_t, uint32_t, bool>> matches;
    for (uint32_t address = alignedStart; address < alignedEnd; address += 4) {
        const uint8_t* word = guestRange(rdram, runtime, address, 4);
        if (word == nullptr) {
            // An unmapped word ends the scan but does not discard a match found before it.
            aborted = true;
            abortedAt = address;
            break;
        }
        uint32_t value;
        std::memcpy(&value, word, 4);
        ++scanned;
        if (firstWords.size() < 8) firstWords.emplace_back(address, value);
        if (value != 0) {
            allZero = false;
            if (nonZero.size() < 8) nonZero.emplace_back(address, value);
        }
        const bool exact = value == target;
        // With target 0x80100000, a word of 0x00100000 or 0xA0100000 matches as an alias; only
        // 0x80100000 itself is exact.
        if (exact || normalised(value) == targetNorm) {
            // Only the first match becomes the result. The scan still runs to the end, because the
            // log line reports totals and up to four matches.
            if (result == 0) result = address;
            if (matches.size() < 4) matches.emplace_back(address, value, exact);
        }
        if (address > 0xFFFFFFFBu) break;
    }

    const bool hit = result != 0;
    // Hits and misses have separate budgets, so a run of misses cannot use up the lines meant for
    // hits.
    static uint32_t hitBudget = 0;
    static uint32_t missBudget = 0;
    if (hit ? kivoLogBudget(hitBudget, 16, "FindAddress:hit") : kivoLogBudget(missBudget, 128, "FindAddress:miss")) {
        std::ostringstream line;
        line << "[FindAddress:" << (hit ? "hit" : "miss") << "] pc=" << hex(ctx->pc) << " start=" << hex(start)
             << " end=" << hex(end) << " alignedStart=" << hex(alignedStart) << " alignedEnd=" << hex(alignedEnd)
             << " target=" << hex(target) << " targetNorm=" << hex(targetNorm) << " result=" << hex(result)
             << " scannedWords=" << scanned << " allZero=" << (allZero ? "true" : "false")
             << " aborted=" << (aborted ? "true" : "false");
        if (aborted) line << " abortedAddr=" << hex(abortedAt);
        line << "\n  firstWords:";
        for (const auto& [a, v] : firstWords) line << " [" << hex(a) << "]=" << hex(v);
        if (firstWords.empty()) line << " none";
        line << "\n  nonZeroSample:";
        for (const auto& [a, v] : nonZero) line << " [" << hex(a) << "]=" << hex(v);
        if (nonZero.empty()) line << " none";
        line << "\n  matches:";
        for (const auto& [a, v, exact] : matches) line << " [" << hex(a) << "]=" << hex(v) << (exact ? "(exact)" : "(alias)");
        if (matches.empty()) line << " none";
        line << '\n';
        report(line.str());
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(result));
}

void GetThreadTLS(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = *runtime->eeScheduler();
    s.bindMainContextForSyscall(*ctx, rdram);
    GuestThread* t = s.currentThread();
    if (t == nullptr || rdram == nullptr) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    // An offset of 0 means the thread has no block yet, which works because real blocks start at
    // 0x40000. Later calls on the same thread skip the search and return the same block.
    if (t->tlsOffset == 0) {
        // The counter cycles through 256 blocks; one still held by a live thread is passed over, so
        // two threads never share local storage. With all 256 held the call has none to give.
        uint32_t offset = 0;
        {
            std::lock_guard<std::mutex> lock(g_tls_mutex);
            for (uint32_t tries = 0; tries < kTlsBlocks && offset == 0; ++tries) {
                // The mask wraps the counter within the 256 blocks: a count of 257 selects block
                // 1, at 0x40100, and the highest block is at 0x4FF00. Because 256 divides 2^32,
                // the sequence stays even when the counter itself overflows.
                const uint32_t candidate = kTlsBase + kTlsBlockSize * (g_tls_index++ & (kTlsBlocks - 1));
                if (!s.tlsOffsetHeld(candidate)) offset = candidate;
            }
        }
        if (offset == 0) {
            ps2SetReturnS32(ctx, 0);
            return;
        }
        // Cleared on allocation because the block may have belonged to an earlier thread.
        std::memset(rdram + offset, 0, kTlsBlockSize);
        t->tlsOffset = offset;
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(t->tlsOffset));
}

void Copy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t length = ps2ArgU32(ctx, 2);
    // A zero length succeeds before either address is looked at, so it returns 0 even for unmapped
    // ones.
    if (rdram == nullptr || length == 0) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    uint8_t* destination = guestRange(rdram, runtime, ps2ArgU32(ctx, 0), length);
    const uint8_t* source = guestRange(rdram, runtime, ps2ArgU32(ctx, 1), length);
    // Both ranges whole or nothing is copied; overlapping ranges copy as if through a buffer.
    if (destination == nullptr || source == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    std::memmove(destination, source, length);
    ps2SetReturnS32(ctx, 0);
}

void GetEntryAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Call n has its word at 0x80011F80 + 4n, so call 60 is read from 0x80012070. These are the
    // words setEeSyscallOverride writes. A word that cannot be reached gives 0.
    const uint32_t address = 0x80011F80u + 4u * ps2ArgU32(ctx, 0);
    const uint8_t* word = rdram != nullptr ? guestRange(rdram, runtime, address, 4) : nullptr;
    uint32_t value = 0;
    if (word != nullptr) std::memcpy(&value, word, 4);
    ps2SetReturnS32(ctx, static_cast<int32_t>(value));
}

void RegisterExitHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t function = ps2ArgU32(ctx, 0);
    if (function == 0) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    EeScheduler& s = *runtime->eeScheduler();
    s.bindMainContextForSyscall(*ctx, rdram);
    // Filed under the calling thread's id. Registrations accumulate, so one thread may hold
    // several, the same function included.
    ps2_kernel_state::addEeExitHandler(*runtime, s.currentThreadId(), function, ps2ArgU32(ctx, 1));
    ps2SetReturnS32(ctx, 0);
}

void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A handler of 0 removes the override. The guest gets 0 back in either case.
    if (runtime != nullptr) ps2_kernel_state::setEeSyscallOverride(*runtime, rdram, ps2ArgU32(ctx, 0), ps2ArgU32(ctx, 1));
    ps2SetReturnS32(ctx, 0);
}

// False means that no guest handler took the call.
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr || ctx == nullptr) return false;
    uint32_t handler = 0;
    if (!ps2_kernel_state::findEeSyscallOverride(*runtime, number, handler) || handler == 0) return false;
    EeScheduler& s = *runtime->eeScheduler();
    s.bindMainContextForSyscall(*ctx, rdram);
    // A guest handler may make the very call it replaces. While its invocation is pending this
    // refuses a second one, which prevents endless recursion. The check is by number, so a handler
    // can still reach a different overridden call.
    if (s.hasInvocation(GuestInvocationKind::SyscallOverride, number)) return false;
    // An override whose address has no function to run still counts as handled, with -1 as the
    // result.
    if (!runtime->hasFunction(handler)) {
        ps2SetReturnS32(ctx, -1);
        return true;
    }
    GuestInvocation inv;
    inv.kind = GuestInvocationKind::SyscallOverride;
    inv.tag = number;
    // The handler starts from a copy of the caller's registers, so it sees the original arguments.
    // Only the program counter, stack pointer and return address are replaced.
    inv.context = *ctx;
    inv.context.pc = handler;
    inv.context.gpr[29].s64[0] = static_cast<int32_t>(s.invocationStackTop());
    inv.context.gpr[31].s64[0] = 0;
    // Copies only register 2, the return value, from the handler's final registers; its other
    // register changes are not carried over by this step.
    inv.completion = [](const R5900Context& finished, R5900Context& resumed) { resumed.gpr[2] = finished.gpr[2]; };
    s.invokeCurrent(std::move(inv));
}

void initializeGuestKernelState(uint8_t* rdram, PS2Runtime* runtime) {
    if (runtime != nullptr) ps2_kernel_state::initializeEeKernelState(*runtime, rdram);
}

std::span<const SyscallEntry> setupSyscallTable() {
    // Static storage is required, since the returned span refers to the table without owning it.
    static constexpr SyscallEntry kTable[] = {
        {60, SetupThread},   {61, SetupHeap}, {62, EndOfHeap},       {90, Copy},        {91, GetEntryAddress},
        {116, SetSyscall},   {127, GetMemorySize}, {130, InitTLB},   {131, FindAddress},
    };
    return kTable;
}

namespace {
// Linking this unit (through its table) brings the guest-installed system calls with it.
const bool g_overridesInstalled = [] {
    setSyscallOverrideDispatcher(&dispatchSyscallOverride);
    return true;
}();
}  // namespace

}  // namespace ps2_syscalls

// ---- Kernel state kept by the runtime -----------------------------------------------------------

namespace ps2_kernel_state {
namespace {

// The physical offset of 0x80011F80, the address GetEntryAddress reads from.
constexpr uint32_t kVectorTable = 0x11F80;
constexpr uint32_t kVectorTableEnd = 0x80000;

// The guest offset of call n's vector-table word, or nothing outside the first 512 KiB.
std::optional<uint32_t> vectorOffset(uint32_t number) {
    // The number is taken as signed, so 0xFFFFFFFF means -1 and gives 0x11F7C, just below the
    // table. Working in 64 bits keeps large numbers from wrapping into range; the highest one
    // accepted is 0x1B81F, whose word ends exactly at 0x80000.
    const int64_t offset = int64_t{kVectorTable} + 4 * int64_t{static_cast<int32_t>(number)};
    if (offset < 0 || offset + 4 > kVectorTableEnd) return std::nullopt;
    return static_cast<uint32_t>(offset);
}

void writeWord(uint8_t* guestMemory, uint32_t offset, uint32_t value) {
    if (uint8_t* word = ps2_guest::pointer(guestMemory, offset, 4)) std::memcpy(word, &value, 4);
}

// Set once any runtime of the process installed an override. Every system call asks for one, and
// until a game installs any, that answer needs neither the lock nor the map.
std::atomic<bool> s_anyEeSyscallOverride{false};

}  // namespace

// Keeps three things in step under one lock: the map that dispatch consults, the word the guest
// can read, and the record of that word in kernelWords.
void setEeSyscallOverride(PS2Runtime& runtime, uint8_t* guestMemory, uint32_t number, uint32_t handler) {
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    if (handler != 0) {
        s_anyEeSyscallOverride.store(true, std::memory_order_release);
        runtime.syscallOverrides[number] = handler;
    } else {
        // The process-wide flag stays set after a removal, because other overrides, or other
        // runtimes, may still need the lookup.
        runtime.syscallOverrides.erase(number);
    }
    // Without guest memory the override still takes effect; initializeEeKernelState writes its
    // word later from the map.
    if (guestMemory == nullptr) return;
    const auto offset = vectorOffset(number);
    // A number outside the vector range can still be overridden for dispatch; it simply has no
    // word in guest memory.
    if (!offset) return;
    writeWord(guestMemory, *offset, handler);
    if (handler != 0) {
        runtime.kernelWords[*offset] = handler;
    } else {
        runtime.kernelWords.erase(*offset);
    }
}

// The handler argument is written only on success, so a caller should set it beforehand, as
// dispatchSyscallOverride does.
bool findEeSyscallOverride(PS2Runtime& runtime, uint32_t number, uint32_t& handler) {
    if (!s_anyEeSyscallOverride.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    const auto it = runtime.syscallOverrides.find(number);
    if (it == runtime.syscallOverrides.end()) return false;
    handler = it->second;
    return true;
}

void initializeEeKernelState(PS2Runtime& runtime, uint8_t* guestMemory) {
    if (guestMemory == nullptr) return;
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    // Words from the previous set-up are zeroed first, including any not about to be rewritten.
    // Doing this after the writes below would erase the new values.
    for (const auto& [offset, value] : runtime.kernelWords) writeWord(guestMemory, offset, 0);
    runtime.kernelWords.clear();
    // The upper and lower halves of 0x80011F80, the vector table's kernel-segment address.
    writeWord(guestMemory, 0x2F0, 0x8001);
    writeWord(guestMemory, 0x2F8, 0x1F80);
    runtime.kernelWords[0x2F0] = 0x8001;
    runtime.kernelWords[0x2F8] = 0x1F80;
    // Overrides outlive a re-initialisation, so their words are put back from the map.
    for (const auto& [number, handler] : runtime.syscallOverrides) {
        if (const auto offset = vectorOffset(number)) {
            writeWord(guestMemory, *offset, handler);
            runtime.kernelWords[*offset] = handler;
        }
    }
}

void addEeExitHandler(PS2Runtime& runtime, int threadId, uint32_t function, uint32_t argument) {
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    runtime.exitHandlers[static_cast<uint32_t>(threadId)].emplace_back(function, argument);
}

// Removes the thread's handlers as it returns them, in registration order, so a second call yields
// an empty list. The entries are copied out under the lock, leaving the caller free to work
// through them without holding it.
std::vector<EeExitHandlerRegistration> takeEeExitHandlers(PS2Runtime& runtime, int threadId) {
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    std::vector<EeExitHandlerRegistration> out;
    const auto it = runtime.exitHandlers.find(static_cast<uint32_t>(threadId));
    if (it == runtime.exitHandlers.end()) return out;
    out.reserve(it->second.size());
    for (const auto& [function, argument] : it->second) out.push_back({function, argument});
    runtime.exitHandlers.erase(it);
    return out;
}

// Discards the handlers without handing them over, so a later thread with the same id does not
// inherit them. An id with none is accepted.
void removeEeExitHandlers(PS2Runtime& runtime, int threadId) {
    std::lock_guard<std::mutex> lock(runtime.kernelStateMutex);
    runtime.exitHandlers.erase(static_cast<uint32_t>(threadId));
}

}  // namespace ps2_kernel_state

// PS2Runtime's face of its kernel state.
void PS2Runtime::setEeSyscallOverride(uint8_t* guestMemory, uint32_t number, uint32_t handler) {
    // The namespace must be spelled out in these forwarders: inside the class the bare name finds
    // the member itself, which hides the free function.
    ps2_kernel_state::setEeSyscallOverride(*this, guestMemory, number, handler);
}
bool PS2Runtime::findEeSyscallOverride(uint32_t number, uint32_t& handler) {
    return ps2_kernel_state::findEeSyscallOverride(*this, number, handler);
}
void PS2Runtime::initializeEeKernelState(uint8_t* guestMemory) {
    ps2_kernel_state::initializeEeKernelState(*this, guestMemory);
}
void PS2Runtime::addEeExitHandler(int threadId, uint32_t function, uint32_t argument) {
    ps2_kernel_state::addEeExitHandler(*this, threadId, function, argument);
}
std::vector<PS2Runtime::EeExitHandlerRegistration> PS2Runtime::takeEeExitHandlers(int threadId) {
    return ps2_kernel_state::takeEeExitHandlers(*this, threadId);
}
void PS2Runtime::removeEeExitHandlers(int threadId) { ps2_kernel_state::removeEeExitHandlers(*this, threadId); }
