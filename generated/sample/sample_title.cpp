// Translated functions of the sample title (sample.S), written by hand in the form the translator
// produces: registers in the context, plain main memory through the fast helpers, special addresses
// through the runtime, calls through the dispatchers, checkpoints on back edges and idle loops, SYSCALL
// with the address after it as a resume point, and a resume switch on pc at the top of every function
// that can be re-entered in the middle.
#include "input/pad_input.h"
#include "runtime/ps2_runtime.h"
#include "sample_parts.h"

using namespace guest_kit;

// These declarations let a call name a callee that is defined further down. The worker thread and
// the interrupt and alarm handlers are absent because they are reached by guest address through
// the function table.
void sum_words_0x100190(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sample_main_0x10015c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void dma_demo_0x1001b0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void frame_loop_0x1002bc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void clib_demo_0x100324(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void printf_0x1003c8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprintf_0x1003d0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memcpy_0x1003d8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strlen_0x1003e0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void malloc_0x1003e8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void free_0x1003f0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sin_0x1003f8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void __divdi3_0x100400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void exit_0x100408(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0_demo_0x100410(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void part_init_0x10f000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void frame_parts_0x10f040(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0UnitMatrix_0x100550(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotMatrix_0x100558(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0TransMatrix_0x100560(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0CameraMatrix_0x100568(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ViewScreenMatrix_0x100570(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0MulMatrix_0x100578(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0RotTransPersN_0x100580(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceVu0ClipAll_0x100588(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Program entry. It sets up the stack and gp, runs sample_main, exercises a semaphore, a thread,
// an interrupt handler and an alarm, counts three vblanks, runs the DMA demo and moves on to
// clib_demo. Results are left in words at fixed offsets from gp.
void _start_0x100008(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A first entry has pc at 0x100008 and takes the default. A resumed entry jumps past work
    // already done, so whatever must survive a call has to live in the guest registers or guest
    // memory, not in a C++ local.
    switch (ctx->pc) {
        case 0x100020u: goto after_main;
        case 0x100040u: goto kernel;
        case 0x10004Cu: goto after_create_sema;
        case 0x100060u: goto after_create_thread;
        case 0x100078u: goto after_start_thread;
        case 0x100084u: goto after_wait_sema;
        case 0x1000A0u: goto after_add_handler;
        case 0x1000ACu: goto after_enable_intc;
        case 0x1000C4u: goto after_set_alarm;
        case 0x1000C8u: goto vsync_loop;
        case 0x1000DCu: goto vsync_wait;
        case 0x10010Cu: goto idle;
        default: break;
    }
    // The stack starts at 0x01F00000 - 16 = 0x01EFFFF0, and gp becomes 0x00101000. The rest of the
    // program finds its data relative to gp, so gp + 32 below is 0x00101020.
    setGpr32(ctx, sp, 0x01F00000u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    setGpr32(ctx, gp, 0x00100000u);
    setGpr32(ctx, gp, gpr32(ctx, gp) + 0x1000u);
    // jal sample_main
    setGpr32(ctx, ra, 0x100020u);
    enterDelaySlot(ctx, 0x100018u);
    leaveDelaySlot(ctx);
    ctx->pc = 0x10015Cu;
    // A false result means control must go back to the scheduler, so nothing after the call may
    // run now. The later entry arrives with pc at the return address, 0x100020, and lands on
    // after_main.
    if (!runtime->dispatchDirectCall(rdram, ctx, &sample_main_0x10015c, 0x10015Cu, 0x100018u, 0x100020u, false)) return;
    ctx->pc = 0x100020u;
after_main:
    // sample_main's return value, twice the sum of the eight words at gp, is kept at gp + 32.
    sw(rdram, ctx, runtime, 0x100020u, gpr32(ctx, gp) + 32, gpr32(ctx, v0));
    {
        // The "sample_missing" switch patches the load of the guest's own switch word, so that a test
        // can send the program to code that was never translated.
        static std::atomic<bool>* const missing = kivoSwitchFlag("sample_missing");
        const bool forced = missing->load(std::memory_order_relaxed);
        // When the switch is on, t9 becomes 1 and the guest word at gp + 40 is not read. Otherwise
        // that word decides whether the call below is made.
        setGpr32(ctx, t9, forced ? 1u : lw(rdram, ctx, runtime, 0x100024u, gpr32(ctx, gp) + 40));
    }
    // The target is 0x00100000 | 0x0800 = 0x00100800, an address with no entry in the table at the
    // end of this file. Because it sits in a register, the call goes through the general branch
    // dispatcher and not through a direct call with a known function.
    if (gpr32(ctx, t9) != 0) {
        setGpr32(ctx, t9, 0x00100000u);
        setGpr32(ctx, t9, gpr32(ctx, t9) | 0x0800u);
        // jalr t9
        const uint32_t target = gpr32(ctx, t9);
        setGpr32(ctx, ra, 0x100040u);
        enterDelaySlot(ctx, 0x100038u);
        leaveDelaySlot(ctx);
        ctx->pc = target;
        if (!runtime->dispatchGuestBranch(rdram, ctx, target, 0x100038u, 0x100040u,
                                          PS2Runtime::GuestBranchKind::IndirectCall, "JALR")) {
            return;
        }
        ctx->pc = 0x100040u;
    }
// Both paths meet here: a zero switch word falls through to this point, and a call that was made
// returns to it at 0x100040.
kernel:
    setGpr32(ctx, a0, gpr32(ctx, gp) + 96);
    setGpr32(ctx, v1, 64);  // CreateSema
    syscallAt(rdram, ctx, runtime, 0x100048u);
after_create_sema:
    // The semaphore's id is stored at gp + 48 as well as in s0. The worker reads it from memory,
    // so the store has to come before the thread is started.
    sw(rdram, ctx, runtime, 0x10004Cu, gpr32(ctx, gp) + 48, gpr32(ctx, v0));
    setGpr32(ctx, s0, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, gp) + 120);
    setGpr32(ctx, v1, 32);  // CreateThread
    syscallAt(rdram, ctx, runtime, 0x10005Cu);
after_create_thread:
    // The thread's id is recorded at gp + 52, and s1 carries it to the StartThread call.
    sw(rdram, ctx, runtime, 0x100060u, gpr32(ctx, gp) + 52, gpr32(ctx, v0));
    setGpr32(ctx, s1, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s1));
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, v1, 34);  // StartThread
    syscallAt(rdram, ctx, runtime, 0x100074u);
after_start_thread:
    // The worker signals this semaphore after storing its own sum, so that the main thread can go
    // on once the sum is at gp + 44.
    setGpr32(ctx, a0, gpr32(ctx, s0));
    setGpr32(ctx, v1, 68);  // WaitSema
    syscallAt(rdram, ctx, runtime, 0x100080u);
after_wait_sema:
    // Cause 2 is the start of vblank, and the handler address is 0x100000 + 0x138, which is
    // vblank_handler. It is registered before EnableIntc lets the cause through.
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, a1, 0x00100000u);
    setGpr32(ctx, a1, gpr32(ctx, a1) + 0x138u);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, v1, 16);  // AddIntcHandler
    syscallAt(rdram, ctx, runtime, 0x10009Cu);
after_add_handler:
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, v1, 20);  // EnableIntc
    syscallAt(rdram, ctx, runtime, 0x1000A8u);
after_enable_intc:
    // The alarm is due after 100 horizontal syncs and runs the code at 0x10014C, which is
    // alarm_handler.
    setGpr32(ctx, a0, 100);
    setGpr32(ctx, a1, 0x00100000u);
    setGpr32(ctx, a1, gpr32(ctx, a1) + 0x14Cu);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, v1, 24);  // SetAlarm
    syscallAt(rdram, ctx, runtime, 0x1000C0u);
after_set_alarm:
    // The count is cleared outside the loop, so neither another pass nor a resume at 0x1000C8
    // resets it.
    setGpr32(ctx, s2, 0);
vsync_loop:
    // The flag word is cleared before each registration. If it kept the previous vblank's value,
    // the poll below would end at once. SetVSyncFlag serves one vblank, so the request is made
    // anew on each pass; gp + 88 receives the GS status.
    sw(rdram, ctx, runtime, 0x1000C8u, gpr32(ctx, gp) + 80, 0);
    setGpr32(ctx, a0, gpr32(ctx, gp) + 80);
    setGpr32(ctx, a1, gpr32(ctx, gp) + 88);
    setGpr32(ctx, v1, 115);  // SetVSyncFlag
    syscallAt(rdram, ctx, runtime, 0x1000D8u);
vsync_wait:
    // A poll of the flag word: an idle loop that waits for the scheduler's next event.
    while (true) {
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1000DCu, gpr32(ctx, gp) + 80));
        enterDelaySlot(ctx, 0x1000E0u);
        leaveDelaySlot(ctx);
        if (gpr32(ctx, t0) != 0) break;
        // pc is set to the poll itself before the checkpoint, so a return to the scheduler resumes
        // by reading the flag again and does not register it a second time.
        ctx->pc = 0x1000DCu;
        if (runtime->eeWaitLoopCheckpoint()) return;
    }
    setGpr32(ctx, s2, gpr32(ctx, s2) + 1);
    // The number of vblanks seen so far is written out on each pass, not just at the end.
    sw(rdram, ctx, runtime, 0x1000ECu, gpr32(ctx, gp) + 56, gpr32(ctx, s2));
    setGpr32(ctx, t1, 3);
    {
        // With s2 at 1 and 2 the branch is taken; at 3 it falls through, so the loop waits for
        // exactly three vblanks.
        const bool taken = gpr32(ctx, s2) != gpr32(ctx, t1);
        enterDelaySlot(ctx, 0x1000F4u);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x1000C8u)) return;
            goto vsync_loop;
        }
    }
    // This marker at gp + 68 is stored after the third vblank, so its presence shows that the
    // semaphore, thread and vblank steps were passed.
    setGpr32(ctx, t0, 0x600Du);
    sw(rdram, ctx, runtime, 0x100100u, gpr32(ctx, gp) + 68, gpr32(ctx, t0));
    // jal dma_demo
    setGpr32(ctx, ra, 0x10010Cu);
    enterDelaySlot(ctx, 0x100104u);
    leaveDelaySlot(ctx);
    ctx->pc = 0x1001B0u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &dma_demo_0x1001b0, 0x1001B0u, 0x100104u, 0x10010Cu, false)) return;
    ctx->pc = 0x10010Cu;
idle:
    // jal clib_demo: it goes on into the frame loop and never returns.
    setGpr32(ctx, ra, 0x100114u);
    enterDelaySlot(ctx, 0x10010Cu);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100324u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &clib_demo_0x100324, 0x100324u, 0x10010Cu, 0x100114u, false)) return;
    ctx->pc = 0x100114u;
}

