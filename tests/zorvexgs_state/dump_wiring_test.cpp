// The dumps as the state itself writes them: at a draw's flush (context, vertex, transfer list,
// transfer pictures, draw statistics), after the large-ST rewrite, and at the first request of a
// download. Each test opens the dump window in its own option set and points the dump folders at a
// fresh temporary folder; the pictures reach the tests through the encoder's sink.
#include "tests/zorvexgs_state/analysis_kit.h"
#include "tests/zorvexgs_state/transfer_rig.h"

#include "GS/GSPng.h"
#include "GS/Renderers/Common/GSRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using transferrig::TransferState;

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Picture {
    std::string file;
    int w, h;
    std::vector<u32> pixels;
};

// Every picture handed to the encoder, kept whole.
bool KeepPicture(void* user, GSPng::Format, const std::string& file, const u8* image, int w, int h, int pitch) {
    Picture p{file, w, h, std::vector<u32>(static_cast<size_t>(w) * static_cast<size_t>(h))};
    for (int y = 0; y < h; y++)
        std::memcpy(p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    image + static_cast<size_t>(y) * static_cast<size_t>(pitch), static_cast<size_t>(w) * 4);
    static_cast<std::vector<Picture>*>(user)->push_back(std::move(p));
    return true;
}

// The process-wide options and draw counter, a temporary parent folder with the dump folder in it,
// and the picture sink, all put back afterwards. `open` sets the window over every draw and frame
// and the three per-draw dump options; without it the option set stays as it was built.
struct DumpWindow {
    GSOptions saved = GSConfig;
    u64 saved_n = GSState::s_n;
    fs::path parent, dir;
    std::vector<Picture> pictures;

