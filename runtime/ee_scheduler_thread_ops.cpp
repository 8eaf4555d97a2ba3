// The thread operations behind the guest's thread kernel calls: deletion and termination, suspension,
// priorities and the ready-queue rotation, sleep and wakeup, and the release of a wait. Results are
// the console kernel's codes; every change ends with a snapshot publish.
#include "runtime/ee_scheduler.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// A suspended waiter still counts as waiting, so wakeupThread and releaseWait can end its wait
// while it stays suspended.
bool isWaiting(GuestThreadStatus status) {
    return status == GuestThreadStatus::Waiting || status == GuestThreadStatus::WaitingSuspended;
}

// The subtraction and the unsigned cast fold both bounds into one test: 1 gives 0 and 127 gives
// 126, which pass, while 0 wraps to 0xFFFFFFFF and 128 gives 127, which fail.
bool priorityOutOfRange(int32_t priority) { return static_cast<uint32_t>(priority - 1) > 126u; }

}  // namespace

// Only a dormant thread can be deleted. Nothing is freed here: a nonzero stackToFree hands the
// owned stack to the caller, and it stays 0 on every error.
int32_t EeScheduler::deleteThread(int32_t id, uint32_t& stackToFree) {
    stackToFree = 0;
    if (id < 2) return ee_result::kIllegalThreadId;
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->status != GuestThreadStatus::Dormant) return ee_result::kThreadNotDormant;
    // Must be read before eraseThread, which destroys the record t points to.
    if (t->stackOwned) stackToFree = t->stack;
    eraseThread(id);
    publishSnapshot();
    return 0;
}

