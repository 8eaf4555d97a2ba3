// SPU2 register window, transfer port, DMA, ADMA queue and the address interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iop/iop_memory.h"
#include "iop/iop_spu2.h"

namespace {

using kivo::iop::detail::IopMemory;
using kivo::iop::detail::Spu2;

// Drives an Spu2 through its 16-bit register window and its DMA entry points, then checks sound
// memory, read-back values, callbacks and the ADMA queue. Offsets are added to the window base,
// and core 1's transfer and attribute registers sit 0x400 above core 0's. Both cores share one
// sound memory, addressed in 16-bit words, while DMA lengths are in bytes. The last test goes
// through IopMemory instead, to cover how bus accesses and a DMA channel reach the same registers.
constexpr uint32_t kBase = Spu2::kWindowBase;

// Lays halfwords out low byte first, the order dmaWrite takes them in: 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
}

TEST(Spu2Registers, TransferAddressDataPortAndWrap) {
    Spu2 spu;
    // Core 1's TSA and data port.
    spu.write16(kBase + 0x5AA, 0x1234);
    // Each port write stores one word and steps TSA by one, so 0x1234 to 0x1236 are filled and TSA
    // rests at 0x1237.
    for (uint16_t v : {0x11, 0x22, 0x33}) spu.write16(kBase + 0x5AC, v);
    EXPECT_EQ(spu.soundRam[0x1234], 0x11);
    EXPECT_EQ(spu.soundRam[0x1236], 0x33);
    EXPECT_EQ(spu.read16(kBase + 0x5AA), 0x1237);
    EXPECT_EQ(spu.read16(kBase + 0x5A8), 0x0);
    // Reading the port moves TSA too, and core 0's TSA is its own.
    spu.write16(kBase + 0x5AA, 0x1235);
    EXPECT_EQ(spu.read16(kBase + 0x5AC), 0x22);
    EXPECT_EQ(spu.read16(kBase + 0x5AA), 0x1236);
    EXPECT_EQ(spu.read16(kBase + 0x1AA), 0x0);

    // A manual DMA across the top of sound memory wraps; TSA high keeps only four bits.
    spu.write16(kBase + 0x1A8, 0xFFFF);
    spu.write16(kBase + 0x1AA, 0xFFFF);
    EXPECT_EQ(spu.read16(kBase + 0x1A8), 0xF);
    const auto data = words({0xAAAA, 0xBBBB});
    // Four bytes are two words: they land at 0xFFFFF and 0x00000 and leave TSA at 0x00001. That is
    // why both TSA halves are written again before the read back.
    spu.dmaWrite(0, data.data(), 4);
    EXPECT_EQ(spu.soundRam[0xFFFFF], 0xAAAA);
    EXPECT_EQ(spu.soundRam[0x00000], 0xBBBB);
    EXPECT_EQ(spu.read16(kBase + 0x1AA), 0x0001);
    // And reads back the same way.
    spu.write16(kBase + 0x1A8, 0xF);
    spu.write16(kBase + 0x1AA, 0xFFFF);
    uint8_t back[4] = {};
    spu.dmaRead(0, back, 4);
    EXPECT_EQ(back[0] | (back[1] << 8), 0xAAAA);
    EXPECT_EQ(back[2] | (back[3] << 8), 0xBBBB);
}

TEST(Spu2Registers, ShadowAndComputedReads) {
    Spu2 spu;
    struct Case {
        const char* what;
        uint32_t offset;
        uint16_t written;
        uint16_t read;
    };
    const Case cases[] = {
        {"PMON reads back", 0x180, 0x1234, 0x1234},
        {"MMIX reads back", 0x198, 0x0FF0, 0x0FF0},
        {"voice VOLL reads its register", 0x010, 0x3FFF, 0x3FFF},
        {"core 1 voice PITCH", 0x404, 0x1000, 0x1000},
        {"SSA high keeps four bits", 0x1C0, 0xFFFF, 0x000F},
        {"LSAX low", 0x1C6, 0xBEEF, 0xBEEF},
        {"ENVX shows the envelope, not the write", 0x00A, 0x7777, 0x0000},
        {"STATX without DMA", 0x344, 0xFFFF, 0x0000},
        {"core 0 MVOLXL shows the level", 0x770, 0x1234, 0x0000},
        {"an unused common register", 0x7A0, 0x5555, 0x5555},
    };
    // The cases share one Spu2, so each must hold whatever the earlier ones wrote. The shadow
    // array is indexed by halfword, hence the offset divided by two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spu.write16(kBase + c.offset, c.written);
        EXPECT_EQ(spu.read16(kBase + c.offset), c.read);
        EXPECT_EQ(spu.regs[c.offset / 2], c.written) << "every write lands in the shadow";
    }
    // Volume levels: 0x3FFF is 0x7FFE, 0x4000 is -32768; VOLXL shows them.
    spu.write16(kBase + 0x000, 0x3FFF);
    // A fixed volume is the register value doubled and cut to 16 signed bits: 0x3FFF gives 0x7FFE,
    // 0x4000 gives 0x8000, and 0x7FFF gives 0xFFFE.
    spu.write16(kBase + 0x002, 0x4000);
    EXPECT_EQ(spu.read16(kBase + 0x00C), 0x7FFE);
    EXPECT_EQ(spu.read16(kBase + 0x00E), 0x8000);
    spu.write16(kBase + 0x788, 0x7FFF);
    EXPECT_EQ(spu.read16(kBase + 0x798), 0xFFFE) << "0x7FFF is -2";
    // The reset puts AVOL and BVOL at full scale and clears the rest.
    spu.reset();
    EXPECT_EQ(spu.read16(kBase + 0x76C), 0x7FFF);
    EXPECT_EQ(spu.read16(kBase + 0x796), 0x7FFF);
    EXPECT_EQ(spu.read16(kBase + 0x180), 0);
}

