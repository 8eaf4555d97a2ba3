// The native decoder against ffmpeg: every picture of ffmpeg-made elementary streams, fed whole or in
// uneven pieces, converts to exactly the RGBA ffmpeg's own decode gives (-sws_flags bilinear, per-frame
// MD5), and the stream-level rules around it: resynchronising on a usable sequence header, the end
// code, the frame rate in vsync periods, holding input back behind queued pictures, draining once.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "stubs/ps2_mpeg_decoder.h"
#include "stubs/ps2_stubs_mpeg.h"

using namespace ps2_stubs;

namespace {

// Feeds MPEG-2 elementary streams, from fixture files or built byte by byte, into the playback
// decoder and checks the pictures and the playback state that result. decodeInPieces carries the
// main path: chunks go in, takeAll hashes and removes the queued pictures, and draining lets held
// input through until the ended playback gives up its last ones. Later tests drive the same
// functions directly to look at one rule at a time. The tests that touch a playback hold
// g_mpeg_stub_mutex throughout, since the decoder functions also use the global stub state.
std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(KIVO_MPEG_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The hash is the last field of a framemd5 line, after the last space; lines starting with # are
// headers. A line with no space is taken whole, because npos + 1 wraps to 0.
std::vector<std::string> referenceMd5s(const std::string& name) {
    std::ifstream in(std::string(KIVO_MPEG_FIXTURES) + "/" + name + ".framemd5");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
}

std::string md5Of(const std::vector<uint8_t>& bytes) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
    // Room for 32 hex digits and the final null. Each snprintf writes two digits and a null, which
    // the next one overwrites.
    char text[33] = {};
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Width and height are those of the last picture taken, so a change of size in mid-stream would
// show just its final value.
struct Decoded {
    std::vector<std::string> md5s;
    int32_t width = 0;
    int32_t height = 0;
};

void takeAll(MpegPlaybackState& playback, Decoded& out) {
    while (!playback.frames.empty()) {
        // This reference ends with pop_front, so size and hash are taken first. The drain
        // afterwards may queue more pictures from held input, and the loop goes on until neither
        // is left.
        const MpegDecodedFrame& picture = playback.frames.front();
        out.width = picture.width;
        out.height = picture.height;
        // Pixels are packed at 4 bytes each with no padding between rows: a 160 by 112 picture has
        // 71680 bytes.
        EXPECT_EQ(picture.rgba.size(), static_cast<std::size_t>(picture.width) * picture.height * 4);
        out.md5s.push_back(md5Of(picture.rgba));
        playback.frames.pop_front();
        drainDeferredElementaryStream(playback);
    }
}

// Feeds `stream` in pieces of the given sizes (the rest in one), taking pictures as a game would,
// then ends the playback so the decoder drains.
Decoded decodeInPieces(const std::vector<uint8_t>& stream, const std::vector<std::size_t>& pieces) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState playback;
    Decoded out;
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        if (at >= stream.size()) break;
        // The last piece is cut to what remains, because randomPieces may add up to more than the
        // stream.
        const std::size_t n = std::min(piece, stream.size() - at);
        feedElementaryStreamToDecoder(playback, stream.data() + at, n, -1, -1);
        at += n;
        takeAll(playback, out);
    }
    if (at < stream.size()) feedElementaryStreamToDecoder(playback, stream.data() + at, stream.size() - at, -1, -1);
    takeAll(playback, out);
    // The flag must be set before this drain. Draining without it leaves the last pictures inside
    // the decoder, as FlushingDrainsOnce shows.
    playback.ended = true;
    drainDeferredElementaryStream(playback);
    takeAll(playback, out);
    EXPECT_TRUE(playback.deferred.empty());
    EXPECT_EQ(playback.deferredBytes, 0u);
    return out;
}

