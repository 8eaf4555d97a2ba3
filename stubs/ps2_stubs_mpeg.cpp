// The MPEG library's state, its CD-stream and toIPU hooks, and PSS demultiplexing with the game's
// stream callbacks. Everything runs on "GameThread"; the state is guarded by g_mpeg_stub_mutex, which
// is released before any scheduler call, guest invocation or guest allocation.
#include "stubs/ps2_stubs_mpeg.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mpeg_decoder.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

MpegStubState g_mpeg_stub_state;
std::mutex g_mpeg_stub_mutex;

namespace {

// A function-local static is built on first use, so a sink can be installed during static
// initialisation too. The functions here that reach it hold g_mpeg_stub_mutex.
MpegElementaryStreamSink& elementaryStreamSink() {
    static MpegElementaryStreamSink sink;
    return sink;
}

// These counters limit log output and stand outside MpegStubState, so resetting the library does
// not start the messages again.
uint32_t s_eofLogCount = 0;
std::atomic<uint32_t> s_demuxRingEntryCount{0};
uint32_t s_streamCallbackTraceCount = 0;

// Call this after g_mpeg_stub_mutex is released. The addresses are MPEG object addresses, which
// double as the wait keys; without a scheduler nothing is woken.
void completeWaits(PS2Runtime* runtime, const std::vector<uint32_t>& addresses, int32_t result) {
    if (!runtime || !runtime->eeScheduler()) return;
    for (uint32_t address : addresses) runtime->eeScheduler()->completeExternalWait(1, address, result);
}

// Joins the 33-bit MPEG time stamp from five bytes, as 3, 15 and 15 bits with the marker bits
// between them dropped. The caller must have checked that five bytes are there. Bytes 21 00 05 BF
// 21 give (2 << 15) + (191 << 7) + 16 = 90000, one second of the 90 kHz clock.
int64_t timeStamp(const uint8_t* t) {
    return (static_cast<int64_t>((t[0] >> 1) & 7) << 30) | (static_cast<int64_t>(t[1]) << 22) |
           (static_cast<int64_t>(t[2] >> 1) << 15) | (static_cast<int64_t>(t[3]) << 7) | (t[4] >> 1);
}

}  // namespace

// ---- state ----

MpegPlaybackState makeFreshPlaybackState() {
    // Stamping the current generation matters: appendPssBytes discards a playback with input whose
    // generation differs from the current one.
    MpegPlaybackState fresh;
    fresh.generation = g_mpeg_stub_state.generation;
    return fresh;
}

// A lookup that creates: asking for an unknown address adds a playback for it. The caller holds
// the mutex, and the reference points into the map.
MpegPlaybackState& playbackUnlocked(uint32_t mpeg) {
    auto found = g_mpeg_stub_state.playbacks.find(mpeg);
    if (found != g_mpeg_stub_state.playbacks.end()) return found->second;
    MpegPlaybackState fresh;  // a playback made on first use belongs to no CD stream yet
    return g_mpeg_stub_state.playbacks.emplace(mpeg, std::move(fresh)).first->second;
}

void resetMpegStubStateUnlocked() {
    MpegStubState& s = g_mpeg_stub_state;
    // Ids start at 1, so the first callback registered after a reset does not get 0.
    s.nextCallbackId = 1;
    s.generation = s.producedBytes = s.consumedBytes = 0;
    s.producerDone = s.cdEof = false;
    s.feedLogCount = s.demuxLogCount = s.demuxRingLogCount = s.waitLogCount = s.frameLogCount = s.isEndLogCount = 0;
    s.callbacks.clear();
    s.playbacks.clear();
}

void resetMpegStubState() {
    // The mutex is not recursive. Code that already holds it has to call the Unlocked form, or it
    // would deadlock here.
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    resetMpegStubStateUnlocked();
}

void notifyMpegCdStreamStart(PS2Runtime*) {
    uint64_t generation = 0;
    std::size_t reopened = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegStubState& s = g_mpeg_stub_state;
        // The new number makes input of the previous stream recognisable as stale.
        ++s.generation;
        s.producedBytes = s.consumedBytes = 0;
        s.producerDone = s.cdEof = false;
        s.feedLogCount = s.demuxLogCount = s.demuxRingLogCount = s.waitLogCount = s.frameLogCount = s.isEndLogCount = 0;
        // Buffers, frames and end flags go, while picture size and decoding choices carry over to
        // the next stream. Assigning in place keeps the map entries, and the registered callbacks
        // are not touched.
        for (auto& [address, playback] : s.playbacks) {
            MpegPlaybackState fresh = makeFreshPlaybackState();
            fresh.width = playback.width;
            fresh.height = playback.height;
            fresh.decodeMode = playback.decodeMode;
            fresh.nativeDecoding = playback.nativeDecoding;
            playback = std::move(fresh);
        }
        generation = s.generation;
        reopened = s.playbacks.size();
    }
    std::fprintf(stderr, "[MPEG:CdStreamStart] generation=%" PRIu64 " reopened=%zu\n", generation, reopened);
}

