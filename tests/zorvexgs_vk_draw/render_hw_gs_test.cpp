// Hardware draws against the program's CPU rasterizer: each case is one GS draw, sent as GIF
// packets to the program's GS over a 64 x 64 frame, and the same draw as a GSHWDrawConfig through
// RenderHW on lavapipe over the same starting picture. Without filtering and without hardware
// blending the pictures must be equal byte for byte; hardware blending rounds where the GS
// truncates, so those pictures may differ by one.
#include "draw_kit.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <algorithm>

using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Cfg = GSHWDrawConfig;
constexpr int kSize = 64;
constexpr u32 kTexBlock = 0x1000;  // block of the sampled texture in GS memory

enum : u8 {
    REG_PRIM = 0x00, REG_RGBAQ = 0x01, REG_ST = 0x02, REG_FOG = 0x0A, REG_FOGCOL = 0x3D, REG_UV = 0x03, REG_XYZ2 = 0x05, REG_TEX0_1 = 0x06, REG_CLAMP_1 = 0x08,
    REG_TEX1_1 = 0x14, REG_XYOFFSET_1 = 0x18, REG_PRMODECONT = 0x1A, REG_TEXA = 0x3B, REG_SCISSOR_1 = 0x40,
    REG_ALPHA_1 = 0x42, REG_DIMX = 0x44, REG_DTHE = 0x45, REG_COLCLAMP = 0x46, REG_TEST_1 = 0x47, REG_PABE = 0x49,
    REG_FBA_1 = 0x4A, REG_FRAME_1 = 0x4C, REG_ZBUF_1 = 0x4E,
};

enum : u32 { SEL_CS = 0, SEL_CD = 1, SEL_ZERO = 2, SEL_AS = 0, SEL_AD = 1, SEL_FIX = 2 };

// One sprite; UVs in texels when the draw is textured.
struct Sprite {
    int x0, y0, x1, y1;
    u32 rgba;
    int u0 = 0, v0 = 0;
};

// The GS side of a case: the registers that differ from a plain untextured draw.
struct GsDraw {
    std::vector<Sprite> sprites;
    u32 psm = 0;  // PSMCT32 or PSMCT16 (2)
    u32 fbmsk = 0;
    bool abe = false;
    u32 a = 0, b = 0, c = 0, d = 0, fix = 0;
    bool colclamp = true;
    bool pabe = false;
    bool fba = false;
    bool date = false;
    u32 datm = 0;
    bool ate = false;
    u32 atst = 0, aref = 0, afail = 0;
    bool dthe = false;
    s8 dimx[4][4] = {};
    bool tme = false;
    u32 tbp = kTexBlock;  // the texture's block; 0 samples the frame itself
    bool indexed = false;  // an 8-bit texture of Index() through the palette of PaletteColour()
    bool st = false;         // texture coordinates as S and T (Q = 1) instead of UV
    bool fge = false;        // fog of `fog` towards FOGCOL `fogcol`
    u32 fog = 0, fogcol = 0;
    u32 ztst = 1;            // ALWAYS; GEQUAL 2, GREATER 3 against a depth buffer of `zclear`
    u32 zclear = 0;
    std::vector<u32> z;      // per sprite
    bool sixteen = false;  // a PSMCT16 texture of Texel16() with TEXA
    u32 ta0 = 0, ta1 = 0;
    bool aem = false;
};


constexpr u32 kClutBlock = 0x2000;
u8 Index(int x, int y) { return static_cast<u8>(x * 5 + y * 11); }
u32 PaletteColour(u32 i) { return (i * 3 & 0xFF) | (255 - i) << 8 | (i * 7 & 0xFF) << 16 | i << 24; }

u32 Background(int x, int y) {
    const u32 r = static_cast<u32>(x * 4) & 0xFF, g = static_cast<u32>(y * 4) & 0xFF;
    const u32 b = static_cast<u32>(255 - x * 2 - y) & 0xFF, a = static_cast<u32>(x * 7 + y * 3) & 0xFF;
    return r | g << 8 | b << 16 | a << 24;
}

u32 Texel(int x, int y) {
    const u32 r = static_cast<u32>(x * 3 + 17) & 0xFF, g = static_cast<u32>(y * 5 + 3) & 0xFF;
    const u32 b = static_cast<u32>(x ^ y) * 4 & 0xFF, a = static_cast<u32>(x * 9 + y * 5) & 0xFF;
    return r | g << 8 | b << 16 | a << 24;
}

// 16-bit pixels as the hardware renderer keeps them in an RGBA8 texture: 5 bits per channel
// shifted up, the alpha bit as 128.
u32 Expand16(u32 v) {
    return ((v & 0x1F) << 3) | (((v >> 5) & 0x1F) << 11) | (((v >> 10) & 0x1F) << 19) | ((v & 0x8000) ? 0x80u << 24 : 0);
}
u32 Pack16(u32 c) {
    return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | ((c >> 31) ? 0x8000u : 0u);
}

// 16-bit texels, every fifth one black, half with the alpha bit.
u32 Texel16(int x, int y) {
    if ((x + y) % 5 == 0) return (x & 1) ? 0x8000u : 0u;
    return Pack16(Texel(x, y));
}

