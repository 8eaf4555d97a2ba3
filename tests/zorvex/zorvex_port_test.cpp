// The sample title in the real program with the bridge selected: the stand-in library is bound, opened
// on the game's child window and fed the whole run. What it receives is held against the main front
// end's raw command dump of the same run, and the guest's GS interrupts against a run on the CPU
// rasterizer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/zorvex/zorvex_kit.h"
#include "tools/gs_raw_capture.h"

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

namespace {

namespace fs = std::filesystem;

// The sanitizer build runs the guest slower than the host presents: it gets more host frames for the
// same guest vblanks.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kHostFrames = "180";
#else
constexpr const char* kHostFrames = "60";
#endif

struct PortRun {
    bool exitedZero = false;
    std::string output;
};

PortRun runPort(const std::string& environment, const fs::path& cwd) {
    const std::string command = "cd '" + cwd.string() + "' && env KIVO_MAX_FRAMES=" + kHostFrames +
                                " KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " + environment + " timeout -s KILL 120 '" +
                                KIVO_PORT_PATH + "' '" + KIVO_SAMPLE_ELF + "' 2>&1";
    PortRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    run.exitedZero = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    return run;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A word of the guest's data block (the sample's gp area at 0x101000) in a guest RAM dump.
uint32_t dataWord(const std::vector<uint8_t>& dump, uint32_t offset) {
    uint32_t value = 0xDEADBEEF;
    if (dump.size() >= 0x101000u + offset + 4) std::memcpy(&value, dump.data() + 0x101000 + offset, 4);
    return value;
}

// The packets of a raw GS command dump, as the stand-in library would log them (tools/gs_raw_capture.h
// reads the header, packets, vsync markers and register records). False when a record is cut or
// unknown.
bool rawDumpPackets(const std::vector<uint8_t>& file, std::vector<std::string>& packets) {
    const gsraw::Capture cap = gsraw::Parse(file);
    if (!cap.error.empty()) return false;
    for (const gsraw::Record& r : cap.records) {
        // The front end hands the backend whole quadwords only; shorter packets never reach it.
        if (const size_t whole = r.packet.size() & ~size_t{15}; !r.vsync && whole >= 16) {
            packets.push_back(zorvex_kit::gifLine(std::vector<uint8_t>(r.packet.begin(), r.packet.begin() + whole)));
        }
    }
    return true;
}

class ZorvexPort : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kivo_zorvex_port_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(ZorvexPort, SampleRunsThroughTheLibrary) {
    const fs::path log = folder / "fake.log";
    const std::string library = zorvex_kit::fakeLibrary().string();
    // The capture stops well before the run ends, so its file is complete when compared.
    const std::string common = "KIVO_DUMP_RAM='50:" + (folder / "ram.bin").string() + "' ";
    const PortRun cpu = runPort(common + "KIVO_GS_CAPTURE='0+30:" + (folder / "cpu").string() + "'", folder);
    if (cpu.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    ASSERT_TRUE(cpu.exitedZero) << cpu.output;
    const uint32_t cpuInterrupts = dataWord(readFile(folder / "ram.bin"), 3920);

    const fs::path temporary = folder / "tmp";
    fs::create_directories(temporary);
    const PortRun run = runPort(common + "KIVO_GS=zorvex KIVO_ZORVEXGS_LIB='" + library + "' KIVO_FAKE_ZORVEX_LOG='" +
                                    log.string() + "' KIVO_GS_CAPTURE='0+30:" + (folder / "zorvex").string() +
                                    "' KIVO_SCREENSHOT_EVERY=5 TMPDIR='" + temporary.string() + "'",
                                folder);
    ASSERT_TRUE(run.exitedZero) << run.output;
    EXPECT_NE(run.output.find("[gs] ZORVEX GS: " + library + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[gs] ZORVEX GS open: window 640x448, scale 1\n"), std::string::npos) << run.output;

    // The title's SIGNAL and FINISH raise the GS interrupt only through the worker's inner front end;
    // the guest's handler counts as many as on the CPU rasterizer.
    EXPECT_GE(cpuInterrupts, 1u);
    EXPECT_EQ(dataWord(readFile(folder / "ram.bin"), 3920), cpuInterrupts);

    const auto lines = zorvex_kit::readLines(log);
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "LoadVram 4194304 ").size(), 1u);

    // Every packet the main front end took while the capture ran reached the library unchanged and in
    // order: the dump's packets are one unbroken run of the library's (the capture starts at the host
    // loop's first tick, when the game may have sent a few packets already).
    std::vector<std::string> dumped;
    ASSERT_TRUE(rawDumpPackets(readFile(folder / "zorvex.gs"), dumped));
    ASSERT_GE(dumped.size(), 20u);
    const auto sent = zorvex_kit::linesStarting(lines, "Gif ");
    EXPECT_NE(std::search(sent.begin(), sent.end(), dumped.begin(), dumped.end()), sent.end())
        << dumped.size() << " dumped packets, " << sent.size() << " sent; first dumped " << dumped.front();

    // One Vsync per vblank: the field flag the front end flips at every vblank alternates from one
    // library frame to the next, so none was dropped or handed over twice.
    const auto frames = zorvex_kit::linesStarting(lines, "Vsync ");
    ASSERT_GE(frames.size(), 60u);
    auto field = [](const std::string& line) {
        const size_t at = line.find("csr=");
        return at != std::string::npos && (std::stoull(line.substr(at + 4), nullptr, 16) & 0x2000u) != 0;
    };
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_NE(field(frames[i - 1]), field(frames[i])) << frames[i - 1] << " / " << frames[i];
    // The title's SIGNAL and LABEL writes reach the shared registers only through the inner front end;
    // the library sees their result in the frames that follow.
    EXPECT_NE(frames.back().find(" siglblid=200000001"), std::string::npos) << frames.back();

    // With the library drawing, the periodic screenshots are the library's pictures of the window as
    // PNG files, named after the presented frame. How many host frames pass while the library shows a
    // picture depends on the host; from the first on, every fifth frame has its picture, but for the
    // last requests, which may still wait when the window closes and are then said with their count.
    // The library's own BMP files go to the temporary folder, and none is left there.
    std::vector<std::string> shots;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(entry.path().extension(), ".bmp") << name;
        if (name.rfind("frame_", 0) == 0) shots.push_back(name);
    }
    EXPECT_TRUE(fs::is_empty(temporary));
    std::sort(shots.begin(), shots.end());
    ASSERT_GE(shots.size(), 1u) << run.output;
    unsigned firstShot = 0;
    ASSERT_EQ(std::sscanf(shots[0].c_str(), "frame_%06u.png", &firstShot), 1) << shots[0];
    EXPECT_EQ(firstShot % 5, 0u) << shots[0];
    for (size_t i = 0; i < shots.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06u.png", firstShot + 5 * static_cast<unsigned>(i));
        EXPECT_EQ(shots[i], name) << "a screenshot missing between " << shots.front() << " and " << shots.back();
    }
    const std::string pillow = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                               "print(im.format, im.size[0], im.size[1], *im.getpixel((0, 0))[:3])\" '" +
                               (folder / shots[0]).string() + "' 2>&1";
    std::string described;
    if (FILE* pipe = ::popen(pillow.c_str(), "r")) {
        std::array<char, 256> buffer{};
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) described.append(buffer.data(), n);
        ::pclose(pipe);
    }
    // The fake library's picture is the BGCOLOR of the Vsync before the first snapshot (the program's own
    // surface behind the library's window is magenta).
    const auto snapshot = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.rfind("Snapshot ", 0) == 0; });
    ASSERT_NE(snapshot, lines.end());
    EXPECT_EQ(fs::path(snapshot->substr(9)).parent_path(), temporary) << *snapshot;
    const auto vsync = std::find_if(std::make_reverse_iterator(snapshot), lines.rend(),
                                    [](const std::string& line) { return line.rfind("Vsync ", 0) == 0; });
    ASSERT_NE(vsync, lines.rend());
    const unsigned long bg = std::stoul(vsync->substr(vsync->find("bgcolor=") + 8, 6), nullptr, 16);
    EXPECT_EQ(described, "PNG 640 448 " + std::to_string(bg & 0xFF) + " " + std::to_string((bg >> 8) & 0xFF) + " " +
                             std::to_string((bg >> 16) & 0xFF) + "\n");
}

// Until the library shows a picture, the program's own surface under its window is all there is, and
// that is not a picture of the game: a library that never opens leaves no screenshot at all, and the
// first one missing is said once.
TEST_F(ZorvexPort, NoScreenshotsBeforeTheLibrarysFirstPicture) {
    const PortRun run = runPort("KIVO_GS=zorvex KIVO_ZORVEXGS_LIB='" + zorvex_kit::fakeLibrary().string() +
                                    "' KIVO_FAKE_ZORVEX_LOG='" + (folder / "fake.log").string() +
                                    "' KIVO_FAKE_ZORVEX_OPEN_FAIL=1000000 KIVO_SCREENSHOT_EVERY=5",
                                folder);
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_NE(run.output.find("[gs] ZORVEX GS: the device did not open"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[gs] ZORVEX GS backend"), std::string::npos) << run.output;
    const std::string told = "[screenshot] frame_000005.png not written: the graphics library shows no picture yet";
    const size_t at = run.output.find(told);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[screenshot]", at + 1), std::string::npos) << run.output;
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind("frame_", 0), 0u) << entry.path().filename();
}

}  // namespace

#endif
