// Guest call profile. Counting is one atomic increment per call (two on the first call of an entry in
// a mark); the mutex serialises only mark changes and dumps.
#include "runtime/ps2_call_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "runtime/ps2_env.h"
#include "runtime/ps2_translated.h"

namespace kivo::coact {
namespace {

// Counts guest calls per entry address and groups them into marks that end when the watched state
// words or the time slice change. count() turns the target into an index, compares the present
// state with a lock-free copy of the current key and, on a difference, has changeMark() close the
// mark before the call is counted. The calls and touched arrays describe the current mark;
// sparse() condenses them into a list, clearing them when a mark closes and leaving them alone for
// a dump. Dumps run from count() as vblanks pass and once more at exit.
constexpr uint32_t kLowBase = 0x100000u;
constexpr uint32_t kLowEnd = 0x800000u;
constexpr uint32_t kHighBase = 0x1F00000u;
constexpr uint32_t kHighEnd = 0x1FA0000u;
// The low range fills indices 0 to 0x1BFFFF, so the high one starts at 0x1C0000. Its 0x28000 words
// bring the total to kEntryCount, which sizes both arrays and has to follow any change of these
// ranges.
constexpr uint32_t kHighFirstIndex = (kLowEnd - kLowBase) / 4u;

struct StateKey {
    uint32_t words[kMaxStateWords] = {};
    uint32_t slice = 0;
};

// Words past stateWords, and all of them when memory is null, stay 0, which lets currentDiffers()
// compare the full array.
StateKey readState(const Settings& settings, const uint8_t* memory, uint64_t vblank) {
    StateKey key;
    if (memory) {
        // Ps2FastRead32 wraps byte by byte at the end of the 32 MiB image, as the state words do.
        for (uint32_t k = 0; k < settings.stateWords; ++k)
            key.words[k] = Ps2FastRead32(memory, (settings.stateAddress + 4u * k) & kPs2MainMemoryMask);
        // With five state words and word 0 equal to 2, words 1 and 2 count while 3 and 4 are
        // zeroed, so leftovers beyond the depth do not start a mark.
        if (settings.depth) {
            const uint32_t depth = key.words[0];
            for (uint32_t k = 0; k < settings.stateWords; ++k)
                if (k > depth) key.words[k] = 0;
        }
    }
    key.slice = settings.sliceLength ? static_cast<uint32_t>(vblank / settings.sliceLength) : 0;
    return key;
}

// Without the mutex the answer is a hint that may mix two keys, which is why changeMark() asks
// again under the lock.
bool currentDiffers(const Coact& coact, const StateKey& key) {
    if (!coact.currentValid.load(std::memory_order_acquire)) return true;
    if (coact.currentSlice.load(std::memory_order_relaxed) != key.slice) return true;
    for (uint32_t k = 0; k < kMaxStateWords; ++k)
        if (coact.currentWords[k].load(std::memory_order_relaxed) != key.words[k]) return true;
    return false;
}

void changeMark(Coact& coact, const StateKey& key) {
    std::lock_guard<std::mutex> lock(coact.mutex);
    if (!currentDiffers(coact, key)) return;  // another thread got here first
    if (coact.current.valid) {
        // Drained before the new key goes in, so the counts so far stay with the old mark and the
        // next one starts from empty arrays.
        coact.current.counts = sparse(coact, true);
        coact.closedMarks.push_back(std::move(coact.current));
    }
    coact.current = Mark{};
    std::memcpy(coact.current.words, key.words, sizeof key.words);
    coact.current.slice = key.slice;
    coact.current.valid = true;
    for (uint32_t k = 0; k < kMaxStateWords; ++k) coact.currentWords[k].store(key.words[k], std::memory_order_relaxed);
    coact.currentSlice.store(key.slice, std::memory_order_relaxed);
    // Stored last with release: a thread that first sees true here also sees the first key.
    coact.currentValid.store(true, std::memory_order_release);
}

void dumpAtExit() {
    if (Coact* coact = config()) {
        std::lock_guard<std::mutex> lock(coact->mutex);
        dump(*coact);
    }
}

}  // namespace

// 0x100008 gives 2 and 0x1F00004 gives 0x1C0001. The division drops the low two bits, so 0x100006
// shares index 1 with 0x100004.
std::optional<uint32_t> entryIndex(uint32_t target) {
    if (target >= kLowBase && target < kLowEnd) return (target - kLowBase) / 4u;
    if (target >= kHighBase && target < kHighEnd) return (target - kHighBase) / 4u + kHighFirstIndex;
    return std::nullopt;
}

uint32_t entryAddress(uint32_t index) {
    return index < kHighFirstIndex ? kLowBase + 4u * index : kHighBase + 4u * (index - kHighFirstIndex);
}

void parseStateSpec(const std::string& text, Settings& settings) {
    const char* begin = text.c_str();
    char* end = nullptr;
    settings.stateAddress = static_cast<uint32_t>(std::strtoul(begin, &end, 0));
    settings.stateWords = 0;
    if (*end == ':') {
        const char* countText = end + 1;
        char* countEnd = nullptr;
        const unsigned long words = std::strtoul(countText, &countEnd, 0);
        // In "0x1000:depth" no digits follow the colon, so the count stays 0 and end stays at the
        // colon, where the search below still finds the word.
        if (countEnd != countText) {
            settings.stateWords = words > kMaxStateWords ? kMaxStateWords : static_cast<uint32_t>(words);
            end = countEnd;
        }
    }
    settings.depth = std::strstr(end, "depth") != nullptr;
}

Coact::Coact(Settings initial)
    : settings(std::move(initial)),
      calls(new std::atomic<uint32_t>[kEntryCount]()),
      touched(new std::atomic<uint32_t>[kEntryCount]()) {
    // Settings built without parseStateSpec() can carry a larger count, which would index past the
    // key's words.
    if (settings.stateWords > kMaxStateWords) settings.stateWords = kMaxStateWords;
    for (auto& word : currentWords) word.store(0, std::memory_order_relaxed);
}

Coact* config() {
    static Coact* const coact = []() -> Coact* {
        const std::optional<std::string> path = kivo::env::get("KIVO_COACT");
        if (!path || path->empty()) return nullptr;
        Settings settings;
        settings.path = *path;
        if (const std::optional<std::string> state = kivo::env::get("KIVO_COACT_STATE")) parseStateSpec(*state, settings);
        settings.sliceLength = static_cast<uint32_t>(kivo::env::number("KIVO_COACT_SLICE", 0));
        // Never destroyed: the exit handler and late counting may still reach it during shutdown.
        Coact* record = new Coact(std::move(settings));
        std::atexit(dumpAtExit);
        return record;
    }();
    return coact;
}

// Targets outside both ranges return before the state is read, so a change of state is noticed at
// the next call that has an index.
void count(Coact& coact, const uint8_t* memory, uint32_t target, uint64_t vblank) {
    const std::optional<uint32_t> index = entryIndex(target);
    if (!index) return;

    const StateKey key = readState(coact.settings, memory, vblank);
    if (currentDiffers(coact, key)) changeMark(coact, key);

    // A previous value of 0 marks the entry's first call in this mark. Listing it in touched
    // spares sparse() a walk over all kEntryCount counters.
    if (coact.calls[*index].fetch_add(1, std::memory_order_relaxed) == 0) {
        const uint32_t position = coact.touchedLength.fetch_add(1, std::memory_order_relaxed);
        if (position < kEntryCount) coact.touched[position].store(*index, std::memory_order_relaxed);
    }

    uint64_t last = coact.lastDumpVblank.load(std::memory_order_relaxed);
    // When several threads find the period over, the exchange lets one of them dump. After a dump
    // at vblank 120 the next comes at 180 or later.
    if (vblank >= last + kDumpPeriod && coact.lastDumpVblank.compare_exchange_strong(last, vblank)) {
        std::lock_guard<std::mutex> lock(coact.mutex);
        dump(coact);
    }
}

std::vector<MarkCount> sparse(Coact& coact, bool reset) {
    std::vector<MarkCount> list;
    uint32_t length = coact.touchedLength.load(std::memory_order_relaxed);
    if (length > kEntryCount) length = kEntryCount;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t entry = coact.touched[i].load(std::memory_order_relaxed);
        // The exchange leaves 0 behind, so the entry's next call counts as a first one and is
        // listed again.
        const uint32_t calls = reset ? coact.calls[entry].exchange(0, std::memory_order_relaxed)
                                     : coact.calls[entry].load(std::memory_order_relaxed);
        if (calls != 0) list.push_back({entry, calls});
    }
    if (reset) coact.touchedLength.store(0, std::memory_order_relaxed);
    return list;
}

