// vu1hle: native handlers that replace a whole known VU1 microprogram. A handler is found by the
// micro-memory image it was written for (the hash of all 16 KiB) and its entry pc, or by the hash of
// the code ranges it depends on, so it also serves images that differ only elsewhere.
//
// The table holds the hand-written rows first, then the generated rows that the translated code of the
// title supplies (none in a build without it). A hand-written handler falls back to its generated twin
// for input it does not model; a twin the build does not carry declines (false, cycles 0), so the
// program then runs on the other VU1 cores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vu/vu_state.h"

class PS2Memory;

namespace vu1hle {

// True: the whole program ran. False with `cycles` all ones: hand the program over to the translated
// code at the state's pc; false otherwise: declined. A null memory suppresses GIF output.
using Handler = bool (*)(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);

// Bytes [begin, end) of micro memory; a list ends with an entry whose end is 0.
struct Range {
    uint32_t begin;
    uint32_t end;
};

struct Entry {
    uint64_t imageHash;  // FNV-1a-64 of the whole 16 KiB image
    uint32_t pc;
    Handler handler;
    const char* name;
    const Range* ranges;  // null: the row matches only its exact image
    uint64_t rangesHash;  // FNV-1a-64 over the bytes of `ranges`, in list order
};

// A row of the translated title's generated handlers (static initialisation of its handler unit).
// `rangeSet` is the number of the shared range list (1 to 21) or 0 for none.
struct GeneratedRow {
    uint64_t imageHash;
    uint32_t pc;
    Handler handler;
    const char* name;
    const char* function;  // the handler's own name, by which a hand-written handler finds its twin
    uint8_t rangeSet;
};
void registerGenerated(const GeneratedRow* rows, size_t count);
// The generated handler with this function name, or a handler that declines when none is linked.
Handler generated(const char* function);
bool generatedLinked(const char* function);

// The two-lane key of a 16 KiB image and its check word.
struct ImageKey {
    uint64_t key;
    uint64_t check;
};
ImageKey imageKey(const uint8_t* micro);
// FNV-1a-64 over the bytes of a range list (ranges with begin >= end add nothing; nothing at or past
// 0x4000 is read).
uint64_t rangesHash(const uint8_t* micro, const Range* ranges);
// The shared range list number n (1 to 21), or null.
const Range* rangeSet(unsigned n);

namespace detail {
// What a lookup within the current generation needs (null pcRow: take the slow path), so that the
// common case is one compare and one array read in the caller.
struct FastPath {
    uint64_t generation;
    const int16_t* pcRow;
    const Entry* rows;
};
extern FastPath g_fast;
Handler findSlow(const uint8_t* micro, uint64_t generation, uint32_t pc, const char** name);
}  // namespace detail

// The handler for this image and entry pc, or null; *name (when name is not null) gets the row's name.
inline Handler find(const uint8_t* micro, uint64_t generation, uint32_t pc, const char** name) {
    const detail::FastPath& fast = detail::g_fast;
    if (generation == fast.generation && fast.pcRow) {
        const int16_t row = fast.pcRow[(pc >> 3) & 0x7FFu];
        if (row >= 0) {
            if (name) *name = fast.rows[row].name;
            return fast.rows[row].handler;
        }
        if (row == -1) return nullptr;
    }
    return detail::findSlow(micro, generation, pc, name);
}
// Runs the handler with flush-to-zero, denormals-are-zero and rounding toward zero set in MXCSR.
bool run(Handler handler, VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);

// The table find searches (the built rows unless replaced).
struct Table {
    const Entry* rows;
    size_t count;
};
Table entries();
// Replaces the table find searches and forgets every image record; null restores the built table.
void setEntriesForTesting(const Entry* rows, size_t count);
// How often find hashed an image and searched the rows, for tests of the per-generation cache.
struct FindCounters {
    uint64_t keyHashes, imageHashes, searches, rangeHashes;
};
FindCounters findCounters();
// Number of image records held.
size_t imageRecords();

}  // namespace vu1hle
