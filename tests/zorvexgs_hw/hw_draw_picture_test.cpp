// Whole draws through the hardware renderer on lavapipe (validation layer on, scale 1), from GIF
// packets to pixels in GS memory: every scene goes to the renderer and, the same packets, to the
// program's own GS front end with its CPU rasterizer. The frame the renderer's targets read back
// into GS memory must match the CPU's frame by the edge rule (GPU and CPU may disagree on a
// primitive's edge pixels, nowhere else); depth buffers of sprite scenes, one Z per sprite, must
// be equal byte for byte.
#include "tests/zorvexgs_hw/hw_picture_kit.h"
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <set>

namespace {

using namespace hwpic;
using drawtest::Packet;
using drawtest::PrimValue;
using namespace drawtest;

// Untextured scenes are drawn 256 pixels wide (coordinates of a 64-pixel layout times 4): the GPU
// and the CPU place edge pixels by their own sample points, and a small picture would be mostly edge.
TEST_F(DrawPictures, UntexturedPrimitivesMatchTheCpuRasterizer) {
    constexpr int kBig = 256;
    constexpr u32 kBigFbw = 4;
    constexpr float k = 4.0f;
    auto clear = [](std::vector<Packet>& o) { Clear(o, 0, kBigFbw, kBig, kBig, 0x80102030); };
    auto context = [](std::vector<Packet>& o, u32 prim) {
        Context(o, prim, ZTest(1), Zbuf(kZbp / 32, Z32, true), kBigFbw, kBig);
    };
    auto vertex = [k](std::vector<Packet>& o, float x, float y, u32 rgba) { Vertex(o, x * k, y * k, rgba); };
    std::vector<Scene> scenes;
    scenes.push_back({"flat triangles", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(3));
                          vertex(o, 4, 4, 0x80FF0000);
                          vertex(o, 60, 10, 0x8000FF00);
                          vertex(o, 20, 58, 0x800000FF);
                          vertex(o, 40, 30, 0x80808000);
                          vertex(o, 62, 62, 0x80008080);
                          vertex(o, 30, 62, 0x80800080);
                      }});
    scenes.push_back({"Gouraud triangle", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(3, kIIP));
                          vertex(o, 2, 2, 0x80F00000);
                          vertex(o, 62, 6, 0x8000F000);
                          vertex(o, 10, 60, 0x800000F0);
                      }});
    scenes.push_back({"sprites", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(6));
                          vertex(o, 4, 6, 0x80112233);
                          vertex(o, 20, 30, 0x80112233);
                          vertex(o, 30, 2, 0x80445566);
                          vertex(o, 60, 9, 0x80445566);
                      }});
    scenes.push_back({"points", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(0));
                          vertex(o, 0, 0, 0x80FF00FF);
                          vertex(o, 5, 9, 0x8000FFFF);
                          vertex(o, 63, 40, 0x80FFFF00);
                      }});
    scenes.push_back({"three lines", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(1));
                          vertex(o, 40, 5, 0x80FF0000);
                          vertex(o, 10, 5, 0x80FF0000);
                          vertex(o, 50, 20, 0x8000FF00);
                          vertex(o, 50, 44, 0x8000FF00);
                          vertex(o, 5, 60, 0x800000FF);
                          vertex(o, 30, 50, 0x800000FF);
                      }});
    scenes.push_back({"a strip of sprites", [=](std::vector<Packet>& o) {
                          clear(o);
                          context(o, PrimValue(6));
                          for (int i = 0; i < 8; i++) {
                              const u32 c = 0x80000000u | (static_cast<u32>(i) * 0x1F1F1Fu);
                              vertex(o, static_cast<float>(i * 8), 16, c);
                              vertex(o, static_cast<float>(i * 8 + 8), 40, c);
                          }
                      }});
    scenes[1].smooth = true;
    for (Scene& s : scenes) {
        s.fbw = kBigFbw;
        s.w = s.h = kBig;
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
    }
}

