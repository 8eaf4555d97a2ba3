// Translated functions of the sample title's iop part (part_iop.S).
#include "sample_parts.h"

#include "kernel/ps2_syscalls_fileio.h"
#include "kernel/ps2_syscalls_sif.h"

using namespace guest_kit;

// The kernel-side entries that the game's own library functions of these names stand for.
#define IOP_KERNEL_FORWARDER(name, address)                                        \
    void name##_##address(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { \
        ctx->pc = ctx->gpr[31].u32[0];                                             \
        ps2_syscalls::name(rdram, ctx, runtime);                                   \
    }

// Runs a guest test of the link between the EE and the IOP and leaves each outcome in a result
// block at 0x128000. The start routine loads two modules, binds to KVOSRV, makes RPC calls, a DMA
// transfer and a command exchange, then calls the file, overlay and disc-hash routines in turn.
// Two callbacks write to the same block, and the frame function polls it for the command's answer.
// Guest registers and stack live outside the C++ frames, so a blocked call can return out of a
// function and re-enter it later by program counter.
SAMPLE_FORWARDER(sceSifInitRpc, 0x120a00)
SAMPLE_FORWARDER(sceSifLoadModule, 0x120a08)
SAMPLE_FORWARDER(sceSifBindRpc, 0x120a10)
SAMPLE_FORWARDER(sceGsSyncV, 0x120a18)
IOP_KERNEL_FORWARDER(sceSifCallRpc, 0x120a20)
SAMPLE_FORWARDER(sceSifAllocIopHeap, 0x120a28)
SAMPLE_FORWARDER(sceSifSetDma, 0x120a30)
SAMPLE_FORWARDER(sceSifAddCmdHandler, 0x120a38)
IOP_KERNEL_FORWARDER(sceSifSendCmd, 0x120a40)
SAMPLE_FORWARDER(sceSifGetOtherData, 0x120a48)
SAMPLE_FORWARDER(sceOpen, 0x120a50)
SAMPLE_FORWARDER(sceRead, 0x120a58)
SAMPLE_FORWARDER(sceClose, 0x120a60)
SAMPLE_FORWARDER(sceWrite, 0x120a68)
SAMPLE_FORWARDER(sceGetstat, 0x120a70)
SAMPLE_FORWARDER(sceDopen, 0x120a78)
SAMPLE_FORWARDER(sceDread, 0x120a80)
SAMPLE_FORWARDER(sceDclose, 0x120a88)
IOP_KERNEL_FORWARDER(fioRemove, 0x120a90)
SAMPLE_FORWARDER(sceSifLoadElf, 0x120a98)

// A JAL at `at` to a forwarder, with the instruction of its delay slot.
#define IOP_JAL(at, target, fn, slot)                                               \
    enterDelaySlot(ctx, at);                                                       \
    slot;                                                                          \
    leaveDelaySlot(ctx);                                                           \
    if (!jal(rdram, ctx, runtime, at, target, &fn)) return;

// The arguments of a register-layout sceSifCallRpc of KVOSRV with 8-byte send and receive buffers.
static void kvosrvCall(R5900Context* ctx, uint32_t rpc, uint32_t mode, uint32_t receive) {
    // Fills only the seven registers that the calls have in common. The end function in t3 and its
    // parameter at sp+0 are left to the caller, which must set both before the jump. The send
    // buffer is fixed at s0+0x140, so its two words have to be stored beforehand.
    const uint32_t s0v = gpr32(ctx, s0);
    setGpr32(ctx, a0, s0v + 0x100);
    setGpr32(ctx, a1, rpc);
    setGpr32(ctx, a2, mode);
    setGpr32(ctx, a3, s0v + 0x140);
    setGpr32(ctx, t0, 8);
    setGpr32(ctx, t1, s0v + receive);
    setGpr32(ctx, t2, 8);
}

