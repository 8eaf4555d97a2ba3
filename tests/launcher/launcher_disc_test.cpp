// The disc check over crafted images, the boot-file copy, and digests through md5sum.
#include "launcher/launcher_disc.h"

#include "tests/launcher/launcher_sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/testkit/child_process.h"

namespace {

using namespace launcher_test;
using namespace kivo::launcher;

const std::string kSerial = "SLUS_999.99";

std::string wrongGame(const fs::path& image, const std::string& boot) {
    return image.string() + " is not the right game: its boot file is " + boot + ", this build needs " + kSerial + ".";
}

std::string notAnImage(const fs::path& image) { return image.string() + " is not a PS2 DVD image (.iso, ISO9660)."; }

TEST(LauncherDisc, CheckImageTexts) {
    struct Case {
        const char* image;
        std::string serial;
        std::string expected;  // "@" stands for the image path
    };
    const fs::path missing = fixture("missing.iso");
    const std::vector<Case> cases = {
        {"good.iso", kSerial, ""},
        {"good.iso", "slus_999.99", ""},
        {"good.iso", "SLUS_999.98", fixture("good.iso").string() + " is not the right game: its boot file is SLUS_999.99, "
                                                                  "this build needs SLUS_999.98."},
        {"spaced.iso", kSerial, ""},                                       // BOOT line first, then spaced lower-case boot2
        {"other_game.iso", kSerial, wrongGame(fixture("other_game.iso"), "SLUS_999.98")},
        {"nocnf.iso", kSerial, wrongGame(fixture("nocnf.iso"), "missing")},
        {"nocnf.iso", "", ""},
        {"nested.iso", kSerial, wrongGame(fixture("nested.iso"), "missing")},
        {"big_cnf.iso", kSerial, wrongGame(fixture("big_cnf.iso"), "missing")},
        {"raw2352.iso", kSerial, notAnImage(fixture("raw2352.iso"))},
        {"type2.iso", kSerial, notAnImage(fixture("type2.iso"))},
        {"short.iso", kSerial, notAnImage(fixture("short.iso"))},
        {"missing.iso", kSerial, "Cannot open " + missing.string() + "."},
        {"many_dirs.iso", kSerial, ""},
        {"bad_records.iso", kSerial, ""},
        {"bad_records2.iso", kSerial, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<IsoFile> files;
        EXPECT_EQ(checkImage(fixture(c.image), c.serial, files), c.expected);
    }
}

std::string damaged(const fs::path& image, const std::string& why) {
    return image.string() + " is a damaged disc image: " + why + ".";
}

// Directory trees that lead back into themselves or nest past any disc's, checked in a child with a
// capped address space: a walk that multiplies its queue fails there with bad_alloc instead of taking
// the machine's memory.
TEST(LauncherDisc, DamagedTreesChild) {
    if (!std::getenv("KIVO_LAUNCHER_DAMAGED_CHILD")) GTEST_SKIP() << "runs in LauncherDisc.DamagedTreesAreReported";
    ASSERT_TRUE(child_process::limitAddressSpace(rlim_t(1) << 30));
    for (const char* image : {"cycle.iso", "fanout.iso", "self_link.iso", "deep.iso", "long_path.iso", "overlap.iso"}) {
        std::vector<IsoFile> files;
        std::printf("%s => %s\n", image, checkImage(fixture(image), kSerial, files).c_str());
    }
}

TEST(LauncherDisc, DamagedTreesAreReported) {
    const child_process::Result child =
        child_process::runThisTestBinary("LauncherDisc.DamagedTreesChild", {"KIVO_LAUNCHER_DAMAGED_CHILD=1"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const std::string backLink = "a folder on it leads back to a folder already listed";
    const std::string tooDeep = "its folders nest deeper than any disc's";
    const struct {
        const char* image;
        std::string why;
    } table[] = {{"cycle.iso", backLink}, {"fanout.iso", backLink}, {"self_link.iso", backLink},
                 {"deep.iso", tooDeep},   {"long_path.iso", tooDeep},
                 {"overlap.iso", "its folders take more room than the whole image"}};
    for (const auto& row : table) {
        const std::string line = std::string(row.image) + " => " + damaged(fixture(row.image), row.why) + "\n";
        EXPECT_NE(child.output.find(line), std::string::npos) << line << child.output;
    }
}

// Files of a damaged image that all point at the same data would be copied again and again: the copies
// stop where they would outgrow the image.
TEST(LauncherDisc, BootFileCopiesNeverOutgrowTheImage) {
    Sandbox box("disc_copy_cap", 0);
    std::vector<IsoFile> files;
    ASSERT_EQ(checkImage(fixture("good.iso"), kSerial, files), "");
    const IsoFile boot = files[1];
    ASSERT_EQ(boot.path, "SLUS_999.99");
    std::vector<IsoFile> shared;
    for (int k = 0; k < 100; ++k) shared.push_back({"C" + std::to_string(k), boot.sector, 4096});
    const fs::path disc = box.home / "disc";
    EXPECT_FALSE(copyBootFiles(fixture("good.iso"), shared, disc));
    uint64_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(disc)) {
        if (entry.is_regular_file()) written += entry.file_size();
    }
    EXPECT_LE(written, fs::file_size(fixture("good.iso")));
    // The honest list still copies.
    EXPECT_TRUE(copyBootFiles(fixture("good.iso"), files, disc));
}

TEST(LauncherDisc, FileList) {
    std::vector<IsoFile> files;
    ASSERT_EQ(checkImage(fixture("good.iso"), kSerial, files), "");
    std::vector<std::string> paths;
    for (const IsoFile& f : files) paths.push_back(f.path + ":" + std::to_string(f.size));
    EXPECT_EQ(paths, (std::vector<std::string>{"SYSTEM.CNF:57", "SLUS_999.99:512", "DATA/README.TXT:8", "DATA/NAME:5"}));

    // The walk stops after 4095 directories; the root's own files are all there.
    ASSERT_EQ(checkImage(fixture("many_dirs.iso"), kSerial, files), "");
    std::size_t inRoot = 0;
    for (const IsoFile& f : files) inRoot += f.path.find('/') == std::string::npos;
    EXPECT_EQ(inRoot, 2u);
    EXPECT_EQ(files.size(), 2u + 4094u);

    // A broken record ends its sector: nothing after it is listed.
    for (const char* image : {"bad_records.iso", "bad_records2.iso"}) {
        ASSERT_EQ(checkImage(fixture(image), kSerial, files), "");
        ASSERT_EQ(files.size(), 1u) << image;
        EXPECT_EQ(files[0].path, "SYSTEM.CNF");
    }
}

TEST(LauncherDisc, BootFilesStayInsideTheBootFolder) {
    Sandbox box("disc_hostile", 0);
    writeFile(box.root / "canary", "untouched");
    std::vector<IsoFile> files;
    ASSERT_EQ(checkImage(fixture("hostile.iso"), kSerial, files), "");
    const fs::path disc = box.home / "disc";
    ASSERT_TRUE(copyBootFiles(fixture("hostile.iso"), files, disc));
    EXPECT_EQ(readFile(disc / "SLUS_999.99"), "boot");
    EXPECT_EQ(readFile(disc / "a" / "b"), "slash");
    EXPECT_EQ(readFile(box.root / "canary"), "untouched");
    // Nothing but the boot folder appeared anywhere in the sandbox.
    for (const auto& entry : fs::recursive_directory_iterator(box.root)) {
        const fs::path p = entry.path();
        const bool inside = p.string().rfind(disc.string(), 0) == 0 || p == disc;
        EXPECT_TRUE(inside || p == box.root / "canary" || p == box.home || p.parent_path() == box.root ||
                    p.parent_path() == box.bin)
            << p;
    }

    // A link planted in the boot folder is not written through.
    fs::remove_all(disc);
    fs::create_directories(disc);
    fs::create_symlink(box.outside, disc / "DATA");
    fs::create_symlink(box.outside / "elf", disc / "SLUS_999.99");
    ASSERT_EQ(checkImage(fixture("good.iso"), kSerial, files), "");
    ASSERT_TRUE(copyBootFiles(fixture("good.iso"), files, disc));
    EXPECT_TRUE(fs::is_empty(box.outside));
    EXPECT_FALSE(fs::is_symlink(disc / "SLUS_999.99"));
}

TEST(LauncherDisc, ChangedImageIsCopiedAgain) {
    Sandbox box("disc_manifest", 0);
    const fs::path disc = box.home / "disc";
    const fs::path image = box.home / "game.iso";
    fs::copy_file(fixture("good.iso"), image);
    std::vector<IsoFile> files;
    ASSERT_EQ(checkImage(image, kSerial, files), "");
    ASSERT_TRUE(copyBootFiles(image, files, disc));
    const std::string first = readFile(disc / "SLUS_999.99");
    EXPECT_EQ(first.substr(0, 8), "ELF-ONE!");

    // Same image again: nothing rewritten (a marker in the copy survives).
    writeFile(disc / "SLUS_999.99", std::string(first.size(), 'M'));
    ASSERT_TRUE(copyBootFiles(image, files, disc));
    EXPECT_EQ(readFile(disc / "SLUS_999.99"), std::string(first.size(), 'M'));

    // Another image of the same size under the same name: its bytes are copied.
    fs::copy_file(fixture("good_other.iso"), image, fs::copy_options::overwrite_existing);
    ASSERT_EQ(checkImage(image, kSerial, files), "");
    ASSERT_TRUE(copyBootFiles(image, files, disc));
    std::vector<IsoFile> other;
    EXPECT_EQ(readFile(disc / "SLUS_999.99").substr(0, 8), "ELF-TWO!");

    // A cut-short image fails the copy.
    fs::resize_file(image, 40 * 1024);
    fs::remove_all(disc);
    EXPECT_FALSE(copyBootFiles(image, files, disc));
}

TEST(LauncherDisc, Md5OfAnyName) {
    Sandbox box("disc_md5", 0);
    ASSERT_EQ(setenv("PATH", box.bin.c_str(), 1), 0);
    const fs::path odd = box.root / "it's \\ a\nname.iso";
    writeFile(odd, "abc");
    EXPECT_EQ(md5Of(odd, "", ""), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Of(box.root / "missing", "", ""), "");
    fs::remove(box.bin / "md5sum");
    EXPECT_EQ(md5Of(odd, "", ""), "");
}

}  // namespace
