// What the code of a translated VU1 chunk calls besides the lower handlers and the float rules: the
// MXCSR guard, the catch-up of the lagging cycle counter, the handler-form commit and the generic
// step over the chunk's own word table.
//
// A chunk counts cycles in a local and brings the context's counter up to it only where something
// observes the pipelines (flag reads, integer-load retirement, handler-form pairs, XGKICK, exits).
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

namespace vu1jit::chunk {

// The caller's MXCSR comes back on every way out, unwinding included; the chunk's own code runs with
// denormals-are-zero added.
class Mxcsr {
public:
    Mxcsr() : saved(_mm_getcsr()) { native(); }
    ~Mxcsr() { _mm_setcsr(saved); }
    Mxcsr(const Mxcsr&) = delete;
    Mxcsr& operator=(const Mxcsr&) = delete;
    void native() const { _mm_setcsr(saved | 0x40u); }
    void caller() const { _mm_setcsr(saved); }

private:
    unsigned saved;
};

// Brings the cycle counter from its value up to `to`: the flag slots of the cycles passed (four reach
// every slot), then Q, P, the integer loads and a running XGKICK in one step.
inline void catchUp(Context& ctx, uint64_t to) {
    const uint64_t from = ctx.cycle;
    if (from >= to) return;
    if (ctx.flagPending) {
        VU1State& s = *ctx.state;
        const uint64_t last = to < from + 4 ? to : from + 4;
        for (uint64_t c = from + 1; c <= last; ++c) {
            const unsigned slot = static_cast<unsigned>(c & 3u);
            if (!(ctx.flagPending & (1u << slot))) continue;
            const FlagSlot& f = ctx.flagSlots[slot];
            if (f.macValid) s.mac = f.mac;
            if (f.statusLowValid) s.status = (s.status & 0xFF0u) | f.statusLow;
            if (f.statusStickyValid) s.status = (s.status & 0x03Fu) | f.statusSticky;
            if (f.clipValid) s.clip = f.clip;
            ctx.flagPending &= ~(1u << slot);
        }
    }
    ctx.cycle = to;
    if (ctx.qBusy || ctx.pBusy || ctx.viLoadCount || ctx.kickActive) syncPipelines(ctx, from, to);
}

// Before a native read of VI registers: the queued loads of those registers retire at once, as the
// lean step retires them before a pair that reads them.
inline void readVi(Context& ctx, uint64_t cycle, uint32_t mask) {
    if (ctx.viLoadCount == 0) return;
    catchUp(ctx, cycle);
    retireLoadsOf(ctx, mask);
}

// A native VI write: at once, and newer than every queued load of that register.
inline void writeVi(Context& ctx, uint32_t reg, uint32_t value) {
    ctx.state->vi[reg] = static_cast<int16_t>(value);
    ctx.viLastWrite[reg] = ++ctx.viWriteSeq;
}

// The commit of a pair record of a handler-form lower instruction (no upper result, no store).
inline void commitHandlerForm(Context& ctx, const Pair& pair) {
    ctx.branchViValid = 0;
    if (pair.lower.mask) {
        for (unsigned l = 0; l < 4; ++l) {
            if (pair.lower.mask & (8u >> l)) ctx.state->vf[pair.lower.reg].u32[l] = pair.lower.lanes[l];
        }
    }
    if (pair.integer.reg) writeVi(ctx, pair.integer.reg, pair.integer.value);
}

// A checked read: the local cycle rises to the latest ready cycle of the lanes read.
inline void stallFor(const Context& ctx, uint64_t& cycle, uint32_t reg, uint8_t lanes) {
    for (unsigned l = 0; l < 4; ++l) {
        if ((lanes & (8u >> l)) && ctx.vfReady[reg][l] > cycle) cycle = ctx.vfReady[reg][l];
    }
}

inline void markReady(Context& ctx, uint32_t reg, uint8_t lanes, uint64_t ready) {
    for (unsigned l = 0; l < 4; ++l) {
        if (lanes & (8u >> l)) ctx.vfReady[reg][l] = ready;
    }
}

enum class Generic : uint8_t {
    Leave,   // the pc left the chunk: return true
    Stop,    // return false (ended, aborted, kick overflow or cycle limit)
    Native,  // continue at the native code of the state's pc
};

// Runs pairs from the word table on the lean step until nothing is pending (branch, E bit, stop) after
// a pair; the caller has written its locals back and caught up.
inline Generic generic(Context& ctx, const uint32_t* words, uint32_t start, uint32_t length) {
    VU1State& s = *ctx.state;
    for (;;) {
        const uint32_t pc = s.pc;
        if (pc < start || pc + 8 > start + length) return Generic::Leave;
        const uint32_t k = (pc - start) / 4;
        if (!stepPair(ctx, pc, words[k], words[k + 1])) return Generic::Stop;
        if (ctx.cycle >= ctx.cycleLimit || ctx.xgkickOverflow) return Generic::Stop;
        if (!s.branchPending && !s.ebitPending && !s.stopPending) return Generic::Native;
    }
}

}  // namespace vu1jit::chunk
