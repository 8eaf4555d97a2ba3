// Guest functions in generated code's form, in a unit that sees only what generated units see: the
// translated-code contract and the native replacements. The unit must build without the runtime, and
// what it calls must reach the runtime (translated_call_form_test.cpp runs these functions).
#include "runtime/ps2_translated.h"
#include "stubs/ps2_stubs.h"

// The contract must not bring the standard library's heavy headers back into every generated unit.
#if defined(_GLIBCXX_ATOMIC) || defined(_GLIBCXX_MUTEX) || defined(_GLIBCXX_FILESYSTEM) ||             \
    defined(_GLIBCXX_UNORDERED_MAP) || defined(_GLIBCXX_VECTOR) || defined(_GLIBCXX_STRING) ||         \
    defined(_GLIBCXX_MEMORY) || defined(_GLIBCXX_ALGORITHM)
#error "the translated-code contract pulls in a heavy standard header"
#endif

void contractStore_0x200100(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// a0 turns of a loop adding the counter into s1, after a prologue that counts its runs in the word at
// s0 and keeps ra in s2; then a JAL stores s1 at a1, and the function returns to s2. The loop head
// 0x200210 and the return address 0x200238 are resume points.
void contractSum_0x200200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x200210u: goto loop_head;
        case 0x200238u: goto after_call;
        default: break;
    }
    ps2GuestStore32(rdram, ctx, runtime, 0x200200u, ctx->gpr[16].u32[0],
                    ps2GuestLoad32(rdram, ctx, runtime, 0x200200u, ctx->gpr[16].u32[0]) + 1u);
    ctx->gpr[18].s64[0] = ctx->gpr[31].s64[0];
    ctx->gpr[17].s64[0] = 0;
    ctx->gpr[25].s64[0] = ctx->gpr[4].s64[0];
loop_head:
    ctx->gpr[17].s64[0] += ctx->gpr[25].s64[0];
    ctx->gpr[25].s64[0] -= 1;
    if (ctx->gpr[25].s64[0] != 0) {
        ctx->pc = 0x200210u;
        if (ps2EeCheckpointDue(runtime, 32)) return;
        goto loop_head;
    }
    ctx->gpr[4].s64[0] = ctx->gpr[5].s64[0];
    ctx->gpr[5].s64[0] = ctx->gpr[17].s64[0];
    ctx->gpr[31].s64[0] = 0x200238;
    ctx->pc = 0x200100u;
    if (!ps2DispatchDirectCall(rdram, ctx, runtime, &contractStore_0x200100, 0x200100u, 0x200230u, 0x200238u, false)) {
        return;
    }
    ctx->pc = 0x200238u;
after_call:
    ctx->pc = ctx->gpr[18].u32[0];
}

// SW a1, 0(a0); JR ra.
void contractStore_0x200100(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2GuestStore32(rdram, ctx, runtime, 0x200100u, ctx->gpr[4].u32[0], ctx->gpr[5].u32[0]);
    ctx->pc = ctx->gpr[31].u32[0];
}
