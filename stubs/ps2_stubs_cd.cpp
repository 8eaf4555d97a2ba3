// The disc library calls: fixed answers for a drive that is always ready, file searches and sector
// reads through the file layer (stubs/ps2_cd_files.h), the CD callback, clock and position records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "kernel/ps2_memory_patches.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_cd_files.h"
#include "stubs/ps2_cd_library.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

// Counts the sectors sceCdRead is asked for. The requested count is added once per call with a
// nonzero count, even when the read fails or is recovered with another argument order.
std::atomic<uint64_t> g_cdSectorsRead{0};

namespace cd {

// One object shared by the file search, plain reads, streaming and the callback code. It is built
// on first use, and callers keep the returned reference to change the state in place.
CdLibraryState& libraryState() {
    static CdLibraryState state;
    return state;
}

// Holds the timing counters of the streaming calls, with the same lifetime and sharing as
// libraryState.
CdStreamTiming& streamTiming() {
    static CdStreamTiming timing;
    return timing;
}

// Queues the guest's callback on the scheduler instead of running it here, so the calling stub
// finishes its own work first. It returns quietly when no callback is set, when no function is
// known at that address, or when there is no runtime or scheduler. sceCdRead passes command 1 and
// sceCdSeek passes 4.
void notifyCdCallback(PS2Runtime* runtime, uint32_t command) {
    const CdLibraryState& state = libraryState();
    if (state.callback == 0 || runtime == nullptr || !runtime->hasFunction(state.callback)) return;
    EeScheduler* scheduler = runtime->eeScheduler();
    if (scheduler == nullptr) return;
    GuestInvocation invocation;
    invocation.kind = GuestInvocationKind::Callback;
    // The reset comes before the register writes below, which would otherwise be lost to it.
    ps2ResetContextDefault(invocation.context);
    invocation.context.pc = state.callback;
    // Register 4 is the first argument. Going through int32_t sign-extends the value to 64 bits,
    // which is how the EE holds 32-bit values in its registers.
    invocation.context.gpr[4].s64[0] = static_cast<int32_t>(command);
    // The callback gets the global pointer saved when it was registered, because guest code
    // reaches its small data through that register.
    invocation.context.gpr[28].s64[0] = state.callbackGp;
    scheduler->queueInvocation(std::move(invocation));
}

// Assigns fresh values over the existing objects, so references taken earlier from libraryState
// and streamTiming stay valid.
void resetCdLibraryForTesting() {
    libraryState() = CdLibraryState{};
    streamTiming() = CdStreamTiming{};
    g_cdSectorsRead.store(0);
}

}  // namespace cd

namespace {

constexpr uint32_t kSector = 2048;
// Upper bound on the bytes taken from guest memory when a path has no terminator.
constexpr uint32_t kMaxRawPath = 260;

// Sends one line to both stdout and the runtime log. The flush keeps the line visible if the
// process ends abruptly soon after.
void logOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    ps2_log::append_runtime_log_text(text);
}

