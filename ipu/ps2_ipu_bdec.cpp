// BDEC: one macroblock's coefficients to six 8x8 blocks of samples (dequantisation, mismatch control
// and the fixed integer inverse DCT, reproduced bit for bit).
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

#include "ipu/ps2_ipu_state.h"
#include "ipu/ps2_ipu_tables.h"

using namespace ps2_ipu;

namespace {

// The inverse DCT's sums and products wrap at 32 bits; unsigned arithmetic gives the wrap without
// undefined behaviour, and shifting the reinterpreted value gives the arithmetic shift.
using u32 = uint32_t;

// The weights are 2048 * sqrt(2) * cos(k * pi / 16), rounded. The weight for k = 4 would be 2048
// and appears as a shift by 11.
constexpr u32 W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

inline u32 widen(int16_t v) { return static_cast<u32>(static_cast<int32_t>(v)); }
inline u32 sar(u32 v, int s) { return static_cast<u32>(static_cast<int32_t>(v) >> s); }
// Keeps the low half without saturating, so an overflowing value wraps.
inline int16_t low16(u32 v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

void idctRow(int16_t* b) {
    // Shortcut for a row with only its first coefficient. It equals the full path: for 100, (100 *
    // 2048 + 128) >> 8 is 800, the same as 100 << 3.
    if (!(b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7])) {
        const int16_t v = low16(widen(b[0]) << 3);
        for (int i = 0; i < 8; ++i) b[i] = v;
        return;
    }
    // The 128 is the rounding term for the final shift by 8; added to x0 once, it reaches all
    // eight outputs through the sums below.
    u32 x0 = (widen(b[0]) << 11) + 128u, x1 = widen(b[4]) << 11, x2 = widen(b[6]), x3 = widen(b[2]);
    u32 x4 = widen(b[1]), x5 = widen(b[7]), x6 = widen(b[5]), x7 = widen(b[3]);
    // Each rotation takes three products instead of four: x4 becomes W1 * x4 + W7 * x5 and x5
    // becomes W7 * x4 - W1 * x5, both from the old values.
    u32 x8 = W7 * (x4 + x5);
    x4 = x8 + (W1 - W7) * x4;
    x5 = x8 - (W1 + W7) * x5;
    x8 = W3 * (x6 + x7);
    x6 = x8 - (W3 - W5) * x6;
    x7 = x8 - (W3 + W5) * x7;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2);
    x2 = x1 - (W2 + W6) * x2;
    x3 = x1 + (W2 - W6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    // 181 / 256 approximates 1 / sqrt(2). The rounding here is part of the exact result, so the
    // products can't be merged with later steps.
    x2 = sar(181u * (x4 + x5) + 128u, 8);
    x4 = sar(181u * (x4 - x5) + 128u, 8);
    // Outputs mirror each other: k and 7 - k are the sum and difference of the same even and odd
    // parts.
    b[0] = low16(sar(x7 + x1, 8));
    b[1] = low16(sar(x3 + x2, 8));
    b[2] = low16(sar(x0 + x4, 8));
    b[3] = low16(sar(x8 + x6, 8));
    b[4] = low16(sar(x8 - x6, 8));
    b[5] = low16(sar(x0 - x4, 8));
    b[6] = low16(sar(x3 - x2, 8));
    b[7] = low16(sar(x7 - x1, 8));
}


// The column pass on all eight columns in SSE2 halfword pairs. Every product of a sample and a
// weight, and every sum of two of them, stays far inside 32 bits, so the pairs' multiply-add gives
// the same values as the wrapping form; only the products by 181 can wrap, and those are shifts and
// adds, which wrap the same way.
struct ColumnHalf {
    __m128i lo, hi;
};

// Interleaving a with b lets one multiply-add give a * wa + b * wb per column, columns 0 to 3 in
// lo and 4 to 7 in hi. The intrinsic lists the highest lane first, so wa lands under a.
inline ColumnHalf pairs(__m128i a, __m128i b, int16_t wa, int16_t wb) {
    const __m128i w = _mm_set_epi16(wb, wa, wb, wa, wb, wa, wb, wa);
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w)};
}

// 181 is 128 + 32 + 16 + 4 + 1. SSE2 has no multiply that keeps the low 32 bits of signed lanes,
// hence the shifts.
inline __m128i times181(__m128i v) {
    const __m128i a = _mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5));
    const __m128i b = _mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2));
    return _mm_add_epi32(_mm_add_epi32(a, b), v);
}

