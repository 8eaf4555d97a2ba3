// Built with byte shuffles and blends (x86-64-v2). Every fast path here leaves memory and the
// transfer position exactly as WriteImageX does for the same call; the fast paths only move whole
// blocks and columns with 16-byte vectors.
#include "GS/GSLocalMemoryFunctions.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>

using namespace GSTables;

namespace isa_native {
namespace {

// ---- per-format addressing and stores ----

template <int psm>
struct Fmt;

// Base returns the address of pixel 0 of row y with the depth XOR already in it, so callers XOR it
// off, add the row offset and XOR again. The order matters because XOR does not distribute over
// addition: with Xor 0x600, base 0x400 and offset 0x200, (0x400 + 0x200) ^ 0x600 is 0, while
// (0x400 ^ 0x600) + 0x200 is 0x400.
#define ZV_FMT(psm_, bits_, addr_, table_, mask_, xor_, ld, st)                                    \
    template <>                                                                                    \
    struct Fmt<psm_> {                                                                             \
        static constexpr int bits = bits_;                                                         \
        static u32 Base(int y, u32 bp, u32 bw) { return GSLocalMemory::addr_(0, y, bp, bw) ^ xor_; } \
        static const int* Row(int y) { return table_[y & mask_]; }                                 \
        static constexpr u32 Xor = xor_;                                                           \
        static u32 Load(const GSLocalMemory& m, u32 a) { return ld; }                              \
        static void Store(GSLocalMemory& m, u32 a, u32 c) { st; }                                  \
    }

// Formats 32 and 16 bits wide use one row of x offsets for every y (mask 0); the 8-bit and 4-bit
// ones pick one of eight by y & 7.
ZV_FMT(0, 32, PixelAddress32, pixelRowOffset32, 0, 0, m.vm32[a], m.vm32[a] = c);
// The XOR counts in the format's own units. 0x600 words and 0xC00 halfwords are both 24 blocks of
// 256 bytes, so the 32-bit and 16-bit depth formats flip the same block bits.
ZV_FMT(48, 32, PixelAddress32, pixelRowOffset32, 0, 0x600, m.vm32[a], m.vm32[a] = c);
// The store merges into the word because the top byte can hold pixels of formats 27, 36 or 44,
// which share these addresses.
ZV_FMT(1, 24, PixelAddress32, pixelRowOffset32, 0, 0, m.vm32[a] & 0xFFFFFF,
       m.vm32[a] = (m.vm32[a] & 0xFF000000) | (c & 0xFFFFFF));
ZV_FMT(49, 24, PixelAddress32, pixelRowOffset32, 0, 0x600, m.vm32[a] & 0xFFFFFF,
       m.vm32[a] = (m.vm32[a] & 0xFF000000) | (c & 0xFFFFFF));
ZV_FMT(2, 16, PixelAddress16, pixelRowOffset16, 0, 0, m.vm16[a], m.vm16[a] = static_cast<u16>(c));
ZV_FMT(10, 16, PixelAddress16S, pixelRowOffset16S, 0, 0, m.vm16[a], m.vm16[a] = static_cast<u16>(c));
ZV_FMT(50, 16, PixelAddress16, pixelRowOffset16, 0, 0xC00, m.vm16[a], m.vm16[a] = static_cast<u16>(c));
ZV_FMT(58, 16, PixelAddress16S, pixelRowOffset16S, 0, 0xC00, m.vm16[a], m.vm16[a] = static_cast<u16>(c));
ZV_FMT(19, 8, PixelAddress8, pixelRowOffset8, 7, 0, m.vm8[a], m.vm8[a] = static_cast<u8>(c));
ZV_FMT(20, 4, PixelAddress4, pixelRowOffset4, 7, 0, m.ReadPixel4(a), m.WritePixel4(a, c));
// Formats 27, 36 and 44 use the 32-bit layout and own the top byte, its low nibble and its high
// nibble. For the word 0xA5000000 the three loads give 0xA5, 5 and 10.
ZV_FMT(27, 8, PixelAddress32, pixelRowOffset32, 0, 0, m.vm32[a] >> 24, m.WritePixel8H(a, c));
ZV_FMT(36, 4, PixelAddress32, pixelRowOffset32, 0, 0, (m.vm32[a] >> 24) & 15, m.WritePixel4HL(a, c));
ZV_FMT(44, 4, PixelAddress32, pixelRowOffset32, 0, 0, m.vm32[a] >> 28, m.WritePixel4HH(a, c));
#undef ZV_FMT

// Pixel i of a source run: little-endian bytes, or nibble i with the low nibble first.
template <int bits>
inline u32 SourcePixel(const u8* s, int i) {
    if constexpr (bits == 32) {
        // memcpy because a source run may start at any byte address; a plain u32 read would assume
        // alignment.
        u32 v;
        std::memcpy(&v, s + i * 4, 4);
        return v;
    } else if constexpr (bits == 24) {
        const u8* p = s + i * 3;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    } else if constexpr (bits == 16) {
        u16 v;
        std::memcpy(&v, s + i * 2, 2);
        return v;
    } else if constexpr (bits == 8) {
        return s[i];
    } else {
        // Pixel 5 sits in byte 2, and (5 & 1) << 2 shifts by 4 to reach its high nibble.
        return (s[i >> 1] >> ((i & 1) << 2)) & 15;
    }
}

// The pixel-by-pixel writer that the fast paths hand their odd pieces to. It resumes at (tx, ty),
// wraps from r back to l with y + 1, and leaves the cursor on the next pixel to fill. With l = 10,
// RRW = 4, tx = 12 and five pixels, two finish the first row and three start the next, ending at x
// = 13.
template <int psm>
void WriteImageXT(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
                  const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG) {
    using F = Fmt<psm>;
    const u32 bp = static_cast<u32>(BITBLTBUF.DBP), bw = static_cast<u32>(BITBLTBUF.DBW);
    const int l = static_cast<int>(TRXPOS.DSAX), r = l + static_cast<int>(TRXREG.RRW);
    // Counts whole pixels, so trailing bytes that do not make up a full pixel are dropped. The
    // count is 64-bit because doubling len for 4-bit data could overflow an int.
    s64 pixels = F::bits == 32 ? len / 4 : F::bits == 24 ? len / 3 : F::bits == 16 ? len / 2 : F::bits == 8 ? len : s64{len} * 2;
    if constexpr (F::bits == 4) {
        // The final high nibble of an odd-sized rectangle belongs to no pixel.
        const s64 total = static_cast<s64>(TRXREG.RRW) * static_cast<s64>(TRXREG.RRH);
        // Pixels stored by earlier calls of the same transfer, worked out from the cursor, so the
        // cap also holds when the data arrives in several pieces. A 3 by 3 rectangle has 9 pixels
        // but comes as 5 bytes, or 10 nibbles; the tenth is cut off.
        const s64 done = s64{ty - static_cast<int>(TRXPOS.DSAY)} * static_cast<s64>(TRXREG.RRW) + (tx - l);
        // The lower bound of 0 covers a cursor already past the last row, where the difference
        // turns negative.
        pixels = std::min(pixels, std::max<s64>(total - done, 0));
    }
    int x = tx, y = ty, i = 0;
    while (pixels > 0) {
        // One pass handles one row at most, because base and the offset row depend on y.
        const int n = static_cast<int>(std::min<s64>(r - x, pixels));
        const u32 base = F::Base(y, bp, bw) ^ F::Xor;  // XOR applied once after the add below
        // The offset row is indexed with x & 2047 in the loop below, so a rectangle running past x
        // = 2047 wraps to the left edge of the same row.
        const int* row = F::Row(y);
        for (int k = 0; k < n; k++)
            F::Store(mem, (base + row[(x + k) & 2047]) ^ F::Xor, SourcePixel<F::bits>(src, i + k));
        i += n;
        pixels -= n;
        // A row that is exactly full moves on at once, so the cursor is never left at x = r. The
        // fast paths rely on that when they compare tx with l to see whether a row is half done.
        if (x + n == r) {
            x = l;
            y++;
        } else {
            x += n;
        }
    }
    tx = x;
    ty = y;
}

// ---- block permutations with byte shuffles ----

// A fixed byte permutation of up to 32 vectors into up to 32 vectors: each output vector ORs the
// shuffles of the inputs that feed it.
struct Program {
    struct Step {
        __m128i mask;
        u8 src;
    };
    // Worst-case room: each of 32 output vectors has 16 bytes and so at most 16 different inputs.
    Step steps[32 * 16];
    // Steps begin[d] up to begin[d + 1] make output vector d, hence one entry more than there are
    // outputs. The entries are bytes, so a whole program may have at most 255 steps.
    u8 begin[33];

