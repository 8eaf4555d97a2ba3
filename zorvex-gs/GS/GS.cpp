/*
 * Allocates the mirrored GS memory, owns the process-wide device and renderer, and passes the
 * library's entry points on to them. Opening creates the device, then the UI, then the renderer,
 * and teardown runs in the opposite order. A configuration change is compared with the old
 * GSConfig and leads to a reopen, which carries the GS state across in a freeze buffer, or to
 * purging the caches it affects. Many entry points use the global device or renderer without a
 * test and so need a successful open first; the snapshot and capture calls check for themselves.
 */
#include "GS/GS.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Optional hooks in front of flush, freeze, defrost and the PCRTC reset; an empty one is skipped.
GSStateCallsForTesting s_state_calls;
}  // namespace

namespace {
// The descriptor behind the live mapping, or -1 when there is none. It also enforces that only one
// allocation exists at a time.
int s_shm_fd = -1;
// Which step of the allocation fails on purpose: 1 creating the file, 2 sizing it, 3 the first
// mapping, 4 a mirror. 0 lets them all run.
int s_fail_step = 0;

// An anonymous memory file: no name in /dev/shm that a second copy of the program, or a leftover from
// a crashed one, could collide with, and nothing to unlink.
int CreateMemoryFile() {
    if (s_fail_step == 1) {
        errno = EMFILE;
        return -1;
    }
    // MFD_CLOEXEC keeps the descriptor out of programs this process starts with exec.
    return memfd_create("GS.mem", MFD_CLOEXEC);
}

int SizeMemoryFile(int fd, size_t bytes) {
    if (s_fail_step == 2) {
        errno = ENOSPC;
        return -1;
    }
    return ftruncate(fd, static_cast<off_t>(bytes));
}

void* MapMemoryFile(void* where, size_t bytes, int fd, int extra_flags, int step) {
    if (s_fail_step == step) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // MAP_SHARED is what makes the mirrors work: with private mappings a write would go to a
    // copied page and stay invisible through the other views.
    return mmap(where, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | extra_flags, fd, 0);
}
}  // namespace

void GSWrappedMemoryFailStepForTesting(int step) { s_fail_step = step; }

