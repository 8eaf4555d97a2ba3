// Translated functions of the sample title's input part (part_input.S).
#include "sample_parts.h"

using namespace guest_kit;

void scePad2Init_0x160100(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePad2CreateSocket_0x160108(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scePad2Read_0x160110(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void part_input_init_0x160000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x160010u: goto after_init;
        case 0x16001Cu: goto after_socket;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    sw(rdram, ctx, runtime, 0x160004u, gpr32(ctx, sp), gpr32(ctx, ra));
    enterDelaySlot(ctx, 0x160008u);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x160008u, 0x160100u, &scePad2Init_0x160100)) return;
after_init:
    setGpr32(ctx, a0, 0x00160000u);
    enterDelaySlot(ctx, 0x160014u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | 0x8010u);  // the socket parameters
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x160014u, 0x160108u, &scePad2CreateSocket_0x160108)) return;
after_socket:
    setGpr32(ctx, t0, 0x00160000u);
    setGpr32(ctx, t0, gpr32(ctx, t0) | 0x8000u);
    sw(rdram, ctx, runtime, 0x160024u, gpr32(ctx, t0) + 12, gpr32(ctx, v0));  // the socket
    setGpr32(ctx, t1, 1u);
    sw(rdram, ctx, runtime, 0x16002Cu, gpr32(ctx, t0), gpr32(ctx, t1));  // ready
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x160030u, gpr32(ctx, sp)));
    enterDelaySlot(ctx, 0x160034u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16u);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

SAMPLE_FORWARDER(scePad2Init, 0x160100)
SAMPLE_FORWARDER(scePad2CreateSocket, 0x160108)
SAMPLE_FORWARDER(scePad2Read, 0x160110)

void part_input_frame_0x161000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x16101Cu: goto after_read;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    sw(rdram, ctx, runtime, 0x161004u, gpr32(ctx, sp), gpr32(ctx, ra));
    setGpr32(ctx, t0, 0x00160000u);
    setGpr32(ctx, t0, gpr32(ctx, t0) | 0x8000u);
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x161010u, gpr32(ctx, t0) + 12));  // the socket
    enterDelaySlot(ctx, 0x161014u);
    setGpr32(ctx, a1, 0x01500000u);  // the read record
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x161014u, 0x160110u, &scePad2Read_0x160110)) return;
after_read:
    setGpr32(ctx, t0, 0x00160000u);
    setGpr32(ctx, t0, gpr32(ctx, t0) | 0x8000u);
    sw(rdram, ctx, runtime, 0x161024u, gpr32(ctx, t0) + 32, gpr32(ctx, v0));  // the read's result
    setGpr32(ctx, t1, 0x01500000u);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x16102Cu, gpr32(ctx, t1)));
    setGpr32(ctx, t2, gpr32(ctx, t2) & 0xFFFFu);
    sw(rdram, ctx, runtime, 0x161034u, gpr32(ctx, t0) + 4, gpr32(ctx, t2));  // the button word
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x161038u, gpr32(ctx, t0) + 8));
    setGpr32(ctx, t3, gpr32(ctx, t3) + 1u);
    sw(rdram, ctx, runtime, 0x161040u, gpr32(ctx, t0) + 8, gpr32(ctx, t3));  // frames read
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x161044u, gpr32(ctx, sp)));
    enterDelaySlot(ctx, 0x161048u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16u);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x160000u), &part_input_init_0x160000},
    {sampleSlot(0x160100u), &scePad2Init_0x160100},
    {sampleSlot(0x160108u), &scePad2CreateSocket_0x160108},
    {sampleSlot(0x160110u), &scePad2Read_0x160110},
    {sampleSlot(0x161000u), &part_input_frame_0x161000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
