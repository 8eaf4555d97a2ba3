// The automatic flush: whether the texture can be memory the draw writes (formats, masks, tests,
// mipmap levels) and, when it can, whether the new primitive reads texels the pending draw has
// already written.
#include "tests/zorvexgs_state/draw_rig.h"

#include <functional>
#include <vector>

namespace drawtest {
namespace {

constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

// The texture's base equals the frame's: PSMCT32 at block 0 for both, 640 wide; Z32 at 0x2000.
void SameMemory(GSDrawingContext& c) {
    c.FRAME.U64 = u64{10} << 16;
    c.ZBUF.U64 = u64{0x100} | (u64{0x30} << 24);
    c.TEX0.U64 = 0;
    c.TEX0.TBW = 10;
    c.TEX0.TW = 10;
    c.TEX0.TH = 10;
    c.TEST.U64 = 0;
    c.TEX1.U64 = 0;
}

struct MatchCase {
    const char* name;
    u32 prim;
    std::function<void(GSDrawingContext&)> setup;
    bool result;
    int layer;  // checked on a true answer
    u8 level = 2;
};

void Mip(GSDrawingContext& c, u32 mxl, u32 lcm, int k) {
    c.TEX1.MXL = mxl;
    c.TEX1.MMIN = 4;
    c.TEX1.LCM = lcm;
    c.TEX1.K = static_cast<u32>(k) & 0xFFF;
    c.TEX0.TBP0 = 0x3000;  // the base level is neither buffer
    c.MIPTBP1.TBP1 = 0x3100;
    c.MIPTBP1.TBP2 = 0x3200;
    c.MIPTBP1.TBP3 = 0x3300;
}

const MatchCase kMatches[] = {
    {"texture at the frame", 3, [](GSDrawingContext&) {}, true, 0},
    {"texture elsewhere", 3, [](GSDrawingContext& c) { c.TEX0.TBP0 = 0x800; }, false, 0},
    {"level 1 leaves triangles alone", 3, [](GSDrawingContext&) {}, false, 0, 1},
    {"level 1 still tests sprites", 6, [](GSDrawingContext&) {}, true, 0, 1},
    {"every colour bit masked", 3, [](GSDrawingContext& c) { c.FRAME.FBMSK = 0xFFFFFFFF; }, false, 0},
    {"alpha-only texture over a frame that keeps alpha", 3,
     [](GSDrawingContext& c) {
         c.TEX0.PSM = 0x1B;
         c.FRAME.FBMSK = 0xFF000000;
     },
     false, 0},
    {"alpha-only texture over a 24-bit frame", 3,
     [](GSDrawingContext& c) {
         c.TEX0.PSM = 0x1B;
         c.FRAME.PSM = 0x01;
     },
     false, 0},
    {"never passes, AFAIL ZB_ONLY, texture at the frame", 3,
     [](GSDrawingContext& c) {
         c.TEST.ATE = 1;
         c.TEST.AFAIL = 2;
     },
     false, 0},
    {"never passes, AFAIL KEEP, texture at the frame", 3, [](GSDrawingContext& c) { c.TEST.ATE = 1; }, true, 0},
    {"never passes, AFAIL ZB_ONLY, texture at the depth buffer", 3,
     [](GSDrawingContext& c) {
         c.TEST.ATE = 1;
         c.TEST.AFAIL = 2;
         c.TEX0.TBP0 = 0x2000;
     },
     true, 0},
    {"texture at the depth buffer, depth masked", 3,
     [](GSDrawingContext& c) {
         c.TEX0.TBP0 = 0x2000;
         c.ZBUF.ZMSK = 1;
     },
     false, 0},
    {"alpha-only texture at a 24-bit depth buffer shares no bits", 3,
     [](GSDrawingContext& c) {
         c.TEX0.PSM = 0x1B;
         c.TEX0.TBP0 = 0x2000;
         c.ZBUF.U64 = u64{0x100} | (u64{0x31} << 24);
         c.TEX1.MXL = 1;
         c.TEX1.MMIN = 4;
         c.MIPTBP1.TBP1 = 0;  // level 1 at the frame is never looked at
     },
     false, 0},
    {"mipmap level 1 at the depth buffer", 3,
     [](GSDrawingContext& c) {
         c.TEX0.TBP0 = 0x3000;
         c.MIPTBP1.TBP1 = 0x2000;
         c.TEX1.MXL = 1;
         c.TEX1.MMIN = 2;
     },
     true, 1},
    {"MXL 3 with a linear filter is not mipmapped", 3,
     [](GSDrawingContext& c) {
         c.TEX0.TBP0 = 0x3000;
         c.MIPTBP1.TBP1 = 0;
         c.TEX1.MXL = 3;
         c.TEX1.MMIN = 1;
     },
     false, 0},
    // LCM 1, MXL 3, level 3 at the frame: which levels K reaches.
    {"K 32 reaches level 2 only", 3, [](GSDrawingContext& c) { Mip(c, 3, 1, 32); c.MIPTBP1.TBP3 = 0; }, false, 0},
    {"K 40 reaches levels 2 and 3", 3, [](GSDrawingContext& c) { Mip(c, 3, 1, 40); c.MIPTBP1.TBP3 = 0; }, true, 3},
    {"K -8 reaches level 0 only", 3, [](GSDrawingContext& c) { Mip(c, 3, 1, -8); c.MIPTBP1.TBP3 = 0; }, false, 0},
    {"K 100 reaches level 3", 3, [](GSDrawingContext& c) { Mip(c, 3, 1, 100); c.MIPTBP1.TBP3 = 0; }, true, 3},
    {"K 32 with level 2 at the frame", 3, [](GSDrawingContext& c) { Mip(c, 3, 1, 32); c.MIPTBP1.TBP2 = 0; }, true, 2},
    {"LCM 0 walks every level", 3, [](GSDrawingContext& c) { Mip(c, 3, 0, 0); c.MIPTBP1.TBP3 = 0; }, true, 3},
};

class KickAutoFlush : public DrawTest {};

TEST_F(KickAutoFlush, TextureAgainstTheBuffersTheDrawWrites) {
    for (const MatchCase& m : kMatches) {
        SCOPED_TRACE(m.name);
        GSConfig.AutoFlushMode = m.level;
        DrawRig& r = Make();
        r.Setup(m.prim, kTME);
        GSDrawingContext& c = r.m_environment.CTXT[0];
        SameMemory(c);
        m.setup(c);
        int layer = -1;
        EXPECT_EQ(r.IsAutoFlushDraw(m.prim, layer), m.result);
        if (m.result) {
            EXPECT_EQ(layer, m.layer);
        }
    }
}

TEST_F(KickAutoFlush, UntexturedNeverMatches) {
    DrawRig& r = Make();
    r.Setup(3);
    SameMemory(r.m_environment.CTXT[0]);
    int layer = 0;
    EXPECT_FALSE(r.IsAutoFlushDraw(3, layer));
}

TEST_F(KickAutoFlush, Tex0Layers) {
    DrawRig& r = Make();
    r.Setup(3, kTME);
    GSDrawingContext& c = r.m_environment.CTXT[0];
    c.TEX0.U64 = 0;
    c.TEX0.TBP0 = 0x100;
    c.TEX0.TBW = 4;
    c.TEX0.PSM = 0x13;
    c.TEX0.TW = 2;
    c.TEX0.TH = 8;
    c.MIPTBP1.TBP3 = 0x333;
    c.MIPTBP1.TBW3 = 3;
    c.MIPTBP2.TBP6 = 0x666;
    c.MIPTBP2.TBW6 = 1;
    GIFRegTEX0 l3 = r.GetTex0Layer(3);
    EXPECT_EQ(l3.TBP0, 0x333u);
    EXPECT_EQ(l3.TBW, 3u);
    EXPECT_EQ(l3.TW, 0u);
    EXPECT_EQ(l3.TH, 5u);
    EXPECT_EQ(l3.PSM, 0x13u);
    GIFRegTEX0 l6 = r.GetTex0Layer(6);
    EXPECT_EQ(l6.TBP0, 0x666u);
    EXPECT_EQ(l6.TH, 2u);
    GIFRegTEX0 l7 = r.GetTex0Layer(7);
    EXPECT_EQ(l7.TBP0, 0x100u);
    EXPECT_EQ(l7.TH, 1u);
}

// The whole test through the kicks. Each row draws a first primitive, then one whose texels may lie
// in what the first wrote; FST coordinates (UV in 1/16 texel) make the texels exact.
struct OverlapCase {
    const char* name;
    u32 prim;
    u8 level;  // hardware auto-flush level
    u32 tex_psm, tex_tbw;
    std::vector<Vtx> first;
    std::vector<Vtx> second;
    bool texflush;
    bool flush;
    bool second_culled = false;
};

Vtx T(int x, int y, int u, int v) {
    Vtx t{P(x), P(y)};
    t.u = static_cast<u16>(u * 16);
    t.v = static_cast<u16>(v * 16);
    return t;
}

const OverlapCase kOverlaps[] = {
    {"line reading the first line, texel page differs", 1, 2, 0x00, 10, {T(0, 0, 100, 100), T(10, 0, 100, 100)},
     {T(200, 200, 0, 0), T(210, 200, 10, 0)}, false, true},
    {"line reading the first line, same texel page", 1, 2, 0x00, 10, {T(0, 0, 5, 5), T(10, 0, 5, 5)},
     {T(200, 200, 0, 0), T(210, 200, 10, 0)}, false, false},
    {"same page, but a TEXFLUSH came", 1, 2, 0x00, 10, {T(0, 0, 5, 5), T(10, 0, 5, 5)},
     {T(200, 200, 0, 0), T(210, 200, 10, 0)}, true, true},
    {"line reading elsewhere", 1, 2, 0x00, 10, {T(0, 0, 100, 100), T(10, 0, 100, 100)},
     {T(200, 200, 300, 300), T(210, 200, 310, 300)}, false, false},
    {"level 1 leaves lines alone", 1, 1, 0x00, 10, {T(0, 0, 100, 100), T(10, 0, 100, 100)},
     {T(200, 200, 0, 0), T(210, 200, 10, 0)}, false, false},
    {"points flush with the default level", 0, 0, 0x00, 10, {T(5, 5, 100, 100)}, {T(300, 300, 5, 5)}, false, true},
    {"triangles do not with the default level", 3, 0, 0x00, 10,
     {T(0, 0, 100, 100), T(8, 0, 100, 100), T(0, 8, 100, 100)}, {T(300, 300, 0, 0), T(308, 300, 8, 0), T(300, 308, 0, 8)},
     false, false},
    {"a primitive outside the scissor never flushes", 0, 0, 0x00, 10, {T(5, 5, 100, 100)}, {T(700, 5, 5, 5)}, false,
     false, true},
    // A 16-bit texture over the 32-bit frame with as many pages per row compares pages: texel row 40
    // lies in texture page row 0 but frame page row 1.
    {"16-bit texture, page test, other page", 0, 0, 0x02, 10, {T(5, 40, 200, 200)}, {T(300, 300, 5, 40)}, false,
     false},
    {"32-bit texture, fine walk, same texel", 0, 0, 0x00, 10, {T(5, 40, 200, 200)}, {T(300, 300, 5, 40)}, false,
     true},
    {"16-bit texture with more pages per row always flushes", 0, 0, 0x02, 20, {T(5, 40, 200, 200)},
     {T(300, 300, 5, 40)}, false, true},
    {"16-bit texture, page test, same page", 0, 0, 0x02, 10, {T(5, 5, 200, 200)}, {T(300, 300, 5, 5)}, false, true},
};

TEST_F(KickAutoFlush, OverlapThroughTheKicks) {
    for (const OverlapCase& o : kOverlaps) {
        SCOPED_TRACE(o.name);
        GSConfig.AutoFlushMode = o.level;
        DrawRig& r = Make();
        r.Setup(o.prim, kTME | kFST);
        r.Write({{TEX0_1, (u64{o.tex_tbw} << 14) | (u64{o.tex_psm} << 20) | (u64{10} << 26) | (u64{10} << 30)}});
        r.Feed(Form::AD, o.first);
        ASSERT_GT(r.m_index_queue->count, 0u);
        if (o.texflush)
            r.Write({{TEXFLUSH, 0}});
        r.Feed(Form::AD, o.second);
        if (o.flush) {
            ASSERT_EQ(r.draws.size(), 1u);
            EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::AUTOFLUSH));
            EXPECT_EQ(r.draws[0].indices.size(), o.first.size());
            // The new primitive completed in the new draw.
            EXPECT_EQ(r.m_index_queue->count, o.second.size());
        } else {
            EXPECT_TRUE(r.draws.empty());
            EXPECT_EQ(r.m_index_queue->count, o.first.size() + (o.second_culled ? 0 : o.second.size()));
        }
    }
}

