// Targets made over GS memory above internal resolution 1. Such a target is filled from memory first,
// and every device pixel of a GS pixel must then carry that pixel's word: what no draw wrote comes
// back as it was when GS memory is read back (at even and fractional scales the read-back's sample
// lands between two sub-pixels of a pixel), and a draw that samples the target with nearest
// filtering gets the texels that were uploaded. The pictures are checkerboards of one-pixel squares,
// where any mixing of neighbours shows. Each scene is fed as a game feeds the GS, written as a raw
// capture and replayed by kivo_zorvex_replay --check on the hardware renderer at several scales.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace upscalefill {
namespace {

using namespace uploadscene;

constexpr u32 Z32 = 0x30;
// The depth buffer in the pages right after a 640 x 448 32-bit frame.
constexpr u32 kZbp = 140;
// A 64 x 64 texture far above the frame's pages.
constexpr u32 kTexPage = 330;

// w x h pixels of psm (32- or 16-bit) alternating between words a and b like a checkerboard.
std::vector<u8> Checker(u32 psm, int w, int h, u32 a, u32 b) {
    const size_t bytes = psm == Z32 ? 4 : BytesPerPixel(psm);
    std::vector<u8> out(static_cast<size_t>(w) * static_cast<size_t>(h) * bytes);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const u32 v = ((x ^ y) & 1) ? a : b;
            for (size_t i = 0; i < bytes; i++)
                out[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * bytes + i] =
                    static_cast<u8>(v >> (8 * i));
        }
    return out;
}

// The checkerboard uploaded into rows [0, 448) of the 640-wide buffer at bp in bands of 32 rows.
void UploadChecker(Scene& s, u32 bp, u32 psm, u32 a, u32 b) {
    for (int y = 0; y < 448; y += 32)
        s.Add(Upload(bp, kFbw, psm, 0, y, kWidth, 32, Checker(psm, kWidth, 32, a, b)));
}

// A picture uploaded, then two opaque 8x8 sprites far apart over it: the target the first draw makes
// is filled from the picture, and the rectangle around both sprites is read back at the vsync.
Scene TwoSpritesOverAPicture(u32 psm) {
    Scene s;
    if (psm == CT32)
        UploadChecker(s, 0, CT32, 0x80400000, 0x00000000);
    else
        UploadChecker(s, 0, psm, 0xFC1F, 0x03E0);
    s.Add(FrameContext(psm, 448));
    s.Add(FlatSprite(100, 100, 108, 108, 0x80204060, false));
    s.Add(FlatSprite(300, 300, 308, 308, 0x80604020, false));
    s.Vsync();
    return s;
}

// The same with depth: uploaded depth words (24 significant bits, which the device's float depth
// holds exactly), then two depth-only sprites far apart writing depth.
Scene TwoDepthSpritesOverUploadedDepth() {
    Scene s;
    UploadChecker(s, kZbp * 32, Z32, 0x00ABCDEF, 0x00123456);
    s.Add(Gif().ad({{reg::FRAME_1, Frame(0, kFbw, CT32, 0xFFFFFFFF)},
                    {reg::ZBUF_1, u64{kZbp} | (u64{Z32 & 0xF} << 24)},
                    {reg::XYOFFSET_1, 0},
                    {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 447)},
                    {reg::TEST_1, u64{1} << 16 | u64{1} << 17}}));
    for (const int at : {100, 300})
        s.Add(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                        {reg::RGBAQ, Rgbaq(0x80402010)},
                        {reg::XYZ2, Xyz(at, at) | (u64{0x00654321} << 32)},
                        {reg::XYZ2, Xyz(at + 8, at + 8) | (u64{0x00654321} << 32)}}));
    s.Vsync();
    return s;
}

// A 64x64 texture uploaded, an 8x8 sprite drawn into it (so a target holds it, filled from the
// upload), then the texture drawn onto the frame with nearest filtering at twice its size.
Scene TargetFromUploadMagnified() {
    Scene s;
    s.Add(Upload(kTexPage * 32, 1, CT32, 0, 0, 64, 64, Checker(CT32, 64, 64, 0x80FF00FF, 0x0000FF00)));
    s.Add(Gif().ad({{reg::FRAME_1, Frame(kTexPage, 1, CT32)},
                    {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                    {reg::XYOFFSET_1, 0},
                    {reg::SCISSOR_1, Scissor(0, 63, 0, 63)},
                    {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                    {reg::ALPHA_1, 0},
                    {reg::COLCLAMP, 1}}));
    s.Add(FlatSprite(0, 0, 8, 8, 0x80204060, false));
    s.Add(FrameContext(CT32, 448));
    s.Add(Gif().ad({{reg::TEXFLUSH, 0},
                    {reg::TEX0_1, Tex0(kTexPage * 32, 1, CT32, 6, 6, 0)},
                    {reg::CLAMP_1, 1 | (1 << 2)},
                    {reg::TEX1_1, 0},
                    {reg::PRIM, PrimSprite(true, false)},
                    {reg::RGBAQ, Rgbaq(0x80808080)},
                    {reg::UV, Uv(0, 0)},
                    {reg::XYZ2, Xyz(100, 80)},
                    {reg::UV, Uv(64, 64)},
                    {reg::XYZ2, Xyz(228, 208)}}));
    s.Vsync();
    return s;
}

struct Row {
    const char* name;
    Scene (*make)();
    std::vector<const char*> scales;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Memory no draw wrote at every scale, fractional ones too. At 1 the software renderer draws the
// scene as well.
const std::vector<const char*> kEveryScale = {"1", "1.5", "2", "2.5", "3", "4"};

const Row kRows[] = {
    {"CT32_TwoSpritesOverAPicture", [] { return TwoSpritesOverAPicture(CT32); }, kEveryScale},
    {"CT16_TwoSpritesOverAPicture", [] { return TwoSpritesOverAPicture(CT16); }, kEveryScale},
    {"Z32_TwoDepthSpritesOverUploadedDepth", TwoDepthSpritesOverUploadedDepth, kEveryScale},
    // Not at 1.5: a device texel there can straddle two GS texels, and the device pixels the
    // read-back takes sample such texels (at 2.5 they happen not to).
    {"CT32_TargetFromUploadMagnified", TargetFromUploadMagnified, {"1", "2", "2.5", "3", "4"}},
};

std::vector<std::tuple<Row, const char*>> Cases() {
    std::vector<std::tuple<Row, const char*>> out;
    for (const Row& r : kRows)
        for (const char* scale : r.scales)
            out.emplace_back(r, scale);
    return out;
}

class UpscaleFill : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(UpscaleFill, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    Scene s = row.make();
    s.name = row.name;
    replaycheck::ExpectUpscaledReplayMatches(s, std::string("upscale_") + row.name, scale, "blending=2");
    if (std::string(scale) == "1")
        replaycheck::ExpectReplayMatches(replaycheck::WriteCapture(s, std::string("upscale_") + row.name),
                                         "--renderer sw");
}

INSTANTIATE_TEST_SUITE_P(Scenes, UpscaleFill, ::testing::ValuesIn(Cases()), replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace upscalefill
