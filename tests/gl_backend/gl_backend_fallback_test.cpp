// A command that throws on the GL thread in the middle of a port run: the backend stops drawing, the
// frame loop puts the CPU rasterizer in its place, the run goes on to its last frame and exits 0, and
// the pictures after the switch are the CPU rasterizer's own.
#include <gtest/gtest.h>

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

#include <sys/wait.h>
#include <unistd.h>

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

// The sample to frame `last` with a screenshot of each frame from `first` on. The movie part's
// "played" word held at its final value keeps the movie from playing over the scene, which then flips
// between two still halves.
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
    const std::string command = "cd '" + dir.string() + "' && env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " +
                                "ASAN_OPTIONS='" + asanOptions + "' " +
                                "KIVO_MEMORY_PATCHES=patches.txt KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_SOURCE=1 " +
                                "KIVO_SCREENSHOT_FROM=" + std::to_string(first) +
                                " KIVO_MAX_FRAMES=" + std::to_string(last) + " " + environment +
                                " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' 2>&1";
    PortRun run;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
        const int raw = pclose(pipe);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    for (int frame = first; frame <= last; ++frame) {
        char file[32];
        std::snprintf(file, sizeof file, "frame_%06d.png", frame);
        if (auto image = png_file::read((dir / file).string())) run.shots.push_back(std::move(*image));
    }
    std::filesystem::remove_all(dir);
    return run;
}

// The sanitizer build runs the guest several times slower than the host presents: the scene comes
// later in host frames, so the pictures are taken later.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFrameScale = 3;
#else
constexpr int kFrameScale = 1;
#endif

bool sameImage(const png_file::Image& a, const png_file::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

TEST(GLBackendInPort, AThrowingCommandFallsBackToTheCpuRasterizer) {
    constexpr int kFirst = 30 * kFrameScale, kLast = kFirst + 5;
    const PortRun cpu = runSample("kivo_gl_fallback_cpu", "", kFirst, kLast);
    if (cpu.shots.empty() && cpu.output.find("[host] ") != std::string::npos)
        GTEST_SKIP() << "no display: " << cpu.output;
    ASSERT_EQ(cpu.status, 0) << cpu.output;
    ASSERT_EQ(cpu.shots.size(), size_t(kLast - kFirst + 1)) << cpu.output;

    // The first command after start-up, and one some frames into the run.
    for (const int failAt : {1, 40}) {
        SCOPED_TRACE("command " + std::to_string(failAt));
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
        ASSERT_EQ(gl.shots.size(), cpu.shots.size()) << gl.output;
        // The scene is redrawn every frame, so once the CPU rasterizer draws, each picture is one of
        // the CPU run's exactly.
        for (size_t i = 1; i < gl.shots.size(); ++i) {
            bool matches = false;
            for (const png_file::Image& reference : cpu.shots) matches = matches || sameImage(gl.shots[i], reference);
            EXPECT_TRUE(matches) << "frame " << kFirst + int(i);
        }
    }
}

}  // namespace

#endif