// One half (four columns) from the pair sums; the eight results as 32-bit lanes.
inline void columnOutputs(__m128i even0, __m128i even1, __m128i c2, __m128i c3, __m128i c4, __m128i c5,
                          __m128i c6, __m128i c7, __m128i (&o)[8]) {
    // The weighted sums lose three bits with rounding, which brings them to the scale of the even
    // part (2048 / 8 = 256). The bias 8192 is half of the final 1 << 14. A row value of 800 alone
    // gives (204800 + 8192) >> 14 = 13, which is 100 / 8 rounded.
    const __m128i four = _mm_set1_epi32(4), bias = _mm_set1_epi32(8192), half = _mm_set1_epi32(128);
    __m128i x8 = _mm_add_epi32(even0, bias);  // (c0 + c4) << 8, rounded
    __m128i x0 = _mm_add_epi32(even1, bias);  // (c0 - c4) << 8, rounded
    __m128i x3 = _mm_srai_epi32(_mm_add_epi32(c3, four), 3);
    __m128i x2 = _mm_srai_epi32(_mm_add_epi32(c2, four), 3);
    __m128i x4 = _mm_srai_epi32(_mm_add_epi32(c4, four), 3);
    __m128i x5 = _mm_srai_epi32(_mm_add_epi32(c5, four), 3);
    __m128i x6 = _mm_srai_epi32(_mm_add_epi32(c6, four), 3);
    __m128i x7 = _mm_srai_epi32(_mm_add_epi32(c7, four), 3);
    __m128i x1 = _mm_add_epi32(x4, x6);
    x4 = _mm_sub_epi32(x4, x6);
    x6 = _mm_add_epi32(x5, x7);
    x5 = _mm_sub_epi32(x5, x7);
    x7 = _mm_add_epi32(x8, x3);
    x8 = _mm_sub_epi32(x8, x3);
    x3 = _mm_add_epi32(x0, x2);
    x0 = _mm_sub_epi32(x0, x2);
    x2 = _mm_srai_epi32(_mm_add_epi32(times181(_mm_add_epi32(x4, x5)), half), 8);
    x4 = _mm_srai_epi32(_mm_add_epi32(times181(_mm_sub_epi32(x4, x5)), half), 8);
    o[0] = _mm_srai_epi32(_mm_add_epi32(x7, x1), 14);
    o[1] = _mm_srai_epi32(_mm_add_epi32(x3, x2), 14);
    o[2] = _mm_srai_epi32(_mm_add_epi32(x0, x4), 14);
    o[3] = _mm_srai_epi32(_mm_add_epi32(x8, x6), 14);
    o[4] = _mm_srai_epi32(_mm_sub_epi32(x8, x6), 14);
    o[5] = _mm_srai_epi32(_mm_sub_epi32(x0, x4), 14);
    o[6] = _mm_srai_epi32(_mm_sub_epi32(x3, x2), 14);
    o[7] = _mm_srai_epi32(_mm_sub_epi32(x7, x1), 14);
}

void idctColumnsSse2(int16_t* b) {
    __m128i r[8];
    // Unaligned loads, because the block carries no alignment promise. Each register holds one
    // row, so a lane is a column.
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
    constexpr int16_t w1 = W1, w2 = W2, w3 = W3, w5 = W5, w6 = W6, w7 = W7;
    const ColumnHalf e0 = pairs(r[0], r[4], 256, 256), e1 = pairs(r[0], r[4], 256, -256);
    const ColumnHalf c3 = pairs(r[2], r[6], w2, w6), c2 = pairs(r[2], r[6], w6, -w2);
    const ColumnHalf c4 = pairs(r[1], r[7], w1, w7), c5 = pairs(r[1], r[7], w7, -w1);
    const ColumnHalf c6 = pairs(r[5], r[3], w5, w3), c7 = pairs(r[5], r[3], w3, -w5);
    __m128i lo[8], hi[8];
    columnOutputs(e0.lo, e1.lo, c2.lo, c3.lo, c4.lo, c5.lo, c6.lo, c7.lo, lo);
    columnOutputs(e0.hi, e1.hi, c2.hi, c3.hi, c4.hi, c5.hi, c6.hi, c7.hi, hi);
    // The outputs are a few thousand at most, so packing with saturation keeps their low halves.
    const __m128i low = _mm_set1_epi16(-256), high = _mm_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        // Packing lo before hi restores the column order 0 to 7. The samples are then limited to
        // -256..255.
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo[i], hi[i]), low), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * i), v);
    }
}

}  // namespace

