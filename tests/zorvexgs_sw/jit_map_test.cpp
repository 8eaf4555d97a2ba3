// The drawer's function maps: which records a draw adds, sharing of set-up functions, the code
// reserve's reset and overflow, a key whose code does not fit its slot, and the override file.
#include "jit_kit.h"
#include "sw_rig.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvexgs_common/zv_test_support.h"

#include "GS/Renderers/Common/GSCodeReserve.h"
#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "common/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using isa_native::GSDrawScanline;
using isa_native::GSRasterizerData;

std::vector<std::string>& Messages() {
    static std::vector<std::string> m;
    return m;
}
void Collect(LOGLEVEL, ConsoleColors, std::string_view message) { Messages().emplace_back(message); }

class JitMaps : public ::testing::Test {
protected:
    void SetUp() override {
        Messages().clear();
        Log::SetHostOutputLevel(LOGLEVEL_DEV, &Collect);
    }
    void TearDown() override {
        Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr);
        GSDrawScanline::SetCodeSlotSizeForTesting(0);
    }
    static int Count(const std::string& text) {
        int n = 0;
        for (const auto& m : Messages())
            n += m.find(text) != std::string::npos;
        return n;
    }
};

// A flat 32-bit colour draw: the kind of key the generator covers today.
GSScanlineSelector GeneratedKey() {
    GSScanlineSelector s;
    s.fpsm = 0, s.ztst = 1, s.atst = 1, s.tfx = 4, s.fwrite = 1, s.prim = GS_TRIANGLE_CLASS;
    s.aba = s.abb = s.abc = s.abd = 3;
    return s;
}

TEST_F(JitMaps, RecordsPerDrawAndSharedSetup) {
    GSDrawScanline drawer;
    GSRasterizerData data;
    GSScanlineSelector s = GeneratedKey();
    s.aa1 = 1;
    s.zw = 1;
    data.global.selector = s;
    ASSERT_TRUE(drawer.SetupDraw(data));
    EXPECT_EQ(drawer.DrawScanlineMap().Entries().size(), 2u);
    EXPECT_EQ(drawer.SetupPrimMap().Entries().size(), 1u);
    const GSScanlineSelector edge(GSScanlineSelector::EdgeKey(s.key));
    EXPECT_EQ(edge.zw, 0u);
    EXPECT_EQ(edge.edge, 1u);
    EXPECT_TRUE(drawer.DrawScanlineMap().Entries().count(edge.key));
    EXPECT_NE(data.global.drawEdge, nullptr);

    // Selectors differing only in the alpha test share the set-up function.
    GSDrawScanline other;
    GSRasterizerData a, b;
    a.global.selector = GeneratedKey();
    b.global.selector = GeneratedKey();
    b.global.selector.atst = 5;
    ASSERT_TRUE(other.SetupDraw(a));
    ASSERT_TRUE(other.SetupDraw(b));
    EXPECT_EQ(a.global.setupPrim, b.global.setupPrim);
    EXPECT_EQ(other.DrawScanlineMap().Entries().size(), 2u);
    EXPECT_EQ(other.SetupPrimMap().Entries().size(), 1u);
}

TEST_F(JitMaps, ResetGeneratesAgainAtTheReserveBase) {
    GSDrawScanline drawer;
    GSRasterizerData data;
    data.global.selector = GeneratedKey();
    ASSERT_TRUE(drawer.SetupDraw(data));
    ASSERT_EQ(reinterpret_cast<u8*>(data.global.drawScanline), GSCodeReserve::s_memory_base);
    GSRasterizerData other;
    other.global.selector = GeneratedKey();
    other.global.selector.iip = 1;
    ASSERT_TRUE(drawer.SetupDraw(other));
    EXPECT_GT(GSCodeReserve::GetMemoryUsed(), 0u);

    drawer.ResetCodeCache();
    EXPECT_EQ(Count("GS Software JIT cache overflow, resetting."), 1);
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 0u);
    EXPECT_TRUE(drawer.DrawScanlineMap().Entries().empty());
    GSRasterizerData again;
    again.global.selector = other.global.selector;
    ASSERT_TRUE(drawer.SetupDraw(again));
    EXPECT_EQ(reinterpret_cast<u8*>(again.global.drawScanline), GSCodeReserve::s_memory_base);
}

