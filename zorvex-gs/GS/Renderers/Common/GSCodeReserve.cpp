#include "GS/Renderers/Common/GSCodeReserve.h"

#include "bridge/HostStubs.h"

void GSCodeReserve::ResetMemory() {
    s_memory_base = SysMemory::GetCodePtr(kAreaStart);
    s_memory_end = s_memory_base ? SysMemory::GetCodePtr(kAreaStart + kAreaSize) : nullptr;
    if (!s_memory_end)
        s_memory_base = nullptr;
    s_memory_ptr = s_memory_base;
}

// Without these limits a long run of generated code would be written past the mapping, or through
// a null pointer when the area could not be mapped.
u8* GSCodeReserve::ReserveMemory(size_t size) {
    if (!s_memory_ptr || static_cast<size_t>(s_memory_end - s_memory_ptr) < size)
        return nullptr;
    return s_memory_ptr;
}

void GSCodeReserve::CommitMemory(size_t size) {
    if (!s_memory_ptr)
        return;
    const size_t left = static_cast<size_t>(s_memory_end - s_memory_ptr);
    s_memory_ptr += size < left ? size : left;
}

size_t GSCodeReserve::GetMemoryUsed() { return static_cast<size_t>(s_memory_ptr - s_memory_base); }
