// Translated functions of the sample title's movie part (part_movie.S).
#include "sample_parts.h"

using namespace guest_kit;

void packet_logged_0x150400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchFile_0x150800(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStInit_0x150808(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStart_0x150810(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddStrCallback_0x150818(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStRead_0x150820(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDemuxPssRing_0x150828(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

// The part's data, held in s0.
uint32_t data(const R5900Context* ctx, uint32_t offset) { return gpr32(ctx, s0) + offset; }

}  // namespace

void part_movie_init_0x150000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x150020u: goto after_search;
        case 0x150044u: goto after_st_init;
        case 0x150054u: goto after_st_start;
        case 0x150074u: goto after_video_callback;
        case 0x150090u: goto after_audio_callback;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x150004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x150008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x158000u);
    setGpr32(ctx, a0, data(ctx, 0x40));
    enterDelaySlot(ctx, 0x150018u);
    setGpr32(ctx, a1, data(ctx, 0x80));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x150018u, 0x150800u, &sceCdSearchFile_0x150800)) return;
after_search:
    sw(rdram, ctx, runtime, 0x150020u, data(ctx, 4), gpr32(ctx, v0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x150024u, data(ctx, 0x40)));
    sw(rdram, ctx, runtime, 0x150028u, data(ctx, 0x28), gpr32(ctx, t0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x15002Cu, data(ctx, 0x44)));
    sw(rdram, ctx, runtime, 0x150030u, data(ctx, 0x2C), gpr32(ctx, t0));
    setGpr32(ctx, a0, 64);
    setGpr32(ctx, a1, 4);
    enterDelaySlot(ctx, 0x15003Cu);
    setGpr32(ctx, a2, 0x01470000u);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x15003Cu, 0x150808u, &sceCdStInit_0x150808)) return;
after_st_init:
    sw(rdram, ctx, runtime, 0x150044u, data(ctx, 8), gpr32(ctx, v0));
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x150048u, data(ctx, 0x28)));
    enterDelaySlot(ctx, 0x15004Cu);
    setGpr32(ctx, a1, data(ctx, 0x30));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x15004Cu, 0x150810u, &sceCdStStart_0x150810)) return;
after_st_start:
    sw(rdram, ctx, runtime, 0x150054u, data(ctx, 12), gpr32(ctx, v0));
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, 0x150400u);
    enterDelaySlot(ctx, 0x15006Cu);
    setGpr32(ctx, t0, 0x56);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x15006Cu, 0x150818u, &sceMpegAddStrCallback_0x150818)) return;
after_video_callback:
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, 1);
    setGpr32(ctx, a2, 0);
    setGpr32(ctx, a3, 0x150400u);
    enterDelaySlot(ctx, 0x150088u);
    setGpr32(ctx, t0, 0x41);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x150088u, 0x150818u, &sceMpegAddStrCallback_0x150818)) return;
after_audio_callback:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x150090u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x150094u, gpr32(ctx, sp) + 4));
    enterDelaySlot(ctx, 0x150098u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

void packet_logged_0x150400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, 0x158000u);
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x150408u, gpr32(ctx, t0) + 0x10));
    setGpr32(ctx, t2, gpr32(ctx, t1) < 4096u ? 1 : 0);
    const bool full = gpr32(ctx, t2) == 0;
    enterDelaySlot(ctx, 0x150410u);
    setGpr32(ctx, t3, gpr32(ctx, t1) << 4);
    leaveDelaySlot(ctx);
    if (!full) {
        setGpr32(ctx, t4, 0x01400000u);
        setGpr32(ctx, t3, gpr32(ctx, t3) + gpr32(ctx, t4));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150420u, gpr32(ctx, a1)));
        sw(rdram, ctx, runtime, 0x150424u, gpr32(ctx, t3), gpr32(ctx, t5));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150428u, gpr32(ctx, a1) + 12));
        sw(rdram, ctx, runtime, 0x15042Cu, gpr32(ctx, t3) + 4, gpr32(ctx, t5));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150430u, gpr32(ctx, a1) + 16));
        sw(rdram, ctx, runtime, 0x150434u, gpr32(ctx, t3) + 8, gpr32(ctx, t5));
        sw(rdram, ctx, runtime, 0x150438u, gpr32(ctx, t3) + 12, gpr32(ctx, a2));
        setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
        sw(rdram, ctx, runtime, 0x150440u, gpr32(ctx, t0) + 0x10, gpr32(ctx, t1));
    }
    enterDelaySlot(ctx, 0x150444u);
    setGpr32(ctx, v0, 1);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