struct WrapRow {
    const char* name;
    u64 clamp;
};
struct FormatRow {
    const char* name;
    u32 psm;
};
constexpr FormatRow kFormats[] = {{"PSMCT32", CT32}, {"PSMCT24", CT24}, {"PSMCT16", CT16}, {"PSMT8", T8}, {"PSMT4", T4}};

TEST_F(DrawPictures, TexturedSpritesMatchInEveryFormatRepeatedOrClamped) {
    const WrapRow wraps[] = {{"REPEAT", Clamp(0, 0)}, {"CLAMP", Clamp(1, 1)}};
    for (const FormatRow& f : kFormats)
        for (const WrapRow& w : wraps) {
            const std::string name = std::string(f.name) + ", " + w.name;
            SCOPED_TRACE(name);
            EXPECT_EQ(Run(Textured(name, f.psm, w.clamp, false)), "");
        }
}

TEST_F(DrawPictures, TexturedSpritesMatchInRegionModes) {
    const WrapRow wraps[] = {
        {"REGION_CLAMP", Clamp(2, 2, 2, 11, 3, 12)},
        {"REGION_REPEAT", Clamp(3, 3, 7, 8, 3, 4)},
        {"REGION_REPEAT with the whole mask", Clamp(3, 3, 15, 0, 15, 0)},
    };
    for (const FormatRow& f : kFormats)
        for (const WrapRow& w : wraps) {
            const std::string name = std::string(f.name) + ", " + w.name;
            SCOPED_TRACE(name);
            EXPECT_EQ(Run(Textured(name, f.psm, w.clamp, false)), "");
        }
}

// Bilinear filtering still differs from the CPU rasterizer: it samples half a texel away from where
// the CPU rasterizer samples a 1:1 sprite. Run with --gtest_also_run_disabled_tests.
TEST_F(DrawPictures, DISABLED_TexturedSpritesMatchBilinear) {
    const WrapRow wraps[] = {
        {"REPEAT", Clamp(0, 0)},
        {"CLAMP", Clamp(1, 1)},
        {"REGION_CLAMP", Clamp(2, 2, 2, 11, 3, 12)},
        {"REGION_REPEAT", Clamp(3, 3, 7, 8, 3, 4)},
        {"REGION_REPEAT with the whole mask", Clamp(3, 3, 15, 0, 15, 0)},
    };
    for (const FormatRow& f : kFormats)
        for (const WrapRow& w : wraps) {
            const std::string name = std::string(f.name) + ", " + w.name + ", bilinear";
            SCOPED_TRACE(name);
            EXPECT_EQ(Run(Textured(name, f.psm, w.clamp, true)), "");
        }
}


TEST_F(DrawPictures, BlendedSpritesMatchAtTheHighestBlendLevel) {
    GSConfig.BlendingLevel = 5;
    struct Eq {
        const char* name;
        u64 alpha;
    };
    // A, B, D: 0 Cs, 1 Cd, 2 zero; C: 0 As, 1 Ad, 2 FIX.
    const Eq eqs[] = {
        {"(Cs - Cd) * As + Cd", Alpha(0, 1, 0, 1)},
        {"(Cs - 0) * FIX + Cd", Alpha(0, 2, 2, 1, 0x40)},
        {"(0 - Cs) * As + Cd", Alpha(2, 0, 0, 1)},
        {"(Cd - Cs) * Ad + Cs", Alpha(1, 0, 1, 0)},
        {"(Cs - Cd) * FIX + 0", Alpha(0, 1, 2, 2, 0x90)},
        {"(Cs - 0) * Ad + Cd", Alpha(0, 2, 1, 1)},
        {"(Cd - 0) * As + 0", Alpha(1, 2, 0, 2)},
    };
    for (const Eq& e : eqs) {
        Scene s;
        s.name = e.name;
        s.build = [e](std::vector<Packet>& o) {
            BaseSprites(o);
            Bands(o, kABE, ZTest(1), e.alpha);
        };
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
    }
}

TEST_F(BlendPictures, EveryBlendEquationMatchesOnEachFrameFormatAtTheHighestLevel) {
    const std::vector<BlendRow> rows = BlendRows();
    const int differ = RunRows(rows, 5);
    std::printf("%zu blend rows compared, %d differences\n", rows.size(), differ);
}

