// The real program on the sample title: the input script presses Start once the guest raises its ready
// word, and an open menu shows the guest a neutral pad. The guest's pad word is read from guest dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

namespace {

namespace fs = std::filesystem;

// Runs the built program on the sample title through a shell and judges it by its exit status, its
// log and a dump of guest memory. Each test passes its scenario as environment settings, with a
// dump that is written when the guest's pad word reaches the expected value, so the dump's
// existence already proves that the value was seen. The status stays -1 when the command could not
// be started or did not exit normally.
struct RunResult {
    int status = -1;
    std::string output;
};

// The settings are pasted into a shell command, so callers must quote values holding characters
// such as ? or |. A run that hangs is killed after 120 seconds, and stderr is merged into the
// output.
RunResult runPort(const std::string& environment) {
    const std::string command = "env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " + environment + " timeout -s KILL 120 '" +
                                KIVO_PORT_PATH + "' '" + KIVO_SAMPLE_ELF + "' 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// The guest address serves directly as the file offset. If the file is missing or ends before it,
// the marker 0xDEADBEEF comes back and matches no expected value.
uint32_t dumpWord(const fs::path& dump, uint32_t address) {
    std::ifstream in(dump, std::ios::binary);
    in.seekg(address);
    uint32_t v = 0xDEADBEEF;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
}

class PortInput : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kivo_port_input_" + std::to_string(::getpid()));
        // Clears leftovers first, so an old dump cannot satisfy the existence checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PortInput, ScriptPressesStartOnTheReadyWord) {
    const fs::path dump = dir / "start.bin";
    const RunResult run = runPort("KIVO_MAX_FRAMES=90 KIVO_INPUT_SCRIPT='?0x168000=1:start' KIVO_DUMP_RAM_WHEN='0x168004=0xFFF7:" +
                                  dump.string() + "'");
    // Checked before the status, so a machine without a display skips instead of failing.
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[input] '?0x168000=1:start' condition met at frame "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[pad2] read buttons=fff7"), std::string::npos) << run.output;
    ASSERT_TRUE(fs::exists(dump)) << run.output;
    EXPECT_EQ(dumpWord(dump, 0x168000), 1u);
    // A pressed button reads as a 0 bit: 0xFFF7 is 0xFFFF with bit 3, Start, cleared.
    EXPECT_EQ(dumpWord(dump, 0x168004), 0xFFF7u);
}

TEST_F(PortInput, OpenMenuShowsTheGuestANeutralPad) {
    const fs::path dump = dir / "menu.bin";
    // The script asks for Start and Cross, so a guest that still reads 0xFFFF shows the open menu
    // holding them back.
    const RunResult run = runPort("KIVO_MAX_FRAMES=90 KIVO_MENU_OPEN=1 KIVO_INPUT_SCRIPT='0+2000:start|cross' "
                                  "KIVO_DUMP_RAM_WHEN='0x168004=0xFFFF:" + dump.string() + "'");
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(fs::exists(dump)) << run.output;
    EXPECT_EQ(dumpWord(dump, 0x168004), 0xFFFFu);
    EXPECT_EQ(dumpWord(dump, 0x168020), 18u) << "a read that succeeded";
    // The guest may read before the host loop's first frame opens the menu; from then on it is neutral.
    const size_t last = run.output.rfind("[pad2] read buttons=");
    ASSERT_NE(last, std::string::npos) << run.output;
    // The 24 characters are the 20 of the prefix and four hex digits.
    EXPECT_EQ(run.output.substr(last, 24), "[pad2] read buttons=ffff") << run.output;
}

}  // namespace

#endif
