// Guest calls and jumps of translated code. A call becomes a nested host call of the target's
// translated function; whenever the scheduler wants the host thread back the dispatcher answers false
// instead, every translated frame returns at once, and the scheduler later re-enters at the context's
// pc through the resume points. Jumps never nest: the scheduler looks their target up.
//
// The diagnostics riding on the dispatcher (memory and register watches, call traces and dumps, the
// branch-to-0 report) cost one flag test per dispatch while they are off.
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_call_profile.h"
#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_host_thread.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"

// Takes a guest call or jump to its target and tells the translated caller whether to carry on.
// dispatchGuestBranch() sets pc, runs the diagnostics, charges cycles, then finds and runs the
// function; afterCall() judges from pc and the thread's unwind count whether the callee returned.
// dispatchDirectCallSlow() is the out-of-line way for direct calls: it settles the call mode,
// refreshes the thread's stack floor and either runs the function it was given or passes the call
// to dispatchGuestBranch(). kivoCallGuest() lets host code run a guest function in a loop of its
// own. Unwind count and stack floors are per thread, the diagnostic settings per process.
uint8_t g_ps2DirectCallMode = kPs2DirectCallsUnread;

namespace {

using Kind = PS2Runtime::GuestBranchKind;

// Other kinds are treated as jumps: they are not profiled, traced or checked for host stack, and
// they end in an unwind.
bool isCallKind(Kind kind) { return kind == Kind::DirectCall || kind == Kind::IndirectCall; }

// Every false answer counts as an unwind, including the ones decided after a callee returned with pc
// somewhere else. Otherwise an enclosing dispatch whose callee left pc at its own target (a callee
// that jumped back to its entry through a nested call that answered false) would mistake it for a
// replacement that never touched pc and claim the call completed.
bool unwind() {
    ++g_guestUnwinds;
    return false;
}

// The inline checkpoint of dispatchGuestBranch: the same test as eeCheckpointDue with a cost of 8.
// True when the scheduler wants the host thread back.
inline bool dispatchCheckpointDue(PS2Runtime& runtime) {
    EeCycleState* state = runtime.cycleState;
    // Without cycle accounting nothing is charged and the checkpoint is never due.
    if (state == nullptr) return false;
    state->charge(EeScheduler::kDispatchCycles);
    // The scheduler is asked only when the cheap test on the counters says so; the charge above is
    // made either way.
    return state->needsSlowCheck() && runtime.eeScheduler()->checkpointDueSlow();
}

// PS2Runtime::requestStop also sets the scheduler's flag, which lives next to the cycle counters the
// dispatcher touches anyway; the runtime's own flag only matters while no scheduler exists.
inline bool stopRequested(const PS2Runtime& runtime) {
    const EeCycleState* state = runtime.cycleState;
    return state != nullptr ? state->stopRequested() : runtime.isStopRequested();
}

// What the caller of a dispatch does next, judged from where the callee left pc. p0 is the target
// (pc before the call), unwinds0 the unwind count before it.
bool afterCall(PS2Runtime& runtime, R5900Context* ctx, uint32_t p0, uint32_t returnAddress, uint64_t unwinds0) {
    // Comes first, so a stop request unwinds even a call that completed.
    if (stopRequested(runtime)) return unwind();
    const uint32_t p = ctx->pc;
    // Tested ahead of the comparisons below, so a pc of 0 unwinds even where the target or the
    // return address is 0.
    if (p == 0) return unwind();
    // Take target 0x200000 and return address 0x100008. A callee that leaves pc at 0x100008 has
    // returned; one that leaves 0x200040 has not. A pc still at 0x200000 is ambiguous, and the
    // unwind count decides: unchanged means pc was not maintained, raised means something below
    // asked to unwind.
    if (p == p0) {
        if (g_guestUnwinds == unwinds0) {
            // A replacement that does not maintain pc: the call completed.
            ctx->pc = returnAddress;
            return true;
        }
        // After a nested unwind, pc at the target passes for a return only if the guest called its
        // own return address.
        return p0 == returnAddress ? true : unwind();
    }
    return p == returnAddress ? true : unwind();
}

uint64_t vblankCounter(PS2Runtime& runtime) { return runtime.memory().gsRegisters.vblankCount; }

int32_t currentThreadId(PS2Runtime& runtime) {
    const EeScheduler* scheduler = runtime.eeScheduler();
    return scheduler != nullptr ? scheduler->currentThreadId() : 0;
}

void writeOutputAndLog(const std::string& text) {
    std::cout << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

uint32_t mainMemoryWord(const uint8_t* memory, uint32_t address) {
    // Addresses above 32 MiB read as 0 instead of being folded into memory. The mask below rounds
    // down to a word, so 0x100006 reads the word at 0x100004.
    if (memory == nullptr || address > 0x1FFFFFFu) return 0;
    uint32_t value;
    std::memcpy(&value, memory + (address & 0x1FFFFFCu), 4);
    return value;
}

// ---- Diagnostic settings, read once -------------------------------------------------------------

struct WatchChange {
    struct Entry {
        uint32_t address;
        bool scratchpad;
        // Starts at zero, so a block that already holds something else is reported as a change at
        // the first dispatch.
        std::array<uint32_t, 4> last{};
    };
    std::vector<Entry> entries;
    // Limits the reports, not the tracking.
    uint64_t limit = 200;
    uint64_t reported = 0;
    // The branch dispatched before the present one. A change was made somewhere between the two,
    // which narrows down the code that wrote it.
    uint32_t lastSource = 0;
    // KIVO_WATCH_CHANGE_DUMP: the report number N whose change writes a guest dump to the path.
    uint64_t dumpAt = 0;
    std::string dumpPath;
};

// "0x200010,0x70000020:50" watches two 16-byte blocks and stops after 50 reports. The dump
// variable is read only when the watch variable is set.
WatchChange& watchChange() {
    static WatchChange watch = [] {
        WatchChange w;
        auto text = kivo::env::get("KIVO_WATCH_CHANGE");
        if (!text) return w;
        std::string list = *text;
        if (const auto colon = list.find(':'); colon != std::string::npos) {
            w.limit = std::strtoull(list.c_str() + colon + 1, nullptr, 0);
            list.resize(colon);
        }
        std::istringstream pieces(list);
        for (std::string piece; std::getline(pieces, piece, ',');) {
            if (piece.empty()) continue;
            // Rounded down to 16 bytes: 0x20001C watches the block at 0x200010.
            const uint32_t address = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 0)) & 0xFFFFFFF0u;
            const bool scratchpad = (address >= 0x70000000u && address <= 0x70003FFFu) ||
                                    (address >= 0xF0000000u && address <= 0xF0003FFFu);
            // Main memory addresses are folded into 32 MiB, so 0x80200010 becomes 0x200010 and a
            // 16-byte read at the highest block ends exactly at the end of memory. Scratchpad
            // addresses stay whole for the report and are reduced to an offset when read.
            w.entries.push_back({scratchpad ? address : (address & 0x1FFFFF0u), scratchpad, {}});
        }
        if (auto dump = kivo::env::get("KIVO_WATCH_CHANGE_DUMP")) {
            const auto colon = dump->find(':');
            const auto number = colon == std::string::npos ? std::nullopt : kivo::env::parseNumber(dump->substr(0, colon));
            // The first colon splits number from path, so the path may hold colons itself. Without
            // a colon there is no number, and the test stops before colon + 1 could wrap to 0.
            if (number && *number != 0 && colon + 1 < dump->size()) {
                w.dumpAt = *number;
                w.dumpPath = dump->substr(colon + 1);
            } else {
                std::cerr << "[watch-change] ignoring KIVO_WATCH_CHANGE_DUMP '" << *dump << "': expected N:path" << std::endl;
            }
        }
        return w;
    }();
    return watch;
}