    // `from(d)`: the input byte of output byte d, or -1.
    template <typename From>
    void Build(int ndst, int nsrc, From from) {
        // Tries every input vector against every output vector and records one shuffle for each
        // pair that shares a byte. The slow search runs once at build time, and Out then visits
        // just the recorded steps.
        int count = 0;
        for (int dv = 0; dv < ndst; dv++) {
            begin[dv] = static_cast<u8>(count);
            for (int sv = 0; sv < nsrc; sv++) {
                alignas(16) u8 m[16];
                bool used = false;
                for (int j = 0; j < 16; j++) {
                    const int s = from(dv * 16 + j);
                    // Output byte 5 taken from input byte 37 becomes vector 37 / 16 = 2, index 37
                    // & 15 = 5. The s >= 0 test is needed because -1 / 16 is 0 in C++, so an unfed
                    // byte would otherwise be credited to vector 0.
                    if (s >= 0 && s / 16 == sv) {
                        m[j] = static_cast<u8>(s & 15);
                        used = true;
                    } else {
                        // A shuffle index with its top bit set yields 0, so the results of several
                        // steps can be ORed without disturbing one another.
                        m[j] = 0x80;
                    }
                }
                if (used) {
                    steps[count].mask = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
                    steps[count].src = static_cast<u8>(sv);
                    count++;
                }
            }
        }
        begin[ndst] = static_cast<u8>(count);
    }

    // Builds one output vector and leaves the inputs untouched. Bytes that no input feeds come out
    // as 0.
    inline __m128i Out(const __m128i* in, int dv) const {
        __m128i acc = _mm_setzero_si128();
        for (int k = begin[dv]; k < begin[dv + 1]; k++)
            acc = _mm_or_si128(acc, _mm_shuffle_epi8(in[steps[k].src], steps[k].mask));
        return acc;
    }
};

struct Programs {
    // The layouts without a plain interleave: 4-bit writes (one nibble per byte on the way), 16-bit,
    // 8-bit and 4-bit reads back to rows.
    Program w4, r16, r8, r4;

    Programs() {
        // Build asks each output byte for its source. The read programs can answer straight from
        // the tables, which map a pixel to its place in the block; the write program needs the
        // opposite direction, so f4 is inverted into inv first.
        int inv[512];
        auto f16 = [](int s) { return columnTable16[s / 32][(s % 32) / 2] * 2 + s % 2; };
        auto f8 = [](int s) { return static_cast<int>(columnTable8[s / 16][s % 16]); };
        // 4-bit rows: vector 2y holds the even pixels' nibbles, 2y+1 the odd ones'. Block nibble n:
        // vector 2*(n/32) + (n&1), byte (n%32)/2.
        auto f4 = [](int s) {
            // Undoes the split into even and odd pixels: byte 17 is byte 1 of vector 1, so row 0
            // and pixel 1 * 2 + 1 = 3.
            const int v = s / 16, y = v / 2, x = (s % 16) * 2 + (v & 1);
            // Nibble 37 of a block is the high half of byte 18, which is byte 2 of the second
            // 16-byte part. The formula gives vector 2 * 1 + 1 = 3 and byte 5 / 2 = 2, so even
            // vectors hold low nibbles and odd vectors high ones.
            const int n = columnTable4[y][x];
            return (2 * (n / 32) + (n & 1)) * 16 + (n % 32) / 2;
        };
        // 512 is 32 vectors of 16 bytes, one byte per nibble of a 256-byte block. Entries start at
        // -1, which Build takes as "no source".
        std::fill(inv, inv + 512, -1);
        for (int s = 0; s < 512; s++)
            inv[f4(s)] = s;
        w4.Build(32, 32, [&](int d) { return inv[d]; });
        r16.Build(16, 16, f16);
        r8.Build(16, 16, f8);
        // Reading 4-bit: output is row-major, one nibble per byte (16 rows of 32).
        r4.Build(32, 32, [&](int d) {
            const int n = columnTable4[d / 32][d % 32];
            return (2 * (n / 32) + (n & 1)) * 16 + (n % 32) / 2;
        });
    }
};

const Programs& Progs() {
    // Built on the first call; C++ makes this initialisation happen once even if threads race to
    // it. The programs are const from then on and can be shared.
    static const Programs p;
    return p;
}

inline __m128i LoadU(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// `aligned` selects the load that requires a 16-byte boundary, so it may be true only after
// Writer::Aligned has checked both the first address and the pitch.
template <bool aligned>
inline __m128i LoadS(const u8* p) {
    if constexpr (aligned)
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// An aligned store: it faults if p is not a multiple of 16. That covers local memory blocks as
// well as the output rows of the texture readers, whose dst and dstpitch must both be multiples of
// 16.
inline void Store(u8* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// 32 nibbles from nibble `odd` of p (0 or 1), split into even and odd pixels.
inline void SplitNibbles(const u8* p, int odd, __m128i& even, __m128i& oddv) {
    const __m128i m = _mm_set1_epi8(0x0F);
    __m128i v = LoadU(p);
    // Starting on a high nibble, the 32 pixels span 17 bytes, and the load at p + 1 ends exactly
    // on the last one. Bytes 0x21 0x43 hold pixels 1, 2, 3, 4; from the odd start the first
    // combined byte is 0x32, that is pixels 2 and 3.
    if (odd) {
        const __m128i n = LoadU(p + 1);
        v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), m), _mm_andnot_si128(m, _mm_slli_epi16(n, 4)));
    }
    even = _mm_and_si128(v, m);
    // The shift works on 16-bit lanes and drags bits of the upper byte into the lower one; the
    // mask removes them.
    oddv = _mm_and_si128(_mm_srli_epi16(v, 4), m);
}

// Source rows [r0, r1) of a block into the program's inputs; `xoff` is the block's first pixel
// counted from the row start of the source.
template <int bits, bool aligned>
inline void LoadBlockRows(__m128i* in, const u8* s, int pitch, int xoff, int r0, int r1) {
    // The vectors are indexed by row within the block, not counted from r0, since the 4-bit
    // program is laid out for a whole block. Entries for rows outside [r0, r1) are left as they
    // were.
    for (int y = r0; y < r1; y++) {
        const u8* row = s + y * pitch;
        if constexpr (bits == 4) {
            SplitNibbles(row + xoff / 2, xoff & 1, in[2 * y], in[2 * y + 1]);
        } else if constexpr (bits == 8) {
            in[y] = LoadS<aligned>(row + xoff);
        } else {
            const u8* p = row + xoff * (bits / 8);
            in[2 * y] = LoadS<aligned>(p);
            in[2 * y + 1] = LoadS<aligned>(p + 16);
        }
    }
}

// One 64-byte column from its rows, for the layouts whose columns are plain interleaves.
// 32-bit: each 16-byte part holds two pixels of each of the column's two rows.
inline void Column32(const __m128i* in, __m128i* out) {
    // in[0] and in[1] are the left and right halves of the first row, in[2] and in[3] those of the
    // second. Part 0 becomes pixels 0 and 1 of both rows and part 1 pixels 2 and 3, which puts the
    // first row at words 0, 1, 4, 5, 8, 9, 12 and 13.
    out[0] = _mm_unpacklo_epi64(in[0], in[2]);
    out[1] = _mm_unpackhi_epi64(in[0], in[2]);
    out[2] = _mm_unpacklo_epi64(in[1], in[3]);
    out[3] = _mm_unpackhi_epi64(in[1], in[3]);
}
// 16-bit: pixels x and x + 8 of a row sit side by side.
inline void Column16(const __m128i* in, __m128i* out) {
    // t0 holds pixels 0, 8, 1, 9, 2, 10, 3, 11 of the first row and u0 the same of the second.
    // Joining their low halves gives part 0: 0, 8, 1, 9 of one row, then of the other.
    const __m128i t0 = _mm_unpacklo_epi16(in[0], in[1]), t1 = _mm_unpackhi_epi16(in[0], in[1]);
    const __m128i u0 = _mm_unpacklo_epi16(in[2], in[3]), u1 = _mm_unpackhi_epi16(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, u0);
    out[1] = _mm_unpackhi_epi64(t0, u0);
    out[2] = _mm_unpacklo_epi64(t1, u1);
    out[3] = _mm_unpackhi_epi64(t1, u1);
}
// 8-bit: each row is first grouped by destination part (the pair swap of every other two rows is
// in the mask), then rows 0/2 and 1/3 interleave byte by byte.
struct Column8Masks {
    __m128i m[2];
    Column8Masks() {
        for (int sw = 0; sw < 2; sw++) {
            alignas(16) u8 b[16];
            // Group q holds the four pixels a row sends to part q. Unswapped, group 0 is pixels 0,
            // 8, 1, 9; swapped, the XOR with 4 makes it 4, 12, 5, 13, and pixels 0, 8, 1, 9 move
            // to group 2.
            for (int q = 0; q < 4; q++)
                for (int j = 0; j < 4; j++)
                    b[q * 4 + j] = static_cast<u8>(((2 * q + (j >> 1)) ^ (4 * sw)) + 8 * (j & 1));
            m[sw] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
    }
};
inline void Column8(const __m128i* in, int c, __m128i* out) {
    static const Column8Masks masks;
    // Which row pair is swapped alternates by column: rows 2 and 3 in even columns, rows 0 and 1
    // in odd ones. c therefore has to be the column's true index in its block, even when a single
    // column is written.
    const __m128i lo = masks.m[c & 1], hi = masks.m[(c & 1) ^ 1];
    const __m128i r0 = _mm_shuffle_epi8(in[0], lo), r1 = _mm_shuffle_epi8(in[1], lo);
    const __m128i r2 = _mm_shuffle_epi8(in[2], hi), r3 = _mm_shuffle_epi8(in[3], hi);
    // In an even column this makes part 0 start with pixel 0 of row 0, pixel 4 of row 2, pixel 8
    // of row 0 and pixel 12 of row 2.
    const __m128i u0 = _mm_unpacklo_epi8(r0, r2), u1 = _mm_unpackhi_epi8(r0, r2);
    const __m128i v0 = _mm_unpacklo_epi8(r1, r3), v1 = _mm_unpackhi_epi8(r1, r3);
    out[0] = _mm_unpacklo_epi64(u0, v0);
    out[1] = _mm_unpackhi_epi64(u0, v0);
    out[2] = _mm_unpacklo_epi64(u1, v1);
    out[3] = _mm_unpackhi_epi64(u1, v1);
}

// Output parts [c0, c1) of a block (4-bit: packed from pairs) stored at `dst`; the range is whole
// columns.
template <int bits>
inline void StoreBlockPart(u8* dst, const __m128i* in, int c0, int c1) {
    if constexpr (bits == 4) {
        const Program& prog = Progs().w4;
        for (int c = c0; c < c1; c++) {
            // Two program outputs make one stored part: the low nibbles in vector 2c and the high
            // nibbles in 2c + 1. Each byte is at most 15, so the 16-bit shift by 4 cannot spill
            // into the neighbouring byte.
            const __m128i lo = prog.Out(in, 2 * c), hi = prog.Out(in, 2 * c + 1);
            Store(dst + c * 16, _mm_or_si128(lo, _mm_slli_epi16(hi, 4)));
        }
    } else {
        for (int c = c0; c < c1; c += 4) {
            __m128i out[4];
            if constexpr (bits == 32)
                Column32(in + c, out);
            else if constexpr (bits == 16)
                Column16(in + c, out);
            else
                Column8(in + c, c / 4, out);
            for (int k = 0; k < 4; k++)
                Store(dst + (c + k) * 16, out[k]);
        }
    }
}

// Writes a transfer by cutting it into a block-aligned middle, moved with vectors, and ragged
// edges, stored pixel by pixel. bsx and bsy are the block's size in pixels and must be powers of
// two with bsx * bsy * bits / 8 equal to 256, such as 16 * 8 * 16 / 8, because the block address
// is the block number times 256.
template <int psm, int bsx, int bsy, int bits>
struct Writer {
    using F = Fmt<psm>;

