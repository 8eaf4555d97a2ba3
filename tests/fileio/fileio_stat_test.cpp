// Status records and directory listings against what the host reports: stat(2) with a fixed time
// zone in a child process, and std::filesystem's view of a directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "kernel/ps2_syscalls_fileio.h"
#include "stubs/ps2_stubs.h"
#include "tests/fileio/fileio_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace fileio_test;
namespace fs = std::filesystem;
namespace sc = ps2_syscalls;

// The top byte is widened to unsigned before the shift; left as int, a value of 0x80 or more would
// be moved into the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The console's 8-byte time of a host time, worked out independently of the host's local-time rules:
// the child runs in the fixed zone UTC+5:45, so the local time is the UTC time 5 h 45 min later.
std::vector<uint8_t> expectedTime(time_t t) {
    const time_t shifted = t + 5 * 3600 + 45 * 60;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    const int year = utc.tm_year + 1900;
    // Byte 0 stays 0, then come second, minute, hour, day, month and the year with its low byte
    // first: 2024 is 0x07E8 and is stored as E8 07. The month gets 1 added because tm_mon counts
    // from 0.
    return {0, static_cast<uint8_t>(utc.tm_sec), static_cast<uint8_t>(utc.tm_min), static_cast<uint8_t>(utc.tm_hour),
            static_cast<uint8_t>(utc.tm_mday), static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(year),
            static_cast<uint8_t>(year >> 8)};
}

using FileStatus = FileIoMachine;

