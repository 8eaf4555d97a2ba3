/*
 * Backs the guest's address space with host memory and routes the accesses to it. resolve turns an
 * address into a region, base, offset and limit, and the read and write methods switch on that:
 * plain memories are bounds-checked and copied, I/O addresses go to the register file, the IPU
 * model or the VIF interpreters, and addresses that name nothing read as 0 and drop writes. 32-
 * and 64-bit accesses to the privileged GS window branch off before resolve. The memories exist
 * only once initialize has allocated them, and two worker threads share some of them, hence the
 * waits on the VU paths.
 */
#include "runtime/ps2_memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_vif.h"

namespace {

// The "Last" limits are inclusive. This one is fixed at 32 MiB whatever size initialize is given;
// checkBounds applies the real size.
constexpr uint32_t kMainMemoryLast = 0x01FFFFFFu;
constexpr uint32_t kScratchpadBase = 0x70000000u;
constexpr uint32_t kScratchpadLast = 0x70003FFFu;
constexpr uint32_t kScratchpadMirrorBase = 0xF0000000u;
constexpr uint32_t kScratchpadMirrorLast = 0xF0003FFFu;
constexpr uint32_t kIoBase = 0x10000000u;
constexpr uint32_t kIoLast = 0x1000FFFFu;
constexpr uint32_t kVif0Fifo = 0x10004000u;
constexpr uint32_t kVif1Fifo = 0x10005000u;
constexpr uint32_t kIpuWindow = 0x10002000u;
constexpr uint32_t kIpuOutFifo = 0x10007000u;
constexpr uint32_t kIpuInFifo = 0x10007010u;

// 64 bytes keeps every memory on its own cache lines; the fast path's 128-bit loads need 16.
constexpr std::align_val_t kMemoryAlignment{64};

// The memory comes from the aligned operator new[], so it has to be released by freeMemory, which
// passes the same alignment. A failed allocation throws std::bad_alloc, which initialize catches.
uint8_t* allocateZeroed(std::size_t size) {
    auto* memory = static_cast<uint8_t*>(::operator new[](size, kMemoryAlignment));
    std::memset(memory, 0, size);
    return memory;
}

// Takes the pointer by reference and nulls it, so a second release does nothing and later null
// tests see that the memory is gone.
void freeMemory(uint8_t*& memory) {
    if (memory) ::operator delete[](memory, kMemoryAlignment);
    memory = nullptr;
}

std::string hex(uint64_t value) {
    // Sixteen hex digits for a 64-bit value, and the terminator.
    char text[17];
    std::snprintf(text, sizeof(text), "%" PRIx64, value);
    return text;
}

[[noreturn]] void throwAt(const char* text, uint32_t address) {
    throw std::runtime_error(std::string(text) + hex(address));
}

bool inGsWindow(uint32_t address) { return address >= GSRegisters::kBase && address <= GSRegisters::kWindowEnd; }

// memcpy rather than a pointer cast: it needs no alignment and breaks no aliasing rule. No bytes
// are swapped, because the x86 host is little-endian like the guest.
template <typename T>
T loadLittle(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
void storeLittle(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// Guests poll CSR and clear SIGNAL/FINISH by writing 1; a lost or doubled clear hangs a frame, so the
// clears can be traced. KIVO_TRACE_GS_FINISH is the number of lines to print (0: off).
struct CsrClearTrace {
    std::atomic<uint64_t> cap;
    std::atomic<uint32_t> lines;
};

CsrClearTrace& csrClearTrace() {
    static CsrClearTrace trace{kivo::env::number("KIVO_TRACE_GS_FINISH", 0), 0};
    return trace;
}

// Called after the exchange has succeeded, with the value it replaced. A bit counts as cleared
// when it was set and a 1 was written to it: old 0x3 and written 0x1 report 0x1.
void traceCsrClear(uint64_t oldCsr, uint64_t written) {
    CsrClearTrace& trace = csrClearTrace();
    const uint64_t cap = trace.cap.load(std::memory_order_relaxed);
    const uint64_t cleared = oldCsr & 3u & written;
    // A cap of 0 has to leave here: kivoLogBudget would print its suppression line on the first
    // clear, and KIVO_LOG_CAP would switch the trace on.
    if (cap == 0 || cleared == 0) return;
    if (!kivoLogBudget(trace.lines, cap, "KIVO_TRACE_GS_FINISH")) return;
    std::fprintf(stderr, "[gs:csr] write 0x%" PRIx64 " clears 0x%" PRIx64 "\n", written, cleared);
}

// The offset bits within an entry's page. A page mask of 0 leaves one 4 KiB page. A non-zero mask
// (bits 13-24) widens it to the whole range the console's entry pair would cover, which starts at bit
// 12: OR-ing only 0xFFF would leave bit 12 compared and cut every large page into alternating 4 KiB
// pieces, so that 0x1FFE000 would not map the contiguous 32 MiB it names.
uint32_t tlbEntryMask(const TlbEntry& entry) {
    const uint32_t pageMask = entry.pageMask & 0x01FFE000u;
    return pageMask ? (pageMask | 0x1FFFu) : 0xFFFu;
}

// The member pointer lets the table be a constant while the memories themselves come and go with
// initialize and releaseMemories.
struct VuWindow {
    uint32_t base;
    uint32_t size;
    uint8_t* PS2Memory::*memory;
};

// Must stay in ascending order of base: mapVuMemory gives up at the first window that begins above
// the address.
constexpr VuWindow kVuWindows[] = {
    {0x11000000u, PS2Memory::kVu0MemorySize, &PS2Memory::vu0Code},
    {0x11004000u, PS2Memory::kVu0MemorySize, &PS2Memory::vu0Data},
    {0x11008000u, PS2Memory::kVu1MemorySize, &PS2Memory::vu1Code},
    {0x1100C000u, PS2Memory::kVu1MemorySize, &PS2Memory::vu1Data},
};

}  // namespace

// One pointer for the whole process, not one per PS2Memory. The constructor clears it, initialize
// points it at the new scratchpad, and releaseMemories clears it only while it still points at
// that object's own memory.
uint8_t*& ps2ScratchpadHostPtrStorage() {
    static uint8_t* storage = nullptr;
    return storage;
}

// Starts the line count again too, so that lines printed earlier do not use up the new cap.
void ps2SetCsrClearTraceCapForTests(uint64_t cap) {
    CsrClearTrace& trace = csrClearTrace();
    trace.cap.store(cap, std::memory_order_relaxed);
    trace.lines.store(0, std::memory_order_relaxed);
}

PS2Memory::PS2Memory() {
    ps2ScratchpadHostPtrStorage() = nullptr;
    buildIpuModel();
}

// Only a value that begins with the digit 0 turns the model off. An unset or empty variable leaves
// it on, and so does a word such as "off". The variable is read once, so later changes to it have
// no effect.
bool PS2Memory::ipuModelEnabled() {
    static const bool enabled = [] {
        const auto value = kivo::env::get("KIVO_IPU");
        return !(value && !value->empty() && (*value)[0] == '0');
    }();
    return enabled;
}

// Drops the old model first, so that ipu is null when the model is disabled; the register paths
// test for that before they use it. The bus captures this object and looks up the memory pointers
// at each transfer, so it can be built before the memories exist and refuses transfers until they
// do.
void PS2Memory::buildIpuModel() {
    ipu.reset();
    if (!ipuModelEnabled()) return;
    // Bit 31 picks the scratchpad; anything else is main memory modulo 512 MiB, which must hold the
    // whole range.
    auto locate = [this](uint32_t address, uint32_t size, bool& scratch, uint32_t& offset) -> uint8_t* {
        scratch = (address & 0x80000000u) != 0;
        uint8_t* base = scratch ? scratchpad : rdram;
        const uint64_t limit = scratch ? kScratchpadSize : rdramSize;
        // 0x80000010 gives scratchpad offset 0x10, and 0x00100000 stays main-memory offset
        // 0x00100000. The end is computed in 64 bits, and a range that runs past it is refused
        // whole instead of wrapping to the start.
        offset = scratch ? (address & 0x3FFFu) : (address & 0x1FFFFFFFu);
        if (!base || uint64_t{offset} + size > limit) return nullptr;
        return base + offset;
    };
    Ps2Ipu::Bus bus;
    bus.readMemory = [locate](uint32_t address, void* destination, uint32_t size) {
        bool scratch = false;
        uint32_t offset = 0;
        const uint8_t* p = locate(address, size, scratch, offset);
        if (!p) return false;
        std::memcpy(destination, p, size);
        return true;
    };
    bus.writeMemory = [this, locate](uint32_t address, const void* source, uint32_t size) {
        bool scratch = false;
        uint32_t offset = 0;
        uint8_t* p = locate(address, size, scratch, offset);
        if (!p) return false;
        std::memcpy(p, source, size);
        if (!scratch) markModified(offset, size);
        return true;
    };
    // Hands out a reference straight into the register map, creating the register as 0 when it is
    // absent. This goes past readIORegister and writeIORegister, so none of their side effects
    // occur.
    bus.ioRegister = [this](uint32_t address) -> uint32_t& { return ioRegisters[address]; };
    bus.completeDma = [this](uint32_t chcrAddress, uint32_t channel) { completeDmacChannel(chcrAddress, channel); };
    ipu = std::make_unique<Ps2Ipu>(std::move(bus));
}

// The order matters: the worker threads use these memories, so they must be stopped before
// anything is freed.
PS2Memory::~PS2Memory() {
    stopWorkerThreads();
    releaseMemories();
}

void PS2Memory::stopWorkerThreads() {
    // Jobs queued before the stop still run; completions not applied by then are dropped.
    if (asyncDmaThread.joinable()) {
        {
            // Set under the lock so that the worker cannot test the flag, miss the change and then
            // sleep through the notify.
            std::lock_guard<std::mutex> lock(asyncDmaMutex);
            asyncDmaStop = true;
        }
        asyncDmaWork.notify_all();
        asyncDmaThread.join();
    }
    // Commands still queued for the VU1 thread read the VU memories: drain it before they go.
    shutdownVu1Thread();
}

void PS2Memory::releaseMemories() {
    // Diagnostics may look at the mirror at any time: withdraw it before its memory goes.
    if (ps2ScratchpadHostPtrStorage() == scratchpad) ps2ScratchpadHostPtrStorage() = nullptr;
    freeMemory(rdram);
    rdramSize = 0;
    freeMemory(scratchpad);
    freeMemory(iopRam);
    freeMemory(gsLocalMemory);
    freeMemory(vu0Code);
    freeMemory(vu0Data);
    freeMemory(vu1Code);
    freeMemory(vu1Data);
}

bool PS2Memory::initialize(std::size_t mainMemorySize) {
    resetVifState();
    releaseMemories();
    dmaStartCount.store(0);
    path3PacketCount.store(0);
    gsRegisterWriteCount.store(0);
    vifRegisterWriteCount.store(0);
    {
        std::lock_guard<std::mutex> lock(completedDmacLock);
        completedDmacCauses.clear();
    }
    clearCodeRegions();
    path3MaskRequested = false;
    path3Masked = false;
    waitAsyncDmaIdle();
    gifTransfers.clear();
    vif0Transfers.clear();
    vif1Transfers.clear();
    vif1StalledTransfers.clear();
    maskedPath3Packets.clear();
    resetEeTimers();

    // All memories are null at this point, so when an allocation throws, the handler releases
    // exactly those made so far. The caller then gets false and an object without memories.
    try {
        rdram = allocateZeroed(mainMemorySize);
        // Set only after the allocation has succeeded, so that the bounds checks never allow bytes
        // that are not there.
        rdramSize = mainMemorySize;
        scratchpad = allocateZeroed(kScratchpadSize);
        ps2ScratchpadHostPtrStorage() = scratchpad;
        tlb.assign(kTlbEntryCount, TlbEntry{});
        iopRam = allocateZeroed(kIopRamSize);
        ioRegisters.clear();
        gsRegisters.reset();
        gsLocalMemory = allocateZeroed(kGsLocalMemorySize);
        vu0Code = allocateZeroed(kVu0MemorySize);
        vu0Data = allocateZeroed(kVu0MemorySize);
        vu1Code = allocateZeroed(kVu1MemorySize);
        vu1Data = allocateZeroed(kVu1MemorySize);
        // Fresh micro memory: every decoder built from the old contents is stale.
        vu0CodeGeneration.fetch_add(1);
        vu1CodeGeneration.fetch_add(1);
        vif0Registers = VIFRegisters{};
        vif1Registers = VIFRegisters{};
        // Comes after ioRegisters.clear(), which ends the life of any register reference the
        // previous model was given.
        buildIpuModel();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error initializing PS2 memory: %s\n", error.what());
        releaseMemories();
        return false;
    }
    return true;
}

bool PS2Memory::isScratchpad(uint32_t address) const {
    return (address >= kScratchpadBase && address <= kScratchpadLast) ||
           (address >= kScratchpadMirrorBase && address <= kScratchpadMirrorLast);
}

// Scratchpad addresses come back as offsets from 0, not as physical addresses: 0x70000010 and
// 0xF0000010 both give 0x10, which is also a main-memory address. A caller must therefore ask
// isScratchpad first, as resolve does. The other direct segments are folded, so that 0x20100000
// and 0x80100000 both give 0x00100000, and the remaining addresses below 0x80000000 pass
// unchanged.
uint32_t PS2Memory::translateAddress(uint32_t address) const {
    if (address >= kScratchpadBase && address <= kScratchpadLast) return address - kScratchpadBase;
    if (address >= kScratchpadMirrorBase && address <= kScratchpadMirrorLast)
        return (address & 0x7FFFFFFFu) - kScratchpadBase;
    if (address >= 0x20000000u && address <= 0x3FFFFFFFu) return address & 0x01FFFFFFu;
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) return address & 0x1FFFFFFFu;
    if (address < 0x80000000u) return address;

    // kseg2/kseg3: the first valid entry whose page range holds the address wins.
    const int index = tlbProbe(address);
    if (index < 0) throwAt("TLB miss for address: 0x", address);
    const TlbEntry& entry = tlb[static_cast<std::size_t>(index)];
    // With a 4 KiB entry of vpn 0xC0000000 and pfn 0x100, address 0xC0000123 keeps 0x123 and gives
    // 0x00100123. For larger pages the OR is right only if pfn has no bits under the entry's mask,
    // which tlbWrite leaves to its caller.
    return (address & tlbEntryMask(entry)) | (entry.pfn << 12);
}

// Returns the start of the window and puts the address's place in it into offset; noteVuWrite
// needs the bare start to recognise the code memories. offset and windowSize are set only on
// success.
uint8_t* PS2Memory::mapVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& windowSize) const {
    // VU1 memory is the VU1 thread's while it runs: every access from elsewhere waits for it to go idle.
    if (vu1Thread && physical >= 0x11008000u && physical <= 0x1100FFFFu) mtvuWait();
    for (const VuWindow& window : kVuWindows) {
        uint8_t* memory = this->*window.memory;
        if (!memory) continue;
        // With the bases ascending, an address below this one lies before the first window or in a
        // gap between two, and no later window can hold it.
        if (physical < window.base) return nullptr;
        const uint32_t inside = physical - window.base;
        if (inside < window.size) {
            // A range that crosses the window's end is refused, not continued into whatever
            // follows.
            if (static_cast<uint64_t>(inside) + size > window.size) return nullptr;
            offset = inside;
            windowSize = window.size;
            return memory;
        }
    }
    return nullptr;
}

