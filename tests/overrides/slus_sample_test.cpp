// The game overrides end to end: the real program runs the sample's second build, SLUS_999.99, whose
// routines sit at the addresses the overrides replace. Its ADX model's output is compared with
// ffmpeg's decoding of the same file, the traces and the shoulder camera are read from the program's
// output, and the frame-rate switch from the main loop's interval word. Guest memory is read from the
// dump the program writes once the title's done word is set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testkit/shell_run.h"

#if defined(KIVO_PORT_PATH) && defined(KIVO_SLUS_ELF)

namespace {

using testkit::capture;
using testkit::readBytes;

namespace fs = std::filesystem;

constexpr uint32_t kStatus = 0x642400;
constexpr uint32_t kDone = 0x5105D0E0;
constexpr uint32_t kOutput = 0x660000;  // interleaved, channel 0 first
constexpr uint32_t kWhole[2] = {0x668000, 0x66C000};
constexpr uint32_t kGameEye = 0x646000;
constexpr size_t kSamples = 8000;

struct TitleRun {
    std::string output;
    std::vector<char> memory;

    bool dumped() const { return memory.size() == 0x2000000u; }
    uint32_t word(uint32_t address) const {
        uint32_t value = 0;
        if (dumped()) std::memcpy(&value, memory.data() + address, 4);
        return value;
    }
    float real(uint32_t address) const {
        float value = 0;
        if (dumped()) std::memcpy(&value, memory.data() + address, 4);
        return value;
    }
    std::vector<int16_t> samples(uint32_t address, size_t count) const {
        std::vector<int16_t> out(count);
        if (dumped()) std::memcpy(out.data(), memory.data() + address, count * 2);
        return out;
    }
    std::vector<std::string> linesWith(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

class SlusSample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp = fs::temp_directory_path() / ("kivo_slus_" + std::to_string(::getpid()));
        fs::remove_all(temp);
        fs::create_directories(temp);
        // ffmpeg's own decoding of the file the title plays, interleaved 16-bit samples.
        const std::string raw = (temp / "ffmpeg.raw").string();
        capture("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" KIVO_SLUS_ADX "' -f s16le '" + raw + "'");
        const std::vector<char> bytes = readBytes(raw);
        reference.resize(bytes.size() / 2);
        std::memcpy(reference.data(), bytes.data(), reference.size() * 2);
    }
    static void TearDownTestSuite() { fs::remove_all(temp); }

    // The title ends itself once its done word is set (the frame cap is only a backstop: in slow builds
    // the guest's vblanks come far slower than the host's frames).
    // The run as a shell script: `before` first (a background helper), `after` once the program has
    // ended; `display` names a program that gives the script a display of its own (xvfb-run).
    static TitleRun runTitle(const std::string& name, const std::string& env, const std::string& before = "",
                             const std::string& after = "", const std::string& display = "") {
        const fs::path dump = temp / (name + ".bin");
        const fs::path script = temp / (name + ".sh");
        std::ofstream(script) << before << "env KIVO_MAX_FRAMES=6000 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy "
                              << "ASAN_OPTIONS=detect_leaks=0 KIVO_MC_ROOT='" << (temp / "cards").string()
                              << "' KIVO_DUMP_RAM_WHEN='0x642400=0x" << hex(kDone) << ":" << dump.string() << "' "
                              << env << " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SLUS_ELF "'\n"
                              << after << "\n";
        TitleRun run;
        run.output = capture(display + " bash '" + script.string() + "'");
        run.memory = readBytes(dump);
        return run;
    }
    static std::string hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", value);
        return text;
    }
    // Channel c of ffmpeg's decoding.
    static std::vector<int16_t> channel(int c) {
        std::vector<int16_t> out;
        for (size_t k = c; k < reference.size(); k += 2) out.push_back(reference[k]);
        return out;
    }
    static std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved, int c) {
        std::vector<int16_t> out;
        for (size_t k = c; k < interleaved.size(); k += 2) out.push_back(interleaved[k]);
        return out;
    }

    static inline fs::path temp;
    static inline std::vector<int16_t> reference;
};

#define SKIP_WITHOUT_DISPLAY(run) \
    if ((run).has("[host] no display")) GTEST_SKIP() << "no display"

