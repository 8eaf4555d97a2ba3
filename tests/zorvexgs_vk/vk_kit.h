// Shared pieces of the Vulkan device tests: lavapipe only, the resources of the source tree, a few
// shader cache folders per build shared by the test processes (each process holds one for its life,
// so a shader compiles at most once a folder and processes do not wait for each other), captured log
// lines, and the count of validation-layer errors.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../zorvexgs_common/vk_driver_pin.h"
#include "../zorvexgs_common/zv_test_support.h"
#include "tools/cache_slot.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/HostStubs.h"
#include "common/Console.h"

namespace vktest {

inline const std::string kResources = KIVO_SOURCE_DIR "/zorvex-gs/resources";
// The build's shared cache folder this process holds, taken on first use.
inline const std::string& SharedCache() {
    static cacheslot::Slot* const kSlot = [] {
        auto* slot = new cacheslot::Slot;  // held until the process ends
        slot->Take(KIVO_BINARY_DIR "/tests/zorvexgs_vk/shader_cache");
        return slot;
    }();
    return kSlot->Folder();
}

// Every log line the library writes while a LogCapture lives.
class LogCapture {
public:
    LogCapture() {
        Current() = this;
        Log::SetHostOutputLevel(LOGLEVEL_DEV, [](LOGLEVEL, ConsoleColors, std::string_view message) {
            std::lock_guard<std::mutex> lock(Mutex());
            if (Current()) Current()->m_lines.emplace_back(message);
        });
    }
    ~LogCapture() {
        Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr);
        std::lock_guard<std::mutex> lock(Mutex());
        Current() = nullptr;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return m_lines;
    }
    bool Has(const std::string& needle) const {
        for (const std::string& l : Lines())
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    size_t Count(const std::string& needle) const {
        size_t n = 0;
        for (const std::string& l : Lines())
            if (l.find(needle) != std::string::npos) n++;
        return n;
    }
    std::string All() const {
        std::string s;
        for (const std::string& l : Lines()) s += l + "\n";
        return s;
    }

private:
    static LogCapture*& Current() {
        static LogCapture* c = nullptr;
        return c;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    std::vector<std::string> m_lines;
};

// Holds a cache folder for this process while a device uses it.
class CacheLock {
public:
    explicit CacheLock(const std::string& folder) {
        // No folder: the device keeps its caches in memory, and there is nothing to share. The shared
        // folder is held already.
        if (folder.empty() || folder == SharedCache()) return;
        // A folder that cannot be made (a file in its place) has nothing to share either.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        m_fd = ::open((folder + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~CacheLock() {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd = -1;
};

struct DeviceOptions {
    // Every device test runs under the validation layer unless it asks not to; an error it reports
    // fails the test when the device closes.
    bool validation = true;
    std::string cache = SharedCache();
    std::string resources = kResources;
    VKDeviceOptions device;
    std::string adapter;
};

// One device on lavapipe, surfaceless; Destroy and deletion at the end of the scope.
class ScopedDevice {
public:
    explicit ScopedDevice(const DeviceOptions& o = DeviceOptions()) : m_lock(o.cache) {
        ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
        zorvexgs::SetRenderWindow(WindowInfo());
        zorvexgs::SetFolders(o.resources, o.cache);
        g_vk_device_options = o.device;
        GSConfig.VulkanDebugDevice = o.validation;
        GSConfig.AdapterName = o.adapter;
        m_errors_before = GSDeviceVK::GetDebugMessengerErrorCount();
        g_gs_device = std::make_unique<GSDeviceVK>();
        m_created = g_gs_device->Create(GSVSyncMode::Disabled, false);
    }
    ~ScopedDevice() { Close(); }
    void Close() {
        if (!g_gs_device) return;
        g_gs_device->Destroy();
        g_gs_device.reset();
        EXPECT_EQ(ValidationErrors(), 0u) << "the validation layer reported errors (see the log above)";
        GSConfig.VulkanDebugDevice = false;
        GSConfig.AdapterName.clear();
        g_vk_device_options = {};
    }
    bool Created() const { return m_created; }
    GSDeviceVK* operator->() const { return GSDeviceVK::GetInstance(); }
    GSDeviceVK* get() const { return GSDeviceVK::GetInstance(); }
    u32 ValidationErrors() const { return GSDeviceVK::GetDebugMessengerErrorCount() - m_errors_before; }

private:
    CacheLock m_lock;
    bool m_created = false;
    u32 m_errors_before = 0;
};

// Stands in for vkGetCalibratedTimestampsEXT while it lives: each call takes the next scripted answer
// ({device ticks, host nanoseconds, deviation}, or a failure); with the script used up every call
// goes through. Counts the calls and keeps the time domains of the last one.
struct CalibrationScript {
    struct Answer {
        VkResult result;
        u64 device, host, deviation;
    };
    static inline std::deque<Answer> answers;
    static inline u32 calls = 0;
    static inline std::vector<VkTimeDomainEXT> domains;
    static inline PFN_vkGetCalibratedTimestampsEXT real = nullptr;
    static VkResult VKAPI_CALL Hook(VkDevice d, uint32_t n, const VkCalibratedTimestampInfoEXT* infos, uint64_t* ts,
                                    uint64_t* deviation) {
        calls++;
        domains.clear();
        for (uint32_t i = 0; i < n; i++) domains.push_back(infos[i].timeDomain);
        if (answers.empty()) return real(d, n, infos, ts, deviation);
        const Answer a = answers.front();
        answers.pop_front();
        if (a.result == VK_SUCCESS) {
            ts[0] = a.device;
            ts[1] = a.host;
            *deviation = a.deviation;
        }
        return a.result;
    }
    explicit CalibrationScript(std::deque<Answer> script = {}) {
        answers = std::move(script);
        calls = 0;
        real = vkGetCalibratedTimestampsEXT;
        vkGetCalibratedTimestampsEXT = Hook;
    }
    ~CalibrationScript() {
        vkGetCalibratedTimestampsEXT = real;
        answers.clear();
    }
};

// Arms the GPU spin as a game's readback does: a download whose flush waits for the GPU.
inline void ReadBack(GSDeviceVK* d) {
    std::unique_ptr<GSTexture> t(d->CreateSurface(TextureUsage::RenderTarget, 4, 4, 1, GSTexture::Format::Color));
    d->ClearRenderTarget(t.get(), 0);
    auto dl = d->CreateDownloadTexture(4, 4, GSTexture::Format::Color);
    dl->CopyFromTexture(t->GetRect(), t.get(), t->GetRect(), 0, false);
    dl->Flush();
    d->Recycle(t.release());
}

}  // namespace vktest

// Reaches the device's private state: the tests check slots, caches and pipelines directly.
struct GSDeviceVKTestAccess {
    static auto& Slots(GSDeviceVK* d) { return d->m_frame_resources; }
    static void PushCleanup(GSDeviceVK* d, std::function<void()> f) {
        d->m_frame_resources[d->m_current_frame].cleanup_resources.push_back(std::move(f));
    }
    static void Execute(GSDeviceVK* d, bool wait) { d->ExecuteCommandBuffer(wait); }
    static std::vector<VkPipeline>& Convert(GSDeviceVK* d) { return d->m_convert; }
    static std::array<VkPipeline, 8>& Present(GSDeviceVK* d) { return d->m_present; }
    static std::array<VkPipeline, 2>& Merge(GSDeviceVK* d) { return d->m_merge; }
    static std::array<VkPipeline, 5>& Interlace(GSDeviceVK* d) { return d->m_interlace; }
    static std::array<VkPipeline, 2>& CAS(GSDeviceVK* d) { return d->m_cas_pipelines; }
    static VkPipeline FXAA(GSDeviceVK* d) { return d->m_fxaa_pipeline; }
    static VkPipeline ShadeBoost(GSDeviceVK* d) { return d->m_shadeboost_pipeline; }
    static VkPipeline ColclipSetup(GSDeviceVK* d, int ds, int fb) { return d->m_colclip_setup_pipelines[ds][fb]; }
    static VkPipeline ColclipFinish(GSDeviceVK* d, int ds, int fb) { return d->m_colclip_finish_pipelines[ds][fb]; }
    static VkPipeline DateImageSetup(GSDeviceVK* d, int ds, int datm) { return d->m_date_image_setup_pipelines[ds][datm]; }
    static VkRenderPass UtilityColorLoad(GSDeviceVK* d) { return d->m_utility_color_render_pass_load; }
    static VkRenderPass DateSetup(GSDeviceVK* d) { return d->m_date_setup_render_pass; }
    static bool HasNullTexture(GSDeviceVK* d) { return d->m_null_texture != nullptr; }
    static VkFramebuffer NullFramebuffer(GSDeviceVK* d) { return d->m_null_framebuffer; }
    static u32 SpinQueueFamily(GSDeviceVK* d) { return d->m_spin_queue_family_index; }
    static VKStreamBuffer& VertexBuffer(GSDeviceVK* d) { return d->m_vertex_stream_buffer; }
    static void MoveToNext(GSDeviceVK* d) { d->MoveToNextCommandBuffer(); }
    static double SpinOffset(GSDeviceVK* d) { return d->m_spin_timestamp_offset; }
    static double SpinScale(GSDeviceVK* d) { return d->m_spin_timestamp_scale; }
};
