// Finding the translated function for a guest program counter: the dense table of the main
// executable, the registry of overlays that share address ranges, the replacement structures that
// function replacement writes, and the per-thread dispatch history printed in error reports.
//
// Everything here is written only at static initialisation and while the executable loads (before
// "GameThread" exists); afterwards every thread reads it without locks. The lookup cache, the last
// matching overlay, the override skip flag and the dispatch history are per host thread.
#pragma once

#include "runtime/ps2_runtime.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <emmintrin.h>

// ---- Main table ---------------------------------------------------------------------------------

// True when pc names a slot of the main table: word aligned and inside [base, end).
inline bool ps2HasTableSlot(uint32_t pc) {
    return (pc & 3u) == 0 && pc >= g_rekiltiledFunctionTableBase && pc < g_rekiltiledFunctionTableEnd &&
           ((pc - g_rekiltiledFunctionTableBase) >> 2) < g_rekiltiledFunctionTableSlotCount;
}

inline uint32_t ps2TableSlotIndex(uint32_t pc) { return (pc - g_rekiltiledFunctionTableBase) >> 2; }

// The slot's function, or null when pc has no slot or nothing enters there.
inline TranslatedFunction ps2TableFunction(uint32_t pc) {
    return ps2HasTableSlot(pc) ? g_rekiltiledFunctionTable[ps2TableSlotIndex(pc)] : nullptr;
}

// ---- Replacement structures ---------------------------------------------------------------------

// g_replacedAddressBits and ps2AddressMaybeReplaced live in ps2_dispatch_state.h (the direct-call
// fast path reads them).

inline void ps2MarkAddressReplaced(uint32_t pc) {
    g_replacedAddressBits[(pc >> 8) & 0x3FFu] |= uint64_t{1} << ((pc >> 2) & 63u);
}

struct PS2OverlayOverride {
    uint32_t address;
    TranslatedFunction function;
};

// Replacements of addresses inside the overlay window, in insertion order, one entry per address.
// They apply whichever overlay is resident.
extern std::vector<PS2OverlayOverride> g_overlayOverrides;

// While set on a thread, overlay lookups on it ignore g_overlayOverrides (overlayOriginal uses it to
// reach the function a game override replaced).
extern thread_local bool g_skipOverlayOverrides;

// ---- Overlays -----------------------------------------------------------------------------------

// The overlay window (g_overlayLowest, g_overlayHighest, ps2InOverlayWindow) is in
// ps2_dispatch_state.h.

// Every overlay ever registered, in registration order. Only one instance exists; it needs no
// dynamic initialisation, so generated static initialisers in any order can fill it before main runs.
class OverlayRegistry {
public:
    static OverlayRegistry& instance() { return s_instance; }

    void add(const PS2OverlayDescriptor& descriptor);
    std::size_t size() const { return overlays.size(); }
    const PS2OverlayDescriptor& at(std::size_t index) const { return overlays[index]; }
    uint32_t lowestEntry() const { return lowest; }
    uint32_t highestEntry() const { return highest; }

    // Whether guest memory holds overlay `index`'s signature at its load address right now.
    bool isResident(std::size_t index, const uint8_t* guestMemory) const;

    // Drops every overlay and empties the window. Only for tests: production never unloads an
    // overlay, and other threads' lookup caches are not cleared.
    void resetForTesting();

private:
    constexpr OverlayRegistry() = default;
    static OverlayRegistry s_instance;

    std::vector<PS2OverlayDescriptor> overlays;
    uint32_t lowest = 0xFFFFFFFFu;
    uint32_t highest = 0;
};

// Counts changes of the registry (an overlay registered, the registry emptied by a test), starting at
// 1, so that what a caller learnt about overlay residency can be told stale without asking again.
extern uint32_t g_overlayRegistryGeneration;

// What a game override remembers of the routine it replaced, so that running it costs one signature
// test instead of a lookup: the function and the signature of the overlay that supplied it, found in
// one guest memory under one registry generation. Guest code swaps overlays by writing memory, which
// no counter sees, so the signature is still tested on every use. Zero-initialised means nothing is
// remembered.
struct PS2OverlayOriginal {
    alignas(16) uint8_t signatureBytes[16] = {};  // a copy of a 16-byte signature, read with the memo
    uint32_t generation = 0;
    uint32_t signatureOffset = 0;
    uint32_t signatureSize = 0;
    const uint8_t* signature = nullptr;
    const uint8_t* memory = nullptr;
    TranslatedFunction function = nullptr;
};

// PS2Runtime::overlayOriginal(pc), remembering in memo which overlay answered.
TranslatedFunction ps2ResolveOverlayOriginal(PS2Runtime& runtime, uint32_t pc, PS2OverlayOriginal& memo);

// The same answer as PS2Runtime::overlayOriginal(pc) for a memo used only with this pc. guestMemory
// is the memory the caller was handed (a translated function's rdram, the runtime's own): while it is
// the memory the memo was found in, the registry is unchanged and the overlay is still resident
// there, the remembered function answers without a lookup.
inline TranslatedFunction ps2OverlayOriginal(PS2Runtime& runtime, const uint8_t* guestMemory, uint32_t pc,
                                             PS2OverlayOriginal& memo) {
    if (memo.function != nullptr && memo.memory == guestMemory && memo.generation == g_overlayRegistryGeneration)
        [[likely]] {
        // A memo is only filled from a passing signature test: its range lies inside main memory.
        const uint8_t* resident = guestMemory + memo.signatureOffset;
        bool same;
        if (memo.signatureSize == 16) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(resident));
            const __m128i then = _mm_load_si128(reinterpret_cast<const __m128i*>(memo.signatureBytes));
            same = _mm_movemask_epi8(_mm_cmpeq_epi8(now, then)) == 0xFFFF;
        } else {
            same = std::memcmp(resident, memo.signature, memo.signatureSize) == 0;
        }
        if (same) return memo.function;
    }
    return ps2ResolveOverlayOriginal(runtime, pc, memo);
}

// The overlay lookup: the override list (unless skipped), then the calling thread's cache, then a
// scan of every overlay that lists pc and is resident. guestMemory is the 32 MiB main memory.
TranslatedFunction overlayFunctionSlow(uint32_t pc, const uint8_t* guestMemory);

// What lookupFunction returns when nothing translated enters at pc: reports the missing function
// (kind IndirectJump, operation "dispatch") and leaves the program counter at the target.
void ps2MissingFunctionStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Test hook: empties the overlay registry, the override list and the replaced-address bits, and
// clears the calling thread's lookup cache. The main table is left as it is.
void ps2ResetFunctionLookupForTesting();

// ---- Dispatch history ---------------------------------------------------------------------------

// The ring itself (PS2DispatchHistory, ps2RecordDispatch) is in ps2_dispatch_state.h.

// The calling thread's history oldest first, "0x..." joined by " -> ", or "(empty)".
std::string formatDispatchHistory();
