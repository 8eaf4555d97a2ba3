#include "runtime/ps2_startup.h"
#include "tests/sample/sample_triangle.h"
#include "tests/testkit/png_file.h"
#include "tools/frame_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <iterator>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(StartupNaming, SerialAndTitleFromBootFileName) {
    struct Case {
        const char* bootPath;
        const char* fileName;
        const char* serial;
        const char* gameTitle;
        const char* windowTitle;
    };
    const Case cases[] = {
        {"SLUS_999.99", "SLUS_999.99", "SLUS-99999", nullptr, "Rekilt | SLUS-99999"},
        {"/disc/slus_999.99", "slus_999.99", "SLUS-99999", nullptr, "Rekilt | SLUS-99999"},
        {"game/SLES_123_45.67", "SLES_123_45.67", "SLES-123_4567", "Game", "Rekilt | Game | SLES-123_4567"},
        {"plainname", "plainname", "PLAINNAME", nullptr, "Rekilt | PLAINNAME"},
        {"a.b.c", "a.b.c", "AB.C", nullptr, "Rekilt | AB.C"},
        {"dir/", "", "", nullptr, "Rekilt | "},
        {"", "", "", nullptr, "Rekilt | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bootPath);
        const std::string fileName = kivo::startup::bootFileName(c.bootPath);
        EXPECT_EQ(fileName, c.fileName);
        EXPECT_EQ(kivo::startup::serialFromFileName(fileName), c.serial);
        EXPECT_EQ(kivo::startup::windowTitle(kivo::startup::serialFromFileName(fileName), c.gameTitle), c.windowTitle);
    }
}

#ifdef KIVO_PORT_PATH

// A folder of this test process's own: runs of other build folders may use the same temporary folder.
std::filesystem::path scratchDir(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
}

