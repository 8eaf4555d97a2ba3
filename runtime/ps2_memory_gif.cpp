// GIF paths: the one entry every GIF packet passes on its way to the arbiter, the path-3 hold while
// VIF1 masks it, and the native fast paths for the SDK's image-upload and packed chains.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cstring>

#include "gs/gif_arbiter.h"
#include "gs/gs.h"
#include "runtime/ps2_dma_registers.h"
#include "vu/vu1_thread.h"

// Packets enter through submitGifPacket, which settles their order against the VU1 thread or the
// async DMA worker and then calls submitGifPacketNow. That second step holds path-3 data while it
// is masked, and otherwise feeds the arbiter, or the plain hook when there is no arbiter. The
// tryProcess functions skip this route: they recognise a complete DMA chain in guest memory, hand
// its payload straight to the GS and then write the registers a finished channel shows. They
// therefore first require an empty arbiter and no path-3 mask.
std::atomic<uint64_t> g_path1Packets{0};
std::atomic<uint32_t> g_gsTraceSourcePath{0};

namespace {

using namespace ps2_dma;

// 32 MiB. Where main memory is addressed, the smaller of this and rdramSize is the limit.
constexpr uint32_t kMainMemoryBlock = 0x2000000u;

// Copies through memcpy because p need not be 8-byte aligned.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

void PS2Memory::submitGifPacket(GifPathId path, const uint8_t* data, uint32_t size, bool immediate, bool directHl) {
    if (!data || size < 16) return;
    if (vu1Thread) {
        // The VU1 thread owns the arbiter: a packet from elsewhere goes behind the VU1 work queued
        // before it, so paths 1, 2 and 3 reach the arbiter in program order.
        if (!vu1Thread->onThread()) {
            // A true result means the queue has taken the packet. On false, this thread waits for
            // the VU1 work to finish and then submits the packet itself, which keeps the order.
            if (vu1Thread->pushGif(static_cast<uint32_t>(path), directHl, immediate, data, size)) return;
            mtvuWait();
        }
    } else if (asyncDmaEnabled() && !onAsyncDmaThread()) {
        // Without it the DMA thread feeds the arbiter while a job runs; this packet goes in behind.
        std::unique_lock<std::mutex> lock(asyncDmaMutex);
        // The lock ends with this block, so the submission below runs without holding
        // asyncDmaMutex.
        asyncDmaIdle.wait(lock, [this] { return asyncDmaInFlight == 0; });
    }
    submitGifPacketNow(path, data, size, immediate, directHl);
}

void PS2Memory::submitGifPacketNow(GifPathId path, const uint8_t* data, uint32_t size, bool immediate, bool directHl) {
    if (!data || size < 16) return;
    g_gsTraceSourcePath.store(static_cast<uint32_t>(path), std::memory_order_relaxed);
    if (path == GifPathId::Path1) g_path1Packets.fetch_add(1, std::memory_order_relaxed);

    if (path == GifPathId::Path3) {
        // The bytes are copied into the held list, so the caller may reuse its buffer after the
        // return. The immediate flag is not kept with them.
        if (path3Masked) {
            maskedPath3Packets.emplace_back(data, data + size);
            return;
        }
        // Packets held while masked go out before this one.
        flushMaskedPath3Packets(false);
    }

    if (gifArbiter) {
        // Skipping the queue is only in order when nothing waits in it. Otherwise the packet is
        // queued behind the earlier ones and the whole queue is drained.
        if (immediate && gifArbiter->empty()) {
            gifArbiter->processNow(path, data, size);
            return;
        }
        gifArbiter->submit(path, data, size, directHl);
        if (immediate) gifArbiter->drain();
        return;
    }
    if (gifPacketHook) gifPacketHook(data, size);
}

void PS2Memory::flushMaskedPath3Packets(bool drain) {
    // The held list belongs to the thread that feeds the arbiter, so a call from elsewhere is
    // passed on and runs this same function there.
    if (vu1Thread && !vu1Thread->onThread()) {
        onGifFeeder([this, drain] { flushMaskedPath3Packets(drain); });
        return;
    }
    if (path3Masked || maskedPath3Packets.empty()) return;
    // The list is emptied before the first packet goes out. The clear() is needed because a
    // moved-from vector has an unspecified content.
    std::vector<std::vector<uint8_t>> held = std::move(maskedPath3Packets);
    maskedPath3Packets.clear();
    for (const std::vector<uint8_t>& packet : held) {
        if (packet.size() < 16) continue;
        const uint32_t size = static_cast<uint32_t>(packet.size());
        if (gifArbiter) {
            gifArbiter->submit(GifPathId::Path3, packet.data(), size, false);
        } else if (gifPacketHook) {
            gifPacketHook(packet.data(), size);
        }
    }
    if (gifArbiter && drain) gifArbiter->drain();
}

// Splits a transfer that runs past the end of memory. With a 32 MiB block, address 0x1FFFFF0 and
// qwc 2 give one 16-byte piece at 0x1FFFFF0 and another at offset 0, counted as two path-3
// packets.
void PS2Memory::processGIFPacket(uint32_t address, uint32_t qwc) {
    if (!rdram || qwc == 0) return;
    const uint32_t block = static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock));
    // 0x0FFFFFFF quadwords are 0xFFFFFFF0 bytes, the largest count that fits 32 bits; anything
    // above is clamped. The 15 odd bytes of the clamped value end the loop.
    uint64_t remaining = qwc > 0x0FFFFFFFu ? 0xFFFFFFFFull : uint64_t{qwc} * 16u;
    uint32_t offset = address >= block ? 0u : address;
    while (remaining >= 16u) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, block - offset));
        path3PacketCount.fetch_add(1, std::memory_order_relaxed);
        submitGifPacket(GifPathId::Path3, rdram + offset, piece, true, false);
        remaining -= piece;
        offset = 0;
    }
}

