// Guest call profile: entry indices, marks, labels and the file it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/ps2_call_profile.h"

namespace {

using namespace kivo::coact;

// Feeds calls with chosen targets and vblank numbers into a Coact object and compares the
// tab-separated file it writes, byte for byte where the whole content matters. Settings name the
// file and the guest words that form the state, a GuestImage supplies those words, and count reads
// them and books the call under the current mark. The file appears either from count itself, once
// enough vblanks have passed, or from dumpNow at the end of a test that stays below that limit.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removes what an earlier run left, the .tmp file included, so that the tests' existence checks
// speak only of this run.
std::string profilePath(const char* name) {
    const std::string path = ::testing::TempDir() + "coact_" + name + ".tsv";
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".tmp");
    return path;
}

// dump leaves locking to its caller, so the object's mutex is held around it here.
void dumpNow(Coact& coact) {
    std::lock_guard<std::mutex> lock(coact.mutex);
    dump(coact);
}

// 32 MiB of zeroed guest memory.
struct GuestImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x2000000u, 0);
    // Stores little-endian, byte by byte, and masks each offset on its own: a word put at
    // 0x1FFFFFE has its upper two bytes at offsets 0 and 1.
    void put(uint32_t offset, uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes[(offset + k) & 0x1FFFFFFu] = static_cast<uint8_t>(value >> (8 * k));
    }
    const uint8_t* data() const { return bytes.data(); }
};

