// The launcher's disc check on a DVD-sized image against the bare reads of its directory sectors, and
// the patch step against xdelta3 run alone on the same delta. Compare the pairs' times for the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "launcher/launcher_dialogs.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_patch.h"

namespace {

namespace fs = std::filesystem;

#ifdef KIVO_BENCH_SAMPLE_ISO
// The sample's image grown, sparsely, to the size of a DVD image.
const fs::path& sparseImage() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("kivo_bench_sparse_" + std::to_string(getpid()) + ".iso");
        fs::copy_file(KIVO_BENCH_SAMPLE_ISO, p, fs::copy_options::overwrite_existing);
        fs::resize_file(p, 4500000000ull);
        std::atexit([] { fs::remove(sparseImage()); });
        return p;
    }();
    return path;
}

void BM_LauncherCheckImage(benchmark::State& state) {
    std::vector<kivo::launcher::IsoFile> files;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivo::launcher::checkImage(sparseImage(), "SKVO_000.01", files));
    }
}
BENCHMARK(BM_LauncherCheckImage);

// What the check cannot do without: open, the volume descriptor, the root directory, SYSTEM.CNF.
void BM_LauncherReadDirectorySectors(benchmark::State& state) {
    std::vector<kivo::launcher::IsoFile> files;
    kivo::launcher::checkImage(sparseImage(), "SKVO_000.01", files);
    char sector[2048];
    for (auto _ : state) {
        const int fd = ::open(sparseImage().c_str(), O_RDONLY);
        benchmark::DoNotOptimize(::pread(fd, sector, sizeof sector, 16 * 2048));
        const uint32_t root = static_cast<uint8_t>(sector[158]) | (static_cast<uint8_t>(sector[159]) << 8);
        benchmark::DoNotOptimize(::pread(fd, sector, sizeof sector, static_cast<off_t>(root) * 2048));
        for (const auto& f : files) {
            if (f.path == "SYSTEM.CNF") benchmark::DoNotOptimize(::pread(fd, sector, f.size, off_t(f.sector) * 2048));
        }
        ::close(fd);
    }
}
BENCHMARK(BM_LauncherReadDirectorySectors);
#endif

// A 32 MiB image and a delta that changes a few spots of it; PATH holds only xdelta3, so no dialog.
struct PatchScene {
    fs::path folder, source, delta, bin;
    PatchScene() {
        folder = fs::temp_directory_path() / ("kivo_bench_patch_" + std::to_string(getpid()));
        fs::create_directories(folder / "bin");
        bin = folder / "bin";
        source = folder / "source.iso";
        delta = folder / "fix.xdelta";
        std::mt19937 random(7);
        std::vector<char> bytes(32u << 20);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        for (std::size_t k = 0; k < bytes.size(); k += 1u << 20) bytes[k] ^= 0x5A;
        std::ofstream(folder / "target.iso", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        kivo::launcher::runProgram({"xdelta3", "-e", "-f", "-s", source.string(), (folder / "target.iso").string(),
                                    delta.string()});
        fs::create_symlink("/usr/bin/xdelta3", bin / "xdelta3");
    }
    ~PatchScene() { fs::remove_all(folder); }
};

PatchScene& patchScene() {
    static PatchScene scene;
    return scene;
}

void BM_LauncherApplyPatch(benchmark::State& state) {
    PatchScene& scene = patchScene();
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", scene.bin.c_str(), 1);
    kivo::launcher::PatchSpec spec;
    spec.name = "Fix";
    spec.image = "out.iso";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivo::launcher::applyPatch("Bench", spec, scene.source, scene.delta, scene.folder, {}));
    }
    setenv("PATH", oldPath.c_str(), 1);
}
BENCHMARK(BM_LauncherApplyPatch)->Unit(benchmark::kMillisecond);

void BM_LauncherXdelta3Alone(benchmark::State& state) {
    PatchScene& scene = patchScene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivo::launcher::runProgram({"xdelta3", "-d", "-f", "-s", scene.source.string(),
                                                             scene.delta.string(), (scene.folder / "alone.iso").string()}));
    }
}
BENCHMARK(BM_LauncherXdelta3Alone)->Unit(benchmark::kMillisecond);

}  // namespace
