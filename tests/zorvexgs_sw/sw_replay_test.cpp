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

// What each primitive marks in its frame: its outline and the pixels next to it as edges; Gouraud
// triangles of several colours, textured triangles and the texels of sprites that the two sampling
// points split as sampling interiors; the inside of a flat primitive or of a 1:1 textured sprite
// not at all.
TEST(GouraudAreas, PrimitivesMarkTheirEdgesAndTheirSamplingInteriors) {
    GSDrawState st = baseState();
    st.ctx.frame.FBP = 70;
    st.ctx.ZMSK = 1;
    st.ctx.OFX = 16 * 100, st.ctx.OFY = 16 * 50;
    GSDrawState iip = st;
    iip.prim.IIP = 1;
    GSDrawState tex = st;
    tex.prim.TME = 1, tex.prim.FST = 1;
    tex.textureWidth = tex.textureHeight = 64;
    GSDrawState bilinear = tex;
    bilinear.linearFilter = 1;
    const GSBatchVertex a = vertex(140, 60, 0xFF0000FF), b = vertex(180, 62, 0xFF00FF00), c = vertex(150, 90, 0xFF0000FF);
    // A sprite over frame pixels x 40..79, y 10..39, its texels from (u0, v0) to (u1, v1).
    auto texturedSprite = [&](const GSDrawState& s, int u0, int v0, int u1, int v1) {
        GSPrimitiveBatch q = sprite(s, 140, 60, 180, 90, 0xFF808080);
        q.vertices[0].u = static_cast<uint16_t>(u0 * 16), q.vertices[0].v = static_cast<uint16_t>(v0 * 16);
        q.vertices[1].u = static_cast<uint16_t>(u1 * 16), q.vertices[1].v = static_cast<uint16_t>(v1 * 16);
        return q;
    };
    enum Kind { None, Edge, Interior };
    struct Row {
        const char* what;
        GSPrimitiveBatch batch;
        Kind inside;  // at frame pixel (55, 20), well inside both the triangle and the sprite
    };
    const Row rows[] = {
        {"Gouraud triangle, several colours", triangle(iip, a, b, c), Interior},
        {"Gouraud triangle, one colour", triangle(iip, a, vertex(180, 62, 0xFF0000FF), vertex(150, 90, 0xFF0000FF)), None},
        {"flat triangle", triangle(st, a, b, c), None},
        {"textured triangle", triangle(tex, a, b, c), Interior},
        {"Gouraud sprite", [&] {
             GSPrimitiveBatch s = sprite(iip, 140, 60, 180, 90, 0xFF0000FF);
             s.vertices[1].g = 0xFF;
             return s;
         }(),
         None},
        {"1:1 textured sprite", texturedSprite(tex, 3, 5, 43, 35), None},
        {"textured sprite at two texels a pixel", texturedSprite(tex, 0, 0, 80, 60), Interior},
        {"bilinear 1:1 textured sprite", texturedSprite(bilinear, 3, 5, 43, 35), Interior},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> marks;
        gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
        backend.Submit(row.batch);
        ASSERT_EQ(marks.size(), size_t{GSMem::kMemoryBytes});
        auto kind = [&](uint32_t x, uint32_t y) {
            const uint32_t m = GSMem::ReadCT32(marks.data(), 70 * 32, 10, x, y);
            return (m & gouraud::kInteriorMark) ? Interior : (m & gouraud::kEdgeMark) ? Edge : None;
        };
        EXPECT_EQ(kind(55, 20), row.inside);
        // The first vertex's corner, the pixel outside it and the one inside it are edges.
        EXPECT_NE(kind(40, 10), None);
        EXPECT_NE(kind(39, 9), None);
        EXPECT_NE(kind(41, 11), None);
        // Two pixels out is nothing.
        EXPECT_EQ(kind(37, 10), None);
        EXPECT_EQ(kind(60, 43), None);
        // Depth is masked: nothing in the depth buffer.
        size_t depth = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 128; ++x) depth += GSMem::ReadZ32(marks.data(), 0x100 * 32, 10, x, y) != 0;
        EXPECT_EQ(depth, 0u);
    }

    // With depth written, a triangle of varying depth marks its depth buffer's inside too; one of a
    // single depth only its edges there.
    for (const bool varying : {true, false}) {
        SCOPED_TRACE(varying ? "varying depth" : "one depth");
        GSDrawState z = st;
        z.ctx.ZMSK = 0;
        std::vector<uint8_t> marks;
        gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
        backend.Submit(triangle(z, vertex(140, 60, 0xFF0000FF, 100), vertex(180, 62, 0xFF0000FF, varying ? 300 : 100),
                                vertex(150, 90, 0xFF0000FF, 100)));
        const uint32_t inside = GSMem::ReadZ32(marks.data(), 0x100 * 32, 10, 55, 20);
        EXPECT_EQ((inside & gouraud::kInteriorMark) != 0, varying);
        EXPECT_NE(GSMem::ReadZ32(marks.data(), 0x100 * 32, 10, 40, 10) & gouraud::kEdgeMark, 0u);
    }

    // A 2:1 sprite splits texels only in the columns where the two sampling points fall on either
    // side of one: with u = x / 2 from 0 none does; with u = x / 2 + 1/2 (a half-texel start, which
    // the CPU rasterizer's corners drop with the coordinate's fraction) every other one.
    for (const bool shifted : {false, true}) {
        SCOPED_TRACE(shifted ? "half-texel start" : "texel start");
        std::vector<uint8_t> marks;
        gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
        GSPrimitiveBatch q = texturedSprite(tex, 0, 0, 20, 15);
        if (shifted) q.vertices[0].u = 8, q.vertices[1].u = 20 * 16 + 8;
        backend.Submit(q);
        int interior = 0;
        for (uint32_t x = 50; x < 70; ++x)
            interior += (GSMem::ReadCT32(marks.data(), 70 * 32, 10, x, 20) & gouraud::kInteriorMark) != 0;
        EXPECT_EQ(interior, shifted ? 10 : 0);
    }
}

