// IOP service paths as ratios: the IOP formatter against the host's snprintf on the same directives,
// and an EE call served by an empty guest server against the bare nested guest call it makes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "iop/iop_emulator.h"
#include "iop/iop_format.h"
#include "iop/iop_guest_executor.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"
#include "iop/iop_rpc_bridge.h"

namespace {

using namespace kivo::iop::detail;
using Clock = std::chrono::steady_clock;

// Compares each IOP service with a cheaper equivalent, timing both in the same iteration and
// adding up the two sides separately. Each side makes the same number of calls, so the quotient of
// the totals is already the ratio per call. Guest memory, arguments and the server are set up
// before timing starts.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes six arguments, as %% uses none. With the values below it prints "voice: frame 17 of 240 at
// 0x0000beef, 2a    |   -3%".
constexpr const char* kFormat = "%s: frame %d of %u at 0x%08x, %-6x|%5d%%";

void BM_IopFormatVsSnprintf(benchmark::State& state) {
    IopMemory memory;
    constexpr uint32_t kName = 0x1000;
    // Six bytes, so the terminating zero is copied too.
    memory.writeRam(kName, "voice", 6);
    // Guest arguments are 32-bit words: the string is passed as its guest address and -3 as
    // 0xFFFFFFFD. Order and values have to match the snprintf call, or the two sides would format
    // different text.
    const uint32_t args[] = {kName, 17, 240, 0xBEEF, 0x2A, static_cast<uint32_t>(-3)};
    double iopTime = 0;
    double hostTime = 0;
    constexpr int kCalls = 256;
    char out[128];
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // Starts again at 0 for each call. The lambda hands out the next word without a bounds
            // check, so the format must not ask for more than args holds.
            size_t at = 0;
            const std::string text = formatIopString(memory, kFormat, [&] { return args[at++]; });
            benchmark::DoNotOptimize(text.data());
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            const int n = std::snprintf(out, sizeof out, kFormat, "voice", 17, 240u, 0xBEEFu, 0x2Au, -3);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(out);
        }
        const auto t2 = Clock::now();
        iopTime += seconds(t1 - t0);
        hostTime += seconds(t2 - t1);
    }
    state.counters["format_over_snprintf"] = iopTime / hostTime;
}
BENCHMARK(BM_IopFormatVsSnprintf);

void BM_IopHandleRpcEmptyServerVsNestedCall(benchmark::State& state) {
    kivo::iop::IopNullHost host;
    IopEmulator machine(host);
    IopMemory& memory = machine.memory();
    // An empty server: jr ra; move v0, zero. No buffer, so nothing is copied either way.
    constexpr uint32_t kFunction = 0x30000;
    memory.write32(kFunction, 0x03E00008u);
    memory.write32(kFunction + 4, 0x00001021u);
    kivo::iop::IopCpuState cpu;
    // Registers the server as guest code would, with its arguments in registers: the server
    // structure, its id and its function. sp is set because the MIPS calling convention places
    // arguments after the fourth on the stack.
    cpu.gpr[kA0] = 0x31000;
    cpu.gpr[kA1] = 0x4B560002u;
    cpu.gpr[kA2] = kFunction;
    cpu.gpr[kSp] = 0x1F0000;
    machine.rpcBridge().dispatchSifCmdImport(17, cpu);
    kivo::iop::RpcRequest request;
    // Has to equal the id in a1 above, which ties the request to this server.
    request.sid = 0x4B560002u;
    request.rpcNumber = 1;
    IopGuestExecutor& executor = machine.executor();
    double rpcTime = 0;
    double callTime = 0;
    constexpr int kCalls = 256;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(machine.handleRpc(request));
        const auto t1 = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            // Runs the same two instructions on the same machine with the request's function
            // number, 1, as first argument. What handleRpc takes beyond this is the cost of the
            // RPC path.
            benchmark::DoNotOptimize(executor.executeGuestFunction(kFunction, 1, 0, 0, 0, 0));
        }
        const auto t2 = Clock::now();
        rpcTime += seconds(t1 - t0);
        callTime += seconds(t2 - t1);
    }
    state.counters["rpc_over_nested_call"] = rpcTime / callTime;
}
BENCHMARK(BM_IopHandleRpcEmptyServerVsNestedCall);

}  // namespace
