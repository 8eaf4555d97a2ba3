#include "runtime/ps2_vfs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <sys/stat.h>

#include "runtime/ps2_rom_device.h"
#include "runtime/ps2_runtime.h"
#include "tests/vfs/vfs_test_support.h"

namespace {

namespace fs = std::filesystem;
using vfs_test::readHost;
using vfs_test::TempDir;

// A tree with one root per device and a directory beside them that no guest path may reach.
struct Tree {
    TempDir dir;
    fs::path host = dir / "host";
    fs::path cd = dir / "cd";
    fs::path mc = dir / "mc";
    fs::path outside = dir / "outside";
    PS2VfsMounts mounts{host, cd, mc};

    Tree() {
        for (const fs::path& p : {host, cd, mc, outside}) fs::create_directories(p);
        dir.write("outside/secret.txt", "secret");
        dir.write("cd/DATA/FILE.BIN", "disc file bytes");
        dir.write("cd/FILE.BIN", "root file");
        dir.write("host/inside/kept.txt", "kept");
        fs::create_directory_symlink(outside, host / "escape");
        fs::create_symlink(outside / "created-through-link.txt", host / "dangling");
        fs::create_directory_symlink(host / "inside", host / "alias");
    }
};

TEST(PS2Vfs, EveryResolutionStaysInsideItsRoot) {
    Tree tree;
    PS2Vfs vfs;
    PS2RomDevice rom;
    struct Case {
        const char* guest;
        std::optional<fs::path> expected;  // nothing: refused like a missing file
    };
    const Case cases[] = {
        {"host0:a/../x", tree.host / "x"},
        {"host0:", tree.host / ""},
        {"host0:/etc/passwd", tree.host / "etc/passwd"},  // leading separators make no absolute path
        {"host0:alias/kept.txt", tree.host / "alias/kept.txt"},  // a link that stays inside is fine
        {"cdrom0:\\DATA\\FILE.BIN;1", tree.cd / "DATA/FILE.BIN"},
        {"FILE.BIN", tree.cd / "FILE.BIN"},
        {"mc0:/BASLUS/icon.sys", tree.mc / "BASLUS/icon.sys"},
        {"host0:../outside/secret.txt", std::nullopt},
        {"host0:a/../../outside/secret.txt", std::nullopt},
        {"host0:..\\outside\\secret.txt", std::nullopt},
        {"cdrom0:../outside/secret.txt;1", std::nullopt},
        {"mc0:../../outside/secret.txt", std::nullopt},
        {"host0:escape/secret.txt", std::nullopt},  // directory link out of the root
        {"host0:escape", std::nullopt},
        {"host0:dangling", std::nullopt},  // a dangling link would create its target outside
        {"C:/../../outside/secret.txt", std::nullopt},
        {"C:\\Games\\x.irx", std::nullopt},
        {"rom0:ROMVER", std::nullopt},
        {"mc1:x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guest);
        fs::path out = "stale";
        EXPECT_EQ(vfs.resolveHostPath(c.guest, tree.mounts, out), c.expected.has_value());
        EXPECT_EQ(out, c.expected.value_or(fs::path()));
        // rom0: files have no host path but open from the ROM device.
        if (!c.expected && std::string(c.guest) != "rom0:ROMVER") {
            PS2VfsStat st;
            EXPECT_FALSE(vfs.stat(c.guest, tree.mounts, rom, st));
            EXPECT_EQ(vfs.open(c.guest, 0x0001, tree.mounts, rom), -1);
            EXPECT_EQ(vfs.open(c.guest, 0x0602, tree.mounts, rom), -1);
        }
    }
    // A NUL inside the name would cut the host path short of what was checked.
    fs::path out;
    EXPECT_FALSE(vfs.resolveHostPath(std::string("host0:a\0/../../outside", 23), tree.mounts, out));

    // An empty root serves nothing, even a harmless path.
    PS2VfsMounts noHost = tree.mounts;
    noHost.hostRoot.clear();
    EXPECT_FALSE(vfs.resolveHostPath("host0:x", noHost, out));
    EXPECT_EQ(vfs.open("host0:x", 0x0602, noHost, rom), -1);

    // Nothing was written beside the roots, and the secret is intact.
    size_t outsideEntries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tree.outside)) ++outsideEntries;
    EXPECT_EQ(outsideEntries, 1u);
    EXPECT_EQ(readHost(tree.outside / "secret.txt"), "secret");
}

