// The graphics library's file helpers against the system's own tools on the same tmpfs data, and its
// block decoders against plain one-channel-at-a-time decoders; the "ratio" counter is the reference's
// time over ours (above 1 means ours is faster).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/TextureDecompress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Creates a fresh private folder and returns its path, under /dev/shm when that exists and /tmp
// otherwise. An empty string means mkdtemp failed. The caller owns the folder and removes it when
// done.
std::string TmpfsFolder(const char* name) {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/" + name + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern must be a writable string and
    // holds the real name afterwards.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Wall time of a shell command, which includes starting the shell and the tool. A nonzero status
// gives -1.0 instead of a time.
double SecondsOf(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

// 256 MiB in 64 KiB pieces, against md5sum reading the same file from tmpfs.
void BM_ZvMD5AgainstMd5sum(benchmark::State& state) {
    constexpr size_t kSize = 256u << 20, kPiece = 64u << 10;
    const std::string folder = TmpfsFolder("zvbench-md5");
    const std::string path = folder + "/blob";
    std::vector<uint8_t> data(kSize);
    // The fixed seed makes every run hash the same bytes.
    std::mt19937_64 rng(5);
    for (size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    if (!FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size())) {
        state.SkipWithError("cannot write the tmpfs file");
        return;
    }
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        MD5Digest md5;
        // kPiece divides kSize exactly (4096 updates), so no shorter last piece has to be handled.
        for (size_t i = 0; i < kSize; i += kPiece) md5.Update(&data[i], kPiece);
        uint8_t digest[16];
        md5.Final(digest);
        // Makes the digest count as used, so the compiler cannot drop the hashing being timed.
        benchmark::DoNotOptimize(digest);
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        reference += SecondsOf("md5sum '" + path + "' > /dev/null");
    }
    std::filesystem::remove_all(folder);
    const double bytes = static_cast<double>(kSize) * static_cast<double>(state.iterations());
    state.counters["ours_MiB_s"] = bytes / ours / (1 << 20);
    state.counters["md5sum_MiB_s"] = bytes / reference / (1 << 20);
    state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_ZvMD5AgainstMd5sum)->Iterations(3)->Unit(benchmark::kMillisecond);

// A recursive walk over 20,000 files in 200 folders, against find -type f on the same tree.
void BM_ZvFindFilesAgainstFind(benchmark::State& state) {
    const std::string folder = TmpfsFolder("zvbench-walk");
    for (int d = 0; d < 200; d++) {
        const std::string sub = folder + "/d" + std::to_string(d);
        ::mkdir(sub.c_str(), 0777);
        for (int f = 0; f < 100; f++) {
            // The files stay empty because both walks look only at names and types. A file that
            // cannot be created is skipped, and the "files" counter then falls below 20,000.
            std::FILE* fp = std::fopen((sub + "/f" + std::to_string(f) + ".png").c_str(), "wb");
            if (fp) std::fclose(fp);
        }
    }
    double ours = 0, reference = 0;
    size_t found = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A new array each iteration keeps the count from accumulating. It is destroyed after both
        // times are taken, so freeing it is charged to neither side.
        FileSystem::FindResultsArray results;
        FileSystem::FindFiles(folder.c_str(), "*", FIND_RECURSE | FIND_INCLUDE_FILES | FIND_INCLUDE_HIDDEN, &results);
        found = results.size();
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        reference += SecondsOf("find '" + folder + "' -type f > /dev/null");
    }
    std::filesystem::remove_all(folder);
    state.counters["files"] = static_cast<double>(found);
    state.counters["ours_ms"] = ours * 1000.0 / static_cast<double>(state.iterations());
    state.counters["find_ms"] = reference * 1000.0 / static_cast<double>(state.iterations());
    state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_ZvFindFilesAgainstFind)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A plain decoder of BC7 mode 6 (one subset, 7-bit endpoints with a p-bit each, 4-bit indices), one
