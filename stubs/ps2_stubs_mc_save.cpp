// The game-side save library: its window and file steps succeed at once with fixed answers, five
// calls keep a file-select cursor, and one measures a string. Also the memory-card debug snapshot,
// through which the IOP's memory-card service reads the result of the call it just ran.
#include <algorithm>
#include <atomic>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace {

// Set on "GameThread"; the snapshot may read it from another thread.
std::atomic<int32_t> g_cvMcFileCursor{0};

// The cursor has 17 values, -1 to 15, so a reader has to expect -1 as well as a list index.
int32_t clampCursor(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, -1, 15)); }

}  // namespace

// Expands to a complete handler that ignores its arguments and sets the return register. The macro
// is undefined after the list, so new fixed answers belong inside it.
#define PS2_MC_FIXED(name, value) \
    void name(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, value); }

PS2_MC_FIXED(mcCheckReadStartConfigFile, 1)
PS2_MC_FIXED(mcCheckReadStartSaveFile, 1)
PS2_MC_FIXED(mcCheckWriteStartConfigFile, 1)
PS2_MC_FIXED(mcCheckWriteStartSaveFile, 1)
PS2_MC_FIXED(mcCreateConfigInit, 1)
PS2_MC_FIXED(mcCreateFileSelectWindow, 1)
PS2_MC_FIXED(mcCreateIconInit, 1)
PS2_MC_FIXED(mcCreateSaveFileInit, 1)
PS2_MC_FIXED(mcNewCreateConfigFile, 1)
PS2_MC_FIXED(mcNewCreateIcon, 1)
PS2_MC_FIXED(mcNewCreateSaveFile, 1)
PS2_MC_FIXED(mcReadIconData, 1)
PS2_MC_FIXED(mcReadStartConfigFile, 1)
PS2_MC_FIXED(mcReadStartSaveFile, 1)
PS2_MC_FIXED(mcSelectSaveFileCheck, 1)
PS2_MC_FIXED(mcWriteIconData, 1)
PS2_MC_FIXED(mcWriteStartConfigFile, 1)
PS2_MC_FIXED(mcWriteStartSaveFile, 1)
PS2_MC_FIXED(mcCallMessageTypeSe, 0)
PS2_MC_FIXED(mcDispFileName, 0)
PS2_MC_FIXED(mcDispFileNumber, 0)
PS2_MC_FIXED(mcDisplayFileSelectWindow, 0)
PS2_MC_FIXED(mcDisplaySelectFileInfo, 0)
PS2_MC_FIXED(mcDisplaySelectFileInfoMesCount, 0)
PS2_MC_FIXED(mcDispWindowCurSol, 0)
PS2_MC_FIXED(mcDispWindowFoundtion, 0)
PS2_MC_FIXED(mceGetInfoApdx, 0)
PS2_MC_FIXED(mceIntrReadFixAlign, 0)
PS2_MC_FIXED(mceStorePwd, 0)
PS2_MC_FIXED(mcGetPortSelectDirInfo, 0)
PS2_MC_FIXED(mcSetStringSaveFile, 0)
PS2_MC_FIXED(mcSetTyepWriteMode, 0)
PS2_MC_FIXED(mcGetConfigCapacitySize, 52)
PS2_MC_FIXED(mcGetFreeCapacitySize, 103)
PS2_MC_FIXED(mcGetIconCapacitySize, 964)
PS2_MC_FIXED(mcGetIconFileCapacitySize, 46072)
PS2_MC_FIXED(mcGetSaveFileCapacitySize, 2104)

#undef PS2_MC_FIXED

void mcSelectFileInfoInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Same reset as mcSetFileSelectWindowCursolInit below, but this one answers 1 and that one 0.
    g_cvMcFileCursor = 0;
    setReturnS32(ctx, 1);
}

void mcSetFileSelectWindowCursolInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_cvMcFileCursor = 0;
    setReturnS32(ctx, 0);
}

void mcSetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // The position is the second argument; the first is ignored. Out-of-range values are pulled to
    // the nearest end, so 20 becomes 15 and -5 becomes -1.
    g_cvMcFileCursor = clampCursor(argS32(ctx, 1));
    setReturnS32(ctx, 0);
}

void mcMoveFileSelectWindowCursor(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // The sum is formed unsigned because signed overflow is undefined. From cursor 0, an argument
    // of 0xFFFFFFFF gives -1, which is kept; from cursor 15, a step of 1 gives 16, clamped back to
    // 15. The load and the later store are separate steps, so this relies on a single writing
    // thread.
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(g_cvMcFileCursor.load()) + argU32(ctx, 1));
    g_cvMcFileCursor = clampCursor(sum);
    setReturnS32(ctx, 0);
}

void mcGetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, g_cvMcFileCursor.load()); }

void mcGetStringEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t start = argU32(ctx, 0);
    // A null string has no end to point at and yields 0.
    if (start == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    uint32_t length = 0;
    // The 64-bit counter lets the loop stop after address 0xFFFFFFFF; a 32-bit one would wrap to 0
    // and go on. Without a terminator the scan gives up after 1024 bytes.
    for (uint64_t a = start; length < 1024 && a <= 0xFFFFFFFFull; ++a) {
        uint8_t byte = 0;
        if (const uint8_t* p = getMemPtr(rdram, static_cast<uint32_t>(a))) {
            byte = *p;
        } else {
            // Addresses without a host pointer are read through the memory model. If there is no
            // runtime, or the read throws, the string is taken to end at this byte.
            if (runtime == nullptr) break;
            try {
                byte = runtime->memory().read8(static_cast<uint32_t>(a));
            } catch (...) {
                break;
            }
        }
        if (byte == 0) break;
        ++length;
    }
    // The result is the address of the terminator, not the length: "ABC" at 0x100000 gives
    // 0x100003, and an empty string gives its own start.
    setReturnAddress(ctx, start + length);
}

MemoryCardDebugSnapshot getMemoryCardDebugSnapshot() {
    // The lock keeps the last command, its result and the file table consistent with one another.
    // The cursor is atomic and lies outside that lock.
    std::lock_guard<std::mutex> lock(mc::stateMutex());
    const mc::McState& s = mc::state();
    MemoryCardDebugSnapshot snapshot;
    snapshot.nextFd = s.nextFd;
    snapshot.lastCmd = s.lastCmd;
    snapshot.lastResult = s.lastResult;
    snapshot.fileCursor = g_cvMcFileCursor.load();
    for (int32_t port = 0; port < 2; ++port) {
        snapshot.ports[port] = {port, s.ports[port].cwd, s.ports[port].formatted, mc::getMcRootPath(port)};
    }
    // Descriptor, port and path are copied but not the stream, so the snapshot gives its reader no
    // handle that a close could invalidate.
    for (const auto& [fd, file] : s.files) snapshot.openFiles.push_back({fd, file.port, file.hostPath});
    // Sorting by descriptor makes the list independent of the table's own order.
    std::sort(snapshot.openFiles.begin(), snapshot.openFiles.end(),
              [](const MemoryCardDebugOpenFile& a, const MemoryCardDebugOpenFile& b) { return a.fd < b.fd; });
    return snapshot;
}

}  // namespace ps2_stubs
