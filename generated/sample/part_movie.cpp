// Translated functions of the sample title's movie part (part_movie.S), address by address. Every
// call's return address is a resume point.
#include "sample_parts.h"

using namespace guest_kit;

// Streams a movie file from disc, splits out its video, decodes intra pictures with the PS2's IPU
// and draws them through the GS, working on guest registers in ctx and guest memory. Init must run
// first: it starts the stream and registers the packet callback. Each later frame call reads up to
// 16 sectors, has them demuxed into the elementary stream at kEs, decodes at most one picture into
// kSamples and shows it. Progress between calls lives in the guest data block at 0x158000. Calls
// can suspend a function midway, so the table at the end also maps return addresses to functions.
void packet_logged_0x150400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdSearchFile_0x150800(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStInit_0x150808(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStStart_0x150810(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegAddStrCallback_0x150818(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdStRead_0x150820(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceMpegDemuxPssRing_0x150828(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefLoadImage_0x150830(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecLoadImage_0x150838(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSend_0x150840(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSync_0x150848(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ipu_run_0x150600(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void to_ipu_0x150628(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void from_ipu_0x150648(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void next_start_code_0x150664(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void decode_picture_0x150900(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void show_picture_0x150C00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

// The part's data, held in s0, and its fields (part_movie.S names them).
uint32_t data(const R5900Context* ctx, uint32_t offset) { return gpr32(ctx, s0) + offset; }
// Byte offsets from 0x158000. Further fields are reached by literal offset: 4, 8 and 12 take the
// results of the search, stream init and stream start, 0x24 keeps the current read address, 0x28
// and 0x2C the file's first sector and size in bytes, and 0x100 the demuxer's state. kEsCursor
// holds an absolute guest address, while kEsLength is a byte count from kEs.
constexpr uint32_t kFinished = 0x00, kLogEntries = 0x10, kSectors = 0x18, kTaken = 0x1C, kEsLength = 0x140,
                   kPictures = 0x144, kEsCursor = 0x148, kPlayed = 0x14C, kOutcome = 0x150, kEsFull = 0x154, kEndCode = 0x158,
                   kImage = 0x160, kIntraMatrix = 0x1C0, kSprite = 0x200;
// These areas are packed closely, so a size can't grow without checking its neighbour. The log's
// 4096 entries of 16 bytes end exactly at kSamples. One picture needs 70 * 768 = 53760 bytes of
// samples, 26880 bytes at kPacked and 71680 bytes at kMbRgb. The elementary stream has 0x20000
// bytes, up to 0x01470000, the address init passes to sceCdStInit.
constexpr uint32_t kLog = 0x01400000u, kSamples = 0x01410000u, kPacked = 0x01420000u, kMbRgb = 0x01430000u,
                   kEs = 0x01450000u, kRead = 0x01480000u, kFrames = 0x01800000u;
// IPU registers from 0x10000000, command codes in the upper half.
constexpr uint32_t kIpuCmd = 0x2000, kIpuCtrl = 0x2010, kIpuBp = 0x2020, kIpuTop = 0x2030;
// The low bits carry each command's operand: for FDEC the number of bits to skip before 32 bits
// are shown, for CSC the macroblock count. Callers OR these in, so kFdec | 32 steps over a whole
// start code.
constexpr uint32_t kFdec = 0x40000000u, kVdec = 0x30000000u, kSetiq = 0x50000000u, kBdec = 0x20000000u,
                   kCsc = 0x70000000u;

// LBU and SB at pc.
uint32_t lbu(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address) {
    // Special addresses, such as hardware registers, go through the runtime, with pc first set to
    // the guest address of this access. Other addresses are masked into main memory and read
    // directly, leaving pc as it was.
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        return ps2RuntimeLoad8(rdram, ctx, runtime, address);
    }
    return rdram[address & kPs2MainMemoryMask];
}
void sb(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address, uint32_t value) {
    // The same split as in lbu. Only the low byte of value is stored on either path.
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        ps2RuntimeStore8(rdram, ctx, runtime, address, static_cast<uint8_t>(value));
        return;
    }
    rdram[address & kPs2MainMemoryMask] = static_cast<uint8_t>(value);
}

}  // namespace

// Looks up the file, starts streaming at its first sector, registers packet_logged for two stream
// types and prepares the image transfer that show_picture reuses for each picture. The results of
// the search and of both stream calls are stored but not tested here, so a failed step doesn't
// stop the later ones.
void part_movie_init_0x150000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A fresh call arrives with pc at the function's start and falls to default. A resumed call
    // arrives with pc at the return address of a guest call and jumps behind it, which skips the
    // prologue, so the stack frame isn't pushed twice.
    switch (ctx->pc) {
        case 0x150020u: goto after_search;
        case 0x150044u: goto after_st_init;
        case 0x150054u: goto after_st_start;
        case 0x150074u: goto after_video_callback;
        case 0x150090u: goto after_audio_callback;
        case 0x1500B4u: goto after_load_image;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x150004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x150008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x158000u);
    setGpr32(ctx, a0, data(ctx, 0x40));
    // On the R5900 the instruction after a jump or branch runs before the target does. The enter
    // and leave calls bracket that instruction, with the jump's own address, so a1 is already set
    // when the callee starts.
    enterDelaySlot(ctx, 0x150018u);
    setGpr32(ctx, a1, data(ctx, 0x80));
    leaveDelaySlot(ctx);
    // When jal returns false the function leaves at once with its guest stack frame still in
    // place, to be entered again at 0x150020. C++ locals are lost on that path, so a value needed
    // after a call has to be in a guest register or guest memory.
    if (!jal(rdram, ctx, runtime, 0x150018u, 0x150800u, &sceCdSearchFile_0x150800)) return;
after_search:
    sw(rdram, ctx, runtime, 0x150020u, data(ctx, 4), gpr32(ctx, v0));
    // The search has filled the file record at offset 0x40. Its first two words, start sector and
    // size, are copied to 0x28 and 0x2C, where the stream start below and the end-of-file test in
    // the frame function read them.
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
    // The callback is passed as a guest address, not as a C++ pointer, so 0x150400 needs its own
    // row in the function table. The same callback serves both registrations and tells them apart
    // by the type word in the packet.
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
    // Describes a 160 by 112 pixel upload in 32-bit colour to GS block 0x3800, with a buffer width
    // of 3 * 64 = 192 pixels. The size matches the 10 by 7 macroblocks that the decoder and
    // show_picture assume; change one and the others must follow.
    setGpr32(ctx, a0, data(ctx, kImage));
    setGpr32(ctx, a1, 0x3800);
    setGpr32(ctx, a2, 3);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 0);
    setGpr32(ctx, t1, 0);
    setGpr32(ctx, t2, 160);
    enterDelaySlot(ctx, 0x1500ACu);
    setGpr32(ctx, t3, 112);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1500ACu, 0x150830u, &sceGsSetDefLoadImage_0x150830)) return;
after_load_image:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x1500B4u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x1500B8u, gpr32(ctx, sp) + 4));
    enterDelaySlot(ctx, 0x1500BCu);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// Demuxer callback. It logs the packet that a1 points to and, for type 0, appends its payload to
// the elementary stream. It makes no calls and uses only temporary registers and v0, which is why
// the data block's address goes into t0 and not s0: s0 belongs to the interrupted caller and isn't
// saved here.
void packet_logged_0x150400(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, 0x158000u);
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x150408u, gpr32(ctx, t0) + kLogEntries));
    setGpr32(ctx, t2, gpr32(ctx, t1) < 4096u ? 1 : 0);
    // The condition is taken before the delay slot runs, as on the hardware, where the branch has
    // read its register by then. This order matters wherever the slot overwrites the tested
    // register.
    const bool full = gpr32(ctx, t2) == 0;
    enterDelaySlot(ctx, 0x150410u);
    setGpr32(ctx, t3, gpr32(ctx, t1) << 4);
    leaveDelaySlot(ctx);
    // With 4096 entries the log is full and later packets go unlogged, but they are still gathered
    // below. An entry is 16 bytes: type, payload length, the packet's word at 16 and the
    // callback's a2. Entry 3, for example, starts at kLog + 48.
    if (!full) {
        setGpr32(ctx, t4, kLog);
        setGpr32(ctx, t3, gpr32(ctx, t3) + gpr32(ctx, t4));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150420u, gpr32(ctx, a1)));
        sw(rdram, ctx, runtime, 0x150424u, gpr32(ctx, t3), gpr32(ctx, t5));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150428u, gpr32(ctx, a1) + 12));
        sw(rdram, ctx, runtime, 0x15042Cu, gpr32(ctx, t3) + 4, gpr32(ctx, t5));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150430u, gpr32(ctx, a1) + 16));
        sw(rdram, ctx, runtime, 0x150434u, gpr32(ctx, t3) + 8, gpr32(ctx, t5));
        sw(rdram, ctx, runtime, 0x150438u, gpr32(ctx, t3) + 12, gpr32(ctx, a2));
        setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
        sw(rdram, ctx, runtime, 0x150440u, gpr32(ctx, t0) + kLogEntries, gpr32(ctx, t1));
    }
    // log_full: only video is gathered into the elementary stream.
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x150444u, gpr32(ctx, a1)));
    {
        const bool notVideo = gpr32(ctx, t5) != 0;
        enterDelaySlot(ctx, 0x150448u);
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15044Cu, gpr32(ctx, t0) + kEsLength));
        leaveDelaySlot(ctx);
        if (notVideo) goto callback_out;
    }
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x150450u, gpr32(ctx, a1) + 12));
    setGpr32(ctx, t3, gpr32(ctx, t1) + gpr32(ctx, t2));
    // The limit leaves 16 bytes of the 0x20000 byte area free, so the four-byte end code that the
    // frame function writes behind the last payload still fits. A total of exactly 0x1FFF0 is
    // accepted; one byte more takes the es_full path, which sets kEsFull and leaves the length and
    // the stream untouched.
    setGpr32(ctx, t4, 0x00020000u - 16);
    setGpr32(ctx, t4, gpr32(ctx, t4) < gpr32(ctx, t3) ? 1 : 0);
    {
        const bool tooLong = gpr32(ctx, t4) != 0;
        enterDelaySlot(ctx, 0x150464u);
        setGpr32(ctx, t4, lw(rdram, ctx, runtime, 0x150468u, gpr32(ctx, a1) + 8));
        leaveDelaySlot(ctx);
        if (tooLong) goto es_full;
    }
    {
        // An empty payload must leave here. The copy loop tests its counter at the bottom, so a
        // count of 0 would wrap to 0xFFFFFFFF and run through memory.
        const bool empty = gpr32(ctx, t2) == 0;
        enterDelaySlot(ctx, 0x15046Cu);
        sw(rdram, ctx, runtime, 0x150470u, gpr32(ctx, t0) + kEsLength, gpr32(ctx, t3));
        leaveDelaySlot(ctx);
        if (empty) goto callback_out;
    }
    // The copy starts at the old length, still in t1, although the new length has already been
    // stored.
    setGpr32(ctx, t6, kEs + gpr32(ctx, t1));
    do {  // gather
        setGpr32(ctx, t7, lbu(rdram, ctx, runtime, 0x15047Cu, gpr32(ctx, t4)));
        setGpr32(ctx, t4, gpr32(ctx, t4) + 1);
        setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
        sb(rdram, ctx, runtime, 0x150488u, gpr32(ctx, t6), gpr32(ctx, t7));
        setGpr32(ctx, t6, gpr32(ctx, t6) + 1);
    } while (gpr32(ctx, t2) != 0);
    goto callback_out;
