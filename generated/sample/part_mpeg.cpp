// Translated functions of the sample title's native MPEG part (part_mpeg.S).
#include "sample_parts.h"

using namespace guest_kit;

// Decodes MPEG video on an emulated PS2, with two guest routines sharing one data block at
// 0x188000. The init routine creates and starts a thread. reader_0x180100 decodes one picture from
// a file read whole, then opens a second file as a disc stream and decodes and uploads its
// pictures until the decoder reports the end. part_mpeg_frame_0x181000 feeds that decoder with
// sectors once the reader has set the word at 0x1C. Guest registers and memory hold the state, so
// a routine can return midway and be entered again at the address in ctx->pc.
void reader_0x180100(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceIpuInit_0x180800(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncV_0x180808(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegInit_0x180810(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegCreate_0x180818(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchFile_0x180820(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRead_0x180828(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSync_0x180830(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddBs_0x180838(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegGetPicture_0x180840(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDelete_0x180848(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStInit_0x180850(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStart_0x180858(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecLoadImage_0x180860(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegIsEnd_0x180868(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStRead_0x180870(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDemuxPss_0x180878(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStop_0x180880(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

// The part's data, held in s0.
uint32_t data(const R5900Context* ctx, uint32_t offset) { return gpr32(ctx, s0) + offset; }

// One JAL to a forwarder at `call` with the delay slot's work done before it; false: return now.
template <typename Slot>
bool call(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t target,
          TranslatedFunction function, Slot slot) {
    // On MIPS the instruction after a JAL runs before the callee's first one, so an argument set
    // in the slot must be in its register before jal() starts the callee. The slot's work is
    // bracketed with the JAL's own address, not the slot's.
    enterDelaySlot(ctx, address);
    slot();
    leaveDelaySlot(ctx);
    return jal(rdram, ctx, runtime, address, target, function);
}

// For a JAL whose delay slot changes nothing; call() still brackets the empty slot, so all calls
// take the same path.
constexpr auto kNoSlot = [] {};

}  // namespace

void part_mpeg_init_0x180000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A resume address is the call's address plus 8 for a JAL (0x180008 gives 0x180010), because
    // the delay slot is skipped, and plus 4 for a syscall (0x18001C gives 0x180020). A pc without
    // a case runs from the top, prologue included, so a new resume point needs both a case here
    // and an entry in kEntries.
    switch (ctx->pc) {
        case 0x180010u: goto after_ipu;
        case 0x180020u: goto after_create;
        case 0x180038u: goto after_start;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x180004u, gpr32(ctx, sp), gpr32(ctx, ra));
    if (!call(rdram, ctx, runtime, 0x180008u, 0x180800u, &sceIpuInit_0x180800, kNoSlot)) return;
after_ipu:
    // The thread's parameter block lies at offset 0x200 of the shared data. CreateThread takes its
    // address in a0 and leaves the new thread's id in v0.
    setGpr32(ctx, a0, 0x188200u);
    setGpr32(ctx, v1, 32);  // CreateThread
    syscallAt(rdram, ctx, runtime, 0x18001Cu);
after_create:
    setGpr32(ctx, t0, 0x190000u);
    // 0x190000 - 0x7F20 is 0x1880E0, offset 0xE0 of the shared data. The id has to be saved and
    // moved to a0 before v0 is used again; a1 = 0 is the argument handed to the thread.
    sw(rdram, ctx, runtime, 0x180024u, gpr32(ctx, t0) - 0x7F20u, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, v0));
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, v1, 34);  // StartThread
    syscallAt(rdram, ctx, runtime, 0x180034u);
after_start:
    // ra comes back from the stack because the calls above overwrote it. The stack pointer is
    // raised only in the return's delay slot, after the load that still needs the old value.
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x180038u, gpr32(ctx, sp)));
    enterDelaySlot(ctx, 0x18003Cu);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

void reader_0x180100(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x180124u: goto after_sync_wait;
        case 0x180134u: goto after_init;
        case 0x180144u: goto after_create_b;
        case 0x180154u: goto after_create_a;
        case 0x180164u: goto after_search_m2v;
        case 0x180184u: goto after_read;
        case 0x18018Cu: goto after_cd_sync;
        case 0x1801A0u: goto after_add_bs;
        case 0x1801B8u: goto after_picture_b;
        case 0x1801C8u: goto after_delete_b;
        case 0x1801D4u: goto after_search_pss;
        case 0x1801FCu: goto after_st_init;
        case 0x180208u: goto after_st_start;
        case 0x180210u: goto reader_loop;
        case 0x18024Cu: goto after_picture;
        case 0x18027Cu: goto check_end;  // the upload is done; `b check_end` follows
        case 0x18028Cu: goto check_end;
        case 0x180294u: goto after_is_end;
        case 0x1802A8u: goto after_delete_a;
        default: break;
    }
    // Set on a fresh entry only. A resumed run jumps past this line and relies on s0 still being
    // in the context, as data() builds its addresses from it.
    setGpr32(ctx, s0, 0x188000u);
wait_movie: {
    // 0x160000 - 0x8000 is 0x158000, a word outside this part's data. Decoding does not begin
    // until it holds exactly 0x4D0F; until then the thread sleeps one vsync per look instead of
    // spinning.
    setGpr32(ctx, t0, 0x160000u);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x18010Cu, gpr32(ctx, t0) - 0x8000u));
    setGpr32(ctx, t1, 0x4D0F);
    const bool done = gpr32(ctx, t0) == gpr32(ctx, t1);
    enterDelaySlot(ctx, 0x180114u);
    leaveDelaySlot(ctx);
    if (done) goto movie_done;
    if (!call(rdram, ctx, runtime, 0x18011Cu, 0x180808u, &sceGsSyncV_0x180808, [&] { setGpr32(ctx, a0, 0); })) return;
}
after_sync_wait:
    enterDelaySlot(ctx, 0x180124u);
    leaveDelaySlot(ctx);
    if (backEdge(ctx, runtime, 0x180108u)) return;
    goto wait_movie;
movie_done:
    if (!call(rdram, ctx, runtime, 0x18012Cu, 0x180810u, &sceMpegInit_0x180810, kNoSlot)) return;
after_init:
    // Two decoder objects are made: this one at 0x180 for the single picture and one at 0x100 for
    // the stream. Their work areas are 0x400 bytes each and adjoin, 0x300 to 0x700 and 0x700 to
    // 0xB00, so neither size can grow without moving the other.
    setGpr32(ctx, a0, data(ctx, 0x180));
    setGpr32(ctx, a1, data(ctx, 0x700));
    if (!call(rdram, ctx, runtime, 0x18013Cu, 0x180818u, &sceMpegCreate_0x180818, [&] { setGpr32(ctx, a2, 0x400); }))
        return;
after_create_b:
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, data(ctx, 0x300));
    if (!call(rdram, ctx, runtime, 0x18014Cu, 0x180818u, &sceMpegCreate_0x180818, [&] { setGpr32(ctx, a2, 0x400); }))
        return;
after_create_a:
    // v0 still holds the result of creating the stream's decoder; the search below would overwrite
    // it.
    sw(rdram, ctx, runtime, 0x180154u, data(ctx, 0x10), gpr32(ctx, v0));
    setGpr32(ctx, a0, data(ctx, 0xC0));
    if (!call(rdram, ctx, runtime, 0x18015Cu, 0x180820u, &sceCdSearchFile_0x180820,
              [&] { setGpr32(ctx, a1, data(ctx, 0xA0)); }))
        return;
after_search_m2v:
    // The search filled the record at 0xC0: its first word is the file's start sector and the
    // second its size in bytes.
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x180164u, data(ctx, 0xC0)));
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x180168u, data(ctx, 0xC4)));
    // Rounds the byte size up to whole 2048-byte sectors: 5000 bytes become 7047 >> 11 = 3
    // sectors, while exactly 4096 stay at 2.
    setGpr32(ctx, a1, gpr32(ctx, a1) + 2047u);
    setGpr32(ctx, a1, gpr32(ctx, a1) >> 11);
    setGpr32(ctx, a2, 0x017F2000u);
    if (!call(rdram, ctx, runtime, 0x18017Cu, 0x180828u, &sceCdRead_0x180828, [&] { setGpr32(ctx, a3, data(ctx, 0x30)); }))
        return;
after_read:
    // sceCdRead only starts the transfer. Mode 0 waits for it to finish, without which the decoder
    // could be given memory the disc has not filled yet.
    if (!call(rdram, ctx, runtime, 0x180184u, 0x180830u, &sceCdSync_0x180830, [&] { setGpr32(ctx, a0, 0); })) return;
after_cd_sync:
    // The decoder gets the file's exact byte size, read again from the record, and not the rounded
    // sector count, so the padding after the last byte is not taken for video.
    setGpr32(ctx, a0, data(ctx, 0x180));
    setGpr32(ctx, a1, 0x017F2000u);
    if (!call(rdram, ctx, runtime, 0x180198u, 0x180838u, &sceMpegAddBs_0x180838,
              [&] { setGpr32(ctx, a2, lw(rdram, ctx, runtime, 0x18019Cu, data(ctx, 0xC4))); }))
        return;
after_add_bs:
    sw(rdram, ctx, runtime, 0x1801A0u, data(ctx, 0x34), gpr32(ctx, v0));
    setGpr32(ctx, a0, data(ctx, 0x180));
    // This picture goes to 0x017C8000, clear of the stream's slots. 70 macroblocks of 16 x 16
    // four-byte pixels take 71680 bytes (0x11800), so it ends at 0x017D9800, below the sector
    // buffer at 0x017DA000.
    setGpr32(ctx, a1, 0x017C8000u);
    if (!call(rdram, ctx, runtime, 0x1801B0u, 0x180840u, &sceMpegGetPicture_0x180840, [&] { setGpr32(ctx, a2, 70); }))
        return;
after_picture_b:
    // The decoder object's first word is copied out before the object is deleted.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1801B8u, data(ctx, 0x180)));
    sw(rdram, ctx, runtime, 0x1801BCu, data(ctx, 0x38), gpr32(ctx, t0));
    if (!call(rdram, ctx, runtime, 0x1801C0u, 0x180848u, &sceMpegDelete_0x180848,
              [&] { setGpr32(ctx, a0, data(ctx, 0x180)); }))
        return;
after_delete_b:
    setGpr32(ctx, a0, data(ctx, 0x40));
    if (!call(rdram, ctx, runtime, 0x1801CCu, 0x180820u, &sceCdSearchFile_0x180820,
              [&] { setGpr32(ctx, a1, data(ctx, 0x80)); }))
        return;
after_search_pss:
    sw(rdram, ctx, runtime, 0x1801D4u, data(ctx, 0x3C), gpr32(ctx, v0));
    // Start sector and size are copied from the search record to 0x28 and 0x24. The frame routine
    // later compares its progress with the size, so both must be in place before the flag at 0x1C
    // is set.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1801D8u, data(ctx, 0x40)));
    sw(rdram, ctx, runtime, 0x1801DCu, data(ctx, 0x28), gpr32(ctx, t0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1801E0u, data(ctx, 0x44)));
    sw(rdram, ctx, runtime, 0x1801E4u, data(ctx, 0x24), gpr32(ctx, t0));
    // A stream buffer of 32 sectors in 4 banks. The address is completed in the delay slot to
    // 0x017E2000; 32 * 2048 bytes is 0x10000, which ends exactly at 0x017F2000, where the first
    // file was loaded.
    setGpr32(ctx, a0, 32);
    setGpr32(ctx, a1, 4);
    setGpr32(ctx, a2, 0x017E0000u);
    if (!call(rdram, ctx, runtime, 0x1801F4u, 0x180850u, &sceCdStInit_0x180850,
              [&] { setGpr32(ctx, a2, gpr32(ctx, a2) | 0x2000u); }))
        return;
after_st_init:
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x1801FCu, data(ctx, 0x28)));
    if (!call(rdram, ctx, runtime, 0x180200u, 0x180858u, &sceCdStStart_0x180858,
              [&] { setGpr32(ctx, a1, data(ctx, 0x30)); }))
        return;
after_st_start:
    // Written last, after the stream has started: from here on the frame routine reads sectors,
    // and with the flag set earlier it could read from a stream that is not running.
    setGpr32(ctx, t0, 1);
    sw(rdram, ctx, runtime, 0x18020Cu, data(ctx, 0x1C), gpr32(ctx, t0));
reader_loop: {
    // The count of pictures so far picks the output slot, capped at 25. Pictures 0 to 24 get slots
    // of their own, and all later ones share slot 25, so memory use stays bounded however long the
    // film is.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x180210u, data(ctx, 4)));
    setGpr32(ctx, t1, gpr32(ctx, t0) < 25u ? 1 : 0);
    const bool below = gpr32(ctx, t1) != 0;
    enterDelaySlot(ctx, 0x180218u);
    setGpr32(ctx, t1, 70);
    leaveDelaySlot(ctx);
    if (!below) setGpr32(ctx, t0, 25);
    const uint64_t product = uint64_t{gpr32(ctx, t0)} * gpr32(ctx, t1);
    // LO and HI each receive one 32-bit half of the product, sign-extended to 64 bits as the MIPS
    // multiply leaves them.
    ctx->lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(product))));
    ctx->hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(product >> 32))));
    setGpr32(ctx, t2, static_cast<uint32_t>(ctx->lo));
    // A slot is 70 * 1024 bytes, one macroblock being 1024. For count 3 this is 210 << 10 =
    // 0x34800, hence slot 0x01634800; slot 25 starts at 0x017B5800 and ends at 0x017C7000, short
    // of the single picture's buffer.
    setGpr32(ctx, t2, gpr32(ctx, t2) << 10);
    setGpr32(ctx, s1, 0x01600000u + gpr32(ctx, t2));
    // Clears the slot's first word before decoding, because a word that is still zero afterwards
    // is how the code below learns that no picture came out. Without it a reused slot 25 would
    // show the previous picture's pixels.
    sw(rdram, ctx, runtime, 0x180238u, gpr32(ctx, s1), 0);
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, gpr32(ctx, s1));
    if (!call(rdram, ctx, runtime, 0x180244u, 0x180840u, &sceMpegGetPicture_0x180840, [&] { setGpr32(ctx, a2, 70); }))
        return;
}
after_picture: {
    // Counts every decode attempt, with or without a picture, whereas the word at 4 grows only
    // when one arrived.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x18024Cu, data(ctx, 8)));
    sw(rdram, ctx, runtime, 0x180254u, data(ctx, 8), gpr32(ctx, t0) + 1);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x180258u, gpr32(ctx, s1)));
    const bool none = gpr32(ctx, t0) == 0;
    enterDelaySlot(ctx, 0x18025Cu);
    leaveDelaySlot(ctx);
    if (none) goto no_picture;
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x180264u, data(ctx, 4)));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x18026Cu, data(ctx, 4), gpr32(ctx, t0));
    // Uploads from the slot just filled, using the image description at 0x240. s1 has kept the
    // slot's address across the decode call.
    setGpr32(ctx, a0, data(ctx, 0x240));
    if (!call(rdram, ctx, runtime, 0x180274u, 0x180860u, &sceGsExecLoadImage_0x180860,
              [&] { setGpr32(ctx, a1, gpr32(ctx, s1)); }))
        return;
    goto check_end;
}
// Nothing decoded: wait for a vsync so that the thread feeding the decoder gets time to add data,
// then test for the end as usual.
no_picture:
    if (!call(rdram, ctx, runtime, 0x180284u, 0x180808u, &sceGsSyncV_0x180808, [&] { setGpr32(ctx, a0, 0); })) return;
