// Buffers the display shows before any draw made them: the hardware renderer makes their targets from
// GS memory at the vsync. Such a target holds nothing newer than memory, so whatever a later draw or
// move does with it must leave GS memory as the console leaves it: a draw that finds the shown
// buffer around its own frame (texture_inside_rt) blends over the words memory held, and a move of
// 32-bit words out of a buffer shown as 16-bit pixels copies memory's words, not the 16-bit texels;
// a depth buffer inside its pages tests against the words memory holds there, laid out as depth.
// Each scene is fed as a game feeds the GS, with the display registers of every vsync, written as a
// raw capture and replayed by kivo_zorvex_replay --check on both renderers, the hardware renderer at
// internal resolutions 1 and 2, with the validation layer loaded.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace shownbuffer {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

constexpr u32 CT24 = 0x01;
// A double buffer of 640 x 448 32-bit pixels: page 0 and the 140 pages after it.
constexpr u32 kFront = 0, kBack = 140;

// A scene whose vsyncs each carry the display registers they show with.
struct ShownScene {
    std::vector<u8> start_memory;
    // A packet, or (when `packet` is empty) a vsync showing with `regs`.
    struct Step {
        std::vector<u8> packet;
        std::vector<u8> regs;
    };
    std::vector<Step> steps;
    void Add(const Gif& g) { steps.push_back({g.bytes, {}}); }
    // Shown fbw columns wide, stretched to the display's 2,560 clocks (fbw 8 five times, 5 eight).
    void Show(u32 fbp, u32 psm, u32 fbw = kFbw) {
        std::vector<u8> block = DisplayRegisters(fbp);
        const u64 dispfb = u64{fbp} | u64{fbw} << 9 | u64{psm} << 15;
        const u64 magh = fbw == 10 ? 3 : fbw == 8 ? 4 : 7;
        const u64 display = u64{2559} << 32 | u64{447} << 44 | magh << 23;
        std::memcpy(&block[0x70], &dispfb, 8);
        std::memcpy(&block[0x80], &display, 8);
        steps.push_back({{}, std::move(block)});
    }
};

// The capture: the upload scenes' header and start memory, then each step, a register block before
// every vsync.
fs::path WriteCapture(const ShownScene& s, const std::string& file) {
    Scene head;
    head.start_memory = s.start_memory;
    std::vector<u8> out = RawCapture(head);
    for (const ShownScene::Step& st : s.steps) {
        if (st.packet.empty()) {
            out.push_back(3);
            out.insert(out.end(), st.regs.begin(), st.regs.end());
            out.push_back(1);
            out.push_back(0);
            continue;
        }
        const u32 n = static_cast<u32>(st.packet.size());
        out.push_back(0);
        out.push_back(3);
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<u8>(n >> (8 * i)));
        out.insert(out.end(), st.packet.begin(), st.packet.end());
    }
    return replaycheck::WriteCaptureBytes(out, file);
}

