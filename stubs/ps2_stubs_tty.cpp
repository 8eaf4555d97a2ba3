// The SDK's console output and TTY functions.
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_console.h"

namespace ps2_stubs {
namespace {
ConsoleLineCounter g_scePrintfLines;
}  // namespace

// Unlike printf, a null format is ignored silently and $v0 is never written.
void scePrintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t formatAddress = argU32(ctx, 0);
    if (formatAddress == 0) return;
    writeConsoleLine(g_scePrintfLines, "PS2 scePrintf: ", formatConsoleText(rdram, ctx, runtime, formatAddress, 1));
}

PS2_STUBS_TTY_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
