#include "runtime/ps2_function_table.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include <emmintrin.h>

#include "runtime/ps2_memory.h"

TranslatedFunction g_rekiltiledFunctionTable[g_rekiltiledFunctionTableSlotCount] = {};

uint64_t g_replacedAddressBits[kPs2ReplacedAddressWords] = {};
constinit std::vector<PS2OverlayOverride> g_overlayOverrides;
thread_local bool g_skipOverlayOverrides = false;

uint32_t g_overlayLowest = 0xFFFFFFFFu;
uint32_t g_overlayHighest = 0;

constinit thread_local PS2DispatchHistory g_dispatchHistory __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Direct-mapped by (pc >> 2) & 0xFFFF. A hit still re-tests the overlay's signature, so entries never
// need invalidating when the guest swaps overlays.
struct OverlayCacheEntry {
    uint32_t address;
    uint32_t overlay;
    TranslatedFunction function;
};
static_assert(sizeof(OverlayCacheEntry) == 16);
constexpr uint32_t kOverlayCacheEntries = 65536;

// 1 MiB per thread is too much for static TLS (it would be reserved in every thread the process
// ever makes, including the rasterizer's workers), so the cache is allocated on a thread's first
// overlay lookup. The pointer itself is trivial TLS so the hot path needs no init guard; the owner
// object exists only to free the block when the thread ends.
thread_local OverlayCacheEntry* t_overlayCache = nullptr;
thread_local uint32_t t_lastMatch = 0;

struct OverlayCacheOwner {
    ~OverlayCacheOwner() {
        delete[] t_overlayCache;
        t_overlayCache = nullptr;
    }
};
thread_local OverlayCacheOwner t_overlayCacheOwner;

[[gnu::noinline]] OverlayCacheEntry* allocateOverlayCache() {
    (void)&t_overlayCacheOwner;
    // Without the memory the lookup still works, uncached.
    t_overlayCache = new (std::nothrow) OverlayCacheEntry[kOverlayCacheEntries]();
    return t_overlayCache;
}

inline OverlayCacheEntry* overlayCache() {
    OverlayCacheEntry* cache = t_overlayCache;
    return cache != nullptr ? cache : allocateOverlayCache();
}

bool signatureMatches(const PS2OverlayDescriptor& overlay, const uint8_t* guestMemory) {
    if (guestMemory == nullptr || overlay.signatureSize == 0 || overlay.signature == nullptr) return false;
    const uint64_t offset = overlay.loadAddress & kPs2MainMemoryMask;
    if (offset + overlay.signatureSize > kPs2MainMemorySize) return false;
    const uint8_t* resident = guestMemory + offset;
    if (overlay.signatureSize == 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(resident));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay.signature));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF;
    }
    return std::memcmp(resident, overlay.signature, overlay.signatureSize) == 0;
}

TranslatedFunction findListedEntry(const PS2OverlayDescriptor& overlay, uint32_t pc) {
    const PS2OverlayFunction* first = overlay.functions;
    const PS2OverlayFunction* last = first + overlay.functionCount;
    const PS2OverlayFunction* hit =
        std::lower_bound(first, last, pc, [](const PS2OverlayFunction& e, uint32_t a) { return e.address < a; });
    return (hit != last && hit->address == pc) ? hit->function : nullptr;
}

std::string hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

}  // namespace

// ---- Main table ---------------------------------------------------------------------------------

void ps2FillFunctionTable(const PS2FunctionTableEntry* entries, std::size_t count) {
    if (entries == nullptr) return;
    for (std::size_t k = 0; k < count; ++k) {
        const PS2FunctionTableEntry& entry = entries[k];
        if (entry.function != nullptr && entry.slot < g_rekiltiledFunctionTableSlotCount) {
            g_rekiltiledFunctionTable[entry.slot] = entry.function;
        }
    }
}

// ---- Overlay registry ---------------------------------------------------------------------------

constinit OverlayRegistry OverlayRegistry::s_instance;

void OverlayRegistry::add(const PS2OverlayDescriptor& descriptor) {
    PS2OverlayDescriptor copy = descriptor;
    if (copy.functions == nullptr) copy.functionCount = 0;
    overlays.push_back(copy);
    // Listed but without entries: it can never match, so it must not widen the window either.
    if (copy.functionCount == 0) return;
    lowest = std::min(lowest, copy.functions[0].address);
    highest = std::max(highest, copy.functions[copy.functionCount - 1].address);
    g_overlayLowest = lowest;
    g_overlayHighest = highest;
}

bool OverlayRegistry::isResident(std::size_t index, const uint8_t* guestMemory) const {
    return index < overlays.size() && signatureMatches(overlays[index], guestMemory);
}

void OverlayRegistry::resetForTesting() {
    overlays.clear();
    lowest = 0xFFFFFFFFu;
    highest = 0;
    g_overlayLowest = lowest;
    g_overlayHighest = highest;
}

void ps2RegisterOverlay(const PS2OverlayDescriptor& descriptor) { OverlayRegistry::instance().add(descriptor); }