es_full:
    setGpr32(ctx, t1, 1);
    sw(rdram, ctx, runtime, 0x1504A0u, gpr32(ctx, t0) + kEsFull, gpr32(ctx, t1));
callback_out:
    enterDelaySlot(ctx, 0x1504A4u);
    setGpr32(ctx, v0, 1);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// ipu_run: the command in a0 to IPU_CMD, then at most 256 looks at IPU_CTRL's busy bit.
void ipu_run_0x150600(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Runs one IPU command to its end. On return v0 is the last IPU_CTRL value, so a negative v0
    // means still busy after 256 looks, and v1 is the low word of IPU_CMD, where FDEC and VDEC
    // leave their result. Callers have to test v0 before they trust v1. Only t8, t9, v0 and v1
    // change, so callers may keep values in other registers.
    setGpr32(ctx, t8, 0x10000000u);
    sw(rdram, ctx, runtime, 0x150604u, gpr32(ctx, t8) + kIpuCmd, gpr32(ctx, a0));
    setGpr32(ctx, t9, 256);
    for (;;) {  // run_wait
        setGpr32(ctx, v0, lw(rdram, ctx, runtime, 0x15060Cu, gpr32(ctx, t8) + kIpuCtrl));
        // Busy is bit 31, so reading the register as signed turns the test into a sign check. The
        // limit keeps a command that is starved of input or blocked on output from hanging the
        // guest.
        const bool idle = static_cast<int32_t>(gpr32(ctx, v0)) >= 0;
        setGpr32(ctx, t9, gpr32(ctx, t9) - 1);
        if (idle || gpr32(ctx, t9) == 0) break;
    }
    enterDelaySlot(ctx, 0x150620u);
    setGpr32(ctx, v1, lw(rdram, ctx, runtime, 0x150624u, gpr32(ctx, t8) + kIpuCmd));
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// to_ipu and from_ipu: a0 address, a1 quadwords, normal mode.
void to_ipu_0x150628(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t8, 0x1000B400u);
    // The channel is stopped before its address and count change, since a transfer from the
    // previous use may still be waiting for the IPU to take more data. The control word that
    // starts it, 0x101 for memory to device, has to be written last.
    sw(rdram, ctx, runtime, 0x150630u, gpr32(ctx, t8), 0);
    sw(rdram, ctx, runtime, 0x150634u, gpr32(ctx, t8) + 0x10, gpr32(ctx, a0));
    sw(rdram, ctx, runtime, 0x150638u, gpr32(ctx, t8) + 0x20, gpr32(ctx, a1));
    setGpr32(ctx, t9, 0x101);
    enterDelaySlot(ctx, 0x150640u);
    sw(rdram, ctx, runtime, 0x150644u, gpr32(ctx, t8), gpr32(ctx, t9));
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// Arms the IPU's output channel; 0x100 starts it in the direction device to memory. The callers do
// this before issuing the command that produces the data, so the output has somewhere to go while
// ipu_run waits.
void from_ipu_0x150648(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t8, 0x1000B000u);
    sw(rdram, ctx, runtime, 0x150650u, gpr32(ctx, t8) + 0x10, gpr32(ctx, a0));
    sw(rdram, ctx, runtime, 0x150654u, gpr32(ctx, t8) + 0x20, gpr32(ctx, a1));
    setGpr32(ctx, t9, 0x100);
    enterDelaySlot(ctx, 0x15065Cu);
    sw(rdram, ctx, runtime, 0x150660u, gpr32(ctx, t8), gpr32(ctx, t9));
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// next_start_code: FDEC from the byte boundary on, one byte further each time, until the 32 bits it
// shows begin with 00 00 01.
void next_start_code_0x150664(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x150698u: goto after_fdec;
        default: break;
    }
    // Returns the last byte of the next start code in v0, or -1 if the IPU stays busy or no code
    // turns up. The code itself isn't consumed: the stream still stands at its 00 00 01, so
    // callers skip it with kFdec | 32, and decode_picture can save that position as the start of
    // the next picture.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x150668u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x15066Cu, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    sw(rdram, ctx, runtime, 0x150670u, gpr32(ctx, sp) + 8, gpr32(ctx, s1));
    setGpr32(ctx, t8, 0x10000000u);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x150678u, gpr32(ctx, t8) + kIpuBp));
    setGpr32(ctx, t0, gpr32(ctx, t0) & 0x7F);
    // The negated bit position modulo 8 is the distance to the next byte boundary. At bit 13, -13
    // & 7 = 3, which leads to bit 16; at a boundary it is 0 and the first look skips nothing.
    setGpr32(ctx, t0, 0u - gpr32(ctx, t0));
    setGpr32(ctx, s0, gpr32(ctx, t0) & 7);
    // At most 16384 looks, which bounds the search through data that holds no start code.
    setGpr32(ctx, s1, 0x4000);
