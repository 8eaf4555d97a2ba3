// IOP memory: segment views, widths and split accesses with their write-log records, the interrupt
// controller, the SPU2 DMA start, ownership, the stray-register cap; and the allocator with its wrap
// cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "iop/iop_memory.h"

namespace {

using kivo::iop::detail::IopAotShadow;
using kivo::iop::detail::IopMemory;

// RAM ends at 0x1FFFFF, and the addresses based at 0x80000000 and 0xA0000000 reach the same bytes
// as those based at 0.
TEST(IopMemory, SegmentViewsAndTheEdgeOfRam) {
    IopMemory m;
    m.write8(0x1000, 0x5A);
    EXPECT_EQ(m.read8(0x80001000u), 0x5A);
    EXPECT_EQ(m.read8(0xA0001000u), 0x5A);
    // Just above RAM is the register store: 0 until written, then it reads back.
    EXPECT_EQ(m.read32(0x200000), 0u);
    m.write32(0x200000, 0xDEADBEEFu);
    EXPECT_EQ(m.read32(0x200000), 0xDEADBEEFu);
    // A halfword at the last RAM byte takes its high byte from that register word.
    m.write8(0x1FFFFF, 0x11);
    EXPECT_EQ(m.read16(0x1FFFFF), 0xEF11);
    // Scratchpad words and bytes.
    m.write32(0x1F800010u, 0x01020304u);
    // Words are little-endian: byte 1 of 0x01020304 is 0x03.
    EXPECT_EQ(m.read8(0x1F800011u), 0x03);
    EXPECT_EQ(m.read32(0x9F800010u), 0x01020304u);
}

TEST(IopMemory, SplitWritesLogEachPieceAndOwnTheBytes) {
    IopMemory m;
    std::vector<IopAotShadow::Write> log;
    // The memory logs through this pointer into a local vector, so it is set back to null once the
    // store under test is done.
    m.writeLog = &log;
    m.write32(0x1001, 0x44332211u);
    m.writeLog = nullptr;
    // One record describes the whole 4-byte store; the other four describe the bytes an unaligned
    // address splits it into, lowest address first.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].size, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[1 + i].address, 0x1001u + i);
        EXPECT_EQ(log[1 + i].value, 0x11u * (i + 1));
        EXPECT_EQ(log[1 + i].size, 1u);
    }
    // The shift drops the byte at 0x1000, which the store did not touch.
    EXPECT_EQ(m.read32(0x1000) >> 8, 0x332211u);
    EXPECT_TRUE(m.ownsRamRange(0x1001, 4));
    // Ownership is kept per byte: 0x1000 was never written, so the range fails although its other
    // three bytes are owned.
    EXPECT_FALSE(m.ownsRamRange(0x1000, 4));
}

TEST(IopMemory, OwnershipAndBulkRanges) {
    IopMemory m;
    EXPECT_FALSE(m.ownsRamRange(0x1000, 1));
    EXPECT_TRUE(m.ownsRamRange(0x1000, 0));
    EXPECT_TRUE(m.zeroRam(0x1000, 16));
    EXPECT_TRUE(m.ownsRamRange(0x1000, 16));
    EXPECT_FALSE(m.ownsRamRange(0x1000, 17));
    uint8_t buffer[8] = {};
    // 0x1FFFF8 + 8 is exactly the end of RAM and passes; starting one byte later crosses it.
    EXPECT_TRUE(m.readRam(0x1FFFF8, buffer, 8));
    EXPECT_FALSE(m.readRam(0x1FFFF9, buffer, 8));
    EXPECT_FALSE(m.writeRam(0x200001, buffer, 0)) << "an address above RAM is refused even empty";
    EXPECT_FALSE(m.readRam(0x1000, nullptr, 4));
    // In 32 bits 0x100 + 0xFFFFFFFF wraps to 0xFF, so a bounds check on the wrapped sum would
    // accept this range.
    EXPECT_FALSE(m.zeroRam(0x100, 0xFFFFFFFFu));
}

