// Consecutive pieces of the one executable area for code generated at run time: a bump allocator
// that frees nothing but the whole area at once.
#pragma once

#include "common/Types.h"

#include <cstddef>

class GSCodeReserve {
public:
    // The area: SysMemory::GetCodePtr from kAreaStart, kAreaSize bytes.
    static constexpr u64 kAreaStart = 0xF100000;
    static constexpr size_t kAreaSize = 0x4000000;

    // Start of the area and its first free byte; null before the first ResetMemory and when the
    // area could not be mapped.
    static inline u8* s_memory_base = nullptr;
    static inline u8* s_memory_ptr = nullptr;

    // Starts over at the beginning of the area; everything generated before may be overwritten.
    static void ResetMemory();

    // Where the next `size` bytes of code may be written. Null when there is no area or fewer than
    // `size` bytes remain: the caller must not generate then, but drop every piece of code it keeps
    // (its code caches), call ResetMemory and reserve again; a null after a reset means there is no
    // executable memory at all and generated code cannot be used.
    // Reserving again without a commit gives the same address.
    static u8* ReserveMemory(size_t size);

    // Takes the first `size` bytes of the last reservation into use; never moves past the end.
    static void CommitMemory(size_t size);

    static size_t GetMemoryUsed();

private:
    static inline u8* s_memory_end = nullptr;
};
