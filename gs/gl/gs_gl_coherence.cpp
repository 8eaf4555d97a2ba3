// GSGLRenderer's coherence with GS memory: target pixels go back into the CPU image whenever the CPU side
// is about to read or write GS memory. Writing back never ends ownership; only a CPU write does.
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_mem.h"

namespace {

using Impl = GSGLRenderer::Impl;
using Clock = std::chrono::steady_clock;

// Copies render target pixels from GL into the page layout of GS memory, either into vram itself
// or into a composed image. writePages is the common path: it finds the rows that the wanted pages
// cover, calls readback when the target's host copy is older than its version or lacks those rows,
// then stores pixel by pixel through the format's layout. Pages changed in vram this way join
// composedStale, so composed can refresh just those. syncAsync goes round the host copies and
// delivers its pixels one call later. A CPU write is bracketed by PrepareVramWrite before it and
// VramWritten after it.
double msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1e6;
}

// Being present is enough: a variable set to 0 or to nothing still turns its switch on. The
// callers below keep the answer in a static, so a change while running has no effect.
bool switchSet(const char* name) { return std::getenv(name) != nullptr; }

bool traceReadback() {
    static const bool on = switchSet("KIVO_GL_TRACE_READBACK");
    return on;
}
bool fullViewCopy() {
    static const bool on = switchSet("KIVO_GL_FULL_VIEW_COPY");
    return on;
}
bool slowSwizzle() {
    static const bool on = switchSet("KIVO_GL_SLOW_SWIZZLE");
    return on;
}
bool checkSwizzle() {
    static const bool on = switchSet("KIVO_GL_CHECK_SWIZZLE");
    return on;
}

// Compares the whole value, so a psm that carries bit 0x80 is not a depth target here, even when
// its low six bits name a depth format.
bool isDepthTarget(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

// Byte offset inside an 8 KiB page of each pixel of a PSMCT32 page, by row and column.
const std::array<std::array<uint16_t, 64>, 32>& ct32PageOffsets() {
    static const auto table = [] {
        // The tables read below have to be filled before the first lookup, and the static
        // initialiser makes sure this runs once.
        GSMem::InitLookupTables();
        std::array<std::array<uint16_t, 64>, 32> t{};
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                t[y][x] = static_cast<uint16_t>(
                    (GSMem::BlockTableC32[(y / 8) * 8 + x / 8] * 64 + GSMem::ColumnTable32[(y % 8) * 8 + x % 8]) * 4);
        return t;
    }();
    return table;
}

// Packs 8-bit channels into 5:5:5:1 by dropping the low three bits of each colour and keeping the
// top bit of alpha: 0x80FF8040 gives red 8, green 16, blue 31 and alpha 1, which is 0xFE08.
uint32_t to16(uint32_t c) {
    return ((c >> 3) & 0x1F) | ((c >> 11) & 0x1F) << 5 | ((c >> 19) & 0x1F) << 10 | (c >> 31) << 15;
}

// Turns GL's 0 to 1 depth into the format's integer, rounded to nearest. It works in double
// because a float cannot hold every 32-bit value: 0.5 in a 16-bit format gives 32768.
uint32_t depthValue(float d, uint32_t psm) {
    const double scaled = static_cast<double>(d) * (psm == 0x30 ? 4294967296.0 : psm == 0x31 ? 16777216.0 : 65536.0);
    // Written as a negated test so that NaN also ends up as 0 and does not reach the integer cast.
    if (!(scaled > 0.0)) return 0;
    const double z = scaled + 0.5;
    // A depth at or above the format's range (1.0 is 2^24 in a 24-bit buffer) is its largest value, as
    // the GS clamps Z to the buffer's format: masked, 1.0 would store 0, the nearest depth there is.
    const double largest = psm == 0x30 ? 4294967295.0 : psm == 0x31 ? 16777215.0 : 65535.0;
    return z >= largest ? static_cast<uint32_t>(largest) : static_cast<uint32_t>(z);
}

// The first and last texture rows of a target that `pages` cover; last < first when none lie inside.
void pageRows(const Impl::Target& t, const PageSet& pages, int32_t& first, int32_t& last) {
    const PageGeometry g = pageGeometry(t.psm);
    // A target narrower than one page of its format would give 0 here, and the division below
    // would fail.
    const uint32_t perRow = std::max(1u, t.fbw * 64 / g.width);
    first = INT32_MAX;
    last = -1;
    pages.forEach([&](uint32_t p) {
        // Page numbers wrap at 512, so the distance from the target's first page is masked: with
        // fbp 500 and ten 32-pixel-high pages per row, page 4 is 16 pages on, in page row 1, which
        // covers rows 32 to 63.
        const int32_t row = static_cast<int32_t>(((p - t.fbp) & 511) / perRow);
        first = std::min(first, row * static_cast<int32_t>(g.height));
        last = std::max(last, row * static_cast<int32_t>(g.height) + static_cast<int32_t>(g.height) - 1);
    });
    // The host buffers hold 1024 rows. Pages that lie wholly below them leave last smaller than
    // first, which callers take as nothing to do.
    last = std::min(last, 1023);
}

}  // namespace

