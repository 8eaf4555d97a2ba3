// A ring allocator: one thread allocates in order from a buffer, any thread frees in any order. Each
// quarter of the buffer counts its live allocations, so the ring reuses a quarter as soon as it is
// empty; a buffer that cannot take the next allocation is replaced by a larger one, and the old one
// lives until its last allocation is freed.
#pragma once

#include "common/Types.h"

#include <atomic>

class GSRingHeap {
public:
    struct Buffer {
        static const size_t BEGINNING_OFFSET;

        // 1 for the heap's own reference while current, plus the bytes of every live allocation.
        std::atomic<u64> m_amt_allocated;
        // Four 16-bit live-allocation counts, quarter q in bits 16q..16q+15.
        std::atomic<u64> m_semaphores;
        u64 m_size;
        u64 m_write_loc;
        int m_quadrant_shift;

        static Buffer* make(int quadrant_shift);
        void release(u64 amt);
        u16 quarterCount(int q) const { return static_cast<u16>(m_semaphores.load() >> (16 * q)); }
    };

    GSRingHeap();
    ~GSRingHeap();
    GSRingHeap(const GSRingHeap&) = delete;
    GSRingHeap& operator=(const GSRingHeap&) = delete;

    // The pointer to the caller's prefix; the data follows the prefix, aligned to align_mask + 1.
    void* alloc_internal(size_t size, size_t align_mask, size_t prefix_size);
    static void free_internal(void* ptr, size_t size);
    void orphanBuffer();

    const Buffer* currentBuffer() const { return m_current_buffer; }
    // Buffers made since the heap was built, the first one included.
    u64 buffersMade() const { return m_buffers_made; }

private:
    Buffer* m_current_buffer;
    u64 m_buffers_made = 0;
};