void notifyMpegCdStreamDataProduced(uint32_t bytes, bool lastData) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    // demux counts the other side in consumedBytes. The last-data flag alone ends nothing; the
    // stream is finalised when consumption catches up with this total.
    g_mpeg_stub_state.producedBytes += bytes;
    if (lastData) g_mpeg_stub_state.producerDone = true;
}

// The caller holds the mutex and must wake the collected addresses after releasing it. `finalized`
// is set when at least one playback was ended here and is otherwise left as it was.
void finalizeCdStreamEofUnlocked(std::vector<uint32_t>& waiters, bool& finalized) {
    MpegStubState& s = g_mpeg_stub_state;
    ++s.cdEofNotes;
    // Clearing the flag keeps the next demux call from finalising the same stream again.
    s.producerDone = false;
    s.cdEof = true;
    for (auto& [address, playback] : s.playbacks) {
        // A playback without input, or one already ended, is listed too, so a thread waiting on it
        // also learns of the end of the stream.
        waiters.push_back(address);
        if (!playback.sawInput || playback.ended) continue;
        // Callback events from the leftover bytes are thrown away, but video among those bytes
        // still reaches the elementary stream feed.
        std::vector<MpegStreamCallbackEvent> discarded;
        // With `final` set, an incomplete last packet is cut to what is there instead of being
        // held for more data.
        processPssBuffer(address, playback, discarded, true);
        playback.ended = true;
        // With the generation current, later input for this stream meets the "ended" branch of
        // appendPssBytes and does not start a new playback.
        playback.generation = s.generation;
        // The decoder is flushed here just when no input is deferred; otherwise the playback is
        // marked as ended with its deferred input still pending.
        if (playback.deferred.empty()) flushMpegDecoderUnlocked(playback);
        finalized = true;
    }
}

void notifyMpegCdStreamEof(PS2Runtime* runtime) {
    std::vector<uint32_t> waiters;
    bool finalized = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        finalizeCdStreamEofUnlocked(waiters, finalized);
    }
    if (finalized && s_eofLogCount < 8) {
        std::fprintf(stderr, "[MPEG:CdStreamEof] finalized active MPEG playback\n");
        ++s_eofLogCount;
    }
    // The waits complete after the lock's scope, so a woken thread can take the mutex.
    completeWaits(runtime, waiters, 0);
}

// Takes bare elementary stream bytes for the active MPEG object, bypassing the PSS buffer and the
// stream callbacks. With no active object the bytes are dropped.
void feedMpegIpuInput(PS2Runtime* runtime, const uint8_t* bytes, std::size_t size) {
    uint32_t mpeg = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        mpeg = g_mpeg_stub_state.activeMpeg;
        if (mpeg == 0) return;
        MpegPlaybackState& playback = playbackUnlocked(mpeg);
        const std::size_t before = playback.frames.size();
        // -1 stands for "no time stamp", as this path carries none.
        feedElementaryStream(playback, bytes, size, -1, -1);
        if (playback.seqEnd && playback.decoder) flushMpegDecoderUnlocked(playback);
        // A waiter is woken when the number of frames changed, and also on an end or a decoder
        // failure, where no further frame might come.
        wake = playback.frames.size() != before || playback.ended || playback.decoderFailed;
    }
    if (wake) completeWaits(runtime, {mpeg}, 0);
}

void enqueueMpegDecodedFrameForTesting(uint32_t mpeg) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState& playback = playbackUnlocked(mpeg);
    MpegDecodedFrame frame;
    frame.width = frame.height = 16;
    // 16 x 16 pixels at four bytes each make 1024 bytes; alpha is 0x80 like the colours.
    frame.rgba.assign(1024, 0x80);
    playback.frames.push_back(std::move(frame));
    // Marks the playback as started, so finalizeCdStreamEofUnlocked does not skip it.
    playback.sawInput = true;
}

// Installing an empty sink hands the stream back to the native decoder.
void setMpegElementaryStreamSink(MpegElementaryStreamSink sink) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    elementaryStreamSink() = std::move(sink);
}

