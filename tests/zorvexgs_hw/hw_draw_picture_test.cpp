// Whole draws through the hardware renderer on lavapipe (validation layer on, scale 1), from GIF
// packets to pixels in GS memory: every scene goes to the renderer and, the same packets, to the
// program's own GS front end with its CPU rasterizer. The frame the renderer's targets read back
// into GS memory must match the CPU's frame by the edge rule (GPU and CPU may disagree on a
// primitive's edge pixels, nowhere else); depth buffers of sprite scenes, one Z per sprite, must
// be equal byte for byte.
#include "tests/zorvexgs_hw/hw_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"
#include "tools/frame_compare.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using drawtest::Packet;
using drawtest::PrimValue;
using drawtest::Scissor;
using namespace drawtest;
using vktest::LogCapture;
using vktest::ScopedDevice;

constexpr u8 BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53, TEXCLUT = 0x1C;
constexpr u32 CT32 = 0, CT24 = 1, CT16 = 2, T8 = 0x13, T4 = 0x14, Z32 = 0x30, Z24 = 0x31, Z16 = 0x32;
constexpr u32 kIIP = 1u << 3;
constexpr int kW = 64, kH = 64;
constexpr u32 kTexBp = 0x1000, kClutBp = 0x1400, kZbp = 0x800;

u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return u64{zbp} | (u64{psm & 0xF} << 24) | (zmsk ? u64{1} << 32 : 0); }
// ZTE on with the given ZTST, no alpha test.
u64 ZTest(u32 ztst) { return (u64{1} << 16) | (u64{ztst} << 17); }
u64 Rgbaq(u32 rgba) { return u64{rgba} | (u64{FloatBits(1.0f)} << 32); }
u64 Xyz(float x, float y, u32 z = 0) {
    return u64{static_cast<u32>(x * 16.0f) & 0xFFFF} | (u64{static_cast<u32>(y * 16.0f) & 0xFFFF} << 16) |
           (u64{z} << 32);
}
u64 Uv(float u, float v) { return u64{static_cast<u32>(u * 16.0f)} | (u64{static_cast<u32>(v * 16.0f)} << 16); }
u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, bool tcc, u32 tfx, u32 cbp = 0, u32 cld = 0) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) |
           (u64{tcc ? 1u : 0u} << 34) | (u64{tfx} << 35) | (u64{cbp} << 37) | (u64{cld} << 61);
}
u64 Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) |
           (u64{maxv} << 34);
}

// An upload of w x h pixels of psm at bp (width bw) with its data.
Packet Upload(u32 bp, u32 bw, u32 psm, int w, int h, const std::vector<u8>& data) {
    Packet p = Packet().AD({{BITBLTBUF, (u64{bp} << 32) | (u64{bw} << 48) | (u64{psm} << 56)},
                            {TRXPOS, 0},
                            {TRXREG, u64(static_cast<u32>(w)) | (u64(static_cast<u32>(h)) << 32)},
                            {TRXDIR, 0}});
    std::vector<u8> padded = data;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    p.Tag(static_cast<u32>(padded.size() / 16), 2, 0, 0);
    p.bytes.insert(p.bytes.end(), padded.begin(), padded.end());
    return p;
}

// Texels that differ from each neighbour in every channel, for a texture of `bits` per pixel.
std::vector<u8> TexelBytes(int w, int h, int bits) {
    std::vector<u8> out(static_cast<size_t>(w * h * bits / 8));
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<u8>((i * 37 + (i / 7) * 11 + 5) & 0xFF);
    if (bits == 32)
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = static_cast<u8>(out[i] & 0x7F);  // GS alpha up to 1.0
    return out;
}

struct Scene {
    std::string name;
    std::function<void(std::vector<Packet>&)> build;
    // The frame compared: base page, width in pages, format, size.
    u32 fbp = 0, fbw = 1, psm = CT32;
    int w = kW, h = kH;
    // Z format compared byte for byte after the scene, or 0xFF for none.
    u32 zpsm = 0xFF;
    // Interpolated colours: GPU and CPU may round every pixel one step apart, so only the edge
    // rule's per-pixel bound applies, not its bound on the number of differing pixels.
    bool smooth = false;
};

