// Where a rectangle of one layout lies in a target of another: by whole pages when the two layouts
// allow it, by searching block addresses when they do not. Both searches keep their answers.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

using gstc::Psm;

// Plain XOR of the fields, so equal values cancel and swapping the two elements gives the same
// hash. Such collisions only cost time, since SurfaceOffsetKeyEqual compares every field in order.
size_t GSTextureCache::SurfaceOffsetKeyHash::operator()(const SurfaceOffsetKey& key) const {
    u64 h = 0;
    for (const SurfaceOffsetKeyElem& e : key.elems) {
        h ^= static_cast<u64>(e.psm) ^ static_cast<u64>(e.bp) ^ static_cast<u64>(e.bw);
        h ^= static_cast<u64>(static_cast<s64>(e.rect.x)) ^ static_cast<u64>(static_cast<s64>(e.rect.y)) ^
             static_cast<u64>(static_cast<s64>(e.rect.z)) ^ static_cast<u64>(static_cast<s64>(e.rect.w));
    }
    return static_cast<size_t>((h << 1) ^ 0x9E3779B9u);
}

bool GSTextureCache::SurfaceOffsetKeyEqual::operator()(const SurfaceOffsetKey& a, const SurfaceOffsetKey& b) const {
    for (int i = 0; i < 2; i++) {
        const SurfaceOffsetKeyElem& x = a.elems[i];
        const SurfaceOffsetKeyElem& y = b.elems[i];
        if (x.psm != y.psm || x.bp != y.bp || x.bw != y.bw || !(x.rect == y.rect))
            return false;
    }
    return true;
}

void GSTextureCache::InsertSurfaceOffset(const SurfaceOffsetKey& key, const SurfaceOffset& so) {
    // Emptied whole rather than evicted entry by entry: entries are cheap to recompute.
    if (m_surface_offset_cache.size() + 1 > MAX_SURFACE_OFFSETS)
        m_surface_offset_cache.clear();
    m_surface_offset_cache.emplace(key, so);
}

// Finds where layout A (element 0) lies inside layout B (element 1), in B's pixels rounded out to
// B's blocks. The rectangle is usable only when valid is set; failed searches can leave
// coordinates in it too.
GSTextureCache::SurfaceOffset GSTextureCache::ComputeSurfaceOffset(const SurfaceOffsetKey& key) {
    const SurfaceOffsetKeyElem& A = key.elems[0];
    const SurfaceOffsetKeyElem& B = key.elems[1];
    const GSPixelFormatInfo& ai = Psm(A.psm);
    const GSPixelFormatInfo& bi = Psm(B.psm);
    // Addresses are compared by block, so both rectangles first grow to whole blocks of their own
    // format.
    const GSVector4i a = gstc::AlignOutward(A.rect, ai.blockSize.x, ai.blockSize.y);
    const GSVector4i b = gstc::AlignOutward(B.rect, bi.blockSize.x, bi.blockSize.y);
    if (a.rempty() || b.rempty() || a.x < 0 || a.y < 0 || b.x < 0 || b.y < 0)
        return SurfaceOffset{};
    const GSOffset aoff = GSLocalMemory::GetOffset(A.bp, A.bw, A.psm);
    const GSOffset boff = GSLocalMemory::GetOffset(B.bp, B.bw, B.psm);
    const u32 a_end = aoff.bn(a.z - 1, a.w - 1);
    const u32 b_end = boff.bn(b.z - 1, b.w - 1);
    // Both ends are inclusive, and each must reach the higher of the two bases. Layouts that share
    // no block leave here without taking up a cache entry.
    if (!(a_end >= std::max(A.bp, B.bp) && b_end >= B.bp && b_end >= A.bp))
        return SurfaceOffset{};
    if (auto it = m_surface_offset_cache.find(key); it != m_surface_offset_cache.end())
        return it->second;

    SurfaceOffset so;
    // When A starts before B, the shared part begins at B's own corner and no search for a start
    // is needed.
    int vx = b.x, vy = b.y;
    bool start_found = true;
    if (A.bp >= B.bp) {
        start_found = false;
        int y = b.y, x = b.x;
        for (y = b.y; y < b.w && !start_found; y += bi.blockSize.y) {
            for (x = b.x; x < b.z; x += bi.blockSize.x) {
                // Block order inside a page is not linear, so the pixel position of A's base is
                // found by trying each block of B.
                if (boff.bn(x, y) == A.bp) {
                    vx = x;
                    vy = y;
                    start_found = true;
                    break;
                }
            }
        }
        if (!start_found)
            so.rect = GSVector4i(x, y, x, y);
    }
    if (start_found) {
        if (a_end < b_end) {
            bool end_found = false;
            for (int y = vy; y <= b.w && !end_found; y += bi.blockSize.y) {
                for (int x = vx; x <= b.z; x += bi.blockSize.x) {
                    // Here x and y are exclusive ends, which is why the loops run up to and
                    // including b.z and b.w. With 8x8 blocks and a start at (0, 0), the first
                    // block is tested at x = 8, y = 8 through pixel (7, 7).
                    if (boff.bn(x - 1, y - 1) == a_end) {
                        // An end equal to the start would leave no extent. One pixel more lets the
                        // alignment make a whole block of it: 8 to 9 becomes 8 to 16.
                        const int ex = x == vx ? x + 1 : x;
                        const int ey = y == vy ? y + 1 : y;
                        so.valid = true;
                        so.rect = gstc::AlignOutward(GSVector4i(vx, vy, ex, ey), bi.blockSize.x, bi.blockSize.y);
                        end_found = true;
                        break;
                    }
                }
            }
            if (!end_found)
                so.rect = GSVector4i(vx, vy, b.z, b.w);
        } else {
            // A runs to B's end or past it, so the answer is cut off at B's end.
            so.valid = true;
            so.rect = GSVector4i(vx, vy, b.z, b.w);
        }
    }
    // Failures are stored as well, which saves repeating a full scan that finds nothing.
    InsertSurfaceOffset(key, so);
    return so;
}