    // Stores the strip [left, right) pixel by pixel over `rows` rows. left and right are
    // destination coordinates while s points at pixel l of the first row, hence the x - l when
    // reading the source.
    static void LeftRight(GSLocalMemory& mem, int left, int right, int y, int rows, const u8* s, int pitch, int l,
                          const GIFRegBITBLTBUF& BITBLTBUF) {
        const u32 bp = static_cast<u32>(BITBLTBUF.DBP), bw = static_cast<u32>(BITBLTBUF.DBW);
        for (int j = 0; j < rows; j++, y++, s += pitch) {
            const u32 base = F::Base(y, bp, bw) ^ F::Xor;
            const int* row = F::Row(y);
            for (int x = left; x < right; x++)
                F::Store(mem, (base + row[x & 2047]) ^ F::Xor, SourcePixel<bits>(s, x - l));
        }
    }

    // Columns [c0, c1) of a block straight from the source rows (s: the block's first row), for the
    // formats whose columns are whole bytes.
    template <bool aligned>
    static inline void Columns(u8* dst, const u8* s, int pitch, int xoff, int c0, int c1) {
        // A block is four columns of 64 bytes: two rows each for 32-bit and 16-bit pixels, four
        // rows for 8-bit.
        constexpr int h = bsy / 4;
        for (int c = c0; c < c1; c++) {
            // Rows are found from the block's first row, so a caller wanting just column c still
            // passes the address that row 0 would have.
            const u8* row = s + c * h * pitch + xoff * (bits / 8);
            __m128i in[4], out[4];
            if constexpr (bits == 8) {
                for (int k = 0; k < 4; k++)
                    in[k] = LoadS<aligned>(row + k * pitch);
                Column8(in, c, out);
            } else {
                in[0] = LoadS<aligned>(row);
                in[1] = LoadS<aligned>(row + 16);
                in[2] = LoadS<aligned>(row + pitch);
                in[3] = LoadS<aligned>(row + pitch + 16);
                if constexpr (bits == 32)
                    Column32(in, out);
                else
                    Column16(in, out);
            }
            u8* d = dst + c * 64;
            Store(d, out[0]);
            Store(d + 16, out[1]);
            Store(d + 32, out[2]);
            Store(d + 48, out[3]);
        }
    }

    template <bool aligned>
    static void Block(GSLocalMemory& mem, int left, int right, int y, int rows, const u8* s, int pitch, int l,
                      const GIFRegBITBLTBUF& BITBLTBUF) {
        const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), psm);
        alignas(16) __m128i in[32];
        // Needs y on a block boundary and left and right on multiples of bsx. Each pass overwrites
        // all 256 bytes of a block, so nothing has to be read back first.
        for (; rows >= bsy; rows -= bsy, y += bsy, s += bsy * pitch) {
            for (int x = left; x < right; x += bsx) {
                u8* dst = mem.vm8 + off.bn(x, y) * 256;
                if constexpr (bits == 4) {
                    LoadBlockRows<bits, aligned>(in, s, pitch, x - l, 0, bsy);
                    StoreBlockPart<bits>(dst, in, 0, 16);
                } else {
                    Columns<aligned>(dst, s, pitch, x - l, 0, 4);
                }
            }
        }
    }