// Body of the second thread, entered by address through the function table. It sums the same eight
// words as sample_main, stores the result and signals the main thread. It ends with ExitThread and
// never returns to a caller, so it can overwrite ra without saving it.
void worker_0x100114(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x100120u: goto after_sum;
        case 0x100130u: goto after_signal;
        default: break;
    }
    // The array starts at gp itself, so this thread needs the same gp as the main thread. The
    // count of 8 is set in the delay slot and covers gp + 0 to gp + 28.
    setGpr32(ctx, a0, gpr32(ctx, gp));
    setGpr32(ctx, ra, 0x100120u);
    enterDelaySlot(ctx, 0x100118u);
    setGpr32(ctx, a1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100190u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x100190, 0x100190u, 0x100118u, 0x100120u, false)) return;
    ctx->pc = 0x100120u;
after_sum:
    // The sum must be in memory before the signal, because the signal is what allows the main
    // thread to continue.
    sw(rdram, ctx, runtime, 0x100120u, gpr32(ctx, gp) + 44, gpr32(ctx, v0));
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x100124u, gpr32(ctx, gp) + 48));
    setGpr32(ctx, v1, 66);  // SignalSema
    syscallAt(rdram, ctx, runtime, 0x10012Cu);
after_signal:
    setGpr32(ctx, v1, 35);  // ExitThread
    syscallAt(rdram, ctx, runtime, 0x100134u);
}

// Counts vblanks at gp + 60. It has no calls and no loops, so it needs neither a resume switch nor
// a stack frame; the same holds for the other handlers here.
void vblank_handler_0x100138(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x100138u, gpr32(ctx, gp) + 60));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x100140u, gpr32(ctx, gp) + 60, gpr32(ctx, t0));
    // The return address is taken before the delay slot runs, in the order the CPU's jr uses.
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x100144u);
    setGpr32(ctx, v0, 0);
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Counts alarm expiries at gp + 64. The store itself sits in the delay slot, so it still takes
// effect before control returns.
void alarm_handler_0x10014c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x10014Cu, gpr32(ctx, gp) + 64));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x100154u);
    sw(rdram, ctx, runtime, 0x100158u, gpr32(ctx, gp) + 64, gpr32(ctx, t0));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Sums the eight words at gp twice, keeping the first result at gp + 36 and returning the second
// one doubled. If the words were 1 to 8, gp + 36 would hold 36 and v0 would return 72.
void sample_main_0x10015c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x100170u: goto after_first;
        case 0x100180u: goto after_second;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    // ra has to be saved because both calls below overwrite it.
    sw(rdram, ctx, runtime, 0x100160u, gpr32(ctx, sp), gpr32(ctx, ra));
    setGpr32(ctx, a0, gpr32(ctx, gp));
    // jal sum_words; li a1, 8 in the delay slot
    setGpr32(ctx, ra, 0x100170u);
    enterDelaySlot(ctx, 0x100168u);
    setGpr32(ctx, a1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100190u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x100190, 0x100190u, 0x100168u, 0x100170u, false)) return;
    ctx->pc = 0x100170u;
