// GS local memory: the 4 MiB every part of the GS reads and writes, its 64 per-format descriptors,
// the per-pixel and per-texel accessors, and the block-range tests on rectangles.
#pragma once

#include "GS/GSClut.h"
#include "GS/GSRegs.h"
#include "GS/GSTables.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

// The function pointer types and cache maps below need these names before the full types can be
// defined.
class GSLocalMemory;
class GSOffset;
struct GSPixelOffset;
struct GSPixelOffset4;

// The addressing part of a format.
struct GSSwizzleLayout {
    // Points at rows of eight block numbers, indexed by block row and block column within the
    // page.
    const u8 (*blockTable)[8];
    const int* pixelColOffset;
    // An array of horizontal tables; y & rowTableMask chooses one and x indexes into it.
    const int* const* pixelRowOffset;
    // Both masks are the size minus 1, so x & pageSizeMask.x is the position inside the page.
    GSVector2i pageSizeMask;
    GSVector2i blockSizeMask;
    int rowTableMask;
    u8 pageWidthShift, pageHeightShift, blockWidthShift, blockHeightShift;
    // Applied after base, page and table value are summed: depthBlockXor to block numbers,
    // depthPixelXor to pixel addresses. Both are 0 for colour formats.
    u32 depthBlockXor;
    u32 depthPixelXor;
};

// Declared early because the table is a static member of GSLocalMemory, while the full type needs
// the function pointer types declared inside that class.
struct GSPixelFormatInfo;

// Owns the memory, the CLUT object and the lazily built address tables. Copying is disabled
// because the destructor frees raw pointers, which two copies would both release. An (x, y)
// accessor computes an address and passes it to the address form of the same access, so the bit
// handling of each format is written once.
class GSLocalMemory {
public:
    using readPixel = u32 (GSLocalMemory::*)(int x, int y, u32 bp, u32 bw) const;
    using readPixelAt = u32 (GSLocalMemory::*)(u32 addr) const;
    using writePixel = void (GSLocalMemory::*)(int x, int y, u32 c, u32 bp, u32 bw);
    using writePixelAt = void (GSLocalMemory::*)(u32 addr, u32 c);
    using readTexel = u32 (GSLocalMemory::*)(int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) const;
    using readTexelAt = u32 (GSLocalMemory::*)(u32 addr, const GIFRegTEXA& TEXA) const;
    using writeFrameAt = void (GSLocalMemory::*)(u32 addr, u32 c);

    using writeImage = void (*)(GSLocalMemory& mem, int& tx, int& ty, const u8* src, int len,
                                const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
                                const GIFRegTRXREG& TRXREG);
    using readImage = void (*)(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len,
                               const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS,
                               const GIFRegTRXREG& TRXREG);
    using readTexture = void (*)(GSLocalMemory& mem, const GSOffset& off, const GSVector4i& r, u8* dst,
                                 int dstpitch, const GIFRegTEXA& TEXA);
    using readTextureBlock = void (*)(const GSLocalMemory& mem, u32 bp, u8* dst, int dstpitch,
                                      const GIFRegTEXA& TEXA);

    // Equal to 16384 blocks of 256 bytes or 512 pages of 8 KiB, which is where the masks 0x3FFF
    // and 511 come from.
    static constexpr u32 m_vmsize = 1024 * 1024 * 4;

    // One pointer seen in three widths. The index counts elements, so vm32[n] and vm8[4 * n] start
    // at the same byte.
    union {
        u8* vm8;
        u16* vm16;
        u32* vm32;
    };
    // The palette texel readers take their colours from its m_buff32, so the right palette has to
    // be loaded before they are called.
    GSClut m_clut;

    // Per page of local memory, (bitmap word, complement of the texture's blocks in it) pairs.
    using Page2Tile = std::array<std::vector<GSVector2i>, 512>;

    // Keyed by register values; never evicted, freed with the memory.
    std::unordered_map<u32, GSPixelOffset*> m_pomap;
    // Shares the key scheme of m_pomap; the separate map keeps the two table types apart.
    std::unordered_map<u32, GSPixelOffset4*> m_po4map;
    // The key is 34 bits of TEX0, too wide for the 32-bit keys of the other maps.
    std::unordered_map<u64, Page2Tile*> m_p2tmap;