// Writes each pixel through GSMem's address functions, for any of the four plain colour formats.
// pixels points at the data of rowFirst and not of row 0, in this function and in the fast one.
void Impl::writeColourPagesSlow(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                                int32_t rowFirst, int32_t rowLast) {
    const uint32_t rowWidth = t.fbw * 64;
    const PageGeometry g = pageGeometry(t.psm);
    const uint32_t perRow = rowWidth / g.width;
    // A page holds 32 blocks, and the GSMem functions take their base in blocks.
    const uint32_t bp = t.fbp * 32;
    for (int32_t y = rowFirst; y <= rowLast; ++y) {
        const uint32_t* row = pixels + static_cast<size_t>(y - rowFirst) * rowWidth;
        const uint32_t uy = static_cast<uint32_t>(y);
        for (uint32_t x = 0; x < rowWidth;) {
            const uint32_t page = (t.fbp + perRow * (uy / g.height) + x / g.width) & 511;
            if (!pages.has(page)) {
                // The rest of this page's span on the row is unwanted too, so x goes to the next
                // page boundary: from 64 to 128 with 64-pixel pages.
                x = (x / g.width + 1) * g.width;
                continue;
            }
            const uint32_t c = row[x];
            if (t.psm == 0x02)
                GSMem::WriteCT16(image, bp, t.fbw, x, uy, to16(c));
            else if (t.psm == 0x0A)
                GSMem::WriteCT16S(image, bp, t.fbw, x, uy, to16(c));
            else if (t.psm == 0x01)
                GSMem::WriteCT24(image, bp, t.fbw, x, uy, c & 0xFFFFFF);
            else
                GSMem::WriteCT32(image, bp, t.fbw, x, uy, c);
            ++x;
        }
    }
}

// Does the work of the slow version for psm 0x00 and 0x01 alone, whose pages are 64 by 32 pixels
// in one shared layout. It tests the page once per 64 pixels and takes byte offsets from the
// table.
void Impl::writeColourPagesFast(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                                int32_t rowFirst, int32_t rowLast) {
    const uint32_t rowWidth = t.fbw * 64;
    const auto& offsets = ct32PageOffsets();
    for (int32_t y = rowFirst; y <= rowLast; ++y) {
        const uint32_t firstPage = t.fbp + t.fbw * (static_cast<uint32_t>(y) / 32);
        const auto& rowOffsets = offsets[static_cast<uint32_t>(y) % 32];
        const uint32_t* row = pixels + static_cast<size_t>(y - rowFirst) * rowWidth;
        for (uint32_t k = 0; k < t.fbw; ++k) {
            const uint32_t page = (firstPage + k) & 511;
            if (!pages.has(page)) continue;
            uint8_t* out = image + static_cast<size_t>(page) * 8192;
            const uint32_t* in = row + 64 * k;
            if (t.psm == 0x00) {
                for (uint32_t x = 0; x < 64; ++x) std::memcpy(out + rowOffsets[x], &in[x], 4);
            } else {
                for (uint32_t x = 0; x < 64; ++x) {
                    uint32_t word;
                    std::memcpy(&word, out + rowOffsets[x], 4);
                    // A 24-bit pixel owns just the low three bytes; the top byte of the word may
                    // hold another format's data and has to survive.
                    word = (word & 0xFF000000u) | (in[x] & 0xFFFFFFu);
                    std::memcpy(out + rowOffsets[x], &word, 4);
                }
            }
        }
    }
}

