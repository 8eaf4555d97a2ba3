#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_pages.h"
#include "tests/gs_gl/gs_gl_tex_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using gl_tex_kit::isDepthTarget;
using gl_tex_kit::randomMemory;
using Target = GSGLRenderer::Impl::Target;

// The texel a target of format `psm` holds for the GS value `v` read by the format's reader.
uint32_t colourOf(uint32_t psm, uint32_t v) {
    const uint32_t fmt = psm & 0x0F;
    if (fmt == 0) return v;
    if (fmt == 1) return (v & 0xFFFFFFu) | 0x80000000u;
    return ((v & 31u) << 3) | (((v >> 5) & 31u) << 11) | (((v >> 10) & 31u) << 19) | ((v & 0x8000u) ? 0x80000000u : 0u);
}
double depthScale(uint32_t psm) {
    const uint32_t fmt = psm & 0x0F;
    return fmt == 0 ? 0x1p32 : fmt == 1 ? 0x1p24 : 0x1p16;
}

GSMem::Reader readerOf(uint32_t psm) { return GSMem::readerFor(psm & 0x3F); }

class GSGLReloadTest : public gl_tex_kit::RendererTest {
protected:
    // Rows 0..rows-1 of the target's texture compared with `memory` read in the target's format;
    // returns the number of pixels that differ (the first few are reported).
    int wrongPixels(const Target& t, const std::vector<uint8_t>& memory, int rows) {
        const int width = static_cast<int>(t.fbw * 64);
        std::vector<uint8_t> bytes = memory;
        const GSMem::Reader read = readerOf(t.psm);
        const bool depth = isDepthTarget(t.psm);
        std::vector<uint32_t> colours;
        std::vector<float> depths;
        if (depth)
            depths = depthTexels(t);
        else
            colours = colourTexels(t);
        int wrong = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t v = read(bytes.data(), t.fbp * 32, t.fbw, x, y);
                const size_t i = static_cast<size_t>(y) * width + x;
                bool ok;
                if (depth) {
                    const double got = static_cast<double>(depths[i]) * depthScale(t.psm);
                    ok = (t.psm & 0x0F) == 0 ? std::abs(got - v) <= v * 0x1p-23 + 1.0 : got == v;
                } else {
                    ok = colours[i] == colourOf(t.psm, v);
                }
                if (!ok && wrong++ < 3) ADD_FAILURE() << "psm 0x" << std::hex << t.psm << std::dec << " pixel " << x << "," << y;
            }
        }
        return wrong;
    }

    // A target loaded with `rows` rows of the current CPU image and owning them, as after drawing.
    Target& ownedTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, int rows) {
        Target& t = s().target(fbp, fbw, psm);
        const PageSet pages = rectPages(fbp, fbw, psm, 0, 0, static_cast<int32_t>(fbw * 64) - 1, rows - 1);
        s().resync(t, pages);
        s().touch(pages, &t);  // what a draw into the pages records
        t.ownedPages |= pages;
        return t;
    }
};

const uint32_t kTargetFormats[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A, 0xB0, 0xB1, 0xB2, 0xBA};

// Both reload paths, the reload program drawing from the mirror and the CPU conversion, place every
// page where the target's layout puts it: odd widths, and a buffer in the last page whose rows wrap
// to page 0.
TEST_F(GSGLReloadTest, ResyncLoadsEveryTargetFormatAsGSMemReadsIt) {
    ASSERT_NE(s().reloadProgram, 0u);
    struct Layout {
        uint32_t fbp, fbw;
    };
    const Layout layouts[] = {{2, 3}, {511, 2}};
    const GLuint program = s().reloadProgram;
    for (const bool onGpu : {true, false}) {
        s().reloadProgram = onGpu ? program : 0;
        for (const Layout& layout : layouts) {
            for (const uint32_t psm : kTargetFormats) {
                SCOPED_TRACE(std::string(onGpu ? "program" : "cpu") + " fbp " + std::to_string(layout.fbp));
                Target& t = s().target(layout.fbp, layout.fbw, psm);
                t.validPages = PageSet{};
                const PageSet pages = rectPages(layout.fbp, layout.fbw, psm, 0, 0, layout.fbw * 64 - 1, 127);
                const uint64_t version = t.version, reloads = s().pageReloads;
                s().resync(t, pages);
                EXPECT_TRUE(t.validPages.contains(pages));
                EXPECT_EQ(t.version, version + 1);
                EXPECT_EQ(s().pageReloads, reloads + 1);
                EXPECT_EQ(wrongPixels(t, vram, 128), 0);
            }
        }
    }
    s().reloadProgram = program;
    EXPECT_GT(s().pagesUploaded, 0u);  // the program read the pages from the mirror
}

