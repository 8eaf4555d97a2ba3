// The character skinning handlers: which batches they take (the rest reaches the generated twin with
// memory and state untouched), what they leave for those they take against a scalar reference written
// from the program's formulas, the cycle formula, and the exact positions the GS front end attaches to
// the kicked vertices.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/testkit/child_process.h"
#include "vu/vu1_thread.h"
#include "vu/vu1hle.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace {

// The count runs on across tests in this binary, so a test takes a snapshot of it before its run
// and compares with that rather than with zero.
struct TwinCall {
    int calls = 0;
    VU1State state{};
    std::vector<uint8_t> data;
};
TwinCall g_twin;

// Copies the state and all 0x4000 bytes (1024 quadwords of 16) as they arrive and changes neither,
// so a test can check both the copy and its own batch against the original. Returning false is how
// a declined batch shows up in runSkin and runPlain.
bool recordingTwin(VU1State& state, uint8_t* vuData, PS2Memory*, uint32_t, uint64_t& cycles) {
    ++g_twin.calls;
    g_twin.state = state;
    g_twin.data.assign(vuData, vuData + 0x4000);
    cycles = 0;
    return false;
}

// The second field of each row is the program address that the accepted batches are later expected
// to leave in pc: 0x0830 for two bones and 0x0628 for one.
const vu1hle::GeneratedRow kTwins[] = {
    {0x7f072e957ad1fe26ull, 0x0830, recordingTwin, "test twin 2", "vn_7f072e95_0830", 1},
    {0x8f06dd853aedc780ull, 0x0628, recordingTwin, "test twin 1", "vn_8f06dd85_0628", 3}};
// Registration happens in a static initialiser, so the twins are in place before a test body runs.
// The count passed must match the number of rows in the array.
[[maybe_unused]] const bool g_registered = (vu1hle::registerGenerated(kTwins, 2), true);

// Quadword 600 lies in the gap of the largest accepted batch at 512: its records, with the two
// extra ones, end at 597 and its output starts at 624.
constexpr uint32_t kGuard = 600;

// One input for the skinning programs: registers plus VU data memory. The constructor builds a
// batch that the handler accepts, and the declined cases then break one condition of it.
struct Batch {
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    uint32_t t, n;
    bool two;

    // The index wraps at 1024 quadwords, so a batch near the end of memory continues at quadword
    // 0: with top 910 the output tag at 910 + 112 = 1022 is followed by 1023 and then 0.
    float* q(uint32_t qw) { return reinterpret_cast<float*>(data.data() + (qw & 0x3FF) * 16); }
    uint32_t* w(uint32_t qw) { return reinterpret_cast<uint32_t*>(data.data() + (qw & 0x3FF) * 16); }
    void set(uint32_t qw, float x, float y, float z, float ww) {
        float* p = q(qw);
        p[0] = x;
        p[1] = y;
        p[2] = z;
        p[3] = ww;
    }
    void vf(int r, float x, float y, float z, float ww) {
        state.vf[r] = VuQuad{{x, y, z, ww}};
    }

