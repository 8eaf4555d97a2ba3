// A command that throws on the GL thread in the middle of a port run: the backend stops drawing on the
// GPU, what the guest sent goes on into GS memory, the frame loop puts the CPU rasterizer in its place,
// the run goes on until the title ends and exits 0, and the pictures are the CPU rasterizer's own.
#include <gtest/gtest.h>

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/testkit/png_file.h"

namespace {

struct PortRun {
    int status = -1;
    std::string output;
    std::vector<png_file::Image> shots;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The guest's frame counter: frames the picture part's frame hook drew.
constexpr uint32_t kGuestFrames = 0x118344;

// The sample run until the title ends itself, with a screenshot of every host frame on which the guest
// has drawn `first` to `last` frames: the pictures are fixed by the guest's frames, not by the host's
// speed. The movie part's "played" word held at its final value keeps the movie from playing over the
// scene, which then flips between two still halves.
PortRun runSample(const std::string& name, const std::string& environment, int first, int last) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "patches.txt") << "0x15814C 0x3D0C\n";
    // The program opens a window: under AddressSanitizer, Mesa's window-system drivers are unloaded
    // before the leak check, so their allocations would show up as leaks no suppression can name.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    char window[64];
    std::snprintf(window, sizeof window, "0x%X:%d-%d", kGuestFrames, first, last);
    const std::string command = "cd '" + dir.string() + "' && env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " +
                                "ASAN_OPTIONS='" + asanOptions + "' " +
                                "KIVO_MEMORY_PATCHES=patches.txt KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_SOURCE=1 " +
                                "KIVO_SCREENSHOT_WHEN=" + window + " KIVO_MAX_FRAMES=0 " + environment +
                                " timeout -s KILL 300 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' 2>&1";
    PortRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
        const int raw = pclose(pipe);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        if (auto image = png_file::read(file.string())) run.shots.push_back(std::move(*image));
    std::filesystem::remove_all(dir);
    return run;
}

bool sameImage(const png_file::Image& a, const png_file::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// Which of the scene's two halves a picture shows: the sprite that moves with the buffer it is drawn
// into covers x 32..159 in one and 96..223 in the other (rows 32..159), on black. -1: neither.
int sceneHalf(const png_file::Image& image) {
    if (image.width < 224 || image.height < 160 || image.rgba.size() < size_t(image.width) * image.height * 4)
        return -1;
    auto lit = [&](int x, int y) {
        const png_file::Rgba p = image.at(x, y);
        return p.r != 0 || p.g != 0 || p.b != 0;
    };
    const bool first = lit(48, 96), second = lit(208, 96);
    return first == second ? -1 : (first ? 0 : 1);
}

bool showsBothHalves(const std::vector<png_file::Image>& shots) {
    bool seen[2] = {false, false};
    for (const png_file::Image& shot : shots)
        if (const int half = sceneHalf(shot); half >= 0) seen[half] = true;
    return seen[0] && seen[1];
}

// One failure point per test, each with its own CPU run to compare with: every run lasts until the title
// ends, so a single test of all of them would crowd its time limit under the sanitizers.
class GLBackendInPort : public ::testing::TestWithParam<int> {};

TEST_P(GLBackendInPort, AThrowingCommandFallsBackToTheCpuRasterizer) {
    // Guest frames well after the start, whose packets hold the only upload of the 8-bit texture and its
    // palette, and after the failures below.
    constexpr int kFirst = 20, kLast = 40;
    // The scene shows its two halves in turn up to the title's end, and the host's ticks pick which
    // frames are screenshotted: a busy host that ticks a few times in a window can catch one half only.
    // The reference takes the CPU run's frames up to kReferenceLast, and runs again while it lacks a
    // half, so that a GL picture of either half has the CPU rasterizer's own to equal.
    constexpr int kReferenceLast = 120, kReferenceRuns = 3;
    const int failAt = GetParam();
    std::vector<png_file::Image> reference;
    for (int run = 0; run < kReferenceRuns && !showsBothHalves(reference); ++run) {
        PortRun cpu = runSample("kivo_gl_fallback_cpu", "", kFirst, kReferenceLast);
        if (cpu.shots.empty() && cpu.output.find("[host] ") != std::string::npos)
            GTEST_SKIP() << "no display: " << cpu.output;
        ASSERT_EQ(cpu.status, 0) << cpu.output;
        ASSERT_FALSE(cpu.shots.empty()) << cpu.output;
        for (png_file::Image& shot : cpu.shots) reference.push_back(std::move(shot));
    }
    ASSERT_TRUE(showsBothHalves(reference))
        << kReferenceRuns << " CPU runs screenshotted one half of the scene only, in " << reference.size()
        << " pictures";

    const PortRun gl = runSample("kivo_gl_fallback", "KIVO_GS=gl KIVO_TEST_GL_FAIL_AT=" + std::to_string(failAt),
                                 kFirst, kLast);
    if (gl.output.find("[gs] OpenGL backend unavailable") != std::string::npos)
        GTEST_SKIP() << "no OpenGL here: " << gl.output;
    EXPECT_EQ(gl.status, 0) << gl.output;
    EXPECT_EQ(occurrences(gl.output, "[gl] a command failed on the GL thread: test seam: command " +
                                         std::to_string(failAt) + " throws; the backend stops drawing\n"),
              1u)
        << gl.output;
    EXPECT_EQ(occurrences(gl.output, "[gs] OpenGL backend failed, using the CPU rasterizer\n"), 1u) << gl.output;
    ASSERT_FALSE(gl.shots.empty()) << gl.output;
    // The scene is redrawn every frame, and nothing the guest sent was lost, so each picture is one of
    // the CPU run's exactly.
    for (size_t i = 0; i < gl.shots.size(); ++i) {
        bool matches = false;
        for (const png_file::Image& picture : reference) matches = matches || sameImage(gl.shots[i], picture);
        EXPECT_TRUE(matches) << "picture " << i << " (half " << sceneHalf(gl.shots[i]) << ")";
    }
}

// The guest's first packet, its fifth (the texture's upload, made once at the start) and one some frames
// into the run.
INSTANTIATE_TEST_SUITE_P(Commands, GLBackendInPort, ::testing::Values(1, 5, 40),
                         [](const ::testing::TestParamInfo<int>& info) { return "Command" + std::to_string(info.param); });

}  // namespace

#endif
