/*
 * Finds the native handler for a VU1 micro-memory image and entry pc, and runs it with the VU's
 * float behaviour set in MXCSR. The slow lookup identifies the image once per generation by a
 * quick two-word key and keeps one record per image, whose pc-to-row cache fills as entry points
 * are asked for. It then publishes that cache through g_fast, so the inline find can answer
 * repeats without a call. The records hold row indices and g_fast points into them, so both have
 * to be dropped together when the table is replaced.
 */
#include "vu/vu1hle.h"

#include <xmmintrin.h>

#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vu/vu1hle_table.h"
#include "vu/vu1jit.h"

namespace vu1hle {

// Constant-initialised: a lookup from a static initialiser still takes the slow path.
constinit detail::FastPath detail::g_fast{~uint64_t{0}, nullptr, nullptr};

namespace {

constexpr uint32_t kMicroBytes = 0x4000;
constexpr uint32_t kSlots = 2048;

struct ImageInfo {
    // Second lane of the image key, compared on each map hit so that two images sharing a key are
    // not confused.
    uint64_t check = 0;
    uint64_t imageHash = 0;
    std::vector<int8_t> rangeMatch;  // per row: -1 not tested, 0 differs, 1 matches
    int16_t pcRow[kSlots];           // per slot: -2 not looked up, -1 none, else the row
};

using detail::g_fast;

// One lookup at a time (the dispatcher runs one VU1 program at a time), so nothing here is locked.
struct FindState {
    // Map nodes stay put on a rehash, so image and g_fast.pcRow remain valid until a clear.
    std::unordered_map<uint64_t, ImageInfo> images;
    ImageInfo* image = nullptr;
    uint64_t cachedGeneration = ~uint64_t{0};
    const Entry* injected = nullptr;
    size_t injectedCount = 0;
    bool useInjected = false;
    FindCounters counters{};

