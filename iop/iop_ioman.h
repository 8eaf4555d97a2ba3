// IopIoman: the device-driver calls of the IOP's I/O manager. Drivers that modules add are kept in a
// list, and their own initialisation and de-initialisation functions run inside the emulator. File
// operations are not served here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iop/iop_cpu.h"

namespace kivo::iop::detail {

class IopMemory;
class IopGuestExecutor;

class IopIoman {
public:
    static constexpr size_t kMaxDrivers = 16;
    static constexpr uint32_t kNameCap = 64;

    struct Driver {
        uint32_t descriptor = 0;
        uint32_t gp = 0;
        std::string name;
    };

    explicit IopIoman(IopMemory& memory) : memory(memory) {}
    // Forgets every driver without calling any of them.
    void reset() { drivers.clear(); }
    // False when the ordinal is not one of the driver calls.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu, IopGuestExecutor& executor);
    const std::vector<Driver>& driverList() const { return drivers; }

private:
    uint32_t addDriver(uint32_t descriptor, uint32_t gp, IopGuestExecutor& executor);
    uint32_t deleteDriver(uint32_t nameAddress, IopGuestExecutor& executor);

    IopMemory& memory;
    std::vector<Driver> drivers;
};

}  // namespace kivo::iop::detail
