// MPEG-2 video decoding on libavcodec's parser and decoder, converted to RGBA by libswscale. Input
// reaches a playback in arbitrary pieces (PSS payloads, sceMpegAddBs, toIPU transfers), so the parser
// finds picture boundaries; a decoder that fails is dropped and decoding starts over at the next
// sequence header, which is also where a stream joined mid-way begins.
#include "stubs/ps2_mpeg_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace ps2_stubs {

namespace {

// Input tail kept between chunks for measuring the picture rate, so a sequence header split across
// two chunks is still seen whole.
constexpr std::size_t kHeaderScanLimit = 4096;
// Bound on what piles up while no usable sequence header has arrived.
constexpr std::size_t kPendingLimit = 0x200000;
constexpr std::size_t kQueuedPictureLimit = 7;  // decoding goes on while at most this many wait

// These counters are shared by every decoder in the process and stop each kind of message after 32
// lines.
uint32_t s_feedLogCount = 0;
uint32_t s_rejectedPacketLogCount = 0;
uint32_t s_receiveErrorLogCount = 0;

bool isStartCode(const uint8_t* p, uint8_t code) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// Offset of the first sequence header with a usable size and frame rate whose bytes up to the rate
// are all present, or -1.
std::ptrdiff_t findValidSequenceHeader(const std::vector<uint8_t>& data) {
    // The bound keeps data[i + 7], the rate byte, readable. For 00 00 01 B3 28 01 C0 14 the width
    // is 0x28 << 4 | 0 = 640, the height 0x1 << 8 | 0xC0 = 448 and the rate code 4. Width and
    // height are 12 bits each and share the byte at i + 5.
    for (std::size_t i = 0; i + 7 < data.size(); ++i) {
        if (!isStartCode(&data[i], 0xB3)) continue;
        const uint32_t width = (uint32_t{data[i + 4]} << 4) | (data[i + 5] >> 4);
        const uint32_t height = (static_cast<uint32_t>(data[i + 5] & 0x0F) << 8) | data[i + 6];
        const uint32_t rate = data[i + 7] & 0x0F;
        if (width != 0 && height != 0 && rate >= 1 && rate <= 8) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Every chunk of the movie passes here, so memchr finds the candidates' 01 bytes.
bool containsSequenceEnd(const uint8_t* data, std::size_t size) {
    if (size < 4) return false;
    // The 01 is the third byte of a start code, so the search begins at index 2 and leaves out the
    // last byte, which could only be the code after it.
    for (std::size_t at = 2; at + 1 < size;) {
        const void* found = std::memchr(data + at, 1, size - 1 - at);
        if (!found) return false;
        const std::size_t one = static_cast<std::size_t>(static_cast<const uint8_t*>(found) - data);
        if (isStartCode(data + one - 2, 0xB7)) return true;
        at = one + 1;
    }
    return false;
}

// Makes the playback wait for the next sequence header. Pictures already queued stay until that
// header is found, and deferred input is left alone. Clearing pendingEs invalidates pointers into
// it, so call this only after the decoder is done with them.
void resetDecoder(MpegPlaybackState& playback) {
    playback.decoder.reset();
    playback.waitSeq = true;
    playback.pendingEs.clear();
    playback.decoderFailed = false;
}

// Length of one picture in vsyncs of 60000/1001 Hz, as 32.32 fixed point rounded to nearest, for a
// rate of num/den. 24000/1001 gives 2.5 and 30000/1001 gives 2. A rate of 60/1 would give about
// 0.999 and is raised to the minimum of one vsync. num must not be zero.
uint64_t vsyncsFor(uint64_t num, uint64_t den) {
    const unsigned __int128 numerator = (static_cast<unsigned __int128>(den) * 60000u << 32) + (num * 1001u) / 2u;
    const uint64_t value = static_cast<uint64_t>(numerator / (num * 1001u));
    return std::max<uint64_t>(value, uint64_t{1} << 32);
}

}  // namespace

// ---- FFmpeg helpers ----

void configureFfmpegLogLevel() {
    static std::once_flag s_once;
    std::call_once(s_once, [] { av_log_set_level(AV_LOG_WARNING); });
}

std::string ffmpegErrorString(int error) {
    char text[64] = {};
    if (av_strerror(error, text, sizeof text) < 0) return "unknown FFmpeg error";
    return text;
}

// The last header in the buffer with a rate code of 1 to 8 wins, because it describes the newest
// input. Without one the caller's current value comes back unchanged, so a chunk that holds no
// header never disturbs the timing.
uint64_t measureVsyncsPerPicture(const uint8_t* bytes, std::size_t size, uint64_t current) {
    // Both tables are indexed by the header's rate code; entry 0 is a filler that the range check
    // keeps from being used.
    static constexpr uint32_t kNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static constexpr uint32_t kDen[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    if (!bytes) return current;
    std::ptrdiff_t header = -1;
    // This runs after every chunk over the last 4 KiB of input: memchr finds the 01 of each start code.
    for (std::size_t at = 2; at + 5 < size;) {
        // Five bytes are held back because the rate byte at h + 7 lies five past the 01 found
        // here.
        const void* found = std::memchr(bytes + at, 1, size - 5 - at);
        if (!found) break;
        const std::size_t one = static_cast<std::size_t>(static_cast<const uint8_t*>(found) - bytes);
        const std::size_t h = one - 2;
        at = one + 1;
        if (!isStartCode(bytes + h, 0xB3)) continue;
        const uint32_t code = bytes[h + 7] & 0x0F;
        if (code >= 1 && code <= 8) header = static_cast<std::ptrdiff_t>(h);
    }
    if (header < 0) return current;
    const std::size_t h = static_cast<std::size_t>(header);
    const uint32_t code = bytes[h + 7] & 0x0F;
    const uint64_t num = kNum[code];
    const uint64_t den = kDen[code];
    uint64_t result = vsyncsFor(num, den);
    if (h + 17 < size) {
        for (std::size_t i = h + 8; i + 9 < size; ++i) {
            // Looks past the header for its sequence extension (B5 with an upper nibble of 1),
            // which can scale the rate. Other extensions are skipped, and another sequence header
            // ends the search because what follows belongs to that one.
            if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
            if (bytes[i + 3] == 0xB3) break;
            if (bytes[i + 3] != 0xB5 || (bytes[i + 4] >> 4) != 1) continue;
            const uint8_t e5 = bytes[i + 9];
            const uint64_t n = (e5 >> 5) & 3;
            const uint64_t d = e5 & 31;
            // Both fields are stored less one. With e5 = 0x20, n is 1 and d is 0, so 30000/1001
            // doubles to 60000/1001 and the result drops from two vsyncs to one.
            result = vsyncsFor(num * (n + 1), den * (d + 1));
            break;
        }
    }
    return result;
}

// ---- MpegFfmpegDecoder ----

MpegFfmpegDecoder::~MpegFfmpegDecoder() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (parser) av_parser_close(parser);
}

// A failure leaves what was already allocated to the destructor. The caller drops the object
// instead of opening it again, since a second call would overwrite those pointers.
bool MpegFfmpegDecoder::open() {
    configureFfmpegLogLevel();
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!decoder) {
        std::fprintf(stderr, "[MPEG] FFmpeg MPEG-2 decoder not found.\n");
        return false;
    }
    parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    if (!parser) {
        std::fprintf(stderr, "[MPEG] FFmpeg MPEG-video parser not found.\n");
        return false;
    }
    codec = avcodec_alloc_context3(decoder);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!codec || !frame || !packet) {
        std::fprintf(stderr, "[MPEG] failed to allocate FFmpeg decoder state.\n");
        return false;
    }
    // One thread keeps decoding on the caller's thread and avoids the extra picture delay of frame
    // threading. Timestamps are in 90 kHz units.
    codec->thread_count = 1;
    codec->pkt_timebase = AVRational{1, 90000};
    codec->err_recognition = 0;
    codec->skip_frame = AVDISCARD_DEFAULT;
    const int opened = avcodec_open2(codec, decoder, nullptr);
    if (opened < 0) {
        std::fprintf(stderr, "[MPEG] failed to open MPEG decoder: %s\n", ffmpegErrorString(opened).c_str());
        return false;
    }
    ready = true;
    flushed = false;
    return true;
}

