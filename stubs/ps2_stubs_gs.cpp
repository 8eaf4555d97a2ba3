// The GS library's reset, mode record, display and draw environments.
#include "stubs/ps2_stubs_gs.h"

#include <atomic>
#include <cstring>
#include <iostream>

#include "gs/gs_types.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// The four bytes packed little-endian, so the kernel call and the replacements see one whole record.
uint32_t pack(const GsGParam& p) {
    // Widening each byte before the shift keeps the top one out of a sign bit. Interlace 1, mode
    // 2, field/frame 1 and version 0 pack to 0x00010201.
    return uint32_t{p.interlace} | uint32_t{p.videoMode} << 8 | uint32_t{p.fieldFrame} << 16 |
           uint32_t{p.version} << 24;
}
// The host's copy is the authoritative one. Holding it in a single atomic word means a reader
// cannot see half of one mode and half of another.
std::atomic<uint32_t> g_gparam{pack(GsGParam{})};

void storeGParam(uint32_t interlace, uint32_t videoMode, uint32_t fieldFrame, PS2Runtime* runtime) {
    // Starts from the current record so that the version byte survives a mode change.
    GsGParam p = currentGsGParam();
    p.interlace = static_cast<uint8_t>(interlace & 1u);
    p.videoMode = static_cast<uint8_t>(videoMode);
    p.fieldFrame = static_cast<uint8_t>(fieldFrame & 1u);
    const uint32_t bytes = pack(p);
    g_gparam.store(bytes);
    // Mirrors the record into the scratchpad, where the guest reads it. Without a scratchpad only
    // the host copy changes.
    if (runtime != nullptr && runtime->memory().scratchpad != nullptr) {
        std::memcpy(runtime->memory().scratchpad + 0x100, &bytes, 4);
    }
}

// These are the context 1 numbers. The context 2 register is the next number in each case, so
// adding a `contextOffset` of 1 selects it; PRMODECONT, DTHE and COLCLAMP are shared and take no
// offset.
constexpr uint8_t kRegXyoffset1 = 0x18, kRegPrmodecont = 0x1A, kRegScissor1 = 0x40, kRegDthe = 0x45,
                  kRegColclamp = 0x46, kRegTest1 = 0x47, kRegFrame1 = 0x4C, kRegZbuf1 = 0x4E;

// Builds the eight value/register pairs of a draw environment in guest memory. The depth page
// depends on the recorded mode, so the mode must be set before this runs.
void fillDrawEnv(uint8_t* rdram, R5900Context* ctx, uint32_t contextOffset) {
    uint32_t t = argU32(ctx, 4), z = argU32(ctx, 5);
    // The fifth and sixth arguments may arrive in registers or on the stack. The stack words are
    // used only when both registers are 0 and at least one stack word is not.
    if (t == 0 && z == 0) {
        const uint32_t s16 = guestStackWord(rdram, ctx, 16), s20 = guestStackWord(rdram, ctx, 20);
        if (s16 != 0 || s20 != 0) t = s16, z = s20;
    }
    const uint32_t format = argU32(ctx, 1);
    // Sizes are taken as signed 16-bit values, so 0xFFFF is -1 and falls back to the default as 0
    // does.
    int32_t w = static_cast<int16_t>(argU32(ctx, 2));
    int32_t h = static_cast<int16_t>(argU32(ctx, 3));
    if (w <= 0) w = 640;
    if (h <= 0) h = 448;
    const uint64_t zbp = static_cast<uint16_t>(gsZbufPage(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) & 0x1FFu;
    // Centres the picture in the 4096-unit drawing space, in 1/16 pixel steps: width 640 gives
    // (2048 - 320) * 16 = 27648, height 448 gives 29184.
    const uint64_t ofx = static_cast<uint16_t>((2048 - (w >> 1)) * 16);
    const uint64_t ofy = static_cast<uint16_t>((2048 - (h >> 1)) * 16);
    // With depth test 0 the Z buffer is masked against writes (bit 32) and the test is set to
    // always pass, 0x30000. A test of 2 gives 0x10000 | 2 << 17 = 0x50000. For 640x448 the frame
    // width field is 10 and the scissor ends at 639 and 447.
    const GsRegPair pairs[8] = {
        {(uint64_t{(static_cast<uint32_t>(w) + 63) >> 6 & 0x3Fu} << 16) | (uint64_t{format & 0xFu} << 24),
         kRegFrame1 + contextOffset},
        {zbp | (uint64_t{z & 0xFu} << 24) | ((t & 3u) == 0 ? 1ull << 32 : 0), kRegZbuf1 + contextOffset},
        {ofx | ofy << 32, kRegXyoffset1 + contextOffset},
        {(uint64_t{(static_cast<uint32_t>(w) - 1) & 0x7FFu} << 16) | (uint64_t{(static_cast<uint32_t>(h) - 1) & 0x7FFu} << 48),
         kRegScissor1 + contextOffset},
        {1, kRegPrmodecont},
        {1, kRegColclamp},
        {(format >> 1) & 1u, kRegDthe},
        {(t & 3u) != 0 ? 0x10000u | (t & 3u) << 17 : 0x30000u, kRegTest1 + contextOffset},
    };
    // An address that does not resolve leaves guest memory untouched; the return value is 8 either
    // way.
    if (uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), sizeof pairs)) std::memcpy(record, pairs, sizeof pairs);
    setReturnS32(ctx, 8);
}

}  // namespace

