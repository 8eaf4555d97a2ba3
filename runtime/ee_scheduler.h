// EeScheduler: the guest EE kernel's core. It runs every guest EE thread cooperatively on one host
// thread ("GameThread"), owns the thread records, the ready queues, the EE cycle counter, the deadline
// list with the vblank timeline, the queue of pending guest invocations and the events other host
// threads post.
//
// Translated code never switches threads itself: it asks at checkpoints whether to return, and code
// deep inside it that must leave (a blocking kernel call, a thread exit, a nested guest call) throws
// EeDispatcherTransfer, which run() catches. Every member runs on the executor thread except
// requestStop() and postEvent(), which any host thread may call.
//
// The kernel objects (semaphores, event flags, alarms, interrupt handlers) and the memory patches are
// not part of this object yet; the places where the run loop reaches them go through EeKernelHooks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/ee_cycle_state.h"
#include "runtime/ps2_translated.h"

class PS2Runtime;

// Unwinds all translated code on the host stack back to EeScheduler::run. Carries nothing.
struct EeDispatcherTransfer {};

enum class GuestThreadStatus : uint8_t {
    Running = 0,
    Ready = 1,
    Waiting = 2,
    WaitingSuspended = 3,
    Suspended = 4,
    Dormant = 5,
};
// "run", "ready", "wait", "waitsusp", "susp", "dormant"; "?" for a value outside the enum.
const char* guestThreadStatusLabel(GuestThreadStatus status);

enum class EeWaitReason : uint8_t {
    None = 0,
    Sleep = 1,
    Semaphore = 2,
    EventFlag = 3,
    VSync = 4,
    External = 5,
    Mpeg = 6,
};
// "-", "sleep", "sema", "evf", "vsync", "external", "mpeg"; "?" outside the enum.
const char* eeWaitReasonLabel(EeWaitReason reason);

struct EeEventFlagWait {
    uint32_t flagId;
    uint32_t pattern;
    uint32_t mode;
    uint32_t resultAddress;
};

struct EeVSyncWait {
    uint64_t targetTick;
    int32_t result;
};

struct EeExternalWait {
    uint32_t id;
    uint64_t token;
};

// Which alternative is live follows from the reason; std::get on the wrong one throws
// std::bad_variant_access instead of reinterpreting the bytes.
using EeWaitObject = std::variant<std::monostate, int32_t, EeEventFlagWait, EeVSyncWait, EeExternalWait>;

using EeContextCompletion = std::function<void(R5900Context&)>;

struct EeWaitState {
    EeWaitReason reason = EeWaitReason::None;
    EeWaitObject object;
    EeContextCompletion completion;  // runs on the thread's current context after the wait ends
};

enum class GuestInvocationKind : uint8_t {
    Interrupt = 0,
    Alarm = 1,
    VSyncCallback = 2,
    Callback = 3,
    SyscallOverride = 4,
    ExitHandler = 5,
    GuestCall = 6,
    SifCommand = 7,
};

// Interrupt, alarm and vsync-callback invocations run "in a handler": no time slicing, no immediate
// thread switch while one is innermost.
inline bool isHandlerInvocationKind(GuestInvocationKind kind) {
    return kind == GuestInvocationKind::Interrupt || kind == GuestInvocationKind::Alarm ||
           kind == GuestInvocationKind::VSyncCallback;
}

// One nested guest call: the context it runs in (pc = the guest function, ra = 0) and what the host
// does once it returned, with the finished context and the context that runs next.
struct GuestInvocation {
    GuestInvocationKind kind = GuestInvocationKind::GuestCall;
    uint64_t sequence = 0;
    uint64_t tag = 0;
    R5900Context context{};
    std::function<void(const R5900Context& finished, R5900Context& resumed)> completion;
};

