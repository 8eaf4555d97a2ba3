// The 32 vertex conversions: every table slot against the field rules, one row per behaviour.
#include "tests/zorvexgs_sw/sw_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <set>

namespace swtest {
namespace {

// One row of the table test: the flags that select a conversion, the vertices to feed it and a
// check on the result. The size of `in` is the count passed to the conversion, so a sprite row
// needs two vertices to form a pair, and `check` may only look at output indices below that size.
struct ConvertCase {
    const char* name;
    u32 primclass;
    bool tme, fst, qdiv;
    u32 zpsm;  // ZBUF.PSM low bits
    std::vector<GSVertex> in;
    std::function<void(const GSVertexSW* out)> check;
};

// The shared input vertex. With both offsets at 0x8000 it lands at (3, 2), because positions count
// sixteenths: 48 / 16 and 32 / 16. Many expected literals below depend on these fields, so
// changing one here changes several rows.
GSVertex Base() {
    GSVertex v{};
    v.X = 0x8000 + 16 * 3;
    v.Y = 0x8000 + 16 * 2;
    v.Z = 1234;
    v.R = 255, v.G = 0, v.B = 128, v.A = 64;
    v.FOG = 255;
    v.S = 0.5f, v.T = 0.25f, v.Q = 1.0f;
    v.U = 0x0010, v.V = 0x0020;
    return v;
}

TEST(SwVertexConversion, TableRowsGiveTheFieldRules) {
    Rig rig;
    GSVertex sprite2[2] = {Base(), Base()};
    // The two Q values differ so that a row can tell which one was the divisor: S 0.5 gives 0.25
    // when divided by 2 and 0.125 when divided by 4.
    sprite2[0].Q = 2.0f;
    sprite2[1].Q = 4.0f;
    GSVertex zmax = Base();
    // The largest Z separates the two forms of depth: a double holds 4294967295 exactly where a
    // float would round it to 4294967296, and read as a signed integer the same bits are -1.
    zmax.Z = 0xFFFFFFFF;
    GSVertex left = Base();
    left.X = 0x8000 - 16;
    const std::vector<ConvertCase> cases = {
        {"x at OFX - 16 is -1", 2, false, false, false, 0, {left},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].position.f[0], -1.0f);
             EXPECT_EQ(o[0].position.f[1], 2.0f);
         }},
        {"triangle keeps Z exactly in f64", 2, false, false, false, 0, {zmax},
         [](const GSVertexSW* o) { EXPECT_EQ(o[0].position.d[1], 4294967295.0); }},
        {"sprite Z limited by PSMZ24, signed in position", 3, false, false, false, 1, {zmax, zmax},
         [](const GSVertexSW* o) {
             // The integer depth lane is clamped to 24 bits, while the float lane in the position
             // takes the unclamped bits as a signed number, hence -1 rather than 16777215.
             EXPECT_EQ(o[0].texCoord.u[3], 0x00FFFFFFu);
             EXPECT_EQ(o[0].position.f[2], -1.0f);
             EXPECT_EQ(o[0].position.f[3], 32640.0f);
         }},
        {"fog 255 and colour times 128", 0, false, false, false, 0, {Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[3], 32640.0f);
             EXPECT_EQ(o[0].color.f[0], 32640.0f);
             EXPECT_EQ(o[0].color.f[1], 0.0f);
             EXPECT_EQ(o[0].color.f[2], 16384.0f);
             EXPECT_EQ(o[0].color.f[3], 8192.0f);
         }},
        {"ST scaled by TW 8 / TH 7 without division", 1, true, false, false, 0, {Base(), Base()},
         [](const GSVertexSW* o) {
             // The scale is 0x10000 shifted left by the size exponent: 0.5 * (65536 << 8) is
             // 8388608 for s, and 0.25 * (65536 << 7) is 2097152 for t.
             EXPECT_EQ(o[0].texCoord.f[0], 8388608.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 2097152.0f);
             EXPECT_EQ(o[0].texCoord.f[2], 1.0f);
         }},
        {"triangle divides by its own Q", 2, true, false, true, 0, {sprite2[0]},
         [](const GSVertexSW* o) { EXPECT_EQ(o[0].texCoord.f[0], 0.25f * 16777216.0f); }},
        {"sprite pair divides by the second Q", 3, true, false, true, 0, {sprite2[0], sprite2[1]},
         [](const GSVertexSW* o) {
             // Both corners use the Q of 4 from the second vertex, so s is 0.5 / 4 and t is 0.25 /
             // 4 before scaling. Dividing the first corner by its own Q of 2 would double its
             // values.
             EXPECT_EQ(o[0].texCoord.f[0], 0.125f * 16777216.0f);
             EXPECT_EQ(o[1].texCoord.f[0], 0.125f * 16777216.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 0.0625f * 8388608.0f);
         }},
        {"sprite ST without division keeps Q", 3, true, false, false, 0, {sprite2[0], sprite2[1]},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 8388608.0f);
             EXPECT_EQ(o[1].texCoord.f[2], 4.0f);
             EXPECT_EQ(o[1].texCoord.u[3], 1234u);
         }},
        {"UV 0x0010 is 65536", 2, true, true, false, 0, {Base()},
         [](const GSVertexSW* o) {
             // Texel coordinates are shifted left by 12, so U 0x0010 becomes 65536 and V 0x0020
             // becomes 131072; TW and TH play no part.
             EXPECT_EQ(o[0].texCoord.f[0], 65536.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 131072.0f);
             EXPECT_EQ(o[0].texCoord.f[3], 32640.0f);
         }},
        {"sprite UV", 3, true, true, true, 2, {Base(), Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[1].texCoord.f[0], 65536.0f);
             EXPECT_EQ(o[1].texCoord.u[3], 1234u);
         }},
        {"untextured leaves s t q zero", 3, false, true, true, 0, {Base(), Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 0.0f);
             EXPECT_EQ(o[0].texCoord.f[2], 0.0f);
         }},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        GSDrawingContext ctx{};
        ctx.XYOFFSET.OFX = 0x8000;
        ctx.XYOFFSET.OFY = 0x8000;
        ctx.TEX0.TW = 8;
        ctx.TEX0.TH = 7;
        ctx.ZBUF.PSM = c.zpsm;
        std::vector<GSVertex> in(c.in);
        // Four zeroed outputs are enough because no row supplies more than two vertices. A row
        // with more than four would write past this array.
        alignas(64) GSVertexSW out[4] = {};
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(c.primclass, c.tme, c.fst, c.qdiv)](&ctx, out, in.data(),
                                                                                  static_cast<unsigned>(in.size()));
        c.check(out);
    }
}