    // Filled by the constructor. Until an instance has been built the table pointers are null, and
    // the static functions that look up a format cannot be used.
    static GSPixelFormatInfo m_psm[64];
    static readImage m_readImageX;

    static const GSSwizzleLayout swizzle32;
    static const GSSwizzleLayout swizzle32Z;
    static const GSSwizzleLayout swizzle16;
    static const GSSwizzleLayout swizzle16S;
    static const GSSwizzleLayout swizzle16Z;
    static const GSSwizzleLayout swizzle16SZ;
    static const GSSwizzleLayout swizzle8;
    static const GSSwizzleLayout swizzle4;

    GSLocalMemory();
    ~GSLocalMemory();
    GSLocalMemory(const GSLocalMemory&) = delete;
    GSLocalMemory& operator=(const GSLocalMemory&) = delete;

    static GSOffset GetOffset(u32 bp, u32 bw, u32 psm);

    // The three getters below build on a miss and return the cached object afterwards. The
    // pointers belong to this class and live as long as it does.
    GSPixelOffset* GetPixelOffset(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);
    GSPixelOffset4* GetPixelOffset4(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF);
    const Page2Tile* GetPage2TileMap(const GIFRegTEX0& TEX0);

    // Any rectangle into 32-bit texels: whole blocks through the format's bulk reader, the edges
    // texel by texel.
    void ReadTexture(const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA);
    // Debug dump of a surface rectangle through the picture writer.
    void SaveBMP(const std::string& path, u32 bp, u32 bw, u32 psm, int w, int h, int x = 0, int y = 0);

    // Addresses in the format's units. Only the base wraps to 4 MiB; the in-page part may run up to
    // one page row past the end, into the mirror. Columns repeat every 2048: DSAX plus RRW reaches
    // 6141, and the row tables have 4096 entries.
    static u32 PixelAddress32(int x, int y, u32 bp, u32 bw) {
        // A block is 64 words and a page row is 32 * bw blocks. With bp 0, bw 10 and y 40, the
        // page row starts at block 320, which is word 20480.
        const u32 base = ((bp + static_cast<u32>(y & ~31) * bw) << 6) & 0xFFFFF;
        return base + GSTables::pixelColOffset32[y & 31] + GSTables::pixelRowOffset32[0][x & 2047];
    }
    static u32 PixelAddress16(int x, int y, u32 bp, u32 bw) {
        // The unit is the halfword, 128 to a block. With bw 10, y 64 starts at 64 * 10 * 64 =
        // 40960, which is ten pages of 4096 halfwords.
        const u32 base = (bp * 128 + static_cast<u32>(y & ~63) * bw * 64) & 0x1FFFFF;
        return base + GSTables::pixelColOffset16[y & 63] + GSTables::pixelRowOffset16[0][x & 2047];
    }
    static u32 PixelAddress16S(int x, int y, u32 bp, u32 bw) {
        const u32 base = (bp * 128 + static_cast<u32>(y & ~63) * bw * 64) & 0x1FFFFF;
        return base + GSTables::pixelColOffset16S[y & 63] + GSTables::pixelRowOffset16S[0][x & 2047];
    }
    static u32 PixelAddress8(int x, int y, u32 bp, u32 bw) {
        // The unit is the byte. Pages are 128 wide, so bw is halved and an odd width loses its
        // last 64 pixels: bw 5 addresses like bw 4.
        const u32 base = (bp * 256 + static_cast<u32>(y & ~63) * (bw >> 1) * 128) & 0x3FFFFF;
        return base + GSTables::pixelColOffset8[y & 63] + GSTables::pixelRowOffset8[y & 7][x & 2047];
    }
    static u32 PixelAddress4(int x, int y, u32 bp, u32 bw) {
        // The unit is the nibble, 512 to a block, so the mask 0x7FFFFF still spans 4 MiB. The
        // readers and writers split the address into a byte and a half.
        const u32 base = (bp * 512 + static_cast<u32>(y & ~127) * (bw >> 1) * 128) & 0x7FFFFF;
        return base + GSTables::pixelColOffset4[y & 127] + GSTables::pixelRowOffset4[y & 7][x & 2047];
    }
    // The XOR comes after the complete sum, base included, in the same order as in GSOffset::bn.
    // Applying it to the in-page part alone would differ when bp is not page aligned.
    static u32 PixelAddress32Z(int x, int y, u32 bp, u32 bw) { return PixelAddress32(x, y, bp, bw) ^ 0x600; }
    static u32 PixelAddress16Z(int x, int y, u32 bp, u32 bw) { return PixelAddress16(x, y, bp, bw) ^ 0xC00; }
    static u32 PixelAddress16SZ(int x, int y, u32 bp, u32 bw) { return PixelAddress16S(x, y, bp, bw) ^ 0xC00; }

