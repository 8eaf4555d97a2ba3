// The tq2 map handler: the output packet's layout, the ADC rules (no-draw bit, the 18-bit clip window,
// winding with -0.0), the colours of the three variants from their formulas, wrap-around and cycles.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vu/vu1hle.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace {

using vu1hle::MapVariant;

// Builds a small vertex batch in a 1024-quadword data memory, runs one variant of the map handler
// on it and compares the output packet with values worked out from the same input. The rig holds
// both the registers and the memory, and a run changes them, so cases build a fresh rig and edit
// single words before running. The input is a tag, an offset and two quadwords per vertex from a +
// 4; the output is the tag followed by three quadwords per vertex at a + offset.
struct Rig {
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    uint32_t a;

    uint32_t* w(uint32_t qw) { return reinterpret_cast<uint32_t*>(data.data() + (qw & 0x3FF) * 16); }
    float* f(uint32_t qw) { return reinterpret_cast<float*>(data.data() + (qw & 0x3FF) * 16); }
    void vf(int r, float x, float y, float z, float ww) { state.vf[r] = VuQuad{{x, y, z, ww}}; }

    // n vertices on a zig-zag strip, all inside the clip volume.
    Rig(uint32_t top, uint32_t n, uint32_t offset = 200) : a(top) {
        w(a)[0] = 0x8000u | n;
        w(a)[1] = 0x30000000u;
        w(a)[2] = 0x412u;
        w(a + 1)[0] = offset;
        f(a + 3)[0] = 0.5f;
        f(a + 3)[1] = 0.25f;
        w(11)[0] = 0xFFu;
        f(28)[2] = 10.0f;
        f(28)[3] = 100.0f;
        f(29)[0] = 250.0f;
        f(29)[1] = 240.0f;
        f(29)[2] = 230.0f;
        f(29)[3] = 128.0f;
        f(31)[0] = 5.0f;
        f(31)[1] = 6.0f;
        f(31)[2] = 7.0f;
        w(55)[3] = 0x80u;
        vf(1, 1, 0, 0, 0);
        vf(2, 0, 1, 0, 0);
        vf(3, 0, 0, 1, 0.01f);
        vf(4, 2048, 2048, 0, 1);
        // Lanes x, y and z of vf5 to vf7 hold one light direction each, read down the column; lane
        // w holds the weights of the rim term. vf9 to vf11 are the light colours, vf12 the ambient
        // term.
        vf(5, 0.6f, 0.0f, 0.8f, 0.5f);
        vf(6, 0.0f, 1.0f, 0.0f, 0.25f);
        vf(7, 0.8f, 0.0f, 0.6f, 0.5f);
        vf(9, 0.5f, 0.25f, 0.125f, 0.5f);
        vf(10, 0.25f, 0.5f, 0.25f, 0.25f);
        vf(11, 0.125f, 0.25f, 0.5f, 0.125f);
        vf(12, 0.1f, 0.1f, 0.1f, 0.2f);
        vf(13, 0.001f, 0, 0, 0);
        vf(14, 0, 0.001f, 0, 0);
        vf(15, 0, 0, 0.001f, 0);
        vf(16, 0, 0, 0, 1);
        state.q = 7.0f;
        // Runs to n inclusive, because the handler also judges the vertex after the last one, even
        // in an empty batch.
        for (uint32_t i = 0; i <= n; ++i) {
            uint32_t* p = w(a + 4 + 2 * i);
            p[0] = 10 * i;
            p[1] = (i % 2) ? 0 : 40;
            p[2] = 100 + i;
            // One word serves twice: its low 16 bits are the signed normal x, its low byte the red
            // factor. For i = 0, -8000 is 0xE0C0, giving -0.244 and 192. The cast through uint16_t
            // keeps the sign from spilling into the upper half.
            p[3] = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(-8000 + 1000 * static_cast<int>(i)))) |
                   0x00C00000u;
            uint32_t* t = w(a + 5 + 2 * i);
            t[0] = 2048u * i & ~1u;
            t[1] = 4096u;
            t[2] = 20000u + 100u * i;
            t[3] = 12000u;
        }
    }
    uint64_t run(MapVariant variant) {
        uint64_t cycles = 0;
        bool whole = false;
        // Variant and exit address are template arguments, so each pair needs its own
        // instantiation.
        switch (variant) {
            case MapVariant::Lit:
                whole = vu1hle::run(vu1hle::tq2Map<MapVariant::Lit, 7864u>, state, data.data(), nullptr, a, cycles);
                break;
            case MapVariant::Prelit:
                whole = vu1hle::run(vu1hle::tq2Map<MapVariant::Prelit, 3664u>, state, data.data(), nullptr, a, cycles);
                break;
            case MapVariant::LitAdditive:
                whole = vu1hle::run(vu1hle::tq2Map<MapVariant::LitAdditive, 1384u>, state, data.data(), nullptr, a,
                                    cycles);
                break;
        }
        EXPECT_TRUE(whole);
        return cycles;
    }
    // Holds for the default offset of 200 only. The 1 skips the tag; kind 1 is the colour and kind
    // 2 the quadword whose lane 3 carries ADC in bit 15.
    uint32_t out(uint32_t i, int kind, int lane) { return w(a + 200 + 1 + 3 * i + kind)[lane]; }
};

