// The asynchronous DMA thread must not change what the guest and the GS see: with KIVO_ASYNC_DMA=1 and
// =0 the same guest sequence gives the same GIF stream and the same completion order. The switch is
// read once per process, so each mode runs in a child process of this test program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/ps2_env.h"
#include "tests/dma/dma_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

constexpr const char* kOutVariable = "KIVO_DMA_TEST_STREAM_OUT";

// A guest's view of a channel start: program, start, then poll CHCR until STR clears.
void startAndPoll(Machine& m, uint32_t channel, uint32_t madr, uint32_t qwc, uint32_t tadr, uint32_t chcr,
                  const std::function<void()>& afterStart = {}) {
    m.write(kChcr[channel] + kMadr, madr);
    m.write(kChcr[channel] + kQwc, qwc);
    m.write(kChcr[channel] + kTadr, tadr);
    m.write(kChcr[channel], chcr);
    if (afterStart) afterStart();
    while (m.reg(kChcr[channel]) & kChcrStr) {
    }
}

std::string runScenario(bool& sawDmaThread) {
    std::ostringstream out;
    sawDmaThread = false;
    {
        Machine m;
        m.arbiter.setPathSink([&](const uint8_t* data, uint32_t size, GifPathId path) {
            if (PS2Memory::onAsyncDmaThread()) sawDmaThread = true;
            m.packets.push_back({path, std::vector<uint8_t>(data, data + size)});
        });
        for (uint32_t q = 0; q < 64; ++q) m.putMarker(0x10000 + 16 * q, 0x100 + q);
        m.putTag(0x1000, tag(kCnt, 2));
        m.putMarker(0x1010, 1);
        m.putMarker(0x1020, 2);
        m.putTag(0x1030, tag(kRef, 40, 0x10000));
        m.putTag(0x1040, tag(kEnd, 1));
        m.putMarker(0x1050, 3);

        std::vector<uint32_t> causes;
        auto drain = [&] {
            m.reg(kDStat);  // what the runtime's drain sees after a store
            for (uint32_t c : m.memory.consumeCompletedDmacCauses()) causes.push_back(c);
        };
        startAndPoll(m, kGif, 0, 0, 0x1000, 0x104);
        drain();
        // The guest rewrites the source right after the start; the transfer already owns its copy.
        startAndPoll(m, kGif, 0x10000, 5, 0, 0x100, [&] { m.putMarker(0x10000, 0xDEAD); });
        drain();
        startAndPoll(m, kVif1, 0x20000, 2, 0, 0x100);  // two quadwords of VIF NOPs
        drain();
        startAndPoll(m, kGif, 0, 0, 0x1000, 0x104);
        startAndPoll(m, kGif, 0x10010, 3, 0, 0x100);
        drain();
        m.memory.waitAsyncDmaIdle();
        drain();

        for (const Packet& p : m.packets) {
            out << "path" << static_cast<uint32_t>(p.path) << ":";
            for (uint32_t marker : Machine::markers(p.bytes.data(), p.bytes.size())) out << std::hex << marker << ",";
            out << "\n";
        }
        out << "causes:";
        for (uint32_t c : causes) out << std::dec << c << ",";
        out << "\nfifo=" << std::hex << (m.reg(kGifStat) >> 24) << "\n";
    }
    {
        // Jobs still queued when the memory goes are run before its thread ends. Chain starts, so
        // that a completion applied late cannot zero the QWC of the start after it.
        std::vector<Packet> packets;
        {
            Machine m;
            m.arbiter.setPathSink([&](const uint8_t* data, uint32_t size, GifPathId path) {
                packets.push_back({path, std::vector<uint8_t>(data, data + size)});
            });
            for (uint32_t i = 0; i < 8; ++i) {
                m.putTag(0x4000 + 0x20 * i, tag(kEnd, 1));
                m.write(kChcr[kGif] + kTadr, 0x4000 + 0x20 * i);
                m.write(kChcr[kGif], 0x104);
            }
        }
        out << "at-destruction=" << std::dec << packets.size() << "\n";
    }
    return out.str();
}