TEST(CallProfile, EntryIndicesCoverTwoCodeWindows) {
    struct Case {
        uint32_t target;
        std::optional<uint32_t> index;
    };
    // The windows are numbered without a gap: 0x7FFFFC is (0x7FFFFC - 0x100000) / 4 = 0x1BFFFF,
    // and 0x1F00000 follows with 0x1C0000. Targets are not masked, so the kseg0 form of a valid
    // entry has no index.
    const Case cases[] = {
        {0x000FFFFCu, std::nullopt}, {0x00100000u, 0u},          {0x007FFFFCu, 0x1BFFFFu},
        {0x00800000u, std::nullopt}, {0x01EFFFFCu, std::nullopt}, {0x01F00000u, 0x1C0000u},
        {0x01F9FFFCu, 0x1E7FFFu},    {0x01FA0000u, std::nullopt}, {0x80100000u, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(entryIndex(c.target), c.index) << std::hex << c.target;
    // Checks that entryAddress and entryIndex are inverses for each index; ASSERT stops at the
    // first mismatch instead of printing one line per entry.
    for (uint32_t i = 0; i < kEntryCount; ++i) ASSERT_EQ(entryIndex(entryAddress(i)), i) << i;
}

TEST(CallProfile, StateSpecParsing) {
    struct Case {
        const char* text;
        uint32_t address, words;
        bool depth;
    };
    // The address takes its base from the prefix, so 010 is octal 8. The word count is capped at
    // 8, and an absent or empty one gives 0.
    const Case cases[] = {
        {"0x3A0100", 0x3A0100u, 0, false}, {"0x3A0100:3", 0x3A0100u, 3, false}, {"0x3A0100:12", 0x3A0100u, 8, false},
        {"4096:2 depth", 4096u, 2, true},  {"0x20 depth", 0x20u, 0, true},      {"010:2", 8u, 2, false},
        {"0x40:", 0x40u, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings settings;
        parseStateSpec(c.text, settings);
        EXPECT_EQ(settings.stateAddress, c.address);
        EXPECT_EQ(settings.stateWords, c.words);
        EXPECT_EQ(settings.depth, c.depth);
    }
}

TEST(CallProfile, WithoutStateEverythingIsMarkZeroAndTheFirstDumpWaitsForVblank60) {
    Settings settings;
    settings.path = profilePath("nostate");
    Coact coact(settings);
    GuestImage image;
    // 0x00800000 and 0x01FA0000 lie just past the two windows; they are dropped and must not show
    // up in the file.
    const struct {
        uint32_t target;
        uint64_t vblank;
    } calls[] = {{0x00100010u, 1}, {0x01F9FFFCu, 2}, {0x00100010u, 3}, {0x00800000u, 4},
                 {0x01FA0000u, 5}, {0x00200000u, 59}};
    for (const auto& call : calls) count(coact, image.data(), call.target, call.vblank);
    EXPECT_FALSE(std::filesystem::exists(settings.path));

    count(coact, image.data(), 0x00100010u, 60);
    // The call that triggers the dump is already in it: 0x00100010 was called at vblanks 1, 3 and
    // 60. Rows follow the first call here, not the address, so 0x01f9fffc precedes 0x00200000.
    EXPECT_EQ(readFile(settings.path),
              "state\tentry\tcalls\n"
              "-#0\t0x00100010\t3\n"
              "-#0\t0x01f9fffc\t1\n"
              "-#0\t0x00200000\t1\n");
    EXPECT_FALSE(std::filesystem::exists(settings.path + ".tmp"));

    // The next periodic dump comes 60 vblanks after the last one, not after vblank 60 of the run.
    count(coact, image.data(), 0x00100010u, 119);
    // Still 3, since the call at 119 is counted but not yet written; the dump at 120 then shows 5.
    EXPECT_NE(readFile(settings.path).find("-#0\t0x00100010\t3\n"), std::string::npos);
    count(coact, image.data(), 0x00100010u, 120);
    EXPECT_NE(readFile(settings.path).find("-#0\t0x00100010\t5\n"), std::string::npos);
}

TEST(CallProfile, StateChangeClosesTheMarkAndStartsFromZero) {
    Settings settings;
    settings.path = profilePath("marks");
    settings.stateAddress = 0x80001000u;  // kseg0 form: masked into main memory
    // Two words, so that a change of the second one at 0x1004 alone counts as a new state.
    settings.stateWords = 2;
    Coact coact(settings);
    GuestImage image;
    image.put(0x1000, 1);
    image.put(0x1004, 0x2A);
    count(coact, image.data(), 0x00100000u, 1);
    count(coact, image.data(), 0x00100000u, 1);
    count(coact, image.data(), 0x00100004u, 1);
    image.put(0x1004, 0xBEEF);
    // The change is noticed by the next call, which already belongs to the new mark: this one
    // appears under 1.beef#1.
    count(coact, image.data(), 0x00100004u, 2);
    count(coact, image.data(), 0x00100008u, 2);
    image.put(0x1004, 0x2A);  // back to the first state: a new mark, not the old one reopened
    count(coact, image.data(), 0x00100000u, 3);
    dumpNow(coact);
    // A label is the state words in hex joined by dots, then # and the number of the mark. Equal
    // states therefore stay apart as 1.2a#0 and 1.2a#2.
    EXPECT_EQ(readFile(settings.path),
              "state\tentry\tcalls\n"
              "1.2a#0\t0x00100000\t2\n"
              "1.2a#0\t0x00100004\t1\n"
              "1.beef#1\t0x00100004\t1\n"
              "1.beef#1\t0x00100008\t1\n"
              "1.2a#2\t0x00100000\t1\n");
}

TEST(CallProfile, LabelsFollowStateWordsDepthAndWrap) {
    struct Case {
        const char* name;
        uint32_t address, words;
        bool depth;
        std::vector<uint32_t> values;  // stored from the state address on
        const char* label;
    };
    // With depth on, word 0 says how many of the following words are meaningful, and the rest read
    // as 0: {1, 7, 9} keeps the 7 and turns the 9 into 0. This keeps stale words above the current
    // depth from opening new marks.
    const Case cases[] = {
        {"depth 1 keeps one more word", 0x2000, 3, true, {1, 7, 9}, "1.7.0#0"},
        {"depth 0 keeps only word 0", 0x2000, 3, true, {0, 7, 9}, "0.0.0#0"},
        {"depth past the count keeps all", 0x2000, 3, true, {5, 7, 9}, "5.7.9#0"},
        {"no depth", 0x2000, 3, false, {1, 7, 9}, "1.7.9#0"},
        {"no leading zeros", 0x2000, 2, false, {0x00000FA0u, 0}, "fa0.0#0"},
        {"words wrap at the end of the image", 0x1FFFFFEu, 2, false, {0x12345678u, 0xCAFEu}, "12345678.cafe#0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.path = profilePath("labels");
        settings.stateAddress = c.address;
        settings.stateWords = c.words;
        settings.depth = c.depth;
        Coact coact(settings);
        GuestImage image;
        for (size_t k = 0; k < c.values.size(); ++k) image.put(c.address + 4u * static_cast<uint32_t>(k), c.values[k]);
        count(coact, image.data(), 0x00400000u, 0);
        dumpNow(coact);
        EXPECT_EQ(readFile(settings.path), std::string("state\tentry\tcalls\n") + c.label + "\t0x00400000\t1\n");
    }
}

TEST(CallProfile, SlicesStartNewMarksWithUnchangedState) {
    Settings settings;
    settings.path = profilePath("slices");
    // The slice is the vblank divided by this length, so 59 falls in slice 0 and 60 in slice 1. It
    // stands after the @ in the label.
    settings.sliceLength = 60;
    Coact coact(settings);
    GuestImage image;
    count(coact, image.data(), 0x00100000u, 59);
    count(coact, image.data(), 0x00100000u, 60);  // new slice, and the first dump
    EXPECT_EQ(readFile(settings.path),
              "state\tentry\tcalls\n"
              "-@0#0\t0x00100000\t1\n"
              "-@1#1\t0x00100000\t1\n");
}

TEST(CallProfile, UnwritableFileIsIgnored) {
    Settings settings;
    settings.path = ::testing::TempDir() + "no_such_dir/deeper/profile.tsv";
    Coact coact(settings);
    count(coact, nullptr, 0x00100000u, 0);  // no guest memory: the state reads as zeros
    dumpNow(coact);
    EXPECT_FALSE(std::filesystem::exists(settings.path));
    // The failed write loses nothing in memory: the one counted entry is still there.
    EXPECT_EQ(sparse(coact, false).size(), 1u);
}

TEST(CallProfile, OffWithoutOutputPath) {
    if (std::getenv("KIVO_COACT")) GTEST_SKIP() << "KIVO_COACT is set for this process";
    EXPECT_EQ(config(), nullptr);
    // Must return without touching the null guest memory. Vblank 1000 is far beyond the first
    // dump, so an active profile would try to write here.
    kivoCoactCount(nullptr, 0x00100000u, 1000);
}

}  // namespace