SAMPLE_FORWARDER(sceCdSearchFile, 0x150800)
SAMPLE_FORWARDER(sceCdStInit, 0x150808)
SAMPLE_FORWARDER(sceCdStStart, 0x150810)
SAMPLE_FORWARDER(sceMpegAddStrCallback, 0x150818)
SAMPLE_FORWARDER(sceCdStRead, 0x150820)
SAMPLE_FORWARDER(sceMpegDemuxPssRing, 0x150828)

void part_movie_frame_0x151000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x151034u: goto after_read;
        case 0x15105Cu: goto after_demux;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x151004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x151008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x158000u);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x151014u, data(ctx, 0)));
    if (gpr32(ctx, t0) != 0) goto frame_out;
    setGpr32(ctx, a0, 16);
    setGpr32(ctx, a1, 0x01480000u);
    setGpr32(ctx, a2, 0);
    enterDelaySlot(ctx, 0x15102Cu);
    setGpr32(ctx, a3, data(ctx, 0x20));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x15102Cu, 0x150820u, &sceCdStRead_0x150820)) return;
after_read: {
    const bool idle = gpr32(ctx, v0) == 0;
    enterDelaySlot(ctx, 0x151034u);
    setGpr32(ctx, a2, gpr32(ctx, v0) << 11);
    leaveDelaySlot(ctx);
    if (idle) goto frame_idle;
}
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15103Cu, data(ctx, 0x18)));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, v0));
    sw(rdram, ctx, runtime, 0x151044u, data(ctx, 0x18), gpr32(ctx, t1));
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, 0x01480000u);
    setGpr32(ctx, a3, 0x01480000u);
    enterDelaySlot(ctx, 0x151054u);
    setGpr32(ctx, t0, gpr32(ctx, a2));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x151054u, 0x150828u, &sceMpegDemuxPssRing_0x150828)) return;
after_demux:
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15105Cu, data(ctx, 0x1C)));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, v0));
    sw(rdram, ctx, runtime, 0x151064u, data(ctx, 0x1C), gpr32(ctx, t1));
    goto frame_out;
frame_idle: {
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x151070u, data(ctx, 0x18)));
    setGpr32(ctx, t1, gpr32(ctx, t1) << 11);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x151078u, data(ctx, 0x2C)));
    setGpr32(ctx, t3, gpr32(ctx, t1) < gpr32(ctx, t2) ? 1 : 0);
    const bool more = gpr32(ctx, t3) != 0;
    enterDelaySlot(ctx, 0x151080u);
    setGpr32(ctx, t4, 0x4D0F);
    leaveDelaySlot(ctx);
    if (more) goto frame_out;
    sw(rdram, ctx, runtime, 0x151088u, data(ctx, 0), gpr32(ctx, t4));
}
frame_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x15108Cu, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x151090u, gpr32(ctx, sp) + 4));
    enterDelaySlot(ctx, 0x151094u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x150000u), &part_movie_init_0x150000},
    {sampleSlot(0x150400u), &packet_logged_0x150400},
    {sampleSlot(0x150800u), &sceCdSearchFile_0x150800},
    {sampleSlot(0x150808u), &sceCdStInit_0x150808},
    {sampleSlot(0x150810u), &sceCdStStart_0x150810},
    {sampleSlot(0x150818u), &sceMpegAddStrCallback_0x150818},
    {sampleSlot(0x150820u), &sceCdStRead_0x150820},
    {sampleSlot(0x150828u), &sceMpegDemuxPssRing_0x150828},
    {sampleSlot(0x151000u), &part_movie_frame_0x151000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