struct RunResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs the program with the given arguments; `environment` (NAME=value words) overrides the defaults,
// which end the run after three frames without sound. A run that does not end within two minutes is
// killed, so a program that no longer ends cannot hang the test (its status is then 137).
RunResult runPort(const std::string& arguments, const std::string& environment = "",
                  const std::string& workingDirectory = "") {
    const std::string command = (workingDirectory.empty() ? "" : "cd '" + workingDirectory + "' && ") +
                                "env KIVO_MAX_FRAMES=3 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " + environment +
                                " timeout -s KILL 120 '" + KIVO_PORT_PATH + "' " + arguments + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// Runs a shell command and keeps its output.
RunResult runShell(const std::string& command) {
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

TEST(PortProgram, ExitCodesAndMessages) {
    const std::filesystem::path temp = scratchDir("kivo_startup_test");
    std::filesystem::create_directories(temp);
    const std::string garbage = (temp / "garbage.elf").string();
    std::ofstream(garbage, std::ios::binary) << std::string(64, 'x');
    // Opening a FIFO for reading would wait for a writer that never comes.
    const std::string fifo = (temp / "fifo.elf").string();
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string arguments;
        std::string environment;
        int status;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no argument", "", "", 1,
         {"[main] fatal exception: Unable to determine executable path. Pass the guest ELF as argv[1] or "
          "define KIVO_DEFAULT_BOOT_ELF."}},
        {"empty argument", "''", "", 1, {"[main] fatal exception: Unable to determine executable path."}},
        {"missing file", "'" + (temp / "missing.elf").string() + "'", "", 1,
         {"Using argv boot path", "Failed to open ELF file: " + (temp / "missing.elf").string(),
          "Failed to load ELF file: " + (temp / "missing.elf").string()}},
        {"not an ELF", "'" + garbage + "'", "", 1, {"Invalid ELF magic number", "Failed to load ELF file: "}},
        {"a FIFO", "'" + fifo + "'", "", 1,
         {"Failed to open ELF file: " + fifo + " (not a regular file)", "Failed to load ELF file: " + fifo}},
        {"a folder", "'" + temp.string() + "'", "", 1, {"(not a regular file)", "Failed to load ELF file: "}},
        {"sample title", "'" KIVO_SAMPLE_ELF "'", "", 0,
         {"Using argv boot path", "Loading segment: 0x100000", "Registered code region: 100000",
          "ELF file loaded successfully. Entry point: 0x100008"}},
        {"disc image override", "'" KIVO_SAMPLE_ELF "'", "KIVO_CD_IMAGE=/tmp/disc.iso", 0,
         {"Using CD image /tmp/disc.iso", "ELF file loaded successfully. Entry point: 0x100008"}},
        {"empty disc image override", "'" KIVO_SAMPLE_ELF "'", "KIVO_CD_IMAGE=", 0, {"ELF file loaded successfully"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runPort(c.arguments, c.environment);
        // Without a display the program ends before it loads the executable.
        if (result.output.find("[window] cannot open the game window") != std::string::npos) continue;
        EXPECT_EQ(result.status, c.status) << result.output;
        for (const std::string& line : c.expected) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
        if (c.environment == "KIVO_CD_IMAGE=") {
            EXPECT_EQ(result.output.find("Using CD image"), std::string::npos);
        }
    }
    std::filesystem::remove_all(temp);
}

// The sample title under the scheduler: its functions call each other and loop with checkpoints, a
// worker thread hands its result over with a semaphore, a vblank interrupt handler and an alarm run,
// the main thread waits for three vblanks, builds a display list and sends it down the GIF channel and
// a VIF1 chain with a DMAC completion handler, calls into the C library, draws a triangle it computed
// through the VU0 math library, and then sends a frame at every vblank while frames are presented. A
// dump taken when the guest's last "done" word reaches its value shows every step's result; a memory
// patch applied at vblank shows up in the same dump, and the status line counts the DMA transfers.
TEST(PortProgram, SampleTitleRunsItsTranslatedCode) {
    const std::filesystem::path temp = scratchDir("kivo_startup_run");
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    const std::string dump = (temp / "done.bin").string();
    const std::string patches = (temp / "patches.txt").string();
    // The second patch raises the frames the program sends before it ends itself, so that the frame
    // limit, not the guest's exit, ends this run however slowly the host presents.
    std::ofstream(patches) << "# the sample leaves this word for patches\n0x101048 0x12345678\n0x1022B0 0x7FFFFFFF\n";

    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'", "KIVO_MAX_FRAMES=121 KIVO_MEMORY_PATCHES='" + patches +
                                                                "' KIVO_DUMP_RAM_WHEN='0x102244=0x3D3D:" + dump + "'");
    // Without a window the program ends before the guest starts.
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Starting execution at address 0x100008"), std::string::npos) << run.output;
    // The stop finds the guest in its frame loop (waiting for the vsync flag, or back at the loop's head
    // after the branch's checkpoint) or in the part code the loop calls each frame, never elsewhere.
    const std::size_t returned = run.output.find("Game thread returned. PC=0x");
    ASSERT_NE(returned, std::string::npos) << run.output;
    const unsigned long stopPc = std::strtoul(run.output.c_str() + returned + 27, nullptr, 16);
    const bool inFrameLoop = stopPc >= 0x1002BCul && stopPc <= 0x100310ul;
    const bool inParts = stopPc >= 0x10F000ul && stopPc < 0x190000ul;
    EXPECT_TRUE(inFrameLoop || inParts) << std::hex << stopPc << "\n" << run.output;
    // Every frame starts a GIF chain (the display list) and a VIF1 chain (the VU1 triangle), besides the
    // set-up's transfers, so the DMA starts outnumber the path-3 packets.
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.output, counts, std::regex(" dma=([0-9]+) gif=([0-9]+) "))) << run.output;
    EXPECT_GE(std::stoul(counts[2].str()), 1u);
    EXPECT_GT(std::stoul(counts[1].str()), std::stoul(counts[2].str()));
    EXPECT_EQ(run.output.find("missing-target"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[Syscall TODO]"), std::string::npos) << run.output;

    std::ifstream in(dump, std::ios::binary);
    ASSERT_TRUE(in) << run.output;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x2000000u);
    auto word = [&](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 0x101000 + offset, 4);
        return value;
    };
    EXPECT_EQ(word(32), 72u);          // checksum of both passes
    EXPECT_EQ(word(36), 36u);          // first pass
    EXPECT_EQ(word(44), 36u);          // the worker thread's sum, handed over before WaitSema returned
    EXPECT_GT(word(48), 0u);           // semaphore id
    EXPECT_GT(word(52), 1u);           // worker thread id (the main thread is 1)
    EXPECT_EQ(word(56), 3u);           // vblanks waited for
    EXPECT_GE(word(60), 3u);           // vblank interrupts counted by the guest handler
    EXPECT_EQ(word(64), 1u);           // the alarm fired once
    EXPECT_EQ(word(68), 0x600Du);      // the kernel part ran to its end
    EXPECT_EQ(word(72), 0x12345678u);  // the memory patch
    EXPECT_GE(word(156), 1u);          // the GIF channel's completions ran the guest's DMAC handler
    // The display list the program built is its template, word for word.
    EXPECT_EQ(std::memcmp(bytes.data() + 0x1017E0, bytes.data() + 0x1010A0, 1856), 0);
    EXPECT_EQ(word(2016), 0x00000018u);  // its first GIF tag: 24 A+D pairs
    EXPECT_GE(word(3920), 1u);  // the display list's SIGNAL and FINISH raised the GS interrupt
    EXPECT_EQ(word(3948), 0xC11Bu);  // the C-library part ran to its end
    // The VU0 part's triangle, computed by the program itself, against MPFR.
    sample_triangle::expectStoredResults(reinterpret_cast<const uint8_t*>(bytes.data()) + 0x101000);

    // The switch sends the program through a register to code that was never translated: the failed
    // lookup's line and one full report, then the thread ends and with it the run, without a frame
    // limit (it used to sit on its last frame until killed).
    const RunResult missing = runPort("'" KIVO_SAMPLE_ELF "'", "KIVO_SAMPLE_MISSING=1 KIVO_MAX_FRAMES=0");
    EXPECT_EQ(missing.status, 0) << missing.output;
    const std::vector<std::string> missingLines = {
        "[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x100038 target=0x100800",
        "Error: No exact recompiled function for guest PC 0x100800 tableBase=0x",
        "[ee-sched] thread 1 ended at pc=0x100800, which has no translated function; ending the run\n",
        "Game thread returned. PC=0x100800"};
    for (const std::string& line : missingLines) {
        EXPECT_NE(missing.output.find(line), std::string::npos) << line << "\n" << missing.output;
    }
    std::filesystem::remove_all(temp);
}