TEST(IopMemory, InterruptControllerWords) {
    IopMemory m;
    m.interruptStatus = 0x0F;
    m.write32(0x1F801070u, ~0x4u);
    EXPECT_EQ(m.read32(0xBF801070u), 0x0Bu) << "I_STAT acknowledges by AND";
    m.write32(0x1F801070u, 0);
    EXPECT_EQ(m.interruptStatus, 0u);
    m.write32(0x1F801078u, 3);
    // Only bit 0 of the stored 3 reads back.
    EXPECT_EQ(m.read32(0x1F801078u), 1u);
    m.write32(0x1F801074u, 0x200);
    EXPECT_EQ(m.interruptMask, 0x200u);
    // A byte store into a register word is a read-modify-write of the word.
    m.write8(0x1F801075u, 0x01);
    // Address 0x1F801075 holds bits 8 to 15, so 0x200 with that byte replaced by 0x01 becomes
    // 0x100.
    EXPECT_EQ(m.interruptMask, 0x100u | 0x000u);
}

TEST(IopMemory, Spu2DmaStart) {
    IopMemory m;
    m.write32(0x1F8010C0u, 0x00100000u);
    m.write32(0x1F8010C4u, 0x00040010u);
    m.write32(0x1F8010C8u, 0x01000201u);
    // Four blocks of 0x10 words are 0x40 words, or 0x100 bytes, and the address register advances
    // by that much. The start bit, 0x01000000, reads back clear, and the delay is two cycles a
    // word: 0x40 * 2 = 128.
    EXPECT_EQ(m.read32(0x1F8010C0u), 0x00100100u);
    EXPECT_EQ(m.read32(0x1F8010C8u), 0x00000201u);
    EXPECT_TRUE(m.spu2.dmaBusy(0));
    const IopMemory::DmaStart start = m.takeDmaStart();
    EXPECT_TRUE(start.pending);
    EXPECT_EQ(start.interruptLine, 36u);
    EXPECT_EQ(start.delayCycles, 128u);
    // Taking a start consumes it, so a second call reports nothing pending.
    EXPECT_FALSE(m.takeDmaStart().pending);

    // SPU2 to RAM on core 1 owns the destination; a range past RAM copies nothing but still starts.
    m.write32(0x1F801500u, 0x3000);
    m.write32(0x1F801508u, 0x01000200u);
    // No block control word was written for this core, yet at least one word is transferred and
    // owned.
    EXPECT_TRUE(m.ownsRamRange(0x3000, 4));
    EXPECT_EQ(m.takeDmaStart().interruptLine, 40u);
    m.write32(0x1F8010C0u, 0x1FFFF0u);
    m.write32(0x1F8010C4u, 0x00010010u);
    m.write32(0x1F8010C8u, 0x01000201u);
    // 0x40 bytes from 0x1FFFF0 would end at 0x200030, so the address stays where it was.
    EXPECT_EQ(m.read32(0x1F8010C0u), 0x1FFFF0u);
    EXPECT_TRUE(m.takeDmaStart().pending);
    // The largest block control word: 0xFFFF × 0xFFFF words, whose byte count needs 64 bits.
    m.write32(0x1F8010C0u, 0x1000u);
    m.write32(0x1F8010C4u, 0xFFFFFFFFu);
    m.write32(0x1F8010C8u, 0x01000201u);
    EXPECT_EQ(m.read32(0x1F8010C0u), 0x1000u) << "a transfer larger than RAM must not copy";
    // The product is 0xFFFE0001 words. Doubled it no longer fits 32 bits, hence the 64-bit
    // literal.
    EXPECT_EQ(m.takeDmaStart().delayCycles, 0xFFFFull * 0xFFFF * 2);
    // The SPU2 registers read back, by halfword and byte.
    m.write16(0x1F900100u, 0xABCD);
    EXPECT_EQ(m.read8(0x1F900101u), 0xAB);
}

TEST(IopMemory, StrayStoresAreCappedButHardwareWordsAreNot) {
    IopMemory m;
    for (uint32_t i = 0; i < IopMemory::kMaxStrayRegisters + 100; ++i) m.write32(0x00400000u + 4 * i, i + 1);
    EXPECT_EQ(m.read32(0x00400000u), 1u);
    // Once the cap is reached new addresses are dropped and read 0, while the earlier ones keep
    // their values.
    EXPECT_EQ(m.read32(0x00400000u + 4 * (IopMemory::kMaxStrayRegisters + 50)), 0u);
    m.write32(0x1F801450u, 0x77);
    EXPECT_EQ(m.read32(0x1F801450u), 0x77u);
    m.reset();
    EXPECT_EQ(m.read32(0x00400000u), 0u);
}

