// Draws driven directly on GSGLRenderer and on the CPU rasterizer from the same GS memory and the same
// register state: GS memory afterwards must be equal byte for byte where the GPU can compute what the GS
// computes, and within the stated bounds where it cannot (GL blending rounds, GL fills edges by its own
// rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"
#include "tests/testkit/child_process.h"

namespace {

constexpr uint32_t kFbp = 10, kFbw = 2, kZbp = 100;  // a 128-pixel-wide frame and depth buffer
constexpr int kWidth = 128, kHeight = 64;

std::vector<uint8_t> noise(uint32_t seed) {
    std::vector<uint8_t> out(GSMem::kMemoryBytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < out.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(&out[i], &word, 4);
    }
    return out;
}

uint64_t testReg(uint32_t ate, uint32_t atst, uint32_t aref, uint32_t afail, uint32_t date, uint32_t datm,
                 uint32_t ztst) {
    return ate | atst << 1 | aref << 4 | afail << 12 | date << 14 | datm << 15 | uint64_t{1} << 16 |
           uint64_t{ztst} << 17;
}
uint64_t alphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
    return a | b << 2 | c << 4 | d << 6 | uint64_t{fix} << 32;
}

GSDrawState baseState() {
    GSDrawState s{};
    s.ctx.frame.FBP = kFbp;
    s.ctx.frame.FBW = kFbw;
    s.ctx.frame.PSM = 0x00;
    s.ctx.SCAX0 = 0;
    s.ctx.SCAX1 = kWidth - 1;
    s.ctx.SCAY0 = 0;
    s.ctx.SCAY1 = kHeight - 1;
    s.ctx.ZBP = kZbp;
    s.ctx.ZPSM = 0x30;
    s.ctx.ZMSK = 1;
    s.ctx.TEST = testReg(0, 0, 0, 0, 0, 0, 1);
    s.prim.PRIM = 6;
    s.COLCLAMP = 1;  // as the SDK's draw environment sets it
    return s;
}

GSBatchVertex vertex(float x, float y, uint32_t rgba, double z = 0) {
    GSBatchVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = rgba & 0xFF;
    v.g = (rgba >> 8) & 0xFF;
    v.b = (rgba >> 16) & 0xFF;
    v.a = rgba >> 24;
    v.q = 1.0f;
    return v;
}

GSPrimitiveBatch sprite(const GSDrawState& s, float x0, float y0, float x1, float y1, uint32_t rgba, double z = 0) {
    GSPrimitiveBatch b{};
    b.state = s;
    b.state.prim.PRIM = 6;
    b.vertices[0] = vertex(x0, y0, rgba, z);
    b.vertices[1] = vertex(x1, y1, rgba, z);
    b.vertexCount = 2;
    return b;
}

GSPrimitiveBatch triangle(const GSDrawState& s, GSBatchVertex a, GSBatchVertex b, GSBatchVertex c) {
    GSPrimitiveBatch t{};
    t.state = s;
    t.state.prim.PRIM = 3;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    t.vertexCount = 3;
    return t;
}

// One scene drawn twice from the same memory: by the CPU rasterizer and by the renderer.
class GSGLDrawTest : public gl_test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        GSMem::InitLookupTables();
        start(1);
    }
    void TearDown() override {
        renderer.reset();
        // The renderer leaves its draw state behind; other fixtures on this context expect GL's defaults.
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.DepthMask(GL_TRUE);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.UseProgram(0);
        GLTest::TearDown();
    }
    void start(uint32_t seed) {
        renderer.reset();
        ref = noise(seed);
        vram = ref;
        reference = std::make_unique<GSCpuBackend>(1);
        reference->Initialize(ref.data(), GSMem::kMemoryBytes);
        cpu = std::make_unique<GSCpuBackend>(1);
        cpu->Initialize(vram.data(), GSMem::kMemoryBytes);
        renderer = std::make_unique<GSGLRenderer>(vram.data(), *cpu, eglProc);
    }
    // Draws on both sides; with `sync`, GS memory then takes every target's pixels.
    void draw(const std::vector<GSPrimitiveBatch>& batches, bool sync = true) {
        for (const GSPrimitiveBatch& b : batches) {
            reference->Submit(b);
            renderer->Draw(b);
        }
        reference->Flush();
        if (sync) renderer->SyncAllToVram("all");
    }
    GSGLRenderer::Impl& s() { return renderer->impl(); }

    size_t differingBytes(size_t* first = nullptr) const {
        size_t n = 0;
        for (size_t i = 0; i < ref.size(); ++i)
            if (ref[i] != vram[i] && n++ == 0 && first) *first = i;
        return n;
    }

    // Pixels of a buffer that differ by more than `tolerance` in some channel; with `edges`, a pixel also
    // passes when it is within 2 of one of the CPU pixel's 8 neighbours.
    size_t badPixels(uint32_t fbp, uint32_t psm, int tolerance, bool edges, std::string* where = nullptr) {
        const GSMem::Reader read = GSMem::readerFor(psm);
        auto at = [&](std::vector<uint8_t>& m, int x, int y) {
            return read(m.data(), fbp * 32, kFbw, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        };
        auto close = [](uint32_t a, uint32_t b, int tol) {
            for (int i = 0; i < 4; ++i)
                if (std::abs(static_cast<int>((a >> (8 * i)) & 0xFF) - static_cast<int>((b >> (8 * i)) & 0xFF)) > tol)
                    return false;
            return true;
        };
        size_t bad = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t got = at(vram, x, y), want = at(ref, x, y);
                if (close(got, want, tolerance)) continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && edges && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight) near = close(got, at(ref, nx, ny), 2);
                    }
                if (near) continue;
                if (bad++ == 0 && where)
                    *where = std::to_string(x) + "," + std::to_string(y) + ": gl " + std::to_string(got) + " cpu " +
                             std::to_string(want);
            }
        }
        return bad;
    }

    std::vector<uint8_t> ref, vram;
    std::unique_ptr<GSCpuBackend> reference, cpu;
    std::unique_ptr<GSGLRenderer> renderer;
};

struct ExactCase {
    const char* what;
    std::function<std::vector<GSPrimitiveBatch>()> scene;
};

