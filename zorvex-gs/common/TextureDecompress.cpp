/*
 * Decodes one compressed block of 4 by 4 pixels per call and writes it into a larger image at
 * pixel position x, y. BC1 to BC3 share the colour decoder and differ in where alpha comes from;
 * they write four bytes per pixel. BC4 and BC5 share the channel decoder and write one or two
 * floats per pixel. The pitch is the length of an image row in bytes, and the output must have
 * room for the full block. No state is kept between calls.
 */
#include "common/TextureDecompress.h"

#include <cstring>

namespace {

// Copies the bytes because p may be unaligned; the bit order used by the callers assumes a
// little-endian host.
inline u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline u64 Load48(const u8* p) {
    // Only six bytes are copied, so the upper two must already be zero.
    u64 v = 0;
    std::memcpy(&v, p, 6);
    return v;
}

// Widening by integer arithmetic, one below exact rounding for some values (20 gives 164).
inline u32 Expand5(u32 c) {
    // Both ends are exact: 0 stays 0, and 31 gives v = 7905, then (7905 + 247 + 16) >> 5 = 255.
    const u32 v = c * 255;
    return (v + ((v + 16) >> 5) + 16) >> 5;
}

inline u32 Expand6(u32 c) {
    const u32 v = c * 255;
    return (v + ((v + 32) >> 6) + 32) >> 6;
}

// The colour half of BC1, BC2 and BC3 with one alpha byte per pixel. `four_colour_always` is BC3's
// rule; the other two choose by the endpoint order.
void DecodeColourBlock(u32 x, u32 y, u32 pitch, const u8* block, const u8 alpha[16], bool four_colour_always,
                       u8* output) {
    const u32 c0 = static_cast<u32>(block[0]) | (static_cast<u32>(block[1]) << 8);
    const u32 c1 = static_cast<u32>(block[2]) | (static_cast<u32>(block[3]) << 8);
    u32 e[2][3] = {{Expand5(c0 >> 11), Expand6((c0 >> 5) & 63), Expand5(c0 & 31)},
                   {Expand5(c1 >> 11), Expand6((c1 >> 5) & 63), Expand5(c1 & 31)}};
    u8 palette[4][3];
    // Compares the packed 16-bit values, not the widened channels; equal endpoints select the
    // three-colour mode.
    const bool four = four_colour_always || c0 > c1;
    for (int ch = 0; ch < 3; ch++) {
        palette[0][ch] = static_cast<u8>(e[0][ch]);
        palette[1][ch] = static_cast<u8>(e[1][ch]);
        if (four) {
            // Division truncates: endpoints 255 and 0 give 170 and 85.
            palette[2][ch] = static_cast<u8>((2 * e[0][ch] + e[1][ch]) / 3);
            palette[3][ch] = static_cast<u8>((e[0][ch] + 2 * e[1][ch]) / 3);
        } else {
            palette[2][ch] = static_cast<u8>((e[0][ch] + e[1][ch]) / 2);
            palette[3][ch] = 0;
        }
    }
    const u32 indices = Load32(block + 4);
    for (u32 j = 0; j < 16; j++) {
        // Two bits per pixel, lowest first, row by row: pixel 6 uses bits 12 and 13 and lands in
        // column 2, row 1.
        const u32 index = (indices >> (2 * j)) & 3;
        u8* out = output + (x + (j & 3)) * 4 + (y + (j >> 2)) * pitch;
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        out[3] = alpha[j];
    }
}

// The endpoint order selects the palette: a0 > a1 gives six steps between them, otherwise four
// steps plus fixed 0 and 255. With 255 and 0, entry 2 is 6 * 255 / 7 = 218.
void DecodeAlphaBlock(const u8* block, u8 alpha[16]) {
    const u32 a0 = block[0], a1 = block[1];
    u8 palette[8];
    palette[0] = static_cast<u8>(a0);
    palette[1] = static_cast<u8>(a1);
    if (a0 > a1) {
        for (u32 i = 2; i < 8; i++) palette[i] = static_cast<u8>(((8 - i) * a0 + (i - 1) * a1) / 7);
    } else {
        for (u32 i = 2; i < 6; i++) palette[i] = static_cast<u8>(((6 - i) * a0 + (i - 1) * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
    const u64 indices = Load48(block + 2);
    // Sixteen 3-bit indices fill exactly the 48 bits loaded.
    for (u32 j = 0; j < 16; j++) alpha[j] = palette[(indices >> (3 * j)) & 7];
}

// Same palette scheme as DecodeAlphaBlock, but in floats. An unknown mode leaves the palette at
// zero, so each pixel becomes 0.
void DecodeBC4Channel(BC4Mode mode, const u8* block, float values[16]) {
    float palette[8] = {};
    float r0, r1;
    bool known = true;
    if (mode == BC4_UNSIGNED) {
        r0 = block[0] / 255.0f;
        r1 = block[1] / 255.0f;
    } else if (mode == BC4_SIGNED) {
        r0 = static_cast<s8>(block[0]) / 127.0f;
        r1 = static_cast<s8>(block[1]) / 127.0f;
    } else {
        known = false;
        r0 = r1 = 0.0f;
    }
    if (known) {
        palette[0] = r0;
        palette[1] = r1;
        if (r0 > r1) {
            for (int i = 2; i < 8; i++) palette[i] = (static_cast<float>(8 - i) * r0 + static_cast<float>(i - 1) * r1) / 7.0f;
        } else {
            for (int i = 2; i < 6; i++) palette[i] = (static_cast<float>(6 - i) * r0 + static_cast<float>(i - 1) * r1) / 5.0f;
            // The fixed low entry is the bottom of the mode's range.
            palette[6] = mode == BC4_SIGNED ? -1.0f : 0.0f;
            palette[7] = 1.0f;
        }
    }
    const u64 indices = Load48(block + 2);
    for (u32 j = 0; j < 16; j++) values[j] = palette[(indices >> (3 * j)) & 7];
}

constexpr u8 kOpaque[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

}  // namespace

void DecompressBlockBC1(u32 x, u32 y, u32 pitch, const u8* block, u8* output) {
    // Every BC1 pixel is opaque: index 3 of the three-colour mode is opaque black here.
    DecodeColourBlock(x, y, pitch, block, kOpaque, false, output);
}

void DecompressBlockBC2(u32 x, u32 y, u32 pitch, const u8* block, u8* output) {
    u64 bits;
    std::memcpy(&bits, block, 8);
    u8 alpha[16];
    // Multiplying by 17 spreads four bits over the full byte range: 15 gives 255, 8 gives 136.
    for (u32 j = 0; j < 16; j++) alpha[j] = static_cast<u8>(((bits >> (4 * j)) & 15) * 17);
    DecodeColourBlock(x, y, pitch, block + 8, alpha, false, output);
}

void DecompressBlockBC3(u32 x, u32 y, u32 pitch, const u8* block, u8* output) {
    u8 alpha[16];
    DecodeAlphaBlock(block, alpha);
    // The alpha half comes first in the block, so the colours start at byte 8.
    DecodeColourBlock(x, y, pitch, block + 8, alpha, true, output);
}

void DecompressBlockBC4(u32 x, u32 y, u32 pitch, BC4Mode mode, const u8* block, u8* output) {
    float values[16];
    DecodeBC4Channel(mode, block, values);
    for (u32 j = 0; j < 16; j++)
        std::memcpy(output + (x + (j & 3)) * 4 + (y + (j >> 2)) * pitch, &values[j], sizeof(float));
}

// The two halves of the block are independent channels, stored side by side as eight bytes per
// pixel. The casts need BC5Mode to use the same numeric values as BC4Mode.
void DecompressBlockBC5(u32 x, u32 y, u32 pitch, BC5Mode mode, const u8* block, u8* output) {
    float red[16], green[16];
    DecodeBC4Channel(static_cast<BC4Mode>(mode), block, red);
    DecodeBC4Channel(static_cast<BC4Mode>(mode), block + 8, green);
    for (u32 j = 0; j < 16; j++) {
        u8* out = output + (x + (j & 3)) * 8 + (y + (j >> 2)) * pitch;
        std::memcpy(out, &red[j], sizeof(float));
        std::memcpy(out + 4, &green[j], sizeof(float));
    }
}
