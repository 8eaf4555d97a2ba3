// The SDK's GIF and VIF1 packet builders: they write DMA tags, GIF tags, VIF DIRECT codes and A+D
// data into the game's packet buffers and keep its builder record; the game sends the chain itself.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Builder record fields (byte offsets).
constexpr uint32_t kWrite = 0, kBase = 4, kOpenDma = 8, kOpenDirect = 12;
// The open GIF tag sits at a different offset in each record type. Offset 12 is the GIF tag in a
// GIF record but the DIRECT code in a VIF1 record, so shared helpers take the offset as a
// parameter.
constexpr uint32_t kGifOpenGif = 12, kVif1OpenGif = 20;
// DMA tag ids, placed in bits 28 to 30 of the tag's first word. The quadword count shares that
// word in its low 16 bits.
constexpr uint32_t kTagCnt = 0x10000000u, kTagRef = 0x30000000u, kTagCall = 0x50000000u, kTagEnd = 0x70000000u;

// One builder call: the guest memory, the runtime and the record it works on.
struct Builder {
    uint8_t* rdram;
    PS2Runtime* runtime;
    // Guest address of the game's record. All builder state lives there and not in this object, so
    // each call makes a new Builder and picks up where the last one stopped.
    uint32_t record;

    // Builders run once per register write of a display list: plain main memory is reached inline,
    // everything else through the shared helpers.
    uint8_t* mainMemory(uint32_t address, uint32_t n) const {
        if (rdram == nullptr || !detail::isMainMemoryAddress(address)) return nullptr;
        const uint32_t offset = address & kPs2MainMemoryMask;
        // A range that crosses the end of main memory also yields null and falls back to the
        // shared helpers.
        return offset + n <= kPs2MainMemorySize ? rdram + offset : nullptr;
    }
    bool read(uint32_t address, uint32_t& out) const {
        if (const uint8_t* at = mainMemory(address, 4)) {
            std::memcpy(&out, at, 4);
            return true;
        }
        return tryReadWordFromGuest(rdram, runtime, address, out);
    }
    bool field(uint32_t offset, uint32_t& out) const { return read(record + offset, out); }
    void setField(uint32_t offset, uint32_t value) const { put(record + offset, &value, 4); }
    void put(uint32_t address, const void* bytes, uint32_t n) const {
        if (uint8_t* at = mainMemory(address, n)) {
            std::memcpy(at, bytes, n);
            return;
        }
        writeGuestBytes(rdram, runtime, address, bytes, n);
    }
    void put32(uint32_t address, uint32_t value) const { put(address, &value, 4); }
    void put64(uint32_t address, uint64_t value) const { put(address, &value, 8); }
    void put128(uint32_t address, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) const {
        const uint32_t words[4] = {w0, w1, w2, w3};
        put(address, words, 16);
    }

    // Zero words from w up to the next quadword boundary; the new write position.
    uint32_t padToQword(uint32_t w) const {
        // Looks at bits 2 and 3 only, so the loop ends for an odd address too. From 0x1004 it
        // writes three words and returns 0x1010.
        while ((w & 0xCu) != 0) {
            put32(w, 0);
            w += 4;
        }
        return w;
    }

    // Pads to a quadword, closes the open DMA tag (its QWC counts the quadwords after it) and returns
    // the write position; 0 when the record cannot be read.
    uint32_t terminate() const {
        uint32_t w;
        if (!field(kWrite, w)) return 0;
        w = padToQword(w);
        uint32_t open, tag;
        if (field(kOpenDma, open) && open != 0 && read(open, tag)) {
            // The count is added to whatever the tag's low bits already hold. A tag at 0x1000 with
            // the padded position at 0x1040 gets 4 - 1 = 3, the tag's own quadword being left out.
            put32(open, tag + static_cast<uint32_t>((static_cast<int32_t>(w - open) >> 4) - 1));
        }
        setField(kWrite, w);
        // Clearing the open tag keeps a second terminate from adding the count again.
        setField(kOpenDma, 0);
        return w;
    }

