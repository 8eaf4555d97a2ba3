// Textured sprites drawn through GSGLRenderer::Draw from textures of every format, with palettes of
// distinct colours, and from a render target drawn just before: GS memory afterwards equals what the
// CPU rasterizer leaves, and every switch that changes how textures and pages move leaves the same
// bytes (one child process per switch).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"
#include "tests/gs_gl/gs_gl_tex_kit.h"
#include "tests/testkit/child_process.h"

namespace {

constexpr uint32_t kFbp = 10, kFbw = 3;       // the frame: 192 pixels wide, slots of 64x64
constexpr uint32_t kRenderTarget = 200;        // page of the buffer drawn and then sampled
constexpr uint32_t kClutBase = 0x3000;         // block of the palettes

GSDrawState frameState() {
    GSDrawState s{};
    s.ctx.frame.FBP = kFbp;
    s.ctx.frame.FBW = kFbw;
    s.ctx.SCAX1 = kFbw * 64 - 1;
    s.ctx.SCAY1 = 255;
    s.ctx.ZBP = 300;
    s.ctx.ZPSM = 0x30;
    s.ctx.ZMSK = 1;
    s.ctx.TEST = uint64_t{1} << 16 | uint64_t{1} << 17;  // ZTE, ZTST ALWAYS
    s.prim.PRIM = 6;
    return s;
}

GSPrimitiveBatch sprite(const GSDrawState& s, int x, int y, int w, int h, uint32_t rgba) {
    GSPrimitiveBatch b{};
    b.state = s;
    b.vertexCount = 2;
    const int xs[2] = {x, x + w}, ys[2] = {y, y + h};
    for (int i = 0; i < 2; ++i) {
        GSBatchVertex& v = b.vertices[i];
        v.x = static_cast<float>(xs[i]);
        v.y = static_cast<float>(ys[i]);
        v.r = rgba & 0xFF;
        v.g = (rgba >> 8) & 0xFF;
        v.b = (rgba >> 16) & 0xFF;
        v.a = rgba >> 24;
        v.q = 1.0f;
        v.u = static_cast<uint16_t>(i * w * 16);
        v.v = static_cast<uint16_t>(i * h * 16);
    }
    return b;
}

struct TextureCase {
    const char* what;
    uint32_t psm, tbp, tbw;
    uint8_t cpsm, csm, csa, aem, tfx, tcc;
};

// One slot of the frame per case: 64x64 texels 1:1 (FST), nearest, repeat.
const TextureCase kCases[] = {
    {"PSMCT32", 0x00, 0x400, 1, 0, 0, 0, 0, 1, 1},
    {"PSMCT24 with AEM", 0x01, 0x480, 1, 0, 0, 0, 1, 1, 1},
    {"PSMCT16S", 0x0A, 0x500, 1, 0, 0, 0, 0, 0, 1},
    {"PSMT8, 32-bit CLUT, CSM1", 0x13, 0x600, 2, 0x00, 0, 0, 0, 1, 1},
    {"PSMT8, 16-bit CLUT, CSM2", 0x13, 0x600, 2, 0x02, 1, 0, 1, 1, 1},
    {"PSMT4, CSA 3", 0x14, 0x700, 2, 0x00, 0, 3, 0, 1, 1},
    {"PSMT4, 16-bit CLUT, CSA 17", 0x14, 0x700, 2, 0x0A, 0, 17, 0, 1, 0},
    {"PSMT8H", 0x1B, 0x800, 1, 0x00, 0, 0, 0, 0, 1},
    {"PSMT4HL, CSA 9", 0x24, 0x800, 1, 0x00, 0, 9, 0, 1, 1},
    {"PSMT4HH, 16-bit CLUT", 0x2C, 0x800, 1, 0x02, 0, 2, 1, 1, 1},
};

// Draws the scene into `renderer` and, when given, the same primitives into `reference`: every case
// into its slot, then a render target filled with four colours and sampled into the last slot.
void drawScene(GSGLRenderer& renderer, GSCpuBackend& cpu, GSCpuBackend* reference) {
    auto submit = [&](const GSPrimitiveBatch& b) {
        renderer.Draw(b);
        if (reference) reference->Submit(b);
    };
    int slot = 0;
    for (const TextureCase& c : kCases) {
        GSDrawState s = frameState();
        GSTex0Reg& tex0 = s.ctx.tex0;
        tex0.TBP0 = c.tbp;
        tex0.TBW = static_cast<uint8_t>(c.tbw);
        tex0.PSM = static_cast<uint8_t>(c.psm);
        tex0.TW = tex0.TH = 6;
        tex0.TCC = c.tcc;
        tex0.TFX = c.tfx;
        tex0.CBP = kClutBase;
        tex0.CPSM = c.cpsm;
        tex0.CSM = c.csm;
        tex0.CSA = c.csa;
        tex0.CLD = 1;
        s.texclut = GSTexClutReg{2, 1, 3};
        s.textureWidth = s.textureHeight = 64;
        s.TA0 = 0x30;
        s.TA1 = 0xD0;
        s.AEM = c.aem;
        s.prim.TME = 1;
        s.prim.FST = 1;
        const bool indexed = c.psm == 0x13 || c.psm == 0x14 || c.psm == 0x1B || c.psm == 0x24 || c.psm == 0x2C;
        if (indexed) {
            // A palette of distinct colours where the loader reads it, written through the CPU models
            // (their page copies follow), then the CLUT load itself on both sides.
            const uint32_t salt = static_cast<uint32_t>(slot) * 0x01000193u;
            for (uint32_t i = 0; i < 256; ++i) {
                const uint32_t colour =
                    (c.cpsm == 0x00 ? (0x01010101u * i) ^ 0x5A3C9677u : (i * 257u + 0x1234u) & 0xFFFFu) ^ (salt & 0x7FFFu);
                const uint32_t x = c.csm ? 16 + i : i & 15, y = c.csm ? 3 : i >> 4, bw = c.csm ? 2 : 1;
                cpu.WriteVram(c.cpsm, kClutBase, bw, x, y, colour);
                if (reference) reference->WriteVram(c.cpsm, kClutBase, bw, x, y, colour);
            }
            renderer.VramWrittenPages(GSGLRenderer::RectPages(kClutBase, 2, c.cpsm, 0, 0, 511, 15));
            cpu.LoadClut(tex0, s.texclut);
            if (reference) reference->LoadClut(tex0, s.texclut);
        }
        submit(sprite(s, 64 * (slot % 3), 64 * (slot / 3), 64, 64, 0x80808080u));
        ++slot;
    }

    // Render to texture: four flat quads into a CT32 buffer, then that buffer as the texture.
    GSDrawState target = frameState();
    target.ctx.frame.FBP = kRenderTarget;
    target.ctx.frame.FBW = 1;
    target.ctx.SCAX1 = 63;
    target.ctx.SCAY1 = 63;
    const uint32_t colours[4] = {0x80102030u, 0x00FF8040u, 0x7F0000FFu, 0xFF00FF00u};
    for (int q = 0; q < 4; ++q) submit(sprite(target, 32 * (q & 1), 32 * (q >> 1), 32, 32, colours[q]));
    GSDrawState s = frameState();
    GSTex0Reg& tex0 = s.ctx.tex0;
    tex0.TBP0 = kRenderTarget * 32;
    tex0.TBW = 1;
    tex0.TW = tex0.TH = 6;
    tex0.TCC = 1;
    tex0.TFX = 1;
    s.textureWidth = s.textureHeight = 64;
    s.prim.TME = 1;
    s.prim.FST = 1;
    submit(sprite(s, 64 * (slot % 3), 64 * (slot / 3), 64, 64, 0x80808080u));
    renderer.SyncAllToVram("all");
    if (reference) reference->Flush();
}

uint64_t digestOf(const std::vector<uint8_t>& memory) {
    uint64_t digest = 1469598103934665603ull;
    for (uint8_t byte : memory) digest = (digest ^ byte) * 1099511628211ull;
    return digest;
}

class GSGLTexturedTest : public gl_test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        GSMem::InitLookupTables();
        cpu.Initialize(vram.data(), GSMem::kMemoryBytes);
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    }
    void TearDown() override {
        renderer.reset();
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.DepthMask(GL_TRUE);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.UseProgram(0);
        g_gl.ActiveTexture(GL_TEXTURE0);
        GLTest::TearDown();
    }
    std::vector<uint8_t> vram = gl_tex_kit::randomMemory(77);
    GSCpuBackend cpu{1};
    std::unique_ptr<GSGLRenderer> renderer;
};