// (0 - Cs) * C + Cd is Cd minus a term the shader hands the host: the GS shifts the negative
// product, so that term must round up, and on a 16-bit frame up to a whole 5-bit step. FIX 0x51
// and these band alphas leave fractions in every product.
TEST_F(BlendPictures, SubtractingTheSourceTruncatesAsTheGsDoes) {
    std::vector<BlendRow> rows;
    for (const BlendRow& r : BlendRows(0x51))
        if ((r.alpha & 0xFF) == Alpha(2, 0, 0, 1) || (r.alpha & 0xFF) == Alpha(2, 0, 2, 1))
            rows.push_back(r);
    ASSERT_EQ(rows.size(), 6u);
    RunRows(rows, 5, {0x10E0A031, 0x61316191, 0x81F1F1F1, 0xC3114121});
}

TEST_F(DrawPictures, AlphaTestedSpritesKeepOrWriteWhatTheirFailModeSays) {
    struct Row {
        const char* name;
        u64 test;
    };
    // ATST 5 GEQUAL, 6 GREATER, 2 LESS, 4 EQUAL; AFAIL 0 KEEP, 1 FB_ONLY, 2 ZB_ONLY, 3 RGB_ONLY.
    const Row rows[] = {
        {"GEQUAL 0x60, KEEP", AlphaTest(5, 0x60, 0)},
        {"GREATER 0x60, FB_ONLY", AlphaTest(6, 0x60, 1)},
        {"LESS 0x80, ZB_ONLY", AlphaTest(2, 0x80, 2)},
        {"EQUAL 0x80, RGB_ONLY", AlphaTest(4, 0x80, 3)},
    };
    for (const Row& r : rows) {
        Scene s;
        s.name = r.name;
        s.build = [r](std::vector<Packet>& o) {
            BaseSprites(o);
            Bands(o, 0, r.test, 0);
        };
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
    }
}

TEST_F(DrawPictures, DestinationAlphaTestWritesOnlyWhereTheFrameAlphaBitAgrees) {
    // The blended bands have alphas above 1.0, which only the shader's blending makes exact.
    GSConfig.BlendingLevel = 5;
    // Base sprites 0 and 2 have alpha bit 7 clear, 1 and 3 set; DATE with DATM 0 or 1 picks either pair.
    for (const u32 datm : {0u, 1u}) {
        for (const bool blended : {false, true}) {
            Scene s;
            s.name = std::string("DATM ") + std::to_string(datm) + (blended ? ", blended" : ", opaque");
            s.build = [datm, blended](std::vector<Packet>& o) {
                BaseSprites(o);
                const u64 date = ZTest(1) | (u64{1} << 14) | (u64{datm} << 15);
                Bands(o, blended ? kABE : 0, date, Alpha(0, 1, 0, 1));
            };
            SCOPED_TRACE(s.name);
            EXPECT_EQ(Run(s), "");
        }
    }
}

// A clear of whole page rows is written into GS memory; a zero clear ends there, any other is also
// drawn on its targets.
TEST_F(DrawPictures, AClearOfWholePagesIsWrittenIntoGsMemory) {
    struct Row {
        const char* name;
        u32 rgba, z;
        bool drawn;
    };
    const Row rows[] = {{"colour and depth", 0x80336699, 0x00123456, true}, {"zero", 0, 0, false}};
    for (const Row& r : rows) {
        Scene s;
        s.name = r.name;
        s.zpsm = Z32;
        s.w = s.h = 64;
        s.build = [r](std::vector<Packet>& o) { Clear(o, 0, 1, kW, kH, r.rgba, Z32, r.z); };
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
        const std::vector<u8> hw(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
        const std::vector<u32> frame = Pixels(hw, 0, 1, CT32, kW, kH);
        const std::vector<u32> depth = Pixels(hw, kZbp, 1, Z32, kW, kH);
        int wrong = 0;
        for (size_t i = 0; i < frame.size(); i++)
            wrong += frame[i] != r.rgba || depth[i] != r.z;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).empty(), !r.drawn);
        EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::DepthStencil).empty(), !r.drawn);
    }
}