TEST(PS2Vfs, OpenFlagsChooseTheHostModeAndDescriptorsCountUp) {
    struct Case {
        uint32_t flags;
        bool exists;
        bool opens;
        int64_t writeResult;    // writing "XY" at the start
        const char* readBack;   // read after seeking to 0; null when the read fails
        const char* finalBytes;  // null when the file does not exist afterwards
    };
    const Case cases[] = {
        {0x0001, true, true, -1, "abcdef", "abcdef"},
        {0x0001, false, false, 0, nullptr, nullptr},
        {0x0002, true, true, 2, "XYcdef", "XYcdef"},  // "r+b": no truncation
        {0x0002, false, false, 0, nullptr, nullptr},  // "r+b" does not create
        {0x0003, false, false, 0, nullptr, nullptr},
        {0x0102, false, true, 2, nullptr, "XY"},  // "ab" creates
        {0x0102, true, true, 2, nullptr, "abcdefXY"},
        {0x0202, true, true, 2, nullptr, "XY"},  // "wb"
        {0x0402, true, true, 2, nullptr, "XY"},
        {0x0203, false, true, 2, "XY", "XY"},  // "r+b" fails, the second try "w+b" creates
        {0x0203, true, true, 2, "XYcdef", "XYcdef"},
        {0x0403, true, true, 2, "XY", "XY"},  // "w+b"
        {0x0103, true, true, 2, "abcdefXY", "abcdefXY"},  // "a+b"
        {0x0A02, true, false, 0, nullptr, "abcdef"},  // exclusive create of an existing file
        {0x0A02, false, true, 2, nullptr, "XY"},
        {0x0A03, false, true, 2, "XY", "XY"},
    };
    TempDir dir;
    const PS2VfsMounts mounts{dir.path(), {}, {}};
    PS2RomDevice rom;
    PS2Vfs vfs;
    int expectedDescriptor = 3;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("flags 0x" + std::to_string(c.flags) + (c.exists ? " existing" : " missing"));
        const std::string name = "f" + std::to_string(index++) + ".bin";
        if (c.exists) dir.write(name, "abcdef");
        const int fd = vfs.open("host0:" + name, c.flags, mounts, rom);
        if (!c.opens) {
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_EQ(fd, expectedDescriptor);
            ++expectedDescriptor;
            EXPECT_EQ(vfs.write(fd, "XY", 2), c.writeResult);
            EXPECT_EQ(vfs.seek(fd, 0, 0), 0);
            char buffer[32] = {};
            const int64_t got = vfs.read(fd, buffer, sizeof(buffer));
            if (c.readBack) {
                EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), c.readBack);
            } else {
                EXPECT_EQ(got, -1);
            }
            EXPECT_EQ(vfs.close(fd), 0);
        }
        if (c.finalBytes) {
            EXPECT_EQ(readHost(dir / name), c.finalBytes);
        } else {
            EXPECT_FALSE(fs::exists(dir / name));
        }
    }
}

TEST(PS2Vfs, DescriptorNumbersAreNeverReusedWhileOpen) {
    TempDir dir;
    dir.write("a", "a");
    const PS2VfsMounts mounts{dir.path(), {}, {}};
    PS2RomDevice rom;
    PS2Vfs vfs;
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), 3);
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), 4);
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), 5);
    EXPECT_EQ(vfs.close(4), 0);
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), 6);

    char byte = 0;
    for (int unknown : {4, 2, -1, 99}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(vfs.close(unknown), -1);
        EXPECT_EQ(vfs.read(unknown, &byte, 1), -1);
        EXPECT_EQ(vfs.write(unknown, &byte, 1), -1);
        EXPECT_EQ(vfs.seek(unknown, 0, 0), -1);
    }

    // Past the largest number the counter restarts at 3 and steps over the numbers still held.
    vfs.setNextDescriptorForTesting(INT_MAX);
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), INT_MAX);
    EXPECT_EQ(vfs.open("host0:a", 1, mounts, rom), 4);
    std::set<int> held;
    for (const auto& info : vfs.descriptors()) held.insert(info.descriptor);
    EXPECT_EQ(held, (std::set<int>{3, 4, 5, 6, INT_MAX}));
}

