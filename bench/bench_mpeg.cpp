// The native MPEG library against its floors: decoding a 640x448 elementary stream through
// feedElementaryStream next to the bare libavcodec parser, decoder and swscale calls it makes (goal: at
// most 1.2x), and the RGBA32 macroblock reordering of one 640x448 picture next to a memcpy of the same
// bytes (goal: at least 0.3x the memcpy's speed).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "runtime/ps2_translated.h"
#include "stubs/ps2_mpeg_decoder.h"
#include "stubs/ps2_mpeg_picture.h"
#include "stubs/ps2_stubs_mpeg.h"

namespace {

#ifdef KIVO_BENCH_IPU_STREAM
// The whole file goes into memory before timing starts. A file that cannot be opened yields an
// empty vector, and then no piece is fed at all.
std::vector<uint8_t> benchStream() {
    std::ifstream in(KIVO_BENCH_IPU_STREAM, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each iteration plays the whole stream from a new playback state, so building and destroying that
// state is part of the time, just as the bare benchmark opens and frees its codec in every
// iteration.
void BM_MpegFeedElementaryStream(benchmark::State& state) {
    const std::vector<uint8_t> stream = benchStream();
    int64_t pictures = 0;
    for (auto _ : state) {
        // Held across all feeds, the final flush and the destruction of playback, which is
        // declared after the lock and so goes first.
        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
        ps2_stubs::MpegPlaybackState playback;
        // Empties the picture queue. The drain runs after each pop and inside the loop, so
        // pictures it adds are taken by the same call.
        auto take = [&] {
            while (!playback.frames.empty()) {
                benchmark::DoNotOptimize(playback.frames.front().rgba.data());
                playback.frames.pop_front();
                ++pictures;
                ps2_stubs::drainDeferredElementaryStream(playback);
            }
        };
        // In pieces of a PES payload's size, each picture taken as it comes, as a movie runs.
        for (std::size_t at = 0; at < stream.size(); at += 2016) {
            // The last piece is cut to what is left: 5000 bytes go in as 2016, 2016 and 968.
            ps2_stubs::feedElementaryStreamToDecoder(playback, stream.data() + at, std::min<std::size_t>(2016, stream.size() - at),
                                                     -1, -1);
            take();
        }
        // Pictures still held back at the end of the stream come out here, hence the second take.
        ps2_stubs::flushMpegDecoderUnlocked(playback);
        take();
    }
    // The count covers all iterations; kIsRate divides it by the run's time, giving pictures per
    // second.
    state.counters["pictures"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpegFeedElementaryStream)->Unit(benchmark::kMillisecond);

// The same work with nothing around FFmpeg: parser, decoder, one RGBA buffer per picture, swscale.
void BM_MpegBareFfmpegDecode(benchmark::State& state) {
    const std::vector<uint8_t> stream = benchStream();
    // libavcodec may read past the end of its input, so the copy carries the zeroed padding it
    // requires.
    std::vector<uint8_t> input(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(input.data(), stream.data(), stream.size());
    av_log_set_level(AV_LOG_WARNING);
    int64_t pictures = 0;
    for (auto _ : state) {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        // Decoding stays on the calling thread, whose CPU time is what the benchmark library
        // measures by default.
        codec->thread_count = 1;
        avcodec_open2(codec, decoder, nullptr);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        // Made at the first picture, when size and pixel format are known, and reused for the
        // rest, so the stream has to keep one size and format.
        SwsContext* scaler = nullptr;
        auto receive = [&] {
            // A nonzero result ends the loop, whether the decoder wants more input or is fully
            // drained.
            while (avcodec_receive_frame(codec, frame) == 0) {
                if (!scaler) {
                    scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                            frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr);
                }
                std::vector<uint8_t> rgba(static_cast<std::size_t>(frame->width) * frame->height * 4);
                uint8_t* planes[1] = {rgba.data()};
                const int strides[1] = {frame->width * 4};
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                benchmark::DoNotOptimize(rgba.data());
                ++pictures;
                av_frame_unref(frame);
            }
        };
        for (std::size_t piece = 0; piece < stream.size(); piece += 2016) {
        const uint8_t* at = input.data() + piece;
        int left = static_cast<int>(std::min<std::size_t>(2016, stream.size() - piece));
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            // The parser may take only part of the piece, and outSize stays 0 until it has a
            // complete picture to hand over.
            const int used = av_parser_parse2(parser, codec, &out, &outSize, at, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            at += used;
            left -= used;
            if (outSize > 0) {
                // The parser keeps ownership of out, so the bytes are copied into a packet with
                // its own padded buffer.
                av_new_packet(packet, outSize);
                std::memcpy(packet->data, out, static_cast<std::size_t>(outSize));
                avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
                receive();
            }
            // Without progress or output, left would never shrink and the loop would not end.
            if (used == 0 && outSize == 0) break;
        }
        }
        uint8_t* out = nullptr;
        int outSize = 0;
        // Empty input signals the end of the stream: the parser releases the last picture, which
        // no following start code has closed.
        av_parser_parse2(parser, codec, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            av_new_packet(packet, outSize);
            std::memcpy(packet->data, out, static_cast<std::size_t>(outSize));
            avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            receive();
        }
        // A null packet starts draining, so that pictures held for reordering come out. The
        // decoder takes no more input afterwards, and this one is freed below.
        avcodec_send_packet(codec, nullptr);
        receive();
        // Null is accepted here, as when no picture was decoded.
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        av_parser_close(parser);
    }
    state.counters["pictures"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MpegBareFfmpegDecode)->Unit(benchmark::kMillisecond);
#endif

constexpr int kWidth = 640, kHeight = 448;
// 40 x 28 macroblocks of 16 x 16 pixels at 4 bytes make 1,146,880 bytes, the same as 640 x 448 x
// 4, because both sides are multiples of 16.
constexpr std::size_t kPictureBytes = (kWidth / 16) * (kHeight / 16) * 1024;

void BM_MpegRgba32Macroblocks640x448(benchmark::State& state) {
    std::vector<uint8_t> rdram(kPs2MainMemorySize, 0);
    std::vector<uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ps2_stubs::writeMpegRgba32Macroblocks(rdram.data(), 0x400000u, 0, kWidth, kHeight, picture.data()));
        benchmark::ClobberMemory();
    }
    // Both benchmarks report the same byte count per iteration, so their bytes per second compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
}
BENCHMARK(BM_MpegRgba32Macroblocks640x448);

void BM_MpegRgba32Memcpy640x448(benchmark::State& state) {
    std::vector<uint8_t> rdram(kPs2MainMemorySize, 0);
    std::vector<uint8_t> picture(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        // No address mask applies here: the picture has to fit between 4 MiB and the end of the
        // buffer.
        std::memcpy(rdram.data() + 0x400000u, picture.data(), kPictureBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
}
BENCHMARK(BM_MpegRgba32Memcpy640x448);

}  // namespace
