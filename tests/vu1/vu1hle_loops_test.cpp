// The two hand-written inner loops: their counts (VI02 of 1, 3 and 0, which wraps to 65536), their
// cycles, and loop A's stores against the formulas step by step.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vu/vu1hle_support.h"

namespace {

// Calls the two loops directly on a prepared register state and data memory, then checks the
// returned cycles, the advanced registers and the stored quadwords. This guard puts the processor
// into the VU's floating-point mode for a test's scope and restores the old mode at the end. It
// has to exist before any arithmetic, because the expected values are computed in the same mode as
// the loops. The rig supplies a vertex stream, two bone matrices and the registers the loops start
// from.
struct VuMode {
    unsigned saved = _mm_getcsr();
    VuMode() { _mm_setcsr(saved | 0xE040u); }
    ~VuMode() { _mm_setcsr(saved); }
};

struct Rig {
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    // Refers to this rig's registers and data, so state and data must be declared first, and a
    // copied rig needs it set again.
    vu1hle::Regs regs{state.vf, data.data()};

    // Quadword addresses wrap at 0x400, as 0x400 * 16 is the whole 0x4000 bytes.
    uint32_t* w(uint32_t qw) { return reinterpret_cast<uint32_t*>(data.data() + (qw & 0x3FF) * 16); }
    float* q(uint32_t qw) { return reinterpret_cast<float*>(data.data() + (qw & 0x3FF) * 16); }

    Rig() {
        state.vf[0] = VuQuad{{0, 0, 0, 1}};
        // Vertex stream from quadword 100: position (bone index in w), normal and texture as 20.12.
        for (uint32_t k = 0; k < 20; ++k) {
            float* p = q(100 + 3 * k);
            p[0] = 0.25f * static_cast<float>(k);
            p[1] = 1.0f - 0.125f * static_cast<float>(k);
            p[2] = 0.5f;
            // The index counts quadwords from VI10, so even vertices use the matrix at 400 and odd
            // ones the matrix at 404.
            w(100 + 3 * k)[3] = 4 * (k % 2);
            // In 20.12 format 4096 is 1.0, so 2048 stands for 0.5 and -1024 for -0.25.
            w(101 + 3 * k)[0] = 4096u * (k % 3);
            w(101 + 3 * k)[1] = 2048u;
            w(101 + 3 * k)[2] = static_cast<uint32_t>(-1024);
            w(102 + 3 * k)[0] = 512u * k;
            w(102 + 3 * k)[1] = 256u * k;
        }
        for (uint32_t b = 0; b < 2; ++b) {  // bone matrices at 400 and 404
            for (uint32_t r = 0; r < 4; ++r) {
                float* m = q(400 + 4 * b + r);
                // Bone 0 is the identity; bone 1 has 0.125 added to every element, so mixing up
                // the two shows in the results.
                for (int l = 0; l < 4; ++l) m[l] = (r == static_cast<uint32_t>(l) ? 1.0f : 0.0f) + 0.125f * b;
            }
        }
        state.vi[5] = 100;
        state.vi[4] = 600;
        state.vi[10] = 400;
        state.vi[8] = 800;
        // The loop expects the first vertex's position and normal to be loaded already.
        std::memcpy(state.vf[20].u32, w(100), 16);
        std::memcpy(state.vf[21].u32, w(101), 16);
        state.vf[15] = VuQuad{{4.0f, 0, 0, 2.0f}};
        state.vf[19] = VuQuad{{0.5f, 0.25f, 0.125f, 0}};
    }
};

}  // namespace

TEST(Vu1HleLoops, LoopACountsDownAsSixteenBits) {
    VuMode mode;
    const struct {
        int32_t count;
        uint32_t vertices;
    } cases[] = {{1, 1}, {3, 3}, {0, 65536}};
    for (const auto& c : cases) {
        Rig rig;
        rig.state.vi[2] = c.count;
        // A count of 0 is decremented to 0xFFFF before it is tested, which gives 65536 passes of
        // 26 cycles.
        EXPECT_EQ(vu1hle::vn2SkinLoopA(rig.state, rig.regs), 26u * c.vertices) << c.count;
        EXPECT_EQ(rig.state.vi[2], 0) << c.count;
        // The input pointer wraps as 16 bits too: 65536 vertices advance it by 3 * 65536, which
        // brings it back to 100.
        EXPECT_EQ(rig.state.vi[5], static_cast<int16_t>(100 + 3 * c.vertices)) << c.count;
    }
}

