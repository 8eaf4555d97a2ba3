// Shared pieces of the file-call tests: a guest machine whose devices are served from temporary host
// folders, guest strings and buffers placed in its memory, and calls of the handlers with arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/ps2_runtime.h"
#include "tests/testkit/guest_kit.h"
#include "tests/vfs/vfs_test_support.h"

namespace fileio_test {

using vfs_test::TempDir;

// Guest addresses the tests use for their arguments.
constexpr uint32_t kPathAddress = 0x00080000u;
constexpr uint32_t kOtherPathAddress = 0x00081000u;
constexpr uint32_t kBufferAddress = 0x00090000u;
constexpr uint32_t kRecordAddress = 0x000A0000u;

class FileIoMachine : public ::testing::Test {
protected:
    FileIoMachine() : saved(PS2Runtime::getIoPaths()) {
        PS2Runtime::IoPaths paths = saved;
        paths.elfDirectory = host.path() / "elf";
        paths.hostRoot = host.path() / "host";
        paths.cdRoot = host.path() / "cd";
        paths.mcRoot = host.path() / "mc0";
        std::filesystem::create_directories(paths.hostRoot);
        std::filesystem::create_directories(paths.cdRoot);
        std::filesystem::create_directories(paths.elfDirectory);
        PS2Runtime::setIoPaths(paths);
    }
    ~FileIoMachine() override { PS2Runtime::getIoPaths() = saved; }

    std::filesystem::path hostRoot() const { return PS2Runtime::getIoPaths().hostRoot; }
    std::filesystem::path cdRoot() const { return PS2Runtime::getIoPaths().cdRoot; }

    uint8_t* rdram() { return machine.rdram(); }
    uint8_t* at(uint32_t address) { return machine.rdram() + address; }

    uint32_t putString(uint32_t address, const std::string& text) {
        std::memcpy(at(address), text.c_str(), text.size() + 1);
        return address;
    }

    // Runs a handler with the arguments from $a0 on; the result is the sign-extended low word of $v0.
    int64_t call(TranslatedFunction handler, std::initializer_list<uint32_t> args) {
        int n = 0;
        for (uint32_t value : args) ctx.gpr[4 + n++].u64[0] = value;
        ctx.gpr[2].u64[0] = 0xDEADBEEFu;
        ctx.gpr[2].u64[1] = 0xDEADBEEFu;
        handler(rdram(), &ctx, machine.rt());
        EXPECT_EQ(ctx.gpr[2].u64[1], 0u) << "the upper half of $v0 must be 0";
        return ctx.gpr[2].s64[0];
    }

    TempDir host;
    PS2Runtime::IoPaths saved;
    guest_kit::GuestMachine machine;
    R5900Context ctx{};
};

}  // namespace fileio_test
