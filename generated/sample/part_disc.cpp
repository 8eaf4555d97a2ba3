// Translated functions of the sample title's disc part (part_disc.S).
#include "sample_parts.h"

using namespace guest_kit;

void mc_sync_0x130700(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdInit_0x130800(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchFile_0x130808(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRead_0x130810(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcInit_0x130818(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcGetDir_0x130820(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcSync_0x130828(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcOpen_0x130830(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcWrite_0x130838(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcClose_0x130840(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMcRead_0x130848(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

// The part's data, held in s0.
uint32_t data(const R5900Context* ctx, uint32_t offset) { return gpr32(ctx, s0) + offset; }

// A card call: its arguments as the guest sets them (the last in the delay slot), then the call.
bool callAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t at, uint32_t target, TranslatedFunction fn) {
    return jal(rdram, ctx, runtime, at, target, fn);
}

}  // namespace

void part_disc_init_0x130000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x13001Cu: goto after_init;
        case 0x13002Cu: goto after_search;
        case 0x130050u: goto after_read;
        case 0x130060u: goto sum_loop;
        case 0x130088u: goto after_mc_init;
        case 0x1300A4u: goto after_dir_before;
        case 0x1300ACu: goto after_sync_dir_before;
        case 0x1300C4u: goto after_open;
        case 0x1300CCu: goto after_sync_open;
        case 0x1300E0u: goto after_write;
        case 0x1300E8u: goto after_sync_write;
        case 0x1300F4u: goto after_close;
        case 0x1300FCu: goto after_sync_close;
        case 0x130114u: goto after_open_read;
        case 0x13011Cu: goto after_sync_open_read;
        case 0x130130u: goto after_read_back;
        case 0x130138u: goto after_sync_read_back;
        case 0x130144u: goto after_close_read;
        case 0x13014Cu: goto after_sync_close_read;
        case 0x13016Cu: goto after_dir_after;
        case 0x130174u: goto after_sync_dir_after;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 32);
    sw(rdram, ctx, runtime, 0x130004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x130008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x138000u);
    enterDelaySlot(ctx, 0x130014u);
    setGpr32(ctx, a0, 0);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x130014u, 0x130800u, &sceCdInit_0x130800)) return;
after_init:
    sw(rdram, ctx, runtime, 0x13001Cu, data(ctx, 4), gpr32(ctx, v0));
    setGpr32(ctx, a0, data(ctx, 0x40));
    enterDelaySlot(ctx, 0x130024u);
    setGpr32(ctx, a1, data(ctx, 0x80));
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x130024u, 0x130808u, &sceCdSearchFile_0x130808)) return;
after_search:
    sw(rdram, ctx, runtime, 0x13002Cu, data(ctx, 8), gpr32(ctx, v0));
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x130030u, data(ctx, 0x40)));
    sw(rdram, ctx, runtime, 0x130034u, data(ctx, 0x18), gpr32(ctx, a0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x130038u, data(ctx, 0x44)));
    sw(rdram, ctx, runtime, 0x13003Cu, data(ctx, 0x14), gpr32(ctx, t0));
    setGpr32(ctx, a1, 1);
    setGpr32(ctx, a2, 0x01200000u);
    enterDelaySlot(ctx, 0x130048u);
    setGpr32(ctx, a3, 0);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x130048u, 0x130810u, &sceCdRead_0x130810)) return;
after_read:
    sw(rdram, ctx, runtime, 0x130050u, data(ctx, 12), gpr32(ctx, v0));
    setGpr32(ctx, t1, 0x01200000u);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x130058u, data(ctx, 0x14)));
    setGpr32(ctx, t3, 0);
sum_loop:
    if (gpr32(ctx, t2) != 0) {
        setGpr32(ctx, t4, rdram[gpr32(ctx, t1) & kPs2MainMemoryMask]);
        setGpr32(ctx, t3, gpr32(ctx, t3) + gpr32(ctx, t4));
        setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
        setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
        if (backEdge(ctx, runtime, 0x130060u)) return;
        goto sum_loop;
    }
    sw(rdram, ctx, runtime, 0x13007Cu, data(ctx, 16), gpr32(ctx, t3));
    if (!callAt(rdram, ctx, runtime, 0x130080u, 0x130818u, &sceMcInit_0x130818)) return;
