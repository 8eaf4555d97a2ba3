// The launcher step as a whole, run by the probe program with fake dialog programs: which dialogs
// appear with which texts, what it writes, what it hands to the runtime.
#include "tests/launcher/launcher_sandbox.h"

#include <gtest/gtest.h>

#include <csignal>

#include "launcher/launcher_dialogs.h"

namespace {

using namespace launcher_test;

// The two images differ in their boot file: this one holds SLUS_999.99, which the descriptors
// below ask for, and the other holds SLUS_999.98.
const std::string kGood = fixture("good.iso").string();
const std::string kWrong = fixture("other_game.iso").string();

// One start of the launcher: what it finds, how the player answers, and what must come out. Empty
// dialogLines means that no dialog may appear, whereas empty logHas and logHasNot leave the log
// unchecked.
struct FlowCase {
    const char* name;
    // Which dialog programs the sandbox offers: 1 gives zenity, 2 gives only kdialog, and 0 gives
    // none.
    int dialogs;
    std::string descriptor;                 // empty: no descriptor at all
    std::vector<std::string> args;          // "@HOME" is replaced by the launcher home
    // One entry for each dialog in order: the exit status, then the text it prints, if there is
    // any. "0 /x.iso" picks a file, and "1" is a cancel or a No.
    std::vector<std::string> answers;
    std::vector<std::string> env;
    // In the cases below "0" means there was no descriptor, "1" that the game can start, and "2"
    // that no image was chosen.
    std::string result;
    std::vector<std::string> dialogLines;   // expected calls, in order, each a prefix of its log line
    std::vector<std::string> logHas;
    std::vector<std::string> logHasNot;
    std::string storedIso;                  // expected "iso=" line of the descriptor ("" = not checked)
};

// Cuts the dialog log into calls. A dialog text may hold line breaks, so a line that does not
// begin with a program name belongs to the call above it. For example, "zenity [--text=a", "b]",
// "zenity [--error]" gives two calls, the first of them two lines long.
std::vector<std::string> callsOf(const std::string& log) {
    std::istringstream in(log);
    std::string entry, line;
    std::vector<std::string> calls;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("zenity ", 0) == 0 || line.rfind("kdialog ", 0) == 0) {
            // A call is complete only when the next one begins, so it is stored here, and the last
            // one after the loop. The first header finds nothing collected yet.
            if (!entry.empty()) calls.push_back(entry);
            entry = line;
        } else {
            entry += "\n" + line;
        }
    }
    if (!entry.empty()) calls.push_back(entry);
    return calls;
}

// The text ends inside the env section, and the cases rely on that: a line put in front becomes a
// top-level key, and a line added at the end becomes an env entry.
const std::string kDescriptor = "serial=SLUS_999.99\ntitle=Kivo Game\n[env]\nKIVO_FLOW_MARK=1\n";

