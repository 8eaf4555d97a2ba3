// PS2Memory's sized accesses: faults, the privileged GS registers, the I/O window, the VU windows, the
// TLB and the object's life cycle.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/ps2_translated.h"
#include "tests/memory/memory_test_support.h"

namespace {

using memory_test::errorText;
using memory_test::hex;

// The order matters twice: accessName uses the enumerator's number as an array index, and isWrite
// treats W8 and everything after it as a write. A new width has to go in among its own kind and be
// added to the name list at the same position.
enum class Access { R8, R16, R32, R64, R128, W8, W16, W32, W64, W128 };

// There is no bounds check, so the list must hold one name per enumerator, in enum order. R128 is
// number 4 and gives "read128"; W8 is number 5 and gives "write8".
const char* accessName(Access access) {
    static const char* const names[] = {"read8", "read16", "read32", "read64", "read128",
                                        "write8", "write16", "write32", "write64", "write128"};
    return names[static_cast<int>(access)];
}

// Performs one access with a recognisable value; returns what a read gave (low 64 bits).
uint64_t perform(PS2Memory& mem, Access access, uint32_t address, uint64_t value = 0xA1B2C3D4E5F60718ull) {
    // Narrow writes keep the low bits of value: with the default, W8 stores 0x18, W16 stores
    // 0x0718 and W32 stores 0xE5F60718. Writes return 0, which a read can return too, so callers
    // ask isWrite before they look at the result.
    switch (access) {
        case Access::R8: return mem.read8(address);
        case Access::R16: return mem.read16(address);
        case Access::R32: return mem.read32(address);
        case Access::R64: return mem.read64(address);
        case Access::R128: {
            uint64_t halves[2];
            // The unaligned store is needed because an array of uint64_t is not promised 16-byte
            // alignment. The upper half is dropped, so a caller that cares about it must call
            // read128 itself.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), mem.read128(address));
            return halves[0];
        }
        case Access::W8: mem.write8(address, static_cast<uint8_t>(value)); return 0;
        case Access::W16: mem.write16(address, static_cast<uint16_t>(value)); return 0;
        case Access::W32: mem.write32(address, static_cast<uint32_t>(value)); return 0;
        case Access::W64: mem.write64(address, value); return 0;
        // The value fills the low eight bytes, so the byte at the address itself is the value's
        // lowest byte, as with the narrower writes. The high eight bytes are a fixed pattern.
        case Access::W128:
            mem.write128(address, _mm_set_epi64x(0x0102030405060708ll, static_cast<int64_t>(value)));
            return 0;
    }
    // Reached only when access holds no enumerator, since each case above returns.
    return 0;
}

// Relies on all reads being declared before W8.
bool isWrite(Access access) { return access >= Access::W8; }

// ---- Faults ----

TEST(MemoryFaults, MisalignedOutOfBoundsAndUnmappedAccessesThrowTheirTexts) {
    // An empty expected text means the access must succeed. The text is compared whole, so it pins
    // down the width, the direction and the address as the guest gave it.
    struct ErrorCase {
        Access access;
        uint32_t address;
        bool smallImage;  // a 4 KiB main memory, so the bounds check has something to refuse
        const char* expected;
    };
    // Bounds errors quote the guest address and not the offset in main memory: 0x80001000 falls on
    // offset 0x1000, yet the text says 0x80001000. The limit itself is exact: eight bytes at 0xFF8
    // end at 0x1000, the size of the small memory, and pass, while the same read at 0x1000 is
    // refused.
    const ErrorCase cases[] = {
        {Access::R16, 0x00000001u, false, "Unaligned 16-bit read at address: 0x1"},
        {Access::R32, 0x00000102u, false, "Unaligned 32-bit read at address: 0x102"},
        {Access::R32, 0x12000002u, false, "Unaligned 32-bit read at address: 0x12000002"},
        {Access::R64, 0x10000004u, false, "Unaligned 64-bit read at address: 0x10000004"},
        {Access::R128, 0x70000008u, false, "Unaligned 128-bit read at address: 0x70000008"},
        {Access::W16, 0x80000103u, false, "Unaligned 16-bit write at address: 0x80000103"},
        {Access::W32, 0xC0000002u, false, "Unaligned 32-bit write at address: 0xc0000002"},  // before the TLB
        {Access::W64, 0x12000004u, false, "Unaligned 64-bit write at address: 0x12000004"},
        {Access::W128, 0x00000108u, false, "Unaligned 128-bit write at address: 0x108"},
        {Access::R32, 0xC0000000u, false, "TLB miss for address: 0xc0000000"},
        {Access::W8, 0xFFFFFFFFu, false, "TLB miss for address: 0xffffffff"},
        {Access::R8, 0x00001000u, true, "read8 rdram out-of-bounds at address: 0x1000"},
        {Access::R16, 0x80001000u, true, "read16 rdram out-of-bounds at address: 0x80001000"},
        {Access::R32, 0x00001FFCu, true, "read32 rdram out-of-bounds at address: 0x1ffc"},
        {Access::R64, 0x00000FF8u, true, ""},  // the last doubleword still fits
        {Access::R64, 0x00001000u, true, "read64 rdram out-of-bounds at address: 0x1000"},
        {Access::R128, 0x20001000u, true, "read128 rdram out-of-bounds at address: 0x20001000"},
        {Access::W16, 0x00001000u, true, "write16 rdram out-of-bounds at address: 0x1000"},
        {Access::W32, 0xA0001000u, true, "write32 rdram out-of-bounds at address: 0xa0001000"},
        {Access::W64, 0x01FFFFF8u, true, "write64 rdram out-of-bounds at address: 0x1fffff8"},
        {Access::W128, 0x00000FF0u, true, ""},
        {Access::W128, 0x00001000u, true, "write128 rdram out-of-bounds at address: 0x1000"},
    };
    // Both memories serve the whole table, so a refused write that stored something would remain
    // visible to later cases as well.
    PS2Memory full;
    PS2Memory small;
    ASSERT_TRUE(full.initialize(kPs2MainMemorySize));
    ASSERT_TRUE(small.initialize(0x1000));

    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(std::string(accessName(c.access)) + " " + hex(c.address));
        PS2Memory& mem = c.smallImage ? small : full;
        EXPECT_EQ(errorText([&] { perform(mem, c.access, c.address); }), c.expected);
        // Small-memory cases are left out for two reasons: the accepted 128-bit write at 0xFF0
        // does store bytes, and the mask below can give offsets far beyond 4 KiB.
        if (!c.smallImage && isWrite(c.access)) {
            // The mask folds any address into 32 MiB and rounds it down to 16 bytes: 0x80000103
            // gives 0x100, and 0x12000004 gives 0. For addresses outside main memory this is the
            // place a wrongly folded write would land. The largest result, 0x1FFFFF0, still leaves
            // 16 bytes before the end.
            const uint8_t* around = full.rdram + (c.address & 0x1FFFFF0u);
            EXPECT_TRUE(std::all_of(around, around + 16, [](uint8_t b) { return b == 0; })) << "a refused write stored";
        }
    }
}