GSTextureCache::SurfaceOffset GSTextureCache::ComputeSurfaceOffset(u32 bp, u32 bw, u32 psm, const GSVector4i& r,
                                                                   const Target* t) {
    if (!t)
        return SurfaceOffset{};
    // The valid area is part of the key, so a target that has grown gets a fresh search instead of
    // the old answer.
    const SurfaceOffsetKey key{{{psm, bp, bw, r}, {static_cast<u32>(t->TEX0.PSM), static_cast<u32>(t->TEX0.TBP0), static_cast<u32>(t->TEX0.TBW), t->valid}}};
    SurfaceOffset so = ComputeSurfaceOffset(key);
    // The dirty list is not part of the key, so it is checked on every call, after the cached
    // answer, and a rejection is never stored.
    if (so.valid && !t->dirty.empty()) {
        // Where GS memory is newer than the target the answer cannot be used.
        const GSOffset toff = GSLocalMemory::GetOffset(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM);
        const u32 f0 = toff.bn(so.rect.x, so.rect.y);
        const u32 f1 = toff.bn(so.rect.z - 1, so.rect.w - 1);
        for (const GSDirtyRect& d : t->dirty) {
            const GSOffset doff = GSLocalMemory::GetOffset(t->TEX0.TBP0, d.buffer_width, d.psm);
            const u32 s = doff.bn(d.rect.x, d.rect.y);
            const u32 e = doff.bn(d.rect.z - 1, d.rect.w - 1);
            // Block ranges are compared, not rectangles, so one common block is enough: an answer
            // over 0x100-0x11F is dropped for a dirty range of 0x11F-0x130.
            if (f1 >= f0 && s <= e && s <= f1 && e >= f0)
                return SurfaceOffset{};
        }
    }
    return so;
}

GSTextureCache::SurfaceOffset GSTextureCache::ComputeSurfaceOffset(const GSOffset& off, const GSVector4i& r,
                                                                   const Target* t) {
    // Turns a width in pages into units of 64 pixels. For pages 128 pixels wide the shift is 1, so
    // 5 pages become 10; for 64 it changes nothing.
    const u32 bw = off.m_bwPg << (Psm(off.m_psm).pageWidthShift - 6);
    return ComputeSurfaceOffset(off.m_bp, bw, off.m_psm, r, t);
}