    // Whole columns: `rows` a multiple of the column height, y on a column boundary.
    template <bool aligned>
    static void Column(GSLocalMemory& mem, int left, int right, int y, int rows, const u8* s, int pitch, int l,
                       const GIFRegBITBLTBUF& BITBLTBUF) {
        constexpr int h = bsy / 4;
        const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), psm);
        alignas(16) __m128i in[32];
        for (; rows >= h; rows -= h, y += h, s += h * pitch) {
            // With 4-row columns, y = 12 is column 3 of its block, and s0 lies 12 source rows
            // above s. Nothing is read through s0 before row c * h, which is s itself.
            const int c = (y % bsy) / h;
            // The inputs are indexed by block row; point the load at the block's first row.
            const u8* s0 = s - c * h * pitch;
            for (int x = left; x < right; x += bsx) {
                u8* dst = mem.vm8 + off.bn(x, y) * 256;
                if constexpr (bits == 4) {
                    // Loading only this column's rows is enough because in these layouts a
                    // column's 64 bytes come entirely from its own rows. The other entries of `in`
                    // may be stale, so the stored range must match the loaded one.
                    LoadBlockRows<bits, aligned>(in, s0, pitch, x - l, c * h, c * h + h);
                    StoreBlockPart<bits>(dst, in, c * 4, c * 4 + 4);
                } else {
                    Columns<aligned>(dst, s0, pitch, x - l, c, c + 1);
                }
            }
        }
    }

    // The pitch counts as well as the start, since row j begins at p + j * pitch. Stepping along a
    // row keeps the alignment: a block's row is 32 source bytes for 32-bit and 16-bit pixels and
    // 16 for 8-bit.
    static bool Aligned(const u8* p, int pitch, int align) {
        return (reinterpret_cast<uptr>(p) % align) == 0 && (pitch % align) == 0;
    }

    template <int what>
    static void ByClass(GSLocalMemory& mem, int left, int right, int y, int rows, const u8* s, int pitch, int l,
                        const GIFRegBITBLTBUF& BITBLTBUF) {
        // Alignment is judged at the first pixel of the vector part, not at the row start: with
        // 32-bit pixels and left - l = 4 the two are 16 bytes apart. 4-bit data is left out
        // because SplitNibbles uses unaligned loads in any case.
        const u8* first = s + (left - l) * bits / 8;
        const bool aligned = bits != 4 && Aligned(first, pitch, 16);
        if (what == 0) {
            if (aligned)
                Block<true>(mem, left, right, y, rows, s, pitch, l, BITBLTBUF);
            else
                Block<false>(mem, left, right, y, rows, s, pitch, l, BITBLTBUF);
        } else {
            if (aligned)
                Column<true>(mem, left, right, y, rows, s, pitch, l, BITBLTBUF);
            else
                Column<false>(mem, left, right, y, rows, s, pitch, l, BITBLTBUF);
        }
    }

    // Rows of one block row that do not fill it. Rows that fill only part of a column are written
    // pixel by pixel, which leaves the rest of the column as memory held it.
    static void TopBottom(GSLocalMemory& mem, int left, int right, int y, int rows, const u8* s, int pitch, int l,
                          const GIFRegBITBLTBUF& BITBLTBUF) {
        // With h = 4, y = 5 and 9 rows: 3 rows go pixel by pixel up to y = 8, one whole column
        // covers 8 to 11, and the last 2 rows go pixel by pixel again.
        constexpr int h = bsy / 4;
        if (left >= right)
            return;
        if (y % h) {
            const int k = std::min(rows, h - y % h);
            LeftRight(mem, left, right, y, k, s, pitch, l, BITBLTBUF);
            s += k * pitch;
            y += k;
            rows -= k;
        }
        // h is a power of two, so the mask rounds the row count down to whole columns.
        const int k = rows & ~(h - 1);
        if (k > 0) {
            ByClass<1>(mem, left, right, y, k, s, pitch, l, BITBLTBUF);
            s += k * pitch;
            y += k;
            rows -= k;
        }
        if (rows > 0)
            LeftRight(mem, left, right, y, rows, s, pitch, l, BITBLTBUF);
    }

    // The order follows the source bytes: first the rest of a half-done row, then all whole rows,
    // then the remainder. src and len move along with each stage, and tx and ty are up to date
    // before WriteImageXT is called, because it starts from them.
    static void Write(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
                      const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG) {
        // A rectangle without width has no pixel to store, so the cursor stays where it is.
        if (TRXREG.RRW == 0)
            return;
        // With an odd width, 4-bit rows do not all start on a byte: 5 pixels take 2.5 bytes, which
        // no integer pitch can express.
        if (bits == 4 && (TRXREG.RRW & 1)) {
            WriteImageXT<psm>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
            return;
        }
        const int l = static_cast<int>(TRXPOS.DSAX), r = l + static_cast<int>(TRXREG.RRW);
        // A previous call stopped inside a row. Finishing that row brings tx back to l, unless the
        // data runs out first, in which case len becomes 0 and the later stages do nothing.
        if (tx != l) {
            const int n = std::min(len, (r - tx) * bits / 8);
            WriteImageXT<psm>(mem, tx, ty, src, n, BITBLTBUF, TRXPOS, TRXREG);
            src += n;
            len -= n;
        }
        // The left edge rounds up to a block and the right edge rounds down. With bsx = 16, l = 5
        // and r = 40, the middle is 16 to 32, and pixels 5 to 15 and 32 to 39 go to LeftRight.
        const int la = (l + bsx - 1) & ~(bsx - 1);
        const int ra = r & ~(bsx - 1);
        const int pitch = static_cast<int>(TRXREG.RRW) * bits / 8;
        // The split pays off only with at least one full block across and one full source row;
        // anything else goes to WriteImageXT below.
        if (len > 0 && ra - la >= bsx && len >= pitch) {
            int rows = len / pitch;
            const u8* s = src;
            src += rows * pitch;
            len -= rows * pitch;
            int y = ty;
            // The side strips cover all the rows in one go. They do not overlap the middle, so the
            // order between them is free, but s and y must still be at the first row here.
            if (l < la)
                LeftRight(mem, l, la, y, rows, s, pitch, l, BITBLTBUF);
            if (ra < r)
                LeftRight(mem, ra, r, y, rows, s, pitch, l, BITBLTBUF);
            // Rows up to the next block boundary. With bsy = 8, y = 6 and 20 rows: 2 rows are
            // written here, 16 as two rows of blocks and 2 at the end. When y is on a boundary and
            // a whole block fits, k equals bsy and this stage is skipped.
            int k = std::min(rows, bsy - (y & (bsy - 1)));
            if (k < bsy) {
                TopBottom(mem, la, ra, y, k, s, pitch, l, BITBLTBUF);
                s += k * pitch;
                y += k;
                rows -= k;
            }
            k = rows & ~(bsy - 1);
            if (k > 0) {
                ByClass<0>(mem, la, ra, y, k, s, pitch, l, BITBLTBUF);
                s += k * pitch;
                y += k;
                rows -= k;
            }
            // y is now on a block boundary and fewer than bsy rows remain, which is what TopBottom
            // expects.
            if (rows > 0) {
                TopBottom(mem, la, ra, y, rows, s, pitch, l, BITBLTBUF);
                y += rows;
            }
            // Only whole rows were taken, so the cursor goes to the start of the following row.
            ty = y;
            tx = l;
        }
        // Either the beginning of a row whose remaining bytes have yet to arrive, or all the data
        // if the block path was not taken.
        if (len > 0)
            WriteImageXT<psm>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
    }
};

// ---- formats sharing 32-bit words: 24-bit colour and depth, 8H, 4HL, 4HH ----

enum class Merge { C24, Z24, H8, HL4, HH4 };

// Writes formats that own just some bits of each 32-bit word, by widening pixels to words and
// merging them into memory. Unlike Writer it does not split a transfer: unless the call covers
// whole blocks from the start of a row, all of it goes through WriteImageXT.
template <Merge kind>
struct MergeWriter {
    static constexpr int psm = kind == Merge::C24 ? 1 : kind == Merge::Z24 ? 49 : kind == Merge::H8 ? 27 : kind == Merge::HL4 ? 36 : 44;
    // The bits the format owns. Row must return words that are zero outside this mask, since Write
    // ORs them in without masking.
    static constexpr u32 mask = kind == Merge::C24 || kind == Merge::Z24 ? 0x00FFFFFF
                                : kind == Merge::H8                      ? 0xFF000000
                                : kind == Merge::HL4                     ? 0x0F000000
                                                                         : 0xF0000000;

