/*
 * Answers calls by ordinal: arguments come from a0 and a1, the registry does the table work, and
 * v0 carries the result. An ordinal refused at the top returns false with the registers untouched.
 */
#include "iop/iop_loadcore.h"

#include <cstring>
#include <string>

#include "iop/iop_import_registry.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

bool IopLoadcore::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    if (ordinal < 3 || ordinal > 27 || ordinal == 18 || ordinal == 19 || (ordinal >= 22 && ordinal <= 26)) return false;
    uint32_t& v0 = cpu.gpr[kV0];
    const uint32_t a0 = cpu.gpr[kA0];
    switch (ordinal) {
    case 6:
    case 10:
        v0 = registry.registerExportTable(a0) ? 0u : static_cast<uint32_t>(-1);
        break;
    case 7:
        v0 = registry.releaseExportTable(a0) ? 0u : static_cast<uint32_t>(-1);
        break;
    case 11: {
        // A library descriptor: its version at +8 and its name at +12.
        const uint32_t p = IopMemory::physicalAddress(a0);
        v0 = 0;
        // The highest byte read below is p + 19, so 0x1FFFEC is the last start that ends at
        // 0x1FFFFF.
        if (a0 == 0 || p > 0x1FFFECu) break;
        uint8_t name[8];
        for (uint32_t i = 0; i < 8; ++i) name[i] = memory.read8(p + 12 + i);
        const uint32_t table = registry.findTable(IopImportRegistry::trimLibraryName(name), memory.read16(p + 8));
        // A hit skips the table's first 20 bytes; a miss must stay 0, not become 20.
        v0 = table == 0 ? 0 : table + 20;
        break;
    }
    case 27:
        v0 = static_cast<uint32_t>(registry.setRebootTimeLibraryHandlingMode(a0, cpu.gpr[kA1]));
        break;
    default:
        v0 = 0;
        break;
    }
    return true;
}

}  // namespace kivo::iop::detail
