// Translated functions of the sample title's picture part (part_picture.S), address by address. Every
// call's return address is a resume point: a thread that is switched away inside an SDK replacement
// (sceGsSyncV blocks until the next vblank) comes back there.
#include "sample_parts.h"

using namespace guest_kit;

namespace {

// Draws a moving sprite and triangles on the emulated PS2 through the SDK's graphics, DMA and
// packet functions. The init routine sets up display and double buffers, uploads texture, palette
// and microprogram, and registers a vsync callback. The frame routine, which needs that setup done
// first, swaps buffers, builds a display list in the packet memory, sends it, and then sends the
// VU1 data. Both work on the data block at 0x118000 and keep their state in guest registers and
// memory, so each can return at a call and later resume at the address in ctx->pc.
constexpr uint32_t kData = 0x118000u;
// Offsets into the data block. The tables are packed tightly: 23 scene pairs of 16 bytes run from
// 0x470 to 0x5E0, 256 texels from 0x800 reach the palette at 0x900, and its 256 four-byte colours
// reach 0xD00. kSpriteXy0 and kSpriteXy1 are not separate data but the fourth and fifth scene
// pairs: 0x470 + 3 * 16 = 0x4A0.
constexpr uint32_t kDbuff = 0x000, kHalf = 0x340, kFrames = 0x344, kResults = 0x350, kChecksum = 0x34C,
                   kDone = 0x364, kGifPk = 0x380, kStoreImg = 0x390, kTexImg = 0x3A0, kPalImg = 0x400,
                   kOpenTag = 0x460, kScene = 0x470, kScenePairs = 23, kSpriteXy0 = 0x4A0, kSpriteXy1 = 0x4B0,
                   kTexels = 0x800, kPalette = 0x900, kVifProgram = 0xD00, kVifFrame = 0xE00;
// The display list may grow to 0x4000 bytes before it reaches the read-back buffer. kVu0Packet
// lies outside this part's data block and is only referred to here.
constexpr uint32_t kPacket = 0x01000000u, kReadback = 0x01004000u, kVu0Packet = 0x102250u;

// addiu rt, s0, offset
inline void dataAddress(R5900Context* ctx, int reg, uint32_t offset) { setGpr32(ctx, reg, gpr32(ctx, s0) + offset); }

}  // namespace