after_first:
    sw(rdram, ctx, runtime, 0x100170u, gpr32(ctx, gp) + 36, gpr32(ctx, v0));
    // Both arguments are set again because sum_words uses them up: it leaves a0 32 bytes further
    // on and a1 at zero.
    setGpr32(ctx, a0, gpr32(ctx, gp));
    setGpr32(ctx, ra, 0x100180u);
    enterDelaySlot(ctx, 0x100178u);
    setGpr32(ctx, a1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100190u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x100190, 0x100190u, 0x100178u, 0x100180u, false)) return;
    ctx->pc = 0x100180u;
after_second:
    setGpr32(ctx, v0, gpr32(ctx, v0) << 1);
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x100184u, gpr32(ctx, sp)));
    {
        // jr ra: ra is read before the delay slot runs.
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x100188u);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

// Adds up a1 words starting at a0 and returns the total in v0, wrapping at 32 bits. The count is
// decremented before it is tested, so it has to be at least 1 on entry.
void sum_words_0x100190(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A resume goes straight to the loop; clearing v0 again would lose the partial sum.
    if (ctx->pc == 0x100194u) goto loop;
    setGpr32(ctx, v0, 0);
loop:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x100194u, gpr32(ctx, a0)));
    setGpr32(ctx, a1, gpr32(ctx, a1) - 1);
    setGpr32(ctx, v0, gpr32(ctx, v0) + gpr32(ctx, t0));
    {
        // bne a1, zero, loop; addiu a0, a0, 4 in the delay slot
        const bool taken = gpr32(ctx, a1) != 0;
        enterDelaySlot(ctx, 0x1001A0u);
        setGpr32(ctx, a0, gpr32(ctx, a0) + 4);
        leaveDelaySlot(ctx);
        if (taken) {
            // When the checkpoint asks for a return, a0, a1 and v0 already describe the next pass,
            // so resuming at 0x100194 neither skips a word nor adds one twice.
            if (backEdge(ctx, runtime, 0x100194u)) return;
            goto loop;
        }
    }
    ctx->pc = gpr32(ctx, ra);
}

// Installs handlers for the GIF channel and the GS interrupt, copies the display list out of its
// template, sends it to the GIF and then runs a chain on VIF1. It waits for the VIF1 channel
// before storing its marker and returning.
void dma_demo_0x1001b0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x1001D4u: goto after_add_handler;
        case 0x1001E0u: goto after_enable_dmac;
        case 0x1001FCu: goto after_add_gs_handler;
        case 0x100208u: goto after_enable_gs;
        case 0x100214u: goto copy;
        case 0x100270u: goto wait_vif1;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    sw(rdram, ctx, runtime, 0x1001B4u, gpr32(ctx, sp), gpr32(ctx, ra));
    // Channel 2 is the GIF channel, and its handler at 0x100294 is dmac_handler. It is in place
    // before the transfer below starts, so the end of that transfer can be counted.
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, a1, 0x00100000u);
    setGpr32(ctx, a1, gpr32(ctx, a1) + 0x294u);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, v1, 18);  // AddDmacHandler
    syscallAt(rdram, ctx, runtime, 0x1001D0u);
after_add_handler:
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, v1, 22);  // EnableDmac
    syscallAt(rdram, ctx, runtime, 0x1001DCu);
after_enable_dmac:
    setGpr32(ctx, a0, 0);  // the GS interrupt
    setGpr32(ctx, a1, 0x00100000u);
    // 0x100000 + 0x2A8 is gs_handler, which counts GS interrupts.
    setGpr32(ctx, a1, gpr32(ctx, a1) + 0x2A8u);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, v1, 16);  // AddIntcHandler
    syscallAt(rdram, ctx, runtime, 0x1001F8u);
after_add_gs_handler:
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, v1, 20);  // EnableIntc
    syscallAt(rdram, ctx, runtime, 0x100204u);
after_enable_gs:
    // 464 words are 1856 bytes, so the template at gp + 160 ends exactly where the copy at gp +
    // 2016 begins, and the copy ends at gp + 3872, where the VIF1 chain starts. Changing the
    // length means moving these offsets and the quadword count below.
    setGpr32(ctx, t0, gpr32(ctx, gp) + 160);
    setGpr32(ctx, t1, gpr32(ctx, gp) + 2016);
    setGpr32(ctx, t2, 464);
copy:
    // The display list is built word by word from its template.
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x100214u, gpr32(ctx, t0)));
    setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
    sw(rdram, ctx, runtime, 0x10021Cu, gpr32(ctx, t1), gpr32(ctx, t3));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 4);
    {
        const bool taken = gpr32(ctx, t2) != 0;
        enterDelaySlot(ctx, 0x100224u);
        setGpr32(ctx, t1, gpr32(ctx, t1) + 4);
        leaveDelaySlot(ctx);
        if (taken) {
            // The delay slot has already moved t1 on, so at a resume source, destination and
            // remaining count agree.
            if (backEdge(ctx, runtime, 0x100214u)) return;
            goto copy;
        }
    }
    // The DMA registers are special addresses: every store goes through the runtime.
    setGpr32(ctx, t4, 0x10010000u);
    setGpr32(ctx, t5, 1);
    // The address works out as 0x10010000 - 0x2000 = 0x1000E000. Bit 0 enables the DMA controller,
    // so it is set before either channel is started.
    sw(rdram, ctx, runtime, 0x100234u, gpr32(ctx, t4) - 0x2000u, gpr32(ctx, t5));  // D_CTRL
    setGpr32(ctx, t6, 0x10000000u);
    setGpr32(ctx, t6, gpr32(ctx, t6) | 0xA000u);
    setGpr32(ctx, t7, gpr32(ctx, gp) + 2016);
    sw(rdram, ctx, runtime, 0x100244u, gpr32(ctx, t6) + 16, gpr32(ctx, t7));  // D2_MADR
    // The length is in quadwords of 16 bytes: 464 words / 4 = 116.
    setGpr32(ctx, t5, 116);
    sw(rdram, ctx, runtime, 0x10024Cu, gpr32(ctx, t6) + 32, gpr32(ctx, t5));  // D2_QWC
    // 0x101 is the start bit 0x100 plus the direction from memory, in normal mode. The control
    // register is written last because this store starts the transfer with the address and length
    // set above.
    setGpr32(ctx, t5, 0x101);
    sw(rdram, ctx, runtime, 0x100254u, gpr32(ctx, t6), gpr32(ctx, t5));  // D2_CHCR
    setGpr32(ctx, t6, 0x10000000u);
    setGpr32(ctx, t6, gpr32(ctx, t6) | 0x9000u);
    setGpr32(ctx, t7, gpr32(ctx, gp) + 3872);
    sw(rdram, ctx, runtime, 0x100264u, gpr32(ctx, t6) + 48, gpr32(ctx, t7));  // D1_TADR
    // 0x105 adds chain mode to the start and direction bits. The channel then follows the tags
    // from D1_TADR, so no length is written here.
    setGpr32(ctx, t5, 0x105);
    sw(rdram, ctx, runtime, 0x10026Cu, gpr32(ctx, t6), gpr32(ctx, t5));  // D1_CHCR
