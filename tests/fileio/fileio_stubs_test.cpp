// The SDK's device and file-system calls that answer without a file behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stubs/ps2_stubs.h"
#include "tests/fileio/fileio_test_support.h"

namespace {

using namespace fileio_test;
using FileStubs = FileIoMachine;

uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(FileStubs, DeviceControlAnswersForTheDiscOnly) {
    struct Case {
        const char* path;
        uint32_t command;
        uint32_t outputLength;
        int64_t result;
        uint32_t stored;  // 0xEEEEEEEE: nothing stored
        bool reported;
    };
    // The order matters: the repeated 0x431A row expects no report because the row before it
    // already made one, while the same command on host0: is reported again, so the path counts as
    // well as the command. Storing needs room for the whole 4-byte word; with 3 the call still
    // gives 0 but stores nothing. cdro shows that part of the device name is not accepted as the
    // disc.
    const Case cases[] = {
        {"cdrom0:", 0x4325, 4, 0, 2, false},
        {"cdrom0:", 0x4325, 3, 0, 0xEEEEEEEEu, false},
        {"cdrom:", 0x4325, 8, 0, 2, false},
        {"cdrom0:", 0x431A, 4, 0, 0, true},
        {"cdrom0:", 0x431A, 4, 0, 0, false},  // the same call again: reported once only
        {"host0:", 0x431A, 4, -1, 0xEEEEEEEEu, true},
        {"cdro", 0x4325, 4, -1, 0xEEEEEEEEu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.command) + " " + std::to_string(c.outputLength));
        putString(kPathAddress, c.path);
        std::memset(at(kRecordAddress), 0xEE, 8);
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(ps2_stubs::sceDevctl, {kPathAddress, c.command, 0, 0, kRecordAddress, c.outputLength}), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(wordAt(at(kRecordAddress)), c.stored);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", c.command);
        const std::string line = std::string("[fileio] sceDevctl ") + c.path + " cmd=0x" + hex + " (HLE no-op)\n";
        EXPECT_EQ(err, c.reported ? line : "");
    }
    // An output that does not map is refused, not written elsewhere.
    putString(kPathAddress, "cdrom0:");
    // The start of memory is watched in case an unmapped address lands there. The second call's
    // address has 2 bytes left before 0x02000000, too few for the word.
    std::memset(at(0), 0xEE, 8);
    EXPECT_EQ(call(ps2_stubs::sceDevctl, {kPathAddress, 0x4325, 0, 0, 0x50000000u, 4}), -1);
    EXPECT_EQ(call(ps2_stubs::sceDevctl, {kPathAddress, 0x4325, 0, 0, 0x01FFFFFEu, 4}), -1);
    EXPECT_EQ(wordAt(at(0)), 0xEEEEEEEEu);
}