// Truncates toward zero. The step through int32_t keeps negative values defined, which a direct
// cast to unsigned would not.
uint32_t ftoi0(float v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

}  // namespace

TEST(Vu1HleTq2Map, EmptyBatchSendsTheTagAndJudgesTheNextVertex) {
    for (const MapVariant v : {MapVariant::Lit, MapVariant::Prelit, MapVariant::LitAdditive}) {
        Rig rig(100, 0);
        // Non-zero old flags show whether a judgement was shifted in: Lit and LitAdditive end at
        // 0xFC1, Prelit leaves the register alone.
        rig.state.clip = 0x3F;
        rig.w(104)[0] = 5000;  // far outside in x
        EXPECT_EQ(rig.run(v), 120u);
        EXPECT_EQ(std::memcmp(rig.w(300), rig.w(100), 16), 0);
        EXPECT_EQ(rig.state.q, 7.0f);
        EXPECT_EQ(rig.state.clip, v == MapVariant::Prelit ? 0x3Fu : (0x3Fu << 6) | 0x01u);
        EXPECT_EQ(rig.state.vi[1], 100);
        EXPECT_EQ(rig.state.vi[2], 300);
    }
}

TEST(Vu1HleTq2Map, AdcRulesAndCycles) {

    {
        Rig rig(100, 8);
        EXPECT_EQ(rig.run(MapVariant::Prelit), 50u * 8 + 120);
        // Vertex 0 and 1 close no triangle: their winding products involve the zero start positions.
        for (uint32_t i = 2; i < 8; ++i) EXPECT_EQ(rig.out(i, 2, 3) & 0x8000u, 0u) << i;
        EXPECT_EQ(rig.state.pc, 3664u);
    }
    {
        Rig rig(100, 8);
        rig.w(100 + 5 + 2 * 4)[0] |= 1;  // no-draw bit of vertex 4
        rig.run(MapVariant::Prelit);
        for (uint32_t i = 2; i < 8; ++i) EXPECT_EQ((rig.out(i, 2, 3) & 0x8000u) != 0, i == 4) << i;
    }
    {
        Rig rig(100, 8);
        // Each judgement takes 6 bits, so an 18-bit window remembers three vertices: the outside
        // one marks 3, 4 and 5, and vertex 6 is clear again.
        rig.w(100 + 4 + 2 * 3)[1] = 9000;  // vertex 3 outside in y: it and the next two carry ADC
        rig.run(MapVariant::Prelit);
        for (uint32_t i = 2; i < 8; ++i) {
            EXPECT_EQ((rig.out(i, 2, 3) & 0x8000u) != 0, i >= 3 && i <= 5) << i;
        }
    }
    {
        // A zero-area triangle whose product is -0.0 counts as wrong winding.
        Rig rig(100, 4);
        for (uint32_t i = 0; i < 4; ++i) rig.w(100 + 4 + 2 * i)[1] = 0;
        rig.run(MapVariant::Prelit);
        EXPECT_NE(rig.out(3, 2, 3) & 0x8000u, 0u);
    }
}

