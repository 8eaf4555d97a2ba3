// The per-frame entries through the table on the fake renderer: the register block at every vsync,
// local memory in and out, local reads and GIF uploads held against the program's own GS, snapshots.
#include "api_kit.h"

#include "GS/Renderers/HW/GSTextureCache.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/gs/gs_rig.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>

using namespace apitest;

namespace {

class FrameTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        if (!HaveDisplay()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(OpenFake());
        Calls().clear();
    }
};

u64 At(const std::vector<u8>& block, size_t offset) {
    u64 v;
    std::memcpy(&v, block.data() + offset, 8);
    return v;
}

TEST_F(FrameTest, VsyncWritesEachRegisterAtItsOffsetAndTakesTheFieldFromCSR) {
    ZorvexGsPrivRegs r;
    u64* words = reinterpret_cast<u64*>(&r);
    for (int i = 0; i < 19; i++) words[i] = 0x1111111111111111ull * static_cast<u64>(i + 1);
    r.CSR = 0x2000;
    Api().Vsync(&r);
    const size_t offsets[19] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
                                0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0x1000, 0x1010, 0x1040, 0x1080};
    const std::vector<u8>& block = Renderer().lastRegs;
    ASSERT_EQ(block.size(), 0x2000u);
    for (int i = 0; i < 19; i++) EXPECT_EQ(At(block, offsets[i]), words[i]) << "register " << i;
    // The bytes between registers are never written.
    for (size_t o = 0; o < block.size(); o += 8) {
        if (std::find(std::begin(offsets), std::end(offsets), o) == std::end(offsets)) {
            EXPECT_EQ(At(block, o), 0u) << o;
        }
    }
    const std::vector<std::string> order = {"Flush 8192", "VSync 0 written"};
    EXPECT_EQ(Calls(), order);
    r.CSR = 0;
    Calls().clear();
    Api().Vsync(&r);
    EXPECT_EQ(Calls().back(), "VSync 1 written");
}

// The vertical sync rebuilds the read circuits from the block before it flushes, in an order the
// results show: field mode halves the read height only when the modes come before the rectangles,
// and the one-pixel origin difference of two circuits on one buffer goes only when the shared
// source is known before the offsets.
TEST_F(FrameTest, VsyncRebuildsTheReadCircuitsFromTheRegisters) {
    ZorvexGsPrivRegs r{};
    r.PMODE = 3;   // both circuits
    r.SMODE1 = 2u << 13;  // CMOD 2: NTSC
    r.SMODE2 = 3;  // interlaced, one field per vertical sync
    r.DISPLAY1 = r.DISPLAY2 = 642 | 50u << 12 | 3u << 23 | 2559ull << 32 | 447ull << 44;
    r.DISPFB1 = 10u << 9;
    r.DISPFB2 = 10u << 9 | 1ull << 32 | 2ull << 43;  // DBX 1, DBY 2
    Api().Vsync(&r);
    const GSPCRTCRegs& m = Renderer().m_read_circuits;
    EXPECT_EQ(m.mode_row, 0);
    EXPECT_TRUE(m.shared_source);
    EXPECT_TRUE(m.circuits[0].source_rect == GSVector4i(0, 0, 640, 224));
    EXPECT_TRUE(m.circuits[1].source_rect == GSVector4i(0, 2, 640, 226));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Flush 8192", "VSync 1 written"}));
}