// Runs in the child with TZ fixed; the parent only checks that it passed.
TEST_F(FileStatus, RecordsMatchHostStatusInAFixedZone) {
    if (std::getenv("FILEIO_STAT_CHILD") == nullptr) {
        // The zone is in the environment when the child starts, so the handlers and the C library
        // there see it from the beginning, and the parent's own zone stays as it is. In a POSIX
        // zone string the sign is reversed, so XYZ-5:45 lies east of UTC, at UTC+5:45.
        const auto child = child_process::runThisTestBinary("FileStatus.RecordsMatchHostStatusInAFixedZone",
                                                            {"FILEIO_STAT_CHILD=1", "TZ=XYZ-5:45"});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // A filter that matches no test also ends with exit code 0, so the summary line is needed
        // to show that the test ran.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
    const fs::path file = hostRoot() / "file.bin";
    std::ofstream(file) << "twelve bytes";
    const fs::path readOnly = hostRoot() / "ro.bin";
    std::ofstream(readOnly) << "r";
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path big = hostRoot() / "big.bin";
    std::ofstream(big).close();
    fs::resize_file(big, 4294967312ull);  // sparse: 4 GiB + 16
    fs::create_directories(hostRoot() / "dir");
    // 2024-02-29 23:30:15 UTC: the zone's offset carries it into March.
    const timespec times[2] = {{1709249415, 0}, {1709249415, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    struct Case {
        const char* guestPath;
        fs::path host;  // empty for the ROM file
        uint32_t fioMode;
        uint32_t sceMode;
    };
    // The low nine bits of the second mode are permissions: 0x1B6 is 0666, 0x124 is 0444 and 0x1FF
    // is 0777; above them stands 0x2000 for a file and 0x1000 for a directory. The first mode uses
    // 0x10 and 0x20 for the same split, and lacks the bit of value 2 where writing is not allowed.
    const Case cases[] = {
        {"host0:file.bin", file, 0x17, 0x21B6},
        {"host0:ro.bin", readOnly, 0x15, 0x2124},
        {"host0:big.bin", big, 0x17, 0x21B6},
        {"host0:dir", hostRoot() / "dir", 0x27, 0x11FF},
        {"rom0:ROMVER", {}, 0x15, 0x2124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guestPath);
        uint64_t size = 0;
        time_t mtime = 0;  // ROM files carry second 0 of the epoch
        // The ROM file has no host counterpart: its size at offset 8 is left unchecked, the upper
        // word must be 0, and its time is second 0, which the zone turns into 05:45 on 1 January
        // 1970.
        if (!c.host.empty()) {
            struct stat st{};
            ASSERT_EQ(::stat(c.host.c_str(), &st), 0);
            size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
            mtime = st.st_mtime;
        }
        putString(kPathAddress, c.guestPath);
        std::memset(at(kRecordAddress), 0xEE, 128);
        ASSERT_EQ(call(sc::fioGetstat, {kPathAddress, kRecordAddress}), 0);
        const uint8_t* fio = at(kRecordAddress);
        EXPECT_EQ(u32(fio), c.fioMode);
        EXPECT_EQ(u32(fio + 4), 0u);
        if (!c.host.empty()) {
            // The size is split over the record: the low word at offset 8, the high word at offset
            // 36. For big.bin, 4294967312 gives 0x10 and 1.
            EXPECT_EQ(u32(fio + 8), static_cast<uint32_t>(size));
        }
        EXPECT_EQ(u32(fio + 36), static_cast<uint32_t>(size >> 32));
        // The three times of the record, at offsets 12, 20 and 28, are all expected to hold the
        // host's modification time.
        for (uint32_t offset : {12u, 20u, 28u}) EXPECT_EQ(std::vector<uint8_t>(fio + offset, fio + offset + 8), expectedTime(mtime));
        EXPECT_EQ(fio[40], 0xEE) << "the record is 40 bytes";
        const std::vector<uint8_t> fioTimes(fio + 12, fio + 36);

        std::memset(at(kRecordAddress), 0xEE, 128);
        ASSERT_EQ(call(ps2_stubs::sceGetstat, {kPathAddress, kRecordAddress}), 0);
        const uint8_t* sce = at(kRecordAddress);
        EXPECT_EQ(u32(sce), c.sceMode);
        EXPECT_EQ(u32(sce + 8), u32(fio + 8));
        EXPECT_EQ(std::vector<uint8_t>(sce + 12, sce + 36), fioTimes);
        EXPECT_EQ(u32(sce + 36), static_cast<uint32_t>(size >> 32));
        EXPECT_EQ(std::vector<uint8_t>(sce + 40, sce + 64), std::vector<uint8_t>(24, 0));
        EXPECT_EQ(sce[64], 0xEE) << "the record is 64 bytes";
    }
    // The March rollover itself, spelled out once.
    putString(kPathAddress, "host0:file.bin");
    ASSERT_EQ(call(sc::fioGetstat, {kPathAddress, kRecordAddress}), 0);
    // 23:30:15 plus 5 h 45 min is 05:15:15 of the next day, 1 March 2024, stored as 0, 15, 15, 5,
    // 1, 3 and the year 0x07E8.
    EXPECT_EQ(std::vector<uint8_t>(at(kRecordAddress + 28), at(kRecordAddress + 36)),
              (std::vector<uint8_t>{0, 15, 15, 5, 1, 3, 0xE8, 0x07}));
    EXPECT_EQ(u32(at(kRecordAddress + 8)), 12u);
    putString(kPathAddress, "host0:big.bin");
    ASSERT_EQ(call(sc::fioGetstat, {kPathAddress, kRecordAddress}), 0);
    EXPECT_EQ(u32(at(kRecordAddress + 8)), 0x10u);
    EXPECT_EQ(u32(at(kRecordAddress + 36)), 1u);
}

TEST_F(FileStatus, FailuresLeaveTheRecordUntouched) {
    std::ofstream(hostRoot() / "f") << "x";
    putString(kPathAddress, "host0:f");
    putString(kOtherPathAddress, "host0:missing");
    std::memset(at(kRecordAddress), 0xEE, 64);
    // There are 0x20 bytes from here to the end of main memory, so the 40-byte record lacks 8
    // bytes and the 64-byte one 32. The pattern shows that a refused record is not written in
    // part.
    std::memset(at(0x01FFFFE0u), 0xEE, 0x20);
    EXPECT_EQ(call(sc::fioGetstat, {kOtherPathAddress, kRecordAddress}), -1);
    EXPECT_EQ(call(sc::sceFioGetstat, {kOtherPathAddress, kRecordAddress}), -1);
    // Records that would run past the end of main memory.
    EXPECT_EQ(call(sc::fioGetstat, {kPathAddress, 0x01FFFFE0u}), -1);
    EXPECT_EQ(call(sc::sceFioGetstat, {kPathAddress, 0x01FFFFE0u}), -1);
    EXPECT_EQ(std::vector<uint8_t>(at(kRecordAddress), at(kRecordAddress + 64)), std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(std::vector<uint8_t>(at(0x01FFFFE0u), at(0x02000000u)), std::vector<uint8_t>(0x20, 0xEE));
    // With both addresses unusable only the path is reported.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sc::fioGetstat, {0x50000000u, 0x50000000u}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fioGetstat error: Invalid path addr\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sc::fioGetstat, {kPathAddress, 0x50000000u}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fioGetstat error: Invalid buffer addr\n");
}

struct ListedEntry {
    uint32_t mode;
    uint32_t size;
};

TEST_F(FileStatus, ListingsMatchTheHostDirectory) {
    const fs::path dir = hostRoot() / "list";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.txt") << "abc";
    std::ofstream(dir / ".hidden") << "h";
    // The name field runs from byte 64 to byte 319, 256 bytes, so a name of 255 characters and its
    // NUL fill it exactly.
    const std::string longName(255, 'n');
    std::ofstream(dir / longName) << "long!";

    // What the host says is there.
    std::map<std::string, ListedEntry> expected;
    // The host iterator leaves out . and .., which the guest listing puts first; the count below
    // therefore skips the first two names.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const bool isDir = entry.is_directory();
        expected[entry.path().filename().string()] = {isDir ? 0x11FFu : 0x21B6u,
                                                      isDir ? 0u : static_cast<uint32_t>(entry.file_size())};
    }

    putString(kPathAddress, "host0:list");
    const int64_t handle = call(ps2_stubs::sceDopen, {kPathAddress});
    ASSERT_GE(handle, 256);
    const uint32_t h = static_cast<uint32_t>(handle);

    // An entry address that does not map is refused without using up an entry.
    EXPECT_EQ(call(sc::sceFioDread, {h, 0x01FFFF00u}), -1);

    std::vector<std::string> names;
    std::map<std::string, ListedEntry> listed;
    for (int guard = 0; guard < 100; ++guard) {
        // Filled again on each turn, so the checks of byte 324 and of the untouched entry at the
        // end do not see what an earlier turn wrote.
        std::memset(at(kRecordAddress), 0xEE, 400);
        const int64_t length = call(ps2_stubs::sceDread, {h, kRecordAddress});
        if (length == 0) {
            EXPECT_EQ(at(kRecordAddress)[0], 0xEE) << "the end writes nothing";
            break;
        }
        ASSERT_GT(length, 0);
        const uint8_t* entry = at(kRecordAddress);
        const std::string name(reinterpret_cast<const char*>(entry + 64));
        EXPECT_EQ(static_cast<int64_t>(name.size()), length);
        EXPECT_EQ(entry[319], 0) << "the name field always ends in a NUL";
        EXPECT_EQ(std::vector<uint8_t>(entry + 320, entry + 324), std::vector<uint8_t>(4, 0));
        EXPECT_EQ(entry[324], 0xEE) << "an entry is 324 bytes";
        names.push_back(name);
        listed[name] = {u32(entry), u32(entry + 8)};
    }
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    for (const char* dot : {".", ".."}) {
        EXPECT_EQ(listed[dot].mode, 0x11FFu);
        EXPECT_EQ(listed[dot].size, 0u);
    }
    EXPECT_EQ(std::multiset<std::string>(names.begin() + 2, names.end()).size(), expected.size());
    for (const auto& [name, entry] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(std::count(names.begin(), names.end(), name), 1);
        EXPECT_EQ(listed[name].mode, entry.mode);
        EXPECT_EQ(listed[name].size, entry.size);
    }
    EXPECT_EQ(call(sc::sceFioDread, {h, kRecordAddress}), 0) << "the end stays the end";

    // Handles are never reused, and each closes once.
    const int64_t second = call(sc::sceFioDopen, {kPathAddress});
    EXPECT_EQ(second, handle + 1);
    EXPECT_EQ(call(ps2_stubs::sceDclose, {h}), 0);
    EXPECT_EQ(call(sc::sceFioDclose, {h}), -1);
    EXPECT_EQ(call(sc::sceFioDread, {h, kRecordAddress}), -1);
    // The first handle is closed by now, yet the next open gives a new number instead of taking it
    // again.
    EXPECT_EQ(call(sc::sceFioDopen, {kPathAddress}), second + 1);
    EXPECT_EQ(call(sc::sceFioDclose, {static_cast<uint32_t>(second)}), 0);
    EXPECT_EQ(call(sc::sceFioDclose, {static_cast<uint32_t>(second + 1)}), 0);

    // Only directories list; a failed open takes no handle.
    putString(kPathAddress, "host0:list/a.txt");
    EXPECT_EQ(call(sc::sceFioDopen, {kPathAddress}), -1);
    putString(kPathAddress, "host0:nothing");
    EXPECT_EQ(call(sc::sceFioDopen, {kPathAddress}), -1);
    putString(kPathAddress, "host0:list/sub");
    const int64_t third = call(sc::sceFioDopen, {kPathAddress});
    // second + 1 went to the open above, so second + 2 here means the two failed opens used up no
    // number.
    EXPECT_EQ(third, second + 2);
    EXPECT_EQ(call(sc::sceFioDclose, {static_cast<uint32_t>(third)}), 0);
}

}  // namespace
