// Presented frames against golden pictures that Pillow draws from the same scene description
// (tests/gs_raster/golden_scene.py): flat and blended sprites on PSMCT32 and PSMCT16 frames, and a
// frame merged with the background colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/gs/gs_rig.h"
#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

namespace fs = std::filesystem;

// Corners are in pixels, x1 and y1 exclusive: 0,0 to 640,448 covers the whole frame. The low byte
// of rgba is red, the high byte alpha.
struct Rect {
    int x0, y0, x1, y1;
    uint32_t rgba;
    bool blend;
};

struct GoldenCase {
    const char* name;
    uint8_t psm;
    // Goes only into the JSON; the rig is not painted with it.
    uint32_t background;
    std::vector<Rect> sprites;
    int alp;  // -1: one circuit; else merged over BGCOLOR with this ALP
    uint32_t bg;
};

// Writes the low n bytes as a JSON array, lowest first: 0xFF2040E0 with n = 4 gives
// [224,64,32,255], and n = 3 leaves out alpha.
std::string channels(uint32_t c, int n) {
    std::ostringstream o;
    o << "[";
    for (int i = 0; i < n; ++i) o << (i ? "," : "") << ((c >> (8 * i)) & 0xFF);
    o << "]";
    return o.str();
}

TEST(GsGolden, PresentedFramesMatchPillowDrawings) {
    // Order matters, since a blended sprite reads what earlier ones left. The first sets the whole
    // frame to 0.
    const std::vector<Rect> scene = {
        {0, 0, 640, 448, 0, false},         {16, 16, 300, 200, 0xFF2040E0, false}, {200, 100, 500, 300, 0x80FF8000, true},
        {50, 250, 620, 430, 0xFF10C060, false}, {100, 50, 600, 400, 0xC0408020, true}, {300, 300, 330, 310, 0x20FFFFFF, true},
    };
    const GoldenCase cases[] = {
        {"ct32", 0x00, 0, scene, -1, 0},
        {"ct16", 0x02, 0, scene, -1, 0},
        {"merge", 0x00, 0, scene, 0x60, 0x00806040},
    };
    const fs::path dir = fs::path(KIVO_BINARY_DIR) / "gs_raster_golden";
    fs::create_directories(dir);
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        GSDrawState st = baseState();
        st.ctx.frame.PSM = c.psm;
        std::ostringstream json;
        // The int conversion matters: a uint8_t would be streamed as a character, not a number.
        json << "{\"psm\":" << int{c.psm} << ",\"background\":" << channels(c.background, 3) << ",\"sprites\":[";
        bool first = true;
        for (const Rect& r : c.sprites) {
            GSDrawState s = st;
            s.prim.ABE = r.blend;
            // A=Cs, B=Cd, C=As, D=Cd, so ((Cs - Cd) * As >> 7) + Cd. It is set for every sprite
            // but takes effect only where ABE is on.
            s.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
            rig.backend->Submit(sprite(s, static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
                                       static_cast<float>(r.y1), r.rgba));
            json << (first ? "" : ",") << "{\"rect\":[" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1
                 << "],\"rgba\":" << channels(r.rgba, 4) << ",\"blend\":" << (r.blend ? "true" : "false") << "}";
            first = false;
        }
        json << "],\"merge\":";
        GSPresentationRequest req{};
        req.PMODE = 1;
        // A buffer width of 10 units of 64 pixels gives 640.
        req.DISPFB1 = 10ull << 9 | uint64_t{c.psm} << 15;
        // Width and height are stored minus one and the horizontal magnification is 3 + 1, so
        // (2559 + 1) / 4 = 640 pixels by 448 lines, as asserted below.
        req.DISPLAY1 = 2559ull << 32 | 447ull << 44 | 3ull << 23;
        // Bit 5 of PMODE makes the merge weigh by the constant ALP instead of the pixel's own
        // alpha.
        if (c.alp >= 0) {
            // Circuit 2 enabled too, so the merge runs; SLBG takes the background colour instead of it.
            req.PMODE = 3 | 1 << 5 | 1 << 7 | uint64_t(c.alp) << 8;
            req.DISPFB2 = req.DISPFB1;
            req.DISPLAY2 = req.DISPLAY1;
            req.BGCOLOR = c.bg;
            json << "{\"alp\":" << c.alp << ",\"bg\":" << channels(c.bg, 3) << "}";
        } else {
            json << "null";
        }
        json << "}";
        const GSPresentedFrame frame = rig.backend->Present(req);
        ASSERT_EQ(frame.width, 640u);
        ASSERT_EQ(frame.height, 448u);
        const fs::path scenePath = dir / (std::string(c.name) + ".json");
        const fs::path framePath = dir / (std::string(c.name) + ".rgba");
        // Both streams are temporaries, closed at the end of their statement, so the files are
        // complete before the script opens them.
        std::ofstream(scenePath) << json.str();
        std::ofstream(framePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
        // With stderr folded into the output, a Python error shows up in the failed comparison.
        EXPECT_EQ(gs_test::runCommand("/usr/bin/python3 " + std::string(KIVO_SOURCE_DIR) +
                                      "/tests/gs_raster/golden_scene.py " + scenePath.string() + " " +
                                      framePath.string() + " " + (dir / (std::string(c.name) + ".png")).string() +
                                      " 2>&1"),
                  "match\n");
    }
}

}  // namespace