// Declared ahead because the code below takes these functions' addresses before the forwarder
// lines define them.
void sceGsResetGraph_0x110700(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefDBuffDc_0x110708(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefLoadImage_0x110710(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecLoadImage_0x110718(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSetDefStoreImage_0x110720(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsExecStoreImage_0x110728(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncVCallback_0x110730(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSyncV_0x110738(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGsSwapDBuffDc_0x110740(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSend_0x110748(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceDmaSync_0x110750(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkInit_0x110758(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkReset_0x110760(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCnt_0x110768(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkOpenGifTag_0x110770(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkAddGsAD_0x110778(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkCloseGifTag_0x110780(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkRef_0x110788(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkEnd_0x110790(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceGifPkTerminate_0x110798(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Unlike the forwarders this is translated guest code with a call and a resume point of its own.
void set_buffers_0x110200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The start: display mode, double buffers, the texture and palette uploads, one read-back with its
// checksum, the microprogram's upload, the packet builder, the vsync callback and one vsync wait.
void part_picture_init_0x110000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Return addresses are the JAL's address plus 8: the call at 0x110028 comes back at 0x110030.
    // 0x11011C is different, being the head of the checksum loop, where a back edge may also leave
    // the function.
    switch (ctx->pc) {
        case 0x110030u: goto after_reset;
        case 0x110058u: goto after_dbuff;
        case 0x110080u: goto after_tex_def;
        case 0x110090u: goto after_tex_load;
        case 0x1100BCu: goto after_pal_def;
        case 0x1100CCu: goto after_pal_load;
        case 0x1100F8u: goto after_store_def;
        case 0x110108u: goto after_store;
        case 0x11011Cu: goto checksum;
        case 0x11014Cu: goto after_vif_send;
        case 0x110158u: goto after_vif_sync;
        case 0x110168u: goto after_pk_init;
        case 0x110174u: goto after_callback;
        case 0x110180u: goto after_syncv;
        default: break;
    }
    // s1 is saved and restored although this routine does not change it, so the frame has the same
    // layout as in the frame routine.
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-32));
    sw(rdram, ctx, runtime, 0x110004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x110008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    sw(rdram, ctx, runtime, 0x11000Cu, gpr32(ctx, sp) + 8, gpr32(ctx, s1));
    setGpr32(ctx, s0, kData);
    setGpr32(ctx, a0, 0);  // reset
    setGpr32(ctx, a1, 1);  // interlaced
    setGpr32(ctx, a2, 2);  // NTSC
    setGpr32(ctx, a3, 0);  // field mode: the 448 lines of a buffer over two fields
    if (!jal(rdram, ctx, runtime, 0x110028u, 0x110700u, &sceGsResetGraph_0x110700)) return;
after_reset:
    // The results words keep what five calls returned, in order: the reset, the texture upload,
    // the palette upload, the read-back and the callback's registration.
    sw(rdram, ctx, runtime, 0x110030u, gpr32(ctx, s0) + kResults, gpr32(ctx, v0));
    dataAddress(ctx, a0, kDbuff);
    setGpr32(ctx, a1, 0);  // PSMCT32
    setGpr32(ctx, a2, 640);
    setGpr32(ctx, a3, 448);
    setGpr32(ctx, t0, 0);  // no depth test
    setGpr32(ctx, t1, 0);
    setGpr32(ctx, t2, 1);  // clear at every swap
    // If the thread is switched away inside the nested call, both host functions return. The guest
    // resumes in set_buffers at 0x110210, which ends by setting pc to 0x110058, and kEntries leads
    // from there back into this function at after_dbuff.
    if (!jal(rdram, ctx, runtime, 0x110050u, 0x110200u, &set_buffers_0x110200)) return;
after_dbuff:
    dataAddress(ctx, a0, kTexImg);  // the texture: block 0x2300 (past both buffers), width 128, PSMT8, 16 x 16
    // A buffer of 640 x 448 four-byte pixels takes 1146880 bytes, or 0x1180 blocks of 256, so two
    // end at block 0x2300. The width is in units of 64 pixels, hence 2 for 128. A larger display
    // or a depth buffer would need this address moved.
    setGpr32(ctx, a1, 0x2300);
    setGpr32(ctx, a2, 2);
    setGpr32(ctx, a3, 0x13);
    setGpr32(ctx, t0, 0);
    setGpr32(ctx, t1, 0);
    setGpr32(ctx, t2, 16);
    setGpr32(ctx, t3, 16);
    if (!jal(rdram, ctx, runtime, 0x110078u, 0x110710u, &sceGsSetDefLoadImage_0x110710)) return;
after_tex_def:
    // The call above only prepared the transfer description; this one sends the 256 texels it
    // describes.
    dataAddress(ctx, a0, kTexImg);
    dataAddress(ctx, a1, kTexels);
    if (!jal(rdram, ctx, runtime, 0x110088u, 0x110718u, &sceGsExecLoadImage_0x110718)) return;
after_tex_load:
    sw(rdram, ctx, runtime, 0x110090u, gpr32(ctx, s0) + kResults + 4, gpr32(ctx, v0));
    dataAddress(ctx, a0, kPalImg);  // the palette: block 0x2320, PSMCT32, 16 x 16
    // 0x20 blocks after the texture, which is one 8192-byte GS page, so the two uploads cannot
    // overlap.
    setGpr32(ctx, a1, 0x2320);
    setGpr32(ctx, a2, 1);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 0);
    setGpr32(ctx, t1, 0);
    setGpr32(ctx, t2, 16);
    setGpr32(ctx, t3, 16);
    if (!jal(rdram, ctx, runtime, 0x1100B4u, 0x110710u, &sceGsSetDefLoadImage_0x110710)) return;
after_pal_def:
    dataAddress(ctx, a0, kPalImg);
    dataAddress(ctx, a1, kPalette);
    if (!jal(rdram, ctx, runtime, 0x1100C4u, 0x110718u, &sceGsExecLoadImage_0x110718)) return;
after_pal_load:
    sw(rdram, ctx, runtime, 0x1100CCu, gpr32(ctx, s0) + kResults + 8, gpr32(ctx, v0));
    dataAddress(ctx, a0, kStoreImg);  // the texture back from the GS
    // The same block, width, format and rectangle as in the upload; they must match for the texels
    // to come back in the order they were sent.
    setGpr32(ctx, a1, 0x2300);
    setGpr32(ctx, a2, 2);
    setGpr32(ctx, a3, 0x13);
    setGpr32(ctx, t0, 0);
    setGpr32(ctx, t1, 0);
    setGpr32(ctx, t2, 16);
    setGpr32(ctx, t3, 16);
    if (!jal(rdram, ctx, runtime, 0x1100F0u, 0x110720u, &sceGsSetDefStoreImage_0x110720)) return;
after_store_def:
    dataAddress(ctx, a0, kStoreImg);
    setGpr32(ctx, a1, kReadback & 0xFFFF0000u);
    enterDelaySlot(ctx, 0x110100u);
    // The address is built in two halves, 0x01000000 and then 0x4000 in the delay slot, so a1 is
    // complete only just before the call.
    setGpr32(ctx, a1, gpr32(ctx, a1) | (kReadback & 0xFFFFu));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x110100u, 0x110728u, &sceGsExecStoreImage_0x110728)) return;
after_store:
    sw(rdram, ctx, runtime, 0x110108u, gpr32(ctx, s0) + kResults + 12, gpr32(ctx, v0));
    // 16 x 16 one-byte texels are 256 bytes, which is where the 64 words come from. Pointer, sum
    // and counter live in guest registers, so the loop can be left and resumed between rounds.
    setGpr32(ctx, t0, kReadback);
    setGpr32(ctx, t1, 0);   // h
    setGpr32(ctx, t2, 64);  // words
checksum:
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x11011Cu, gpr32(ctx, t0)));
    // One step is h = h * 33 + word, modulo 2^32, with the product made from a shift and an add:
    // words 1 and 2 give 1 and then 33 + 2 = 35. The order of the words therefore matters.
    setGpr32(ctx, t4, gpr32(ctx, t1) << 5);
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, t4));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, t3));
    setGpr32(ctx, t2, gpr32(ctx, t2) - 1);
    {
        // The branch is decided before the delay slot runs; the slot advances the pointer on the
        // last round too, which does no harm as t0 is not read again.
        const bool taken = gpr32(ctx, t2) != 0;
        enterDelaySlot(ctx, 0x110130u);
        setGpr32(ctx, t0, gpr32(ctx, t0) + 4);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x11011Cu)) return;
            goto checksum;
        }
    }
    sw(rdram, ctx, runtime, 0x110138u, gpr32(ctx, s0) + kChecksum, gpr32(ctx, t1));
    setGpr32(ctx, a0, 1);  // the VIF1 channel: the microprogram's upload
    dataAddress(ctx, a1, kVifProgram);
    if (!jal(rdram, ctx, runtime, 0x110144u, 0x110748u, &sceDmaSend_0x110748)) return;
after_vif_send:
    // Waits until the microprogram's transfer is over, so that no later frame can send data for it
    // while it is still on its way.
    setGpr32(ctx, a0, 1);
    enterDelaySlot(ctx, 0x110150u);
    setGpr32(ctx, a1, 0);  // wait
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x110150u, 0x110750u, &sceDmaSync_0x110750)) return;
after_vif_sync:
    // Ties the packet record to the memory at kPacket, the same address the frame routine later
    // hands to the GIF channel.
    dataAddress(ctx, a0, kGifPk);
    setGpr32(ctx, a1, kPacket);
    if (!jal(rdram, ctx, runtime, 0x110160u, 0x110758u, &sceGifPkInit_0x110758)) return;
after_pk_init:
    // The callback is passed as a guest address, 0x110600, not as a host pointer. It can be found
    // because kEntries lists that address.
    setGpr32(ctx, a0, 0x00110000u);
    enterDelaySlot(ctx, 0x11016Cu);
    setGpr32(ctx, a0, gpr32(ctx, a0) + 0x600u);  // vsync_callback
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x11016Cu, 0x110730u, &sceGsSyncVCallback_0x110730)) return;
after_callback:
    sw(rdram, ctx, runtime, 0x110174u, gpr32(ctx, s0) + kResults + 16, gpr32(ctx, v0));
    enterDelaySlot(ctx, 0x110178u);
    setGpr32(ctx, a0, 0);
    leaveDelaySlot(ctx);
    // The display is set from the next vblank on; the thread blocks here until then.
    if (!jal(rdram, ctx, runtime, 0x110178u, 0x110738u, &sceGsSyncV_0x110738)) return;
after_syncv:
    // Written after the vsync wait, as the last result of the setup, so it is absent as long as
    // any step before it is unfinished.
    setGpr32(ctx, t0, 0x91C7u);
    sw(rdram, ctx, runtime, 0x110184u, gpr32(ctx, s0) + kDone, gpr32(ctx, t0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x110188u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x11018Cu, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x110190u, gpr32(ctx, sp) + 8));
    {
        // The return address is taken before the delay slot restores the stack; writing it to pc
        // is how control goes back to the guest caller.
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x110194u);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

// The double buffers as the GS library sets them, then both display environments moved down to the
// line where an interlaced NTSC picture starts.
void set_buffers_0x110200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x110210u: goto after_dbuff;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    sw(rdram, ctx, runtime, 0x110204u, gpr32(ctx, sp), gpr32(ctx, ra));
    enterDelaySlot(ctx, 0x110208u);
    // A callee may change a0, so the record's address is kept on the stack over the library call
    // and loaded again afterwards.
    sw(rdram, ctx, runtime, 0x11020Cu, gpr32(ctx, sp) + 4, gpr32(ctx, a0));  // the record
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x110208u, 0x110708u, &sceGsSetDefDBuffDc_0x110708)) return;
after_dbuff:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x110210u, gpr32(ctx, sp) + 4));
    // DY starts at bit 12: 50 << 12 is 0x32000, plus 636 = 0x27C. Only the low word of each 64-bit
    // display register is replaced; width and height, in the upper word, stay as the library set
    // them. The library call must therefore come first, or it would overwrite these values.
    setGpr32(ctx, t1, 0x0003227Cu);  // DX 636, DY 50
    sw(rdram, ctx, runtime, 0x11021Cu, gpr32(ctx, t0) + 0x18, gpr32(ctx, t1));  // display environment 0
    // One display environment is 0x28 bytes long, so the same field of the second lies at 0x18 +
    // 0x28.
    sw(rdram, ctx, runtime, 0x110220u, gpr32(ctx, t0) + 0x40, gpr32(ctx, t1));  // display environment 1
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x110224u, gpr32(ctx, sp)));
    {
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x110228u);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

