// VU1Interpreter: the timing queues, the run loop, the instruction semantics and XGKICK.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "gs/gif_arbiter.h"
#include "gs/gs.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_vif.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

using vu1jit::bitsOf;
using vu1jit::floatOf;
using vu1jit::norm;

namespace {
// VI values are kept as sign-extended 16-bit numbers: 0x8000 becomes 0xFFFF8000. Addresses and raw
// comparisons use zext16 instead, which gives 0x8000 back.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(int32_t v) { return static_cast<uint16_t>(v); }
// Joins bits 6 to 10 and bits 0 to 1 into one table index. For 0x8000033C the fields are 12 and 0,
// which gives 48, or 0x30.
inline uint32_t specialIndex(uint32_t w) { return ((w >> 6) & 0x1Fu) * 4 + (w & 3u); }
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Start and XGKICK lines of KIVO_TRACE_VU1: true while fewer than its value were granted.
bool traceVu1Event() {
    // Read once per process, so a later change of the variable has no effect. The default of 0
    // grants no lines.
    static const uint64_t limit = kivo::env::number("KIVO_TRACE_VU1", 0);
    static std::atomic<uint64_t> count{0};
    if (count.load(std::memory_order_relaxed) >= limit) return false;
    count.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// KIVO_DUMP_VU1_PROGRAMS: at most three start vectors per image and start pc.
void recordVu1Vector(uint64_t hash, uint32_t pc, const VU1State& state, const uint8_t* data, uint32_t dataSize) {
    static const std::optional<std::string> dir = kivo::env::get("KIVO_DUMP_VU1_PROGRAMS");
    static std::map<uint64_t, uint32_t> counts;
    if (!dir) return;
    uint32_t& n = counts[pc ^ (hash << 16)];
    // n is the number of vectors already taken for this key, so the files are numbered 0 to 2.
    if (n > 2) return;
    char name[48];
    std::snprintf(name, sizeof(name), "/%016llx_%04x_%u.vec", static_cast<unsigned long long>(hash), pc, n);
    // Counted before the file is opened, so a failed open uses up one of the three numbers as
    // well.
    ++n;
    std::FILE* f = std::fopen((*dir + name).c_str(), "wb");
    if (!f) return;
    // The file holds these three words, then the raw VU1State, then the data memory. The state is
    // written as it lies in memory, so a change to the struct changes the format; its size is in
    // the third word.
    const uint32_t header[3] = {0x56315556u, 1u, static_cast<uint32_t>(sizeof(VU1State))};
    std::fwrite(header, 4, 3, f);
    std::fwrite(&state, sizeof(VU1State), 1, f);
    std::fwrite(data, 1, dataSize, f);
    std::fclose(f);
}

}  // namespace

// ---- queues ----

void VU1Interpreter::queueVfWrite(uint8_t reg, uint8_t lanes, const uint32_t value[4], uint32_t latency) {
    // VF0 is constant and an empty mask writes nothing, so neither may take up a slot.
    if (!reg || !lanes) return;
    for (VfWriteEntry& e : vfPipe) {
        if (e.valid) continue;
        // A latency of 4 issued at cycle 10 becomes visible at cycle 14, or at cycle 11 in fast
        // timing. The value is copied now, so the caller's array need not outlive the call.
        e = VfWriteEntry{cycle + (fastTiming ? 1 : latency), ++writeSeq, {value[0], value[1], value[2], value[3]},
                         reg, lanes, 1};
        // Claims the written lanes for this entry. An older entry still in the pipe then loses
        // those lanes at commit but keeps the others.
        for (unsigned l = 0; l < 4; ++l) {
            if (lanes & (8u >> l)) vfWriteSeq[reg][l] = e.seq;
        }
        noteEvent(e.ready);
        return;
    }
    // A full pipe halts the unit rather than losing a write silently. The word is a marker for
    // this queue, not an instruction; the other queues pass markers of their own.
    reportReservedInstruction(false, 0xFFFFFFF7u);
}

void VU1Interpreter::queueViWrite(uint8_t reg, int32_t value, uint32_t latency) {
    if (!reg) return;
    for (ViWriteEntry& e : viPipe) {
        if (e.valid) continue;
        e = ViWriteEntry{cycle + (fastTiming ? 1 : latency), ++writeSeq, value, reg, 1};
        // As for VF lanes, the newest writer owns the register, even if an older write becomes
        // ready after it.
        viWriteSeq[reg] = e.seq;
        noteEvent(e.ready);
        return;
    }
    reportReservedInstruction(false, 0xFFFFFFF6u);
}

void VU1Interpreter::queueAccWrite(uint8_t lanes, const uint32_t value[4], uint32_t latency) {
    if (!lanes) return;
    for (AccWriteEntry& e : accPipe) {
        if (e.valid) continue;
        e = AccWriteEntry{cycle + (fastTiming ? 1 : latency), ++writeSeq, {value[0], value[1], value[2], value[3]},
                          lanes, 1};
        for (unsigned l = 0; l < 4; ++l) {
            if (lanes & (8u >> l)) accWriteSeq[l] = e.seq;
        }
        noteEvent(e.ready);
        return;
    }
    reportReservedInstruction(true, 0xFFFFFFF5u);
}

void VU1Interpreter::queueStore(uint32_t address, const uint32_t words[4], uint8_t lanes) {
    for (StoreEntry& e : storePipe) {
        if (e.valid) continue;
        // Stores take one cycle in both timing modes, so the next pair's load sees them. The pc is
        // kept because state.pc has moved on by the time the watch line is printed.
        e = StoreEntry{cycle + 1, address, state.pc, {words[0], words[1], words[2], words[3]}, lanes, 1};
        noteEvent(e.ready);
        return;
    }
    reportReservedInstruction(false, 0xFFFFFFFCu);
}

void VU1Interpreter::queueQ(float value, uint32_t latency, uint32_t flags) {
    // There is a single slot, and an entry still in it would be replaced. Divisions rely on the
    // class 3 wait before issue to have emptied it. Only status bits 4 and 5 are kept from the
    // flags.
    qPending = QEntry{cycle + latency, norm(value), flags & 0x30u, 1};
    noteEvent(qPending.ready);
}

void VU1Interpreter::queueP(float value, uint32_t latency) {
    // Two slots are needed because the unit is free one cycle before its result is visible. With a
    // latency of 11 at cycle 100 the result is ready at 111 but the busy time ends at 110, so a
    // second operation can be queued while the first is still pending.
    PEntry* slot = !pPending[0].valid ? &pPending[0] : !pPending[1].valid ? &pPending[1] : nullptr;
    if (!slot) {
        reportReservedInstruction(false, 0xFFFFFFF9u);
        return;
    }
    *slot = PEntry{cycle + latency, norm(value), 1};
    efuBusyUntil = latency ? cycle + latency - 1 : cycle;
    noteEvent(slot->ready);
}

VU1Interpreter::FlagEntry* VU1Interpreter::newFlagEntry(uint32_t overflowWord, bool upper) {
    for (FlagEntry& e : flagPipe) {
        if (e.valid) continue;
        // Clears what the slot's last use left, so callers set just the valid bytes they need.
        e = FlagEntry{};
        e.valid = 1;
        e.issued = cycle;
        // Flags take four cycles in fast timing too, unlike register writes.
        e.ready = cycle + 4;
        noteEvent(e.ready);
        return &e;
    }
    reportReservedInstruction(upper, overflowWord);
    return nullptr;
}

void VU1Interpreter::queueFsset(uint32_t value) {
    // One pair issues per cycle, so an entry issued in this cycle belongs to the upper half of the
    // same pair. Its status is dropped in favour of FSSET, while its MAC value still commits.
    for (FlagEntry& e : flagPipe) {
        if (e.valid && e.issued == cycle) e.statusValid = 0;
    }
    if (FlagEntry* e = newFlagEntry(0xFFFFFFFEu, false)) {
        e->statusZsuo = value & 0xFC0u;
        e->fssetValid = 1;
    }
}

void VU1Interpreter::queueClip(uint32_t clip) {
    // Updated at once, because a CLIP in the next pair must shift its bits into this value and not
    // into state.clip, which follows four cycles later.
    clipShadow = clip & 0xFFFFFFu;
    if (FlagEntry* e = newFlagEntry(0xFFFFFFFDu, true)) {
        e->clip = clipShadow;
        e->clipValid = 1;
    }
}

void VU1Interpreter::queueFcset(uint32_t value) {
    clipShadow = value & 0xFFFFFFu;
    // Both entries would become ready in the same cycle and commit in slot order, so the upper
    // half's clip value must be cancelled for FCSET to win regardless of slots.
    for (FlagEntry& e : flagPipe) {
        if (e.valid && e.issued == cycle) e.clipValid = 0;
    }
    if (FlagEntry* e = newFlagEntry(0xFFFFFFFAu, false)) {
        e->clip = clipShadow;
        e->clipValid = 1;
    }
}

void VU1Interpreter::queueFmacFlags(uint32_t mac, uint32_t statusLow) {
    if (FlagEntry* e = newFlagEntry(0xFFFFFFFFu, true)) {
        e->mac = mac;
        // statusLow carries the current flags in bits 0 to 3 and the sticky flags of the product
        // in bits 6 to 9. They are split here and joined again at commit.
        e->statusZsuo = statusLow & 0xFu;
        e->productSticky = (statusLow >> 6) & 0xFu;
        e->macValid = e->statusValid = 1;
    }
}

// ---- committing ----

void VU1Interpreter::commitReadyPipelineEntries() {
    for (FlagEntry& e : flagPipe) {
        if (!e.valid || e.ready > cycle) continue;
        if (e.macValid) state.mac = e.mac;
        if (e.statusValid) {
            const uint32_t a = e.statusZsuo & 0xFu;
            // The low four bits are replaced and the sticky bits only gain. With status 0, current
            // flags 0x2 and product flags 0x1, the result is 0x2 | (0x3 << 6) = 0xC2.
            state.status = (state.status & 0xFF0u) | a | ((a | e.productSticky) << 6);
        }
        // FSSET replaces the sticky bits 6 to 11 outright, so it can clear them, and leaves bits 0
        // to 5 alone.
        if (e.fssetValid) state.status = (state.status & 0x3Fu) | (e.statusZsuo & 0xFC0u);
        if (e.clipValid) state.clip = e.clip;
        e = FlagEntry{};
    }
    if (qPending.valid && qPending.ready <= cycle) {
        state.q = qPending.value;
        // Bits 4 and 5 show the last division alone, and their sticky copies sit six bits higher:
        // a flag of 0x10 sets 0x410.
        state.status = (state.status & 0xFCFu) | qPending.flags | (qPending.flags << 6);
        qPending = {};
    }
    for (PEntry& e : pPending) {
        if (!e.valid || e.ready > cycle) continue;
        state.p = e.value;
        e = {};
    }
    // Read once and shared by all interpreter objects, as is the dump guard, so at most one store
    // dump is made per process.
    static const bool watching = kivo::env::get("KIVO_WATCH_VU1").has_value();
    static bool watchDumped = false;
    for (StoreEntry& e : storePipe) {
        if (!e.valid || e.ready > cycle) continue;
        if (watching && unit == Unit::VU1 && ps2Vu1DataWatched(e.address / 16)) {
            std::fprintf(stderr, "[vu1-watch] store pc=0x%x qw=0x%x top=0x%x\n", e.pc, e.address / 16, state.top);
            if (!watchDumped) {
                watchDumped = true;
                dumpVu1State(".store");
            }
        }
        // The sum is taken in 64 bits so that a large address cannot wrap past the check. A store
        // that does not fit in data memory is dropped.
        if (data && static_cast<uint64_t>(e.address) + 16 <= dataSize) {
            for (unsigned l = 0; l < 4; ++l) {
                if (e.lanes & (8u >> l)) std::memcpy(data + e.address + 4 * l, &e.words[l], 4);
            }
        }
        e = {};
    }
    for (VfWriteEntry& e : vfPipe) {
        if (!e.valid || e.ready > cycle) continue;
        for (unsigned l = 0; l < 4; ++l) {
            // Writes a lane only if this entry is still its newest writer. A write queued at cycle
            // 10 with latency 4 and one queued at 11 with latency 1 commit at 14 and 12, and at 14
            // the older one no longer matches.
            if ((e.lanes & (8u >> l)) && vfWriteSeq[e.reg][l] == e.seq) state.vf[e.reg].u32[l] = e.value[l];
        }
        e = {};
    }
    for (ViWriteEntry& e : viPipe) {
        if (!e.valid || e.ready > cycle) continue;
        // The narrowing cast keeps the register in sign-extended 16-bit form whatever the caller
        // queued.
        if (viWriteSeq[e.reg] == e.seq) state.vi[e.reg] = static_cast<int16_t>(e.value);
        e = {};
    }
    for (AccWriteEntry& e : accPipe) {
        if (!e.valid || e.ready > cycle) continue;
        for (unsigned l = 0; l < 4; ++l) {
            if ((e.lanes & (8u >> l)) && accWriteSeq[l] == e.seq) state.acc.u32[l] = e.value[l];
        }
        e = {};
    }
}

// Runs each cycle, so it leaves at once while nothing can be ready. After a commit pass it finds
// the earliest remaining ready cycle. With all queues empty that is kNever, until noteEvent lowers
// it.
void VU1Interpreter::commitReadyPipelines() {
    if (cycle < nextEventCycle) return;
    commitReadyPipelineEntries();
    uint64_t next = kNever;
    auto take = [&next](bool valid, uint64_t ready) {
        if (valid && ready < next) next = ready;
    };
    for (const FlagEntry& e : flagPipe) take(e.valid, e.ready);
    take(qPending.valid, qPending.ready);
    for (const PEntry& e : pPending) take(e.valid, e.ready);
    for (const StoreEntry& e : storePipe) take(e.valid, e.ready);
    for (const VfWriteEntry& e : vfPipe) take(e.valid, e.ready);
    for (const ViWriteEntry& e : viPipe) take(e.valid, e.ready);
    for (const AccWriteEntry& e : accPipe) take(e.valid, e.ready);
    nextEventCycle = next;
}

bool VU1Interpreter::pipelinesPending() const {
    // An active kick counts as pending, so flushPipelines also runs the transfer to its end.
    if (qPending.valid || pPending[0].valid || pPending[1].valid || kick.active) return true;
    for (const FlagEntry& e : flagPipe) if (e.valid) return true;
    for (const StoreEntry& e : storePipe) if (e.valid) return true;
    for (const VfWriteEntry& e : vfPipe) if (e.valid) return true;
    for (const ViWriteEntry& e : viPipe) if (e.valid) return true;
    for (const AccWriteEntry& e : accPipe) if (e.valid) return true;
    return false;
}

void VU1Interpreter::advanceOneCycle() {
    ++cycle;
    state.cycle = cycle;
    // Commits come before the kick's step, so a store that becomes visible in this cycle is seen
    // by a quadword copied in the same cycle.
    commitReadyPipelines();
    progressXgkick();
}

void VU1Interpreter::advanceTo(uint64_t target) {
    while (cycle < target) advanceOneCycle();
}

void VU1Interpreter::flushPipelines() {
    while (pipelinesPending()) advanceOneCycle();
}

// ---- stalls ----

uint64_t VU1Interpreter::calculatePairReadyCycle(const DecodedInstructionPair& p) const {
    uint64_t a = cycle;
    for (const InstructionUsage* u : {&p.upperUsage, &p.lowerUsage}) {
        for (unsigned k = 0; k < u->vfReadCount; ++k) {
            for (unsigned l = 0; l < 4; ++l) {
                if (u->vfReads[k].lanes & (8u >> l)) a = std::max(a, vfReady[u->vfReads[k].reg][l]);
            }
        }
        for (unsigned i = 1; i < 16; ++i) {
            if (u->viReads & (1u << i)) a = std::max(a, viReady[i]);
        }
        for (unsigned l = 0; l < 4; ++l) {
            if (u->accReads & (8u >> l)) a = std::max(a, accReady[l]);
        }
    }
    const InstructionUsage& lo = p.lowerUsage;
    // This is one cycle before the previous EFU result commits, whereas waitP below waits for the
    // result itself.
    if (lo.issueClass == 4) a = std::max(a, efuBusyUntil);
    if (lo.issueClass == 3 && qPending.valid) a = std::max(a, qPending.ready);
    if (lo.waitP) {
        for (const PEntry& e : pPending) {
            if (e.valid) a = std::max(a, e.ready);
        }
    }
    // The end of a kick depends on its tags and is not known yet, so this asks for one more cycle.
    // The run loop calls again after each wait until the kick is done.
    if (lo.issueClass == 7 && kick.active) a = std::max(a, cycle + 1);
    return a;
}

// Fast timing charges stalls for VF reads alone, and none when the global switch is off. The
// values are already visible by then; vfReady still holds the full latencies from markPairWrites.
uint64_t VU1Interpreter::calculateVfReadyCycle(const DecodedInstructionPair& p) const {
    if (!vu1jit::g_vu1FmacStalls) return cycle;
    uint64_t a = cycle;
    for (const InstructionUsage* u : {&p.upperUsage, &p.lowerUsage}) {
        for (unsigned k = 0; k < u->vfReadCount; ++k) {
            for (unsigned l = 0; l < 4; ++l) {
                if (u->vfReads[k].lanes & (8u >> l)) a = std::max(a, vfReady[u->vfReads[k].reg][l]);
            }
        }
    }
    return a;
}

// Fast timing's replacement for VI, Q and P stalls: the results that the lower half depends on are
// made ready now and committed before it executes. Results it does not wait for keep their time.
void VU1Interpreter::completeFastTimingWaits(const DecodedInstructionPair& p) {
    bool any = false;
    for (ViWriteEntry& e : viPipe) {
        if (e.valid && e.ready > cycle && (p.lowerUsage.viReads & (1u << e.reg))) {
            e.ready = cycle;
            any = true;
        }
    }
    if ((p.lowerUsage.waitQ || p.lowerUsage.issueClass == 3) && qPending.valid) {
        qPending.ready = cycle;
        any = true;
    }
    if (p.lowerUsage.waitP || p.lowerUsage.issueClass == 4) {
        for (PEntry& e : pPending) {
            if (e.valid) {
                e.ready = cycle;
                any = true;
            }
        }
    }
    if (any) {
        // The ready cycles were moved earlier than nextEventCycle may say, so without this the
        // commit pass could return early. The pass then computes the right value again.
        nextEventCycle = 0;
        commitReadyPipelines();
    }
}

void VU1Interpreter::markPairWrites(const DecodedInstructionPair& p) {
    const uint64_t c = cycle;
    const InstructionUsage& lo = p.lowerUsage;
    const InstructionUsage& up = p.upperUsage;
    for (unsigned l = 0; l < 4; ++l) {
        // If both halves write the same VF register, executePair drops the lower write, so its
        // latency must not set the ready time.
        if (lo.vfWriteReg && lo.vfWriteReg != p.sharedDestReg && (lo.vfWriteLanes & (8u >> l))) {
            vfReady[lo.vfWriteReg][l] = c + lo.latency;
        }
        // Upper results are ready for readers after four cycles, accumulator lanes after one, so a
        // chain of accumulating instructions does not stall.
        if (up.vfWriteReg && (up.vfWriteLanes & (8u >> l))) vfReady[up.vfWriteReg][l] = c + 4;
        if (up.accWrites & (8u >> l)) accReady[l] = c + 1;
    }
    for (unsigned i = 1; i < 16; ++i) {
        // An instruction can write both a VF and a VI register, such as a load with increment, and
        // viLatency lets the VI result have a latency of its own.
        if (lo.viWrites & (1u << i)) viReady[i] = c + (lo.viLatency ? lo.viLatency : lo.latency);
    }
}

int32_t VU1Interpreter::readBranchVi(uint8_t reg) const {
    if (reg == 0) return 0;
    // If the previous pair changed VI3 from 5 to 4 and was marked viToBranch, a branch on VI3
    // compares with 5.
    if (branchViValid && reg == branchViReg) return branchViValue;
    return state.vi[reg];
}

// ---- execution ----

void VU1Interpreter::executePair(const DecodedInstructionPair& p) {
    currentUpper = p.upper;
    // The upper half runs on the shared float core; its flags come back in slot 0 of the scratch
    // context and go into this unit's own flag queue.
    vu1jit::Context& s = scratch;
    s.state = &state;
    s.cycle = 0;
    s.flagPending = 0;
    // FCSET changes this unit's shadow outside the shared core, so the scratch copy is refreshed
    // for each pair.
    s.clipShadow = clipShadow;
    vu1jit::Pair out{};
    if (!vu1jit::execUpper(s, out, p.upper)) {
        reportReservedInstruction(true, p.upper);
        return;
    }
    // The upper half's flags must be queued before the lower half runs, because FSSET and FCSET
    // look for them in the queue to cancel them.
    if (s.flagPending & 1u) {
        const vu1jit::FlagSlot& f = s.flagSlots[0];
        if (f.macValid) queueFmacFlags(f.mac, f.statusLow);
        if (f.clipValid) queueClip(f.clip);
    }
    vu1jit::Pair lower{};
    // Number of the lowest VI register that the lower half writes, or 0 for none. Reading
    // state.vi[0] below is then harmless.
    const uint8_t ui = [&] {
        for (unsigned i = 1; i < 16; ++i) {
            if (p.lowerUsage.viWrites & (1u << i)) return static_cast<uint8_t>(i);
        }
        return static_cast<uint8_t>(0);
    }();
    const int32_t oldVi = state.vi[ui];
    if (p.iBit) {
        state.i = floatOf(vu1jit::normBits(p.lower));
    } else {
        execLower(p.lower, state.pc, lower);
    }
    // Cleared after execLower, which may have read it, and before a new value is recorded below.
    // The old value thus lasts for exactly one following pair.
    branchViValid = false;
    if (out.upper.mask) queueVfWrite(out.upper.reg, out.upper.mask, out.upper.lanes, p.upperUsage.latency);
    // The upper half wins the whole register, not just its own lanes. If the upper writes lane 0
    // of VF5 and the lower lanes 1 to 3, the lower write is lost.
    if (lower.lower.mask && !(out.upper.mask && out.upper.reg == lower.lower.reg)) {
        queueVfWrite(lower.lower.reg, lower.lower.mask, lower.lower.lanes, p.lowerUsage.latency);
    }
    if (out.acc.mask) queueAccWrite(out.acc.mask, out.acc.lanes, 1);
    // execLower may have produced no integer result although the usage lists one, for instance
    // when a load has no data memory. Then nothing is queued and the branch value is not kept.
    if (ui != 0 && lower.integer.reg == ui) {
        queueViWrite(ui, static_cast<int32_t>(lower.integer.value),
                     p.lowerUsage.viLatency ? p.lowerUsage.viLatency : p.lowerUsage.latency);
        markPairWrites(p);
        if (p.lowerUsage.viToBranch) {
            branchViValid = true;
            branchViReg = ui;
            branchViValue = oldVi;
        }
    } else {
        markPairWrites(p);
    }
}

// Reads the committed state and returns register results in out, which executePair queues. Stores,
// flags, Q and P are queued from here; branches, R and kicks take effect directly.
void VU1Interpreter::execLower(uint32_t w, uint32_t pc, vu1jit::Pair& out) {
    // Both words change nothing. The second is a MOVE with all its register and lane fields zero.
    if (w == 0 || w == 0x8000033Cu) return;
    const uint32_t ft = (w >> 16) & 0x1Fu, fs = (w >> 11) & 0x1Fu;
    const uint32_t it = (w >> 16) & 0xFu, is = (w >> 11) & 0xFu, id = (w >> 6) & 0xFu;
    const uint8_t dest = static_cast<uint8_t>((w >> 21) & 0xFu);
    const unsigned fsf = (w >> 21) & 3u, ftf = (w >> 23) & 3u;
    // Shifting bit 10 up to the sign bit and back sign-extends the field: 0x7FF becomes -1.
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    // The same trick for bits 6 to 10: the right shift by 27 drops the low six bits, so a field of
    // 0x1F gives -1.
    const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
    // Bit 21 supplies bit 11 of the value, while bits 0 to 10 come from the low end of the word.
    const uint32_t imm12 = (((w >> 21) & 1u) << 11) | (w & 0x7FFu);
    const uint32_t imm15 = (((w >> 21) & 0xFu) << 11) | (w & 0x7FFu);
    const uint32_t imm24 = w & 0xFFFFFFu;
    const uint32_t mask = microAddressMask();
    // Branches count in 8-byte pairs from the pair after the branch. At pc 0x100 an offset of -2
    // gives 0x108 - 0x10 = 0xF8, then wraps to micro memory.
    const uint32_t rel = (pc + 8u + static_cast<uint32_t>(imm11 * 8)) & mask;
    auto vi = [this](uint32_t r) { return static_cast<uint32_t>(state.vi[r]); };
    auto setVi = [&out](uint32_t r, uint32_t v) {
        if (r) out.integer = {static_cast<uint8_t>(r), v};
    };
    auto setVf = [&out, dest](uint32_t r, const uint32_t lanes[4]) {
        if (r && dest) out.lower = {static_cast<uint8_t>(r), dest, {lanes[0], lanes[1], lanes[2], lanes[3]}};
    };
    // The mask needs dataSize to be a power of two. With 16 KiB, quadword 0x400 wraps to address
    // 0.
    auto address = [this](uint32_t quadword) { return (quadword * 16u) & (dataSize - 1u); };
    auto load = [&](uint32_t quadword, uint32_t q[4]) {
        std::memset(q, 0, 16);
        if (!data || dataSize < 16) return false;
        std::memcpy(q, data + address(quadword), 16);
        return true;
    };
    auto store = [&](uint32_t quadword, const uint32_t words[4]) {
        if (data && dataSize >= 16) queueStore(address(quadword), words, dest);
    };
    // The run loop uses up the delay of 1 right after this pair, so one more pair executes before
    // pc moves to the target.
    auto branch = [this](uint32_t target) {
        state.branchPending = 1;
        state.branchTarget = target & microAddressMask();
        state.branchDelay = 1;
    };
    auto ilw = [&](uint32_t quadword) {
        if (!data || dataSize < 16) return;
        // Takes the first lane chosen by dest, or lane 3 if none is, and reads the low 16 bits of
        // that word.
        unsigned word = 3;
        for (unsigned l = 0; l < 4; ++l) {
            if (dest & (8u >> l)) {
                word = l;
                break;
            }
        }
        uint16_t half;
        std::memcpy(&half, data + address(quadword) + 4 * word, 2);
        setVi(it, sext16(half));
    };
    // Arithmetic operands pass through norm. Moves, loads and stores use the raw bits and so keep
    // them unchanged.
    auto laneOf = [this](uint32_t r, unsigned l) { return norm(state.vf[r].f32[l]); };
    auto broadcast = [&](uint32_t v) {
        const uint32_t lanes[4] = {v, v, v, v};
        setVf(ft, lanes);
    };
    uint32_t q[4];
    const uint32_t opcode = w >> 25;
    switch (opcode) {
        case 0x00: if (load(imm11 + vi(is), q)) setVf(ft, q); return;
        case 0x01: store(imm11 + vi(it), state.vf[fs].u32); return;
        case 0x04: ilw(imm11 + vi(is)); return;
        case 0x05: {
            const uint32_t v = zext16(state.vi[it]);
            // The 16-bit value is zero-extended to a full word and goes to each lane chosen by
            // dest, so -1 is stored as 0x0000FFFF.
            const uint32_t words[4] = {v, v, v, v};
            store(imm11 + vi(is), words);
            return;
        }
        // The immediate is unsigned and the sum wraps at 16 bits: 0x7FFF + 1 gives -32768.
        case 0x08: setVi(it, sext16(vi(is) + imm15)); return;
        case 0x09: setVi(it, sext16(vi(is) - imm15)); return;
        // Flag tests read the committed state, not the shadow or the queue, so a CLIP is seen from
        // four cycles after its issue. The three clip tests always write VI1.
        case 0x10: setVi(1, ((state.clip ^ imm24) & 0xFFFFFFu) == 0 ? 1 : 0); return;
        case 0x11: queueFcset(imm24); return;
        case 0x12: setVi(1, (state.clip & imm24) != 0 ? 1 : 0); return;
        case 0x13: setVi(1, ((state.clip | imm24) & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0); return;
        case 0x14: setVi(it, imm12 == state.status ? 1 : 0); return;
        case 0x15: queueFsset(imm12); return;
        case 0x16: setVi(it, imm12 & state.status); return;
        case 0x17: setVi(it, (imm12 | state.status) & 0xFFFu); return;
        case 0x18: setVi(it, zext16(state.vi[is]) == state.mac ? 1 : 0); return;
        case 0x1A: setVi(it, vi(is) & state.mac & 0xFFFFu); return;
        case 0x1B: setVi(it, zext16(state.vi[is]) | state.mac); return;
        case 0x1C: setVi(it, state.clip & 0xFFFu); return;
        case 0x20: branch(rel); return;
        // The link value is the address after the delay slot, counted in pairs: from pc 0x100 it
        // is 0x110 / 8 = 0x22. The register jumps multiply by 8 to get the address back.
        case 0x21: branch(rel); setVi(it, (pc + 16u) / 8u); return;
        case 0x24: branch(is ? zext16(state.vi[is]) * 8u : 0u); return;
        case 0x25: branch(is ? zext16(state.vi[is]) * 8u : 0u); setVi(it, (pc + 16u) / 8u); return;
        // Conditional branches read their operands through readBranchVi, which can return the
        // value from before the previous pair; register jumps use state.vi.
        case 0x28:
            if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) ==
                static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(it)))) {
                branch(rel);
            }
            return;
        case 0x29:
            if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) !=
                static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(it)))) {
                branch(rel);
            }
            return;
        case 0x2C: if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) < 0) branch(rel); return;
        case 0x2D: if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) > 0) branch(rel); return;
        case 0x2E: if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) <= 0) branch(rel); return;
        case 0x2F: if (static_cast<int16_t>(readBranchVi(static_cast<uint8_t>(is))) >= 0) branch(rel); return;
        // Opcode 0x40 is decoded further by the low six bits, and the four values 0x3C to 0x3F
        // lead on to specialIndex.
        case 0x40: break;
        default: reportReservedInstruction(false, w); return;
    }
    switch (w & 0x3Fu) {
        case 0x30: setVi(id, sext16(vi(is) + vi(it))); return;
        case 0x31: setVi(id, sext16(vi(is) - vi(it))); return;
        case 0x32: setVi(it, sext16(zext16(state.vi[is]) + static_cast<uint32_t>(imm5))); return;
        case 0x34: setVi(id, sext16(vi(is) & vi(it))); return;
        case 0x35: setVi(id, sext16(vi(is) | vi(it))); return;
        case 0x3C: case 0x3D: case 0x3E: case 0x3F: break;
        default: reportReservedInstruction(false, w); return;
    }
    switch (specialIndex(w)) {
        case 0x30: setVf(ft, state.vf[fs].u32); return;
        case 0x31: {
            const uint32_t* v = state.vf[fs].u32;
            // Rotates by one lane: lane 0 receives lane 1, and lane 3 receives lane 0.
            const uint32_t r[4] = {v[1], v[2], v[3], v[0]};
            setVf(ft, r);
            return;
        }
        // Loads from the old address and increments afterwards. The VF and VI results go to
        // separate fields of out, so one instruction can return both.
        case 0x34: if (load(zext16(state.vi[is]), q)) setVf(ft, q); setVi(is, sext16(vi(is) + 1)); return;
        case 0x35: store(zext16(state.vi[it]), state.vf[fs].u32); setVi(it, sext16(vi(it) + 1)); return;
        case 0x36: {
            // Decrements first and uses the new value as the address. VI0 stays 0, so with it the
            // address is quadword 0 and not 0xFFFF.
            const uint32_t n = sext16(vi(is) - 1);
            if (is) setVi(is, n);
            if (load(is ? zext16(static_cast<int32_t>(n)) : 0u, q)) setVf(ft, q);
            return;
        }
        case 0x37: {
            const uint32_t n = sext16(vi(it) - 1);
            if (it) setVi(it, n);
            store(it ? zext16(static_cast<int32_t>(n)) : 0u, state.vf[fs].u32);
            return;
        }
        case 0x38: {
            const vu1jit::QResult r = vu1jit::fdivDiv(laneOf(fs, fsf), laneOf(ft, ftf));
            // The quotient and its flags become visible together seven cycles on; the reciprocal
            // square root below takes 13.
            queueQ(r.value, 7, r.status);
            return;
        }
        case 0x39: {
            const vu1jit::QResult r = vu1jit::fdivSqrt(laneOf(ft, ftf));
            queueQ(r.value, 7, r.status);
            return;
        }
        case 0x3A: {
            const vu1jit::QResult r = vu1jit::fdivRsqrt(laneOf(fs, fsf), laneOf(ft, ftf));
            queueQ(r.value, 13, r.status);
            return;
        }
        // Nothing is left to execute: waits for Q are settled before a pair issues, from its
        // decoded usage.
        case 0x3B: return;
        case 0x3C: setVi(it, sext16(state.vf[fs].u32[fsf])); return;
        case 0x3D: broadcast(sext16(zext16(state.vi[is]))); return;
        case 0x3E: ilw(zext16(state.vi[is])); return;
        case 0x3F: {
            const uint32_t v = zext16(state.vi[it]);
            const uint32_t words[4] = {v, v, v, v};
            store(zext16(state.vi[is]), words);
            return;
        }
        case 0x40: {
            const uint32_t x = state.r;
            // Shifts the 23-bit field left and feeds bit 4 xor bit 22 in at the bottom. From
            // 0x3F800010 bit 4 is 1 and bit 22 is 0, which gives 0x3F800021. The fixed upper bits
            // keep R a float from 1 up to, but not including, 2.
            state.r = 0x3F800000u | (((x << 1) ^ (((x >> 4) ^ (x >> 22)) & 1u)) & 0x007FFFFFu);
            broadcast(state.r);
            return;
        }
        case 0x41: broadcast(state.r); return;
        case 0x42: state.r = 0x3F800000u | (state.vf[fs].u32[fsf] & 0x007FFFFFu); return;
        case 0x43: state.r = 0x3F800000u | ((state.vf[fs].u32[fsf] ^ state.r) & 0x007FFFFFu); return;
        // Reads the committed P, so an EFU result still in the queue is not seen.
        case 0x64: broadcast(bitsOf(state.p)); return;
        case 0x68: setVi(it, state.top & 0x3FFu); return;
        case 0x69: setVi(it, state.itop & 0x3FFu); return;
        case 0x6C: startXgkick(zext16(state.vi[is])); return;
        default: break;
    }
    const uint32_t index = specialIndex(w);
    const float x = laneOf(fs, 0), y = laneOf(fs, 1), z = laneOf(fs, 2), v = laneOf(fs, fsf);
    float p = 0.0f;
    switch (index) {
        case 0x70: p = vu1jit::efuEsadd(x, y, z); break;
        case 0x71: p = vu1jit::efuErsadd(x, y, z); break;
        case 0x72: p = vu1jit::efuEleng(x, y, z); break;
        case 0x73: p = vu1jit::efuErleng(x, y, z); break;
        case 0x74: p = vu1jit::efuEatanRatio(x, y); break;
        case 0x75: p = vu1jit::efuEatanRatio(x, z); break;
        case 0x76: p = vu1jit::efuEsum(x, y, z, laneOf(fs, 3)); break;
        case 0x77: p = vu1jit::efuErsqrt(v); break;
        case 0x78: p = vu1jit::efuEsqrt(v); break;
        case 0x79: p = vu1jit::efuEsin(v); break;
        case 0x7A: p = vu1jit::efuErcpr(v); break;
        case 0x7B: return;
        case 0x7C: p = vu1jit::efuEatan(v); break;
        case 0x7D: p = vu1jit::efuEexp(v); break;
        default: reportReservedInstruction(false, w); return;
    }
    // The reserved and waiting cases have returned by now, so each index that arrives here has
    // computed a P value.
    queueP(p, vu1jit::fdivEfuLatency(index));
}

