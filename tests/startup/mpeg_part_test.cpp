// The sample title's native MPEG scene in the real program: after the movie part, a reader thread
// decodes MOVIE.M2V once through sceMpegAddBs, then streams MOVIE.PSS itself and takes every picture
// with sceMpegGetPicture into its own slot until sceMpegIsEnd reports the end. Every delivered buffer
// in the guest dump, put back from macroblock columns into rows, must be the picture ffmpeg decodes
// (RGBA, bilinear conversion), in order and none missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "tests/testkit/shell_run.h"

#ifdef KIVO_PORT_PATH

namespace {

using testkit::capture;

namespace fs = std::filesystem;

constexpr uint32_t kPartData = 0x188000u;
constexpr uint32_t kSlots = 0x01600000u;
constexpr uint32_t kSlotBytes = 70u * 1024u;
constexpr uint32_t kBareStreamPicture = 0x017C8000u;
constexpr uint32_t kFinished = 0x4D50u;
constexpr int kWidth = 160, kHeight = 112;

uint32_t wordAt(const std::vector<char>& memory, uint32_t address) {
    uint32_t value = 0;
    if (memory.size() >= address + 4) std::memcpy(&value, memory.data() + address, 4);
    return value;
}

// ffmpeg's own decode of the first video stream: one MD5 per picture.
std::vector<std::string> ffmpegPictures(const fs::path& file, const char* format) {
    std::istringstream lines(capture("ffmpeg -v error -f " + std::string(format) + " -i '" + file.string() +
                                     "' -map 0:v:0 -fps_mode passthrough -pix_fmt rgba -sws_flags bilinear -f framemd5 -"));
    std::vector<std::string> md5s;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        md5s.push_back(line.substr(line.rfind(' ') + 1));
    }
    return md5s;
}

// A delivered buffer (columns of 16-pixel-wide macroblocks, top to bottom) as rows of RGBA with
// ffmpeg's opaque alpha in place of the library's 0x80.
std::string pictureMd5(const std::vector<char>& memory, uint32_t address) {
    std::vector<uint8_t> rows(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const int columns = (kWidth + 15) / 16, blockRows = (kHeight + 15) / 16;
    for (int column = 0; column < columns; ++column) {
        for (int y = 0; y < blockRows * 16; ++y) {
            const uint32_t source = address + static_cast<uint32_t>((column * blockRows * 16 + y) * 64);
            for (int x = 0; x < 16; ++x) {
                const int px = column * 16 + x;
                if (px >= kWidth || y >= kHeight || memory.size() < source + 64) continue;
                uint8_t* out = &rows[(static_cast<std::size_t>(y) * kWidth + px) * 4];
                std::memcpy(out, memory.data() + source + 4 * x, 4);
                EXPECT_EQ(out[3], 0x80) << "alpha at " << px << "," << y;
                out[3] = 0xFF;
            }
        }
    }
    uint8_t digest[16];
    av_md5_sum(digest, rows.data(), static_cast<int>(rows.size()));
    char text[33] = {};
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

TEST(SampleMpegPart, DeliveredPicturesAreFfmpegsPictures) {
    const fs::path folder = fs::path(KIVO_SAMPLE_ELF).parent_path();
    const fs::path movie = folder / "MOVIE.PSS", bare = folder / "MOVIE.M2V";
    ASSERT_TRUE(fs::exists(movie));
    ASSERT_TRUE(fs::exists(bare));
    const std::vector<std::string> expected = ffmpegPictures(movie, "mpeg");
    const std::vector<std::string> expectedBare = ffmpegPictures(bare, "mpegvideo");
    ASSERT_GT(expected.size(), 1u);
    ASSERT_FALSE(expectedBare.empty());

    const fs::path dump = fs::temp_directory_path() / ("kivo_mpeg_part_" + std::to_string(::getpid()) + ".bin");
    fs::remove(dump);
    // No frame limit: the title ends itself after its own 240 frames, however slowly the host presents.
    const std::string output = capture("env KIVO_MAX_FRAMES=0 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_DUMP_RAM_WHEN='0x188000=0x4D50:" +
                                       dump.string() + "' timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "'");
    if (output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    std::ifstream in(dump, std::ios::binary);
    const std::vector<char> memory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(dump);
    ASSERT_EQ(memory.size(), 0x2000000u) << output;
    auto part = [&](uint32_t offset) { return wordAt(memory, kPartData + offset); };
    EXPECT_EQ(part(0), kFinished);
    EXPECT_EQ(part(0xC), 1u) << "sceMpegIsEnd ended the scene";
    EXPECT_EQ(part(0x10), kPartData + 0x300u + 0x118u) << "sceMpegCreate's result";
    EXPECT_EQ(part(0x3C), 1u) << "MOVIE.PSS found";
    EXPECT_EQ(uint64_t{part(0x14)} * 2048u, fs::file_size(movie)) << "every sector streamed";
    EXPECT_EQ(part(0x18), fs::file_size(movie)) << "the demultiplexer took every byte";
    EXPECT_EQ(part(0x34), fs::file_size(bare)) << "sceMpegAddBs fed the whole bare stream";
    EXPECT_EQ(part(0x38), static_cast<uint32_t>(kWidth)) << "the bare stream's picture";
    EXPECT_EQ(pictureMd5(memory, kBareStreamPicture), expectedBare[0]);

    const uint32_t delivered = part(4);
    ASSERT_EQ(delivered, expected.size()) << "one delivery per picture ffmpeg sees";
    ASSERT_LE(delivered, 25u) << "each picture has a slot of its own";
    for (uint32_t k = 0; k < delivered; ++k) {
        EXPECT_EQ(pictureMd5(memory, kSlots + k * kSlotBytes), expected[k]) << "picture " << k;
    }
    EXPECT_GT(part(8), delivered - 1) << "calls";
}

}  // namespace

#endif
