// Translated functions of the sample title's sound part (part_sound.S).
#include "kernel/ps2_syscalls_fileio.h"
#include "sample_parts.h"

using namespace guest_kit;

namespace {

constexpr uint32_t kData = 0x148000u;

}  // namespace

// The file calls, reached through their forwarders as the game reaches them.
#define SOUND_FILE_FORWARDER(name, address)                                          \
    void sound_##name##_##address(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { \
        ctx->pc = ctx->gpr[31].u32[0];                                                  \
        ps2_syscalls::name(rdram, ctx, runtime);                                        \
    }
SOUND_FILE_FORWARDER(fioOpen, 0x140100)
SOUND_FILE_FORWARDER(fioRead, 0x140108)
SOUND_FILE_FORWARDER(fioClose, 0x140110)
#undef SOUND_FILE_FORWARDER

void part_sound_init_0x140000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x140018u: goto after_open;
        case 0x140034u: goto after_read;
        case 0x140048u: goto after_close;
        default: break;
    }
    setGpr32(ctx, t0, kData);
    sw(rdram, ctx, runtime, 0x140008u, kData + 8, gpr32(ctx, ra));
    setGpr32(ctx, a0, kData + 0x10);
    enterDelaySlot(ctx, 0x140010u);
    setGpr32(ctx, a1, 1);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x140010u, 0x140100u, &sound_fioOpen_0x140100)) return;
after_open:
    setGpr32(ctx, t0, kData);
    sw(rdram, ctx, runtime, 0x140020u, kData + 4, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, v0));
    setGpr32(ctx, a1, 0x01300000u);
    enterDelaySlot(ctx, 0x14002Cu);
    setGpr32(ctx, a2, 0x00010000u);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x14002Cu, 0x140108u, &sound_fioRead_0x140108)) return;
after_read:
    setGpr32(ctx, t0, kData);
    sw(rdram, ctx, runtime, 0x14003Cu, kData, gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x140040u);
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x140044u, kData + 4));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x140040u, 0x140110u, &sound_fioClose_0x140110)) return;
after_close:
    setGpr32(ctx, t0, kData);
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x140050u, kData + 8));
    jrRa(ctx);
}

void part_sound_frame_0x141000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x140000u), &part_sound_init_0x140000},
    {sampleSlot(0x140100u), &sound_fioOpen_0x140100},
    {sampleSlot(0x140108u), &sound_fioRead_0x140108},
    {sampleSlot(0x140110u), &sound_fioClose_0x140110},
    {sampleSlot(0x141000u), &part_sound_frame_0x141000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
