// The street strip handler: which batches it takes, what it leaves for those it takes (against a
// scalar reference written from the program's formulas), and that every other batch reaches the
// generated twin with memory and state untouched.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tests/testkit/child_process.h"
#include "vu/vu1hle.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace {

// The twin as the title's generated code would supply it: here it only records what it was given.
struct TwinCall {
    // Keeps growing over the tests of a process, hence the snapshots before each run; the child
    // test below starts from zero.
    int calls = 0;
    VU1State state{};
    std::vector<uint8_t> data;
};
TwinCall g_twin;

// The false return marks a batch that went to the twin, and the zeroed cycle count is checked in
// the declined cases.
bool recordingTwin(VU1State& state, uint8_t* vuData, PS2Memory*, uint32_t, uint64_t& cycles) {
    ++g_twin.calls;
    g_twin.state = state;
    g_twin.data.assign(vuData, vuData + 0x4000);
    cycles = 0;
    return false;
}

const vu1hle::GeneratedRow kTwinRow[] = {
    {0xc647f3dfde1adcb0ull, 0x0300, recordingTwin, "test twin", "vn2_c647f3df_0300", 4}};
// Runs during static initialisation, ahead of the tests; the flag itself has no other use.
[[maybe_unused]] const bool g_registered = (vu1hle::registerGenerated(kTwinRow, 1), true);

// With top 64 and 26 vertices the batch's output ends at quadword 281, so the box at 768 is never
// overwritten.
constexpr uint32_t kTop = 0x40;
constexpr uint32_t kBox = 0x300;

uint32_t bitsOf(float v) { return vu1hle::bitsOfFloat(v); }

struct Batch {
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);

    // Copies 16 raw bytes, which lets float rows and integer rows go through the same call with
    // their bits intact.
    void quad(uint32_t qw, const void* v) { std::memcpy(data.data() + (qw & 0x3FF) * 16, v, 16); }
    void vf(int r, float x, float y, float z, float w) {
        state.vf[r].f32[0] = x;
        state.vf[r].f32[1] = y;
        state.vf[r].f32[2] = z;
        state.vf[r].f32[3] = w;
    }

    // n vertices from a seeded generator, all inside the guard box.
    explicit Batch(uint32_t n, uint32_t seed = 1) {
        state.top = kTop;
        state.vi[6] = kBox;
        state.q = 1.0f;
        vf(0, 0, 0, 0, 1);
        vf(1, 1.0f, 0.25f, 0, 0);
        vf(2, -0.25f, 1.0f, 0, 0);
        // With vf4 this makes w = 0.5 z + 2, which is between 1.5 and 2.5 for z in [-1, 1) and so
        // inside the box limits 0.5 and 10.
        vf(3, 0, 0, 1.0f, 0.5f);
        vf(4, 0.125f, -0.5f, 3.0f, 2.0f);
        vf(17, 3000.0f, 3000.0f, 0, 10.0f);
        vf(24, 0.5f, 0.25f, 0, 7.0f);
        vf(25, 1.5f, 0.75f, 0, 40.0f);
        vf(26, 100.0f, 90.0f, 1000.0f, 1.0f);
        vf(27, 2048.0f, 2048.0f, 16.0f, 0);
        vf(28, 2040.0f, 2050.0f, 1.0f, 0);
        vf(29, 2060.0f, 2030.0f, 1.0f, 0);
        // x, y and w are the lower corner of the box; z is not a bound but the starting sign for
        // the winding test.
        const float box[4] = {1000.0f, 1000.0f, -1.0f, 0.5f};
        quad(kBox, box);
        // The check value is 208 per vertex, so three vertices need 624. A header whose low half
        // differs sends the batch to the twin.
        const uint32_t header[4] = {n, 0, 0, (n * 208u) & 0xFFFFu};
        quad(kTop, header);
        const uint32_t tag[4] = {0x8000u | n, 0x51000000u, 0x412, 0};
        quad(kTop + 1, tag);
        std::mt19937 engine(seed);
        auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
        std::uniform_real_distribution<float> pos(-1.0f, 1.0f);
        for (uint32_t i = 0; i < n; ++i) {
            const float p[4] = {pos(engine), pos(engine), pos(engine), 0};
            const uint32_t colour[4] = {rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, 0x80};
            // Braced initialisers are evaluated from left to right, so the draws from the engine
            // come in a fixed order.
            const uint32_t tex[4] = {rng() & 0xFFFF, rng() & 0xFFFF, rng(), 0x3F800000u};
            // The third texture word is a full random value that the reference never reads; a
            // handler that used it would produce a mismatch.
            quad(kTop + 2 + 3 * i, p);
            quad(kTop + 3 + 3 * i, colour);
            quad(kTop + 4 + 3 * i, tex);
        }
    }
};

