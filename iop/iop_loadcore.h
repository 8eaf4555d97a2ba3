// IopLoadcore: the loader library guest modules import to register, release and look up library
// export tables, kept in the import registry.
#pragma once

#include <cstdint>

#include "iop/iop_cpu.h"

namespace kivo::iop::detail {

class IopMemory;
class IopImportRegistry;

class IopLoadcore {
public:
    IopLoadcore(IopMemory& memory, IopImportRegistry& registry) : memory(memory), registry(registry) {}
    // False when the ordinal is not one loadcore serves.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);

private:
    IopMemory& memory;
    IopImportRegistry& registry;
};

}  // namespace kivo::iop::detail
