// The read-circuit model: what the per-frame update makes of the display registers, for the register
// sets games use (interlaced frames and fields, alternating fields, wrapped frame buffers, two
// circuits on one buffer) and for the ones that should not break it (both circuits off, a mode the
// tables do not know, a circuit turned off by zeroing its registers).
#include "GS/GSLocalMemory.h"
#include "GS/GSPCRTC.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"
#include "tests/testkit/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

std::ostream& operator<<(std::ostream& os, const GSVector4i& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.z << ", " << r.w << ")";
}
static bool operator==(const GSVector2i& a, const GSVector2i& b) { return a.x == b.x && a.y == b.y; }
std::ostream& operator<<(std::ostream& os, const GSVector2i& v) { return os << "(" << v.x << ", " << v.y << ")"; }

namespace {

constexpr int kFlagAlign = 4, kFlagApplyOffsets = 6, kFlagOverscan = 7;

u64 Display(u64 dx, u64 dy, u64 magh, u64 magv, u64 dw, u64 dh) {
    return dx | dy << 12 | magh << 23 | magv << 27 | dw << 32 | dh << 44;
}
u64 Dispfb(u64 fbp, u64 fbw, u64 psm, u64 dbx, u64 dby) { return fbp | fbw << 9 | psm << 15 | dbx << 32 | dby << 43; }

// One 640-pixel-wide NTSC picture at the visible area's top-left, four clocks a pixel, 448 lines.
const u64 kNtscFrame = Display(642, 50, 3, 0, 2559, 447);
// The same for one 224-line field each vertical sync.
const u64 kNtscField = Display(642, 25, 3, 0, 2559, 223);

struct Registers {
    GSVideoMode mode = GSVideoMode::NTSC;
    u64 pmode = 1;
    u64 smode2 = 1;  // INT
    bool alternating = false;
    u64 display1 = kNtscFrame, dispfb1 = Dispfb(0, 10, 0, 0, 0);
    u64 display2 = 0, dispfb2 = 0;
};

// The update the vertical sync runs, in its order.
void Frame(GSPCRTCRegs& m, const Registers& r, bool masked = false) {
    m.SetVideoMode(r.mode);
    m.EnableDisplays(GSRegPMODE(r.pmode), GSRegSMODE2(r.smode2), r.alternating);
    m.SetRects(0, GSRegDISPLAY(r.display1), GSRegDISPFB(r.dispfb1));
    m.SetRects(1, GSRegDISPLAY(r.display2), GSRegDISPFB(r.dispfb2));
    m.CheckSameSource();
    m.CalculateDisplayOffset(masked);
    m.CalculateFramebufferOffset(masked, GSRegDISPFB(r.dispfb1), GSRegDISPFB(r.dispfb2));
}

class PcrtcTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = GSConfig; }
    void TearDown() override {
        GSConfig = m_saved;
        GSPCRTCRegs::SetHardwareRendererForTesting(-1);
    }
    GSOptions m_saved;
};

struct Case {
    const char* name;
    Registers regs;
    bool align = true;
    bool apply_offsets = false;
    u8 deinterlace = 0;
    GSVector4i source1, screen1, source2, screen2;
    GSVector2i resolution;
    bool wrap;
    GSVector2i nearest;
    GSVector2i size1;           // GetFramebufferSize(0)
    GSVector2i size_both_sw;    // GetFramebufferSize(-1), software renderer
    GSVector2i size_both_hw;    // GetFramebufferSize(-1), hardware renderer
};

Registers With(void (*edit)(Registers&)) {
    Registers r;
    edit(r);
    return r;
}