uint8_t* PS2Memory::mapVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& windowSize) {
    // The asynchronous DMA thread also writes VU1 memory.
    if (asyncDmaEnabled() && physical >= 0x11008000u) waitAsyncDmaIdle();
    // The cast picks the const overload, which does the lookup; without it this function would
    // call itself.
    return static_cast<const PS2Memory*>(this)->mapVuMemory(physical, size, offset, windowSize);
}

// Tries scratchpad, main memory, the VU windows and I/O in that order. The scratchpad has to come
// first, because its translated offsets, 0 to 0x3FFF, would otherwise pass for main memory. For
// I/O only region and offset are set, and offset is the full physical address: 0xB0001000 becomes
// register 0x10001000. A kseg2 or kseg3 address outside the scratchpad mirror and without a TLB
// entry throws from translateAddress.
PS2Memory::Target PS2Memory::resolve(uint32_t address, uint32_t size) {
    Target target;
    if (isScratchpad(address)) {
        if (scratchpad) {
            target.region = Region::Scratchpad;
            target.base = scratchpad;
            target.offset = translateAddress(address);
            target.limit = kScratchpadSize;
        }
        return target;
    }
    const uint32_t physical = translateAddress(address);
    if (physical <= kMainMemoryLast) {
        if (rdram) {
            target.region = Region::Main;
            target.base = rdram;
            target.offset = physical;
            target.limit = rdramSize;
        }
        return target;
    }
    uint32_t offset = 0;
    uint32_t windowSize = 0;
    if (uint8_t* vu = mapVuMemory(physical, size, offset, windowSize)) {
        target.region = Region::Vu;
        target.base = vu;
        target.offset = offset;
        target.limit = windowSize;
        return target;
    }
    if (physical >= kIoBase && physical <= kIoLast) {
        target.region = Region::Io;
        target.offset = physical;
    }
    return target;
}