    // Eight pixels from `p` as 32-bit words with the value in its bits.
    static void Row(const u8* p, __m128i& a, __m128i& b) {
        // Reads 16 + 8 = 24 bytes, exactly eight 3-byte pixels, so it does not run past the last
        // row. The align by 12 brings pixel 4, at bytes 12 to 14, to the front so that one mask
        // serves both halves; the -1 entries clear the top byte.
        if constexpr (kind == Merge::C24 || kind == Merge::Z24) {
            const __m128i m = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
            const __m128i v0 = LoadU(p);
            const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
            a = _mm_shuffle_epi8(v0, m);
            b = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 12), m);
        } else if constexpr (kind == Merge::H8) {
            // Loads just the eight bytes that belong to these pixels and moves each into the top
            // byte of its word.
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            a = _mm_shuffle_epi8(v, _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3));
            b = _mm_shuffle_epi8(v, _mm_setr_epi8(-1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 6, -1, -1, -1, 7));
        } else {
            // Pixel 3 is the high nibble of p[1]; it lands in bits 24 to 27 for HL4 and 28 to 31
            // for HH4. The cast to u32 comes before the shift so that a value of 8 or more does
            // not shift into a sign bit.
            constexpr int shift = kind == Merge::HL4 ? 24 : 28;
            alignas(16) u32 w[8];
            for (int i = 0; i < 8; i++)
                w[i] = static_cast<u32>((p[i >> 1] >> ((i & 1) << 2)) & 15) << shift;
            a = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
            b = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 4));
        }
    }

    static void Write(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len, const GIFRegBITBLTBUF& BITBLTBUF,
                      const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG) {
        const int rrw = static_cast<int>(TRXREG.RRW);
        if (rrw == 0)
            return;
        const int l = static_cast<int>(TRXPOS.DSAX);
        // Exact for 4-bit data only when rrw is even. The edge tests below ensure that, as they
        // let through only widths that are multiples of 8.
        const int pitch = kind == Merge::C24 || kind == Merge::Z24 ? rrw * 3 : kind == Merge::H8 ? rrw : rrw / 2;
        const int rows = pitch > 0 ? len / pitch : 0;
        // The order of the tests matters. A 4-bit row of one pixel has pitch 0, but then l and l +
        // 1 cannot both be multiples of 8, so the condition is already true before len % pitch
        // would divide by zero.
        if ((l & 7) || tx != l || (ty & 7) || ((l + rrw) & 7) || len % pitch || (rows & 7)) {
            WriteImageXT<psm>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
            return;
        }
        const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW), psm);
        const __m128i keep = _mm_set1_epi32(static_cast<int>(~mask));
        constexpr int srcBits = kind == Merge::C24 || kind == Merge::Z24 ? 24 : kind == Merge::H8 ? 8 : 4;
        alignas(16) __m128i in[16];
        int y = ty;
        // Each band is one row of blocks, 8 pixels high; the checks above made rows, ty and both
        // side edges multiples of 8.
        for (int band = 0; band < rows; band += 8, y += 8) {
            const u8* s = src + band * pitch;
            for (int x = l; x < l + rrw; x += 8) {
                // Eight pixels take 24, 8 or 4 source bytes, so (x - l) * srcBits / 8 is exact at
                // every block.
                for (int j = 0; j < 8; j++)
                    Row(s + j * pitch + (x - l) * srcBits / 8, in[2 * j], in[2 * j + 1]);
                u8* block = mem.vm8 + off.bn(x, y) * 256;
                for (int c = 0; c < 16; c += 4) {
                    __m128i out[4];
                    Column32(in + c, out);
                    for (int k = 0; k < 4; k++) {
                        u8* p = block + (c + k) * 16;
                        // The word is read back first because its other bits can belong to another
                        // format's pixels; `keep` preserves them.
                        const __m128i old = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
                        Store(p, _mm_or_si128(_mm_and_si128(old, keep), out[k]));
                    }
                }
            }
        }
        // tx needs no update: the transfer began at l and ended with a full row.
        ty = y;
    }
};

// ---- texture reads ----

template <int bits>
inline void ReadBlockRows(const u8* block, __m128i* out) {
    // Turns one 256-byte block into rows from left to right, top to bottom. `out` needs 16
    // vectors, or 32 for 4-bit data, where each nibble becomes a byte of its own.
    const Programs& p = Progs();
    alignas(16) __m128i in[32];
    if constexpr (bits == 4) {
        const __m128i m = _mm_set1_epi8(0x0F);
        for (int c = 0; c < 16; c++) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block + c * 16));
            // Low nibbles go to even vectors and high nibbles to odd ones, the numbering that the
            // r4 program was built with.
            in[2 * c] = _mm_and_si128(v, m);
            in[2 * c + 1] = _mm_and_si128(_mm_srli_epi16(v, 4), m);
        }
        for (int v = 0; v < 32; v++)
            out[v] = p.r4.Out(in, v);
    } else if constexpr (bits == 32) {
        // The inverse of Column32: rows back from the two-pixel pairs.
        for (int c = 0; c < 16; c += 4) {
            // c0 holds pixels 0 and 1 of both rows and c1 pixels 2 and 3, so their low halves
            // joined give pixels 0 to 3 of the first row and their high halves those of the
            // second.
            const __m128i* b = reinterpret_cast<const __m128i*>(block + c * 16);
            const __m128i c0 = _mm_load_si128(b), c1 = _mm_load_si128(b + 1);
            const __m128i c2 = _mm_load_si128(b + 2), c3 = _mm_load_si128(b + 3);
            out[c] = _mm_unpacklo_epi64(c0, c1);
            out[c + 1] = _mm_unpacklo_epi64(c2, c3);
            out[c + 2] = _mm_unpackhi_epi64(c0, c1);
            out[c + 3] = _mm_unpackhi_epi64(c2, c3);
        }
    } else {
        for (int c = 0; c < 16; c++)
            in[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + c * 16));
        const Program& prog = bits == 16 ? p.r16 : p.r8;
        for (int v = 0; v < 16; v++)
            out[v] = prog.Out(in, v);
    }
}

// The mask wraps block numbers within 16384 blocks, or 4 MB: block 0x4001 reads block 1.
inline const u8* BlockPtr(const GSLocalMemory& mem, u32 bp) { return mem.vm8 + (bp & 0x3FFF) * 256; }

// Replaces the stored top byte with TA0. With AEM set, a texel whose 24 colour bits are all zero
// gets alpha 0 instead.
inline __m128i Expand24(__m128i c, const GIFRegTEXA& TEXA) {
    c = _mm_and_si128(c, _mm_set1_epi32(0x00FFFFFF));
    const __m128i ta0 = _mm_set1_epi32(static_cast<int>(TEXA.TA0 << 24));
    const __m128i a = TEXA.AEM ? _mm_andnot_si128(_mm_cmpeq_epi32(c, _mm_setzero_si128()), ta0) : ta0;
    return _mm_or_si128(c, a);
}

// Expects each halfword zero-extended to 32 bits. Every 5-bit channel moves to the top of its byte
// with zeros below it, so 0x7FFF gives the colour 0x00F8F8F8.
inline __m128i Expand16(__m128i h, const GIFRegTEXA& TEXA) {
    const __m128i rgb = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x1F)), 3),
                     _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x3E0)), 6)),
        _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7C00)), 9));
    const __m128i ta0 = _mm_set1_epi32(static_cast<int>(TEXA.TA0 << 24));
    const __m128i ta1 = _mm_set1_epi32(static_cast<int>(TEXA.TA1 << 24));
    // Copies bit 15 over the whole lane, giving a mask that selects TA1 where the bit is set and
    // `low` where it is clear.
    const __m128i top = _mm_srai_epi32(_mm_slli_epi32(h, 16), 31);
    __m128i low = ta0;
    // AEM affects only texels with bit 15 clear: 0x0000 gets alpha 0, while 0x8000 still gets TA1.
    if (TEXA.AEM)
        low = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), _mm_setzero_si128()), ta0);
    return _mm_or_si128(rgb, _mm_or_si128(_mm_and_si128(top, ta1), _mm_andnot_si128(top, low)));
}