// Returns repeat back-to-back views of the same size bytes. With a size of 4 MiB and a repeat of
// 4, a write at base + 4 MiB + 16 shows up at base + 16. size must be a multiple of the page size,
// because mirrors are mapped at multiples of it.
void* GSAllocateWrappedMemory(size_t size, size_t repeat) {
    // A second allocation is refused until GSFreeWrappedMemory has run, since there is one
    // descriptor to remember.
    if (size == 0 || repeat == 0 || s_shm_fd >= 0) {
        std::fprintf(stderr, "Failed to open %s due to %s\n", "GS.mem", std::strerror(EINVAL));
        return nullptr;
    }
    const int fd = CreateMemoryFile();
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open %s due to %s\n", "GS.mem", std::strerror(errno));
        return nullptr;
    }
    // The file spans the whole range although the mirrors show only its first size bytes, because
    // the first mapping covers all of it.
    const size_t total = size * repeat;
    // Without the size the first touch of the memory would die of SIGBUS.
    if (SizeMemoryFile(fd, total) != 0) {
        std::fprintf(stderr, "Failed to reserve memory due to %s\n", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // Reserves the full range in one piece, so that the MAP_FIXED calls below replace only pages
    // that belong to this mapping.
    void* base = MapMemoryFile(nullptr, total, fd, 0, 3);
    if (base == MAP_FAILED) {
        std::fprintf(stderr, "Failed to map memory due to %s\n", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // Each mirror replaces part of our own mapping; one that does not land exactly there would leave
    // overruns writing memory that the start of GS memory never sees.
    for (size_t i = 1; i < repeat; i++) {
        u8* want = static_cast<u8*>(base) + i * size;
        void* got = MapMemoryFile(want, size, fd, MAP_FIXED, 4);
        if (got != want) {
            std::fprintf(stderr, "Fail to mmap contiguous segment\n");
            if (got != MAP_FAILED)
                munmap(got, size);
            // Covers the mirrors already placed as well, since they lie inside the same range.
            munmap(base, total);
            close(fd);
            return nullptr;
        }
    }
    // Set only once everything has succeeded, so a failed attempt does not block the next one.
    s_shm_fd = fd;
    return base;
}

// size and repeat must be the values given to the allocation, because the length to unmap is
// computed from them. Does nothing when no allocation is live, so a second call is harmless.
void GSFreeWrappedMemory(void* ptr, size_t size, size_t repeat) {
    if (s_shm_fd < 0)
        return;
    munmap(ptr, size * repeat);
    close(s_shm_fd);
    s_shm_fd = -1;
}

// ---------------------------------------------------------------------------------------------------
// Open, close and reconfiguration. Everything below runs on the one thread that drives the library.

#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/Null/GSRendererNull.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "bridge/HostStubs.h"
#include "bridge/ImGuiManager.h"
#include "common/Console.h"

#include <cmath>
#include <exception>
#include <emmintrin.h>
#include <smmintrin.h>


std::unique_ptr<GSDevice> g_gs_device;
std::unique_ptr<GSRenderer> g_gs_renderer;

namespace {
// The type last passed to OpenGSRenderer. It is set before the renderer is created and is not
// reset on close, so it does not tell whether a renderer exists.
GSRendererType s_GSCurrentRenderer = static_cast<GSRendererType>(0);

// The requested type is ignored: the product device is Vulkan whatever the caller asks for.
std::unique_ptr<GSDevice> ProductDevice(GSRendererType) { return std::make_unique<GSDeviceVK>(); }

// Null draws nothing, Software draws on the CPU, every other type with the hardware renderer. Only
// one GS memory and one scanline drawer exist at a time: the caller drops the old renderer first.
std::unique_ptr<GSRenderer> ProductRenderer(GSRendererType type, int sw_threads) {
    switch (type) {
        case GSRendererType::Null: return std::make_unique<GSRendererNull>();
        case GSRendererType::SW: return isa_native::makeGSRendererSW(sw_threads);
        default: return std::make_unique<GSRendererHW>();
    }
}

// Both factories can be replaced through GSSetFactoriesForTesting, where a null argument puts the
// product one back.
GSDeviceFactory s_device_factory = ProductDevice;
GSRendererFactory s_renderer_factory = ProductRenderer;

void UiShutdown(bool clear_state) { ImGuiManager::Shutdown(clear_state); }

void DestroyDevice() {
    if (!g_gs_device)
        return;
    // Destroy runs while the global still points at the device; only then does reset delete the
    // object.
    g_gs_device->Destroy();
    g_gs_device.reset();
}

void DestroyRenderer() {
    if (!g_gs_renderer)
        return;
    g_gs_renderer->Destroy();
    g_gs_renderer.reset();
}

// Creates the device and then the UI on top of it. On failure it removes both and releases the
// render window, so a caller that gets false has no device left to clean up. clear_state_on_fail
// only reaches the UI shutdown.
bool OpenGSDevice(GSRendererType renderer, bool clear_state_on_fail, GSVSyncMode vsync_mode,
                  bool allow_present_throttle) {
    if (renderer == GSRendererType::OGL) {
        ConsoleLogWriter<LOGLEVEL_INFO>::Error("Unsupported render API %s", GSDevice::RenderAPIToString(RenderAPI::OpenGL));
        return false;
    }
    // Every other type draws on the preferred device, which is always Vulkan here.
    if (renderer != GSRendererType::VK)
        renderer = GSUtil::GetPreferredRenderer();
    // Stored in the global before Create runs, so that the failure path can destroy a device that
    // was only partly opened.
    g_gs_device = s_device_factory(renderer);
    bool ok = false;
    try {
        // A factory that returns null counts as a failed creation.
        ok = g_gs_device && g_gs_device->Create(vsync_mode, allow_present_throttle);
        if (!ok) {
            ConsoleLogWriter<LOGLEVEL_INFO>::Error("Failed to create GS device");
        } else if (!ImGuiManager::Initialize()) {
            ConsoleLogWriter<LOGLEVEL_INFO>::Error("Failed to initialize ImGuiManager");
            ok = false;
        }
    } catch (const std::exception& e) {
        // A device that throws half made still holds what it opened, the Vulkan module among it: it
        // goes as a failed one does, or the host's next open would find the module loaded and stop.
        ConsoleLogWriter<LOGLEVEL_INFO>::Error("Failed to create GS device: %s", e.what());
        ok = false;
    }
    if (!ok) {
        // The UI goes before the device, as in every teardown here.
        UiShutdown(clear_state_on_fail);
        DestroyDevice();
        Host::ReleaseRenderWindow();
        return false;
    }
    // Timing is requested whatever flag 23 says; the flag is cleared when the device refuses, so
    // the configuration does not claim a feature that is off.
    if (!g_gs_device->SetGPUTimingEnabled(true))
        GSConfig.SetFlag(23, false);
    // Unlike timing, pipeline statistics are requested only when flag 25 asks for them.
    if (GSConfig.GetFlag(25) && !g_gs_device->SetGPUPipelineStatisticsEnabled(true))
        GSConfig.SetFlag(25, false);
    ConsoleLogWriter<LOGLEVEL_INFO>::WriteLn(Color_StrongGreen, "%s Graphics Driver Info:",
                                             GSDevice::RenderAPIToString(RenderAPI::Vulkan));
    Log::Write(LOGLEVEL_INFO, Color_Default, g_gs_device->GetDriverInfo());
    return true;
}

// Needs an open device, because the upscale clamp reads the device's texture limit. Returns false
// when the factory yields no renderer and leaves the device for the caller to deal with.
bool OpenGSRenderer(GSRendererType renderer, u8* priv_regs) {
    s_GSCurrentRenderer = renderer;
    // Software and Null skip the upscale clamp.
    const bool software = renderer == GSRendererType::SW;
    if (!software && renderer != GSRendererType::Null)
        GSClampUpscaleMultiplier(GSConfig);
    // Every renderer type may convert vertices for the CPU (the hardware renderer's CPU path too).
    GSVertexSW::InitStatic();
    // The software renderer's thread count is the one byte; the byte after it is not part of it.
    g_gs_renderer.reset();
    g_gs_renderer = s_renderer_factory(renderer, GSConfig.SwRasterThreads);
    if (!g_gs_renderer)
        return false;
    // The registers stay the caller's memory: the renderer keeps only this pointer, and GSvsync
    // and GSwriteCSR go through it, so the block must outlive the renderer.
    g_gs_renderer->m_priv_regs = reinterpret_cast<GSPrivRegSet*>(priv_regs);
    if (s_state_calls.reset_pcrtc)
        s_state_calls.reset_pcrtc();
    g_gs_renderer->ResetPCRTC();
    g_gs_renderer->UpdateRenderFixes();
    // Starts the counters afresh so that the statistics do not mix two renderers.
    g_perfmon.Reset();
    return true;
}

// A device or renderer that cannot be rebuilt leaves the library closed: the host's optional
// renderer fails, the host process does not.
void CloseAfterFailedReopen(const char* why) {
    Host::ReportErrorAsync("Error", why);
    DestroyRenderer();
    // Without a device the UI has already been shut down, either by GSreopen or by the failure
    // path of OpenGSDevice.
    if (g_gs_device)
        UiShutdown(true);
    DestroyDevice();
    Host::ReleaseRenderWindow();
}
}  // namespace

const char* GSDevice::RenderAPIToString(RenderAPI api) {
    switch (api) {
        case RenderAPI::None: return "None";
        case RenderAPI::D3D11: return "D3D11";
        case RenderAPI::Metal: return "Metal";
        case RenderAPI::D3D12: return "D3D12";
        case RenderAPI::Vulkan: return "Vulkan";
        case RenderAPI::OpenGL: return "OpenGL";
    }
    return "Unknown";
}

void GSSetStateCallsForTesting(const GSStateCallsForTesting& calls) { s_state_calls = calls; }

// The hook runs in addition to the renderer's own flush, whereas the freeze and defrost hooks
// below can take the place of the renderer.
void GSFlushRenderer(GSFlushReason reason) {
    if (s_state_calls.flush)
        s_state_calls.flush(reason);
    g_gs_renderer->Flush(reason);
}

int GSFreezeRenderer(freezeData* fd, bool sizeonly) {
    int result = 0;
    // A hook that returns true has handled the call and its result is final; false falls through
    // to the renderer.
    if (s_state_calls.freeze && s_state_calls.freeze(fd, sizeonly, &result))
        return result;
    return g_gs_renderer->Freeze(fd, sizeonly);
}

int GSDefrostRenderer(const freezeData* fd) {
    int result = 0;
    if (s_state_calls.defrost && s_state_calls.defrost(fd, &result))
        return result;
    return g_gs_renderer->Defrost(fd);
}

void GSSetFactoriesForTesting(GSDeviceFactory device, GSRendererFactory renderer) {
    s_device_factory = device ? device : ProductDevice;
    s_renderer_factory = renderer ? renderer : ProductRenderer;
}

GSRendererType GSGetCurrentRenderer() { return s_GSCurrentRenderer; }
// Only the software type counts as not hardware, so this is also true for Null.
bool GSIsHardwareRenderer() { return s_GSCurrentRenderer != GSRendererType::SW; }

std::vector<GSAdapterInfo> GSGetAdapterInfo(GSRendererType renderer) {
    // Only Vulkan lists adapters; any other type gets an empty list.
    return renderer == GSRendererType::VK ? GSDeviceVK::GetAdapterInfo() : std::vector<GSAdapterInfo>{};
}

std::string GetDefaultAdapter() { return "(Default)"; }

u32 GSGetMaxUpscaleMultiplier(u32 max_texture_size) {
    // Integer division by 1280: a limit of 16384 allows 12x, and anything below 1280 still allows
    // 1x.
    return max_texture_size < 1280 ? 1 : max_texture_size / 1280;
}

// Brings the multiplier into the range from 0 to the device's maximum and tells the user when it
// was too high. Without a device the maximum is 1.
void GSClampUpscaleMultiplier(GSOptions& config) {
    const float max = g_gs_device ? static_cast<float>(GSGetMaxUpscaleMultiplier(g_gs_device->GetMaxTextureSize())) : 1.0f;
    // NaN needs its own test because every comparison with it is false; it ends up at the maximum.
    if (config.UpscaleMultiplier > max || std::isnan(config.UpscaleMultiplier)) {
        Host::AddIconOSDMessage("GSUpscaleMultiplierInvalid", "\xef\x81\xb1",
                                fmt::format("Configured upscale multiplier {}x is above your GPU's supported multiplier of {}x.",
                                            config.UpscaleMultiplier, max),
                                10.0f);
        config.UpscaleMultiplier = max;
    } else if (config.UpscaleMultiplier < 0.0f) {
        config.UpscaleMultiplier = 0.0f;
    }
}

bool GSopen(const GSOptions& config, GSRendererType renderer, u8* priv_regs, GSVSyncMode vsync_mode,
            bool allow_present_throttle) {
    // The caller may pass GSConfig itself, in which case there is nothing to copy.
    if (&config != &GSConfig)
        GSConfig = config;
    // Resolved here so that the device and the renderer are opened with the same concrete type.
    if (renderer == GSRendererType::Auto)
        renderer = GSUtil::GetPreferredRenderer();
    // The device comes first because OpenGSRenderer depends on it. If either step fails, nothing
    // stays open and the user gets the error below.
    if (OpenGSDevice(renderer, true, vsync_mode, allow_present_throttle)) {
        if (OpenGSRenderer(renderer, priv_regs))
            return true;
        // No renderer of this type exists: the device goes again, so a closed GS has neither.
        UiShutdown(true);
        DestroyDevice();
        Host::ReleaseRenderWindow();
        ConsoleLogWriter<LOGLEVEL_INFO>::Error("Failed to create GS renderer");
    }
    Host::ReportErrorAsync(
        "Error", fmt::format("Failed to create render device. This may be due to your GPU not supporting the chosen "
                             "renderer ({}), or because your graphics drivers need to be updated.",
                             GSOptions::GetRendererName(GSConfig.Renderer)));
    return false;
}

// The capture ends while the renderer and device still exist, and the texture replacements stop
// before the renderer goes. It also works when nothing is open, because each teardown step tests
// its own object.
void GSclose() {
    if (GSCapture::IsCapturing())
        GSCapture::EndCapture();
    GSTextureReplacements::Shutdown();
    DestroyRenderer();
    if (g_gs_device) {
        UiShutdown(true);
        DestroyDevice();
    }
    Host::ReleaseRenderWindow();
}

void GSreset(bool hardware_reset) {
    g_gs_renderer->Reset(hardware_reset);
    if (hardware_reset && GSCapture::IsCapturing()) {
        // Name and size are read before EndCapture, while the capture they describe is still
        // running.
        const std::string next = GSCapture::GetNextCaptureFileName();
        const auto [w, h] = GSCapture::GetSize();
        Log::WriteFmt(LOGLEVEL_INFO, Color_StrongOrange, "Restarting video capture to {}.", next);
        g_gs_renderer->EndCapture();
        // A hardware reset splits the recording: it goes on in the next file at the same size.
        g_gs_renderer->BeginCapture(next, GSVector2i{w, h});
    }
}

// Save and Size go to the renderer's freeze, and Size only asks for the buffer size. Any other
// action loads data.
int GSfreeze(FreezeAction action, freezeData* data) {
    if (action == FreezeAction::Save)
        return GSFreezeRenderer(data, false);
    if (action == FreezeAction::Size)
        return GSFreezeRenderer(data, true);
    // Loading first clears the device's current frame state and flushes a running capture; only
    // then is the GS state replaced.
    g_gs_device->ClearCurrent();
    if (GSCapture::IsCapturing())
        GSCapture::Flush();
    return GSDefrostRenderer(data);
}

// Replaces the device, the renderer or both while keeping the GS state. A result of false does not
// say what is left: a failed freeze leaves the old renderer, a failed defrost leaves the new one,
// and a failed rebuild closes everything. Callers therefore check the globals and close what
// remains.
bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
              std::optional<const GSOptions*> old_config) {
    Console.WriteLn("Reopening GS with %s device", recreate_device ? "new" : "existing");
    // Pending drawing has to be finished before the state is saved, or it would be missing from
    // the copy.
    GSFlushRenderer(GSFlushReason::GSREOPEN);
    // Here the renderer outlives the device its textures were made on, so they are purged while
    // that device still exists.
    if (recreate_device && !recreate_renderer) {
        g_gs_renderer->PurgeTextureCache(true, true, true);
        g_gs_device->ClearCurrent();
        g_gs_device->PurgePool();
    } else if (GSConfig.GetFlag(52)) {
        // With flag 52 the texture cache is read back first, so that the freeze below comes after
        // it.
        g_gs_renderer->ReadbackTextureCache();
    }

    std::string capture_file;
    GSVector2i capture_size{0, 0};
    // Takes the name and size of a running capture before ending it. An empty capture_file later
    // means there was no capture to resume.
    if (GSCapture::IsCapturing()) {
        capture_file = GSCapture::GetNextCaptureFileName();
        const auto [w, h] = GSCapture::GetSize();
        capture_size = GSVector2i{w, h};
        Log::WriteFmt(LOGLEVEL_INFO, Color_StrongOrange, "Restarting video capture to {}.", capture_file);
        g_gs_renderer->EndCapture();
    }

    // Fetched now because the old renderer, which holds the pointer, is destroyed before the new
    // one needs it.
    u8* const priv_regs = reinterpret_cast<u8*>(g_gs_renderer->m_priv_regs);
    freezeData fd = {0, nullptr};
    std::vector<u8> state;
    if (recreate_renderer) {
        // The first call only fills in fd.size; the second writes the data into a buffer of that
        // size.
        if (GSFreezeRenderer(&fd, true) != 0) {
            Console.Error("(GSreopen) Failed to get GS freeze size");
            return false;
        }
        state.assign(static_cast<size_t>(std::max(fd.size, 0)), 0);
        // fd.data points into state, so the vector must not be resized or destroyed before
        // GSDefrostRenderer has read it.
        fd.data = state.data();
        if (GSFreezeRenderer(&fd, false) != 0) {
            Console.Error("(GSreopen) Failed to freeze GS");
            return false;
        }
        GSTextureReplacements::Shutdown();
        // Only after the freeze has succeeded; up to here a failure leaves the old renderer in
        // place.
        DestroyRenderer();
    }

    if (recreate_device) {
        // Both settings live in the old device and have to be read before it is destroyed.
        const GSVSyncMode vsync_mode = g_gs_device->GetVSyncMode();
        const bool allow_throttle = g_gs_device->IsPresentThrottleAllowed();
        // Passes false, unlike the final close, because the UI is about to be initialised again.
        UiShutdown(false);
        DestroyDevice();
        // If the new device fails, the old configuration is restored and tried once. Should that
        // fail as well, the library is closed.
        if (!OpenGSDevice(new_renderer, false, vsync_mode, allow_throttle)) {
            Host::AddKeyedOSDMessage("GSReopenFailed", "Failed to reopen, restoring old configuration.", 20.0f);
            if (g_gs_device) {
                UiShutdown(false);
                DestroyDevice();
            }
            // The optional may be empty or hold a null pointer. In both cases the second attempt
            // runs with the current GSConfig.
            if (old_config.has_value() && *old_config)
                GSConfig = **old_config;
            if (!OpenGSDevice(GSConfig.Renderer, false, vsync_mode, allow_throttle)) {
                CloseAfterFailedReopen("Failed to reopen GS on old config");
                return false;
            }
        }
    }

    if (recreate_renderer) {
        // Gets the same register block as before, so the host's pointer to it stays valid across
        // the reopen.
        if (!OpenGSRenderer(new_renderer, priv_regs)) {
            CloseAfterFailedReopen("Failed to create GS renderer");
            return false;
        }
        // Puts the saved state into the new renderer; this is the last use of the freeze buffer.
        if (GSDefrostRenderer(&fd) != 0) {
            Console.Error("(GSreopen) Failed to defrost");
            return false;
        }
    }
    // Resumes last, because the capture needs the rebuilt renderer.
    if (!capture_file.empty())
        g_gs_renderer->BeginCapture(capture_file, capture_size);
    return true;
}

void GSGameChanged() {
    // Texture replacements are not used with the software renderer, so it is not told about the
    // new game.
    if (GSGetCurrentRenderer() != GSRendererType::SW)
        GSTextureReplacements::GameChanged();
    if (!VMManager::HasValidVM() && GSCapture::IsCapturing())
        GSCapture::EndCapture();
}

// Applies a new configuration with the smallest step that covers the change: a full reopen, a
// renderer reopen, a cache purge or a single device call. The checks run from the most to the
// least expensive, and a reopen returns at once because it picks up all the other changes too.
void GSUpdateConfig(const GSOptions& new_config) {
    // Moves the old values out, so new_config must be a separate object and not GSConfig itself.
    GSOptions old(std::move(GSConfig));
    GSConfig = new_config;
    // With the library closed there is nothing to update beyond the stored configuration.
    if (!g_gs_renderer)
        return;

    if (GSConfig.OsdScalePercent != old.OsdScalePercent)
        ImGuiManager::RequestScaleUpdate();
    if (GSConfig.OsdFontName != old.OsdFontName)
        ImGuiManager::ReloadFonts();

    if (!GSConfig.RestartOptionsAreEqual(old)) {
        // GSreopen may already have closed everything and reported it; the test on the globals
        // avoids a second report.
        if (!GSreopen(true, true, GSConfig.Renderer, &old) && (g_gs_renderer || g_gs_device))
            CloseAfterFailedReopen("Failed to do full GS reopen");
        return;
    }

    // Has to come before the comparisons below. With a limit of 12 and an old value of 12, a new
    // value of 20 is cut to 12 and then counts as unchanged.
    GSClampUpscaleMultiplier(GSConfig);

    // The software renderer's threads, the byte after them and its band height.
    if (GSConfig.SwRasterThreads != old.SwRasterThreads || GSConfig.CarriedByte54 != old.CarriedByte54 ||
        GSConfig.SwRasterBandHeight != old.SwRasterBandHeight) {
        // Only the renderer is rebuilt here; the device and its window stay.
        if (!GSreopen(false, true, GSConfig.Renderer, &old) && (g_gs_renderer || g_gs_device))
            CloseAfterFailedReopen("Failed to do quick GS reopen");
        return;
    }

    if (GSConfig.GetFlag(56) != old.GetFlag(56) || GSConfig.UpscaleMultiplier != old.UpscaleMultiplier ||
        GSConfig.GetSkipCountFunctionId != old.GetSkipCountFunctionId ||
        GSConfig.BeforeDrawFunctionId != old.BeforeDrawFunctionId ||
        GSConfig.MoveHandlerFunctionId != old.MoveHandlerFunctionId) {
        g_gs_renderer->UpdateRenderFixes();
    }
    // Receives the old configuration so that the renderer can make its own comparison with
    // GSConfig.
    g_gs_renderer->UpdateSettings(old);

    const auto differs = [&](int bit) { return GSConfig.GetFlag(bit) != old.GetFlag(bit); };
    // Settings that change how textures are cached, so entries made under the old values cannot be
    // kept.
    const bool reload =
        (GSGetCurrentRenderer() != GSRendererType::SW && differs(43)) || GSConfig.TexturePreload != old.TexturePreload ||
        (GSConfig.TextureInsideRt != old.TextureInsideRt || GSConfig.TrilinearFiltering != old.TrilinearFiltering ||
         differs(39) || differs(41) || differs(51) || differs(53) || differs(54) ||
         GSConfig.CpuPrimRenderWidth != old.CpuPrimRenderWidth || GSConfig.CarriedByte39 != old.CarriedByte39 ||
         GSConfig.CpuClutRender != old.CpuClutRender) ||
        differs(63);
    if (reload) {
        // The readback must come before the purge, which drops the cached contents.
        if (GSConfig.GetFlag(52))
            g_gs_renderer->ReadbackTextureCache();
        g_gs_renderer->PurgeTextureCache(true, true, true);
        g_gs_device->ClearCurrent();
        g_gs_device->PurgePool();
    }
    // Samplers are created with a fixed anisotropy, so the cached ones would keep the old value.
    if (GSConfig.Anisotropy != old.Anisotropy)
        g_gs_device->ClearSamplerCache();
    if (GSGetCurrentRenderer() != GSRendererType::SW)
        GSTextureReplacements::UpdateConfig(old);
    if (differs(78) || differs(83))
        g_gs_renderer->PurgeTextureCache(true, false, true);
    // Only a switch from off to on is passed to the device. As in OpenGSDevice, a refusal clears
    // the flag again.
    if (GSConfig.GetFlag(23) && !old.GetFlag(23) && !g_gs_device->SetGPUTimingEnabled(true))
        GSConfig.SetFlag(23, false);
    // Passes both directions on, so turning the flag off also stops the statistics.
    if (differs(25) && !g_gs_device->SetGPUPipelineStatisticsEnabled(GSConfig.GetFlag(25)))
        GSConfig.SetFlag(25, false);
}

// Switches between the software and the configured renderer on the same device. The interlace mode
// is stored even when the renderer already matches.
void GSSetSoftwareRendering(bool software, u8 interlace) {
    if (!g_gs_renderer)
        return;
    GSConfig.InterlaceMode = interlace;
    if (software == (GSGetCurrentRenderer() == GSRendererType::SW))
        return;
    GSRendererType t = GSRendererType::SW;
    // When the configuration itself names the software renderer, leaving software needs another
    // type, so Auto is used.
    if (!software)
        t = GSConfig.Renderer == GSRendererType::SW ? GSRendererType::Auto : GSConfig.Renderer;
    // No old configuration is passed, because it is only needed when a new device fails to open.
    if (!GSreopen(false, true, t, std::nullopt) && (g_gs_renderer || g_gs_device))
        CloseAfterFailedReopen("Failed to reopen GS for renderer switch.");
}

// ---------------------------------------------------------------------------------------------------
// Per-frame entry points and queries: one call into the open renderer or device each.

void GSgifTransfer(const u8* mem, u32 size) { g_gs_renderer->Transfer<3>(mem, size); }
// The data runs from the start address to the end of the 16 KiB window; a start at or past its end
// would wrap the size to most of the address space.
void GSgifTransfer1(u8* mem, u32 addr) {
    if (addr >= 0x4000)
        return;
    // The size is in quadwords: a start of 0x3FF0 leaves 16 bytes, which is 1.
    g_gs_renderer->Transfer<0>(mem + addr, (0x4000 - addr) / 16);
}
void GSgifTransfer2(u8* mem, u32 size) { g_gs_renderer->Transfer<1>(mem, size); }
void GSgifTransfer3(u8* mem, u32 size) { g_gs_renderer->Transfer<2>(mem, size); }
void GSgifSoftReset(u32 mask) { g_gs_renderer->SoftReset(mask); }

void GSwriteCSR(u32 csr) {
    u64& reg = g_gs_renderer->m_priv_regs->CSR;
    // Replaces only the upper 32 bits of the register; the lower half keeps its value.
    reg = (reg & 0xFFFFFFFFull) | (u64{csr} << 32);
}

void GSInitAndReadFIFO(u8* mem, u32 size) {
    // Must run before ReadFIFO, with the same buffer and size.
    g_gs_renderer->InitReadFIFO(mem, static_cast<int>(size));
    g_gs_renderer->ReadFIFO(mem, static_cast<int>(size));
}

void GSReadLocalMemoryUnsync(u8* mem, u32 size, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG) {
    g_gs_renderer->ReadLocalMemoryUnsync(mem, static_cast<int>(size), GIFRegBITBLTBUF(BITBLTBUF), GIFRegTRXPOS(TRXPOS),
                                         GIFRegTRXREG(TRXREG));
}

GSVideoMode GSgetDisplayMode() { return g_gs_renderer->GetVideoMode(); }

void GSgetInternalResolution(int* width, int* height) {
    // With the library closed the caller gets 0 by 0 instead of an untouched pair.
    GSVector2i res{0, 0};
    if (g_gs_renderer)
        res = g_gs_renderer->GetInternalResolution();
    *width = res.x;
    *height = res.y;
}

void GSResetStats() { g_perfmon.Reset(); }

// Recomputes what both display circuits show from the current registers, then finishes the frame
// and hands it to the renderer. The registers are read on each call, so a host write counts from
// the next vsync on.
void GSvsync(u32 field, bool registers_written) {
    GSRenderer& r = *g_gs_renderer;
    const GSPrivRegSet& regs = *r.m_priv_regs;
    GSPCRTCRegs& pcrtc = r.m_read_circuits;
    pcrtc.SetVideoMode(r.GetVideoMode());
    pcrtc.EnableDisplays(GSRegPMODE{regs.PMODE}, GSRegSMODE2{regs.SMODE2}, r.isReallyInterlaced());
    pcrtc.SetRects(0, GSRegDISPLAY{regs.DISPLAY1}, GSRegDISPFB{regs.DISPFB1});
    pcrtc.SetRects(1, GSRegDISPLAY{regs.DISPLAY2}, GSRegDISPFB{regs.DISPFB2});
    // Takes no arguments and so works on what the calls above stored; both rectangles must be set
    // before it. The same holds for the two offset calculations.
    pcrtc.CheckSameSource();
    const bool scanmask = r.m_scanmask_frames != 0;
    pcrtc.CalculateDisplayOffset(scanmask);
    pcrtc.CalculateFramebufferOffset(scanmask, GSRegDISPFB{regs.DISPFB1}, GSRegDISPFB{regs.DISPFB2});
    // Drawing still queued belongs to this frame and has to be done before VSync.
    GSFlushRenderer(GSFlushReason::VSYNC);
    r.VSync(field, registers_written, r.IsIdleFrame());
}

bool GSHasDisplayWindow() { return g_gs_device->GetWindowInfo().type != WindowInfo::Type::Surfaceless; }

void GSResizeDisplayWindow(u32 width, u32 height, float scale) {
    g_gs_device->ResizeWindow(width, height, scale);
    ImGuiManager::WindowResized();
}

void GSUpdateDisplayWindow() {
    // On failure the UI is not told of a resize, because there is no new window size to lay out
    // for.
    if (!g_gs_device->UpdateWindow()) {
        Host::ReportErrorAsync("Error", "Failed to change window after update. The log may contain more information.");
        return;
    }
    ImGuiManager::WindowResized();
}

void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) {
    static constexpr const char* modes[] = {"Disabled", "FIFO", "Mailbox"};
    if (Log::GetMaxLevel() > LOGLEVEL_WARNING) {
        const u32 i = static_cast<u32>(mode);
        // A mode outside the table is logged as an empty name instead of reading past its end.
        Log::WriteFmt(LOGLEVEL_INFO, Color_StrongCyan, "Setting vsync mode: {}{}", i < 3 ? modes[i] : "",
                      allow_present_throttle ? " (throttle allowed)" : "");
    }
    g_gs_device->SetVSyncMode(mode, allow_present_throttle);
}

bool GSWantsExclusiveFullscreen() {
    if (!g_gs_device || !g_gs_device->SupportsExclusiveFullscreen())
        return false;
    // The call needs somewhere to write the mode, but only its success matters here.
    u32 w, h;
    float r;
    return g_gs_device->GetRequestedExclusiveFullscreenMode(&w, &h, &r);
}

std::optional<float> GSGetHostRefreshRate() {
    if (!g_gs_device)
        return std::nullopt;
    const float rate = g_gs_device->GetWindowInfo().surface_refresh_rate;
    // A rate of 0 is reported as unknown, so callers do not have to guard against dividing by it.
    if (rate == 0.0f)
        return std::nullopt;
    return rate;
}

void GSThrottlePresentation() {
    // In FIFO mode presentation already waits for the display, so a second throttle would only add
    // delay.
    if (g_gs_device->GetVSyncMode() == GSVSyncMode::FIFO)
        return;
    g_gs_device->ThrottlePresentation();
}

void GSPresentCurrentFrame() { g_gs_renderer->PresentCurrentFrame(); }

void GSQueueSnapshot(const std::string& path, u32 gsdump_frames) {
    if (g_gs_renderer)
        g_gs_renderer->QueueSnapshot(path, gsdump_frames);
}

bool GSSaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width,
                            u32* height, std::vector<u32>* pixels) {
    if (!g_gs_renderer)
        return false;
    return g_gs_renderer->SaveSnapshotToMemory(window_width, window_height, apply_aspect, crop_borders, width, height,
                                               pixels);
}

