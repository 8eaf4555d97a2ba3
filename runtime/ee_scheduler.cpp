// The scheduler's construction, reset and executor loop, its accessors and the debug words it keeps
// pointing at the guest code that runs.
#include "runtime/ee_scheduler.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <xmmintrin.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

// Tests for presence, not for a value. The constructor hands it to the cycle state, while
// eeProfile() reads the same variable for itself on first use.
bool EeScheduler::s_eeProfiling = kivo::env::get("KIVO_EE_PROFILE").has_value();

namespace {

// False for an unset or empty variable, so a switch that is on by default goes off just for a
// value such as "0" or "01".
bool startsWith(const std::optional<std::string>& value, char c) {
    return value && !value->empty() && (*value)[0] == c;
}

EeSchedulerSwitches readSwitches() {
    EeSchedulerSwitches s;
    s.timeSlicing = !startsWith(kivo::env::get("KIVO_EE_TIMESLICE"), '0');
    if (!s.timeSlicing) {
        std::cerr << "[sched] no time slicing between equal priorities (KIVO_EE_TIMESLICE=0)" << std::endl;
    }
    const auto waitLoops = kivo::env::get("KIVO_WAIT_LOOPS");
    // Any value but exactly "1" leaves the chunk at its default of 0, and KIVO_WAIT_LOOP_CYCLES is
    // then not read.
    if (waitLoops && *waitLoops == "1") s.waitLoopChunk = kivo::env::number("KIVO_WAIT_LOOP_CYCLES", 0x48000);
    s.fastPath = !startsWith(kivo::env::get("KIVO_SCHED_FASTPATH"), '0');
    const auto round = kivo::env::get("KIVO_EE_ROUND");
    s.roundNear = round && *round == "near";
    s.unthrottled = kivo::env::flagOn("KIVO_UNTHROTTLED");
    s.vblankCatchup = kivo::env::get("KIVO_VBLANK_CATCHUP").has_value();
    s.vblankTiming = kivo::env::get("KIVO_VBLANK_TIMING").has_value();
    const auto trace = kivo::env::get("KIVO_TRACE_SCHED");
    s.traceSched = trace && !trace->empty() && (*trace)[0] != '0';
    return s;
}

}  // namespace

const EeSchedulerSwitches& EeSchedulerSwitches::fromEnvironment() {
    // The first call fixes the values for the whole process; later changes to the environment have
    // no effect.
    static const EeSchedulerSwitches switches = readSwitches();
    return switches;
}

const char* guestThreadStatusLabel(GuestThreadStatus status) {
    // There is no default case, so a compiler that checks enum switches can point out a new status
    // without a label.
    switch (status) {
        case GuestThreadStatus::Running:
            return "run";
        case GuestThreadStatus::Ready:
            return "ready";
        case GuestThreadStatus::Waiting:
            return "wait";
        case GuestThreadStatus::WaitingSuspended:
            return "waitsusp";
        case GuestThreadStatus::Suspended:
            return "susp";
        case GuestThreadStatus::Dormant:
            return "dormant";
    }
    return "?";
}

const char* eeWaitReasonLabel(EeWaitReason reason) {
    switch (reason) {
        case EeWaitReason::None:
            return "-";
        case EeWaitReason::Sleep:
            return "sleep";
        case EeWaitReason::Semaphore:
            return "sema";
        case EeWaitReason::EventFlag:
            return "evf";
        case EeWaitReason::VSync:
            return "vsync";
        case EeWaitReason::External:
            return "external";
        case EeWaitReason::Mpeg:
            return "mpeg";
    }
    return "?";
}

// ---- Construction and reset ---------------------------------------------------------------------

EeScheduler::EeScheduler(PS2Runtime& owner) : runtime(owner), config(EeSchedulerSwitches::fromEnvironment()) {
    cycles.setProfiling(s_eeProfiling);
    // From here on the runtime's checkpoints work on this object's counter, so it must not outlive
    // the pointer.
    runtime.cycleState = &cycles;
}

EeScheduler::~EeScheduler() {
    requestStop();
    // Another scheduler may have put its own state here since; its pointer must stay.
    if (runtime.cycleState == &cycles) runtime.cycleState = nullptr;
}

void EeScheduler::setHostClock(EeHostClock* hostClock) { clock = hostClock != nullptr ? hostClock : &steadyClock; }