// ---- run loop ----

void VU1Interpreter::execute(uint8_t* code, uint32_t codeSize, uint8_t* d, uint32_t dSize, GS& g, PS2Memory* m,
                             uint32_t pc, uint32_t top, uint32_t itop, uint32_t budget) {
    // Drops what an earlier program left in the queues. The fields set below describe the new
    // start; of the registers, just VF0 is written here.
    resetScheduler();
    state.ebitPending = state.stopPending = state.dBitStop = state.tBitStop = 0;
    state.branchPending = 0;
    state.branchTarget = state.branchDelay = 0;
    state.pc = pc & microAddressMask();
    state.top = top;
    state.itop = itop;
    state.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    if (unit == Unit::VU1) {
        const uint64_t hash = recordVu1Program(code, codeSize, m, state.pc);
        // Taken before the first pair runs, so the file holds the entry state. A hash of 0 means
        // no vector is written.
        if (hash && d) recordVu1Vector(hash, state.pc, state, d, dSize);
        if (traceVu1Event()) std::fprintf(stderr, "[vu1] start pc=0x%x top=0x%x itop=0x%x\n", pc, top, itop);
    }
    run(code, codeSize, d, dSize, g, m, budget);
}

void VU1Interpreter::resume(uint8_t* code, uint32_t codeSize, uint8_t* d, uint32_t dSize, GS& g, PS2Memory* m,
                            uint32_t top, uint32_t itop, uint32_t budget) {
    state.top = top;
    state.itop = itop;
    // Only the stop reports are cleared. A pending branch, E-bit or delayed stop survives, so a
    // program cut off between such a pair and its delay slot goes on correctly.
    state.dBitStop = state.tBitStop = 0;
    run(code, codeSize, d, dSize, g, m, budget);
}