bool MpegFfmpegDecoder::feed(const uint8_t* bytes, std::size_t size, std::deque<MpegDecodedFrame>& frames,
                             int64_t pts, int64_t dts) {
    // FFmpeg may read past the end of its input, so the parser works on a copy followed by zeroed
    // padding.
    input_.assign(bytes, bytes + size);
    input_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    bytes = input_.data();
    int64_t packetPts = pts < 0 ? AV_NOPTS_VALUE : pts;
    int64_t packetDts = dts < 0 ? AV_NOPTS_VALUE : dts;
    const std::size_t framesBefore = frames.size();
    std::size_t consumed = 0;
    uint32_t packets = 0;
    while (consumed < size) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(size - consumed, 0x7FFFFFFF));
        // The parser gathers bytes until a picture is complete, so one call may consume input
        // without output, and a picture may span several feeds.
        const int used = av_parser_parse2(parser, codec, &out, &outSize, bytes + consumed, chunk, packetPts, packetDts, 0);
        if (used < 0) {
            std::fprintf(stderr, "[MPEG] parser failed: %s\n", ffmpegErrorString(used).c_str());
            return false;
        }
        if (used > 0) {
            consumed += static_cast<std::size_t>(used);
            // The timestamps belong to the start of this chunk; cleared here, they are not given
            // again to later pictures in it.
            packetPts = packetDts = AV_NOPTS_VALUE;
        }
        if (outSize > 0) {
            ++packets;
            // Uses the parser's timestamps, not this chunk's, because the finished picture may
            // have begun in an earlier chunk.
            if (out && !sendPacket(out, outSize, frames, parser->pts, parser->dts)) return false;
        }
        // Neither input taken nor output given means no progress, and the loop would otherwise
        // never end.
        if (used == 0 && outSize <= 0) break;
    }
    if (s_feedLogCount < 32) {
        ++s_feedLogCount;
        std::fprintf(stderr, "[MPEG:feed] inSize=%zu parsed=%zu packets=%u newFrames=%zu totalFrames=%zu\n", size,
                     consumed, packets, frames.size() - framesBefore, frames.size());
    }
    return true;
}