// Without a frame limit the program ends itself: its C-library part prints through the printf
// replacement, and after 240 frames its frame loop calls exit, which ends the run with status 0 (the
// host loop sees the game thread finish instead of closing the window).
TEST(PortProgram, SampleTitleEndsItselfThroughExit) {
    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'", "KIVO_MAX_FRAMES=0");
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("PS2 printf: hello 42 disc\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Game thread returned. PC=0x"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("window close requested"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[run] exiting loop"), std::string::npos) << run.output;
}

// The run's own messages each end their line, so none runs into the next; the frame upload's line,
// which a game showing two buffers in turn would print at every frame, stays within its cap, which
// KIVO_LOG_CAP replaces. The sample runs its own 240 frames, so the lines reach the cap however fast
// the host presents (a frame limit would end a slow host's run with fewer new pictures than the cap).
TEST(PortProgram, RunMessagesEndTheirLinesAndFrameUploadsStayWithinTheirCap) {
    const auto linesOf = [](const RunResult& run) {
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // How many pictures the host uploads in the sample's 240 guest frames depends on how often a busy
    // host ticks; the run's own lines say how many it made (each carries its index from 0), and the
    // cap holds whatever that number is.
    constexpr long kCap = 10;
    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'", "KIVO_MAX_FRAMES=0 KIVO_LOG_CAP=" + std::to_string(kCap));
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = linesOf(run);
    const auto countStarting = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    long uploads = 0;
    for (const std::string& line : lines) {
        if (line.rfind("[frame:upload] ", 0) != 0) continue;
        EXPECT_EQ(line.rfind("[frame:upload] idx=" + std::to_string(uploads) + " tick=", 0), 0u) << line;
        ++uploads;
    }
    EXPECT_GE(uploads, 1) << run.output;
    EXPECT_LE(uploads, kCap) << run.output;
    const long suppressed =
        countStarting("[log] ps2_run.cpp:frame-upload: further messages suppressed after " + std::to_string(kCap) + " ");
    // The suppression line comes once, at the first upload past the cap, and only then.
    EXPECT_LE(suppressed, 1) << run.output;
    if (uploads < kCap) {
        EXPECT_EQ(suppressed, 0) << run.output;
    }
    EXPECT_EQ(countStarting("[log] ps2_run.cpp:frame-upload: "), suppressed) << run.output;
    for (const char* whole : {"Starting execution at address 0x100008", "[run] exiting loop"}) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), whole), 1) << whole << "\n" << run.output;
    }
    EXPECT_EQ(countStarting("Game thread returned. PC=0x"), 1) << run.output;
    // A frame limit ends the run through the window's close request, whose line ends too.
    const RunResult limited = runPort("'" KIVO_SAMPLE_ELF "'", "KIVO_MAX_FRAMES=5");
    EXPECT_EQ(limited.status, 0) << limited.output;
    const std::vector<std::string> limitedLines = linesOf(limited);
    for (const char* whole : {"[run] window close requested, breaking out of loop", "[run] exiting loop"}) {
        EXPECT_EQ(std::count(limitedLines.begin(), limitedLines.end(), whole), 1) << whole << "\n" << limited.output;
    }
}