wait_vif1:
    // The start bit 0x100 reads as set until the chain has ended. t6 points at VIF1's channel by
    // now, so this loop says nothing about the GIF transfer, whose end is counted by dmac_handler.
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x100270u, gpr32(ctx, t6)));
    setGpr32(ctx, t5, gpr32(ctx, t5) & 0x100u);
    {
        const bool taken = gpr32(ctx, t5) != 0;
        enterDelaySlot(ctx, 0x100278u);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x100270u)) return;
            goto wait_vif1;
        }
    }
    // The marker at gp + 76 is stored once the VIF1 channel has gone idle.
    setGpr32(ctx, t0, 0xD3Au);
    sw(rdram, ctx, runtime, 0x100284u, gpr32(ctx, gp) + 76, gpr32(ctx, t0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x100288u, gpr32(ctx, sp)));
    {
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x10028Cu);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

// Counts finished GIF channel transfers at gp + 156. The triangle that vu0_demo sends uses the
// same channel, so it falls under this handler too.
void dmac_handler_0x100294(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x100294u, gpr32(ctx, gp) + 156));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x10029Cu, gpr32(ctx, gp) + 156, gpr32(ctx, t0));
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x1002A0u);
    setGpr32(ctx, v0, 0);
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Counts GS interrupts at gp + 3920, in the same form as the other handlers.
void gs_handler_0x1002a8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1002A8u, gpr32(ctx, gp) + 3920));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x1002B0u, gpr32(ctx, gp) + 3920, gpr32(ctx, t0));
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x1002B4u);
    setGpr32(ctx, v0, 0);
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Waits for a vblank, runs the parts' frame hooks, counts the frame, and repeats until the count
// equals the limit at gp + 4784. It is entered by a jump and never returns, so it saves no return
// address.
void frame_loop_0x1002bc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x1002D0u: goto frame_wait;
        case 0x1002E4u: goto after_parts;
        case 0x100304u: goto stopped;
        default: break;
    }
frame_loop:
    // The same flag and status words as in _start are used again, and the flag is again cleared
    // before the request.
    sw(rdram, ctx, runtime, 0x1002BCu, gpr32(ctx, gp) + 80, 0);
    setGpr32(ctx, a0, gpr32(ctx, gp) + 80);
    setGpr32(ctx, a1, gpr32(ctx, gp) + 88);
    setGpr32(ctx, v1, 115);  // SetVSyncFlag
    syscallAt(rdram, ctx, runtime, 0x1002CCu);
frame_wait:
    // A poll of the flag word: an idle loop that waits for the scheduler's next event.
    while (true) {
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1002D0u, gpr32(ctx, gp) + 80));
        enterDelaySlot(ctx, 0x1002D4u);
        leaveDelaySlot(ctx);
        if (gpr32(ctx, t0) != 0) break;
        // A resume comes back to this poll at 0x1002D0, which leaves the pending request alone.
        ctx->pc = 0x1002D0u;
        if (runtime->eeWaitLoopCheckpoint()) return;
    }
    enterDelaySlot(ctx, 0x1002DCu);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1002DCu, 0x10F040u, &frame_parts_0x10f040)) return;
after_parts:
    // The count goes up before it is compared. Starting from zero, a limit of 1 ends the run after
    // one frame, while a limit of 0 does not match the first frame's count of 1, so the loop keeps
    // going.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1002E4u, gpr32(ctx, gp) + 3924));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x1002ECu, gpr32(ctx, gp) + 3924, gpr32(ctx, t0));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x1002F0u, gpr32(ctx, gp) + 4784));
    {
        const bool taken = gpr32(ctx, t0) != gpr32(ctx, t1);
        enterDelaySlot(ctx, 0x1002F4u);
        leaveDelaySlot(ctx);
        if (taken) {
            // The resume address is the start of the loop, where the flag is cleared and requested
            // again, so stopping here loses no frame.
            if (backEdge(ctx, runtime, 0x1002BCu)) return;
            goto frame_loop;
        }
    }
    // jal exit; move a0, zero in the delay slot
    enterDelaySlot(ctx, 0x1002FCu);
    // The exit status is zero.
    setGpr32(ctx, a0, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1002FCu, 0x100408u, &exit_0x100408)) return;
stopped:
    // exit only marked the run as stopping: this loop is where the scheduler acts on it.
    idleLoop(ctx, runtime, 0x100304u);
}

// Each call's delay slot runs before the callee; a call the scheduler interrupts resumes after it.
void clib_demo_0x100324(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The cases follow the order of the calls. Each label first stores the result of the call
    // before it, so v0 must reach the label untouched after a resume.
    switch (ctx->pc) {
        case 0x100334u: goto after_printf;
        case 0x100350u: goto after_sprintf;
        case 0x100364u: goto after_memcpy;
        case 0x100370u: goto after_strlen;
        case 0x10037Cu: goto after_malloc;
        case 0x100388u: goto after_free;
        case 0x100394u: goto after_sin;
        case 0x1003A4u: goto after_first_division;
        case 0x1003B4u: goto after_second_division;
        default: break;
    }
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4056);  // "hello %d %s\n"
    // With 42 and "disc" the output is "hello 42 disc" and a newline, so 14 characters are printed
    // and 14 is what gets stored at gp + 3928.
    setGpr32(ctx, a1, 42);
    enterDelaySlot(ctx, 0x10032Cu);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4069);  // "disc"
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x10032Cu, 0x1003C8u, &printf_0x1003c8)) return;
after_printf:
    sw(rdram, ctx, runtime, 0x100334u, gpr32(ctx, gp) + 3928, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, gp) + 3992);  // the buffer
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4074);  // "%s %05d %x"
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4069);
    setGpr32(ctx, a3, 42);
    enterDelaySlot(ctx, 0x100348u);
    // The fifth argument goes in t0, since this calling convention continues in registers after
    // a3. The text becomes "disc 00042 beef", 15 characters long, and that length is stored at gp
    // + 3932.
    setGpr32(ctx, t0, 0xBEEFu);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100348u, 0x1003D0u, &sprintf_0x1003d0)) return;
after_sprintf:
    sw(rdram, ctx, runtime, 0x100350u, gpr32(ctx, gp) + 3932, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4024);  // the copy
    setGpr32(ctx, a1, gpr32(ctx, gp) + 3992);
    enterDelaySlot(ctx, 0x10035Cu);
    // 16 bytes are the 15 characters plus the terminating zero. Without the terminator, the strlen
    // on the copy would depend on what followed it.
    setGpr32(ctx, a2, 16);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x10035Cu, 0x1003D8u, &memcpy_0x1003d8)) return;
