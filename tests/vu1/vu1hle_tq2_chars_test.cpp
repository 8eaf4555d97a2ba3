// The tq2 character lighting handlers against what their pipelines compute as a whole: the point
// light's clamped diffuse and distance terms, the directional lights' sum, the iteration counts and
// the stores of the pipeline's first iterations.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vu/vu1hle.h"
#include "vu/vu1hle_table.h"

namespace {

constexpr uint32_t kItop = 800;
constexpr uint32_t kHead = 700;

struct Rig {
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    float* q(uint32_t qw) { return reinterpret_cast<float*>(data.data() + (qw & 0x3FF) * 16); }
    uint32_t* w(uint32_t qw) { return reinterpret_cast<uint32_t*>(data.data() + (qw & 0x3FF) * 16); }
    void set(uint32_t qw, float x, float y, float z, float ww) {
        float* p = q(qw);
        p[0] = x;
        p[1] = y;
        p[2] = z;
        p[3] = ww;
    }
    // A chain of vertices at 100, 104, ...; the last one's next is `last`.
    void chain(uint32_t count, uint32_t lastNext) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t v = 100 + 4 * k;
            set(v, 1.0f + static_cast<float>(k), 2.0f - 0.5f * static_cast<float>(k), 0.5f, 1);
            const float nx = 0.6f, ny = (k % 2) ? -0.8f : 0.8f;
            set(v + 1, nx, ny, 0.0f, 0);
            set(v + 2, 0.1f * static_cast<float>(k + 1), 0.2f, 0.3f, 0.5f);
            w(v + 3)[2] = k + 1 < count ? v + 4 : lastNext;
        }
        w(kHead)[2] = 100;
        state.vi[13] = kHead;
        state.itop = kItop;
    }
};

uint64_t runHandler(vu1hle::Handler h, Rig& rig) {
    uint64_t cycles = 0;
    EXPECT_TRUE(vu1hle::run(h, rig.state, rig.data.data(), nullptr, 0, cycles));
    return cycles;
}

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

TEST(Vu1HleTq2Chars, PointLightsAddTheLitColourToEveryVertexOfTheChain) {
    for (const uint32_t count : {2u, 5u}) {
        Rig rig;
        rig.chain(count, 100 + 4 * count);  // the walk's end is the start vertex of the last pair
        rig.w(kHead)[3] = 100;              // c: the start vertex
        rig.set(kItop, 0.5f, 0.5f, -2.0f, 0);      // light position
        rig.set(kItop + 2, 10.0f, 20.0f, 30.0f, 0);  // light colour
        rig.set(kItop + 3, 2.0f, 0.25f, 0, 0);     // k, k'
        const Rig before = rig;
        const uint64_t cycles = runHandler(vu1hle::tq2CharPointLights, rig);
        EXPECT_EQ(rig.state.pc, 0x0958u);
        EXPECT_EQ(rig.state.vi[4], 100);
        EXPECT_EQ(rig.state.vi[5], 100);
        if (count == 2) {
            EXPECT_EQ(cycles, 24u * 3 + 30);
        }
        // Vertices that the pipeline finished: the colour grew by the lit term.
        const uint32_t finished = count == 2 ? 2 : 0;
        for (uint32_t k = 0; k < finished; ++k) {
            Rig& b = const_cast<Rig&>(before);
            const uint32_t v = 100 + 4 * k;
            float dir[3], d2 = 0;
            for (int l = 0; l < 3; ++l) {
                dir[l] = b.q(v)[l] - b.q(kItop)[l];
                d2 += dir[l] * dir[l];
            }
            const float d = std::sqrt(d2);
            const float diffuse = clamp01((b.q(v + 1)[0] * dir[0] + b.q(v + 1)[1] * dir[1] + b.q(v + 1)[2] * dir[2]) / d);
            const float falloff = clamp01(2.0f / d + 0.25f);
            for (int l = 0; l < 3; ++l) {
                const float expected = b.q(v + 2)[l] + diffuse * falloff * b.q(kItop + 2)[l];
                EXPECT_NEAR(rig.q(v + 2)[l], expected, 1e-4f * std::max(1.0f, std::fabs(expected)))
                    << "count " << count << " vertex " << k << " lane " << l;
            }
        }
    }
}

