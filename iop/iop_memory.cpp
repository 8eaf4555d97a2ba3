/*
 * Backs the IOP address space and hands out blocks of its RAM. Each access is reduced to a
 * physical address and routed by range to RAM, the SPU2 window, the scratchpad, the SIO2 port or a
 * map of 32-bit registers. Guest stores that land in RAM end in markOwned, which marks the bytes
 * and tells the attached aot object about the change. Setting the start bit of an SPU2 DMA channel
 * copies the data at once and leaves a timing record for takeDmaStart. Allocation searches the
 * heap first and falls back to the space below it.
 */
#include "iop/iop_memory.h"
#include "iop/iop_sio2.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

// Read below only to fill the pc field of the watch lines.
uint32_t g_iopCurrentPc = 0;

namespace {

// Half-open range. The defaults match no store, because the overlap test needs an address below
// end, which is 0.
struct WatchRange {
    uint32_t begin = 1;
    uint32_t end = 0;
};

// Parsed once, on first use, so later changes to the variable have no effect. Base 0 accepts
// decimal or 0x-prefixed hex: "0x1000-0x1010" watches 0x1000 to 0x100F, and "0x1000" alone watches
// the four bytes from there.
const WatchRange& watchRange() {
    static const WatchRange range = [] {
        WatchRange r;
        const auto text = kivo::env::get("KIVO_IOP_WATCH");
        if (!text) return r;
        char* rest = nullptr;
        r.begin = static_cast<uint32_t>(std::strtoul(text->c_str(), &rest, 0));
        if (rest != nullptr && *rest == '-') {
            r.end = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 0));
        } else {
            r.end = r.begin + 4;
        }
        return r;
    }();
    return range;
}

std::atomic<uint32_t> g_watchLines{0};

struct TraceRange {
    uint32_t lo;
    uint32_t hi;
};

// Also parsed once. Pieces without a dash are dropped, and the upper bound is exclusive:
// "0x1F801000-0x1F801004" traces a single register.
const std::vector<TraceRange>& traceRanges() {
    static const std::vector<TraceRange> ranges = [] {
        std::vector<TraceRange> out;
        for (const std::string& piece : kivo::env::list("KIVO_TRACE_IOP_HW", ",")) {
            const size_t dash = piece.find('-');
            if (dash == std::string::npos) continue;
            const uint32_t lo = static_cast<uint32_t>(std::strtoul(piece.substr(0, dash).c_str(), nullptr, 0));
            const uint32_t hi = static_cast<uint32_t>(std::strtoul(piece.substr(dash + 1).c_str(), nullptr, 0));
            out.push_back({lo, hi});
        }
        return out;
    }();
    return ranges;
}

bool traced(uint32_t address) {
    for (const TraceRange& r : traceRanges()) {
        if (r.lo <= address && address < r.hi) return true;
    }
    return false;
}

bool inSpu2(uint32_t p) { return p >= Spu2::kWindowBase && p < Spu2::kWindowEnd; }
bool inScratchpad(uint32_t p) {
    return p >= IopMemory::kScratchpadBase && p < IopMemory::kScratchpadBase + IopMemory::kScratchpadSize;
}

// Works only for a power-of-two alignment, since the mask clears the low bits: alignUp(0x11, 16)
// gives 0x20.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
bool powerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

IopMemory::IopMemory() : ram(kRamSize, 0), ownedBytes(kRamSize, 0), scratchpad(kScratchpadSize, 0) { reset(); }

// The attached sio2, aot and writeLog pointers are left as they are; only memory contents,
// registers, allocations and pending DMA state go back to their starting values.
void IopMemory::reset() {
    std::fill(ram.begin(), ram.end(), 0);
    std::fill(ownedBytes.begin(), ownedBytes.end(), 0);
    std::fill(scratchpad.begin(), scratchpad.end(), 0);
    hardwareRegisters.clear();
    strayRegisters = 0;
    allocations.clear();
    lowestAllocatable = 0x10000u;
    lowestBelowHeap = kHeapStart;
    interruptStatus = 0;
    interruptMask = 0;
    interruptControl = 1;
    dmaStart.pending = false;
    spu2.reset();
}