// A copy inside GS memory of w x h pixels of psm from the top of the buffer at sbp to the one at dbp.
Gif LocalMove(u32 sbp, u32 dbp, u32 psm, int w, int h) {
    return std::move(Gif().ad({{reg::BITBLTBUF, u64{sbp} * 32 | (u64{kFbw} << 16) | (u64{psm} << 24) |
                                                    (u64{dbp} * 32 << 32) | (u64{kFbw} << 48) | (u64{psm} << 56)},
                               {reg::TRXPOS, 0},
                               {reg::TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
                               {reg::TRXDIR, 2}}));
}

// Flat sprites over rows [y0, y1) of the frame at fbp, each blended half over what is there.
void BlendInto(ShownScene& s, u32 fbp, u32 psm, int y0, int y1) {
    s.Add(FrameContext(psm, 512, Alpha(0, 1, 0, 1), fbp));
    for (int i = 0; i < 4; i++)
        s.Add(FlatSprite(i * 160, y0, i * 160 + 160, y1, 0x40FF8000u + static_cast<u32>(i) * 0x00102030u, true));
}

// Opaque sprites over all 448 rows of the 32-bit frame at fbp.
void DrawWhole(ShownScene& s, u32 fbp) {
    s.Add(FrameContext(CT32, 448, 0, fbp));
    for (int i = 0; i < 4; i++)
        s.Add(FlatSprite(i * 160, 0, i * 160 + 160, 448, 0x80306090u + static_cast<u32>(i) * 0x00201008u, false));
}

struct Row {
    const char* name;
    std::function<void(ShownScene&)> build;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// An upload of 128 rows that starts inside page 6 of the shown frame, so the display target is made
// while the upload's record is still there, then the shown frame at page 0, then a blend into the
// frame at `fbp`, which lies inside it.
void UploadShowBlend(ShownScene& s, u32 upload_psm, u32 fbp, u32 frame_psm, int y0, int y1) {
    s.start_memory = MidGameMemory(21);
    s.Add(Upload(200, kFbw, upload_psm, 0, 0, kWidth, 128, Picture(upload_psm, kWidth, 128, 22)));
    s.Show(kFront, CT32);
    BlendInto(s, fbp, frame_psm, y0, y1);
    s.Show(kFront, CT32);
}

constexpr u32 Z32 = 0x30, Z24 = 0x31, Z16 = 0x32;

// The shown frame made from memory (with an upload's record about), then, unless draw_psm is none
// (~0u), fourteen bands of colours drawn into its pages at page 100 in draw_psm, then a GEQUAL sprite
// into its own frame at page 300 against a depth buffer at page 120, inside those pages: the test
// reads memory's (or the bands') words as depth.
void DepthInsideShownFrame(ShownScene& s, u32 draw_psm, u32 zpsm) {
    using depthscene::Writes;
    using depthscene::XyzZ;
    s.start_memory = MidGameMemory(31);
    s.Add(Upload(200, kFbw, CT32, 0, 0, kWidth, 128, Picture(CT32, kWidth, 128, 32)));
    s.Show(kFront, CT32);
    if (draw_psm != ~0u) {
        s.Add(FrameContext(draw_psm, 224, 0, 100));
        for (int i = 0; i < 14; i++)
            s.Add(FlatSprite(0, i * 16, kWidth, i * 16 + 16, 0x80000000u + static_cast<u32>(i) * 0x00302F50u, i & 1));
    }
    const u32 z = zpsm == Z16 ? 0x5000 : 0x500000;
    s.Add(Writes({{reg::FRAME_1, Frame(300, kFbw, CT32)},
                  {reg::ZBUF_1, u64{120} | (u64{zpsm & 0xF} << 24)},
                  {reg::XYOFFSET_1, 0},
                  {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 63)},
                  {reg::TEST_1, u64{1} << 16 | u64{2} << 17},
                  {reg::PRIM, PrimSprite(false, false)},
                  {reg::RGBAQ, Rgbaq(0x80FFFFFF)},
                  {reg::XYZ2, XyzZ(0, 0, z)},
                  {reg::XYZ2, XyzZ(kWidth, 64, z)}}));
    s.Show(kFront, CT32);
}

const Row kRows[] = {
    {"Z32_OverShownMemory", [](ShownScene& s) { DepthInsideShownFrame(s, ~0u, Z32); }},
    {"Z24_OverShownMemory", [](ShownScene& s) { DepthInsideShownFrame(s, ~0u, Z24); }},
    {"Z32_OverDrawnCT32", [](ShownScene& s) { DepthInsideShownFrame(s, CT32, Z32); }},
    {"Z24_OverDrawnCT24", [](ShownScene& s) { DepthInsideShownFrame(s, CT24, Z24); }},
    {"Z16_OverDrawnCT16", [](ShownScene& s) { DepthInsideShownFrame(s, CT16, Z16); }},
    {"UploadCT32_BlendInsideAtPage100", [](ShownScene& s) { UploadShowBlend(s, CT32, 100, CT32, 32, 96); }},
    {"UploadCT24_BlendInsideAtPage100", [](ShownScene& s) { UploadShowBlend(s, CT24, 100, CT32, 32, 96); }},
    {"UploadCT32_BlendInsideAtPage70", [](ShownScene& s) { UploadShowBlend(s, CT32, 70, CT32, 0, 160); }},
    {"UploadCT32_BlendCT24InsideAtPage100", [](ShownScene& s) { UploadShowBlend(s, CT32, 100, CT24, 0, 64); }},
    // Shown as 16-bit pixels, then moved whole (or its top half) as 32-bit words to the other buffer,
    // which is shown.
    {"Shown16_MovedWholeAs32",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(23);
         s.Show(kBack, CT16);
         s.Show(kBack, CT16);
         s.Add(LocalMove(kBack, kFront, CT32, kWidth, 448));
         s.Show(kFront, CT32);
         s.Show(kBack, CT16);
     }},
    {"Shown16_MovedHalfAs32",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(24);
         s.Show(kBack, CT16);
         s.Add(LocalMove(kBack, kFront, CT32, kWidth, 224));
         s.Show(kFront, CT32);
     }},
    // A drawn 32-bit buffer moved whole over a buffer shown as 16-bit pixels.
    {"Drawn32_MovedOntoShown16",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(25);
         DrawWhole(s, kBack);
         s.Show(kFront, CT16);
         s.Add(LocalMove(kBack, kFront, CT32, kWidth, 448));
         s.Show(kFront, CT32);
     }},
    // A drawn buffer shown at another width, then drawn over and shown at its own width again: what
    // it drew before is in GS memory, and the later blend goes over it.
    {"Drawn10_ShownAt8_BlendedAt10",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(27);
         DrawWhole(s, kBack);
         s.Show(kBack, CT32);
         s.Show(kBack, CT32, 8);
         BlendInto(s, kBack, CT32, 100, 200);
         s.Show(kBack, CT32);
     }},
    {"Drawn10_ShownAt5_BlendedAt10",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(28);
         DrawWhole(s, kBack);
         s.Show(kBack, CT32, 5);
         BlendInto(s, kBack, CT32, 300, 448);
         s.Show(kBack, CT32, 5);
         s.Show(kBack, CT32);
     }},
    // Shown as 16-bit pixels, 24 and 32, then blended over as 32-bit pixels.
    {"Shown16Then24Then32_Blended",
     [](ShownScene& s) {
         s.start_memory = MidGameMemory(26);
         s.Show(kBack, CT16);
         s.Show(kBack, CT24);
         s.Show(kBack, CT32);
         BlendInto(s, kBack, CT32, 200, 300);
         s.Show(kBack, CT16);
     }},
};

class ShownBufferReplay : public ::testing::TestWithParam<Row> {};

TEST_P(ShownBufferReplay, GsMemoryIsWhatTheCpuRasterizerLeaves) {
    const Row& row = GetParam();
    ShownScene s;
    row.build(s);
    const fs::path capture = WriteCapture(s, std::string("shown_buffer_") + row.name);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    for (const char* options : {"blending=2", "blending=2;texture_inside_rt=1"})
        for (const char* scale : {"1", "2"})
            replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt(scale, options));
}

INSTANTIATE_TEST_SUITE_P(Scenes, ShownBufferReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace shownbuffer
