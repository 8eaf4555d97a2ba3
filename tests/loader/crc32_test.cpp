// The executable's CRC identifies the game to ROM profiles and overrides, so it must be zlib's CRC
// over the whole file, across every boundary of the loader's 16 KiB read chunks.
#include "runtime/ps2_crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "tests/loader/loader_test_support.h"

namespace {

std::vector<uint8_t> noise(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed;
    for (uint8_t& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace

TEST(FileCrc32, MatchesZlibAcrossChunkBoundaries) {
    loader_test::TempDir dir;
    const std::size_t sizes[] = {0, 1, 52, 16383, 16384, 16385, 2 * 16384, 3 * 16384 + 7, 100003};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = noise(size, static_cast<uint32_t>(size) + 1u);
        const std::string path = dir.write("crc" + std::to_string(size), bytes);
        uint32_t crc = 0xA5A5A5A5u;
        ASSERT_TRUE(computeFileCrc32(path, crc));
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()))));
    }
}

TEST(FileCrc32, PiecewiseUpdateEqualsWholeBuffer) {
    const std::vector<uint8_t> bytes = noise(40000, 7);
    const uint32_t whole = ps2Crc32Update(0, bytes.data(), bytes.size());
    uint32_t pieces = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 999) {
        pieces = ps2Crc32Update(pieces, bytes.data() + at, std::min<std::size_t>(999, bytes.size() - at));
    }
    EXPECT_EQ(pieces, whole);
}

TEST(FileCrc32, UnreadableFileLeavesCrcUntouched) {
    loader_test::TempDir dir;
    // A directory opens as a stream on Linux but its first read fails hard.
    const std::string cases[] = {(dir.path() / "absent").string(), dir.path().string()};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        uint32_t crc = 0x12345678u;
        EXPECT_FALSE(computeFileCrc32(path, crc));
        EXPECT_EQ(crc, 0x12345678u);
    }
}
