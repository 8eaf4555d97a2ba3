// Recordings of the CPU rasterizer's calls become raw captures (tools/gsr1 gif) that the program's GS
// front end draws again to the same memory, and kivo_zorvex_replay compares the library's software
// renderer with the CPU rasterizer on them.
#include "tests/gs/gs_rig.h"
#include "tests/gs_raster/gs_raster_rig.h"
#include "tools/gs_raw_capture.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_recording_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace swtest {
namespace {

namespace fs = std::filesystem;
using namespace gs_raster_test;

// A title-like frame: a clear, flat sprites, a Gouraud triangle with depth over one of them, a
// blended sprite, an 8-bit texture with its palette uploaded over path 3 and sampled nearest and
// bilinear, a local-to-local move, a texture flush, then one Present of a 640x448 display. `flat`
// keeps to the clear, the flat and blended sprites, the uploads and the move.
void RecordScene(GSRasterBackend& b, bool flat = false) {
    GSDrawState st = baseState();
    if (flat)
        st.ctx.TEST = 1ull << 16 | 1ull << 17;  // depth test on, ALWAYS
    b.ClearFramebuffer(st.ctx, 0xFF402010);
    b.Submit(sprite(st, 20, 20, 300, 200, 0xFF0000FF));
    b.Submit(sprite(st, 340, 20, 620, 200, 0xFF00FF00, 100));
    GSDrawState blend = st;
    blend.prim.ABE = 1;
    blend.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    b.Submit(sprite(blend, 100, 100, 500, 260, 0x60FFFFFF));
    if (!flat) {
        GSDrawState depth = st;
        depth.ctx.TEST = 1ull << 16 | 2ull << 17;
        depth.prim.IIP = 1;
        b.Submit(triangle(depth, vertex(360, 40, 0xFFFF0000, 200), vertex(600, 60, 0xFF00FFFF, 50),
                          vertex(420, 190, 0xFFFFFF00, 300)));
    }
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
    tex.ctx.tex0.TH = 3, tex.ctx.tex0.CBP = 0x2100, tex.ctx.tex0.TFX = 1;
    tex.textureWidth = tex.textureHeight = 8;
    GSTex0Reg load = tex.ctx.tex0;
    load.CLD = 1;
    b.LoadClut(load, {});
    if (!flat) {
        auto quad = sprite(tex, 40, 260, 200, 420, 0xFF808080);
        quad.vertices[1].u = 8 * 16, quad.vertices[1].v = 8 * 16;
        b.Submit(quad);
        GSDrawState scaled = tex;
        scaled.linearFilter = 1;
        auto big = sprite(scaled, 260, 280, 620, 440, 0xFF808080);
        big.vertices[1].u = 8 * 16, big.vertices[1].v = 8 * 16;
        b.Submit(big);
    }
    GSTransferCommand move{};
    move.SBP = 0, move.SBW = 10, move.DBP = 0, move.DBW = 10, move.SSAX = 20, move.SSAY = 20, move.DSAX = 0,
    move.DSAY = 0, move.RRW = 16, move.RRH = 8, move.XDIR = 2;
    b.BeginTransfer(move);
    b.TextureFlush();
    GSPresentationRequest req{};
    req.PMODE = 1;
    req.DISPFB1 = 10ull << 9;
    req.DISPLAY1 = 2559ull << 32 | 447ull << 44 | 3ull << 23;
    req.FIELD = 1;
    b.Present(req);
}

struct Converted {
    std::vector<uint8_t> reference;  // the recorded rasterizer's memory after the scene
    std::string capture;             // the raw capture
    std::string tool;                // what tools/gsr1 gif wrote
};

Converted RecordAndConvert(const std::string& name, bool flat = false) {
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvexgs_sw" / "replay";
    fs::create_directories(dir);
    const fs::path gsr = dir / (name + ".gsr");
    Converted c;
    c.capture = (dir / (name + ".gs")).string();
    std::vector<uint8_t> vram(GSMem::kMemoryBytes, 0);
    GSRecordingBackend recorder(std::make_unique<GSCpuBackend>());
    recorder.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    recorder.startRecording(gsr.string());
    RecordScene(recorder, flat);
    recorder.stopRecording();
    recorder.SnapshotVram(c.reference);
    c.tool = gs_test::runCommand("python3 '" KIVO_SOURCE_DIR "/tools/gsr1' gif '" + gsr.string() + "' '" + c.capture +
                                 "' 2>&1");
    return c;
}

// What the program's front end on a fresh CPU rasterizer makes of a capture's packets.
std::vector<uint8_t> FrontEndMemory(const gsraw::Capture& cap) {
    std::vector<uint8_t> vram = cap.memory;
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.setRasterBackend(std::make_unique<GSCpuBackend>());
    gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &regs);
    for (const gsraw::Record& r : cap.records)
        if (!r.vsync)
            gs.processGIFPacket(r.packet.data(), static_cast<uint32_t>(r.packet.size()), 3);
    std::vector<uint8_t> out;
    gs.rasterBackend()->SnapshotVram(out);
    return out;
}

