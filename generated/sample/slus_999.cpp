// Translated functions of the sample's second build, SLUS_999.99 (slus_999.S): the game's routines that
// the overrides replace, and their callers. They lie above the main table, so they form an overlay,
// resident while the look-at routine's first words are in guest memory (only in this build).
#include <bit>

#include "menu/kivo_switch.h"
#include "sample_parts.h"
#include "slus_999_routines.h"

using namespace guest_kit;

void exit_0x100408(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

// Loads a guest byte zero-extended. Only the special-address path stores pc in the context, so the
// runtime call sees which guest instruction is loading; the plain path masks the address into main
// memory and leaves ctx->pc alone.
uint32_t lbu(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        return ps2RuntimeLoad8(rdram, ctx, runtime, address);
    }
    return rdram[address & kPs2MainMemoryMask];
}

// Loads a guest halfword with its sign carried into the upper half, as LH does: 0xFFFE comes back
// as 0xFFFFFFFE, which s32 reads as -2. The sample copies depend on this for negative samples.
uint32_t lh(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address) {
    uint16_t value;
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        value = ps2RuntimeLoad16(rdram, ctx, runtime, address);
    } else {
        value = Ps2FastRead16(rdram, address);
    }
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)));
}

// Stores the low 16 bits of value and drops the rest, so a sample must already be within the
// signed 16-bit range. decode_block_0x245e70 clamps before it calls this.
void sh(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address, uint32_t value) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        ps2RuntimeStore16(rdram, ctx, runtime, address, static_cast<uint16_t>(value));
        return;
    }
    Ps2FastWrite16(rdram, address, static_cast<uint16_t>(value));
}

// Signed view of a register's low word, used wherever the guest instruction compares signed or
// shifts arithmetically; plain gpr32 would turn a negative count into a huge positive one.
int32_t s32(const R5900Context* ctx, int reg) { return static_cast<int32_t>(gpr32(ctx, reg)); }

// MULT rs, rt: LO and HI sign-extended from the 64-bit product's halves.
void mult(R5900Context* ctx, int rs, int rt) {
    // One factor is widened before the multiplication, so the host computes all 64 bits without
    // signed overflow. For 65536 * 65536 the product is 2^32, which leaves 0 in LO and 1 in HI.
    const int64_t product = static_cast<int64_t>(s32(ctx, rs)) * s32(ctx, rt);
    ctx->lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(product)));
    ctx->hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(product >> 32)));
}

// Gives the low word of LO, so a product beyond 32 bits arrives wrapped.
uint32_t mflo(const R5900Context* ctx) { return static_cast<uint32_t>(ctx->lo); }

}  // namespace

// Functions of the overlay, in address order.
void output_chunks_0x2459a8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adx_frame_0x245b00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adx_init_0x245c00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void decode_step_0x245db0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void decode_block_0x245e70(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ring_refresh_0x2613e4(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void frame_step_0x2d7840(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void skip_request_0x2d7ab0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void main_loop_0x2d7b00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void slus_start_0x2d7c90(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ring_draw_0x2f1920(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprite_colour_0x3b9ed0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprite_begin_0x3ba040(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sprite_add_0x3ba200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void camera_update_0x465490(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// A JAL between functions of this overlay (a replaced target still goes through the dispatcher).
#define SLUS_JAL(call, target, fn) \
    if (!jal(rdram, ctx, runtime, call, target, &fn, true)) return

// Copies up to one chunk of samples per channel out of the two rings named at a0+12 and a0+16 into
// staging areas at 0x64E000 and 0x64E200. Each channel's byte count goes to a0+0x20 or a0+0x28,
// and channel 0's sample count to the address in a2. The rings' read positions stay as they were;
// adx_frame_0x245b00 advances them after mixing.
void output_chunks_0x2459a8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t9, 0);
    setGpr32(ctx, t8, 0x00640000u);
    setGpr32(ctx, t8, gpr32(ctx, t8) | 0xE000u);
    do {  // chunk_channel
        // Ring pointers are four bytes apart, so channel 0 loads from a0+12 and channel 1 from
        // a0+16.
        setGpr32(ctx, t0, gpr32(ctx, t9) << 2);
        setGpr32(ctx, t0, gpr32(ctx, a0) + gpr32(ctx, t0));
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2459BCu, gpr32(ctx, t0) + 12));
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2459C0u, gpr32(ctx, t0) + 8));
        setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2459C4u, gpr32(ctx, t0) + 12));
        // Write position minus read position is the number of samples waiting. Both positions run
        // on without being wrapped to the buffer, and the unsigned subtraction stays right even
        // when the write position has passed 2^32.
        setGpr32(ctx, t3, gpr32(ctx, t1) - gpr32(ctx, t2));
        setGpr32(ctx, t4, lw(rdram, ctx, runtime, 0x2459CCu, gpr32(ctx, t0) + 36));
        setGpr32(ctx, t5, s32(ctx, t3) < s32(ctx, t4) ? 1u : 0u);
        // Caps the count at the ring's limit in +36: with 300 waiting and a limit of 256, t3
        // becomes 256. The move copies 64 bits, as MOVZ does. The staging areas are 256 samples
        // apart, so a larger limit would let channel 0 run into channel 1's area.
        if (gpr32(ctx, t5) == 0) ctx->gpr[t3].u64[0] = ctx->gpr[t4].u64[0];  // MOVZ
        // The per-channel results are eight bytes apart, and what is stored is a byte count, twice
        // the number of samples.
        setGpr32(ctx, t5, gpr32(ctx, t9) << 3);
        setGpr32(ctx, t5, gpr32(ctx, a0) + gpr32(ctx, t5));
        setGpr32(ctx, t6, gpr32(ctx, t3) << 1);
        sw(rdram, ctx, runtime, 0x2459E4u, gpr32(ctx, t5) + 0x20, gpr32(ctx, t6));
        setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x2459E8u, gpr32(ctx, t0) + 20));
        setGpr32(ctx, t6, lw(rdram, ctx, runtime, 0x2459ECu, gpr32(ctx, t0) + 24));
        // t7 walks through the staging area while t8 keeps its start, from which the next
        // channel's start is derived.
        setGpr32(ctx, t7, gpr32(ctx, t8));
        // Tested before the first copy, so an empty ring leaves its staging area untouched.
        while (s32(ctx, t3) > 0) {  // copy_sample
            // The position is wrapped only here, on use. The mask in +24 has to be a power of two
            // minus one: with 1023, position 1025 selects sample 1, at byte offset 2 in the
            // buffer.
            setGpr32(ctx, t1, gpr32(ctx, t2) & gpr32(ctx, t6));
            setGpr32(ctx, t1, gpr32(ctx, t1) << 1);
            setGpr32(ctx, t1, gpr32(ctx, t5) + gpr32(ctx, t1));
            setGpr32(ctx, t1, lh(rdram, ctx, runtime, 0x245A08u, gpr32(ctx, t1)));
            sh(rdram, ctx, runtime, 0x245A0Cu, gpr32(ctx, t7), gpr32(ctx, t1));
            setGpr32(ctx, t7, gpr32(ctx, t7) + 2);
            // Advances only the register copy of the read position; nothing is written back to the
            // ring.
            setGpr32(ctx, t2, gpr32(ctx, t2) + 1);
            setGpr32(ctx, t3, gpr32(ctx, t3) - 1);
        }
        setGpr32(ctx, t9, gpr32(ctx, t9) + 1);
        // 0x200 bytes hold 256 samples of 16 bits, the room given to each channel.
        setGpr32(ctx, t8, gpr32(ctx, t8) + 0x200);
        setGpr32(ctx, t1, s32(ctx, t9) < 2 ? 1u : 0u);
    } while (gpr32(ctx, t1) != 0);
    // Only channel 0's byte count is halved and reported, so the caller treats both channels as
    // having delivered the same number of samples.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245A38u, gpr32(ctx, a0) + 0x20));
    setGpr32(ctx, t0, static_cast<uint32_t>(s32(ctx, t0) >> 1));
    sw(rdram, ctx, runtime, 0x245A40u, gpr32(ctx, a2), gpr32(ctx, t0));
    // Counts the calls in the word at 0x642438, whether or not any samples were copied.
    setGpr32(ctx, t1, 0x00640000u);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x245A48u, gpr32(ctx, t1) + 0x2438));
    setGpr32(ctx, t2, gpr32(ctx, t2) + 1);
    sw(rdram, ctx, runtime, 0x245A50u, gpr32(ctx, t1) + 0x2438, gpr32(ctx, t2));
    jrRa(ctx);
}

