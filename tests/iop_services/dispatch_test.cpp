// Import calls of a module reach the native libraries by library name, and the SIO2 port's DMA
// channels and interrupt are wired into the machine: all through the emulator's own import stubs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop/iop_guest_executor.h"
#include "iop/iop_intrman.h"
#include "iop/iop_ioman.h"
#include "iop/iop_sio2.h"
#include "services_kit.h"

namespace {

using iop_services::ServiceMachine;
namespace r3k = iop_services::r3k;

// An import table of one library in IOP RAM: the header, then one stub per ordinal. Returns the
// address of each stub.
std::vector<uint32_t> importTable(ServiceMachine& m, uint32_t at, const char* library,
                                  const std::vector<uint16_t>& ordinals) {
    std::vector<uint32_t> words{0x41E00000u, 0, 0x0101, 0, 0};
    std::memcpy(&words[3], library, std::min<size_t>(std::strlen(library), 8));
    std::vector<uint32_t> stubs;
    for (const uint16_t ordinal : ordinals) {
        stubs.push_back(at + static_cast<uint32_t>(words.size()) * 4);
        words.push_back(0x03E00008u);
        words.push_back(0x24000000u | ordinal);
    }
    words.push_back(0);
    words.push_back(0);
    m.place(at, words);
    return stubs;
}

struct Dispatch : ServiceMachine {
    uint32_t call(uint32_t function, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        return emulator.executor().executeGuestFunction(function, a0, a1, a2, a3, 0);
    }
};

TEST(IopImportDispatch, ModulesReachTheNativeLibraries) {
    Dispatch m;
    const auto stdio = importTable(m, 0x20000, "stdio", {4, 7});
    const auto sysmem = importTable(m, 0x20100, "sysmem", {4, 7});
    const auto sysclib = importTable(m, 0x20200, "sysclib", {27, 39});
    const auto heaplib = importTable(m, 0x20300, "heaplib", {4});
    const auto ioman = importTable(m, 0x20400, "ioman", {20});
    m.placeString(0x21000, "x=%d%s");
    m.placeString(0x21100, "!!");
    m.placeString(0x21200, "seven c");
    m.place(0x21300, {0x21340, 0, 0, 0, 0x21380});
    m.placeString(0x21340, "drv");
    m.place(0x21380, {0, 0});

    EXPECT_EQ(m.call(stdio[0], 0x21000, 5, 0x21100), 5u);
    EXPECT_EQ(m.host.lines.back(), "[IOP printf] x=5!!");
    EXPECT_EQ(m.call(stdio[1], 0x21200), 8u);
    EXPECT_EQ(m.host.lines.back(), "[IOP puts] seven c");
    const uint32_t block = m.call(sysmem[0], 0, 100);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(m.memory().allocationContaining(block)->size, 112u);
    EXPECT_EQ(m.call(sysmem[1]), m.memory().maxFreeMemory());
    EXPECT_EQ(m.call(sysclib[0], 0x21200), 7u);
    EXPECT_NE(m.call(heaplib[0]), 0u);
    EXPECT_EQ(m.call(ioman[0], 0x21300), 0u);
    ASSERT_EQ(m.emulator.ioman().driverList().size(), 1u);
    EXPECT_EQ(m.emulator.ioman().driverList()[0].name, "drv");
    // An ordinal sysclib declines is not sent to a guest export, and nothing is logged for it.
    const size_t lines = m.host.lines.size();
    m.call(sysclib[1], 1);
    EXPECT_EQ(m.host.lines.size(), lines);
}

TEST(IopImportDispatch, Sio2DmaAndItsInterrupt) {
    Dispatch m;
    setenv("KIVO_MEMCARD_IMAGE", "none", 1);
    m.host.padPresent = true;
    const auto dmacman = importTable(m, 0x20000, "dmacman", {28, 32});
    const auto intrman = importTable(m, 0x20100, "intrman", {4, 6});
    constexpr uint32_t kMarker = 0x40100;
    // The line-17 handler leaves a mark; the ctrl function starts a batch.
    m.place(0x22000, {r3k::lui(r3k::t0, 4), r3k::addiu(r3k::t1, r3k::zero, 0x77), r3k::sw(r3k::t1, 0x100, r3k::t0),
                      r3k::jr(r3k::ra), r3k::nop});
    m.place(0x22100, {r3k::lui(r3k::t0, 0xBF80), r3k::ori(r3k::t0, r3k::t0, 0x8268), r3k::addiu(r3k::t1, r3k::zero, 1),
                      r3k::jr(r3k::ra), r3k::sw(r3k::t1, 0, r3k::t0)});
    m.call(intrman[0], 17, 0, 0x22000, 0);
    m.call(intrman[1], 17);
    const uint32_t in = 0x23000, out = 0x24000;
    m.place(in, {0x00004201u, 0});
    m.place(out, {0xDDDDDDDDu, 0xDDDDDDDDu});
    m.memory().write32(0x1F808200u, 0 | (5u << 8) | (5u << 18));
    m.memory().write32(0x1F808204u, 0);
    // Channel 11 carries the command in, channel 12 the reply out: 2 words a block, one block.
    EXPECT_EQ(m.call(dmacman[0], 11, in, 2, 1), 1u);
    EXPECT_EQ(m.call(dmacman[1], 11), 1u);
    EXPECT_EQ(m.emulator.sio2().fifoInSize(), 8u);
    m.call(dmacman[0], 12, out, 2, 1);
    m.call(dmacman[1], 12);
    m.call(0x22100);
    EXPECT_FALSE(m.emulator.sio2().interruptWaiting()) << "the machine took the batch's interrupt";
    const uint8_t expected[8] = {0xFF, 0x41, 0x5A, 0xFF, 0xFF, 0, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.memory().read8(out + i), expected[i]) << i;
    EXPECT_EQ(m.memory().read32(kMarker), 0u) << "not before its delay";
    m.emulator.runCycles(2500);
    EXPECT_EQ(m.memory().read32(kMarker), 0x77u);
    unsetenv("KIVO_MEMCARD_IMAGE");
}

}  // namespace
