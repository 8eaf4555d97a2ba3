// Flat lookup tables for the MPEG variable-length codes the IPU decodes: one table per code set,
// indexed by the next `bits` stream bits, so every code costs one lookup.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ps2_ipu {

struct VlcCode {
    uint16_t code;   // right-aligned
    uint8_t length;  // without any trailing sign bit
};

struct LutEntry {
    int16_t value;
    uint8_t length;  // 0: no valid code starts at this index
    uint8_t run;     // DCT tables: 0xFF end of block, 0xFE escape
};

constexpr uint8_t kRunEndOfBlock = 0xFF;
constexpr uint8_t kRunEscape = 0xFE;

// A first-level entry whose codes are longer than the first level: look in `entries`.
constexpr uint8_t kLengthDeeper = 0xFF;

struct Lut {
    int bits = 0;
    std::vector<LutEntry> entries;
    // The DCT tables also have a small table of their first kFirstBits bits, which holds every entry
    // shared by a whole slice of `entries` (all codes that short) and kLengthDeeper elsewhere; it
    // stays in cache where the full table does not.
    static constexpr int kFirstBits = 10;
    std::vector<LutEntry> first;
};

struct Tables {
    Tables();
    ~Tables();
    Lut mba, mbTypeI, mbTypeP, mbTypeB, mbTypeD, cbp, motion, dmVector, dcLuminance, dcChrominance, dctZero, dctOne;
    uint8_t inverseZigzag[64];

private:
    static void addDct(Lut& table, std::span<const VlcCode> codes, VlcCode endOfBlock);
};

const Tables& tables();

// The code lists the tables are built from, and the fixed scans and quantiser scale.
std::span<const VlcCode> mbaCodes();
std::span<const VlcCode> cbpCodes();
std::span<const VlcCode> motionCodes();
std::span<const VlcCode> dcLuminanceCodes();
std::span<const VlcCode> dcChrominanceCodes();
std::span<const VlcCode> dctZeroCodes();
std::span<const VlcCode> dctOneCodes();
std::span<const int32_t> dctLevels();
extern const uint8_t kZigzag[64];
extern const uint8_t kAlternate[64];
extern const uint8_t kNonLinearQuantiser[32];

}  // namespace ps2_ipu