    explicit DumpWindow(bool open = true) {
        parent = fs::temp_directory_path() /
                 ("zvwire_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(parent);
        fs::create_directories(parent);
        dir = parent / "dumps";
        GSConfig.HwDumpFolder = GSConfig.SwDumpFolder = dir.string();
        if (open) {
            fs::create_directories(dir);
            GSConfig.DumpDraws = 1;
            GSConfig.DumpFirstDraw = 0;
            GSConfig.DumpDrawCount = -1;
            GSConfig.DumpFirstFrame = 0;
            GSConfig.DumpFrameCount = -1;
            GSConfig.SetFlag(kGSFlagSaveRegisterDumps, true);
            GSConfig.SetFlag(kGSFlagSaveTransferImages, true);
            GSConfig.SetFlag(kGSFlagSaveDrawStats, true);
        }
        GSPng::SetSinkForTests(KeepPicture, &pictures);
    }
    ~DumpWindow() {
        GSPng::SetSinkForTests(nullptr, nullptr);
        GSConfig = saved;
        GSState::s_n = saved_n;
        fs::remove_all(parent);
    }
    std::vector<std::string> Files(const fs::path& in) const {
        std::vector<std::string> v;
        if (fs::exists(in))
            for (const auto& e : fs::directory_iterator(in))
                v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> Files() const { return Files(dir); }
};

// A 16 x 8 PSMCT32 upload at (0, 0) of the buffer at block 0x1a40, 10 pages wide.
void Upload(TransferState& gs) {
    const auto data = transferrig::RandomBytes(16 * 8 * 4, 5);
    transferrig::Packet p = transferrig::Opening(transferrig::Bitbltbuf(0, 0, 0, 0x1a40, 10, 0),
                                                 transferrig::Trxpos(0, 0, 0, 0), transferrig::Trxreg(16, 8), 0);
    p.Image(data.data(), data.size());
    gs.Send(p.bytes);
}

// The sprite every draw test queues: textured with UV coordinates, (100, 50) to (200, 150).
transferrig::SpriteDraw Sprite(u64 test = 0) {
    transferrig::SpriteDraw d;
    d.frame = u64{10} << 16;
    d.test = test;
    d.prim_bits = 0x10 | 0x100;
    d.x0 = 100, d.y0 = 50, d.x1 = 200, d.y1 = 150;
    d.u0 = 8, d.v0 = 4, d.u1 = 72, d.v1 = 68;
    return d;
}

TEST(DumpWiring, SeventhDrawLeavesItsVertexFile) {
    DumpWindow w;
    auto gs = std::make_unique<TransferState>();
    GSState::s_n = 6;
    QueueSprite(*gs, Sprite());
    gs->Flush(GSFlushReason::GSTRANSFER);
    ASSERT_EQ(gs->draws.size(), 1u);
    EXPECT_EQ(w.Files(), (std::vector<std::string>{"00007_context.txt", "00007_draw_stats.txt", "00007_vertex.txt"}))
        << "no transfer since the previous draw: no list, no pictures";
    const std::string want =
        "flush_reason: \"GS TRANSFER\"\n"
        "\n"
        "vertex: # SPRITE\n"
        "  - {X:   100.0000, Y:    50.0000, Z:          0, U:     8.0000, V:     4.0000, R:   0, G:   0, B:   0, A: "
        "  0} # 0\n"
        "  - {X:   200.0000, Y:   150.0000, Z:          0, U:    72.0000, V:    68.0000, R:   0, G:   0, B:   0, A: "
        "  0} # 1\n"
        "\n"
        "vertex_trace:\n"
        "min_xyz: {X:   100.0000, Y:    50.0000, Z:          0}\n"
        "max_xyz: {X:   200.0000, Y:   150.0000, Z:          0}\n"
        "min_uv: {U:     8.0000, V:     4.0000}\n"
        "max_uv: {U:    72.0000, V:    68.0000}\n"
        "min_rgba: {R:   0, G:   0, B:   0, A:   0}\n"
        "max_rgba: {R:   0, G:   0, B:   0, A:   0}\n"
        "\n"
        "eq_xyz: {X: 0, Y: 0, Z: 1}\n"
        "eq_uv: {U: 0, V: 0}\n"
        "eq_rgba: {R: 1, G: 1, B: 1, A: 1}\n";
    EXPECT_EQ(Read(w.dir / "00007_vertex.txt"), want);
    EXPECT_NE(Read(w.dir / "00007_context.txt").find("FRAME"), std::string::npos);
}

// Whether the draw is drawn decides its context and vertex files; the transfers before it are
// listed (and pictured) either way.
TEST(DumpWiring, ASkippedDrawListsOnlyItsTransfers) {
    struct Row {
        const char* what;
        u64 test;
        bool drawn;
        std::vector<std::string> files;
    };
    const u64 zte = u64{1} << 16, always = u64{1} << 17;
    const Row rows[] = {
        {"ZTE with ZTST NEVER", zte, false, {"00004_draw_stats.txt", "00004_transfers.txt"}},
        {"ZTE with ZTST ALWAYS", zte | always, true,
         {"00004_context.txt", "00004_draw_stats.txt", "00004_transfers.txt", "00004_vertex.txt"}},
        {"depth test off, NEVER in the field", 0, true,
         {"00004_context.txt", "00004_draw_stats.txt", "00004_transfers.txt", "00004_vertex.txt"}},
    };
    for (const Row& r : rows) {
        DumpWindow w;
        auto gs = std::make_unique<TransferState>();
        GSState::s_n = 3;
        Upload(*gs);
        QueueSprite(*gs, Sprite(r.test));
        gs->Flush(GSFlushReason::GSTRANSFER);
        EXPECT_EQ(gs->draws.size(), r.drawn ? 1u : 0u) << r.what;
        EXPECT_EQ(w.Files(), r.files) << r.what;
        EXPECT_EQ(Read(w.dir / "00004_transfers.txt"),
                  "- type: EE_to_GS\n"
                  "  BITBLTBUF: {DBP: 0x1a40, DBW: 10, DPSM: 0} # C_32\n"
                  "  rect: [0, 0, 16, 8]\n")
            << r.what;
        ASSERT_EQ(w.pictures.size(), 1u) << r.what << ": the upload's picture";
        EXPECT_EQ(w.pictures[0].file, (w.dir / "00004_transfer00_EE_to_GS_1a40_10_C_32_0_0_16_8.png").string());
        EXPECT_EQ(w.pictures[0].w, 16);
        EXPECT_EQ(w.pictures[0].h, 8);
    }
}

TEST(DumpWiring, ReasonLineOfAFlushWithDirtyRegisters) {
    struct Row {
        GSFlushReason reason;
        bool dirty;
        const char* line;
    };
    const Row rows[] = {
        {GSFlushReason::VERTEXCOUNT, true, "flush_reason: \"VERTEX COUNT AND POSSIBLE CONTEXT CHANGE\""},
        {GSFlushReason::VERTEXCOUNT, false, "flush_reason: \"VERTEX COUNT\""},
        {GSFlushReason::CONTEXTCHANGE, true, "flush_reason: \"CONTEXT CHANGE\""},
        {GSFlushReason::VSYNC, true, "flush_reason: \"VSYNC AND POSSIBLE CONTEXT CHANGE\""},
    };
    for (const Row& r : rows) {
        DumpWindow w;
        auto gs = std::make_unique<TransferState>();
        // The frame at 0 is shown by circuit 1, so the vertical sync draws it.
        GSPCRTCRegs::ReadCircuit& shown = gs->m_read_circuits.circuits[0];
        shown.enabled = true;
        shown.fbw = 10;
        shown.source_rect = GSVector4i(0, 0, 640, 448);
        GSState::s_n = 0;
        QueueSprite(*gs, Sprite());
        if (r.dirty)
            gs->Ad(0x42, 0x44);  // ALPHA_1: marked dirty, the draw stays queued
        ASSERT_EQ(gs->m_dirty_regs != 0, r.dirty);
        gs->Flush(r.reason);
        ASSERT_EQ(gs->draws.size(), 1u) << r.line;
        const std::string text = Read(w.dir / "00001_vertex.txt");
        EXPECT_EQ(text.substr(0, text.find('\n')), r.line);
    }
}

// Each draw's statistics are the counters it moved, not the totals so far: draw k queues k sprites.
TEST(DumpWiring, DrawStatisticsCountOneDrawEach) {
    DumpWindow w;
    auto gs = std::make_unique<TransferState>();
    GSState::s_n = 0;
    for (int k = 1; k <= 3; k++) {
        transferrig::SpriteDraw d = Sprite();
        for (int i = 0; i < k; i++, d.x0 += 200, d.x1 += 200)
            QueueSprite(*gs, d);
        gs->Flush(GSFlushReason::GSTRANSFER);
    }
    for (int k = 2; k <= 3; k++) {
        const std::string stats = Read(w.dir / ("0000" + std::to_string(k) + "_draw_stats.txt"));
        EXPECT_EQ(stats.substr(0, stats.find("DrawCalls")), "Prim: " + std::to_string(k) + "\nDraw: 1\n")
            << "draw " << k;
        EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), GSIsHardwareRenderer() ? 13 : 8);
    }
}

