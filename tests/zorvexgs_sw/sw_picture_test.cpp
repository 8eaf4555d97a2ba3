// Pictures of the reference pixel path against the program's CPU rasterizer: each scene is drawn by
// both into their own 4 MiB and the frames are compared by the edge rule (sprites with whole-pixel
// edges exactly).
#include "tests/zorvexgs_sw/sw_rig.h"

#include "gs/gs_cpu_backend.h"
#include "tools/frame_compare.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace swtest {
namespace {

// One corner as both drawing paths receive it. Positions are in whole-pixel units, and rgba holds
// red in the lowest byte and alpha in the highest.
struct Vert {
    float x, y;
    u32 rgba;
    u32 z = 0;
    float u = 0, v = 0;  // texels
    u8 fog = 0;
};

// One run of primitives sharing a state. The vertices are read in groups, two for prim 6 and three
// for any other value, and an incomplete last group is not submitted to the CPU rasterizer.
struct Draw {
    u32 prim;  // GS PRIM type: 3 triangle, 6 sprite
    std::vector<Vert> v;
    bool iip = false, tme = false, abe = false, fge = false;
    u64 alpha = 0;          // ALPHA register
    int ztst = 0;           // 0 no depth test, else ZTST (1 ALWAYS, 2 GEQUAL, 3 GREATER)
    bool zwrite = false;
    u32 tfx = 0, tcc = 0;   // with tme
};

// The draws run in list order into one frame, so later ones may blend with or be depth tested
// against earlier ones. The exact flag chooses a pixel-for-pixel comparison, while the other
// scenes are judged by the edge rule.
struct Scene {
    const char* name;
    u8 fpsm;        // frame PSM
    u8 tpsm;        // texture PSM (0xFF: none)
    bool exact;     // sprites with whole-pixel edges only
    std::vector<Draw> draws;
};

constexpr u32 kTexBlock = 0x2000;   // texture at 1 MiB
constexpr u32 kClutBlock = 0x3000;  // palette at 1.5 MiB
constexpr u32 kZbpPage = 0x100;     // depth at 2 MiB
// The width must stay equal to the FBW of 10 used below, as 10 x 64 is 640. At 32 bits the frame
// covers 10 x 14 = 140 pages, which ends below page 0x100 where depth begins.
constexpr int kW = 640, kH = 448;

// A multiplicative hash gives neighbouring texels unrelated values, so a swapped or shifted texel
// shows up in the comparison. Texel (0, 0) hashes to 0x5384540F, which gives index 0x54 in 8 bits,
// index 4 in 4 bits, and colour 0xD384540F with the top alpha bit forced on.
u32 TexelValue(int x, int y, u8 tpsm) {
    const u32 h = 0x9E3779B9u * static_cast<u32>(y * 64 + x + 7);
    switch (tpsm) {
        case 0x13: return (h >> 8) & 0xFF;  // PSMT8 index
        case 0x14: return (h >> 8) & 0x0F;  // PSMT4 index
        default: return h | 0x80000000u;
    }
}
// The XOR makes the colour channels differ from each other, so exchanged channels are noticed.
// Entry 1 is 0x25252525 before it and 0x25857515 after it.
u32 PaletteValue(int i) { return (0x01010101u * static_cast<u32>(i * 37)) ^ 0x00A05030u; }

// The scene's texture (64 x 64) and palette (256 entries, CSM1 order) uploaded into both memories.
void Upload(GSLocalMemory& mem, GSCpuBackend& cpu, u8 tpsm) {
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            const u32 v = TexelValue(x, y, tpsm);
            // The format table supplies the pixel writer, so the same loop fills colour and index
            // textures, each with its own swizzle. The buffer width of 1 means 64 pixels, the full
            // width of the texture.
            const GSLocalMemory::writePixel write = GSLocalMemory::m_psm[tpsm].writePixel;
            (mem.*write)(x, y, v, kTexBlock, 1);
            cpu.WriteVram(tpsm, kTexBlock, 1, static_cast<u32>(x), static_cast<u32>(y), v);
        }
    }
    if (tpsm == 0x13 || tpsm == 0x14) {
        const int n = tpsm == 0x13 ? 256 : 16;
        const int w = tpsm == 0x13 ? 16 : 8;
        for (int i = 0; i < n; i++) {
            // CSM1 stores entries 8-15 of every 32 after 16-23.
            const int j = tpsm == 0x13 ? ((i & ~0x18) | ((i & 0x08) << 1) | ((i & 0x10) >> 1)) : i;
            // For the 8-bit palette, entry 8 becomes j = 16 and lands at (0, 1), while entry 16
            // becomes j = 8 and lands at (8, 0). The 4-bit palette keeps its order in two rows of
            // eight.
            const int x = j % w, y = j / w;
            mem.WritePixel32(x, y, PaletteValue(i), kClutBlock, 1);
            cpu.WriteVram(0, kClutBlock, 1, static_cast<u32>(x), static_cast<u32>(y), PaletteValue(i));
        }
    }
}

