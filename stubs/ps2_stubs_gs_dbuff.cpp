// The GS library's double buffers, vsync wait and callback, and path sync.
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "gs/gs.h"
#include "kernel/ps2_kernel_objects.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_gs.h"

namespace ps2_stubs {
namespace {

// Lays out double-buffer records for the guest and, on each swap, sends one half of a record to
// the GS. A record opens with two display environments of 0x28 bytes, followed by two halves that
// each hold a GIF tag, draw registers and room for a clear packet. DBuffLayout turns the caller's
// format and size into register values, the set-default calls write them out, and the swap calls
// read the record back from guest memory, so both sides must agree on every offset. The vsync
// calls go through the scheduler, and the path call polls the DMA and status registers.
constexpr uint32_t kDBuffSize = 560, kDBuffDcSize = 816;
constexpr uint32_t kSwapLogLimit = 32, kTagLogLimit = 4, kCallbackLogLimit = 128, kPs2SwapLogLimit = 8;

// Guards the counters below and the trace count in sceGsSyncPath. It is held only while counting,
// not while a line is printed.
std::mutex g_logMutex;
uint32_t s_swapDbuffLogCount = 0;
uint32_t s_tagLogs = 0;
uint32_t s_syncVCallbackLogCount = 0;
uint32_t s_ps2SwapDBuffLogCount = 0;

// Takes one line of a capped log; false once the cap is reached.
bool takeLine(uint32_t& count, uint32_t limit) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (count >= limit) return false;
    ++count;
    return true;
}

// The values both set-default operations derive from format, size, depth test and depth format.
struct DBuffLayout {
    // dispfbBase and frameBase leave the base page bits at zero, so dispEnv and drawEnv can OR in
    // a different page for each half.
    uint64_t fbw, dispfbBase, frameBase, display, zbuf, xyoffset, scissor, test, smode2;
    uint32_t zbp;
    int32_t w, h;

    DBuffLayout(uint32_t format, uint32_t width, uint32_t height, uint32_t depthTest, uint32_t depthFormat) {
        const uint32_t uw = width == 0 ? 640 : width, uh = height == 0 ? 448 : height;
        w = static_cast<int32_t>(uw);
        h = static_cast<int32_t>(uh);
        // Buffer width in units of 64 pixels, rounded up: 640 gives 10 and 641 gives 11.
        fbw = std::max<uint64_t>(1, (uw + uint64_t{63}) >> 6);
        const GsGParam p = currentGsGParam();
        // Bit 0 is interlace and bit 1 is frame mode, so a mode record with both set gives 3. The
        // mode is read here, once, so a record built before a mode change keeps the old value.
        smode2 = (uint64_t{p.fieldFrame} << 1 & 2u) | (p.interlace & 1u);
        dispfbBase = fbw << 9 | uint64_t{format & 0x1Fu} << 15;
        frameBase = fbw << 16 | uint64_t{format & 0x3Fu} << 24;
        display = uint64_t{(uw - 1) & 0xFFFu} << 32 | uint64_t{(uh - 1) & 0x7FFu} << 44 | 0x2027Cu;
        // The page comes back signed. Going through uint16_t before the mask keeps a sign
        // extension out of the upper bits.
        zbp = static_cast<uint16_t>(gsZbufPage(format, uw, uh)) & 0x1FFu;
        // Bit 32 masks Z writes. It is set when the low two bits of depthTest are 0, so drawing
        // without a depth test leaves the Z buffer alone.
        zbuf = zbp | uint64_t{depthFormat & 0xFu} << 24 | ((depthTest & 3u) == 0 ? 1ull << 32 : 0);
        // Puts the frame's centre at 2048,2048 in the GS's 12.4 fixed-point primitive space. For
        // 640 by 448 the offsets are (2048 - 320) * 16 = 27648 and (2048 - 224) * 16 = 29184.
        xyoffset = uint64_t{static_cast<uint16_t>((2048 - (w >> 1)) * 16)} |
                   uint64_t{static_cast<uint16_t>((2048 - (h >> 1)) * 16)} << 32;
        // Scissor edges are inclusive, hence the - 1: a width of 640 ends at pixel 639.
        scissor = uint64_t{(uw - 1) & 0x7FFu} << 16 | uint64_t{(uh - 1) & 0x7FFu} << 48;
        // The depth test stays enabled even for method 0, which becomes "always pass" (0x30000).
        // Method 2 gives 0x10000 | 2 << 17 = 0x50000.
        test = (depthTest & 3u) != 0 ? 0x10000u | (depthTest & 3u) << 17 : 0x30000u;
    }