// The bookkeeping of reloads and of the mirror, step by step over a few targets.
TEST_F(GSGLReloadTest, PagesMoveBetweenTargetsTheMirrorAndTheCpuImage) {
    ASSERT_NE(s().writeBackProgram, 0u);
    const std::vector<uint8_t> drawn = vram, later = randomMemory(99);
    Target& colour = ownedTarget(0, 2, 0x00, 128);  // pages 0..7, two a row
    setMemory(later);                                // the CPU image is stale where the target owns
    const PageSet owned = colour.ownedPages;
    ASSERT_EQ(owned.count(), 8u);

    // Pages already valid: no flush, no generation, no statistics.
    {
        const uint64_t generation = s().generation, reloads = s().pageReloads;
        s().resync(colour, owned);
        EXPECT_EQ(s().generation, generation);
        EXPECT_EQ(s().pageReloads, reloads);
    }

    // A wider target of the same format at another base takes the pages GPU to GPU, each to its own
    // place in the wider layout: the old pixels, not the CPU image.
    {
        const uint64_t uploads = s().pagesUploaded, copies = s().gpuPageCopies;
        Target& wide = s().target(2, 4, 0x00);
        s().resync(wide, rectPages(2, 4, 0x00, 0, 0, 255, 31));  // pages 2..5
        EXPECT_EQ(s().gpuPageCopies, copies + 4);
        EXPECT_EQ(s().pagesUploaded, uploads);
        EXPECT_EQ(wrongPixels(wide, drawn, 32), 0);
    }

    // Another format at the same base: no copy; the pages come through the mirror, where the
    // write-back program put the owner's pixels and the CPU image the rest.
    {
        const uint64_t generation = s().generation;
        Target& halves = s().target(0, 2, 0x02);
        s().resync(halves, rectPages(0, 2, 0x02, 0, 0, 127, 127));  // pages 0..3 owned, nothing else
        EXPECT_GT(s().generation, generation);
        EXPECT_EQ(wrongPixels(halves, drawn, 128), 0);
        const std::vector<uint8_t> got = mirror();
        EXPECT_EQ(std::memcmp(got.data(), drawn.data(), 4 * 8192), 0) << "owned pages as the target holds them";
        s().updateMirror(rectPages(0, 2, 0x00, 0, 0, 127, 191));  // adds pages 8..11 from the CPU image
        const std::vector<uint8_t> after = mirror();
        EXPECT_EQ(std::memcmp(after.data() + 8 * 8192, later.data() + 8 * 8192, 4 * 8192), 0);
    }

    // Pages already in the mirror: nothing happens.
    {
        const uint64_t generation = s().generation, uploads = s().pagesUploaded;
        s().updateMirror(rectPages(0, 2, 0x00, 0, 0, 127, 191));
        EXPECT_EQ(s().generation, generation);
        EXPECT_EQ(s().pagesUploaded, uploads);
    }

    // A CPU write takes the pages from every target and from the mirror.
    s().touch(owned, nullptr);
    EXPECT_FALSE(s().mirrorValid.intersects(owned));
    EXPECT_FALSE(colour.validPages.intersects(owned));
}

