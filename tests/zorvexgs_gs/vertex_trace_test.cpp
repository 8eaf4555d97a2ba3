/*
 * Checks the vertex trace, which finds the smallest and largest position, colour and texture
 * coordinate of a draw. First the table of finders is called directly on random vertices and
 * compared bit for bit with a slow reference that walks the index list primitive by primitive.
 * Then small hand-made draws go through Update, which also sets the class, equality bits, NaN and
 * overflow flags, filter and level of detail. The trace reads its registers through an owner that
 * points at a PRIM and a drawing context, so these must be filled in before each run.
 */
#include "GS/GSVertexTrace.h"
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Expected bounds after offset and scaling. Position lanes are X, Y, Z, fog; colour lanes are R,
// G, B, A; texture lanes are S/Q, T/Q, Q, Q, or U, V, U, V when FST is 1.
struct Ref {
    u32 cmin[4], cmax[4];
    float pmin[4], pmax[4], tmin[4], tmax[4];
    bool nan;
};

// The bounds as the trace defines them, one vertex at a time.
Ref Reference(const GSDrawingContext& ctx, const std::vector<GSVertex>& v, const std::vector<u16>& idx, u32 cls,
              u32 iip, u32 tme, u32 fst, u32 color) {
    if (cls == GS_SPRITE_CLASS)
        iip = 0;
    // Minimums start at the largest value and maximums at the smallest, so the first vertex
    // replaces both.
    u32 pmn[4] = {~0u, ~0u, ~0u, ~0u}, pmx[4] = {0, 0, 0, 0};
    u32 cmn[4] = {255, 255, 255, 255}, cmx[4] = {0, 0, 0, 0};
    float tmn[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, tmx[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool nan = false;
    // Vertex `a` supplies X, Y, S, T, U, V and colour, while `src` supplies Z, fog and Q. They
    // differ only for the first corner of a sprite, which borrows those three from the second
    // corner.
    auto vertex = [&](const GSVertex& a, const GSVertex& src, bool col) {
        const u32 p[4] = {a.X, a.Y, src.Z, src.FOG};
        for (int k = 0; k < 4; k++) {
            pmn[k] = std::min(pmn[k], p[k]);
            pmx[k] = std::max(pmx[k], p[k]);
        }
        if (col) {
            const u32 c[4] = {a.R, a.G, a.B, a.A};
            for (int k = 0; k < 4; k++) {
                cmn[k] = std::min(cmn[k], c[k]);
                cmx[k] = std::max(cmx[k], c[k]);
            }
        }
        if (tme) {
            float t[4];
            if (fst) {
                // Lanes 2 and 3 repeat U and V but are not scaled later. A U of 24 ends as 1.5 in
                // lane 0 and stays 24 in lane 2.
                t[0] = t[2] = a.U;
                t[1] = t[3] = a.V;
            } else {
                t[0] = a.S / src.Q;
                t[1] = a.T / src.Q;
                t[2] = t[3] = src.Q;
            }
            for (int k = 0; k < 4; k++) {
                // A NaN leaves this lane's bounds as they were and only raises the flag.
                // Infinities, such as 1 / 0, do take part in the bounds.
                if (std::isnan(t[k])) {
                    nan = true;
                    continue;
                }
                tmn[k] = std::min(tmn[k], t[k]);
                tmx[k] = std::max(tmx[k], t[k]);
            }
        }
    };
    const size_t n = idx.size();
    // Each branch advances i by the vertices it used, so a line or sprite list must have an even
    // length and a flat triangle list a multiple of three; otherwise the reads run past the end of
    // idx.
    for (size_t i = 0; i < n;) {
        if (cls == GS_SPRITE_CLASS) {
            vertex(v[idx[i]], v[idx[i + 1]], false);
            vertex(v[idx[i + 1]], v[idx[i + 1]], true);
            i += 2;
        } else if (cls == GS_LINE_CLASS) {
            // A flat line takes its colour from the second vertex, so the first one's colour
            // counts only with iip set.
            vertex(v[idx[i]], v[idx[i]], iip != 0);
            vertex(v[idx[i + 1]], v[idx[i + 1]], true);
            i += 2;
        } else if (cls == GS_TRIANGLE_CLASS && iip == 0) {
            vertex(v[idx[i]], v[idx[i]], false);
            vertex(v[idx[i + 1]], v[idx[i + 1]], false);
            vertex(v[idx[i + 2]], v[idx[i + 2]], true);
            i += 3;
        } else {
            // Points and smooth triangles treat every vertex alike, so they need no grouping.
            vertex(v[idx[i]], v[idx[i]], true);
            i += 1;
        }
    }
    Ref r{};
    for (int k = 0; k < 4; k++) {
        // Finders without colour must report zeros, not the starting values of 255 and 0.
        r.cmin[k] = color ? cmn[k] : 0;
        r.cmax[k] = color ? cmx[k] : 0;
    }
    const float off[2] = {static_cast<float>(ctx.XYOFFSET.OFX), static_cast<float>(ctx.XYOFFSET.OFY)};
    for (int k = 0; k < 2; k++) {
        // X, Y and the offsets carry four fraction bits. X 0x8010 with OFX 0x8000 gives 16 / 16 =
        // 1.0, and an X below the offset gives a negative position.
        r.pmin[k] = (static_cast<float>(pmn[k]) - off[k]) / 16.0f;
        r.pmax[k] = (static_cast<float>(pmx[k]) - off[k]) / 16.0f;
    }
    for (int k = 2; k < 4; k++) {
        // Z is compared as an integer and converted only now. A float cannot tell all integers
        // above 2^24 apart, so converting first could round before the comparison.
        r.pmin[k] = static_cast<float>(pmn[k]);
        r.pmax[k] = static_cast<float>(pmx[k]);
    }
    // TW and TH are powers of two: TW 8 scales S/Q by 256, so 0.5 becomes 128 texels. U and V have
    // four fraction bits, hence 1/16.
    const float scale[4] = {fst ? 1.0f / 16 : static_cast<float>(1 << ctx.TEX0.TW),
                            fst ? 1.0f / 16 : static_cast<float>(1 << ctx.TEX0.TH), 1.0f, 1.0f};
    for (int k = 0; k < 4; k++) {
        // A lane that saw nothing but NaN still holds FLT_MAX here, and a scale of 256 turns it
        // into infinity. The finder has to give the same bits.
        r.tmin[k] = tme ? tmn[k] * scale[k] : 0.0f;
        r.tmax[k] = tme ? tmx[k] * scale[k] : 0.0f;
    }
    // U and V are integers and can never be NaN, so only S, T and Q raise the flag.
    r.nan = tme && !fst && nan;
    return r;
}

GSVertex RandomVertex(std::mt19937& rng) {
    GSVertex v{};
    std::uniform_real_distribution<float> st(-4.0f, 4.0f), q(0.01f, 8.0f);
    v.S = st(rng);
    v.T = st(rng);
    v.Q = q(rng);
    v.R = static_cast<u8>(rng());
    v.G = static_cast<u8>(rng());
    v.B = static_cast<u8>(rng());
    v.A = static_cast<u8>(rng());
    v.X = static_cast<u16>(rng());
    v.Y = static_cast<u16>(rng());
    v.Z = static_cast<u32>(rng());
    v.U = static_cast<u16>(rng() & 0x3FFF);
    v.V = static_cast<u16>(rng() & 0x3FFF);
    v.FOG = rng() & 0xFF;
    // Three vertices in sixteen on average get a special value, enough for most lists to mix
    // ordinary and broken coordinates.
    switch (rng() % 16) {
        case 0: v.Q = 0; break;               // infinities, or NaN with S = 0
        case 1: v.S = v.T = v.Q = 0; break;   // NaN in every lane but Q
        case 2: v.S = std::nanf(""); break;
        default: break;
    }
    return v;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, which shows a finder that
// takes its operands in another order.
template <typename T>
void ExpectLanes(const T* got, const T* want, const char* what, int slot) {
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(T)), 0)
            << what << " lane " << k << " slot " << slot << ": " << got[k] << " vs " << want[k];
}

// Every slot of the table against the plain definition, on random vertices with zero and NaN Q/S.
TEST(GSVertexTraceFinders, EverySlotEqualsThePlainDefinition) {
    std::mt19937 rng(17);
    GIFRegPRIM prim;
    GSDrawingContext ctx{};
    // The two offsets differ so that swapping them would show, and both lie near the middle of the
    // 16-bit range so that positions of either sign occur.
    ctx.XYOFFSET.OFX = 0x8000;
    ctx.XYOFFSET.OFY = 0x7F00;
    ctx.TEX0.TW = 8;
    ctx.TEX0.TH = 7;
    GSVertexTraceOwner owner{&prim, &ctx};
    GSVertexTrace vt(&owner);
    for (int round = 0; round < 20; round++) {
        std::vector<GSVertex> verts(90);
        for (auto& v : verts)
            v = RandomVertex(rng);
        for (int slot = 0; slot < 64; slot++) {
            // The slot number packs the table indices: bits 0-1 the class, then iip, tme, fst and
            // colour. Slot 45, binary 101101, is a smooth, textured line with FST 0 and colour.
            const u32 cls = slot & 3, iip = (slot >> 2) & 1, tme = (slot >> 3) & 1, fst = (slot >> 4) & 1, color = slot >> 5;
            // Point lists of any length, lines in pairs, an odd number of triangles, sprites in pairs.
            const size_t counts[4] = {static_cast<size_t>(1 + rng() % 61), 2 * (1 + rng() % 30), 3 * (2 * (rng() % 14) + 1),
                                      2 * (1 + rng() % 30)};
            std::vector<u16> idx(counts[cls]);
            for (auto& i : idx)
                i = static_cast<u16>(rng() % verts.size());
            // The indices run in the reverse of the order they are packed in slot. Calling the
            // finder directly leaves out everything Update does before and after it.
            vt.m_fmm[color][fst][tme][iip][cls](vt, verts.data(), idx.data(), static_cast<int>(idx.size()));
            const Ref want = Reference(ctx, verts, idx, cls, iip, tme, fst, color);
            // _mm_store_si128 and _mm_store_ps fault on an address that is not a multiple of 16.
            alignas(16) u32 c0[4], c1[4];
            alignas(16) float p0[4], p1[4], t0[4], t1[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(c0), vt.m_min.c);
            _mm_store_si128(reinterpret_cast<__m128i*>(c1), vt.m_max.c);
            _mm_store_ps(p0, vt.m_min.p);
            _mm_store_ps(p1, vt.m_max.p);
            _mm_store_ps(t0, vt.m_min.t);
            _mm_store_ps(t1, vt.m_max.t);
            ExpectLanes(c0, want.cmin, "cmin", slot);
            ExpectLanes(c1, want.cmax, "cmax", slot);
            ExpectLanes(p0, want.pmin, "pmin", slot);
            ExpectLanes(p1, want.pmax, "pmax", slot);
            ExpectLanes(t0, want.tmin, "tmin", slot);
            ExpectLanes(t1, want.tmax, "tmax", slot);
            if (tme && !fst) {
                EXPECT_EQ(vt.m_nan_mask != 0, want.nan) << slot;
            }
            // One trace object serves all slots, so a mask left over from an earlier textured slot
            // would be caught here.
            if (!tme) {
                EXPECT_EQ(vt.m_nan_mask, 0u) << slot;
            }
            // Stops at the first slot that differs, since the 20 rounds of 64 slots could
            // otherwise print thousands of lines.
            if (HasFailure())
                return;
        }
    }
}

// A draw with its registers and trace together. The owner takes the addresses of prim and ctx, and
// the trace that of the owner, so they must be declared in this order and the object must stay
// where it was built.
struct Draw {
    GIFRegPRIM prim;
    GSDrawingContext ctx{};
    GSVertexTraceOwner owner{&prim, &ctx};
    GSVertexTrace vt{&owner};
    std::vector<GSVertex> v;
    std::vector<u16> idx;

    // Without an index list of its own, the draw uses its vertices in order: 0, 1, 2 and so on.
    // The list is kept, so vertices added after one Run would not be indexed by the next.
    void Run(GS_PRIM_CLASS cls) {
        if (idx.empty())
            for (size_t i = 0; i < v.size(); i++)
                idx.push_back(static_cast<u16>(i));
        vt.Update(v.data(), idx.data(), static_cast<int>(v.size()), static_cast<int>(idx.size()), cls);
    }
    // Reads one lane of whichever vector it is given, a maximum as well as a minimum.
    float MinLane(const __m128& x, int k) const {
        alignas(16) float f[4];
        _mm_store_ps(f, x);
        return f[k];
    }
    int CLane(const __m128i& x, int k) const {
        alignas(16) s32 f[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(f), x);
        return f[k];
    }
};

// Q is 1 so that the zero S and T divide to 0 instead of NaN; tests that want a bad quotient set Q
// themselves.
GSVertex V(u16 x, u16 y, u32 z, u8 r, u8 g, u8 b, u8 a = 0x80) {
    GSVertex v{};
    v.X = x;
    v.Y = y;
    v.Z = z;
    v.R = r;
    v.G = g;
    v.B = b;
    v.A = a;
    v.Q = 1.0f;
    return v;
}

TEST(GSVertexTraceUpdate, DrawRules) {
    {
        // An empty index list changes nothing, not even the class.
        Draw d;
        d.v = {V(0, 0, 1, 1, 2, 3)};
        // The index pointer is null, so Update has to return before it reads the list.
        d.vt.Update(d.v.data(), nullptr, 1, 0, GS_LINE_CLASS);
        EXPECT_EQ(d.vt.m_primclass, GS_INVALID_CLASS);
    }
    {
        // A class above 3 from a game's PRIM type 7 picks no finder and traces nothing.
        Draw d;
        d.v = {V(0, 0, 1, 1, 2, 3), V(16, 16, 1, 1, 2, 3)};
        d.Run(GS_INVALID_CLASS);
        EXPECT_EQ(d.vt.m_primclass, GS_INVALID_CLASS);
    }
    {
        // Flat triangles: only the third vertices' colour counts.
        Draw d;
        d.v = {V(0, 0, 1, 255, 0, 0), V(16, 0, 1, 255, 0, 0), V(0, 16, 1, 0, 0, 255),
               V(0, 0, 1, 255, 0, 0), V(16, 0, 1, 255, 0, 0), V(0, 16, 1, 0, 0, 255)};
        // The first two vertices of each triangle are red and the third blue. Were they counted,
        // the red maximum checked below would be 255 instead of 0.
        d.Run(GS_TRIANGLE_CLASS);
        EXPECT_EQ(d.CLane(d.vt.m_min.c, 0), 0);
        EXPECT_EQ(d.CLane(d.vt.m_max.c, 0), 0);
        EXPECT_EQ(d.CLane(d.vt.m_max.c, 2), 255);
        // The low 16 bits of m_eq describe colour, four to a channel with alpha in 0xF000, and are
        // set where minimum and maximum agree.
        EXPECT_EQ(d.vt.m_eq & 0xFFFF, 0xFFFFu);
    }
    {
        // A sprite traces the second vertex's depth.
        Draw d;
        d.v = {V(0, 0, 10, 1, 1, 1), V(160, 160, 20, 1, 1, 1)};
        d.Run(GS_SPRITE_CLASS);
        EXPECT_EQ(d.MinLane(d.vt.m_min.p, 2), 20.0f);
        EXPECT_EQ(d.MinLane(d.vt.m_max.p, 2), 20.0f);
        // Bit 18 is the equality bit of Z, the one the depth check below may clear.
        EXPECT_TRUE(d.vt.m_eq & (1u << 18));
    }
    {
        // Textured sprite, FST 0: both corners divided by the second Q.
        Draw d;
        d.prim.TME = 1;
        // A size exponent of 0 scales by 1, so the results are the bare quotients: 1 / 2 = 0.5 and
        // 4 / 2 = 2. Dividing the first corner by its own Q would make the minimum 1.
        d.ctx.TEX0.TW = 0;
        d.ctx.TEX0.TH = 0;
        d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
        d.v[0].S = 1.0f;
        d.v[0].Q = 1.0f;
        d.v[1].S = 4.0f;
        d.v[1].Q = 2.0f;
        d.Run(GS_SPRITE_CLASS);
        EXPECT_EQ(d.MinLane(d.vt.m_min.t, 0), 0.5f);
        EXPECT_EQ(d.MinLane(d.vt.m_max.t, 0), 2.0f);
        EXPECT_EQ(d.MinLane(d.vt.m_min.t, 2), 2.0f);
        EXPECT_EQ(d.MinLane(d.vt.m_max.t, 2), 2.0f);
    }
    {
        // S = T = Q = 0: NaN recorded, that vertex's S/Q and T/Q left out, its Q of 0 kept.
        Draw d;
        d.prim.TME = 1;
        d.v = {V(0, 0, 1, 1, 1, 1), V(16, 0, 1, 1, 1, 1), V(0, 16, 1, 1, 1, 1)};
        d.v[0].S = d.v[0].T = d.v[0].Q = 0.0f;
        d.Run(GS_TRIANGLE_CLASS);
        EXPECT_NE(d.vt.m_nan_mask, 0u);
        EXPECT_EQ(d.MinLane(d.vt.m_min.t, 2), 0.0f);
        // The other two vertices have S 0 and Q 1, and their quotient of 0 is what remains in this
        // lane.
        EXPECT_EQ(d.MinLane(d.vt.m_min.t, 0), 0.0f);
    }
    {
        // A smallest Q above 1e30 is flagged once for the trace's life.
        Draw d;
        d.prim.TME = 1;
        d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
        // Both vertices need the large Q: the smallest is what counts, and a single Q of 1 would
        // bring it under the limit.
        d.v[0].Q = d.v[1].Q = 2e30f;
        d.Run(GS_LINE_CLASS);
        EXPECT_TRUE(d.vt.m_stq_overflow);
    }
    {
        // Antialiased lines without blending: alpha 128 to 128.
        Draw d;
        d.prim.AA1 = 1;
        d.v = {V(0, 0, 1, 1, 1, 1, 10), V(16, 16, 1, 1, 1, 1, 200)};
        // This line is flat, so its plain traced alpha would be the second vertex's 200; the rule
        // replaces that with 128.
        d.Run(GS_LINE_CLASS);
        EXPECT_EQ(d.CLane(d.vt.m_min.c, 3), 128);
        EXPECT_EQ(d.CLane(d.vt.m_max.c, 3), 128);
        EXPECT_EQ(d.vt.m_eq & 0xF000, 0xF000u);
    }
}

TEST(GSVertexTraceUpdate, DepthCheckOfAConstantZ) {
    struct Case {
        std::vector<u32> z;
        bool kept;
    };
    // Sprites: the traced z is the second vertex's of each pair (constant here); the check walks the
    // vertex array's second vertices, 1 and 3.
    const Case cases[] = {
        {{0, 0x13, 0, 0x17}, true},   // odd first: every examined Z has all of the first's bits
        {{0, 0x13, 0, 0x11}, false},  // odd first: one lacks a bit of it
        {{0, 0x12, 0, 0x10}, true},   // even first: no examined Z has a bit the first lacks
        {{0, 0x12, 0, 0x13}, false},
    };
    // 0x13 is binary 10011: 0x17 (10111) contains all its bits, while 0x11 (10001) lacks bit 1.
    // 0x12 is 10010: 0x10 adds nothing to it, while 0x13 adds bit 0. The Z equality bit survives
    // in the first and third cases only.
    for (const Case& c : cases) {
        Draw d;
        d.ctx.TEST.ZTE = 1;
        d.ctx.TEST.ZTST = 2;
        for (u32 z : c.z)
            d.v.push_back(V(0, 0, z, 1, 1, 1));
        // The traced z must be constant: index only the second vertex of each sprite pair.
        d.idx = {0, 1, 2, 1};
        // Both sprites end in vertex 1, so minimum and maximum Z agree whatever vertex 3 holds.
        // Vertex 3 can therefore affect the bit only through the walk over the vertex array.
        d.Run(GS_SPRITE_CLASS);
        EXPECT_EQ((d.vt.m_eq >> 18) & 1, c.kept ? 1u : 0u) << c.z[1] << " " << c.z[3];
    }
}

TEST(GSVertexTraceUpdate, FilteringAndLevelOfDetail) {
    {
        Draw d;
        d.prim.TME = 1;
        d.ctx.TEX1.MMAG = 1;
        // 7 is planted as a marker: with MXL left at 0, Update must not write the level of detail,
        // and MMAG alone decides the filter.
        d.vt.m_lod[0] = 7;
        d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
        d.Run(GS_LINE_CLASS);
        EXPECT_TRUE(d.vt.m_filter.linear);
        EXPECT_EQ(d.vt.m_lod[0], 7.0f);
    }
    {
        // MXL 1, LCM 0, FST 0, L 0, K 0, Q 0.25..1: LOD 0..2.
        Draw d;
        d.prim.TME = 1;
        d.ctx.TEX1.MXL = 1;
        d.ctx.TEX1.MMIN = 1;
        d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
        // The level is log2(1 / Q) here: 0.25 gives 2 and 1 gives 0, so the largest Q sets the
        // lower end. MMAG is 0, which means the linear result comes from MMIN, used above level 0.
        d.v[0].Q = 0.25f;
        d.v[1].Q = 1.0f;
        d.Run(GS_LINE_CLASS);
        EXPECT_NEAR(d.vt.m_lod[0], 0.0f, 1e-3);
        EXPECT_NEAR(d.vt.m_lod[1], 2.0f, 1e-3);
        EXPECT_TRUE(d.vt.m_filter.linear);
    }
    {
        // Every level above 0 (LCM 1, K 2): the minification filter alone decides. Only the three
        // linear modes filter; the reserved values 6 and 7 are no linear mode.
        const bool linear_modes[8] = {false, true, false, false, true, true, false, false};
        for (u32 mmin = 0; mmin < 8; mmin++) {
            Draw d;
            d.prim.TME = 1;
            d.ctx.TEX1.MXL = 2;
            d.ctx.TEX1.LCM = 1;
            // K has four fraction bits, so 32 means 2.0.
            d.ctx.TEX1.K = 32;
            d.ctx.TEX1.MMIN = mmin;
            d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
            d.Run(GS_LINE_CLASS);
            EXPECT_EQ(d.vt.m_lod[0], 2.0f);
            EXPECT_EQ(static_cast<bool>(d.vt.m_filter.min_linear), linear_modes[mmin]) << "MMIN " << mmin;
            EXPECT_EQ(static_cast<bool>(d.vt.m_filter.linear), linear_modes[mmin]) << "MMIN " << mmin;
        }
    }
    {
        // K -1.5 with LCM 1: both ends K; setting 3 follows `linear` for sprites, on otherwise.
        const u8 saved = GSConfig.TextureFiltering;
        GSConfig.TextureFiltering = 3;
        for (GS_PRIM_CLASS cls : {GS_SPRITE_CLASS, GS_TRIANGLE_CLASS}) {
            Draw d;
            d.prim.TME = 1;
            d.ctx.TEX1.MXL = 2;
            d.ctx.TEX1.LCM = 1;
            // -1.5 * 16 is -24, cut to the 12 bits of the field, where it reads as a signed
            // number.
            d.ctx.TEX1.K = static_cast<u32>(-24) & 0xFFF;
            d.v = {V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1), V(0, 16, 1, 1, 1, 1), V(16, 0, 1, 1, 1, 1),
                   V(0, 0, 1, 1, 1, 1), V(16, 16, 1, 1, 1, 1)};
            d.Run(cls);
            EXPECT_EQ(d.vt.m_lod[0], -1.5f);
            EXPECT_EQ(d.vt.m_lod[1], -1.5f);
            // Both ends lie below level 0, so the magnification filter decides, and MMAG is 0.
            EXPECT_FALSE(d.vt.m_filter.linear);
            EXPECT_EQ(d.vt.m_filter.use_linear, cls == GS_SPRITE_CLASS ? 0u : 1u);
        }
        // GSConfig is shared by the whole process. The EXPECT checks above carry on after a
        // failure, so this restore is reached; an ASSERT there could leave 3 behind for later
        // tests.
        GSConfig.TextureFiltering = saved;
    }
}

}  // namespace