// The 16-bit texture shuffle: 8-pixel sprites that each read the other half of their 16-pixel
// column move channels between the two 16-bit halves of 32-bit pixels, here under a frame mask.
struct ShuffleRow {
    const char* name;
    u32 fbmsk;
    bool after_32bit_clear;
};
Scene ShuffleScene(const ShuffleRow& r) {
    Scene s;
    s.name = r.name;
    s.w = kW;
    s.h = kH / 2;  // the one 16-bit page, read as 32-bit pixels
    s.build = [r](std::vector<Packet>& o) {
        if (r.after_32bit_clear)
            Clear(o, 0, 1, kW, kH, 0x80203040);
        o.push_back(Upload(kTexBp, 1, CT16, kW, kH, TexelBytes(kW, kH, 16)));
        o.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, CT16, 6, 6, true, 1)},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, 0},
                                 {TEXA, u64{0x80} | (u64{0x80} << 32)}}));
        Context(o, PrimValue(6, kTME | kFST));
        o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT16, r.fbmsk)}}));
        for (int x = 0; x < kW; x += 16) {
            const float fx = static_cast<float>(x);
            TexVertex(o, fx, 0, fx + 8, 0);
            TexVertex(o, fx + 8, kH, fx + 16, kH);
            TexVertex(o, fx + 8, 0, fx, 0);
            TexVertex(o, fx + 16, kH, fx + 8, kH);
        }
    };
    return s;
}

TEST_F(DrawPictures, AMaskedTextureShuffleLeavesGsMemoryAsTheCpuRasterizerDoes) {
    const ShuffleRow rows[] = {{"alpha and blue kept", 0xFC00, false}, {"red and green kept", 0x83FF, false}};
    for (const ShuffleRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Run(ShuffleScene(r)), "");
    }
}

// Neither draw is a shuffle the renderer converts: they are drawn as 16-bit draws, over a 16-bit
// target and over the 32-bit target a clear left.
TEST_F(DrawPictures, UnmaskedAndOverA32BitTargetTextureShufflesMatch) {
    const ShuffleRow rows[] = {{"every bit", 0, false}, {"alpha and blue kept over a 32-bit clear", 0xFC00, true}};
    for (const ShuffleRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Run(ShuffleScene(r)), "");
    }
}

TEST_F(DrawPictures, DepthTestsMatchOnEveryDepthFormat) {
    struct Ztst {
        const char* name;
        u32 ztst;
    };
    // The second sprite has the same Z as the first: GEQUAL draws it, GREATER does not.
    const Ztst tests[] = {{"NEVER", 0}, {"ALWAYS", 1}, {"GEQUAL", 2}, {"GREATER", 3}};
    struct Zfmt {
        const char* name;
        u32 psm;
        u32 z;
    };
    // A float depth buffer holds 24 significant bits: the Z32 value is one it keeps exactly.
    const Zfmt formats[] = {{"PSMZ32", Z32, 0x12345600}, {"PSMZ24", Z24, 0x345678}, {"PSMZ16", Z16, 0x5678}};
    for (const Zfmt& f : formats)
        for (const Ztst& t : tests) {
            Scene s;
            s.name = std::string(f.name) + ", " + t.name;
            s.zpsm = f.psm;
            s.build = [f, t](std::vector<Packet>& o) {
                Clear(o, 0, 1, kW, kH, 0x80102030, f.psm, f.z);
                Context(o, PrimValue(6), ZTest(1), Zbuf(kZbp / 32, f.psm, false));
                Vertex(o, 8, 8, 0x80405060, f.z);
                Vertex(o, 40, 40, 0x80405060, f.z);
                Context(o, PrimValue(6), ZTest(t.ztst), Zbuf(kZbp / 32, f.psm, false));
                Vertex(o, 24, 24, 0x80C0A080, f.z);
                Vertex(o, 56, 56, 0x80C0A080, f.z);
            };
            SCOPED_TRACE(s.name);
            EXPECT_EQ(Run(s), "");
        }
}