// The picture the program's GS draws, as 32-bit pixels (16-bit frames expanded).
std::vector<u32> CpuPicture(const GsDraw& g) {
    std::vector<u8> vram(0x400000, 0);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(vram.data(), static_cast<u32>(vram.size()), &regs);
    gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            const u32 bg = Background(x, y);
            gs.WriteVram(g.psm, 0, 1, static_cast<u32>(x), static_cast<u32>(y), g.psm == 2 ? Pack16(bg) : bg);
            // The other texture forms share the texture's place in memory: one of them is written.
            if (g.indexed)
                gs.WriteVram(0x13, g.tbp, 1, static_cast<u32>(x), static_cast<u32>(y), Index(x, y));
            else if (g.sixteen)
                gs.WriteVram(0x02, g.tbp, 1, static_cast<u32>(x), static_cast<u32>(y), Texel16(x, y));
            else
                gs.WriteVram(0, kTexBlock, 1, static_cast<u32>(x), static_cast<u32>(y), Texel(x, y));
        }
    // The palette as the GS keeps 256 32-bit entries (CSM1): 16 x 16, index bits 3 and 4 swapped.
    if (g.indexed)
        for (u32 i = 0; i < 256; i++) {
            const u32 x = (i & 7) | ((i & 0x10) >> 1), y = (i >> 4 & ~1u) | ((i >> 3) & 1);
            gs.WriteVram(0, kClutBlock, 1, x, y, PaletteColour(i));
        }

    std::vector<std::pair<u8, u64>> w;
    w.push_back({REG_FRAME_1, 1ull << 16 | u64{g.psm} << 24 | u64{g.fbmsk} << 32});
    // PSMZ32 at page 0x60, never written.
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) gs.WriteVram(0x30, 0x60 * 32, 1, static_cast<u32>(x), static_cast<u32>(y), g.zclear);
    w.push_back({REG_ZBUF_1, 0x60ull | 1ull << 32});
    w.push_back({REG_SCISSOR_1, u64{kSize - 1} << 16 | u64{kSize - 1} << 48});
    w.push_back({REG_XYOFFSET_1, 0});
    w.push_back({REG_PRMODECONT, 1});
    w.push_back({REG_TEST_1, (g.ate ? 1ull : 0) | u64{g.atst} << 1 | u64{g.aref} << 4 | u64{g.afail} << 12 |
                                 (g.date ? 1ull << 14 : 0) | u64{g.datm} << 15 | 1ull << 16 | u64{g.ztst} << 17});
    w.push_back({REG_ALPHA_1, u64{g.a} | u64{g.b} << 2 | u64{g.c} << 4 | u64{g.d} << 6 | u64{g.fix} << 32});
    w.push_back({REG_COLCLAMP, g.colclamp ? 1u : 0u});
    w.push_back({REG_FOGCOL, g.fogcol});
    w.push_back({REG_PABE, g.pabe ? 1u : 0u});
    w.push_back({REG_FBA_1, g.fba ? 1u : 0u});
    w.push_back({REG_DTHE, g.dthe ? 1u : 0u});
    u64 dimx = 0;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) dimx |= u64{static_cast<u32>(g.dimx[r][c]) & 7u} << (r * 16 + c * 4);
    w.push_back({REG_DIMX, dimx});
    // 64 x 64 PSMCT32, decal, alpha from the texture; nearest filtering; clamped.
    w.push_back({REG_TEXA, u64{g.ta0} | (g.aem ? 1ull << 15 : 0) | u64{g.ta1} << 32});
    const u64 tex_psm = g.indexed ? 0x13 : (g.sixteen ? 0x02 : 0), clut = g.indexed ? u64{kClutBlock} << 37 | 1ull << 61 : 0;
    w.push_back({REG_TEX0_1, u64{g.tbp} | 1ull << 14 | tex_psm << 20 | 6ull << 26 | 6ull << 30 | 1ull << 34 |
                                 1ull << 35 | clut});
    w.push_back({REG_TEX1_1, 0});
    w.push_back({REG_CLAMP_1, 1u | 1u << 2});
    for (size_t n = 0; n < g.sprites.size(); n++) {
        const Sprite& s = g.sprites[n];
        const u64 z = n < g.z.size() ? u64{g.z[n]} << 32 : 0;
        w.push_back({REG_PRIM, 6u | (g.tme ? 1u << 4 : 0u) | (g.fge ? 1u << 5 : 0u) | (g.abe ? 1u << 6 : 0u) |
                                   (g.st ? 0u : 1u << 8)});
        w.push_back({REG_FOG, u64{g.fog} << 56});
        w.push_back({REG_RGBAQ, u64{s.rgba} | u64{0x3F800000u} << 32});
        const int du = s.x1 - s.x0, dv = s.y1 - s.y0;
        const auto st = [](int u, int v) {
            const float fs = static_cast<float>(u) / kSize, ft = static_cast<float>(v) / kSize;
            u32 bs, bt;
            std::memcpy(&bs, &fs, 4);
            std::memcpy(&bt, &ft, 4);
            return u64{bs} | u64{bt} << 32;
        };
        if (g.st) w.push_back({REG_ST, st(s.u0, s.v0)});
        w.push_back({REG_UV, u64(s.u0 * 16) | u64(s.v0 * 16) << 16});
        w.push_back({REG_XYZ2, u64(s.x0 * 16) | u64(s.y0 * 16) << 16 | z});
        if (g.st) w.push_back({REG_ST, st(s.u0 + du, s.v0 + dv)});
        w.push_back({REG_UV, u64((s.u0 + du) * 16) | u64((s.v0 + dv) * 16) << 16});
        w.push_back({REG_XYZ2, u64(s.x1 * 16) | u64(s.y1 * 16) << 16 | z});
    }
    std::vector<u64> q;
    q.push_back(u64{w.size()} | 1ull << 15 | 1ull << 60);  // PACKED, EOP, one A+D descriptor
    q.push_back(0xE);
    for (const auto& [reg, value] : w) {
        q.push_back(value);
        q.push_back(reg);
    }
    gs.processGIFPacket(reinterpret_cast<const u8*>(q.data()), static_cast<u32>(q.size() * 8), 3);

    std::vector<u32> out(size_t{kSize} * kSize);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            const u32 v = gs.ReadVram(g.psm, 0, 1, static_cast<u32>(x), static_cast<u32>(y));
            out[size_t(y) * kSize + x] = g.psm == 2 ? Expand16(v) : v;
        }
    return out;
}

// The same draw by the GS's formulas, for the two features the program's rasterizer leaves out:
// COLCLAMP off (sums keep their low 8 bits) and DTHE (the DIMX entry added before a 16-bit frame
// keeps five bits). Only plain sprites with an optional blend.
std::vector<u32> FormulaPicture(const GsDraw& g) {
    std::vector<u32> out(size_t{kSize} * kSize);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            out[size_t(y) * kSize + x] = g.psm == 2 ? Expand16(Pack16(Background(x, y))) : Background(x, y);
    for (const Sprite& s : g.sprites)
        for (int y = s.y0; y < s.y1; y++)
            for (int x = s.x0; x < s.x1; x++) {
                u32& px = out[size_t(y) * kSize + x];
                const int as = static_cast<int>(s.rgba >> 24), ad = static_cast<int>(px >> 24);
                const int cv = g.c == SEL_AS ? as : g.c == SEL_AD ? ad : static_cast<int>(g.fix);
                u32 res = static_cast<u32>(as) << 24;
                for (int ch = 0; ch < 3; ch++) {
                    const int cs = static_cast<int>((s.rgba >> (8 * ch)) & 0xFF), cd = static_cast<int>((px >> (8 * ch)) & 0xFF);
                    const auto pick = [&](u32 sel) { return sel == SEL_CS ? cs : sel == SEL_CD ? cd : 0; };
                    int v = g.abe ? ((pick(g.a) - pick(g.b)) * cv >> 7) + pick(g.d) : cs;
                    if (g.dthe) v += g.dimx[y & 3][x & 3];
                    v = g.colclamp ? std::clamp(v, 0, 255) : (v & 0xFF);
                    res |= static_cast<u32>(v) << (8 * ch);
                }
                px = g.psm == 2 ? Expand16(Pack16(res)) : res;
            }
    return out;
}

