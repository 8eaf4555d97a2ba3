// The lighting handlers of the tq2 character image. Both programs are software-pipelined loops over
// the vertex chain; the handlers follow the pipeline register by register, because the continuation
// at the program counter they leave resumes from those registers.
#include <cmath>
#include <cstring>

#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace vu1hle {
namespace {

constexpr float kMax = 3.40282347e38f;
// Bounds the loops below, since the links come from data memory and may never reach the end
// condition.
constexpr uint32_t kMaxIterations = 4096;

// View of data memory in which addresses wrap at 1024 quadwords, so 1030 means 6. q points into
// the live memory, so a read sees earlier writes.
struct Chain {
    uint8_t* data;
    float* q(uint32_t qw) const { return reinterpret_cast<float*>(data + (qw & 0x3FFu) * 16); }
    uint32_t word(uint32_t qw, int lane) const {
        uint32_t w;
        std::memcpy(&w, data + (qw & 0x3FFu) * 16 + 4 * lane, 4);
        return w;
    }
    // The link is the low half of the z word in the record's fourth quadword: for a vertex at 100
    // it lies at byte 103 * 16 + 8 = 1656.
    uint32_t next(uint32_t v) const { return word(v + 3, 2) & 0xFFFFu; }
};

// The order of the additions is part of the result, because each one rounds.
float length(const float* u) { return std::sqrt(u[2] * u[2] + (u[0] * u[0] + u[1] * u[1])); }
float inverseLength(const float* u) {
    const float l = length(u);
    // A zero vector gives 0 here, unlike vdiv, which gives the largest float.
    return l == 0.0f ? 0.0f : 1.0f / l;
}

void minus(float* out, const float* a, const float* b) {
    for (int l = 0; l < 4; ++l) out[l] = a[l] - b[l];
}

}  // namespace