    // Writes 40 bytes in the order putGsDispEnv expects: PMODE, SMODE2, DISPFB, DISPLAY, BGCOLOR.
    // fbp must fit the low 9 bits, or it would run into the buffer width.
    void dispEnv(uint8_t* at, uint32_t fbp) const {
        const uint64_t env[5] = {0x8007u, smode2, dispfbBase | fbp, display, 0};
        std::memcpy(at, env, sizeof env);
    }
    // Writes eight register pairs, 0x80 bytes. The GS keeps the second context's registers one
    // address above the first's, so adding context (0 or 1) picks the set; 0x1A, 0x46 and 0x45 are
    // shared by both contexts and take no offset.
    void drawEnv(uint8_t* at, uint32_t fbp, uint32_t context) const {
        const GsRegPair pairs[8] = {{frameBase | fbp, 0x4Cu + context}, {zbuf, 0x4Eu + context},
                                    {xyoffset, 0x18u + context},        {scissor, 0x40u + context},
                                    {1, 0x1A},                          {1, 0x46},
                                    {0, 0x45},                          {test, 0x47u + context}};
        std::memcpy(at, pairs, sizeof pairs);
    }
    // Writes six pairs, 0x60 bytes, that draw one sprite over the whole frame in colour 0. The far
    // corner adds the full w and h to the near one instead of half of each, so an odd size still
    // covers its last column and row.
    void clear(uint8_t* at, uint32_t context) const {
        const uint64_t x0 = static_cast<uint16_t>((2048 - (w >> 1)) * 16);
        const uint64_t y0 = static_cast<uint16_t>((2048 - (h >> 1)) * 16);
        const uint64_t x1 = static_cast<uint16_t>((2048 - (w >> 1) + w) * 16);
        const uint64_t y1 = static_cast<uint16_t>((2048 - (h >> 1) + h) * 16);
        // The first pair makes the depth test always pass and the last puts the frame's own test
        // back, so the clear reaches every pixel without changing later draws. Bit 9 of the
        // primitive word (0x206 against 6) selects the second context, which must match the TEST
        // register used here.
        const GsRegPair pairs[6] = {{0x30000u, 0x47u + context}, {context ? 0x206u : 6u, 0x00}, {0, 0x01},
                                    {x0 | y0 << 16, 0x05},       {x1 | y1 << 16, 0x05},       {test, 0x47u + context}};
        std::memcpy(at, pairs, sizeof pairs);
    }
};

void putTag(uint8_t* at, uint64_t low, uint64_t high) {
    const uint64_t tag[2] = {low, high};
    std::memcpy(at, tag, 16);
}

// Copies a whole double-buffer record out of guest memory; false when it cannot be reached.
bool readRecord(uint8_t* rdram, uint32_t address, uint8_t* out, uint32_t size) {
    const uint8_t* record = resolveGuestRange(rdram, address, size);
    if (record == nullptr) return false;
    std::memcpy(out, record, size);
    return true;
}

// Works on a copy, so the caller's pairs stay as read. The colour and the two vertex addresses are
// set here, while the other three pairs go out as the record holds them.
void applyGsClearPacket(PS2Runtime* runtime, const GsRegPair clear[6]) {
    GsRegPair pairs[6];
    std::memcpy(pairs, clear, sizeof pairs);
    pairs[2].reg = 0x01;
    pairs[3].reg = pairs[4].reg = 0x05;
    applyGsRegPairs(runtime, pairs, 6);
}

}  // namespace