// Declared early because the start routine calls these three before their definitions. They take
// no arguments but expect s0 to hold 0x128000 still, and none of them sets it.
void part_iop_files_0x120400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void part_iop_overlay_0x120600(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void part_iop_cdfile_0x120700(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Straight-line guest code cut into pieces at its calls. Each label is the return address of the
// call above it, reached either by falling through when the call finished or by the switch when
// the thread had to leave and come back.
void part_iop_init_0x120000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A thread that blocked in the bind call comes back with pc = 0x120064 and jumps to
    // after_bind. Skipping the prologue matters: running it again would lower sp by another 32 and
    // save registers that have already changed. The entry address 0x120000 matches no case and
    // starts from the top.
    switch (ctx->pc) {
        case 0x12001Cu: goto after_init;
        case 0x12002Cu: goto after_kvolib;
        case 0x120040u: goto after_kvosrv;
        case 0x120064u: goto after_bind;
        case 0x120078u: goto after_sync;
        case 0x1200BCu: goto after_call;
        case 0x1200DCu: goto after_sema;
        case 0x12011Cu: goto after_nowait;
        case 0x120134u: goto after_poll1;
        case 0x120144u: goto after_poll2;
        case 0x120150u: goto after_alloc;
        case 0x120164u: goto after_dma;
        case 0x1201A0u: goto after_sum;
        case 0x1201BCu: goto after_handler;
        case 0x1201D8u: goto after_send;
        case 0x120204u: goto after_other;
        case 0x120220u: goto after_get;
        case 0x12022Cu: goto after_files;
        case 0x120234u: goto after_overlay;
        case 0x12023Cu: goto after_cdfile;
        default: break;
    }
    // The 32-byte frame keeps ra at +28 and s0 at +24, and leaves the word at +0 free for the
    // stack argument of sceSifCallRpc.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x120004u, gpr32(ctx, sp) + 28, gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x120008u, gpr32(ctx, sp) + 24, gpr32(ctx, s0));
    // The base of the result block stays in s0, a callee-saved register, so it survives the calls
    // and the resumes. Results go to low offsets; records, strings and buffers start at 0x100.
    setGpr32(ctx, s0, 0x128000u);
    IOP_JAL(0x120014u, 0x120A00u, sceSifInitRpc_0x120a00, setGpr32(ctx, a0, 0));
after_init:
    // KVOSRV calls kvolib_mix, so the library module has to be resident before the service is
    // loaded.
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x240);
    setGpr32(ctx, a1, 0);
    IOP_JAL(0x120024u, 0x120A08u, sceSifLoadModule_0x120a08, setGpr32(ctx, a2, 0));
after_kvolib:
    // The two load results are kept at +4 and +8 as returned. Nothing branches on them; a missing
    // service shows up only in the bind loop below.
    sw(rdram, ctx, runtime, 0x12002Cu, gpr32(ctx, s0) + 4, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x260);
    setGpr32(ctx, a1, 0);
    IOP_JAL(0x120038u, 0x120A08u, sceSifLoadModule_0x120a08, setGpr32(ctx, a2, 0));
after_kvosrv:
    sw(rdram, ctx, runtime, 0x120040u, gpr32(ctx, s0) + 8, gpr32(ctx, v0));
bind:
    // Counts the bind attempts at +12. If the word starts at 0 and the service answers on the
    // second attempt, it ends at 2.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x120044u, gpr32(ctx, s0) + 12) + 1);
    sw(rdram, ctx, runtime, 0x12004Cu, gpr32(ctx, s0) + 12, gpr32(ctx, t0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x100);
    // The id is KVO_SID, the one KVOSRV registers from its RPC thread.
    setGpr32(ctx, a1, 0x4B564F01u);
    IOP_JAL(0x12005Cu, 0x120A10u, sceSifBindRpc_0x120a10, setGpr32(ctx, a2, 0));
after_bind:
    // The word at 0x124 is the server pointer inside the client record at 0x100. It stays zero
    // while the service is not registered, which can happen right after loading, since the
    // module's start only launches the thread that registers it.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x120064u, gpr32(ctx, s0) + 0x124));
    if (gpr32(ctx, t0) != 0) goto bound;
    // Waiting for a vertical sync between attempts gives the IOP time to run the service thread
    // instead of flooding it with bind requests.
    IOP_JAL(0x120070u, 0x120A18u, sceGsSyncV_0x120a18, setGpr32(ctx, a0, 0));
after_sync:
    if (backEdge(ctx, runtime, 0x120044u)) return;
    goto bind;
bound:
    // From here the client record is bound, which the RPC calls below and the one in
    // part_iop_cdfile rely on.
    sw(rdram, ctx, runtime, 0x120080u, gpr32(ctx, s0) + 16, gpr32(ctx, t0));
    // Waiting call KVO_RPC_MIX(5, 7).
    sw(rdram, ctx, runtime, 0x120088u, gpr32(ctx, s0) + 0x140, 5);
    sw(rdram, ctx, runtime, 0x120090u, gpr32(ctx, s0) + 0x144, 7);
    kvosrvCall(ctx, 1, 0, 0x160);
    // No end function for a waiting call: the reply is already in the receive buffer when it
    // returns. The delay slot clears the matching parameter at sp+0.
    setGpr32(ctx, t3, 0);
    IOP_JAL(0x1200B4u, 0x120A20u, sceSifCallRpc_0x120a20,
            sw(rdram, ctx, runtime, 0x1200B8u, gpr32(ctx, sp), 0));
after_call:
    sw(rdram, ctx, runtime, 0x1200BCu, gpr32(ctx, s0) + 20, gpr32(ctx, v0));
    // The reply overwrites both words: the first is the kvolib_mix result, kept at +24, and the
    // second is KVOSRV's vblank count, kept at +28.
    sw(rdram, ctx, runtime, 0x1200C4u, gpr32(ctx, s0) + 24, lw(rdram, ctx, runtime, 0x1200C0u, gpr32(ctx, s0) + 0x160));
    sw(rdram, ctx, runtime, 0x1200CCu, gpr32(ctx, s0) + 28, lw(rdram, ctx, runtime, 0x1200C8u, gpr32(ctx, s0) + 0x164));
    // CreateSema takes its parameter record from s0+0x1A0 and returns the id in v0.
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x1A0);
    setGpr32(ctx, v1, 64);  // CreateSema
    syscallAt(rdram, ctx, runtime, 0x1200D8u);
after_sema:
    // The id is stored at +44 for the polls below. v0 still holds it afterwards, so the same value
    // can be put on the stack as the end function's parameter.
    sw(rdram, ctx, runtime, 0x1200DCu, gpr32(ctx, s0) + 44, gpr32(ctx, v0));
    // No-wait call KVO_RPC_MIX(1, 2); the end function's parameter is the semaphore.
    sw(rdram, ctx, runtime, 0x1200E4u, gpr32(ctx, s0) + 0x140, 1);
    sw(rdram, ctx, runtime, 0x1200ECu, gpr32(ctx, s0) + 0x144, 2);
    sw(rdram, ctx, runtime, 0x1200F0u, gpr32(ctx, sp), gpr32(ctx, v0));
    // This reply goes to 0x180, not 0x160, so a late answer cannot overwrite the buffer that the
    // waiting calls use.
    kvosrvCall(ctx, 1, 1, 0x180);
    // The end function's address is built in two halves, the second in the delay slot: 0x00120000
    // | 0x800 = 0x120800, which is part_iop_end.
    setGpr32(ctx, t3, 0x00120000u);
    IOP_JAL(0x120114u, 0x120A20u, sceSifCallRpc_0x120a20, setGpr32(ctx, t3, gpr32(ctx, t3) | 0x800));
after_nowait:
    sw(rdram, ctx, runtime, 0x12011Cu, gpr32(ctx, s0) + 32, gpr32(ctx, v0));
    // A snapshot of the reply word just after the call returned. With mode 1 the answer may not
    // have arrived yet, so +100 can hold either the old contents or the new result.
    sw(rdram, ctx, runtime, 0x120124u, gpr32(ctx, s0) + 100, lw(rdram, ctx, runtime, 0x120120u, gpr32(ctx, s0) + 0x180));
    // PollSema returns at once whether or not the semaphore has a count, so the start cannot hang
    // here if the end function has not run.
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x120128u, gpr32(ctx, s0) + 44));
    setGpr32(ctx, v1, 69);  // PollSema
    syscallAt(rdram, ctx, runtime, 0x120130u);
