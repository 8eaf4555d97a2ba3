/*
 * Keeps decoded VAG samples by guest address and plays them as host sounds when a sound command
 * arrives. The transfer methods decode a file and store it; onSoundCommand extracts an address,
 * pitch and voice from the command and hands them to play, which picks a stored sample.
 * playDecodedSample then wraps that sample in an in-memory WAV image and starts it through the
 * SoundLayer. One mutex covers the samples and the list of active sounds; the private helpers
 * expect it to be held already and do not lock it themselves.
 */
#include "audio/ps2_audio.h"

#include <cstring>
#include <string>

#include "audio/ps2_audio_vag.h"

namespace {

class HostSoundLayer final : public PS2AudioBackend::SoundLayer {
public:
    host::Wave loadWaveFromMemory(const uint8_t* data, size_t size) override {
        // The image has no file name, so the extension tells the host which format to parse.
        return host::LoadWaveFromMemory(".wav", data, size);
    }
    host::Sound loadSoundFromWave(const host::Wave& wave) override { return host::LoadSoundFromWave(wave); }
    void unloadWave(host::Wave& wave) override { host::UnloadWave(wave); }
    void setSoundPitch(host::Sound sound, float pitch) override { host::SetSoundPitch(sound, pitch); }
    void setSoundVolume(host::Sound sound, float volume) override { host::SetSoundVolume(sound, volume); }
    void playSound(host::Sound sound) override { host::PlaySound(sound); }
    void stopSound(host::Sound sound) override { host::StopSound(sound); }
    bool isSoundPlaying(host::Sound sound) override { return host::IsSoundPlaying(sound); }
    void unloadSound(host::Sound sound) override { host::UnloadSound(sound); }
};

uint32_t le32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

}  // namespace

PS2AudioBackend::PS2AudioBackend() : PS2AudioBackend(std::make_unique<HostSoundLayer>()) {}

PS2AudioBackend::PS2AudioBackend(std::unique_ptr<SoundLayer> soundLayer) : layer(std::move(soundLayer)) {}

// The destructor body runs before members are destroyed, so layer is still there to unload the
// remaining sounds.
PS2AudioBackend::~PS2AudioBackend() { stopAll(); }

void PS2AudioBackend::onSoundCommand(uint32_t sid, uint32_t rpcNumber, const uint8_t* send, size_t sendSize,
                                     uint8_t*, size_t) {
    if (sid != kSoundSid) return;
    // Accepts 0x8010 and any number whose second-lowest byte is 0x81, such as 0x8100 to 0x81FF.
    if (rpcNumber != 0x8010u && ((rpcNumber >> 8) & 0xFFu) != 0x81u) return;
    // The words at 12 and 16 are read unconditionally, so 20 bytes are the minimum.
    if (send == nullptr || sendSize < 20) return;
    const uint32_t fallback = le32(send);
    const uint32_t voice = le32(send + 4);
    uint32_t voiceIndex = 0xFFFFFFFFu;
    // The word at 4 wins if it is a voice number from 0 to 23, then the word at 0; otherwise there
    // is no voice.
    if (voice <= 23) {
        voiceIndex = voice;
    } else if (fallback < 24) {
        voiceIndex = fallback;
    }
    const uint32_t pitchWord = static_cast<uint32_t>(send[8]) | (static_cast<uint32_t>(send[9]) << 8);
    // A pitch word of 0 selects 1.0 and so avoids a division by zero.
    const float pitch = pitchWord == 0 ? 1.0f : static_cast<float>(4096.0 / pitchWord);
    uint32_t candidates[4] = {le32(send + 12), le32(send + 16), 0, 0};
    size_t count = 2;
    if (sendSize >= 24) candidates[count++] = le32(send + 20);
    if (sendSize >= 28) candidates[count++] = le32(send + 24);
    uint32_t address = 0;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
        // The first word that could be a main memory address is taken; values below 0x1000 are
        // passed over as too small.
        if (candidates[i] >= 0x1000u && candidates[i] <= 0x1FFFFFFu) {
            address = candidates[i];
            found = true;
        }
    }
    if (!found) {
        // The lock ends with this block, because play takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex);
        address = lastVagAddress;
    }
    play(address, pitch, 1.0f, voiceIndex);
}

// Tries the exact address first, then the voice index as a position in the recent samples (0 is
// the oldest kept), then the last stored file. The chosen pointer refers into those containers, so
// the mutex stays held until playback has started.
void PS2AudioBackend::play(uint32_t address, float pitch, float volume, uint32_t voiceIndex) {
    std::lock_guard<std::mutex> lock(mutex);
    const DecodedSample* chosen = nullptr;
    uint32_t id = 0;
    // Keeps the low 25 bits, so 0x20100000 and 0x00100000 name the same sample.
    const uint32_t key = address & kKeyMask;
    if (const auto it = samplesByAddress.find(key); it != samplesByAddress.end()) {
        chosen = &it->second;
        id = key;
    } else if (voiceIndex != 0xFFFFFFFFu && voiceIndex < recentSamples.size() && voiceIndex < recentKeys.size()) {
        chosen = &recentSamples[voiceIndex];
        id = recentKeys[voiceIndex];
    } else if (const auto last = samplesByAddress.find(lastVagAddress); last != samplesByAddress.end()) {
        chosen = &last->second;
        id = lastVagAddress;
    }
    if (chosen == nullptr || chosen->samples.empty()) return;
    // True for samples longer than five seconds: at 44100 Hz, more than 220500 samples. Such a
    // sound replaces everything playing.
    const bool stopOthers = static_cast<uint64_t>(chosen->sampleRate) * 5 < chosen->samples.size();
    playDecodedSample(id, *chosen, pitch, volume, stopOthers);
}

