// Clock, spin and system queries on Linux.
#include "common/HostSys.h"

#include <cpuinfo.h>
#include <fmt/format.h>
#include <immintrin.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Console.h"

namespace {
// One aligned word without a lock: threads that spin first at the same time may each calibrate; every
// value stored is a valid measurement.
u32 PAUSE_TIME = 0;

inline void MultiPause() {
    _mm_pause();
    _mm_pause();
    _mm_pause();
    _mm_pause();
    _mm_pause();
    _mm_pause();
    _mm_pause();
    _mm_pause();
}

// Doubles the number of bursts until one run takes more than 100 ns, so that reading the clock
// weighs less, then divides. If 64 bursts take 2560 ns, the result is 2560 / 64 + 1 = 41. The
// added 1 keeps it above 0, the value that means uncalibrated.
u32 MeasurePauseTime() {
    const u64 frequency = GetTickFrequency();
    u64 bursts = 64;
    for (;;) {
        const u64 start = GetCPUTicks();
        for (u64 i = 0; i < bursts; i++) MultiPause();
        const u64 elapsed = GetCPUTicks() - start;
        if (elapsed > 100) return static_cast<u32>(elapsed * 1000000000ull / frequency / bursts + 1);
        bursts *= 2;
    }
}
}  // namespace

u64 GetCPUTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u64 GetTickFrequency() {
    return 1000000000ull;
}

void UpdatePauseTime() {
    // Leave any power-saving state first, so the measurement sees the running clock.
    const u64 wake = GetCPUTicks() + GetTickFrequency() / 100;
    while (GetCPUTicks() < wake) {
    }
    u32 best = UINT32_MAX;
    // An interruption can only lengthen a run, so the smallest of the five results is nearest the
    // real cost.
    for (int i = 0; i < 5; i++) best = std::min(best, MeasurePauseTime());
    __atomic_store_n(&PAUSE_TIME, best, __ATOMIC_RELAXED);
    Log::Writef(LOGLEVEL_DEV, Color_Default, "MultiPause time: %uns", best);
}

u32 ShortSpin() {
    u32 inc = __atomic_load_n(&PAUSE_TIME, __ATOMIC_RELAXED);
    // Zero means not yet measured, so the first caller also pays for the 10 ms wake-up and the
    // five measurements.
    if (inc == 0) [[unlikely]] {
        UpdatePauseTime();
        inc = __atomic_load_n(&PAUSE_TIME, __ATOMIC_RELAXED);
    }
    u32 time = 0;
    // Time is counted from the burst cost, without reading the clock: at 41 ns a burst, 12 bursts
    // give 492 and the 13th ends the loop at 533.
    do {
        MultiPause();
        time += inc;
    } while (time < 500);
    return time;
}

namespace HostSys {

void SetPauseTimeForTests(u32 nanoseconds) {
    __atomic_store_n(&PAUSE_TIME, nanoseconds, __ATOMIC_RELAXED);
}

u32 GetPauseTime() {
    return __atomic_load_n(&PAUSE_TIME, __ATOMIC_RELAXED);
}

bool ReadAvailableMemory(const char* meminfo_path, u64* bytes) {
    std::FILE* f = std::fopen(meminfo_path, "r");
    if (!f) return false;
    unsigned long available = 0, memfree = 0, buffers = 0, cached = 0, sreclaimable = 0, shmem = 0;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof(line), f)) {
        // When this field exists it is the answer and the rest of the file is not read; the fields
        // below are gathered for the fallback sum.
        if (std::sscanf(line, "MemAvailable: %lu kB", &available) == 1) {
            found = true;
            break;
        }
        // A line that does not match leaves its variable unchanged. Matching starts at the first
        // character, so "SwapCached:" is not taken for "Cached:".
        std::sscanf(line, "MemFree: %lu kB", &memfree);
        std::sscanf(line, "Buffers: %lu kB", &buffers);
        std::sscanf(line, "Cached: %lu kB", &cached);
        std::sscanf(line, "SReclaimable: %lu kB", &sreclaimable);
        // Shared memory is counted within Cached but cannot be dropped like file pages, so the sum
        // subtracts it.
        std::sscanf(line, "Shmem: %lu kB", &shmem);
    }
    std::fclose(f);
    *bytes = found ? static_cast<u64>(available) * 1024
                   : static_cast<u64>(buffers + memfree + cached + sreclaimable - shmem) * 1024;
    return true;
}

