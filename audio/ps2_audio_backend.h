// PS2AudioBackend: plays the game's sound commands as one-shot host sounds. It grows with the IOP's
// sound service; the runtime records here whether the host audio device is open.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class PS2AudioBackend {
public:
    bool deviceOpen = false;

    // A VAG file the game read through the file calls, handed over when its descriptor closes. Until
    // the sound service decodes samples, the backend keeps the file's bytes under the guest address
    // of its first buffer (masked to main memory), where later sound commands will look it up.
    // Called on "GameThread"; fewer than 48 bytes (no full VAG header) are ignored.
    void onVagTransferFromBuffer(const uint8_t* bytes, uint32_t count, uint32_t key) {
        if (bytes == nullptr || count < 48) return;
        std::lock_guard<std::mutex> lock(vagMutex);
        vagSamples[key & 0x1FFFFFFu].assign(bytes, bytes + count);
    }

    // The VAG files kept so far, by key.
    std::map<uint32_t, std::vector<uint8_t>> vagSamplesSnapshot() const {
        std::lock_guard<std::mutex> lock(vagMutex);
        return vagSamples;
    }

private:
    mutable std::mutex vagMutex;
    std::map<uint32_t, std::vector<uint8_t>> vagSamples;
};