TEST(Vu1HleTq2Chars, DirectionalLightsSumTheThreeLights) {
    Rig rig;
    rig.chain(3, 104);  // the third vertex's next is its predecessor: the chain ends there
    // Light directions by column, colours, material and ambient.
    rig.set(kItop + 0, 1.0f, 0.0f, 0.6f, 0);
    rig.set(kItop + 1, 0.0f, 1.0f, 0.8f, 0);
    rig.set(kItop + 2, 0.0f, 0.0f, 0.0f, 0);
    rig.set(kItop + 4, 0.5f, 0.25f, 0.125f, 0);
    rig.set(kItop + 5, 0.25f, 0.5f, 0.25f, 0);
    rig.set(kItop + 6, 0.125f, 0.25f, 0.5f, 0);
    rig.set(kItop + 9, 0.1f, 0.1f, 0.1f, 0.1f);
    rig.set(kItop + 10, 2.0f, 2.0f, 2.0f, 1.0f);
    rig.set(kItop + 11, 1.0f, 2.0f, 3.0f, 4.0f);
    Rig before = rig;
    const uint64_t cycles = runHandler(vu1hle::tq2CharDirLights, rig);
    EXPECT_EQ(rig.state.pc, 0x0BB8u);
    EXPECT_EQ(cycles % 9, 20u % 9);
    // Vertex 100 (b0's successor in the walk) got its colour one iteration after it was computed.
    const uint32_t v = 100;
    const float* n = before.q(v + 1);
    float sum[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const float dot = before.q(kItop + 0)[i] * n[0] + before.q(kItop + 1)[i] * n[1] + before.q(kItop + 2)[i] * n[2];
        for (int l = 0; l < 4; ++l) sum[l] += std::max(dot, 0.0f) * before.q(kItop + 4 + i)[l];
    }
    for (int l = 0; l < 4; ++l) {
        const float ambient = before.q(kItop + 11)[l] * before.q(kItop + 9)[l];
        const float expected = before.q(kItop + 10)[l] * (sum[l] + before.q(v + 2)[l]) + ambient;
        EXPECT_NEAR(rig.q(v + 2)[l], expected, 1e-4f * std::max(1.0f, std::fabs(expected))) << l;
    }
}

TEST(Vu1HleTq2Chars, DirectionalLightsStopAfterOneIterationAtTheBlock) {
    Rig rig;
    rig.chain(1, kItop);  // the start vertex's next is ITOP
    rig.state.vf[7] = VuQuad{{9, 8, 7, 6}};
    const uint64_t cycles = runHandler(vu1hle::tq2CharDirLights, rig);
    EXPECT_EQ(cycles, 9u + 20);
    EXPECT_EQ(rig.q(kItop + 2)[0], 9.0f);
    EXPECT_EQ(rig.q(kItop + 2)[3], 6.0f);
    EXPECT_EQ(rig.state.vi[1], static_cast<int32_t>(kItop));
    EXPECT_EQ(rig.state.vi[3], 100);
    EXPECT_EQ(rig.state.vi[4], static_cast<int32_t>(kItop));
}