namespace ps2_ipu {

// Rows must come before columns: both passes round, so swapping them would change low bits.
// Samples leave here signed; blockDecode() narrows intra ones to 0..255.
void inverseDct(int16_t (&block)[64]) {
    for (int row = 0; row < 8; ++row) idctRow(block + 8 * row);
    idctColumnsSse2(block);
}

}  // namespace ps2_ipu

namespace {

// One code through a table: 0 with the entry, 1 more input needed, 2 invalid code.
int lookup(Ps2Ipu::State& s, const Lut& table, const LutEntry*& entry) {
    const uint32_t width = static_cast<uint32_t>(table.bits);
    // The result of fill() is ignored on purpose: near the end of input a short code may be
    // complete although the full table width is not, and peekBits() pads with zeros.
    s.fill(width);
    entry = &table.entries[s.peekBits(width)];
    const uint32_t a = s.available();
    // With padding in the index an empty entry proves nothing yet, so it asks for more input; only
    // a full-width miss is an invalid code. Likewise a 5-bit match with 3 bits available is not
    // accepted. Nothing is consumed here; the caller advances by the entry's length.
    if (entry->length == 0) return a < width ? 1 : 2;
    return entry->length > a ? 1 : 0;
}

// A fixed-length read: false when the bits cannot be held.
bool readBits(Ps2Ipu::State& s, uint32_t n, uint32_t& value) {
    // On failure no bit is consumed.
    if (!s.fill(n)) return false;
    value = s.peekBits(n);
    s.advanceBits(n);
    return true;
}

}  // namespace