after_memcpy:
    // memcpy returns its destination, so gp + 3936 receives the address gp + 4024.
    sw(rdram, ctx, runtime, 0x100364u, gpr32(ctx, gp) + 3936, gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x100368u);
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4024);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100368u, 0x1003E0u, &strlen_0x1003e0)) return;
after_strlen:
    // The length is measured on the copy, so the expected 15 also confirms that memcpy moved the
    // text.
    sw(rdram, ctx, runtime, 0x100370u, gpr32(ctx, gp) + 3940, gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x100374u);
    setGpr32(ctx, a0, 100);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100374u, 0x1003E8u, &malloc_0x1003e8)) return;
after_malloc:
    sw(rdram, ctx, runtime, 0x10037Cu, gpr32(ctx, gp) + 3944, gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x100380u);
    // The store just above leaves v0 alone, so the block goes straight to free. The word at gp +
    // 3944 keeps the address as a record after the block is released.
    setGpr32(ctx, a0, gpr32(ctx, v0));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100380u, 0x1003F0u, &free_0x1003f0)) return;
after_free:
    setGpr(ctx, a0, static_cast<int64_t>(ld(rdram, ctx, runtime, 0x100388u, gpr32(ctx, gp) + 3960)));  // 0.5
    enterDelaySlot(ctx, 0x10038Cu);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x10038Cu, 0x1003F8u, &sin_0x1003f8)) return;
after_sin:
    // The EE's FPU is single precision, so a double travels as 64 raw bits in a general register.
    // It takes ld and sd to keep both halves; the 32-bit helpers would drop the upper one.
    sd(rdram, ctx, runtime, 0x100394u, gpr32(ctx, gp) + 3952, ctx->gpr[v0].u64[0]);
    setGpr(ctx, a0, static_cast<int64_t>(ld(rdram, ctx, runtime, 0x100398u, gpr32(ctx, gp) + 3984)));
    enterDelaySlot(ctx, 0x10039Cu);
    setGpr32(ctx, a1, 7);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x10039Cu, 0x100400u, &__divdi3_0x100400)) return;
after_first_division:
    sd(rdram, ctx, runtime, 0x1003A4u, gpr32(ctx, gp) + 3968, ctx->gpr[v0].u64[0]);
    // The dividend is loaded again because a0 need not survive the first call.
    setGpr(ctx, a0, static_cast<int64_t>(ld(rdram, ctx, runtime, 0x1003A8u, gpr32(ctx, gp) + 3984)));
    enterDelaySlot(ctx, 0x1003ACu);
    // The callee divides 64-bit values, so it needs the sign of -7 carried through the whole
    // register. Division truncates toward zero, so the two quotients differ only in sign: 100
    // would give 14 and -14.
    setGpr32(ctx, a1, static_cast<uint32_t>(-7));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1003ACu, 0x100400u, &__divdi3_0x100400)) return;
after_second_division:
    sd(rdram, ctx, runtime, 0x1003B4u, gpr32(ctx, gp) + 3976, ctx->gpr[v0].u64[0]);
    // The marker at gp + 3948 is stored after the last library result.
    setGpr32(ctx, t0, 0xC11Bu);
    sw(rdram, ctx, runtime, 0x1003BCu, gpr32(ctx, gp) + 3948, gpr32(ctx, t0));
    // jal vu0_demo: it goes on into the frame loop and never returns.
    enterDelaySlot(ctx, 0x1003C0u);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1003C0u, 0x100410u, &vu0_demo_0x100410)) return;
}

// The C library's forwarders.
SAMPLE_FORWARDER(printf, 0x1003c8)
SAMPLE_FORWARDER(sprintf, 0x1003d0)
SAMPLE_FORWARDER(memcpy, 0x1003d8)
SAMPLE_FORWARDER(strlen, 0x1003e0)
SAMPLE_FORWARDER(malloc, 0x1003e8)
SAMPLE_FORWARDER(free, 0x1003f0)
SAMPLE_FORWARDER(sin, 0x1003f8)
SAMPLE_FORWARDER(__divdi3, 0x100400)
SAMPLE_FORWARDER(exit, 0x100408)

// The triangle: the VU0 library builds the world, camera and screen matrices, takes the three vertices
// to screen coordinates and tests them against the frame; the results stay where the library wrote
// them. A triangle on the screen goes down the GIF channel once, before the frame loop starts.
void vu0_demo_0x100410(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x10041Cu: goto after_unit;
        case 0x10042Cu: goto after_rot;
        case 0x10043Cu: goto after_trans;
        case 0x100450u: goto after_camera;
        case 0x100480u: goto after_view_screen;
        case 0x100490u: goto after_first_product;
        case 0x1004A0u: goto after_second_product;
        case 0x1004B8u: goto after_rot_trans_pers;
        case 0x1004D0u: goto after_clip;
        case 0x1004E8u: goto xyz;
        case 0x100530u: goto wait_gif;
        default: break;
    }
    // The 16-byte frame is there for the one stack argument of the screen matrix call. ra is not
    // saved, since this function does not return to its caller.
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    enterDelaySlot(ctx, 0x100414u);
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4304);  // the world matrix
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100414u, 0x100550u, &sceVu0UnitMatrix_0x100550)) return;
after_unit:
    // Destination and source are the same matrix, so the rotation is applied in place to the unit
    // matrix built just before.
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4304);
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4304);
    enterDelaySlot(ctx, 0x100424u);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4096);  // the angles
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100424u, 0x100558u, &sceVu0RotMatrix_0x100558)) return;
after_rot:
    // The translation is applied in place after the rotation, so the triangle turns about its own
    // origin and is then moved to its position.
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4304);
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4304);
    enterDelaySlot(ctx, 0x100434u);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4112);  // the position
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100434u, 0x100560u, &sceVu0TransMatrix_0x100560)) return;
after_trans:
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4368);  // the view matrix
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4128);  // the camera
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4144);  // its view direction
    enterDelaySlot(ctx, 0x100448u);
    setGpr32(ctx, a3, gpr32(ctx, gp) + 4160);  // its up direction
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100448u, 0x100568u, &sceVu0CameraMatrix_0x100568)) return;
after_camera:
    // Eight float arguments in f12..f19; farz, the ninth, at 0(sp).
    lwc1(rdram, ctx, runtime, 0x100450u, 12, gpr32(ctx, gp) + 4256);  // scrz
    lwc1(rdram, ctx, runtime, 0x100454u, 13, gpr32(ctx, gp) + 4260);  // ax
    lwc1(rdram, ctx, runtime, 0x100458u, 14, gpr32(ctx, gp) + 4264);  // ay
    lwc1(rdram, ctx, runtime, 0x10045Cu, 15, gpr32(ctx, gp) + 4268);  // cx
    lwc1(rdram, ctx, runtime, 0x100460u, 16, gpr32(ctx, gp) + 4272);  // cy
    lwc1(rdram, ctx, runtime, 0x100464u, 17, gpr32(ctx, gp) + 4276);  // zmin
    lwc1(rdram, ctx, runtime, 0x100468u, 18, gpr32(ctx, gp) + 4280);  // zmax
    lwc1(rdram, ctx, runtime, 0x10046Cu, 19, gpr32(ctx, gp) + 4284);  // nearz
    // The ninth value is copied as a raw word through t0, since it goes to the stack and no FPU
    // register is needed.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x100470u, gpr32(ctx, gp) + 4288));
    sw(rdram, ctx, runtime, 0x100474u, gpr32(ctx, sp), gpr32(ctx, t0));
    enterDelaySlot(ctx, 0x100478u);
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4432);  // the screen matrix
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100478u, 0x100570u, &sceVu0ViewScreenMatrix_0x100570)) return;
after_view_screen:
    // Destination first, then the two factors: the screen matrix times the view matrix.
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4496);  // view to screen
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4432);
    enterDelaySlot(ctx, 0x100488u);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4368);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100488u, 0x100578u, &sceVu0MulMatrix_0x100578)) return;