struct WatchGprHi {
    // -1 means no register is watched. Register 0 is not accepted, as it reads as zero on this
    // processor.
    int reg = -1;
    uint64_t last = 0;
    uint32_t reported = 0;
    uint32_t lastSource = 0;
};

WatchGprHi& watchGprHi() {
    static WatchGprHi watch = [] {
        WatchGprHi w;
        auto n = kivo::env::strictNumber("KIVO_WATCH_GPR_HI");
        if (n && *n >= 1 && *n <= 31) w.reg = static_cast<int>(*n);
        return w;
    }();
    return watch;
}

struct CallTrace {
    std::vector<uint32_t> targets;
    uint64_t maxCalls = 2000;
    std::atomic<uint64_t> traced{0};
};

CallTrace& callTrace() {
    static CallTrace trace;
    // Filled in place by a second static because the atomic member makes CallTrace impossible to
    // copy or move out of an initialiser.
    static const bool loaded = [] {
        for (const std::string& piece : kivo::env::list("KIVO_TRACE_CALLS", ",")) {
            trace.targets.push_back(static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 0)));
        }
        trace.maxCalls = kivo::env::number("KIVO_TRACE_CALLS_MAX", 2000);
        return true;
    }();
    (void)loaded;
    return trace;
}

struct CallDump {
    uint32_t target;
    uint32_t source;  // 0 = any
    uint32_t reg;
    uint32_t bytes;
};

