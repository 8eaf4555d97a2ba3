// One-shot sounds: WAV images decoded by SDL, played at a rate (the pitch) and a volume, mixed over the
// stream in the device callback.
//
// Locks: the callback runs under SDL's device lock and takes the sounds' mutex inside it; the calls
// below take only the sounds' mutex and never call into SDL while holding it, so a caller may hold its
// own lock around them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <SDL.h>

#include "host/host.h"
#include "host/host_internal.h"

namespace host {
namespace {

// Output frames per second that the mixer assumes; a wave's own rate is divided by it to get the
// playback step.
constexpr double kDeviceRate = 48000.0;

// One entry of the table, with a single play position, so a sound never overlaps itself: playing
// it again restarts it.
struct PlayingSound {
    std::shared_ptr<const Wave> wave;
    bool playing = false;
    double position = 0.0;  // in the wave's frames
    float volume = 1.0f;
    float pitch = 1.0f;
};

// The mutex guards the whole table and the id counter, for the callback as well as the callers.
struct Sounds {
    std::mutex mutex;
    std::map<uint32_t, PlayingSound> table;
    uint32_t nextId = 1;
};

Sounds& sounds() {
    // Never destroyed: the device thread may mix while the process's static objects go.
    static Sounds* const s = new Sounds();
    return *s;
}

// A mono wave answers for both output channels: channel 1 is lowered to 0. The wave needs at least
// one channel, since channels - 1 is unsigned and would wrap.
int16_t sampleAt(const Wave& wave, uint32_t frame, uint32_t channel) {
    return wave.samples[static_cast<size_t>(frame) * wave.channels + std::min(channel, wave.channels - 1)];
}

}  // namespace

// The result is 16-bit mono or stereo at the file's own rate; the rate is adapted only in
// mixSounds. Each failure is reported and returns the wave as it was constructed.
Wave LoadWaveFromMemory(const std::string& fileType, const uint8_t* data, size_t size) {
    Wave wave;
    if (fileType != ".wav" && fileType != ".WAV") {
        detail::report("sound type %s refused: only .wav images are read", fileType.c_str());
        return wave;
    }
    // SDL takes the size as an int, hence the upper limit.
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        detail::report("empty or oversized WAV image refused");
        return wave;
    }
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (rw == nullptr) {
        detail::report("WAV image not readable: %s", SDL_GetError());
        return wave;
    }
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // The 1 makes SDL close rw, on failure too, so no path here closes it.
    if (SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length) == nullptr) {
        detail::report("WAV image not decoded: %s", SDL_GetError());
        return wave;
    }
    // Mono stays mono; more than two channels are mixed down to stereo.
    const int channels = std::clamp<int>(spec.channels, 1, 2);
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16SYS, channels, spec.freq) < 0) {
        detail::report("WAV image not converted: %s", SDL_GetError());
        SDL_FreeWAV(buffer);
        return wave;
    }
    // SDL converts in place, and the data may grow on the way by up to len_mult, so the buffer is
    // sized for that.
    std::vector<uint8_t> work(static_cast<size_t>(length) * std::max(cvt.len_mult, 1));
    if (length != 0) std::memcpy(work.data(), buffer, length);
    SDL_FreeWAV(buffer);
    cvt.buf = work.data();
    cvt.len = static_cast<int>(length);
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
        detail::report("WAV image not converted: %s", SDL_GetError());
        return wave;
    }
    // Without a conversion len_cvt is not the result's size; the loaded length is.
    const size_t bytes = cvt.needed ? static_cast<size_t>(cvt.len_cvt) : length;
    wave.channels = static_cast<uint32_t>(channels);
    wave.sampleRate = static_cast<uint32_t>(spec.freq);
    // A trailing partial frame is dropped: 10 bytes of stereo give 2 frames, and 8 bytes are
    // copied.
    wave.frameCount = static_cast<uint32_t>(bytes / (2 * wave.channels));
    wave.samples.resize(static_cast<size_t>(wave.frameCount) * wave.channels);
    std::memcpy(wave.samples.data(), work.data(), wave.samples.size() * sizeof(int16_t));
    return wave;
}