// Runs one step of audio on the state block in a0: decodes more blocks, takes a chunk from each
// ring, interleaves the two channels into the output buffer and releases the samples from the
// rings. When the running total meets the header's sample count, it raises the word at 0x642430,
// which main_loop_0x2d7b00 waits for before ending the run.
void adx_frame_0x245b00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A call that does not complete leaves this function, and a later entry comes in with ctx->pc
    // at the call's return address, eight bytes past the JAL. Each such address needs both a case
    // here and a row in kFunctions. Any other pc starts at the prologue.
    switch (ctx->pc) {
        case 0x245B18u: goto after_decode;
        case 0x245B2Cu: goto after_chunks;
        case 0x245B98u: goto after_refresh0;
        case 0x245BB4u: goto after_refresh1;
        default: break;
    }
    // State that must outlive a call is kept in guest registers and on the guest stack, since a
    // re-entry jumps past this prologue and C++ locals from the earlier entry are gone.
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x245B04u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x245B08u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    setGpr32(ctx, s0, gpr32(ctx, a0));
    SLUS_JAL(0x245B10u, 0x245DB0u, decode_step_0x245db0);
after_decode:
    // a2 points at the block's own +0x50, so the chunk's sample count can be loaded again after t0
    // has been used up or overwritten.
    setGpr32(ctx, a0, gpr32(ctx, s0));
    setGpr32(ctx, a1, 0);
    setGpr32(ctx, a2, gpr32(ctx, s0) + 0x50);
    SLUS_JAL(0x245B24u, 0x2459A8u, output_chunks_0x2459a8);
after_chunks:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245B2Cu, gpr32(ctx, s0) + 0x50));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x245B30u, gpr32(ctx, s0) + 0x48));
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x245B34u, gpr32(ctx, s0) + 0x54));
    // One output frame is two 16-bit samples, four bytes. With 256 frames already written, this
    // chunk starts 1024 bytes into the buffer at +0x54. The offset must come from the old total,
    // before the addition below.
    setGpr32(ctx, t3, gpr32(ctx, t1) << 2);
    setGpr32(ctx, t2, gpr32(ctx, t2) + gpr32(ctx, t3));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, t0));
    sw(rdram, ctx, runtime, 0x245B44u, gpr32(ctx, s0) + 0x48, gpr32(ctx, t1));
    setGpr32(ctx, t4, 0x00640000u);
    setGpr32(ctx, t4, gpr32(ctx, t4) | 0xE000u);
    // Writes channel 0's sample and then channel 1's, read 0x200 bytes further on, for each frame.
    // t0 counts down to zero here, which is why the count is loaded again afterwards.
    while (s32(ctx, t0) > 0) {  // mix_frame
        setGpr32(ctx, t5, lh(rdram, ctx, runtime, 0x245B58u, gpr32(ctx, t4)));
        setGpr32(ctx, t6, lh(rdram, ctx, runtime, 0x245B5Cu, gpr32(ctx, t4) + 0x200));
        sh(rdram, ctx, runtime, 0x245B60u, gpr32(ctx, t2), gpr32(ctx, t5));
        sh(rdram, ctx, runtime, 0x245B64u, gpr32(ctx, t2) + 2, gpr32(ctx, t6));
        setGpr32(ctx, t4, gpr32(ctx, t4) + 2);
        setGpr32(ctx, t2, gpr32(ctx, t2) + 4);
        setGpr32(ctx, t0, gpr32(ctx, t0) - 1);
    }
    // mixed: both rings give up what was mixed
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245B7Cu, gpr32(ctx, s0) + 0x50));
    // Moves the first ring's read position on by the mixed count and then has its free space
    // recomputed. Doing this before the mix would offer the decoder room that had not yet been
    // consumed.
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245B80u, gpr32(ctx, s0) + 12));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x245B84u, gpr32(ctx, a0) + 12));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, t0));
    sw(rdram, ctx, runtime, 0x245B8Cu, gpr32(ctx, a0) + 12, gpr32(ctx, t1));
    SLUS_JAL(0x245B90u, 0x2613E4u, ring_refresh_0x2613e4);
after_refresh0:
    // ring_refresh_0x2613e4 overwrites t0, so the count has to be loaded again for the second
    // ring.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245B98u, gpr32(ctx, s0) + 0x50));
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245B9Cu, gpr32(ctx, s0) + 16));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x245BA0u, gpr32(ctx, a0) + 12));
    setGpr32(ctx, t1, gpr32(ctx, t1) + gpr32(ctx, t0));
    sw(rdram, ctx, runtime, 0x245BA8u, gpr32(ctx, a0) + 12, gpr32(ctx, t1));
    SLUS_JAL(0x245BACu, 0x2613E4u, ring_refresh_0x2613e4);
after_refresh1:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245BB4u, gpr32(ctx, s0) + 0x48));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x245BB8u, gpr32(ctx, s0) + 0x4C));
    // The test is for equality, so the flag relies on the running total landing exactly on the
    // header's sample count. The flag is not cleared here once it is set.
    if (gpr32(ctx, t0) == gpr32(ctx, t1)) {
        setGpr32(ctx, t0, 1);
        setGpr32(ctx, t1, 0x00640000u);
        sw(rdram, ctx, runtime, 0x245BCCu, gpr32(ctx, t1) + 0x2430, gpr32(ctx, t0));
    }
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x245BD0u, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x245BD4u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

