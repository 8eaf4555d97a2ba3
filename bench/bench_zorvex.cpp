// The graphics-library bridge: queuing a packet for the worker against the copy it makes (no library
// needed: without a window the worker feeds only its inner front end); with the stand-in library, the
// worker's time per frame beyond the library's own Vsync, and the bridge's start against the whole
// program's start to its first frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gs/gs_zorvex_backend.h"
#include "runtime/ps2_gs_registers.h"

extern char** environ;

namespace {

// A 1 KiB packet: one PACKED tag of A+D writes to a harmless register.
std::vector<uint8_t> kilobytePacket() {
    std::vector<uint8_t> packet(1024, 0);
    const uint64_t tag = 63 | (uint64_t{1} << 60), regs = 0xE;
    std::memcpy(packet.data(), &tag, 8);
    std::memcpy(packet.data() + 8, &regs, 8);
    for (size_t at = 16; at < packet.size(); at += 16) packet[at + 8] = 0x4C;  // FRAME_1
    return packet;
}

void BM_ZorvexMemcpy1KiB(benchmark::State& state) {
    const auto packet = kilobytePacket();
    std::vector<uint8_t> copy(packet.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), packet.data(), packet.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ZorvexMemcpy1KiB);

void BM_ZorvexProcessGif1KiB(benchmark::State& state) {
    kivo::zorvexgs::detail::g_windowWaitMs = 0;
    const auto packet = kilobytePacket();
    GSRegisters registers;
    std::vector<uint8_t> vram(0x400000, 0);
    ZorvexBackend backend(registers);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    uint64_t queued = 0;
    for (auto _ : state) {
        backend.ProcessGIF(3, packet.data(), 1024);
        // Keep the queue from growing without bound when the worker falls behind.
        if ((++queued & 1023) == 0) {
            state.PauseTiming();
            backend.Sync(GSSyncReason::Reset);
            state.ResumeTiming();
        }
    }
    backend.Sync(GSSyncReason::Reset);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ZorvexProcessGif1KiB);

#if defined(KIVO_ZORVEX_FAKE_DIR)

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Binds the stand-in library once per process; the first call is the bridge's search and dlopen.
bool bindFake(double* seconds = nullptr) {
    using namespace kivo::zorvexgs::detail;
    if (g_api) return true;
    ::setenv("KIVO_ZORVEXGS_LIB", KIVO_ZORVEX_FAKE_DIR "/libzorvexgs.so", 1);
    ::setenv("KIVO_FAKE_ZORVEX_NO_X", "1", 1);  // the window id below is made up
    ::unsetenv("KIVO_FAKE_ZORVEX_LOG");
    const auto start = Clock::now();
    const bool bound = loadLibrary();
    if (seconds) *seconds = secondsSince(start);
    return bound;
}

// The bridge's start: search and dlopen, then a backend with the GS memory copy, its worker and the
// worker's inner front end ready. The library is loaded once per process, so this is measured once.
void BM_ZorvexBridgeStart(benchmark::State& state) {
    static double measured = -1.0;
    if (measured < 0) {
        double bind = 0;
        const auto start = Clock::now();
        if (!bindFake(&bind)) {
            state.SkipWithError("the stand-in library did not load");
            return;
        }
        GSRegisters registers;
        std::vector<uint8_t> vram(0x400000, 0);
        ZorvexBackend backend(registers);
        backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        backend.Sync(GSSyncReason::Reset);
        measured = secondsSince(start);
        state.counters["dlopen_ms"] = bind * 1e3;
    }
    for (auto _ : state) state.SetIterationTime(measured);
    state.counters["start_ms"] = measured * 1e3;
}
BENCHMARK(BM_ZorvexBridgeStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(KIVO_BENCH_PORT) && defined(KIVO_BENCH_SAMPLE_ELF)
// The program on the sample title from its start to the end of its first presented frame (it stops
// there, with KIVO_MAX_FRAMES=1, and its exit takes no time worth counting). Needs a display.
void BM_ZorvexPortStartToFirstFrame(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    std::vector<std::string> environment = {"KIVO_MAX_FRAMES=1", "KIVO_AUDIO=0", "SDL_AUDIODRIVER=dummy"};
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = KIVO_BENCH_PORT, elf = KIVO_BENCH_SAMPLE_ELF;
    char* argv[] = {exe.data(), elf.data(), nullptr};
    // Its own working folder: the program makes its memory card folders there.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kivo_bench_port_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not run to its first frame");
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ZorvexPortStartToFirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

// What the worker spends per frame besides the library's Vsync: the frame step's checks and hand-
// overs and the queue's round trip. Frames are queued back to back, so the worker sets the pace; the
// stand-in's Vsync, timed alone, is taken off.
void BM_ZorvexWorkerFrameBeyondVsync(benchmark::State& state) {
    using namespace kivo::zorvexgs::detail;
    if (!bindFake()) {
        state.SkipWithError("the stand-in library did not load");
        return;
    }
    publishWindowForTesting(0x2A00001, 640, 448);
    GSRegisters registers;
    std::vector<uint8_t> vram(0x400000, 0);
    ZorvexBackend backend(registers);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    GSPresentationRequest request{};
    request.DISPLAY1 = uint64_t{639} << 32;
    backend.Present(request);
    backend.Sync(GSSyncReason::Reset);  // opened and the memory loaded

    constexpr int kFrames = 64;
    ZorvexGsPrivRegs regs{};
    double beyond = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kFrames; ++i) backend.Present(request);
        backend.Sync(GSSyncReason::Reset);
        const double frames = secondsSince(start);
        const auto vsyncStart = Clock::now();
        for (int i = 0; i < kFrames; ++i) g_api->Vsync(&regs);
        const double vsyncs = secondsSince(vsyncStart);
        const double extra = std::max(0.0, frames - vsyncs);
        beyond += extra;
        state.SetIterationTime(extra);  // an iteration is kFrames frames
    }
    const double perFrame = beyond / static_cast<double>(state.iterations() * kFrames);
    state.counters["per_frame_us"] = perFrame * 1e6;
    state.counters["of_a_vsync_pct"] = perFrame / (1.0 / 59.94) * 100.0;
}
BENCHMARK(BM_ZorvexWorkerFrameBeyondVsync)->UseManualTime()->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
