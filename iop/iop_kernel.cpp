/*
 * Holds the guest's threads, semaphores and event flags and serves the imports that work on them.
 * A run loop calls beginNextReady to choose a thread and make it current, runs its context, then
 * calls endTimeslice to settle its state. A blocking call does not wait here: it records the wait
 * in the current thread and sets yieldRequested, and a later call by another thread, or the clock
 * for a delay, makes it Ready again. The import dispatchers return false for an ordinal they do
 * not serve, leaving v0 alone.
 */
#include "iop/iop_kernel.h"

#include <algorithm>

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kMinStack = 256;
constexpr uint32_t kStackSlack = 64;
// Indexed by the numeric thread state, so the order must follow the state values.
constexpr const char* kStates[] = {"dormant", "ready", "running", "sleep", "delay", "sema", "evf", "suspended", "dead"};

// A guest value of 0 becomes 1 and 200 becomes 126.
uint32_t clampPriority(uint32_t priority) { return std::clamp<uint32_t>(priority, 1, 126); }

void setResult(IopCpuState& state, int32_t value) { state.gpr[kV0] = static_cast<uint32_t>(value); }

IopCpuState freshContext() {
    IopCpuState context;
    context.coverageLastPc = 0xFFFFFFFFu;
    return context;
}

// Leaves 16 bytes above the initial sp, where a MIPS callee may save its four argument registers.
// Base 0x1000 with size 0x101 gives 0x1100; rounding up can carry that area past base + size,
// which kStackSlack covers.
uint32_t stackTop(uint32_t base, uint32_t size) { return ((base + size + 15u) & ~15u) - 16u; }

// Suspended is not a wait, so ordinals 18 and 19 leave a suspended thread as it is.
bool waiting(uint8_t state) {
    return state == IopThread::Sleep || state == IopThread::Delay || state == IopThread::Sema || state == IopThread::Evf;
}

}  // namespace

void IopKernel::reset() {
    threads.clear();
    semaphores.clear();
    eventFlags.clear();
    nextThreadId = 1;
    nextSemaphoreId = 1;
    nextEventFlagId = 1;
    // It points into the threads map that was just cleared.
    current = nullptr;
}

// The pointer stays good while other threads come and go, because std::map does not move its
// nodes; current depends on this.
IopThread* IopKernel::findThread(int32_t id) {
    const auto it = threads.find(id);
    return it == threads.end() ? nullptr : &it->second;
}

void IopKernel::removeThread(std::map<int32_t, IopThread>::iterator it) {
    if (it->second.stackBase != 0) memory.freeAllocation(it->second.stackBase);
    // Cleared before the erase, or current would point at a destroyed record.
    if (current == &it->second) current = nullptr;
    threads.erase(it);
}

