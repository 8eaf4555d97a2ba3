// tq2Map: the static map geometry of the tq2 image, three lighting variants of one program, each
// entered at its start or its continuation. One batch per call; it never declines.
#include <cmath>
#include <cstring>

#include "gs/gs_types.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace vu1hle {
namespace {

// Transforms a strip of vertices from VU data memory to screen space, writes a GIF packet of three
// quadwords per vertex back to that memory and submits it on Path 1. Data does the addressing,
// judge supplies the clip bits and ftoiF the saturated integers. Matrices and lights come from the
// VF registers in the state, so they must be loaded first. Clip history enters from the state and
// returns to it, which makes the order of batches matter.
constexpr float kMax = 3.40282347e38f;
constexpr float kUnit15 = 1.0f / 32768.0f;

// Single-precision v·scale, then saturated; NaN gives 0.
uint32_t ftoiF(float v, float scale) {
    const float p = v * scale;
    if (std::isnan(p)) return 0;
    // Saturation precedes the cast because converting an out-of-range float to int32_t is
    // undefined.
    if (p >= 2147483648.0f) return 0x7FFFFFFFu;
    if (p <= -2147483648.0f) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

float asFloat(uint32_t word) { return static_cast<float>(static_cast<int32_t>(word)); }

struct Data {
    uint8_t* bytes;
    // Addresses wrap at 1024 quadwords, so 1025 means quadword 1; the block must span 16 KB.
    uint8_t* at(uint32_t qw) const { return bytes + (qw & 0x3FFu) * 16; }
    uint32_t word(uint32_t qw, int lane) const {
        uint32_t w;
        std::memcpy(&w, at(qw) + 4 * lane, 4);
        return w;
    }
    float f(uint32_t qw, int lane) const { return floatOfBits(word(qw, lane)); }
};

// Two bits per axis, positive side first: c = (5, -9, 0, 4) has limit 4, so x sets bit 0 and y
// sets bit 3, giving 9. NaN sets nothing.
uint32_t judge(const VuQuad* vf, float x, float y, float z) {
    float c[4];
    for (int l = 0; l < 4; ++l) c[l] = ((vf[13].f32[l] * x + vf[14].f32[l] * y) + vf[15].f32[l] * z) + vf[16].f32[l];
    const float limit = std::fabs(c[3]);
    uint32_t bits = 0;
    for (int k = 0; k < 3; ++k) {
        if (c[k] > limit) bits |= 1u << (2 * k);
        if (c[k] < -limit) bits |= 2u << (2 * k);
    }
    return bits;
}

}  // namespace

template <MapVariant Variant, uint32_t StopPc>
bool tq2Map(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles) {
    const Data m{vuData};
    const uint32_t a = top & 0x3FFu;
    const uint32_t n = m.word(a, 0) & 0x7FFFu;
    const uint32_t o = (a + m.word(a + 1, 0)) & 0x3FFu;
    const VuQuad* vf = state.vf;
    std::memcpy(m.at(o), m.at(a), 16);
    float d[4] = {0, 0, 0, 0};
    if (Variant == MapVariant::Lit) {
        for (int l = 0; l < 4; ++l) d[l] = 1.8f * m.f(a + 3, l);
        std::memcpy(m.at(30), d, 16);
    }
    const uint32_t mask = m.word(11, 0) & 0xFFFFu;
    // The sign s flips per vertex because alternate triangles of a strip wind the opposite way.
    float s = -1.0f, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float lastQ = state.q;
    uint32_t clip = state.clip;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v0 = a + 4 + 2 * i, v1 = v0 + 1;
        const float x = asFloat(m.word(v0, 0)), y = asFloat(m.word(v0, 1)), z = asFloat(m.word(v0, 2));
        const float w = ((vf[1].f32[3] * x + vf[2].f32[3] * y) + vf[3].f32[3] * z) + vf[4].f32[3];
        // A zero w of either sign gives the largest finite float, not infinity.
        const float Q = (std::fabs(w) == 0.0f) ? kMax : 1.0f / w;
        lastQ = Q;
        float screen[3];
        for (int l = 0; l < 3; ++l) {
            screen[l] = (((vf[1].f32[l] * x + vf[2].f32[l] * y) + vf[3].f32[l] * z) + vf[4].f32[l]) * Q;
        }
        const float F = std::fmax(std::fmin(m.f(28, 3) * Q + m.f(28, 2), 255.0f), 0.0f);
        // Six bits enter per vertex, so the low 18 tested below cover this vertex and the two
        // before it; for the first two vertices some of them come from state.clip.
        clip = ((clip << 6) | judge(vf, x, y, z)) & 0xFFFFFFu;

        uint32_t rgba[4];
        float fourth;
        if (Variant == MapVariant::Prelit) {
            for (int c = 0; c < 3; ++c) {
                const uint32_t factor = (c == 0 ? m.word(v0, 3) : m.word(v1, c + 1)) & mask;
                rgba[c] = static_cast<uint32_t>(static_cast<int32_t>(asFloat(factor) * 4.0f));
            }
            rgba[3] = m.word(55, 3);
            fourth = s;
        } else {
            // The low half is a signed normal component, 0x4000 giving 0.5. Under mask the same
            // word is also the colour factor, which cannot be negative.
            const float nx = static_cast<float>(static_cast<int16_t>(m.word(v0, 3) & 0xFFFFu)) * kUnit15;
            const float ny = asFloat(m.word(v1, 2)) * kUnit15;
            const float nz = asFloat(m.word(v1, 3)) * kUnit15;
            float dk[3];
            for (int k = 0; k < 3; ++k) {
                dk[k] = std::fmax((nx * vf[5].f32[k] + ny * vf[6].f32[k]) + nz * vf[7].f32[k], 0.0f);
            }
            float sum[4];
            for (int c = 0; c < 4; ++c) sum[c] = (vf[9].f32[c] * dk[0] + vf[10].f32[c] * dk[1]) + vf[11].f32[c] * dk[2];
            const float factor[3] = {asFloat(m.word(v0, 3) & mask), asFloat(m.word(v1, 2) & mask),
                                     asFloat(m.word(v1, 3) & mask)};
            float colour[4];
            for (int c = 0; c < 3; ++c) {
                const float lit = (sum[c] + vf[12].f32[c]) * factor[c];
                colour[c] = Variant == MapVariant::Lit ? std::fmin(m.f(29, c), lit) : std::fmin(255.0f, lit + m.f(31, c));
            }
            if (Variant == MapVariant::Lit) {
                // With a fourth-lane dot product of 0.5 and d = (1.8, -0.4), rim is 0.5; it then
                // scales sum[1], not sum[3].
                const float rim = ((nx * vf[5].f32[3] + ny * vf[6].f32[3]) + nz * vf[7].f32[3]) * d[0] + d[1];
                colour[3] = std::fmin(m.f(29, 3), std::fmax(rim, 0.0f) * sum[1]);
            } else {
                colour[3] = std::fmin(255.0f, sum[3] + vf[12].f32[3]);
            }
            for (int c = 0; c < 4; ++c) rgba[c] = ftoiF(colour[c], 1.0f);
            fourth = nz;
        }
        const float area = ((x1 - x2) * (screen[1] - y2) - (screen[0] - x2) * (y1 - y2)) * s;
        // This becomes the GS's ADC bit, which stops the triangle from being drawn while the
        // vertex still joins the strip. Testing the sign bit makes negative zero count too.
        const bool adc = (m.word(v1, 0) & 1u) || (clip & 0x3FFFFu) || (bitsOfFloat(area) & 0x80000000u);
        const float st[4] = {asFloat(m.word(v1, 0)) * kUnit15 * Q, asFloat(m.word(v1, 1)) * kUnit15 * Q, Q, fourth};
        // Positions get four fraction bits, 10.5 becoming 168. F * 16 is at most 4080, so it never
        // reaches bit 15.
        const uint32_t xyzf[4] = {ftoiF(screen[0], 16.0f), ftoiF(screen[1], 16.0f), ftoiF(screen[2], 16.0f),
                                  ftoiF(F * 16.0f, 1.0f) | (adc ? 0x8000u : 0u)};
        std::memcpy(m.at(o + 1 + 3 * i), st, 16);
        std::memcpy(m.at(o + 2 + 3 * i), rgba, 16);
        std::memcpy(m.at(o + 3 + 3 * i), xyzf, 16);
        s = -s;
        x2 = x1;
        y2 = y1;
        x1 = screen[0];
        y1 = screen[1];
    }
    if (Variant != MapVariant::Prelit) {
        const uint32_t after = a + 4 + 2 * n;
        // The quadword after the last vertex is judged too, so the clip history left for a later
        // batch ends with its six bits.
        clip = ((clip << 6) | judge(vf, asFloat(m.word(after, 0)), asFloat(m.word(after, 1)), asFloat(m.word(after, 2)))) &
               0xFFFFFFu;
    }
    state.clip = clip;
    state.vi[1] = static_cast<int32_t>(a);
    state.vi[2] = static_cast<int32_t>(o);
    state.vi[10] = 0;
    state.q = lastQ;
    state.pc = StopPc;
    state.ebitPending = 0;
    if (memory) {
        static thread_local uint8_t packet[1024 * 16];
        const uint32_t quadwords = 3 * n + 1;
        // Reading through at() turns output that wraps past quadword 1023 into one linear run. For
        // n = 4 that is 13 quadwords; for n = 0, only the copied header.
        for (uint32_t k = 0; k < quadwords; ++k) std::memcpy(packet + 16 * k, m.at(o + k), 16);
        memory->submitGifPacket(GifPathId::Path1, packet, 16 * quadwords, true, false);
    }
    cycles = 50ull * n + 120;
    return true;
}

template bool tq2Map<MapVariant::Lit, 7864u>(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&);
template bool tq2Map<MapVariant::Prelit, 3664u>(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&);
template bool tq2Map<MapVariant::LitAdditive, 1384u>(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&);

}  // namespace vu1hle