struct GuestThread {
    int32_t id = 0;  // 1 = main thread, 2..255 created threads, negative = invocation threads
    R5900Context context{};
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    uint32_t gp = 0;
    uint32_t attributes = 0;
    uint32_t option = 0;
    uint32_t startArgument = 0;
    int32_t initialPriority = 0;
    int32_t currentPriority = 0;
    GuestThreadStatus status = GuestThreadStatus::Dormant;
    uint32_t suspendCount = 0;
    uint32_t wakeupCount = 0;
    bool stackOwned = false;
    uint32_t tlsOffset = 0;  // main-memory offset of its local-storage block, 0 until it asks for one
    EeWaitState wait;
    EeContextCompletion resumeCompletion;  // run once by run() before the thread continues
    std::vector<GuestInvocation> invocations;  // the last one is the innermost
    // Invocation stack tops lent to this thread, one per depth. They go back to the scheduler's pool
    // when its last invocation returns or it becomes dormant, so threads that come and go forever
    // keep drawing on the same few stacks.
    std::vector<uint32_t> invocationStacks;
};

struct EeThreadCreateParams {
    uint32_t attributes = 0;
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    uint32_t gp = 0;
    int32_t initialPriority = 0;
    uint32_t option = 0;
};

// ---- Published copies of the kernel state (read by diagnostics on other host threads) --------------

struct EeThreadSnapshot {
    int32_t id = 0;
    // The thread's current context: its innermost invocation's when it runs one, else its own.
    uint32_t pc = 0, ra = 0, sp = 0, gp = 0;
    uint32_t entry = 0, stack = 0, stackSize = 0, gpReg = 0;
    int32_t initPriority = 0, currentPriority = 0;
    GuestThreadStatus status = GuestThreadStatus::Dormant;
    EeWaitReason waitReason = EeWaitReason::None;
    uint32_t waitObject = 0;
    uint32_t suspendCount = 0, wakeupCount = 0;
    uint32_t invocationDepth = 0;
};

struct EeSemaphoreSnapshot {
    int32_t id = 0;
    int32_t count = 0;
    int32_t maxCount = 0;
    uint32_t waiters = 0;
};

struct EeEventFlagSnapshot {
    int32_t id = 0;
    uint32_t bits = 0;
    uint32_t initBits = 0;
    uint32_t attr = 0;
    uint32_t waiters = 0;
};

struct EeKernelSnapshot {
    uint64_t sequence = 0;  // snapshots built so far; 1 for the first
    uint64_t cycle = 0;
    uint64_t sliceEnd = 0;
    uint64_t nextDeadline = 0;
    int32_t currentThread = 0;
    std::vector<EeThreadSnapshot> threads;  // ids >= 0 only: invocation threads are left out
    std::vector<EeSemaphoreSnapshot> semaphores;
    std::vector<EeEventFlagSnapshot> eventFlags;
};

// The sampling profile of guest program counters per thread (KIVO_EE_PROFILE). GameThread only.
struct EeProfile {
    bool enabled = false;
    uint64_t nextSampleCycle = 0;
    std::unordered_map<uint64_t, uint32_t> counts;  // (thread id << 32) | (pc & ~0xF)
    uint32_t samples = 0;
};
EeProfile& eeProfile();

// Host time the scheduler spends waiting (KIVO_TRACE_WAITS), reported every five seconds.
struct EeWaitStats {
    bool enabled = false;
    std::atomic<uint64_t> pacingNs{0};
    std::atomic<uint64_t> idleNs{0};
    std::atomic<uint64_t> idleWaits{0};
    std::atomic<uint64_t> pacingWaits{0};
    std::chrono::steady_clock::time_point lastReport{};
};
EeWaitStats& waitStats();
// pacing: the wait that paces a deadline to real time; otherwise the idle wait with no ready thread.
void noteWait(bool pacing, std::chrono::steady_clock::time_point start);
// Called at every vblank start with the tick; prints and clears the profile every KIVO_EE_PROFILE-th.
void ps2EeProfileDump(uint64_t vsync);

enum class EeEventKind : uint8_t {
    Stop = 0,
    VBlankStart = 1,
    VBlankEnd = 2,
    DmacCompletion = 3,
    ExternalWaitDone = 4,
    AlarmFired = 5,
};

