// Register semantics of the DMA controller and its neighbours: D_STAT clears and toggles, CHCR starts
// and what a CHCR read reports, VIF1 FBRST, completion order and the queued causes, and the registers
// whose reads are formed rather than stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/dma/dma_test_support.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

// Writes DMA, VIF1, GIF, IPU and GS registers through Machine and checks what reads back, what the
// raw store holds and which causes are queued. Finishing a channel sets its D_STAT status bit and
// appends its cause to a queue that consumeCompletedDmacCauses empties. A D_STAT write can take
// causes out of that queue again, so the order of completing, acknowledging and consuming matters.
// Cases that need a certain starting state put it directly into ioRegisters or the register
// structs, which avoids the side effects of a guest write. The last two tests run scratchpad
// transfers and follow the data as well as the registers.
TEST(DmaRegisters, DStatClearsStatusTogglesMaskAndKeepsOtherBits) {
    struct Case {
        const char* name;
        std::optional<uint32_t> stored;
        uint32_t written;
        uint32_t expected;
    };
    const Case cases[] = {
        {"absent: only the mask is taken", std::nullopt, 0x40004u, 0x40000u},
        {"mask on over a set status raises bit 31", 0x4u, 0x40000u, 0x80040004u},
        {"status clear drops bit 31", 0x80040004u, 0x4u, 0x40000u},
        {"mask toggles off", 0x40000u, 0x40000u, 0x0u},
        {"writing 0 changes nothing", 0x80040004u, 0x0u, 0x80040004u},
        {"bits 10-15 and 26-30 are carried", 0x7C00FC01u, 0x1u, 0x7C00FC00u},
        {"bit 31 follows status and mask", 0x00000006u, 0x20000u, 0x80020006u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.stored) m.memory.ioRegisters[kDStat] = *c.stored;
        m.write(kDStat, c.written);
        EXPECT_EQ(m.reg(kDStat), c.expected);
    }
}

TEST(DmaRegisters, CompletionSetsStatusBitAndBit31FromTheMask) {
    Machine m;
    m.write(kDStat, 0x40000u);  // channel 2 mask
    m.memory.completeDmacChannel(kChcr[kGif], kGif);
    EXPECT_EQ(m.reg(kDStat), 0x80040004u);
    // VIF0's own mask bit is clear, so its completion adds status bit 0 and nothing more. Bit 31
    // is still up on account of channel 2.
    m.memory.completeDmacChannel(kChcr[kVif0], kVif0);
    EXPECT_EQ(m.reg(kDStat), 0x80040005u) << "status bit 2 still pending under its mask";

    Machine other;
    other.write(kDStat, 0x10000u);  // only channel 0 masked
    // The argument has one bit per channel, so 6 finishes VIF1 and GIF. Neither has its mask bit
    // set, so both status bits appear without bit 31.
    other.memory.applyTransferCompletion(6u);
    EXPECT_EQ(other.reg(kDStat), 0x10006u);
}

TEST(DmaRegisters, TransferCompletionQueuesGifThenVif0ThenVif1) {
    Machine m;
    // VIF1 looks like a running chain with 3 quadwords left. Its completion must clear STR, taking
    // 0x105 to 0x5, and set QWC to 0.
    m.memory.ioRegisters[kChcr[kVif1]] = 0x105u;
    m.memory.ioRegisters[kChcr[kVif1] + kQwc] = 3;
    m.memory.applyTransferCompletion(7u);
    // The order is fixed as GIF, VIF0, VIF1 and does not follow the channel numbers.
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(m.reg(kChcr[kVif1]), 0x5u);
    EXPECT_EQ(m.reg(kChcr[kVif1] + kQwc), 0u);
    // Consuming hands over the queue and leaves it empty, so a cause is not delivered twice.
    EXPECT_TRUE(m.memory.consumeCompletedDmacCauses().empty());
    m.memory.applyTransferCompletion(0u);
    EXPECT_TRUE(m.memory.consumeCompletedDmacCauses().empty());
}

