// The stdio replacements in a temporary working directory, against host stdio on the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/ps2_env.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_stdio.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace stubs_test;

// Drives the file-handle replacements and puts through a guest context and checks their results,
// the exact text they print and the host files they leave. The fixture gives its tests a temporary
// working directory and a guest machine; its open helper writes path and mode into guest memory,
// calls fopen and keeps the line it printed. Handles come back as signed 64-bit results and go
// into later calls as unsigned arguments, hence the casts. The full-device check needs another
// working directory, so a parent test starts it in a child process and reads that child's output.
constexpr uint32_t kPath = 0x50000;
constexpr uint32_t kMode = 0x50100;
// The fread error text expected further down spells this address out as 0x60000, so the two must
// change together.
constexpr uint32_t kBuffer = 0x60000;

// Moves the working directory of the whole process for the length of a test, so that a relative
// name means the same file to the replacements and to the host streams used for checking.
class StubStdio : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/kivo-stdio-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, so the process never sits in a removed working
        // directory.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(directory);
    }
    // Returns the handle, or 0 when fopen fails. Only stdout is captured here, so a caller may
    // hold a stderr capture around it, but not a stdout one, since gtest allows one capture per
    // stream at a time.
    int64_t open(const std::string& path, const std::string& mode) {
        putString(rdram, kPath, path);
        putString(rdram, kMode, mode);
        testing::internal::CaptureStdout();
        const int64_t handle = call(ps2_stubs::fopen, rdram, rt, {kPath, kMode});
        opened = testing::internal::GetCapturedStdout();
        return handle;
    }

    // The next two members are initialised from this one, so it must stay declared before them.
    guest_kit::GuestMachine machine;
    uint8_t* rdram = machine.rdram();
    PS2Runtime* rt = machine.rt();
    std::filesystem::path directory;
    std::filesystem::path previous;
    std::string opened;
};

TEST_F(StubStdio, StreamsMatchHostStdioOnTheSameFile) {
    const int64_t h = open("data.bin", "wb+");
    ASSERT_GT(h, 0);
    char expectLine[64];
    std::snprintf(expectLine, sizeof expectLine, "ps2_stub fopen: path='data.bin', mode='wb+'  -> handle=0x%llx",
                  static_cast<unsigned long long>(h));
    EXPECT_EQ(opened, expectLine);

    // Since 7 is odd, the byte values repeat only after 256 positions, and a transfer at a
    // slightly wrong offset shows up in the comparisons.
    for (uint32_t i = 0; i < 1000; ++i) rdram[kBuffer + i] = static_cast<uint8_t>(i * 7);
    // The result counts elements, not bytes: 100 elements of 10 bytes give 100, while the position
    // moves to 1000.
    EXPECT_EQ(call(ps2_stubs::fwrite, rdram, rt, {kBuffer, 10, 100, static_cast<uint64_t>(h)}), 100);
    EXPECT_EQ(call(ps2_stubs::ftell, rdram, rt, {static_cast<uint64_t>(h)}), 1000);
    // Whence 2 counts from the end: 1000 - 16 = 984, which leaves four whole elements of 4 bytes
    // for the read that asks for ten.
    EXPECT_EQ(call(ps2_stubs::fseek, rdram, rt, {static_cast<uint64_t>(h), static_cast<uint64_t>(-16), 2}), 0);
    EXPECT_EQ(call(ps2_stubs::ftell, rdram, rt, {static_cast<uint64_t>(h)}), 984);
    EXPECT_EQ(call(ps2_stubs::fread, rdram, rt, {kBuffer + 2000, 4, 10, static_cast<uint64_t>(h)}), 4) << "16 bytes left";
    EXPECT_EQ(std::memcmp(rdram + kBuffer + 2000, rdram + kBuffer + 984, 16), 0);
    // The handle stays open, so the bytes must be flushed before a separate host stream can be
    // sure to see them.
    EXPECT_EQ(call(ps2_stubs::fflush, rdram, rt, {static_cast<uint64_t>(h)}), 0);

    std::ifstream file("data.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1000u);
    EXPECT_EQ(std::memcmp(bytes.data(), rdram + kBuffer, 1000), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::fseek, rdram, rt, {static_cast<uint64_t>(h), 0, 3}), -1);
    // The 32-bit whence is taken as signed: 0xFFFFFFFF is reported as -1.
    EXPECT_EQ(call(ps2_stubs::fseek, rdram, rt, {static_cast<uint64_t>(h), 0, 0xFFFFFFFFu}), -1);
    // A size of 0 transfers nothing and also prints an error, even though pointer and handle are
    // both valid.
    EXPECT_EQ(call(ps2_stubs::fread, rdram, rt, {kBuffer, 0, 10, static_cast<uint64_t>(h)}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fseek error: Invalid whence value: 3\nfseek error: Invalid whence value: -1\n"
              "fread error: Invalid arguments. Ptr: 0x60000 (host ptr valid: 1), Handle: 0x" +
                  [&] { char b[16]; std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(h)); return std::string(b); }() +
                  " (file valid: 1), Size: 0, Count: 10\n");

    EXPECT_EQ(call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(h)}), 0);
    testing::internal::CaptureStderr();
    // A second close of the same handle fails with -1, whereas closing handle 0 answers 0.
    EXPECT_EQ(call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(h)}), -1);
    EXPECT_EQ(call(ps2_stubs::fclose, rdram, rt, {0}), 0);
    EXPECT_EQ(call(ps2_stubs::ftell, rdram, rt, {static_cast<uint64_t>(h)}), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("ps2_stub fclose error: Invalid file handle 0x"), std::string::npos);
    EXPECT_NE(errors.find("ftell error: Invalid file handle 0x"), std::string::npos);
}