bool GSBeginCapture(std::string filename) {
    // Returns false, as a failed start would, when no renderer is open.
    return g_gs_renderer ? g_gs_renderer->BeginCapture(std::move(filename), GSVector2i{}) : false;
}
void GSEndCapture() {
    if (g_gs_renderer)
        g_gs_renderer->EndCapture();
}
void GSToggleVideoCapture() {
    if (!g_gs_renderer)
        return;
    if (GSCapture::IsCapturing()) {
        g_gs_renderer->EndCapture();
        return;
    }
    g_gs_renderer->BeginCapture(fmt::format("{}.{}", g_gs_renderer->GetBaseVideoFilename(), GSConfig.CaptureContainer),
                                GSVector2i{});
}
void GSStopGSDump() {
    if (g_gs_renderer)
        g_gs_renderer->StopGSDump();
}
void GSStartSavingMetrics(u32 frames) {
    if (g_gs_renderer)
        g_gs_renderer->StartSavingMetrics(frames);
}
void GSDumpSavedMetrics() {
    if (g_gs_renderer)
        g_gs_renderer->DumpSavedMetrics();
}
bool GSIsSavingMetrics() { return g_gs_renderer && g_gs_renderer->IsSavingMetrics(); }

// Writes one line of counters whose layout depends on the renderer. It needs an open device for
// the API name.
void GSgetStats(SmallStringBase& out) {
    out.clear();
    const char* api = GSDevice::RenderAPIToString(g_gs_device->GetRenderAPI());
    // Counts shown by this one are cut to whole numbers.
    const auto whole = [](GSPerfMon::counter_t c) { return static_cast<u64>(g_perfmon.Get(c)); };
    // Rounds up, so an average of 0.2 per frame shows as 1 and not as though nothing had happened.
    const auto up = [](GSPerfMon::counter_t c) { return static_cast<u64>(std::ceil(g_perfmon.Get(c))); };
    using P = GSPerfMon;
    if (GSGetCurrentRenderer() == GSRendererType::SW) {
        // The counter is multiplied by the frames per second to give pixels per second.
        double rate = GetVerticalFrequency() * g_perfmon.Get(P::Fillrate);
        const char* unit = "";
        // The unit changes well before a full G or M is reached, and the largest is tested first:
        // 170000000 shows as 0.16 G and 35000000 as 33.38 M.
        if (rate >= 170000000.0) {
            rate /= 1073741824.0;
            unit = "G";
        } else if (rate >= 35000000.0) {
            rate /= 1048576.0;
            unit = "M";
        } else if (rate >= 1024.0) {
            rate /= 1024.0;
            unit = "k";
        }
        out.format("{} SW | {} SYNP | {} PRIM | {} DRW | {:.2f} SWIZ | {:.2f} UNSWIZ | {:.2f} {}pps", api,
                   whole(P::SyncPoint), whole(P::Prim), whole(P::Draw), g_perfmon.Get(P::Swizzle) / 1024,
                   g_perfmon.Get(P::Unswizzle) / 1024, rate, unit);
    } else if (GSGetCurrentRenderer() == GSRendererType::Null) {
        out.format("{} Null", api);
    } else if (GSConfig.GetFlag(46)) {
        out.format("{} HW | {} PRIM | {} DRW | {}/{} DRWC | {}/{} BAR | {} RP | {} RB | {}/{} TC | {} TU", api,
                   whole(P::Prim), whole(P::Draw), up(P::DrawCalls), up(P::DeviceCounter11), up(P::Barriers),
                   up(P::DeviceCounter12), up(P::RenderPasses), up(P::Readbacks), up(P::TextureCopies),
                   up(P::DeviceCounter10), up(P::TextureUploads));
    } else {
        out.format("{} HW | {} PRIM | {} DRW | {} DRWC | {} BAR | {} RP | {} RB | {} TC | {} TU", api, whole(P::Prim),
                   whole(P::Draw), up(P::DrawCalls), up(P::Barriers), up(P::RenderPasses), up(P::Readbacks),
                   up(P::TextureCopies), up(P::TextureUploads));
    }
}

