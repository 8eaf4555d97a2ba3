// Shared pieces of the run-time code tests: random valid selectors, a draw's global data over a GS
// memory, random vertices, and the running of a key's functions beside the reference ones.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSVertexSW.h"

#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace jittest {

using isa_native::GSDrawScanline;

// A selector with every field drawn from its valid values; the fields that pin the kind of draw
// the generator covers are left to `shape`.
inline GSScanlineSelector RandomSelector(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<u64>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    GSScanlineSelector s;
    s.fpsm = pick(3);
    s.zpsm = pick(3);
    s.ztst = 1 + pick(3);
    s.atst = pick(8);
    s.afail = pick(4);
    s.iip = pick(2);
    s.tfx = pick(5);
    s.tcc = pick(2);
    s.fst = pick(2);
    s.ltf = pick(2);
    s.fge = pick(2);
    s.date = pick(2);
    s.datm = pick(2);
    s.abe = pick(2);
    s.aba = pick(3);
    s.abb = pick(3);
    s.abc = pick(4);
    s.abd = pick(3);
    s.pabe = pick(2);
    s.aa1 = pick(2);
    s.fwrite = pick(4) != 0;
    s.ftest = pick(2);
    s.rfb = pick(2);
    s.zw = pick(2);
    s.ztest = pick(2);
    s.zoverflow = pick(2);
    s.zclamp = pick(2);
    s.wms = pick(4);
    s.wmt = pick(4);
    s.cclamp = pick(2);
    s.fba = pick(2);
    s.dthe = pick(2);
    s.prim = pick(4);
    s.tw = pick(8);
    s.mmin = pick(3);
    s.lcm = pick(2);
    s.tlu = pick(2);
    s.notest = pick(4) == 0;
    s.zequal = pick(4) == 0;
    return s;
}

// The selector as the renderer derives it: a buffer the draw neither reads nor writes keeps the
// fourth format class of the selector's start value.
inline GSScanlineSelector AsDerived(GSScanlineSelector s) {
    if (!s.fwrite && !s.ftest)
        s.fpsm = 3;
    if (!s.zw && !s.ztest)
        s.zpsm = 3;
    return s;
}

inline float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

// A GS memory with a 640-wide frame at 0 and depth 2 MiB in, and a draw's global data over it.
struct Scene {
    GSLocalMemory mem;
    GSScanlineGlobalData global;
    GIFRegFRAME FRAME;
    GIFRegZBUF ZBUF;
    alignas(16) s16 dither[4][16];  // per row: r/b words at 0, 2, 4, 6; g words at 8, 10, 12, 14
    static constexpr int kTexHeight = 64;
    // Seven levels, each as large as the widest level 0 (1024 texels) so any level's bounds fit.
    std::vector<std::vector<u32>> levels = std::vector<std::vector<u32>>(7, std::vector<u32>(1024 * kTexHeight));
    std::vector<u32> clut = std::vector<u32>(256);

    static constexpr u32 kDepthBase = 0x200000;
    static constexpr u32 kWindow = 0x4000;  // bytes of frame and of depth the spans can reach

    Scene() {
        GSVertexSW::InitStatic();
        std::mt19937 fill(99);
        for (auto& level : levels)
            for (auto& t : level)
                t = static_cast<u32>(fill());
        FRAME.FBW = 10;
        ZBUF.ZBP = 0x100;
    }

