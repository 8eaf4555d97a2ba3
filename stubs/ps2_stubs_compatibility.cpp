// The game's C library is built with reentrant entry points (a reentrancy pointer in $a0, never read
// here) and allocator hooks; the allocating ones go to the guest heap, the hooks answer fixed values.
// ret0, ret1 and reta0 are what overrides bind to guest functions that only have to return, so they
// return to $ra themselves.
#include <cstring>
#include <iostream>

#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_console.h"

namespace ps2_stubs {

void malloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestMalloc(argU32(ctx, 1), 16) : 0);
}

void calloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestCalloc(argU32(ctx, 1), argU32(ctx, 2), 16) : 0);
}

void realloc_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestRealloc(argU32(ctx, 1), argU32(ctx, 2), 16) : 0);
}

void memalign_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestMalloc(argU32(ctx, 2), argU32(ctx, 1)) : 0);
}

void free_r(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr && argU32(ctx, 1) != 0) runtime->guestFree(argU32(ctx, 1));
}

void malloc_trim_r(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void malloc_extend_top(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void __malloc_lock(uint8_t*, R5900Context*, PS2Runtime*) {}
void __malloc_unlock(uint8_t*, R5900Context*, PS2Runtime*) {}

// One byte per character: the byte, zero-extended, is the wide character.
void mbtowc_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 1);
    const uint32_t source = argU32(ctx, 2);
    if (argS32(ctx, 3) <= 0 || source == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    const uint8_t* byte = getMemPtr(rdram, source);
    if (byte == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t character = *byte;
    if (dest != 0) {
        if (uint8_t* word = resolveGuestRange(rdram, dest, 4)) std::memcpy(word, &character, 4);
    }
    setReturnS32(ctx, character != 0 ? 1 : 0);
}

void ret0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 0);
    ctx->pc = ctx->gpr[31].u32[0];
}

void ret1(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, 1);
    ctx->pc = ctx->gpr[31].u32[0];
}

void reta0(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, argS32(ctx, 0));
    ctx->pc = ctx->gpr[31].u32[0];
}

namespace {
ConsoleLineCounter g_printfRLines;
}  // namespace

void printf_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t formatAddress = argU32(ctx, 1);
    if (formatAddress == 0) {
        std::cerr << "printf_r error: Invalid format string address provided: 0x0" << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const std::string text = formatConsoleText(rdram, ctx, runtime, formatAddress, 2);
    writeConsoleLine(g_printfRLines, "PS2 printf: ", text);
    setReturnS32(ctx, static_cast<int32_t>(text.size()));
}

}  // namespace ps2_stubs