TEST_F(FrameTest, LoadVramAndSaveVramMoveAtMostLocalMemory) {
    std::vector<u8> big(8u << 20);
    std::mt19937 rng(7);
    for (auto& b : big) b = static_cast<u8>(rng());
    Api().LoadVram(big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(Calls(), std::vector<std::string>{"Reset hw"});
    EXPECT_EQ(std::memcmp(Renderer().m_local_mem.vm8, big.data(), 4u << 20), 0);

    Calls().clear();
    std::vector<u8> out(5000000, 0xEE);
    EXPECT_EQ(Api().SaveVram(out.data(), static_cast<u32>(out.size())), 4194304u);
    EXPECT_EQ(std::memcmp(out.data(), big.data(), 4194304), 0);
    EXPECT_EQ(out[4194304], 0xEE);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Flush 1024", "ReadbackTextureCache"}));
}

// The same memory in the program's CPU rasterizer: a local-to-host read there and ReadLocal here.
TEST_F(FrameTest, ReadLocalMatchesTheProgramsDownloadAndStopsAtTheRectangle) {
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    std::mt19937 rng(11);
    for (auto& b : vram) b = static_cast<u8>(rng());
    Api().LoadVram(vram.data(), static_cast<u32>(vram.size()));
    struct Case {
        u32 psm, bp, bw, x, y, w, h;
    };
    const Case cases[] = {{0, 0, 10, 0, 0, 64, 32}, {1, 32, 4, 3, 5, 17, 9}, {2, 0, 10, 8, 2, 40, 12},
                          {19, 64, 4, 1, 1, 33, 7}, {20, 0, 10, 0, 0, 64, 16}, {48, 96, 2, 0, 0, 16, 16},
                          // An odd count of 4-bit pixels: the last one comes in the low half of a byte.
                          {20, 32, 2, 5, 3, 3, 3}, {36, 0, 10, 7, 1, 5, 1}};
    GSCpuBackend cpu(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm);
        std::vector<u8> copy = vram;
        cpu.Initialize(copy.data(), static_cast<u32>(copy.size()));
        GSTransferCommand t{};
        t.SBP = c.bp;
        t.SBW = static_cast<u8>(c.bw);
        t.SPSM = static_cast<u8>(c.psm);
        t.SSAX = static_cast<u16>(c.x);
        t.SSAY = static_cast<u16>(c.y);
        t.RRW = static_cast<u16>(c.w);
        t.RRH = static_cast<u16>(c.h);
        t.XDIR = 1;
        const u32 bits = GSLocalMemory::m_psm[c.psm].transferBits;
        const u32 bytes = (c.w * c.h * bits + 7) / 8;
        std::vector<u8> want(bytes);
        cpu.BeginTransfer(t);
        ASSERT_EQ(cpu.ConsumeLocalToHostBytes(want.data(), bytes), bytes);

        const u64 bitbltbuf = u64{c.bp} | (u64{c.bw} << 16) | (u64{c.psm} << 24);
        const u64 trxpos = u64{c.x} | (u64{c.y} << 16);
        const u64 trxreg = u64{c.w} | (u64{c.h} << 32);
        // A buffer larger than the rectangle gets the rectangle's bytes and no more.
        std::vector<u8> got(bytes + 256, 0xEE);
        Calls().clear();
        EXPECT_EQ(Api().ReadLocal(got.data(), static_cast<u32>(got.size()), bitbltbuf, trxpos, trxreg), bytes);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + bytes, got.end(), [](u8 b) { return b == 0xEE; }));
        const std::string rect = "InvalidateLocalMem " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                                 std::to_string(c.x + c.w) + "," + std::to_string(c.y + c.h);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"Flush 512", rect}));
        // A smaller buffer gets exactly its size.
        EXPECT_EQ(Api().ReadLocal(got.data(), 2, bitbltbuf, trxpos, trxreg), 2u);
    }
}

// The last byte of an odd count of 4-bit pixels holds the last pixel in its low half and nothing
// above it; a count cut at the end of GS memory (a rectangle wider than 2048 pixels, which the
// program's GS does not read the same way) ends on two pixels of the rectangle, both kept.
TEST_F(FrameTest, ReadLocalOfFourBitPixelsKeepsEveryPixelOfItsLastByte) {
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    std::mt19937 rng(12);
    for (auto& b : vram) b = static_cast<u8>(rng());
    Api().LoadVram(vram.data(), static_cast<u32>(vram.size()));
    struct Case {
        const char* what;
        u32 bw, w, h, bytes;
    };
    const Case cases[] = {{"the rectangle ends in the byte's low half", 2, 3, 3, 5},
                          {"the count is cut at the end of GS memory", 63, 4031, 2083, 4194304}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const u64 bitbltbuf = u64{c.bw} << 16 | u64{20} << 24;
        const u64 trxreg = u64{c.w} | (u64{c.h} << 32);
        std::vector<u8> got(c.bytes + 16, 0xEE);
        ASSERT_EQ(Api().ReadLocal(got.data(), static_cast<u32>(got.size()), bitbltbuf, 0, trxreg), c.bytes);
        const u32 last = 2 * c.bytes - 1;  // the pixel the high half would hold
        auto pixel = [&](u32 p) {
            const u32 a = GSLocalMemory::PixelAddress4(static_cast<int>(p % c.w), static_cast<int>(p / c.w), 0, c.bw) %
                          (2 * GSLocalMemory::m_vmsize);
            return u32{vram[a >> 1]} >> ((a & 1) * 4) & 0x0F;
        };
        const u32 high = last < c.w * c.h ? pixel(last) : 0;
        EXPECT_EQ(got[c.bytes - 1], (high << 4) | pixel(last - 1));
    }
}