TEST(Vu1HleTq2Map, ColoursFollowTheVariantFormulas) {
    const unsigned saved = _mm_getcsr();
    for (const MapVariant v : {MapVariant::Lit, MapVariant::Prelit, MapVariant::LitAdditive}) {
        Rig rig(100, 3);
        // The run changes registers and memory, so the formulas read this copy.
        Rig in = rig;
        rig.run(v);
        // The expected values need the handler's rounding: results are truncated and compared
        // exactly, so a sum rounded up across an integer would differ by one.
        _mm_setcsr(saved | 0xE040u);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t* p = in.w(104 + 2 * i);
            const uint32_t* t = in.w(105 + 2 * i);
            uint32_t expected[4];
            if (v == MapVariant::Prelit) {
                // No cap applies here: vertex 0 has a red byte of 192 and expects 768.
                expected[0] = ftoi0(static_cast<float>(static_cast<int32_t>(p[3] & 0xFF)) * 4.0f);
                expected[1] = ftoi0(static_cast<float>(static_cast<int32_t>(t[2] & 0xFF)) * 4.0f);
                expected[2] = ftoi0(static_cast<float>(static_cast<int32_t>(t[3] & 0xFF)) * 4.0f);
                expected[3] = 0x80;
            } else {
                const VuQuad* r = in.state.vf;
                const float nx = static_cast<float>(static_cast<int16_t>(p[3] & 0xFFFF)) / 32768.0f;
                const float ny = static_cast<float>(static_cast<int32_t>(t[2])) / 32768.0f;
                const float nz = static_cast<float>(static_cast<int32_t>(t[3])) / 32768.0f;
                float d[3], sum[4];
                for (int k = 0; k < 3; ++k) {
                    d[k] = std::max((nx * r[5].f32[k] + ny * r[6].f32[k]) + nz * r[7].f32[k], 0.0f);
                }
                for (int c = 0; c < 4; ++c) sum[c] = (r[9].f32[c] * d[0] + r[10].f32[c] * d[1]) + r[11].f32[c] * d[2];
                const float factor[3] = {static_cast<float>(p[3] & 0xFF), static_cast<float>(t[2] & 0xFF),
                                         static_cast<float>(t[3] & 0xFF)};
                for (int c = 0; c < 3; ++c) {
                    // Ambient is added before the factor. For vertex 0, red is (0.2289 + 0.1) *
                    // 192 = 63.1, so Lit expects 63 and LitAdditive, which adds 5, expects 68.
                    const float lit = (sum[c] + r[12].f32[c]) * factor[c];
                    expected[c] = ftoi0(v == MapVariant::Lit ? std::min(in.f(29)[c], lit) : std::min(255.0f, lit + in.f(31)[c]));
                }
                if (v == MapVariant::Lit) {
                    const float dx = 1.8f * 0.5f, dy = 1.8f * 0.25f;
                    // 0.5 and 0.25 are the values the rig stores at a + 3. The rim is clamped only
                    // after this scale and offset, then multiplied by the green light sum without
                    // ambient.
                    const float rim = ((nx * r[5].f32[3] + ny * r[6].f32[3]) + nz * r[7].f32[3]) * dx + dy;
                    expected[3] = ftoi0(std::min(in.f(29)[3], std::max(rim, 0.0f) * sum[1]));
                } else {
                    expected[3] = ftoi0(std::min(255.0f, sum[3] + r[12].f32[3]));
                }
            }
            for (int c = 0; c < 4; ++c) EXPECT_EQ(rig.out(i, 1, c), expected[c]) << static_cast<int>(v) << " vertex " << i << " lane " << c;
        }
        _mm_setcsr(saved);
    }
}

TEST(Vu1HleTq2Map, OutputPastTheEndContinuesAtZero) {
    Rig rig(1000, 6, 10);  // packet at 1010: 19 quadwords, wrapping after 1023
    // The reference run has the same offset but stays clear of the end. In both rigs the packet
    // overlaps the input's tail in the same way, so only the wrap can make them differ.
    Rig plain(100, 6, 10);
    rig.run(MapVariant::LitAdditive);
    plain.run(MapVariant::LitAdditive);
    for (uint32_t k = 0; k < 19; ++k) {
        EXPECT_EQ(std::memcmp(rig.w(1010 + k), plain.w(110 + k), 16), 0) << k;
    }
}