void Impl::writeColourPages(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                            int32_t rowFirst, int32_t rowLast) {
    // The offset table describes the 32-bit layout, so the 16-bit formats have to go the slow way.
    if ((t.psm != 0x00 && t.psm != 0x01) || slowSwizzle()) {
        writeColourPagesSlow(t, image, pages, pixels, rowFirst, rowLast);
        return;
    }
    std::vector<uint8_t> check;
    // The copy is taken before the fast write so that both versions start from the same bytes. The
    // comparison then spans all of GS memory and also catches a write that landed in a wrong page.
    if (checkSwizzle()) check.assign(image, image + GSMem::kMemoryBytes);
    writeColourPagesFast(t, image, pages, pixels, rowFirst, rowLast);
    if (check.empty()) return;
    writeColourPagesSlow(t, check.data(), pages, pixels, rowFirst, rowLast);
    size_t differ = 0;
    for (size_t i = 0; i < check.size(); ++i) differ += check[i] != image[i];
    static int printed = 0;
    if (printed < 20) {
        ++printed;
        std::fprintf(stderr, "[gl:swizzle-check] psm 0x%x fbp %u bw %u rows %d-%d: %zu bytes differ\n", t.psm, t.fbp,
                     t.fbw, rowFirst, rowLast, differ);
    }
}

// Fetches the given rows into the target's host copy and records which rows and which version it
// now holds. Depth goes to hostDepth, with hostMarks beside it for formats that mark drawn pixels,
// and everything else to hostColour.
void Impl::readback(Target& t, int32_t rowFirst, int32_t rowLast) {
    // The pending batch may draw into this target, so it has to be issued before the pixels are
    // read. The clocks start after it and leave its time out.
    flush();
    const auto t0 = Clock::now();
    ++readbacks;
    char key[64];
    std::snprintf(key, sizeof key, "%s/%02x", phase, t.psm);
    ReadbackCause& cause = readbackCauses[key];
    ++cause.count;
    const auto t1 = Clock::now();
    if (traceReadback())
        std::fprintf(stderr, "[gl:readback] %s target fbp %u fbw %u psm 0x%x rows %d-%d\n", phase, t.fbp, t.fbw,
                     t.psm, rowFirst, rowLast);
    // Rows already held for this version stay valid, so the read grows to one range around both.
    // With rows 0 to 63 held and 128 to 191 wanted, it fetches 0 to 191, since a single first and
    // last cannot describe a gap. After a version change the old rows are stale and the range
    // starts afresh.
    if (t.version == t.hostVersion) {
        rowFirst = std::min(rowFirst, t.hostRowFirst);
        rowLast = std::max(rowLast, t.hostRowLast);
    }
    const bool depth = isDepthTarget(t.psm);
    const bool marks = marksDepth(t.psm);
    if (t.readFramebuffer == 0) {
        g_gl.GenFramebuffers(1, &t.readFramebuffer);
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, t.readFramebuffer);
        const GLenum attachment =
            marks ? GL_DEPTH_STENCIL_ATTACHMENT : depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
        g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, t.texture, 0);
        // There is no colour attachment to read from in this framebuffer.
        if (depth) g_gl.ReadBuffer(GL_NONE);
    }
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, t.readFramebuffer);
    const size_t width = static_cast<size_t>(t.fbw) * 64;
    const GLsizei rows = rowLast - rowFirst + 1;
    if (depth) {
        // Sized for the full 1024 rows whatever the range, so a pixel is found at y * width + x in
        // every host buffer.
        t.hostDepth.resize(width * 1024);
        g_gl.ReadPixels(0, rowFirst, static_cast<GLsizei>(width), rows, GL_DEPTH_COMPONENT, GL_FLOAT,
                        t.hostDepth.data() + static_cast<size_t>(rowFirst) * width);
        if (marks) {
            t.hostMarks.resize(width * 1024);
            g_gl.ReadPixels(0, rowFirst, static_cast<GLsizei>(width), rows, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                            t.hostMarks.data() + static_cast<size_t>(rowFirst) * width);
        }
    } else {
        t.hostColour.resize(width * 1024);
        g_gl.ReadPixels(0, rowFirst, static_cast<GLsizei>(width), rows, GL_RGBA, GL_UNSIGNED_BYTE,
                        t.hostColour.data() + static_cast<size_t>(rowFirst) * width);
    }
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    t.hostRowFirst = rowFirst;
    t.hostVersion = t.version;
    t.hostRowLast = rowLast;
    cause.ms += msSince(t1);
    readbackMs += msSince(t0);
}