// Throws instead of returning a failure. resolve counts every physical address up to 0x01FFFFFF as
// main memory, so with a 16 MiB image an access at 0x01800000 reaches this check and fails here.
// I/O targets carry no limit and must not be passed in.
void PS2Memory::checkBounds(const Target& target, uint32_t size, const char* access, uint32_t address) {
    if (static_cast<uint64_t>(target.offset) + size <= target.limit) return;
    const char* name = target.region == Region::Scratchpad ? "scratchpad"
                       : target.region == Region::Main     ? "rdram"
                                                           : "vu";
    throw std::runtime_error(std::string(access) + " " + name + " out-of-bounds at address: 0x" + hex(address));
}

// Advances the generation of the unit whose code memory was written, which marks decoders built
// from the old contents as stale; data memory needs no such mark. Call it after the store, so that
// a thread that sees the new number with acquire order also sees the new bytes.
void PS2Memory::noteVuWrite(const uint8_t* window) {
    if (window == vu0Code) {
        vu0CodeGeneration.fetch_add(1, std::memory_order_acq_rel);
    } else if (window == vu1Code) {
        vu1CodeGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
}

// ---- Reads ----

uint8_t PS2Memory::read8(uint32_t address) {
    const Target t = resolve(address, 1);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 1, "read8", address);
            return t.base[t.offset];
        case Region::Io:
            // Registers are read as whole words and the byte is shifted down: 0x10001002 reads the
            // word at 0x10001000 and shifts it by 16.
            return static_cast<uint8_t>(readIORegister(t.offset & ~3u) >> (8u * (t.offset & 3u)));
        case Region::None:
            break;
    }
    return 0;
}