// Reads the big-endian header of the stream at a0+0x5C, sets up the cursors and counts for
// decoding in steps, and then decodes the whole stream once into the rings at 0x64D280 and
// 0x64D2C0. That pass moves its own cursor in +0x58; the cursor in +0x40 and the block count in
// +0x44 still describe the start of the stream when decode_step_0x245db0 first uses them.
void adx_init_0x245c00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x245C8Cu: goto after_channel0;
        case 0x245CA4u: goto after_channel1;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x245C04u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x245C08u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    sw(rdram, ctx, runtime, 0x245C0Cu, gpr32(ctx, sp) + 8, gpr32(ctx, s1));
    setGpr32(ctx, s0, gpr32(ctx, a0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245C14u, gpr32(ctx, s0) + 0x5C));
    setGpr32(ctx, t1, lbu(rdram, ctx, runtime, 0x245C18u, gpr32(ctx, t0) + 2));
    setGpr32(ctx, t2, lbu(rdram, ctx, runtime, 0x245C1Cu, gpr32(ctx, t0) + 3));
    // Joins two big-endian bytes; the data begins four bytes after the offset they give. Bytes
    // 0x01 and 0x1C make 284, so the first block is 288 bytes into the stream.
    setGpr32(ctx, t1, (gpr32(ctx, t1) << 8) | gpr32(ctx, t2));
    setGpr32(ctx, t1, gpr32(ctx, t1) + 4);
    setGpr32(ctx, t1, gpr32(ctx, t0) + gpr32(ctx, t1));
    // Both cursors start at the first block: +0x40 for the decoding in steps, +0x58 for the pass
    // below.
    sw(rdram, ctx, runtime, 0x245C30u, gpr32(ctx, s0) + 0x40, gpr32(ctx, t1));
    sw(rdram, ctx, runtime, 0x245C34u, gpr32(ctx, s0) + 0x58, gpr32(ctx, t1));
    setGpr32(ctx, t1, lbu(rdram, ctx, runtime, 0x245C38u, gpr32(ctx, t0) + 12));
    setGpr32(ctx, t2, lbu(rdram, ctx, runtime, 0x245C3Cu, gpr32(ctx, t0) + 13));
    // Builds the 32-bit sample count one byte at a time, highest first, because a guest word load
    // would read the bytes in little-endian order.
    setGpr32(ctx, t1, (gpr32(ctx, t1) << 8) | gpr32(ctx, t2));
    setGpr32(ctx, t2, lbu(rdram, ctx, runtime, 0x245C48u, gpr32(ctx, t0) + 14));
    setGpr32(ctx, t1, (gpr32(ctx, t1) << 8) | gpr32(ctx, t2));
    setGpr32(ctx, t2, lbu(rdram, ctx, runtime, 0x245C54u, gpr32(ctx, t0) + 15));
    setGpr32(ctx, t1, (gpr32(ctx, t1) << 8) | gpr32(ctx, t2));
    sw(rdram, ctx, runtime, 0x245C60u, gpr32(ctx, s0) + 0x4C, gpr32(ctx, t1));
    // A block holds 32 samples per channel, so the shift gives the number of block pairs: 3200
    // samples make 100. A remainder below 32 is dropped.
    setGpr32(ctx, t1, gpr32(ctx, t1) >> 5);
    sw(rdram, ctx, runtime, 0x245C68u, gpr32(ctx, s0) + 0x44, gpr32(ctx, t1));
    // The loop counts down in s1, as decode_block_0x245e70 overwrites the temporary registers. The
    // stored count in +0x44 is not changed by this pass.
    setGpr32(ctx, s1, gpr32(ctx, t1));
whole_block:
    // A count of zero skips the loop, and so does one that is negative when read as signed.
    if (s32(ctx, s1) <= 0) goto whole_done;
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245C78u, gpr32(ctx, s0) + 0x58));
    setGpr32(ctx, a1, 0x00640000u);
    setGpr32(ctx, a1, gpr32(ctx, a1) | 0xD280u);
    SLUS_JAL(0x245C84u, 0x245E70u, decode_block_0x245e70);
after_channel0:
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245C8Cu, gpr32(ctx, s0) + 0x58));
    // Channel 1's block follows channel 0's directly. A block is 18 bytes: two of scale and 16
    // holding 32 four-bit samples.
    setGpr32(ctx, a0, gpr32(ctx, a0) + 18);
    setGpr32(ctx, a1, 0x00640000u);
    setGpr32(ctx, a1, gpr32(ctx, a1) | 0xD2C0u);
    SLUS_JAL(0x245C9Cu, 0x245E70u, decode_block_0x245e70);
after_channel1:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245CA4u, gpr32(ctx, s0) + 0x58));
    // Steps over both channels' blocks, 2 * 18 bytes, only after both have been decoded; until
    // then the cursor still names the current pair.
    setGpr32(ctx, t0, gpr32(ctx, t0) + 36);
    sw(rdram, ctx, runtime, 0x245CACu, gpr32(ctx, s0) + 0x58, gpr32(ctx, t0));
    setGpr32(ctx, s1, gpr32(ctx, s1) - 1);
    goto whole_block;
whole_done:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x245CBCu, gpr32(ctx, sp)));
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x245CC0u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s1, lw(rdram, ctx, runtime, 0x245CC4u, gpr32(ctx, sp) + 8));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

// Decodes as many block pairs as fit, at most eight a call, into the rings at +12 and +16 of the
// state block. It leaves the cursor and remaining count ready for the next call and refreshes both
// rings' free space at the end.
void decode_step_0x245db0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x245DD0u: goto after_num_data;
        case 0x245E08u: goto after_channel0;
        case 0x245E1Cu: goto after_channel1;
        case 0x245E4Cu: goto after_refresh0;
        case 0x245E58u: goto after_refresh1;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x245DB4u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x245DB8u, gpr32(ctx, sp) + 4, gpr32(ctx, s2));
    // The block's address moves to s2 because a0 is reused for the arguments of each call below.
    setGpr32(ctx, s2, gpr32(ctx, a0));
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245DC0u, gpr32(ctx, s2) + 12));
    sw(rdram, ctx, runtime, 0x245DC4u, gpr32(ctx, sp) + 8, gpr32(ctx, s3));
    // jal num_data; move a1, zero in the delay slot: the free space asked, with ra 0x245DD0
    setGpr32(ctx, a1, 0);
    SLUS_JAL(0x245DC8u, 0x2613B0u, num_data_0x2613b0);
