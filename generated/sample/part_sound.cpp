// Translated functions of the sample title's sound part (part_sound.S).
#include "kernel/ps2_syscalls_fileio.h"
#include "kernel/ps2_syscalls_sif.h"
#include "sample_parts.h"

using namespace guest_kit;

// The file and SIF calls, reached through their forwarders as the game reaches them.
#define SOUND_KERNEL_FORWARDER(local, name, address)                                    \
    void sound_##local##_##address(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { \
        ctx->pc = ctx->gpr[31].u32[0];                                                  \
        ps2_syscalls::name(rdram, ctx, runtime);                                        \
    }
// Each forwarder puts the caller's return address in pc before the native call runs, so a call
// that waits is picked up again in part_sound_init at the instruction after the jal, not at the
// forwarder.
SOUND_KERNEL_FORWARDER(fio_open, fioOpen, 0x140100)
SOUND_KERNEL_FORWARDER(fio_read, fioRead, 0x140108)
SOUND_KERNEL_FORWARDER(fio_close, fioClose, 0x140110)
SOUND_KERNEL_FORWARDER(load_module, sceSifLoadModule, 0x140118)
SOUND_KERNEL_FORWARDER(call_rpc, sceSifCallRpc, 0x140128)
#undef SOUND_KERNEL_FORWARDER

void sound_bind_rpc_0x140120(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ctx->pc = ctx->gpr[31].u32[0];
    ps2_stubs::sceSifBindRpc(rdram, ctx, runtime);
}

// The slot expression runs before the call, so the callee already sees the argument it sets. A
// false result from jal leaves the whole function at once. Execution comes back through the
// function table at the return address, which is at + 8: the call at 0x140018 resumes at 0x140020.
#define SOUND_JAL(at, target, fn, slot)                       \
    enterDelaySlot(ctx, at);                                  \
    slot;                                                     \
    leaveDelaySlot(ctx);                                      \
    if (!jal(rdram, ctx, runtime, at, target, &fn)) return;

// Reads a file into guest memory, loads two modules, then binds an RPC server and sends it the
// address of the file data. Results go to the block at 0x148000: bytes read at +0, the descriptor
// at +4, the module results at +8 and +12, the RPC result at +16. They are recorded without being
// tested, so the sequence is the same whatever a step returns.
void part_sound_init_0x140000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A resumed entry skips the prologue, because s0 and the lowered sp are still held in the
    // context. Each case has to match the label after its call and an entry in kEntries.
    switch (ctx->pc) {
        case 0x140020u: goto after_open;
        case 0x140034u: goto after_read;
        case 0x140040u: goto after_close;
        case 0x140050u: goto after_kvospu;
        case 0x140064u: goto after_libsd;
        case 0x14007Cu: goto after_bind;
        case 0x1400ACu: goto after_call;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x140004u, gpr32(ctx, sp) + 28, gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x140008u, gpr32(ctx, sp) + 24, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x148000u);
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x20);
    SOUND_JAL(0x140018u, 0x140100u, sound_fio_open_0x140100, setGpr32(ctx, a1, 1));
after_open:
    sw(rdram, ctx, runtime, 0x140020u, gpr32(ctx, s0) + 4, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, v0));
    setGpr32(ctx, a1, 0x01300000u);
    SOUND_JAL(0x14002Cu, 0x140108u, sound_fio_read_0x140108, setGpr32(ctx, a2, 0x00010000u));
after_read:
    sw(rdram, ctx, runtime, 0x140034u, gpr32(ctx, s0), gpr32(ctx, v0));
    // The descriptor comes back from memory because v0 now holds the read's byte count.
    SOUND_JAL(0x140038u, 0x140110u, sound_fio_close_0x140110,
              setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x14003Cu, gpr32(ctx, s0) + 4)));
after_close:
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x40);
    setGpr32(ctx, a1, 0);
    SOUND_JAL(0x140048u, 0x140118u, sound_load_module_0x140118, setGpr32(ctx, a2, 0));
after_kvospu:
    sw(rdram, ctx, runtime, 0x140050u, gpr32(ctx, s0) + 8, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x60);
    setGpr32(ctx, a1, 0);
    SOUND_JAL(0x14005Cu, 0x140118u, sound_load_module_0x140118, setGpr32(ctx, a2, 0));
after_libsd:
    sw(rdram, ctx, runtime, 0x140064u, gpr32(ctx, s0) + 12, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x100);
    setGpr32(ctx, a1, 0x80000701u);
    SOUND_JAL(0x140074u, 0x140120u, sound_bind_rpc_0x140120, setGpr32(ctx, a2, 0));
after_bind:
    setGpr32(ctx, t0, 0x01300000u);
    // This patches the fourth word of the 20-byte send buffer at +0x140 (0x14C - 0x140 = 12) with
    // the address the file was read to, so it has to happen before the call. t0 is then reused for
    // the buffer's size.
    sw(rdram, ctx, runtime, 0x140080u, gpr32(ctx, s0) + 0x14C, gpr32(ctx, t0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x100);
    setGpr32(ctx, a1, 0x8010);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, gpr32(ctx, s0) + 0x140);
    setGpr32(ctx, t0, 20);
    setGpr32(ctx, t1, gpr32(ctx, s0) + 0x160);
    setGpr32(ctx, t2, 16);
    setGpr32(ctx, t3, 0);
    // The ninth argument does not fit in a0 to t3, so the delay slot stores it at 0(sp). The
    // 32-byte frame keeps that word free by saving s0 at 24 and ra at 28.
    SOUND_JAL(0x1400A4u, 0x140128u, sound_call_rpc_0x140128,
              sw(rdram, ctx, runtime, 0x1400A8u, gpr32(ctx, sp), 0));
after_call:
    sw(rdram, ctx, runtime, 0x1400ACu, gpr32(ctx, s0) + 16, gpr32(ctx, v0));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x1400B0u, gpr32(ctx, sp) + 24));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x1400B4u, gpr32(ctx, sp) + 28));
    enterDelaySlot(ctx, 0x1400B8u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}
#undef SOUND_JAL

// This part has no work per frame, but frame_parts calls the address at each vblank, so it needs a
// function that returns.
void part_sound_frame_0x141000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x140000u), &part_sound_init_0x140000},
    // The start's resume points: a module load waits for vblanks and the scheduler resumes there.
    {sampleSlot(0x140020u), &part_sound_init_0x140000},
    {sampleSlot(0x140034u), &part_sound_init_0x140000},
    {sampleSlot(0x140040u), &part_sound_init_0x140000},
    {sampleSlot(0x140050u), &part_sound_init_0x140000},
    {sampleSlot(0x140064u), &part_sound_init_0x140000},
    {sampleSlot(0x14007Cu), &part_sound_init_0x140000},
    {sampleSlot(0x1400ACu), &part_sound_init_0x140000},
    {sampleSlot(0x140100u), &sound_fio_open_0x140100},
    {sampleSlot(0x140108u), &sound_fio_read_0x140108},
    {sampleSlot(0x140110u), &sound_fio_close_0x140110},
    {sampleSlot(0x140118u), &sound_load_module_0x140118},
    {sampleSlot(0x140120u), &sound_bind_rpc_0x140120},
    {sampleSlot(0x140128u), &sound_call_rpc_0x140128},
    {sampleSlot(0x141000u), &part_sound_frame_0x141000},
};

// The comma expression calls the fill for its side effect during static initialization and then
// yields true.
const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