// Returns 1 when the packet was decoded or dropped, 0 when no packet could be allocated and -1
// when a decoded picture could not be converted. sendPacket treats both 0 and -1 as failure, which
// makes the playback start over.
int MpegFfmpegDecoder::sendParsedPacket(const uint8_t* bytes, int size, std::deque<MpegDecodedFrame>& frames,
                                        int64_t pts, int64_t dts) {
    av_packet_unref(packet);
    const int allocated = av_new_packet(packet, size);
    if (allocated < 0) {
        std::fprintf(stderr, "[MPEG] failed to allocate packet: %s\n", ffmpegErrorString(allocated).c_str());
        return 0;
    }
    std::memcpy(packet->data, bytes, static_cast<std::size_t>(size));
    packet->pts = pts;
    packet->dts = dts;
    int sent = avcodec_send_packet(codec, packet);
    // The decoder takes no more input until its finished pictures are collected, so they are
    // fetched and the packet is offered once more.
    if (sent == AVERROR(EAGAIN)) {
        if (!receiveFrames(frames)) {
            av_packet_unref(packet);
            return -1;
        }
        sent = avcodec_send_packet(codec, packet);
    }
    av_packet_unref(packet);
    if (sent >= 0 || sent == AVERROR(EAGAIN)) return receiveFrames(frames) ? 1 : -1;
    // A rejected packet costs only its own data: reporting success keeps the decoder and its
    // reference pictures for the packets that follow.
    if (s_rejectedPacketLogCount < 32) {
        std::fprintf(stderr, "[MPEG] decoder rejected packet, dropping: %s\n", ffmpegErrorString(sent).c_str());
        ++s_rejectedPacketLogCount;
    }
    return 1;
}

bool MpegFfmpegDecoder::sendPacket(const uint8_t* bytes, int size, std::deque<MpegDecodedFrame>& frames, int64_t pts,
                                   int64_t dts) {
    return sendParsedPacket(bytes, size, frames, pts, dts) == 1;
}