// The GS library's vsync callback, run by the scheduler at every vblank: it counts them.
void vsync_callback_0x110600(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // 0x120000 - 0x7CB8 is 0x118348, the word between kFrames and kChecksum. The address is built
    // from scratch because s0 belongs to whatever was running at the vblank. The count is separate
    // from kFrames, which grows only when a frame has been sent.
    setGpr32(ctx, t0, 0x00120000u);
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x110604u, gpr32(ctx, t0) - 0x7CB8u));
    setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x11060Cu);
    sw(rdram, ctx, runtime, 0x110610u, gpr32(ctx, t0) - 0x7CB8u, gpr32(ctx, t1));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// These addresses are the targets of the jal calls in this part and stand eight bytes apart. A
// changed address has to be changed in its declaration, at each call and in kEntries as well.
SAMPLE_FORWARDER(sceGsResetGraph, 0x110700)
SAMPLE_FORWARDER(sceGsSetDefDBuffDc, 0x110708)
SAMPLE_FORWARDER(sceGsSetDefLoadImage, 0x110710)
SAMPLE_FORWARDER(sceGsExecLoadImage, 0x110718)
SAMPLE_FORWARDER(sceGsSetDefStoreImage, 0x110720)
SAMPLE_FORWARDER(sceGsExecStoreImage, 0x110728)
SAMPLE_FORWARDER(sceGsSyncVCallback, 0x110730)
SAMPLE_FORWARDER(sceGsSyncV, 0x110738)
SAMPLE_FORWARDER(sceGsSwapDBuffDc, 0x110740)
SAMPLE_FORWARDER(sceDmaSend, 0x110748)
SAMPLE_FORWARDER(sceDmaSync, 0x110750)
SAMPLE_FORWARDER(sceGifPkInit, 0x110758)
SAMPLE_FORWARDER(sceGifPkReset, 0x110760)
SAMPLE_FORWARDER(sceGifPkCnt, 0x110768)
SAMPLE_FORWARDER(sceGifPkOpenGifTag, 0x110770)
SAMPLE_FORWARDER(sceGifPkAddGsAD, 0x110778)
SAMPLE_FORWARDER(sceGifPkCloseGifTag, 0x110780)
SAMPLE_FORWARDER(sceGifPkRef, 0x110788)
SAMPLE_FORWARDER(sceGifPkEnd, 0x110790)
SAMPLE_FORWARDER(sceGifPkTerminate, 0x110798)

