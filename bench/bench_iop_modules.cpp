// IOP module paths as ratios: a native import call (GetThreadId through its stub) against one
// interpreted ADDU, an RPC routed to a native service against a plain function call, and loading and
// relocating a 256 KiB IRX in milliseconds.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "iop/iop_cpu.h"
#include "iop/iop_emulator.h"
#include "iop/iop_import_registry.h"
#include "iop/iop_memory.h"
#include "iop/iop_module_loader.h"
#include "iop/iop_null_host.h"
#include "iop/iop_subsystem.h"

namespace {

using kivo::iop::IopCpuState;
using namespace kivo::iop::detail;
using Clock = std::chrono::steady_clock;

// Times two pieces of work back to back inside each iteration and reports their quotient as a
// counter, so both sides run under the same conditions. The library's own time column covers both
// together; the counter is the result to read. The relocation benchmark has one side only and
// reports a mean in milliseconds. Guest code, import tables and the ELF image are built by hand
// before the timed loops.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_IopNativeImportVsAddu(benchmark::State& state) {
    kivo::iop::IopNullHost host;
    IopEmulator machine(host);
    IopMemory& memory = machine.memory();
    // thbase with GetThreadId in its 30th slot, so a decode has a table to walk back through.
    constexpr uint32_t kTable = 0x30000;
    // Import table layout: the magic at 0, the version at 8, an 8-byte name at 12 and the stubs
    // from 20.
    memory.write32(kTable, IopImportRegistry::kImportMagic);
    memory.write16(kTable + 8, 0x0101);
    const char name[8] = {'t', 'h', 'b', 'a', 's', 'e', 0, 0};
    memory.writeRam(kTable + 12, name, 8);
    for (uint32_t i = 0; i < 30; ++i) {
        // A stub is two words, a return and, in its delay slot, an addiu to register zero whose
        // immediate carries the function number. The last slot holds number 20 and the ones before
        // it 21, so picking the wrong slot would call another function.
        memory.write32(kTable + 20 + 8 * i, IopImportRegistry::kStubReturn);
        memory.write32(kTable + 24 + 8 * i, 0x24000000u | (i == 29 ? 20 : 21));
    }
    // 0x30000 + 20 + 232 = 0x300FC, the last of the 30 stubs.
    const uint32_t stub = kTable + 20 + 8 * 29;
    // A long run of ADDU for the interpreter alone.
    constexpr uint32_t kAddus = 4096;
    for (uint32_t i = 0; i < kAddus; ++i) memory.write32(0x40000 + 4 * i, 0x01095021u);  // addu t2, t0, t1
    IopCpuCore core(memory);
    double importTime = 0;
    double adduTime = 0;
    uint64_t imports = 0;
    uint64_t addus = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 256; ++i) benchmark::DoNotOptimize(machine.callFunction(stub, 0, 0, 0, 0, 0, 4));
        const auto t1 = Clock::now();
        // The ADDU run is straight code without a branch back, so each iteration starts a new
        // state at its first word and stops after exactly kAddus instructions.
        IopCpuState cpu;
        cpu.pc = 0x40000;
        for (uint32_t i = 0; i < kAddus; ++i) core.executeInstruction(cpu);
        benchmark::DoNotOptimize(cpu.gpr[10]);
        const auto t2 = Clock::now();
        importTime += seconds(t1 - t0);
        adduTime += seconds(t2 - t1);
        imports += 256;
        addus += kAddus;
    }
    // The two sides run different counts, so each total is divided by its own. With 256 calls in
    // 25.6 us and 4096 ADDUs in 20.48 us, that is 100 ns over 5 ns, or 20.
    state.counters["import_over_addu"] = (importTime / static_cast<double>(imports)) /
                                         (adduTime / static_cast<double>(addus));
}
BENCHMARK(BM_IopNativeImportVsAddu);

struct Reply {
    uint32_t handled;
    uint32_t reply;
};
// noinline and the memory clobber keep this a real call; otherwise the compiler could fold it into
// the loop and leave nothing to compare with.
__attribute__((noinline)) Reply plainCall(const kivo::iop::RpcRequest& request) {
    benchmark::ClobberMemory();
    return {1, request.receiveAddress};
}