check_end:
    if (!call(rdram, ctx, runtime, 0x18028Cu, 0x180868u, &sceMpegIsEnd_0x180868,
              [&] { setGpr32(ctx, a0, data(ctx, 0x100)); }))
        return;
after_is_end: {
    // Zero from sceMpegIsEnd means the film goes on. A nonzero value stays in v0 and is stored
    // just below, before the delete call can replace it.
    const bool more = gpr32(ctx, v0) == 0;
    enterDelaySlot(ctx, 0x180294u);
    leaveDelaySlot(ctx);
    if (more) {
        if (backEdge(ctx, runtime, 0x180210u)) return;
        goto reader_loop;
    }
}
    sw(rdram, ctx, runtime, 0x18029Cu, data(ctx, 0xC), gpr32(ctx, v0));
    if (!call(rdram, ctx, runtime, 0x1802A0u, 0x180848u, &sceMpegDelete_0x180848,
              [&] { setGpr32(ctx, a0, data(ctx, 0x100)); }))
        return;
after_delete_a:
    // The completion mark is stored only after the decoder has been deleted, as the thread's last
    // write before it exits.
    setGpr32(ctx, t0, 0x4D50);
    sw(rdram, ctx, runtime, 0x1802ACu, data(ctx, 0), gpr32(ctx, t0));
    setGpr32(ctx, v1, 35);  // ExitThread
    syscallAt(rdram, ctx, runtime, 0x1802B4u);
}

