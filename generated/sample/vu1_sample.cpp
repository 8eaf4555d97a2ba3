// The sample title's VU1 triangle program (part_picture.S uploads it at 0 and starts it at 0) as the
// translator leaves such a program: one translated chunk of its 21 pairs and one generated handler
// for its image.
//
//   0x00..0x18 LQ VF1..VF4, 0..3(VI0)   0x20 IADDIU VI1, VI0, 4   0x28 IADDIU VI2, VI0, 18
//   0x30 IADDIU VI3, VI0, 3   0x38 LQI VF5, (VI1++)   0x40 MULAx   0x48 MADDAy   0x50 MADDAz
//   0x58 MADDw VF6   0x60 FTOI4 VF7, VF6   0x68 ISUBIU VI3, VI3, 1   0x70 SQ VF7, 0(VI2)
//   0x78 IADDIU VI2, VI2, 2   0x80 IBNE VI3, VI0, 0x38   0x88 NOP   0x90 IADDIU VI4, VI0, 16
//   0x98 XGKICK VI4 [E]   0xA0 NOP
#include <array>
#include <cmath>
#include <cstring>

#include "vu/vu1hle.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1jit.h"
#include "vu/vu1jit_chunk.h"

namespace {

constexpr uint32_t kStart = 0x0000, kLength = 168;

// Per pair the lower word, then the upper word, exactly as micro memory holds them.
constexpr std::array<uint32_t, kLength / 4> vu1_0000_060ded5c7429d530_words = {
    0x01E10000, 0x000002FF, 0x01E20001, 0x000002FF, 0x01E30002, 0x000002FF, 0x01E40003, 0x000002FF,
    0x10010004, 0x000002FF, 0x10020012, 0x000002FF, 0x10030003, 0x000002FF, 0x81E50B7C, 0x000002FF,
    0x8000033C, 0x01E509BC, 0x8000033C, 0x01E510BD, 0x8000033C, 0x01E518BE, 0x8000033C, 0x01E5218B,
    0x8000033C, 0x01E7317D, 0x12031801, 0x000002FF, 0x03E23800, 0x000002FF, 0x10021002, 0x000002FF,
    0x52001FF6, 0x000002FF, 0x8000033C, 0x000002FF, 0x10040010, 0x000002FF, 0x800026FC, 0x400002FF,
    0x8000033C, 0x000002FF,
};

constexpr uint64_t fnv(const std::array<uint32_t, kLength / 4>& words, uint32_t totalBytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t k = 0; k < totalBytes; ++k) {
        const uint32_t byte = k < kLength ? (words[k / 4] >> (8 * (k % 4))) & 0xFFu : 0u;
        hash = (hash ^ byte) * 0x100000001B3ull;
    }
    return hash;
}
constexpr uint64_t kHash = fnv(vu1_0000_060ded5c7429d530_words, kLength);
// The whole 16 KiB micro memory with this program alone at 0.
constexpr uint64_t kImageHash = fnv(vu1_0000_060ded5c7429d530_words, 0x4000);
static_assert(kHash == 0x060ded5c7429d530ull && kImageHash == 0x2bd9591c9bd61730ull);