// Issues pairs until the program ends, the budget is spent, the unit halts or pc leaves the code.
// Only a program end drains the queues; the other exits leave them for a later resume.
void VU1Interpreter::run(uint8_t* code, uint32_t codeSize, uint8_t* d, uint32_t dSize, GS& g, PS2Memory* m,
                         uint32_t budget) {
    data = d;
    dataSize = dSize;
    gs = &g;
    memory = m;
    vu1jit::RoundingScope rounding;
    const uint64_t s = cycle;
    // The budget is in cycles counted from this call, and stall cycles use it up too.
    const uint64_t end = s + budget;
    bool ended = false;
    while (cycle < end) {
        if (halted) break;
        commitReadyPipelines();
        if (state.pc + 8 > codeSize) break;
        const DecodedInstructionPair pair = getDecodedInstructionPairForPc(code, codeSize, m, state.pc);
        if (pair.upperUsage.reserved) {
            reportReservedInstruction(true, pair.upper);
            break;
        }
        if (pair.lowerUsage.reserved) {
            reportReservedInstruction(false, pair.lower);
            break;
        }
        uint64_t ready;
        if (fastTiming) {
            completeFastTimingWaits(pair);
            ready = calculateVfReadyCycle(pair);
        } else {
            ready = calculatePairReadyCycle(pair);
        }
        bool outOfBudget = false;
        // The wait is computed again after each advance, since a pair held by a kick learns its
        // ready time one cycle at a time. If the wait reaches the end of the budget, the rest is
        // spent and the pair stays unissued, with pc still on it for resume.
        while (cycle < ready) {
            if (ready >= end) {
                advanceTo(end);
                outOfBudget = true;
                break;
            }
            advanceTo(ready);
            ready = fastTiming ? calculateVfReadyCycle(pair) : calculatePairReadyCycle(pair);
        }
        if (outOfBudget) break;
        executePair(pair);
        // Restores the constant registers after each pair, before the trace reads them.
        state.vi[0] = 0;
        state.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
        traceStep(pair, s);
        state.pc += 8;
        if (state.pc >= codeSize) state.pc = 0;
        // A branch at 0x100 sets the delay to 1, which this step lowers to 0 as pc becomes 0x108.
        // After the pair at 0x108 the delay is 0, and pc takes the target.
        if (state.branchPending) {
            if (state.branchDelay != 0) {
                --state.branchDelay;
            } else {
                state.pc = state.branchTarget & microAddressMask();
                state.branchPending = 0;
            }
        }
        const bool dStop = pair.dBit && state.dBitEnable, tStop = pair.tBit && state.tBitEnable;
        const bool requested = dStop || tStop;
        // The flags tested here were set by the previous pair, so the pair just executed was the
        // delay slot. Testing before setting is what gives each E-bit pair one successor.
        if (state.stopPending) {
            state.dBitStop = pendingDStop;
            state.tBitStop = pendingTStop;
            ended = true;
            break;
        }
        if (state.ebitPending) {
            ended = true;
            break;
        }
        // A D or T stop takes effect right after its own pair, except for class 6, which lets the
        // following pair run first.
        if (requested && pair.lowerUsage.issueClass != 6) {
            state.dBitStop = dStop;
            state.tBitStop = tStop;
            ended = true;
            break;
        }
        // An E-bit takes precedence over a delayed stop in the same pair; the program then ends
        // without reporting D or T.
        if (pair.eBit) {
            state.ebitPending = 1;
        } else if (requested) {
            pendingDStop = dStop;
            pendingTStop = tStop;
            state.stopPending = 1;
        }
        advanceOneCycle();
    }
    if (ended) {
        // Pays for the last pair, whose break skipped the advance in the loop. The statistics are
        // taken before the flush, so cycles spent draining the queues are not counted. The flush
        // then makes every result visible and delivers an active kick before the caller looks at
        // the state.
        advanceOneCycle();
        if (unit == Unit::VU1) ps2Vu1RecordRunStats(true, cycle - s);
        flushPipelines();
        pendingDStop = pendingTStop = 0;
        state.ebitPending = state.stopPending = 0;
    } else if (unit == Unit::VU1) {
        ps2Vu1RecordRunStats(false, cycle - s);
    }
    state.cycle = cycle;
}

