// SIF DMA from the EE into IOP memory and the reverse copy of RPC extra data. Every transfer is done
// when the call returns; the IOP hears of it before and after the copy.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "iop/iop_types.h"
#include "iop/ps2_iop_host_adapter.h"
#include "kernel/ps2_kernel_objects.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Copies blocks between EE and IOP memory while the guest call is still running. sceSifSetDma logs
// the request, checks the whole descriptor list into a local array, then notifies the IOP, copies
// and notifies again for each block, and finally dispatches the DMAC handlers and returns a
// transfer id. sceSifGetOtherData moves one block the other way and fills in a guest record. Both
// use the range check and the EE copy helpers below. The mutex protects only the id counter; the
// log counters are outside it.
std::mutex g_sifDmaTransferMutex;
// Ids start at 1 because 0 is the result of a failed sceSifSetDma.
int32_t g_nextSifDmaTransferId = 1;

// A longer list is refused whole, not cut short; the local array in sceSifSetDma relies on this
// bound.
constexpr uint32_t kMaxDescriptors = 32;
// 32 MiB for one block; a block of exactly this size is still accepted.
constexpr uint32_t kMaxTransfer = 0x2000000u;

// Filled by a 16-byte memcpy from guest memory, so the order and width of the four words must stay
// as they are.
struct Descriptor {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t size = 0;
    uint32_t attribute = 0;
};

// Main memory with its mirrors, or the scratchpad at 0x70000000 while it exists; the 0xF0000000 mirror
// and every other address are refused.
bool canAccessEeRange(uint8_t* rdram, uint32_t address, uint32_t size) {
    if (rdram == nullptr) return false;
    // Must come before the next line, where address 0 with size 0 would wrap below zero.
    if (size == 0) return true;
    // Computed in 64 bits so that a range past the top is caught: 0xFFFFFFF0 with size 0x20 ends
    // at 0x10000000F instead of wrapping to 0xF.
    const uint64_t last = static_cast<uint64_t>(address) + size - 1;
    if (last > 0xFFFFFFFFull) return false;
    // Both ends must lie in the same window. A range from 0x1FFFFFF0 to 0x2000000F is refused
    // although each end alone would pass.
    auto within = [&](uint64_t low, uint64_t high) { return address >= low && last <= high; };
    if (within(0, 0x1FFFFFFF) || within(0x20000000u, 0x3FFFFFFFu) || within(0x80000000u, 0xBFFFFFFFu)) return true;
    return within(0x70000000u, 0x70003FFFu) && ps2ScratchpadHostPtrStorage() != nullptr;
}

// Copies size bytes through the EE address map: in one piece when they lie in one run of host
// memory, else byte by byte (a range across the 32 MiB mirror).
bool copyFromEe(uint8_t* rdram, uint32_t source, uint32_t size, uint8_t* out) {
    if (const uint8_t* run = resolveGuestRange(rdram, source, size)) {
        std::memcpy(out, run, size);
        return true;
    }
    // On failure part of out may already be filled, so callers must discard it.
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t* p = getMemPtr(rdram, source + i);
        if (p == nullptr) return false;
        out[i] = *p;
    }
    return true;
}

// The counterpart of copyFromEe. If a byte in the middle has no host address, the bytes before it
// stay changed in guest memory.
bool copyToEe(uint8_t* rdram, uint32_t destination, const uint8_t* bytes, uint32_t size) {
    if (uint8_t* run = resolveGuestRange(rdram, destination, size)) {
        std::memcpy(run, bytes, size);
        return true;
    }
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t* p = getMemPtr(rdram, destination + i);
        if (p == nullptr) return false;
        *p = bytes[i];
    }
    return true;
}

// The descriptor's 16 bytes as plain memory: never through the I/O path, whose reads have effects.
bool readDescriptor(uint8_t* rdram, uint32_t address, Descriptor& out) {
    // All 16 bytes must lie in one run of host memory; otherwise out is left untouched.
    const uint8_t* p = rdram != nullptr ? resolveGuestRange(rdram, address, 16) : nullptr;
    if (p == nullptr) return false;
    std::memcpy(&out, p, 16);
    return true;
}

uint32_t s_callLines = 0;
uint32_t s_descriptorLines = 0;