TEST(SwReplay, ConvertedRecordingDrawsTheSameMemoryThroughTheFrontEnd) {
    const Converted c = RecordAndConvert("scene");
    ASSERT_NE(c.tool.find(" 1 vsyncs written to "), std::string::npos) << c.tool;
    const gsraw::Capture cap = gsraw::Load(c.capture);
    ASSERT_EQ(cap.error, "");
    ASSERT_FALSE(cap.records.empty());
    const gsraw::Record& last = cap.records.back();
    ASSERT_TRUE(last.vsync);
    ASSERT_TRUE(last.hasRegisters);
    EXPECT_EQ(last.registers.PMODE, 1u);
    EXPECT_EQ(last.registers.DISPFB1, 10ull << 9);
    EXPECT_EQ(last.registers.DISPLAY1, 2559ull << 32 | 447ull << 44 | 3ull << 23);
    EXPECT_EQ(last.registers.CSR, 1u << 13);
    const std::vector<uint8_t> drawn = FrontEndMemory(cap);
    ASSERT_EQ(drawn.size(), c.reference.size());
    size_t differing = 0, first = drawn.size();
    for (size_t i = 0; i < drawn.size(); ++i)
        if (drawn[i] != c.reference[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
}

// The flat scene: what the two renderers draw alike. (Gouraud colours, depth writes with ZTE 0 and
// the texels of scaled sprites still differ between them.)
TEST(SwReplay, ReplayerComparesTheSoftwareRendererWithTheCpuRasterizer) {
    const Converted c = RecordAndConvert("scene_flat", true);
    ASSERT_NE(c.tool.find(" 1 vsyncs written to "), std::string::npos) << c.tool;
    const std::string out =
        gs_test::runCommand("'" KIVO_ZORVEX_REPLAY "' --renderer sw --check '" + c.capture + "' 2>/dev/null");
    EXPECT_NE(out.find("\n1 vsyncs compared, 0 differ"), std::string::npos) << out;

    // A capture it cannot read is named, with status 2; so is a missing one.
    const std::string cut = c.capture + ".cut";
    {
        std::ifstream in(c.capture, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() - 3);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string broken =
        gs_test::runCommand("'" KIVO_ZORVEX_REPLAY "' --renderer sw --check '" + cut + "' 2>&1 >/dev/null");
    EXPECT_NE(broken.find("kivo_zorvex_replay: " + cut + ": "), std::string::npos) << broken;
    EXPECT_NE(broken.find("[exit 512]"), std::string::npos) << broken;
    const std::string missing = gs_test::runCommand("'" KIVO_ZORVEX_REPLAY "' --renderer sw " + c.capture + ".none 2>&1");
    EXPECT_NE(missing.find(": cannot open " + c.capture + ".none"), std::string::npos) << missing;
    const std::string usage = gs_test::runCommand("'" KIVO_ZORVEX_REPLAY "' --renderer gl " + c.capture + " 2>&1");
    EXPECT_NE(usage.find("usage: kivo_zorvex_replay"), std::string::npos) << usage;
}

}  // namespace
}  // namespace swtest
