/*
 * Replaces the global operator new and delete with versions on malloc and free that can note the
 * largest single request. An AllocationWatch zeroes that maximum and switches the noting on, and
 * its destructor switches it off. Both variables are shared by the whole program, so only one
 * watch may live at a time.
 */
#include "alloc_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t n) {
    if (g_watching.load(std::memory_order_relaxed)) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this size is stored or another
        // thread has stored one at least as large.
        while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) {
    return Allocate(n);
}
void* operator new[](size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace rtest {

AllocationWatch::AllocationWatch() {
    g_largest.store(0);
    g_watching.store(true);
}
AllocationWatch::~AllocationWatch() {
    g_watching.store(false);
}
size_t AllocationWatch::Largest() const {
    return g_largest.load();
}

}  // namespace rtest