TEST_F(StubStdio, HandlesCountUpAndFailedOpensTakeNone) {
    const int64_t first = open("a.txt", "w");
    const int64_t second = open("b.txt", "w");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(first)}), 0);
    testing::internal::CaptureStderr();
    // A failed open uses up no number: if the first two handles were 5 and 6, the next successful
    // open gets 7.
    EXPECT_EQ(open("missing.txt", "r"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ps2_stub fopen error: Failed to open 'missing.txt' with mode 'r'. Error: No such file or directory\n");
    EXPECT_EQ(open("c.txt", "w"), second + 1) << "a closed handle is not handed out again at once";
    for (int64_t h : {second, second + 1}) call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(h)});
}

TEST_F(StubStdio, PathsLeavingTheWorkingDirectoryAreRefused) {
    std::ofstream("keep.txt") << "precious";
    const std::string keep = (directory / "keep.txt").string();
    // The first path is refused for being absolute, although it names a file inside the directory.
    // In sub/../../x the first .. only undoes sub; the second one climbs out.
    for (const std::string& path : {keep, std::string("../keep.txt"), std::string("sub/../../x"), std::string("..")}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        // Mode w would truncate keep.txt if an open went through, which is why its content is read
        // back after the loop.
        EXPECT_EQ(open(path, "w"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ps2_stub fopen error: Failed to open '" + path + "' with mode 'w'. Error: Permission denied\n");
    }
    std::ifstream in("keep.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    EXPECT_FALSE(std::filesystem::exists(directory.parent_path() / "keep.txt"));
    // A guest name with a device prefix and dots inside a component is an ordinary relative name.
    const int64_t h = open("host0:save..1", "w");
    EXPECT_GT(h, 0);
    call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(h)});
}

TEST_F(StubStdio, TransfersStayInsideGuestMemory) {
    {
        std::ofstream out("big.bin", std::ios::binary);
        // At 0x30000 bytes the file is longer than the 0x10000 bytes of memory left at the first
        // target, so the short count comes from the end of memory, not of the file.
        std::vector<char> data(0x30000, 'k');
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const int64_t h = open("big.bin", "rb");
    ASSERT_GT(h, 0);
    // 0x10000 x 0x10001 bytes would be 4 GiB from 0x01FF0000: only one element fits before the end.
    EXPECT_EQ(call(ps2_stubs::fread, rdram, rt, {0x01FF0000u, 0x10000, 0x10001, static_cast<uint64_t>(h)}), 1);
    EXPECT_EQ(rdram[0x1FFFFFF], 'k');
    // Only 0x100 bytes remain before the end of memory, less than one element of 0x200, so nothing
    // is read.
    EXPECT_EQ(call(ps2_stubs::fread, rdram, rt, {0x01FFFF00u, 0x200, 4, static_cast<uint64_t>(h)}), 0);
    call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(h)});

    const int64_t w = open("out.bin", "wb");
    // From 0x01FFFFF0 to 0x02000000 there are 16 bytes, so four elements of 4 are written out of
    // the huge count.
    EXPECT_EQ(call(ps2_stubs::fwrite, rdram, rt, {0x01FFFFF0u, 4, 0xFFFFFFFFu, static_cast<uint64_t>(w)}), 4);
    call(ps2_stubs::fclose, rdram, rt, {static_cast<uint64_t>(w)});
    EXPECT_EQ(std::filesystem::file_size("out.bin"), 16u);

    testing::internal::CaptureStdout();
    putString(rdram, kPath, "said");
    EXPECT_EQ(call(ps2_stubs::puts, rdram, rt, {kPath}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "said\n");
    // Fills the last 16 bytes of main memory, leaving no terminator before its end; puts then
    // refuses the string instead of printing part of it.
    std::memset(rdram + 0x1FFFFF0, 'u', 16);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::puts, rdram, rt, {0x1FFFFF0u}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "puts error: Invalid address provided: 0x1fffff0\n");
}

TEST(StubStdioChild, FlushToAFullDeviceFails) {
    const auto mode = kivo::env::get("KIVO_TEST_CHILD");
    if (!mode || *mode != "dev-full") GTEST_SKIP() << "run by StubStdio.FlushToAFullDeviceFailsInAChild";
    // Absolute paths are refused, so /dev/full is reached by the relative name "full" from inside
    // /dev.
    ASSERT_EQ(::chdir("/dev"), 0);
    guest_kit::GuestMachine m;
    putString(m.rdram(), kPath, "full");
    putString(m.rdram(), kMode, "w");
    const int64_t h = call(ps2_stubs::fopen, m.rdram(), m.rt(), {kPath, kMode});
    ASSERT_GT(h, 0);
    // The host stream buffers these 100 bytes, so the write reports success and the device's error
    // appears only at the flush.
    EXPECT_EQ(call(ps2_stubs::fwrite, m.rdram(), m.rt(), {kBuffer, 1, 100, static_cast<uint64_t>(h)}), 100);
    EXPECT_EQ(call(ps2_stubs::fflush, m.rdram(), m.rt(), {static_cast<uint64_t>(h)}), -1);
}

TEST(StubStdioParent, FlushToAFullDeviceFailsInAChild) {
    const auto child = child_process::runThisTestBinary("StubStdioChild.FlushToAFullDeviceFails", {"KIVO_TEST_CHILD=dev-full"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // A skipped test also exits with 0, so the output must show that one test really passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
