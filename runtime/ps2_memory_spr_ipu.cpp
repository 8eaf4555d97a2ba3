// Scratchpad DMA (channels 8 and 9) and IPU input (channel 4) without an IPU model: done whole on the
// thread that wrote CHCR. A start this code cannot do is left to the generic path untouched, or with
// the part done recorded in the channel registers.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace {

using namespace ps2_dma;

// Runs scratchpad and IPU input transfers to their end inside the call that starts them. Both
// entry points take the CHCR address and value, and return false for a channel that is not theirs.
// A plain scratchpad transfer is checked in full before the first byte moves, while a scratchpad
// chain updates the channel registers as it walks, so a later refusal leaves them at the point
// reached. IPU input is gathered into one buffer, from the residual data and then the chain, and
// passed to the hook in one piece. Registers are final before the channel is completed, because
// completion is what the guest gets to see.
constexpr uint32_t kMainMemoryBlock = 0x2000000u;
constexpr uint32_t kSprChainTagBudget = 4096u;
// Counts tags, not bytes: a loop of tags without data never grows the buffer, so the byte limit
// alone would not stop it.
constexpr uint32_t kIpuChainTagBudget = 65536u;

// A guest address range backed by VU memory. The buffer is a pointer to member, so the table can
// be constant and the actual buffer is looked up in the PS2Memory object at hand. Windows with
// micro set hold VU code, and writing them must bump a code generation.
struct SprVuWindow {
    uint32_t base;
    uint32_t size;
    uint8_t* PS2Memory::*memory;
    bool micro;
    bool vu1;
};

constexpr SprVuWindow kSprVuWindows[] = {
    {0x11000000u, PS2Memory::kVu0MemorySize, &PS2Memory::vu0Code, true, false},
    {0x11004000u, PS2Memory::kVu0MemorySize, &PS2Memory::vu0Data, false, false},
    {0x11008000u, PS2Memory::kVu1MemorySize, &PS2Memory::vu1Code, true, true},
    {0x1100C000u, PS2Memory::kVu1MemorySize, &PS2Memory::vu1Data, false, true},
};

bool traceDma() {
    // The environment is read on the first call; later changes to it have no effect.
    static const bool on = kivo::env::get("KIVO_TRACE_DMA").has_value();
    return on;
}

// Copies between main memory and the scratchpad, the scratchpad position wrapping at 16 KiB.
void copyToScratchpad(uint8_t* scratchpad, uint32_t& sadr, const uint8_t* source, uint32_t bytes) {
    while (bytes > 0) {
        // Needs sadr below the scratchpad size, or the subtraction wraps; callers mask it with
        // 0x3FF0. From 0x3FF0, 48 bytes go as 16 at the end and 32 at the start, leaving sadr at
        // 0x20.
        const uint32_t piece = std::min(bytes, PS2Memory::kScratchpadSize - sadr);
        std::memcpy(scratchpad + sadr, source, piece);
        source += piece;
        bytes -= piece;
        sadr = (sadr + piece) & (PS2Memory::kScratchpadSize - 1u);
    }
}

}  // namespace