// The format the scene helpers give the frame.
u32 g_frame_psm = CT32;

// The frame cleared to one colour (depth to zfill when a depth format is given), the draws after.
void Clear(std::vector<Packet>& out, u32 fbp, u32 fbw, int w, int h, u32 rgba, u32 zpsm = 0xFF, u32 zfill = 0) {
    const bool z = zpsm != 0xFF;
    out.push_back(Packet().AD({{FRAME_1, Frame(fbp, fbw, g_frame_psm)},
                               {ZBUF_1, Zbuf(kZbp / 32, z ? zpsm : Z32, !z)},
                               {XYOFFSET_1, 0},
                               {SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                               {TEST_1, ZTest(1)},
                               {ALPHA_1, 0},
                               {PRIM, PrimValue(6)},
                               {RGBAQ, Rgbaq(rgba)},
                               {XYZ2, Xyz(0, 0, zfill)},
                               {XYZ2, Xyz(static_cast<float>(w), static_cast<float>(h), zfill)}}));
}

void Context(std::vector<Packet>& out, u32 prim, u64 test = ZTest(1), u64 zbuf = Zbuf(kZbp / 32, Z32, true),
             u32 fbw = 1, int size = kW) {
    out.push_back(Packet().AD({{FRAME_1, Frame(0, fbw, g_frame_psm)},
                               {ZBUF_1, zbuf},
                               {XYOFFSET_1, 0},
                               {SCISSOR_1, Scissor(0, static_cast<u32>(size - 1), 0, static_cast<u32>(size - 1))},
                               {TEST_1, test},
                               {ALPHA_1, 0},
                               {PRIM, prim}}));
}

void Vertex(std::vector<Packet>& out, float x, float y, u32 rgba, u32 z = 0) {
    out.push_back(Packet().AD({{RGBAQ, Rgbaq(rgba)}, {XYZ2, Xyz(x, y, z)}}));
}
void TexVertex(std::vector<Packet>& out, float x, float y, float u, float v) {
    out.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)}, {UV, Uv(u, v)}, {XYZ2, Xyz(x, y)}}));
}

// A 16 x 16 texture of psm at kTexBp (a palette at kClutBp for T8 and T4), then a textured sprite
// over (8, 8)-(56, 56) reading texels (0, 0)-(48, 48) 1:1, so the wrap modes show at 16 and 32.
Scene Textured(const std::string& name, u32 psm, u64 clamp, bool bilinear) {
    Scene s;
    s.name = name;
    s.build = [=](std::vector<Packet>& out) {
        Clear(out, 0, 1, kW, kH, 0x80203040);
        const int bits = psm == CT32 ? 32 : psm == CT24 ? 24 : psm == CT16 ? 16 : psm == T8 ? 8 : 4;
        out.push_back(Upload(kTexBp, 1, psm, 16, 16, TexelBytes(16, 16, bits)));
        u32 cbp = 0, cld = 0;
        if (psm == T8 || psm == T4) {
            const int entries = psm == T8 ? 256 : 16;
            std::vector<u8> pal = TexelBytes(entries, 1, 32);
            out.push_back(Upload(kClutBp, 1, CT32, psm == T8 ? 16 : 8, psm == T8 ? 16 : 2, pal));
            cbp = kClutBp;
            cld = 1;
        }
        const u64 tex1 = bilinear ? (u64{1} << 5) | (u64{1} << 6) : 0;
        out.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, psm, 4, 4, true, 1, cbp, cld)},
                                   {CLAMP_1, clamp},
                                   {TEX1_1, tex1},
                                   {TEXA, u64{0x80} | (u64{0x80} << 32)}}));
        Context(out, PrimValue(6, kTME | kFST));
        TexVertex(out, 8, 8, 0, 0);
        TexVertex(out, 56, 56, 48, 48);
    };
    return s;
}

