// The sample title's KVOSPU.IRX on the IOP: its SPU2 DMA and key-on make a steady 1 kHz tone in the
// output ring, which sox measures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "audio/host_audio.h"
#include "iop/iop_null_host.h"
#include "iop/iop_subsystem.h"
#include "tests/audio/audio_kit.h"

#ifdef KIVO_SAMPLE_MODULE_DIR

namespace {

// Loads the module from disk into IOP memory, starts it, then alternates between running the IOP
// and draining the audio ring until it holds at least 24000 stereo frames. The samples feed two
// checks: a peak level taken directly from them, and a pitch that sox measures on a WAV copy.
// Without KIVO_SAMPLE_MODULE_DIR the test is compiled out.
TEST(SampleVoice, KvospuPlaysASineThroughTheRing) {
    std::ifstream in(KIVO_SAMPLE_MODULE_DIR "/KVOSPU.IRX", std::ios::binary);
    ASSERT_TRUE(in) << "the sample's module is built with the sample title";
    const std::vector<uint8_t> module{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    kivo::iop::IopNullHost host;
    kivo::iop::IopSubsystem iop(host);
    const uint32_t address = iop.allocateMemory(static_cast<uint32_t>(module.size()), 16);
    ASSERT_NE(address, 0u);
    ASSERT_TRUE(iop.writeMemory(address, module.data(), static_cast<uint32_t>(module.size())));
    const auto loaded = iop.loadModuleBuffer(address, nullptr, 0);
    ASSERT_GE(loaded.moduleId, 0);

    // Half a second of output, taken out of the ring as the host stream would.
    std::vector<int16_t> frames;
    std::vector<int16_t> piece(2 * 4800);
    while (frames.size() < 2 * 24000) {
        // A frame takes 768 IOP cycles and the EE runs 8 cycles for each of those, so one pass is
        // worth 4800 frames, 0.1 s at 48 kHz.
        iop.runEeCycles(4800ull * 768 * 8);
        const uint64_t got = iop.readAudio(piece.data(), 4800);
        frames.insert(frames.end(), piece.begin(), piece.begin() + static_cast<long>(got * 2));
        // An empty read has to end the test here, since the loop would otherwise spin without
        // gaining frames.
        ASSERT_GT(got, 0u) << "the voice keeps the SPU2 clock running";
    }
    int16_t peak = 0;
    for (int16_t s : frames) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s)));
    EXPECT_GT(peak, 12000);

    ASSERT_TRUE(audio_kit::haveTool("sox"));
    const auto path = audio_kit::scratchDir() / "voice.wav";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    kivo::writeWavHeader(file, static_cast<uint32_t>(frames.size() / 2));
    std::fwrite(frames.data(), 2, frames.size(), file);
    std::fclose(file);
    // sox prints its statistics on stderr, hence the redirect; remix 1 measures the left channel
    // alone.
    const std::string stat = audio_kit::run("sox '" + path.string() + "' -n remix 1 stat 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
    EXPECT_NEAR(std::stod(m[1]), 1000.0, 20.0) << stat;
}

}  // namespace

#endif
