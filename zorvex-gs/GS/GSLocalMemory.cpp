/*
 * Turns surface coordinates in the 4 MiB of swizzled GS memory into blocks, pages and pixel
 * addresses, and answers questions about rectangles with them. The constructor allocates the
 * memory and fills the static m_psm table, first with 32-bit defaults and then from kFormats, so
 * an instance has to exist before the static helpers that look a format up there are used. The
 * range functions share BlockOf and feed HasOverlap, while GSOffset walks pages. Offset tables and
 * page maps are built on first request, cached under keys made from register values and released
 * by the destructor.
 */
#include "GS/GSLocalMemory.h"

#include "GS/GS.h"
#include "GS/GSPng.h"
#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace GSTables;

namespace {
// Page and block sizes come in as pixels and are stored minus 1 for use as masks. The shifts are
// passed separately and must be the base-2 logarithms of the same sizes: a 64 by 32 page needs 6
// and 5.
constexpr GSSwizzleLayout Layout(const u8 (*blocks)[8], const int* col, const int* const* row, int pw, int ph,
                                 int bw, int bh, int rowMask, u8 pws, u8 phs, u8 bws, u8 bhs, u32 bxor, u32 pxor) {
    return GSSwizzleLayout{blocks, col, row, {pw - 1, ph - 1}, {bw - 1, bh - 1}, rowMask, pws, phs, bws, bhs, bxor, pxor};
}
}  // namespace

const GSSwizzleLayout GSLocalMemory::swizzle32 =
    Layout(blockTable32, pixelColOffset32, pixelRowOffset32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 0, 0);
// Depth layouts reuse the colour tables and flip two bits of the block number. The two XOR values
// state the same move in different units: a 256-byte block holds 64 words, so 24 blocks are 24 *
// 64 = 0x600 words.
const GSSwizzleLayout GSLocalMemory::swizzle32Z =
    Layout(blockTable32, pixelColOffset32, pixelRowOffset32, 64, 32, 8, 8, 0, 6, 5, 3, 3, 24, 0x600);