// One GS vertex record as the hardware renderer streams it.
struct Vertex {
    float s, t;
    u8 r, g, b, a;
    float q;
    u16 x, y;  // 1/16 pixel
    u32 z;
    u16 u, v;  // 1/16 texel
    u32 fog;
};
static_assert(sizeof(Vertex) == 32);

// The hardware side of a case: the sprites as triangle pairs and the configuration of a plain
// untextured draw, which each case then adjusts.
struct HwDraw {
    std::vector<Vertex> vertices;
    std::vector<u16> indices;
    std::vector<u64> batches;  // two triangles per sprite
    Cfg cfg;

    HwDraw(const GsDraw& g, GSTexture* rt) {
        for (size_t n = 0; n < g.sprites.size(); n++) {
            const Sprite& s = g.sprites[n];
            const u16 base = static_cast<u16>(vertices.size());
            for (int i = 0; i < 4; i++) {
                Vertex v = {};
                v.r = s.rgba & 0xFF, v.g = (s.rgba >> 8) & 0xFF, v.b = (s.rgba >> 16) & 0xFF, v.a = s.rgba >> 24;
                v.q = 1.0f;
                v.z = n < g.z.size() ? g.z[n] : 0;
                v.fog = g.fog;
                v.x = static_cast<u16>(((i & 1) ? s.x1 : s.x0) * 16);
                v.y = static_cast<u16>(((i & 2) ? s.y1 : s.y0) * 16);
                v.u = static_cast<u16>((s.u0 + ((i & 1) ? s.x1 - s.x0 : 0)) * 16);
                v.v = static_cast<u16>((s.v0 + ((i & 2) ? s.y1 - s.y0 : 0)) * 16);
                v.s = static_cast<float>(v.u) / (16.0f * kSize);
                v.t = static_cast<float>(v.v) / (16.0f * kSize);
                vertices.push_back(v);
            }
            for (u16 i : {0, 1, 2, 1, 2, 3}) indices.push_back(static_cast<u16>(base + i));
            batches.push_back(2);
        }
        batches.push_back(0);
        cfg.render_target = rt;
        cfg.topology = Cfg::Topology::Triangle;
        cfg.vertices = vertices.data();
        cfg.vertex_count = static_cast<u32>(vertices.size());
        cfg.indices = indices.data();
        cfg.index_count = static_cast<u32>(indices.size());
        cfg.indices_per_prim = 3;
        cfg.scissor = GSVector4i(0, 0, kSize, kSize);
        GSVector4i area(kSize, kSize, 0, 0);
        for (const Sprite& s : g.sprites)
            area = GSVector4i(std::min(area.left, s.x0), std::min(area.top, s.y0), std::max(area.right, s.x1),
                              std::max(area.bottom, s.y1));
        cfg.drawarea = area;
        cfg.samplearea = cfg.scissor;
        cfg.ps.tfx = 4;
        cfg.ps.no_color1 = 1;
        cfg.depth = Cfg::DepthStencilSelector(1);  // always, no writes
        // GS pixel x is covered when its centre lies in the primitive: the half pixel moves the
        // host's sample point onto the GS's.
        const float scale = 2.0f / static_cast<float>(kSize * 16);
        cfg.cb_vs.vertex_scale = GSVector2T<float>(scale, scale);
        cfg.cb_vs.vertex_offset = GSVector2T<float>(1.0f - 1.0f / kSize, 1.0f - 1.0f / kSize);
        cfg.cb_vs.texture_scale = GSVector2T<float>(1.0f / (16.0f * kSize), 1.0f / (16.0f * kSize));
        cfg.cb_vs.max_depth = 0xFFFFFFFFu;
        if (g.tme) {
            cfg.vs.tme = 1;
            cfg.vs.fst = !g.st;
            cfg.ps.fst = !g.st;
            cfg.ps.tfx = 1;  // decal
            cfg.ps.tcc = 1;
            // The texture is its source's own size, as the sampler set-up says of such a source.
            cfg.cb_ps.STScale = GSVector2T<float>{1.0f, 1.0f};
        }
        if (g.psm == 2) cfg.ps.dst_fmt = 2;
        cfg.ps.fba = g.fba;
    }
};

// Makes the textures of a case on the device, draws it and reads the target back.
struct HwScene {
    GSDeviceVK* d;
    std::unique_ptr<GSTexture> rt, tex, ds;
    HwScene(GSDeviceVK* dev, bool sixteen) : d(dev) {
        rt.reset(d->CreateSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, kSize, kSize, 1,
                                  GSTexture::Format::Color));
        tex.reset(d->CreateSurface(TextureUsage::Texture, kSize, kSize, 1, GSTexture::Format::Color));
        ds.reset(d->CreateSurface(TextureUsage::DepthStencil | TextureUsage::Feedback, kSize, kSize, 1,
                                  GSTexture::Format::DepthStencil));
        std::vector<u32> bg(size_t{kSize} * kSize), tx(size_t{kSize} * kSize);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                bg[size_t(y) * kSize + x] = sixteen ? Expand16(Pack16(Background(x, y))) : Background(x, y);
                tx[size_t(y) * kSize + x] = Texel(x, y);
            }
        rt->Update(rt->GetRect(), bg.data(), kSize * 4);
        tex->Update(tex->GetRect(), tx.data(), kSize * 4);
        d->ClearDepth(ds.get(), 0.0f);
    }
    std::vector<u32> Picture() {
        const std::vector<u8> bytes = Readback(rt.get(), rt->GetRect());
        std::vector<u32> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
};

// Differences above `tolerance` in any channel, the first few reported.
int Compare(const std::vector<u32>& got, const std::vector<u32>& want, int tolerance) {
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) return -1;
    int bad = 0;
    for (size_t i = 0; i < got.size(); i++)
        for (int ch = 0; ch < 4; ch++) {
            const int g = static_cast<int>((got[i] >> (8 * ch)) & 0xFF), w = static_cast<int>((want[i] >> (8 * ch)) & 0xFF);
            if (std::abs(g - w) > tolerance) {
                if (bad++ < 4)
                    ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") channel " << ch << ": " << g
                                  << " want " << w;
            }
        }
    return bad;
}