// The four addresses stand for main memory, the scratchpad, VU0 micro memory and VU1 data memory.
// Reading again after a write of all ones shows that the write was dropped and not kept somewhere.
TEST(MemoryFaults, MissingMemoriesActAsUnmapped) {
    PS2Memory mem;  // never initialised
    for (uint32_t address : {0x00001000u, 0x70000000u, 0x11000000u, 0x1100C000u}) {
        SCOPED_TRACE(hex(address));
        EXPECT_EQ(mem.read32(address), 0u);
        EXPECT_NO_THROW(mem.write128(address, _mm_set1_epi32(-1)));
        EXPECT_EQ(mem.read8(address), 0u);
    }
    // With no TLB table at all, kseg2 still reports a miss rather than reading anything.
    EXPECT_EQ(errorText([&] { mem.read32(0xC0000000u); }), "TLB miss for address: 0xc0000000");
}

// ---- Privileged GS registers ----

std::map<uint32_t, uint64_t> gsSnapshot(PS2Memory& mem) {
    // The pointer from plainRegisterAt is dereferenced without a check, so only offsets that name
    // a register may be listed. CSR is atomic and is added separately through load().
    static const uint32_t offsets[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
                                       0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0x1010, 0x1040, 0x1080};
    std::map<uint32_t, uint64_t> values;
    for (uint32_t offset : offsets) values[offset] = *mem.gsRegisters.plainRegisterAt(offset);
    values[GSRegisters::kCsrOffset] = mem.gsRegisters.CSR.load();
    return values;
}

