// CSC (YCbCr 4:2:0 macroblocks to RGB32 or RGB16) and PACK (RGBA32 to RGB16 or 4-bit indices), one
// macroblock at a time so that a stalled command resumes at the macroblock that ran short.
#include <algorithm>

#include "ipu/ps2_ipu_state.h"

using namespace ps2_ipu;

namespace {

constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

namespace ps2_ipu {

namespace {

// The formula's per-sample terms, one table lookup each; the sums and shifts stay per pixel.
struct CscTerms {
    int16_t luma[256];
    int16_t redCr[256], greenCr[256], greenCb[256], blueCb[256];
    CscTerms() {
        for (int v = 0; v < 256; ++v) {
            luma[v] = static_cast<int16_t>(((149 * std::max(v - 16, 0)) >> 6) + 1);
            redCr[v] = static_cast<int16_t>((204 * (v - 128)) >> 6);
            greenCr[v] = static_cast<int16_t>((-104 * (v - 128)) >> 6);
            greenCb[v] = static_cast<int16_t>((-50 * (v - 128)) >> 6);
            blueCb[v] = static_cast<int16_t>((258 * (v - 128)) >> 6);
        }
    }
};

const CscTerms& cscTerms() {
    static const CscTerms terms;
    return terms;
}

}  // namespace

void convertMacroblock(const uint8_t* ycbcr, uint32_t th0, uint32_t th1, uint8_t* rgba) {
    const CscTerms& t = cscTerms();
    const uint8_t* cbPlane = ycbcr + 256;
    const uint8_t* crPlane = ycbcr + 320;
    for (int r = 0; r < 16; ++r) {
        for (int c2 = 0; c2 < 8; ++c2) {
            const int chroma = 8 * (r / 2) + c2;
            const int cb = cbPlane[chroma], cr = crPlane[chroma];
            const int redTerm = t.redCr[cr], greenTerm = t.greenCr[cr] + t.greenCb[cb], blueTerm = t.blueCb[cb];
            for (int half = 0; half < 2; ++half) {
                const int c = 2 * c2 + half;
                const int l = t.luma[ycbcr[16 * r + c]];
                const uint32_t red = static_cast<uint32_t>(clamp255((l + redTerm) >> 1));
                const uint32_t green = static_cast<uint32_t>(clamp255((l + greenTerm) >> 1));
                const uint32_t blue = static_cast<uint32_t>(clamp255((l + blueTerm) >> 1));
                uint8_t* p = rgba + 4 * (16 * r + c);
                const uint32_t top = std::max(red, std::max(green, blue));
                if (th0 != 0 && top < th0) {
                    p[0] = p[1] = p[2] = p[3] = 0;
                    continue;
                }
                p[0] = static_cast<uint8_t>(red);
                p[1] = static_cast<uint8_t>(green);
                p[2] = static_cast<uint8_t>(blue);
                p[3] = (th1 != 0 && top < th1) ? 0x40 : 0x80;
            }
        }
    }
}

}  // namespace ps2_ipu

void Ps2Ipu::State::packToRgb16(const uint8_t* rgba, bool dither, uint8_t* out) const {
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const uint8_t* p = rgba + 4 * (16 * r + c);
            const int d = dither ? kDither[r & 3][c & 3] : 0;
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
        if ((bp & 7u) == 0) {
            const uint32_t run = std::min(count - i, available() / 8u);
            const uint8_t* source = bits.data() + bp / 8u;
            std::copy(source, source + run, bytes + i);
            i += run;
            advanceBits(run * 8u);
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
            uint8_t out[128] = {};
            for (int i = 0; i < 256; ++i) {
                const uint8_t* p = input + 4 * i;
                int best = 0;
                int bestDistance = 0;
                for (int k = 0; k < 16; ++k) {
                    const uint32_t e = vqClut[k];
                    const int rk = static_cast<int>(e & 0x1Fu) * 8;
                    const int gk = static_cast<int>((e >> 5) & 0x1Fu) * 8;
                    const int bk = static_cast<int>((e >> 10) & 0x1Fu) * 8;
                    const int distance = (bk - p[2]) * (bk - p[2]) + (gk - p[1]) * (gk - p[1]) + (rk - p[0]) * (rk - p[0]);
                    if (k == 0 || distance < bestDistance) {
                        best = k;
                        bestDistance = distance;
                    }
                }
                out[i / 2] |= static_cast<uint8_t>((i & 1) ? best << 4 : best);
            }
            appendOutput(out, sizeof(out));
        }
        ++mbDone;
        drainOutput();
    }
    return 0;
}
