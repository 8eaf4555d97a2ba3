// IopSysmem and IopHeaplib: IOP memory allocation as the "sysmem" and "heaplib" libraries offer it, both
// drawing on IopMemory's one allocator; sysmem also carries the kernel's unformatted console print.
#pragma once

#include <cstdint>

#include "iop/iop_cpu.h"
#include "iop/iop_host.h"

namespace kivo::iop::detail {

class IopMemory;

class IopSysmem {
public:
    IopSysmem(IopHost& host, IopMemory& memory) : host(host), memory(memory) {}
    // False when the ordinal is not one sysmem serves.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);

private:
    IopHost& host;
    IopMemory& memory;
};

// A heap is only a 16-byte token: every heap allocates from the common allocator, and deleting one
// frees the token alone.
class IopHeaplib {
public:
    explicit IopHeaplib(IopMemory& memory) : memory(memory) {}
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);

private:
    IopMemory& memory;
};

}  // namespace kivo::iop::detail
