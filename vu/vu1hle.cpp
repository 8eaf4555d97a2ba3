#include "vu/vu1hle.h"

#include <xmmintrin.h>

#include <vector>

#include "vu/vu1jit.h"

namespace vu1hle {
namespace {

std::vector<Entry>& table() {
    static std::vector<Entry> entries;
    return entries;
}

}  // namespace

void registerHandler(const Entry& entry) { table().push_back(entry); }

Handler find(const uint8_t* micro, uint64_t generation, uint32_t pc, const char** name) {
    const std::vector<Entry>& entries = table();
    if (entries.empty() || !micro) return nullptr;
    // One run at a time (the dispatcher's rule), so the cache is not locked.
    static uint64_t cachedGeneration = ~uint64_t{0};
    static uint64_t cachedHash = 0;
    if (generation != cachedGeneration) {
        cachedHash = vu1jit::hashBytes(micro, 0x4000);
        cachedGeneration = generation;
    }
    for (const Entry& e : entries) {
        if (e.imageHash == cachedHash && e.pc == pc && e.fn) {
            if (name) *name = e.name;
            return e.fn;
        }
    }
    return nullptr;
}

bool run(Handler handler, VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& out) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0xE040u);
    const bool whole = handler(state, vuData, memory, top, out);
    _mm_setcsr(saved);
    return whole;
}

}  // namespace vu1hle
