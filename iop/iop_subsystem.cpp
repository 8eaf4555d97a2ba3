#include "iop/iop_subsystem.h"

namespace kivo::iop {

IopSubsystem::IopSubsystem(IopHost& iopHost) : host(iopHost) {}

void IopSubsystem::reset() {
    resets.fetch_add(1);
    cycles = 0;
}

void IopSubsystem::runEeCycles(uint64_t eeCycles) { cycles.fetch_add(eeCycles); }

uint64_t IopSubsystem::readAudio(int16_t* /*destination*/, uint64_t /*frames*/) {
    // No SPU2 yet: nothing is produced, and the host stream plays silence.
    return 0;
}

}  // namespace kivo::iop