// The chunk: native loads, integer arithmetic, store and loop branch; the FMAC pairs, the E-bit pair
// and the pair after it are left to the generic step.
bool vu1_0000_060ded5c7429d530_native(vu1jit::Context& ctx) {
    using namespace vu1jit::chunk;
    Mxcsr mxcsr;
    VU1State& s = *ctx.state;
    const bool stalls = vu1jit::g_vu1FmacStalls;
    uint64_t cycle = ctx.cycle;
    const uint32_t mask = ctx.dataSize - 1u;
    auto quad = [&](uint32_t quadword) { return ctx.data + ((quadword * 16u) & mask); };
    auto load = [&](uint32_t reg, uint32_t quadword) {
        std::memcpy(s.vf[reg].u32, quad(quadword), 16);
        if (stalls) markReady(ctx, reg, 0xF, cycle + 4);
    };
    auto exitWith = [&](uint32_t pc) {
        s.pc = pc;
        catchUp(ctx, cycle);
        mxcsr.caller();
        if (ctx.cycle >= ctx.cycleLimit) return false;
        return !ctx.xgkickOverflow;
    };
    uint32_t pc = s.pc;
    if (s.branchPending || s.ebitPending || s.stopPending) goto generic_step;

dispatch:
    if (pc + 8 > kStart + kLength) return exitWith(pc);
    switch (pc) {
        case 0x00: goto p00;
        case 0x08: goto p08;
        case 0x10: goto p10;
        case 0x18: goto p18;
        case 0x20: goto p20;
        case 0x28: goto p28;
        case 0x30: goto p30;
        case 0x38: goto p38;
        case 0x68: goto p68;
        case 0x70: goto p70;
        case 0x78: goto p78;
        case 0x80: goto p80;
        case 0x88: goto p88;
        case 0x90: goto p90;
        default: s.pc = pc; goto generic_step;  // 0x40..0x60 (FMAC), 0x98 (E bit), 0xA0
    }

p00: load(1, 0); ++cycle;
p08: load(2, 1); ++cycle;
p10: load(3, 2); ++cycle;
p18: load(4, 3); ++cycle;
p20: writeVi(ctx, 1, 4); ++cycle;
p28: writeVi(ctx, 2, 18); ++cycle;
p30: writeVi(ctx, 3, 3); ++cycle;
p38: {  // LQI VF5, (VI1++)
    readVi(ctx, cycle, 1u << 1);
    load(5, static_cast<uint16_t>(s.vi[1]));
    writeVi(ctx, 1, static_cast<uint32_t>(s.vi[1] + 1));
    ++cycle;
    // The upper instructions that follow go to the generic step with the VI backup as the commit
    // of this pair leaves it.
    ctx.branchViValid = 1;
    ctx.branchViReg = 1;
    ctx.branchViValue = static_cast<uint32_t>(s.vi[1] - 1);
    pc = 0x40;
    s.pc = pc;
    goto generic_step;
}
p68:
    readVi(ctx, cycle, 1u << 3);
    writeVi(ctx, 3, static_cast<uint32_t>(s.vi[3] - 1));
    ++cycle;
p70:
    readVi(ctx, cycle, 1u << 2);
    if (stalls) stallFor(ctx, cycle, 7, 0xF);
    std::memcpy(quad(static_cast<uint32_t>(s.vi[2])), s.vf[7].u32, 16);
    ++cycle;
p78:
    readVi(ctx, cycle, 1u << 2);
    writeVi(ctx, 2, static_cast<uint32_t>(s.vi[2] + 2));
    ++cycle;
p80: {
    readVi(ctx, cycle, 1u << 3);
    const bool taken = s.vi[3] != 0;
    cycle += 2;  // the branch and its NOP delay slot
    ctx.branchViValid = 0;
    if (taken) {
        if (cycle >= ctx.cycleLimit) return exitWith(0x38);
        goto p38;
    }
    goto p90;
}
p88:
    ++cycle;
    ctx.branchViValid = 0;
p90: {
    const int32_t old = s.vi[4];
    writeVi(ctx, 4, 16);
    ++cycle;
    ctx.branchViValid = 1;
    ctx.branchViReg = 4;
    ctx.branchViValue = static_cast<uint32_t>(old);
    pc = 0x98;
    s.pc = pc;
    goto generic_step;
}

generic_step:
    catchUp(ctx, cycle);
    mxcsr.caller();
    switch (generic(ctx, vu1_0000_060ded5c7429d530_words.data(), kStart, kLength)) {
        case Generic::Leave: return ctx.cycle < ctx.cycleLimit && !ctx.xgkickOverflow;
        case Generic::Stop: return false;
        case Generic::Native: break;
    }
    mxcsr.native();
    cycle = ctx.cycle;
    pc = s.pc;
    goto dispatch;
}

