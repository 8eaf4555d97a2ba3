// vn2Strip: the street geometry of the second game image, drawn as triangle strips. One batch of up to
// 26 vertices at TOP is transformed, textured, fogged, culled by winding and kicked as one packet.
// Anything it does not model (a count outside 1..26, a header check that does not match, a vertex
// outside the guard box, hand-written handlers switched off) goes to the generated twin before
// anything is written.
#include <cmath>
#include <cstring>

#include "runtime/ps2_env.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace vu1hle {
namespace {

// With 26 vertices the packet fills quadwords t + 112 to t + 190, just below the scaled positions
// that start at t + 192.
constexpr uint32_t kMaxVertices = 26;

bool handWrittenOn() {
    // Evaluated once, so a later change of the variable has no effect. Unset or a non-zero number
    // means on; 0, or text that does not start with a number, means off.
    static const bool on = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_VU1_HLE_HAND");
        return !value || std::strtol(value->c_str(), nullptr, 10) != 0;
    }();
    return on;
}

bool signSet(float v) { return (bitsOfFloat(v) & 0x80000000u) != 0; }

// Float to fixed point with `scale` fractional steps: truncated toward zero, saturated.
uint32_t ftoi(float v, double scale) {
    const double product = static_cast<double>(v) * scale;
    if (product >= 2147483647.0) return 0x7FFFFFFFu;
    if (product <= -2147483648.0) return 0x80000000u;
    if (std::isnan(product)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(product));
}

float itof12(uint32_t word) { return static_cast<float>(static_cast<int32_t>(word)) * (1.0f / 4096.0f); }

// Holds one vertex's results until the whole batch is accepted. The first three arrays are its
// packet quadwords in order; scaled is stored apart from the packet.
struct Vertex {
    float st[4];
    uint32_t colour[4];
    uint32_t xyzf[4];
    float scaled[4];
};

}  // namespace

