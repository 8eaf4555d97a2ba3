// VU0 micro mode: a VU0 microprogram started or continued by VIF0, run on the VU0 registers of the EE
// context. KIVO_VU0_CORE picks the executor: the vu1jit runtime (default; its interpreter plus any
// translated chunk registered for the whole 4 KiB program), the interpreter's VU0 unit ("accurate"),
// or both, compared ("check").
//
// Runs happen on the thread that processes VIF0 data, one at a time; the statics are not locked.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_float.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"

namespace {

constexpr uint32_t kVu0Bytes = PS2Memory::kVu0MemorySize;
// The same budget goes to every executor call, so in check mode the reference and the lean run are
// held to the same limit.
constexpr uint32_t kVu0Budget = 0x10000;

// Writes a finished run back into the EE context. The constant registers are set after the bulk
// copies, so whatever the run left in them never reaches the EE.
void copyStateToVu0Context(const VU1State& state, R5900Context* ctx) {
    std::memcpy(ctx->vf, state.vf, sizeof(state.vf));
    // VI registers are 16 bits wide; a sign-extended 0xFFFF8000 in the state is stored as 0x8000.
    for (int k = 0; k < 16; ++k) ctx->vi[k] = static_cast<uint16_t>(state.vi[k]);
    std::memcpy(&ctx->acc, &state.acc, sizeof(state.acc));
    ctx->q = state.q;
    ctx->p = state.p;
    ctx->i = state.i;
    // R is an integer in the state and four float lanes in the context, so its bits are copied,
    // not converted, and each lane gets the same pattern.
    for (float& lane : ctx->r) std::memcpy(&lane, &state.r, 4);
    ctx->vuMac = state.mac;
    ctx->vuClip = state.clip;
    ctx->vuStatus = static_cast<uint16_t>(state.status);
    ctx->vuItop = state.itop;
    ctx->vuPc = state.pc;
    // VF0 always reads as (0,0,0,1) and VI0 as 0.
    ctx->vf[0] = Ps2Quad{};
    ctx->vf[0].f32[3] = 1.0f;
    // Only the low byte is VU0's; bits 8-15 hold VU1's status and are kept. The run is over, so
    // the running bit is cleared: 0x0101 with a T stop becomes 0x0104.
    ctx->vpuStat = (ctx->vpuStat & 0xFF00u) | (state.dBitStop ? 2u : 0u) | (state.tBitStop ? 4u : 0u);
    ctx->vi[0] = 0;
}

// " vfN=(x,y,z,w)" of the EE context's VU0 registers, in the stream's default float format.
std::string formatVf(const R5900Context* ctx, int n) {
    std::ostringstream out;
    out << " vf" << n << "=(" << static_cast<double>(ctx->vf[n].f32[0]) << ","
        << static_cast<double>(ctx->vf[n].f32[1]) << "," << static_cast<double>(ctx->vf[n].f32[2]) << ","
        << static_cast<double>(ctx->vf[n].f32[3]) << ")";
    return out.str();
}

// Gives 1 for the accurate unit, 2 for the comparison and 0 for the lean runtime; an unset or
// unknown name also ends at 0.
uint32_t vu0CoreFromEnv() {
    const std::string name = kivo::env::get("KIVO_VU0_CORE").value_or("");
    if (name == "accurate") return 1;
    if (name == "check") return 2;
    return 0;
}

// VF and ACC must match bit for bit, while Q is compared as a float, so +0 and -0 agree there. VI
// registers count by their low 16 bits, and VI0 is skipped as a constant. Flags, P, I, R and the
// PC play no part in the verdict.
bool sameResult(const VU1State& a, const VU1State& b) {
    if (std::memcmp(a.vf, b.vf, sizeof(a.vf)) != 0 || std::memcmp(&a.acc, &b.acc, sizeof(a.acc)) != 0) return false;
    if (!(a.q == b.q)) return false;
    for (int k = 1; k < 16; ++k) {
        if ((a.vi[k] & 0xFFFF) != (b.vi[k] & 0xFFFF)) return false;
    }
    return true;
}

}  // namespace