bool IopKernel::dispatchThreadImport(uint16_t ordinal, IopCpuState& caller, uint64_t now) {
    const uint32_t a0 = caller.gpr[kA0];
    const uint32_t a1 = caller.gpr[kA1];
    const uint32_t a2 = caller.gpr[kA2];
    const int32_t id = static_cast<int32_t>(a0);
    // Here id 0 means the running thread, whereas found below looks up the id as given. Ids count
    // up from 1, so 0 never names a real thread.
    IopThread* byId = findThread(id == 0 && current != nullptr ? current->id : id);
    auto found = [&](IopThread*& t) {
        t = findThread(id);
        if (t == nullptr) setResult(caller, kIopErrorUnknownId);
        return t != nullptr;
    };
    IopThread* t = nullptr;
    switch (ordinal) {
        case 4: {
            // The id is used up even if the stack allocation fails below.
            const int32_t newId = nextThreadId++;
            IopThread thread;
            // The guest's block holds five words: attr, option, entry, stack size and priority.
            thread.id = newId;
            thread.attr = memory.read32(a0);
            thread.option = memory.read32(a0 + 4);
            thread.entry = memory.read32(a0 + 8);
            thread.stackSize = std::max(memory.read32(a0 + 12), kMinStack);
            thread.initPriority = clampPriority(memory.read32(a0 + 16));
            thread.currentPriority = thread.initPriority;
            thread.context = freshContext();
            // 64 bits: a guest-supplied stack size near 4 GiB must not wrap to a small request.
            const uint64_t request = static_cast<uint64_t>(thread.stackSize) + kStackSlack;
            thread.stackBase = request > UINT32_MAX ? 0 : memory.allocate(static_cast<uint32_t>(request), 16);
            if (thread.stackBase == 0) {
                setResult(caller, kIopErrorNoStack);
                return true;
            }
            threads.emplace(newId, thread);
            setResult(caller, newId);
            return true;
        }
        case 5: {
            const auto it = threads.find(id);
            if (it == threads.end()) {
                setResult(caller, kIopErrorUnknownId);
                return true;
            }
            if (&it->second == current) {
                // The run loop still holds the running record: it goes at the end of the slice.
                it->second.state = IopThread::Dead;
                caller.yieldRequested = true;
            } else {
                removeThread(it);
            }
            setResult(caller, 0);
            return true;
        }
        case 6:
        case 7:
            if (!found(t)) return true;
            // Each start begins from clean registers, so nothing from an earlier run of the same
            // thread remains.
            t->context = freshContext();
            t->context.pc = t->entry;
            t->context.gpr[kA0] = a1;
            // Ordinal 7 passes two arguments to the entry function, ordinal 6 only one.
            t->context.gpr[kA1] = ordinal == 7 ? a2 : 0;
            // Returning from the entry function lands on this address, which is how a thread that
            // simply returns can be told from one that is still running.
            t->context.gpr[kRa] = kIopThreadExitAddress;
            t->context.gpr[kGp] = caller.gpr[kGp];
            t->context.gpr[kSp] = stackTop(t->stackBase, t->stackSize);
            t->state = IopThread::Ready;
            setResult(caller, 0);
            return true;
        case 8:
        case 9:
            // A dormant thread keeps its record and stack and can be started again; a dead one
            // loses both when the slice ends.
            if (current != nullptr) current->state = ordinal == 8 ? IopThread::Dormant : IopThread::Dead;
            caller.halted = true;
            caller.yieldRequested = true;
            setResult(caller, 0);
            return true;
        case 10:
        case 11:
            if (!found(t)) return true;
            // A dead thread is waiting for removal, and making it dormant would bring it back.
            if (t->state != IopThread::Dead) t->state = IopThread::Dormant;
            setResult(caller, 0);
            return true;
        case 12:
        case 13:
        case 35:
        case 36:
        case 37:
        case 38:
        case 41:
            setResult(caller, 0);
            return true;
        case 14:
        case 15:
            if (byId == nullptr) {
                setResult(caller, kIopErrorUnknownId);
                return true;
            }
            // Only the current priority changes; the initial one is kept and still reported by
            // referThreadStatus. The new value counts from the next call to beginNextReady.
            byId->currentPriority = clampPriority(a1);
            setResult(caller, 0);
            return true;
        case 16:
        case 17:
            // The state stays Running, and endTimeslice turns that into Ready, so the thread can
            // be chosen again.
            caller.yieldRequested = true;
            setResult(caller, 0);
            return true;
        case 18:
        case 19:
            if (!found(t)) return true;
            if (waiting(t->state)) t->state = IopThread::Ready;
            setResult(caller, 0);
            return true;
        case 20:
            setResult(caller, current != nullptr ? current->id : 0);
            return true;
        case 21:
            setResult(caller, 4096);
            return true;
        case 22:
        case 23:
            setResult(caller, referThreadStatus(id, a1) ? 0 : kIopErrorUnknownId);
            return true;
        case 24:
            if (current != nullptr) {
                // A wakeup that came before the sleep is used up here instead of blocking. After
                // two early wakeups, the first two sleeps return at once and the third one waits.
                if (current->wakeupCount > 0) {
                    --current->wakeupCount;
                } else {
                    sleepCurrent(caller);
                }
            }
            setResult(caller, 0);
            return true;
        case 25:
        case 26:
            if (!found(t)) return true;
            if (t->state == IopThread::Sleep) {
                t->state = IopThread::Ready;
            } else {
                // The thread is not asleep, so the wakeup is saved for its next sleep. A thread in
                // a delay or a semaphore wait is counted this way too and is not woken.
                ++t->wakeupCount;
            }
            setResult(caller, 0);
            return true;
        case 27:
        case 28:
            if (!found(t)) return true;
            // The guest gets the number of saved wakeups that are being discarded.
            setResult(caller, t->wakeupCount);
            t->wakeupCount = 0;
            return true;
        case 29:
        case 30:
            if (!found(t)) return true;
            t->state = IopThread::Suspended;
            // A thread that suspends itself must also give up its slice. endTimeslice then leaves
            // it Suspended, since only a Running thread goes back to Ready.
            if (t == current) caller.yieldRequested = true;
            setResult(caller, 0);
            return true;
        case 31:
        case 32:
            if (!found(t)) return true;
            if (t->state == IopThread::Suspended) t->state = IopThread::Ready;
            setResult(caller, 0);
            return true;
        case 33:
            if (current != nullptr) {
                // Microseconds to cycles, rounded up so that the delay never ends early; a delay
                // of 0 still lasts one cycle.
                const uint64_t d = a0 == 0 ? 1 : (static_cast<uint64_t>(a0) * kIopClockHz + 999999) / 1000000;
                delayCurrentUntil(now + d, caller);
            }
            setResult(caller, 0);
            return true;
        case 34:
            // Guest clock values are two words, low half first.
            memory.write32(a0, static_cast<uint32_t>(now));
            memory.write32(a0 + 4, static_cast<uint32_t>(now >> 32));
            setResult(caller, 0);
            return true;
        case 39: {
            // Rounds down, unlike the delay above.
            const uint64_t c = static_cast<uint64_t>(a0) * kIopClockHz / 1000000;
            memory.write32(a1, static_cast<uint32_t>(c));
            memory.write32(a1 + 4, static_cast<uint32_t>(c >> 32));
            setResult(caller, 0);
            return true;
        }
        case 40: {
            const uint64_t c = memory.read32(a0) | (static_cast<uint64_t>(memory.read32(a0 + 4)) << 32);
            const uint64_t t64 = c * 1000000u / kIopClockHz;
            // Seconds and the microseconds left over: 1500000 microseconds give 1 and 500000.
            // Either pointer may be null.
            if (a1 != 0) memory.write32(a1, static_cast<uint32_t>(t64 / 1000000));
            if (a2 != 0) memory.write32(a2, static_cast<uint32_t>(t64 % 1000000));
            setResult(caller, 0);
            return true;
        }
        default:
            return false;
    }
}