// Every slot, and all of GS memory around them, as the CPU rasterizer draws it.
TEST_F(GSGLTexturedTest, TexturedSpritesOfEveryFormatEqualTheCpuRasterizer) {
    std::vector<uint8_t> ref = vram;
    GSCpuBackend reference(1);
    reference.Initialize(ref.data(), GSMem::kMemoryBytes);
    drawScene(*renderer, cpu, &reference);
    EXPECT_GT(renderer->impl().fromTargets + renderer->impl().gpuPageCopies, 0u) << "the render target was read";
    for (int slot = 0; slot <= static_cast<int>(std::size(kCases)); ++slot) {
        int wrong = 0;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t px = 64 * (slot % 3) + x, py = 64 * (slot / 3) + y;
                const uint32_t got = GSMem::ReadCT32(vram.data(), kFbp * 32, kFbw, px, py);
                const uint32_t want = GSMem::ReadCT32(ref.data(), kFbp * 32, kFbw, px, py);
                if (got != want && wrong++ < 2)
                    ADD_FAILURE() << (slot < static_cast<int>(std::size(kCases)) ? kCases[slot].what : "render target")
                                  << " texel " << x << "," << y << ": gl " << std::hex << got << " cpu " << want;
            }
        }
        EXPECT_EQ(wrong, 0) << "slot " << slot;
    }
    size_t differ = 0;
    for (size_t i = 0; i < vram.size(); ++i) differ += vram[i] != ref[i];
    EXPECT_EQ(differ, 0u) << "bytes of GS memory";
}

