// Guest heap: the allocator against an independent first-fit model under random operations, and the
// corner cases of placement, alignment, reallocation and the callback-stack area.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

// Reaches the placement fields that loadELF sets in a real run.
class PS2RuntimeTestAccess {
public:
    // These accessors return references, so a scenario can set a field before a call and read back
    // what the runtime left in it.
    static uint32_t& heapCeilingField(PS2Runtime& rt) { return rt.heapCeiling; }
    static uint32_t& heapPreferredBaseField(PS2Runtime& rt) { return rt.preferredBase; }
    static uint32_t& heapCallbackStackFloorField(PS2Runtime& rt) { return rt.callbackStackFloor; }
    static uint32_t& heapCallbackStackTopField(PS2Runtime& rt) { return rt.callbackStackTop; }
};

namespace {

using Access = PS2RuntimeTestAccess;

// 32 MB, one more than the mask 0x1FFFFFF that turns a segment address into an offset in main
// memory.
constexpr uint32_t kMainMemorySize = 0x2000000u;

uint8_t* rdramOf(PS2Runtime& rt) { return rt.memory().rdram; }

// The defaulted comparison lets whole block lists be checked with one EXPECT_EQ. Tests build it as
// {base, size, free}, so the field order matters.
struct Block {
    uint32_t base;
    uint32_t size;
    bool free;
    bool operator==(const Block&) const = default;
};

// The runtime's own order is kept, and vector comparison depends on it, so the heap has to list
// its blocks by rising address to match the expected lists.
std::vector<Block> blocksOf(const PS2Runtime& rt) {
    std::vector<Block> out;
    for (const GuestHeapBlock& b : rt.guestHeapBlocks()) out.push_back({b.base, b.size, b.free});
    return out;
}

// A free block of 0x20 bytes at 0x100000 prints as "[0x100000+0x20 free] ". The longest entry,
// with two 8-digit numbers, is 29 characters, so the buffer is large enough.
std::string describe(const std::vector<Block>& blocks) {
    std::string s;
    char buffer[64];
    for (const Block& b : blocks) {
        std::snprintf(buffer, sizeof buffer, "[%#x+%#x%s] ", b.base, b.size, b.free ? " free" : "");
        s += buffer;
    }
    return s;
}

// A second allocator, written the obvious way: only the allocated ranges are kept, and the free space
// is whatever lies between them. First fit over those gaps must give the same addresses as the real
// heap's block list.
class ModelHeap {
public:
    // The range is [base, limit). end_ starts at the base and only rises, as a high-water mark
    // that freeing does not lower.
    ModelHeap(uint32_t base, uint32_t limit) : base_(base), limit_(limit), end_(base) {}

    // 0x31 becomes 0x40. Above 0xFFFFFFF0 the sum would wrap to 0, but the random test asks for at
    // most 0x9FFF bytes.
    static uint32_t round16(uint32_t v) { return (v + 15u) & ~15u; }
    // Anything that is not a power of two of at least 16 falls back to 16: 0x30 & 0x2F leaves
    // 0x20, so 0x30 counts as 16, while 0x40 & 0x3F is 0 and 0x40 stands.
    static uint32_t effectiveAlignment(uint32_t a) {
        return (a != 0 && (a & (a - 1)) == 0 && a >= 16) ? a : 16u;
    }

    // Returns the lowest address that fits, or 0 on failure. 0 can't be mistaken for a block
    // because the model is built with a non-zero base.
    uint32_t malloc(uint32_t size, uint32_t alignment) {
        if (size == 0) return 0;
        const uint32_t rounded = round16(size);
        const uint32_t a = effectiveAlignment(alignment);
        uint32_t gapStart = base_;
        // gapStart is captured by reference, so each call sees the gap the loop has reached. The
        // sums are 64-bit so that they cannot wrap near the top of the range. With gapStart
        // 0x100010 and alignment 0x40 the start is 0x100040, and a 0x10-byte request then needs a
        // gap end of at least 0x100050.
        auto tryGap = [&](uint32_t gapEnd) -> uint32_t {
            const uint64_t start = (uint64_t{gapStart} + a - 1) / a * a;
            return start + rounded <= gapEnd ? static_cast<uint32_t>(start) : 0u;
        };
        // The map runs in address order, which is what makes this first fit. Two touching ranges
        // leave an empty gap, and no request fits there since the rounded size is at least 16.
        // take() inserts into the map being walked, but the loop is left at once.
        for (const auto& [start, length] : live_) {
            if (uint32_t hit = tryGap(start)) return take(hit, rounded);
            gapStart = start + length;
        }
        if (uint32_t hit = tryGap(limit_)) return take(hit, rounded);
        return 0;
    }

