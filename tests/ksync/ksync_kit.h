// What the kernel-object tests share: a machine with the kernel hooks installed and this unit's call
// numbers registered, and a way to issue one kernel call from the test thread and read its v0.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kernel/ps2_kernel_objects.h"
#include "kernel/ps2_syscalls.h"
#include "tests/testkit/guest_kit.h"

namespace ksync {

inline void registerKernelTables() {
    for (auto table : {ps2_syscalls::syncSyscallTable(), ps2_syscalls::intcSyscallTable(),
                       ps2_syscalls::gsSyscallTable(), ps2_syscalls::osdSyscallTable()}) {
        ps2_syscalls::registerSyscallHandlers(table.data(), table.size());
    }
}

// Kernel calls issued straight from the test thread, outside the run loop; only calls that do not
// block can be made this way.
class KernelBench {
public:
    KernelBench() {
        ps2InstallKernelHooks(machine.scheduler(), *machine.rt());
        registerKernelTables();
        machine.reset(0x100000u);
        ps2ResetContextMain(ctx);
    }

    int64_t call(int32_t number, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        guest_kit::setGpr32(&ctx, guest_kit::a0, a0);
        guest_kit::setGpr32(&ctx, guest_kit::a1, a1);
        guest_kit::setGpr32(&ctx, guest_kit::a2, a2);
        guest_kit::setGpr32(&ctx, guest_kit::a3, a3);
        guest_kit::setGpr32(&ctx, guest_kit::v1, static_cast<uint32_t>(number));
        ctx.gpr[2].u64[1] = 0xDEADBEEFu;  // the result must clear the upper half
        handled = ps2_syscalls::dispatchNumericSyscall(static_cast<uint32_t>(number), rdram(), &ctx, machine.rt());
        return ctx.gpr[2].u64[1] == 0 ? ctx.gpr[2].s64[0] : INT64_MIN;
    }

    uint8_t* rdram() { return machine.rdram(); }
    uint8_t* scratchpad() { return machine.rt()->memory().scratchpad; }
    EeKernelObjects& objects() { return *ps2KernelObjects(machine.rt()); }

    void putWords(uint32_t address, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(rdram() + address, &w, 4);
            address += 4;
        }
    }
    std::vector<uint32_t> words(const uint8_t* base, uint32_t offset, uint32_t count) const {
        std::vector<uint32_t> out(count);
        std::memcpy(out.data(), base + offset, count * 4u);
        return out;
    }

    guest_kit::GuestMachine machine;
    R5900Context ctx{};
    bool handled = false;
};

}  // namespace ksync
