// Guest memory dumps, state dumps and thread traces: diagnostic files and text views of the guest,
// written on request while the game runs.
//
// Threads: the environment-triggered dumps, the state dump and the thread trace run on the host frame
// loop's main thread, once per frame; the switches are read there on first use. writeGuestDump runs on
// its caller's thread; writeGuestDumpAsync copies on the caller's thread and writes from a detached
// thread of its own. Guest memory is read while "GameThread" keeps running, so a dump is a snapshot
// that may be torn between pages, as a dump of the console taken over a debugger link would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class PS2Memory;
struct R5900Context;
struct VU1State;

// ---- Shared pieces of the diagnostic switches --------------------------------------------------

namespace ps2_diag {

// A number at text[pos]: "0x" hexadecimal, leading-zero octal or decimal, no sign and no blanks. On
// success pos is just past it. False for no digits or a value above 64 bits; pos is then unchanged.
bool parseNumber(std::string_view text, std::size_t& pos, uint64_t& out);
// The same, refusing values above 32 bits.
bool parseNumber32(std::string_view text, std::size_t& pos, uint32_t& out);

struct MemoryCondition {
    uint32_t address = 0;
    uint32_t value = 0;
};

// "ADDR[=]VALUE[&ADDR[=]VALUE...]" from text[pos]; pos ends after the last value. False with a reason.
bool parseConditions(std::string_view text, std::size_t& pos, std::vector<MemoryCondition>& out, std::string& error);

// The trigger before a switch's ':': either "?" + conditions + an optional "@" + delay in vsyncs
// (conditional is then true), or a plain number (tick or vsync, `numberName` names it in the reason).
// pos ends after what was read. False with a reason.
bool parseTrigger(std::string_view head, std::size_t& pos, bool& conditional, std::vector<MemoryCondition>& conditions,
                  uint64_t& delay, uint64_t& number, const char* numberName, std::string& error);

// The non-empty pieces of a switch's list, in order, split at `separator`.
std::vector<std::string> splitEntries(const std::string& text, char separator);

// The little-endian word of main memory at (address & 0x1FFFFFF); false when its bytes would run past
// the end of main memory or there is none.
bool readMainWord(const uint8_t* mainMemory, uint32_t address, uint32_t& out);
// Every condition's word holds its value; an empty list or an unreadable word never holds.
bool conditionsHold(const uint8_t* mainMemory, const std::vector<MemoryCondition>& conditions);

// A runtime log line: the text to standard output in one write, then into the runtime log ring.
void logRuntimeLine(const std::string& text);
// A file written whole: created or truncated, every byte written and the file closed without error.
// On failure the reason (errno text) is in `error` and a partial file may be left behind.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);

}  // namespace ps2_diag

// ---- Guest dumps ------------------------------------------------------------------------------

// IOP RAM for the ".iop" file: fills the 2 MiB from IOP address 0 while holding the IOP lock; false
// when it cannot be read. Unset, no ".iop" file is written. The runtime installs it once the IOP
// subsystem can read its memory.
using GuestDumpIopReader = std::function<bool(void* destination, std::size_t size)>;
void setGuestDumpIopReader(GuestDumpIopReader reader);

struct GuestDumpPart {
    std::string path;
    std::vector<uint8_t> bytes;
};

// The files of the guest dump of base path `path`, with copies of their bytes: path (main memory,
// 32 MiB), ".spr" (16 KiB), ".iop" (2 MiB), ".vu0" (micro then data, 8 KiB), ".vu1" (32 KiB); each
// only when its memories exist.
std::vector<GuestDumpPart> collectGuestDump(const std::string& path, const PS2Memory& memory);

// Writes the guest dump now. True when there was something to dump and every file was written; each
// file that fails is reported on the error stream and the others are still written.
bool writeGuestDump(const std::string& path, PS2Memory& memory);
bool ps2DumpGuestRam(const std::string& path, PS2Memory& memory);

// Copies the dump on the calling thread and writes it from a detached thread. `done` (may be empty)
// runs on that thread once every file is handled, with writeGuestDump's result; it is the place to
// announce the dump, since nothing is on disk when this returns.
using GuestDumpDone = std::function<void(bool written)>;
void writeGuestDumpAsync(const std::string& path, PS2Memory& memory, GuestDumpDone done = {});

// ---- Dumps requested by KIVO_DUMP_RAM and KIVO_DUMP_RAM_WHEN -------------------------------------

// KIVO_DUMP_RAM: TICK:PATH or ?ADDR=VALUE[&ADDR=VALUE...][@DELAY]:PATH.
struct GuestRamDumpRequest {
    uint64_t targetTick = UINT64_MAX;
    bool conditional = false;
    std::vector<ps2_diag::MemoryCondition> conditions;
    uint64_t delay = 0;
    uint64_t triggerVsync = UINT64_MAX;
    std::string path;  // empty: no dump
};
// False, with the reason, for a text that asks for a dump but cannot be read; `out` is then empty.
bool parseDumpRamRequest(const std::string& text, GuestRamDumpRequest& out, std::string& error);

