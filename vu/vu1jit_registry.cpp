// The registry of translated VU1 chunks and the table of which chunk owns which instruction slot of
// micro memory as it stands now. A chunk owns its slots only after an upload that matches it exactly
// (start, length and bytes), and loses them as soon as anything overwrites part of it.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "vu/vu1jit.h"

namespace vu1jit {
namespace {

constexpr uint32_t kSlots = 2048;

uint64_t chunkKey(uint32_t start, uint32_t length, uint64_t hash) {
    return hash ^ (uint64_t{length} << 16) ^ (uint64_t{start} << 40);
}

// Created on first use: the chunk units register from their static initialisers, in any order.
std::unordered_map<uint64_t, ChunkFn>& chunkRegistry() {
    static std::unordered_map<uint64_t, ChunkFn> registry;
    return registry;
}

struct OwnerTable {
    ChunkFn owner[kSlots];
    uint16_t start[kSlots];
    uint16_t length[kSlots];
    uint64_t generation;
};

// Constant-initialised, so it is ready before any static initialiser runs.
OwnerTable g_owners{{}, {}, {}, ~uint64_t{0}};

void clearOwners() {
    for (uint32_t s = 0; s < kSlots; ++s) {
        g_owners.owner[s] = nullptr;
        g_owners.length[s] = 0;
    }
}

// Calls fn(first slot, slot count) for every owned run.
template <typename Fn>
void forEachOwnedRun(Fn&& fn) {
    for (uint32_t s = 0; s < kSlots;) {
        const uint32_t n = g_owners.length[s];
        if (g_owners.owner[s] && n != 0 && g_owners.start[s] == s) {
            fn(s, n);
            s += n;
        } else {
            ++s;
        }
    }
}

}  // namespace

void registerChunk(uint32_t start, uint32_t length, uint64_t hash, ChunkFn fn) {
    chunkRegistry()[chunkKey(start, length, hash)] = fn;
}

ChunkFn findChunk(uint32_t start, uint32_t length, uint64_t hash) {
    const auto& registry = chunkRegistry();
    const auto it = registry.find(chunkKey(start, length, hash));
    return it == registry.end() ? nullptr : it->second;
}

uint64_t registeredChunkCount() { return chunkRegistry().size(); }

void noteMpg(uint32_t startByte, const uint8_t* code, uint32_t lengthBytes, uint64_t generation) {
    // An upload that left micro memory as it was keeps the generation: the table still describes it.
    // Any other step but +1 means the table missed a change.
    if (generation != g_owners.generation && generation != g_owners.generation + 1) clearOwners();
    g_owners.generation = generation;
    const uint32_t first = startByte / 8;
    if (first >= kSlots) return;
    const uint32_t count = std::min(lengthBytes / 8, kSlots - first);
    if (count == 0) return;
    for (uint32_t s = first; s < first + count; ++s) {
        if (g_owners.length[s] == 0) continue;
        const uint32_t runStart = g_owners.start[s], runEnd = runStart + g_owners.length[s];
        for (uint32_t k = runStart; k < runEnd; ++k) {
            g_owners.owner[k] = nullptr;
            g_owners.length[k] = 0;
        }
    }
    // An upload that runs past the end of micro memory wrote only what fits: that is what is hashed.
    const uint32_t inside = std::min(lengthBytes, kSlots * 8 - startByte);
    const ChunkFn fn = findChunk(startByte, lengthBytes, hashBytes(code, inside));
    if (!fn) return;
    for (uint32_t s = first; s < first + count; ++s) {
        g_owners.owner[s] = fn;
        g_owners.start[s] = static_cast<uint16_t>(first);
        g_owners.length[s] = static_cast<uint16_t>(count);
    }
}

const ChunkFn* pairOwners(uint64_t generation) {
    if (generation != g_owners.generation) {
        clearOwners();
        g_owners.generation = generation;
    }
    return g_owners.owner;
}

uint64_t reportStaleOwners(const uint8_t* micro, uint64_t generation) {
    if (generation != g_owners.generation) return 0;
    static std::set<std::tuple<uint32_t, uint32_t, uint64_t>> reported;
    uint64_t stale = 0;
    forEachOwnedRun([&](uint32_t s, uint32_t n) {
        const uint64_t hash = hashBytes(micro + 8 * s, 8 * n);
        if (findChunk(8 * s, 8 * n, hash) == g_owners.owner[s]) return;
        ++stale;
        if (reported.insert({s, n, hash}).second) {
            std::fprintf(stderr, "[vu1:verify] stale chunk owner at 0x%x size 0x%x (code hash now %llx)\n", 8 * s,
                         8 * n, static_cast<unsigned long long>(hash));
        }
    });
    return stale;
}

std::string ownersSummary() {
    std::string text;
    forEachOwnedRun([&](uint32_t s, uint32_t n) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), "%s%x:%x", text.empty() ? "" : ",", 8 * s, 8 * n);
        text += entry;
    });
    return text;
}

}  // namespace vu1jit