// Uploads in several formats, whole and cut across packets, through Gif here and through the
// program's GS there: local memory ends byte for byte the same. The 24-bit upload is cut only between
// pixels (21 quadwords a packet): the program's rasterizer drops the bytes of a pixel a packet cuts.
TEST_F(FrameTest, GifUploadsLeaveTheSameMemoryAsTheProgramsGS) {
    using gs_test::GifPacket;
    std::vector<u8> start(GSLocalMemory::m_vmsize, 0);
    Api().LoadVram(start.data(), static_cast<u32>(start.size()));
    std::vector<u8> vram(GSLocalMemory::m_vmsize, 0);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(vram.data(), static_cast<u32>(vram.size()), &regs);
    gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));

    std::mt19937 rng(3);
    struct Up {
        u32 psm, bp, bw, x, y, w, h, pieces;
    };
    const Up ups[] = {{0, 0, 10, 0, 0, 64, 32, 1},  {2, 640, 4, 5, 3, 40, 10, 3}, {19, 1280, 4, 0, 0, 128, 16, 2},
                      {1, 2000, 2, 2, 1, 30, 11, 3}, {20, 3000, 2, 0, 0, 64, 8, 1}, {48, 4000, 4, 0, 0, 32, 32, 2}};
    for (const Up& u : ups) {
        const u32 bits = GSLocalMemory::m_psm[u.psm].transferBits;
        const u32 bytes = (u.w * u.h * bits + 7) / 8;
        const u32 qwords = (bytes + 15) / 16;
        std::vector<u8> image(qwords * 16);
        for (auto& b : image) b = static_cast<u8>(rng());
        GifPacket head;
        head.ad({{0x50, (u64{u.bp} << 32) | (u64{u.bw} << 48) | (u64{u.psm} << 56)},
                 {0x51, (u64{u.x} << 32) | (u64{u.y} << 48)},
                 {0x52, u64{u.w} | (u64{u.h} << 32)},
                 {0x53, 0}});
        // The image data in `pieces` IMAGE tags, each its own packet.
        std::vector<GifPacket> packets{head};
        const u32 per = (qwords + u.pieces - 1) / u.pieces;
        for (u32 done = 0; done < qwords; done += per) {
            const u32 n = std::min(per, qwords - done);
            GifPacket p;
            p.tag(n, 2, 0, 0);
            p.bytes.insert(p.bytes.end(), image.begin() + done * 16, image.begin() + (done + n) * 16);
            packets.push_back(p);
        }
        for (const GifPacket& p : packets) {
            gs.processGIFPacket(p.data(), p.size(), 3);
            Api().Gif(p.data(), p.size() / 16);
        }
    }
    const std::vector<u8> want = gs.readLocalMemory();
    std::vector<u8> got(GSLocalMemory::m_vmsize);
    ASSERT_EQ(Api().SaveVram(got.data(), static_cast<u32>(got.size())), got.size());
    ASSERT_EQ(want.size(), got.size());
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    EXPECT_TRUE(diff.first == want.end()) << "first difference at byte " << (diff.first - want.begin()) << ": "
                                          << int(*diff.first) << " in the program's, " << int(*diff.second) << " here";
    EXPECT_NE(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()));
}

