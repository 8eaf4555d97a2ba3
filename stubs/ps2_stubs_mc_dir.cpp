// sceMcGetDir: a card folder's entries that match a pattern, as the 64-byte records the game's save
// screens read.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "stubs/ps2_mc_dir.h"
#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace fs = std::filesystem;

namespace mc {

// Matches the whole name, case included, without recursion: it remembers the last star and, on a
// mismatch, lets that star take one more character. For "B*5" against "BA5X5" the star first takes
// "A", and the 5 matches too early; it is then widened to "A5" and "A5X", after which the last 5
// matches and both strings end together.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // starName marks the first character not yet taken by the star, which starts out
            // matching nothing.
            star = p++;
            starName = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars may match nothing; any other pattern character left over means the name was
    // too short.
    return p == pattern.size();
}

// Fills eight bytes: byte 0 stays zero, then second, minute, hour, day and month, and the year as
// 16 bits in bytes 6 and 7. The time is the host's local time. If it cannot be converted, all
// eight bytes stay zero.
void writeMcDateTime(uint8_t* record, int64_t seconds) {
    std::memset(record, 0, 8);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return;
    record[1] = static_cast<uint8_t>(local.tm_sec);
    record[2] = static_cast<uint8_t>(local.tm_min);
    record[3] = static_cast<uint8_t>(local.tm_hour);
    record[4] = static_cast<uint8_t>(local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900, so both are shifted to calendar values.
    record[5] = static_cast<uint8_t>(local.tm_mon + 1);
    const uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
    std::memcpy(record + 6, &year, 2);
}

}  // namespace mc

namespace {

using namespace mc;

constexpr uint16_t kDirectoryAttributes = 0x80A3;
constexpr uint16_t kFileAttributes = 0x8093;

struct Record {
    uint8_t bytes[kMcDirEntryBytes] = {};
};

// Bytes 0 to 7 and 8 to 15 get the same time, since one host time is passed in. The size is at 16,
// the attributes at 20 and the name at 32; bytes not written remain zero from the initialiser.
Record makeRecord(const std::string& name, bool directory, uint32_t size, int64_t seconds) {
    Record r;
    writeMcDateTime(r.bytes, seconds);
    writeMcDateTime(r.bytes + 8, seconds);
    std::memcpy(r.bytes + 16, &size, 4);
    const uint16_t attributes = directory ? kDirectoryAttributes : kFileAttributes;
    std::memcpy(r.bytes + 20, &attributes, 2);
    // At most 31 bytes are copied, so byte 63 remains zero and a longer name is cut but still
    // terminated.
    std::memcpy(r.bytes + 32, name.data(), std::min<size_t>(name.size(), 31));
    return r;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Returns a record count or a negative error, which sceMcGetDir records as the command's result.
// The name is split into a folder and a pattern, the matches are gathered and sorted, and only
// then cut to what the guest asked for and has room for. The caller holds the state lock.
int32_t listLocked(int32_t port, const std::string& name, int32_t maximum, uint32_t table, uint8_t* rdram) {
    if (!ensureMcRootExists(port)) return -4;
    const std::string normal = normalizeGuestMcPathLocked(port, name.empty() ? "." : name);
    const std::string relative = normal.substr(1);
    const fs::path relPath(relative);
    std::string directory, pattern;
    const bool wild = normal.find_first_of("*?") != std::string::npos;
    std::error_code error;
    if (!wild && fs::is_directory(guestMcPathToHostPath(port, normal), error) && !error) {
        directory = relative;
        pattern = "*";
    } else {
        directory = relPath.parent_path().generic_string();
        pattern = relPath.filename().generic_string();
    }
    if (pattern.empty()) pattern = "*";
    const fs::path root = getMcRootPath(port);
    const fs::path host = directory.empty() ? root : (root / directory).lexically_normal();
    std::error_code dirError;
    if (!fs::is_directory(host, dirError) || dirError) return -4;

    // Stamps the two dot records and stands in for any entry whose own time cannot be read.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<Record> records;
    // The host iterator skips "." and "..", so they are added by hand, ahead of the sorted
    // entries. They count towards the maximum; "*" includes them, while "BA*" does not.
    if (wildcardMatch(pattern, ".")) records.push_back(makeRecord(".", true, 0, now));
    if (wildcardMatch(pattern, "..")) records.push_back(makeRecord("..", true, 0, now));

    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(host, fs::directory_options::skip_permission_denied, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) entries.push_back(*it);
    // The host returns entries in no fixed order; sorting on lowered names makes the listing
    // independent of it.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return lowerAscii(a.path().filename().string()) < lowerAscii(b.path().filename().string());
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string leaf = entry.path().filename().string();
        if (!wildcardMatch(pattern, leaf)) continue;
        std::error_code typeError;
        fs::file_type type = entry.symlink_status(typeError).type();
        bool isDirectory = type == fs::file_type::directory;
        // A link, or an entry whose type is not known, is classified by what it points to.
        if (typeError || type == fs::file_type::symlink || type == fs::file_type::unknown) {
            std::error_code followError;
            isDirectory = fs::is_directory(entry.path(), followError) && !followError;
        }
        uint32_t size = 0;
        if (!isDirectory) {
            std::error_code sizeError;
            size = static_cast<uint32_t>(fs::file_size(entry.path(), sizeError));
        }
        int64_t seconds = now;
        std::error_code timeError;
        const fs::file_time_type written = fs::last_write_time(entry.path(), timeError);
        if (!timeError) {
            // The file clock may count from another epoch, so the time is converted to the system
            // clock, whose seconds writeMcDateTime expects.
            seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(written).time_since_epoch())
                          .count();
        }
        records.push_back(makeRecord(leaf, isDirectory, size, seconds));
    }

    const int32_t count = static_cast<int32_t>(records.size());
    // A negative maximum asks for the count alone. With 20 matches, -1 gives 20 and writes
    // nothing; 18 gives 18, or 10 if the table has room for only 640 bytes.
    if (maximum < 0) return count;
    int32_t k = std::min(count, maximum);
    if (k == 0 || table == 0) return k;
    uint8_t* out = getMemPtr(rdram, table);
    if (out == nullptr) return -5;
    // The table stays inside its memory: only the whole records that fit are written and counted.
    k = std::min<int32_t>(k, static_cast<int32_t>(guestContiguousBytes(table) / kMcDirEntryBytes));
    for (int32_t i = 0; i < k; ++i) std::memcpy(out + static_cast<size_t>(i) * kMcDirEntryBytes, records[i].bytes, kMcDirEntryBytes);
    return k;
}

}  // namespace

// The maximum and the table address come from registers 8 and 9; the fourth argument is not read.
// The records are already in guest memory on return, and the count or error reaches the guest
// through sceMcSync as the result of command 13.
void sceMcGetDir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string name = readPs2CStringBounded(rdram, nullptr, argU32(ctx, 2), kMaxGuestPath);
    const int32_t maximum = static_cast<int32_t>(ctx->gpr[8].u32[0]);
    const uint32_t table = ctx->gpr[9].u32[0];
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        if (!validPortSlot(port, slot)) {
            result = -4;
        } else if (!state().ports[port].formatted) {
            result = -2;
        } else {
            result = listLocked(static_cast<int32_t>(port), name, maximum, table, rdram);
        }
        recordLocked(13, result);
    }
    logLine("[MC] GetDir port=" + std::to_string(static_cast<int32_t>(port)) + " '" + name + "' maxent=" +
            std::to_string(maximum) + " -> result=" + std::to_string(result));
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
