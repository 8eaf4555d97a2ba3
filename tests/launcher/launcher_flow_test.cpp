// The launcher step as a whole, run by the probe program with fake dialog programs: which dialogs
// appear with which texts, what it writes, what it hands to the runtime.
#include "tests/launcher/launcher_sandbox.h"

#include <gtest/gtest.h>

namespace {

using namespace launcher_test;

const std::string kGood = fixture("good.iso").string();
const std::string kWrong = fixture("other_game.iso").string();

struct FlowCase {
    const char* name;
    int dialogs;
    std::string descriptor;                 // empty: no descriptor at all
    std::vector<std::string> args;          // "@HOME" is replaced by the launcher home
    std::vector<std::string> answers;
    std::vector<std::string> env;
    std::string result;
    std::vector<std::string> dialogLines;   // expected calls, in order, each a prefix of its log line
    std::vector<std::string> logHas;
    std::vector<std::string> logHasNot;
    std::string storedIso;                  // expected "iso=" line of the descriptor ("" = not checked)
};

const std::string kDescriptor = "serial=SLUS_999.99\ntitle=Kivo Game\n[env]\nKIVO_FLOW_MARK=1\n";

TEST(LauncherFlow, DialogsFilesAndResults) {
    const std::string welcome = "zenity [--info] [--no-wrap] [--title=Kivo Game] [--text=Welcome to the Kivo Game PC port!";
    const std::string chooser =
        "zenity [--file-selection] [--title=Select your Kivo Game disc image (.iso)] [--file-filter=*.iso *.ISO]";
    const std::string kChooser =
        "kdialog [--getopenfilename] [.] [*.iso *.ISO] [--title] [Select your Kivo Game disc image (.iso)]";
    const std::string noImage = "zenity [--error] [--no-wrap] [--title=Kivo Game] [--text=No disc image selected.";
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
        Sandbox box(std::string("flow_") + std::to_string(&c - cases.data()), c.dialogs);
        if (!c.descriptor.empty()) writeFile(box.home / "game.ini", c.descriptor);
        fs::create_directories(box.home / "img");
        fs::copy_file(kGood, box.home / "img" / "my.iso");
        fs::copy_file(kGood, box.home / "a.ISO");
        box.answers(c.answers);
        const auto report = box.runProbe(c.args, c.env);
        EXPECT_EQ(report.at("result"), c.result);

        std::istringstream log(box.dialogLog());
        std::string entry, line;
        std::vector<std::string> calls;
        while (std::getline(log, line)) {
            if (line.rfind("zenity ", 0) == 0 || line.rfind("kdialog ", 0) == 0) {
                if (!entry.empty()) calls.push_back(entry);
                entry = line;
            } else {
                entry += "\n" + line;
            }
        }
        if (!entry.empty()) calls.push_back(entry);
        // A failed zenity chooser where zenity is missing never starts: only programs that exist log.
        ASSERT_EQ(calls.size(), c.dialogLines.size()) << box.dialogLog();
        for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].rfind(c.dialogLines[k], 0), 0u) << calls[k];

        const std::string play = box.playLog();
        for (const std::string& text : c.logHas) EXPECT_NE(play.find(text), std::string::npos) << text << "\n" << play;
        for (const std::string& text : c.logHasNot) EXPECT_EQ(play.find(text), std::string::npos) << text << "\n" << play;
        if (!c.storedIso.empty()) {
            std::string expected = c.storedIso;
            if (const auto at = expected.find("@HOME"); at != std::string::npos) expected.replace(at, 5, box.home.string());
            EXPECT_NE(readFile(box.home / "game.ini").find(expected + "\n"), std::string::npos) << readFile(box.home / "game.ini");
        }
        if (c.descriptor.empty()) {
            EXPECT_EQ(report.at("cwd"), box.outside.string());
            EXPECT_FALSE(fs::exists(box.home / "logs"));
            EXPECT_EQ(report.at("cd"), "(unset)");
        }
        if (c.result == "1") {
            EXPECT_EQ(report.at("cwd"), box.home.string());
            EXPECT_EQ(report.at("boot"), (box.home / "disc" / "SLUS_999.99").string());
            std::string elf;
            for (int k = 0; k < 64; ++k) elf += "ELF-ONE!";
            EXPECT_EQ(readFile(report.at("boot")), elf);
            EXPECT_NE(report.at("cd"), "/from/environment");
            EXPECT_NE(report.at("cd"), "/from/env/section");
            EXPECT_EQ(fs::path(report.at("cd")).is_absolute(), true);
        }
    }
}

}  // namespace