// The issue's whole run: three overrides applied, every trace and the camera reporting, the ADX
// model's output equal to ffmpeg's sample for sample on both channels.
TEST_F(SlusSample, OverridesApplyAndTheStereoStreamMatchesFfmpeg) {
    ASSERT_EQ(reference.size(), 2 * kSamples) << "ffmpeg's decoding of " KIVO_SLUS_ADX;
    const TitleRun run = runTitle("all", "KIVO_SHOULDER=1 KIVO_RING_TRACE=1 KIVO_SKIP_TRACE=1");
    SKIP_WITHOUT_DISPLAY(run);
    ASSERT_TRUE(run.dumped()) << run.output;

    EXPECT_EQ(run.linesWith("[game_overrides]"),
              (std::vector<std::string>{"[game_overrides] applying 'Varnok 2 CRI ADX stereo fix'",
                                        "[game_overrides] applying 'Varnok 2 minimap ring trace'",
                                        "[game_overrides] applying 'Varnok 2 shoulder camera'",
                                        "[game_overrides] applied 3 matching override(s)."}))
        << run.output;
    for (const char* line : {"[adx] stereo free-space fix on (KIVO_ADX_STEREO_FIX=0 turns it off)\n",
                             "[adx] stereo decode held back: ch0 free 0x",
                             "[adx] stereo decode cut to the shortest output chunk: ",
                             "[ring] minimap ring trace on\n",
                             "[ring] quad added with colour 80ffffff (ring adds ",
                             "[skip] draw-skip request trace on\n",
                             "[skip] #1 draw skip 1 requested by ra=002d7bc8 (thread ",
                             "[shoulder] over-the-shoulder camera available",
                             "[shoulder] camera mode 3 (shoulder)\n",
                             "[shoulder] applied (camera mode 3)\n"}) {
        EXPECT_TRUE(run.has(line)) << line << "\n" << run.output;
    }
    EXPECT_FALSE(run.has("not resident")) << run.output;
    EXPECT_EQ(run.linesWith("[skip] #").size(), 40u) << "the first 40 requests only";
    EXPECT_LE(run.linesWith("[ring] quad added").size(), 8u);

    // The frame decoder alone: the whole stream decoded channel by channel.
    EXPECT_EQ(run.samples(kWhole[0], kSamples), channel(0));
    EXPECT_EQ(run.samples(kWhole[1], kSamples), channel(1));
    // Through the rings, the two chunks and the wrappers: the interleaved output is ffmpeg's.
    EXPECT_EQ(run.samples(kOutput, 2 * kSamples), reference);

    // Every wrapper ran the game's routine: each routine counted its calls. The dump is taken while
    // the title runs on, so the step in flight may have counted itself and not yet its calls.
    EXPECT_EQ(run.word(kStatus + 24), run.word(kStatus + 12)) << "look-at calls = camera steps";
    EXPECT_EQ(run.word(kStatus + 12), 60u);
    const uint32_t steps = run.word(kStatus + 8);
    EXPECT_GE(steps, 130u);
    for (uint32_t offset : {40u, 44u, 28u, 32u}) {  // skip requests, frame steps, ring begins and colours
        SCOPED_TRACE(offset);
        EXPECT_LE(steps - run.word(kStatus + offset), 1u);
    }
    EXPECT_LE(5 * steps - run.word(kStatus + 36), 5u) << "four ring quads and one outside a step";
    EXPECT_GT(run.word(kStatus + 52), 0u);

    // The shoulder view reached the game's routine; the game's own eye is its own again afterwards
    // (it slid 0.25 a step from x = 70).
    EXPECT_FLOAT_EQ(run.real(kGameEye), 70 + 0.25f * 60);
    EXPECT_NE(run.real(kStatus + 64), run.real(kGameEye));
    // Without fps60 the game keeps its interval of 2.
    EXPECT_EQ(run.word(kStatus + 16), 2u);
    EXPECT_EQ(run.word(kStatus + 20), 2u);
    EXPECT_TRUE(run.linesWith("[fps]").empty()) << run.output;
}

// The fault the fix mends: with it off, channel 1's ring overflows and its chunk is mixed past what it
// held, so channel 1 differs from ffmpeg while channel 0 stays right.
TEST_F(SlusSample, WithoutTheFixChannelOneDiffers) {
    const TitleRun run = runTitle("nofix", "KIVO_ADX_STEREO_FIX=0");
    SKIP_WITHOUT_DISPLAY(run);
    ASSERT_TRUE(run.dumped()) << run.output;
    EXPECT_FALSE(run.has("[adx]")) << run.output;
    EXPECT_EQ(run.linesWith("[game_overrides] applied").size(), 1u);
    const std::vector<int16_t> out = run.samples(kOutput, 2 * kSamples);
    EXPECT_EQ(channelOf(out, 0), channel(0));
    EXPECT_NE(channelOf(out, 1), channel(1));
    // The game's view is untouched without the camera switch.
    EXPECT_FLOAT_EQ(run.real(kStatus + 64), run.real(kGameEye));
    EXPECT_FALSE(run.has("[ring]"));
    EXPECT_FALSE(run.has("[skip]"));
}

