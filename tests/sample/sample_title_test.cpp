// The sample title's translated code under the scheduler, without a window: the display list it builds
// and the VIF1 chain it kicks reach the GS as the GIF stream the guest described, its calls into the C
// library and the VU0 math library reach the native replacements through their forwarders, and exit
// ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/sample/sample_triangle.h"
#include "tests/testkit/child_process.h"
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

// The sample on a machine whose GS logs what it draws and keeps every packet that reaches it.
struct WatchedSample {
    bool load() {
        PS2Runtime* rt = machine.rt();
        if (!rt->syncCoreSubsystems()) return false;
        auto owned = std::make_unique<gs_test::LoggingBackend>();
        backend = owned.get();
        rt->gs().setRasterBackend(std::move(owned));
        rt->gs().setPacketObserver([this](const uint8_t* data, uint32_t size, uint32_t path) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.push_back({path, std::vector<uint8_t>(data, data + size)});
        });
        if (!rt->loadELF(KIVO_SAMPLE_ELF)) return false;
        machine.reset(rt->mainContext().pc);
        return true;
    }

    // Runs until the guest's word at `address` holds `value` (or `maxMs` passed), then stops the run.
    void runUntil(uint32_t address, uint32_t value, int maxMs) {
        runUntil([&](const uint8_t* rdram) { return guestWord(rdram, address) == value; }, maxMs);
    }

    template <typename Done>
    void runUntil(Done done, int maxMs) {
        std::atomic<bool> finished{false};
        std::thread watcher([&] {
            for (int i = 0; i < maxMs && !finished; ++i) {
                if (done(machine.rdram())) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            machine.rt()->requestStop();
        });
        machine.run();
        finished = true;
        watcher.join();
    }

    // Declared before the machine, so they outlive it: with the VU1 thread the machine's threads may
    // still deliver packets until the machine is gone.
    std::mutex mutex;
    std::vector<Packet> packets;
    guest_kit::GuestMachine machine;
    gs_test::LoggingBackend* backend = nullptr;
};

