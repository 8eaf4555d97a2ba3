/*
 * Checks that a GS memory mapping shows one block of bytes four times over, leaves no name in
 * /dev/shm, and is undone when a step of its setup fails. Two probes read the process state, one
 * counting entries in /proc/self/fd and one searching /dev/shm, and the tests call them around
 * allocation. Only one mapping can be open at a time, so a test must free its own before the next
 * allocation can succeed.
 */
#include "GS/GS.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        // The count also takes in ".", ".." and the descriptor opendir itself holds. These are the
        // same on every call, so only the difference between two counts has meaning.
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

bool ShmHasGsName() {
    bool found = false;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            found |= std::string(e->d_name).find("GS.mem") != std::string::npos;
        closedir(d);
    }
    return found;
}

TEST(GSWrappedMemory, MirrorsShowTheSameBytesAndLeaveNoName) {
    u8* p = static_cast<u8*>(GSAllocateWrappedMemory(4u << 20, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(ShmHasGsName());
    p[0] = 0x5A;
    p[(4u << 20) - 1] = 0xA5;
    // The last pass, i = 3, reads offsets 12 MiB and 16 MiB - 1, the very end of the mapping.
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(p[i * (4u << 20)], 0x5A);
        EXPECT_EQ(p[(i + 1) * (4u << 20) - 1], 0xA5);
    }
    // A second mapping while the first is open is refused, not aliased.
    testing::internal::CaptureStderr();
    EXPECT_EQ(GSAllocateWrappedMemory(4u << 20, 4), nullptr);
    testing::internal::GetCapturedStderr();
    GSFreeWrappedMemory(p, 4u << 20, 4);
    // Nothing open: freeing again does nothing.
    GSFreeWrappedMemory(p, 4u << 20, 4);
}

TEST(GSWrappedMemory, EveryFailingStepReturnsNullWithItsLineAndLeavesNothingOpen) {
    const struct {
        int step;
        const char* line;
    } cases[] = {
        {1, "Failed to open GS.mem due to"},
        {2, "Failed to reserve memory due to"},
        {3, "Failed to map memory due to"},
        {4, "Fail to mmap contiguous segment"},
    };
    for (const auto& c : cases) {
        const int before = OpenDescriptors();
        GSWrappedMemoryFailStepForTesting(c.step);
        testing::internal::CaptureStderr();
        void* p = GSAllocateWrappedMemory(4u << 20, 4);
        const std::string err = testing::internal::GetCapturedStderr();
        // Step 0 turns the forced failure off again, which the allocation of q below relies on.
        GSWrappedMemoryFailStepForTesting(0);
        EXPECT_EQ(p, nullptr) << c.step;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(OpenDescriptors(), before) << c.step;
        // The failure left no descriptor behind: the next mapping succeeds.
        void* q = GSAllocateWrappedMemory(4u << 20, 4);
        ASSERT_NE(q, nullptr) << c.step;
        GSFreeWrappedMemory(q, 4u << 20, 4);
    }
}

}  // namespace