// Stores the target's pixels for the given pages into image, which may be vram or a full-size copy
// of it. Ownership and the stale sets are left to the caller.
void Impl::writePages(Target& t, uint8_t* image, const PageSet& pages) {
    int32_t first, last;
    pageRows(t, pages, first, last);
    if (pages.empty() || last < first) return;
    // Reading back stalls on the GPU, so it is skipped while the host copy has the current version
    // and covers the rows.
    if (t.version != t.hostVersion || t.hostRowFirst > first || t.hostRowLast < last) readback(t, first, last);
    const size_t rowWidth = static_cast<size_t>(t.fbw) * 64;
    // The plain colour formats share the page-table walk of the presentation path.
    if (t.psm == 0x00 || t.psm == 0x01 || t.psm == 0x02 || t.psm == 0x0A) {
        // The pointer is moved to row first because writeColourPages expects its data to begin
        // there.
        writeColourPages(t, image, pages, t.hostColour.data() + static_cast<size_t>(first) * rowWidth, first, last);
        return;
    }
    const PageGeometry g = pageGeometry(t.psm);
    const uint32_t perRow = static_cast<uint32_t>(rowWidth) / g.width;
    const uint32_t bp = t.fbp * 32;
    const bool depth = isDepthTarget(t.psm);
    const bool marks = marksDepth(t.psm);
    // The low six bits choose the memory layout while the full psm chooses the source: 0xB1 would
    // take its pixels from hostColour and store them in the layout of 0x31.
    const GSMem::Writer write = GSMem::writerFor(t.psm & 0x3F);
    for (int32_t y = first; y <= last; ++y) {
        const uint32_t uy = static_cast<uint32_t>(y);
        for (uint32_t x = 0; x < rowWidth;) {
            const uint32_t page = (t.fbp + perRow * (uy / g.height) + x / g.width) & 511;
            if (!pages.has(page)) {
                x = (x / g.width + 1) * g.width;
                continue;
            }
            const size_t i = static_cast<size_t>(y) * rowWidth + x;
            uint32_t v;
            if (marks && t.hostMarks[i] == 0) {
                // No draw wrote this pixel since it was loaded from GS memory, which holds all its bits.
                v = GSMem::ReadZ32(vram, bp, t.fbw, x, uy);
            } else if (depth) {
                v = depthValue(t.hostDepth[i], t.psm);
            } else {
                const uint32_t c = t.hostColour[i];
                const uint32_t low = t.psm & 0x0F;
                // The low digit of the format gives the pixel size: 0 is 32 bits, 1 is 24 bits,
                // anything else is packed to 16.
                v = low == 0 ? c : low == 1 ? (c & 0xFFFFFF) : to16(c);
            }
            write(image, bp, t.fbw, x, uy, v);
            ++x;
        }
    }
}

// Returns GS memory as it would look with the targets' owned pages written back, leaving vram
// untouched. Pixels of except are left out. The result is either vram itself or the shared
// composedImage, which later calls overwrite, so callers should not hold on to it or write through
// it.
uint8_t* Impl::composed(const PageSet& pages, const Target* except) {
    generation += 1;
    bool involved = false;
    for (const auto& [key, t] : targets)
        if (t.get() != except && t->ownedPages.intersects(pages)) involved = true;
    // Leaving here keeps composedStale as it is, so the pages in it are still refreshed by the
    // next call that needs the image.
    if (!involved) return vram;
    // The first use needs a full copy. Later ones restore just the pages that are marked stale or
    // that targets covered last time, since those no longer match vram.
    if (composedImage.size() != GSMem::kMemoryBytes || fullViewCopy()) {
        composedImage.assign(vram, vram + GSMem::kMemoryBytes);
    } else {
        (composedStale | composedFromTargets).forEach([&](uint32_t p) {
            std::memcpy(composedImage.data() + static_cast<size_t>(p) * 8192, vram + static_cast<size_t>(p) * 8192,
                        8192);
        });
    }
    composedStale = PageSet{};
    composedFromTargets = PageSet{};
    for (auto& [key, t] : targets) {
        if (t.get() == except) continue;
        const PageSet owned = pages & t->ownedPages;
        if (owned.empty()) continue;
        writePages(*t, composedImage.data(), owned);
        composedFromTargets |= owned;
    }
    return composedImage.data();
}