// Entry points eight bytes apart, one for each SDK function called here. Name and address must
// agree with the declarations at the top and with kEntries.
SAMPLE_FORWARDER(sceIpuInit, 0x180800)
SAMPLE_FORWARDER(sceGsSyncV, 0x180808)
SAMPLE_FORWARDER(sceMpegInit, 0x180810)
SAMPLE_FORWARDER(sceMpegCreate, 0x180818)
SAMPLE_FORWARDER(sceCdSearchFile, 0x180820)
SAMPLE_FORWARDER(sceCdRead, 0x180828)
SAMPLE_FORWARDER(sceCdSync, 0x180830)
SAMPLE_FORWARDER(sceMpegAddBs, 0x180838)
SAMPLE_FORWARDER(sceMpegGetPicture, 0x180840)
SAMPLE_FORWARDER(sceMpegDelete, 0x180848)
SAMPLE_FORWARDER(sceCdStInit, 0x180850)
SAMPLE_FORWARDER(sceCdStStart, 0x180858)
SAMPLE_FORWARDER(sceGsExecLoadImage, 0x180860)
SAMPLE_FORWARDER(sceMpegIsEnd, 0x180868)
SAMPLE_FORWARDER(sceCdStRead, 0x180870)
SAMPLE_FORWARDER(sceMpegDemuxPss, 0x180878)
SAMPLE_FORWARDER(sceCdStStop, 0x180880)

