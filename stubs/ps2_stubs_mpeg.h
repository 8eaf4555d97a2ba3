// The MPEG library's shared state: one record per process under one mutex, one playback per guest
// sceMpeg record, the counters that tie playback to the CD stream, the toIPU input hook and the PSS
// demultiplexer with its stream callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class PS2Runtime;
struct R5900Context;

namespace ps2_stubs {

struct MpegRegisteredCallback {
    uint32_t type = 0;     // stream type for stream registrations (0 video, 1/2 audio and private)
    uint32_t channel = 0;  // 0 for sceMpegAddCallback
    uint32_t func = 0;
    uint32_t data = 0;
    uint32_t id = 0;
    bool isStream = false;
};

struct MpegDecodedFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t repeat = 0;
    int64_t pts = -1;
    std::vector<uint8_t> rgba;
};

// The native library's FFmpeg decoder (stubs/ps2_mpeg_decoder.h).
class MpegFfmpegDecoder;

// Where a run of buffered PSS bytes came from: the index of its first byte in the buffer and that
// byte's guest address; the run goes on, address by address, up to the next run's first byte.
struct PssSource {
    std::size_t first = 0;
    uint32_t address = 0;
};

struct MpegPlaybackState {
    struct DeferredEs {
        std::vector<uint8_t> bytes;
        int64_t pts = -1;
        int64_t dts = -1;
    };

    uint32_t frameCounter = 0;
    uint64_t nodataTick = 0;
    int32_t width = 320;
    int32_t height = 240;
    int32_t decodeMode = 0;
    // Set by the native sceMpegCreate only: a playback made by the game's own library code is
    // demultiplexed and called back but never decoded, since nothing would take its pictures.
    bool nativeDecoding = false;
    bool sawInput = false;
    bool seqEnd = false;
    bool ended = false;
    bool decoderFailed = false;
    uint64_t generation = 0;
    bool waitSeq = true;
    std::vector<uint8_t> pendingEs;
    std::vector<uint8_t> pss;
    std::vector<PssSource> pssSources;  // in buffer order, the first at index 0 while bytes are held
    std::deque<MpegDecodedFrame> frames;
    std::deque<DeferredEs> deferred;
    uint64_t deferredBytes = 0;
    std::shared_ptr<MpegFfmpegDecoder> decoder;
    std::vector<uint8_t> headerScan;
    uint64_t vsyncsPerPicture = uint64_t{2} << 32;
    int64_t nextDueTick = -1;
    int64_t presentationEndTick = -1;
    int64_t basePts = -1;
    uint64_t basePtsTick = 0;
};

struct MpegStubState {
    uint32_t nextCallbackId = 1;
    uint64_t generation = 0;
    uint64_t producedBytes = 0;
    uint64_t consumedBytes = 0;
    bool producerDone = false;
    bool cdEof = false;
    uint64_t cdEofNotes = 0;  // every end note of the CD stream, counted across generations
    uint32_t feedLogCount = 0;
    uint32_t demuxLogCount = 0;
    uint32_t demuxRingLogCount = 0;
    uint32_t waitLogCount = 0;
    uint32_t frameLogCount = 0;
    uint32_t isEndLogCount = 0;
    uint32_t activeMpeg = 0;
    std::unordered_map<uint32_t, std::vector<MpegRegisteredCallback>> callbacks;
    std::unordered_map<uint32_t, MpegPlaybackState> playbacks;
};

struct MpegStreamCallbackEvent {
    uint32_t mpeg = 0;
    uint32_t type = 0;
    uint32_t address = 0;
    uint32_t length = 0;
    int64_t pts = -1;
    int64_t dts = -1;
    std::vector<MpegRegisteredCallback> registrations;
};

struct PesHeaderInfo {
    std::size_t headerLength = 0;
    int64_t pts = -1;
    int64_t dts = -1;
};

extern MpegStubState g_mpeg_stub_state;
extern std::mutex g_mpeg_stub_mutex;

// ---- visible to other subsystems ----
void resetMpegStubState();
// The CD stream's hooks (the disc library's sceCdSt* calls them on "GameThread").
void notifyMpegCdStreamStart(PS2Runtime* runtime);
void notifyMpegCdStreamDataProduced(uint32_t bytes, bool lastData);
void notifyMpegCdStreamEof(PS2Runtime* runtime);
// Every toIPU transfer's bytes while there is no IPU model.
void feedMpegIpuInput(PS2Runtime* runtime, const uint8_t* bytes, std::size_t size);
void enqueueMpegDecodedFrameForTesting(uint32_t mpeg);

// ---- internal to the MPEG library ----
void resetMpegStubStateUnlocked();
MpegPlaybackState makeFreshPlaybackState();
MpegPlaybackState& playbackUnlocked(uint32_t mpeg);
void finalizeCdStreamEofUnlocked(std::vector<uint32_t>& waiters, bool& finalized);
// Where elementary-stream video meets the native decoder: a sink set by tests takes every chunk;
// otherwise playbacks marked for native decoding decode it. Demultiplexing, callbacks and end
// detection never depend on it.
using MpegElementaryStreamSink =
    std::function<void(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts, int64_t dts)>;
void setMpegElementaryStreamSink(MpegElementaryStreamSink sink);
void feedElementaryStream(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts, int64_t dts);
void flushMpegDecoderUnlocked(MpegPlaybackState& playback);

uint32_t appendGuestBytes(uint32_t mpeg, MpegPlaybackState& playback, uint8_t* rdram, uint32_t guestAddress,
                          uint32_t size, std::vector<MpegStreamCallbackEvent>& events);
void appendPssBytes(uint32_t mpeg, MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size,
                    uint32_t guestAddress, std::vector<MpegStreamCallbackEvent>& events);
void processPssBuffer(uint32_t mpeg, MpegPlaybackState& playback, std::vector<MpegStreamCallbackEvent>& events,
                      bool final);
void erasePssPrefix(MpegPlaybackState& playback, std::size_t count);
PesHeaderInfo parsePesHeader(const uint8_t* bytes, std::size_t length);
void queueStreamCallbackEvent(uint32_t mpeg, uint32_t streamType, uint32_t address, uint32_t length,
                              std::vector<MpegStreamCallbackEvent>& events, int64_t pts, int64_t dts);
void dispatchGuestStreamCallback(uint8_t* rdram, R5900Context* context, PS2Runtime* runtime,
                                 const MpegStreamCallbackEvent& event, const MpegRegisteredCallback& registration);

}  // namespace ps2_stubs