// The texture cache's memory and the device's texture pool, in MB.
void GSgetMemoryStats(SmallStringBase& out) {
    out.clear();
    if (!g_texture_cache)
        return;
    // A figure never shows as 0 unless nothing at all is held.
    const auto mb = [](u64 bytes) { return bytes == 0 ? 0.0 : std::max(static_cast<double>(bytes) / 1048576.0, 0.1); };
    const auto text = [](double v) {
        // Below 10 one decimal is shown, from there on whole numbers: 9.5 stays 9.5 and 12.4
        // becomes 12.
        return v < 10.0 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", std::round(v));
    };
    const double tgt = mb(g_texture_cache->GetTargetMemoryUsage());
    const double src = mb(g_texture_cache->GetSourceMemoryUsage());
    const double pl = mb(g_gs_device ? g_gs_device->GetPoolMemoryUsage() : 0);
    // The hash cache is listed, and counted in the total, only at preload level 2.
    if (GSConfig.TexturePreload == 2) {
        const double hc = mb(g_texture_cache->GetHashCacheMemoryUsage());
        out.format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | HC: {} MB | PL: {} MB", text(tgt + src + hc + pl),
                   text(tgt), text(src), text(hc), text(pl));
    } else {
        // The total is summed before rounding and can differ from the figures beside it: 12.4 and
        // 12.4 show as 12 and 12 but add up to 25.
        out.format("VRAM: {} MB | TGT: {} MB | SRC: {} MB | PL: {} MB", text(tgt + src + pl), text(tgt), text(src),
                   text(pl));
    }
}