const std::vector<CallDump>& callDumps() {
    // "0x200000@0x100000:4:64" dumps 64 bytes from the address in r4 when the branch at 0x100000
    // calls 0x200000. A piece that lacks either colon is skipped without a message.
    static const std::vector<CallDump> dumps = [] {
        std::vector<CallDump> list;
        for (const std::string& piece : kivo::env::list("KIVO_TRACE_CALL_DUMP", ",")) {
            // target[@source]:register:bytes
            char* cursor = nullptr;
            CallDump d{};
            d.target = static_cast<uint32_t>(std::strtoul(piece.c_str(), &cursor, 0));
            if (*cursor == '@') d.source = static_cast<uint32_t>(std::strtoul(cursor + 1, &cursor, 0));
            if (*cursor != ':') continue;
            // The remainder keeps the number a valid register index: 36 becomes 4.
            d.reg = static_cast<uint32_t>(std::strtoul(cursor + 1, &cursor, 0)) % 32u;
            if (*cursor != ':') continue;
            d.bytes = std::min<uint32_t>(static_cast<uint32_t>(std::strtoul(cursor + 1, &cursor, 0)), 0x4000u);
            list.push_back(d);
        }
        return list;
    }();
    return dumps;
}

bool dispatchDiagnosticsOn() {
    static const bool on = kivo::env::get("KIVO_WATCH_CHANGE") || kivo::env::get("KIVO_WATCH_GPR_HI") ||
                           kivo::env::get("KIVO_TRACE_CALLS") || kivo::env::get("KIVO_TRACE_CALL_DUMP");
    return on;
}

[[gnu::noinline, gnu::cold]] bool readFullDispatch() {
    const auto direct = kivo::env::get("KIVO_DIRECT_CALLS");
    const bool off = direct && direct->rfind("0", 0) == 0;
    if (off) std::cerr << "[run] direct calls off (KIVO_DIRECT_CALLS=0): every call goes through the dispatcher\n";
    // The traces, the watches and the call profile hang on dispatchGuestBranch(), and a direct
    // call made inline would pass them by. Turning on one of them therefore sends all calls
    // through the dispatcher.
    return off || dispatchDiagnosticsOn() || kivo::env::get("KIVO_COACT").has_value();
}

// Settles g_ps2DirectCallMode on first use (and with it each thread's g_directCallFloor).
bool fullDispatchOn() {
    static const bool on = [] {
        const bool full = readFullDispatch();
        ps2SetDirectCallMode(full ? kPs2DirectCallsFull : kPs2DirectCallsDirect);
        return full;
    }();
    return on;
}

// ---- Diagnostics --------------------------------------------------------------------------------

