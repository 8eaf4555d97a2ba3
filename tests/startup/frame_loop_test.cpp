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

// The window screenshots frame_<first>.png .. frame_<last>.png that exist.
std::vector<png_file::Image> windowShots(const fs::path& dir, int first, int last) {
    std::vector<png_file::Image> shots;
    for (int n = first; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        if (auto image = png_file::read((dir / name).string())) shots.push_back(std::move(*image));
    }
    return shots;
}

bool sameImage(const png_file::Image& a, const png_file::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// Every screenshot of a run that skips unchanged ticks, in drawn and idle ticks alike, is byte for byte
// a window picture of a run that draws every tick, and both runs show both halves of the scene.
TEST(FrameLoop, SkippingUnchangedTicksKeepsTheWindowsPictures) {
    const int first = 32 * kFrameScale, last = first + 16;
    std::vector<png_file::Image> shots[2];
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
        ASSERT_EQ(shots[skip].size(), static_cast<size_t>(last - first + 1)) << run.output;
        outputs[skip] = run.output;
        fs::remove_all(dir);
    }
    // A slow host may still show the start's pictures in the first few screenshots.
    const size_t settled = 6;
    std::vector<const png_file::Image*> pictures;
    for (size_t i = settled; i < shots[0].size(); ++i) {
        bool known = false;
        for (const png_file::Image* p : pictures) known = known || sameImage(*p, shots[0][i]);
        if (!known) pictures.push_back(&shots[0][i]);
    }
    EXPECT_EQ(pictures.size(), 2u) << "the scene shows two halves: " << outputs[0];
    std::vector<bool> seen(pictures.size(), false);
    for (size_t i = settled; i < shots[1].size(); ++i) {
        SCOPED_TRACE("skipping run, screenshot " + std::to_string(first + static_cast<int>(i)));
        bool found = false;
        for (size_t k = 0; k < pictures.size(); ++k) {
            if (!sameImage(*pictures[k], shots[1][i])) continue;
            found = true;
            seen[k] = true;
        }
        EXPECT_TRUE(found) << "a picture the every-tick run never showed";
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << "half " << k << " never shown when skipping";
}

// With the picture standing still the loop skips most ticks, but the open menu is drawn on every one
// (the frame limit counts ticks, drawn or not).
// The idle run's main thread stays far below 5% of a core: it sleeps between vblanks instead of spinning.
TEST(FrameLoop, StillPictureIdlesUnlessTheMenuIsOpen) {
    const fs::path dir = freshDir("kivo_loop_still");
    const std::string patches = "KIVO_MEMORY_PATCHES='" + patchFile(dir, true) + "'";
    // No frame limit: the sample ends itself after 240 of its own frames (four seconds).
    const LoopRun still = runLoop(dir, patches);
    if (noDisplay(still)) {
        GTEST_SKIP() << "no display: " << still.output;
    }
    ASSERT_EQ(still.status, 0) << still.output;
    ASSERT_TRUE(still.summarized) << still.output;
    EXPECT_GT(still.idle, still.drawn) << still.output;
    EXPECT_EQ(still.ticks, still.idle + still.drawn);
    ASSERT_GT(still.wall, 0.0);
    std::printf("still picture: %llu ticks, %llu drawn; frame loop %.3f s of CPU in %.3f s, the program %.3f s\n",
                still.ticks, still.drawn, still.loopCpu, still.wall, still.childCpu);
    EXPECT_LT(still.loopCpu, 0.05 * still.wall) << still.output;
    EXPECT_GE(still.childCpu, still.loopCpu);

    const LoopRun menu = runLoop(dir, patches + " KIVO_MENU_OPEN=1 KIVO_MAX_FRAMES=" + std::to_string(60 * kFrameScale));
    ASSERT_EQ(menu.status, 0) << menu.output;
    ASSERT_TRUE(menu.summarized) << menu.output;
    EXPECT_EQ(menu.idle, 0u) << menu.output;
    EXPECT_EQ(menu.drawn, menu.ticks);
    EXPECT_EQ(menu.drawn, static_cast<unsigned long long>(60 * kFrameScale));
    fs::remove_all(dir);
}

}  // namespace

#endif