// Depth test and depth format come from the stack, and a word that cannot be read counts as 0.
// Both halves get base page 0. The tag's count of 14 covers the 8 draw pairs and 6 more quadwords,
// which stay zero here.
void sceGsSetDefDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const DBuffLayout l(argU32(ctx, 1), argU32(ctx, 2), argU32(ctx, 3), guestStackWord(rdram, ctx, 16),
                        guestStackWord(rdram, ctx, 20));
    // The record is built locally and stored by one write at the end, so the layout does not
    // depend on what the guest memory held before.
    uint8_t record[kDBuffSize] = {};
    l.dispEnv(record + 0x000, 0);
    l.dispEnv(record + 0x028, 0);
    putTag(record + 0x050, 0x100000000000800Eull, 0x0E0E0E0E0E0E0E0Eull);
    l.drawEnv(record + 0x060, 0, 0);
    putTag(record + 0x140, 0x100000000000800Eull, 0x0E0E0E0E0E0E0E0Eull);
    l.drawEnv(record + 0x150, 0, 0);
    if (!writeGuestBytes(rdram, nullptr, argU32(ctx, 0), record, sizeof record)) return setReturnS32(ctx, -1);
    setReturnS32(ctx, 0);
}

// Builds the record for both drawing contexts: each half holds the draw registers of context 0,
// then those of context 1, then the optional clear. c decides only whether that clear is present.
void sceGsSetDefDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint32_t t = argU32(ctx, 4), z = argU32(ctx, 5), c = argU32(ctx, 6);
    if (t == 0 && z == 0 && c == 0) {
        const uint32_t s16 = guestStackWord(rdram, ctx, 16), s20 = guestStackWord(rdram, ctx, 20),
                       s24 = guestStackWord(rdram, ctx, 24);
        // The stack slots replace the three register arguments as a group, and only when all three
        // registers are 0 and at least one slot is not. The two sources are never mixed.
        if (s16 != 0 || s20 != 0 || s24 != 0) t = s16, z = s20, c = s24;
    }
    const DBuffLayout l(argU32(ctx, 1), argU32(ctx, 2), argU32(ctx, 3), t, z);
    uint8_t record[kDBuffDcSize] = {};
    // The halves are crossed: half 0 shows the page that half 1 draws to, and half 1 shows page 0,
    // which half 0 draws to.
    l.dispEnv(record + 0x000, l.zbp);
    l.dispEnv(record + 0x028, 0);
    // The tag's low 15 bits count the quadwords: 16 for two draw environments, or 22 with the six
    // clear pairs. sceGsSwapDBuffDc reads this count back to decide whether to clear.
    const uint64_t tag = c == 0 ? 0x1000000000008010ull : 0x1000000000008016ull;
    putTag(record + 0x050, tag, 0xE);
    l.drawEnv(record + 0x060, 0, 0);
    l.drawEnv(record + 0x0E0, 0, 1);
    putTag(record + 0x1C0, tag, 0xE);
    l.drawEnv(record + 0x1D0, l.zbp, 0);
    l.drawEnv(record + 0x250, l.zbp, 1);
    if (c != 0) {
        l.clear(record + 0x160, 0);
        l.clear(record + 0x2D0, 1);
    }
    if (!writeGuestBytes(rdram, nullptr, argU32(ctx, 0), record, sizeof record)) return setReturnS32(ctx, -1);
    setReturnS32(ctx, 0);
}

// Sends the display environment first and then the eight draw pairs of the same half; the GIF tag
// and the clear room are not read. Only bit 0 of the index counts, and the result is the other
// half, ready to pass to the next swap.
void sceGsSwapDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t record[kDBuffSize];
    if (runtime == nullptr || !readRecord(rdram, argU32(ctx, 0), record, sizeof record)) return setReturnS32(ctx, -1);
    const uint32_t half = argU32(ctx, 1) & 1u;
    uint64_t env[5];
    std::memcpy(env, record + 0x28 * half, sizeof env);
    putGsDispEnv(runtime, env);
    GsRegPair draw[8];
    std::memcpy(draw, record + (half ? 0x150 : 0x60), sizeof draw);
    applyGsRegPairs(runtime, draw, 8);
    setReturnS32(ctx, static_cast<int32_t>(1 - half));
}

void sceGsSwapDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 0);
    uint8_t record[kDBuffDcSize];
    if (runtime == nullptr || !readRecord(rdram, address, record, sizeof record)) return setReturnS32(ctx, -1);
    const uint32_t half = argU32(ctx, 1) & 1u;
    uint64_t env[5];
    std::memcpy(env, record + 0x28 * half, sizeof env);
    putGsDispEnv(runtime, env);

    const uint32_t halfBase = half ? 0x1C0 : 0x50;
    GsRegPair clear[6];
    // The clear lies 0x110 past the half's tag: 0x50 + 0x110 = 0x160 and 0x1C0 + 0x110 = 0x2D0,
    // where sceGsSetDefDBuffDc puts it.
    std::memcpy(clear, record + halfBase + 0x110, sizeof clear);
    const uint32_t clearContext = (clear[1].value >> 9) & 1u;
    if (takeLine(s_swapDbuffLogCount, kSwapLogLimit)) {
        std::ostringstream line;
        line << "[gs:swapdbuff] which=" << half << std::hex << " env=0x" << address << " dispfb=0x" << env[2]
             << " display=0x" << env[3] << " pmode=0x" << env[0] << " dispFbp=" << (env[2] & 0x1FFu)
             << " clearCtxt=" << clearContext << '\n';
        logRuntimeText(line.str());
    }
    uint64_t tag;
    std::memcpy(&tag, record + halfBase, 8);
    // The count is taken from guest memory on each swap, so a game that edits the tag turns the
    // clear on or off. With 22 the six clear pairs are included; with 16 they are not.
    const uint32_t nloop = static_cast<uint32_t>(tag & 0x7FFFu);
    const bool clearSent = nloop > 21;
    if (takeLine(s_tagLogs, kTagLogLimit)) {
        // One write of the whole line, as the host thread prints beside the game's.
        std::ostringstream dc;
        dc << "[gs:swapdbuffdc] which=" << half << " giftag nloop=" << nloop << " -> clear "
           << (clearSent ? "sent" : "not sent") << '\n';
        std::cerr << dc.str() << std::flush;
    }
    GsRegPair draw[8];
    std::memcpy(draw, record + halfBase + 0x10, sizeof draw);
    applyGsRegPairs(runtime, draw, 8);
    std::memcpy(draw, record + halfBase + 0x90, sizeof draw);
    applyGsRegPairs(runtime, draw, 8);

    // Checks that the block really holds a colour followed by two vertices. A record built without
    // a clear has zeros here and fails the check.
    const bool clearShaped = clear[2].reg == 0x01 && clear[3].reg == 0x05 && clear[4].reg == 0x05;
    if (clearSent && runtime->syncCoreSubsystems() && clearShaped) {
        // The draw environment just sent may still wait in the VU1 thread's ring behind the last
        // frame's draws; the direct clear must see that frame's FRAME and come after those draws.
        runtime->memory().mtvuWait();
        runtime->gs().clearFramebufferContext(clearContext, static_cast<uint32_t>(clear[2].value));
        applyGsClearPacket(runtime, clear);
    }
    setReturnS32(ctx, static_cast<int32_t>(1 - half));
}

void Ps2SwapDBuff(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    if (takeLine(s_ps2SwapDBuffLogCount, kPs2SwapLogLimit)) logRuntimeText("ps2_stub Ps2SwapDBuff");
    setReturnS32(ctx, 0);
}

void sceGsSyncV(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr || runtime->eeScheduler() == nullptr) return;
    // -1 when interlaced: the wait ends at the next vsync either way and the count becomes the result.
    const uint32_t count = currentGsGParam().interlace != 0 ? 0xFFFFFFFFu : 1u;
    // The blocked thread resumes at its pc: the caller's return address, as if this had returned.
    ctx->pc = ctx->gpr[31].u32[0];
    ps2_syscalls::WaitVSyncTick(rdram, ctx, runtime, count);
}

void sceGsSyncVCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler* scheduler = runtime != nullptr ? runtime->eeScheduler() : nullptr;
    if (scheduler == nullptr) return setReturnS32(ctx, 0);
    // Everything needed from the context is copied before the bind below, so the registration and
    // the log line use the values of the call itself. The caller's gp and sp are handed over with
    // the handler.
    const uint32_t handler = argU32(ctx, 0), gp = ctx->gpr[28].u32[0], sp = ctx->gpr[29].u32[0],
                   ra = ctx->gpr[31].u32[0], pc = ctx->pc;
    scheduler->bindMainContextForSyscall(*ctx, rdram);
    const uint32_t previous = scheduler->setGsVSyncCallback(handler, gp, sp);
    if (takeLine(s_syncVCallbackLogCount, kCallbackLogLimit)) {
        std::ostringstream line;
        line << std::hex << "[sceGsSyncVCallback:set] new=0x" << handler << " old=0x" << previous << " callerPc=0x"
             << pc << " callerRa=0x" << ra << " gp=0x" << gp << " sp=0x" << sp << '\n';
        logRuntimeText(line.str());
    }
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

// Mode 0 runs pending transfers and waits until each unit is idle, giving 0, or -1 on a timeout.
// Other modes do not wait and return the busy bits.
void sceGsSyncPath(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) return setReturnS32(ctx, -1);
    PS2Memory& mem = runtime->memory();
    constexpr uint32_t kVif1Chcr = 0x10009000u, kGifChcr = 0x1000A000u, kVif1Stat = 0x10003C00u,
                       kGifStat = 0x10003020u;
    constexpr uint32_t kVif1Busy = 0x1F000003u, kGifBusy = 0xC00u;
    if (argU32(ctx, 0) == 0) {
        mem.processPendingTransfers();
        // One budget for all four polls together, not one each: the wait gives up at the
        // 0x1000001st busy reading.
        uint32_t busyReadings = 0;
        const struct {
            uint32_t reg, mask;
        } polls[4] = {{kVif1Chcr, 0x100u}, {kGifChcr, 0x100u}, {kVif1Stat, kVif1Busy}, {kGifStat, kGifBusy}};
        for (const auto& poll : polls) {
            while ((mem.readIORegister(poll.reg) & poll.mask) != 0) {
                if (++busyReadings >= 0x1000001u) return setReturnS32(ctx, -1);
            }
        }
        return setReturnS32(ctx, 0);
    }
    // Bit 0 is the VIF1 DMA, bit 1 the GIF DMA, bit 2 VIF1 itself and bit 4 the GIF. A GIF DMA
    // with its path still active gives 2 | 0x10 = 0x12.
    const uint32_t busy = ((mem.readIORegister(kVif1Chcr) >> 8) & 1u) | ((mem.readIORegister(kGifChcr) >> 8) & 1u) << 1 |
                          ((mem.readIORegister(kVif1Stat) & kVif1Busy) != 0 ? 4u : 0u) |
                          ((mem.readIORegister(kGifStat) & kGifBusy) != 0 ? 0x10u : 0u);
    // Read once, on the first call that gets here. The default of 0 prints nothing.
    static const uint64_t traceLimit = kivo::env::number("KIVO_TRACE_GS_SYNCPATH", 0);
    static uint64_t traced = 0;
    if (busy != 0) {
        bool trace = false;
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            if (traced < traceLimit) ++traced, trace = true;
        }
        if (trace) {
            std::cerr << std::hex << "[gs:syncpath] busy=0x" << busy << " vif1stat=0x" << mem.readIORegister(kVif1Stat)
                      << " gifstat=0x" << mem.readIORegister(kGifStat) << std::dec << std::endl;
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(busy));
}

}  // namespace ps2_stubs
