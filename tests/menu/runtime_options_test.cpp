// The runtime's options as the environment of a fresh process shapes them (each case runs in a child:
// the variables are read at registration, once per process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "menu/kivo_menu.h"
#include "menu/kivo_switch.h"
#include "menu/menu_registry.h"
#include "tests/testkit/child_process.h"

namespace {

// Prints the main page's options as text in a child process and compares that text with a table of
// environments. RuntimeOptionsChild.List registers the options and writes one line per main page
// option between two markers. listWith starts that child with the given variables and cuts the
// text out, and EnvironmentShapesTheMainPage compares it with the expected rows. A row reads key,
// label, order and value, with "locked" added when a variable decides the value.
TEST(RuntimeOptionsChild, List) {
    if (!std::getenv("KIVO_OPTIONS_TEST_CHILD")) GTEST_SKIP() << "run by RuntimeOptions.*";
    GS gs;
    registerRuntimeMenuOptions(gs);
    std::string out;
    for (kivo_menu::Option& o : kivo_menu::detail::registry().options) {
        // Options with a page name sit on a page of their own, such as the keyboard page, and are
        // left out.
        if (!o.page.empty()) continue;
        const int v = o.get();
        // A link shows ">". An index outside the choices shows "?" instead of reading past the
        // list, which is how KIVO_QUALITY=7 appears.
        const std::string value = !o.opensPage.empty() ? ">" : (v >= 0 && v < static_cast<int>(o.choices.size()) ? o.choices[v] : "?");
        out += o.key + "|" + o.label + "|" + std::to_string(o.order) + "|" + value + (o.lockedByEnv ? "|locked" : "") + "\n";
    }
    // Choosing widescreen asks the graphics library for 16:9.
    for (kivo_menu::Option& o : kivo_menu::detail::registry().options) {
        // This runs after the listing so that set does not alter the values already printed. The
        // extra line appears just where the widescreen option is registered.
        if (o.key == "widescreen") {
            o.set(1);
            out += "aspect after widescreen=" + std::to_string(kivo::zorvexgs::pendingAspect()) + "\n";
        }
    }
    std::printf("%s", ("BEGIN\n" + out + "END\n").c_str());
    std::fflush(stdout);
}

// Returns the text between the markers, skipping the 6 characters of the first one. If a marker is
// missing, as after a crash, the child's whole output comes back and shows up in the failed
// comparison.
std::string listWith(std::vector<std::string> env) {
    env.push_back("KIVO_OPTIONS_TEST_CHILD=1");
    const auto run = child_process::runThisTestBinary("RuntimeOptionsChild.List", env);
    const size_t begin = run.output.find("BEGIN\n");
    const size_t end = run.output.find("END\n");
    if (begin == std::string::npos || end == std::string::npos) return run.output;
    return run.output.substr(begin + 6, end - begin - 6);
}

TEST(RuntimeOptions, EnvironmentShapesTheMainPage) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivo_runtime_options_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string saved = (dir / "mods.ini").string();
    // The file holds values for options of both graphics setups. A case sees it only by naming it
    // in KIVO_MOD_SETTINGS, and an entry takes effect only where its option is registered.
    std::ofstream(saved) << "quality=HD\nframerate=30 FPS\nzorvex_aspect=16:9\n";

    const std::string fullscreen = "fullscreen|Fullscreen (F11)|2|On\n";
    const std::string link = "page_keyboard|Keyboard & mouse|900|>\n";
    struct Case {
        std::vector<std::string> env;
        std::string list;
    };
    // Backend names match by case, so "Zorvex" gives the default rows. Scales are brought into
    // range: 9 shows 4x and 0 shows Native (1x). A variable locks its option even when its value
    // equals the default, as KIVO_ZORVEX_STRETCH=0 does with 4:3. Text that is no number counts as
    // 0, so "abc" shows Native.
    const Case cases[] = {
        {{}, fullscreen + "quality|Resolution|20|Native\n" + link},
        {{"KIVO_WINDOWED=1"}, "fullscreen|Fullscreen (F11)|2|Off|locked\nquality|Resolution|20|Native\n" + link},
        {{"KIVO_GS=zorvex"},
         fullscreen + "zorvex_scale|Internal resolution|20|Native (1x)\nzorvex_aspect|Aspect ratio|21|4:3\n" + link},
        {{"KIVO_GS=zorvex", "KIVO_GS_SCALE=9", "KIVO_ZORVEX_STRETCH=1"},
         fullscreen + "zorvex_scale|Internal resolution|20|4x|locked\nzorvex_aspect|Aspect ratio|21|Fill window|locked\n" +
             link},
        {{"KIVO_GS=zorvex", "KIVO_GS_SCALE=0", "KIVO_ZORVEX_STRETCH=0"},
         fullscreen + "zorvex_scale|Internal resolution|20|Native (1x)|locked\nzorvex_aspect|Aspect ratio|21|4:3|locked\n" +
             link},
        {{"KIVO_GS=Zorvex"}, fullscreen + "quality|Resolution|20|Native\n" + link},
        {{"KIVO_FPS_MENU=1"}, fullscreen + "framerate|Frame rate|5|60 FPS\nquality|Resolution|20|Native\n" + link},
        {{"KIVO_FPS_MENU=1", "KIVO_FPS60=0"},
         fullscreen + "framerate|Frame rate|5|30 FPS|locked\nquality|Resolution|20|Native\n" + link},
        {{"KIVO_QUALITY=1"}, fullscreen + "quality|Resolution|20|HD|locked\n" + link},
        {{"KIVO_QUALITY=7"}, fullscreen + "quality|Resolution|20|?|locked\n" + link},
        {{"KIVO_QUALITY=abc"}, fullscreen + "quality|Resolution|20|Native|locked\n" + link},
        {{"KIVO_WIDESCREEN_MENU=1"},
         fullscreen + "widescreen|Widescreen (16:9)|10|Off\nquality|Resolution|20|Native\n" + link +
             "aspect after widescreen=1\n"},
        // Saved values apply unless the option is locked by its variable.
        {{"KIVO_MOD_SETTINGS=" + saved, "KIVO_FPS_MENU=1"},
         fullscreen + "framerate|Frame rate|5|30 FPS\nquality|Resolution|20|HD\n" + link},
        {{"KIVO_MOD_SETTINGS=" + saved, "KIVO_QUALITY=0"}, fullscreen + "quality|Resolution|20|Native|locked\n" + link},
        {{"KIVO_MOD_SETTINGS=" + saved, "KIVO_GS=zorvex"},
         fullscreen + "zorvex_scale|Internal resolution|20|Native (1x)\nzorvex_aspect|Aspect ratio|21|16:9\n" + link},
    };
    for (const Case& c : cases) {
        // The trace names just the first variable, with dots for more, so cases that start alike
        // are told apart by their lists.
        SCOPED_TRACE(c.env.empty() ? std::string("no variables") : c.env.front() + (c.env.size() > 1 ? " ..." : ""));
        EXPECT_EQ(listWith(c.env), c.list);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
