// The sample title's disc part in the real program: DATA/HELLO.TXT found and read from the disc folder
// and from the disc image with the same byte sum, and a save written, read back and listed on memory
// card 0, found again by a second run on the same card folder. Everything is read from the guest
// memory the program dumps once the part has finished.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/testkit/shell_run.h"

#ifdef KIVO_PORT_PATH

namespace {

using testkit::capture;
using testkit::readBytes;

namespace fs = std::filesystem;

constexpr uint32_t kPartData = 0x138000u;

struct PartRun {
    std::string output;
    std::vector<char> memory;
    uint32_t word(uint32_t offset) const {
        uint32_t value = 0;
        if (memory.size() >= kPartData + offset + 4) std::memcpy(&value, memory.data() + kPartData + offset, 4);
        return value;
    }
    std::string bytes(uint32_t offset, size_t n) const { return std::string(memory.data() + kPartData + offset, n); }
};

PartRun runSample(const fs::path& elf, const fs::path& cards, const fs::path& dump, const std::string& extra = "") {
    fs::remove(dump);
    PartRun run;
    run.output = capture("env KIVO_MAX_FRAMES=240 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_MC_ROOT='" + cards.string() +
                         "' KIVO_DUMP_RAM_WHEN='0x138000=0xD15C:" + dump.string() + "' " + extra +
                         " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" + elf.string() + "'");
    run.memory = readBytes(dump);
    return run;
}

uint32_t byteSum(const fs::path& path) {
    uint32_t sum = 0;
    for (char c : readBytes(path)) sum += static_cast<uint8_t>(c);
    return sum;
}

TEST(SampleDiscPart, ReadsTheDiscFileAndKeepsItsSave) {
    const fs::path temp = fs::temp_directory_path() / ("kivo_disc_part_" + std::to_string(::getpid()));
    fs::remove_all(temp);
    fs::create_directories(temp);
    const fs::path cards = temp / "cards" / "mc0";
    const fs::path hello = fs::path(KIVO_SOURCE_DIR) / "generated" / "sample" / "HELLO.TXT";
    const uint32_t expectedSum = byteSum(hello);

    // The disc folder beside the executable.
    const PartRun first = runSample(KIVO_SAMPLE_ELF, cards, temp / "first.bin");
    if (first.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    ASSERT_EQ(first.memory.size(), 0x2000000u) << first.output;
    EXPECT_EQ(first.word(0), 0xD15Cu);
    EXPECT_EQ(first.word(4), 1u) << "sceCdInit";
    EXPECT_EQ(first.word(8), 1u) << "found";
    EXPECT_EQ(first.word(12), 1u) << "read";
    EXPECT_EQ(first.word(0x14), fs::file_size(hello));
    EXPECT_EQ(first.word(0x18), 0x100000u) << "a loose file's first pseudo LBN";
    EXPECT_EQ(first.word(0x10), expectedSum);
    EXPECT_EQ(first.word(0x20), 0u) << "no save before the first run";
    EXPECT_EQ(first.word(0x24), 1u) << "descriptor";
    EXPECT_EQ(first.word(0x28), 48u);
    EXPECT_EQ(first.word(0x2C), 0u);
    EXPECT_EQ(first.word(0x34), 48u) << "read back";
    EXPECT_EQ(first.word(0x3C), 1u) << "listed";
    const std::string saved(readBytes(cards / "KIVOSAVE.BIN").data(), fs::file_size(cards / "KIVOSAVE.BIN"));
    EXPECT_EQ(saved, first.bytes(0xC0, 48)) << "the card file is the guest's buffer";
    EXPECT_EQ(first.bytes(0x100, 48), saved) << "and reads back the same";
    EXPECT_EQ(std::string(first.memory.data() + kPartData + 0x200 + 32), "KIVOSAVE.BIN") << "the listing's record";
    EXPECT_EQ(capture("md5sum < '" + (cards / "KIVOSAVE.BIN").string() + "'"),
              capture("dd if='" + (temp / "first.bin").string() + "' bs=1 skip=" + std::to_string(kPartData + 0xC0) +
                      " count=48 status=none | md5sum"));

    const PartRun second = runSample(KIVO_SAMPLE_ELF, cards, temp / "second.bin");
    ASSERT_EQ(second.memory.size(), 0x2000000u) << second.output;
    EXPECT_EQ(second.word(0x20), 1u) << "the first run's save is found";
    EXPECT_EQ(second.word(0x3C), 1u);

    // The disc image alone for this part: the executable in a folder without DATA (the other parts'
    // folders come along, since the guest file system serves cdrom0: from the folder only).
    const fs::path alone = temp / "alone";
    const fs::path sample = fs::path(KIVO_SAMPLE_ELF).parent_path();
    fs::create_directories(alone);
    fs::copy_file(KIVO_SAMPLE_ELF, alone / fs::path(KIVO_SAMPLE_ELF).filename());
    for (const auto& entry : fs::directory_iterator(sample)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name != "DATA" && name != "mc0" && name != "mc1") {
            fs::copy(entry.path(), alone / name, fs::copy_options::recursive);
        }
    }
    ASSERT_FALSE(fs::exists(alone / "DATA"));
    const fs::path iso = fs::path(KIVO_SAMPLE_ELF).parent_path() / "sample.iso";
    ASSERT_TRUE(fs::exists(iso));
    const PartRun image = runSample(alone / fs::path(KIVO_SAMPLE_ELF).filename(), cards, temp / "image.bin",
                                    "KIVO_CD_IMAGE='" + iso.string() + "'");
    ASSERT_EQ(image.memory.size(), 0x2000000u) << image.output;
    EXPECT_EQ(image.word(8), 1u);
    EXPECT_EQ(image.word(12), 1u);
    EXPECT_EQ(image.word(0x10), expectedSum) << "the same bytes from the image";
    // isoinfo's line for the file: "... [     33 00]  HELLO.TXT;1".
    const std::string listing = capture("isoinfo -l -i '" + iso.string() + "'");
    const size_t name = listing.find("]  HELLO.TXT;1");
    ASSERT_NE(name, std::string::npos) << listing;
    const size_t open = listing.rfind('[', name);
    EXPECT_EQ(image.word(0x18), std::stoul(listing.substr(open + 1))) << "the image's own sector";
    fs::remove_all(temp);
}

}  // namespace

#endif