// One frame: swap to this half (its clear included), move the sprite with the half, build the display
// list with the packet library and send it, then send the VU1 triangle's data and start.
void part_picture_frame_0x111000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // 0x111084 is the head of the scene loop and can be reached from its back edge; the other
    // cases are return addresses of calls.
    switch (ctx->pc) {
        case 0x11102Cu: goto after_swap;
        case 0x111060u: goto after_reset;
        case 0x111074u: goto after_cnt;
        case 0x111080u: goto after_open;
        case 0x111084u: goto scene;
        case 0x111094u: goto after_pair;
        case 0x1110B0u: goto after_close;
        case 0x1110D0u: goto after_ref;
        case 0x1110E4u: goto after_end;
        case 0x1110F0u: goto after_terminate;
        case 0x111100u: goto after_gif_send;
        case 0x11110Cu: goto after_gif_sync;
        case 0x11111Cu: goto after_vif_send;
        case 0x111128u: goto after_vif_sync;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-32));
    sw(rdram, ctx, runtime, 0x111004u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x111008u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    sw(rdram, ctx, runtime, 0x11100Cu, gpr32(ctx, sp) + 8, gpr32(ctx, s1));
    setGpr32(ctx, s0, kData);
    // s1 keeps the half now being drawn across the swap, since kHalf is overwritten with the
    // swap's result for the next frame while the sprite below still needs the present one.
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x111018u, gpr32(ctx, s0) + kHalf));
    dataAddress(ctx, a0, kDbuff);
    setGpr32(ctx, a1, gpr32(ctx, s1));
    if (!jal(rdram, ctx, runtime, 0x111024u, 0x110740u, &sceGsSwapDBuffDc_0x110740)) return;