// The selector and blend of a GS blend equation in its two device forms.
void ShaderBlend(Cfg& cfg, const GsDraw& g) {
    cfg.ps.blend_a = g.a;
    cfg.ps.blend_b = g.b;
    cfg.ps.blend_c = g.c;
    cfg.ps.blend_d = g.d;
    cfg.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(g.fix) / 128.0f;
    cfg.require_one_barrier = true;
}

void HardwareBlend(Cfg& cfg, const GsDraw& g, u32 blend_hw) {
    const GSDevice::HWBlend& e = GSDevice::GetBlend(((g.a * 3 + g.b) * 3 + g.c) * 3 + g.d);
    cfg.blend = Cfg::BlendState(true, e.src, e.dst, e.op, Cfg::CONST_ONE, Cfg::CONST_ZERO, g.c == SEL_FIX,
                                static_cast<u8>(g.fix));
    const auto second = [](u8 f) { return f == Cfg::SRC1_COLOR || f == Cfg::INV_SRC1_COLOR || f == Cfg::SRC1_ALPHA ||
                                          f == Cfg::INV_SRC1_ALPHA; };
    cfg.ps.no_color1 = !(second(e.src) || second(e.dst));
    cfg.ps.blend_c = g.c;  // the second output carries As or FIX
    cfg.ps.blend_hw = blend_hw;
    cfg.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(g.fix) / 128.0f;
}

}  // namespace