struct EeEvent {
    EeEventKind kind = EeEventKind::Stop;
    uint32_t id = 0;
    uint64_t value = 0;
};

enum class EeIrqController : uint8_t { Intc = 0, Dmac = 1 };

// Result codes of the kernel calls (the console kernel's numbers), one table for the thread operations
// here and the semaphore, event-flag and interrupt calls of the kernel units.
namespace ee_result {
constexpr int32_t kNoFreeId = -1;
constexpr int32_t kInvalid = -1;
constexpr int32_t kIllegalPriority = -403;
constexpr int32_t kIllegalWaitMode = -405;
constexpr int32_t kIllegalThreadId = -406;
constexpr int32_t kUnknownThread = -407;
constexpr int32_t kUnknownSemaphore = -408;
constexpr int32_t kUnknownEventFlag = -409;
constexpr int32_t kThreadDormant = -413;
constexpr int32_t kThreadNotDormant = -414;
constexpr int32_t kThreadNotSuspended = -415;
constexpr int32_t kThreadNotWaiting = -416;
constexpr int32_t kWaitReleased = -418;
constexpr int32_t kSemaphoreFull = -420;
constexpr int32_t kEventConditionNotMet = -421;
constexpr int32_t kEventFlagBusy = -422;
constexpr int32_t kEventPatternZero = -423;
constexpr int32_t kWaitObjectDeleted = -425;
}  // namespace ee_result

// The host clock the scheduler paces against. Deadlines carry a host time next to their EE cycle;
// tests put in a clock whose time only moves when the scheduler would sleep, which makes every run
// deterministic and as fast as the guest code.
class EeHostClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~EeHostClock() = default;
    virtual TimePoint now() = 0;
    // Sleeps on cv (lock held by the caller) until `until` or until woken() holds; spurious wake-ups
    // wait again. Returns woken().
    virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint until,
                           const std::function<bool()>& woken) = 0;
    // Sleeps without a time limit until woken() holds.
    virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      const std::function<bool()>& woken) = 0;
};

// The production clock: std::chrono::steady_clock and real sleeps.
class EeSteadyClock final : public EeHostClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint until,
                   const std::function<bool()>& woken) override {
        return cv.wait_until(lock, until, woken);
    }
    void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& woken) override {
        cv.wait(lock, woken);
    }
};

// Process-wide switches, read once from the environment. Each scheduler copies them at construction;
// tests change the copy (switches()) before run().
struct EeSchedulerSwitches {
    bool timeSlicing = true;        // KIVO_EE_TIMESLICE not starting with '0'
    uint64_t waitLoopChunk = 0;     // KIVO_WAIT_LOOPS == "1": KIVO_WAIT_LOOP_CYCLES or 0x48000
    bool fastPath = true;           // KIVO_SCHED_FASTPATH not starting with '0'
    bool roundNear = false;         // KIVO_EE_ROUND == "near"
    bool unthrottled = false;       // KIVO_UNTHROTTLED starting with '1'
    bool vblankCatchup = false;     // KIVO_VBLANK_CATCHUP set
    bool vblankTiming = false;      // KIVO_VBLANK_TIMING set
    bool traceSched = false;        // KIVO_TRACE_SCHED set, non-empty, not starting with '0'

    static const EeSchedulerSwitches& fromEnvironment();
};

