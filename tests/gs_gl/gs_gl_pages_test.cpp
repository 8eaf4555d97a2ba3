/*
 * Checks two things the GL renderer relies on: which memory pages a rectangle covers, and which
 * render target currently owns each page. The rectangle test is a plain table that needs no
 * renderer instance. The fixture tests drive the renderer's internal state directly, with draw()
 * standing in for the draw path: touch() runs first, then the target's page sets grow. Page sets
 * are mostly compared as text, so a failure prints page numbers.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gs/gl/gl_context.h"
#include "gs/gl/gs_gl_pages.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"

namespace {

PageSet pagesOf(std::initializer_list<uint32_t> pages) {
    PageSet set;
    for (uint32_t p : pages) set.add(p);
    return set;
}

std::string listOf(const PageSet& set) {
    std::string text;
    set.forEach([&](uint32_t p) { text += std::to_string(p) + " "; });
    return text;
}

TEST(GSGLPages, RectanglesToPages) {
    struct Case {
        const char* what;
        uint32_t bp;  // block address
        uint32_t bw, psm;
        // Both corners are inclusive and in pixels, while bw counts 64-pixel units: x 0 to 63 with
        // y 0 to 31 is exactly one 64 x 32 page.
        int32_t x0, y0, x1, y1;
        std::initializer_list<uint32_t> pages;
    };
    // Bounds are divided into page rows and columns before they are compared. With 64 x 32 pages,
    // x 64 to 63 gives columns 1 to 0, hence no pages, while y1 = -1 truncates to row 0 and still
    // covers it. Base 510 * 32 is page 510, so three rows reach 510, 511 and 512, which wraps to
    // 0. Block 37 lies in page 1 because 37 / 32 drops the remainder.
    const Case cases[] = {
        {"columns reversed after the division", 0, 1, 0x00, 64, 0, 63, 31, {}},
        {"rows reversed after the division", 0, 1, 0x00, 0, 32, 63, 31, {}},
        {"y1 of -1 still touches row 0", 0, 1, 0x00, 0, 0, 63, -1, {0}},
        {"negative start clamps to 0", 0, 2, 0x00, -50, -7, 70, 31, {0, 1}},
        {"columns past the width dropped", 10 * 32, 2, 0x00, 0, 0, 1000, 31, {10, 11}},
        {"rows wrap from page 511 to 0", 510 * 32, 1, 0x00, 0, 0, 63, 95, {510, 511, 0}},
        {"PSMT8 of width 1: one page a row", 0, 1, 0x13, 0, 0, 127, 127, {0, 1}},
        {"PSMT4 pages are 128 x 128", 0, 2, 0x14, 0, 0, 127, 255, {0, 1}},
        {"16-bit pages are 64 x 64", 0, 4, 0x02, 0, 0, 255, 127, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"depth 16-bit as colour keeps 64 x 64", 0, 1, 0xB2, 0, 0, 63, 63, {0}},
        {"depth 32-bit as colour keeps 64 x 32", 0, 1, 0xB0, 0, 0, 63, 63, {0, 1}},
        {"PSMZ16S", 0, 1, 0x3A, 0, 0, 63, 64, {0, 1}},
        {"formats past 0x3A are 64 x 32", 0, 1, 0x3B, 0, 0, 63, 63, {0, 1}},
        {"low block bits ignored, width 0 is 1", 37, 0, 0x00, 0, 0, 200, 31, {1}},
        {"a whole-memory rectangle covers every page once", 0, 10, 0x00, 0, 0, 639, 0x7FFFFFF0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PageSet got = GSGLRenderer::RectPages(c.bp, c.bw, c.psm, c.x0, c.y0, c.x1, c.y1);
        // This case is recognised by its text and checked by count, so its page list stays empty.
        // Rewording it without "whole-memory" would compare 512 pages against none.
        if (std::string(c.what).find("whole-memory") != std::string::npos) {
            EXPECT_EQ(got.count(), 512u);
            continue;
        }
        EXPECT_EQ(listOf(got), listOf(pagesOf(c.pages)));
    }
}

class GSGLOwnershipTest : public gl_test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    }
    void TearDown() override {
        // Destroyed before the base teardown, mirroring SetUp, where the renderer is built last.
        renderer.reset();
        GLTest::TearDown();
    }
    // What the draw path does after queueing a draw into `t`.
    void draw(GSGLRenderer::Impl::Target& t, const PageSet& pages) {
        auto& s = renderer->impl();
        // Takes the pages away from other targets; the lines below only ever add to `t`.
        s.touch(pages, &t);
        t.version += 1;
        t.validPages |= pages;
        t.ownedPages |= pages;
    }
    // The renderer is given this buffer and `cpu`, so both are declared before it and outlive it
    // when members are destroyed in reverse order.
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GSCpuBackend cpu{1};
    std::unique_ptr<GSGLRenderer> renderer;
};

TEST_F(GSGLOwnershipTest, TargetsAreKeyedByBaseWidthAndFormat) {
    auto& s = renderer->impl();
    auto& depth = s.target(5, 0, 0x31);
    auto& colour = s.target(5, 1, 0xB1);
    // Same base and same effective width, so only the format tells these two apart.
    EXPECT_NE(&depth, &colour);
    EXPECT_NE(depth.texture, colour.texture);
    EXPECT_EQ(&s.target(5, 1, 0x31), &depth);  // width 0 counted as 1
    // Past the two recent entries the map answers, and references outlive later insertions.
    for (uint32_t i = 0; i < 40; ++i) s.target(100 + i, 4, 0x00);
    EXPECT_EQ(&s.target(5, 1, 0xB1), &colour);
    EXPECT_EQ(colour.hostVersion, ~uint64_t{0});
    EXPECT_EQ(colour.hostRowLast, -1);
    const auto infos = renderer->Targets();
    // The two targets at base 5 plus the 40 from the loop; the repeated lookups created none.
    ASSERT_EQ(infos.size(), 42u);
    EXPECT_EQ(infos.front().fbp, 5u);  // key order
    EXPECT_EQ(infos.front().psm, 0x31u);
    EXPECT_EQ(infos.back().fbp, 139u);
}

// One scripted history over three targets; after every step the ownership rules hold and each target
// holds exactly the pages the history gives it.
TEST_F(GSGLOwnershipTest, OwnershipFollowsDrawsWritesAndReset) {
    auto& s = renderer->impl();
    // `a` and `b` share base and width and differ only in format, so their draws compete for the
    // same pages.
    auto& a = s.target(0, 10, 0x00);
    auto& b = s.target(0, 10, 0x02);
    auto& z = s.target(40, 10, 0x31);
    enum Op { DrawA, DrawB, DrawZ, CpuWrite, NewGeneration, Reset };
    struct Step {
        const char* what;
        Op op;
        PageSet pages;
        PageSet ownedA, ownedB, ownedZ;
        // Counts changes for that single page, so a step that leaves page 1 out expects 0 whatever
        // it does to others.
        int versionBumps;  // of page 1
    };
    // Steps build on each other, so their order matters. Page 1 shows the caching: A's first draw
    // bumps it, and a repeat in the same generation does not. B's draw over pages 2 to 4 leaves
    // page 1 owned by A, yet A's next draw there bumps it again.
    const Step steps[] = {
        {"A draws pages 0-3", DrawA, pagesOf({0, 1, 2, 3}), pagesOf({0, 1, 2, 3}), {}, {}, 1},
        {"same pages again, same generation: nothing changes", DrawA, pagesOf({1, 2}), pagesOf({0, 1, 2, 3}), {},
         {}, 0},
        {"depth pages elsewhere", DrawZ, pagesOf({40, 41}), pagesOf({0, 1, 2, 3}), {}, pagesOf({40, 41}), 0},
        {"B draws over A's pages 2-4: ownership moves", DrawB, pagesOf({2, 3, 4}), pagesOf({0, 1}),
         pagesOf({2, 3, 4}), pagesOf({40, 41}), 0},
        {"A draws page 1 again: its cache entry was invalidated by B", DrawA, pagesOf({1}), pagesOf({0, 1}),
         pagesOf({2, 3, 4}), pagesOf({40, 41}), 1},
        {"CPU write over pages of A and B", CpuWrite, pagesOf({1, 2, 41}), pagesOf({0}), pagesOf({3, 4}),
         pagesOf({40}), 1},
        {"A redraws page 0 after an observation", NewGeneration, pagesOf({0}), pagesOf({0}), pagesOf({3, 4}),
         pagesOf({40}), 0},
        {"reset: the CPU image holds everything", Reset, {}, {}, {}, {}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t before = s.pageVersions[1];
        switch (step.op) {
            case DrawA: draw(a, step.pages); break;
            case DrawB: draw(b, step.pages); break;
            case DrawZ: draw(z, step.pages); break;
            // With no target given, the pages lose their owner and nobody gains them.
            case CpuWrite: s.touch(step.pages, nullptr); break;
            case NewGeneration:
                s.generation += 1;
                draw(a, step.pages);
                break;
            case Reset: renderer->Reset(); break;
        }
        EXPECT_EQ(listOf(a.ownedPages), listOf(step.ownedA));
        EXPECT_EQ(listOf(b.ownedPages), listOf(step.ownedB));
        EXPECT_EQ(listOf(z.ownedPages), listOf(step.ownedZ));
        EXPECT_EQ(static_cast<int>(s.pageVersions[1] - before), step.versionBumps);
        PageSet seen;
        for (const auto* t : {&a, &b, &z}) {
            EXPECT_TRUE(t->validPages.contains(t->ownedPages));
            // Tested before the union below, so an overlap with any earlier target is caught.
            EXPECT_FALSE(seen.intersects(t->ownedPages)) << "a page with two owners";
            seen |= t->ownedPages;
        }
        EXPECT_EQ(renderer->OwnedPages(), seen);
        // Reset carries an empty page set, so there are no pages to look for.
        if (step.op != Reset) {
            EXPECT_TRUE(s.composedStale.contains(step.pages));
        }
        EXPECT_FALSE(s.mirrorValid.intersects(step.pages));
    }
}

}  // namespace
