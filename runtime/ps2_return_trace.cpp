/*
 * Wraps chosen guest functions and acts when they return to their caller, either logging v0 or
 * swapping one result value for another. A wrapper notes ra under the context at entry, runs the
 * stored target, and treats the call as finished only if pc then equals that ra; otherwise the
 * note waits for a later pass. The install functions fill the global slot or hook before they put
 * the wrapper in place, because the wrapper finds its target there.
 */
#include "runtime/ps2_return_trace.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/host.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_runtime.h"

TracedReturn g_tracedReturns[kTracedReturnSlots];
ReturnHook g_returnHook;

using ps2_diag::logRuntimeLine;

namespace {

std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%" PRIx64, value);
    return buffer;
}

uint64_t noVsync(const PS2Runtime*) { return 0; }
// Starts on a real function and is never set to null, so readers call what they load without a
// check.
std::atomic<DiagnosticVsyncSource> g_vsyncSource{&noVsync};

uint64_t vsyncOf(const PS2Runtime* runtime) { return g_vsyncSource.load(std::memory_order_relaxed)(runtime); }

bool windowF6Down() { return host::IsWindowReady() && host::IsKeyDown(host::KEY_F6); }
std::atomic<bool (*)()> g_f6Source{&windowF6Down};

// Saved at entry because the function's code may have reused both ra and a0 by the time it
// returns.
struct PendingCall {
    uint32_t returnAddress = 0;
    uint32_t firstArgument = 0;
};

// One per slot: the calls that entered the traced function and have not returned yet, by context.
struct TraceSlotState {
    std::mutex mutex;
    std::unordered_map<const R5900Context*, PendingCall> pending;
    std::atomic<uint32_t> messages{0};
};

std::array<TraceSlotState, kTracedReturnSlots>& traceSlots() {
    static std::array<TraceSlotState, kTracedReturnSlots> slots;
    return slots;
}

// A translated function takes just these three arguments and has no room for a slot number, so the
// number is a template argument and each slot gets a function of its own.
template <std::size_t N>
void traceReturnWrapper(uint8_t* mainMemory, R5900Context* ctx, PS2Runtime* runtime) {
    const TracedReturn& slot = g_tracedReturns[N];
    TraceSlotState& state = traceSlots()[N];
    // A resume point re-enters the wrapper with pc inside the function: only the entry opens a call.
    if (ctx->pc == slot.address) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.pending[ctx] = {ctx->gpr[31].u32[0], ctx->gpr[4].u32[0]};
    }
    slot.target(mainMemory, ctx, runtime);

    PendingCall call;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto found = state.pending.find(ctx);
        // Left by the scheduler's transfer, or not back at the caller yet: the entry waits.
        if (found == state.pending.end() || found->second.returnAddress != ctx->pc) return;
        call = found->second;
        state.pending.erase(found);
    }
    // Tested after the entry is erased, so the table stays tidy even once this slot's 2000
    // messages are spent.
    if (!kivoLogBudget(state.messages, 2000, "KIVO_TRACE_RETURNS")) return;
    logRuntimeLine("[return] 0x" + hex(slot.address) + " a0=0x" + hex(call.firstArgument) + " -> v0=0x" +
                   hex(ctx->gpr[2].u32[0]) + " (64-bit 0x" + hex(ctx->gpr[2].u64[0]) + ") ra=0x" +
                   hex(call.returnAddress) + " vsync=" + std::to_string(vsyncOf(runtime)) + "\n");
}

template <std::size_t... N>
constexpr std::array<TranslatedFunction, sizeof...(N)> makeWrappers(std::index_sequence<N...>) {
    return {&traceReturnWrapper<N>...};
}

constexpr std::array<TranslatedFunction, kTracedReturnSlots> wrappers =
    makeWrappers(std::make_index_sequence<kTracedReturnSlots>{});

struct HookState {
    std::mutex mutex;
    std::unordered_map<const R5900Context*, uint32_t> pending;
    // Lines spent on returns that did not match while armed. The count runs on across armings:
    // from 0, the test seen <= 7 lets eight lines through in all.
    int32_t seen = 0;
};

HookState& hookState() {
    static HookState state;
    return state;
}