// ---- traces and dumps ----

void VU1Interpreter::traceStep(const DecodedInstructionPair& pair, uint64_t runStart) const {
    static const uint64_t traceSteps = kivo::env::number("KIVO_TRACE_VU1_STEPS", 0);
    static const uint64_t traceAt = kivo::env::number("KIVO_TRACE_VU1_AT", 0xFFFFFFFFu);
    // Called after the pair has executed but before its queued results commit and before pc moves,
    // so the line shows the pair's own pc with the register values it started from.
    if (traceSteps != 0 && cycle - runStart < traceSteps) {
        std::fprintf(stderr, "[vu1:step] %s pc=%04x cyc=%llu up=%08x lo=%08x mac=%04x st=%03x clip=%06x vi:",
                     fastTiming ? "fast" : "acc ", state.pc, static_cast<unsigned long long>(cycle), pair.upper,
                     pair.lower, state.mac, state.status, state.clip);
        for (int i = 1; i < 16; ++i) std::fprintf(stderr, " %x", static_cast<uint16_t>(state.vi[i]));
        std::fputc('\n', stderr);
    }
    // The default is no reachable micro address, so nothing is printed unless the variable is set.
    if (state.pc == traceAt) {
        std::fprintf(stderr, "[vu1:at] %s pc=%04x q=%g p=%g", fastTiming ? "fast" : "acc ", state.pc,
                     static_cast<double>(state.q), static_cast<double>(state.p));
        for (int r = 1; r < 32; ++r) {
            std::fprintf(stderr, " vf%d=%g,%g,%g,%g", r, static_cast<double>(state.vf[r].f32[0]),
                         static_cast<double>(state.vf[r].f32[1]), static_cast<double>(state.vf[r].f32[2]),
                         static_cast<double>(state.vf[r].f32[3]));
        }
        std::fputc('\n', stderr);
    }
}

