// The IPU library's replacements: sceIpuInit resets the unit and loads its quantiser matrices, colour
// table and thresholds from the game's library data; the DMA and sync calls have nothing to do, since
// the device model finishes every command inside the register write that starts it.
#include <emmintrin.h>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace {

constexpr uint32_t kIpuCmd = 0x10002000u;
constexpr uint32_t kIpuCtrl = 0x10002010u;
constexpr uint32_t kIpuInFifo = 0x10007010u;
constexpr uint32_t kIpuReset = 0x40000000u;
// The game's own start-up routine for the unit, called with 1 before the tables go in.
constexpr uint32_t kGameIpuSetup = 0x126428u;
constexpr uint32_t kIntraMatrix = 0x1721E0u;
constexpr uint32_t kNonIntraMatrix = 0x172220u;
constexpr uint32_t kVqTable = 0x172230u;

void setResult(R5900Context* ctx, int32_t value) {
    ctx->gpr[2].s64[0] = value;
    ctx->gpr[2].u64[1] = 0;
}

void completeIpuInit(uint8_t* rdram, R5900Context& c, PS2Runtime* runtime) {
    PS2Memory& memory = runtime->memory();
    auto feed = [&](uint32_t address) { memory.write128(kIpuInFifo, runtime->Load128(rdram, &c, address)); };
    memory.write32(kIpuCtrl, kIpuReset);
    memory.write32(kIpuCmd, 0);  // BCLR, bit pointer 0
    for (uint32_t k = 0; k < 4; ++k) feed(kIntraMatrix + 16 * k);
    for (uint32_t k = 0; k < 4; ++k) feed(kNonIntraMatrix);
    memory.write32(kIpuCmd, 0x50000000u);  // SETIQ, intra
    memory.write32(kIpuCmd, 0x58000000u);  // SETIQ, non-intra
    feed(kVqTable);
    feed(kVqTable + 16);
    memory.write32(kIpuCmd, 0x60000000u);  // SETVQ
    memory.write32(kIpuCmd, 0x90000000u);  // SETTH, both thresholds 0
    memory.write32(kIpuCtrl, kIpuReset);
    memory.write32(kIpuCmd, 0);
    setResult(&c, 0);
}

}  // namespace

void sceIpuInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) return;
    PS2Memory& memory = runtime->memory();
    if (!memory.rdram && !memory.initialize(kPs2MainMemorySize)) {
        setResult(ctx, -1);
        return;
    }
    if (!runtime->syncCoreSubsystems()) {
        setResult(ctx, -1);
        return;
    }
    if (!rdram) rdram = memory.rdram;
    EeScheduler* scheduler = runtime->eeScheduler();
    if (runtime->hasFunction(kGameIpuSetup) && scheduler) {
        scheduler->bindMainContextForSyscall(*ctx, rdram);
        GuestInvocation invocation;
        invocation.kind = GuestInvocationKind::GuestCall;
        invocation.context = *ctx;
        invocation.context.pc = kGameIpuSetup;
        Ps2SetGprLow64(&invocation.context, 4, _mm_set_epi64x(0, 1));
        Ps2SetGprLow64(&invocation.context, 29, _mm_setzero_si128());
        Ps2SetGprLow64(&invocation.context, 31, _mm_setzero_si128());
        invocation.completion = [rdram, runtime](const R5900Context&, R5900Context& resumed) {
            completeIpuInit(rdram, resumed, runtime);
        };
        scheduler->invokeCurrent(std::move(invocation));
    }
    completeIpuInit(rdram, *ctx, runtime);
}

void sceIpuRestartDMA(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceIpuStopDMA(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceIpuSync(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

}  // namespace ps2_stubs
