#include "GS/GS.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int s_shm_fd = -1;
int s_fail_step = 0;

// An anonymous memory file: no name in /dev/shm that a second copy of the program, or a leftover from
// a crashed one, could collide with, and nothing to unlink.
int CreateMemoryFile() {
    if (s_fail_step == 1) {
        errno = EMFILE;
        return -1;
    }
    return memfd_create("GS.mem", MFD_CLOEXEC);
}

int SizeMemoryFile(int fd, size_t bytes) {
    if (s_fail_step == 2) {
        errno = ENOSPC;
        return -1;
    }
    return ftruncate(fd, static_cast<off_t>(bytes));
}

void* MapMemoryFile(void* where, size_t bytes, int fd, int extra_flags, int step) {
    if (s_fail_step == step) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return mmap(where, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | extra_flags, fd, 0);
}
}  // namespace

void GSWrappedMemoryFailStepForTesting(int step) { s_fail_step = step; }

void* GSAllocateWrappedMemory(size_t size, size_t repeat) {
    if (size == 0 || repeat == 0 || s_shm_fd >= 0) {
        std::fprintf(stderr, "Failed to open %s due to %s\n", "GS.mem", std::strerror(EINVAL));
        return nullptr;
    }
    const int fd = CreateMemoryFile();
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open %s due to %s\n", "GS.mem", std::strerror(errno));
        return nullptr;
    }
    const size_t total = size * repeat;
    // Without the size the first touch of the memory would die of SIGBUS.
    if (SizeMemoryFile(fd, total) != 0) {
        std::fprintf(stderr, "Failed to reserve memory due to %s\n", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    void* base = MapMemoryFile(nullptr, total, fd, 0, 3);
    if (base == MAP_FAILED) {
        std::fprintf(stderr, "Failed to map memory due to %s\n", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // Each mirror replaces part of our own mapping; one that does not land exactly there would leave
    // overruns writing memory that the start of GS memory never sees.
    for (size_t i = 1; i < repeat; i++) {
        u8* want = static_cast<u8*>(base) + i * size;
        void* got = MapMemoryFile(want, size, fd, MAP_FIXED, 4);
        if (got != want) {
            std::fprintf(stderr, "Fail to mmap contiguous segment\n");
            if (got != MAP_FAILED)
                munmap(got, size);
            munmap(base, total);
            close(fd);
            return nullptr;
        }
    }
    s_shm_fd = fd;
    return base;
}

void GSFreeWrappedMemory(void* ptr, size_t size, size_t repeat) {
    if (s_shm_fd < 0)
        return;
    munmap(ptr, size * repeat);
    close(s_shm_fd);
    s_shm_fd = -1;
}