// Comparing complete snapshots catches a write that reaches the right register but also disturbs a
// neighbour, and a read that changes something.
TEST(GsPrivilegedRegisters, AccessesReachTheRegisterAtTheirAddress) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    constexpr uint32_t kCsr = GSRegisters::kCsrOffset;
    struct GsCase {
        const char* what;
        Access access;
        uint32_t address;
        uint64_t value;      // written value
        uint64_t csrBefore;
        // An offset that gsSnapshot does not list would add a new key to the expected map, and the
        // comparison would then fail whatever the access did.
        uint32_t changed;    // offset of the register that must change (kNone: nothing changes)
        uint64_t expected;   // its new value, or what the read returns
    };
    // The halves of PMODE differ so that a mixed-up word shows: writing 0x55667788 at 0x12000004
    // must turn 0x1111222233334444 into 0x5566778833334444. For CSR, take 3 before a 64-bit write
    // of 0x100000001: bit 0 is written as 1 and clears, bit 1 is written as 0 and stays set, and
    // the high word becomes 1, which gives 0x100000002.
    const GsCase cases[] = {
        {"64-bit write replaces", Access::W64, 0x12000000u, 0xAAAABBBBCCCCDDDDull, 0, 0x00, 0xAAAABBBBCCCCDDDDull},
        {"64-bit write between registers", Access::W64, 0x12000008u, 0x5ull, 0, kNone, 0},
        {"32-bit write of the high word", Access::W32, 0x12000004u, 0x55667788u, 0, 0x00, 0x5566778833334444ull},
        {"32-bit write of the low word", Access::W32, 0x12000000u, 0x55667788u, 0, 0x00, 0x1111222255667788ull},
        {"32-bit write to no register", Access::W32, 0x12000100u, 0x1u, 0, kNone, 0},
        {"64-bit write to BGCOLOR", Access::W64, 0x120000E0u, 0x00FF00FFull, 0, 0xE0, 0x00FF00FFull},
        {"32-bit write to IMR", Access::W32, 0x12001010u, 0xFF00u, 0, 0x1010, 0xFF00u},
        {"kseg1 alias is not the GS", Access::W32, 0xB2000000u, 0x1u, 0, kNone, 0},
        {"8-bit writes never reach the GS", Access::W8, 0x12000000u, 0x1u, 0, kNone, 0},
        {"16-bit writes never reach the GS", Access::W16, 0x12000000u, 0x1u, 0, kNone, 0},
        {"32-bit read of the high word", Access::R32, 0x12000004u, 0, 0, kNone, 0x11112222u},
        {"32-bit read of the low word", Access::R32, 0x12000000u, 0, 0, kNone, 0x33334444u},
        {"64-bit read", Access::R64, 0x12000000u, 0, 0, kNone, 0x1111222233334444ull},
        {"DISPFB1 default", Access::R64, 0x12000070u, 0, 0, kNone, 0x1400u},
        {"DISPFB2 default", Access::R64, 0x12000090u, 0, 0, kNone, 0x1400u},
        {"DISPLAY2 default", Access::R64, 0x120000A0u, 0, 0, kNone, 0x1BF27F00000000ull},
        {"DISPLAY1 default high word", Access::R32, 0x12000084u, 0, 0, kNone, 0x1BF27Fu},
        {"64-bit read between registers", Access::R64, 0x12000008u, 0, 0, kNone, 0},
        {"32-bit read of no register", Access::R32, 0x12000100u, 0, 0, kNone, 0},
        {"kseg1 alias reads nothing", Access::R32, 0xB2000000u, 0, 0, kNone, 0},
        {"16-bit read is not the GS", Access::R16, 0x12000000u, 0, 0, kNone, 0},
        // CSR: SIGNAL (bit 0) and FINISH (bit 1) clear where 1 is written and are never set by a write.
        {"CSR write 3 clears both", Access::W32, 0x12001000u, 0x3u, 0x3u, kCsr, 0x0u},
        {"CSR write 0xC stores bits 2, 3", Access::W32, 0x12001000u, 0xCu, 0x0u, kCsr, 0xCu},
        {"CSR write keeps set events", Access::W32, 0x12001000u, 0xCu, 0x3u, kCsr, 0xFu},
        {"CSR write clears FINISH only", Access::W32, 0x12001000u, 0x2u, 0x1234567800000003ull, kCsr,
         0x1234567800000001ull},
        {"CSR low word keeps the high", Access::W32, 0x12001000u, 0xFFFFFFF0u, 0xAB00000003ull, kCsr, 0xABFFFFFFF3ull},
        {"CSR high word replaced", Access::W32, 0x12001004u, 0xABu, 0x3u, kCsr, 0xAB00000003ull},
        {"CSR 64-bit write", Access::W64, 0x12001000u, 0x100000001ull, 0x3u, kCsr, 0x100000002ull},
        {"CSR 64-bit write keeps events", Access::W64, 0x12001000u, 0x0u, 0xFFFFu, kCsr, 0x3u},
        {"CSR 64-bit write of all ones", Access::W64, 0x12001000u, ~0ull, 0x3u, kCsr, 0xFFFFFFFFFFFFFFFCull},
        {"CSR 32-bit read of the high word", Access::R32, 0x12001004u, 0, 0xAB00000003ull, kNone, 0xABu},
        {"CSR 64-bit read", Access::R64, 0x12001000u, 0, 0xAB00000003ull, kNone, 0xAB00000003ull},
    };
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));

    for (const GsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The presets must follow the reset, and the snapshot must follow the presets. Then the
        // only difference left to find is the effect of the access, and no case depends on the one
        // before it.
        mem.gsRegisters.reset();
        mem.gsRegisters.PMODE = 0x1111222233334444ull;
        mem.gsRegisters.CSR.store(c.csrBefore);
        std::map<uint32_t, uint64_t> expected = gsSnapshot(mem);

        const uint64_t result = perform(mem, c.access, c.address, c.value);
        if (isWrite(c.access)) {
            // A write to no register leaves the expected map as it was, so the comparison below
            // demands that nothing changed.
            if (c.changed != kNone) expected[c.changed] = c.expected;
        } else {
            EXPECT_EQ(result, c.expected);
        }
        EXPECT_EQ(gsSnapshot(mem), expected);
    }
}