TEST_F(DrawPictures, AFrameFivePagesIntoAWiderTargetLandsAtItsPage) {
    // Targets are found by a frame inside them only with this option.
    GSConfig.TextureInsideRt = 1;
    Scene s;
    s.name = "frame at page 5 of a 2-page-wide target";
    s.fbw = 2;
    s.w = 128;
    s.h = 128;
    s.build = [](std::vector<Packet>& o) {
        Clear(o, 0, 2, 128, 128, 0x80102030);
        o.push_back(Packet().AD({{FRAME_1, Frame(5, 2, CT32)},
                                 {SCISSOR_1, Scissor(0, 127, 0, 127)},
                                 {PRIM, PrimValue(6)},
                                 {RGBAQ, Rgbaq(0x80E0C0A0)},
                                 {XYZ2, Xyz(4, 4)},
                                 {XYZ2, Xyz(40, 20)}}));
    };
    EXPECT_EQ(Run(s), "");
    EXPECT_EQ(r_->m_target_page_offset, 5u);
    EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).size(), 1u);
}

TEST_F(DrawPictures, DepthAlreadyInMemoryIsTestedAndKept) {
    struct Zfmt {
        const char* name;
        u32 psm;
        int bytes;
    };
    for (const Zfmt& f : {Zfmt{"PSMZ32", Z32, 4}, Zfmt{"PSMZ24", Z24, 3}}) {
        // The left half of the depth buffer is nearer than the sprite, the right half farther.
        Scene s;
        s.name = std::string("GEQUAL against uploaded ") + f.name;
        s.zpsm = f.psm;
        s.build = [f](std::vector<Packet>& o) {
            Clear(o, 0, 1, kW, kH, 0x80102030);
            std::vector<u8> z(static_cast<size_t>(kW * kH * f.bytes));
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    const u32 v = x < kW / 2 ? 0xC00000u + static_cast<u32>(y) : 0x100000u + static_cast<u32>(x);
                    u8* p = &z[static_cast<size_t>((y * kW + x) * f.bytes)];
                    for (int b = 0; b < f.bytes; b++)
                        p[b] = static_cast<u8>(v >> (8 * b));
                }
            o.push_back(Upload(kZbp, 1, f.psm, kW, kH, z));
            Context(o, PrimValue(6), ZTest(2), Zbuf(kZbp / 32, f.psm, false));
            Vertex(o, 8, 8, 0x80C0A080, 0x800000);
            Vertex(o, 56, 56, 0x80C0A080, 0x800000);
        };
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
    }
}