void part_mpeg_frame_0x181000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x18103Cu: goto after_read;
        case 0x181060u: goto after_demux;
        case 0x181094u: goto after_stop;
        default: break;
    }
    // s0 belongs to the caller and is about to become the data pointer, so it is saved beside ra
    // and restored at frame_out on every way out.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x181004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x181008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x188000u);
    {
        // Two gates: the stream must have started (0x1C nonzero) and must not have been stopped
        // (0x2C zero). The second word is loaded in the first branch's delay slot, so it is read
        // either way, and the first test has to be captured before t0 is overwritten.
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x181014u, data(ctx, 0x1C)));
        const bool idle = gpr32(ctx, t0) == 0;
        enterDelaySlot(ctx, 0x181018u);
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x18101Cu, data(ctx, 0x2C)));
        leaveDelaySlot(ctx);
        if (idle) goto frame_out;
        const bool stopped = gpr32(ctx, t0) != 0;
        enterDelaySlot(ctx, 0x181020u);
        setGpr32(ctx, a0, 16);
        leaveDelaySlot(ctx);
        if (stopped) goto frame_out;
    }
    // Asks for up to 16 sectors, set in the slot above, which fill 0x8000 bytes from 0x017DA000 up
    // to the stream buffer. Mode 0 does not block, so a frame takes whatever has arrived, possibly
    // nothing.
    setGpr32(ctx, a1, 0x017DA000u);
    setGpr32(ctx, a2, 0);
    if (!call(rdram, ctx, runtime, 0x181034u, 0x180870u, &sceCdStRead_0x180870,
              [&] { setGpr32(ctx, a3, data(ctx, 0x20)); }))
        return;