// The sample's frame at 640 x 448 letterboxed to 4:3: the window screenshot has black bars left and
// right, the source screenshot is the bare 640 x 448 frame (its sprite, on a black background).
TEST(PortProgram, FrameLoopPresentsLetterboxedFrames) {
    const std::filesystem::path temp = scratchDir("kivo_startup_frames");
    std::filesystem::remove_all(temp);
    for (const char* mode : {"window", "source"}) {
        SCOPED_TRACE(mode);
        const std::filesystem::path dir = temp / mode;
        std::filesystem::create_directories(dir);
        const bool source = std::string(mode) == "source";
        // A screenshot every 4 host frames, taken only while the guest has drawn 40 to 160 frames of its
        // scene (a busy host ticks fewer times in that window, but shows the scene in all of them: a
        // host that ticks only a few times in those two seconds still lands on a multiple of 4); the
        // movie part, its "played" word held at its final value, stays out of the scene.
        const std::string patches = (dir / "patches.txt").string();
        std::ofstream(patches) << "0x15814C 0x3D0C\n";
        const int every = 4;
        const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'",
                                      "KIVO_MAX_FRAMES=0 KIVO_WINDOWED=1 KIVO_MEMORY_PATCHES='" + patches +
                                          "' KIVO_SCREENSHOT_WHEN=0x118344:40-160 KIVO_SCREENSHOT_EVERY=" +
                                          std::to_string(every) +
                                          (source ? " KIVO_SCREENSHOT_SOURCE=1" : " KIVO_DUMP_IOP_AT=0"),
                                      dir.string());
        std::vector<std::filesystem::path> shots;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".png") shots.push_back(entry.path());
        if (run.output.find("[host] ") != std::string::npos && shots.empty()) {
            GTEST_SKIP() << "no display: " << run.output;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_FALSE(shots.empty()) << run.output;
        if (!source) {
            // The IOP dump of vsync 0 comes with a guest dump that carries IOP memory too.
            EXPECT_EQ(std::filesystem::file_size(dir / "logs/tmp/iopdump_0.bin"), 0x200000u) << run.output;
            EXPECT_EQ(std::filesystem::file_size(dir / "logs/tmp/eedump_0.bin"), 0x2000000u);
            EXPECT_EQ(std::filesystem::file_size(dir / "logs/tmp/eedump_0.bin.iop"), 0x200000u);
        }
        // Columns 96..159 of rows 32..159 lie in the moving sprite whichever buffer is shown.
        const png_file::Rgba sprite{0x40, 0x80, 0xFF, 255}, black{0, 0, 0, 255};
        for (const std::filesystem::path& shot : shots) {
            SCOPED_TRACE(shot.filename().string());
            unsigned frame = 0;
            ASSERT_EQ(std::sscanf(shot.filename().c_str(), "frame_%06u.png", &frame), 1);
            EXPECT_EQ(frame % every, 0u) << "a screenshot off the KIVO_SCREENSHOT_EVERY step";
            const auto image = png_file::read(shot.string());
            ASSERT_TRUE(image) << run.output;
            if (source) {
                EXPECT_EQ(image->width, 640);
                EXPECT_EQ(image->height, 448);
                EXPECT_EQ(image->at(100, 40), sprite);
                EXPECT_EQ(image->at(150, 150), sprite);
                EXPECT_EQ(image->at(639, 447), black);
            } else {
                // The window stays 640 x 448; 4:3 of its height is 597 pixels wide, centred.
                ASSERT_EQ(image->width, 640);
                ASSERT_EQ(image->height, 448);
                EXPECT_EQ(image->at(140, 100), sprite);
                EXPECT_EQ(image->at(5, 100), black);
                EXPECT_EQ(image->at(634, 224), black);
            }
        }
    }
    std::filesystem::remove_all(temp);
}