// An exception inside the GS stops at the entry: one line, and the caller goes on.
TEST_F(FrameTest, AnExceptionBecomesOneLineAndGoesNoFurther) {
    FakeRenderer::s_throwOnTransfer = true;
    const u8 packet[16] = {};
    EXPECT_EQ(Stderr([&] { Api().Gif(packet, 1); }), "[zorvex-gs] Gif: transfer refused\n");
    FakeRenderer::s_throwOnTransfer = false;
    Api().Gif(packet, 1);
}

TEST_F(FrameTest, StatisticsTextsNameTheDeviceAndTheRenderer) {
    SmallStackString<256> line;
    GSgetStats(line);
    EXPECT_EQ(std::string(line.c_str()), "Vulkan HW | 0 PRIM | 0 DRW | 0 DRWC | 0 BAR | 0 RP | 0 RB | 0 TC | 0 TU");
    GSgetMemoryStats(line);
    EXPECT_EQ(std::string(line.c_str()), "");
    std::string title;
    GSConfig.InterlaceMode = 4;
    GSgetTitleStats(title);
    EXPECT_EQ(title.rfind("Vulkan HW | NTSC | ", 0), 0u) << title;
    EXPECT_EQ(title.substr(title.size() - 10), " | Bob tff") << title;
}

// What a texture cache asks of its renderer; the statistics never ask anything.
class IdleCacheRenderer final : public GSTextureCacheRenderer {
public:
    GSLocalMemory& GetMemory() override { return Renderer().m_local_mem; }
    float GetUpscaleMultiplier() override { return 1.0f; }
    float GetModXYOffset() override { return 0.0f; }
    void OffsetDraw(int, int, int, int) override {}
    bool IsTBPFrameOrZ(u32, bool) override { return false; }
    u32 GetFrameFBW() override { return 1; }
    GSHWDrawConfig& BeginHLEHardwareDraw(GSTexture*, GSTexture*, float, GSTexture*, float, const GSVector4i&) override {
        return config;
    }
    void EndHLEHardwareDraw(bool) override {}
    std::vector<GSState::GSTransferRecord>& GetTransferList() override { return transfers; }

private:
    GSHWDrawConfig config{};
    std::vector<GSState::GSTransferRecord> transfers;
};

// A texture that only has a size: what the hash cache counts.
class SizedTexture final : public GSTexture {
public:
    explicit SizedTexture(int w, int h) {
        m_size = {w, h};
        m_format = Format::Color;
    }
    u64 GetNativeHandle() const override { return 0; }
    bool Update(const GSVector4i&, const void*, int, int) override { return false; }
    bool Map(GSMap&, const GSVector4i*, int) override { return false; }
    void Unmap() override {}
    void GenerateMipmap() override {}
};

// The memory line: each figure in MB, one decimal below 10 and whole (halves up) from 10 on, never
// 0.0 for memory that is held, the hash cache shown and counted only with full preloading.
TEST_F(FrameTest, MemoryStatisticsCountTheTextureCacheAndThePool) {
    constexpr u64 MiB = 1u << 20;
    struct Case {
        const char* name;
        u64 targets, sources, hash, pool;
        u8 preload;
        const char* line;
    };
    const Case cases[] = {
        {"nothing held", 0, 0, 0, 0, 2, "VRAM: 0.0 MB | TGT: 0.0 MB | SRC: 0.0 MB | HC: 0.0 MB | PL: 0.0 MB"},
        {"a few bytes are 0.1", 1, 2, 4 * 4, 3, 2, "VRAM: 0.4 MB | TGT: 0.1 MB | SRC: 0.1 MB | HC: 0.1 MB | PL: 0.1 MB"},
        {"one decimal below 10", 5 * MiB / 2, 3 * MiB, 2 * MiB, MiB / 2, 2,
         "VRAM: 8.0 MB | TGT: 2.5 MB | SRC: 3.0 MB | HC: 2.0 MB | PL: 0.5 MB"},
        {"halves round up from 10", 25 * MiB / 2, 7 * MiB, 4 * MiB, 0, 2,
         "VRAM: 24 MB | TGT: 13 MB | SRC: 7.0 MB | HC: 4.0 MB | PL: 0.0 MB"},
        {"the total of figures below 10", 6 * MiB, 5 * MiB, 0, 0, 2,
         "VRAM: 11 MB | TGT: 6.0 MB | SRC: 5.0 MB | HC: 0.0 MB | PL: 0.0 MB"},
        {"no hash cache without full preloading", 6 * MiB, 5 * MiB, 64 * MiB, 20 * MiB, 1,
         "VRAM: 31 MB | TGT: 6.0 MB | SRC: 5.0 MB | PL: 20 MB"},
    };
    const u8 saved = GSConfig.TexturePreload;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GSConfig.TexturePreload = c.preload;
        IdleCacheRenderer owner;
        SizedTexture hashed(static_cast<int>(c.hash / 4), 1);
        {
            GSTextureCache cache(owner);
            cache.AddTargetMemory(static_cast<s64>(c.targets));
            cache.AddSourceMemory(static_cast<s64>(c.sources));
            if (c.hash)
                cache.AddHashCacheEntryForTesting(GSTextureCache::HashCacheKey(), &hashed);
            static_cast<FakeDevice*>(g_gs_device.get())->SetPoolMemoryUsage(c.pool);
            SmallStackString<256> line;
            GSgetMemoryStats(line);
            EXPECT_EQ(std::string(line.c_str()), c.line);
            // The entry is the test's: the cache must not hand it to the device.
            cache.GetHashCacheForTesting().clear();
        }
    }
    static_cast<FakeDevice*>(g_gs_device.get())->SetPoolMemoryUsage(0);
    GSConfig.TexturePreload = saved;
}

