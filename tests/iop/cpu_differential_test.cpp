// The interpreter against qemu-mipsel: the same generated MIPS I sequences run in both; registers,
// HI/LO and the data area they stored into must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_memory.h"
#include "iop_test_support.h"

namespace {

// Runs the external emulator once, turns its printed lines into Reference records, then replays
// every case on one interpreter instance and compares. Both sides run the same generated code from
// the given entry address and leave 26 result words plus a 256-byte data area. The reference
// output decides where a case starts and where its data lies, so runQemu has to come first.
struct Reference {
    unsigned index = 0;
    uint32_t entry = 0;
    uint32_t data = 0;
    std::vector<uint32_t> out;
    std::string mem;
};

std::vector<Reference> runQemu() {
    std::vector<Reference> cases;
    const std::string command = std::string(KIVO_QEMU_MIPSEL) + " " + KIVO_IOP_FIXTURES + "/diff.elf";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return cases;
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream in(line);
        std::string word, entry, data;
        Reference ref;
        in >> word >> ref.index >> entry >> data >> word;
        // The first six characters of this field and the first five of the next are a label before
        // the hex digits.
        ref.entry = static_cast<uint32_t>(std::stoul(entry.substr(6), nullptr, 16));
        ref.data = static_cast<uint32_t>(std::stoul(data.substr(5), nullptr, 16));
        for (int i = 0; i < 26; ++i) {
            in >> word;
            ref.out.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        }
        in >> ref.mem;
        // The prefix goes so that the remainder can be compared directly with the output of hex().
        if (ref.mem.rfind("mem", 0) == 0) ref.mem.erase(0, 3);
        cases.push_back(ref);
    }
    pclose(pipe);
    return cases;
}

std::string hex(const uint8_t* bytes, size_t n) {
    std::string text;
    char piece[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof(piece), "%02x", bytes[i]);
        text += piece;
    }
    return text;
}

TEST(IopCpuDifferential, GeneratedSequencesMatchQemu) {
    ASSERT_STRNE(KIVO_QEMU_MIPSEL, "") << "qemu-mipsel not found (package qemu-user)";
    const std::vector<Reference> cases = runQemu();
    // popen can succeed even when the command itself fails, so a short case list is what reveals a
    // failed run.
    ASSERT_GE(cases.size(), 64u) << "qemu-mipsel produced no reference";
    const std::vector<uint8_t> code = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/diff_cases.bin");
    ASSERT_FALSE(code.empty());

    constexpr uint32_t kCodeBase = 0x100000u;
    constexpr uint32_t kOut = 0x1C0000u;
    iop_test::NullHost host;
    kivo::iop::detail::IopEmulator machine(host);
    for (const Reference& ref : cases) {
        SCOPED_TRACE("case " + std::to_string(ref.index));
        // Without the reset, registers and stores of one case would leak into the next.
        machine.reset();
        ASSERT_TRUE(machine.writeMemory(kCodeBase, code.data(), static_cast<uint32_t>(code.size())));
        uint8_t pattern[256];
        // The multiplier is odd, so the 256 bytes are all different: byte 0 is 11, and byte 7 is
        // 270 mod 256 = 14. The whole area is compared, including bytes a case never stores to.
        for (unsigned i = 0; i < sizeof(pattern); ++i) pattern[i] = static_cast<uint8_t>(i * 37u + 11u);
        ASSERT_TRUE(machine.writeMemory(ref.data, pattern, sizeof(pattern)));
        machine.callFunction(ref.entry, ref.data, kOut, 0, 0, 0, 100000);
        uint32_t out[26];
        ASSERT_TRUE(machine.readMemory(kOut, out, sizeof(out)));
        for (int i = 0; i < 26; ++i) EXPECT_EQ(out[i], ref.out[i]) << "result word " << i;
        uint8_t mem[256];
        ASSERT_TRUE(machine.readMemory(ref.data, mem, sizeof(mem)));
        EXPECT_EQ(hex(mem, sizeof(mem)), ref.mem);
    }
}

}  // namespace