after_first_product:
    // The world matrix is multiplied in on the right, so a vertex passes through world, view and
    // screen in that order. Swapping the factors would give a different transform.
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4560);  // world to screen
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4496);
    enterDelaySlot(ctx, 0x100498u);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4304);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100498u, 0x100578u, &sceVu0MulMatrix_0x100578)) return;
after_second_product:
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4624);  // the screen vectors
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4560);
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4176);  // the vertices
    // Three vertices of 16 bytes each fill gp + 4176 to gp + 4223, and their results fill gp +
    // 4624 to gp + 4671, right up to the clip result.
    setGpr32(ctx, a3, 3);
    enterDelaySlot(ctx, 0x1004B0u);
    setGpr32(ctx, t0, 0);  // mode 0: 12.4 x and y, z and w as integers
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1004B0u, 0x100580u, &sceVu0RotTransPersN_0x100580)) return;
after_rot_trans_pers:
    setGpr32(ctx, a0, gpr32(ctx, gp) + 4224);  // the window's corners
    setGpr32(ctx, a1, gpr32(ctx, gp) + 4240);
    // The clip test takes the original vertices and the complete matrix, not the screen vectors
    // computed by the call before.
    setGpr32(ctx, a2, gpr32(ctx, gp) + 4560);
    setGpr32(ctx, a3, gpr32(ctx, gp) + 4176);
    enterDelaySlot(ctx, 0x1004C8u);
    setGpr32(ctx, t0, 3);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1004C8u, 0x100588u, &sceVu0ClipAll_0x100588)) return;
after_clip:
    sw(rdram, ctx, runtime, 0x1004D0u, gpr32(ctx, gp) + 4672, gpr32(ctx, v0));
    {
        // bne v0, zero, vu0_done: a triangle wholly outside the frame is not drawn.
        const bool taken = gpr32(ctx, v0) != 0;
        enterDelaySlot(ctx, 0x1004D4u);
        leaveDelaySlot(ctx);
        // The jump skips the packet, the transfer and the wait together, so no wait is made for a
        // transfer that was not started.
        if (taken) goto vu0_done;
    }
    setGpr32(ctx, t0, gpr32(ctx, gp) + 4624);
    // The packet starts at gp + 4688, so its first 48 bytes, three quadwords, stay as they are and
    // the vertices begin in the fourth.
    setGpr32(ctx, t1, gpr32(ctx, gp) + 4736);  // the packet's first XYZ2
    setGpr32(ctx, t2, 3);
xyz:
    // x, y and z of each screen vector become its XYZ2 quadword's X, Y and Z.
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x1004E8u, gpr32(ctx, t0)));
    sw(rdram, ctx, runtime, 0x1004ECu, gpr32(ctx, t1), gpr32(ctx, t3));
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x1004F0u, gpr32(ctx, t0) + 4));
    sw(rdram, ctx, runtime, 0x1004F4u, gpr32(ctx, t1) + 4, gpr32(ctx, t3));
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x1004F8u, gpr32(ctx, t0) + 8));
    sw(rdram, ctx, runtime, 0x1004FCu, gpr32(ctx, t1) + 8, gpr32(ctx, t3));
    // The fourth word of each quadword is not written, so it keeps the value the packet already
    // had.
    setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
    setGpr32(ctx, t0, gpr32(ctx, t0) + 16);
    {
        const bool taken = gpr32(ctx, t2) != 0;
        enterDelaySlot(ctx, 0x100508u);
        setGpr32(ctx, t1, gpr32(ctx, t1) + 16);
        leaveDelaySlot(ctx);
        if (taken) {
            // Both pointers and the count have moved on before this checkpoint, so a resume at
            // 0x1004E8 continues with the next vertex.
            if (backEdge(ctx, runtime, 0x1004E8u)) return;
            goto xyz;
        }
    }
    setGpr32(ctx, t6, 0x10000000u);
    setGpr32(ctx, t6, gpr32(ctx, t6) | 0xA000u);
    setGpr32(ctx, t7, gpr32(ctx, gp) + 4688);  // the triangle's packet
    sw(rdram, ctx, runtime, 0x10051Cu, gpr32(ctx, t6) + 16, gpr32(ctx, t7));  // D2_MADR
    // Three leading quadwords plus three vertices make 6, or 96 bytes, ending at gp + 4784. That
    // is where the frame limit is stored, so the packet cannot grow in place.
    setGpr32(ctx, t5, 6);
    sw(rdram, ctx, runtime, 0x100524u, gpr32(ctx, t6) + 32, gpr32(ctx, t5));  // D2_QWC
    // Starting the channel comes after the vertex loop and the address and length, because the
    // transfer reads the packet from memory.
    setGpr32(ctx, t5, 0x101);
    sw(rdram, ctx, runtime, 0x10052Cu, gpr32(ctx, t6), gpr32(ctx, t5));  // D2_CHCR
wait_gif:
    // The frame loop's first transfer must find the channel idle.
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x100530u, gpr32(ctx, t6)));
    setGpr32(ctx, t5, gpr32(ctx, t5) & 0x100u);
    {
        const bool taken = gpr32(ctx, t5) != 0;
        enterDelaySlot(ctx, 0x100538u);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x100530u)) return;
            goto wait_gif;
        }
    }
vu0_done:
    // The marker is stored whether or not the triangle was drawn; the clip result at gp + 4672
    // tells the two cases apart.
    setGpr32(ctx, t0, 0x3D3Du);
    sw(rdram, ctx, runtime, 0x100544u, gpr32(ctx, gp) + 4676, gpr32(ctx, t0));
    // jal part_init; addiu sp, sp, 16 in the delay slot. It never returns.
    enterDelaySlot(ctx, 0x100548u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x100548u, 0x10F000u, &part_init_0x10f000)) return;
}