after_mc_init:
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, data(ctx, 0xA0));
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 4);
    enterDelaySlot(ctx, 0x13009Cu);
    setGpr32(ctx, t1, data(ctx, 0x200));
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x13009Cu, 0x130820u, &sceMcGetDir_0x130820)) return;
after_dir_before:
    if (!callAt(rdram, ctx, runtime, 0x1300A4u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_dir_before:
    sw(rdram, ctx, runtime, 0x1300ACu, data(ctx, 0x20), gpr32(ctx, v0));
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, data(ctx, 0xA0));
    enterDelaySlot(ctx, 0x1300BCu);
    setGpr32(ctx, a3, 0x603);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x1300BCu, 0x130830u, &sceMcOpen_0x130830)) return;
after_open:
    if (!callAt(rdram, ctx, runtime, 0x1300C4u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_open:
    sw(rdram, ctx, runtime, 0x1300CCu, data(ctx, 0x24), gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, v0));
    setGpr32(ctx, a1, data(ctx, 0xC0));
    enterDelaySlot(ctx, 0x1300D8u);
    setGpr32(ctx, a2, 48);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x1300D8u, 0x130838u, &sceMcWrite_0x130838)) return;
after_write:
    if (!callAt(rdram, ctx, runtime, 0x1300E0u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_write:
    sw(rdram, ctx, runtime, 0x1300E8u, data(ctx, 0x28), gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x1300ECu);
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x1300F0u, data(ctx, 0x24)));
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x1300ECu, 0x130840u, &sceMcClose_0x130840)) return;
after_close:
    if (!callAt(rdram, ctx, runtime, 0x1300F4u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_close:
    sw(rdram, ctx, runtime, 0x1300FCu, data(ctx, 0x2C), gpr32(ctx, v0));
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, data(ctx, 0xA0));
    enterDelaySlot(ctx, 0x13010Cu);
    setGpr32(ctx, a3, 1);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x13010Cu, 0x130830u, &sceMcOpen_0x130830)) return;
after_open_read:
    if (!callAt(rdram, ctx, runtime, 0x130114u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_open_read:
    sw(rdram, ctx, runtime, 0x13011Cu, data(ctx, 0x30), gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, v0));
    setGpr32(ctx, a1, data(ctx, 0x100));
    enterDelaySlot(ctx, 0x130128u);
    setGpr32(ctx, a2, 64);
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x130128u, 0x130848u, &sceMcRead_0x130848)) return;
after_read_back:
    if (!callAt(rdram, ctx, runtime, 0x130130u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_read_back:
    sw(rdram, ctx, runtime, 0x130138u, data(ctx, 0x34), gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x13013Cu);
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x130140u, data(ctx, 0x30)));
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x13013Cu, 0x130840u, &sceMcClose_0x130840)) return;
after_close_read:
    if (!callAt(rdram, ctx, runtime, 0x130144u, 0x130700u, &mc_sync_0x130700)) return;
after_sync_close_read:
    sw(rdram, ctx, runtime, 0x13014Cu, data(ctx, 0x38), gpr32(ctx, v0));
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, data(ctx, 0xA0));
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 4);
    enterDelaySlot(ctx, 0x130164u);
    setGpr32(ctx, t1, data(ctx, 0x200));
    leaveDelaySlot(ctx);
    if (!callAt(rdram, ctx, runtime, 0x130164u, 0x130820u, &sceMcGetDir_0x130820)) return;
after_dir_after:
    if (!callAt(rdram, ctx, runtime, 0x13016Cu, 0x130700u, &mc_sync_0x130700)) return;