// Gives lowercase digits with no prefix, so callers write the 0x themselves. The longest result is
// 16 digits plus the terminator, which fits the 24 bytes.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Packs two decimal digits into one byte, wrapping values outside 0 to 99. For example 59 gives
// 0x59, 124 becomes 24 and gives 0x24, and -1 becomes 99 and gives 0x99.
uint8_t bcd(int value) {
    value %= 100;
    if (value < 0) value += 100;
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// Copies a guest string up to its zero byte, the first address that does not resolve, or
// kMaxRawPath bytes. Address 0 gives an empty string, which sceCdSearchFile treats as a missing
// path.
std::string readRawPath(uint8_t* rdram, uint32_t address) {
    std::string out;
    if (address == 0) return out;
    // The counter is 64 bits wide so that a string at the very top of the address space ends the
    // loop instead of wrapping to address 0.
    for (uint64_t a = address; out.size() < kMaxRawPath && a <= 0xFFFFFFFFull; ++a) {
        const uint8_t* p = getMemPtr(rdram, static_cast<uint32_t>(a));
        if (p == nullptr || *p == 0) break;
        out.push_back(static_cast<char>(*p));
    }
    return out;
}

// The destination of a read: main memory at the buffer modulo 32 MiB, cut at the end of main memory.
struct ReadTarget {
    uint8_t* data = nullptr;
    size_t bytes = 0;
};
// Works out where a read lands and how many bytes fit. Two sectors aimed at the last 2048 bytes of
// main memory want 4096 bytes but get 2048. The product is taken in 64 bits because a large sector
// count times 2048 does not fit in 32. A null rdram gives a null data pointer, which callers must
// test.
ReadTarget readTarget(uint8_t* rdram, uint32_t buffer, uint32_t sectors) {
    if (rdram == nullptr) return {};
    const uint32_t offset = buffer & kPs2MainMemoryMask;
    const uint64_t want = static_cast<uint64_t>(sectors) * kSector;
    return {rdram + offset, static_cast<size_t>(std::min<uint64_t>(want, kPs2MainMemorySize - offset))};
}

// Reads sectors into guest memory and reports success. Null guest memory sets the last error to -1
// here; otherwise the result and any error come from readCdSectors.
bool readInto(uint8_t* rdram, uint32_t lbn, uint32_t sectors, uint32_t buffer) {
    const ReadTarget target = readTarget(rdram, buffer, sectors);
    if (target.data == nullptr) {
        cd::setLastCdError(-1);
        return false;
    }
    return cd::readCdSectors(lbn, sectors, target.data, target.bytes);
}

// False as well when the image size cannot be obtained, so without an image only the file entries
// can make a sector known.
bool lbnInImage(uint32_t lbn) {
    uint64_t total = 0;
    return cd::tryGetCdImageTotalSectors(total) && lbn < total;
}

// Tells whether a sector number is plausible, meaning it belongs to a file entry or lies inside
// the image. sceCdRead relies on it to separate a bad argument from a read that failed on a real
// sector.
bool lbnKnown(uint32_t lbn) { return cd::findCdEntryByLbn(lbn, false).entry != nullptr || lbnInImage(lbn); }

// The variable is read once, on the first call, so later changes to it have no effect. An unset or
// empty value, or one starting with 0, leaves tracing off.
bool traceReadsOn() {
    static const bool on = [] {
        const auto value = kivo::env::get("KIVO_TRACE_IO");
        return value && !value->empty() && (*value)[0] != '0';
    }();
    return on;
}

}  // namespace

// ---- fixed answers ----

void sceCdSync(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceCdSyncS(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceCdNcmdDiskReady(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 2); }
// 0x14 is the library's code for a PlayStation 2 DVD.
void sceCdGetDiskType(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x14); }
void sceCdBreak(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdPause(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdStandby(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdStop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdStream(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdApplyNCmd(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdInitEeCB(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdChangeThreadPriority(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceCdPOffCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceCdDelayThread(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
// Reports 0 until sceCdInit has run and 6 afterwards, whatever reads are in progress.
void sceCdStatus(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, cd::libraryState().initialized ? 6 : 0); }
void sceCdGetError(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, cd::lastCdError()); }
// The position is shared by plain and streamed reads: the sector after the last one transferred,
// or the first sector of a file just found by sceCdSearchFile.
void sceCdGetReadPos(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, static_cast<int32_t>(cd::libraryState().streamingLbn));
}

// The mode is stored for the debug snapshot; the read calls here do not consult it.
void sceCdMmode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    cd::libraryState().mode = argU32(ctx, 0);
    setReturnS32(ctx, 1);
}

void sceCdTrayReq(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 1), 4)) std::memset(out, 0, 4);
    setReturnS32(ctx, 1);
}

// Gives the guest an all-zero table of 1024 bytes. The call answers 1 even if the address does not
// resolve.
void sceCdGetToc(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 0), 1024)) std::memset(out, 0, 1024);
    setReturnS32(ctx, 1);
}

