// A copy loop written with the encoder, and its chunk written by hand in the translator's code form:
// word table, native pairs with a local cycle, catch-ups, checked reads at entries, handler-form XTOP
// and ILWR, native branches with the cycle-limit test, the generic step for the E-bit pairs.
//
//   0x00 NOP [E]            0x08 NOP                0x10 XTOP VI1
//   0x18 LQ VF14, 0(VI1)    0x20 LQ VF15, 1(VI1)    0x28 ILWR.x VI2, (VI1)
//   0x30 IADDIU VI5, VI1, 2 0x38 IADDIU VI4, VI0, 0xE0
//   0x40 SQ VF14, 0(VI4)    0x48 SQ VF15, 1(VI4)    0x50 IADDIU VI4, VI4, 2
//   0x58 IADDI VI2, VI2, -1 0x60..0x70 LQ VF20..VF22, 0..2(VI5)   0x78 IADDI VI5, VI5, 3
//   0x80..0x90 SQ VF20..VF22, 0..2(VI4)   0x98 IBNE VI2, VI0, 0x58   0xA0 IADDI VI4, VI4, 3
//   0xA8 NOP [E]            0xB0 NOP                0xB8 B 0x10             0xC0 NOP
//
// Header only, for the tests and the benchmarks; include it in one file of a program.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "tests/testkit/vu_encoder.h"
#include "vu/vu1jit.h"
#include "vu/vu1jit_chunk.h"

