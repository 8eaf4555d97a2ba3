// vu1jit: the runtime under the translated VU1 microprograms and the lean interpreter that runs every
// pair no translated chunk owns. One instruction pair executes per cycle in three steps: the upper
// instruction (execUpper), the lower one (a LowerFn), then the commit of the Pair record, so both
// halves read the registers as they stood before the pair. Results that finish later (flags, Q, P,
// integer loads, XGKICK) live in the Context and retire by cycle.
//
// A Context is used by one thread at a time (the thread that runs VU1, or VU0 micro mode).
#pragma once

#include <immintrin.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vu/vu_float.h"
#include "vu/vu_state.h"

class PS2Memory;
class GS;

namespace vu1jit {

using float4 = __m128;

struct FlagSlot {
    uint32_t mac, statusLow, statusSticky, clip;
    uint8_t macValid, statusLowValid, statusStickyValid, clipValid;
};

struct ViLoad {
    uint64_t readyCycle;
    uint32_t seq;
    uint8_t reg;
    int32_t value;
};

struct Context {
    static constexpr uint32_t kKickBufferBytes = 64 * 1024;

    VU1State* state = nullptr;
    uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    PS2Memory* memory = nullptr;
    GS* gs = nullptr;
    uint64_t cycle = 0;
    uint64_t cycleLimit = 0;
    uint8_t ended = 0;
    uint8_t error = 0;
    uint8_t xgkickOverflow = 0;
    uint8_t pendingDStop = 0, pendingTStop = 0;
    FlagSlot flagSlots[4]{};
    uint32_t flagPending = 0;
    uint32_t clipShadow = 0;
    uint8_t qBusy = 0;
    uint64_t qReadyCycle = 0;
    uint32_t qValue = 0;
    uint32_t qFlags = 0;
    uint8_t pBusy = 0;
    uint64_t pReadyCycle = 0;
    uint32_t pValue = 0;
    ViLoad viLoads[8]{};
    uint32_t viLoadCount = 0;
    uint32_t viWriteSeq = 0;
    uint32_t viLastWrite[16]{};
    uint8_t branchViValid = 0;
    uint8_t branchViReg = 0;
    uint32_t branchViValue = 0;
    uint64_t vfReady[32][4]{};
    uint8_t kickActive = 0;
    uint32_t kickSource = 0;
    uint32_t kickCopied = 0;
    uint32_t kickPacketEnd = 0;
    uint8_t kickLastPacket = 0;
    uint32_t kickTotal = 0;
    uint32_t kickCredit = 0;
    uint32_t kickPc = 0;
    uint32_t rawKicks = 0;
    uint32_t firstRawKickPc = 0, firstRawKickSource = 0;
    std::vector<uint8_t> kickBuffer;

    Context() : kickBuffer(kKickBufferBytes, 0) {}
    // A context with the given staging buffer (empty for a scratch context that never kicks).
    explicit Context(std::vector<uint8_t> buffer) : kickBuffer(std::move(buffer)) {}
    // Clears every record but keeps the staging buffer's storage.
    void start(VU1State& state, uint8_t* data, uint32_t size, PS2Memory* memory, GS* gs);
};

struct Pair {
    struct Vector {
        uint8_t reg;
        uint8_t mask;  // x = bit 3
        uint32_t lanes[4];
    };
    Vector upper;
    struct {
        uint8_t mask;
        uint32_t lanes[4];
    } acc;
    Vector lower;
    struct {
        uint8_t reg;  // 0 = none
        uint32_t value;
    } integer;
    struct {
        uint8_t present;
        uint32_t address;
        uint8_t mask;
        uint32_t words[4];
    } store;