void skipBlanks(const std::string& text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

}  // namespace

TranslatedFunction traceReturnWrapperFor(std::size_t slot) { return slot < wrappers.size() ? wrappers[slot] : nullptr; }

// After a completed return the trigger is looked at first and v0 is compared second, so the return
// that arms the hook can already be the one whose value is replaced.
void returnHookWrapper(uint8_t* mainMemory, R5900Context* ctx, PS2Runtime* runtime) {
    ReturnHook& hook = g_returnHook;
    HookState& state = hookState();
    if (ctx->pc == hook.function) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.pending[ctx] = ctx->gpr[31].u32[0];
    }
    hook.target(mainMemory, ctx, runtime);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const auto found = state.pending.find(ctx);
        if (found == state.pending.end() || found->second != ctx->pc) return;
        state.pending.erase(found);
    }

    const uint64_t vsync = vsyncOf(runtime);
    if (hook.onF6) {
        // F6 is sampled only here, when the hooked function returns, and f6WasDown turns a held
        // key into one arming: samples of down, down, up, down arm it twice.
        if (g_f6Source.load(std::memory_order_relaxed)()) {
            if (!hook.f6WasDown) {
                hook.armed = true;
                logRuntimeLine("[return-hook] F6: armed\n");
            }
            hook.f6WasDown = true;
        } else {
            hook.f6WasDown = false;
        }
    } else if (hook.conditions.empty()) {
        if (!hook.armed) {
            // All ones means this trigger has fired. With armVsync 600, a return at vsync 599
            // passes unarmed and one at 600 arms; once a hook without repeat has made its
            // replacement, later returns leave here.
            if (hook.armVsync == UINT64_MAX) return;
            if (vsync >= hook.armVsync) {
                hook.armed = true;
                hook.armVsync = UINT64_MAX;
            }
        }
    } else if (hook.armVsync != UINT64_MAX && ps2_diag::conditionsHold(mainMemory, hook.conditions)) {
        hook.armed = true;
        hook.armVsync = UINT64_MAX;
        logRuntimeLine("[return-hook] condition met: armed\n");
    }
    if (!hook.armed) return;

    const uint32_t v0 = ctx->gpr[2].u32[0];
    if (state.seen <= 7 && v0 != hook.fromValue) {
        ++state.seen;
        logRuntimeLine("[return-hook] armed, 0x" + hex(hook.function) + " returned 0x" + hex(v0) + " (waiting for 0x" +
                       hex(hook.fromValue) + ")\n");
    }
    if (v0 != hook.fromValue) return;
    ps2SetReturnS32(ctx, static_cast<int32_t>(hook.toValue));
    // Without repeat the first replacement disarms the hook. A new F6 press can arm it again,
    // while the vsync and condition triggers are used up.
    hook.armed = hook.repeat;
    // With repeat only the first replacement is logged; without it hits stays 0 and the
    // replacement is logged.
    if (hook.repeat && ++hook.hits != 1) return;
    logRuntimeLine("[return-hook] 0x" + hex(hook.function) + " returned 0x" + hex(hook.fromValue) + " -> 0x" +
                   hex(hook.toValue) + " at vsync " + std::to_string(vsync) + "\n");
}

// Works on a local hook, so out is untouched on failure, and leaves target null for
// installReturnHook to set. In FN:0>1*@vsync=600 the '*' sets repeat, pos then skips the seven
// characters of @vsync= and 600 goes to armVsync. With no suffix armVsync stays 0, which arms the
// hook at its first completed return.
bool parseReturnHook(const std::string& text, ReturnHook& out, std::string& error) {
    ReturnHook hook;
    std::size_t pos = 0;
    if (!ps2_diag::parseNumber32(text, pos, hook.function) || pos >= text.size() || text[pos++] != ':') {
        error = "expected FN:FROM>TO";
        return false;
    }
    if (!ps2_diag::parseNumber32(text, pos, hook.fromValue) || pos >= text.size() || text[pos++] != '>') {
        error = "expected FROM>TO after ':'";
        return false;
    }
    if (!ps2_diag::parseNumber32(text, pos, hook.toValue)) {
        error = "expected a 32-bit value after '>'";
        return false;
    }
    if (pos < text.size() && text[pos] == '*') {
        hook.repeat = true;
        ++pos;
    }
    const std::string rest = text.substr(pos);
    if (rest.rfind("@vsync=", 0) == 0) {
        pos += 7;
        if (!ps2_diag::parseNumber(text, pos, hook.armVsync)) {
            error = "expected a vsync number after '@vsync='";
            return false;
        }
    } else if (rest == "@key=F6") {
        hook.onF6 = true;
        pos = text.size();
    } else if (rest.rfind("@?", 0) == 0) {
        pos += 2;
        if (!ps2_diag::parseConditions(text, pos, hook.conditions, error)) return false;
    }
    if (pos != text.size()) {
        error = "unexpected '" + text.substr(pos) + "' (expected @vsync=N, @key=F6 or @?ADDR=VALUE[&...])";
        return false;
    }
    out = std::move(hook);
    return true;
}

