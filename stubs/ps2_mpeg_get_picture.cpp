// Picture delivery: where the game waits during a movie and where the movie is paced to the vsync.
// Each call decides under g_mpeg_stub_mutex, releases it, and then either writes the output or hands
// the thread to the scheduler; every wait ends in a continuation that decides again from the start
// with the resumed thread's registers, so a wake-up that finds nothing new costs one more decision.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mpeg_decoder.h"
#include "stubs/ps2_mpeg_pacing.h"
#include "stubs/ps2_mpeg_picture.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"

namespace ps2_stubs {

namespace {

// Paired with the record's address in waitExternal, so a wait belongs to one mpeg record.
constexpr uint32_t kMpegWaitId = 1;

// A range that does not resolve is skipped without an error, so a bad record address loses the
// write and the call goes on.
void putWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    if (uint8_t* host = resolveGuestRange(rdram, address, 4)) std::memcpy(host, &value, 4);
}

// Gives 0 when the range does not resolve, which writeOutput reads as a record without a work
// area.
uint32_t getWord(uint8_t* rdram, uint32_t address) {
    uint32_t value = 0;
    if (const uint8_t* host = resolveGuestRange(rdram, address, 4)) std::memcpy(&value, host, 4);
    return value;
}

// Snapshot filled under the mutex and read after its release. It owns the picture's pixels, so
// writeOutput needs nothing from the playback.
struct Delivery {
    std::optional<MpegDecodedFrame> picture;
    int32_t width = 0;
    int32_t height = 0;
    // For a delivered picture its zero-based number; with no picture, the count delivered so far.
    uint32_t number = 0;
    uint32_t frameCounter = 0;  // after the delivery
};

void writeOutput(uint8_t* rdram, const R5900Context* ctx, MpegPictureFormat format, const Delivery& d) {
    if (!rdram) return;
    const uint32_t mpeg = argU32(ctx, 0), buffer = argU32(ctx, 1), capacity = argU32(ctx, 2);
    putWord(rdram, mpeg + 0, static_cast<uint32_t>(d.width));
    putWord(rdram, mpeg + 4, static_cast<uint32_t>(d.height));
    putWord(rdram, mpeg + 8, d.number);
    // The second set of fields goes through the pointer held at offset 64 of the record and is
    // left out when that pointer is 0.
    if (const uint32_t work = getWord(rdram, mpeg + 64); work != 0) {
        putWord(rdram, work + 0xB0, 1);
        // Keeps the low 28 address bits and sets the 0x20000000 segment: 0x00345600 becomes
        // 0x20345600.
        putWord(rdram, work + 0xD8, (buffer & 0x0FFFFFFFu) | 0x20000000u);
        putWord(rdram, work + 0xDC, 0);
        putWord(rdram, work + 0xE0, 0);
        putWord(rdram, work + 0xE4, capacity);
    }
    // The record and work area are already filled in here, so a null buffer suppresses only the
    // pixels.
    if (buffer == 0) return;
    const uint8_t* pixels = d.picture && !d.picture->rgba.empty() ? d.picture->rgba.data() : nullptr;
    // RAW8 writes on every output: with no picture, `pixels` is null and the buffer turns black at
    // the playback's last known size, or stays untouched while that size is 0.
    if (format == MpegPictureFormat::RAW8) {
        writeMpegRaw8Macroblocks(rdram, buffer, capacity, d.width, d.height, pixels);
    } else if (d.picture) {
        // A picture without pixel data leaves the RGBA buffer as it was.
        if (pixels) writeMpegRgba32Macroblocks(rdram, buffer, capacity, d.width, d.height, pixels);
    } else if (d.frameCounter == 0) {
        // Black until the first picture arrives; afterwards the game's last picture stays.
        writeMpegRgba32Macroblocks(rdram, buffer, capacity, d.width > 0 ? d.width : 320, d.height > 0 ? d.height : 240,
                                   nullptr);
    }
}

// The last no-data callback registered for the record (sceMpegAddCallback type 1).
std::optional<MpegRegisteredCallback> noDataCallbackUnlocked(uint32_t mpeg) {
    // The caller must hold g_mpeg_stub_mutex. The result is a copy, so it stays usable after the
    // lock is released.
    const auto found = g_mpeg_stub_state.callbacks.find(mpeg);
    if (found == g_mpeg_stub_state.callbacks.end()) return std::nullopt;
    std::optional<MpegRegisteredCallback> last;
    for (const MpegRegisteredCallback& r : found->second)
        if (!r.isStream && r.type == 1) last = r;
    return last;
}

// The decision made under the lock and acted on after it. Output is the default and also covers
// returning without a picture.
enum class Step { Output, WaitFrames, WaitPicture, NoData };

}  // namespace

void getPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, MpegPictureFormat format) {
    const uint32_t mpeg = argU32(ctx, 0);
    EeScheduler* scheduler = runtime ? runtime->eeScheduler() : nullptr;
    // Without a guest thread to hold back there is no waiting: every picture is due at once.
    const bool canWait = scheduler && scheduler->currentThread() != nullptr;
    // Taken once, so pacing and the once-per-vsync test below work from the same tick throughout
    // the decision.
    const uint64_t tick = scheduler ? scheduler->currentVSyncTick() : 0;
    Delivery delivery;
    Step step = Step::Output;
    uint64_t waitTarget = 0;
    uint64_t previousNoDataTick = 0;
    MpegRegisteredCallback noData;
    {
        // This scope must end before any step is carried out: the continuations call getPicture,
        // which locks this non-recursive mutex again.
        std::unique_lock<std::mutex> lock(g_mpeg_stub_mutex);
        MpegStubState& s = g_mpeg_stub_state;
        MpegPlaybackState& p = playbackUnlocked(mpeg);
        // Held-back input may still contain pictures, so it is decoded before the queue is judged
        // empty.
        drainDeferredElementaryStream(p);
        bool pace = !p.frames.empty();
        // A finished or failed playback neither waits nor asks for data. Pictures still queued are
        // delivered first, then calls return without one.
        const bool over = p.ended || p.decoderFailed;
        if (!pace && !over) {
            const std::optional<MpegRegisteredCallback> callback = noDataCallbackUnlocked(mpeg);
            if (callback && callback->func != 0) {
                // After the sequence end the callback is not run. The decoder is flushed instead,
                // and the playback ends only when that yields no picture.
                if (p.seqEnd) {
                    flushMpegDecoderUnlocked(p);
                    if (!p.frames.empty()) {
                        pace = true;
                    } else {
                        p.ended = true;
                    }
                } else if (canWait) {
                    // The old value is kept for the test after the lock. Storing tick + 1 keeps a
                    // run at tick 0 distinct from a stored 0.
                    previousNoDataTick = p.nodataTick;
                    p.nodataTick = tick + 1;
                    noData = *callback;
                    step = Step::NoData;
                }
            } else if (!s.cdEof && canWait) {
                // The count sits in the shared state, so the limit of 32 lines covers all
                // playbacks together.
                if (s.waitLogCount < 32) {
                    ++s.waitLogCount;
                    std::fprintf(stderr, "[MPEG:GetPicture] waiting for frames, mpeg=0x%x ended=%d failed=%d sawInput=%d\n",
                                 mpeg, p.ended ? 1 : 0, p.decoderFailed ? 1 : 0, p.sawInput ? 1 : 0);
                }
                step = Step::WaitFrames;
            }
        }
        if (pace && canWait) {
            // The shift turns the whole tick into 32.32 fixed point. Pacing moves the schedule on
            // only when it presents, so asking again after a wait does not skip display time.
            const MpegPacing pacing = paceMpegPicture(p, p.frames.front(), tick << 32);
            if (!pacing.present) {
                step = Step::WaitPicture;
                // A picture due at tick 10.5 gives 11 rounded up, less one: a target of 10.
                waitTarget = pacing.waitVSyncTarget();
            }
        }
        if (pace && step == Step::Output) {
            // The picture leaves the queue only when it is delivered; on WaitPicture it stays at
            // the front for the next decision.
            delivery.picture = std::move(p.frames.front());
            p.frames.pop_front();
            // Removing a picture makes room in the queue, so held-back input gets another chance
            // to decode now.
            drainDeferredElementaryStream(p);
            p.width = delivery.picture->width;
            p.height = delivery.picture->height;
            // The number is taken before the increment: the first picture is 0 and leaves
            // frameCounter at 1.
            delivery.number = p.frameCounter++;
            if (s.frameLogCount < 32) {
                ++s.frameLogCount;
                std::fprintf(stderr, "[MPEG:GetPicture:FRAME] mpeg=0x%x generation=%" PRIu64 " frame=%u queued=%zu size=%dx%d\n",
                             mpeg, p.generation, delivery.number, p.frames.size(), p.width, p.height);
            }
        } else if (step == Step::Output) {
            delivery.number = p.frameCounter;
        }
        // The size persists from the last delivered picture, so outputs without a picture still
        // report it.
        delivery.width = p.width;
        delivery.height = p.height;
        delivery.frameCounter = p.frameCounter;
    }

    switch (step) {
        case Step::Output:
            writeOutput(rdram, ctx, format, delivery);
            setReturnS32(ctx, 0);
            return;
        case Step::WaitPicture:
            scheduler->waitVSync(waitTarget, -1, [rdram, runtime, format](R5900Context& resumed) {
                // A negative $v0 means the wait was broken off. The value is left for the game,
                // and neither playback nor buffer is touched.
                if (resumed.gpr[2].s64[0] < 0) return;
                getPicture(rdram, &resumed, runtime, format);
            });
        case Step::WaitFrames:
            scheduler->waitExternal(EeWaitReason::Mpeg, kMpegWaitId, mpeg, [rdram, runtime, format](R5900Context& resumed) {
                if (resumed.gpr[2].s64[0] < 0) return;
                getPicture(rdram, &resumed, runtime, format);
            });
        case Step::NoData:
            break;
    }

    // The no-data callback: at most once per vsync period; between runs the thread waits for vsync.
    if (previousNoDataTick != tick + 1) {
        // At tick 100 the first call stores 101 and gets here; another call in the same tick finds
        // 101 and goes straight to the vsync wait.
        const uint32_t record = runtime->guestMalloc(32, 16);
        uint8_t* host = record ? resolveGuestRange(rdram, record, 32) : nullptr;
        // If the record cannot be allocated or resolved, the callback is skipped and the next
        // vsync brings another try.
        if (host) {
            std::memset(host, 0, 32);
            const uint32_t one = 1;
            std::memcpy(host, &one, 4);
            GuestInvocation invocation;
            invocation.kind = GuestInvocationKind::GuestCall;
            // The callback starts from a copy of the caller's registers, in which only the
            // arguments, $sp, $ra and the pc are replaced.
            invocation.context = *ctx;
            auto set = [&](int reg, int64_t value) {
                // Values arrive sign-extended from 32 bits, as the CPU keeps 32-bit results, and
                // the upper half of the 128-bit register is cleared.
                invocation.context.gpr[reg].s64[0] = value;
                invocation.context.gpr[reg].s64[1] = 0;
            };
            set(4, static_cast<int32_t>(mpeg));
            set(5, static_cast<int32_t>(record));
            set(6, static_cast<int32_t>(noData.data));
            set(29, 0);
            set(31, 0);
            invocation.context.pc = noData.func;
            // The record must outlive the guest callback, so it is freed only on completion. The
            // callback's own result is ignored; what counts is whether the new decision finds
            // pictures.
            invocation.completion = [rdram, runtime, format, record](const R5900Context&, R5900Context& resumed) {
                runtime->guestFree(record);
                getPicture(rdram, &resumed, runtime, format);
            };
            scheduler->invokeCurrent(std::move(invocation));
        }
        if (record) runtime->guestFree(record);
    }
    // The same target waitVSyncTarget gives for a picture due at tick + 1, so this waits for the
    // next vsync.
    scheduler->waitVSync(tick, -1, [rdram, runtime, format](R5900Context& resumed) {
        getPicture(rdram, &resumed, runtime, format);
    });
}

void sceMpegGetPicture(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    getPicture(rdram, ctx, runtime, MpegPictureFormat::RGBA32);
}

void sceMpegGetPictureRAW8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    getPicture(rdram, ctx, runtime, MpegPictureFormat::RAW8);
}

PS2_DEFINE_REPORTING_STUB(sceMpegGetPictureRAW8xy)

}  // namespace ps2_stubs
