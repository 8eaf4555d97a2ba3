// The override registry: which descriptors match a loaded executable, the order and the log lines of
// their application, and binding a named handler to a guest address.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "overrides/ps2_game_overrides.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_names.h"

namespace {

using ps2_game_overrides::Descriptor;

// Descriptors carry plain function pointers with no room for a context, so the callbacks leave
// their traces in this global. The fixture empties it before each test.
std::vector<std::string> g_applied;

void applyFirst(PS2Runtime&) { g_applied.push_back("first"); }
void applySecond(PS2Runtime&) { g_applied.push_back("second"); }

// The lock is held while the texts are copied, so the result stays valid after later logging. The
// comparison is strict: with a mark of 41, entries from 42 on are returned and those of earlier
// tests stay out.
std::vector<std::string> runtimeLogSince(uint64_t seq) {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    std::vector<std::string> texts;
    for (const auto& entry : ps2_log::runtime_log_entries()) {
        if (entry.seq > seq) texts.push_back(entry.text);
    }
    return texts;
}

// Marks the present end of the log, or 0 when it is empty. The lock is released on return, so the
// caller can go on to apply overrides that write to the same log.
uint64_t lastLogSeq() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_entries().empty() ? 0 : ps2_log::runtime_log_entries().back().seq;
}

class Registry : public ::testing::Test {
protected:
    // The game's own descriptors are put back afterwards for the tests that look at them.
    void SetUp() override {
        // The copy has to be taken before the clear, or there would be nothing left to put back.
        saved = ps2_game_overrides::descriptors();
        ps2_game_overrides::clearDescriptorsForTest();
        g_applied.clear();
    }
    // Clearing first removes what the test registered; the saved ones then go back in their old
    // order, which the GameDescriptors test checks.
    void TearDown() override {
        ps2_game_overrides::clearDescriptorsForTest();
        for (const Descriptor& d : saved) ps2_game_overrides::registerDescriptor(d);
    }

    std::vector<Descriptor> saved;

    // Applies for one load and gives back what went to standard output.
    std::string apply(const std::string& path, uint32_t entry, uint32_t crc, bool crcKnown) {
        testing::internal::CaptureStdout();
        ps2_game_overrides::applyMatching(runtime, path, entry, crc, crcKnown);
        return testing::internal::GetCapturedStdout();
    }

    PS2Runtime runtime;
};