void EeScheduler::reset(uint8_t* rdram, R5900Context* mainContext) {
    if (mainContext == nullptr) throw std::invalid_argument("EeScheduler::reset: no main context given");
    reset(rdram, *mainContext);
}

void EeScheduler::reset(uint8_t* rdram, const R5900Context& mainContext) {
    // The argument may be the main thread's own context (a kernel call before any reset), which the
    // table clear below destroys.
    const R5900Context initial = mainContext;

    // The caller becomes the executor, so reset belongs on the thread that will call run().
    executorThread = std::this_thread::get_id();
    rdramBase = rdram;

    for (auto& queue : readyQueues) queue.clear();
    // current points into the thread table and must be null before the table is cleared.
    clearCurrent();
    // Lent stacks go back to the pool while the records that list them still exist; clearing the
    // table first would lose them.
    for (auto& [id, t] : threads) releaseInvocationStacks(t);
    threads.clear();
    threadById.fill(nullptr);
    earlyExternalCompletions.clear();
    if (kernelHooks.resetKernelObjects) kernelHooks.resetKernelObjects();

    // Id 1 is the main thread, so created threads count up from 2. Invocation threads count down
    // from -1, which keeps them out of the guest's id range.
    nextThreadId = 2;
    nextInvocationThreadId = -1;
    preemptPending = false;
    sliceExpiredFlag = false;
    inHandler = false;
    pendingTimerIrqs = 0;
    cycles.setCycles(0);  // deferred cycles stay; they are still owed to the timers and the IOP
    cycles.setSliceEnd(kTimeSlice);
    // A stop the runtime asked for before "GameThread" got here must survive, or run() would never end.
    const bool stopAlready = runtime.isStopRequested();
    cycles.resetRequests(stopAlready);
    debugCountdown = 0;

    {
        std::lock_guard<std::mutex> lock(mutex);
        postedEvents.clear();
        // The flag is cleared under the same mutex as the queue, so a post from another thread
        // can't fall between the two and leave an event without its flag.
        eventsPending.store(false, std::memory_order_release);
        deadlineList.clear();
        cycles.setNextDeadline(0);
        pendingInvocations.clear();
    }

    deadlineSequence = 0;
    invocationSequence = 0;
    vsyncTick = 0;
    // Makes the publish at the end build at once. Otherwise the counter, now back at 0, could fall
    // inside the old interval and readers would keep the state from before the reset.
    snapshotBuilt = false;
    vsyncFlagAddress = 0;
    vsyncTickAddress = 0;
    gsVSyncHandler = 0;
    gsVSyncGp = 0;
    gsVSyncSp = 0;
    runtime.memory().gsRegisters.vblankCount = 0;
    if (kernelHooks.resetEeTimers) kernelHooks.resetEeTimers();

    GuestThread& main = threads[kMainThreadId];
    // Pointers to elements of an unordered map stay valid when it grows, so the index can hold
    // them until the thread is erased.
    threadById[kMainThreadId] = &main;
    main.id = kMainThreadId;
    main.context = initial;
    main.entry = initial.pc;
    main.gp = initial.gpr[28].u32[0];
    main.initialPriority = 1;
    main.currentPriority = 1;
    main.status = GuestThreadStatus::Ready;
    // The queue index has to match the current priority. The first pass of run() takes the main
    // thread from here.
    readyQueues[1].push_back(kMainThreadId);

    timeBase = clock->now();
    // The cycle and the host time are taken as a pair, so that the timeline has one common origin.
    // The first vblank is due 4915299 cycles and 16.667 ms after it.
    cycleBase = cycles.eeCycles;
    scheduleEvent(cycleBase + kVblankCycles, timeBase + kVblankPeriod, {EeEventKind::VBlankStart, 0, 0});
    publishSnapshot();
}

// ---- Any host thread ----------------------------------------------------------------------------

void EeScheduler::requestStop() {
    cycles.requestStop();
    // Taking the mutex orders the flag before the executor's predicate check, so a sleeper that has
    // just found nothing to do cannot miss this wake-up.
    { std::lock_guard<std::mutex> lock(mutex); }
    wake.notify_all();
}

// ---- Accessors ----------------------------------------------------------------------------------

void EeScheduler::setCurrent(GuestThread* thread) {
    // The pointer and the id change together here; id 0 stands for no current thread.
    current = thread;
    currentId = thread != nullptr ? thread->id : 0;
}