// Flat primitives whose every pixel the GPU computes exactly as the GS does: all of GS memory (frame,
// depth and everything around them) must come out byte for byte as the CPU rasterizer leaves it.
TEST_F(GSGLDrawTest, FlatPrimitivesMatchTheCpuRasterizerExactly) {
    auto with = [](std::function<void(GSDrawState&)> change) {
        GSDrawState s = baseState();
        change(s);
        return s;
    };
    const uint32_t opaque = 0x80336699;
    std::vector<ExactCase> cases = {
        {"opaque sprite", [&] { return std::vector{sprite(baseState(), 3, 5, 120, 60, opaque)}; }},
        {"sprite with reversed corners and a fractional offset",
         [&] {
             GSDrawState s = with([](GSDrawState& d) { d.ctx.OFX = 100 * 16 + 8, d.ctx.OFY = 50 * 16 + 4; });
             return std::vector{sprite(s, 220.25f, 107.5f, 110.0f, 52.0f, opaque)};
         }},
        {"sprite whose corners coincide", [&] { return std::vector{sprite(baseState(), 7, 9, 7, 9, opaque)}; }},
        {"sprite clipped by the scissor",
         [&] {
             GSDrawState s = with([](GSDrawState& d) { d.ctx.SCAX0 = 20, d.ctx.SCAX1 = 40, d.ctx.SCAY0 = 3, d.ctx.SCAY1 = 30; });
             return std::vector{sprite(s, 0, 0, 128, 64, opaque)};
         }},
        {"sprite outside the scissor", [&] { return std::vector{sprite(baseState(), 130, 0, 200, 10, opaque)}; }},
        {"ZTST NEVER", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.TEST = 0; }), 0, 0, 128, 64, opaque)};
         }},
        {"PSMCT24 frame", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.PSM = 0x01; }), 2, 2, 100, 50, opaque)};
         }},
        {"PSMCT16 frame", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.PSM = 0x02; }), 2, 2, 127, 63, opaque)};
         }},
        {"PSMCT16S frame", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.PSM = 0x0A; }), 9, 1, 100, 63, opaque)};
         }},
        {"depth format drawn as colour", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.PSM = 0x31; }), 1, 1, 90, 60, opaque)};
         }},
        {"FBMSK partial", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.FBMSK = 0x0F3CF000; }), 0, 0, 128, 64, opaque)};
         }},
        {"FBMSK 0xFF000000", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.frame.FBMSK = 0xFF000000; }), 0, 0, 128, 64, opaque)};
         }},
        {"FBA", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.FBA = 1; }), 0, 0, 128, 64, 0x10203040)};
         }},
        {"DATE, DATM 0", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.TEST = testReg(0, 0, 0, 0, 1, 0, 1); }), 0, 0, 128, 64, opaque)};
         }},
        {"DATE, DATM 1 on PSMCT16", [&] {
             return std::vector{sprite(with([](GSDrawState& d) {
                                           d.ctx.TEST = testReg(0, 0, 0, 0, 1, 1, 1);
                                           d.ctx.frame.PSM = 0x02;
                                       }),
                                       0, 0, 128, 64, opaque)};
         }},
        {"ZTST GEQUAL on PSMZ24, depth written", [&] {
             return std::vector{sprite(with([](GSDrawState& d) {
                                           d.ctx.TEST = testReg(0, 0, 0, 0, 0, 0, 2);
                                           d.ctx.ZPSM = 0x31, d.ctx.ZMSK = 0;
                                       }),
                                       0, 0, 128, 64, opaque, 0x800000)};
         }},
        {"ZTST GREATER on PSMZ16, depth kept", [&] {
             return std::vector{sprite(with([](GSDrawState& d) {
                                           d.ctx.TEST = testReg(0, 0, 0, 0, 0, 0, 3);
                                           d.ctx.ZPSM = 0x32;
                                       }),
                                       0, 0, 128, 64, opaque, 0x8000)};
         }},
        // Whole pages of the frame under a depth test that rejects some pixels: the rejected ones keep
        // their old content (none may be taken as already overwritten).
        {"opaque sprite under ZTST GREATER over old pixels", [&] {
             return std::vector{sprite(with([](GSDrawState& d) {
                                           d.ctx.TEST = testReg(0, 0, 0, 0, 0, 0, 3);
                                           d.ctx.ZPSM = 0x32, d.ctx.ZMSK = 0;
                                       }),
                                       0, 0, 128, 64, opaque, 0x7000)};
         }},
        {"ZTST ALWAYS writing PSMZ32", [&] {
             return std::vector{sprite(with([](GSDrawState& d) { d.ctx.ZMSK = 0; }), 0, 0, 128, 64, opaque, 12345678)};
         }},
        // What the GPU keeps of a 16-bit target is what GS memory keeps: a later blend reads 5 bits a channel.
        {"blend over a sprite on PSMCT16", [&] {
             GSDrawState s = with([](GSDrawState& d) { d.ctx.frame.PSM = 0x02; });
             GSDrawState b = s;
             b.prim.ABE = 1;
             b.ctx.ALPHA = alphaReg(0, 1, 2, 1, 0x50);
             GSDrawState c = b;
             c.ctx.ALPHA = alphaReg(0, 1, 1, 1, 0);
             return std::vector{sprite(s, 0, 0, 128, 64, 0x47373737), sprite(b, 0, 0, 100, 50, 0xC0C1C2C3),
                                sprite(c, 20, 20, 128, 64, 0x10FFFFFF)};
         }},
        {"two sprites, the second over the first", [&] {
             return std::vector{sprite(baseState(), 0, 0, 100, 40, opaque), sprite(baseState(), 50, 20, 128, 64, 0x7F010203)};
         }},
        {"flat triangle inside one pixel grid", [&] {
             GSDrawState s = baseState();
             return std::vector{triangle(s, vertex(0, 0, opaque), vertex(128, 0, opaque), vertex(0, 64, opaque)),
                                triangle(s, vertex(128, 0, 0x11223344), vertex(128, 64, 0x11223344), vertex(0, 64, 0x11223344))};
         }},
    };
    // Blends the GPU computes in the shader from the target's own pixels, exactly as the GS.
    struct Blend {
        uint32_t a, b, c, d, fix, alpha;
        uint8_t pabe;
        uint64_t colclamp = 1;
    };
    const Blend blends[] = {
        {0, 1, 0, 1, 0, 0x60, 0},    // Cs-Cd by source alpha, GL would do it too: here through the shader via C=1 below
        {0, 1, 1, 1, 0, 0x60, 0},    // destination alpha
        {0, 1, 2, 1, 0xC0, 0x60, 0}, // FIX above 128
        {0, 1, 0, 1, 0, 0xC0, 0},    // source alpha above 0x80
        {0, 1, 0, 0, 0, 0x60, 1},    // PABE
        {0, 1, 0, 0, 0, 0xA0, 1},
        {0, 1, 2, 0, 0x40, 0x60, 0}, // A-B with D=Cs: row 3
        {1, 0, 2, 1, 0x30, 0x60, 0}, // row 10
        {1, 2, 1, 1, 0, 0x60, 0},    // row 16 with destination alpha
        {2, 0, 1, 0, 0, 0x60, 0},    // negative results clamp to 0
        {0, 2, 2, 1, 0xC0, 0x60, 0, 0},  // COLCLAMP 0: Cd + Cs x 1.5 keeps its low 8 bits
        {2, 1, 2, 0, 0x80, 0x60, 0, 0},  // COLCLAMP 0: Cs - Cd wraps below 0
    };
    for (const Blend& bl : blends) {
        cases.push_back({"blend through the target", [=] {
                             GSDrawState s = baseState();
                             s.prim.ABE = 1;
                             s.PABE = bl.pabe;
                             s.COLCLAMP = bl.colclamp;
                             s.ctx.ALPHA = alphaReg(bl.a, bl.b, bl.c, bl.d, bl.fix);
                             // The first case would be GL-blended: DATE with DATM set on every pixel keeps it in
                             // the shader; the frame gets bit 7 set first by an FBA sprite.
                             GSDrawState first = baseState();
                             first.ctx.FBA = 1;
                             first.ctx.frame.FBMSK = 0x00FFFFFF;
                             if (bl.c == 0 && bl.alpha <= 0x80 && !bl.pabe) s.ctx.TEST = testReg(0, 0, 0, 0, 1, 1, 1);
                             return std::vector{sprite(first, 0, 0, 128, 64, 0x80000000),
                                                sprite(s, 0, 0, 128, 64, 0x00506070 | bl.alpha << 24)};
                         }});
    }
    // The alpha test and each fail mode, with no depth buffer: a failing pixel writes colour or nothing.
    for (uint32_t atst = 0; atst < 8; ++atst) {
        for (uint32_t afail = 0; afail < 4; ++afail) {
            cases.push_back({"alpha test", [=] {
                                 GSDrawState s = baseState();
                                 s.ctx.TEST = testReg(1, atst, 0x40, afail, 0, 0, 1);
                                 return std::vector{sprite(s, 1, 2, 127, 60, 0x40A0B0C0)};
                             }});
        }
    }

    int index = 0;
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " #" + std::to_string(index++));
        start(static_cast<uint32_t>(index));
        draw(c.scene());
        size_t first = 0;
        EXPECT_EQ(differingBytes(&first), 0u) << "first differing byte at " << first << " (page " << first / 8192
                                              << ")";
    }
}

