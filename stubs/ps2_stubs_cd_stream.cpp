// The disc streaming calls. There is no stream buffer: sectors go straight from the disc into the
// guest buffer sceCdStRead names. What is modelled is timing: a drive that produces sectors at the
// mode's rate, counted in vblank ticks, into a buffer of the given size; a blocking read sleeps for
// the ticks its shortfall needs instead of polling.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_cd_files.h"
#include "stubs/ps2_cd_library.h"
#include "stubs/ps2_mpeg_cd_stream.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace {

// Production is counted in integer units to avoid rounding drift. A tick lasts 1001/60000 of a
// second, so it earns rate * 1001 units and a sector costs 60000. At 2700 sectors per second one
// tick earns 2702700 units, which is 45 sectors with 2700 units carried over.
constexpr uint64_t kUnitsPerSector = 60000;
constexpr uint64_t kUnitsPerTick = 1001;
// Marks a stream whose start sector belongs to no file entry. The end checks are then skipped.
constexpr uint32_t kNoEnd = 0xFFFFFFFFu;

// Limits the read log to 32 chunks per stream; sceCdStStart sets it back to 0.
uint32_t g_cdStReadTraceCount = 0;

// What a blocking read must remember across a sleep. accumulated counts the sectors already
// delivered and so also gives the place in the buffer where the next one goes.
struct CdStReadContinuation {
    uint32_t sectors = 0;
    uint32_t buffer = 0;
    uint32_t errorAddress = 0;
    uint32_t accumulated = 0;
};

// Empty unless a test installs a source, in which case currentTick uses it instead of the
// scheduler's count.
std::function<uint64_t()>& tickSourceForTesting() {
    static std::function<uint64_t()> source;
    return source;
}

// Without a runtime or scheduler the tick is 0, even if a test source is installed.
uint64_t currentTick(PS2Runtime* runtime) {
    if (runtime == nullptr || runtime->eeScheduler() == nullptr) return 0;
    if (tickSourceForTesting()) return tickSourceForTesting()();
    return runtime->eeScheduler()->currentVSyncTick();
}

// Sectors produced but not yet read. If more were consumed than produced the answer is 0, not a
// wrapped value.
uint32_t buffered() {
    const cd::CdStreamTiming& s = cd::streamTiming();
    const uint64_t held = s.producedSectors >= s.consumedSectors ? s.producedSectors - s.consumedSectors : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(held, 0xFFFFFFFFull));
}

// The value producedSectors reaches once every sector up to the file's end has been produced.
bool productionLimit(uint64_t& limit) {
    const cd::CdLibraryState& lib = cd::libraryState();
    // There is no limit when the end is unknown or the position is already past it.
    if (lib.streamingEndLbn == kNoEnd || lib.streamingLbn > lib.streamingEndLbn) return false;
    // A streamed read advances consumedSectors and streamingLbn by the same amount, so the sum
    // stays put. With 100 consumed, position 1100 and end 1150 the limit is 150.
    const uint64_t sum = cd::streamTiming().consumedSectors + (lib.streamingEndLbn - lib.streamingLbn);
    if (sum == ~0ull) return false;
    limit = sum;
    return true;
}

// Data is handed out in whole banks until the file is fully produced, then the tail is released
// too. With banks of 16, 40 held sectors give 32 readable; once the limit is reached, 5 held
// sectors give 5.
uint32_t readable() {
    const cd::CdStreamTiming& s = cd::streamTiming();
    const uint32_t held = buffered();
    uint64_t limit = 0;
    if (productionLimit(limit) && s.producedSectors >= limit) return held;
    const uint32_t bank = s.bankSectors == 0 ? 1 : s.bankSectors;
    return held / bank * bank;
}

void writeErrorWord(uint8_t* rdram, uint32_t address, int32_t value) {
    if (uint8_t* out = resolveGuestRange(rdram, address, 4)) std::memcpy(out, &value, 4);
}

// The end sector is exclusive, so a position equal to it counts as finished.
bool endReached() {
    const cd::CdLibraryState& lib = cd::libraryState();
    return lib.streamingEndLbn != kNoEnd && lib.streamingLbn >= lib.streamingEndLbn;
}

}  // namespace