// A fixed seed gives the same pieces on each run with the same library. Sizes start at 1, so the
// sum always grows and the loop ends; largest must be at least 1.
std::vector<std::size_t> randomPieces(uint32_t seed, std::size_t total, std::size_t largest) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, largest);
    std::vector<std::size_t> pieces;
    for (std::size_t sum = 0; sum < total;) {
        pieces.push_back(size(random));
        sum += pieces.back();
    }
    return pieces;
}

// A sequence header of the given size and frame_rate_code, square pixels, padded with marker bits.
std::vector<uint8_t> sequenceHeader(uint32_t width, uint32_t height, uint32_t rateCode) {
    // Width and height are 12-bit fields sharing the middle byte. 160 by 112 is 0A0 and 070 in
    // hex, which packs to 0A 00 70. The next byte holds the aspect code 1 in its upper half and
    // the rate code in its lower half.
    return {0x00, 0x00, 0x01, 0xB3, static_cast<uint8_t>(width >> 4),
            static_cast<uint8_t>(((width & 0xF) << 4) | (height >> 8)), static_cast<uint8_t>(height & 0xFF),
            static_cast<uint8_t>(0x10 | rateCode), 0xFF, 0xFF, 0xE0, 0x18};
}

std::vector<uint8_t> sequenceExtension(uint32_t n, uint32_t d) {
    // The last byte carries the rate extension, which scales the header's rate by (n + 1) / (d +
    // 1): n = 1, d = 0 doubles it and n = 0, d = 1 halves it. n has 2 bits and d has 5.
    return {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, static_cast<uint8_t>((n << 5) | d)};
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

struct StreamCase {
    const char* fixture;
    int32_t width;
    int32_t height;
};

class MpegDecoderStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MpegDecoderStreams, PicturesEqualFfmpegWholeAndInPieces) {
    const StreamCase& c = GetParam();
    const std::vector<uint8_t> stream = readFixture(std::string(c.fixture) + ".m2v");
    const std::vector<std::string> reference = referenceMd5s(c.fixture);
    // Without these checks a missing fixture would compare one empty list with another and pass.
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(reference.empty());