    void forget() {
        // g_fast goes first because its pcRow points into the records that the next line destroys.
        g_fast = {~uint64_t{0}, nullptr, nullptr};
        images.clear();
        image = nullptr;
        cachedGeneration = ~uint64_t{0};
    }
};

FindState& findState() {
    static FindState state;
    return state;
}

uint64_t fnvStep(uint64_t hash, const uint8_t* bytes, uint32_t size) {
    for (uint32_t k = 0; k < size; ++k) hash = (hash ^ bytes[k]) * 0x100000001B3ull;
    return hash;
}

}  // namespace

// Takes 16 bytes per step in two lanes, which is much cheaper than the byte-wise FNV hash that the
// table rows carry.
ImageKey imageKey(const uint8_t* micro) {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
    for (uint32_t block = 0; block < kMicroBytes / 16; ++block) {
        uint64_t w0, w1;
        std::memcpy(&w0, micro + 16 * block, 8);
        std::memcpy(&w1, micro + 16 * block + 8, 8);
        a = std::rotl((a ^ w0) * 0xFF51AFD7ED558CCDull, 31);
        b = std::rotl((b ^ w1) * 0xC4CEB9FE1A85EC53ull, 29);
    }
    return {(b * 0x9E3779B97F4A7C15ull) ^ a, (a >> 17) ^ b};
}

uint64_t rangesHash(const uint8_t* micro, const Range* ranges) {
    uint64_t hash = 0xCBF29CE484222325ull;
    if (!ranges) return hash;
    for (const Range* r = ranges; r->end != 0; ++r) {
        const uint32_t end = r->end < kMicroBytes ? r->end : kMicroBytes;
        // Also keeps the unsigned end - begin from wrapping.
        if (r->begin >= end) continue;
        hash = fnvStep(hash, micro + r->begin, end - r->begin);
    }
    return hash;
}

Table entries() {
    FindState& s = findState();
    if (s.useInjected) return {s.injected, s.injectedCount};
    const std::vector<Entry>& rows = builtEntries();
    return {rows.data(), rows.size()};
}

void setEntriesForTesting(const Entry* rows, size_t count) {
    FindState& s = findState();
    s.useInjected = rows != nullptr;
    s.injected = rows;
    s.injectedCount = rows ? count : 0;
    s.forget();
}

FindCounters findCounters() { return findState().counters; }
size_t imageRecords() { return findState().images.size(); }

void forgetImagesForTable() { findState().forget(); }

Handler detail::findSlow(const uint8_t* micro, uint64_t generation, uint32_t pc, const char** name) {
    FindState& s = findState();
    const Table table = entries();
    if (!micro || table.count == 0) return nullptr;
    // The image test covers a caller whose generation happens to equal the all-ones start value.
    if (generation != s.cachedGeneration || !s.image) {
        const ImageKey key = imageKey(micro);
        ++s.counters.keyHashes;
        const auto it = s.images.find(key.key);
        if (it != s.images.end() && it->second.check == key.check) {
            s.image = &it->second;
        } else {
            // Clearing frees the record behind s.image and g_fast; both are set again before this
            // call returns.
            if (s.images.size() > 4095) s.images.clear();
            ImageInfo& info = s.images[key.key];
            info.check = key.check;
            info.imageHash = vu1jit::hashBytes(micro, kMicroBytes);
            ++s.counters.imageHashes;
            info.rangeMatch.assign(table.count, -1);
            std::fill(std::begin(info.pcRow), std::end(info.pcRow), int16_t{-2});
            s.image = &info;
        }
        s.cachedGeneration = generation;
    }
    ImageInfo& info = *s.image;
    // A table that grew since the record was made (rows registered later) starts its rows untested.
    if (info.rangeMatch.size() != table.count) info.rangeMatch.resize(table.count, -1);
    // Instructions are 8 bytes, so pc 0x0830 uses slot 0x106 (262); the mask wraps at 2048 slots.
    int16_t& slot = info.pcRow[(pc >> 3) & 0x7FFu];
    if (slot == -2) {
        ++s.counters.searches;
        const uint32_t p = pc & 0x3FF8u;
        int found = -1;
        // Exact images are tried over the whole table first, so an exact row wins even when a
        // range row stands before it.
        for (size_t r = 0; r < table.count && found < 0; ++r) {
            if (table.rows[r].pc == p && table.rows[r].imageHash == info.imageHash) found = static_cast<int>(r);
        }
        for (size_t r = 0; r < table.count && found < 0; ++r) {
            const Entry& e = table.rows[r];
            if (e.pc != p) continue;
            if (e.imageHash == info.imageHash) {
                found = static_cast<int>(r);
                break;
            }
            if (!e.ranges) continue;
            if (info.rangeMatch[r] == -1) {
                ++s.counters.rangeHashes;
                info.rangeMatch[r] = rangesHash(micro, e.ranges) == e.rangesHash ? 1 : 0;
            }
            if (info.rangeMatch[r] == 1) found = static_cast<int>(r);
        }
        // A miss is stored as -1, so find can answer it with null and no new search.
        slot = static_cast<int16_t>(found);
    }
    g_fast = {generation, info.pcRow, table.rows};
    if (slot < 0 || static_cast<size_t>(slot) >= table.count) return nullptr;
    const Entry& e = table.rows[static_cast<size_t>(slot)];
    if (name) *name = e.name;
    return e.handler;
}

bool run(Handler handler, VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles) {
    const unsigned saved = _mm_getcsr();
    // Put the caller's mode back on every way out, also when the handler throws.
    struct Restore {
        unsigned value;
        ~Restore() { _mm_setcsr(value); }
    } restore{saved};
    // 0x8000 flushes denormal results, 0x6000 rounds toward zero and 0x0040 reads denormal inputs
    // as zero.
    _mm_setcsr(saved | 0xE040u);
    return handler(state, vuData, memory, top, cycles);
}

}  // namespace vu1hle
