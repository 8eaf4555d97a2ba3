// DMA channel starts, the transfer lists of the VIF0, VIF1 and GIF channels, and completion causes.
//
// A channel start gathers its work at once (a chain is walked tag by tag and its data copied out of
// guest memory), so that the run can happen later or on another thread without reading guest memory
// the game may already be rewriting. Every guest address is resolved to one host memory block and
// every copy wraps inside that block: a chain that wraps at 32 MiB or points past a block never
// reaches host memory outside it.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "gs/gif_arbiter.h"
#include "gs/gs_raw_dump.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_vif.h"
#include "vu/vu1_thread.h"

namespace {

using namespace ps2_dma;

// Upper limit for the main memory block in locateDmaAddress, and so the point where DMA copies
// wrap back to offset 0.
constexpr uint32_t kMainMemoryBlock = 0x2000000u;

// Sizes of the last chain gathered per channel (0 GIF, 1 VIF1, 2 VIF0) on this thread: the next
// chain's buffers are reserved from them.
thread_local uint64_t lastChainBytes[3] = {0, 0, 0};
thread_local uint64_t lastChainPieces[3] = {0, 0, 0};

// Any channel other than GIF and VIF1 shares slot 2. startDmaChannel turns away everything but
// VIF0, VIF1 and GIF before gatherChain runs, so in practice that slot belongs to VIF0.
int sizingSlot(uint32_t channel) { return channel == kGif ? 0 : channel == kVif1 ? 1 : 2; }

// One number serves as both switch and line budget: 0 or unset prints no start lines, 20 prints up
// to 20. It is read once, so a change to the environment after the first call has no effect.
uint64_t traceDmaStartCap() {
    static const uint64_t cap = kivo::env::number("KIVO_TRACE_DMA", 0);
    return cap;
}

// Tests only that the variable is present, not its value, so completion lines do not depend on the
// cap that limits the start lines.
bool traceDmaCompletions() {
    static const bool on = kivo::env::get("KIVO_TRACE_DMA").has_value();
    return on;
}

// KIVO_TRACE_DMA_CH: "a" or "a,b" (CHCR addresses); unset or 0 lets every channel through.
bool dmaTraceChannelPasses(uint32_t chcrAddress) {
    static const std::vector<uint64_t> filter = [] {
        std::vector<uint64_t> channels;
        // Items that are zero or do not parse are dropped, so a list holding nothing else ends up
        // empty and filters nothing.
        for (const std::string& item : kivo::env::list("KIVO_TRACE_DMA_CH", ","))
            if (auto n = kivo::env::parseNumber(item); n && *n != 0) channels.push_back(*n);
        return channels;
    }();
    return filter.empty() || std::find(filter.begin(), filter.end(), chcrAddress) != filter.end();
}

bool tracePath3() {
    static const bool on = kivo::env::get("KIVO_TRACE_PATH3").has_value();
    return on;
}

bool traceGsFinishSet() {
    static const bool on = kivo::env::get("KIVO_TRACE_GS_FINISH").has_value();
    return on;
}

// The copy through memcpy allows any alignment, which a cast to a word pointer would not; the word
// comes out in host byte order.
uint32_t loadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// KIVO_TRACE_DMA_READS: "lo-hi,lo-hi,...", each bound masked to main memory; parsing stops at the
// first item without a dash.
struct ReadRange {
    // The range is half open: traceDmaRead counts lo as inside and hi as the first address
    // outside.
    uint32_t lo;
    uint32_t hi;
};

const std::vector<ReadRange>& dmaReadRanges() {
    static const std::vector<ReadRange> ranges = [] {
        std::vector<ReadRange> out;
        for (const std::string& item : kivo::env::list("KIVO_TRACE_DMA_READS", ",")) {
            const std::size_t dash = item.find('-');
            if (dash == std::string::npos) break;
            const auto lo = kivo::env::parseNumber(item.substr(0, dash));
            const auto hi = kivo::env::parseNumber(item.substr(dash + 1));
            // A bound that is not a number ends the parsing too; the ranges collected before it
            // stay in force.
            if (!lo || !hi) break;
            out.push_back({static_cast<uint32_t>(*lo & 0x1FFFFFFu), static_cast<uint32_t>(*hi & 0x1FFFFFFu)});
        }
        return out;
    }();
    return ranges;
}

// Reports a read that overlaps a watched range, comparing half-open intervals in 64 bits so the
// end cannot overflow. With the range 0x1000-0x1010, a read of 1 quadword at 0xFF0 ends at 0x1000
// and is not reported; 2 quadwords end at 0x1010 and are.
void traceDmaRead(uint32_t channel, uint32_t source, uint32_t qwc, const char* kind) {
    const std::vector<ReadRange>& ranges = dmaReadRanges();
    if (ranges.empty()) return;
    const uint64_t first = source & 0x1FFFFFFu;
    const uint64_t last = first + uint64_t{qwc} * 16u;
    for (const ReadRange& range : ranges) {
        if (!(first < uint64_t{range.hi} && range.lo < last)) continue;
        static std::atomic<uint32_t> lines{0};
        if (kivoLogBudget(lines, 400, "KIVO_TRACE_DMA_READS"))
            std::fprintf(stderr, "[dma:read] ch=0x%x %s src=0x%x qwc=0x%x\n", channel, kind, source, qwc);
        // Leaves after the first match, so a read that touches several ranges gives at most one
        // line and uses the shared budget once.
        return;
    }
}

bool traceSprRefs() {
    static const bool on = kivo::env::get("KIVO_TRACE_SPR_REFS").has_value();
    return on;
}

}  // namespace