void reportBranchToZero(PS2Runtime& runtime, R5900Context* ctx, uint32_t branchAddress, const char* operation) {
    static std::atomic<uint32_t> reported{0};
    static std::atomic<bool> dumped{false};
    if (kivoLogBudget(reported, 8, "ps2_runtime:1649")) {
        std::ostringstream line;
        line << "[run] branch to 0x0 (" << (operation != nullptr ? operation : "?") << ") from 0x" << std::hex
             << branchAddress << " ra=0x" << ctx->gpr[31].u32[0] << " sp=0x" << ctx->gpr[29].u32[0] << std::dec
             << " vsync=" << vblankCounter(runtime) << '\n';
        std::cerr << line.str() << std::flush;
    }
    // exchange() returns the previous value, so the register list and the memory dump are made
    // once per process, by the first thread to get here.
    if (!dumped.exchange(true)) {
        std::ostringstream line;
        line << "[run] branch to 0x0 GPRs:" << std::hex;
        for (int r = 1; r < 32; ++r) line << " r" << std::dec << r << "=0x" << std::hex << ctx->gpr[r].u32[0];
        line << '\n';
        std::cerr << line.str() << std::flush;
        std::error_code ignored;
        std::filesystem::create_directories("logs/tmp", ignored);
        writeGuestDump("logs/tmp/null_branch.bin", runtime.memory());
    }
}

// Memory is compared at dispatches, not at writes, so several writes to a block between two
// branches show up as one change.
void runWatchChange(PS2Runtime& runtime, const uint8_t* memory, uint32_t target, uint32_t branchAddress) {
    WatchChange& watch = watchChange();
    const uint8_t* scratchpad = runtime.memory().scratchpad;
    for (WatchChange::Entry& entry : watch.entries) {
        const uint8_t* base = entry.scratchpad ? scratchpad : memory;
        if (base == nullptr) continue;
        std::array<uint32_t, 4> now;
        // Scratchpad address 0x70000020 becomes offset 0x20.
        std::memcpy(now.data(), base + (entry.scratchpad ? (entry.address & 0x3FF0u) : entry.address), 16);
        if (now == entry.last) continue;
        if (watch.reported < watch.limit) {
            ++watch.reported;
            std::ostringstream line;
            // The words go out highest first, so that the four read as one 128-bit value.
            line << std::hex << "[watch-change] 0x" << entry.address << ' ' << entry.last[3] << ':' << entry.last[2]
                 << ':' << entry.last[1] << ':' << entry.last[0] << " -> " << now[3] << ':' << now[2] << ':' << now[1]
                 << ':' << now[0] << " at branch 0x" << branchAddress << " -> 0x" << target << " (previous branch 0x"
                 << watch.lastSource << ")" << std::dec << " vsync=" << vblankCounter(runtime) << '\n';
            writeOutputAndLog(line.str());
            // The count was raised above, so N = 1 dumps at the first report. An N beyond the
            // limit is never reached.
            if (watch.dumpAt != 0 && watch.reported == watch.dumpAt &&
                writeGuestDump(watch.dumpPath, runtime.memory())) {
                writeOutputAndLog("[watch-change] dumped guest state to " + watch.dumpPath + "\n");
            }
        }
        entry.last = now;
    }
    // Set after the loop so that all blocks reported in this pass name the same previous branch.
    watch.lastSource = branchAddress;
}

void runWatchGprHi(PS2Runtime& runtime, const R5900Context* ctx, uint32_t target, uint32_t branchAddress) {
    WatchGprHi& watch = watchGprHi();
    if (watch.reg < 0) return;
    // The upper half of the 128-bit register, which 64-bit operations on the lower half do not
    // show.
    const uint64_t now = ctx->gpr[watch.reg].u64[1];
    if (now != watch.last && watch.reported < 200) {
        ++watch.reported;
        std::ostringstream line;
        line << "[watch-gpr-hi] r" << watch.reg << std::hex << " hi 0x" << watch.last << " -> 0x" << now
             << " at branch 0x" << branchAddress << " -> 0x" << target << " (previous branch 0x" << watch.lastSource
             << ")" << std::dec << " vsync=" << vblankCounter(runtime) << '\n';
        writeOutputAndLog(line.str());
        watch.last = now;
    }
    watch.lastSource = branchAddress;
}

