#include "runtime/ps2_runtime.h"

uint32_t ps2GuestLoad32(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address) {
    if (Ps2IsSpecialAddress(address)) [[unlikely]] {
        ctx->pc = pc;
        return runtime->Load32(memory, ctx, address);
    }
    return Ps2FastRead32(memory, address);
}

void ps2GuestStore32(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address,
                     uint32_t value) {
    if (Ps2IsSpecialAddress(address)) [[unlikely]] {
        ctx->pc = pc;
        runtime->Store32(memory, ctx, address, value);
        return;
    }
    Ps2FastWrite32(memory, address, value);
}
