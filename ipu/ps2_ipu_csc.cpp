// CSC (YCbCr 4:2:0 macroblocks to RGB32 or RGB16) and PACK (RGBA32 to RGB16 or 4-bit indices), one
// macroblock at a time so that a stalled command resumes at the macroblock that ran short.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "ipu/ps2_ipu_state.h"

using namespace ps2_ipu;

namespace {

// Converts pixel macroblocks for the two commands that produce images. Both loops read a whole
// macroblock into a local buffer, convert it, append the result to the output queue, count it in
// mbDone and drain. A return of 1 means input ran short; since nothing of that macroblock was
// appended, calling again with the same command continues from mbDone without duplicates. The
// thresholds th0 and th1 and the palette vqClut are taken from the shared state, so they must be
// loaded beforehand.
constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

namespace ps2_ipu {

// The formula on 16 pixels of a row at once, in 16-bit lanes: every product fits them (149 x 239 as
// an unsigned lane; 258 x (Cb - 128) as 4 x + (x >> 5), which equals it after the shift by 6) and
// the saturating pack to bytes is the clamp.
void convertMacroblock(const uint8_t* ycbcr, uint32_t th0, uint32_t th1, uint8_t* rgba) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_set1_epi16(16), half = _mm_set1_epi16(128), one = _mm_set1_epi16(1);
    const __m128i lumaFactor = _mm_set1_epi16(149), redFactor = _mm_set1_epi16(204);
    const __m128i greenCrFactor = _mm_set1_epi16(-104), greenCbFactor = _mm_set1_epi16(-50);
    // A threshold t catches a pixel whose largest channel is below t: none for 0, all above 255.
    auto below = [&](__m128i top, uint32_t t) {
        // Zero needs its own case, since t - 1 would wrap to 255 and match every pixel. Values
        // above 256 would wrap in the byte cast as well.
        if (t == 0) return zero;
        if (t > 255) return _mm_set1_epi8(-1);
        // SSE2 has no unsigned byte less-than, so the test is min(top, t - 1) == top. With t = 16,
        // a top of 15 matches and 16 does not.
        const __m128i limit = _mm_set1_epi8(static_cast<char>(t - 1));
        return _mm_cmpeq_epi8(_mm_min_epu8(top, limit), top);
    };
    const __m128i alphaFull = _mm_set1_epi8(static_cast<char>(0x80)), alphaHalf = _mm_set1_epi8(0x40);
    for (int r = 0; r < 16; ++r) {
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ycbcr + 16 * r));
        // Two rows share one chroma row: rows 2 and 3 both read Cb at offset 264 and Cr at 328.
        const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ycbcr + 256 + 8 * (r / 2)));
        const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ycbcr + 320 + 8 * (r / 2)));
        // Doubling each chroma byte gives two neighbouring pixels the same Cb and Cr.
        const __m128i cbPairs = _mm_unpacklo_epi8(cb8, cb8), crPairs = _mm_unpacklo_epi8(cr8, cr8);
        __m128i channel[3][2];
        for (int k = 0; k < 2; ++k) {
            const __m128i y16 = k == 0 ? _mm_unpacklo_epi8(y8, zero) : _mm_unpackhi_epi8(y8, zero);
            const __m128i cb = _mm_sub_epi16(k == 0 ? _mm_unpacklo_epi8(cbPairs, zero) : _mm_unpackhi_epi8(cbPairs, zero), half);
            const __m128i cr = _mm_sub_epi16(k == 0 ? _mm_unpacklo_epi8(crPairs, zero) : _mm_unpackhi_epi8(crPairs, zero), half);
            // The subtraction saturates, so luma below 16 counts as 0. The shift must be logical
            // because 239 x 149 = 35611 would be negative as a signed lane. The added 1 rounds the
            // final halving: Y = 235 gives 32631 >> 6 = 509, then 510, then 255.
            const __m128i l =
                _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_subs_epu16(y16, sixteen), lumaFactor), 6), one);
            const __m128i redTerm = _mm_srai_epi16(_mm_mullo_epi16(cr, redFactor), 6);
            // The two products are shifted separately, which affects rounding: with Cr and Cb both
            // 127 the terms are 1 and 0, while adding first would give 154 >> 6 = 2.
            const __m128i greenTerm = _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(cr, greenCrFactor), 6),
                                                    _mm_srai_epi16(_mm_mullo_epi16(cb, greenCbFactor), 6));
            // At Cb = 0 the direct product 258 x -128 = -33024 overflows a signed lane; this form
            // gives -512 - 4 = -516, the same as the shifted product.
            const __m128i blueTerm = _mm_add_epi16(_mm_slli_epi16(cb, 2), _mm_srai_epi16(cb, 5));
            channel[0][k] = _mm_srai_epi16(_mm_add_epi16(l, redTerm), 1);
            channel[1][k] = _mm_srai_epi16(_mm_add_epi16(l, greenTerm), 1);
            channel[2][k] = _mm_srai_epi16(_mm_add_epi16(l, blueTerm), 1);
        }
        __m128i red = _mm_packus_epi16(channel[0][0], channel[0][1]);
        __m128i green = _mm_packus_epi16(channel[1][0], channel[1][1]);
        __m128i blue = _mm_packus_epi16(channel[2][0], channel[2][1]);
        // The thresholds compare against the largest channel after clamping to bytes.
        const __m128i top = _mm_max_epu8(red, _mm_max_epu8(green, blue));
        const __m128i cleared = below(top, th0), dimmed = below(top, th1);
        __m128i alpha = _mm_or_si128(_mm_and_si128(dimmed, alphaHalf), _mm_andnot_si128(dimmed, alphaFull));
        // Clearing comes after the alpha choice, so th0 wins over th1. With th0 = 16 and th1 = 32,
        // a top of 10 gives four zero bytes, 20 keeps its colour with alpha 0x40, and 40 gets
        // 0x80.
        red = _mm_andnot_si128(cleared, red);
        green = _mm_andnot_si128(cleared, green);
        blue = _mm_andnot_si128(cleared, blue);
        alpha = _mm_andnot_si128(cleared, alpha);
        // Interleaving bytes makes RG and BA pairs; interleaving those as 16-bit units below
        // yields R, G, B, A in memory order, 64 bytes a row.
        const __m128i rgLow = _mm_unpacklo_epi8(red, green), rgHigh = _mm_unpackhi_epi8(red, green);
        const __m128i baLow = _mm_unpacklo_epi8(blue, alpha), baHigh = _mm_unpackhi_epi8(blue, alpha);
        auto* row = reinterpret_cast<__m128i*>(rgba + 64 * r);
        _mm_storeu_si128(row, _mm_unpacklo_epi16(rgLow, baLow));
        _mm_storeu_si128(row + 1, _mm_unpackhi_epi16(rgLow, baLow));
        _mm_storeu_si128(row + 2, _mm_unpacklo_epi16(rgHigh, baHigh));
        _mm_storeu_si128(row + 3, _mm_unpackhi_epi16(rgHigh, baHigh));
    }
}

}  // namespace ps2_ipu

