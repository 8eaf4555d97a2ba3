// System functions the runtime need not model, and the debug-link (sceDeci2) and RPC-packet (sceRpc)
// functions, which report themselves.
#include <iostream>

#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

void sceIDC(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSDC(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceDevVif0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceDevVu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void getpid(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

// Marks the run as stopping and returns; guest code goes on until the scheduler acts on it.
void exit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr) runtime->requestStop();
    setReturnS32(ctx, 0);
}

// The interrupt mask is not modelled; the first eight calls say so, on one line together.
void builtin_set_imask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static int logCount = 0;
    if (logCount <= 7) {
        const std::string text = "ps2_stub builtin_set_imask";
        std::cout << text << std::flush;
        ps2_log::append_runtime_log_text(text);
        ++logCount;
    }
    setReturnS32(ctx, 0);
}

PS2_STUBS_SYSTEM_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
