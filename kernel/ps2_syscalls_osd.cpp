// The console's system settings (screen type, language, time zone) as the browser stores them, and the
// boot-mode table. There is no console to read them from: the settings start from defaults derived
// from the host (the time-zone offset comes from the host clock), and what the game writes is kept in
// two process-wide words. None of these calls binds the caller to the scheduler.
#include "kernel/ps2_kernel_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {

std::mutex g_osd_mutex;
uint32_t g_osd_config_raw = 0;
uint32_t g_osd_config2_raw = 0;
bool g_osd_config_initialized = false;
std::mutex g_bootmode_mutex;
bool g_bootmode_initialized = false;
uint32_t g_bootmode_pool_offset = 0;
std::map<uint8_t, uint32_t> g_bootmode_addresses;

namespace {

constexpr uint32_t kDefaultConfig = 0x12011u;  // output 1, language-system flag, version 1, language 1
constexpr uint32_t kDefaultConfig2 = 0x01010000u;
constexpr uint32_t kBootModePool = 0x50000u;
constexpr uint32_t kBootModePoolSize = 4096u;

uint32_t screenType(uint32_t w) { return (w >> 1) & 3u; }
uint32_t version(uint32_t w) { return (w >> 13) & 7u; }
uint32_t language(uint32_t w) { return (w >> 16) & 0x1Fu; }

// Screen type 3 does not exist and reads as 0; versions from 3 on are not known and read as 1.
uint32_t normaliseConfig(uint32_t w) {
    if (screenType(w) == 3) w &= ~0x6u;
    if (version(w) >= 3) w = (w & ~0xE000u) | (1u << 13);
    return w;
}

// Extension bits 8-11 carry nothing; the two-bit field at 14-15 has no value 3.
uint32_t normaliseConfig2Low(uint32_t low) {
    low &= 0xF0FFu;
    if (((low >> 14) & 3u) == 3u) low &= ~0xC000u;
    return low;
}

// Callers hold g_osd_mutex.
void extensionView(uint8_t out[4]) {
    const uint32_t ext = g_osd_config2_raw;
    const uint32_t high = (ext >> 14) & 3u;
    out[0] = static_cast<uint8_t>(ext);
    out[1] = static_cast<uint8_t>((((ext >> 12) & 3u) << 4) | ((high == 3 ? 0u : high) << 6));
    const uint32_t v = version(g_osd_config_raw);
    out[2] = static_cast<uint8_t>(v > 2 ? 1 : v);
    out[3] = static_cast<uint8_t>(language(g_osd_config_raw));
}

void ensureDefaultsLocked() {
    if (g_osd_config_initialized) return;
    uint32_t word = kDefaultConfig;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr && gmtime_r(&now, &utc) != nullptr) {
        const std::time_t localTime = std::mktime(&local);
        const std::time_t utcTime = std::mktime(&utc);
        if (localTime != static_cast<std::time_t>(-1) && utcTime != static_cast<std::time_t>(-1)) {
            const auto minutes = static_cast<int64_t>(std::difftime(localTime, utcTime)) / 60;
            const int64_t clamped = std::clamp<int64_t>(minutes, -1024, 1023);
            word = ((static_cast<uint32_t>(clamped) & 0x7FFu) << 21) | kDefaultConfig;
        }
    }
    g_osd_config_raw = word;
    g_osd_config2_raw = kDefaultConfig2;
    g_osd_config_initialized = true;
}

// Maps [address, address + count) by the lenient rule as one range. On failure reports the first byte
// that leaves the block the range starts in, and answers null.
uint8_t* mapSettings(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t count, const char* call,
                     uint32_t& budget) {
    if (uint8_t* p = guestRange(rdram, runtime, address, count)) return p;
    uint32_t failed = 0;
    while (failed < count && guestRange(rdram, runtime, address, failed + 1) != nullptr) ++failed;
    if (kivoLogBudget(budget, 32, call)) {
        std::fprintf(stderr, "PS2 %s error: Invalid parameter address: 0x%x\n", call, address + failed);
    }
    return nullptr;
}

uint32_t allocBootModeAddr(uint8_t* rdram, uint32_t size) {
    const uint32_t rounded = (size + 15u) & ~15u;
    if (rdram == nullptr || rounded > kBootModePoolSize - g_bootmode_pool_offset) return 0;
    const uint32_t address = kBootModePool + g_bootmode_pool_offset;
    std::memset(rdram + address, 0, rounded);
    g_bootmode_pool_offset += rounded;
    return address;
}

uint32_t createBootModeEntry(uint8_t* rdram, uint8_t id, uint8_t dataWords) {
    const uint32_t address = allocBootModeAddr(rdram, 8);
    if (address == 0) return 0;
    const uint32_t header = (uint32_t{dataWords} << 24) | (uint32_t{id} << 16);
    std::memcpy(rdram + address, &header, 4);
    return address;
}

