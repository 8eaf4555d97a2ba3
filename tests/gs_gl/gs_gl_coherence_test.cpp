// Targets' pixels going back into GS memory: per-format conversion, which pages are written, how often the
// GPU is read, partial CPU writes, ownership given up to the CPU, the composed view and the asynchronous
// double-buffered readback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"

namespace {

using Target = GSGLRenderer::Impl::Target;

std::vector<uint8_t> noise(uint32_t seed, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < bytes; i += 4) {
        const uint32_t word = random();
        std::memcpy(&out[i], &word, 4);
    }
    return out;
}

bool depthTarget(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

uint32_t to16(uint32_t c) {
    return ((c >> 3) & 0x1F) | ((c >> 11) & 0x1F) << 5 | ((c >> 19) & 0x1F) << 10 | (c >> 31) << 15;
}

class GSGLCoherenceTest : public gl_test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        GSMem::InitLookupTables();
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    }
    void TearDown() override {
        renderer.reset();
        GLTest::TearDown();
    }
    GSGLRenderer::Impl& s() { return renderer->impl(); }

    // A target whose texture holds `texels` (colour words, or depths in [0, 1]) and owns `pages`, as
    // after draws into it.
    Target& ownedTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const PageSet& pages, uint32_t seed) {
        Target& t = s().target(fbp, fbw, psm);
        const GLsizei width = static_cast<GLsizei>(fbw * 64);
        colours[&t] = noise(seed, static_cast<size_t>(width) * 1024 * 4);
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        if (depthTarget(psm)) {
            std::vector<float> depths(static_cast<size_t>(width) * 1024);
            std::mt19937 random(seed);
            for (size_t i = 0; i < depths.size(); ++i) {
                // Exact values of the format, and now and then 1.0, which each format stores as its
                // largest value (all ones), not as 2^bits wrapped to 0.
                const uint32_t bits = psm == 0x30 ? 24 : psm == 0x31 ? 24 : 16;
                depths[i] = i % 97 == 0 ? 1.0f : static_cast<float>(random() >> (32 - bits)) / std::ldexp(1.0f, bits);
            }
            if (psm == 0x30) {
                // A PSMZ32 texture marks the pixels draws wrote in its stencil: here every one.
                std::vector<uint32_t> marked(depths.size() * 2);
                for (size_t i = 0; i < depths.size(); ++i) {
                    std::memcpy(&marked[2 * i], &depths[i], 4);
                    marked[2 * i + 1] = 1;
                }
                g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, 1024, GL_DEPTH_STENCIL,
                                   GL_FLOAT_32_UNSIGNED_INT_24_8_REV, marked.data());
            } else {
                g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, 1024, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
            }
            this->depths[&t] = depths;
        } else {
            g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, 1024, GL_RGBA, GL_UNSIGNED_BYTE, colours[&t].data());
        }
        t.validPages |= pages;
        t.ownedPages |= pages;
        t.version += 1;
        return t;
    }

    // GS memory as GSMem's writers leave it after the pixels of `pages` of `t` are stored over `before`.
    std::vector<uint8_t> expected(const Target& t, const PageSet& pages, std::vector<uint8_t> before) {
        const PageGeometry g = pageGeometry(t.psm);
        const uint32_t width = t.fbw * 64, perRow = width / g.width;
        const GSMem::Writer write = GSMem::writerFor(t.psm & 0x3F);
        for (uint32_t y = 0; y < 1024; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t page = (t.fbp + perRow * (y / g.height) + x / g.width) & 511;
                if (!pages.has(page)) continue;
                const size_t i = static_cast<size_t>(y) * width + x;
                uint32_t v;
                if (depthTarget(t.psm)) {
                    const double d = depths.at(&t)[i];
                    const double scale = t.psm == 0x30 ? 4294967296.0 : t.psm == 0x31 ? 16777216.0 : 65536.0;
                    const double z = d * scale + 0.5, largest = scale - 1;
                    v = static_cast<uint32_t>(std::min(z, largest));
                } else {
                    uint32_t c;
                    std::memcpy(&c, &colours.at(&t)[i * 4], 4);
                    const uint32_t fmt = t.psm & 0x0F;
                    v = fmt == 0 ? c : fmt == 1 ? (c & 0xFFFFFF) : to16(c);
                }
                write(before.data(), t.fbp * 32, t.fbw, x, y, v);
            }
        }
        return before;
    }

    static size_t differing(const std::vector<uint8_t>& a, const uint8_t* b, size_t* first = nullptr) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && n++ == 0 && first) *first = i;
        return n;
    }

    std::vector<uint8_t> vram = noise(99, GSMem::kMemoryBytes);
    GSCpuBackend cpu{1};
    std::unique_ptr<GSGLRenderer> renderer;
    std::map<const Target*, std::vector<uint8_t>> colours;
    std::map<const Target*, std::vector<float>> depths;
};