// channel at a time: the reference for the library's four-channels-at-once form.
void ScalarBC7Mode6(const u8* block, u8* rgba) {
    // Reads a little-endian bit field, lowest bit first. Bit 63 is the top bit of byte 7 and bit
    // 64 the lowest bit of byte 8.
    auto bits = [block](u32 start, u32 count) {
        u32 v = 0;
        for (u32 i = 0; i < count; i++) v |= static_cast<u32>((block[(start + i) >> 3] >> ((start + i) & 7)) & 1) << i;
        return v;
    };
    static constexpr u32 weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    u32 e[2][4];
    // The mode prefix fills bits 0 to 6. Each channel then stores its two endpoints side by side:
    // red at 7 and 14, green at 21 and 28, up to alpha at 49 and 56, which ends at bit 62.
    for (u32 ch = 0; ch < 4; ch++)
        for (u32 i = 0; i < 2; i++) e[i][ch] = bits(7 + ch * 14 + i * 7, 7);
    const u32 p0 = bits(63, 1), p1 = bits(64, 1);
    for (u32 ch = 0; ch < 4; ch++) {
        // The p-bit becomes the lowest bit of all four channels of its endpoint, widening 7 bits
        // to 8: 127 with p-bit 1 gives 255.
        e[0][ch] = (e[0][ch] << 1) | p0;
        e[1][ch] = (e[1][ch] << 1) | p1;
    }
    u32 pos = 65;
    for (u32 j = 0; j < 16; j++) {
        // The first pixel's index has an implied zero top bit and stores only 3 bits. That makes 3
        // + 15 * 4 = 63 bits, filling the block exactly from bit 65 to 127.
        const u32 n = j == 0 ? 3 : 4;
        const u32 w = weights[bits(pos, n)];
        pos += n;
        for (u32 ch = 0; ch < 4; ch++) rgba[j * 4 + ch] = static_cast<u8>((e[0][ch] * (64 - w) + e[1][ch] * w + 32) >> 6);
    }
}

// A plain BC3 decoder: every pixel through its own palette lookups.
void ScalarBC3(const u8* block, u8* rgba) {
    // Rounded c * 255 / 31 without a division: 16 gives 4080, then (4080 + 128 + 16) >> 5 = 132.
    // expand6 does the same for 63.
    auto expand5 = [](u32 c) { const u32 v = c * 255; return (v + ((v + 16) >> 5) + 16) >> 5; };
    auto expand6 = [](u32 c) { const u32 v = c * 255; return (v + ((v + 32) >> 6) + 32) >> 6; };
    const u32 a0 = block[0], a1 = block[1];
    const u32 c0 = block[8] | (block[9] << 8), c1 = block[10] | (block[11] << 8);
    const u32 e0[3] = {expand5(c0 >> 11), expand6((c0 >> 5) & 63), expand5(c0 & 31)};
    const u32 e1[3] = {expand5(c1 >> 11), expand6((c1 >> 5) & 63), expand5(c1 & 31)};
    for (u32 j = 0; j < 16; j++) {
        const u32 bit = 16 + 3 * j;
        // A 3-bit index may straddle two bytes: pixel 2 starts at bit 22 and needs bytes 2 and 3.
        // For pixel 15 the second byte is already colour data, but the mask keeps only bits 61 to
        // 63.
        const u32 ai = ((block[bit >> 3] | (block[(bit >> 3) + 1] << 8)) >> (bit & 7)) & 7;
        u32 a;
        // The order of the endpoints selects the palette. With a0 = 200 and a1 = 60, index 2 is (6
        // * 200 + 60) / 7 = 180; swapped, it is (4 * 60 + 200) / 5 = 88, and indices 6 and 7 mean
        // 0 and 255.
        if (ai == 0) a = a0;
        else if (ai == 1) a = a1;
        else if (a0 > a1) a = ((8 - ai) * a0 + (ai - 1) * a1) / 7;
        else a = ai == 6 ? 0 : ai == 7 ? 255 : ((6 - ai) * a0 + (ai - 1) * a1) / 5;
        const u32 ci = (block[12 + j / 4] >> (2 * (j % 4))) & 3;
        for (u32 ch = 0; ch < 3; ch++) {
            // BC3 colour has four entries whichever of c0 and c1 is larger, unlike BC1. The
            // divisions truncate, and the result must match the library's to the bit.
            const u32 v = ci == 0 ? e0[ch] : ci == 1 ? e1[ch] : ci == 2 ? (2 * e0[ch] + e1[ch]) / 3 : (e0[ch] + 2 * e1[ch]) / 3;
            rgba[j * 4 + ch] = static_cast<u8>(v);
        }
        rgba[j * 4 + 3] = static_cast<u8>(a);
    }
}

