// The descriptor and settings files, and that a save never leaves a half-written file behind.
#include "launcher/launcher_files.h"

#include "launcher/games_database.h"
#include "tests/launcher/launcher_sandbox.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace launcher_test;
using namespace kivo::launcher;

// Runs the test body in a scratch folder that is the working directory, as the launcher home is.
class InScratchFolder : public ::testing::Test {
protected:
    // The folder name carries the test name and the process id, so tests running at the same time
    // in separate processes do not share files. The old working directory is read before anything
    // changes it, because TearDown must return there.
    void SetUp() override {
        previous = fs::current_path();
        folder = fs::temp_directory_path() /
                 ("kivo_launcher_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    void TearDown() override {
        // Leaves the scratch folder before deleting it, so the process never stands in a removed
        // directory.
        fs::current_path(previous);
        fs::remove_all(folder);
    }
    fs::path previous, folder;
};

// Only space, tab, CR and LF count as blanks: vertical tab and form feed stay in the text.
TEST(LauncherText, TrimAndLower) {
    EXPECT_EQ(trim(" \t\r\n a b \r\n"), "a b");
    EXPECT_EQ(trim(" \r\n\t"), "");
    EXPECT_EQ(trim("\va\f"), "\va\f");
    EXPECT_EQ(lower("SLUS_999.99 Ab"), "slus_999.99 ab");
}

TEST_F(InScratchFolder, DescriptorReading) {
    struct Case {
        const char* name;
        const char* text;
        std::map<std::string, std::string> values;
        std::vector<std::pair<std::string, std::string>> env;
    };
    // The maps and lists are compared whole, so a stray extra key fails a case as surely as a
    // missing one. "[broken" has neither a closing bracket nor "=" and yields nothing, while
    // "[broken=yes" is read as an ordinary key named "[broken".
    const Case cases[] = {
        {"env headers in any case", "[ENV]\nA=1\n[Env]\nB = 2\n[ env ]\nC=3\n", {}, {{"A", "1"}, {"B", "2"}}},
        {"later key wins, keys lower-cased", "Title = My Game\nTITLE=x\n", {{"title", "x"}}, {}},
        {"[] returns to the top", "[other]\nhidden=1\n[]\nserial = S\n", {{"serial", "S"}}, {}},
        {"comments, blanks and junk", "# c=1\n; d=2\n\nnoequals\n[broken\n[broken=yes\n", {{"[broken", "yes"}}, {}},
        {"CR LF lines", "serial=S\r\n[env]\r\nK = V \r\n", {{"serial", "S"}}, {{"K", "V"}}},
        {"env keeps duplicates and case", "[env]\nKivo=1\nKivo=2\n", {}, {{"Kivo", "1"}, {"Kivo", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "d.ini", c.text);
        const Ini ini = readIni(folder / "d.ini");
        EXPECT_EQ(ini.values, c.values);
        EXPECT_EQ(ini.env, c.env);
    }
    // A missing file reads as an empty Ini, so callers need no check of their own for it.
    EXPECT_TRUE(readIni(folder / "missing.ini").lines.empty());
}

TEST_F(InScratchFolder, DescriptorWriting) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // Reading takes the last of several equal keys, so writing must change that same line: with
    // iso=/a and iso=/b, changing the first would leave /b in force. The rewritten line ends in a
    // plain LF even where the old one ended in CR LF.
    const Case cases[] = {
        {"replaces the top-level key", "ISO = /old.iso\n", "iso=/new.iso\n"},
        {"inserts above the first header", "[env]\niso=/in/env\n", "iso=/new.iso\n[env]\niso=/in/env\n"},
        {"the line reading uses, the last; CR LF kept elsewhere", "title=T\r\niso=/a\r\niso=/b\r\n",
         "title=T\r\niso=/a\r\niso=/new.iso\n"},
        {"comments never match", "#iso=/c\n", "iso=/new.iso\n#iso=/c\n"},
        {"no file yet", nullptr, "iso=/new.iso\n"},
        {"a stray [ line is no header", "iso=/a\n[stray\niso=/b\n", "iso=/a\n[stray\niso=/new.iso\n"},
        {"[] returns to the top", "[env]\niso=/e\n[]\niso=/b\n", "[env]\niso=/e\n[]\niso=/new.iso\n"},
        {"a section's key is not the top-level one", "iso=/a\n[other]\niso=/o\n", "iso=/new.iso\n[other]\niso=/o\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no file yet" case, whose text is null, would find the file of the case
        // before it.
        fs::remove(folder / "d.ini");
        if (c.before) writeFile(folder / "d.ini", c.before);
        Ini ini = readIni(folder / "d.ini");
        writeKey(folder / "d.ini", ini, "iso", "/new.iso");
        EXPECT_EQ(readFile(folder / "d.ini"), c.after);
        // The Ini in memory is updated along with the file, so the caller can go on using it
        // without reading again.
        EXPECT_EQ(ini.values["iso"], "/new.iso");
        EXPECT_EQ(iniValue(readIni(folder / "d.ini"), "iso"), "/new.iso") << "the next start reads what was written";
    }
}

// A descriptor or settings file kept elsewhere and linked into the home stays linked when saved.
TEST_F(InScratchFolder, LinkedFilesStayLinked) {
    writeFile(folder / "kept" / "d.ini", "serial=S\n");
    writeFile(folder / "kept" / "mods.ini", "k=1\n");
    fs::create_symlink(folder / "kept" / "d.ini", folder / "d.ini");
    fs::create_directories(folder / "config");
    // A relative link target counts from the link's own folder, config, and not from the working
    // directory: "../kept/mods.ini" means kept/mods.ini in the scratch folder.
    fs::create_symlink(fs::path("..") / "kept" / "mods.ini", folder / "config" / "mods.ini");
    Ini ini = readIni(folder / "d.ini");
    writeKey(folder / "d.ini", ini, "iso", "/new.iso");
    writeSetting("k", "2");
    EXPECT_TRUE(fs::is_symlink(folder / "d.ini"));
    EXPECT_TRUE(fs::is_symlink(folder / "config" / "mods.ini"));
    EXPECT_EQ(readFile(folder / "kept" / "d.ini"), "iso=/new.iso\nserial=S\n");
    EXPECT_EQ(readFile(folder / "kept" / "mods.ini"), "k=2\n");
}

TEST_F(InScratchFolder, SharedSettings) {
    EXPECT_EQ(readSetting("k"), "");
    writeSetting("k", "1");
    // The scratch folder starts empty, so this save also had to create the config folder.
    EXPECT_EQ(readFile("config/mods.ini"), "k=1\n");
    writeFile("config/mods.ini", "# menu\nk=1\nother = x\n k = 2 \n[section]\n");
    // Settings differ from the descriptor: the first matching line wins and keys keep their case.
    // The write below changes both k lines, so the file holds a single value for the key
    // afterwards.
    EXPECT_EQ(readSetting("k"), "1");
    EXPECT_EQ(readSetting("K"), "");
    writeSetting("k", "3");
    EXPECT_EQ(readFile("config/mods.ini"), "# menu\nk=3\nother = x\nk=3\n[section]\n");
    EXPECT_EQ(readSetting("other"), "x");
}

// A save that dies or fails half-way leaves the old descriptor as it was.
TEST_F(InScratchFolder, SavesAreWhole) {
    const std::string oldText = "serial=SLUS_999.99\ntitle=Kept\n";
    const std::string big(200000, 'v');

    // Killed at any moment while saving in a loop: the file is always one whole version.
    writeFile(folder / "d.ini", oldText);
    // The child reports through this pipe once saving is well under way. A kill before the first
    // save would leave oldText alone, which the check below does not accept.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t saver = fork();
    if (saver == 0) {
        Ini ini = readIni(folder / "d.ini");
        for (int k = 0;; ++k) {
            writeKey(folder / "d.ini", ini, "iso", k % 2 ? big : "short");
            // k counts from 0, so the byte goes out after the 21st save, and the loop then runs on
            // until the kill.
            if (k == 20) (void)!write(ready[1], "x", 1);
        }
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(saver, SIGKILL);
    // Waits until the child is gone, so no further save can change the file while it is read.
    waitpid(saver, nullptr, 0);
    const std::string after = readFile(folder / "d.ini");
    // A key that was not in the file goes in as the first line, hence iso stands before the old
    // text in both versions.
    EXPECT_TRUE(after == "iso=short\n" + oldText || after == "iso=" + big + "\n" + oldText) << after.size();

    // The killed save may leave its temporary file; the failed saves below must not.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "d.ini") fs::remove(entry.path());
    }

    // A file size limit makes the write fail.
    writeFile(folder / "d.ini", oldText);
    const pid_t limited = fork();
    if (limited == 0) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write
        // returns an error and the save has to handle it. The limit of 1000 bytes lies far above
        // the old text and far below the 200000 bytes of the new value.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        Ini ini = readIni(folder / "d.ini");
        writeKey(folder / "d.ini", ini, "iso", big);
        // Leaves the child at once, without running the parent's exit handlers or the remaining
        // tests a second time.
        _exit(0);
    }
    waitpid(limited, nullptr, 0);
    EXPECT_EQ(readFile(folder / "d.ini"), oldText);

    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(folder)) leftovers += entry.path().filename() != "d.ini";
    EXPECT_EQ(leftovers, 0);

    // Root is not held back by permission bits, so the save would succeed and the case would prove
    // nothing.
    if (geteuid() != 0) {
        // No new file can be created in the folder now, though d.ini itself stays writable. A save
        // that fell back to writing in place would show up as changed text.
        chmod(folder.c_str(), 0555);
        Ini ini = readIni(folder / "d.ini");
        writeKey(folder / "d.ini", ini, "iso", "/x.iso");
        // Write permission comes back before the checks, since TearDown has to delete the files in
        // the folder.
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(readFile(folder / "d.ini"), oldText);
        // The chosen value still holds for this run, even though it could not be stored.
        EXPECT_EQ(ini.values["iso"], "/x.iso");
    }
}

TEST(GamesDatabase, Lookup) {
    struct Case {
        const char* serial;
        const char* title;
    };
    // The lookup is exact: a change of case, a space at either end or a missing last digit finds
    // nothing, and the result is then null and not an empty string.
    const Case cases[] = {
        {"SKVO-00001", "Kivo Sample Title (USA)"},
        {"SKVO-00002", "Kivo Sample Title II (USA)"},  // listed twice: the first row wins
        {"?", "Kivo Test Disc (USA) (Demo)"},
        {"SLUS-99999", nullptr},
        {"skvo-00001", nullptr},
        {" SKVO-00001", nullptr},
        {"SKVO-00001 ", nullptr},
        {"SKVO-0000", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const char* title = getGameName(c.serial);
        if (!c.title) {
            EXPECT_EQ(title, nullptr);
        } else {
            ASSERT_NE(title, nullptr);
            EXPECT_STREQ(title, c.title);
        }
    }
    // This compares addresses, not text: equal serials must give the same stored title, even when
    // the argument is a temporary string.
    EXPECT_EQ(getGameName("SKVO-00001"), getGameName(std::string("SKVO-") + "00001"));
}

}  // namespace