// The GS side sets SIGNAL/FINISH (and here, bits of the high word, which low-word writes keep) from
// its own thread while "GameThread" keeps writing CSR. A write built from a stale copy would drop them.
TEST(GsPrivilegedRegisters, CsrBitsSetByAnotherThreadSurviveGuestWrites) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    constexpr int kRounds = 2000;
    // The two counters hand each round back and forth. Both start at -1 so that the GS side, which
    // waits for round - 1, can begin round 0 at once.
    std::atomic<int> roundSet{-1};
    std::atomic<int> roundChecked{-1};

    std::thread gsSide([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (roundChecked.load(std::memory_order_acquire) != round - 1) std::this_thread::yield();
            // One high bit and one event bit per round: round 0 sets bit 32 and SIGNAL, round 1
            // sets bit 33 and FINISH, and round 32 is back at bit 32. The checking loop repeats
            // this formula, so the two must change together.
            const uint64_t bits = (uint64_t{1} << (32 + round % 32)) | (1u + round % 2);
            mem.gsRegisters.CSR.fetch_or(bits, std::memory_order_acq_rel);
            // The release store pairs with the acquire load in the main loop: once that loop sees
            // this round number, it also sees the bits set just before.
            roundSet.store(round, std::memory_order_release);
        }
    });

    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Keep writing until the other side has set its bits, then a few more times.
        uint32_t value = 0x100u;
        // Eight further writes after the bits are seen test the other half of the promise: a write
        // that starts later must keep them too, not only one that overlaps the fetch_or.
        int after = 0;
        while (after < 8) {
            if (roundSet.load(std::memory_order_acquire) == round) ++after;
            // The value grows in steps of 4, beginning with 0x104, so bits 0 and 1 are written as
            // 0 and no write asks for an event to be cleared. Any event bit that disappears was
            // therefore lost.
            mem.write32(0x12001000u, (value += 4) & ~3u);
        }
        const uint64_t bits = (uint64_t{1} << (32 + round % 32)) | (1u + round % 2);
        // Losses are counted and not asserted here. Leaving the function early would destroy
        // gsSide while it is still joinable, and that calls std::terminate.
        if ((mem.gsRegisters.CSR.load() & bits) != bits) ++lost;
        mem.write64(0x12001000u, 3);   // clears SIGNAL/FINISH and replaces everything else with 0
        mem.write32(0x12001004u, 0);
        // This releases the GS side into the next round, so it has to come after the clearing
        // writes. If it came earlier, they could wipe bits that belong to the new round and count
        // them as lost.
        roundChecked.store(round, std::memory_order_release);
    }
    gsSide.join();
    EXPECT_EQ(lost, 0);
}

TEST(GsPrivilegedRegisters, CsrClearsAreTracedUpToTheCap) {
    if (std::getenv("KIVO_LOG_CAP")) GTEST_SKIP() << "KIVO_LOG_CAP replaces the trace's cap";
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    // The cap is set by a free function and not through mem, so it would outlast this object. That
    // is why it is set to 0 again below.
    ps2SetCsrClearTraceCapForTests(2);

    testing::internal::CaptureStderr();
    mem.gsRegisters.CSR.store(3);
    // CSR goes from 3 to 2 here, which uses the first of the two messages.
    mem.write32(0x12001000u, 0x1u);          // clears SIGNAL
    mem.write32(0x12001000u, 0x1u);          // SIGNAL already clear: nothing to report
    mem.gsRegisters.CSR.store(3);
    // The message must show all of the written value, bit 32 included, but only the event bits
    // that were really set and cleared: 0x3, not 0xF.
    mem.write64(0x12001000u, 0x10000000Full); // clears both
    mem.gsRegisters.CSR.store(3);
    // This third real clear prints the suppression notice in place of its own message. It leaves
    // SIGNAL set, so the next write is a fourth real clear, and that one must print nothing.
    mem.write32(0x12001000u, 0x2u);          // over the cap
    mem.write32(0x12001000u, 0x1u);
    const std::string err = testing::internal::GetCapturedStderr();
    ps2SetCsrClearTraceCapForTests(0);

    // The whole captured text is compared, so a message for the write that cleared nothing, or a
    // second suppression notice, would fail the test.
    EXPECT_EQ(err,
              "[gs:csr] write 0x1 clears 0x1\n"
              "[gs:csr] write 0x10000000f clears 0x3\n"
              "[log] KIVO_TRACE_GS_FINISH: further messages suppressed after 2 (KIVO_LOG_CAP=N raises every limit)\n");
}

// ---- I/O window ----