scan:
    setGpr32(ctx, a0, kFdec);
    enterDelaySlot(ctx, 0x150690u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | gpr32(ctx, s0));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x150690u, 0x150600u, &ipu_run_0x150600)) return;
after_fdec: {
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    // Only the first look uses the alignment distance; the later ones move on by one byte.
    setGpr32(ctx, s0, 8);
    if (busy) goto none;
    // Dropping the low byte leaves the 24-bit prefix, so a match compares equal to 1. For
    // 0x000001B3 the shift gives 1 and the function returns 0xB3.
    setGpr32(ctx, t0, gpr32(ctx, v1) >> 8);
    setGpr32(ctx, t1, 1);
    const bool found = gpr32(ctx, t0) == gpr32(ctx, t1);
    setGpr32(ctx, s1, gpr32(ctx, s1) - 1);
    if (found) goto found;
    if (gpr32(ctx, s1) != 0) goto scan;
}
none:
    setGpr32(ctx, v0, static_cast<uint32_t>(-1));
    goto scan_out;
found:
    setGpr32(ctx, v0, gpr32(ctx, v1) & 0xFF);
scan_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x1506C4u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x1506C8u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x1506CCu, gpr32(ctx, sp) + 8));
    enterDelaySlot(ctx, 0x1506D0u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// The forwarders supply the definitions of the library functions declared at the top, under the
// same name and address. A new one needs a declaration, a forwarder and a table row.
SAMPLE_FORWARDER(sceCdSearchFile, 0x150800)
SAMPLE_FORWARDER(sceCdStInit, 0x150808)
SAMPLE_FORWARDER(sceCdStStart, 0x150810)
SAMPLE_FORWARDER(sceMpegAddStrCallback, 0x150818)
SAMPLE_FORWARDER(sceCdStRead, 0x150820)
SAMPLE_FORWARDER(sceMpegDemuxPssRing, 0x150828)
SAMPLE_FORWARDER(sceGsSetDefLoadImage, 0x150830)
SAMPLE_FORWARDER(sceGsExecLoadImage, 0x150838)
SAMPLE_FORWARDER(sceDmaSend, 0x150840)
SAMPLE_FORWARDER(sceDmaSync, 0x150848)

void part_movie_frame_0x151000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x151044u: goto after_read;
        case 0x15106Cu: goto after_demux;
        case 0x1510ECu: goto after_decode;
        case 0x1510FCu: goto after_show;
        default: break;
    }
    // One step of the movie: feed the demuxer unless the file is finished, then try to decode and
    // show one picture unless playback is over. kFinished ends the reading and kPlayed ends the
    // decoding. They are separate because pictures can remain in the elementary stream after the
    // last sector has been read.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x151004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x151008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, 0x158000u);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x151014u, data(ctx, kFinished)));
    {
        const bool finished = gpr32(ctx, t0) != 0;
        enterDelaySlot(ctx, 0x151018u);
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15101Cu, data(ctx, kSectors)));
        leaveDelaySlot(ctx);
        if (finished) goto play;
    }
    // The destination cycles through 128 slots of 2048 bytes. With 130 sectors read so far, 130 &
    // 0x7F = 2 and the next read goes to kRead + 0x1000. The address is also stored at 0x24,
    // because a1 need not survive the read.
    setGpr32(ctx, t1, gpr32(ctx, t1) & 0x7F);
    setGpr32(ctx, t1, gpr32(ctx, t1) << 11);
    setGpr32(ctx, a1, kRead + gpr32(ctx, t1));
    sw(rdram, ctx, runtime, 0x151030u, data(ctx, 0x24), gpr32(ctx, a1));
    setGpr32(ctx, a0, 16);
    setGpr32(ctx, a2, 0);
    enterDelaySlot(ctx, 0x15103Cu);
    setGpr32(ctx, a3, data(ctx, 0x20));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x15103Cu, 0x150820u, &sceCdStRead_0x150820)) return;
// The braces limit the scope of the bool. C++ forbids a goto or case from jumping over an
// initialised variable into its scope, so without them the jumps to later labels wouldn't compile.
after_read: {
    const bool idle = gpr32(ctx, v0) == 0;
    enterDelaySlot(ctx, 0x151044u);
    // v0 is the number of sectors delivered, which may be fewer than asked for, and a2 becomes
    // their size in bytes. It stays in a2 as the demuxer's length argument.
    setGpr32(ctx, a2, gpr32(ctx, v0) << 11);
    leaveDelaySlot(ctx);
    if (idle) goto frame_idle;
}
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15104Cu, data(ctx, kSectors)));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, v0));
    sw(rdram, ctx, runtime, 0x151054u, data(ctx, kSectors), gpr32(ctx, t1));
    setGpr32(ctx, a0, data(ctx, 0x100));
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x15105Cu, data(ctx, 0x24)));
    // The chunk just read is passed as the whole ring too, with the same start and length, so the
    // demuxer doesn't wrap around within it. Packets reach packet_logged during this call, which
    // is how kEsLength grows.
    setGpr32(ctx, a3, gpr32(ctx, a1));
    enterDelaySlot(ctx, 0x151064u);
    setGpr32(ctx, t0, gpr32(ctx, a2));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x151064u, 0x150828u, &sceMpegDemuxPssRing_0x150828)) return;