// Reverses pack(). One load supplies all four fields, so they belong to the same record.
GsGParam currentGsGParam() {
    const uint32_t bytes = g_gparam.load();
    GsGParam p;
    p.interlace = static_cast<uint8_t>(bytes);
    p.videoMode = static_cast<uint8_t>(bytes >> 8);
    p.fieldFrame = static_cast<uint8_t>(bytes >> 16);
    p.version = static_cast<uint8_t>(bytes >> 24);
    return p;
}

// Resets the host copy only; the scratchpad copy changes with the next mode store or
// sceGsGetGParam.
void resetGsGParam() { g_gparam.store(pack(GsGParam{})); }

void noteGsCrtMode(uint32_t interlaced, uint32_t videoMode, uint32_t frameMode, PS2Runtime* runtime) {
    storeGParam(interlaced, videoMode, frameMode, runtime);
}

uint64_t gsCrtSmode1(uint64_t smode1, uint32_t videoMode) {
    // Every bit outside this mask is carried over from the old register value.
    constexpr uint64_t kReplaced = 0x63F8u;  // CMOD (bits 13-14) and LC (bits 3-9)
    uint64_t cmod = 0;
    if (videoMode == 3) cmod = 3;  // PAL
    if (videoMode == 2) cmod = 2;  // NTSC
    uint64_t lc = 32;
    if (videoMode == 0x51 || videoMode == 0x52) {
        lc = 22;
    } else if (videoMode >= 0x1A && videoMode <= 0x4A) {
        lc = 15;
    }
    // For mode 2 the inserted bits are 2 << 13 | 32 << 3 = 0x4100. Mode 0x52 leaves CMOD at 0 and
    // inserts 22 << 3 = 0xB0.
    return (smode1 & ~kReplaced) | (cmod << 13) | (lc << 3);
}