    // The mask drops segment bits, so 0x20100000 names the block at 0x100000. Erasing an address
    // that starts no block does nothing, which covers stale and inner pointers.
    void free(uint32_t address) { live_.erase(address & 0x1FFFFFFu); }

    // The address guestRealloc must return for the same call.
    uint32_t realloc(uint32_t address, uint32_t size, uint32_t alignment) {
        if (address == 0) return malloc(size, alignment);
        if (size == 0) {
            free(address);
            return 0;
        }
        auto it = live_.find(address & 0x1FFFFFFu);
        // An address that starts no live block fails and leaves the model as it was.
        if (it == live_.end()) return 0;
        const uint32_t start = it->first;
        const uint32_t oldSize = it->second;
        const uint32_t newSize = round16(size);
        // A shrink, or a size that rounds to the same length, stays in place whatever alignment is
        // passed. The address goes back as given, segment bits included, whereas a moved block
        // comes back as a plain physical address.
        if (newSize <= oldSize) {
            it->second = newSize;
            return address;
        }
        auto next = std::next(it);
        // Room counts from the block's own start up to the next live range, so it includes the old
        // size. A block at 0x100000 followed by one at 0x100300 can grow to 0x300 bytes without
        // moving.
        const uint32_t room = (next == live_.end() ? limit_ : next->first) - start;
        if (room >= newSize) {
            it->second = newSize;
            end_ = std::max(end_, start + newSize);
            return address;
        }
        // The old range is still live during this search, so the new place cannot overlap it. It
        // is dropped only on success; a failed move leaves the old block intact.
        const uint32_t moved = malloc(size, alignment);
        if (moved != 0) live_.erase(start);
        return moved;
    }

    // The block list the real heap must hold: gaps become free blocks, ranges allocated ones.
    std::vector<Block> expectedBlocks() const {
        // Free space between two ranges always comes out as a single block and empty gaps are left
        // out, so a match also proves that the real heap merges free neighbours. With base
        // 0x100000, limit 0x110000 and one live range of 0x20 at 0x100100, the list is free 0x100,
        // allocated 0x20, free 0xFEE0.
        std::vector<Block> out;
        uint32_t cursor = base_;
        for (const auto& [start, length] : live_) {
            if (start > cursor) out.push_back({cursor, start - cursor, true});
            out.push_back({start, length, false});
            cursor = start + length;
        }
        if (limit_ > cursor) out.push_back({cursor, limit_ - cursor, true});
        return out;
    }

    uint32_t end() const { return end_; }
    const std::map<uint32_t, uint32_t>& live() const { return live_; }

private:
    // Malloc's successful placements end here, so the high-water mark is raised together with the
    // new range. Growth in place raises it separately in realloc.
    uint32_t take(uint32_t start, uint32_t rounded) {
        live_[start] = rounded;
        end_ = std::max(end_, start + rounded);
        return start;
    }

