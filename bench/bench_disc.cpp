// The disc and memory-card replacements against the host calls they stand on: a 64-sector read from
// the image and from a loose file against one host pread of the same bytes, the IOP drive's read
// likewise, the owner of a sector with 10 and 10,000 files (the virtual volume and the resolved-file
// table), a cached search against a first one, and an 8 KiB card write against fwrite + fflush.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "iop/iop_cdvd.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_cd_files.h"
#include "stubs/ps2_cd_library.h"
#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace cd = ps2_stubs::cd;

// One 64-sector read moves 64 * 2048 = 131,072 bytes, the figure each throughput benchmark below
// reports per iteration.
constexpr uint32_t kSectors = 64;
// Guest address that receives sector data in the sceCdRead benchmarks and holds the source bytes
// of the card write.
constexpr uint32_t kBuffer = 0x00400000u;
// Guest address for path strings. search() also puts its result record 0x400 bytes above it, so a
// path with its terminator has to fit in 1,024 bytes.
constexpr uint32_t kName = 0x00100000u;

// Scratch folder of this process, made on the first call; the process id in the name keeps two
// runs at the same time apart.
fs::path benchDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("kivo_bench_disc_" + std::to_string(::getpid()));
        fs::create_directories(d);
        // The handler builds the path again because it cannot use dir: it is registered while dir
        // is still being initialised, so at exit dir is destroyed before the handler runs. The
        // error_code overload keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(fs::temp_directory_path() / ("kivo_bench_disc_" + std::to_string(::getpid())), error);
        });
        return d;
    }();
    return dir;
}

// Creates or overwrites path with a fixed pattern: bytes 7, 138, 13 and so on, modulo 256. The
// pattern repeats after 256 bytes, so every full sector holds the same data and the contents
// cannot tell one sector from another.
void writeFile(const fs::path& path, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    out << bytes;
}

// One runtime shared by all benchmarks that make guest calls, built on first use and never
// deleted. Guest memory therefore carries over from one benchmark to the next.
PS2Runtime& runtime() {
    static PS2Runtime* rt = [] {
        auto* r = new PS2Runtime();
        if (!r->memory().initialize(kPs2MainMemorySize)) std::abort();
        return r;
    }();
    return *rt;
}

// Builds a guest call's registers: arguments go into gpr[4] upwards, the MIPS argument registers.
// {at, 64, kBuffer} puts at in 4, 64 in 5 and the buffer address in 6. The callers read a result
// back from gpr[2].
R5900Context context(std::initializer_list<uint32_t> args) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    int reg = 4;
    for (uint32_t a : args) ctx.gpr[reg++].u64[0] = a;
    return ctx;
}

// Changes only the two disc paths and keeps the others as they were. The table reset stops files
// resolved under the previous root from answering for the new one, so any search has to come after
// this call.
void usePaths(const fs::path& root, const fs::path& image) {
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    paths.cdRoot = root;
    paths.cdImage = image;
    PS2Runtime::setIoPaths(paths);
    cd::resetCdFileTablesForTesting();
}

// Resolves path through the guest call and returns the first word of the result record, the file's
// start sector. The copy into guest memory and the register setup are part of what the search
// benchmarks time.
uint32_t search(const std::string& path) {
    uint8_t* rdram = runtime().memory().rdram;
    std::memcpy(rdram + kName, path.c_str(), path.size() + 1);
    R5900Context ctx = context({kName + 0x400, kName});
    ps2_stubs::sceCdSearchFile(rdram, &ctx, &runtime());
    uint32_t lbn;
    std::memcpy(&lbn, rdram + kName + 0x400, 4);
    return lbn;
}

// ---- 64 sectors ----

void BM_HostPread64Sectors(benchmark::State& state) {
    const fs::path file = benchDir() / "image.bin";
    writeFile(file, 8u << 20);
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<uint8_t> out(kSectors * 2048);
    uint64_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pread(fd, out.data(), out.size(), static_cast<off_t>(at * 2048)));
        // The file has 4,096 sectors and at stays below 4000, so a read never runs past the end:
        // the highest start is 3968, which ends at 4032. That start wraps to 32, so the second lap
        // reads from shifted offsets.
        at = (at + kSectors) % 4000;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_HostPread64Sectors);