// Releases only the host sound; the caller must remove the entry from activeSounds, or it would be
// unloaded twice.
void PS2AudioBackend::unloadActive(const ActiveSound& active, bool stopFirst) {
    if (stopFirst) layer->stopSound(active.sound);
    layer->unloadSound(active.sound);
}

void PS2AudioBackend::pruneFinishedSounds() {
    for (auto it = activeSounds.begin(); it != activeSounds.end();) {
        if (!layer->isSoundPlaying(it->sound)) {
            unloadActive(*it, false);
            // erase returns the next element, so the iterator moves on only in the other branch.
            it = activeSounds.erase(it);
        } else {
            ++it;
        }
    }
}

void PS2AudioBackend::playDecodedSample(uint32_t id, const DecodedSample& sample, float pitch, float volume,
                                        bool stopOthers) {
    if (!deviceOpen.load() || sample.samples.empty()) return;
    pruneFinishedSounds();
    for (const ActiveSound& active : activeSounds) {
        // A sample that is still playing is not started again; the repeated command is dropped.
        if (active.id == id && layer->isSoundPlaying(active.sound)) return;
    }
    if (stopOthers) {
        for (const ActiveSound& active : activeSounds) unloadActive(active, true);
        activeSounds.clear();
    }
    // Evicts the oldest sounds until at most three remain, so the new one keeps the list within
    // kMaxPlaying.
    while (activeSounds.size() >= kMaxPlaying) {
        unloadActive(activeSounds.front(), true);
        activeSounds.pop_front();
    }
    const uint64_t byteCount64 = static_cast<uint64_t>(sample.samples.size()) * 2;
    // The RIFF size field is 32 bits wide and holds the data size plus 36.
    if (byteCount64 > 0xFFFFFFFFull - 36) return;
    const uint32_t byteCount = static_cast<uint32_t>(byteCount64);
    std::vector<uint8_t> image;
    image.reserve(44 + byteCount);
    putText(image, "RIFF");
    putLe32(image, byteCount + 36);
    putText(image, "WAVEfmt ");
    putLe32(image, 16);
    putLe16(image, 1);
    // One channel, hence the byte rate of two per sample and the block size of 2 below.
    putLe16(image, 1);
    putLe32(image, sample.sampleRate);
    putLe32(image, sample.sampleRate * 2);
    putLe16(image, 2);
    putLe16(image, 16);
    putText(image, "data");
    putLe32(image, byteCount);
    for (const int16_t s : sample.samples) putLe16(image, static_cast<uint16_t>(s));
    host::Wave wave = layer->loadWaveFromMemory(image.data(), image.size());
    // No frames means the load failed; the wave is handed back and no entry is added.
    if (wave.frameCount == 0) {
        layer->unloadWave(wave);
        return;
    }
    const host::Sound sound = layer->loadSoundFromWave(wave);
    layer->unloadWave(wave);
    // Pitch and volume are set before playback so that the sound does not start with other values.
    layer->setSoundPitch(sound, pitch);
    layer->setSoundVolume(sound, volume);
    activeSounds.push_back({sound, id});
    layer->playSound(sound);
}

void PS2AudioBackend::stop(uint32_t) {}

void PS2AudioBackend::stopAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const ActiveSound& active : activeSounds) unloadActive(active, true);
    activeSounds.clear();
}

void PS2AudioBackend::onVagTransferFromBuffer(const uint8_t* data, uint32_t size, uint32_t guestAddress) {
    if (data == nullptr || size < 48) return;
    DecodedSample decoded;
    // Decoding runs before the lock is taken, so a long file does not hold up sound commands.
    if (!ps2_vag::decode(data, size, decoded.samples, decoded.sampleRate)) return;
    std::lock_guard<std::mutex> lock(mutex);
    const uint32_t key = guestAddress & kKeyMask;
    // Copied here and moved below, in that order, as the move empties decoded. A later file at the
    // same address replaces this entry, while the recent list keeps both.
    samplesByAddress[key] = decoded;
    lastVagAddress = key;
    recentSamples.push_back(std::move(decoded));
    recentKeys.push_back(key);
    // Both deques are pushed and popped together, so an index names the same sample in each.
    while (recentSamples.size() > kRecentLimit) {
        recentSamples.pop_front();
        recentKeys.pop_front();
    }
}

void PS2AudioBackend::onVagTransfer(const uint8_t* base, uint32_t address, uint32_t size) {
    if (base == nullptr || size < 48) return;
    const uint32_t offset = address & kKeyMask;
    // The sum is made in 64 bits so it cannot wrap. At offset 0x1FFFFF0, 48 bytes would end at
    // 0x2000020, past the 32 MB, and are refused.
    if (static_cast<uint64_t>(offset) + size > 0x2000000ull) return;
    DecodedSample decoded;
    if (!ps2_vag::decode(base + offset, size, decoded.samples, decoded.sampleRate)) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the address map is filled; these samples do not enter the recent list that voice
    // indexes refer to.
    samplesByAddress[offset] = std::move(decoded);
    lastVagAddress = offset;
}

std::unordered_map<uint32_t, PS2AudioBackend::DecodedSample> PS2AudioBackend::samplesSnapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return samplesByAddress;
}

size_t PS2AudioBackend::activeSoundCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Includes sounds that have finished but have not been pruned yet, since pruning happens when
    // the next sample is played.
    return activeSounds.size();
}
