// The patch step with the real xdelta3 and unzip, a fake progress dialog, and tools that fail.
#include "launcher/launcher_patch.h"

#include "launcher/launcher_disc.h"
#include "launcher/launcher_shortcut.h"
#include "tests/launcher/launcher_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace launcher_test;
using namespace kivo::launcher;

// Points PATH at one folder for as long as the object lives and restores the earlier text when it
// goes, so an ASSERT that leaves a test body early still puts PATH back.
class PathSwap {
public:
    // The old value is copied before setenv runs, because getenv's pointer leads into the
    // environment that is about to change. An unset PATH is kept as empty text, since a
    // std::string cannot be built from null.
    explicit PathSwap(const fs::path& bin) : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", bin.c_str(), 1);
    }
    ~PathSwap() { setenv("PATH", old.c_str(), 1); }

private:
    std::string old;
};

TEST(LauncherPatch, SpaceAndTools) {
    // The second argument is the free space, which must cover the size plus this margin; exactly
    // enough passes. The result is the whole need rounded up, not the shortfall: 4500000000 +
    // 268435456 is 4768435456, so one byte too few still reports 5.
    const uint64_t margin = 268435456;
    EXPECT_EQ(gigabytesMissing(1000, 1000 + margin), std::nullopt);
    EXPECT_EQ(gigabytesMissing(1000, 999 + margin), 1u);
    EXPECT_EQ(gigabytesMissing(1073741824, 0), 2u);
    EXPECT_EQ(gigabytesMissing(4500000000ull, 4768435455ull), 5u);
    EXPECT_EQ(gigabytesMissing(4500000000ull, 4768435456ull), std::nullopt);

    // A tool's command line is the prefix words, then the program, which is joined to the tools
    // folder when one is set and left as a bare name for PATH otherwise.
    EXPECT_EQ(tool({}, "unzip"), (std::vector<std::string>{"unzip"}));
    EXPECT_EQ(tool({"/opt/tools", {}}, "unzip"), (std::vector<std::string>{"/opt/tools/unzip"}));
    EXPECT_EQ(tool({"", {"nice", "-n", "5"}}, "xdelta3"), (std::vector<std::string>{"nice", "-n", "5", "xdelta3"}));
    // The variable is split at blanks alone. Leading and doubled blanks give no empty words, and
    // the semicolon stays an ordinary word because no shell reads it.
    setenv("KIVO_LAUNCHER_TOOL_PREFIX", "  firejail  --quiet ; rm ", 1);
    EXPECT_EQ(toolSettingsFromEnvironment().prefix, (std::vector<std::string>{"firejail", "--quiet", ";", "rm"}));
    unsetenv("KIVO_LAUNCHER_TOOL_PREFIX");

    // A plain name is one path component, so the empty name, the two dot names and names with a
    // slash are refused.
    for (const char* name : {"game.iso", "a b.iso"}) EXPECT_TRUE(isPlainFileName(name)) << name;
    for (const char* name : {"", ".", "..", "../x.iso", "/tmp/x.iso", "d/x.iso"}) EXPECT_FALSE(isPlainFileName(name)) << name;
}

