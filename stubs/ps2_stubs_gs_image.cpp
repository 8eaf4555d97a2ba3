// The GS library's image transfers. Executions build a GIF packet in a guest heap block and send it
// through the GIF DMA channel, the way the game's own uploads reach the GS.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "gs/gs.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_gs.h"

namespace ps2_stubs {
namespace {

// Describes GS image transfers in guest memory and carries them out. The set-default calls decode
// the game's arguments and store a record: a 96-byte GIF packet for loads, a 12-byte GsImageMem
// for stores. The execute calls take either form through readGsImage, build a fresh packet in a
// temporary guest heap block, run it over the GIF DMA and free the block. A load appends the
// pixels to that packet, while a store sends only the setup and then reads the pixels back from
// the GS.
struct GsImageArgs {
    uint32_t x, y, w, h, bp, bw, psm;
};

// The guest's own 12-byte layout, copied in and out as raw bytes, so field order and widths must
// not change.
struct GsImageMem {
    uint16_t x, y, w, h, bp;
    uint8_t bw, psm;
};
static_assert(sizeof(GsImageMem) == 12);

// An IMAGE tag's NLOOP has 15 bits and a normal DMA's QWC 16.
constexpr uint32_t kMostImageQwords = 0x7FFF;
constexpr uint32_t kMostDmaQwords = 0xFFFF;

// Tells two argument layouts apart. When arguments 6 and 7 and stack words 24 and 28 are all 0,
// the call is the short form: x, y, w, h, bp, with bw and psm left at 0. Otherwise it is bp, bw,
// psm, then the rectangle, taken from registers if argument 6 or 7 is set and from the stack if
// not. For example, a width of 64 in argument 6 and a height of 32 in argument 7 select the
// register rectangle.
GsImageArgs decodeGsSetDefImageArgs(uint8_t* rdram, const R5900Context* ctx) {
    const uint32_t s16 = guestStackWord(rdram, ctx, 16), s20 = guestStackWord(rdram, ctx, 20),
                   s24 = guestStackWord(rdram, ctx, 24), s28 = guestStackWord(rdram, ctx, 28);
    const uint32_t t2 = argU32(ctx, 6), t3 = argU32(ctx, 7);
    GsImageArgs a{};
    if (t2 == 0 && t3 == 0 && s24 == 0 && s28 == 0) {
        a.x = argU32(ctx, 1);
        a.y = argU32(ctx, 2);
        a.w = argU32(ctx, 3);
        // In the short form a non-zero stack word wins over the register for h and bp.
        a.h = s16 != 0 ? s16 : argU32(ctx, 4);
        a.bp = s20 != 0 ? s20 : argU32(ctx, 5);
        return a;
    }
    a.bp = argU32(ctx, 1);
    a.bw = argU32(ctx, 2);
    a.psm = argU32(ctx, 3);
    if (t2 != 0 || t3 != 0) {
        a.x = argU32(ctx, 4), a.y = argU32(ctx, 5), a.w = t2, a.h = t3;
    } else {
        a.x = s16, a.y = s20, a.w = s24, a.h = s28;
    }
    return a;
}

uint32_t bitsPerPixel(uint32_t psm) {
    switch (psm) {
        case 0x01: case 0x31: return 24;
        case 0x02: case 0x0A: case 0x32: case 0x3A: return 16;
        case 0x13: case 0x1B: return 8;
        case 0x14: case 0x24: case 0x2C: return 4;
        default: return 32;
    }
}

uint64_t rowBytes(uint32_t psm, uint32_t w) {
    switch (psm) {
        // Two pixels share a byte, and an odd width rounds up: 5 pixels take 3 bytes.
        case 0x14: case 0x24: case 0x2C: return (uint64_t{w} + 1) >> 1;
        case 0x13: case 0x1B: return w;
        case 0x02: case 0x0A: return 2 * uint64_t{w};
        default: return 4 * uint64_t{w};
    }
}

bool readGsImage(uint8_t* rdram, uint32_t address, GsImageMem& out) {
    if (const uint8_t* load = resolveGuestRange(rdram, address, 64)) {
        uint64_t q[8];
        std::memcpy(q, load, sizeof q);
        // A load record is recognised by the A+D descriptor and the three register addresses 0x50,
        // 0x51 and 0x52 in the upper halves of its quadwords. Anything else is read as a plain
        // GsImageMem.
        if (q[1] == 0xE && q[3] == 0x50 && q[5] == 0x51 && q[7] == 0x52) {
            // The packet's fields come from the destination half of the registers, where
            // sceGsSetDefLoadImage puts them.
            out.bp = static_cast<uint16_t>((q[2] >> 32) & 0x3FFF);
            out.bw = static_cast<uint8_t>((q[2] >> 48) & 0x3F);
            out.psm = static_cast<uint8_t>((q[2] >> 56) & 0x3F);
            out.x = static_cast<uint16_t>((q[4] >> 32) & 0x7FF);
            out.y = static_cast<uint16_t>((q[4] >> 48) & 0x7FF);
            out.w = static_cast<uint16_t>(q[6] & 0xFFF);
            out.h = static_cast<uint16_t>((q[6] >> 32) & 0xFFF);
            return true;
        }
    }
    // Tried on its own range, since a 12-byte record near the end of memory can be reachable when
    // 64 bytes are not.
    const uint8_t* record = resolveGuestRange(rdram, address, sizeof(GsImageMem));
    if (record == nullptr) return false;
    std::memcpy(&out, record, sizeof out);
    return true;
}

// A width of 0 in the record means "derive it from the image", in units of 64 pixels: 640 gives
// 10, 65 gives 2, and 64 or less gives 1.
uint32_t effectiveBufferWidth(const GsImageMem& image) {
    if (image.bw != 0) return image.bw;
    return image.w > 64 ? (image.w + 63u) >> 6 : 1u;
}

void putQword(uint8_t* at, uint64_t low, uint64_t high) {
    const uint64_t q[2] = {low, high};
    std::memcpy(at, q, 16);
}

// The A+D tag and the four transfer registers: five quadwords.
void putTransferSetup(uint8_t* at, uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir) {
    putQword(at, 0x1000000000008004ull, 0xE);
    putQword(at + 16, bitbltbuf, 0x50);
    putQword(at + 32, trxpos, 0x51);
    putQword(at + 48, trxreg, 0x52);
    // Must stay last: writing the direction register starts the transfer, which uses the three
    // registers set before it.
    putQword(at + 64, trxdir, 0x53);
}

}  // namespace

void sceGsSetDefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const GsImageArgs a = decodeGsSetDefImageArgs(rdram, ctx);
    uint8_t record[96];
    // No end-of-packet bit here, because the IMAGE tag in the sixth quadword continues the packet.
    putQword(record, 0x1000000000000004ull, 0xE);
    putQword(record + 16, uint64_t{a.bp & 0x3FFFu} << 32 | uint64_t{a.bw & 0x3Fu} << 48 | uint64_t{a.psm & 0x3Fu} << 56, 0x50);
    putQword(record + 32, uint64_t{a.x & 0x7FFu} << 32 | uint64_t{a.y & 0x7FFu} << 48, 0x51);
    putQword(record + 48, uint64_t{a.w & 0xFFFu} | uint64_t{a.h & 0xFFFu} << 32, 0x52);
    putQword(record + 64, 0, 0x53);
    // Whole quadwords of pixel data: 64 by 64 at 32 bits is 131072 bits, or 1024.
    // sceGsExecLoadImage does not read this tag; it works out the size from the rectangle.
    const uint64_t qwords = (uint64_t{a.w} * a.h * bitsPerPixel(a.psm)) >> 7;
    putQword(record + 80, 0x0800000000008000ull | (qwords & 0xFFFFu), 0);
    writeGuestBytes(rdram, nullptr, argU32(ctx, 0), record, sizeof record);
    setReturnS32(ctx, 0);
}