TEST(PS2Vfs, OnlyRegularFilesOpen) {
    TempDir dir;
    dir.write("file", "x");
    fs::create_directories(dir.path() / "folder");
    // A FIFO blocks an open for reading until a writer comes, and one never does.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "fifo", dir.path() / "link-to-fifo");
    const PS2VfsMounts mounts{dir.path(), {}, {}};
    PS2RomDevice rom;
    PS2Vfs vfs;
    for (const char* name : {"fifo", "link-to-fifo", "folder"}) {
        SCOPED_TRACE(name);
        for (uint32_t flags : {0x0001u, 0x0002u, 0x0003u, 0x0202u, 0x0102u}) {
            EXPECT_EQ(vfs.open(std::string("host0:") + name, flags, mounts, rom), -1) << flags;
        }
    }
    EXPECT_GE(vfs.open("host0:file", 0x0001, mounts, rom), 3);
}

TEST(PS2Vfs, GuestPathsOfEveryDeviceReachTheirHostFiles) {
    Tree tree;
    PS2RomDevice rom;
    PS2Vfs vfs;
    char buffer[64] = {};

    // The disc directory, with and without a device, ISO 9660 spelling included.
    int fd = vfs.open("cdrom0:\\DATA\\FILE.BIN;1", 0x0001, tree.mounts, rom);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(vfs.seek(fd, 5, 0), 5);
    EXPECT_EQ(vfs.read(fd, buffer, sizeof(buffer)), 10);
    EXPECT_EQ(std::string(buffer, 10), "file bytes");
    EXPECT_EQ(vfs.read(fd, buffer, sizeof(buffer)), 0);
    const int bare = vfs.open("FILE.BIN", 0x0001, tree.mounts, rom);
    ASSERT_GE(bare, 3);
    EXPECT_EQ(vfs.read(bare, buffer, sizeof(buffer)), 9);
    EXPECT_EQ(std::string(buffer, 9), "root file");

    // host0: and mc0: writes land under their roots, byte for byte.
    const int log = vfs.open("host0:new.txt", 0x0602, tree.mounts, rom);
    ASSERT_GE(log, 3);
    EXPECT_EQ(vfs.write(log, "hello host", 10), 10);
    fs::create_directories(tree.mc / "BASLUS");
    const int save = vfs.open("mc0:/BASLUS/save.dat", 0x0203, tree.mounts, rom);
    ASSERT_GE(save, 3);
    const uint8_t saveBytes[4] = {0x00, 0xFF, 0x10, 0x7F};
    EXPECT_EQ(vfs.write(save, saveBytes, sizeof(saveBytes)), 4);
    EXPECT_EQ(vfs.seek(save, -1, 2), 3);
    EXPECT_EQ(vfs.read(save, buffer, 1), 1);
    EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x7F);

    // The table lists what is open, with the device and the path as the guest gave them.
    std::set<std::string> listed;
    for (const auto& info : vfs.descriptors()) listed.insert(info.device + "|" + info.guestPath);
    EXPECT_EQ(listed, (std::set<std::string>{"cdrom0|cdrom0:\\DATA\\FILE.BIN;1", "cdrom0|FILE.BIN",
                                             "host0|host0:new.txt", "mc0|mc0:/BASLUS/save.dat"}));
    for (int d : {fd, bare, log, save}) EXPECT_EQ(vfs.close(d), 0);
    EXPECT_TRUE(vfs.descriptors().empty());
    EXPECT_EQ(readHost(tree.host / "new.txt"), "hello host");
    EXPECT_EQ(vfs_test::readHostBytes(tree.mc / "BASLUS/save.dat"), std::vector<uint8_t>(saveBytes, saveBytes + 4));

    // Status of a file, a directory and a read-only file.
    const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}});
    fs::last_write_time(tree.cd / "DATA/FILE.BIN", when);
    PS2VfsStat st;
    ASSERT_TRUE(vfs.stat("cdrom0:\\DATA\\FILE.BIN;1", tree.mounts, rom, st));
    EXPECT_FALSE(st.isDirectory);
    EXPECT_EQ(st.size, 15u);
    EXPECT_EQ(st.modifyTime, 1700000000);
    EXPECT_EQ(st.createTime, 1700000000);
    EXPECT_EQ(st.accessTime, 1700000000);
    EXPECT_FALSE(st.readOnly);
    ASSERT_TRUE(vfs.stat("cdrom0:DATA", tree.mounts, rom, st));
    EXPECT_TRUE(st.isDirectory);
    EXPECT_EQ(st.size, 0u);
    fs::permissions(tree.host / "new.txt", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(vfs.stat("host0:new.txt", tree.mounts, rom, st));
    EXPECT_TRUE(st.readOnly);
    EXPECT_FALSE(vfs.stat("host0:missing.txt", tree.mounts, rom, st));
    EXPECT_EQ(st.size, 0u);
}