TEST(IoWindow, NarrowAccessesMergeWithTheStoredWord) {
    struct IoCase {
        const char* what;
        Access access;
        uint32_t address;
        uint64_t value;
        bool storedBefore;     // 0x1000F010 holds 0x11223344 before the access
        uint32_t word;         // the word address checked afterwards
        uint64_t expected;     // the stored word after a write, or the read's result
    };
    // The byte offset within the word selects the lane, lowest byte first. Writing 0xBEEF at
    // offset 2 replaces the upper half of 0x11223344 and gives 0xBEEF3344; reading the byte at
    // offset 2 gives 0x22. An absent word counts as 0, so 0x5A at offset 2 becomes 0x005A0000. The
    // kseg1 cases must find the same word, stored under its 0x1000xxxx address.
    const IoCase cases[] = {
        {"16-bit write, upper half", Access::W16, 0x1000F012u, 0xBEEFu, true, 0x1000F010u, 0xBEEF3344u},
        {"16-bit write, lower half", Access::W16, 0x1000F010u, 0xBEEFu, true, 0x1000F010u, 0x1122BEEFu},
        {"8-bit write, top byte", Access::W8, 0x1000F013u, 0xABu, true, 0x1000F010u, 0xAB223344u},
        {"8-bit write through kseg1", Access::W8, 0xB000F011u, 0xCDu, true, 0x1000F010u, 0x1122CD44u},
        {"8-bit write to an absent word", Access::W8, 0x1000F022u, 0x5Au, false, 0x1000F020u, 0x005A0000u},
        {"8-bit read", Access::R8, 0x1000F012u, 0, true, 0, 0x22u},
        {"16-bit read", Access::R16, 0x1000F012u, 0, true, 0, 0x1122u},
        {"16-bit read through kseg1", Access::R16, 0xB000F010u, 0, true, 0, 0x3344u},
        {"32-bit read of an absent word", Access::R32, 0x1000F100u, 0, true, 0, 0},
        {"64-bit write splits into words", Access::W64, 0x1000F030u, 0x0102030405060708ull, false, 0x1000F034u,
         0x01020304u},
    };
    for (const IoCase& c : cases) {
        SCOPED_TRACE(c.what);
        PS2Memory mem;  // the register file needs no memories
        // The word goes straight into the map, so the case does not rely on the write path it is
        // testing.
        if (c.storedBefore) mem.ioRegisters[0x1000F010u] = 0x11223344u;
        const uint64_t result = perform(mem, c.access, c.address, c.value);
        if (isWrite(c.access)) {
            EXPECT_EQ(mem.readIORegister(c.word), c.expected);
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(IoWindow, WideAccesses) {
    PS2Memory mem;
    mem.ioRegisters[0x1000F010u] = 0x11223344u;
    mem.ioRegisters[0x1000F014u] = 0x55667788u;
    mem.ioRegisters[0x1000F020u] = 0xAABBCCDDu;

    // The word at the lower address forms the low half of the result.
    EXPECT_EQ(mem.read64(0x1000F010u), 0x5566778811223344ull);
    EXPECT_EQ(mem.read64(0xB000F010u), 0x5566778811223344ull);  // as two 32-bit reads
    // Absent words read 0 and are not created by the read.
    EXPECT_EQ(mem.read64(0x1000F020u), 0xAABBCCDDull);
    // count() is used because operator[] would itself create the entry whose absence is being
    // checked.
    EXPECT_EQ(mem.ioRegisters.count(0x1000F024u), 0u);

    // _mm_set_epi32 takes the highest lane first, so 0x11111111, the last argument, belongs at the
    // lowest address.
    mem.write128(0x1000F040u, _mm_set_epi32(0x44444444, 0x33333333, 0x22222222, 0x11111111));
    EXPECT_EQ(mem.readIORegister(0x1000F040u), 0x11111111u);
    EXPECT_EQ(mem.readIORegister(0x1000F044u), 0x22222222u);
    EXPECT_EQ(mem.readIORegister(0x1000F048u), 0x33333333u);
    EXPECT_EQ(mem.readIORegister(0x1000F04Cu), 0x44444444u);

    // Other 128-bit reads of the window give 0, whatever is stored.
    mem.ioRegisters[0x10007000u] = 0x1234u;
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), mem.read128(0x10007000u));
    EXPECT_THAT(lanes, testing::ElementsAre(0u, 0u, 0u, 0u));
}

TEST(IoWindow, Vif1FifoReadsComeFromTheGsReadbackHook) {
    PS2Memory mem;
    uint32_t lanes[4];

    // This read uses the kseg1 alias and the later one the physical address, so both routes to the
    // FIFO are covered.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), mem.read128(0xB0005000u));
    EXPECT_THAT(lanes, testing::ElementsAre(0u, 0u, 0u, 0u)) << "no hook: a zero quadword";

    uint32_t asked = 0;
    // The hook is given room for count bytes and returns how many it delivered. With 8 of 16
    // delivered, the first two lanes hold its data and the other two must read as zero, not as
    // leftovers.
    mem.gsReadbackHook = [&](uint8_t* destination, uint32_t count) -> uint32_t {
        asked = count;
        std::memset(destination, 0xEE, 8);  // only half a quadword available
        return 8;
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), mem.read128(0x10005000u));
    EXPECT_EQ(asked, 16u);
    EXPECT_THAT(lanes, testing::ElementsAre(0xEEEEEEEEu, 0xEEEEEEEEu, 0u, 0u));
}

