// The host thread that runs the guest ("GameThread"): a stack of a known size, with the guard of the
// guest-call dispatchers set near its bottom, so that guest recursion deeper than the stack holds ends
// the run with an error instead of a SIGSEGV.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>

// The host stack of a guest-running thread: KIVO_GAME_STACK_MB MiB (default 64, at least 1), read once.
uint64_t ps2GameStackBytes();

// Room kept below the guard for what a guest call may still run (native replacements, the scheduler,
// an error report) once the guard has fired.
constexpr uint64_t kPs2HostStackReserve = 512u * 1024u;

// Sets the lowest frame address from which this host thread may still enter a guest call (0:
// unguarded). Every guest call nests a host frame, so deep guest recursion would otherwise run off the
// host stack and end the process with SIGSEGV and no word. The direct call's inline half keeps its own
// copy of the floor (g_directCallFloor); this is the one way to change the floor, and it sends the
// thread's next direct call out of line to take the new one.
void ps2SetHostStackFloor(uintptr_t floor);

class GuestHostThread {
public:
    // Starts `body` on a new thread named `name` (at most 15 characters are kept) with a stack of
    // `stackBytes`; throws std::runtime_error when the thread cannot be made.
    GuestHostThread(std::string name, std::function<void()> body, uint64_t stackBytes = ps2GameStackBytes());
    ~GuestHostThread();
    GuestHostThread(const GuestHostThread&) = delete;
    GuestHostThread& operator=(const GuestHostThread&) = delete;

    void join();
    bool joinable() const { return started && !joined; }

private:
    static void* entry(void* self);

    std::string name;
    std::function<void()> body;
    pthread_t thread{};
    bool started = false;
    bool joined = false;
};