namespace cd {

// Installing an empty function returns timing to the scheduler's tick.
void setCdStreamTickSourceForTesting(std::function<uint64_t()> tick) { tickSourceForTesting() = std::move(tick); }

// Brings the simulated buffer up to the current tick. Nothing runs in the background, so callers
// do this before they rely on the counters. An inactive or paused stream produces nothing.
void updateCdStreamProduction(PS2Runtime* runtime) {
    CdStreamTiming& s = streamTiming();
    if (!s.active || s.paused || runtime == nullptr || runtime->eeScheduler() == nullptr) return;
    const uint64_t now = currentTick(runtime);
    if (s.lastVSyncTick >= now) return;
    const uint64_t units = static_cast<uint64_t>(s.sectorsPerSecond) * (now - s.lastVSyncTick) * kUnitsPerTick +
                           s.productionRemainder;
    s.lastVSyncTick = now;
    // The part of a sector left over is carried to the next update, so frequent small updates add
    // up to the same total as one large one.
    s.productionRemainder = units % kUnitsPerSector;
    if (units < kUnitsPerSector) return;
    const uint64_t whole = units / kUnitsPerSector;
    const uint32_t capacity = s.bufferSectors == 0 ? 1 : s.bufferSectors;
    const uint32_t held = buffered();
    // A full buffer stops the drive. Dropping the remainder keeps time spent full from counting as
    // progress later.
    if (held >= capacity) {
        s.productionRemainder = 0;
        return;
    }
    // Production is cut to the free space and then to what is left of the file.
    uint64_t add = std::min<uint64_t>(whole, capacity - held);
    uint64_t limit = 0;
    if (productionLimit(limit)) {
        if (s.producedSectors >= limit) {
            s.productionRemainder = 0;
            return;
        }
        add = std::min<uint64_t>(add, limit - s.producedSectors);
    }
    s.producedSectors += add;
    // If the buffer or the file end cut production short, the drive was idle for part of the time,
    // so the fraction is dropped.
    if (add < whole) s.productionRemainder = 0;
}

// Moves the position, finds the end of the file that owns the sector and empties the simulated
// buffer. Starting in mid-file keeps that file's end. The active and paused flags are left alone,
// so a seek does not stop a running stream.
void restartCdStreamAt(uint32_t lbn, PS2Runtime* runtime) {
    CdLibraryState& lib = libraryState();
    lib.streamingLbn = lbn;
    const CdEntryRef owner = findCdEntryByLbn(lbn, false);
    lib.streamingEndLbn = owner.entry != nullptr ? owner.entry->lbn + owner.entry->sectors : kNoEnd;
    CdStreamTiming& s = streamTiming();
    s.producedSectors = 0;
    s.consumedSectors = 0;
    s.productionRemainder = 0;
    s.lastVSyncTick = currentTick(runtime);
}

void continueCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, CdStReadContinuation c);

}  // namespace cd