namespace copy_chunk {

constexpr uint32_t kStart = 0x0000, kLength = 200;

constexpr std::array<uint32_t, kLength / 4> makeWords() {
    using namespace vu_encode;
    const uint32_t pairs[][2] = {
        {NOP() | kE, NOPL()},
        {NOP(), NOPL()},
        {NOP(), XTOP(1)},
        {NOP(), LQ(XYZW, 14, 1, 0)},
        {NOP(), LQ(XYZW, 15, 1, 1)},
        {NOP(), ILWR(X, 2, 1)},
        {NOP(), IADDIU(5, 1, 2)},
        {NOP(), IADDIU(4, 0, 0xE0)},
        {NOP(), SQ(XYZW, 14, 4, 0)},
        {NOP(), SQ(XYZW, 15, 4, 1)},
        {NOP(), IADDIU(4, 4, 2)},
        {NOP(), IADDI(2, 2, -1)},
        {NOP(), LQ(XYZW, 20, 5, 0)},
        {NOP(), LQ(XYZW, 21, 5, 1)},
        {NOP(), LQ(XYZW, 22, 5, 2)},
        {NOP(), IADDI(5, 5, 3)},
        {NOP(), SQ(XYZW, 20, 4, 0)},
        {NOP(), SQ(XYZW, 21, 4, 1)},
        {NOP(), SQ(XYZW, 22, 4, 2)},
        {NOP(), IBNE(2, 0, -9)},
        {NOP(), IADDI(4, 4, 3)},
        {NOP() | kE, NOPL()},
        {NOP(), NOPL()},
        {NOP(), B(-22)},
        {NOP(), NOPL()},
    };
    std::array<uint32_t, kLength / 4> words{};
    for (uint32_t k = 0; k < kLength / 8; ++k) {
        words[2 * k] = pairs[k][1];
        words[2 * k + 1] = pairs[k][0];
    }
    return words;
}

constexpr uint64_t fnv(const std::array<uint32_t, kLength / 4>& words) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const uint32_t w : words) {
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((w >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
    }
    return hash;
}

namespace {

constexpr std::array<uint32_t, kLength / 4> vu1_0000_37efd324657d699c_words = makeWords();
constexpr uint64_t kHash = fnv(vu1_0000_37efd324657d699c_words);
// The encoder's words give exactly the bytes of the game's smallest image.
static_assert(kHash == 0x37efd324657d699cull);

bool vu1_0000_37efd324657d699c_native(vu1jit::Context& ctx) {
    using namespace vu1jit::chunk;
    Mxcsr mxcsr;
    VU1State& s = *ctx.state;
    VuQuad vf14 = s.vf[14], vf15 = s.vf[15], vf20 = s.vf[20], vf21 = s.vf[21], vf22 = s.vf[22];
    const bool stalls = vu1jit::g_vu1FmacStalls;
    uint64_t cycle = ctx.cycle;
    // Loads issued before this entry may still be in flight for four cycles: reads then are checked.
    uint64_t checkUntil = cycle + 4;
    const uint32_t mask = ctx.dataSize - 1u;
    uint8_t* const data = ctx.data;
    auto quad = [&](int32_t vi, int32_t offset) { return data + ((static_cast<uint32_t>(vi + offset) * 16u) & mask); };
    auto writeBack = [&] {
        s.vf[14] = vf14;
        s.vf[15] = vf15;
        s.vf[20] = vf20;
        s.vf[21] = vf21;
        s.vf[22] = vf22;
    };
    auto reload = [&] {
        vf14 = s.vf[14];
        vf15 = s.vf[15];
        vf20 = s.vf[20];
        vf21 = s.vf[21];
        vf22 = s.vf[22];
        cycle = ctx.cycle;
        checkUntil = cycle + 4;
    };
    auto exitWith = [&](uint32_t pc) {
        s.pc = pc;
        catchUp(ctx, cycle);
        writeBack();
        mxcsr.caller();
        if (ctx.cycle >= ctx.cycleLimit) return false;
        return !ctx.xgkickOverflow;
    };
    auto load = [&](VuQuad& local, uint32_t reg, int32_t vi, int32_t offset) {
        std::memcpy(&local, quad(vi, offset), 16);
        if (stalls) markReady(ctx, reg, 0xF, cycle + 4);
    };
    auto store = [&](const VuQuad& local, uint32_t reg, int32_t vi, int32_t offset) {
        if (stalls && cycle < checkUntil) stallFor(ctx, cycle, reg, 0xF);
        std::memcpy(quad(vi, offset), &local, 16);
    };

    uint32_t pc = s.pc;
    if (s.branchPending || s.ebitPending || s.stopPending) goto generic_step;

dispatch:
    if (pc < kStart || pc + 8 > kStart + kLength) {
        s.pc = pc;
        catchUp(ctx, cycle);
        writeBack();
        mxcsr.caller();
        if (ctx.cycle >= ctx.cycleLimit || ctx.xgkickOverflow) return false;
        return true;
    }
    switch (pc) {
        case 0x10: goto p10;
        case 0x18: goto p18;
        case 0x20: goto p20;
        case 0x28: goto p28;
        case 0x30: goto p30;
        case 0x38: goto p38;
        case 0x40: goto p40;
        case 0x48: goto p48;
        case 0x50: goto p50;
        case 0x58: goto p58;
        case 0x60: goto p60;
        case 0x68: goto p68;
        case 0x70: goto p70;
        case 0x78: goto p78;
        case 0x80: goto p80;
        case 0x88: goto p88;
        case 0x90: goto p90;
        case 0x98: goto p98;
        case 0xA0: goto pA0;
        case 0xB8: goto pB8;
        case 0xC0: goto pC0;
        default: s.pc = pc; goto generic_step;  // 0x00, 0x08, 0xA8, 0xB0
    }

p10: {  // XTOP VI1, handler form
    catchUp(ctx, cycle);
    mxcsr.caller();
    vu1jit::Pair pair;
    pair.clear();
    vu1jit::loXTOP(ctx, pair, vu1_0000_37efd324657d699c_words[4], 0x10);
    commitHandlerForm(ctx, pair);
    mxcsr.native();
    ++cycle;
}
p18:
    readVi(ctx, cycle, 1u << 1);
    load(vf14, 14, s.vi[1], 0);
    ++cycle;
p20:
    readVi(ctx, cycle, 1u << 1);
    load(vf15, 15, s.vi[1], 1);
    ++cycle;
p28: {  // ILWR.x VI2, (VI1), handler form: a full load queue aborts here
    catchUp(ctx, cycle);
    retireLoadsOf(ctx, 1u << 1);
    mxcsr.caller();
    vu1jit::Pair pair;
    pair.clear();
    vu1jit::loILWR(ctx, pair, vu1_0000_37efd324657d699c_words[10], 0x28);
    if (ctx.error) {
        ctx.branchViValid = 0;
        return exitWith(0x28);
    }
    commitHandlerForm(ctx, pair);
    mxcsr.native();
    ++cycle;
}
p30:
    readVi(ctx, cycle, 1u << 1);
    writeVi(ctx, 5, static_cast<uint32_t>(s.vi[1] + 2));
    ++cycle;
p38:
    writeVi(ctx, 4, 0xE0);
    ++cycle;
p40:
    readVi(ctx, cycle, 1u << 4);
    store(vf14, 14, s.vi[4], 0);
    ++cycle;
p48:
    readVi(ctx, cycle, 1u << 4);
    store(vf15, 15, s.vi[4], 1);
    ++cycle;
p50:
    readVi(ctx, cycle, 1u << 4);
    writeVi(ctx, 4, static_cast<uint32_t>(s.vi[4] + 2));
    ++cycle;
p58:
    readVi(ctx, cycle, 1u << 2);
    writeVi(ctx, 2, static_cast<uint32_t>(s.vi[2] - 1));
    ++cycle;
p60:
    readVi(ctx, cycle, 1u << 5);
    load(vf20, 20, s.vi[5], 0);
    ++cycle;
p68:
    readVi(ctx, cycle, 1u << 5);
    load(vf21, 21, s.vi[5], 1);
    ++cycle;
p70:
    readVi(ctx, cycle, 1u << 5);
    load(vf22, 22, s.vi[5], 2);
    ++cycle;
p78:
    readVi(ctx, cycle, 1u << 5);
    writeVi(ctx, 5, static_cast<uint32_t>(s.vi[5] + 3));
    ++cycle;
p80:
    readVi(ctx, cycle, 1u << 4);
    store(vf20, 20, s.vi[4], 0);
    ++cycle;
p88:
    readVi(ctx, cycle, 1u << 4);
    store(vf21, 21, s.vi[4], 1);
    ++cycle;
p90:
    readVi(ctx, cycle, 1u << 4);
    store(vf22, 22, s.vi[4], 2);
    ++cycle;
p98: {
    readVi(ctx, cycle, (1u << 2));
    const bool taken = s.vi[2] != 0;
    ++cycle;
    // Delay slot 0xA0: IADDI VI4, VI4, 3 (it records the VI backup).
    readVi(ctx, cycle, 1u << 4);
    const int32_t old = s.vi[4];
    writeVi(ctx, 4, static_cast<uint32_t>(old + 3));
    ++cycle;
    ctx.branchViValid = 1;
    ctx.branchViReg = 4;
    ctx.branchViValue = static_cast<uint32_t>(old);
    if (!taken) {
        pc = 0xA8;
        s.pc = pc;
        goto generic_step;
    }
    if (cycle >= ctx.cycleLimit) return exitWith(0x58);
    goto p58;
}
pA0: {  // entered at the delay slot with no branch pending: a plain IADDI
    readVi(ctx, cycle, 1u << 4);
    const int32_t old = s.vi[4];
    writeVi(ctx, 4, static_cast<uint32_t>(old + 3));
    ++cycle;
    ctx.branchViValid = 1;
    ctx.branchViReg = 4;
    ctx.branchViValue = static_cast<uint32_t>(old);
    pc = 0xA8;
    s.pc = pc;
    goto generic_step;
}
pB8:
    cycle += 2;  // B and its NOP delay slot
    ctx.branchViValid = 0;
    if (cycle >= ctx.cycleLimit) return exitWith(0x10);
    goto p10;
pC0:
    ++cycle;
    ctx.branchViValid = 0;
    pc = 0xC8;
    goto dispatch;

generic_step:
    catchUp(ctx, cycle);
    writeBack();
    mxcsr.caller();
    switch (generic(ctx, vu1_0000_37efd324657d699c_words.data(), kStart, kLength)) {
        case Generic::Leave: return ctx.cycle < ctx.cycleLimit && !ctx.xgkickOverflow;
        case Generic::Stop: return false;
        case Generic::Native: break;
    }
    reload();
    mxcsr.native();
    pc = s.pc;
    goto dispatch;
}

}  // namespace

inline uint64_t hash() { return kHash; }
inline const uint32_t* words() { return vu1_0000_37efd324657d699c_words.data(); }
inline vu1jit::ChunkFn chunk() { return vu1_0000_37efd324657d699c_native; }

// Registers the chunk behind the stall-record check, as a chunk unit's initialiser does.
inline bool registerChunk() {
    if (!vu1jit::checkStallInfo(words(), kLength / 8, kStart)) return false;
    vu1jit::registerChunk(kStart, kLength, kHash, chunk());
    return true;
}

}  // namespace copy_chunk