// Returns 0 for a finished block, 1 when input ran out and 2 for an invalid code or a run past the
// block. By then bits and dcPred may have changed, so after 1 the caller has to restore the
// snapshot and decode again. Two paths give the same values: one works on 32 loaded bits, the
// other reads piece by piece near the end of input.
int Ps2Ipu::State::decodeBlock(bool intra, int cc, int quantiserScale, int16_t (&block)[64]) {
    std::memset(block, 0, sizeof(block));
    const bool mp1 = (ctrl >> 23) & 1u;
    const uint32_t idp = (ctrl >> 16) & 3u;
    const uint8_t* scan = ((ctrl >> 20) & 1u) ? kAlternate : kZigzag;
    const Tables& t = tables();
    const Lut* table = &t.dctZero;
    const uint8_t* matrix = nonIntraMatrix;
    int32_t sum = 0;
    int index = 0;

    // Places one run/level pair; false when the run leaves the block.
    auto place = [&](int run, int level) __attribute__((always_inline)) {
        index += run;
        if (index > 63) return false;
        const int pos = scan[index];
        // The weight depends on the coefficient's position alone, so both scan orders use the same
        // weight for the same coefficient.
        const int32_t w = matrix[t.inverseZigzag[pos]];
        const int32_t m = std::abs(level);
        int32_t v;
        if (mp1) {
            // Works on the magnitude, so both signs round toward zero. Non-intra level 3 with
            // weight 16: MPEG-1 scale 4 gives 448 >> 4 = 28, made odd as 27; MPEG-2 with its
            // doubled scale 8 gives 896 >> 5 = 28.
            v = intra ? (m * quantiserScale * w) >> 3 : ((2 * m + 1) * quantiserScale * w) >> 4;
            if (v != 0 && (v & 1) == 0) v -= 1;
        } else {
            v = intra ? (m * quantiserScale * w) >> 4 : ((2 * m + 1) * quantiserScale * w) >> 5;
        }
        if (level < 0) v = -v;
        v = std::clamp(v, -2048, 2047);
        block[pos] = static_cast<int16_t>(v);
        // Summed after clamping, since the mismatch control at the end of the block looks at the
        // parity of the stored values.
        sum += v;
        ++index;
        return true;
    };

    if (intra) {
        const Lut& dcTable = cc == 0 ? t.dcLuminance : t.dcChrominance;
        uint32_t size = 0, raw = 0;
        if (fill(32)) {
            // A DC code and its differential together are at most 20 bits: one look at the stream.
            const uint32_t word = peekBits(32);
            const LutEntry& e = dcTable.entries[word >> (32 - dcTable.bits)];
            if (e.length == 0) return 2;
            size = static_cast<uint32_t>(e.value);
            // Skipped for size 0, where the shift would be by 32 and undefined.
            if (size > 0) raw = (word << e.length) >> (32 - size);
            advanceBits(e.length + size);
        } else {
            const LutEntry* e = nullptr;
            const int r = lookup(*this, dcTable, e);
            if (r != 0) return r;
            advanceBits(e->length);
            size = static_cast<uint32_t>(e->value);
            if (size > 0 && !readBits(*this, size, raw)) return 1;
        }
        u32 d = 0;
        if (size > 0) {
            d = raw;
            // A leading 0 bit marks a negative difference: for size 3, raw 5 stays 5 and raw 2
            // becomes 2 + 1 - 8 = -5.
            if (((raw >> (size - 1)) & 1u) == 0) d = raw + 1u - (1u << size);
        }
        dcPred[cc] = static_cast<int32_t>(static_cast<u32>(dcPred[cc]) + d);
        const u32 pred = static_cast<u32>(dcPred[cc]);
        if (mp1) {
            block[0] = low16(pred << 3);
        } else {
            // The shift undoes the DC precision, so a predictor fresh from its reset gives 1024 at
            // any idp: 128 << 3 or 512 << 1.
            block[0] = low16(pred << (3u - idp));
            if ((ctrl >> 21) & 1u) table = &t.dctOne;
        }
        // The DC value counts toward the mismatch parity as well.
        sum = block[0];
        matrix = intraMatrix;
        index = 1;
    } else if (fill(1) && peekBits(1) == 1) {
        // As the first non-intra symbol, a leading 1 stands for run 0 and level 1 with a sign bit
        // behind it; the table would read it differently. With no bit available this is passed
        // over and the lookup below returns 1.
        uint32_t two = 0;
        if (!readBits(*this, 2, two)) return 1;
        place(0, (two & 1u) ? -1 : 1);
    }

    const uint32_t width = static_cast<uint32_t>(table->bits);
    for (;;) {
        if (fill(32)) {
            // With 32 bits loaded every symbol fits (the longest, an MPEG-1 escape with a 16-bit
            // level, is 28 bits): one look at the stream decodes code, run, level and sign.
            const uint32_t word = peekBits(32);
            // Short codes resolve in the small first table; an entry marked kLengthDeeper sends
            // longer ones to the full-width table.
            const LutEntry* entry = &table->first[word >> (32 - Lut::kFirstBits)];
            if (entry->length == kLengthDeeper) entry = &table->entries[word >> (32 - width)];
            const LutEntry& e = *entry;
            if (e.length == 0) return 2;
            uint32_t used = e.length;
            int run = e.run;
            int level = e.value;
            if (run == kRunEndOfBlock) {
                advanceBits(used);
                // Mismatch control: an even sum flips the lowest bit of the last coefficient (0 to
                // 1, 5 to 4), making the sum odd. It has to happen before the transform and does
                // not apply to MPEG-1.
                if (!mp1 && (sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
                inverseDct(block);
                return 0;
            }
            if (run == kRunEscape) {
                run = static_cast<int>((word << used) >> 26);
                used += 6;
                if (!mp1) {
                    // A 12-bit two's complement level: 0xFFE is 4094 - 4096 = -2. Zero is not a
                    // valid level.
                    const uint32_t value = (word << used) >> 20;
                    used += 12;
                    advanceBits(used);
                    level = (value & 0x800u) ? static_cast<int>(value) - 4096 : static_cast<int>(value);
                    if (level == 0) return 2;
                } else {
                    // Levels from -127 to 127 take one byte. 0x00 or 0x80 announces a second one:
                    // 0x00 0xC8 is 200 and 0x80 0x10 is 16 - 256 = -240.
                    uint32_t value = (word << used) >> 24;
                    used += 8;
                    if (value & 0x7Fu) {
                        level = static_cast<int8_t>(value);
                    } else {
                        const bool negative = value == 0x80u;
                        value = (word << used) >> 24;
                        used += 8;
                        if (!negative && value == 0) {
                            advanceBits(used);
                            return 2;
                        }
                        level = negative ? static_cast<int>(value) - 256 : static_cast<int>(value);
                    }
                    advanceBits(used);
                }
            } else {
                // The sign bit follows the code directly, so one more bit is consumed than the
                // entry's length.
                if ((word >> (31 - used)) & 1u) level = -level;
                advanceBits(used + 1);
            }
            if (!place(run, level)) return 2;
            continue;
        }
        // Reached when 32 bits can't be held. Each part is checked against the bits really
        // present, so a block that ends right at the end of input still completes.
        const LutEntry* e = nullptr;
        const int r = lookup(*this, *table, e);
        if (r != 0) return r;
        advanceBits(e->length);
        int run = e->run;
        int level = e->value;
        if (e->run == kRunEndOfBlock) {
            if (!mp1 && (sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
            inverseDct(block);
            return 0;
        }
        if (e->run == kRunEscape) {
            uint32_t value = 0;
            if (!readBits(*this, 6, value)) return 1;
            run = static_cast<int>(value);
            if (!mp1) {
                if (!readBits(*this, 12, value)) return 1;
                level = (value & 0x800u) ? static_cast<int>(value) - 4096 : static_cast<int>(value);
                if (level == 0) return 2;
            } else {
                if (!readBits(*this, 8, value)) return 1;
                if (value & 0x7Fu) {
                    level = static_cast<int8_t>(value);
                } else {
                    const bool negative = value == 0x80u;
                    if (!readBits(*this, 8, value)) return 1;
                    if (!negative && value == 0) return 2;
                    level = negative ? static_cast<int>(value) - 256 : static_cast<int>(value);
                }
            }
        } else {
            uint32_t sign = 0;
            if (!readBits(*this, 1, sign)) return 1;
            if (sign) level = -level;
        }
        if (!place(run, level)) return 2;
    }
}

// Returns decodeBlock()'s codes. out is written only after all six blocks succeed, so a failed or
// waiting attempt leaves it unchanged.
int Ps2Ipu::State::blockDecode(uint32_t command, uint8_t (&out)[768]) {
    if (!skipBits(command & 0x3Fu)) return 1;
    const bool mp1 = (ctrl >> 23) & 1u;
    const uint32_t idp = (ctrl >> 16) & 3u;
    const uint32_t qsc = (command >> 16) & 0x1Fu;
    const bool intra = (command >> 27) & 1u;
    if ((command >> 26) & 1u) {
        const int32_t reset = mp1 ? 128 : (128 << idp);
        dcPred[0] = dcPred[1] = dcPred[2] = reset;
    }
    // MPEG-1 uses the 5-bit code directly; otherwise CTRL bit 22 picks the table or twice the
    // code, matched by one more shift in dequantisation.
    const int q = mp1 ? static_cast<int>(qsc)
                      : (((ctrl >> 22) & 1u) ? kNonLinearQuantiser[qsc] : static_cast<int>(2 * qsc));
    // Intra macroblocks carry no pattern in the stream: all six blocks are present.
    uint32_t pattern = 0x3F;
    if (!intra) {
        const LutEntry* e = nullptr;
        const int r = lookup(*this, tables().cbp, e);
        if (r != 0) return r;
        advanceBits(e->length);
        pattern = static_cast<uint32_t>(e->value);
    }
    // Stored in CTRL bits 8 to 13, where the guest can read it. A retry decodes the same pattern
    // and stores it again.
    ctrl = (ctrl & ~0x3F00u) | (pattern << 8);

    int16_t blocks[6][64];
    for (int i = 0; i < 6; ++i) {
        // Bit 5 belongs to block 0, so pattern 0x28 means blocks 0 and 2. Absent blocks must be
        // cleared because the array starts uninitialised.
        if (!((pattern >> (5 - i)) & 1u)) {
            std::memset(blocks[i], 0, sizeof(blocks[i]));
            continue;
        }
        // Blocks 0 to 3 share the luminance predictor; blocks 4 and 5 use predictors 1 and 2.
        const int cc = i < 4 ? 0 : i - 3;
        const int r = decodeBlock(intra, cc, q, blocks[i]);
        if (r != 0) return r;
        if (intra)
            for (int16_t& v : blocks[i]) v = static_cast<int16_t>(std::clamp<int>(v, 0, 255));
    }

    int16_t arranged[384];
    const bool field = (command >> 25) & 1u;
    for (int y = 0; y < 16; ++y) {
        const int top = field ? (y & 1) : (y >= 8);
        const int row = field ? (y >> 1) : (y & 7);
        std::memcpy(arranged + 16 * y, blocks[2 * top] + 8 * row, 16);
        std::memcpy(arranged + 16 * y + 8, blocks[2 * top + 1] + 8 * row, 16);
    }
    std::memcpy(arranged + 256, blocks[4], 128);
    std::memcpy(arranged + 320, blocks[5], 128);
    // The output is 384 little-endian halfwords: 256 luminance samples in lines of 16, then 64 for
    // each chrominance block.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, arranged, sizeof(arranged));
    } else {
        for (int i = 0; i < 384; ++i) {
            const uint16_t v = static_cast<uint16_t>(arranged[i]);
            out[2 * i] = static_cast<uint8_t>(v);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return 0;
}
