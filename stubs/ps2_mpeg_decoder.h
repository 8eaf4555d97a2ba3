// The native MPEG library's decoder: MPEG-2 video elementary stream in, RGBA pictures out, with the
// frame-rate measurement that paces delivery and the hold-back that bounds queued pictures.
// Everything here runs with g_mpeg_stub_mutex held, on the guest thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "stubs/ps2_stubs_mpeg.h"

struct AVCodecParserContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ps2_stubs {

class MpegFfmpegDecoder {
public:
    MpegFfmpegDecoder() = default;
    MpegFfmpegDecoder(const MpegFfmpegDecoder&) = delete;
    MpegFfmpegDecoder& operator=(const MpegFfmpegDecoder&) = delete;
    ~MpegFfmpegDecoder();

    // Makes the parser, decoder and reusable frame and packet; false (with a log line) when any is missing.
    bool open();
    // Parses and decodes one chunk; false when the decoder must be thrown away.
    bool feed(const uint8_t* bytes, std::size_t size, std::deque<MpegDecodedFrame>& frames, int64_t pts, int64_t dts);
    bool sendPacket(const uint8_t* bytes, int size, std::deque<MpegDecodedFrame>& frames, int64_t pts, int64_t dts);
    // True to go on; false on a picture that cannot be converted.
    bool receiveFrames(std::deque<MpegDecodedFrame>& frames);
    // Drains the parser and the decoder once; later calls do nothing.
    void flush(std::deque<MpegDecodedFrame>& frames);

    AVCodecParserContext* parser = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int32_t scalerWidth = 0;
    int32_t scalerHeight = 0;
    int32_t scalerFormat = -1;
    bool ready = false;
    bool flushed = false;

private:
    // The parser may read past the end of what it is given, so every chunk is parsed from a copy
    // followed by FFmpeg's zeroed padding.
    std::vector<uint8_t> input_;
    // 1: sent, 0: allocation failed, -1: receiving frames failed.
    int sendParsedPacket(const uint8_t* bytes, int size, std::deque<MpegDecodedFrame>& frames, int64_t pts, int64_t dts);
};

void configureFfmpegLogLevel();
std::string ffmpegErrorString(int error);

// Display time of one picture in 60000/1001 Hz vsync periods, 32.32 fixed point, from the last sequence
// header (and its sequence extension) in `bytes`; `current` when there is none.
uint64_t measureVsyncsPerPicture(const uint8_t* bytes, std::size_t size, uint64_t current);

// Decoding input for a playback: decoded at once while fewer than 8 pictures wait, held back otherwise.
void feedElementaryStreamToDecoder(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts,
                                   int64_t dts);
void feedElementaryStreamNow(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts,
                             int64_t dts);
void drainDeferredElementaryStream(MpegPlaybackState& playback);

}  // namespace ps2_stubs