// Where the GPU cannot do what the GS does bit for bit: GL's blending unit rounds where the GS floors
// (within 1 a channel), GL fills triangle edges by its own rule (the edge rule: a differing pixel is
// within 2 of the CPU pixel or of one of its 8 neighbours, at most 1 % of the frame differs),
// interpolated colour and fog within 1. Lines and points, drawn as the CPU rasterizer's pixels, are exact.
TEST_F(GSGLDrawTest, BoundedPrimitivesStayWithinTheirBounds) {
    struct Case {
        const char* what;
        std::function<std::vector<GSPrimitiveBatch>()> scene;
        int tolerance;
        bool edges;
        bool glBlended;
    };
    auto blended = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix, uint32_t alpha) {
        return [=] {
            GSDrawState s = baseState();
            s.prim.ABE = 1;
            s.ctx.ALPHA = alphaReg(a, b, c, d, fix);
            return std::vector{sprite(s, 0, 0, 128, 64, 0x00C05020 | alpha << 24)};
        };
    };
    auto gouraud = [](uint8_t fge) {
        return [=] {
            GSDrawState s = baseState();
            s.prim.IIP = 1;
            s.prim.FGE = fge;
            s.FCR = 0x20, s.FCG = 0xE0, s.FCB = 0x70;
            GSBatchVertex a = vertex(0, 0, 0x80FF0000), b = vertex(128, 0, 0x4000FF00), c = vertex(0, 64, 0x100000FF);
            GSBatchVertex d = vertex(128, 64, 0xFF808080);
            a.fog = 0, b.fog = 255, c.fog = 128, d.fog = 30;
            return std::vector{triangle(s, a, b, c), triangle(s, b, d, c)};
        };
    };
    const Case cases[] = {
        {"GL blend Cs-Cd by FIX 128 plus Cd", blended(0, 1, 2, 1, 128, 0x30), 1, false, true},
        {"GL blend Cs-Cd by FIX 100 plus Cd", blended(0, 1, 2, 1, 100, 0x30), 1, false, true},
        {"GL blend Cs by alpha 0x80 plus Cd", blended(0, 2, 0, 1, 0, 0x80), 1, false, true},
        {"GL blend Cd-Cs by alpha plus 0", blended(1, 0, 0, 2, 0, 0x55), 1, false, true},
        {"GL blend 0-Cd by FIX plus Cs", blended(2, 1, 2, 0, 0x77, 0x55), 1, false, true},
        {"gouraud triangles", gouraud(0), 1, true, false},
        {"gouraud triangles with fog", gouraud(1), 1, true, false},
        {"triangles off the pixel grid",
         [] {
             GSDrawState s = baseState();
             return std::vector{triangle(s, vertex(3.3f, 1.7f, 0x80102030), vertex(121.9f, 10.2f, 0x80102030),
                                         vertex(40.6f, 62.4f, 0x80102030)),
                                triangle(s, vertex(121.9f, 10.2f, 0x80405060), vertex(127.0f, 63.0f, 0x80405060),
                                         vertex(40.6f, 62.4f, 0x80405060))};
         },
         0, true, false},
        {"lines and points",
         [] {
             GSDrawState s = baseState();
             std::vector<GSPrimitiveBatch> out;
             for (int i = 0; i < 6; ++i) {
                 GSPrimitiveBatch line{};
                 line.state = s;
                 line.state.prim.PRIM = 1;
                 line.vertices[0] = vertex(4.0f + 10 * i, 3.0f, 0x80FFFFFF);
                 line.vertices[1] = vertex(90.0f - 5 * i, 60.0f - 7 * i, 0x80FFFFFF);
                 line.vertexCount = 2;
                 out.push_back(line);
                 GSPrimitiveBatch point = line;
                 point.state.prim.PRIM = 0;
                 point.vertices[0] = vertex(100.0f + 3 * i, 10.0f + 5 * i, 0x800000FF);
                 point.vertexCount = 1;
                 out.push_back(point);
             }
             return out;
         },
         0, false, false},
    };
    // Without GL's blending unit every blend goes through the shader, which floors as the GS does.
    const char* hwBlend = std::getenv("KIVO_GL_HW_BLEND");
    const bool shaderBlends = hwBlend && hwBlend[0] == '0';
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(static_cast<uint32_t>(100 + index++));
        draw(c.scene());
        std::string where;
        const int tolerance = c.glBlended && shaderBlends ? 0 : c.tolerance;
        const size_t bad = badPixels(kFbp, 0x00, tolerance, c.edges, &where);
        EXPECT_LE(bad, c.edges ? static_cast<size_t>(kWidth * kHeight / 100) : 0u) << where;
        EXPECT_EQ(s().glBlends != 0, c.glBlended && !shaderBlends);
        // Nothing outside the frame changes: the bound covers the frame only.
        const size_t frameBytes = kFbw * 2 * 8192;
        EXPECT_EQ(std::memcmp(ref.data(), vram.data(), kFbp * 8192), 0);
        EXPECT_EQ(std::memcmp(ref.data() + kFbp * 8192 + frameBytes, vram.data() + kFbp * 8192 + frameBytes,
                              ref.size() - kFbp * 8192 - frameBytes),
                  0);
    }
}

