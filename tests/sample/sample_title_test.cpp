// The sample title's translated code under the scheduler, without a window: the display list it builds
// and the VIF1 chain it kicks reach the GS as the GIF stream the guest described, its calls into the C
// library reach the native replacements through their forwarders, and exit ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/testkit/guest_kit.h"

#ifdef KIVO_SAMPLE_ELF

namespace {

struct Packet {
    uint32_t path;
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kData = 0x101000u;

uint32_t guestWord(const uint8_t* rdram, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, rdram + address, 4);
    return value;
}

uint64_t guestDoubleword(const uint8_t* rdram, uint32_t address) {
    uint64_t value;
    std::memcpy(&value, rdram + address, 8);
    return value;
}

TEST(SampleTitle, GifAndVif1ChainsReachTheGsAsTheGuestBuiltThem) {
    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    ASSERT_TRUE(rt->syncCoreSubsystems());
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    gs_test::LoggingBackend* backend = owned.get();
    rt->gs().setRasterBackend(std::move(owned));
    std::mutex mutex;
    std::vector<Packet> packets;
    rt->gs().setPacketObserver([&](const uint8_t* data, uint32_t size, uint32_t path) {
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back({path, std::vector<uint8_t>(data, data + size)});
    });
    ASSERT_TRUE(rt->loadELF(KIVO_SAMPLE_ELF));
    machine.reset(rt->mainContext().pc);

    // The guest writes 0xD3A once both transfers finished; the run ends there.
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        for (int i = 0; i < 2000 && !finished; ++i) {
            if (guestWord(machine.rdram(), kData + 76) == 0xD3Au) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rt->requestStop();
    });
    machine.run();
    finished = true;
    watcher.join();

    const uint8_t* rdram = machine.rdram();
    ASSERT_EQ(guestWord(rdram, kData + 76), 0xD3Au);
    EXPECT_GE(guestWord(rdram, kData + 156), 1u) << "the GIF channel's DMAC handler ran";

    // From then on the program sends the display list again at every vblank; the stop may fall after
    // some of those.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(packets.size(), 2u);
    // Path 3: the 116 quadwords of the display list, exactly as the program copied them from its template.
    EXPECT_EQ(packets[0].path, 3u);
    ASSERT_EQ(packets[0].bytes.size(), 1856u);
    EXPECT_EQ(std::memcmp(packets[0].bytes.data(), rdram + kData + 160, 1856), 0);
    // Path 2: the VIF1 chain's DIRECT quadword, an empty end-of-packet GIF tag.
    EXPECT_EQ(packets[1].path, 2u);
    ASSERT_EQ(packets[1].bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(packets[1].bytes.data(), rdram + kData + 3904, 16), 0);

    // What the display list did to the GS: a sprite, a strip and a fan of two triangles each, two
    // uploads (the 16 x 16 texture, the palette), a palette load, SIGNAL, LABEL and FINISH.
    ASSERT_GE(backend->batches.size(), 5u);
    EXPECT_EQ(backend->batches.size() % 5, 0u);
    EXPECT_EQ(backend->batches[0].state.prim.PRIM, 6);
    EXPECT_EQ(backend->batches[1].state.prim.PRIM, 4);
    EXPECT_EQ(backend->batches[4].state.prim.PRIM, 5);
    EXPECT_EQ(backend->batches[0].state.ctx.SCAX1, 639u);
    EXPECT_EQ(backend->batches[0].state.ctx.frame.FBW, 10u);
    EXPECT_EQ(backend->batches[0].state.ctx.TEST, 0x30000u);
    ASSERT_GE(backend->transfers.size(), 2u);
    EXPECT_EQ(backend->transfers[0].DPSM, 0x13u);
    ASSERT_GE(backend->uploadCalls.size(), 2u);
    EXPECT_EQ(backend->uploadCalls[0], 256u);
    EXPECT_EQ(backend->uploadCalls[1], 1024u);
    ASSERT_GE(backend->cluts.size(), 1u);
    EXPECT_EQ(backend->cluts[0].CLD, 1u);
    EXPECT_EQ(backend->cluts[0].CBP, 0x1100u);
    EXPECT_EQ(rt->memory().gsRegisters.SIGLBLID, 0x0000000200000001ull);
    EXPECT_EQ(rt->memory().gsRegisters.CSR.load() & 3u, 3u);
    EXPECT_GE(guestWord(rdram, kData + 3920), 1u) << "the GS interrupt of the packet's SIGNAL and FINISH";
}

// The C-library part runs before the frame loop; after 240 frames the loop calls exit, which only asks
// for the stop, and the run ends by itself. The watcher stops a run that would not end.
TEST(SampleTitle, CLibraryResultsLandInTheResultWordsAndExitEndsTheRun) {
    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    ASSERT_TRUE(rt->syncCoreSubsystems());
    rt->gs().setRasterBackend(std::make_unique<gs_test::LoggingBackend>());
    ASSERT_TRUE(rt->loadELF(KIVO_SAMPLE_ELF));
    machine.reset(rt->mainContext().pc);

    std::atomic<bool> finished{false};
    std::atomic<bool> forced{false};
    std::thread watcher([&] {
        for (int i = 0; i < 60000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!finished) {
            forced = true;
            rt->requestStop();
        }
    });
    testing::internal::CaptureStdout();
    machine.run();
    const std::string output = testing::internal::GetCapturedStdout();
    finished = true;
    watcher.join();

    const uint8_t* rdram = machine.rdram();
    EXPECT_FALSE(forced) << "exit did not end the run";
    EXPECT_EQ(guestWord(rdram, kData + 3924), 240u) << "the frames sent before exit";
    ASSERT_EQ(guestWord(rdram, kData + 3948), 0xC11Bu) << "the C-library part ran to its end";

    EXPECT_NE(output.find("PS2 printf: hello 42 disc\n"), std::string::npos) << output;
    EXPECT_EQ(guestWord(rdram, kData + 3928), std::strlen("hello 42 disc\n"));

    char expected[32];
    const int length = std::snprintf(expected, sizeof expected, "%s %05d %x", "disc", 42, 0xBEEF);
    const char* buffer = reinterpret_cast<const char*>(rdram + kData + 3992);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(guestWord(rdram, kData + 3932), static_cast<uint32_t>(length));

    // memcpy hands back its destination; the 16 bytes it copied hold the text and its terminator.
    EXPECT_EQ(guestWord(rdram, kData + 3936), kData + 4024);
    EXPECT_EQ(std::memcmp(rdram + kData + 4024, buffer, 16), 0);
    EXPECT_EQ(guestWord(rdram, kData + 3940), std::strlen(expected));

    // The block comes from the guest heap, past the program, aligned for any type.
    const uint32_t block = guestWord(rdram, kData + 3944);
    EXPECT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_GE(block, rt->guestHeapBase());
    EXPECT_LT(block, rt->guestHeapLimit());

    // sin travels as bit patterns; this thread runs in round-to-nearest, as the replacement does.
    const double hostSin = std::sin(0.5);
    uint64_t hostBits;
    std::memcpy(&hostBits, &hostSin, 8);
    EXPECT_EQ(guestDoubleword(rdram, kData + 3952), hostBits);

    // 64-bit quotients, truncated toward zero, with their upper halves.
    const int64_t dividend = 1000000000000;
    EXPECT_EQ(static_cast<int64_t>(guestDoubleword(rdram, kData + 3968)), dividend / 7);
    EXPECT_EQ(static_cast<int64_t>(guestDoubleword(rdram, kData + 3976)), dividend / -7);
}

}  // namespace

#endif