void BM_SceCdRead64SectorsFromImage(benchmark::State& state) {
    const fs::path file = benchDir() / "image.bin";
    writeFile(file, 8u << 20);
    // The folder is never created, so no loose file can own the sectors being read.
    usePaths(benchDir() / "no-folder", file);
    uint32_t at = 0;
    for (auto _ : state) {
        R5900Context ctx = context({at, kSectors, kBuffer});
        ps2_stubs::sceCdRead(runtime().memory().rdram, &ctx, &runtime());
        benchmark::DoNotOptimize(ctx.gpr[2].u64[0]);
        at = (at + kSectors) % 4000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_SceCdRead64SectorsFromImage);

void BM_SceCdRead64SectorsFromLooseFile(benchmark::State& state) {
    writeFile(benchDir() / "loose" / "BIG.BIN", 8u << 20);
    usePaths(benchDir() / "loose", "");
    // The search gives the file its place on the disc; the reads below count from that sector, not
    // from 0.
    const uint32_t lbn = search("BIG.BIN");
    uint32_t at = 0;
    for (auto _ : state) {
        R5900Context ctx = context({lbn + at, kSectors, kBuffer});
        ps2_stubs::sceCdRead(runtime().memory().rdram, &ctx, &runtime());
        benchmark::DoNotOptimize(ctx.gpr[2].u64[0]);
        at = (at + kSectors) % 4000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_SceCdRead64SectorsFromLooseFile);

// The IOP drive through a host that reads with pread.
class PreadHost : public kivo::iop::IopNullHost {
public:
    std::string directory, image;
    // Slot 0 is a placeholder, so the first opened file gets handle 1 and 0 is free to mean
    // failure. Closed slots become -1 and are not reused, which keeps old handles from reaching a
    // newer file.
    std::vector<int> fds{-1};
    ~PreadHost() override {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    std::string hostPath(kivo::iop::HostPathKind kind) const override {
        return kind == kivo::iop::HostPathKind::CdromRoot ? directory
               : kind == kivo::iop::HostPathKind::DiscImage ? image
                                                             : std::string();
    }
    uint64_t openHostFile(std::string_view path) override {
        // A string_view need not end in a null byte, which open requires, hence the copy.
        const int fd = ::open(std::string(path).c_str(), O_RDONLY);
        if (fd < 0) return 0;
        fds.push_back(fd);
        return fds.size() - 1;
    }
    bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t size, uint64_t& got) override {
        const ssize_t n = ::pread(fds[handle], dst, size, static_cast<off_t>(offset));
        // A short read still succeeds, with got telling how much arrived (0 at end of file); only
        // a pread error returns false.
        got = n < 0 ? 0 : static_cast<uint64_t>(n);
        return n >= 0;
    }
    void closeHostFile(uint64_t handle) override {
        if (handle < fds.size() && fds[handle] >= 0) ::close(fds[handle]);
        if (handle < fds.size()) fds[handle] = -1;
    }
};

// Member order matters: cdvd is built from host, memory and kernel, and buffer is allocated from
// memory, so those must be declared first.
struct IopDrive {
    PreadHost host;
    kivo::iop::detail::IopMemory memory;
    kivo::iop::detail::IopKernel kernel{memory};
    kivo::iop::detail::IopCdvd cdvd{host, memory, kernel};
    uint32_t buffer = memory.allocate(kSectors * 2048, 64);
};

void BM_IopCdRead64SectorsFromImage(benchmark::State& state) {
    const fs::path file = benchDir() / "image.bin";
    writeFile(file, 8u << 20);
    IopDrive drive;
    drive.host.image = file.string();
    uint32_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(drive.cdvd.readSectors(at, kSectors, drive.buffer));
        at = (at + kSectors) % 4000;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_IopCdRead64SectorsFromImage);

// ---- owners of sectors ----

void BM_VirtualVolumeSectorLookup(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const fs::path root = benchDir() / ("tree" + std::to_string(files));
    // The library may run this function several times while it settles the iteration count; the
    // tree is written only once. The count in the folder name keeps the sizes apart.
    if (!fs::exists(root)) {
        // At most 500 files per folder: F499 lands in D0, F500 in D1, and 10,000 files fill D0 to
        // D19. Each file is exactly one sector long.
        for (int i = 0; i < files; ++i) writeFile(root / ("D" + std::to_string(i / 500)) / ("F" + std::to_string(i)), 2048);
    }
    IopDrive drive;
    drive.host.directory = root.string();
    const uint32_t total = drive.cdvd.virtualVolumeSectors();
    // The last file's sector: a linear scan would walk every node to reach it.
    const uint32_t last = total - 1;
    for (auto _ : state) benchmark::DoNotOptimize(drive.cdvd.readSectors(last, 1, drive.buffer));
}
BENCHMARK(BM_VirtualVolumeSectorLookup)->Arg(10)->Arg(10000);

void BM_ReadCdSectorsWithResolvedFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const fs::path root = benchDir() / ("loose" + std::to_string(files));
    if (!fs::exists(root)) {
        for (int i = 0; i < files; ++i) writeFile(root / ("F" + std::to_string(i) + ".BIN"), 2048);
    }
    usePaths(root, "");
    uint32_t lastLbn = 0;
    // Each file is searched once so that it is resolved before timing starts; the loop then reads
    // the sector of the last one.
    for (int i = 0; i < files; ++i) lastLbn = search("F" + std::to_string(i) + ".BIN");
    std::vector<uint8_t> out(2048);
    for (auto _ : state) benchmark::DoNotOptimize(cd::readCdSectors(lastLbn, 1, out.data(), out.size()));
}
BENCHMARK(BM_ReadCdSectorsWithResolvedFiles)->Arg(1)->Arg(10000);

// ---- searches ----

void BM_SceCdSearchFileFirst(benchmark::State& state) {
    writeFile(benchDir() / "search" / "DATA" / "FILE.BIN", 4096);
    for (auto _ : state) {
        // Resetting the tables inside the loop makes every search a first one; the cost of the
        // reset is included in the time.
        usePaths(benchDir() / "search", "");
        benchmark::DoNotOptimize(search("cdrom0:\\DATA\\FILE.BIN;1"));
    }
}
BENCHMARK(BM_SceCdSearchFileFirst);

void BM_SceCdSearchFileCached(benchmark::State& state) {
    writeFile(benchDir() / "search" / "DATA" / "FILE.BIN", 4096);
    usePaths(benchDir() / "search", "");
    // This untimed search resolves the file, so the loop measures only repeated ones.
    search("cdrom0:\\DATA\\FILE.BIN;1");
    for (auto _ : state) benchmark::DoNotOptimize(search("cdrom0:\\DATA\\FILE.BIN;1"));
}
BENCHMARK(BM_SceCdSearchFileCached);

// ---- card writes ----

void BM_HostFwriteFflush8K(benchmark::State& state) {
    const fs::path file = benchDir() / "host-save.bin";
    std::FILE* out = std::fopen(file.c_str(), "w+b");
    std::vector<uint8_t> bytes(8192, 0x5A);
    for (auto _ : state) {
        // Rewinding makes every pass overwrite the same 8 KiB, so the file does not grow. The
        // flush hands the data to the system but does not force it to the disk.
        std::fseek(out, 0, SEEK_SET);
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), out));
        std::fflush(out);
    }
    std::fclose(out);
}
BENCHMARK(BM_HostFwriteFflush8K);