// fps60: one logic step a vblank while the game camera runs, the game's own interval once it stops,
// and a line at each change of what the switch follows.
TEST_F(SlusSample, Fps60FollowsTheGameCamera) {
    const TitleRun run = runTitle("fps60", "KIVO_FPS60=1");
    SKIP_WITHOUT_DISPLAY(run);
    ASSERT_TRUE(run.dumped()) << run.output;
    EXPECT_EQ(run.word(kStatus + 16), 1u) << "the interval at the last camera step";
    EXPECT_EQ(run.word(kStatus + 20), 2u) << "the interval after the camera stopped";
    // The title opens without its camera, so the first frame writes the 30 FPS line (unless the host's
    // first frame came late, after the camera had started); then one line as the camera starts and
    // one as it stops.
    const std::string cutscene = "[fps] cutscene / no game camera: logic at 30 FPS";
    const std::string back = "[fps] game camera back: 60 FPS";
    std::vector<std::string> lines = run.linesWith("[fps]");
    if (lines.size() == 3 && lines.front() == cutscene) lines.erase(lines.begin());
    EXPECT_EQ(lines, (std::vector<std::string>{back, cutscene})) << run.output;
}

// The shoulder camera drives the pad: with the walk-forward key held (the left stick pushed up) the
// guest's pad record read right after the last camera call has the stick turned by the shoulder view's heading
// against the game's, and the right stick centred; once the camera has stopped the stick is the
// key's own again.
TEST_F(SlusSample, ShoulderCameraTurnsTheLeftStickTheGameReads) {
    const std::string key = "( timeout 60 xdotool search --sync --onlyvisible --name 'SLUS-99999' >/dev/null && "
                            "xdotool keydown w ) &\n";
    // A display of its own: on a shared one the key would reach whichever window is in front.
    const TitleRun run = runTitle("stick", "KIVO_SHOULDER=1", key, "xdotool keyup w", "xvfb-run -a");
    SKIP_WITHOUT_DISPLAY(run);
    ASSERT_TRUE(run.dumped()) << run.output;
    const auto byte = [&](uint32_t address) { return static_cast<uint8_t>(run.memory[address]); };
    // The record as the last camera step saw it: buttons, right x, right y, left x, left y.
    const uint32_t seen = kStatus + 0x58;
    EXPECT_EQ(byte(seen + 2), 0x80);
    EXPECT_EQ(byte(seen + 3), 0x80);
    // The view keeps the heading it started with (a fight mode, no right stick); the game's heading
    // turned as its eye slid from x = 70.25 to 85. Up, (0, -1), turned by theta: (sin theta, -cos theta).
    const double theta = std::atan2(29.75, 50.0) - std::atan2(15.0, 50.0);
    const auto stickByte = [](double v) { return 128.0 + v * 127.0; };
    EXPECT_NEAR(byte(seen + 4), stickByte(std::sin(theta)), 1.5) << run.output;
    EXPECT_NEAR(byte(seen + 5), stickByte(-std::cos(theta)), 1.5);
    // Afterwards, with the sticks handed back, the key's plain up.
    const uint32_t record = 0x01500000;
    EXPECT_EQ(byte(record + 4), 0x80);
    EXPECT_LE(byte(record + 5), 1);
    EXPECT_TRUE(run.has("[shoulder] street camera idle: sticks handed back")) << run.output;
}

#ifdef KIVO_SLUS_ISO
// The disc image boots the second build: isoinfo reads SYSTEM.CNF's boot line and the very ELF.
TEST_F(SlusSample, DiscImageBootsTheSecondBuild) {
    const std::string iso = KIVO_SLUS_ISO;
    EXPECT_EQ(capture("isoinfo -i '" + iso + "' -x '/SYSTEM.CNF;1' | head -n 1"), "BOOT2 = cdrom0:\\SLUS_999.99;1\r\n");
    const std::string copy = (temp / "from_iso.elf").string();
    capture("isoinfo -i '" + iso + "' -x '/SLUS_999.99;1' > '" + copy + "'");
    EXPECT_EQ(readBytes(copy), readBytes(KIVO_SLUS_ELF));
}
#endif

}  // namespace

#endif
