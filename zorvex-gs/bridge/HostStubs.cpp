/*
 * Answers the GS code's calls to its surrounding emulator from a few stored globals, fixed values
 * and lines on standard error. The setters keep the render window, folders, texture serial and
 * vertical frequency, and the getters hand back the latest value, so a setter has to run before
 * the GS call that depends on it. Functions passed in run to completion before the call returns.
 * The stored values carry no lock; only the first mapping of the code block is guarded against
 * concurrent callers.
 */
#include "bridge/HostStubs.h"

#include "common/StringUtil.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/mman.h>

namespace EmuFolders {
std::string Resources;
std::string Cache;
std::string Textures;
std::string Logs;
std::string Snapshots;
std::string Videos;
}  // namespace EmuFolders

namespace {

WindowInfo g_renderWindow;
std::string g_textureSerial;
double g_verticalFrequency = 59.94;

// Any fixed ten-character product code and title: they only name folders and files.
constexpr const char* kDefaultSerial = "SLUS-00000";
constexpr const char* kDefaultTitle = "Rekilt";

constexpr u64 kCodeBlockStart = 0xF100000;
constexpr u64 kCodeBlockSize = 0x4000000;

}  // namespace

// Copies the struct but not what its pointers refer to: the display connection must outlive the
// use of the stored window.
void zorvexgs::SetRenderWindow(const WindowInfo& wi) { g_renderWindow = wi; }

WindowInfo zorvexgs::GetRenderWindow() { return g_renderWindow; }

void zorvexgs::SetFolders(const std::string& resources, const std::string& cache) {
    EmuFolders::Resources = resources;
    EmuFolders::Cache = cache;
}

void zorvexgs::SetTextureFolder(const std::string& path) {
    std::filesystem::path p(path);
    // Trailing separators leave an empty file name; climbing stops at the root, whose parent is
    // itself, so "/" or "//" cannot loop.
    while (!p.empty() && !p.has_filename()) {
        std::filesystem::path parent = p.parent_path();
        if (parent == p) break;
        p = std::move(parent);
    }
    // This needs the trailing separators gone, and must precede the split, or "replacements" would
    // become the serial. "/tex/GAME1/replacements/" ends as Textures "/tex" and serial "GAME1"; an
    // empty path leaves both empty, which brings back the default serial.
    if (p.filename() == "replacements") p = p.parent_path();
    EmuFolders::Textures = p.parent_path().string();
    g_textureSerial = p.filename().string();
}

void zorvexgs::SetVerticalFrequency(double hz) { g_verticalFrequency = hz; }

// The result views the caller's own characters, so it lives no longer than they do.
std::string_view Host::TranslateToStringView(std::string_view, std::string_view message) { return message; }

std::string Host::TranslateToString(std::string_view, std::string_view message) { return std::string(message); }

// The key is ignored, so a repeated message prints again instead of replacing the earlier one.
void Host::AddKeyedOSDMessage(std::string, std::string message, float) {
    std::fprintf(stderr, "[zorvex-gs] %s\n", message.c_str());
}

void Host::AddIconOSDMessage(std::string, const char*, std::string_view message, float) {
    // A string_view need not end in a zero byte; the precision stops the print at its size.
    std::fprintf(stderr, "[zorvex-gs] %.*s\n", static_cast<int>(message.size()), message.data());
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message) {
    std::fprintf(stderr, "[zorvex-gs] %.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(message.size()), message.data());
}

void Host::ReportFormattedErrorAsync(std::string_view title, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    const std::string message = StringUtil::StdStringFromFormatV(format, ap);
    va_end(ap);
    // The finished text goes on as data, so a percent sign in it is not formatted a second time.
    ReportErrorAsync(title, message);
}

void Host::RunOnCPUThread(std::function<void()> f, bool) { f(); }

bool Host::GetBaseBoolSettingValue(const char*, const char*, bool default_value) { return default_value; }

std::string Host::GetStringSettingValue(const char*, const char*, const char* default_value) {
    return default_value ? std::string(default_value) : std::string();
}

// Never empty: before any SetRenderWindow it holds the default surfaceless window of size 0x0.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool) { return g_renderWindow; }
void Host::ReleaseRenderWindow() {}
void Host::BeginPresentFrame() {}
void Host::SetFullscreen(bool) {}
bool Host::IsFullscreen() { return false; }

bool VMManager::HasValidVM() { return true; }

std::string VMManager::GetDiscSerial() { return g_textureSerial.empty() ? std::string(kDefaultSerial) : g_textureSerial; }

std::string VMManager::GetTitle(bool) { return kDefaultTitle; }

u32 VMManager::GetDiscCRC() { return 0; }

const std::vector<u32>& VMManager::Internal::GetSoftwareRendererProcessorList() {
    // Static because the caller gets a reference that must outlive the call.
    static const std::vector<u32> processors;
    return processors;
}

void MTGS::RunOnGSThread(std::function<void()> f) { f(); }
void MTGS::WaitGS(bool, bool, bool) {}
void MTGS::ApplySettings() {}
void MTGS::ToggleSoftwareRendering() {}

void CrashHandler::WriteDumpForCaller() {}

bool GSDumpReplayer::IsReplayingDump() { return false; }
bool GSDumpReplayer::IsRunner() { return false; }
void GSDumpReplayer::RenderUI() {}
void GSDumpReplayer::UpdateGSStats() {}

void PerformanceMetrics::Update(bool, bool, bool) {}
void PerformanceMetrics::OnGPUPresent(float, u64, u64) {}
void PerformanceMetrics::SetGSSWThreadCount(u32) {}
void PerformanceMetrics::SetGSSWThread(u32, const Threading::ThreadHandle&) {}
void PerformanceMetrics::StartSavingMetrics(u32) {}
void PerformanceMetrics::DumpSavedMetrics() {}
int PerformanceMetrics::GetInternalFPSMethod() { return 0; }
bool PerformanceMetrics::IsSavingMetrics() { return false; }

bool GSCapture::BeginCapture(float, GSVector2i, float, std::string) { return false; }
bool GSCapture::DeliverVideoFrame(GSTexture*) { return false; }
bool GSCapture::IsCapturing() { return false; }
bool GSCapture::IsCapturingVideo() { return false; }
void GSCapture::EndCapture() {}
void GSCapture::Flush() {}
std::pair<int, int> GSCapture::GetSize() { return {0, 0}; }
std::string GSCapture::GetNextCaptureFileName() { return {}; }

bool RGBA8Image::SaveToFile(const char*, u8) const { return false; }

double GetVerticalFrequency() { return g_verticalFrequency; }
const char* ReportVideoMode() { return "NTSC"; }
const char* ReportInterlaceMode() { return "Progressive"; }

u8* SysMemory::GetCodePtr(u64 offset) {
    static std::once_flag once;
    static u8* base = nullptr;
    // A failed mapping uses up the single attempt: base stays null and every later call answers
    // null.
    std::call_once(once, [] {
        void* p = mmap(nullptr, kCodeBlockSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<u8*>(p);
    });
    // Offsets below the start wrap to huge values and fall outside with the rest.
    const u64 d = offset - kCodeBlockStart;
    // The end itself passes: 0x13100000 gives d = 0x4000000, a pointer one past the block that may
    // serve as a bound but not be dereferenced. 0x13100001 gives null.
    if (!base || d > kCodeBlockSize) return nullptr;
    return base + d;
}
