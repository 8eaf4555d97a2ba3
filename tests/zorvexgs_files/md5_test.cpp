// MD5 against the RFC 1321 suite and against md5sum, fed in pieces of many sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/MD5Digest.h"
#include "common/StringUtil.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

// Hashes data in pieces whose sizes are taken from the list in turn, starting over at its end.
// With {63, 1}, 130 bytes go in as 63, 1, 63, 1 and 2. An empty list means a single Update with
// everything; empty data means no Update at all. Sizes must not be zero, or pos would stop
// advancing.
std::string digestOf(const std::string& data, const std::vector<uint32_t>& pieces) {
    MD5Digest md5;
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); i++) {
        const uint32_t piece = pieces.empty() ? static_cast<uint32_t>(data.size()) : pieces[i % pieces.size()];
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - pos));
        md5.Update(data.data() + pos, n);
        pos += n;
    }
    uint8_t digest[16];
    md5.Final(digest);
    return StringUtil::EncodeHex(digest, 16);
}

TEST(ZvMD5, Rfc1321Suite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digestOf(c.text, {}), c.digest) << c.text;
        // One byte per call has to give the same digest as a single call.
        EXPECT_EQ(digestOf(c.text, {1}), c.digest) << c.text;
    }
    // An Update of length 0 must ignore its pointer's content and leave the digest of the empty
    // message.
    MD5Digest zeroUpdate;
    zeroUpdate.Update("ignored", 0);
    uint8_t digest[16];
    zeroUpdate.Final(digest);
    EXPECT_EQ(StringUtil::EncodeHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
    // Reset makes the finished object usable again; nothing of the first message may leak into the
    // digest of "abc".
    zeroUpdate.Reset();
    zeroUpdate.Update("abc", 3);
    zeroUpdate.Final(digest);
    EXPECT_EQ(StringUtil::EncodeHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

// Keeps the first 32 characters, the hex digest that md5sum prints before the file name. A failed
// run gives a shorter string, which the caller's size check catches. The path stands in single
// quotes and so must not contain one.
std::string md5sumOf(const std::string& path) {
    std::FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const size_t n = std::fread(buffer, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(buffer, n);
}

// Lengths around the padding boundary (55, 56, 63, 64 modulo 64) and random data, in pieces of 1,
// 63 then 1, 64, 65 and random sizes.
TEST(ZvMD5, AgainstMd5sumInPieces) {
    zvtest::TempDir dir;
    // The fixed seed repeats the same lengths, data and piece sizes on each run.
    std::mt19937 rng(1321);
    // MD5 appends one marker byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly,
    // while 56 spills into another.
    std::vector<size_t> lengths = {55, 56, 63, 64, 64 * 3 + 55, 64 * 3 + 56, 64 * 5 + 63, 64 * 7, 1, 0, 100000};
    for (int i = 0; i < 5; i++) lengths.push_back(rng() % 5000);
    const std::vector<std::vector<uint32_t>> piecings = {{}, {1}, {63, 1}, {64}, {65}, {7, 200, 3, 64, 1000}};
    for (size_t length : lengths) {
        std::string data(length, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        const std::string path = dir.file("blob");
        zvtest::writeFile(path, data);
        const std::string reference = md5sumOf(path);
        ASSERT_EQ(reference.size(), 32u) << "md5sum not available";
        for (const auto& pieces : piecings) EXPECT_EQ(digestOf(data, pieces), reference) << "length " << length;
        std::vector<uint32_t> randomPieces;
        // Adding 1 gives sizes from 1 to 300 and keeps out the zero that digestOf cannot take.
        for (int i = 0; i < 16; i++) randomPieces.push_back(1 + rng() % 300);
        EXPECT_EQ(digestOf(data, randomPieces), reference) << "length " << length;
    }
}

}  // namespace