void IopMemory::attachSio2(IopSio2* port) {
    sio2 = port;
    if (port != nullptr) port->attachMemory(this);
}

bool IopMemory::isHardwareAddress(uint32_t a) const {
    const uint32_t p = physicalAddress(a);
    return (p >= 0x1D000000u && p <= 0x1D000FFFu) || (p >= 0x1F801000u && p <= 0x1F9FFFFFu);
}

uint8_t IopMemory::read8(uint32_t a) const {
    const uint32_t p = physicalAddress(a);
    if (p < kRamSize) return ram[p];
    // The SPU2 is read in 16-bit units, so a byte comes from its even address: an odd p takes the
    // high half by shifting right 8.
    if (inSpu2(p)) return static_cast<uint8_t>(spu2.read16(p & ~1u) >> (8 * (p & 1)));
    if (inScratchpad(p)) return scratchpad[p - kScratchpadBase];
    return static_cast<uint8_t>(readHardware32(p & ~3u) >> (8 * (p & 3)));
}

uint16_t IopMemory::read16(uint32_t a) const {
    const uint32_t p = physicalAddress(a);
    // memcpy lets an odd address within RAM be read directly. A halfword that would cross the end
    // of RAM fails this test and is put together from single bytes below.
    if (p + 1 < kRamSize) {
        uint16_t v;
        std::memcpy(&v, ram.data() + p, 2);
        return v;
    }
    if (inSpu2(p) && (p & 1) == 0) return spu2.read16(p);
    return static_cast<uint16_t>(read8(a) | (read8(a + 1) << 8));
}

uint32_t IopMemory::read32(uint32_t a) const {
    const uint32_t p = physicalAddress(a);
    if ((p & 3) == 0) {
        if (p < kRamSize) {
            uint32_t v;
            std::memcpy(&v, ram.data() + p, 4);
            return v;
        }
        if (inSpu2(p)) return spu2.read16(p) | (static_cast<uint32_t>(spu2.read16(p + 2)) << 16);
        if (inScratchpad(p)) {
            uint32_t v;
            std::memcpy(&v, scratchpad.data() + (p - kScratchpadBase), 4);
            return v;
        }
        // The port is reached only by aligned 32-bit accesses; byte and halfword accesses to the
        // same addresses use the register map.
        if (sio2 != nullptr && inSio2(p)) return sio2->read32(p);
        if (isHardwareAddress(p)) return readHardware32(p);
    }
    return static_cast<uint32_t>(read8(a)) | (static_cast<uint32_t>(read8(a + 1)) << 8) |
           (static_cast<uint32_t>(read8(a + 2)) << 16) | (static_cast<uint32_t>(read8(a + 3)) << 24);
}

void IopMemory::noteWrite(const char* name, uint32_t p, uint32_t value, uint32_t size) {
    const WatchRange& watch = watchRange();
    // Overlap test, so a word store that begins just before the range still counts. The sum is
    // 64-bit to keep an address near 4 GiB from wrapping. fetch_add comes last in the condition
    // below, so only matching stores use up the 4000 lines shared with writeRam.
    if (p < watch.end && static_cast<uint64_t>(p) + size > watch.begin) {
        static const bool skipFF = kivo::env::get("KIVO_IOP_WATCH_SKIP_FF").has_value();
        if (!(skipFF && size == 1 && value == 0xFF) && g_watchLines.fetch_add(1) < 4000) {
            std::fprintf(stderr, "[iop-watch] %s addr=0x%x size=%u value=0x%x pc=0x%x\n", name, p, size, value,
                         g_iopCurrentPc);
        }
    }
    if (writeLog != nullptr) writeLog->push_back({p, value, size});
}