#ifdef KIVO_PICTURE_GOLDEN_DIR

// Pixels outside a frame's mask that differ from its golden picture by more than the mask allows
// (0 exact, 255 not compared), and the first of them.
struct GoldenDiff {
    int count = 0;
    std::string first;
};

GoldenDiff compareWithGolden(const png_file::Image& frame, const png_file::Image& golden, const png_file::Image& mask) {
    GoldenDiff diff;
    for (int y = 0; y < golden.height; ++y) {
        for (int x = 0; x < golden.width; ++x) {
            const int allowed = mask.at(x, y).r;
            if (allowed == 255) continue;
            const png_file::Rgba a = frame.at(x, y), b = golden.at(x, y);
            const int worst = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            if (worst <= allowed) continue;
            if (diff.count++ == 0) {
                diff.first = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": frame " + std::to_string(a.r) +
                             "," + std::to_string(a.g) + "," + std::to_string(a.b) + " golden " +
                             std::to_string(b.r) + "," + std::to_string(b.g) + "," + std::to_string(b.b);
            }
        }
    }
    return diff;
}

// The picture part's double-buffered scene against the two frames Pillow draws from the part's own data
// (tests/startup/picture_golden.py, at build time): every source screenshot shows one half exactly
// (where the rasterizer is exact: sprites, the textured sprite and the triangles' insides; gouraud
// colours within a few steps), consecutive frames show both halves, and a guest dump shows the texture
// read back through sceGsExecStoreImage with the checksum its bytes give and one vsync callback per
// vblank. The VU1 triangle is the same on either VU1 core, and with the VU1 thread.
TEST(PortProgram, SamplePictureMatchesItsGoldenFrames) {
    for (const char* vu1 : {"KIVO_VU1_CORE=accurate KIVO_MTVU=0", "KIVO_VU1_CORE=lean KIVO_MTVU=0",
                            "KIVO_VU1_CORE=lean KIVO_MTVU=1"}) {
        SCOPED_TRACE(vu1);
        const std::filesystem::path dir = scratchDir("kivo_startup_picture");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string dump = (dir / "frames.bin").string();
        // The movie part draws its pictures over the scene while it plays, as early as the host's speed
        // lets it: its "played" word, held at its final value, keeps it from playing in this run.
        const std::string patches = (dir / "patches.txt").string();
        std::ofstream(patches) << "0x15814C 0x3D0C\n";
        // Screenshots of every host frame on which the guest had drawn first..last frames (a busy host takes
        // fewer, not others), and a dump of guest memory a few vsyncs after the start ran to its end.
        const int first = 20, last = 80;
        char window[64];
        std::snprintf(window, sizeof window, "0x118344:%d-%d", first, last);
        const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'",
                                      std::string(vu1) + " KIVO_MEMORY_PATCHES='" + patches + "'" +
                                          " KIVO_MAX_FRAMES=0 KIVO_WINDOWED=1 KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_WHEN=" +
                                          window + " KIVO_SCREENSHOT_SOURCE=1 KIVO_DUMP_RAM='?0x118364=0x91C7@8:" + dump +
                                          "'",
                                      dir.string());
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".png") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        if (run.output.find("[host] ") != std::string::npos && files.empty()) {
            GTEST_SKIP() << "no display: " << run.output;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string core = std::strstr(vu1, "accurate") ? "accurate interpreter" : "lean";
        EXPECT_NE(run.output.find("[vu1] core: " + core), std::string::npos) << run.output;
        // The VU0 triangle the goldens were drawn with is MPFR's.
        const int32_t vu0Xy[] = {KIVO_PICTURE_VU0_XY};
        const vu0_oracle::TriangleResults e = sample_triangle::expected();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(vu0Xy[2 * k], e.coordinates[4 * k]) << "vertex " << k;
            EXPECT_EQ(vu0Xy[2 * k + 1], e.coordinates[4 * k + 1]) << "vertex " << k;
        }
        std::optional<png_file::Image> golden[2], mask[2];
        for (int half = 0; half < 2; ++half) {
            golden[half] = png_file::read(KIVO_PICTURE_GOLDEN_DIR "/golden_half" + std::to_string(half) + ".png");
            mask[half] = png_file::read(KIVO_PICTURE_GOLDEN_DIR "/mask_half" + std::to_string(half) + ".png");
            ASSERT_TRUE(golden[half] && mask[half]);
        }
        // The first screenshots may still show the frame before the scene's first (the latched display
        // lags the guest's counter); from the first golden frame on, every screenshot is one.
        int shown[2] = {0, 0}, changes = 0, previous = -1;
        for (const std::filesystem::path& file : files) {
            SCOPED_TRACE(file.filename().string());
            const auto frame = png_file::read(file.string());
            ASSERT_TRUE(frame) << run.output;
            ASSERT_EQ(frame->width, 640);
            ASSERT_EQ(frame->height, 448);
            const GoldenDiff diffs[2] = {compareWithGolden(*frame, *golden[0], *mask[0]),
                                         compareWithGolden(*frame, *golden[1], *mask[1])};
            const int half = diffs[0].count == 0 ? 0 : diffs[1].count == 0 ? 1 : -1;
            if (half < 0 && previous < 0) continue;
            EXPECT_NE(half, -1) << "half 0: " << diffs[0].count << " pixels, " << diffs[0].first << "; half 1: "
                                << diffs[1].count << " pixels, " << diffs[1].first;
            if (half < 0) continue;
            ++shown[half];
            if (previous >= 0 && half != previous) ++changes;
            previous = half;
        }
        EXPECT_GE(shown[0] + shown[1], 9);
        EXPECT_GT(shown[0], 0);
        EXPECT_GT(shown[1], 0);
        EXPECT_GT(changes, 0) << "two consecutive frames show the two halves";

        std::ifstream in(dump, std::ios::binary);
        ASSERT_TRUE(in) << run.output;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 0x2000000u);
        auto word = [&](uint32_t address) {
            uint32_t value;
            std::memcpy(&value, bytes.data() + address, 4);
            return value;
        };
        EXPECT_EQ(word(0x118364), 0x91C7u) << "the start ran to its end";
        for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(word(0x118350 + 4 * k), 0u) << "result " << k;
        // The texture's bytes are 0..255 in order: h = h * 33 + word over its 64 words.
        uint32_t checksum = 0;
        for (uint32_t k = 0; k < 64; ++k) {
            checksum = checksum * 33 + (4 * k | (4 * k + 1) << 8 | (4 * k + 2) << 16 | (4 * k + 3) << 24);
        }
        EXPECT_EQ(word(0x11834C), checksum);
        const uint32_t frames = word(0x118344), callbacks = word(0x118348);
        // By the dump's host frame the guest drew frames (how many depends on the host's speed); the dump is
        // written while the guest goes on, so the two counts may be a frame apart.
        EXPECT_GE(frames, 1u);
        // The callback came at every vblank since the start; the frame hook runs once per vblank after it.
        EXPECT_GE(callbacks + 1, frames);
        EXPECT_LE(callbacks, frames + 2);
        std::filesystem::remove_all(dir);
    }
}