TEST(Spu2Registers, StatusAcrossADma) {
    Spu2 spu;
    spu.write16(kBase + 0x19A, 0x0020);  // a DMA mode
    spu.dmaStarted(0);
    EXPECT_EQ(spu.read16(kBase + 0x344), 0x400);
    // Completion swaps the busy bit 0x400 for the done bit 0x80. Done shows only while ATTR holds
    // a DMA mode, so the mode has to be set before this point.
    spu.dmaCompleted(0);
    EXPECT_EQ(spu.read16(kBase + 0x344), 0x80);
    EXPECT_EQ(spu.read16(kBase + 0x744), 0x0) << "core 1 saw no DMA";
    spu.write16(kBase + 0x19A, 0x0000);
    EXPECT_EQ(spu.read16(kBase + 0x344), 0x0) << "clearing the DMA mode clears done";
}

TEST(Spu2Registers, AddressInterrupt) {
    struct Case {
        const char* what;
        uint32_t irqa;
        uint32_t start;
        uint32_t words;
        bool fires;
    };
    // A transfer covers start up to start + words - 1. From 0x1FF1, 16 words end exactly on 0x2000
    // and fire; from 0x2001 the address is already behind. From 0xFFFFE, 8 words wrap and cover
    // 0x00000 to 0x00005, which includes 2.
    const Case cases[] = {
        {"inside a 16-word write", 0x2000, 0x1FF8, 16, true},
        {"just past it", 0x2000, 0x2010, 16, false},
        {"at the last word", 0x2000, 0x1FF1, 16, true},
        {"one before the first", 0x2000, 0x2001, 16, false},
        {"across the top of memory", 0x00002, 0xFFFFE, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spu2 spu;
        int calls = 0;
        spu.irqCallback = [&calls] { ++calls; };
        spu.write16(kBase + 0x19C, static_cast<uint16_t>(c.irqa >> 16));
        spu.write16(kBase + 0x19E, static_cast<uint16_t>(c.irqa));
        spu.write16(kBase + 0x19A, 0x0040);
        spu.write16(kBase + 0x1A8, static_cast<uint16_t>(c.start >> 16));
        spu.write16(kBase + 0x1AA, static_cast<uint16_t>(c.start));
        const std::vector<uint8_t> data(c.words * 2, 0);
        spu.dmaWrite(0, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(calls, c.fires ? 1 : 0);
        // The status register has one bit per core, 0x4 for core 0 and 0x8 for core 1.
        EXPECT_EQ(spu.read16(kBase + 0x7C2), c.fires ? 0x4 : 0x0);
    }

    // Core 1 through the data port; clearing its interrupt enable clears its bit and nothing else.
    Spu2 spu;
    int calls = 0;
    spu.irqCallback = [&calls] { ++calls; };
    spu.write16(kBase + 0x59E, 0x0100);
    spu.write16(kBase + 0x59A, 0x0040);
    spu.write16(kBase + 0x5AA, 0x0100);
    spu.write16(kBase + 0x5AC, 0x1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(spu.read16(kBase + 0x7C2), 0x0008);
    spu.write16(kBase + 0x59A, 0x0000);
    EXPECT_EQ(spu.read16(kBase + 0x7C2), 0x0000);
    // With the enable clear, nothing fires; a port read never tests.
    spu.write16(kBase + 0x5AA, 0x0100);
    spu.write16(kBase + 0x5AC, 0x1);
    // The enable comes back while TSA is already past the interrupt address. TSA is then moved
    // back onto it, so the read that follows touches the matching word with the interrupt armed
    // and still must not fire.
    spu.write16(kBase + 0x59A, 0x0040);
    spu.write16(kBase + 0x5AA, 0x0100);
    (void)spu.read16(kBase + 0x5AC);
    EXPECT_EQ(calls, 1);
    // The memory-output areas test both cores' addresses exactly.
    spu.memoryOutWrite(0x100100, 0x7);
    EXPECT_EQ(calls, 2) << "the address wraps into sound memory";
    EXPECT_EQ(spu.soundRam[0x100], 0x7);
}

TEST(Spu2Registers, AdmaQueue) {
    Spu2 spu;
    // The ADMA counters are static and outlive each Spu2, so the test compares differences rather
    // than totals.
    const uint64_t tailBefore = Spu2::g_adma.tailBytes[0];
    const uint64_t droppedBefore = Spu2::g_adma.dropped[0];
    spu.write16(kBase + 0x1B0, 0x1);
    ASSERT_TRUE(spu.admaActive(0));
    EXPECT_FALSE(spu.admaActive(1)) << "core 1 tests its own bit";
    std::vector<uint8_t> data(2048 + 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    // ADMA input is taken in 1024-byte blocks: 512 bytes of left samples, then 512 of right,
    // making 256 frames. Here two whole blocks give 512 frames, and the 100 bytes left over are
    // counted as tail and not queued.
    spu.dmaWrite(0, data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(spu.cores[0].admaQueue.size(), 512u);
    EXPECT_EQ(Spu2::g_adma.tailBytes[0] - tailBefore, 100u);
    const auto frame = spu.cores[0].admaQueue.front();
    EXPECT_EQ(static_cast<uint16_t>(frame.left), data[0] | (data[1] << 8));
    EXPECT_EQ(static_cast<uint16_t>(frame.right), data[512] | (data[513] << 8));
    EXPECT_EQ(spu.soundRam[0], 0) << "ADMA input does not reach sound memory";

    // 40 blocks without consumption keep the newest 8192 frames.
    spu.write16(kBase + 0x1B0, 0x0);
    // Clearing the core's bit empties the queue, so the overflow count below starts from zero
    // frames.
    EXPECT_TRUE(spu.cores[0].admaQueue.empty());
    spu.write16(kBase + 0x1B0, 0x1);
    std::vector<uint8_t> blocks(40 * 1024);
    for (size_t b = 0; b < 40; ++b) blocks[b * 1024] = static_cast<uint8_t>(b);
    // 40 blocks are 10240 frames against a limit of 8192, so the oldest 2048 go, which is 8
    // blocks. Each block's first left sample is its own number, so the front must read 8.
    spu.dmaWrite(0, blocks.data(), static_cast<uint32_t>(blocks.size()));
    EXPECT_EQ(spu.cores[0].admaQueue.size(), 8192u);
    EXPECT_EQ(Spu2::g_adma.dropped[0] - droppedBefore, 2048u);
    EXPECT_EQ(spu.cores[0].admaQueue.front().left, 8) << "blocks 0-7 went";
}

// Through IOP memory: word accesses split into halfwords, bytes merge, and the DMA channel moves the
// data and the busy state.
TEST(Spu2Registers, ThroughIopMemory) {
    IopMemory m;
    m.write32(kBase + 0x1A8, 0x00340001u);  // TSA high 1, TSA low 0x34
    // The low halfword goes to the lower offset, which is TSA high, giving 0x1 << 16 | 0x0034.
    EXPECT_EQ(m.spu2.cores[0].transferAddress, 0x10034u);
    m.write8(kBase + 0x181, 0xAB);
    EXPECT_EQ(m.read16(kBase + 0x180), 0xAB00);
    const uint16_t payload[4] = {1, 2, 3, 4};
    m.writeRam(0x4000, payload, sizeof(payload));
    m.write32(0x1F8010C0u, 0x4000);
    m.write32(0x1F8010C4u, 0x00010002u);  // 2 words of 4 bytes
    // The control write starts the transfer, so address and size must be in place first. One block
    // of 2 words is 8 bytes, or the four halfwords at 0x10034 to 0x10037.
    m.write32(0x1F8010C8u, 0x01000201u);
    EXPECT_EQ(m.spu2.soundRam[0x10034], 1);
    EXPECT_EQ(m.spu2.soundRam[0x10037], 4);
    EXPECT_EQ(m.read16(kBase + 0x344), 0x400);
    // The data has already moved, yet the status stays busy until completion is reported
    // separately.
    m.spu2.dmaCompleted(0);
    EXPECT_EQ(m.read16(kBase + 0x344), 0x0) << "no DMA mode set in ATTR";
}

}  // namespace