// Searches from priority 0 upwards, first in first out within a priority: with queue 1 empty and 7
// and 3 in queue 5, it returns thread 7. The id is removed from its queue, so the caller must run
// the thread or queue it again. Ids whose thread no longer exists are dropped on the way.
GuestThread* EeScheduler::selectReady() {
    for (auto& queue : readyQueues) {
        while (!queue.empty()) {
            const int32_t id = queue.front();
            queue.pop_front();
            if (GuestThread* t = thread(id)) return t;
        }
    }
    return nullptr;
}

// Expects a thread that is already out of the ready queues, as selectReady() leaves it, and gives
// it a fresh time slice.
void EeScheduler::makeRunning(GuestThread& t) {
    t.status = GuestThreadStatus::Running;
    setCurrent(&t);
    renewTimeSlice();
}

GuestThread* EeScheduler::thread(int32_t id) {
    // The cast turns a negative id into a large number (-1 becomes 4294967295), so one comparison
    // sends invocation threads to the map.
    if (static_cast<uint32_t>(id) < kIndexedThreadIds) return threadById[static_cast<std::size_t>(id)];
    auto it = threads.find(id);
    return it != threads.end() ? &it->second : nullptr;
}

const GuestThread* EeScheduler::thread(int32_t id) const {
    if (static_cast<uint32_t>(id) < kIndexedThreadIds) return threadById[static_cast<std::size_t>(id)];
    auto it = threads.find(id);
    return it != threads.end() ? &it->second : nullptr;
}

R5900Context* EeScheduler::currentContext() {
    if (current == nullptr) return nullptr;
    // This can point into the invocations vector, so pushing or popping an invocation may
    // invalidate it. Fetch it again after either.
    return current->invocations.empty() ? &current->context : &current->invocations.back().context;
}

const std::deque<int32_t>& EeScheduler::readyQueue(int32_t priority) const {
    // An out-of-range priority gets a shared empty queue, since a reference must refer to
    // something that lives on.
    static const std::deque<int32_t> kNone;
    return (priority >= 0 && priority < 128) ? readyQueues[static_cast<std::size_t>(priority)] : kNone;
}

// ---- Debug publication --------------------------------------------------------------------------

void EeScheduler::publishDebugContext(const R5900Context& context) {
    runtime.startPc = context.pc;
    runtime.startRa = context.gpr[31].u32[0];
    runtime.startSp = context.gpr[29].u32[0];
    runtime.startGp = context.gpr[28].u32[0];
}

void EeScheduler::publishIdleDebugContext() {
    // The main thread is preferred even when it is dormant. The search below runs just when its
    // record is gone, and takes whichever live guest thread the unordered table yields first.
    GuestThread* chosen = thread(kMainThreadId);
    if (chosen == nullptr) {
        for (auto& [id, t] : threads) {
            if (id >= 1 && t.status != GuestThreadStatus::Dormant) {
                chosen = &t;
                break;
            }
        }
    }
    if (chosen == nullptr) return;
    publishDebugContext(chosen->invocations.empty() ? chosen->context : chosen->invocations.back().context);
}

void EeScheduler::copyMainContextToRuntime() {
    // This is the main thread's own context, not that of an invocation running on it. Nothing is
    // copied when the thread doesn't exist.
    if (const GuestThread* main = thread(kMainThreadId)) runtime.mainContext() = main->context;
}

// ---- The executor loop --------------------------------------------------------------------------

void EeScheduler::applyGuestRoundingMode() const {
    // The R5900 FPU truncates. Only the calling thread's SSE control register changes, and only its
    // rounding field: "GameThread" is the one host thread that runs guest arithmetic.
    if (config.roundNear) return;
    // Both bits of the rounding field set means round toward zero. The usual start value 0x1F80
    // becomes 0x7F80, with exception masks and the other bits unchanged.
    _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u);
}

bool EeScheduler::dispatchCheckpointDue() {
    // The charge is made even when the function is then not called, so guest code made of very
    // short functions still moves the counter towards its slice end and deadlines.
    cycles.charge(kDispatchCycles);
    return cycles.needsSlowCheck() && checkpointDueSlow();
}

