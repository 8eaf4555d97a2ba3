/*
 * Turns a rectangle of a buffer into the set of GS memory pages it touches: the storage mode gives
 * the page size in pixels, the rectangle is cut into page rows and columns, and each cell's page
 * number goes into the set.
 */
#include "gs/gl/gs_gl_pages.h"

#include <algorithm>

PageGeometry pageGeometry(uint32_t psm) {
    if (psm == 0x13) return {128, 64};
    if (psm == 0x14) return {128, 128};
    // The mask lets modes that differ only in bit 7 share a geometry: 0xBA becomes 0x3A, 64 by 64.
    const uint32_t low = psm & 0x7F;
    if (low > 0x3A) return {64, 32};
    if (low == 0x02 || low == 0x0A || low == 0x32 || low == 0x3A) return {64, 64};
    return {64, 32};
}

PageSet rectPages(uint32_t basePage, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PageSet pages;
    const PageGeometry g = pageGeometry(psm);
    const int32_t w = static_cast<int32_t>(g.width), h = static_cast<int32_t>(g.height);
    // Truncating division: a last coordinate of -1 still lands in row or column 0.
    const int32_t firstRow = std::max(y0, 0) / h, lastRow = y1 / h;
    const int32_t firstColumn = std::max(x0, 0) / w, lastColumn = x1 / w;
    if (firstRow > lastRow || firstColumn > lastColumn) return pages;
    // A buffer narrower than a page keeps one page per row: 64 / 128 is 0, raised to 1.
    const int32_t perRow = std::max<int32_t>(1, static_cast<int32_t>(bw * 64) / w);
    const int32_t endColumn = std::min(lastColumn, perRow - 1);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = firstColumn; c <= endColumn; ++c)
            pages.add(static_cast<uint32_t>(basePage + static_cast<uint32_t>(r * perRow + c)) & 511);
        // A rectangle taller than memory covers every page long before its last row.
        if (r - firstRow >= 512) break;
    }
    return pages;
}
