#include "iop/iop_subsystem.h"

#include <algorithm>
#include <cstring>

namespace kivo::iop {

IopSubsystem::IopSubsystem(IopHost& iopHost) : host(iopHost) {}

void IopSubsystem::reset() {
    resets.fetch_add(1);
    cycles = 0;
    std::fill(memory.begin(), memory.end(), 0);
}

void IopSubsystem::runEeCycles(uint64_t eeCycles) { cycles.fetch_add(eeCycles); }

uint64_t IopSubsystem::readAudio(int16_t* /*destination*/, uint64_t /*frames*/) {
    // No SPU2 yet: nothing is produced, and the host stream plays silence.
    return 0;
}

bool IopSubsystem::isMemoryRange(uint32_t address, uint32_t length) const {
    return static_cast<uint64_t>(address) + length <= kIopMemorySize;
}

bool IopSubsystem::readMemory(uint32_t address, void* destination, uint32_t length) const {
    if (!isMemoryRange(address, length) || (length != 0 && destination == nullptr)) return false;
    if (length != 0) std::memcpy(destination, memory.data() + address, length);
    return true;
}

bool IopSubsystem::writeMemory(uint32_t address, const void* source, uint32_t length) {
    if (!isMemoryRange(address, length) || (length != 0 && source == nullptr)) return false;
    if (length != 0) std::memcpy(memory.data() + address, source, length);
    return true;
}

bool IopSubsystem::zeroMemory(uint32_t address, uint32_t length) {
    if (!isMemoryRange(address, length)) return false;
    std::memset(memory.data() + address, 0, length);
    return true;
}

}  // namespace kivo::iop