std::string ReadOSVersionString(const char* os_release_path) {
    std::FILE* f = std::fopen(os_release_path, "r");
    if (!f) return "Linux";
    std::string name, version;
    char line[256];
    // The value is the rest of the line without its last character (the newline).
    auto valueAfter = [](const char* text, std::size_t prefix) {
        const std::size_t length = std::strlen(text);
        return std::string(text + prefix, length - prefix - 1);
    };
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strlen(line) <= 4) continue;
        // The comparison is anchored at the line start, so PRETTY_NAME= is not taken for NAME=.
        // BUILD_ID and VERSION_ID fill the same variable, and the later line wins.
        if (std::strncmp(line, "NAME=", 5) == 0)
            name = valueAfter(line, 5);
        else if (std::strncmp(line, "BUILD_ID=", 9) == 0)
            version = valueAfter(line, 9);
        else if (std::strncmp(line, "VERSION_ID=", 11) == 0)
            version = valueAfter(line, 11);
    }
    std::fclose(f);
    auto unquote = [](std::string& s) {
        // The length check stops a lone quote, which is both first and last character, from making
        // size() - 2 wrap.
        if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    };
    unquote(name);
    if (version.empty()) return "Linux";
    unquote(version);
    if (name.empty()) return "Linux";
    return fmt::format("{} {}", name, version);
}

}  // namespace HostSys

u64 GetPhysicalMemory() {
    return static_cast<u64>(sysconf(_SC_PHYS_PAGES)) * static_cast<u64>(getpagesize());
}

u64 GetAvailablePhysicalMemory() {
    u64 bytes = 0;
    if (HostSys::ReadAvailableMemory("/proc/meminfo", &bytes)) return bytes;
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return static_cast<u64>(info.mem_unit) * (info.freeram + info.bufferram);
}

std::string GetOSVersionString() {
    return HostSys::ReadOSVersionString("/etc/os-release");
}

const CPUInfo& GetCPUInfo() {
    // The lambda runs once, on the first call, and the static keeps the returned reference valid
    // for later callers.
    static const CPUInfo info = [] {
        CPUInfo result;
        if (!cpuinfo_initialize()) return result;
        if (const cpuinfo_package* package = cpuinfo_get_package(0)) result.name = package->name;
        result.processors = cpuinfo_get_processors_count();
        result.clusters = cpuinfo_get_clusters_count();
        const cpuinfo_cluster* clusters = cpuinfo_get_clusters();
        u64 fastest = 0;
        for (u32 i = 0; i < result.clusters; i++) {
            const cpuinfo_cluster& cluster = clusters[i];
            if (cluster.frequency > fastest) {
                // A faster cluster demotes the cores counted as fast so far. Clusters of 4 cores
                // at 2 GHz, then 2 at 3 GHz, end as 2 fast and 4 other.
                result.other_cores += result.fast_cores;
                result.fast_cores = cluster.core_count;
                fastest = cluster.frequency;
            } else if (cluster.frequency == fastest) {
                // If every frequency is reported as 0, each cluster lands here, as fastest starts
                // at 0, and all cores count as fast.
                result.fast_cores += cluster.core_count;
            } else {
                result.other_cores += cluster.core_count;
            }
        }
        return result;
    }();
    return info;
}

namespace Common {
bool InhibitScreensaver(bool) {
    return false;
}
void SetMousePosition(int, int) {}
bool AttachMousePositionCb(std::function<void(int, int)>) {
    return false;
}
void DetachMousePositionCb() {}
bool PlaySoundAsync(const char*) {
    return false;
}
}  // namespace Common