    Batch(bool twoBones, uint32_t top, uint32_t count, uint32_t seed = 1) : t(top), n(count), two(twoBones) {
        state.top = t;
        state.vi[6] = kGuard;
        vf(0, 0, 0, 0, 1);
        vf(1, 1, 0, 0, 0);
        vf(2, 0, 1, 0, 0);
        // The 0.25 in w makes the projected w equal to about 1 + 0.25 z. With positions in [-1, 1)
        // that stays between roughly 0.7 and 1.3, well away from a division by zero and inside the
        // w limits 0.1 and 10.
        vf(3, 0, 0, 1, 0.25f);
        vf(4, 0, 0, 0, 1);
        vf(5, 0.3f, 0.1f, 0.2f, 0);
        vf(6, 0.1f, 0.4f, 0.1f, 0);
        vf(7, 0.2f, 0.1f, 0.3f, 0);
        vf(8, 0.05f, 0.05f, 0.05f, 0);
        vf(9, 60, 10, 5, 0);
        vf(10, 5, 70, 10, 0);
        vf(11, 10, 5, 80, 0);
        vf(12, 20, 20, 20, 100);
        vf(17, 2600, 2600, 0, 10);
        vf(18, 0, 200, 0, 0);
        vf(28, 2040, 2060, 0, 0);
        vf(29, 2070, 2030, 0, 0);
        // Bit 14 of this mode word has to be set for the one-bone handler. For two bones the whole
        // word is clear; bit 13 set makes that handler decline.
        w(505)[0] = two ? 0 : (1u << 14);
        set(218, 0.125f, 0.25f, 0, 5);
        set(219, 1.5f, 0.5f, 0, 30);
        set(730, 300, 200, 1000, 1);
        set(731, 2048, 2048, 100, 0);
        set(734, 0, 0, 10, 128);
        set(1016, 0.6f, 0.2f, 0.4f, 0.1f);
        set(1017, 0.2f, 0.8f, 0.2f, 0.1f);
        set(1018, 0.4f, 0.2f, 0.6f, 0.1f);
        set(1019, 0.1f, 0.1f, 0.1f, 0.2f);
        set(kGuard, 1500, 1500, 1.0f, 0.1f);
        // Bone 0 has shift 0 and is the identity. The others differ from it and from each other,
        // so a wrong bone offset or swapped weights change the result.
        for (uint32_t b = 0; b < 4; ++b) {  // bone matrices at 384 + 4b
            const float shift = 0.05f * static_cast<float>(b);
            set(384 + 4 * b + 0, 1.0f - shift, shift, 0, 0);
            set(384 + 4 * b + 1, -shift, 1.0f, shift, 0);
            set(384 + 4 * b + 2, 0, -shift, 1.0f, 0);
            set(384 + 4 * b + 3, shift, -shift, 0.5f * shift, 1.0f);
        }
        w(t)[0] = n;
        w(t)[3] = (n * 0xD0u) & 0xFFFFu;  // every vertex inside the guard band in x, y and w
        // A GIF tag: the low 15 bits hold the vertex count, 0x8000 marks the end of the packet,
        // the top nibble of the second word says three registers per vertex, and 0x412 read from
        // the low nibble up names ST, RGBAQ and XYZF2. The reference writes its three output
        // quadwords in that same order.
        const uint32_t tag[4] = {0x8000u | n, 0x30000000u | (0x512u << 0), 0x412u, 0};
        std::memcpy(w(t + 1), tag, 16);
        uint32_t rng = seed * 2654435761u;
        auto next = [&rng] {
            rng = rng * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly, so the quotient lies in [0, 1) and the result
            // in [-1, 1). A state of 0x80000000 gives 0.5 and then 0.
            return static_cast<float>(rng >> 8) / 16777216.0f * 2.0f - 1.0f;
        };
        // Two records more than the batch has are filled, because the handlers also look at bone
        // offsets behind the last vertex: one record past it with two bones, two past it with one
        // bone. Left at random values, these could make a good batch be declined.
        for (uint32_t k = 0; k <= n + 1; ++k) {
            const uint32_t r = t + 2 + 3 * k;
            const float weight = 0.5f + 0.5f * next();
            set(r, next(), next(), next(), two ? weight : 0);
            // With one bone the w of the position is an integer, the quadword offset of the matrix
            // from 384, and so it is stored through the word view after the float row. Vertex 3
            // gets 12, which is the matrix at 396.
            if (!two) w(r)[3] = 4 * (k % 4);
            set(r + 1, next(), next(), next(), 0);
            set(r + 2, 0.5f + 0.5f * next(), 0.5f + 0.5f * next(), two ? 0 : 1.0f, two ? 0 : 1.0f);
            // With two bones the position's w is the weight of the first bone, and the offsets of
            // both take the place of z and w in the texture row. Vertex 3 blends offsets 12 and 0.
            if (two) {
                w(r + 2)[2] = 4 * (k % 4);
                w(r + 2)[3] = 4 * ((k + 1) % 4);
            }
        }
    }
};

// ---- the scalar reference ----

