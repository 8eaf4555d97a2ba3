// tools/gsr1 replay --check: a recording of a small title-like scene, drawn pixel by pixel, replays to the
// same frames through the fast paths with any number of band workers, and a recording whose pixels
// were changed is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gs/gs_recording_backend.h"
#include "tools/gsr1_reader.h"
#include "tests/gs/gs_rig.h"
#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

namespace fs = std::filesystem;

// Clears, flat sprites, a gouraud triangle with depth over a sprite, an alpha-blended sprite, an 8-bit
// palette texture on a quad and a scaled bilinear sprite, then one Present.
void recordScene(GSRasterBackend& b) {
    GSContext ctx = baseState().ctx;
    b.ClearFramebuffer(ctx, 0xFF402010);
    GSDrawState st = baseState();
    b.Submit(sprite(st, 20, 20, 300, 200, 0xFF0000FF));
    b.Submit(sprite(st, 340, 20, 620, 200, 0xFF00FF00, 100));
    GSDrawState depth = st;
    depth.ctx.TEST = 2ull << 17;
    depth.prim.IIP = 1;
    b.Submit(triangle(depth, vertex(360, 40, 0xFFFF0000, 200), vertex(600, 60, 0xFF00FFFF, 50),
                      vertex(420, 190, 0xFFFFFF00, 300)));
    GSDrawState blend = st;
    blend.prim.ABE = 1;
    blend.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    b.Submit(sprite(blend, 100, 100, 500, 260, 0x60FFFFFF));
    // An 8 x 8 PSMT8 texture of indices and its 256-entry palette, uploaded over path 3.
    GSTransferCommand up{};
    up.DBP = 0x2000, up.DBW = 2, up.DPSM = 0x13, up.RRW = 8, up.RRH = 8;
    b.BeginTransfer(up);
    std::vector<uint8_t> indices(64);
    for (int i = 0; i < 64; ++i) indices[i] = static_cast<uint8_t>(i * 4);
    b.UploadImage(indices.data(), 64);
    up = {};
    up.DBP = 0x2100, up.DBW = 1, up.DPSM = 0x00, up.RRW = 16, up.RRH = 16;
    b.BeginTransfer(up);
    std::vector<uint8_t> palette(1024);
    for (int i = 0; i < 1024; ++i) palette[i] = static_cast<uint8_t>(i * 37 + 11) | ((i % 4) == 3 ? 0x80 : 0);
    b.UploadImage(palette.data(), 1024);
    GSDrawState tex = st;
    tex.prim.TME = 1, tex.prim.FST = 1;
    tex.ctx.tex0.TBP0 = 0x2000, tex.ctx.tex0.TBW = 2, tex.ctx.tex0.PSM = 0x13, tex.ctx.tex0.TW = 3,
    tex.ctx.tex0.TH = 3, tex.ctx.tex0.CBP = 0x2100, tex.ctx.tex0.CLD = 1, tex.ctx.tex0.TFX = 1;
    tex.textureWidth = tex.textureHeight = 8;
    b.LoadClut(tex.ctx.tex0, {});
    auto quad = sprite(tex, 40, 260, 200, 420, 0xFF808080);
    quad.vertices[1].u = 8 * 16, quad.vertices[1].v = 8 * 16;
    b.Submit(quad);
    // The frame's own top-left corner, scaled up with bilinear filtering into another area.
    GSDrawState scaled = st;
    scaled.prim.TME = 1, scaled.prim.FST = 1, scaled.linearFilter = 1;
    scaled.ctx.tex0.TBP0 = 0x2000, scaled.ctx.tex0.TBW = 2, scaled.ctx.tex0.PSM = 0x13;
    scaled.ctx.tex0.CBP = 0x2100, scaled.ctx.tex0.TW = 3, scaled.ctx.tex0.TH = 3;
    scaled.textureWidth = scaled.textureHeight = 8;
    auto big = sprite(scaled, 260, 280, 620, 440, 0xFF808080);
    big.vertices[1].u = 8 * 16, big.vertices[1].v = 8 * 16;
    b.Submit(big);
    GSPresentationRequest req{};
    req.PMODE = 1;
    req.DISPFB1 = 10ull << 9;
    req.DISPLAY1 = 2559ull << 32 | 447ull << 44 | 3ull << 23;
    const GSPresentedFrame frame = b.Present(req);
    ASSERT_EQ(frame.width, 640u);
}

std::string recordTo(const fs::path& path) {
    std::vector<uint8_t> vram(GSMem::kMemoryBytes, 0);
    // Recorded through the per-pixel path, replayed through the block and span paths.
    auto perPixel = std::make_unique<GSCpuBackend>();
    perPixel->SetPerPixelOnly(true);
    GSRecordingBackend recorder(std::move(perPixel));
    recorder.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    recorder.startRecording(path.string());
    recordScene(recorder);
    recorder.stopRecording();
    return path.string();
}

