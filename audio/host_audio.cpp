#include "audio/host_audio.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host.h"

namespace kivo {
namespace {

struct HostAudioState {
    std::mutex mutex;
    std::shared_ptr<AudioProducer> producer;
    bool streaming = false;
    std::chrono::steady_clock::time_point lastPump{};
    std::vector<int16_t> scratch;
};

HostAudioState& state() {
    static HostAudioState s;
    return s;
}

constexpr int kSampleRate = 48000;

}  // namespace

void startHostAudio(AudioProducer producer, bool useDevice) {
    stopHostAudio();
    auto& s = state();
    auto shared = std::make_shared<AudioProducer>(std::move(producer));
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.producer = shared;
        s.lastPump = std::chrono::steady_clock::now();
    }
    if (useDevice && host::IsAudioDeviceReady()) {
        const bool opened = host::OpenAudioStream(kSampleRate, [shared](int16_t* destination, uint64_t frames) {
            return (*shared) ? (*shared)(destination, frames) : 0;
        });
        std::lock_guard<std::mutex> lock(s.mutex);
        s.streaming = opened;
    }
}

void stopHostAudio() {
    auto& s = state();
    bool wasStreaming;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        wasStreaming = s.streaming;
        s.streaming = false;
    }
    if (wasStreaming) host::CloseAudioStream();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.producer.reset();
}

void pumpHostAudio() {
    auto& s = state();
    std::shared_ptr<AudioProducer> producer;
    uint64_t frames = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.streaming || !s.producer || !*s.producer) return;
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - s.lastPump).count();
        frames = static_cast<uint64_t>(elapsed) * kSampleRate / 1000000;
        // Never pull more than a quarter second at once after a stall.
        if (frames > kSampleRate / 4) frames = kSampleRate / 4;
        if (frames == 0) return;
        s.lastPump = now;
        producer = s.producer;
        s.scratch.resize(frames * 2);
    }
    (*producer)(s.scratch.data(), frames);
}

bool hostAudioStreaming() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.streaming;
}

}  // namespace kivo