after_demux:
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x15106Cu, data(ctx, kTaken)));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, v0));
    sw(rdram, ctx, runtime, 0x151074u, data(ctx, kTaken), gpr32(ctx, t1));
    goto play;
// No sectors this time means either that the drive has nothing ready or that the file is done. The
// sector count decides: for a 5000 byte file, two sectors give 4096 and reading goes on, while
// three give 6144 and kFinished is set.
frame_idle: {
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x151080u, data(ctx, kSectors)));
    setGpr32(ctx, t1, gpr32(ctx, t1) << 11);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x151088u, data(ctx, 0x2C)));
    setGpr32(ctx, t3, gpr32(ctx, t1) < gpr32(ctx, t2) ? 1 : 0);
    const bool more = gpr32(ctx, t3) != 0;
    enterDelaySlot(ctx, 0x151090u);
    setGpr32(ctx, t4, 0x4D0F);
    leaveDelaySlot(ctx);
    if (more) goto play;
    sw(rdram, ctx, runtime, 0x151098u, data(ctx, kFinished), gpr32(ctx, t4));
}
play:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x15109Cu, data(ctx, kPlayed)));
    if (gpr32(ctx, t0) != 0) goto frame_out;
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1510A8u, data(ctx, kFinished)));
    {
        // t1 gets kEndCode in the slot here and is then overwritten with kEsLength in the next
        // slot, after the flag has been tested.
        const bool streaming = gpr32(ctx, t0) == 0;
        enterDelaySlot(ctx, 0x1510ACu);
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x1510B0u, data(ctx, kEndCode)));
        leaveDelaySlot(ctx);
        if (streaming) goto play_next;
    }
    {
        const bool written = gpr32(ctx, t1) != 0;
        enterDelaySlot(ctx, 0x1510B4u);
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x1510B8u, data(ctx, kEsLength)));
        leaveDelaySlot(ctx);
        if (written) goto play_next;
    }
    // Once the file is finished, the sequence end code 00 00 01 B7 is put behind the last payload,
    // once only. decode_picture recognises the end of a picture by the start code after its
    // slices, so without it the final picture would never complete. kEsLength isn't raised;
    // decode_picture allows for these four bytes itself.
    setGpr32(ctx, t2, kEs + gpr32(ctx, t1));
    sb(rdram, ctx, runtime, 0x1510C4u, gpr32(ctx, t2), 0);
    sb(rdram, ctx, runtime, 0x1510C8u, gpr32(ctx, t2) + 1, 0);
    setGpr32(ctx, t3, 1);
    sb(rdram, ctx, runtime, 0x1510D0u, gpr32(ctx, t2) + 2, gpr32(ctx, t3));
    setGpr32(ctx, t3, 0xB7);
    sb(rdram, ctx, runtime, 0x1510D8u, gpr32(ctx, t2) + 3, gpr32(ctx, t3));
    setGpr32(ctx, t3, 1);
    sw(rdram, ctx, runtime, 0x1510E0u, data(ctx, kEndCode), gpr32(ctx, t3));
play_next:
    if (!jal(rdram, ctx, runtime, 0x1510E4u, 0x150900u, &decode_picture_0x150900)) return;
after_decode:
    // Both 0 and -1 come here. While the file is still streaming this isn't an error: the picture
    // may just be incomplete, and since the cursor only moves on success, the next call tries
    // again from the same place. Once kFinished is set, the result is kept in kOutcome and
    // playback ends.
    if (static_cast<int32_t>(gpr32(ctx, v0)) <= 0) goto play_wait;
    enterDelaySlot(ctx, 0x1510F4u);
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x1510F8u, data(ctx, kPictures)));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1510F4u, 0x150C00u, &show_picture_0x150C00)) return;
after_show:
    // The count is raised only after show_picture returns, because it is also the number of the
    // picture being shown and so selects its frame slot. It is read again from memory, as a
    // temporary register need not survive the call.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x1510FCu, data(ctx, kPictures)));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    enterDelaySlot(ctx, 0x151104u);
    sw(rdram, ctx, runtime, 0x151108u, data(ctx, kPictures), gpr32(ctx, t0));
    leaveDelaySlot(ctx);
    goto frame_out;
play_wait:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x15110Cu, data(ctx, kFinished)));
    if (gpr32(ctx, t0) == 0) goto frame_out;
    sw(rdram, ctx, runtime, 0x151118u, data(ctx, kOutcome), gpr32(ctx, v0));
    setGpr32(ctx, t0, 0x3D0C);
    sw(rdram, ctx, runtime, 0x151120u, data(ctx, kPlayed), gpr32(ctx, t0));
frame_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x151124u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x151128u, gpr32(ctx, sp) + 4));
    enterDelaySlot(ctx, 0x15112Cu);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// decode_picture: every macroblock of the next picture into kSamples; v0 = 1, 0 at the sequence's end,
// -1 for a stream it cannot decode.
void decode_picture_0x150900(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x150948u: goto after_matrix_dma;
        case 0x150950u: goto after_matrix;
        case 0x150964u: goto after_bclr;
        case 0x150988u: goto after_stream_dma;
        case 0x150998u: goto after_start_code;
        case 0x1509CCu: goto after_header_code;
        case 0x150A0Cu: goto after_sequence;
        case 0x150A1Cu: goto headers;
        case 0x150A80u: goto after_slice_code;
        case 0x150A90u: goto after_slice_header;
        case 0x150A9Cu: goto after_increment;
        case 0x150AC4u: goto after_type;
        case 0x150AF0u: goto no_quant;
        case 0x150B10u: goto frame_dct;
        case 0x150B2Cu: goto after_from_ipu;
        case 0x150B44u: goto after_bdec;
        default: break;
    }
    // Decodes from kEsCursor on, starting with a fresh IPU each time. Across its calls, s1 first
    // holds the cursor and later the DC reset bit, s2 counts slices, s3 is the frame DCT flag, s4
    // holds the start code and then the macroblock address, s5 the quantiser scale, s6 the
    // register base and s7 the DCT type bit. They are saved registers, so the helpers leave them
    // intact.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 48);
    sw(rdram, ctx, runtime, 0x150904u, gpr32(ctx, sp), gpr32(ctx, ra));
    for (int k = 0; k < 8; ++k) {
        sw(rdram, ctx, runtime, 0x150908u + 4 * k, gpr32(ctx, sp) + 4 + 4 * k, gpr32(ctx, s0 + k));
    }
    setGpr32(ctx, s0, 0x158000u);
    setGpr32(ctx, s6, 0x10000000u);
    // Bit 30 resets the IPU and drops input left over from an earlier attempt. The intra matrix,
    // 64 bytes or 4 quadwords, has to be queued before SETIQ, which takes it from the input FIFO.
    setGpr32(ctx, t0, 0x40000000u);
    sw(rdram, ctx, runtime, 0x150938u, gpr32(ctx, s6) + kIpuCtrl, gpr32(ctx, t0));
    setGpr32(ctx, a0, data(ctx, kIntraMatrix));
    setGpr32(ctx, a1, 4);
    if (!jal(rdram, ctx, runtime, 0x150940u, 0x150628u, &to_ipu_0x150628)) return;