// Where the run loop reaches parts of the machine that live elsewhere. Every hook may be empty; an
// empty hook does nothing, except the three clock hooks below, whose empty form is the runtime's own.
struct EeKernelHooks {
    // The GS latches a frame for the host window (on the VU1 thread when it runs).
    std::function<void()> onVblankStart;
    // Raises an interrupt cause: INTC 2 vblank start, 3 vblank end, 9..12 EE timers 0..3.
    std::function<void(EeIrqController controller, uint32_t cause)> dispatchIrq;
    // Runs the guest DMAC handlers of the completed channels (a DmacCompletion event).
    std::function<void(uint8_t* rdram)> drainCompletedDmac;
    // An AlarmFired deadline became due: the alarm table queues its handler when the alarm still exists.
    std::function<void(int32_t alarmId)> alarmFired;
    // The memory patch list, applied at every vblank start.
    std::function<void(uint8_t* rdram)> applyMemoryPatches;
    // The EE timers: advance by d cycles (returns the bits of timers 0..3 whose interrupt became due),
    // cycles until the next armed timer interrupt (all ones = none), reset. The deferred-cycle hand-off
    // runs every 256 cycles, so while advanceEeTimers, cyclesUntilNextEeTimerInterrupt and advanceIop
    // are empty the scheduler calls the runtime's own timers and IOP directly; a hook that is set
    // (tests) takes their place.
    std::function<uint32_t(uint64_t cycles)> advanceEeTimers;
    std::function<uint64_t()> cyclesUntilNextEeTimerInterrupt;
    std::function<void()> resetEeTimers;
    // Hands EE cycles to the IOP.
    std::function<void(uint64_t cycles)> advanceIop;
    // A waiting thread leaves the waiter queue of its semaphore or event flag.
    std::function<void(const GuestThread& thread)> leaveWaitObject;
    // reset() discards every kernel object (semaphores, event flags, alarms, interrupt handlers).
    std::function<void()> resetKernelObjects;
    // Fills the semaphore and event-flag lists of a snapshot being built (any order; the build sorts).
    std::function<void(std::vector<EeSemaphoreSnapshot>& semaphores, std::vector<EeEventFlagSnapshot>& eventFlags)>
        snapshotKernelObjects;
};

class EeScheduler {
public:
    static constexpr int32_t kMainThreadId = 1;
    static constexpr uint64_t kTimeSlice = 0x10000;
    static constexpr uint64_t kDeferredThreshold = 255;
    static constexpr uint64_t kWaitLoopStep = 32;
    static constexpr uint64_t kDispatchCycles = EeCycleState::kDispatchCycles;
    static constexpr uint64_t kEeClockHz = 294912000;
    static constexpr uint64_t kVblankCycles = 4915299;
    static constexpr std::chrono::nanoseconds kVblankPeriod{16667000};
    static constexpr uint64_t kVblankEndCycles = 0x24000;
    static constexpr std::chrono::nanoseconds kVblankEndDelay{500000};
    static constexpr uint32_t kInvocationStackSize = 0x4000;

    // Set during static initialisation when KIVO_EE_PROFILE is set (any value).
    static bool s_eeProfiling;

    struct ScheduledEvent {
        uint64_t cycle = 0;
        EeHostClock::TimePoint hostTime{};
        EeEvent event;
        uint64_t sequence = 0;
    };

    explicit EeScheduler(PS2Runtime& runtime);
    ~EeScheduler();
    EeScheduler(const EeScheduler&) = delete;
    EeScheduler& operator=(const EeScheduler&) = delete;

    // ---- Life cycle (executor) -------------------------------------------------------------------
    // Discards all kernel state and creates the main thread from a copy of mainContext; the executor
    // becomes the calling thread. Throws std::invalid_argument for a null context.
    void reset(uint8_t* rdram, R5900Context* mainContext);
    void reset(uint8_t* rdram, const R5900Context& mainContext);
    // The executor loop; returns once a stop was requested. Exceptions other than EeDispatcherTransfer
    // thrown by guest code leave it.
    void run();

    // ---- Any host thread -------------------------------------------------------------------------
    void requestStop();
    bool isStopRequested() const { return cycles.stopRequested(); }
    void postEvent(const EeEvent& event);

    // ---- Seams -----------------------------------------------------------------------------------
    EeKernelHooks& hooks() { return kernelHooks; }
    EeSchedulerSwitches& switches() { return config; }
    // Not owned; null restores the steady clock. Change it only while run() is not active.
    void setHostClock(EeHostClock* clock);
    EeHostClock& hostClock() { return *clock; }