    // Address forms.
    u32 ReadPixel32(u32 addr) const { return vm32[addr]; }
    u32 ReadPixel24(u32 addr) const { return vm32[addr] & 0x00FFFFFF; }
    u32 ReadPixel16(u32 addr) const { return vm16[addr]; }
    u32 ReadPixel8(u32 addr) const { return vm8[addr]; }
    // The lowest address bit selects the half: address 5 is byte 2 shifted right by 4, its upper
    // nibble.
    u32 ReadPixel4(u32 addr) const { return (vm8[addr >> 1] >> ((addr & 1) << 2)) & 0x0F; }
    // The 8H, 4HL and 4HH pixels live in the top byte of a 32-bit word, so they can share memory
    // with a 24-bit surface.
    u32 ReadPixel8H(u32 addr) const { return vm32[addr] >> 24; }
    u32 ReadPixel4HL(u32 addr) const { return (vm32[addr] >> 24) & 0x0F; }
    u32 ReadPixel4HH(u32 addr) const { return vm32[addr] >> 28; }

    void WritePixel32(u32 addr, u32 c) { vm32[addr] = c; }
    // Read, modify and write: the top byte must survive, since it may hold pixels of an 8H, 4HL or
    // 4HH surface.
    void WritePixel24(u32 addr, u32 c) { vm32[addr] = (vm32[addr] & 0xFF000000) | (c & 0x00FFFFFF); }
    void WritePixel16(u32 addr, u32 c) { vm16[addr] = static_cast<u16>(c); }
    void WritePixel8(u32 addr, u32 c) { vm8[addr] = static_cast<u8>(c); }
    // The mask 0xF0 >> shift keeps the other half of the byte. Writing 0xA to address 5 has shift
    // 4, keeps the low nibble of byte 2 and puts 0xA0 above it.
    void WritePixel4(u32 addr, u32 c) {
        const int shift = (addr & 1) << 2;
        addr >>= 1;
        vm8[addr] = static_cast<u8>((vm8[addr] & (0xF0 >> shift)) | ((c & 0x0F) << shift));
    }
    // The left shift drops all but the low eight bits of c, so no mask is needed, and the lower 24
    // bits of the word are kept.
    void WritePixel8H(u32 addr, u32 c) { vm32[addr] = (vm32[addr] & 0x00FFFFFF) | (c << 24); }
    void WritePixel4HL(u32 addr, u32 c) { vm32[addr] = (vm32[addr] & 0xF0FFFFFF) | ((c & 0x0F) << 24); }
    void WritePixel4HH(u32 addr, u32 c) { vm32[addr] = (vm32[addr] & 0x0FFFFFFF) | ((c & 0x0F) << 28); }
    // Packs an 8-bit-per-channel colour into 5 bits each plus one alpha bit, dropping the low bits
    // without rounding. For example, 0x80FF8040 becomes 0xFE08.
    void WriteFrame16(u32 addr, u32 c) {
        const u32 rb = c & 0x00F800F8;
        const u32 ga = c & 0x8000F800;
        // Each shifted pair also leaves stray bits above bit 15, which the cast to u16 in
        // WritePixel16 removes.
        WritePixel16(addr, (ga >> 16) | (rb >> 9) | (ga >> 6) | (rb >> 3));
    }