// Unlike deletion this keeps the record, so the id stays valid and startThread can run it again.
// The calling thread can't end itself this way; that path is exitCurrent.
int32_t EeScheduler::terminateThread(int32_t id, uint32_t& stackToFree, bool) {
    stackToFree = 0;
    if (id == 0 || id == currentId) return ee_result::kIllegalThreadId;
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->status == GuestThreadStatus::Dormant) return ee_result::kThreadDormant;
    if (t->stackOwned) {
        // The kernel call frees it and clears the stack address, so a restart allocates afresh.
        stackToFree = t->stack;
        t->stackOwned = false;
    }
    makeDormant(*t);
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::suspendThread(int32_t id, bool fromInterrupt) {
    GuestThread* t = id == 0 ? current : thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->status == GuestThreadStatus::Dormant) return ee_result::kThreadDormant;
    // Suspensions nest. A thread that is already suspended falls to the default case, where only
    // this count grows.
    ++t->suspendCount;
    switch (t->status) {
        case GuestThreadStatus::Ready:
            // Has to come before the status change, because removeReady does nothing unless the
            // status is still Ready.
            removeReady(*t);
            t->status = GuestThreadStatus::Suspended;
            break;
        case GuestThreadStatus::Waiting:
            // The wait record stays in place, so the wait can still end meanwhile; makeReady then
            // sees the count and leaves the thread Suspended.
            t->status = GuestThreadStatus::WaitingSuspended;
            break;
        case GuestThreadStatus::Running:
            t->status = GuestThreadStatus::Suspended;
            if (t == current) clearCurrent();
            preemptPending = true;
            break;
        default:
            break;
    }
    if (fromInterrupt && inHandler) preemptPending = true;
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::resumeThread(int32_t id, bool fromInterrupt) {
    if (id == 0) return ee_result::kIllegalThreadId;
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->suspendCount == 0) return ee_result::kThreadNotSuspended;
    // A thread suspended twice needs two resumes: the first takes the count from 2 to 1 and leaves
    // the status alone.
    if (--t->suspendCount > 0) return 0;
    if (t->status == GuestThreadStatus::WaitingSuspended) {
        // The wait has not ended yet, so the thread goes back to plain waiting and not into a
        // ready queue.
        t->status = GuestThreadStatus::Waiting;
    } else if (t->status == GuestThreadStatus::Suspended) {
        enqueueReady(*t, false);
        requestPreemptionIfHigher(*t, fromInterrupt);
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::changePriority(int32_t id, int32_t priority, bool fromInterrupt, int32_t& oldPriority) {
    if (priorityOutOfRange(priority)) return ee_result::kIllegalPriority;
    GuestThread* t = id == 0 ? current : thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    oldPriority = t->currentPriority;
    if (t->status == GuestThreadStatus::Ready) {
        // removeReady finds the queue through currentPriority, so the id must leave before the
        // priority changes; otherwise it would be searched for in the wrong queue and stay behind
        // in the old one.
        removeReady(*t);
        t->currentPriority = priority;
        enqueueReady(*t, false);
        requestPreemptionIfHigher(*t, fromInterrupt);
    } else {
        t->currentPriority = priority;
        // Asking about priority - 1 leaves out equals: with a new priority of 50 the question is
        // about 49, so a ready thread at 50 does not preempt. A waiting or suspended thread needs
        // no more than the field, which enqueueReady reads later.
        if (t->status == GuestThreadStatus::Running && hasReadyAtOrAbovePriority(priority - 1)) preemptPending = true;
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::rotateReadyQueue(int32_t priority, bool) {
    // Zero stands for the running thread's own priority; with no thread running it stays 0 and
    // selects queue 0.
    if (priority == 0) priority = current != nullptr ? current->currentPriority : 0;
    if (static_cast<uint32_t>(priority) > 127u) return ee_result::kIllegalPriority;
    std::deque<int32_t>& queue = readyQueues[static_cast<std::size_t>(priority)];
    // The running thread is not in its queue, so rotating its own priority means putting it at the
    // tail and giving up the processor. With no other thread ready there, it simply keeps running.
    if (current != nullptr && current->currentPriority == priority) {
        if (!queue.empty()) {
            // The console's kernel spends time here; without the charge a thread that yields in a loop
            // would never let the clock reach a deadline.
            cycles.charge(1000);
            if (cycles.deferredCycles() > kDeferredThreshold || s_eeProfiling) accountedCyclesSlow();
            // Uses current, so it has to precede clearCurrent.
            enqueueReady(*current, false);
            preemptPending = true;
            clearCurrent();
        }
    } else if (queue.size() >= 2) {
        // Moves the head to the tail, so 5, 6, 7 becomes 6, 7, 5. With fewer than two entries the
        // order could not change.
        queue.push_back(queue.front());
        queue.pop_front();
    }
    publishSnapshot();
    return 0;
}

void EeScheduler::sleepCurrent() {
    if (current == nullptr) throw std::logic_error("EeScheduler::sleepCurrent without a current guest thread");
    GuestThread& t = *current;
    // A wakeup that came early is used up here and the call returns without blocking.
    if (t.wakeupCount > 0) {
        --t.wakeupCount;
        if (config.traceSched) traceSched("sleep", "consumed pending wakeup, left=" + std::to_string(t.wakeupCount));
        R5900Context& c = *currentContext();
        // Register 2 carries the call's result; both 64-bit halves are cleared so nothing stale
        // remains in the upper one.
        c.gpr[2].u64[0] = 0;
        c.gpr[2].u64[1] = 0;
        publishSnapshot();
        return;
    }
    if (config.traceSched) traceSched("sleep", "block");
    // Nothing with a destructor may be alive at the throw: a frame with a cleanup makes the unwind stop
    // there and resume, which costs about as much as the rest of a thread switch.
    t.wait.reason = EeWaitReason::Sleep;
    t.wait.object = std::monostate{};
    t.wait.completion = nullptr;
    parkCurrent();
}

int32_t EeScheduler::wakeupThread(int32_t id, bool fromInterrupt) {
    if (id == 0 || id == currentId) return ee_result::kIllegalThreadId;
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->status == GuestThreadStatus::Dormant) return ee_result::kThreadDormant;
    // A thread waiting on anything but sleep is not disturbed: the wakeup is counted instead, and
    // three such wakeups let its next three sleeps return at once.
    if (isWaiting(t->status) && t->wait.reason == EeWaitReason::Sleep) {
        if (config.traceSched) traceSched("wakeup", "target=" + std::to_string(id) + " -> ready");
        makeReady(*t, 0, fromInterrupt);
    } else {
        ++t->wakeupCount;
        if (config.traceSched) {
            traceSched("wakeup", "target=" + std::to_string(id) + " not sleeping, pending=" +
                                     std::to_string(t->wakeupCount));
        }
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::cancelWakeup(int32_t id) {
    GuestThread* t = id == 0 ? current : thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    // Saved before the reset because the count of dropped wakeups is the return value.
    const int32_t pending = static_cast<int32_t>(t->wakeupCount);
    t->wakeupCount = 0;
    publishSnapshot();
    return pending;
}

int32_t EeScheduler::releaseWait(int32_t id, bool fromInterrupt) {
    if (id == 0) return ee_result::kIllegalThreadId;
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (!isWaiting(t->status)) return ee_result::kThreadNotWaiting;
    // The wait's completion goes with the wait and never runs: the thread resumes with the release code.
    removeFromWaitObject(*t);
    // Runs after removeFromWaitObject has reset the wait, so the completion moved into
    // resumeCompletion is empty. A suspended thread gets the release code too but stays off the
    // ready queue.
    makeReady(*t, ee_result::kWaitReleased, fromInterrupt);
    publishSnapshot();
    return 0;
}

// Updates the record only; the thread's registers are untouched, and stackOwned keeps its value.
void EeScheduler::setupCurrentThread(uint32_t stack, uint32_t stackSize, uint32_t gp) {
    if (current == nullptr) return;
    current->stack = stack;
    current->stackSize = stackSize;
    current->gp = gp;
    publishSnapshot();
}

// Scans every record, dormant ones included, so an offset counts as held until its record is
// erased or given another offset.
bool EeScheduler::tlsOffsetHeld(uint32_t offset) const {
    return std::any_of(threads.begin(), threads.end(), [&](const auto& entry) { return entry.second.tlsOffset == offset; });
}

std::vector<int32_t> EeScheduler::threadIds() const {
    std::vector<int32_t> ids;
    ids.reserve(threads.size());
    for (const auto& [id, t] : threads) ids.push_back(id);
    // Ascending order whatever order the container yields; the negative ids from
    // acquireInvocationThread come first.
    std::sort(ids.begin(), ids.end());
    return ids;
}