// Creates a thread for the emulator itself and makes it Ready at once, with no separate start. The
// caller chooses ra, and so where the entry function returns to. The result is 0 when no stack
// could be allocated, which no real thread id equals.
int32_t IopKernel::createHostThread(uint32_t entry, uint32_t priority, uint32_t stackSize, uint32_t gp, uint32_t a0,
                                    uint32_t a1, uint32_t ra) {
    const int32_t id = nextThreadId++;
    const uint32_t size = std::max(stackSize, kMinStack);
    // Summed in 64 bits so that a huge stack size is refused and does not wrap to a small
    // allocation.
    const uint64_t request = static_cast<uint64_t>(size) + kStackSlack;
    const uint32_t base = request > UINT32_MAX ? 0 : memory.allocate(static_cast<uint32_t>(request), 16);
    if (base == 0) return 0;
    IopThread thread;
    thread.id = id;
    thread.entry = entry;
    thread.stackBase = base;
    thread.stackSize = size;
    thread.initPriority = clampPriority(priority);
    thread.currentPriority = thread.initPriority;
    thread.context = freshContext();
    thread.context.pc = entry;
    thread.context.gpr[kA0] = a0;
    thread.context.gpr[kA1] = a1;
    thread.context.gpr[kGp] = gp;
    thread.context.gpr[kRa] = ra;
    thread.context.gpr[kSp] = stackTop(base, size);
    thread.state = IopThread::Ready;
    threads.emplace(id, thread);
    return id;
}

