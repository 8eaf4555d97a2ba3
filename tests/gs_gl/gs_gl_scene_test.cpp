// Scenes fed as a game feeds the GS (pictures uploaded, other draws, a vsync, then draws over them) to two
// GS front ends over the same starting memory, one drawing through GLDirect and one through the CPU
// rasterizer: GS memory afterwards must be equal word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gs/gl/gl_direct.h"
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/gs/gs_rig.h"
#include "tests/gs_gl/gl_test_context.h"

namespace {

using gs_test::GifPacket;

// GS register numbers used by the scenes.
enum : uint8_t {
    kPrim = 0x00, kRgbaq = 0x01, kSt = 0x02, kUv = 0x03, kXyzf2 = 0x04, kXyz2 = 0x05, kTex0 = 0x06, kClamp = 0x08, kTex1 = 0x14,
    kXyoffset = 0x18, kPrmodecont = 0x1A, kTexclut = 0x1C, kTexa = 0x3B, kTexflush = 0x3F, kScissor = 0x40,
    kAlpha = 0x42, kColclamp = 0x46, kTest = 0x47, kPabe = 0x49, kFba = 0x4A, kFrame = 0x4C, kZbuf = 0x4E,
    kFogcol = 0x3D, kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52, kTrxdir = 0x53,
};

uint64_t frameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) {
    return fbp | uint64_t{fbw} << 16 | uint64_t{psm} << 24 | uint64_t{fbmsk} << 32;
}
uint64_t zbufReg(uint32_t zbp, uint32_t psm, bool zmsk) {
    return zbp | uint64_t{psm & 0xF} << 24 | uint64_t{zmsk} << 32;
}
uint64_t testReg(uint32_t ate, uint32_t atst, uint32_t aref, uint32_t afail, uint32_t ztst) {
    return ate | atst << 1 | aref << 4 | afail << 12 | uint64_t{1} << 16 | uint64_t{ztst} << 17;
}
uint64_t alphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix) {
    return a | b << 2 | c << 4 | d << 6 | uint64_t{fix} << 32;
}
struct Tex0 {
    uint32_t tbp = 0, tbw = 1, psm = 0, tw = 5, th = 5, tcc = 1, tfx = 1, cbp = 0, cpsm = 0, csm = 0, csa = 0,
             cld = 0;
    uint64_t value() const {
        return tbp | uint64_t{tbw} << 14 | uint64_t{psm} << 20 | uint64_t{tw} << 26 | uint64_t{th} << 30 |
               uint64_t{tcc} << 34 | uint64_t{tfx} << 35 | uint64_t{cbp} << 37 | uint64_t{cpsm} << 51 |
               uint64_t{csm} << 55 | uint64_t{csa} << 56 | uint64_t{cld} << 61;
    }
};
uint64_t texclutReg(uint32_t cbw, uint32_t cou, uint32_t cov) { return cbw | cou << 6 | uint64_t{cov} << 12; }
uint64_t scissorReg(uint32_t x1, uint32_t y1) { return uint64_t{x1} << 16 | uint64_t{y1} << 48; }

// The register state every scene starts its drawing from: context 1, no offset, clamped colours.
GifPacket setup(uint64_t frame, uint32_t width, uint32_t height) {
    GifPacket p;
    p.ad({{kFrame, frame},
          {kZbuf, zbufReg(400, 0, true)},
          {kScissor, scissorReg(width - 1, height - 1)},
          {kXyoffset, 0},
          {kTest, testReg(0, 0, 0, 0, 1)},
          {kAlpha, 0},
          {kColclamp, 1},
          {kPabe, 0},
          {kFba, 0},
          {kTex1, 0},
          {kClamp, 0},
          {kTexa, 0x80ull << 32},
          {kPrmodecont, 1}});
    return p;
}

// A flat sprite (or a textured one with `uv1` the far texel corner in whole texels, from texel 0, 0).
GifPacket sprite(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgba, uint32_t z = 0,
                 uint64_t prim = 6, uint32_t u1 = 0, uint32_t v1 = 0) {
    GifPacket p;
    p.ad({{kPrim, prim},
          {kRgbaq, rgba | uint64_t{0x3F800000} << 32},
          {kUv, 0},
          {kXyz2, gs_test::xyz(x0 << 4, y0 << 4, z)},
          {kUv, (u1 << 4) | uint64_t{v1 << 4} << 16},
          {kXyz2, gs_test::xyz(x1 << 4, y1 << 4, z)}});
    return p;
}
constexpr uint64_t kTexturedSprite = 6 | 1 << 4 | 1 << 8;  // TME, FST (UV)