    // False when the fill was refused: the record is left as it was.
    bool align(uint32_t exponent, uint32_t position) const {
        uint32_t w;
        if (!field(kWrite, w)) return false;
        // Gives the unit size in bytes less one: exponent 2 shifts by 28 and yields 0xF, a unit of
        // four words.
        const uint32_t mask = 0xFFFFFFFFu >> ((0u - 2u - exponent) & 31u);
        // Worked out without wrapping: 2^30 words or a large position ask for more than any memory holds,
        // which 32 bits would fold back onto a small fill.
        uint64_t end = uint64_t{w & ~mask} + 4 * uint64_t{position};
        // The wanted word in this unit is already behind, so the next unit's is taken. With
        // exponent 2 and position 1, 0x1008 first gives 0x1004, then 0x1014, and three zero words
        // are written.
        if (end < w) end += uint64_t{mask} + 1;
        // Checked before the first write, so a refusal leaves guest memory untouched as well as
        // the record.
        if (end - w > guestContiguousBytes(w)) {
            static uint32_t refusals = 0;
            if (kivoLogBudget(refusals, 16, "sceVif1PkAlign"))
                std::fprintf(stderr,
                             "[sceVif1PkAlign] record 0x%x: aligning 0x%x to 2^%u words at word %u fills 0x%llx "
                             "bytes, past the end of its memory; refused\n",
                             record, w, exponent, position, static_cast<unsigned long long>(end - w));
            return false;
        }
        // The write position need not be a multiple of 4: the fill stops at the first word that reaches
        // the end instead of looking for it exactly.
        for (; w < end; w += 4) put32(w, 0);
        setField(kWrite, w);
        return true;
    }

    // Adds the loop count to the GIF tag at the remembered address, working it out from the data
    // written since. Nothing changes if no tag is open or a read fails.
    void closeGifTag(uint32_t openOffset) const {
        uint32_t g, w, lo, hi;
        if (!field(openOffset, g) || !field(kWrite, w) || g == 0) return;
        if (!read(g, lo) || !read(g + 4, hi)) return;
        const uint32_t d = ((w - g) >> 3) - 2;  // 64-bit words after the tag
        // NREG is a 4-bit field in which 0 stands for 16 registers.
        const uint32_t nreg = (hi >> 28) != 0 ? hi >> 28 : 16;
        const uint32_t flg = (hi >> 26) & 3u;
        uint32_t n;
        // REGLIST packs one register into 64 bits, so 7 words with 3 registers make 3 loops,
        // rounded up. PACKED uses a quadword per register, and the remaining formats count plain
        // quadwords.
        if (flg == 1) {
            n = (d + nreg - 1) / nreg;
        } else {
            const uint32_t q = d >> 1;
            n = flg == 0 ? (q + nreg - 1) / nreg : q;
        }
        setField(openOffset, 0);
        // The sum keeps the tag's other bits, such as EOP, provided the count stays within the 15
        // bits of NLOOP.
        put64(g, (uint64_t{hi} << 32 | lo) + n);
        // Padding comes after the count is taken, so the zero words do not pass for data. An odd
        // number of REGLIST words needs it to end on a quadword.
        setField(kWrite, padToQword(w));
    }

    // A+D layout: the value in the low 64 bits, the register number in the high 64. Both branches
    // leave the same sixteen bytes and differ only in making one write or two.
    void addGsAd(uint32_t reg, uint64_t value, bool oneWrite) const {
        uint32_t w;
        if (!field(kWrite, w)) return;
        if (oneWrite) {
            const uint64_t pair[2] = {value, reg};
            put(w, pair, 16);
        } else {
            put64(w, value);
            put64(w + 8, reg);
        }
        setField(kWrite, w + 16);
    }

    // A VIF1 DMA tag: two words, the VIF codes follow at word 2.
    void vif1Tag(uint32_t word0, uint32_t word1) const {
        const uint32_t t = terminate();
        if (t == 0) return;
        const uint32_t words[2] = {word0, word1};
        put(t, words, 8);
        setField(kOpenDma, t);
        // Forgets an open DIRECT code without filling in its size, so the code has to be closed
        // before the next tag is started.
        setField(kOpenDirect, 0);
        setField(kWrite, t + 8);
    }

    void gifTag(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, bool stayOpen) const {
        const uint32_t t = terminate();
        if (t == 0) return;
        put128(t, w0, w1, w2, w3);
        // A tag left out of the record keeps the count it was written with. That suits REF, whose
        // count describes data elsewhere and would be spoiled by the next terminate.
        if (stayOpen) setField(kOpenDma, t);
        setField(kWrite, t + 16);
    }

    // The whole GIF tag arrives in one 128-bit argument register. It is stored at the write
    // position without padding, and its address is kept for closeGifTag.
    void openGifTag(const R5900Context* ctx, uint32_t openOffset) const {
        uint32_t w;
        if (!field(kWrite, w)) return;
        const uint64_t tag[2] = {ctx->gpr[5].u64[0], ctx->gpr[5].u64[1]};
        put(w, tag, 16);
        setField(kWrite, w + 16);
        setField(openOffset, w);
    }