void PS2Memory::processGIFPacket(const uint8_t* data, uint32_t size) {
    if (gifArbiter) {
        submitGifPacket(GifPathId::Path3, data, size, true, false);
        return;
    }
    if (gifPacketHook && data && size >= 16) {
        // The hook is called directly on this path, so the VU1 work queued earlier has to finish
        // first.
        mtvuWait();
        gifPacketHook(data, size);
    }
}

// ---- Native fast paths ----

namespace {

struct DmaTagView {
    uint32_t qwc = 0;
    uint8_t id = 0;
    bool irq = false;
    uint32_t addr = 0;
    uint32_t upper = 0;
};

// upper repeats bits 16-31 of the tag, id and irq included, because CHCR takes that half
// unchanged. A low word of 0x70000005 gives qwc 5, id 7, irq false and upper 0x7000.
DmaTagView decodeTag(const uint8_t* p) {
    const uint64_t raw = load64(p);
    DmaTagView view;
    view.qwc = static_cast<uint32_t>(raw & 0xFFFFu);
    view.id = static_cast<uint8_t>((raw >> 28) & 7u);
    view.irq = ((raw >> 31) & 1u) != 0;
    view.addr = static_cast<uint32_t>((raw >> 32) & 0x7FFFFFFFu);
    view.upper = static_cast<uint32_t>((raw >> 16) & 0xFFFFu);
    return view;
}

constexpr uint8_t kExpectedRegs[4] = {0x50, 0x51, 0x52, 0x53};  // BITBLTBUF, TRXPOS, TRXREG, TRXDIR

}  // namespace