// Decides from the layouts alone whether r can be carried over by pages; no target is consulted
// and nothing is searched.
bool GSTextureCache::CanTranslate(u32 bp, u32 bw, u32 spsm, GSVector4i r, u32 dbp, u32 dpsm, u32 dbw) {
    const u32 bw1 = std::max<u32>(bw, 1), dbw1 = std::max<u32>(dbw, 1);
    const GSVector2i spg = Psm(spsm).pageSize;
    const int sw = static_cast<int>(bw1) * 64;
    const int spgw = sw / spg.x;
    const int dpgw = static_cast<int>(dbw1) * 64 / Psm(dpsm).pageSize.x;
    const bool same_bpp = Psm(spsm).bitsPerPixel == Psm(dpsm).bitsPerPixel;
    const int width = r.z - r.x, height = r.w - r.y;
    // A page is 32 blocks, so a base on a multiple of 32 starts a page. Equal bases line up
    // whatever their value.
    const bool aligned_base = (bp % 32) == 0 || bp == dbp;
    const bool A = aligned_base || (bw1 == dbw1 && same_bpp);
    // Stricter than A: a rectangle that cuts through pages needs equal pixel sizes, as positions
    // inside a page differ between sizes.
    const bool B = same_bpp && (aligned_base || bw1 == dbw1);
    // At most one page high, with source rows no longer in pages than the target's.
    const bool fits = spgw <= dpgw && width <= sw && height <= spg.y;
    if (r.x % spg.x == 0 && r.y % spg.y == 0) {
        if (r.z <= spg.x && r.w <= spg.y)
            return A;
        // Several whole pages stay together when both rows hold equally many pages, when full
        // source rows are taken, or when the piece fits in one page row.
        return A && (spgw == dpgw || (r.x == 0 && r.z == sw) || fits);
    }
    if (fits)
        return B;
    return same_bpp && A && spgw == dpgw;
}

GSVector4i GSTextureCache::TranslateAlignedRectByPage(Target* t, u32 bp, u32 psm, u32 bw, GSVector4i rect,
                                                      bool allow_uneven) {
    return TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM, t->valid, bp, psm, bw,
                                      rect, allow_uneven);
}