#endif

#ifdef KIVO_GSR1_REPLAY

// The sample's GS calls recorded for six vsyncs of its scene (KIVO_GS_RECORD with a capture) replay into
// a fresh CPU rasterizer to the very frames the run presented, with one band worker and with eight.
TEST(PortProgram, SampleRecordingReplaysToTheSameFrames) {
    const std::filesystem::path dir = scratchDir("kivo_startup_record");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string capture = (dir / "sample").string();
    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'",
                                  "KIVO_MAX_FRAMES=150 KIVO_GS_RECORD=1 KIVO_GS_CAPTURE='?0x118364=0x91C7+6:" + capture + "'",
                                  dir.string());
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    ASSERT_EQ(run.status, 0) << run.output;
    // The capture starts once the picture part's start has run and ends six vsyncs later, at the first
    // vsync the host loop sees (the guest's vsyncs may lag the host's frames on a slow build, hence the
    // frame limit).
    ASSERT_NE(run.output.find("[gs:capture] stopped at vsync "), std::string::npos) << run.output;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const RunResult replay = runShell("KIVO_GSR1_REPLAY='" KIVO_GSR1_REPLAY "' KIVO_GS_THREADS=" + std::string(threads) +
                                          " '" KIVO_SOURCE_DIR "/tools/gsr1' replay --check '" + capture + ".gsr' 2>&1");
        EXPECT_EQ(replay.status, 0) << replay.output;
        std::smatch presents;
        ASSERT_TRUE(std::regex_search(replay.output, presents, std::regex("\n([0-9]+) presents, 0 differ")))
            << replay.output;
        EXPECT_GE(std::stoul(presents[1].str()), 2u) << replay.output;
    }