void VU1Interpreter::dumpVu1State(const char* suffix) const {
    static const std::optional<std::string> prefix = kivo::env::get("KIVO_DUMP_VU1");
    // Without a prefix, bound memory or data this does nothing, so callers need not check first.
    // The data image comes from the running program's memory, the code image from PS2Memory.
    if (!prefix || !memory || !data || !memory->vu1Code) return;
    const std::string name = *prefix + suffix;
    if (std::FILE* f = std::fopen((name + ".code").c_str(), "wb")) {
        std::fwrite(memory->vu1Code, 1, PS2Memory::kVu1MemorySize, f);
        std::fclose(f);
    }
    if (std::FILE* f = std::fopen((name + ".data").c_str(), "wb")) {
        std::fwrite(data, 1, dataSize, f);
        std::fclose(f);
    }
    std::fprintf(stderr, "[vu1] dump%s pc=0x%x top=0x%x itop=0x%x vi:", suffix, state.pc, state.top, state.itop);
    for (int i = 0; i < 16; ++i) std::fprintf(stderr, " %x", static_cast<uint32_t>(state.vi[i]));
    std::fputc('\n', stderr);
}

// ---- XGKICK ----

void VU1Interpreter::startXgkick(uint32_t address) {
    static const uint64_t dumpAt = kivo::env::number("KIVO_DUMP_VU1_AT", 0);
    static uint64_t xgkickCount = 0;
    static bool dumpedOutOfRange = false;
    // Kicks are counted only while the variable is set, across all interpreter objects, and the
    // first one is number 1.
    if (dumpAt != 0 && ++xgkickCount == dumpAt) dumpVu1State(".at");
    // Dumps once per process for a kick address outside data memory; with 16 KiB that is quadword
    // 0x400 and up. The kick itself still proceeds with a wrapped address.
    if (!dumpedOutOfRange && static_cast<uint64_t>(address) * 16 >= dataSize) {
        dumpedOutOfRange = true;
        dumpVu1State("");
    }
    if (!data || dataSize < 16) return;
    if (traceVu1Event()) {
        uint64_t tag = 0;
        for (unsigned i = 0; i < 8; ++i) tag |= static_cast<uint64_t>(data[(address * 16u + i) % dataSize]) << (8 * i);
        std::fprintf(stderr, "[vu1] xgkick pc=0x%x qw=0x%x tag=0x%llx nloop=%u eop=%u flg=%u nreg=%u\n", state.pc,
                     address, static_cast<unsigned long long>(tag), static_cast<unsigned>(tag & 0x7FFF),
                     static_cast<unsigned>((tag >> 15) & 1), static_cast<unsigned>((tag >> 58) & 3),
                     static_cast<unsigned>((tag >> 60) & 0xF));
    }
    // Fast timing does not stall for a kick in progress, so the earlier one is completed here
    // before its buffer and state are cleared. In accurate timing the class 7 wait has already
    // seen it end.
    if (fastTiming) {
        while (kick.active) progressXgkick();
    }
    std::fill(kickBuffer.begin(), kickBuffer.end(), 0);
    kick = {};
    kick.active = true;
    // One credit in advance lets the first quadword go in the very next cycle; after that one
    // follows every second cycle.
    kick.credit = 1;
    kick.startCycle = cycle;
    kick.start = (address * 16u) % dataSize;
    // Saved now because the packet is delivered some cycles later, when state.pc belongs to
    // another pair.
    kick.pc = state.pc;
}