    struct Feeding {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    // The first 300 bytes fed singly split the opening start codes across calls, so the decoder
    // must carry a partial code from one feed to the next. The random sizes then put cuts at
    // arbitrary places in the whole stream.
    const Feeding feedings[] = {
        {"whole", {}},
        {"one byte at a time first", std::vector<std::size_t>(300, 1)},
        {"random small", randomPieces(7, stream.size(), 97)},
        {"random large", randomPieces(11, stream.size(), 5000)},
    };
    for (const Feeding& f : feedings) {
        SCOPED_TRACE(f.name);
        const Decoded decoded = decodeInPieces(stream, f.pieces);
        EXPECT_EQ(decoded.md5s, reference);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MpegDecoderStreams,
                         ::testing::Values(StreamCase{"intra", 160, 112}, StreamCase{"gop", 176, 144},
                                           StreamCase{"film", 64, 48}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(MpegDecoder, BytesBeforeTheFirstUsableHeaderAreDropped) {
    const std::vector<uint8_t> stream = readFixture("gop.m2v");
    const std::vector<std::string> reference = referenceMd5s("gop");
    ASSERT_GT(stream.size(), 4000u);
    // The tail of a GOP with no header of its own: nothing decodes and no decoder is made.
    const std::vector<uint8_t> tail(stream.end() - 3000, stream.end() - 4);
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    // One playback serves all three parts of this test, so whatever the junk and the bad headers
    // leave behind would disturb the real stream at the end.
    MpegPlaybackState playback;
    feedElementaryStreamToDecoder(playback, tail.data(), tail.size(), -1, -1);
    EXPECT_TRUE(playback.frames.empty());
    EXPECT_EQ(playback.decoder, nullptr);
    EXPECT_TRUE(playback.waitSeq);
    EXPECT_TRUE(playback.sawInput);

    // Unusable headers do not start decoding either.
    const std::vector<uint8_t> unusable[] = {sequenceHeader(0, 112, 3), sequenceHeader(160, 0, 3),
                                             sequenceHeader(160, 112, 0), sequenceHeader(160, 112, 9),
                                             sequenceHeader(160, 112, 15)};
    // The list covers a zero width, a zero height and rate codes on both sides of the valid range
    // 1 to 8.
    for (const auto& header : unusable) {
        feedElementaryStreamToDecoder(playback, header.data(), header.size(), -1, -1);
        EXPECT_EQ(playback.decoder, nullptr);
        EXPECT_TRUE(playback.waitSeq);
    }

    // The real stream then decodes from its own first header, as if nothing came before.
    Decoded out;
    feedElementaryStreamToDecoder(playback, stream.data(), stream.size(), -1, -1);
    EXPECT_FALSE(playback.waitSeq);
    takeAll(playback, out);
    playback.ended = true;
    drainDeferredElementaryStream(playback);
    takeAll(playback, out);
    EXPECT_EQ(out.md5s, reference);
}

TEST(MpegDecoder, SequenceEndCountsOnlyFromAUsableHeaderOn) {
    const std::vector<uint8_t> end = {0x00, 0x00, 0x01, 0xB7};
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState playback;
    feedElementaryStreamToDecoder(playback, end.data(), end.size(), -1, -1);
    EXPECT_FALSE(playback.seqEnd);

    // The playback must come out with the generation in force during the feed below. A value other
    // than the initial 0 makes that visible.
    g_mpeg_stub_state.generation = 5;
    const std::vector<uint8_t> withEnd = concat(sequenceHeader(160, 112, 4), end);
    feedElementaryStreamToDecoder(playback, withEnd.data(), withEnd.size(), -1, -1);
    EXPECT_TRUE(playback.seqEnd);
    EXPECT_EQ(playback.generation, 5u);
    // The state is global, so it is put back for the tests that run later in this process. The
    // checks above are EXPECTs, which do not return early and skip this line.
    g_mpeg_stub_state.generation = 0;
}

TEST(MpegDecoder, FlushingDrainsOnce) {
    const std::vector<uint8_t> stream = readFixture("gop.m2v");
    const std::size_t pictures = referenceMd5s("gop").size();
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState playback;
    std::size_t taken = 0;
    // The whole stream, taking everything: the decoder still holds pictures until it is drained.
    feedElementaryStreamToDecoder(playback, stream.data(), stream.size(), -1, -1);
    // Both queues must be empty to stop: clearing the pictures makes room, and draining then
    // decodes held input into new ones. The playback is not marked as ended, so the decoder keeps
    // its last pictures.
    while (!playback.frames.empty() || !playback.deferred.empty()) {
        taken += playback.frames.size();
        playback.frames.clear();
        drainDeferredElementaryStream(playback);
    }
    ASSERT_NE(playback.decoder, nullptr);
    EXPECT_LT(taken, pictures);
    flushMpegDecoderUnlocked(playback);
    EXPECT_TRUE(playback.decoder->flushed);
    // Flushing yields exactly the pictures still missing, so none is lost or given twice.
    EXPECT_EQ(taken + playback.frames.size(), pictures);
    playback.frames.clear();
    flushMpegDecoderUnlocked(playback);
    EXPECT_TRUE(playback.frames.empty());
}

TEST(MpegDecoder, HoldsInputBackBehindEightPictures) {
    const std::vector<uint8_t> stream = readFixture("intra.m2v");
    const std::vector<uint8_t> longer = concat(concat(stream, stream), stream);  // 18 pictures
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState playback;
    std::size_t at = 0;
    // Feeding stops at the first chunk that is held back. Pictures are never taken here, so the
    // queue can only fill up.
    while (at < longer.size() && playback.deferred.empty()) {
        const std::size_t n = std::min<std::size_t>(512, longer.size() - at);
        feedElementaryStreamToDecoder(playback, longer.data() + at, n, -1, -1);
        at += n;
    }
    ASSERT_FALSE(playback.deferred.empty());
    // More than eight are allowed because a single chunk can complete several pictures before the
    // limit is checked again.
    EXPECT_GE(playback.frames.size(), 8u);
    const std::size_t queued = playback.frames.size();

    // A small chunk waits too, and the held bytes are counted.
    const std::size_t heldBefore = playback.deferred.size();
    // Even one byte has to wait behind the held chunks, since decoding it first would put the
    // stream out of order. It is held as an entry of its own, not joined to the one before.
    feedElementaryStreamToDecoder(playback, longer.data() + at, 1, -1, -1);
    ++at;
    EXPECT_EQ(playback.deferred.size(), heldBefore + 1);
    EXPECT_EQ(playback.frames.size(), queued);
    std::size_t heldBytes = 0;
    for (const auto& held : playback.deferred) heldBytes += held.bytes.size();
    EXPECT_EQ(playback.deferredBytes, heldBytes);

    // Taking pictures lets the oldest held chunks decode.
    while (playback.frames.size() > 7) playback.frames.pop_front();
    drainDeferredElementaryStream(playback);
    EXPECT_LT(playback.deferred.size(), heldBefore + 1);
}

TEST(MpegDecoder, FrameRatesInVsyncPeriods) {
    // Rates are fixed point with 32 fraction bits, so this is one vsync period of 1001/60000
    // seconds. At 24000/1001 pictures per second a picture lasts 2.5 periods, written 5 * one / 2.
    constexpr uint64_t one = uint64_t{1} << 32;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t expected;
    };
    // A plain 60 Hz would last 60000/1001/60, about 0.999 periods, and is raised to one; 30 Hz
    // doubled by the extension ends up the same way. The cut header has 7 bytes, and the rate sits
    // in the eighth.
    const Case cases[] = {
        {"23.976", sequenceHeader(64, 48, 1), 5 * one / 2},
        {"29.97", sequenceHeader(64, 48, 4), 2 * one},
        {"59.94", sequenceHeader(64, 48, 7), one},
        {"60 is never below one period", sequenceHeader(64, 48, 8), one},
        {"30 doubled by the extension", concat(sequenceHeader(64, 48, 5), sequenceExtension(1, 0)), one},
        {"29.97 halved by the extension", concat(sequenceHeader(64, 48, 4), sequenceExtension(0, 1)), 4 * one},
        {"the last header counts", concat(sequenceHeader(64, 48, 1), sequenceHeader(64, 48, 4)), 2 * one},
        {"no header keeps the old value", {0x00, 0x00, 0x01, 0x00, 1, 2, 3, 4, 5}, 77},
        {"a header cut before its rate", {0x00, 0x00, 0x01, 0xB3, 0x04, 0x00, 0x30}, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is the value to keep when no complete rate is found. 77 matches no
        // real rate, so it can only come from there.
        EXPECT_EQ(measureVsyncsPerPicture(c.bytes.data(), c.bytes.size(), 77), c.expected);
    }
    // 25 Hz: 60000/1001/25 periods, about 2.3976.
    const std::vector<uint8_t> pal = sequenceHeader(64, 48, 3);
    const double pal25 = static_cast<double>(measureVsyncsPerPicture(pal.data(), pal.size(), 0)) / one;
    EXPECT_NEAR(pal25, 60000.0 / 1001.0 / 25.0, 1e-9);

    // A stream's own headers set the playback's rate as it decodes.
    const std::vector<uint8_t> film = readFixture("film.m2v");
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState playback;
    feedElementaryStreamToDecoder(playback, film.data(), film.size(), -1, -1);
    // No header is built here: the 5/2 periods come from the film fixture, which is coded at
    // 23.976 pictures per second.
    EXPECT_EQ(playback.vsyncsPerPicture, 5 * one / 2);
}