TEST(LauncherPatch, ApplyCases) {
    const std::string wanted = readFile(fixture("good_other.iso"));
    struct Case {
        const char* name;
        const char* patch;       // fixture file, copied under `as`
        const char* as;
        std::string member;
        std::string md5In, md5Out;
        // Replies for the fake dialog, one per line in the order they are used.
        std::vector<std::string> answers;
        bool ok;
        std::string dialogText;  // a text the error dialog must show
    };
    // An empty digest means no check. "@in" and "@out" are replaced in the loop by digests
    // computed from the real files.
    const std::vector<Case> cases = {
        {"xdelta", "good.xdelta", "p.xdelta", "", "", "", {"0"}, true, ""},
        {"zip", "good.zip", "p.zip", "", "", "", {"0"}, true, ""},
        {"ZIP in capitals", "good.zip", "P.ZIP", "", "", "", {"0"}, true, ""},
        {"zip with member", "good_member.zip", "m.zip", "final.delta", "", "", {"0"}, true, ""},
        {"zip without its member", "good_member.zip", "m.zip", "", "", "", {"0", "0"}, false,
         "Could not apply Fix (m.zip).\nIs it the right file?\n\nThe game will start with the original version."},
        {"not a delta", "good.iso", "junk.xdelta", "", "", "", {"0", "0"}, false, "Could not apply Fix (junk.xdelta)."},
        {"input digest", "good.xdelta", "p.xdelta", "", "00000000000000000000000000000000", "", {"0", "0"}, false,
         "Your disc image is not the one Fix was made for\n(its MD5 should be 00000000000000000000000000000000).\n\nThe "
         "game will start with the original version."},
        {"output digest", "good.xdelta", "p.xdelta", "", "", "11111111111111111111111111111111", {"0", "0", "0"}, false,
         "The patched image did not come out as expected (MD5).\nIs it Fix?\n\nThe game will start with the original "
         "version."},
        {"digests match", "good.xdelta", "p.xdelta", "", "@in", "@out", {"0", "0", "0"}, true, ""},
        {"progress quits early", "good.xdelta", "p.xdelta", "", "", "", {"quit"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names its folder. The subtraction works only because c is a reference
        // into the vector, not a copy.
        Sandbox box(std::string("patch_") + std::to_string(&c - cases.data()));
        // applyPatch runs inside this process, so its tools are looked up through the process's
        // own PATH. Declared after the sandbox, the swap is undone before the folder is removed.
        PathSwap swap(box.bin);
        const fs::path image = box.home / "user image.iso";
        fs::copy_file(fixture("good.iso"), image);
        const fs::path patch = box.outside / c.as;
        fs::copy_file(fixture(c.patch), patch);
        // An earlier result and a leftover partial file are both in place beforehand: a failure
        // must keep the first, a success must replace it.
        writeFile(box.home / "fixed.iso", "OLD");
        writeFile(box.home / "fixed.iso.part", "LEFTOVER");
        box.answers(c.answers);
        PatchSpec spec;
        spec.name = "Fix";
        spec.image = "fixed.iso";
        spec.member = c.member;
        spec.md5In = c.md5In == "@in" ? md5Of(image, "", "") : c.md5In;
        spec.md5Out = c.md5Out == "@out" ? md5Of(fixture("good_other.iso"), "", "") : c.md5Out;
        const fs::path result = applyPatch("Game", spec, image, patch, box.home, {});
        // A leftover partial file goes once the run starts, that is after the input digest.
        EXPECT_EQ(fs::exists(box.home / "fixed.iso.part"), std::string(c.name) == "input digest");
        // The user's own image stays byte for byte the same in every case, since the result goes
        // to a separate file.
        EXPECT_EQ(readFile(image), readFile(fixture("good.iso")));
        if (c.ok) {
            EXPECT_EQ(result, box.home / "fixed.iso");
            // The comparison is made outside the macro so that a mismatch does not print two whole
            // images.
            EXPECT_TRUE(readFile(box.home / "fixed.iso") == wanted) << "patched image differs";
        } else {
            EXPECT_TRUE(result.empty());
            EXPECT_EQ(readFile(box.home / "fixed.iso"), "OLD");
            // The bracket is left open on purpose of matching a prefix: a case may give just the
            // first sentence of the dialog's text.
            EXPECT_NE(box.dialogLog().find("[--text=" + c.dialogText), std::string::npos) << box.dialogLog();
        }
        // The run with the early quit and those with an input digest are left out; in the others
        // the progress dialog must have been started with exactly these arguments and fed up to
        // 100.
        if (c.answers.front() == "0" && c.md5In.empty()) {
            EXPECT_NE(box.dialogLog().find("zenity [--progress] [--auto-close] [--no-cancel] [--width=480] [--title=Game] "
                                           "[--text=Applying Fix (a few minutes)]"),
                      std::string::npos)
                << box.dialogLog();
            EXPECT_NE(box.progress().find("100\n"), std::string::npos);
        }
    }
}

// A decoder that dies of a signal is a failure, reported, and the step does not wait for ever.
TEST(LauncherPatch, KilledPipeline) {
    for (const char* as : {"p.xdelta", "p.zip"}) {
        SCOPED_TRACE(as);
        Sandbox box(std::string("patch_killed_") + as);
        PathSwap swap(box.bin);
        const fs::path tools = box.root / "tools";
        // The shell kills itself, so the decoder ends by a signal and has no exit status to read.
        writeFile(tools / "xdelta3", "#!/bin/sh\nkill -9 $$\n");
        fs::permissions(tools / "xdelta3", fs::perms::owner_all);
        // The tools folder applies to unzip as well as xdelta3. With a working unzip there, the
        // zip case fails in the decoder and not for lack of an unpacker.
        fs::create_symlink(box.bin / "unzip", tools / "unzip");
        const fs::path image = box.home / "game.iso";
        fs::copy_file(fixture("good.iso"), image);
        fs::copy_file(fixture(std::string(as) == "p.zip" ? "good.zip" : "good.xdelta"), box.outside / as);
        box.answers({"0", "0"});
        PatchSpec spec;
        spec.name = "Fix";
        spec.image = "fixed.iso";
        EXPECT_TRUE(applyPatch("Game", spec, image, box.outside / as, box.home, {tools.string(), {}}).empty());
        EXPECT_NE(box.dialogLog().find("[--text=Could not apply Fix (" + std::string(as) + ")."), std::string::npos)
            << box.dialogLog();
        // No earlier result existed here, so a failed run must leave neither the image nor its
        // partial file.
        EXPECT_FALSE(fs::exists(box.home / "fixed.iso"));
        EXPECT_FALSE(fs::exists(box.home / "fixed.iso.part"));
    }
}

TEST(LauncherShortcut, EntriesFollowTheDesktopEntryRules) {
    Sandbox box("shortcut", 0);
    setenv("HOME", box.user.c_str(), 1);
    unsetenv("KIVO_LAUNCHER_ICON");
    unsetenv("APPIMAGE");
    setenv("XDG_DATA_HOME", (box.root / "data").c_str(), 1);
    // Without APPIMAGE there is no program to point at: the call fails before it creates even the
    // data folder.
    EXPECT_FALSE(createShortcut("Game", "Game"));
    EXPECT_FALSE(fs::exists(box.root / "data"));

    // The titles try to add lines or climb out of the folder; the paths hold characters with a
    // meaning in an Exec line, such as quotes, backslash, dollar and percent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Kivo Game", "/opt/Kivo Game.AppImage"},
        {"Evil\nExec=rm -rf ~\n[Desktop Entry]", "/opt/a\"b`c$d\\e%f.AppImage"},
        {"../../etc/x", "/home/u/it's 100%.AppImage"},
        {" leading blank\ttab\\slash", "/tmp/new\nline.AppImage"},
    };
    for (const auto& [title, appImage] : cases) {
        SCOPED_TRACE(title);
        setenv("APPIMAGE", appImage.c_str(), 1);
        ASSERT_TRUE(createShortcut(title, title));
        const fs::path entry = box.root / "data" / "applications" / shortcutFileName(title);
        // A slash surviving in the file name would change the parent folder, so "../../etc/x" must
        // come out as a single component.
        ASSERT_EQ(entry.parent_path(), box.root / "data" / "applications");
        const std::string first = readFile(entry);
        ASSERT_FALSE(first.empty());
        // Creating the same shortcut again must succeed and give identical text, not append to the
        // entry.
        ASSERT_TRUE(createShortcut(title, title));
        EXPECT_EQ(readFile(entry), first);
        // Exactly the eight lines, whatever the title held.
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 8);
        // The single quotes protect the path from the shell as long as it holds none itself; none
        // of the titles above does.
        const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << output << first;
        EXPECT_EQ(output.find("error"), std::string::npos) << output << first;
        EXPECT_FALSE(access(entry.c_str(), X_OK) == 0);
    }

    // An empty XDG_DATA_HOME means the default below HOME.
    setenv("XDG_DATA_HOME", "", 1);
    setenv("APPIMAGE", "/opt/g.AppImage", 1);
    ASSERT_TRUE(createShortcut("Kivo Game", "Kivo Game"));
    // The file name is the title in lower case with its blank kept. The path is quoted while %f
    // stays outside the quotes, and the generic icon appears because KIVO_LAUNCHER_ICON is unset.
    EXPECT_EQ(readFile(box.user / ".local/share/applications/kivo game-port.desktop"),
              "[Desktop Entry]\nType=Application\nName=Kivo Game\nComment=Kivo Game (PS2) PC port\n"
              "Exec=\"/opt/g.AppImage\" %f\nIcon=applications-games\nCategories=Game;\nTerminal=false\n");
    unsetenv("APPIMAGE");
}

}  // namespace