after_num_data:
    // Turns free samples into whole blocks of 32. Only the first ring is asked, which is enough as
    // long as both rings are filled and emptied by equal amounts, as this function and
    // adx_frame_0x245b00 do.
    setGpr32(ctx, t0, static_cast<uint32_t>(s32(ctx, v0) >> 5));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x245DD4u, gpr32(ctx, s2) + 0x44));
    setGpr32(ctx, t2, s32(ctx, t0) < s32(ctx, t1) ? 1u : 0u);
    // Takes the smaller of the blocks that fit and the blocks left in the stream, so decoding
    // stops at the end of the data.
    if (gpr32(ctx, t2) == 0) ctx->gpr[t0].u64[0] = ctx->gpr[t1].u64[0];  // MOVZ
    // Caps the work at eight pairs, 256 samples per channel. With 1000 samples free, 31 blocks
    // fit; if 100 are left, the minimum is 31 and the cap makes it 8.
    setGpr32(ctx, t2, s32(ctx, t0) < 9 ? 1u : 0u);
    setGpr32(ctx, t3, 8);
    if (gpr32(ctx, t2) == 0) ctx->gpr[t0].u64[0] = ctx->gpr[t3].u64[0];  // MOVZ
    setGpr32(ctx, s3, gpr32(ctx, t0));
step_block:
    // With a full ring or a finished stream the count is zero, and only the refreshes below are
    // done.
    if (s32(ctx, s3) <= 0) goto step_done;
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245DF8u, gpr32(ctx, s2) + 0x40));
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x245DFCu, gpr32(ctx, s2) + 12));
    SLUS_JAL(0x245E00u, 0x245E70u, decode_block_0x245e70);
after_channel0:
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245E08u, gpr32(ctx, s2) + 0x40));
    setGpr32(ctx, a0, gpr32(ctx, a0) + 18);
    setGpr32(ctx, a1, lw(rdram, ctx, runtime, 0x245E10u, gpr32(ctx, s2) + 16));
    SLUS_JAL(0x245E14u, 0x245E70u, decode_block_0x245e70);
after_channel1:
    // The cursor and the remaining count change only once both channels of the pair are decoded,
    // so a re-entry between the two calls still finds the same pair.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245E1Cu, gpr32(ctx, s2) + 0x40));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 36);
    sw(rdram, ctx, runtime, 0x245E24u, gpr32(ctx, s2) + 0x40, gpr32(ctx, t0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x245E28u, gpr32(ctx, s2) + 0x44));
    setGpr32(ctx, t0, gpr32(ctx, t0) - 1);
    sw(rdram, ctx, runtime, 0x245E30u, gpr32(ctx, s2) + 0x44, gpr32(ctx, t0));
    setGpr32(ctx, s3, gpr32(ctx, s3) - 1);
    goto step_block;
step_done:
    // Decoding advanced the rings' write positions but not their free-space words, so both are
    // recomputed before returning.
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245E40u, gpr32(ctx, s2) + 12));
    SLUS_JAL(0x245E44u, 0x2613E4u, ring_refresh_0x2613e4);
after_refresh0:
    setGpr32(ctx, a0, lw(rdram, ctx, runtime, 0x245E4Cu, gpr32(ctx, s2) + 16));
    SLUS_JAL(0x245E50u, 0x2613E4u, ring_refresh_0x2613e4);
after_refresh1:
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x245E58u, gpr32(ctx, sp)));
    setGpr32(ctx, s2, lw(rdram, ctx, runtime, 0x245E5Cu, gpr32(ctx, sp) + 4));
    setGpr32(ctx, s3, lw(rdram, ctx, runtime, 0x245E60u, gpr32(ctx, sp) + 8));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

// Decodes one 18-byte ADPCM block at a0 into 32 samples in the ring at a1. Each sample is a signed
// nibble times the block's scale, plus a prediction from the two samples before it. The ring also
// holds the channel's history, in +28 and +32, so a channel's blocks must be decoded in order and
// into the same ring.
void decode_block_0x245e70(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lbu(rdram, ctx, runtime, 0x245E70u, gpr32(ctx, a0)));
    setGpr32(ctx, t1, lbu(rdram, ctx, runtime, 0x245E74u, gpr32(ctx, a0) + 1));
    // The scale is a big-endian, unsigned 16-bit value.
    setGpr32(ctx, t0, (gpr32(ctx, t0) << 8) | gpr32(ctx, t1));
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x245E80u, gpr32(ctx, a1) + 28));
    setGpr32(ctx, t3, lw(rdram, ctx, runtime, 0x245E84u, gpr32(ctx, a1) + 32));
    setGpr32(ctx, t4, 0x00640000u);
    // The two predictor coefficients are shared by both channels and loaded once a block from
    // 0x642500 and 0x642504.
    setGpr32(ctx, t5, lw(rdram, ctx, runtime, 0x245E8Cu, gpr32(ctx, t4) + 0x2500));
    setGpr32(ctx, t6, lw(rdram, ctx, runtime, 0x245E90u, gpr32(ctx, t4) + 0x2504));
    setGpr32(ctx, t7, lw(rdram, ctx, runtime, 0x245E94u, gpr32(ctx, a1) + 8));
    setGpr32(ctx, t8, 0);
    do {  // next_nibble
        // Two samples share a byte, so the index is halved; the +2 in the load skips the scale.
        setGpr32(ctx, t9, gpr32(ctx, t8) >> 1);
        setGpr32(ctx, t9, gpr32(ctx, a0) + gpr32(ctx, t9));
        setGpr32(ctx, t9, lbu(rdram, ctx, runtime, 0x245EA4u, gpr32(ctx, t9) + 2));
        setGpr32(ctx, at, gpr32(ctx, t8) & 1u);
        if (gpr32(ctx, at) == 0) setGpr32(ctx, t9, gpr32(ctx, t9) >> 4);  // the high nibble comes first
        // low_nibble
        setGpr32(ctx, t9, gpr32(ctx, t9) << 28);
        // Together with the left shift this discards the other nibble and extends the sign: 0x3A
        // is shifted to 0xA0000000 and comes back as -6.
        setGpr32(ctx, t9, static_cast<uint32_t>(s32(ctx, t9) >> 28));
        mult(ctx, t9, t0);
        setGpr32(ctx, t9, mflo(ctx));
        // The coefficients are fixed-point with 12 fraction bits, so 4096 stands for 1.0. For
        // example, coefficients 7000 and -3000 with history 100 and 50 give 700000 - 150000 =
        // 550000, which shifts down to 134. Nibble -6 at scale 20 adds -120, and the sample is 14.
        mult(ctx, t5, t2);
        setGpr32(ctx, at, mflo(ctx));
        mult(ctx, t6, t3);
        setGpr32(ctx, v1, mflo(ctx));
        setGpr32(ctx, at, gpr32(ctx, at) + gpr32(ctx, v1));
        setGpr32(ctx, at, static_cast<uint32_t>(s32(ctx, at) >> 12));
        setGpr32(ctx, t9, gpr32(ctx, t9) + gpr32(ctx, at));
        // Clamps to -32768..32767 before the value is stored or becomes history. Without it a loud
        // sample would wrap to the opposite sign in the 16-bit store, and the history would differ
        // from the output.
        setGpr32(ctx, v1, static_cast<uint32_t>(-32768));
        setGpr32(ctx, at, s32(ctx, t9) < s32(ctx, v1) ? 1u : 0u);
        if (gpr32(ctx, at) != 0) ctx->gpr[t9].u64[0] = ctx->gpr[v1].u64[0];  // MOVN
        setGpr32(ctx, v1, 32767);
        setGpr32(ctx, at, s32(ctx, v1) < s32(ctx, t9) ? 1u : 0u);
        if (gpr32(ctx, at) != 0) ctx->gpr[t9].u64[0] = ctx->gpr[v1].u64[0];  // MOVN
        // The newer sample must move to t3 before t2 is replaced, or the older history value would
        // be lost.
        setGpr32(ctx, t3, gpr32(ctx, t2));
        setGpr32(ctx, t2, gpr32(ctx, t9));
        setGpr32(ctx, at, lw(rdram, ctx, runtime, 0x245F04u, gpr32(ctx, a1) + 24));
        // Wraps the running write position to the buffer with the ring's mask, as the reader in
        // output_chunks_0x2459a8 does.
        setGpr32(ctx, at, gpr32(ctx, t7) & gpr32(ctx, at));
        setGpr32(ctx, at, gpr32(ctx, at) << 1);
        setGpr32(ctx, v1, lw(rdram, ctx, runtime, 0x245F10u, gpr32(ctx, a1) + 20));
        setGpr32(ctx, at, gpr32(ctx, v1) + gpr32(ctx, at));
        sh(rdram, ctx, runtime, 0x245F18u, gpr32(ctx, at), gpr32(ctx, t2));
        setGpr32(ctx, t7, gpr32(ctx, t7) + 1);
        setGpr32(ctx, t8, gpr32(ctx, t8) + 1);
        setGpr32(ctx, at, s32(ctx, t8) < 32 ? 1u : 0u);
    } while (gpr32(ctx, at) != 0);
    // The ring learns of the new samples only now, after all 32 are stored. The two history values
    // go back with the position so that the channel's next block continues the prediction.
    sw(rdram, ctx, runtime, 0x245F30u, gpr32(ctx, a1) + 8, gpr32(ctx, t7));
    sw(rdram, ctx, runtime, 0x245F34u, gpr32(ctx, a1) + 28, gpr32(ctx, t2));
    sw(rdram, ctx, runtime, 0x245F38u, gpr32(ctx, a1) + 32, gpr32(ctx, t3));
    jrRa(ctx);
}