struct AllocCase {
    const char* name;
    std::vector<uint32_t> fixedBefore;  // heap allocations made first (16 bytes each, any place)
    uint32_t size;
    uint32_t alignment;
    std::optional<uint32_t> fixed;
    // 0 means the request must be refused.
    uint32_t expected;
};

TEST(IopAllocator, Placement) {
    const AllocCase cases[] = {
        {"first fit", {}, 1, 0, std::nullopt, 0x120000u},
        {"aligned after the first", {0x120000u}, 0x10, 0x1000, std::nullopt, 0x121000u},
        {"fixed past the heap end", {}, 16, 4, 0x1EFFF8u, 0},
        {"fixed below the heap", {}, 16, 4, 0x11FFF0u, 0},
        {"fixed over another", {0x130000u}, 16, 4, 0x130008u, 0},
        {"fixed in a gap", {0x130000u}, 16, 4, 0x130010u, 0x130010u},
        {"size near 4 GiB", {}, 0xFFFFFFF8u, 16, std::nullopt, 0},
        {"fixed size near 4 GiB", {}, 0xFFFFFFF8u, 16, 0x120000u, 0},
        {"alignment not a power of two", {}, 16, 0xFFFFFFFFu, std::nullopt, 0},
        {"alignment 24", {}, 16, 24, std::nullopt, 0},
        {"alignment larger than RAM", {}, 16, 0x80000000u, std::nullopt, 0},
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.name);
        IopMemory m;
        for (uint32_t at : c.fixedBefore) ASSERT_EQ(m.allocate(16, 4, at), at);
        EXPECT_EQ(m.allocate(c.size, c.alignment, c.fixed), c.expected);
        // Size 1 is rounded up to 16, so 16 owned bytes can be expected even of the first case.
        if (c.expected != 0) {
            EXPECT_TRUE(m.ownsRamRange(c.expected, 16));
        }
    }
}

TEST(IopAllocator, FallsBelowTheHeapAndFrees) {
    IopMemory m;
    EXPECT_EQ(m.allocate(1, 0), 0x120000u);
    EXPECT_EQ(m.allocationContaining(0x120004)->size, 16u);
    // The first block ends at 0x120010, and the next multiple of 64 is 0x120040.
    EXPECT_EQ(m.allocate(32, 64), 0x120040u);
    // A block is freed only by its start address, not by one inside it.
    EXPECT_FALSE(m.freeAllocation(0x120004));
    EXPECT_TRUE(m.freeAllocation(0x120000));
    EXPECT_FALSE(m.ownsRamRange(0x120000, 1));
    EXPECT_TRUE(m.freeAllocation(0x120040));

    // This fills the whole heap, 0x120000 to 0x1F0000, which forces the next request below it.
    EXPECT_EQ(m.allocate(0xD0000, 16), 0x120000u);
    EXPECT_EQ(m.maxFreeMemory(), 0u);
    EXPECT_EQ(m.allocate(0xD0000, 16), 0x50000u) << "below the heap, top-down";
    EXPECT_EQ(m.lowestBelowHeap, 0x50000u);
    EXPECT_EQ(m.allocate(0x1000, 16), 0x4F000u);
    EXPECT_EQ(m.lowestBelowHeap, 0x4F000u);
    // The block would have to start at 0x4F000 - 0x40000 = 0xF000.
    EXPECT_EQ(m.allocate(0x40000, 16), 0) << "the module arena is never reached";
    EXPECT_TRUE(m.freeAllocation(0x4F000u));
    // Freeing the lowest block raises the mark to the next one still held, and to the heap start
    // when none is left.
    EXPECT_EQ(m.lowestBelowHeap, 0x50000u);
    EXPECT_TRUE(m.freeAllocation(0x50000u));
    EXPECT_EQ(m.lowestBelowHeap, 0x120000u);
}

TEST(IopAllocator, MaxFreeMemory) {
    IopMemory m;
    EXPECT_EQ(m.maxFreeMemory(), 0xD0000u);
    m.allocate(0x100, 4, 0x120000u);
    m.allocate(0x10, 4, 0x130000u);
    // The result is the largest single gap, not the sum: the tail of 0xBFFF0 bytes beats the
    // 0xFF00 between the two blocks.
    EXPECT_EQ(m.maxFreeMemory(), 0x1F0000u - 0x130010u);
}

}  // namespace
