// The MPEG library's entries around a playback: creation with the SDK's work record and the game's
// library globals, reset, deletion, the end test, flushing and the small getters and setters. The
// guest words written here are what the game's own library code reads back; only their values matter.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mpeg_decoder.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"

namespace ps2_stubs {

namespace {

// Size of the bookkeeping block that sceMpegCreate lays at the aligned start of the caller's work
// area. What lies behind it is handed on as free space, so the offsets written through b must stay
// below this size.
constexpr uint32_t kWorkRecordBytes = 0x118;
constexpr int32_t kDeletedResult = -425;
constexpr uint32_t kActiveRecordWord = 0x1717BCu;
constexpr uint32_t kRefBufferWords = 0x171800u;
constexpr uint32_t kResetWord = 0x171904u;

// Goes through memcpy, so the guest address need not be aligned for the host. A range that does
// not resolve drops the write silently, and callers get no sign of it.
void putWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    if (uint8_t* host = resolveGuestRange(rdram, address, 4)) std::memcpy(host, &value, 4);
}

void putDword(uint8_t* rdram, uint32_t address, uint64_t value) {
    if (uint8_t* host = resolveGuestRange(rdram, address, 8)) std::memcpy(host, &value, 8);
}

// An unresolvable address reads as 0, which sceMpegReset takes as no work record and
// sceMpegClearRefBuff as no buffer.
uint32_t getWord(uint8_t* rdram, uint32_t address) {
    uint32_t value = 0;
    if (const uint8_t* host = resolveGuestRange(rdram, address, 4)) std::memcpy(&value, host, 4);
    return value;
}

// Completes the external wait keyed by the guest mpeg address. Both callers do this after their
// lock scope has closed, so g_mpeg_stub_mutex is not held while the scheduler runs.
void wake(PS2Runtime* runtime, uint32_t mpeg, int32_t result) {
    if (runtime && runtime->eeScheduler()) runtime->eeScheduler()->completeExternalWait(1, mpeg, result);
}

// Zero-extends into the full 128-bit v0, so no stale upper half is left for the guest to read.
void setReturnU32(R5900Context* ctx, uint32_t value) {
    ctx->gpr[2].u64[0] = value;
    ctx->gpr[2].u64[1] = 0;
}

}  // namespace

// Drops the playbacks and callbacks and restarts callback ids at 1 and the log budgets at 0. The
// stream generation, byte counters and CD end flags are left alone, since they follow the disc
// stream and not the library.
void sceMpegInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegStubState& s = g_mpeg_stub_state;
        s.playbacks.clear();
        s.callbacks.clear();
        s.nextCallbackId = 1;
        s.feedLogCount = s.demuxLogCount = s.demuxRingLogCount = s.waitLogCount = s.frameLogCount = s.isEndLogCount = 0;
    }
    setReturnU32(ctx, 0);
}