// A sink replaces the decoder and does not run beside it. The callers here hold g_mpeg_stub_mutex,
// so a sink that calls a locking function of this library would deadlock. With neither a sink nor
// native decoding, the bytes are dropped.
void feedElementaryStream(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts, int64_t dts) {
    if (!bytes || size == 0) return;
    if (elementaryStreamSink()) {
        elementaryStreamSink()(playback, bytes, size, pts, dts);
    } else if (playback.nativeDecoding) {
        feedElementaryStreamToDecoder(playback, bytes, size, pts, dts);
    }
}

// ---- demultiplexing ----

uint32_t appendGuestBytes(uint32_t mpeg, MpegPlaybackState& playback, uint8_t* rdram, uint32_t guestAddress,
                          uint32_t size, std::vector<MpegStreamCallbackEvent>& events) {
    // The count covers bytes handed over, including those a finished playback ignores. It is less
    // than `size` when the range runs into an address without host memory.
    uint32_t taken = 0;
    // Each piece ends where its memory does (main memory every 32 MiB, the scratchpad after 16 KiB),
    // so a range that starts in the scratchpad never reads past it.
    while (size > 0) {
        const uint8_t* host = getMemPtr(rdram, guestAddress);
        const uint32_t piece = std::min(size, guestContiguousBytes(guestAddress));
        if (!host || piece == 0) break;
        appendPssBytes(mpeg, playback, host, piece, guestAddress, events);
        taken += piece;
        guestAddress += piece;
        size -= piece;
    }
    return taken;
}

void appendPssBytes(uint32_t mpeg, MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size,
                    uint32_t guestAddress, std::vector<MpegStreamCallbackEvent>& events) {
    const uint64_t current = g_mpeg_stub_state.generation;
    // Input left over from another stream is thrown away whole, and the new bytes then go into a
    // fresh playback below.
    if ((playback.sawInput || playback.ended) && playback.generation != current) {
        playback = makeFreshPlaybackState();
    } else if (playback.ended) {
        // After the end of the current stream the bytes are swallowed. appendGuestBytes still
        // counts them as taken, so the game is not left offering the same data again.
        playback.sawInput = true;
        return;
    }
    // The first input ties the playback to the current stream. Without it, a playback made by
    // playbackUnlocked could look stale on the next piece.
    if (!playback.sawInput) playback.generation = current;
    playback.sawInput = true;
    // One record a piece rather than an address a byte; a piece that goes on where the last one
    // ended adds none.
    const std::size_t first = playback.pss.size();
    playback.pss.insert(playback.pss.end(), bytes, bytes + size);
    // A run at 0x100000 that begins at buffer index 0 and has 2048 bytes buffered is expected to
    // go on at 0x100800. A piece from that address extends the run, while one from elsewhere adds
    // a record.
    const bool continues = !playback.pssSources.empty() &&
                           playback.pssSources.back().address +
                                   static_cast<uint32_t>(first - playback.pssSources.back().first) ==
                               guestAddress;
    if (size > 0 && !continues) playback.pssSources.push_back(PssSource{first, guestAddress});
    processPssBuffer(mpeg, playback, events, false);
}

namespace {

// The guest address of buffered byte `index` (below the buffer's size).
uint32_t pssAddressAt(const MpegPlaybackState& playback, std::size_t index) {
    const std::vector<PssSource>& sources = playback.pssSources;
    // Finds the first run that begins beyond `index`, then steps back to the run that holds it.
    // With runs {0, 0x1000} and {100, 0x8000}, index 130 lies 30 bytes into the second and gives
    // 0x801E.
    auto run = std::upper_bound(sources.begin(), sources.end(), index,
                                [](std::size_t i, const PssSource& source) { return i < source.first; });
    if (run == sources.begin()) return 0;
    --run;
    return run->address + static_cast<uint32_t>(index - run->first);
}

}  // namespace

// Removes the first `count` bytes and shifts the address runs to match, so that pssAddressAt stays
// right for what remains. A count beyond the buffer empties it.
void erasePssPrefix(MpegPlaybackState& playback, std::size_t count) {
    count = std::min(count, playback.pss.size());
    playback.pss.erase(playback.pss.begin(), playback.pss.begin() + static_cast<std::ptrdiff_t>(count));
    std::vector<PssSource>& sources = playback.pssSources;
    if (playback.pss.empty() || sources.empty()) {
        sources.clear();
        return;
    }
    // The run that holds the new first byte starts there; the runs before it go.
    std::size_t keep = 0;
    while (keep + 1 < sources.size() && sources[keep + 1].first <= count) ++keep;
    // Taking 130 bytes off runs {0, 0x1000} and {100, 0x8000} drops the first run and turns the
    // second into {0, 0x801E}.
    sources.erase(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(keep));
    // The address must move before `first` is overwritten, because the distance is measured from
    // the old `first`.
    sources.front().address += static_cast<uint32_t>(count - sources.front().first);
    sources.front().first = count;
    for (PssSource& source : sources) source.first -= count;
}