// Recomputes a ring's free space in +16 as capacity minus samples waiting. With a capacity of
// 1024, write position 1500 and read position 1200, 300 are waiting and 724 are free. It must run
// after either position has changed.
void ring_refresh_0x2613e4(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2613E4u, gpr32(ctx, a0) + 4));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2613E8u, gpr32(ctx, a0) + 8));
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2613ECu, gpr32(ctx, a0) + 12));
    setGpr32(ctx, t1, gpr32(ctx, t1) - gpr32(ctx, t2));
    setGpr32(ctx, t0, gpr32(ctx, t0) - gpr32(ctx, t1));
    // The return address is taken before the delay slot runs, in the order of JR. The store is
    // bracketed as belonging to the jump at 0x2613F8, and pc moves to the target only when the
    // store is done.
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x2613F8u);
    sw(rdram, ctx, runtime, 0x2613FCu, gpr32(ctx, a0) + 16, gpr32(ctx, t0));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Adds one to the counter at a0+0x2380 and to the one at the fixed address 0x64242C; the second is
// written in the jump's delay slot.
void frame_step_0x2d7840(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7840u, gpr32(ctx, a0) + 0x2380));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x2D7848u, gpr32(ctx, a0) + 0x2380, gpr32(ctx, t0));
    setGpr32(ctx, t1, 0x00640000u);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2D7850u, gpr32(ctx, t1) + 0x242C));
    setGpr32(ctx, t2, gpr32(ctx, t2) + 1);
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x2D7858u);
    sw(rdram, ctx, runtime, 0x2D785Cu, gpr32(ctx, t1) + 0x242C, gpr32(ctx, t2));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

// Stores the request value from a1 at a0+0x2378 and counts the call at 0x642428.
// main_loop_0x2d7b00 passes 1 on each logic step.
void skip_request_0x2d7ab0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sw(rdram, ctx, runtime, 0x2D7AB0u, gpr32(ctx, a0) + 0x2378, gpr32(ctx, a1));
    setGpr32(ctx, t1, 0x00640000u);
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2D7AB8u, gpr32(ctx, t1) + 0x2428));
    setGpr32(ctx, t2, gpr32(ctx, t2) + 1);
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, 0x2D7AC0u);
    sw(rdram, ctx, runtime, 0x2D7AC4u, gpr32(ctx, t1) + 0x2428, gpr32(ctx, t2));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

void main_loop_0x2d7b00(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The switch the game's interval choice reads once a step, obtained once.
    static std::atomic<bool>* const fps60run = kivoSwitchFlag("fps60run");
    switch (ctx->pc) {
        case 0x2D7B0Cu: goto vblank;
        case 0x2D7B20u: goto vblank_wait;
        case 0x2D7B34u: goto after_pad;
        case 0x2D7BBCu: goto after_frame_step;
        case 0x2D7BC8u: goto after_skip_request;
        case 0x2D7BE4u: goto after_camera;
        case 0x2D7C08u: goto after_ring;
        case 0x2D7C14u: goto after_adx;
        case 0x2D7C1Cu: goto after_sprite;
        case 0x2D7C88u: goto stopped;
        default: break;
    }
    // s0 holds the main state block and s1 the block of counters at 0x642400. They are set only on
    // a fresh entry; a resumed one finds them in the context, so every function called from here
    // has to preserve them.
    setGpr32(ctx, s0, gpr32(ctx, a0));
    setGpr32(ctx, s1, 0x00640000u);
    setGpr32(ctx, s1, gpr32(ctx, s1) | 0x2400u);
vblank:
    // The flag is cleared before it is registered. A value left from the previous vblank would end
    // the wait below at once.
    sw(rdram, ctx, runtime, 0x2D7B0Cu, gpr32(ctx, s0) + 0x2390, 0);
    setGpr32(ctx, a0, gpr32(ctx, s0) + 0x2390);
    setGpr32(ctx, a1, gpr32(ctx, s0) + 0x2398);
    setGpr32(ctx, v1, 115);  // SetVSyncFlag
    syscallAt(rdram, ctx, runtime, 0x2D7B1Cu);
vblank_wait:
    // Waits for the vblank flag. pc is set to the loop's head before the checkpoint, so that when
    // the checkpoint asks to leave, the next entry goes straight back to the wait without
    // registering the flag a second time.
    while (true) {
        setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7B20u, gpr32(ctx, s0) + 0x2390));
        if (gpr32(ctx, t0) != 0) break;
        ctx->pc = 0x2D7B20u;
        if (ps2EeWaitLoopCheckpoint(runtime)) return;
    }
    // Input is handled on each vblank, including those that do not lead to a logic step.
    SLUS_JAL(0x2D7B2Cu, 0x161000u, part_input_frame_0x161000);
