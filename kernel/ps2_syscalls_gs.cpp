// Kernel calls that program the display mode and the GS interrupt mask. They work on the privileged
// GS registers held by PS2Memory, which the GS front end reads.
#include "kernel/ps2_kernel_objects.h"

#include <atomic>
#include <iostream>
#include <sstream>
#include <string>

#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs_gs.h"

namespace ps2_syscalls {
namespace {

void say(const std::string& line) {
    std::cout << line << std::flush;
    ps2_log::append_runtime_log_text(line);
}

// Libraries that mask the GS interrupt around every frame's work read and write IMR from their
// handlers at every vsync: the IMR lines share one budget.
bool imrLineDue() {
    static std::atomic<uint32_t> budget{0};
    return kivoLogBudget(budget, 64, "ps2_syscalls_gs.cpp:imr");
}

void setReturn64(R5900Context* ctx, int reg, uint64_t value) {
    ctx->gpr[reg].u64[0] = value;
    ctx->gpr[reg].u64[1] = 0;
}

void getImr(R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t value = runtime != nullptr ? runtime->memory().gsRegisters.IMR : 0;
    if (imrLineDue()) {
        std::ostringstream line;
        line << std::hex << "PS2 GsGetIMR: Returning IMR=0x" << value << " pc=0x" << ctx->pc << " ra=0x"
             << ctx->gpr[31].u32[0] << '\n';
        say(line.str());
    }
    setReturn64(ctx, 2, value);
    setReturn64(ctx, 3, value >> 32);
}

void putImr(R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t value = ctx->gpr[4].u64[0];
    uint64_t old = 0;
    if (runtime != nullptr) {
        old = runtime->memory().gsRegisters.IMR;
        runtime->memory().gsRegisters.IMR = value;
    }
    if (imrLineDue()) {
        std::ostringstream line;
        line << std::hex << "PS2 GsPutIMR:  new=0x" << value << " a0_64=0x" << ctx->gpr[4].u64[0] << " a0_32=0x"
             << ctx->gpr[4].u32[0] << " a1_32=0x" << ctx->gpr[5].u32[0] << " pc=0x" << ctx->pc << " ra=0x"
             << ctx->gpr[31].u32[0] << '\n';
        say(line.str());
    }
    setReturn64(ctx, 2, old);
    setReturn64(ctx, 3, old >> 32);
}

constexpr SyscallEntry kGsSyscalls[] = {
    {2, GsSetCrt}, {112, GsGetIMR}, {-112, iGsGetIMR}, {113, GsPutIMR}, {-113, iGsPutIMR},
};

}  // namespace

std::span<const SyscallEntry> gsSyscallTable() { return kGsSyscalls; }

void GsSetCrt(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t interlaced = ps2ArgU32(ctx, 0);
    const uint32_t videoMode = ps2ArgU32(ctx, 1);
    const uint32_t frameMode = ps2ArgU32(ctx, 2);
    ps2_stubs::noteGsCrtMode(interlaced, videoMode, frameMode, runtime);
    if (runtime != nullptr) {
        GSRegisters& gs = runtime->memory().gsRegisters;
        gs.SMODE2 = ((uint64_t{frameMode} << 1) & 2u) | (interlaced & 1u);
        gs.SMODE1 = ps2_stubs::gsCrtSmode1(gs.SMODE1, videoMode);
        // A mode set with both read circuits off would show nothing; the kernel turns circuit 1 on.
        if ((gs.PMODE & 3u) == 0) gs.PMODE |= 1u;
    }
    std::ostringstream line;
    line << "PS2 GsSetCrt: interlaced=" << interlaced << ", videoMode=" << videoMode << ", frameMode=" << frameMode
         << '\n';
    say(line.str());
    ps2SetReturnS32(ctx, 0);
}

void SetGsCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { GsSetCrt(rdram, ctx, runtime); }
void GsGetIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { getImr(ctx, runtime); }
void iGsGetIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { getImr(ctx, runtime); }
void GsPutIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { putImr(ctx, runtime); }
void iGsPutIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { putImr(ctx, runtime); }

void GsSetVideoMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::ostringstream line;
    line << std::hex << "PS2 GsSetVideoMode: mode=0x" << ps2ArgU32(ctx, 0) << '\n';
    say(line.str());
}

}  // namespace ps2_syscalls
