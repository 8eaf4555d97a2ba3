// The sample's iop part in the real program: its start loads KVOLIB and KVOSRV from the disc, binds
// to KVOSRV, calls it waiting and without waiting, feeds it a block by SIF DMA and a SIF command and
// reads IOP data back; the guest-memory dump taken when the part is done holds every result. The IOP
// runs inline and, in a second run, on its own thread.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr uint32_t kData = 0x128000u;
constexpr uint32_t kDone = 0x10D0u;

class SampleIopPart : public testing::TestWithParam<const char*> {};

TEST_P(SampleIopPart, EveryResultLandsInTheDump) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kivo_sif_sample_" + std::to_string(::getpid()) + "_" + std::string(GetParam()).substr(16));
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
    const RunResult run = runPort((game / "SKVO_000.01").string(),
                                  std::string(GetParam()) + " KIVO_DUMP_RAM_WHEN='0x128000=0x10D0:" + dump + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    if (run.output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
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
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(IopPlacement, SampleIopPart,
                         testing::Values("KIVO_IOP_THREAD=0", "KIVO_IOP_THREAD=1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).back() == '1' ? "IopThread" : "Inline";
                         });

#endif

}  // namespace
