// Scratchpad-to-memory DMA (channel 8) into main memory and the VU windows, and the IPU input channel
// (4) without an IPU model: what reaches the destination, the registers after the start, the code
// marks and micro-memory generations, and the bound on what a looping toIPU chain gathers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ps2_env.h"
#include "tests/dma/dma_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

void startFromSpr(Machine& m, uint32_t madr, uint32_t sadr, uint32_t qwc) {
    m.write(kChcr[kSprFrom] + kMadr, madr);
    m.write(kChcr[kSprFrom] + kSadr, sadr);
    m.write(kChcr[kSprFrom] + kQwc, qwc);
    m.write(kChcr[kSprFrom], 0x100);
}

TEST(FromScratchpad, CopiesIntoMainMemoryAndTheVuWindows) {
    struct Case {
        const char* name;
        uint32_t madr;
        uint8_t* (*destination)(PS2Memory&);  // host memory of madr
        uint64_t vu0Generations;
        uint64_t vu1Generations;
    };
    const Case cases[] = {
        {"main memory", 0x00200040u, [](PS2Memory& p) { return p.rdram + 0x200040u; }, 0, 0},
        {"main memory through kseg0", 0x80200040u, [](PS2Memory& p) { return p.rdram + 0x200040u; }, 0, 0},
        {"VU0 micro memory", 0x11000100u, [](PS2Memory& p) { return p.vu0Code + 0x100u; }, 1, 0},
        {"VU0 data memory", 0x11004100u, [](PS2Memory& p) { return p.vu0Data + 0x100u; }, 0, 0},
        {"VU1 micro memory", 0x11008100u, [](PS2Memory& p) { return p.vu1Code + 0x100u; }, 0, 1},
        {"VU1 data memory", 0x1100C100u, [](PS2Memory& p) { return p.vu1Data + 0x100u; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        ASSERT_TRUE(m.ok);
        // Three quadwords from the scratchpad's last two and its first: the source wraps at 16 KiB.
        Machine::putMarker(m.memory.scratchpad, 0x3FE0, 1);
        Machine::putMarker(m.memory.scratchpad, 0x3FF0, 2);
        Machine::putMarker(m.memory.scratchpad, 0x0, 3);
        const uint64_t vu0Before = m.memory.vu0CodeGeneration.load();
        const uint64_t vu1Before = m.memory.vu1CodeGeneration.load();
        startFromSpr(m, c.madr, 0x3FE0, 3);
        EXPECT_EQ(Machine::markers(c.destination(m.memory), 0x40), (std::vector<uint32_t>{1, 2, 3, 0}));
        EXPECT_EQ(m.reg(kChcr[kSprFrom] + kMadr), (c.madr + 0x30u) & 0x7FFFFFF0u);
        EXPECT_EQ(m.reg(kChcr[kSprFrom] + kSadr), 0x10u);
        EXPECT_EQ(m.reg(kChcr[kSprFrom] + kQwc), 0u);
        EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kSprFrom});
        EXPECT_EQ(m.memory.vu0CodeGeneration.load() - vu0Before, c.vu0Generations);
        EXPECT_EQ(m.memory.vu1CodeGeneration.load() - vu1Before, c.vu1Generations);
    }
}

TEST(FromScratchpad, EmptyTransferIntoMicroMemoryStillMakesItStale) {
    Machine m;
    const uint64_t before = m.memory.vu1CodeGeneration.load();
    startFromSpr(m, 0x11008000u, 0, 0);
    EXPECT_EQ(m.memory.vu1CodeGeneration.load(), before + 1);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kSprFrom});
}

TEST(FromScratchpad, MarksTheCodeWordsItOverwrites) {
    Machine m;
    testing::internal::CaptureStdout();
    m.memory.registerCodeRegion(0x100010u, 0x100020u);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    startFromSpr(m, 0x100000u, 0, 2);  // 0x100000-0x10001F: the first half of the region's words
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Marked code at 100010 as modified\nMarked code at 100014 as modified\n"
              "Marked code at 100018 as modified\nMarked code at 10001c as modified\n");
    EXPECT_TRUE(m.memory.isCodeModified(0x100010u, 4));
    EXPECT_FALSE(m.memory.isCodeModified(0x0FFFF0u, 0x10));

    testing::internal::CaptureStdout();
    startFromSpr(m, 0x11004000u, 0, 2);  // a VU window is no main memory
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FromScratchpad, TransferPastItsWindowIsLeftUndone) {
    for (uint32_t madr : {0x11000FF0u, 0x01FFFFF0u}) {
        SCOPED_TRACE(madr);
        Machine m;
        Machine::putMarker(m.memory.scratchpad, 0x0, 7);
        startFromSpr(m, madr, 0, 2);
        EXPECT_TRUE(m.memory.consumeCompletedDmacCauses().empty());
        EXPECT_EQ(m.reg(kChcr[kSprFrom] + kQwc), 2u) << "nothing advanced";
        EXPECT_EQ(Machine::markers(m.memory.rdram + 0x1FFFFF0u, 0x10), std::vector<uint32_t>{0});
        EXPECT_EQ(m.reg(kChcr[kSprFrom]) & kChcrStr, 0u) << "and it reads finished";
    }
}