TEST(LauncherFlow, DialogsFilesAndResults) {
    // The closing bracket is left out on purpose where only the start of a text is compared.
    const std::string welcome = "zenity [--info] [--no-wrap] [--title=Kivo Game] [--text=Welcome to the Kivo Game PC port!";
    const std::string chooser =
        "zenity [--file-selection] [--title=Select your Kivo Game disc image (.iso)] [--file-filter=*.iso *.ISO]";
    const std::string kChooser =
        "kdialog [--getopenfilename] [.] [*.iso *.ISO] [--title] [Select your Kivo Game disc image (.iso)]";
    const std::string noImage = "zenity [--error] [--no-wrap] [--title=Kivo Game] [--text=No disc image selected.";
    // In the cancel case the answers are OK to the welcome, cancel in the chooser and OK to the
    // error. When an image is already stored, the welcome is left out: a deleted one leads
    // straight to the error and the chooser. The hint that the saved image moved or changed
    // belongs to that case alone, so a wrong image just picked must not log it.
    const std::vector<FlowCase> cases = {
        {"no descriptor", 1, "", {}, {}, {}, "0", {}, {}, {}, ""},
        {"cancel", 1, kDescriptor, {}, {"0", "1", "0"}, {}, "2", {welcome, chooser, noImage},
         {"[launcher] No disc image selected. Run again and pick your own Kivo Game (SLUS_999.99) .iso, or start with "
          "--iso <path>.",
          "[launcher] No disc image selected.\n\nRun the game again and pick your own Kivo Game (SLUS_999.99) .iso."},
         {}, ""},
        {"rejected then accepted", 1, kDescriptor, {}, {"0", "0 " + kWrong, "0", "0 " + kGood}, {}, "1",
         {welcome, chooser,
          "zenity [--error] [--no-wrap] [--title=Kivo Game] [--text=" + kWrong +
              " is not the right game: its boot file is SLUS_999.98, this build needs SLUS_999.99.\n\nPick your Kivo "
              "Game disc image again.]",
          chooser},
         {"[launcher] copied SLUS_999.99 (512 bytes) from the disc image", "[launcher] Kivo Game: " + kGood},
         {"moved or changed"}, "iso=" + kGood},
        {"--iso relative to the home", 1, kDescriptor, {"--iso", "img/my.iso"}, {}, {}, "1", {}, {}, {}, "iso=@HOME/img/my.iso"},
        {"-iso", 1, kDescriptor, {"-iso", kGood}, {}, {}, "1", {}, {}, {}, "iso=" + kGood},
        {"trailing --iso ignored", 1, kDescriptor, {"img/my.iso", "--iso"}, {}, {}, "1", {}, {}, {}, "iso=@HOME/img/my.iso"},
        {"bare .iso ignored", 1, kDescriptor, {".iso"}, {"0", "1"}, {}, "2", {welcome, chooser, noImage}, {}, {}, ""},
        {"a.ISO taken", 1, kDescriptor, {"a.ISO"}, {}, {}, "1", {}, {}, {}, "iso=@HOME/a.ISO"},
        {"deleted saved image", 1, "iso=/nonexistent/gone.iso\n" + kDescriptor, {}, {"0", "1", "0"}, {}, "2",
         {"zenity [--error] [--no-wrap] [--title=Kivo Game] [--text=Cannot open /nonexistent/gone.iso.\n\nPick your Kivo "
          "Game disc image again.]",
          chooser, noImage},
         {"[launcher] Cannot open /nonexistent/gone.iso.\n\nThe image saved in game.ini moved or changed: pick it again."},
         {}, ""},
        {"later start is silent", 1, "iso=" + kGood + "\n" + kDescriptor, {}, {}, {}, "1", {}, {}, {}, "iso=" + kGood},
        {"KIVO_CD_IMAGE replaced", 1, "iso=" + kGood + "\n" + kDescriptor + "KIVO_CD_IMAGE=/from/env/section\n", {}, {},
         {"KIVO_CD_IMAGE=/from/environment"}, "1", {}, {}, {}, ""},
        {"only kdialog", 2, kDescriptor, {}, {"0", "0 " + kGood}, {}, "1",
         {"kdialog [--title] [Kivo Game] [--msgbox] [Welcome to the Kivo Game PC port!", kChooser}, {}, {}, "iso=" + kGood},
        {"neither", 0, kDescriptor, {}, {}, {}, "2", {}, {"[launcher] No disc image selected."}, {}, ""},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the list makes the sandbox name different for each case.
        Sandbox box(std::string("flow_") + std::to_string(&c - cases.data()), c.dialogs);
        if (!c.descriptor.empty()) writeFile(box.home / "game.ini", c.descriptor);
        fs::create_directories(box.home / "img");
        // These copies are what the relative paths img/my.iso and a.ISO refer to; the descriptor
        // must then hold them as absolute paths in the home.
        fs::copy_file(kGood, box.home / "img" / "my.iso");
        fs::copy_file(kGood, box.home / "a.ISO");
        // The answers must be in place before the probe starts, as the fake dialogs take them
        // during the run.
        box.answers(c.answers);
        const auto report = box.runProbe(c.args, c.env);
        EXPECT_EQ(report.at("result"), c.result);

        const std::vector<std::string> calls = callsOf(box.dialogLog());
        // A failed zenity chooser where zenity is missing never starts: only programs that exist log.
        ASSERT_EQ(calls.size(), c.dialogLines.size()) << box.dialogLog();
        // The sizes were asserted equal above, so the same index is valid in both lists.
        for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].rfind(c.dialogLines[k], 0), 0u) << calls[k];

        const std::string play = box.playLog();
        for (const std::string& text : c.logHas) EXPECT_NE(play.find(text), std::string::npos) << text << "\n" << play;
        for (const std::string& text : c.logHasNot) EXPECT_EQ(play.find(text), std::string::npos) << text << "\n" << play;
        if (!c.storedIso.empty()) {
            std::string expected = c.storedIso;
            // The home is known only once the sandbox exists, so the table carries the five
            // characters @HOME in its place.
            if (const auto at = expected.find("@HOME"); at != std::string::npos) expected.replace(at, 5, box.home.string());
            // The added line break makes the match run to the end of the line, so a longer path
            // that merely begins the same way does not pass.
            EXPECT_NE(readFile(box.home / "game.ini").find(expected + "\n"), std::string::npos) << readFile(box.home / "game.ini");
        }
        // Without a descriptor the launcher must leave the process alone: same working directory,
        // no logs folder and no image variable set.
        if (c.descriptor.empty()) {
            EXPECT_EQ(report.at("cwd"), box.outside.string());
            EXPECT_FALSE(fs::exists(box.home / "logs"));
            EXPECT_EQ(report.at("cd"), "(unset)");
        }
        // When the game can start, the process has moved to the home and the boot file has been
        // copied out of the image.
        if (c.result == "1") {
            EXPECT_EQ(report.at("cwd"), box.home.string());
            EXPECT_EQ(report.at("boot"), (box.home / "disc" / "SLUS_999.99").string());
            std::string elf;
            // 64 times 8 characters make the 512 bytes that the log reports as copied.
            for (int k = 0; k < 64; ++k) elf += "ELF-ONE!";
            EXPECT_EQ(readFile(report.at("boot")), elf);
            // The image the launcher settled on must replace the variable from both sources, the
            // caller's environment and the env section.
            EXPECT_NE(report.at("cd"), "/from/environment");
            EXPECT_NE(report.at("cd"), "/from/env/section");
            EXPECT_EQ(fs::path(report.at("cd")).is_absolute(), true);
        }
    }
}

}  // namespace