// KIVO_DUMP_RAM_WHEN: entries ADDR[/BITS]=VALUE:PATH or ADDR[/BITS]!=VALUE:PATH separated by ';'.
struct GuestRamWatch {
    uint32_t address = 0;
    uint32_t widthBits = 32;
    uint32_t value = 0;
    bool negate = false;
    bool fired = false;
    std::string path;
};
// The entries that can be read; one reason per entry that cannot (that entry is left out).
std::vector<GuestRamWatch> parseDumpRamWhen(const std::string& text, std::vector<std::string>& errors);

// Once per host frame on the main thread: tick is the frame counter (1 in the first frame), vsync the
// guest's vblank count. On its first call it installs the SIGUSR1 handler of the signal dumps
// ("sigdumpN.bin" under KIVO_DUMP_RAM_SIGNAL_DIR, default "logs/tmp").
void dumpGuestRamAtTick(uint64_t tick, uint64_t vsync, PS2Memory& memory);
// Evaluates the KIVO_DUMP_RAM_WHEN entries; each writes main memory and ".spr" once when it holds.
void dumpGuestRamWhen(uint64_t tick, uint64_t vsync, PS2Memory& memory);

// Test hook: forgets the parsed switches and the signal dump counter, so the next call reads the
// environment again.
void resetGuestDumpSwitchesForTesting();

// ---- VU1 vector files -----------------------------------------------------------------------------

// DIR/HASH.bin (the 16 KiB micro memory) and DIR/HASH_PPPP_COUNT.vec (header, the state record with its
// pc replaced by pc & 0x3FFF, the 16 KiB data memory). DIR is created. True when both were written.
bool writeVu1Vector(const std::string& dir, const uint8_t* vu1Micro, const VU1State& state, const uint8_t* vu1Data,
                    uint32_t pc, uint64_t count);

// ---- Text views --------------------------------------------------------------------------------

// " aNs=\"text\"" for each of a0..a3 that points into main memory at a printable string of more than two
// characters (at most 96 are shown); empty when none does.
std::string guestStringArgs(const uint8_t* mainMemory, const R5900Context* ctx);

// What the state dump and the thread trace show, copied from the scheduler's published snapshot and
// the IOP debug snapshot (eeSnapshotView below fills the EE part).
struct StateDumpView {
    struct EeThread {
        int32_t id = 0;
        uint32_t pc = 0, ra = 0, sp = 0, entry = 0;
        int32_t priority = 0;
        uint8_t status = 0;    // 0 run, 1 ready, 2 wait, 3 wait-suspended, 4 suspended, 5 dormant
        uint8_t waitKind = 0;  // 0 none, 1 sleep, 2 semaphore, 3 event flag, 4 vsync, 5 external, 6 MPEG
        int32_t waitId = 0;
        int32_t suspendCount = 0;
        uint32_t wakeupCount = 0;
    };
    struct EeSemaphore {
        int32_t id = 0, count = 0, maxCount = 0;
        uint32_t waiters = 0;
    };
    struct EeEventFlag {
        int32_t id = 0;
        uint32_t bits = 0, waiters = 0;
    };
    struct IopThread {
        int32_t id = 0;
        std::string state;
        uint32_t pc = 0, ra = 0;
        uint32_t priority = 0;
        int32_t waitId = 0;
    };

    uint64_t cycle = 0;
    int32_t runningThread = 0;
    std::vector<EeThread> threads;
    std::vector<EeSemaphore> semaphores;
    std::vector<EeEventFlag> eventFlags;
    std::vector<IopThread> iopThreads;
    std::vector<std::string> iopMessages;
};

// The EE part of the view from a snapshot of the scheduler's published form (fields named as the
// scheduler names them). A template, so that this header needs nothing of the scheduler.
template <typename Snapshot>
StateDumpView eeSnapshotView(const Snapshot& snapshot) {
    StateDumpView view;
    view.cycle = snapshot.cycle;
    view.runningThread = snapshot.currentThread;
    for (const auto& t : snapshot.threads) {
        view.threads.push_back({t.id, t.pc, t.ra, t.sp, t.entry, static_cast<int32_t>(t.currentPriority),
                                static_cast<uint8_t>(t.status), static_cast<uint8_t>(t.waitReason),
                                static_cast<int32_t>(t.waitObject), static_cast<int32_t>(t.suspendCount),
                                static_cast<uint32_t>(t.wakeupCount)});
    }
    for (const auto& s : snapshot.semaphores) view.semaphores.push_back({s.id, s.count, s.maxCount, s.waiters});
    for (const auto& e : snapshot.eventFlags) view.eventFlags.push_back({e.id, e.bits, e.waiters});
    return view;
}

// The "[dump] " report, every line ending in a newline.
std::string formatStateDump(const StateDumpView& view, uint64_t presentedFrame);
// Writes formatStateDump to the error stream in one write.
void logStateDump(const StateDumpView& view, uint64_t presentedFrame);
// The "[run:thread]", "[run:sema]" and "[run:iop-thread]" lines, each ending in a newline.
std::vector<std::string> formatThreadTrace(uint64_t tick, const StateDumpView& view);
// With KIVO_TRACE_THREADS on (set, not empty, not starting with '0'; read once), logs the trace lines.
void traceGuestThreads(uint64_t tick, const StateDumpView& view);