// ---- VU windows ----

TEST(VuWindows, WritesReachTheirMemoryAndMicroMemoryWritesBumpTheGeneration) {
    struct VuCase {
        Access access;
        uint32_t address;
        // A pointer to member lets the table name a window before mem has been initialised; the
        // actual buffer is looked up when the case runs.
        uint8_t* PS2Memory::*memory;  // null: the write reaches nothing
        uint32_t offset;
        uint64_t vu0Delta;
        uint64_t vu1Delta;
    };
    // Only writes to micro memory move a generation, and only that of their own unit; data memory
    // and the gap at 0x11001000 move neither. Offsets count from the start of the window:
    // 0x1100BFFE - 0x11008000 = 0x3FFE.
    const VuCase cases[] = {
        {Access::W32, 0x11000000u, &PS2Memory::vu0Code, 0x0000u, 1, 0},
        {Access::W8, 0x11000FFFu, &PS2Memory::vu0Code, 0x0FFFu, 1, 0},
        {Access::W32, 0x11004000u, &PS2Memory::vu0Data, 0x0000u, 0, 0},
        {Access::W128, 0x11008000u, &PS2Memory::vu1Code, 0x0000u, 0, 1},
        {Access::W16, 0x1100BFFEu, &PS2Memory::vu1Code, 0x3FFEu, 0, 1},
        {Access::W64, 0x1100FFF8u, &PS2Memory::vu1Data, 0x3FF8u, 0, 0},
        {Access::W32, 0xB1008010u, &PS2Memory::vu1Code, 0x0010u, 0, 1},
        {Access::W32, 0x11001000u, nullptr, 0, 0, 0},
    };
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    for (const VuCase& c : cases) {
        SCOPED_TRACE(hex(c.address));
        // The object is shared by all cases and the generations keep counting, so each case
        // compares differences and not absolute numbers.
        const uint64_t vu0 = mem.vu0CodeGeneration.load();
        const uint64_t vu1 = mem.vu1CodeGeneration.load();
        perform(mem, c.access, c.address, 0x8877665544332211ull);
        EXPECT_EQ(mem.vu0CodeGeneration.load() - vu0, c.vu0Delta);
        EXPECT_EQ(mem.vu1CodeGeneration.load() - vu1, c.vu1Delta);
        if (c.memory) {
            // The lowest byte of the written value is 0x11 at every width, so one check at the
            // first address serves all cases.
            EXPECT_EQ((mem.*c.memory)[c.offset], 0x11u);
        }
    }
}

TEST(VuWindows, MapVuMemoryHitsOnlyRangesInsideOnePresentWindow) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    struct MapCase {
        uint32_t physical;
        uint32_t size;
        uint8_t* PS2Memory::*memory;
        uint32_t offset;
        uint32_t windowSize;
    };
    // A range may end exactly at the window's end: 0x11000FFC + 4 = 0x11001000 is a hit, while 8
    // bytes from there are refused outright and not shortened. In the last case the address plus
    // size wraps around 32 bits to 0x10, so a simple end comparison could take it for a small
    // range.
    const MapCase cases[] = {
        {0x11000FFCu, 4, &PS2Memory::vu0Code, 0xFFCu, 0x1000u},
        {0x11000FFCu, 8, nullptr, 0, 0},  // runs past the end of VU0 micro memory
        {0x11001000u, 4, nullptr, 0, 0},  // gap
        {0x11004000u, 16, &PS2Memory::vu0Data, 0, 0x1000u},
        {0x1100BFF0u, 16, &PS2Memory::vu1Code, 0x3FF0u, 0x4000u},
        {0x1100FFF0u, 16, &PS2Memory::vu1Data, 0x3FF0u, 0x4000u},
        {0x1100FFF8u, 16, nullptr, 0, 0},
        {0x10FFFFFFu, 1, nullptr, 0, 0},
        {0x11010000u, 1, nullptr, 0, 0},
        {0xFFFFFFF0u, 0x20, nullptr, 0, 0},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(hex(c.physical));
        // 0xDEAD matches no expected offset or size, so a hit that forgot to fill in an output
        // would be noticed.
        uint32_t offset = 0xDEAD;
        uint32_t windowSize = 0xDEAD;
        uint8_t* hit = mem.mapVuMemory(c.physical, c.size, offset, windowSize);
        if (!c.memory) {
            EXPECT_EQ(hit, nullptr);
            continue;
        }
        // The returned pointer is the base of the window and not the requested byte; the caller
        // has to add offset to it.
        EXPECT_EQ(hit, mem.*c.memory);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(windowSize, c.windowSize);
    }

    // A missing window is skipped; its addresses reach nothing and the next window still works.
    uint8_t* vu0Code = mem.vu0Code;
    mem.vu0Code = nullptr;
    uint32_t offset = 0;
    uint32_t windowSize = 0;
    EXPECT_EQ(mem.mapVuMemory(0x11000000u, 4, offset, windowSize), nullptr);
    EXPECT_EQ(mem.read32(0x11000000u), 0u);
    EXPECT_EQ(mem.mapVuMemory(0x11004000u, 4, offset, windowSize), mem.vu0Data);
    // The saved pointer goes back so that mem ends its life with the buffer initialize gave it.
    mem.vu0Code = vu0Code;
}