after_poll1:
    sw(rdram, ctx, runtime, 0x120134u, gpr32(ctx, s0) + 48, gpr32(ctx, v0));
    // The second poll repeats the first with the same id. A successful poll takes one from the
    // count, so the results at +48 and +52 can differ.
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x120138u, gpr32(ctx, s0) + 44));
    setGpr32(ctx, v1, 69);
    syscallAt(rdram, ctx, runtime, 0x120140u);
after_poll2:
    sw(rdram, ctx, runtime, 0x120144u, gpr32(ctx, s0) + 52, gpr32(ctx, v0));
    // 256 bytes into IOP memory by SIF DMA, summed by KVOSRV.
    IOP_JAL(0x120148u, 0x120A28u, sceSifAllocIopHeap_0x120a28, setGpr32(ctx, a0, 256));
after_alloc:
    sw(rdram, ctx, runtime, 0x120150u, gpr32(ctx, s0) + 56, gpr32(ctx, v0));
    // The allocated IOP address is patched in as the destination, the second word of the DMA
    // record at 0x1C0. This has to happen before sceSifSetDma reads the record; the count of 1 in
    // a1 means a single transfer.
    sw(rdram, ctx, runtime, 0x120154u, gpr32(ctx, s0) + 0x1C4, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x1C0);
    IOP_JAL(0x12015Cu, 0x120A30u, sceSifSetDma_0x120a30, setGpr32(ctx, a1, 1));
