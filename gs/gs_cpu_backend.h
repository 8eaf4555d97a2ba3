// GSCpuBackend: the default GS backend. The multi-threaded rasterizer grows here; for now it accepts
// the packet stream, counts it and keeps GS local memory as the front end wrote it.
#pragma once

#include "gs/gs_raster_backend.h"

#include <atomic>
#include <cstdint>

class GSCpuBackend final : public GSRasterBackend {
public:
    const char* name() const override { return "cpu"; }
    void init(uint8_t* localMemory, uint32_t localMemorySize, GSRegisters* registers) override;
    void reset() override;
    void processPacket(const uint8_t* data, uint32_t size, uint32_t path) override;
    void copyLocalMemory(uint8_t* destination, uint32_t size) override;

    uint64_t packetCount() const { return packets.load(); }
    uint64_t byteCount() const { return bytes.load(); }

private:
    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GSRegisters* regs = nullptr;
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
};