bool IopKernel::referThreadStatus(int32_t id, uint32_t address) {
    if (id == 0 && current != nullptr) id = current->id;
    const IopThread* t = findThread(id);
    // A null address is reported like an unknown thread, and nothing is written.
    if (t == nullptr || address == 0) return false;
    // The four waiting states share status 4 and differ in the wait type. A thread blocked on
    // semaphore 5 reports status 4, wait type 3 and wait id 5.
    uint32_t status = 4;
    uint32_t waitType = 0;
    switch (t->state) {
        case IopThread::Running: status = 1; break;
        case IopThread::Ready: status = 2; break;
        case IopThread::Sleep: waitType = 1; break;
        case IopThread::Delay: waitType = 2; break;
        case IopThread::Sema: waitType = 3; break;
        case IopThread::Evf: waitType = 4; break;
        case IopThread::Suspended: status = 8; break;
        // Dormant and dead threads both end up here.
        default: status = 16; break;
    }
    // The guest reads these twelve words by position, 48 bytes in all, so their order is fixed.
    const uint32_t words[12] = {t->attr,          t->option,          status,   t->entry,
                                t->stackBase,     t->stackSize,       t->context.gpr[kGp],
                                t->initPriority,  t->currentPriority, waitType, static_cast<uint32_t>(t->waitId),
                                static_cast<uint32_t>(t->wakeupCount)};
    for (uint32_t i = 0; i < 12; ++i) memory.write32(address + 4 * i, words[i]);
    return true;
}

IopThread* IopKernel::beginNextReady(uint64_t now, bool wakeDelayed) {
    IopThread* best = nullptr;
    for (auto& [id, t] : threads) {
        // Expired delays are ended in the same pass, so a thread that has just woken competes for
        // this very slice. With wakeDelayed false, delayed threads stay asleep even when their
        // time has come.
        if (wakeDelayed && t.state == IopThread::Delay && t.wakeCycle <= now) t.state = IopThread::Ready;
        // A smaller number is a higher priority: of 20 and 40, 20 runs. Equal priorities go to the
        // lowest id, since the map is walked in id order and the comparison is strict.
        if (t.state == IopThread::Ready && (best == nullptr || t.currentPriority < best->currentPriority)) best = &t;
    }
    if (best == nullptr) return nullptr;
    current = best;
    best->state = IopThread::Running;
    // Flags raised in an earlier slice must not carry over: endTimeslice would take a stale halted
    // for a thread that had exited.
    best->context.halted = false;
    best->context.yieldRequested = false;
    return best;
}

uint64_t IopKernel::nextWakeCycle(uint64_t limit) const {
    // With no delayed thread the answer is the limit itself. A wake cycle that has already passed
    // is returned as it is, so the result can lie before the present.
    uint64_t next = limit;
    for (const auto& [id, t] : threads) {
        if (t.state == IopThread::Delay) next = std::min(next, t.wakeCycle);
    }
    return next;
}

// Settles the thread's state after its slice. Reaching the exit address or being halted makes it
// Dormant, even if it blocked in the same slice; a thread that blocked or was suspended otherwise
// keeps that state.
void IopKernel::endTimeslice(IopThread& thread, uint32_t exitAddress) {
    // Checked first because ordinal 9 sets both Dead and halted, and the halted test alone would
    // make the thread Dormant and keep it.
    if (thread.state != IopThread::Dead) {
        if (thread.context.pc == exitAddress || thread.context.halted) {
            thread.state = IopThread::Dormant;
        } else if (thread.state == IopThread::Running) {
            thread.state = IopThread::Ready;
        }
    }
    current = nullptr;
    // This may destroy the record that the thread parameter refers to, so the caller must not use
    // it after the call.
    cleanupDeadThreads();
}