// Sounds already made from the wave are unaffected, as they hold their own copy.
void UnloadWave(Wave& wave) {
    wave = Wave{};
}

Sound LoadSoundFromWave(const Wave& wave) {
    if (!IsAudioDeviceReady() || wave.frameCount == 0 || wave.sampleRate == 0 || wave.channels == 0) return {};
    // Copied before the lock is taken, so the device callback does not wait for it.
    auto copy = std::make_shared<const Wave>(wave);
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const uint32_t id = s.nextId++;
    // Past 4294967295 the counter wraps to 0, which is skipped so that 0 is never handed out as an
    // id.
    if (s.nextId == 0) s.nextId = 1;
    s.table[id].wave = std::move(copy);
    return {id, wave.frameCount};
}

void UnloadSound(Sound sound) {
    // Declared before the lock, so destroyed after it: the samples are freed with the mutex
    // already released.
    std::shared_ptr<const Wave> released;
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    if (it == s.table.end()) return;
    released = std::move(it->second.wave);
    s.table.erase(it);
}

void PlaySound(Sound sound) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    if (it == s.table.end()) return;
    it->second.playing = true;
    it->second.position = 0.0;
}

void StopSound(Sound sound) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    // The position is left alone, but PlaySound rewinds it, so a stopped sound cannot resume.
    if (it != s.table.end()) it->second.playing = false;
}

bool IsSoundPlaying(Sound sound) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    return it != s.table.end() && it->second.playing;
}

void SetSoundVolume(Sound sound, float volume) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    // Negative volumes become silence; NaN and infinity leave the old value. Values above 1
    // amplify, and the mixer clamps the sum.
    if (it != s.table.end() && std::isfinite(volume)) it->second.volume = std::max(volume, 0.0f);
}

void SetSoundPitch(Sound sound, float pitch) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.table.find(sound.id);
    // A pitch of zero would never reach the end and a negative one would run backwards, so both
    // are ignored.
    if (it != s.table.end() && std::isfinite(pitch) && pitch > 0.0f) it->second.pitch = pitch;
}

namespace detail {

// Adds each playing sound to the interleaved stereo samples already in frames.
void mixSounds(int16_t* frames, uint64_t count) {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [id, sound] : s.table) {
        if (!sound.playing) continue;
        const Wave& wave = *sound.wave;
        // Wave frames advanced per output frame: 24000 Hz at pitch 1.5 gives 0.75.
        const double step = wave.sampleRate * static_cast<double>(sound.pitch) / kDeviceRate;
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t at = static_cast<uint32_t>(sound.position);
            if (sound.position >= wave.frameCount) {
                sound.playing = false;
                break;
            }
            // The last frame has no successor and is blended with itself.
            const uint32_t next = std::min(at + 1, wave.frameCount - 1);
            const double t = sound.position - at;
            for (uint32_t ch = 0; ch < 2; ++ch) {
                const double a = sampleAt(wave, at, ch);
                const double b = sampleAt(wave, next, ch);
                // Linear interpolation: at position 2.75, samples 100 and 200 give 175, which
                // volume 0.4 turns into 70 before the stream's sample is added.
                const double v = (a + (b - a) * t) * sound.volume + frames[2 * i + ch];
                // Saturates instead of wrapping: 30000 plus 10000 becomes 32767.
                frames[2 * i + ch] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
            }
            sound.position += step;
        }
        // When the final step lands past the end exactly as the buffer fills, the sound ends now
        // and not at the next callback.
        if (sound.position >= wave.frameCount) sound.playing = false;
    }
}

void stopAllSounds() {
    Sounds& s = sounds();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The entries stay in the table, so their ids can be played again.
    for (auto& entry : s.table) entry.second.playing = false;
}

}  // namespace detail
}  // namespace host