void IopMemory::write8(uint32_t a, uint8_t value) {
    const uint32_t p = physicalAddress(a);
    noteWrite("w8", p, value, 1);
    if (p < kRamSize) {
        ram[p] = value;
        markOwned(p, 1);
    } else if (inSpu2(p)) {
        const uint32_t reg = p & ~1u;
        const uint32_t shift = 8 * (p & 1);
        const uint16_t old = spu2.read16(reg);
        spu2.write16(reg, static_cast<uint16_t>((old & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift)));
    } else if (inScratchpad(p)) {
        scratchpad[p - kScratchpadBase] = value;
    } else {
        // Registers are held as whole words, so the byte is merged into the current value. For the
        // interrupt status this keeps the other bytes pending: with status 0x0101, storing 0 to
        // byte 0 writes 0x0100, and the AND leaves 0x0100.
        const uint32_t word = p & ~3u;
        const uint32_t shift = 8 * (p & 3);
        const uint32_t old = readHardware32(word);
        writeHardware32(word, (old & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift));
    }
}

void IopMemory::write16(uint32_t a, uint16_t value) {
    const uint32_t p = physicalAddress(a);
    noteWrite("w16", p, value, 2);
    if (inSpu2(p) && (p & 1) == 0) {
        spu2.write16(p, value);
    } else if (p + 1 < kRamSize) {
        std::memcpy(ram.data() + p, &value, 2);
        markOwned(p, 2);
    } else {
        write8(a, static_cast<uint8_t>(value));
        write8(a + 1, static_cast<uint8_t>(value >> 8));
    }
}

void IopMemory::write32(uint32_t a, uint32_t value) {
    const uint32_t p = physicalAddress(a);
    noteWrite("w32", p, value, 4);
    if ((p & 3) != 0) {
        for (uint32_t i = 0; i < 4; ++i) write8(a + i, static_cast<uint8_t>(value >> (8 * i)));
    } else if (p < kRamSize) {
        std::memcpy(ram.data() + p, &value, 4);
        markOwned(p, 4);
    } else if (inSpu2(p)) {
        spu2.write16(p, static_cast<uint16_t>(value));
        spu2.write16(p + 2, static_cast<uint16_t>(value >> 16));
    } else if (inScratchpad(p)) {
        std::memcpy(scratchpad.data() + (p - kScratchpadBase), &value, 4);
    } else if (sio2 != nullptr && inSio2(p)) {
        sio2->write32(p, value);
    } else {
        writeHardware32(p, value);
    }
}

// Subtracting instead of adding keeps a huge n from overflowing. An empty range exactly at the end
// of RAM is accepted. physical is set even when the result is false.
bool IopMemory::ramRange(uint32_t a, uint32_t n, uint32_t& physical) const {
    physical = physicalAddress(a);
    return physical <= kRamSize && n <= kRamSize - physical;
}

bool IopMemory::readRam(uint32_t a, void* destination, uint32_t n) const {
    uint32_t p;
    if ((destination == nullptr && n > 0) || !ramRange(a, n, p)) return false;
    if (n > 0) std::memcpy(destination, ram.data() + p, n);
    return true;
}

bool IopMemory::writeRam(uint32_t a, const void* source, uint32_t n) {
    uint32_t p;
    if ((source == nullptr && n > 0) || !ramRange(a, n, p)) return false;
    if (n == 0) return true;
    const WatchRange& watch = watchRange();
    if (p < watch.end && static_cast<uint64_t>(p) + n > watch.begin && g_watchLines.fetch_add(1) < 4000) {
        std::fprintf(stderr, "[iop-watch] %s addr=0x%x size=%u value=0x%x pc=0x%x\n", "ram", p, n,
                     static_cast<unsigned>(*static_cast<const uint8_t*>(source)), g_iopCurrentPc);
    }
    std::memcpy(ram.data() + p, source, n);
    markOwned(p, n);
    return true;
}

bool IopMemory::zeroRam(uint32_t a, uint32_t n) {
    uint32_t p;
    if (!ramRange(a, n, p)) return false;
    if (n > 0) {
        std::memset(ram.data() + p, 0, n);
        markOwned(p, n);
    }
    return true;
}

