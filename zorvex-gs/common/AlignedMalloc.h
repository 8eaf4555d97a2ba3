// Aligned blocks for objects with vector members. Memory from _aligned_malloc goes back only through
// _aligned_free.
#pragma once

#include <cstddef>

void* _aligned_malloc(std::size_t size, std::size_t alignment);
void* zorvex_aligned_realloc(void* handle, std::size_t new_size, std::size_t alignment, std::size_t old_size);
void _aligned_free(void* pmem);
