// The audio device, its one pulled stream and the one-shot sounds mixed over it.
//
// SDL calls the device callback on its own thread with the device lock held; SDL_LockAudioDevice takes
// the same lock, so installing or removing the pull function under it means the callback sees either
// the old function or the new one, never half of a change, and never a function already released.
#include "host/host.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include <SDL.h>

#include "host/host_internal.h"

namespace host {
namespace {

constexpr int kDeviceRate = 48000;
constexpr int kChannels = 2;
// About 21 ms a callback: small enough for the host queue's 100 ms target, large enough that a
// software mixer does not underrun.
constexpr int kCallbackFrames = 1024;

struct AudioState {
    SDL_AudioDeviceID device = 0;
    bool subsystem = false;
    // Guarded by the device lock once the device is open.
    AudioPull pull;
    bool pullFailed = false;
    std::atomic<bool> playing{false};
};

AudioState g_audio;

void fillFromPull(void*, Uint8* stream, int length) {
    const uint64_t frames = static_cast<uint64_t>(length) / (sizeof(int16_t) * kChannels);
    auto* samples = reinterpret_cast<int16_t*>(stream);
    uint64_t written = 0;
    if (g_audio.pull && !g_audio.pullFailed) {
        try {
            written = g_audio.pull(samples, frames);
        } catch (const std::exception& error) {
            // Nothing can be thrown through SDL's thread; the stream goes silent instead of dying.
            detail::report("audio stream stopped: %s", error.what());
            g_audio.pullFailed = true;
        } catch (...) {
            detail::report("audio stream stopped: unknown exception");
            g_audio.pullFailed = true;
        }
        if (g_audio.pullFailed) written = 0;
    }
    if (written > frames) written = frames;
    std::memset(samples + written * kChannels, 0, (frames - written) * sizeof(int16_t) * kChannels);
    detail::mixSounds(samples, frames);
}

AudioPull takePull() {
    SDL_LockAudioDevice(g_audio.device);
    AudioPull old = std::move(g_audio.pull);
    g_audio.pull = nullptr;
    g_audio.pullFailed = false;
    SDL_UnlockAudioDevice(g_audio.device);
    return old;
}

}  // namespace

void InitAudioDevice() {
    if (g_audio.device) return;
    if (!g_audio.subsystem) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            detail::report("no audio: %s", SDL_GetError());
            return;
        }
        g_audio.subsystem = true;
    }
    SDL_AudioSpec wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    wanted.freq = kDeviceRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = kCallbackFrames;
    wanted.callback = fillFromPull;
    SDL_AudioSpec obtained;
    // No changes allowed: SDL converts to whatever the hardware wants, the callback always sees 48 kHz.
    g_audio.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (g_audio.device == 0) {
        detail::report("no audio device: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_audio.subsystem = false;
        return;
    }
    // The device runs from now on: one-shot sounds play with or without a stream.
    SDL_PauseAudioDevice(g_audio.device, 0);
}

bool IsAudioDeviceReady() {
    return g_audio.device != 0;
}

void CloseAudioDevice() {
    if (g_audio.device) {
        // Closing waits for a running callback to return.
        SDL_CloseAudioDevice(g_audio.device);
        g_audio.device = 0;
    }
    g_audio.pull = nullptr;
    g_audio.pullFailed = false;
    g_audio.playing.store(false);
    detail::stopAllSounds();
    if (g_audio.subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_audio.subsystem = false;
    }
}

bool OpenAudioStream(int sampleRate, AudioPull pull) {
    if (!g_audio.device) return false;
    if (sampleRate != kDeviceRate) {
        detail::report("audio stream at %d Hz refused: the device runs at %d Hz", sampleRate, kDeviceRate);
        return false;
    }
    if (!pull) {
        detail::report("audio stream refused: no pull function");
        return false;
    }
    SDL_LockAudioDevice(g_audio.device);
    std::swap(g_audio.pull, pull);
    g_audio.pullFailed = false;
    SDL_UnlockAudioDevice(g_audio.device);
    // `pull` now holds the replaced function, released here outside the lock.
    g_audio.playing.store(true);
    return true;
}

void CloseAudioStream() {
    if (!g_audio.device) return;
    g_audio.playing.store(false);
    AudioPull old = takePull();
}

bool IsAudioStreamPlaying() {
    return g_audio.playing.load();
}

}  // namespace host