TEST(DmaRegisters, DStatAcknowledgeRemovesQueuedCausesOfThatChannelOnly) {
    Machine m;
    // A channel that completes twice is queued twice. Acknowledging channel 1 then removes both of
    // its entries and leaves 2, 9, 2 in their old order, with status bits 9 and 2 (0x204) still
    // set.
    for (uint32_t cause : {1u, 2u, 1u, 9u, 2u}) m.memory.completeDmacChannel(kChcr[cause], cause);
    m.write(kDStat, 0x2u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), (std::vector<uint32_t>{2, 9, 2}));
    EXPECT_EQ(m.reg(kDStat) & 0x3FFu, 0x204u);
}

// A game polls STR after a start until it clears (sceDmaSync, the SIF polls). A start that nothing
// will complete reads back with STR clear, and the store keeps the cleared value; only a channel
// that something will still finish keeps STR set: a stalled VIF1 until STC, a GIF transfer held
// until a packet sink exists.
TEST(DmaRegisters, ChcrReadKeepsStrOnlyForChannelsThatWillStillFinish) {
    struct Case {
        const char* name;
        uint32_t channel;
        uint32_t chcr;
        // Runs after MADR and QWC are written and before CHCR, so it can override either of them
        // or take away something the transfer needs.
        std::function<void(Machine&)> setup;
        bool expectStr;
        std::vector<uint32_t> expectedCauses;
    };
    auto dmaeOff = [](Machine& m) { m.write(kDCtrl, 0); };
    auto noGs = [](Machine& m) { m.memory.gsLocalMemory = nullptr; };
    auto none = [](Machine&) {};
    // toSPR chains that the scratchpad handler leaves undone (no residual QWC: with TAG ID 0 in
    // CHCR a residual would end the chain at once).
    auto noIpu = [](Machine& m) { m.memory.ipu.reset(); };  // as with KIVO_IPU=0
    auto nestedCalls = [](Machine& m) {
        m.write(kChcr[kSprTo] + kQwc, 0);
        m.write(kChcr[kSprTo] + kTadr, 0x1000);
        m.putTag(0x1000, tag(kCall, 0, 0x2000));
        m.putTag(0x2000, tag(kCall, 0, 0x3000));
        m.putTag(0x3000, tag(kCall, 0, 0x4000));  // a third call, with ASR0 and ASR1 in use
        m.putTag(0x4000, tag(kEnd, 0));
    };
    auto endlessChain = [](Machine& m) {
        m.write(kChcr[kSprTo] + kQwc, 0);
        m.write(kChcr[kSprTo] + kTadr, 0x1000);
        m.putTag(0x1000, tag(kNext, 0, 0x1000));  // more than 4,096 tags
    };
    // An empty cause list with STR clear means the start was dropped without completing. The cases
    // that list a cause did complete, and the two that expect STR are still waiting for something
    // to finish them.
    const Case cases[] = {
        {"GIF with DMAE off", kGif, 0x100, dmaeOff, false, {}},
        {"VIF1 with DMAE off", kVif1, 0x101, dmaeOff, false, {}},
        {"toSPR with DMAE off", kSprTo, 0x100, dmaeOff, false, {}},
        {"SIF0", kSif0, 0x184, none, false, {}},
        {"SIF1", kSif1, 0x185, none, false, {}},
        {"SIF2", kSif2, 0x100, none, false, {}},
        {"IPU from without an IPU model", kIpuFrom, 0x100, noIpu, false, {}},
        {"IPU to without an IPU model completes", kIpuTo, 0x101, noIpu, false, {kIpuTo}},
        {"fromSPR chain", kSprFrom, 0x104, none, false, {}},
        {"fromSPR interleave", kSprFrom, 0x108, none, false, {}},
        {"toSPR interleave", kSprTo, 0x108, none, false, {}},
        {"toSPR chain with a third nested call", kSprTo, 0x104, nestedCalls, false, {}},
        {"toSPR chain of more than 4,096 tags", kSprTo, 0x104, endlessChain, false, {}},
        {"GIF before GS memory exists", kGif, 0x100, noGs, false, {}},
        {"VIF1 before GS memory exists", kVif1, 0x101, noGs, false, {}},
        {"GIF QWC 0 completes at once", kGif, 0x100, [](Machine& m) { m.write(kChcr[kGif] + kQwc, 0); }, false, {kGif}},
        {"a normal GIF transfer completes after its run", kGif, 0x100, none, false, {kGif}},
        {"GIF held until a packet sink exists", kGif, 0x100, [](Machine& m) { m.memory.gifArbiter = nullptr; }, true, {}},
        {"a stalled VIF1", kVif1, 0x101,
         [](Machine& m) {
             m.memory.vif1StallProbe = [](uint32_t& position) {
                 position = 16;
                 return true;
             };
         },
         true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // One setup sets this pointer to null. It is saved here and put back at the end, so that
        // the Machine is destroyed with the pointer it was built with.
        uint8_t* gsMemory = m.memory.gsLocalMemory;
        m.write(kChcr[c.channel] + kMadr, 0x2000);
        m.write(kChcr[c.channel] + kQwc, 2);
        c.setup(m);
        m.write(kChcr[c.channel], c.chcr);
        const uint32_t expected = c.expectStr ? kChcrStr : 0u;
        EXPECT_EQ(m.reg(kChcr[c.channel]) & kChcrStr, expected);
        // Looks at the raw store after the read above, because a cleared STR has to be kept there
        // and not just hidden from the reader.
        EXPECT_EQ(m.memory.ioRegisters[kChcr[c.channel]] & kChcrStr, expected) << "the store holds what was read";
        EXPECT_EQ(m.reg(kChcr[c.channel]) & kChcrStr, expected) << "a second read agrees";
        EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), c.expectedCauses);
        m.memory.gsLocalMemory = gsMemory;
    }
}