uint16_t PS2Memory::read16(uint32_t address) {
    if (address & 1u) throwAt("Unaligned 16-bit read at address: 0x", address);
    const Target t = resolve(address, 2);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 2, "read16", address);
            return loadLittle<uint16_t>(t.base + t.offset);
        case Region::Io:
            // Bit 1 of the offset picks the half: an address ending in 2 takes bits 16 to 31 of
            // the word.
            return static_cast<uint16_t>(readIORegister(t.offset & ~3u) >> (16u * ((t.offset >> 1) & 1u)));
        case Region::None:
            break;
    }
    return 0;
}

uint32_t PS2Memory::read32(uint32_t address) {
    if (address & 3u) throwAt("Unaligned 32-bit read at address: 0x", address);
    // Has to come before resolve, which knows no region for the GS window, so the read would give
    // 0.
    if (inGsWindow(address)) return readGs32(address);
    const Target t = resolve(address, 4);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 4, "read32", address);
            return loadLittle<uint32_t>(t.base + t.offset);
        case Region::Io:
            return readIORegister(t.offset);
        case Region::None:
            break;
    }
    return 0;
}

uint64_t PS2Memory::read64(uint32_t address) {
    if (address & 7u) throwAt("Unaligned 64-bit read at address: 0x", address);
    if (inGsWindow(address)) return readGs64(address);
    const Target t = resolve(address, 8);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 8, "read64", address);
            return loadLittle<uint64_t>(t.base + t.offset);
        case Region::Io: {
            // The IPU model answers for the 64 bytes from 0x10002000 to 0x1000203F and supplies
            // both words in one call.
            if (ipu && (t.offset & ~0x3Fu) == kIpuWindow) return ipu->read64(t.offset);
            if (address >= kIoBase && address <= kIoLast) {
                // Read the stored words as they are, without the register file's read side effects
                // and without creating absent registers.
                const auto low = ioRegisters.find(address);
                const auto high = ioRegisters.find(address + 4u);
                const uint64_t lowWord = low == ioRegisters.end() ? 0 : low->second;
                const uint64_t highWord = high == ioRegisters.end() ? 0 : high->second;
                return lowWord | (highWord << 32);
            }
            const uint64_t lowWord = read32(address);
            return lowWord | (static_cast<uint64_t>(read32(address + 4u)) << 32);
        }
        case Region::None:
            break;
    }
    return 0;
}