after_pad:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7B34u, gpr32(ctx, s1) + 4));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x2D7B3Cu, gpr32(ctx, s1) + 4, gpr32(ctx, t0));
    // Counts the vblanks since the last logic step and goes back to waiting until the interval in
    // +0x236C is reached. With an interval of 2, the first vblank loops back and the second
    // continues.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7B40u, gpr32(ctx, s0) + 0x237C));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x2D7B48u, gpr32(ctx, s0) + 0x237C, gpr32(ctx, t0));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7B4Cu, gpr32(ctx, s0) + 0x236C));
    setGpr32(ctx, t2, s32(ctx, t0) < s32(ctx, t1) ? 1u : 0u);
    if (gpr32(ctx, t2) != 0) {
        // A true result leaves the function for now; the case for 0x2D7B0C then re-enters at the
        // same vblank label the goto uses.
        if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
        goto vblank;
    }
    sw(rdram, ctx, runtime, 0x2D7B5Cu, gpr32(ctx, s0) + 0x237C, 0);
    // The patched interval choice: one logic step a vblank while fps60run is on.
    if (fps60run != nullptr && fps60run->load(std::memory_order_relaxed)) {
        setGpr32(ctx, t1, 1);
    } else {
        // With the switch off, the interval comes from the game's own setting in +0x2370.
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7B68u, gpr32(ctx, s0) + 0x2370));
    }
    // Takes effect for the wait before the next step; the wait for this step has already been
    // counted out.
    sw(rdram, ctx, runtime, 0x2D7B6Cu, gpr32(ctx, s0) + 0x236C, gpr32(ctx, t1));
    // Chooses the float step factor, 1.0 for two vblanks a step: interval 1 gives 0.5, 3 gives 1.5
    // and 4 gives 2.0. Other intervals keep 1.0, so the factor follows the interval only from 1 to
    // 4.
    setGpr32(ctx, t2, 0x3F800000u);
    setGpr32(ctx, t3, 1);
    if (gpr32(ctx, t1) == gpr32(ctx, t3)) setGpr32(ctx, t2, 0x3F000000u);
    setGpr32(ctx, t3, 3);
    if (gpr32(ctx, t1) == gpr32(ctx, t3)) setGpr32(ctx, t2, 0x3FC00000u);
    setGpr32(ctx, t3, 4);
    if (gpr32(ctx, t1) == gpr32(ctx, t3)) setGpr32(ctx, t2, 0x40000000u);
    sw(rdram, ctx, runtime, 0x2D7BA4u, gpr32(ctx, s0) + 0x2374, gpr32(ctx, t2));
    // Counts logic steps in 0x642408. The camera window, the colour choice in ring_draw_0x2f1920
    // and the end of the run all go by this number.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7BA8u, gpr32(ctx, s1) + 8));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x2D7BB0u, gpr32(ctx, s1) + 8, gpr32(ctx, t0));
    setGpr32(ctx, a0, gpr32(ctx, s0));  // (delay slot)
    SLUS_JAL(0x2D7BB4u, 0x2D7840u, frame_step_0x2d7840);
after_frame_step:
    setGpr32(ctx, a0, gpr32(ctx, s0));
    setGpr32(ctx, a1, 1);  // (delay slot)
    SLUS_JAL(0x2D7BC0u, 0x2D7AB0u, skip_request_0x2d7ab0);
after_skip_request:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7BC8u, gpr32(ctx, s1) + 8));
    // One unsigned comparison tests both ends of the range. Steps 21 to 80 become 0 to 59 and run
    // the camera, while step 20 wraps to 0xFFFFFFFF and fails.
    setGpr32(ctx, t0, gpr32(ctx, t0) - 21);
    setGpr32(ctx, t0, gpr32(ctx, t0) < 60u ? 1u : 0u);
    if (gpr32(ctx, t0) == 0) goto no_camera;
    SLUS_JAL(0x2D7BDCu, 0x465490u, camera_update_0x465490);
after_camera:
    // Records the interval used by the latest camera step in s1+16 and counts camera steps in
    // s1+12.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7BE4u, gpr32(ctx, s0) + 0x236C));
    sw(rdram, ctx, runtime, 0x2D7BE8u, gpr32(ctx, s1) + 16, gpr32(ctx, t0));
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7BECu, gpr32(ctx, s1) + 12));
    setGpr32(ctx, t0, gpr32(ctx, t0) + 1);
    sw(rdram, ctx, runtime, 0x2D7BF4u, gpr32(ctx, s1) + 12, gpr32(ctx, t0));
no_camera:
    // Records the interval for each step, with or without the camera.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7BF8u, gpr32(ctx, s0) + 0x236C));
    sw(rdram, ctx, runtime, 0x2D7BFCu, gpr32(ctx, s1) + 20, gpr32(ctx, t0));
    SLUS_JAL(0x2D7C00u, 0x2F1920u, ring_draw_0x2f1920);
after_ring:
    // The same audio state block that slus_start_0x2d7c90 gave to adx_init_0x245c00; the stream
    // must be set up before the first step gets here.
    setGpr32(ctx, a0, 0x00640000u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | 0xD000u);  // (delay slot)
    SLUS_JAL(0x2D7C0Cu, 0x245B00u, adx_frame_0x245b00);
after_adx:
    SLUS_JAL(0x2D7C14u, 0x3BA200u, sprite_add_0x3ba200);
after_sprite:
    // The word at s1 stays zero until the conditions below are met. Once it is written, later
    // steps skip them and only wait for the ending.
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2D7C1Cu, gpr32(ctx, s1) + 8));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7C20u, gpr32(ctx, s1)));
    if (gpr32(ctx, t1) != 0) goto ending;
    // The run ends only if at least 130 steps are done, the audio flag is set and the current
    // interval is back at the game's own.
    setGpr32(ctx, t1, s32(ctx, t0) < 130 ? 1u : 0u);
    if (gpr32(ctx, t1) != 0) {
        if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
        goto vblank;
    }
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7C38u, gpr32(ctx, s1) + 48));
    if (gpr32(ctx, t1) == 0) {
        if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
        goto vblank;
    }
    // While the switch forces an interval of 1 and the game's own is 2, these differ and the run
    // goes on; it can end only after a step taken at the game's own interval.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7C44u, gpr32(ctx, s0) + 0x236C));
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2D7C48u, gpr32(ctx, s0) + 0x2370));
    if (gpr32(ctx, t1) != gpr32(ctx, t2)) {
        if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
        goto vblank;
    }
    setGpr32(ctx, t1, 0x51050000u);
    setGpr32(ctx, t1, gpr32(ctx, t1) | 0xD0E0u);
    sw(rdram, ctx, runtime, 0x2D7C5Cu, gpr32(ctx, s1), gpr32(ctx, t1));
    // Sets the last step 60 ahead: when the conditions are met at step 130, the run goes on until
    // step 190.
    setGpr32(ctx, t1, gpr32(ctx, t0) + 60);
    sw(rdram, ctx, runtime, 0x2D7C64u, gpr32(ctx, s1) + 96, gpr32(ctx, t1));
    if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
    goto vblank;