// Every slot converts like the behaviour its flags name, and a count of zero writes nothing.
TEST(SwVertexConversion, AllSlotsFollowTheirFlagsAndZeroCountWritesNothing) {
    Rig rig;
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8;
    ctx.TEX0.TH = 7;
    ctx.ZBUF.PSM = 0;
    GSVertex in[2] = {Base(), Base()};
    // The offsets stay zero in this context, so 80 and 96 sixteenths convert to the 5 and 6
    // checked below.
    in[0].X = in[1].X = 16 * 5;
    in[0].Y = in[1].Y = 16 * 6;
    // Equal Q values let one expected number serve every primitive class: a sprite dividing by its
    // partner's Q and a triangle dividing by its own both get 0.5 / 2 = 0.25.
    in[0].Q = 2.0f;
    in[1].Q = 2.0f;
    // Collects the slot numbers so the final size check can show that the 32 flag combinations map
    // to 32 different slots; two combinations sharing a slot would leave the set smaller.
    std::set<int> reached;
    for (u32 pc = 0; pc < 4; pc++) {
        for (int f = 0; f < 8; f++) {
            const bool tme = f & 4, fst = f & 2, qdiv = f & 1;
            const int slot = GSVertexSW::CvbIndex(pc, tme, fst, qdiv);
            SCOPED_TRACE(slot);
            ASSERT_NE(GSVertexSW::s_cvb[slot], nullptr);
            alignas(64) GSVertexSW out[2];
            std::memset(out, 0xAB, sizeof(out));
            GSVertexSW::s_cvb[slot](&ctx, out, in, 0);
            // Position x comes out as a multiple of 1/16, which the fill pattern read as a float
            // is not, so an unchanged lane means this vertex's x was not written.
            EXPECT_EQ(out[0].position.u[0], 0xABABABABu);
            GSVertexSW::s_cvb[slot](&ctx, out, in, 2);
            reached.insert(slot);
            EXPECT_EQ(out[1].position.f[0], 5.0f);
            EXPECT_EQ(out[1].position.f[1], 6.0f);
            EXPECT_EQ(out[1].reserved.u[0], 0xABABABABu);  // never written
            const bool sprite = pc == 3;
            // Sprites carry Z twice, as a float in position lane 2 and as an integer in texCoord
            // lane 3. The other classes keep Z as a double across position lanes 2 and 3, which
            // leaves texCoord lane 3 free for fog: 255 * 128 = 32640.
            if (sprite) {
                EXPECT_EQ(out[1].position.f[2], 1234.0f);
                EXPECT_EQ(out[1].texCoord.u[3], 1234u);
            } else {
                EXPECT_EQ(out[1].position.d[1], 1234.0);
                EXPECT_EQ(out[1].texCoord.f[3], 32640.0f);
            }
            // The branches follow the precedence of the flags: without tme the others have no
            // effect, and fst overrides qdiv, since texel coordinates are never divided.
            const float s = out[1].texCoord.f[0];
            if (!tme)
                EXPECT_EQ(s, 0.0f);
            else if (fst)
                EXPECT_EQ(s, 65536.0f);
            else if (qdiv)
                EXPECT_EQ(s, 0.25f * 16777216.0f);
            else
                EXPECT_EQ(s, 0.5f * 16777216.0f);
        }
    }
    EXPECT_EQ(reached.size(), 32u);
}