const GSSwizzleLayout GSLocalMemory::swizzle16 =
    Layout(blockTable16, pixelColOffset16, pixelRowOffset16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
// A block holds 128 halfwords, so here the pixel XOR that matches 24 blocks is 24 * 128 = 0xC00.
const GSSwizzleLayout GSLocalMemory::swizzle16Z =
    Layout(blockTable16, pixelColOffset16, pixelRowOffset16, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, 0xC00);
const GSSwizzleLayout GSLocalMemory::swizzle16S =
    Layout(blockTable16S, pixelColOffset16S, pixelRowOffset16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle16SZ =
    Layout(blockTable16S, pixelColOffset16S, pixelRowOffset16S, 64, 64, 16, 8, 0, 6, 6, 4, 3, 24, 0xC00);
// Row mask 7 picks one of eight horizontal tables by y & 7; the 16- and 32-bit layouts pass 0 and
// use table 0 for every line.
const GSSwizzleLayout GSLocalMemory::swizzle8 =
    Layout(blockTable8, pixelColOffset8, pixelRowOffset8, 128, 64, 16, 16, 7, 7, 6, 4, 4, 0, 0);
const GSSwizzleLayout GSLocalMemory::swizzle4 =
    Layout(blockTable4, pixelColOffset4, pixelRowOffset4, 128, 128, 32, 16, 7, 7, 7, 5, 4, 0, 0);

GSPixelFormatInfo GSLocalMemory::m_psm[64];
GSLocalMemory::readImage GSLocalMemory::m_readImageX;

namespace {
// One initialiser row per format, copied field by field into m_psm by the constructor. The layout
// is held by pointer, so a row can name a static swizzle object without copying it.
struct FormatRow {
    int psm;
    const GSSwizzleLayout* layout;
    GSLocalMemory::readPixel rp;
    GSLocalMemory::writePixel wp;
    GSLocalMemory::readTexel rt;
    // The address forms of the depth rows are the plain colour accessors, because an address
    // handed to them already carries the depth XOR. The (x, y) forms before them are the Z
    // variants, which apply it themselves.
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

// m_clut is constructed before the body runs, so it receives a pointer to an object whose vm8 is
// still null and whose maps do not exist yet. The format table is static: constructing another
// instance rewrites the same values for all of them.
GSLocalMemory::GSLocalMemory() : vm8(nullptr), m_clut(this) {
    m_pomap.max_load_factor(1.0f);
    m_po4map.max_load_factor(1.0f);
    m_p2tmap.max_load_factor(1.0f);
    vm8 = static_cast<u8*>(GSAllocateWrappedMemory(m_vmsize, 4));
    if (!vm8)
        zvOnAssertFail("GS/GSLocalMemory", __LINE__, "GSLocalMemory::GSLocalMemory()",
                       "Failed to allocate GS memory storage.");
    std::memset(vm8, 0, m_vmsize);

    // The two loops below leave writeImage, readImage, readTexture and the other block-level
    // pointers alone, so whatever this call stores in them stays. It must not depend on layouts or
    // sizes, which are filled in afterwards.
    isa_native::GSLocalMemoryPopulateFunctions(*this);

    // All 64 codes get a usable entry first, so a lookup masked with & 63 finds real tables even
    // for a code that kFormats does not list.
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
        // The cast limits the assignment to the addressing base, so the function pointers and
        // sizes in the derived part are not affected.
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

GSLocalMemory::~GSLocalMemory() {
    // Size and repeat count must be the ones given to GSAllocateWrappedMemory in the constructor.
    GSFreeWrappedMemory(vm8, m_vmsize, 4);
    // Offset tables come from _aligned_malloc and need _aligned_free, while the page maps further
    // down come from new and need delete.
    for (auto& [key, o] : m_pomap)
        _aligned_free(o);
    for (auto& [key, o] : m_po4map)
        _aligned_free(o);
    for (auto& [key, map] : m_p2tmap)
        delete map;
    m_pomap.clear();
    m_po4map.clear();
    m_p2tmap.clear();
}

bool GSLocalMemory::IsPageAligned(u32 psm, const GSVector4i& r) {
    // Masking the code keeps the index inside the 64 entries, whatever the upper bits of psm hold.
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    return (r.left % pg.x) == 0 && (r.top % pg.y) == 0 && (r.right % pg.x) == 0 && (r.bottom % pg.y) == 0;
}

int GSLocalMemory::IsPageAlignedMasked(u32 psm, const GSVector4i& r) {
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    int mask = 0;
    // Each edge owns four bits, left lowest and bottom highest, and 0xFFFF means fully aligned. In
    // a 32-bit format (0, 0, 100, 32) gives 0xF0FF, because 100 is not a multiple of 64.
    mask |= (r.left % pg.x) == 0 ? 0x000F : 0;
    mask |= (r.top % pg.y) == 0 ? 0x00F0 : 0;
    mask |= (r.right % pg.x) == 0 ? 0x0F00 : 0;
    mask |= (r.bottom % pg.y) == 0 ? 0xF000 : 0;
    return mask;
}

namespace {
// The result is not wrapped to 14 bits; callers mask it. With 64 by 32 pages, bp 0 and bw 10,
// pixel (70, 40) gives row 32 * 10 = 320 and col 32, so the block is 352 plus its table value.
u32 BlockOf(const GSPixelFormatInfo& f, u32 bp, u32 bw, int x, int y) {
    // Shifting by pageHeightShift - 5 and clearing the low five bits turns y straight into page
    // row times 32, the number of blocks in a page. bw counts 64 pixels, so it is halved for pages
    // 128 wide.
    const u32 row = static_cast<u32>((y >> (f.pageHeightShift - 5)) & ~31) * (bw >> (f.pageWidthShift - 6));
    const u32 col = static_cast<u32>((x >> (f.pageWidthShift - 5)) & ~31);
    // Both indices run to 7 although a page may be only four blocks long in one direction, so the
    // tables have to repeat their pattern there.
    const u32 blk = f.blockTable[(y >> f.blockHeightShift) & 7][(x >> f.blockWidthShift) & 7];
    return (row + bp + col + blk) ^ f.depthBlockXor;
}
}  // namespace

u32 GSLocalMemory::GetStartBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const GSPixelFormatInfo& f = m_psm[psm & 63];
    const u32 a = BlockOf(f, bp, bw, rect.left, rect.top);
    // At a page corner the answer is the first block of the page rather than the corner's own. For
    // depth this matters: a corner block 0 becomes 0 ^ 24 = 24, and the mask brings it back to 0.
    if ((rect.left & f.pageSizeMask.x) == 0 && (rect.top & f.pageSizeMask.y) == 0)
        return a & 0x3FE0;
    return a & 0x3FFF;
}

u32 GSLocalMemory::GetEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const GSPixelFormatInfo& f = m_psm[psm & 63];
    // Right and bottom are exclusive, so the last covered pixel is one less in both directions and
    // the rectangle must not be empty.
    const u32 a = BlockOf(f, bp, bw, rect.right - 1, rect.bottom - 1) & 0x3FFF;
    // When the rectangle ends on a page corner the result is the last block of that page. A depth
    // corner 31 ^ 24 = 7 is raised to ((7 + 31) & ~31) - 1 = 31.
    if ((rect.right & f.pageSizeMask.x) == 0 && (rect.bottom & f.pageSizeMask.y) == 0)
        return ((a + 31) & ~31u) - 1;
    return a;
}

u32 GSLocalMemory::GetUnwrappedEndBlockAddress(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) {
    const u32 end = GetEndBlockAddress(bp, bw, psm, rect);
    // An end below the base means that the surface ran past block 0x3FFF. A base of 0x3FE0 with
    // end 0x1F yields 0x401F, so callers can compare the two as plain numbers.
    return end < bp ? end + 0x4000 : end;
}

GSVector4i GSLocalMemory::GetRectForPageOffset(u32 base_bp, u32 offset_bp, u32 bw, u32 psm) {
    const GSVector2i pg = m_psm[psm & 63].pageSize;
    // The subtraction is unsigned, so offset_bp must not be below base_bp. For 64 by 32 pages, an
    // offset of 384 blocks is page 12; with bw 10 that is column 2, row 1, or the rectangle (128,
    // 32, 192, 64).
    const u32 n = (offset_bp - base_bp) >> 5;
    // bw is used directly as pages per row, and zero counts as one to avoid dividing by zero.
    const u32 w = bw ? bw : 1;
    const int x = static_cast<int>(n % w) * pg.x;
    const int y = static_cast<int>(n / w) * pg.y;
    return GSVector4i(x, y, x + pg.x, y + pg.y);
}

bool GSLocalMemory::HasOverlap(u32 src_bp, u32 src_bw, u32 src_psm, const GSVector4i& src_rect, u32 dst_bp,
                               u32 dst_bw, u32 dst_psm, const GSVector4i& dst_rect) {
    // The comparison works on whole pages: starts are rounded down here and ends rounded up to an
    // exclusive bound below. Rectangles that share a page but no block therefore still count as
    // overlapping.
    u32 s1 = GetStartBlockAddress(src_bp, src_bw, src_psm, src_rect) & ~31u;
    u32 s2 = GetStartBlockAddress(dst_bp, dst_bw, dst_psm, dst_rect) & ~31u;
    const u32 e1 = GetEndBlockAddress(src_bp, src_bw, src_psm, src_rect);
    const u32 e2 = GetEndBlockAddress(dst_bp, dst_bw, dst_psm, dst_rect);
    const bool w1 = e1 < src_bp, w2 = e2 < dst_bp;
    u32 E1 = w1 ? ((e1 + 0x4000 + 32) & ~31u) : ((e1 + 32) & ~31u);
    u32 E2 = w2 ? ((e2 + 0x4000 + 32) & ~31u) : ((e2 + 32) & ~31u);
    // If one range wraps and the other lies entirely below its start, the other is moved up by the
    // memory size to meet the wrapped tail. With 0x3FE0 to 0x4020 against 0 to 0x20, the second
    // becomes 0x4000 to 0x4020 and the overlap is found.
    if (w1 && !w2 && E2 < s1) {
        s2 += 0x4000;
        E2 += 0x4000;
    } else if (w2 && !w1 && E1 < s2) {
        s1 += 0x4000;
        E1 += 0x4000;
    }
    return s1 < E2 && s2 < E1;
}

// ---- surface offsets, page loopers and caches ----

GSOffset::PageLooper GSOffset::pageLooperForRect(const GSVector4i& rect) const {
    const int psx = pageWidthShift, psy = pageHeightShift, bsx = blockWidthShift, bsy = blockHeightShift;
    const int pw = 1 << psx, ph = 1 << psy;
    const int off = static_cast<int>(m_bp & 31);
    PageLooper l;
    // Rows are counted from the page row of the top edge to the rounded-up bottom edge. In a
    // 32-bit format with base 0 and bw 10, (0, 0, 100, 40) gives two rows of columns 0 and 1:
    // pages 0, 1, 10 and 11.
    l.rowCount = ((rect.bottom + ph - 1) >> psy) - (rect.top >> psy);
    l.basePage = static_cast<int>(m_bp >> 5) + (rect.top >> psy) * static_cast<int>(m_bwPg);
    l.pagesPerRow = static_cast<int>(m_bwPg);
    const int start = rect.left >> psx;
    // With an unaligned base the last column may spill into one more page, so the range starts out
    // one wider and is narrowed below.
    const int end = ((rect.right + pw - 1) >> psx) + (off ? 1 : 0);
    l.firstRowStart = l.midRowStart = l.lastRowStart = start;
    l.firstRowEnd = l.midRowEnd = l.lastRowEnd = end;
    // Past 512 pages the walk can come round to a page it already gave, so loopPages must then
    // remember what it has seen.
    l.slowPath = l.rowCount * l.pagesPerRow + (end - start) > 512;
    if (off == 0 || l.rowCount <= 0)
        return l;

    // With an unaligned base a block whose table value t has off + t >= 32 lies in the next page.
    // Only the outermost page columns decide the range: whether any covered block stays in the
    // leftmost one, and whether any spills out of the rightmost one.
    const int bl = rect.left >> bsx, br = (rect.right + (1 << bsx) - 1) >> bsx;
    // The depth XOR is left out of the tests below because it only flips bits 3 and 4 after the
    // addition, which cannot move a block to another page.
    const int blocksPerPageX = 1 << (psx - bsx), blocksPerPageY = 1 << (psy - bsy);
    auto narrow = [&](int r0, int r1, int& s, int& e) {
        if (r0 >= r1 || bl >= br)
            return;
        const int cl = bl >> (psx - bsx), cr = (br - 1) >> (psx - bsx);
        bool stays = false, spills = false;
        for (int by = r0; by < r1; by++) {
            for (int bx = bl; bx < std::min(br, (cl + 1) * blocksPerPageX); bx++)
                stays |= off + blockTable[by & 7][bx & 7] < 32;
            for (int bx = std::max(bl, cr * blocksPerPageX); bx < br; bx++)
                spills |= off + blockTable[by & 7][bx & 7] >= 32;
        }
        // With off 16, a rectangle covering just a block of table value 20 has 16 + 20 = 36, so
        // nothing stays, one block spills, and the range is the single column cl + 1.
        s = stays ? cl : cl + 1;
        e = (spills ? cr + 1 : cr) + 1;
    };
    const int bt = rect.top >> bsy, bb = (rect.bottom + (1 << bsy) - 1) >> bsy;
    const int topRow = rect.top >> psy, lastRow = topRow + l.rowCount - 1;
    // The first page row is cut off at its own lower edge, or at the rectangle's if that comes
    // sooner.
    narrow(bt, std::min(bb, (topRow + 1) * blocksPerPageY), l.firstRowStart, l.firstRowEnd);
    // A middle page row is covered over its full height, so all its block rows take part.
    narrow(0, blocksPerPageY, l.midRowStart, l.midRowEnd);
    if (l.rowCount >= 2)
        narrow(lastRow * blocksPerPageY, bb, l.lastRowStart, l.lastRowEnd);
    return l;
}

namespace {
// Folds six bits into four by mixing bits 4 and 5 into bits 2 and 3. Codes 0, 1, 2, 10, 48, 49, 50
// and 58 stay distinct; 58, for instance, becomes 10 ^ 12 = 6.
u32 FoldPsm(u32 psm) { return (psm & 15) ^ ((psm >> 2) & 12); }

// The fields fill the key exactly: 9 bits of FBP, 9 of ZBP, 6 of FBW and 4 for each folded format
// make 32.
u32 PixelOffsetKey(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF) {
    const u32 zpsm = static_cast<u32>(ZBUF.PSM) | 0x30;
    return static_cast<u32>(FRAME.FBP) | (static_cast<u32>(ZBUF.ZBP) << 9) | (static_cast<u32>(FRAME.FBW) << 18) |
           (FoldPsm(static_cast<u32>(FRAME.PSM)) << 24) | (FoldPsm(zpsm) << 28);
}

// Row base of y for one buffer of the pair: its wrapped page-row start plus the row's own offset.
int PixelRow(const GSPixelFormatInfo& f, u32 block, u32 fbw, int y) {
    const int psx = f.pageWidthShift, psy = f.pageHeightShift;
    const u32 pmy = static_cast<u32>(f.pageSizeMask.y);
    // Everything is in pixels of the format. The mask spans 512 pages, which for 64 by 32 pages is
    // 0xFFFFF, so only the page-row start wraps and the offset inside the page is added after it.
    const u32 base = ((block << (psx + psy - 5)) + (((fbw >> (psx - 6)) * (static_cast<u32>(y) & ~pmy)) << psx)) &
                     ((512u << (psx + psy)) - 1);
    const u32 a = f.depthPixelXor ^ (base + static_cast<u32>(f.pixelColOffset[y & pmy]) +
                                     static_cast<u32>(f.pixelRowOffset[y & f.rowTableMask][0]));
    // Shifts by 1 for 32-bit storage and by 0 for smaller formats, which gives 32- and 16-bit
    // buffers a common halfword unit.
    return static_cast<int>(a << (f.bitsPerPixel >> 5));
}

int PixelCol(const GSPixelFormatInfo& f, int x) {
    // A column is the distance from x = 0 with the XOR applied to both ends, so that adding it to
    // PixelRow gives the final address. It can be negative: with the XOR 0x600 and offsets 0x400
    // and 0, the result is 0x200 - 0x600 = -0x400.
    const u32 c0 = static_cast<u32>(f.pixelColOffset[0]);
    const int* t = f.pixelRowOffset[0];
    const u32 a = f.depthPixelXor ^ (c0 + static_cast<u32>(t[x]));
    const u32 b = f.depthPixelXor ^ (c0 + static_cast<u32>(t[0]));
    return static_cast<int>((a - b) << (f.bitsPerPixel >> 5));
}

// No constructor runs on the allocated block, so T has to be a plain struct and each of its fields
// must be written here. 2048 / step must equal the length of T's col array.
template <typename T>
T* MakePixelOffset(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF, u32 key, int step) {
    T* o = static_cast<T*>(_aligned_malloc(sizeof(T), 32));
    if (!o)
        zvFailRel("Failed to allocate a pixel offset table.");
    const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = static_cast<u32>(ZBUF.PSM) | 0x30;
    // FBP and ZBP count pages, and 32 blocks make a page.
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ZBUF.ZBP) * 32, bw = static_cast<u32>(FRAME.FBW);
    o->hash = key;
    o->fbp = fbp;
    o->zbp = zbp;
    o->fpsm = fpsm;
    o->zpsm = zpsm;
    o->bw = bw;
    const GSPixelFormatInfo& ff = GSLocalMemory::m_psm[fpsm];
    const GSPixelFormatInfo& zf = GSLocalMemory::m_psm[zpsm];
    for (int y = 0; y < 2048; y++) {
        o->row[y][0] = PixelRow(ff, fbp, bw, y);
        o->row[y][1] = PixelRow(zf, zbp, bw, y);
    }
    for (int i = 0; i < 2048 / step; i++) {
        o->col[i][0] = PixelCol(ff, i * step);
        o->col[i][1] = PixelCol(zf, i * step);
    }
    return o;
}
}  // namespace

GSPixelOffset* GSLocalMemory::GetPixelOffset(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF) {
    // The table stays owned by the map and valid until this object is destroyed, so callers may
    // keep the pointer but must not free it.
    const u32 key = PixelOffsetKey(FRAME, ZBUF);
    auto it = m_pomap.find(key);
    if (it != m_pomap.end())
        return it->second;
    GSPixelOffset* o = MakePixelOffset<GSPixelOffset>(FRAME, ZBUF, key, 1);
    m_pomap[key] = o;
    return o;
}

GSPixelOffset4* GSLocalMemory::GetPixelOffset4(const GIFRegFRAME& FRAME, const GIFRegZBUF& ZBUF) {
    // The key is computed as in GetPixelOffset, but the tables have another type and so live in a
    // map of their own.
    const u32 key = PixelOffsetKey(FRAME, ZBUF);
    auto it = m_po4map.find(key);
    if (it != m_po4map.end())
        return it->second;
    GSPixelOffset4* o = MakePixelOffset<GSPixelOffset4>(FRAME, ZBUF, key, 4);
    m_po4map[key] = o;
    return o;
}

const GSLocalMemory::Page2Tile* GSLocalMemory::GetPage2TileMap(const GIFRegTEX0& TEX0) {
    // The low 34 bits hold TBP0, TBW, PSM, TW and TH. Palette and blending fields lie above them,
    // so changing those reuses the same map.
    const u64 key = TEX0.U64 & 0x3FFFFFFFFull;
    auto it = m_p2tmap.find(key);
    if (it != m_p2tmap.end())
        return it->second;
    const GSPixelFormatInfo& f = m_psm[TEX0.PSM];
    const int bw = f.blockSize.x, bh = f.blockSize.y;
    // A texture smaller than a block still occupies a whole one, so each side is at least one
    // block long.
    int tw = std::max(1 << TEX0.TW, bw), th = std::max(1 << TEX0.TH, bh);
    if (static_cast<s64>(tw) * th > 0x400000)
        tw = th = 2048;
    const int psx = f.pageWidthShift, psy = f.pageHeightShift, bsx = f.blockWidthShift, bsy = f.blockHeightShift;
    const u32 pagesPerRow = static_cast<u32>(TEX0.TBW) >> (psx - 6);
    std::vector<std::vector<u32>> blocks(512);
    for (int by = 0; by < th / bh; by++) {
        for (int bx = 0; bx < tw / bw; bx++) {
            const u32 pageRow = static_cast<u32>(by >> (psy - bsy)), pageCol = static_cast<u32>(bx >> (psx - bsx));
            const u32 block = static_cast<u32>(TEX0.TBP0) + 32 * (pageRow * pagesPerRow + pageCol) + f.blockTable[by & 7][bx & 7];
            // A block's number is by * 128 + bx, which gives each block row four 32-bit words.
            // Block (37, 2) is number 293, found in word 9, bit 5.
            blocks[((block ^ f.depthBlockXor) >> 5) & 511].push_back(static_cast<u32>(by * 128 + bx));
        }
    }
    Page2Tile* map = new Page2Tile();
    for (int page = 0; page < 512; page++) {
        if (blocks[page].empty())
            continue;
        std::vector<std::pair<u32, u32>> words;
        for (u32 v : blocks[page]) {
            auto w = std::find_if(words.begin(), words.end(), [&](const auto& p) { return p.first == v >> 5; });
            if (w == words.end())
                words.push_back({v >> 5, 1u << (v & 31)});
            else
                w->second |= 1u << (v & 31);
        }
        std::sort(words.begin(), words.end());
        // The mask is stored inverted, so ANDing a bitmap word with it clears just this page's
        // blocks.
        for (const auto& [w, m] : words)
            (*map)[page].push_back(GSVector2i{static_cast<int>(w), static_cast<int>(~m)});
    }
    m_p2tmap[key] = map;
    return map;
}

void GSLocalMemory::ReadTexture(const GSOffset& off, const GSVector4i& r, u8* dst, int dstpitch, const GIFRegTEXA& TEXA) {
    const GSPixelFormatInfo& f = m_psm[off.m_psm];
    const int bw = f.blockSize.x, bh = f.blockSize.y;
    // The bulk reader is given whole blocks only, so all four edges must sit on block boundaries.
    const bool aligned = r.width() >= bw && r.height() >= bh && (r.left % bw) == 0 && (r.top % bh) == 0 &&
                         (r.right % bw) == 0 && (r.bottom % bh) == 0;
    if (aligned) {
        f.readTexture(*this, off, r, dst, dstpitch, TEXA);
        return;
    }
    // The (x, y) texel readers take just the base and width from TEX0, which are rebuilt here from
    // the offset. The shift undoes the division into pages made by the GSOffset constructor.
    GIFRegTEX0 TEX0;
    TEX0.TBP0 = off.m_bp & 0x3FFF;
    TEX0.TBW = (off.m_bwPg << (f.pageWidthShift - 6)) & 63;
    TEX0.PSM = off.m_psm;
    const readTexel rt = f.readTexel;
    auto texels = [&](int y0, int y1, int x0, int x1) {
        for (int y = y0; y < y1; y++) {
            u32* row = reinterpret_cast<u32*>(dst + dstpitch * (y - r.top));
            for (int x = x0; x < x1; x++)
                row[x - r.left] = (this->*rt)(x, y, TEX0, TEXA);
        }
    };
    // Left and top round up, right and bottom round down. With 8 by 8 blocks, (3, 5, 30, 40) has
    // the inner part (8, 8, 24, 40).
    const GSVector4i inner((r.left + bw - 1) / bw * bw, (r.top + bh - 1) / bh * bh, r.right / bw * bw, r.bottom / bh * bh);
    // The inner part must start on a 16-byte boundary. If dst is aligned and the inner left edge
    // is 5 texels in, the start is 20 bytes on, and the whole rectangle is read texel by texel
    // instead.
    const bool misaligned = (reinterpret_cast<uptr>(dst + (inner.left - r.left) * 4) & 15) != 0;
    if (misaligned)
        std::printf("unaligned memory pointer passed to ReadTexture\n");
    if (misaligned || inner.rempty()) {
        texels(r.top, r.bottom, r.left, r.right);
        return;
    }
    // The strips above, beside and below the inner part do not overlap it or each other, so each
    // texel is written once.
    texels(r.top, inner.top, r.left, r.right);
    for (int y = inner.top; y < inner.bottom; y++) {
        texels(y, y + 1, r.left, inner.left);
        texels(y, y + 1, inner.right, r.right);
    }
    texels(inner.bottom, r.bottom, r.left, r.right);
    f.readTexture(*this, off, inner, dst + dstpitch * (inner.top - r.top) + (inner.left - r.left) * 4, dstpitch, TEXA);
}

void GSLocalMemory::SaveBMP(const std::string& path, u32 bp, u32 bw, u32 psm, int w, int h, int x, int y) {
    // An empty size or a failed allocation ends the dump silently, without writing a picture.
    if (w <= 0 || h <= 0)
        return;
    u32* bits = static_cast<u32*>(_aligned_malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 32));
    if (!bits)
        return;
    const readPixel rp = m_psm[psm & 63].readPixel;
    // Values are stored as the format's reader returns them, without expansion: a 16-bit pixel
    // stays in the low half of its word and a palette format yields its index.
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            bits[j * w + i] = (this->*rp)(x + i, y + j, bp & 0x3FFF, bw & 63);
    const GSPng::Format fmt = GSConfig.GetFlag(71) ? GSPng::RGB_A_PNG : GSPng::RGB_PNG;
    GSPng::Save(fmt, path, reinterpret_cast<const u8*>(bits), w, h, w * 4, GSConfig.PngCompression);
    _aligned_free(bits);
}