constexpr SyscallEntry kOsdSyscalls[] = {
    {74, SetOsdConfigParam},
    {75, GetOsdConfigParam},
    {110, SetOsdConfigParam2},
    {111, GetOsdConfigParam2},
};

}  // namespace

std::span<const SyscallEntry> osdSyscallTable() { return kOsdSyscalls; }

void ensureOsdConfigInitialized() {
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    ensureDefaultsLocked();
}

void resetOsdStateForTests() {
    {
        std::lock_guard<std::mutex> lock(g_osd_mutex);
        g_osd_config_raw = 0;
        g_osd_config2_raw = 0;
        g_osd_config_initialized = false;
    }
    std::lock_guard<std::mutex> lock(g_bootmode_mutex);
    g_bootmode_initialized = false;
    g_bootmode_pool_offset = 0;
    g_bootmode_addresses.clear();
}

void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t budget = 0;
    uint8_t* p = mapSettings(rdram, runtime, ps2ArgU32(ctx, 0), 4, "GetOsdConfigParam", budget);
    if (p == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    ensureDefaultsLocked();
    std::memcpy(p, &g_osd_config_raw, 4);
    ps2SetReturnS32(ctx, 0);
}

void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t budget = 0;
    const uint8_t* p = mapSettings(rdram, runtime, ps2ArgU32(ctx, 0), 4, "SetOsdConfigParam", budget);
    if (p == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    uint32_t w;
    std::memcpy(&w, p, 4);
    w = normaliseConfig(w);
    // The defaults are not computed first: a game that writes the word before reading it keeps its
    // own time zone.
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    g_osd_config_raw = w;
    g_osd_config2_raw = normaliseConfig2Low(g_osd_config2_raw & 0xFFFFu) | (version(w) << 16) | (language(w) << 24);
    g_osd_config_initialized = true;
    ps2SetReturnS32(ctx, 0);
}

void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t budget = 0;
    const uint32_t count = std::min<uint32_t>(ps2ArgU32(ctx, 1), 4);
    ensureOsdConfigInitialized();
    if (count == 0) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    uint8_t* p = mapSettings(rdram, runtime, ps2ArgU32(ctx, 0), count, "GetOsdConfigParam2", budget);
    if (p == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    uint8_t view[4];
    extensionView(view);
    std::memcpy(p, view, count);
    ps2SetReturnS32(ctx, 0);
}

void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t budget = 0;
    const uint32_t count = std::min<uint32_t>(ps2ArgU32(ctx, 1), 4);
    // Unlike the settings word, the extension is merged into what is there, so the time zone of the
    // defaults must exist before it.
    ensureOsdConfigInitialized();
    if (count == 0) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    const uint8_t* p = mapSettings(rdram, runtime, ps2ArgU32(ctx, 0), count, "SetOsdConfigParam2", budget);
    if (p == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(g_osd_mutex);
    uint8_t view[4];
    extensionView(view);
    std::memcpy(view, p, count);

    const uint32_t versionByte = view[2] > 2 ? 1u : view[2];
    g_osd_config2_raw = normaliseConfig2Low(view[0] | (uint32_t{view[1]} << 8)) | (versionByte << 16) |
                        (uint32_t{view[3]} << 24);

    uint32_t w = g_osd_config_raw;
    uint32_t newVersion = count >= 3 ? view[2] : version(w);
    if (newVersion >= 3) newVersion = 1;
    const uint32_t newLanguage = count >= 4 ? (view[3] & 0x1Fu) : language(w);
    if (screenType(w) == 3) w &= ~0x6u;
    w = (w & ~(0xE000u | 0x1F0000u)) | (newVersion << 13) | (newLanguage << 16);
    g_osd_config_raw = w;
    g_osd_config_initialized = true;
    ps2SetReturnS32(ctx, 0);
}

void QueryBootMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    struct Mode {
        uint8_t id;
        uint8_t dataWords;
    };
    static constexpr Mode kModes[] = {{1, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 0}};
    const auto id = static_cast<uint8_t>(ps2ArgU32(ctx, 0));
    std::lock_guard<std::mutex> lock(g_bootmode_mutex);
    if (!g_bootmode_initialized) {
        g_bootmode_pool_offset = 0;
        g_bootmode_addresses.clear();
        for (const Mode& mode : kModes) g_bootmode_addresses[mode.id] = createBootModeEntry(rdram, mode.id, mode.dataWords);
        g_bootmode_initialized = true;
    }
    const auto it = g_bootmode_addresses.find(id);
    ps2SetReturnS32(ctx, static_cast<int32_t>(it != g_bootmode_addresses.end() ? it->second : 0));
}

}  // namespace ps2_syscalls