// Each condition stands for work that the full loop does between two calls; when one fails,
// control goes back there. The context pointer is compared before it is read, because the call may
// have pushed or popped an invocation and left the old pointer dangling.
bool EeScheduler::fastPathAllows(int32_t threadId, const R5900Context* context) {
    return currentId == threadId && current != nullptr && currentContext() == context && context->pc != 0 &&
           !current->resumeCompletion && pendingInvocations.empty() && pendingTimerIrqs == 0 && !preemptPending &&
           !cycles.transferRequested() && !eventsPending.load(std::memory_order_relaxed) && !cycles.stopRequested() &&
           !cycles.deadlineReached() && runtime.hasFunction(context->pc);
}

void EeScheduler::runResumeCompletion(GuestThread& t) {
    EeContextCompletion completion = std::move(t.resumeCompletion);
    // Cleared before the call, because a moved-from function has no defined content and the
    // completion may set a new one. Clearing it afterwards would wipe that out.
    t.resumeCompletion = nullptr;
    try {
        // A completion may block the thread again and leave by the transfer. run() notices this by
        // current being null.
        completion(*currentContext());
    } catch (const EeDispatcherTransfer&) {
    }
}

// The innermost code of the current thread returned to address 0. False when the thread ended.
bool EeScheduler::finishReturnedCode(GuestThread& t) {
    // With no invocation left, it was the thread's own code that returned, which ends the thread.
    if (t.invocations.empty()) {
        makeDormant(t);
        clearCurrent();
        copyMainContextToRuntime();
        publishIdleDebugContext();
        publishSnapshot();
        return false;
    }
    // Moved out before the pop, as the completion still needs the finished context and may itself
    // push onto the vector.
    GuestInvocation finished = std::move(t.invocations.back());
    t.invocations.pop_back();
    // Before the completion: it may end or delete the thread, and the stacks are free either way.
    if (t.invocations.empty()) releaseInvocationStacks(t);
    if (finished.completion) {
        try {
            // After the pop, currentContext() is the next one out: with two invocations open, the
            // inner one's results go to the outer one, and with one open, to the thread's own
            // context.
            finished.completion(finished.context, *currentContext());
        } catch (const EeDispatcherTransfer&) {
        }
    }
    return true;
}

void EeScheduler::reportMissingInvocationFunction(GuestThread& t, R5900Context& context) {
    static uint32_t budget = 0;
    if (kivoLogBudget(budget, 16, "EeScheduler:280")) {
        std::ostringstream line;
        line << "[ee-sched] thread " << t.id << " invocation at pc=0x" << std::hex << context.pc
             << " has no recompiled function (ra=0x" << context.gpr[31].u32[0] << ")\n";
        std::cerr << line.str() << std::flush;
    }
    // A pc of 0 looks like a normal return. The next pass removes the invocation and runs its
    // completion, so whoever waits for the call is not left hanging.
    context.pc = 0;
}

void EeScheduler::afterGuestCall() {
    executingGuest = false;
    inHandler = false;
    // Must come before the test below, since an event handled here can ask for the switch or
    // change the current thread.
    processPendingEvents();
    // While a handler is innermost the request stays pending, and the switch is made after a later
    // call, once the handler has finished.
    if (preemptPending && current != nullptr && !runningHandler()) {
        // A thread that used up its slice goes to the back of its queue, so equals take turns. One
        // pushed aside by a higher priority goes to the front and keeps its turn.
        enqueueReady(*current, !sliceExpiredFlag);
        clearCurrent();
        preemptPending = false;
        sliceExpiredFlag = false;
    }
}

