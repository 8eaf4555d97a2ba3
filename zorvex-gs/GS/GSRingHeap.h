// A ring allocator: one thread allocates in order from a buffer, any thread frees in any order. Each
// quarter of the buffer counts its live allocations, so the ring reuses a quarter as soon as it is
// empty; a buffer that cannot take the next allocation is replaced by a larger one, and the old one
// lives until its last allocation is freed.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <new>
#include <utility>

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

    // A reference-counted object in a block of the heap: the block's 8-byte prefix holds its total
    // size and the count. Whichever thread drops the last reference destroys the object and frees
    // the block, so the object's destructor must be safe on any thread.
    template <class T>
    class SharedPtr {
    public:
        SharedPtr() = default;
        SharedPtr(const SharedPtr& o) : m_block(o.m_block), m_ptr(o.m_ptr) { AddRef(); }
        SharedPtr(SharedPtr&& o) noexcept : m_block(o.m_block), m_ptr(o.m_ptr) {
            o.m_block = nullptr;
            o.m_ptr = nullptr;
        }
        template <class U>
        SharedPtr(const SharedPtr<U>& o) : m_block(o.m_block), m_ptr(o.m_ptr) {
            AddRef();
        }
        ~SharedPtr() { reset(); }
        SharedPtr& operator=(const SharedPtr& o) {
            if (this != &o) {
                SharedPtr copy(o);
                swap(copy);
            }
            return *this;
        }
        SharedPtr& operator=(SharedPtr&& o) noexcept {
            SharedPtr moved(std::move(o));
            swap(moved);
            return *this;
        }
        void swap(SharedPtr& o) noexcept {
            std::swap(m_block, o.m_block);
            std::swap(m_ptr, o.m_ptr);
        }
        void reset() {
            if (m_ptr && std::atomic_ref<u32>(m_block[1]).fetch_sub(1, std::memory_order_acq_rel) == 1) {
                const u32 total = m_block[0];
                m_ptr->~T();
                free_internal(m_block, total);
            }
            m_block = nullptr;
            m_ptr = nullptr;
        }
        T* get() const { return m_ptr; }
        T* operator->() const { return m_ptr; }
        T& operator*() const { return *m_ptr; }
        explicit operator bool() const { return m_ptr != nullptr; }
        u32 use_count() const { return m_ptr ? std::atomic_ref<u32>(m_block[1]).load() : 0; }

    private:
        template <class U>
        friend class SharedPtr;
        friend class GSRingHeap;
        void AddRef() {
            if (m_ptr)
                std::atomic_ref<u32>(m_block[1]).fetch_add(1, std::memory_order_relaxed);
        }
        u32* m_block = nullptr;
        T* m_ptr = nullptr;
    };

    template <class T, class... Args>
    SharedPtr<T> make_shared(Args&&... args) {
        constexpr size_t align = alignof(T) > 32 ? alignof(T) : 32;
        u32* block = static_cast<u32*>(alloc_internal(sizeof(T), align - 1, 8));
        block[0] = static_cast<u32>(sizeof(T) + 8);
        block[1] = 1;
        SharedPtr<T> p;
        p.m_block = block;
        p.m_ptr = new (block + 2) T(std::forward<Args>(args)...);
        return p;
    }

    const Buffer* currentBuffer() const { return m_current_buffer; }
    // Buffers made since the heap was built, the first one included.
    u64 buffersMade() const { return m_buffers_made; }

private:
    Buffer* m_current_buffer;
    u64 m_buffers_made = 0;
};
