// Return tracing and the return hook: wrappers of the translated-function form put in place of chosen
// guest functions (PS2Runtime::replaceWholeFunction) to log what they return, or to replace one result
// value by another once the hook is armed.
//
// Both are installed once by the run, before "GameThread" starts; the wrappers then run wherever the
// wrapped function would, on "GameThread". Each wrapper's table of pending calls has its own mutex,
// which is never held across the call of the wrapped function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_translated.h"

struct TracedReturn {
    uint32_t address = 0;
    TranslatedFunction target = nullptr;
};

constexpr std::size_t kTracedReturnSlots = 16;
extern TracedReturn g_tracedReturns[kTracedReturnSlots];

// Wrapper of slot `slot` (0 to 15): calls g_tracedReturns[slot].target and logs each return to its caller.
TranslatedFunction traceReturnWrapperFor(std::size_t slot);

struct ReturnHook {
    uint32_t function = 0;
    uint32_t fromValue = 0;
    uint32_t toValue = 0;
    uint64_t armVsync = 0;  // all ones once armed by vsync or by condition
    bool onF6 = false;
    std::vector<ps2_diag::MemoryCondition> conditions;
    bool f6WasDown = false;
    bool armed = false;
    bool repeat = false;
    uint64_t hits = 0;
    TranslatedFunction target = nullptr;  // set: the hook is installed
};
extern ReturnHook g_returnHook;

void returnHookWrapper(uint8_t* mainMemory, R5900Context* ctx, PS2Runtime* runtime);

// KIVO_RETURN_HOOK: FN:FROM>TO[*] then nothing, @vsync=N, @key=F6 or @?ADDR=VALUE[&ADDR=VALUE...].
// Fills function, values, repeat and the trigger; false with the reason for text that cannot be read.
bool parseReturnHook(const std::string& text, ReturnHook& out, std::string& error);

// Reads KIVO_TRACE_RETURNS (up to 16 addresses separated by ',') and wraps each listed function.
void installReturnTraces(PS2Runtime& runtime);
// Reads KIVO_RETURN_HOOK and wraps the hooked function, unless a hook is installed already.
void installReturnHook(PS2Runtime& runtime);

// The vsync count the messages and the vsync trigger use; until the runtime installs its source (the
// vblank count of its memory) it reads 0.
using DiagnosticVsyncSource = uint64_t (*)(const PS2Runtime* runtime);
void setDiagnosticVsyncSource(DiagnosticVsyncSource source);

// Test hooks: the F6 state the hook sees (normally the window's keyboard), and a clean slate for the
// slots, the hook and their counters.
void setReturnHookF6SourceForTesting(bool (*isF6Down)());
void resetReturnTracingForTesting();