uint32_t ref_ftoi(float v, double scale) {
    // Multiplying in double keeps the scaled value exact. The limits are tested before the cast,
    // since converting a value out of range is undefined in C++; inside them the cast truncates
    // toward zero, so 2048.03 at scale 16 gives 32768.
    const double p = static_cast<double>(v) * scale;
    if (p >= 2147483647.0) return 0x7FFFFFFFu;
    if (p <= -2147483648.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}
float ref_recip(float v) {
    // Division by zero yields the largest finite float with the sign of the zero, not infinity, so
    // later products with zero stay zero instead of turning into NaN.
    if (v == 0.0f) return std::signbit(v) ? -3.40282347e38f : 3.40282347e38f;
    return vu1hle::vdiv(1.0f, v);
}

// The cycle count and q are compared with what the handler leaves; sum is the guard-band sum,
// which the test holds against the header's check value.
struct Expected {
    std::vector<uint8_t> data;
    uint64_t cycles;
    uint32_t sum;
    float q;
};

// The batch comes by value and is only read; results go to e.data. Skinned records replace their
// own input, so reading from the output copy would pick up values already transformed.
Expected reference(Batch b) {
    const unsigned saved = _mm_getcsr();
    // Sets rounding toward zero, flush-to-zero and denormals-are-zero in MXCSR. The comparison is
    // bit for bit, so the reference must round as the VU does; the old mode is put back before
    // returning.
    _mm_setcsr(saved | 0xE040u);
    Expected e{b.data, 0, 0, 0};
    auto outQ = [&](uint32_t qw) { return reinterpret_cast<float*>(e.data.data() + (qw & 0x3FF) * 16); };
    auto outW = [&](uint32_t qw) { return reinterpret_cast<uint32_t*>(e.data.data() + (qw & 0x3FF) * 16); };
    const uint32_t t = b.t, n = b.n;
    const VuQuad* vf = b.state.vf;
    // The last two screen positions, the newer in vf28 and the older in vf29. They let the first
    // vertex of a batch close a triangle with vertices of the batch before.
    float P1[4], P2[4];
    for (int l = 0; l < 4; ++l) {
        P1[l] = vf[28].f32[l];
        P2[l] = vf[29].f32[l];
    }
    // The winding sign starts from the guard quadword's z and is flipped before each use: a start
    // of 1 judges vertex 0 with -1 and vertex 1 with +1.
    float s = b.q(kGuard)[2];
    uint32_t culled = 0;
    std::memcpy(outW(t + 112), b.w(t + 1), 16);
    outW(220)[0] = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = t + 2 + 3 * k;
        const float* p = b.q(r);
        const float* nv = b.q(r + 1);
        float R[4][4];
        // Blends whole matrices first and transforms once. A weight of 0.25 takes a quarter of the
        // matrix named in z and three quarters of the one named in w.
        if (b.two) {
            const float w0 = p[3], w1 = 1.0f - w0;
            const uint32_t m0 = b.w(r + 2)[2], m1 = b.w(r + 2)[3];
            for (int i = 0; i < 4; ++i) {
                for (int l = 0; l < 4; ++l) R[i][l] = b.q(384 + m1 + i)[l] * w1 + b.q(384 + m0 + i)[l] * w0;
            }
        } else {
            for (int i = 0; i < 4; ++i) std::memcpy(R[i], b.q(384 + b.w(r)[3] + i), 16);
        }
        float N[4], P[4];
        // The normal leaves out the translation row, the position adds it. The brackets here and
        // below fix the order of the additions, which matters because every step truncates.
        for (int l = 0; l < 4; ++l) {
            N[l] = (nv[0] * R[0][l] + nv[1] * R[1][l]) + nv[2] * R[2][l];
            P[l] = ((p[0] * R[0][l] + p[1] * R[1][l]) + p[2] * R[2][l]) + R[3][l];
        }
        const float length = std::sqrt(std::fabs((N[0] * N[0] + N[1] * N[1]) + N[2] * N[2]));
        // A zero normal has length 0, for which the reciprocal is the largest float; multiplied by
        // the zero components it leaves a zero normal.
        const float inv = ref_recip(length);
        const float Nn[4] = {N[0] * inv, N[1] * inv, N[2] * inv, 1.0f};
        std::memcpy(outQ(r), P, 16);
        std::memcpy(outQ(r + 1), Nn, 16);
        float U[4];
        std::memcpy(U, b.q(r + 2), 16);
        // The bone offsets in z and w have done their work by now and are replaced with 1.0, both
        // in memory and for the texture output. One-bone records already carry 1.0 there and are
        // not rewritten.
        if (b.two) {
            U[2] = U[3] = 1.0f;
            std::memcpy(outQ(r + 2), U, 16);
        }
        float C[4];
        for (int l = 0; l < 4; ++l) {
            C[l] = ((P[0] * vf[1].f32[l] + P[1] * vf[2].f32[l]) + P[2] * vf[3].f32[l]) + P[3] * vf[4].f32[l];
        }
        const float Q = ref_recip(C[3]);
        e.q = Q;
        float Cs[4];
        for (int l = 0; l < 4; ++l) Cs[l] = C[l] * b.q(730)[l];
        // Only x, y and z are divided by w and moved to the screen centre. The fourth lane keeps
        // the undivided w, which the guard test below needs.
        const float S[4] = {Cs[0] * Q + b.q(731)[0], Cs[1] * Q + b.q(731)[1], Cs[2] * Q + b.q(731)[2], Cs[3]};
        const float st[4] = {(U[0] * b.q(219)[0] + b.q(218)[0]) * Q, (U[1] * b.q(219)[1] + b.q(218)[1]) * Q, U[2] * Q,
                             U[3]};
        float L[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int l = 0; l < 4; ++l) {
                if (b.two) {
                    // Two-bone lighting reads its rows from memory and halves the 3x3 part, so 0.6
                    // counts as 0.3; the w column and the fourth row stay as they are. One-bone
                    // lighting takes vf5 to vf8 unscaled.
                    L[i][l] = b.q(1016 + i)[l] * ((i < 3 && l < 3) ? 0.5f : 1.0f);
                } else {
                    L[i][l] = vf[5 + i].f32[l];
                }
            }
        }
        float I[4], col[4];
        // The added 0.5 shifts the light term upward: with a halved row, a dot product of -1
        // becomes -0.5 and ends at 0 before the fourth row is counted.
        for (int l = 0; l < 4; ++l) I[l] = (((Nn[0] * L[0][l] + Nn[1] * L[1][l]) + Nn[2] * L[2][l]) + L[3][l]) + 0.5f;
        for (int l = 0; l < 4; ++l) {
            col[l] = ((I[0] * vf[9].f32[l] + I[1] * vf[10].f32[l]) + I[2] * vf[11].f32[l]) + I[3] * vf[12].f32[l];
        }
        uint32_t rgba[4];
        // Colour has an upper limit only, vf18.y. Alpha first gets the addend from 734.z and is
        // then limited by 734.w, so 70 becomes 80 and 125 becomes 128 with the fixture's 10 and
        // 128.
        for (int l = 0; l < 3; ++l) rgba[l] = ref_ftoi(std::min(col[l], vf[18].f32[1]), 1.0);
        rgba[3] = ref_ftoi(std::min(col[3] + b.q(734)[2], b.q(734)[3]), 1.0);
        // Fog is linear in 1/w and held to 0..255: at Q = 1 the fixture gives 30 + 5 = 35.
        const float F = std::min(std::max(b.q(219)[3] * Q + b.q(218)[3], 0.0f), 255.0f);
        const float* G = b.q(kGuard);
        const int lanes[3] = {0, 1, 3};
        const uint32_t bits[3] = {0x80, 0x40, 0x10};
        for (int j = 0; j < 3; ++j) {
            // A lane counts only when it lies strictly between the two corners, since an equal
            // value gives a difference of +0, whose sign bit is clear. A vertex inside in x, y and
            // w adds 0x80 + 0x40 + 0x10 = 0xD0, so five of them add up to 0x410.
            if (std::signbit(G[lanes[j]] - S[lanes[j]]) && std::signbit(S[lanes[j]] - vf[17].f32[lanes[j]])) e.sum += bits[j];
        }
        const float D[4] = {S[0], S[1], S[2], F};
        float e1[4], e2[4];
        for (int l = 0; l < 4; ++l) {
            e1[l] = P1[l] - P2[l];
            e2[l] = D[l] - P2[l];
        }
        // Twice the signed area of the triangle. With the fixture's start points (2040, 2060) and
        // (2070, 2030), a first vertex at (2048, 2048) gives 18 * -30 - 30 * -22 = 120; times the
        // sign -1 that is negative, so the vertex is kept.
        const float Xz = e2[1] * e1[0] - e1[1] * e2[0];
        s = -s;
        const float judged = Xz * s;
        uint32_t xyzf[4] = {ref_ftoi(S[0], 16), ref_ftoi(S[1], 16), ref_ftoi(S[2], 16), ref_ftoi(F, 16)};
        if (judged > 0.0f) {
            ++culled;
            // Sets the ADC bit, which keeps the GS from drawing the triangle while the vertex
            // still enters its queue. A fog of 35 is stored as 0x230 and becomes 0x8230.
            xyzf[3] = (xyzf[3] | 0x8000u) & 0xFFFFu;
        }
        std::memcpy(outQ(t + 113 + 3 * k), st, 16);
        std::memcpy(outW(t + 114 + 3 * k), rgba, 16);
        std::memcpy(outW(t + 115 + 3 * k), xyzf, 16);
        std::memcpy(outQ(t + 192 + k), Cs, 16);
        // The older position must be overwritten first; the other way round both would hold the
        // new vertex and each later area would be zero.
        std::memcpy(P2, P1, 16);
        std::memcpy(P1, D, 16);
    }
    // Each culled vertex costs three cycles on top of the linear part: five two-bone vertices take
    // 420 cycles with none culled and 426 with two.
    e.cycles = b.two ? 70ull * n + 70 + 3ull * culled : 62ull * n + 65 + 3ull * culled;
    e.sum &= 0xFFFFu;
    _mm_setcsr(saved);
    return e;
}