TEST(SampleTitle, GifAndVif1ChainsReachTheGsAsTheGuestBuiltThem) {
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    // The guest writes 0xD3A once both transfers finished; the run ends there, once the GS interrupt of
    // the display list's SIGNAL and FINISH has reached the guest's handler too (it runs a little later).
    sample.runUntil([](const uint8_t* rdram) { return guestWord(rdram, kData + 76) == 0xD3Au &&
                                                      guestWord(rdram, kData + 3920) >= 1u; },
                    2000);

    PS2Runtime* rt = sample.machine.rt();
    gs_test::LoggingBackend* backend = sample.backend;
    const std::vector<Packet>& packets = sample.packets;
    const uint8_t* rdram = sample.machine.rdram();
    ASSERT_EQ(guestWord(rdram, kData + 76), 0xD3Au);
    EXPECT_GE(guestWord(rdram, kData + 156), 1u) << "the GIF channel's DMAC handler ran";

    // From then on the program sends the display list again at every vblank; the stop may fall after
    // some of those.
    std::lock_guard<std::mutex> lock(sample.mutex);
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
    // uploads (the 16 x 16 texture, the palette), a palette load, SIGNAL, LABEL and FINISH. A stop that
    // falls after the VU0 part also finds its triangle (PRIM 3) among them, one per frame at most: how
    // many frames pass before the stop depends on the host's speed.
    ASSERT_GE(backend->batches.size(), 5u);
    const auto vu0Triangles = std::count_if(backend->batches.begin(), backend->batches.end(),
                                            [](const GSPrimitiveBatch& b) { return b.state.prim.PRIM == 3; });
    EXPECT_LE(vu0Triangles, std::max<std::ptrdiff_t>(1, (std::ptrdiff_t(backend->batches.size()) - vu0Triangles) / 5));
    EXPECT_EQ((backend->batches.size() - vu0Triangles) % 5, 0u);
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

// The VU0 part: seven library calls take the triangle's three vertices to screen coordinates, and
// sceVu0ClipAll finds it on the screen. Every result the guest stored equals MPFR's evaluation under the
// game thread's rounding, and the one path-3 packet it sent is the triangle with exactly those
// coordinates in its XYZ2 quadwords.
TEST(SampleTitle, Vu0TriangleMatchesMpfrAndReachesTheGsOnce) {
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    sample.runUntil(kData + sample_triangle::kDone, sample_triangle::kDoneValue, 20000);

    const uint8_t* rdram = sample.machine.rdram();
    ASSERT_EQ(guestWord(rdram, kData + sample_triangle::kDone), sample_triangle::kDoneValue);
    sample_triangle::expectStoredResults(rdram + kData);
    const vu0_oracle::TriangleResults e = sample_triangle::expected();
    ASSERT_EQ(e.clip, 0u) << "the triangle lies on the screen";
    {
        // The roundings differ on this triangle, so the match shows the library ran under the game thread's.
        vu0_oracle::Reference nearest(false);
        const vu0_oracle::TriangleResults n = vu0_oracle::triangle(nearest, sample_triangle::kScene);
        EXPECT_NE(std::memcmp(n.total, e.total, sizeof e.total), 0);
    }

    // The stop may fall after the frame loop's first frames, whose display lists send the triangle's
    // packet again by reference; the first one is the VU0 part's own.
    std::lock_guard<std::mutex> lock(sample.mutex);
    std::vector<const Packet*> triangles;
    for (const Packet& p : sample.packets)
        if (p.bytes.size() == sample_triangle::kPacketBytes) triangles.push_back(&p);
    ASSERT_GE(triangles.size(), 1u);
    const Packet& packet = *triangles[0];
    EXPECT_EQ(packet.path, 3u);
    EXPECT_EQ(std::memcmp(packet.bytes.data(), rdram + kData + sample_triangle::kPacket, packet.bytes.size()), 0);
    const auto packetWord = [&](uint32_t index) { return sample_triangle::wordAt(packet.bytes.data(), 4 * index); };
    EXPECT_EQ(packetWord(0), 0x8001u) << "one loop, end of packet";
    EXPECT_EQ(packetWord(1), 0x50000000u) << "PACKED, five registers";
    EXPECT_EQ(packetWord(2), 0x5551Eu) << "A+D, RGBAQ, XYZ2 x3";
    EXPECT_EQ(packetWord(4), 3u) << "PRIM: triangle";
    EXPECT_EQ(packetWord(6), 0u) << "A+D to PRIM";
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(static_cast<int32_t>(packetWord(12 + 4 * k)), e.coordinates[4 * k]);
        EXPECT_EQ(static_cast<int32_t>(packetWord(13 + 4 * k)), e.coordinates[4 * k + 1]);
        EXPECT_EQ(static_cast<int32_t>(packetWord(14 + 4 * k)), e.coordinates[4 * k + 2]);
        EXPECT_EQ(packetWord(15 + 4 * k), 0u) << "ADC clear: every vertex draws";
    }

    // The GS drew a flat triangle with those vertices (12.4 fixed point to pixels, z as it came) first.
    std::vector<const GSPrimitiveBatch*> drawn;
    for (const GSPrimitiveBatch& b : sample.backend->batches)
        if (b.state.prim.PRIM == 3) drawn.push_back(&b);
    ASSERT_GE(drawn.size(), 1u);
    ASSERT_EQ(drawn[0]->vertexCount, 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const GSBatchVertex& v = drawn[0]->vertices[k];
        EXPECT_EQ(v.x, static_cast<float>(e.coordinates[4 * k]) / 16.0f);
        EXPECT_EQ(v.y, static_cast<float>(e.coordinates[4 * k + 1]) / 16.0f);
        EXPECT_EQ(v.z, static_cast<double>(e.coordinates[4 * k + 2]));
        EXPECT_EQ(v.r, 0x20u);
        EXPECT_EQ(v.g, 0x80u);
        EXPECT_EQ(v.b, 0xFFu);
        // On the 640 x 448 frame, as the clip test said.
        EXPECT_GE(v.x, 0.0f);
        EXPECT_LT(v.x, 640.0f);
        EXPECT_GE(v.y, 0.0f);
        EXPECT_LT(v.y, 448.0f);
    }
}