    // ---- Accessors -------------------------------------------------------------------------------
    GuestThread* selectReady();
    void makeRunning(GuestThread& thread);
    GuestThread* thread(int32_t id);
    const GuestThread* thread(int32_t id) const;
    GuestThread* currentThread() { return current; }
    const GuestThread* currentThread() const { return current; }
    int32_t currentThreadId() const { return currentId; }
    // The innermost invocation's context of the current thread, else its own; null when none is current.
    R5900Context* currentContext();
    uint8_t* rdram() const { return rdramBase; }
    bool isExecutingGuest() const { return executingGuest; }
    bool isRunning() const { return running; }
    const std::deque<int32_t>& readyQueue(int32_t priority) const;
    // Every member but requestStop, postEvent and the snapshot reader runs on the executor thread.
    // This names the rule; it checks nothing.
    void assertExecutor() const {}

    // ---- Cycle accounting, time slices, checkpoints ----------------------------------------------
    EeCycleState& cycleState() { return cycles; }
    uint64_t eeCycles() const { return cycles.eeCycles; }
    bool preemptionPending() const { return preemptPending; }
    bool sliceExpired() const { return sliceExpiredFlag; }
    uint32_t pendingTimerInterrupts() const { return pendingTimerIrqs; }
    void renewTimeSlice();
    bool checkpointDueAccounted();
    bool checkpointDueSlow();
    void accountedCyclesSlow();
    void flushDeferredCycles();
    bool waitLoopCheckpoint();
    bool hasReadyAtOrAbovePriority(int32_t priority) const;
    void requestPreemptionIfHigher(const GuestThread& thread, bool fromInterrupt);
    void applyPendingPreemption();
    void transferIfRequested(bool fromInterrupt);
    // Adds n cycles in steps of at most 0xFFFFFFFF, with the deferred hand-off after each step.
    void addCycles(uint64_t n);

    // ---- Threads ---------------------------------------------------------------------------------
    int32_t createThread(const EeThreadCreateParams& params);
    int32_t allocateThreadId();
    int32_t startThread(int32_t id, uint32_t argument, const R5900Context& starter, bool fromInterrupt);
    [[noreturn]] void exitCurrent(bool deleteSelf);
    void makeDormant(GuestThread& thread);
    [[noreturn]] void blockCurrent(EeWaitState wait);
    void makeReady(GuestThread& thread, int32_t result, bool fromInterrupt);
    void enqueueReady(GuestThread& thread, bool front);
    void removeReady(GuestThread& thread);
    void removeFromWaitObject(GuestThread& thread);
    static int32_t waitObjectId(const EeWaitState& wait);
    // The thread calls' operations. Results are the console kernel's codes (ee_result); an id of 0
    // names the current thread where the kernel call allows it.
    int32_t deleteThread(int32_t id, uint32_t& stackToFree);
    int32_t terminateThread(int32_t id, uint32_t& stackToFree, bool unused);
    int32_t suspendThread(int32_t id, bool fromInterrupt);
    int32_t resumeThread(int32_t id, bool fromInterrupt);
    int32_t changePriority(int32_t id, int32_t priority, bool fromInterrupt, int32_t& oldPriority);
    int32_t rotateReadyQueue(int32_t priority, bool unused);
    // Returns when a pending wakeup was consumed (v0 = 0); otherwise blocks the current thread.
    void sleepCurrent();
    int32_t wakeupThread(int32_t id, bool fromInterrupt);
    int32_t cancelWakeup(int32_t id);
    int32_t releaseWait(int32_t id, bool fromInterrupt);
    void setupCurrentThread(uint32_t stack, uint32_t stackSize, uint32_t gp);
    // Whether a thread that still exists holds this local-storage block.
    bool tlsOffsetHeld(uint32_t offset) const;
    // Thread ids in ascending order, invocation threads included.
    std::vector<int32_t> threadIds() const;
    // Stacks handed out by invocationStackTop that no thread holds now.
    std::size_t idleInvocationStackCount() const { return freeInvocationStacks.size(); }