after_swap:
    sw(rdram, ctx, runtime, 0x11102Cu, gpr32(ctx, s0) + kHalf, gpr32(ctx, v0));
    // Coordinates have four fraction bits, so 0x200 is 32 and 1 << 10 is 64 pixels. X fills the
    // low 16 bits and Y the high ones: half 1 gives 0x02000600 for the corner (96, 32) and
    // 0x0A000E00 for (224, 160).
    setGpr32(ctx, t0, gpr32(ctx, s1) << 10);
    setGpr32(ctx, t0, gpr32(ctx, t0) + 0x200u);  // x0 = 32 or 96, 12.4
    setGpr32(ctx, t1, 0x02000000u);              // y0 = 32
    setGpr32(ctx, t2, gpr32(ctx, t0) | gpr32(ctx, t1));
    // Patches the scene table in place, so both corners must be stored before the loop below
    // copies the pairs. Only the pair's low word changes.
    sw(rdram, ctx, runtime, 0x111040u, gpr32(ctx, s0) + kSpriteXy0, gpr32(ctx, t2));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 0x800u);  // x1 = x0 + 128
    setGpr32(ctx, t1, 0x0A000000u);              // y1 = 160
    setGpr32(ctx, t2, gpr32(ctx, t0) | gpr32(ctx, t1));
    sw(rdram, ctx, runtime, 0x111050u, gpr32(ctx, s0) + kSpriteXy1, gpr32(ctx, t2));
    // Starts the list afresh in the same memory each frame. That is possible because the previous
    // frame waited for its transfer to end before it returned.
    dataAddress(ctx, a0, kGifPk);
    if (!jal(rdram, ctx, runtime, 0x111058u, 0x110760u, &sceGifPkReset_0x110760)) return;