// A guest span is usable when its first byte resolves to scratchpad or main memory and the whole span
// fits before that memory's end; the host pointer is returned for it.
static const uint8_t* usableSpan(const PS2Memory& memory, uint32_t address, uint32_t size, std::size_t rdramSize) {
    try {
        const bool scratch = memory.isScratchpad(address);
        const uint32_t offset = memory.translateAddress(address);
        const uint8_t* base = scratch ? memory.scratchpad : memory.rdram;
        const uint64_t limit = scratch ? PS2Memory::kScratchpadSize : std::min<std::size_t>(rdramSize, kMainMemoryBlock);
        // The sum is made in 64 bits so that a large offset cannot wrap back under the limit. A
        // span may end exactly at the limit: 0x1FFFFF0 plus 16 passes, plus 17 does not.
        if (!base || static_cast<uint64_t>(offset) + size > limit) return nullptr;
        return base + offset;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Callers run mtvuWait first, so queued VU1 work is done before the arbiter is inspected. Masked
// path-3 data would have to be held, and a direct upload would overtake packets still queued, so
// both cases are refused.
static bool nativeChainPreconditions(PS2Memory& memory, uint32_t tadr, uint32_t chcr, std::size_t rdramSize) {
    if (!memory.rdram || !memory.gsLocalMemory) return false;
    if (memory.path3MaskRequested) return false;
    if (memory.gifArbiter && !memory.gifArbiter->empty()) return false;
    if ((chcr & 0x1BCu) != 0x104u) return false;  // chain mode, ASP 0, TIE off, STR set
    const auto dctrl = memory.ioRegisters.find(kDCtrl);
    // A D_CTRL that was never written counts as enabled; a stored one needs bit 0 set.
    if (dctrl != memory.ioRegisters.end() && !(dctrl->second & 1u)) return false;
    return usableSpan(memory, tadr, 16, rdramSize) != nullptr;
}

static void completeNativeGifChain(PS2Memory& memory, uint32_t finalTadr, uint32_t chcr, uint32_t tagHalf) {
    memory.dmaStartCount.fetch_add(1, std::memory_order_relaxed);
    memory.path3PacketCount.fetch_add(1, std::memory_order_relaxed);
    const uint32_t chcrAddress = kChcr[kGif];
    memory.ioRegisters[chcrAddress + kTadr] = finalTadr;
    memory.ioRegisters[chcrAddress + kAsr0] = 0;
    memory.ioRegisters[chcrAddress + kAsr1] = 0;
    // Clears STR and puts the last tag's upper half in place of the old one: chcr 0x105 with
    // tagHalf 0x7000 becomes 0x70000005.
    memory.ioRegisters[chcrAddress] = (chcr & 0xFEFFu) | (tagHalf << 16);
    memory.ioRegisters[chcrAddress + kQwc] = 0;
    const auto found = memory.ioRegisters.find(kDStat);
    if (found != memory.ioRegisters.end()) {
        uint32_t s = found->second | 4u;
        // Bit 31 is set when a status bit, the new GIF bit included, meets its mask bit 16 places
        // higher: 0x00040000 becomes 0x80040004.
        if (((found->second & 0x3FFu) | 4u) & (found->second >> 16)) {
            s |= 0x80000000u;
        } else {
            s &= ~0x80000000u;
        }
        found->second = s;
    } else {
        memory.ioRegisters[kDStat] = 4u;
    }
    memory.queueCompletedDmacCause(kGif);
}

// Accepts a single END tag with its data right behind it. TADR stays on that tag, and if the GS
// declines the packet no DMA register has been changed.
bool PS2Memory::tryProcessNativeGifPackedChain(GS& gs, uint32_t tadr, uint32_t chcr) {
    mtvuWait();
    if (!nativeChainPreconditions(*this, tadr, chcr, rdramSize)) return false;
    const DmaTagView tag = decodeTag(usableSpan(*this, tadr, 16, rdramSize));
    if (tag.id != kEnd || tag.qwc == 0 || tag.irq) return false;
    const uint8_t* data = usableSpan(*this, tadr + 16u, tag.qwc * 16u, rdramSize);
    if (!data) return false;
    if (!gs.processNativePackedGIFPacket(data, tag.qwc * 16u)) return false;
    completeNativeGifChain(*this, tadr, chcr, tag.upper);
    return true;
}

// Expected layout from tadr: CNT tag, GIFtag at +16, four register writes from +32, CNT tag at
// +96, image GIFtag at +112, data tag at +128. Each mismatch returns false before the upload.
bool PS2Memory::tryProcessNativeGifImageUploadChain(GS& gs, uint32_t tadr, uint32_t chcr) {
    mtvuWait();
    if (!nativeChainPreconditions(*this, tadr, chcr, rdramSize)) return false;
    const DmaTagView head = decodeTag(usableSpan(*this, tadr, 16, rdramSize));
    if (head.id != kCnt || head.qwc != 5 || head.irq) return false;

    const uint8_t* setup = usableSpan(*this, tadr + 16u, 80, rdramSize);
    if (!setup) return false;
    const uint64_t giftag = load64(setup);
    // Requires NLOOP 4, PACKED format, one register per loop and that register A+D. Four quadwords
    // plus the GIFtag make the five that the head tag announced.
    if ((giftag & 0x7FFFu) != 4u || (setup[7] & 0xFCu) != 0x10u || (load64(setup + 8) & 0xFu) != 0xEu) return false;
    uint64_t regs[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t* qword = setup + 16 * (i + 1);
        if (qword[8] != kExpectedRegs[i]) return false;
        regs[i] = load64(qword);
    }
    const uint64_t bitbltbuf = regs[0];
    const uint64_t trxpos = regs[1];
    const uint64_t trxreg = regs[2];
    const uint64_t trxdir = regs[3];
    // Only host-to-local transfers with a nonzero width and height are taken.
    if ((trxdir & 3u) != 0 || (trxreg & 0xFFFu) == 0 || ((trxreg >> 32) & 0xFFFu) == 0) return false;

    const uint8_t* second = usableSpan(*this, tadr + 96u, 16, rdramSize);
    if (!second) return false;
    const DmaTagView imageTagDma = decodeTag(second);
    if (imageTagDma.qwc != 1 || imageTagDma.id != kCnt || imageTagDma.irq) return false;
    const uint8_t* imageTag = usableSpan(*this, tadr + 112u, 16, rdramSize);
    if (!imageTag) return false;
    const uint64_t imageGiftag = load64(imageTag);
    const uint32_t nloop = static_cast<uint32_t>(imageGiftag & 0x7FFFu);
    // Format 2 is IMAGE, where NLOOP counts quadwords of pixel data, so the data tag's qwc must
    // equal it.
    if (((imageGiftag >> 58) & 3u) != 2u || nloop == 0) return false;

    const uint8_t* thirdBytes = usableSpan(*this, tadr + 128u, 16, rdramSize);
    if (!thirdBytes) return false;
    const DmaTagView third = decodeTag(thirdBytes);
    if (third.qwc != nloop || third.irq) return false;
    const uint8_t* data = nullptr;
    uint32_t finalTadr = 0;
    uint32_t tagHalf = 0;
    if (third.id == kEnd) {
        data = usableSpan(*this, tadr + 144u, nloop * 16u, rdramSize);
        finalTadr = tadr + 128u;
        tagHalf = third.upper;
    } else if (third.id == kRef || third.id == kRefs) {
        data = usableSpan(*this, third.addr, nloop * 16u, rdramSize);
        const uint8_t* lastBytes = usableSpan(*this, tadr + 144u, 16, rdramSize);
        if (!lastBytes) return false;
        const DmaTagView last = decodeTag(lastBytes);
        if (last.qwc != 0 || last.irq || (last.id != kRefe && last.id != kEnd)) return false;
        // REFE moves TADR past itself and END does not: from tadr 0x1000 the results are 0x10A0
        // and 0x1090.
        finalTadr = last.id == kRefe ? tadr + 160u : tadr + 144u;
        tagHalf = last.upper;
    } else {
        return false;
    }
    if (!data) return false;
    gs.uploadImageNative(bitbltbuf, trxpos, trxreg, trxdir, data, nloop * 16u);
    completeNativeGifChain(*this, finalTadr, chcr, tagHalf);
    return true;
}