bool IopMemory::ownsRamRange(uint32_t a, uint32_t n) const {
    uint32_t p;
    if (!ramRange(a, n, p)) return false;
    return std::all_of(ownedBytes.begin() + p, ownedBytes.begin() + p + n, [](uint8_t b) { return b != 0; });
}

// Code that changes RAM through a raw pointer must call this afterwards, or ownsRamRange and the
// aot object will not learn of the change. Marks come from plain stores as well as from
// allocations.
void IopMemory::markOwned(uint32_t p, uint32_t n) {
    if (p > kRamSize || n > kRamSize - p) return;
    std::memset(ownedBytes.data() + p, 1, n);
    if (aot != nullptr) aot->onWrite(p, n);
}

uint32_t IopMemory::readHardware32Untraced(uint32_t p) const {
    // The three interrupt registers are never put in the map, because writeHardware32 returns
    // before reaching it; their reads therefore fall through to the switch.
    const auto it = hardwareRegisters.find(p);
    if (it != hardwareRegisters.end()) return it->second;
    switch (p) {
        case kInterruptStatus: return interruptStatus;
        case kInterruptMask: return interruptMask;
        case kInterruptControl: return interruptControl;
        default: return 0;
    }
}

uint32_t IopMemory::readHardware32(uint32_t p) const {
    const uint32_t value = readHardware32Untraced(p);
    if (traced(p)) std::fprintf(stderr, "[iop-hw] r 0x%08x -> 0x%08x\n", p, value);
    return value;
}

void IopMemory::writeHardware32(uint32_t p, uint32_t value) {
    if (traced(p)) std::fprintf(stderr, "[iop-hw] w 0x%08x <- 0x%08x\n", p, value);
    switch (p) {
        case kInterruptMask: interruptMask = value; return;
        case kInterruptControl: interruptControl = value & 1u; return;
        // Writing 0 to a bit acknowledges it and writing 1 leaves it alone: status 5 written with
        // 0xFFFFFFFE becomes 4. A write can never raise an interrupt.
        case kInterruptStatus: interruptStatus &= value; return;
        default: break;
    }
    // Looking up known addresses first keeps a stray register writable after the limit is reached;
    // only new stray addresses are dropped. Addresses in the hardware windows do not count towards
    // the limit.
    auto it = hardwareRegisters.find(p);
    if (it != hardwareRegisters.end()) {
        it->second = value;
    } else if (isHardwareAddress(p)) {
        hardwareRegisters.emplace(p, value);
    } else if (strayRegisters < kMaxStrayRegisters) {
        hardwareRegisters.emplace(p, value);
        ++strayRegisters;
    } else if (!strayLogged) {
        strayLogged = true;
        std::fprintf(stderr, "[kivoIOP:warning] [IOP] stores outside IOP RAM and the hardware windows exceed %zu "
                             "addresses; further ones are dropped (first dropped 0x%08x)\n",
                     kMaxStrayRegisters, p);
    }
    if ((p == kSpu2DmaCore0 || p == kSpu2DmaCore1) && (value & 0x01000000u) != 0) startSpu2Dma(p, value);
}