TEST_F(FileStubs, StatusAndControlStubs) {
    // 160 bytes are marked though 128 are cleared, so the byte just behind the record shows
    // whether the clearing stops in time.
    std::memset(at(kRecordAddress), 0xEE, 160);
    EXPECT_EQ(call(ps2_stubs::stat, {0x50000000u, kRecordAddress}), 0) << "the path is not looked at";
    EXPECT_EQ(std::vector<uint8_t>(at(kRecordAddress), at(kRecordAddress + 128)), std::vector<uint8_t>(128, 0));
    EXPECT_EQ(at(kRecordAddress)[128], 0xEE);
    std::memset(at(kRecordAddress), 0xEE, 160);
    EXPECT_EQ(call(ps2_stubs::fstat, {77, kRecordAddress}), 0);
    EXPECT_EQ(at(kRecordAddress)[127], 0);
    EXPECT_EQ(call(ps2_stubs::fstat, {77, 0x01FFFF90u}), -1) << "128 bytes do not fit before the end";
    EXPECT_EQ(call(ps2_stubs::stat, {0, 0x50000000u}), -1);

    std::memset(at(kRecordAddress), 0xEE, 8);
    EXPECT_EQ(call(ps2_stubs::sceIoctl, {3, 2, kRecordAddress}), 0);
    EXPECT_EQ(wordAt(at(kRecordAddress)), 0xEEEEEEEEu);
    EXPECT_EQ(call(ps2_stubs::sceIoctl, {3, 1, kRecordAddress}), 0);
    EXPECT_EQ(wordAt(at(kRecordAddress)), 0u);
    EXPECT_EQ(call(ps2_stubs::sceIoctl, {3, 1, 0}), 0);
    EXPECT_EQ(call(ps2_stubs::sceIoctl, {3, 1, 0x50000000u}), -1);

    testing::internal::CaptureStderr();
    // Called twice with one line expected: a repeat of the same command is not reported again. The
    // unmapped sceMount address further down leaves the path in its line empty.
    EXPECT_EQ(call(ps2_stubs::sceIoctl2, {3, 0xABC0}), 0);
    EXPECT_EQ(call(ps2_stubs::sceIoctl2, {3, 0xABC0}), 0);
    putString(kPathAddress, "mc0:/SAVE");
    EXPECT_EQ(call(ps2_stubs::sceSync, {kPathAddress}), 0);
    EXPECT_EQ(call(ps2_stubs::sceRename, {kPathAddress}), 0);
    EXPECT_EQ(call(ps2_stubs::sceMount, {0x50000000u}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[fileio] sceIoctl2 cmd=0xabc0 (HLE no-op)\n[fileio] sceSync mc0:/SAVE (HLE no-op)\n"
              "[fileio] sceRename mc0:/SAVE (HLE no-op)\n[fileio] sceMount  (HLE no-op)\n");

    EXPECT_EQ(call(ps2_stubs::sceFsInit, {}), 0);
    EXPECT_EQ(call(ps2_stubs::sceFsReset, {}), 0);
    testing::internal::CaptureStdout();
    // Ten calls against eight expected lines show that the message stops after a fixed number of
    // calls while the calls still give 0.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(call(ps2_stubs::cvFsSetDefDev, {}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    // Moves one character past each hit before searching again; without that step the same hit
    // would be found forever. This local at hides the fixture's function of that name within the
    // loop.
    for (std::size_t at = 0; (at = out.find("ps2_stub cvFsSetDefDev", at)) != std::string::npos; at += 1) ++lines;
    EXPECT_EQ(lines, 8);
}

}  // namespace

#include "kernel/ps2_syscall_tables.h"
#include "kernel/ps2_syscalls_fileio.h"
#include "stubs/ps2_stub_names.h"

namespace {

// Handlers are compared by address, so a name bound to the wrong function fails even if it behaves
// alike. fioOpenX shows that a longer name is not matched by its beginning, and _lseek that a name
// with an underscore reaches the plain handler.
TEST(FileCallNames, GameFunctionNamesReachTheirHandlers) {
    EXPECT_EQ(ps2_syscalls::findNamedKernelCall("fioOpen"), &ps2_syscalls::fioOpen);
    EXPECT_EQ(ps2_syscalls::findNamedKernelCall("fioGetstat"), &ps2_syscalls::fioGetstat);
    EXPECT_EQ(ps2_syscalls::findNamedKernelCall("sceSifLoadElf"), &ps2_syscalls::sceSifLoadElf);
    EXPECT_EQ(ps2_syscalls::findNamedKernelCall("fioOpenX"), nullptr);
    EXPECT_EQ(ps2_runtime_calls::resolveHandlerByName("sceOpen"), &ps2_stubs::sceOpen);
    EXPECT_EQ(ps2_runtime_calls::resolveHandlerByName("_lseek"), &ps2_stubs::lseek);
    EXPECT_EQ(ps2_runtime_calls::resolveHandlerByName("sceFsSemInit"), &ps2_stubs::sceFsSemInit);
}

}  // namespace
