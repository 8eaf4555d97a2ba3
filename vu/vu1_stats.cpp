/*
 * Counts what VU1 runs do and, separately, dumps the distinct program images they use. The
 * recording functions add to one process-wide block of counters, and ps2Vu1TakeRunStats turns that
 * block into text and resets it for the next period. A start or continue has to be recorded before
 * the result of its run and on the same thread, because the result is charged to a thread-local
 * start pc. The image recorder shares none of this state and has its own environment switch.
 */
#include "vu/vu1_stats.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1jit.h"

namespace {

struct Vu1RunStats {
    std::atomic<uint64_t> ended{0}, budgetExhausted{0}, cycles{0}, busy{0};
    std::mutex mutex;
    // Keys are pcs; exhaustedByProgram also uses bit 31 to mark runs entered by a continue.
    // Ordered maps make the printed lists come out sorted by key.
    std::map<uint32_t, uint64_t> programs, exhaustedByProgram, continues;
    std::map<uint64_t, uint64_t> mpg;
};

Vu1RunStats& vu1RunStats() {
    static Vu1RunStats stats;
    return stats;
}

bool statsEnabled() {
    // Read once, on the first call, so later changes to the environment have no effect. Unset,
    // empty or a leading '0' means off; other text, even "no", means on.
    static const bool enabled = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_TRACE_VU1_STATS");
        return value && !value->empty() && (*value)[0] != '0';
    }();
    return enabled;
}

thread_local bool t_vu1LastRunEnded = false;
thread_local uint32_t t_vu1LastStartPc = 0;

void appendMap(std::string& out, const std::map<uint32_t, uint64_t>& map, bool continueKeys) {
    char item[64];
    bool first = true;
    for (const auto& [key, count] : map) {
        // Bit 31 is a tag and not part of the address: key 0x800001a0 with count 3 prints as
        // cont:0x1a0:3.
        const bool cont = continueKeys && (key & 0x80000000u);
        std::snprintf(item, sizeof(item), "%s%s0x%x:%llu", first ? "" : ",", cont ? "cont:" : "",
                      cont ? (key & 0x7FFFFFFFu) : key, static_cast<unsigned long long>(count));
        out += item;
        first = false;
    }
}

}  // namespace

void ps2Vu1RecordProgramStart(uint32_t pc) {
    // Stored before the switch is tested, because ps2Vu1CurrentProgram returns it even when
    // statistics are off.
    t_vu1LastStartPc = pc;
    if (!statsEnabled()) return;
    Vu1RunStats& s = vu1RunStats();
    if (!t_vu1LastRunEnded) s.busy.fetch_add(1);
    std::lock_guard lock(s.mutex);
    ++s.programs[pc];
}

void ps2Vu1RecordContinue(uint32_t pc) {
    t_vu1LastStartPc = pc | 0x80000000u;
    if (!statsEnabled()) return;
    Vu1RunStats& s = vu1RunStats();
    if (!t_vu1LastRunEnded) s.busy.fetch_add(1);
    std::lock_guard lock(s.mutex);
    ++s.continues[pc];
}

void ps2Vu1RecordRunStats(bool ended, uint64_t cycles) {
    if (!statsEnabled()) return;
    Vu1RunStats& s = vu1RunStats();
    t_vu1LastRunEnded = ended;
    s.cycles.fetch_add(cycles);
    if (ended) {
        s.ended.fetch_add(1);
        return;
    }
    s.budgetExhausted.fetch_add(1);
    std::lock_guard lock(s.mutex);
    // The key keeps the continue tag, so exhausted runs after a start and after a continue at the
    // same pc are counted apart.
    ++s.exhaustedByProgram[t_vu1LastStartPc];
}

void ps2Vu1RecordMpg(uint32_t address, uint32_t size) {
    if (!statsEnabled()) return;
    Vu1RunStats& s = vu1RunStats();
    std::lock_guard lock(s.mutex);
    // Address and size share one key so that each pair has its own count: 0x100 and 0x40 give
    // 0x0000010000000040, which is split again for printing.
    ++s.mpg[(static_cast<uint64_t>(address) << 32) | size];
}

uint32_t ps2Vu1CurrentProgram() { return t_vu1LastStartPc; }

std::string ps2Vu1TakeRunStats() {
    if (!statsEnabled()) return {};
    Vu1RunStats& s = vu1RunStats();
    char head[160];
    // exchange(0) reads and resets in one step, so an increment from another thread lands in this
    // period or the next and is not lost.
    std::snprintf(head, sizeof(head), "[vu1:stats] ended=%llu budget-exhausted=%llu cycles=%llu programs=",
                  static_cast<unsigned long long>(s.ended.exchange(0)),
                  static_cast<unsigned long long>(s.budgetExhausted.exchange(0)),
                  static_cast<unsigned long long>(s.cycles.exchange(0)));
    std::string out = head;
    std::lock_guard lock(s.mutex);
    appendMap(out, s.programs, false);
    s.programs.clear();
    out += " exhausted-by-program=";
    appendMap(out, s.exhaustedByProgram, true);
    s.exhaustedByProgram.clear();
    out += " continues=";
    appendMap(out, s.continues, false);
    s.continues.clear();
    out += " busy=" + std::to_string(s.busy.exchange(0)) + " mpg=";
    char item[64];
    bool first = true;
    for (const auto& [key, count] : s.mpg) {
        std::snprintf(item, sizeof(item), "%s0x%x+0x%x:%llu", first ? "" : ",", static_cast<uint32_t>(key >> 32),
                      static_cast<uint32_t>(key), static_cast<unsigned long long>(count));
        out += item;
        first = false;
    }
    s.mpg.clear();
    return out;
}

uint64_t recordVu1Program(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory, uint32_t pc) {
    static const std::optional<std::string> dir = kivo::env::get("KIVO_DUMP_VU1_PROGRAMS");
    static std::unordered_map<uint64_t, std::unordered_set<uint32_t>> entriesByHash;
    static uint64_t lastGeneration = ~0ull;
    static uint64_t currentHash = 0;
    if (!dir || !code || !memory) return 0;
    const uint64_t generation = memory->vu1CodeGeneration.load(std::memory_order_acquire);
    char name[32];
    // Hashing the whole image is costly, so it is repeated only when the generation has changed;
    // otherwise the previous hash still applies.
    if (generation != lastGeneration) {
        lastGeneration = generation;
        currentHash = vu1jit::hashBytes(code, codeSize);
        if (!entriesByHash.count(currentHash)) {
            // operator[] inserts an empty set, which marks the image as seen, so it is dumped once
            // per process and the size printed below already includes it.
            entriesByHash[currentHash];
            std::snprintf(name, sizeof(name), "%016llx.bin", static_cast<unsigned long long>(currentHash));
            if (std::FILE* f = std::fopen((*dir + "/" + name).c_str(), "wb")) {
                std::fwrite(code, 1, codeSize, f);
                std::fclose(f);
            }
            std::fprintf(stderr, "[vu1:program] new image %016llx (#%zu)\n",
                         static_cast<unsigned long long>(currentHash), entriesByHash.size());
        }
    }
    // insert reports true only for a pc not yet seen with this image, so repeated runs do not
    // touch the file.
    if (entriesByHash[currentHash].insert(pc).second) {
        std::snprintf(name, sizeof(name), "%016llx.entries", static_cast<unsigned long long>(currentHash));
        if (std::FILE* f = std::fopen((*dir + "/" + name).c_str(), "a")) {
            std::fprintf(f, "0x%04x\n", pc);
            std::fclose(f);
        }
    }
    return currentHash;
}