    // (x, y) forms.
    u32 ReadPixel32(int x, int y, u32 bp, u32 bw) const { return ReadPixel32(PixelAddress32(x, y, bp, bw)); }
    u32 ReadPixel24(int x, int y, u32 bp, u32 bw) const { return ReadPixel24(PixelAddress32(x, y, bp, bw)); }
    u32 ReadPixel16(int x, int y, u32 bp, u32 bw) const { return ReadPixel16(PixelAddress16(x, y, bp, bw)); }
    // The S and Z variants differ from their base format in the address function alone; the bits
    // read are the same.
    u32 ReadPixel16S(int x, int y, u32 bp, u32 bw) const { return ReadPixel16(PixelAddress16S(x, y, bp, bw)); }
    u32 ReadPixel8(int x, int y, u32 bp, u32 bw) const { return ReadPixel8(PixelAddress8(x, y, bp, bw)); }
    u32 ReadPixel4(int x, int y, u32 bp, u32 bw) const { return ReadPixel4(PixelAddress4(x, y, bp, bw)); }
    u32 ReadPixel8H(int x, int y, u32 bp, u32 bw) const { return ReadPixel8H(PixelAddress32(x, y, bp, bw)); }
    u32 ReadPixel4HL(int x, int y, u32 bp, u32 bw) const { return ReadPixel4HL(PixelAddress32(x, y, bp, bw)); }
    u32 ReadPixel4HH(int x, int y, u32 bp, u32 bw) const { return ReadPixel4HH(PixelAddress32(x, y, bp, bw)); }
    u32 ReadPixel32Z(int x, int y, u32 bp, u32 bw) const { return ReadPixel32(PixelAddress32Z(x, y, bp, bw)); }
    u32 ReadPixel24Z(int x, int y, u32 bp, u32 bw) const { return ReadPixel24(PixelAddress32Z(x, y, bp, bw)); }
    u32 ReadPixel16Z(int x, int y, u32 bp, u32 bw) const { return ReadPixel16(PixelAddress16Z(x, y, bp, bw)); }
    u32 ReadPixel16SZ(int x, int y, u32 bp, u32 bw) const { return ReadPixel16(PixelAddress16SZ(x, y, bp, bw)); }

    // The colour stands between the coordinates and the surface here, as the writePixel pointer
    // type requires.
    void WritePixel32(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel32(PixelAddress32(x, y, bp, bw), c); }
    void WritePixel24(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel24(PixelAddress32(x, y, bp, bw), c); }
    void WritePixel16(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel16(PixelAddress16(x, y, bp, bw), c); }
    void WritePixel16S(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel16(PixelAddress16S(x, y, bp, bw), c); }
    void WritePixel8(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel8(PixelAddress8(x, y, bp, bw), c); }
    void WritePixel4(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel4(PixelAddress4(x, y, bp, bw), c); }
    void WritePixel8H(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel8H(PixelAddress32(x, y, bp, bw), c); }
    void WritePixel4HL(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel4HL(PixelAddress32(x, y, bp, bw), c); }
    void WritePixel4HH(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel4HH(PixelAddress32(x, y, bp, bw), c); }
    void WritePixel32Z(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel32(PixelAddress32Z(x, y, bp, bw), c); }
    void WritePixel24Z(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel24(PixelAddress32Z(x, y, bp, bw), c); }
    void WritePixel16Z(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel16(PixelAddress16Z(x, y, bp, bw), c); }
    void WritePixel16SZ(int x, int y, u32 c, u32 bp, u32 bw) { WritePixel16(PixelAddress16SZ(x, y, bp, bw), c); }