// A local-to-local move carries the marks of its source to its destination, and a sprite that
// samples marked texels takes their marks.
TEST(GouraudAreas, MovesAndTexturesCarryTheirMarks) {
    std::vector<uint8_t> marks;
    gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
    GSDrawState st = baseState();
    st.ctx.ZMSK = 1;
    GSDrawState iip = st;
    iip.prim.IIP = 1;
    backend.Submit(triangle(iip, vertex(10, 10, 0xFF0000FF), vertex(50, 12, 0xFF00FF00), vertex(20, 40, 0xFFFF0000)));
    GSTransferCommand move{};
    move.SBP = 0, move.SBW = 10, move.DBP = 0x2000, move.DBW = 2, move.SSAX = 0, move.SSAY = 0, move.DSAX = 4,
    move.DSAY = 6, move.RRW = 64, move.RRH = 64, move.XDIR = 2;
    backend.BeginTransfer(move);
    for (uint32_t y = 0; y < 64; y += 3)
        for (uint32_t x = 0; x < 64; x += 3)
            EXPECT_EQ(GSMem::ReadCT32(marks.data(), 0x2000, 2, x + 4, y + 6), GSMem::ReadCT32(marks.data(), 0, 10, x, y))
                << x << "," << y;

    // The frame's top-left 64 x 64 as a texture, drawn 1:1 at (300, 200): the triangle's marks
    // appear there, and nothing where the texture holds none.
    GSDrawState tex = st;
    tex.prim.TME = 1, tex.prim.FST = 1;
    tex.ctx.tex0.TBP0 = 0, tex.ctx.tex0.TBW = 10, tex.ctx.tex0.PSM = 0x00;
    tex.textureWidth = tex.textureHeight = 64;
    GSPrimitiveBatch q = sprite(tex, 300, 200, 364, 264, 0xFF808080);
    q.vertices[1].u = q.vertices[1].v = 64 * 16;
    backend.Submit(q);
    auto kind = [&](uint32_t x, uint32_t y) { return GSMem::ReadCT32(marks.data(), 0, 10, x, y); };
    EXPECT_NE(kind(300 + 25, 200 + 20) & gouraud::kInteriorMark, 0u);
    EXPECT_EQ(kind(300 + 25, 200 + 50), 0u);
    EXPECT_EQ(kind(300 + 55, 200 + 20), 0u);
}