void IopMemory::startSpu2Dma(uint32_t p, uint32_t value) {
    const int core = p == kSpu2DmaCore0 ? 0 : 1;
    // The start bit is cleared at once, so a guest that polls the register sees the transfer as
    // finished, while the interrupt timing is passed on separately through dmaStart.
    hardwareRegisters[p] = value & ~0x01000000u;
    const auto addressIt = hardwareRegisters.find(p - 8);
    const uint32_t address = addressIt != hardwareRegisters.end() ? addressIt->second : 0;
    uint64_t words = 1;
    const auto blockIt = hardwareRegisters.find(p - 4);
    if (blockIt != hardwareRegisters.end()) {
        // A zero half counts as 1. For example, 0x00020010 means blocks of 16 words, 2 of them: 32
        // words, or 128 bytes. With no block register stored, one word is moved.
        const uint64_t blockSize = (blockIt->second & 0xFFFFu) != 0 ? (blockIt->second & 0xFFFFu) : 1;
        const uint64_t blockCount = (blockIt->second >> 16) != 0 ? (blockIt->second >> 16) : 1;
        words = blockSize * blockCount;
    }
    // 64 bits: up to 0xFFFF × 0xFFFF words, whose byte count does not fit 32 bits.
    const uint64_t bytes = 4 * words;
    const uint32_t q = physicalAddress(address);
    // A transfer that does not fit in RAM copies nothing and leaves the address register alone,
    // but the timing record below is still filled in.
    if (q <= kRamSize - 1 && bytes <= kRamSize - q) {
        const uint32_t n = static_cast<uint32_t>(bytes);
        if ((value & 1u) != 0) {
            spu2.dmaWrite(core, ram.data() + q, n);
        } else {
            spu2.dmaRead(core, ram.data() + q, n);
            // dmaRead fills RAM through a raw pointer, so the range has to be marked here; the
            // other direction leaves RAM unchanged.
            markOwned(q, n);
        }
        hardwareRegisters[p - 8] = address + n;
    }
    const bool adma = spu2.admaActive(core);
    spu2.dmaStarted(core);
    dmaStart.interruptLine = core == 0 ? 36u : 40u;
    // For 32 words this gives 24576 cycles with ADMA active and 64 without; 64 is also the minimum
    // for shorter ordinary transfers.
    dmaStart.delayCycles = adma ? words * 768 : std::max<uint64_t>(words * 2, 64);
    dmaStart.pending = true;
}

// The copy is made before the flag is cleared, so the caller sees pending as true once per
// recorded start and false on later calls.
IopMemory::DmaStart IopMemory::takeDmaStart() {
    DmaStart taken = dmaStart;
    dmaStart.pending = false;
    return taken;
}

