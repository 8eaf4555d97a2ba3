// Fog, per-pixel alpha blending (PABE) and COLCLAMP off on the three models of the GS: the same GIF
// packets through the software renderer, the hardware renderer on lavapipe and, where it models the
// case, the program's CPU rasterizer; the frames are compared pixel for pixel in GS memory. The
// scenes are drawn as games draw them: a cleared frame, sprites of several colours and alphas laid
// over it, then the fogged or blended draws across them. The CPU rasterizer is left out with
// COLCLAMP off, where it may clamp.
#include "../zorvexgs_state/draw_rig.h"
#include "../zorvexgs_state/transfer_rig.h"
#include "../zorvexgs_vk/vk_kit.h"
#include "GS/GS.h"
#include "GS/GSPCRTC.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/SW/GSRendererSW.h"


#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace swtest {
namespace {

using drawtest::Packet;
namespace R = drawtest;

constexpr int kW = 64, kH = 64;
constexpr u32 CT32 = 0, CT16 = 2;

u64 Rgbaq(u32 rgba) { return u64{rgba} | (u64{R::FloatBits(1.0f)} << 32); }
u64 Xyzf(int x, int y, u32 f) {
    return u64{static_cast<u32>(x * 16)} | (u64{static_cast<u32>(y * 16)} << 16) | (u64{f & 0xFF} << 56);
}
u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}

// A sprite from (x0, y0) to (x1, y1) of one colour and fog value.
void Sprite(Packet& p, int x0, int y0, int x1, int y1, u32 rgba, u32 f = 0xFF) {
    p.AD({{R::RGBAQ, Rgbaq(rgba)}, {R::XYZF2, Xyzf(x0, y0, f)}, {R::XYZF2, Xyzf(x1, y1, f)}});
}

// The frame cleared, then four columns of other colours and alphas (0x00, 0x80, 0x40, 0xFF) over it.
constexpr u32 kColumns[4] = {0x00FF2040, 0x80204080, 0x40C08010, 0xFF1060F0};
void Ground(std::vector<Packet>& out, u32 psm) {
    Packet p;
    p.AD({{R::FRAME_1, u64{1} << 16 | (u64{psm} << 24)},
          {R::ZBUF_1, 0x100 | (u64{1} << 32)},
          {R::TEST_1, (u64{1} << 16) | (u64{1} << 17)},  // depth test on, ALWAYS
          {R::XYOFFSET_1, 0},
          {R::SCISSOR_1, R::Scissor(0, kW - 1, 0, kH - 1)},
          {R::ALPHA_1, 0},
          {R::COLCLAMP, 1},
          {R::PABE, 0},
          {R::PRIM, R::PrimValue(6)}});
    Sprite(p, 0, 0, kW, kH, 0x80203040);
    for (int i = 0; i < 4; i++)
        Sprite(p, i * 16, 0, i * 16 + 16, kH, kColumns[i]);
    out.push_back(p);
}

// Four bands across the columns, each its own colour, alpha (0x10, 0x60, 0x80, 0xC0) and fog value:
// sprites (PRIM type 6 in `prim`), or each band a strip of two triangles (type 4).
constexpr u32 kBands[4] = {0x10E0A030, 0x60306090, 0x80F0F0F0, 0xC0104020};
void Bands(std::vector<Packet>& out, u32 prim, const u32 (&fog)[4]) {
    Packet p;
    const bool strip = (prim & 7) == 4;
    if (!strip)
        p.AD({{R::PRIM, prim}});
    for (int i = 0; i < 4; i++) {
        const int y0 = 4 + i * 15, y1 = 16 + i * 15;
        if (!strip) {
            Sprite(p, 4, y0, 60, y1, kBands[i], fog[i]);
            continue;
        }
        p.AD({{R::PRIM, prim}, {R::RGBAQ, Rgbaq(kBands[i])}});
        const int corners[4][2] = {{4, y0}, {60, y0}, {4, y1}, {60, y1}};
        for (const auto& [x, y] : corners)
            p.AD({{R::XYZF2, Xyzf(x, y, fog[i])}});
    }
    out.push_back(p);
}

// The area of GS memory a scene is judged by: the frame at block 0, one page wide, unless a scene
// says otherwise.
struct Area {
    u32 bp = 0, bw = 1;
    int w = kW, h = kH;
};

