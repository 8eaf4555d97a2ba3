// Handler lookup: the image key, the per-image records and the two passes over the table.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "vu/vu1hle.h"
#include "vu/vu1jit.h"

namespace {

// Checks how a micro memory image and a start pc are resolved to a handler, and how that handler
// is then run. The fixture installs a small table of rows, and the tests look images up in it
// under changing generation numbers. Lookup keeps records between calls, so the tests compare
// counters before and after a call to see which hashing and searching was skipped. The remaining
// tests pin the hash functions, the floating-point mode around a handler and the built-in table.
bool handlerA(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&) { return true; }
bool handlerB(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&) { return true; }
bool handlerC(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&) { return true; }

std::vector<uint8_t> patternImage() {
    std::vector<uint8_t> image(0x4000);
    // The shift makes the 256-byte blocks differ; without it the low byte would repeat. Offset 0
    // gives 0x03, offset 0x100 gives 0x702, stored as 0x02.
    for (uint32_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 7 + 3) ^ (i >> 8));
    return image;
}

struct FindFixture : ::testing::Test {
    std::vector<uint8_t> image = patternImage();
    // Computed from image, so it must stay declared after it.
    uint64_t imageHash = vu1jit::hashBytes(image.data(), 0x4000);
    std::vector<vu1hle::Entry> rows;
    // Passes a pointer into rows, so call it after rows is filled; adding rows later could move
    // the storage.
    void use() { vu1hle::setEntriesForTesting(rows.data(), rows.size()); }
    // Runs before the fixture's members are destroyed, so the lookup is not left pointing at freed
    // rows.
    void TearDown() override { vu1hle::setEntriesForTesting(nullptr, 0); }
};

}  // namespace