// The field rules one scalar step at a time, for vertex i of n.
struct Expected {
    GSSWVector position, texCoord, color;
    // Whether texCoord lane 2 has a defined value: zero when untextured, Q when ST is passed on
    // undivided. For texel coordinates and divided ST the model leaves it at zero and the caller
    // skips the comparison.
    bool checkQ;
};

Expected Model(const GSDrawingContext& ctx, u32 pc, bool tme, bool fst, bool qdiv, const GSVertex* src, int i, int n) {
    const GSVertex& v = src[i];
    const bool sprite = pc == 3;
    Expected e{};
    e.color.f[0] = static_cast<float>(v.R << 7);
    e.color.f[1] = static_cast<float>(v.G << 7);
    e.color.f[2] = static_cast<float>(v.B << 7);
    e.color.f[3] = static_cast<float>(v.A << 7);
    // Both operands are widened to signed before the subtraction, so a vertex left of the offset
    // goes negative instead of wrapping: 0x7FF0 - 0x8000 is -16, which gives -1. The factor 1/16
    // is a power of two, so the result is exact.
    e.position.f[0] = static_cast<float>(static_cast<s32>(v.X) - static_cast<s32>(ctx.XYOFFSET.OFX)) * 0.0625f;
    e.position.f[1] = static_cast<float>(static_cast<s32>(v.Y) - static_cast<s32>(ctx.XYOFFSET.OFY)) * 0.0625f;
    // Each step of formatClass drops eight bits from the depth limit: 0 gives 0xFFFFFFFF, 1 gives
    // 0x00FFFFFF and 2 gives 0x0000FFFF. ZBUF.PSM holds only the low bits, so 0x30 is added to
    // index the depth formats.
    const u32 zmax = 0xFFFFFFFFu >> (8 * GSLocalMemory::m_psm[ctx.ZBUF.PSM | 0x30].formatClass);
    if (sprite) {
        e.position.f[2] = static_cast<float>(static_cast<s32>(v.Z));
        // Fog is multiplied after conversion here but shifted before conversion in the other
        // branch. The two agree for 8-bit fog, but a wide value can lose its top bits in the
        // shift, so the forms are not interchangeable.
        e.position.f[3] = static_cast<float>(static_cast<s32>(v.FOG)) * 128.0f;
        e.texCoord.u[3] = std::min(v.Z, zmax);
    } else {
        e.position.d[1] = static_cast<double>(v.Z);
        e.texCoord.f[3] = static_cast<float>(static_cast<s32>(v.FOG << 7));
    }
    const float w = static_cast<float>(0x10000 << ctx.TEX0.TW), h = static_cast<float>(0x10000 << ctx.TEX0.TH);
    e.checkQ = !tme || (!fst && !qdiv);
    if (!tme) {
        e.texCoord.f[0] = e.texCoord.f[1] = e.texCoord.f[2] = 0.0f;
    } else if (fst) {
        e.texCoord.f[0] = static_cast<float>(static_cast<u32>(v.U) << 12);
        e.texCoord.f[1] = static_cast<float>(static_cast<u32>(v.V) << 12);
    } else if (!qdiv) {
        e.texCoord.f[0] = v.S * w;
        e.texCoord.f[1] = v.T * h;
        e.texCoord.f[2] = v.Q;
    } else {
        // Sprite pairs are counted back from the end. With n = 4, vertex 0 takes the Q of vertex
        // 1; with n = 5, vertex 0 stands alone and vertex 1 takes the Q of vertex 2. An even n - i
        // is at least 2, so i + 1 stays below n.
        const float d = sprite && ((n - i) % 2 == 0) ? src[i + 1].Q : v.Q;
        // The results are compared bit for bit, so this has to be a true division: multiplying by
        // a rounded reciprocal can differ in the last bit.
        e.texCoord.f[0] = (v.S / d) * w;
        e.texCoord.f[1] = (v.T / d) * h;
    }
    return e;
}