void ps2ResetFunctionLookupForTesting() {
    OverlayRegistry::instance().resetForTesting();
    g_overlayOverrides.clear();
    std::memset(g_replacedAddressBits, 0, sizeof(g_replacedAddressBits));
    if (t_overlayCache != nullptr) std::memset(t_overlayCache, 0, sizeof(OverlayCacheEntry) * kOverlayCacheEntries);
    t_lastMatch = 0;
}

// The miss path, kept out of line so the cache-hit path stays a short leaf.
[[gnu::noinline]] static TranslatedFunction scanOverlays(const OverlayRegistry& registry, uint32_t pc,
                                                         const uint8_t* guestMemory, OverlayCacheEntry* slot) {
    const std::size_t count = registry.size();
    if (count == 0) return nullptr;

    // Start where this thread matched last: consecutive lookups mostly stay in one overlay.
    std::size_t index = t_lastMatch < count ? t_lastMatch : 0;
    for (std::size_t k = 0; k < count; ++k, index = (index + 1 == count) ? 0 : index + 1) {
        const PS2OverlayDescriptor& overlay = registry.at(index);
        TranslatedFunction function = findListedEntry(overlay, pc);
        if (function == nullptr || !registry.isResident(index, guestMemory)) continue;
        t_lastMatch = static_cast<uint32_t>(index);
        if (slot != nullptr) *slot = {pc, static_cast<uint32_t>(index), function};
        return function;
    }
    return nullptr;
}

TranslatedFunction overlayFunctionSlow(uint32_t pc, const uint8_t* guestMemory) {
    if (!ps2InOverlayWindow(pc)) return nullptr;

    if (!g_skipOverlayOverrides && ps2AddressMaybeReplaced(pc)) {
        for (const PS2OverlayOverride& entry : g_overlayOverrides) {
            if (entry.address == pc) return entry.function;
        }
    }

    const OverlayRegistry& registry = OverlayRegistry::instance();
    const std::size_t count = registry.size();
    OverlayCacheEntry* cache = overlayCache();
    OverlayCacheEntry* slot = cache != nullptr ? &cache[(pc >> 2) & (kOverlayCacheEntries - 1)] : nullptr;
    if (slot != nullptr && slot->function != nullptr && slot->address == pc && slot->overlay < count &&
        registry.isResident(slot->overlay, guestMemory)) {
        return slot->function;
    }

    return scanOverlays(registry, pc, guestMemory, slot);
}

// ---- Lookup -------------------------------------------------------------------------------------

namespace {

[[gnu::cold, gnu::noinline]] void reportNoTranslatedFunction(const PS2Memory& memory, uint32_t pc) {
    std::ostringstream line;
    line << "Error: No exact recompiled function for guest PC " << hex(pc)
         << " tableBase=" << hex(g_rekiltiledFunctionTableBase) << " tableEnd=" << hex(g_rekiltiledFunctionTableEnd)
         << " codeRegion=" << (memory.isCodeAddress(pc) ? "yes" : "no") << " trace=" << formatDispatchHistory() << '\n';
    std::cerr << line.str() << std::flush;
}

}  // namespace

void ps2MissingFunctionStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    runtime->reportMissingFunction(rdram, ctx, ctx->pc, 0, PS2Runtime::GuestBranchKind::IndirectJump, "dispatch");
}

TranslatedFunction PS2Runtime::lookupFunction(uint32_t pc) {
    ps2RecordDispatch(pc);

    if (ps2InOverlayWindow(pc)) {
        if (TranslatedFunction function = overlayFunctionSlow(pc, memory().rdram)) return function;
    }
    if (TranslatedFunction function = ps2TableFunction(pc)) return function;
    reportNoTranslatedFunction(memory(), pc);
    return &ps2MissingFunctionStub;
}

bool PS2Runtime::hasFunction(uint32_t pc) const {
    if (ps2InOverlayWindow(pc) && overlayFunctionSlow(pc, memory().rdram) != nullptr) return true;
    return ps2TableFunction(pc) != nullptr;
}

TranslatedFunction PS2Runtime::overlayOriginal(uint32_t pc) {
    g_skipOverlayOverrides = true;
    TranslatedFunction function = ps2InOverlayWindow(pc) ? overlayFunctionSlow(pc, memory().rdram) : nullptr;
    g_skipOverlayOverrides = false;
    return function;
}

// ---- Dispatch history ---------------------------------------------------------------------------

std::string formatDispatchHistory() {
    const PS2DispatchHistory& history = g_dispatchHistory;
    const uint64_t count = std::min<uint64_t>(history.count, kPs2DispatchHistorySize);
    if (count == 0) return "(empty)";
    std::ostringstream out;
    out << std::hex;
    for (uint64_t n = history.count - count; n < history.count; ++n) {
        if (n != history.count - count) out << " -> ";
        out << "0x" << history.pcs[n & (kPs2DispatchHistorySize - 1)];
    }
    return out.str();
}