bool vn2Strip(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles) {
    // The lookup happens on the first call only, so the generated rows must be registered before
    // it; otherwise the declining handler is kept for good.
    static const Handler twin = generated("vn2_c647f3df_0300");
    if (!handWrittenOn()) return twin(state, vuData, memory, top, cycles);
    const Regs view{state.vf, vuData};
    const uint32_t t = state.top & 0x3FFu;
    uint32_t header[4];
    std::memcpy(header, view.quad(t), 16);
    const uint32_t n = header[0] & 0xFFFFu;
    // For n = 26 the low half of header word 3 has to be 26 * 208 = 5408.
    if (n < 1 || n > kMaxVertices || (header[3] & 0xFFFFu) != ((n * 208u) & 0xFFFFu)) {
        return twin(state, vuData, memory, top, cycles);
    }

    const VuQuad* vf = state.vf;
    const float one = vf[0].f32[3];
    float box[4];
    // Lanes 0, 1 and 3 are the lower limits for x, y and w, with the upper ones in vf[17]. Lane 2
    // is the winding factor.
    std::memcpy(box, view.quad(static_cast<uint32_t>(state.vi[6])), 16);
    auto position = [&](uint32_t i, float* p) {
        float in[4];
        std::memcpy(in, view.quad(t + 2 + 3 * i), 16);
        for (int c = 0; c < 4; ++c) {
            p[c] = ((vf[1].f32[c] * in[0] + vf[2].f32[c] * in[1]) + vf[3].f32[c] * in[2]) + vf[4].f32[c] * one;
        }
    };

    Vertex out[kMaxVertices];
    float p[4];
    position(0, p);
    // The last two screen positions of the preceding batch, so the strip continues across batches.
    // They are local copies because the twin may still need the registers unchanged.
    float prev2[3] = {vf[29].f32[0], vf[29].f32[1], vf[29].f32[2]};
    float prev1[3] = {vf[28].f32[0], vf[28].f32[1], vf[28].f32[2]};
    float q = state.q, fog = vf[5].f32[3];
    float factor = box[2];
    uint32_t culled = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Vertex& v = out[i];
        q = vdiv(one, p[3]);
        for (int c = 0; c < 4; ++c) v.scaled[c] = p[c] * vf[26].f32[c];
        const float x = v.scaled[0] * q + vf[27].f32[0];
        const float y = v.scaled[1] * q + vf[27].f32[1];
        const float z = v.scaled[2] * q + vf[27].f32[2];
        const float w = v.scaled[3];
        // Both differences must be negative, so a value on a limit is refused. Only locals have
        // changed so far, which lets the twin start over from the original state.
        if (!signSet(box[0] - x) || !signSet(x - vf[17].f32[0]) || !signSet(box[1] - y) ||
            !signSet(y - vf[17].f32[1]) || !signSet(box[3] - w) || !signSet(w - vf[17].f32[3])) {
            return twin(state, vuData, memory, top, cycles);
        }
        uint32_t tex[4], colour[4];
        std::memcpy(tex, view.quad(t + 4 + 3 * i), 16);
        std::memcpy(colour, view.quad(t + 3 + 3 * i), 16);
        v.st[0] = (itof12(tex[0]) * vf[25].f32[0] + vf[24].f32[0] * one) * q;
        v.st[1] = (itof12(tex[1]) * vf[25].f32[1] + vf[24].f32[1] * one) * q;
        v.st[2] = q;
        // Moved as raw bits, because the word need not be a meaningful float.
        std::memcpy(&v.st[3], &tex[3], 4);
        std::memcpy(v.colour, colour, 16);
        fog = std::fmin(std::fmax(vf[25].f32[3] * q + vf[24].f32[3] * one, vf[0].f32[0]), 255.0f);

        // Flipped before use, so vertex 0 is judged with -box[2]. The box in data memory keeps its
        // sign.
        factor = -factor;
        // Twice the signed area: (0,0), (10,0), (0,10) gives 10 * 10 - 0 * 0 = 100. A factor of 1
        // culls that triangle and -1 keeps it.
        const float area = (prev1[0] - prev2[0]) * (y - prev2[1]) - (prev1[1] - prev2[1]) * (x - prev2[0]);
        const float judged = area * factor;
        // A zero or denormal area has exponent field 0 and is not culled.
        const bool cull = !signSet(judged) && (bitsOfFloat(judged) & 0x7F800000u) != 0;
        v.xyzf[0] = ftoi(x, 16.0);
        v.xyzf[1] = ftoi(y, 16.0);
        v.xyzf[2] = ftoi(z, 16.0);
        v.xyzf[3] = ftoi(fog, 16.0);
        if (cull) {
            // The fog is at most 4080, so bit 15 is free to carry the cull mark.
            v.xyzf[3] = (v.xyzf[3] | 0x8000u) & 0xFFFFu;
            ++culled;
        }
        prev2[0] = prev1[0];
        prev2[1] = prev1[1];
        prev2[2] = prev1[2];
        prev1[0] = x;
        prev1[1] = y;
        prev1[2] = z;
        // The test avoids reading a record past the last vertex.
        if (i + 1 < n) position(i + 1, p);
    }

    // Accepted: now the batch is written, once per output quadword.
    std::memcpy(view.quad(t + 112), view.quad(t + 1), 16);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(view.quad(t + 113 + 3 * i), out[i].st, 16);
        std::memcpy(view.quad(t + 114 + 3 * i), out[i].colour, 16);
        std::memcpy(view.quad(t + 115 + 3 * i), out[i].xyzf, 16);
        std::memcpy(view.quad(t + 192 + i), out[i].scaled, 16);
    }
    // The packet is read from data memory, so this has to follow all the writes above.
    kick(memory, vuData, t + 112);

    VU1State& s = state;
    // A following call reads its box from this quadword unless vi[6] changes in between.
    s.vi[6] = 0x1FA;
    s.vi[13] = -32768;
    s.i = 255.0f;
    s.vi[3] = static_cast<int32_t>(static_cast<int16_t>(t + 112));
    s.q = q;
    s.vf[5].f32[3] = fog;
    for (int c = 0; c < 3; ++c) {
        s.vf[29].f32[c] = prev2[c];
        s.vf[28].f32[c] = prev1[c];
    }
    s.vi[0] = 0;
    s.vf[0].f32[0] = s.vf[0].f32[1] = s.vf[0].f32[2] = 0.0f;
    s.vf[0].f32[3] = 1.0f;
    s.pc = 0x0300;
    s.ebitPending = 0;
    // For example, 26 vertices with 2 culled cost 20 + 988 + 4 = 1012 cycles.
    cycles = 20 + 38ull * n + 2ull * culled;
    return true;
}

}  // namespace vu1hle