after_reset:
    dataAddress(ctx, a0, kGifPk);
    // The tag opened here is filled by the pairs that follow, so the order is fixed: reset, DMA
    // tag, GIF tag, pairs, close.
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, 0);
    enterDelaySlot(ctx, 0x11106Cu);
    setGpr32(ctx, a3, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x11106Cu, 0x110768u, &sceGifPkCnt_0x110768)) return;
after_cnt:
    dataAddress(ctx, a0, kGifPk);
    enterDelaySlot(ctx, 0x111078u);
    // A GIF tag is 128 bits wide and is passed in one register, so the whole quadword is loaded; a
    // 32-bit write would lose most of it.
    ctx->gpr[a1].m = Ps2FastRead128(rdram, gpr32(ctx, s0) + kOpenTag);  // lq a1
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x111078u, 0x110770u, &sceGifPkOpenGifTag_0x110770)) return;
after_open:
    // s1 turns from the buffer half into the table pointer; the half is not needed after the
    // sprite has been placed.
    dataAddress(ctx, s1, kScene);
scene:
    dataAddress(ctx, a0, kGifPk);
    // A pair is eight bytes of register data followed by the GS register's number at offset 8. The
    // data is loaded as a full 64-bit value, because GS registers are that wide.
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x111088u, gpr32(ctx, s1) + 8));
    enterDelaySlot(ctx, 0x11108Cu);
    setGpr(ctx, a2, static_cast<int64_t>(ld(rdram, ctx, runtime, 0x111090u, gpr32(ctx, s1))));
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x11108Cu, 0x110778u, &sceGifPkAddGsAD_0x110778)) return;
after_pair:
    // The end address, 0x470 + 16 * 23 = 0x5E0 in the block, is computed anew each round since the
    // call may have changed t0. The test comes after the body, so a table of zero pairs would not
    // stop here; kScenePairs must be at least 1.
    setGpr32(ctx, s1, gpr32(ctx, s1) + 16);
    dataAddress(ctx, t0, kScene + 16 * kScenePairs);
    {
        const bool taken = gpr32(ctx, s1) != gpr32(ctx, t0);
        enterDelaySlot(ctx, 0x11109Cu);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x111084u)) return;
            goto scene;
        }
    }
    // The tag is closed after the last pair and before the next DMA tag, so that it covers exactly
    // the pairs added above.
    dataAddress(ctx, a0, kGifPk);
    if (!jal(rdram, ctx, runtime, 0x1110A8u, 0x110780u, &sceGifPkCloseGifTag_0x110780)) return;