TEST(PS2Vfs, RomFilesAreReadOnlyCopies) {
    PS2RomDevice rom;
    PS2Vfs vfs;
    const PS2VfsMounts none{};
    for (uint32_t refused : {0x0002u, 0x0003u, 0x0201u, 0x0401u}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(vfs.open("rom0:ROMVER", refused, none, rom), -1);
    }
    EXPECT_EQ(vfs.open("rom0:NOSUCH", 0x0001, none, rom), -1);
    const int appendIgnored = vfs.open("rom0:ROMVER", 0x0101, none, rom);
    EXPECT_GE(appendIgnored, 3);

    const int fd = vfs.open("rom0:ROMVER", 0x0001, none, rom);
    ASSERT_GE(fd, 3);
    char buffer[32] = {};
    EXPECT_EQ(vfs.read(fd, buffer, sizeof(buffer)), 14);
    EXPECT_EQ(std::string(buffer, 14), "0200AC20040614");
    EXPECT_EQ(vfs.read(fd, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(vfs.write(fd, "x", 1), -1);
    struct Seek {
        int64_t offset;
        int whence;
        int64_t result;
    };
    for (const Seek& s : {Seek{14, 0, 14}, Seek{15, 0, -1}, Seek{-1, 2, 13}, Seek{-14, 1, -1}, Seek{-13, 1, 0},
                          Seek{0, 3, -1}, Seek{INT64_MIN, 1, -1}, Seek{INT64_MAX, 2, -1}}) {
        SCOPED_TRACE(std::to_string(s.offset) + "/" + std::to_string(s.whence));
        EXPECT_EQ(vfs.seek(fd, s.offset, s.whence), s.result);
    }

    // A configure after the open does not change the bytes already open.
    PS2RomProfile profile;
    profile.name = "p";
    profile.files["ROMVER"] = {'X'};
    PS2RomDevice::clearProfilesForTesting();
    PS2RomDevice::registerProfile(profile);
    ASSERT_TRUE(rom.configure({"ANY.ELF", 0, 0}, nullptr));
    PS2RomDevice::clearProfilesForTesting();
    EXPECT_EQ(vfs.seek(fd, 0, 0), 0);
    EXPECT_EQ(vfs.read(fd, buffer, sizeof(buffer)), 14);

    PS2VfsStat st;
    st.modifyTime = 5;
    ASSERT_TRUE(vfs.stat("rom0:ROMVER", none, rom, st));
    EXPECT_EQ(st.size, 1u);
    EXPECT_TRUE(st.readOnly);
    EXPECT_EQ(st.modifyTime, 0);
}

TEST(PS2Vfs, MountsFollowTheRuntimeIoPaths) {
    const PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths;
    paths.elfPath = "/games/x/SLUS_000.00";
    PS2Runtime::setIoPaths(paths);
    PS2VfsMounts mounts = currentVfsMounts();
    EXPECT_EQ(mounts.hostRoot, fs::path("/games/x"));
    EXPECT_EQ(mounts.cdromRoot, fs::path("/games/x"));
    EXPECT_EQ(mounts.memoryCardRoot, fs::path("/games/x/mc0"));
    PS2Runtime::getIoPaths() = saved;
}

}  // namespace