// Repeatable random 16-byte blocks. For a mode of 0 or more, the low bits of byte 0 become that
// many zeros and a one: for mode 6, 0xAB turns into 0xC0, keeping bit 7, which is already endpoint
// data.
std::vector<u8> RandomBlocks(size_t count, int bc7Mode) {
    std::mt19937 rng(99);
    std::vector<u8> blocks(count * 16);
    for (u8& b : blocks) b = static_cast<u8>(rng());
    if (bc7Mode >= 0)
        for (size_t k = 0; k < count; k++)
            blocks[k * 16] = static_cast<u8>((blocks[k * 16] & ~((2u << bc7Mode) - 1)) | (1u << bc7Mode));
    return blocks;
}

// Both callables take a 16-byte block and write 64 bytes of RGBA.
template <typename Ours, typename Reference>
void CompareDecoders(benchmark::State& state, const std::vector<u8>& blocks, Ours ours, Reference reference) {
    const size_t count = blocks.size() / 16;
    std::vector<u8> a(64), b(64);
    Clock::duration oursTime{}, referenceTime{};
    bool same = true;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (size_t k = 0; k < count; k++) {
            ours(&blocks[k * 16], a.data());
            benchmark::DoNotOptimize(a.data());
        }
        auto t1 = Clock::now();
        for (size_t k = 0; k < count; k++) {
            reference(&blocks[k * 16], b.data());
            benchmark::DoNotOptimize(b.data());
        }
        auto t2 = Clock::now();
        oursTime += t1 - t0;
        referenceTime += t2 - t1;
        // Compared after t2 is read, so the check adds to neither time. Both buffers are reused
        // for each block and hold the last one's pixels here.
        same = same && a == b;
    }
    state.counters["ours_ns_per_block"] =
        std::chrono::duration<double, std::nano>(oursTime).count() / (static_cast<double>(state.iterations()) * count);
    state.counters["ratio"] = std::chrono::duration<double>(referenceTime) / std::chrono::duration<double>(oursTime);
    if (!same) state.SkipWithError("the decoders disagree");
}

void BM_ZvBC7Mode6AgainstScalar(benchmark::State& state) {
    // Mode 6 is forced on every block because the scalar reference decodes nothing else.
    CompareDecoders(state, RandomBlocks(4096, 6),
                    [](const u8* block, u8* out) { bc7decomp::unpack_bc7(block, reinterpret_cast<bc7decomp::color_rgba*>(out)); },
                    ScalarBC7Mode6);
}
BENCHMARK(BM_ZvBC7Mode6AgainstScalar);

void BM_ZvBC3AgainstScalar(benchmark::State& state) {
    // -1 leaves the blocks fully random: BC3 has no mode bits, so any 16 bytes decode.
    CompareDecoders(state, RandomBlocks(4096, -1), [](const u8* block, u8* out) { DecompressBlockBC3(0, 0, 16, block, out); },
                    ScalarBC3);
}
BENCHMARK(BM_ZvBC3AgainstScalar);

}  // namespace
