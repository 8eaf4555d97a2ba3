// Threads, thread names, CPU times and affinity on Linux.
#include "common/Threading.h"

#include <immintrin.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/Assertions.h"
#include "common/Semaphore.h"

namespace Threading {

namespace {
// Handed to the new thread, which owns and frees it. The pointers refer to the semaphore in
// Start's stack frame and the id in the Thread object, so the new thread uses both before Start
// can return.
struct ThreadProcParameters {
    Thread::EntryPoint func;
    KernelSemaphore* start_semaphore;
    s32* native_id;
};
}  // namespace

void Timeslice() {
    sched_yield();
}

void SpinWait() {
    _mm_pause();
}

void EnableHiresScheduler() {}
void DisableHiresScheduler() {}

// The unit of both CPU-time queries is the microsecond: 1 s and 500000000 ns are returned as
// 1500000.
u64 GetThreadTicksPerSecond() {
    return 1000000;
}

u64 GetThreadCpuTime() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<u64>(ts.tv_sec) * 1000000ull + static_cast<u64>(ts.tv_nsec) / 1000;
}

void SetNameOfCurrentThread(const char* name) {
    // The kernel keeps at most 15 bytes of the name and cuts off the rest.
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

void Sleep(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

void SleepUntil(u64 time) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(time / 1000000000ull);
    ts.tv_nsec = static_cast<long>(time % 1000000000ull);
    // The deadline is absolute and on the clock behind GetCPUTicks, so a time already past returns
    // at once and delays before the call do not add up.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

ThreadHandle::ThreadHandle() = default;
ThreadHandle::ThreadHandle(const ThreadHandle& handle) = default;
ThreadHandle::ThreadHandle(ThreadHandle&& handle)
    : m_native_handle(handle.m_native_handle), m_native_id(handle.m_native_id) {
    // The source is emptied because a moved-from Thread must pass the assertion in its destructor.
    handle.m_native_handle = 0;
    handle.m_native_id = 0;
}
ThreadHandle::~ThreadHandle() = default;
ThreadHandle& ThreadHandle::operator=(const ThreadHandle& handle) = default;
ThreadHandle& ThreadHandle::operator=(ThreadHandle&& handle) {
    m_native_handle = handle.m_native_handle;
    m_native_id = handle.m_native_id;
    handle.m_native_handle = 0;
    handle.m_native_id = 0;
    return *this;
}

ThreadHandle ThreadHandle::GetForCallingThread() {
    ThreadHandle handle;
    handle.m_native_handle = pthread_self();
    handle.m_native_id = static_cast<s32>(gettid());
    return handle;
}

u64 ThreadHandle::GetCPUTime() const {
    // 0 stands for an empty handle and for a failed query, as well as for a thread that has used
    // no measurable time.
    if (!m_native_handle) return 0;
    clockid_t clock;
    if (pthread_getcpuclockid(m_native_handle, &clock) != 0) return 0;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<u64>(ts.tv_sec) * 1000000ull + static_cast<u64>(ts.tv_nsec) / 1000;
}

// Bit i selects processor i, so 0x5 allows processors 0 and 2. A mask of 0 allows the configured
// processors up to CPU_SETSIZE, including those above 63 that a mask cannot name.
bool ThreadHandle::SetAffinity(u64 processor_mask) const {
    cpu_set_t set;  // 1024 processors
    CPU_ZERO(&set);
    if (processor_mask != 0) {
        for (u32 i = 0; i < 64; i++) {
            if (processor_mask & (1ull << i)) CPU_SET(i, &set);
        }
    } else {
        const long configured = std::min<long>(sysconf(_SC_NPROCESSORS_CONF), CPU_SETSIZE);
        for (long i = 0; i < configured; i++) CPU_SET(static_cast<int>(i), &set);
    }
    // The kernel call takes the thread id, not the pthread handle, which is why both are kept.
    return sched_setaffinity(m_native_id, sizeof(set), &set) == 0;
}

Thread::Thread() = default;

// Only the base part is moved by the first initializer, so m_stack_size is still intact when it is
// read next.
Thread::Thread(Thread&& thread) : ThreadHandle(std::move(thread)), m_stack_size(thread.m_stack_size) {
    thread.m_stack_size = 0;
}

Thread::Thread(EntryPoint func) : ThreadHandle() {
    if (!Start(std::move(func))) zvFailRel("Failed to start implicitly started thread.");
}

Thread::~Thread() {
    zvAssertRel(!m_native_handle, "Thread should be detached or joined at destruction");
}

Thread& Thread::operator=(Thread&& thread) {
    ThreadHandle::operator=(std::move(thread));
    m_stack_size = thread.m_stack_size;
    thread.m_stack_size = 0;
    return *this;
}

void Thread::SetStackSize(u32 size) {
    zvAssertRel(!m_native_handle, "Can't change the stack size on a started thread");
    m_stack_size = size;
}

void* Thread::ThreadProc(void* param) {
    std::unique_ptr<ThreadProcParameters> entry(static_cast<ThreadProcParameters*>(param));
    *entry->native_id = static_cast<s32>(gettid());
    // Start may return and destroy the semaphore as soon as this is posted, so it must not be
    // touched afterwards.
    entry->start_semaphore->Post();
    entry->func();
    return nullptr;
}

bool Thread::Start(EntryPoint func) {
    zvAssertRel(!m_native_handle, "Can't start an already-started thread");
    KernelSemaphore start_semaphore;
    auto* params = new ThreadProcParameters{std::move(func), &start_semaphore, &m_native_id};
    pthread_attr_t attrs;
    bool has_attributes = false;
    // A stack size of 0 leaves the attributes out, and the thread gets the default size.
    if (m_stack_size != 0) {
        has_attributes = true;
        pthread_attr_init(&attrs);
        pthread_attr_setstacksize(&attrs, m_stack_size);
    }
    pthread_t handle;
    const int res = pthread_create(&handle, has_attributes ? &attrs : nullptr, ThreadProc, params);
    if (has_attributes) pthread_attr_destroy(&attrs);
    if (res != 0) {
        // No thread took the parameters over, so they are freed here.
        delete params;
        return false;
    }
    // The new thread publishes its id before it runs the entry point, so the id is valid on return.
    start_semaphore.Wait();
    m_native_handle = handle;
    return true;
}

void Thread::Detach() {
    zvAssertRel(m_native_handle, "Can't detach without a thread");
    pthread_detach(m_native_handle);
    m_native_handle = 0;
    m_native_id = 0;
}

void Thread::Join() {
    zvAssertRel(m_native_handle, "Can't join without a thread");
    const int res = pthread_join(m_native_handle, nullptr);
    if (res != 0) zvFailRel("pthread_join() for thread join failed");
    // Clearing the handle satisfies the destructor's assertion and lets Start be used again.
    m_native_handle = 0;
    m_native_id = 0;
}

}  // namespace Threading
