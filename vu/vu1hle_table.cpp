/*
 * Joins the hand-written handler rows and the registered generated rows into one table, and finds
 * generated handlers by function name. Registration only appends rows and marks the shared
 * registry dirty; the next request for the table rebuilds it, hand-written rows first. Whenever
 * the rows change, the lookup's image records are dropped, because they refer to row numbers. A
 * generated row names its code ranges by a set number, which the rebuild turns into a range list
 * and its hash. The search by name reads the registered rows directly and so does not depend on a
 * rebuild.
 */
#include <cstring>
#include <string>

#include "vu/vu1hle_table.h"

namespace vu1hle {
namespace {

// The code ranges that the handlers of the game's images depend on, shared by several rows.
constexpr Range kR1[] = {{0x0138, 0x0858}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
// A list has no stored length; the pair {0, 0} ends it and must stay last.
constexpr Range kR2[] = {{0x01a0, 0x07c0}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR3[] = {{0x0138, 0x0650}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR4[] = {{0x00c0, 0x0328}, {0x2000, 0x2338}, {0x2340, 0x3920}, {0, 0}};
// This list begins at address 0, so a zero start alone does not mark the end; both values of the
// pair must be zero.
constexpr Range kR5[] = {{0x0000, 0x1568}, {0x1590, 0x1ec8}, {0x1ef0, 0x1f20}, {0x1f50, 0x2150}, {0x2158, 0x26b0}, {0, 0}};
constexpr Range kR6[] = {{0x0050, 0x0060}, {0x0d28, 0x1028}, {0, 0}};
constexpr Range kR7[] = {{0x0030, 0x0040}, {0x01d0, 0x0298}, {0x02a8, 0x0578}, {0, 0}};
constexpr Range kR8[] = {{0x0070, 0x0080}, {0x1028, 0x1200}, {0, 0}};
constexpr Range kR9[] = {{0x0150, 0x0160}, {0x0700, 0x07c8}, {0x07d8, 0x0c78}, {0, 0}};
constexpr Range kR10[] = {{0x0080, 0x0878}, {0, 0}};
// Covers the same addresses as kR10 but has its own set number, because the expected hash differs.
constexpr Range kR11[] = {{0x0080, 0x0878}, {0, 0}};
constexpr Range kR12[] = {{0x00b0, 0x0320}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR13[] = {{0x0138, 0x03b8}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR14[] = {{0x0120, 0x03f8}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR15[] = {{0x0180, 0x0370}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR16[] = {{0x01a0, 0x0340}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR17[] = {{0x0118, 0x0280}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR18[] = {{0x0118, 0x02c0}, {0x2000, 0x2288}, {0x2290, 0x37e8}, {0, 0}};
constexpr Range kR19[] = {{0x0120, 0x05b0}, {0x2000, 0x2338}, {0x2340, 0x3920}, {0, 0}};
constexpr Range kR20[] = {{0x0198, 0x04e0}, {0x2000, 0x2338}, {0x2340, 0x3920}, {0, 0}};
constexpr Range kR21[] = {{0x0178, 0x02f8}, {0x2000, 0x2338}, {0x2340, 0x3920}, {0, 0}};
// The index is the set number, and 0 stands for no ranges. A new set needs an entry here and in
// kSetHashes at the same index, and the limit 21 raised in rangeSet and builtEntries.
constexpr const Range* kSets[] = {nullptr, kR1, kR2, kR3, kR4, kR5, kR6, kR7, kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15, kR16, kR17, kR18, kR19, kR20, kR21};
constexpr uint64_t kSetHashes[] = {0, 0x934573204717bdbeull, 0x2867b04b7e638e2bull, 0xe98ecc2e2eb58209ull, 0x6a7e2166bc945cdcull, 0xdee4d133025c1b16ull, 0x92025c21fddee3adull, 0x721ee18ba0aac5b7ull, 0xee417f2a610b4e80ull, 0x49cf58b9a86910a6ull, 0x84d44fa0fdec3b71ull, 0xc56e617db4fc4719ull, 0xae371290a598ae34ull, 0x80c5fde7346294c9ull, 0x6264fa2dca8dfe59ull, 0x57a61051b0eb6e06ull, 0xa51e9505e71318d1ull, 0x03a9a522ee033107ull, 0x214e171e4a9f16afull, 0x566687d41d50139full, 0x0fe4053f91766d6cull, 0x38f70ca58f74937eull};

// A twin the build does not carry: the program runs on the other cores.
bool declines(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t& cycles) {
    // Returning false with zero cycles reports that nothing was run. Being a real function, it
    // spares callers of generated a null check.
    cycles = 0;
    return false;
}

// dirty starts true so that the first request builds the hand-written rows even if nothing was
// registered.
struct Registry {
    std::vector<GeneratedRow> generated;
    std::vector<Entry> built;
    bool dirty = true;
};

Registry& registry() {
    // Created on first use, so rows can be registered during static initialisation in any order.
    static Registry r;
    return r;
}

// Hand-written handlers ahead of the generated rows of the same image and pc (their twins).
const Entry kHandRows[] = {
    {0xc45ae9eba6ac9d4dull, 0x1be0, tq2Map<MapVariant::Lit, 7864u>, "tq2 map (lit)", nullptr, 0},
    {0xc45ae9eba6ac9d4dull, 0x1eb8, tq2Map<MapVariant::Lit, 7864u>, "tq2 map (lit)", nullptr, 0},
    {0xc45ae9eba6ac9d4dull, 0x0c10, tq2Map<MapVariant::Prelit, 3664u>, "tq2 map (prelit)", nullptr, 0},
    {0xc45ae9eba6ac9d4dull, 0x0e50, tq2Map<MapVariant::Prelit, 3664u>, "tq2 map (prelit)", nullptr, 0},
    {0xc45ae9eba6ac9d4dull, 0x02e0, tq2Map<MapVariant::LitAdditive, 1384u>, "tq2 map (lit, additive)", nullptr, 0},
    {0xc45ae9eba6ac9d4dull, 0x0568, tq2Map<MapVariant::LitAdditive, 1384u>, "tq2 map (lit, additive)", nullptr, 0},
    {0xb74a519b038b6b35ull, 0x00c0, tq2CharOutput, "tq2 characters: output", nullptr, 0},
    {0xb74a519b038b6b35ull, 0x0070, tq2CharDirLights, "tq2 characters: directional lights", nullptr, 0},
    {0xb74a519b038b6b35ull, 0x0050, tq2CharPointLights, "tq2 characters: point lights", nullptr, 0},
    {0x7f072e957ad1fe26ull, 0x0830, vnSkin<true>, "varnok characters: 2-bone skinning (hand-written)", kR1,
     kSetHashes[1]},
    {0xe6c386d112eac4c2ull, 0x07b0, vnSkinPlain, "varnok characters: 2-bone skinning, plain output (hand-written)", kR2,
     kSetHashes[2]},
    {0x8f06dd853aedc780ull, 0x0628, vnSkin<false>, "varnok characters: 1-bone skinning (hand-written)", kR3,
     kSetHashes[3]},
    {0xc647f3dfde1adcb0ull, 0x0300, vn2Strip, "varnok 2 street geometry strip (hand-written)", kR4, kSetHashes[4]},
};

}  // namespace

// Set 0 and numbers above 21 both give nullptr.
const Range* rangeSet(unsigned n) { return n >= 1 && n <= 21 ? kSets[n] : nullptr; }

void registerGenerated(const GeneratedRow* rows, size_t count) {
    Registry& r = registry();
    r.generated.insert(r.generated.end(), rows, rows + count);
    r.dirty = true;
    // Row numbers recorded so far are dropped at once, although the table itself is rebuilt later.
    forgetImagesForTable();
}

// The reference stays valid, but pointers to its rows do not survive a rebuild after a further
// registration.
const std::vector<Entry>& builtEntries() {
    Registry& r = registry();
    if (r.dirty) {
        r.built.assign(std::begin(kHandRows), std::end(kHandRows));
        for (const GeneratedRow& g : r.generated) {
            // An unknown set number falls back to 0: a row with set 30 gets no ranges and hash 0.
            const unsigned set = g.rangeSet <= 21 ? g.rangeSet : 0;
            r.built.push_back({g.imageHash, g.pc, g.handler, g.name, kSets[set], kSetHashes[set]});
        }
        r.dirty = false;
        forgetImagesForTable();
    }
    return r.built;
}

// Matches on the name alone, while generated also requires a handler that is not null.
bool generatedLinked(const char* function) {
    for (const GeneratedRow& g : registry().generated) {
        if (g.function && std::strcmp(g.function, function) == 0) return true;
    }
    return false;
}

Handler generated(const char* function) {
    for (const GeneratedRow& g : registry().generated) {
        if (g.function && std::strcmp(g.function, function) == 0 && g.handler) return g.handler;
    }
    return declines;
}

}  // namespace vu1hle