    // Texels: TEXA widens 24- and 16-bit colours; the palette formats index the CLUT's colours.
    static u32 Expand24(u32 c, const GIFRegTEXA& TEXA) {
        // With AEM set, a black texel becomes fully transparent; otherwise TA0 supplies the alpha.
        // With TA0 0x80, 0x102030 turns into 0x80102030.
        c &= 0x00FFFFFF;
        return (TEXA.AEM && c == 0) ? 0 : (c | (static_cast<u32>(TEXA.TA0) << 24));
    }
    static u32 Expand16(u32 h, const GIFRegTEXA& TEXA) {
        // The 5-bit channels move to the top of their bytes with zeros below, so 31 becomes 248,
        // not 255.
        const u32 rgb = ((h & 0x1F) << 3) | ((h & 0x3E0) << 6) | ((h & 0x7C00) << 9);
        // The top bit chooses TA1 before AEM is considered, so a black texel with that bit set
        // still gets TA1. 0x83E0 with TA1 0x80 gives 0x8000F800.
        const u32 a = (h & 0x8000) ? static_cast<u32>(TEXA.TA1) : (TEXA.AEM && (h & 0x7FFF) == 0) ? 0 : static_cast<u32>(TEXA.TA0);
        return rgb | (a << 24);
    }

    // TEXA is unused here and in the palette readers, but stays in the signature so that they all
    // fit readTexelAt.
    u32 ReadTexel32(u32 addr, const GIFRegTEXA&) const { return vm32[addr]; }
    u32 ReadTexel24(u32 addr, const GIFRegTEXA& TEXA) const { return Expand24(vm32[addr], TEXA); }
    u32 ReadTexel16(u32 addr, const GIFRegTEXA& TEXA) const { return Expand16(vm16[addr], TEXA); }
    u32 ReadTexel8(u32 addr, const GIFRegTEXA&) const { return m_clut.m_buff32[vm8[addr]]; }
    u32 ReadTexel4(u32 addr, const GIFRegTEXA&) const { return m_clut.m_buff32[ReadPixel4(addr)]; }
    u32 ReadTexel8H(u32 addr, const GIFRegTEXA&) const { return m_clut.m_buff32[ReadPixel8H(addr)]; }
    u32 ReadTexel4HL(u32 addr, const GIFRegTEXA&) const { return m_clut.m_buff32[ReadPixel4HL(addr)]; }
    u32 ReadTexel4HH(u32 addr, const GIFRegTEXA&) const { return m_clut.m_buff32[ReadPixel4HH(addr)]; }

// Generates the (x, y) overloads that readTexel points to. From TEX0 they read TBP0 and TBW only,
// which is why ReadTexture can pass a partly filled register.
#define ZV_TEXEL_XY(name, addrfn, atfn)                                                          \
    u32 ReadTexel##name(int x, int y, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) const {     \
        return atfn(addrfn(x, y, static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW)), TEXA); \
    }
    ZV_TEXEL_XY(32, PixelAddress32, ReadTexel32)
    ZV_TEXEL_XY(24, PixelAddress32, ReadTexel24)
    ZV_TEXEL_XY(16, PixelAddress16, ReadTexel16)
    ZV_TEXEL_XY(16S, PixelAddress16S, ReadTexel16)
    ZV_TEXEL_XY(8, PixelAddress8, ReadTexel8)
    ZV_TEXEL_XY(4, PixelAddress4, ReadTexel4)
    ZV_TEXEL_XY(8H, PixelAddress32, ReadTexel8H)
    ZV_TEXEL_XY(4HL, PixelAddress32, ReadTexel4HL)
    ZV_TEXEL_XY(4HH, PixelAddress32, ReadTexel4HH)
    ZV_TEXEL_XY(32Z, PixelAddress32Z, ReadTexel32)
    ZV_TEXEL_XY(24Z, PixelAddress32Z, ReadTexel24)
    ZV_TEXEL_XY(16Z, PixelAddress16Z, ReadTexel16)
    ZV_TEXEL_XY(16SZ, PixelAddress16SZ, ReadTexel16)
