// Input and menu costs: one pad read with every binding, a gamepad and a 20-entry script against the
// share of a 60 Hz frame it may take (1/5000, 3.3 us); a frame with the menu open against the same frame
// closed (at most 1.2x); a settings save with fsync against one frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/host_test_hooks.h"
#include "input/pad_backend.h"
#include "input/pad_window.h"
#include "menu/kivo_menu.h"
#include "menu/menu_registry.h"

namespace {

// 20 entries of all three kinds; the conditional ones never see guest memory here, the others are
// evaluated as every frame would.
const char* kScript =
    "10:start,20+3:cross,*60+2:circle,*90@5:square,100~200:triangle,*30+1~900:l1,300:r1,400:l2,500:r2,600:l3,"
    "700:r3,800:select,*45:up,*75@3:down,*120+4:left,*150:right,?0x1000=5:start,?0x1004=7@3:cross,"
    "?0x1008=1*20+2:circle,?0x100C=2&0x1010=3:square";

void BM_PadReadInput(benchmark::State& state) {
    ::setenv("KIVO_INPUT_SCRIPT", kScript, 1);
    const int pad = host::test::attachVirtualGamepad(true, 0x1234, 0x5678, "Bench Pad");
    for (int i = 0; i < 3; ++i) {
        host::PollInputEvents();
        kivoPadWindowTick();
    }
    PSPadBackend backend;
    uint16_t buttons = 0;
    uint8_t sticks[4];
    for (auto _ : state) {
        backend.frameClock.fetch_add(1, std::memory_order_relaxed);
        backend.readInput(0, buttons, sticks);
        benchmark::DoNotOptimize(buttons);
        benchmark::DoNotOptimize(sticks);
    }
    state.counters["gamepad"] = kivoActiveGamepad() >= 0 ? 1 : 0;
    if (pad >= 0) host::test::detachVirtualGamepad(pad);
}
BENCHMARK(BM_PadReadInput);

void addBenchOptions(std::vector<int>& values) {
    for (int i = 0; i < 20; ++i) {
        kivo_menu::Option o;
        o.key = "bench" + std::to_string(i);
        o.label = "Benchmark option " + std::to_string(i);
        o.help = "A help line under the rows, as long as the runtime's own.";
        o.choices = {"Off", "On", "Maybe"};
        o.get = [&values, i] { return values[i]; };
        o.set = [&values, i](int v) { values[i] = v; };
        o.order = i;
        kivo_menu::addOption(o);
    }
}

// The host frame around the menu: the game picture (a 640x448 stream texture), the tick and the menu.
void BM_MenuFrame(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no DISPLAY (run under xvfb-run)");
        return;
    }
    host::InitWindow(640, 448, "menu bench");
    host::SetTargetFPS(0);
    kivo_menu::detail::resetForTests();
    kivo_menu::detail::resetNavigationForTests();
    std::vector<int> values(20, 0);
    addBenchOptions(values);
    std::vector<uint8_t> picture(640 * 448 * 4, 90);
    const host::TextureId texture = host::CreateStreamTexture(640, 448);
    kivo_menu::setOpen(state.range(0) != 0);
    for (auto _ : state) {
        host::BeginDrawing();
        host::UpdateStreamTexture(texture, picture.data(), 640, 448);
        host::DrawTextureLetterboxed(texture, 4.0f / 3.0f);
        kivoPadWindowTick();
        kivo_menu::updateAndDraw(640.0f, 448.0f);
        host::EndDrawing();
    }
    kivo_menu::setOpen(false);
    host::DestroyTexture(texture);
    kivo_menu::detail::resetForTests();
    host::CloseWindow();
}
BENCHMARK(BM_MenuFrame)->Arg(0)->Arg(1)->ArgName("open")->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kivo_bench_settings";
    std::filesystem::create_directories(dir);
    ::setenv("KIVO_MOD_SETTINGS", (dir / "mods.ini").c_str(), 1);
    kivo_menu::detail::resetForTests();
    std::vector<int> values(20, 1);
    addBenchOptions(values);
    for (auto _ : state) {
        auto& r = kivo_menu::detail::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        kivo_menu::detail::saveSettingsLocked();
    }
    kivo_menu::detail::resetForTests();
    ::unsetenv("KIVO_MOD_SETTINGS");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond);

}  // namespace