void BM_IopRoutedRpcVsPlainCall(benchmark::State& state) {
    kivo::iop::IopNullHost host;
    kivo::iop::IopSubsystem iop(host);
    // Done before the timed loop, so loading stays out of the ratio. Only a name is given, with no
    // image.
    iop.loadModule("rom0:LIBSD", nullptr, 0);
    kivo::iop::RpcRequest request;
    request.sid = 0x80000701u;
    request.receiveAddress = 0x1000;
    double rpcTime = 0;
    double plainTime = 0;
    constexpr int kCalls = 1024;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(iop.handleRpc(request));
        const auto t1 = Clock::now();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(plainCall(request));
        const auto t2 = Clock::now();
        rpcTime += seconds(t1 - t0);
        plainTime += seconds(t2 - t1);
    }
    // Both loops make kCalls calls per iteration, so the totals divide directly.
    state.counters["rpc_over_call"] = rpcTime / plainTime;
}
BENCHMARK(BM_IopRoutedRpcVsPlainCall);

// An IRX of one 256 KiB segment whose every fourth word is an absolute pointer (R_MIPS_32).
std::vector<uint8_t> bigIrx() {
    // Layout: headers below 0x100, the segment up to 0x40100, 16384 relocations of 8 bytes up to
    // 0x60100, then three section headers of 40 bytes.
    constexpr uint32_t kSize = 256 * 1024;
    constexpr uint32_t kRelocs = kSize / 16;
    constexpr uint32_t kData = 0x100;
    constexpr uint32_t kRel = kData + kSize;
    constexpr uint32_t kShoff = kRel + kRelocs * 8;
    std::vector<uint8_t> b(kShoff + 3 * 40, 0);
    // memcpy copes with any alignment but writes the host's byte order. The ident bytes declare
    // little-endian data, so the host has to be little-endian too.
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put16(16, 0xFF80);
    put16(18, 8);
    put32(28, 52);
    put32(32, kShoff);
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put16(48, 3);
    const uint32_t load[8] = {1, kData, 0, 0, kSize, kSize, 7, 16};
    std::memcpy(b.data() + 52, load, sizeof load);
    for (uint32_t i = 0; i < kRelocs; ++i) {
        // Each pointer holds its own offset in the segment, which is linked at address 0.
        // Relocated to base B, the word at 0x20 becomes B + 0x20. The relocation's second word, 2,
        // is type R_MIPS_32 with symbol 0.
        put32(kData + i * 16, i * 16);
        put32(kRel + i * 8, i * 16);
        put32(kRel + i * 8 + 4, 2);
    }
    const uint32_t text[10] = {0, 1, 6, 0, kData, kSize, 0, 0, 16, 0};
    // Type 9 is a relocation section without addends, and the 1 in the eighth word names the
    // section it applies to, the one described by text.
    const uint32_t rel[10] = {0, 9, 0, 0, kRel, kRelocs * 8, 0, 1, 4, 8};
    // Starts one header in, because ELF reserves section 0 as an all-zero entry; the vector's zero
    // fill provides it.
    std::memcpy(b.data() + kShoff + 40, text, sizeof text);
    std::memcpy(b.data() + kShoff + 80, rel, sizeof rel);
    return b;
}

void BM_IopLoadAndRelocate256KiB(benchmark::State& state) {
    const std::vector<uint8_t> image = bigIrx();
    // One memory serves all iterations, each load overwriting the last. The image is const, so
    // every load begins from unrelocated pointers.
    IopMemory memory;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto result = IopModuleLoader::load(image, memory, 0x10000);
        total += seconds(Clock::now() - t0);
        benchmark::DoNotOptimize(result.base);
        if (result.status != IopModuleLoader::Status::Ok) state.SkipWithError("the image did not load");
    }
    state.counters["ms_per_load"] = total * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IopLoadAndRelocate256KiB);

}  // namespace
