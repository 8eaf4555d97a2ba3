// The raw GS dump tags the packets a VU1 program kicks with the guest addresses its UNPACK data came
// from, with and without the VU1 thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gs/gs_raw_dump.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/gs/gs_rig.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/guest_kit.h"
#include "tests/testkit/vu_encoder.h"

namespace {

using namespace vu_encode;

constexpr uint32_t kStream = 0x40000u;

uint32_t vifCode(uint32_t cmd, uint32_t num, uint32_t imm) { return (cmd << 24) | (num << 16) | imm; }

// MPG of a program that kicks the packet at VU address 0, UNPACK V4-32 of that packet (an A+D packet
// with one write to a register the GS ignores), MSCAL 0; NOPs up to a whole quadword.
std::vector<uint32_t> vifStream() {
    Program program;
    program.pair(NOP() | kE, XGKICK(0)).pair(NOP(), NOPL());
    std::vector<uint32_t> s;
    s.push_back(vifCode(0x4A, program.bytes() / 8, 0));
    s.insert(s.end(), program.words.begin(), program.words.end());
    const uint64_t tag = 1u | (1u << 15) | (1ull << 60);
    s.push_back(vifCode(0x6C, 2, 0));
    s.push_back(static_cast<uint32_t>(tag));
    s.push_back(static_cast<uint32_t>(tag >> 32));
    s.push_back(0xE);
    s.push_back(0);
    s.push_back(0);
    s.push_back(0);
    s.push_back(0x7F);
    s.push_back(0);
    s.push_back(vifCode(0x14, 0, 0));
    while (s.size() % 4 != 0) s.push_back(0);
    return s;
}

TEST(DmaBatchTagsChild, Run) {
    const char* dir = std::getenv("KIVO_BATCH_TAGS_DIR");
    if (dir == nullptr) GTEST_SKIP() << "runs as a child of DmaBatchTags.KickedPacketsCarryTheirUnpackAddresses";
    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    ASSERT_TRUE(rt->syncCoreSubsystems());
    PS2Memory& mem = rt->memory();
    const std::string rawPath = std::string(dir) + "/b.gs", tagsPath = std::string(dir) + "/b.tags";
    std::FILE* raw = std::fopen(rawPath.c_str(), "wb");
    std::FILE* tags = std::fopen(tagsPath.c_str(), "w");
    ASSERT_TRUE(raw && tags);
    kivoGsSetRawFile(raw);
    kivoGsSetTagsFile(tags);

    const std::vector<uint32_t> stream = vifStream();
    std::memcpy(mem.rdram + kStream, stream.data(), stream.size() * 4);
    mem.writeIORegister(0x1000E000u, 1);  // D_CTRL: DMA on
    mem.writeIORegister(0x10009010u, kStream);
    mem.writeIORegister(0x10009020u, static_cast<uint32_t>(stream.size() / 4));
    mem.writeIORegister(0x10009000u, 0x101);
    mem.mtvuWait();

    kivoGsSetRawFile(nullptr);
    kivoGsFinishTagsFile();
    std::fclose(raw);
    std::fclose(tags);
}

TEST(DmaBatchTags, KickedPacketsCarryTheirUnpackAddresses) {
    // The UNPACK data starts six words into the stream.
    const std::string expected = "[1,\"vif1\",\"0x40000\",[\"0x40018\",\"0x0\",\"0x0\",\"0x0\"]]\n";
    for (const char* mtvu : {"0", "1"}) {
        SCOPED_TRACE(mtvu);
        const std::filesystem::path dir =
            std::filesystem::path(::testing::TempDir()) / ("kivo_batch_tags_" + std::string(mtvu));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const auto child = child_process::runThisTestBinary(
            "DmaBatchTagsChild.Run", {"KIVO_BATCH_TAGS_DIR=" + dir.string(), std::string("KIVO_MTVU=") + mtvu});
        ASSERT_EQ(child.exitCode, 0) << child.output;
        const std::string values =
            gs_test::runCommand("jq -c 'select(.path == 1) | [.path,.dma,.chain,.data]' " + (dir / "b.tags").string());
        EXPECT_EQ(values, expected) << child.output;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