bool PS2Memory::tryProcessScratchpadDma(uint32_t chcrAddress, uint32_t chcr) {
    if (chcrAddress != kChcr[kSprFrom] && chcrAddress != kChcr[kSprTo]) return false;
    const bool fromSpr = chcrAddress == kChcr[kSprFrom];
    const char* name = fromSpr ? "fromSPR" : "toSPR";
    const uint32_t cause = fromSpr ? kSprFrom : kSprTo;
    const uint32_t mode = (chcr >> 2) & 3u;
    if (!scratchpad) return false;

    if (mode == 0) {
        const uint32_t qwc = channelRegister(chcrAddress + kQwc) & 0xFFFFu;
        // Drops bit 31 and aligns down to a quadword.
        const uint32_t madr = channelRegister(chcrAddress + kMadr) & 0x7FFFFFF0u;
        const uint32_t sadr = channelRegister(chcrAddress + kSadr) & 0x3FF0u;
        const uint32_t bytes = qwc * 16u;

        uint8_t* memory = nullptr;
        uint32_t offset = 0;
        uint32_t windowSize = 0;
        const SprVuWindow* vu = nullptr;
        for (const SprVuWindow& window : kSprVuWindows) {
            if (madr >= window.base && madr < window.base + window.size) vu = &window;
        }
        if (vu) {
            // VU1 may be running on its own thread, so its work has to finish before its memory is
            // read or overwritten here.
            if (vu->vu1) mtvuWait();
            memory = this->*vu->memory;
            offset = madr - vu->base;
            windowSize = vu->size;
            static std::atomic<uint32_t> traced{0};
            if (traceDma() && kivoLogBudget(traced, 32, "ps2_memory:1813"))
                std::fprintf(stderr, "[dma] %s VU window madr=0x%x sadr=0x%x qwc=0x%x\n", name, madr, sadr, qwc);
        } else {
            try {
                offset = translateAddress(madr);
            } catch (const std::exception&) {
                return false;
            }
            memory = rdram;
            windowSize = static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock));
        }
        // Comparing against the space left avoids a sum that could wrap. At offset 0x1FFFFF0 of a
        // 32 MiB block, 32 bytes exceed the 16 left and the start is refused, with memory and
        // registers still untouched. A zero-length transfer passes and completes normally.
        if (!memory || offset > windowSize || bytes > windowSize - offset) return false;

        uint32_t position = sadr;
        uint32_t done = 0;
        while (done < bytes) {
            // The scratchpad side wraps, the other side runs on linearly, so a piece ends where
            // the scratchpad does.
            const uint32_t piece = std::min(bytes - done, kScratchpadSize - position);
            if (fromSpr) {
                std::memcpy(memory + offset + done, scratchpad + position, piece);
                // Main memory can hold translated code, so the range is marked by its translated
                // offset. VU windows are outside that scheme and use the generation counters
                // below.
                if (!vu) markModified(offset + done, piece);
            } else {
                std::memcpy(scratchpad + position, memory + offset + done, piece);
            }
            done += piece;
            position = (position + piece) & (kScratchpadSize - 1u);
        }
        if (fromSpr && vu && vu->micro) {
            // Micro memory changed: every decoder built from it is stale, even for an empty transfer.
            (vu->vu1 ? vu1CodeGeneration : vu0CodeGeneration).fetch_add(1, std::memory_order_acq_rel);
        }
        // The registers are left as if the transfer had counted them along: 3 quadwords from
        // scratchpad address 0x3FF0 end at 0x4020, which the mask turns into 0x20.
        channelRegister(chcrAddress + kMadr) = (madr + bytes) & 0x7FFFFFF0u;
        channelRegister(chcrAddress + kQwc) = 0;
        channelRegister(chcrAddress + kSadr) = (sadr + bytes) & 0x3FF0u;
        completeDmacChannel(chcrAddress, cause);
        return true;
    }

    // What is left after this test is the chain to the scratchpad. Other modes, and a chain from
    // the scratchpad, are refused before a register changes.
    if (mode != 1 || fromSpr) {
        static std::atomic<uint32_t> reported{0};
        if (kivoLogBudget(reported, 16, "ps2_memory:1770"))
            std::fprintf(stderr, "[dma] %s mode %u not emulated: chcr=0x%x madr=0x%x sadr=0x%x qwc=0x%x tadr=0x%x\n", name,
                         mode, chcr, storedRegister(chcrAddress + kMadr), storedRegister(chcrAddress + kSadr),
                         storedRegister(chcrAddress + kQwc), storedRegister(chcrAddress + kTadr));
        return false;
    }

    // toSPR chain.
    if (!rdram) return false;
    const uint32_t block = static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock));
    // Number of return addresses held in ASR0 and ASR1, taken from CHCR bits 4 and 5 and written
    // back there when the chain ends.
    uint32_t asp = (chcr >> 4) & 3u;
    uint32_t working = chcr;
    uint32_t sadr = channelRegister(chcrAddress + kSadr) & 0x3FF0u;
    // Copies the data a tag (or the residual QWC) names; false when it leaves main memory.
    auto copyData = [&](uint32_t madr, uint32_t qwc) {
        const uint32_t source = madr & 0x1FFFFFF0u;
        // 64-bit because the residual count is not masked: 0x10000000 quadwords would wrap to 0
        // bytes in 32 bits and pass the check.
        const uint64_t bytes = uint64_t{qwc} * 16u;
        if (source > block || source + bytes > block) return false;
        copyToScratchpad(scratchpad, sadr, rdram + source, static_cast<uint32_t>(bytes));
        // Recorded per block, so that if a later tag is refused, this data is not left standing as
        // still to be moved.
        channelRegister(chcrAddress + kMadr) = static_cast<uint32_t>((madr + bytes) & 0x7FFFFFF0u);
        channelRegister(chcrAddress + kSadr) = sadr;
        channelRegister(chcrAddress + kQwc) = 0;
        return true;
    };

    bool ended = false;
    const uint32_t residual = channelRegister(chcrAddress + kQwc);
    if (residual != 0) {
        if (!copyData(channelRegister(chcrAddress + kMadr), residual)) return false;
        // The residual data belongs to the tag whose upper half is in CHCR. If that tag was REFE
        // or END, or had its interrupt bit set while CHCR bit 7 is set, the chain is over once
        // this data has moved and no further tag is read.
        const uint32_t lastId = (chcr >> 28) & 7u;
        ended = lastId == kRefe || lastId == kEnd || ((chcr & 0x80000000u) && (chcr & 0x80u));
    }
    for (uint32_t tags = 0; !ended; ++tags) {
        // Bounds a chain that loops back on itself.
        if (tags >= kSprChainTagBudget) return false;  // registers keep the state reached
        // A reference, so the assignments in the switch move the register itself.
        uint32_t& tadr = channelRegister(chcrAddress + kTadr);
        const uint32_t tagOffset = tadr & 0x1FFFFFF0u;
        if (tagOffset > 0x1FFFFF0u || static_cast<uint64_t>(tagOffset) + 16u > block) return false;
        Tag tag;
        std::memcpy(&tag.raw, rdram + tagOffset, 8);
        const uint32_t qwc = tag.qwc();
        const uint32_t addr = static_cast<uint32_t>(tag.raw >> 32);
        // Set before the copy: if copyData refuses, QWC and MADR still name this tag's data.
        channelRegister(chcrAddress + kQwc) = qwc;
        // Taken before the switch moves TADR, because for tags other than REFE, REF and REFS the
        // data follows the tag.
        uint32_t madr = tadr + 16u;
        switch (tag.id()) {
            case kRefe: madr = addr; tadr += 16u; ended = true; break;
            // A tag at 0x1000 with 2 quadwords has its data at 0x1010 and the next tag at 0x1030.
            case kCnt: tadr = tadr + 16u + qwc * 16u; break;
            case kNext: tadr = addr; break;
            case kRef:
            case kRefs: madr = addr; tadr += 16u; break;
            case kCall:
                // Two levels fit: the first return address goes to ASR0, the second to ASR1, and a
                // third nested CALL is refused. The saved address lies behind the CALL's own data,
                // which is still copied below before the target tag is read.
                if (asp > 1) return false;
                channelRegister(chcrAddress + (asp == 0 ? kAsr0 : kAsr1)) = tadr + 16u + qwc * 16u;
                tadr = addr;
                ++asp;
                break;
            case kRet:
                // With nothing to return to, RET ends the chain and TADR stays on it. Otherwise
                // the count drops first, so that it indexes the address saved last.
                if (asp == 0) {
                    ended = true;
                } else {
                    --asp;
                    tadr = channelRegister(chcrAddress + (asp == 0 ? kAsr0 : kAsr1));
                }
                break;
            default:
                tadr = tadr + 16u + qwc * 16u;
                ended = true;
                break;
        }
        channelRegister(chcrAddress + kMadr) = madr;
        // Upper half from the tag, lower half from the guest's start value: tag word 0x30000002
        // with CHCR 0x105 gives 0x30000105.
        working = static_cast<uint32_t>(tag.raw & 0xFFFF0000u) | (chcr & 0xFFFFu);
        // Stops further tags, but this tag's data is still copied, since ended is tested at the
        // head of the loop.
        if (tag.irq() && (chcr & 0x80u)) ended = true;
        if (!copyData(madr, qwc)) return false;
    }
    channelRegister(chcrAddress) = (working & ~0x30u) | (asp << 4);
    completeDmacChannel(chcrAddress, kSprTo);
    return true;
}