// The register state for the CPU rasterizer. DrawReference sets up the same draw separately for
// the other path, so a change to a mode, address or constant here has to be made there too, or the
// two pictures differ for reasons unrelated to rasterizing.
GSDrawState CpuState(const Scene& s, const Draw& d) {
    GSDrawState st{};
    st.ctx.frame.FBP = 0;
    st.ctx.frame.FBW = 10;
    st.ctx.frame.PSM = s.fpsm;
    // Scissor bounds are inclusive, hence the last column 639 and last row 447.
    st.ctx.SCAX0 = 0, st.ctx.SCAX1 = kW - 1, st.ctx.SCAY0 = 0, st.ctx.SCAY1 = kH - 1;
    st.ctx.ZBP = kZbpPage;
    st.ctx.ZPSM = 0x30;
    st.ctx.ZMSK = d.zwrite ? 0 : 1;
    // Bit 16 enables the depth test and bits 17-18 hold its mode. A ztst of 2 gives 0x50000, and a
    // ztst of 0 leaves the enable bit clear with the mode at ALWAYS.
    st.ctx.TEST = d.ztst ? (1ull << 16) | (static_cast<u64>(d.ztst) << 17) : (1ull << 17);
    st.ctx.ALPHA = d.alpha;
    st.prim.PRIM = static_cast<u8>(d.prim);
    st.prim.IIP = d.iip, st.prim.TME = d.tme, st.prim.ABE = d.abe, st.prim.FGE = d.fge, st.prim.FST = 1;
    st.COLCLAMP = 1;
    // The fog colour is repeated in the constants of DrawReference, packed there as red with blue
    // and green on its own.
    st.FCR = 40, st.FCG = 90, st.FCB = 200;
    if (d.tme) {
        st.ctx.tex0.TBP0 = kTexBlock;
        st.ctx.tex0.TBW = 1;
        st.ctx.tex0.PSM = s.tpsm;
        // TW and TH are base-2 logarithms, so 6 stands for 64 texels.
        st.ctx.tex0.TW = 6, st.ctx.tex0.TH = 6;
        st.ctx.tex0.TCC = static_cast<u8>(d.tcc);
        st.ctx.tex0.TFX = static_cast<u8>(d.tfx);
        st.ctx.tex0.CBP = kClutBlock;
        st.ctx.tex0.CPSM = 0;
        st.ctx.tex0.CLD = 1;
        st.textureWidth = st.textureHeight = 64;
    } else {
        st.textureWidth = st.textureHeight = 1;
    }
    return st;
}

// Packs n vertices beginning at first into one primitive. The caller must make sure that first + n
// does not exceed the draw's vertex count, since nothing here checks it.
GSPrimitiveBatch CpuBatch(const Scene& s, const Draw& d, size_t first, int n) {
    GSPrimitiveBatch b{};
    b.state = CpuState(s, d);
    b.vertexCount = static_cast<u8>(n);
    for (int i = 0; i < n; i++) {
        const Vert& v = d.v[first + static_cast<size_t>(i)];
        GSBatchVertex& o = b.vertices[i];
        o.x = v.x, o.y = v.y, o.z = v.z;
        o.r = v.rgba & 0xFF, o.g = (v.rgba >> 8) & 0xFF, o.b = (v.rgba >> 16) & 0xFF, o.a = v.rgba >> 24;
        o.q = 1.0f;
        // Texture coordinates become fixed point with four fraction bits, so 64 texels is stored
        // as 1024.
        o.u = static_cast<u16>(v.u * 16.0f), o.v = static_cast<u16>(v.v * 16.0f);
        o.fog = v.fog;
    }
    return b;
}