#undef ZV_TEXEL_XY

    // Block-range tests on rectangles of a surface.
    static bool IsPageAligned(u32 psm, const GSVector4i& r);
    static int IsPageAlignedMasked(u32 psm, const GSVector4i& r);
    // Start and end are block numbers wrapped to 0x3FFF, and the end is inclusive. On a wrapped
    // surface the end can therefore be smaller than the start.
    static u32 GetStartBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect);
    static u32 GetEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect);
    // For callers that need an ordered range: the result may exceed 0x3FFF but is not below a base
    // within local memory.
    static u32 GetUnwrappedEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect);
    static GSVector4i GetRectForPageOffset(u32 base_bp, u32 offset_bp, u32 bw, u32 psm);
    static bool HasOverlap(u32 src_bp, u32 src_bw, u32 src_psm, const GSVector4i& src_rect, u32 dst_bp, u32 dst_bw,
                           u32 dst_psm, const GSVector4i& dst_rect);
};

// Deriving from the layout lets GetOffset hand an entry straight to the GSOffset constructor,
// which copies the addressing part and nothing else.
struct GSPixelFormatInfo : GSSwizzleLayout {
    GSLocalMemory::readPixel readPixel;
    // Takes a finished address with the depth XOR already in it, such as one made from a pixel
    // offset table in the format's units; readPixel works the address out from x and y.
    GSLocalMemory::readPixelAt readPixelAt;
    GSLocalMemory::writePixel writePixel;
    GSLocalMemory::writePixelAt writePixelAt;
    GSLocalMemory::readTexel readTexel;
    GSLocalMemory::readTexelAt readTexelAt;
    // Differs from writePixelAt for the 16-bit formats: it takes a 32-bit colour and packs it,
    // where writePixelAt stores the low halfword unchanged.
    GSLocalMemory::writeFrameAt writeFrameAt;

    // This and the five pointers after it are not set by the loops in the GSLocalMemory
    // constructor.
    GSLocalMemory::writeImage writeImage;
    GSLocalMemory::readImage readImage;
    GSLocalMemory::readTexture readTexture;
    GSLocalMemory::readTexture readTextureIndexed;
    GSLocalMemory::readTextureBlock readTextureBlock;
    GSLocalMemory::readTextureBlock readTextureBlockIndexed;

    // bitsPerPixel is the storage step and transferBits the useful data: 32 and 24 for format 1,
    // 32 and 4 for format 36. paletteSize is 0 for formats without a palette.
    u16 bitsPerPixel, transferBits, paletteSize, formatClass;
    GSVector2i columnSize, blockSize, pageSize;
    // nibbleMask has one bit for each nibble of a 32-bit word that the format uses: 24 bits give
    // 0x3F, and the top byte gives 0xC0. Formats stored in fewer than 32 bits have 0xFF.
    u8 nibbleMask, isDepth;
    u32 colorBitMask;
};

// One surface: its format's layout, base block, width in pages and format.
class GSOffset : public GSSwizzleLayout {
public:
    u32 m_bp;
    // Width in pages of this format. A bw of 10 stays 10 for 64-pixel pages and becomes 5 for
    // 128-pixel ones.
    u32 m_bwPg;
    u32 m_psm;

    GSOffset() = default;
    GSOffset(const GSSwizzleLayout& layout, u32 bp, u32 bw, u32 psm)
        : GSSwizzleLayout(layout), m_bp(bp), m_bwPg(bw >> (layout.pageWidthShift - 6)), m_psm(psm) {}

    // The pages a rectangle touches, row by row. Page numbers are not wrapped; users take them
    // modulo 512.
    struct PageLooper {
        // Column ranges are half-open and count from the start of their page row. First, middle
        // and last rows are kept apart because an unaligned base can shift each of them
        // differently.
        int firstRowStart, firstRowEnd;
        int midRowStart, midRowEnd;
        int lastRowStart, lastRowEnd;
        int basePage;
        int pagesPerRow;
        int rowCount;
        // Set when the walk could pass 512 pages and so meet the same page again after wrapping.
        bool slowPath;