// Every GS blend equation drawn by the shader equals the GS; the hardware forms, where the host
// blend can express the equation, are within one of it.
TEST(VkRenderHWAgainstGS, BlendFormsMatchTheCpuRasterizer) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const struct {
        const char* name;
        u32 a, b, c, d, fix;
        u32 colour;
        bool hardware;
        u32 blend_hw;
    } cases[] = {
        {"(Cs - Cd) * As + Cd", SEL_CS, SEL_CD, SEL_AS, SEL_CD, 0, 0x40C06020u, true, 0},
        {"(Cs - Cd) * FIX + Cd", SEL_CS, SEL_CD, SEL_FIX, SEL_CD, 0x60, 0x10C06020u, true, 0},
        {"(Cs - 0) * As + Cd", SEL_CS, SEL_ZERO, SEL_AS, SEL_CD, 0, 0x40C06020u, true, 0},
        {"(Cs - Cd) * As + 0", SEL_CS, SEL_CD, SEL_AS, SEL_ZERO, 0, 0x60C06020u, true, 0},
        {"(Cd - 0) * As + Cd", SEL_CD, SEL_ZERO, SEL_AS, SEL_CD, 0, 0x20C06020u, true, 1},
        {"(0 - Cd) * As + Cd", SEL_ZERO, SEL_CD, SEL_AS, SEL_CD, 0, 0x40C06020u, true, 0},
        {"(Cs - 0) * Ad + Cd", SEL_CS, SEL_ZERO, SEL_AD, SEL_CD, 0, 0x40603010u, true, 3},
        {"(Cs - Cd) * Ad + Cd", SEL_CS, SEL_CD, SEL_AD, SEL_CD, 0, 0x40C06020u, false, 0},
        {"(Cd - Cs) * As + Cs", SEL_CD, SEL_CS, SEL_AS, SEL_CS, 0, 0xC0C06020u, false, 0},
        {"(Cd - Cs) * FIX + 0", SEL_CD, SEL_CS, SEL_FIX, SEL_ZERO, 0xA0, 0x40306020u, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsDraw g;
        g.sprites = {{8, 8, 56, 40, c.colour}};
        g.abe = true;
        g.a = c.a, g.b = c.b, g.c = c.c, g.d = c.d, g.fix = c.fix;
        const std::vector<u32> want = CpuPicture(g);
        for (const bool hardware : {false, true}) {
            if (hardware && !c.hardware) continue;
            SCOPED_TRACE(hardware ? "hardware blend" : "shader blend");
            HwScene scene(dev.get(), false);
            HwDraw h(g, scene.rt.get());
            if (hardware)
                HardwareBlend(h.cfg, g, c.blend_hw);
            else
                ShaderBlend(h.cfg, g);
            dev->RenderHW(h.cfg);
            EXPECT_EQ(Compare(scene.Picture(), want, hardware ? 1 : 0), 0);
        }
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// PABE leaves pixels whose source alpha lacks bit 7 unblended; COLCLAMP off wraps the shader's
// sums to 8 bits.
TEST(VkRenderHWAgainstGS, ShaderBlendKeepsPerPixelAlphaAndWrapsWithoutClamp) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const struct {
        const char* name;
        bool pabe, colclamp;
        std::vector<Sprite> sprites;
    } cases[] = {
        {"PABE", true, true, {{8, 8, 30, 40, 0x40C06020u}, {30, 8, 56, 40, 0xC0C06020u}}},
        {"wrap", false, false, {{8, 8, 56, 40, 0x80C0E0F0u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsDraw g;
        g.sprites = c.sprites;
        g.abe = true;
        g.pabe = c.pabe;
        g.colclamp = c.colclamp;
        g.a = SEL_CS, g.b = SEL_ZERO, g.c = SEL_AS, g.d = SEL_CD;
        const std::vector<u32> want = c.colclamp ? CpuPicture(g) : FormulaPicture(g);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        ShaderBlend(h.cfg, g);
        h.cfg.ps.pabe = c.pabe;
        h.cfg.ps.colclip = !c.colclamp;
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// The destination-alpha test in each of the device's forms. Two overlapping sprites show what the
// set-up pass alone gets wrong: the first sprite flips the tested bit under the second.
TEST(VkRenderHWAgainstGS, DestinationAlphaFormsMatchTheCpuRasterizer) {
    LogCapture log;
    // Framebuffer fetch leaves the device without a stencil buffer, which the stencil forms need.
    vktest::DeviceOptions o;
    o.device.disable_framebuffer_fetch = true;
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    ASSERT_TRUE(dev->Features().stencil_buffer);
    const std::vector<Sprite> one = {{8, 8, 56, 40, 0x80406080u}};
    const std::vector<Sprite> flip_on = {{8, 8, 40, 40, 0xFF406080u}, {24, 20, 56, 56, 0x00C0E020u}};
    const std::vector<Sprite> flip_off = {{8, 8, 40, 40, 0x10406080u}, {24, 20, 56, 56, 0x90C0E020u}};
    using DA = Cfg::DestinationAlphaMode;
    const struct {
        const char* name;
        DA mode;
        u32 datm;
        const std::vector<Sprite>* sprites;
        bool fba;
    } cases[] = {
        {"Stencil DATM0", DA::Stencil, 0, &one, false},
        {"Stencil DATM1", DA::Stencil, 1, &one, false},
        {"PrimIDTracking DATM0", DA::PrimIDTracking, 0, &flip_on, false},
        {"PrimIDTracking DATM1", DA::PrimIDTracking, 1, &flip_off, false},
        {"Full DATM0", DA::Full, 0, &flip_on, false},
        {"Full DATM1", DA::Full, 1, &flip_off, false},
        {"StencilOne DATM0 with FBA", DA::StencilOne, 0, &flip_off, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsDraw g;
        g.sprites = *c.sprites;
        g.date = true;
        g.datm = c.datm;
        g.fba = c.fba;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        Cfg& cfg = h.cfg;
        cfg.destination_alpha = c.mode;
        cfg.datm = static_cast<Cfg::SetDATM>(c.datm);
        switch (c.mode) {
            case DA::Stencil:
                cfg.depth_stencil = scene.ds.get();
                cfg.depth.date = 1;
                break;
            case DA::StencilOne:
                // Every pixel written once: the stencil starts at one and the first write zeroes it,
                // the shader tests the alpha the draw started from.
                cfg.depth_stencil = scene.ds.get();
                cfg.depth.date = 1;
                cfg.depth.date_one = 1;
                cfg.ps.date = 5 + c.datm;
                cfg.require_one_barrier = true;
                break;
            case DA::PrimIDTracking:
                cfg.ps.date = 1 + c.datm;
                break;
            default:
                cfg.ps.date = 5 + c.datm;
                cfg.require_full_barrier = true;
                cfg.barrier_batches = h.batches.data();
                break;
        }
        dev->RenderHW(cfg);
        if (c.mode == DA::PrimIDTracking) {
            EXPECT_EQ(cfg.ps.date, 3u);
        }
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// FBMSK keeps the masked bits of each channel; the shader reads them from the target.
TEST(VkRenderHWAgainstGS, FrameMaskKeepsTheMaskedBits) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x5AC36699u}};
    g.fbmsk = 0x0F00F0F0u;
    const std::vector<u32> want = CpuPicture(g);
    HwScene scene(dev.get(), false);
    HwDraw h(g, scene.rt.get());
    h.cfg.ps.fbmask = 1;
    h.cfg.cb_ps.FbMask = GSVector4i(0xF0, 0xF0, 0x00, 0x0F);
    h.cfg.require_one_barrier = true;
    dev->RenderHW(h.cfg);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// COLCLAMP off with a hardware blend: the draw goes into the 16-bit colour-clip target, converted
// from the target first, and is resolved back with its sums wrapped to 8 bits.
TEST(VkRenderHWAgainstGS, ColourClipConvertsDrawsAndResolves) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x80C09060u}};
    g.abe = true;
    g.colclamp = false;
    g.a = SEL_CS, g.b = SEL_ZERO, g.c = SEL_FIX, g.d = SEL_CD, g.fix = 0x80;
    const std::vector<u32> want = FormulaPicture(g);
    HwScene scene(dev.get(), false);
    HwDraw h(g, scene.rt.get());
    HardwareBlend(h.cfg, g, 0);
    h.cfg.ps.colclip_hw = 1;
    h.cfg.colclip_mode = Cfg::ColClipMode::ConvertAndResolve;
    dev->RenderHW(h.cfg);
    EXPECT_EQ(h.cfg.colclip_mode, Cfg::ColClipMode::NoModify);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);

    // Nothing is left behind: the next plain draw lands in the target itself.
    GsDraw plain;
    plain.sprites = {{0, 0, 4, 4, 0xFF0000FFu}};
    HwDraw p(plain, scene.rt.get());
    dev->RenderHW(p.cfg);
    const std::vector<u32> after = scene.Picture();
    EXPECT_EQ(after[0], 0xFF0000FFu);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A run of COLCLAMP-off draws shares one colour-clip target: the first converts the target into
// it, the ones that follow draw into it, and the one that resolves writes all of them back. An
// early resolve writes the run back before its draw, which then lands in the target itself.
TEST(VkRenderHWAgainstGS, ColourClipLivesAcrossARunOfDraws) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    using CCM = Cfg::ColClipMode;
    const Sprite a = {8, 8, 40, 30, 0x80C09060u}, b = {24, 20, 56, 48, 0x80A0B0C0u}, c = {4, 36, 30, 60, 0x8070F0E0u};
    const struct {
        const char* name;
        std::vector<CCM> modes;
    } cases[] = {
        {"convert, draw, resolve", {CCM::ConvertOnly, CCM::NoModify, CCM::ResolveOnly}},
        {"convert and resolve each", {CCM::ConvertAndResolve, CCM::ConvertAndResolve, CCM::ConvertAndResolve}},
        {"convert, draw, early resolve", {CCM::ConvertOnly, CCM::NoModify, CCM::EarlyResolve}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        GsDraw g;
        g.sprites = {a, b, c};
        g.abe = true;
        g.colclamp = false;
        g.a = SEL_CS, g.b = SEL_ZERO, g.c = SEL_FIX, g.d = SEL_CD, g.fix = 0x80;
        std::vector<u32> want = FormulaPicture(g);
        if (cs.modes.back() == CCM::EarlyResolve) {
            // The last draw is no longer in the run: the target's 8-bit blend clamps its sums.
            GsDraw first = g;
            first.sprites = {a, b};
            const std::vector<u32> run = FormulaPicture(first);
            for (int y = c.y0; y < c.y1; y++)
                for (int x = c.x0; x < c.x1; x++) {
                    u32& px = want[size_t(y) * kSize + x];
                    const u32 cd = run[size_t(y) * kSize + x];
                    u32 out = c.rgba & 0xFF000000u;
                    for (int ch = 0; ch < 3; ch++) {
                        const u32 v = std::min(((c.rgba >> (8 * ch)) & 0xFF) + ((cd >> (8 * ch)) & 0xFF), 255u);
                        out |= v << (8 * ch);
                    }
                    px = out;
                }
        }
        HwScene scene(dev.get(), false);
        GSVector4i update_area;
        for (size_t i = 0; i < 3; i++) {
            GsDraw one = g;
            one.sprites = {g.sprites[i]};
            HwDraw h(one, scene.rt.get());
            HardwareBlend(h.cfg, one, 0);
            const CCM mode = cs.modes[i];
            h.cfg.ps.colclip_hw = mode != CCM::EarlyResolve;
            h.cfg.colclip_mode = mode;
            if (i > 0) h.cfg.colclip_update_area = update_area;
            dev->RenderHW(h.cfg);
            update_area = h.cfg.colclip_update_area;
        }
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// ATST GEQUAL with AFAIL RGB_ONLY in each of the device's forms: two passes (the passing texels,
// then the failing ones without alpha), one pass whose alpha follows the second output through the
// blend, and one pass that keeps the target's alpha read in the shader.
TEST(VkRenderHWAgainstGS, AlphaTestFormsWriteWhatAfailKeeps) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x80808080u, 3, 5}};
    g.tme = true;
    g.ate = true;
    g.atst = 5;  // GEQUAL
    g.aref = 0x80;
    g.afail = 3;  // RGB_ONLY
    const std::vector<u32> want = CpuPicture(g);
    enum class Form { TwoPasses, SecondOutput, ReadTarget };
    const struct {
        const char* name;
        Form form;
    } cases[] = {{"two passes", Form::TwoPasses},
                 {"alpha through the second output", Form::SecondOutput},
                 {"target alpha read in the shader", Form::ReadTarget}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        Cfg& cfg = h.cfg;
        cfg.texture = scene.tex.get();
        const float e = 1.0f / 32768.0f;
        cfg.ps.atst = 2;  // GEQUAL
        cfg.cb_ps.FogColor_AREF.w = 128.0f - e;
        switch (c.form) {
            case Form::TwoPasses:
                cfg.alpha_second_pass.enable = 1;
                cfg.alpha_second_pass.ps = cfg.ps;
                cfg.alpha_second_pass.ps.atst = 1;  // LEQUAL 127.5: alpha below 128
                cfg.alpha_second_pass.ps_aref = 127.5f;
                cfg.alpha_second_pass.colormask = Cfg::ColorMaskSelector(0x7);
                cfg.alpha_second_pass.dss = cfg.depth;
                break;
            case Form::SecondOutput:
                cfg.ps.afail = 4;  // RGB_ONLY_DSB
                cfg.ps.no_color1 = 0;
                cfg.blend = Cfg::BlendState(true, Cfg::CONST_ONE, Cfg::CONST_ZERO, Cfg::OP_ADD, Cfg::SRC1_ALPHA,
                                            Cfg::INV_SRC1_ALPHA, false, 0);
                break;
            case Form::ReadTarget:
                cfg.ps.afail = 3;  // RGB_ONLY
                cfg.require_one_barrier = true;
                break;
        }
        dev->RenderHW(cfg);
        // The second pass's reference is in the constants it drew with.
        if (c.form == Form::TwoPasses) {
            EXPECT_EQ(cfg.cb_ps.FogColor_AREF.w, 127.5f);
        }
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A full vertex ring flushes the command buffer in the middle of the draw's upload, after the draw
// has bound its texture: the draw goes on in the new command buffer sampling that texture.
TEST(VkRenderHWAgainstGS, TexturedDrawSurvivesAFlushInItsUpload) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x80808080u, 3, 5}};
    g.tme = true;
    const std::vector<u32> want = CpuPicture(g);
    HwScene scene(dev.get(), false);
    HwDraw h(g, scene.rt.get());
    h.cfg.texture = scene.tex.get();
    vkdraw::FillVertexRing(dev.get());
    vkdraw::vkQueueSubmitCounter submits;
    dev->RenderHW(h.cfg);
    EXPECT_EQ(submits.calls, 1u);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A draw that samples another part of its own target: with texture barriers the target itself is
// read in the feedback loop; without them the draw and sample areas are copied (two rectangles,
// fewer pixels than their union) and the copy is read.
TEST(VkRenderHWAgainstGS, TextureFromItsOwnTargetWithAndWithoutBarriers) {
    GsDraw g;
    g.sprites = {{8, 8, 24, 24, 0x80808080u, 32, 36}};
    g.tme = true;
    g.tbp = 0;
    const std::vector<u32> want = CpuPicture(g);
    for (const bool barriers : {true, false}) {
        SCOPED_TRACE(barriers ? "texture barriers" : "no texture barriers");
        LogCapture log;
        vktest::DeviceOptions o;
        o.device.disable_framebuffer_fetch = true;
        if (!barriers) o.device.override_texture_barriers = 0;
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created()) << log.All();
        ASSERT_EQ(dev->Features().texture_barrier, barriers);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        h.cfg.texture = scene.rt.get();
        h.cfg.tex_hazard = Cfg::TextureHazard::RT;
        h.cfg.samplearea = GSVector4i(32, 36, 48, 52);
        h.cfg.require_one_barrier = true;
        vkdraw::vkCmdCopyImageCounter copies;
        dev->RenderHW(h.cfg);
        EXPECT_EQ(copies.calls, barriers ? 0u : 2u);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
        EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
    }
}

// DTHE on a 16-bit frame: the DIMX entry of each pixel is added before the colour is cut to five
// bits.
TEST(VkRenderHWAgainstGS, DitherOnASixteenBitFrame) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x80834221u}};
    g.psm = 2;
    g.dthe = true;
    const s8 dimx[4][4] = {{-4, 2, -3, 3}, {0, -2, 1, -1}, {-3, 3, -4, 2}, {1, -1, 0, -2}};
    std::memcpy(g.dimx, dimx, sizeof(dimx));
    const std::vector<u32> want = FormulaPicture(g);
    HwScene scene(dev.get(), true);
    HwDraw h(g, scene.rt.get());
    h.cfg.ps.dither = 1;
    for (int r = 0; r < 4; r++)
        h.cfg.cb_ps.DitherMatrix[r] = GSVector4(dimx[r][0], dimx[r][1], dimx[r][2], dimx[r][3]);
    dev->RenderHW(h.cfg);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// The formula reference agrees with the program's rasterizer where both draw: a clamped blend.
