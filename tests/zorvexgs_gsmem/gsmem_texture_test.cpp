/*
 * Compares the bulk texture readers of GS local memory with reads of one texel at a time, on
 * memory filled with random bytes. A table pairs the block and rectangle reader of a format with a
 * per-texel function, and two templates give those functions one signature so that the first two
 * tests can loop over the table. The other two tests call a single reader each, for the rounding
 * of unaligned rectangles and for packed 24-bit texels. The random generators have fixed seeds, so
 * a failure repeats.
 */
#include "gsmem_kit.h"

#include <gtest/gtest.h>

using namespace gsmemtest;

namespace {

using Block = GSLocalMemory::readTextureBlock;
using Rect = GSLocalMemory::readTexture;
using Texel = u32 (*)(const GSLocalMemory&, int, int, u32 bp, u32 bw, const GIFRegTEXA&);

// The member function is a template argument, so each instance is a plain function that fits the
// Texel pointer. Base and width travel in a TEX0 register, the form the ReadTexel functions take.
template <GSLocalMemory::readTexel rt>
u32 ViaTexel(const GSLocalMemory& m, int x, int y, u32 bp, u32 bw, const GIFRegTEXA& texa) {
    GIFRegTEX0 tex0;
    tex0.TBP0 = bp;
    tex0.TBW = bw;
    return (m.*rt)(x, y, tex0, texa);
}
// For the readers that return raw palette indices: no palette or TEXA is applied, so the last
// argument is ignored.
template <GSLocalMemory::readPixel rp>
u32 ViaPixel(const GSLocalMemory& m, int x, int y, u32 bp, u32 bw, const GIFRegTEXA&) {
    return (m.*rp)(x, y, bp, bw);
}

struct ReaderCase {
    const char* name;
    u32 psm;
    Block block;
    Rect rect;
    Texel texel;
    // Size of one output texel: 4 for a colour, 1 for a palette index. It sets the pitch and how
    // many bytes Out compares.
    int texelBytes;
};

using M = GSLocalMemory;
// 32Z, 16S and 16SZ share their bulk readers with 32 and 16. Only the psm and the per-texel
// function differ, so the block layout has to reach the reader through the block number or the
// offset.
const ReaderCase kReaders[] = {
    {"32", 0, &Fn::ReadTextureBlock32, &Fn::ReadTexture32, &ViaTexel<&M::ReadTexel32>, 4},
    {"32Z", 48, &Fn::ReadTextureBlock32, &Fn::ReadTexture32, &ViaTexel<&M::ReadTexel32Z>, 4},
    {"24", 1, &Fn::ReadTextureBlock24, &Fn::ReadTexture24, &ViaTexel<&M::ReadTexel24>, 4},
    {"16", 2, &Fn::ReadTextureBlock16, &Fn::ReadTexture16, &ViaTexel<&M::ReadTexel16>, 4},
    {"16S", 10, &Fn::ReadTextureBlock16, &Fn::ReadTexture16, &ViaTexel<&M::ReadTexel16S>, 4},
    {"16SZ", 58, &Fn::ReadTextureBlock16, &Fn::ReadTexture16, &ViaTexel<&M::ReadTexel16SZ>, 4},
    {"8", 19, &Fn::ReadTextureBlock8, &Fn::ReadTexture8, &ViaTexel<&M::ReadTexel8>, 4},
    {"8P", 19, &Fn::ReadTextureBlock8P, &Fn::ReadTexture8P, &ViaPixel<&M::ReadPixel8>, 1},
    {"4", 20, &Fn::ReadTextureBlock4, &Fn::ReadTexture4, &ViaTexel<&M::ReadTexel4>, 4},
    {"4P", 20, &Fn::ReadTextureBlock4P, &Fn::ReadTexture4P, &ViaPixel<&M::ReadPixel4>, 1},
    {"8H", 27, &Fn::ReadTextureBlock8H, &Fn::ReadTexture8H, &ViaTexel<&M::ReadTexel8H>, 4},
    {"8HP", 27, &Fn::ReadTextureBlock8HP, &Fn::ReadTexture8HP, &ViaPixel<&M::ReadPixel8H>, 1},
    {"4HL", 36, &Fn::ReadTextureBlock4HL, &Fn::ReadTexture4HL, &ViaTexel<&M::ReadTexel4HL>, 4},
    {"4HLP", 36, &Fn::ReadTextureBlock4HLP, &Fn::ReadTexture4HLP, &ViaPixel<&M::ReadPixel4HL>, 1},
    {"4HH", 44, &Fn::ReadTextureBlock4HH, &Fn::ReadTexture4HH, &ViaTexel<&M::ReadTexel4HH>, 4},
    {"4HHP", 44, &Fn::ReadTextureBlock4HHP, &Fn::ReadTexture4HHP, &ViaPixel<&M::ReadPixel4HH>, 1},
};

u32 Out(const u8* p, int bytes) {
    // Starting from zero widens a one-byte index: 0xAB becomes 0x000000AB, which compares directly
    // with the u32 from the per-texel read.
    u32 v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
}

// Special colours seeded into memory so every TEXA rule is met: black, 0x8000, 0x7FFF, 0xFF000000.
void SeedSpecials(GSLocalMemory& mem, std::mt19937& rng) {
    for (int i = 0; i < 4096; i++) {
        // 0x100000 words of 4 bytes span the whole 4 MiB.
        const u32 w = rng() % 0x100000;
        switch (i & 3) {
            case 0: mem.vm32[w] = 0; break;
            case 1: mem.vm32[w] = 0x80008000; break;
            case 2: mem.vm32[w] = 0x7FFF7FFF; break;
            default: mem.vm32[w] = 0xFF000000; break;
        }
    }
}

TEST(GSLocalMemoryTexture, BlockReadersEqualPerTexelReads) {
    GSLocalMemory mem;
    FillRandom(mem, 11);
    std::mt19937 rng(12);
    SeedSpecials(mem, rng);
    // Random palette entries make a wrong index show up as a wrong colour.
    for (int i = 0; i < 256; i++)
        mem.m_clut.m_buff32[i] = rng();
    // Room for the largest case: a 4-bit block of 32x16 texels at 4 bytes each, with 16 spare
    // bytes per row, takes 144 * 16 = 2304 of the 2560 bytes.
    alignas(16) u8 out[16 * 160];
    for (const ReaderCase& r : kReaders) {
        const GSPixelFormatInfo& f = GSLocalMemory::m_psm[r.psm];
        for (u32 aem : {0u, 1u}) {
            GIFRegTEXA texa;
            texa.TA0 = 0x33;
            texa.TA1 = 0xC4;
            texa.AEM = aem;
            for (int n = 0; n < 300; n++) {
                u32 bp = rng() & 0x3FFF;
                // Depth bases are rounded down to a page of 32 blocks, so that the XOR below gives
                // the block holding texel (0, 0).
                if (f.isDepth)
                    bp &= ~31u;
                // The block reader applies the depth swap through the offset only.
                const u32 blockNo = bp ^ f.depthBlockXor;
                std::memset(out, 0xEE, sizeof(out));
                // Half of the runs add 16 bytes to each row, to catch a reader that steps by the
                // block width instead of the pitch. The step of 16 keeps rows aligned.
                const int pitch = f.blockSize.x * r.texelBytes + 16 * static_cast<int>(rng() % 2);
                // Odd runs add 0x4000, one full lap of the 16384 blocks, and must read the same
                // block as without it.
                r.block(mem, blockNo + (n & 1 ? 0x4000 : 0), out, pitch, texa);
                for (int y = 0; y < f.blockSize.y; y++)
                    for (int x = 0; x < f.blockSize.x; x++)
                        ASSERT_EQ(Out(out + y * pitch + x * r.texelBytes, r.texelBytes), r.texel(mem, x, y, bp, 2, texa))
                            << r.name << " aem " << aem << " bp " << bp << " (" << x << "," << y << ")";
            }
        }
    }
}

// Rectangles of whole blocks of a surface, through the offset: depth swaps, page rows, unaligned
// bases and the wrap past block 16383.
TEST(GSLocalMemoryTexture, RectangleReadersEqualPerTexelReads) {
    GSLocalMemory mem;
    FillRandom(mem, 21);
    std::mt19937 rng(22);
    for (int i = 0; i < 256; i++)
        mem.m_clut.m_buff32[i] = rng();
    GIFRegTEXA texa;
    texa.TA0 = 0x80;
    texa.AEM = 1;
    std::vector<u8> out(512 * 256 * 4 + 64);
    // Rounds up to a multiple of 16: an address ending in 0x08 moves to the next one ending in
    // 0x10. The 64 spare bytes in the vector cover the shift.
    u8* dst = reinterpret_cast<u8*>((reinterpret_cast<uptr>(out.data()) + 15) & ~uptr{15});
    for (const ReaderCase& r : kReaders) {
        const GSPixelFormatInfo& f = GSLocalMemory::m_psm[r.psm];
        // From 0x3F00 only 256 blocks remain. In the 32-bit format with 4 pages per row, y = 64
        // starts 2 * 4 * 32 = 256 blocks further on and so wraps to block 0.
        for (u32 bp : {0u, 1u, 31u, 0x3F00u}) {
            const u32 bw = 4;
            const GSOffset off = GSLocalMemory::GetOffset(bp, bw, r.psm);
            // Eight by ten blocks starting at block (1, 1). The origin is not zero, so a reader
            // that fails to place the rectangle's corner at dst is caught.
            const GSVector4i rect(f.blockSize.x, f.blockSize.y, f.blockSize.x * 9, f.blockSize.y * 11);
            const int pitch = rect.width() * r.texelBytes;
            r.rect(mem, off, rect, dst, pitch, texa);
            for (int y = rect.top; y < rect.bottom; y++)
                for (int x = rect.left; x < rect.right; x++)
                    ASSERT_EQ(Out(dst + (y - rect.top) * pitch + (x - rect.left) * r.texelBytes, r.texelBytes),
                              r.texel(mem, x, y, bp, bw, texa))
                        << r.name << " bp " << bp << " (" << x << "," << y << ")";
        }
    }
}

TEST(GSLocalMemoryTexture, UnalignedRectanglesRoundDownToTheirBlocks) {
    GSLocalMemory mem;
    FillRandom(mem, 31);
    GIFRegTEXA texa;
    // Four 16x8 blocks across and four down fill 64 * 32 * 4 bytes exactly, so the comparison
    // covers no unwritten bytes.
    alignas(16) u8 want[64 * 32 * 4], got[64 * 32 * 4];
    const GSOffset off = GSLocalMemory::GetOffset(0, 2, 2);
    // (8, 8, 72, 40) reads the blocks of columns 0-3 and rows 1-4; block (0, 1) lands first.
    Fn::ReadTexture16(mem, off, GSVector4i(8, 8, 72, 40), got, 64 * 4, texa);
    Fn::ReadTexture16(mem, off, GSVector4i(0, 8, 64, 40), want, 64 * 4, texa);
    EXPECT_EQ(std::memcmp(want, got, sizeof(want)), 0);
}

TEST(GSLocalMemoryTexture, Gpu24WidensPackedHalfwords) {
    GSLocalMemory mem;
    FillRandom(mem, 41);
    const GSOffset off = GSLocalMemory::GetOffset(0, 1, 18);
    // A row of 48 halfwords holds 96 bytes, which make 32 texels of 3 bytes. Only the first 128
    // bytes of each 192-byte output row are checked.
    alignas(16) u8 out[48 * 4 * 8];
    std::memset(out, 0xEE, sizeof(out));
    GIFRegTEXA texa;
    Fn::ReadTextureGPU24(mem, off, GSVector4i(0, 0, 48, 8), out, 48 * 4, texa);
    for (int y = 0; y < 8; y++) {
        u8 halves[96];
        for (int x = 0; x < 48; x++) {
            const u16 h = static_cast<u16>(mem.ReadPixel16(x, y, 0, 1));
            std::memcpy(halves + 2 * x, &h, 2);
        }
        for (int k = 0; k < 32; k++) {
            // Texels straddle halfwords: halfwords 0x2211 and 0x4433 give texel 0 as 0x332211, and
            // texel 1 starts with 0x44. The top byte must be zero.
            const u32 want = halves[3 * k] | (halves[3 * k + 1] << 8) | (halves[3 * k + 2] << 16);
            ASSERT_EQ(Out(out + y * 48 * 4 + 4 * k, 4), want) << y << "," << k;
        }
    }
}

}  // namespace