        // Calls fn(page) for every page once, page numbers wrapped to 512.
        template <typename Fn>
        void loopPages(Fn&& fn) const {
            if (slowPath) {
                // One bit for each of the 512 pages, in eight 64-bit words.
                u64 seen[8] = {};
                for (int r = 0; r < rowCount; r++) {
                    const auto [s, e] = range(r);
                    for (int c = s; c < e; c++) {
                        const int page = (basePage + r * pagesPerRow + c) & 511;
                        if (!(seen[page >> 6] & (u64{1} << (page & 63)))) {
                            seen[page >> 6] |= u64{1} << (page & 63);
                            fn(page);
                        }
                    }
                }
                return;
            }
            // A row skips the pages the row above already gave (an unaligned base shifts a page row
            // onto the next).
            int prevEnd = -0x7FFFFFFF;
            // With one page per row and columns 0 to 1, row 0 gives pages 0 and 1. Row 1 would
            // give 1 and 2, but starts at prevEnd = 2 and gives only 2.
            for (int r = 0; r < rowCount; r++) {
                const auto [s, e] = range(r);
                const int rowBase = basePage + r * pagesPerRow;
                for (int page = std::max(rowBase + s, prevEnd); page < rowBase + e; page++)
                    fn(page & 511);
                prevEnd = rowBase + e;
            }
        }

        // Whether this walk and `other` give one page in common.
        bool meets(const PageLooper& other) const {
            // Marks the pages of this walk, then probes them with the other. loopPages has no
            // early exit, so the second walk runs on after a hit.
            u64 seen[8] = {};
            loopPages([&](int p) { seen[p >> 6] |= u64{1} << (p & 63); });
            bool meet = false;
            other.loopPages([&](int p) { meet = meet || ((seen[p >> 6] >> (p & 63)) & 1) != 0; });
            return meet;
        }

    private:
        std::pair<int, int> range(int r) const {
            // Row 0 is tested first, so a walk of a single row uses the first range and not the
            // last.
            if (r == 0)
                return {firstRowStart, firstRowEnd};
            if (r == rowCount - 1)
                return {lastRowStart, lastRowEnd};
            return {midRowStart, midRowEnd};
        }
    };

    PageLooper pageLooperForRect(const GSVector4i& rect) const;

    // Block number of the block that holds pixel (x, y), taken modulo 16384.
    u32 bn(int x, int y) const {
        // Columns repeat every 2048 as in the pixel address functions, while y is not limited and
        // relies on the final mask to wrap.
        const int page = (y >> pageHeightShift) * static_cast<int>(m_bwPg) + ((x & 2047) >> pageWidthShift);
        const u32 blk = blockTable[(y >> blockHeightShift) & 7][(x >> blockWidthShift) & 7];
        return ((m_bp + static_cast<u32>(page) * 32 + blk) ^ depthBlockXor) & 0x3FFF;
    }
};

// Frame and depth addresses of every pixel of a FRAME/ZBUF pair: row[y] + col[x], in halfwords for
// 32- and 16-bit formats and in the format's units otherwise.
struct alignas(32) GSPixelOffset {
    // Index 0 of the second dimension is the frame buffer and index 1 the depth buffer.
    int row[2048][2];
    // Distances from x = 0, which can be negative for depth, where the XOR reorders the blocks.
    int col[2048][2];
    // hash is the map key. fbp and zbp are in blocks, bw is in units of 64 pixels, and zpsm is the
    // full depth code with 0x30 set.
    u32 hash, fbp, zbp, fpsm, zpsm, bw;
};

// The same with one column entry per group of four pixels.
struct alignas(32) GSPixelOffset4 {
    int row[2048][2];
    // Entry i belongs to x = 4 * i, so pixel 100 starts group 25.
    int col[512][2];
    u32 hash, fbp, zbp, fpsm, zpsm, bw;
};

// Defined down here because it returns a GSOffset by value and reads m_psm entries, which needs
// both types complete.
inline GSOffset GSLocalMemory::GetOffset(u32 bp, u32 bw, u32 psm) {
    return GSOffset(m_psm[psm & 63], bp, bw, psm & 63);
}

namespace isa_native {
// Called by the constructor after the memory is cleared but before the format fields of m_psm are
// written.
void GSLocalMemoryPopulateFunctions(GSLocalMemory& mem);
}