void GSgetTitleStats(std::string& out) {
    static constexpr const char* deinterlace_modes[] = {"Automatic", "None",    "Weave tff",   "Weave bff",
                                                        "Bob tff",   "Bob bff", "Blend tff",   "Blend bff",
                                                        "Adaptive tff", "Adaptive bff"};
    const GSRendererType type = GSGetCurrentRenderer();
    const char* kind = type == GSRendererType::Null ? " Null" : type == GSRendererType::SW ? " SW" : " HW";
    const u32 mode = GSConfig.InterlaceMode;
    // A mode of 10 or more has no name in the table and leaves the last part empty.
    out = fmt::format("{}{} | {} | {} | {}", GSDevice::RenderAPIToString(g_gs_device->GetRenderAPI()), kind,
                      ReportVideoMode(), ReportInterlaceMode(), mode < 10 ? deinterlace_modes[mode] : "");
}

// Finds the lowest and highest alpha by comparing whole pixels as unsigned numbers. Alpha is the
// top byte, so it decides the order: of 0x10FFFFFF and 0x20000000 the first is smaller, and its
// alpha 0x10 is the minimum. stride is in bytes and the rows need no alignment.
__attribute__((target("sse4.1"))) std::pair<u8, u8> GSGetRGBA8AlphaMinMax(const void* data, u32 width, u32 height,
                                                                       u32 stride) {
    // An empty image gives a minimum above the maximum, which a caller can tell from any real
    // range.
    if (width == 0 || height == 0)
        return {255, 0};
    // Starts at the extremes, so the first pixel replaces both.
    __m128i vmin = _mm_set1_epi32(-1);
    __m128i vmax = _mm_setzero_si128();
    const u32 whole = width & ~3u;
    const u32 tail = width & 3u;
    // Lanes past the row's end: all ones never lower the minimum, zero never raises the maximum.
    alignas(16) static constexpr u32 kTailMask[4][4] = {
        {0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}, {~0u, ~0u, ~0u, 0}};
    // The mask keeps the first tail lanes; with a width of 7 that is three of four.
    const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kTailMask[tail]));
    for (u32 y = 0; y < height; y++) {
        // Widened before the multiplication, so large images do not overflow 32 bits.
        const u8* row = static_cast<const u8*>(data) + static_cast<size_t>(y) * stride;
        for (u32 x = 0; x < whole; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
            vmin = _mm_min_epu32(vmin, v);
            vmax = _mm_max_epu32(vmax, v);
        }
        if (tail) {
            // The last 1 to 3 pixels are copied out first, because a full 16-byte load could read
            // past the end of the data.
            alignas(16) u32 px[4] = {0, 0, 0, 0};
            std::memcpy(px, row + whole * 4, tail * 4);
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(px));
            vmin = _mm_min_epu32(vmin, _mm_or_si128(v, _mm_andnot_si128(keep, _mm_set1_epi32(-1))));
            vmax = _mm_max_epu32(vmax, _mm_and_si128(v, keep));
        }
    }
    alignas(16) u32 mn[4], mx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(mn), vmin);
    _mm_store_si128(reinterpret_cast<__m128i*>(mx), vmax);
    // Reduces the four lanes to one pixel each; the shift below then keeps only its alpha.
    const u32 lo = std::min(std::min(mn[0], mn[1]), std::min(mn[2], mn[3]));
    const u32 hi = std::max(std::max(mx[0], mx[1]), std::max(mx[2], mx[3]));
    return {static_cast<u8>(lo >> 24), static_cast<u8>(hi >> 24)};
}

