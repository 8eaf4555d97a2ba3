/*
 * Checks the renderer's texture cache, its palettes and its shader texel fetch against the CPU
 * rasterizer and GSMem's readers over one shared GS memory image. A test builds a draw state,
 * loads a CLUT if the format needs one, asks the renderer for a GL texture or palette, reads the
 * texels back and compares them with values worked out on the CPU. Other tests follow the counters
 * and GL names to see whether a request decoded, hit by page version or hit by content. Bytes
 * written straight into the memory image must be followed by touch() on their pages, because the
 * cache judges staleness by what it was told. The last test runs this binary again in child
 * processes to look at trace output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_pages.h"
#include "tests/gs_gl/gs_gl_tex_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using gl_tex_kit::randomMemory;
using Target = GSGLRenderer::Impl::Target;

// The 8-bit and 4-bit index formats, including those that keep the index in the high bits of
// 32-bit pixels. Draws in these formats also depend on the CLUT; the others ignore it.
bool palettized(uint32_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }

// Builds a DECAL draw state for one texture. tw and th are base-2 logarithms, so 6 and 5 give
// 64x32 texels, while tbp counts 256-byte blocks, 32 to a page.
GSDrawState textureState(uint32_t psm, uint32_t tbp, uint32_t tbw, uint32_t tw, uint32_t th) {
    // Starting from zero matters: the tests rely on CPSM, CSM, CSA and AEM being 0 unless they set
    // them.
    GSDrawState d{};
    GSTex0Reg& tex0 = d.ctx.tex0;
    tex0.TBP0 = tbp;
    tex0.TBW = static_cast<uint8_t>(tbw);
    tex0.PSM = static_cast<uint8_t>(psm);
    tex0.TW = static_cast<uint8_t>(tw);
    tex0.TH = static_cast<uint8_t>(th);
    tex0.TCC = 1;
    tex0.TFX = 1;
    // Block 0x3000 is page 384, away from the pages of the textures used here, so loading a
    // palette neither overwrites texels nor changes their page versions.
    tex0.CBP = 0x3000;
    d.textureWidth = static_cast<uint16_t>(1u << tw);
    d.textureHeight = static_cast<uint16_t>(1u << th);
    // The two TEXA alphas differ, so a texel that takes the wrong one shows in a comparison.
    d.TA0 = 0x40;
    d.TA1 = 0xC0;
    d.prim.TME = 1;
    d.prim.FST = 1;
    return d;
}

// Adds palette loading and two ways of reading texels back to the shared fixture. The CPU
// rasterizer holds one current CLUT, and expected(), texture() and palette() all depend on it, so
// a palettized state has to be loaded last before it is used; a later load for another state
// replaces its entries.
class GSGLTexCacheTest : public gl_tex_kit::RendererTest {
protected:
    // Palette entries of distinct colours where the CPU rasterizer loads them (CSM1: a 16x16 block at
    // CBP; CSM2: row COV of a CBW-wide buffer), then the CPU rasterizer's own CLUT load.
    void loadPalette(GSDrawState& d, uint8_t cpsm, uint8_t csm, uint8_t csa, uint32_t salt = 0) {
        // The state is changed in place, so the settings the caller goes on to draw with are the
        // ones the CLUT was loaded with.
        GSTex0Reg& tex0 = d.ctx.tex0;
        tex0.CPSM = cpsm;
        tex0.CSM = csm;
        tex0.CSA = csa;
        tex0.CLD = 1;
        // CBW 2, COU 1, COV 3. COU counts 16 entries, so a CSM2 load starts at x 16 of row 3,
        // which is where the loop below writes.
        d.texclut = GSTexClutReg{2, 1, 3};
        // Through the CPU rasterizer, which keeps copies of the pages its CLUT loads read.
        const auto write = [&](uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
            cpu.WriteVram(cpsm, bp, bw, x, y, value);
        };
        for (uint32_t i = 0; i < 256; ++i) {
            // Both formulas give 256 different values. For 32-bit entries the index is repeated in
            // all four bytes; for 16-bit ones i * 257 runs from 0 to 65535 without repeating, so
            // entry 1 is 0x0101 + 0x1234 = 0x1335. XOR with salt keeps them distinct while
            // changing the contents.
            const uint32_t colour =
                (cpsm == 0x00 ? (0x01010101u * i) ^ 0x5A3C9677u : (i * 257u + 0x1234u) & 0xFFFFu) ^ salt;
            // CSM2 lays the entries out in one row, x 16 to 271. CSM1 uses 16 per row, so i = 37
            // goes to x 5, y 2.
            if (csm)
                write(tex0.CBP, 2, 16 + i, 3, colour);
            else
                write(tex0.CBP, 1, i & 15, i >> 4, colour);
        }
        // The entries were written through the CPU rasterizer, so the renderer is told separately.
        // The rectangle of 512x16 covers both layouts, and nullptr says that no render target made
        // the write.
        s().touch(GSGLRenderer::RectPages(tex0.CBP, 2, cpsm, 0, 0, 511, 15), nullptr);
        // Has to follow the writes: the load takes the entries from memory into the CLUT, and
        // later lookups read the CLUT.
        cpu.LoadClut(tex0, d.texclut);
    }

    // The texel the GS reads at (u, v): GSMem's reader of the format and the CPU rasterizer's CLUT.
    uint32_t expected(const GSDrawState& d, uint32_t u, uint32_t v) {
        const GSTex0Reg& tex0 = d.ctx.tex0;
        // These are the raw bits of the format: a colour, a depth or a palette index. The switch
        // turns them into RGBA with red in the low byte.
        const uint32_t value = GSMem::readerFor(tex0.PSM)(vram.data(), tex0.TBP0, tex0.TBW, u, v);
        switch (tex0.PSM) {
            case 0x00:
            case 0x30: return value;
            case 0x01:
            // 24-bit texels have no alpha of their own. TA0 supplies it, except that with AEM set
            // a black texel becomes fully transparent.
            case 0x31: return (d.AEM && value == 0) ? 0 : value | uint32_t{d.TA0} << 24;
            case 0x02:
            case 0x0A:
            case 0x32:
            case 0x3A: {
                // Each 5-bit channel moves to the top of its byte and the low three bits stay 0,
                // so 0x7FFF becomes 0xF8F8F8 and not white.
                const uint32_t rgb = (value & 31u) << 3 | ((value >> 5) & 31u) << 11 | ((value >> 10) & 31u) << 19;
                // Bit 15 is tested before AEM. With AEM set, 0x8000 is black with alpha TA1,
                // 0xC0000000 here, while 0x0000 becomes 0.
                if (value & 0x8000u) return rgb | uint32_t{d.TA1} << 24;
                return (d.AEM && rgb == 0) ? 0 : rgb | uint32_t{d.TA0} << 24;
            }
            default:
                if (palettized(tex0.PSM))
                    return cpu.LookupCLUT(d, static_cast<uint8_t>(value), tex0.CPSM, tex0.CSM, tex0.CSA, tex0.PSM);
                // In memory order the bytes are FF 00 FF FF: opaque magenta, the colour expected
                // for an unknown format.
                return 0xFFFF00FFu;
        }
    }

    // Reads level 0 back in the layout expected() uses. The GL texture must have exactly the
    // state's width and height, because GetTexImage writes the whole level into a buffer of that
    // size.
    std::vector<uint32_t> decoded(GLuint name, const GSDrawState& d) {
        std::vector<uint32_t> texels(static_cast<size_t>(d.textureWidth) * d.textureHeight);
        g_gl.BindTexture(GL_TEXTURE_2D, name);
        g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }

    // The draw program's texel fetch, 1:1 over the texture (DECAL, TCC 1, nearest): from the decoded
    // texture, or straight from the mirror with the palette texture.
    std::vector<uint32_t> drawn(const GSDrawState& d, bool fromMirror) {
        auto& r = s();
        const int w = d.textureWidth, h = d.textureHeight;
        // A colour texture of the same size as the source gives one pixel per texel, so the result
        // can be compared index by index.
        GLuint colour = 0, framebuffer = 0;
        g_gl.GenTextures(1, &colour);
        g_gl.BindTexture(GL_TEXTURE_2D, colour);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.GenFramebuffers(1, &framebuffer);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);

        const GSTex0Reg& tex0 = d.ctx.tex0;
        GLuint decodedTexture = 0, paletteTexture = 0;
        if (fromMirror) {
            // The shader reads the mirror texture and not CPU memory, so the pages of this texture
            // must be brought up to date before the draw.
            r.updateMirror(GSGLRenderer::Impl::texturePages(d));
            if (palettized(tex0.PSM)) paletteTexture = r.palette(d);
        } else {
            decodedTexture = r.texture(d);
        }
        // Bound again because the renderer calls above may leave their own GL state behind. The
        // viewport, tests, masks and program are set after them for the same reason.
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        g_gl.Viewport(0, 0, w, h);
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.UseProgram(r.drawProgram);
        const struct {
            GLenum unit;
            GLuint texture;
            const char* sampler;
        } units[] = {{GL_TEXTURE0, decodedTexture, "uTex"},
                     {GL_TEXTURE1, 0, "uDst"},
                     {GL_TEXTURE2, r.vramTexture, "uVram"},
                     {GL_TEXTURE3, paletteTexture, "uClut"}};
        // The array order is the unit number: entry i is bound to unit i and its sampler uniform
        // is set to i. Texture 0 leaves a unit empty when the chosen path does not use it.
        for (int i = 0; i < 4; ++i) {
            g_gl.ActiveTexture(units[i].unit);
            g_gl.BindTexture(GL_TEXTURE_2D, units[i].texture);
            g_gl.Uniform1i(r.loc(units[i].sampler), i);
        }
        g_gl.Uniform2f(r.loc("uSize"), static_cast<float>(w), static_cast<float>(h));
        // Program uniforms keep their values between draws, so the features this fetch must not
        // use are turned off explicitly.
        for (const char* name : {"uIip", "uFge", "uLinear", "uAbe", "uAccurate", "uFba", "uCt24", "uPabe", "uCsel", "uFix",
                                 "uRecordStride"})
            g_gl.Uniform1i(r.loc(name), 0);
        g_gl.Uniform1i(r.loc("uTme"), 1);
        g_gl.Uniform1i(r.loc("uFst"), 1);
        g_gl.Uniform1i(r.loc("uSprite"), 1);
        g_gl.Uniform1i(r.loc("uTfx"), 1);
        g_gl.Uniform1i(r.loc("uTcc"), 1);
        g_gl.Uniform2i(r.loc("uTexSize"), w, h);
        g_gl.Uniform2i(r.loc("uWrap"), 0, 0);
        g_gl.Uniform4i(r.loc("uAtst"), 0, 1, 0, 0);
        g_gl.Uniform1f(r.loc("uZScale"), 65536.0f);
        // Mode 1 makes the shader find texels in GS memory from the base, width and format set
        // below; mode 0 samples the decoded texture.
        g_gl.Uniform1i(r.loc("uTexMode"), fromMirror ? 1 : 0);
        g_gl.Uniform1i(r.loc("uTbp"), static_cast<GLint>(tex0.TBP0));
        g_gl.Uniform1i(r.loc("uTbw"), tex0.TBW);
        g_gl.Uniform1i(r.loc("uTpsm"), tex0.PSM);
        g_gl.Uniform3i(r.loc("uTexa"), d.TA0, d.TA1, d.AEM);

        // A sprite: two triangles whose texture coordinates run 0..w, 0..h with the pixels.
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        const float corners[6][2] = {{0, 0}, {fw, 0}, {0, fh}, {fw, 0}, {fw, fh}, {0, fh}};
        std::vector<float> vertices;
        for (const auto& c : corners) {
            // Eleven floats per vertex, in the order the renderer's vertex array expects. Position
            // and texture coordinate are the same pair, so the centre of pixel (5, 3) samples at
            // (5.5, 3.5), inside texel (5, 3).
            for (float f : {c[0], c[1], 0.0f, 128.0f, 128.0f, 128.0f, 128.0f, c[0], c[1], 1.0f, 0.0f}) vertices.push_back(f);
        }
        g_gl.BindVertexArray(r.vertexArray);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer);
        g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                        GL_STREAM_DRAW);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
        std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
        g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.DeleteFramebuffers(1, &framebuffer);
        g_gl.DeleteTextures(1, &colour);
        return pixels;
    }
};

// Every texture format, decoded on the CPU into a GL texture and read by the shader straight from
// the mirror, gives texel for texel what GSMem's readers and the CPU rasterizer's CLUT give. The
// palettes hold distinct colours, so an index read from the wrong place shows.
TEST_F(GSGLTexCacheTest, CpuDecodeAndGpuDecodeReadEveryFormatAsTheCpuDoes) {
    struct Case {
        uint32_t psm, tbp, tbw, tw, th;
        uint8_t cpsm, csm, csa, aem;
    };
    // Sizes are logarithms, and the entries vary buffer width, CLUT format, CSM, CSA and AEM as
    // well as the pixel format. The 4-bit entries with CSA 3, 5, 9 and 1 start part way into the
    // CLUT.
    const Case cases[] = {
        {0x00, 0x40, 1, 6, 6, 0, 0, 0, 0},     {0x01, 0x80, 2, 7, 5, 0, 0, 0, 1},
        {0x02, 0x100, 1, 6, 6, 0, 0, 0, 1},    {0x0A, 0x140, 3, 6, 7, 0, 0, 0, 0},
        {0x30, 0x200, 1, 6, 5, 0, 0, 0, 0},    {0x31, 0x240, 1, 6, 5, 0, 0, 0, 1},
        {0x32, 0x280, 1, 6, 6, 0, 0, 0, 0},    {0x3A, 0x2C0, 1, 6, 6, 0, 0, 0, 1},
        {0x13, 0x400, 2, 7, 6, 0x00, 0, 0, 0}, {0x13, 0x400, 2, 7, 6, 0x02, 0, 2, 1},
        {0x13, 0x400, 2, 6, 6, 0x00, 1, 0, 0}, {0x13, 0x400, 4, 8, 5, 0x00, 0, 7, 0},
        {0x14, 0x600, 2, 7, 7, 0x00, 0, 3, 0}, {0x14, 0x600, 2, 7, 7, 0x0A, 0, 5, 0},
        {0x1B, 0x800, 1, 6, 6, 0x00, 0, 0, 0}, {0x24, 0x800, 1, 6, 6, 0x00, 0, 9, 0},
        {0x2C, 0x800, 1, 6, 6, 0x02, 0, 1, 1}, {0x2C, 0x800, 1, 6, 6, 0x00, 1, 0, 0},
        {0x00, 0x20 * 511, 1, 6, 6, 0, 0, 0, 0},  // the last page: rows wrap to page 0
        {0x1F, 0x40, 1, 4, 4, 0, 0, 0, 0},        // no such format: opaque magenta
    };
    for (const Case& c : cases) {
        GSDrawState d = textureState(c.psm, c.tbp, c.tbw, c.tw, c.th);
        d.AEM = c.aem;
        // Comes before anything is read, since both the expected texels and the renderer's use the
        // CLUT loaded here.
        if (palettized(c.psm)) loadPalette(d, c.cpsm, c.csm, c.csa);
        // Random memory seldom holds a zero texel, so the AEM case is planted. In the 24-bit
        // formats 0x8000 is simply not black and keeps TA0.
        if (c.aem) {
            // Black with and without the 16-bit alpha bit: AEM clears only the one without.
            const GSMem::Writer write = GSMem::writerFor(c.psm);
            write(vram.data(), c.tbp, c.tbw, 1, 1, 0);
            write(vram.data(), c.tbp, c.tbw, 2, 1, 0x8000);
            // The two texels went straight into memory. Without this call the renderer could go on
            // using what it knew of these pages from an earlier case.
            s().touch(GSGLRenderer::Impl::texturePages(d), nullptr);
        }
        char psmText[8];
        std::snprintf(psmText, sizeof psmText, "0x%02x", c.psm);
        SCOPED_TRACE(std::string("psm ") + psmText + " cpsm " + std::to_string(c.cpsm) + " csm " +
                     std::to_string(c.csm) + " csa " + std::to_string(c.csa));
        const uint32_t w = d.textureWidth, h = d.textureHeight;
        std::vector<uint32_t> want(static_cast<size_t>(w) * h);
        std::set<uint32_t> colours;
        for (uint32_t v = 0; v < h; ++v)
            for (uint32_t u = 0; u < w; ++u) colours.insert(want[v * w + u] = expected(d, u, v));
        // A 4-bit format shows at most 16 colours, so 12 is a bound that all the index formats can
        // reach. With a CLUT of few colours a wrong index could still give the right texel.
        if (palettized(c.psm)) {
            EXPECT_GE(colours.size(), 12u) << "a palette of distinct colours";
        }

        const std::vector<uint32_t> cpuDecoded = decoded(s().texture(d), d);
        const std::vector<uint32_t> sampled = drawn(d, false);
        // One count for each path: the texture read back, the texture drawn, and the mirror drawn.
        // Counting keeps a broken format to one message per path instead of thousands.
        int wrong[3] = {};
        for (size_t i = 0; i < want.size(); ++i) {
            wrong[0] += cpuDecoded[i] != want[i];
            wrong[1] += sampled[i] != want[i];
        }
        if (c.psm != 0x1F) {  // the shader has no magenta: the draw path never asks it for such a format
            const std::vector<uint32_t> fromMirror = drawn(d, true);
            for (size_t i = 0; i < want.size(); ++i) wrong[2] += fromMirror[i] != want[i];
        }
        EXPECT_EQ(wrong[0], 0) << "texture()";
        EXPECT_EQ(wrong[1], 0) << "the decoded texture through the shader";
        EXPECT_EQ(wrong[2], 0) << "the shader reading GS memory";
    }
}

// Writes a space after every page, the last one included, so the expected strings end in a space:
// pages 0 and 511 give "0 511 ".
std::string listOf(const PageSet& set) {
    std::string text;
    set.forEach([&](uint32_t p) { text += std::to_string(p) + " "; });
    return text;
}

// The rectangle includes the row just below the texture. A 64x64 texture in 32-bit pages of 64x32
// covers rows 0 to 64, so it needs page 2 as well as 0 and 1; in 16-bit pages of 64x64 the extra
// row adds page 1.
TEST(GSGLTexturePages, WidthWithinTheBufferHeightOneRowBeyond) {
    struct Case {
        const char* what;
        uint32_t psm, tbp, tbw, tw, th;
        const char* pages;
    };
    const Case cases[] = {
        {"32-bit: rows of 32", 0x00, 0, 1, 6, 6, "0 1 2 "},
        {"16-bit: rows of 64", 0x02, 0, 1, 6, 6, "0 1 "},
        {"PSMZ16S counts as 16-bit", 0x3A, 0, 2, 7, 6, "0 1 2 3 "},
        {"PSMT8: pages of 128x64", 0x13, 0, 2, 7, 6, "0 1 "},
        {"PSMT4: pages of 128x128", 0x14, 0, 2, 7, 7, "0 1 "},
        {"PSMT8H reads 32-bit pages", 0x1B, 0, 1, 6, 6, "0 1 2 "},
        {"wider than the buffer: only its width", 0x00, 0, 1, 7, 5, "0 1 "},
        {"TBW 0 counts as 1", 0x00, 64, 0, 6, 5, "2 3 "},
        {"base inside a page counts from that page", 0x00, 33, 1, 5, 5, "1 2 "},
        {"the last page wraps to 0", 0x00, 511 * 32, 1, 6, 5, "0 511 "},
    };
    for (const Case& c : cases) {
        const GSDrawState d = textureState(c.psm, c.tbp, c.tbw, c.tw, c.th);
        EXPECT_EQ(listOf(GSGLRenderer::Impl::texturePages(d)), c.pages) << c.what;
    }
}

// The cache's page model, one step at a time: what each event does to the counters and the name.
TEST_F(GSGLTexCacheTest, VersionAndContentHitsFollowThePages) {
    auto& r = s();
    // Block 0x40 is page 64 / 32 = 2. Its 32 rows fill that page and the extra row reaches page 3.
    GSDrawState a = textureState(0x00, 0x40, 1, 6, 5);  // pages 2, 3
    GSDrawState p8 = textureState(0x13, 0x400, 2, 7, 6);
    loadPalette(p8, 0x00, 0, 0);
    const PageSet pagesOfA = GSGLRenderer::Impl::texturePages(a);
    GLuint first = 0, latest = 0;
    // The steps run in order on shared state and the counts are running totals, so inserting or
    // moving a step changes the numbers of those after it. SameAsFirst compares with first, which
    // the palettized step sets anew; NewName compares with the name the step before left.
    struct Step {
        const char* what;
        std::function<void()> event;
        uint64_t decodes, versionHits, contentHits;
        enum { Any, SameAsFirst, NewName } name;
    };
    const Step steps[] = {
        {"first use decodes", [&] { first = latest = r.texture(a); }, 1, 0, 0, Step::Any},
        {"no write in between: a version hit", [&] { latest = r.texture(a); }, 1, 1, 0, Step::SameAsFirst},
        {"pages rewritten with the same bytes: a content hit",
         [&] {
             // Moves the page versions on without changing a byte, so the version lookup misses
             // and the content decides.
             r.touch(pagesOfA, nullptr);
             latest = r.texture(a);
         },
         1, 1, 1, Step::SameAsFirst},
        {"... which the version map now knows", [&] { latest = r.texture(a); }, 1, 2, 1, Step::SameAsFirst},
        {"a write outside the pages changes nothing",
         [&] {
             // Block 0x1000 is page 128, one 64x32 page well away from pages 2 and 3.
             r.touch(GSGLRenderer::RectPages(0x1000, 1, 0, 0, 0, 63, 31), nullptr);
             latest = r.texture(a);
         },
         1, 3, 1, Step::SameAsFirst},
        {"a texel changed: decoded again",
         [&] {
             // Block 0x40 begins at byte 64 * 256 = 16384, the start of page 2. The flipped byte
             // is the red of the second 32-bit word there; the same XOR in the next step restores
             // it.
             vram[0x40 * 256 + 4] ^= 0xFF;
             r.touch(pagesOfA, nullptr);
             latest = r.texture(a);
         },
         2, 3, 1, Step::NewName},
        {"the old bytes again: the first texture by content",
         [&] {
             vram[0x40 * 256 + 4] ^= 0xFF;
             r.touch(pagesOfA, nullptr);
             latest = r.texture(a);
         },
         2, 3, 2, Step::SameAsFirst},
        {"other TEXA: another texture",
         [&] {
             GSDrawState b = a;
             // A 32-bit texel carries its own alpha, so the decoded texels would be the same. TEXA
             // still counts as part of a texture's identity for this format.
             b.TA0 = 0x11;
             latest = r.texture(b);
         },
         3, 3, 2, Step::NewName},
        {"a palettized texture", [&] { first = latest = r.texture(p8); }, 4, 3, 2, Step::Any},
        {"another CLUT: another texture", [&] { latest = r.texture([&] {
             // The CLUT is loaded while the argument is being made, so the 16-bit palette is
             // current by the time texture() runs. The copy leaves p8 with its own settings.
             GSDrawState q = p8;
             loadPalette(q, 0x02, 0, 0);
             return q;
         }()); },
         5, 3, 2, Step::NewName},
        {"other CLUT colours, same settings: decoded again",
         [&] {
             loadPalette(p8, 0x00, 0, 0, 0x00FF00FF);
             latest = r.texture(p8);
         },
         6, 3, 2, Step::NewName},
        {"the first CLUT back: a version hit on the first",
         [&] {
             // The palette pages are not pages of p8, so its page versions have not moved since
             // the first decode. With the old entries back, the version lookup finds the first
             // texture without comparing texels.
             loadPalette(p8, 0x00, 0, 0);
             latest = r.texture(p8);
         },
         6, 4, 2, Step::SameAsFirst},
    };
    for (const Step& step : steps) {
        const GLuint before = latest;
        step.event();
        EXPECT_EQ(r.decodes, step.decodes) << step.what;
        EXPECT_EQ(r.versionHits, step.versionHits) << step.what;
        EXPECT_EQ(r.contentHits, step.contentHits) << step.what;
        if (step.name == Step::SameAsFirst) {
            EXPECT_EQ(latest, first) << step.what;
        } else if (step.name == Step::NewName) {
            EXPECT_NE(latest, before) << step.what;
        }
    }
    EXPECT_EQ(r.textureNames.size(), r.decodes);
    EXPECT_EQ(r.texturesByContent.size(), r.decodes);
    // A content hit records a new version entry for an existing texture. The two content hits
    // above therefore leave more version entries than textures.
    EXPECT_GT(r.texturesByVersion.size(), r.decodes);
}

// A texture over pages that a render target owns is read from the target's pixels, not the stale
// CPU image.
TEST_F(GSGLTexCacheTest, TexturesOverOwnedPagesReadTheTarget) {
    auto& r = s();
    // Kept because setMemory() below overwrites the image; this copy is what the target's pixels
    // are checked against.
    const std::vector<uint8_t> drawn = vram;
    Target& t = r.target(2, 1, 0x00);
    // 96 rows of a 64-wide 32-bit buffer are pages 2, 3 and 4, exactly those the 64x64 texture at
    // block 64 covers with its extra row.
    const PageSet pages = rectPages(2, 1, 0x00, 0, 0, 63, 95);
    // The target must take its pixels from memory before that memory is replaced. Afterwards only
    // the target holds the old image.
    r.resync(t, pages);
    r.touch(pages, &t);
    t.ownedPages |= pages;
    // With different random bytes in CPU memory, a decode that ignored ownership would give wrong
    // texels.
    setMemory(randomMemory(3));
    const GSDrawState d = textureState(0x00, 64, 1, 6, 6);
    const std::vector<uint32_t> got = decoded(r.texture(d), d);
    EXPECT_EQ(r.fromTargets, 1u);
    std::vector<uint8_t> image = drawn;
    int wrong = 0;
    for (uint32_t v = 0; v < 64; ++v)
        for (uint32_t u = 0; u < 64; ++u) wrong += got[v * 64 + u] != GSMem::ReadCT32(image.data(), 64, 1, u, v);
    EXPECT_EQ(wrong, 0);
}

// The cache holds at most 2048 textures: the 2049th replaces every older one at once.
TEST_F(GSGLTexCacheTest, The2049thTextureEmptiesTheCache) {
    auto& r = s();
    std::vector<GLuint> names;
    // 1x1 textures at 2048 different bases make 2048 entries, one name each, and bring the cache
    // exactly to its limit.
    for (uint32_t i = 0; i < 2048; ++i) names.push_back(r.texture(textureState(0x00, i, 1, 0, 0)));
    EXPECT_EQ(r.textureNames.size(), 2048u);
    EXPECT_EQ(r.texture(textureState(0x00, 5, 1, 0, 0)), names[5]) << "still cached";
    // A primitive waiting in the pending batch is drawn before any texture goes.
    GSPrimitiveBatch flat{};
    // The frame buffer is at page 300. The textures lie on pages 0 to 64 and around page 125, so
    // this draw changes none of them.
    flat.state.ctx.frame = GSFrameReg{300, 1, 0x00, {}, 0};
    flat.state.ctx.SCAX1 = 63;
    flat.state.ctx.SCAY1 = 31;
    flat.state.ctx.ZMSK = 1;
    flat.state.ctx.TEST = uint64_t{1} << 17;  // ZTST ALWAYS
    // A sprite, given by two opposite corners. It is untextured, and the batch must still be drawn
    // before the cache is emptied.
    flat.state.prim.PRIM = 6;
    flat.vertexCount = 2;
    flat.vertices[1].x = 16;
    flat.vertices[1].y = 16;
    renderer->Draw(flat);
    ASSERT_TRUE(r.batchOpen);
    const uint64_t drawCalls = r.drawCalls;
    // Block 4000 has not been used yet, so this request needs a new entry while the cache is full.
    const GLuint newest = r.texture(textureState(0x00, 4000, 1, 0, 0));
    EXPECT_FALSE(r.batchOpen);
    EXPECT_EQ(r.drawCalls, drawCalls + 1);
    // The repeated request for base 5 was a hit, so the count is 2048 plus this one.
    EXPECT_EQ(r.decodes, 2049u);
    EXPECT_EQ(r.textureNames, std::vector<GLuint>{newest});
    EXPECT_EQ(r.texturesByVersion.size(), 1u);
    EXPECT_EQ(r.texturesByContent.size(), 1u);
    r.texture(textureState(0x00, 5, 1, 0, 0));
    EXPECT_EQ(r.decodes, 2050u) << "the older textures are gone";
}

// Palettes: entries from the CPU rasterizer's CLUT, 16 then zeros for the 4-bit formats, one texture
// for every index width and format that reads the same entries, and no hashing while the CLUT stays.
TEST_F(GSGLTexCacheTest, PalettesFollowTheClutAndItsSettings) {
    auto& r = s();
    GSDrawState p8 = textureState(0x13, 0x400, 2, 7, 6), p8h = textureState(0x1B, 0x400, 1, 6, 6),
                p4 = textureState(0x14, 0x400, 2, 7, 6), p4hl = textureState(0x24, 0x400, 1, 6, 6);
    loadPalette(p8, 0x00, 0, 0);
    // No CLUT load here: the other three states must see the contents p8 loaded, with only the
    // index format differing.
    for (GSDrawState* d : {&p8h, &p4, &p4hl}) {
        d->ctx.tex0.CPSM = 0x00;
        d->ctx.tex0.CBP = p8.ctx.tex0.CBP;
    }
    const GLuint eight = r.palette(p8);
    EXPECT_EQ(r.palettesBuilt, 1u);
    std::vector<uint32_t> entries(256);
    g_gl.BindTexture(GL_TEXTURE_2D, eight);
    g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, entries.data());
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(entries[i], cpu.LookupCLUT(p8, static_cast<uint8_t>(i), 0, 0, 0, 0x13)) << i;

    EXPECT_EQ(r.palette(p8h), eight) << "PSMT8H reads the same entries";
    EXPECT_EQ(r.palettesBuilt, 1u);
    const GLuint four = r.palette(p4);
    EXPECT_NE(four, eight);
    EXPECT_EQ(r.palettesBuilt, 2u);
    g_gl.BindTexture(GL_TEXTURE_2D, four);
    g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, entries.data());
    // A 4-bit index cannot reach past entry 15, and the zeros show that the rest of the 256
    // entries hold nothing left over from the 8-bit palette.
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(entries[i], i < 16 ? cpu.LookupCLUT(p4, static_cast<uint8_t>(i), 0, 0, 0, 0x14) : 0u) << i;
    // Both 4-bit formats read the same 16 entries, so they share one palette texture.
    EXPECT_EQ(r.palette(p4hl), four);
    // CPSM, CSM and CSA are 0 here, so the whole first word of the key is bit 24.
    EXPECT_EQ(r.lastPaletteKey[0], uint64_t{1} << 24) << "the 4-bit formats' key bit";

    // Back to the 8-bit palette: found by its key, not built again.
    EXPECT_EQ(r.palette(p8), eight);
    EXPECT_EQ(r.palettesBuilt, 2u);
    // The same settings over other CLUT contents: a palette of the new entries.
    loadPalette(p8, 0x00, 0, 0, 0x0000FF00);
    const GLuint other = r.palette(p8);
    EXPECT_NE(other, eight);
    EXPECT_EQ(r.palettesBuilt, 3u);
    g_gl.BindTexture(GL_TEXTURE_2D, other);
    g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, entries.data());
    EXPECT_EQ(entries[7], cpu.LookupCLUT(p8, 7, 0, 0, 0, 0x13));
    // Neighbouring entries differ, so the equality above cannot hold for a palette shifted by one.
    EXPECT_NE(entries[7], cpu.LookupCLUT(p8, 8, 0, 0, 0, 0x13));
    // A new CLUT, then TEXA that a 16-bit CLUT depends on: new palettes each.
    loadPalette(p8, 0x02, 0, 4);
    const GLuint sixteen = r.palette(p8);
    EXPECT_NE(sixteen, eight);
    // The CLUT bytes stay as they are. 16-bit entries take their alpha from TEXA, so the colours
    // still change and the old palette cannot serve.
    p8.TA1 = 0x33;
    EXPECT_NE(r.palette(p8), sixteen);
    EXPECT_EQ(r.palettesBuilt, 5u);
}

// The statistics a decode reports name the texture; KIVO_GL_TRACE_DECODES is read once a process.
TEST_F(GSGLTexCacheTest, DecodesAreTracedWhenAsked) {
    // In an ordinary run the variable is unset and the test is skipped; TraceLines sets it for its
    // children.
    if (!std::getenv("KIVO_GLTEX_TRACE_CHILD")) GTEST_SKIP() << "run by TraceLines in a child process";
    // Two equal requests: the first decodes, and the second is a version hit that must print
    // nothing.
    s().texture(textureState(0x00, 0x40, 1, 6, 5));
    s().texture(textureState(0x00, 0x40, 1, 6, 5));
}

// Runs the traced test in one child with the trace variable and one without it. Separate processes
// are needed because the variable is read once, so a change within one process would have no
// effect.
TEST(GSGLTexCacheTrace, TraceLines) {
    const auto run = [](const char* trace) {
        std::vector<std::string> env = {"KIVO_GLTEX_TRACE_CHILD=1"};
        if (trace) env.push_back(trace);
        return child_process::runThisTestBinary("GSGLTexCacheTest.DecodesAreTracedWhenAsked", env);
    };
    // The value 0 still has to produce the trace, so it does not mean off; leaving the variable
    // out does.
    const child_process::Result on = run("KIVO_GL_TRACE_DECODES=0"), off = run(nullptr);
    EXPECT_EQ(on.exitCode, 0) << on.output;
    EXPECT_EQ(off.exitCode, 0) << off.output;
    // The numbers follow from the state: 0x40 is 64, sizes 6 and 5 are 64x32, and CBP 0x3000 is
    // 12288. A 32-bit texture has no palette, hence the zero CLUT value. The text stops before the
    // content value, which depends on the memory bytes.
    const std::string line = "[gl:decode] tbp 64 tbw 1 psm 0x0 64x32 cbp 12288 csa 0 clut 0000000000000000 content ";
    const size_t at = on.output.find(line);
    // A skipped test also exits with 0, so finding this line is what shows that the child really
    // decoded.
    ASSERT_NE(at, std::string::npos) << on.output;
    EXPECT_EQ(on.output.find("[gl:decode]", at + 1), std::string::npos) << "the version hit decodes nothing";
    EXPECT_EQ(off.output.find("[gl:decode]"), std::string::npos);
}

}  // namespace