// Goes through vu1hle::run, so the tests cover the choice between handler and twin as well as the
// handler. Cycles are cleared first, which leaves only this run's count.
bool runSkin(Batch& b, PS2Memory* memory, uint64_t& cycles) {
    cycles = 0;
    return vu1hle::run(b.two ? vu1hle::vnSkin<true> : vu1hle::vnSkin<false>, b.state, b.data.data(), memory,
                       b.state.top, cycles);
}

}  // namespace

TEST(Vu1HleSkin, AcceptedBatchesEqualTheReference) {
    struct Case {
        bool two;
        uint32_t t, n;
    };
    // Top 910 makes the output wrap past the end of memory while the light rows at 1016 to 1019
    // stay clear of it, and 26 is the largest count accepted, as the declined case with 27 shows.
    const Case cases[] = {{true, 512, 1}, {true, 512, 5}, {true, 512, 26}, {true, 910, 26},
                          {false, 512, 1}, {false, 512, 9}, {false, 910, 26}};
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            Batch b(c.two, c.t, c.n, seed);
            // Must come before the run, which skins the records of b in place.
            const Expected ref = reference(b);
            ASSERT_EQ(ref.sum, (c.n * 0xD0u) & 0xFFFFu) << "the fixture keeps every vertex inside the guard band";
            const int twinCalls = g_twin.calls;
            uint64_t cycles = 0;
            ASSERT_TRUE(runSkin(b, nullptr, cycles)) << c.two << " t " << c.t << " n " << c.n;
            EXPECT_EQ(g_twin.calls, twinCalls);
            EXPECT_EQ(cycles, ref.cycles);
            // All of memory is compared, not just the output area, so a stray write or a missed
            // write-back of a record fails too.
            for (uint32_t qw = 0; qw < 1024; ++qw) {
                ASSERT_EQ(std::memcmp(b.data.data() + qw * 16, ref.data.data() + qw * 16, 16), 0)
                    << (c.two ? "two" : "one") << " bones, t " << c.t << " n " << c.n << " seed " << seed
                    << ", quadword " << qw;
            }
            EXPECT_EQ(vu1hle::bitsOfFloat(b.state.q), vu1hle::bitsOfFloat(ref.q));
            EXPECT_EQ(b.state.pc, c.two ? 0x0830u : 0x0628u);
            EXPECT_EQ(b.state.vi[3], static_cast<int32_t>(c.t + 112));
            EXPECT_EQ(b.state.vi[6], 506);
            EXPECT_EQ(b.state.vi[10], 734);
            EXPECT_EQ(b.state.ebitPending, 0);
        }
    }
}

