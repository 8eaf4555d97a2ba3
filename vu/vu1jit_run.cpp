// The lean driver: begin, resume and run of vu1jit, the XGKICK transfer of the context and the
// per-thread cache of stall records.
#include "vu/vu1jit.h"

#include <cfenv>
#include <cstring>
#include <memory>

#include "gs/gif_arbiter.h"
#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

namespace vu1jit {

// The old mode has to be read before the switch, so saved must stay declared ahead of switched.
RoundingScope::RoundingScope() : saved(std::fegetround()), switched(std::fesetround(FE_TOWARDZERO) == 0) {}

RoundingScope::~RoundingScope() {
    // Restores nothing if the switch failed or the earlier mode could not be determined.
    if (switched && saved != -1) std::fesetround(saved);
}

// 64-bit FNV-1a. The hashes given to registerChunk must come from the same function, or noteMpg
// will not find their chunks.
uint64_t hashBytes(const uint8_t* data, uint32_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

void Context::start(VU1State& s, uint8_t* d, uint32_t size, PS2Memory* m, GS* g) {
    // Saves the staging buffer across the reset so that its allocation is reused; everything else
    // in the context returns to its initial value.
    std::vector<uint8_t> buffer = std::move(kickBuffer);
    *this = Context(std::move(buffer));
    state = &s;
    data = d;
    dataSize = size;
    memory = m;
    gs = g;
    // Pending clip flags are gone after the reset, so the shadow restarts from the committed
    // value.
    clipShadow = s.clip;
}

void begin(Context& ctx, VU1State& s, uint8_t* data, uint32_t size, PS2Memory* memory, GS* gs, uint32_t pc,
           uint32_t top, uint32_t itop) {
    s.dBitStop = s.tBitStop = 0;
    s.ebitPending = s.stopPending = 0;
    s.branchPending = 0;
    s.branchTarget = s.branchDelay = 0;
    // Handlers read register 0 from the array like any other, so its constant has to be there
    // before the first pair runs.
    s.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    s.pc = pc & 0x3FFFu;
    s.top = top;
    s.itop = itop;
    ctx.start(s, data, size, memory, gs);
}

void resume(Context& ctx, VU1State& s, uint8_t* data, uint32_t size, PS2Memory* memory, GS* gs, uint32_t top,
            uint32_t itop) {
    s.top = top;
    s.itop = itop;
    s.dBitStop = s.tBitStop = 0;
    // An ended context, or one bound to another state, has no pipeline worth continuing and is
    // reset. Otherwise pending results, the cycle counter and a running transfer survive, and only
    // the pointers are refreshed. The state's pc is left alone in both cases.
    if (ctx.ended || ctx.state != &s) {
        ctx.start(s, data, size, memory, gs);
        return;
    }
    ctx.data = data;
    ctx.dataSize = size;
    ctx.memory = memory;
    ctx.gs = gs;
}

namespace {

// Per-thread, per-slot decode of a pair: its stall record, the lower word's information and handler.
// A resident program costs one compare of two words per pair.
struct VfStallEntry {
    uint32_t upper, lower;
    // Needed because an unused entry would otherwise match a pair whose two words are both zero.
    uint8_t valid;
    VfStallInfo info;
    uint64_t lowerInfo;
    LowerFn lowerFn;
};

// One entry for each of the 2048 pairs in 16 KB. The interpreter is kept only to compute stall
// records, and being per thread, the cache needs no locking.
struct StallCache {
    std::vector<VfStallEntry> entries = std::vector<VfStallEntry>(2048);
    std::unique_ptr<VU1Interpreter> reference = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
};

StallCache& stallCache() {
    thread_local StallCache cache;
    return cache;
}

// The reference points into the cache, so its contents change once a different pair is decoded for
// the same slot on this thread.
const VfStallEntry& decodedPair(uint32_t pc, uint32_t upper, uint32_t lower) {
    StallCache& cache = stallCache();
    VfStallEntry& e = cache.entries[(pc / 8) & 0x7FFu];
    if (!e.valid || e.upper != upper || e.lower != lower) {
        e.upper = upper;
        e.lower = lower;
        e.valid = 1;
        e.info = cache.reference->vfStallInfo(upper, lower);
        // With the top bit set, the lower word is a float constant, so it must not be decoded as
        // an instruction.
        const bool iBit = (upper & 0x80000000u) != 0;
        e.lowerInfo = iBit ? 0 : vu1jit::lowerInfo(lower);
        e.lowerFn = iBit ? nullptr : lowerOp(lower);
    }
    return e;
}

// Has to cover everything completeCycle can retire, since stepCycle skips that call when this
// returns false.
bool anythingPending(const Context& ctx) {
    return ctx.flagPending || ctx.qBusy || ctx.pBusy || ctx.viLoadCount || ctx.kickActive;
}

inline void stepCycle(Context& ctx) {
    ++ctx.cycle;
    // Most cycles have nothing to retire: skip the call then.
    if (anythingPending(ctx)) completeCycle(ctx);
}

inline void putLanes(uint32_t* target, uint8_t mask, const uint32_t* lanes) {
    for (unsigned i = 0; i < 4; ++i) {
        if (mask & (8u >> i)) target[i] = lanes[i];
    }
}

}  // namespace

// Runs one pair in a fixed order: wait for operands, retire what the lower half needs, run both
// halves into a Pair, commit, advance pc, then count the cycle. False means the program ended or
// failed, told apart by ctx.ended and ctx.error. The word order is lower then upper, the reverse
// of decodedPair.
bool stepPair(Context& ctx, uint32_t pc, uint32_t lower, uint32_t upper) {
    VU1State& s = *ctx.state;
    const bool iBit = (upper & 0x80000000u) != 0;
    const VfStallEntry& decoded = decodedPair(pc, upper, lower);
    const uint64_t info = decoded.lowerInfo;
    const LowerFn lowerFn = decoded.lowerFn;
    const VfStallInfo* stall = &decoded.info;
    if (g_vu1FmacStalls) {
        uint64_t target = ctx.cycle;
        for (unsigned k = 0; k < 4; ++k) {
            const uint8_t reg = stall->readRegs[k];
            if (!reg) continue;
            for (unsigned l = 0; l < 4; ++l) {
                // Readiness is kept per lane, so a pending write to lane 0 does not delay a reader
                // of lane 1. At cycle 10, a needed lane ready at 14 moves the target to 14.
                if ((stall->readLanes[k] & (8u >> l)) && ctx.vfReady[reg][l] > target) target = ctx.vfReady[reg][l];
            }
        }
        if (target > ctx.cycle) stallUntil(ctx, target);
    }
    if (const uint32_t reads = infoViReads(info)) retireLoadsOf(ctx, reads);
    // The new operation would overwrite the single parked result, so the old one is published
    // first. For WAITQ this commit is the whole effect; the next line does the same for P.
    if ((info & kInfoFdiv) && ctx.qBusy) commitQ(ctx);
    if ((info & kInfoEfu) && ctx.pBusy) commitP(ctx);

    Pair pair;
    pair.clear();
    if (!execUpper(ctx, pair, upper)) {
        ctx.error = 1;
        return false;
    }
    if (iBit) {
        // Written after the upper half has run, so the upper instruction of the same pair still
        // uses the previous I.
        s.i = floatOf(normBits(lower));
    } else {
        if (!lowerFn) {
            ctx.error = 1;
            return false;
        }
        lowerFn(ctx, pair, lower, pc);
    }
    // A handler can fail as well, for example when the load queue is full. The pair's register and
    // memory results are then not committed.
    if (ctx.error) return false;

    const uint64_t c = ctx.cycle;
    for (unsigned l = 0; l < 4; ++l) {
        // A lane becomes readable its latency after the issue cycle, stalls included: issued at 10
        // with a latency of 4, it is ready at 14.
        if (stall->upperWriteLanes & (8u >> l)) ctx.vfReady[stall->upperWriteReg][l] = c + stall->upperLatency;
        if (stall->lowerWriteLanes & (8u >> l)) ctx.vfReady[stall->lowerWriteReg][l] = c + stall->lowerLatency;
    }

    // Cleared only after the handlers have run, because a branch in this pair may just have used
    // the backup left by the previous one.
    ctx.branchViValid = 0;
    // The sum is 64-bit, so a large address cannot wrap past the check. A store that does not fit
    // is dropped.
    if (pair.store.present && static_cast<uint64_t>(pair.store.address) + 16 <= ctx.dataSize && ctx.data) {
        uint32_t words[4];
        std::memcpy(words, ctx.data + pair.store.address, 16);
        putLanes(words, pair.store.mask, pair.store.words);
        std::memcpy(ctx.data + pair.store.address, words, 16);
    }
    if (pair.upper.mask) putLanes(s.vf[pair.upper.reg].u32, pair.upper.mask, pair.upper.lanes);
    // When both halves target the same register, the lower result is dropped entirely, even in
    // lanes the upper half did not write.
    if (pair.lower.mask && !(pair.upper.mask && pair.upper.reg == pair.lower.reg)) {
        putLanes(s.vf[pair.lower.reg].u32, pair.lower.mask, pair.lower.lanes);
    }
    if (const uint8_t reg = pair.integer.reg) {
        // The old value must be saved before the assignment below; branchRead returns it to a
        // branch in the next pair.
        if (info & kInfoViBackup) {
            ctx.branchViValid = 1;
            ctx.branchViReg = reg;
            ctx.branchViValue = static_cast<uint32_t>(s.vi[reg]);
        }
        s.vi[reg] = static_cast<int16_t>(pair.integer.value);
        // Makes any load still queued for this register stale, so that it cannot overwrite the
        // newer value.
        ctx.viLastWrite[reg] = ++ctx.viWriteSeq;
    }
    if (pair.acc.mask) putLanes(s.acc.u32, pair.acc.mask, pair.acc.lanes);

    s.pc = (pc + 8u) & 0x3FFFu;
    if (s.branchPending) {
        // The branch's own pair lowers the delay to 0, and the delay slot then finds 0 and moves
        // pc to the target.
        if (s.branchDelay != 0) {
            --s.branchDelay;
        } else {
            s.branchPending = 0;
            s.pc = s.branchTarget;
        }
    }

    const bool dBit = (upper & (1u << 28)) && s.dBitEnable;
    const bool tBit = (upper & (1u << 27)) && s.tBitEnable;
    const bool isBranch = (info & kInfoBranch) != 0;
    bool end = false;
    if (s.stopPending) {
        // This pair was the delay slot of a branch that carried a stop bit, so pc already holds
        // the branch target. The reasons saved then are reported now.
        s.dBitStop = ctx.pendingDStop;
        s.tBitStop = ctx.pendingTStop;
        end = true;
    } else if (s.ebitPending) {
        // The previous pair carried the end bit, and this was the one further pair that still
        // runs.
        end = true;
    } else if ((dBit || tBit) && !isBranch) {
        // Without a branch there is no delay slot to wait for, so the program stops right after
        // this pair.
        s.dBitStop = dBit;
        s.tBitStop = tBit;
        end = true;
    } else if (upper & (1u << 30)) {
        s.ebitPending = 1;
    } else if (dBit || tBit) {
        // Stopping on the branch itself would lose the jump on restart, so the stop waits for one
        // more pair and its reasons are kept in the context.
        s.stopPending = 1;
        ctx.pendingDStop = dBit;
        ctx.pendingTStop = tBit;
    }
    stepCycle(ctx);
    if (end) {
        ctx.ended = 1;
        return false;
    }
    return true;
}

namespace {

inline bool leanStep(Context& ctx, const uint8_t* micro, uint32_t pc) {
    uint32_t lower, upper;
    std::memcpy(&lower, micro + pc, 4);
    std::memcpy(&upper, micro + pc + 4, 4);
    return stepPair(ctx, pc, lower, upper);
}

}  // namespace

// True only if the program ended. False covers a spent budget, an error and a transfer overflow,
// which the caller tells apart from the context and may continue with resume.
bool run(Context& ctx, const uint8_t* micro, uint32_t budget, const ChunkFn* owners) {
    RoundingScope rounding;
    ctx.ended = 0;
    const uint64_t startCycle = ctx.cycle;
    // The limit is tested between steps, so a pair with a long stall can run past it.
    ctx.cycleLimit = ctx.cycle + budget;
    VU1State& s = *ctx.state;
    while (ctx.cycle < ctx.cycleLimit) {
        const uint32_t pc = s.pc;
        // Both words must lie inside micro memory, and pc has to be a multiple of 8.
        if (pc + 8 > 0x4000u || (pc & 7u)) {
            ctx.error = 1;
            break;
        }
        // Ownership covers every slot of a chunk, so it can be entered in its middle; it receives
        // only the context and has to take pc from the state.
        if (owners && owners[pc / 8]) {
            if (!owners[pc / 8](ctx)) break;
            continue;
        }
        if (!leanStep(ctx, micro, pc)) break;
        if (ctx.xgkickOverflow) break;
    }
    // At the end the remaining flags, results and transfer are run to completion, and those cycles
    // are counted too. An unfinished run leaves them pending for the next call.
    if (ctx.ended) {
        while (anythingPending(ctx)) stepCycle(ctx);
        s.ebitPending = s.stopPending = 0;
        ctx.pendingDStop = ctx.pendingTStop = 0;
    }
    s.cycle = ctx.cycle;
    ps2Vu1RecordRunStats(ctx.ended != 0, ctx.cycle - startCycle);
    return ctx.ended != 0;
}

// Catches up after the counter was advanced in one jump; ctx.cycle must already hold the new
// value. Flag slots are not handled here.
void syncPipelines(Context& ctx, uint64_t from, uint64_t to) {
    retireDueResults(ctx);
    if (ctx.kickActive) progressXgkickCycles(ctx, to - from);
}

// ---- XGKICK ----

uint32_t gifPacketBytes(uint64_t tag) {
    const uint64_t nloop = tag & 0x7FFFu;
    const uint32_t flg = static_cast<uint32_t>(tag >> 58) & 3u;
    uint64_t nreg = (tag >> 60) & 0xFu;
    // A register count of 0 in the tag stands for 16.
    if (nreg == 0) nreg = 16;
    uint64_t bytes;
    if (flg == 0) {
        bytes = (nloop * nreg + 1) * 16;
    } else if (flg == 1) {
        // Registers take 8 bytes each and the data is padded to a whole quadword: 3 loops of 1
        // register are 24 bytes, rounded to 32, plus 16 for the tag makes 48.
        bytes = ((nloop * nreg * 8 + 8) & ~15ull) + 16;
    } else {
        bytes = (nloop + 1) * 16;
    }
    return static_cast<uint32_t>(bytes);
}

namespace {

// The bytes may lie in the staging buffer or directly in data memory. The memory object takes
// precedence over a bare GS.
void submitKick(Context& ctx, const uint8_t* bytes, uint32_t total) {
    g_vu1LastKickSource.store(ctx.kickSource / 16, std::memory_order_relaxed);
    g_vu1LastKickPc.store(ctx.kickPc, std::memory_order_relaxed);
    g_vu1LastKickTop.store(ctx.state ? ctx.state->top : 0, std::memory_order_relaxed);
    if (ctx.memory) {
        ctx.memory->submitGifPacket(GifPathId::Path1, bytes, total, true, false);
    } else if (ctx.gs) {
        ctx.gs->processGIFPacket(bytes, total, 3);
    }
    ctx.kickActive = 0;
}

uint64_t tagAt(const Context& ctx, uint32_t offset) {
    uint64_t tag = 0;
    for (unsigned i = 0; i < 8; ++i) tag |= static_cast<uint64_t>(ctx.data[(offset + i) % ctx.dataSize]) << (8 * i);
    return tag;
}

// Submits the chain straight from data memory if all its packets up to the last lie there without
// wrapping and the credit already pays for them. On failure nothing has changed, so the staged
// copy can start from the beginning.
bool tryDirect(Context& ctx) {
    const uint32_t capacity = static_cast<uint32_t>(ctx.kickBuffer.size());
    uint64_t offset = 0;
    for (;;) {
        if (ctx.kickSource + offset + 16 > ctx.dataSize || offset > capacity - 16) return false;
        const uint64_t tag = tagAt(ctx, static_cast<uint32_t>(ctx.kickSource + offset));
        const uint32_t length = gifPacketBytes(tag);
        if (length > capacity - offset) return false;
        if (tag & 0x8000u) {
            const uint64_t total = offset + length;
            // A quadword costs two cycles: a chain of 96 bytes needs a credit of 12.
            if (ctx.kickSource + total > ctx.dataSize || ctx.kickCredit / 2 < total / 16) return false;
            ctx.kickTotal = static_cast<uint32_t>(total);
            ctx.kickCredit -= static_cast<uint32_t>(2 * (total / 16));
            submitKick(ctx, ctx.data + ctx.kickSource, ctx.kickTotal);
            return true;
        }
        offset += length;
    }
}

void completeStaged(Context& ctx, uint32_t total) {
    const uint8_t* b = ctx.kickBuffer.data();
    uint32_t word8, word44;
    std::memcpy(&word8, b + 8, 4);
    std::memcpy(&word44, b + 44, 4);
    static const uint8_t zeros[16] = {};
    // Only counts such kicks and remembers the first; the packet is submitted in any case.
    if (total > 47 && (std::memcmp(b, zeros, 16) == 0 || (word8 == 0x412u && word44 == 0x3F800000u))) {
        if (ctx.rawKicks++ == 0) {
            ctx.firstRawKickPc = ctx.kickPc;
            ctx.firstRawKickSource = ctx.kickSource;
        }
    }
    submitKick(ctx, b, total);
}

void overflow(Context& ctx) {
    ctx.xgkickOverflow = 1;
    ctx.kickActive = 0;
}

}  // namespace

void startXgkick(Context& ctx, uint32_t qwAddr) {
    if (!ctx.data || ctx.dataSize < 16) return;
    while (ctx.kickActive) progressXgkick(ctx);
    // The loop above has finished any earlier transfer, since the context has fields for only one.
    ctx.kickActive = 1;
    ctx.kickLastPacket = 0;
    ctx.kickCopied = ctx.kickPacketEnd = ctx.kickTotal = 0;
    ctx.kickCredit = 1;
    ctx.kickSource = (qwAddr * 16u) % ctx.dataSize;
    ctx.kickPc = ctx.state ? ctx.state->pc : 0;
}

void progressXgkickCycles(Context& ctx, uint64_t cycles) {
    if (!ctx.kickActive) return;
    // The cap keeps a huge cycle count from overflowing the 32-bit credit.
    ctx.kickCredit += static_cast<uint32_t>(cycles < 0x40000000u ? cycles : 0x40000000u);
    const uint32_t capacity = static_cast<uint32_t>(ctx.kickBuffer.size());
    const bool aligned = (ctx.dataSize % 16) == 0;
    if (ctx.kickCopied == 0 && ctx.kickPacketEnd == 0 && aligned && ctx.kickCredit > 3 && tryDirect(ctx)) return;
    uint8_t* buffer = ctx.kickBuffer.data();
    // Unspent credit carries over: 7 cycles move three quadwords and leave 1.
    while (ctx.kickCredit >= 2 && ctx.kickActive) {
        if (ctx.kickPacketEnd != 0 && ctx.kickCopied < ctx.kickPacketEnd && aligned) {
            const uint32_t from = (ctx.kickSource + ctx.kickCopied) % ctx.dataSize;
            const uint32_t beforeWrap = (ctx.dataSize - from) / 16;
            const uint32_t left = (ctx.kickPacketEnd - ctx.kickCopied) / 16;
            uint32_t n = beforeWrap < left ? beforeWrap : left;
            if (ctx.kickCredit / 2 < n) n = ctx.kickCredit / 2;
            // The bulk copy stops one quadword short, so the last one goes through the single step
            // below, where the end of a packet is detected.
            if (n > 1) {
                std::memcpy(buffer + ctx.kickCopied, ctx.data + from, 16 * (n - 1));
                ctx.kickCopied += 16 * (n - 1);
                ctx.kickCredit -= 2 * (n - 1);
                continue;
            }
        }
        ctx.kickCredit -= 2;
        if (capacity - 16 < ctx.kickCopied) {
            overflow(ctx);
            return;
        }
        const uint32_t q = ctx.kickCopied;
        const uint32_t from = (ctx.kickSource + q) % ctx.dataSize;
        if (aligned) {
            std::memcpy(buffer + q, ctx.data + from, 16);
        } else {
            for (uint32_t i = 0; i < 16; ++i) buffer[q + i] = ctx.data[(from + i) % ctx.dataSize];
        }
        ctx.kickCopied += 16;
        // A packet end of 0 means that the quadword just copied is a tag. Its length is checked
        // against the buffer before any of its data is copied.
        if (ctx.kickPacketEnd == 0) {
            uint64_t tag;
            std::memcpy(&tag, buffer + q, 8);
            const uint32_t length = gifPacketBytes(tag);
            if (length > capacity - q) {
                overflow(ctx);
                return;
            }
            ctx.kickPacketEnd = q + length;
            ctx.kickLastPacket = (tag & 0x8000u) ? 1 : 0;
            if (ctx.kickLastPacket) {
                ctx.kickTotal = ctx.kickPacketEnd;
                // A packet without data is complete with its tag alone.
                if (ctx.kickCopied >= ctx.kickPacketEnd) completeStaged(ctx, ctx.kickTotal);
            } else if (ctx.kickCopied >= ctx.kickPacketEnd) {
                ctx.kickPacketEnd = 0;
            }
        } else if (ctx.kickCopied >= ctx.kickPacketEnd) {
            if (ctx.kickLastPacket) {
                completeStaged(ctx, ctx.kickTotal);
            } else {
                // The next quadword is again read as a tag.
                ctx.kickPacketEnd = 0;
            }
        }
    }
}

// ---- stall records ----

const VfStallInfo* vfStallInfo(uint32_t pc, uint32_t upper, uint32_t lower) { return &decodedPair(pc, upper, lower).info; }

// Computes the record afresh and returns a copy, leaving the cache slots untouched.
VfStallInfo vfStallInfoFor(uint32_t upper, uint32_t lower) { return stallCache().reference->vfStallInfo(upper, lower); }

}  // namespace vu1jit