after_sync_dir_after:
    sw(rdram, ctx, runtime, 0x130174u, data(ctx, 0x3C), gpr32(ctx, v0));
    setGpr32(ctx, t0, 0xD15Cu);
    sw(rdram, ctx, runtime, 0x13017Cu, data(ctx, 0), gpr32(ctx, t0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x130180u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x130184u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
    jrRa(ctx);
}

void mc_sync_0x130700(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x130718u: goto after_sync;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x130704u, gpr32(ctx, sp), gpr32(ctx, ra));
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, data(ctx, 0x60));
    enterDelaySlot(ctx, 0x130710u);
    setGpr32(ctx, a2, data(ctx, 0x64));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x130710u, 0x130828u, &sceMcSync_0x130828)) return;
after_sync:
    setGpr32(ctx, v0, lw(rdram, ctx, runtime, 0x130718u, data(ctx, 0x64)));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x13071Cu, gpr32(ctx, sp)));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

SAMPLE_FORWARDER(sceCdInit, 0x130800)
SAMPLE_FORWARDER(sceCdSearchFile, 0x130808)
SAMPLE_FORWARDER(sceCdRead, 0x130810)
SAMPLE_FORWARDER(sceMcInit, 0x130818)
SAMPLE_FORWARDER(sceMcGetDir, 0x130820)
SAMPLE_FORWARDER(sceMcSync, 0x130828)
SAMPLE_FORWARDER(sceMcOpen, 0x130830)
SAMPLE_FORWARDER(sceMcWrite, 0x130838)
SAMPLE_FORWARDER(sceMcClose, 0x130840)
SAMPLE_FORWARDER(sceMcRead, 0x130848)

void part_disc_frame_0x131000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x130000u), &part_disc_init_0x130000},
    {sampleSlot(0x13001Cu), &part_disc_init_0x130000},
    {sampleSlot(0x13002Cu), &part_disc_init_0x130000},
    {sampleSlot(0x130050u), &part_disc_init_0x130000},
    {sampleSlot(0x130060u), &part_disc_init_0x130000},
    {sampleSlot(0x130088u), &part_disc_init_0x130000},
    {sampleSlot(0x1300A4u), &part_disc_init_0x130000},
    {sampleSlot(0x1300ACu), &part_disc_init_0x130000},
    {sampleSlot(0x1300C4u), &part_disc_init_0x130000},
    {sampleSlot(0x1300CCu), &part_disc_init_0x130000},
    {sampleSlot(0x1300E0u), &part_disc_init_0x130000},
    {sampleSlot(0x1300E8u), &part_disc_init_0x130000},
    {sampleSlot(0x1300F4u), &part_disc_init_0x130000},
    {sampleSlot(0x1300FCu), &part_disc_init_0x130000},
    {sampleSlot(0x130114u), &part_disc_init_0x130000},
    {sampleSlot(0x13011Cu), &part_disc_init_0x130000},
    {sampleSlot(0x130130u), &part_disc_init_0x130000},
    {sampleSlot(0x130138u), &part_disc_init_0x130000},
    {sampleSlot(0x130144u), &part_disc_init_0x130000},
    {sampleSlot(0x13014Cu), &part_disc_init_0x130000},
    {sampleSlot(0x13016Cu), &part_disc_init_0x130000},
    {sampleSlot(0x130174u), &part_disc_init_0x130000},
    {sampleSlot(0x130700u), &mc_sync_0x130700},
    {sampleSlot(0x130718u), &mc_sync_0x130700},
    {sampleSlot(0x130800u), &sceCdInit_0x130800},
    {sampleSlot(0x130808u), &sceCdSearchFile_0x130808},
    {sampleSlot(0x130810u), &sceCdRead_0x130810},
    {sampleSlot(0x130818u), &sceMcInit_0x130818},
    {sampleSlot(0x130820u), &sceMcGetDir_0x130820},
    {sampleSlot(0x130828u), &sceMcSync_0x130828},
    {sampleSlot(0x130830u), &sceMcOpen_0x130830},
    {sampleSlot(0x130838u), &sceMcWrite_0x130838},
    {sampleSlot(0x130840u), &sceMcClose_0x130840},
    {sampleSlot(0x130848u), &sceMcRead_0x130848},
    {sampleSlot(0x131000u), &part_disc_frame_0x131000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