TEST_F(Registry, MatchingRules) {
    struct Case {
        const char* what;
        Descriptor descriptor;
        std::string path;
        uint32_t entry;
        uint32_t crc;
        bool crcKnown;
        bool applied;
    };
    // A descriptor lists name, elfName, entry, crc and callback. A zero entry or crc, and a null
    // or empty elfName, place no condition on the load: the first row matches entry 0x100008 with
    // a descriptor entry of 0. A nonzero crc counts only if the load's crc is known, so equal
    // values with crcKnown false still do not match. File names are compared whole, without the
    // folder and without regard to case.
    const Case cases[] = {
        {"same name", {"n", "SLUS_999.99", 0, 0, applyFirst}, "/games/SLUS_999.99", 0x100008, 1, true, true},
        {"name in other case, other folder", {"n", "SLUS_999.99", 0, 0, applyFirst}, "x/y/slus_999.99", 1, 1, true, true},
        {"mixed case without folder", {"n", "SLUS_999.99", 0, 0, applyFirst}, "Slus_999.99", 1, 1, true, true},
        {"extra extension", {"n", "SLUS_999.99", 0, 0, applyFirst}, "/g/SLUS_999.99.elf", 1, 1, true, false},
        {"prefix", {"n", "SLUS_999.99", 0, 0, applyFirst}, "/g/XSLUS_999.99", 1, 1, true, false},
        {"name only in the folder", {"n", "SLUS_999.99", 0, 0, applyFirst}, "/SLUS_999.99/boot", 1, 1, true, false},
        {"empty elfName matches all", {"n", "", 0, 0, applyFirst}, "/g/ANY.ELF", 1, 1, false, true},
        {"null elfName matches all", {"n", nullptr, 0, 0, applyFirst}, "/g/ANY.ELF", 1, 1, false, true},
        {"path ending in separator keeps it", {"n", "dir/", 0, 0, applyFirst}, "dir/", 1, 1, true, true},
        {"entry equal", {"n", nullptr, 0x100008, 0, applyFirst}, "a", 0x100008, 0, false, true},
        {"entry differs", {"n", nullptr, 0x100008, 0, applyFirst}, "a", 0x100010, 0, false, false},
        {"crc equal and known", {"n", nullptr, 0, 0xCAFEF00D, applyFirst}, "a", 0, 0xCAFEF00D, true, true},
        {"crc equal but unknown", {"n", nullptr, 0, 0xCAFEF00D, applyFirst}, "a", 0, 0xCAFEF00D, false, false},
        {"crc differs", {"n", nullptr, 0, 0xCAFEF00D, applyFirst}, "a", 0, 0xCAFEF00E, true, false},
        {"crc 0 with unknown crc", {"n", nullptr, 0, 0, applyFirst}, "a", 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row must stand alone; a catch-all descriptor left from an earlier row would match
        // the later loads too.
        ps2_game_overrides::clearDescriptorsForTest();
        g_applied.clear();
        ps2_game_overrides::registerDescriptor(c.descriptor);
        const std::string out = apply(c.path, c.entry, c.crc, c.crcKnown);
        EXPECT_EQ(g_applied.size(), c.applied ? 1u : 0u);
        // A load without a match prints nothing at all, not even a summary with a count of 0.
        EXPECT_EQ(out, c.applied ? "[game_overrides] applying 'n'\n[game_overrides] applied 1 matching override(s).\n"
                                 : "");
    }
}

TEST_F(Registry, TwoMatchesApplyInOrderWithLinesInStdoutAndRuntimeLog) {
    // applySecond is registered first on purpose, so the expected "second", "first" can only come
    // from registration order. The descriptor between them names another executable and is passed
    // over without a line.
    ps2_game_overrides::registerDescriptor({"Second by name", "SLUS_999.99", 0, 0, applySecond});
    ps2_game_overrides::registerDescriptor({"other game", "SLES_000.00", 0, 0, applyFirst});
    ps2_game_overrides::registerDescriptor({nullptr, nullptr, 0, 0, applyFirst});
    // Taken before the apply, so that only the lines it writes are compared below.
    const uint64_t seq = lastLogSeq();
    const std::string out = apply("/iso/SLUS_999.99", 0x100008, 0, false);

    EXPECT_EQ(g_applied, (std::vector<std::string>{"second", "first"}));
    const std::vector<std::string> lines = {"[game_overrides] applying 'Second by name'\n",
                                            "[game_overrides] applying 'unnamed'\n",
                                            "[game_overrides] applied 2 matching override(s).\n"};
    EXPECT_EQ(out, lines[0] + lines[1] + lines[2]);
    // The log keeps one entry per line, newline included, with the same texts as standard output.
    EXPECT_EQ(runtimeLogSince(seq), lines);
}

TEST_F(Registry, RefusalsAndSilence) {
    // Nothing registered: not even the summary.
    EXPECT_EQ(apply("/iso/SLUS_999.99", 0, 0, false), "");

    testing::internal::CaptureStderr();
    ps2_game_overrides::registerDescriptor({"no apply", nullptr, 0, 0, nullptr});
    // The refusal is reported at registration, before any load is applied, and the descriptor is
    // not stored.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[game_overrides] ignoring descriptor with null apply callback.\n");
    EXPECT_TRUE(ps2_game_overrides::descriptors().empty());

    // An empty name is shown as unnamed; a descriptor that does not match logs nothing of its own.
    ps2_game_overrides::registerDescriptor({"", nullptr, 0, 0, applyFirst});
    ps2_game_overrides::registerDescriptor({"miss", "OTHER", 0, 0, applyFirst});
    EXPECT_EQ(apply("boot.elf", 0, 0, false),
              "[game_overrides] applying 'unnamed'\n[game_overrides] applied 1 matching override(s).\n");
}

// Registers from inside a callback. A registry lock held across the callback would hang here, and
// the list being walked must not be disturbed by the addition.
void registersAnother(PS2Runtime&) {
    g_applied.push_back("outer");
    ps2_game_overrides::registerDescriptor({"late", nullptr, 0, 0, applySecond});
}

TEST_F(Registry, ApplyMayRegisterWithoutDeadlockAndTheLateOneWaits) {
    ps2_game_overrides::registerDescriptor({"outer", nullptr, 0, 0, registersAnother});
    apply("a", 0, 0, false);
    // "late" has no conditions and would match this load, yet applySecond has not run: the pass
    // covers only what was registered when it began. The size of 2 below shows that it was kept
    // for a later one.
    EXPECT_EQ(g_applied, std::vector<std::string>{"outer"});
    EXPECT_EQ(ps2_game_overrides::descriptors().size(), 2u);
}

// Uses no fixture, since Registry would clear the very list that is examined here.
TEST(GameDescriptors, RegisteredAtStartInOrderForTheGamesExecutable) {
    const std::vector<Descriptor> list = ps2_game_overrides::descriptors();
    std::vector<std::string> names;
    for (const Descriptor& d : list) {
        // The null check has to come first, because a std::string cannot be built from a null
        // pointer. Descriptors for other executables are ignored, so adding one does not break
        // this test.
        if (d.elfName && std::string(d.elfName) == "SLUS_999.99") {
            names.push_back(d.name);
            // Zero entry and crc mean that the executable's name alone decides.
            EXPECT_EQ(d.entry, 0u);
            EXPECT_EQ(d.crc, 0u);
            EXPECT_NE(d.apply, nullptr);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Varnok 2 CRI ADX stereo fix", "Varnok 2 minimap ring trace",
                                                "Varnok 2 shoulder camera"}));
}