// Write-back into the mirror of a 24-bit target keeps the top byte of every word from the CPU image,
// and a PSMZ24 target's pages reloaded by a PSMCT32 reader show exactly that combination.
TEST_F(GSGLReloadTest, TwentyFourBitOwnersKeepTheCpuImagesTopBytesInTheMirror) {
    ASSERT_NE(s().writeBackProgram, 0u);
    for (const uint32_t psm : {0x01u, 0x31u, 0xB1u}) {
        SCOPED_TRACE(psm);
        const std::vector<uint8_t> drawn = randomMemory(psm), later = randomMemory(psm + 1);
        setMemory(drawn);
        s().touch(rectPages(64, 2, psm, 0, 0, 127, 95), nullptr);
        Target& t = ownedTarget(64, 2, psm, 96);
        setMemory(later);
        s().updateMirror(t.ownedPages);
        std::vector<uint8_t> want = later, source = drawn;
        const GSMem::Reader read = readerOf(psm);
        const GSMem::Writer write = GSMem::writerFor(psm & 0x3F);
        for (uint32_t y = 0; y < 96; ++y)
            for (uint32_t x = 0; x < 128; ++x) write(want.data(), 64 * 32, 2, x, y, read(source.data(), 64 * 32, 2, x, y));
        const std::vector<uint8_t> got = mirror();
        size_t wrong = 0;
        t.ownedPages.forEach([&](uint32_t page) {
            for (size_t i = page * 8192u; i < page * 8192u + 8192; ++i) wrong += got[i] != want[i];
        });
        EXPECT_EQ(wrong, 0u);
        s().touch(t.ownedPages, nullptr);
    }
}

// The GPU's write-back of a 24- or 16-bit depth target into the mirror stores a depth of 1.0, the top
// of the texture's range, as the format's largest value: 2^24 or 2^16 would wrap to 0.
TEST_F(GSGLReloadTest, DepthOfOneGoesToTheMirrorAsTheFormatsLargestValue) {
    ASSERT_NE(s().writeBackProgram, 0u);
    for (const uint32_t psm : {0x31u, 0x32u, 0x3Au}) {
        SCOPED_TRACE(psm);
        Target& t = ownedTarget(64, 2, psm, 64);
        // Every other texel at 1.0, the rest at half the range.
        std::vector<float> depths(128 * 64);
        for (size_t i = 0; i < depths.size(); ++i) depths[i] = i % 2 ? 1.0f : 0.5f;
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 64, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        s().updateMirror(t.ownedPages);
        std::vector<uint8_t> got = mirror();
        const uint32_t largest = psm == 0x31 ? 0xFFFFFFu : 0xFFFFu;
        const GSMem::Reader read = readerOf(psm);
        size_t wrong = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 128; ++x)
                wrong += read(got.data(), 64 * 32, 2, x, y) != (x % 2 ? largest : (largest + 1) / 2);
        EXPECT_EQ(wrong, 0u);
        s().touch(t.ownedPages, nullptr);
    }
}

// Each switch that changes how pages move must leave the same pixels everywhere. A child process per
// switch runs one scenario and prints a digest of every target and of the mirror.
TEST_F(GSGLReloadTest, ReloadSwitchesGiveTheSameContent) {
    if (!std::getenv("KIVO_GLTEX_SCENARIO")) GTEST_SKIP() << "run by SwitchesAgree in a child process";
    const std::vector<uint8_t> drawn = vram, later = randomMemory(5);
    // Owners in colour, 16-bit and 24-bit formats; then readers of other formats at the same bases.
    ownedTarget(0, 2, 0x00, 192);
    ownedTarget(16, 1, 0x02, 192);
    ownedTarget(32, 2, 0x31, 192);
    setMemory(later);
    const struct {
        uint32_t fbp, fbw, psm;
    } readers[] = {{0, 4, 0x00}, {0, 2, 0x0A}, {16, 1, 0x00}, {32, 2, 0x01}, {32, 2, 0xB1}, {0, 2, 0x32}};
    for (const auto& r : readers) {
        Target& t = s().target(r.fbp, r.fbw, r.psm);
        s().resync(t, rectPages(r.fbp, r.fbw, r.psm, 0, 0, r.fbw * 64 - 1, 191));
    }
    const PageSet mirrored = rectPages(0, 2, 0x00, 0, 0, 127, 511);
    s().updateMirror(mirrored);
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t bytes) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    };
    for (auto& [key, t] : s().targets) {
        const size_t rows = 192 * t->fbw * 64;  // the rows every scenario step wrote
        if (isDepthTarget(t->psm)) {
            std::vector<float> d = depthTexels(*t);
            mix(d.data(), rows * sizeof(float));
        } else {
            std::vector<uint32_t> c = colourTexels(*t);
            mix(c.data(), rows * sizeof(uint32_t));
        }
    }
    const std::vector<uint8_t> image = mirror();
    mirrored.forEach([&](uint32_t page) { mix(image.data() + page * 8192u, 8192); });
    std::printf("scenario digest %016llx\n", static_cast<unsigned long long>(digest));
}