void installReturnTraces(PS2Runtime& runtime) {
    const auto text = kivo::env::get("KIVO_TRACE_RETURNS");
    if (!text) return;
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < text->size()) {
        skipBlanks(*text, pos);
        if (pos >= text->size()) break;
        uint32_t address = 0;
        if (!ps2_diag::parseNumber32(*text, pos, address)) {
            std::cerr << "[return] KIVO_TRACE_RETURNS: '" << text->substr(pos) << "' is not a 32-bit address; the rest is ignored"
                      << std::endl;
            break;
        }
        // Checked after the number is read, so the message can name the first address left out; a
        // list of exactly 16 ends without it.
        if (used == kTracedReturnSlots) {
            std::cerr << "[return] KIVO_TRACE_RETURNS: only " << kTracedReturnSlots << " functions can be traced; 0x"
                      << hex(address) << " and later ones are ignored" << std::endl;
            break;
        }
        // The function is looked up before it is replaced, and the slot is filled first, since the
        // wrapper calls whatever target its slot holds.
        g_tracedReturns[used] = {address, runtime.lookupFunction(address)};
        runtime.replaceWholeFunction(address, wrappers[used]);
        ++used;
        if (pos < text->size() && (*text)[pos] == ',') ++pos;
    }
}

void installReturnHook(PS2Runtime& runtime) {
    const auto text = kivo::env::get("KIVO_RETURN_HOOK");
    // A set target marks the hook as installed, so a second call keeps it with its armed state and
    // hit count.
    if (!text || g_returnHook.target) return;
    ReturnHook hook;
    std::string error;
    if (!parseReturnHook(*text, hook, error)) {
        std::cerr << "[return-hook] KIVO_RETURN_HOOK='" << *text << "' ignored: " << error << std::endl;
        return;
    }
    hook.target = runtime.lookupFunction(hook.function);
    g_returnHook = std::move(hook);
    runtime.replaceWholeFunction(g_returnHook.function, &returnHookWrapper);
    logRuntimeLine("[return-hook] 0x" + hex(g_returnHook.function) + ": 0x" + hex(g_returnHook.fromValue) + " -> 0x" +
                   hex(g_returnHook.toValue) +
                   (g_returnHook.onF6 ? std::string(" on F6") : " at vsync " + std::to_string(g_returnHook.armVsync)) + "\n");
}

void setDiagnosticVsyncSource(DiagnosticVsyncSource source) {
    g_vsyncSource.store(source ? source : &noVsync, std::memory_order_relaxed);
}

void setReturnHookF6SourceForTesting(bool (*isF6Down)()) {
    g_f6Source.store(isF6Down ? isF6Down : &windowF6Down, std::memory_order_relaxed);
}

// Functions already replaced in a runtime keep their wrappers, whose targets are null from here
// on, so they must not be called until installed again. The vsync and F6 sources also stay as they
// were set.
void resetReturnTracingForTesting() {
    for (TracedReturn& slot : g_tracedReturns) slot = TracedReturn{};
    for (TraceSlotState& state : traceSlots()) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.pending.clear();
        state.messages.store(0);
    }
    g_returnHook = ReturnHook{};
    HookState& state = hookState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending.clear();
    state.seen = 0;
}
