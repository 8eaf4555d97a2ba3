// The graphics library opened for a benchmark as kivo_zorvex_replay opens it without a window:
// through the table's internal open step on the render window already set (none: surfaceless), on
// lavapipe or on the recording device, which does no device work.
#pragma once

#include "GS/GS.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "bench/bench_zorvexgs_kit.h"
#include "bridge/Bridge.h"
#include "bridge/HostStubs.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#ifdef ZORVEXGS_BENCH_RESOURCES

// Lavapipe as the Vulkan driver, no window, the library's resources and its shader cache in a
// temporary folder of `cache_name`, and memory released before the library is measured.
inline void zvBenchPrepareLibrary(const char* cache_name) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    const std::filesystem::path cache = std::filesystem::temp_directory_path() / cache_name;
    std::filesystem::create_directories(cache);
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
    zvBenchReleaseMemory();
}

// GSDeviceVK on lavapipe, surfaceless, as `g_gs_device`, its shader cache in a temporary folder of
// `cache_name`; false (and the benchmark skipped) when it cannot be made. zvBenchCloseLavapipe ends it.
inline bool zvBenchOpenLavapipe(benchmark::State& state, const char* cache_name) {
    zvBenchPrepareLibrary(cache_name);
    g_gs_device = std::make_unique<GSDeviceVK>();
    if (!g_gs_device->Create(GSVSyncMode::Disabled, false)) {
        g_gs_device->Destroy();
        g_gs_device.reset();
        state.SkipWithError("no Vulkan device");
        return false;
    }
    return true;
}

inline void zvBenchCloseLavapipe() {
    GSTextureReplacements::Shutdown();
    g_gs_device->Destroy();
    g_gs_device.reset();
}

// The recording device with no window to present to: every frame is skipped, as a device without a
// surface skips it, so the user interface's frame ends without a draw.
class ZvHeadlessRecordingDevice final : public devkit::RecordingDevice {
public:
    PresentResult BeginPresent(bool) override { return PresentResult::FrameSkipped; }
};

inline std::unique_ptr<GSDevice> ZvMakeRecordingDevice(GSRendererType) {
    return std::make_unique<ZvHeadlessRecordingDevice>();
}

// Null `device` is the product's Vulkan device. The shader cache lives in a temporary folder of
// `cache_name`.
class ZvOpenLibrary {
public:
    ZvOpenLibrary(GSDeviceFactory device, const char* cache_name) {
        zvBenchPrepareLibrary(cache_name);
        GSSetFactoriesForTesting(device, nullptr);
        GSOptions options;
        options.Renderer = GSRendererType::VK;
        options.UpscaleMultiplier = 1.0f;
        api_ = zorvexgs_get_api(ZORVEXGS_API_VERSION);
        open_ = api_ && zorvexgs::bridge::OpenRendererForTesting(options, GSRendererType::VK);
        if (open_)
            api_->SetScale(1.0f);
    }
    ~ZvOpenLibrary() {
        if (open_)
            api_->Close();
        GSTextureReplacements::Shutdown();
        GSSetFactoriesForTesting(nullptr, nullptr);
    }
    ZvOpenLibrary(const ZvOpenLibrary&) = delete;
    ZvOpenLibrary& operator=(const ZvOpenLibrary&) = delete;
    const ZorvexGsApi* api() const { return open_ ? api_ : nullptr; }

private:
    const ZorvexGsApi* api_ = nullptr;
    bool open_ = false;
};

#endif
