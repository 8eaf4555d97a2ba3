// The audio threads together: the IOP on its own thread (KIVO_IOP_THREAD=1) renders SPU2 frames while
// the audio device's callback drains them through the host audio stream, and the sound-effect player
// starts one-shot sounds that the same callback mixes. Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/host_audio.h"
#include "audio/ps2_audio.h"
#include "host/host.h"
#include "iop/iop_emulator.h"
#include "iop/iop_spu2.h"
#include "iop/iop_subsystem.h"
#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/audio/audio_kit.h"

namespace {

using kivo::iop::detail::Spu2;

constexpr uint32_t kBase = Spu2::kWindowBase;

// Core 1 plays voice 0 on a looping two-block square wave at full volume.
void programSpu2(Spu2& spu) {
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t at = 0x3000 + 8 * b;
        spu.soundRam[at] = static_cast<uint16_t>((b == 0 ? 0x04 : 0x03) << 8);
        for (uint32_t i = 1; i < 8; ++i) spu.soundRam[at + i] = i < 4 ? 0x3333 : 0xCCCC;
    }
    spu.write16(kBase + 0x400, 0x3FFF);
    spu.write16(kBase + 0x402, 0x3FFF);
    spu.write16(kBase + 0x404, 0x1000);
    spu.write16(kBase + 0x406, 0x000F);
    spu.write16(kBase + 0x5C2, 0x3000);
    spu.write16(kBase + 0x588, 0x1);
    spu.write16(kBase + 0x590, 0x1);
    spu.write16(kBase + 0x598, 0xC00);
    spu.write16(kBase + 0x788, 0x3FFF);
    spu.write16(kBase + 0x78A, 0x3FFF);
    spu.write16(kBase + 0x59A, 0x8000);
    spu.write16(kBase + 0x5A0, 0x1);
}

TEST(AudioThreads, IopThreadRendersWhileTheCallbackDrainsAndSoundsMix) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("KIVO_IOP_THREAD", "1", 1);
    const auto out = audio_kit::scratchDir() / "device.wav";
    ::setenv("KIVO_AUDIO_OUT_WAV", out.c_str(), 1);
    host::InitAudioDevice();
    if (!host::IsAudioDeviceReady()) GTEST_SKIP() << "SDL's dummy audio driver opened no device here";
    {
        auto runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory().initialize(kPs2MainMemorySize));
        PS2IopHostAdapter& adapter = *runtime->iopHostAdapter();
        ASSERT_TRUE(adapter.iopThreadRunning());
        kivo::iop::IopSubsystem* iop = runtime->iopSubsystem();
        {
            auto lock = adapter.lockIop();
            programSpu2(iop->emulator().spu2());
        }
        runtime->audioBackend().deviceOpen = true;
        kivo::startHostAudio([iop](int16_t* d, uint64_t frames) { return iop->readAudio(d, frames); }, true);

        const auto vag = audio_kit::vagFile(audio_kit::encodeAdpcm(audio_kit::sine(28 * 400, 500, 22050, 8000), 0), 22050);
        runtime->audioBackend().onVagTransferFromBuffer(vag.data(), static_cast<uint32_t>(vag.size()), 0x00200000u);
        std::vector<uint8_t> command(20, 0);
        command[14] = 0x20;  // address 0x00200000
        // About 0.6 s of IOP time, handed over the way "GameThread" hands its cycles over.
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < 60; ++step) {
            runtime->advanceIopEeCycles(36864ull * 8 * 10);  // 480 frames of 768 IOP cycles
            if (step % 10 == 0) {
                runtime->audioBackend().onSoundCommand(0x80000701u, 0x8010, command.data(), command.size(), nullptr, 0);
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (step + 1)));
        }
        EXPECT_GT(kivo::hostAudioStats().rate, 0.0);
        kivo::stopHostAudio();
        runtime->audioBackend().stopAll();
        runtime.reset();
    }
    host::CloseAudioDevice();
    ::unsetenv("KIVO_IOP_THREAD");
    ::unsetenv("KIVO_AUDIO_OUT_WAV");

    // The device saw the voice (and the effect mixed over it) after the queue first filled.
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 44u);
    size_t loud = 0;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        const int16_t s = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (s > 1000 || s < -1000) ++loud;
    }
    EXPECT_GT(loud, 1000u);
}

}  // namespace
