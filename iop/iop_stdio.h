// IopStdio: the IOP console library. Every console write becomes one line of the host log behind a
// prefix that names the call; descriptors are ignored.
#pragma once

#include <cstdint>

#include "iop/iop_cpu.h"
#include "iop/iop_host.h"

namespace kivo::iop::detail {

class IopMemory;

class IopStdio {
public:
    IopStdio(IopHost& host, IopMemory& memory) : host(host), memory(memory) {}
    // False when the ordinal is not one stdio serves.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);

private:
    IopHost& host;
    IopMemory& memory;
};

}  // namespace kivo::iop::detail