// `headerLength` is the offset of the payload. It starts as the whole packet, which
// processPssBuffer takes as "no payload", so a header cut short passes no header bytes on as
// stream data.
PesHeaderInfo parsePesHeader(const uint8_t* p, std::size_t length) {
    PesHeaderInfo info;
    info.headerLength = length;
    if (!p || length <= 6) return info;
    // Top bits 10 in byte 6 mark an MPEG-2 header: nine fixed bytes, then as many as byte 8 says.
    // A value of 10 there gives a header of 19 bytes, just enough for both time stamps.
    if (length >= 9 && (p[6] & 0xC0) == 0x80) {
        const uint8_t flags = p[7];
        info.headerLength = std::min<std::size_t>(length, 9u + p[8]);
        // The first stamp occupies bytes 9 to 13 and the second bytes 14 to 18. Each is read when
        // its flag is set and the header is long enough to hold it.
        if ((flags & 0x80) && info.headerLength > 13) info.pts = timeStamp(p + 9);
        if ((flags & 0xC0) == 0xC0 && info.headerLength >= 19) info.dts = timeStamp(p + 14);
        return info;
    }
    // Otherwise this is an MPEG-1 header: 0xFF stuffing, an optional two-byte buffer size field,
    // then a byte whose high bits tell which time stamps follow.
    std::size_t at = 6;
    while (at < length && p[at] == 0xFF) ++at;
    if (at < length && p[at] >= 0x40 && p[at] <= 0x7F) at += 2;
    // The packet ended inside the header, so `headerLength` keeps its starting value and there is
    // no payload.
    if (at >= length) return info;
    const uint8_t b = p[at];
    if ((b & 0xF0) == 0x20) {
        if (at + 5 <= length) info.pts = timeStamp(p + at);
        // The minimum keeps a cut header within the packet; the offset then equals the length and
        // no payload results.
        info.headerLength = std::min(length, at + 5);
    } else if ((b & 0xF0) == 0x30) {
        if (at + 10 <= length) {
            info.pts = timeStamp(p + at);
            info.dts = timeStamp(p + at + 5);
        }
        info.headerLength = std::min(length, at + 10);
    } else if (b == 0x0F) {
        info.headerLength = std::min(length, at + 1);
    } else {
        // No known time stamp marker: the payload begins at this byte.
        info.headerLength = at;
    }
    return info;
}

void queueStreamCallbackEvent(uint32_t mpeg, uint32_t streamType, uint32_t address, uint32_t length,
                              std::vector<MpegStreamCallbackEvent>& events, int64_t pts, int64_t dts) {
    // Runs under the mutex but calls no guest code. The matching registrations are copied into the
    // event, so dispatchAll can work after the release even if the callback table changes.
    const auto found = g_mpeg_stub_state.callbacks.find(mpeg);
    if (found == g_mpeg_stub_state.callbacks.end()) return;
    // A negative time stamp is normalised to -1, the value the guest record then shows for "none".
    MpegStreamCallbackEvent event{mpeg, streamType, address, length, pts < 0 ? -1 : pts, dts < 0 ? -1 : dts, {}};
    for (const MpegRegisteredCallback& r : found->second)
        if (r.isStream && r.type == streamType) event.registrations.push_back(r);
    // An event without a listener is not queued.
    if (!event.registrations.empty()) events.push_back(std::move(event));
}