// Adds one point light to the colours of a linked vertex chain, two vertices per pass. A pair
// passes three stages: F0 and F1 get their directions to the light, H1 and H0 their cosine and
// distance factors, SB and SA their new colours. A pair is thus written two passes after its
// directions were computed.
bool tq2CharPointLights(VU1State& state, uint8_t* vuData, PS2Memory*, uint32_t, uint64_t& cycles) {
    const Chain m{vuData};
    VuQuad* vf = state.vf;
    float* acc = state.acc.f32;
    const uint32_t itop = state.itop & 0x3FFu;
    const uint32_t head = static_cast<uint32_t>(state.vi[13]);
    std::memcpy(vf[4].f32, m.q(itop), 16);      // light position
    std::memcpy(vf[3].f32, m.q(itop + 2), 16);  // light colour
    const float* Lp = vf[4].f32;
    const float k = m.q(itop + 3)[0] + 0.0f, k2 = m.q(itop + 3)[1] + 0.0f;
    // The list head names the first vertex in its z word and the end vertex in its w word.
    const uint32_t s0 = m.word(head, 2) & 0xFFFFu, s1 = m.next(s0), c = m.word(head, 3) & 0xFFFFu;
    vf[30] = VuQuad{{0, 0, 0, 0}};
    vf[31] = VuQuad{{1, 1, 1, 1}};
    minus(vf[8].f32, m.q(s1), Lp);
    minus(vf[16].f32, m.q(s0), Lp);
    vf[6] = VuQuad{{k, k, k, k}};
    vf[7] = VuQuad{{k2, k2, k2, k2}};
    float r = inverseLength(vf[8].f32);
    vf[15].f32[1] = vf[16].f32[1] * vf[16].f32[1];
    vf[15].f32[2] = vf[16].f32[2] * vf[16].f32[2];
    float g[3] = {vf[16].f32[0] * vf[16].f32[0], vf[15].f32[1], vf[15].f32[2]};
    // During the first two passes SA and SB still name itop, so the colour writes land on itop +
    // 2, whose light colour was already copied to vf[3].
    uint32_t SA = itop, SB = itop, H0 = itop, H1 = itop, F0 = s0, F1 = s1, F2 = 0, F3 = 0;
    float O = state.q, N = state.p;
    uint32_t iterations = 0;
    for (;;) {
        ++iterations;
        acc[0] = g[1] + g[0];
        vf[15].f32[0] = acc[0] + g[2] * vf[31].f32[0];
        for (int l = 0; l < 3; ++l) vf[18].f32[l] = vf[19].f32[l] * vf[18].f32[l];
        F2 = m.next(F1);
        for (int l = 0; l < 3; ++l) vf[10].f32[l] = vf[11].f32[l] * vf[10].f32[l];
        float X[4];
        for (int l = 2; l < 4; ++l) {
            acc[l] = vf[31].f32[l] * vf[7].f32[l];
            // Distance factor: k times the inverse distance plus k2, with lane 2 for the F1 side
            // of the pair and lane 3 for the F0 side.
            X[l] = vf[6].f32[l] * vf[2].f32[l] + acc[l];
            vf[24].f32[l] = X[l];
        }
        const float root = std::sqrt(std::fabs(vf[15].f32[0]));
        O = root == 0.0f ? std::copysign(kMax, vf[31].f32[3]) : vdiv(vf[31].f32[3], root);
        acc[1] = vf[18].f32[0] + vf[18].f32[1];
        vf[24].f32[1] = acc[1] + vf[31].f32[1] * vf[18].f32[2];
        F3 = m.next(F2);
        acc[0] = vf[10].f32[0] + vf[10].f32[1];
        std::memcpy(vf[12].f32, m.q(SB + 2), 12);
        // Keeps the current vector before vf[8] takes that of F3; vf[17] does the same for vf[16]
        // and F2.
        vf[9] = vf[8];
        vf[24].f32[0] = acc[0] + vf[10].f32[2] * vf[31].f32[0];
        vf[17] = vf[16];
        // Uses vf[25] from the previous pass, so it must come before the clamp below refills it.
        vf[26].f32[1] = vf[25].f32[1] * vf[25].f32[3];
        const float* sb = m.q(SB + 2);
        for (int l = 0; l < 3; ++l) acc[l] = sb[l] * vf[31].f32[3];
        for (int l = 0; l < 3; ++l) vf[12].f32[l] = vf[26].f32[0] * vf[3].f32[l] + acc[l];
        std::memcpy(vf[20].f32, m.q(SA + 2), 12);
        vf[24].f32[0] = std::fmin(vf[24].f32[0], vf[31].f32[0]);
        minus(vf[8].f32, m.q(F3), Lp);
        vf[24].f32[1] = std::fmin(vf[24].f32[1], vf[31].f32[1]);
        vf[24].f32[2] = std::fmin(X[2], vf[31].f32[2]);
        vf[24].f32[3] = std::fmin(X[3], vf[31].f32[3]);
        std::memcpy(vf[10].f32, m.q(F1 + 1), 16);
        minus(vf[16].f32, m.q(F2), Lp);
        std::memcpy(vf[18].f32, m.q(F0 + 1), 16);
        const float* sa = m.q(SA + 2);
        // Read before the SB colour is stored, so when SA and SB name the same quadword this sum
        // starts from the old colour.
        acc[0] = sa[0] * vf[31].f32[3];
        acc[1] = sa[1] * vf[31].f32[3];
        acc[2] = vf[31].f32[3] * sa[2];
        std::memcpy(m.q(SB + 2), vf[12].f32, 12);
        for (int l = 0; l < 4; ++l) vf[25].f32[l] = std::fmax(vf[24].f32[l], vf[30].f32[l]);
        vf[2].f32[3] = O * vf[31].f32[3];
        // Belongs to F3 and becomes r only in the next pass; the r used just below still belongs
        // to F1.
        N = inverseLength(vf[8].f32);
        vf[2].f32[2] = r;
        vf[26].f32[0] = vf[25].f32[0] * vf[25].f32[2];
        vf[19].f32[2] = vf[2].f32[3] * vf[17].f32[2];
        vf[20].f32[2] = vf[26].f32[1] * vf[3].f32[2] + acc[2];
        vf[11].f32[2] = r * vf[9].f32[2];
        for (int l = 0; l < 2; ++l) {
            vf[19].f32[l] = vf[17].f32[l] * vf[2].f32[3];
            vf[15].f32[l] = vf[16].f32[l] * vf[16].f32[l];
            vf[11].f32[l] = vf[9].f32[l] * r;
            vf[20].f32[l] = vf[26].f32[1] * vf[3].f32[l] + acc[l];
        }
        vf[15].f32[2] = vf[16].f32[2] * vf[16].f32[2];
        std::memcpy(m.q(SA + 2), vf[20].f32, 12);
        // Only SA is compared, so the end vertex must sit at an even place of the chain. For s0,
        // s1, s2, s3 with c = s2, SA is s0 in pass 3 and s2 in pass 4, which gives 24 * 4 + 30 =
        // 126 cycles.
        if (SA == c || iterations >= kMaxIterations) break;
        // The stages shift oldest first; in another order a name would be overwritten before its
        // value had moved on.
        SB = H1;
        SA = H0;
        H0 = F0;
        F0 = F2;
        H1 = F1;
        F1 = F3;
        r = N;
        for (int l = 0; l < 3; ++l) g[l] = vf[15].f32[l];
    }
    int32_t* vi = state.vi;
    // The break skips the shift, so these are the names as the last pass used them.
    vi[1] = static_cast<int32_t>(SA);
    vi[2] = static_cast<int32_t>(H1);
    vi[3] = static_cast<int32_t>(H0);
    vi[4] = static_cast<int32_t>(s0);
    vi[5] = static_cast<int32_t>(c);
    vi[6] = static_cast<int32_t>(F3);
    vi[7] = static_cast<int32_t>(F2);
    vi[8] = static_cast<int32_t>(F1);
    vi[9] = static_cast<int32_t>(F0);
    vi[10] = static_cast<int32_t>(H1);
    vi[11] = static_cast<int32_t>(H0);
    for (int r2 = 1; r2 <= 11; ++r2) vi[r2] = static_cast<int16_t>(static_cast<uint16_t>(vi[r2]));
    // Both results are left in the state for the continuation: O was already applied in the last
    // pass, while N still waits for its pair.
    state.q = O;
    state.p = N;
    state.pc = 0x0958;
    state.ebitPending = 0;
    cycles = 24ull * iterations + 30;
    return true;
}