// A fractional XYOFFSET against the CPU rasterizer: every primitive loses the whole offset, sixteenths
// included, so vertices that carry the offset's fraction land where they would with a whole offset.
// Sprites and points must come out byte for byte; a triangle pixel may differ only where its centre
// lies on an edge (GL's top-left rule against the GS's inclusive edges), so any shift of the fraction
// shows as pixels off the edges.
TEST_F(GSGLDrawTest, FractionalOffsetsPlacePrimitivesAsTheCpuRasterizer) {
    struct Tri {
        float x[3], y[3];
    };
    struct Scene {
        const char* what;
        std::vector<Tri> triangles;  // in buffer pixels, the offset already removed
        bool sprite, points;
    };
    const Scene scenes[] = {
        {"quad on pixel centres", {{{10.5f, 70.5f, 10.5f}, {5.5f, 5.5f, 40.5f}}, {{70.5f, 70.5f, 10.5f}, {5.5f, 40.5f, 40.5f}}},
         false, false},
        {"quad on pixel corners", {{{10, 70, 10}, {5, 5, 40}}, {{70, 70, 10}, {5, 40, 40}}}, false, false},
        {"sloped triangle", {{{3.3125f, 121.875f, 40.5625f}, {1.6875f, 10.1875f, 62.4375f}}}, false, false},
        {"sprite with fractional corners", {}, true, false},
        {"points", {}, false, true},
    };
    constexpr uint32_t kWholeX = 7, kWholeY = 3;  // the offset's whole pixels
    const uint32_t colour = 0x80445566;
    for (const uint32_t fraction : {0u, 4u, 8u, 12u}) {
        for (const Scene& scene : scenes) {
            SCOPED_TRACE(std::string(scene.what) + ", offset fraction " + std::to_string(fraction) + "/16");
            GSDrawState s = baseState();
            s.ctx.OFX = static_cast<uint16_t>(kWholeX * 16 + fraction);
            s.ctx.OFY = static_cast<uint16_t>(kWholeY * 16 + fraction);
            const float fx = kWholeX + fraction / 16.0f, fy = kWholeY + fraction / 16.0f;
            std::vector<GSPrimitiveBatch> batches;
            for (const Tri& t : scene.triangles) {
                auto at = [&](int i) { return vertex(t.x[i] + fx, t.y[i] + fy, colour); };
                batches.push_back(triangle(s, at(0), at(1), at(2)));
            }
            if (scene.sprite) batches.push_back(sprite(s, 20.25f + fx, 8.75f + fy, 90.5f + fx, 50.0625f + fy, colour));
            if (scene.points) {
                for (int i = 0; i < 16; ++i) {
                    GSPrimitiveBatch point{};
                    point.state = s;
                    point.state.prim.PRIM = 0;
                    point.vertices[0] = vertex(fx + 20.0f + 6 * i + (i % 15 + 1) / 16.0f,
                                               fy + 10.0f + 3 * i + (15 - i % 15) / 16.0f, colour);
                    point.vertexCount = 1;
                    batches.push_back(point);
                }
            }
            start(7);
            draw(batches);
            // Distance from a pixel centre to the nearest triangle edge, the edges as the CPU places them.
            auto onEdge = [&](int px, int py) {
                const double cx = px + 0.5, cy = py + 0.5;
                for (const Tri& t : scene.triangles) {
                    for (int e = 0; e < 3; ++e) {
                        const double ax = t.x[e], ay = t.y[e], bx = t.x[(e + 1) % 3], by = t.y[(e + 1) % 3];
                        const double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
                        if (std::fabs(cross) / std::hypot(bx - ax, by - ay) < 1.0 / 64) return true;
                    }
                }
                return false;
            };
            const GSMem::Reader read = GSMem::readerFor(0x00);
            size_t offEdges = 0;
            std::string first;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const uint32_t gl = read(vram.data(), kFbp * 32, kFbw, x, y);
                    const uint32_t cpu = read(ref.data(), kFbp * 32, kFbw, x, y);
                    if (gl == cpu || onEdge(x, y)) continue;
                    if (offEdges++ == 0) first = std::to_string(x) + "," + std::to_string(y);
                }
            }
            EXPECT_EQ(offEdges, 0u) << "first at " << first;
        }
    }
}