// Strips and fans test every other triangle unless a TEXFLUSH asks for each.
TEST_F(KickAutoFlush, StripParity) {
    for (bool texflush : {false, true}) {
        SCOPED_TRACE(texflush);
        GSConfig.AutoFlushMode = 2;
        DrawRig& r = Make();
        r.Setup(4, kTME | kFST);
        r.Write({{TEX0_1, (u64{10} << 14) | (u64{10} << 26) | (u64{10} << 30)}});
        // Texel = pixel: every triangle reads what the ones before it drew.
        auto V = [](int x, int y) { return T(x, y, x, y); };
        r.Feed(Form::AD, {V(0, 0), V(100, 0), V(0, 100)});
        if (texflush)
            r.Write({{TEXFLUSH, 0}});
        r.Feed(Form::AD, {V(100, 100)});
        EXPECT_EQ(r.draws.size(), texflush ? 1u : 0u);
        if (!texflush) {
            r.Feed(Form::AD, {V(50, 50)});
            ASSERT_EQ(r.draws.size(), 1u);
            EXPECT_EQ(r.draws[0].indices.size(), 6u);
        } else {
            EXPECT_EQ(r.draws[0].indices.size(), 3u);
        }
        EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::AUTOFLUSH));
        // The strip goes on in the new draw with its last two vertices.
        EXPECT_EQ(r.PendingIndices(), (std::vector<u16>{0, 1, 2}));
    }
}

