// The host frame loop in the real program on the sample title: a tick with nothing new to show draws
// nothing and leaves the window's picture as it was, the open menu is drawn every tick, and a guest
// whose picture stands still leaves the main thread idle. The loop's closing line
// "[run] ticks=T drawn=D idle=I loop-cpu=C wall=W" reports what it did.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/testkit/png_file.h"
#include "tests/testkit/private_display.h"
#include "tests/testkit/shell_run.h"

extern char** environ;

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kFrameScale = 3;
#else
constexpr int kFrameScale = 1;
#endif

struct LoopRun {
    int status = -1;
    std::string output;
    double childCpu = 0.0;  // user + system seconds of the program, as wait4 reports them
    // From the loop's closing line.
    bool summarized = false;
    unsigned long long ticks = 0, drawn = 0, idle = 0;
    double loopCpu = 0.0, wall = 0.0;
};

// Runs the program on the sample in `dir` and waits for it; killed after two minutes.
LoopRun runLoop(const fs::path& dir, const std::string& environment) {
    LoopRun run;
    const fs::path log = dir / "output.txt";
    const std::string command = "cd '" + dir.string() + "' && exec env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_WINDOWED=1 " +
                                environment + " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' > '" +
                                log.string() + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.childCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::vector<char> bytes = testkit::readBytes(log);
    run.output.assign(bytes.begin(), bytes.end());
    std::smatch m;
    static const std::regex summary(
        R"(\[run\] ticks=([0-9]+) drawn=([0-9]+) idle=([0-9]+) loop-cpu=([0-9.]+) wall=([0-9.]+))");
    if (std::regex_search(run.output, m, summary)) {
        run.summarized = true;
        run.ticks = std::stoull(m[1].str());
        run.drawn = std::stoull(m[2].str());
        run.idle = std::stoull(m[3].str());
        run.loopCpu = std::stod(m[4].str());
        run.wall = std::stod(m[5].str());
    }
    return run;
}

bool noDisplay(const LoopRun& run) { return run.output.find("[host] no display") != std::string::npos; }

fs::path freshDir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The movie part, held at its end, keeps its pictures out of the scene: the scene then flips between
// two still halves. Holding the picture part's half at 0 as well makes the shown buffer stand still.
std::string patchFile(const fs::path& dir, bool stillPicture) {
    const fs::path path = dir / "patches.txt";
    std::ofstream out(path);
    out << "0x15814C 0x3D0C\n";
    if (stillPicture) out << "0x118340 0\n";
    return path.string();
}

// The window screenshots frame_<first>.png .. frame_<last>.png that exist, as the distinct pictures and,
// for each screenshot in turn, which of them it shows.
struct Shots {
    std::vector<png_file::Image> pictures;
    std::vector<size_t> shown;
};