void runCallTrace(PS2Runtime& runtime, const uint8_t* memory, const R5900Context* ctx, uint32_t target,
                  uint32_t branchAddress) {
    CallTrace& trace = callTrace();
    if (std::find(trace.targets.begin(), trace.targets.end(), target) == trace.targets.end()) return;
    // Calls of traced targets go on being counted past the limit. Because the count is atomic, no
    // more than maxCalls lines appear even with several threads.
    if (trace.traced.fetch_add(1) >= trace.maxCalls) return;
    auto reg = [ctx](int r) { return ctx->gpr[r].u32[0]; };
    std::ostringstream line;
    line << std::hex << "[call] 0x" << target << " from 0x" << branchAddress << std::dec
         << " thread=" << currentThreadId(runtime) << std::hex << " a0=0x" << reg(4) << " a1=0x" << reg(5)
         << " a2=0x" << reg(6) << " a3=0x" << reg(7) << " t0=0x" << reg(8) << " t1=0x" << reg(9) << " a1.hi=0x"
         << ctx->gpr[5].s64[1] << " s0.hi=0x" << ctx->gpr[16].s64[1] << " [a0]=0x" << mainMemoryWord(memory, reg(4))
         << " [a1]=0x" << mainMemoryWord(memory, reg(5)) << std::dec << guestStringArgs(memory, ctx)
         << " vsync=" << vblankCounter(runtime)
         << traceCallHash(memory, reg(4)) << '\n';
    writeOutputAndLog(line.str());
}

void runCallDumps(PS2Runtime& runtime, const uint8_t* memory, const R5900Context* ctx, uint32_t target,
                  uint32_t branchAddress) {
    for (const CallDump& dump : callDumps()) {
        if (dump.target != target || (dump.source != 0 && dump.source != branchAddress)) continue;
        // The address is folded into main memory and rounded down to a word, so 0x80100006 dumps
        // from 0x100004. The line prints this result, not the raw register; register 0 means
        // address 0.
        const uint32_t a = (dump.reg >= 1 && dump.reg <= 31) ? (ctx->gpr[dump.reg].u32[0] & 0x1FFFFFCu) : 0u;
        std::ostringstream line;
        line << std::hex << "[call-dump] 0x" << target << " from 0x" << branchAddress << std::dec
             << " thread=" << currentThreadId(runtime) << " r" << dump.reg << "=0x" << std::hex << a << std::dec
             << " vsync=" << vblankCounter(runtime) << std::hex;
        // The 64-bit sum cannot wrap, so the dump stops at the end of memory. Steps are whole
        // words: a size of 6 prints two. Without memory only the heading line is written.
        for (uint32_t offset = 0; memory != nullptr && offset < dump.bytes && uint64_t{a} + offset < 0x2000000u;
             offset += 4) {
            if (offset % 16 == 0) line << "\n  +" << offset << ':';
            uint32_t word;
            std::memcpy(&word, memory + a + offset, 4);
            line << ' ' << word;
        }
        line << '\n';
        writeOutputAndLog(line.str());
    }
}

}  // namespace

std::string traceCallHash(const uint8_t* memory, uint32_t address) {
    static const uint64_t count = kivo::env::number("KIVO_TRACE_CALL_HASH", 0);
    if (count == 0 || memory == nullptr) return {};
    // 64-bit FNV-1a over the bytes at the address. Differing hashes in two trace lines show that
    // the argument's data changed between the calls.
    uint64_t hash = 0xCBF29CE484222325ull;
    const uint32_t start = address & 0x1FFFFFFu;
    // Cut at the end of main memory: 64 bytes asked for at 0x1FFFFF0 hash the last 16.
    const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, kPs2MainMemorySize);
    for (uint64_t k = start; k < end; ++k) {
        hash ^= memory[k];
        hash *= 0x100000001B3ull;
    }
    char text[32];
    std::snprintf(text, sizeof(text), " hash=%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The highest address sends a thread's first direct call to dispatchDirectCallSlow(), which puts
// the real floor here if inline calls are allowed.
constinit thread_local uintptr_t g_directCallFloor __attribute__((tls_model("local-exec"))) = ~uintptr_t{0};

namespace {

// Set only through ps2SetHostStackFloor, which keeps g_directCallFloor in step with it.
constinit thread_local uintptr_t g_hostStackFloor __attribute__((tls_model("local-exec"))) = 0;

// Inlined so that the frame address is that of the function asking. The stack grows downwards, and
// a floor of 0, the initial value, is never undercut, so a thread that set none is not checked.
[[gnu::always_inline]] inline bool hostStackLow() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < g_hostStackFloor;
}

[[noreturn]] void hostStackExhausted(uint32_t target, uint32_t callAddress) {
    char text[224];
    std::snprintf(text, sizeof(text),
                  "guest calls nested too deep: the host stack of this thread is exhausted at the call to "
                  "0x%x from 0x%x (%llu MiB; KIVO_GAME_STACK_MB sets it)",
                  target, callAddress, static_cast<unsigned long long>(ps2GameStackBytes() >> 20));
    throw std::runtime_error(text);
}

}  // namespace