void VU1Interpreter::progressXgkick() {
    if (!kick.active || !data) return;
    kick.credit += 1;
    while (kick.credit >= 2 && kick.active) {
        kick.credit -= 2;
        const uint32_t off = kick.copied;
        // The last quadword that fits starts at 65520 and fills the buffer to 65536.
        if (off > 65520u) {
            reportReservedInstruction(false, 0xFFFFFFFBu);
            kick.active = false;
            return;
        }
        // Data memory is read as the transfer goes along, so a program can still change quadwords
        // that have not been copied yet. The modulo lets a packet run past the end of memory and
        // go on at address 0.
        for (uint32_t i = 0; i < 16; ++i) kickBuffer[off + i] = data[(kick.start + off + i) % dataSize];
        kick.copied = off + 16;
        if (kick.tagEnd == 0) {
            uint64_t tag;
            std::memcpy(&tag, kickBuffer.data() + off, 8);
            const uint32_t extent = vu1jit::gifPacketBytes(tag);
            // Checked before tagEnd is set, so the end of the tag's data cannot lie beyond the
            // buffer.
            if (extent > 65536u - off) {
                reportReservedInstruction(false, 0xFFFFFFFBu);
                kick.active = false;
                return;
            }
            kick.tagEnd = off + extent;
            kick.tagEop = (tag & 0x8000u) != 0;
            // The size is known only once the tag with EOP has been read, as earlier tags just
            // lead to another tag.
            if (kick.tagEop) kick.packetSize = kick.tagEnd;
        }
        // A tag at offset 0 with an extent of 48 and no EOP is done after three quadwords. tagEnd
        // then returns to 0, and the quadword at offset 48 is read as the next tag.
        if (kick.copied >= kick.tagEnd) {
            if (kick.tagEop) {
                finishXgkick();
            } else {
                kick.tagEnd = 0;
            }
        }
    }
}