// Words 0x1a and 3 in slice 2 of mark 5 give the label "1a.3@2#5". The mark number keeps two
// visits to the same state apart; a mark without counts writes no row.
void write_mark(std::ostream& out, const Coact& coact, const Mark& mark, std::size_t markNumber,
                const std::vector<MarkCount>& counts) {
    char piece[32];
    std::string label;
    if (coact.settings.stateWords == 0) {
        label = "-";
    } else {
        for (uint32_t k = 0; k < coact.settings.stateWords; ++k) {
            std::snprintf(piece, sizeof piece, k == 0 ? "%x" : ".%x", mark.words[k]);
            label += piece;
        }
    }
    if (coact.settings.sliceLength != 0) {
        std::snprintf(piece, sizeof piece, "@%u", mark.slice);
        label += piece;
    }
    std::snprintf(piece, sizeof piece, "#%zu", markNumber);
    label += piece;

    for (const MarkCount& count : counts) {
        std::snprintf(piece, sizeof piece, "\t0x%08x\t%u\n", entryAddress(count.entry), count.calls);
        out << label << piece;
    }
}

void dump(Coact& coact) {
    const std::string temporary = coact.settings.path + ".tmp";
    {
        // A file that cannot be written leaves the stream failed; the profile has no one to tell.
        std::ofstream out(temporary, std::ios::out | std::ios::trunc);
        out << "state\tentry\tcalls\n";
        for (std::size_t k = 0; k < coact.closedMarks.size(); ++k)
            write_mark(out, coact, coact.closedMarks[k], k, coact.closedMarks[k].counts);
        // The open mark takes the number it will have as the next element of closedMarks, so its
        // label stays the same across dumps.
        if (coact.current.valid) write_mark(out, coact, coact.current, coact.closedMarks.size(), sparse(coact, false));
    }
    // Renamed whole so a reader never sees half a file.
    std::error_code ignored;
    std::filesystem::rename(temporary, coact.settings.path, ignored);
}

}  // namespace kivo::coact

void kivoCoactCount(const uint8_t* memory, uint32_t target, uint64_t vblank) {
    if (kivo::coact::Coact* coact = kivo::coact::config()) kivo::coact::count(*coact, memory, target, vblank);
}