// A host-to-local transfer of `bytes` into the rectangle (x, y, w, h) of a buffer.
GifPacket upload(uint32_t dbp, uint32_t dbw, uint32_t dpsm, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                 std::vector<uint8_t> bytes) {
    GifPacket p;
    p.ad({{kBitbltbuf, uint64_t{dbp} << 32 | uint64_t{dbw} << 48 | uint64_t{dpsm} << 56},
          {kTrxpos, uint64_t{x} << 32 | uint64_t{y} << 48},
          {kTrxreg, w | uint64_t{h} << 32},
          {kTrxdir, 0}});
    bytes.resize((bytes.size() + 15) & ~size_t{15});
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, 32767 * 16);
        p.tag(static_cast<uint32_t>(n / 16), 2, 0, 0, at + n == bytes.size());
        p.bytes.insert(p.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    return p;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    std::mt19937 random(seed);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::vector<uint8_t> repeated(uint32_t word, size_t count) {
    std::vector<uint8_t> out(count * 4);
    for (size_t i = 0; i < out.size(); i += 4) std::memcpy(&out[i], &word, 4);
    return out;
}

class GSGLSceneTest : public gl_test::GLTest {
protected:
    struct Side {
        GSRegisters registers;
        std::vector<uint8_t> vram;
        std::unique_ptr<GS> gs;
    };

    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        GSMem::InitLookupTables();
    }
    void TearDown() override {
        for (Side* side : {&gl, &cpu}) side->gs.reset();
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.Disable(GL_STENCIL_TEST);
        g_gl.DepthMask(GL_TRUE);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.UseProgram(0);
        g_gl.BindVertexArray(0);
        g_gl.ActiveTexture(GL_TEXTURE0);
        GLTest::TearDown();
    }

    // Both sides start over from the same noise; the display shows the first `displayFbw` * 64 columns
    // of the buffer at page 0.
    // With `bothOnGl` the second side draws through a GLDirect of its own as well.
    void start(uint32_t seed, bool bothOnGl = false) {
        std::mt19937 random(seed);
        std::vector<uint8_t> memory(GSMem::kMemoryBytes);
        for (size_t i = 0; i < memory.size(); i += 4) {
            const uint32_t word = random();
            std::memcpy(&memory[i], &word, 4);
        }
        for (Side* side : {&gl, &cpu}) {
            side->gs.reset();
            side->vram = memory;
            side->registers.reset();
            side->registers.PMODE = 1;
            side->registers.DISPFB1 = uint64_t{4} << 9;
            side->registers.DISPLAY1 = GSRegisters::kDefaultDisplay;
            side->gs = std::make_unique<GS>();
            side->gs->shadow = true;
            side->gs->init(side->vram.data(), static_cast<uint32_t>(side->vram.size()), &side->registers);
        }
        gl.gs->setRasterBackend(std::make_unique<GLDirect>());
        if (bothOnGl)
            cpu.gs->setRasterBackend(std::make_unique<GLDirect>());
        else
            cpu.gs->setRasterBackend(std::make_unique<GSCpuBackend>(1));
    }
    // Starts over from `seed`, then a random picture uploaded into the PSMCT32 frame at page `frame` and
    // `depths` into the depth buffer of format `zpsm` at page `depth`, both `width` x `height`.
    void startWithPicture(uint32_t seed, uint32_t frame, uint32_t depth, uint32_t zpsm, uint32_t width,
                          uint32_t height, std::vector<uint8_t> depths) {
        start(seed);
        send(upload(frame * 32, width / 64, 0x00, 0, 0, width, height, randomBytes(width * height * 4, seed + 1)));
        send(upload(depth * 32, width / 64, zpsm, 0, 0, width, height, std::move(depths)));
    }
    // The `width` x `height` buffer of format `psm` at page `page` read as a texture 1:1 by a sprite
    // into a PSMCT32 frame at page 200.
    void drawAsTexture(uint32_t page, uint32_t psm, uint32_t width, uint32_t height) {
        Tex0 tex;
        tex.tbp = page * 32;
        tex.tbw = width / 64;
        tex.psm = psm;
        for (tex.tw = 0; (1u << tex.tw) < width;) ++tex.tw;
        for (tex.th = 0; (1u << tex.th) < height;) ++tex.th;
        GifPacket read = setup(frameReg(200, width / 64, 0x00), width, height);
        read.ad({{kTexflush, 0}, {kTex0, tex.value()}});
        send(read);
        send(sprite(0, 0, width, height, 0x80808080, 0, kTexturedSprite, width, height));
    }
    void send(const GifPacket& p) {
        for (Side* side : {&gl, &cpu}) sendTo(*side, p);
    }
    static void sendTo(Side& side, const GifPacket& p) { side.gs->processGIFPacket(p.data(), p.size(), 3); }
    void vsync() {
        for (Side* side : {&gl, &cpu}) side->gs->latchHostPresentationFrame();
    }
    // Words of GS memory that differ between the two sides; `where` gets the first.
    size_t differingWords(std::string* where = nullptr) {
        std::vector<uint8_t> a, b;
        gl.gs->rasterBackend()->SnapshotVram(a);
        cpu.gs->rasterBackend()->SnapshotVram(b);
        if (a.size() != b.size()) return SIZE_MAX;
        size_t n = 0;
        for (size_t i = 0; i < a.size(); i += 4) {
            uint32_t x, y;
            std::memcpy(&x, &a[i], 4);
            std::memcpy(&y, &b[i], 4);
            if (x != y && n++ == 0 && where) {
                char line[96];
                std::snprintf(line, sizeof line, "page %zu word %zu: gl %08x, cpu %08x", i / 8192, i % 8192 / 4, x, y);
                *where = line;
            }
        }
        return n;
    }

    Side gl, cpu;
};