namespace {

using namespace launcher_test;

// The value of patch_setting has an equals sign of its own. The line splits at the first one,
// which leaves "use_fix = 1", and that is stored in the settings file as use_fix=1.
const std::string kPatchDescriptor =
    "serial=SLUS_999.99\ntitle=Kivo Game\npatch_name=Fan Fix\npatch_about=Fixes things.\npatch_image=fixed.iso\n"
    "patch_setting=use_fix = 1\n";

// First start with the optional patch and the shortcut question, then a later start.
TEST(LauncherFlow, PatchAndShortcut) {
    struct Case {
        const char* name;
        bool patchYes;
        bool shortcutYes;
    };
    for (const Case& c : {Case{"both yes", true, true}, Case{"both no", false, false}}) {
        SCOPED_TRACE(c.name);
        Sandbox box(std::string("flow_patch_") + (c.patchYes ? "yes" : "no"));
        writeFile(box.home / "game.ini", kPatchDescriptor);
        fs::copy_file(fixture("good.xdelta"), box.outside / "fix.xdelta");
        const std::string appImage = (box.root / "Kivo Game.AppImage").string();
        // The seven answers go to the welcome, the image chooser, Yes to the patch, the patch
        // chooser, the progress window, the ready message and Yes to the shortcut. Refusing the
        // patch drops three dialogs, so four answers remain, the last two both No.
        if (c.patchYes) {
            box.answers({"0", "0 " + fixture("good.iso").string(), "0", "0 " + (box.outside / "fix.xdelta").string(), "0",
                         "0", "0"});
        } else {
            box.answers({"0", "0 " + fixture("good.iso").string(), "1", "1"});
        }
        // The path in APPIMAGE contains a space, which tests the quoting in the menu entry.
        // XDG_DATA_HOME keeps that entry inside the sandbox and out of the real applications menu.
        const std::vector<std::string> env{"APPIMAGE=" + appImage, "XDG_DATA_HOME=" + (box.user / "data").string()};
        auto report = box.runProbe({}, env);
        ASSERT_EQ(report.at("result"), "1") << box.playLog();
        const std::vector<std::string> calls = callsOf(box.dialogLog());
        // The file name is built from the title in lower case and keeps its space.
        const std::string entry = (box.user / "data" / "applications" / "kivo game-port.desktop").string();
        const std::string descriptor = readFile(box.home / "game.ini");
        if (c.patchYes) {
            ASSERT_EQ(calls.size(), 7u) << box.dialogLog();
            EXPECT_EQ(calls[0].find("Step 1 of 2: choose your disc image.\nStep 2 of 2 (optional): Fan Fix.\n\n"),
                      calls[0].find("Step 1 of 2"));
            EXPECT_EQ(calls[1].rfind("zenity [--file-selection] [--title=Select your Kivo Game - step 1 of 2 disc image "
                                     "(.iso)]",
                                     0),
                      0u);
            EXPECT_EQ(calls[2].rfind("zenity [--question] [--no-wrap] [--title=Kivo Game] [--text=Step 2 of 2 (optional): "
                                     "Fan Fix\n\nFixes things.\n\n",
                                     0),
                      0u);
            EXPECT_EQ(calls[3].rfind("zenity [--file-selection] [--title=Kivo Game - step 2 of 2: Fan Fix (.zip or "
                                     ".xdelta)] [--file-filter=*.zip *.ZIP *.xdelta]",
                                     0),
                      0u);
            EXPECT_EQ(calls[4].rfind("zenity [--progress]", 0), 0u);
            EXPECT_EQ(calls[5].rfind("zenity [--info] [--no-wrap] [--title=Kivo Game] [--text=Fan Fix is ready", 0), 0u);
            EXPECT_EQ(calls[6], "zenity [--question] [--no-wrap] [--title=Kivo Game] [--text=Add Kivo Game to your "
                                "applications menu?] [--ok-label=Add shortcut] [--cancel-label=No]");
            // Once patched, the game boots from a folder of its own, so the files of the original
            // image in disc stay available for the later start.
            EXPECT_EQ(report.at("boot"), (box.home / "disc-patched" / "SLUS_999.99").string());
            EXPECT_EQ(report.at("cd"), (box.home / "fixed.iso").string());
            EXPECT_EQ(report.at("patch"), "1");
            EXPECT_NE(descriptor.find("iso_patched=" + (box.home / "fixed.iso").string() + "\n"), std::string::npos);
            EXPECT_NE(descriptor.find("shortcut=yes\n"), std::string::npos);
            EXPECT_EQ(readFile(box.home / "config" / "mods.ini"), "use_fix=1\n");
            // The quotes keep the space in the path from splitting the command, and %f is the
            // desktop entry code for a file handed to the program.
            EXPECT_NE(readFile(entry).find("Exec=\"" + appImage + "\" %f\n"), std::string::npos);
        } else {
            ASSERT_EQ(calls.size(), 4u) << box.dialogLog();
            EXPECT_EQ(report.at("boot"), (box.home / "disc" / "SLUS_999.99").string());
            // Patch keys in the descriptor are not enough: the variable is set only after a
            // patched image has been made.
            EXPECT_EQ(report.at("patch"), "(unset)");
            EXPECT_NE(descriptor.find("shortcut=no\n"), std::string::npos);
            EXPECT_FALSE(fs::exists(entry));
        }

        // A later start asks nothing; the stored answer rewrites the entry; the menu setting picks the image.
        fs::remove(box.bin / "log");
        // With the entry deleted, finding it again proves that the later start wrote it from the
        // stored shortcut=yes.
        if (c.shortcutYes) fs::remove(entry);
        // Turning the setting off selects the original image, although the patched one is still
        // there.
        writeFile(box.home / "config" / "mods.ini", "use_fix=0\n");
        report = box.runProbe({}, env);
        EXPECT_EQ(report.at("result"), "1");
        EXPECT_EQ(box.dialogLog(), "");
        EXPECT_EQ(fs::exists(entry), c.shortcutYes);
        EXPECT_EQ(report.at("boot"), (box.home / "disc" / "SLUS_999.99").string());
        // The variable tells that a patched image exists, not that it is in use: after a Yes it
        // stays "1" even though this start boots the original.
        EXPECT_EQ(report.at("patch"), c.patchYes ? "1" : "(unset)");
    }
}

// Texts from the descriptor reach the dialog programs' argv exactly: nothing is run through a shell.
TEST(LauncherFlow, HostileTextsReachArgvUnchanged) {
    Sandbox box("flow_hostile");
    // Quotes, a variable, two forms of command substitution and shell separators: a shell would
    // change this text or create the files looked for below.
    const std::string title = "It's \"$HOME\" `touch pwned` $(touch pwned2) \\ ; | & Game";
    // The env entry tries another way in, a command meant to be put in front of the launcher's
    // tools. It must not run either.
    writeFile(box.home / "game.ini", "serial=SLUS_999.99\ntitle=" + title + "\n[env]\nKIVO_LAUNCHER_TOOL_PREFIX=touch pwned3\n");
    box.answers({"0", "1", "0"});
    const auto report = box.runProbe({});
    EXPECT_EQ(report.at("result"), "2");
    const std::vector<std::string> calls = callsOf(box.dialogLog());
    ASSERT_EQ(calls.size(), 3u) << box.dialogLog();
    EXPECT_EQ(calls[0].rfind("zenity [--info] [--no-wrap] [--title=" + title + "] [--text=Welcome to the " + title +
                                 " PC port!\n\nThe game is not included: it runs from your own copy of " + title,
                             0),
              0u)
        << calls[0];
    // The probe starts in the outside folder and the launcher moves to its home, so a relative
    // touch could have left its file in either place.
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(box.home / name));
        EXPECT_FALSE(fs::exists(box.outside / name));
    }
}

