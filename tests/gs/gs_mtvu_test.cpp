// With the VU1 thread (KIVO_MTVU) GIF packets of path 2 wait in its ring. A readback and a vblank
// frame must still come after the packets the guest sent before them: the same stream gives the same
// readback bytes and the same latched frames with and without the thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/guest_kit.h"

namespace {

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A VIF1 stream of one DIRECT carrying a PACKED A+D GIF packet with the given register writes.
std::vector<uint8_t> directAd(const std::vector<std::pair<uint8_t, uint64_t>>& writes) {
    std::vector<uint8_t> s;
    const uint32_t qwords = static_cast<uint32_t>(writes.size()) + 1;
    const uint32_t codes[4] = {0, 0, 0, 0x50000000u | qwords};  // NOP x3, DIRECT
    for (uint32_t c : codes) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(c >> (8 * i)));
    }
    put64(s, writes.size() | (1ull << 15) | (1ull << 60));
    put64(s, 0xE);
    for (const auto& [reg, value] : writes) {
        put64(s, value);
        put64(s, reg);
    }
    return s;
}

std::string runStream() {
    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    if (!rt->syncCoreSubsystems()) return "no core";
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    gs_test::LoggingBackend* backend = owned.get();
    backend->stampSubmits = true;
    backend->nextFrame.pixels.assign(16, 0);
    backend->nextFrame.width = 2;
    backend->nextFrame.height = 2;
    for (int i = 0; i < 32; ++i) backend->readback.push_back(static_cast<uint8_t>(0xA0 + i));
    rt->gs().setRasterBackend(std::move(owned));
    PS2Memory& mem = rt->memory();

    std::ostringstream out;
    out << "frames=";
    for (int frame = 1; frame <= 3; ++frame) {
        // frame sprites, then the vblank.
        for (int k = 0; k < frame; ++k) {
            const std::vector<uint8_t> s = directAd({{0x00, 6}, {0x05, 0x00100010}, {0x05, 0x00200020}});
            mem.processVIF1Data(s.data(), static_cast<uint32_t>(s.size()));
        }
        machine.scheduler().hooks().onVblankStart();
        mem.mtvuWait();
        std::vector<unsigned char> pixels;
        uint32_t w = 0, h = 0;
        uint32_t drawn = 0;
        if (rt->gs().copyLatchedHostPresentationFrame(pixels, w, h, nullptr, nullptr, nullptr)) {
            std::memcpy(&drawn, pixels.data(), 4);
        }
        out << drawn << ",";
    }
    // A local-to-host transfer of 32 bytes, read back through the VIF1 FIFO right after.
    const std::vector<uint8_t> s =
        directAd({{0x50, 0}, {0x51, 0}, {0x52, (uint64_t{2} << 32) | 4}, {0x53, 1}});
    mem.processVIF1Data(s.data(), static_cast<uint32_t>(s.size()));
    out << " readback=";
    for (int q = 0; q < 2; ++q) {
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), mem.read128(0x10005000u));
        for (uint8_t b : bytes) out << std::hex << static_cast<int>(b) << std::dec << ".";
    }
    return out.str();
}

TEST(GsMtvuChild, Stream) {
    const char* path = std::getenv("KIVO_GS_TEST_OUT");
    if (!path) GTEST_SKIP() << "run by GsMtvu.SameFramesAndReadbackWithAndWithoutTheVu1Thread";
    std::ofstream(path) << runStream();
}

TEST(GsMtvu, SameFramesAndReadbackWithAndWithoutTheVu1Thread) {
    const std::string dir = ::testing::TempDir();
    std::string results[2];
    for (int mtvu = 0; mtvu < 2; ++mtvu) {
        const std::string path = dir + "/gs_mtvu_" + std::to_string(mtvu) + ".txt";
        const child_process::Result r = child_process::runThisTestBinary(
            "GsMtvuChild.Stream", {"KIVO_MTVU=" + std::to_string(mtvu), "KIVO_GS_TEST_OUT=" + path});
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        std::ifstream in(path);
        std::getline(in, results[mtvu]);
    }
    std::string expected = "frames=1,3,6, readback=";
    for (int i = 0; i < 32; ++i) {
        std::ostringstream hex;
        hex << std::hex << 0xA0 + i << ".";
        expected += hex.str();
    }
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected) << "with the VU1 thread";
}

}  // namespace
