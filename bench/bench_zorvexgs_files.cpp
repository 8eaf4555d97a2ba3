// The graphics library's file helpers against the system's own tools on the same tmpfs data; the
// "ratio" counter is the reference's time over ours (above 1 means ours is faster).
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

namespace {

using Clock = std::chrono::steady_clock;

std::string TmpfsFolder(const char* name) {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/" + name + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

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
        for (size_t i = 0; i < kSize; i += kPiece) md5.Update(&data[i], kPiece);
        uint8_t digest[16];
        md5.Final(digest);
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
            std::FILE* fp = std::fopen((sub + "/f" + std::to_string(f) + ".png").c_str(), "wb");
            if (fp) std::fclose(fp);
        }
    }
    double ours = 0, reference = 0;
    size_t found = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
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