after_read: {
    const bool none = gpr32(ctx, v0) == 0;
    enterDelaySlot(ctx, 0x18103Cu);
    // Sectors to bytes for the demultiplexer, 16 << 11 = 32768. It runs even when nothing was
    // read, and a2 must stay untouched until the call below.
    setGpr32(ctx, a2, gpr32(ctx, v0) << 11);
    leaveDelaySlot(ctx);
    if (none) goto frame_idle;
}
    // The running total counts sectors really delivered, not those asked for; the end test depends
    // on it.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x181044u, data(ctx, 0x14)));
    sw(rdram, ctx, runtime, 0x18104Cu, data(ctx, 0x14), gpr32(ctx, t1) + gpr32(ctx, v0));
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, 0x017D0000u);
    if (!call(rdram, ctx, runtime, 0x181058u, 0x180878u, &sceMpegDemuxPss_0x180878,
              [&] { setGpr32(ctx, a1, gpr32(ctx, a1) | 0xA000u); }))
        return;
after_demux:
    // Adds up what the demultiplexer returned, apart from the sector total.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x181060u, data(ctx, 0x18)));
    sw(rdram, ctx, runtime, 0x181068u, data(ctx, 0x18), gpr32(ctx, t1) + gpr32(ctx, v0));
    goto frame_out;
