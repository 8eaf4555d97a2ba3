#include "gs/gs_cpu_backend.h"

#include <algorithm>
#include <cstring>

void GSCpuBackend::init(uint8_t* localMemory, uint32_t localMemorySize, GSRegisters* registers) {
    vram = localMemory;
    vramSize = localMemorySize;
    regs = registers;
}

void GSCpuBackend::reset() {
    packets = 0;
    bytes = 0;
}

void GSCpuBackend::processPacket(const uint8_t* /*data*/, uint32_t size, uint32_t /*path*/) {
    packets.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
}

void GSCpuBackend::copyLocalMemory(uint8_t* destination, uint32_t size) {
    if (!vram || !destination) return;
    std::memcpy(destination, vram, std::min(size, vramSize));
}