PS2_DEFINE_REPORTING_STUB(sceCdRI)
PS2_DEFINE_REPORTING_STUB(sceCdRM)

// ---- calls with behaviour ----

void sceCdInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Only the flag, the last error and the stream timing are touched, so a registered callback,
    // the mode and the current position survive a second init.
    cd::libraryState().initialized = true;
    cd::setLastCdError(0);
    cd::streamTiming() = cd::CdStreamTiming{};
    setReturnS32(ctx, 1);
}

// Registers a callback and returns the one it replaces, so the guest can restore it later. Passing
// 0 turns notifications off, because notifyCdCallback returns early on a zero address.
void sceCdCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    cd::CdLibraryState& state = cd::libraryState();
    const uint32_t previous = state.callback;
    state.callback = argU32(ctx, 0);
    state.callbackGp = static_cast<int32_t>(ctx->gpr[28].u32[0]);
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

// Looks a path up, writes a 32-byte file record for the guest and sets the streaming range to that
// file. Failures return 0 and write nothing to the record. The static counters only thin out the
// log, since a game may repeat the same search many times.
void sceCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    static uint32_t traceCount = 0;
    static uint32_t emptyPathCount = 0;
    static uint32_t emptyNormalizedCount = 0;
    static uint32_t samePathFailCount = 0;
    static std::string lastFailedPath;

    const uint32_t fileAddress = argU32(ctx, 0);
    const uint32_t pathAddress = argU32(ctx, 1);
    const std::string raw = readRawPath(rdram, pathAddress);
    const std::string normal = cd::normalizeCdPathNoPrefix(raw);

    // Logs the first 128 calls, then those where the count is a multiple of 512. The flag is fixed
    // before the count goes up, so the success line further down appears for the same calls as
    // this one.
    const bool traced = traceCount <= 127 || traceCount % 512 == 0;
    if (traced) {
        logOut("[sceCdSearchFile] pc=0x" + hex(ctx->pc) + " ra=0x" + hex(ctx->gpr[31].u32[0]) + " file=0x" +
               hex(fileAddress) + " pathAddr=0x" + hex(pathAddress) + " path=\"" + sanitizeForLog(raw) + "\"");
    }
    ++traceCount;

    // An empty path is reported with the 16 bytes found at its address, which helps to tell a bad
    // pointer from a string not yet filled in.
    if (raw.empty()) {
        if (emptyPathCount <= 63 || emptyPathCount % 512 == 0) {
            std::ostringstream line;
            line << "[sceCdSearchFile] empty path at 0x" << std::hex << pathAddress << " preview=";
            for (uint32_t i = 0; i < 16; ++i) {
                const uint8_t* p = getMemPtr(rdram, pathAddress + i);
                char byte[4];
                // A byte that does not resolve prints as 00, the same as a real zero.
                std::snprintf(byte, sizeof(byte), "%02x", p ? *p : 0);
                line << (i ? " " : "") << byte;
            }
            line << " ra=0x" << ctx->gpr[31].u32[0];
            std::fprintf(stderr, "%s\n", line.str().c_str());
        }
        ++emptyPathCount;
        cd::setLastCdError(-1);
        setReturnS32(ctx, 0);
        return;
    }
    // Here the guest passed some text, but nothing is left of it after normalising, so there is no
    // file name to look up.
    if (normal.empty()) {
        if (emptyNormalizedCount <= 63 || emptyNormalizedCount % 512 == 0) {
            std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                         sanitizeForLog(raw).c_str(), cd::getCdRootPath().c_str());
        }
        ++emptyNormalizedCount;
        cd::setLastCdError(-1);
        setReturnS32(ctx, 0);
        return;
    }

    cd::CdFileEntry entry;
    if (!cd::lookupCdFile(raw, entry)) {
        // Counts failures in a row for one path: the first 16 are printed, then each 512th. A
        // different failing path restarts the count at 1, so its first failure shows.
        if (raw != lastFailedPath) {
            lastFailedPath = raw;
            samePathFailCount = 1;
        } else {
            ++samePathFailCount;
        }
        if (samePathFailCount <= 16 || samePathFailCount % 512 == 0) {
            std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n", sanitizeForLog(raw).c_str(),
                         cd::getCdRootPath().c_str(), samePathFailCount);
        }
        // No error is set in this branch, so the last error stays as lookupCdFile left it.
        setReturnS32(ctx, 0);
        return;
    }

    // Record layout: start sector at 0, size in bytes at 4, name at 8 and eight further bytes at
    // 24. Zero filling terminates the name and leaves those last bytes 0.
    uint8_t record[32] = {};
    std::memcpy(record, &entry.lbn, 4);
    std::memcpy(record + 4, &entry.sizeBytes, 4);
    const size_t slash = normal.rfind('/');
    const std::string leaf = slash == std::string::npos ? normal : normal.substr(slash + 1);
    // At most 15 characters are copied, so byte 23 stays zero and ends the name even when the leaf
    // is longer.
    std::memcpy(record + 8, leaf.data(), std::min<size_t>(leaf.size(), 15));
    // The address is resolved before the library state changes, so a bad record pointer leaves the
    // current streaming range alone.
    uint8_t* out = resolveGuestRange(rdram, fileAddress, sizeof(record));
    if (out == nullptr) {
        cd::setLastCdError(-1);
        setReturnS32(ctx, 0);
        return;
    }
    std::memcpy(out, record, sizeof(record));
    cd::CdLibraryState& state = cd::libraryState();
    state.streamingLbn = entry.lbn;
    // The end is exclusive: a file at sector 1000 with 8 sectors ends at 1008.
    state.streamingEndLbn = entry.lbn + entry.sectors;
    if (traced) {
        logOut("[sceCdSearchFile:ok] path=\"" + sanitizeForLog(raw) + "\" lsn=0x" + hex(entry.lbn) + " size=0x" +
               hex(entry.sizeBytes) + " sectors=0x" + hex(entry.sectors));
    }
    setReturnS32(ctx, 1);
}

void sceCdLayerSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdSearchFile(rdram, ctx, runtime); }

// Reads synchronously: the data is in guest memory before the call returns, and the callback is
// queued last. A count of zero succeeds without touching the disc and still notifies. A failed
// read returns 0 and queues no callback.
void sceCdRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t unresolvedLogCount = 0;
    static uint32_t recoverLogCount = 0;
    const uint32_t a0 = argU32(ctx, 0), a1 = argU32(ctx, 1), a2 = argU32(ctx, 2);
    uint32_t lbn = a0, sectors = a1, buffer = a2;

    bool ok = sectors == 0;
    if (!ok) {
        ok = readInto(rdram, lbn, sectors, buffer);
        g_cdSectorsRead.fetch_add(sectors, std::memory_order_relaxed);
        // Other argument orders are tried only if the requested sector is unknown, so an error on
        // a real sector stays an error. With a0=0x100000, a1=4 and a2=1000, the first candidate
        // reads 4 sectors from 1000 into 0x100000, provided sector 1000 is known.
        if (!ok && !lbnKnown(lbn)) {
            struct Candidate {
                uint32_t lbn, sectors, buffer;
                const char* label;
            };
            const Candidate candidates[] = {
                {a2, a1, a0, "a2/a1/a0"}, {a0, a2, a1, "a0/a2/a1"}, {a1, a0, a2, "a1/a0/a2"},
                {a1, a2, a0, "a1/a2/a0"}, {a2, a0, a1, "a2/a0/a1"},
            };
            for (const Candidate& c : candidates) {
                // 0x4000 sectors are 32 MiB, the whole of main memory. The limit keeps a buffer
                // address from being accepted as a sector count.
                if (c.sectors > 0x4000 || !lbnKnown(c.lbn)) continue;
                if (c.sectors != 0 && !readInto(rdram, c.lbn, c.sectors, c.buffer)) continue;
                // The accepted order replaces the original values, because the trace line and the
                // position update below must describe the read that took place.
                lbn = c.lbn;
                sectors = c.sectors;
                buffer = c.buffer;
                ok = true;
                if (recoverLogCount <= 15) {
                    logOut(std::string("[sceCdRead] recovered with alternate args ") + c.label + " (pc=0x" + hex(ctx->pc) +
                           " ra=0x" + hex(ctx->gpr[31].u32[0]) + " a0=0x" + hex(a0) + " a1=0x" + hex(a1) + " a2=0x" +
                           hex(a2) + ")");
                    ++recoverLogCount;
                }
                break;
            }
        }
        if (!ok) {
            // The requested buffer is cleared, up to the end of main memory, so the guest does not
            // take old contents for disc data.
            const ReadTarget target = readTarget(rdram, a2, a1);
            if (target.data != nullptr) std::memset(target.data, 0, target.bytes);
            if (unresolvedLogCount <= 31) {
                std::fprintf(stderr, "[sceCdRead] unresolved request pc=0x%x ra=0x%x a0=0x%x a1=0x%x a2=0x%x\n", ctx->pc,
                             ctx->gpr[31].u32[0], a0, a1, a2);
                ++unresolvedLogCount;
            }
        }
    }

    if (traceReadsOn()) {
        const cd::CdEntryRef owner = cd::findCdEntryByLbn(lbn, false);
        std::string file = "?";
        uint64_t offset = 0;
        if (owner.entry != nullptr) {
            file = owner.entry->hostPath.empty() ? std::string() : owner.entry->hostPath.filename().string();
            // Byte offset within the owning file: sector 1010 in a file that starts at 1000 gives
            // 10 * 2048 = 20480, logged as 0x5000.
            offset = static_cast<uint64_t>(lbn - owner.entry->lbn) * kSector;
        }
        logOut("[sceCdRead] lbn=0x" + hex(lbn) + " sectors=0x" + hex(sectors) + " buf=0x" + hex(buffer) + " file=" +
               file + "+0x" + hex(offset) + " ok=" + (ok ? "1" : "0") + " ra=0x" + hex(ctx->gpr[31].u32[0]));
    }
    if (!ok) {
        setReturnS32(ctx, 0);
        return;
    }
    cd::libraryState().streamingLbn = lbn + sectors;
    // Patches are applied once the sectors are in memory and before the callback is queued, so the
    // callback does not start on data that has yet to be patched.
    kivoApplyMemoryPatches(rdram);
    setReturnS32(ctx, 1);
    cd::notifyCdCallback(runtime, 1);
}