// Takes complete packets off the front of the PSS buffer, queues callback events and feeds video.
// An incomplete packet stays for the next call unless `final` is set. The caller holds the mutex.
void processPssBuffer(uint32_t mpeg, MpegPlaybackState& playback, std::vector<MpegStreamCallbackEvent>& events,
                      bool final) {
    // Dropped bytes are only counted while the loop runs and leave the buffer once, at the end, so a
    // call moves the kept remainder at most once however many packets it takes.
    std::size_t head = 0;
    // The destructor erases the consumed prefix on whichever return is taken, so a new return path
    // needs no erase of its own.
    struct Drop {
        MpegPlaybackState& playback;
        std::size_t& head;
        ~Drop() { erasePssPrefix(playback, head); }
    } dropOnReturn{playback, head};
    // The loop keeps raw pointers into this buffer, so nothing it calls may add to or shorten
    // `pss`.
    const std::vector<uint8_t>& buffer = playback.pss;
    for (;;) {
        const uint8_t* b = buffer.data() + head;
        std::size_t n = buffer.size() - head;
        // An end code makes the rest of the buffer meaningless, so it is dropped.
        if (playback.ended) {
            head += n;
            return;
        }
        // A start code with its id takes four bytes; fewer cannot be judged yet.
        if (n <= 3) {
            if (final) head += n;
            return;
        }
        std::size_t i = 0;
        while (i + 3 < n && !(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) ++i;
        if (i + 3 >= n) {
            // The last three bytes may be the beginning of a start code that the next piece
            // completes. Of ten bytes without a code, seven are dropped and three stay.
            head += final ? n : n - 3;
            return;
        }
        if (i > 0) {
            // Bytes before the start code belong to no packet and are skipped, which also brings
            // the parser back into step after damaged data.
            head += i;
            b += i;
            n -= i;
            if (n <= 3) return;
        }
        const uint8_t id = b[3];
        // A packet of `length` bytes: false (keep everything) while it is not all here, unless final.
        auto whole = [&](std::size_t& length) {
            // With `final` set, `length` is cut to the bytes present, so the code after it can use
            // it without passing the end of the buffer.
            if (length <= n) return true;
            if (!final) return false;
            length = n;
            return true;
        };
        // The program end code finishes this playback. The next turn of the loop sees `ended` and
        // returns.
        if (id == 0xB9) {
            playback.ended = true;
            playback.generation = g_mpeg_stub_state.generation;
            if (playback.decoder && playback.deferred.empty()) flushMpegDecoderUnlocked(playback);
            head += n;
            continue;
        }
        if (id == 0xBA) {
            // A pack header has no length field. The MPEG-1 form is 12 bytes; the MPEG-2 form,
            // marked by top bits 01 in byte 4, is 14 plus the stuffing count in the low three bits
            // of byte 13. A byte 13 of 0xFB adds 3, for 17 bytes.
            std::size_t length = 12;
            if (n >= 5 && (b[4] & 0xC0) == 0x40) {
                length = 14;
                if (n >= 14) length = 14 + (b[13] & 7u);
            }
            if (!whole(length)) return;
            head += length;
            continue;
        }
        // Every other packet's length field lies in its first 6 bytes: a shorter tail at the end of the
        // stream (a cut movie file) has none to read and is dropped.
        if (n < 6) {
            if (final) head += n;
            return;
        }
        std::size_t length = 6;
        // The big-endian field counts the bytes after itself, hence the 6 added below: 07 EC is
        // 2028, for a packet of 2034 bytes.
        const std::size_t field = (std::size_t{b[4]} << 8) | b[5];
        if (length == 6) length = 6 + field;
        // These ids are stepped over by their length and their contents are not looked at.
        const bool dropped = id == 0xBB || id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 ||
                             id == 0xF2 || id == 0xF8 || id == 0xFF;
        // These ids have a PES header to parse. An id in neither list is stepped over too, but
        // there a zero length means "unbounded".
        const bool carried = id == 0xBD || (id >= 0xC0 && id <= 0xEF) || (id >= 0xF3 && id <= 0xF7);
        if (!dropped && field == 0) {
            // Unbounded packet: it runs to the next start code.
            std::size_t next = 6;
            while (next + 3 < n && !(b[next] == 0 && b[next + 1] == 0 && b[next + 2] == 1)) ++next;
            if (next + 3 < n && !(carried && n <= 9)) {
                // The packet stops just before the next start code, where the loop then goes on.
                length = next;
            } else if (final) {
                length = n;
            } else {
                // The end is not visible yet, so the packet stays buffered and the search starts
                // again when more bytes arrive.
                return;
            }
        }
        if (!whole(length)) return;
        if (carried) {
            const PesHeaderInfo pes = parsePesHeader(b, length);
            // A packet that consists of its header alone produces neither an event nor stream
            // data.
            if (pes.headerLength < length) {
                const std::size_t index = head + pes.headerLength;
                const bool addressKnown = index < playback.pss.size();
                // The callback receives the guest address the payload came from, not a copy. It
                // must be looked up before the buffer prefix is erased.
                const uint32_t address = addressKnown ? pssAddressAt(playback, index) : 0;
                const uint32_t payload = static_cast<uint32_t>(length - pes.headerLength);
                // Video goes two ways: to callbacks of type 0 and to the elementary stream feed.
                // The feed does not depend on a registered callback.
                if (id >= 0xE0 && id <= 0xEF) {
                    if (addressKnown) queueStreamCallbackEvent(mpeg, 0, address, payload, events, pes.pts, pes.dts);
                    feedElementaryStream(playback, b + pes.headerLength, payload, pes.pts, pes.dts);
                } else if (id == 0xBD || id <= 0xDF) {
                    if (addressKnown) {
                        queueStreamCallbackEvent(mpeg, 1, address, payload, events, pes.pts, pes.dts);
                        queueStreamCallbackEvent(mpeg, 2, address, payload, events, pes.pts, pes.dts);
                    }
                }
            }
        }
        head += length;
    }
}

// Queues one guest call for one listener, with the event in a 32-byte record on the guest heap. It
// must run without the mutex, as it allocates guest memory and calls the scheduler.
void dispatchGuestStreamCallback(uint8_t* rdram, R5900Context* context, PS2Runtime* runtime,
                                 const MpegStreamCallbackEvent& event, const MpegRegisteredCallback& registration) {
    // A registration without a function, or with one the runtime does not know, is passed over
    // before anything is allocated.
    if (!rdram || !context || !runtime || registration.func == 0 || !runtime->hasFunction(registration.func)) return;
    EeScheduler* scheduler = runtime->eeScheduler();
    if (!scheduler) return;
    const uint32_t record = runtime->guestMalloc(32, 16);
    if (record == 0) return;
    // The record needs 32 bytes of host-visible memory; if that fails, the allocation is given
    // back at once.
    uint8_t* host = resolveGuestRange(rdram, record, 32);
    if (!host) {
        runtime->guestFree(record);
        return;
    }
    // Clearing first leaves the word at offset 4 zero. The record holds type at 0, address at 8,
    // length at 12 and the two 64-bit time stamps at 16 and 24.
    std::memset(host, 0, 32);
    std::memcpy(host + 0, &event.type, 4);
    std::memcpy(host + 8, &event.address, 4);
    std::memcpy(host + 12, &event.length, 4);
    std::memcpy(host + 16, &event.pts, 8);
    std::memcpy(host + 24, &event.dts, 8);
    if (kivoLogBudget(s_streamCallbackTraceCount, 48, "ps2_stubs_mpeg.cpp:1650"))
        std::fprintf(stderr, "[MPEG:StrCallback] type=%u func=0x%x data=0x%x user=0x%x len=%u\n", event.type,
                     registration.func, event.address, registration.data, event.length);
    GuestInvocation invocation;
    invocation.kind = GuestInvocationKind::Callback;
    // The callback starts from a copy of the caller's registers, so setting its arguments does not
    // disturb the caller.
    invocation.context = *context;
    auto set = [&](int reg, uint32_t value) {
        // 32-bit values are sign-extended to 64 bits, as the EE keeps them in its registers:
        // 0x80000000 becomes 0xFFFFFFFF80000000.
        invocation.context.gpr[reg].s64[0] = static_cast<int32_t>(value);
        invocation.context.gpr[reg].s64[1] = 0;
    };
    set(4, event.mpeg);
    set(5, record);
    set(6, registration.data);
    set(7, 0);
    set(29, 0);
    set(31, 0);
    // The object is the first argument, the record the second and the listener's own data the
    // third.
    invocation.context.pc = registration.func;
    // The record has to outlive this function because the call is only queued. Both captures are
    // by value, and the completion frees the record after the guest function has used it.
    invocation.completion = [runtime, record](const R5900Context&, R5900Context&) { runtime->guestFree(record); };
    scheduler->queueInvocation(std::move(invocation));
}

// ---- guest entries ----

namespace {

// The word at sp + 16: the fifth argument when $t0 carries none. The stack may be in the scratchpad as
// well as in main memory, where a word across its end wraps to its start; a word that cannot be read
// is 0.
uint32_t stackArgument(uint8_t* rdram, const R5900Context* ctx, PS2Runtime* runtime) {
    if (!rdram) return 0;
    // The sum wraps at 32 bits, as guest addresses do.
    const uint32_t address = ctx->gpr[29].u32[0] + 16u;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        // The word is fetched byte by byte, as its four bytes need not be adjacent in host memory.
        const uint8_t* byte = getMemPtr(rdram, address + i);
        if (byte == nullptr) {
            // No host location (a scratchpad word past its end, or no scratchpad block): the memory model.
            value = 0;
            tryReadWordFromGuest(rdram, runtime, address, value);
            return value;
        }
        // Guest words are little-endian, so byte i supplies bits 8i and up.
        value |= uint32_t{*byte} << (8 * i);
    }
    return value;
}

// Carries what the entries need out of the locked section, so they can log, wake threads and
// dispatch callbacks without the mutex.
struct DemuxOutcome {
    uint32_t taken = 0;
    std::size_t frames = 0;
    bool pressure = false;
    bool finalized = false;
    std::vector<uint32_t> waiters;
    std::vector<MpegStreamCallbackEvent> events;
    uint32_t logIndex = 0;
};

// Steps shared by both demultiplexing entries; `take` appends the guest bytes.
template <typename Take>
DemuxOutcome demux(uint32_t mpeg, bool ring, Take take) {
    DemuxOutcome out;
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegStubState& s = g_mpeg_stub_state;
    MpegPlaybackState& playback = playbackUnlocked(mpeg);
    const std::size_t before = playback.frames.size();
    uint32_t& counter = ring ? s.demuxRingLogCount : s.demuxLogCount;
    // At 0x800000 bytes (8 MiB) of deferred input, nothing is taken and the entry answers 0,
    // leaving the data with the game. After the end of the CD stream this limit no longer applies,
    // so the tail can still come in.
    if (!s.cdEof && playback.deferredBytes >= 0x800000u) {
        out.pressure = true;
        out.frames = before;
        out.logIndex = counter++;
        return out;
    }
    out.taken = take(playback, out.events);
    s.consumedBytes += out.taken;
    // If 4096 bytes were produced and the last data was announced, two calls of 2048 bytes each
    // end the stream in the second. Events already collected by `take` stay in `out.events` and
    // are still dispatched.
    if (s.producerDone && s.consumedBytes >= s.producedBytes) {
        finalizeCdStreamEofUnlocked(out.waiters, out.finalized);
    }
    MpegPlaybackState& after = playbackUnlocked(mpeg);
    out.frames = after.frames.size();
    if (out.finalized) {
        // The object being demultiplexed moves to the front and is woken before the others.
        std::erase(out.waiters, mpeg);
        out.waiters.insert(out.waiters.begin(), mpeg);
    } else {
        // The finalising step lists playbacks even when it ended none of them. That list is
        // dropped here, and this object is woken just when its number of frames changed.
        out.waiters.clear();
        if (out.frames != before) out.waiters.push_back(mpeg);
    }
    out.logIndex = counter++;
    return out;
}

// Events go out in stream order and, within an event, in the order the listeners were registered.
void dispatchAll(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const std::vector<MpegStreamCallbackEvent>& events) {
    for (const MpegStreamCallbackEvent& event : events)
        for (const MpegRegisteredCallback& registration : event.registrations)
            dispatchGuestStreamCallback(rdram, ctx, runtime, event, registration);
}

}  // namespace

void sceMpegAddCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        const uint32_t mpeg = argU32(ctx, 0);
        id = g_mpeg_stub_state.nextCallbackId++;
        // With `isStream` false, queueStreamCallbackEvent passes this entry over even if its type
        // number matches.
        g_mpeg_stub_state.callbacks[mpeg].push_back({argU32(ctx, 1), 0, argU32(ctx, 2), argU32(ctx, 3), id, false});
        // Creating the playback now puts the object among the waiters of a stream end, even before
        // it gets data.
        playbackUnlocked(mpeg);
    }
    setReturnS32(ctx, static_cast<int32_t>(id));
}

void sceMpegAddStrCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t data = argU32(ctx, 4);
    // A fifth argument of 0 in the register counts as absent and is looked up on the stack, before
    // the mutex is taken.
    if (data == 0) data = stackArgument(rdram, ctx, runtime);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        const uint32_t mpeg = argU32(ctx, 0);
        const uint32_t id = g_mpeg_stub_state.nextCallbackId++;
        g_mpeg_stub_state.callbacks[mpeg].push_back({argU32(ctx, 1), argU32(ctx, 2), argU32(ctx, 3), data, id, true});
        playbackUnlocked(mpeg);
    }
    // Unlike sceMpegAddCallback, this call answers 0, although the entry does get an id.
    setReturnS32(ctx, 0);
}