after_matrix_dma:
    setGpr32(ctx, a0, kSetiq);
    if (!jal(rdram, ctx, runtime, 0x150948u, 0x150600u, &ipu_run_0x150600)) return;
after_matrix: {
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    enterDelaySlot(ctx, 0x150950u);
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x150954u, data(ctx, kEsCursor)));
    leaveDelaySlot(ctx);
    if (busy) goto decode_fail;
}
    // DMA works in quadwords but the cursor is a byte address. The transfer therefore starts at
    // the quadword below, and BCLR empties the FIFO and sets the bit position to skip the rest.
    // For 0x01450025 that is 5 * 8 = 40 bits, with the DMA starting at 0x01450020.
    setGpr32(ctx, t0, gpr32(ctx, s1) & 15);
    setGpr32(ctx, a0, gpr32(ctx, t0) << 3);  // BCLR
    if (!jal(rdram, ctx, runtime, 0x15095Cu, 0x150600u, &ipu_run_0x150600)) return;
after_bclr:
    setGpr32(ctx, a0, (gpr32(ctx, s1) >> 4) << 4);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x15096Cu, data(ctx, kEsLength)));
    setGpr32(ctx, t1, kEs);
    setGpr32(ctx, t0, gpr32(ctx, t0) + gpr32(ctx, t1));
    // 19 is the four bytes of the end code plus 15 to round up to a full quadword. With a length
    // of 0x100 and a start at 0x01450020, the sum is 0xF3, which gives 15 quadwords.
    setGpr32(ctx, t0, gpr32(ctx, t0) + 19);
    setGpr32(ctx, t0, gpr32(ctx, t0) - gpr32(ctx, a0));
    setGpr32(ctx, a1, gpr32(ctx, t0) >> 4);
    if (!jal(rdram, ctx, runtime, 0x150980u, 0x150628u, &to_ipu_0x150628)) return;
after_stream_dma:
    // No slice seen yet, and frame DCT assumed until a picture coding extension says otherwise.
    setGpr32(ctx, s2, 0);
    setGpr32(ctx, s3, 0x40);
headers:
    if (!jal(rdram, ctx, runtime, 0x150990u, 0x150664u, &next_start_code_0x150664)) return;
after_start_code: {
    const bool none = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    setGpr32(ctx, s4, gpr32(ctx, v0));
    if (none) goto decode_fail;
    // Codes 1 to 0xAF are slices. Subtracting 1 first turns code 0 into 0xFFFFFFFF, so one
    // unsigned comparison excludes both picture headers and the codes above 0xAF.
    setGpr32(ctx, t0, gpr32(ctx, v0) - 1);
    setGpr32(ctx, t0, gpr32(ctx, t0) < 0xAFu ? 1 : 0);
    if (gpr32(ctx, t0) != 0) goto slice;
    // Any other code after at least one slice ends the picture. This test has to precede the one
    // for 0xB7: an end code behind the last picture must first return that picture, and only the
    // following call, which finds no slice before it, returns 0.
    const bool sliced = gpr32(ctx, s2) != 0;
    setGpr32(ctx, t0, 0xB7);
    if (sliced) goto picture_done;
    const bool ended = gpr32(ctx, v0) == gpr32(ctx, t0);
    setGpr32(ctx, v0, 0);
    if (ended) goto decode_out;
}
    setGpr32(ctx, a0, kFdec | 32);
    if (!jal(rdram, ctx, runtime, 0x1509C4u, 0x150600u, &ipu_run_0x150600)) return;
after_header_code:
    if (gpr32(ctx, s4) == 0xB3u) goto sequence;
    if (gpr32(ctx, s4) == 0xB5u) goto extension;
    // A picture header starts with a 10-bit temporal reference and then the 3-bit coding type,
    // which the shift brings down to bits 0 to 2. Only type 1, an intra picture, is accepted;
    // another type returns -1. Start codes other than 0, 0xB3 and 0xB5 are passed over.
    setGpr32(ctx, t0, gpr32(ctx, v1) >> 19);
    if (gpr32(ctx, s4) != 0) goto headers;
    setGpr32(ctx, t0, gpr32(ctx, t0) & 7);
    setGpr32(ctx, t1, 1);
    if (gpr32(ctx, t0) == gpr32(ctx, t1)) goto headers;
    setGpr32(ctx, v0, static_cast<uint32_t>(-1));
    goto decode_out;
sequence:
    // The flag for a custom intra matrix follows 62 bits of size, rate and buffer fields, so this
    // skip brings it to bit 31. If it is set, SETIQ with a skip of 1 steps over the flag and loads
    // the matrix from the stream in place of the one sent at the start.
    setGpr32(ctx, a0, kFdec | 62);
    if (!jal(rdram, ctx, runtime, 0x150A04u, 0x150600u, &ipu_run_0x150600)) return;
after_sequence: {
    const bool defaultMatrix = static_cast<int32_t>(gpr32(ctx, v1)) >= 0;
    setGpr32(ctx, a0, kSetiq);
    if (defaultMatrix) goto headers;
}
    setGpr32(ctx, a0, gpr32(ctx, a0) | 1);
    if (!jal(rdram, ctx, runtime, 0x150A14u, 0x150600u, &ipu_run_0x150600)) return;
    goto headers;
extension:
    setGpr32(ctx, t0, gpr32(ctx, v1) >> 28);
    // Only the picture coding extension, identifier 8, matters here. Its fields move to their
    // places in IPU_CTRL: DC precision to bits 16 and 17, and scale type, VLC format and scan
    // order to bits 22, 21 and 20. 0x01000000 marks an intra picture. For 0x8FFFFBD4 the result is
    // 0x01520000, and bit 6 sets s3 to 0x40.
    setGpr32(ctx, t1, 8);
    {
        const bool other = gpr32(ctx, t0) != gpr32(ctx, t1);
        setGpr32(ctx, t0, gpr32(ctx, v1) >> 10);
        if (other) goto headers;
    }
    setGpr32(ctx, t0, gpr32(ctx, t0) & 3);
    setGpr32(ctx, t2, gpr32(ctx, t0) << 16);
    setGpr32(ctx, t0, gpr32(ctx, v1) & 0x1C);
    setGpr32(ctx, t0, gpr32(ctx, t0) << 18);
    setGpr32(ctx, t2, gpr32(ctx, t2) | gpr32(ctx, t0));
    setGpr32(ctx, t0, 0x01000000u);
    setGpr32(ctx, t2, gpr32(ctx, t2) | gpr32(ctx, t0));
    sw(rdram, ctx, runtime, 0x150A50u, gpr32(ctx, s6) + kIpuCtrl, gpr32(ctx, t2));
    setGpr32(ctx, s3, gpr32(ctx, v1) & 0x40);
    goto headers;
