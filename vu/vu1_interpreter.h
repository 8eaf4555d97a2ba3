// VU1Interpreter: the cycle-level interpreter of vector-unit microcode, for VU0 (4 KiB memories) or
// VU1 (16 KiB). It is the "accurate" VU1 core, an executor of VU0 micro mode and the reference for the
// lean driver's stall records. Results are computed when a pair issues and queued with the cycle at
// which they become visible; the run loop advances one cycle at a time and commits them.
//
// One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "vu/vu1jit.h"
#include "vu/vu_state.h"

class GS;
class PS2Memory;

class VU1Interpreter {
public:
    enum class Unit : uint8_t { VU0 = 0, VU1 = 1 };

    // Footprint of one half of a pair, as the stall and commit code needs it. Lane masks hold lane
    // 0 in bit 3, so lane l is tested with 8 >> l and 0xC means lanes 0 and 1. viReads and
    // viWrites are bit masks by register number.
    struct InstructionUsage {
        struct {
            uint8_t reg, lanes;
        } vfReads[2];
        uint8_t vfWriteReg, vfWriteLanes, vfReadCount;
        uint16_t viReads, viWrites;
        uint8_t accReads, accWrites;
        // A viLatency of zero means that latency applies to the VI result too. Of the issue
        // classes, 3 waits for a pending Q, 4 for the EFU, 7 for an active kick, and 6 delays a D
        // or T stop by one pair.
        uint8_t latency, viLatency, issueClass;
        uint8_t waitQ, waitP, viToBranch, reserved;
    };
    // When iBit is set, the lower word is a float immediate and is not executed. sharedDestReg
    // names a VF register whose ready time must come from the upper half alone.
    struct DecodedInstructionPair {
        uint32_t lower, upper;
        InstructionUsage lowerUsage, upperUsage;
        uint8_t iBit, eBit, dBit, tBit;
        uint8_t conflictReg, sharedDestReg;
    };

    explicit VU1Interpreter(Unit unit);
    VU1Interpreter(const VU1Interpreter&) = delete;
    VU1Interpreter& operator=(const VU1Interpreter&) = delete;

    void reset();
    void resetScheduler();
    // Calls of reset() since construction (the runtime's bindings are checked by it).
    uint64_t resetCount() const { return resets; }
    Unit unitId() const { return unit; }
    // Also wraps branch targets: on VU1 an address of 0x4008 becomes 0x0008.
    uint32_t microAddressMask() const { return unit == Unit::VU1 ? 0x3FFFu : 0xFFFu; }

    InstructionUsage decodeUpperUsage(uint32_t word) const;
    InstructionUsage decodeLowerUsage(uint32_t word) const;
    DecodedInstructionPair decodeInstructionPair(const uint8_t* code, uint32_t pc) const;
    DecodedInstructionPair getDecodedInstructionPairForPc(const uint8_t* code, uint32_t codeSize, PS2Memory* memory,
                                                          uint32_t pc);
    vu1jit::VfStallInfo vfStallInfo(uint32_t upper, uint32_t lower) const;

    void execute(uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize, GS& gs, PS2Memory* memory,
                 uint32_t pc, uint32_t top, uint32_t itop, uint32_t budget);
    // Goes on from the pc, queues and pending branch or E-bit that the last run left behind, where
    // execute resets the scheduler and starts at a given pc.
    void resume(uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize, GS& gs, PS2Memory* memory,
                uint32_t top, uint32_t itop, uint32_t budget);

    VU1State state{};
    // Makes register writes visible one cycle after issue whatever their latency, and completes
    // most waits at once instead of stalling for them.
    bool fastTiming = false;
    // Kicks are still copied and timed when this is set; just the delivery of the finished packet
    // is left out.
    bool suppressGifOutput = false;
    uint64_t cycle = 0;
    // Set by reportReservedInstruction. The run loop tests it before it issues the next pair.
    bool halted = false;

private:
    // One entry can carry MAC, status, FSSET or clip data, each with its own valid byte. The issue
    // cycle lets a lower instruction cancel the flags of the upper half it was paired with.
    struct FlagEntry {
        uint64_t ready, issued;
        uint32_t mac, statusZsuo, productSticky, clip;
        uint8_t valid, macValid, statusValid, fssetValid, clipValid;
    };
    struct QEntry {
        uint64_t ready;
        float value;
        uint32_t flags;
        uint8_t valid;
    };
    struct PEntry {
        uint64_t ready;
        float value;
        uint8_t valid;
    };
    struct StoreEntry {
        uint64_t ready;
        uint32_t address, pc, words[4];
        uint8_t lanes, valid;
    };
    // seq is compared with vfWriteSeq when the entry commits, so a slow older write cannot
    // overwrite a lane that a later instruction has claimed. VI and ACC entries work the same way.
    struct VfWriteEntry {
        uint64_t ready, seq;
        uint32_t value[4];
        uint8_t reg, lanes, valid;
    };
    struct ViWriteEntry {
        uint64_t ready, seq;
        int32_t value;
        uint8_t reg, valid;
    };
    struct AccWriteEntry {
        uint64_t ready, seq;
        uint32_t value[4];
        uint8_t lanes, valid;
    };
    // tagEnd is the buffer offset where the current GIF tag's data ends, and zero means that the
    // next quadword is a tag. packetSize stays zero until a tag with EOP has been read. Two units
    // of credit pay for one quadword.
    struct XgkickState {
        uint32_t start, packetSize, copied, tagEnd, credit;
        uint32_t pc;  // of the XGKICK, for the last-kick globals
        uint64_t startCycle;
        bool active, tagEop;
    };