// Which path a primitive takes, how primitives share batches, and how the destination-reading path splits
// its draw calls.
TEST_F(GSGLDrawTest, BlendPathsAndBatching) {
    struct Case {
        const char* what;
        std::function<void(GSDrawState&, uint32_t&)> change;
        uint64_t destinationReads, glBlends;
    };
    auto blend = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
        return [=](GSDrawState& s, uint32_t&) {
            s.prim.ABE = 1;
            s.ctx.ALPHA = alphaReg(a, b, c, d, fix);
        };
    };
    const Case cases[] = {
        {"FIX 128 blends in GL", blend(0, 1, 2, 1, 128), 0, 1},
        {"FIX 129 reads the target", blend(0, 1, 2, 1, 129), 1, 0},
        {"destination alpha reads the target", blend(0, 1, 1, 1, 0), 1, 0},
        {"source alpha 0x80 blends in GL", blend(0, 1, 0, 1, 0), 0, 1},
        {"source alpha 0x81 reads the target",
         [](GSDrawState& s, uint32_t& rgba) {
             s.prim.ABE = 1;
             s.ctx.ALPHA = alphaReg(0, 1, 0, 1, 0);
             rgba = 0x81000000;
         },
         1, 0},
        {"texture alpha may pass 0x80",
         [](GSDrawState& s, uint32_t&) {
             s.prim.ABE = 1;
             s.prim.TME = 1;
             s.ctx.tex0.TCC = 1;
             s.ctx.tex0.PSM = 0x00;
             s.textureWidth = s.textureHeight = 64;
             s.ctx.ALPHA = alphaReg(0, 1, 0, 1, 0);
         },
         1, 0},
        {"PABE reads the target",
         [](GSDrawState& s, uint32_t&) {
             s.prim.ABE = 1;
             s.PABE = 1;
             s.ctx.ALPHA = alphaReg(0, 1, 2, 1, 64);
         },
         1, 0},
        {"row 3 cannot be expressed", blend(0, 1, 2, 0, 64), 1, 0},
        {"FBMSK 0xFF000000 needs no read", [](GSDrawState& s, uint32_t&) { s.ctx.frame.FBMSK = 0xFF000000; }, 0, 0},
        {"FBMSK 0x0F000000 reads the target", [](GSDrawState& s, uint32_t&) { s.ctx.frame.FBMSK = 0x0F000000; }, 1, 0},
        {"DATE reads the target", [](GSDrawState& s, uint32_t&) { s.ctx.TEST = testReg(0, 0, 0, 0, 1, 0, 1); }, 1, 0},
        {"COLCLAMP 0 reads the target: GL would clamp",
         [](GSDrawState& s, uint32_t&) {
             s.prim.ABE = 1;
             s.ctx.ALPHA = alphaReg(0, 1, 2, 1, 128);
             s.COLCLAMP = 0;
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(3);
        GSDrawState st = baseState();
        uint32_t rgba = 0x80102030;
        c.change(st, rgba);
        renderer->Draw(sprite(st, 0, 0, 16, 16, rgba));
        const char* hwBlend = std::getenv("KIVO_GL_HW_BLEND");
        const bool shaderBlends = hwBlend && hwBlend[0] == '0';
        EXPECT_EQ(s().destinationReads, c.destinationReads + (shaderBlends ? c.glBlends : 0));
        EXPECT_EQ(s().glBlends, shaderBlends ? 0 : c.glBlends);
    }

    start(4);
    GSDrawState st = baseState();
    renderer->Draw(sprite(st, 0, 0, 8, 8, 0x80FFFFFF));
    renderer->Draw(sprite(st, 8, 0, 16, 8, 0x80FFFFFF));
    st.prim.FST = 1;  // texture off, yet part of the state
    renderer->Draw(sprite(st, 16, 0, 24, 8, 0x80FFFFFF));
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 2u);
    EXPECT_EQ(s().primitives, 3u);

    // 300 separate primitives on the destination-reading path: a barrier after the 256th; overlapping
    // ones each need their own call.
    start(5);
    st = baseState();
    st.ctx.frame.FBMSK = 0x0F0F0F0F;
    st.ctx.SCAX1 = 2047;
    st.ctx.SCAY1 = 2047;
    st.ctx.frame.FBW = 10;
    for (uint64_t& w : s().target(kFbp, 10, 0x00).validPages.words) w = ~uint64_t{0};  // nothing to reload
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>((i % 20) * 30), y = static_cast<float>((i / 20) * 30);
        renderer->Draw(sprite(st, x, y, x + 10, y + 10, 0x80FFFFFF));
    }
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 2u);
    for (int i = 0; i < 3; ++i) renderer->Draw(sprite(st, 0, 0, 10, 10, 0x80FFFFFF));
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 5u);

    // A line on the destination-reading path is one call, as its pixels never overlap one another; a
    // second line crossing it in the same batch needs a call of its own.
    start(7);
    st = baseState();
    st.ctx.frame.FBMSK = 0x0F0F0F0F;
    GSPrimitiveBatch line{};
    line.state = st;
    line.state.prim.PRIM = 1;
    line.vertexCount = 2;
    line.vertices[0] = vertex(0, 5, 0x80FFFFFF), line.vertices[1] = vertex(120, 60, 0x80FFFFFF);
    renderer->Draw(line);
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 1u);
    line.vertices[0] = vertex(0, 30, 0x80FFFFFF), line.vertices[1] = vertex(120, 30, 0x80FFFFFF);
    renderer->Draw(line);
    line.vertices[0] = vertex(60, 0, 0x80FFFFFF), line.vertices[1] = vertex(60, 63, 0x80FFFFFF);
    renderer->Draw(line);
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 3u);

    // One state for 20,000 sprites: the pending batch stops at its 4 MiB of vertices and goes on in a
    // second one.
    start(6);
    st = baseState();
    for (int i = 0; i < 20000; ++i) {
        renderer->Draw(sprite(st, 0, 0, 10, 10, 0x80FFFFFF));
        ASSERT_LE(s().vertices.size(), size_t{1} << 20);
    }
    renderer->Flush();
    EXPECT_EQ(s().drawCalls, 2u);
}