std::string IopMemory::readString(uint32_t a, uint32_t max) const {
    std::string text;
    for (uint32_t i = 0; i < max; ++i) {
        const uint8_t c = read8(a + i);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

bool IopMemory::overlapsAllocation(uint64_t begin, uint64_t end) const {
    for (const Allocation& a : allocations) {
        if (begin < static_cast<uint64_t>(a.base) + a.size && a.base < end) return true;
    }
    return false;
}

uint32_t IopMemory::allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress) {
    // 64-bit sums throughout: a size near 4 GiB must not round to a tiny block.
    const uint64_t rounded = alignUp(std::max<uint64_t>(size, 1), 16);
    if (rounded > kHeapEnd) return 0;
    const uint32_t blockSize = static_cast<uint32_t>(rounded);
    if (fixedAddress) {
        const uint64_t f = *fixedAddress;
        // A fixed request either gets exactly this address or fails; it never moves elsewhere and
        // must lie inside the heap.
        if (f < kHeapStart || f + blockSize > kHeapEnd || overlapsAllocation(f, f + blockSize)) return 0;
        allocations.push_back({static_cast<uint32_t>(f), blockSize});
        markOwned(static_cast<uint32_t>(f), blockSize);
        return static_cast<uint32_t>(f);
    }
    // Any alignment that is not a power of two would give a wrong base: refused.
    if (alignment != 0 && !powerOfTwo(alignment)) return 0;
    const uint64_t align = std::max<uint32_t>(alignment, 4);
    if (align > kHeapEnd) return 0;
    uint64_t c = alignUp(kHeapStart, align);
    bool moved = true;
    // First fit. The allocation list is unsorted, so after each jump past a conflicting block the
    // scan restarts. It ends because c only grows: a block at c with size 0x20 moves c to at least
    // c + 0x20.
    while (moved && c < kHeapEnd) {
        moved = false;
        for (const Allocation& a : allocations) {
            const uint64_t end = static_cast<uint64_t>(a.base) + a.size;
            if (c < end && a.base < c + blockSize) {
                c = alignUp(end, align);
                moved = true;
                break;
            }
        }
    }
    if (c > kHeapEnd || kHeapEnd - c < blockSize) return allocateBelowHeap(blockSize, static_cast<uint32_t>(align));
    allocations.push_back({static_cast<uint32_t>(c), blockSize});
    markOwned(static_cast<uint32_t>(c), blockSize);
    return static_cast<uint32_t>(c);
}

// Searches downwards from kHeapStart, so blocks gather just under the heap and lowestAllocatable
// bounds them from below.
uint32_t IopMemory::allocateBelowHeap(uint32_t size, uint32_t alignment) {
    if (size > kHeapStart || !powerOfTwo(alignment)) return 0;
    const uint64_t floor = alignUp(lowestAllocatable, alignment);
    const uint64_t top = kHeapStart - size;
    if (top < floor) return 0;
    int64_t c = static_cast<int64_t>(top & ~(static_cast<uint64_t>(alignment) - 1));
    while (c >= static_cast<int64_t>(floor)) {
        bool moved = false;
        for (const Allocation& a : allocations) {
            if (static_cast<uint64_t>(c) < static_cast<uint64_t>(a.base) + a.size &&
                a.base < static_cast<uint64_t>(c) + size) {
                // Leaves before a.base - size could drop below floor or wrap around. As floor is
                // itself aligned, rounding the new candidate down cannot take it below floor
                // either.
                if (a.base < floor + size) return 0;
                c = static_cast<int64_t>((a.base - size) & ~(static_cast<uint64_t>(alignment) - 1));
                moved = true;
                break;
            }
        }
        if (!moved) {
            const uint32_t base = static_cast<uint32_t>(c);
            allocations.push_back({base, size});
            markOwned(base, size);
            lowestBelowHeap = std::min(lowestBelowHeap, base);
            return base;
        }
    }
    return 0;
}

bool IopMemory::freeAllocation(uint32_t base) {
    const auto it = std::find_if(allocations.begin(), allocations.end(),
                                 [base](const Allocation& a) { return a.base == base; });
    if (it == allocations.end()) return false;
    if (it->base < kRamSize) {
        const uint32_t n = std::min(it->size, kRamSize - it->base);
        // Only the ownership marks are cleared; the bytes in RAM keep their values. base must be
        // the exact start of a block, as an address inside one is not found.
        std::memset(ownedBytes.data() + it->base, 0, n);
    }
    allocations.erase(it);
    // The minimum can change only when the lowest block goes, so only then is it recomputed; with
    // nothing left below the heap it returns to kHeapStart.
    if (base == lowestBelowHeap) {
        lowestBelowHeap = kHeapStart;
        for (const Allocation& a : allocations) {
            if (a.base <= kHeapStart - 1) lowestBelowHeap = std::min(lowestBelowHeap, a.base);
        }
    }
    return true;
}

uint32_t IopMemory::maxFreeMemory() const {
    if (allocations.empty()) return kHeapEnd - kHeapStart;
    std::vector<Allocation> sorted = allocations;
    std::sort(sorted.begin(), sorted.end(), [](const Allocation& a, const Allocation& b) { return a.base < b.base; });
    uint64_t cursor = kHeapStart;
    uint64_t best = 0;
    for (const Allocation& a : sorted) {
        const uint64_t end = static_cast<uint64_t>(a.base) + a.size;
        // Blocks below the heap end at or before the cursor and are skipped, so the result is the
        // largest gap inside the heap alone.
        if (cursor < end) {
            if (cursor < a.base) best = std::max<uint64_t>(best, a.base - cursor);
            cursor = end;
        }
    }
    if (cursor < kHeapEnd) best = std::max<uint64_t>(best, kHeapEnd - cursor);
    return static_cast<uint32_t>(best);
}

std::optional<IopMemory::Allocation> IopMemory::allocationContaining(uint32_t address) const {
    for (const Allocation& a : allocations) {
        // Testing the offset against the size avoids computing the block's end, which could
        // overflow. The result is a copy, so it stays valid when the list changes.
        if (a.base <= address && address - a.base < a.size) return a;
    }
    return std::nullopt;
}

}  // namespace kivo::iop::detail