TEST_F(GSGLTexturedTest, SceneDigest) {
    if (!std::getenv("KIVO_GLTEX_SCENE_CHILD")) GTEST_SKIP() << "run by SwitchesLeaveTheSameMemory in a child process";
    drawScene(*renderer, cpu, nullptr);
    // Two asynchronous readbacks of the frame: the second writes the first's pixels through the
    // page-offset fast path (or the slow path under its switch).
    const PageSet frame = GSGLRenderer::RectPages(kFbp * 32, kFbw, 0x00, 0, 0, kFbw * 64 - 1, 255);
    renderer->SyncToVramAsync(frame);
    renderer->SyncToVramAsync(frame);
    std::printf("scene digest %016llx\n", static_cast<unsigned long long>(digestOf(vram)));
}

TEST(GSGLTexturedSwitches, SwitchesLeaveTheSameMemory) {
    const auto digest = [](const char* setting) {
        std::vector<std::string> env = {"KIVO_GLTEX_SCENE_CHILD=1"};
        if (setting) env.push_back(setting);
        const child_process::Result r = child_process::runThisTestBinary("GSGLTexturedTest.SceneDigest", env);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const size_t at = r.output.find("scene digest ");
        return at == std::string::npos ? std::string("none") : r.output.substr(at + 13, 16);
    };
    const std::string plain = digest(nullptr);
    ASSERT_NE(plain, "none");
    for (const char* setting : {"KIVO_GL_GPU_DECODE=0", "KIVO_GL_CPU_RELOAD=1", "KIVO_GL_RT_READBACK=1",
                                "KIVO_GL_SLOW_SWIZZLE=1", "KIVO_GL_FULL_VIEW_COPY=1", "KIVO_GL_CHECK_SWIZZLE=1"})
        EXPECT_EQ(digest(setting), plain) << setting;
}

// The swizzle check compares the fast write-back with the slow one on every asynchronous readback
// and reports the first 20 comparisons, here all with 0 differing bytes, and nothing after them.
TEST_F(GSGLTexturedTest, SwizzleCheckLines) {
    if (!std::getenv("KIVO_GLTEX_CHECK_CHILD")) GTEST_SKIP() << "run by SwizzleCheckPrintsTwentyLines";
    GSDrawState s = frameState();
    const PageSet frame = GSGLRenderer::RectPages(kFbp * 32, kFbw, 0x00, 0, 0, kFbw * 64 - 1, 63);
    for (int i = 0; i < 25; ++i) {
        renderer->Draw(sprite(s, i, 0, 64, 64, 0x80000000u | static_cast<uint32_t>(i) * 0x010305u));
        renderer->SyncToVramAsync(frame);
    }
}

TEST(GSGLTexturedSwitches, SwizzleCheckPrintsTwentyLines) {
    const child_process::Result r = child_process::runThisTestBinary(
        "GSGLTexturedTest.SwizzleCheckLines", {"KIVO_GLTEX_CHECK_CHILD=1", "KIVO_GL_CHECK_SWIZZLE=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    size_t lines = 0, clean = 0;
    for (size_t at = r.output.find("[gl:swizzle-check] "); at != std::string::npos;
         at = r.output.find("[gl:swizzle-check] ", at + 1)) {
        ++lines;
        const size_t end = r.output.find('\n', at);
        clean += r.output.substr(at, end - at).find(": 0 bytes differ") != std::string::npos;
    }
    EXPECT_EQ(lines, 20u) << r.output;
    EXPECT_EQ(clean, lines) << r.output;
    EXPECT_NE(r.output.find("[gl:swizzle-check] psm 0x0 fbp 10 bw 3 rows 0-63: 0 bytes differ\n"), std::string::npos)
        << r.output;
}

}  // namespace