TEST(DmaRegisters, HeldGifTransferRunsOnceASinkExists) {
    Machine m;
    m.memory.gifArbiter = nullptr;
    m.putMarker(0x2000, 5);
    m.write(kChcr[kGif] + kMadr, 0x2000);
    m.write(kChcr[kGif] + kQwc, 1);
    m.write(kChcr[kGif], 0x100);
    EXPECT_TRUE(m.packets.empty());
    m.memory.gifArbiter = &m.arbiter;
    // Attaching the arbiter does not start anything by itself in this test; the held transfer is
    // run by this call, which then clears STR.
    m.memory.processPendingTransfers();
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(Machine::markers(m.packets[0].bytes.data(), 16), std::vector<uint32_t>{5});
    EXPECT_EQ(m.reg(kChcr[kGif]) & kChcrStr, 0u);
}

TEST(DmaRegisters, Vif1FbrstResetAndStc) {
    Machine m;
    VIFRegisters& vif = m.memory.vif1Registers;
    // Bits 8-13 are the ones STC clears, and bit 23 is there to show what it leaves alone. RST
    // afterwards clears the whole register, the row words and the pending path-3 mask request.
    vif.stat = 0x3F00u | 0x800000u;
    vif.row[2] = 0xABCDu;
    m.memory.path3MaskRequested = true;
    EXPECT_EQ(m.reg(kVif1Base + 0x120u), 0xABCDu) << "R2 reads the third row word";
    EXPECT_EQ(m.reg(kVif1Fbrst), 0u) << "FBRST reads 0";

    m.write(kVif1Fbrst, 0x8u);  // STC alone
    EXPECT_EQ(vif.stat, 0x800000u);
    EXPECT_EQ(vif.row[2], 0xABCDu);

    m.write(kVif1Fbrst, 0x9u);  // RST with STC
    EXPECT_EQ(vif.stat, 0u);
    EXPECT_EQ(vif.row[2], 0u);
    EXPECT_FALSE(m.memory.path3MaskRequested);
    EXPECT_FALSE(m.memory.path3Masked);
}

