// Whole draws through the hardware renderer on lavapipe (validation layer on, scale 1), from GIF
// packets to pixels in GS memory, beside the same packets through the program's own GS front end
// with its CPU rasterizer: the scene builders and the fixture that draws both and compares them.
#pragma once

#include "tests/zorvexgs_hw/hw_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"
#include "tools/frame_compare.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>


namespace hwpic {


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

inline u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
inline u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return u64{zbp} | (u64{psm & 0xF} << 24) | (zmsk ? u64{1} << 32 : 0); }
// ZTE on with the given ZTST, no alpha test.
inline u64 ZTest(u32 ztst) { return (u64{1} << 16) | (u64{ztst} << 17); }
inline u64 Rgbaq(u32 rgba) { return u64{rgba} | (u64{FloatBits(1.0f)} << 32); }
inline u64 Xyz(float x, float y, u32 z = 0) {
    return u64{static_cast<u32>(x * 16.0f) & 0xFFFF} | (u64{static_cast<u32>(y * 16.0f) & 0xFFFF} << 16) |
           (u64{z} << 32);
}
inline u64 Uv(float u, float v) { return u64{static_cast<u32>(u * 16.0f)} | (u64{static_cast<u32>(v * 16.0f)} << 16); }
inline u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, bool tcc, u32 tfx, u32 cbp = 0, u32 cld = 0) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) |
           (u64{tcc ? 1u : 0u} << 34) | (u64{tfx} << 35) | (u64{cbp} << 37) | (u64{cld} << 61);
}
inline u64 Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) |
           (u64{maxv} << 34);
}

using drawtest::Upload;

// Texels that differ from each neighbour in every channel, for a texture of `bits` per pixel.
inline std::vector<u8> TexelBytes(int w, int h, int bits) {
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
inline u32 g_frame_psm = CT32;

// The frame cleared to one colour (depth to zfill when a depth format is given), the draws after.
inline void Clear(std::vector<Packet>& out, u32 fbp, u32 fbw, int w, int h, u32 rgba, u32 zpsm = 0xFF, u32 zfill = 0) {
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

inline void Context(std::vector<Packet>& out, u32 prim, u64 test = ZTest(1), u64 zbuf = Zbuf(kZbp / 32, Z32, true),
             u32 fbw = 1, int size = kW) {
    out.push_back(Packet().AD({{FRAME_1, Frame(0, fbw, g_frame_psm)},
                               {ZBUF_1, zbuf},
                               {XYOFFSET_1, 0},
                               {SCISSOR_1, Scissor(0, static_cast<u32>(size - 1), 0, static_cast<u32>(size - 1))},
                               {TEST_1, test},
                               {ALPHA_1, 0},
                               {PRIM, prim}}));
}

inline void Vertex(std::vector<Packet>& out, float x, float y, u32 rgba, u32 z = 0) {
    out.push_back(Packet().AD({{RGBAQ, Rgbaq(rgba)}, {XYZ2, Xyz(x, y, z)}}));
}
inline void TexVertex(std::vector<Packet>& out, float x, float y, float u, float v) {
    out.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)}, {UV, Uv(u, v)}, {XYZ2, Xyz(x, y)}}));
}