after_dma:
    sw(rdram, ctx, runtime, 0x120164u, gpr32(ctx, s0) + 60, gpr32(ctx, v0));
    // The request for procedure 3 is the pair {IOP address, 256}. KVOSRV adds up that many bytes
    // and puts the total in the first reply word, which is then kept at +64.
    sw(rdram, ctx, runtime, 0x12016Cu, gpr32(ctx, s0) + 0x140, lw(rdram, ctx, runtime, 0x120168u, gpr32(ctx, s0) + 56));
    sw(rdram, ctx, runtime, 0x120174u, gpr32(ctx, s0) + 0x144, 256);
    kvosrvCall(ctx, 3, 0, 0x160);
    setGpr32(ctx, t3, 0);
    IOP_JAL(0x120198u, 0x120A20u, sceSifCallRpc_0x120a20,
            sw(rdram, ctx, runtime, 0x12019Cu, gpr32(ctx, sp), 0));
after_sum:
    sw(rdram, ctx, runtime, 0x1201A4u, gpr32(ctx, s0) + 64, lw(rdram, ctx, runtime, 0x1201A0u, gpr32(ctx, s0) + 0x160));
    // A SIF command to KVOSRV, which answers with KVO_CMD_PONG to part_iop_pong.
    setGpr32(ctx, a0, 0x11);
    // The handler, part_iop_pong at 0x120900, is installed before the ping goes out, so that the
    // answer finds it in place. 0x5A5A is handed to it as its second argument.
    setGpr32(ctx, a1, 0x00120900u);
    IOP_JAL(0x1201B4u, 0x120A38u, sceSifAddCmdHandler_0x120a38, setGpr32(ctx, a2, 0x5A5A));
after_handler:
    // Command 0x10 is KVO_CMD_PING. The packet at 0x1E0 is 32 bytes long and carries its value at
    // offset 16; the three zero arguments mean that no extra data goes with it.
    setGpr32(ctx, a0, 0x10);
    setGpr32(ctx, a1, gpr32(ctx, s0) + 0x1E0);
    setGpr32(ctx, a2, 32);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 0);
    IOP_JAL(0x1201D0u, 0x120A40u, sceSifSendCmd_0x120a40, setGpr32(ctx, t1, 0));
after_send:
    sw(rdram, ctx, runtime, 0x1201D8u, gpr32(ctx, s0) + 68, gpr32(ctx, v0));
    // KVOSRV names a block of its memory; sceSifGetOtherData copies it to the part's scratch MiB.
    kvosrvCall(ctx, 2, 0, 0x160);
    setGpr32(ctx, t3, 0);
    IOP_JAL(0x1201FCu, 0x120A20u, sceSifCallRpc_0x120a20,
            sw(rdram, ctx, runtime, 0x120200u, gpr32(ctx, sp), 0));
after_other:
    // The reply is an address in IOP memory, not the data itself, so it becomes the source of the
    // copy and is also recorded at +84.
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x120204u, gpr32(ctx, s0) + 0x160));
    sw(rdram, ctx, runtime, 0x120208u, gpr32(ctx, s0) + 84, gpr32(ctx, a1));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x200);
    // The 64 bytes land at 0x01100000, outside the result block. They match the size of the block
    // KVOSRV fills with 0xC0, 0xC1 and so on up to 0xFF. Mode 0 in t0 waits for the copy to end.
    setGpr32(ctx, a2, 0x01100000u);
    setGpr32(ctx, a3, 64);
    IOP_JAL(0x120218u, 0x120A48u, sceSifGetOtherData_0x120a48, setGpr32(ctx, t0, 0));
after_get:
    sw(rdram, ctx, runtime, 0x120220u, gpr32(ctx, s0) + 88, gpr32(ctx, v0));
    // The delay slot is empty for these three calls, as the routines take their input from s0
    // alone.
    IOP_JAL(0x120224u, 0x120400u, part_iop_files_0x120400, (void)0);
after_files:
    IOP_JAL(0x12022Cu, 0x120600u, part_iop_overlay_0x120600, (void)0);
after_overlay:
    IOP_JAL(0x120234u, 0x120700u, part_iop_cdfile_0x120700, (void)0);
