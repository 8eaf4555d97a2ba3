/*
 * Each allocation is laid out as an 8-byte pointer to its buffer, the caller's prefix and the
 * aligned data, so a free finds the buffer without the heap. alloc_internal counts the allocation
 * in the quarters it touches, and free_internal must work out the same quarters from offset and
 * size. Separately, the byte total decides when a buffer is deleted, after the heap has given up
 * its own reference.
 */
#include "GS/GSRingHeap.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"

#include <cstdio>
#include <new>

const size_t GSRingHeap::Buffer::BEGINNING_OFFSET = 64;

GSRingHeap::Buffer* GSRingHeap::Buffer::make(int quadrant_shift) {
    // A quarter is 1 << quadrant_shift bytes: shift 14 gives 64 KiB in quarters of 16 KiB.
    const size_t size = size_t{4} << quadrant_shift;
    void* block = _aligned_malloc(size, 32);
    if (!block)
        zvFailRel("Failed to allocate a ring heap buffer.");
    Buffer* b = new (block) Buffer;
    b->m_amt_allocated.store(1);
    b->m_semaphores.store(0);
    b->m_size = size;
    b->m_write_loc = BEGINNING_OFFSET;
    b->m_quadrant_shift = quadrant_shift;
    return b;
}

void GSRingHeap::Buffer::release(u64 amt) {
    if (m_amt_allocated.fetch_sub(amt) == amt) {
        this->~Buffer();
        _aligned_free(this);
    }
}

GSRingHeap::GSRingHeap() : m_current_buffer(Buffer::make(14)), m_buffers_made(1) {}

GSRingHeap::~GSRingHeap() { orphanBuffer(); }

void GSRingHeap::orphanBuffer() {
    if (m_current_buffer) {
        m_current_buffer->release(1);
        m_current_buffer = nullptr;
    }
}

void* GSRingHeap::alloc_internal(size_t size, size_t align_mask, size_t prefix_size) {
    const u64 need = size + prefix_size + 8;
    auto place = [&](Buffer* b) -> void* {
        const int shift = b->m_quadrant_shift;
        // At most half the buffer means at most three quarters touched, which free_internal relies
        // on when it looks only at the first, middle and last byte.
        if (need > b->m_size / 2)
            return nullptr;
        // With the write position at 64, a prefix of 8 and a mask of 31, data lands at 96 and
        // start at 80.
        u64 data = (b->m_write_loc + prefix_size + 8 + align_mask) & ~static_cast<u64>(align_mask);
        u64 start = data - prefix_size - 8;
        u64 last = data + size - 1;
        // The quarter of the last used byte: a write position exactly on a boundary has not
        // entered the next quarter, which must still be checked.
        const u64 prev = (b->m_write_loc - 1) >> shift;
        u64 endq = last >> shift;
        u64 firstNew = prev + 1;
        if (endq != prev) {
            if (endq > 3) {
                data = (Buffer::BEGINNING_OFFSET + prefix_size + 8 + align_mask) & ~static_cast<u64>(align_mask);
                start = data - prefix_size - 8;
                last = data + size - 1;
                endq = last >> shift;
                firstNew = 0;
            }
            // Acquire pairs with the decrement in free_internal, so a freeing thread is done with
            // the memory before it is reused.
            const u64 counts = b->m_semaphores.load(std::memory_order_acquire);
            for (u64 q = firstNew; q <= endq; q++)
                if ((counts >> (16 * q)) & 0xFFFF)
                    return nullptr;
        }
        // Each touched quarter counts once, however the start falls against the quarter in use:
        // freeing removes one per quarter, so a quarter counted twice would never come free.
        u64 mask = 0;
        for (u64 q = start >> shift; q <= endq; q++)
            mask |= u64{1} << (16 * q);
        b->m_write_loc = data + size;
        b->m_semaphores.fetch_add(mask, std::memory_order_acq_rel);
        b->m_amt_allocated.fetch_add(need, std::memory_order_relaxed);
        u8* base = reinterpret_cast<u8*>(b);
        *reinterpret_cast<Buffer**>(base + start) = b;
        return base + start + 8;
    };
    if (void* p = place(m_current_buffer))
        return p;

    const int cur = m_current_buffer->m_quadrant_shift;
    int s = cur + 1;
    while ((u64{2} << s) < need)
        s++;
    // Past shift 24 (64 MiB) the size steps back by one, unless the request needs the larger
    // buffer.
    if (s > 24 && (u64{2} << (s - 1)) >= need) {
        std::fprintf(stderr, "GSRingHeap: Refusing to grow to %umb\n", 4u << (s - 20));
        s--;
    }
    Buffer* fresh = Buffer::make(s);
    m_buffers_made++;
    m_current_buffer->release(1);
    m_current_buffer = fresh;
    return place(fresh);
}

// size includes the prefix but not the 8-byte pointer, so total equals the need added at
// allocation.
void GSRingHeap::free_internal(void* ptr, size_t size) {
    u8* p = static_cast<u8*>(ptr) - 8;
    Buffer* b = *reinterpret_cast<Buffer**>(p);
    const u64 o = static_cast<u64>(p - reinterpret_cast<u8*>(b));
    const u64 total = size + 8;
    const int shift = b->m_quadrant_shift;
    const u64 q0 = o >> shift, q1 = (o + total / 2) >> shift, q2 = (o + total - 1) >> shift;
    u64 mask = u64{1} << (16 * q0);
    if (q1 != q0)
        mask |= u64{1} << (16 * q1);
    if (q2 != q1 && q2 != q0)
        mask |= u64{1} << (16 * q2);
    // The counts go first, because release may delete the buffer.
    b->m_semaphores.fetch_sub(mask, std::memory_order_acq_rel);
    b->release(total);
}