namespace {

// Index list at 600: `groups` index quadwords of four vertices; vertices at 100 + 4k, inside the clip
// volume unless moved.
struct OutputRig : Rig {
    explicit OutputRig(uint32_t groups) {
        state.itop = 10;
        state.vi[13] = 599;
        w(600)[2] = 601;           // first index quadword
        w(600)[3] = 601 + groups;  // end (exclusive)
        for (uint32_t g = 0; g <= groups; ++g) {
            for (int j = 0; j < 4; ++j) {
                const uint32_t v = 100 + 4 * (4 * g + static_cast<uint32_t>(j));
                w(601 + g)[j] = v | 0x0400u;
                set(v, 0.1f * static_cast<float>(j), 0.05f * static_cast<float>(g), 0.5f, 1.0f);
                set(v + 2, 100, 150, 200, 64);
                w(v + 3)[0] = 4096;
                w(v + 3)[1] = 8192;
            }
        }
        // GIF tags of the two packets sent at entry and of the output packet (12 quadwords of data).
        w(10 + 2)[0] = 0x8000u;
        w(511)[0] = 0x8000u;
        w(10)[0] = 0x8000u | 4;
        w(10)[1] = 0x30000000u;
        state.vf[1] = VuQuad{{255, 255, 255, 128}};
        state.vf[2] = VuQuad{{0, 0, 1, 10}};
        state.vf[3] = VuQuad{{0, 0, 1, 10}};
        state.vf[28] = VuQuad{{100, 100, 0, 0}};
        state.vf[29] = VuQuad{{2048, 2048, 0, 0}};
        state.vf[30] = VuQuad{{1, 1, 1, 1}};
        state.vf[31] = VuQuad{{0, 0, 0, 0}};
        state.i = 255.0f;
        state.vi[11] = 0x7E00;  // ADC template, bit 0 clear
    }
    uint32_t adcWord(uint32_t base, int slot) { return w(base + 3 + 3 * static_cast<uint32_t>(slot))[3]; }
};

}  // namespace

TEST(Vu1HleTq2Chars, OutputWithAnEmptyIndexListSendsTheTwoFixedPackets) {
    OutputRig rig(0);
    const uint64_t cycles = runHandler(vu1hle::tq2CharOutput, rig);
    EXPECT_EQ(cycles, 60u);
    EXPECT_EQ(rig.state.vi[2], 601);
    EXPECT_EQ(rig.state.vi[12], 10);
    EXPECT_EQ(rig.state.q, 1.0f / rig.q(rig.w(601)[1] & 0x3FF)[2]);
    EXPECT_EQ(rig.state.pc, 0x1590u);
    EXPECT_EQ(std::memcmp(rig.w(522), rig.w(10), 16), 0);  // the tag copy at ITOP+512
}

TEST(Vu1HleTq2Chars, OutputGroupsAlternateBasesAndAnOutsideVertexMarksThreeSlots) {
    OutputRig rig(2);
    rig.set(100 + 4 * 1, 5.0f, 0, 0.5f, 1.0f);  // slot 1 of group 0 outside in x
    const uint64_t cycles = runHandler(vu1hle::tq2CharOutput, rig);
    EXPECT_EQ(cycles, 72u * 2 + 60);
    EXPECT_EQ(rig.state.vi[12], 10);
    EXPECT_EQ(rig.state.vi[2], 603);
    // Group 0 at ITOP+512, group 1 at ITOP.
    EXPECT_NE(rig.w(522 + 3)[0], 0u);
    EXPECT_NE(rig.w(10 + 3)[0], 0u);
    const uint32_t templ = 0x7E00;
    for (int slot = 1; slot <= 3; ++slot) {
        // The template whole, not ANDed with the index word (whose bits 9-14 are 0x0400 only).
        EXPECT_EQ(rig.adcWord(522, slot) & 0x7E00u, templ) << slot;
    }
    EXPECT_EQ(rig.state.clip & 0x3Fu, 0u);
    // Slot 0 (before the outside vertex) and the slots of group 1 from its second on are inside: the
    // window of three judgements has passed, so no slot there carries the template whole with bit 0
    // of an outside vertex's rule; each is either the template ANDed with the index word or, for a
    // negative area, the template.
    for (const uint32_t word : {rig.adcWord(522, 0), rig.adcWord(10, 1), rig.adcWord(10, 2)}) {
        EXPECT_TRUE((word & 0x7E00u) == (templ & 0x0400u) || (word & 0x7E00u) == templ) << std::hex << word;
    }
    bool anded = false;
    for (int slot = 0; slot < 4; ++slot) anded |= (rig.adcWord(10, slot) & 0x7E00u) == (templ & 0x0400u);
    EXPECT_TRUE(anded) << "some inside vertex with a non-negative area";
}
