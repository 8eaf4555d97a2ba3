#include "common/AlignedMalloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void* _aligned_malloc(std::size_t size, std::size_t alignment) {
    // aligned_alloc wants a size that is a multiple of the alignment; callers need not give one.
    const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void* zorvex_aligned_realloc(void* handle, std::size_t new_size, std::size_t alignment, std::size_t old_size) {
    void* block = _aligned_malloc(new_size, alignment);
    // On failure the old block stays the caller's.
    if (block && handle) {
        std::memcpy(block, handle, std::min(old_size, new_size));
        _aligned_free(handle);
    }
    return block;
}

void _aligned_free(void* pmem) {
    std::free(pmem);
}