    // ---- Invocations -----------------------------------------------------------------------------
    void queueInvocation(GuestInvocation invocation);
    [[noreturn]] void invokeCurrent(GuestInvocation invocation);
    [[noreturn]] void invokeCurrentSequence(std::vector<GuestInvocation> invocations);
    uint32_t invocationStackTop();
    GuestThread* acquireInvocationThread();
    bool hasInvocation(GuestInvocationKind kind, uint64_t tag) const;
    bool runningHandler() const;
    void bindMainContextForSyscall(R5900Context& context, uint8_t* rdram);
    std::size_t pendingInvocationCount() const { return pendingInvocations.size(); }

    // ---- Deadlines, vblank, events ---------------------------------------------------------------
    void scheduleEvent(uint64_t cycle, EeHostClock::TimePoint hostTime, const EeEvent& event);
    // Drops the pending deadlines of this kind and id; true when one was dropped.
    bool cancelEvent(EeEventKind kind, uint32_t id);
    void processDueDeadlines();
    void processEvent(const EeEvent& event);
    void processPendingEvents();
    void waitForEvent();
    uint64_t currentVSyncTick() const { return vsyncTick; }
    EeHostClock::TimePoint hostTimeBase() const { return timeBase; }
    [[noreturn]] void waitVSync(uint64_t targetTick, int32_t result, EeContextCompletion completion);
    void completeVSync(uint64_t tick);
    [[noreturn]] void waitExternal(EeWaitReason reason, uint32_t id, uint64_t token, EeContextCompletion completion);
    void completeExternalWait(uint32_t id, uint64_t token, int32_t result);
    void setVSyncFlag(uint32_t flagAddress, uint32_t tickAddress);
    void writeGuestU32(uint32_t address, uint32_t value);
    uint32_t setGsVSyncCallback(uint32_t handler, uint32_t gp, uint32_t unused);
    // A copy of the deadline list, taken under the mutex (diagnostics and tests).
    std::vector<ScheduledEvent> deadlines() const;

    // ---- Snapshots and debug publication ---------------------------------------------------------
    // After every change of the kernel state. Builds at most once per millisecond of EE time; a publish
    // inside that window only marks the copy stale, and flushSnapshot (every vblank) catches it up.
    void publishSnapshot();
    void flushSnapshot();
    void buildSnapshot();
    // A copy of the published snapshot; any host thread.
    EeKernelSnapshot snapshot() const;
    bool snapshotStale() const { return snapshotDirty; }
    void publishDebugContext(const R5900Context& context);
    void publishIdleDebugContext();
    void copyMainContextToRuntime();

private:
    void setCurrent(GuestThread* thread);
    // The current thread, whose wait record is filled in, starts waiting; leaves through the transfer.
    // Inline, so that the throw comes from the blocking operation's own frame: every frame between the
    // throw and run() is walked twice by the unwinder.
    [[noreturn, gnu::always_inline]] void parkCurrent() {
        GuestThread& t = *current;
        t.status = t.suspendCount == 0 ? GuestThreadStatus::Waiting : GuestThreadStatus::WaitingSuspended;
        clearCurrent();
        publishSnapshot();
        throw EeDispatcherTransfer{};
    }
    void clearCurrent() { setCurrent(nullptr); }
    // Adds the dispatch charge of run() and takes the fast test; true when the loop must not call F.
    bool dispatchCheckpointDue();
    bool fastPathAllows(int32_t threadId, const R5900Context* context);
    void afterGuestCall();
    void pushInvocation(GuestThread& thread, GuestInvocation invocation);
    void giveInvocationStack(GuestInvocation& invocation);
    void runResumeCompletion(GuestThread& thread);
    bool finishReturnedCode(GuestThread& thread);
    void reportMissingInvocationFunction(GuestThread& thread, R5900Context& context);
    void updateNextDeadlineLocked();
    void vblankBookkeeping(ScheduledEvent& entry, EeHostClock::TimePoint now);
    void processVblankStart();
    void vblankDiagnostics();
    void applyGuestRoundingMode() const;
    void traceSched(const char* operation, const std::string& detail) const;
    uint32_t timerIrqsAfterAdvance(uint64_t cycles);
    uint64_t cyclesUntilTimerIrq();