TEST(GSGLReloadSwitches, SwitchesAgree) {
    const auto digestOf = [](const std::vector<std::string>& env) {
        std::vector<std::string> all = env;
        all.push_back("KIVO_GLTEX_SCENARIO=1");
        const child_process::Result result =
            child_process::runThisTestBinary("GSGLReloadTest.ReloadSwitchesGiveTheSameContent", all);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const size_t at = result.output.find("scenario digest ");
        return at == std::string::npos ? std::string("none") : result.output.substr(at + 16, 16);
    };
    const std::string plain = digestOf({});
    EXPECT_NE(plain, "none");
    for (const char* setting : {"KIVO_GL_CPU_RELOAD=1", "KIVO_GL_RT_READBACK=1"})
        EXPECT_EQ(digestOf({setting}), plain) << setting;
}

}  // namespace

namespace {

// KIVO_GL_TRACE_TOUCH also names every reload: what it loads, what was valid, what came GPU to GPU.
TEST_F(GSGLReloadTest, ReloadTrace) {
    if (!std::getenv("KIVO_GLTEX_TRACE_CHILD")) GTEST_SKIP() << "run by ReloadsAreTraced in a child process";
    Target& owner = ownedTarget(2, 1, 0x00, 64);  // pages 2, 3
    Target& wide = s().target(2, 2, 0x00);
    s().resync(wide, rectPages(2, 2, 0x00, 0, 0, 127, 31));  // pages 2, 3: both from the owner
    s().resync(owner, rectPages(2, 1, 0x00, 0, 0, 63, 95));  // page 4 only
}

TEST(GSGLReloadSwitches, ReloadsAreTraced) {
    const child_process::Result r = child_process::runThisTestBinary(
        "GSGLReloadTest.ReloadTrace", {"KIVO_GLTEX_TRACE_CHILD=1", "KIVO_GL_TRACE_TOUCH=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {"[gl:reload] target fbp 2 fbw 1 psm 0x0 loads 2 pages (valid 0, 0 on the GPU)\n",
                             "[gl:reload] target fbp 2 fbw 2 psm 0x0 loads 2 pages (valid 0, 2 on the GPU)\n",
                             "[gl:reload] target fbp 2 fbw 1 psm 0x0 loads 1 pages (valid 2, 0 on the GPU)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
}

}  // namespace

namespace {

// An owned page that lies below texture row 1023 (a draw clipped by a scissor past row 1023 can own
// one) holds nothing in the texture: the mirror takes it from the CPU image, not from texels outside
// the texture, and a reload counts it loaded without reading it.
TEST_F(GSGLReloadTest, PagesBelowTheTextureComeFromTheCpuImage) {
    ASSERT_NE(s().writeBackProgram, 0u);
    Target& t = s().target(0, 1, 0x00);  // one page a row: page 40 starts at row 1280
    PageSet deep;
    deep.add(40);
    t.validPages |= deep;
    t.ownedPages |= deep;
    s().updateMirror(deep);
    const std::vector<uint8_t> got = mirror();
    EXPECT_EQ(std::memcmp(got.data() + 40 * 8192, vram.data() + 40 * 8192, 8192), 0);

    Target& other = s().target(8, 1, 0x02);
    PageSet below;
    below.add(8 + 20);  // 16-bit rows of 64: page row 20 starts at row 1280
    const uint64_t uploads = s().pagesUploaded;
    s().resync(other, below);
    EXPECT_TRUE(other.validPages.contains(below));
    EXPECT_EQ(s().pagesUploaded, uploads + 1) << "through the mirror, as every page the program loads";
}

}  // namespace