// Empties the decoder into the queue. Needing more input, reaching the end and a decode error all
// return true; false is kept for a picture without usable size or format and for scaler trouble.
bool MpegFfmpegDecoder::receiveFrames(std::deque<MpegDecodedFrame>& frames) {
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) {
            if (s_receiveErrorLogCount < 32) {
                std::fprintf(stderr, "[MPEG] decoder receive failed, dropping: %s\n", ffmpegErrorString(received).c_str());
                ++s_receiveErrorLogCount;
            }
            return true;
        }
        const int width = frame->width;
        const int height = frame->height;
        const int format = frame->format;
        if (width <= 0 || height <= 0 || format == -1) {
            av_frame_unref(frame);
            return false;
        }
        // The scaler is kept between pictures and rebuilt only when size or pixel format changes,
        // which can happen in mid-stream.
        if (!scaler || width != scalerWidth || height != scalerHeight || format != scalerFormat) {
            sws_freeContext(scaler);
            scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height, AV_PIX_FMT_RGBA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!scaler) {
                std::fprintf(stderr, "[MPEG] failed to create FFmpeg scaler.\n");
                scalerFormat = -1;
                av_frame_unref(frame);
                return false;
            }
            scalerWidth = width;
            scalerHeight = height;
            scalerFormat = format;
        }
        MpegDecodedFrame picture;
        picture.width = width;
        picture.height = height;
        // Rows are packed without gaps, four bytes a pixel: 640 x 448 takes 1,146,880 bytes.
        picture.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u, 0);
        uint8_t* destination[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
        const int destinationStride[4] = {width * 4, 0, 0, 0};
        const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, height, destination, destinationStride);
        if (rows <= 0) {
            std::fprintf(stderr, "[MPEG] FFmpeg scaler produced no rows.\n");
            av_frame_unref(frame);
            return false;
        }
        picture.repeat = std::max(frame->repeat_pict, 0);
        // An unknown time becomes -1, the same convention feed accepts for its inputs.
        picture.pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame->best_effort_timestamp;
        frames.push_back(std::move(picture));
        av_frame_unref(frame);
    }
}

// Brings out the pictures still held at the end of the stream. Once it succeeds, further calls do
// nothing, so callers may repeat it freely; after a failed send the flag stays clear and a later
// call tries again.
void MpegFfmpegDecoder::flush(std::deque<MpegDecodedFrame>& frames) {
    if (!ready || flushed) return;
    if (parser) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // Empty input tells the parser that nothing follows, so it releases the last picture,
        // whose end it otherwise learns from the next start code.
        av_parser_parse2(parser, codec, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0 && out && sendParsedPacket(out, outSize, frames, parser->pts, parser->dts) != 1) return;
    }
    // A null packet starts draining, which releases pictures held back for reordering. From then
    // on the codec takes no new packets.
    const int sent = avcodec_send_packet(codec, nullptr);
    if (sent >= 0 || sent == AVERROR_EOF) {
        receiveFrames(frames);
        flushed = true;
    } else {
        std::fprintf(stderr, "[MPEG] decoder flush failed: %s\n", ffmpegErrorString(sent).c_str());
    }
}

// ---- playback input ----

void feedElementaryStreamToDecoder(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts,
                                   int64_t dts) {
    if (!bytes || size == 0) return;
    // Direct decoding is allowed only while nothing is deferred, or new bytes would overtake older
    // ones. The limit is checked before a piece, not inside it, so one large piece can still push
    // the queue past it.
    if (playback.deferred.empty() && playback.frames.size() <= kQueuedPictureLimit) {
        feedElementaryStreamNow(playback, bytes, size, pts, dts);
        return;
    }
    MpegPlaybackState::DeferredEs held;
    held.bytes.assign(bytes, bytes + size);
    held.pts = pts;
    held.dts = dts;
    playback.deferred.push_back(std::move(held));
    playback.deferredBytes += size;
    drainDeferredElementaryStream(playback);
}

// Decodes held pieces oldest first until the picture queue is over its limit again, so it has to
// be called as pictures are taken out.
void drainDeferredElementaryStream(MpegPlaybackState& playback) {
    while (!playback.deferred.empty() && playback.frames.size() <= kQueuedPictureLimit) {
        MpegPlaybackState::DeferredEs held = std::move(playback.deferred.front());
        // Removed before it is fed, because feedElementaryStreamNow flushes an ended playback only
        // when deferred is empty, which must be true for the last piece.
        playback.deferred.pop_front();
        playback.deferredBytes -= held.bytes.size();
        feedElementaryStreamNow(playback, held.bytes.data(), held.bytes.size(), held.pts, held.dts);
    }
    if (playback.ended && playback.decoder && playback.deferred.empty()) playback.decoder->flush(playback.frames);
}