TEST(Vu1Hashes, FnvAndImageKeyKnownValues) {
    const struct {
        const char* text;
        uint64_t hash;
    } cases[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
    // The empty text gives the FNV start value, since no byte is mixed in.
    for (const auto& c : cases) {
        EXPECT_EQ(vu1jit::hashBytes(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.hash) << c.text;
    }
    // Key, check and FNV of the pattern image as an independent Python version computes them.
    const std::vector<uint8_t> image = patternImage();
    const vu1hle::ImageKey key = vu1hle::imageKey(image.data());
    EXPECT_EQ(key.key, 0x10f61b8b4c08b0edull);
    EXPECT_EQ(key.check, 0xa56a6ad7cfb9cfeaull);
    EXPECT_EQ(vu1jit::hashBytes(image.data(), 0x4000), 0xa73ad1ced76fdf25ull);
}

TEST(Vu1Hashes, RangeListHashSkipsEmptyRangesAndStopsAtTheEnd) {
    const std::vector<uint8_t> image = patternImage();
    const vu1hle::Range whole[] = {{0x10, 0x30}, {0x100, 0x108}, {0, 0}};
    // Adds an empty range and a reversed one to the list above. Both contribute no bytes, and only
    // an end of 0 closes the list.
    const vu1hle::Range withEmpty[] = {{0x10, 0x30}, {0x50, 0x50}, {0x60, 0x40}, {0x100, 0x108}, {0, 0}};
    EXPECT_EQ(vu1hle::rangesHash(image.data(), whole), vu1hle::rangesHash(image.data(), withEmpty));
    std::vector<uint8_t> joined(image.begin() + 0x10, image.begin() + 0x30);
    joined.insert(joined.end(), image.begin() + 0x100, image.begin() + 0x108);
    // The ranges hash as one continuous run of 0x20 + 8 = 40 bytes, not as separate hashes
    // combined.
    EXPECT_EQ(vu1hle::rangesHash(image.data(), whole), vu1jit::hashBytes(joined.data(), joined.size()));
    // A range running past micro memory reads up to 0x4000 only (ASan catches a read beyond).
    const vu1hle::Range tail[] = {{0x3FF0, 0x5000}, {0, 0}};
    // 0x4000 - 0x3FF0 leaves 16 bytes.
    EXPECT_EQ(vu1hle::rangesHash(image.data(), tail), vu1jit::hashBytes(image.data() + 0x3FF0, 16));
    // The shared lists end with their terminator.
    for (unsigned n = 1; n <= 21; ++n) {
        // Set numbers start at 1, so 0 and 22 are the first values outside on either side.
        const vu1hle::Range* r = vu1hle::rangeSet(n);
        ASSERT_NE(r, nullptr) << n;
        while (r->end != 0) ++r;
    }
    EXPECT_EQ(vu1hle::rangeSet(0), nullptr);
    EXPECT_EQ(vu1hle::rangeSet(22), nullptr);
}

TEST_F(FindFixture, SameGenerationNeitherHashesNorSearches) {
    rows = {{imageHash, 0x0100, handlerA, "a", nullptr, 0}};
    use();
    const char* name = nullptr;
    EXPECT_EQ(vu1hle::find(image.data(), 5, 0x0100, &name), handlerA);
    EXPECT_STREQ(name, "a");
    const vu1hle::FindCounters first = vu1hle::findCounters();
    // Even with other bytes in memory: the generation says nothing changed.
    image[0] ^= 0xFF;
    // The changed byte goes unnoticed because the generation is still 5. Whoever writes micro
    // memory must pass a new generation for the change to be seen.
    EXPECT_EQ(vu1hle::find(image.data(), 5, 0x0100, &name), handlerA);
    const vu1hle::FindCounters second = vu1hle::findCounters();
    EXPECT_EQ(second.keyHashes, first.keyHashes);
    EXPECT_EQ(second.searches, first.searches);
    EXPECT_EQ(second.imageHashes, first.imageHashes);
}

TEST_F(FindFixture, ReturningImageReusesItsRecord) {
    rows = {{imageHash, 0x0100, handlerA, "a", nullptr, 0}};
    use();
    EXPECT_EQ(vu1hle::find(image.data(), 1, 0x0100, nullptr), handlerA);
    std::vector<uint8_t> other = image;
    other[0x2000] ^= 1;
    // One changed byte is enough to miss, since the row has no ranges to fall back on.
    EXPECT_EQ(vu1hle::find(other.data(), 2, 0x0100, nullptr), nullptr);
    const vu1hle::FindCounters before = vu1hle::findCounters();
    EXPECT_EQ(vu1hle::find(image.data(), 3, 0x0100, nullptr), handlerA);
    const vu1hle::FindCounters after = vu1hle::findCounters();
    EXPECT_EQ(after.keyHashes, before.keyHashes + 1);  // a new generation is keyed
    EXPECT_EQ(after.imageHashes, before.imageHashes);  // but the image is known
    EXPECT_EQ(after.searches, before.searches);        // and so is its pc
    // The image without a handler is recorded as well.
    EXPECT_EQ(vu1hle::imageRecords(), 2u);
}

TEST_F(FindFixture, OnlyPcBitsThreeToThirteenCount) {
    rows = {{imageHash, 0x0108, handlerA, "a", nullptr, 0}};
    use();
    // All of these reduce to 0x0108 under the mask 0x3FF8: 0x010F loses its low three bits, 0x4108
    // its bit 14, and the last value both its high and its low bits.
    const uint32_t pcs[] = {0x0108, 0x010C, 0x010F, 0x4108, 0xFFFFC10Bu};
    for (const uint32_t pc : pcs) EXPECT_EQ(vu1hle::find(image.data(), 1, pc, nullptr), handlerA) << std::hex << pc;
    EXPECT_EQ(vu1hle::find(image.data(), 1, 0x0110, nullptr), nullptr);
}

TEST_F(FindFixture, ExactImageBeatsAnEarlierRangeRowAndRangesServeOtherImages) {
    static const vu1hle::Range code[] = {{0x0100, 0x0200}, {0, 0}};
    const uint64_t codeHash = vu1hle::rangesHash(image.data(), code);
    // The image hashes 0x1234 and 0x5678 belong to neither test image, so these two rows can match
    // through their ranges only.
    rows = {{0x1234, 0x0100, handlerA, "range row", code, codeHash},
            {imageHash, 0x0100, handlerB, "exact row", nullptr, 0},
            {0x5678, 0x0100, handlerC, "second range row", code, codeHash}};
    use();
    const char* name = nullptr;
    // The first row's ranges match too, but the pass for exact images comes before the pass for
    // ranges.
    EXPECT_EQ(vu1hle::find(image.data(), 1, 0x0100, &name), handlerB);
    EXPECT_STREQ(name, "exact row");
    // Another program outside the ranges: the first row whose ranges match.
    std::vector<uint8_t> other = image;
    other[0x0010] ^= 0x55;
    EXPECT_EQ(vu1hle::find(other.data(), 2, 0x0100, &name), handlerA);
    EXPECT_STREQ(name, "range row");
    const uint64_t rangeHashes = vu1hle::findCounters().rangeHashes;
    // A byte inside the ranges changed: no row.
    other[0x0150] ^= 0x55;
    // Preset to show that a miss leaves the caller's name alone.
    name = "kept";
    EXPECT_EQ(vu1hle::find(other.data(), 3, 0x0100, &name), nullptr);
    EXPECT_STREQ(name, "kept");
    // The exact row has no ranges and adds nothing to the count.
    EXPECT_EQ(vu1hle::findCounters().rangeHashes, rangeHashes + 2);  // each range row once
    // Null name is fine.
    EXPECT_EQ(vu1hle::find(image.data(), 4, 0x0100, nullptr), handlerB);
}

TEST_F(FindFixture, ManyImagesEmptyTheMapBeforeTheNextRecord) {
    rows = {{imageHash, 0x0100, handlerA, "a", nullptr, 0}};
    use();
    std::vector<uint8_t> image2 = image;
    for (uint32_t k = 0; k < 4096; ++k) {
        // Stores k as four bytes, giving 4096 distinct images. The pattern itself holds 0x28213A33
        // there, so none of them equals the fixture's image.
        std::memcpy(image2.data() + 0x3000, &k, 4);
        vu1hle::find(image2.data(), k + 1, 0x0100, nullptr);
    }
    EXPECT_EQ(vu1hle::imageRecords(), 4096u);
    EXPECT_EQ(vu1hle::find(image.data(), 5000, 0x0100, nullptr), handlerA);
    // The map was full at 4096 records, so the next new image clears it and is then stored alone.
    EXPECT_EQ(vu1hle::imageRecords(), 1u);
}

TEST(Vu1HleRun, HandlerRunsInTheVuModeAndTheCallerKeepsItsOwn) {
    // Static because the lambda must capture nothing to convert to a plain handler pointer.
    static unsigned seen = 0;
    auto probe = [](VU1State&, uint8_t*, PS2Memory*, uint32_t top, uint64_t& cycles) {
        seen = _mm_getcsr();
        cycles = top;
        return true;
    };
    const unsigned saved = _mm_getcsr();
    VU1State state{};
    std::vector<uint8_t> data(0x4000);
    uint64_t cycles = 0;
    EXPECT_TRUE(vu1hle::run(probe, state, data.data(), nullptr, 77, cycles));
    EXPECT_EQ(cycles, 77u);
    // 0xE040 sets flush-to-zero (0x8000), rounding toward zero (0x6000) and denormals-are-zero
    // (0x40) in MXCSR.
    EXPECT_EQ(seen, saved | 0xE040u);
    EXPECT_EQ(_mm_getcsr(), saved);
}

TEST(Vu1HleTable, BuiltTableWithoutGeneratedCodeHoldsTheHandRowsAndDecliningTwins) {
    const vu1hle::Table table = vu1hle::entries();
    ASSERT_GE(table.count, 1u);
    bool strip = false;
    for (size_t r = 0; r < table.count; ++r) {
        const vu1hle::Entry& e = table.rows[r];
        // Execution starts on an instruction pair, and pairs are 8 bytes.
        EXPECT_EQ(e.pc % 8, 0u);
        // The row is looked for by hash and pc, so its position in the table doesn't matter.
        if (e.imageHash == 0xc647f3dfde1adcb0ull && e.pc == 0x0300) {
            strip = true;
            EXPECT_EQ(e.ranges, vu1hle::rangeSet(4));
            EXPECT_EQ(e.rangesHash, 0x6a7e2166bc945cdcull);
        }
    }
    EXPECT_TRUE(strip);
    // A name without linked code still yields a callable handler, one that declines and leaves
    // cycles and pc untouched. The nonzero pc makes a stray write visible.
    if (!vu1hle::generatedLinked("vn_7f072e95_0830")) {
        VU1State state{};
        state.pc = 0x1230;
        std::vector<uint8_t> data(0x4000, 0xAB);
        uint64_t cycles = 0;
        EXPECT_FALSE(vu1hle::generated("vn_7f072e95_0830")(state, data.data(), nullptr, 0, cycles));
        EXPECT_EQ(cycles, 0u);
        EXPECT_EQ(state.pc, 0x1230u);
    }
}