// Uses two slots in turn: a call finishes the request in the other slot, then starts a new one in
// its own. Starting with slot 0, the first call fills 0, the second delivers 0 and fills 1. It
// returns true when earlier pixels reached vram.
bool Impl::syncAsync(const PageSet& pages) {
    static thread_local std::vector<uint32_t> host;
    bool result = false;
    AsyncReadback& done = asyncReadbacks[1 - asyncSlot];
    if (done.pending) {
        const auto start = Clock::now();
        // Waits at most one second. The flush bit sends the fence to the GPU, without which it
        // might not signal.
        g_gl.ClientWaitSync(done.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        g_gl.DeleteSync(done.fence);
        done.fence = nullptr;
        Target& t = *done.target;
        const size_t texels = static_cast<size_t>(done.rowLast - done.rowFirst + 1) * t.fbw * 64;
        g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, done.buffer);
        const void* mapped = g_gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(texels * 4),
                                                 GL_MAP_READ_BIT);
        if (mapped) {
            if (host.size() < texels) host.resize(texels);
            std::memcpy(host.data(), mapped, texels * 4);
            result = true;
            // Pages the target lost since the request now belong to someone else.
            const PageSet still = done.pages & t.ownedPages;
            writeColourPages(t, vram, still, host.data(), done.rowFirst, done.rowLast);
            // vram changed under these pages, so the composed image has to copy them again.
            composedStale |= still;
            g_gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // The slot is released even when mapping failed; that request is then dropped and the
        // result stays false.
        done.pending = false;
        readbackMs += msSince(start);
    }

    Target* chosen = nullptr;
    uint32_t most = 0;
    for (auto& [key, t] : targets) {
        // The request reads RGBA bytes and delivers them through writeColourPages, which has no
        // case for these formats.
        if (isDepthTarget(t->psm) || (t->psm & 0x80)) continue;
        const uint32_t n = (pages & t->ownedPages).count();
        // One target is served per call, the one owning most of the pages. A tie keeps the earlier
        // one, and a target owning none is not chosen.
        if (n > most) {
            most = n;
            chosen = t.get();
        }
    }
    if (chosen) {
        flush();
        AsyncReadback& slot = asyncReadbacks[asyncSlot];
        slot.target = chosen;
        slot.pages = pages & chosen->ownedPages;
        pageRows(*chosen, slot.pages, slot.rowFirst, slot.rowLast);
        if (slot.rowLast >= slot.rowFirst) {
            const GLsizei width = static_cast<GLsizei>(chosen->fbw * 64);
            const GLsizei rows = slot.rowLast - slot.rowFirst + 1;
            if (slot.buffer == 0) g_gl.GenBuffers(1, &slot.buffer);
            g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
            // Allocating anew fits the buffer to this request's rows, four bytes per pixel.
            g_gl.BufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width) * rows * 4, nullptr, GL_STREAM_READ);
            if (chosen->readFramebuffer == 0) {
                g_gl.GenFramebuffers(1, &chosen->readFramebuffer);
                g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, chosen->readFramebuffer);
                g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, chosen->texture, 0);
            }
            g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, chosen->readFramebuffer);
            // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the
            // call need not wait for the pixels.
            g_gl.ReadPixels(0, slot.rowFirst, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            // Unbound at once, because readback passes real pointers to ReadPixels and GL would
            // take them as offsets into this buffer.
            g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            // Placed after the read, so its signal means that the copy has finished.
            slot.fence = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            slot.pending = true;
        }
    }
    // The slots swap even when nothing was started, so the next call looks at the slot this one
    // could have filled.
    asyncSlot = 1 - asyncSlot;
    return result;
}

