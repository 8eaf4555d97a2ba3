// The software renderer fed through the GS state: whole GIF streams of draws, uploads and moves give
// the same GS memory with any number of workers, and each draw's key is derived from its registers.
#include "sw_rig.h"

#include "../zorvexgs_state/draw_rig.h"
#include "GS/GS.h"
#include "GS/Renderers/SW/GSRendererSW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace swtest {
namespace {

using drawtest::Packet;
using isa_native::GSRendererSW;
namespace R = drawtest;

// Writing TRXDIR is what starts a transfer, so Upload and Move put it last, after the other three
// are in place.
constexpr u8 BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53;

// Saves the global configuration and puts it back at scope end, also when an ASSERT leaves the
// test early. Declared before the renderer in each test, it is destroyed after it, so the renderer
// lives its whole life under the test's settings.
struct Options {
    GSOptions saved = GSConfig;
    ~Options() { GSConfig = saved; }
};

// fbp counts pages of 8192 bytes and fbw units of 64 pixels, so Frame(0, 10) is 640 pixels wide. A
// set bit in fbmsk keeps that bit of the frame from being written.
u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
u64 TestReg(u32 ate, u32 atst, u32 aref, u32 afail, u32 date, u32 zte, u32 ztst) {
    return u64{ate} | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12) | (u64{date} << 14) |
           (u64{zte} << 16) | (u64{ztst} << 17);
}
// Q goes in the upper half as 1.0, so texture coordinates are not changed by the perspective
// divide.
u64 Rgba(u32 c) { return u64{c} | (u64{R::FloatBits(1.0f)} << 32); }
// Coordinates are 12.4 fixed point: 10.25 becomes 164. Nothing masks them, so x and y must not be
// negative and must stay below 4096, or x would spill into the y field.
u64 Xyz(float x, float y, u32 z) {
    return u64{static_cast<u32>(x * 16)} | (u64{static_cast<u32>(y * 16)} << 16) | (u64{z} << 32);
}
u64 Uv(float u, float v) { return u64{static_cast<u32>(u * 16)} | (u64{static_cast<u32>(v * 16)} << 16); }
// tbp counts blocks of 256 bytes, 32 to a page, hence the 400 * 32 in the callers for page 400. tw
// and th are base-2 logarithms: 8 means 256 texels.
u64 Tex0Reg(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc, u32 tfx) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{tcc} << 34) |
           (u64{tfx} << 35);
}

// The renderer with the stream's basic set-up: 640x448 PSMCT32 at 0, Z32 at page 256, depth test
// GEQUAL, scissor over the frame.
std::unique_ptr<GSRendererSW> Open(int threads) {
    auto r = std::unique_ptr<GSRendererSW>(
        static_cast<GSRendererSW*>(isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, threads).release()));
    return r;
}

void Send(GSRenderer& r, const Packet& p) { r.Transfer<3>(p.bytes.data(), p.Qwords()); }

Packet Base() {
    Packet p;
    p.AD({{R::FRAME_1, Frame(0, 10)},
          {R::ZBUF_1, 0x100},
          {R::XYOFFSET_1, 0},
          {R::SCISSOR_1, R::Scissor(0, 639, 0, 447)},
          {R::TEST_1, TestReg(0, 0, 0, 0, 0, 1, 2)}});
    return p;
}