TEST(DumpWiring, LargeSTRewriteWritesTheRewrittenVertices) {
    using analysis::V;
    struct Row {
        const char* what;
        float s0, s1;
        bool register_dumps;
        bool written;
    };
    const Row rows[] = {
        {"rewritten", 1e6f * 2, -1e6f * 2, true, true},
        {"rewritten, register dumps off", 1e6f * 2, -1e6f * 2, false, false},
        {"inside the limit: nothing rewritten", 100.0f, 200.0f, true, false},
    };
    for (const Row& r : rows) {
        DumpWindow w;
        GSConfig.SetFlag(kGSFlagSaveRegisterDumps, r.register_dumps);
        auto s = std::make_unique<analysis::AnalysisRig>();
        s->Ctx().TEX0.TW = 6;
        s->Ctx().TEX0.TH = 6;
        s->Load(6 | 0x10, {V(0, 0, r.s0, 0.25f * 2, 4), V(160, 160, r.s1, 0.75f * 2, 2)}, {0, 1});
        GSState::s_n = 41;
        s->RewriteVerticesIfLargeST(GSVector4(2048, 2048, 2048, 2048), false);
        if (!r.written) {
            EXPECT_TRUE(w.Files().empty()) << r.what;
            continue;
        }
        ASSERT_EQ(w.Files(), std::vector<std::string>{"00041_vertices_st_rewrite.txt"}) << r.what;
        const std::string text = Read(w.dir / "00041_vertices_st_rewrite.txt");
        const std::string stq =
            "vertex_stq: # SPRITE\n"
            "  - {S:          0.0000, T:          0.5000, Q:          4.0000, Si: 0x00000000, Ti: 0x3f000000, Qi: "
            "0x40800000} # 0\n"
            "  - {S:          0.0000, T:          1.5000, Q:          2.0000, Si: 0x00000000, Ti: 0x3fc00000, Qi: "
            "0x40000000} # 1\n"
            "\n";
        EXPECT_NE(text.find(stq), std::string::npos) << text;
        EXPECT_NE(text.find("min_uvq: {S:          0.0000, T:         16.0000, Q:          2.0000}\n"),
                  std::string::npos)
            << "the bounds are the rewritten ones\n"
            << text;
    }
}