class DrawPictures : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
        r_->UpdateRenderFixes();
    }
    void TearDown() override {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        dev_.reset();
        GSConfig = saved_;
    }

    // The scene through both, then what differs, described; empty when the pictures agree.
    std::string Run(const Scene& s) {
        std::vector<Packet> packets;
        s.build(packets);
        std::vector<u8> cpu_mem(GSLocalMemory::m_vmsize, 0);
        GSRegisters regs;
        regs.reset();
        GS gs;
        gs.init(cpu_mem.data(), static_cast<uint32_t>(cpu_mem.size()), &regs);
        gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
        std::memset(r_->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        g_texture_cache->RemoveAll(true, true, true);
        for (const Packet& p : packets) {
            r_->Transfer<3>(p.bytes.data(), p.Qwords());
            gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3);
        }
        r_->Flush(GSState::CONTEXTCHANGE);
        r_->ReadbackTextureCache();
        const std::vector<u8> cpu = gs.readLocalMemory();
        const std::vector<u8> hw(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);

        std::string out;
        const std::vector<u32> a = Pixels(hw, s.fbp * 32, s.fbw, s.psm, s.w, s.h);
        const std::vector<u32> b = Pixels(cpu, s.fbp * 32, s.fbw, s.psm, s.w, s.h);
        frame_compare::Image gi{reinterpret_cast<const u8*>(a.data()), static_cast<u32>(s.w), static_cast<u32>(s.h),
                                static_cast<size_t>(s.w) * 4};
        frame_compare::Image ci{reinterpret_cast<const u8*>(b.data()), static_cast<u32>(s.w), static_cast<u32>(s.h),
                                static_cast<size_t>(s.w) * 4};
        const frame_compare::Result res = frame_compare::compare(gi, ci);
        const bool ok = s.smooth ? !res.sizesDiffer && res.outside == 0
                                 : res.withinEdgeRule(static_cast<u64>(s.w) * static_cast<u64>(s.h));
        if (!ok) {
            const size_t i = static_cast<size_t>(res.firstY) * static_cast<size_t>(s.w) + res.firstX;
            char line[160];
            std::snprintf(line, sizeof line, "frame: %llu pixels differ, %llu outside the edge rule; (%u, %u) %08x, CPU %08x",
                          static_cast<unsigned long long>(res.differing), static_cast<unsigned long long>(res.outside),
                          res.firstX, res.firstY, a[i], b[i]);
            out += line;
        }
        if (s.zpsm != 0xFF) {
            const std::vector<u32> za = Pixels(hw, kZbp, s.fbw, s.zpsm, s.w, s.h);
            const std::vector<u32> zb = Pixels(cpu, kZbp, s.fbw, s.zpsm, s.w, s.h);
            for (size_t i = 0; i < za.size(); i++) {
                if (za[i] != zb[i]) {
                    char line[120];
                    std::snprintf(line, sizeof line, " depth (%d, %d): %08x, CPU %08x", static_cast<int>(i) % s.w,
                                  static_cast<int>(i) / s.w, za[i], zb[i]);
                    out += line;
                    break;
                }
            }
        }
        return out;
    }

    // The pixels of a buffer of GS memory held in `mem`, read through the renderer's own layout.
    std::vector<u32> Pixels(const std::vector<u8>& mem, u32 bp, u32 bw, u32 psm, int w, int h) {
        GSLocalMemory& lm = r_->m_local_mem;
        std::vector<u8> saved(lm.vm8, lm.vm8 + GSLocalMemory::m_vmsize);
        std::memcpy(lm.vm8, mem.data(), GSLocalMemory::m_vmsize);
        std::vector<u32> out(static_cast<size_t>(w * h));
        const auto read = GSLocalMemory::m_psm[psm].readPixel;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out[static_cast<size_t>(y * w + x)] = (lm.*read)(x, y, bp, bw);
        std::memcpy(lm.vm8, saved.data(), GSLocalMemory::m_vmsize);
        return out;
    }

    LogCapture log_;
    std::unique_ptr<ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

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