// A 16 x 16 texture of psm at kTexBp (a palette at kClutBp for T8 and T4), then a textured sprite
// over (8, 8)-(56, 56) reading texels (0, 0)-(48, 48) 1:1, so the wrap modes show at 16 and 32.
inline Scene Textured(const std::string& name, u32 psm, u64 clamp, bool bilinear) {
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
    // The device as the scenes get it: lavapipe's own features unless a suite says otherwise.
    virtual vktest::DeviceOptions Options() const { return vktest::DeviceOptions(); }

    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<ScopedDevice>(Options());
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
        const std::vector<u8> cpu = DrawOnProgramGS(packets);
        const std::vector<u8> hw = DrawOnRenderer(packets);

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

    // The packets through the program's GS front end and CPU rasterizer, from empty GS memory.
    static std::vector<u8> DrawOnProgramGS(const std::vector<Packet>& packets) {
        std::vector<u8> cpu_mem(GSLocalMemory::m_vmsize, 0);
        GSRegisters regs;
        regs.reset();
        GS gs;
        gs.init(cpu_mem.data(), static_cast<uint32_t>(cpu_mem.size()), &regs);
        gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
        for (const Packet& p : packets)
            gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3);
        return gs.readLocalMemory();
    }
    // The packets through the renderer alone, from empty GS memory and an empty cache; GS memory
    // after the targets are read back.
    std::vector<u8> DrawOnRenderer(const std::vector<Packet>& packets) {
        std::memset(r_->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        g_texture_cache->RemoveAll(true, true, true);
        for (const Packet& p : packets)
            r_->Transfer<3>(p.bytes.data(), p.Qwords());
        r_->Flush(GSState::CONTEXTCHANGE);
        r_->ReadbackTextureCache();
        return std::vector<u8>(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    }
    // The scene's frame as the renderer leaves it.
    std::vector<u32> RendererFrame(const Scene& s) {
        std::vector<Packet> packets;
        s.build(packets);
        return Pixels(DrawOnRenderer(packets), s.fbp * 32, s.fbw, s.psm, s.w, s.h);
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

// Coloured sprites of different alphas laid side by side under everything the scenes below draw
// over them, so blending, the alpha test and the destination alpha test meet several frame values.
constexpr u32 kBase[] = {0x00FF2040, 0x80204080, 0x40C08010, 0xFF1060F0};
inline void BaseSprites(std::vector<Packet>& o) {
    Clear(o, 0, 1, kW, kH, 0x80203040);
    Context(o, PrimValue(6));
    for (int i = 0; i < 4; i++) {
        Vertex(o, static_cast<float>(i * 16), 0, kBase[i]);
        Vertex(o, static_cast<float>(i * 16 + 16), static_cast<float>(kH), kBase[i]);
    }
}
inline u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}
inline u64 AlphaTest(u32 atst, u32 aref, u32 afail) {
    return ZTest(1) | 1u | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12);
}
// Horizontal bands of sprites crossing the base sprites, each its own colour and alpha.
using BandColours = std::array<u32, 4>;
constexpr BandColours kBand = {0x10E0A030, 0x60306090, 0x80F0F0F0, 0xC0104020};
inline void Bands(std::vector<Packet>& o, u32 prim_flags, u64 test, u64 alpha, const BandColours& band = kBand) {
    Context(o, PrimValue(6, prim_flags), test);
    o.push_back(Packet().AD({{ALPHA_1, alpha}, {COLCLAMP, 1}}));
    for (int i = 0; i < 4; i++) {
        Vertex(o, 4, static_cast<float>(4 + i * 14), band[static_cast<size_t>(i)]);
        Vertex(o, 60, static_cast<float>(16 + i * 14), band[static_cast<size_t>(i)]);
    }
}

// Every equation of A, B, D in {Cs, Cd, 0} and C in {As, Ad, FIX} on 32-, 24- and 16-bit frames:
// overlapping bands over sprites of several alphas, so later bands read what earlier ones wrote.
// (The CPU rasterizer always clamps, so COLCLAMP stays on.)
struct BlendRow {
    std::string name;
    u32 psm;
    u64 alpha;
};
inline std::vector<BlendRow> BlendRows(u32 fix = 0x50) {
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
                    for (u32 d = 0; d < 3; d++)
                        rows.push_back({std::string(f.name) + ": (" + kName[a] + " - " + kName[b] + ") * " + kC[c] +
                                            " + " + kName[d],
                                        f.psm, Alpha(a, b, c, d, fix)});
    return rows;
}

class BlendPictures : public DrawPictures {
protected:
    // The rows at a blending level, each a failure of its own; how many differ.
    int RunRows(const std::vector<BlendRow>& rows, u8 level, const BandColours& band = kBand, bool smooth = false) {
        GSConfig.BlendingLevel = level;
        int differ = 0;
        for (const BlendRow& row : rows) {
            Scene s;
            s.name = row.name;
            s.psm = row.psm;
            s.smooth = smooth;
            g_frame_psm = row.psm;
            const u64 alpha = row.alpha;
            s.build = [alpha, band](std::vector<Packet>& o) {
                BaseSprites(o);
                Bands(o, kABE, ZTest(1), alpha, band);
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

}  // namespace hwpic

namespace hwpic {

// The bands of Bands() grown so that each covers the last rows of the one before: one draw whose
// primitives overlap, so a device without texture barriers cannot read the target between them.
inline void OverlappingBands(std::vector<Packet>& o, u32 prim_flags, u64 test, u64 alpha,
                             const BandColours& band = kBand) {
    Context(o, PrimValue(6, prim_flags), test);
    o.push_back(Packet().AD({{ALPHA_1, alpha}, {COLCLAMP, 1}}));
    for (int i = 0; i < 4; i++) {
        Vertex(o, 4, static_cast<float>(4 + i * 12), band[static_cast<size_t>(i)]);
        Vertex(o, 60, static_cast<float>(20 + i * 12), band[static_cast<size_t>(i)]);
    }
}

// The blend scene of BlendPictures::RunRows with overlapping bands.
inline Scene OverlappingBlendScene(const BlendRow& row, const BandColours& band = kBand) {
    Scene s;
    s.name = row.name;
    s.psm = row.psm;
    const u64 alpha = row.alpha;
    s.build = [alpha, band](std::vector<Packet>& o) {
        BaseSprites(o);
        OverlappingBands(o, kABE, ZTest(1), alpha, band);
    };
    return s;
}

}  // namespace hwpic
