#include "runtime/ps2_function_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <iostream>
#include <new>
#include <sstream>

#include <emmintrin.h>

#include "runtime/ps2_memory.h"

TranslatedFunction g_rekiltiledFunctionTable[g_rekiltiledFunctionTableSlotCount] = {};

uint64_t g_replacedAddressBits[kPs2ReplacedAddressWords] = {};
constinit std::vector<PS2OverlayOverride> g_overlayOverrides;
thread_local bool g_skipOverlayOverrides = false;

uint32_t g_overlayRegistryGeneration = 1;
uint32_t g_overlayLowest = 0xFFFFFFFFu;
uint32_t g_overlayHighest = 0;

constinit thread_local PS2DispatchHistory g_dispatchHistory __attribute__((tls_model("local-exec"))) = {};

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

std::string hex(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

}  // namespace

// ---- Main table ---------------------------------------------------------------------------------

namespace {
// Written by static initialisers only (before main), read at start-up.
uint64_t g_droppedTableEntries = 0;
}  // namespace

void ps2FillFunctionTable(const PS2FunctionTableEntry* entries, std::size_t count) {
    if (entries == nullptr) return;
    for (std::size_t k = 0; k < count; ++k) {
        const PS2FunctionTableEntry& entry = entries[k];
        if (entry.function == nullptr) continue;
        if (entry.slot < g_rekiltiledFunctionTableSlotCount) {
            g_rekiltiledFunctionTable[entry.slot] = entry.function;
        } else {
            // A translator whose table differs from ours: the game would end at the first jump there.
            ++g_droppedTableEntries;
        }
    }
}

uint64_t ps2DroppedFunctionTableEntries() { return g_droppedTableEntries; }

// ---- Overlay registry ---------------------------------------------------------------------------

constinit OverlayRegistry OverlayRegistry::s_instance;

void OverlayRegistry::add(const PS2OverlayDescriptor& descriptor) {
    PS2OverlayDescriptor copy = descriptor;
    if (copy.functions == nullptr) copy.functionCount = 0;
    overlays.push_back(copy);
    ++g_overlayRegistryGeneration;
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
    ++g_overlayRegistryGeneration;
    lowest = 0xFFFFFFFFu;
    highest = 0;
    g_overlayLowest = lowest;
    g_overlayHighest = highest;
}

// Every listed entry of every overlay by address, then by registration order, with a directory of
// 64-byte buckets over the window: a miss of the per-thread cache finds every overlay that lists pc in
// one probe, instead of one binary search per overlay (twenty in the game, most of them not resident).
namespace {

struct OverlayIndexEntry {
    uint32_t address;
    uint32_t overlay;
    TranslatedFunction function;
};

struct OverlayIndex {
    std::size_t overlayCount = 0;
    uint32_t lowest = 0;
    std::vector<uint32_t> buckets;  // bucket b's entries are [buckets[b], buckets[b + 1])
    std::vector<OverlayIndexEntry> entries;
};

constexpr uint32_t kOverlayBucketShift = 6;

std::mutex g_overlayIndexMutex;
std::atomic<const OverlayIndex*> g_overlayIndex{nullptr};
// Every index ever built: the registry grows after a lookup only in tests, and a thread may still be
// reading the older one.
std::vector<std::unique_ptr<OverlayIndex>> g_overlayIndexes;

[[gnu::noinline]] const OverlayIndex* buildOverlayIndex(const OverlayRegistry& registry) {
    std::lock_guard<std::mutex> lock(g_overlayIndexMutex);
    const OverlayIndex* current = g_overlayIndex.load(std::memory_order_relaxed);
    if (current != nullptr && current->overlayCount == registry.size()) return current;
    auto index = std::make_unique<OverlayIndex>();
    index->overlayCount = registry.size();
    for (std::size_t k = 0; k < registry.size(); ++k) {
        const PS2OverlayDescriptor& overlay = registry.at(k);
        for (uint32_t e = 0; e < overlay.functionCount; ++e) {
            index->entries.push_back({overlay.functions[e].address, static_cast<uint32_t>(k), overlay.functions[e].function});
        }
    }
    std::sort(index->entries.begin(), index->entries.end(), [](const OverlayIndexEntry& a, const OverlayIndexEntry& b) {
        return a.address != b.address ? a.address < b.address : a.overlay < b.overlay;
    });
    if (!index->entries.empty()) {
        index->lowest = index->entries.front().address;
        const uint32_t count = ((index->entries.back().address - index->lowest) >> kOverlayBucketShift) + 1;
        index->buckets.assign(static_cast<std::size_t>(count) + 1, 0);
        for (const OverlayIndexEntry& entry : index->entries) {
            ++index->buckets[((entry.address - index->lowest) >> kOverlayBucketShift) + 1];
        }
        for (std::size_t b = 1; b < index->buckets.size(); ++b) index->buckets[b] += index->buckets[b - 1];
    }
    const OverlayIndex* built = index.get();
    g_overlayIndexes.push_back(std::move(index));
    g_overlayIndex.store(built, std::memory_order_release);
    return built;
}

inline const OverlayIndex* overlayIndex(const OverlayRegistry& registry) {
    const OverlayIndex* index = g_overlayIndex.load(std::memory_order_acquire);
    if (index != nullptr && index->overlayCount == registry.size()) [[likely]] return index;
    return buildOverlayIndex(registry);
}

}  // namespace