void Ps2Ipu::State::packToRgb16(const uint8_t* rgba, bool dither, uint8_t* out) const {
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const uint8_t* p = rgba + 4 * (16 * r + c);
            // The dither pattern repeats every four pixels both ways.
            const int d = dither ? kDither[r & 3][c & 3] : 0;
            // The offset is added before the clamp, and the clamp must precede the shift: 254 + 3
            // = 257 would otherwise become 32 and spill into the next 5-bit field. Undithered,
            // (255, 128, 8, 0x80) packs to 0x861F. Alpha keeps just its top bit, so 0x80 becomes 1
            // and 0x40 becomes 0.
            const uint32_t value = static_cast<uint32_t>(clamp255(p[0] + d) >> 3) |
                                   (static_cast<uint32_t>(clamp255(p[1] + d) >> 3) << 5) |
                                   (static_cast<uint32_t>(clamp255(p[2] + d) >> 3) << 10) |
                                   (static_cast<uint32_t>(p[3] >> 7) << 15);
            out[32 * r + 2 * c] = static_cast<uint8_t>(value);
            out[32 * r + 2 * c + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

// Reads one macroblock's bytes under a snapshot: 1 (rolled back) when the input runs out.
int Ps2Ipu::State::readMacroblockBytes(uint8_t* bytes, uint32_t count) {
    takeSnapshot();
    uint32_t i = 0;
    // Whole aligned bytes straight out of the bit buffer; the byte loop below covers the rest.
    while (i < count) {
        if (!fill(8)) {
            rollback();
            return 1;
        }
        // An unaligned position stays unaligned, as the byte path moves 8 bits at a time, so such
        // a macroblock is read entirely byte by byte.
        if ((bp & 7u) == 0) {
            const uint32_t run = std::min(count - i, available() / 8u);
            const uint8_t* source = bits.data() + bp / 8u;
            std::copy(source, source + run, bytes + i);
            i += run;
            advanceBits(run * 8u);
            // The direct path requires the bit buffer and the FIFO to be empty; otherwise newer
            // DMA data would overtake bytes still queued.
            if (fp == 0 && bp == 0 && inFifo.empty() && count - i >= 16) {
                // Nothing buffered: the whole quadwords left come from toIPU without the bit buffer.
                const std::size_t n = readToIpuQuadwords(bytes + i, (count - i) / 16u);
                // These quadwords bypass the bit buffer, so they are recorded here; without that a
                // rollback would lose them.
                if (recording) {
                    for (std::size_t k = 0; k < n; ++k) {
                        Quadword q;
                        std::memcpy(q.data(), bytes + i + 16 * k, 16);
                        recorded.push_back(q);
                    }
                }
                // n may be less than requested. The loop then returns to fill(8), which finds more
                // input or triggers the rollback.
                i += static_cast<uint32_t>(16 * n);
            }
            continue;
        }
        bytes[i++] = static_cast<uint8_t>(peekBits(8));
        advanceBits(8);
    }
    releaseSnapshot();
    return 0;
}

int Ps2Ipu::State::colourConvert(uint32_t command) {
    const uint32_t mbc = command & 0x7FFu;
    const bool dither = (command >> 26) & 1u;
    const bool rgb16 = (command >> 27) & 1u;
    // A count of 0 finishes at once with no input read.
    while (mbDone < mbc) {
        uint8_t input[384];
        if (readMacroblockBytes(input, sizeof(input)) != 0) return 1;
        uint8_t rgba[1024];
        convertMacroblock(input, th0, th1, rgba);
        if (rgb16) {
            uint8_t out[512];
            packToRgb16(rgba, dither, out);
            appendOutput(out, sizeof(out));
        } else {
            appendOutput(rgba, sizeof(rgba));
        }
        ++mbDone;
        drainOutput();
    }
    return 0;
}

int Ps2Ipu::State::pack(uint32_t command) {
    const uint32_t mbc = command & 0x7FFu;
    const bool dither = (command >> 26) & 1u;
    const bool rgb16 = (command >> 27) & 1u;
    while (mbDone < mbc) {
        uint8_t input[1024];
        if (readMacroblockBytes(input, sizeof(input)) != 0) return 1;
        if (rgb16) {
            uint8_t out[512];
            packToRgb16(input, dither, out);
            appendOutput(out, sizeof(out));
        } else {
            // Must start zeroed, because two indices are ORed into each byte.
            uint8_t out[128] = {};
            for (int i = 0; i < 256; ++i) {
                const uint8_t* p = input + 4 * i;
                int best = 0;
                int bestDistance = 0;
                for (int k = 0; k < 16; ++k) {
                    const uint32_t e = vqClut[k];
                    // Five-bit palette channels scale to 0 to 248, so a white pixel is at distance
                    // 3 x 49 = 147 from entry 0x7FFF. Pixel alpha plays no part in the match.
                    const int rk = static_cast<int>(e & 0x1Fu) * 8;
                    const int gk = static_cast<int>((e >> 5) & 0x1Fu) * 8;
                    const int bk = static_cast<int>((e >> 10) & 0x1Fu) * 8;
                    const int distance = (bk - p[2]) * (bk - p[2]) + (gk - p[1]) * (gk - p[1]) + (rk - p[0]) * (rk - p[0]);
                    // The strict comparison keeps the lowest index when distances tie; k == 0
                    // seeds the search.
                    if (k == 0 || distance < bestDistance) {
                        best = k;
                        bestDistance = distance;
                    }
                }
                // Even pixels take the low nibble and odd ones the high: indices 3 then 10 give
                // 0xA3.
                out[i / 2] |= static_cast<uint8_t>((i & 1) ? best << 4 : best);
            }
            appendOutput(out, sizeof(out));
        }
        ++mbDone;
        drainOutput();
    }
    return 0;
}