    void run(uint8_t* code, uint32_t codeSize, uint8_t* data, uint32_t dataSize, GS& gs, PS2Memory* memory,
             uint32_t budget);
    void executePair(const DecodedInstructionPair& pair);
    void execLower(uint32_t lower, uint32_t pc, vu1jit::Pair& out);
    void rebuildDecodedCodeCache(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory, uint64_t generation);

    void queueVfWrite(uint8_t reg, uint8_t lanes, const uint32_t value[4], uint32_t latency);
    void queueViWrite(uint8_t reg, int32_t value, uint32_t latency);
    void queueAccWrite(uint8_t lanes, const uint32_t value[4], uint32_t latency);
    void queueStore(uint32_t address, const uint32_t words[4], uint8_t lanes);
    void queueQ(float value, uint32_t latency, uint32_t flags);
    void queueP(float value, uint32_t latency);
    void queueFsset(uint32_t value);
    void queueClip(uint32_t clip);
    void queueFcset(uint32_t value);
    void queueFmacFlags(uint32_t mac, uint32_t statusLow);
    FlagEntry* newFlagEntry(uint32_t overflowWord, bool upper);
    void noteEvent(uint64_t ready) {
        if (ready < nextEventCycle) nextEventCycle = ready;
    }

    void commitReadyPipelineEntries();
    void commitReadyPipelines();
    bool pipelinesPending() const;
    void advanceOneCycle();
    void advanceTo(uint64_t target);
    void flushPipelines();

    uint64_t calculatePairReadyCycle(const DecodedInstructionPair& pair) const;
    uint64_t calculateVfReadyCycle(const DecodedInstructionPair& pair) const;
    void completeFastTimingWaits(const DecodedInstructionPair& pair);
    void markPairWrites(const DecodedInstructionPair& pair);
    int32_t readBranchVi(uint8_t reg) const;

    void startXgkick(uint32_t address);
    void progressXgkick();
    void finishXgkick();
    void reportReservedInstruction(bool upper, uint32_t word);
    void traceStep(const DecodedInstructionPair& pair, uint64_t runStart) const;
    void dumpVu1State(const char* suffix) const;

    Unit unit;
    uint64_t resets = 0;
    std::vector<DecodedInstructionPair> decodedCache;
    const uint8_t* cacheCode = nullptr;
    const PS2Memory* cacheMemory = nullptr;
    uint32_t cacheSize = 0;
    uint64_t cacheGeneration = 0;
    bool cacheValid = false;
    FlagEntry flagPipe[8]{};
    // Lower bound on the ready cycles of all queued entries. Code that moves an entry's ready
    // cycle earlier must lower this too, or the commit pass is skipped.
    uint64_t nextEventCycle = 0;
    QEntry qPending{};
    PEntry pPending[2]{};
    StoreEntry storePipe[8]{};
    VfWriteEntry vfPipe[16]{};
    ViWriteEntry viPipe[8]{};
    AccWriteEntry accPipe[8]{};
    // Must hold 65536 bytes, since a kick may fill it up to that offset.
    std::vector<uint8_t> kickBuffer;
    XgkickState kick{};
    // First cycle at which a reader of each lane or register may issue. These drive stalls, while
    // the pipes above carry the values.
    uint64_t vfReady[32][4]{};
    uint64_t viReady[16]{};
    uint64_t accReady[4]{};
    uint64_t vfWriteSeq[32][4]{};
    uint64_t viWriteSeq[16]{};
    uint64_t accWriteSeq[4]{};
    uint64_t writeSeq = 0;
    uint64_t efuBusyUntil = 0;
    // Newest clip value issued, up to four cycles ahead of state.clip.
    uint32_t clipShadow = 0;
    uint32_t currentUpper = 0;
    // Value a VI register had before the preceding pair wrote it, for a conditional branch that
    // directly follows.
    int32_t branchViValue = 0;
    uint8_t branchViReg = 0;
    bool branchViValid = false;
    // Borrowed from the caller and set again at the start of each run.
    uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    GS* gs = nullptr;
    PS2Memory* memory = nullptr;
    uint8_t pendingDStop = 0, pendingTStop = 0;
    // The upper instructions run on the shared float core through this context, which never kicks.
    vu1jit::Context scratch{std::vector<uint8_t>{}};
};