frame_idle: {
    // An empty read is not yet the end. For a file of 100000 bytes, 48 sectors are 98304 bytes and
    // the routine tries again next frame; at 49 sectors, 100352 bytes, the stream is stopped.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x181074u, data(ctx, 0x14)));
    setGpr32(ctx, t1, gpr32(ctx, t1) << 11);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x18107Cu, data(ctx, 0x24)));
    setGpr32(ctx, t3, gpr32(ctx, t1) < gpr32(ctx, t2) ? 1 : 0);
    const bool more = gpr32(ctx, t3) != 0;
    enterDelaySlot(ctx, 0x181084u);
    leaveDelaySlot(ctx);
    if (more) goto frame_out;
    if (!call(rdram, ctx, runtime, 0x18108Cu, 0x180880u, &sceCdStStop_0x180880, kNoSlot)) return;
}
after_stop:
    // Set after the stop call, this makes all later frames leave at the second gate, so the stream
    // is stopped once.
    setGpr32(ctx, t0, 1);
    sw(rdram, ctx, runtime, 0x181098u, data(ctx, 0x2C), gpr32(ctx, t0));
frame_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x18109Cu, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x1810A0u, gpr32(ctx, sp) + 4));
    enterDelaySlot(ctx, 0x1810A4u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

namespace {

// Maps guest addresses to host functions. Besides the starts it lists addresses inside a function,
// all pointing to that function, whose switch on ctx->pc then finds the place; the starts
// themselves need no case.
const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x180000u), &part_mpeg_init_0x180000},
    {sampleSlot(0x180010u), &part_mpeg_init_0x180000},
    {sampleSlot(0x180020u), &part_mpeg_init_0x180000},
    {sampleSlot(0x180038u), &part_mpeg_init_0x180000},
    {sampleSlot(0x180100u), &reader_0x180100},
    {sampleSlot(0x180124u), &reader_0x180100},
    {sampleSlot(0x180134u), &reader_0x180100},
    {sampleSlot(0x180144u), &reader_0x180100},
    {sampleSlot(0x180154u), &reader_0x180100},
    {sampleSlot(0x180164u), &reader_0x180100},
    {sampleSlot(0x180184u), &reader_0x180100},
    {sampleSlot(0x18018Cu), &reader_0x180100},
    {sampleSlot(0x1801A0u), &reader_0x180100},
    {sampleSlot(0x1801B8u), &reader_0x180100},
    {sampleSlot(0x1801C8u), &reader_0x180100},
    {sampleSlot(0x1801D4u), &reader_0x180100},
    {sampleSlot(0x1801FCu), &reader_0x180100},
    {sampleSlot(0x180208u), &reader_0x180100},
    {sampleSlot(0x180210u), &reader_0x180100},
    {sampleSlot(0x18024Cu), &reader_0x180100},
    {sampleSlot(0x18027Cu), &reader_0x180100},
    {sampleSlot(0x18028Cu), &reader_0x180100},
    {sampleSlot(0x180294u), &reader_0x180100},
    {sampleSlot(0x1802A8u), &reader_0x180100},
    {sampleSlot(0x180800u), &sceIpuInit_0x180800},
    {sampleSlot(0x180808u), &sceGsSyncV_0x180808},
    {sampleSlot(0x180810u), &sceMpegInit_0x180810},
    {sampleSlot(0x180818u), &sceMpegCreate_0x180818},
    {sampleSlot(0x180820u), &sceCdSearchFile_0x180820},
    {sampleSlot(0x180828u), &sceCdRead_0x180828},
    {sampleSlot(0x180830u), &sceCdSync_0x180830},
    {sampleSlot(0x180838u), &sceMpegAddBs_0x180838},
    {sampleSlot(0x180840u), &sceMpegGetPicture_0x180840},
    {sampleSlot(0x180848u), &sceMpegDelete_0x180848},
    {sampleSlot(0x180850u), &sceCdStInit_0x180850},
    {sampleSlot(0x180858u), &sceCdStStart_0x180858},
    {sampleSlot(0x180860u), &sceGsExecLoadImage_0x180860},
    {sampleSlot(0x180868u), &sceMpegIsEnd_0x180868},
    {sampleSlot(0x180870u), &sceCdStRead_0x180870},
    {sampleSlot(0x180878u), &sceMpegDemuxPss_0x180878},
    {sampleSlot(0x180880u), &sceCdStStop_0x180880},
    {sampleSlot(0x181000u), &part_mpeg_frame_0x181000},
    {sampleSlot(0x18103Cu), &part_mpeg_frame_0x181000},
    {sampleSlot(0x181060u), &part_mpeg_frame_0x181000},
    {sampleSlot(0x181094u), &part_mpeg_frame_0x181000},
};

// The comma expression is there for its side effect: the table is filled during static
// initialization, and the constant itself is just true.
const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