after_close:
    dataAddress(ctx, a0, kGifPk);  // the VU0 part's triangle, by reference
    setGpr32(ctx, a1, kVu0Packet);
    // Six quadwords, 96 bytes from 0x102250, are not copied into the list. The DMA controller
    // fetches them during the transfer, so they must stay unchanged until the GIF sync below
    // returns.
    setGpr32(ctx, a2, 6);
    setGpr32(ctx, a3, 0);
    setGpr32(ctx, t0, 0);
    enterDelaySlot(ctx, 0x1110C8u);
    setGpr32(ctx, t1, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1110C8u, 0x110788u, &sceGifPkRef_0x110788)) return;
after_ref:
    // The end tag stops the DMA chain after the referenced triangle; the list must be ended and
    // terminated before it is sent.
    dataAddress(ctx, a0, kGifPk);
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, 0);
    enterDelaySlot(ctx, 0x1110DCu);
    setGpr32(ctx, a3, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x1110DCu, 0x110790u, &sceGifPkEnd_0x110790)) return;
after_end:
    dataAddress(ctx, a0, kGifPk);
    if (!jal(rdram, ctx, runtime, 0x1110E8u, 0x110798u, &sceGifPkTerminate_0x110798)) return;
after_terminate:
    setGpr32(ctx, a0, 2);  // the GIF channel
    setGpr32(ctx, a1, kPacket);
    if (!jal(rdram, ctx, runtime, 0x1110F8u, 0x110748u, &sceDmaSend_0x110748)) return;
after_gif_send:
    // Waits for the list to be transferred before the VIF1 transfer starts, which keeps the
    // drawing order of the two and lets the next frame rewrite the packet memory.
    setGpr32(ctx, a0, 2);
    enterDelaySlot(ctx, 0x111104u);
    setGpr32(ctx, a1, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x111104u, 0x110750u, &sceDmaSync_0x110750)) return;
after_gif_sync:
    setGpr32(ctx, a0, 1);  // the VIF1 channel: the VU1 triangle
    dataAddress(ctx, a1, kVifFrame);
    if (!jal(rdram, ctx, runtime, 0x111114u, 0x110748u, &sceDmaSend_0x110748)) return;
after_vif_send:
    // Waiting here as well means that neither channel is still reading memory when the routine
    // returns.
    setGpr32(ctx, a0, 1);
    enterDelaySlot(ctx, 0x111120u);
    setGpr32(ctx, a1, 0);
    leaveDelaySlot(ctx);
    if (!jal(rdram, ctx, runtime, 0x111120u, 0x110750u, &sceDmaSync_0x110750)) return;
after_vif_sync:
    // Counted after both waits, so the number stands for frames completely sent, not just begun.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x111128u, gpr32(ctx, s0) + kFrames));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x111130u, gpr32(ctx, s0) + kFrames, gpr32(ctx, t0));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x111134u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x111138u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x11113Cu, gpr32(ctx, sp) + 8));
    {
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x111140u);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 32);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