// The CPU rasterizer reads level 0 whatever the LOD says, so the picture is checked against the
// level's own texels.
TEST_F(DrawPictures, AMipmappedTriangleSamplesItsFixedLevel) {
    r_->m_mipmap_enabled = true;  // what the mipmapping option sets
    std::vector<u8> level1 = TexelBytes(8, 8, 32);
    for (u8& b : level1)
        b = static_cast<u8>(b ^ 0x55);
    for (size_t i = 3; i < level1.size(); i += 4)
        level1[i] &= 0x7F;
    // Level 0 is 16 x 16 at kTexBp, level 1 is 8 x 8 right after it; a fixed LOD of 1 (LCM, K 1.0)
    // reads level 1 only, over a 16 x 16 square of two triangles.
    Scene s;
    s.name = "level 1 of two";
    s.build = [level1](std::vector<Packet>& o) {
        Clear(o, 0, 1, kW, kH, 0x80203040);
        o.push_back(Upload(kTexBp, 1, CT32, 16, 16, TexelBytes(16, 16, 32)));
        o.push_back(Upload(kTexBp + 0x20, 1, CT32, 8, 8, level1));
        // LCM, MXL 1, nearest texel of the nearest level, K 1.0.
        const u64 tex1 = u64{1} | (u64{1} << 2) | (u64{2} << 6) | (u64{0x10} << 32);
        o.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, CT32, 4, 4, true, 1)},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, tex1},
                                 {MIPTBP1_1, u64{kTexBp + 0x20} | (u64{1} << 14)}}));
        Context(o, PrimValue(4, kTME | kFST));
        TexVertex(o, 8, 8, 0, 0);
        TexVertex(o, 24, 8, 16, 0);
        TexVertex(o, 8, 24, 0, 16);
        TexVertex(o, 24, 24, 16, 16);
    };
    Run(s);
    EXPECT_EQ(r_->m_lod.x, 1);
    const std::vector<u8> hw(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    const std::vector<u32> px = Pixels(hw, 0, 1, CT32, kW, kH);
    int wrong = 0;
    for (int y = 8; y < 24; y++)
        for (int x = 8; x < 24; x++) {
            u32 want;
            std::memcpy(&want, &level1[static_cast<size_t>(((y - 8) / 2 * 8 + (x - 8) / 2) * 4)], 4);
            wrong += px[static_cast<size_t>(y * kW + x)] != want;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// A perspective quad whose LOD runs from level 0 at the top to level 1 at the bottom, with every
// texture read from GS memory block by block (no preloading): each pixel must be a texel of one of the
// two levels, so a level the source never received shows as pixels that are neither.
TEST_F(DrawPictures, BlockUploadedSourcesReceiveTheirLaterMipLevels) {
    GSConfig.HardwareMipmapping = 1;
    GSConfig.TexturePreload = 0;
    r_->m_mipmap_enabled = true;
    const std::vector<u8> level0 = TexelBytes(16, 16, 32);
    std::vector<u8> level1 = TexelBytes(8, 8, 32);
    for (u8& b : level1)
        b = static_cast<u8>(b ^ 0x55);
    for (size_t i = 3; i < level1.size(); i += 4)
        level1[i] &= 0x7F;
    Scene s;
    s.name = "levels 0 and 1";
    s.build = [&](std::vector<Packet>& o) {
        Clear(o, 0, 1, kW, kH, 0x80203040);
        o.push_back(Upload(kTexBp, 1, CT32, 16, 16, level0));
        o.push_back(Upload(kTexBp + 0x20, 1, CT32, 8, 8, level1));
        // LOD from Q (LCM 0), MXL 1, nearest texel of the nearest level, K 0.
        const u64 tex1 = u64{1} << 2 | (u64{2} << 6);
        o.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, CT32, 4, 4, true, 1)},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, tex1},
                                 {MIPTBP1_1, u64{kTexBp + 0x20} | (u64{1} << 14)}}));
        Context(o, PrimValue(4, kTME));
        // (x, y, u, v, q): S and T are u and v times q, so u and v run 0..1 across the quad.
        const float verts[4][5] = {{8, 8, 0, 0, 1.0f}, {56, 8, 1, 0, 1.0f}, {8, 56, 0, 1, 0.25f}, {56, 56, 1, 1, 0.25f}};
        for (const auto& v : verts)
            o.push_back(Packet().AD({{ST, hwq::St(v[2] * v[4], v[3] * v[4])},
                                     {RGBAQ, u64{0x80808080} | (u64{FloatBits(v[4])} << 32)},
                                     {XYZ2, Xyz(v[0], v[1])}}));
    };
    const std::vector<u32> px = RendererFrame(s);
    EXPECT_EQ(r_->m_lod.x, 0);
    EXPECT_EQ(r_->m_lod.y, 1);
    std::set<u32> texels;
    for (const std::vector<u8>* level : std::initializer_list<const std::vector<u8>*>{&level0, &level1})
        for (size_t i = 0; i < level->size(); i += 4) {
            u32 t;
            std::memcpy(&t, &(*level)[i], 4);
            texels.insert(t);
        }
    int neither = 0, from_level1 = 0;
    for (int y = 10; y < 54; y++)
        for (int x = 10; x < 54; x++) {
            const u32 p = px[static_cast<size_t>(y * kW + x)];
            neither += texels.count(p) == 0;
            for (size_t i = 0; i < level1.size(); i += 4)
                if (std::memcmp(&level1[i], &p, 4) == 0) {
                    from_level1++;
                    break;
                }
        }
    EXPECT_EQ(neither, 0);
    EXPECT_GT(from_level1, 0);
}

}  // namespace