// Decodes at once, whatever the queue holds. It changes g_mpeg_stub_state without locking, so the
// caller has to hold the mutex that guards it.
void feedElementaryStreamNow(MpegPlaybackState& playback, const uint8_t* bytes, std::size_t size, int64_t pts,
                             int64_t dts) {
    if (!bytes || size == 0) return;
    MpegStubState& s = g_mpeg_stub_state;
    if (s.feedLogCount++ < 32) {
        char first4[9] = {};
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i)
            std::snprintf(first4 + 2 * i, 3, "%02x", bytes[i]);
        std::fprintf(stderr, "[MPEG:feedES] #%u size=%zu first4=%s decoderFailed=%d waitSeq=%d\n", s.feedLogCount - 1,
                     size, first4, playback.decoderFailed ? 1 : 0, playback.waitSeq ? 1 : 0);
    }
    playback.sawInput = true;

    std::vector<uint8_t>& scan = playback.headerScan;
    scan.insert(scan.end(), bytes, bytes + size);
    if (scan.size() > kHeaderScanLimit) scan.erase(scan.begin(), scan.end() - kHeaderScanLimit);
    playback.vsyncsPerPicture = measureVsyncsPerPicture(scan.data(), scan.size(), playback.vsyncsPerPicture);

    const uint8_t* data = bytes;
    std::size_t dataSize = size;
    if (playback.waitSeq) {
        std::vector<uint8_t>& pending = playback.pendingEs;
        pending.insert(pending.end(), bytes, bytes + size);
        // Drops the oldest input but keeps three bytes, which may be the 00 00 01 of a start code
        // whose B3 comes next.
        if (pending.size() > kPendingLimit) pending.erase(pending.begin(), pending.end() - 3);
        const std::ptrdiff_t header = findValidSequenceHeader(pending);
        if (header < 0) return;
        pending.erase(pending.begin(), pending.begin() + header);
        // The rate scan sees only the last 4 KiB, so a header further back can leave the rate
        // unmeasured; two vsyncs per picture then stand in.
        if (playback.vsyncsPerPicture == 0) playback.vsyncsPerPicture = uint64_t{2} << 32;
        // Decoding begins afresh at this header, so the old time base, decoder and queued pictures
        // all go.
        playback.basePts = -1;
        playback.basePtsTick = 0;
        playback.waitSeq = false;
        playback.decoderFailed = false;
        playback.decoder.reset();
        playback.nextDueTick = playback.presentationEndTick = -1;
        playback.frames.clear();
        // pending already ends with this call's bytes, so it replaces them as input. It must stay
        // untouched until feed returns and is cleared after that.
        data = pending.data();
        dataSize = pending.size();
    }

    if (dataSize >= 4 && containsSequenceEnd(data, dataSize)) {
        playback.seqEnd = true;
        playback.generation = s.generation;
    }
    if (!playback.decoder) playback.decoder = std::make_shared<MpegFfmpegDecoder>();
    if (dataSize != 0) {
        MpegFfmpegDecoder& decoder = *playback.decoder;
        // The decoder is opened on first use. If that fails, this input is dropped and the next
        // sequence header brings another attempt.
        if (!decoder.ready && !decoder.open()) {
            resetDecoder(playback);
            return;
        }
        if (!decoder.feed(data, dataSize, playback.frames, pts, dts)) {
            resetDecoder(playback);
            return;
        }
    }
    playback.pendingEs.clear();
    // An ended playback gets no later call to bring out its last pictures, so they are flushed
    // once no deferred input remains.
    if (playback.ended && playback.decoder && playback.deferred.empty()) playback.decoder->flush(playback.frames);
}

// Flushes the decoder only; deferred input stays queued. Takes no lock.
void flushMpegDecoderUnlocked(MpegPlaybackState& playback) {
    if (playback.decoder) playback.decoder->flush(playback.frames);
}

}  // namespace ps2_stubs