TEST(VkRenderHWAgainstGS, FormulaReferenceMatchesTheRasterizerWhereBothDraw) {
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x60C09060u}, {20, 4, 30, 60, 0x20102030u}};
    g.abe = true;
    g.a = SEL_CS, g.b = SEL_CD, g.c = SEL_AD, g.d = SEL_CD;
    EXPECT_EQ(Compare(FormulaPicture(g), CpuPicture(g), 0), 0);
}

// An 8-bit indexed texture through its palette: the indices in an 8-bit texture, the palette as a
// 256 x 1 colour texture.
TEST(VkRenderHWAgainstGS, IndexedTextureThroughItsPalette) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x80808080u, 3, 5}};
    g.tme = true;
    g.indexed = true;
    const std::vector<u32> want = CpuPicture(g);
    HwScene scene(dev.get(), false);
    std::unique_ptr<GSTexture> idx(dev->CreateSurface(TextureUsage::Texture, kSize, kSize, 1, GSTexture::Format::UNorm8));
    std::unique_ptr<GSTexture> pal(dev->CreateSurface(TextureUsage::Texture, 256, 1, 1, GSTexture::Format::Color));
    std::vector<u8> indices(size_t{kSize} * kSize);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) indices[size_t(y) * kSize + x] = Index(x, y);
    std::vector<u32> colours(256);
    for (u32 i = 0; i < 256; i++) colours[i] = PaletteColour(i);
    idx->Update(idx->GetRect(), indices.data(), kSize);
    pal->Update(pal->GetRect(), colours.data(), 256 * 4);
    HwDraw h(g, scene.rt.get());
    h.cfg.texture = idx.get();
    h.cfg.palette = pal.get();
    h.cfg.ps.pal_fmt = 3;  // 8-bit indices, as the renderer codes them
    dev->RenderHW(h.cfg);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// 16-bit texels take their alpha from TEXA: TA1 with the alpha bit, TA0 without, and with AEM