// A Gouraud triangle: drawn with the reference functions, with the rig's own (generated) ones, or
// set up afresh by a single rasterizer after `before` ran.
std::vector<u8> DrawTriangle(swtest::Rig& rig, bool reference, isa_native::GSSingleRasterizer* single = nullptr,
                             const std::function<void()>& before = {}) {
    swtest::DrawSpec d;
    d.vertices = {swtest::Vtx(2, 1, 0, 0xFF2080C0), swtest::Vtx(60, 5, 0, 0x80FF4010), swtest::Vtx(20, 40, 0, 0x40102030)};
    d.indices = {0, 1, 2};
    rig.Clear();
    auto data = rig.Make(d, [](GSScanlineSelector& s) { s.iip = 1; });
    if (reference) {
        data->global.drawScanline = static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline);
        data->global.setupPrim = &GSDrawScanline::CSetupPrim;
    }
    if (before)
        before();
    if (single) {
        data->global.drawScanline = nullptr;
        single->Draw(*data);
    } else {
        rig.Draw(*data);
    }
    return rig.Snapshot();
}

TEST_F(JitMaps, FullReserveIsResetOnceAndDrawsTheSamePicture) {
    swtest::Rig rig;
    const std::vector<u8> expected = DrawTriangle(rig, true);
    isa_native::GSSingleRasterizer single;
    // Room for one more slot only: the scanline function takes it, the set-up function finds none.
    const std::vector<u8> got = DrawTriangle(rig, false, &single, [] {
        const size_t rest = GSCodeReserve::kAreaSize - GSCodeReserve::GetMemoryUsed();
        ASSERT_NE(GSCodeReserve::ReserveMemory(rest), nullptr);
        GSCodeReserve::CommitMemory(rest - GSDrawScanline::kCodeSlotSize - 100);
    });
    EXPECT_EQ(Count("GS Software JIT cache overflow, resetting."), 1);
    EXPECT_TRUE(got == expected);
}

// A key whose code would overflow its slot must not throw out of the library: the map keeps the
// reference functions for it, says so once, and the draw comes out as the reference draws it.
TEST_F(JitMaps, CodeThatDoesNotFitItsSlotFallsBackToTheReference) {
    GSDrawScanline::SetCodeSlotSizeForTesting(24);
    GSDrawScanline drawer;
    GSRasterizerData data;
    GSScanlineSelector s = GeneratedKey();
    s.iip = 1;
    data.global.selector = s;
    bool ok = false;
    EXPECT_NO_THROW(ok = drawer.SetupDraw(data));
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.global.drawScanline, static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline));
    EXPECT_EQ(data.global.setupPrim, &GSDrawScanline::CSetupPrim);
    GSRasterizerData again;
    again.global.selector = s;
    ASSERT_TRUE(drawer.SetupDraw(again));
    EXPECT_EQ(Count("GSDrawScanline: no code for key"), 1);
    EXPECT_EQ(Count("GSSetupPrim: no code for key"), 1);
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 0u);

    swtest::Rig rig;
    const std::vector<u8> expected = DrawTriangle(rig, true);
    EXPECT_TRUE(DrawTriangle(rig, false) == expected);
}

// No executable memory could be had: every key draws with the reference functions rather than
// nothing.
TEST_F(JitMaps, WithoutExecutableMemoryTheReferenceDraws) {
    GSDrawScanline drawer;
    u8* const base = GSCodeReserve::s_memory_base;
    GSCodeReserve::s_memory_base = GSCodeReserve::s_memory_ptr = nullptr;
    GSRasterizerData data;
    data.global.selector = GeneratedKey();
    const bool ok = drawer.SetupDraw(data);
    GSCodeReserve::ResetMemory();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(data.global.drawScanline, static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline));
    EXPECT_EQ(data.global.setupPrim, &GSDrawScanline::CSetupPrim);
}

TEST_F(JitMaps, StatisticsGoToTheLatestLookupAndPrintSortedRows) {
    GSDrawScanline drawer;
    GSRasterizerData data;
    data.global.selector = GeneratedKey();
    ASSERT_TRUE(drawer.SetupDraw(data));
    drawer.UpdateDrawStats(7, 1000, 300, 400, 3);
    drawer.UpdateDrawStats(7, 1000, 100, 100, 1);
    drawer.UpdateDrawStats(8, 500, 50, 100, 1);
    const auto* r = drawer.DrawScanlineMap().Active();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frames, 2u);
    EXPECT_EQ(r->prims, 5u);
    EXPECT_EQ(r->ticks, 2500u);
    EXPECT_EQ(r->actual, 450u);
    EXPECT_EQ(r->total, 600u);
    zvtest::FdCapture out(1, false);
    drawer.PrintStats();
    const std::string text = out.take();
    EXPECT_NE(text.find("GS stats\n"), std::string::npos);
    char key[64];
    std::snprintf(key, sizeof(key), "%016lx | %6lu | %5lu |", static_cast<unsigned long>(GeneratedKey().key), 2ul, 2ul);
    EXPECT_NE(text.find(key), std::string::npos) << text;
    EXPECT_NE(text.find("25.00%\n"), std::string::npos) << text;
}