// The program's formulas, one float operation at a time, in the handler's mode.
struct Reference {
    std::vector<uint8_t> data;
    VU1State state;
    uint64_t cycles = 0;
};

uint32_t ftoi4(float v) {
    // Converts to fixed point with four fraction bits: 255 becomes 4080. The limits come before
    // the cast because an out-of-range conversion is undefined.
    const double p = static_cast<double>(v) * 16.0;
    if (p >= 2147483647.0) return 0x7FFFFFFFu;
    if (p <= -2147483648.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

Reference reference(const Batch& in) {
    const unsigned saved = _mm_getcsr();
    // Round toward zero with denormals treated as zero, on input and output. Results are compared
    // by their bits, so another rounding mode would already show in the last digit.
    _mm_setcsr(saved | 0xE040u);
    // Starting from copies means that registers and memory not written below are expected to keep
    // their input values.
    Reference r{in.data, in.state};
    const VuQuad* vf = in.state.vf;
    auto q = [&](uint32_t qw) { return reinterpret_cast<const float*>(in.data.data() + (qw & 0x3FF) * 16); };
    auto w = [&](uint32_t qw) { return reinterpret_cast<const uint32_t*>(in.data.data() + (qw & 0x3FF) * 16); };
    auto out = [&](uint32_t qw) { return r.data.data() + (qw & 0x3FF) * 16; };
    const uint32_t t = in.state.top, n = w(t)[0] & 0xFFFF;
    const float* box = q(in.state.vi[6]);
    // a is the older and b the newer of the two screen positions left by the batch before, so even
    // the first vertex completes a triangle.
    float ax = vf[29].f32[0], ay = vf[29].f32[1], az = vf[29].f32[2];
    float bx = vf[28].f32[0], by = vf[28].f32[1], bz = vf[28].f32[2];
    float factor = box[2], Q = 0, F = 0;
    uint32_t culled = 0;
    std::memcpy(out(t + 112), w(t + 1), 16);
    for (uint32_t i = 0; i < n; ++i) {
        const float* p = q(t + 2 + 3 * i);
        float P[4];
        for (int c = 0; c < 4; ++c) {
            // The products are added strictly from left to right; regrouping them could change the
            // truncated result.
            const float m0 = vf[1].f32[c] * p[0], m1 = vf[2].f32[c] * p[1], m2 = vf[3].f32[c] * p[2];
            const float m3 = vf[4].f32[c] * vf[0].f32[3];
            P[c] = ((m0 + m1) + m2) + m3;
        }
        Q = vu1hle::vdiv(vf[0].f32[3], P[3]);
        float S[4];
        for (int c = 0; c < 4; ++c) S[c] = P[c] * vf[26].f32[c];
        const float X = S[0] * Q + vf[27].f32[0], Y = S[1] * Q + vf[27].f32[1], Z = S[2] * Q + vf[27].f32[2];
        const uint32_t* tex = w(t + 4 + 3 * i);
        // Texture coordinates are integers with 12 fraction bits: 6144 is 1.5, and the scale 1.5
        // and offset 0.5 turn it into 2.75 before the multiplication by Q.
        const float s = static_cast<float>(static_cast<int32_t>(tex[0])) * (1.0f / 4096.0f);
        const float tt = static_cast<float>(static_cast<int32_t>(tex[1])) * (1.0f / 4096.0f);
        float st[4] = {(s * vf[25].f32[0] + vf[24].f32[0] * vf[0].f32[3]) * Q,
                       (tt * vf[25].f32[1] + vf[24].f32[1] * vf[0].f32[3]) * Q, Q, 0};
        std::memcpy(&st[3], &tex[3], 4);
        F = vf[25].f32[3] * Q + vf[24].f32[3] * vf[0].f32[3];
        // Fog is held between vf0.x, which is 0, and 255. At Q = 0.5 the fixture gives 40 * 0.5 +
        // 7 = 27.
        if (F < vf[0].f32[0]) F = vf[0].f32[0];
        if (F > 255.0f) F = 255.0f;
        factor = -factor;
        // The sign flips with each vertex because neighbouring strip triangles wind in opposite
        // directions. For a first vertex at (2048, 2048) the area is -20 * 18 - 20 * -12 = -120;
        // the factor has gone from -1 to 1, so the vertex is kept.
        const float area = (bx - ax) * (Y - ay) - (by - ay) * (X - ax);
        const float judged = area * factor;
        uint32_t xyzf[4] = {ftoi4(X), ftoi4(Y), ftoi4(Z), ftoi4(F)};
        if (judged > 0.0f) {
            // Bit 15 is the ADC bit: the GS takes the vertex but draws no triangle with it.
            xyzf[3] = (xyzf[3] | 0x8000u) & 0xFFFFu;
            ++culled;
        }
        std::memcpy(out(t + 113 + 3 * i), st, 16);
        std::memcpy(out(t + 114 + 3 * i), w(t + 3 + 3 * i), 16);
        std::memcpy(out(t + 115 + 3 * i), xyzf, 16);
        std::memcpy(out(t + 192 + i), S, 16);
        // a has to take over b before b takes the new vertex, or the triangle would collapse to a
        // line.
        ax = bx;
        ay = by;
        az = bz;
        bx = X;
        by = Y;
        bz = Z;
    }
    // The last two positions go back to the registers so that the next batch can continue the
    // strip. After a batch of one vertex, vf29 holds what vf28 held on entry.
    r.state.vf[28].f32[0] = bx;
    r.state.vf[28].f32[1] = by;
    r.state.vf[28].f32[2] = bz;
    r.state.vf[29].f32[0] = ax;
    r.state.vf[29].f32[1] = ay;
    r.state.vf[29].f32[2] = az;
    r.state.q = Q;
    r.state.vf[5].f32[3] = F;
    r.state.vi[3] = static_cast<int32_t>(t + 112);
    r.state.vi[6] = 0x1FA;
    r.state.vi[13] = -32768;
    r.state.i = 255.0f;
    r.state.pc = 0x0300;
    // Twelve vertices with none culled take 20 + 456 = 476 cycles.
    r.cycles = 20 + 38ull * n + 2ull * culled;
    _mm_setcsr(saved);
    return r;
}

bool runStrip(Batch& b, uint64_t& cycles) {
    cycles = 0;
    return vu1hle::run(vu1hle::vn2Strip, b.state, b.data.data(), nullptr, b.state.top, cycles);
}

}  // namespace

TEST(Vu1HleStrip, AcceptedBatchesEqualTheReference) {
    // Counts 1 and 2 depend on the positions carried in vf28 and vf29 for their winding tests, and
    // 26 is the largest count taken.
    for (const uint32_t n : {1u, 2u, 3u, 7u, 26u}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            Batch b(n, seed);
            // Computed first, because the run writes into the same batch.
            const Reference ref = reference(b);
            const int twinCalls = g_twin.calls;
            uint64_t cycles = 0;
            ASSERT_TRUE(runStrip(b, cycles)) << n << "/" << seed;
            EXPECT_EQ(g_twin.calls, twinCalls);
            EXPECT_EQ(cycles, ref.cycles) << n << "/" << seed;
            for (uint32_t qw = 0; qw < 1024; ++qw) {
                ASSERT_EQ(std::memcmp(b.data.data() + qw * 16, ref.data.data() + qw * 16, 16), 0)
                    << "n " << n << " seed " << seed << " quadword 0x" << std::hex << qw;
            }
            for (int r = 0; r < 32; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // The w of vf28 is left open: the reference does not work out a value for it,
                    // and the test makes no demand on the handler's.
                    if (r == 28 && c == 3) continue;
                    EXPECT_EQ(bitsOf(b.state.vf[r].f32[c]), bitsOf(ref.state.vf[r].f32[c])) << "vf" << r << "." << c;
                }
            }
            for (const int v : {0, 3, 6, 13}) EXPECT_EQ(b.state.vi[v], ref.state.vi[v]) << "vi" << v;
            EXPECT_EQ(bitsOf(b.state.q), bitsOf(ref.state.q));
            EXPECT_EQ(bitsOf(b.state.i), bitsOf(255.0f));
            EXPECT_EQ(b.state.pc, 0x0300u);
            EXPECT_EQ(b.state.ebitPending, 0);
        }
    }
}