// The picture part: every frame's display list, written by the packet library and sent as a GIF chain,
// reaches the GS as the scene's A+D pairs under one PACKED tag, its moving sprite at the corners of the
// half it draws, then the VU0 triangle's packet by reference; the VU1 program kicks its triangle as a
// path-1 packet with the transformed vertices in 12.4. The start's SDK calls all succeeded.
TEST(SampleTitle, PicturePartSendsItsSceneEveryFrame) {
    constexpr uint32_t kPicture = 0x118000u, kScene = kPicture + 0x470, kScenePairs = 23;
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    sample.runUntil(kPicture + 0x344, 4u, 20000);
    const uint8_t* rdram = sample.machine.rdram();
    ASSERT_GE(guestWord(rdram, kPicture + 0x344), 4u) << "frames drawn";
    EXPECT_EQ(guestWord(rdram, kPicture + 0x364), 0x91C7u);
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(guestWord(rdram, kPicture + 0x350 + 4 * k), 0u) << "result " << k;

    // The list of half h, as the guest's scene table holds it with the sprite moved for h.
    auto expectedList = [&](uint32_t half) {
        std::vector<uint8_t> bytes(16 * (kScenePairs + 1));
        const uint64_t tag[2] = {0x1000000000008000ull | kScenePairs, 0xE};
        std::memcpy(bytes.data(), tag, 16);
        std::memcpy(bytes.data() + 16, rdram + kScene, 16 * kScenePairs);
        const uint32_t x0 = 32 + 64 * half;
        const uint32_t corners[2] = {x0 * 16 | (32 * 16) << 16, (x0 + 128) * 16 | (160 * 16) << 16};
        std::memcpy(bytes.data() + 16 * 4, &corners[0], 4);
        std::memcpy(bytes.data() + 16 * 5, &corners[1], 4);
        return bytes;
    };
    std::lock_guard<std::mutex> lock(sample.mutex);
    uint32_t lists = 0, kicks = 0;
    for (std::size_t k = 0; k < sample.packets.size(); ++k) {
        const Packet& p = sample.packets[k];
        // The chain's two parts arrive as one path-3 transfer.
        const std::size_t listBytes = 16 * (kScenePairs + 1);
        if (p.path == 3 && p.bytes.size() == listBytes + sample_triangle::kPacketBytes) {
            SCOPED_TRACE(lists);
            EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + listBytes), expectedList(lists % 2));
            EXPECT_EQ(std::memcmp(p.bytes.data() + listBytes, rdram + kData + sample_triangle::kPacket,
                                  sample_triangle::kPacketBytes),
                      0);
            ++lists;
        }
        if (p.path == 1) {
            SCOPED_TRACE(kicks);
            ASSERT_EQ(p.bytes.size(), 7u * 16);
            EXPECT_EQ(std::memcmp(p.bytes.data(), rdram + kPicture + 0xE20 + 16 * 16, 16), 0) << "the packet's tag";
            // x' = 2x + 380, y' = 2y + 20, z' = z + 5, w = 1, in 12.4.
            const int32_t xyz[3][4] = {{440, 40, 5, 1}, {620, 80, 5, 1}, {520, 200, 5, 1}};
            for (int v = 0; v < 3; ++v) {
                int32_t lanes[4];
                std::memcpy(lanes, p.bytes.data() + 16 * (2 + 2 * v), 16);
                for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(lanes[lane], xyz[v][lane] * 16) << v << " " << lane;
            }
            ++kicks;
        }
    }
    EXPECT_GE(lists, 4u);
    EXPECT_GE(kicks, 4u);
    EXPECT_LE(kicks, lists + 1);
    EXPECT_GE(kicks + 1, lists);
}

