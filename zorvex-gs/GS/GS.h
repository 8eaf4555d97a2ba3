// Entry points of the GS side of the library that live beside the GS code.
#pragma once

#include "common/Types.h"

// `size` bytes of memory seen `repeat` times back to back, so that code running past the end of GS
// local memory lands on its start without wrap-around arithmetic. Null on any failure, with a line on
// standard error and nothing left open or mapped. One mapping exists at a time.
void* GSAllocateWrappedMemory(size_t size, size_t repeat);
void GSFreeWrappedMemory(void* ptr, size_t size, size_t repeat);

// Test seam: makes step `step` of the next GSAllocateWrappedMemory calls fail as the system call would
// (1 create, 2 size, 3 map, 4 mirror); 0 switches it off.
void GSWrappedMemoryFailStepForTesting(int step);

// ---- Open, close and reconfiguration ----

#include "GS/GSRendererType.h"
#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "common/SmallString.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

bool GSopen(const GSOptions& config, GSRendererType renderer, u8* priv_regs, GSVSyncMode vsync_mode,
            bool allow_present_throttle);
void GSclose();
void GSreset(bool hardware_reset);
int GSfreeze(FreezeAction action, freezeData* data);
// Rebuilds the device and/or the renderer, keeping the GS state. A rebuild that cannot complete
// closes the GS (the host sees later entries return at once) instead of ending the process.
bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
              std::optional<const GSOptions*> old_config);
void GSUpdateConfig(const GSOptions& new_config);
void GSSetSoftwareRendering(bool software, u8 interlace);
void GSClampUpscaleMultiplier(GSOptions& config);
u32 GSGetMaxUpscaleMultiplier(u32 max_texture_size);
GSRendererType GSGetCurrentRenderer();
bool GSIsHardwareRenderer();
std::vector<GSAdapterInfo> GSGetAdapterInfo(GSRendererType renderer);
std::string GetDefaultAdapter();

// Test seam, never exported: the factories that build the device and the renderer. Null restores
// the product's (the Vulkan device; no renderer type can be built yet).
using GSDeviceFactory = std::unique_ptr<GSDevice> (*)(GSRendererType type);
using GSRendererFactory = std::unique_ptr<GSRenderer> (*)(GSRendererType type, int sw_threads);
void GSSetFactoriesForTesting(GSDeviceFactory device, GSRendererFactory renderer);

// Test seam, never exported: sees the state calls the entry points make of the renderer (its
// flushes, the read-circuit reset of the open step, freezes and defrosts). A freeze or defrost the
// seam answers (returns true, result in *result) does not reach the renderer. Empty restores.
struct GSStateCallsForTesting {
    void (*flush)(GSFlushReason reason) = nullptr;
    void (*reset_pcrtc)() = nullptr;
    bool (*freeze)(freezeData* fd, bool sizeonly, int* result) = nullptr;
    bool (*defrost)(const freezeData* fd, int* result) = nullptr;
};
void GSSetStateCallsForTesting(const GSStateCallsForTesting& calls);
// The entry points' way to the renderer's flush, freeze and defrost (through the seam).
void GSFlushRenderer(GSFlushReason reason);
int GSFreezeRenderer(freezeData* fd, bool sizeonly);
int GSDefrostRenderer(const freezeData* fd);

// ---- Per-frame entry points and queries ----

void GSgifTransfer(const u8* mem, u32 size);
void GSgifTransfer1(u8* mem, u32 addr);
void GSgifTransfer2(u8* mem, u32 size);
void GSgifTransfer3(u8* mem, u32 size);
void GSgifSoftReset(u32 mask);
void GSwriteCSR(u32 csr);
void GSInitAndReadFIFO(u8* mem, u32 size);
void GSReadLocalMemoryUnsync(u8* mem, u32 size, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG);
GSVideoMode GSgetDisplayMode();
void GSgetInternalResolution(int* width, int* height);
void GSResetStats();
void GSvsync(u32 field, bool registers_written);

bool GSHasDisplayWindow();
void GSResizeDisplayWindow(u32 width, u32 height, float scale);
void GSUpdateDisplayWindow();
void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle);
bool GSWantsExclusiveFullscreen();
std::optional<float> GSGetHostRefreshRate();
void GSThrottlePresentation();
void GSPresentCurrentFrame();

void GSQueueSnapshot(const std::string& path, u32 gsdump_frames);
bool GSSaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width,
                            u32* height, std::vector<u32>* pixels);
bool GSBeginCapture(std::string filename);
void GSEndCapture();
void GSToggleVideoCapture();
void GSStopGSDump();
void GSStartSavingMetrics(u32 frames);
void GSDumpSavedMetrics();
bool GSIsSavingMetrics();

void GSGameChanged();
void GSgetStats(SmallStringBase& out);
// Empty while there is no texture cache.
void GSgetMemoryStats(SmallStringBase& out);
void GSgetTitleStats(std::string& out);

// (minimum alpha, maximum alpha) of width x height RGBA8 pixels, rows `stride` bytes apart.
std::pair<u8, u8> GSGetRGBA8AlphaMinMax(const void* data, u32 width, u32 height, u32 stride);

// The GS code's hotkeys: identifier, category, label and a handler (non-zero: pressed). Ends with an
// all-null row.
struct GSHotkeyInfo {
    const char* name;
    const char* category;
    const char* label;
    void (*handler)(s32 pressed);
};
extern const GSHotkeyInfo g_gs_hotkeys[];
