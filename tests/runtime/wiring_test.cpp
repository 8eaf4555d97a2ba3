// The wiring between guest memory, the GS, the IOP and the vector units: what a second binding leaves
// alone, and the lines of the KIVO_GS choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iop/iop_subsystem.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "vu/vu1_interpreter.h"

namespace {

// Binds a runtime's subsystems with syncCoreSubsystems and checks what that leaves behind. One
// test binds twice in this process and compares state marked between the two calls; the other
// starts a child for each KIVO_GS value and looks for the backend lines in its output. Memory must
// be initialized before the first binding.
TEST(Wiring, ASecondBindingWithTheSameMemoryChangesNothing) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(rt.syncCoreSubsystems());

    const uint32_t word = 0x12345678u;
    ASSERT_TRUE(rt.iopSubsystem()->writeMemory(0x1000u, &word, 4));
    // Counted after the first binding, so resets made by that one do not matter.
    const uint64_t iopResets = rt.iopSubsystem()->resetCount();
    const uint64_t vu0Resets = rt.vu0().resetCount();
    const uint64_t vu1Resets = rt.vu1().resetCount();
    int readbacks = 0;
    rt.memory().gsReadbackHook = [&](uint8_t*, uint32_t) -> uint32_t {
        ++readbacks;
        return 0;
    };

    ASSERT_TRUE(rt.syncCoreSubsystems());
    // Calling the hook directly shows whose it is: the count reaches 1 only if ours is still
    // installed and the second binding did not call it.
    rt.memory().gsReadbackHook(nullptr, 0);
    EXPECT_EQ(readbacks, 1) << "the hook set after the first binding was replaced";
    uint32_t back = 0;
    ASSERT_TRUE(rt.iopSubsystem()->readMemory(0x1000u, &back, 4));
    EXPECT_EQ(back, word) << "the IOP was reset";
    EXPECT_EQ(rt.iopSubsystem()->resetCount(), iopResets);
    EXPECT_EQ(rt.vu0().resetCount(), vu0Resets);
    EXPECT_EQ(rt.vu1().resetCount(), vu1Resets);
}

// Child side of Wiring.GsChoiceLines: one binding under the KIVO_GS the parent set.
TEST(WiringChild, Bind) {
    // In a normal run of the whole binary this test has nothing to do and skips.
    if (std::getenv("KIVO_WIRING_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of Wiring.GsChoiceLines";
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(rt.syncCoreSubsystems());
}

TEST(Wiring, GsChoiceLines) {
    struct Case {
        const char* value;
        // Only the exact lower-case names count: "GL" and "gl " with its trailing space print
        // neither line.
        bool gl, zorvex;  // which choice prints its line
    } cases[] = {
        {"", false, false},    {"gl", true, false},  {"zorvex", false, true},
        {"GL", false, false},  {"gl ", false, false}, {"cpu", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto child = child_process::runThisTestBinary(
            "WiringChild.Bind", {"KIVO_WIRING_CHILD=1", std::string("KIVO_GS=") + c.value});
        ASSERT_EQ(child.exitCode, 0) << child.output;
        // Either outcome counts, the backend or its fallback, so the result does not depend on
        // whether the host can open it.
        const bool glLine = child.output.find("[gs] OpenGL backend\n") != std::string::npos ||
                            child.output.find("[gs] OpenGL backend unavailable, using the CPU rasterizer: ") !=
                                std::string::npos;
        const bool zorvexLine = child.output.find("[gs] ZORVEX GS backend\n") != std::string::npos ||
                                child.output.find("[gs] ZORVEX GS unavailable, using the CPU rasterizer\n") !=
                                    std::string::npos;
        // A skipped child would print no line, so the cases that expect one also show that the
        // binding ran.
        EXPECT_EQ(glLine, c.gl) << child.output;
        EXPECT_EQ(zorvexLine, c.zorvex) << child.output;
    }
}

}  // namespace