Packet Upload(u32 dbp, u32 dbw, int x, int y, int w, int h, std::mt19937& rng) {
    Packet p;
    p.AD({{BITBLTBUF, (u64{dbp} << 32) | (u64{dbw} << 48)},
          {TRXPOS, (u64{static_cast<u32>(x)} << 32) | (u64{static_cast<u32>(y)} << 48)},
          {TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
          {TRXDIR, 0}});
    // Four bytes a pixel, sixteen a quadword: 256 by 64 gives 4096. w * h has to be a multiple of
    // 4, or the last pixels would be cut off and the transfer would stay short of data.
    const u32 qwords = static_cast<u32>(w * h * 4 / 16);
    p.Tag(qwords, 2, 0, 0);
    for (u32 i = 0; i < qwords; i++)
        p.Qword((u64{rng()} << 32) | rng(), (u64{rng()} << 32) | rng());
    return p;
}

Packet Move(u32 sbp, u32 sbw, int sx, int sy, u32 dbp, u32 dbw, int dx, int dy, int w, int h) {
    Packet p;
    p.AD({{BITBLTBUF, u64{sbp} | (u64{sbw} << 16) | (u64{dbp} << 32) | (u64{dbw} << 48)},
          {TRXPOS, u64{static_cast<u32>(sx)} | (u64{static_cast<u32>(sy)} << 16) | (u64{static_cast<u32>(dx)} << 32) |
                       (u64{static_cast<u32>(dy)} << 48)},
          {TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
          {TRXDIR, 2}});
    return p;
}

// Draws into the frame and into a texture area at page 400, textured sprites that sample what
// earlier draws rendered or uploads wrote, uploads and moves between the two: every kind of page
// conflict between queued draws and the producer's work.
std::vector<Packet> Stream(u32 seed) {
    std::mt19937 rng(seed);
    auto coord = [&](int max) { return static_cast<float>(rng() % static_cast<u32>(max)); };
    std::vector<Packet> s;
    s.push_back(Base());
    // Fills the first 64 rows of the texture area with noise, eight pages from page 400, so early
    // textured sprites have something to sample.
    s.push_back(Upload(400 * 32, 4, 0, 0, 256, 64, rng));
    for (int i = 0; i < 120; i++) {
        const u32 kind = rng() % 6;
        Packet p;
        if (kind == 0 || kind == 1) {
            const float x = coord(600), y = coord(400);
            // Blending reads the frame back, so a wrong order between overlapping draws changes
            // the final bytes.
            p.AD({{R::PRIM, R::PrimValue(3, R::kABE | 1)},
                  {R::ALPHA_1, 0x44},
                  {R::RGBAQ, Rgba(rng())},
                  {R::XYZ2, Xyz(x, y, rng() & 0xFFFF)},
                  {R::RGBAQ, Rgba(rng())},
                  {R::XYZ2, Xyz(coord(640), coord(448), rng() & 0xFFFF)},
                  {R::RGBAQ, Rgba(rng())},
                  {R::XYZ2, Xyz(coord(640), coord(448), rng() & 0xFFFF)}});
        } else if (kind == 2) {
            // x is at most 559 and y at most 379, so the 64 by 48 sprite stays inside 640 by 448.
            // Its 256 by 256 texture is the whole of pages 400 to 431, the pages that kinds 3, 4
            // and 5 write.
            const float x = coord(560), y = coord(380);
            p.AD({{R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                  {R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 1, 1)},
                  {R::CLAMP_1, 0},
                  {R::UV, Uv(coord(128), coord(128))},
                  {R::XYZ2, Xyz(x, y, rng() & 0xFFFF)},
                  {R::UV, Uv(coord(256), coord(256))},
                  {R::XYZ2, Xyz(x + 64, y + 48, rng() & 0xFFFF)}});
        } else if (kind == 3) {
            // Render into the texture area, then back to the frame.
            const float x = coord(192), y = coord(192);
            // The largest corner is 191 + 64 = 255, so the sprite stays within the 256 by 256
            // area. FRAME_1 goes back to the main frame in the same packet, since later packets
            // rely on that and don't set it.
            p.AD({{R::FRAME_1, Frame(400, 4)},
                  {R::PRIM, R::PrimValue(6)},
                  {R::RGBAQ, Rgba(rng())},
                  {R::XYZ2, Xyz(x, y, 0)},
                  {R::XYZ2, Xyz(x + 64, y + 64, 0)},
                  {R::FRAME_1, Frame(0, 10)}});
        } else if (kind == 4) {
            const int x = static_cast<int>(rng() % 24) * 8, y = static_cast<int>(rng() % 24) * 8;
            p = Upload(400 * 32, 4, x, y, 64, 16, rng);
        } else {
            // The source reaches at most 499 + 64 = 563 in the frame and the destination 179 + 64
            // = 243 in the texture area. The move reads frame pages and writes texture pages, so
            // it can conflict with queued draws on both sides.
            p = Move(0, 10, static_cast<int>(rng() % 500), static_cast<int>(rng() % 380), 400 * 32, 4,
                     static_cast<int>(rng() % 180), static_cast<int>(rng() % 180), 64, 32);
        }
        s.push_back(p);
    }
    return s;
}

std::vector<u8> RunStream(int threads, const std::vector<Packet>& stream) {
    auto r = Open(threads);
    EXPECT_NE(r, nullptr);
    if (!r)
        return {};
    for (const Packet& p : stream)
        Send(*r, p);
    // Flush turns the vertices still held in the state into a draw and Sync waits for the queue.
    // Memory and page counts may be read only after both.
    r->Flush(GSState::UNKNOWN);
    r->Sync(0);
    // Every draw is finished and released: no page is still counted.
    for (int p = 0; p < 512; p++) {
        EXPECT_EQ(r->FrameDepthPages(p), 0u) << "page " << p;
        EXPECT_EQ(r->TexturePages(p), 0u) << "page " << p;
    }
    return std::vector<u8>(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
}

TEST(SwDraw, StreamsGiveTheSameMemoryWithAnyWorkerCount) {
    Options keep;
    for (u32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        // Built once for each seed and replayed in every run, so runs can differ only in worker
        // count and band height.
        const auto stream = Stream(seed);
        // The value is a shift: 4 means bands of 16 rows. Below, 1 gives 2 rows and 8 gives 256.
        GSConfig.SwRasterBandHeight = 4;
        const auto reference = RunStream(0, stream);
        ASSERT_FALSE(reference.empty());
        // The frame and the texture area both hold drawn pixels.
        EXPECT_NE(std::count(reference.begin(), reference.begin() + 640 * 448 * 4, u8{0}), 640 * 448 * 4);
        // Pages 400 to 431. Without these two checks a stream that did nothing would match in
        // every run and pass.
        EXPECT_NE(std::count(reference.begin() + 400 * 8192, reference.begin() + 432 * 8192, u8{0}), 32 * 8192);
        for (int shift : {1, 4, 8}) {
            GSConfig.SwRasterBandHeight = static_cast<u16>(shift);
            for (int threads : {1, 2, 4, 16}) {
                if (shift != 4 && threads != 4)
                    continue;
                SCOPED_TRACE(testing::Message() << threads << " workers, band shift " << shift);
                EXPECT_TRUE(RunStream(threads, stream) == reference);
            }
        }
    }
}

// The test factory, which tests use to hold the renderer themselves: the library's own open step
// builds every type (tests/zorvexgs_api/api_renderer_types_test.cpp).
TEST(SwDraw, TheTestFactoryBuildsTypeThirteenOnly) {
    EXPECT_EQ(isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::VK, 2), nullptr);
    EXPECT_EQ(isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::Null, 2), nullptr);
    auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->m_native_scale);
    r.reset();
    isa_native::GSRendererSW::FailNextOutputBufferForTesting();
    EXPECT_EQ(isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 2), nullptr);
}

