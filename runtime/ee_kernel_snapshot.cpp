// The published copy of the kernel state that diagnostics on other host threads read, and the two
// optional measurements of the scheduler: the guest pc sampling profile and the host wait statistics.
#include "runtime/ee_scheduler.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "runtime/ps2_env.h"

namespace {

// One millisecond of EE time: kernel-call-heavy code must not pay for a full copy on every call.
constexpr uint64_t kSnapshotInterval = 0x48000;
// At 0x2000 (8192) cycles per sample, one snapshot interval of 0x48000 cycles holds 36 samples.
constexpr uint64_t kProfileSampleCycles = 0x2000;

// The registers come from the innermost invocation when there is one, while entry, stack and gpReg
// come from the thread record, so gp and gpReg can differ while a nested call runs.
EeThreadSnapshot describe(const GuestThread& t) {
    EeThreadSnapshot s;
    const R5900Context& c = t.invocations.empty() ? t.context : t.invocations.back().context;
    s.id = t.id;
    s.pc = c.pc;
    s.ra = c.gpr[31].u32[0];
    s.sp = c.gpr[29].u32[0];
    s.gp = c.gpr[28].u32[0];
    s.entry = t.entry;
    s.stack = t.stack;
    s.stackSize = t.stackSize;
    s.gpReg = t.gp;
    s.initPriority = t.initialPriority;
    s.currentPriority = t.currentPriority;
    s.status = t.status;
    s.waitReason = t.wait.reason;
    s.waitObject = static_cast<uint32_t>(EeScheduler::waitObjectId(t.wait));
    s.suspendCount = t.suspendCount;
    s.wakeupCount = t.wakeupCount;
    s.invocationDepth = static_cast<uint32_t>(t.invocations.size());
    return s;
}

}  // namespace

// ---- Snapshots ----------------------------------------------------------------------------------

void EeScheduler::publishSnapshot() {
    // The >= test must come before the subtraction: the counter is unsigned, and one that was set
    // back would wrap to a huge distance. With a build at cycle 1000000, a publish at 1294911 just
    // marks the copy stale and one at 1294912 builds again.
    if (snapshotBuilt && cycles.eeCycles >= snapshotCycle && cycles.eeCycles - snapshotCycle < kSnapshotInterval) {
        snapshotDirty = true;
        return;
    }
    buildSnapshot();
}

void EeScheduler::flushSnapshot() {
    // Ignores the interval, so a stale copy is brought up to date even when the last build was a
    // moment ago.
    if (snapshotDirty) buildSnapshot();
}

void EeScheduler::buildSnapshot() {
    snapshotDirty = false;
    snapshotBuilt = true;
    snapshotCycle = cycles.eeCycles;

    // Gathered without the lock: the scheduler's state belongs to this thread. Readers only ever wait
    // for the swap below.
    EeKernelSnapshot next;
    // reset() leaves this count alone, so the sequence keeps rising across resets and a reader can
    // tell two builds apart.
    next.sequence = ++snapshotBuilds;
    next.cycle = cycles.eeCycles;
    next.sliceEnd = cycles.sliceEnd();
    next.nextDeadline = cycles.nextDeadline();
    next.currentThread = currentId;
    next.threads.reserve(threads.size());
    for (const auto& [id, t] : threads) {
        if (id >= 0) next.threads.push_back(describe(t));
    }
    if (kernelHooks.snapshotKernelObjects) kernelHooks.snapshotKernelObjects(next.semaphores, next.eventFlags);
    const auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
    // The thread table is an unordered map, so without the sort the order could change from one
    // snapshot to the next.
    std::sort(next.threads.begin(), next.threads.end(), byId);
    std::sort(next.semaphores.begin(), next.semaphores.end(), byId);
    std::sort(next.eventFlags.begin(), next.eventFlags.end(), byId);

    std::lock_guard<std::mutex> lock(snapshotMutex);
    // The swap keeps the locked part short. The previous snapshot ends up in next, which was
    // declared before the lock and so is freed after the mutex is released.
    std::swap(published, next);
}

EeKernelSnapshot EeScheduler::snapshot() const {
    // The returned copy is made while the lock is held, so a reader never sees half of a swap.
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return published;
}

// ---- Profile ------------------------------------------------------------------------------------

EeProfile& eeProfile() {
    static EeProfile profile = [] {
        EeProfile p;
        p.enabled = kivo::env::get("KIVO_EE_PROFILE").has_value();
        return p;
    }();
    return profile;
}

