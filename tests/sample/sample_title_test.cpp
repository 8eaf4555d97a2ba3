// The sample title's translated code under the scheduler, without a window: the display list it builds
// and the VIF1 chain it kicks reach the GS as the GIF stream the guest described.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

}  // namespace

#endif