// One flat sprite with the given extra registers; the selector and constants of the queued draw.
struct Derived {
    // False when the draw was dropped; g then says nothing about it and must not be checked.
    bool queued;
    GSScanlineGlobalData g;
};
using Writes = std::vector<std::pair<u8, u64>>;
Packet AD(const Writes& w) {
    Packet p;
    // One register per loop with descriptor 0xE (A+D): each quadword carries the value in its low
    // half and the register address in its high half.
    p.Tag(static_cast<u32>(w.size()), 0, 1, 0xE);
    for (const auto& [reg, value] : w)
        p.Qword(value, reg);
    return p;
}
Derived DrawWith(const Writes& regs, u32 prim, const std::vector<std::pair<u64, u64>>& verts) {
    auto r = Open(0);
    Send(*r, Base());
    if (!regs.empty())
        Send(*r, AD(regs));
    Packet v;
    std::vector<std::pair<u8, u64>> w;
    w.push_back({R::PRIM, prim});
    for (const auto& [rgba, xyz] : verts) {
        w.push_back({R::RGBAQ, rgba});
        w.push_back({R::XYZ2, xyz});
    }
    v.Tag(static_cast<u32>(w.size()), 0, 1, 0xE);
    for (const auto& [reg, value] : w)
        v.Qword(value, reg);
    Send(*r, v);
    // Read before Flush, since that is where the draw is queued or dropped; an unchanged counter
    // means it was queued.
    const u64 before = r->DroppedDraws();
    r->Flush(GSState::UNKNOWN);
    r->Sync(0);
    // g is a copy, taken while the renderer lives. Pointers inside it must not be followed later,
    // only plain values compared.
    return {r->DroppedDraws() == before, r->LastGlobal()};
}

std::vector<std::pair<u64, u64>> Sprite(u32 c0 = 0x80808080, float x0 = 4, float x1 = 32) {
    return {{Rgba(c0), Xyz(x0, 0, 0)}, {Rgba(c0), Xyz(x1, 16, 0)}};
}
std::vector<std::pair<u64, u64>> Tri(u32 c0, u32 c1, u32 c2, u32 z = 0) {
    return {{Rgba(c0), Xyz(0, 0, z)}, {Rgba(c1), Xyz(40, 0, z)}, {Rgba(c2), Xyz(0, 40, z)}};
}