TEST_F(PcrtcTest, DisplayRegistersGiveTheRectanglesSizesAndResolution) {
    const Registers frame;
    const Registers field_frame = With([](Registers& r) { r.smode2 = 3; });  // INT, FFMD
    const Registers alternating = With([](Registers& r) {
        r.smode2 = 0;
        r.alternating = true;
        r.display1 = kNtscField;
    });
    const Registers dbx2000 = With([](Registers& r) { r.dispfb1 = Dispfb(0, 10, 0, 2000, 0); });
    const Registers dbx1408 = With([](Registers& r) { r.dispfb1 = Dispfb(0, 10, 0, 1408, 0); });
    const Registers one_buffer = With([](Registers& r) {
        r.pmode = 3;
        r.display2 = kNtscFrame;
        r.dispfb2 = Dispfb(0, 10, 0, 1, 0);
    });
    const Registers both_off = With([](Registers& r) { r.pmode = 0; });
    const Registers unknown = With([](Registers& r) { r.mode = GSVideoMode::Unknown; });
    const GSVector4i none;

    const GSVector4i full(0, 0, 640, 448);
    const Case cases[] = {
        {"NTSC interlaced, frame mode", frame, true, false, 0, full, full, none, none, {640, 448}, false, {0, 0},
         {640, 448}, {640, 448}, {640, 448}},
        {"NTSC interlaced, field mode", field_frame, true, false, 0, {0, 0, 640, 224}, full, none, none,
         {640, 448}, false, {0, 0}, {640, 224}, {640, 224}, {640, 224}},
        {"fields alternate without SMODE2.INT", alternating, true, false, 0, {0, 0, 640, 224}, full, none, none,
         {640, 448}, false, {0, 0}, {640, 224}, {640, 224}, {640, 224}},
        {"fields alternate, deinterlacing off", alternating, true, false, 1, {0, 0, 640, 224}, {0, 0, 640, 224},
         none, none, {640, 224}, false, {0, 0}, {640, 224}, {640, 224}, {640, 224}},
        {"DBX 2000 wraps to -48", dbx2000, true, false, 0, {-48, 0, 592, 448}, full, none, none, {640, 448},
         false, {0, 0}, {592, 448}, {592, 448}, {592, 448}},
        {"DBX 1408 reaches 2048 without wrapping", dbx1408, true, false, 0, {1408, 0, 2048, 448}, full, none,
         none, {640, 448}, true, {0, 0}, {640, 448}, {640, 448}, {1408, 448}},
        {"one buffer, DBX 0 and 1, aligned", one_buffer, true, false, 0, full, full, full, full, {640, 448},
         false, {1, 1}, {640, 448}, {640, 448}, {640, 448}},
        {"one buffer, DBX 0 and 1, not aligned", one_buffer, false, false, 0, full, full, {1, 0, 641, 448}, full,
         {640, 448}, false, {1, 1}, {640, 448}, {641, 448}, {642, 448}},
        {"both circuits off", both_off, true, false, 0, full, {0, -50, 640, 398}, none, {0, -50, 0, -50},
         {640, 448}, false, {1, 1}, {640, 448}, {640, 448}, {640, 448}},
        // No table row: NTSC's timings, not interlaced (the mode is not analogue), two clocks a pixel.
        {"unknown video mode", unknown, true, false, 0, full, full, none, none, {640, 224}, false, {0, 0},
         {640, 448}, {640, 448}, {640, 448}},
        {"unknown video mode, display offsets applied", unknown, true, true, 0, full, {0, 25, 1280, 473}, none,
         {-321, -25, -321, -25}, {640, 224}, false, {0, 0}, {640, 423}, {640, 448}, {640, 448}},
    };
    GSLocalMemory mem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GSConfig.SetFlag(kFlagAlign, c.align);
        GSConfig.SetFlag(kFlagApplyOffsets, c.apply_offsets);
        GSConfig.InterlaceMode = c.deinterlace;
        GSPCRTCRegs m;
        Frame(m, c.regs);
        EXPECT_EQ(m.circuits[0].source_rect, c.source1);
        EXPECT_EQ(m.circuits[0].screen_rect, c.screen1);
        EXPECT_EQ(m.circuits[1].source_rect, c.source2);
        EXPECT_EQ(m.circuits[1].screen_rect, c.screen2);
        EXPECT_EQ(m.GetResolution(), c.resolution);
        EXPECT_EQ(m.FrameWrap(), c.wrap);
        EXPECT_EQ(m.NearestToZeroOffset(), c.nearest);
        EXPECT_EQ(m.GetFramebufferSize(0), c.size1);
        GSPCRTCRegs::SetHardwareRendererForTesting(0);
        EXPECT_EQ(m.GetFramebufferSize(-1), c.size_both_sw);
        GSPCRTCRegs::SetHardwareRendererForTesting(1);
        EXPECT_EQ(m.GetFramebufferSize(-1), c.size_both_hw);
    }
}