// Calls `block` for every block of r and places the results side by side in dst. bw, bh and
// texelBytes must match what `block` writes, otherwise neighbouring blocks overlap or leave gaps.
template <typename Block, int bw, int bh, int texelBytes>
void ReadRect(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch,
              const GIFRegTEXA& TEXA, Block block) {
    // Rounds toward minus infinity, where plain division would round toward zero: -3 with size 8
    // gives -1, not 0.
    auto floordiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // All four edges round down, so r has to end on block boundaries to be read in full: with bw =
    // 8, left 0 and right 20, blocks 0 and 1 are read and pixels 16 to 19 are not.
    const int bx0 = floordiv(r.left, bw), bx1 = floordiv(r.right, bw);
    const int by0 = floordiv(r.top, bh), by1 = floordiv(r.bottom, bh);
    if (by0 >= by1 || bx0 >= bx1)
        return;
    for (int by = by0; by < by1; by++) {
        // dst corresponds to the corner of the first block, so positions are counted from bx0 and
        // by0.
        u8* row = dst + (by - by0) * bh * dstpitch;
        for (int bx = bx0; bx < bx1; bx++)
            block(mem, off.bn(bx * bw, by * bh), row + (bx - bx0) * bw * texelBytes, dstpitch, TEXA);
    }
}

template <int shift, int mask>
void ReadBlockHighIndex(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, bool colours) {
    alignas(16) __m128i rows[32];
    ReadBlockRows<32>(BlockPtr(mem, bp), rows);
    // The vectors now form 64 words in row order, so pixel (x, y) is word y * 8 + x.
    const u32* w = reinterpret_cast<const u32*>(rows);
    for (int y = 0; y < 8; y++, dst += dstpitch) {
        for (int x = 0; x < 8; x++) {
            // The word 0xA5000000 gives 0xA5 with shift 24 and mask 0xFF, 5 with shift 24 and mask
            // 0x0F, and 10 with shift 28.
            const u32 i = (w[y * 8 + x] >> shift) & mask;
            // Writes either a 4-byte colour from the palette or the 1-byte index itself, so
            // dstpitch has to suit the choice: at least 32 or 8 bytes of each row are used.
            if (colours)
                reinterpret_cast<u32*>(dst)[x] = mem.m_clut.m_buff32[i];
            else
                dst[x] = static_cast<u8>(i);
        }
    }
}

// The counterpart of WriteImageXT, using the source fields of the registers. It fills dst without
// gaps between rows, resumes at (tx, ty) and leaves the cursor on the next pixel to read.
template <int psm>
void ReadImageXT(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len, const GIFRegBITBLTBUF& BITBLTBUF,
                 const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG) {
    using F = Fmt<psm>;
    const u32 bp = static_cast<u32>(BITBLTBUF.SBP), bw = static_cast<u32>(BITBLTBUF.SBW);
    const int l = static_cast<int>(TRXPOS.SSAX), e = l + static_cast<int>(TRXREG.RRW);
    // Whole pixels that fit in len; spare bytes at the end of dst are not written.
    s64 budget = F::bits == 32 ? len / 4 : F::bits == 24 ? len / 3 : F::bits == 16 ? len / 2 : F::bits == 8 ? len : s64{len} * 2;
    int x = tx, y = ty;
    s64 k = 0;  // pixels out so far
    GSLocalMemory& m = const_cast<GSLocalMemory&>(mem);
    while (budget > 0) {
        const int n = static_cast<int>(std::min<s64>(e - x, budget));
        const u32 base = F::Base(y, bp, bw) ^ F::Xor;
        const int* row = F::Row(y);
        for (int i = 0; i < n; i++) {
            if constexpr (psm == 0 || psm == 48) {
                // Eight words of one block row lie at 0, 1, 4, 5, 8, 9, 12, 13 from the first.
                if (((x + i) & 7) == 0 && i + 8 <= n) {
                    // Taken only when x is a multiple of 8 and eight pixels are left in this row.
                    // The depth XOR of 0x600 does not touch the low bits, so the fixed distances
                    // hold for format 48 too.
                    const u32* w = m.vm32 + ((base + row[(x + i) & 2047]) ^ F::Xor);
                    const u32 v[8] = {w[0], w[1], w[4], w[5], w[8], w[9], w[12], w[13]};
                    std::memcpy(dst + (k + i) * 4, v, 32);
                    // Together with the loop's own increment this moves on by eight pixels.
                    i += 7;
                    continue;
                }
            }
            const u32 c = F::Load(m, (base + row[(x + i) & 2047]) ^ F::Xor);
            // Counts from the start of the call, not of the row, which is what packs the rows
            // together.
            const s64 o = k + i;
            if constexpr (F::bits == 32) {
                std::memcpy(dst + o * 4, &c, 4);
            } else if constexpr (F::bits == 24) {
                dst[o * 3] = static_cast<u8>(c);
                dst[o * 3 + 1] = static_cast<u8>(c >> 8);
                dst[o * 3 + 2] = static_cast<u8>(c >> 16);
            } else if constexpr (F::bits == 16) {
                const u16 h = static_cast<u16>(c);
                std::memcpy(dst + o * 2, &h, 2);
            } else if constexpr (F::bits == 8) {
                dst[o] = static_cast<u8>(c);
            } else {
                // Two pixels share a byte, the even one in the low half, so each store keeps the
                // other half.
                u8& b = dst[o >> 1];
                b = (o & 1) ? static_cast<u8>((b & 0x0F) | (c << 4)) : static_cast<u8>((b & 0xF0) | (c & 15));
            }
        }
        k += n;
        budget -= n;
        if (x + n == e) {
            x = l;
            y++;
        } else {
            x += n;
        }
    }
    tx = x;
    ty = y;
}

}  // namespace

// ---- writers ----

void GSLocalMemoryFunctions::WriteImageX(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,
                                         const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
                                         const GIFRegTRXREG& TRXREG) {
    // Nothing to store, so the cursor is not moved.
    if (len <= 0)
        return;
#define ZV_CASE(p) \
    case p: WriteImageXT<p>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
    // The format must be a compile-time constant for Fmt, hence the switch. An unlisted format
    // changes neither memory nor the cursor.
    switch (BITBLTBUF.DPSM) {
        ZV_CASE(0) ZV_CASE(48) ZV_CASE(1) ZV_CASE(49) ZV_CASE(2) ZV_CASE(10) ZV_CASE(50) ZV_CASE(58)
        ZV_CASE(19) ZV_CASE(20) ZV_CASE(27) ZV_CASE(36) ZV_CASE(44)
        default: break;
    }
#undef ZV_CASE
}

