/*
 * Keeps the list of device drivers that guest modules add and runs their start and stop functions
 * through the executor. Adding records the driver first and then calls its init; deleting removes
 * the record first and then calls its deinit, so guest code that calls back in meets a settled
 * list either way.
 */
#include "iop/iop_ioman.h"

#include "iop/iop_guest_executor.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {
constexpr uint32_t kMinus1 = 0xFFFFFFFFu;
}

uint32_t IopIoman::addDriver(uint32_t descriptor, uint32_t gp, IopGuestExecutor& executor) {
    if (descriptor == 0 || drivers.size() >= kMaxDrivers) return kMinus1;
    // The descriptor holds the name pointer at +0 and the operations table pointer at +16; that
    // table starts with init, then deinit.
    const uint32_t nameAddress = memory.read32(descriptor);
    const uint32_t operations = memory.read32(descriptor + 16);
    if (nameAddress == 0 || operations == 0) return kMinus1;
    std::string name = memory.readString(nameAddress, kNameCap);
    if (name.empty()) return kMinus1;
    drivers.push_back({descriptor, gp, std::move(name)});
    const uint32_t init = memory.read32(operations);
    if (init == 0) return 0;
    const auto result = static_cast<int32_t>(executor.executeGuestFunction(init, descriptor, 0, 0, 0, gp));
    if (result < 0) {
        // The driver's own start may have added or removed drivers: remove this one by its record.
        for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
            if (it->descriptor == descriptor) {
                // erase needs a forward iterator, and base() points one past the reverse
                // iterator's element, hence the std::next.
                drivers.erase(std::next(it).base());
                break;
            }
        }
        return kMinus1;
    }
    return 0;
}

uint32_t IopIoman::deleteDriver(uint32_t nameAddress, IopGuestExecutor& executor) {
    const std::string name = memory.readString(nameAddress, kNameCap);
    for (auto it = drivers.begin(); it != drivers.end(); ++it) {
        // The match is exact, including case, and the earliest added driver wins.
        if (it->name != name) continue;
        // A copy, because erase destroys the record while its descriptor and gp are still needed.
        const Driver driver = *it;
        // Removed before the guest runs, so a de-initialisation that calls back in sees a consistent list.
        drivers.erase(it);
        const uint32_t operations = memory.read32(driver.descriptor + 16);
        if (operations != 0) {
            const uint32_t deinit = memory.read32(operations + 4);
            if (deinit != 0) executor.executeGuestFunction(deinit, driver.descriptor, 0, 0, 0, driver.gp);
        }
        return 0;
    }
    return kMinus1;
}

bool IopIoman::dispatchImport(uint16_t ordinal, IopCpuState& cpu, IopGuestExecutor& executor) {
    if (ordinal == 20) {
        const uint32_t descriptor = cpu.gpr[kA0];
        const uint32_t gp = cpu.gpr[kGp];
        cpu.gpr[kV0] = addDriver(descriptor, gp, executor);
        return true;
    }
    if (ordinal == 21) {
        const uint32_t nameAddress = cpu.gpr[kA0];
        cpu.gpr[kV0] = deleteDriver(nameAddress, executor);
        return true;
    }
    return false;
}

}  // namespace kivo::iop::detail