TEST(Vu1HleStrip, CulledVerticesCostTwoCyclesMore) {
    // Over many seeds both windings occur; the cycle count follows the kick-off bits exactly.
    uint32_t seen[2] = {0, 0};
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Batch b(12, seed);
        uint64_t cycles = 0;
        ASSERT_TRUE(runStrip(b, cycles));
        uint32_t culled = 0;
        for (uint32_t i = 0; i < 12; ++i) {
            uint32_t word;
            // Byte 12 of the third output quadword is the word that holds fog and the ADC bit.
            std::memcpy(&word, b.data.data() + (kTop + 115 + 3 * i) * 16 + 12, 4);
            if (word & 0x8000u) {
                // The culled path masks the word to its low half, so nothing may remain above bit
                // 15.
                EXPECT_EQ(word >> 16, 0u);
                ++culled;
            }
        }
        EXPECT_EQ(cycles, 20 + 38u * 12 + 2u * culled);
        ++seen[culled == 0 ? 0 : 1];
    }
    // Shows that at least one seed produced a culled vertex; otherwise the extra two cycles would
    // never have been tested.
    EXPECT_GT(seen[1], 0u);
}

TEST(Vu1HleStrip, HeaderCheckComparesOnlyTheLowHalf) {
    Batch b(1);
    // The low half 0x00D0 is right for one vertex, while bit 16 is set and must not lead to a
    // refusal.
    uint32_t header[4] = {1, 0, 0, 0x000100D0u};
    b.quad(kTop, header);
    uint64_t cycles = 0;
    const int twinCalls = g_twin.calls;
    EXPECT_TRUE(runStrip(b, cycles));
    EXPECT_EQ(g_twin.calls, twinCalls);
}