TEST(Vu1HleSkin, OtherBatchesReachTheTwinUntouched) {
    struct Case {
        const char* what;
        bool two;
        uint32_t t, n;
        void (*alter)(Batch&);
    };
    // The overlap cases choose the top so that one constant lands in a written range. With top 100
    // and four vertices the output covers 213 to 224 and so hits 220; with top 540 the clip-space
    // rows are 732 to 735 and hit 734. The bone cases point a matrix offset into the records,
    // which are overwritten during skinning.
    const Case cases[] = {
        {"n 0", true, 512, 1, [](Batch& b) { b.w(b.t)[0] = 0; }},
        {"n 27", true, 512, 27, [](Batch&) {}},
        {"two bones, mode bit 13", true, 512, 4, [](Batch& b) { b.w(505)[0] |= 1u << 13; }},
        {"one bone, mode bit 14 clear", false, 512, 4, [](Batch& b) { b.w(505)[0] = 0; }},
        {"220 inside the output", true, 100, 4, [](Batch&) {}},
        {"734 inside the clip-space output", true, 540, 4, [](Batch&) {}},
        {"218 inside the records", true, 210, 4, [](Batch&) {}},
        {"a light row inside the records", true, 1010, 4, [](Batch&) {}},
        {"a bone row inside the records", true, 512, 4, [](Batch& b) { b.w(b.t + 2 + 3 * 2 + 2)[3] = b.t + 5 - 384; }},
        {"the record past the batch", true, 512, 4, [](Batch& b) { b.w(b.t + 2 + 3 * 4 + 2)[2] = b.t + 8 - 384; }},
        {"one bone: two records past", false, 512, 4, [](Batch& b) { b.w(b.t + 2 + 3 * 5)[3] = b.t + 3 - 384; }},
        {"guard sum off by one vertex", true, 512, 6, [](Batch& b) { b.w(b.t)[3] -= 0xD0; }},
        {"a vertex outside the guard band", false, 512, 6, [](Batch& b) { b.state.vf[17].f32[0] = 1600; }},
    };
    for (const Case& c : cases) {
        Batch b(c.two, c.t, c.n);
        c.alter(b);
        // Taken after the alteration, so it is exactly the input that the twin must receive.
        const Batch original = b;
        const int twinCalls = g_twin.calls;
        uint64_t cycles = 0;
        EXPECT_FALSE(runSkin(b, nullptr, cycles)) << c.what;
        ASSERT_EQ(g_twin.calls, twinCalls + 1) << c.what;
        EXPECT_EQ(std::memcmp(&g_twin.state, &original.state, sizeof(VU1State)), 0) << c.what;
        EXPECT_EQ(g_twin.data, original.data) << c.what;
        EXPECT_EQ(b.data, original.data) << c.what;
    }
}

