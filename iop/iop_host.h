// IopHost: what the IOP emulator needs of the program around it. PS2IopHostAdapter implements it on
// the EE runtime.
#pragma once

#include <cstdint>

namespace kivo::iop {

class IopHost {
public:
    virtual ~IopHost() = default;
    // EE main memory as the IOP side reaches it (SIF DMA, RPC buffers). False when the range leaves
    // guest memory; nothing is copied then.
    virtual bool readGuestMemory(uint32_t address, void* destination, uint32_t length) = 0;
    virtual bool writeGuestMemory(uint32_t address, const void* source, uint32_t length) = 0;
};

}  // namespace kivo::iop
