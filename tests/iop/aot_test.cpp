// Translated blocks over the test routines: proof against RAM, invalidation by stores, check mode
// (silent for a faithful block, MISMATCH for a wrong one), and the coverage files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "iop/iop_aot.h"
#include "iop/iop_emulator.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::IopCpuState;
using kivo::iop::detail::IopAot;
using kivo::iop::detail::IopAotBlock;
using kivo::iop::detail::IopAotTable;

// block_alu: addiu v0, a0, 5; sll v1, v0, 2; addu v0, v0, v1.
template <typename Memory>
uint32_t aluBlock(IopCpuState& s, Memory&) {
    // With a0 = 1 this gives v0 = 6, v1 = 24, v0 = 30; with a0 = 2 it gives 7, 28, 35. The block
    // must advance pc by 4 per instruction and return the instruction count.
    s.gpr[2] = s.gpr[4] + 5;
    s.gpr[3] = s.gpr[2] << 2;
    s.gpr[2] = s.gpr[2] + s.gpr[3];
    s.pc += 12;
    return 3;
}
template <typename Memory>
uint32_t wrongAluBlock(IopCpuState& s, Memory& m) {
    // Only v0 is off by one; pc and the count stay right, so check mode has a single register to
    // report.
    aluBlock(s, m);
    s.gpr[2] += 1;
    return 3;
}
// block_store: sw a1, 0(a0), as one store through the memory object.
uint32_t storeBlock(IopCpuState& s, kivo::iop::detail::IopMemory& m) {
    m.write32(s.gpr[4], s.gpr[5]);
    s.pc += 4;
    return 1;
}
// The twin of storeBlock for check mode: it must make the same store, here with the width in bytes
// as the last argument.
uint32_t storeBlockShadow(IopCpuState& s, kivo::iop::detail::IopAotShadow& m) {
    m.write(s.gpr[4], s.gpr[5], 4);
    s.pc += 4;
    return 1;
}

// The members point at each other: blocks into the code vectors, table to blocks, tables to table.
// A copy would still point into its source, and the object must outlive the Machine built over it.
struct Blocks {
    std::vector<uint32_t> aluCode;
    std::vector<uint32_t> storeCode;
    IopAotBlock blocks[2];
    IopAotTable table;
    const IopAotTable* tables[2];

    explicit Blocks(bool wrong) {
        const iop_test::Routines& r = iop_test::Routines::get();
        // These words are what the block is proved against in RAM, so they are taken from the same
        // image that the routine's address refers to.
        aluCode = words(r, r.at("block_alu"), 3);
        storeCode = words(r, r.at("block_store"), 1);
        blocks[0] = {r.at("block_alu"), 3, aluCode.data(), wrong ? &wrongAluBlock<kivo::iop::detail::IopMemory> : &aluBlock<kivo::iop::detail::IopMemory>,
                     wrong ? &wrongAluBlock<kivo::iop::detail::IopAotShadow> : &aluBlock<kivo::iop::detail::IopAotShadow>};
        blocks[1] = {r.at("block_store"), 1, storeCode.data(), &storeBlock, &storeBlockShadow};
        table = {"test", blocks, 2};
        tables[0] = &table;
        // The null pointer ends the list of tables.
        tables[1] = nullptr;
    }
    static std::vector<uint32_t> words(const iop_test::Routines& r, uint32_t address, uint32_t count) {
        std::vector<uint32_t> out(count);
        std::memcpy(out.data(), r.bytes.data() + (address - iop_test::Routines::kBase), 4 * count);
        return out;
    }
};