// ---- TLB ----

TEST(Tlb, MappedKseg2AccessesAndMisses) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    // The third argument counts 4 KiB pages, so 0x100 means 0x100000. The fourth widens the page:
    // 0x6000 together with the low 13 bits gives an offset mask of 0x7FFF, or 32 KiB. With entry
    // 5, 0xC0011234 keeps offset 0x1234 and lands on 0x51234. Entries 0 and 1 map the same page,
    // and the lower index must win.
    ASSERT_TRUE(mem.tlbWrite(0, 0xC0000000u, 0x100u, 0, true));            // one 4 KiB page at 0x100000
    ASSERT_TRUE(mem.tlbWrite(1, 0xC0000000u, 0x200u, 0, true));            // shadowed by entry 0
    ASSERT_TRUE(mem.tlbWrite(2, 0xE0000000u, 0x0u, 0x01FFE000u, true));    // 32 MiB onto main memory
    ASSERT_TRUE(mem.tlbWrite(3, 0xD0000000u, 0x300u, 0, false));           // invalid: never matches
    ASSERT_TRUE(mem.tlbWrite(4, 0xC0001000u, 0x1000F000u >> 12, 0, true)); // a page of the I/O window
    ASSERT_TRUE(mem.tlbWrite(5, 0xC0010000u, 0x50u, 0x6000u, true));       // 32 KiB, bit 12 included

    struct TlbCase {
        uint32_t address;
        int probe;
        // A signed 64-bit field leaves -1 free as a marker, since any 32-bit value could be a real
        // address.
        int64_t physical;  // -1: miss
    };
    const TlbCase cases[] = {
        {0xC0000000u, 0, 0x100000},    {0xC0000FFFu, 0, 0x100FFF},     {0xC0001000u, 4, 0x1000F000},
        {0xC0002000u, -1, -1},         {0xE0000000u, 2, 0x0},          {0xE1234567u, 2, 0x1234567},
        {0xE1FFFFFFu, 2, 0x1FFFFFF},   {0xE2000000u, -1, -1},          {0xD0000000u, -1, -1},
        {0xE0001000u, 2, 0x1000},      {0xC0011234u, 5, 0x51234},      {0xC0017FFFu, 5, 0x57FFF},
        {0xC0018000u, -1, -1},
    };
    for (const TlbCase& c : cases) {
        SCOPED_TRACE(hex(c.address));
        // For an address without a match, tlbProbe reports -1 where translateAddress throws, so a
        // miss is checked both ways.
        EXPECT_EQ(mem.tlbProbe(c.address), c.probe);
        if (c.physical < 0) {
            EXPECT_EQ(errorText([&] { mem.translateAddress(c.address); }), "TLB miss for address: " + hex(c.address));
        } else {
            EXPECT_EQ(mem.translateAddress(c.address), static_cast<uint32_t>(c.physical));
        }
    }

    // These bytes are 0x12345678 in little-endian order, placed in the last word of the page that
    // entry 0 maps.
    std::memcpy(mem.rdram + 0x100FFC, "\x78\x56\x34\x12", 4);
    EXPECT_EQ(mem.read32(0xC0000FFCu), 0x12345678u);
    mem.write64(0xE0000010u, 0x1122334455667788ull);
    EXPECT_EQ(Ps2FastRead64(mem.rdram, 0x10), 0x1122334455667788ull);
    // Entry 4 leads to the I/O window, so the translated address has to go through the usual
    // choice of target and not straight to main memory.
    mem.write32(0xC0001100u, 0xCAFEu);
    EXPECT_EQ(mem.readIORegister(0x1000F100u), 0xCAFEu);
}

TEST(Tlb, TableAccessIsBoundedAndMasksItsFields) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    // The table has 48 entries, so 48 is the first index to be refused and 47, used below, is the
    // last one accepted.
    EXPECT_FALSE(mem.tlbWrite(48, 0xC0000000u, 1, 0, true));
    EXPECT_EQ(mem.tlb.size(), 48u);
    // Each field carries excess bits that must be gone when it is read back: the address loses its
    // low 12 bits, the page number keeps 20 bits (0xFFF00123 becomes 0x00123), and the mask keeps
    // only bits 13 to 24.
    EXPECT_TRUE(mem.tlbWrite(47, 0xC0000FFFu, 0xFFF00123u, 0xFFFFFFFFu, true));

    // The starting value 7 shows that a refused read leaves vpn untouched.
    uint32_t vpn = 7, pfn = 7, pageMask = 7;
    bool valid = false;
    EXPECT_FALSE(mem.tlbRead(48, vpn, pfn, pageMask, valid));
    EXPECT_EQ(vpn, 7u);
    EXPECT_TRUE(mem.tlbRead(47, vpn, pfn, pageMask, valid));
    EXPECT_EQ(vpn, 0xC0000000u);
    EXPECT_EQ(pfn, 0x00123u);
    EXPECT_EQ(pageMask, 0x01FFE000u);
    EXPECT_TRUE(valid);
}