#ifdef KIVO_GSR1_REPLAY_GL
    {
        // The same recording through the OpenGL renderer, against the CPU rasterizer: sprites exact,
        // strips and fans by the edge rule.
        SCOPED_TRACE("OpenGL");
        const RunResult replay = runShell("KIVO_GSR1_REPLAY_GL='" KIVO_GSR1_REPLAY_GL "' '" KIVO_SOURCE_DIR
                                          "/tools/gsr1' replay --backend gl --check '" + capture + ".gsr' 2>&1");
        EXPECT_EQ(replay.status, 0) << replay.output;
        std::smatch presents;
        ASSERT_TRUE(std::regex_search(replay.output, presents, std::regex("\n([0-9]+) presents, 0 differ")))
            << replay.output;
        EXPECT_GE(std::stoul(presents[1].str()), 2u) << replay.output;
    }
#endif
    std::filesystem::remove_all(dir);
}

#endif

#ifdef KIVO_EGL_STUB_DIR

// The guest's frame counter: frames the picture part's frame hook drew.
constexpr uint32_t kGuestFrames = 0x118344;

// The source screenshots of one run that lasts until the title ends itself, taken on every host frame on
// which the guest had drawn `first` to `last` frames, so that a busy host changes how many there are but
// not what they show: the distinct pictures, and which of them each screenshot showed, in order.
struct SourceShots {
    std::vector<png_file::Image> pictures;
    std::vector<size_t> shown;
};

SourceShots sourceShots(const std::string& environment, const std::string& name, int first, int last,
                        std::string& output) {
    const std::filesystem::path dir = scratchDir(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    char window[64];
    std::snprintf(window, sizeof window, "0x%X:%d-%d", kGuestFrames, first, last);
    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'",
                                  environment + " KIVO_MAX_FRAMES=0 KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_SOURCE=1 "
                                                "KIVO_SCREENSHOT_WHEN=" + window,
                                  dir.string());
    output = "status " + std::to_string(run.status) + "\n" + run.output;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    SourceShots shots;
    for (const auto& file : files) {
        std::optional<png_file::Image> image = png_file::read(file.string());
        if (!image) continue;
        size_t k = 0;
        while (k < shots.pictures.size() && shots.pictures[k].rgba != image->rgba) ++k;
        if (k == shots.pictures.size()) shots.pictures.push_back(std::move(*image));
        shots.shown.push_back(k);
    }
    std::filesystem::remove_all(dir);
    return shots;
}

frame_compare::Image viewOf(const png_file::Image& image) {
    return {image.rgba.data(), static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
            static_cast<size_t>(image.width) * 4};
}