void logRuntimeText(const std::string& text) {
    // Flushing shows text that has no newline at once.
    std::cout << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

// A word that cannot be resolved reads as 0, which the callers here cannot tell from a stored 0.
uint32_t guestStackWord(uint8_t* rdram, const R5900Context* ctx, uint32_t offset) {
    uint32_t value = 0;
    if (const uint8_t* word = resolveGuestRange(rdram, ctx->gpr[29].u32[0] + offset, 4)) std::memcpy(&value, word, 4);
    return value;
}

void applyGsRegPairs(PS2Runtime* runtime, const GsRegPair* pairs, std::size_t count) {
    constexpr std::size_t kMostPairs = 22;  // a draw environment has 8, a clear 6
    // The limit protects the stack buffer below. A longer list is dropped whole, not cut short.
    if (runtime == nullptr || count == 0 || count > kMostPairs || !runtime->syncCoreSubsystems()) return;
    alignas(16) uint8_t buffer[16 * (kMostPairs + 1)];
    // The GIF tag holds the pair count as its loop count, bit 15 as end of packet, and one
    // register descriptor per loop, 0xE for address+data. Eight pairs give 0x1000000000008008.
    const uint64_t tag[2] = {0x1000000000008000ull | count, 0xE};
    std::memcpy(buffer, tag, 16);
    for (std::size_t i = 0; i < count; ++i) {
        // In address+data form the value fills the low 64 bits and the register number the low
        // byte of the upper half.
        const uint64_t pair[2] = {pairs[i].value, pairs[i].reg & 0xFFu};
        std::memcpy(buffer + 16 * (i + 1), pair, 16);
    }
    runtime->memory().submitGifPacket(GifPathId::Path2, buffer, static_cast<uint32_t>(16 * (count + 1)), true, false);
}

// Counts the pages of one buffer, rounding partial pages up, then doubles the count except in
// interlaced field mode. At 640x448, format 0 has 10 * 14 = 140 pages and gives 280 or 140; format
// 2 has taller pages, 10 * 7 = 70, and gives 140 or 70.
int16_t gsZbufPage(uint32_t format, uint32_t width, uint32_t height) {
    const int32_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    const int32_t pages = (format & 2u) != 0 ? ((w + 63) / 64) * ((h + 63) / 64) : ((w + 63) / 64) * ((h + 31) / 32);
    const GsGParam p = currentGsGParam();
    const bool interlacedField = p.interlace == 1 && p.fieldFrame == 0;
    return static_cast<int16_t>(interlacedField ? pages : pages * 2);
}

void runGifDmaNormal(PS2Runtime* runtime, uint32_t address, uint32_t qwc) {
    PS2Memory& mem = runtime->memory();
    // Address and quadword count must be in place before the channel control write, which starts
    // the transfer. The pending work is processed before returning because sceGsResetGraph frees
    // its source block straight afterwards.
    mem.writeIORegister(0x1000A010u, address);
    mem.writeIORegister(0x1000A020u, qwc & 0xFFFFu);
    mem.writeIORegister(0x1000A000u, 0x101u);
    mem.processPendingTransfers();
}

void sceGsResetGraph(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Only mode 0 performs the reset; other modes report success and change nothing.
    if (argU32(ctx, 0) != 0) return setReturnS32(ctx, 0);
    const uint32_t interlace = argU32(ctx, 1) & 1u, videoMode = argU32(ctx, 2) & 0xFFu, fieldFrame = argU32(ctx, 3) & 1u;
    if (runtime == nullptr) {
        storeGParam(interlace, videoMode, fieldFrame, nullptr);
        return setReturnS32(ctx, 0);
    }
    // Fails before the mode is recorded, so the old record stays in force.
    if (!runtime->syncCoreSubsystems()) return setReturnS32(ctx, -1);
    storeGParam(interlace, videoMode, fieldFrame, runtime);
    // PMODE (read circuit 1, CRTMD 1, ALP 0x80) and SMODE2 are privileged registers that no GIF
    // packet reaches: as A+D pairs their numbers would name SCISSOR_2 and ALPHA_1. The console's library
    // sets the mode through the kernel's GsSetCrt, which also gives SMODE1 the mode's CMOD and LC; a
    // display that reads the video mode from them (the graphics library places the picture by it) must
    // see the same mode here.
    GSRegisters& regs = runtime->memory().gsRegisters;
    regs.PMODE = 0x8005u;
    GSRegisters::store(&regs.SMODE1, gsCrtSmode1(GSRegisters::load(&regs.SMODE1), videoMode));
    regs.SMODE2 = (fieldFrame << 1) | interlace;
    // A failed allocation skips just the packet: the registers above are already set and the
    // result is still 0.
    const uint32_t block = runtime->guestMalloc(128, 16);
    if (uint8_t* host = block != 0 ? resolveGuestRange(rdram, block, 96) : nullptr) {
        // Six quadwords, 96 bytes: a tag with a loop count of 5, then five value/register pairs.
        // The DMA count of 6 below must match.
        const uint64_t words[12] = {0x1000000000008005ull, 0xE,  GSRegisters::kDefaultDispfb, 0x59,
                                    GSRegisters::kDefaultDisplay, 0x5A, GSRegisters::kDefaultDispfb, 0x5B,
                                    GSRegisters::kDefaultDisplay, 0x5C, 0, 0x5F};
        std::memcpy(host, words, sizeof words);
        runGifDmaNormal(runtime, block, 6);
    }
    runtime->guestFree(block);
    setReturnS32(ctx, 0);
}

void sceGsGetGParam(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr || runtime->memory().scratchpad == nullptr) return setReturnS32(ctx, 0);
    // Copies the record out again before returning its address, so the guest finds the current
    // mode there even if that scratchpad word was overwritten.
    const uint32_t bytes = g_gparam.load();
    std::memcpy(runtime->memory().scratchpad + 0x100, &bytes, 4);
    setReturnS32(ctx, static_cast<int32_t>(kGsGParamAddress));
}