// The area's pixels as GS memory holds them, read through the memory's own layout.
std::vector<u32> FramePixels(GSLocalMemory& mem, u32 psm, const Area& a) {
    std::vector<u32> out(static_cast<size_t>(a.w * a.h));
    const auto read = GSLocalMemory::m_psm[psm].readPixel;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++)
            out[static_cast<size_t>(y * a.w + x)] = (mem.*read)(x, y, a.bp, a.bw);
    return out;
}

std::vector<u32> OnSoftwareRenderer(const std::vector<Packet>& packets, u32 psm, const Area& area) {
    auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 0);
    EXPECT_NE(r, nullptr);
    if (!r)
        return {};
    for (const Packet& p : packets)
        r->Transfer<3>(p.bytes.data(), p.Qwords());
    r->Flush(GSState::UNKNOWN);
    static_cast<isa_native::GSRendererSW&>(*r).Sync(0);
    return FramePixels(r->m_local_mem, psm, area);
}

// Through the hardware renderer on the device already open; its targets are read back into GS
// memory before the frame is read.
std::vector<u32> OnHardwareRenderer(const std::vector<Packet>& packets, u32 psm, const Area& area) {
    alignas(16) static GSPrivRegSet priv;
    std::memset(&priv, 0, sizeof priv);
    std::vector<u32> frame;
    {
        GSRendererHW r;
        r.m_priv_regs = &priv;
        r.ResetPCRTC();
        r.UpdateRenderFixes();
        for (const Packet& p : packets)
            r.Transfer<3>(p.bytes.data(), p.Qwords());
        r.Flush(GSState::CONTEXTCHANGE);
        r.ReadbackTextureCache();
        frame = FramePixels(r.m_local_mem, psm, area);
    }
    GSTextureReplacements::Shutdown();
    return frame;
}

// Through the program's GS front end and CPU rasterizer; the frame read with the library's layout
// from a scratch renderer's memory (nothing else runs meanwhile).
std::vector<u32> OnProgramGS(const std::vector<Packet>& packets, u32 psm, const Area& area) {
    transferrig::ProgramGS gs;
    for (const Packet& p : packets)
        gs.Send(p.bytes);
    const std::vector<u8> mem = gs.Memory();
    auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 0);
    EXPECT_NE(r, nullptr);
    if (!r)
        return {};
    std::memcpy(r->m_local_mem.vm8, mem.data(), GSLocalMemory::m_vmsize);
    return FramePixels(r->m_local_mem, psm, area);
}

// The channels of a frame pixel: four bytes of a 32-bit pixel, or the 5-bit fields and the alpha bit
// of a 16-bit one.
std::array<int, 4> Channels(u32 c, u32 psm) {
    if (psm == CT16)
        return {static_cast<int>(c & 31), static_cast<int>((c >> 5) & 31), static_cast<int>((c >> 10) & 31),
                static_cast<int>((c >> 15) & 1)};
    return {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF),
            static_cast<int>(c >> 24)};
}

// How many pixels differ by more than `steps` in a channel and the first of them; empty when none does.
std::string Differ(const std::vector<u32>& got, const std::vector<u32>& want, u32 psm, int steps, const char* what,
                   int w = kW) {
    if (got.size() != want.size())
        return std::string(what) + ": no frame";
    int n = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const std::array<int, 4> g = Channels(got[i], psm), w = Channels(want[i], psm);
        bool bad = false;
        for (int ch = 0; ch < 4; ch++)
            bad |= std::abs(g[static_cast<size_t>(ch)] - w[static_cast<size_t>(ch)]) > steps;
        if (bad && n++ == 0)
            first = i;
    }
    if (!n)
        return "";
    char line[160];
    std::snprintf(line, sizeof line, "%s: %d pixels differ; (%d, %d) %08x, the software renderer %08x", what, n,
                  static_cast<int>(first % static_cast<size_t>(w)), static_cast<int>(first / static_cast<size_t>(w)),
                  got[first], want[first]);
    return line;
}

struct Options {
    GSOptions saved = GSConfig;
    ~Options() { GSConfig = saved; }
};

class PixelEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GSConfig.UpscaleMultiplier = 1.0f;
        dev_ = std::make_unique<vktest::ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
    }
    void TearDown() override {
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
    }
    // The scene on every model that draws it; what differs from the software renderer by more than
    // `steps` in a channel, described. The hardware renderer is drawn at each of `levels`.
    std::string Compare(const std::vector<Packet>& packets, u32 psm, bool with_cpu, int steps,
                        std::initializer_list<u8> levels, const Area& area = {}) {
        const std::vector<u32> sw = OnSoftwareRenderer(packets, psm, area);
        std::string out;
        if (with_cpu)
            out += Differ(OnProgramGS(packets, psm, area), sw, psm, steps, "CPU rasterizer", area.w);
        for (u8 level : levels) {
            GSConfig.BlendingLevel = level;
            const std::string d =
                Differ(OnHardwareRenderer(packets, psm, area), sw, psm, steps, "hardware renderer", area.w);
            if (!d.empty())
                out += (out.empty() ? "" : "; ") + d + " at blending level " + std::to_string(level);
        }
        return out;
    }

    Options keep_;
    vktest::LogCapture log_;
    std::unique_ptr<vktest::ScopedDevice> dev_;
};

