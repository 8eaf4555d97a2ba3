// Threads over POSIX threads, and the calling thread's own services.
#pragma once

#include <pthread.h>

#include <functional>

#include "common/Types.h"

namespace Threading {

void Timeslice();
void SpinWait();
void EnableHiresScheduler();
void DisableHiresScheduler();
u64 GetThreadTicksPerSecond();
u64 GetThreadCpuTime();  // microseconds of the calling thread
void SetNameOfCurrentThread(const char* name);
void Sleep(int ms);
void SleepUntil(u64 time);  // a monotonic time value

class ThreadHandle {
public:
    ThreadHandle();
    ThreadHandle(const ThreadHandle& handle);
    ThreadHandle(ThreadHandle&& handle);
    ~ThreadHandle();
    ThreadHandle& operator=(const ThreadHandle& handle);
    ThreadHandle& operator=(ThreadHandle&& handle);

    static ThreadHandle GetForCallingThread();

    pthread_t GetNativeHandle() const { return m_native_handle; }
    s32 GetNativeId() const { return m_native_id; }
    explicit operator bool() const { return m_native_handle != 0; }

    u64 GetCPUTime() const;
    // Processors 0..63 by the mask's bits; a zero mask allows every configured processor.
    bool SetAffinity(u64 processor_mask) const;

protected:
    pthread_t m_native_handle = 0;
    s32 m_native_id = 0;
};

class Thread : public ThreadHandle {
public:
    using EntryPoint = std::function<void()>;

    Thread();
    Thread(Thread&& thread);
    explicit Thread(EntryPoint func);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread& operator=(Thread&& thread);

    u32 GetStackSize() const { return m_stack_size; }
    void SetStackSize(u32 size);

    bool Start(EntryPoint func);
    void Detach();
    void Join();

private:
    static void* ThreadProc(void* param);
    u32 m_stack_size = 0;
};

}  // namespace Threading