TEST(SwDraw, SelectorDerivation) {
    Options keep;
    struct Case {
        const char* name;
        Writes regs;
        u32 prim;
        std::vector<std::pair<u64, u64>> verts;
        bool queued;
        std::function<void(const GSScanlineGlobalData&)> check;
    };
    const Case cases[] = {
        {"fully masked frame and ZMSK", {{R::FRAME_1, Frame(0, 10, 0, 0xFFFFFFFF)}, {R::ZBUF_1, 0x100 | (u64{1} << 32)}},
         6, Sprite(), false, {}},
        {"DATE on a 24-bit frame", {{R::FRAME_1, Frame(0, 10, 1)}, {R::TEST_1, TestReg(0, 0, 0, 0, 1, 0, 0)}}, 6, Sprite(),
         false, {}},
        {"DATE on a 32-bit frame", {{R::TEST_1, TestReg(0, 0, 0, 0, 1, 0, 0)}}, 6, Sprite(), true,
         [](const GSScanlineGlobalData& g) {
             // The destination alpha test compares against the stored alpha, so the frame has to
             // be read even with no blending.
             EXPECT_EQ(g.selector.date, 1u);
             EXPECT_EQ(g.selector.ftest, 1u);
             EXPECT_EQ(g.selector.rfb, 1u);
         }},
        {"LESS becomes LEQUAL with AREF - 1", {{R::TEST_1, TestReg(1, 2, 0x40, 0, 0, 0, 0)}}, 4 | (1u << 3),
         Tri(0x00000000, 0xFF000000, 0x80000000), true,
         [](const GSScanlineGlobalData& g) {
             // Alpha is an integer, so a < 0x40 is the same test as a <= 0x3F. The vertex alphas
             // 0x00, 0xFF and 0x80 lie on both sides of the reference, so the test cannot be
             // decided for the whole draw in advance.
             EXPECT_EQ(g.selector.atst, 3u);
             EXPECT_EQ(g.alphaRef.u[0], 0x3Fu);
             EXPECT_EQ(g.alphaRef.u[3], 0x3Fu);
         }},
        {"GREATER becomes GEQUAL with AREF + 1", {{R::TEST_1, TestReg(1, 6, 0x40, 0, 0, 0, 0)}}, 4 | (1u << 3),
         Tri(0x00000000, 0xFF000000, 0x80000000), true,
         [](const GSScanlineGlobalData& g) {
             // The same step the other way: a > 0x40 equals a >= 0x41.
             EXPECT_EQ(g.selector.atst, 5u);
             EXPECT_EQ(g.alphaRef.u[0], 0x41u);
         }},
        {"AFAIL 3 on a 24-bit frame is frame only", {{R::FRAME_1, Frame(0, 10, 1)}, {R::TEST_1, TestReg(1, 2, 0x40, 3, 0, 1, 1)}},
         4 | (1u << 3), Tri(0x00000000, 0xFF000000, 0x80000000), true,
         [](const GSScanlineGlobalData& g) {
             // A failing pixel here may write colour but neither alpha nor depth. A 24-bit frame
             // stores no alpha, so frame only, 1, gives the same result.
             EXPECT_EQ(g.selector.atst, 3u);
             EXPECT_EQ(g.selector.afail, 1u);
         }},
        {"AFAIL 3 on a 32-bit frame reads the frame", {{R::TEST_1, TestReg(1, 2, 0x40, 3, 0, 0, 0)}}, 4 | (1u << 3),
         Tri(0x00000000, 0xFF000000, 0x80000000), true,
         [](const GSScanlineGlobalData& g) {
             EXPECT_EQ(g.selector.afail, 3u);
             EXPECT_EQ(g.selector.rfb, 1u);
         }},
        {"equal colours drop Gouraud", {}, 4 | (1u << 3), Tri(0x80102030, 0x80102030, 0x80102030), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.selector.iip, 0u); }},
        {"different colours keep Gouraud", {}, 4 | (1u << 3), Tri(0x80102030, 0x80102031, 0x80102030), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.selector.iip, 1u); }},
        {"4-aligned sprite inside the scissor needs no edge test", {{R::TEST_1, 0}}, 6, Sprite(0x80808080, 4, 32), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.selector.notest, 1u); }},
        {"a sprite starting at pixel 5 keeps it", {{R::TEST_1, 0}}, 6, Sprite(0x80808080, 5, 32), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.selector.notest, 0u); }},
        {"largest depth 2^32-1 on Z24", {{R::ZBUF_1, 0x100 | (u64{1} << 24)}, {R::TEST_1, TestReg(0, 0, 0, 0, 0, 1, 1)}}, 4,
         Tri(0x80808080, 0x80808080, 0x80808080, 0xFFFFFFFF), true,
         [](const GSScanlineGlobalData& g) {
             // 0xFFFFFFFF exceeds the largest 24-bit depth, 0xFFFFFF, so it needs a clamp; the
             // mask keeps the top byte of each word, which isn't depth in this format, unwritten.
             EXPECT_EQ(g.selector.zoverflow, 1u);
             EXPECT_EQ(g.selector.zclamp, 1u);
             EXPECT_EQ(g.depthMask.u[0], 0xFF000000u);
         }},
        {"largest depth 2^32-1 on Z32", {{R::TEST_1, TestReg(0, 0, 0, 0, 0, 1, 1)}}, 4,
         Tri(0x80808080, 0x80808080, 0x80808080, 0xFFFFFFFF), true,
         [](const GSScanlineGlobalData& g) {
             EXPECT_EQ(g.selector.zoverflow, 1u);
             EXPECT_EQ(g.selector.zclamp, 0u);
         }},
        {"MODULATE with TCC and every colour 128 becomes DECAL", {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 1, 0)}},
         4 | R::kTME, Tri(0x80808080, 0x80808080, 0x80808080), true,
         [](const GSScanlineGlobalData& g) {
             // MODULATE computes texel * colour / 128, so 128 in each channel leaves the texel as
             // it is and DECAL gives the same pixels. With 127 in a channel, as in the next case,
             // 200 would become 198.
             EXPECT_EQ(g.selector.tfx, 1u);
             EXPECT_EQ(g.selector.fst, 1u) << "every Q is 1: the conversion has divided already";
             EXPECT_EQ(g.selector.tw, 5u);
         }},
        {"one colour channel at 127 stays MODULATE", {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 1, 0)}}, 4 | R::kTME,
         Tri(0x80808080, 0x80808080, 0x80807F80), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.selector.tfx, 0u); }},
        {"a 2048-wide texture clamps with u max 0",
         {{R::TEX0_1, Tex0Reg(400 * 32, 32, 0, 11, 5, 0, 0)}, {R::CLAMP_1, 1 | (1u << 2)}}, 6 | R::kTME | R::kFST,
         Sprite(), true,
         [](const GSScanlineGlobalData& g) {
             // A width of 2^11 passes the 1024 texels the hardware supports, and u max falls to 0;
             // the height 2^5 gives v max 31 as usual. The mask of 0 selects clamping, all ones
             // wrapping.
             EXPECT_EQ(g.uvMinMax.w[2], 0u);
             EXPECT_EQ(g.uvMinMax.w[3], 31u);
             EXPECT_EQ(g.uvMask.u[0], 0u);
         }},
        {"REGION_REPEAT keeps MINU within the size",
         {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 0, 0)}, {R::CLAMP_1, 3 | (u64{0x3F0} << 4) | (u64{5} << 14)}},
         6 | R::kTME | R::kFST, Sprite(), true,
         [](const GSScanlineGlobalData& g) {
             // In this mode MINU is an AND mask and MAXU an OR value. 0x3F0 cut to the 8 bits of a
             // 256-texel width leaves 0xF0.
             EXPECT_EQ(g.selector.wms, 3u);
             EXPECT_EQ(g.uvMinMax.w[0], 0xF0u);
             EXPECT_EQ(g.uvMinMax.w[2], 5u);
             EXPECT_EQ(g.uvMask.u[0], 0xFFFFFFFFu);
             EXPECT_EQ(g.uvInvMask.u[0], 0u);
         }},
        {"REPEAT", {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 7, 0, 0)}, {R::CLAMP_1, 0}}, 6 | R::kTME | R::kFST, Sprite(),
         true,
         [](const GSScanlineGlobalData& g) {
             // Repeating is done with the same AND and OR: size - 1 as the mask, 255 for u and 127
             // for v, and 0 to OR in.
             EXPECT_EQ(g.uvMin.w[0], 255u);
             EXPECT_EQ(g.uvMin.w[4], 127u);
             EXPECT_EQ(g.uvMax.w[0], 0u);
             EXPECT_EQ(g.uvMask.u[2], 0xFFFFFFFFu);
         }},
        {"the whole draw past the last level uses the last level",
         {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 0, 0)},
          {R::TEX1_1, 1 | (u64{2} << 2) | (u64{2} << 6) | (u64{0x3B} << 32)}},
         4 | R::kTME, Tri(0x80808080, 0x80808080, 0x80808080), true,
         [](const GSScanlineGlobalData& g) {
             // K is in sixteenths: 0x3B is 3.6875, past the last level, 2. The level is clamped to
             // 2 and the fraction to 0, so a single level is sampled.
             EXPECT_EQ(g.selector.lcm, 1u);
             EXPECT_EQ(g.selector.mmin, 1u);
             EXPECT_EQ(g.lodLevel.u[0], 2u);
             EXPECT_EQ(g.lodFraction.u[0], 0u);
         }},
        {"a constant level between two levels",
         {{R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 8, 8, 0, 0)},
          {R::TEX1_1, 1 | (u64{3} << 2) | (u64{5} << 6) | (u64{0x18} << 32)}},
         4 | R::kTME, Tri(0x80808080, 0x80808080, 0x80808080), true,
         [](const GSScanlineGlobalData& g) {
             // K 0x18 is 1.5: level 1 with a fraction of half, 0x8000 out of 0x10000, so levels 1
             // and 2 are blended.
             EXPECT_EQ(g.selector.lcm, 1u);
             EXPECT_EQ(g.selector.mmin, 2u);
             EXPECT_EQ(g.selector.ltf, 1u);
             EXPECT_EQ(g.lodLevel.u[0], 1u);
             EXPECT_EQ(g.lodFraction.u[0], 0x8000u);
         }},
        {"16-bit frame mask", {{R::FRAME_1, Frame(0, 10, 2, 0x00F8F8F8)}}, 6, Sprite(), true,
         [](const GSScanlineGlobalData& g) { EXPECT_EQ(g.frameMask.u[0], 0xFFFF7FFFu); }},
        {"every stored bit of a 16-bit frame masked, depth still written", {{R::FRAME_1, Frame(0, 10, 2, 0x80F8F8F8)}}, 6,
         Sprite(), true,
         [](const GSScanlineGlobalData& g) {
             // The mask covers the top five bits of each colour and the top bit of alpha, all that
             // a 16-bit pixel stores, so colour writing is off. The draw is still queued for its
             // depth. In the case above, the alpha bit isn't masked and stays writable as 0x8000.
             EXPECT_EQ(g.selector.fwrite, 0u);
             EXPECT_EQ(g.selector.zw, 1u);
         }},
    };
    GSConfig.HardwareMipmapping = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Derived d = DrawWith(c.regs, c.prim, c.verts);
        EXPECT_EQ(d.queued, c.queued);
        // Dropped cases carry an empty function, and calling one would throw.
        if (d.queued && c.check)
            c.check(d.g);
    }
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// True by default, so the hook lets workers through unless a Stall has closed the gate.
std::atomic<bool> s_go{true};
void HoldAll(int) {
    while (!s_go.load())
        std::this_thread::yield();
}