const char* PsmName(u32 psm) { return psm == CT32 ? "PSMCT32" : "PSMCT16"; }

// Fog blends FOGCOL into the colour by 255 - F: F 0xFF leaves the colour, F 0 gives FOGCOL; opaque and
// blended bands ((Cs - Cd) * FIX 0x40 + Cd), every band its own F. The models round the mix each its
// own way, one step apart at most.
TEST_F(PixelEnv, FogMixesFogcolByTheVertexFogValue) {
    constexpr u32 kFog[4] = {0x40, 0x00, 0xFF, 0x80};
    for (u32 psm : {CT32, CT16})
        for (u32 fogcol : {0x30A0F0u, 0x010101u, 0xFFFFFFu, 0x000000u})
            for (bool blended : {false, true}) {
                SCOPED_TRACE(testing::Message() << PsmName(psm) << ", FOGCOL " << std::hex << fogcol
                                                << (blended ? ", blended" : ", opaque"));
                std::vector<Packet> p;
                Ground(p, psm);
                p.push_back(Packet().AD({{R::FOGCOL, fogcol}, {R::ALPHA_1, Alpha(0, 1, 2, 1, 0x40)}}));
                Bands(p, R::PrimValue(6, R::kFGE | (blended ? R::kABE : 0)), kFog);
                EXPECT_EQ(Compare(p, psm, true, 1, {1, 2}), "");
            }
}

// Every equation (A, B, D of Cs, Cd, 0; C of As, Ad, FIX) with PABE: bands with As below 0x80 are
// written unblended, the others blended.
std::vector<std::pair<std::string, u64>> Equations(u32 fix) {
    const char* kName[] = {"Cs", "Cd", "0"};
    const char* kC[] = {"As", "Ad", "FIX"};
    std::vector<std::pair<std::string, u64>> rows;
    for (u32 a = 0; a < 3; a++)
        for (u32 b = 0; b < 3; b++)
            for (u32 c = 0; c < 3; c++)
                for (u32 d = 0; d < 3; d++)
                    rows.push_back({std::string("(") + kName[a] + " - " + kName[b] + ") * " + kC[c] + " + " + kName[d],
                                    Alpha(a, b, c, d, fix)});
    return rows;
}