    // Back to the buffer's start with the given fields closed; the base, 0 when it cannot be read.
    uint32_t reset(std::initializer_list<uint32_t> openFields) const {
        uint32_t base;
        if (!field(kBase, base)) return 0;
        setField(kWrite, base);
        for (uint32_t offset : openFields) setField(offset, 0);
        return base;
    }

    // Returns the old position for the caller to fill in; the reserved words are not cleared. Six
    // words from 0x1000 move the position to 0x1018.
    uint32_t reserve(uint32_t words) const {
        uint32_t w;
        if (!field(kWrite, w)) return 0;
        setField(kWrite, w + 4 * words);
        return w;
    }
};

Builder builder(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { return {rdram, runtime, argU32(ctx, 0)}; }

}  // namespace

void sceGifPkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    // The base is kept apart from the moving write position so that a reset can return to the
    // start of the buffer.
    for (uint32_t offset : {kWrite, kBase}) b.setField(offset, argU32(ctx, 1));
    for (uint32_t offset : {kOpenDma, kGifOpenGif}) b.setField(offset, 0);
}

void sceVif1PkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    for (uint32_t offset : {kWrite, kBase}) b.setField(offset, argU32(ctx, 1));
    for (uint32_t offset : {kOpenDma, kOpenDirect, kVif1OpenGif}) b.setField(offset, 0);
}

void sceGifPkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, static_cast<int32_t>(builder(rdram, ctx, runtime).reset({kOpenDma, kGifOpenGif})));
}

void sceVif1PkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    b.setField(kVif1OpenGif, 0);  // even when the record cannot be read
    setReturnS32(ctx, static_cast<int32_t>(b.reset({kOpenDma, kOpenDirect})));
}

void sceGifPkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, static_cast<int32_t>(builder(rdram, ctx, runtime).reserve(argU32(ctx, 1))));
}
void sceVif1PkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Sharing works because the write position, and the open DMA tag used by terminate, sit at the
    // same offsets in both record types.
    sceGifPkReserve(rdram, ctx, runtime);
}

void sceGifPkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, static_cast<int32_t>(builder(rdram, ctx, runtime).terminate()));
}
void sceVif1PkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceGifPkTerminate(rdram, ctx, runtime);
}

void sceGifPkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).addGsAd(argU32(ctx, 1), argU64(ctx, 2), false);
}
void sceVif1PkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).addGsAd(argU32(ctx, 1), argU64(ctx, 2), true);
}

void sceGifPkAddGsData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    uint32_t w;
    if (!b.field(kWrite, w)) return;
    // May leave the position in the middle of a quadword; closing the GIF tag or terminating fills
    // the other half with zeros.
    b.put64(w, argU64(ctx, 1));
    b.setField(kWrite, w + 8);
}

void sceGifPkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).gifTag(argU32(ctx, 3) | kTagCnt, 0, argU32(ctx, 1), argU32(ctx, 2), true);
}
void sceGifPkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).gifTag(argU32(ctx, 3) | kTagEnd, argU32(ctx, 1), argU32(ctx, 2), 0, true);
}
// The data is not copied: it must stay in place, unchanged, until the game has sent the chain. The
// address mask clears bits 29 and 30, so 0x20100000 becomes 0x00100000, and keeps bit 31, the
// scratchpad flag of a DMA tag.
void sceGifPkRef(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime)
        .gifTag(argU32(ctx, 2) | argU32(ctx, 5) | kTagRef, argU32(ctx, 1) & 0x9FFFFFFFu, argU32(ctx, 3),
                argU32(ctx, 4), false);
}

void sceVif1PkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).vif1Tag(argU32(ctx, 1) | kTagCnt, 0);
}
void sceVif1PkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).vif1Tag(argU32(ctx, 1) | kTagEnd, 0);
}
void sceVif1PkCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The tag stays open, since CALL sends the quadwords that follow it before it jumps to the
    // address.
    builder(rdram, ctx, runtime).vif1Tag(argU32(ctx, 2) | kTagCall, argU32(ctx, 1) & 0x9FFFFFFFu);
}

void sceGifPkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).openGifTag(ctx, kGifOpenGif);
}
void sceVif1PkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).openGifTag(ctx, kVif1OpenGif);
}
void sceGifPkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).closeGifTag(kGifOpenGif);
}
void sceVif1PkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).closeGifTag(kVif1OpenGif);
}

void sceVif1PkAlign(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    builder(rdram, ctx, runtime).align(argU32(ctx, 1), argU32(ctx, 2));
}