void IopKernel::cleanupDeadThreads() {
    for (auto it = threads.begin(); it != threads.end();) {
        // Taken before removeThread, which invalidates the current iterator.
        auto next = std::next(it);
        if (it->second.state == IopThread::Dead) removeThread(it);
        it = next;
    }
}

// Marks the threads whose pc lies in a block of memory; the records and stacks stay until
// cleanupDeadThreads runs. A dormant or waiting thread is judged by its saved pc as well.
void IopKernel::terminateThreadsInRange(uint32_t base, uint32_t size) {
    for (auto& [id, t] : threads) {
        const uint32_t p = IopMemory::physicalAddress(t.context.pc);
        // Subtracting avoids the overflow that base + size could cause. For base 0x10000 and size
        // 0x2000, a physical pc of 0x11FFC is inside and 0x12000 is not.
        if (p >= base && p - base < size) t.state = IopThread::Dead;
    }
}

void IopKernel::sleepCurrent(IopCpuState& caller) {
    if (current == nullptr) return;
    current->state = IopThread::Sleep;
    caller.yieldRequested = true;
}

void IopKernel::delayCurrentUntil(uint64_t cycle, IopCpuState& caller) {
    if (current == nullptr) return;
    // beginNextReady compares this with the clock it is given, so both must count the same cycles.
    current->wakeCycle = cycle;
    current->state = IopThread::Delay;
    caller.yieldRequested = true;
}

std::vector<ThreadDebugEntry> IopKernel::debugThreads() const {
    std::vector<ThreadDebugEntry> out;
    for (const auto& [id, t] : threads) {
        out.push_back({id, t.state <= 8 ? kStates[t.state] : "?", t.context.pc, t.context.gpr[kRa], t.currentPriority,
                       static_cast<uint32_t>(t.waitId)});
    }
    return out;
}

// ---- semaphores and event flags ----

bool IopKernel::dispatchSemaphoreImport(uint16_t ordinal, IopCpuState& caller) {
    const uint32_t a0 = caller.gpr[kA0];
    const uint32_t a1 = caller.gpr[kA1];
    const int32_t id = static_cast<int32_t>(a0);
    if (ordinal == 4) {
        Semaphore s;
        s.id = nextSemaphoreId++;
        s.attr = memory.read32(a0);
        s.option = memory.read32(a0 + 4);
        s.count = static_cast<int32_t>(memory.read32(a0 + 8));
        s.maxCount = static_cast<int32_t>(memory.read32(a0 + 12));
        // With a maximum of 0 or less a signal could never raise the count, so 1 is used.
        if (s.maxCount <= 0) s.maxCount = 1;
        semaphores.emplace(s.id, s);
        setResult(caller, s.id);
        return true;
    }
    // Tested before the lookup, so that an ordinal not served here returns false and not an
    // unknown-id error.
    if (ordinal < 5 || ordinal > 12 || ordinal == 10) return false;
    const auto it = semaphores.find(id);
    if (it == semaphores.end()) {
        setResult(caller, kIopErrorUnknownId);
        return true;
    }
    Semaphore& s = it->second;
    switch (ordinal) {
        case 5:
            // From here on s and it are dead; the loop below uses id, which is a separate copy.
            semaphores.erase(it);
            // Waiters would otherwise wait forever on an id that can never be signalled again: they
            // are released with -1, as deleting an event flag does.
            for (auto& [tid, t] : threads) {
                if (t.state == IopThread::Sema && t.waitId == id) {
                    t.state = IopThread::Ready;
                    t.waitId = 0;
                    // Written into the waiter's saved registers, replacing the 0 stored when it
                    // began to wait.
                    setResult(t.context, kIopErrorUnknownId);
                }
            }
            setResult(caller, 0);
            return true;
        case 6:
        case 7:
            // A signal at the maximum is dropped, yet still returns 0.
            if (s.count < s.maxCount) ++s.count;
            // The count goes up first and a waiter then takes it: with one waiter it runs 0, 1, 0,
            // and with none it stays at 1.
            wakeOneSemaphore(id);
            setResult(caller, 0);
            return true;
        case 8:
            if (s.count > 0) {
                --s.count;
                setResult(caller, 0);
            } else if (current != nullptr) {
                current->state = IopThread::Sema;
                current->waitId = id;
                caller.yieldRequested = true;
                // The success value is stored before the thread stops, so wakeOneSemaphore need
                // not touch its registers.
                setResult(caller, 0);
            }
            return true;
        case 9:
            // The polling form: it takes a count if there is one and otherwise reports an error
            // without blocking.
            if (s.count > 0) {
                --s.count;
                setResult(caller, 0);
            } else {
                setResult(caller, kIopErrorSemaZero);
            }
            return true;
        default: {  // 11, 12
            if (a1 != 0) {
                uint32_t waiters = 0;
                // No wait queue is kept; the waiters are counted by scanning the threads.
                for (const auto& [tid, t] : threads) waiters += t.state == IopThread::Sema && t.waitId == id;
                const uint32_t words[6] = {s.attr, s.option, 0, static_cast<uint32_t>(s.maxCount),
                                           static_cast<uint32_t>(s.count), waiters};
                for (uint32_t i = 0; i < 6; ++i) memory.write32(a1 + 4 * i, words[i]);
            }
            setResult(caller, 0);
            return true;
        }
    }
}

