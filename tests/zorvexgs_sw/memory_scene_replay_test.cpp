// Scenes where what a draw leaves in GS memory matters beyond its picture: depth-only clears across
// vsyncs, 24-bit frames over 32-bit pictures, palettes drawn by the GS and loaded as CLUTs. Each is
// fed as a game feeds the GS, written as a raw capture and replayed by kivo_zorvex_replay --check on
// both of the library's renderers: GS memory at every vsync must be what the CPU rasterizer draws.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace memoryscene {
namespace {

using namespace uploadscene;
using namespace depthscene;

constexpr u32 CT24 = 0x01, Z32 = 0x30, Z24 = 0x31;
constexpr u8 kTexclut = 0x1C;
// A 16-bit buffer 256 pixels wide whose first row a game draws as a CSM2 palette.
constexpr u32 kClutRow = 0x2E00;

// A depth pattern uploaded over the whole depth buffer (as a game restores a saved one).
void UploadDepth(Scene& s, u32 zpsm, u32 seed) {
    const std::vector<u8> pic = Random(size_t{kWidth} * 448 * 4, seed);
    for (int y = 0; y < 448; y += 32)
        s.Add(Upload(kZbp * 32, kFbw, zpsm, 0, y, kWidth, 32,
                     std::vector<u8>(pic.begin() + std::ptrdiff_t{kWidth} * 4 * y,
                                     pic.begin() + std::ptrdiff_t{kWidth} * 4 * (y + 32))));
}

// The big clear, a vsync, a small clear in the corner, then the clear of the lower rows.
Scene DepthClears(u32 zpsm, bool upload, bool small_clear, bool vsync) {
    Scene s;
    if (upload)
        UploadDepth(s, zpsm, 31);
    s.Add(DepthClear(zpsm, 0, 0, kWidth, 224, 0x00123456));
    if (vsync)
        s.Vsync();
    if (small_clear)
        s.Add(DepthClear(zpsm, 0, 0, 8, 8, 0x00654321));
    s.Add(DepthClear(zpsm, 0, 240, kWidth, 448, 0x00ABCDEF));
    s.Vsync();
    return s;
}

// Where the 32-bit picture under a 24-bit frame comes from.
enum class Under { Upload, Memory, Drawn };
// What the game draws after the 24-bit draws before the vsync.
enum class Then { Nothing, Frame32 };

// A 32-bit picture, then draws into the same memory as a PSMCT24 frame: flat and textured sprites
// apart from each other, so the rectangle around them holds pixels no draw touched.
Scene Frame24(Under under, bool vsync_between, Then then = Then::Nothing) {
    Scene s;
    if (under == Under::Upload)
        UploadPicture(s, CT32, 448, 41);
    UploadTextures(s, 43);
    if (under == Under::Drawn) {
        // The game's own 32-bit frame first, alpha in every pixel.
        s.Add(FrameContext(CT32, 448));
        s.Add(FlatSprite(0, 0, kWidth, 448, 0x90102030, false));
        s.Add(TexturedSprite(T8Tex0(), 200, 100, 64, 64, false));
        s.Vsync();
    }
    s.Add(FrameContext(CT24, 448));
    s.Add(FlatSprite(40, 40, 120, 90, 0x20C06020, false));
    s.Add(TexturedSprite(T8Tex0(), 300, 200, 64, 64, false));
    if (vsync_between)
        s.Vsync();
    s.Add(FrameContext(CT24, 448, Alpha(0, 1, 0, 1)));
    s.Add(FlatSprite(500, 360, 600, 420, 0x6020A0E0, true));
    if (then == Then::Frame32) {
        // A 32-bit draw into the same frame (a HUD drawn with alpha).
        s.Add(FrameContext(CT32, 448));
        s.Add(FlatSprite(16, 400, 96, 440, 0x50A0C0E0, false));
    }
    s.Vsync();
    return s;
}

// 256 sprites of one pixel each, pixel i at (x0 + i % w, y0 + i / w) in colour colour(i).
template <typename F>
Gif PixelSprites(int x0, int y0, int w, F colour) {
    std::vector<std::pair<u8, u64>> writes{{reg::PRIM, PrimSprite(false, false)}};
    for (int i = 0; i < 256; i++) {
        const int x = x0 + i % w, y = y0 + i / w;
        writes.push_back({reg::RGBAQ, Rgbaq(colour(i))});
        writes.push_back({reg::XYZ2, Xyz(x, y)});
        writes.push_back({reg::XYZ2, Xyz(x + 1, y + 1)});
    }
    return Writes(writes);
}

// A game that draws its palette: the 256 entries drawn into the palette's place (CSM1, a 16 x 16
// PSMCT32 area, or CSM2, one row of a 16-bit buffer), then a PSMT8 texture drawn with a CLUT load
// from there.
Scene DrawnPalette(bool csm2) {
    Scene s;
    UploadPicture(s, CT32, 448, 51);
    s.Add(Upload(kTexT8, 1, T8, 0, 0, 64, 64, Picture(T8, 64, 64, 53)));
    s.Vsync();
    const u32 bp = csm2 ? kClutRow : kClut8;
    const u32 psm = csm2 ? CT16 : CT32;
    s.Add(Writes({{reg::FRAME_1, Frame(bp / 32, csm2 ? 4 : 1, psm)},
                  {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                  {reg::XYOFFSET_1, 0},
                  {reg::SCISSOR_1, Scissor(0, csm2 ? 255 : 15, 0, 15)},
                  {reg::TEST_1, kZAlways},
                  {reg::ALPHA_1, 0},
                  {reg::COLCLAMP, 1}}));
    const auto colour = [](int i) {
        const u32 c = static_cast<u32>(i);
        return (c * 0x3Bu & 0xFF) | ((c * 0x71u & 0xFF) << 8) | (((255 - c) & 0xFF) << 16) | ((c & 0x7F) << 24);
    };
    s.Add(csm2 ? PixelSprites(0, 0, 256, colour) : PixelSprites(0, 0, 16, colour));
    s.Add(FrameContext(CT32, 448));
    u64 tex0 = Tex0(kTexT8, 1, T8, 6, 6, 0, bp, 1);
    if (csm2) {
        tex0 |= u64{CT16} << 51 | u64{1} << 55;
        s.Add(Writes({{kTexclut, 4}}));
    }
    s.Add(TexturedSprite(tex0, 16, 16, 64, 64, false));
    s.Add(TexturedSprite(tex0 & ~(u64{7} << 61), 200, 16, 64, 64, false));
    s.Vsync();
    return s;
}

// A 32-bit frame drawn with alpha in both nibbles, then a 4-bit picture uploaded into one nibble of
// its alpha byte (PSMT4HL or PSMT4HH over the frame's own pages, as games keep a mask there), and
// optionally a draw after it that keeps the alpha byte (FBMSK 0xFF000000).
Scene AlphaNibbleUpload(u32 psm, bool draw_after) {
    Scene s;
    UploadTextures(s, 61);
    s.Add(FrameContext(CT32, 448));
    s.Add(FlatSprite(0, 0, 256, 256, 0x5A804020, false));
    s.Add(TexturedSprite(T8Tex0(), 120, 40, 64, 64, false));
    s.Add(Upload(0, kFbw, psm, 100, 100, 64, 64, Random(64 * 64 / 2, 63)));
    if (draw_after) {
        s.Add(Writes({{reg::FRAME_1, Frame(0, kFbw, CT32, 0xFF000000)}}));
        s.Add(FlatSprite(90, 90, 180, 180, 0x10204060, false));
    }
    s.Vsync();
    return s;
}

// A target drawn at kRenderTex, 128 x 64 pixels of target_psm in sprites of several colours, then
// read as a texture of read_psm (the same memory in another format, 32-bit pixels as 4-bit indices,
// say) onto the frame, as games reuse what they drew. The texture starts skip blocks into the
// target, is tbw wide in memory and 2^th rows tall, so that a wider buffer width lays the target's
// pages out in other rows.
constexpr u32 kRenderTex = 0x1C00;
Scene TargetReadAs(u32 target_psm, u32 read_psm, u32 tbw = 2, u32 th = 6, u32 skip = 0) {
    Scene s;
    UploadTextures(s, 71);
    s.Add(Writes({{reg::FRAME_1, Frame(kRenderTex / 32, 2, target_psm)},
                  {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                  {reg::XYOFFSET_1, 0},
                  {reg::SCISSOR_1, Scissor(0, 127, 0, 63)},
                  {reg::TEST_1, kZAlways},
                  {reg::ALPHA_1, 0},
                  {reg::COLCLAMP, 1}}));
    for (int i = 0; i < 16; i++) {
        const u32 c = static_cast<u32>(i) * 0x1F3D5B79u;
        s.Add(FlatSprite(i % 4 * 32, i / 4 * 16, i % 4 * 32 + 32, i / 4 * 16 + 16, (c & 0x7FFFFFFF) | (i & 1) << 31,
                         false));
    }
    s.Add(FrameContext(CT32, 448));
    s.Add(Writes({{reg::TEXA, 0x20 | u64{0xA0} << 32}}));
    const u32 cbp = read_psm == T4 ? kClut4 : kClut8;
    s.Add(TexturedSprite(Tex0(kRenderTex + skip, tbw, read_psm, 7, th, 0, cbp, 1), 16, 16, 128, 1 << th, false));
    s.Vsync();
    return s;
}

// Depth drawn over the whole buffer, then a small picture uploaded into its first page in another
// format (a PSMT8 texture a game keeps in memory it also uses for depth) or as depth words, and
// optionally a depth draw after it elsewhere in the buffer.
Scene UploadIntoDrawnDepth(u32 psm, bool draw_after) {
    Scene s;
    s.Add(DepthClear(Z32, 0, 0, kWidth, 224, 5));
    s.Add(DepthClear(Z32, 0, 224, kWidth, 448, 100));
    const u32 bw = psm == T8 ? 2 : kFbw;
    std::vector<u8> pic = Random(size_t{8} * 8 * (psm == T8 ? 1 : 4), 81);
    // Depth words of 24 significant bits, which the device's float depth keeps exact.
    if (psm == Z32)
        for (size_t i = 3; i < pic.size(); i += 4)
            pic[i] = 0;
    s.Add(Upload(kZbp * 32, bw, psm, 0, 0, 8, 8, pic));
    if (draw_after)
        s.Add(DepthClear(Z32, 300, 300, 340, 340, 7));
    s.Vsync();
    return s;
}

struct Row {
    const char* name;
    Scene (*make)();
    bool mid_game;  // the recording starts with a picture in all of GS memory
    const char* options = "blending=2";
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene MakeScene(const Row& row) {
    Scene s = row.make();
    s.name = row.name;
    if (row.mid_game)
        s.start_memory = MidGameMemory(7);
    return s;
}

class MemoryScene : public ::testing::TestWithParam<Row> {};

TEST_P(MemoryScene, BothRenderersLeaveWhatTheCpuRasterizerLeaves) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("memory_") + row.name, row.options);
}

const Row kRows[] = {
    {"Z24_ClearsAcrossVsync", [] { return DepthClears(Z24, false, true, true); }, true},
    // The device holds depth as a float: Z32 words of more than 24 significant bits (random memory)
    // would not come back exact from the rows the clears leave, so this one starts from zeros.
    {"Z32_ClearsAcrossVsync", [] { return DepthClears(Z32, false, true, true); }, false},
    {"Z24_ClearsOverUploadedDepth", [] { return DepthClears(Z24, true, true, true); }, false},
    {"Z24_NoSmallClear", [] { return DepthClears(Z24, false, false, true); }, true},
    {"Z24_NoVsync", [] { return DepthClears(Z24, false, true, false); }, true},
    {"CT24_OverUpload", [] { return Frame24(Under::Upload, false); }, false},
    {"CT24_OverUploadAcrossVsync", [] { return Frame24(Under::Upload, true); }, true},
    {"CT24_OverMemory", [] { return Frame24(Under::Memory, true); }, true},
    {"CT24_OverDrawn", [] { return Frame24(Under::Drawn, false); }, true},
    {"CT24_OverDrawnAcrossVsync", [] { return Frame24(Under::Drawn, true); }, false},
    {"CT24_ThenFrame32", [] { return Frame24(Under::Upload, false, Then::Frame32); }, false},
    {"CT24_OverMemoryThenFrame32", [] { return Frame24(Under::Memory, true, Then::Frame32); }, true},
    {"T4HL_IntoDrawnAlpha", [] { return AlphaNibbleUpload(0x24, false); }, false},
    {"T4HH_IntoDrawnAlpha", [] { return AlphaNibbleUpload(0x2C, false); }, false},
    {"T4HL_IntoDrawnAlphaThenDraw", [] { return AlphaNibbleUpload(0x24, true); }, true},
    {"T4HH_IntoDrawnAlphaThenDraw", [] { return AlphaNibbleUpload(0x2C, true); }, true},
    {"CT16_ReadAsCT16", [] { return TargetReadAs(CT16, CT16); }, false},
    {"CT16_ReadAsCT32", [] { return TargetReadAs(CT16, CT32); }, false},
    {"CT32_ReadAsT4", [] { return TargetReadAs(CT32, T4); }, false},
    {"CT32_ReadAsT8", [] { return TargetReadAs(CT32, T8); }, false},
    {"CT32_ReadAsT8_TwiceTheWidth", [] { return TargetReadAs(CT32, T8, 4, 7); }, false},
    {"CT32_ReadAsT8_FromItsSecondPage", [] { return TargetReadAs(CT32, T8, 2, 5, 32); }, false},
    {"DrawnPalette_CSM1", [] { return DrawnPalette(false); }, false},
    {"DrawnPalette_CSM2", [] { return DrawnPalette(true); }, true},
    {"T8_IntoDrawnDepth", [] { return UploadIntoDrawnDepth(T8, false); }, false},
    {"T8_IntoDrawnDepthThenDraw", [] { return UploadIntoDrawnDepth(T8, true); }, false},
    {"Z32_IntoDrawnDepth", [] { return UploadIntoDrawnDepth(Z32, false); }, false},
};
INSTANTIATE_TEST_SUITE_P(Scenes, MemoryScene, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Above internal resolution 1: depth rows no clear covered, 24-bit frames over pictures, palettes
// drawn pixel by pixel and targets read in other formats are all whole GS pixels, so GS memory must
// still come back exact.
class MemorySceneUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(MemorySceneUpscaled, HardwareRendererLeavesWhatTheCpuRasterizerLeaves) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("memory_") + row.name, scale, row.options);
}

INSTANTIATE_TEST_SUITE_P(Scenes, MemorySceneUpscaled,
                         replaycheck::Upscaled(kRows, {"Z24_ClearsAcrossVsync", "Z24_ClearsOverUploadedDepth",
                                                       "Z32_ClearsAcrossVsync", "CT24_OverUpload",
                                                       "CT24_OverMemoryThenFrame32", "T4HL_IntoDrawnAlphaThenDraw",
                                                       "CT16_ReadAsCT32", "CT32_ReadAsT8", "DrawnPalette_CSM1",
                                                       "T8_IntoDrawnDepth", "Z32_IntoDrawnDepth"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace memoryscene