void sceGsResetPath(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceGsSetDefClear(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Fills only the DISPFB and DISPLAY words, at offsets 16 and 24. The words at 0, 8 and 32, which
// putGsDispEnv loads into PMODE, SMODE2 and BGCOLOR, keep whatever the guest put there.
void sceGsSetDefDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint32_t x = argU32(ctx, 4), y = argU32(ctx, 5);
    if (x == 0 && y == 0) x = guestStackWord(rdram, ctx, 16), y = guestStackWord(rdram, ctx, 20);
    const uint32_t format = argU32(ctx, 1), w = argU32(ctx, 2), h = argU32(ctx, 3);
    // A width of 0 means 640: 10 units of 64 pixels, and 639 because the display size is stored
    // minus one. A height of 0 likewise gives 447.
    const uint64_t fbw = w == 0 ? 10 : ((uint64_t{w} + 63) >> 6) & 0x3Fu;
    const uint64_t dw = w == 0 ? 639 : (w - 1) & 0xFFFu;
    const uint64_t dh = h == 0 ? 447 : (h - 1) & 0x7FFu;
    if (uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), 40)) {
        const uint64_t dispfb = fbw << 9 | uint64_t{format & 0x1Fu} << 15;
        const uint64_t display = (x & 0xFFFu) | uint64_t{y & 0x7FFu} << 12 | dw << 32 | dh << 44;
        std::memcpy(record + 16, &dispfb, 8);
        std::memcpy(record + 24, &display, 8);
    }
    setReturnS32(ctx, 0);
}

void sceGsPutDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), 40);
    if (record == nullptr) return setReturnS32(ctx, -1);
    uint64_t env[5];
    // The 40 bytes are five 64-bit words, copied out so that putGsDispEnv works on host memory.
    std::memcpy(env, record, sizeof env);
    if (runtime != nullptr) putGsDispEnv(runtime, env);
    setReturnS32(ctx, 0);
}

// Both read circuits receive the same frame buffer and display area, so the picture is the same
// whichever one PMODE enables. Nothing is written if the subsystems cannot be synchronised.
void putGsDispEnv(PS2Runtime* runtime, const uint64_t env[5]) {
    if (!runtime->syncCoreSubsystems()) return;
    GSRegisters& regs = runtime->memory().gsRegisters;
    // The frame loop's and the VU1 thread's presentation requests read these from other threads.
    GSRegisters::store(&regs.PMODE, env[0]);
    GSRegisters::store(&regs.SMODE2, env[1]);
    GSRegisters::store(&regs.DISPFB1, env[2]);
    GSRegisters::store(&regs.DISPFB2, env[2]);
    GSRegisters::store(&regs.DISPLAY1, env[3]);
    GSRegisters::store(&regs.DISPLAY2, env[3]);
    GSRegisters::store(&regs.BGCOLOR, env[4]);
}

void sceGsSetDefDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { fillDrawEnv(rdram, ctx, 0); }
void sceGsSetDefDrawEnv2(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { fillDrawEnv(rdram, ctx, 1); }

void sceGsPutDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The record is the 128 bytes fillDrawEnv lays out, eight pairs of 16 bytes, and takes effect
    // only when it is put here.
    const uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), 128);
    if (record == nullptr) return setReturnS32(ctx, -1);
    GsRegPair pairs[8];
    std::memcpy(pairs, record, sizeof pairs);
    applyGsRegPairs(runtime, pairs, 8);
    setReturnS32(ctx, 0);
}

void sceGszbufaddr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Returns the full page number, whereas fillDrawEnv keeps its low 9 bits for the register
    // field.
    setReturnS32(ctx, gsZbufPage(argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)));
}

}  // namespace ps2_stubs