void GSGLRenderer::SyncToVram(const PageSet& pages, const char* cause) {
    Impl& s = *impl_;
    // The cause becomes the phase name under which readback files its count and time.
    PhaseScope scope(s.phase, cause);
    for (auto& [key, t] : s.targets) {
        const PageSet owned = pages & t->ownedPages;
        if (owned.empty()) continue;
        s.writePages(*t, s.vram, owned);
        s.composedStale |= owned;
    }
}

void GSGLRenderer::SyncAllToVram(const char* cause) {
    Impl& s = *impl_;
    PhaseScope scope(s.phase, cause);
    for (auto& [key, t] : s.targets) {
        if (t->ownedPages.empty()) continue;
        const PageSet owned = t->ownedPages;
        s.writePages(*t, s.vram, owned);
        s.composedStale |= owned;
    }
}

// Overwrites just the owned pages, so the caller provides the rest of a full-size image.
// composedStale is not touched, as vram does not change unless image is vram.
void GSGLRenderer::CopyOwnedTo(uint8_t* image) {
    Impl& s = *impl_;
    for (auto& [key, t] : s.targets)
        if (!t->ownedPages.empty()) s.writePages(*t, image, t->ownedPages);
}

// Call before the CPU stores a rectangle, with x1 and y1 inclusive. Pages it covers in part are
// written back first, so that the pixels around the rectangle are current in vram. Pages it covers
// whole need nothing, as each of their bytes is about to be replaced.
void GSGLRenderer::PrepareVramWrite(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1,
                                    int32_t y1) {
    Impl& s = *impl_;
    const PageSet pages = RectPages(bp, bw, psm, x0, y0, x1, y1);
    const PageGeometry g = pageGeometry(psm);
    const int32_t w = static_cast<int32_t>(g.width), h = static_cast<int32_t>(g.height);
    const uint32_t perRow = std::max(1u, (bw ? bw : 1) * 64 / g.width);
    // These formats write only part of each 32-bit word (the low 24 bits, the top byte or a nibble of
    // it): every page they touch keeps the rest of its words, so all of them count as partly covered.
    const bool partWords = psm == 0x01 || psm == 0x31 || psm == 0x1B || psm == 0x24 || psm == 0x2C;
    PageSet partial;
    pages.forEach([&](uint32_t p) {
        if (partWords) {
            partial.add(p);
            return;
        }
        const uint32_t q = (p - (bp >> 5)) & 511;
        const int32_t c = static_cast<int32_t>(q % perRow), r = static_cast<int32_t>(q / perRow);
        // A page counts as whole when all its pixels lie inside the rectangle. For a 32-bit write
        // at bp 0, bw 10, from (0,0) to (639,40), page 0 spans rows 0 to 31 and is whole, while
        // page 10 spans 32 to 63 and is partial.
        if (x0 > c * w || c * w + w - 1 > x1 || y0 > r * h || r * h + h - 1 > y1) partial.add(p);
    });
    bool owned = false;
    for (const auto& [key, t] : s.targets)
        if (t->ownedPages.intersects(partial)) owned = true;
    if (!owned) return;
    PhaseScope scope(s.phase, "partial-write");
    for (auto& [key, t] : s.targets) {
        const PageSet mine = partial & t->ownedPages;
        if (mine.empty()) continue;
        s.writePages(*t, s.vram, mine);
        s.composedStale |= mine;
    }
}

// Call after the CPU has stored into these pages. A pending batch is issued first if some target
// has valid pixels there, so that its draws come before touch handles the change; one flush is
// enough, hence the break.
void GSGLRenderer::VramWrittenPages(const PageSet& pages) {
    Impl& s = *impl_;
    for (const auto& [key, t] : s.targets) {
        if (t->validPages.intersects(pages)) {
            s.flush();
            break;
        }
    }
    s.touch(pages, nullptr);
}

void GSGLRenderer::VramWritten(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1) {
    VramWrittenPages(RectPages(bp, bw, psm, x0, y0, x1, y1));
}

bool GSGLRenderer::SyncToVramAsync(const PageSet& pages) { return impl_->syncAsync(pages); }