// Joins the function-pointer signature of the descriptor slots to Writer. The block size and bit
// count are not checked against psm here, so each instantiation has to state them correctly.
template <int psm, int bsx, int bsy, int trbpp>
void GSLocalMemoryFunctions::WriteImage(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,
                                        const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
                                        const GIFRegTRXREG& TRXREG) {
    if (len <= 0)
        return;
    Writer<psm, bsx, bsy, trbpp>::Write(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

// The template body is in this source file, so these instantiations are what other source files
// can link against. A new psm needs a line here and an entry in PopulateFunctions.
template void GSLocalMemoryFunctions::WriteImage<0, 8, 8, 32>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<48, 8, 8, 32>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<2, 16, 8, 16>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<10, 16, 8, 16>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<50, 16, 8, 16>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<58, 16, 8, 16>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<19, 16, 16, 8>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);
template void GSLocalMemoryFunctions::WriteImage<20, 32, 16, 4>(GSLocalMemory&, int&, int&, const u8*, int, const GIFRegBITBLTBUF&, const GIFRegTRXPOS&, const GIFRegTRXREG&);

// Gives each MergeWriter kind a plain member function that fits a writeImage slot, with the same
// early return on empty input as WriteImage.
#define ZV_MERGE(name, kind)                                                                                \
    void GSLocalMemoryFunctions::name(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,        \
                                      const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,         \
                                      const GIFRegTRXREG& TRXREG) {                                         \
        if (len <= 0)                                                                                       \
            return;                                                                                         \
        MergeWriter<kind>::Write(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);                        \
    }
ZV_MERGE(WriteImage24, Merge::C24)
ZV_MERGE(WriteImage24Z, Merge::Z24)
ZV_MERGE(WriteImage8H, Merge::H8)
ZV_MERGE(WriteImage4HL, Merge::HL4)
ZV_MERGE(WriteImage4HH, Merge::HH4)
#undef ZV_MERGE

// ---- download ----

void GSLocalMemoryFunctions::ReadImageX(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len,
                                        const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
                                        const GIFRegTRXREG& TRXREG) {
    // With zero width, the row loop in ReadImageXT would take no pixels per pass and never use up
    // its budget.
    if (len <= 0 || TRXREG.RRW == 0)
        return;
#define ZV_CASE(p) \
    case p: ReadImageXT<p>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
    switch (BITBLTBUF.SPSM) {
        ZV_CASE(0) ZV_CASE(48) ZV_CASE(1) ZV_CASE(49) ZV_CASE(2) ZV_CASE(10) ZV_CASE(50) ZV_CASE(58)
        ZV_CASE(19) ZV_CASE(20) ZV_CASE(27) ZV_CASE(36) ZV_CASE(44)
        default: break;
    }
#undef ZV_CASE
}

// ---- block readers ----

void GSLocalMemoryFunctions::ReadTextureBlock32(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    // Writes 8 rows of 32 bytes. Alpha comes from memory as stored, so TEXA is ignored.
    alignas(16) __m128i rows[16];
    ReadBlockRows<32>(BlockPtr(mem, bp), rows);
    for (int y = 0; y < 8; y++, dst += dstpitch) {
        Store(dst, rows[2 * y]);
        Store(dst + 16, rows[2 * y + 1]);
    }
}

void GSLocalMemoryFunctions::ReadTextureBlock24(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA) {
    alignas(16) __m128i rows[16];
    ReadBlockRows<32>(BlockPtr(mem, bp), rows);
    // The 24-bit formats share the 32-bit block layout, so only the top byte differs from
    // ReadTextureBlock32.
    for (int y = 0; y < 8; y++, dst += dstpitch) {
        Store(dst, Expand24(rows[2 * y], TEXA));
        Store(dst + 16, Expand24(rows[2 * y + 1], TEXA));
    }
}

void GSLocalMemoryFunctions::ReadTextureBlock16(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA& TEXA) {
    alignas(16) __m128i rows[16];
    ReadBlockRows<16>(BlockPtr(mem, bp), rows);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; y++, dst += dstpitch) {
        // A row of 16 halfwords grows to 64 bytes: each source vector yields two output vectors,
        // which is why the second half starts at byte 32.
        for (int k = 0; k < 2; k++) {
            const __m128i v = rows[2 * y + k];
            // Interleaving with zero widens each halfword to the zero-extended lane that Expand16
            // needs.
            Store(dst + k * 32, Expand16(_mm_unpacklo_epi16(v, zero), TEXA));
            Store(dst + k * 32 + 16, Expand16(_mm_unpackhi_epi16(v, zero), TEXA));
        }
    }
}

void GSLocalMemoryFunctions::ReadTextureBlock8(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    alignas(16) __m128i rows[16];
    ReadBlockRows<8>(BlockPtr(mem, bp), rows);
    const u8* idx = reinterpret_cast<const u8*>(rows);
    const u32* pal = mem.m_clut.m_buff32;
    // Looks up each of the 256 texels in the palette, 64 output bytes per row.
    for (int y = 0; y < 16; y++, dst += dstpitch)
        for (int x = 0; x < 16; x++)
            reinterpret_cast<u32*>(dst)[x] = pal[idx[y * 16 + x]];
}

void GSLocalMemoryFunctions::ReadTextureBlock8P(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    alignas(16) __m128i rows[16];
    ReadBlockRows<8>(BlockPtr(mem, bp), rows);
    // The P readers output palette indices, one byte per texel, for the caller to look up. A row
    // is 16 bytes here.
    for (int y = 0; y < 16; y++, dst += dstpitch)
        Store(dst, rows[y]);
}

void GSLocalMemoryFunctions::ReadTextureBlock4(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    alignas(16) __m128i rows[32];
    ReadBlockRows<4>(BlockPtr(mem, bp), rows);
    // The 16 colours as four byte planes, so that one shuffle looks up 16 texels' bytes at once.
    alignas(16) u8 planes[4][16];
    // Plane b holds byte b of every colour: colour 0x80402010 at entry 3 puts 0x10, 0x20, 0x40 and
    // 0x80 at position 3 of planes 0 to 3.
    for (int i = 0; i < 16; i++)
        for (int b = 0; b < 4; b++)
            planes[b][i] = static_cast<u8>(mem.m_clut.m_buff32[i] >> (8 * b));
    __m128i p[4];
    for (int b = 0; b < 4; b++)
        p[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[b]));
    for (int y = 0; y < 16; y++, dst += dstpitch) {
        for (int k = 0; k < 2; k++) {
            // Sixteen indices, each from 0 to 15. Their top bits are clear, so the shuffles act as
            // pure table lookups.
            const __m128i i = rows[2 * y + k];
            const __m128i b0 = _mm_shuffle_epi8(p[0], i), b1 = _mm_shuffle_epi8(p[1], i);
            const __m128i b2 = _mm_shuffle_epi8(p[2], i), b3 = _mm_shuffle_epi8(p[3], i);
            // Two rounds of interleaving, first bytes and then byte pairs, bring the four planes
            // back together as little-endian 32-bit colours in pixel order.
            const __m128i l01 = _mm_unpacklo_epi8(b0, b1), h01 = _mm_unpackhi_epi8(b0, b1);
            const __m128i l23 = _mm_unpacklo_epi8(b2, b3), h23 = _mm_unpackhi_epi8(b2, b3);
            // Sixteen texels make 64 bytes, so a full row of 32 takes 128 bytes of dst.
            u8* o = dst + k * 64;
            Store(o, _mm_unpacklo_epi16(l01, l23));
            Store(o + 16, _mm_unpackhi_epi16(l01, l23));
            Store(o + 32, _mm_unpacklo_epi16(h01, h23));
            Store(o + 48, _mm_unpackhi_epi16(h01, h23));
        }
    }
}

void GSLocalMemoryFunctions::ReadTextureBlock4P(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    alignas(16) __m128i rows[32];
    ReadBlockRows<4>(BlockPtr(mem, bp), rows);
    for (int y = 0; y < 16; y++, dst += dstpitch) {
        // One index per byte, not two packed together, so a row is 32 bytes.
        Store(dst, rows[2 * y]);
        Store(dst + 16, rows[2 * y + 1]);
    }
}

