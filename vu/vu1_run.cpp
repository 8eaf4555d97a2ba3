// PS2Runtime::runVu1: every VU1 start and continue that VIF1 issues, on the core KIVO_VU1_CORE names.
// "accurate" runs the cycle-level interpreter alone; every other core tries a native handler first,
// then runs the lean driver, with the translated chunks that own the current code unless it is
// "lean". The D and T stop bits go to VPU_STAT of the context the run belongs to.
//
// One run at a time, on "GameThread", the VU1 thread or the asynchronous DMA thread: the callers
// serialise them, so the statics here are not locked (but for the hand-over set).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vif.h"
#include "vu/vu1_check.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_thread.h"
#include "vu/vu1hle.h"
#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

// The last 32 runs of the lean driver. Runs on the accurate core, and runs a native handler
// finishes alone, return before a record is written and leave no trace here.
Vu1RunRecord g_vu1RunRing[32];
// Counts the records ever written; the slot is this value modulo 32, so it also tells how much of
// the ring is filled.
uint64_t g_vu1RunSeq = 0;

// Prints the ring oldest first. With 40 runs recorded, k goes from 8 to 39, which reads slots 8 to
// 31 and then 0 to 7.
void ps2Vu1RunRingDump() {
    std::string line = "[vu1-ring]";
    const uint64_t count = std::min<uint64_t>(g_vu1RunSeq, 32);
    for (uint64_t k = g_vu1RunSeq - count; k < g_vu1RunSeq; ++k) {
        const Vu1RunRecord& r = g_vu1RunRing[k % 32];
        char entry[96];
        // A start at 0x100 that stopped at 0x1f8 with top 0x20 after 512 cycles reads "
        // S100->1f8(t20 512)"; a run that did not end has " unf" before the cycles.
        std::snprintf(entry, sizeof(entry), " %c%x->%x(t%x%s %llu)", r.isStart ? 'S' : 'C', r.entryPc, r.stopPc, r.top,
                      r.ended ? "" : " unf", static_cast<unsigned long long>(r.cycles));
        line += entry;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Takes over what a run on another thread published through writeBack in runVu1. The exchange
// leaves zero behind, so one publication is merged once and cannot later overwrite newer bits of
// the context.
void ps2MergeVu1StopBits(R5900Context& ctx) {
    const uint32_t published = g_mtvuVpuStat.exchange(0, std::memory_order_acq_rel);
    // Bit 31 marks a published value. Without it, a run that cleared both stop bits would look the
    // same as no run at all: 0x80000000 clears D and T, 0x80000200 sets D and clears T, 0 changes
    // nothing.
    if (published & 0x80000000u) {
        constexpr uint32_t stopBits = (1u << 9) | (1u << 10);
        ctx.vpuStat = (ctx.vpuStat & ~stopBits) | (published & stopBits);
    }
}

namespace {

enum class Vu1Core : uint8_t { Accurate = 0, Lean = 1, Chunks = 2, Checked = 3 };
// VPU_STAT bits 9 and 10, the D-bit and T-bit stop flags of VU1.
constexpr uint32_t kStopBits = (1u << 9) | (1u << 10);

// An unset or unknown name selects the chunks. runVu1 keeps the result in a static, so the line
// below is printed once and a later change of the variable has no effect.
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
    std::fprintf(stderr, "[vu1] core: %s (%llu chunks linked)\n", text,
                 static_cast<unsigned long long>(vu1jit::registeredChunkCount()));
    return core;
}

uint32_t budgetCycles() {
    const uint64_t value = kivo::env::number("KIVO_VU1_BUDGET", 0);
    // A value that does not fit 32 bits takes the default of 65536 cycles too, since a plain cast
    // would turn 0x100000000 into a budget of 0.
    return value == 0 || value > 0xFFFFFFFFu ? 0x10000u : static_cast<uint32_t>(value);
}

// 0 turns the native handlers off, 1 uses them, 2 compares them with the program. Unset means 1.
// The number is read in base 10, so "0" and text without leading digits both give 0.
uint32_t hleModeFromEnv() {
    const std::optional<std::string> value = kivo::env::get("KIVO_VU1_HLE");
    if (!value) return 1;
    if (*value == "check") return 2;
    return std::strtol(value->c_str(), nullptr, 10) != 0 ? 1 : 0;
}

// VU1 runs on the VU1 thread and on the asynchronous DMA thread must not touch the live guest
// context: each thread keeps one of its own, with the reset values of the main context.
R5900Context& threadContext() {
    // The initialiser runs on a thread's first call. The context then lives as long as the thread,
    // so its vpuStat carries over from one run to the next.
    thread_local R5900Context context = [] {
        R5900Context c{};
        ps2ResetContextMain(c);
        return c;
    }();
    return context;
}

struct WordCondition {
    uint32_t address, value;
};

// The diagnostics around a run; every switch is read once, on the first non-accurate run.
struct Diagnostics {
    std::optional<std::string> unfinishedDir = kivo::env::get("KIVO_VU1_SAVE_UNFINISHED");
    std::optional<std::string> rawKickDir = kivo::env::get("KIVO_VU1_SAVE_RAWKICK");
    std::optional<std::string> profileDir = kivo::env::get("KIVO_VU1_PROFILE");
    std::optional<std::string> contDumpDir = kivo::env::get("KIVO_TRACE_VU1_CONT_DUMP");
    std::vector<uint32_t> traceContPcs;
    // The conditions are joined by "and"; an empty list holds. They gate the continue trace, the
    // budget report and the saving of unfinished runs.
    std::vector<WordCondition> contWhen;
    std::map<uint32_t, uint32_t> tracedConts;
    // Text of the run before this one, kept up to date only while continue tracing is on.
    std::string previousRun;
    bool verifyChunks = kivo::env::get("KIVO_VU1_VERIFY_CHUNKS").has_value();
    uint32_t reportUnfinished = static_cast<uint32_t>(kivo::env::number("KIVO_VU1_REPORT_UNFINISHED", 0));
    uint32_t reportedUnfinished = 0;
    uint64_t unfinishedSaved = 0;
    // VU1 data memory as it was before the run. Programs change that memory in place, so a vector
    // that can be replayed needs this copy. It is filled only when needData says so.
    std::vector<uint8_t> dataBefore;
    // Raw-kick runs and the run before each (KIVO_VU1_SAVE_RAWKICK), entry vectors (KIVO_VU1_SAVE_ENTRY).
    uint64_t rawKickSaved = 0, rawKickRuns = 0;
    std::vector<uint8_t> prevData;
    VU1State prevEntry{};
    uint32_t prevEntryPc = 0;
    // A run entering at saveEntry is saved when it stops anywhere but expectedEnd. With no end
    // given, expectedEnd stays all ones and an ordinary stop pc counts as different.
    uint32_t saveEntry = 0xFFFFFFFFu, expectedEnd = 0xFFFFFFFFu, entrySaved = 0;

    // The window fields are cleared after each report; totalRuns and saved last for the whole
    // session, because they limit how many vectors are written.
    struct Entry {
        uint64_t windowNs = 0, windowRuns = 0, totalRuns = 0, saved = 0;
    };
    // Keyed by the hash of the code and the entry pc, so a program uploaded again under a new
    // generation adds to its old entry.
    std::map<std::pair<uint64_t, uint32_t>, Entry> profile;
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();
    uint64_t profileGeneration = ~uint64_t{0};
    uint64_t profileHash = 0;

    Diagnostics() {
        for (const std::string& item : kivo::env::list("KIVO_TRACE_VU1_CONT", ",")) {
            if (const auto pc = kivo::env::parseNumber(item)) traceContPcs.push_back(static_cast<uint32_t>(*pc));
        }
        for (const std::string& item : kivo::env::list("KIVO_TRACE_VU1_CONT_WHEN", "&")) {
            // An item is address=value, in any base strtoul detects: "0x1000=5&0x2000=1" gives two
            // conditions. An item without '=' is read on from where the address ended, so "0x1000"
            // alone asks for the value 0.
            const size_t eq = item.find('=');
            char* end = nullptr;
            const uint32_t address = static_cast<uint32_t>(std::strtoul(item.c_str(), &end, 0));
            const char* rest = eq != std::string::npos ? item.c_str() + eq + 1 : end;
            contWhen.push_back({address, static_cast<uint32_t>(std::strtoul(rest, nullptr, 0))});
        }
        if (const std::optional<std::string> entry = kivo::env::get("KIVO_VU1_SAVE_ENTRY")) {
            char* end = nullptr;
            saveEntry = static_cast<uint32_t>(std::strtoul(entry->c_str(), &end, 0));
            // "0x100:0x2a8" sets both the entry and the expected end.
            if (end && *end == ':') expectedEnd = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0));
        }
    }
    // Copying the whole data memory for every run costs time, so it is done only for the switches
    // that read the copy.
    bool needData(Vu1Core core) const { return core == Vu1Core::Checked || unfinishedDir || rawKickDir || profileDir; }
    // Every condition on guest main memory holds. A word that would reach past main memory holds no
    // value, so its condition is false.
    bool conditionsHold(const PS2Memory& mem) const {
        for (const WordCondition& c : contWhen) {
            // The mask folds mirrored addresses onto main memory, for example 0x20001000 onto
            // 0x1000. The sum below is done in 64 bits so that it cannot wrap.
            const uint32_t address = c.address & 0x1FFFFFFu;
            if (!mem.rdram || uint64_t{address} + 4 > kPs2MainMemorySize) return false;
            uint32_t word;
            std::memcpy(&word, mem.rdram + address, 4);
            if (word != c.value) return false;
        }
        return true;
    }
};