// A start always goes through executeVU0Microprogram. A continue either resumes the accurate unit
// with its pipelines intact or, by default, begins a new run at the stored PC.
void PS2Runtime::runVu0(uint32_t pc, uint32_t itop, bool isContinue) {
    R5900Context& ctx = currentContext();
    ctx.vuItop = itop;
    // Read once per process. Choosing "accurate" or "check" as the core also turns this on; with
    // neither variable set, a continue takes the path below.
    static const bool accurateResume = [] {
        const std::optional<std::string> core = kivo::env::get("KIVO_VU0_CORE");
        return kivo::env::get("KIVO_VU0_RESUME").value_or("") == "accurate" || (core && *core != "lean");
    }();
    PS2Memory& mem = *memoryPtr;
    if (isContinue && accurateResume) {
        if (!mem.vu0Code || !mem.vu0Data) return;
        // The unit resumes with its own pipelines, so it keeps its state; only the registers the EE may
        // have changed come from the context.
        VU1Interpreter& unit = *vu0Ptr;
        copyVu0ContextToState(&ctx, unit.state);
        unit.resume(mem.vu0Code, kVu0Bytes, mem.vu0Data, kVu0Bytes, *gsPtr, &mem, 0, itop, kVu0Budget);
        copyStateToVu0Context(unit.state, &ctx);
        return;
    }
    // copyStateToVu0Context left the stop address in vuPc. The mask wraps it into 4 KiB and aligns
    // it to an instruction pair: 0x100C becomes 0x008.
    if (isContinue) pc = ctx.vuPc & 0xFF8u;
    executeVU0Microprogram(nullptr, &ctx, pc);
}

void PS2Runtime::vu0StartMicroProgram(uint8_t* rdram, R5900Context* ctx, uint32_t pc) {
    executeVU0Microprogram(rdram, ctx, pc);
}