// ---------------------------------------------------------------------------------------------------
// Hotkeys. Nothing in this system presses them; the table keeps the GS code's full set of actions.

namespace {
constexpr float kOsdShort = 5.0f;

// Changes the configured multiplier by delta, keeps it between 1 and the limit, shows the
// resulting size and applies the settings. Null and software get a message instead.
void HotkeyAdjustUpscaleMultiplier(float delta) {
    if (!g_gs_renderer)
        return;
    if (GSGetCurrentRenderer() == GSRendererType::Null || GSGetCurrentRenderer() == GSRendererType::SW) {
        Host::AddIconOSDMessage("UpscaleMultiplierChanged", "", "Upscaling can only be changed while using the Hardware Renderer.",
                                kOsdShort);
        return;
    }
    const u32 dim = g_gs_device ? g_gs_device->GetMaxTextureSize() : 0;
    // The device allows dim / 1280 but at least 10, and the next line caps that. For 32768 the
    // first step gives 25, which stays 25 with flag 3 and becomes 12 without it. For 16384 it is
    // 12 either way.
    float limit = std::max(static_cast<float>(dim / 1280), 10.0f);
    limit = std::min(limit, EmuConfig.GS.GetFlag(3) ? 25.0f : (dim < 1280 ? 10.0f : 12.0f));
    float value = EmuConfig.GS.UpscaleMultiplier + delta;
    std::string text;
    if (value <= 1.0f) {
        value = 1.0f;
        text = "Upscale multiplier set to native resolution.";
    } else if (value >= limit) {
        value = limit;
        text = fmt::format("Upscale multiplier maximized to {}x.", value);
    } else {
        text = fmt::format("Upscale multiplier {} to {}x.", delta > 0 ? "increased" : "decreased", value);
    }
    const GSVector2i res = g_gs_renderer->GetInternalResolution();
    // The internal resolution already contains the active multiplier, so it is divided out before
    // the new one is applied: a width of 1280 at 2x becomes 1920 at 3x. A multiplier of 0 counts
    // as 1.
    const float base = GSConfig.UpscaleMultiplier > 0 ? GSConfig.UpscaleMultiplier : 1.0f;
    Host::AddIconOSDMessage("UpscaleMultiplierChanged", "",
                            fmt::format("{} ({} x {})", text, std::lround(res.x / base * value),
                                        std::lround(res.y / base * value)),
                            kOsdShort);
    EmuConfig.GS.UpscaleMultiplier = value;
    MTGS::ApplySettings();
}

template <typename T>
T Next(T value, int count) {
    // Wraps to 0 after the last value: with a count of 5, 4 is followed by 0. count must match the
    // name table the result indexes.
    return static_cast<T>((static_cast<int>(value) + 1) % count);
}

// Flips the caller's variable, so a caller that passes a local copy must write it back to the
// configuration.
void Toggle(const char* key, bool& on, const char* enabled, const char* disabled) {
    on = !on;
    Host::AddKeyedOSDMessage(key, on ? enabled : disabled, kOsdShort);
}
}  // namespace

