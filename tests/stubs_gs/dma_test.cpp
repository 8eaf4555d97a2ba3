// The SDK DMA library replacements: channel names, the registers a send writes, the environment,
// the completion handlers and the busy polls.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "kernel/ps2_kernel_objects.h"
#include "runtime/ps2_log.h"
#include "tests/stubs_gs/sdk_gs_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace sdk_gs_test;
using namespace ps2_stubs;
// Guest memory for the words that GetChan reads through a pointer and for the environment records.
constexpr uint32_t kWords = 0x80000u;
constexpr uint32_t kChain = 0x90000u;

// Words that are not channel addresses sit next to ones that are. At kWords + 0x10 the first word
// names no channel and the second does, so the second is used. At kWords + 0x20 the words are 1
// and 2, which would be valid as arguments but are not accepted from memory. The pointer
// 0x01FFFFFC is the last word of main memory, with no second word behind it.
TEST(SdkDma, GetChanNamesChannelsByNumberBaseInsideAddressAndPointer) {
    Machine m;
    stubs_test::putWord(m.rdram(), kWords, 0x1000A000u);
    stubs_test::putWord(m.rdram(), kWords + 0x10, 0x12345678u);
    stubs_test::putWord(m.rdram(), kWords + 0x14, 0x10009000u);
    stubs_test::putWord(m.rdram(), kWords + 0x20, 1);
    stubs_test::putWord(m.rdram(), kWords + 0x24, 2);
    stubs_test::putWord(m.rdram(), 0x01FFFFFCu, 0x12345678u);
    const struct {
        uint32_t argument;
        int64_t base;
    } cases[] = {
        {2, 0x1000A000}, {0x1000A000, 0x1000A000}, {0x1000A080, 0x1000A000}, {kWords, 0x1000A000},
        {kWords + 0x10, 0x10009000}, {kWords + 0x20, 0}, {9, 0x1000D400}, {0, 0x10008000},
        {0x1000D4FF, 0x1000D400}, {0x1000D500, 0}, {0x01FFFFFCu, 0}, {0x60000000u, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(m.run(&sceDmaGetChan, {c.argument}), c.base) << std::hex << c.argument;
}

TEST(SdkDma, SendsWriteQwcAndTagAddress) {
    Machine m;
    PS2Memory& mem = m.mem();
    // Sizes up to 0xFFFF are quadword counts. A larger one is taken as bytes and rounded up:
    // 0x12345 / 16 gives 0x1235. 0x200000 bytes would be 0x20000 quadwords and is held at 0xFFFF,
    // the most the register can carry.
    const struct {
        uint32_t size;
        uint32_t qwc;
    } normal[] = {{0x100, 0x100}, {0xFFFF, 0xFFFF}, {0x12345, 0x1235}, {0x200000, 0xFFFF}};
    for (const auto& c : normal) {
        // SIF2 keeps the written registers: nothing consumes a normal send there.
        EXPECT_EQ(m.run(&sceDmaSendN, {7, 0x100000, c.size}), 0);
        EXPECT_EQ(mem.readIORegister(0x1000C820u), c.qwc) << std::hex << c.size;
        EXPECT_EQ(mem.readIORegister(0x1000C810u), 0x100000u);
    }
    // The tag address loses its cache-mode bits by region: 0xF0001000 becomes the scratchpad
    // address 0x70001000, 0x80123450 loses bit 31, and 0x30123450 loses bit 29 but keeps bit 28.
    const struct {
        uint32_t pointer, tadr;
    } chain[] = {{0xF0001000u, 0x70001000u}, {0x80123450u, 0x00123450u}, {0x30123450u, 0x10123450u}};
    for (const auto& c : chain) {
        EXPECT_EQ(m.run(&sceDmaSend, {7, c.pointer}), 0);
        EXPECT_EQ(mem.readIORegister(0x1000C830u), c.tadr) << std::hex << c.pointer;
    }
    // 0x1000F000 is no channel's address, so send and sync both return -1, as does a send with a
    // null runtime.
    EXPECT_EQ(m.run(&sceDmaSend, {0x1000F000u, 0x100000}), -1);
    EXPECT_EQ(call(&sceDmaSend, m.rdram(), nullptr, {2, 0x100000}), -1);
    EXPECT_EQ(m.run(&sceDmaSync, {0x1000F000u, 0}), -1);
}

// With the handlers masked, a completion stays visible as a pending bit after the send returns.
// Channel 2 leaves bit 2 set, while channel 5 leaves nothing.
TEST(SdkDma, FinishedSendsRunTheirChannelsHandlersBeforeReturning) {
    const struct {
        uint32_t channel;
        uint32_t pending;
    } cases[] = {{2, 1u << 2}, {5, 0}};
    for (const auto& c : cases) {
        Machine m;
        EeKernelObjects* k = ps2KernelObjects(m.rt());
        ASSERT_NE(k, nullptr);
        // Masking the sixteen causes first is what keeps the interrupt pending. An enabled one
        // could be delivered and its bit gone before the check.
        for (uint32_t cause = 0; cause < 16; ++cause) k->setIrqCauseEnabled(true, cause, false);
        // An END tag with a count of zero, so the chain finishes without moving data.
        const uint32_t end[4] = {0x70000000u, 0, 0, 0};
        std::memcpy(m.rdram() + kChain, end, 16);
        EXPECT_EQ(m.run(&sceDmaSend, {c.channel, kChain}), 0);
        EXPECT_EQ(k->irqPendingWhileMasked(true), c.pending) << "channel " << c.channel;
    }
}

TEST(SdkDma, PutEnvChecksEveryFieldBeforeWritingAndGetEnvReturnsIt) {
    Machine m;
    PS2Memory& mem = m.mem();
    EXPECT_EQ(m.run(&sceDmaReset, {}), 0);
    EXPECT_EQ(mem.readIORegister(0x1000E000u) & 1u, 1u);
    // Each bad record breaks one field, and the result is minus the position of that field. The
    // last breaks all four and returns -1, which shows that the checks run in order and stop at
    // the first failure.
    const struct {
        uint8_t sts, std, mfd, release;
        int64_t result;
    } bad[] = {{10, 0, 0, 0, -1}, {0, 10, 0, 0, -2}, {0, 0, 10, 0, -3}, {0, 0, 0, 7, -4}, {10, 10, 10, 7, -1}};
    for (const auto& c : bad) {
        const uint8_t record[20] = {c.sts, c.std, c.mfd, c.release, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33};
        std::memcpy(m.rdram() + kWords, record, 20);
        // The control register is compared with its value before the call, so a partly applied
        // record would be noticed.
        const uint32_t ctrl = mem.readIORegister(0x1000E000u);
        EXPECT_EQ(m.run(&sceDmaPutEnv, {kWords}), c.result);
        EXPECT_EQ(mem.readIORegister(0x1000E000u), ctrl);
        EXPECT_EQ(mem.readIORegister(0x1000E020u), 0u);
    }
    // From IPU stalls (3), SIF1 drains (3), GIF is the MFIFO drain (3), release cycle 3 -> field 2.
    const uint8_t record[20] = {3, 6, 2, 3, 0x44, 0x33, 0x22, 0x11, 0x05, 0, 0, 0, 0x40, 0, 0, 0, 0xF0, 0xFF, 0, 0};
    std::memcpy(m.rdram() + kWords, record, 20);
    EXPECT_EQ(m.run(&sceDmaPutEnv, {kWords}), 0);
    // The channel numbers land as two-bit codes: MFIFO drain at bit 2, stall source at bit 4,
    // stall drain at bit 6. The release cycle's code goes to bit 8 and bit 1 turns release on. Bit
    // 0 is the DMA enable set by the reset, which the put must keep. Together that is 0x2FF.
    EXPECT_EQ(mem.readIORegister(0x1000E000u) & 0x7FFu, 0x1u | 0x2u | (3u << 2) | (3u << 4) | (3u << 6) | (2u << 8));
    EXPECT_EQ(mem.readIORegister(0x1000E020u), 0x11223344u);
    // The 0xAA fill makes any byte that GetEnv fails to write differ from the record that was put.
    std::memset(m.rdram() + kWords + 0x40, 0xAA, 20);
    EXPECT_EQ(m.run(&sceDmaGetEnv, {kWords + 0x40}), kWords + 0x40);
    EXPECT_EQ(m.bytes(kWords + 0x40, 20), m.bytes(kWords, 20));
    // A record that runs past the end of main memory is refused whole.
    EXPECT_EQ(m.run(&sceDmaPutEnv, {0x01FFFFF0u}), -1);
    EXPECT_EQ(m.run(&sceDmaGetEnv, {0x01FFFFF0u}), 0x01FFFFF0);
    // A reset also forgets the stored environment, so the next get writes twenty zero bytes.
    m.run(&sceDmaReset, {});
    m.run(&sceDmaGetEnv, {kWords + 0x40});
    EXPECT_EQ(m.bytes(kWords + 0x40, 20), std::vector<uint8_t>(20, 0));
}

// Each call returns the previous address, and all ones only reads it. The third call still returns
// 0x123450, so the second did not store its argument. With a null runtime the result is 0.
TEST(SdkDma, StallAddressKeepsItsValueForAllOnes) {
    Machine m;
    EXPECT_EQ(m.run(&sceDmaPutStallAddr, {0x123450}), 0);
    EXPECT_EQ(m.run(&sceDmaPutStallAddr, {0xFFFFFFFFu}), 0x123450);
    EXPECT_EQ(m.run(&sceDmaPutStallAddr, {0}), 0x123450);
    EXPECT_EQ(call(&sceDmaPutStallAddr, m.rdram(), nullptr, {5}), 0);
}

TEST(SdkDma, UnimplementedCallsThrowEightTimesThenReturnMinusOne) {
    Machine m;
    // The capture starts before the first call because both the named message and the note that
    // later ones are suppressed are looked for.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        EXPECT_THROW(m.run(&sceDmaRecvN, {1, 2, 3, 4}), std::runtime_error);
    }
    EXPECT_EQ(m.run(&sceDmaRecvN, {}), -1);
    EXPECT_EQ(m.run(&sceDmaRecvN, {}), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("name=sceDmaRecvN"), std::string::npos);
    EXPECT_NE(err.find("Warning: Further calls to PS2 stub 'sceDmaRecvN' are suppressed after 8 warnings"),
              std::string::npos);
}

// Run in a child: the busy polls are read once per process, and the send log counts for good.
TEST(SdkDmaChild, BusyPolls) {
    const char* out = std::getenv("KIVO_SDK_DMA_OUT");
    if (out == nullptr) GTEST_SKIP() << "run by SdkDma.BusyPollsCountDownAndTheSendLogStopsAt64";
    Machine m;
    std::ofstream file(out);
    m.run(&sceDmaSendN, {7, 0x100000, 0x10});
    // With three busy polls configured, these four non-blocking polls write 1110.
    for (int i = 0; i < 4; ++i) file << m.run(&sceDmaSync, {7, 1});
    m.run(&sceDmaSendN, {7, 0x100000, 0x10});
    // A new send refills the count: one poll reads 1, the blocking wait returns 0 and drops the
    // two polls left, and the last poll reads 0. The digits depend on the operands of << being
    // evaluated left to right, as C++17 guarantees.
    file << m.run(&sceDmaSync, {7, 1}) << m.run(&sceDmaSync, {7, 0}) << m.run(&sceDmaSync, {7, 1});
    // Two sends were made above, so these 68 bring the total to 70, past the 64 that the log
    // keeps.
    for (int i = 2; i < 70; ++i) m.run(&sceDmaSendN, {7, 0x100000, 0x10});
    uint32_t lines = 0;
    {
        std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
        // A match at position 0 is a prefix test, and each match adds one to the count.
        for (const auto& entry : ps2_log::runtime_log_entries()) lines += entry.text.rfind("[sceDmaSend] ", 0) == 0;
    }
    file << " lines=" << lines;
}

TEST(SdkDma, BusyPollsCountDownAndTheSendLogStopsAt64) {
    const std::string path = ::testing::TempDir() + "/sdk_dma_polls.txt";
    // The child gets its poll count through the environment, so this process keeps its own
    // setting.
    const child_process::Result r = child_process::runThisTestBinary(
        "SdkDmaChild.BusyPolls", {"KIVO_DMA_SYNC_BUSY_POLLS=3", "KIVO_SDK_DMA_OUT=" + path});
    ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    // Three busy polls, then the channel's own STR (the send has finished); a wait clears the count.
    EXPECT_EQ(text.substr(0, 7), "1110100") << text;
    EXPECT_NE(text.find(" lines=64"), std::string::npos) << text;
}

}  // namespace