slice:
    setGpr32(ctx, s2, gpr32(ctx, s2) + 1);
    // A slice code gives the macroblock row, counted from 1, and a row has 10 macroblocks. s4 is
    // set to one before the row's first, since the address increment read next is at least 1. For
    // code 3 that is 2 * 10 - 1 = 19, and an increment of 1 leads to macroblock 20.
    setGpr32(ctx, t0, gpr32(ctx, v0) - 1);
    setGpr32(ctx, t1, gpr32(ctx, t0) << 3);
    setGpr32(ctx, t0, gpr32(ctx, t0) << 1);
    setGpr32(ctx, t0, gpr32(ctx, t0) + gpr32(ctx, t1));
    setGpr32(ctx, s4, gpr32(ctx, t0) - 1);
    setGpr32(ctx, a0, kFdec | 32);
    if (!jal(rdram, ctx, runtime, 0x150A78u, 0x150600u, &ipu_run_0x150600)) return;
after_slice_code:
    // After the start code the slice header holds the 5-bit quantiser scale and one more bit,
    // hence the shift by 27 and the skip of 6.
    setGpr32(ctx, s5, gpr32(ctx, v1) >> 27);
    setGpr32(ctx, a0, kFdec | 6);
    if (!jal(rdram, ctx, runtime, 0x150A88u, 0x150600u, &ipu_run_0x150600)) return;
after_slice_header:
    // Bit 26 makes BDEC reset its DC predictors. It is set for the first macroblock of a slice and
    // cleared after each BDEC, so the following ones predict from their neighbour.
    setGpr32(ctx, s1, 0x04000000u);
macroblock:
    setGpr32(ctx, a0, kVdec);
    if (!jal(rdram, ctx, runtime, 0x150A94u, 0x150600u, &ipu_run_0x150600)) return;
after_increment: {
    // Bit 14 of IPU_CTRL reports a code that couldn't be decoded. The address check against 70
    // comes before the address is used as an index into kSamples; without it a damaged increment
    // would send the DMA into later memory.
    setGpr32(ctx, t0, gpr32(ctx, v0) & 0x4000);
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    setGpr32(ctx, t1, gpr32(ctx, v1) & 0xFFFF);
    if (busy) goto decode_fail;
    const bool error = gpr32(ctx, t0) != 0;
    setGpr32(ctx, s4, gpr32(ctx, s4) + gpr32(ctx, t1));
    if (error) goto decode_fail;
    setGpr32(ctx, t0, gpr32(ctx, s4) < 70u ? 1 : 0);
    if (gpr32(ctx, t0) == 0) goto decode_fail;
}
    setGpr32(ctx, a0, kVdec | 0x04000000u);
    if (!jal(rdram, ctx, runtime, 0x150ABCu, 0x150600u, &ipu_run_0x150600)) return;
after_type: {
    setGpr32(ctx, t0, gpr32(ctx, v0) & 0x4000);
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    setGpr32(ctx, t1, gpr32(ctx, v1) & 0x10);
    if (busy) goto decode_fail;
    if (gpr32(ctx, t0) != 0) goto decode_fail;
    const bool quant = gpr32(ctx, t1) != 0;
    enterDelaySlot(ctx, 0x150AD8u);
    // IPU_TOP shows the next 32 bits without consuming them. If the type has the quantiser bit,
    // the new 5-bit scale is at their top; it is taken from there, skipped with FDEC and stays in
    // force for the rest of the slice.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x150ADCu, gpr32(ctx, s6) + kIpuTop));
    leaveDelaySlot(ctx);
    if (!quant) goto no_quant;
}
    setGpr32(ctx, s5, gpr32(ctx, t0) >> 27);
    setGpr32(ctx, a0, kFdec | 5);
    if (!jal(rdram, ctx, runtime, 0x150AE8u, 0x150600u, &ipu_run_0x150600)) return;
no_quant: {
    // With the frame DCT flag set the stream carries no DCT type bit, so none may be read and s7
    // stays 0. Otherwise the one bit is moved to bit 25, its place in the BDEC command, and then
    // skipped.
    const bool frameDct = gpr32(ctx, s3) != 0;
    setGpr32(ctx, s7, 0);
    if (frameDct) goto frame_dct;
}
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x150AF8u, gpr32(ctx, s6) + kIpuTop));
    setGpr32(ctx, t0, gpr32(ctx, t0) >> 31);
    setGpr32(ctx, s7, gpr32(ctx, t0) << 25);
    setGpr32(ctx, a0, kFdec | 1);
    if (!jal(rdram, ctx, runtime, 0x150B08u, 0x150600u, &ipu_run_0x150600)) return;
frame_dct:
    // A macroblock is 384 samples of 16 bits, 768 bytes or 48 quadwords, and 256 + 512 gives the
    // factor 768. Macroblock 20 thus lands at kSamples + 15360.
    setGpr32(ctx, t0, gpr32(ctx, s4) << 8);
    setGpr32(ctx, t1, gpr32(ctx, s4) << 9);
    setGpr32(ctx, t0, gpr32(ctx, t0) + gpr32(ctx, t1));
    setGpr32(ctx, a0, kSamples + gpr32(ctx, t0));
    setGpr32(ctx, a1, 48);
    if (!jal(rdram, ctx, runtime, 0x150B24u, 0x150648u, &from_ipu_0x150648)) return;
after_from_ipu:
    // 0x08000000 asks for intra decoding. The DC reset, DCT type and quantiser scale are merged in
    // from s1, s7 and s5, each of which must already be in its bit position or, for s5, be below
    // 32.
    setGpr32(ctx, a0, kBdec | 0x08000000u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | gpr32(ctx, s1));
    setGpr32(ctx, a0, gpr32(ctx, a0) | gpr32(ctx, s7));
    setGpr32(ctx, t0, gpr32(ctx, s5) << 16);
    setGpr32(ctx, a0, gpr32(ctx, a0) | gpr32(ctx, t0));
    if (!jal(rdram, ctx, runtime, 0x150B3Cu, 0x150600u, &ipu_run_0x150600)) return;
