// PS2Runtime::executeVU0Microprogram: a VU0 microprogram run for the EE on the interpreter's VU0 unit,
// with the VU0 registers copied out of the EE context and back, and its diagnostic trace line.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "runtime/ps2_env.h"
#include "runtime/ps2_float.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "vu/vu1_interpreter.h"

namespace {

void copyStateToVu0Context(const VU1State& state, R5900Context* ctx) {
    std::memcpy(ctx->vf, state.vf, sizeof(state.vf));
    for (int k = 0; k < 16; ++k) ctx->vi[k] = static_cast<uint16_t>(state.vi[k]);
    std::memcpy(&ctx->acc, &state.acc, sizeof(state.acc));
    ctx->q = state.q;
    ctx->p = state.p;
    ctx->i = state.i;
    std::memcpy(&ctx->r[0], &state.r, 4);
    ctx->vuMac = state.mac;
    ctx->vuClip = state.clip;
    ctx->vuStatus = static_cast<uint16_t>(state.status);
    ctx->vuPc = state.pc;
}

}  // namespace

void PS2Runtime::executeVU0Microprogram(uint8_t*, R5900Context* ctx, uint32_t pc) {
    PS2Memory& mem = *memoryPtr;
    if (!ctx || !mem.vu0Code || !mem.vu0Data || (pc & ~7u) + 8 > PS2Memory::kVu0MemorySize) return;
    static const unsigned long traceLimit = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_TRACE_VU0_MICRO");
        return value ? std::strtoul(value->c_str(), nullptr, 0) : 0ul;
    }();
    static std::atomic<unsigned long> traced{0};
    // " vfN=(x,y,z,w)" of the EE context's VU0 registers, in the stream's default float format.
    auto formatter = [ctx](int n) {
        std::ostringstream out;
        out << " vf" << n << "=(" << static_cast<double>(ctx->vf[n].f32[0]) << ","
            << static_cast<double>(ctx->vf[n].f32[1]) << "," << static_cast<double>(ctx->vf[n].f32[2]) << ","
            << static_cast<double>(ctx->vf[n].f32[3]) << ")";
        return out.str();
    };
    const bool trace = traced.load(std::memory_order_relaxed) < traceLimit;
    const std::string before = trace ? formatter(1) + formatter(2) : std::string();

    VU1Interpreter& unit = *vu0Ptr;
    copyVu0ContextToState(ctx, unit.state);
    unit.execute(mem.vu0Code, PS2Memory::kVu0MemorySize, mem.vu0Data, PS2Memory::kVu0MemorySize, *gsPtr, &mem, pc,
                 0, ctx->vuItop, 0x10000);
    copyStateToVu0Context(unit.state, ctx);

    if (trace) {
        traced.fetch_add(1, std::memory_order_relaxed);
        std::ostringstream line;
        line << "[vu0-micro] pc=0x" << std::hex << pc << std::dec << before << " ->" << formatter(28)
             << formatter(29) << formatter(30) << formatter(31);
        std::cerr << line.str() << std::endl;
    }
}