void sceVif1PkOpenDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    // Puts the code in the last word of a quadword so that its data starts on the next boundary.
    // Right after a tag at t, one zero word goes to t + 8, the code to t + 12 and the data to t +
    // 16.
    if (!b.align(2, 3)) return;
    uint32_t w;
    if (!b.field(kWrite, w)) return;
    // DIRECT with or without the interrupt bit. The size in the low 16 bits stays 0 until the code
    // is closed.
    b.put32(w, argU32(ctx, 1) != 0 ? 0xD0000000u : 0x50000000u);
    b.setField(kWrite, w + 4);
    b.setField(kOpenDirect, w);
}

void sceVif1PkCloseDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    uint32_t w, code, open;
    if (!b.field(kWrite, w) || !b.field(kOpenDirect, open) || open == 0 || !b.read(open, code)) return;
    b.setField(kOpenDirect, 0);
    // Counts quadwords after the code: a code at 0x100C with the position at 0x1050 gives 4. The
    // shift rounds down and nothing is padded here, so the data should already end on a quadword.
    b.put32(open, code + ((w - open - 4) >> 4));
}

// Builds a complete image upload: one CNT tag with the four transfer registers, then for each
// piece of the image a CNT tag holding an IMAGE GIF tag and a REF tag pointing at the pixels. The
// pixels are referenced, not copied. With a size of 0 only the register block is written, and its
// DMA tag stays open.
void sceGifPkRefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Builder b = builder(rdram, ctx, runtime);
    uint32_t width = 0, height = 0;
    if (rdram != nullptr) {
        const uint32_t sp = ctx->gpr[29].u32[0];
        // The first eight arguments come in registers; width and height follow on the guest stack
        // in 8-byte slots.
        if (!b.read(sp, width)) width = 0;
        if (!b.read(sp + 8, height)) height = 0;
    }
    const uint32_t t = b.terminate();
    if (t == 0) return;
    b.setField(kOpenDma, t);
    b.put128(t, kTagCnt, 0, 0, 0);
    // PACKED with one register, A+D. NLOOP starts at 0 and closeGifTag makes it 4, from 80 bytes
    // between tag and position: 10 - 2 = 8 words, or 4 quadwords.
    b.put128(t + 16, 0, 0x10000000u, 0xE, 0);
    b.setField(kWrite, t + 32);
    b.setField(kGifOpenGif, t + 16);
    uint32_t w;
    if (!b.field(kWrite, w)) return;
    // Value and register pairs for BITBLTBUF, TRXPOS, TRXREG and TRXDIR. TRXDIR goes last because
    // writing it starts the transfer, and its 0 selects host to local memory.
    const uint64_t pairs[8] = {
        uint64_t{argU32(ctx, 1) & 0xFFFFu} << 32 | uint64_t{argU32(ctx, 3) & 0xFFu} << 48 |
            uint64_t{argU32(ctx, 2) & 0xFFu} << 56,
        0x50,
        uint64_t{argU32(ctx, 6)} << 32 | uint64_t{argU32(ctx, 7)} << 48,
        0x51,
        uint64_t{width} | uint64_t{height} << 32,
        0x52,
        0,
        0x53,
    };
    for (int i = 0; i < 4; ++i) b.put(w + 16 * i, pairs + 2 * i, 16);
    b.setField(kWrite, w + 64);
    b.closeGifTag(kGifOpenGif);

    uint32_t image = argU32(ctx, 4);
    // One IMAGE tag carries at most 0x7FFF quadwords (NLOOP has 15 bits).
    for (uint32_t remaining = argU32(ctx, 5); remaining != 0;) {
        const uint32_t n = std::min<uint32_t>(remaining, 0x7FFFu);
        const uint32_t cnt = b.terminate();
        if (cnt == 0) return;
        b.setField(kOpenDma, cnt);
        b.put128(cnt, kTagCnt, 0, 0, 0);
        b.setField(kWrite, cnt + 16);
        uint32_t at;
        if (!b.field(kWrite, at)) return;
        // The EOP bit is set on the last piece only, so the pieces form one GIF packet. For 0x8000
        // quadwords the first tag carries 0x7FFF without it and the second 0x8001. The high word
        // selects IMAGE format.
        b.put128(at, n | (remaining <= 0x7FFFu ? 0x8000u : 0u), 0x08000000u, 0, 0);
        b.setField(kWrite, at + 16);
        // Closes the CNT tag with a count of 1, its IMAGE tag alone, and gives the place for the
        // REF tag.
        const uint32_t ref = b.terminate();
        if (ref == 0) return;
        b.put128(ref, n | kTagRef, image & 0x9FFFFFFFu, 0, 0);
        b.setField(kWrite, ref + 16);
        image += 16 * n;
        remaining -= n;
    }
}

}  // namespace ps2_stubs