// The VU0 math library's forwarders, of the same form.
SAMPLE_FORWARDER(sceVu0UnitMatrix, 0x100550)
SAMPLE_FORWARDER(sceVu0RotMatrix, 0x100558)
SAMPLE_FORWARDER(sceVu0TransMatrix, 0x100560)
SAMPLE_FORWARDER(sceVu0CameraMatrix, 0x100568)
SAMPLE_FORWARDER(sceVu0ViewScreenMatrix, 0x100570)
SAMPLE_FORWARDER(sceVu0MulMatrix, 0x100578)
SAMPLE_FORWARDER(sceVu0RotTransPersN, 0x100580)
SAMPLE_FORWARDER(sceVu0ClipAll, 0x100588)

// The chain: every part's start once, then the frame loop; at every vblank the display list again and
// every part's frame hook. A part that blocks resumes after its call through these resume points.
void part_init_0x10f000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // One guest jal: its own address, the guest address it calls and the translated function for
    // that address. The return address is not stored, because it is always address + 8.
    struct Call {
        uint32_t address;
        uint32_t target;
        TranslatedFunction function;
    };
    // The calls are 8 bytes apart, a jal and its delay slot, so the return address of one is the
    // address of the next. The order of this array is the order in which the parts start.
    static constexpr Call kCalls[] = {
        {0x10F000u, 0x120000u, &part_iop_init_0x120000},     {0x10F008u, 0x130000u, &part_disc_init_0x130000},
        {0x10F010u, 0x140000u, &part_sound_init_0x140000},   {0x10F018u, 0x110000u, &part_picture_init_0x110000},
        {0x10F020u, 0x150000u, &part_movie_init_0x150000},   {0x10F028u, 0x160000u, &part_input_init_0x160000},
        {0x10F030u, 0x170000u, &part_vu0_init_0x170000},
    };
    std::size_t next = 0;
    // Works out from pc where to continue. If the sound part blocked, pc comes back as 0x10F010 +
    // 8 = 0x10F018, which matches index 2, so the loop below begins with index 3, the picture
    // part. A fresh entry at 0x10F000 matches nothing and begins with index 0.
    for (std::size_t k = 0; k < std::size(kCalls); ++k) {
        if (ctx->pc == kCalls[k].address + 8) next = k + 1;
    }
    for (std::size_t k = next; k < std::size(kCalls); ++k) {
        enterDelaySlot(ctx, kCalls[k].address);
        leaveDelaySlot(ctx);
        // On a false result the loop position is simply dropped; pc is enough to find it again at
        // the next entry.
        if (!jal(rdram, ctx, runtime, kCalls[k].address, kCalls[k].target, kCalls[k].function)) return;
    }
    // j part_init_more: a jump into another function, which never returns.
    enterDelaySlot(ctx, 0x10F038u);
    leaveDelaySlot(ctx);
    // The target 0x10F0C0 is part_init_more, found by address through the table. A return address
    // of 0 is passed because a plain jump links none.
    runtime->dispatchGuestBranch(rdram, ctx, 0x10F0C0u, 0x10F038u, 0, PS2Runtime::GuestBranchKind::DirectJump, "J");
}

// The starts of the parts added after the first seven, then the frame loop.
void part_init_more_0x10f0c0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // 0x10F0C8 is the return address of the one call here. An entry there means the mpeg part has
    // already started, so the function goes directly to the jump.
    if (ctx->pc != 0x10F0C8u) {
        enterDelaySlot(ctx, 0x10F0C0u);
        leaveDelaySlot(ctx);
        if (!jal(rdram, ctx, runtime, 0x10F0C0u, 0x180000u, &part_mpeg_init_0x180000)) return;
    }
    // j frame_loop: a jump into another function, which never returns.
    enterDelaySlot(ctx, 0x10F0C8u);
    leaveDelaySlot(ctx);
    runtime->dispatchGuestBranch(rdram, ctx, 0x1002BCu, 0x10F0C8u, 0, PS2Runtime::GuestBranchKind::DirectJump, "J");
}

// Calls the frame hooks of seven parts in a fixed order and returns to frame_loop. The vu0 part
// does not appear, as it has no hook.
void frame_parts_0x10f040(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    struct Call {
        uint32_t address;
        uint32_t target;
        TranslatedFunction function;
    };
    // As in part_init, address + 8 is each call's resume point, so each of those addresses needs
    // an entry in the table below.
    static constexpr Call kCalls[] = {
        {0x10F060u, 0x181000u, &part_mpeg_frame_0x181000},
        {0x10F068u, 0x111000u, &part_picture_frame_0x111000}, {0x10F070u, 0x151000u, &part_movie_frame_0x151000},
        {0x10F078u, 0x161000u, &part_input_frame_0x161000},   {0x10F080u, 0x131000u, &part_disc_frame_0x131000},
        {0x10F088u, 0x141000u, &part_sound_frame_0x141000},   {0x10F090u, 0x121000u, &part_iop_frame_0x121000},
    };
    std::size_t next = 0;
    // An entry at 0x10F098, after the last hook, gives next = 7. The call loop then does nothing
    // and just the epilogue runs.
    for (std::size_t k = 0; k < std::size(kCalls); ++k) {
        if (ctx->pc == kCalls[k].address + 8) next = k + 1;
    }
    // The frame is built on a fresh entry alone. On a resume sp is already lowered and ra holds a
    // return address inside this function, so repeating these steps would lose the way back to
    // frame_loop.
    if (next == 0) {
        setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
        sw(rdram, ctx, runtime, 0x10F044u, gpr32(ctx, sp), gpr32(ctx, ra));
        // 0x10F048..0x10F05C: nops (the picture part draws every frame).
    }
    for (std::size_t k = next; k < std::size(kCalls); ++k) {
        enterDelaySlot(ctx, kCalls[k].address);
        leaveDelaySlot(ctx);
        if (!jal(rdram, ctx, runtime, kCalls[k].address, kCalls[k].target, kCalls[k].function)) return;
    }
    // Each hook call has overwritten ra, so the caller's address is read back from the stack
    // before the delay slot releases the frame.
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x10F098u, gpr32(ctx, sp)));
    enterDelaySlot(ctx, 0x10F09Cu);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

