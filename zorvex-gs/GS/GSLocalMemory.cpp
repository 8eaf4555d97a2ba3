#include "GS/GSLocalMemory.h"

#include "GS/GS.h"
#include "common/Assertions.h"

#include <cstring>

using namespace GSTables;

namespace {
constexpr GSSwizzleLayout Layout(const u8 (*blocks)[8], const int* col, const int* const* row, int pw, int ph,
                                 int bw, int bh, int rowMask, u8 pws, u8 phs, u8 bws, u8 bhs, u32 bxor, u32 pxor) {
    return GSSwizzleLayout{blocks, col, row, {pw - 1, ph - 1}, {bw - 1, bh - 1}, rowMask, pws, phs, bws, bhs, bxor, pxor};
}
}  // namespace

const GSSwizzleLayout GSLocalMemory::swizzle32 =
    Layout(blockTable32, pixelColOffset32, pixelRowOffset32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle32Z =
    Layout(blockTable32, pixelColOffset32, pixelRowOffset32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 24, 0x600);
const GSSwizzleLayout GSLocalMemory::swizzle16 =
    Layout(blockTable16, pixelColOffset16, pixelRowOffset16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle16Z =
    Layout(blockTable16, pixelColOffset16, pixelRowOffset16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, 0xC00);
const GSSwizzleLayout GSLocalMemory::swizzle16S =
    Layout(blockTable16S, pixelColOffset16S, pixelRowOffset16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle16SZ =
    Layout(blockTable16S, pixelColOffset16S, pixelRowOffset16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, 0xC00);
const GSSwizzleLayout GSLocalMemory::swizzle8 =
    Layout(blockTable8, pixelColOffset8, pixelRowOffset8, 128, 64, 16, 16, 7, 7, 6, 4, 4, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle4 =
    Layout(blockTable4, pixelColOffset4, pixelRowOffset4, 128, 128, 32, 16, 7, 7, 7, 5, 4, 0, 0);

GSPixelFormatInfo GSLocalMemory::m_psm[64];
GSLocalMemory::readImage GSLocalMemory::m_readImageX;

namespace {
struct FormatRow {
    int psm;
    const GSSwizzleLayout* layout;
    GSLocalMemory::readPixel rp;
    GSLocalMemory::writePixel wp;
    GSLocalMemory::readTexel rt;
    GSLocalMemory::readPixelAt rpa;
    GSLocalMemory::writePixelAt wpa;
    GSLocalMemory::readTexelAt rta;
    GSLocalMemory::writeFrameAt wfa;
    u16 bpp, trbpp, pal, fmt;
    GSVector2i cs, bs, pgs;
    u8 nibble, depth;
    u32 mask;
};

using M = GSLocalMemory;
// The formats the GS defines; every other code keeps the 32-bit defaults with format class 3.
const FormatRow kFormats[] = {
    {0, &M::swizzle32, &M::ReadPixel32, &M::WritePixel32, &M::ReadTexel32, &M::ReadPixel32, &M::WritePixel32,
     &M::ReadTexel32, &M::WritePixel32, 32, 32, 0, 0, {8, 2}, {8, 8}, {64, 32}, 0xFF, 0, 0xFFFFFFFF},
    {1, &M::swizzle32, &M::ReadPixel24, &M::WritePixel24, &M::ReadTexel24, &M::ReadPixel24, &M::WritePixel24,
     &M::ReadTexel24, &M::WritePixel24, 32, 24, 0, 1, {8, 2}, {8, 8}, {64, 32}, 0x3F, 0, 0x00FFFFFF},
    {2, &M::swizzle16, &M::ReadPixel16, &M::WritePixel16, &M::ReadTexel16, &M::ReadPixel16, &M::WritePixel16,
     &M::ReadTexel16, &M::WriteFrame16, 16, 16, 0, 2, {16, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x80F8F8F8},
    {10, &M::swizzle16S, &M::ReadPixel16S, &M::WritePixel16S, &M::ReadTexel16S, &M::ReadPixel16, &M::WritePixel16,
     &M::ReadTexel16, &M::WriteFrame16, 16, 16, 0, 2, {8, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x80F8F8F8},
    {18, &M::swizzle16, &M::ReadPixel32, &M::WritePixel32, &M::ReadTexel32, &M::ReadPixel32, &M::WritePixel32,
     &M::ReadTexel32, &M::WritePixel32, 16, 16, 0, 3, {16, 2}, {16, 8}, {64, 64}, 0xFF, 0, 0x00FFFFFF},
    {19, &M::swizzle8, &M::ReadPixel8, &M::WritePixel8, &M::ReadTexel8, &M::ReadPixel8, &M::WritePixel8,
     &M::ReadTexel8, &M::WritePixel32, 8, 8, 256, 3, {16, 4}, {16, 16}, {128, 64}, 0xFF, 0, 0xFFFFFFFF},
    {20, &M::swizzle4, &M::ReadPixel4, &M::WritePixel4, &M::ReadTexel4, &M::ReadPixel4, &M::WritePixel4,
     &M::ReadTexel4, &M::WritePixel32, 4, 4, 16, 3, {32, 4}, {32, 16}, {128, 128}, 0xFF, 0, 0xFFFFFFFF},
    {27, &M::swizzle32, &M::ReadPixel8H, &M::WritePixel8H, &M::ReadTexel8H, &M::ReadPixel8H, &M::WritePixel8H,
     &M::ReadTexel8H, &M::WritePixel32, 32, 8, 256, 3, {8, 2}, {8, 8}, {64, 32}, 0xC0, 0, 0xFF000000},
    {36, &M::swizzle32, &M::ReadPixel4HL, &M::WritePixel4HL, &M::ReadTexel4HL, &M::ReadPixel4HL, &M::WritePixel4HL,
     &M::ReadTexel4HL, &M::WritePixel32, 32, 4, 16, 3, {8, 2}, {8, 8}, {64, 32}, 0x40, 0, 0x0F000000},
    {44, &M::swizzle32, &M::ReadPixel4HH, &M::WritePixel4HH, &M::ReadTexel4HH, &M::ReadPixel4HH, &M::WritePixel4HH,
     &M::ReadTexel4HH, &M::WritePixel32, 32, 4, 16, 3, {8, 2}, {8, 8}, {64, 32}, 0x80, 0, 0xF0000000},
    {48, &M::swizzle32Z, &M::ReadPixel32Z, &M::WritePixel32Z, &M::ReadTexel32Z, &M::ReadPixel32, &M::WritePixel32,
     &M::ReadTexel32, &M::WritePixel32, 32, 32, 0, 0, {8, 2}, {8, 8}, {64, 32}, 0xFF, 1, 0xFFFFFFFF},
    {49, &M::swizzle32Z, &M::ReadPixel24Z, &M::WritePixel24Z, &M::ReadTexel24Z, &M::ReadPixel24, &M::WritePixel24,
     &M::ReadTexel24, &M::WritePixel24, 32, 24, 0, 1, {8, 2}, {8, 8}, {64, 32}, 0x3F, 1, 0x00FFFFFF},
    {50, &M::swizzle16Z, &M::ReadPixel16Z, &M::WritePixel16Z, &M::ReadTexel16Z, &M::ReadPixel16, &M::WritePixel16,
     &M::ReadTexel16, &M::WriteFrame16, 16, 16, 0, 2, {16, 2}, {16, 8}, {64, 64}, 0xFF, 1, 0x80F8F8F8},
    {58, &M::swizzle16SZ, &M::ReadPixel16SZ, &M::WritePixel16SZ, &M::ReadTexel16SZ, &M::ReadPixel16,
     &M::WritePixel16, &M::ReadTexel16, &M::WriteFrame16, 16, 16, 0, 2, {8, 2}, {16, 8}, {64, 64}, 0xFF, 1, 0x80F8F8F8},
};
}  // namespace

GSLocalMemory::GSLocalMemory() : vm8(nullptr), m_clut(this) {
    vm8 = static_cast<u8*>(GSAllocateWrappedMemory(m_vmsize, 4));
    if (!vm8)
        zvOnAssertFail("GS/GSLocalMemory", __LINE__, "GSLocalMemory::GSLocalMemory()",
                       "Failed to allocate GS memory storage.");
    std::memset(vm8, 0, m_vmsize);

    isa_native::GSLocalMemoryPopulateFunctions(*this);

    for (GSPixelFormatInfo& psm : m_psm) {
        static_cast<GSSwizzleLayout&>(psm) = swizzle32;
        psm.readPixel = &M::ReadPixel32;
        psm.readPixelAt = &M::ReadPixel32;
        psm.writePixel = &M::WritePixel32;
        psm.writePixelAt = &M::WritePixel32;
        psm.readTexel = &M::ReadTexel32;
        psm.readTexelAt = &M::ReadTexel32;
        psm.writeFrameAt = &M::WritePixel32;
        psm.bitsPerPixel = 32;
        psm.transferBits = 32;
        psm.paletteSize = 0;
        psm.formatClass = 3;
        psm.columnSize = {8, 2};
        psm.blockSize = {8, 8};
        psm.pageSize = {64, 32};
        psm.nibbleMask = 0xFF;
        psm.isDepth = 0;
        psm.colorBitMask = 0xFFFFFFFF;
    }
    for (const FormatRow& f : kFormats) {
        GSPixelFormatInfo& psm = m_psm[f.psm];
        static_cast<GSSwizzleLayout&>(psm) = *f.layout;
        psm.readPixel = f.rp;
        psm.writePixel = f.wp;
        psm.readTexel = f.rt;
        psm.readPixelAt = f.rpa;
        psm.writePixelAt = f.wpa;
        psm.readTexelAt = f.rta;
        psm.writeFrameAt = f.wfa;
        psm.bitsPerPixel = f.bpp;
        psm.transferBits = f.trbpp;
        psm.paletteSize = f.pal;
        psm.formatClass = f.fmt;
        psm.columnSize = f.cs;
        psm.blockSize = f.bs;
        psm.pageSize = f.pgs;
        psm.nibbleMask = f.nibble;
        psm.isDepth = f.depth;
        psm.colorBitMask = f.mask;
    }
}

GSLocalMemory::~GSLocalMemory() { GSFreeWrappedMemory(vm8, m_vmsize, 4); }

bool GSLocalMemory::IsPageAligned(u32 psm, const GSVector4i& r) {
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    return (r.left % pg.x) == 0 && (r.top % pg.y) == 0 && (r.right % pg.x) == 0 && (r.bottom % pg.y) == 0;
}

int GSLocalMemory::IsPageAlignedMasked(u32 psm, const GSVector4i& r) {
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    int mask = 0;
    mask |= (r.left % pg.x) == 0 ? 0x000F : 0;
    mask |= (r.top % pg.y) == 0 ? 0x00F0 : 0;
    mask |= (r.right % pg.x) == 0 ? 0x0F00 : 0;
    mask |= (r.bottom % pg.y) == 0 ? 0xF000 : 0;
    return mask;
}

namespace {
u32 BlockOf(const GSPixelFormatInfo& f, u32 bp, u32 bw, int x, int y) {
    const u32 row = static_cast<u32>((y >> (f.pageHeightShift - 5)) & ~31) * (bw >> (f.pageWidthShift - 6));
    const u32 col = static_cast<u32>((x >> (f.pageWidthShift - 5)) & ~31);
    const u32 blk = f.blockTable[(y >> f.blockHeightShift) & 7][(x >> f.blockWidthShift) & 7];
    return (row + bp + col + blk) ^ f.depthBlockXor;
}
}  // namespace

u32 GSLocalMemory::GetStartBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const GSPixelFormatInfo& f = m_psm[psm & 63];
    const u32 a = BlockOf(f, bp, bw, rect.left, rect.top);
    if ((rect.left & f.pageSizeMask.x) == 0 && (rect.top & f.pageSizeMask.y) == 0)
        return a & 0x3FE0;
    return a & 0x3FFF;
}

u32 GSLocalMemory::GetEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const GSPixelFormatInfo& f = m_psm[psm & 63];
    const u32 a = BlockOf(f, bp, bw, rect.right - 1, rect.bottom - 1) & 0x3FFF;
    if ((rect.right & f.pageSizeMask.x) == 0 && (rect.bottom & f.pageSizeMask.y) == 0)
        return ((a + 31) & ~31u) - 1;
    return a;
}

u32 GSLocalMemory::GetUnwrappedEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const u32 end = GetEndBlockAddress(bp, bw, psm, rect);
    return end < bp ? end + 0x4000 : end;
}

GSVector4i GSLocalMemory::GetRectForPageOffset(u32 base_bp, u32 offset_bp, u32 bw, u32 psm) {
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    const u32 n = (offset_bp - base_bp) >> 5;
    const u32 w = bw ? bw : 1;
    const int x = static_cast<int>(n % w) * pg.x;
    const int y = static_cast<int>(n / w) * pg.y;
    return GSVector4i(x, y, x + pg.x, y + pg.y);
}

bool GSLocalMemory::HasOverlap(u32 src_bp, u32 src_bw, u32 src_psm, const GSVector4i& src_rect, u32 dst_bp,
                               u32 dst_bw, u32 dst_psm, const GSVector4i& dst_rect) {
    u32 s1 = GetStartBlockAddress(src_bp, src_bw, src_psm, src_rect) & ~31u;
    u32 s2 = GetStartBlockAddress(dst_bp, dst_bw, dst_psm, dst_rect) & ~31u;
    const u32 e1 = GetEndBlockAddress(src_bp, src_bw, src_psm, src_rect);
    const u32 e2 = GetEndBlockAddress(dst_bp, dst_bw, dst_psm, dst_rect);
    const bool w1 = e1 < src_bp, w2 = e2 < dst_bp;
    u32 E1 = w1 ? ((e1 + 0x4000 + 32) & ~31u) : ((e1 + 32) & ~31u);
    u32 E2 = w2 ? ((e2 + 0x4000 + 32) & ~31u) : ((e2 + 32) & ~31u);
    if (w1 && !w2 && E2 < s1) {
        s2 += 0x4000;
        E2 += 0x4000;
    } else if (w2 && !w1 && E1 < s2) {
        s1 += 0x4000;
        E1 += 0x4000;
    }
    return s1 < E2 && s2 < E1;
}