// Each entry holds a key, a category, a title and a handler; an entry of null pointers ends the
// table. Most handlers act on release, when pressed is 0, and so run once per key press. The hold
// actions use both edges.
const GSHotkeyInfo g_gs_hotkeys[] = {
    {"Screenshot", "Graphics", "Save Screenshot",
     [](s32 pressed) {
         if (!pressed)
             MTGS::RunOnGSThread([] { GSQueueSnapshot(std::string(), 0); });
     }},
    {"ToggleVideoCapture", "Graphics", "Toggle Video Capture",
     [](s32 pressed) {
         if (!pressed)
             MTGS::RunOnGSThread([] { GSToggleVideoCapture(); });
     }},
    {"GSDumpSingleFrame", "Graphics", "Save Single Frame GS Dump",
     [](s32 pressed) {
         if (!pressed)
             MTGS::RunOnGSThread([] { GSQueueSnapshot(std::string(), 1); });
     }},
    {"GSDumpMultiFrame", "Graphics", "Save Multi Frame GS Dump",
     [](s32 pressed) {
         // Pressing starts a dump with the largest frame count and releasing stops it, so the key
         // sets the length. pressed is captured by value, which keeps it valid after the handler
         // has returned.
         MTGS::RunOnGSThread([pressed] {
             if (pressed)
                 GSQueueSnapshot(std::string(), 0xFFFFFFFFu);
             else
                 GSStopGSDump();
         });
     }},
    {"GSStartSavingMetricsVariableFrames", "Graphics", "Start Saving Performance Metrics (Press & Hold)",
     [](s32 pressed) {
         // Records while the key is held and writes the metrics out on release.
         if (pressed)
             GSStartSavingMetrics(0xFFFFFFFFu);
         else
             GSDumpSavedMetrics();
     }},
    {"GSStartSavingMetricsFixedFrames", "Graphics", "Start Saving Performance Metrics (Capture Timer)",
     [](s32 pressed) {
         // Acts on press, and not while metrics are already being saved, so a repeated press
         // cannot restart the run.
         if (pressed && !GSIsSavingMetrics())
             GSStartSavingMetrics(static_cast<u32>(GSConfig.MetricsDuration));
     }},
    {"ToggleSoftwareRendering", "Graphics", "Toggle Software Rendering", [](s32) {}},
    {"IncreaseUpscaleMultiplier", "Graphics", "Increase Upscale Multiplier",
     [](s32 pressed) {
         if (!pressed)
             HotkeyAdjustUpscaleMultiplier(1.0f);
     }},
    {"DecreaseUpscaleMultiplier", "Graphics", "Decrease Upscale Multiplier",
     [](s32 pressed) {
         if (!pressed)
             HotkeyAdjustUpscaleMultiplier(-1.0f);
     }},
    {"ToggleOSD", "Graphics", "Toggle On-Screen Display",
     [](s32 pressed) {
         if (pressed)
             return;
         // Each goes off when on, and back to the configured value when off.
         for (int bit = 30; bit <= 35; bit++)
             GSConfig.SetFlag(bit, GSConfig.GetFlag(bit) ? false : EmuConfig.GS.GetFlag(bit));
         GSConfig.OsdMessagePosition = GSConfig.OsdMessagePosition ? 0 : EmuConfig.GS.OsdMessagePosition;
         GSConfig.OsdStatsPosition = GSConfig.OsdStatsPosition ? 0 : EmuConfig.GS.OsdStatsPosition;
     }},
    {"CycleAspectRatio", "Graphics", "Cycle Aspect Ratio",
     [](s32 pressed) {
         if (pressed)
             return;
         EmuConfig.CurrentAspectRatio = Next(EmuConfig.CurrentAspectRatio, 5);
         Host::AddKeyedOSDMessage("CycleAspectRatio",
                                  fmt::format("Aspect ratio set to '{}'.", AspectRatioNames[EmuConfig.CurrentAspectRatio]),
                                  kOsdShort);
     }},
    {"ToggleMipmapMode", "Graphics", "Toggle Hardware Mipmapping",
     [](s32 pressed) {
         if (pressed)
             return;
         // Toggle works on this copy; the result is stored back before the settings are applied.
         bool on = EmuConfig.GS.HardwareMipmapping;
         Toggle("ToggleMipmapMode", on, "Hardware mipmapping is now enabled.", "Hardware mipmapping is now disabled.");
         EmuConfig.GS.HardwareMipmapping = on;
         MTGS::ApplySettings();
     }},
    {"CycleInterlaceMode", "Graphics", "Cycle Deinterlace Mode",
     [](s32 pressed) {
         static constexpr const char* names[] = {"Automatic", "Off", "Weave (Top Field First)", "Weave (Bottom Field First)",
                                                 "Bob (Top Field First)", "Bob (Bottom Field First)",
                                                 "Blend (Top Field First)", "Blend (Bottom Field First)",
                                                 "Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
         if (pressed)
             return;
         // The count of 10 equals the length of names, which the new value indexes below.
         EmuConfig.GS.InterlaceMode = Next(EmuConfig.GS.InterlaceMode, 10);
         Host::AddKeyedOSDMessage("CycleInterlaceMode",
                                  fmt::format("Deinterlace mode set to '{}'.", names[EmuConfig.GS.InterlaceMode]), kOsdShort);
         // Copies the new mode into the task and writes only this field of GSConfig, without a
         // full settings update.
         MTGS::RunOnGSThread([mode = EmuConfig.GS.InterlaceMode] { GSConfig.InterlaceMode = mode; });
     }},
    {"CycleTVShader", "Graphics", "Cycle TV Shader",
     [](s32 pressed) {
         static constexpr const char* names[] = {"None (Default)", "Scanline Filter", "Diagonal Filter", "Triangular Filter",
                                                 "Wave Filter",    "Lottes CRT",      "4xRGSS",          "NxAGSS"};
         if (pressed)
             return;
         // Eight values, one for each entry of names.
         EmuConfig.GS.TVShader = Next(EmuConfig.GS.TVShader, 8);
         Host::AddKeyedOSDMessage("CycleTVShader", fmt::format("TV shader set to '{}'.", names[EmuConfig.GS.TVShader]),
                                  kOsdShort);
         MTGS::RunOnGSThread([shader = EmuConfig.GS.TVShader] { GSConfig.TVShader = shader; });
     }},
    {"CycleBlendingAccuracy", "Graphics", "Cycle Blending Accuracy",
     [](s32 pressed) {
         if (pressed)
             return;
         EmuConfig.GS.BlendingLevel = Next(EmuConfig.GS.BlendingLevel, 6);
         Host::AddKeyedOSDMessage("CycleBlendingAccuracy",
                                  fmt::format("Blending Accuracy set to {}.", BlendingLevelNames[EmuConfig.GS.BlendingLevel]),
                                  kOsdShort);
         MTGS::RunOnGSThread([level = EmuConfig.GS.BlendingLevel] { GSConfig.BlendingLevel = level; });
     }},
    {"ToggleTextureDumping", "Graphics", "Toggle Texture Dumping",
     [](s32 pressed) {
         if (pressed)
             return;
         bool on = EmuConfig.GS.DumpTextures;
         Toggle("ToggleTextureDumping", on, "Texture dumping is now enabled.", "Texture dumping is now disabled.");
         EmuConfig.GS.DumpTextures = on;
         MTGS::ApplySettings();
     }},
    {"ToggleTextureReplacements", "Graphics", "Toggle Texture Replacements",
     [](s32 pressed) {
         if (pressed)
             return;
         bool on = EmuConfig.GS.TextureReplacements;
         Toggle("ToggleTextureReplacements", on, "Texture replacements are now enabled.",
                "Texture replacements are now disabled.");
         EmuConfig.GS.TextureReplacements = on;
         MTGS::ApplySettings();
     }},
    {"ReloadTextureReplacements", "Graphics", "Reload Texture Replacements",
     [](s32 pressed) {
         if (pressed)
             return;
         // With replacements off there is nothing to reload, so the user is told and the cache is
         // left alone.
         if (!EmuConfig.GS.TextureReplacements) {
             Host::AddKeyedOSDMessage("ReloadTextureReplacements", "Texture replacements are not enabled.", kOsdShort);
             return;
         }
         Host::AddKeyedOSDMessage("ReloadTextureReplacements", "Reloading texture replacements...", kOsdShort);
         MTGS::RunOnGSThread([] {
             GSTextureReplacements::ReloadReplacementMap();
             // The purge follows the reload, so that textures cached with the old replacements are
             // looked up again in the new map.
             if (g_gs_renderer)
                 g_gs_renderer->PurgeTextureCache(true, false, true);
         });
     }},
    {nullptr, nullptr, nullptr, nullptr},
};