// A palette drawn on the GPU and then loaded: every page its entries lie in goes back to GS memory
// first, with either layout, 16- and 32-bit entries, and a base inside a page.
TEST_F(GSGLSceneTest, PalettesDrawnOnTheGpuLoadFromEveryPageTheyLieIn) {
    struct Row {
        const char* what;
        uint32_t cpsm, csm, psm;
        uint32_t paletteFbp, paletteFbw;  // the buffer the palette is drawn in
        uint32_t cbpOffset;               // blocks past the buffer's first page
        uint32_t cbw, cou, cov;
    };
    const Row rows[] = {
        {"CSM2, 16-bit, one row of a CBW 4 buffer", 0x02, 1, 0x13, 300, 4, 0, 4, 0, 5},
        {"CSM2, 32-bit, CBW 4", 0x00, 1, 0x13, 300, 4, 0, 4, 0, 3},
        {"CSM2, 16-bit, CBW 8 from column 64, row 70", 0x02, 1, 0x13, 300, 8, 0, 8, 4, 70},
        {"CSM2, 32-bit, 16 entries from column 48", 0x00, 1, 0x14, 300, 4, 0, 4, 3, 9},
        {"CSM1, 32-bit, base 30 blocks into a page", 0x00, 0, 0x13, 300, 1, 30, 0, 0, 0},
        {"CSM1, 16-bit, base 28 blocks into a page", 0x02, 0, 0x13, 300, 1, 28, 0, 0, 0},
    };
    uint32_t seed = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(seed++);
        // The picture and the texture arrive by uploads; the palette is drawn, as sprites of 16 colours.
        send(upload(0, 4, 0x00, 0, 0, 256, 64, randomBytes(256 * 64 * 4, seed)));
        send(upload(200 * 32, 2, row.psm, 0, 0, 128, 64, randomBytes(128 * 64, seed + 1)));
        send(setup(frameReg(row.paletteFbp, row.paletteFbw, row.cpsm), row.paletteFbw * 64, 128));
        const uint32_t width = row.paletteFbw * 64;
        for (uint32_t x = 0, i = 0; x < width; x += 16, ++i)
            send(sprite(x, 0, x + 16, 128, 0x80000000u | (((i * 0x1F3D5Bu) ^ 0x00C0FFEEu) & 0xFFFFFFu)));
        send(setup(frameReg(0, 4, 0x00), 256, 64));
        send(sprite(0, 48, 256, 64, 0x80404040));
        vsync();

        Tex0 tex;
        tex.tbp = 200 * 32;
        tex.tbw = 2;
        tex.psm = row.psm;
        tex.tw = 7;
        tex.th = 6;
        tex.cbp = row.paletteFbp * 32 + row.cbpOffset;
        tex.cpsm = row.cpsm;
        tex.csm = row.csm;
        tex.cld = 1;
        GifPacket draw;
        draw.ad({{kTexclut, texclutReg(row.cbw, row.cou, row.cov)}, {kTexflush, 0}, {kTex0, tex.value()}});
        send(draw);
        send(sprite(0, 0, 128, 64, 0x80808080, 0, kTexturedSprite, 128, 64));
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// A palette loaded, redrawn on the GPU, then loaded again: the second load takes the new colours.
TEST_F(GSGLSceneTest, APaletteRedrawnSinceItsLastLoadLoadsItsNewColours) {
    struct Row {
        const char* what;
        uint32_t psm;
        bool drawnFirst;     // the palette is drawn on the GPU before the first load (else uploaded)
        bool redrawByUpload; // the change between the loads is an upload instead of a sprite
    };
    const Row rows[] = {
        {"uploaded palette, redrawn by a sprite", 0x13, false, false},
        {"drawn palette, redrawn by a sprite", 0x13, true, false},
        {"drawn 4-bit palette, redrawn by a sprite", 0x14, true, false},
        {"drawn palette, rewritten by an upload", 0x13, true, true},
    };
    constexpr uint32_t kPalette = 306;
    uint32_t seed = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(seed++);
        send(upload(200 * 32, 2, row.psm, 0, 0, 128, 64, randomBytes(128 * 64, seed)));
        if (row.drawnFirst) {
            send(setup(frameReg(kPalette, 1, 0x00), 64, 32));
            for (uint32_t y = 0; y < 16; y += 4) send(sprite(0, y, 16, y + 4, 0x80000000u | (y * 0x102030 + 0x405060)));
        } else {
            send(upload(kPalette * 32, 1, 0x00, 0, 0, 16, 16, randomBytes(16 * 16 * 4, seed + 1)));
        }
        vsync();

        Tex0 tex;
        tex.tbp = 200 * 32;
        tex.tbw = 2;
        tex.psm = row.psm;
        tex.tw = 7;
        tex.th = 6;
        tex.cbp = kPalette * 32;
        tex.cld = 1;
        GifPacket load;
        load.ad({{kTexflush, 0}, {kTex0, tex.value()}});
        send(setup(frameReg(0, 4, 0x00), 256, 64));
        send(load);
        send(sprite(0, 0, 128, 32, 0x80808080, 0, kTexturedSprite, 128, 32));

        if (row.redrawByUpload) {
            send(upload(kPalette * 32, 1, 0x00, 0, 0, 8, 8, randomBytes(8 * 8 * 4, seed + 2)));
        } else {
            send(setup(frameReg(kPalette, 1, 0x00), 64, 32));
            send(sprite(0, 0, 8, 8, 0x80FFFFFF));
            send(setup(frameReg(0, 4, 0x00), 256, 64));
        }
        send(load);
        send(sprite(128, 0, 256, 32, 0x80808080, 0, kTexturedSprite, 128, 32));
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// An upload that writes only part of each word (the alpha byte or a nibble of it, or the low 24 bits)
// into a buffer drawn on the GPU: the drawn rest of every word stays, whole pages covered or not.
TEST_F(GSGLSceneTest, PartWordUploadsIntoADrawnTargetKeepTheDrawnBits) {
    struct Row {
        uint32_t psm;
        uint32_t x, y, w, h;
        uint32_t bitsPerPixel;
    };
    const Row rows[] = {
        {0x1B, 0, 0, 128, 64, 8},  {0x24, 0, 0, 128, 64, 4}, {0x2C, 0, 0, 128, 64, 4},
        {0x2C, 16, 8, 96, 40, 4}, {0x01, 0, 0, 64, 32, 24}, {0x1B, 64, 32, 64, 32, 8},
    };
    uint32_t seed = 300;
    for (const Row& row : rows) {
        SCOPED_TRACE("upload psm " + std::to_string(row.psm) + " at " + std::to_string(row.x) + "," +
                     std::to_string(row.y) + " " + std::to_string(row.w) + "x" + std::to_string(row.h));
        start(seed++);
        // A 128x64 PSMCT32 picture drawn at page 300, away from the display: a backdrop and overlapping
        // sprites, after a vsync.
        send(upload(0, 4, 0x00, 0, 0, 256, 64, randomBytes(256 * 64 * 4, seed)));
        vsync();
        send(setup(frameReg(300, 2, 0x00), 128, 64));
        send(sprite(0, 0, 128, 64, 0x80EAFC5E));
        send(sprite(3, 1, 120, 20, 0x33126489));
        send(sprite(60, 10, 127, 63, 0xC0A0B0C0));
        send(upload(300 * 32, 2, row.psm, row.x, row.y, row.w, row.h,
                    randomBytes(row.w * row.h * row.bitsPerPixel / 8, seed + 1)));
        // The picture is drawn over again, blended with what the upload left.
        GifPacket blend = setup(frameReg(300, 2, 0x00), 128, 64);
        blend.ad({{kAlpha, alphaReg(0, 1, 1, 1, 0)}});
        send(blend);
        send(sprite(8, 4, 72, 36, 0x20FFFFFF, 0, 6 | 1 << 6));
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// Textured sprites under the alpha test, 1:1 and twice the texture's size, every ATST, over a depth
// buffer that every pixel passes: each fail mode writes what the GS writes for failing pixels (KEEP
// nothing, FB_ONLY the frame, ZB_ONLY depth, RGB_ONLY the frame without PSMCT32's alpha), with no
// blending, blending GL's blending unit does exactly, and blending in the shader.
TEST_F(GSGLSceneTest, AlphaTestFailModesWriteWhatTheGSWrites) {
    enum Blend { kNone, kByGL, kInShader };
    struct Row {
        const char* what;
        uint32_t afail;
        Blend blend;
        uint32_t framePsm = 0x00;
        bool overlapping = false;  // one batch of overlapping sprites, their depths falling, instead
    };
    const Row rows[] = {
        {"KEEP", 0, kNone},
        {"KEEP, GL blend", 0, kByGL},
        {"KEEP, shader blend", 0, kInShader},
        {"FB_ONLY", 1, kNone},
        {"FB_ONLY, GL blend", 1, kByGL},
        {"FB_ONLY, shader blend", 1, kInShader},
        {"ZB_ONLY", 2, kNone},
        {"ZB_ONLY, GL blend", 2, kByGL},
        {"ZB_ONLY, shader blend", 2, kInShader},
        {"RGB_ONLY", 3, kNone},
        {"RGB_ONLY, GL blend", 3, kByGL},
        {"RGB_ONLY, shader blend", 3, kInShader},
        {"RGB_ONLY into PSMCT16", 3, kNone, 0x02},
        {"FB_ONLY into PSMCT24", 1, kNone, 0x01},
        {"FB_ONLY, overlapping sprites", 1, kNone, 0x00, true},
        {"ZB_ONLY, overlapping sprites", 2, kNone, 0x00, true},
        {"RGB_ONLY, overlapping sprites, shader blend", 3, kInShader, 0x00, true},
    };
    constexpr uint32_t kFrame = 100, kDepth = 150, kTexture = 200 * 32, kWidth = 512, kHeight = 96;
    uint32_t seed = 400;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        start(seed++);
        const uint32_t bytesPerPixel = row.framePsm == 0x02 ? 2 : row.framePsm == 0x01 ? 3 : 4;
        send(upload(kFrame * 32, kWidth / 64, row.framePsm, 0, 0, kWidth, kHeight,
                    randomBytes(kWidth * kHeight * bytesPerPixel, seed)));
        send(upload(kDepth * 32, kWidth / 64, 0x30, 0, 0, kWidth, kHeight, repeated(0x100, kWidth * kHeight)));
        // A 32x32 texture whose alpha runs 0..127 across, below and above AREF.
        std::vector<uint8_t> texels = randomBytes(32 * 32 * 4, seed + 1);
        for (uint32_t v = 0; v < 32; ++v)
            for (uint32_t u = 0; u < 32; ++u) texels[(v * 32 + u) * 4 + 3] = static_cast<uint8_t>(u * 4 + v % 4);
        send(upload(kTexture, 1, 0x00, 0, 0, 32, 32, texels));
        // Other drawing into the frame before the vsync.
        send(setup(frameReg(kFrame, kWidth / 64, row.framePsm), kWidth, kHeight));
        send(sprite(200, 40, 330, 90, 0x80305070));
        vsync();

        GifPacket state = setup(frameReg(kFrame, kWidth / 64, row.framePsm), kWidth, kHeight);
        Tex0 tex;
        tex.tbp = kTexture;
        state.ad({{kZbuf, zbufReg(kDepth, 0x30, false)},
                  {kAlpha, row.blend == kByGL ? alphaReg(0, 2, 2, 1, 0x80) : alphaReg(0, 1, 1, 1, 0)},
                  {kTexflush, 0},
                  {kTex0, tex.value()}});
        send(state);
        const uint64_t prim = kTexturedSprite | (row.blend == kNone ? 0 : 1 << 6);
        if (row.overlapping) {
            // Right to left, each sprite's passing half over the failing half of the one before, with
            // depths falling: the fail modes' writes and their order decide every pixel there. The
            // first sprite loads every page the others draw in, so that all of them share one batch.
            GifPacket test;
            test.ad({{kTest, testReg(1, 5, 0x40, row.afail, 2)}});
            send(test);
            send(sprite(0, 0, 352, 96, 0x80808080, 0x200, prim, 32, 32));
            for (uint32_t i = 0; i < 8; ++i)
                send(sprite(280 - i * 40, i * 4, 344 - i * 40, i * 4 + 64, 0x80808080, 0x1100 - i * 0x100, prim,
                            32, 32));
        }
        for (uint32_t atst = 0; atst < 8 && !row.overlapping; ++atst) {
            GifPacket test;
            test.ad({{kTest, testReg(1, atst, 0x40, row.afail, 2)}});
            send(test);
            send(sprite(atst * 32, 0, atst * 32 + 32, 32, 0x80808080, 0x1100, prim, 32, 32));
            send(sprite(atst * 64, 32, atst * 64 + 64, 96, 0x80808080, 0x1100, prim, 32, 32));
        }
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// An uploaded PSMZ32 depth buffer with all 32 bits in use, drawn over in part: every word no draw wrote
// comes back as it was (pages the draws' rectangles cover included), also after the buffer is read as
// a texture or drawn as a 32-bit colour buffer; depths the draws write keep 24 bits or fewer here.
TEST_F(GSGLSceneTest, Z32DepthNoDrawWroteComesBackWhole) {
    enum Then { kNothing, kAsTexture, kAsColour, kAsColourThenDepth };
    struct Row {
        const char* what;
        uint32_t ztst, z;
        Then then;
    };
    const Row rows[] = {
        {"sprites failing the depth test", 3, 0x1100, kNothing},
        {"sprites over part of each page", 1, 0xABCDEF, kNothing},
        {"sprites over part of each page, then read as a texture", 1, 0xABCDEF, kAsTexture},
        {"sprites over part of each page, then drawn as colour", 1, 0x123456, kAsColour},
        {"drawn as colour, then as depth again", 1, 0x654321, kAsColourThenDepth},
    };
    constexpr uint32_t kFrame = 100, kDepth = 150, kWidth = 256, kHeight = 64;
    uint32_t seed = 500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Depths from 0x01000000 up, so a draw testing GREATER with a small depth fails everywhere.
        std::vector<uint8_t> depths = randomBytes(kWidth * kHeight * 4, seed + 2);
        for (size_t i = 3; i < depths.size(); i += 4) depths[i] |= 0x01;
        startWithPicture(seed++, kFrame, kDepth, 0x30, kWidth, kHeight, std::move(depths));
        vsync();

        GifPacket state = setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight);
        state.ad({{kZbuf, zbufReg(kDepth, 0x30, false)}, {kTest, testReg(0, 0, 0, 0, row.ztst)}});
        send(state);
        for (uint32_t x = 0; x < kWidth; x += 64)
            for (uint32_t y = 0; y < kHeight; y += 32) send(sprite(x + 5, y + 3, x + 40, y + 20, 0x80C08040, row.z));
        if (row.then == kAsTexture) {
            drawAsTexture(kDepth, 0x30, kWidth, kHeight);
        } else if (row.then == kAsColour || row.then == kAsColourThenDepth) {
            send(setup(frameReg(kDepth, kWidth / 64, 0x30), kWidth, kHeight));
            send(sprite(30, 10, 50, 60, 0x80112233));
        }
        if (row.then == kAsColourThenDepth) {
            send(state);
            send(sprite(45, 0, 70, 12, 0x80102030, 0x777));
        }
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// Z above what a 16- or 24-bit depth buffer holds, from sprites over an uploaded depth buffer that
// holds the format's largest value in every fourth pixel: the GS tests and stores such a Z as that
// largest value, so GREATER fails over it and every written word is the largest value, read back to
// GS memory from the depth texture or through the GPU's copy of GS memory for a texture read.
TEST_F(GSGLSceneTest, DepthAboveTheFormatIsItsLargestValue) {
    struct Row {
        const char* what;
        uint32_t zpsm, ztst, z;
        bool readAsTexture;
    };
    const Row rows[] = {
        {"Z24 ALWAYS 0x1000000", 0x31, 1, 0x1000000, false},
        {"Z24 GREATER 0x1000000", 0x31, 3, 0x1000000, false},
        {"Z24 GEQUAL 0xFFFFFFFF", 0x31, 2, 0xFFFFFFFF, false},
        {"Z24 ALWAYS 0x1000000, then read as a texture", 0x31, 1, 0x1000000, true},
        {"Z16 ALWAYS 0x10000", 0x32, 1, 0x10000, false},
        {"Z16 GREATER 0x12345", 0x32, 3, 0x12345, false},
        {"Z16S ALWAYS 0xFFFFFFFF", 0x3A, 1, 0xFFFFFFFF, false},
        {"Z16 ALWAYS 0x10000, then read as a texture", 0x32, 1, 0x10000, true},
    };
    constexpr uint32_t kFrame = 100, kDepth = 150, kWidth = 256, kHeight = 64;
    uint32_t seed = 600;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool z24 = row.zpsm == 0x31;
        const uint32_t bytesPerPixel = z24 ? 3 : 2;
        std::vector<uint8_t> depths = randomBytes(kWidth * kHeight * bytesPerPixel, seed + 2);
        for (size_t i = 0; i < depths.size(); i += 4 * bytesPerPixel)
            std::fill_n(depths.begin() + static_cast<std::ptrdiff_t>(i), bytesPerPixel, uint8_t{0xFF});
        startWithPicture(seed++, kFrame, kDepth, row.zpsm, kWidth, kHeight, std::move(depths));
        // Depths in range drawn before the vsync, over part of the buffer.
        GifPacket before = setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight);
        before.ad({{kZbuf, zbufReg(kDepth, row.zpsm, false)}});
        send(before);
        send(sprite(150, 10, 250, 60, 0x80506070, z24 ? 0x123456 : 0x1234));
        vsync();

        GifPacket state = setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight);
        state.ad({{kZbuf, zbufReg(kDepth, row.zpsm, false)}, {kTest, testReg(0, 0, 0, 0, row.ztst)}});
        send(state);
        send(sprite(0, 0, 200, 40, 0x80C08040, row.z));
        send(sprite(100, 20, 256, 64, 0x80204080, row.z));
        if (row.readAsTexture) drawAsTexture(kDepth, row.zpsm, kWidth, kHeight);
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// Lines of the line scenes: horizontal, vertical, shallow, steep, diagonal, both ways, on whole pixels
// and between them, one running out of the scissor on both sides, one pixel long, two pixels long.
struct Line {
    int32_t x0, y0, x1, y1;  // sixteenths of a pixel, in the buffer (the offset added by the scene)
};
const Line kLines[] = {
    {16 * 4, 16 * 3, 16 * 200, 16 * 3},      {16 * 5, 16 * 6, 16 * 5, 16 * 60},
    {16 * 10, 16 * 10, 16 * 90, 16 * 40},    {16 * 100, 16 * 2, 16 * 120, 16 * 62},
    {16 * 130, 16 * 5, 16 * 180, 16 * 55},   {16 * 250, 16 * 60, 16 * 140, 16 * 8},
    {16 * 20 + 5, 16 * 50 + 11, 16 * 120 + 9, 16 * 30 + 3},
    {16 * 200 + 8, 16 * 10 + 8, 16 * 210 + 8, 16 * 63 + 8},
    {16 * 30 + 15, 16 * 60 + 1, 16 * 60 + 1, 16 * 1 + 15},
    {-16 * 40, 16 * 20 + 4, 16 * 300, 16 * 25 + 12},
    {16 * 240, 16 * 62, 16 * 180, 16 * 2},   {16 * 60, 16 * 58, 16 * 61, 16 * 59},
    {16 * 220 + 3, 16 * 30 + 2, 16 * 220 + 9, 16 * 30 + 14},
};

// Depths at the top of a 24- or 16-bit depth buffer over an uploaded one that holds its largest value,
// one below it and values just under them: sprites, triangles with one depth and with depth rising to
// the largest value across them (from just under it, or from 0 to the top of 32 bits), Gouraud-depth
// lines and points at and above it, each tested ALWAYS, GEQUAL and GREATER. The GL renderer stores what
// the CPU rasterizer stores: above the format its largest value, at it exactly that word.
TEST_F(GSGLSceneTest, DepthsAtTheTopOfTheFormatStoreWhatTheGSStores) {
    struct Row {
        const char* what;
        uint32_t zpsm, ztst;
        uint32_t offset;  // below (0) or above the format's largest value the drawn depths lie
        bool above;
        bool fromZero = false;  // rising depths start from 0
    };
    const Row rows[] = {
        {"Z24 ALWAYS, the largest value", 0x31, 1, 0, false},
        {"Z24 GEQUAL, the largest value", 0x31, 2, 0, false},
        {"Z24 GREATER, one below the largest", 0x31, 3, 1, false},
        {"Z24 GEQUAL, above the format", 0x31, 2, 0x100, true},
        {"Z24 ALWAYS, above the format", 0x31, 1, 0xFF000000u, true},
        {"Z16 ALWAYS, the largest value", 0x32, 1, 0, false},
        {"Z16 GEQUAL, the largest value", 0x32, 2, 0, false},
        {"Z16 GREATER, one below the largest", 0x32, 3, 1, false},
        {"Z16 GEQUAL, above the format", 0x32, 2, 0x10, true},
        {"Z16S ALWAYS, above the format", 0x3A, 1, 0xFFFF0000u, true},
        {"Z24 ALWAYS, from 0 to the top of 32 bits", 0x31, 1, 0xFF000000u, true, true},
        {"Z24 GEQUAL, from 0 to the top of 32 bits", 0x31, 2, 0xFF000000u, true, true},
        {"Z16 ALWAYS, from 0 to the top of 32 bits", 0x32, 1, 0xFFFF0000u, true, true},
        {"Z16 GREATER, from 0 to the top of 32 bits", 0x32, 3, 0xFFFF0000u, true, true},
    };
    constexpr uint32_t kFrame = 100, kDepth = 150, kWidth = 256, kHeight = 64;
    uint32_t seed = 900;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool z24 = row.zpsm == 0x31;
        const uint32_t top = z24 ? 0xFFFFFF : 0xFFFF, bytesPerPixel = z24 ? 3 : 2;
        // The largest value, one below it, and values a little under them.
        std::vector<uint8_t> depths(kWidth * kHeight * bytesPerPixel);
        std::mt19937 random(seed);
        for (size_t i = 0; i < depths.size(); i += bytesPerPixel) {
            const uint32_t pick = random() % 4, value = pick == 0 ? top : pick == 1 ? top - 1 : top - 2 - random() % 64;
            for (uint32_t b = 0; b < bytesPerPixel; ++b) depths[i + b] = static_cast<uint8_t>(value >> (8 * b));
        }
        startWithPicture(seed++, kFrame, kDepth, row.zpsm, kWidth, kHeight, std::move(depths));
        vsync();

        GifPacket state = setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight);
        state.ad({{kZbuf, zbufReg(kDepth, row.zpsm, false)}, {kTest, testReg(0, 0, 0, 0, row.ztst)}});
        send(state);
        const uint32_t z = row.above ? top + row.offset : top - row.offset;
        auto vertex = [&](GifPacket& p, uint32_t colour, uint32_t x, uint32_t y, uint32_t depth) {
            p.ad({{kRgbaq, colour | uint64_t{0x3F800000} << 32}, {kXyz2, gs_test::xyz(x << 4, y << 4, depth)}});
        };
        send(sprite(0, 0, 60, 30, 0x80C08040, z));
        GifPacket flat, rising, line, points;
        flat.ad({{kPrim, 3}});
        vertex(flat, 0x80204080, 64, 0, z);
        vertex(flat, 0x80204080, 128, 4, z);
        vertex(flat, 0x80204080, 70, 40, z);
        send(flat);
        // Depth rising across the triangle to the drawn depth at its right corner, from a little under
        // (or from 0). Not just under the top of 24 bits: GL interpolates depth across a triangle in
        // float, whose 24 bits there leave a depth one off the CPU rasterizer's double-precision plane.
        if (!z24 || row.fromZero) {
            rising.ad({{kPrim, 3}});
            vertex(rising, 0x80402010, 130, 0, row.fromZero ? 0 : z - 0x40);
            vertex(rising, 0x80402010, 250, 20, z);
            vertex(rising, 0x80402010, 140, 60, row.fromZero ? z / 2 : z - 0x20);
            send(rising);
        }
        line.ad({{kPrim, 1}});
        vertex(line, 0x80FF8000, 0, 40, row.fromZero ? 0 : z - 0x30);
        vertex(line, 0x80FF8000, 120, 62, z);
        vertex(line, 0x8000FF80, 2, 34, z);
        vertex(line, 0x8000FF80, 126, 34, z);
        send(line);
        points.ad({{kPrim, 0}});
        for (uint32_t x = 4; x < 250; x += 9) vertex(points, 0x808080FF, x, 63 - x % 5, z);
        send(points);
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

enum LineBlend { kNone, kByGL, kInShader };
enum LineTexture { kUntextured, kByUV, kBySTQ };
enum LineAlphaTest { kNoTest, kFailingDropped, kFailingDrawnApart };
struct LineScene {
    const char* what;
    uint32_t fraction;  // of XYOFFSET, in sixteenths
    bool gouraud;
    LineBlend blend;
    uint32_t ztst;
    bool flatDepth = false;  // both ends at one depth: rows and columns of equal pixels
    bool fog = false;        // fog from the ends' F, through FOGCOL
    LineTexture texture = kUntextured;
    LineAlphaTest alphaTest = kNoTest;
};

class GSGLLineSceneTest : public GSGLSceneTest {
protected:
    // Every line of kLines, with a point at each end and one halfway, over a random picture and PSMZ32
    // depths in the lines' range (a depth test passes some of their pixels and fails others). With
    // `secondAsPoints` both sides draw on GL; the first does not write depth, the second fails every
    // pixel by the alpha test and, by FB_ONLY, draws their colour alone, which GL draws as one point a
    // pixel: the two ways of drawing must leave the same memory.
    void drawLines(const LineScene& row, uint32_t seed, bool secondAsPoints = false) {
        constexpr uint32_t kFrame = 100, kDepth = 150, kTexture = 200 * 32, kWidth = 256, kHeight = 64;
        constexpr uint32_t kOfx = 1000 * 16, kOfy = 1500 * 16;
        std::vector<uint8_t> depths = randomBytes(kWidth * kHeight * 4, seed + 2);
        for (size_t i = 2; i < depths.size(); i += 4) depths[i] &= 0x0F, depths[i + 1] = 0;
        start(seed, secondAsPoints);
        send(upload(kFrame * 32, kWidth / 64, 0x00, 0, 0, kWidth, kHeight, randomBytes(kWidth * kHeight * 4, seed + 1)));
        send(upload(kDepth * 32, kWidth / 64, 0x30, 0, 0, kWidth, kHeight, std::move(depths)));
        send(upload(kTexture, 1, 0x00, 0, 0, 32, 32, randomBytes(32 * 32 * 4, seed + 3)));
        send(setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight));
        send(sprite(40, 20, 90, 50, 0x80305070));
        vsync();

        GifPacket state = setup(frameReg(kFrame, kWidth / 64, 0x00), kWidth, kHeight);
        const uint32_t ofx = kOfx + row.fraction, ofy = kOfy + row.fraction;
        // Alpha runs 0x80 to 0x90 along a Gouraud line: AREF 0x88 passes half of it. FB_ONLY writes the
        // failing pixels' colour but not their depth, which takes a second pass.
        const uint32_t ate = row.alphaTest != kNoTest, afail = row.alphaTest == kFailingDrawnApart ? 1 : 0;
        Tex0 tex;
        tex.tbp = kTexture;
        tex.tfx = 0;  // MODULATE: the texel times the pixel's colour
        state.ad({{kXyoffset, ofx | uint64_t{ofy} << 32},
                  {kZbuf, zbufReg(kDepth, 0x30, false)},
                  {kTest, testReg(ate, 5, 0x88, afail, row.ztst)},
                  {kAlpha, row.blend == kByGL ? alphaReg(0, 2, 2, 1, 0x80) : alphaReg(0, 1, 1, 1, 0)},
                  {kFogcol, 0x2080C0},
                  {kTexflush, 0},
                  {kTex0, tex.value()}});
        send(state);
        if (secondAsPoints) {
            GifPacket noDepth, allFail;
            noDepth.ad({{kZbuf, zbufReg(kDepth, 0x30, true)}});
            allFail.ad({{kTest, testReg(1, 0, 0, 1, row.ztst)}});
            sendTo(gl, noDepth);
            sendTo(cpu, allFail);
        }
        const uint64_t flags = (row.blend == kNone ? 0 : 1 << 6) | (row.fog ? 1 << 5 : 0) |
                               (row.texture == kUntextured ? 0 : 1 << 4) | (row.texture == kByUV ? 1 << 8 : 0);
        // The end's position with its depth and fog, and its texture coordinate: whole texels and
        // sixteenths by UV, by STQ with Q apart from 1 at the far end.
        auto end = [&](GifPacket& p, uint32_t colour, int32_t x, int32_t y, uint32_t z, uint32_t fog, bool far,
                       uint32_t i) {
            const float q = far ? 2.0f : 1.0f;
            p.ad({{kRgbaq, colour | uint64_t{gs_test::floatBits(q)} << 32}});
            if (row.texture == kByUV)
                p.ad({{kUv, (far ? 31 * 16 + 9 : i * 5) | uint64_t{far ? i * 7 : 30 * 16 + 3} << 16}});
            if (row.texture == kBySTQ)
                p.ad({{kSt, gs_test::floatBits(far ? 1.7f : 0.1f * i) |
                                uint64_t{gs_test::floatBits(far ? 0.05f * i : 1.3f)} << 32}});
            if (row.fog)
                p.ad({{kXyzf2, (ofx + x) | uint64_t{ofy + y} << 16 | uint64_t{z & 0xFFFFFF} << 32 |
                                   uint64_t{fog} << 56}});
            else
                p.ad({{kXyz2, gs_test::xyz(ofx + x, ofy + y, z)}});
        };
        uint32_t i = 0;
        for (const Line& l : kLines) {
            GifPacket p;
            const uint32_t c0 = 0x80000000u | (i * 0x3A1F07u & 0xFFFFFF), c1 = row.gouraud ? 0x10FFFFFFu ^ c0 : c0;
            p.ad({{kPrim, 1 | uint64_t{row.gouraud} << 3 | flags}});
            end(p, c0, l.x0, l.y0, 0x1000 + i * 0x3000, i * 19, false, i);
            end(p, c1, l.x1, l.y1, row.flatDepth ? 0x1000 + i * 0x3000 : 0x90000 - i * 0x1100, 255 - i * 7, true, i);
            send(p);
            GifPacket q;
            q.ad({{kPrim, flags}});
            for (const int32_t k : {0, 1, 2})
                end(q, (c0 ^ 0xFF00FF) + (k << 27), l.x0 + (l.x1 - l.x0) * k / 2 + 7 * k,
                    l.y0 + (l.y1 - l.y0) * k / 2 + 3, 0x2000 + i, 40 + 50 * k, k == 2, i + k);
            send(q);
            ++i;
        }
    }
};

// Lines and points under an XYOFFSET with and without sixteenths, flat and Gouraud, depth-tested (depth
// flat along a line or changing every pixel), fogged, blended by GL and in the shader (where lines
// cross, a pixel is blended twice), under the alpha test (failing pixels dropped, or drawn apart in a
// second pass): the same pixels as the CPU rasterizer's, each with its colour, depth and fog.
TEST_F(GSGLLineSceneTest, LinesAndPointsDrawThePixelsTheCpuRasterizerDraws) {
    const LineScene rows[] = {
        {"whole offset, flat depth", 0, false, kNone, 1, true},
        {"offset + 8/16, flat depth, GEQUAL", 8, false, kNone, 2, true},
        {"offset + 12/16, flat depth, GL blend", 12, false, kByGL, 1, true},
        {"offset + 4/16, Gouraud, flat depth, shader blend", 4, true, kInShader, 1, true},
        {"whole offset", 0, false, kNone, 1},
        {"offset + 4/16", 4, false, kNone, 1},
        {"offset + 8/16", 8, false, kNone, 1},
        {"offset + 12/16", 12, false, kNone, 1},
        {"whole offset, Gouraud", 0, true, kNone, 1},
        {"whole offset, Gouraud, flat depth", 0, true, kNone, 1, true},
        {"offset + 8/16, Gouraud, GEQUAL", 8, true, kNone, 2},
        {"offset + 4/16, Gouraud, GREATER", 4, true, kNone, 3},
        {"offset + 12/16, GL blend", 12, false, kByGL, 1},
        {"offset + 12/16, Gouraud, GL blend", 12, true, kByGL, 1},
        {"offset + 4/16, Gouraud, shader blend", 4, true, kInShader, 1},
        {"whole offset, flat, fogged", 0, false, kNone, 1, true, true},
        {"offset + 8/16, Gouraud, fogged, GEQUAL", 8, true, kNone, 2, false, true},
        {"whole offset, Gouraud, alpha test drops failing pixels", 0, true, kNone, 2, false, false, kUntextured,
         kFailingDropped},
        {"offset + 8/16, Gouraud, alpha test draws failing pixels apart", 8, true, kNone, 2, false, false,
         kUntextured, kFailingDrawnApart},
    };
    uint32_t seed = 700;
    for (const LineScene& row : rows) {
        SCOPED_TRACE(row.what);
        drawLines(row, seed++);
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

// The CPU rasterizer draws no texture on lines and points; the GS does. Textured lines and points drawn
// as quads over pixel records leave what the same pixels leave drawn one GL point each (each point's
// texture coordinate its vertex's, nothing interpolated): by UV and by STQ, flat and Gouraud, fogged,
// blended by GL, depth-tested.
TEST_F(GSGLLineSceneTest, TexturedLinesAsQuadsLeaveWhatTheirPixelsAsPointsLeave) {
    const LineScene rows[] = {
        {"flat, by UV", 0, false, kNone, 1, true, false, kByUV},
        {"offset + 4/16, Gouraud, by STQ, GEQUAL", 4, true, kNone, 2, false, false, kBySTQ},
        {"offset + 12/16, Gouraud, fogged, by UV, GL blend", 12, true, kByGL, 1, false, true, kByUV},
        {"offset + 8/16, flat, by STQ, GREATER", 8, false, kNone, 3, false, false, kBySTQ},
    };
    uint32_t seed = 800;
    for (const LineScene& row : rows) {
        SCOPED_TRACE(row.what);
        drawLines(row, seed++, true);
        std::string where;
        EXPECT_EQ(differingWords(&where), 0u) << where;
    }
}

}  // namespace