TEST(DmaRegisters, Vif1RegisterWritesAreMaskedToTheirFields) {
    struct Case {
        uint32_t offset;
        uint32_t written;
        uint32_t readBack;
    };
    // Bits outside a field are dropped on the write. For example 0x1234 written to the 10-bit TOP
    // reads back as 0x234.
    const Case cases[] = {
        {0x00, 0xFFFFFFFFu, 0x800000u},  // STAT: only FDR
        {0x20, 0xFFu, 0x7u},             // ERR
        {0x40, 0x12345678u, 0x5678u},    // CYCLE
        {0x50, 0x7u, 0x3u},              // MODE
        {0x60, 0x1FFu, 0xFFu},           // NUM
        {0x70, 0xDEADBEEFu, 0xDEADBEEFu},
        {0xC0, 0xFFFFu, 0x3FFu},         // TOPS
        {0xE0, 0x1234u, 0x234u},         // TOP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Machine m;
        m.write(kVif1Base + c.offset, c.written);
        EXPECT_EQ(m.reg(kVif1Base + c.offset), c.readBack);
    }
    Machine m;
    m.memory.vif1Registers.stat = 0x40u;
    m.write(kVif1Base + 0x30u, 0x12345u);
    EXPECT_EQ(m.reg(kVif1Base + 0x30u), 0x2345u);
    EXPECT_EQ(m.memory.vif1Registers.stat & 0x40u, 0u) << "MARK clears MRK";
    // Setting stat directly and reading registers do not count, so the MARK write is the only one
    // on this Machine.
    EXPECT_EQ(m.memory.vifRegisterWriteCount.load(), 1u);
}

TEST(DmaRegisters, FormedReadsAndPlainWords) {
    Machine m;
    m.write(0x1000F240u, 0);
    EXPECT_EQ(m.reg(0x1000F240u), 0xF0000002u);
    EXPECT_EQ(m.reg(0x1000F230u), 0x60000u);
    EXPECT_EQ(m.reg(0x1000F200u), 0u);

    m.write(kGifMode, 0x5u);
    m.write(kGifCtrl, 0x8u);
    // All four low bits are set in the store so that a read which merely returned it would be
    // noticed. M3R and IMT follow GIF_MODE bits 0 and 2, M3P follows path3MaskRequested and PSE
    // follows GIF_CTRL bit 3. Once the mode and the request are cleared, PSE alone remains and the
    // low digit reads 8.
    m.memory.ioRegisters[kGifStat] = 0x1F00000Fu;
    m.memory.path3MaskRequested = true;
    EXPECT_EQ(m.reg(kGifStat), 0x1F00000Fu) << "M3R, M3P, IMT and PSE come from their sources";
    m.memory.path3MaskRequested = false;
    m.write(kGifMode, 0);
    EXPECT_EQ(m.reg(kGifStat), 0x1F000008u);

    for (uint32_t address : {kIntcStat, kIntcMask, kDPcr, kDSqwc, kDRbsr, kDRbor, kDStadr, kDEnablew}) {
        m.write(address, 0x12345678u);
        EXPECT_EQ(m.reg(address), 0x12345678u) << std::hex << address;
    }

    m.memory.ipu.reset();  // the plain words of a run with KIVO_IPU=0
    m.write(0x10002010u, 0xC0000001u);  // IPU_CTRL with reset
    // Bit 31 is not kept from the write, while the reset bit 30 reads back as written.
    EXPECT_EQ(m.reg(0x10002010u), 0x40000001u);
    m.write(0x10002000u, 7);
    // Writing the reset bit also zeroes the word at 0x10002000, which held 7.
    m.write(0x10002010u, 0x40000000u);
    EXPECT_EQ(m.reg(0x10002000u), 0u);
}

TEST(DmaRegisters, GsWindowThroughTheRegisterFile) {
    Machine m;
    m.memory.gsRegisters.CSR.store(3u);
    // Event bits are cleared by writing 1 to them: 3 with 2 written leaves 1. Writing 0 afterwards
    // must change nothing.
    m.write(0x12001000u, 0x2u);
    EXPECT_EQ(m.memory.gsRegisters.CSR.load(), 1u) << "FINISH clears, SIGNAL stays";
    m.write(0x12001000u, 0x0u);
    EXPECT_EQ(m.memory.gsRegisters.CSR.load(), 1u);
    m.write(0x12000074u, 0xAAu);  // DISPFB1 upper word
    EXPECT_EQ(m.memory.gsRegisters.DISPFB1 >> 32, 0xAAu);
    EXPECT_EQ(m.reg(0x12000074u), 0xAAu);
    // Counts the three writes, including the one of 0 that changed no bit. The read is not
    // counted.
    EXPECT_EQ(m.memory.gsRegisterWriteCount.load(), 3u);
}