// ---- Guest addresses of DMA ----

bool PS2Memory::locateDmaAddress(uint32_t guestAddress, DmaSpan& span) const {
    // A guest address that cannot be translated raises an exception. It becomes a plain false
    // here, so a bad address in a chain or register costs that one transfer and does not unwind
    // through the guest's register write.
    try {
        const bool scratch = isScratchpad(guestAddress);
        const uint32_t offset = translateAddress(guestAddress);
        if (scratch) {
            if (!scratchpad) return false;
            span = DmaSpan{scratchpad, kScratchpadSize, offset, true};
        } else {
            if (!rdram) return false;
            // The console's DMA wraps at 32 MiB; a smaller host image wraps at its own end.
            const uint32_t size = static_cast<uint32_t>(std::min<std::size_t>(rdramSize, kMainMemoryBlock));
            // The span describes the whole block plus a start offset, not just the bytes wanted,
            // because callers need the block's base and size to wrap. With a 128 MiB rdramSize the
            // size is still 32 MiB. The offset is not compared with the size here; callers check
            // it or restart at 0.
            span = DmaSpan{rdram, size, offset, false};
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Copies piece by piece up to the block's end and then goes on from its start. With a size of
// 0x4000, an offset of 0x3FF0 and 0x30 bytes, the first piece is 0x10 bytes and the second 0x20
// bytes from offset 0. A request larger than the block repeats its contents.
void PS2Memory::appendWrapping(const DmaSpan& span, uint32_t bytes, std::vector<uint8_t>& out) const {
    // With an empty block every piece would be 0 bytes long and the loop below would never end.
    if (span.size == 0) return;
    uint32_t offset = span.offset < span.size ? span.offset : 0u;
    uint64_t remaining = bytes;
    while (remaining > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, span.size - offset));
        out.insert(out.end(), span.base + offset, span.base + offset + piece);
        remaining -= piece;
        offset = 0;
    }
}

// ---- Channel start ----

bool PS2Memory::startDmaChannel(uint32_t chcrAddress, uint32_t chcr) {
    // A D_CTRL that was never stored counts as enabled; only a stored value with bit 0 clear holds
    // the start back.
    const auto dctrl = ioRegisters.find(kDCtrl);
    if (dctrl != ioRegisters.end() && !(dctrl->second & 1u)) return false;  // DMAE off: stays stored with STR

    dmaStartCount.fetch_add(1, std::memory_order_relaxed);
    const int channel = channelOfChcr(chcrAddress);
    const uint32_t madr = channelRegister(chcrAddress + kMadr);
    const uint32_t qwc = channelRegister(chcrAddress + kQwc);
    const uint32_t tadr = storedRegister(chcrAddress + kTadr);

    static std::atomic<uint32_t> traced{0};
    if (traceDmaStartCap() != 0 && dmaTraceChannelPasses(chcrAddress) &&
        kivoLogBudget(traced, traceDmaStartCap(), "KIVO_TRACE_DMA")) {
        std::string line;
        char text[160];
        std::snprintf(text, sizeof(text), "[dma] channel=0x%x chcr=0x%x madr=0x%x qwc=0x%x tadr=0x%x gsVram=%d",
                      chcrAddress, chcr, madr, qwc, tadr, gsLocalMemory ? 1 : 0);
        line = text;
        const uint32_t head = tadr & 0x1FFFFF0u;
        // Prints the first three quadwords at TADR for chain mode only. The 0x30 bytes must lie
        // inside the host image, since this reads rdram directly and does not wrap.
        if (((chcr >> 2) & 3u) == 1u && rdram && static_cast<uint64_t>(head) + 0x30u <= rdramSize) {
            line += " head=";
            for (uint32_t i = 0; i < 12; ++i) {
                std::snprintf(text, sizeof(text), "%s%08x", i == 0 ? "" : (i % 4 == 0 ? " | " : " "),
                              loadWord(rdram + head + 4u * i));
                line += text;
            }
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    // The special handlers get the first claim on a start, and each one that takes it also answers
    // for its completion. Only what they leave reaches the transfer lists below.
    if (tryProcessScratchpadDma(chcrAddress, chcr)) return true;
    if (ipu && (channel == kIpuFrom || channel == kIpuTo)) {
        // The model moves the data as its commands need it and completes the channel itself.
        ipu->onDmaStart(chcrAddress);
        return true;
    }
    if (tryProcessIpuToDma(chcrAddress, chcr)) return true;

    // Needs direction bit 0 clear and mode bits 2-3 clear, together with the FDR bit in VIF1's own
    // status. If either side disagrees, the start is handled as an ordinary transfer towards VIF1.
    if (channel == kVif1 && (chcr & 0xDu) == 0 && (vif1Registers.stat & 0x800000u)) {
        // VIF1 reversed (FDR): GS local-to-host data into memory.
        const uint32_t bytes = (qwc & 0xFFFFu) * 16u;
        // Bit 31 of MADR selects the scratchpad: 0x80000123 becomes 0x70000120. Otherwise the
        // address is only aligned down to 16 bytes and stripped of the top bit.
        const uint32_t destination = (madr & 0x80000000u) ? ((madr & 0x3FF0u) | 0x70000000u) : (madr & 0x7FFFFFF0u);
        DmaSpan span;
        // Unlike the outgoing transfers this write does not wrap: the destination has to fit in
        // its block as a whole, or no memory is written. The channel completes in both cases.
        if (locateDmaAddress(destination, span) && static_cast<uint64_t>(span.offset) + bytes <= span.size) {
            // The hook's count is clamped to the request, because the memset below subtracts it
            // from bytes and a larger count would wrap around to a huge length.
            const uint32_t filled = gsReadbackHook ? std::min(gsReadbackHook(span.base + span.offset, bytes), bytes) : 0u;
            if (traceGsFinishSet())
                std::fprintf(stderr, "[gs:readback] VIF1 DIR=0 qwc=0x%x to 0x%x got 0x%x bytes\n", qwc, destination,
                             filled);
            // Whatever the hook did not deliver is zeroed, so the guest finds no leftovers of
            // older data there. Without a hook the whole destination becomes zero.
            std::memset(span.base + span.offset + filled, 0, bytes - filled);
            if (!span.scratchpad) markModified(span.offset, bytes);
        }
        // MADR and QWC get their final values before the completion is queued, so whoever reacts
        // to the cause already sees a finished channel.
        channelRegister(chcrAddress + kMadr) = madr + bytes;
        channelRegister(chcrAddress + kQwc) = 0;
        completeDmacChannel(kChcr[kVif1], kVif1);
        return true;
    }

    if ((channel == kVif1 || channel == kGif) && !gsLocalMemory) return false;  // no GS yet: STR stays set
    if (channel != kVif0 && channel != kVif1 && channel != kGif) return false;
    // The origin has to be recorded before the lists run below, since the packets they submit are
    // tagged with it.
    if (channel != kVif0 && kivoGsRawActive()) noteGifOrigin(static_cast<uint32_t>(channel), chcr, madr, tadr);

    std::vector<PendingTransfer>& list = channel == kGif ? gifTransfers : channel == kVif1 ? vif1Transfers : vif0Transfers;
    // The sum over all three lists is compared again after gathering; an unchanged sum means this
    // start produced no work.
    const std::size_t before = gifTransfers.size() + vif0Transfers.size() + vif1Transfers.size();
    const uint32_t mode = (chcr >> 2) & 3u;
    // Only mode 1 walks tags. Every other mode value is treated as one block of QWC quadwords at
    // MADR.
    if (mode == 1) {
        gatherChain(chcrAddress, chcr, list);
    } else if ((qwc & 0xFFFFu) != 0) {
        // QWC is a 16-bit register: a larger stored word must not become a gigabyte snapshot.
        const uint32_t qwc16 = qwc & 0xFFFFu;
        const uint32_t source = registerAddress(madr) & ~0xFu;
        if (channel == kVif1 && mode == 0 && qwc16 <= 8 && traceGsFinishSet()) {
            std::string line = "[gs:vif1-packet] qwc=" + std::to_string(qwc16) +
                               " pending-direct=" + std::to_string(pendingDirectQwords.load()) +
                               " pending-image=" + std::to_string(path2Owing.load()) + " src=0x";
            char text[16];
            std::snprintf(text, sizeof(text), "%x:", source);
            line += text;
            DmaSpan span;
            std::vector<uint8_t> bytes;
            if (locateDmaAddress(source, span)) appendWrapping(span, qwc16 * 16u, bytes);
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                std::snprintf(text, sizeof(text), "%s%08x", (i / 4) % 4 == 0 ? " | " : " ", loadWord(bytes.data() + i));
                line += text;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        traceDmaRead(chcrAddress, source, qwc16, "normal");
        // Only the address and count are queued for a normal transfer. Its bytes are read when the
        // list runs on this thread, or copied by snapshotTransfer when the work goes to the DMA
        // thread.
        PendingTransfer transfer;
        transfer.fromScratchpad = isScratchpad(source);
        transfer.address = source;
        transfer.qwc = qwc16;
        list.push_back(std::move(transfer));
    }

    // A chain without data or a QWC of 0 has nothing to run, so the channel completes here.
    // Without this no run would ever report it and the guest would get no completion cause.
    if (gifTransfers.size() + vif0Transfers.size() + vif1Transfers.size() == before) {
        completeDmacChannel(chcrAddress, static_cast<uint32_t>(channel));
        return true;
    }
    if (channel == kGif && !gifArbiter && !gifPacketHook) return true;  // held until a sink exists
    // The enqueue declines when the switch is off or VIF0 work is queued, and the lists then run
    // on the caller before this function returns.
    if (!enqueueAsyncDma()) processPendingTransfers();
    return true;
}

// Flattens a whole chain into one PendingTransfer: data holds the bytes in sending order, and
// segments record which guest address each stretch came from. The tag registers are kept in locals
// and written back once at the end, so the walk itself works on a fixed set of values.
void PS2Memory::gatherChain(uint32_t chcrAddress, uint32_t chcr, std::vector<PendingTransfer>& list) {
    const uint32_t channel = static_cast<uint32_t>(channelOfChcr(chcrAddress));
    const bool tte = (chcr & 0x40u) && channel != kGif;
    const bool tie = (chcr & 0x80u) != 0;
    uint32_t asp = (chcr >> 4) & 3u;
    uint32_t asr0 = channelRegister(chcrAddress + kAsr0);
    uint32_t asr1 = channelRegister(chcrAddress + kAsr1);
    uint32_t tagAddress = registerAddress(channelRegister(chcrAddress + kTadr)) & ~0xFu;
    // Starts as the upper half of CHCR, so a chain whose first tag cannot be read leaves that half
    // as it was.
    uint32_t tagField = chcr >> 16;

    PendingTransfer transfer;
    const int slot = sizingSlot(channel);
    // The estimate is capped, so one huge chain does not make the next one reserve more than the
    // limit. The fixed extra leaves room for growth and covers the first chain, when the estimate
    // is still 0.
    transfer.data.reserve(static_cast<std::size_t>(std::min<uint64_t>(lastChainBytes[slot], kChainByteLimit)) + 4096u);
    transfer.segments.reserve(static_cast<std::size_t>(std::min<uint64_t>(lastChainPieces[slot], 1u << 20)) + 64u);

    // The guest can build a chain that never ends, such as a NEXT tag pointing at itself, so the
    // number of tags is bounded. The byte limit is tested before each tag, so the result may
    // exceed it by what one tag adds.
    for (uint32_t tags = 0; tags < kChainTagBudget; ++tags) {
        if (transfer.data.size() > kChainByteLimit) break;
        DmaSpan tagSpan;
        // A tag must lie entirely inside its block. One that cannot be read ends the walk, and the
        // data gathered up to there is still sent.
        if (!locateDmaAddress(tagAddress, tagSpan) || static_cast<uint64_t>(tagSpan.offset) + 16u > tagSpan.size) break;
        Tag tag;
        std::memcpy(&tag.raw, tagSpan.base + tagSpan.offset, 8);
        if (channel == kVif1) ps2Vif1TagRingPush(tagAddress, tag.raw, asp, chcr);

        const uint32_t after = tagAddress + 16u;
        const uint32_t addr = tag.address() & ~0xFu;
        const uint32_t qwc = tag.qwc();
        // The default is data right behind the tag and the next tag at that same place; the cases
        // change what differs. For a tag at 0x1000 with qwc 2, CNT reads 0x1010 and goes on at
        // 0x1030, while REF reads addr and goes on at 0x1010.
        uint32_t dataAddress = after;
        uint32_t next = after;
        bool ends = false;
        switch (tag.id()) {
            // The next address stays behind the tag here, so TADR ends up past a REFE, whereas the
            // default case leaves TADR on the end tag itself.
            case kRefe: dataAddress = addr; ends = true; break;
            case kCnt: next = after + qwc * 16u; break;
            case kNext: next = addr; break;
            case kRef:
            case kRefs: dataAddress = addr; break;
            case kCall:
                // The return address skips the CALL's own data: a CALL at 0x1000 with qwc 2
                // returns to 0x1030. asp counts the saved addresses, ASR0 being filled first and
                // ASR1 second. With both in use the jump is still taken but no return address is
                // stored.
                if (asp == 0) {
                    asr0 = after + qwc * 16u;
                    asp = 1;
                } else if (asp == 1) {
                    asr1 = after + qwc * 16u;
                    asp = 2;
                }
                next = addr;
                break;
            case kRet:
                // Pops in reverse order, ASR1 before ASR0. The data behind the RET tag is still
                // sent before the jump. With no address saved, RET ends the chain and TADR stays
                // on it.
                if (asp == 2) {
                    next = asr1;
                    asp = 1;
                } else if (asp == 1) {
                    next = asr0;
                    asp = 0;
                } else {
                    next = tagAddress;
                    ends = true;
                }
                break;
            default:  // end
                next = tagAddress;
                ends = true;
                break;
        }

        // The tag's upper 8 bytes go in ahead of its data, because the VIF has to read the codes
        // in them first. They get a segment of their own, which starts 8 bytes into the tag.
        if (tte) {
            transfer.segments.push_back({static_cast<uint32_t>(transfer.data.size()), tagAddress + 8u});
            const uint8_t* upper = tagSpan.base + tagSpan.offset + 8u;
            transfer.data.insert(transfer.data.end(), upper, upper + 8);
        }
        if (traceSprRefs() && (tag.raw >> 63) && (tag.id() == kRefe || tag.id() == kRef || tag.id() == kRefs)) {
            std::string line;
            char text[96];
            std::snprintf(text, sizeof(text), "[dma:spr-ref] ch=0x%x tag@0x%x id=%u qwc=0x%x addr=0x%x data:", chcrAddress,
                          tagAddress, tag.id(), qwc, dataAddress);
            line = text;
            if (scratchpad) {
                // Shows up to eight words and stops at the end of the scratchpad instead of
                // wrapping; this affects the trace only.
                for (uint32_t at = dataAddress & 0x3FF0u, i = 0; i < 8 && at + 4 <= kScratchpadSize; ++i, at += 4) {
                    std::snprintf(text, sizeof(text), " %08x", loadWord(scratchpad + at));
                    line += text;
                }
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (qwc != 0) {
            traceDmaRead(chcrAddress, dataAddress, qwc, "chain");
            DmaSpan dataSpan;
            // Data at an address that cannot be resolved is left out, but the walk goes on with
            // the next tag.
            if (locateDmaAddress(dataAddress, dataSpan)) {
                // The segment must be pushed before the copy, as its offset is the size of data at
                // that moment. With tag transfer on, a first CNT tag at 0x1000 gives the segments
                // {0, 0x1008} and {8, 0x1010}.
                transfer.segments.push_back({static_cast<uint32_t>(transfer.data.size()), dataAddress});
                appendWrapping(dataSpan, qwc * 16u, transfer.data);
            }
        }
        tagField = tag.upper();
        // Both values are updated before the two stop tests below, so the registers written back
        // describe the last tag handled whichever way the loop ends.
        tagAddress = next & ~0xFu;
        // An IRQ tag stops the chain only if CHCR has TIE set, and only after its own data has
        // been gathered.
        if (tag.irq() && tie) {
            if (channel == kGif && ps2TraceVif1Stall())
                std::fprintf(stderr, "[vif1-stall] GIF stops on IRQ tag, tag bits 16-25 = 0x%x\n",
                             static_cast<uint32_t>((tag.raw >> 16) & 0x3FFu));
            break;
        }
        if (ends) break;
    }

    channelRegister(chcrAddress + kTadr) = tagAddress;
    channelRegister(chcrAddress + kAsr0) = asr0;
    channelRegister(chcrAddress + kAsr1) = asr1;
    // Keeps the lower half of CHCR except the ASP bits 4-5, which take the current depth, and puts
    // the last tag's upper bits on top. From chcr 0x105 with asp 1 and a tag field of 0x7000 the
    // result is 0x70000115; STR survives until the completion clears it.
    channelRegister(chcrAddress) = (chcr & 0xFFCFu) | (asp << 4) | (tagField << 16);
    // The sizes have to be read before the transfer is moved into the list.
    lastChainBytes[slot] = transfer.data.size();
    lastChainPieces[slot] = transfer.segments.size();
    if (!transfer.data.empty()) list.push_back(std::move(transfer));
}

// ---- Running the lists ----

void PS2Memory::tracePath3Transfer(const PendingTransfer& t) const {
    // Held bytes decide the label and the source shown. A normal transfer that was snapshotted for
    // the DMA thread therefore appears as a chain with one segment.
    const bool gathered = !t.data.empty();
    char text[96];
    std::snprintf(text, sizeof(text), "[path3] %s src=0x%x spr=%d bytes=%u", gathered ? "chain" : "normal",
                  gathered ? (t.segments.empty() ? 0u : t.segments.front().address) : t.address, t.fromScratchpad ? 1 : 0,
                  gathered ? static_cast<uint32_t>(t.data.size()) : t.qwc * 16u);
    std::string line = text;
    std::vector<uint8_t> head;
    if (gathered) {
        head.assign(t.data.begin(), t.data.begin() + std::min<std::size_t>(48, t.data.size()));
    } else if (DmaSpan span; t.qwc != 0 && locateDmaAddress(t.address, span)) {
        appendWrapping(span, std::min<uint32_t>(48, t.qwc * 16u), head);
    }
    for (std::size_t at = 0; at + 16 <= head.size(); at += 16) {
        std::snprintf(text, sizeof(text), " | %08x %08x %08x %08x", loadWord(&head[at]), loadWord(&head[at + 4]),
                      loadWord(&head[at + 8]), loadWord(&head[at + 12]));
        line += text;
    }
    if (gathered && t.data.size() > 64) {
        for (const TransferSegment& segment : t.segments) {
            std::snprintf(text, sizeof(text), " [+0x%x<-0x%x]", segment.offset, segment.address);
            line += text;
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void PS2Memory::processPendingTransfers() {
    // A job still running on the DMA thread feeds the same arbiter and VIF1: let it finish first.
    if (asyncDmaEnabled() && !onAsyncDmaThread()) waitAsyncDmaIdle();
    // Taken out first: a sink or interpreter that starts another channel queues onto fresh lists.
    std::vector<PendingTransfer> gif = std::move(gifTransfers);
    std::vector<PendingTransfer> vif0 = std::move(vif0Transfers);
    std::vector<PendingTransfer> vif1 = std::move(vif1Transfers);
    // A moved-from vector is only guaranteed to be valid, not empty, so each list is cleared
    // explicitly before new starts can queue on it.
    gifTransfers.clear();
    vif0Transfers.clear();
    vif1Transfers.clear();
    // This caller owns the channel registers, so completions are applied inside the run;
    // asyncDmaLoop passes false and hands the returned mask on instead.
    processTransferLists(gif, vif0, vif1, true);
}

// Runs GIF, then VIF0, then VIF1, and returns one bit per finished channel, numbered by channel: 1
// for VIF0, 2 for VIF1, 4 for GIF. With applyCompletion false no channel register is written here,
// which the DMA thread depends on.
uint32_t PS2Memory::processTransferLists(std::vector<PendingTransfer>& gif, std::vector<PendingTransfer>& vif0,
                                         std::vector<PendingTransfer>& vif1, bool applyCompletion) {
    uint32_t mask = 0;
    if (!gif.empty()) {
        mask |= 4u;
        uint32_t fifo = 0;
        for (const PendingTransfer& t : gif)
            fifo = std::min<uint32_t>(16u, fifo + (t.data.empty() ? t.qwc : static_cast<uint32_t>(t.data.size() / 16u)));
        if (fifo != 0 && applyCompletion) {
            uint32_t& stat = channelRegister(kGifStat);
            // Stores the FIFO count in bits 24-28. It saturates at 16: transfers of 4, 8 and 9
            // quadwords count 4, 12, 16. For a queued job enqueueAsyncDma has already done this on
            // the caller's side.
            stat = (stat & 0xE0FFFFFFu) | (fifo << 24);
        }
        static std::atomic<uint32_t> path3Traced{0};
        for (PendingTransfer& t : gif) {
            if (tracePath3() && path3Traced.fetch_add(1, std::memory_order_relaxed) < 300) tracePath3Transfer(t);
            if (!t.data.empty()) {
                path3PacketCount.fetch_add(1, std::memory_order_relaxed);
                submitGifPacket(GifPathId::Path3, t.data.data(), static_cast<uint32_t>(t.data.size()), false, false);
                continue;
            }
            if (t.qwc == 0) continue;
            DmaSpan span;
            if (!locateDmaAddress(t.address, span)) continue;
            // 0x0FFFFFFF quadwords are 0xFFFFFFF0 bytes, the most that fits in 32 bits, so larger
            // counts are clamped. The clamped value leaves 15 odd bytes, which the loop condition
            // drops.
            uint64_t remaining = t.qwc > 0x0FFFFFFFu ? 0xFFFFFFFFull : uint64_t{t.qwc} * 16u;
            uint32_t offset = span.offset < span.size ? span.offset : 0u;
            while (remaining >= 16u) {
                const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, span.size - offset));
                // A transfer that wraps is submitted as several packets, one per contiguous piece,
                // and each of them is counted.
                path3PacketCount.fetch_add(1, std::memory_order_relaxed);
                submitGifPacket(GifPathId::Path3, span.base + offset, piece, false, false);
                remaining -= piece;
                offset = 0;
            }
        }
        gif.clear();
    }

    if (!vif0.empty()) {
        mask |= 1u;
        for (PendingTransfer& t : vif0) {
            if (!t.data.empty()) {
                processVIF0Data(t.data.data(), static_cast<uint32_t>(t.data.size()));
                continue;
            }
            if (t.qwc == 0) continue;
            DmaSpan span;
            if (!locateDmaAddress(t.address, span)) continue;
            uint64_t remaining = t.qwc > 0x0FFFFFFFu ? 0xFFFFFFFFull : uint64_t{t.qwc} * 16u;
            uint32_t offset = span.offset < span.size ? span.offset : 0u;
            while (remaining >= 16u) {
                const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, span.size - offset));
                // Scratchpad data is passed as a host pointer, main memory as an offset into its
                // block; these are two overloads of processVIF0Data, and VIF1 makes the same
                // distinction.
                if (span.scratchpad) {
                    processVIF0Data(span.base + offset, piece);
                } else {
                    processVIF0Data(offset, piece);
                }
                remaining -= piece;
                offset = 0;
            }
        }
        vif0.clear();
    }

    if (!vif1.empty()) {
        bool stalled = false;
        runVif1Transfers(vif1, stalled);
        // A stalled VIF1 leaves its bit out, so the channel keeps STR and raises no cause until a
        // resumed run gets to the end.
        if (!stalled) mask |= 2u;
    }

    // The drain comes after all three lists, since each path may have queued packets, and is
    // requested before any completion is applied.
    if (gifArbiter) onGifFeeder([this] { gifArbiter->drain(); });
    if (applyCompletion) applyTransferCompletion(mask);
    return mask;
}

// Feeds the transfers to VIF1 in order and asks the probe after each piece whether the interpreter
// stopped. Whatever is unread then moves to vif1StalledTransfers, and that list being non-empty is
// the stall state itself.
void PS2Memory::runVif1Transfers(std::vector<PendingTransfer>& vif1, bool& stalled) {
    if (!vif1StalledTransfers.empty()) {
        // Starts during a stall wait behind the stalled rest until the guest writes STC.
        for (PendingTransfer& t : vif1) vif1StalledTransfers.push_back(std::move(t));
        vif1.clear();
        stalled = true;
        return;
    }
    std::size_t index = 0;
    // The index still advances past the transfer that stalled, so after the loop it points at the
    // first one not yet started.
    for (; index < vif1.size() && !stalled; ++index) {
        PendingTransfer& t = vif1[index];
        if (t.data.empty()) {
            if (t.qwc == 0) continue;
            DmaSpan span;
            if (!locateDmaAddress(t.address, span)) continue;
            const uint64_t total = t.qwc > 0x0FFFFFFFu ? 0xFFFFFFFFull : uint64_t{t.qwc} * 16u;
            uint64_t remaining = total;
            uint32_t offset = span.offset < span.size ? span.offset : 0u;
            while (remaining >= 16u) {
                const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(remaining, span.size - offset));
                if (span.scratchpad) {
                    processVIF1Data(span.base + offset, piece);
                } else {
                    processVIF1Data(offset, piece);
                }
                uint32_t position = 0;
                if (vif1StallProbe && vif1StallProbe(position)) {
                    // The probe's position counts from the start of this piece. If VIF1 stopped at
                    // 0x40 in a piece of 0x100 bytes, the tail covers the last 0xC0 bytes and
                    // everything that was to follow the piece.
                    const uint32_t used = std::min(position, piece);
                    const uint64_t rest = remaining - used;
                    if (rest > 0) {
                        PendingTransfer tail;
                        DmaSpan from = span;
                        from.offset = offset + used;
                        // A stop exactly at the block's end continues at its start, as the
                        // uninterrupted loop would have done.
                        if (from.offset >= from.size) from.offset = 0;
                        // The rest is copied now because the guest may rewrite the source before
                        // it resumes the channel.
                        appendWrapping(from, static_cast<uint32_t>(rest), tail.data);
                        vif1StalledTransfers.push_back(std::move(tail));
                    }
                    stalled = true;
                    break;
                }
                remaining -= piece;
                offset = 0;
            }
            continue;
        }
        const uint32_t size = static_cast<uint32_t>(t.data.size());
        // consumed is where an earlier stall stopped reading, so a resumed transfer continues
        // there and does not repeat codes already executed.
        const uint32_t start = std::min(t.consumed, size);
        // Lets the interpreter name the guest address of what it reads, for its traces.
        vif1Segments = &t.segments;
        vif1SegmentBase = start;
        processVIF1Data(t.data.data() + start, size - start);
        // The pointer refers to a member of t, which may be moved into the stall list just below,
        // so it must not outlive the call.
        vif1Segments = nullptr;
        vif1SegmentBase = 0;
        uint32_t position = 0;
        if (vif1StallProbe && vif1StallProbe(position)) {
            // The probe counts from start: resuming at 0x20 and stopping 0x30 bytes later gives
            // 0x50. If that reaches the end, the transfer has nothing left and is not kept.
            t.consumed = start + std::min(position, size - start);
            if (t.consumed < size) vif1StalledTransfers.push_back(std::move(t));
            stalled = true;
        }
    }
    if (stalled) {
        for (; index < vif1.size(); ++index) vif1StalledTransfers.push_back(std::move(vif1[index]));
        // VIF1 can stall on the very last word with nothing left to send. The empty placeholder
        // keeps vif1Stalled() true, so the channel still waits for its resume.
        if (vif1StalledTransfers.empty()) vif1StalledTransfers.emplace_back();
    }
    vif1.clear();
}

bool PS2Memory::vif1Stalled() const { return !vif1StalledTransfers.empty(); }

void PS2Memory::resumeStalledVif1Transfers() {
    if (vif1StalledTransfers.empty()) return;
    std::vector<PendingTransfer> stalled = std::move(vif1StalledTransfers);
    // The list must be empty before the run below; otherwise runVif1Transfers would see a stall
    // still in force and put every transfer back.
    vif1StalledTransfers.clear();
    if (ps2TraceVif1Stall()) std::fprintf(stderr, "[vif1-stall] STC resume, %zu transfer(s) left\n", stalled.size());
    bool appended = false;
    for (PendingTransfer& t : stalled) {
        // Drops the empty placeholder. A non-zero qwc keeps normal transfers that were queued
        // during the stall and hold no bytes yet.
        if (t.consumed < t.data.size() || t.qwc != 0) {
            vif1Transfers.push_back(std::move(t));
            appended = true;
        }
    }
    // With data left, the run reports completion itself unless VIF1 stalls again. With none left
    // no run would do so, and the channel is finished directly.
    if (appended) {
        processPendingTransfers();
    } else {
        applyTransferCompletion(2u);
    }
}

// Turns a normal transfer into the gathered form, so that the run takes its bytes from data and
// not from guest memory. Transfers that already hold bytes are left alone.
void PS2Memory::snapshotTransfer(PendingTransfer& t) {
    if (!t.data.empty() || t.qwc == 0) return;
    DmaSpan span;
    if (!locateDmaAddress(t.address, span)) {
        // With no data and a count of 0 the run skips this transfer, though the channel still
        // completes with its job.
        t.qwc = 0;
        return;
    }
    t.segments.push_back({0, t.address});
    const uint64_t bytes = t.qwc > 0x0FFFFFFFu ? 0xFFFFFFFFull : uint64_t{t.qwc} * 16u;
    appendWrapping(span, static_cast<uint32_t>(bytes), t.data);
    // From here on data is the only source; a count left behind would describe the same bytes a
    // second time.
    t.qwc = 0;
}

// ---- The raw GS dump's record of who sent the data ----

// Which guest code started the transfer, for the tag lines of the packets it carries. The record is
// per thread: with the VU1 thread the packets of path 2 are submitted there, so the record goes
// through its queue and stays in order with the packets queued before it.
void PS2Memory::noteGifOrigin(uint32_t channel, uint32_t chcr, uint32_t madr, uint32_t tadr) {
    KivoGifOrigin origin{};
    origin.dmaKind = channel == kVif1 ? 1u : 2u;
    // Holds the tag address for chain mode and the data address for the other modes.
    origin.chain = ((chcr >> 2) & 3u) == 1u ? tadr : madr;
    uint32_t callers[4] = {0, 0, 0, 0};
    if (originHook) originHook(origin.eePc, origin.eeRa, callers);
    std::copy(std::begin(callers), std::end(callers), std::begin(origin.callers));
    if (vu1Thread && !Vu1Thread::onAnyVu1Thread()) {
        // The record is captured by value, since the queued call can run after this function has
        // returned.
        vu1Thread->pushCall([origin] { kivoGsSetOrigin(origin); });
    } else {
        kivoGsSetOrigin(origin);
    }
}

// ---- What a CHCR read reports ----

// Games poll STR after a start (sceDmaSync, the SIF polls, sceGsSyncPath) and go on only once it
// clears. A start that nothing here will ever finish (DMAE off, the SIF channels, channel 3, the
// scratchpad modes not done, VIF1 or GIF before GS memory exists) therefore reads as finished, or the
// loop would never end. Only work that will still complete keeps STR: a stalled VIF1 (the
// guest's STC resumes it), a GIF transfer held until a packet sink exists (the next run sends it), and
// GIF or VIF1 work on the DMA thread (its completion is applied at a later register access).
bool PS2Memory::channelStillRunning(uint32_t channel) const {
    if (ipu && (channel == kIpuFrom || channel == kIpuTo)) return true;  // STR is the model's to clear
    if (channel != kGif && channel != kVif1) return false;
    // The same bit numbering as in asyncJobChannels and the completion masks: 4 for GIF, 2 for
    // VIF1.
    const uint32_t bit = 1u << channel;
    for (uint32_t job : asyncJobChannels)
        if (job & bit) return true;
    // Checked only with no job of this channel in flight: a VIF1 job changes the stall list.
    return channel == kGif ? !gifTransfers.empty() : !vif1StalledTransfers.empty();
}

uint32_t PS2Memory::readChannelControl(uint32_t chcrAddress) {
    const auto found = ioRegisters.find(chcrAddress);
    if (found == ioRegisters.end()) return 0;
    // STR is cleared in the stored register and not just in the value returned, so later reads
    // agree. No status bit is set and no cause is queued on this path.
    if ((found->second & kChcrStr) && !channelStillRunning(static_cast<uint32_t>(channelOfChcr(chcrAddress))))
        found->second &= ~kChcrStr;
    return found->second;
}

// ---- Completion ----

void PS2Memory::setDmacStatusBit(uint32_t cause) {
    const auto found = ioRegisters.find(kDStat);
    uint32_t s = found == ioRegisters.end() ? 0u : found->second;
    s |= 1u << cause;
    // Bits 0-9 are the channel causes and bits 16-25 their masks; bit 31 is set while any cause
    // has its mask bit on. With D_STAT at 0x00040000, cause 2 gives 0x00040004 and then
    // 0x80040004.
    if ((s >> 16) & s & 0x3FFu) {
        s |= 0x80000000u;
    } else {
        s &= ~0x80000000u;
    }
    ioRegisters[kDStat] = s;
}

// Finishes a channel whose start needed no list run. It leaves QWC alone, whereas
// applyTransferCompletion also sets it to 0.
void PS2Memory::completeDmacChannel(uint32_t chcrAddress, uint32_t cause) {
    channelRegister(chcrAddress) &= ~kChcrStr;
    setDmacStatusBit(cause);
    queueCompletedDmacCause(cause);
}

void PS2Memory::applyTransferCompletion(uint32_t mask) {
    // GIF first: the kernel sees path 3 finish before the VIF channels that may have fed it.
    static constexpr uint32_t kOrder[] = {kGif, kVif0, kVif1};
    // A mask of 6 finishes GIF and then VIF1, skipping VIF0. The causes enter the queue in this
    // order.
    for (uint32_t channel : kOrder) {
        if (!(mask & (1u << channel))) continue;
        setDmacStatusBit(channel);
        queueCompletedDmacCause(channel);
        channelRegister(kChcr[channel]) &= ~kChcrStr;
        channelRegister(kChcr[channel] + kQwc) = 0;
    }
}

void PS2Memory::queueCompletedDmacCause(uint32_t cause) {
    if (traceDmaCompletions()) std::fprintf(stderr, "[dma] complete cause=%u\n", cause);
    // Causes are appended without merging, so two completions of one channel before the next
    // consume are delivered as two entries.
    std::lock_guard<std::mutex> lock(completedDmacLock);
    completedDmacCauses.push_back(cause);
}

// Hands over every waiting cause in completion order and leaves the queue empty, so each is
// delivered once. The take and the clear share one lock, so a cause pushed meanwhile cannot be
// lost between them.
std::vector<uint32_t> PS2Memory::consumeCompletedDmacCauses() {
    std::lock_guard<std::mutex> lock(completedDmacLock);
    std::vector<uint32_t> causes = std::move(completedDmacCauses);
    completedDmacCauses.clear();
    return causes;
}
