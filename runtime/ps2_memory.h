// PS2Memory: the guest EE's physical machine as the runtime sees it. It owns main memory, the
// scratchpad, the IOP memory image, the GS local memory and the four VU memories, the privileged GS
// registers, the TLB and the VIF register blocks, and serves every slow-path guest access.
//
// Threads: translated code reaches it from "GameThread" through the runtime's Load/Store slow paths;
// DMA and VU1 work may reach it from their own threads. The memories are plain byte arrays and are
// not locked; the pieces that several threads update at once (GS CSR, the code generations, the
// activity counters, the code-modification flags) are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <emmintrin.h>

#include "ipu/ps2_ipu.h"
#include "runtime/ps2_gs_registers.h"

class GifArbiter;
class GS;
enum class GifPathId : uint8_t;

// The register file of one VIF, in the order of the console's VIF register map.
struct VIFRegisters {
    uint32_t stat = 0;
    uint32_t fbrst = 0;
    uint32_t err = 0;
    uint32_t mark = 0;
    uint32_t cycle = 0;
    uint32_t mode = 0;
    uint32_t num = 0;
    uint32_t mask = 0;
    uint32_t code = 0;
    uint32_t itops = 0;
    uint32_t base = 0;
    uint32_t ofst = 0;
    uint32_t tops = 0;
    uint32_t itop = 0;
    uint32_t top = 0;
    uint32_t row[4] = {0, 0, 0, 0};
    uint32_t col[4] = {0, 0, 0, 0};
};
static_assert(sizeof(VIFRegisters) == 23 * sizeof(uint32_t));

// One TLB entry: one page range mapped to one physical frame. The console's even/odd page pairs and
// cache attributes are not modelled; nothing the game does depends on them.
struct TlbEntry {
    uint32_t vpn = 0;       // virtual page address, low 12 bits clear
    uint32_t pfn = 0;       // physical frame number (frame address = pfn * 4096), 20 bits
    uint32_t pageMask = 0;  // bits 13-24 only
    bool valid = false;
};

// Modification flags, one per 4-byte word. "GameThread" and the asynchronous DMA thread may mark
// words at the same time, and while guest code runs flags only go from clear to set, so the flags are
// packed 64 to an atomic word and set with fetch_or: two marks never undo each other.
class CodeWordFlags {
public:
    CodeWordFlags() = default;
    explicit CodeWordFlags(std::size_t count);
    CodeWordFlags(const CodeWordFlags& other);
    CodeWordFlags& operator=(const CodeWordFlags& other);
    CodeWordFlags(CodeWordFlags&&) noexcept = default;
    CodeWordFlags& operator=(CodeWordFlags&&) noexcept = default;

    std::size_t size() const { return count; }
    // Indices at or past size() read false and are never written.
    bool test(std::size_t index) const;
    void set(std::size_t index);
    void reset(std::size_t index);

private:
    std::size_t count = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> words;
};

// A guest address range holding translated code, [start, end), in guest addresses as the loader
// registered them (no translation). Its (end - start + 3) / 4 word flags live in the one map that
// PS2Memory keeps for all regions.
struct CodeRegion {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Mirrors PS2Memory::scratchpad for diagnostics that have no PS2Memory at hand; null while no
// scratchpad exists.
uint8_t*& ps2ScratchpadHostPtrStorage();

// Test hook: replaces the CSR clear trace's cap (normally KIVO_TRACE_GS_FINISH, read once) and restarts
// its line count.
void ps2SetCsrClearTraceCapForTests(uint64_t cap);

class PS2Memory {
public:
    static constexpr uint32_t kScratchpadSize = 0x4000u;
    static constexpr uint32_t kIopRamSize = 0x200000u;
    static constexpr uint32_t kGsLocalMemorySize = 0x400000u;
    static constexpr uint32_t kVu0MemorySize = 0x1000u;
    static constexpr uint32_t kVu1MemorySize = 0x4000u;
    static constexpr uint32_t kTlbEntryCount = 48u;
    static constexpr uint32_t kMaxCodeRegionSize = 0x2000000u;