TEST(Vu1HleSkin, KickedVerticesCarryTheirExactPositions) {
    if (Vu1Thread::enabled()) {
        // A handler runs where VU1 runs, so its packet is processed on its own thread; here the test
        // thread calls it, which needs the path-1 packets delivered inline: a process without the
        // VU1 thread.
        const child_process::Result r = child_process::runThisTestBinary(
            "Vu1HleSkin.KickedVerticesCarryTheirExactPositions", {"KIVO_MTVU=0"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // The exit code alone would also be 0 if the filter matched no test, so the output has to
        // show that one test did pass.
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        return;
    }
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    // Ownership moves to the GS on the next line; this plain pointer is kept for reading the log
    // and is valid as long as the runtime holds the backend.
    gs_test::LoggingBackend* backend = owned.get();
    runtime.gs().setRasterBackend(std::move(owned));
    runtime.gs().writeRegister(0x00, 0);  // points: one batch per vertex
    Batch b(true, 512, 5);
    const uint64_t announced = g_gsNativeAnnounced.load();
    uint64_t cycles = 0;
    ASSERT_TRUE(runSkin(b, &runtime.memory(), cycles));
    // One announcement covers the whole batch, whatever its vertex count, and none may be left
    // pending once the run has returned.
    EXPECT_EQ(g_gsNativeAnnounced.load(), announced + 1);
    const GSNativeKickRecord* const pending = g_gsNativeKick;
    EXPECT_EQ(pending, nullptr);
    // Points: every vertex without the ADC bit draws one, tagged with its index in the record.
    size_t drawn = 0;
    for (uint32_t k = 0; k < 5; ++k) {
        uint32_t xyzf[4];
        std::memcpy(xyzf, b.w(b.t + 115 + 3 * k), 16);
        // A vertex with ADC set draws nothing, yet k still advances. If vertex 1 is culled, the
        // second logged batch must carry index 2, which separates the index in the record from the
        // number drawn.
        if (xyzf[3] & 0x8000u) continue;
        ASSERT_LT(drawn, backend->batches.size());
        const GSBatchVertex& v = backend->batches[drawn++].vertices[0];
        EXPECT_NE(v.nativeTag, 0u) << k;
        EXPECT_EQ(v.nativeIndex, k);
        // The fixed-point X is the exact X truncated to sixteenths.
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(v.exactX) * 16.0)), xyzf[0] & 0xFFFFu);
        EXPECT_EQ(static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(v.exactY) * 16.0)), xyzf[1] & 0xFFFFu);
        // The ordinary position is the 12.4 fixed-point value turned back into pixels, 32776 *
        // 0.0625 = 2048.5, while exactX keeps the fraction below a sixteenth.
        EXPECT_EQ(v.x, static_cast<float>(xyzf[0] & 0xFFFFu) * 0.0625f);
    }
    EXPECT_EQ(backend->batches.size(), drawn);
    // Without this the test would pass with every vertex culled and no position checked.
    EXPECT_GT(drawn, 0u);
}