// black texels without the bit are transparent.
TEST(VkRenderHWAgainstGS, SixteenBitTexelsTakeTheirAlphaFromTexa) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    for (const bool aem : {false, true}) {
        SCOPED_TRACE(aem ? "AEM" : "no AEM");
        GsDraw g;
        g.sprites = {{8, 8, 56, 40, 0x80808080u, 3, 5}};
        g.tme = true;
        g.sixteen = true;
        g.ta0 = 0x30, g.ta1 = 0xA0, g.aem = aem;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        std::vector<u32> texels(size_t{kSize} * kSize);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) texels[size_t(y) * kSize + x] = Expand16(Texel16(x, y));
        scene.tex->Update(scene.tex->GetRect(), texels.data(), kSize * 4);
        HwDraw h(g, scene.rt.get());
        h.cfg.texture = scene.tex.get();
        h.cfg.ps.aem_fmt = 2;
        h.cfg.ps.aem = aem;
        h.cfg.cb_ps.TA_MaxDepth_Af.x = static_cast<float>(g.ta0) / 255.0f;
        h.cfg.cb_ps.TA_MaxDepth_Af.y = static_cast<float>(g.ta1) / 255.0f;
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// The channel shuffle of a 16-bit depth buffer samples the depth target under each pixel and takes
// one byte of the depth through the palette: the low byte in the form for a frame whose blue is
// written, the high byte in the form for a frame whose blue is masked.
TEST(VkRenderHWAgainstGS, DepthChannelShuffleFormsTakeTheirByteOfTheDepth) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    constexpr u32 kDepth = 0xABCD;
    std::vector<u32> colours(256);
    for (u32 i = 0; i < 256; i++) colours[i] = PaletteColour(i);
    for (const bool blue_written : {true, false}) {
        SCOPED_TRACE(blue_written ? "blue written" : "blue masked");
        GsDraw g;
        g.sprites = {{8, 8, 56, 40, 0x80808080u}};
        g.tme = true;
        std::vector<u32> want(size_t{kSize} * kSize);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                want[size_t(y) * kSize + x] = x >= 8 && x < 56 && y >= 8 && y < 40
                                                  ? PaletteColour(blue_written ? kDepth & 0xFF : kDepth >> 8)
                                                  : Background(x, y);
        HwScene scene(dev.get(), false);
        dev->ClearDepth(scene.ds.get(), static_cast<float>(kDepth) * 0x1p-32f);
        std::unique_ptr<GSTexture> pal(dev->CreateSurface(TextureUsage::Texture, 256, 1, 1, GSTexture::Format::Color));
        pal->Update(pal->GetRect(), colours.data(), 256 * 4);
        HwDraw h(g, scene.rt.get());
        h.cfg.texture = scene.ds.get();
        h.cfg.palette = pal.get();
        h.cfg.ps.pal_fmt = 3;
        h.cfg.ps.depth_fmt = 1;
        h.cfg.ps.title_hle_a = blue_written;
        h.cfg.ps.title_hle_b = !blue_written;
        // The page offset a channel shuffle of another page would read at is no part of this read.
        h.cfg.cb_ps.ChannelShuffleOffset = GSVector2T<float>{64.0f, 0.0f};
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A blend the hardware takes in two passes: Cs * Ad + Cd with the target's alpha at half the GS's
// scale, each pass adding Cs * Ad once. Two roundings of the hardware blend: within two.
TEST(VkRenderHWAgainstGS, BlendSecondPassAddsItsTermAgain) {
    LogCapture log;
    vktest::DeviceOptions o;
    o.device.override_texture_barriers = 0;
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    g.sprites = {{8, 8, 56, 40, 0x40302010u}};
    g.abe = true;
    g.a = SEL_CS, g.b = SEL_ZERO, g.c = SEL_AD, g.d = SEL_CD;
    const std::vector<u32> want = CpuPicture(g);
    HwScene scene(dev.get(), false);
    HwDraw h(g, scene.rt.get());
    const Cfg::BlendState add_ad(true, Cfg::DST_ALPHA, Cfg::CONST_ONE, Cfg::OP_ADD, Cfg::CONST_ZERO, Cfg::CONST_ONE,
                                 false, 0);
    // The first pass keeps the target's alpha for the second to read; the second writes As.
    h.cfg.blend = add_ad;
    h.cfg.blend_multi_pass.enable = 1;
    h.cfg.blend_multi_pass.no_color1 = 1;
    h.cfg.blend_multi_pass.blend =
        Cfg::BlendState(true, Cfg::DST_ALPHA, Cfg::CONST_ONE, Cfg::OP_ADD, Cfg::CONST_ONE, Cfg::CONST_ZERO, false, 0);
    vkdraw::vkCmdDrawIndexedCounter draws;
    dev->RenderHW(h.cfg);
    dev->FlushPendingDraw();
    EXPECT_EQ(draws.calls, 2u);
    EXPECT_EQ(Compare(scene.Picture(), want, 2), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// Sprites as the renderer sends them on a device that expands vertices: two corner vertices each,
// the vertex shader making the quad from the expansion index buffer.
TEST(VkRenderHWAgainstGS, ExpandedSpritesMatchTheCpuRasterizer) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    ASSERT_TRUE(dev->Features().vs_expand);
    for (const bool st : {false, true}) {
        SCOPED_TRACE(st ? "S and T" : "U and V");
        GsDraw g;
        g.sprites = {{8, 8, 40, 24, 0x80808080u, 3, 5}, {30, 20, 60, 52, 0x80808080u, 20, 1}};
        g.tme = true;
        g.st = st;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        // Keep each sprite's top-left and bottom-right corners.
        std::vector<Vertex> corners;
        for (size_t i = 0; i < h.vertices.size(); i += 4) {
            corners.push_back(h.vertices[i]);
            corners.push_back(h.vertices[i + 3]);
        }
        h.cfg.vertices = corners.data();
        h.cfg.vertex_count = static_cast<u32>(corners.size());
        h.cfg.indices = nullptr;
        h.cfg.vs.expand = static_cast<u8>(Cfg::VSExpand::Sprite);
        h.cfg.texture = scene.tex.get();
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// The depth test against a depth buffer the draw does not write: by the pipeline, and in the shader
// reading the depth target through the feedback loop.
TEST(VkRenderHWAgainstGS, DepthTestInThePipelineAndInTheShader) {
    LogCapture log;
    vktest::DeviceOptions o;
    o.device.disable_framebuffer_fetch = true;
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    ASSERT_TRUE(dev->Features().depth_feedback);
    const struct {
        const char* name;
        u32 ztst;
        bool shader;
    } cases[] = {
        {"GEQUAL by the pipeline", 2, false},
        {"GREATER by the pipeline", 3, false},
        {"GEQUAL in the shader", 2, true},
        {"GREATER in the shader", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsDraw g;
        g.sprites = {{8, 8, 40, 40, 0xFF2040C0u}, {24, 24, 56, 56, 0xFFC04020u}, {4, 30, 20, 60, 0xFF808080u}};
        g.z = {0x40000000u, 0x20000000u, 0x30000000u};
        g.zclear = 0x30000000u;
        g.ztst = c.ztst;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        dev->ClearDepth(scene.ds.get(), static_cast<float>(g.zclear) * 0x1p-32f);
        HwDraw h(g, scene.rt.get());
        h.cfg.depth_stencil = scene.ds.get();
        if (c.shader) {
            h.cfg.ps.ztst = c.ztst;
            h.cfg.depth = Cfg::DepthStencilSelector(1);
            h.cfg.require_full_barrier = true;
            h.cfg.barrier_batches = h.batches.data();
        } else {
            h.cfg.depth = Cfg::DepthStencilSelector(static_cast<u8>(c.ztst));
        }
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// Fog towards FOGCOL by the vertex fog value. The program's rasterizer shifts the two products
// apart ((C * F >> 8) + (FOGCOL * (255 - F) >> 8)) where the GS shifts their sum: within one.
TEST(VkRenderHWAgainstGS, FogTowardsTheFogColour) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    for (const u32 fog : {0u, 0x40u, 0xC8u, 0xFFu}) {
        SCOPED_TRACE(fog);
        GsDraw g;
        g.sprites = {{8, 8, 56, 40, 0x80808080u, 3, 5}};
        g.tme = true;
        g.fge = true;
        g.fog = fog;
        g.fogcol = 0x2080E0u;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        h.cfg.texture = scene.tex.get();
        h.cfg.ps.fog = 1;
        // FOGCOL in GS units, as the draw configuration fills it.
        h.cfg.cb_ps.FogColor_AREF = GSVector4(0xE0, 0x80, 0x20, 0.0f);
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 1), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// On a device with framebuffer fetch the shader's destination-alpha test reads the target in
// raster order: the second sprite sees the alpha the first one wrote without a barrier between
// them (the passes there carry no self-dependency for one).
TEST(VkRenderHWAgainstGS, ShaderDestinationAlphaInRasterOrder) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    ASSERT_TRUE(dev->Features().framebuffer_fetch);
    const struct {
        u32 datm;
        std::vector<Sprite> sprites;
    } cases[] = {
        {0, {{8, 8, 40, 40, 0xFF406080u}, {24, 20, 56, 56, 0x00C0E020u}}},
        {1, {{8, 8, 40, 40, 0x10406080u}, {24, 20, 56, 56, 0x90C0E020u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datm);
        GsDraw g;
        g.sprites = c.sprites;
        g.date = true;
        g.datm = c.datm;
        const std::vector<u32> want = CpuPicture(g);
        HwScene scene(dev.get(), false);
        HwDraw h(g, scene.rt.get());
        h.cfg.destination_alpha = Cfg::DestinationAlphaMode::Full;
        h.cfg.ps.date = 5 + c.datm;
        h.cfg.require_full_barrier = true;
        h.cfg.barrier_batches = h.batches.data();
        dev->RenderHW(h.cfg);
        EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A draw that samples its own colour target and tests depth in the shader: both attachments are
// read in the pass, the colour one only through the texture.
TEST(VkRenderHWAgainstGS, OwnTargetSampledWithTheDepthTestInTheShader) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GsDraw g;
    // Depth far from the target's red, so reading one for the other shows.
    g.sprites = {{8, 8, 40, 24, 0x80808080u, 20, 36}, {44, 4, 60, 30, 0x80808080u, 2, 40}};
    g.z = {0x40000000u, 0x08000000u};
    g.zclear = 0x10000000u;
    g.ztst = 2;
    g.tme = true;
    g.tbp = 0;
    const std::vector<u32> want = CpuPicture(g);
    HwScene scene(dev.get(), false);
    dev->ClearDepth(scene.ds.get(), static_cast<float>(g.zclear) * 0x1p-32f);
    HwDraw h(g, scene.rt.get());
    h.cfg.texture = scene.rt.get();
    h.cfg.tex_hazard = Cfg::TextureHazard::RT;
    h.cfg.samplearea = GSVector4i(2, 36, 52, 66);
    h.cfg.depth_stencil = scene.ds.get();
    h.cfg.ps.ztst = 2;
    h.cfg.require_full_barrier = true;
    h.cfg.barrier_batches = h.batches.data();
    dev->RenderHW(h.cfg);
    EXPECT_EQ(Compare(scene.Picture(), want, 0), 0);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}
