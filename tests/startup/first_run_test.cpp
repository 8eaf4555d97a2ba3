// What a first run shows when something is wrong around the program rather than in the game: no
// display, a disc image that cannot serve the disc, an executable that the build holds no translated
// code for.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/testkit/shell_run.h"

namespace {

namespace fs = std::filesystem;
using testkit::CommandRun;
using testkit::runCommand;
using testkit::scratchDir;
using testkit::capture;
using testkit::readBytes;

}  // namespace

#ifdef KIVO_PORT_PATH

namespace {

CommandRun runPort(const std::string& elf, const std::string& environment = "") {
    return runCommand("env " + environment + " KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy '" KIVO_PORT_PATH "' '" + elf + "'");
}

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

}  // namespace

// A program that cannot open its window must not run its frame loop for no frames and call it a
// success: it ends with status 1 and says how to run it without a display.
TEST(FirstRun, NoDisplayEndsWithStatusOneAndNamesXvfb) {
    const CommandRun run = runPort(KIVO_SAMPLE_ELF, "-u DISPLAY -u WAYLAND_DISPLAY KIVO_MAX_FRAMES=30");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.has("[window] cannot open the game window")) << run.output;
    EXPECT_TRUE(run.has("xvfb-run -a")) << run.output;
    EXPECT_TRUE(run.has("Failed to initialize PS2 runtime")) << run.output;
    EXPECT_FALSE(run.has("Starting execution")) << run.output;
}

// Every kind of unusable image is named on one line after "Using CD image ", and the run then takes
// the disc's files from the folder beside the executable, which serves the disc part's read there.
// A truncated image stays in use, and a read past its end is an error, not a fall back to the folder.
TEST(FirstRun, UnusableDiscImagesSayWhyAndNameTheFolder) {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display";
    const fs::path temp = scratchDir("kivo_first_run_cd");
    const fs::path iso = fs::path(KIVO_SAMPLE_ELF).parent_path() / "sample.iso";
    const std::vector<char> image = readBytes(iso);
    ASSERT_GT(image.size(), 40u * 2048u);
    auto write = [&](const std::string& name, const std::vector<char>& bytes) {
        std::ofstream(temp / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return (temp / name).string();
    };
    const std::string junk = write("junk.iso", std::vector<char>(40 * 2048, 'x'));
    const std::string shortImage = write("short.iso", std::vector<char>(image.begin(), image.begin() + 10 * 2048));
    const std::string unreadable = write("unreadable.iso", image);
    ::chmod(unreadable.c_str(), 0);
    fs::create_directories(temp / "folder.iso");
    const std::string folderBeside = fs::path(KIVO_SAMPLE_ELF).parent_path().lexically_normal().string();

    struct Case {
        const char* name;
        std::string image;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"missing", (temp / "missing.iso").string(), "No such file or directory"},
        {"a folder", (temp / "folder.iso").string(), "it is a folder, not an image file"},
        {"not ISO 9660", junk, "it is not an ISO 9660 image (no volume descriptor in sector 16)"},
        {"cut before its volume descriptor", shortImage, "it is not an ISO 9660 image (no volume descriptor in sector 16)"},
        {"unreadable", unreadable, "Permission denied"},
    };
    const fs::path dump = temp / "disc.bin";
    // No frame limit: the title ends itself after its own 240 frames, however slowly the host presents.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root reads any file whatever its mode.
        if (c.image == unreadable && ::geteuid() == 0) continue;
        fs::remove(dump);
        const CommandRun run = runPort(KIVO_SAMPLE_ELF, "KIVO_MAX_FRAMES=0 KIVO_MC_ROOT='" + (temp / "cards").string() +
                                                     "' KIVO_DUMP_RAM_WHEN='0x138000=0xD15C:" + dump.string() +
                                                     "' KIVO_CD_IMAGE='" + c.image + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.has("Using CD image " + c.image + "\n")) << run.output;
        EXPECT_TRUE(run.has("[cd] cannot use the disc image " + c.image + ": " + c.why +
                            "; the disc's files are read from the folder beside the ELF (" + folderBeside +
                            ") instead\n"))
            << run.output;
        const std::vector<char> memory = readBytes(dump);
        ASSERT_EQ(memory.size(), 0x2000000u) << run.output;
        uint32_t read = 0;
        std::memcpy(&read, memory.data() + 0x138000 + 12, 4);
        EXPECT_EQ(read, 1u) << "the disc part's read, from the folder";
    }

    // The executable alone in a folder without the disc's DATA, and an image cut after its directories:
    // the file is found in the image, and its read past the end fails.
    const fs::path alone = temp / "alone";
    fs::create_directories(alone);
    const fs::path elf = alone / fs::path(KIVO_SAMPLE_ELF).filename();
    fs::copy_file(KIVO_SAMPLE_ELF, elf);
    for (const char* folder : {"MODULES", "OVERLAY"}) {
        fs::copy(fs::path(KIVO_SAMPLE_ELF).parent_path() / folder, alone / folder, fs::copy_options::recursive);
    }
    // isoinfo's line for the file: "... [     33 00]  HELLO.TXT;1".
    const std::string listing = capture("isoinfo -l -i '" + iso.string() + "'");
    const size_t name = listing.find("]  HELLO.TXT;1");
    ASSERT_NE(name, std::string::npos) << listing;
    const unsigned long helloSector = std::stoul(listing.substr(listing.rfind('[', name) + 1));
    const std::string truncated =
        write("truncated.iso", std::vector<char>(image.begin(), image.begin() + static_cast<long>(helloSector) * 2048));
    fs::remove(dump);
    const CommandRun run = runPort(elf.string(), "KIVO_MAX_FRAMES=0 KIVO_MC_ROOT='" + (temp / "cards").string() +
                                              "' KIVO_DUMP_RAM_WHEN='0x138000=0xD15C:" + dump.string() +
                                              "' KIVO_CD_IMAGE='" + truncated + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.has("[cd] the disc image " + truncated + " is truncated: it holds " + std::to_string(helloSector) +
                        " of the " + std::to_string(image.size() / 2048) + " sectors its volume gives; reads from sector " +
                        std::to_string(helloSector) + " on fail\n"))
        << run.output;
    const std::vector<char> memory = readBytes(dump);
    ASSERT_EQ(memory.size(), 0x2000000u) << run.output;
    uint32_t found = 0, read = 0;
    std::memcpy(&found, memory.data() + 0x138000 + 8, 4);
    std::memcpy(&read, memory.data() + 0x138000 + 12, 4);
    EXPECT_EQ(found, 1u) << "found in the image's directory";
    EXPECT_EQ(read, 0u) << "its sectors lie past the end";
    fs::remove_all(temp);
}

// The likeliest first mistake: the default build (the sample's code) run on another game's executable.
TEST(FirstRun, ExecutableWithoutTranslatedCodeNamesTheBuildsTitle) {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display";
    const CommandRun run = runPort(KIVO_UNTRANSLATED_ELF, "KIVO_MAX_FRAMES=0");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.has("Error: No exact recompiled function for guest PC 0x1f0000 tableBase=0x")) << run.output;
    EXPECT_TRUE(run.has("No translated code for the entry point 0x1f0000 of " KIVO_UNTRANSLATED_ELF
                        ": this build holds the translated code of the bundled sample title SKVO-00001 (SKVO_000.01); "
                        "build port for this game with cmake -DKIVO_GENERATED_DIR="))
        << run.output;
    EXPECT_FALSE(run.has("Starting execution")) << run.output;
}

#endif  // KIVO_PORT_PATH