TEST(Vu1HleStrip, OtherBatchesReachTheTwinUntouched) {
    struct Case {
        const char* what;
        uint32_t n;
        void (*alter)(Batch&);
    };
    // The header stays consistent in the 27-vertex case, so the count alone is the reason there.
    // In the box cases the header still promises that every vertex is inside, and only the
    // transformed positions contradict it.
    const Case cases[] = {
        {"n 0", 1, [](Batch& b) { const uint32_t h[4] = {0, 0, 0, 0}; b.quad(kTop, h); }},
        {"n 27", 27, [](Batch&) {}},
        {"wrong check value", 5, [](Batch& b) { const uint32_t h[4] = {5, 0, 0, 5 * 208 + 1}; b.quad(kTop, h); }},
        {"vertex left of the box", 6,
         [](Batch& b) { const float p[4] = {-500.0f, 0, 0, 0}; b.quad(kTop + 2 + 3 * 4, p); }},
        {"on the box edge", 3,
         [](Batch& b) {
             // X of vertex 0 exactly equal to the upper corner: a difference of zero has no sign.
             const float p[4] = {0, 0, 0, 0};
             b.quad(kTop + 2, p);
             // Repeats the projection of the origin: 0.125 * 100 * 0.5 + 2048 = 2054.25, all
             // exactly representable, so the difference is truly zero.
             b.state.vf[17].f32[0] = 0.125f * 100.0f * 0.5f + 2048.0f;
         }},
        {"w above the box", 4, [](Batch& b) { b.state.vf[17].f32[3] = 1.0f; }},
    };
    for (const Case& c : cases) {
        Batch b(c.n);
        c.alter(b);
        const Batch original = b;
        const int twinCalls = g_twin.calls;
        uint64_t cycles = 0;
        EXPECT_FALSE(runStrip(b, cycles)) << c.what;
        ASSERT_EQ(g_twin.calls, twinCalls + 1) << c.what;
        EXPECT_EQ(std::memcmp(&g_twin.state, &original.state, sizeof(VU1State)), 0) << c.what;
        EXPECT_EQ(g_twin.data, original.data) << c.what;
        EXPECT_EQ(b.data, original.data) << c.what;
        EXPECT_EQ(cycles, 0u) << c.what;
    }
}

TEST(Vu1HleStripChild, Run) {
    // In an ordinary run of the binary the switch is not under this test's control, so it skips
    // unless the parent has set the marker variable.
    if (!std::getenv("KIVO_VU1_TEST_CHILD")) GTEST_SKIP() << "runs as a child of Vu1HleStrip.HandWrittenOffGoesToTheTwin";
    Batch b(3);
    uint64_t cycles = 0;
    const bool whole = runStrip(b, cycles);
    // The parent reads this line from the child's output. The child runs this test alone, so
    // twin=1 means exactly one call.
    std::printf("result whole=%d twin=%d\n", whole ? 1 : 0, g_twin.calls);
}

TEST(Vu1HleStrip, HandWrittenOffGoesToTheTwin) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {{"KIVO_VU1_HLE_HAND=0", "result whole=0 twin=1"},
                 {"KIVO_VU1_HLE_HAND=1", "result whole=1 twin=0"},
                 {"KIVO_VU1_HLE_HAND=7", "result whole=1 twin=0"},
                 {"KIVO_VU1_HLE_HAND=abc", "result whole=0 twin=1"}};
    for (const auto& c : cases) {
        const child_process::Result r =
            child_process::runThisTestBinary("Vu1HleStripChild.Run", {"KIVO_VU1_TEST_CHILD=1", c.value});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.value << "\n" << r.output;
    }
}