// Holds every worker before its next draw, so the draws queued meanwhile stay queued.
struct Stall {
    Stall() {
        // The gate closes before the hook goes in; the other way round a worker could slip through
        // in between.
        s_go = false;
        isa_native::GSRasterizerList::SetBeforeDrawForTesting(HoldAll);
    }
    void Release() { s_go = true; }
    ~Stall() {
        // Opening the gate comes first, so workers spinning in HoldAll get out. This also covers a
        // failed ASSERT, where the renderer would otherwise be torn down with workers still held.
        s_go = true;
        isa_native::GSRasterizerList::SetBeforeDrawForTesting(nullptr);
    }
};

Packet SolidSprite(float x0, float y0, float x1, float y1, u32 c) {
    return AD({{R::PRIM, 6}, {R::RGBAQ, Rgba(c)}, {R::XYZ2, Xyz(x0, y0, 0)}, {R::XYZ2, Xyz(x1, y1, 0)}});
}

TEST(SwPages, ChecksAgainstQueuedDraws) {
    Options keep;
    auto r = Open(2);
    ASSERT_NE(r, nullptr);
    // Frame only: no depth test, no depth write.
    Send(*r, Base());
    // Depth is neither tested nor written (bit 32 of ZBUF is the write mask), so only frame pages
    // are counted.
    Send(*r, AD({{R::TEST_1, 0}, {R::ZBUF_1, 0x100 | (u64{1} << 32)}}));
    Stall stall;
    // The queued draw: its box (right and bottom exclusive, one past the last vertex) covers
    // columns 0..127 and rows 0..31, frame pages 0 and 1.
    Send(*r, SolidSprite(0, 0, 127, 31, 0xFF0000FF));
    r->Flush(GSState::UNKNOWN);
    ASSERT_FALSE(r->Rasterizer()->IsSynced());
    // A 32-bit page is 64 by 32 pixels, so columns 0 to 127 fill pages 0 and 1; a right vertex at
    // 128 would have reached page 2.
    EXPECT_EQ(r->FrameDepthPages(0), 1u);
    EXPECT_EQ(r->FrameDepthPages(1), 1u);
    EXPECT_EQ(r->FrameDepthPages(2), 0u);

    const GSDrawingContext& ctx = *r->m_current_context;
    const GSVector4i inside(0, 0, 64, 32);
    const auto fb = ctx.fb_offset.pageLooperForRect(inside);
    // Same target, inside the box, frame against frame: the queue keeps order, no wait.
    EXPECT_FALSE(r->CheckTargetPages(&fb, nullptr, inside));
    // The same pages as depth of this draw: queued frame users make it wait.
    const auto asDepth = GSLocalMemory::GetOffset(0, 10, 0x30).pageLooperForRect(inside);
    EXPECT_TRUE(r->CheckTargetPages(nullptr, &asDepth, inside));
    // A box that grows over pages nobody uses does not wait...
    const GSVector4i below(0, 64, 64, 96);
    const auto fbBelow = ctx.fb_offset.pageLooperForRect(below);
    EXPECT_FALSE(r->CheckTargetPages(&fbBelow, nullptr, below));

    // A texture on the queued draw's frame pages: its update must wait first.
    isa_native::GSRendererSW::SharedData sd(r.get());
    GIFRegTEX0 t0;
    t0.TBP0 = 0, t0.TBW = 10, t0.PSM = 0, t0.TW = 6, t0.TH = 5;
    sd.SetSource(r->TextureCache()->Lookup(t0, GIFRegTEXA()), GSVector4i(0, 0, 64, 32), 0);
    EXPECT_TRUE(r->CheckSourcePages(&sd));
    GIFRegTEX0 far = t0;
    far.TBP0 = 400 * 32;
    isa_native::GSRendererSW::SharedData sd2(r.get());
    sd2.SetSource(r->TextureCache()->Lookup(far, GIFRegTEXA()), GSVector4i(0, 0, 64, 32), 0);
    EXPECT_FALSE(r->CheckSourcePages(&sd2));

    // The gate has to open before Sync, which would otherwise wait for workers that cannot move.
    stall.Release();
    r->Sync(0);
    for (int p = 0; p < 512; p++)
        ASSERT_EQ(r->FrameDepthPages(p) | r->TexturePages(p), 0u) << p;
    // Once nothing is queued, nothing waits.
    EXPECT_FALSE(r->CheckTargetPages(nullptr, &asDepth, inside));
    EXPECT_FALSE(r->CheckSourcePages(&sd));
}