// The env section tunes the runtime but cannot choose what code the dialogs and tools load.
TEST(LauncherFlow, EnvSectionCannotSetLoaderOrSearchPaths) {
    Sandbox box("flow_env_loader");
    // The added lines continue the env section that kDescriptor ends with. KIVO_FLOW_OTHER stands
    // after the refused names to show that refusing one does not stop the rest from being
    // exported.
    writeFile(box.home / "game.ini", "iso=" + kGood + "\n" + kDescriptor +
                                         "LD_PRELOAD=/tmp/evil.so\nLD_LIBRARY_PATH=/tmp/evil\nGCONV_PATH=/tmp/evil\n"
                                         "KIVO_FLOW_OTHER=2\n");
    // The probe reports each variable listed here under a key beginning with "env:".
    const auto report =
        box.runProbe({}, {"LAUNCHER_PROBE_VARS=LD_PRELOAD,LD_LIBRARY_PATH,GCONV_PATH,KIVO_FLOW_MARK,KIVO_FLOW_OTHER"});
    EXPECT_EQ(report.at("result"), "1") << box.playLog();
    // A refused entry must be absent from the environment and also named in the log, so that the
    // author of the descriptor can see why it has no effect.
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "GCONV_PATH"}) {
        EXPECT_EQ(report.at(std::string("env:") + name), "(unset)") << name;
        EXPECT_NE(box.playLog().find(std::string("[launcher] env entry ") + name + " in game.ini is not exported"),
                  std::string::npos)
            << box.playLog();
    }
    EXPECT_EQ(report.at("env:KIVO_FLOW_MARK"), "1");
    EXPECT_EQ(report.at("env:KIVO_FLOW_OTHER"), "2");
}

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ISO)
// The real program on the sample title: a first start picks the image through the chooser and runs the
// sample to its end; a second start shows nothing and runs it again.
TEST(LauncherFlow, FirstAndLaterStartOfThePort) {
    // The frame limit comes from the env section, so this run also depends on that section
    // reaching the runtime.
    Sandbox box("flow_port");
    writeFile(box.home / "game.ini", "serial=SKVO_000.01\ntitle=Kivo Sample\n[env]\nKIVO_MAX_FRAMES=30\n");
    box.answers({"0", std::string("0 ") + KIVO_SAMPLE_ISO});
    // The dummy driver lets the program run on a machine without a sound device.
    std::vector<std::string> env = box.environment({"KIVO_AUDIO=0", "SDL_AUDIODRIVER=dummy"});
    for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS"}) {
        // Display and sanitizer settings are handed on from the test's own environment, but only
        // those that are set there.
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const fs::path console = box.root / "console.txt";
    EXPECT_EQ(runWithEnvironment(KIVO_PORT_PATH, {}, env, box.outside, console), 0) << box.playLog();
    const std::vector<std::string> calls = callsOf(box.dialogLog());
    ASSERT_EQ(calls.size(), 2u) << box.dialogLog();
    EXPECT_EQ(calls[1].rfind("zenity [--file-selection]", 0), 0u);
    // The copied boot file must match, byte for byte, the one that lies beside the sample image.
    EXPECT_EQ(readFile(box.home / "disc" / "SKVO_000.01"), readFile(fs::path(KIVO_SAMPLE_ISO).parent_path() / "SKVO_000.01"));
    const std::string log = box.playLog();
    EXPECT_NE(log.find(std::string("Using CD image ") + KIVO_SAMPLE_ISO), std::string::npos) << log;
    EXPECT_NE(log.find("ELF file loaded successfully"), std::string::npos) << log;
    // No arguments are passed, so the boot file has to come from the launcher and not from the
    // command line.
    EXPECT_EQ(log.find("Using argv boot path"), std::string::npos) << log;

    fs::remove(box.bin / "log");
    EXPECT_EQ(runWithEnvironment(KIVO_PORT_PATH, {}, env, box.outside, console), 0) << box.playLog();
    EXPECT_EQ(box.dialogLog(), "");
    // The boot file copied at the first start is still in place, so the second start must not copy
    // it again.
    EXPECT_EQ(box.playLog().find("copied"), std::string::npos) << box.playLog();
}
// The games table names the window: the launcher's boot file SKVO_000.01 gives the serial SKVO-00001.
TEST(LauncherFlow, WindowTitleNamesTheGame) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    Sandbox box("flow_title");
    writeFile(box.home / "game.ini", std::string("serial=SKVO_000.01\ntitle=Kivo Sample\niso=") + KIVO_SAMPLE_ISO + "\n");
    // The high frame limit keeps the window open while it is searched for; the test stops the
    // program itself at the end.
    std::vector<std::string> env = box.environment({"KIVO_AUDIO=0", "SDL_AUDIODRIVER=dummy", "KIVO_MAX_FRAMES=100000"});
    for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change between here and the
    // spawn. The list has to end with a null pointer.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KIVO_PORT_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t port = -1;
    // The program is started without waiting for it, because its window can be examined only while
    // it runs.
    ASSERT_EQ(posix_spawn(&port, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    std::string name;
    // A loaded Xvfb refuses a quick new connection now and then (EAGAIN), which ends xdotool at once:
    // ask again while the program runs.
    bool found = false;
    // An attempt is cut off after 60 seconds, so with the pauses the search takes about three
    // minutes at most.
    for (int attempt = 0; attempt < 3 && !found; ++attempt) {
        found = kivo::launcher::runForLine(
            {"timeout", "60", "xdotool", "search", "--sync", "--name", "SKVO-00001", "getwindowname"}, name);
        if (!found) {
            // With WNOHANG the call returns 0 while the program still runs. Any other result means
            // there is no running child left, and the id must not be used again, since the system
            // may give it to another process.
            if (waitpid(port, nullptr, WNOHANG) != 0) {
                port = -1;  // ended (and reaped): nothing left to ask or to stop
                break;
            }
            sleep(1);
        }
    }
    // Stops the program before the assertion below, which leaves the test at once when it fails
    // and would otherwise let the program run on.
    if (port > 0) {
        kill(port, SIGKILL);
        waitpid(port, nullptr, 0);
    }
    ASSERT_TRUE(found) << box.playLog();
    // The middle part is the title from the games table, "Kivo Sample Title (USA)", and not the
    // descriptor's "Kivo Sample".
    EXPECT_EQ(name, "Rekilt | Kivo Sample Title (USA) | SKVO-00001");
}
#endif

}  // namespace