// An opaque sprite over whole pages takes them as valid without loading them; one under a depth test
// that can reject pixels loads them first.
TEST_F(GSGLDrawTest, WholePageSpritesSkipTheReloadOnlyWhenEveryPixelIsWritten) {
    struct Case {
        const char* what;
        uint64_t test;
        uint8_t zmsk;
        uint64_t reloads;
    };
    const Case cases[] = {
        {"ZTST ALWAYS", testReg(0, 0, 0, 0, 0, 0, 1), 1, 0},
        {"ZTST ALWAYS writing depth", testReg(0, 0, 0, 0, 0, 0, 1), 0, 0},
        {"ZTST GREATER", testReg(0, 0, 0, 0, 0, 0, 3), 1, 2},
        {"alpha test", testReg(1, 6, 0x20, 0, 0, 0, 1), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(6);
        GSDrawState st = baseState();
        st.ctx.TEST = c.test;
        st.ctx.ZMSK = c.zmsk;
        renderer->Draw(sprite(st, 0, 0, 128, 64, 0x80FFFFFF, 5));
        EXPECT_EQ(s().pageReloads, c.reloads);
    }
}

struct TexSetup {
    uint8_t psm, tfx, tcc, cpsm, csm, csa, ta0, ta1, aem;
};

GSDrawState texturedState(const TexSetup& t, uint32_t tbp) {
    GSDrawState s = baseState();
    s.prim.TME = 1;
    s.prim.FST = 1;
    GSTex0Reg& tex0 = s.ctx.tex0;
    tex0.TBP0 = tbp;
    tex0.TBW = 2;
    tex0.PSM = t.psm;
    tex0.TW = 7;
    tex0.TH = 6;
    tex0.TCC = t.tcc;
    tex0.TFX = t.tfx;
    tex0.CBP = 300 * 32;
    tex0.CPSM = t.cpsm;
    tex0.CSM = t.csm;
    tex0.CSA = t.csa;
    tex0.CLD = 1;
    s.texclut.CBW = 2;
    s.texclut.COU = 1;
    s.texclut.COV = 3;
    s.textureWidth = 128;
    s.textureHeight = 64;
    s.TA0 = t.ta0;
    s.TA1 = t.ta1;
    s.AEM = t.aem;
    return s;
}

GSPrimitiveBatch texturedSprite(const GSDrawState& s, float x0, float y0, float x1, float y1, uint32_t rgba,
                                uint16_t u0, uint16_t v0, uint16_t u1, uint16_t v1) {
    GSPrimitiveBatch b = sprite(s, x0, y0, x1, y1, rgba);
    b.vertices[0].u = u0;
    b.vertices[0].v = v0;
    b.vertices[1].u = u1;
    b.vertices[1].v = v1;
    return b;
}

// 1:1 textured sprites over every texture format, with the texture function, TCC, TEXA and the palette
// settings varied: every texel read on the GPU (or decoded on the CPU) equals the CPU rasterizer's.
TEST_F(GSGLDrawTest, TexturedSpritesMatchTheCpuRasterizerExactly) {
    const TexSetup setups[] = {
        {0x00, 1, 1, 0, 0, 0, 0, 0, 0},     {0x00, 0, 1, 0, 0, 0, 0, 0, 0},
        {0x01, 1, 1, 0, 0, 0, 0x55, 0, 0},  {0x01, 2, 1, 0, 0, 0, 0x40, 0, 1},
        {0x02, 1, 1, 0, 0, 0, 0x11, 0xEE, 0}, {0x02, 0, 1, 0, 0, 0, 0x22, 0x99, 1},
        {0x0A, 3, 1, 0, 0, 0, 0x30, 0x70, 0}, {0x30, 1, 0, 0, 0, 0, 0, 0, 0},
        // Depth formats: the CPU rasterizer reads them without TEXA (alpha 0, or 0x80 by bit 15), the GPU
        // with it, as their colour twins; these TEXA values make the two readings agree.
        {0x31, 1, 1, 0, 0, 0, 0, 0, 1},  {0x32, 0, 0, 0, 0, 0, 0x10, 0x90, 0},
        {0x3A, 2, 1, 0, 0, 0, 0, 0x80, 0}, {0x13, 1, 1, 0x00, 0, 0, 0, 0, 0},
        {0x13, 0, 1, 0x02, 0, 0, 0x20, 0xF0, 1}, {0x13, 1, 1, 0x0A, 0, 3, 0x20, 0xF0, 0},
        {0x13, 1, 1, 0x00, 1, 0, 0, 0, 0},  {0x14, 1, 1, 0x00, 0, 5, 0, 0, 0},
        {0x14, 3, 1, 0x02, 0, 17, 0x60, 0x10, 0}, {0x14, 1, 0, 0x00, 1, 0, 0, 0, 0},
        {0x1B, 1, 1, 0x00, 0, 0, 0, 0, 0},  {0x24, 1, 1, 0x00, 0, 2, 0, 0, 0},
        {0x2C, 2, 1, 0x02, 0, 9, 0x44, 0x88, 1},
    };
    // Read from GS memory on the GPU, and decoded on the CPU (the renderer reads the switch when built).
    const char* decodeSwitch = std::getenv("KIVO_GL_GPU_DECODE");
    const std::string saved = decodeSwitch ? decodeSwitch : "";
    for (const char* gpuDecode : {"1", "0"}) {
    setenv("KIVO_GL_GPU_DECODE", gpuDecode, 1);
    int index = 0;
    for (const TexSetup& t : setups) {
        SCOPED_TRACE("psm " + std::to_string(t.psm) + " #" + std::to_string(index) + " gpu decode " + gpuDecode);
        start(static_cast<uint32_t>(200 + index++));
        const GSDrawState st = texturedState(t, 200 * 32);
        reference->LoadClut(st.ctx.tex0, st.texclut);
        cpu->LoadClut(st.ctx.tex0, st.texclut);
        draw({texturedSprite(st, 0, 0, 128, 64, 0x70605040, 0, 0, 128 << 4, 64 << 4),
              texturedSprite(st, 5, 7, 60, 30, 0x10FF8020, 17 << 4, 3 << 4, 72 << 4, 26 << 4)});
        size_t first = 0;
        EXPECT_EQ(differingBytes(&first), 0u) << "first differing byte at " << first;
    }
    }
    if (decodeSwitch)
        setenv("KIVO_GL_GPU_DECODE", saved.c_str(), 1);
    else
        unsetenv("KIVO_GL_GPU_DECODE");
}

// STQ coordinates left of 0 under REPEAT and REGION_REPEAT: the texel is the coordinate's floor, wrapped,
// so the columns left of 0 come from the far side of the texture one texel a pixel, none repeated.
TEST_F(GSGLDrawTest, NegativeTextureCoordinatesTakeTheFloorThenWrap) {
    const uint64_t regionRepeat = uint64_t{3} | uint64_t{3} << 2 | uint64_t{31} << 4 | uint64_t{15} << 24;
    for (const uint64_t clamp : {uint64_t{0}, regionRepeat}) {
        SCOPED_TRACE("CLAMP " + std::to_string(clamp));
        start(31);
        GSDrawState st = texturedState({0x00, 1, 1, 0, 0, 0, 0, 0, 0}, 200 * 32);
        st.prim.FST = 0;
        st.ctx.CLAMP = clamp;
        // u from -32 to 32 over 64 pixels and v from -8 to 8 over 16 rows: a pixel centre at -0.5 texels
        // reads texel -1.
        GSPrimitiveBatch b = sprite(st, 4, 4, 68, 20, 0x80808080);
        b.vertices[0].s = -0.25f, b.vertices[0].t = -0.125f;
        b.vertices[1].s = 0.25f, b.vertices[1].t = 0.125f;
        draw({b});
        size_t first = 0;
        EXPECT_EQ(differingBytes(&first), 0u) << "first differing byte at " << first;
    }
}

// A texture drawn by the GPU and sampled by the next draw; a palette drawn by the GPU, written back for the
// CLUT load and looked up; and the CLUT load modes that keep or replace the palette between draws.
TEST_F(GSGLDrawTest, RenderToTextureAndPaletteLoadsMatchTheCpuRasterizer) {
    auto loadClut = [&](GSTex0Reg tex0, const GSTexClutReg& texclut) {
        // The GL side writes the palette's pages back first, as the backend does before a CLUT load.
        PageSet pages;
        pages.add((tex0.CBP >> 5) & 511);
        pages.add(((tex0.CBP + 32) >> 5) & 511);
        renderer->SyncToVram(pages, "clut");
        reference->LoadClut(tex0, texclut);
        cpu->LoadClut(tex0, texclut);
    };
    // Render to texture: a gouraud-free scene of sprites into page 40, then sampled into the frame.
    GSDrawState scene = baseState();
    scene.ctx.frame.FBP = 40;
    std::vector<GSPrimitiveBatch> batches = {sprite(scene, 0, 0, 128, 64, 0x80101010),
                                             sprite(scene, 10, 10, 50, 40, 0x80F0A050)};
    GSDrawState st = texturedState({0x00, 1, 1, 0, 0, 0, 0, 0, 0}, 40 * 32);
    batches.push_back(texturedSprite(st, 0, 0, 128, 64, 0x80808080, 0, 0, 128 << 4, 64 << 4));
    draw(batches);
    EXPECT_EQ(differingBytes(), 0u);

    // A palette drawn on the GPU at CBP, then PSMT8 textures through the CLUT load modes.
    start(9);
    GSDrawState paletteScene = baseState();
    paletteScene.ctx.frame.FBP = 300;
    paletteScene.ctx.frame.FBW = 1;
    std::vector<GSPrimitiveBatch> palettes = {sprite(paletteScene, 0, 0, 16, 16, 0x80123456),
                                              sprite(paletteScene, 4, 2, 9, 13, 0x40ABCDEF)};
    draw(palettes);
    struct Step {
        uint32_t cbp;
        uint8_t cld;
    };
    const Step steps[] = {{300 * 32, 1}, {310 * 32, 0}, {310 * 32, 1}, {300 * 32, 2}, {300 * 32, 4},
                          {310 * 32, 4}, {300 * 32, 3}, {300 * 32, 5}, {310 * 32, 5}};
    std::vector<GSPrimitiveBatch> draws;
    int row = 0;
    for (const Step& step : steps) {
        GSDrawState t = texturedState({0x13, 1, 1, 0x00, 0, 0, 0, 0, 0}, 200 * 32);
        t.ctx.tex0.CBP = step.cbp;
        t.ctx.tex0.CLD = step.cld;
        loadClut(t.ctx.tex0, t.texclut);
        const float y = static_cast<float>(row++ * 7);
        draw({texturedSprite(t, 0, y, 128, y + 7, 0x80808080, 0, 0, 128 << 4, 7 << 4)});
        size_t first = 0;
        EXPECT_EQ(differingBytes(&first), 0u) << "CLD " << int(step.cld) << " first differing byte at " << first;
    }
}

// The CPU side between GPU draws, in the order the backend issues it: an upload that cuts into drawn pages
// (their rest goes back to memory first, the written pages then belong to memory), a blend over the whole
// frame that must see both, and a transfer to the host that must see the GPU's pixels.
TEST_F(GSGLDrawTest, UploadsAndTransfersBetweenDrawsMatchTheCpuRasterizer) {
    struct Upload {
        uint8_t psm;
        uint32_t bytesPerPixelTimes2;  // 8, 6, 4, 2, 1 for 32, 24, 16, 8 and 4 bits
    };
    const Upload uploads[] = {{0x00, 8}, {0x01, 6}, {0x02, 4}, {0x0A, 4}, {0x13, 2}, {0x14, 1}, {0x31, 6}};
    int index = 0;
    for (const Upload& up : uploads) {
        SCOPED_TRACE("upload psm " + std::to_string(up.psm));
        start(static_cast<uint32_t>(300 + index++));
        GSDrawState st = baseState();
        st.ctx.ZMSK = 0;
        draw({sprite(st, 0, 0, 128, 64, 0x80204060, 77)}, false);

        GSTransferCommand in{};
        in.DBP = kFbp * 32;
        in.DBW = kFbw;
        in.DPSM = up.psm;
        in.DSAX = 20;
        in.DSAY = 9;
        in.RRW = 24;
        in.RRH = 30;
        in.XDIR = 0;
        std::vector<uint8_t> pixels(in.RRW * in.RRH * up.bytesPerPixelTimes2 / 2);
        std::mt19937 random(static_cast<uint32_t>(index));
        for (uint8_t& b : pixels) b = static_cast<uint8_t>(random());
        const int32_t x1 = in.DSAX + in.RRW - 1, y1 = in.DSAY + in.RRH - 1;
        renderer->PrepareVramWrite(in.DBP, in.DBW, in.DPSM, in.DSAX, in.DSAY, x1, y1);
        renderer->VramWritten(in.DBP, in.DBW, in.DPSM, in.DSAX, in.DSAY, x1, y1);
        for (GSCpuBackend* b : {reference.get(), cpu.get()}) {
            b->BeginTransfer(in);
            b->UploadImage(pixels.data(), static_cast<uint32_t>(pixels.size()));
        }

        GSDrawState blend = baseState();
        blend.prim.ABE = 1;
        blend.ctx.ALPHA = alphaReg(0, 1, 1, 1, 0);
        draw({sprite(blend, 0, 0, 128, 64, 0x30F0F0F0)});
        size_t first = 0;
        EXPECT_EQ(differingBytes(&first), 0u) << "first differing byte at " << first;

        GSTransferCommand out{};
        out.SBP = kFbp * 32;
        out.SBW = kFbw;
        out.SPSM = 0x00;
        out.SSAX = 3;
        out.SSAY = 40;
        out.RRW = 100;
        out.RRH = 20;
        out.XDIR = 1;
        draw({sprite(baseState(), 0, 30, 60, 64, 0x80ABCDEF)}, false);
        renderer->SyncToVram(GSGLRenderer::RectPages(out.SBP, out.SBW, out.SPSM, 3, 40, 102, 59), "transfer-to-ee");
        std::vector<uint8_t> want(out.RRW * out.RRH * 4), got(want.size());
        reference->BeginTransfer(out);
        cpu->BeginTransfer(out);
        EXPECT_EQ(reference->ConsumeLocalToHostBytes(want.data(), static_cast<uint32_t>(want.size())), want.size());
        EXPECT_EQ(cpu->ConsumeLocalToHostBytes(got.data(), static_cast<uint32_t>(got.size())), got.size());
        EXPECT_EQ(want, got);
    }
}

// A Z buffer format the GS does not have: the draw goes on without a depth buffer and without GL errors.
TEST_F(GSGLDrawTest, AnUnknownDepthFormatDrawsWithoutDepth) {
    GSDrawState st = baseState();
    st.ctx.ZPSM = 0x33;
    st.ctx.ZMSK = 0;
    st.ctx.TEST = testReg(0, 0, 0, 0, 0, 0, 2);
    renderer->Draw(sprite(st, 0, 0, 64, 32, 0x80FFFFFF, 9));
    renderer->SyncAllToVram("all");
    for (const auto& t : renderer->Targets()) EXPECT_EQ(t.psm, 0x00u);
    EXPECT_EQ(GSMem::ReadCT32(vram.data(), kFbp * 32, kFbw, 5, 5), 0x80FFFFFFu);
}

// A PSMZ32 depth above 2^24 goes through a float on the GPU: what reaches GS memory is within 2^-24 of
// it relative, and the largest depth stays all ones.
TEST_F(GSGLDrawTest, Z32DepthsAbove24BitsStayWithinFloatRounding) {
    const uint32_t depths[] = {0x01000001u, 0x12345677u, 0x89ABCDEFu, 0xFFFFFF7Fu, 0xFFFFFFFFu};
    for (const uint32_t z : depths) {
        SCOPED_TRACE(z);
        start(7);
        GSDrawState st = baseState();
        st.ctx.ZMSK = 0;
        draw({sprite(st, 0, 0, 64, 32, 0x80FFFFFF, z)});
        for (const uint32_t x : {0u, 13u, 63u}) {
            const uint32_t got = GSMem::ReadZ32(vram.data(), kZbp * 32, kFbw, x, 7);
            EXPECT_EQ(GSMem::ReadZ32(ref.data(), kZbp * 32, kFbw, x, 7), z);
            EXPECT_LE(std::abs(static_cast<double>(got) - z), z * 0x1p-24) << got;
            if (z == 0xFFFFFFFFu) {
                EXPECT_EQ(got, z);
            }
        }
    }
}

// Natively tagged triangles: a run of one tag with rising vertex indices is one batch; a tag met again
// from a lower index, or after another tag, starts a new one; triangles not wholly tagged do not count.
TEST_F(GSGLDrawTest, TaggedTrianglesCountBatchesPerFrame) {
    auto tagged = [](uint32_t tag, uint8_t index, uint32_t untaggedVertex = 3) {
        GSPrimitiveBatch t = triangle(baseState(), vertex(0, 0, 0x80FFFFFF), vertex(8, 0, 0x80FFFFFF),
                                      vertex(0, 8, 0x80FFFFFF));
        for (uint32_t i = 0; i < 3; ++i) {
            t.vertices[i].nativeTag = i == untaggedVertex ? 0 : tag;
            t.vertices[i].nativeIndex = static_cast<uint8_t>(index + i);
        }
        return t;
    };
    for (const GSPrimitiveBatch& t : {tagged(5, 0), tagged(5, 3), tagged(5, 6), tagged(5, 0), tagged(9, 0),
                                      tagged(5, 3), tagged(7, 0, 1)})
        renderer->Draw(t);
    auto& s = this->s();
    EXPECT_EQ(s.nativeTriangles, 6u);
    EXPECT_EQ(s.nativeBatches[5], 3u);
    EXPECT_EQ(s.nativeBatches[9], 1u);
    EXPECT_EQ(s.nativeBatches.count(7), 0u);
    renderer->EndFrame();
    EXPECT_EQ(s.nativeFrames, 1u);
    EXPECT_EQ(s.nativeBatchTotal, 4u);
    renderer->Draw(tagged(5, 0));
    renderer->EndFrame();
    EXPECT_EQ(s.nativeBatchesRepeated, 1u);
}

// Each switch that changes how pixels move between the targets and GS memory, or how blending is done,
// leaves GS memory as the CPU rasterizer does (and so as the default does), in a process of its own
// since the switches are read once.
TEST(GSGLDrawSwitches, EverySwitchLeavesTheSameGSMemory) {
    const char* exact = "GSGLDrawTest.*Exactly:GSGLDrawTest.RenderToTexture*:GSGLCoherenceTest.*";
    struct Switch {
        const char* setting;
        const char* tests;
    };
    const Switch switches[] = {
        {"KIVO_GL_RT_READBACK=1", exact},
        // The CPU reload loads PSMZ32 pages with their marks of its own.
        {"KIVO_GL_CPU_RELOAD=1", "GSGLDrawTest.*Exactly:GSGLDrawTest.RenderToTexture*:GSGLCoherenceTest.*:"
                                 "GSGLSceneTest.Z32*"},
        {"KIVO_GL_GPU_DECODE=0", exact},
        {"KIVO_GL_SLOW_SWIZZLE=1", exact},
        {"KIVO_GL_FULL_VIEW_COPY=1", exact},
        {"KIVO_GL_HW_BLEND=0", "GSGLDrawTest.Bounded*:GSGLDrawTest.BlendPaths*"},
    };
    for (const Switch& sw : switches) {
        SCOPED_TRACE(sw.setting);
        const child_process::Result run = child_process::runThisTestBinary(sw.tests, {sw.setting});
        EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
        EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos);
    }
}

// The swizzle check compares the table-driven write-back with the per-pixel one: the first 20 checks
// report 0 differing bytes, later ones print nothing.
TEST(GSGLDrawSwitches, SwizzleCheckReportsTwentyTimes) {
    const child_process::Result run =
        child_process::runThisTestBinary("GSGLDrawTest.FlatPrimitives*", {"KIVO_GL_CHECK_SWIZZLE=1"});
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
    size_t lines = 0, clean = 0;
    for (size_t at = run.output.find("[gl:swizzle-check] "); at != std::string::npos;
         at = run.output.find("[gl:swizzle-check] ", at + 1)) {
        ++lines;
        const size_t end = run.output.find('\n', at);
        if (run.output.substr(at, end - at).find(": 0 bytes differ") != std::string::npos) ++clean;
    }
    EXPECT_EQ(lines, 20u);
    EXPECT_EQ(clean, 20u);
}

}  // namespace
