/*
 * Decodes a VAG file's ADPCM blocks to 16-bit samples, each predicted from the two before it. On
 * failure the outputs stay untouched; a file with no whole block succeeds with no samples.
 */
#include "audio/ps2_audio_vag.h"

#include <algorithm>
#include <cstring>

namespace ps2_vag {
namespace {

constexpr size_t kHeaderBytes = 48;
constexpr size_t kBlockBytes = 16;

uint32_t bigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

bool decode(const uint8_t* data, size_t size, std::vector<int16_t>& samples, uint32_t& sampleRate) {
    if (data == nullptr || size < kHeaderBytes) return false;
    if (std::memcmp(data, "VAGp", 4) != 0 && std::memcmp(data, "pGAV", 4) != 0) return false;
    const uint32_t rate = bigEndian32(data + 16);
    sampleRate = rate != 0 ? rate : 44100;
    // Rounds up to whole blocks: 100 bytes give 7.
    const uint32_t blocks = (bigEndian32(data + 12) + 15) / 16;
    // Room only for the blocks the data holds: the header's size is the file's word, not a promise.
    const size_t present = std::min<size_t>(blocks, (size - kHeaderBytes) / kBlockBytes);
    samples.clear();
    samples.reserve(present * 28);
    // The history carries over from block to block, so blocks must be decoded in order.
    int32_t p1 = 0, p2 = 0;
    for (size_t i = 0; i < present; ++i) {
        const uint8_t* block = data + kHeaderBytes + kBlockBytes * i;
        const uint8_t h = block[0];
        // Header values 0 to 12 give shifts 12 to 0; 13 to 15 act like 9.
        const int shift = (h & 0xF) < 13 ? 12 - (h & 0xF) : 3;
        int filter = (h >> 4) & 7;
        if (filter > 4) filter = 0;
        for (int j = 0; j < 28; ++j) {
            const uint8_t byte = block[2 + j / 2];
            // The low nibble comes first.
            int32_t nibble = (j & 1) == 0 ? (byte & 0xF) : (byte >> 4);
            if (nibble >= 8) nibble -= 16;
            const int32_t v = nibble * (1 << shift);
            int32_t s = v;
            switch (filter) {
                // Weights are in 64ths, with 32 added for rounding: p1 = 100 adds 6032 / 64 = 94.
                case 1: s = v + (60 * p1 + 32) / 64; break;
                case 2: s = v + (115 * p1 - 52 * p2 + 32) / 64; break;
                case 3: s = v + (98 * p1 - 55 * p2 + 32) / 64; break;
                case 4: s = v + (122 * p1 - 60 * p2 + 32) / 64; break;
                default: break;
            }
            // Unfiltered values span -32768 to 28672 and already fit.
            if (filter != 0) s = std::clamp(s, -32768, 32767);
            p2 = p1;
            p1 = s;
            samples.push_back(static_cast<int16_t>(s));
        }
    }
    return true;
}

}  // namespace ps2_vag
