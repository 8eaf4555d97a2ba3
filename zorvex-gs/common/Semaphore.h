// A thin POSIX semaphore and the work semaphore: the wake-up protocol between one worker thread and
// the threads that hand it work. The worker spins up to SPIN_TIME_NS before it sleeps in the kernel,
// and a producer makes a system call only when the worker really sleeps.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <climits>

#include "common/HostSys.h"
#include "common/Types.h"

namespace Threading {

class KernelSemaphore {
public:
    KernelSemaphore();
    ~KernelSemaphore();
    KernelSemaphore(const KernelSemaphore&) = delete;
    KernelSemaphore& operator=(const KernelSemaphore&) = delete;

    void Post();
    void Wait();
    bool TryWait();

private:
    sem_t m_sema;
};

// The state word: >= 0 running (bits 0..29 work marks, each announcement adds 2; bit 30 a producer
// waits for the worker to run dry), -1 sleeping, -2 spinning, INT32_MIN and below killed. Every change
// is one atomic read-modify-write; failed compare-and-swaps retry with the value they found. Only the
// worker calls CheckForWork and the WaitForWork forms. The semaphore type is a parameter so that the
// transitions can be driven one by one with a recording stand-in.
template <typename Semaphore>
class BasicWorkSema {
public:
    static constexpr s32 STATE_SLEEPING = -1;
    static constexpr s32 STATE_SPINNING = -2;
    static constexpr s32 STATE_FLAG_WAITING_EMPTY = 1 << 30;
    static constexpr s32 STATE_MARKS = STATE_FLAG_WAITING_EMPTY - 1;
    static constexpr s32 STATE_DEAD = INT32_MIN;

    // Producer, after the work is stored where the worker looks.
    void NotifyWork() {
        if (m_state.fetch_add(2, std::memory_order_seq_cst) == STATE_SLEEPING) m_sema.Post();
    }

    bool CheckForWork() {
        s32 value = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (value & STATE_MARKS) {
                if (m_state.compare_exchange_weak(value, value & STATE_FLAG_WAITING_EMPTY)) return true;
            } else if (m_state.compare_exchange_weak(value, 0)) {
                if (value & STATE_FLAG_WAITING_EMPTY) m_empty_sema.Post();
                return false;
            }
        }
    }

    void WaitForWork() {
        s32 value = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (value & STATE_MARKS) {
                if (m_state.compare_exchange_weak(value, value & STATE_FLAG_WAITING_EMPTY)) return;
            } else if (m_state.compare_exchange_weak(value, STATE_SLEEPING)) {
                if (value & STATE_FLAG_WAITING_EMPTY) m_empty_sema.Post();
                m_sema.Wait();
                m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
                return;
            }
        }
    }

    void WaitForWorkWithSpin() {
        s32 value = m_state.load(std::memory_order_relaxed);
        s32 last;
        for (;;) {
            if (value & STATE_MARKS) {
                if (value >= 0) {
                    m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
                    return;
                }
                last = value;
                break;
            }
            if (m_state.compare_exchange_weak(value, STATE_SPINNING)) {
                if (value & STATE_FLAG_WAITING_EMPTY) m_empty_sema.Post();
                last = STATE_SPINNING;
                break;
            }
        }
        const u32 limit = static_cast<u32>(SPIN_TIME_NS);
        u32 waited = 0;
        while (waited <= limit) {
            waited += ShortSpin();
            last = m_state.load(std::memory_order_relaxed);
            if (last >= 0) {
                m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
                return;
            }
        }
        for (;;) {
            if (m_state.compare_exchange_weak(last, STATE_SLEEPING)) {
                m_sema.Wait();
                break;
            }
            if (last >= 0) break;
        }
        m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
    }

    // Producer: waits until the worker has run out of work; false when the semaphore is killed.
    bool WaitForEmpty() {
        s32 value = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (value < 0) return value >= STATE_SPINNING;
            if (m_state.compare_exchange_weak(value, value | STATE_FLAG_WAITING_EMPTY)) break;
        }
        m_empty_sema.Wait();
        return m_state.load() >= STATE_SPINNING;
    }

    bool WaitForEmptyWithSpin() {
        s32 value = m_state.load(std::memory_order_relaxed);
        if (value < 0) return value >= STATE_SPINNING;
        const u32 limit = static_cast<u32>(SPIN_TIME_NS);
        u32 waited = 0;
        for (;;) {
            waited += ShortSpin();
            value = m_state.load(std::memory_order_relaxed);
            if (value < 0) return value >= STATE_SPINNING;
            if (waited <= limit) continue;
            if (m_state.compare_exchange_weak(value, value | STATE_FLAG_WAITING_EMPTY)) break;
        }
        m_empty_sema.Wait();
        return m_state.load() >= STATE_SPINNING;
    }

    void Kill() {
        // Bit 30 is tested whatever the sign: the sleeping and spinning patterns include it too.
        if (m_state.exchange(STATE_DEAD) & STATE_FLAG_WAITING_EMPTY) m_empty_sema.Post();
    }

    void Reset() { m_state.exchange(0); }

    s32 GetState() const { return m_state.load(); }
    void SetStateForTests(s32 value) { m_state.store(value); }
    Semaphore& WorkSemaphore() { return m_sema; }
    Semaphore& EmptySemaphore() { return m_empty_sema; }

private:
    Semaphore m_sema;
    Semaphore m_empty_sema;
    std::atomic<s32> m_state{0};
};

using WorkSema = BasicWorkSema<KernelSemaphore>;

}  // namespace Threading
