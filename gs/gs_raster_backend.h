// GSRasterBackend: the GS drawing backend behind the GS front end. The CPU rasterizer, the capture
// recorder, the OpenGL renderer and the graphics-library bridge each implement it.
#pragma once

#include <cstdint>

struct GSRegisters;

class GSRasterBackend {
public:
    virtual ~GSRasterBackend() = default;

    virtual const char* name() const = 0;
    // Binds GS local memory and the privileged registers; called once before any packet.
    virtual void init(uint8_t* localMemory, uint32_t localMemorySize, GSRegisters* registers) = 0;
    virtual void reset() = 0;
    // One GIF packet as it left the given path.
    virtual void processPacket(const uint8_t* data, uint32_t size, uint32_t path) = 0;
    // Finishes queued work; after sync() GS local memory reflects everything drawn.
    virtual void flush() {}
    virtual void sync() {}
    // Writes the backend's view of GS local memory (up to size bytes) into destination.
    virtual void copyLocalMemory(uint8_t* /*destination*/, uint32_t /*size*/) {}
};