// FTOI4 of the VU: times 16, truncated, saturated.
uint32_t ftoi4(float v) {
    const double p = static_cast<double>(v) * 16.0;
    if (p >= 2147483647.0) return 0x7FFFFFFFu;
    if (p <= -2147483648.0) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

bool ordinary(const float* v) {
    for (int l = 0; l < 4; ++l) {
        const uint32_t e = vu1hle::bitsOfFloat(v[l]) & 0x7F800000u;
        if ((e == 0 && v[l] != 0.0f) || e == 0x7F800000u) return false;
    }
    return true;
}

// The generated handler of the image: the three vertices through the matrix, the packet kicked. Input
// with a denormal, infinite or NaN lane is left to the other cores, whose float rules cover it.
bool gen_2bd9591c_0000(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t, uint64_t& cycles) {
    const vu1hle::Regs regs{state.vf, vuData};
    float m[4][4], v[3][4];
    for (int r = 0; r < 4; ++r) std::memcpy(m[r], regs.quad(r), 16);
    for (int k = 0; k < 3; ++k) std::memcpy(v[k], regs.quad(4 + k), 16);
    for (int r = 0; r < 4; ++r) {
        if (!ordinary(m[r])) return false;
    }
    for (int k = 0; k < 3; ++k) {
        if (!ordinary(v[k])) return false;
    }
    // Results that are not ordinary (exponent 0 but for an exact zero, or 254 and 255) follow the
    // console's float rules, which the other cores apply.
    auto final = [](float f) {
        const uint32_t e = (vu1hle::bitsOfFloat(f) >> 23) & 0xFFu;
        return (e >= 2 && e <= 253) || (vu1hle::bitsOfFloat(f) & 0x7FFFFFFFu) == 0;
    };
    float acc[3][4] = {}, out[3][4] = {};
    uint32_t fixed[3][4] = {};
    for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 4; ++l) {
            float a = m[0][l] * v[k][0];
            const float a1 = a;
            a = a + m[1][l] * v[k][1];
            const float a2 = a;
            a = a + m[2][l] * v[k][2];
            acc[k][l] = a;
            out[k][l] = a + m[3][l] * v[k][3];
            if (!final(a1) || !final(a2) || !final(a) || !final(out[k][l])) return false;
            fixed[k][l] = ftoi4(out[k][l]);
        }
    }
    for (int k = 0; k < 3; ++k) std::memcpy(regs.quad(18 + 2 * k), fixed[k], 16);
    vu1hle::kick(memory, vuData, 16);
    for (int r = 0; r < 4; ++r) std::memcpy(state.vf[1 + r].f32, m[r], 16);
    std::memcpy(state.vf[5].f32, v[2], 16);
    std::memcpy(state.vf[6].f32, out[2], 16);
    std::memcpy(state.vf[7].u32, fixed[2], 16);
    std::memcpy(state.acc.f32, acc[2], 16);
    state.vi[0] = 0;
    state.vi[1] = 7;
    state.vi[2] = 24;
    state.vi[3] = 0;
    state.vi[4] = 16;
    state.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    state.pc = 0x00A8;
    state.ebitPending = 0;
    cycles = 0;
    return true;
}

const vu1hle::GeneratedRow kRows[] = {
    {kImageHash, 0x0000, gen_2bd9591c_0000, "generated 2bd9591c9bd61730/0000", "gen_2bd9591c_0000", 0},
};

// Registration as the translated units do it: the chunk behind its stall-record check.
struct Register {
    Register() {
        if (vu1jit::checkStallInfo(vu1_0000_060ded5c7429d530_words.data(), kLength / 8, kStart)) {
            vu1jit::registerChunk(kStart, kLength, kHash, vu1_0000_060ded5c7429d530_native);
        }
        vu1hle::registerGenerated(kRows, 1);
    }
} g_register;

}  // namespace
