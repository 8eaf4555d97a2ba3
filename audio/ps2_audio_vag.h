// VAG sample files: a 48-byte big-endian header ("VAGp" or "pGAV", the data size at 12, the sample
// rate at 16) and 16-byte PS-ADPCM blocks of 28 samples each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ps2_vag {

// Decodes a whole file to mono 16-bit samples. False when the data is missing, shorter than the
// header or not a VAG file. Every block that lies wholly inside `size` and within the declared data
// is decoded; loop and end marks do not stop or repeat decoding. The rate is 44100 when the header
// says 0.
bool decode(const uint8_t* data, size_t size, std::vector<int16_t>& samples, uint32_t& sampleRate);

}  // namespace ps2_vag
