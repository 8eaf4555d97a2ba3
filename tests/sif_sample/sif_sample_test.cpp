// The sample's iop part in the real program: its start loads KVOLIB and KVOSRV from the disc, binds
// to KVOSRV, calls it waiting and without waiting, feeds it a block by SIF DMA and a SIF command and
// reads IOP data back, and KVOSRV hashes a disc file it reads through cdvdman; the guest-memory dump
// taken when the part is done holds every result. The IOP runs inline and on its own thread, and
// cdvdman reads the disc folder and the sample's disc image.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

struct RunResult {
    int status = -1;
    std::string output;
};

RunResult runPort(const std::string& elf, const std::string& environment) {
    const std::string command = "env KIVO_MAX_FRAMES=240 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " + environment +
                                " timeout -s KILL 120 '" KIVO_PORT_PATH "' '" + elf + "' 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// KVOSRV's file hash (32-bit FNV-1a), computed here from the file itself.
uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (const uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

constexpr uint32_t kData = 0x128000u;
constexpr uint32_t kDone = 0x10D0u;

struct Placement {
    const char* name;
    const char* environment;
    bool discImage;  // cdvdman reads the sample's ISO image instead of the disc folder
};

void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

class SampleIopPart : public testing::TestWithParam<Placement> {};

TEST_P(SampleIopPart, EveryResultLandsInTheDump) {
    const Placement& placement = GetParam();
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kivo_sif_sample_" + std::to_string(::getpid()) + "_" + placement.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string dump = (folder / "done.bin").string();
    // The game's folder of its own: host0: and the disc files behind cdrom0: are served from there.
    const std::filesystem::path game = folder / "game";
    const std::filesystem::path sample = std::filesystem::path(KIVO_SAMPLE_ELF).parent_path();
    std::filesystem::create_directories(game);
    std::filesystem::copy_file(KIVO_SAMPLE_ELF, game / "SKVO_000.01");
    for (const char* disc : {"MODULES", "OVERLAY"}) {
        std::filesystem::copy(sample / disc, game / disc, std::filesystem::copy_options::recursive);
    }
    const std::filesystem::path iso = sample / "sample.iso";
    std::string environment = placement.environment;
    const std::vector<uint8_t> hashed = readFile(sample / "MODULES" / "KVOSRV.IRX");
    ASSERT_FALSE(hashed.empty());
    if (placement.discImage) {
        if (!std::filesystem::exists(iso)) GTEST_SKIP() << "no disc image (xorriso missing)";
        environment += " KIVO_CD_IMAGE='" + iso.string() + "'";
        // The folder's copy grows a tail the image lacks: a reply from the folder has the wrong size.
        std::ofstream(game / "MODULES" / "KVOSRV.IRX", std::ios::binary | std::ios::app) << std::string(3000, 'x');
    }
    const RunResult run = runPort((game / "SKVO_000.01").string(),
                                  environment + " KIVO_DUMP_RAM_WHEN='0x128000=0x10D0:" + dump + "'" +
                                      // The memory cards elsewhere: the game folder holds only what is put there.
                                      " KIVO_MC_ROOT='" + (folder / "cards" / "mc0").string() + "'");
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("missing-target"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[SIF module] load-emulated id=1 ref=1 path=\"cdrom0:\\MODULES\\KVOLIB.IRX;1\""),
              std::string::npos)
        << run.output;
    std::ifstream in(dump, std::ios::binary);
    ASSERT_TRUE(in) << run.output;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x2000000u);
    auto word = [&](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + kData + offset, 4);
        return value;
    };
    EXPECT_EQ(word(0), kDone);
    EXPECT_EQ(word(4), 1u) << "KVOLIB's module id";
    EXPECT_EQ(word(8), 2u) << "KVOSRV's module id";
    EXPECT_GE(word(12), 1u) << "bind attempts";
    EXPECT_EQ(word(16), 0x30000u) << "the client's server word: the first RPC server slot";
    EXPECT_EQ(word(20), 0u) << "waiting call";
    EXPECT_EQ(word(24), 3u * 5 + 7) << "kvolib_mix(5, 7), reached through KVOSRV's import";
    EXPECT_GE(word(28), 1u) << "KVOSRV's vblank handler ran";
    EXPECT_EQ(word(32), 0u) << "no-wait call";
    EXPECT_EQ(word(36), 1u) << "the end function ran once";
    EXPECT_EQ(word(40), word(44)) << "with the semaphore as its parameter";
    EXPECT_GT(static_cast<int32_t>(word(44)), 0) << "semaphore id";
    // Served on the IOP without waiting: completed and woken, so the semaphore was signalled twice.
    EXPECT_EQ(word(48), word(44)) << "first poll takes one count";
    EXPECT_EQ(word(52), word(44)) << "second poll takes the other";
    EXPECT_EQ(word(100), 3u * 1 + 2) << "the no-wait call's reply";
    EXPECT_NE(word(56), 0u) << "IOP heap block";
    EXPECT_EQ(word(56) % 64, 0u);
    EXPECT_EQ(word(60), 1u) << "the first SIF DMA id";
    EXPECT_EQ(word(64), 255u * 256 / 2) << "KVOSRV's sum of the 256 bytes sent by SIF DMA";
    EXPECT_EQ(word(68), 1u) << "sceSifSendCmd";
    EXPECT_EQ(word(72), 0x1235u) << "KVOSRV's answer: the ping's value plus one";
    EXPECT_EQ(word(76), 0x5A5Au) << "the handler's data";
    EXPECT_EQ(word(80), 1u) << "the game's handler ran once";
    EXPECT_EQ(word(92), 1u) << "KVOSRV counted one ping";
    EXPECT_NE(word(84), 0u) << "KVOSRV's block address";
    EXPECT_EQ(word(88), 0u) << "sceSifGetOtherData";
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(bytes[0x01100000u + i]), 0xC0 + i) << i;
    }
    // Files: the disc's KVOLIB.IRX starts with the ELF magic; the host0: file was written, stat'ed,
    // listed with ".", "..", the ELF and the disc's two folders, then removed.
    EXPECT_GE(static_cast<int32_t>(word(104)), 0) << "disc file descriptor";
    EXPECT_EQ(word(108), 4u);
    EXPECT_EQ(std::memcmp(bytes.data() + kData + 0x380, "\x7f" "ELF", 4), 0);
    EXPECT_GE(static_cast<int32_t>(word(112)), 0) << "host0: file descriptor";
    EXPECT_EQ(word(116), 100u) << "bytes written";
    EXPECT_EQ(word(120), 0u) << "status of the written file";
    EXPECT_EQ(word(0x3A0 + 8), 100u) << "its size";
    EXPECT_GE(static_cast<int32_t>(word(124)), 0) << "listing handle";
    EXPECT_EQ(word(128), 6u) << "., .., MODULES, OVERLAY, SKVO_000.01, KVOTMP.TXT";
    EXPECT_EQ(word(132), 0u) << "removed";
    EXPECT_EQ(static_cast<int32_t>(word(136)), -1) << "gone";
    EXPECT_FALSE(std::filesystem::exists(game / "KVOTMP.TXT"));
    // The overlay: loaded by sceSifLoadElf, its translated function found through the overlay registry.
    EXPECT_EQ(word(140), 0u) << "sceSifLoadElf";
    EXPECT_EQ(word(0x5A0), 0x01180000u) << "the overlay's entry in the exec record";
    EXPECT_EQ(word(144), 0x4F564C31u) << "the overlay function's answer";
    // The receive-data record names the copy.
    EXPECT_EQ(word(0x200 + 16), word(84));
    EXPECT_EQ(word(0x200 + 20), 0x01100000u);
    EXPECT_EQ(word(0x200 + 24), 64u);
    // The disc file KVOSRV searched and read through cdvdman, sector by sector, and hashed.
    EXPECT_EQ(word(148), 0u) << "the file call";
    EXPECT_EQ(word(0x5E0), 1u) << "found and read";
    EXPECT_EQ(word(0x5E4), hashed.size()) << "its size";
    EXPECT_EQ(word(0x5EC), fnv1a(hashed)) << "its hash";
    char line[160];
    std::snprintf(line, sizeof(line),
                  "[IOP printf] KVOSRV: \\MODULES\\KVOSRV.IRX;1 is %zu bytes from sector %u, hash 0x%08x",
                  hashed.size(), word(0x5E8), fnv1a(hashed));
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_NE(run.output.find("[IOP printf] KVOSRV: resident, service 0x4b564f01"), std::string::npos) << run.output;
    if (placement.discImage) {
        // isoinfo's line for the file: "... [     33 00]  KVOSRV.IRX;1".
        const std::string listing = capture("isoinfo -l -i '" + iso.string() + "'");
        const size_t name = listing.find("]  KVOSRV.IRX;1");
        ASSERT_NE(name, std::string::npos) << listing;
        const size_t open = listing.rfind('[', name);
        EXPECT_EQ(word(0x5E8), std::stoul(listing.substr(open + 1))) << "the image's own sector";
    } else {
        EXPECT_GE(word(0x5E8), 20u) << "a sector of the folder's virtual volume, past its descriptors";
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(IopPlacement, SampleIopPart,
                         testing::Values(Placement{"Inline", "KIVO_IOP_THREAD=0", false},
                                         Placement{"IopThread", "KIVO_IOP_THREAD=1", false},
                                         Placement{"InlineDiscImage", "KIVO_IOP_THREAD=0", true},
                                         Placement{"IopThreadDiscImage", "KIVO_IOP_THREAD=1", true}),
                         [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

#endif

}  // namespace