after_cdfile:
    // s0 can be restored only now, because the routines just called still addressed the result
    // block through it. Both loads must come before sp is raised.
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x12023Cu, gpr32(ctx, sp) + 24));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x120240u, gpr32(ctx, sp) + 28));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    jrRa(ctx);
}

// Files: a disc file read back, and one written, stat'ed, listed and removed under host0:.
void part_iop_files_0x120400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Each case continues after one library call, with s1 and the stack as they were left in the
    // guest context.
    switch (ctx->pc) {
        case 0x120418u: goto after_open_disc;
        case 0x120430u: goto after_read;
        case 0x12043Cu: goto after_close_disc;
        case 0x120448u: goto after_open_host;
        case 0x120460u: goto after_write;
        case 0x12046Cu: goto after_close_host;
        case 0x120478u: goto after_stat;
        case 0x120488u: goto after_dopen;
        case 0x12049Cu: goto after_dread;
        case 0x1204BCu: goto after_dclose;
        case 0x1204C8u: goto after_remove;
        case 0x1204D8u: goto after_gone;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x120404u, gpr32(ctx, sp) + 28, gpr32(ctx, ra));
    // s1 belongs to the caller, so it is saved before this routine uses it for descriptors.
    sw(rdram, ctx, runtime, 0x120408u, gpr32(ctx, sp) + 24, gpr32(ctx, s1));
    // This is the path that the start routine passed to its first module load, now opened as an
    // ordinary file.
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x240);
    IOP_JAL(0x120410u, 0x120A50u, sceOpen_0x120a50, setGpr32(ctx, a1, 1));
after_open_disc:
    sw(rdram, ctx, runtime, 0x120418u, gpr32(ctx, s0) + 104, gpr32(ctx, v0));
    // Every later call overwrites v0, so the descriptor moves to s1, where the read and the close
    // can both find it.
    setGpr32(ctx, s1, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s1));
    setGpr32(ctx, a1, gpr32(ctx, s0) + 0x380);
    IOP_JAL(0x120428u, 0x120A58u, sceRead_0x120a58, setGpr32(ctx, a2, 4));
after_read:
    sw(rdram, ctx, runtime, 0x120430u, gpr32(ctx, s0) + 108, gpr32(ctx, v0));
    IOP_JAL(0x120434u, 0x120A60u, sceClose_0x120a60, setGpr32(ctx, a0, gpr32(ctx, s1)));
after_close_disc:
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2A0);
    IOP_JAL(0x120440u, 0x120A50u, sceOpen_0x120a50, setGpr32(ctx, a1, 0x602));
after_open_host:
    sw(rdram, ctx, runtime, 0x120448u, gpr32(ctx, s0) + 112, gpr32(ctx, v0));
    // s1 is reused for the second file; the first has been closed by now.
    setGpr32(ctx, s1, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s1));
    setGpr32(ctx, a1, gpr32(ctx, s0) + 0x300);
    IOP_JAL(0x120458u, 0x120A68u, sceWrite_0x120a68, setGpr32(ctx, a2, 100));
after_write:
    // The number of bytes written is kept at +116, to be compared with the 100 requested.
    sw(rdram, ctx, runtime, 0x120460u, gpr32(ctx, s0) + 116, gpr32(ctx, v0));
    IOP_JAL(0x120464u, 0x120A60u, sceClose_0x120a60, setGpr32(ctx, a0, gpr32(ctx, s1)));
after_close_host:
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2A0);
    IOP_JAL(0x120470u, 0x120A70u, sceGetstat_0x120a70, setGpr32(ctx, a1, gpr32(ctx, s0) + 0x3A0));
after_stat:
    sw(rdram, ctx, runtime, 0x120478u, gpr32(ctx, s0) + 120, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2C0);
    IOP_JAL(0x120480u, 0x120A78u, sceDopen_0x120a78, (void)0);
after_dopen:
    sw(rdram, ctx, runtime, 0x120488u, gpr32(ctx, s0) + 124, gpr32(ctx, v0));
    // The directory descriptor takes over s1 for the listing loop and the sceDclose after it.
    setGpr32(ctx, s1, gpr32(ctx, v0));
dread:
    setGpr32(ctx, a0, gpr32(ctx, s1));
    IOP_JAL(0x120494u, 0x120A80u, sceDread_0x120a80, setGpr32(ctx, a1, gpr32(ctx, s0) + 0x400));