// Sprites and triangles: a few sprites are blended in the shader at level 2 whatever the equation,
// triangles keep the host's part of an accumulating sum.
TEST_F(PixelEnv, PabeBlendsOnlyPixelsWithAlphaBitSeven) {
    constexpr u32 kNoFog[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (u32 psm : {CT32, CT16})
        for (u32 type : {6u, 4u})
            for (const auto& [name, alpha] : Equations(0x50)) {
                SCOPED_TRACE(testing::Message() << PsmName(psm) << (type == 6 ? ", sprites" : ", triangles")
                                                << ", PABE, " << name);
                std::vector<Packet> p;
                Ground(p, psm);
                p.push_back(Packet().AD({{R::ALPHA_1, alpha}, {R::PABE, 1}}));
                Bands(p, R::PrimValue(type, R::kABE), kNoFog);
                EXPECT_EQ(Compare(p, psm, true, 0, {1, 2}), "");
            }
}

// COLCLAMP off: each channel of the blend's result is taken modulo 256, below zero as above 255.
TEST_F(PixelEnv, ColclampOffWrapsEveryEquation) {
    constexpr u32 kNoFog[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (u32 psm : {CT32, CT16})
        for (u32 fix : {0x80u, 0xC0u})
            for (const auto& [name, alpha] : Equations(fix)) {
                if (fix != 0x80 && ((alpha >> 4) & 3) != 2)
                    continue;  // the second FIX only where C is FIX
                SCOPED_TRACE(testing::Message() << PsmName(psm) << ", COLCLAMP 0, " << name << ", FIX " << std::hex
                                                << fix);
                std::vector<Packet> p;
                Ground(p, psm);
                p.push_back(Packet().AD({{R::ALPHA_1, alpha}, {R::COLCLAMP, 0}}));
                Bands(p, R::PrimValue(6, R::kABE), kNoFog);
                // The run of unclamped draws ends, as a game's does before the frame is shown.
                p.push_back(Packet().AD({{R::COLCLAMP, 1}}));
                // Blending level 2: level 1 adds through the colour-clip texture, not held here.
                EXPECT_EQ(Compare(p, psm, false, 0, {2}), "");
            }
}

// A frame drawn on the GPU read back as a texture, as a full-screen copy or effect reads the frame a
// game has just drawn: the texture is 2^TW x 2^TH texels whatever the size of the frame under it, so
// texel u is the frame's pixel u, and REPEAT wraps at the texture's size. A frame of columns 8 pixels
// wide and rows 8 high, each of its own colour, is drawn, then copied texel for pixel by a sprite
// into a second buffer, or a frame wider than the texture is read with its texture repeated.
TEST_F(PixelEnv, AFrameReadAsATextureIsSampledAtTheTexturesSize) {
    struct Row {
        const char* name;
        int w, h;            // the frame drawn, in pixels
        u32 tw, th;          // the texture's TW and TH
        int copy_w, copy_h;  // the sprite that reads it, texel for pixel from (0, 0)
        u32 copy_bw = 0;     // the second buffer's width, if not the frame's
    };
    constexpr Row kRows[] = {
        {"a 640 x 448 frame read with TW 10, TH 9", 640, 448, 10, 9, 640, 448},
        {"a 128 x 64 frame read with TW 6, TH 5, repeated", 128, 64, 6, 5, 128, 64},
        {"a 64 x 64 frame read with TW 7, TH 7", 64, 64, 7, 7, 64, 64},
        // The texels beyond the frame are GS memory's, and the texture repeats at 128 x 128.
        {"a 64 x 64 frame read with TW 7, TH 7, repeated", 64, 64, 7, 7, 256, 256, 4},
    };
    constexpr u32 kCopyPage = 160;  // past the largest frame's 140 pages
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const u32 bw = static_cast<u32>(row.w / 64);
        std::vector<Packet> p;
        Packet frame;
        frame.AD({{R::FRAME_1, u64{bw} << 16},
                  {R::ZBUF_1, 0x1C0 | (u64{1} << 32)},
                  {R::TEST_1, (u64{1} << 16) | (u64{1} << 17)},  // depth test on, ALWAYS
                  {R::XYOFFSET_1, 0},
                  {R::SCISSOR_1, R::Scissor(0, 2047, 0, 2047)},
                  {R::ALPHA_1, 0},
                  {R::COLCLAMP, 1},
                  {R::PABE, 0},
                  {R::PRIM, R::PrimValue(6)}});
        for (int y = 0; y < row.h; y += 8)
            for (int x = 0; x < row.w; x += 8) {
                const u32 i = static_cast<u32>(x / 8), j = static_cast<u32>(y / 8);
                const u32 rgb = ((i * 37) & 0xFF) | (((j * 29) & 0xFF) << 8) | (((i * 11 + j * 7) & 0xFF) << 16);
                Sprite(frame, x, y, x + 8, y + 8, 0x80000000u | rgb);
            }
        p.push_back(frame);
        const u64 tex0 = u64{0} | (u64{bw} << 14) | (u64{row.tw} << 26) | (u64{row.th} << 30) | (u64{1} << 34) |
                         (u64{1} << 35);  // PSMCT32, TCC, DECAL
        Packet copy;
        const u32 copy_bw = row.copy_bw != 0 ? row.copy_bw : bw;
        copy.AD({{R::FRAME_1, u64{kCopyPage} | (u64{copy_bw} << 16)},
                 {R::TEXFLUSH, 0},
                 {R::TEX0_1, tex0},
                 {R::CLAMP_1, 0},
                 {R::TEX1_1, 0},
                 {R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                 {R::RGBAQ, Rgbaq(0x80808080)},
                 {R::UV, 0},
                 {R::XYZF2, Xyzf(0, 0, 0)},
                 {R::UV, u64{static_cast<u32>(row.copy_w * 16)} | (u64{static_cast<u32>(row.copy_h * 16)} << 16)},
                 {R::XYZF2, Xyzf(row.copy_w, row.copy_h, 0)}});
        p.push_back(copy);
        const Area area{kCopyPage * 32, copy_bw, row.copy_w, row.copy_h};
        EXPECT_EQ(Compare(p, CT32, true, 0, {2}, area), "");
    }
}

}  // namespace
}  // namespace swtest