// Every target format written back into GS memory as GSMem's writer of that format stores it: 24-bit
// formats keep the top byte, 16-bit ones the other half of the word, a depth of 1.0 is all ones,
// pages outside the request and outside the target stay as they were, and rows wrap from page 511 to 0.
TEST_F(GSGLCoherenceTest, SyncToVramWritesOwnedPagesOfEveryFormatAsGSMemDoes) {
    const uint32_t formats[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A, 0xB0, 0xB1, 0xB2, 0xBA};
    struct Layout {
        uint32_t fbp, fbw;
    };
    const Layout layouts[] = {{40, 3}, {509, 2}};
    uint32_t seed = 1;
    for (const Layout& layout : layouts) {
        for (const uint32_t psm : formats) {
            SCOPED_TRACE("psm " + std::to_string(psm) + " fbp " + std::to_string(layout.fbp));
            renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
            const uint32_t h = pageGeometry(psm).height;
            // Three page rows of the buffer; the request leaves out the middle page of the first row.
            const PageSet owned = GSGLRenderer::RectPages(layout.fbp * 32, layout.fbw, psm, 0, 0,
                                                          static_cast<int32_t>(layout.fbw * 64) - 1, 3 * h - 1);
            Target& t = ownedTarget(layout.fbp, layout.fbw, psm, owned, seed++);
            PageSet request = owned;
            PageSet skipped;
            skipped.add((layout.fbp + 1) & 511);
            request.remove(skipped);
            const std::vector<uint8_t> before = vram;
            renderer->SyncToVram(request, "transfer-to-ee");
            const std::vector<uint8_t> want = expected(t, request, before);
            size_t first = 0;
            EXPECT_EQ(differing(want, vram.data(), &first), 0u) << "first at " << first;
            EXPECT_EQ(t.ownedPages, owned);  // writing back keeps ownership
            EXPECT_EQ(s().readbacks, 1u);
        }
    }
}

// The GPU is read only when the host copy is stale or lacks rows; rows already held are merged in.
TEST_F(GSGLCoherenceTest, ReadbacksHappenOncePerVersionAndMergeRows) {
    PageSet rowA, rowB;
    rowA.add(10);  // rows 0-31 of a one-page-wide buffer at page 10
    rowB.add(13);  // rows 96-127
    Target& t = ownedTarget(10, 1, 0x00, rowA | rowB, 5);
    auto& s = this->s();

    renderer->SyncToVram(rowA, "transfer-to-ee");
    renderer->SyncToVram(rowA, "transfer-to-ee");
    EXPECT_EQ(s.readbacks, 1u);
    EXPECT_EQ(t.hostRowFirst, 0);
    EXPECT_EQ(t.hostRowLast, 31);

    renderer->SyncToVram(rowB, "clut");  // same version, rows outside: one read of the union
    EXPECT_EQ(s.readbacks, 2u);
    EXPECT_EQ(t.hostRowFirst, 0);
    EXPECT_EQ(t.hostRowLast, 127);
    renderer->SyncToVram(rowA | rowB, "clut");
    EXPECT_EQ(s.readbacks, 2u);

    t.version += 1;  // a draw in between
    renderer->SyncToVram(rowB, "display");
    EXPECT_EQ(s.readbacks, 3u);
    EXPECT_EQ(t.hostRowFirst, 96);
    EXPECT_EQ(t.hostRowLast, 127);

    PageSet nobody;
    nobody.add(200);
    renderer->SyncToVram(nobody, "display");
    EXPECT_EQ(s.readbacks, 3u);

    EXPECT_EQ(s.readbackCauses.size(), 3u);
    EXPECT_EQ(s.readbackCauses["transfer-to-ee/00"].count, 1u);
    EXPECT_EQ(s.readbackCauses["clut/00"].count, 1u);
    EXPECT_EQ(s.readbackCauses["display/00"].count, 1u);
    EXPECT_STREQ(s.phase, "sync");
    const std::string stats = renderer->TakeStats();
    EXPECT_NE(stats.find("3 readbacks"), std::string::npos) << stats;
    EXPECT_NE(stats.find("readbacks by cause/psm: clut/00 1 ("), std::string::npos) << stats;
}