// Both floors are thread-local, so this has to run on the thread whose stack it describes.
void ps2SetHostStackFloor(uintptr_t floor) {
    g_hostStackFloor = floor;
    g_directCallFloor = ~uintptr_t{0};  // the next direct call goes out of line and takes the new floor
}

// Pairs with kivoEndHostCall(), which has to run on every way out; kivoCallGuest() uses a
// destructor for that.
void kivoBeginHostCall(PS2Runtime& runtime) {
    if (runtime.cycleState != nullptr) runtime.cycleState->enterHostCall();
}

void kivoEndHostCall(PS2Runtime& runtime) {
    if (runtime.cycleState != nullptr) runtime.cycleState->leaveHostCall();
}

// A target inside the overlay window is accepted as bound only when fromOverlay is set. Otherwise
// dispatchGuestBranch() looks up what is loaded there now.
bool PS2Runtime::dispatchDirectCallSlow(uint8_t* memory, R5900Context* ctx, TranslatedFunction fn, uint32_t target,
                                        uint32_t callAddress, uint32_t returnAddress, bool fromOverlay) {
    if (hostStackLow()) hostStackExhausted(target, callAddress);
    // The next calls of this thread stay inline while the mode allows it and the stack lasts.
    g_directCallFloor = fullDispatchOn() ? ~uintptr_t{0} : g_hostStackFloor;
    // A binding made at translation time is only trusted while nothing could have changed it: no
    // replacement shares the target's bit and no overlay decides what lives there.
    if (fullDispatchOn() || fn == nullptr || ps2AddressMaybeReplaced(target) ||
        (!fromOverlay && ps2InOverlayWindow(target))) {
        return dispatchGuestBranch(memory, ctx, target, callAddress, returnAddress, GuestBranchKind::DirectCall, "JAL");
    }
    // A trusted binding that came here for the first-use read or for want of a scheduler.
    ctx->pc = target;
    // pc already names the target, so if the scheduler takes over here the guest resumes at the
    // callee's entry and the call is not lost.
    if (dispatchCheckpointDue(*this)) return unwind();
    ps2RecordDispatch(target);
    // Read after the checkpoint and just before the call, so that only unwinds from inside the
    // callee make a difference in afterCall().
    const uint64_t unwinds0 = g_guestUnwinds;
    fn(memory, ctx, this);
    return afterCall(*this, ctx, target, returnAddress, unwinds0);
}

// Gives afterCall() to callers that ran the function themselves; unwinds0 has to be read before
// that function starts.
bool PS2Runtime::dispatchAfterCallSlow(R5900Context* ctx, uint32_t target, uint32_t returnAddress,
                                       uint64_t unwinds0) {
    return afterCall(*this, ctx, target, returnAddress, unwinds0);
}