// ---- Life cycle ----

TEST(MemoryLifecycle, InitializeStartsFromScratchEveryTime) {
    PS2Memory mem;
    EXPECT_EQ(mem.rdram, nullptr);
    // The mirror is a process-wide pointer, so this also requires that no PS2Memory from an
    // earlier test still has its scratchpad published.
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), nullptr);

    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), mem.scratchpad);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mem.rdram) % 16, 0u) << "the fast path's 128-bit loads are aligned";
    EXPECT_EQ(mem.tlb.size(), 48u);
    EXPECT_EQ(mem.gsRegisters.DISPFB1, 0x1400u);
    EXPECT_EQ(mem.gsRegisters.DISPLAY1, 0x1BF27F00000000ull);
    const uint64_t vu0 = mem.vu0CodeGeneration.load();
    const uint64_t vu1 = mem.vu1CodeGeneration.load();

    // Dirty everything initialize is responsible for.
    mem.write32(0x1000u, 0xFFFFFFFFu);
    mem.write32(0x70000000u, 0xFFFFFFFFu);
    // This is VU1 data memory, which does not move a generation. None of the writes here touches
    // micro memory, so the step of one checked at the end comes from initialize alone.
    mem.write32(0x1100C000u, 0xFFFFFFFFu);
    mem.gsLocalMemory[0] = mem.iopRam[0] = 0xFF;
    mem.write32(0x1000F000u, 1);
    mem.write64(0x12000070u, 0);
    mem.gsRegisters.CSR.store(3);
    mem.tlbWrite(0, 0xC0000000u, 0, 0, true);
    mem.vif1Registers.row[3] = 9;
    mem.path3Masked = mem.path3MaskRequested = true;
    mem.completedDmacCauses.push_back(2);
    mem.dmaStartCount = 5;
    // Anything registerCodeRegion prints is captured and discarded, which keeps it out of the
    // test's output.
    testing::internal::CaptureStdout();
    mem.registerCodeRegion(0x100000u, 0x100100u);
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    EXPECT_EQ(mem.read32(0x1000u), 0u);
    EXPECT_EQ(mem.read32(0x70000000u), 0u);
    EXPECT_EQ(mem.read32(0x1100C000u), 0u);
    EXPECT_EQ(mem.gsLocalMemory[0], 0u);
    EXPECT_EQ(mem.iopRam[0], 0u);
    EXPECT_TRUE(mem.ioRegisters.empty());
    EXPECT_EQ(mem.gsRegisters.DISPFB1, 0x1400u);
    EXPECT_EQ(mem.gsRegisters.CSR.load(), 0u);
    EXPECT_EQ(mem.tlbProbe(0xC0000000u), -1);
    EXPECT_EQ(mem.vif1Registers.row[3], 0u);
    EXPECT_FALSE(mem.path3Masked || mem.path3MaskRequested);
    EXPECT_TRUE(mem.completedDmacCauses.empty());
    EXPECT_EQ(mem.dmaStartCount.load(), 0u);
    EXPECT_TRUE(mem.codeRegions.empty());
    // The generations move on by one and do not restart, so a number noted before the second
    // initialize no longer matches after it.
    EXPECT_EQ(mem.vu0CodeGeneration.load(), vu0 + 1);
    EXPECT_EQ(mem.vu1CodeGeneration.load(), vu1 + 1);
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), mem.scratchpad);
}

TEST(MemoryLifecycle, FailedAllocationLeavesNoMemoriesAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes instead of throwing";
#endif
    PS2Memory mem;
    // Starting from a working object makes the test stricter: the failed call must also withdraw
    // the memories that were already there, along with the scratchpad mirror.
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    testing::internal::CaptureStderr();
    // Half of the size_t range is more than any allocator can supply, so the failure does not
    // depend on how much memory the host has.
    const bool ok = mem.initialize(std::numeric_limits<std::size_t>::max() / 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_THAT(err, testing::StartsWith("Error initializing PS2 memory: "));
    EXPECT_EQ(mem.rdram, nullptr);
    EXPECT_EQ(mem.scratchpad, nullptr);
    EXPECT_EQ(mem.vu1Data, nullptr);
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), nullptr);
    EXPECT_EQ(mem.read32(0x1000u), 0u) << "absent memories read as unmapped";
}

TEST(MemoryLifecycle, DestructionWithdrawsTheScratchpadMirror) {
    {
        // The inner block ends the object's life before the final check. If the mirror kept its
        // value, it would point at the scratchpad of a destroyed object.
        PS2Memory mem;
        ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
        ASSERT_NE(ps2ScratchpadHostPtrStorage(), nullptr);
    }
    EXPECT_EQ(ps2ScratchpadHostPtrStorage(), nullptr);
}

}  // namespace