ending:
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2D7C70u, gpr32(ctx, s1) + 96));
    setGpr32(ctx, t1, s32(ctx, t0) < s32(ctx, t1) ? 1u : 0u);
    if (gpr32(ctx, t1) != 0) {
        if (backEdge(ctx, runtime, 0x2D7B0Cu)) return;
        goto vblank;
    }
    // Passes 0 as the argument of exit.
    setGpr32(ctx, a0, 0);  // (delay slot)
    if (!jal(rdram, ctx, runtime, 0x2D7C80u, 0x100408u, &exit_0x100408, true)) return;
stopped:
    // exit only marked the run as stopping: the scheduler acts on it here.
    idleLoop(ctx, runtime, 0x2D7C88u);
}

// Entry point of the program: sets the guest stack, then initialises input, then the audio, and
// finally enters the main loop. No return address is saved, because main_loop_0x2d7b00 ends in an
// idle loop and does not return here.
void slus_start_0x2d7c90(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x2D7CA0u: goto after_pad_init;
        case 0x2D7CACu: goto after_adx_init;
        default: break;
    }
    // The stack grows down from 0x1F00000. This has to come first, since adx_init_0x245c00 and the
    // functions below main_loop_0x2d7b00 save registers through sp.
    setGpr32(ctx, sp, 0x01F00000u);
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    SLUS_JAL(0x2D7C98u, 0x160000u, part_input_init_0x160000);
after_pad_init:
    setGpr32(ctx, a0, 0x00640000u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | 0xD000u);  // (delay slot)
    SLUS_JAL(0x2D7CA4u, 0x245C00u, adx_init_0x245c00);
after_adx_init:
    setGpr32(ctx, a0, 0x00640000u);  // (delay slot) M
    SLUS_JAL(0x2D7CACu, 0x2D7B00u, main_loop_0x2d7b00);
}

// Issues one begin call, one colour call and four sprite_add calls, changing the colour word at
// 0x64C840 in between. The first quad's colour depends on the step number and the other three
// share a dimmer one.
void ring_draw_0x2f1920(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x2F1934u: goto after_begin;
        case 0x2F193Cu: goto after_colour;
        case 0x2F1974u: goto after_add;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x2F1924u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x2F1928u, gpr32(ctx, sp) + 4, gpr32(ctx, s0));
    SLUS_JAL(0x2F192Cu, 0x3BA040u, sprite_begin_0x3ba040);
after_begin:
    SLUS_JAL(0x2F1934u, 0x3B9ED0u, sprite_colour_0x3b9ed0);
after_colour:
    setGpr32(ctx, t0, 0x00640000u);
    // Takes the low three bits of the step counter, so steps 8, 16, 24 and so on use 0x80FFFFFF
    // for the first quad and the steps between them use 0x80282828.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2F1940u, gpr32(ctx, t0) + 0x2408));
    setGpr32(ctx, t1, gpr32(ctx, t1) & 7u);
    setGpr32(ctx, t2, 0x80280000u);
    setGpr32(ctx, t2, gpr32(ctx, t2) | 0x2828u);
    if (gpr32(ctx, t1) == 0) {
        setGpr32(ctx, t2, 0x80FF0000u);
        setGpr32(ctx, t2, gpr32(ctx, t2) | 0xFFFFu);
    }
    setGpr32(ctx, t3, 0x00650000u);
    // The low half is sign-extended in the guest's store, so the address is built from the next
    // upper half: 0x650000 - 0x37C0 = 0x64C840.
    sw(rdram, ctx, runtime, 0x2F1964u, gpr32(ctx, t3) - 0x37C0, gpr32(ctx, t2));
    // The quad count sits in s0 because sprite_add_0x3ba200 overwrites t0 and t1.
    setGpr32(ctx, s0, 4);
ring_quad:
    SLUS_JAL(0x2F196Cu, 0x3BA200u, sprite_add_0x3ba200);
after_add:
    // Set after each call, so it applies from the second quad on, and 0x40282828 is still in the
    // colour word when the function returns.
    setGpr32(ctx, t2, 0x40280000u);
    setGpr32(ctx, t2, gpr32(ctx, t2) | 0x2828u);
    setGpr32(ctx, t3, 0x00650000u);
    sw(rdram, ctx, runtime, 0x2F1980u, gpr32(ctx, t3) - 0x37C0, gpr32(ctx, t2));
    setGpr32(ctx, s0, gpr32(ctx, s0) - 1);
    if (s32(ctx, s0) > 0) goto ring_quad;
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x2F1990u, gpr32(ctx, sp)));
    // Needed by the caller: main_loop_0x2d7b00 keeps its state block's address in s0.
    setGpr32(ctx, s0, lw(rdram, ctx, runtime, 0x2F1994u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

namespace {

// The three sprite routines count their calls: lui t0; lw t1; addiu; jr ra; sw t1 in the delay slot.
void countCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t offset) {
    // address is the routine's first instruction, and the pcs passed on follow from it: the load
    // at +4, the jump at +12 and the store at +16. offset picks the counter relative to 0x640000.
    setGpr32(ctx, t0, 0x00640000u);
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, address + 4, gpr32(ctx, t0) + offset));
    setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
    const uint32_t target = gpr32(ctx, ra);
    enterDelaySlot(ctx, address + 12);
    sw(rdram, ctx, runtime, address + 16, gpr32(ctx, t0) + offset, gpr32(ctx, t1));
    leaveDelaySlot(ctx);
    ctx->pc = target;
}

}  // namespace

// Counts its calls in 0x642420. Like the other two sprite routines it overwrites t0 and t1, so
// callers must keep live values elsewhere.
void sprite_colour_0x3b9ed0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    countCall(rdram, ctx, runtime, 0x3B9ED0u, 0x2420);
}
// Counts its calls in 0x64241C.
void sprite_begin_0x3ba040(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    countCall(rdram, ctx, runtime, 0x3BA040u, 0x241C);
}
// Counts its calls in 0x642424. A logic step adds five: four from ring_draw_0x2f1920 and one from
// main_loop_0x2d7b00.
void sprite_add_0x3ba200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    countCall(rdram, ctx, runtime, 0x3BA200u, 0x2424);
}