TEST(Vu1HleLoops, LoopAStoresFollowTheFormulas) {
    VuMode mode;
    Rig rig;
    // Two passes are needed because a normal is stored one pass after its position.
    rig.state.vi[2] = 2;
    Rig ref = rig;
    // The copied regs still refer to the first rig; without this line ref would read memory the
    // loop has changed.
    ref.regs = {ref.state.vf, ref.data.data()};
    vu1hle::vn2SkinLoopA(rig.state, rig.regs);
    // Vertex 0: the prepared VF19 leaves normalised by Q = 1/sqrt(4), the position through bone 0.
    const float q0 = 1.0f / std::sqrt(4.0f);
    const uint32_t prepared[3] = {static_cast<uint32_t>(static_cast<int32_t>(0.5f * q0 * 4096.0f)),
                                  static_cast<uint32_t>(static_cast<int32_t>(0.25f * q0 * 4096.0f)),
                                  static_cast<uint32_t>(static_cast<int32_t>(0.125f * q0 * 4096.0f))};
    // The first pass stores the normal prepared before the loop, at 601 - 3 = 598. The x lane is
    // 0.5 * 0.5 * 4096 = 1024.
    for (int l = 0; l < 3; ++l) EXPECT_EQ(rig.w(598)[l], prepared[l]) << l;
    // Bone 0 is the identity: the skinned position is the input position plus the translation row.
    const float* p = ref.q(100);
    for (int l = 0; l < 3; ++l) {
        const float expected = ((1.0f * p[0] * (l == 0) + 1.0f * p[1] * (l == 1)) + 1.0f * p[2] * (l == 2)) + (l == 3 ? 1.0f : 0.0f);
        EXPECT_EQ(rig.q(600)[l], expected) << l;
    }
    // Vertex 1 went through bone 1 (offset 4), its position at VI04 + 3; the normal of vertex 0 leaves
    // one vertex later, at 601.
    const float* p1 = ref.q(103);
    float expected1[4];
    for (int l = 0; l < 4; ++l) {
        const float* m0 = ref.q(404);
        const float* m1 = ref.q(405);
        const float* m2 = ref.q(406);
        const float* m3 = ref.q(407);
        // The additions follow the loop's order, since rounding depends on it and the comparison
        // below is bit for bit.
        expected1[l] = ((m0[l] * p1[0] + m1[l] * p1[1]) + m2[l] * p1[2]) + m3[l] * 1.0f;
    }
    EXPECT_EQ(std::memcmp(rig.q(603), expected1, 16), 0);
    const float n0[3] = {0.0f, 0.5f, -0.25f};  // vertex 0's normal from 20.12
    float rotated[3], length2 = 0;
    for (int l = 0; l < 3; ++l) {
        rotated[l] = (ref.q(400)[l] * n0[0] + ref.q(401)[l] * n0[1]) + ref.q(402)[l] * n0[2];
    }
    length2 = (rotated[0] * rotated[0] + rotated[1] * rotated[1]) + rotated[2] * rotated[2];
    const float q1 = vu1hle::vdiv(1.0f, std::sqrt(length2));
    for (int l = 0; l < 3; ++l) {
        // The cast truncates toward zero. The squared length is 0.3125, so y is about 0.8944 *
        // 4096 = 3663.6, stored as 3663.
        EXPECT_EQ(rig.w(601)[l], static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(rotated[l] * q1) * 4096.0)))
            << l;
    }
    // Each vertex writes three quadwords: 600 + 2 * 3.
    EXPECT_EQ(rig.state.vi[4], 606);
}

TEST(Vu1HleLoops, LoopBCyclesFollowTheKickOffBits) {
    VuMode mode;
    for (const int32_t count : {1, 5, 0}) {
        Rig rig;
        rig.state.vi[2] = count;
        rig.state.vf[26] = VuQuad{{100, 100, 1, 1}};
        rig.state.vf[27] = VuQuad{{2048, 2048, 0, 0}};
        rig.state.vf[16] = VuQuad{{1000, 1000, 1, 0}};
        rig.state.vf[17] = VuQuad{{3000, 3000, 0, 10}};
        rig.state.vf[18] = VuQuad{{0, 255, 0, 0}};
        rig.state.vf[1] = VuQuad{{1, 0, 0, 0}};
        rig.state.vf[2] = VuQuad{{0, 1, 0, 0}};
        rig.state.vf[3] = VuQuad{{0, 0, 1, 0.5f}};
        rig.state.vf[4] = VuQuad{{0, 0, 0, 1}};
        const uint32_t vertices = count == 0 ? 65536 : static_cast<uint32_t>(count);
        const uint32_t cycles = vu1hle::vn2SkinLoopB(rig.state, rig.regs);
        EXPECT_EQ(rig.state.vi[2], 0);
        // Must stop the test here, because the unsigned subtraction below would wrap on a smaller
        // value.
        ASSERT_GE(cycles, 44u * vertices) << count;
        // Each vertex costs 44 cycles plus 3 if it kicks: five vertices with two kicks take 226,
        // and (226 - 220) / 3 gives 2.
        const uint32_t kicked = (cycles - 44u * vertices) / 3;
        EXPECT_EQ((cycles - 44u * vertices) % 3, 0u);
        EXPECT_LE(kicked, vertices);
        // With 65536 vertices the output wraps around data memory and overwrites earlier vertices,
        // so their bits can no longer be counted.
        if (count != 0) {
            uint32_t set = 0;
            // Bit 15 of w in a vertex's third output quadword marks one that doesn't join the
            // others in the count of set bits only when it is clear.
            for (uint32_t k = 0; k < vertices; ++k) set += (rig.w(602 + 3 * k)[3] & 0x8000u) ? 1 : 0;
            EXPECT_EQ(set, kicked) << count;
        }
    }
}