void EeScheduler::run() {
    running = true;
    // Clears both flags however the loop is left, including by an exception from a completion,
    // which no handler in this function catches.
    struct LeaveGuard {
        EeScheduler& s;
        ~LeaveGuard() {
            s.executingGuest = false;
            s.running = false;
        }
    } leaveGuard{*this};
    applyGuestRoundingMode();

    for (;;) {
        if (isStopRequested()) break;
        processPendingEvents();
        // Tested again because the events just handled may have asked for the stop.
        if (isStopRequested()) break;

        if (current == nullptr) {
            if (GuestThread* ready = selectReady()) {
                makeRunning(*ready);
            } else if (!pendingInvocations.empty()) {
                // With no thread ready to borrow, the invocation gets a host thread of its own, so
                // callbacks run even while the guest's threads all wait.
                GuestThread* host = acquireInvocationThread();
                host->status = GuestThreadStatus::Running;
                setCurrent(host);
                renewTimeSlice();
                GuestInvocation invocation = std::move(pendingInvocations.front());
                pendingInvocations.pop_front();
                giveInvocationStack(invocation);
                host->invocations.push_back(std::move(invocation));
            } else {
                copyMainContextToRuntime();
                publishIdleDebugContext();
                publishSnapshot();
                // The publish above may have done no more than mark the copy stale. Without the
                // flush, readers would see old state for as long as this thread sleeps.
                flushSnapshot();
                waitForEvent();
                continue;
            }
        }

        GuestThread* t = current;
        if (t->resumeCompletion) {
            runResumeCompletion(*t);
            // The completion may have blocked or ended the thread, so t must not be used before
            // this test.
            if (current == nullptr) continue;
            t = current;
        }

        R5900Context* context = currentContext();
        if (debugCountdown == 0) {
            copyMainContextToRuntime();
            publishSnapshot();
            // The full publication runs on one pass in 4096: this one, then 4095 that count down
            // to 0.
            debugCountdown = 0xFFF;
        } else {
            --debugCountdown;
        }
        publishDebugContext(*context);

        // Invocations start with ra = 0, so a guest function that returns normally ends up at pc
        // 0.
        if (context->pc == 0) {
            finishReturnedCode(*t);
            continue;
        }

        // A pending invocation is put on a thread that has none open, so queued ones run one after
        // another instead of nesting. The loop then starts over, because the innermost context has
        // changed.
        if (!pendingInvocations.empty() && t->invocations.empty()) {
            GuestInvocation invocation = std::move(pendingInvocations.front());
            pendingInvocations.pop_front();
            giveInvocationStack(invocation);
            t->invocations.push_back(std::move(invocation));
            continue;
        }

        if (!runtime.hasFunction(context->pc)) {
            if (t->invocations.empty()) {
                const uint32_t missingPc = context->pc;
                const int32_t threadId = t->id;
                // The lookup writes the per-address error line; its stub is not run, the report follows.
                (void)runtime.lookupFunction(missingPc);
                runtime.reportMissingFunction(rdramBase, context, missingPc, missingPc,
                                              PS2Runtime::GuestBranchKind::DirectJump, "EE scheduler");
                makeDormant(*t);
                clearCurrent();
                // The translated program cannot go on past code it does not hold: the game would sit
                // on its last frame for ever, its other threads waiting for the one that ended.
                std::fprintf(stderr,
                             "[ee-sched] thread %d ended at pc=0x%x, which has no translated function; ending the "
                             "run\n",
                             static_cast<int>(threadId), missingPc);
                // The stop takes effect at the top of the next pass, which the continue below
                // leads to.
                requestStop();
            } else {
                reportMissingInvocationFunction(*t, *context);
            }
            continue;
        }

        TranslatedFunction function = runtime.lookupFunction(context->pc);
        // The pc has not moved yet, so skipping the call loses nothing; the same function is
        // looked up again when the thread next runs.
        if (dispatchCheckpointDue()) continue;

        inHandler = runningHandler();
        executingGuest = true;
        // Kept so that the fast path can tell when the call has switched to another thread.
        const int32_t threadId = currentId;
        try {
            function(rdramBase, context, &runtime);
            if (config.fastPath) {
                // Runs further functions of the same thread without the full pass. A due
                // checkpoint breaks out before the call, with the pc still at the function that
                // was not run.
                while (fastPathAllows(threadId, context)) {
                    function = runtime.lookupFunction(context->pc);
                    if (dispatchCheckpointDue()) break;
                    function(rdramBase, context, &runtime);
                }
            }
        } catch (const EeDispatcherTransfer&) {
        } catch (...) {
            // Any other exception leaves run() for its caller. The flags are cleared first, so the
            // snapshot code and the caller find a scheduler that is no longer running.
            executingGuest = false;
            running = false;
            publishSnapshot();
            throw;
        }
        // Reached after a normal return and after a transfer alike, so a blocking kernel call also
        // gets its events handled here.
        afterGuestCall();
    }

    executingGuest = false;
    running = false;
    // Leaves the main thread's last registers in the runtime for whoever looks at them after the
    // run.
    copyMainContextToRuntime();
    publishSnapshot();
}
