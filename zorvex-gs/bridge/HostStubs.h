// What the GS code expects from the emulator around it, answered inside the library: the render
// window and folders the API hands in, the texture serial, messages on the standard error stream,
// inline "other thread" requests, and the executable block of the code generator. Most answers are
// fixed; everything runs on the caller's thread.
#pragma once

#include "GS/GSVector.h"
#include "common/Types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The render window as the API fills it and the device reads it. Type 2 is X11: the display
// connection and the host's window id; the library never creates a surface of its own here.
struct WindowInfo {
    enum class Type : u32 { Surfaceless = 0, Win32 = 1, X11 = 2, Wayland = 3, MacOS = 4 };
    Type type = Type::Surfaceless;
    void* display_connection = nullptr;
    void* window_handle = nullptr;
    void* surface_handle = nullptr;
    u32 surface_width = 0;
    u32 surface_height = 0;
    float surface_scale = 1.0f;
    float surface_refresh_rate = 0.0f;
};

namespace EmuFolders {
extern std::string Resources;
extern std::string Cache;
extern std::string Textures;
extern std::string Logs;
extern std::string Snapshots;
extern std::string Videos;
}  // namespace EmuFolders

namespace zorvexgs {
void SetRenderWindow(const WindowInfo& wi);
void SetFolders(const std::string& resources, const std::string& cache);
// A serial folder and its "replacements" subfolder name the same place: the folder above the serial
// becomes EmuFolders::Textures, the serial's folder name the texture serial.
void SetTextureFolder(const std::string& path);
void SetVerticalFrequency(double hz);
// The stored render window (a copy), for the UI's display size.
WindowInfo GetRenderWindow();
}  // namespace zorvexgs

namespace Host {
std::string_view TranslateToStringView(std::string_view context, std::string_view message);
std::string TranslateToString(std::string_view context, std::string_view message);
void AddKeyedOSDMessage(std::string key, std::string message, float duration);
void AddIconOSDMessage(std::string key, const char* icon, std::string_view message, float duration);
void ReportErrorAsync(std::string_view title, std::string_view message);
void ReportFormattedErrorAsync(std::string_view title, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Runs f now on the calling thread; an empty f throws std::bad_function_call.
void RunOnCPUThread(std::function<void()> f, bool block = false);
bool GetBaseBoolSettingValue(const char* section, const char* key, bool default_value);
std::string GetStringSettingValue(const char* section, const char* key, const char* default_value);
std::optional<WindowInfo> AcquireRenderWindow(bool recreate_window);
void ReleaseRenderWindow();
void BeginPresentFrame();
void SetFullscreen(bool enabled);
bool IsFullscreen();
}  // namespace Host

namespace VMManager {
bool HasValidVM();
std::string GetDiscSerial();
std::string GetTitle(bool prefer_en);
u32 GetDiscCRC();
namespace Internal {
const std::vector<u32>& GetSoftwareRendererProcessorList();
}  // namespace Internal
}  // namespace VMManager

namespace MTGS {
// There is no GS thread: f runs now on the calling thread; an empty f throws std::bad_function_call.
void RunOnGSThread(std::function<void()> f);
void WaitGS(bool syncRegs = true, bool weakWait = false, bool isMTVU = false);
void ApplySettings();
void ToggleSoftwareRendering();
}  // namespace MTGS

namespace CrashHandler {
void WriteDumpForCaller();
}  // namespace CrashHandler

namespace GSDumpReplayer {
bool IsReplayingDump();
bool IsRunner();
void RenderUI();
void UpdateGSStats();
}  // namespace GSDumpReplayer

namespace Threading {
class ThreadHandle;
}  // namespace Threading

namespace PerformanceMetrics {
void Update(bool gs_register_write, bool fb_blit, bool is_skipping_present);
void OnGPUPresent(float gpu_time, u64 draw_calls, u64 frame_number);
void SetGSSWThreadCount(u32 count);
void SetGSSWThread(u32 index, const Threading::ThreadHandle& handle);
void StartSavingMetrics(u32 frames);
void DumpSavedMetrics();
int GetInternalFPSMethod();
bool IsSavingMetrics();
}  // namespace PerformanceMetrics

class GSTexture;

namespace GSCapture {
// Video capture is never available: starting one fails and no frame is taken.
bool BeginCapture(float fps, GSVector2i recommended_resolution, float aspect, std::string filename);
bool DeliverVideoFrame(GSTexture* stex);
bool IsCapturing();
bool IsCapturingVideo();
void EndCapture();
void Flush();
std::pair<int, int> GetSize();
std::string GetNextCaptureFileName();
}  // namespace GSCapture

// Screenshot images: the library writes none, so an image only carries its pixels between callers.
class RGBA8Image {
public:
    RGBA8Image() = default;
    RGBA8Image(u32 width, u32 height, std::vector<u32> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels)) {}
    // Takes the size and a copy of the pixels; the source keeps its own.
    RGBA8Image(RGBA8Image&& other) : m_width(other.m_width), m_height(other.m_height), m_pixels(other.m_pixels) {}
    RGBA8Image(const RGBA8Image&) = default;
    RGBA8Image& operator=(const RGBA8Image&) = default;

    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    bool IsValid() const { return m_width > 0 && m_height > 0; }
    const std::vector<u32>& GetPixels() const { return m_pixels; }
    bool SaveToFile(const char* filename, u8 quality = 85) const;

private:
    u32 m_width = 0;
    u32 m_height = 0;
    std::vector<u32> m_pixels;
};

double GetVerticalFrequency();
const char* ReportVideoMode();
const char* ReportInterlaceMode();

namespace SysMemory {
// The code generator's 64 MiB executable block, addressed by the offsets 0xF100000 (its start) to
// 0x13100000 (its end). Mapped on first use; null when the mapping failed or the offset is outside.
u8* GetCodePtr(u64 offset);
}  // namespace SysMemory