// Which wait a draw got, seen as it is queued.
std::vector<u32> s_sync_points;
Stall* s_stall = nullptr;
void RecordSync(const isa_native::GSRendererSW::SharedData& d) {
    s_sync_points.push_back(d.syncPoint);
}

TEST(SwPages, SourceConflictWinsOverTargetConflict) {
    Options keep;
    auto r = Open(2);
    ASSERT_NE(r, nullptr);
    Send(*r, Base());
    Send(*r, AD({{R::TEST_1, 0}, {R::ZBUF_1, 0x100 | (u64{1} << 32)}}));
    s_sync_points.clear();
    isa_native::GSRendererSW::SetDrawObserverForTesting(RecordSync);
    {
        Stall stall;
        // Render into the texture area while the worker is held...
        Send(*r, AD({{R::FRAME_1, Frame(400, 4)}}));
        Send(*r, SolidSprite(0, 0, 64, 64, 0xFF00FF00));
        r->Flush(GSState::UNKNOWN);
        // ...then sample it into the frame: a new target (waits after the update) whose texture
        // a queued draw writes (waits before it): the source wait wins. The held worker goes on
        // only once the producer waits, so the check always meets the queued draw.
        s_stall = &stall;
        isa_native::GSRendererSW::SetBeforeSyncForTesting([](int) { s_stall->Release(); });
        Send(*r, AD({{R::FRAME_1, Frame(0, 10)},
                     {R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                     {R::TEX0_1, Tex0Reg(400 * 32, 4, 0, 6, 6, 1, 1)},
                     {R::UV, Uv(0, 0)},
                     {R::XYZ2, Xyz(0, 0, 0)},
                     {R::UV, Uv(64, 64)},
                     {R::XYZ2, Xyz(64, 64, 0)}}));
        r->Flush(GSState::UNKNOWN);
        r->Sync(0);
        // Removed while the stall still exists, since a later sync would call Release on a dead
        // object.
        isa_native::GSRendererSW::SetBeforeSyncForTesting(nullptr);
    }
    isa_native::GSRendererSW::SetDrawObserverForTesting(nullptr);
    ASSERT_EQ(s_sync_points.size(), 2u);
    EXPECT_EQ(s_sync_points[0], u32{isa_native::GSRendererSW::SyncNone});
    EXPECT_EQ(s_sync_points[1], u32{isa_native::GSRendererSW::SyncSource});
    // The texture was read after the queued draw wrote it.
    EXPECT_EQ(r->m_local_mem.ReadPixel32(10, 10, 0, 10), 0xFF00FF00u);
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// Calls fn with every worker held and tells whether fn returned with the draws still queued. Where
// a wait is expected a helper releases the workers as soon as fn starts, so a correct wait cannot
// hang; where none is expected they stay held until fn returns (a wrong wait is let go after ten
// seconds, and then reads as a wait).
bool ReturnedWhileQueued(GSRendererSW& r, const std::function<void()>& fn, bool expect_wait) {
    std::atomic<bool> entered{false}, returned{false};
    std::thread helper([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(expect_wait ? entered.load() : returned.load()) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        s_go = true;
    });
    // Set before the call, because a fn that waits doesn't return until the helper has opened the
    // gate.
    entered = true;
    fn();
    // Taken before returned is set: afterwards the helper opens the gate, the workers may drain
    // the queue, and a call that didn't wait would look as if it had.
    const bool still_queued = !r.Rasterizer()->IsSynced();
    returned = true;
    // The helper uses the two flags by reference, so it has to end before they go out of scope.
    // Sync can then finish, as the gate is open.
    helper.join();
    r.Sync(0);
    return still_queued;
}

TEST(SwPages, TransfersWaitOnlyForQueuedDrawsThatUseTheirPages) {
    Options keep;
    auto r = Open(2);
    ASSERT_NE(r, nullptr);
    Send(*r, Base());
    Send(*r, AD({{R::TEST_1, 0}, {R::ZBUF_1, 0x100 | (u64{1} << 32)}}));
    // A texture at page 400 drawn into the frame at rows 0..63: the draw samples pages 400.. and
    // renders pages 0..; page 300 is nobody's.
    auto queue_textured = [&] {
        Send(*r, AD({{R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                     {R::TEX0_1, Tex0Reg(400 * 32, 1, 0, 6, 5, 1, 1)},
                     {R::UV, Uv(0, 0)},
                     {R::XYZ2, Xyz(0, 0, 0)},
                     {R::UV, Uv(63, 31)},
                     {R::XYZ2, Xyz(63, 31, 0)}}));
        r->Flush(GSState::UNKNOWN);
    };
    GIFRegBITBLTBUF onTexture, onFrame, elsewhere;
    // DBP and SBP get the same value, because an upload uses the destination fields and a readback
    // the source fields.
    onTexture.DBP = onTexture.SBP = 400 * 32, onTexture.DBW = onTexture.SBW = 1;
    onFrame.DBP = onFrame.SBP = 0, onFrame.DBW = onFrame.SBW = 10;
    elsewhere.DBP = elsewhere.SBP = 300 * 32, elsewhere.DBW = elsewhere.SBW = 1;
    const GSVector4i rect(0, 0, 64, 32);
    // An upload writes, so it conflicts with queued draws that sample the page as well as with
    // those that render it. A readback only reads, so a sampled page is no conflict.
    struct Case {
        const char* name;
        std::function<void()> call;
        bool waits;
    } cases[] = {
        {"upload onto a sampled page", [&] { r->InvalidateVideoMem(onTexture, rect); }, true},
        {"upload onto a rendered page", [&] { r->InvalidateVideoMem(onFrame, rect); }, true},
        {"upload onto an unused page", [&] { r->InvalidateVideoMem(elsewhere, rect); }, false},
        {"readback of a sampled page", [&] { r->InvalidateLocalMem(onTexture, rect); }, false},
        {"readback of a rendered page", [&] { r->InvalidateLocalMem(onFrame, rect); }, true},
        {"readback of an unused page", [&] { r->InvalidateLocalMem(elsewhere, rect); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // ReturnedWhileQueued leaves the gate open, so each case needs a new Stall to close it
            // and a new draw in the queue.
            Stall stall;
            queue_textured();
            ASSERT_FALSE(r->Rasterizer()->IsSynced());
            const bool queued = ReturnedWhileQueued(*r, c.call, c.waits);
            EXPECT_EQ(queued, !c.waits);
        }
    }
    // An upload that does not wait still invalidates the cached texture on its pages.
    auto* t = r->TextureCache()->Lookup(GIFRegTEX0{}, GIFRegTEXA());
    ASSERT_TRUE(t->Update(GSVector4i(0, 0, 8, 8)));
    ASSERT_TRUE(t->complete);
    GIFRegBITBLTBUF zero;
    zero.DBW = 1;
    r->InvalidateVideoMem(zero, GSVector4i(0, 0, 8, 8));
    EXPECT_FALSE(t->complete);
}

TEST(SwPages, ResetWaitsAndEmptiesTheTextureCache) {
    Options keep;
    auto r = Open(2);
    ASSERT_NE(r, nullptr);
    Send(*r, Base());
    Send(*r, AD({{R::TEST_1, 0}, {R::ZBUF_1, 0x100 | (u64{1} << 32)}}));
    Send(*r, AD({{R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                 {R::TEX0_1, Tex0Reg(400 * 32, 1, 0, 6, 5, 1, 1)},
                 {R::XYZ2, Xyz(0, 0, 0)},
                 {R::XYZ2, Xyz(200, 100, 0)}}));
    r->Flush(GSState::UNKNOWN);
    EXPECT_EQ(r->TextureCache()->Count(), 1u);
    // No Sync goes before this, so the draw may still be in the queue, and the reset itself has to
    // wait for it before emptying the cache it samples.
    r->Reset(false);
    EXPECT_TRUE(r->Rasterizer()->IsSynced());
    EXPECT_EQ(r->TextureCache()->Count(), 0u);
    for (int p = 0; p < 512; p++)
        ASSERT_EQ(r->FrameDepthPages(p) | r->TexturePages(p), 0u) << p;
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// The words are copied out while the observer runs, because the table belongs to the draw and need
// not outlive it; the pointer is kept only for the null check.
struct DitherSeen {
    const void* table;
    s16 rb[4][8];
    s16 ga[4][8];
};
std::vector<DitherSeen> s_dither;
void RecordDither(const isa_native::GSRendererSW::SharedData& d) {
    DitherSeen seen{d.global.ditherTable, {}, {}};
    if (d.global.ditherTable)
        for (int y = 0; y < 4; y++) {
            // Each of the four rows takes 32 bytes: eight words of red and blue, then eight of
            // green and alpha.
            std::memcpy(seen.rb[y], static_cast<const u8*>(d.global.ditherTable) + 32 * y, 16);
            std::memcpy(seen.ga[y], static_cast<const u8*>(d.global.ditherTable) + 32 * y + 16, 16);
        }
    s_dither.push_back(seen);
}

TEST(SwDraw, EachDitheredDrawGetsItsOwnCopyOfTheTable) {
    Options keep;
    auto r = Open(0);
    ASSERT_NE(r, nullptr);
    Send(*r, Base());
    // DM00 = -4, DM01 = 3, DM10 = 1, DM33 = -1; the rest 0.
    const u64 dimx = u64{4} | (u64{3} << 4) | (u64{1} << 16) | (u64{7} << 60);
    // DIMX entries are 3-bit two's complement numbers four bits apart, sixteen bits a row: 4 reads
    // as -4, 7 as -1, and DM33 sits at bit 60.
    Send(*r, AD({{R::FRAME_1, Frame(0, 10, 2)}, {R::DTHE, 1}, {R::DIMX, dimx}}));
    s_dither.clear();
    isa_native::GSRendererSW::SetDrawObserverForTesting(RecordDither);
    Send(*r, SolidSprite(0, 0, 32, 8, 0x80406080));
    r->Flush(GSState::UNKNOWN);
    Send(*r, SolidSprite(0, 8, 32, 16, 0x80406080));
    r->Flush(GSState::UNKNOWN);
    r->Sync(0);
    isa_native::GSRendererSW::SetDrawObserverForTesting(nullptr);
    ASSERT_EQ(s_dither.size(), 2u);
    for (const DitherSeen& d : s_dither) {
        ASSERT_NE(d.table, nullptr);
        // Red and blue words of pixel x, then green (alpha gets nothing).
        EXPECT_EQ(d.rb[0][0], -4);
        EXPECT_EQ(d.rb[0][1], -4);
        EXPECT_EQ(d.rb[0][2], 3);
        EXPECT_EQ(d.ga[0][0], -4);
        EXPECT_EQ(d.ga[0][1], 0);
        EXPECT_EQ(d.rb[1][0], 1);
        // Pixel x has its words at 2x and 2x + 1, so index 6 is pixel 3 of row 3.
        EXPECT_EQ(d.rb[3][6], -1);
        EXPECT_EQ(d.ga[3][6], -1);
    }
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

std::vector<GSVector4i> s_boxes;
std::vector<u32> s_tfx;
void RecordBox(const isa_native::GSRendererSW::SharedData& d) {
    s_boxes.push_back(d.bbox);
    s_tfx.push_back(d.global.selector.tfx);
}

TEST(SwDraw, BoundingBoxesByClass) {
    Options keep;
    struct Case {
        const char* name;
        u32 prim;
        // The shapes run from x 10.25 to 20.75 and y 3.5 to 9. The triangle starts at the first
        // samples, 11 and 4, and ends one past the last, 21 and 10; antialiasing widens each side
        // by one. The line's ends round to 10, 21, 4 and 9, then right and bottom gain one.
        GSVector4i box;
    } cases[] = {
        {"triangle", 4, GSVector4i(11, 4, 21, 10)},
        {"antialiased triangle", 4 | R::kAA1, GSVector4i(10, 3, 22, 11)},
        {"line", 1, GSVector4i(10, 4, 22, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Open(0);
        Send(*r, Base());
        Send(*r, AD({{R::TEST_1, 0}}));
        s_boxes.clear();
        s_tfx.clear();
        isa_native::GSRendererSW::SetDrawObserverForTesting(RecordBox);
        Writes w = {{R::PRIM, c.prim}, {R::RGBAQ, Rgba(0x80FFFFFF)}, {R::XYZ2, Xyz(10.25f, 3.5f, 0)}};
        if (c.prim & 4)
            w.push_back({R::XYZ2, Xyz(20.75f, 3.5f, 0)});
        w.push_back({R::XYZ2, Xyz(c.prim & 4 ? 10.25f : 20.75f, 9.0f, 0)});
        Send(*r, AD(w));
        r->Flush(GSState::UNKNOWN);
        r->Sync(0);
        isa_native::GSRendererSW::SetDrawObserverForTesting(nullptr);
        ASSERT_EQ(s_boxes.size(), 1u);
        EXPECT_EQ(s_boxes[0], c.box);
    }
}

TEST(SwDraw, ATextureThatCannotBeAllocatedDrawsUntexturedOnce) {
    Options keep;
    auto r = Open(0);
    Send(*r, Base());
    Send(*r, AD({{R::TEST_1, 0}}));
    s_boxes.clear();
    s_tfx.clear();
    isa_native::GSRendererSW::SetDrawObserverForTesting(RecordBox);
    const Writes sprite = {{R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                           {R::TEX0_1, Tex0Reg(400 * 32, 1, 0, 6, 5, 1, 0)},
                           {R::RGBAQ, Rgba(0x80808080)},
                           {R::XYZ2, Xyz(0, 0, 0)},
                           {R::XYZ2, Xyz(32, 16, 0)}};
    // Only one allocation fails, so the second draw tells whether the failure was remembered by
    // mistake.
    GSTextureCacheSW::Texture::FailNextAllocationForTesting();
    Send(*r, AD(sprite));
    r->Flush(GSState::UNKNOWN);
    // The next draw tries again and gets its texture.
    Send(*r, AD({{R::XYZ2, Xyz(0, 20, 0)}, {R::XYZ2, Xyz(32, 36, 0)}}));
    r->Flush(GSState::UNKNOWN);
    r->Sync(0);
    isa_native::GSRendererSW::SetDrawObserverForTesting(nullptr);
    ASSERT_EQ(s_tfx.size(), 2u);
    // 4 means no texture. The second draw gets 1 and not 0, because MODULATE with every colour at
    // 128 is turned into DECAL.
    EXPECT_EQ(s_tfx[0], 4u);
    EXPECT_EQ(s_tfx[1], 1u);
}

}  // namespace
}  // namespace swtest