__m128i PS2Memory::read128(uint32_t address) {
    if (address & 15u) throwAt("Unaligned 128-bit read at address: 0x", address);
    const Target t = resolve(address, 16);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 16, "read128", address);
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.base + t.offset));
        case Region::Io:
            if (ipu && t.offset == kIpuOutFifo) {
                alignas(16) uint8_t bytes[16];
                ipu->readOutFifo(bytes);
                return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
            }
            if (t.offset == kVif1Fifo) {
                // VIF1 FIFO reads return GS local-to-host data; without a source the quadword is 0.
                alignas(16) uint8_t bytes[16] = {};
                if (gsReadbackHook) gsReadbackHook(bytes, sizeof(bytes));
                return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
            }
            break;
        case Region::None:
            break;
    }
    return _mm_setzero_si128();
}

// ---- Writes ----

void PS2Memory::write8(uint32_t address, uint8_t value) {
    const Target t = resolve(address, 1);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 1, "write8", address);
            t.base[t.offset] = value;
            if (t.region == Region::Vu) noteVuWrite(t.base);
            return;
        case Region::Io: {
            const uint32_t wordAddress = t.offset & ~3u;
            const uint32_t shift = 8u * (t.offset & 3u);
            // Takes the stored word from the map, so that a partial write triggers no register
            // read, and sends the merged word on as one 32-bit register write. Writing 0xAB to
            // 0x10001002 replaces bits 16 to 23 and repeats the other three bytes as stored; an
            // absent register counts as 0.
            const uint32_t word = ioRegisters[wordAddress];
            writeIORegister(wordAddress, (word & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift));
            return;
        }
        case Region::None:
            return;
    }
}