std::vector<u8> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

u32 Le32(const std::vector<u8>& f, size_t at) {
    return u32{f[at]} | (u32{f[at + 1]} << 8) | (u32{f[at + 2]} << 16) | (u32{f[at + 3]} << 24);
}

TEST_F(FrameTest, SnapshotWritesABottomUpBMP) {
    zvtest::TempDir dir;
    const std::string path = dir.file("shot.bmp");
    EXPECT_EQ(Api().Snapshot(path.c_str()), false);  // no picture yet
    EXPECT_FALSE(std::filesystem::exists(path));

    FakeRenderer::s_width = 1;
    FakeRenderer::s_height = 1;
    FakeRenderer::s_picture = {0xFF332211u};
    ASSERT_TRUE(Api().Snapshot(path.c_str()));
    std::vector<u8> f = ReadAll(path);
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(Le32(f, 2), 58u);
    EXPECT_EQ(Le32(f, 10), 54u);
    EXPECT_EQ(Le32(f, 14), 40u);
    EXPECT_EQ(Le32(f, 18), 1u);
    EXPECT_EQ(Le32(f, 22), 1u);
    EXPECT_EQ(f[26] | (f[27] << 8), 1);
    EXPECT_EQ(f[28] | (f[29] << 8), 24);
    EXPECT_EQ(Le32(f, 34), 4u);
    EXPECT_EQ(std::vector<u8>(f.begin() + 54, f.end()), (std::vector<u8>{0x33, 0x22, 0x11, 0}));

    // Two rows of two: rows of 8 bytes, the bottom row first.
    FakeRenderer::s_width = 2;
    FakeRenderer::s_height = 2;
    FakeRenderer::s_picture = {0x00030201u, 0x00060504u, 0x00090807u, 0x000C0B0Au};
    ASSERT_TRUE(Api().Snapshot(path.c_str()));
    f = ReadAll(path);
    ASSERT_EQ(f.size(), 54u + 16u);
    EXPECT_EQ(std::vector<u8>(f.begin() + 54, f.end()),
              (std::vector<u8>{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
}

// A size limit cuts the file short: the call says so and leaves no file behind.
TEST_F(FrameTest, SnapshotThatCannotBeWrittenWholeAnswersZeroAndLeavesNoFile) {
    zvtest::TempDir dir;
    const std::string path = dir.file("cut.bmp");
    FakeRenderer::s_width = 64;
    FakeRenderer::s_height = 64;
    FakeRenderer::s_picture.assign(64 * 64, 0xFF808080u);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const bool ok = Api().Snapshot(path.c_str());
        ::_exit(ok ? 1 : (std::filesystem::exists(path) ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: left the file";
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
