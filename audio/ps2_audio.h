// PS2AudioBackend: plays sound effects directly on the host. The file calls hand over every VAG file
// the game reads (at close, keyed by the guest buffer its first read filled); sound commands of the
// libsd service pick one of those samples and play it as a one-shot host sound.
//
// Locks: the backend's mutex is taken before the host's sound calls (which take the host's own
// sound lock); the audio device callback never takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/host.h"

class PS2AudioBackend {
public:
    struct DecodedSample {
        std::vector<int16_t> samples;  // mono
        uint32_t sampleRate = 44100;
    };

    // The host's one-shot sound calls; the tests put a fake in their place.
    class SoundLayer {
    public:
        virtual ~SoundLayer() = default;
        virtual host::Wave loadWaveFromMemory(const uint8_t* data, size_t size) = 0;
        virtual host::Sound loadSoundFromWave(const host::Wave& wave) = 0;
        virtual void unloadWave(host::Wave& wave) = 0;
        virtual void setSoundPitch(host::Sound sound, float pitch) = 0;
        virtual void setSoundVolume(host::Sound sound, float volume) = 0;
        virtual void playSound(host::Sound sound) = 0;
        virtual void stopSound(host::Sound sound) = 0;
        virtual bool isSoundPlaying(host::Sound sound) = 0;
        virtual void unloadSound(host::Sound sound) = 0;
    };

    static constexpr uint32_t kSoundSid = 0x80000701u;
    static constexpr uint32_t kKeyMask = 0x1FFFFFFu;
    static constexpr size_t kRecentLimit = 32;
    static constexpr size_t kMaxPlaying = 4;

    // Plays through the host's sound calls.
    PS2AudioBackend();
    explicit PS2AudioBackend(std::unique_ptr<SoundLayer> layer);
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    // Set by the runtime when it opens or closes the host audio device; nothing plays while false.
    std::atomic<bool> deviceOpen{false};

    // The send data of a sound-service RPC call; `recv` is not used.
    void onSoundCommand(uint32_t sid, uint32_t rpcNumber, const uint8_t* send, size_t sendSize, uint8_t* recv,
                        size_t recvSize);
    // voiceIndex 0xFFFFFFFF is none.
    void play(uint32_t address, float pitch, float volume, uint32_t voiceIndex);
    void stop(uint32_t id);
    void stopAll();
    // A VAG file read by the game through the file calls, keyed by the guest address of its buffer.
    void onVagTransferFromBuffer(const uint8_t* data, uint32_t size, uint32_t guestAddress);
    // A VAG file in guest memory (base + address).
    void onVagTransfer(const uint8_t* base, uint32_t address, uint32_t size);

    // Copies of the samples stored so far, by key.
    std::unordered_map<uint32_t, DecodedSample> samplesSnapshot() const;
    size_t activeSoundCount() const;

private:
    struct ActiveSound {
        host::Sound sound;
        uint32_t id = 0;
    };

    void playDecodedSample(uint32_t id, const DecodedSample& sample, float pitch, float volume, bool stopOthers);
    void pruneFinishedSounds();
    void unloadActive(const ActiveSound& active, bool stopFirst);

    std::unique_ptr<SoundLayer> layer;
    mutable std::mutex mutex;
    std::list<ActiveSound> activeSounds;
    uint32_t lastVagAddress = 0;
    std::deque<DecodedSample> recentSamples;
    std::deque<uint32_t> recentKeys;
    std::unordered_map<uint32_t, DecodedSample> samplesByAddress;
};
