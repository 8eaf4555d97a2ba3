// The program's audio dumps after a normal run: the process ends without destroying the runtime, and
// the dumps must still be complete WAV files whose headers give their real length.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/audio/audio_kit.h"

#ifdef KIVO_PORT_PATH

namespace {

std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32At(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

int runPort(const std::string& environment, std::string& output) {
    int status = 0;
    // Under AddressSanitizer the program's window leaves Mesa's allocations behind at exit.
    output = audio_kit::run("env ASAN_OPTIONS=detect_leaks=0 KIVO_MAX_FRAMES=30 SDL_AUDIODRIVER=dummy " + environment +
                                " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' 2>&1",
                            &status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The header says what the file holds, and sox reads it as 48 kHz 16-bit stereo of that length.
void expectCompleteWav(const std::filesystem::path& path, const char* what) {
    SCOPED_TRACE(what);
    const auto bytes = readAll(path);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32At(bytes, 40), bytes.size() - 44);
    if (!audio_kit::haveTool("soxi")) return;
    const std::string p = "'" + path.string() + "'";
    EXPECT_EQ(audio_kit::run("soxi -r " + p), "48000\n");
    EXPECT_EQ(audio_kit::run("soxi -c " + p), "2\n");
    EXPECT_EQ(audio_kit::run("soxi -b " + p), "16\n");
    EXPECT_EQ(audio_kit::run("soxi -s " + p), std::to_string((bytes.size() - 44) / 4) + "\n");
}

// The magnitude of one frequency in a stretch of left-channel samples (a single DFT bin).
double toneLevel(const std::vector<int16_t>& left, size_t from, size_t count, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < count && from + i < left.size(); ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / 48000.0;
        re += left[from + i] * std::cos(phase);
        im += left[from + i] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) / static_cast<double>(count);
}

std::vector<int16_t> leftChannel(const std::vector<uint8_t>& bytes, size_t headerBytes) {
    std::vector<int16_t> left;
    for (size_t at = headerBytes; at + 3 < bytes.size(); at += 4) {
        left.push_back(static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8)));
    }
    return left;
}

// KIVO_AUDIO=wav: the SPU2 output of the sample (KVOSPU's 1 kHz voice) is in the dump, at its length.
TEST(PortAudio, TheSamplesVoiceIsInTheWavDump) {
    ASSERT_TRUE(audio_kit::haveTool("sox"));
    const auto wav = audio_kit::scratchDir() / "voice.wav";
    std::string log;
    // No frame limit: the title ends itself after its own 240 frames (four seconds of its time), so the
    // dump holds the voice's seconds however slowly the host presents.
    ASSERT_EQ(runPort("KIVO_MAX_FRAMES=0 KIVO_AUDIO=wav KIVO_AUDIO_WAV='" + wav.string() + "'", log), 0) << log;
    expectCompleteWav(wav, "the SPU2's output");
    EXPECT_GT(readAll(wav).size(), 44u + 4 * 48000u) << "more than a second of the voice";
    const std::string stat = audio_kit::run("sox '" + wav.string() + "' -n remix 1 stat 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
    EXPECT_NEAR(std::stod(m[1]), 1000.0, 20.0) << stat;
}

// SDL's disk driver writes what the device played: the voice, and the sample's 1.5 kHz VAG effect
// (half a second, played once at its own rate when the sound command arrives) mixed over it.
TEST(PortAudio, TheSoundEffectReachesTheDevice) {
    const auto raw = audio_kit::scratchDir() / "device.raw";
    std::string log;
    ASSERT_EQ(runPort("KIVO_MAX_FRAMES=180 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw.string() + "'", log), 0)
        << log;
    const auto left = leftChannel(readAll(raw), 0);
    ASSERT_GT(left.size(), 48000u * 2) << log;
    constexpr size_t kWindow = 4800;
    double effect = 0, voice = 0;
    size_t effectAt = 0;
    for (size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
        const double level = toneLevel(left, at, kWindow, 1500.0);
        if (level > effect) effect = level, effectAt = at;
        voice = std::max(voice, toneLevel(left, at, kWindow, 1000.0));
    }
    EXPECT_GT(voice, 2000.0) << "the voice plays";
    EXPECT_GT(effect, 2000.0) << "the effect plays";
    // Once over, the effect stays silent: it is not restarted.
    const size_t later = effectAt + 48000;
    ASSERT_LT(later + kWindow, left.size());
    EXPECT_LT(toneLevel(left, later, kWindow, 1500.0), effect / 20);
}

TEST(PortAudio, DumpsAreCompleteAfterANormalRun) {
    const auto dir = audio_kit::scratchDir();
    const auto input = dir / "input.wav";
    const auto output = dir / "output.wav";
    std::string log;
    ASSERT_EQ(runPort("KIVO_AUDIO_WAV='" + input.string() + "' KIVO_AUDIO_OUT_WAV='" + output.string() + "'", log), 0)
        << log;
    expectCompleteWav(input, "what the SPU2 produced");
    expectCompleteWav(output, "what went to the device");
    if (std::getenv("DISPLAY") != nullptr) {
        EXPECT_GT(readAll(output).size(), 44u + 4 * 1024) << "the device played for 30 frames";
    }

    const auto wavOnly = dir / "wav_only.wav";
    ASSERT_EQ(runPort("KIVO_AUDIO=wav KIVO_AUDIO_WAV='" + wavOnly.string() + "'", log), 0) << log;
    expectCompleteWav(wavOnly, "KIVO_AUDIO=wav, no device");
}

}  // namespace

#endif
