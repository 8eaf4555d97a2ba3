// Records passed between the EE runtime and the IOP emulator.
#pragma once

#include <cstdint>
#include <string>

namespace kivo::iop {

// The boot executable as the ROM profiles and the game overrides see it.
struct GameIdentity {
    std::string elfName;
    uint32_t entry = 0;
    uint32_t crc = 0;
};

}  // namespace kivo::iop