// The bytes each toIPU start hands to the input hook.
struct IpuInput {
    std::vector<std::vector<uint8_t>> calls;
    void attach(Machine& m) {
        m.memory.ipu.reset();  // as with KIVO_IPU=0
        m.memory.ipuInputHook = [this](const uint8_t* data, uint64_t size) { calls.emplace_back(data, data + size); };
    }
};

void startToIpu(Machine& m, uint32_t chcr, uint32_t madr, uint32_t qwc, uint32_t tadr) {
    m.write(kChcr[kIpuTo] + kMadr, madr);
    m.write(kChcr[kIpuTo] + kQwc, qwc);
    m.write(kChcr[kIpuTo] + kTadr, tadr);
    m.write(kChcr[kIpuTo], chcr);
}

TEST(ToIpu, NormalModeSendsQwcFromMadr) {
    Machine m;
    IpuInput input;
    input.attach(m);
    m.putMarker(0x3000, 1);
    m.putMarker(0x3010, 2);
    startToIpu(m, 0x101, 0x3000, 2, 0x5000);
    ASSERT_EQ(input.calls.size(), 1u);
    EXPECT_EQ(Machine::markers(input.calls[0].data(), input.calls[0].size()), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kMadr), 0x3020u);
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kQwc), 0u);
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kTadr), 0x5000u) << "normal mode leaves TADR";
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kIpuTo});

    startToIpu(m, 0x101, 0x3000, 0, 0);
    EXPECT_EQ(input.calls.size(), 1u) << "an empty start calls no hook";
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kIpuTo});
}

TEST(ToIpu, ChainWalksEveryDataTagAndStopsAtEnd) {
    Machine m;
    IpuInput input;
    input.attach(m);
    m.putTag(0x1000, tag(kCnt, 1));
    m.putMarker(0x1010, 1);
    m.putTag(0x1020, tag(kNext, 1, 0x2000));
    m.putMarker(0x1030, 2);
    m.putTag(0x2000, tag(kRef, 1, 0x4000));
    m.putMarker(0x4000, 3);
    m.putTag(0x2010, tag(kRefs, 1, 0x4010));
    m.putMarker(0x4010, 4);
    m.putTag(0x2020, tag(kEnd, 1));
    m.putMarker(0x2030, 5);
    startToIpu(m, 0x105, 0, 0, 0x1000);
    ASSERT_EQ(input.calls.size(), 1u);
    EXPECT_EQ(Machine::markers(input.calls[0].data(), input.calls[0].size()), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kTadr), 0x2020u) << "TADR stays at the end tag";
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kMadr), 0x2040u);
    EXPECT_EQ(m.reg(kChcr[kIpuTo]), (static_cast<uint32_t>(tag(kEnd, 1)) & 0xFFFF0000u) | 0x5u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kIpuTo});

    // Restarted where it ended with QWC 0: the chain is over and nothing more is read.
    startToIpu(m, m.reg(kChcr[kIpuTo]) | 0x100u, 0, 0, 0x2020);
    EXPECT_EQ(input.calls.size(), 1u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kIpuTo});

    // A call stops the walk without data, TADR on the call tag.
    m.putTag(0x6000, tag(kCnt, 1));
    m.putMarker(0x6010, 6);
    m.putTag(0x6020, tag(kCall, 1, 0x7000));
    startToIpu(m, 0x105, 0, 0, 0x6000);
    ASSERT_EQ(input.calls.size(), 2u);
    EXPECT_EQ(Machine::markers(input.calls[1].data(), input.calls[1].size()), std::vector<uint32_t>{6});
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kTadr), 0x6020u);
}

// One NEXT tag of 0xFFFF quadwords pointing at itself: the walk stops once 64 MiB are gathered,
// where an unbounded walk would gather 64 GiB. The child runs under an address-space cap so that a
// broken bound ends in bad_alloc, not in the machine's memory.
TEST(ToIpuChild, LoopingChainIsBounded) {
    if (kivo::env::get("KIVO_TEST_CHILD").value_or("") != "toipu-loop") GTEST_SKIP() << "run by ToIpu.*";
    Machine m;
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(child_process::limitAddressSpace(uint64_t{1} << 30));
    uint64_t gathered = 0;
    m.memory.ipu.reset();
    m.memory.ipuInputHook = [&](const uint8_t*, uint64_t size) { gathered = size; };
    m.putTag(0x1000, tag(kNext, 0xFFFF, 0x1000));
    startToIpu(m, 0x105, 0, 0, 0x1000);
    EXPECT_GT(gathered, 0x3FFFFFFu);
    EXPECT_LE(gathered, 0x3FFFFFFu + 0x100000u);
    EXPECT_EQ(m.reg(kChcr[kIpuTo] + kTadr), 0x1000u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kIpuTo});
}

TEST(ToIpu, LoopingChainIsBounded) {
    const child_process::Result child =
        child_process::runThisTestBinary("ToIpuChild.LoopingChainIsBounded", {"KIVO_TEST_CHILD=toipu-loop"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
}

}  // namespace
