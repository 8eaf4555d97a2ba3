// Delivery after guest stores: completed DMA causes run the kernel's DMAC dispatch in completion order,
// then pending VIF1 interrupts, then one GS interrupt per new unmasked SIGNAL/FINISH event; and the
// runtime's GIF chain kick takes the native path or the generic one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "gs/gs.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_dmac_delivery.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vif.h"
#include "tests/dma/dma_test_support.h"

namespace {

using namespace ps2_dma;

// Runs a whole PS2Runtime and records what it delivers in two separate lists. DMAC causes reach a
// global vector through recordCause, and interrupts reach the fixture's irqs through the scheduler
// hook. The tests mostly queue work by completing a channel or raising a counter, then make a
// guest store through store32, because the 32-bit store is what triggers the drain. The last test
// kicks a GIF chain directly and watches the packets that arrive at the GS.
std::vector<uint32_t> g_dispatchedCauses;

void recordCause(uint8_t*, PS2Runtime*, uint32_t cause) { g_dispatchedCauses.push_back(cause); }

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rt.memory().initialize(0x2000000));
        g_dispatchedCauses.clear();
        ps2_dmac::setCauseDispatcher(&recordCause);
        rt.eeScheduler()->hooks().dispatchIrq = [this](EeIrqController controller, uint32_t cause) {
            irqs.emplace_back(controller, cause);
        };
        // Both counters are globals that outlive one runtime, so counts from an earlier test would
        // otherwise be delivered here. The pending VIF1 count goes to zero, while the GS mark
        // moves up to the present event count so that old events are not new ones.
        g_vif1IbitInterrupts.store(0);
        rt.gsCsrEventMark.store(g_gsCsrEventCount.load());
    }
    void TearDown() override { ps2_dmac::setCauseDispatcher(nullptr); }

    void store32(uint32_t address, uint32_t value) { rt.Store32(rt.memory().rdram, &rt.mainContext(), address, value); }

    PS2Runtime rt;
    std::vector<std::pair<EeIrqController, uint32_t>> irqs;
};

TEST_F(Delivery, CausesInCompletionOrderThenVif1ThenGs) {
    PS2Memory& mem = rt.memory();
    mem.completeDmacChannel(kChcr[kVif1], kVif1);
    mem.completeDmacChannel(kChcr[kGif], kGif);
    // Three pending counts must give three separate (Intc, 5) entries and bring the counter back
    // to 0. The address and value stored next do not matter.
    g_vif1IbitInterrupts.store(3);
    store32(0x00100000, 1);
    EXPECT_EQ(g_dispatchedCauses, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(irqs.size(), 3u);
    for (const auto& irq : irqs) EXPECT_EQ(irq, std::make_pair(EeIrqController::Intc, 5u));
    EXPECT_EQ(g_vif1IbitInterrupts.load(), 0);
}

TEST_F(Delivery, GuestAcknowledgeBeforeTheDrainSuppressesTheHandlers) {
    PS2Memory& mem = rt.memory();
    mem.completeDmacChannel(kChcr[kGif], kGif);
    mem.completeDmacChannel(kChcr[kVif0], kVif0);
    // The acknowledging store is also the one that drains. Its register write takes effect first:
    // bit 2 removes the queued GIF cause, and the drain then finds only VIF0's cause 0.
    store32(kDStat, 0x4u);
    EXPECT_EQ(g_dispatchedCauses, std::vector<uint32_t>{0});
}

TEST_F(Delivery, OnlyThirtyTwoBitStoresDrain) {
    PS2Memory& mem = rt.memory();
    mem.completeDmacChannel(kChcr[kGif], kGif);
    rt.Store8(mem.rdram, &rt.mainContext(), 0x100000, 1);
    rt.Store16(mem.rdram, &rt.mainContext(), 0x100000, 1);
    rt.Store64(mem.rdram, &rt.mainContext(), 0x100000, 1);
    rt.Store128(mem.rdram, &rt.mainContext(), 0x100000, _mm_setzero_si128());
    EXPECT_TRUE(g_dispatchedCauses.empty());
    // The cause survived the four other store widths in the queue and is delivered here, so those
    // stores postpone delivery without losing it.
    store32(0x100000, 1);
    EXPECT_EQ(g_dispatchedCauses, std::vector<uint32_t>{kGif});
}

TEST_F(Delivery, OneGsInterruptPerNewUnmaskedEvent) {
    PS2Memory& mem = rt.memory();
    mem.gsRegisters.CSR.store(2u);  // FINISH
    mem.gsRegisters.IMR = 1u << 9;  // FINISHMSK
    g_gsCsrEventCount.fetch_add(1);
    store32(0x100000, 1);
    EXPECT_TRUE(irqs.empty()) << "masked";
    mem.gsRegisters.IMR = 0;
    // The drain that found the event masked did not use it up, so the first store after unmasking
    // delivers it. The store after that finds CSR still holding FINISH but no higher event count,
    // and raises nothing.
    store32(0x100000, 1);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_EQ(irqs[0], std::make_pair(EeIrqController::Intc, 0u));
    store32(0x100000, 1);
    EXPECT_EQ(irqs.size(), 1u) << "no new event, no second interrupt";
}

TEST_F(Delivery, KickTakesTheNativePathOrTheGenericOne) {
    ASSERT_TRUE(rt.syncCoreSubsystems());
    std::vector<uint32_t> sizes;
    rt.gs().setPacketObserver([&](const uint8_t*, uint32_t size, uint32_t path) {
        EXPECT_EQ(path, 3u);
        sizes.push_back(size);
    });
    PS2Memory& mem = rt.memory();
    const uint64_t endTag = dma_test::tag(kEnd, 2);
    const uint64_t packed = 1u | (1ull << 15) | (1ull << 60);  // NLOOP 1, EOP, PACKED, NREG 1
    std::memcpy(mem.rdram + 0x1000, &endTag, 8);
    std::memcpy(mem.rdram + 0x1010, &packed, 8);
    ps2_dmac::kickGifDmaChainFromMMIO(rt, mem.rdram, &rt.mainContext(), 0, 0, 0x1000, 0x104);
    // The END tag's QWC of 2 gives 2 * 16 = 32 bytes, the GIF tag and one data quadword. The DMA
    // tag at 0x1000 is not sent.
    EXPECT_EQ(sizes, std::vector<uint32_t>{32});
    // No guest store came before this check, so the kick delivers the cause itself.
    EXPECT_EQ(g_dispatchedCauses, std::vector<uint32_t>{kGif});
    EXPECT_EQ(mem.readIORegister(kChcr[kGif]) & kChcrStr, 0u);

    // An IMAGE packet is not the packed shape: the generic lists send the same bytes.
    const uint64_t image = 1u | (1ull << 15) | (2ull << 58);
    std::memcpy(mem.rdram + 0x1010, &image, 8);
    ps2_dmac::kickGifDmaChainFromMMIO(rt, mem.rdram, &rt.mainContext(), 0, 0, 0x1000, 0x104);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{32, 32}));
    EXPECT_EQ(g_dispatchedCauses, (std::vector<uint32_t>{kGif, kGif}));
}

}  // namespace