void PS2Memory::write16(uint32_t address, uint16_t value) {
    if (address & 1u) throwAt("Unaligned 16-bit write at address: 0x", address);
    const Target t = resolve(address, 2);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 2, "write16", address);
            storeLittle(t.base + t.offset, value);
            if (t.region == Region::Vu) noteVuWrite(t.base);
            return;
        case Region::Io: {
            const uint32_t wordAddress = t.offset & ~3u;
            const uint32_t shift = 16u * ((t.offset >> 1) & 1u);
            // The same merge for half a word: at 0x10001002 the shift is 16 and the low half is
            // repeated as stored.
            const uint32_t word = ioRegisters[wordAddress];
            writeIORegister(wordAddress, (word & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift));
            return;
        }
        case Region::None:
            return;
    }
}

void PS2Memory::write32(uint32_t address, uint32_t value) {
    if (address & 3u) throwAt("Unaligned 32-bit write at address: 0x", address);
    if (inGsWindow(address)) {
        writeGs32(address, value);
        return;
    }
    const Target t = resolve(address, 4);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 4, "write32", address);
            if (t.region == Region::Main) markModified(address, 4);
            storeLittle(t.base + t.offset, value);
            if (t.region == Region::Vu) noteVuWrite(t.base);
            return;
        case Region::Io:
            writeIORegister(t.offset, value);
            return;
        case Region::None:
            return;
    }
}

void PS2Memory::write64(uint32_t address, uint64_t value) {
    if (address & 7u) throwAt("Unaligned 64-bit write at address: 0x", address);
    if (inGsWindow(address)) {
        writeGs64(address, value);
        return;
    }
    const Target t = resolve(address, 8);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 8, "write64", address);
            if (t.region == Region::Main) markModified(address, 8);
            storeLittle(t.base + t.offset, value);
            if (t.region == Region::Vu) noteVuWrite(t.base);
            return;
        case Region::Io:
            // Low word first, each half as a register write with its own effects:
            // 0x1122334455667788 puts 0x55667788 at the address and 0x11223344 four bytes on.
            write32(address, static_cast<uint32_t>(value));
            write32(address + 4u, static_cast<uint32_t>(value >> 32));
            return;
        case Region::None:
            return;
    }
}