void BM_SceMcWrite8K(benchmark::State& state) {
    const fs::path cards = benchDir() / "cards" / "mc0";
    ::setenv("KIVO_MC_ROOT", cards.c_str(), 1);
    ps2_stubs::mc::resetMemoryCardStateForTesting();
    uint8_t* rdram = runtime().memory().rdram;
    R5900Context init = context({});
    ps2_stubs::sceMcInit(rdram, &init, &runtime());
    std::strcpy(reinterpret_cast<char*>(rdram + kName), "SAVE.BIN");
    R5900Context open = context({0, 0, kName, 0x203});
    ps2_stubs::sceMcOpen(rdram, &open, &runtime());
    std::memset(rdram + kBuffer, 0x5A, 8192);
    // The replacement's own log line is part of each call; stdout goes nowhere while it runs.
    std::fflush(stdout);
    // Descriptor 1 itself is redirected, which catches output however it is written; the duplicate
    // is kept to restore it.
    const int savedStdout = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    for (auto _ : state) {
        // The descriptor is written as 1 instead of being taken from sceMcOpen, so the loop relies
        // on the first open after the reset returning 1. The seek is timed too, like the fseek in
        // the host benchmark.
        R5900Context seek = context({1, 0, 0});
        ps2_stubs::sceMcSeek(rdram, &seek, &runtime());
        R5900Context write = context({1, kBuffer, 8192});
        ps2_stubs::sceMcWrite(rdram, &write, &runtime());
    }
    // Flush before restoring stdout, or log lines still buffered would come out on the real one.
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(null);
    ps2_stubs::mc::resetMemoryCardStateForTesting();
}
BENCHMARK(BM_SceMcWrite8K);

}  // namespace