std::string replay(const std::string& file, const std::string& threads) {
    return gs_test::runCommand("KIVO_GSR1_REPLAY=" KIVO_GSR1_REPLAY " KIVO_GS_THREADS=" + threads + " " +
                               std::string(KIVO_SOURCE_DIR) + "/tools/gsr1 replay --check " + file +
                               " 2>&1; echo status=$?");
}

TEST(GsReplay, RecordedFramesReplayAlikeAtEveryWorkerCount) {
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "gs_raster_replay";
    fs::create_directories(dir);
    const std::string file = recordTo(dir / "scene.gsr");
    for (const char* threads : {"1", "2", "4", "8"})
        EXPECT_EQ(replay(file, threads), "present 0 640x448 ok\n1 presents, 0 differ\nstatus=0\n") << threads;

    // One recorded pixel changed: the replay names it.
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The frame's last row of pixels lies just before the end tag; flip a byte inside row 447.
    bytes[bytes.size() - 1 - (2560 * 64) - 4 * 5] ^= 1;
    const std::string changed = (dir / "changed.gsr").string();
    std::ofstream(changed, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string out = replay(changed, "4");
    EXPECT_NE(out.find("present 0 640x448: 1 bytes differ"), std::string::npos) << out;
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;

    // A cut file is refused before anything is replayed.
    std::ofstream(dir / "cut.gsr", std::ios::binary).write(bytes.data(), 100);
    const std::string cut = replay((dir / "cut.gsr").string(), "1");
    EXPECT_NE(cut.find("gsr1: "), std::string::npos) << cut;
    EXPECT_NE(cut.find("status=1"), std::string::npos) << cut;
}

// A ConsumeLocalToHostBytes record carries the guest's request, up to 4 GiB in a damaged file: the
// replay asks for no more than a transfer can deliver, and a record that claims more was delivered than
// that, or than was asked, is reported as damage.
TEST(GsReplay, ReadbackRecordsAreBoundedByWhatATransferDelivers) {
    const uint32_t cap = static_cast<uint32_t>(GSCpuBackend::kMaxReadbackBytes);
    const struct {
        const char* name;
        uint32_t requested, delivered;
        bool damaged;
        uint32_t asked;
    } cases[] = {
        {"an ordinary request", 64, 0, false, 64},
        {"a 4 GiB request, nothing delivered", 0xFFFFFFFFu, 0, false, cap},
        {"a 4 GiB request, 4 GiB delivered", 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0},
        {"more delivered than asked", 16, 32, true, 0},
    };
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "gs_raster_replay";
    fs::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        bytes = {'G', 'S', 'R', '1'};
        u32(1);
        for (uint32_t size : {sizeof(GSPrimitiveBatch), sizeof(GSTex0Reg), sizeof(GSTexClutReg), sizeof(GSTransferCommand),
                              sizeof(GSPresentationRequest), sizeof(GSContext)})
            u32(size);
        u32(GSMem::kMemoryBytes);
        bytes.resize(bytes.size() + GSMem::kMemoryBytes, 0);
        bytes.push_back(10);
        u32(c.requested);
        u32(c.delivered);
        bytes.push_back(0xFF);
        const fs::path path = dir / "readback.gsr";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

        gsr1::File file;
        ASSERT_EQ(gsr1::open(path.c_str(), file), "");
        // Replayed into a recorder, whose own file then holds what the replay asked for.
        std::vector<uint8_t> vram = file.vram;
        GSRecordingBackend recorder(std::make_unique<GSCpuBackend>());
        recorder.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        const fs::path again = dir / "readback-again.gsr";
        testing::internal::CaptureStderr();
        recorder.startRecording(again.string());
        const std::string error = gsr1::replay(file, {&recorder}, [](auto&&...) {});
        recorder.stopRecording();
        testing::internal::GetCapturedStderr();
        std::ifstream in(again, std::ios::binary);
        const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t records = 4 + 4 + 24 + 4 + GSMem::kMemoryBytes;
        ASSERT_GE(written.size(), records + 1);
        if (c.damaged) {
            EXPECT_EQ(error.rfind("damaged file: the read-back record at byte ", 0), 0u) << error;
            EXPECT_EQ(written.size(), records + 1) << "nothing replayed";
        } else {
            EXPECT_EQ(error, "");
            ASSERT_EQ(written.size(), records + 10);
            EXPECT_EQ(written[records], 10u);
            uint32_t asked = 0;
            std::memcpy(&asked, written.data() + records + 1, 4);
            EXPECT_EQ(asked, c.asked);
        }
    }
}

}  // namespace
