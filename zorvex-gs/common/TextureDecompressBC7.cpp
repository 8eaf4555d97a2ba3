// BC7 (BPTC) block decoding.
#include <emmintrin.h>

#include <cstring>

#include "common/TextureDecompress.h"

namespace bc7decomp {

namespace {

// Subset of every pixel for the 64 two-subset partitions, bit j of each mask for pixel j.
constexpr u16 g_bc7_partition2_masks[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Subset number, 0 to 2, of each pixel for the 64 three-subset partitions, one row per partition.
// Pixel 0 is in subset 0 in every row, as it is in the two-subset masks, so IsAnchor can accept
// pixel 0 without a lookup.
constexpr u8 g_bc7_partition3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// The pixel of subset 1 whose index is stored one bit short, per two-subset partition. It must lie
// inside that subset: partition 17 has mask 0x008E, pixels 1, 2, 3 and 7, and its anchor is pixel
// 2.
constexpr u8 g_bc7_table_anchor_index_second_subset[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2,  8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};

// Anchor pixel of subset 1 in the three-subset partitions. Row 0 of g_bc7_partition3 puts pixel 3
// in subset 1, matching the 3 here. A wrong entry would shift every index bit read after it.
constexpr u8 g_bc7_table_anchor_index_third_subset_1[64] = {
    3, 3, 15, 15, 8, 3,  15, 15, 8,  8,  6,  6,  6, 5,  3,  3,  3,  3,  8,  15, 3,  3,
    6, 10, 5, 8,  8, 6,  8,  5,  15, 15, 8,  15, 3, 5,  6,  10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5,  10, 5, 10, 8,  13, 15, 12, 3,  3,
};

// Anchor pixel of subset 2 in the same partitions; for partition 0 it is pixel 15.
constexpr u8 g_bc7_table_anchor_index_third_subset_2[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Interpolation weights in 64ths for 2-, 3- and 4-bit indices. Entries mirrored about the middle
// add up to 64 (21 + 43), so swapping a subset's endpoints and inverting its indices gives the
// same pixels. That is how an anchor's top index bit can always be zero and go unstored.
constexpr u32 g_bc7_weights2[4] = {0, 21, 43, 64};
constexpr u32 g_bc7_weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr u32 g_bc7_weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Maps a block's first byte to its mode, which is the position of the lowest set bit. 0x50 has
// bits 4 and 6 set and gives mode 4; a zero byte keeps the initial 8, which unpack_bc7 treats as
// no mode.
struct FirstByteTable {
    u8 mode[256];
    constexpr FirstByteTable() : mode() {
        for (int i = 0; i < 256; i++) {
            u8 m = 8;
            for (u8 b = 0; b < 8; b++) {
                if (i & (1 << b)) {
                    m = b;
                    break;
                }
            }
            mode[i] = m;
        }
    }
};
constexpr FirstByteTable g_bc7_first_byte_to_mode;

// Each 4-bit weight as 16-bit lanes, repeated for the four channels of a pixel: two weights per
// vector. Filled when the library is loaded.
alignas(16) u16 g_bc7_weights4_sse2[8 * 8];
// The initializer runs for its side effect of filling the table. Mode 6 blocks must not be decoded
// before it has run, since the table holds zeros until then and every pixel would come out as
// endpoint 0.
const bool s_weights_filled = [] {
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 4; c++) g_bc7_weights4_sse2[i * 4 + c] = static_cast<u16>(g_bc7_weights4[i]);
    return true;
}();

// Sequential reader over a private copy of the 16 block bytes. Fields come out in stream order, so
// the decoders must read them in exactly the order the format stores them.
class BitReader {
public:
    explicit BitReader(const u8* block) { std::memcpy(m_bytes, block, 16); }
    // Takes bits from the low end of each byte upwards, and the first bit read becomes bit 0 of
    // the result. There is no bounds check: callers must stay within 128 bits, and the field
    // widths of each mode add up to exactly that.
    u32 Read(u32 count) {
        u32 value = 0;
        for (u32 i = 0; i < count; i++, m_pos++) value |= static_cast<u32>((m_bytes[m_pos >> 3] >> (m_pos & 7)) & 1) << i;
        return value;
    }
    u32 Position() const { return m_pos; }
    void Seek(u32 position) { m_pos = position; }

private:
    u8 m_bytes[16];
    u32 m_pos = 0;
};

// Blends two endpoints by a weight of 0 to 64, rounding to nearest. Weight 0 returns e0 and 64
// returns e1 exactly; 10 and 200 at weight 21 give (430 + 4200 + 32) >> 6 = 72.
inline u32 Interpolate(u32 e0, u32 e1, u32 weight) {
    return (e0 * (64 - weight) + e1 * weight + 32) >> 6;
}

// From `bits` bits (p-bit included) to 8.
inline u32 Unquantize(u32 value, u32 bits) {
    // The top bits are repeated in the gap below, so zero stays 0 and the largest value becomes
    // 255. With 5 bits, 22 becomes 176, then 176 | 5 = 181. A single repeat fills the gap only
    // from 4 bits up; the modes use 5 to 8.
    value <<= 8 - bits;
    return value | (value >> bits);
}

u32 SubsetOf(u32 subsets, u32 partition, u32 pixel) {
    if (subsets == 2) return (g_bc7_partition2_masks[partition] >> pixel) & 1;
    if (subsets == 3) return g_bc7_partition3[partition][pixel];
    return 0;
}

// Tells whether a pixel is the anchor of its subset, one per subset. ReadIndices reads one bit
// less for these pixels.
bool IsAnchor(u32 subsets, u32 partition, u32 pixel) {
    if (pixel == 0) return true;
    if (subsets == 2) return pixel == g_bc7_table_anchor_index_second_subset[partition];
    if (subsets == 3)
        return pixel == g_bc7_table_anchor_index_third_subset_1[partition] ||
               pixel == g_bc7_table_anchor_index_third_subset_2[partition];
    return false;
}

const u32* WeightsFor(u32 bits) {
    return bits == 2 ? g_bc7_weights2 : bits == 3 ? g_bc7_weights3 : g_bc7_weights4;
}

// Endpoints in 8 bits per channel: [subset * 2 + end][channel].
struct Endpoints {
    // Sized for three subsets. ReadEndpoints fills just the first subsets * 2 rows and leaves the
    // others unset.
    u32 e[6][4];
};

// Reads the colour (and alpha) fields and the p-bits of a mode. `pbits`: 0 none, 1 one per endpoint,
// 2 one per subset.
void ReadEndpoints(BitReader& bits, u32 subsets, u32 colour_bits, u32 alpha_bits, u32 pbits, Endpoints& out) {
    const u32 ends = subsets * 2;
    u32 raw[6][4] = {};
    // The stream is grouped by channel: red of every endpoint, then green, then blue, then alpha,
    // and the p-bits last. Swapping these loops would mix up channels and endpoints.
    for (u32 ch = 0; ch < 3; ch++)
        for (u32 e = 0; e < ends; e++) raw[e][ch] = bits.Read(colour_bits);
    if (alpha_bits)
        for (u32 e = 0; e < ends; e++) raw[e][3] = bits.Read(alpha_bits);
    u32 p[6] = {};
    if (pbits == 1) {
        for (u32 e = 0; e < ends; e++) p[e] = bits.Read(1);
    } else if (pbits == 2) {
        // Both ends of a subset share the one bit read here.
        for (u32 s = 0; s < subsets; s++) p[s * 2] = p[s * 2 + 1] = bits.Read(1);
    }
    const u32 extra = pbits ? 1 : 0;
    for (u32 e = 0; e < ends; e++) {
        // The p-bit becomes the lowest bit before widening. In mode 1, a 6-bit 45 with p-bit 1
        // becomes the 7-bit 91, which widens to 183.
        for (u32 ch = 0; ch < 3; ch++) out.e[e][ch] = Unquantize((raw[e][ch] << extra) | p[e], colour_bits + extra);
        // Modes without alpha bits are opaque; the p-bit does not touch the 255.
        out.e[e][3] = alpha_bits ? Unquantize((raw[e][3] << extra) | p[e], alpha_bits + extra) : 255;
    }
}

void ReadIndices(BitReader& bits, u32 subsets, u32 partition, u32 index_bits, u32 indices[16]) {
    // An anchor's missing top bit is zero, so its shorter value is usable as it is. Mode 0
    // therefore takes 16 * 3 - 3 = 45 bits.
    for (u32 j = 0; j < 16; j++) indices[j] = bits.Read(IsAnchor(subsets, partition, j) ? index_bits - 1 : index_bits);
}

// Modes with partitions and colour-only (modes 0, 2) or colour with alpha (7) and shared index sets.
void DecodePartitioned(BitReader& bits, u32 subsets, u32 partition_bits, u32 colour_bits, u32 alpha_bits, u32 pbits,
                       u32 index_bits, color_rgba* pixels) {
    // The partition number precedes the endpoints and has to be known before the indices, because
    // it decides which pixels are anchors. At most 6 bits are read, so it stays inside the
    // 64-entry tables.
    const u32 partition = bits.Read(partition_bits);
    Endpoints ep;
    ReadEndpoints(bits, subsets, colour_bits, alpha_bits, pbits, ep);
    u32 indices[16];
    ReadIndices(bits, subsets, partition, index_bits, indices);
    const u32* weights = WeightsFor(index_bits);
    for (u32 j = 0; j < 16; j++) {
        const u32 s = SubsetOf(subsets, partition, j);
        const u32 w = weights[indices[j]];
        pixels[j].r = static_cast<u8>(Interpolate(ep.e[s * 2][0], ep.e[s * 2 + 1][0], w));
        pixels[j].g = static_cast<u8>(Interpolate(ep.e[s * 2][1], ep.e[s * 2 + 1][1], w));
        pixels[j].b = static_cast<u8>(Interpolate(ep.e[s * 2][2], ep.e[s * 2 + 1][2], w));
        pixels[j].a = static_cast<u8>(Interpolate(ep.e[s * 2][3], ep.e[s * 2 + 1][3], w));
    }
}

// Three-subset modes. Mode 0 has 4 partition bits and so reaches only the first 16 partitions; its
// fields take 1 + 4 + 72 + 6 + 45 = 128 bits. Mode 2 has no p-bits.
bool unpack_bc7_mode0_2(u32 mode, BitReader& bits, color_rgba* pixels) {
    if (mode == 0)
        DecodePartitioned(bits, 3, 4, 4, 0, 1, 3, pixels);
    else
        DecodePartitioned(bits, 3, 6, 5, 0, 0, 2, pixels);
    return true;
}

// Two-subset modes. Mode 1 shares a p-bit between the two ends of a subset, while modes 3 and 7
// have one per endpoint. Only mode 7 stores alpha.
bool unpack_bc7_mode1_3_7(u32 mode, BitReader& bits, color_rgba* pixels) {
    if (mode == 1)
        DecodePartitioned(bits, 2, 6, 6, 0, 2, 3, pixels);
    else if (mode == 3)
        DecodePartitioned(bits, 2, 6, 7, 0, 1, 2, pixels);
    else
        DecodePartitioned(bits, 2, 6, 5, 5, 1, 2, pixels);
    return true;
}

// One subset, separate colour and alpha indices, and a rotation that swaps alpha with a colour.
bool unpack_bc7_mode4_5(u32 mode, BitReader& bits, color_rgba* pixels) {
    const u32 rotation = bits.Read(2);
    // Only mode 4 stores this bit, after the rotation. It chooses which index set drives colour
    // and which drives alpha.
    const u32 index_selection = mode == 4 ? bits.Read(1) : 0;
    Endpoints ep;
    ReadEndpoints(bits, 1, mode == 4 ? 5 : 7, mode == 4 ? 6 : 8, 0, ep);
    const u32 primary_bits = 2;
    const u32 secondary_bits = mode == 4 ? 3 : 2;
    u32 primary[16], secondary[16];
    // The 2-bit set comes first in the stream whatever index_selection says, so the selection is
    // applied when the weights are looked up and not here.
    ReadIndices(bits, 1, 0, primary_bits, primary);
    ReadIndices(bits, 1, 0, secondary_bits, secondary);
    // The weight table must follow the width of the chosen set. In mode 4 with the selection set,
    // colour uses the 3-bit indices and alpha the 2-bit ones.
    const u32* colour_weights = WeightsFor(index_selection ? secondary_bits : primary_bits);
    const u32* alpha_weights = WeightsFor(index_selection ? primary_bits : secondary_bits);
    for (u32 j = 0; j < 16; j++) {
        const u32 cw = colour_weights[index_selection ? secondary[j] : primary[j]];
        const u32 aw = alpha_weights[index_selection ? primary[j] : secondary[j]];
        u8 c[4] = {static_cast<u8>(Interpolate(ep.e[0][0], ep.e[1][0], cw)),
                   static_cast<u8>(Interpolate(ep.e[0][1], ep.e[1][1], cw)),
                   static_cast<u8>(Interpolate(ep.e[0][2], ep.e[1][2], cw)),
                   static_cast<u8>(Interpolate(ep.e[0][3], ep.e[1][3], aw))};
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after
        // interpolation, because the stored alpha channel has its own endpoints and weights.
        if (rotation != 0) {
            const u8 swap = c[rotation - 1];
            c[rotation - 1] = c[3];
            c[3] = swap;
        }
        pixels[j] = {c[0], c[1], c[2], c[3]};
    }
    return true;
}

// One subset with 7-bit colour and alpha plus a p-bit per endpoint and 4-bit indices; the four
// channels of a pixel are interpolated together.
bool unpack_bc7_mode6(const u8* block, color_rgba* pixels) {
    // Checks for six zero bits followed by a one. On a mismatch the pixels are left unwritten;
    // unpack_bc7 calls this only for bytes that pass.
    if ((block[0] & 0x7F) != 0x40) return false;
    BitReader bits(block);
    bits.Seek(7);
    Endpoints ep;
    ReadEndpoints(bits, 1, 7, 7, 1, ep);
    u32 indices[16];
    ReadIndices(bits, 1, 0, 4, indices);
    // The four channels appear twice so that one vector operation handles two pixels.
    const __m128i e0 = _mm_setr_epi16(static_cast<short>(ep.e[0][0]), static_cast<short>(ep.e[0][1]),
                                      static_cast<short>(ep.e[0][2]), static_cast<short>(ep.e[0][3]),
                                      static_cast<short>(ep.e[0][0]), static_cast<short>(ep.e[0][1]),
                                      static_cast<short>(ep.e[0][2]), static_cast<short>(ep.e[0][3]));
    const __m128i e1 = _mm_setr_epi16(static_cast<short>(ep.e[1][0]), static_cast<short>(ep.e[1][1]),
                                      static_cast<short>(ep.e[1][2]), static_cast<short>(ep.e[1][3]),
                                      static_cast<short>(ep.e[1][0]), static_cast<short>(ep.e[1][1]),
                                      static_cast<short>(ep.e[1][2]), static_cast<short>(ep.e[1][3]));
    const __m128i sixty_four = _mm_set1_epi16(64);
    const __m128i rounding = _mm_set1_epi16(32);
    for (u32 j = 0; j < 16; j += 2) {
        // The low half holds the weight of pixel j in four lanes, the high half that of pixel j +
        // 1.
        const __m128i w = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&g_bc7_weights4_sse2[indices[j] * 4])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&g_bc7_weights4_sse2[indices[j + 1] * 4])));
        // Same formula as Interpolate. The largest sum is 255 * 64 + 32 = 16352, so 16-bit lanes
        // cannot overflow.
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(e0, _mm_sub_epi16(sixty_four, w)), _mm_mullo_epi16(e1, w));
        v = _mm_srli_epi16(_mm_add_epi16(v, rounding), 6);
        // Narrows the lanes to bytes; the low 8 bytes are then two whole pixels in r, g, b, a
        // order.
        const __m128i packed = _mm_packus_epi16(v, v);
        const u64 two = static_cast<u64>(_mm_cvtsi128_si64(packed));
        std::memcpy(&pixels[j], &two, 8);
    }
    return true;
}

}  // namespace

// Picks the decoder from the first byte and returns its result. The block needs no alignment, as
// it is copied first, but 16 bytes must be readable and 16 pixels writable.
bool unpack_bc7(const void* block, color_rgba* pixels) {
    alignas(16) u8 data[16];
    std::memcpy(data, block, 16);
    const u32 mode = g_bc7_first_byte_to_mode.mode[data[0]];
    BitReader bits(data);
    // Mode n is written as n zero bits and a one, so the fields start at bit n + 1.
    bits.Seek(mode + 1);
    switch (mode) {
        case 0:
        case 2:
            return unpack_bc7_mode0_2(mode, bits, pixels);
        case 1:
        case 3:
        case 7:
            return unpack_bc7_mode1_3_7(mode, bits, pixels);
        case 4:
        case 5:
            return unpack_bc7_mode4_5(mode, bits, pixels);
        case 6:
            return unpack_bc7_mode6(data, pixels);
        default:
            std::memset(pixels, 0, sizeof(color_rgba) * 16);
            return false;
    }
}

}  // namespace bc7decomp