// A diagnostic that reports when a source address sends the same nonzero content as at its
// previous traced transfer. It keeps a hash for each source address and changes nothing the guest
// can see.
void traceStale(PS2Runtime* runtime, const R5900Context* ctx, uint32_t list, const Descriptor& d,
                const uint8_t* bytes) {
    // Only the variable's presence is tested, and only at the first call.
    static const bool on = kivo::env::get("KIVO_TRACE_STALE_DMA").has_value();
    static std::unordered_map<uint32_t, uint64_t> lastHash;
    static uint64_t sends = 0;
    static uint64_t stale = 0;
    // A block of 1023 bytes is skipped and one of 1024 is hashed, so small packets do not enter
    // the counts.
    if (!on || d.size <= 1023) return;
    uint64_t hash = 0x14650FB0739D0383ull;
    bool zero = true;
    for (uint32_t i = 0; i < d.size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
        zero = zero && bytes[i] == 0;
    }
    ++sends;
    const auto it = lastHash.find(d.source);
    // Equal hashes are taken as equal content. Blocks of zeros are not reported, yet they count as
    // sends and replace the stored hash.
    if (it != lastHash.end() && it->second == hash && !zero) {
        ++stale;
        // Lines stop after 4000, while the count itself goes on.
        if (stale <= 4000) {
            const int32_t thread = runtime->eeScheduler() != nullptr ? runtime->eeScheduler()->currentThreadId() : 0;
            char text[256];
            std::snprintf(text, sizeof(text),
                          "[sif:stale] src=0x%x dst=0x%x size=0x%x list=0x%x ra=0x%x thread=%d vsync=%llu (%llu of %llu)",
                          d.source, d.destination, d.size, list, ctx->gpr[31].u32[0], thread,
                          static_cast<unsigned long long>(runtime->memory().gsRegisters.vblankCount),
                          static_cast<unsigned long long>(stale), static_cast<unsigned long long>(sends));
            std::cerr << text << std::endl;
        }
    }
    // Stored after the comparison; stored earlier, each block would match itself.
    lastHash[d.source] = hash;
}

// Keeps the global flag set for one scope, so the early returns inside the copy loop clear it too.
// The destructor stores false, not the earlier value, so active scopes must not be nested.
struct NoCatchUp {
    explicit NoCatchUp(bool on) : active(on) {
        if (active) g_kivoIopNoCatchUp = true;
    }
    ~NoCatchUp() {
        if (active) g_kivoIopNoCatchUp = false;
    }
    bool active;
};

}  // namespace

// Returns a nonzero id on success and 0 on refusal. The whole list is checked before the first
// copy, so a bad descriptor stops the request with nothing written; a failure during the copy loop
// leaves the earlier blocks in IOP memory.
void sceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t warnCount = 0;
    const uint32_t list = argU32(ctx, 0);
    const uint32_t count = argU32(ctx, 1);
    const uint32_t pc = ctx->pc;
    const uint32_t ra = ctx->gpr[31].u32[0];
    if (kivoLogBudget(s_callLines, 64, "sceSifSetDma:CALL")) {
        char text[128];
        std::snprintf(text, sizeof(text), "[sceSifSetDma:CALL] pc=0x%x ra=0x%x list=0x%x count=%u", pc, ra, list, count);
        std::cerr << text << std::endl;
    }
    // One descriptor past the limit is still shown: it tells why the request went nowhere.
    const uint32_t shown = count < kMaxDescriptors + 1 ? count : kMaxDescriptors + 1;
    for (uint32_t i = 0; i < shown; ++i) {
        Descriptor d;
        // An unreadable descriptor is shown as zeros; the check further down is what fails the
        // request.
        if (!readDescriptor(rdram, list + 16 * i, d)) d = Descriptor{};
        if (!kivoLogBudget(s_descriptorLines, 256, "sceSifSetDma:DESC")) break;
        char text[160];
        std::snprintf(text, sizeof(text), "[sceSifSetDma:DESC] i=%u src=0x%x dst=0x%x size=0x%x attr=0x%x pc=0x%x ra=0x%x",
                      i, d.source, d.destination, d.size, d.attribute, pc, ra);
        std::cerr << text << std::endl;
    }
    // The default for the early return below, which refuses the request without a warning line.
    setReturnS32(ctx, 0);
    if (count == 0 || list == 0 || count > kMaxDescriptors) return;

    // Warns for the first 32 failures and sets the result to 0 each time.
    auto fail = [&] {
        if (warnCount <= 31) {
            ++warnCount;
            char text[96];
            std::snprintf(text, sizeof(text), "sceSifSetDma failed dmat=0x%x count=0x%x", list, count);
            std::cerr << text << std::endl;
        }
        setReturnS32(ctx, 0);
    };
    // The copy loop works from these checked copies, so a change to the guest's list during a
    // notification has no effect on it.
    Descriptor kept[kMaxDescriptors];
    uint32_t keptCount = 0;
    if (rdram == nullptr) return fail();
    for (uint32_t i = 0; i < count; ++i) {
        Descriptor d;
        if (!readDescriptor(rdram, list + 16 * i, d)) return fail();
        // The size is judged as signed: 0 and values such as 0xFFFFFFF0 (-16) are skipped, not
        // failed. A list of nothing but these copies nothing and still gets an id.
        if (static_cast<int32_t>(d.size) <= 0) continue;
        // A null runtime fails here at the first block to copy, which lets the copy loop use the
        // pointer without a test.
        if (d.size > kMaxTransfer || runtime == nullptr ||
            static_cast<uint64_t>(d.source) + d.size - 1 > 0xFFFFFFFFull ||
            !canAccessEeRange(rdram, d.source, d.size) || !runtime->isIopMemoryRange(d.destination, d.size)) {
            return fail();
        }
        kept[keptCount++] = d;
    }
    static const bool sifEarly = [] {
        const auto value = kivo::env::get("KIVO_IOP_SIF_EARLY");
        // Only the first character counts: "1" and "10" switch it on, "true" does not.
        const bool on = value.has_value() && !value->empty() && (*value)[0] == '1';
        if (on) std::cerr << "[sif] SIF DMA into IOP memory without the IOP catch-up (KIVO_IOP_SIF_EARLY=1)" << std::endl;
        return on;
    }();
    {
        NoCatchUp scope(sifEarly);
        // Kept between calls on the same thread and only ever grown; the size limit above caps it
        // at 32 MiB.
        thread_local std::vector<uint8_t> buffer;
        for (uint32_t i = 0; i < keptCount; ++i) {
            const Descriptor& d = kept[i];
            // The first value is the direction, 0 here and 1 in sceSifGetOtherData; the second is
            // 0 before the copy and 1 after it.
            runtime->notifyIopSifTransfer(rdram, {0, 0, d.source, d.destination, d.size});
            // Checked again because the notification has run since the first check.
            if (!canAccessEeRange(rdram, d.source, d.size)) return fail();
            // One run of host memory goes straight into IOP memory; a range across the 32 MiB mirror
            // is gathered first.
            const uint8_t* bytes = resolveGuestRange(rdram, d.source, d.size);
            if (bytes == nullptr) {
                if (buffer.size() < d.size) buffer.resize(d.size);
                if (!copyFromEe(rdram, d.source, d.size, buffer.data())) return fail();
                bytes = buffer.data();
            }
            if (!runtime->writeIopMemory(d.destination, bytes, d.size)) return fail();
            traceStale(runtime, ctx, list, d, bytes);
            runtime->notifyIopSifTransfer(rdram, {0, 1, d.source, d.destination, d.size});
        }
    }
    // Runs once for the whole list, after the last copy, so handlers find all blocks in place. The
    // null test matters when every descriptor was skipped.
    if (runtime != nullptr) ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime, 5);
    int32_t id;
    {
        std::lock_guard<std::mutex> lock(g_sifDmaTransferMutex);
        // The unsigned addition avoids signed overflow: 0x7FFFFFFF is followed by the lowest
        // negative id, and after -1 the counter becomes 0, which is handed out as 1.
        id = g_nextSifDmaTransferId == 0 ? 1 : g_nextSifDmaTransferId;
        g_nextSifDmaTransferId = static_cast<int32_t>(static_cast<uint32_t>(id) + 1);
    }
    setReturnS32(ctx, id);
}

void isceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceSifSetDma(rdram, ctx, runtime); }
// Ignores the id: no transfer is still running once sceSifSetDma has returned.
void sceSifDmaStat(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, -1); }
void sceSifSetDChain(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void isceSifSetDChain(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifStopDma(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceSifGetOtherData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static uint32_t oversized = 0;
    static uint32_t failed = 0;
    const uint32_t recordAddress = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t destination = argU32(ctx, 2);
    const uint32_t size = argU32(ctx, 3);
    // An empty or negative size succeeds without touching the record or notifying the IOP.
    if (static_cast<int32_t>(size) <= 0) return setReturnS32(ctx, 0);
    if (size > kMaxTransfer) {
        if (oversized <= 31) {
            ++oversized;
            std::fprintf(stderr, "sceSifGetOtherData rejected oversized transfer size=0x%x\n", size);
        }
        return setReturnS32(ctx, -1);
    }
    bool ok = false;
    if (runtime != nullptr) {
        runtime->notifyIopSifTransfer(rdram, {1, 0, source, destination, size});
        // Both ranges are checked before the buffer is allocated, so a bad request costs no
        // memory.
        if (runtime->isIopMemoryRange(source, size) && canAccessEeRange(rdram, destination, size)) {
            std::vector<uint8_t> bytes(size);
            // The data pass through a host buffer, so a failed IOP read leaves the guest's
            // destination unchanged.
            ok = runtime->readIopMemory(source, bytes.data(), size) && canAccessEeRange(rdram, destination, size) &&
                 copyToEe(rdram, destination, bytes.data(), size);
        }
    }
    if (!ok) {
        if (failed <= 31) {
            ++failed;
            std::fprintf(stderr, "sceSifGetOtherData copy failed src=0x%x dst=0x%x size=0x%x\n", source, destination,
                         size);
        }
        return setReturnS32(ctx, -1);
    }
    // The record is written only where it lies whole in guest memory.
    if (uint8_t* record = resolveGuestRange(rdram, recordAddress + 16, 12)) {
        const uint32_t words[3] = {source, destination, size};
        std::memcpy(record, words, sizeof(words));
    }
    // ok is true only if runtime was not null, so no test is needed here.
    runtime->notifyIopSifTransfer(rdram, {1, 1, source, destination, size});
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
