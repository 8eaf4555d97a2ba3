// A VIF1 transfer that stops at an interrupt VIFcode: its rest and every VIF1 start behind it wait
// with STR set and no completion until the guest writes STC.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/dma/dma_test_support.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

// The VIF1 data is all NOP VIFcodes; the stall itself comes from a scripted probe.
struct ScriptedStall {
    std::vector<int64_t> positions;  // per VIF1 call: the stall position, or -1 for no stall
    std::size_t calls = 0;
    PS2Memory::Vif1StallProbe probe() {
        return [this](uint32_t& position) {
            const int64_t p = calls < positions.size() ? positions[calls] : -1;
            ++calls;
            if (p < 0) return false;
            position = static_cast<uint32_t>(p);
            return true;
        };
    }
};

void startVif1(Machine& m, uint32_t madr, uint32_t qwc) {
    m.write(kChcr[kVif1] + kMadr, madr);
    m.write(kChcr[kVif1] + kQwc, qwc);
    m.write(kChcr[kVif1], 0x101);
}

TEST(Vif1Stall, RestAndLaterStartsWaitForStc) {
    Machine m;
    ScriptedStall script{{16}};
    m.memory.vif1StallProbe = script.probe();
    startVif1(m, 0x20000, 2);
    EXPECT_TRUE(m.memory.vif1Stalled());
    EXPECT_EQ(m.reg(kChcr[kVif1]) & kChcrStr, kChcrStr) << "a stalled channel is not finished";
    EXPECT_TRUE(m.memory.consumeCompletedDmacCauses().empty());

    startVif1(m, 0x30000, 1);
    EXPECT_EQ(script.calls, 1u) << "queued behind the stall, not run";

    m.write(kVif1Fbrst, 0x8u);
    EXPECT_EQ(script.calls, 3u) << "the 16-byte rest, then the second start";
    EXPECT_FALSE(m.memory.vif1Stalled());
    EXPECT_EQ(m.reg(kChcr[kVif1]) & kChcrStr, 0u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kVif1});
}

TEST(Vif1Stall, StallAtTheEndCompletesOnStcWithoutRunning) {
    Machine m;
    ScriptedStall script{{32}};
    m.memory.vif1StallProbe = script.probe();
    startVif1(m, 0x20000, 2);
    EXPECT_TRUE(m.memory.vif1Stalled());
    m.write(kVif1Fbrst, 0x8u);
    EXPECT_EQ(script.calls, 1u);
    EXPECT_FALSE(m.memory.vif1Stalled());
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kVif1});
}

}  // namespace