after_dread:
    // The test is signed and 64 bits wide, so 0 at the end of the directory and a negative error
    // both stop the loop. With two entries the calls return positive, positive, then 0, and the
    // counter at +128 rises by 2.
    if (ctx->gpr[v0].s64[0] > 0) {
        const uint32_t entries = lw(rdram, ctx, runtime, 0x1204A4u, gpr32(ctx, s0) + 128) + 1;
        setGpr32(ctx, t0, entries);
        sw(rdram, ctx, runtime, 0x1204B0u, gpr32(ctx, s0) + 128, entries);
        if (backEdge(ctx, runtime, 0x120490u)) return;
        goto dread;
    }
    IOP_JAL(0x1204B4u, 0x120A88u, sceDclose_0x120a88, setGpr32(ctx, a0, gpr32(ctx, s1)));
after_dclose:
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2A0);
    IOP_JAL(0x1204C0u, 0x120A90u, fioRemove_0x120a90, (void)0);
after_remove:
    sw(rdram, ctx, runtime, 0x1204C8u, gpr32(ctx, s0) + 132, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2A0);
    // The removed path is queried once more, into a separate record at 0x560, so the first answer
    // at 0x3A0 survives. The return value at +136 can then be set against the one at +120.
    IOP_JAL(0x1204D0u, 0x120A70u, sceGetstat_0x120a70, setGpr32(ctx, a1, gpr32(ctx, s0) + 0x560));
after_gone:
    sw(rdram, ctx, runtime, 0x1204D8u, gpr32(ctx, s0) + 136, gpr32(ctx, v0));
    // s1 and ra come back from the slots the prologue filled, at sp+24 and sp+28.
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x1204DCu, gpr32(ctx, sp) + 24));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x1204E0u, gpr32(ctx, sp) + 28));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    jrRa(ctx);
}

// An overlay from the disc, loaded with sceSifLoadElf; its function is reached through a register.
void part_iop_overlay_0x120600(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x120614u: goto after_load;
        case 0x120624u: goto after_overlay_call;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x120604u, gpr32(ctx, sp) + 28, gpr32(ctx, ra));
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2E0);
    // The loader fills the record at 0x5A0, whose first word is the entry address.
    IOP_JAL(0x12060Cu, 0x120A98u, sceSifLoadElf_0x120a98, setGpr32(ctx, a1, gpr32(ctx, s0) + 0x5A0));
after_load:
    sw(rdram, ctx, runtime, 0x120614u, gpr32(ctx, s0) + 140, gpr32(ctx, v0));
    // The entry address goes through t9 and jalr, because it is known only after loading. The
    // delay slot between the enter and leave calls is empty.
    setGpr32(ctx, t9, lw(rdram, ctx, runtime, 0x120618u, gpr32(ctx, s0) + 0x5A0));
    enterDelaySlot(ctx, 0x12061Cu);
    leaveDelaySlot(ctx);
    if (!jalr(rdram, ctx, runtime, 0x12061Cu, gpr32(ctx, t9))) return;
after_overlay_call:
    // The overlay's return value is kept at +144; kvoovl_start gives 0x4F564C31.
    sw(rdram, ctx, runtime, 0x120624u, gpr32(ctx, s0) + 144, gpr32(ctx, v0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x120628u, gpr32(ctx, sp) + 28));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    jrRa(ctx);
}

// KVOSRV hashes a disc file it reads through cdvdman: a waiting call with a 32-byte name and a
// 16-byte reply.
void part_iop_cdfile_0x120700(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x120730u: goto after_call;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x120704u, gpr32(ctx, sp) + 28, gpr32(ctx, ra));
    // This reuses the client record bound by the start routine, so it must not run before that
    // bind has succeeded. The registers are set here because kvosrvCall is tied to 8-byte buffers
    // at other offsets.
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x100);
    setGpr32(ctx, a1, 4);  // KVO_RPC_FILE
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, gpr32(ctx, s0) + 0x5C0);
    setGpr32(ctx, t0, 32);
    setGpr32(ctx, t1, gpr32(ctx, s0) + 0x5E0);
    setGpr32(ctx, t2, 16);
    setGpr32(ctx, t3, 0);
    IOP_JAL(0x120728u, 0x120A20u, sceSifCallRpc_0x120a20, sw(rdram, ctx, runtime, 0x12072Cu, gpr32(ctx, sp), 0));
after_call:
    // +148 tells only how the call itself went. KVOSRV's status, file size, first sector and hash
    // remain in the four reply words at 0x5E0.
    sw(rdram, ctx, runtime, 0x120730u, gpr32(ctx, s0) + 148, gpr32(ctx, v0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x120734u, gpr32(ctx, sp) + 28));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    jrRa(ctx);
}

