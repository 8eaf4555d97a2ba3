// The program run in an empty working folder leaves it empty: card folders belong beside the
// executable and are made when a card is first used, not at the IOP's reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/disc/disc_test_support.h"
#include "tests/testkit/shell_run.h"

#if defined(KIVO_PORT_PATH)

namespace {

using namespace disc_test;

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

TEST(McPort, ARunLeavesNothingInTheWorkingFolder) {
    struct Case {
        const char* name;
        std::string elf;
    };
    std::vector<Case> cases = {{"missing executable", "/nonexistent"}};
#if defined(KIVO_SAMPLE_ELF)
    cases.push_back({"sample title", KIVO_SAMPLE_ELF});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir work;
        const std::string output = testkit::capture("cd " + quote(work.path()) +
                                                    " && env -u KIVO_MC_ROOT KIVO_MAX_FRAMES=3 KIVO_AUDIO=0 "
                                                    "SDL_AUDIODRIVER=dummy timeout -s KILL 120 " +
                                                    quote(KIVO_PORT_PATH) + " " + quote(c.elf));
        EXPECT_EQ(entriesOf(work.path()), std::vector<std::string>{}) << output;
    }
}

}  // namespace

#endif