struct Env {
    // Declare it before the Machine, so that the variable is set while the machine is built. The
    // destructor unsets the variable and does not restore an earlier value.
    Env(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~Env() { unsetenv(name); }
    const char* name;
};

TEST(IopAotBlocks, RunProvedBlocksAndDropThemOnStores) {
    Env mode("KIVO_IOP_AOT", "1");
    Blocks blocks(false);
    iop_test::Machine m(blocks.tables);
    IopAot& aot = m.emulator.aot();
    const uint32_t alu = m.at("block_alu");
    EXPECT_EQ(m.emulator.callFunction(alu, 1, 0, 0, 0, 0, 100), 30u);
    EXPECT_EQ(aot.installed, 1u);
    EXPECT_EQ(aot.blocksRun, 1u);
    EXPECT_EQ(m.emulator.instructions(), 5u) << "three by the block, the return and its slot interpreted";
    EXPECT_EQ(m.emulator.callFunction(alu, 2, 0, 0, 0, 0, 100), 35u);
    // `installed` counts successful proofs over the machine's life, not the blocks in place now,
    // so it can exceed the two blocks in the table.
    EXPECT_EQ(aot.installed, 1u) << "the proof is cached";

    // A store into the block's third word drops it and only it; the same word proves it again.
    const uint32_t third = m.memory().read32(alu + 8);
    // Writes back the value already there: the drop goes by address, not by a change of contents,
    // and the unchanged words let the next call prove the block again.
    m.emulator.callFunction(m.at("block_store"), alu + 8, third, 0, 0, 0, 100);
    EXPECT_EQ(aot.dropped, 1u);
    EXPECT_EQ(aot.lookup(m.at("block_store")), &blocks.blocks[1]) << "the storing block stays installed";
    EXPECT_EQ(m.emulator.callFunction(alu, 1, 0, 0, 0, 0, 100), 30u);
    EXPECT_EQ(aot.installed, 3u) << "block_store, then block_alu again";
    // A changed word fails the proof: the interpreter runs the new code.
    m.emulator.callFunction(m.at("block_store"), alu, 0x24820007u /* addiu v0, a0, 7 */, 0, 0, 0, 100);
    // The interpreter computes 1 + 7 = 8, 8 x 4 = 32, 8 + 32 = 40; the stale block would have
    // returned 30.
    EXPECT_EQ(m.emulator.callFunction(alu, 1, 0, 0, 0, 0, 100), 40u);
    EXPECT_EQ(aot.rejected, 1u);
    // A store after the block's end leaves it installed.
    m.emulator.writeMemory(alu, blocks.aluCode.data(), 12);
    // With the original three words back, the lookup proves the block again, so a rejection is not
    // final.
    EXPECT_NE(aot.lookup(alu), nullptr);
    const uint64_t dropped = aot.dropped;
    // alu + 12 is the first word after the three-word block.
    m.memory().write32(alu + 12, m.memory().read32(alu + 12));
    EXPECT_EQ(aot.dropped, dropped);
    // An address inside the block that is not word-aligned finds nothing.
    EXPECT_EQ(aot.lookup(alu + 2), nullptr);
}

TEST(IopAotBlocks, CheckModeIsSilentForAFaithfulBlockAndReportsAWrongOne) {
    Env mode("KIVO_IOP_AOT", "check");
    for (const bool wrong : {false, true}) {
        SCOPED_TRACE(wrong ? "wrong block" : "faithful block");
        Blocks blocks(wrong);
        testing::internal::CaptureStderr();
        {
            // The inner scope destroys the machine before the captured text is fetched, so output
            // up to its destruction is included.
            iop_test::Machine m(blocks.tables);
            // The interpreter's result counts either way.
            EXPECT_EQ(m.emulator.callFunction(m.at("block_alu"), 1, 0, 0, 0, 0, 100), 30u);
            m.emulator.callFunction(m.at("block_store"), 0x5000, 9, 0, 0, 0, 100);
            EXPECT_EQ(m.memory().read32(0x5000), 9u);
            // One check for each of the two calls; the store block is faithful in both rounds, so
            // only block_alu can mismatch.
            EXPECT_EQ(m.emulator.aot().checked, 2u);
            EXPECT_EQ(m.emulator.aot().mismatches, wrong ? 1u : 0u);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[iop:aot] 2 translated blocks (check mode)"), std::string::npos);
        const std::string line = "[iop:aot] MISMATCH block " + [] {
            char text[16];
            std::snprintf(text, sizeof(text), "%06x", iop_test::Routines::get().at("block_alu"));
            return std::string(text);
        }() + " (3 instructions): r2 0000001f/0000001e";
        // The line is required for the wrong block and forbidden for the faithful one. The pair is
        // the block's v0 (31 = 0x1f), then the interpreter's (30 = 0x1e).
        EXPECT_EQ(err.find(line) != std::string::npos, wrong) << err;
    }
}

TEST(IopAotBlocks, CoverageBitsAreTheInterpretedInstructions) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivo_iop_coverage_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    Env coverage("KIVO_IOP_COVERAGE", dir.c_str());
    const uint32_t entry = iop_test::Routines::get().at("count_loop");
    testing::internal::CaptureStderr();
    {
        iop_test::Machine m;
        EXPECT_EQ(m.emulator.callFunction(entry, 3, 0, 0, 0, 0, 1000), 3u);
    }
    testing::internal::GetCapturedStderr();
    // Read only after the machine's scope has ended, by which time both files must be complete.
    const std::vector<uint8_t> covered = iop_test::readFile((dir / "covered.bin").string());
    // One bit per instruction word: 65536 x 8 bits x 4 bytes = 0x200000, the size of the RAM image
    // checked next.
    ASSERT_EQ(covered.size(), 65536u);
    EXPECT_EQ(iop_test::readFile((dir / "ram.bin").string()).size(), 0x200000u);
    std::set<uint32_t> fromBits;
    for (uint32_t byte = 0; byte < covered.size(); ++byte) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            // Each byte covers 32 bytes of RAM, lowest bit first: byte 0x80, bit 3 is 0x1000 + 12
            // = 0x100C.
            if ((covered[byte] >> bit) & 1) fromBits.insert(byte * 32 + bit * 4);
        }
    }
    // The addresses objdump lists for count_loop.
    std::ifstream dis(std::string(KIVO_IOP_FIXTURES) + "/routines.dis");
    std::set<uint32_t> listed;
    std::string line;
    bool inside = false;
    const std::regex label("^[0-9a-f]+ <(\\w+)>:");
    const std::regex insn("^\\s+([0-9a-f]+):");
    std::smatch match;
    while (std::getline(dis, line)) {
        // Every label line sets the flag anew, so the listing stops at the routine after
        // count_loop.
        if (std::regex_search(line, match, label)) inside = match[1] == "count_loop";
        else if (inside && std::regex_search(line, match, insn)) listed.insert(static_cast<uint32_t>(std::stoul(match[1], nullptr, 16)));
    }
    // Guards the comparison below: a label that no longer matched would leave the list empty.
    EXPECT_EQ(listed.size(), 6u);
    // Set equality fails on a missed instruction and on an extra one; the repeated passes of the
    // loop set the same bits again.
    EXPECT_EQ(fromBits, listed);
    std::filesystem::remove_all(dir);
}

}  // namespace
