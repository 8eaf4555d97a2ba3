// Guest call profile: counts guest calls per entry address while the game is in a user-chosen state (a
// few guest memory words, optionally a period of vblanks). Each change of state starts a new mark; the
// counts of every mark go to a tab-separated file about once a second, so one can tell which code
// belongs to which scene. Off unless KIVO_COACT names the output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Counts one call; vblank is the memory model's vblank counter. Called by dispatchGuestBranch for the
// call kinds, on the guest thread. Returns at once while the profiler is off.
void kivoCoactCount(const uint8_t* memory, uint32_t target, uint64_t vblank);

namespace kivo::coact {

// Entry indices: 0x100000-0x7FFFFF (the game's code) and 0x1F00000-0x1F9FFFF (code the game loads
// high), one per word.
constexpr uint32_t kEntryCount = 0x1E8000u;
constexpr uint32_t kMaxStateWords = 8;
// The file is rewritten at most once per this many vblanks.
constexpr uint64_t kDumpPeriod = 60;

std::optional<uint32_t> entryIndex(uint32_t target);
uint32_t entryAddress(uint32_t index);

struct Settings {
    std::string path;
    uint32_t stateAddress = 0;
    uint32_t stateWords = 0;  // 0..8
    uint32_t sliceLength = 0;  // vblanks; 0 = no slicing
    bool depth = false;       // word 0 says how many of the following words count
};

// KIVO_COACT_STATE: "address[:count]" in any base, with "depth" anywhere after the address. Counts
// above 8 become 8; text that is not a number gives address 0.
void parseStateSpec(const std::string& text, Settings& settings);

struct MarkCount {
    uint32_t entry;
    uint32_t calls;
};

struct Mark {
    uint32_t words[kMaxStateWords] = {};
    uint32_t slice = 0;
    bool valid = false;
    std::vector<MarkCount> counts;
};

// The profile record. The process-wide one lives forever; tests make their own.
struct Coact {
    explicit Coact(Settings settings);

    Settings settings;
    std::mutex mutex;
    std::vector<Mark> closedMarks;  // guarded by mutex
    Mark current;                   // guarded by mutex
    // A lock-free copy of the current mark's key, so the per-call state comparison takes no lock.
    std::atomic<uint32_t> currentWords[kMaxStateWords];
    std::atomic<uint32_t> currentSlice{0};
    std::atomic<bool> currentValid{false};

    std::unique_ptr<std::atomic<uint32_t>[]> calls;    // kEntryCount, counts of the current mark
    std::unique_ptr<std::atomic<uint32_t>[]> touched;  // entry indices in first-call order
    std::atomic<uint32_t> touchedLength{0};
    std::atomic<uint64_t> lastDumpVblank{0};
};

// The process-wide record, or null when KIVO_COACT is unset or empty. Read once, thread-safe.
Coact* config();

void count(Coact& coact, const uint8_t* memory, uint32_t target, uint64_t vblank);
// The current mark's {entry, calls} in first-call order; reset takes the counts and starts afresh.
std::vector<MarkCount> sparse(Coact& coact, bool reset);
// Writes the whole file (path + ".tmp", then renamed over path). Caller holds coact.mutex.
void dump(Coact& coact);
void write_mark(std::ostream& out, const Coact& coact, const Mark& mark, std::size_t markNumber,
                const std::vector<MarkCount>& counts);

}  // namespace kivo::coact