// With overscan the visible area starts earlier: a picture 16 lines above NTSC's usual top is at the
// top of the overscan area, and placed absolutely a circuit lands inside the larger nominal picture.
TEST_F(PcrtcTest, OverscanMovesTheOriginAndTheNominalSize) {
    struct {
        bool overscan, apply_offsets;
        u64 dy;
        GSVector4i screen1;
        GSVector2i resolution;
    } const cases[] = {
        {false, false, 34, {0, -16, 640, 432}, {640, 448}},
        {true, false, 34, {0, 0, 640, 448}, {640, 448}},
        {false, true, 50, {0, 0, 640, 448}, {640, 448}},
        {true, true, 50, {36, 16, 676, 464}, {711, 480}},
    };
    for (const auto& c : cases) {
        GSConfig.SetFlag(kFlagOverscan, c.overscan);
        GSConfig.SetFlag(kFlagApplyOffsets, c.apply_offsets);
        Registers r;
        r.display1 = Display(642, c.dy, 3, 0, 2559, 447);
        GSPCRTCRegs m;
        Frame(m, r);
        EXPECT_EQ(m.circuits[0].screen_rect, c.screen1) << "overscan " << c.overscan << " offsets " << c.apply_offsets;
        EXPECT_EQ(m.GetResolution(), c.resolution) << "overscan " << c.overscan << " offsets " << c.apply_offsets;
    }
}

TEST_F(PcrtcTest, BitDepthFollowsTheFirstEnabledCircuit) {
    GSLocalMemory mem;
    struct {
        u64 pmode;
        int expected;
    } const cases[] = {{0, 32}, {1, 32}, {2, 16}, {3, 32}};
    for (const auto& c : cases) {
        Registers r;
        r.pmode = c.pmode;
        r.dispfb1 = Dispfb(0, 10, 0, 0, 0);  // PSMCT32
        r.display2 = kNtscFrame;
        r.dispfb2 = Dispfb(0, 10, 2, 0, 0);  // PSMCT16
        GSPCRTCRegs m;
        Frame(m, r);
        EXPECT_EQ(m.GetFramebufferBitDepth(), c.expected) << "PMODE " << c.pmode;
    }
}

TEST_F(PcrtcTest, ModelStartsAllZero) {
    GSPCRTCRegs m;
    EXPECT_EQ(m.mode_row, 0);
    EXPECT_EQ(m.interlaced, 0);
    EXPECT_EQ(m.ffmd, 0);
    EXPECT_FALSE(m.shared_source);
    EXPECT_FALSE(m.field_alternates);
    for (const GSPCRTCRegs::ReadCircuit& rc : m.circuits) {
        EXPECT_FALSE(rc.enabled);
        EXPECT_EQ(rc.last_dispfb, 0u);
        EXPECT_EQ(rc.screen_rect, GSVector4i());
        EXPECT_EQ(rc.source_rect, GSVector4i());
        EXPECT_EQ(rc.zoom, (GSVector2i{0, 0}));
    }
}

// A game that turns circuit 2 off by zeroing its registers must see the same answers on every later
// frame: the per-frame offsets are added to the rectangles again each time.
TEST_F(PcrtcTest, CircuitTurnedOffByItsRegistersStaysPut) {
    Registers on;
    on.pmode = 3;
    on.display2 = kNtscFrame;
    on.dispfb2 = Dispfb(40, 10, 0, 0, 100);
    Registers off = on;
    off.pmode = 1;
    off.display2 = 0;
    off.dispfb2 = 0;
    GSPCRTCRegs m;
    Frame(m, on);
    Frame(m, off);
    EXPECT_FALSE(m.circuits[1].enabled);
    const GSVector4i first = m.GetFramebufferRect(-1);
    const GSVector2i size = m.GetFramebufferSize(-1);
    for (int frame = 0; frame < 40; frame++) Frame(m, off);
    EXPECT_EQ(m.GetFramebufferRect(-1), first);
    EXPECT_EQ(m.GetFramebufferSize(-1), size);
    EXPECT_FALSE(m.FrameWrap());
}