namespace {

// The plain-output program: records skinned as with two bones, projected without offset or tests.
Expected referencePlain(Batch b) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0xE040u);
    // No culling term here, since this program never judges winding: eight vertices take 52 * 8 +
    // 70 = 486 cycles. The sum stays 0 because no guard test is made.
    Expected e{b.data, 52ull * b.n + 70, 0, 0};
    auto outQ = [&](uint32_t qw) { return reinterpret_cast<float*>(e.data.data() + (qw & 0x3FF) * 16); };
    auto outW = [&](uint32_t qw) { return reinterpret_cast<uint32_t*>(e.data.data() + (qw & 0x3FF) * 16); };
    const uint32_t t = b.t, n = b.n;
    const VuQuad* vf = b.state.vf;
    // Here the quadword named by vi6 holds no guard corner: its z is the alpha addend and its w
    // the alpha limit.
    const float* G = b.q(static_cast<uint32_t>(b.state.vi[6]));
    // The fourth word of every ST row comes from one place: the w of the last row of the matrix
    // that the record behind the batch names first. It is kept as raw bits and copied with memcpy
    // below, so no float operation can change it. With one vertex, record 1 names offset 4, which
    // leads to quadword 391.
    const uint32_t stW = b.w(384 + b.w(t + 2 + 3 * n + 2)[2] + 3)[3];
    std::memcpy(outW(t + 112), b.w(t + 1), 16);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = t + 2 + 3 * k;
        const float* p = b.q(r);
        const float* nv = b.q(r + 1);
        const float w0 = p[3], w1 = 1.0f - w0;
        const uint32_t m0 = b.w(r + 2)[2], m1 = b.w(r + 2)[3];
        float R[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int l = 0; l < 4; ++l) R[i][l] = b.q(384 + m1 + i)[l] * w1 + b.q(384 + m0 + i)[l] * w0;
        }
        float N[4], P[4];
        for (int l = 0; l < 4; ++l) {
            N[l] = (nv[0] * R[0][l] + nv[1] * R[1][l]) + nv[2] * R[2][l];
            P[l] = ((p[0] * R[0][l] + p[1] * R[1][l]) + p[2] * R[2][l]) + R[3][l];
        }
        const float inv = ref_recip(std::sqrt(std::fabs((N[0] * N[0] + N[1] * N[1]) + N[2] * N[2])));
        const float Nn[4] = {N[0] * inv, N[1] * inv, N[2] * inv, 1.0f};
        float U[4];
        std::memcpy(U, b.q(r + 2), 16);
        // The rows z and w held bone offsets up to here; the record is written back with 1.0 in
        // both.
        U[2] = U[3] = 1.0f;
        std::memcpy(outQ(r), P, 16);
        std::memcpy(outQ(r + 1), Nn, 16);
        std::memcpy(outQ(r + 2), U, 16);
        float I[4], col[4], C[4];
        for (int l = 0; l < 4; ++l) {
            const float L0 = b.q(1016)[l] * (l < 3 ? 0.5f : 1.0f), L1 = b.q(1017)[l] * (l < 3 ? 0.5f : 1.0f);
            const float L2 = b.q(1018)[l] * (l < 3 ? 0.5f : 1.0f), L3 = b.q(1019)[l];
            I[l] = (((Nn[0] * L0 + Nn[1] * L1) + Nn[2] * L2) + L3) + 0.5f;
        }
        for (int l = 0; l < 4; ++l) {
            col[l] = ((I[0] * vf[9].f32[l] + I[1] * vf[10].f32[l]) + I[2] * vf[11].f32[l]) + I[3] * vf[12].f32[l];
            C[l] = ((P[0] * vf[1].f32[l] + P[1] * vf[2].f32[l]) + P[2] * vf[3].f32[l]) + P[3] * vf[4].f32[l];
        }
        uint32_t rgba[4];
        for (int l = 0; l < 3; ++l) rgba[l] = ref_ftoi(std::min(col[l], vf[18].f32[1]), 1.0);
        rgba[3] = ref_ftoi(std::min(col[3] + G[2], G[3]), 1.0);
        const float Q = ref_recip(C[3]);
        const float F = std::min(std::max(b.q(219)[3] * Q + b.q(218)[3], 0.0f), 255.0f);
        // The projected position is divided and converted directly, with neither the scale from
        // 730 nor the offset from 731, and the ADC bit is not added.
        const uint32_t xyzf[4] = {ref_ftoi(C[0] * Q, 16), ref_ftoi(C[1] * Q, 16), ref_ftoi(C[2] * Q, 16), ref_ftoi(F, 16)};
        float st[4] = {U[0] * Q, U[1] * Q, 1.0f * Q, 0};
        std::memcpy(&st[3], &stW, 4);
        std::memcpy(outQ(t + 113 + 3 * k), st, 16);
        std::memcpy(outW(t + 114 + 3 * k), rgba, 16);
        std::memcpy(outW(t + 115 + 3 * k), xyzf, 16);
        e.q = Q;
    }
    _mm_setcsr(saved);
    return e;
}

