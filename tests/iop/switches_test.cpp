// Switches read once per process (write watch, hardware trace, pc trace, IOP speed), each checked in a
// child process of this test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_memory.h"
#include "iop_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

// Tells the two roles of this binary apart. ReadOncePerProcess puts the variable into each child's
// environment, and the IopSwitchChild tests skip themselves without it, so a plain run of the
// whole program does not execute them for nothing. Only presence counts, so an empty value also
// marks a child.
bool isChild() { return std::getenv("KIVO_IOP_SWITCH_CHILD") != nullptr; }

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(IopSwitchChild, Stores) {
    if (!isChild()) GTEST_SKIP() << "run by IopSwitches";
    kivo::iop::detail::IopMemory m;
    // An unaligned word covering 0xFFE to 0x1001, so it only partly overlaps a watch that starts
    // at 0x1000. The parent expects one w32 line for the whole store and w8 lines just for its
    // bytes inside the watch.
    m.write32(0x0FFE, 0x11223344u);
    // The hardware trace shows this byte store as a read and a write of the aligned word
    // 0x1F801074. The byte sits in lane 1, so the value 1 appears as 0x00000100.
    m.write8(0x1F801075u, 1);
    // 4100 stores exceed the 4000 lines at which the watch output stops. The value has to be 0xFF
    // for the skip case to silence them all.
    for (int i = 0; i < 4100; ++i) m.write8(0x2000, 0xFF);
}

TEST(IopSwitchChild, Loop) {
    if (!isChild()) GTEST_SKIP() << "run by IopSwitches";
    iop_test::Machine m;
    m.emulator.callFunction(m.at("count_loop"), 5, 0, 0, 0, 0, 1000);
    m.emulator.runEeCycles(128);
    std::printf("cycles=%llu\n", static_cast<unsigned long long>(m.emulator.cycles()));
}

// The module fixture loaded from IOP memory, then three of its stubs called from the host.
TEST(IopSwitchChild, Imports) {
    if (!isChild()) GTEST_SKIP() << "run by IopSwitches";
    iop_test::Machine m;
    const std::vector<uint8_t> image = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/irx_module.irx");
    ASSERT_TRUE(m.emulator.writeMemory(0x1A0000, image.data(), image.size()));
    // The assertion also protects the next step, which takes the front of the module list and
    // needs one loaded module.
    ASSERT_EQ(m.emulator.loadModuleBuffer(0x1A0000, nullptr, 0).moduleId, 1);
    const uint32_t base = m.emulator.debugModules().front().base;
    const auto symbols = iop_test::readSymbols(std::string(KIVO_IOP_FIXTURES) + "/irx_module.sym");
    for (const char* stub : {"stub_caps_thbase_21", "stub_kvotest_4", "stub_sifcmd_28"})
        m.emulator.callFunction(base + symbols.at(stub), 1, 2, 0, 0, 0, 100);
}

struct SwitchCase {
    const char* name;
    const char* child;
    std::vector<std::string> env;
    std::vector<std::pair<std::string, size_t>> expect;  // piece of output, times it appears
};

TEST(IopSwitches, ReadOncePerProcess) {
    // count_loop(5): its first instruction runs once, the loop's first five times; 18 instructions.
    char loopAt[32];
    char twoPcs[64];
    char semicolon[64];
    const uint32_t loop = iop_test::Routines::get().at("count_loop");
    std::snprintf(loopAt, sizeof(loopAt), " %06x v0=", loop);
    std::snprintf(twoPcs, sizeof(twoPcs), "KIVO_TRACE_IOP_PC=0x%x,0x%x", loop, loop + 4);
    std::snprintf(semicolon, sizeof(semicolon), "KIVO_TRACE_IOP_PC=0x%x;0x%x", loop, loop + 4);
    // The second watch row shows that a range excludes its end: 0x1001 is not reported.
    // KIVO_TRACE_IOP_PC_MAX limits each address separately: the first address runs once and the
    // second five times, cut to 2, giving 3 lines. At speed 16 the total is the loop's 18 cycles
    // plus 256.
    const SwitchCase cases[] = {
        {"watch one word", "Stores", {"KIVO_IOP_WATCH=0x1000"},
         {{"[iop-watch] w32 addr=0xffe size=4 value=0x11223344", 1}, {"w8 addr=0x1000 ", 1}, {"w8 addr=0x1001 ", 1},
          {"w8 addr=0xffe ", 0}, {"addr=0x2000", 0}}},
        {"watch a range", "Stores", {"KIVO_IOP_WATCH=0x1000-0x1001"},
         {{"w32 addr=0xffe size=4", 1}, {"w8 addr=0x1000 ", 1}, {"w8 addr=0x1001 ", 0}}},
        {"watch cap", "Stores", {"KIVO_IOP_WATCH=0x2000"}, {{"[iop-watch] w8 addr=0x2000", 4000}}},
        {"watch skips 0xff bytes", "Stores", {"KIVO_IOP_WATCH=0x2000", "KIVO_IOP_WATCH_SKIP_FF=1"},
         {{"[iop-watch]", 0}}},
        {"hardware trace", "Stores", {"KIVO_TRACE_IOP_HW=0x1F801070-0x1F801080,junk"},
         {{"[iop-hw] r 0x1f801074 -> 0x00000000", 1}, {"[iop-hw] w 0x1f801074 <- 0x00000100", 1}}},
        {"pc trace", "Loop", {twoPcs, "KIVO_TRACE_IOP_PC_MAX=2"}, {{"[iop:pc] cyc=", 3}, {loopAt, 1}}},
        {"pc trace list ends at a semicolon", "Loop", {semicolon}, {{"[iop:pc] cyc=", 1}}},
        {"every import traced", "Imports", {"KIVO_TRACE_IOP_IMPORTS=all"},
         {{"[iop-import] loadcore:6(", 2}, {"[iop-import] thbase:21(0x1, 0x2, 0x0, 0x0) ra=0x1fffff04 -> 0x1000\n", 1},
          {"[iop-import] kvotest:4(0x1, 0x2, 0x0, 0x0) ra=0x1fffff04 -> guest@0x", 1}}},
        {"imports of listed libraries", "Imports", {"KIVO_TRACE_IOP_IMPORTS=sifcmd,thbase"},
         {{"[iop-import] loadcore:", 0}, {"[iop-import] kvotest:", 0}, {"[iop-import] thbase:21(", 1},
          {"[iop-import] sifcmd:28(", 1}}},
        {"import names are lower case", "Imports", {"KIVO_TRACE_IOP_IMPORTS=SIFCMD"}, {{"[iop-import]", 0}}},
        {"speed 16", "Loop", {"KIVO_IOP_SPEED=0x10"}, {{"cycles=274\n", 1}}},
        {"speed below one", "Loop", {"KIVO_IOP_SPEED=-3"}, {{"cycles=18\n", 1}}},
        {"speed not a number", "Loop", {"KIVO_IOP_SPEED=fast"}, {{"cycles=18\n", 1}}},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        // Without this the child would skip its test and still exit with 0, and rows that expect
        // no output would pass unnoticed.
        env.push_back("KIVO_IOP_SWITCH_CHILD=1");
        const child_process::Result child =
            child_process::runThisTestBinary(std::string("IopSwitchChild.") + c.child, env);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        // Counts are compared exactly, so a surplus line fails as much as a missing one, and 0
        // demands absence.
        for (const auto& [piece, times] : c.expect) EXPECT_EQ(count(child.output, piece), times) << piece;
    }
}

}  // namespace