// Hands one count to the waiter with the smallest priority number, or the lowest id among equals,
// however long each has waited.
void IopKernel::wakeOneSemaphore(int32_t id) {
    IopThread* best = nullptr;
    for (auto& [tid, t] : threads) {
        if (t.state == IopThread::Sema && t.waitId == id &&
            (best == nullptr || t.currentPriority < best->currentPriority)) {
            best = &t;
        }
    }
    const auto it = semaphores.find(id);
    if (best == nullptr || it == semaphores.end() || it->second.count <= 0) return;
    // The count is taken on the waiter's behalf, because the woken thread continues after its wait
    // call and does not test the semaphore again.
    --it->second.count;
    best->state = IopThread::Ready;
    best->waitId = 0;
}

bool IopKernel::eventSatisfied(const EventFlag& flag, uint32_t bits, uint32_t mode) {
    // Without this, an empty request would pass the all-bits test at once.
    if (bits == 0) return false;
    // Mode bit 0 asks for any of the bits, otherwise all are needed. With flag bits 5 and a
    // request for 6, any is met by bit 2, but all is not, since bit 1 is missing.
    return (mode & 1) != 0 ? (flag.bits & bits) != 0 : (flag.bits & bits) == bits;
}

// Completes the waits that the flag now satisfies, in order of thread id. One change can release
// several threads, up to the first whose mode clears the flag.
void IopKernel::wakeEventWaiters(EventFlag& flag) {
    for (auto& [tid, t] : threads) {
        if (t.state != IopThread::Evf || t.waitId != flag.id || !eventSatisfied(flag, t.waitBits, t.waitMode)) continue;
        // The guest receives the bits as they were when its wait was met, before any clearing.
        if (t.waitResultAddress != 0) memory.write32(t.waitResultAddress, flag.bits);
        setResult(t.context, 0);
        // Read now, because waitMode is reset a few lines below.
        const bool clears = (t.waitMode & 0x10) != 0;
        t.state = IopThread::Ready;
        t.waitId = 0;
        t.waitBits = 0;
        t.waitMode = 0;
        t.waitResultAddress = 0;
        if (clears) {
            flag.bits = 0;
            // With the flag at 0, no further waiter can be satisfied.
            break;
        }
    }
}