// Returns the first free byte behind the work record, or 0 when the area is too small; a refusal
// comes before any host or guest state changes. Example: work 0x1001 and size 0x200 give b 0x1004
// and 509 usable bytes, so 229 remain free from 0x111C, the returned address.
void sceMpegCreate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0), work = argU32(ctx, 1), size = argU32(ctx, 2);
    const uint32_t b = (work + 3u) & ~3u;
    // Signed 64-bit, so an area smaller than its own alignment padding turns negative and is
    // refused: size 2 with 3 bytes of padding gives -1, where 32 bits would wrap to a huge size.
    const int64_t usable = static_cast<int64_t>(size) - static_cast<int64_t>(b - work);
    if (usable < kWorkRecordBytes) {
        setReturnU32(ctx, 0);
        return;
    }
    const uint32_t rest = static_cast<uint32_t>(usable);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.activeMpeg = mpeg;
    }
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState fresh = makeFreshPlaybackState();
        // Only playbacks made here decode: the game's own library takes its pictures through the IPU.
        fresh.nativeDecoding = true;
        // Assignment replaces a playback already held for this address, along with its queued
        // pictures and decoder. Callbacks registered for the address live in another map and stay.
        g_mpeg_stub_state.playbacks[mpeg] = std::move(fresh);
    }
    if (rdram) {
        putWord(rdram, mpeg + 64, b);
        // The free area's start goes to three words, 0x108, 0x110 and 0x114, and its size to
        // 0x10C.
        putWord(rdram, b + 0x108, b + kWorkRecordBytes);
        putWord(rdram, b + 0x10C, rest - kWorkRecordBytes);
        putWord(rdram, b + 0x110, b + kWorkRecordBytes);
        putWord(rdram, b + 0x114, b + kWorkRecordBytes);
        putWord(rdram, b + 0x44, runtime ? runtime->guestMalloc(0x600, 8) : b + 0x200);
        for (uint32_t offset : {0u, 4u, 8u}) putWord(rdram, mpeg + offset, 0);
        for (uint32_t offset : {16u, 24u, 40u, 48u}) putDword(rdram, mpeg + offset, ~uint64_t{0});
        for (uint32_t offset : {32u, 56u}) putDword(rdram, mpeg + offset, 0);
        // The upper bound is included: fourteen words, 0xB4 to 0xE8. The word just before them,
        // 0xB0, is set to 1 further down.
        for (uint32_t offset = 0xB4; offset <= 0xE8; offset += 4) putWord(rdram, b + offset, 0);
        for (uint32_t offset : {0xF8u, 0x0Cu, 0x14u, 0x2Cu, 0x34u, 0x3Cu, 0x48u, 0xFCu, 0x100u, 0x104u, 0x70u, 0x90u, 0xACu})
            putWord(rdram, b + offset, 0);
        for (uint32_t offset : {0x78u, 0x88u}) putDword(rdram, b + offset, 0);
        putDword(rdram, b + 0xF0, ~uint64_t{0});
        putWord(rdram, b + 0x1C, 0x1209F8u);
        putWord(rdram, b + 0x24, 0x120A08u);
        putWord(rdram, b + 0xB0, 1);
        for (uint32_t offset : {0x9Cu, 0x80u, 0x94u, 0x98u}) putWord(rdram, b + offset, 0xFFFFFFFFu);
        putWord(rdram, kActiveRecordWord, mpeg);
        static constexpr uint32_t kRefBuffers[] = {0x171A50u, 0x171C58u, 0x171CC0u, 0x171D28u, 0x171D90u,
                                                   0x171AB8u, 0x171B20u, 0x171B88u, 0x171BF0u};
        // Table order matters, because sceMpegClearRefBuff picks entries by position. The
        // addresses lie 0x68 apart but are not listed in ascending order.
        for (uint32_t k = 0; k < 9; ++k) putWord(rdram, kRefBufferWords + 4 * k, kRefBuffers[k]);
    }
    setReturnU32(ctx, b + kWorkRecordBytes);
}

// Removes the host state first and only then wakes a waiter with kDeletedResult, so a woken thread
// no longer finds the old playback. Erasing an unknown address does nothing, and the call still
// returns 0.
void sceMpegDelete(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.callbacks.erase(mpeg);
        g_mpeg_stub_state.playbacks.erase(mpeg);
    }
    wake(runtime, mpeg, kDeletedResult);
    setReturnU32(ctx, 0);
}

// Swaps in a fresh playback that keeps only size, decode mode and the native decoding mark, so
// buffered stream bytes, pictures and timing are discarded. The guest words are then put back to
// the values sceMpegCreate gave them where both write the same word.
void sceMpegReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t mpeg = argU32(ctx, 0);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& old = playbackUnlocked(mpeg);
        MpegPlaybackState fresh = makeFreshPlaybackState();
        fresh.width = old.width;
        fresh.height = old.height;
        fresh.decodeMode = old.decodeMode;
        fresh.nativeDecoding = old.nativeDecoding;
        if (old.ended || old.decoderFailed) {
            // An ended stream stays ended, so the end test can still report it.
            fresh.sawInput = fresh.ended = true;
            // sceMpegIsEnd compares this with the stream's current generation, so the old value
            // has to come along for the ended flag to count.
            fresh.generation = old.generation;
        }
        old = std::move(fresh);
    }
    if (!rdram) return;
    // sceMpegCreate stored the work record's address here. With 0 the guest part is skipped,
    // though the host playback has already been reset.
    const uint32_t work = getWord(rdram, mpeg + 64);
    if (work == 0) return;
    for (uint32_t offset : {0u, 4u, 8u}) putWord(rdram, mpeg + offset, 0);
    for (uint32_t offset : {0u, 4u, 8u}) putWord(rdram, work + offset, 0);
    putWord(rdram, work + 0x80, 0xFFFFFFFFu);
    putWord(rdram, work + 0xAC, 0);
    putWord(rdram, kResetWord, 0);
}

