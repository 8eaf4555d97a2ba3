/*
 * Runs a guest body on a pthread with a chosen stack size. The constructor creates the thread;
 * entry names it, sets the stack floor and calls the body; the destructor waits for it if join has
 * not been called.
 */
#include "runtime/ps2_host_thread.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runtime/ps2_env.h"

uint64_t ps2GameStackBytes() {
    static const uint64_t bytes = std::max<uint64_t>(1, std::min<uint64_t>(kivo::env::number("KIVO_GAME_STACK_MB", 64), 4096)) << 20;
    return bytes;
}

GuestHostThread::GuestHostThread(std::string threadName, std::function<void()> threadBody, uint64_t stackBytes)
    : name(std::move(threadName)), body(std::move(threadBody)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const int sized = pthread_attr_setstacksize(&attr, static_cast<size_t>(stackBytes));
    const int made = sized == 0 ? pthread_create(&thread, &attr, &GuestHostThread::entry, this) : sized;
    pthread_attr_destroy(&attr);
    if (made != 0) {
        throw std::runtime_error("cannot start the host thread " + name + ": " + std::strerror(made));
    }
    started = true;
}

GuestHostThread::~GuestHostThread() {
    if (joinable()) join();
}

void GuestHostThread::join() {
    if (!joinable()) return;
    pthread_join(thread, nullptr);
    joined = true;
}

void* GuestHostThread::entry(void* self) {
    auto* owner = static_cast<GuestHostThread*>(self);
    // Linux refuses a name longer than 15 characters instead of cutting it.
    pthread_setname_np(pthread_self(), owner->name.substr(0, 15).c_str());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        // The floor goes 512 KiB above the stack's low end, and only when the stack exceeds 1 MiB,
        // so that at least half of it stays usable.
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 2 * kPs2HostStackReserve) {
            ps2SetHostStackFloor(reinterpret_cast<uintptr_t>(low) + kPs2HostStackReserve);
        }
        pthread_attr_destroy(&attr);
    }
    owner->body();
    return nullptr;
}