TEST(DmaRegisters, ScratchpadNormalTransferWrapsItsPosition) {
    Machine m;
    for (uint32_t q = 0; q < 0x20; ++q) m.putMarker(0x100000 + q * 16, q + 1);
    m.write(kChcr[kSprTo] + kMadr, 0x100000);
    // From 0x3F00 there is room for 0x100 bytes, or 16 quadwords, before the scratchpad ends at
    // 0x4000. Markers 1 to 16 go there and 17 to 32 start again at 0.
    m.write(kChcr[kSprTo] + kSadr, 0x3F00);
    m.write(kChcr[kSprTo] + kQwc, 0x20);
    m.write(kChcr[kSprTo], 0x100);
    EXPECT_EQ(Machine::markers(m.memory.scratchpad + 0x3F00, 0x100).front(), 1u);
    EXPECT_EQ(Machine::markers(m.memory.scratchpad + 0x3F00, 0x100).back(), 16u);
    EXPECT_EQ(Machine::markers(m.memory.scratchpad, 0x100).front(), 17u) << "the rest continues at 0";
    EXPECT_EQ(Machine::markers(m.memory.scratchpad, 0x110).back(), 0u) << "nothing past the transfer";
    // SADR wraps with the data, as 0x3F00 + 0x200 = 0x4100 becomes 0x100. MADR moves on by the
    // full 0x200 bytes without wrapping.
    EXPECT_EQ(m.reg(kChcr[kSprTo] + kSadr), 0x100u);
    EXPECT_EQ(m.reg(kChcr[kSprTo] + kMadr), 0x100200u);
    EXPECT_EQ(m.reg(kChcr[kSprTo]) & kChcrStr, 0u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kSprTo});
}

TEST(DmaRegisters, ScratchpadChainCallsNestTwiceAndRefuseAThird) {
    Machine m;
    // A call sends the data behind its tag, then saves the address after that data. This one saves
    // 0x1020 and the next saves 0x2020, so the ret at 0x3000 goes to 0x2020 and the ret there to
    // 0x1020. The markers are numbered in that order of travel.
    m.putTag(0x1000, tag(kCall, 1, 0x2000));
    m.putMarker(0x1010, 1);
    m.putTag(0x2000, tag(kCall, 1, 0x3000));
    m.putMarker(0x2010, 2);
    m.putTag(0x3000, tag(kRet, 1));
    m.putMarker(0x3010, 3);
    m.putTag(0x2020, tag(kRet, 1));
    m.putMarker(0x2030, 4);
    m.putTag(0x1020, tag(kRet, 1));  // ret at ASP 0 ends
    m.putMarker(0x1030, 5);
    m.write(kChcr[kSprTo] + kTadr, 0x1000);
    m.write(kChcr[kSprTo], 0x104);
    EXPECT_EQ(Machine::markers(m.memory.scratchpad, 0x50), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kSprTo});

    Machine third;
    third.putTag(0x1000, tag(kCall, 0, 0x2000));
    third.putTag(0x2000, tag(kCall, 0, 0x3000));
    // Both return addresses are in use by now, so this call has nowhere to save a third. The chain
    // is abandoned here, which is why no tag is needed at 0x4000.
    third.putTag(0x3000, tag(kCall, 0, 0x4000));
    third.write(kChcr[kSprTo] + kTadr, 0x1000);
    third.write(kChcr[kSprTo], 0x104);
    EXPECT_TRUE(third.memory.consumeCompletedDmacCauses().empty()) << "unhandled: nothing completes";
}

}  // namespace