void sceMpegFlush(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& p = playbackUnlocked(mpeg);
        const std::size_t before = p.frames.size();
        // The order of the tests guards a null decoder, and one already marked flushed is not
        // drained again. Drained pictures join the playback's own queue.
        if (p.decoder && p.decoder->ready && !p.decoder->flushed) p.decoder->flush(p.frames);
        changed = p.frames.size() != before || p.ended || p.decoderFailed;
    }
    // A waiter is woken only if there is something to see: a changed picture count, an ended
    // stream or a failed decoder.
    if (changed) wake(runtime, mpeg, 0);
    setReturnU32(ctx, 0);
}

// Reports the end only when the disc stream has finished, this playback belongs to that stream's
// generation and has ended, no pictures or deferred stream data remain, and the last picture has
// had its display time. seqEnd is logged but does not decide.
void sceMpegIsEnd(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0);
    bool end = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegStubState& s = g_mpeg_stub_state;
        MpegPlaybackState& p = playbackUnlocked(mpeg);
        const bool producerEof = s.cdEof && p.generation == s.generation;
        const bool ended = producerEof && p.ended;
        bool presentationComplete = true;
        if (p.presentationEndTick != -1 && runtime && runtime->eeScheduler()) {
            // Ticks are fixed point with 32 fraction bits. An end tick of 9.5 vsyncs is reached at
            // vsync 10. The 128-bit type keeps the shift from losing high bits of a large tick
            // count.
            const unsigned __int128 now = static_cast<unsigned __int128>(runtime->eeScheduler()->currentVSyncTick()) << 32;
            presentationComplete = now >= static_cast<uint64_t>(p.presentationEndTick);
        }
        if (s.isEndLogCount < 16) {
            ++s.isEndLogCount;
            std::fprintf(stderr,
                         "[MPEG:IsEnd] mpeg=0x%x ended=%d producerEof=%d seqEnd=%d streamEnded=%d presentationComplete=%d "
                         "frames=%zu sawInput=%d\n",
                         mpeg, ended ? 1 : 0, producerEof ? 1 : 0, p.seqEnd ? 1 : 0, p.ended ? 1 : 0,
                         presentationComplete ? 1 : 0, p.frames.size(), p.sawInput ? 1 : 0);
        }
        end = ended && p.frames.empty() && p.deferred.empty() && presentationComplete;
    }
    setReturnU32(ctx, end ? 1 : 0);
}

// Answers from the host queue of decoded pictures, not from the guest's reference buffer records
// that sceMpegClearRefBuff touches.
void sceMpegIsRefBuffEmpty(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        empty = playbackUnlocked(argU32(ctx, 0)).frames.empty();
    }
    setReturnU32(ctx, empty ? 1 : 0);
}

void sceMpegClearRefBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (rdram) {
        // Offsets into the nine-entry table filled by sceMpegCreate: entries 0, 3, 6, 1, 4 and 7.
        // Entries 2, 5 and 8 are left as they are, and so is the host picture queue.
        for (uint32_t offset : {0x00u, 0x0Cu, 0x18u, 0x04u, 0x10u, 0x1Cu}) {
            const uint32_t buffer = getWord(rdram, kRefBufferWords + offset);
            if (buffer != 0) putWord(rdram, buffer + 40, 0);
        }
    }
    setReturnU32(ctx, 1);
}

void sceMpegGetDecodeMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    int32_t mode = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        mode = playbackUnlocked(argU32(ctx, 0)).decodeMode;
    }
    setReturnS32(ctx, mode);
}

// The mode is only stored here for sceMpegGetDecodeMode to hand back, and it survives
// sceMpegReset.
void sceMpegSetDecodeMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        playbackUnlocked(argU32(ctx, 0)).decodeMode = argS32(ctx, 1);
    }
    setReturnU32(ctx, 0);
}

// Only looks the playback up; the call's other arguments are not read or stored.
void sceMpegSetImageBuff(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        playbackUnlocked(argU32(ctx, 0));
    }
    setReturnU32(ctx, 0);
}

// Width and height come from the playback, not from guest memory, and carry over a sceMpegReset.
void sceMpegDispWidth(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    int32_t width = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        width = playbackUnlocked(argU32(ctx, 0)).width;
    }
    setReturnS32(ctx, width);
}

void sceMpegDispHeight(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    int32_t height = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        height = playbackUnlocked(argU32(ctx, 0)).height;
    }
    setReturnS32(ctx, height);
}

void sceMpegDispCenterOffX(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, 0); }
void sceMpegDispCenterOffY(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, 0); }
void sceMpegSetDefaultPtsGap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, 0); }
void sceMpegResetDefaultPtsGap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, 0); }

}  // namespace ps2_stubs
