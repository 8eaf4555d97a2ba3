// CRI ADX stereo fix: the game's decoder sizes a multi-channel decode on channel 0's figures alone.
// Both wrappers run the game's routine and then lower its answer to what every channel allows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overrides/ps2_game_overrides.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_runtime.h"

namespace varnok2::adx {
namespace {

// Counts every adjustment of both kinds; it only caps the log output. GameThread only.
uint64_t g_adjusted = 0;

constexpr uint32_t kNumDataCaller = 0x245DD0;

// The game's routine behind each wrapper, found once per overlay residency. GameThread only.
PS2OverlayOriginal g_numDataOriginal;
PS2OverlayOriginal g_outputChunksOriginal;

bool valid(uint32_t address) { return (address & 0x1F00000u) != 0 && (address & 0x1FFFFFFu) <= 0x1FEFFFFu; }

uint32_t word(const uint8_t* rdram, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, rdram + (address & 0x1FFFFFCu), sizeof value);
    return value;
}

int32_t signedWord(const uint8_t* rdram, uint32_t address) { return static_cast<int32_t>(word(rdram, address)); }

uint8_t byteAt(const uint8_t* rdram, uint32_t address) { return rdram[address & 0x1FFFFFFu]; }

uint32_t reg(const R5900Context* ctx, int index) { return ctx->gpr[index].u32[0]; }

[[gnu::always_inline]] inline void callGame(uint32_t address, PS2OverlayOriginal& memo, uint8_t* rdram,
                                            R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) return;
    TranslatedFunction original = ps2OverlayOriginal(*runtime, rdram, address, memo);
    if (original) original(rdram, ctx, runtime);
}

// The stream's channel count, with a marked one-channel stream counted as two; 0 to leave it alone.
uint32_t channelCount(const uint8_t* rdram, uint32_t stream) {
    const uint32_t n = byteAt(rdram, stream + 14);
    if (n == 1) return word(rdram, stream + 0xE8) != 0 ? 2 : 0;
    return n;
}

}  // namespace

void numData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t ring0 = reg(ctx, 4);
    const uint32_t kind = reg(ctx, 5);
    const uint32_t ra = reg(ctx, 31);
    callGame(kNumData, g_numDataOriginal, rdram, ctx, runtime);
    if (ra != kNumDataCaller || kind != 0) return;

    const uint32_t handle = reg(ctx, 18);  // s2: the caller's decoder handle, kept across the call
    if (!valid(handle)) return;
    const uint32_t stream = word(rdram, handle + 4);
    if (!valid(stream) || word(rdram, handle + 12) != ring0) return;
    const uint32_t n = channelCount(rdram, stream);
    if (n == 0) return;

    const int32_t res = static_cast<int32_t>(reg(ctx, 2));
    int32_t m = res;
    for (uint32_t i = 1; i < std::min<uint32_t>(n, 8); ++i) {
        const uint32_t ring = word(rdram, handle + 12 + 4 * i);
        if (!valid(ring) || word(rdram, ring) != word(rdram, ring0)) return;
        m = std::min(m, signedWord(rdram, ring + 16));
    }
    if (m == res) return;
    if (g_adjusted++ < 20) {
        std::fprintf(stderr, "[adx] stereo decode held back: ch0 free 0x%x, smallest 0x%x (%u channels)\n",
                     static_cast<uint32_t>(res), static_cast<uint32_t>(m), n);
    }
    ctx->gpr[2].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(m));
}

void outputChunks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t handle = reg(ctx, 4);
    const uint32_t countAddress = reg(ctx, 6);
    callGame(kOutputChunks, g_outputChunksOriginal, rdram, ctx, runtime);
    if (!valid(handle)) return;
    const uint32_t stream = word(rdram, handle + 4);
    if (!valid(stream) || !valid(countAddress)) return;

    const uint32_t n = channelCount(rdram, stream);
    if (n == 0) return;
    const int32_t f = signedWord(rdram, countAddress);
    int32_t g = f;
    for (uint32_t i = 1; i < std::min<uint32_t>(n, 8); ++i) g = std::min(g, signedWord(rdram, handle + 0x20 + 8 * i) / 2);
    if (g >= f) return;
    if (g_adjusted++ < 40) {
        std::fprintf(stderr, "[adx] stereo decode cut to the shortest output chunk: %d -> %d samples\n", f, g);
    }
    const int32_t stored = std::max(g, 0);
    std::memcpy(rdram + (countAddress & 0x1FFFFFCu), &stored, sizeof stored);
}

void apply(PS2Runtime& runtime) {
    const char* value = std::getenv("KIVO_ADX_STEREO_FIX");
    if (value && value[0] == '0') return;
    runtime.replaceFunction(kNumData, &numData);
    runtime.replaceFunction(kOutputChunks, &outputChunks);
    std::fputs("[adx] stereo free-space fix on (KIVO_ADX_STEREO_FIX=0 turns it off)\n", stderr);
}

void resetForTest() {
    g_adjusted = 0;
    g_numDataOriginal = {};
    g_outputChunksOriginal = {};
}

namespace {
const ps2_game_overrides::Descriptor kDescriptor{"Varnok 2 CRI ADX stereo fix", "SLUS_999.99", 0, 0, &apply};
const ps2_game_overrides::AutoRegister kRegister(kDescriptor);
}  // namespace

}  // namespace varnok2::adx