namespace {

// Each function enters at its start and at each of its resume points.
const PS2FunctionTableEntry kGeneratedFunctionTableEntries[] = {
    {sampleSlot(0x100008u), &_start_0x100008},
    {sampleSlot(0x100020u), &_start_0x100008},
    {sampleSlot(0x100040u), &_start_0x100008},
    {sampleSlot(0x10004Cu), &_start_0x100008},
    {sampleSlot(0x100060u), &_start_0x100008},
    {sampleSlot(0x100078u), &_start_0x100008},
    {sampleSlot(0x100084u), &_start_0x100008},
    {sampleSlot(0x1000A0u), &_start_0x100008},
    {sampleSlot(0x1000ACu), &_start_0x100008},
    {sampleSlot(0x1000C4u), &_start_0x100008},
    {sampleSlot(0x1000C8u), &_start_0x100008},
    {sampleSlot(0x1000DCu), &_start_0x100008},
    {sampleSlot(0x10010Cu), &_start_0x100008},
    {sampleSlot(0x100114u), &worker_0x100114},
    {sampleSlot(0x100120u), &worker_0x100114},
    {sampleSlot(0x100130u), &worker_0x100114},
    {sampleSlot(0x100138u), &vblank_handler_0x100138},
    {sampleSlot(0x10014Cu), &alarm_handler_0x10014c},
    {sampleSlot(0x10015Cu), &sample_main_0x10015c},
    {sampleSlot(0x100170u), &sample_main_0x10015c},
    {sampleSlot(0x100180u), &sample_main_0x10015c},
    {sampleSlot(0x100190u), &sum_words_0x100190},
    {sampleSlot(0x100194u), &sum_words_0x100190},
    {sampleSlot(0x1001B0u), &dma_demo_0x1001b0},
    {sampleSlot(0x1001D4u), &dma_demo_0x1001b0},
    {sampleSlot(0x1001E0u), &dma_demo_0x1001b0},
    {sampleSlot(0x1001FCu), &dma_demo_0x1001b0},
    {sampleSlot(0x100208u), &dma_demo_0x1001b0},
    {sampleSlot(0x100214u), &dma_demo_0x1001b0},
    {sampleSlot(0x100270u), &dma_demo_0x1001b0},
    {sampleSlot(0x100294u), &dmac_handler_0x100294},
    {sampleSlot(0x1002A8u), &gs_handler_0x1002a8},
    {sampleSlot(0x1002BCu), &frame_loop_0x1002bc},
    {sampleSlot(0x1002D0u), &frame_loop_0x1002bc},
    {sampleSlot(0x1002E4u), &frame_loop_0x1002bc},
    {sampleSlot(0x100304u), &frame_loop_0x1002bc},
    {sampleSlot(0x100324u), &clib_demo_0x100324},
    {sampleSlot(0x100334u), &clib_demo_0x100324},
    {sampleSlot(0x100350u), &clib_demo_0x100324},
    {sampleSlot(0x100364u), &clib_demo_0x100324},
    {sampleSlot(0x100370u), &clib_demo_0x100324},
    {sampleSlot(0x10037Cu), &clib_demo_0x100324},
    {sampleSlot(0x100388u), &clib_demo_0x100324},
    {sampleSlot(0x100394u), &clib_demo_0x100324},
    {sampleSlot(0x1003A4u), &clib_demo_0x100324},
    {sampleSlot(0x1003B4u), &clib_demo_0x100324},
    {sampleSlot(0x1003C8u), &printf_0x1003c8},
    {sampleSlot(0x1003D0u), &sprintf_0x1003d0},
    {sampleSlot(0x1003D8u), &memcpy_0x1003d8},
    {sampleSlot(0x1003E0u), &strlen_0x1003e0},
    {sampleSlot(0x1003E8u), &malloc_0x1003e8},
    {sampleSlot(0x1003F0u), &free_0x1003f0},
    {sampleSlot(0x1003F8u), &sin_0x1003f8},
    {sampleSlot(0x100400u), &__divdi3_0x100400},
    {sampleSlot(0x100408u), &exit_0x100408},
    {sampleSlot(0x100410u), &vu0_demo_0x100410},
    {sampleSlot(0x10041Cu), &vu0_demo_0x100410},
    {sampleSlot(0x10042Cu), &vu0_demo_0x100410},
    {sampleSlot(0x10043Cu), &vu0_demo_0x100410},
    {sampleSlot(0x100450u), &vu0_demo_0x100410},
    {sampleSlot(0x100480u), &vu0_demo_0x100410},
    {sampleSlot(0x100490u), &vu0_demo_0x100410},
    {sampleSlot(0x1004A0u), &vu0_demo_0x100410},
    {sampleSlot(0x1004B8u), &vu0_demo_0x100410},
    {sampleSlot(0x1004D0u), &vu0_demo_0x100410},
    {sampleSlot(0x1004E8u), &vu0_demo_0x100410},
    {sampleSlot(0x100530u), &vu0_demo_0x100410},
    {sampleSlot(0x100550u), &sceVu0UnitMatrix_0x100550},
    {sampleSlot(0x100558u), &sceVu0RotMatrix_0x100558},
    {sampleSlot(0x100560u), &sceVu0TransMatrix_0x100560},
    {sampleSlot(0x100568u), &sceVu0CameraMatrix_0x100568},
    {sampleSlot(0x100570u), &sceVu0ViewScreenMatrix_0x100570},
    {sampleSlot(0x100578u), &sceVu0MulMatrix_0x100578},
    {sampleSlot(0x100580u), &sceVu0RotTransPersN_0x100580},
    {sampleSlot(0x100588u), &sceVu0ClipAll_0x100588},
    {sampleSlot(0x10F000u), &part_init_0x10f000},
    {sampleSlot(0x10F008u), &part_init_0x10f000},
    {sampleSlot(0x10F010u), &part_init_0x10f000},
    {sampleSlot(0x10F018u), &part_init_0x10f000},
    {sampleSlot(0x10F020u), &part_init_0x10f000},
    {sampleSlot(0x10F028u), &part_init_0x10f000},
    {sampleSlot(0x10F030u), &part_init_0x10f000},
    {sampleSlot(0x10F038u), &part_init_0x10f000},
    {sampleSlot(0x10F040u), &frame_parts_0x10f040},
    {sampleSlot(0x10F068u), &frame_parts_0x10f040},
    {sampleSlot(0x10F0C0u), &part_init_more_0x10f0c0},
    {sampleSlot(0x10F0C8u), &part_init_more_0x10f0c0},
    {sampleSlot(0x10F070u), &frame_parts_0x10f040},
    {sampleSlot(0x10F078u), &frame_parts_0x10f040},
    {sampleSlot(0x10F080u), &frame_parts_0x10f040},
    {sampleSlot(0x10F088u), &frame_parts_0x10f040},
    {sampleSlot(0x10F090u), &frame_parts_0x10f040},
    {sampleSlot(0x10F098u), &frame_parts_0x10f040},
};

// The initializer registers this file's functions during static initialization; the constant
// itself just gives that call a place to run.
const bool kTableFilled = [] {
    ps2FillFunctionTable(kGeneratedFunctionTableEntries,
                         sizeof(kGeneratedFunctionTableEntries) / sizeof(kGeneratedFunctionTableEntries[0]));
    return true;
}();

}  // namespace