    using GifPacketHook = std::function<void(const uint8_t* data, uint32_t size)>;
    using Vu1StartHook = std::function<void(uint32_t pc, uint32_t top, uint32_t itop)>;
    using Vu1ContinueHook = std::function<void(uint32_t top, uint32_t itop)>;
    using Vu0StartHook = std::function<void(uint32_t pc, uint32_t itop, bool isContinue)>;
    // Fills up to count bytes of GS local-to-host data; returns how many it filled.
    using GsReadbackHook = std::function<uint32_t(uint8_t* destination, uint32_t count)>;
    using IpuInputHook = std::function<void(const uint8_t* data, uint64_t size)>;
    using OriginHook = std::function<void(uint32_t& pc, uint32_t& ra, uint32_t (&returns)[4])>;
    using FbrstHook = std::function<uint32_t()>;
    using EventHook = std::function<void()>;

    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // Starts from scratch: frees and reallocates every memory (all zeroed), resets the registers and
    // drops the code regions. False, with a message on the error stream, when allocation fails; the
    // memories are then all absent. The runtime passes 32 MiB.
    bool initialize(std::size_t mainMemorySize);

    bool isScratchpad(uint32_t address) const;
    // Physical address of a guest address (the scratchpad offset for scratchpad addresses). Throws
    // std::runtime_error "TLB miss for address: 0x..." for an unmapped kseg2/kseg3 address.
    uint32_t translateAddress(uint32_t address) const;
    // The VU memory holding [physical, physical + size), with the offset in it and its size; null
    // when the range is not wholly inside one present VU window.
    uint8_t* mapVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& windowSize) const;
    uint8_t* mapVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& windowSize);

    // Sized guest accesses with the raw guest address. Misaligned, out-of-bounds and TLB-miss accesses
    // throw std::runtime_error (text ending in the address in hexadecimal) and touch nothing; addresses
    // that reach no region read 0 and drop writes.
    uint8_t read8(uint32_t address);
    uint16_t read16(uint32_t address);
    uint32_t read32(uint32_t address);
    uint64_t read64(uint32_t address);
    __m128i read128(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write64(uint32_t address, uint64_t value);
    void write128(uint32_t address, __m128i value);

    // The I/O register file behind 0x10000000-0x1000FFFF, by physical address.
    uint32_t readIORegister(uint32_t address);
    bool writeIORegister(uint32_t address, uint32_t value);

    // TLB table access for the TLB instructions and InitTLB. Index 48 and above is refused.
    bool tlbWrite(uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t pageMask, bool valid);
    bool tlbRead(uint32_t index, uint32_t& vpn, uint32_t& pfn, uint32_t& pageMask, bool& valid) const;
    // Index of the first valid entry that maps the address's page; -1 when none.
    int tlbProbe(uint32_t address) const;

    // Code regions. Registration happens on "GameThread" before guest code runs; marking may come
    // from any thread that writes guest memory.
    void registerCodeRegion(uint32_t start, uint32_t end);
    // Every slow-path store asks; the answer for a store beside all code is a few compares inline.
    void markModified(uint32_t address, uint32_t length) {
        if (mayTouchCode(address, length)) markModifiedWords(address, length);
    }
    bool isCodeAddress(uint32_t address) const;
    bool isCodeModified(uint32_t address, uint32_t length) const;
    void clearModifiedFlag(uint32_t address, uint32_t length);
    static bool isAddressInRegion(uint32_t address, const CodeRegion& region);
    // False when no region can hold a byte of [address, address + length); true may still be a miss.
    bool mayTouchCode(uint32_t address, uint32_t length) const {
        const uint64_t first = address;
        const uint64_t last = first + length;
        if (length == 0 || first >= codeHullEnd || last <= codeHullStart) return false;
        if (length > (1u << kCodePageShift)) return true;
        return codePageHasCode(address) || codePageHasCode(static_cast<uint32_t>(last - 1));
    }
    bool codePageHasCode(uint32_t address) const {
        const std::size_t page = (address >> kCodePageShift) & (kCodePages - 1);
        return (codePageBits[page / 64] >> (page % 64)) & 1u;
    }
    void markModifiedWords(uint32_t address, uint32_t length);
    // Drops every region and its flags (initialize does).
    void clearCodeRegions();

    uint8_t* rdram = nullptr;
    uint8_t* scratchpad = nullptr;
    uint8_t* iopRam = nullptr;

    std::atomic<uint64_t> dmaStartCount{0};
    std::atomic<uint64_t> path3PacketCount{0};
    std::atomic<uint64_t> gsRegisterWriteCount{0};
    std::atomic<uint64_t> vifRegisterWriteCount{0};

    // Bumped on every write into VU0 / VU1 micro memory; microcode decoders compare them to know when
    // to rebuild.
    std::atomic<uint64_t> vu0CodeGeneration{0};
    std::atomic<uint64_t> vu1CodeGeneration{0};

    std::unordered_map<uint32_t, uint32_t> ioRegisters;
    GSRegisters gsRegisters;
    uint8_t* gsLocalMemory = nullptr;
    VIFRegisters vif0Registers;
    VIFRegisters vif1Registers;
    std::vector<TlbEntry> tlb;

    GifPacketHook gifPacketHook;
    GifArbiter* gifArbiter = nullptr;  // the runtime's, not owned
    Vu1StartHook vu1StartHook;
    Vu1ContinueHook vu1ContinueHook;
    Vu0StartHook vu0StartHook;
    GsReadbackHook gsReadbackHook;
    IpuInputHook ipuInputHook;
    // The IPU model, unless KIVO_IPU begins with "0"; rebuilt fresh by initialize. Its bus reaches
    // this memory, so it lives and dies with it.
    std::unique_ptr<Ps2Ipu> ipu;
    static bool ipuModelEnabled();
    void buildIpuModel();

    uint8_t* vu0Code = nullptr;
    uint8_t* vu0Data = nullptr;
    uint8_t* vu1Code = nullptr;
    uint8_t* vu1Data = nullptr;

    bool path3MaskRequested = false;
    bool path3Masked = false;

    OriginHook originHook;
    FbrstHook fbrstHook;
    EventHook gsEventHook;
    EventHook asyncDmaDoneHook;
    EventHook asyncDmaEnqueueHook;

    std::mutex completedDmacLock;
    std::vector<uint32_t> completedDmacCauses;

    std::vector<CodeRegion> codeRegions;
    // The word flags of all regions share one map the size of main memory, indexed by guest word
    // modulo 32 MiB: a region's word k is map word (start / 4 + k) mod 8 Mi. Regions that overlap in
    // the same word grid share flags, as marking, testing and clearing always treat every region
    // covering a word alike; so does a region 32 MiB away (a mirror of the same main memory). The
    // map costs 1 MiB however many regions the executable has; it exists once a region does.
    static constexpr std::size_t kCodeFlagWords = 0x2000000u / 4u;
    static constexpr uint32_t kCodePageShift = 12;
    static constexpr std::size_t kCodePages = 0x2000000u >> kCodePageShift;
    CodeWordFlags codeFlags;
    // A filter for the store path: the hull [codeHullStart, codeHullEnd) of all regions and one bit
    // per 4 KiB page (guest address modulo 32 MiB) that some region's bytes touch.
    uint64_t codeHullStart = 0;
    uint64_t codeHullEnd = 0;
    uint64_t codePageBits[kCodePages / 64] = {};

    // ---- DMA controller, timers and GIF paths (register file, transfer lists, completion) ----
    // One EE timer. Counting is lazy: cycles pile up in eeTimerPendingCycles and are applied only when
    // an event may be due or the guest touches an I/O register.
    struct EeTimer {
        uint32_t count = 0;
        uint32_t mode = 0;
        uint32_t compare = 0;
        uint32_t hold = 0;         // timers 0 and 1 only; stored, never counted
        uint64_t accumulator = 0;  // tick fraction, in 1/294,912,000 of a tick
    };

    // Where a run of a gathered transfer's bytes came from in guest memory.
    struct TransferSegment {
        uint32_t offset = 0;
        uint32_t address = 0;
    };

    // One queued VIF0, VIF1 or GIF transfer. Normal while `data` is empty (qwc quadwords at address),
    // gathered otherwise (data from `consumed` on). Moved between lists, never copied.
    struct PendingTransfer {
        bool fromScratchpad = false;
        uint32_t address = 0;
        uint32_t qwc = 0;
        std::vector<uint8_t> data;
        std::vector<TransferSegment> segments;
        uint32_t consumed = 0;
    };

    struct AsyncDmaJob {
        std::vector<PendingTransfer> gif;
        std::vector<PendingTransfer> vif1;
    };

    // Tells the VIF1 run whether the interpreter stopped at an interrupt VIFcode in the data it was
    // just given; true with the byte position of the stop. Installed by the VIF1 interpreter; without
    // it VIF1 never stalls.
    using Vif1StallProbe = std::function<bool(uint32_t& position)>;

    static constexpr uint32_t kTimerClockSources = 4;
    static constexpr uint64_t kEeClockHz = 294912000ull;
    static constexpr uint32_t kChainTagBudget = 0x100000u;
    static constexpr uint32_t kChainByteLimit = 0x3FFFFFFu;

    // EE timers (bit n of a result = timer n's interrupt became due).
    void resetEeTimers();
    uint32_t advanceEeTimers(uint64_t cycles);
    uint32_t flushEeTimers();
    uint32_t advanceEeTimersNow(uint64_t cycles);
    void computeEeTimerFlushCycles();
    uint64_t cyclesUntilNextEeTimerInterrupt() const;

    // Transfers never advance by polling.
    bool pollDmaRegisters() { return false; }

    // Transfer lists and completion.
    void processPendingTransfers();
    uint32_t processTransferLists(std::vector<PendingTransfer>& gif, std::vector<PendingTransfer>& vif0,
                                  std::vector<PendingTransfer>& vif1, bool applyCompletion);
    void snapshotTransfer(PendingTransfer& transfer);
    // The guest's STC write: the rest of a stalled VIF1 transfer runs again.
    void resumeStalledVif1Transfers();
    bool vif1Stalled() const;
    void completeDmacChannel(uint32_t chcrAddress, uint32_t cause);
    void applyTransferCompletion(uint32_t mask);
    void queueCompletedDmacCause(uint32_t cause);
    std::vector<uint32_t> consumeCompletedDmacCauses();

    // Scratchpad and IPU-input DMA, done whole at the channel start.
    bool tryProcessScratchpadDma(uint32_t chcrAddress, uint32_t chcr);
    bool tryProcessIpuToDma(uint32_t chcrAddress, uint32_t chcr);
    // Where the previous toIPU start without a model ended, and whether it was a chain.
    uint32_t m_ipuChainEndTadr = 0;
    bool m_ipuChainEnded = false;

    // The SDK's image-upload and single-END packed chains, handed to the GS without the lists.
    bool tryProcessNativeGifImageUploadChain(GS& gs, uint32_t tadr, uint32_t chcr);
    bool tryProcessNativeGifPackedChain(GS& gs, uint32_t tadr, uint32_t chcr);

    // GIF paths: every packet of every path enters here.
    void submitGifPacket(GifPathId path, const uint8_t* data, uint32_t size, bool immediate, bool directHl);
    void submitGifPacketNow(GifPathId path, const uint8_t* data, uint32_t size, bool immediate, bool directHl);
    void flushMaskedPath3Packets(bool drain);
    void processGIFPacket(uint32_t address, uint32_t qwc);
    void processGIFPacket(const uint8_t* data, uint32_t size);

    // The VIF command interpreters take the data of the VIF0 and VIF1 channels (defined with them).
    void processVIF0Data(const uint8_t* data, uint32_t size);
    void processVIF1Data(const uint8_t* data, uint32_t size);

    // Asynchronous DMA thread (KIVO_ASYNC_DMA=1).
    static bool asyncDmaEnabled();
    static bool onAsyncDmaThread();
    bool enqueueAsyncDma();
    void waitAsyncDmaIdle();
    void applyAsyncDmaCompletions();

    EeTimer eeTimers[4];
    uint64_t eeTimerPendingCycles = 0;
    uint64_t eeTimerFlushCycles = 0;
    uint32_t eeTimerLateIrqs = 0;

    std::vector<PendingTransfer> gifTransfers;
    std::vector<PendingTransfer> vif0Transfers;
    std::vector<PendingTransfer> vif1Transfers;
    std::vector<std::vector<uint8_t>> maskedPath3Packets;
    Vif1StallProbe vif1StallProbe;
    // Runs at a VIF1 FBRST reset so that the VIF1 interpreter drops its path-2 state with it.
    EventHook vif1ResetHook;

    std::mutex asyncDmaMutex;
    std::condition_variable asyncDmaWork;
    std::condition_variable asyncDmaIdle;
    std::deque<AsyncDmaJob> asyncDmaJobs;
    std::vector<uint32_t> asyncDmaCompletions;
    int asyncDmaInFlight = 0;
    bool asyncDmaStop = false;
    std::thread asyncDmaThread;

private:
    friend struct PS2MemoryDmaTestAccess;
    // A guest DMA address resolved to host memory: base/size of the whole memory block, the offset.
    struct DmaSpan {
        uint8_t* base = nullptr;
        uint32_t size = 0;
        uint32_t offset = 0;
        bool scratchpad = false;
    };
    bool locateDmaAddress(uint32_t guestAddress, DmaSpan& span) const;
    // Copies bytes from a span, wrapping to offset 0 at the end of its block (a start past the end
    // begins at 0).
    void appendWrapping(const DmaSpan& span, uint32_t bytes, std::vector<uint8_t>& out) const;
    uint32_t& channelRegister(uint32_t address) { return ioRegisters[address]; }
    uint32_t storedRegister(uint32_t address) const;
    bool startDmaChannel(uint32_t chcrAddress, uint32_t chcr);
    void gatherChain(uint32_t chcrAddress, uint32_t chcr, std::vector<PendingTransfer>& list);
    void writeVif1Register(uint32_t address, uint32_t value);
    // False when the address is no timer register.
    bool writeTimerRegister(uint32_t address, uint32_t value);
    bool readTimerRegister(uint32_t address, uint32_t& value) const;
    void setDmacStatusBit(uint32_t cause);
    void runVif1Transfers(std::vector<PendingTransfer>& vif1, bool& stalled);
    void tracePath3Transfer(const PendingTransfer& transfer) const;
    void asyncDmaLoop();
    // A guest read of a channel's CHCR: STR reads set only while something here will still complete
    // the channel; otherwise it is cleared, in the store too.
    uint32_t readChannelControl(uint32_t chcrAddress);
    // Hands the raw GS dump the origin of a GIF or VIF1 start (only while that dump runs).
    void noteGifOrigin(uint32_t channel, uint32_t chcr, uint32_t madr, uint32_t tadr);
    bool channelStillRunning(uint32_t channel) const;
    // "GameThread"'s record of the jobs given to the DMA thread whose completions it has not applied
    // yet: per job, bit 2 when it holds GIF transfers and bit 1 when it holds VIF1 transfers.
    std::deque<uint32_t> asyncJobChannels;
    // The rest of a stalled VIF1 transfer and every VIF1 transfer queued behind it; non-empty exactly
    // while VIF1 is stalled (one empty record when the stall left nothing to run).
    std::vector<PendingTransfer> vif1StalledTransfers;

public:
    // ---- end DMA controller, timers and GIF paths ----

    // ---- VIF interpreters, unpack and the VU1 thread hand-off ----
    struct Vu1ThreadDeleter {
        void operator()(class Vu1Thread* thread) const noexcept;
    };

    // The byte forms are declared with the transfer lists above. These take a physical main-memory
    // offset (no translation); the size is cut at the end of main memory.
    void processVIF0Data(uint32_t address, uint32_t size);
    void processVIF1Data(uint32_t address, uint32_t size);
    // One UNPACK: returns the stream bytes it occupies after its VIFcode. Writes nothing without memory
    // or when fewer bytes are available (an unpack is never applied in part).
    static uint32_t unpackToVu(VIFRegisters& regs, uint8_t* memory, uint32_t memoryBytes, bool isVu1, uint32_t code,
                               const uint8_t* data, uint32_t available);
    void submitVif1DirectPayload(const uint8_t* data, uint32_t qwords, bool isHl);
    void onGifFeeder(std::function<void()> action);
    void mtvuWait() const;
    void mtvuQueueVsync(std::function<void()> callback);
    // Run on the VU1 thread, one per ring command (without the thread, some run on the VIF1 side).
    void mtvuExecute(bool start, uint32_t pc, uint32_t top, uint32_t itop, uint32_t fbrst);
    void mtvuMpg(uint32_t address, const uint8_t* data, uint32_t size);
    void mtvuUnpack(uint32_t code, uint32_t cycle, uint32_t mode, uint32_t mask, uint32_t tops, const uint8_t* data,
                    uint32_t size);
    void mtvuRow(const uint32_t* words);
    void mtvuCol(const uint32_t* words);
    void mtvuGif(uint32_t path, bool flagA, bool flagB, const uint8_t* data, uint32_t size);
    void mtvuAfterCommand();
    static uint32_t mtvuCurrentFbrst();
    // Guest address of a byte offset within the VIF1 call being run; 0 when no segment covers it.
    uint32_t vif1TransferGuestAddress(uint32_t offset) const;
    // Called first by initialize: stall state, partial commands, path-2 assembly and the private VIF1
    // copy start empty; an existing VU1 thread is drained and replaced (KIVO_MTVU).
    void resetVifState();
    // Drains and joins the VU1 thread; must run before the VU memories are freed.
    void shutdownVu1Thread();
    // Joins the DMA thread and drains and joins the VU1 thread. Both deliver to the GIF arbiter and the
    // GS, which the runtime owns, so the runtime calls this before those go; the destructor again.
    void stopWorkerThreads();
    // A VIF reset: the partial command carried between calls (and for VIF1 the DIRECT payload and the
    // path-2 packet being assembled) are dropped.
    void resetVif0Stream();
    void resetVif1Stream();

    std::unique_ptr<Vu1Thread, Vu1ThreadDeleter> vu1Thread;
    VIFRegisters vu1ThreadVifRegisters;  // the VU1 thread's own copy of the VIF1 unpack state
    uint64_t gsEventBits = 0;            // VU1 thread: GS CSR SIGNAL/FINISH after the previous command

    std::atomic<uint32_t> pendingDirectQwords{0};
    bool pendingDirectHl = false;
    std::vector<uint8_t> path2Buffer;
    std::atomic<uint32_t> path2Owing{0};
    bool path2BufferHl = false;

    // Bytes of a VIFcode (with its parameters and data) that the previous call ended inside of, or of
    // a DIRECT quadword cut by the end of a call; the next call completes it first.
    std::vector<uint8_t> vif0Carry;
    std::vector<uint8_t> vif1Carry;

    uint32_t gsRawBatchAddresses[4] = {0, 0, 0, 0};
    std::atomic<uint32_t> gsRawBatchCount{0};

    // Set by the transfer lists around each VIF1 call.
    const std::vector<TransferSegment>* vif1Segments = nullptr;
    uint32_t vif1SegmentBase = 0;
    // ---- end VIF interpreters ----

private:
    enum class Region { None, Scratchpad, Main, Vu, Io };
    struct Target {
        Region region = Region::None;
        uint8_t* base = nullptr;  // host memory of the region (null for Io and None)
        uint32_t offset = 0;      // offset in base, or the physical address for Io
        uint64_t limit = 0;       // size of the host memory behind base
    };

    // The region a raw guest address reaches for an access of `size` bytes (the GS window excluded).
    Target resolve(uint32_t address, uint32_t size);
    // Throws the out-of-bounds error when the access leaves the region's host memory.
    static void checkBounds(const Target& target, uint32_t size, const char* access, uint32_t address);
    void noteVuWrite(const uint8_t* window);

    uint32_t readGs32(uint32_t address);
    uint64_t readGs64(uint32_t address);
    void writeGs32(uint32_t address, uint32_t value);
    void writeGs64(uint32_t address, uint64_t value);

    void releaseMemories();

    std::size_t rdramSize = 0;
};