void sceCdReadIOPm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdRead(rdram, ctx, runtime); }

// Walks up to 64 entries of 16 bytes, using the first three words as sector, count and buffer.
// Sector 0xFFFFFFFF or a count of 0 ends the list. A failing entry returns 0, but the entries
// before it stay loaded and the position stays advanced. It calls readInto directly, so other
// argument orders are not tried and g_cdSectorsRead does not change.
void sceCdReadChain(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t chain = argU32(ctx, 0);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint8_t* entry = resolveGuestRange(rdram, chain + i * 16, 16);
        if (entry == nullptr) {
            setReturnS32(ctx, 0);
            return;
        }
        uint32_t lbn, sectors, buffer;
        std::memcpy(&lbn, entry, 4);
        std::memcpy(&sectors, entry + 4, 4);
        std::memcpy(&buffer, entry + 8, 4);
        if (lbn == 0xFFFFFFFFu || sectors == 0) break;
        if (!readInto(rdram, lbn, sectors, buffer)) {
            setReturnS32(ctx, 0);
            return;
        }
        cd::libraryState().streamingLbn = lbn + sectors;
    }
    setReturnS32(ctx, 1);
}

// Writes the dual-layer flag to the first address and the start of the second layer to the second.
// The start is forced to 0 when no image path is set. An address that does not resolve is skipped
// and the call still returns 1.
void sceCdReadDvdDualInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint32_t start = 0;
    const bool dual = cd::getCdImageLayer1Start(start);
    if (cd::getCdImagePath().empty()) start = 0;
    const uint32_t flag = dual ? 1 : 0;
    if (uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 0), 4)) std::memcpy(out, &flag, 4);
    if (uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 1), 4)) std::memcpy(out, &start, 4);
    setReturnS32(ctx, 1);
}