    uint32_t base_;
    uint32_t limit_;
    uint32_t end_;
    // Start address to rounded length. Ranges never overlap, and the sorted keys give both the
    // first-fit order and each block's next neighbour.
    std::map<uint32_t, uint32_t> live_;
};

// What the test wrote into each live allocation, to prove data survives moves and neighbours.
struct Payload {
    // The size asked for, before rounding, so the padding behind it is neither written nor
    // checked.
    uint32_t requested;
    uint8_t seed;
};

// The i * 11 term repeats every 256 bytes, so i >> 8 is added to tell one 256-byte stretch from
// the next: with seed 1, byte 0 is 37 and byte 256 is 38. Data copied from 256 bytes too far along
// would therefore show up.
uint8_t patternByte(uint8_t seed, uint32_t i) { return static_cast<uint8_t>(seed * 37u + i * 11u + (i >> 8)); }

void writePattern(uint8_t* rdram, uint32_t address, const Payload& p) {
    for (uint32_t i = 0; i < p.requested; ++i) rdram[address + i] = patternByte(p.seed, i);
}

// The first of the first `count` bytes that differs from the pattern, or count when all match.
uint32_t firstPatternMismatch(const uint8_t* rdram, uint32_t address, const Payload& p, uint32_t count) {
    // Returning an index instead of a bool makes a failed check print the offset of the first
    // damaged byte.
    for (uint32_t i = 0; i < count; ++i) {
        if (rdram[address + i] != patternByte(p.seed, i)) return i;
    }
    return count;
}

// Runs the same random calls on the real heap and the model, and compares addresses, block lists,
// high-water mark and contents after each step. The heap is only 64 KB, so requests also run out
// of room and failures get compared too.
TEST(GuestHeap, MatchesFirstFitModelUnderRandomOperations) {
    constexpr uint32_t kBase = 0x100000u;
    constexpr uint32_t kLimit = kBase + 0x10000u;
    // 0, 1, 3 and 8 all act as 16, so these values mix the fallback with alignments that are
    // honoured and leave gaps.
    const uint32_t alignments[] = {0, 1, 3, 8, 16, 32, 64, 256, 0x1000};

    for (uint32_t seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PS2Runtime rt;
        rt.memory().initialize(kMainMemorySize);
        uint8_t* rdram = rdramOf(rt);
        ASSERT_NE(rdram, nullptr);
        std::memset(rdram + kBase, 0xA5, kLimit - kBase);  // stale bytes, so calloc must really zero

        rt.configureGuestHeap(kBase, kLimit);
        ModelHeap model(kBase, kLimit);
        std::map<uint32_t, Payload> payloads;  // by physical address
        // The generator's sequence is fixed by the C++ standard, and values are drawn with %
        // instead of a library distribution, whose results may differ between implementations. A
        // failing seed can thus be replayed.
        std::mt19937 rng(seed);
        // Wraps from 255 to 0 in a long run. That is harmless, as a seed need not be unique: each
        // payload stores its own.
        uint8_t nextSeed = 1;
        uint32_t lastFreed = 0;

        auto randomSize = [&]() -> uint32_t {
            // Five draws in eight give 1 to 512 bytes, which keeps many small blocks around, while
            // the larger cases fill the heap. No case gives 0, so realloc never acts as free in
            // this test.
            switch (rng() % 8) {
                case 0: return 1 + rng() % 16;
                case 1: return 0x1000 + rng() % 0x3000;
                case 2: return 0x4000 + rng() % 0x6000;  // often too big for what is left
                default: return 1 + rng() % 0x200;
            }
        };
        auto randomAlignment = [&]() { return alignments[rng() % std::size(alignments)]; };
        // Needs at least one live allocation, since the modulo would otherwise divide by zero. The
        // step loop ensures this by turning every step into a malloc while payloads is empty.
        auto randomLive = [&]() -> uint32_t {
            auto it = payloads.begin();
            std::advance(it, rng() % payloads.size());
            return it->first;
        };
        // Any segment names the same block.
        auto viaSegment = [&](uint32_t address) { return (rng() % 4 == 0) ? (address | 0x20000000u) : address; };
        auto checkAligned = [&](uint32_t address, uint32_t alignment) {
            EXPECT_EQ(address % ModelHeap::effectiveAlignment(alignment), 0u) << std::hex << address;
        };

        for (int step = 0; step < 1500; ++step) {
            const uint32_t op = rng() % 10;
            std::string what;
            // Out of ten draws, three are malloc, one calloc, two free, three realloc and one a
            // set of frees that must be ignored.
            if (op < 3 || payloads.empty()) {
                const uint32_t size = randomSize(), alignment = randomAlignment();
                what = "malloc " + std::to_string(size) + " align " + std::to_string(alignment);
                const uint32_t address = rt.guestMalloc(size, alignment);
                // Fatal, because once the two heaps have placed a block differently, every later
                // comparison would fail as a consequence.
                ASSERT_EQ(address, model.malloc(size, alignment)) << what;
                if (address != 0) {
                    checkAligned(address, alignment);
                    payloads[address] = {size, nextSeed++};
                    writePattern(rdram, address, payloads[address]);
                }
            } else if (op < 4) {
                const uint32_t count = 1 + rng() % 16, size = 1 + rng() % 64, alignment = randomAlignment();
                what = "calloc " + std::to_string(count) + "x" + std::to_string(size);
                const uint32_t address = rt.guestCalloc(count, size, alignment);
                // Calloc has to place its block exactly as a malloc of the product would. The
                // product is at most 16 * 64 = 1024, so it cannot overflow here.
                ASSERT_EQ(address, model.malloc(count * size, alignment)) << what;
                if (address != 0) {
                    checkAligned(address, alignment);
                    // Checked before the pattern is written. The range may hold the 0xA5 fill or
                    // an earlier block's pattern, so zeros must come from calloc itself.
                    for (uint32_t i = 0; i < count * size; ++i) ASSERT_EQ(rdram[address + i], 0) << what << " byte " << i;
                    payloads[address] = {count * size, nextSeed++};
                    writePattern(rdram, address, payloads[address]);
                }
            } else if (op < 6) {
                const uint32_t address = randomLive();
                what = "free";
                rt.guestFree(viaSegment(address));
                model.free(address);
                payloads.erase(address);
                lastFreed = address;
            } else if (op < 9) {
                const uint32_t address = randomLive(), size = randomSize(), alignment = randomAlignment();
                const uint32_t passed = viaSegment(address);
                what = "realloc to " + std::to_string(size);
                // A copy, because the entry is erased below while the old size and seed are still
                // needed to check the moved bytes.
                const Payload old = payloads[address];
                const uint32_t result = rt.guestRealloc(passed, size, alignment);
                ASSERT_EQ(result, model.realloc(passed, size, alignment)) << what;
                // On failure the payload entry stays, and the sweep at the end of the step then
                // proves that the old block kept its data.
                if (result != 0) {
                    // A block resized in place returns the address as passed, perhaps with segment
                    // bits, so it is masked before it indexes guest memory or the map.
                    const uint32_t physical = result & 0x1FFFFFFu;
                    // Only bytes present in both sizes have to survive: going from 100 to 40 or
                    // from 40 to 100 bytes, 40 are checked.
                    const uint32_t kept = std::min(old.requested, size);
                    ASSERT_EQ(firstPatternMismatch(rdram, physical, old, kept), kept) << what;
                    // The erase comes first because physical equals address when the block did not
                    // move; the other way round the new entry would be lost.
                    payloads.erase(address);
                    payloads[physical] = {size, nextSeed++};
                    writePattern(rdram, physical, payloads[physical]);
                }
            } else {
                // Pointers into a block, stale pointers and addresses outside the heap are ignored.
                const uint32_t address = randomLive();
                what = "bogus free";
                // Blocks start at multiples of 16, so address + 1 and address + 8 can never be a
                // block's start. The model is not called in this branch, so the comparison below
                // proves that nothing changed.
                rt.guestFree(address + 1);
                rt.guestFree(address + 8);
                rt.guestFree(kLimit + 0x100);
                // Skipped when the address is live again, since a later allocation may have reused
                // it and this would then be a real free.
                if (lastFreed != 0 && payloads.count(lastFreed) == 0) rt.guestFree(lastFreed);
            }

            const std::vector<Block> actual = blocksOf(rt);
            ASSERT_EQ(actual, model.expectedBlocks()) << "after step " << step << " (" << what << "): "
                                                      << describe(actual);
            ASSERT_EQ(rt.guestHeapEnd(), model.end()) << what;
            // Every live block is read again, not just the one touched, so a write that strays
            // into a neighbour is caught at the step that made it.
            for (const auto& [address, payload] : payloads) {
                ASSERT_EQ(firstPatternMismatch(rdram, address, payload, payload.requested), payload.requested)
                    << "allocation " << std::hex << address << " damaged after " << what;
            }
        }
    }
}

TEST(GuestHeap, AlignmentHelpers) {
    // Alignment 0 leaves the value alone. A result past 32 bits saturates instead of wrapping:
    // 0xFFFFFFF1 rounded to 16 would be 0x100000000, so 0xFFFFFFFF is expected.
    struct Case {
        uint32_t value, alignment, aligned;
    } cases[] = {
        {0x123, 0, 0x123},           {0x100001, 16, 0x100010},    {0x100010, 16, 0x100010},
        {0x101010, 0x1000, 0x102000}, {0xFFFFFFF0, 16, 0xFFFFFFF0}, {0xFFFFFFF1, 16, 0xFFFFFFFF},
        {0xFFFFF001, 0x1000, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PS2Runtime::alignGuestHeapValue(c.value, c.alignment), c.aligned)
            << std::hex << c.value << " to " << c.alignment;
    }

    // Valid and normalized are separate answers: 1 and 8 are valid powers of two yet are still
    // raised to 16, while 0, 3 and 0x30 are invalid and replaced by 16.
    struct AlignmentCase {
        uint32_t alignment;
        bool valid;
        uint32_t normalized;
    } alignmentCases[] = {
        {0, false, 16}, {1, true, 16}, {3, false, 16}, {8, true, 16}, {16, true, 16},
        {0x40, true, 0x40}, {0x30, false, 16}, {0x80000000u, true, 0x80000000u},
    };
    for (const AlignmentCase& c : alignmentCases) {
        EXPECT_EQ(PS2Runtime::isGuestHeapAlignmentValid(c.alignment), c.valid) << c.alignment;
        EXPECT_EQ(PS2Runtime::normalizeGuestHeapAlignment(c.alignment), c.normalized) << c.alignment;
    }
}

TEST(GuestHeap, BaseAndLimitClampToCeiling) {
    PS2Runtime rt;
    // Base and limit treat two inputs differently. Address 0 stays 0 as a base but as a limit
    // means the smaller of 0x1F00000 and the ceiling. The segment address 0x80100000 folds to
    // 0x100000 as a base, yet as a limit it gives 0x1F00000.
    struct Case {
        uint32_t ceiling, address, base, limit;
    } cases[] = {
        {0x1F00000, 0x100000, 0x100000, 0x100000},
        {0x1F00000, 0x80100000, 0x100000, 0x1F00000},    // segment addresses fold into main memory
        {0x1F00000, 0x1FF0000, 0x1F00000, 0x1F00000},
        {0x2000000, 0x1FF0000, 0x1FF0000, 0x1FF0000},
        {0x1F00000, 0, 0, 0x1F00000},                     // limit 0: the default top
        {0x2000000, 0, 0, 0x1F00000},
        {0x800000, 0, 0, 0x800000},
    };
    for (const Case& c : cases) {
        Access::heapCeilingField(rt) = c.ceiling;
        EXPECT_EQ(rt.clampGuestHeapBase(c.address), c.base) << std::hex << c.address << " under " << c.ceiling;
        EXPECT_EQ(rt.clampGuestHeapLimit(c.address), c.limit) << std::hex << c.address << " under " << c.ceiling;
    }
}

struct HeapScenario {
    const char* name;
    // Must be true for a scenario that reads or writes guest bytes through rdramOf. The others
    // work on the block list alone and skip setting up the 32 MB.
    bool needsMemory;
    std::function<void(PS2Runtime&)> run;
};

const HeapScenario kScenarios[] = {
    {"fresh heap: first byte lands on the preferred base", false,
     [](PS2Runtime& rt) {
         // One byte is rounded up to 16, which puts the end at 0x100010. This first call also
         // builds the heap, so the queries below see the default limit.
         EXPECT_EQ(rt.guestMalloc(1, 0), 0x100000u);
         EXPECT_EQ(rt.guestHeapEnd(), 0x100010u);
         EXPECT_EQ(rt.guestHeapBase(), 0x100000u);
         EXPECT_EQ(rt.guestHeapLimit(), 0x1F00000u);
     }},
    {"before any allocation every query gives the preferred base", false,
     [](PS2Runtime& rt) {
         Access::heapPreferredBaseField(rt) = 0x345670;
         // These queries have to come before the malloc, which builds the heap and would change
         // the limit and the block list.
         EXPECT_EQ(rt.guestHeapLimit(), 0x345670u);
         EXPECT_EQ(rt.guestHeapBase(), 0x345670u);
         EXPECT_EQ(rt.guestHeapEnd(), 0x345670u);
         EXPECT_TRUE(rt.guestHeapBlocks().empty());
         EXPECT_EQ(rt.guestMalloc(0x20, 0), 0x345670u);  // and the lazy build starts there
     }},
    {"aligned allocation leaves a front gap that small requests fill first", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x101010, 0);
         // The next multiple of 0x1000 after 0x101010 is 0x102000, and the 0xFF0 bytes skipped
         // must remain usable as a free block.
         EXPECT_EQ(rt.guestMalloc(0x20, 0x1000), 0x102000u);
         EXPECT_EQ(blocksOf(rt).front(), (Block{0x101010, 0xFF0, true}));
         EXPECT_EQ(rt.guestMalloc(0x10, 0), 0x101010u);
     }},
    {"alignments 0, 3 and 8 act as 16; 0x40 is honoured", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100010, 0x100400);
         // 0x100010 is not a multiple of 3, so a literal alignment of 3 would move the first block.
         const uint32_t a3 = rt.guestMalloc(0x10, 3);
         const uint32_t a8 = rt.guestMalloc(0x10, 8);
         const uint32_t a0 = rt.guestMalloc(0x10, 0);
         const uint32_t a40 = rt.guestMalloc(0x10, 0x40);
         EXPECT_EQ(a3, 0x100010u);
         EXPECT_EQ(a8, 0x100020u);
         EXPECT_EQ(a0, 0x100030u);
         EXPECT_EQ(a40, 0x100040u);
         // The previous block ends at 0x100050, so the next multiple of 0x40 is 0x100080.
         EXPECT_EQ(rt.guestMalloc(0x10, 0x40), 0x100080u);
     }},
    {"freeing neighbours in either order leaves one free block", false,
     [](PS2Runtime& rt) {
         // One order makes the second free merge with the block below it, the other with the block
         // above. Configuring again at the top of each turn resets the heap.
         for (bool lowFirst : {true, false}) {
             rt.configureGuestHeap(0x100000, 0x110000);
             const uint32_t a = rt.guestMalloc(0x100, 0);
             const uint32_t b = rt.guestMalloc(0x100, 0);
             rt.guestFree(lowFirst ? a : b);
             rt.guestFree(lowFirst ? b : a);
             EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, 0x10000, true}})) << lowFirst;
         }
     }},
    {"a free between two allocations merges with both sides", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         const uint32_t a = rt.guestMalloc(0x100, 0);
         const uint32_t b = rt.guestMalloc(0x100, 0);
         const uint32_t c = rt.guestMalloc(0x100, 0);
         rt.guestFree(a);
         rt.guestFree(c);
         // At this point free space lies on both sides: 0x100 bytes below b and 0xFE00 above it, c
         // having joined the tail. All three parts must become one block of 0x10000.
         rt.guestFree(b);
         EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, 0x10000, true}}));
     }},
    {"free of an inner address, a double free and free(0) change nothing", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         const uint32_t a = rt.guestMalloc(0x100, 0);
         // Keeps the first block away from the free tail, so that after its release it is still a
         // separate entry for the second free to hit.
         rt.guestMalloc(0x100, 0);
         const auto before = blocksOf(rt);
         rt.guestFree(a + 0x10);
         rt.guestFree(0);
         EXPECT_EQ(blocksOf(rt), before);
         rt.guestFree(a);
         const auto afterOne = blocksOf(rt);
         rt.guestFree(a);
         EXPECT_EQ(blocksOf(rt), afterOne);
     }},
    {"calloc whose product needs 33 bits fails and allocates nothing", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         // Cut to 32 bits this product is 0, a size that malloc refuses anyway, so it is the next
         // line that really tells an overflow check from a wrapped product.
         EXPECT_EQ(rt.guestCalloc(0x10000, 0x10000, 0), 0u);
         EXPECT_EQ(rt.guestCalloc(0x10001, 0x10000, 0), 0u);  // would wrap to 0x10000, which fits
         EXPECT_EQ(rt.guestCalloc(0, 16, 0), 0u);
         EXPECT_EQ(rt.guestCalloc(16, 0, 0), 0u);
         EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, 0x10000, true}}));
     }},
    {"calloc zeroes the bytes asked for, not the rounding tail", true,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         std::memset(rdramOf(rt) + 0x100000, 0xEE, 0x40);
         // 3 * 5 is 15 bytes, rounded to a 16-byte block, so byte 15 is padding and must keep its
         // 0xEE.
         const uint32_t a = rt.guestCalloc(3, 5, 0);
         ASSERT_EQ(a, 0x100000u);
         for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(rdramOf(rt)[a + i], 0) << i;
         EXPECT_EQ(rdramOf(rt)[a + 15], 0xEE);
     }},
    {"calloc without guest memory still allocates", false,
     [](PS2Runtime& rt) { EXPECT_EQ(rt.guestCalloc(4, 4, 0), 0x100000u); }},
    {"realloc grows into a free neighbour in place", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         const uint32_t a = rt.guestMalloc(0x100, 0);
         const uint32_t b = rt.guestMalloc(0x100, 0);
         // Stops b from merging with the free tail, so the neighbour a can grow into is exactly
         // 0x100 bytes.
         rt.guestMalloc(0x100, 0);
         rt.guestFree(b);
         EXPECT_EQ(rt.guestRealloc(a, 0x180, 0), a);
         EXPECT_EQ(blocksOf(rt)[0], (Block{a, 0x180, false}));
         EXPECT_EQ(blocksOf(rt)[1], (Block{a + 0x180, 0x80, true}));
         EXPECT_EQ(rt.guestRealloc(a, 0x200, 0), a);  // uses the neighbour up exactly
         EXPECT_EQ(blocksOf(rt)[1], (Block{a + 0x200, 0x100, false}));
     }},
    {"realloc past a too-small neighbour moves the data and frees the old block", true,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         uint8_t* rdram = rdramOf(rt);
         const uint32_t a = rt.guestMalloc(0x20, 0);
         const uint32_t b = rt.guestMalloc(0x10, 0);
         for (uint32_t i = 0; i < 0x20; ++i) rdram[a + i] = static_cast<uint8_t>(i + 1);
         std::memset(rdram + b, 0x77, 0x10);
         // Marks the 0x40 bytes where the block will land. Together with the 0x77 in b, this shows
         // how much is copied: taking 0x40 bytes from a would carry b's 0x77 to offset 0x20.
         std::memset(rdram + 0x100030, 0xEE, 0x40);
         const uint32_t moved = rt.guestRealloc(a, 0x40, 0);
         EXPECT_EQ(moved, 0x100030u);
         for (uint32_t i = 0; i < 0x20; ++i) EXPECT_EQ(rdram[moved + i], i + 1) << i;
         // Only the old block's bytes are copied; what lay behind it stays where it was.
         for (uint32_t i = 0x20; i < 0x40; ++i) EXPECT_EQ(rdram[moved + i], 0xEE) << i;
         EXPECT_EQ(blocksOf(rt)[0], (Block{a, 0x20, true}));
     }},
    {"realloc shrink keeps the address and frees the tail", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         const uint32_t a = rt.guestMalloc(0x100, 0);
         rt.guestMalloc(0x100, 0);
         // 0x31 rounds to 0x40, so 0xC0 of the 0x100 bytes go back as a free block.
         EXPECT_EQ(rt.guestRealloc(a, 0x31, 0), a);
         EXPECT_EQ(blocksOf(rt)[0], (Block{a, 0x40, false}));
         EXPECT_EQ(blocksOf(rt)[1], (Block{a + 0x40, 0xC0, true}));
         EXPECT_EQ(rt.guestRealloc(a, 0x40, 0), a);  // same rounded size: nothing moves
     }},
    {"realloc corner arguments", false,
     [](PS2Runtime& rt) {
         rt.configureGuestHeap(0x100000, 0x110000);
         const uint32_t a = rt.guestRealloc(0, 0x10, 0);  // acts as malloc
         EXPECT_EQ(a, 0x100000u);
         const auto before = blocksOf(rt);
         // Rounding this size up passes 32 bits. Wrapped to 0 it would look like a shrink, so it
         // has to be refused and the block left alone.
         EXPECT_EQ(rt.guestRealloc(a, 0xFFFFFFF1u, 0), 0u);
         EXPECT_EQ(rt.guestRealloc(a + 0x10, 0x20, 0), 0u);  // not a block
         EXPECT_EQ(rt.guestRealloc(a, 0x20000, 0), 0u);      // cannot fit: the old block stays
         EXPECT_EQ(blocksOf(rt), before);
         EXPECT_EQ(rt.guestRealloc(a | 0x80000000u, 0x20, 0), a | 0x80000000u);  // any segment
         EXPECT_EQ(rt.guestRealloc(a, 0, 0), 0u);  // acts as free
         EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x100000, 0x10000, true}}));
     }},
    {"requests of 0 and of more than 0xFFFFFFF0 bytes fail", false,
     [](PS2Runtime& rt) {
         EXPECT_EQ(rt.guestMalloc(0, 0), 0u);
         EXPECT_EQ(rt.guestMalloc(0xFFFFFFF1u, 0), 0u);
         EXPECT_EQ(rt.guestMalloc(0xFFFFFFF0u, 0), 0u);  // rounds fine, but no heap is that big
     }},
    {"configure takes segment addresses and drops earlier allocations", false,
     [](PS2Runtime& rt) {
         rt.guestMalloc(0x100, 0);
         // The base folds to 0x200008 and is then rounded up to 0x200010, which leaves 0xFFFF0
         // bytes below the limit.
         rt.configureGuestHeap(0x80200008u, 0x300000);
         EXPECT_EQ(rt.guestHeapBase(), 0x200010u);
         EXPECT_EQ(rt.guestHeapEnd(), 0x200010u);
         EXPECT_EQ(rt.guestHeapLimit(), 0x300000u);
         EXPECT_EQ(blocksOf(rt), (std::vector<Block>{{0x200010, 0xFFFF0, true}}));
     }},
    {"configure with base at or above the limit keeps the base and takes the default limit", false,
     [](PS2Runtime& rt) {
         // Differs from the base requested next, so the result shows which of the two was used.
         Access::heapPreferredBaseField(rt) = 0x180000;
         rt.configureGuestHeap(0x400000, 0x300000);
         // The base asked for becomes preferred, still too high: the default placement is used.
         EXPECT_EQ(rt.guestHeapBase(), 0x400000u);
         EXPECT_EQ(rt.guestHeapLimit(), 0x1F00000u);
     }},
    {"configure with base 0 uses the preferred base", false,
     [](PS2Runtime& rt) {
         Access::heapPreferredBaseField(rt) = 0x180000;
         rt.configureGuestHeap(0, 0x200000);
         EXPECT_EQ(rt.guestHeapBase(), 0x180000u);
         EXPECT_EQ(rt.guestHeapLimit(), 0x200000u);
     }},
    {"no room under the ceiling: empty heap, every allocation fails", false,
     [](PS2Runtime& rt) {
         Access::heapCeilingField(rt) = 0x1000;
         rt.configureGuestHeap(0x100000, 0);
         // A heap configured without room reports zeros, unlike one not built yet, which reports
         // the preferred base. The mallocs below must not fall back to a default placement either.
         EXPECT_EQ(rt.guestHeapBase(), 0u);
         EXPECT_EQ(rt.guestHeapEnd(), 0u);
         EXPECT_EQ(rt.guestHeapLimit(), 0u);
         EXPECT_EQ(rt.guestMalloc(0x10, 0), 0u);
         EXPECT_EQ(rt.guestCalloc(1, 1, 0), 0u);
         EXPECT_TRUE(rt.guestHeapBlocks().empty());
     }},
    {"callback stacks are carved downward until the floor", false,
     [](PS2Runtime& rt) {
         Access::heapCallbackStackFloorField(rt) = 0x80000;
         Access::heapCallbackStackTopField(rt) = 0x100000;
         // Each stack takes its size off the top, and the pointer returned is 16 bytes below the
         // stack's upper end: [0xFF000, 0x100000) gives 0xFFFF0. Once the floor is reached, a
         // request returns 0 and the top stays put.
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x1000, 0), 0xFFFF0u);
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x1000, 0), 0xFEFF0u);
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x7E000, 0), 0xFDFF0u);  // [0x80000, 0xFE000) exactly
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x10, 0), 0u);
         EXPECT_EQ(Access::heapCallbackStackTopField(rt), 0x80000u);
     }},
    {"callback stack alignment, odd tops and bad sizes", false,
     [](PS2Runtime& rt) {
         Access::heapCallbackStackFloorField(rt) = 0x1F00000;
         Access::heapCallbackStackTopField(rt) = 0x200000Fu;  // above main memory: the top of it
         // The alignment applies to the low end of the stack: 0x2000000 - 0x10 is rounded down to
         // 0x1FFF000, which becomes the new top, while the returned pointer still sits 16 below
         // the old one.
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x10, 0x1000), 0x1FFFFF0u);
         EXPECT_EQ(Access::heapCallbackStackTopField(rt), 0x1FFF000u);
         Access::heapCallbackStackTopField(rt) = 0x1F8000Fu;  // unaligned top is rounded down
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x1, 0), 0x1F7FFF0u);
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0, 0), 0u);
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0xFFFFFFF1u, 0), 0u);
         // Larger than the current top, so a plain 32-bit subtraction would wrap to a high
         // address. Like the two requests before it, it must fail without moving the top.
         EXPECT_EQ(rt.reserveAsyncCallbackStack(0x2000000u, 0), 0u);
         EXPECT_EQ(Access::heapCallbackStackTopField(rt), 0x1F7FFF0u);
     }},
};

TEST(GuestHeap, Scenarios) {
    for (const HeapScenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        // A new runtime for each scenario, so fields set through Access and earlier allocations
        // cannot leak into the next one.
        PS2Runtime rt;
        if (scenario.needsMemory) rt.memory().initialize(kMainMemorySize);
        scenario.run(rt);
    }
}

}  // namespace