// Never called; it is only a second function to offer to replaceFunction.
void handlerProbe(uint8_t*, R5900Context*, PS2Runtime*) {}

TEST_F(Registry, BindAddressHandlerGivesReplaceFunctionsAnswer) {
    struct Case {
        uint32_t address;
        const char* name;
        bool expected;
        const char* stderrText;
    };
    // A null stderrText leaves the output unchecked. In the last two rows the name is what fails,
    // and the message gives the address in hexadecimal without padding.
    const Case cases[] = {
        {0x100008, "FlushCache", true, ""},
        {0x100010, "_printf", true, ""},
        {0x00000010, "FlushCache", false, nullptr},  // outside the table and every overlay
        {0x100008, "noSuchHandler", false, "[game_overrides] unresolved handler 'noSuchHandler' for address 0x100008\n"},
        {0x2613b0, "", false, "[game_overrides] unresolved handler '' for address 0x2613b0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Looked up separately, so that the function found in the table can be compared with the
        // one the name stands for.
        const auto resolved = ps2_runtime_calls::resolveHandlerByName(c.name);
        testing::internal::CaptureStderr();
        const bool bound = ps2_game_overrides::bindAddressHandler(runtime, c.address, c.name);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bound, c.expected);
        if (c.stderrText) {
            EXPECT_EQ(err, c.stderrText);
        }
        if (resolved && bound) {
            EXPECT_EQ(ps2TableFunction(c.address), *resolved);
        }
        // Has to follow the table check, since a successful call puts handlerProbe in place of the
        // handler just bound. It also shows that an address already replaced can be replaced
        // again.
        if (resolved) {
            // The same answer replaceFunction itself gives for that address.
            EXPECT_EQ(bound, runtime.replaceFunction(c.address, &handlerProbe));
        }
    }
}

}  // namespace