TEST_F(JitMaps, NoDrawsPrintOnlyTheHeaderAndNoCodeMeansNoMessage) {
    {
        GSDrawScanline drawer;
        zvtest::FdCapture out(1, false);
        drawer.PrintStats();
        const std::string text = out.take();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    }
    EXPECT_EQ(Count("SW JIT generated"), 0);
    {
        GSDrawScanline drawer;
        GSRasterizerData data;
        data.global.selector = GeneratedKey();
        ASSERT_TRUE(drawer.SetupDraw(data));
    }
    EXPECT_EQ(Count("SW JIT generated"), 1);
}

// The override file, read once per process: each case runs in a child.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(JitOverrideFileChild, DISABLED_Run) {
    const char* mode = std::getenv("JIT_OVERRIDE_CASE");
    ASSERT_NE(mode, nullptr);
    GSDrawScanline drawer;
    GSScanlineSelector a = GeneratedKey(), b = GeneratedKey();
    b.iip = 1;
    GSRasterizerData da, db;
    da.global.selector = b;  // larger key first: the file is still written in key order
    db.global.selector = a;
    ASSERT_TRUE(drawer.SetupDraw(da));
    ASSERT_TRUE(drawer.SetupDraw(db));
    if (std::string(mode) == "forced") {
        // b was listed as "Y": its function only jumps to the reference, with a 32-bit
        // displacement when the reference is within reach, else through rax.
        const u8* code = reinterpret_cast<const u8*>(da.global.drawScanline);
        const auto target = reinterpret_cast<intptr_t>(static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline));
        const intptr_t distance = target - reinterpret_cast<intptr_t>(code + 5);
        const bool near = distance > INT32_MIN / 2 && distance < INT32_MAX / 2;
        const size_t size = drawer.DrawScanlineMap().Sizes().at(b.key);
        if (near) {
            EXPECT_EQ(code[0], 0xE9);
            EXPECT_EQ(size, 5u);
        } else {
            EXPECT_EQ(code[0], 0x48);  // mov rax, imm64; jmp rax
            EXPECT_EQ(size, 12u);
            intptr_t embedded;
            std::memcpy(&embedded, code + 2, 8);
            EXPECT_EQ(embedded, target);
        }
        EXPECT_NE(db.global.drawScanline, da.global.drawScanline);
        swtest::Rig rig;
        const std::vector<u8> expected = DrawTriangle(rig, true);
        EXPECT_TRUE(DrawTriangle(rig, false) == expected);
    }
}

TEST(JitOverrideFile, MissingFileIsWrittenInKeyOrderAndYesForcesTheReference) {
    zvtest::TempDir dir;
    const auto path = dir.path() / "c_draw.txt";
    auto r = child_process::runThisTestBinary("JitOverrideFileChild.DISABLED_Run",
                                              {"USE_C_DRAW_SCANLINE=" + path.string(), "JIT_OVERRIDE_CASE=new",
                                               "GTEST_ALSO_RUN_DISABLED_TESTS=1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    GSScanlineSelector a = GeneratedKey(), b = GeneratedKey();
    b.iip = 1;
    char expected[4096];
    std::snprintf(expected, sizeof(expected), "%016lX N %s\n%016lX N %s\n", static_cast<unsigned long>(a.key),
                  a.ToString().c_str(), static_cast<unsigned long>(b.key), b.ToString().c_str());
    EXPECT_EQ(ReadFile(path), expected);

    // Forcing b: the developer's edit, with a lower-case answer and a line that means nothing.
    {
        std::ofstream f(path);
        f << std::hex << "0x" << b.key << " y\nnonsense\n";
    }
    r = child_process::runThisTestBinary("JitOverrideFileChild.DISABLED_Run",
                                         {"USE_C_DRAW_SCANLINE=" + path.string(), "JIT_OVERRIDE_CASE=forced",
                                          "GTEST_ALSO_RUN_DISABLED_TESTS=1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::snprintf(expected, sizeof(expected), "%016lX N %s\n%016lX Y %s\n", static_cast<unsigned long>(a.key),
                  a.ToString().c_str(), static_cast<unsigned long>(b.key), b.ToString().c_str());
    EXPECT_EQ(ReadFile(path), expected);
}

}  // namespace
