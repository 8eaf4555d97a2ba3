// Translated functions of the sample title's vu0 part (part_vu0.S).
#include "sample_parts.h"

using namespace guest_kit;

// Sends a DMA chain to VIF0, waits for it to end, then copies a word of VU0 data memory to
// 0x178000 for inspection.
void part_vu0_init_0x170000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x17001Cu: goto wait_vif0;
        default: break;
    }
    setGpr32(ctx, t6, 0x10000000u);
    setGpr32(ctx, t6, gpr32(ctx, t6) | 0x8000u);
    setGpr32(ctx, t7, 0x00170000u);
    setGpr32(ctx, t7, gpr32(ctx, t7) | 0x8100u);
    // The tag address 0x178100 must be in place before D0_CHCR is written, since that store sets
    // the start bit 0x100 and begins the chain.
    sw(rdram, ctx, runtime, 0x170010u, gpr32(ctx, t6) + 48, gpr32(ctx, t7));  // D0_TADR
    setGpr32(ctx, t5, 0x105);
    sw(rdram, ctx, runtime, 0x170018u, gpr32(ctx, t6), gpr32(ctx, t5));  // D0_CHCR
wait_vif0:
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x17001Cu, gpr32(ctx, t6)));
    setGpr32(ctx, t5, gpr32(ctx, t5) & 0x100u);
    {
        const bool taken = gpr32(ctx, t5) != 0;
        enterDelaySlot(ctx, 0x170024u);
        leaveDelaySlot(ctx);
        if (taken) {
            // t6 still holds the channel's base in the context, so a resume at 0x17001C goes on
            // polling without starting the transfer again.
            if (backEdge(ctx, runtime, 0x17001Cu)) return;
            goto wait_vif0;
        }
    }
    setGpr32(ctx, t6, 0x11000000u);
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x170030u, gpr32(ctx, t6) + 0x4020));  // VU0 data memory
    setGpr32(ctx, t7, 0x00170000u);
    setGpr32(ctx, t7, gpr32(ctx, t7) | 0x8000u);
    sw(rdram, ctx, runtime, 0x17003Cu, gpr32(ctx, t7), gpr32(ctx, t5));
    // This marker is stored at 0x178004 after the VU0 word, so finding it there means the wait
    // ended and the copy was made.
    setGpr32(ctx, t5, 0x7E0);
    // jr ra; sw t5, 4(t7) in the delay slot
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x170044u);
    sw(rdram, ctx, runtime, 0x170048u, gpr32(ctx, t7) + 4, gpr32(ctx, t5));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x170000u), &part_vu0_init_0x170000},
    {sampleSlot(0x17001Cu), &part_vu0_init_0x170000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