void PS2Memory::write128(uint32_t address, __m128i value) {
    if (address & 15u) throwAt("Unaligned 128-bit write at address: 0x", address);
    const Target t = resolve(address, 16);
    switch (t.region) {
        case Region::Scratchpad:
        case Region::Main:
        case Region::Vu:
            checkBounds(t, 16, "write128", address);
            if (t.region == Region::Main) markModified(address, 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.base + t.offset), value);
            if (t.region == Region::Vu) noteVuWrite(t.base);
            return;
        case Region::Io: {
            if (ipu && t.offset == kIpuInFifo) {
                // _mm_store_si128 faults on a buffer that is not 16-byte aligned, hence the
                // alignas here and below.
                alignas(16) uint8_t bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), value);
                ipu->writeInFifo(bytes);
                return;
            }
            if (t.offset == kVif0Fifo || t.offset == kVif1Fifo) {
                // The interpreters never run on two threads at once: a queued DMA job may be in VIF1.
                waitAsyncDmaIdle();
                alignas(16) uint8_t bytes[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes), value);
                if (t.offset == kVif0Fifo) {
                    processVIF0Data(bytes, 16);
                    return;
                }
                // A FIFO write has no transfer to hold back: a stall is taken and the rest of the
                // quadword offered again at once.
                processVIF1Data(bytes, 16);
                uint32_t offset = 0;
                uint32_t consumed = 0;
                // consumed counts from the start of the piece last offered, so offset adds up over
                // several stalls. A stall after 4 bytes offers the remaining 12, and another after
                // 4 more offers the last 8. A stall that consumed nothing ends the loop, which
                // would otherwise offer the same bytes without end.
                while (ps2Vif1TakeStall(consumed)) {
                    if (consumed == 0) break;
                    offset += consumed;
                    if (offset > 15) break;
                    processVIF1Data(bytes + offset, 16 - offset);
                }
                return;
            }
            // Any other I/O quadword becomes two 64-bit writes and so four 32-bit register writes,
            // in ascending address order.
            alignas(16) uint64_t halves[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(halves), value);
            write64(address, halves[0]);
            write64(address + 8u, halves[1]);
            return;
        }
        case Region::None:
            return;
    }
}

// ---- Privileged GS registers ----
//
// Reached only from raw addresses 0x12000000-0x12001FFF: the kseg1 alias 0xB2000000 is not the GS.

uint32_t PS2Memory::readGs32(uint32_t address) {
    const uint32_t offset = address - GSRegisters::kBase;
    // The registers are 64 bits wide, so bit 2 picks the half and the bits above it the register:
    // offset 0x84 reads the register at 0x80 and shifts it down by 32. An offset without a
    // register reads as 0.
    const uint32_t shift = (offset & 4u) ? 32u : 0u;
    const uint32_t registerOffset = offset & ~7u;
    if (registerOffset == GSRegisters::kCsrOffset)
        return static_cast<uint32_t>(gsRegisters.CSR.load(std::memory_order_acquire) >> shift);
    const uint64_t* reg = gsRegisters.plainRegisterAt(registerOffset);
    return reg ? static_cast<uint32_t>(GSRegisters::load(reg) >> shift) : 0u;
}

uint64_t PS2Memory::readGs64(uint32_t address) {
    const uint32_t offset = address - GSRegisters::kBase;
    if (offset == GSRegisters::kCsrOffset) return gsRegisters.CSR.load(std::memory_order_acquire);
    const uint64_t* reg = gsRegisters.plainRegisterAt(offset);
    return reg ? GSRegisters::load(reg) : 0u;
}