void EeScheduler::sampleProfile() {
    EeProfile& profile = eeProfile();
    if (!profile.enabled) return;
    while (cycles.eeCycles >= profile.nextSampleCycle) {
        // The next sample is set from the present counter, not from the old target, so the body
        // runs once per call. With the counter at 0x10000 and a target of 0x4000, one sample is
        // taken and the target becomes 0x12000; the skipped periods are not made up.
        profile.nextSampleCycle = cycles.eeCycles + kProfileSampleCycles;
        const R5900Context* c = currentContext();
        // Dropping the low four bits groups pcs into 16-byte blocks: 0x100038 counts as 0x100030.
        // Time with no current thread is counted under pc 0.
        const uint64_t pc = c != nullptr ? (c->pc & ~0xFu) : 0;
        // The id goes in as its 32-bit pattern, and the dump casts it back to a signed value, so
        // negative invocation thread ids survive the round trip.
        const uint64_t key = (uint64_t{static_cast<uint32_t>(currentId)} << 32) | pc;
        ++profile.counts[key];
        ++profile.samples;
    }
}

void ps2EeProfileDump(uint64_t vsync) {
    EeProfile& profile = eeProfile();
    if (!profile.enabled || profile.samples == 0) return;
    static const uint64_t period = [] {
        const uint64_t n = kivo::env::number("KIVO_EE_PROFILE", 1);
        // Zero would make the modulo below divide by zero, so it counts as 1, a report at every
        // vblank.
        return n == 0 ? uint64_t{1} : n;
    }();
    if (vsync % period != 0) return;

    std::vector<std::pair<uint64_t, uint32_t>> entries(profile.counts.begin(), profile.counts.end());
    // Highest counts first, as the line shows at most 16 entries.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::ostringstream line;
    line << "[ee-profile] vsync=" << vsync << " samples=" << profile.samples;
    const std::size_t shown = std::min<std::size_t>(entries.size(), 16);
    for (std::size_t i = 0; i < shown; ++i) {
        const int32_t thread = static_cast<int32_t>(entries[i].first >> 32);
        const uint32_t pc = static_cast<uint32_t>(entries[i].first);
        // The switch back to decimal matters for the next thread id. The percentage is computed in
        // 64 bits and rounded down, so 2 samples of 3 print as 66%.
        line << " t" << thread << ":0x" << std::hex << pc << std::dec << '='
             << (uint64_t{entries[i].second} * 100 / profile.samples) << '%';
    }
    line << '\n';
    std::cerr << line.str() << std::flush;
    // The next sample cycle is kept, so sampling goes on at its own pace while the counts start
    // afresh.
    profile.counts.clear();
    profile.samples = 0;
}

// ---- Wait statistics ----------------------------------------------------------------------------

EeWaitStats& waitStats() {
    static EeWaitStats stats;
    // The atomics make EeWaitStats impossible to copy or move, so it can't be built in a lambda
    // and returned as the profile is. This second static runs the environment read once instead.
    static const bool read = [] {
        stats.enabled = kivo::env::get("KIVO_TRACE_WAITS").has_value();
        return true;
    }();
    (void)read;
    return stats;
}

void noteWait(bool pacing, std::chrono::steady_clock::time_point start) {
    EeWaitStats& stats = waitStats();
    const auto now = std::chrono::steady_clock::now();
    const uint64_t d = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
    if (pacing) {
        stats.pacingNs.fetch_add(d);
        stats.pacingWaits.fetch_add(1);
    } else {
        stats.idleNs.fetch_add(d);
        stats.idleWaits.fetch_add(1);
    }
    // A zero time point means that no interval has begun. The first wait starts it and, with an
    // elapsed time of zero, returns below.
    if (stats.lastReport == std::chrono::steady_clock::time_point{}) stats.lastReport = now;
    const auto elapsed = now - stats.lastReport;
    if (elapsed <= std::chrono::nanoseconds(4999999999)) return;
    stats.lastReport = now;
    // exchange reads and clears in one step, so an addition from another thread lands in this
    // report or the next. Dividing the sum, not the single waits, lets many waits shorter than a
    // millisecond add up.
    const uint64_t pacingMs = stats.pacingNs.exchange(0) / 1000000;
    const uint64_t pacingCount = stats.pacingWaits.exchange(0);
    const uint64_t idleMs = stats.idleNs.exchange(0) / 1000000;
    const uint64_t idleCount = stats.idleWaits.exchange(0);
    std::ostringstream line;
    // Reports are made at the end of a wait, so the interval can be longer than five seconds; the
    // real length is printed.
    line << "[ee:wait] of " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
         << " ms: pacing " << pacingMs << " ms (" << pacingCount << "x), idle " << idleMs << " ms (" << idleCount
         << "x)\n";
    std::cerr << line.str() << std::flush;
}
