// The memory patch list: the line grammar, lines that must be refused, and the apply rules (compare
// value, switches).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "input/pad_input.h"
#include "kernel/ps2_memory_patches.h"

namespace {

// Patch lines go in as text, singly through parseMemoryPatchLine or as a stream through
// loadMemoryPatches, and the patches that come out are applied to a plain byte buffer, so no
// machine is built here. Parsing a line ends in a patch, in an error text, or in neither when the
// line is to be skipped. The grammar table covers single lines; the loader test adds line
// numbering and long lines. The last test applies one list repeatedly to the same buffer while the
// words and the switch change between passes, so its steps depend on their order.
enum class Outcome { None, Patch, Error };

// Rows for None and Error stop after the outcome because their other fields are not compared. A
// Patch row compares every field, so a default left in place is itself an expectation: no compare
// value, or an empty switch name.
struct GrammarCase {
    const char* line;
    Outcome outcome;
    uint32_t address = 0, value = 0;
    bool hasCompare = false;
    uint32_t compare = 0;
    const char* switchName = "";
};

}  // namespace

TEST(MemoryPatches, LineGrammar) {
    // A numeric third word is the compare value, so "1 0 fps60run" compares with 0 while "1
    // fps60run" has no compare at all; hasCompare keeps the two apart. "0xZZ" and "08" are refused
    // rather than taken as switch names, and the 7 after "abc" is ignored.
    const GrammarCase cases[] = {
        {"0x001F2A40 0x00000001", Outcome::Patch, 0x1F2A40, 1},
        {"0x80100003 1", Outcome::Patch, 0x100000, 1},  // masked and word-aligned
        {"0x001F2A40 0x24020001 0x24020000", Outcome::Patch, 0x1F2A40, 0x24020001, true, 0x24020000},
        {"0x001F2A40 1 fps60run", Outcome::Patch, 0x1F2A40, 1, false, 0, "fps60run"},
        {"0x001F2A40 1 0 fps60run", Outcome::Patch, 0x1F2A40, 1, true, 0, "fps60run"},
        {"0x100000 5 # five", Outcome::Patch, 0x100000, 5},
        {"0x100000 5 abc 7", Outcome::Patch, 0x100000, 5, false, 0, "abc"},
        {"0x100000 010", Outcome::Patch, 0x100000, 8},  // octal
        {"  1048576\t0xFFFFFFFF  ", Outcome::Patch, 0x100000, 0xFFFFFFFFu},
        {"", Outcome::None},
        {"   ", Outcome::None},
        {"# only a comment", Outcome::None},
        {"0x100000", Outcome::None},
        {"0x100000 # value commented out", Outcome::None},
        {"zz 5", Outcome::Error},
        {"0x100000 five", Outcome::Error},
        {"0x100000 0x1FFFFFFFF", Outcome::Error},  // wider than a word
        {"-4 1", Outcome::Error},
        {"0x10000g 1", Outcome::Error},
        {"0x100000 1 0xZZ", Outcome::Error},  // a compare value that is not a number
        {"0x100000 1 08", Outcome::Error},    // not octal
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        const MemoryPatchLine parsed = parseMemoryPatchLine(c.line);
        switch (c.outcome) {
            case Outcome::None:
                EXPECT_FALSE(parsed.patch.has_value());
                // A skipped line and a refused line both lack a patch; only the empty error text
                // separates them.
                EXPECT_TRUE(parsed.error.empty());
                break;
            case Outcome::Error:
                EXPECT_FALSE(parsed.patch.has_value());
                EXPECT_FALSE(parsed.error.empty());
                break;
            case Outcome::Patch:
                // ASSERT leaves the test before the empty optional would be dereferenced, which
                // also drops the remaining rows.
                ASSERT_TRUE(parsed.patch.has_value()) << parsed.error;
                EXPECT_EQ(parsed.patch->address, c.address);
                EXPECT_EQ(parsed.patch->value, c.value);
                EXPECT_EQ(parsed.patch->hasCompare, c.hasCompare);
                EXPECT_EQ(parsed.patch->compare, c.compare);
                EXPECT_EQ(parsed.patch->switchName, c.switchName);
                break;
        }
    }
}

TEST(MemoryPatches, BadLinesAreReportedAndLeftOut) {
    std::istringstream file("0x100000 1\nnot-a-number 2\n\n0x100004 0x2 # ok\n0x100008 value\n" +
                            std::string(300, ' ') + "0x10000C 3\n");
    // The loader reports on stderr as it reads, so the capture has to be open before the load and
    // collected after it.
    testing::internal::CaptureStderr();
    const std::vector<MemoryPatch> patches = loadMemoryPatches(file, "patches.txt");
    const std::string messages = testing::internal::GetCapturedStderr();

    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].address, 0x100000u);
    EXPECT_EQ(patches[1].address, 0x100004u);
    EXPECT_EQ(patches[2].address, 0x10000Cu) << "a long line is read in 255-character pieces";
    EXPECT_NE(messages.find("patches.txt:2: address \"not-a-number\" is not a 32-bit number"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("patches.txt:5: value \"value\" is not a 32-bit number"), std::string::npos) << messages;
}

TEST(MemoryPatches, CompareValuesAndSwitches) {
    // 32 MiB of zeroes, with patch addresses used directly as offsets into it.
    std::vector<uint8_t> memory(0x2000000, 0);
    auto at = [&](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, memory.data() + offset, 4);
        return v;
    };
    auto put = [&](uint32_t offset, uint32_t v) { std::memcpy(memory.data() + offset, &v, 4); };

    std::istringstream file("0x100000 0x24020001 0x24020000\n0x100004 7 ksync_patch_switch\n0x100008 9\n");
    const std::vector<MemoryPatch> patches = loadMemoryPatches(file, "list");
    ASSERT_EQ(patches.size(), 3u);
    // The flag is found by the name used in the list and lives outside this test, so it is set
    // explicitly before the first pass.
    std::atomic<bool>* flag = kivoSwitchFlag("ksync_patch_switch");
    flag->store(false);

    put(0x100000, 0x11111111u);
    applyMemoryPatches(patches, memory.data());
    EXPECT_EQ(at(0x100000), 0x11111111u) << "waits for the expected value";
    EXPECT_EQ(at(0x100004), 0u) << "switch off";
    EXPECT_EQ(at(0x100008), 9u);

    // Now the word equals the compare value and the switch is on, so both patches held back in the
    // first pass are written.
    put(0x100000, 0x24020000u);
    flag->store(true);
    applyMemoryPatches(patches, memory.data());
    EXPECT_EQ(at(0x100000), 0x24020001u);
    EXPECT_EQ(at(0x100004), 7u);

    // The game changes the words again: the conditional patch waits, the others are put back.
    put(0x100000, 0x33333333u);
    put(0x100008, 0);
    flag->store(false);
    // With the switch off, this 1 must survive the next pass: the patch neither writes its 7 nor
    // restores an earlier value.
    put(0x100004, 1);
    applyMemoryPatches(patches, memory.data());
    EXPECT_EQ(at(0x100000), 0x33333333u);
    EXPECT_EQ(at(0x100004), 1u);
    EXPECT_EQ(at(0x100008), 9u);

    applyMemoryPatches(patches, nullptr);  // no memory: nothing to do, no crash
}