namespace cd {

// Delivers sectors in chunks until the request is met, the file ends or a read fails. The result
// is the number of sectors delivered, also on failure, with the error in the separate word.
// Progress is kept in c, which lets a blocking read be taken up again after a wait.
void continueCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, CdStReadContinuation c) {
    CdStreamTiming& s = streamTiming();
    CdLibraryState& lib = libraryState();
    auto finish = [&](int32_t error) {
        writeErrorWord(rdram, c.errorAddress, error);
        setReturnS32(ctx, static_cast<int32_t>(c.accumulated));
    };
    // Without a scheduler there is no timing, so all remaining sectors count as available at once.
    const bool simulated = runtime != nullptr && runtime->eeScheduler() != nullptr;
    if (!s.active || c.sectors == 0) return finish(0);
    while (true) {
        uint32_t remaining = c.sectors - c.accumulated;
        if (endReached()) {
            notifyMpegCdStreamEof(runtime);
            return finish(0);
        }
        if (lib.streamingEndLbn != kNoEnd) remaining = std::min(remaining, lib.streamingEndLbn - lib.streamingLbn);
        if (remaining == 0) return finish(0);

        uint32_t available = remaining;
        if (simulated) {
            updateCdStreamProduction(runtime);
            available = readable();
        }
        if (available == 0) {
            const uint32_t bank = s.bankSectors == 0 ? 1 : s.bankSectors;
            // A request smaller than a bank needs only its own sectors, so the wait is not
            // computed for more than that.
            const uint32_t need = std::min(bank, remaining);
            updateCdStreamProduction(runtime);
            const uint32_t held = buffered();
            // The held count can already cover the need while the bank is still incomplete, for
            // example 5 held, 3 wanted and a bank of 16. The shortfall is then taken as one
            // sector.
            const uint64_t deficit = held < need ? need - held : 1;
            uint64_t ticks = 1;
            if (s.sectorsPerSecond != 0) {
                const uint64_t wanted = deficit * kUnitsPerSector;
                const uint64_t owed = wanted > s.productionRemainder ? wanted - s.productionRemainder : 0;
                const uint64_t perTick = static_cast<uint64_t>(s.sectorsPerSecond) * kUnitsPerTick;
                // Rounds up to whole ticks, with at least one. At 675 sectors per second, 16
                // missing sectors cost 960000 units against 675675 per tick, so the wait is 2
                // ticks.
                ticks = std::max<uint64_t>(1, (owed + perTick - 1) / perTick);
            }
            const uint64_t target = currentTick(runtime) + ticks;
            // The continuation is captured by value because this call's copy does not outlive it.
            // A negative value in register 2 on wake-up ends the read and is left there as its
            // result.
            runtime->eeScheduler()->waitVSync(target - 1, -1, [rdram, runtime, c](R5900Context& resumed) {
                if (static_cast<int32_t>(resumed.gpr[2].u32[0]) < 0) return;
                continueCdStRead(rdram, &resumed, runtime, c);
            });
        }

        const uint32_t offset = (c.buffer + c.accumulated * 2048u) & kPs2MainMemoryMask;
        // Whole sectors that fit before the end of main memory, so one chunk does not write past
        // it.
        const uint32_t room = (kPs2MainMemorySize - offset) / 2048u;
        const uint32_t chunk = std::min({remaining, available, room});
        if (chunk == 0 || rdram == nullptr) {
            setLastCdError(-1);
            return finish(-1);
        }
        const uint32_t startLbn = lib.streamingLbn;
        // On failure the counters are untouched for this chunk, while sectors from earlier chunks
        // still count in the result.
        if (!readCdSectors(startLbn, chunk, rdram + offset, static_cast<size_t>(chunk) * 2048u)) {
            return finish(lastCdError());
        }
        c.accumulated += chunk;
        // These counters and the position must move by the same chunk, because productionLimit
        // depends on their sum.
        s.consumedSectors += chunk;
        // With no simulated drive, production simply follows consumption and the buffered count
        // does not go negative.
        if (!simulated) s.producedSectors += chunk;
        lib.streamingLbn += chunk;
        // Checked after the position moves, so the last chunk is announced together with the end
        // flag.
        const bool eof = endReached();
        notifyMpegCdStreamDataProduced(chunk * 2048u, eof);
        if (g_cdStReadTraceCount < 32) {
            ++g_cdStReadTraceCount;
            updateCdStreamProduction(runtime);
            std::fprintf(stderr, "[sceCdStRead] requested=%u accumulated=%u chunk=%u buffered=%u lbn=0x%x end=0x%x\n",
                         c.sectors, c.accumulated, chunk, readable(), startLbn, lib.streamingEndLbn);
        }
        if (c.accumulated >= c.sectors || eof) return finish(0);
    }
}

}  // namespace cd

// Sets the buffer geometry and clears the counters; the stream stays inactive until sceCdStStart.
// A size of 80 sectors in 5 banks gives banks of 16. Fewer sectors than banks is refused, and the
// buffer address is only checked for zero.
void sceCdStInit(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t size = argU32(ctx, 0), banks = argU32(ctx, 1), buffer = argU32(ctx, 2);
    if (size == 0 || banks == 0 || buffer == 0 || size < banks) {
        setReturnS32(ctx, 0);
        return;
    }
    cd::CdStreamTiming& s = cd::streamTiming();
    s.bufferSectors = size;
    s.bankSectors = std::max<uint32_t>(1, size / banks);
    s.active = false;
    s.paused = false;
    s.producedSectors = 0;
    s.consumedSectors = 0;
    s.productionRemainder = 0;
    s.lastVSyncTick = currentTick(runtime);
    setReturnS32(ctx, 1);
}