TEST_F(PcrtcTest, ResetRunsTheFirstStepsFromTheRegisterBlock) {
    GSPrivRegSet regs{};
    regs.PMODE = 1;
    regs.SMODE2 = 3;
    regs.DISPLAY1 = kNtscFrame;
    regs.DISPFB1 = Dispfb(0, 10, 0, 0, 0);
    GSPCRTCRegs m;
    m.Reset(GSVideoMode::NTSC, false, regs);
    EXPECT_EQ(m.mode_row, 0);
    EXPECT_TRUE(m.circuits[0].enabled);
    EXPECT_FALSE(m.circuits[1].enabled);
    EXPECT_EQ(m.circuits[0].source_rect, (GSVector4i{0, 0, 640, 224}));
    EXPECT_EQ(m.circuits[0].crt_position, (GSVector2i{642, 50}));
}

// Two circuits within three lines of each other are drawn as one when alignment is on and the scan
// mask is not in use; otherwise the lower one keeps its place.
TEST_F(PcrtcTest, CircuitsFewLinesApartSnapUnlessMaskedOrNotAligned) {
    struct {
        bool align, masked;
        int y2;
    } const cases[] = {{true, false, 0}, {true, true, 2}, {false, false, 2}};
    for (const auto& c : cases) {
        GSConfig.SetFlag(kFlagAlign, c.align);
        Registers r;
        r.pmode = 3;
        r.display2 = Display(642, 52, 3, 0, 2559, 447);
        r.dispfb2 = Dispfb(70, 10, 0, 0, 0);
        GSPCRTCRegs m;
        Frame(m, r, c.masked);
        EXPECT_EQ(m.circuits[1].screen_rect.y - m.circuits[0].screen_rect.y, c.y2)
            << "align " << c.align << " masked " << c.masked;
    }
}

// The software renderer reads from the page that holds the rectangle's corner.
TEST_F(PcrtcTest, RemovingTheOffsetRebasesToThePage) {
    GSLocalMemory mem;
    GSPCRTCRegs::SetHardwareRendererForTesting(0);
    Registers r;
    r.dispfb1 = Dispfb(0, 10, 0, 100, 40);
    GSPCRTCRegs m;
    Frame(m, r);
    EXPECT_EQ(m.circuits[0].source_rect, (GSVector4i{100, 40, 740, 488}));
    m.RemoveFramebufferOffset(0);  // PSMCT32 pages are 64 x 32
    EXPECT_EQ(m.circuits[0].source_rect, (GSVector4i{36, 8, 676, 456}));

    GSPCRTCRegs::SetHardwareRendererForTesting(1);
    // Two clocks a pixel: the circuit reads 640 pixels and shows 320, so it can read past x 2047
    // without its origin wrapping.
    r.display1 = Display(642, 50, 1, 0, 1279, 447);
    r.dispfb1 = Dispfb(0, 10, 0, 1700, 0);
    GSPCRTCRegs h;
    Frame(h, r);
    ASSERT_EQ(h.circuits[0].source_rect, (GSVector4i{1700, 0, 2340, 448}));
    h.RemoveFramebufferOffset(0);
    EXPECT_EQ(h.circuits[0].source_rect, (GSVector4i{0, 0, 292, 448}));
    EXPECT_EQ(h.circuits[0].screen_rect, (GSVector4i{348, 0, 668, 448}));
}

// The warning about a mode without timings comes once, however many frames use it. The switch that
// makes it once per process is only testable in a fresh one.
TEST_F(PcrtcTest, UnknownModeIsReportedOnce) {
    if (std::getenv("KIVO_PCRTC_UNKNOWN_CHILD")) {
        static int lines = 0;
        Log::SetHostOutputLevel(LOGLEVEL_WARNING, [](LOGLEVEL, ConsoleColors, std::string_view m) {
            if (m.find("video mode") != std::string_view::npos)
                lines++;
        });
        Registers r;
        r.mode = GSVideoMode::Unknown;
        GSPCRTCRegs m;
        for (int frame = 0; frame < 5; frame++) {
            Frame(m, r);
            m.GetResolution();
            m.GetFramebufferSize(0);
        }
        Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr);
        std::printf("unknown-mode lines: %d\n", lines);
        return;
    }
    const child_process::Result res = child_process::runThisTestBinary("PcrtcTest.UnknownModeIsReportedOnce",
                                                                       {"KIVO_PCRTC_UNKNOWN_CHILD=1"});
    EXPECT_EQ(res.exitCode, 0) << res.output;
    EXPECT_NE(res.output.find("unknown-mode lines: 1\n"), std::string::npos) << res.output;
}

}  // namespace