after_bdec: {
    setGpr32(ctx, s1, 0);
    setGpr32(ctx, t0, gpr32(ctx, v0) & 0x4000);
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    // Bit 15 reports that a start code follows, which ends the slice. Without it another
    // macroblock of the same slice comes next.
    setGpr32(ctx, t1, gpr32(ctx, v0) & 0x8000);
    if (busy) goto decode_fail;
    if (gpr32(ctx, t0) != 0) goto decode_fail;
    if (gpr32(ctx, t1) == 0) goto macroblock;
    goto headers;
}
picture_done:
    // The DMA address runs ahead of the decoder, so the quadwords still held in the IPU are
    // subtracted and the byte position within the current one is added. With address 0x014500A0, 8
    // quadwords in the FIFO, 1 in the decoder and bit position 40, the cursor is 0x014500A0 - 0x90
    // + 5 = 0x01450015, the start code that ended this picture.
    setGpr32(ctx, t8, 0x1000B400u);
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x150B74u, gpr32(ctx, t8) + 0x10));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x150B78u, gpr32(ctx, s6) + kIpuBp));
    setGpr32(ctx, t2, (gpr32(ctx, t1) >> 8) & 15);
    setGpr32(ctx, t3, (gpr32(ctx, t1) >> 16) & 3);
    setGpr32(ctx, t2, gpr32(ctx, t2) + gpr32(ctx, t3));
    setGpr32(ctx, t2, gpr32(ctx, t2) << 4);
    setGpr32(ctx, t0, gpr32(ctx, t0) - gpr32(ctx, t2));
    setGpr32(ctx, t1, (gpr32(ctx, t1) & 0x7F) >> 3);
    setGpr32(ctx, t0, gpr32(ctx, t0) + gpr32(ctx, t1));
    sw(rdram, ctx, runtime, 0x150BA4u, data(ctx, kEsCursor), gpr32(ctx, t0));
    setGpr32(ctx, v0, 1);
    goto decode_out;
decode_fail:
    // The cursor isn't stored on this path, so a later call starts again at the same picture.
    setGpr32(ctx, v0, static_cast<uint32_t>(-1));
decode_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x150BB4u, gpr32(ctx, sp)));
    for (int k = 0; k < 8; ++k) {
        setGpr32(ctx, s0 + k, lw(rdram, ctx, runtime, 0x150BB8u + 4 * k, gpr32(ctx, sp) + 4 + 4 * k));
    }
    enterDelaySlot(ctx, 0x150BD8u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 48);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

// show_picture: a0 the picture's number. The samples as bytes, CSC of all 70 macroblocks, their rows
// into the picture's frame, the frame into the GS and the sprite that shows it.
void show_picture_0x150C00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x150C80u: goto after_to_ipu;
        case 0x150C8Cu: goto after_from_ipu;
        case 0x150C98u: goto after_csc;
        case 0x150D04u: goto after_load;
        case 0x150D10u: goto after_send;
        case 0x150D1Cu: goto show_out;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x150C04u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x150C08u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    sw(rdram, ctx, runtime, 0x150C0Cu, gpr32(ctx, sp) + 8, gpr32(ctx, s1));
    setGpr32(ctx, s0, 0x158000u);
    // There are 28 frame slots, and pictures from number 27 on share the last one, which keeps
    // long movies from running past the area. The three shifts multiply by 71680, the size of 160
    // * 112 pixels of 4 bytes; picture 2 goes to kFrames + 0x23000.
    setGpr32(ctx, t0, gpr32(ctx, a0) < 28u ? 1 : 0);
    setGpr32(ctx, s1, gpr32(ctx, a0));
    if (gpr32(ctx, t0) == 0) setGpr32(ctx, s1, 27);
    setGpr32(ctx, t0, (gpr32(ctx, s1) << 16) + (gpr32(ctx, s1) << 12) + (gpr32(ctx, s1) << 11));
    setGpr32(ctx, s1, kFrames + gpr32(ctx, t0));
    setGpr32(ctx, t0, kSamples);
    setGpr32(ctx, t1, kPacked);
    // 70 macroblocks of 384 samples. BDEC wrote 16-bit samples but CSC reads bytes, so the low
    // byte of each halfword is kept.
    setGpr32(ctx, t2, 26880);
    do {  // pack
        setGpr32(ctx, t3, lbu(rdram, ctx, runtime, 0x150C50u, gpr32(ctx, t0)));
        setGpr32(ctx, t0, gpr32(ctx, t0) + 2);
        setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
        sb(rdram, ctx, runtime, 0x150C5Cu, gpr32(ctx, t1), gpr32(ctx, t3));
        setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
    } while (gpr32(ctx, t2) != 0);
    setGpr32(ctx, t8, 0x10000000u);
    // The reset discards elementary stream data still queued in the IPU, which CSC would otherwise
    // take for samples. Nothing is lost, since decode_picture has already stored its cursor and
    // refills the FIFO on its next call.
    setGpr32(ctx, t0, 0x40000000u);
    sw(rdram, ctx, runtime, 0x150C70u, gpr32(ctx, t8) + kIpuCtrl, gpr32(ctx, t0));
    setGpr32(ctx, a0, kPacked);
    // 1680 quadwords are the 26880 packed bytes. The 4480 quadwords of output below are 70
    // macroblocks of 16 * 16 pixels at 4 bytes each. Both channels are armed before CSC starts,
    // because the command needs input and room for output to finish.
    setGpr32(ctx, a1, 1680);
    if (!jal(rdram, ctx, runtime, 0x150C78u, 0x150628u, &to_ipu_0x150628)) return;
after_to_ipu:
    setGpr32(ctx, a0, kMbRgb);
    setGpr32(ctx, a1, 4480);
    if (!jal(rdram, ctx, runtime, 0x150C84u, 0x150648u, &from_ipu_0x150648)) return;
after_from_ipu:
    setGpr32(ctx, a0, kCsc | 70);
    if (!jal(rdram, ctx, runtime, 0x150C90u, 0x150600u, &ipu_run_0x150600)) return;
after_csc: {
    const bool busy = static_cast<int32_t>(gpr32(ctx, v0)) < 0;
    setGpr32(ctx, t0, kMbRgb);
    // If the conversion doesn't finish, the copy, the upload and the drawing are skipped. No error
    // is returned, and the frame function still counts the picture.
    if (busy) goto show_out;
}
    setGpr32(ctx, t1, gpr32(ctx, s1));
    setGpr32(ctx, t2, 70);
    setGpr32(ctx, t3, 10);
    // CSC delivers one macroblock after another, while the upload needs whole lines of 640 bytes.
    // Each 64-byte row is followed by a step of 576 to the next line. After 16 rows the pointer is
    // 10240 further, and subtracting 10176 leaves it 64 bytes right of where the macroblock began.
    do {  // mb_copy
        setGpr32(ctx, t4, 16);
        do {  // row_copy
            setGpr32(ctx, t5, 16);
            do {  // word_copy
                setGpr32(ctx, t6, lw(rdram, ctx, runtime, 0x150CB4u, gpr32(ctx, t0)));
                setGpr32(ctx, t0, gpr32(ctx, t0) + 4);
                setGpr32(ctx, t5, gpr32(ctx, t5) - 1);
                sw(rdram, ctx, runtime, 0x150CC0u, gpr32(ctx, t1), gpr32(ctx, t6));
                setGpr32(ctx, t1, gpr32(ctx, t1) + 4);
            } while (gpr32(ctx, t5) != 0);
            setGpr32(ctx, t4, gpr32(ctx, t4) - 1);
            setGpr32(ctx, t1, gpr32(ctx, t1) + 576);
        } while (gpr32(ctx, t4) != 0);
        setGpr32(ctx, t1, gpr32(ctx, t1) - 10176);
        setGpr32(ctx, t3, gpr32(ctx, t3) - 1);
        const bool rowGoesOn = gpr32(ctx, t3) != 0;
        setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
        if (!rowGoesOn) {
            // After ten macroblocks the pointer is one line, 640 bytes, below the start of the
            // row. Adding 9600 completes the 16 lines to the next macroblock row.
            setGpr32(ctx, t1, gpr32(ctx, t1) + 9600);
            setGpr32(ctx, t3, 10);
        }
    } while (gpr32(ctx, t2) != 0);
    // The pixels are uploaded through the descriptor built by init before the sprite is sent,
    // since the sprite shows what that upload put into GS memory.
    setGpr32(ctx, a0, data(ctx, kImage));
    setGpr32(ctx, a1, gpr32(ctx, s1));
    if (!jal(rdram, ctx, runtime, 0x150CFCu, 0x150838u, &sceGsExecLoadImage_0x150838)) return;