// KIVO_GS=gl on the sample: the OpenGL pictures are the CPU rasterizer's by the edge rule (the scene
// flips between two still halves, so every settled GL picture is one of the CPU run's); with an EGL
// library that cannot make a context the run falls back and shows the CPU pictures exactly; with
// KIVO_GL_INTERP=1 the shadow backend starts beside the primary.
TEST(PortProgram, OpenGLBackendShowsTheCpuRasterizersPictures) {
    // Guest frames of the scene; the reference takes many more, so that however few host frames a busy
    // host screenshots in the GL runs' window, the CPU run has caught both halves.
    const int first = 30, last = 70, referenceLast = 200;
    // The movie part's "played" word held at its final value keeps the movie from playing over the
    // scene, which then stays still.
    const std::filesystem::path patchDir = scratchDir("kivo_startup_gl_patches");
    std::filesystem::create_directories(patchDir);
    const std::string patches = (patchDir / "patches.txt").string();
    std::ofstream(patches) << "0x15814C 0x3D0C\n";
    const std::string still = "KIVO_MEMORY_PATCHES='" + patches + "' ";
    std::string cpuOutput, glOutput, fallbackOutput, interpOutput;
    const SourceShots cpu = sourceShots(still, "kivo_startup_gl_cpu", first, referenceLast, cpuOutput);
    if (cpu.shown.empty() && cpuOutput.find("[host] ") != std::string::npos) GTEST_SKIP() << "no display: " << cpuOutput;
    ASSERT_NE(cpuOutput.find("status 0\n"), std::string::npos) << cpuOutput;
    ASSERT_GE(cpu.pictures.size(), 2u) << "the CPU run showed one picture only: " << cpuOutput;
    auto matchesSomeCpuShot = [&](const png_file::Image& shot, bool exact) {
        for (const png_file::Image& reference : cpu.pictures) {
            const frame_compare::Result r = frame_compare::compare(viewOf(shot), viewOf(reference));
            if (exact ? r.exact() : r.withinEdgeRule(uint64_t(reference.width) * reference.height)) return true;
        }
        return false;
    };
    // The GL pictures lag the guest by two presents, and a slow start may still show in the first
    // screenshots; from the first that shows the scene on, every one does, and the scene must show.
    auto expectTheScene = [&](const SourceShots& shots, bool exact, const char* what) {
        std::vector<bool> matches;
        for (const png_file::Image& picture : shots.pictures) matches.push_back(matchesSomeCpuShot(picture, exact));
        size_t settled = 0;
        while (settled < shots.shown.size() && !matches[shots.shown[settled]]) ++settled;
        EXPECT_LT(settled, shots.shown.size()) << what << ": no picture of the scene by guest frame " << last;
        for (size_t i = settled; i < shots.shown.size(); ++i)
            EXPECT_TRUE(matches[shots.shown[i]]) << what << " screenshot " << i;
    };

    const SourceShots gl = sourceShots(still + "KIVO_GS=gl", "kivo_startup_gl", first, last, glOutput);
    EXPECT_NE(glOutput.find("[gs] OpenGL backend: "), std::string::npos) << glOutput;
    EXPECT_NE(glOutput.find("[gs] OpenGL backend\n"), std::string::npos) << glOutput;
    EXPECT_NE(glOutput.find("status 0\n"), std::string::npos) << glOutput;
    expectTheScene(gl, false, "GL");

    const SourceShots fallback = sourceShots(still + "KIVO_GS=gl LD_LIBRARY_PATH='" KIVO_EGL_STUB_DIR "'",
                                             "kivo_startup_gl_stub", first, last, fallbackOutput);
    EXPECT_NE(fallbackOutput.find("[gs] OpenGL backend unavailable, using the CPU rasterizer: EGL: cannot create an "
                                  "OpenGL 4.5 core context (error 12297)\n"),
              std::string::npos)
        << fallbackOutput;
    EXPECT_NE(fallbackOutput.find("status 0\n"), std::string::npos) << fallbackOutput;
    expectTheScene(fallback, true, "fallback");

    const SourceShots interpolated = sourceShots(still + "KIVO_GS=gl KIVO_GL_INTERP=1", "kivo_startup_gl_interp", first,
                                                 last, interpOutput);
    EXPECT_NE(interpOutput.find("[gs] interpolated frames on (KIVO_GL_INTERP): shadow GS on a second GL context\n"),
              std::string::npos)
        << interpOutput;
    EXPECT_NE(interpOutput.find("status 0\n"), std::string::npos) << interpOutput;
    EXPECT_FALSE(interpolated.shown.empty()) << interpOutput;
    std::filesystem::remove_all(patchDir);
}

#endif

TEST(PortProgram, ScreenshotSwitchesAreDecimal) {
    const std::filesystem::path dir = scratchDir("kivo_startup_decimal");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // "010" is frame 10, not octal 8.
    const RunResult run = runPort("'" KIVO_SAMPLE_ELF "'",
                                  "KIVO_MAX_FRAMES=11 KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_FROM=010 KIVO_SCREENSHOT_SOURCE=1",
                                  dir.string());
    if (run.output.find("[host] ") != std::string::npos && !std::filesystem::exists(dir / "frame_000010.png")) {
        GTEST_SKIP() << "no display: " << run.output;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000008.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_000009.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "frame_000010.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "frame_000011.png"));
    std::filesystem::remove_all(dir);
}

#endif

}  // namespace