    // Before each pair: only the marks, every result sets the whole of its part. (A zero-filled
    // record costs a string store per pair on the interpreter path.)
    void clear() {
        upper.reg = upper.mask = 0;
        acc.mask = 0;
        lower.reg = lower.mask = 0;
        integer.reg = 0;
        store.present = 0;
    }
};

using LowerFn = void (*)(Context&, Pair&, uint32_t word, uint32_t pc);
using ChunkFn = bool (*)(Context&);

// ---- upper instructions and the float rules ----
bool execUpper(Context& ctx, Pair& pair, uint32_t word);
// The per-lane edge path for every dest lane (what execUpper falls back to); exposed for tests and
// benchmarks, which compare it with the packed path.
bool execUpperLanes(Context& ctx, Pair& pair, uint32_t word);
float4 nativeFmacFlagsSlow(Context& ctx, Fmac op, float4 a, float4 b, float4 c, float4 result, uint8_t dest);
float4 turboFmacFix(Fmac op, float4 a, float4 b, float4 c, float4 result, int lanes);

// ---- lower instructions ----
LowerFn lowerOp(uint32_t word);
uint64_t lowerInfo(uint32_t word);
constexpr uint64_t kInfoBranch = 0xFFull, kInfoViBackup = 0xFF00ull, kInfoFdiv = 0xFF0000ull,
                   kInfoEfu = 0xFF000000ull;
inline uint32_t infoViReads(uint64_t info) { return static_cast<uint32_t>(info >> 32) & 0xFFFFu; }
void stallUntil(Context& ctx, uint64_t target);
// The flag slot of the current cycle: a writer that finds it free claims it and clears every part;
// one that finds it busy (another instruction of the same cycle) keeps the other parts.
FlagSlot& flagSlotForWrite(Context& ctx);
// Queue flag parts into that slot.
void queueFmacFlags(Context& ctx, uint32_t mac, uint32_t statusLow);
void queueClip(Context& ctx, uint32_t clip);

#define VU1JIT_LOWER_OPS(X)                                                                                          \
    X(Nop) X(LQ) X(SQ) X(ILW) X(ISW) X(IADDIU) X(ISUBIU) X(FCEQ) X(FCSET) X(FCAND) X(FCOR) X(FSEQ) X(FSSET) X(FSAND) \
    X(FSOR) X(FMEQ) X(FMAND) X(FMOR) X(FCGET) X(B) X(BAL) X(JR) X(JALR) X(IBEQ) X(IBNE) X(IBLTZ) X(IBGTZ) X(IBLEZ)   \
    X(IBGEZ) X(IADD) X(ISUB) X(IADDI) X(IAND) X(IOR) X(MOVE) X(MR32) X(LQI) X(SQI) X(LQD) X(SQD) X(DIV) X(SQRT)      \
    X(RSQRT) X(MTIR) X(MFIR) X(ILWR) X(ISWR) X(RNEXT) X(RGET) X(RINIT) X(RXOR) X(MFP) X(XTOP) X(XITOP) X(XGKICK)      \
    X(ESADD) X(ERSADD) X(ELENG) X(ERLENG) X(EATANxy) X(EATANxz) X(ESUM) X(ERSQRT) X(ESQRT) X(ESIN) X(ERCPR)         \
    X(EATAN) X(EEXP)
#define VU1JIT_DECLARE_LOWER(name) void lo##name(Context& ctx, Pair& pair, uint32_t word, uint32_t pc);
VU1JIT_LOWER_OPS(VU1JIT_DECLARE_LOWER)
#undef VU1JIT_DECLARE_LOWER

// ---- the driver ----
class RoundingScope {
public:
    RoundingScope();
    ~RoundingScope();
    RoundingScope(const RoundingScope&) = delete;
    RoundingScope& operator=(const RoundingScope&) = delete;

private:
    int saved;
    bool switched;
};

void begin(Context& ctx, VU1State& state, uint8_t* data, uint32_t size, PS2Memory* memory, GS* gs, uint32_t pc,
           uint32_t top, uint32_t itop);
void resume(Context& ctx, VU1State& state, uint8_t* data, uint32_t size, PS2Memory* memory, GS* gs, uint32_t top,
            uint32_t itop);
bool run(Context& ctx, const uint8_t* micro, uint32_t budget, const ChunkFn* owners);
inline bool interpret(Context& ctx, const uint8_t* micro, uint32_t budget) { return run(ctx, micro, budget, nullptr); }
void syncPipelines(Context& ctx, uint64_t from, uint64_t to);
// One pair of the lean step with the given words (the driver reads them from micro memory, a chunk's
// generic step from its word table); false when the run stops (error, or the program ended: `ended`).
bool stepPair(Context& ctx, uint32_t pc, uint32_t lower, uint32_t upper);

// ---- XGKICK ----
void startXgkick(Context& ctx, uint32_t qwAddr);
void progressXgkickCycles(Context& ctx, uint64_t cycles);
inline void progressXgkick(Context& ctx) { progressXgkickCycles(ctx, 1); }
// Length in bytes of the GIF packet whose tag has this low doubleword, the tag included.
uint32_t gifPacketBytes(uint64_t tag);

// ---- stall records ----
struct VfStallInfo {
    uint8_t readRegs[4];
    uint8_t readLanes[4];
    uint8_t upperWriteReg, lowerWriteReg;
    uint8_t upperWriteLanes, lowerWriteLanes;
    uint8_t upperLatency, lowerLatency;
};
static_assert(sizeof(VfStallInfo) == 14);
const VfStallInfo* vfStallInfo(uint32_t pc, uint32_t upper, uint32_t lower);
VfStallInfo vfStallInfoFor(uint32_t upper, uint32_t lower);

// 64-bit FNV-1a: the name of a microcode image everywhere.
uint64_t hashBytes(const uint8_t* data, uint32_t size);

// ---- translated chunks and the slots of micro memory they own ----
void registerChunk(uint32_t startByte, uint32_t lengthBytes, uint64_t hash, ChunkFn fn);
ChunkFn findChunk(uint32_t startByte, uint32_t lengthBytes, uint64_t hash);
uint64_t registeredChunkCount();
// After every VU1 microcode upload: `code` points at the uploaded bytes in micro memory, `generation`
// is the micro-memory generation after the upload.
void noteMpg(uint32_t startByte, const uint8_t* code, uint32_t lengthBytes, uint64_t generation);
// The slot-indexed owner array (entry pc / 8), made to describe this generation first.
const ChunkFn* pairOwners(uint64_t generation);
// Reports owned runs whose code no longer matches their chunk; the number of such runs.
uint64_t reportStaleOwners(const uint8_t* micro, uint64_t generation);
// "start:length" of every owned run in hexadecimal bytes, comma-separated.
std::string ownersSummary();

namespace stallc {
// A lower word's part of a stall record by the constant rules the translator used, packed from the
// lowest byte: read registers 1 and 2, their lanes, the read count, write register, lanes, latency.
uint64_t lower(uint32_t lower);
}  // namespace stallc
// The record of a pair by the constant rules (upper and lower).
VfStallInfo constantStallInfo(uint32_t upper, uint32_t lower);
// The registration gate: true when every pair's constant record equals the interpreter's decoder.
bool checkStallInfo(const uint32_t* words, uint32_t pairs, uint32_t start);
// The same gate for stall records a chunk carries as constants (one per pair), against the decoder.
bool checkStallRecords(const uint32_t* words, const VfStallInfo* records, uint32_t pairs, uint32_t start);

// Driver internals shared by the lower handlers and the run loop.
void commitQ(Context& ctx);
void commitP(Context& ctx);
void retireLoadsOf(Context& ctx, uint32_t viReadMask);
// The completion steps for the cycle the counter has just been advanced to.
void completeCycle(Context& ctx);
// Q, P and the integer loads whose ready cycle the counter has reached.
void retireDueResults(Context& ctx);

}  // namespace vu1jit