// A CPU write over part of an owned page needs the rest of that page in memory first; a write over whole
// pages needs nothing. Afterwards the written pages belong to the CPU image alone, in every target.
TEST_F(GSGLCoherenceTest, PartialWritesSaveTheRestOfTheirPagesAndCpuWritesEndOwnership) {
    PageSet owned;
    for (uint32_t p = 20; p < 24; ++p) owned.add(p);  // 2 x 2 pages of a 128-pixel-wide buffer
    Target& t = ownedTarget(20, 2, 0x00, owned, 8);
    Target& other = s().target(20, 2, 0x01);
    other.validPages |= owned;
    auto& s = this->s();

    struct Case {
        const char* what;
        int32_t x0, y0, x1, y1;
        std::vector<uint32_t> savedPages;
    };
    const Case cases[] = {
        {"whole pages", 0, 0, 127, 31, {}},
        {"one pixel", 70, 40, 70, 40, {23}},
        {"a row across two pages", 10, 5, 100, 5, {20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before = vram;
        const uint64_t readbacks = s.readbacks;
        renderer->PrepareVramWrite(20 * 32, 2, 0x00, c.x0, c.y0, c.x1, c.y1);
        PageSet saved;
        for (uint32_t p : c.savedPages) saved.add(p);
        EXPECT_EQ(differing(expected(t, saved, before), vram.data()), 0u);
        EXPECT_EQ(s.readbacks, readbacks + (c.savedPages.empty() ? 0 : 1));
        EXPECT_STREQ(s.phase, "sync");
    }
    EXPECT_EQ(s.readbackCauses.count("partial-write/00"), 1u);

    const uint32_t version22 = s.pageVersions[22];
    renderer->VramWritten(20 * 32, 2, 0x00, 0, 32, 63, 63);  // page 22
    EXPECT_FALSE(t.ownedPages.has(22));
    EXPECT_FALSE(t.validPages.has(22));
    EXPECT_FALSE(other.validPages.has(22));
    EXPECT_TRUE(t.ownedPages.has(23));
    EXPECT_EQ(s.pageVersions[22], version22 + 1);
    EXPECT_TRUE(s.composedStale.has(22));
}

// The composed view is GS memory itself while no other target is involved, and otherwise GS memory with
// the owned pages of the other targets written in; it is refreshed only where pages went stale.
TEST_F(GSGLCoherenceTest, ComposedViewTakesOtherTargetsOwnedPages) {
    PageSet owned;
    owned.add(30);
    owned.add(31);
    Target& t = ownedTarget(30, 1, 0x00, owned, 11);
    auto& s = this->s();
    PageSet far;
    far.add(100);
    EXPECT_EQ(s.composed(far, nullptr), vram.data());
    EXPECT_EQ(s.composed(owned, &t), vram.data());

    const uint64_t generation = s.generation;
    const uint8_t* view = s.composed(owned, nullptr);
    ASSERT_NE(view, vram.data());
    EXPECT_EQ(s.generation, generation + 1);
    const std::vector<uint8_t> want = expected(t, owned, vram);
    EXPECT_EQ(differing(want, view), 0u);
    EXPECT_EQ(s.composedFromTargets, owned);

    // The CPU image changes on a page nobody owns: the next view carries the change.
    vram[100 * 8192 + 5] ^= 0xFF;
    renderer->VramWrittenPages(far);
    view = s.composed(owned | far, nullptr);
    EXPECT_EQ(view[100 * 8192 + 5], vram[100 * 8192 + 5]);
    EXPECT_EQ(differing(expected(t, owned, vram), view), 0u);
}

// Presentation's readback: each call completes the request of the call before, writing only the pages the
// target still owns; depth targets and depth formats drawn as colour are never read this way.
TEST_F(GSGLCoherenceTest, AsyncReadbackWritesThePreviousRequestOnly) {
    PageSet display;
    for (uint32_t p = 0; p < 8; ++p) display.add(p);  // 64 x 256 of a one-page-wide CT32 buffer
    Target& t = ownedTarget(0, 1, 0x00, display, 21);
    auto& s = this->s();
    const std::vector<uint8_t> before = vram;

    EXPECT_FALSE(renderer->SyncToVramAsync(display));
    EXPECT_EQ(differing(before, vram.data()), 0u);

    PageSet lost;
    lost.add(3);
    renderer->VramWrittenPages(lost);  // the CPU takes page 3 before the frame is written back
    EXPECT_TRUE(renderer->SyncToVramAsync(display));
    PageSet written = display;
    written.remove(lost);
    EXPECT_EQ(differing(expected(t, written, before), vram.data()), 0u);
    EXPECT_EQ(s.readbacks, 0u);  // no synchronous readback, and the host copy is untouched
    EXPECT_EQ(t.hostVersion, ~uint64_t{0});
    EXPECT_TRUE(renderer->SyncToVramAsync(display));  // the second call's request completes on the third

    // Only depth pages on display: nothing is requested, so the next call has nothing to complete.
    renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    ownedTarget(0, 1, 0x31, display, 22);
    ownedTarget(40, 1, 0xB0, GSGLRenderer::RectPages(40 * 32, 1, 0xB0, 0, 0, 63, 63), 23);
    PageSet both = display | GSGLRenderer::RectPages(40 * 32, 1, 0xB0, 0, 0, 63, 63);
    EXPECT_FALSE(renderer->SyncToVramAsync(both));
    EXPECT_FALSE(this->s().asyncReadbacks[0].pending);
    EXPECT_FALSE(renderer->SyncToVramAsync(both));
}

}  // namespace