bool PS2Runtime::dispatchGuestBranch(uint8_t* memory, R5900Context* ctx, uint32_t target, uint32_t branchAddress,
                                     uint32_t returnAddress, GuestBranchKind kind, const char* operation) {
    // Set before anything can return, so an unwind at the checkpoint below leaves the context
    // ready to resume at the target.
    ctx->pc = target;
    const bool call = isCallKind(kind);
    if (call && hostStackLow()) [[unlikely]] hostStackExhausted(target, branchAddress);
    // Counted ahead of the checkpoint, so a call that it puts off is already in the profile.
    if (call) kivoCoactCount(memory, target, vblankCounter(*this));

    if (dispatchDiagnosticsOn() || target == 0) [[unlikely]] {
        if (target == 0) reportBranchToZero(*this, ctx, branchAddress, operation);
        if (dispatchDiagnosticsOn()) {
            runWatchChange(*this, memory, target, branchAddress);
            runWatchGprHi(*this, ctx, target, branchAddress);
            // Jumps feed the two watches as well, but traces and argument dumps are for calls.
            if (call) {
                runCallTrace(*this, memory, ctx, target, branchAddress);
                runCallDumps(*this, memory, ctx, target, branchAddress);
            }
        }
    }

    if (dispatchCheckpointDue(*this)) return unwind();

    if (call) {
        TranslatedFunction fn = nullptr;
        // What is loaded in the overlay window takes precedence; the table serves when the overlay
        // lookup finds nothing.
        if (ps2InOverlayWindow(target)) fn = overlayFunctionSlow(target, memory);
        if (fn == nullptr) fn = ps2TableFunction(target);
        if (fn != nullptr) {
            ps2RecordDispatch(target);
            const uint64_t unwinds0 = g_guestUnwinds;
            fn(memory, ctx, this);
            return afterCall(*this, ctx, target, returnAddress, unwinds0);
        }
        reportMissingFunction(memory, ctx, target, branchAddress, kind, operation);
        // Policy 3 skips the call and carries on as if it had returned. Policy 1 puts pc back on
        // the target before unwinding, while the default unwinds with pc as
        // reportMissingFunction() left it.
        switch (missingFunctionPolicy()) {
            case 3:
                ctx->pc = returnAddress;
                return true;
            case 1:
                ctx->pc = target;
                return unwind();
            default:
                return unwind();
        }
    }

    // A jump to a missing target is reported here but still handed to the scheduler, with pc set
    // to the target again after the report.
    if (!hasFunction(target)) reportMissingFunction(memory, ctx, target, branchAddress, kind, operation);
    ctx->pc = target;
    return unwind();
}

bool kivoCallGuest(PS2Runtime& runtime, uint8_t* guestMemory, R5900Context& ctx, uint32_t entry,
                   uint32_t returnAddress, uint32_t maxSteps, uint32_t* stepsOut) {
    // The bracket and the step count are settled on every way out, exceptions included.
    struct Bracket {
        PS2Runtime& runtime;
        // A reference to the loop's counter, so the destructor stores the count reached at the
        // moment of leaving.
        uint32_t& steps;
        uint32_t* stepsOut;
        ~Bracket() {
            kivoEndHostCall(runtime);
            if (stepsOut != nullptr) *stepsOut = steps;
        }
    };
    uint32_t steps = 0;
    kivoBeginHostCall(runtime);
    Bracket bracket{runtime, steps, stepsOut};

    ctx.pc = entry;
    // Sign-extended as the processor keeps 32-bit addresses in 64-bit registers: 0x80100000
    // becomes 0xFFFFFFFF80100000.
    ctx.gpr[31].s64[0] = static_cast<int32_t>(returnAddress);
    // With no steps allowed nothing runs, yet pc and the return register have been set.
    if (maxSteps == 0) return entry == returnAddress;
    while (true) {
        // Tested before anything runs, so an entry equal to the return address succeeds with 0
        // steps, and before the test for 0, so a return address of 0 still counts as reached.
        if (ctx.pc == returnAddress) return true;
        if (runtime.isStopRequested() || ctx.pc == 0) return false;
        // A step is one host call of a translated function, not one instruction. If the function
        // unwinds early, the next pass looks up the pc it left and goes on from there.
        TranslatedFunction fn = runtime.lookupFunction(ctx.pc);
        fn(guestMemory, &ctx, &runtime);
        // With maxSteps 3, the third function still succeeds if it ends at the return address;
        // otherwise the answer is false and pc stays where the guest stopped.
        if (++steps >= maxSteps) return ctx.pc == returnAddress;
    }
}