// A channel shuffle: an 8-bit texture over the 32-bit frame it draws, sprite by sprite. The renderer
// takes such a draw whole as one copy between channels, so its sprites stay one draw although later
// sprites read where earlier ones drew; a sprite draw of another shape reading what it drew is
// flushed first, so that the reads see the written pixels.
TEST_F(KickAutoFlush, ChannelShuffleSpritesStayOneDraw) {
    struct Case {
        const char* name;
        int w, h;     // the first sprite, in pixels
        u64 clamp;
        bool flush;
    };
    const Case cases[] = {
        {"two lines high", 8, 2, 0, false},
        {"eight pixels wide", 8, 4, 0, false},
        // MINU and MINV 1023, MAXU and MAXV 0: the repeat leaves every texel where it is.
        {"another shape under region repeat", 6, 4, 3 | (3u << 2) | (u64{0x3FF} << 4) | (u64{0x3FF} << 24), false},
        {"another shape", 6, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GSConfig.AutoFlushMode = 1;  // sprites only
        DrawRig& r = Make();
        r.Setup(6, kTME | kFST);
        // The texture is the frame's memory read as PSMT8, twice as wide in pixels.
        r.Write({{TEX0_1, (u64{20} << 14) | (u64{0x13} << 20) | (u64{10} << 26) | (u64{10} << 30)},
                 {CLAMP_1, c.clamp}});
        // The first sprite reads texels of page (1, 1); the second reads page 0, where the first drew.
        r.Feed(Form::AD, {T(0, 0, 200, 100), T(c.w, c.h, 200 + c.w, 100 + c.h)});
        ASSERT_EQ(r.m_index_queue->count, 2u);
        r.Feed(Form::AD, {T(64, 64, 0, 0), T(72, 66, 8, 2)});
        if (c.flush) {
            ASSERT_EQ(r.draws.size(), 1u);
            EXPECT_EQ(r.draws[0].reason, static_cast<u32>(GSFlushReason::AUTOFLUSH));
            EXPECT_EQ(r.draws[0].indices.size(), 2u);
            EXPECT_EQ(r.m_index_queue->count, 2u);
        } else {
            EXPECT_TRUE(r.draws.empty());
            EXPECT_EQ(r.m_index_queue->count, 4u);
        }
    }
}

TEST_F(KickAutoFlush, FirstPrimitiveOfADrawIsNeverTested) {
    DrawRig& r = Make();
    r.Setup(0, kTME | kFST);
    r.Write({{TEX0_1, (u64{10} << 14) | (u64{10} << 26) | (u64{10} << 30)}});
    r.Feed(Form::AD, {T(5, 5, 5, 5)});
    EXPECT_TRUE(r.draws.empty());
    EXPECT_EQ(r.m_index_queue->count, 1u);
}

}  // namespace
}  // namespace drawtest