// The child half: runs only when the parent asks for it.
TEST(AsyncDmaChild, WritesStream) {
    const auto path = kivo::env::get(kOutVariable);
    if (!path) GTEST_SKIP() << "runs as a child of AsyncDma.SameStreamAndCompletionOrderWithAndWithoutThread";
    bool sawDmaThread = false;
    const std::string stream = runScenario(sawDmaThread);
    std::ofstream file(*path);
    file << "enabled=" << PS2Memory::asyncDmaEnabled() << " thread=" << sawDmaThread << "\n" << stream;
}

std::string runChild(bool async) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "";
    self[n] = 0;
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("kivo_dma_stream_" + std::to_string(getpid()) + (async ? "_1" : "_0"));
    const std::string command = std::string("KIVO_ASYNC_DMA=") + (async ? "1" : "0") + " " + kOutVariable + "=" +
                                out.string() + " '" + self + "' --gtest_filter=AsyncDmaChild.WritesStream >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove(out);
    return text.str();
}

TEST(AsyncDma, SameStreamAndCompletionOrderWithAndWithoutThread) {
    const std::string sync = runChild(false);
    const std::string async = runChild(true);
    ASSERT_FALSE(sync.empty());
    ASSERT_FALSE(async.empty());
    const auto header = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    const auto body = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    EXPECT_EQ(header(sync), "enabled=0 thread=0");
    EXPECT_EQ(header(async), "enabled=1 thread=1") << "the async child must really use the DMA thread";
    EXPECT_EQ(body(async), body(sync));
    // The stream itself: chain, snapshot taken before the guest's rewrite, and the completion order.
    EXPECT_NE(body(sync).find("path3:1,2,100,"), std::string::npos);
    EXPECT_NE(body(sync).find("path3:100,101,102,103,104,\n"), std::string::npos);
    EXPECT_NE(body(sync).find("causes:2,2,1,2,2,"), std::string::npos);
    EXPECT_NE(body(sync).find("at-destruction=8"), std::string::npos);
}

TEST(AsyncDma, SwitchedOffLeavesTheListsToTheCaller) {
    if (PS2Memory::asyncDmaEnabled()) GTEST_SKIP() << "this process runs with the thread";
    Machine m;
    m.memory.gifTransfers.emplace_back();
    EXPECT_FALSE(m.memory.enqueueAsyncDma());
    EXPECT_EQ(m.memory.gifTransfers.size(), 1u);
    m.memory.waitAsyncDmaIdle();
    m.memory.applyAsyncDmaCompletions();
    EXPECT_FALSE(m.memory.asyncDmaThread.joinable());
}

// While the DMA thread still runs a GIF job, a CHCR read must not report the channel finished (the
// guest would reuse the buffers); a start that nothing will finish reads finished meanwhile. The
// sink holds the job on the DMA thread until the test lets it go.
TEST(AsyncDmaChild, BusyChannelKeepsStrUntilItsJobIsApplied) {
    if (kivo::env::get("KIVO_TEST_CHILD").value_or("") != "async-busy") GTEST_SKIP() << "run by AsyncDma.*";
    ASSERT_TRUE(PS2Memory::asyncDmaEnabled());
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    Machine m;
    m.arbiter.setPathSink([&](const uint8_t* data, uint32_t size, GifPathId path) {
        entered = true;
        while (!release.load()) {
        }
        m.packets.push_back({path, std::vector<uint8_t>(data, data + size)});
    });
    m.write(kChcr[kGif] + kMadr, 0x2000);
    m.write(kChcr[kGif] + kQwc, 1);
    m.write(kChcr[kGif], 0x100);
    while (!entered.load()) {
    }
    EXPECT_EQ(m.reg(kChcr[kGif]) & kChcrStr, kChcrStr) << "the job is still on the DMA thread";
    m.write(kChcr[kSif1], 0x185);
    EXPECT_EQ(m.reg(kChcr[kSif1]) & kChcrStr, 0u) << "nothing will finish a SIF start";
    release = true;
    m.memory.waitAsyncDmaIdle();
    EXPECT_EQ(m.reg(kChcr[kGif]) & kChcrStr, 0u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kGif});
    EXPECT_EQ(m.packets.size(), 1u);
}

TEST(AsyncDma, BusyChannelKeepsStrUntilItsJobIsApplied) {
    const child_process::Result child = child_process::runThisTestBinary(
        "AsyncDmaChild.BusyChannelKeepsStrUntilItsJobIsApplied", {"KIVO_ASYNC_DMA=1", "KIVO_TEST_CHILD=async-busy"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
}

}  // namespace