bool sameImage(const png_file::Image& a, const png_file::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

Shots windowShots(const fs::path& dir, int first, int last) {
    Shots shots;
    for (int n = first; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        std::optional<png_file::Image> image = png_file::read((dir / name).string());
        if (!image) continue;
        size_t k = 0;
        while (k < shots.pictures.size() && !sameImage(shots.pictures[k], *image)) ++k;
        if (k == shots.pictures.size()) shots.pictures.push_back(std::move(*image));
        shots.shown.push_back(k);
    }
    return shots;
}

// Every screenshot of a run that skips unchanged ticks, in drawn and idle ticks alike, is byte for byte
// a window picture of a run that draws every tick, and both runs show both halves of the scene.
// How many ticks the start takes before the scene depends on the host, so each run's screenshots are
// judged from the first one that shows the scene; a loaded host also draws fewer ticks before the sample
// ends itself after 240 of its own frames.
TEST(FrameLoop, SkippingUnchangedTicksKeepsTheWindowsPictures) {
    const int first = 1, last = 240;
    Shots shots[2];
    std::string outputs[2];
    for (int skip = 0; skip < 2; ++skip) {
        SCOPED_TRACE(skip ? "skipping" : "every tick");
        const fs::path dir = freshDir(skip ? "kivo_loop_skip" : "kivo_loop_every");
        const LoopRun run = runLoop(dir, std::string(skip ? "" : "KIVO_SKIP_UNCHANGED=0 ") + "KIVO_MEMORY_PATCHES='" +
                                             patchFile(dir, false) + "' KIVO_MAX_FRAMES=" + std::to_string(last) +
                                             " KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_FROM=" + std::to_string(first));
        if (noDisplay(run)) {
            GTEST_SKIP() << "no display: " << run.output;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(run.summarized) << run.output;
        if (!skip) {
            EXPECT_EQ(run.idle, 0u) << run.output;
        }
        shots[skip] = windowShots(dir, first, last);
        outputs[skip] = run.output;
        fs::remove_all(dir);
    }

    // The scene's halves: what the every-tick run showed last, and the last picture before it.
    const Shots& every = shots[0];
    std::vector<size_t> halves{every.shown.back()};
    for (size_t i = every.shown.size(); i-- > 0;) {
        if (every.shown[i] == halves[0]) continue;
        halves.push_back(every.shown[i]);
        break;
    }
    ASSERT_EQ(halves.size(), 2u) << "the scene shows two halves: " << outputs[0];
    const auto isHalf = [&](size_t k) { return k == halves[0] || k == halves[1]; };
    size_t everyStart = 0;
    while (everyStart < every.shown.size() && !isHalf(every.shown[everyStart])) ++everyStart;
    ASSERT_LT(everyStart + 8, every.shown.size()) << "the scene starts too late to judge: " << outputs[0];
    for (size_t i = everyStart; i < every.shown.size(); ++i) {
        EXPECT_TRUE(isHalf(every.shown[i])) << "every-tick screenshot " << first + i << " shows neither half";
    }

    // The skipping run's pictures, named by the every-tick run's.
    const Shots& skipping = shots[1];
    std::vector<size_t> asEvery(skipping.pictures.size(), every.pictures.size());
    for (size_t p = 0; p < skipping.pictures.size(); ++p) {
        for (size_t k = 0; k < every.pictures.size(); ++k) {
            if (sameImage(skipping.pictures[p], every.pictures[k])) asEvery[p] = k;
        }
    }
    bool seen[2] = {false, false};
    size_t i = 0;
    while (i < skipping.shown.size() && !isHalf(asEvery[skipping.shown[i]])) ++i;
    ASSERT_LT(i + 8, skipping.shown.size()) << "the scene starts too late to judge: " << outputs[1];
    for (; i < skipping.shown.size(); ++i) {
        const size_t k = asEvery[skipping.shown[i]];
        EXPECT_TRUE(isHalf(k)) << "skipping screenshot " << first + i
                               << " shows a picture the every-tick run never showed in the scene";
        seen[0] = seen[0] || k == halves[0];
        seen[1] = seen[1] || k == halves[1];
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "a half never shown when skipping";
}

// With the picture standing still the loop skips most ticks, but the open menu is drawn on every one
// (the frame limit counts ticks, drawn or not).
// The idle run's main thread sleeps between vblanks instead of spinning: its CPU time a tick stays far
// below what a drawn tick of the menu run costs. Both runs are measured on the same host under much the
// same load, so the bound holds on a slow or busy machine as on a quiet one (an idle tick costs about a
// twentieth of a drawn one; a spinning tick costs more than a drawn one). Both run on an X server of
// their own: on the shared one, other tests' windows coming and going uncover this one's, and each
// uncovered window is drawn again, which a still picture's run would count as drawn ticks.
TEST(FrameLoop, StillPictureIdlesUnlessTheMenuIsOpen) {
    const fs::path dir = freshDir("kivo_loop_still");
    const private_display::PrivateDisplay own;
    std::string patches = "KIVO_MEMORY_PATCHES='" + patchFile(dir, true) + "'";
    if (!own.name().empty()) patches += " DISPLAY=" + own.name();
    // No frame limit: the sample ends itself after 240 of its own frames (four seconds).
    const LoopRun still = runLoop(dir, patches);
    if (noDisplay(still)) {
        GTEST_SKIP() << "no display: " << still.output;
    }
    ASSERT_EQ(still.status, 0) << still.output;
    ASSERT_TRUE(still.summarized) << still.output;
    EXPECT_GT(still.idle, still.drawn) << still.output;
    EXPECT_EQ(still.ticks, still.idle + still.drawn);
    ASSERT_GT(still.ticks, 0u);
    std::printf("still picture: %llu ticks, %llu drawn; frame loop %.3f s of CPU in %.3f s, the program %.3f s\n",
                still.ticks, still.drawn, still.loopCpu, still.wall, still.childCpu);
    EXPECT_GE(still.childCpu, still.loopCpu);

    const LoopRun menu = runLoop(dir, patches + " KIVO_MENU_OPEN=1 KIVO_MAX_FRAMES=" + std::to_string(60 * kFrameScale));
    ASSERT_EQ(menu.status, 0) << menu.output;
    ASSERT_TRUE(menu.summarized) << menu.output;
    EXPECT_EQ(menu.idle, 0u) << menu.output;
    EXPECT_EQ(menu.drawn, menu.ticks);
    EXPECT_EQ(menu.drawn, static_cast<unsigned long long>(60 * kFrameScale));
    ASSERT_GT(menu.ticks, 0u);
    const double idleTickCpu = still.loopCpu / static_cast<double>(still.ticks);
    const double drawnTickCpu = menu.loopCpu / static_cast<double>(menu.ticks);
    std::printf("frame loop CPU a tick: %.3f ms still, %.3f ms with the menu drawn\n", idleTickCpu * 1e3,
                drawnTickCpu * 1e3);
    EXPECT_LT(idleTickCpu, 0.25 * drawnTickCpu) << still.output << menu.output;
    fs::remove_all(dir);
}

}  // namespace

#endif