void sceCdStStart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t lbn = argU32(ctx, 0);
    int spindle = -1;
    // The speed is the second byte of the mode record. If it cannot be read, -1 selects the
    // default rate.
    if (const uint8_t* mode = getMemPtr(rdram, argU32(ctx, 1) + 1)) spindle = *mode;
    cd::restartCdStreamAt(lbn, runtime);
    cd::CdStreamTiming& s = cd::streamTiming();
    s.active = true;
    s.paused = false;
    // The rates are multiples of 675 sectors per second: 1350 is double, 1080 is 1.6 times and
    // 2700 is four times.
    switch (spindle) {
    case 2: s.sectorsPerSecond = 675; break;
    case 3: s.sectorsPerSecond = 1350; break;
    case 11: s.sectorsPerSecond = 1080; break;
    default: s.sectorsPerSecond = 2700; break;  // 4 to 10, and anything unknown
    }
    g_cdStReadTraceCount = 0;
    notifyMpegCdStreamStart(runtime);
    const cd::CdLibraryState& lib = cd::libraryState();
    std::fprintf(stderr, "[sceCdStStart] lbn=0x%x endLbn=0x%x rate=%u sectors/s buffer=%u sectors bank=%u sectors\n",
                 lib.streamingLbn, lib.streamingEndLbn, s.sectorsPerSecond, s.bufferSectors, s.bankSectors);
    setReturnS32(ctx, 1);
}

// Mode 1 goes to the waiting loop for the full count; other modes take what is ready now. The
// error word is cleared first, so it is also valid on the early returns.
void sceCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t sectors = argU32(ctx, 0), buffer = argU32(ctx, 1), mode = argU32(ctx, 2), error = argU32(ctx, 3);
    writeErrorWord(rdram, error, 0);
    if (!cd::streamTiming().active || sectors == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    if (mode == 1) return cd::continueCdStRead(rdram, ctx, runtime, {sectors, buffer, error, 0});
    const cd::CdLibraryState& lib = cd::libraryState();
    uint32_t count = sectors;
    if (lib.streamingEndLbn != kNoEnd) {
        count = lib.streamingLbn >= lib.streamingEndLbn ? 0 : std::min(count, lib.streamingEndLbn - lib.streamingLbn);
    }
    cd::updateCdStreamProduction(runtime);
    // Capping the count to what is readable lets the shared loop find its sectors already
    // buffered.
    if (runtime != nullptr && runtime->eeScheduler() != nullptr) count = std::min(count, readable());
    if (count == 0) {
        // A result of 0 can mean the end or just nothing ready yet; the MPEG side is told only in
        // the first case.
        if (endReached()) notifyMpegCdStreamEof(runtime);
        setReturnS32(ctx, 0);
        return;
    }
    cd::continueCdStRead(rdram, ctx, runtime, {count, buffer, error, 0});
}

// Reports held sectors rounded down to whole banks, so 40 held with banks of 16 gives 32.
void sceCdStStat(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cd::updateCdStreamProduction(runtime);
    const cd::CdStreamTiming& s = cd::streamTiming();
    const uint32_t bank = s.bankSectors == 0 ? 1 : s.bankSectors;
    setReturnS32(ctx, static_cast<int32_t>(buffered() / bank * bank));
}

void sceCdStSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cd::restartCdStreamAt(argU32(ctx, 0), runtime);
    setReturnS32(ctx, 1);
}

void sceCdStSeekF(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceCdStSeek(rdram, ctx, runtime); }

// Uses the same position as streaming, so it also empties the stream's simulated buffer. The
// callback is queued with command 4 after the move.
void sceCdSeek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cd::restartCdStreamAt(argU32(ctx, 0), runtime);
    setReturnS32(ctx, 1);
    cd::notifyCdCallback(runtime, 4);
}

void sceCdStPause(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Credits the ticks up to now before pausing, because sceCdStResume moves the tick forward and
    // would lose them.
    cd::updateCdStreamProduction(runtime);
    cd::streamTiming().paused = true;
    setReturnS32(ctx, 1);
}

void sceCdStResume(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cd::CdStreamTiming& s = cd::streamTiming();
    s.paused = false;
    // Restarting from the current tick keeps the paused time from counting as production.
    s.lastVSyncTick = currentTick(runtime);
    setReturnS32(ctx, 1);
}

// Ends production and tells the MPEG side that the stream is over. The position and counters stay
// as they are until the next init, start or seek.
void sceCdStStop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    cd::updateCdStreamProduction(runtime);
    cd::CdStreamTiming& s = cd::streamTiming();
    s.active = false;
    s.paused = false;
    notifyMpegCdStreamEof(runtime);
    setReturnS32(ctx, 1);
}

}  // namespace ps2_stubs