// Once the channel matches, the start is always accepted, even when nothing could be gathered.
bool PS2Memory::tryProcessIpuToDma(uint32_t chcrAddress, uint32_t chcr) {
    if (chcrAddress != kChcr[kIpuTo]) return false;
    std::vector<uint8_t> buffer;
    auto append = [&](uint32_t address, uint32_t qwc) {
        if (qwc == 0) return;
        // Bit 31, or a top digit of 7, selects the scratchpad.
        const bool main = !(address & 0x80000000u) && ((address >> 28) & 7u) != 7u;
        const uint8_t* base = main ? rdram : scratchpad;
        const uint32_t size = main ? static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock)) : kScratchpadSize;
        const uint32_t offset = main ? (address & 0x1FFFFF0u) : (address & 0x3FF0u);
        if (!base || offset >= size) return;
        // Clipped at the end of the memory: 2 quadwords at main memory offset 0x1FFFFF0 of 32 MiB
        // yield 16 bytes. The caller's MADR still advances by the full count.
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{qwc} * 16u, size - offset));
        buffer.insert(buffer.end(), base + offset, base + offset + bytes);
    };

    const uint32_t mode = (chcr >> 2) & 3u;
    uint32_t madr = channelRegister(chcrAddress + kMadr);
    uint32_t tadr = channelRegister(chcrAddress + kTadr);
    const uint32_t startTadr = tadr;
    const uint32_t qwc = channelRegister(chcrAddress + kQwc) & 0xFFFFu;
    uint32_t tagHalf = chcr & 0xFFFF0000u;
    uint32_t tags = 0;

    append(madr, qwc);
    madr += qwc * 16u;
    if (mode != 0) {
        const uint32_t lastId = (chcr >> 28) & 7u;
        const bool previousEnded = lastId == kRefe || lastId == kEnd;
        // After REFE or END, a restart reads no tags if it just moved that tag's residual data, or
        // if TADR still stands where the last chain stopped. A moved TADR means a new chain, even
        // though CHCR still carries the old tag id.
        const bool nothingMore = previousEnded && (qwc != 0 || (m_ipuChainEnded && tadr == m_ipuChainEndTadr));
        // A chain that loops gathers at most what the VIF and GIF walks gather, then stops where it is.
        for (; !nothingMore && tags < kIpuChainTagBudget && buffer.size() <= kChainByteLimit;) {
            const bool spr = (tadr & 0x80000000u) != 0;
            const uint8_t* base = spr ? scratchpad : rdram;
            const uint32_t size = spr ? kScratchpadSize : static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock));
            const uint32_t offset = spr ? (tadr & 0x3FF0u) : (tadr & 0x1FFFFF0u);
            // Leaves TADR on the tag that could not be read.
            if (!base || static_cast<uint64_t>(offset) + 16u > size) break;
            Tag tag;
            std::memcpy(&tag.raw, base + offset, 8);
            ++tags;
            tagHalf = static_cast<uint32_t>(tag.raw & 0xFFFF0000u);
            const uint32_t addr = static_cast<uint32_t>(tag.raw >> 32) & ~0xFu;
            const uint32_t n = tag.qwc();
            bool stop = false;
            switch (tag.id()) {
                case kRefe: append(addr, n); madr = addr + n * 16u; tadr += 16u; stop = true; break;
                case kCnt: append(tadr + 16u, n); madr = tadr + 16u + n * 16u; tadr = madr; break;
                case kNext: append(tadr + 16u, n); madr = tadr + 16u + n * 16u; tadr = addr; break;
                case kRef:
                case kRefs: append(addr, n); madr = addr + n * 16u; tadr += 16u; break;
                case kCall:
                // TADR stays on the CALL or RET tag and its data is not gathered.
                case kRet: stop = true; break;
                // END leaves TADR on itself, unlike in the scratchpad chain; the restart test
                // above compares against this position.
                default: append(tadr + 16u, n); madr = tadr + 16u + n * 16u; stop = true; break;
            }
            if (stop) break;
        }
    }
    channelRegister(chcrAddress + kMadr) = madr;
    channelRegister(chcrAddress + kQwc) = 0;
    channelRegister(chcrAddress + kTadr) = tadr;
    // Kept for the next start. A plain transfer clears the flag, so its TADR is not mistaken for
    // the end of a chain.
    m_ipuChainEndTadr = tadr;
    m_ipuChainEnded = mode != 0;
    channelRegister(chcrAddress) = tagHalf | (chcr & 0xFFFFu);

    static const uint64_t traceCap = kivo::env::number("KIVO_TRACE_IPU", 0);
    static uint64_t traced = 0;
    if (traced < traceCap) {
        ++traced;
        std::fprintf(stderr, "[ipu-dma] chcr=0x%x from tadr=0x%x tags=%u bytes=0x%zx madr=0x%x tadr=0x%x\n",
                     storedRegister(chcrAddress), startTadr, tags, buffer.size(), madr, tadr);
    }
    // Called before completion, so the input has been handed over when the guest learns that the
    // channel is done. The buffer dies with this call, so the hook must copy whatever it keeps.
    if (ipuInputHook && !buffer.empty()) ipuInputHook(buffer.data(), buffer.size());
    completeDmacChannel(chcrAddress, kIpuTo);
    return true;
}

std::string ps2IpuDescribe() { return ps2IpuPublishedDescription(); }