void sceMpegDemuxPss(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0), data = argU32(ctx, 1), size = argU32(ctx, 2);
    // The lambda runs inside demux, under the mutex, and must not lock it again.
    DemuxOutcome out = demux(mpeg, false, [&](MpegPlaybackState& playback, std::vector<MpegStreamCallbackEvent>& events) {
        return appendGuestBytes(mpeg, playback, rdram, data, size, events);
    });
    if (out.pressure) {
        if (out.logIndex < 32)
            std::fprintf(stderr, "[MPEG:DemuxPss:BACKPRESSURE] mpeg=0x%x decoded=%zu\n", mpeg, out.frames);
        // Zero bytes taken tells the game that the data was not accepted.
        setReturnS32(ctx, 0);
        return;
    }
    // Waiting threads are completed before the stream callbacks are queued, and both happen with
    // the mutex released.
    completeWaits(runtime, out.waiters, 0);
    if (out.logIndex < 32)
        std::fprintf(stderr, "[MPEG:DemuxPss] mpeg=0x%x data=0x%x bytes=%u consumed=%u decoded=%zu callbacks=%zu\n", mpeg,
                     data, size, out.taken, out.frames, out.events.size());
    dispatchAll(rdram, ctx, runtime, out.events);
    setReturnS32(ctx, static_cast<int32_t>(out.taken));
}