// A check-mode handler's result on copies, compared with the program's real run.
struct HleCheck {
    // Set when the handler finished the run on the copies. If it did not, there is no result to
    // compare and the run passes uncounted.
    bool pending = false;
    const char* name = "?";
    // data is what the handler worked on; before stays untouched, to be saved as the input of a
    // differing run.
    std::vector<uint8_t> data, before;
    VU1State state{};
    struct Counts {
        uint64_t runs = 0, differing = 0;
    };
    std::map<const char*, Counts> perProgram;
    uint64_t checks = 0, failures = 0;
    std::string dir = [] {
        const std::string value = kivo::env::get("KIVO_VU1_CHECK_DIR").value_or("");
        return value.empty() ? std::string("vu1check") : value;
    }();

    // Called after the real run: mem and live hold the program's result, data and state the
    // handler's, entry the registers before both. Only data memory, the clip flags and the pc are
    // compared, not the other registers.
    void compare(const PS2Memory& mem, const VU1State& live, const VU1State& entry, uint32_t top, uint32_t itop,
                 uint32_t entryPc) {
        ++checks;
        Counts& counts = perProgram[name];
        ++counts.runs;
        uint32_t differ = 0, first = 0;
        for (uint32_t w = 0; w < PS2Memory::kVu1MemorySize / 4; ++w) {
            if (std::memcmp(data.data() + 4 * w, mem.vu1Data + 4 * w, 4) != 0) {
                // Keeps the byte address of the first difference. The report splits it into
                // quadword and lane: 0x128 is qword 0x12, lane 2.
                if (differ++ == 0) first = 4 * w;
            }
        }
        if (differ || state.clip != live.clip || state.pc != live.pc) {
            // The first four differing runs of each program are saved and reported, so one bad
            // program cannot flood the log; the counts go on.
            if (++counts.differing <= 4) {
                VU1State saved = entry;
                // The entry snapshot was taken before this run's top and itop were put into the
                // state, so they are filled in here.
                saved.top = top;
                saved.itop = itop;
                writeVu1Vector(dir + "/hle", mem.vu1Code, saved, before.data(), entryPc & 0x3FFFu, failures);
                std::fprintf(stderr,
                             "[vu1:hle-check] %s: %u data words differ (first qword 0x%x lane %u), clip 0x%x vs 0x%x, "
                             "pc 0x%x vs 0x%x\n",
                             name, differ, first / 16, (first / 4) % 4, state.clip, live.clip, state.pc, live.pc);
            }
            ++failures;
        }
        // True for powers of two from 64 on (64, 128, 256 and so on), so the summaries thin out as
        // the checks add up.
        if (checks >= 64 && (checks & (checks - 1)) == 0) {
            std::string line = "[vu1:hle-check] " + std::to_string(checks) + " runs checked, " +
                               std::to_string(failures) + " differ:";
            for (const auto& [program, c] : perProgram) {
                line += std::string(" [") + program + " " + std::to_string(c.runs) + "/" + std::to_string(c.differing) +
                        "]";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
};

std::string viList(const VU1State& s) {
    std::string text;
    // Starts at 1 because VI0 always reads as zero. The mask keeps the 16 bits of a VI register,
    // so a negative value prints as 0xffff and not sign-extended.
    for (int i = 1; i < 16; ++i) {
        char entry[24];
        std::snprintf(entry, sizeof(entry), " %d=0x%x", i, static_cast<unsigned>(s.vi[i] & 0xFFFF));
        text += entry;
    }
    return text;
}

}  // namespace

// Picks the context, loads the stop enables, then lets the chosen core work on the unit's live
// state and data memory. A start enters at pc; a continue ignores pc and goes on from the one in
// the state. The paths past the memory check end in writeBack.
void PS2Runtime::runVu1(bool start, uint32_t pc, uint32_t top, uint32_t itop) {
    static const Vu1Core core = chooseCore();
    static const uint32_t kBudget = budgetCycles();

    PS2Memory& mem = *memoryPtr;
    if (!mem.vu1Code || !mem.vu1Data) return;
    const bool onVu1Thread = Vu1Thread::onAnyVu1Thread();
    const bool onDmaThread = !onVu1Thread && PS2Memory::onAsyncDmaThread();
    R5900Context* ctx = nullptr;
    // A worker thread's own context does not see guest writes to FBRST, so the value is copied in
    // before each run.
    if (onVu1Thread) {
        ctx = &threadContext();
        ctx->fbrst = PS2Memory::mtvuCurrentFbrst();
    } else if (onDmaThread) {
        ctx = &threadContext();
        ctx->fbrst = fbrstLatch.load(std::memory_order_acquire);
    } else {
        ctx = &currentContext();
    }
    VU1Interpreter& unit = *vu1Ptr;
    VU1State& state = unit.state;
    // FBRST bits 10 and 11 enable the D-bit and T-bit stops of VU1. They are loaded before the
    // handler or a core sees the state.
    state.dBitEnable = static_cast<uint8_t>((ctx->fbrst >> 10) & 1u);
    state.tBitEnable = static_cast<uint8_t>((ctx->fbrst >> 11) & 1u);

    // A run away from "GameThread" reaches the guest only through the published stop bits, which the
    // EE side merges into its context (FBRST provider, DMA completions).
    auto writeBack = [&] {
        // Both bits are replaced, so a run that ended without a stop also clears what an earlier
        // run left.
        ctx->vpuStat = (ctx->vpuStat & ~kStopBits) | (state.dBitStop ? 1u << 9 : 0u) | (state.tBitStop ? 1u << 10 : 0u);
        if (onVu1Thread || onDmaThread) {
            g_mtvuVpuStat.store((ctx->vpuStat & kStopBits) | 0x80000000u, std::memory_order_release);
        }
    };

    // Returns before the statics below are built: on this core no native handler is tried and the
    // diagnostics switches are not read.
    if (core == Vu1Core::Accurate) {
        if (start) {
            unit.execute(mem.vu1Code, PS2Memory::kVu1MemorySize, mem.vu1Data, PS2Memory::kVu1MemorySize, *gsPtr,
                         &mem, pc, top, itop, kBudget);
        } else {
            unit.resume(mem.vu1Code, PS2Memory::kVu1MemorySize, mem.vu1Data, PS2Memory::kVu1MemorySize, *gsPtr,
                        &mem, top, itop, kBudget);
        }
        writeBack();
        return;
    }

    static vu1jit::Context lean;
    static Diagnostics diag;
    static const uint32_t hleMode = hleModeFromEnv();
    static std::mutex handoffMutex;
    // Pairs of handler name and pc already reported; each is printed once, up to 64 of them.
    static std::set<std::pair<std::string, uint32_t>> handoffs;
    static HleCheck hleCheck;
    // Cleared on every run, or a run without a handler would be compared with the result of an
    // earlier one.
    hleCheck.pending = false;

    // Registers before the handler or the driver changes them; the logs and saved vectors describe
    // the run's input from this copy.
    const VU1State snapshot = state;
    if (diag.needData(core)) diag.dataBefore.assign(mem.vu1Data, mem.vu1Data + PS2Memory::kVu1MemorySize);
    uint32_t entryPc = start ? pc : snapshot.pc;
    // Stands for the present contents of code memory: the handler lookup, the chunk owners and the
    // profile hash all go by it.
    const uint64_t generation = mem.vu1CodeGeneration.load(std::memory_order_acquire);

    if (!start && !diag.traceContPcs.empty() &&
        std::find(diag.traceContPcs.begin(), diag.traceContPcs.end(), entryPc) != diag.traceContPcs.end() &&
        diag.conditionsHold(mem)) {
        const uint32_t seen = ++diag.tracedConts[entryPc];
        // Each traced pc prints its first 16 hits, and the guest dump is written on the first hit
        // alone.
        if (seen <= 16) {
            std::fprintf(stderr, "[vu1:cont] pc=0x%x top=0x%x itop=0x%x gen=%llx previous run: %s\n", entryPc, top,
                         itop, static_cast<unsigned long long>(generation), diag.previousRun.c_str());
        }
        if (seen == 1 && diag.contDumpDir) {
            char name[32];
            std::snprintf(name, sizeof(name), "/cont_0x%x.bin", entryPc);
            writeGuestDump(*diag.contDumpDir + name, mem);
        }
    }

    if (hleMode != 0) {
        const char* name = nullptr;
        if (const vu1hle::Handler handler = vu1hle::find(mem.vu1Code, generation, entryPc, &name)) {
            uint64_t out = 0;
            if (hleMode == 1) {
                state.top = top;
                state.itop = itop;
                // In this mode the handler works on the live state and data memory. True means it
                // did the whole run, so the function returns without a ring record or any of the
                // reports below.
                if (vu1hle::run(handler, state, mem.vu1Data, &mem, top, out)) {
                    state.dBitStop = state.tBitStop = 0;
                    writeBack();
                    return;
                }
                // All ones in out marks a handler that did the first part and stopped on purpose,
                // with state.pc where the translated code must take over. With another value the
                // run goes on as the start or continue it came in as.
                if (out == ~uint64_t{0}) {
                    std::lock_guard lock(handoffMutex);
                    if (handoffs.size() < 64 && handoffs.insert({name ? name : "?", state.pc}).second) {
                        std::fprintf(stderr, "[vu1:hle] %s hands over to the recompiled code at pc=0x%x\n",
                                     name ? name : "?", state.pc);
                    }
                    // From here the run is a continue from where the handler stopped, in every record.
                    start = false;
                    if (core == Vu1Core::Checked) {
                        // The handler has already changed data memory, so the checker needs a
                        // fresh copy. Replaying from the old one would do the handler's part of
                        // the work on the wrong input.
                        diag.dataBefore.assign(mem.vu1Data, mem.vu1Data + PS2Memory::kVu1MemorySize);
                    }
                }
            } else {
                // Check mode: the handler runs on copies and sends nothing; the program runs as usual
                // and the two results are compared after it.
                hleCheck.data.assign(mem.vu1Data, mem.vu1Data + PS2Memory::kVu1MemorySize);
                hleCheck.before = hleCheck.data;
                hleCheck.state = state;
                hleCheck.state.top = top;
                hleCheck.state.itop = itop;
                hleCheck.name = name ? name : "?";
                // Passing no memory object is what keeps the handler from sending anything; the
                // real run does the sending.
                hleCheck.pending = vu1hle::run(handler, hleCheck.state, hleCheck.data.data(), nullptr, top, out);
            }
        }
    }

    VU1State checkBefore{};
    if (core == Vu1Core::Checked) {
        // Taken after the handler, unlike snapshot, so that it matches the point where the driver
        // below begins.
        checkBefore = state;
        checkBefore.top = top;
        checkBefore.itop = itop;
    }
    if (start) {
        vu1jit::begin(lean, state, mem.vu1Data, PS2Memory::kVu1MemorySize, &mem, gsPtr.get(), pc, top, itop);
    } else {
        vu1jit::resume(lean, state, mem.vu1Data, PS2Memory::kVu1MemorySize, &mem, gsPtr.get(), top, itop);
    }
    const bool withChunks = core != Vu1Core::Lean;
    if (withChunks && diag.verifyChunks) vu1jit::reportStaleOwners(mem.vu1Code, generation);
    const auto began = std::chrono::steady_clock::now();
    // The driver's context is static and its counters are not per run, so cycles and raw kicks are
    // measured as differences around the call.
    const uint64_t startCycle = lean.cycle;
    const uint32_t rawKicksBefore = lean.rawKicks;
    // The owner table tells the driver which translated chunk covers the current code; a null
    // table leaves it interpreting. The result is false when the program did not reach its end.
    const bool ended = vu1jit::run(lean, mem.vu1Code, kBudget, withChunks ? vu1jit::pairOwners(generation) : nullptr);
    const uint64_t cycles = lean.cycle - startCycle;

    if (diag.profileDir) {
        const auto now = std::chrono::steady_clock::now();
        // Hashing all 16 KiB of code on every run would distort the profile, so it is done only
        // when the generation has changed.
        if (generation != diag.profileGeneration) {
            diag.profileHash = vu1jit::hashBytes(mem.vu1Code, 0x4000);
            diag.profileGeneration = generation;
        }
        // The mask keeps the pc inside code memory and on an 8-byte instruction pair: 0x4014
        // becomes 0x10.
        Diagnostics::Entry& e = diag.profile[{diag.profileHash, entryPc & 0x3FF8u}];
        e.windowNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - began).count());
        ++e.windowRuns;
        const uint64_t previous = e.totalRuns++;
        // Saves runs 1 to 4 and then every 64th (64, 128 and so on) until 16 are written, which
        // spreads the samples: the last one is run 768.
        if ((e.totalRuns <= 4 || previous % 64 == 63) && e.saved < 16) {
            VU1State saved = snapshot;
            saved.top = top;
            saved.itop = itop;
            writeVu1Vector(*diag.profileDir, mem.vu1Code, saved, diag.dataBefore.data(), entryPc & 0x3FF8u, e.saved++);
        }
        // Looked at only when a run finishes, so the report comes with the first run after the
        // five seconds are over.
        if (now - diag.lastReport >= std::chrono::seconds(5)) {
            diag.lastReport = now;
            std::vector<std::pair<std::pair<uint64_t, uint32_t>, Diagnostics::Entry*>> keys;
            uint64_t totalNs = 0;
            for (auto& [key, entry] : diag.profile) {
                keys.push_back({key, &entry});
                totalNs += entry.windowNs;
            }
            std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
                // Most time first. Equal times fall back to the key, so the order does not depend
                // on the sort.
                if (a.second->windowNs != b.second->windowNs) return a.second->windowNs > b.second->windowNs;
                return a.first > b.first;
            });
            std::string line = "[vu1:profile] last 5 s, recompiled VU1 " + std::to_string(totalNs / 1000000) + " ms:";
            for (size_t k = 0; k < keys.size() && k < 12; ++k) {
                char entry[96];
                std::snprintf(entry, sizeof(entry), " %016llx/%04x %llu ms (%llu runs)",
                              static_cast<unsigned long long>(keys[k].first.first), keys[k].first.second,
                              static_cast<unsigned long long>(keys[k].second->windowNs / 1000000),
                              static_cast<unsigned long long>(keys[k].second->windowRuns));
                line += entry;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
            for (auto& [key, entry] : diag.profile) entry.windowNs = entry.windowRuns = 0;
        }
    }

    if (core == Vu1Core::Checked) {
        // state now holds the driver's result, while checkBefore and dataBefore hold its input;
        // the checker gets the same budget so that both can stop at the same place.
        checkVu1Run(mem, *gsPtr, state, start, checkBefore, diag.dataBefore.data(), pc, kBudget);
    }
    if (hleCheck.pending) hleCheck.compare(mem, state, snapshot, top, itop, entryPc);

    const char* kind = start ? "start" : "continue";
    if (!diag.traceContPcs.empty()) {
        const uint32_t at = entryPc & 0x3FF8u;
        uint32_t lower, upper;
        // The lower instruction is the first word of a pair and the upper one the second; the text
        // shows upper, then lower.
        std::memcpy(&lower, mem.vu1Code + at, 4);
        std::memcpy(&upper, mem.vu1Code + at + 4, 4);
        char text[192];
        std::snprintf(text, sizeof(text), "%s pc=0x%x code=%x:%x stop pc=0x%x gen=%llx cycles=%llx%s%s%s%s%s", kind,
                      at, upper, lower, state.pc, static_cast<unsigned long long>(generation),
                      static_cast<unsigned long long>(cycles), lean.ended ? " ended" : "", lean.error ? " error" : "",
                      lean.xgkickOverflow ? " xgkick-overflow" : "", state.dBitStop ? " D" : "",
                      state.tBitStop ? " T" : "");
        // Stored after the trace above has printed, so the next traced continue shows this run as
        // the previous one.
        diag.previousRun = text;
    }
    if (!ended && diag.reportedUnfinished < diag.reportUnfinished && diag.conditionsHold(mem)) {
        ++diag.reportedUnfinished;
        std::fprintf(stderr, "[vu1] budget hit: %s pc=0x%x stop pc=0x%x top=0x%x itop=0x%x vi(entry):%s vi(stop):%s\n",
                     kind, entryPc, state.pc, top, itop, viList(snapshot).c_str(), viList(state).c_str());
        if (diag.reportedUnfinished == 1 && kivo::env::get("KIVO_TRACE_RAWXYZ")) ps2Vif1RingDump();
    }

    Vu1RunRecord& record = g_vu1RunRing[g_vu1RunSeq % 32];
    // Written before the raw-kick report, so a ring dump made there ends with the current run.
    record = {static_cast<uint8_t>(start), static_cast<uint8_t>(ended), start ? pc : (entryPc & 0x3FFFu), state.pc,
              top, lean.cycle};
    ++g_vu1RunSeq;

    if (diag.rawKickDir) {
        VU1State entry = snapshot;
        entry.top = top;
        entry.itop = itop;
        // The counter grew, so this run made at least one raw kick.
        if (lean.rawKicks != rawKicksBefore) {
            if (diag.rawKickSaved < 16 && !diag.prevData.empty()) {
                // Uses the same number as the vector of the raw-kick run itself, which is why
                // rawKickSaved is raised only when that one is written below. Equal numbers form a
                // pair.
                writeVu1Vector(*diag.rawKickDir + "/prev", mem.vu1Code, diag.prevEntry, diag.prevData.data(),
                               diag.prevEntryPc, diag.rawKickSaved);
            }
            if (diag.rawKickRuns < 3) ps2Vu1RunRingDump();
            if (diag.rawKickRuns++ < 64) {
                std::fprintf(stderr,
                             "[vu1] raw-kick %s pc=0x%x kick pc=0x%x src=0x%x top=0x%x itop=0x%x end pc=0x%x kicks=%u "
                             "cycles=%llu%s vi(entry):%s\n",
                             kind, entryPc, lean.firstRawKickPc, lean.firstRawKickSource / 16, top, itop, state.pc,
                             lean.rawKicks - rawKicksBefore, static_cast<unsigned long long>(cycles),
                             ended ? "" : " unfinished", viList(snapshot).c_str());
            }
            if (diag.rawKickSaved < 16) {
                writeVu1Vector(*diag.rawKickDir, mem.vu1Code, entry, diag.dataBefore.data(), entryPc,
                               diag.rawKickSaved++);
            }
        }
        if (diag.entrySaved < 24 && entryPc == diag.saveEntry && state.pc != diag.expectedEnd) {
            writeVu1Vector(*diag.rawKickDir + "/entry", mem.vu1Code, snapshot, diag.dataBefore.data(), diag.saveEntry,
                           diag.entrySaved++);
            std::fprintf(stderr, "[vu1] entry 0x%x run %u end pc=0x%x cycles=%llx\n", diag.saveEntry,
                         diag.entrySaved - 1, state.pc, static_cast<unsigned long long>(cycles));
        }
        // Done for every run while the switch is on, since it is not known beforehand whether the
        // next run will make a raw kick.
        diag.prevData = diag.dataBefore;
        diag.prevEntry = entry;
        diag.prevEntryPc = entryPc;
    }

    if (diag.unfinishedDir && !ended && diag.unfinishedSaved < 64 && diag.conditionsHold(mem)) {
        VU1State saved = snapshot;
        saved.top = top;
        saved.itop = itop;
        writeVu1Vector(*diag.unfinishedDir, mem.vu1Code, saved, diag.dataBefore.data(), entryPc, diag.unfinishedSaved++);
        std::fprintf(stderr, "[vu1] unfinished program pc=0x%x stop pc=0x%x cycles=%llx%s%s saved\n", entryPc,
                     state.pc, static_cast<unsigned long long>(cycles), lean.error ? " error" : "",
                     lean.xgkickOverflow ? " xgkick-overflow" : "");
    }
    writeBack();
}