// The download's picture starts at the buffer's origin and reaches the rectangle's far corner, so the
// rectangle sits in it where it sits in the buffer.
TEST(DumpWiring, DownloadPictureCoversTheBufferFromItsOrigin) {
    DumpWindow w;
    auto gs = std::make_unique<TransferState>();
    const auto fill = transferrig::RandomBytes(GSLocalMemory::m_vmsize, 31);
    std::memcpy(gs->Vram(), fill.data(), fill.size());
    GSState::s_n = 5;
    gs->Send(transferrig::Opening(transferrig::Bitbltbuf(64, 2, 0, 0, 0, 0), transferrig::Trxpos(3, 5, 0, 0),
                                  transferrig::Trxreg(16, 16), 1)
                 .bytes);
    std::vector<u32> got(16 * 16);
    for (int k = 0; k < 2; k++) {
        u8* dst = reinterpret_cast<u8*>(got.data()) + k * 512;
        gs->InitReadFIFO(dst, 32);
        gs->ReadFIFO(dst, 32);
    }
    ASSERT_EQ(w.pictures.size(), 1u) << "one picture, at the first request";
    const Picture& p = w.pictures[0];
    EXPECT_EQ(p.file, (w.dir / "00005_read_00040_2_C_32_3_5_19_21.bmp").string());
    ASSERT_EQ(p.w, 19);
    ASSERT_EQ(p.h, 21);
    int differing = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            differing += p.pixels[static_cast<size_t>((5 + y) * 19 + 3 + x)] != got[static_cast<size_t>(y * 16 + x)];
    EXPECT_EQ(differing, 0) << "the downloaded rectangle at (3, 5) of the picture";
    EXPECT_TRUE(w.Files().empty()) << "the failing encoder is not reached, so nothing is written";
}

// With the window closed or the dump options off, a draw after an upload, a large-ST rewrite and a
// download leave nothing: no file, no folder, no picture.
TEST(DumpWiring, OptionsOffWriteNothing) {
    struct Row {
        const char* what;
        bool open;
        int first_draw;
    };
    const Row rows[] = {
        {"the options as built", false, 0},
        {"the window before the draws", true, 100},
    };
    for (const Row& r : rows) {
        DumpWindow w(r.open);
        if (r.open)
            GSConfig.DumpFirstDraw = r.first_draw;
        auto gs = std::make_unique<TransferState>();
        GSState::s_n = 6;
        Upload(*gs);
        QueueSprite(*gs, Sprite());
        gs->Flush(GSFlushReason::GSTRANSFER);
        gs->Send(transferrig::Opening(transferrig::Bitbltbuf(64, 2, 0, 0, 0, 0), transferrig::Trxpos(0, 0, 0, 0),
                                      transferrig::Trxreg(8, 8), 1)
                     .bytes);
        std::vector<u8> got(256);
        gs->InitReadFIFO(got.data(), 16);
        gs->ReadFIFO(got.data(), 16);
        const size_t draws = gs->draws.size();
        gs.reset();  // one GS local memory at a time

        auto s = std::make_unique<analysis::AnalysisRig>();
        s->Ctx().TEX0.TW = 6;
        s->Ctx().TEX0.TH = 6;
        s->Load(6 | 0x10, {analysis::V(0, 0, 4e6f, 1, 2), analysis::V(160, 160, -4e6f, 1, 2)}, {0, 1});
        s->RewriteVerticesIfLargeST(GSVector4(2048, 2048, 2048, 2048), false);

        EXPECT_EQ(draws, 1u) << r.what;
        EXPECT_EQ(w.Files(), std::vector<std::string>{}) << r.what;
        if (!r.open) {
            EXPECT_EQ(w.Files(w.parent), std::vector<std::string>{}) << r.what << ": no dump folder made";
        }
        EXPECT_TRUE(w.pictures.empty()) << r.what;
    }
}

}  // namespace