void sceMpegDemuxPssRing(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Relaxed order is enough, as the number just limits the log.
    const uint32_t entry = s_demuxRingEntryCount.fetch_add(1, std::memory_order_relaxed);
    if (entry < 4)
        std::fprintf(stderr, "[MPEG:DemuxPssRing:ENTER] call #%u pc=0x%x ra=0x%x\n", entry, ctx->pc,
                     ctx->gpr[31].u32[0]);
    const uint32_t mpeg = argU32(ctx, 0), data = argU32(ctx, 1), available = argU32(ctx, 2);
    const uint32_t ringStart = argU32(ctx, 3);
    uint32_t ringSize = argU32(ctx, 4);
    // A ring size of 0 in the register is looked up on the stack, as for the data argument of
    // sceMpegAddStrCallback.
    if (ringSize == 0) ringSize = stackArgument(rdram, ctx, runtime);
    DemuxOutcome out = demux(mpeg, true, [&](MpegPlaybackState& playback, std::vector<MpegStreamCallbackEvent>& events) {
        // An empty ring still goes through demux, so a stream whose last bytes were taken earlier
        // can be finalised by this call.
        if (available == 0) return 0u;
        // The mask keeps the offset within 32 MiB, so cached and uncached addresses of the same
        // memory agree: data 0x20100800 in a ring at 0x00100000 gives 0x800.
        const uint32_t offset = (data - ringStart) & 0x1FFFFFFu;
        if (ringSize >= 1 && ringSize <= 0x2000000u && ringStart != 0 && offset < ringSize) {
            // In a ring of 0x10000 bytes, offset 0xF000 with 0x3000 available is read as 0x1000 up
            // to the end and 0x2000 from the ring's start.
            const uint32_t first = std::min(available, ringSize - offset);
            uint32_t taken = appendGuestBytes(mpeg, playback, rdram, data, first, events);
            // The second part follows just when the first was taken completely; otherwise the
            // stream would have a hole in it.
            if (taken == first && available > first) {
                // The generation rule may have replaced the playback; the reference stays the map's.
                taken += appendGuestBytes(mpeg, playback, rdram, ringStart, available - first, events);
            }
            return taken;
        }
        // A ring description that does not fit the data address is ignored, and the bytes are read
        // as one straight range.
        return appendGuestBytes(mpeg, playback, rdram, data, available, events);
    });
    if (out.pressure) {
        if (out.logIndex < 32)
            std::fprintf(stderr, "[MPEG:DemuxPssRing:BACKPRESSURE] mpeg=0x%x decoded=%zu avail=%u\n", mpeg, out.frames,
                         available);
        setReturnS32(ctx, 0);
        return;
    }
    completeWaits(runtime, out.waiters, 0);
    if (out.logIndex < 32)
        std::fprintf(stderr, "[MPEG:DemuxPssRing] mpeg=0x%x data=0x%x ring=0x%x avail=%u consumed=%u decoded=%zu callbacks=%zu\n",
                     mpeg, data, ringStart, available, out.taken, out.frames, out.events.size());
    dispatchAll(rdram, ctx, runtime, out.events);
    setReturnS32(ctx, static_cast<int32_t>(out.taken));
}

// Feeds bare video data without PSS parsing, callbacks or the CD stream's byte counts, so this
// path does not trigger the end of the stream that demux detects.
void sceMpegAddBs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t mpeg = argU32(ctx, 0);
    uint32_t address = argU32(ctx, 1), size = argU32(ctx, 2);
    uint32_t fed = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& playback = playbackUnlocked(mpeg);
        const std::size_t before = playback.frames.size();
        while (rdram && size > 0) {
            const uint8_t* host = getMemPtr(rdram, address);
            const uint32_t piece = std::min(size, guestContiguousBytes(address));
            // Stops at the first address without host memory; the game is told how many bytes went
            // in before it.
            if (!host || piece == 0) break;
            feedElementaryStream(playback, host, piece, -1, -1);
            fed += piece;
            address += piece;
            size -= piece;
        }
        // The same wake rule as in feedMpegIpuInput, evaluated under the lock and acted on after
        // it.
        wake = playback.frames.size() != before || playback.ended || playback.decoderFailed;
    }
    if (wake) completeWaits(runtime, {mpeg}, 0);
    setReturnS32(ctx, static_cast<int32_t>(fed));
}

}  // namespace ps2_stubs