// Both instruction-set builds of the table (where this processor runs them) write, for random
// vertices, every meaningful lane bit for bit as the scalar rules give it, over counts that leave
// odd vertices and odd sprite counts, and nothing outside the vertices they were given.
TEST(SwVertexConversion, EveryBuildMatchesTheScalarRulesOnRandomVertices) {
    Rig rig;
    // The fixed seed repeats the same generator sequence on each run, so a failing slot and count
    // can be reproduced. Adding or reordering draws from `rng` changes all later inputs.
    std::mt19937 rng(61);
    auto u32r = [&] { return static_cast<u32>(rng()); };
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const struct {
        const char* name;
        ProcessorFeatures::VectorISA isa;
    } builds[] = {{"sse4.1", ProcessorFeatures::VectorISA::SSE4}, {"avx2", ProcessorFeatures::VectorISA::AVX2}};
    for (const auto& b : builds) {
        SCOPED_TRACE(b.name);
        GSVertexSW::ConvertVertexBufferPtr table[32] = {};
        if (!isa_native::GSVertexSWFillTable(b.isa, table))
            continue;  // this processor lacks the level
        for (int slot = 0; slot < 32; slot++) {
            // Undoes the slot layout of eight slots per primitive class, with tme, fst and qdiv as
            // bits 4, 2 and 1. Slot 29 is class 3 with tme and qdiv set: a sprite whose ST is
            // divided.
            const u32 pc = static_cast<u32>(slot / 8);
            const bool tme = slot & 4, fst = slot & 2, qdiv = slot & 1;
            for (int n = 0; n <= 9; n++) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " count " << n);
                GSDrawingContext ctx{};
                ctx.XYOFFSET.OFX = u32r() & 0xFFFF;
                ctx.XYOFFSET.OFY = u32r() & 0xFFFF;
                ctx.TEX0.TW = u32r() % 11;
                ctx.TEX0.TH = u32r() % 11;
                const u32 zpsm[] = {0, 1, 2, 0xA};
                ctx.ZBUF.PSM = zpsm[u32r() % 4];
                // One element beyond the count keeps `data()` pointing at a real vertex even when
                // n is 0.
                std::vector<GSVertex> in(static_cast<size_t>(n) + 1);
                for (GSVertex& v : in) {
                    v.X = static_cast<u16>(u32r()), v.Y = static_cast<u16>(u32r());
                    v.Z = u32r();
                    v.R = static_cast<u8>(u32r()), v.G = static_cast<u8>(u32r());
                    v.B = static_cast<u8>(u32r()), v.A = static_cast<u8>(u32r());
                    // About a quarter of the vertices get fog that is not masked to eight bits,
                    // which exercises the difference between the sprite and non-sprite fog rules.
                    v.FOG = (u32r() & 3) ? (u32r() & 0xFF) : u32r();
                    // Q stays at 0.25 or above, so the divisions never meet zero and the scaled
                    // coordinates stay finite.
                    v.S = real(-4.0f, 4.0f), v.T = real(-4.0f, 4.0f), v.Q = real(0.25f, 4.0f);
                    v.U = static_cast<u16>(u32r()), v.V = static_cast<u16>(u32r());
                }
                // The largest count is 9, so at least two patterned vertices always follow the
                // converted ones and can reveal a write past the end.
                alignas(64) GSVertexSW out[11];
                std::memset(out, 0xAB, sizeof(out));
                table[slot](&ctx, out, in.data(), static_cast<unsigned>(n));
                for (int i = 0; i < n; i++) {
                    SCOPED_TRACE(i);
                    const Expected e = Model(ctx, pc, tme, fst, qdiv, in.data(), i, n);
                    for (int l = 0; l < 4; l++) {
                        // Lanes are compared as raw bits, so even a zero of the wrong sign fails,
                        // and the two halves of a double depth can be checked like any other
                        // lanes.
                        EXPECT_EQ(out[i].color.u[l], e.color.u[l]) << "colour lane " << l;
                        EXPECT_EQ(out[i].position.u[l], e.position.u[l]) << "position lane " << l;
                        EXPECT_EQ(out[i].reserved.u[l], 0xABABABABu);
                        if (l != 2 || e.checkQ) {
                            EXPECT_EQ(out[i].texCoord.u[l], e.texCoord.u[l]) << "texCoord lane " << l;
                        }
                    }
                }
                for (int i = n; i < 11; i++)
                    EXPECT_EQ(out[i].position.u[0], 0xABABABABu) << "vertex " << i << " written";
            }
        }
    }
}

}  // namespace
}  // namespace swtest
