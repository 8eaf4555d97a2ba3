// The two hand-written inner loops of the second game image's skinning programs. They work on the
// calling generated handler's working state through Regs, exactly as the loop's instruction pairs
// would, one vertex per iteration.
#include <cmath>
#include <cstring>

#include "vu/vu1hle_support.h"

namespace vu1hle {
namespace {

// Largest finite float, the same magnitude vdiv gives for a zero divisor.
constexpr float kMax = 3.40282347e38f;

// Wraps to 16 bits and keeps the sign, so 0x7FFF + 1 comes back as -32768. The loops pass counters
// and address sums through here to make them roll over as 16-bit registers do.
int32_t sext16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

float itof12(uint32_t bits) { return static_cast<float>(static_cast<int32_t>(bits)) * (1.0f / 4096.0f); }

uint32_t ftoiScaled(float v, double scale) {
    const double p = static_cast<double>(v) * scale;
    // The limits are tested before the cast because casting an out-of-range double to int32_t is
    // undefined. NaN fails both comparisons, so it needs its own test.
    if (p >= 2147483647.0) return 0x7FFFFFFFu;
    if (p <= -2147483648.0) return 0x80000000u;
    if (std::isnan(p)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

// RSQRT a / sqrt(|b|): a zero root gives the largest value signed by a; otherwise the division rule.
float rsqrt(float a, float b) {
    const float root = std::sqrt(std::fabs(b));
    if ((bitsOfFloat(root) & 0x7F800000u) == 0) return (bitsOfFloat(a) & 0x80000000u) ? -kMax : kMax;
    return vdiv(a, root);
}

void load(const Regs& regs, VuQuad& target, uint32_t address) { std::memcpy(target.u32, regs.quad(address), 16); }
void store(const Regs& regs, const VuQuad& source, uint32_t address) { std::memcpy(regs.quad(address), source.u32, 16); }

}  // namespace

// Runs as a two-stage pipeline: a pass transforms the current vertex's position and normal, but
// normalises and stores the normal of the vertex before it. The caller must enter with the
// preceding normal in vf[19], its squared length in vf[15].x, and the current record in vf[20] and
// vf[21]. On return the last normal is still waiting in vf[19].
uint32_t vn2SkinLoopA(VU1State& state, Regs& regs) {
    VuQuad* vf = regs.vf;
    int32_t* vi = state.vi;
    const float one = vf[0].f32[3];
    uint32_t cycles = 0;
    do {
        // Has to come first: vf[15].x still holds the preceding normal's squared length, which the
        // current vertex's overwrites further down.
        const float q = rsqrt(one, vf[15].f32[0]);
        vi[2] = sext16(vi[2] - 1);
        float n[3];
        for (int l = 0; l < 3; ++l) n[l] = itof12(vf[21].u32[l]);
        uint32_t boneWord;
        std::memcpy(&boneWord, regs.quad(static_cast<uint32_t>(vi[5])) + 12, 4);
        // The low half of the record's w word plus vi[10] addresses four matrix columns: a word of
        // 8 with vi[10] = 100 loads quadwords 108 to 111.
        vi[11] = sext16(sext16(static_cast<int32_t>(boneWord)) + vi[10]);
        for (int r = 0; r < 4; ++r) load(regs, vf[24 + r], static_cast<uint32_t>(vi[11] + r));
        vi[5] = sext16(vi[5] + 3);
        for (int l = 0; l < 3; ++l) {
            vf[29].f32[l] = (vf[24].f32[l] * n[0] + vf[25].f32[l] * n[1]) + vf[26].f32[l] * n[2];
            vf[15].f32[l] = vf[29].f32[l] * vf[29].f32[l];
        }
        VuQuad acc;
        for (int l = 0; l < 4; ++l) {
            // acc stops short of the translation column vf[27], and state.acc receives the sum in
            // that form.
            acc.f32[l] = (vf[24].f32[l] * vf[20].f32[0] + vf[25].f32[l] * vf[20].f32[1]) + vf[26].f32[l] * vf[20].f32[2];
            vf[14].f32[l] = acc.f32[l] + vf[27].f32[l] * one;
        }
        state.acc = acc;
        load(regs, vf[21], static_cast<uint32_t>(vi[5] + 1));
        load(regs, vf[20], static_cast<uint32_t>(vi[5]));
        state.q = q;
        vf[15].f32[0] = vf[15].f32[0] + vf[15].f32[1];
        for (int l = 0; l < 3; ++l) vf[19].f32[l] = vf[19].f32[l] * q;
        store(regs, vf[14], static_cast<uint32_t>(vi[4]));
        for (int l = 0; l < 3; ++l) vf[19].u32[l] = ftoiScaled(vf[19].f32[l], 4096.0);
        // With vi[4] = 103 the position goes to 103 and the preceding vertex's normal to 101, just
        // after that vertex's own position at 100.
        store(regs, vf[19], static_cast<uint32_t>(vi[4] - 2));
        vf[19] = vf[29];
        vf[15].f32[0] = vf[15].f32[0] + vf[15].f32[2];
        vi[4] = sext16(vi[4] + 3);
        cycles += 26;
    } while ((vi[2] & 0xFFFF) != 0);
    return cycles;
}

// Also pipelined: the first half finishes the vertex whose position, texture coordinates and light
// sum the previous pass, or the caller, left in vf[15], vf[22] and state.acc. The second half
// loads and starts the next one, so the last pass also reads one record beyond the counted
// vertices.
uint32_t vn2SkinLoopB(VU1State& state, Regs& regs) {
    VuQuad* vf = regs.vf;
    int32_t* vi = state.vi;
    const float one = vf[0].f32[3];
    uint32_t cycles = 0;
    do {
        // 1-2: perspective, lit colour, texture coordinates, clip-space position.
        const float q = vdiv(1.0f, vf[15].f32[3]);
        state.i = 0.5f;
        for (int l = 0; l < 4; ++l) vf[13].f32[l] = (state.acc.f32[l] + vf[8].f32[l]) + state.i;
        for (int l = 0; l < 4; ++l) vf[15].f32[l] = vf[15].f32[l] * vf[26].f32[l];
        for (int l = 0; l < 2; ++l) vf[22].f32[l] = (vf[22].f32[l] * vf[25].f32[l] + vf[24].f32[l]) * q;
        vf[22].f32[2] = q;
        // Copied because vf[22] is reloaded with the next record before this value is stored.
        const VuQuad st = vf[22];
        state.q = q;
        store(regs, vf[15], static_cast<uint32_t>(vi[8]));
        vi[8] = sext16(vi[8] + 1);
        // 3: colour through the light colour matrix.
        vi[10] = 734;
        for (int l = 0; l < 4; ++l) {
            state.acc.f32[l] = (vf[9].f32[l] * vf[13].f32[0] + vf[10].f32[l] * vf[13].f32[1]) + vf[11].f32[l] * vf[13].f32[2];
            vf[14].f32[l] = state.acc.f32[l] + vf[12].f32[l] * vf[13].f32[3];
        }
        // May replace vf[13] only after the matrix product has used it as the colour input. Its z
        // and w become the addend and the cap of vf[14].w below.
        load(regs, vf[13], 734);
        // 4: screen position.
        for (int l = 0; l < 3; ++l) vf[15].f32[l] = vf[15].f32[l] * q + vf[27].f32[l];
        state.i = 255.0f;
        // As a mask, 0xD0 keeps the x, y and w bits (0x80, 0x40, 0x10) and drops z (0x20). A
        // vertex inside the box therefore adds 208 to vi[6], and three of them add 624.
        vi[7] = 0xD0;
        // 5: guard code, strictly inside the box VF16..VF17 in x, y and w.
        uint32_t inside = 0;
        const uint32_t bits[4] = {0x80, 0x40, 0x20, 0x10};
        for (int l = 0; l < 4; ++l) {
            // A value equal to a limit gives a difference of +0 with a clear sign bit, so it
            // counts as outside. Lane w is tested undivided, before the fog value replaces it.
            const bool below = (bitsOfFloat(vf[16].f32[l] - vf[15].f32[l]) & 0x80000000u) != 0;
            const bool above = (bitsOfFloat(vf[15].f32[l] - vf[17].f32[l]) & 0x80000000u) != 0;
            if (below && above) inside |= bits[l];
        }
        inside &= static_cast<uint32_t>(vi[7]);
        vi[1] = static_cast<int32_t>(inside);
        vi[6] = sext16(vi[6] + static_cast<int32_t>(inside));
        // 6: colour limits, fog, the winding sign flips.
        for (int l = 0; l < 3; ++l) vf[14].f32[l] = std::fmin(vf[14].f32[l], vf[18].f32[1]);
        vf[14].f32[3] = std::fmin(vf[14].f32[3] + vf[13].f32[2], vf[13].f32[3]);
        vf[15].f32[3] = std::fmin(std::fmax(q * vf[25].f32[3] + vf[24].f32[3], 0.0f), 255.0f);
        // Consecutive strip triangles alternate in winding, so the sign flips once per vertex. It
        // lives in lane z of the box corner, whose guard bit was masked out above.
        vf[16].f32[2] = -vf[16].f32[2];
        // 7: the triangle's edges and their cross product; the next vertex's records.
        VuQuad a{}, b{};
        for (int l = 0; l < 3; ++l) {
            a.f32[l] = vf[28].f32[l] - vf[29].f32[l];
            b.f32[l] = vf[15].f32[l] - vf[29].f32[l];
        }
        vf[31].f32[0] = b.f32[0];
        vf[31].f32[1] = b.f32[1];
        vf[31].f32[2] = b.f32[2];
        vf[30].f32[0] = a.f32[1] * b.f32[2] - a.f32[2] * b.f32[1];
        vf[30].f32[1] = a.f32[2] * b.f32[0] - a.f32[0] * b.f32[2];
        // Twice the signed area of the screen triangle, and the only component of the cross
        // product that the winding test uses.
        vf[30].f32[2] = a.f32[0] * b.f32[1] - a.f32[1] * b.f32[0];
        load(regs, vf[20], static_cast<uint32_t>(vi[5]));
        load(regs, vf[21], static_cast<uint32_t>(vi[5] + 1));
        load(regs, vf[22], static_cast<uint32_t>(vi[5] + 2));
        vi[5] = sext16(vi[5] + 3);
        vi[14] = 0x4000;
        // 8: the vertex's output quadwords.
        store(regs, st, static_cast<uint32_t>(vi[4]));
        // Must run before vf[15] is reused for the next vertex. A coordinate of 100.5 becomes
        // 1608, and the fog in w is at most 255 * 16 = 4080, which leaves bit 15 clear.
        for (int l = 0; l < 4; ++l) vf[13].u32[l] = ftoiScaled(vf[15].f32[l], 16.0);
        for (int l = 0; l < 4; ++l) vf[14].u32[l] = ftoiScaled(vf[14].f32[l], 1.0);
        store(regs, vf[14], static_cast<uint32_t>(vi[4] + 1));
        store(regs, vf[13], static_cast<uint32_t>(vi[4] + 2));
        vf[29] = vf[28];
        for (int l = 0; l < 3; ++l) vf[28].f32[l] = vf[15].f32[l];
        vi[7] = 0x22;
        vi[2] = sext16(vi[2] - 1);
        // 9: the next vertex's normal, texture coordinates and position.
        for (int l = 0; l < 3; ++l) vf[21].f32[l] = itof12(vf[21].u32[l]);
        for (int l = 0; l < 2; ++l) vf[22].f32[l] = itof12(vf[22].u32[l]);
        // 0x4000 + 0x4000 wraps to -32768, whose low half is 0x8000.
        vi[14] = sext16(vi[14] + 0x4000);
        for (int l = 0; l < 4; ++l) {
            state.acc.f32[l] = vf[1].f32[l] * vf[20].f32[0] + vf[2].f32[l] * vf[20].f32[1];
            vf[15].f32[l] = (state.acc.f32[l] + vf[3].f32[l] * vf[20].f32[2]) + vf[4].f32[l] * one;
        }
        // 10: winding: a positive, non-zero area sets the kick-off bit of this vertex.
        float product[4] = {0, 0, vf[30].f32[2] * vf[16].f32[2], 0};
        // The mask 0x22 picks lane z's sign (0x20) and zero (0x02) flags, so no flag left means an
        // area above zero.
        const uint32_t flags = macFlags(product, 2) & static_cast<uint32_t>(vi[7]);
        vi[1] = static_cast<int32_t>(flags);
        uint32_t word;
        std::memcpy(&word, regs.quad(static_cast<uint32_t>(vi[4] + 2)) + 12, 4);
        vi[13] = sext16(static_cast<int32_t>(word));
        cycles += 44;
        if (flags == 0) {
            vi[14] = sext16(vi[14] | vi[13]);
            // Only the w word is rewritten: a fog value of 0x0FF0 becomes 0x8FF0.
            regs.isw(static_cast<uint32_t>(vi[4] + 2), 1, static_cast<uint32_t>(vi[14]));
            cycles += 3;
        }
        // 11: the light of the next vertex.
        vi[4] = sext16(vi[4] + 3);
        for (int l = 0; l < 4; ++l) {
            state.acc.f32[l] = (vf[5].f32[l] * vf[21].f32[0] + vf[6].f32[l] * vf[21].f32[1]) + vf[7].f32[l] * vf[21].f32[2];
        }
    } while ((vi[2] & 0xFFFF) != 0);
    return cycles;
}

}  // namespace vu1hle