void GSLocalMemoryFunctions::ReadTextureBlock8H(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    // The template arguments select the bits of the word and the last argument the output: true
    // for colours, false for raw indices. The readers below differ only in these.
    ReadBlockHighIndex<24, 0xFF>(mem, bp, dst, dstpitch, true);
}
void GSLocalMemoryFunctions::ReadTextureBlock8HP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    ReadBlockHighIndex<24, 0xFF>(mem, bp, dst, dstpitch, false);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HL(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    ReadBlockHighIndex<24, 0x0F>(mem, bp, dst, dstpitch, true);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HLP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    ReadBlockHighIndex<24, 0x0F>(mem, bp, dst, dstpitch, false);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HH(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    ReadBlockHighIndex<28, 0x0F>(mem, bp, dst, dstpitch, true);
}
void GSLocalMemoryFunctions::ReadTextureBlock4HHP(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch, const GIFRegTEXA&) {
    ReadBlockHighIndex<28, 0x0F>(mem, bp, dst, dstpitch, false);
}

// ---- rectangle readers ----

#define ZV_RECT(name, block, bw, bh, tb)                                                                    \
    void GSLocalMemoryFunctions::name(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst, \
                                      int dstpitch, const GIFRegTEXA& TEXA) {                               \
        ReadRect<decltype(&block), bw, bh, tb>(mem, off, r, dst, dstpitch, TEXA, &block);                   \
    }
// The numbers are the block's width and height and the bytes per output texel. They have to agree
// with the block reader: ReadTextureBlock16 writes 64 bytes per row, which is 16 * 4.
ZV_RECT(ReadTexture32, ReadTextureBlock32, 8, 8, 4)
ZV_RECT(ReadTexture24, ReadTextureBlock24, 8, 8, 4)
ZV_RECT(ReadTexture16, ReadTextureBlock16, 16, 8, 4)
ZV_RECT(ReadTexture8, ReadTextureBlock8, 16, 16, 4)
ZV_RECT(ReadTexture8P, ReadTextureBlock8P, 16, 16, 1)
ZV_RECT(ReadTexture4, ReadTextureBlock4, 32, 16, 4)
ZV_RECT(ReadTexture4P, ReadTextureBlock4P, 32, 16, 1)
ZV_RECT(ReadTexture8H, ReadTextureBlock8H, 8, 8, 4)
ZV_RECT(ReadTexture8HP, ReadTextureBlock8HP, 8, 8, 1)
ZV_RECT(ReadTexture4HL, ReadTextureBlock4HL, 8, 8, 4)
ZV_RECT(ReadTexture4HLP, ReadTextureBlock4HLP, 8, 8, 1)
ZV_RECT(ReadTexture4HH, ReadTextureBlock4HH, 8, 8, 4)
ZV_RECT(ReadTexture4HHP, ReadTextureBlock4HHP, 8, 8, 1)
#undef ZV_RECT

void GSLocalMemoryFunctions::ReadTextureGPU24(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst,
                                              int dstpitch, const GIFRegTEXA&) {
    // 24-bit colours packed three bytes each in a 16-bit surface: copy the halfwords raw, then widen
    // each row from its right end so no byte is overwritten before it is read.
    auto raw = [](const GSLocalMemory& m, u32 bp, u8* d, int pitch, const GIFRegTEXA&) {
        alignas(16) __m128i rows[16];
        ReadBlockRows<16>(BlockPtr(m, bp), rows);
        for (int y = 0; y < 8; y++, d += pitch) {
            // Unaligned stores, so this reader does not need dst on a 16-byte boundary.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), rows[2 * y]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), rows[2 * y + 1]);
        }
    };
    // Only fills the parameter that ReadRect passes on; `raw` does not look at it.
    GIFRegTEXA none;
    // Two bytes per texel, because at this stage the halfwords are copied without conversion.
    ReadRect<decltype(raw), 16, 8, 2>(mem, off, r, dst, dstpitch, none, raw);
    const int w = r.right - r.left;
    for (int y = 0; y < r.bottom - r.top; y++) {
        u8* row = dst + y * dstpitch;
        // Pixel k is written to bytes 4k to 4k + 3, while the pixels still to come lie below byte
        // 3k. Going from left to right, writing pixel 1 to bytes 4 to 7 would destroy pixel 2,
        // stored at bytes 6 to 8.
        for (int k = w - 1; k >= 0; k--) {
            // The whole pixel is collected in c before the write, because source and destination
            // overlap for small k. The top byte of the result is 0.
            const u32 c = row[3 * k] | (row[3 * k + 1] << 8) | (row[3 * k + 2] << 16);
            std::memcpy(row + 4 * k, &c, 4);
        }
    }
}

// ---- descriptor slots ----

void GSLocalMemoryFunctions::PopulateFunctions(GSLocalMemory&) {
    using G = GSLocalMemoryFunctions;
    // These tables are static members, so one call serves every GSLocalMemory object and the
    // argument is not used.
    GSLocalMemory::m_readImageX = &G::ReadImageX;
    // Every slot first gets the 32-bit functions, so formats without their own entry below still
    // have callable pointers. This must come before the set calls, or it would overwrite them.
    for (GSPixelFormatInfo& psm : GSLocalMemory::m_psm) {
        psm.writeImage = &G::WriteImage<0, 8, 8, 32>;
        // Shared by all formats, since ReadImageX picks the format from SPSM itself; `set` leaves
        // this field alone.
        psm.readImage = &G::ReadImageX;
        psm.readTexture = &G::ReadTexture32;
        psm.readTextureIndexed = &G::ReadTexture32;
        psm.readTextureBlock = &G::ReadTextureBlock32;
        psm.readTextureBlockIndexed = &G::ReadTextureBlock32;
    }
    // Takes the colour reader before the indexed one, for rectangles and then for blocks. Formats
    // without a palette pass the same function twice; the palette formats pass their P version
    // second.
    auto set = [](int i, GSLocalMemory::writeImage wi, GSLocalMemory::readTexture rt, GSLocalMemory::readTexture rtp,
                  GSLocalMemory::readTextureBlock rb, GSLocalMemory::readTextureBlock rbp) {
        GSPixelFormatInfo& psm = GSLocalMemory::m_psm[i];
        psm.writeImage = wi;
        psm.readTexture = rt;
        psm.readTextureIndexed = rtp;
        psm.readTextureBlock = rb;
        psm.readTextureBlockIndexed = rbp;
    };
    set(1, &G::WriteImage24, &G::ReadTexture24, &G::ReadTexture24, &G::ReadTextureBlock24, &G::ReadTextureBlock24);
    set(2, &G::WriteImage<2, 16, 8, 16>, &G::ReadTexture16, &G::ReadTexture16, &G::ReadTextureBlock16, &G::ReadTextureBlock16);
    set(10, &G::WriteImage<10, 16, 8, 16>, &G::ReadTexture16, &G::ReadTexture16, &G::ReadTextureBlock16, &G::ReadTextureBlock16);
    set(18, &G::WriteImage<0, 8, 8, 32>, &G::ReadTextureGPU24, &G::ReadTexture32, &G::ReadTextureBlock32, &G::ReadTextureBlock32);
    set(19, &G::WriteImage<19, 16, 16, 8>, &G::ReadTexture8, &G::ReadTexture8P, &G::ReadTextureBlock8, &G::ReadTextureBlock8P);
    set(20, &G::WriteImage<20, 32, 16, 4>, &G::ReadTexture4, &G::ReadTexture4P, &G::ReadTextureBlock4, &G::ReadTextureBlock4P);
    set(27, &G::WriteImage8H, &G::ReadTexture8H, &G::ReadTexture8HP, &G::ReadTextureBlock8H, &G::ReadTextureBlock8HP);
    set(36, &G::WriteImage4HL, &G::ReadTexture4HL, &G::ReadTexture4HLP, &G::ReadTextureBlock4HL, &G::ReadTextureBlock4HLP);
    set(44, &G::WriteImage4HH, &G::ReadTexture4HH, &G::ReadTexture4HHP, &G::ReadTextureBlock4HH, &G::ReadTextureBlock4HHP);
    set(48, &G::WriteImage<48, 8, 8, 32>, &G::ReadTexture32, &G::ReadTexture32, &G::ReadTextureBlock32, &G::ReadTextureBlock32);
    set(49, &G::WriteImage24Z, &G::ReadTexture24, &G::ReadTexture24, &G::ReadTextureBlock24, &G::ReadTextureBlock24);
    set(50, &G::WriteImage<50, 16, 8, 16>, &G::ReadTexture16, &G::ReadTexture16, &G::ReadTextureBlock16, &G::ReadTextureBlock16);
    set(58, &G::WriteImage<58, 16, 8, 16>, &G::ReadTexture16, &G::ReadTexture16, &G::ReadTextureBlock16, &G::ReadTextureBlock16);
}

void GSLocalMemoryPopulateFunctions(GSLocalMemory& mem) { GSLocalMemoryFunctions::PopulateFunctions(mem); }

}  // namespace isa_native
