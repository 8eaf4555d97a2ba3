// The sample title's movie part in the real program: MOVIE.PSS streamed from the disc with the
// streaming calls and demultiplexed packet by packet into the part's video and audio callbacks, then
// played: the guest decodes every picture through the IPU into an RGB32 frame of its own. The
// callback log in the guest dump must agree with ffprobe's view of the same file: every payload byte
// of each stream reaches its callback, and the callbacks carry exactly the time stamps the file
// carries (ffprobe without filling in the stamps it would compute for unstamped packets). The frames
// must be ffmpeg's decode of the same pictures, converted by the IPU's colour conversion, within the
// few steps that the two inverse DCTs (a sample apart at most) make after conversion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testkit/shell_run.h"

#if defined(KIVO_PORT_PATH) && defined(KIVO_MOVIE_GOLDEN)

namespace {

using testkit::capture;
using testkit::readBytes;

namespace fs = std::filesystem;

constexpr uint32_t kPartData = 0x158000u;
constexpr uint32_t kLog = 0x01400000u;
constexpr uint32_t kFinished = 0x4D0Fu;
constexpr uint32_t kPlayed = 0x3D0Cu;
constexpr uint32_t kFrames = 0x01800000u;
constexpr uint32_t kSamples = 0x01410000u;
constexpr int kWidth = 160, kHeight = 112;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

uint32_t wordAt(const std::vector<char>& memory, uint32_t address) {
    uint32_t value = 0;
    if (memory.size() >= address + 4) std::memcpy(&value, memory.data() + address, 4);
    return value;
}

struct StreamView {
    uint64_t bytes = 0;
    size_t packets = 0;
    std::set<int64_t> pts;  // the stamps carried in the file
};

// ffprobe's packets of one stream kind ("video" or "audio").
StreamView probe(const fs::path& movie, const std::string& kind) {
    StreamView view;
    const std::string selector = kind == "video" ? "v:0" : "a:0";
    std::istringstream lines(capture("ffprobe -v error -select_streams " + selector +
                                     " -fflags +nofillin -show_entries packet=pts,size -of csv=p=0 '" + movie.string() + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string pts = line.substr(0, comma);
        if (pts != "N/A") view.pts.insert(std::stoll(pts));
        view.bytes += std::stoull(line.substr(comma + 1));
        ++view.packets;
    }
    return view;
}

TEST(SampleMoviePart, CallbacksSeeEveryPacketFfprobeSeesAndThePicturesPlay) {
    const fs::path movie = fs::path(KIVO_SAMPLE_ELF).parent_path() / "MOVIE.PSS";
    ASSERT_TRUE(fs::exists(movie));
    const fs::path dump = fs::temp_directory_path() / ("kivo_movie_part_" + std::to_string(::getpid()) + ".bin");
    fs::remove(dump);
    // No frame limit: the title ends itself after its own 240 frames, however slowly the host presents
    // (under the sanitizers the guest's vblanks come far slower than the host's frames).
    const std::string output =
        capture("env KIVO_MAX_FRAMES=0 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_DUMP_RAM_WHEN='0x15814C=0x3D0C:" +
                dump.string() + "' timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "'");
    if (output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    const std::vector<char> memory = readBytes(dump);
    fs::remove(dump);
    ASSERT_EQ(memory.size(), 0x2000000u) << output;
    auto part = [&](uint32_t offset) { return wordAt(memory, kPartData + offset); };
    EXPECT_EQ(part(0), kFinished);
    EXPECT_EQ(part(4), 1u) << "MOVIE.PSS found";
    EXPECT_EQ(part(8), 1u) << "sceCdStInit";
    EXPECT_EQ(part(12), 1u) << "sceCdStStart";
    EXPECT_EQ(part(0x2C), fs::file_size(movie));
    EXPECT_EQ(uint64_t{part(0x18)} * 2048u, fs::file_size(movie)) << "every sector streamed once";
    EXPECT_EQ(part(0x1C), fs::file_size(movie)) << "the demultiplexer took every byte";
    EXPECT_EQ(part(0x20), 0u) << "the stream's error word";
    EXPECT_EQ(part(0x14C), kPlayed);
    EXPECT_EQ(part(0x150), 0u) << "the movie ran to its sequence end, not to a picture it could not decode";
    EXPECT_EQ(part(0x154), 0u) << "every video packet fitted the elementary stream buffer";

    const struct {
        const char* kind;
        uint32_t type;
        uint32_t word;  // what the registration gave the callback
    } kStreams[] = {
        {"video", 0u, 0x56u},
        {"audio", 1u, 0x41u},
    };
    const uint32_t entries = part(0x10);
    ASSERT_GT(entries, 0u);
    ASSERT_LT(entries, 4096u) << "the log did not fill";
    for (const auto& stream : kStreams) {
        SCOPED_TRACE(stream.kind);
        const StreamView expected = probe(movie, stream.kind);
        ASSERT_GT(expected.packets, 0u);
        StreamView seen;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t entry = kLog + 16 * i;
            if (wordAt(memory, entry) != stream.type) continue;
            EXPECT_EQ(wordAt(memory, entry + 12), stream.word) << "entry " << i;
            seen.bytes += wordAt(memory, entry + 4);
            ++seen.packets;
            const uint32_t pts = wordAt(memory, entry + 8);
            if (pts != 0xFFFFFFFFu) seen.pts.insert(pts);
        }
        EXPECT_EQ(seen.bytes, expected.bytes) << "payload bytes";
        EXPECT_GE(seen.packets, seen.pts.size());
        EXPECT_EQ(seen.pts, expected.pts) << "time stamps";
    }

    // The pictures, in decoding order (intra only: also display order).
    const std::vector<char> golden = readBytes(KIVO_MOVIE_GOLDEN);
    const size_t pictures = golden.size() / kFrameBytes;
    ASSERT_GT(pictures, 0u);
    ASSERT_LE(pictures, 28u) << "the part keeps 28 frames";
    EXPECT_EQ(part(0x144), pictures) << "pictures played";
    // Samples a step apart become, through the conversion's gains (258/64 for Cb in B, 204/64 for Cr
    // in R, 149/64 for Y), up to 4, 3 and 4 steps of R, G and B; alpha is exact.
    constexpr int kBound[4] = {4, 3, 4, 0};
    for (size_t n = 0; n < std::min<size_t>(pictures, part(0x144)); ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        const char* frame = memory.data() + kFrames + n * kFrameBytes;
        const char* expected = golden.data() + n * kFrameBytes;
        int off = 0;
        std::string first;
        for (size_t i = 0; i < kFrameBytes; ++i) {
            const int d = std::abs(int{static_cast<uint8_t>(frame[i])} - int{static_cast<uint8_t>(expected[i])});
            if (d > kBound[i % 4] && off++ == 0) {
                first = "pixel (" + std::to_string(i / 4 % kWidth) + ", " + std::to_string(i / 4 / kWidth) +
                        ") channel " + std::to_string(i % 4) + ": " + std::to_string(uint8_t(frame[i])) +
                        " against " + std::to_string(uint8_t(expected[i]));
            }
        }
        EXPECT_EQ(off, 0) << first;
    }

    // The last picture's BDEC output is still in the part's sample buffer: 70 macroblocks of 384 int16
    // (16 x 16 Y, 8 x 8 Cb, 8 x 8 Cr), each within a step of ffmpeg's samples.
    const std::vector<char> yuv = readBytes(KIVO_MOVIE_GOLDEN_YUV);
    const size_t pictureBytes = size_t{kWidth} * kHeight * 3 / 2;
    ASSERT_EQ(yuv.size(), pictures * pictureBytes);
    const auto* reference = reinterpret_cast<const uint8_t*>(yuv.data()) + (pictures - 1) * pictureBytes;
    int worst = 0;
    for (int mb = 0; mb < (kWidth / 16) * (kHeight / 16); ++mb) {
        const int mx = mb % (kWidth / 16), my = mb / (kWidth / 16);
        auto sample = [&](int k) {
            int16_t v;
            std::memcpy(&v, memory.data() + kSamples + 768 * mb + 2 * k, 2);
            return int{v};
        };
        for (int k = 0; k < 256; ++k) {
            worst = std::max(worst, std::abs(sample(k) - reference[(16 * my + k / 16) * kWidth + 16 * mx + k % 16]));
        }
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* chroma = reference + kWidth * kHeight + plane * (kWidth / 2) * (kHeight / 2);
            for (int k = 0; k < 64; ++k) {
                worst = std::max(worst, std::abs(sample(256 + 64 * plane + k) -
                                                 chroma[(8 * my + k / 8) * (kWidth / 2) + 8 * mx + k % 8]));
            }
        }
    }
    EXPECT_LE(worst, 1) << "BDEC samples against ffmpeg's";
}

}  // namespace

#endif