namespace {

// Guest address to host function for starts, return addresses and both loop heads. The callback
// and set_buffers are listed too, as they are reached by address. An entry without a matching case
// in its function would restart that function from its prologue.
const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x110000u), &part_picture_init_0x110000},
    {sampleSlot(0x110030u), &part_picture_init_0x110000},
    {sampleSlot(0x110058u), &part_picture_init_0x110000},
    {sampleSlot(0x110080u), &part_picture_init_0x110000},
    {sampleSlot(0x110090u), &part_picture_init_0x110000},
    {sampleSlot(0x1100BCu), &part_picture_init_0x110000},
    {sampleSlot(0x1100CCu), &part_picture_init_0x110000},
    {sampleSlot(0x1100F8u), &part_picture_init_0x110000},
    {sampleSlot(0x110108u), &part_picture_init_0x110000},
    {sampleSlot(0x11011Cu), &part_picture_init_0x110000},
    {sampleSlot(0x11014Cu), &part_picture_init_0x110000},
    {sampleSlot(0x110158u), &part_picture_init_0x110000},
    {sampleSlot(0x110168u), &part_picture_init_0x110000},
    {sampleSlot(0x110174u), &part_picture_init_0x110000},
    {sampleSlot(0x110180u), &part_picture_init_0x110000},
    {sampleSlot(0x110200u), &set_buffers_0x110200},
    {sampleSlot(0x110210u), &set_buffers_0x110200},
    {sampleSlot(0x110600u), &vsync_callback_0x110600},
    {sampleSlot(0x110700u), &sceGsResetGraph_0x110700},
    {sampleSlot(0x110708u), &sceGsSetDefDBuffDc_0x110708},
    {sampleSlot(0x110710u), &sceGsSetDefLoadImage_0x110710},
    {sampleSlot(0x110718u), &sceGsExecLoadImage_0x110718},
    {sampleSlot(0x110720u), &sceGsSetDefStoreImage_0x110720},
    {sampleSlot(0x110728u), &sceGsExecStoreImage_0x110728},
    {sampleSlot(0x110730u), &sceGsSyncVCallback_0x110730},
    {sampleSlot(0x110738u), &sceGsSyncV_0x110738},
    {sampleSlot(0x110740u), &sceGsSwapDBuffDc_0x110740},
    {sampleSlot(0x110748u), &sceDmaSend_0x110748},
    {sampleSlot(0x110750u), &sceDmaSync_0x110750},
    {sampleSlot(0x110758u), &sceGifPkInit_0x110758},
    {sampleSlot(0x110760u), &sceGifPkReset_0x110760},
    {sampleSlot(0x110768u), &sceGifPkCnt_0x110768},
    {sampleSlot(0x110770u), &sceGifPkOpenGifTag_0x110770},
    {sampleSlot(0x110778u), &sceGifPkAddGsAD_0x110778},
    {sampleSlot(0x110780u), &sceGifPkCloseGifTag_0x110780},
    {sampleSlot(0x110788u), &sceGifPkRef_0x110788},
    {sampleSlot(0x110790u), &sceGifPkEnd_0x110790},
    {sampleSlot(0x110798u), &sceGifPkTerminate_0x110798},
    {sampleSlot(0x111000u), &part_picture_frame_0x111000},
    {sampleSlot(0x11102Cu), &part_picture_frame_0x111000},
    {sampleSlot(0x111060u), &part_picture_frame_0x111000},
    {sampleSlot(0x111074u), &part_picture_frame_0x111000},
    {sampleSlot(0x111080u), &part_picture_frame_0x111000},
    {sampleSlot(0x111084u), &part_picture_frame_0x111000},
    {sampleSlot(0x111094u), &part_picture_frame_0x111000},
    {sampleSlot(0x1110B0u), &part_picture_frame_0x111000},
    {sampleSlot(0x1110D0u), &part_picture_frame_0x111000},
    {sampleSlot(0x1110E4u), &part_picture_frame_0x111000},
    {sampleSlot(0x1110F0u), &part_picture_frame_0x111000},
    {sampleSlot(0x111100u), &part_picture_frame_0x111000},
    {sampleSlot(0x11110Cu), &part_picture_frame_0x111000},
    {sampleSlot(0x11111Cu), &part_picture_frame_0x111000},
    {sampleSlot(0x111128u), &part_picture_frame_0x111000},
};

// Fills the function table as a side effect of static initialization. The unnamed namespace keeps
// this name and kEntries private, so each part can use the same two names.
const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