// The least of the selector and constant derivation that these scenes need.
void DrawReference(Rig& rig, const Scene& s, const Draw& d, std::vector<u32>& linear, std::vector<u8>& indices,
                   std::vector<u32>& clut) {
    // The whole vertex list goes into one spec and is drawn by one call, whereas the CPU
    // rasterizer gets the same list one primitive at a time.
    DrawSpec spec;
    spec.primClass = d.prim == 6 ? GS_SPRITE_CLASS : GS_TRIANGLE_CLASS;
    spec.FRAME.PSM = s.fpsm;
    spec.ZBUF.ZBP = kZbpPage;
    spec.ZBUF.ZMSK = d.zwrite ? 0 : 1;
    spec.tme = d.tme;
    spec.fst = d.tme;
    spec.TEX0.TW = 6;
    spec.TEX0.TH = 6;
    for (const Vert& v : d.v) {
        GSVertex g = Vtx(v.x, v.y, v.z, v.rgba, v.fog);
        spec.vertices.push_back(WithUV(g, v.u, v.v));
    }
    const bool palette = s.tpsm == 0x13 || s.tpsm == 0x14;
    if (d.tme) {
        GIFRegTEX0 tex0;
        tex0.TBP0 = kTexBlock, tex0.TBW = 1, tex0.PSM = s.tpsm, tex0.TW = 6, tex0.TH = 6;
        tex0.CBP = kClutBlock, tex0.CPSM = 0, tex0.CLD = 1;
        GIFRegTEXA texa;
        // The texture is unswizzled into row-major arrays owned by the caller. The constants below
        // keep raw pointers into them, so they must not be resized or freed before rig.Draw has
        // returned.
        linear.assign(64 * 64, 0);
        indices.assign(64 * 64, 0);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                // Indexed formats need the raw index, which the palette turns into a colour later.
                // Direct formats are read through readTexel, which already yields a 32-bit colour.
                const GSLocalMemory::readPixel readIndex = GSLocalMemory::m_psm[s.tpsm].readPixel;
                const GSLocalMemory::readTexel readColour = GSLocalMemory::m_psm[s.tpsm].readTexel;
                if (palette)
                    indices[static_cast<size_t>(y * 64 + x)] = static_cast<u8>((rig.mem.*readIndex)(x, y, kTexBlock, 1));
                else
                    linear[static_cast<size_t>(y * 64 + x)] = (rig.mem.*readColour)(x, y, tex0, texa);
            }
        if (palette) {
            // Write loads the palette from GS memory and has to come before Read32, which expands
            // it into m_buff32. The entries are then copied, so the draw uses the caller's array
            // and not the palette object's buffer.
            rig.mem.m_clut.Write(tex0, GIFRegTEXCLUT());
            rig.mem.m_clut.Read32(tex0, texa);
            clut.assign(rig.mem.m_clut.m_buff32, rig.mem.m_clut.m_buff32 + 256);
        }
    }
    auto data = rig.Make(
        spec,
        [&](GSScanlineSelector& sel) {
            // Sprites have one flat colour, so interpolation is selected for triangles alone.
            sel.iip = spec.primClass == GS_TRIANGLE_CLASS && d.iip;
            if (d.tme) {
                sel.tfx = d.tfx;
                sel.tcc = d.tcc;
                sel.tlu = palette;
            }
            sel.cclamp = 1;
            sel.fge = d.fge;
            if (d.abe) {
                sel.abe = 1;
                sel.aba = d.alpha & 3, sel.abb = (d.alpha >> 2) & 3, sel.abc = (d.alpha >> 4) & 3,
                sel.abd = (d.alpha >> 6) & 3;
                // The blend equation can use the destination colour, so the frame has to be read
                // before it is written.
                sel.rfb = 1;
            }
            // ALWAYS passes every pixel, so modes 0 and 1 both leave the test out of the selector.
            // Only GEQUAL and GREATER need the stored depth.
            if (d.ztst >= 2) {
                sel.ztest = 1;
                sel.ztst = static_cast<u64>(d.ztst);
            }
        },
        [&](GSScanlineGlobalData& g) {
            // The pointer's element type depends on the format: one byte per texel for indices,
            // four for colours. The tlu bit set above has to agree with this choice.
            g.textures[0] = palette ? static_cast<const void*>(indices.data()) : linear.data();
            g.clut = palette ? clut.data() : nullptr;
            // FIX sits in bits 32-39 of ALPHA and is scaled by 128, so 0x80 would become 0x4000.
            // The scenes here leave it at 0 and blend by source alpha.
            for (auto& w : g.blendFix.w)
                w = static_cast<u16>(((d.alpha >> 32) & 0xFF) << 7);
            for (int k = 0; k < 4; k++) {
                g.fogRB.u[k] = 40 | (200 << 16);
                g.fogGA.u[k] = 90;
                g.uvMask.u[k] = 0xFFFFFFFFu;
            }
            for (int k = 0; k < 8; k++) {
                // The last texel index of the 64-texel texture, which has to follow any change of
                // TW or TH.
                g.uvMin.w[k] = 63;
                g.uvMax.w[k] = 0;
            }
        });
    rig.Draw(*data);
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<Scene>& Scenes() {
    static const std::vector<Scene> scenes = [] {
        const u64 blend = 0 | 1 << 2 | 0 << 4 | 1 << 6;  // (Cs - Cd) * As + Cd
        // The first sprite covers the whole frame in black. Alpha 0x80 counts as 1.0, so the third
        // sprite simply replaces what it covers. The fifth has 0xC0, or 1.5: over the third's blue
        // of 0xFF its own 0x40 gives (64 - 255) * 1.5 + 255, about -32, so the scene also depends
        // on clamping to 0.
        const std::vector<Draw> golden = {
            {6, {{0, 0, 0}, {640, 448, 0}}},
            {6, {{16, 16, 0xFF2040E0}, {300, 200, 0xFF2040E0}}},
            {6, {{200, 100, 0x80FF8000}, {500, 300, 0x80FF8000}}, false, false, true, false, blend},
            {6, {{50, 250, 0xFF10C060}, {620, 430, 0xFF10C060}}},
            {6, {{100, 50, 0xC0408020}, {600, 400, 0xC0408020}}, false, false, true, false, blend},
            {6, {{300, 300, 0x20FFFFFF}, {330, 310, 0x20FFFFFF}}, false, false, true, false, blend},
        };
        std::vector<Scene> s;
        s.push_back({"golden sprites ct32", 0x00, 0xFF, true, golden});
        s.push_back({"golden sprites ct16", 0x02, 0xFF, true, golden});
        s.push_back({"flat triangles", 0x00, 0xFF, false,
                     {{3, {{10, 10, 0xFF0000FF}, {300, 40, 0xFF0000FF}, {120, 400, 0xFF00FF00}}},
                      {3, {{600, 20, 0xFF804020}, {630, 420, 0xFF804020}, {330, 200.5f, 0xFF102030}}}}});
        // Interpolated colour and fog round differently in the two (by at most 2 per channel), so
        // those scenes stay small enough for the edge rule's share of differing pixels.
        Draw gouraud{3, {{20, 20, 0x80A06040}, {80, 24, 0x80B07050}, {36, 90, 0x80905030}}, true};
        s.push_back({"gouraud triangle", 0x00, 0xFF, false, {gouraud}});
        // A 64 x 64 pixel sprite over 64 x 64 texels samples one texel per pixel. The vertex
        // colour 0x80 is the neutral factor for modulation, so the texture's colours should come
        // through unchanged.
        Draw tex{6, {{32, 32, 0x80808080, 0, 0, 0}, {96, 96, 0x80808080, 0, 64, 64}}, false, true};
        tex.tfx = 0;
        tex.tcc = 1;
        Draw decal = tex;
        // Moved clear of the first sprite, so both texture functions remain visible in the one
        // frame.
        decal.v = {{200, 40, 0x80808080, 0, 0, 0}, {264, 104, 0x80808080, 0, 64, 64}};
        decal.tfx = 1;
        s.push_back({"textured sprites ct32", 0x00, 0x00, true, {tex, decal}});
        s.push_back({"palette 8 bit", 0x00, 0x13, true, {tex, decal}});
        s.push_back({"palette 4 bit", 0x00, 0x14, true, {tex, decal}});
        Draw fog{6, {{10, 10, 0xFF3060C0, 0, 0, 0, 0}, {60, 40, 0xFF3060C0, 0, 0, 0, 128}}};
        fog.fge = true;
        Draw fogFull = fog;
        // A fog value of 0 at both corners gives the fog colour alone, which checks that constant
        // without the vertex colour.
        fogFull.v = {{10, 100, 0xFF3060C0, 0, 0, 0, 0}, {50, 120, 0xFF3060C0, 0, 0, 0, 0}};
        s.push_back({"fog", 0x00, 0xFF, false, {fog, fogFull}});
        // The order matters for these three sprites. The first stores depth 500 without a test;
        // the second, at 200, fails where it overlaps the first and passes where depth is still 0;
        // the third, at 900, is greater than anything stored and passes everywhere.
        Draw nearFar{6, {{0, 0, 0xFF0000FF, 500}, {200, 200, 0xFF0000FF, 500}}};
        nearFar.ztst = 1;
        nearFar.zwrite = true;
        Draw behind{6, {{100, 100, 0xFF00FF00, 200}, {300, 300, 0xFF00FF00, 200}}};
        behind.ztst = 2;
        behind.zwrite = true;
        Draw front{6, {{150, 50, 0xFFFF0000, 900}, {250, 350, 0xFFFF0000, 900}}};
        front.ztst = 3;
        front.zwrite = true;
        s.push_back({"depth", 0x00, 0xFF, true, {nearFar, behind, front}});
        Draw texTri{3, {{300, 20, 0x80808080, 0, 0, 0}, {364, 20, 0x80808080, 0, 64, 0}, {300, 84, 0x80808080, 0, 0, 64}},
                     false, true};
        texTri.tfx = 1;
        texTri.tcc = 1;
        s.push_back({"textured triangle", 0x00, 0x00, false, {texTri}});
        Draw blendTri{3, {{50, 50, 0x80FFFFFF}, {400, 80, 0x80FFFFFF}, {100, 400, 0x80FFFFFF}}};
        blendTri.abe = true;
        blendTri.alpha = blend;
        // The sprites are taken from the golden list by position, so reordering that list changes
        // this scene as well.
        s.push_back({"blended triangle over sprites", 0x00, 0xFF, false, {golden[1], golden[3], blendTri}});
        return s;
    }();
    return scenes;
}

