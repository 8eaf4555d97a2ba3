// The program's audio dumps after a normal run: the process ends without destroying the runtime, and
// the dumps must still be complete WAV files whose headers give their real length.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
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
    output = audio_kit::run("env KIVO_MAX_FRAMES=30 SDL_AUDIODRIVER=dummy " + environment +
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
