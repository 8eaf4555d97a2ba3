// The rasterizer's diagnostics: the primitive capture file with its memory dumps, and the per-frame
// draw statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/gs_raster/gs_raster_rig.h"
#include "tests/testkit/child_process.h"

using namespace gs_raster_test;

namespace {

namespace fs = std::filesystem;

TEST(GsCapture, PrimitiveLinesAndADumpPerDrawingState) {
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "gs_raster_capture";
    // Dumps left by an earlier run would satisfy the size check below, so the directory starts out
    // empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Rig rig;
    std::FILE* file = std::fopen((dir / "prims.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    kivoGsSetCaptureFile(file, (dir / "vram").string());
    GSDrawState st = baseState();
    rig.backend->Submit(sprite(st, 0, 0, 300, 300, 0xFF0000FF));
    rig.backend->Submit(sprite(st, 10, 10, 20, 20, 0xFF00FF00));  // vertex data only: same pass
    // Blending changes the drawing state, so the next sprite opens pass 1 with its own dump, taken
    // before that sprite is drawn.
    st.prim.ABE = 1;
    rig.backend->Submit(sprite(st, 0, 0, 4, 4, 0x80FFFFFF));
    // Capture is detached before the file is closed, so no later primitive can write to a closed
    // handle.
    kivoGsSetCaptureFile(nullptr, "");
    std::fclose(file);
    std::ifstream in(dir / "prims.txt");
    std::vector<std::string> lines;
    // Only the text before " type=" is kept; pass lines have no such field and stay whole.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(" type=")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "pass=0 vram=" + (dir / "vram").string() + ".pass0.bin");
    EXPECT_EQ(lines[1].rfind("idx=", 0), 0u);
    EXPECT_EQ(lines[2].rfind("idx=", 0), 0u);
    EXPECT_EQ(lines[3], "pass=1 vram=" + (dir / "vram").string() + ".pass1.bin");
    EXPECT_EQ(fs::file_size(dir / "vram.pass1.bin"), GSMem::kMemoryBytes);
    // Drawn inline while the capture ran: the second dump shows the first two sprites.
    std::ifstream dump(dir / "vram.pass1.bin", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    // Pixel (15, 15) lies in both sprites of pass 0, so green shows that the second was drawn over
    // the red one.
    EXPECT_EQ(GSMem::ReadCT32(bytes.data(), 0, 10, 15, 15), 0xFF00FF00u);
}

TEST(GsDrawStatsChild, Frame) {
    if (!std::getenv("KIVO_TRACE_GS_STATS")) GTEST_SKIP() << "run by GsDrawStats";
    Rig rig;
    GSDrawState st = baseState();
    // The scissor keeps columns 0 to 9 of the 20-pixel-wide sprite: 10 x 2 rows gives the 20px
    // expected by the parent test, and the clipped columns do not count as scissor rejects.
    st.ctx.SCAX1 = 9;
    rig.backend->Submit(sprite(st, 0, 0, 20, 2, 0xFF0000FF));
    rig.backend->Flush();
    std::printf("%s\n%s\n", GSCpuBackend::TakeDrawStats().c_str(), GSCpuBackend::TakeDrawStats().c_str());
}

TEST(GsDrawStats, CountsPrimitivesPixelsAndRejectsPerFrame) {
    const auto r = child_process::runThisTestBinary("GsDrawStatsChild.Frame", {"KIVO_TRACE_GS_STATS=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[gs:stats] fbp0=1p/20px rejects scissor=0 alpha=0 depth=0 prims-total="),
              std::string::npos)
        << r.output;
    // Taking the statistics also resets them, so one of the two printed lines has no fbp0 entry.
    EXPECT_NE(r.output.find("\n[gs:stats] rejects scissor=0 alpha=0 depth=0 prims-total="), std::string::npos)
        << r.output;
}

}  // namespace