// Shares the id counter and the map with flags the guest creates, so guest code can wait on such a
// flag by its id.
int32_t IopKernel::createInternalEventFlag(uint32_t attr, uint32_t option, uint32_t initialBits) {
    const int32_t id = nextEventFlagId++;
    eventFlags.emplace(id, EventFlag{id, initialBits, attr, option});
    return id;
}

bool IopKernel::setInternalEventFlag(int32_t id, uint32_t bits) {
    const auto it = eventFlags.find(id);
    if (it == eventFlags.end()) return false;
    // Bits are only added here, so bits set earlier remain until a clear or a wait with mode 0x10
    // removes them.
    it->second.bits |= bits;
    wakeEventWaiters(it->second);
    return true;
}

bool IopKernel::dispatchEventImport(uint16_t ordinal, IopCpuState& caller) {
    const uint32_t a0 = caller.gpr[kA0];
    const uint32_t a1 = caller.gpr[kA1];
    const uint32_t a2 = caller.gpr[kA2];
    const uint32_t a3 = caller.gpr[kA3];
    const int32_t id = static_cast<int32_t>(a0);
    if (ordinal == 4) {
        setResult(caller, createInternalEventFlag(memory.read32(a0), memory.read32(a0 + 4), memory.read32(a0 + 8)));
        return true;
    }
    // Handled before the lookup below, since setInternalEventFlag does its own and reports an
    // unknown id itself.
    if (ordinal == 6 || ordinal == 7) {
        setResult(caller, setInternalEventFlag(id, a1) ? 0 : kIopErrorUnknownId);
        return true;
    }
    if (ordinal < 5 || ordinal > 14 || ordinal == 12) return false;
    const auto it = eventFlags.find(id);
    if (it == eventFlags.end()) {
        setResult(caller, kIopErrorUnknownId);
        return true;
    }
    EventFlag& flag = it->second;
    switch (ordinal) {
        case 5:
            // The flag reference is invalid after this; the loop compares the copied id.
            eventFlags.erase(it);
            for (auto& [tid, t] : threads) {
                if (t.state == IopThread::Evf && t.waitId == id) {
                    t.state = IopThread::Ready;
                    t.waitId = 0;
                    setResult(t.context, kIopErrorUnknownId);
                }
            }
            setResult(caller, 0);
            return true;
        case 8:
        case 9:
            // The argument is a mask of bits to keep: flag bits 7 with 0xFFFFFFFE leave 6.
            // Clearing bits cannot satisfy a wait, so no waiters are checked.
            flag.bits &= a1;
            setResult(caller, 0);
            return true;
        case 10:
        case 11:
            if (eventSatisfied(flag, a1, a2)) {
                // Stored before the clear below, or the guest would read 0.
                if (a3 != 0) memory.write32(a3, flag.bits);
                if ((a2 & 0x10) != 0) flag.bits = 0;
                setResult(caller, 0);
            } else if (ordinal == 11 || current == nullptr) {
                setResult(caller, kIopErrorEventUnmet);
            } else {
                // The whole request is saved in the thread, so that wakeEventWaiters can test it,
                // store the bits and clear the flag later without the caller's registers.
                current->state = IopThread::Evf;
                current->waitId = id;
                current->waitBits = a1;
                current->waitMode = a2;
                current->waitResultAddress = a3;
                caller.yieldRequested = true;
                setResult(caller, 0);
            }
            return true;
        default: {  // 13, 14
            if (a1 != 0) {
                uint32_t waiters = 0;
                for (const auto& [tid, t] : threads) waiters += t.state == IopThread::Evf && t.waitId == id;
                const uint32_t words[5] = {flag.attr, flag.option, flag.bits, flag.bits, waiters};
                for (uint32_t i = 0; i < 5; ++i) memory.write32(a1 + 4 * i, words[i]);
            }
            setResult(caller, 0);
            return true;
        }
    }
}

}  // namespace kivo::iop::detail