void PS2Memory::writeGs32(uint32_t address, uint32_t value) {
    gsRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
    const uint32_t offset = address - GSRegisters::kBase;
    const uint32_t shift = (offset & 4u) ? 32u : 0u;
    const uint32_t registerOffset = offset & ~7u;
    if (registerOffset == GSRegisters::kCsrOffset) {
        // SIGNAL and FINISH are set only by the GS side and cleared by writing 1; the CAS keeps a bit
        // set by another thread between our load and store.
        std::atomic<uint64_t>& csr = gsRegisters.CSR;
        uint64_t old = csr.load(std::memory_order_acquire);
        uint64_t next;
        do {
            if (shift == 0) {
                // Bits 0 and 1 keep their old state except where value has a 1, and bits 2 to 31
                // are taken from value. With both bits set, writing 1 leaves 2 and writing 0
                // leaves 3. Widening to 64 bits before the complement keeps the upper half from
                // being masked away.
                next = ((old & 0xFFFFFFFF00000003ull) | (value & 0xFFFFFFFCu)) & ~static_cast<uint64_t>(value & 3u);
            } else {
                // Only the upper half is replaced; SIGNAL and FINISH sit in the low half and keep
                // their state.
                next = (old & 0xFFFFFFFFull) | (static_cast<uint64_t>(value) << 32);
            }
        } while (!csr.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire));
        // After a successful exchange old is the value this write really replaced, since each
        // failed attempt reloads it.
        if (shift == 0) traceCsrClear(old, value);
        return;
    }
    uint64_t* reg = gsRegisters.plainRegisterAt(registerOffset);
    if (!reg) return;
    // The first mask covers the half that stays, 0x00000000FFFFFFFF for an upper-half write, and
    // the last argument is the value moved into its own half.
    GSRegisters::update(reg, ~(0xFFFFFFFFull << shift), static_cast<uint64_t>(value) << shift);
}

void PS2Memory::writeGs64(uint32_t address, uint64_t value) {
    gsRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
    const uint32_t offset = address - GSRegisters::kBase;
    if (offset == GSRegisters::kCsrOffset) {
        std::atomic<uint64_t>& csr = gsRegisters.CSR;
        uint64_t old = csr.load(std::memory_order_acquire);
        uint64_t next;
        do {
            // value is already 64 bits wide here, so one expression serves both halves: everything
            // from bit 2 up is replaced, and a 1 in bit 0 or 1 clears that bit.
            next = ((old & 3u) | (value & ~3ull)) & ~(value & 3u);
        } while (!csr.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_acquire));
        traceCsrClear(old, value);
        return;
    }
    if (uint64_t* reg = gsRegisters.plainRegisterAt(offset)) GSRegisters::store(reg, value);
}

// ---- TLB ----

bool PS2Memory::tlbWrite(uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t pageMask, bool valid) {
    if (index >= kTlbEntryCount || index >= tlb.size()) return false;
    TlbEntry& entry = tlb[index];
    // vpn is kept in address form with its low 12 bits clear, while pfn is a page number that
    // translateAddress shifts up by 12. Bits outside these masks are dropped, so tlbRead returns
    // the trimmed values.
    entry.vpn = vpn & 0xFFFFF000u;
    entry.pfn = pfn & 0xFFFFFu;
    entry.pageMask = pageMask & 0x01FFE000u;
    entry.valid = valid;
    return true;
}

bool PS2Memory::tlbRead(uint32_t index, uint32_t& vpn, uint32_t& pfn, uint32_t& pageMask, bool& valid) const {
    // On a bad index the output arguments are left untouched, so the caller must test the result
    // before using them.
    if (index >= kTlbEntryCount || index >= tlb.size()) return false;
    const TlbEntry& entry = tlb[index];
    vpn = entry.vpn;
    pfn = entry.pfn;
    pageMask = entry.pageMask;
    valid = entry.valid;
    return true;
}

// The low 12 bits take no part in matching, so probing with the page address or with the full address
// finds the same entry.
int PS2Memory::tlbProbe(uint32_t address) const {
    const uint32_t page = address & 0xFFFFF000u;
    for (std::size_t i = 0; i < tlb.size(); ++i) {
        const TlbEntry& entry = tlb[i];
        // The XOR leaves the bits in which address and vpn differ, and those under the entry's
        // mask do not count. A pageMask of 0x6000 gives the mask 0x7FFF, so an entry at 0xC0000000
        // also matches 0xC0007000 but not 0xC0008000. Where entries overlap, the lowest index
        // wins.
        if (entry.valid && ((page ^ entry.vpn) & ~tlbEntryMask(entry)) == 0) return static_cast<int>(i);
    }
    return -1;
}