// Lights a vertex chain with three directional lights. A vertex takes three passes: the products
// with its normal, then the colour from the clamped products, then the store. The store therefore
// trails by one pass, and the last computed colour stays in vf[7] for the continuation.
bool tq2CharDirLights(VU1State& state, uint8_t* vuData, PS2Memory*, uint32_t, uint64_t& cycles) {
    const Chain m{vuData};
    VuQuad* vf = state.vf;
    float* acc = state.acc.f32;
    const uint32_t b0 = state.itop & 0x3FFu;
    for (int k = 0; k < 3; ++k) std::memcpy(vf[24 + k].f32, m.q(b0 + k), 16);
    for (int k = 0; k < 3; ++k) std::memcpy(vf[28 + k].f32, m.q(b0 + 4 + k), 16);
    std::memcpy(vf[10].f32, m.q(b0 + 8), 16);
    std::memcpy(vf[11].f32, m.q(b0 + 9), 16);
    std::memcpy(vf[8].f32, m.q(b0 + 10), 16);
    // This product is the same for every vertex, so it is formed once and added in each pass.
    for (int l = 0; l < 4; ++l) vf[9].f32[l] = m.q(b0 + 11)[l] * m.q(b0 + 9)[l];
    std::memcpy(vf[1].f32, m.q(b0 + 12), 16);
    uint32_t a = m.word(static_cast<uint32_t>(state.vi[13]), 2) & 0xFFFFu, b = b0, u = b0 + 2, U = 0;
    std::memcpy(vf[2].f32, m.q(a + 1), 16);
    // The first pass works with leftover register values; the colour made from them goes to b0 +
    // 2, which was already copied to vf[26].
    float G = vf[4].f32[0], K = vf[4].f32[1], O = vf[4].f32[2];
    uint32_t iterations = 0;
    for (;;) {
        ++iterations;
        for (int l = 0; l < 4; ++l) {
            acc[l] = vf[24].f32[l] * vf[2].f32[0] + vf[25].f32[l] * vf[2].f32[1];
            vf[3].f32[l] = vf[26].f32[l] * vf[2].f32[2] + acc[l];
        }
        U = m.next(a);
        for (int l = 0; l < 4; ++l) acc[l] = vf[28].f32[l] * G + vf[29].f32[l] * K;
        std::memcpy(vf[6].f32, m.q(b + 2), 16);
        // Stores the colour computed in the previous pass, before vf[7] is recomputed below.
        std::memcpy(m.q(u), vf[7].f32, 16);
        for (int l = 0; l < 4; ++l) vf[5].f32[l] = vf[30].f32[l] * O + acc[l];
        for (int l = 0; l < 4; ++l) vf[4].f32[l] = std::fmax(vf[3].f32[l], 0.0f);
        std::memcpy(vf[2].f32, m.q(U + 1), 16);
        for (int l = 0; l < 4; ++l) {
            acc[l] = vf[6].f32[l] * vf[8].f32[l] + vf[9].f32[l];
            vf[7].f32[l] = vf[8].f32[l] * vf[5].f32[l] + acc[l];
        }
        // The chain ends in a link to the same record or to the one before it. For v0, v1, v2 with
        // v2 linking back to v1, pass 3 has b = v1 and U = v1 and stops after 9 * 3 + 20 = 47
        // cycles.
        if (b == U || iterations >= kMaxIterations) break;
        u = b + 2;
        b = a;
        a = U;
        G = vf[4].f32[0];
        K = vf[4].f32[1];
        O = vf[4].f32[2];
    }
    state.vi[1] = static_cast<int16_t>(b);
    state.vi[2] = static_cast<int16_t>(b);
    state.vi[3] = static_cast<int16_t>(a);
    state.vi[4] = static_cast<int16_t>(U);
    state.pc = 0x0BB8;
    state.ebitPending = 0;
    cycles = 9ull * iterations + 20;
    return true;
}

