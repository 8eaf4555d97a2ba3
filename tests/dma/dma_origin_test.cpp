// The raw GS dump's tag lines name the DMA start that carried each packet: the channel, its source
// (MADR for a normal transfer, TADR for a chain) and the guest code that started it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "gs/gs_raw_dump.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/gs/gs_rig.h"
#include "tests/testkit/guest_kit.h"

namespace {

void put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

// An empty A+D packet with EOP (NLOOP 1: one NOP register write) at `address`.
void putPacket(uint8_t* rdram, uint32_t address) {
    put64(rdram + address, 1u | (1ull << 15) | (1ull << 60));
    put64(rdram + address + 8, 0xE);
    put64(rdram + address + 16, 0);
    put64(rdram + address + 24, 0x7F);  // a register the GS ignores
}

TEST(DmaOrigin, TagLinesNameTheStartThatCarriedThePacket) {
    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    ASSERT_TRUE(rt->syncCoreSubsystems());
    PS2Memory& mem = rt->memory();
    mem.originHook = [](uint32_t& pc, uint32_t& ra, uint32_t (&callers)[4]) {
        pc = 0x100200u;
        ra = 0x100120u;
        callers[0] = 0x100300u;
    };

    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kivo_dma_origin";
    std::filesystem::create_directories(dir);
    const std::string rawPath = (dir / "o.gs").string(), tagsPath = (dir / "o.tags").string();
    std::FILE* raw = std::fopen(rawPath.c_str(), "wb");
    std::FILE* tags = std::fopen(tagsPath.c_str(), "w");
    ASSERT_TRUE(raw && tags);
    kivoGsSetRawFile(raw);
    kivoGsSetTagsFile(tags);

    // A normal GIF transfer from 0x20000, then a GIF chain whose REFE tag at 0x30000 points at 0x20000.
    putPacket(mem.rdram, 0x20000u);
    mem.writeIORegister(0x1000E000u, 1);  // D_CTRL: DMA on
    mem.writeIORegister(0x1000A010u, 0x20000u);
    mem.writeIORegister(0x1000A020u, 2);
    mem.writeIORegister(0x1000A000u, 0x101);
    put64(mem.rdram + 0x30000u, 2u | (0ull << 28) | (uint64_t{0x20000u} << 32));
    put64(mem.rdram + 0x30008u, 0);
    mem.writeIORegister(0x1000A030u, 0x30000u);
    mem.writeIORegister(0x1000A000u, 0x105);

    kivoGsSetRawFile(nullptr);
    kivoGsFinishTagsFile();
    std::fclose(raw);
    std::fclose(tags);
    kivoGsSetOrigin(KivoGifOrigin{});

    const std::string values =
        gs_test::runCommand("jq -c '[.path,.dma,.chain,.ee_pc,.ee_ra,.callers[0],.callers[1]]' " + tagsPath);
    EXPECT_EQ(values,
              "[3,\"gif\",\"0x20000\",\"0x100200\",\"0x100120\",\"0x100300\",\"0x0\"]\n"
              "[3,\"gif\",\"0x30000\",\"0x100200\",\"0x100120\",\"0x100300\",\"0x0\"]\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