// Differences in sampling interiors keep the per-pixel bound but leave the 1 % cap to the rest;
// differences on edges count towards the cap; any difference elsewhere fails.
TEST(GouraudAreas, MarkedDifferencesKeepThePixelBoundButNotTheCap) {
    constexpr uint32_t kSide = 100;  // 10,000 pixels: the cap is 100
    struct Row {
        const char* what;
        int interiorSteps, edgeSteps, unmarkedSteps;  // pixels differing by one step
        int interiorFar;                              // pixels differing by 40, which no neighbour explains
        bool pass;
    };
    const Row rows[] = {
        {"300 in interiors", 300, 0, 0, 0, true},
        {"100 on edges", 0, 100, 0, 0, true},
        {"101 on edges", 0, 101, 0, 0, false},
        {"300 in interiors and 100 on edges", 300, 100, 0, 0, true},
        {"300 in interiors and 101 on edges", 300, 101, 0, 0, false},
        {"one unmarked", 0, 0, 1, 0, false},
        {"300 in interiors, 10 on edges and one unmarked", 300, 10, 1, 0, false},
        {"one interior pixel far off", 0, 0, 0, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> cpu(kSide * kSide * 4, 0x80), library = cpu, marks(cpu.size(), 0);
        // Changed pixels go every other column from the top (interiors, then edges) and from the
        // bottom (unmarked), so that each has unchanged neighbours.
        auto change = [&](uint32_t index, int by, uint32_t mark) {
            library[index * 4] = static_cast<uint8_t>(0x80 + by);
            std::memcpy(&marks[index * 4], &mark, 4);
        };
        uint32_t next = 0;
        for (int i = 0; i < row.interiorSteps + row.interiorFar; ++i, next += 2)
            change(next, i < row.interiorSteps ? 1 : 40, gouraud::kInteriorMark);
        for (int i = 0; i < row.edgeSteps; ++i, next += 2) change(next, 1, gouraud::kEdgeMark);
        for (int i = 0; i < row.unmarkedSteps; ++i) change(kSide * kSide - 1 - static_cast<uint32_t>(i) * 2, 1, 0);
        const frame_compare::Image l{library.data(), kSide, kSide, kSide * 4}, c{cpu.data(), kSide, kSide, kSide * 4},
            m{marks.data(), kSide, kSide, kSide * 4};
        const gouraud::Result r = gouraud::Compare(l, c, &m);
        EXPECT_EQ(r.pass(), row.pass);
        EXPECT_EQ(r.inMarked, static_cast<uint64_t>(row.interiorSteps + row.interiorFar));
        EXPECT_EQ(r.unmarked, static_cast<uint64_t>(row.unmarkedSteps));
        EXPECT_EQ(r.edge.differing,
                  static_cast<uint64_t>(row.interiorSteps + row.interiorFar + row.edgeSteps + row.unmarkedSteps));
        // Without marks every difference counts and none fails for want of one.
        EXPECT_EQ(gouraud::Compare(l, c, nullptr).pass(),
                  row.interiorSteps + row.edgeSteps + row.unmarkedSteps <= 100 && !row.interiorFar);
    }
}

// A 1:1 textured sprite as the CPU rasterizer draws it, against the same sprite drawn one texel
// off on its right half, or one pixel wider: the marks the replay takes from the sprite fail the
// shifted texels inside it and let the outline pass.
TEST(GouraudAreas, SpriteOneTexelOffInsideFailsAndAnEdgeDifferencePasses) {
    constexpr uint32_t kW = 640, kH = 448;
    GSDrawState st = baseState();
    st.ctx.ZMSK = 1;
    st.prim.TME = 1, st.prim.FST = 1;
    st.ctx.tex0.TBP0 = 0x2000, st.ctx.tex0.TBW = 1;
    st.textureWidth = st.textureHeight = 64;
    GSPrimitiveBatch q = sprite(st, 100, 100, 164, 164, 0xFF808080);
    q.vertices[1].u = q.vertices[1].v = 64 * 16;
    std::vector<uint8_t> marks;
    gouraud::MarkingBackend backend(std::make_unique<statecap::NullBackend>(), marks);
    backend.Submit(q);
    std::vector<uint8_t> markPicture(size_t{kW} * kH * 4);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const uint32_t m = GSMem::ReadCT32(marks.data(), 0, 10, x, y);
            std::memcpy(&markPicture[(size_t{y} * kW + x) * 4], &m, 4);
        }
    // A texture whose neighbouring texels differ by far more than the rule's bound.
    auto texel = [](int u, int v) { return static_cast<uint32_t>(((u * 37 + v * 91) & 0xFF) * 0x010101u) | 0x80000000u; };
    auto draw = [&](int shiftFrom, int lastColumn) {
        std::vector<uint8_t> picture(size_t{kW} * kH * 4, 0);
        for (int y = 100; y < 164; ++y)
            for (int x = 100; x <= lastColumn; ++x) {
                const int u = std::min(x - 100 + (x >= shiftFrom ? 1 : 0), 63);
                const uint32_t c = texel(u, y - 100);
                std::memcpy(&picture[(size_t(y) * kW + size_t(x)) * 4], &c, 4);
            }
        return picture;
    };
    const std::vector<uint8_t> cpu = draw(1000, 163);
    struct Row {
        const char* what;
        std::vector<uint8_t> library;
        bool pass;
    };
    const Row rows[] = {
        {"the same", draw(1000, 163), true},
        {"one texel off from column 132", draw(132, 163), false},
        {"one pixel wider", draw(1000, 164), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const frame_compare::Image l{row.library.data(), kW, kH, kW * 4}, c{cpu.data(), kW, kH, kW * 4},
            m{markPicture.data(), kW, kH, kW * 4};
        const gouraud::Result r = gouraud::Compare(l, c, &m);
        EXPECT_EQ(r.pass(), row.pass) << r.unmarked << " unmarked, " << r.edge.differing << " differing";
    }
    // The old rule alone passes the shifted sprite: the shifted texel is the neighbour's.
    const std::vector<uint8_t> shifted = draw(132, 163);
    const frame_compare::Image l{shifted.data(), kW, kH, kW * 4}, c{cpu.data(), kW, kH, kW * 4};
    EXPECT_TRUE(gouraud::Compare(l, c, nullptr).pass());
}

// A flat triangle and a line drawn by the CPU rasterizer over a picture: a side that leaves outline
// pixels undrawn shows the picture there, which no neighbour of the CPU's carries; the words the
// marking keeps under the outlines explain them, and not a pixel of another colour, nor a line left
// out altogether.
TEST(GouraudAreas, OutlinePixelsLeftUndrawnShowTheWordUnderThem) {
    constexpr uint32_t kW = 640, kH = 448;
    auto picture = [](uint32_t x, uint32_t y) { return ((x * 2654435761u) ^ (y * 40503u)) & 0x7FFFFFFFu; };
    std::vector<uint8_t> vram(GSMem::kMemoryBytes, 0), marks, under;
    GSMem::InitLookupTables();
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) GSMem::WriteCT32(vram.data(), 0, 10, x, y, picture(x, y));
    gouraud::MarkingBackend backend(std::make_unique<GSCpuBackend>(), marks, &under);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    GSDrawState st = baseState();
    st.ctx.ZMSK = 1;
    constexpr uint32_t kRed = 0x800000FFu, kWhite = 0x80FFFFFFu;
    backend.Submit(triangle(st, vertex(130.0f, 10.0f, kRed), vertex(220.5f, 60.25f, kRed),
                            vertex(110.0f, 130.0f, kRed)));
    GSPrimitiveBatch line = sprite(st, 300, 40, 420, 100, kWhite);
    line.state.prim.PRIM = 1;
    backend.Submit(line);
    backend.Flush();
    auto view = [&](const std::vector<uint8_t>& memory) {
        std::vector<uint32_t> out(size_t{kW} * kH);
        std::vector<uint8_t> copy = memory;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) out[y * kW + x] = GSMem::ReadCT32(copy.data(), 0, 10, x, y);
        return out;
    };
    const std::vector<uint32_t> cpu = view(vram), markPicture = view(marks), underPicture = view(under);
    // The leftmost triangle pixel of every row, and every line pixel, as the CPU drew them.
    std::vector<uint32_t> leftmost, linePixels;
    for (uint32_t y = 0; y < 140; ++y)
        for (uint32_t x = 100; x < 240; ++x)
            if (cpu[y * kW + x] == kRed) {
                leftmost.push_back(y * kW + x);
                break;
            }
    for (uint32_t i = 0; i < cpu.size(); ++i)
        if (cpu[i] == kWhite) linePixels.push_back(i);
    ASSERT_GT(leftmost.size(), 100u);
    ASSERT_EQ(linePixels.size(), 121u);
    auto undrawn = [&](std::vector<uint32_t> library, const std::vector<uint32_t>& pixels) {
        for (const uint32_t i : pixels) library[i] = picture(i % kW, i / kW);
        return library;
    };
    std::vector<uint32_t> otherColour = cpu;
    otherColour[leftmost[50]] = 0x8000FF00u;
    struct Row {
        const char* what;
        std::vector<uint32_t> library;
        bool pass;
    };
    const Row rows[] = {
        {"the same", cpu, true},
        {"the triangle's left edge undrawn", undrawn(cpu, leftmost), true},
        {"the line's last pixel undrawn", undrawn(cpu, {linePixels.back()}), true},
        {"an edge pixel of another colour", otherColour, false},
        {"the line left out", undrawn(cpu, linePixels), false},
    };
    auto image = [&](const std::vector<uint32_t>& p) {
        return frame_compare::Image{reinterpret_cast<const uint8_t*>(p.data()), kW, kH, kW * 4};
    };
    const frame_compare::Image c = image(cpu), m = image(markPicture), u = image(underPicture);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const frame_compare::Image l = image(row.library);
        const gouraud::Result r = gouraud::Compare(l, c, &m, &u);
        EXPECT_EQ(r.pass(), row.pass) << r.edge.outside << " outside the edge rule";
        EXPECT_EQ(r.unmarked, 0u);
    }
    // Without the words under them, the undrawn edge fails.
    const std::vector<uint32_t> left = undrawn(cpu, leftmost);
    EXPECT_FALSE(gouraud::Compare(image(left), c, &m).pass());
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

