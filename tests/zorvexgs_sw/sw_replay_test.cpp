// Recordings of the CPU rasterizer's calls become raw captures (tools/gsr1 gif) that the program's GS
// front end draws again to the same memory, and kivo_zorvex_replay compares the library's software
// renderer with the CPU rasterizer on them.
#include "tests/gs/gs_rig.h"
#include "tests/gs_raster/gs_raster_rig.h"
#include "tests/zorvexgs_state/state_capture.h"
#include "tools/gouraud_areas.h"
#include "tools/gs_raw_capture.h"
#include "tools/zorvex_replay_run.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "gs/gs_recording_backend.h"
#include "runtime/ps2_gs_dumps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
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

// A Gouraud triangle of more than one colour marks the words of its frame under its box and one pixel
// around it; a triangle of one colour, a flat one and a Gouraud sprite mark nothing.
TEST(GouraudAreas, OnlyGouraudTrianglesOfSeveralColoursMarkTheirFrame) {
    GSDrawState st = baseState();
    st.ctx.frame.FBP = 70;
    st.ctx.OFX = 16 * 100, st.ctx.OFY = 16 * 50;
    GSDrawState iip = st;
    iip.prim.IIP = 1;
    const GSBatchVertex a = vertex(140, 60, 0xFF0000FF), b = vertex(180, 62, 0xFF00FF00), c = vertex(150, 90, 0xFFFF0000);
    struct Row {
        const char* what;
        GSPrimitiveBatch batch;
        bool marks;
    };
    const Row rows[] = {
        {"Gouraud, three colours", triangle(iip, a, b, c), true},
        {"Gouraud, one colour", triangle(iip, a, vertex(180, 62, 0xFF0000FF), vertex(150, 90, 0xFF0000FF)), false},
        {"flat", triangle(st, a, b, c), false},
        {"Gouraud sprite", [&] {
             GSPrimitiveBatch s = sprite(iip, 140, 60, 180, 90, 0xFF0000FF);
             s.vertices[1].g = 0xFF;
             return s;
         }(),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> marks;
        gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
        backend.Submit(row.batch);
        ASSERT_EQ(marks.size(), size_t{GSMem::kMemoryBytes});
        auto marked = [&](uint32_t x, uint32_t y) { return GSMem::ReadCT32(marks.data(), 70 * 32, 10, x, y) != 0; };
        // The box in frame pixels is x 40..80, y 10..40.
        EXPECT_EQ(marked(40, 10), row.marks);
        EXPECT_EQ(marked(80, 40), row.marks);
        EXPECT_EQ(marked(39, 9), row.marks);
        EXPECT_FALSE(marked(37, 10));
        EXPECT_FALSE(marked(60, 43));
        size_t words = 0;
        for (size_t i = 0; i < marks.size(); i += 4) words += marks[i] != 0;
        EXPECT_EQ(words, row.marks ? size_t{43 * 33} : 0u);
    }
}

// Differences inside marked areas keep the per-pixel bound but leave the 1 % cap to the rest.
TEST(GouraudAreas, MarkedDifferencesKeepThePixelBoundButNotTheCap) {
    constexpr uint32_t kSide = 100;  // 10,000 pixels: the cap is 100
    struct Row {
        const char* what;
        int markedSteps, unmarkedSteps;  // pixels differing by one step
        int markedFar;                   // pixels differing by 40, which no neighbour explains
        bool pass;
    };
    const Row rows[] = {
        {"300 marked", 300, 0, 0, true},
        {"300 unmarked", 0, 300, 0, false},
        {"300 marked and 100 unmarked", 300, 100, 0, true},
        {"300 marked and 101 unmarked", 300, 101, 0, false},
        {"one marked pixel far off", 0, 0, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> cpu(kSide * kSide * 4, 0x80), library = cpu, marks(cpu.size(), 0);
        // Marked pixels fill the top rows, unmarked ones the bottom rows, every other column, so that
        // each changed pixel has unchanged neighbours.
        auto change = [&](uint32_t index, int by) { library[index * 4] = static_cast<uint8_t>(0x80 + by); };
        for (int i = 0; i < row.markedSteps + row.markedFar; ++i) {
            const uint32_t index = static_cast<uint32_t>(i) * 2;
            change(index, i < row.markedSteps ? 1 : 40);
            std::memset(&marks[index * 4], 0xFF, 4);
        }
        for (int i = 0; i < row.unmarkedSteps; ++i) change(kSide * kSide - 1 - static_cast<uint32_t>(i) * 2, 1);
        const frame_compare::Image l{library.data(), kSide, kSide, kSide * 4}, c{cpu.data(), kSide, kSide, kSide * 4},
            m{marks.data(), kSide, kSide, kSide * 4};
        const gouraud::Result r = gouraud::Compare(l, c, &m);
        EXPECT_EQ(r.pass(), row.pass);
        EXPECT_EQ(r.inMarked, static_cast<uint64_t>(row.markedSteps + row.markedFar));
        EXPECT_EQ(r.edge.differing, static_cast<uint64_t>(row.markedSteps + row.markedFar + row.unmarkedSteps));
        // Without marks every difference counts.
        EXPECT_EQ(gouraud::Compare(l, c, nullptr).pass(), row.markedSteps + row.unmarkedSteps <= 100 && !row.markedFar);
    }
}

// The library places the picture by the video mode in SMODE1, so a replay hands it the mode the
// capture recorded: the header's at the first vsync, a register record's from its own vsync on.
std::vector<ZorvexGsPrivRegs> g_vsyncRegisters;

TEST(ZorvexReplay, LibrarySeesTheCapturedVideoMode) {
    GSRegisters regs;
    regs.reset();
    regs.PMODE = 0x8005;
    regs.SMODE1 = 0x4100;  // NTSC
    regs.SMODE2 = 3;
    std::vector<uint8_t> file = gsRawDumpHeader(nullptr, &regs);
    file.insert(file.end(), {1, 0});
    regs.SMODE1 = 0x6100;  // PAL
    const std::vector<uint8_t> block = gsRawRegisterBlock(regs);
    file.push_back(kGsRawRegisterRecord);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), {1, 0});
    const gsraw::Capture cap = gsraw::Parse(file);
    ASSERT_EQ(cap.error, "");

    ZorvexGsApi api{};
    api.Gif = [](const uint8_t*, uint32_t) {};
    api.Vsync = [](const ZorvexGsPrivRegs* r) { g_vsyncRegisters.push_back(*r); };
    api.LoadVram = [](const uint8_t*, uint32_t) {};
    api.SaveVram = [](uint8_t*, uint32_t) -> uint32_t { return 0; };
    g_vsyncRegisters.clear();
    zvreplay::Replay(api, cap, [](uint64_t, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {});
    ASSERT_EQ(g_vsyncRegisters.size(), 2u);
    EXPECT_EQ(g_vsyncRegisters[0].SMODE1, 0x4100u);
    EXPECT_EQ(g_vsyncRegisters[1].SMODE1, 0x6100u);
    EXPECT_EQ(g_vsyncRegisters[1].SMODE2, 3u);
}

// The sample title's capture through both of the library's renderers: every vsync passes, and the
// Vulkan validation layer (loaded for the hardware renderer's run) reports nothing.
TEST(ZorvexReplay, SampleCapturePassesOnBothRenderers) {
    std::string skip;
    const std::vector<u8> bytes = statecap::MakeSampleCapture(&skip);
    if (bytes.empty()) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "the program made no capture of the sample title";
    }
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvexgs_sw" / "replay";
    fs::create_directories(dir);
    const fs::path capture = dir / "sample.gs";
    std::ofstream(capture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    for (const char* renderer : {"hw", "sw"}) {
        SCOPED_TRACE(renderer);
        // Mesa's drivers leak at exit under AddressSanitizer.
        const std::string out =
            gs_test::runCommand("ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation '" KIVO_ZORVEX_REPLAY
                                "' --renderer " + std::string(renderer) + " --check '" + capture.string() + "' 2>&1");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("\n?([0-9]+) vsyncs compared, 0 differ"))) << out;
        EXPECT_GT(std::stoul(m[1].str()), 0u) << out;
        EXPECT_EQ(out.find("[exit "), std::string::npos) << out;
        EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace swtest