    void releaseInvocationStacks(GuestThread& thread);
    void eraseThread(int32_t id);
    void sampleProfile();

    bool snapshotDirty = false;
    bool snapshotBuilt = false;
    uint64_t snapshotBuilds = 0;
    uint64_t snapshotCycle = 0;
    mutable std::mutex snapshotMutex;
    EeKernelSnapshot published;
    PS2Runtime& runtime;
    uint8_t* rdramBase = nullptr;
    std::array<std::deque<int32_t>, 128> readyQueues;
    std::unordered_map<int32_t, GuestThread> threads;
    // threads[id] for the guest's ids 0..255 (null where none exists), so the lookups of every kernel
    // call and every thread switch are an index; invocation threads (negative ids) use the map.
    static constexpr uint32_t kIndexedThreadIds = 256;
    std::array<GuestThread*, kIndexedThreadIds> threadById{};
    int32_t nextThreadId = 2;
    int32_t nextInvocationThreadId = -1;
    int32_t currentId = 0;
    GuestThread* current = nullptr;  // threads[currentId], kept in step with currentId
    bool preemptPending = false;
    bool sliceExpiredFlag = false;
    bool inHandler = false;
    uint32_t pendingTimerIrqs = 0;
    // Counter, deferred cycles, slice end, next deadline, host-call depth and the transfer and stop
    // flags live here, where PS2Runtime's inline checkpoint reads them.
    EeCycleState cycles;
    EeHostClock::TimePoint timeBase{};
    uint64_t cycleBase = 0;
    std::thread::id executorThread{};
    bool running = false;
    bool executingGuest = false;
    uint32_t debugCountdown = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<EeEvent> postedEvents;
    std::atomic<bool> eventsPending{false};
    std::deque<EeEvent> drainedEvents;
    std::vector<ScheduledEvent> deadlineList;
    std::deque<GuestInvocation> pendingInvocations;
    uint64_t deadlineSequence = 0;
    uint64_t invocationSequence = 0;
    uint64_t vsyncTick = 0;
    // External completions that arrived while nobody waited for them, by (wait id, token).
    std::map<std::pair<uint32_t, uint64_t>, int32_t> earlyExternalCompletions;
    uint32_t vsyncFlagAddress = 0;
    uint32_t vsyncTickAddress = 0;
    uint32_t gsVSyncHandler = 0;
    uint32_t gsVSyncGp = 0;
    uint32_t gsVSyncSp = 0;
    // Invocation stacks no thread holds; carved from the callback-stack area once and then reused.
    std::vector<uint32_t> freeInvocationStacks;

    EeKernelHooks kernelHooks;
    EeSchedulerSwitches config;
    EeSteadyClock steadyClock;
    EeHostClock* clock = &steadyClock;

    struct VblankTiming {
        double lateSumMs = 0;
        double lateMaxMs = 0;
        uint64_t cyclePastSum = 0;
        uint32_t count = 0;
    } vblankTiming;
};

// Host-call brackets: host code that runs guest code synchronously opens one, and while any is open
// checkpoints answer true only for a stop, so that code runs to completion without thread switches.
void kivoBeginHostCall(PS2Runtime& runtime);
void kivoEndHostCall(PS2Runtime& runtime);

// Runs guest code from host code inside a host-call bracket: from entry, with ra = returnAddress, one
// looked-up function per step, until pc reaches returnAddress (true), a stop is requested or pc is 0
// (false), or maxSteps steps ran (true when pc is then returnAddress). maxSteps 0 runs nothing and
// answers whether entry is returnAddress. The number of steps goes to stepsOut when it is not null.
bool kivoCallGuest(PS2Runtime& runtime, uint8_t* guestMemory, R5900Context& ctx, uint32_t entry,
                   uint32_t returnAddress, uint32_t maxSteps, uint32_t* stepsOut);

// " hash=" and 16 hex digits of the FNV-1a hash of KIVO_TRACE_CALL_HASH bytes of main memory at
// address; empty while that switch is 0 or unset.
std::string traceCallHash(const uint8_t* memory, uint32_t address);