void VU1Interpreter::finishXgkick() {
    if (kick.active && !suppressGifOutput) {
        // As the translated core does: the last kick is published before its packet reaches the GS, so
        // the packet's capture line names it.
        g_vu1LastKickSource.store(kick.start / 16, std::memory_order_relaxed);
        g_vu1LastKickPc.store(kick.pc, std::memory_order_relaxed);
        g_vu1LastKickTop.store(state.top, std::memory_order_relaxed);
        // The packet goes through the memory's GIF path when there is one, and straight to the GS
        // otherwise. The call comes before the kick is marked inactive.
        if (memory) {
            memory->submitGifPacket(GifPathId::Path1, kickBuffer.data(), kick.packetSize, true, false);
        } else if (gs) {
            gs->processGIFPacket(kickBuffer.data(), kick.packetSize, 1);
        }
    }
    kick.active = false;
}

// Logs and halts but unwinds nothing: what the pair has already queued stays queued. It also
// serves full queues and oversized kicks, where word is a marker instead of an instruction.
void VU1Interpreter::reportReservedInstruction(bool upper, uint32_t word) {
    char line[160];
    std::snprintf(line, sizeof(line), "[VU%c reserved %s] cycle=%llu pc=0x%x instruction=0x%x\n",
                  unit == Unit::VU1 ? '1' : '0', upper ? "upper" : "lower", static_cast<unsigned long long>(cycle),
                  state.pc, word);
    std::fputs(line, stderr);
    ps2_log::append_runtime_log_text(line);
    halted = true;
}