bool runPlain(Batch& b, uint64_t& cycles) {
    cycles = 0;
    return vu1hle::run(vu1hle::vnSkinPlain, b.state, b.data.data(), nullptr, b.state.top, cycles);
}

// A table of its own with the plain program's key and address; its address 0x07b0 is the pc
// expected after an accepted batch.
const vu1hle::GeneratedRow kPlainTwin[] = {
    {0xe6c386d112eac4c2ull, 0x07b0, recordingTwin, "test twin plain", "vn_e6c386d1_07b0", 2}};
[[maybe_unused]] const bool g_plainRegistered = (vu1hle::registerGenerated(kPlainTwin, 1), true);

}  // namespace

TEST(Vu1HleSkinPlain, AcceptedBatchesEqualTheReferenceAndOthersReachTheTwin) {
    for (const uint32_t t : {512u, 910u}) {
        for (const uint32_t n : {1u, 8u, 26u}) {
            Batch b(true, t, n, n + t);
            b.set(kGuard, 0, 0, 10, 128);  // the plain program's alpha addend and limit
            const Expected ref = referencePlain(b);
            uint64_t cycles = 0;
            ASSERT_TRUE(runPlain(b, cycles)) << t << " " << n;
            EXPECT_EQ(cycles, ref.cycles);
            for (uint32_t qw = 0; qw < 1024; ++qw) {
                ASSERT_EQ(std::memcmp(b.data.data() + qw * 16, ref.data.data() + qw * 16, 16), 0)
                    << "t " << t << " n " << n << ", quadword " << qw;
            }
            // Compared as bits, because a float comparison would take +0 and -0 as equal.
            EXPECT_EQ(vu1hle::bitsOfFloat(b.state.q), vu1hle::bitsOfFloat(ref.q));
            EXPECT_EQ(b.state.pc, 0x07B0u);
            EXPECT_EQ(b.state.vi[1], static_cast<int32_t>(t));
            EXPECT_EQ(b.state.vi[7], 218);
        }
    }
    // Each change spoils one condition of a batch that is otherwise accepted in shape. In the bone
    // row case the offset is chosen so that the fourth matrix row, 384 + offset + 3, falls on t +
    // 2, the first record.
    const struct {
        const char* what;
        void (*alter)(Batch&);
    } declined[] = {
        {"mode bit 13", [](Batch& b) { b.w(505)[0] |= 1u << 13; }},
        {"guard quadword inside the output", [](Batch& b) { b.state.vi[6] = static_cast<int32_t>(b.t + 113); }},
        {"guard quadword inside the records", [](Batch& b) { b.state.vi[6] = static_cast<int32_t>(b.t + 4); }},
        {"a bone row inside the records", [](Batch& b) { b.w(b.t + 2 + 2)[2] = b.t + 2 - 384 - 3; }},
        {"n 27", [](Batch& b) { b.w(b.t)[0] = 27; }},
    };
    for (const auto& c : declined) {
        Batch b(true, 512, 4);
        c.alter(b);
        const Batch original = b;
        const int twinCalls = g_twin.calls;
        uint64_t cycles = 0;
        EXPECT_FALSE(runPlain(b, cycles)) << c.what;
        EXPECT_EQ(g_twin.calls, twinCalls + 1) << c.what;
        EXPECT_EQ(b.data, original.data) << c.what;
        // The twin changes nothing, so a difference here would mean that the handler wrote to the
        // registers before it declined.
        EXPECT_EQ(std::memcmp(&b.state, &original.state, sizeof(VU1State)), 0) << c.what;
    }
}