// Runs one program from the context's registers to the end of the chosen executor's run and writes
// the result back. The RDRAM pointer is not used, which is why runVu0 can pass null. ITOP is taken
// from the context, so a caller must set it there beforehand.
void PS2Runtime::executeVU0Microprogram(uint8_t*, R5900Context* ctx, uint32_t pc) {
    PS2Memory& mem = *memoryPtr;
    // Instructions are 8-byte pairs. In 4 KiB, 0xFFC rounds down to 0xFF8, the last pair that
    // fits, while 0x1000 is refused: nothing runs and the context gets reset values for its flags,
    // Q and R.
    const uint32_t pc8 = pc & ~7u;
    if (!mem.vu0Code || !mem.vu0Data || pc8 + 8 > kVu0Bytes) {
        if (ctx) {
            ctx->vuStatus = 0;
            ctx->vuMac = 0;
            ctx->vuClip = 0;
            ctx->vpuStat = 0;
            ctx->q = 1.0f;
            for (float& lane : ctx->r) lane = 1.0f;
        }
        return;
    }
    if (!ctx) return;
    // The number of runs to trace. Base 0 lets the variable be decimal or 0x hexadecimal; unset
    // means no trace.
    static const unsigned long traceLimit = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_TRACE_VU0_MICRO");
        return value ? std::strtoul(value->c_str(), nullptr, 0) : 0ul;
    }();
    static unsigned long traced = 0;
    const bool trace = traced < traceLimit;
    // Formatted before the run, because the write-back replaces these registers.
    const std::string before = trace ? formatVf(ctx, 1) + formatVf(ctx, 2) : std::string();
    static const uint32_t vu0Core = vu0CoreFromEnv();

    VU1Interpreter& unit = *vu0Ptr;
    // The reset has to come first: it clears the unit's state as well as its pipelines, and would
    // wipe the registers copied in from the context.
    auto runAccurate = [&] {
        unit.reset();
        copyVu0ContextToState(ctx, unit.state);
        unit.execute(mem.vu0Code, kVu0Bytes, mem.vu0Data, kVu0Bytes, *gsPtr, &mem, pc8, 0, ctx->vuItop, kVu0Budget);
        return unit.state;
    };
    auto runLean = [&] {
        // Four copies of the 4 KiB micro memory: the 16 KiB space of the lean driver then wraps as VU0's.
        static std::vector<uint8_t> mirror(4 * kVu0Bytes, 0);
        static bool mirrorValid = false;
        // One slot for each 8-byte pair of the 16 KiB space. A VU0 chunk fills the first 512 (4096
        // / 8), the rest stay null.
        static std::array<vu1jit::ChunkFn, 2048> owners{};
        static bool haveOwner = false;
        static std::unordered_set<uint64_t> dumped;
        static const std::optional<std::string> dumpDir = kivo::env::get("KIVO_DUMP_VU0_PROGRAMS");
        static vu1jit::Context lean;
        // The program is compared byte for byte with the mirror, so the hash, the dump and the
        // chunk lookup happen only when micro memory has really changed since the last lean run.
        if (!mirrorValid || std::memcmp(mirror.data(), mem.vu0Code, kVu0Bytes) != 0) {
            for (uint32_t k = 0; k < 4; ++k) std::memcpy(mirror.data() + k * kVu0Bytes, mem.vu0Code, kVu0Bytes);
            mirrorValid = true;
            const uint64_t hash = vu1jit::hashBytes(mem.vu0Code, kVu0Bytes);
            // The set of hashes makes each distinct program reach the disk at most once per
            // process, even when programs alternate.
            if (dumpDir && !dumpDir->empty() && dumped.insert(hash).second) {
                char name[48];
                std::snprintf(name, sizeof(name), "/chunks/0000_%016llx.bin", static_cast<unsigned long long>(hash));
                std::error_code ignored;
                // A directory that cannot be created only costs the dump: the fopen below then
                // fails and the run goes on.
                std::filesystem::create_directories(*dumpDir + "/chunks", ignored);
                if (std::FILE* file = std::fopen((*dumpDir + name).c_str(), "wb")) {
                    std::fwrite(mem.vu0Code, 1, kVu0Bytes, file);
                    std::fclose(file);
                }
            }
            const vu1jit::ChunkFn fn = vu1jit::findChunk(0, kVu0Bytes, hash);
            owners.fill(nullptr);
            if (fn) std::fill(owners.begin(), owners.begin() + kVu0Bytes / 8, fn);
            haveOwner = fn != nullptr;
        }
        VU1State state;
        copyVu0ContextToState(ctx, state);
        vu1jit::begin(lean, state, mem.vu0Data, kVu0Bytes, &mem, gsPtr.get(), pc8, 0, ctx->vuItop);
        vu1jit::run(lean, mirror.data(), kVu0Budget, haveOwner ? owners.data() : nullptr);
        return state;
    };

    VU1State result;
    if (vu0Core == 1) {
        result = runAccurate();
    } else if (vu0Core == 0) {
        result = runLean();
    } else {
        static uint32_t checked = 0, mismatches = 0;
        // Both executors write the live data memory. It is saved, the reference runs and its
        // output is copied aside, then the saved bytes go back so that the lean run starts from
        // the same input. The lean result is the one that stays in memory and in the context.
        std::vector<uint8_t> saved(mem.vu0Data, mem.vu0Data + kVu0Bytes);
        const VU1State reference = runAccurate();
        std::vector<uint8_t> referenceData(mem.vu0Data, mem.vu0Data + kVu0Bytes);
        std::memcpy(mem.vu0Data, saved.data(), kVu0Bytes);
        result = runLean();
        ++checked;
        bool printed = false;
        if (std::memcmp(referenceData.data(), mem.vu0Data, kVu0Bytes) != 0 || !sameResult(reference, result)) {
            ++mismatches;
            // The first 16 mismatches are printed one by one; later ones show only in the totals,
            // printed at every 20000th call.
            if (mismatches <= 16) {
                std::fprintf(stderr, "[vu0:check] mismatch #%u of %u pc=0x%x\n", mismatches, checked, pc8);
                printed = true;
            }
        }
        if (!printed && checked % 20000 == 0) {
            std::fprintf(stderr, "[vu0:check] %u calls, %u mismatches\n", checked, mismatches);
        }
    }
    copyStateToVu0Context(result, ctx);

    if (trace) {
        ++traced;
        std::ostringstream line;
        line << "[vu0-micro] pc=0x" << std::hex << pc8 << std::dec << before << " ->" << formatVf(ctx, 28)
             << formatVf(ctx, 29) << formatVf(ctx, 30) << formatVf(ctx, 31);
        std::cerr << line.str() << std::endl;
    }
}