// No draw of the sample writes depth into the frame it draws: where it draws without depth the depth
// writes are masked, else its depth buffer lies outside the frame's pages. Depth written at block 0
// lands in the picture, and whether a pixel then shows its colour or its depth depends on the order in
// which a renderer stores the two.
TEST(SampleTitle, NoDrawWritesDepthIntoItsFrame) {
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    sample.runUntil(0x118344u, 4u, 20000);
    ASSERT_GE(guestWord(sample.machine.rdram(), 0x118344u), 4u) << "frames the picture part drew";
    std::lock_guard<std::mutex> lock(sample.mutex);
    ASSERT_GE(sample.backend->batches.size(), 5u);
    // Pages of 64 x 32 pixels, for 32-bit colour and depth alike, over the scissor's rows.
    auto pages = [](uint32_t base, uint32_t width64, uint32_t rows) {
        return std::pair<uint32_t, uint32_t>{base, base + std::max(width64, 1u) * ((rows + 31) / 32)};
    };
    for (std::size_t k = 0; k < sample.backend->batches.size(); ++k) {
        const GSContext& c = sample.backend->batches[k].state.ctx;
        if (c.ZMSK) continue;
        const auto frame = pages(c.frame.FBP, c.frame.FBW, c.SCAY1 + 1u), depth = pages(c.ZBP, c.frame.FBW, c.SCAY1 + 1u);
        EXPECT_TRUE(depth.second <= frame.first || frame.second <= depth.first)
            << "draw " << k << " (PRIM " << int(sample.backend->batches[k].state.prim.PRIM) << "): depth at page " << c.ZBP
            << ", frame at page " << c.frame.FBP;
    }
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

// The vu0 part: a VIF0 chain uploads a microprogram and two vectors and starts it; the program leaves
// (1, 2, 3, 4) . (5, 6, 7, 8) in VU0 data memory, and the guest reads it back.
TEST(SampleTitle, Vu0MicroprogramLeavesItsDotProductForTheGuest) {
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    sample.runUntil(0x178004u, 0x7E0u, 20000);
    const uint8_t* rdram = sample.machine.rdram();
    ASSERT_EQ(guestWord(rdram, 0x178004u), 0x7E0u) << "the vu0 part ran";
    EXPECT_EQ(guestWord(rdram, 0x178000u), 0x428C0000u) << "70.0";
}

// The VU settings change how the sample's VU1 program and its VIF1 and GIF transfers run (the core, the
// VU1 thread, the DMA thread), never what reaches the GS: each path carries the same packets in the
// same order. The child records one run; the parent compares the five.
TEST(SampleStreamChild, Record) {
    if (std::getenv("KIVO_SAMPLE_STREAM_CHILD") == nullptr) GTEST_SKIP() << "run by SampleTitle.SameGifStream";
    constexpr uint32_t kPicture = 0x118000u;
    WatchedSample sample;
    ASSERT_TRUE(sample.load());
    sample.runUntil(kPicture + 0x344, 6u, 20000);
    ASSERT_GE(guestWord(sample.machine.rdram(), kPicture + 0x344), 6u) << "frames drawn";
    std::lock_guard<std::mutex> lock(sample.mutex);
    // The first packets of each path: as many as the slowest setting is sure to have sent by frame 6.
    constexpr std::size_t kPerPath[4] = {0, 4, 1, 8};
    std::string line = "stream:";
    for (uint32_t path = 1; path <= 3; ++path) {
        uint64_t hash = 0xcbf29ce484222325ull;
        std::size_t taken = 0;
        for (const Packet& p : sample.packets) {
            if (p.path != path || taken == kPerPath[path]) continue;
            for (uint8_t byte : p.bytes) hash = (hash ^ byte) * 0x100000001b3ull;
            hash = (hash ^ 0xFF) * 0x100000001b3ull;
            ++taken;
        }
        ASSERT_EQ(taken, kPerPath[path]) << "path " << path;
        char text[40];
        std::snprintf(text, sizeof(text), " %u:%016llx", path, static_cast<unsigned long long>(hash));
        line += text;
    }
    // The VU0 microprogram's dot product, which the guest read back from VU0 data memory.
    char vu0[32];
    std::snprintf(vu0, sizeof(vu0), " vu0:%08x", guestWord(sample.machine.rdram(), 0x178000u));
    line += vu0;
    std::printf("%s\n", line.c_str());
}

TEST(SampleTitle, SameGifStreamUnderEveryVuSetting) {
    const std::vector<std::vector<std::string>> settings = {
        {}, {"KIVO_VU1_CORE=lean"}, {"KIVO_VU1_CORE=accurate"}, {"KIVO_MTVU=1"}, {"KIVO_ASYNC_DMA=1"}};
    std::string reference;
    for (const auto& setting : settings) {
        std::vector<std::string> env = setting;
        env.push_back("KIVO_SAMPLE_STREAM_CHILD=1");
        const child_process::Result child = child_process::runThisTestBinary("SampleStreamChild.Record", env);
        SCOPED_TRACE(setting.empty() ? "default" : setting[0]);
        ASSERT_EQ(child.exitCode, 0) << child.output;
        const std::size_t at = child.output.find("stream:");
        ASSERT_NE(at, std::string::npos) << child.output;
        const std::string line = child.output.substr(at, child.output.find('\n', at) - at);
        if (reference.empty()) reference = line;
        EXPECT_EQ(line, reference);
    }
}

}  // namespace

#endif