// KVOOVL.ELF's function (part_iop_overlay.S), translated: it answers "OVL1".
void kvoovl_start_0x1180000(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setGpr32(ctx, v0, 0x4F564C31u);
    jrRa(ctx);
}

// The no-wait call's end function: counts its runs and keeps its parameter.
void part_iop_end_0x120800(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The block is addressed by its absolute address, as s0 is not set up for a callback. The
    // parameter is stored before the raised count, so a reader that sees the count change also
    // finds the parameter at +40.
    const uint32_t calls = lw(rdram, ctx, runtime, 0x120808u, 0x128000u + 36);
    sw(rdram, ctx, runtime, 0x12080Cu, 0x128000u + 40, gpr32(ctx, a0));
    sw(rdram, ctx, runtime, 0x120818u, 0x128000u + 36, calls + 1);
    jrRa(ctx);
}

// KVO_CMD_PONG from KVOSRV: a0 = the packet's copy, a1 = the handler's data.
void part_iop_pong_0x120900(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The payload starts after the 16-byte command header. KVOSRV puts the ping's value plus one
    // at offset 16 and its running count of pings at offset 20.
    sw(rdram, ctx, runtime, 0x12090Cu, 0x128000u + 72, lw(rdram, ctx, runtime, 0x120908u, gpr32(ctx, a0) + 16));
    sw(rdram, ctx, runtime, 0x120914u, 0x128000u + 92, lw(rdram, ctx, runtime, 0x120910u, gpr32(ctx, a0) + 20));
    sw(rdram, ctx, runtime, 0x120918u, 0x128000u + 76, gpr32(ctx, a1));
    // The count is raised last, since part_iop_frame takes a nonzero value at +80 as the sign that
    // the answer is complete.
    const uint32_t calls = lw(rdram, ctx, runtime, 0x12091Cu, 0x128000u + 80);
    sw(rdram, ctx, runtime, 0x120928u, 0x128000u + 80, calls + 1);
    jrRa(ctx);
}

// Done once KVOSRV's command has arrived.
void part_iop_frame_0x121000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // +96 counts the frames whether or not the answer has come, which shows that the part is still
    // running while it waits.
    sw(rdram, ctx, runtime, 0x121010u, 0x128000u + 96, lw(rdram, ctx, runtime, 0x121008u, 0x128000u + 96) + 1);
    // Once an answer has been counted, 0x10D0 goes into the first word of the block. Later frames
    // store the same value again, so repeated runs change nothing.
    if (lw(rdram, ctx, runtime, 0x121014u, 0x128000u + 80) != 0) sw(rdram, ctx, runtime, 0x121020u, 0x128000u, 0x10D0);
    jrRa(ctx);
}