// Adds 0.25 to the first float at 0x646000, calls the look-at routine with that address and the
// one 16 bytes on, handles input again and copies two words from 0x1500000 to 0x642458 and
// 0x64245C. The main loop calls it only in steps 21 to 80.
void camera_update_0x465490(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x4654CCu: goto after_look_at;
        case 0x4654D4u: goto after_pad;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) - 16);
    sw(rdram, ctx, runtime, 0x465494u, gpr32(ctx, sp), gpr32(ctx, ra));
    sw(rdram, ctx, runtime, 0x465498u, gpr32(ctx, sp) + 4, gpr32(ctx, s4));
    // s4 is set to 0x644000 for the duration of the calls, and its old value is restored from the
    // stack at the end.
    setGpr32(ctx, s4, 0x00640000u);
    setGpr32(ctx, s4, gpr32(ctx, s4) | 0x4000u);
    setGpr32(ctx, a0, 0x00640000u);
    setGpr32(ctx, a0, gpr32(ctx, a0) | 0x6000u);
    setGpr32(ctx, a1, gpr32(ctx, a0) + 16);
    lwc1(rdram, ctx, runtime, 0x4654B0u, 0, gpr32(ctx, a0));
    setGpr32(ctx, t1, 0x3E800000u);
    // Moves the register's bits unchanged into the float register: 0x3E800000 is the pattern of
    // 0.25, which a numeric conversion would turn into about a billion.
    ctx->fpr[1] = std::bit_cast<float>(gpr32(ctx, t1));
    ctx->fpr[0] = ctx->fpr[0] + ctx->fpr[1];
    // The new value must be in guest memory before the call, since the look-at routine receives
    // only addresses.
    sw(rdram, ctx, runtime, 0x4654C0u, gpr32(ctx, a0), std::bit_cast<uint32_t>(ctx->fpr[0]));
    SLUS_JAL(0x4654C4u, 0x1FE2D0u, look_at_0x1fe2d0);
after_look_at:
    // An additional input pass within the step, after the one main_loop_0x2d7b00 makes on the
    // vblank.
    SLUS_JAL(0x4654CCu, 0x161000u, part_input_frame_0x161000);
after_pad:
    setGpr32(ctx, t0, 0x01500000u);
    // Read after the input call, so the copies hold what is at 0x1500000 once that pass is over.
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x4654D8u, gpr32(ctx, t0)));
    setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x4654DCu, gpr32(ctx, t0) + 4));
    setGpr32(ctx, t0, 0x00640000u);
    sw(rdram, ctx, runtime, 0x4654E4u, gpr32(ctx, t0) + 0x2458, gpr32(ctx, t1));
    sw(rdram, ctx, runtime, 0x4654E8u, gpr32(ctx, t0) + 0x245C, gpr32(ctx, t2));
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x4654ECu, gpr32(ctx, sp)));
    setGpr32(ctx, s4, lw(rdram, ctx, runtime, 0x4654F0u, gpr32(ctx, sp) + 4));
    setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
    jrRa(ctx);
}

#undef SLUS_JAL

namespace {

// Every entry and every point a call returns to (a guest thread unwound inside a call resumes there).
const PS2OverlayFunction kFunctions[] = {
    {0x1FE2D0u, &look_at_0x1fe2d0},
    {0x2459A8u, &output_chunks_0x2459a8},
    {0x245B00u, &adx_frame_0x245b00},
    {0x245B18u, &adx_frame_0x245b00},
    {0x245B2Cu, &adx_frame_0x245b00},
    {0x245B98u, &adx_frame_0x245b00},
    {0x245BB4u, &adx_frame_0x245b00},
    {0x245C00u, &adx_init_0x245c00},
    {0x245C8Cu, &adx_init_0x245c00},
    {0x245CA4u, &adx_init_0x245c00},
    {0x245DB0u, &decode_step_0x245db0},
    {0x245DD0u, &decode_step_0x245db0},
    {0x245E08u, &decode_step_0x245db0},
    {0x245E1Cu, &decode_step_0x245db0},
    {0x245E4Cu, &decode_step_0x245db0},
    {0x245E58u, &decode_step_0x245db0},
    {0x245E70u, &decode_block_0x245e70},
    {0x2613B0u, &num_data_0x2613b0},
    {0x2613E4u, &ring_refresh_0x2613e4},
    {0x2D7840u, &frame_step_0x2d7840},
    {0x2D7AB0u, &skip_request_0x2d7ab0},
    {0x2D7B00u, &main_loop_0x2d7b00},
    {0x2D7B0Cu, &main_loop_0x2d7b00},
    {0x2D7B20u, &main_loop_0x2d7b00},
    {0x2D7B34u, &main_loop_0x2d7b00},
    {0x2D7BBCu, &main_loop_0x2d7b00},
    {0x2D7BC8u, &main_loop_0x2d7b00},
    {0x2D7BE4u, &main_loop_0x2d7b00},
    {0x2D7C08u, &main_loop_0x2d7b00},
    {0x2D7C14u, &main_loop_0x2d7b00},
    {0x2D7C1Cu, &main_loop_0x2d7b00},
    {0x2D7C88u, &main_loop_0x2d7b00},
    {0x2D7C90u, &slus_start_0x2d7c90},
    {0x2D7CA0u, &slus_start_0x2d7c90},
    {0x2D7CACu, &slus_start_0x2d7c90},
    {0x2F1920u, &ring_draw_0x2f1920},
    {0x2F1934u, &ring_draw_0x2f1920},
    {0x2F193Cu, &ring_draw_0x2f1920},
    {0x2F1974u, &ring_draw_0x2f1920},
    {0x3B9ED0u, &sprite_colour_0x3b9ed0},
    {0x3BA040u, &sprite_begin_0x3ba040},
    {0x3BA200u, &sprite_add_0x3ba200},
    {0x465490u, &camera_update_0x465490},
    {0x4654CCu, &camera_update_0x465490},
    {0x4654D4u, &camera_update_0x465490},
};

// lui t0, 0x64; ori t0, t0, 0x2400; lw t1, 0(a0); sw t1, 64(t0): the look-at routine's first words.
const uint8_t kSignature[16] = {0x64, 0x00, 0x08, 0x3C, 0x00, 0x24, 0x08, 0x35,
                                0x00, 0x00, 0x89, 0x8C, 0x40, 0x00, 0x09, 0xAD};

// Registers the overlay during static initialisation. The comma expression discards the call's
// result and yields true, so the constant exists only to make the call happen. The signature is
// compared at 0x1FE2D0, and the table's length is derived from the array, so added rows are
// counted without a change here.
const bool kRegistered = (ps2RegisterOverlay({"SLUS_999.99", 0x1FE2D0u, kSignature, sizeof(kSignature), kFunctions,
                                              sizeof(kFunctions) / sizeof(kFunctions[0])}),
                          true);

}  // namespace