after_load:
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, a1, data(ctx, kSprite));
    if (!jal(rdram, ctx, runtime, 0x150D08u, 0x150840u, &sceDmaSend_0x150840)) return;
after_send:
    setGpr32(ctx, a0, 2);
    setGpr32(ctx, a1, 0);
    if (!jal(rdram, ctx, runtime, 0x150D14u, 0x150848u, &sceDmaSync_0x150848)) return;
show_out:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x150D1Cu, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x150D20u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x150D24u, gpr32(ctx, sp) + 8));
    enterDelaySlot(ctx, 0x150D28u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    leaveDelaySlot(ctx);
    jrRa(ctx);
}

namespace {

// A function is listed under its start and under each return address its switch handles. A new
// guest call therefore needs three matching pieces: the label behind it, the case and a row here.
const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x150000u), &part_movie_init_0x150000},
    {sampleSlot(0x150020u), &part_movie_init_0x150000},
    {sampleSlot(0x150044u), &part_movie_init_0x150000},
    {sampleSlot(0x150054u), &part_movie_init_0x150000},
    {sampleSlot(0x150074u), &part_movie_init_0x150000},
    {sampleSlot(0x150090u), &part_movie_init_0x150000},
    {sampleSlot(0x1500B4u), &part_movie_init_0x150000},
    {sampleSlot(0x150400u), &packet_logged_0x150400},
    {sampleSlot(0x150400u), &packet_logged_0x150400},
    {sampleSlot(0x150600u), &ipu_run_0x150600},
    {sampleSlot(0x150600u), &ipu_run_0x150600},
    {sampleSlot(0x150628u), &to_ipu_0x150628},
    {sampleSlot(0x150628u), &to_ipu_0x150628},
    {sampleSlot(0x150648u), &from_ipu_0x150648},
    {sampleSlot(0x150648u), &from_ipu_0x150648},
    {sampleSlot(0x150664u), &next_start_code_0x150664},
    {sampleSlot(0x150664u), &next_start_code_0x150664},
    {sampleSlot(0x150698u), &next_start_code_0x150664},
    {sampleSlot(0x150800u), &sceCdSearchFile_0x150800},
    {sampleSlot(0x150800u), &sceCdSearchFile_0x150800},
    {sampleSlot(0x150808u), &sceCdStInit_0x150808},
    {sampleSlot(0x150808u), &sceCdStInit_0x150808},
    {sampleSlot(0x150810u), &sceCdStStart_0x150810},
    {sampleSlot(0x150810u), &sceCdStStart_0x150810},
    {sampleSlot(0x150818u), &sceMpegAddStrCallback_0x150818},
    {sampleSlot(0x150818u), &sceMpegAddStrCallback_0x150818},
    {sampleSlot(0x150820u), &sceCdStRead_0x150820},
    {sampleSlot(0x150820u), &sceCdStRead_0x150820},
    {sampleSlot(0x150828u), &sceMpegDemuxPssRing_0x150828},
    {sampleSlot(0x150828u), &sceMpegDemuxPssRing_0x150828},
    {sampleSlot(0x150830u), &sceGsSetDefLoadImage_0x150830},
    {sampleSlot(0x150830u), &sceGsSetDefLoadImage_0x150830},
    {sampleSlot(0x150838u), &sceGsExecLoadImage_0x150838},
    {sampleSlot(0x150838u), &sceGsExecLoadImage_0x150838},
    {sampleSlot(0x150840u), &sceDmaSend_0x150840},
    {sampleSlot(0x150840u), &sceDmaSend_0x150840},
    {sampleSlot(0x150848u), &sceDmaSync_0x150848},
    {sampleSlot(0x150848u), &sceDmaSync_0x150848},
    {sampleSlot(0x150900u), &decode_picture_0x150900},
    {sampleSlot(0x150900u), &decode_picture_0x150900},
    {sampleSlot(0x150948u), &decode_picture_0x150900},
    {sampleSlot(0x150950u), &decode_picture_0x150900},
    {sampleSlot(0x150964u), &decode_picture_0x150900},
    {sampleSlot(0x150988u), &decode_picture_0x150900},
    {sampleSlot(0x150998u), &decode_picture_0x150900},
    {sampleSlot(0x1509CCu), &decode_picture_0x150900},
    {sampleSlot(0x150A0Cu), &decode_picture_0x150900},
    {sampleSlot(0x150A1Cu), &decode_picture_0x150900},
    {sampleSlot(0x150A80u), &decode_picture_0x150900},
    {sampleSlot(0x150A90u), &decode_picture_0x150900},
    {sampleSlot(0x150A9Cu), &decode_picture_0x150900},
    {sampleSlot(0x150AC4u), &decode_picture_0x150900},
    {sampleSlot(0x150AF0u), &decode_picture_0x150900},
    {sampleSlot(0x150B10u), &decode_picture_0x150900},
    {sampleSlot(0x150B2Cu), &decode_picture_0x150900},
    {sampleSlot(0x150B44u), &decode_picture_0x150900},
    {sampleSlot(0x150C00u), &show_picture_0x150C00},
    {sampleSlot(0x150C00u), &show_picture_0x150C00},
    {sampleSlot(0x150C80u), &show_picture_0x150C00},
    {sampleSlot(0x150C8Cu), &show_picture_0x150C00},
    {sampleSlot(0x150C98u), &show_picture_0x150C00},
    {sampleSlot(0x150D04u), &show_picture_0x150C00},
    {sampleSlot(0x150D10u), &show_picture_0x150C00},
    {sampleSlot(0x150D1Cu), &show_picture_0x150C00},
    {sampleSlot(0x151000u), &part_movie_frame_0x151000},
    {sampleSlot(0x151044u), &part_movie_frame_0x151000},
    {sampleSlot(0x15106Cu), &part_movie_frame_0x151000},
    {sampleSlot(0x1510ECu), &part_movie_frame_0x151000},
    {sampleSlot(0x1510FCu), &part_movie_frame_0x151000},
};

// The comma expression exists for its side effect: it registers the table during static
// initialisation, and the bool only gives the call a place to run. It must stay below kEntries,
// because variables in one source file are initialised in order of definition.
const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