// Reads a frame through the given callback into tightly packed rows of four bytes per pixel.
// 16-bit pixels are widened first, by the same expansion for both paths, so one comparison serves
// both frame formats.
std::vector<u8> Rgba(const std::function<u32(int, int)>& read, bool is16) {
    std::vector<u8> out(static_cast<size_t>(kW * kH * 4));
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            u32 c = read(x, y);
            if (is16)
                c = GSLocalMemory::Expand16(c, GIFRegTEXA());
            std::memcpy(&out[static_cast<size_t>((y * kW + x) * 4)], &c, 4);
        }
    }
    return out;
}

TEST(SwPictures, ScenesMatchTheCpuRasterizer) {
    int failures = 0;
    const auto& scenes = Scenes();
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        Rig rig;
        // Pixels that no draw touches are compared too, so memory starts zeroed, and each scene
        // gets its own to keep earlier pictures out.
        std::vector<u8> vram(GSMem::kMemoryBytes, 0);
        GSCpuBackend cpu;
        cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
        if (s.tpsm != 0xFF)
            Upload(rig.mem, cpu, s.tpsm);
        std::vector<u32> linear, clut;
        std::vector<u8> indices;
        for (const Draw& d : s.draws) {
            if (d.tme && (s.tpsm == 0x13 || s.tpsm == 0x14))
                cpu.LoadClut(CpuState(s, d).ctx.tex0, GSTexClutReg{});
            const int n = d.prim == 6 ? 2 : 3;
            // Stepping by whole primitives leaves out an incomplete tail, and a draw without
            // vertices submits nothing.
            for (size_t i = 0; i + static_cast<size_t>(n) <= d.v.size(); i += static_cast<size_t>(n))
                cpu.Submit(CpuBatch(s, d, i, n));
            DrawReference(rig, s, d, linear, indices, clut);
        }
        // Submitted primitives must be finished before the frame is read back below.
        cpu.Sync(GSSyncReason::Finish);
        const bool is16 = s.fpsm == 0x02;
        const auto ours = Rgba(
            [&](int x, int y) {
                return is16 ? rig.mem.ReadPixel16(x, y, 0, 10) : rig.mem.ReadPixel32(x, y, 0, 10);
            },
            is16);
        const auto theirs = Rgba(
            [&](int x, int y) { return cpu.ReadVram(s.fpsm, 0, 10, static_cast<u32>(x), static_cast<u32>(y)); }, is16);
        // The images point into the two vectors without copying, so both vectors must outlive the
        // comparison. The last value is the row stride in bytes.
        const frame_compare::Image a{ours.data(), kW, kH, kW * 4}, b{theirs.data(), kW, kH, kW * 4};
        const frame_compare::Result r = frame_compare::compare(a, b);
        const bool ok = s.exact ? r.exact() : r.withinEdgeRule(static_cast<u64>(kW) * kH);
        if (!ok) {
            // The failure is not fatal, so the remaining scenes still run and the closing line
            // reports the full count.
            failures++;
            ADD_FAILURE() << "differing " << r.differing << " outside " << r.outside << " first at " << r.firstX << ","
                          << r.firstY;
        }
    }
    std::printf("reference path against the CPU rasterizer: %zu scenes, %d failures\n", scenes.size(), failures);
}

}  // namespace
}  // namespace swtest