namespace {

// Several addresses share one function, and its switch on pc tells them apart. A call added to
// such a function needs its return address in both places. Forwarder rows must agree with the
// addresses in the macro lines and the jump targets. The overlay's function is absent because its
// address is valid only while the overlay is loaded.
const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x120000u), &part_iop_init_0x120000},
    // Resume points of the start: a thread that blocked in one of its calls continues there.
    {sampleSlot(0x12001Cu), &part_iop_init_0x120000},
    {sampleSlot(0x12002Cu), &part_iop_init_0x120000},
    {sampleSlot(0x120040u), &part_iop_init_0x120000},
    {sampleSlot(0x120064u), &part_iop_init_0x120000},
    {sampleSlot(0x120078u), &part_iop_init_0x120000},
    {sampleSlot(0x1200BCu), &part_iop_init_0x120000},
    {sampleSlot(0x1200DCu), &part_iop_init_0x120000},
    {sampleSlot(0x12011Cu), &part_iop_init_0x120000},
    {sampleSlot(0x120134u), &part_iop_init_0x120000},
    {sampleSlot(0x120144u), &part_iop_init_0x120000},
    {sampleSlot(0x120150u), &part_iop_init_0x120000},
    {sampleSlot(0x120164u), &part_iop_init_0x120000},
    {sampleSlot(0x1201A0u), &part_iop_init_0x120000},
    {sampleSlot(0x1201BCu), &part_iop_init_0x120000},
    {sampleSlot(0x1201D8u), &part_iop_init_0x120000},
    {sampleSlot(0x120204u), &part_iop_init_0x120000},
    {sampleSlot(0x120220u), &part_iop_init_0x120000},
    {sampleSlot(0x12022Cu), &part_iop_init_0x120000},
    {sampleSlot(0x120234u), &part_iop_init_0x120000},
    {sampleSlot(0x12023Cu), &part_iop_init_0x120000},
    {sampleSlot(0x120600u), &part_iop_overlay_0x120600},
    {sampleSlot(0x120614u), &part_iop_overlay_0x120600},
    {sampleSlot(0x120624u), &part_iop_overlay_0x120600},
    {sampleSlot(0x120700u), &part_iop_cdfile_0x120700},
    {sampleSlot(0x120730u), &part_iop_cdfile_0x120700},
    {sampleSlot(0x120400u), &part_iop_files_0x120400},
    {sampleSlot(0x120418u), &part_iop_files_0x120400},
    {sampleSlot(0x120430u), &part_iop_files_0x120400},
    {sampleSlot(0x12043Cu), &part_iop_files_0x120400},
    {sampleSlot(0x120448u), &part_iop_files_0x120400},
    {sampleSlot(0x120460u), &part_iop_files_0x120400},
    {sampleSlot(0x12046Cu), &part_iop_files_0x120400},
    {sampleSlot(0x120478u), &part_iop_files_0x120400},
    {sampleSlot(0x120488u), &part_iop_files_0x120400},
    {sampleSlot(0x120490u), &part_iop_files_0x120400},
    {sampleSlot(0x12049Cu), &part_iop_files_0x120400},
    {sampleSlot(0x1204BCu), &part_iop_files_0x120400},
    {sampleSlot(0x1204C8u), &part_iop_files_0x120400},
    {sampleSlot(0x1204D8u), &part_iop_files_0x120400},
    {sampleSlot(0x120800u), &part_iop_end_0x120800},
    {sampleSlot(0x120900u), &part_iop_pong_0x120900},
    {sampleSlot(0x120A00u), &sceSifInitRpc_0x120a00},
    {sampleSlot(0x120A08u), &sceSifLoadModule_0x120a08},
    {sampleSlot(0x120A10u), &sceSifBindRpc_0x120a10},
    {sampleSlot(0x120A18u), &sceGsSyncV_0x120a18},
    {sampleSlot(0x120A20u), &sceSifCallRpc_0x120a20},
    {sampleSlot(0x120A28u), &sceSifAllocIopHeap_0x120a28},
    {sampleSlot(0x120A30u), &sceSifSetDma_0x120a30},
    {sampleSlot(0x120A38u), &sceSifAddCmdHandler_0x120a38},
    {sampleSlot(0x120A40u), &sceSifSendCmd_0x120a40},
    {sampleSlot(0x120A48u), &sceSifGetOtherData_0x120a48},
    {sampleSlot(0x120A50u), &sceOpen_0x120a50},
    {sampleSlot(0x120A58u), &sceRead_0x120a58},
    {sampleSlot(0x120A60u), &sceClose_0x120a60},
    {sampleSlot(0x120A68u), &sceWrite_0x120a68},
    {sampleSlot(0x120A70u), &sceGetstat_0x120a70},
    {sampleSlot(0x120A78u), &sceDopen_0x120a78},
    {sampleSlot(0x120A80u), &sceDread_0x120a80},
    {sampleSlot(0x120A88u), &sceDclose_0x120a88},
    {sampleSlot(0x120A90u), &fioRemove_0x120a90},
    {sampleSlot(0x120A98u), &sceSifLoadElf_0x120a98},
    {sampleSlot(0x121000u), &part_iop_frame_0x121000},
};

// The comma expression exists for its side effect: the table is filled during static
// initialisation, and the constant itself is simply true.
const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

// The overlay is resident while its first four instruction words are in memory at its address.
const uint8_t kOverlaySignature[16] = {0x56, 0x4F, 0x02, 0x3C, 0x31, 0x4C, 0x42, 0x34,
                                       0x08, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x00, 0x00};
// The registration below passes the length of this array as a literal 1, so adding a function
// means changing that number too.
const PS2OverlayFunction kOverlayFunctions[] = {{0x01180000u, &kvoovl_start_0x1180000}};
// Registered during static initialisation as well, before guest code can load the overlay. The
// base address here and the function's address above are both 0x01180000 and have to move
// together.
const bool kOverlayRegistered = (ps2RegisterOverlay({"KVOOVL.ELF", 0x01180000u, kOverlaySignature,
                                                     sizeof(kOverlaySignature), kOverlayFunctions, 1}),
                                 true);

}  // namespace
