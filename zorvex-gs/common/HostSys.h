// Process-level services: the monotonic clock, the calibrated short spin, system queries and the
// host stubs the GS code expects from an emulator around it.
#pragma once

#include <functional>
#include <string>

#include "common/Types.h"

// Ends the process with abort(). The assertion handler has printed its report before.
[[noreturn]] void AbortWithMessage(const char* message);

// How long the work semaphore's waits spin before they sleep, in nanoseconds (WAIT_SPIN_MICROSECONDS,
// read once when the library is loaded; 50 us by default).
extern s32 SPIN_TIME_NS;

u64 GetCPUTicks();  // nanoseconds of CLOCK_MONOTONIC
u64 GetTickFrequency();

// Busy-waits about 500 ns in bursts of eight PAUSE instructions; returns the estimated time spent.
u32 ShortSpin();
// Measures the cost of one burst (the first ShortSpin does it).
void UpdatePauseTime();

struct CPUInfo {
    std::string name;
    u32 fast_cores = 0;
    u32 other_cores = 0;
    u32 processors = 0;
    u32 clusters = 0;
};
const CPUInfo& GetCPUInfo();

u64 GetPhysicalMemory();
u64 GetAvailablePhysicalMemory();
std::string GetOSVersionString();

namespace Common {
bool InhibitScreensaver(bool inhibit);
void SetMousePosition(int x, int y);
bool AttachMousePositionCb(std::function<void(int, int)> cb);
void DetachMousePositionCb();
bool PlaySoundAsync(const char* path);
}  // namespace Common

namespace HostSys {
// The spin time for a WAIT_SPIN_MICROSECONDS value (null when unset): strtol in base 10, times 1000 in
// 64 bits, clamped to 0..INT32_MAX so a large or negative value cannot wrap into a spin of seconds.
s32 ParseSpinTimeNs(const char* microseconds);
// Replaces the calibrated burst cost (0 makes the next ShortSpin calibrate again).
void SetPauseTimeForTests(u32 nanoseconds);
u32 GetPauseTime();
// The parsers behind GetAvailablePhysicalMemory and GetOSVersionString, on any file. False when the
// meminfo file does not open; an os-release file that does not open gives "Linux".
bool ReadAvailableMemory(const char* meminfo_path, u64* bytes);
std::string ReadOSVersionString(const char* os_release_path);
}  // namespace HostSys