void ps2RegisterOverlay(const PS2OverlayDescriptor& descriptor) { OverlayRegistry::instance().add(descriptor); }

void ps2ResetFunctionLookupForTesting() {
    OverlayRegistry::instance().resetForTesting();
    g_overlayOverrides.clear();
    std::memset(g_replacedAddressBits, 0, sizeof(g_replacedAddressBits));
    if (t_overlayCache != nullptr) std::memset(t_overlayCache, 0, sizeof(OverlayCacheEntry) * kOverlayCacheEntries);
    t_lastMatch = 0;
    g_overlayIndex.store(nullptr, std::memory_order_release);
}

// The miss path, kept out of line so the cache-hit path stays a short leaf. Of the overlays that list
// pc and are resident, the first in cyclic order from the one this thread matched last wins.
[[gnu::noinline]] static TranslatedFunction scanOverlays(const OverlayRegistry& registry, uint32_t pc,
                                                         const uint8_t* guestMemory, OverlayCacheEntry* slot) {
    const std::size_t count = registry.size();
    if (count == 0) return nullptr;
    const OverlayIndex* index = overlayIndex(registry);
    if (index->buckets.empty() || pc < index->lowest) return nullptr;
    const std::size_t bucket = (pc - index->lowest) >> kOverlayBucketShift;
    if (bucket + 1 >= index->buckets.size()) return nullptr;

    // The overlays listing pc lie side by side, in registration order.
    const OverlayIndexEntry* first = index->entries.data() + index->buckets[bucket];
    const OverlayIndexEntry* end = index->entries.data() + index->buckets[bucket + 1];
    while (first != end && first->address < pc) ++first;
    const OverlayIndexEntry* last = first;
    while (last != end && last->address == pc) ++last;
    if (first == last) return nullptr;

    const uint32_t start = t_lastMatch < count ? t_lastMatch : 0;
    const OverlayIndexEntry* split = first;
    while (split != last && split->overlay < start) ++split;
    const OverlayIndexEntry* best = nullptr;
    for (const OverlayIndexEntry* entry = split; entry != last && best == nullptr; ++entry) {
        if (registry.isResident(entry->overlay, guestMemory)) best = entry;
    }
    for (const OverlayIndexEntry* entry = first; entry != split && best == nullptr; ++entry) {
        if (registry.isResident(entry->overlay, guestMemory)) best = entry;
    }
    if (best == nullptr) return nullptr;
    t_lastMatch = best->overlay;
    if (slot != nullptr) *slot = {pc, best->overlay, best->function};
    return best->function;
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

TranslatedFunction ps2ResolveOverlayOriginal(PS2Runtime& runtime, uint32_t pc, PS2OverlayOriginal& memo) {
    memo = {};
    const TranslatedFunction function = runtime.overlayOriginal(pc);
    if (function == nullptr) return nullptr;
    // Whichever way the lookup found it, the calling thread's cache entry for pc now names its overlay.
    const OverlayRegistry& registry = OverlayRegistry::instance();
    const OverlayCacheEntry* slot =
        t_overlayCache != nullptr ? &t_overlayCache[(pc >> 2) & (kOverlayCacheEntries - 1)] : nullptr;
    if (slot != nullptr && slot->address == pc && slot->function == function && slot->overlay < registry.size()) {
        const PS2OverlayDescriptor& overlay = registry.at(slot->overlay);
        memo.generation = g_overlayRegistryGeneration;
        memo.signatureOffset = overlay.loadAddress & kPs2MainMemoryMask;
        memo.signatureSize = overlay.signatureSize;
        memo.signature = overlay.signature;
        if (overlay.signatureSize == 16) std::memcpy(memo.signatureBytes, overlay.signature, 16);
        memo.memory = runtime.memory().rdram;
        memo.function = function;
    }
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
