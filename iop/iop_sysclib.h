// IopSysclib: the IOP C library's memory, string, character and formatting functions, working byte by
// byte on IOP memory through its address map. String scans stop after 1 MiB as if they had met a
// terminator; a length larger than all of IOP RAM is cut to it, so a wild size cannot loop for hours.
#pragma once

#include <cstdint>

#include "iop/iop_cpu.h"

namespace kivo::iop::detail {

class IopMemory;

class IopSysclib {
public:
    static constexpr uint32_t kScanBound = 0x100000u;

    explicit IopSysclib(IopMemory& memory) : memory(memory) {}
    // False when the ordinal is not one sysclib serves.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);

    // Character class bits of ordinal 8.
    static uint32_t characterClass(uint8_t c);

private:
    uint32_t stringEnd(uint32_t s, bool& bounded) const;
    uint32_t strcat(uint32_t dst, uint32_t src);
    uint32_t strncat(uint32_t dst, uint32_t src, uint32_t n);
    uint32_t strcpy(uint32_t dst, uint32_t src);
    uint32_t strncpy(uint32_t dst, uint32_t src, uint32_t n);
    uint32_t strchr(uint32_t s, uint8_t c, bool last) const;
    int32_t compare(uint32_t a, uint32_t b, uint64_t n, bool stopAtTerminator) const;
    uint32_t span(uint32_t s, uint32_t set, bool inSet) const;
    uint32_t strpbrk(uint32_t s, uint32_t set) const;
    uint32_t strstr(uint32_t haystack, uint32_t needle) const;
    uint32_t strtol(uint32_t text, uint32_t end, uint32_t base, bool isUnsigned);
    uint32_t memmove(uint32_t dst, uint32_t src, uint32_t n);
    uint32_t print(uint32_t dst, uint32_t format, bool vaList, const IopCpuState& cpu);

    IopMemory& memory;
};

}  // namespace kivo::iop::detail