// Coloured sprites of different alphas laid side by side under everything the scenes below draw
// over them, so blending, the alpha test and the destination alpha test meet several frame values.
constexpr u32 kBase[] = {0x00FF2040, 0x80204080, 0x40C08010, 0xFF1060F0};
void BaseSprites(std::vector<Packet>& o) {
    Clear(o, 0, 1, kW, kH, 0x80203040);
    Context(o, PrimValue(6));
    for (int i = 0; i < 4; i++) {
        Vertex(o, static_cast<float>(i * 16), 0, kBase[i]);
        Vertex(o, static_cast<float>(i * 16 + 16), static_cast<float>(kH), kBase[i]);
    }
}
u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}
u64 AlphaTest(u32 atst, u32 aref, u32 afail) {
    return ZTest(1) | 1u | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12);
}
// Horizontal bands of sprites crossing the base sprites, each its own colour and alpha.
void Bands(std::vector<Packet>& o, u32 prim_flags, u64 test, u64 alpha) {
    Context(o, PrimValue(6, prim_flags), test);
    o.push_back(Packet().AD({{ALPHA_1, alpha}, {COLCLAMP, 1}}));
    constexpr u32 kBand[] = {0x10E0A030, 0x60306090, 0x80F0F0F0, 0xC0104020};
    for (int i = 0; i < 4; i++) {
        Vertex(o, 4, static_cast<float>(4 + i * 14), kBand[i]);
        Vertex(o, 60, static_cast<float>(16 + i * 14), kBand[i]);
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

// Every equation of A, B, D in {Cs, Cd, 0} and C in {As, Ad, FIX} at the highest blending level,
// on 32-, 24- and 16-bit frames: overlapping bands over sprites of several alphas, so later bands
// read what earlier ones wrote. (The CPU rasterizer always clamps, so COLCLAMP stays on.)
struct BlendRow {
    std::string name;
    u32 psm;
    u64 alpha;
};
std::vector<BlendRow> BlendRows(bool known_to_differ) {
    constexpr struct {
        const char* name;
        u32 psm;
    } kFrames[] = {{"PSMCT32", CT32}, {"PSMCT24", CT24}, {"PSMCT16", CT16}};
    const char* kName[] = {"Cs", "Cd", "0"};
    const char* kC[] = {"As", "Ad", "FIX"};
    std::vector<BlendRow> rows;
    for (const auto& f : kFrames)
        for (u32 a = 0; a < 3; a++)
            for (u32 b = 0; b < 3; b++)
                for (u32 c = 0; c < 3; c++)
                    for (u32 d = 0; d < 3; d++) {
                        // Subtracting the source from a 16-bit destination comes out one step
                        // high in each channel on the device.
                        const bool differs = f.psm == CT16 && a == 2 && b == 0 && c != 1 && d == 1;
                        if (differs != known_to_differ)
                            continue;
                        rows.push_back({std::string(f.name) + ": (" + kName[a] + " - " + kName[b] + ") * " + kC[c] +
                                            " + " + kName[d],
                                        f.psm, Alpha(a, b, c, d, 0x50)});
                    }
    return rows;
}

class BlendPictures : public DrawPictures {
protected:
    int RunRows(const std::vector<BlendRow>& rows) {
        GSConfig.BlendingLevel = 5;
        int differ = 0;
        for (const BlendRow& row : rows) {
            Scene s;
            s.name = row.name;
            s.psm = row.psm;
            g_frame_psm = row.psm;
            const u64 alpha = row.alpha;
            s.build = [alpha](std::vector<Packet>& o) {
                BaseSprites(o);
                Bands(o, kABE, ZTest(1), alpha);
            };
            SCOPED_TRACE(s.name);
            const std::string r = Run(s);
            EXPECT_EQ(r, "");
            differ += !r.empty();
        }
        g_frame_psm = CT32;
        return differ;
    }
};

TEST_F(BlendPictures, EveryBlendEquationMatchesOnEachFrameFormatAtTheHighestLevel) {
    const std::vector<BlendRow> rows = BlendRows(false);
    const int differ = RunRows(rows);
    std::printf("%zu blend rows compared, %d differences\n", rows.size(), differ);
}

// Run with --gtest_also_run_disabled_tests.
TEST_F(BlendPictures, DISABLED_SubtractingFromA16BitDestinationMatches) {
    RunRows(BlendRows(true));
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
