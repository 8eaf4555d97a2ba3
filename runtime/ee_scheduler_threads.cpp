// Thread records and the primitives every blocking and waking path uses, and the nested guest calls
// (invocations) that run on a thread's invocation stack.
#include "runtime/ee_scheduler.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "runtime/ps2_runtime.h"

namespace {

// The cast to signed makes the widening copy bit 31 upward, the form in which MIPS keeps 32-bit
// values in 64-bit registers: 0x80000000 becomes 0xFFFFFFFF80000000.
int64_t signExtend32(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

void EeScheduler::traceSched(const char* operation, const std::string& detail) const {
    // Callers in hot paths test the same flag first, which spares them building the detail string.
    if (!config.traceSched) return;
    uint32_t ra = 0;
    if (current != nullptr) {
        // With a nested call active, the thread's live registers are those of the innermost
        // invocation, not its own context.
        const R5900Context& c = current->invocations.empty() ? current->context : current->invocations.back().context;
        ra = c.gpr[31].u32[0];
    }
    std::ostringstream line;
    line << "[sched] t=" << currentId << " ra=0x" << std::hex << ra << std::dec << ' ' << operation << ' ' << detail
         << '\n';
    std::cerr << line.str() << std::flush;
}

// ---- Thread records -----------------------------------------------------------------------------

int32_t EeScheduler::allocateThreadId() {
    int32_t candidate = nextThreadId;
    // The 254 attempts match the ids 2 to 255, so a full round proves that none is free;
    // createThread turns the resulting 0 into kNoFreeId.
    for (int attempt = 0; attempt < 254; ++attempt) {
        // Advanced before the candidate is tested, so an id freed just now is not handed out again
        // until the counter comes round. After 255 it wraps to 2.
        nextThreadId = candidate == 255 ? 2 : candidate + 1;
        if (thread(candidate) == nullptr) return candidate;
        candidate = nextThreadId;
    }
    return 0;
}

int32_t EeScheduler::createThread(const EeThreadCreateParams& params) {
    if (static_cast<uint32_t>(params.initialPriority - 1) > 126u) return ee_result::kIllegalPriority;
    const int32_t id = allocateThreadId();
    if (id == 0) return ee_result::kNoFreeId;
    GuestThread& t = threads[id];
    // The index holds the record's address, so the record must not move until eraseThread clears
    // this slot.
    threadById[static_cast<std::size_t>(id)] = &t;
    t.id = id;
    ps2ResetContextDefault(t.context);
    t.entry = params.entry;
    t.stack = params.stack;
    t.stackSize = params.stackSize;
    t.gp = params.gp;
    t.attributes = params.attributes;
    t.option = params.option;
    t.initialPriority = params.initialPriority;
    t.currentPriority = params.initialPriority;
    // A new thread sits in no ready queue; startThread puts it there.
    t.status = GuestThreadStatus::Dormant;
    publishSnapshot();
    return id;
}

int32_t EeScheduler::startThread(int32_t id, uint32_t argument, const R5900Context& starter, bool fromInterrupt) {
    GuestThread* t = thread(id);
    if (t == nullptr) return ee_result::kUnknownThread;
    if (t->status != GuestThreadStatus::Dormant) return ee_result::kThreadNotDormant;

    // Registers, counts and wait state left from an earlier run are wiped, so a restart begins
    // like a first start.
    ps2ResetContextDefault(t->context);
    t->context.pc = t->entry;
    t->startArgument = argument;
    t->suspendCount = 0;
    t->wakeupCount = 0;
    t->wait = EeWaitState{};

    R5900Context& c = t->context;
    c.gpr[4].s64[0] = signExtend32(argument);
    // A thread created without a gp inherits the starter's; the stack pointer below falls back the
    // same way.
    c.gpr[28].s64[0] = signExtend32(t->gp != 0 ? t->gp : starter.gpr[28].u32[0]);
    // The stack grows down, so it starts at the end of the area, rounded down to 16 bytes:
    // 0x100000 plus 0x1008 gives 0x101008, and the mask makes it 0x101000.
    c.gpr[29].s64[0] = signExtend32(t->stack != 0 ? ((t->stack + t->stackSize) & ~0xFu) : starter.gpr[29].u32[0]);
    // Returning from the entry function reaches address 0, which ends the thread.
    c.gpr[31].s64[0] = 0;

    enqueueReady(*t, false);
    requestPreemptionIfHigher(*t, fromInterrupt);
    publishSnapshot();
    return 0;
}

// The shared end of terminateThread and exitCurrent. Both removals come before the status change
// and the resets, since removeReady depends on the Ready status and the wait hook on the wait
// record.
void EeScheduler::makeDormant(GuestThread& t) {
    removeReady(t);
    removeFromWaitObject(t);
    t.status = GuestThreadStatus::Dormant;
    t.resumeCompletion = nullptr;
    t.suspendCount = 0;
    t.wakeupCount = 0;
    // Abandoned invocations never see their completions: nothing is left to resume into.
    t.invocations.clear();
    releaseInvocationStacks(t);
}

void EeScheduler::exitCurrent(bool deleteSelf) {
    if (current == nullptr) throw std::logic_error("EeScheduler::exitCurrent without a current guest thread");
    GuestThread& t = *current;
    // Taken now because eraseThread may destroy the record behind t before the stack is freed.
    const int32_t id = t.id;
    const uint32_t ownedStack = t.stackOwned ? t.stack : 0;
    const bool keepRecord = !deleteSelf || (id == kMainThreadId && !t.stackOwned);
    makeDormant(t);
    clearCurrent();
    if (!keepRecord) {
        if (id != kMainThreadId) eraseThread(id);
        if (ownedStack != 0) runtime.guestFree(ownedStack);
    }
    publishSnapshot();
    // Control never returns to the caller, so all bookkeeping and the snapshot must be done by
    // this point.
    throw EeDispatcherTransfer{};
}

void EeScheduler::blockCurrent(EeWaitState wait) {
    if (current == nullptr) throw std::logic_error("EeScheduler::blockCurrent without a current guest thread");
    current->wait = std::move(wait);
    parkCurrent();
}



void EeScheduler::makeReady(GuestThread& t, int32_t result, bool fromInterrupt) {
    // Moved out first, as resetting the wait on the next line would destroy it. It is stored in
    // resumeCompletion and not run here.
    EeContextCompletion completion = std::move(t.wait.completion);
    t.wait = EeWaitState{};
    // A thread that blocked inside a nested call expects the result in that call's registers, so
    // the innermost context receives it.
    R5900Context& c = t.invocations.empty() ? t.context : t.invocations.back().context;
    ps2SetReturnS32(&c, result);
    t.resumeCompletion = std::move(completion);
    // The wait is over and its result stored, but the thread stays off the queue until
    // resumeThread brings the count to 0.
    if (t.suspendCount > 0) {
        t.status = GuestThreadStatus::Suspended;
        return;
    }
    enqueueReady(t, false);
    requestPreemptionIfHigher(t, fromInterrupt);
}

// Does not check for duplicates: the thread must not be queued already, or its id would be there
// twice and removeReady would take out only one.
void EeScheduler::enqueueReady(GuestThread& t, bool front) {
    t.status = GuestThreadStatus::Ready;
    auto& queue = readyQueues[static_cast<std::size_t>(std::clamp(t.currentPriority, 0, 127))];
    if (front) {
        queue.push_front(t.id);
    } else {
        queue.push_back(t.id);
    }
}

// Looks in the queue for the current priority and leaves the status at Ready, so callers change
// priority or status only afterwards.
void EeScheduler::removeReady(GuestThread& t) {
    if (t.status != GuestThreadStatus::Ready) return;
    auto& queue = readyQueues[static_cast<std::size_t>(std::clamp(t.currentPriority, 0, 127))];
    auto it = std::find(queue.begin(), queue.end(), t.id);
    if (it != queue.end()) queue.erase(it);
}

void EeScheduler::removeFromWaitObject(GuestThread& t) {
    // The hook gets the thread with its wait still filled in; the reset below comes after it and
    // also drops the completion. Other waits, such as sleep, need only the reset.
    if ((t.wait.reason == EeWaitReason::Semaphore || t.wait.reason == EeWaitReason::EventFlag) &&
        kernelHooks.leaveWaitObject) {
        kernelHooks.leaveWaitObject(t);
    }
    t.wait = EeWaitState{};
}

int32_t EeScheduler::waitObjectId(const EeWaitState& wait) {
    switch (wait.reason) {
        case EeWaitReason::Semaphore:
            // The reason and the stored alternative must agree, because std::get throws on a
            // mismatch.
            return std::get<int32_t>(wait.object);
        case EeWaitReason::EventFlag:
            return static_cast<int32_t>(std::get<EeEventFlagWait>(wait.object).flagId);
        default:
            return 0;
    }
}

// ---- Invocations --------------------------------------------------------------------------------

uint32_t EeScheduler::invocationStackTop() {
    if (current == nullptr) throw std::logic_error("EE invocation stack requested without a current guest context");
    // Only one invocation can sit at a given depth of a thread, so the stack lent for that depth is
    // reused every time the slot fills again. Lent stacks go back to the pool once the thread holds no
    // invocation: stacks carved from guest memory are never returned to the runtime, so a stack per
    // (thread, depth) for ever would run out after a few dozen short-lived threads.
    const std::size_t depth = current->invocations.size();
    std::vector<uint32_t>& lent = current->invocationStacks;
    // Fills every slot up to this depth: at depth 2 with one stack lent, two more are added and
    // the third is returned. Pooled stacks are used before new ones are reserved.
    while (lent.size() <= depth) {
        uint32_t top = 0;
        if (!freeInvocationStacks.empty()) {
            top = freeInvocationStacks.back();
            freeInvocationStacks.pop_back();
        } else {
            top = runtime.reserveAsyncCallbackStack(kInvocationStackSize, 16);
            if (top == 0) throw std::runtime_error("EE invocation stack space exhausted");
        }
        lent.push_back(top);
    }
    return lent[depth];
}

void EeScheduler::releaseInvocationStacks(GuestThread& t) {
    // Deepest first onto the pool, so the next thread to ask gets them back in depth order.
    for (auto it = t.invocationStacks.rbegin(); it != t.invocationStacks.rend(); ++it) {
        freeInvocationStacks.push_back(*it);
    }
    t.invocationStacks.clear();
}

// Everything that refers to the record is undone before the erase: its lent stacks return to the
// pool, and current and the index stop pointing to it. An unknown id is ignored.
void EeScheduler::eraseThread(int32_t id) {
    auto it = threads.find(id);
    if (it == threads.end()) return;
    releaseInvocationStacks(it->second);
    if (current == &it->second) clearCurrent();
    // A negative id turns into a huge unsigned value and fails the test, as such threads have no
    // index slot.
    if (static_cast<uint32_t>(id) < kIndexedThreadIds) threadById[static_cast<std::size_t>(id)] = nullptr;
    threads.erase(it);
}

void EeScheduler::giveInvocationStack(GuestInvocation& invocation) {
    // A stack pointer set by the caller is kept. Otherwise the stack comes from the current
    // thread's slots, so that thread must be the one receiving the invocation.
    if (invocation.context.gpr[29].u32[0] == 0) invocation.context.gpr[29].s64[0] = signExtend32(invocationStackTop());
}

void EeScheduler::pushInvocation(GuestThread& t, GuestInvocation invocation) {
    // Before the push, because the number of invocations already present is the new one's depth.
    giveInvocationStack(invocation);
    invocation.sequence = ++invocationSequence;
    t.invocations.push_back(std::move(invocation));
}

// No thread or stack is chosen yet; the invocation is parked in the pending list and a transfer is
// requested.
void EeScheduler::queueInvocation(GuestInvocation invocation) {
    invocation.sequence = ++invocationSequence;
    pendingInvocations.push_back(std::move(invocation));
    cycles.setTransferRequested(true);
}

void EeScheduler::invokeCurrent(GuestInvocation invocation) {
    if (current == nullptr) throw std::logic_error("EeScheduler::invokeCurrent without a current guest thread");
    pushInvocation(*current, std::move(invocation));
    publishSnapshot();
    // Leaves the caller's native frames by unwinding, so code after a call to this function does
    // not run.
    throw EeDispatcherTransfer{};
}

void EeScheduler::invokeCurrentSequence(std::vector<GuestInvocation> list) {
    if (current == nullptr) {
        throw std::logic_error("EeScheduler::invokeCurrentSequence without a current guest thread");
    }
    // Pushed in reverse so the first entry ends on top of the stack: A, B, C goes on as C, B, A.
    // An empty list pushes nothing but still transfers.
    for (auto it = list.rbegin(); it != list.rend(); ++it) pushInvocation(*current, std::move(*it));
    publishSnapshot();
    throw EeDispatcherTransfer{};
}

GuestThread* EeScheduler::acquireInvocationThread() {
    for (auto& [id, t] : threads) {
        // An idle record with a negative id is reused before a new one is made. It still looks
        // idle on return, so a second request before it is put to use gets the same record.
        if (id < 0 && t.status == GuestThreadStatus::Dormant && t.invocations.empty()) return &t;
    }
    const int32_t id = nextInvocationThreadId--;
    GuestThread& t = threads[id];
    t.id = id;
    ps2ResetContextDefault(t.context);
    t.status = GuestThreadStatus::Dormant;
    return &t;
}

bool EeScheduler::hasInvocation(GuestInvocationKind kind, uint64_t tag) const {
    if (current == nullptr) return false;
    // Searches the whole stack, so an invocation buried under others is found too, whereas
    // runningHandler looks only at the innermost.
    return std::any_of(current->invocations.begin(), current->invocations.end(),
                       [&](const GuestInvocation& inv) { return inv.kind == kind && inv.tag == tag; });
}

bool EeScheduler::runningHandler() const {
    return current != nullptr && !current->invocations.empty() &&
           isHandlerInvocationKind(current->invocations.back().kind);
}

void EeScheduler::bindMainContextForSyscall(R5900Context& context, uint8_t* memory) {
    // A default thread id means no executor is bound yet, so the first call sets up the scheduler
    // from this context and picks a thread to run.
    if (executorThread == std::thread::id{}) {
        reset(memory, context);
        if (GuestThread* main = selectReady()) makeRunning(*main);
        return;
    }
    rdramBase = memory;
    if (current != nullptr) return;
    if (GuestThread* main = thread(kMainThreadId)) {
        // Taken off the queue while its status is still Ready; otherwise its id would remain
        // queued while it runs.
        removeReady(*main);
        makeRunning(*main);
    }
}
