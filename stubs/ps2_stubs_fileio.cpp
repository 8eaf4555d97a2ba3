// The file functions of the C library and the SDK. Most forward unchanged to the kernel's file calls;
// the device and file-system calls the runtime has nothing to do for answer as the console's would
// when nothing is wrong, and say so once per distinct call.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>

#include "kernel/ps2_syscalls_fileio.h"
#include "runtime/ps2_log.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kDevctlDiskReady = 0x4325u;

std::string hexString(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

void warnOnce(const std::string& name, const std::string& detail) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(name + detail).second) return;
    std::cerr << "[fileio] " << name << " " << detail << " (HLE no-op)" << std::endl;
}

// The path a no-op call names, for its report; empty when it cannot be read whole.
std::string pathText(uint8_t* rdram, uint32_t address) {
    std::size_t length = 0;
    const char* text = resolveGuestString(rdram, address, length);
    return text ? std::string(text, length) : std::string();
}

// A 32-bit zero (or other word) at a guest address; false when the four bytes do not map.
bool storeWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    uint8_t* target = resolveGuestRange(rdram, address, 4);
    if (target == nullptr) return false;
    std::memcpy(target, &value, 4);
    return true;
}

void zeroStatRecord(uint8_t* rdram, R5900Context* ctx) {
    uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 1), 128);
    if (record == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    std::memset(record, 0, 128);
    setReturnS32(ctx, 0);
}

void pathNoOp(const char* name, uint8_t* rdram, R5900Context* ctx) {
    warnOnce(name, pathText(rdram, argU32(ctx, 0)));
    setReturnS32(ctx, 0);
}

}  // namespace

void open(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void read(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void write(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void close(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void lseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }
void sceOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioOpen(rdram, ctx, runtime); }
void sceRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioRead(rdram, ctx, runtime); }
void sceWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioWrite(rdram, ctx, runtime); }
void sceClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioClose(rdram, ctx, runtime); }
void sceLseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioLseek(rdram, ctx, runtime); }
void sceMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::fioMkdir(rdram, ctx, runtime); }
void sceGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceFioGetstat(rdram, ctx, runtime);
}
void sceDopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::sceFioDopen(rdram, ctx, runtime); }
void sceDread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::sceFioDread(rdram, ctx, runtime); }
void sceDclose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::sceFioDclose(rdram, ctx, runtime);
}

// The C library's status calls only need a cleared record to go on; the file is not looked at.
void stat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }
void fstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { zeroStatRecord(rdram, ctx); }

// Command 1 asks for a word the game only tests for 0 (no pending asynchronous operation).
void sceIoctl(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t argument = argU32(ctx, 2);
    if (argU32(ctx, 1) == 1 && argument != 0 && !storeWord(rdram, argument, 0)) {
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void sceIoctl2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    warnOnce("sceIoctl2", "cmd=0x" + hexString(argU32(ctx, 1)));
    setReturnS32(ctx, 0);
}

void sceDevctl(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string path = pathText(rdram, argU32(ctx, 0));
    const uint32_t command = argU32(ctx, 1);
    const uint32_t output = argU32(ctx, 4);
    const bool wantsWord = output != 0 && argU32(ctx, 5) > 3;
    if (path.size() < 5 || path.compare(0, 5, "cdrom") != 0) {
        warnOnce("sceDevctl", path + " cmd=0x" + hexString(command));
        setReturnS32(ctx, -1);
        return;
    }
    uint32_t word = 0;
    if (command == kDevctlDiskReady) {
        sceCdDiskReady(rdram, ctx, runtime);
        word = ctx->gpr[2].u32[0];
    } else {
        warnOnce("sceDevctl", path + " cmd=0x" + hexString(command));
    }
    // An output that does not map is refused rather than written at some other guest address.
    setReturnS32(ctx, wantsWord && !storeWord(rdram, output, word) ? -1 : 0);
}

void sceChstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pathNoOp("sceChstat", rdram, ctx); }
void sceRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pathNoOp("sceRename", rdram, ctx); }
void sceFormat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pathNoOp("sceFormat", rdram, ctx); }
void sceSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pathNoOp("sceSync", rdram, ctx); }
void sceMount(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { pathNoOp("sceMount", rdram, ctx); }

void sceFsInit(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceFsReset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void cvFsSetDefDev(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static uint32_t logCount = 0;
    if (logCount < 8) {
        ++logCount;
        const std::string text = "ps2_stub cvFsSetDefDev";
        std::cout << text << std::flush;
        ps2_log::append_runtime_log_text(text);
    }
    setReturnS32(ctx, 0);
}

// The disc is always there: the image (or the folder) behind cdrom0: does not go away.
void sceCdDiskReady(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 2); }

PS2_STUBS_FILEIO_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
