#include "iop/iop_spu2.h"

#include <cstring>

namespace kivo::iop::detail {

namespace {
constexpr uint32_t kCoreStride = 0x400u;
}

void Spu2::reset() { registers.fill(0); }

uint16_t Spu2::read16(uint32_t address) const { return registers[index(address)]; }

void Spu2::write16(uint32_t address, uint16_t value) { registers[index(address)] = value; }

void Spu2::dmaWrite(int /*core*/, const uint8_t* /*source*/, uint32_t /*bytes*/) {}

void Spu2::dmaRead(int /*core*/, uint8_t* destination, uint32_t bytes) {
    if (destination != nullptr && bytes != 0) std::memset(destination, 0, bytes);
}

bool Spu2::admaActive(int /*core*/) const { return false; }

void Spu2::dmaStarted(int core) {
    registers[index(kWindowBase + (core & 1) * kCoreStride + kStatusOffset)] |= kDmaBusy;
}

void Spu2::dmaCompleted(int core) {
    registers[index(kWindowBase + (core & 1) * kCoreStride + kStatusOffset)] &= static_cast<uint16_t>(~kDmaBusy);
}

bool Spu2::dmaBusy(int core) const {
    return (registers[index(kWindowBase + (core & 1) * kCoreStride + kStatusOffset)] & kDmaBusy) != 0;
}

size_t Spu2::readAudio(int16_t* /*out*/, size_t /*frames*/) { return 0; }

}  // namespace kivo::iop::detail