// Values are only narrowed to the record's field widths here. The register masks are applied when
// sceGsExecStoreImage builds its packet.
void sceGsSetDefStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const GsImageArgs a = decodeGsSetDefImageArgs(rdram, ctx);
    const GsImageMem image{static_cast<uint16_t>(a.x), static_cast<uint16_t>(a.y), static_cast<uint16_t>(a.w),
                           static_cast<uint16_t>(a.h), static_cast<uint16_t>(a.bp), static_cast<uint8_t>(a.bw),
                           static_cast<uint8_t>(a.psm)};
    writeGuestBytes(rdram, nullptr, argU32(ctx, 0), &image, sizeof image);
    setReturnS32(ctx, 0);
}

void sceGsExecLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t recordAddress = argU32(ctx, 0), source = argU32(ctx, 1);
    GsImageMem image{};
    if (runtime == nullptr || !runtime->syncCoreSubsystems() || !readGsImage(rdram, recordAddress, image)) {
        return setReturnS32(ctx, -1);
    }
    const uint64_t row = rowBytes(image.psm, image.w);
    const uint64_t len = row * image.h;
    // The pixels must lie whole in the memory their address names, which also bounds the size.
    const uint8_t* pixels = row != 0 ? resolveGuestRange(rdram, source, len) : nullptr;
    if (pixels == nullptr) return setReturnS32(ctx, -1);
    const uint64_t dataQwords = (len + 15) >> 4;
    // Rounds up to whole IMAGE tags. A 640 by 448 image at 32 bits is 71680 quadwords, so it needs
    // 3 tags, and the total is 5 + 3 + 71680 = 71688.
    const uint64_t chunks = std::max<uint64_t>(1, (dataQwords + kMostImageQwords - 1) / kMostImageQwords);
    const uint64_t total = 5 + chunks + dataQwords;
    const uint32_t block = runtime->guestMalloc(static_cast<uint32_t>(total * 16), 16);
    uint8_t* host = block != 0 ? resolveGuestRange(rdram, block, total * 16) : nullptr;
    if (host == nullptr) {
        runtime->guestFree(block);
        return setReturnS32(ctx, -1);
    }
    static const bool trace = kivo::env::isSet("KIVO_TRACE_GS_LOADIMAGE");
    if (trace) {
        std::cerr << std::hex << "[gs:loadimage] ra=0x" << ctx->gpr[31].u32[0] << " img=0x" << recordAddress
                  << " src=0x" << source << std::dec << " vram_addr=" << image.bp << " dbp=" << image.bp
                  << " x=" << image.x << " y=" << image.y << " " << image.w << "x" << image.h << std::hex
                  << " psm=0x" << unsigned{image.psm} << std::dec << " vram_width=" << unsigned{image.bw} << std::endl;
    }
    const uint64_t psm = image.psm & 0x3Fu;
    // For a load, the destination fields (the upper halves) carry the real base, width and
    // position, and direction 0 means host to GS memory.
    putTransferSetup(host,
                     psm << 24 | 1ull << 16 | uint64_t{image.bp & 0x3FFFu} << 32 |
                         uint64_t{effectiveBufferWidth(image) & 0x3Fu} << 48 | psm << 56,
                     uint64_t{image.x & 0x7FFu} << 32 | uint64_t{image.y & 0x7FFu} << 48,
                     uint64_t{image.w} | uint64_t{image.h} << 32, 0);
    uint8_t* at = host + 80;
    uint64_t copied = 0;
    uint64_t remaining = dataQwords;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        const uint64_t n = std::min<uint64_t>(remaining, kMostImageQwords);
        remaining -= n;
        // Only the last tag carries the end-of-packet bit, which keeps the pieces together as one
        // packet.
        putQword(at, 0x0800000000000000ull | n | (remaining == 0 ? 0x8000u : 0u), 0);
        at += 16;
        // The last quadword may be only partly filled: 100 bytes take 7 quadwords, so 12 zero
        // bytes follow. Without the limit the copy would read past the checked pixels.
        const uint64_t bytes = std::min<uint64_t>(n * 16, len - copied);
        std::memcpy(at, pixels + copied, bytes);
        std::memset(at + bytes, 0, n * 16 - bytes);
        copied += bytes;
        at += n * 16;
    }
    // Splits by DMA size, independently of the IMAGE tags: 71688 quadwords go as 65535 and then
    // 6153. A cut may fall inside pixel data, as the GIF keeps its place in a tag between
    // transfers.
    for (uint64_t sent = 0; sent < total;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(total - sent, kMostDmaQwords));
        runGifDmaNormal(runtime, block + static_cast<uint32_t>(sent * 16), n);
        sent += n;
    }
    runtime->guestFree(block);
    setReturnS32(ctx, 0);
}

void sceGsExecStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t destination = argU32(ctx, 1);
    GsImageMem image{};
    if (runtime == nullptr || !runtime->syncCoreSubsystems() || !readGsImage(rdram, argU32(ctx, 0), image)) {
        return setReturnS32(ctx, -1);
    }
    const uint64_t row = rowBytes(image.psm, image.w);
    const uint64_t len = row * image.h;
    // The whole destination must lie in the memory its address names: the read-back writes all of it.
    uint8_t* out = row != 0 ? resolveGuestRange(rdram, destination, len) : nullptr;
    if (out == nullptr) return setReturnS32(ctx, -1);
    const uint32_t block = runtime->guestMalloc(80, 16);
    uint8_t* host = block != 0 ? resolveGuestRange(rdram, block, 80) : nullptr;
    if (host == nullptr) {
        runtime->guestFree(block);
        return setReturnS32(ctx, -1);
    }
    // For a store, the source fields (the lower halves) carry the base, width and position, and
    // direction 1 means GS memory to host.
    putTransferSetup(host,
                     uint64_t{image.bp & 0x3FFFu} | uint64_t{effectiveBufferWidth(image) & 0x3Fu} << 16 |
                         uint64_t{image.psm & 0x3Fu} << 24 | 1ull << 48,
                     uint64_t{image.x & 0x7FFu} | uint64_t{image.y & 0x7FFu} << 16,
                     uint64_t{image.w} | uint64_t{image.h} << 32, 1);
    runGifDmaNormal(runtime, block, 5);
    // The setup packet may still be queued for the VU1 thread, so it must be drained before the
    // pixels are read.
    runtime->memory().mtvuWait();
    // Writes straight into guest memory. The length fits 32 bits because the whole range was
    // resolved above.
    runtime->gs().consumeLocalToHostBytes(out, static_cast<uint32_t>(len));
    runtime->guestFree(block);
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