// The check sees every word of GS memory once: a single word that differs anywhere, in the first
// pages and in the last two (which the ten-page rows of the picture leave partly filled), is one
// differing word away from every edge, and the vsync fails.
TEST(ZorvexReplay, EveryWordOfGsMemoryIsComparedOnce) {
    struct Word {
        uint32_t page, x, y;
    };
    const Word words[] = {{0, 0, 0}, {1, 0, 0}, {7, 63, 5}, {8, 0, 0}, {300, 17, 19},
                          {510, 0, 5}, {510, 0, 6}, {510, 63, 31}, {511, 10, 20}, {511, 63, 31}};
    const std::vector<uint8_t> cpu(GSMem::kMemoryBytes, 0), none(GSMem::kMemoryBytes, 0);
    for (const Word& w : words) {
        SCOPED_TRACE("page " + std::to_string(w.page) + " at " + std::to_string(w.x) + "," + std::to_string(w.y));
        std::vector<uint8_t> library = cpu;
        GSMem::WriteCT32(library.data(), w.page * 32, 1, w.x, w.y, 0x80FF00FFu);
        const gouraud::Result r = zvreplay::CompareMemories(library, cpu, none, none);
        EXPECT_EQ(r.edge.differing, 1u);
        EXPECT_EQ(r.unmarked, 1u);
        EXPECT_FALSE(r.pass());
    }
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
