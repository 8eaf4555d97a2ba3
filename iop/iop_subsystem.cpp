#include "iop/iop_subsystem.h"

#include "iop/iop_emulator.h"

namespace kivo::iop {

IopSubsystem::IopSubsystem(IopHost& iopHost)
    : host(iopHost), machine(std::make_unique<detail::IopEmulator>(iopHost)) {}

IopSubsystem::~IopSubsystem() = default;

void IopSubsystem::reset() {
    resets.fetch_add(1);
    machine->reset();
}

void IopSubsystem::runEeCycles(uint64_t eeCycles) { machine->runEeCycles(eeCycles); }

uint64_t IopSubsystem::readAudio(int16_t* destination, uint64_t frames) {
    return machine->readAudio(destination, static_cast<size_t>(frames));
}

bool IopSubsystem::isMemoryRange(uint32_t address, uint32_t length) const {
    return detail::IopEmulator::isMemoryRange(address, length);
}

bool IopSubsystem::readMemory(uint32_t address, void* destination, uint32_t length) const {
    return machine->readMemory(address, destination, length);
}

bool IopSubsystem::writeMemory(uint32_t address, const void* source, uint32_t length) {
    return machine->writeMemory(address, source, length);
}

bool IopSubsystem::zeroMemory(uint32_t address, uint32_t length) { return machine->zeroMemory(address, length); }

uint64_t IopSubsystem::cycles() const { return machine->cycles(); }
uint64_t IopSubsystem::instructions() const { return machine->instructions(); }

}  // namespace kivo::iop