// Fills the 8-byte clock record from the host's local time, in BCD: second, minute and hour at
// bytes 1 to 3, day, month and year at 5 to 7.
void sceCdReadClock(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 0), 8);
    if (out == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0, hence the +1. tm_year counts from 1900 and bcd keeps its last two
    // digits, so 124 is stored as 0x24.
    const uint8_t record[8] = {0, bcd(local.tm_sec), bcd(local.tm_min), bcd(local.tm_hour),
                               0, bcd(local.tm_mday), bcd(local.tm_mon + 1), bcd(local.tm_year)};
    std::memcpy(out, record, sizeof(record));
    setReturnS32(ctx, 1);
}

// Converts a sector number to minute, second and frame in BCD, with 75 frames per second and 4500
// per minute. The added 150 is the two-second offset of disc addressing. Sector 10000 becomes
// 10150, which is 2 minutes, 15 seconds and 25 frames, stored as 02 15 25.
void sceCdIntToPos(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 1), 4);
    if (out == nullptr) {
        setReturnS32(ctx, 0);
        return;
    }
    const uint32_t x = argU32(ctx, 0) + 150;
    out[0] = bcd(static_cast<int>((x / 4500) % 100));
    out[1] = bcd(static_cast<int>((x % 4500) / 75));
    out[2] = bcd(static_cast<int>(x % 75));
    out[3] = 0;
    setReturnS32(ctx, 1);
}

// Inverse of sceCdIntToPos: 02 15 25 gives 9000 + 1125 + 25 - 150 = 10000. Only three bytes are
// read. Positions before 00 02 00 come out negative, so 00 01 74 also gives -1, the value returned
// for an address that does not resolve.
void sceCdPosToInt(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint8_t* in = resolveGuestRange(rdram, argU32(ctx, 0), 3);
    if (in == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    auto decode = [](uint8_t b) { return static_cast<int32_t>((b >> 4) * 10 + (b & 0x0F)); };
    setReturnS32(ctx, decode(in[0]) * 4500 + decode(in[1]) * 75 + decode(in[2]) - 150);
}

// Gathers library state and file table details into one value for debug display. The table is
// fetched once, so its fields and the file list come from the same snapshot.
CdDebugSnapshot getCdDebugSnapshot() {
    const cd::CdLibraryState& state = cd::libraryState();
    const cd::CdFileTableSnapshot files = cd::cdFileTableSnapshot();
    CdDebugSnapshot s;
    s.initialized = state.initialized;
    s.lastError = cd::lastCdError();
    s.mediaMode = state.mode;
    s.readPosition = state.streamingLbn;
    s.endLbn = state.streamingEndLbn;
    s.nextPseudoLbn = files.nextPseudoLbn;
    s.imageSizeBytes = files.imageSizeBytes;
    s.imageSizeValid = files.imageSizeValid;
    s.discRoot = cd::getCdRootPath();
    s.imagePath = cd::getCdImagePath();
    s.imageSizePath = files.imageSizePath;
    s.leafIndexRoot = files.leafIndexRoot;
    s.leafIndexBuilt = files.leafIndexBuilt;
    s.leafIndexEntries = files.leafIndexEntries;
    s.loosePathIndexEntries = files.loosePathIndexEntries;
    for (const auto& [key, entry] : files.files) {
        s.files.push_back({key, entry.hostPath, entry.sizeBytes, entry.lbn, entry.sectors});
    }
    // Sorted by start sector so the list follows the disc layout. Entries with the same start
    // sector may come out in either order.
    std::sort(s.files.begin(), s.files.end(), [](const CdDebugFileEntry& a, const CdDebugFileEntry& b) { return a.lbn < b.lbn; });
    return s;
}

}  // namespace ps2_stubs