namespace {

uint32_t ftoiF(float v, float scale) {
    const float p = v * scale;
    if (std::isnan(p)) return 0;
    // The limit is 2^31 because a float cannot hold 2147483647; the next lower float, 2147483520,
    // still fits the cast.
    if (p >= 2147483648.0f) return 0x7FFFFFFFu;
    if (p <= -2147483648.0f) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

// Scales and offsets the position by vf[30] and vf[31], then compares x, y and z with |w|, two
// bits per axis. For (5, -7, 0, 6) only y is out, on the negative side, which gives 2 << 2 = 8.
uint32_t clipJudgement(const float* v, const VuQuad* vf) {
    float c[4];
    for (int l = 0; l < 4; ++l) c[l] = v[l] * vf[30].f32[l] + vf[31].f32[l];
    const float limit = std::fabs(c[3]);
    uint32_t bits = 0;
    for (int k = 0; k < 3; ++k) {
        if (c[k] > limit) bits |= 1u << (2 * k);
        if (c[k] < -limit) bits |= 2u << (2 * k);
    }
    return bits;
}

}  // namespace

// Turns a list of vertex addresses into strip packets of four vertices, one kick per group. The
// last screen position, the last edge and the clip history carry over from group to group and
// finally into the state, so the strip can continue.
bool tq2CharOutput(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t, uint64_t& cycles) {
    const Chain m{vuData};
    VuQuad* vf = state.vf;
    const uint32_t i = state.itop & 0x3FFu;
    const uint32_t list = static_cast<uint32_t>(state.vi[13]) + 1;
    const uint32_t h0 = m.word(list, 2) & 0xFFFFu, end = m.word(list, 3) & 0xFFFFu;
    kick(memory, vuData, i + 2);
    kick(memory, vuData, 511);
    // Packets alternate between two bases 512 quadwords apart, and both need the same leading
    // quadword. With i = 0 the groups go to 512, 0, 512 and so on.
    std::memcpy(m.q(i + 512), m.q(i), 16);
    auto vertex = [&](uint32_t index, int slot) { return m.word(index, slot) & 0x3FFu; };
    uint32_t clip = state.clip;
    float xp = vf[16].f32[0], yp = vf[16].f32[1], ex = vf[25].f32[0], ey = vf[25].f32[1];
    uint32_t nextJudgement = 0, nextIndex = h0, lastBase = i, groups = 0;
    float E = 0;
    float lastSlot[4] = {vf[16].f32[0], vf[16].f32[1], vf[16].f32[2], vf[16].f32[3]};
    // With an empty list only the look-ahead values are computed; nothing more is kicked, and
    // vf[16] and vf[25] stay as they are.
    if (h0 == end) {
        nextJudgement = clipJudgement(m.q(vertex(h0, 0)), vf);
        E = m.q(vertex(h0, 1))[2];
    } else {
        for (uint32_t g = 0; g < 1024; ++g) {
            const uint32_t H = (h0 + g) & 0xFFFFu;
            const uint32_t o = (i + 512 * (g + 1)) & 0x3FFu;
            float x[4], y[4];
            for (int j = 0; j < 4; ++j) {
                const uint32_t word = m.word(H, j);
                const uint32_t v = word & 0x3FFu;
                const float* p = m.q(v);
                const float Q = p[2] == 0.0f ? kMax : 1.0f / p[2];
                const VuQuad& K = (j % 2) ? vf[3] : vf[2];
                x[j] = (p[0] * vf[28].f32[0]) * Q + vf[29].f32[0];
                y[j] = (p[1] * vf[28].f32[1]) * Q + vf[29].f32[1];
                const float z = K.f32[2] * Q + vf[29].f32[2];
                const float f = std::fmin(state.i, std::fmax(K.f32[3] * Q + vf[29].f32[3], 0.0f));
                const float* tex = m.q(v + 3);
                uint32_t texWords[2];
                std::memcpy(texWords, tex, 8);
                float st[3] = {(static_cast<float>(static_cast<int32_t>(texWords[0])) * (1.0f / 4096.0f)) * Q,
                               (static_cast<float>(static_cast<int32_t>(texWords[1])) * (1.0f / 4096.0f)) * Q,
                               Q * vf[20 + j].f32[2]};
                std::memcpy(m.q(o + 1 + 3 * j), st, 12);
                // Only slots 0 and 1 write the fourth word; in slots 2 and 3 the word already in
                // memory stays.
                if (j < 2) std::memcpy(m.q(o + 1 + 3 * j) + 3, &vf[j == 0 ? 6 : 10].f32[3], 4);
                uint32_t rgba[4];
                for (int c = 0; c < 4; ++c) rgba[c] = ftoiF(std::fmin(vf[1].f32[c], std::fmax(m.q(v + 2)[c], 0.0f)), 1.0f);
                std::memcpy(m.q(o + 2 + 3 * j), rgba, 16);
                float area;
                // Cross product of the last two edges, with its sign reversed in slots 0 and 2
                // because strip winding alternates. Edges (10,0) then (0,10) give -100 in slot 0
                // and 100 in slot 1. Slot 0 takes its first edge from the preceding group.
                switch (j) {
                    case 0: area = ey * (x[0] - xp) - ex * (y[0] - yp); break;
                    case 1: area = (x[0] - xp) * (y[1] - y[0]) - (y[0] - yp) * (x[1] - x[0]); break;
                    case 2: area = (y[1] - y[0]) * (x[2] - x[1]) - (x[1] - x[0]) * (y[2] - y[1]); break;
                    default: area = (x[2] - x[1]) * (y[3] - y[2]) - (y[2] - y[1]) * (x[3] - x[2]); break;
                }
                const uint32_t bits = clipJudgement(p, vf);
                clip = ((clip << 6) | bits) & 0xFFFFFFu;
                // The history holds four vertices at six bits each; the low 18 bits cover the
                // three corners of the current triangle.
                const bool outside = (clip & 0x3FFFFu) != 0;
                const bool negative = (bitsOfFloat(area) & 0x80000000u) != 0;
                const uint32_t templ = static_cast<uint32_t>(state.vi[11]) & 0xFFFFu;
                uint32_t adc;
                // With templ 0x8000 and a list word of 0x0123, a triangle that is inside and not
                // negative gets 0, while the other cases give 0x8000.
                if (!outside && !negative) {
                    adc = templ & (word & 0xFFFFu);
                } else if (outside && negative) {
                    adc = (word & 1u) ? templ : (templ & ~1u);
                } else {
                    adc = templ;
                }
                // The fog is capped by state.i; a cap of 255 gives at most 0xFF0, which leaves
                // bits 12 and up to the template.
                adc |= ftoiF(f, 16.0f);
                const uint32_t xyzf[4] = {ftoiF(x[j], 16.0f), ftoiF(y[j], 16.0f), ftoiF(z, 16.0f), adc};
                std::memcpy(m.q(o + 3 + 3 * j), xyzf, 16);
                if (j == 3) {
                    lastSlot[0] = x[3];
                    lastSlot[1] = y[3];
                    lastSlot[2] = z;
                    lastSlot[3] = f;
                }
            }
            // Fetched while slots 1 and 2 ran: the next group's first vertex and E.
            const uint32_t next = (H + 1) & 0xFFFFu;
            // The look-ahead also runs after the last group, because the final state includes the
            // clip bits and the quotient of the vertex that follows.
            nextJudgement = clipJudgement(m.q(vertex(next, 0)), vf);
            E = m.q(vertex(next, 1))[2];
            kick(memory, vuData, o);
            ++groups;
            lastBase = o;
            nextIndex = next;
            xp = x[3];
            yp = y[3];
            // The edge between slots 2 and 3 is what slot 0 of the next group needs for its area.
            ex = x[3] - x[2];
            ey = y[3] - y[2];
            if (next == end) break;
        }
    }
    state.clip = ((clip << 6) | nextJudgement) & 0xFFFFFFu;
    state.q = E == 0.0f ? kMax : 1.0f / E;
    state.vi[2] = static_cast<int16_t>(nextIndex);
    state.vi[12] = static_cast<int16_t>(lastBase);
    if (groups) {
        std::memcpy(vf[16].f32, lastSlot, 16);
        vf[25].f32[0] = ex;
        vf[25].f32[1] = ey;
    }
    state.pc = 0x1590;
    state.ebitPending = 0;
    // Three groups cost 72 * 3 + 60 = 276 cycles.
    cycles = 72ull * groups + 60;
    return true;
}

}  // namespace vu1hle
