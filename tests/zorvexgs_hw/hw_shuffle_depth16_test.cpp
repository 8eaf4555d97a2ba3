// Channel shuffles of a 16-bit depth buffer, drawn whole on lavapipe against the program's CPU
// rasterizer: draws write the depth, then a PSMT8 view of it is read through a palette into a
// 16-bit frame, one byte of every depth pixel into the colour pixel at the same place. The renderer
// draws the buffer in one go from its depth target; GS memory must come out byte for byte as the
// GS leaves it.
#include "tests/zorvexgs_hw/hw_memory_kit.h"

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace hwmem;

constexpr u32 kZ16 = 0x32, kZ16S = 0x3A;
constexpr u32 kZbp = 0x40;           // pages: the depth buffer at block 0x800
constexpr u32 kDepthFrameBp = 0x10;  // pages: the colour frame the depth draws leave untouched
constexpr u32 kClutBp = 0x3000;
constexpr u32 kBw = 2;               // two pages across, 128 x 64 pixels, for depth and frame alike
constexpr int kW = 128, kH = 64;
constexpr u32 kX0 = 64;              // the shuffle covers the second page column

struct Rect {
    u32 x0, y0, x1, y1;
    u32 u0, v0, u1, v1;
};

// 8 x 8 sprites over the depth buffer, each at a depth of its own with both bytes random.
void DepthDraws(std::vector<Packet>& o, u32 zpsm) {
    o.push_back(Packet().AD({{FRAME_1, Frame(kDepthFrameBp, kBw, CT32, 0xFFFFFFFFu)},
                             {ZBUF_1, hwpic::Zbuf(kZbp, zpsm, false)},
                             {XYOFFSET_1, 0},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, kH - 1)},
                             {TEST_1, u64{1} << 16 | u64{1} << 17},
                             {ALPHA_1, 0},
                             {PRIM, PrimValue(6)}}));
    std::mt19937 rng(17);
    for (u32 y = 0; y < static_cast<u32>(kH); y += 8) {
        for (u32 x = 0; x < static_cast<u32>(kW); x += 8) {
            const u32 z = rng() & 0xFFFF;
            o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                     {XYZ2, Xyz(static_cast<float>(x), static_cast<float>(y), z)},
                                     {XYZ2, Xyz(static_cast<float>(x + 8), static_cast<float>(y + 8), z)}}));
        }
    }
}

// Sprites 8 wide and 2 high over the second page column, each reading the 8 x 2 texels of the
// PSMT8 view that hold the low byte of the depth pixels under it. The texels of a group come in
// another order than its pixels, but every group lies inside one 8 x 8 cell of one depth, so each
// frame pixel gets that byte of the depth at its own place.
std::vector<Rect> LowDepthByteSprites(u32 zpsm) {
    const u32 zbp = kZbp * 32;
    std::map<u32, std::pair<u32, u32>> texel_of;
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 256; u++)
            texel_of[GSLocalMemory::PixelAddress8(static_cast<int>(u), static_cast<int>(v), zbp, kBw * 2)] = {u, v};
    std::vector<Rect> out;
    for (u32 y = 0; y < static_cast<u32>(kH); y += 2) {
        for (u32 x = kX0; x < static_cast<u32>(kW); x += 8) {
            u32 u0 = ~0u, v0 = ~0u;
            for (u32 yy = y; yy < y + 2; yy++) {
                for (u32 xx = x; xx < x + 8; xx++) {
                    const int px = static_cast<int>(xx), py = static_cast<int>(yy);
                    const u32 a = zpsm == kZ16 ? GSLocalMemory::PixelAddress16Z(px, py, zbp, kBw)
                                               : GSLocalMemory::PixelAddress16SZ(px, py, zbp, kBw);
                    const auto [u, v] = texel_of.at(a * 2);
                    u0 = std::min(u0, u);
                    v0 = std::min(v0, v);
                }
            }
            out.push_back({x, y, x + 8, y + 2, u0, v0, u0 + 8, v0 + 2});
        }
    }
    return out;
}

// Depth draws, then the shuffle into the 16-bit frame at page 0 through a random palette.
std::vector<Packet> DepthShuffle(u32 zpsm) {
    std::vector<Packet> o;
    o.push_back(Upload(0, kBw, CT16, kW, kH, RandomBytes(static_cast<size_t>(kW) * kH * 2, 9)));
    o.push_back(Upload(kClutBp, 1, CT32, 16, 16, RandomBytes(16 * 16 * 4, 5)));
    DepthDraws(o, zpsm);
    const u64 tex0 = Tex0(kZbp * 32, kBw * 2, T8, 8, 6) | (u64{kClutBp} << 37) | (u64{1} << 61);
    o.push_back(Packet().AD({{FRAME_1, Frame(0, kBw, CT16)},
                             {ZBUF_1, NoDepth()},
                             {XYOFFSET_1, 0},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, kH - 1)},
                             {TEST_1, u64{1} << 16 | u64{1} << 17},
                             {ALPHA_1, 0},
                             {TEX0_1, tex0},
                             {CLAMP_1, Clamp(1, 1)},
                             {TEX1_1, 0},
                             {PRIM, PrimValue(6, kTME | kFST)}}));
    for (const Rect& r : LowDepthByteSprites(zpsm)) {
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                 {UV, Uv(static_cast<float>(r.u0), static_cast<float>(r.v0))},
                                 {XYZ2, Xyz(static_cast<float>(r.x0), static_cast<float>(r.y0))},
                                 {UV, Uv(static_cast<float>(r.u1), static_cast<float>(r.v1))},
                                 {XYZ2, Xyz(static_cast<float>(r.x1), static_cast<float>(r.y1))}}));
    }
    return o;
}

using DepthShuffles = PictureTest;

// With the frame's blue written the renderer takes the depth's low byte. (With blue masked the
// draw is no possible texture shuffle, so its texture never comes from the depth target.)
TEST_F(DepthShuffles, OneByteOfEachDepthPixelReachesTheFrameThroughThePalette) {
    const struct {
        const char* name;
        u32 zpsm;
    } rows[] = {
        {"PSMZ16", kZ16},
        {"PSMZ16S", kZ16S},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Compare(DepthShuffle(row.zpsm)), "");
        EXPECT_EQ(r_->m_draw_config.ps.title_hle_a, 1u);
    }
}

}  // namespace