// Returns the rectangle in the target's pixels; an all-zero result means it could not be
// translated. Page and block positions are converted first, then the base's offset is added, and
// last come the cases where the two layouts hold different numbers of pages per row.
GSVector4i GSTextureCache::TranslateAlignedRectByPage(u32 tbp, u32 tend, u32 tbw, u32 tpsm, GSVector4i t_valid,
                                                      u32 bp, u32 psm, u32 bw, GSVector4i rect, bool allow_uneven) {
    const GSPixelFormatInfo& ti = Psm(tpsm);
    const GSPixelFormatInfo& ri = Psm(psm);
    const int TPx = ti.pageSize.x, TPy = ti.pageSize.y, TBx = ti.blockSize.x, TBy = ti.blockSize.y;
    const int RPx = ri.pageSize.x, RPy = ri.pageSize.y, RBx = ri.blockSize.x, RBy = ri.blockSize.y;
    const int tbw1 = static_cast<int>(std::max<u32>(tbw, 1));
    const int t_w = tbw1 * 64;
    const int t_pgw = std::max(1, t_w / TPx);
    const int bw1 = static_cast<int>(std::max<u32>(bw, 1));
    const int r_w = bw1 * 64;
    const int r_pgw0 = r_w / RPx;
    const int r_pgw = std::max(1, r_pgw0);
    // A target that wraps past the end of memory has its end below its base. With tbp 0x3F00 and
    // tend 0x00FF, a bp of 0x0020 becomes 0x4020, which is 0x120 blocks or 9 pages into the
    // target.
    const u32 bpw = (tend < tbp && bp < tend) ? bp + 0x4000 : bp;
    const int off = static_cast<int>(bpw) - static_cast<int>(tbp);
    const int page_off = off >> 5;
    const bool aligned = (off & 31) == 0;
    const bool same_bpp = ri.bitsPerPixel == ti.bitsPerPixel;
    // Truncated toward zero: a layout starting before the target moves back along the row.
    const int col = page_off % tbw1;
    const int row = page_off / tbw1;
    // With 64x32 pages and tbw 10, a base 12 pages in gives column 2 and row 1, a shift of (128,
    // 32).
    auto add_page_offset = [&](GSVector4i v) {
        return GSVector4i(v.x + col * TPx, v.y + row * TPy, v.z + col * TPx, v.w + row * TPy);
    };
    auto fit = [&](GSVector4i v) {
        if (v.z <= t_w)
            return v;
        if (v.x < t_w) {
            // Starts in this row but runs over its right edge: the result is widened to that edge
            // and made a page row taller to take in the part that continues below.
            v.z = t_pgw * TPx;
            v.w += TPy;
        } else {
            // Wholly past the right edge: the same pages are at the start of the next page row. At
            // a width of 640, x 640-704 becomes 0-64.
            v.x -= t_w;
            v.z -= t_w;
            v.y += TPy;
            v.w += TPy;
        }
        return v;
    };

    GSVector4i V;
    if (same_bpp && aligned) {
        V = rect;
        if (t_pgw == r_pgw)
            return fit(add_page_offset(V));
    } else {
        // On a page boundary whole pages correspond between formats, otherwise only blocks do, so
        // the rectangle is rounded out to that unit.
        const int ux = aligned ? RPx : RBx, uy = aligned ? RPy : RBy;
        const GSVector4i a = gstc::AlignOutward(rect, ux, uy);
        // Whole pages and the blocks left over are converted separately, since a page covers the
        // same memory in both formats but not the same pixels. From 64-high to 32-high pages, y =
        // 64 is one page and becomes 32.
        auto conv = [](int c, int P, int Bk, int TP, int TB, bool up) {
            const int page = c / P, rem = c % P;
            const int blocks = up ? (rem + Bk - 1) / Bk : rem / Bk;
            return page * TP + blocks * TB;
        };
        V = GSVector4i(conv(a.x, RPx, RBx, TPx, TBx, false), conv(a.y, RPy, RBy, TPy, TBy, false),
                       conv(a.z, RPx, RBx, TPx, TBx, true), conv(a.w, RPy, RBy, TPy, TBy, true));
        if (V.z <= V.x || V.w <= V.y) {
            Console.WriteLn("Error translating rect");
            return GSVector4i();
        }
        // Equal pixel sizes in this branch mean the base is off a page boundary, so page
        // arithmetic can't place it and its block has to be looked up.
        if (same_bpp && (bw1 == tbw1 || bw1 == 1)) {
            const SurfaceOffsetKey key{{{psm, bpw, bw, rect}, {tpsm, tbp, tbw, t_valid}}};
            if (auto it = m_surface_offset_cache.find(key); it != m_surface_offset_cache.end()) {
                const GSVector4i o = it->second.rect;
                // Only the corner of the stored rectangle is used, as a shift for V.
                V = GSVector4i(std::max(V.x + o.x, 0), std::max(V.y + o.y, 0), std::max(V.z + o.x, 0),
                               std::max(V.w + o.y, 0));
            } else if (r_pgw0 > 0) {
                const GSOffset loff = GSLocalMemory::GetOffset(tbp, bw, psm);
                bool found = false;
                // The scan starts at the page row the offset falls in, skipping the rows above.
                // The check on r_pgw0 keeps this division from being by zero.
                for (int y = (page_off / r_pgw0) * RPy; y <= 2047 && !found; y += RBy) {
                    for (int x = 0; x < r_w; x += RBx) {
                        // The mask undoes the 0x4000 that may have been added to bpw, as the
                        // search compares wrapped block numbers.
                        if (loff.bn(x, y) == (bpw & 0x3FFF)) {
                            InsertSurfaceOffset(key, SurfaceOffset{true, GSVector4i(x, y, 0, 0)});
                            V = GSVector4i(std::max(V.x + x, 0), std::max(V.y + y, 0), std::max(V.z + x, 0),
                                           std::max(V.w + y, 0));
                            found = true;
                            break;
                        }
                    }
                }
            }
        }
        if (t_pgw == r_pgw)
            return fit(aligned ? add_page_offset(V) : V);
    }

    // Different page widths.
    const int cx = V.x / TPx, cy = V.y / TPy;
    // The rectangle relative to the page that holds its corner; that page itself is counted in p
    // below.
    const GSVector4i W(V.x - cx * TPx, V.y - cy * TPy, V.z - cx * TPx, V.w - cy * TPy);
    const int h = V.w - V.y;
    GSVector4i res;
    if (bw == 0) {
        res.x = W.z > TPx ? 0 : W.x;
        res.z = W.z > TPx ? TPx : W.z;
        res.y = W.w > TPy ? 0 : W.y;
        res.w = W.w > TPy ? TPy : W.w;
        return fit(res);
    }
    // Page number of the corner counted from the target's base, along the source's rows. With
    // page_off 3, two source pages per row and a corner in page (1, 4), p is 3 + 8 + 1 = 12:
    // column 2, row 1 of a target ten pages wide.
    const int p = page_off + cy * r_pgw + cx;
    // A rectangle inside one page is placed exactly below, at its own rows of the page: the stacked
    // pages are placed whole.
    if (r_pgw0 <= 1 && !(W.z <= TPx && W.w <= TPy)) {
        // The column of the page that holds the corner, as the row is: a rectangle that starts below
        // the layout's first page is not in the base's column.
        const int n = std::max(1, h / TPy);
        const int pcol = p % t_pgw;
        // Pages stacked in a one-page-wide source lie side by side in the target. Three of them
        // from column 2 take columns 2 to 4 of one page row; a run that would pass the row's end
        // goes on to the cases below.
        if (pcol + n <= tbw1) {
            res.x = W.x + pcol * TPx;
            res.z = res.x + n * TPx;
            res.y = (p / t_pgw) * TPy;
            res.w = res.y + TPy;
            return fit(res);
        }
    }
    if ((r_pgw + col <= tbw1 && h <= TPy) || (V.z - V.x <= TPx && h <= TPy)) {
        // One page row or less: the piece keeps its place within the page and only the page moves.
        const int c = p % t_pgw, rr = p / t_pgw;
        return fit(GSVector4i(W.x + c * TPx, W.y + rr * TPy, W.z + c * TPx, W.w + rr * TPy));
    }
    if ((W.z - W.x) / TPx == r_pgw) {
        if (!allow_uneven && GSConfig.TextureInsideRt <= 1) {
            Console.WriteLn(
                "Uneven pages mess up sbp %x dbp %x spgw %d dpgw %d src fmt %d dst fmt %d src_rect %d, %d, %d, %d draw %lld",
                bpw, tbp, r_pgw, t_pgw, psm, tpsm, W.x, W.y, W.z, W.w, static_cast<long long>(GSState::s_n));
            return GSVector4i();
        }
        int rows = r_pgw * ((W.w - W.y) / TPy);
        // Full source rows are repacked into target rows, rounded up. Three rows of 4 pages are 12
        // pages, which need 2 rows of a target ten pages wide; the result spans the full width
        // because the pages break across rows.
        rows = ((rows + t_pgw - 1) / t_pgw * t_pgw) / t_pgw;
        res.x = 0;
        res.z = t_pgw * TPx;
        res.y = (p / t_pgw) * TPy;
        res.w = res.y + rows * TPy;
        return fit(res);
    }
    // Neither a row, a page nor whole rows: column and row both from the corner's page.
    res.x = (p % t_pgw) * TPx;
    res.y = (p / t_pgw) * TPy;
    // The left and top go to the page's edge while the right and bottom keep their distance from
    // it, so the result can be larger than the rectangle but doesn't cut it.
    res.z = W.z + res.x;
    res.w = W.w + res.y;
    return fit(res);
}