    // Global data for `sel` with masks and constants drawn from rng.
    void Prepare(GSScanlineSelector sel, std::mt19937& rng) {
        FRAME.PSM = sel.fpsm == 3 ? 0 : sel.fpsm;  // PSMCT32, PSMCT24, PSMCT16; class 3 only on an unused frame
        ZBUF.PSM = sel.zpsm == 0 ? 0 : sel.zpsm == 1 ? 1 : 2;
        global = GSScanlineGlobalData{};
        global.selector = sel;
        global.localMemory = mem.vm8;
        GSPixelOffset4* po = mem.GetPixelOffset4(FRAME, ZBUF);
        global.rowOffsets = po->row;
        global.columnOffsets = po->col;
        const u32 fm = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? static_cast<u32>(rng()) : 0;
        for (int k = 0; k < 4; k++) {
            global.frameMask.u[k] = sel.fpsm == 1 ? fm | 0xFF000000u : sel.fpsm == 2 ? 0xFFFF0000u | (fm & 0xFFFF) : fm;
            global.depthMask.u[k] = sel.zpsm == 1 ? 0xFF000000u : sel.zpsm == 2 ? 0xFFFF0000u : 0;
            global.alphaRef.u[k] = rng() & 0xFF;
        }
        for (int k = 0; k < 8; k++)
            global.blendFix.w[k] = static_cast<u16>((rng() & 0xFF) << 7);
        for (auto& row : dither)
            for (auto& w : row)
                w = static_cast<s16>(std::uniform_int_distribution<int>(-4, 3)(rng));
        global.ditherTable = dither;
        for (int k = 0; k < 4; k++) {
            global.fogRB.u[k] = (rng() & 0xFF) | ((rng() & 0xFF) << 16);
            global.fogGA.u[k] = (rng() & 0xFF) | ((rng() & 0xFF) << 16);
        }

        for (auto& c : clut)
            c = static_cast<u32>(rng());
        for (int l = 0; l < 7; l++)
            global.textures[l] = levels[static_cast<size_t>(l)].data();
        global.clut = clut.data();
        // Wrap bounds that keep every texel inside the level: repeat masks and offsets within the
        // size, or clamp bounds in order.
        const int sizes[2] = {1 << (sel.tw + 3), kTexHeight};
        for (int c = 0; c < 2; c++) {
            const int size = sizes[c];
            const bool repeat = rng() & 1;
            u16 mn, mx;
            if (repeat) {
                const int bits = std::uniform_int_distribution<int>(0, std::countr_zero(static_cast<unsigned>(size)))(rng);
                mn = static_cast<u16>((1 << bits) - 1);
                mx = static_cast<u16>(rng() & (size - 1) & ~mn);
            } else {
                mn = static_cast<u16>(std::uniform_int_distribution<int>(0, size - 1)(rng));
                mx = static_cast<u16>(std::uniform_int_distribution<int>(mn, size - 1)(rng));
            }
            for (int k = 0; k < 4; k++) {
                global.uvMin.w[4 * c + k] = mn;
                global.uvMax.w[4 * c + k] = mx;
            }
            global.uvMask.u[2 * c] = global.uvMask.u[2 * c + 1] = repeat ? 0xFFFFFFFFu : 0;
            global.uvMinMax.w[c] = mn;
            global.uvMinMax.w[2 + c] = mx;
        }
        // Levels of detail in 16.16: the next level of trilinear sampling stays below 7.
        for (int k = 0; k < 4; k++) {
            global.lodMax.f[k] = Uniform(rng, 0.0f, 5.0f * 65536.0f);
            global.lodK.f[k] = Uniform(rng, -65536.0f, 6.0f * 65536.0f);
            global.lodL.f[k] = Uniform(rng, -2.0f * 65536.0f, 2.0f * 65536.0f);
            global.lodLevel.i[k] = std::uniform_int_distribution<int>(0, 5)(rng);
            global.lodFraction.u[k] = static_cast<u32>(rng());
        }
    }

    void Randomise(std::mt19937& rng) {
        for (u32 i = 0; i < kWindow; i += 4) {
            const u32 v = static_cast<u32>(rng());
            std::memcpy(mem.vm8 + i, &v, 4);
            const u32 w = static_cast<u32>(rng());
            std::memcpy(mem.vm8 + kDepthBase + i, &w, 4);
        }
    }
    std::vector<u8> Window() const {
        std::vector<u8> w(mem.vm8, mem.vm8 + kWindow);
        w.insert(w.end(), mem.vm8 + kDepthBase, mem.vm8 + kDepthBase + kWindow);
        return w;
    }
    void Restore(const std::vector<u8>& w) {
        std::memcpy(mem.vm8, w.data(), kWindow);
        std::memcpy(mem.vm8 + kDepthBase, w.data() + kWindow, kWindow);
    }
};

inline void RandomVertex(GSVertexSW& v, std::mt19937& rng, float colourHi) {
    for (int k = 0; k < 4; k++) {
        v.position.f[k] = Uniform(rng, 0.0f, 64.0f);
        v.texCoord.f[k] = Uniform(rng, -64.0f * 65536.0f, 1100.0f * 65536.0f);
        v.color.f[k] = Uniform(rng, 0.0f, colourHi);
    }
    v.position.d[1] = Uniform(rng, 0.0f, 4.0e9f);
    v.texCoord.u[3] = static_cast<u32>(rng());
    v.texCoord.f[2] = Uniform(rng, 0.5f, 2.0f);
}

inline void RandomDerivative(GSVertexSW& d, std::mt19937& rng) {
    for (int k = 0; k < 4; k++) {
        d.texCoord.f[k] = Uniform(rng, -2.0f * 65536.0f, 2.0f * 65536.0f);
        d.color.f[k] = Uniform(rng, -400.0f, 400.0f);
        d.position.f[k] = Uniform(rng, -2.0f, 2.0f);
    }
    d.position.d[1] = Uniform(rng, -1.0e6f, 1.0e6f);
    d.texCoord.f[2] = Uniform(rng, -0.01f, 0.01f);
}

}  // namespace jittest
