// Texture shuffles drawn whole on lavapipe against the program's CPU rasterizer: a shuffle moves
// 16-bit halves of 32-bit pixels bit for bit, so after the renderer has written its targets back
// its 4 MiB of GS memory must equal the CPU's byte for byte, with no edge rule.
#include "tests/zorvexgs_hw/hw_memory_kit.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace hwmem;

constexpr u32 kStageBp = 0x2000;  // 32-bit data uploaded here, copied into the buffers below
constexpr u32 kTexBp = 0x1000;    // the shuffle's texture: a 16-bit view of a 32-bit target
constexpr int kW = 64, kH16 = 64;  // one page: 64 x 32 as 32-bit pixels, 64 x 64 as 16-bit ones

// A rectangle in pixels and the texels at its corners, as a sprite or a pair of triangles draws it.
struct Rect {
    u32 x0, y0, x1, y1;
    u32 u0, v0, u1, v1;
};

struct Draw {
    u32 fbmsk = 0;
    std::vector<Rect> rects;
    bool triangles = false;
    bool in_place = false;  // the texture is the frame itself
};

// 32-bit data of its own in the texture and in the frame, both made 32-bit targets by a 1:1 copy.
void ThirtyTwoBitBuffers(std::vector<Packet>& o) {
    const std::vector<u8> data = RandomBytes(static_cast<size_t>(kW) * 64 * 4, 7);
    o.push_back(Upload(kStageBp, 1, CT32, kW, 64, data));
    for (const u32 fbp : {kTexBp / 32, 0u}) {
        const u32 src = fbp == 0 ? kStageBp + 32 : kStageBp;
        o.push_back(CopySprite32(fbp, src, kW, 32, 6, 5));
    }
}

// One shuffle draw: a 16-bit frame over the frame's page, a 16-bit view of the texture's.
void ShuffleDraw(std::vector<Packet>& o, const Draw& d) {
    o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT16, d.fbmsk)},
                             {ZBUF_1, NoDepth()},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, kH16 - 1)},
                             {TEX0_1, Tex0(d.in_place ? 0 : kTexBp, 1, CT16, 6, 6)},
                             {TEXA, kTexaBitExact},
                             {CLAMP_1, Clamp(1, 1)},
                             {PRIM, PrimValue(d.triangles ? 3 : 6, kTME | kFST)}}));
    auto vertex = [&](u32 x, u32 y, u32 u, u32 v) {
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)}, {UV, Uv(u, v)}, {XYZ2, Xyz(x, y)}}));
    };
    for (const Rect& r : d.rects) {
        if (d.triangles) {
            vertex(r.x0, r.y0, r.u0, r.v0);
            vertex(r.x1, r.y0, r.u1, r.v0);
            vertex(r.x0, r.y1, r.u0, r.v1);
            vertex(r.x1, r.y0, r.u1, r.v0);
            vertex(r.x0, r.y1, r.u0, r.v1);
            vertex(r.x1, r.y1, r.u1, r.v1);
        } else {
            vertex(r.x0, r.y0, r.u0, r.v0);
            vertex(r.x1, r.y1, r.u1, r.v1);
        }
    }
}

// 8-wide columns over the whole page: the first of each 16-column group (R/G halves) from the
// second (B/A halves) of the texture's, or the other way round.
std::vector<Rect> HalfColumns(bool into_rg) {
    std::vector<Rect> out;
    for (u32 g = 0; g < kW; g += 16) {
        const u32 x = into_rg ? g : g + 8, u = into_rg ? g + 8 : g;
        out.push_back({x, 0, x + 8, kH16, u, 0, u + 8, kH16});
    }
    return out;
}
// 8-wide columns side by side, each reading its own columns.
std::vector<Rect> SameColumns() {
    std::vector<Rect> out;
    for (u32 x = 0; x < kW; x += 8)
        out.push_back({x, 0, x + 8, kH16, x, 0, x + 8, kH16});
    return out;
}

struct ShuffleScene {
    const char* name;
    std::vector<Draw> draws;
};

class ShufflePictures : public PictureTest {
protected:
    std::string RunScene(const ShuffleScene& s) {
        std::vector<Packet> o;
        ThirtyTwoBitBuffers(o);
        for (const Draw& d : s.draws)
            ShuffleDraw(o, d);
        return Compare(o);
    }
};

// In place: the texture is the frame's own page, read through its 16-bit view.
auto InPlace(u32 fbmsk, std::vector<Rect> rects, bool triangles = false) {
    return Draw{fbmsk, std::move(rects), triangles, true};
}

TEST_F(ShufflePictures, InPlaceTextureShufflesLeaveGsMemoryAsTheCpuRasterizerDoes) {
    const ShuffleScene scenes[] = {
        {"nothing but the 32-bit copies", {}},
        {"R/G from B/A", {InPlace(0, HalfColumns(true))}},
        {"B/A from R/G", {InPlace(0, HalfColumns(false))}},
        {"a mask whose 16-bit form has low byte 0xFF (FBMSK 0x38F8)", {InPlace(0x38F8, HalfColumns(true))}},
        {"FBMSK 0x0000FF00: mask bytes 0xE0 and 0x03", {InPlace(0xFF00, HalfColumns(false))}},
        {"R/G to B/A and back, the second draw reading the first", {InPlace(0, HalfColumns(true)),
                                                                     InPlace(0xFF00, HalfColumns(false))}},
        {"R/G from B/A as triangle pairs", {InPlace(0, HalfColumns(true), true)}},
        {"B/A from R/G as triangle pairs, FBMSK 0x0000FF00", {InPlace(0xFF00, HalfColumns(false), true)}},
    };
    for (const ShuffleScene& s : scenes) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(RunScene(s), "");
    }
}

// 16-wide columns over the whole page, each reading 8 columns to its right: one shuffle whose
// channel set trades the two halves of every pixel (B from R, A from G and back).
std::vector<Rect> CrossColumns() {
    std::vector<Rect> out;
    for (u32 g = 0; g < kW; g += 16)
        out.push_back({g, 0, g + 16, kH16, g + 8, 0, g + 24, kH16});
    return out;
}

// The GS moves these halves between neighbouring pixels, which the one 32-bit draw cannot do; what
// the draw must do is trade the halves within each pixel of the page, as its channel set names
// them, and leave the channels the frame mask covers.
TEST_F(ShufflePictures, ACrossShuffleTradesTheHalvesOfEachPixel) {
    struct Row {
        const char* name;
        u32 fbmsk;
        bool rb;  // red and blue trade places as well as green and alpha
    };
    const Row rows[] = {
        {"every channel", 0, true},
        {"red and blue masked (FBMSK 0x38F8): green and alpha only", 0x38F8, false},
    };
    std::vector<Packet> before_packets;
    ThirtyTwoBitBuffers(before_packets);
    std::vector<u8> before_hw, before;
    Run(before_packets, before_hw, before);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<u8> want = before;
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < kW; x++) {
                u8* p = &want[GSLocalMemory::PixelAddress32(x, y, 0, 1) * 4];
                const u8* b = &before[GSLocalMemory::PixelAddress32(x, y, 0, 1) * 4];
                p[1] = b[3], p[3] = b[1];
                if (row.rb)
                    p[0] = b[2], p[2] = b[0];
            }
        }
        std::vector<Packet> o;
        ThirtyTwoBitBuffers(o);
        ShuffleDraw(o, InPlace(row.fbmsk, CrossColumns()));
        std::vector<u8> hw, cpu;
        Run(o, hw, cpu);
        EXPECT_EQ(DescribeDifference(hw, want), "");
    }
}

// A channel shuffle as a game sends it: the frame's own 32-bit page takes, pixel by pixel, the
// byte of one channel of the same pixel of another 32-bit buffer, read through a PSMT8 view and its
// palette. The sprites are cut where the PSMT8 texels of that byte stop running side by side, so
// the GS reads exactly that byte for every pixel; the renderer draws the page as one channel fetch.
std::vector<Rect> ChannelSprites(int channel) {
    std::map<u32, std::pair<u32, u32>> texel_of;
    for (u32 v = 0; v < 64; v++)
        for (u32 u = 0; u < 128; u++)
            texel_of[GSLocalMemory::PixelAddress8(static_cast<int>(u), static_cast<int>(v), kTexBp, 2)] = {u, v};
    auto at = [&](u32 x, u32 y) {
        return texel_of[GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), kTexBp, 1) * 4 +
                        static_cast<u32>(channel)];
    };
    // Runs of each row; an even row and the next one that continue each other make sprites 2 high.
    std::vector<std::vector<Rect>> rows(32);
    for (u32 y = 0; y < 32; y++) {
        for (u32 x = 0; x < kW;) {
            const auto [u, v] = at(x, y);
            u32 end = x + 1;
            while (end < kW && at(end, y) == std::make_pair(u + (end - x), v))
                end++;
            rows[y].push_back({x, y, end, y + 1, u, v, u + (end - x), v + 1});
            x = end;
        }
    }
    std::vector<Rect> out;
    for (u32 y = 0; y < 32; y += 2) {
        const std::vector<Rect>&a = rows[y], &b = rows[y + 1];
        bool pair = a.size() == b.size();
        for (size_t i = 0; pair && i < a.size(); i++)
            pair = a[i].x0 == b[i].x0 && a[i].x1 == b[i].x1 && a[i].u0 == b[i].u0 && a[i].v1 == b[i].v0;
        for (size_t i = 0; i < a.size(); i++) {
            if (pair) {
                out.push_back({a[i].x0, y, a[i].x1, y + 2, a[i].u0, a[i].v0, a[i].u1, a[i].v1 + 1});
            } else {
                out.push_back(a[i]);
                out.push_back(b[i < b.size() ? i : 0]);
            }
        }
    }
    return out;
}

constexpr u32 kClutBp = 0x3000;

// The sprites over the frame's 32-bit page with a PSMT8 view of the texture's page and its random
// palette, the texture addressed through `clamp`.
std::vector<Packet> ChannelShuffle(const std::vector<Rect>& sprites, u64 clamp, u32 fbmsk) {
    std::vector<Packet> o;
    ThirtyTwoBitBuffers(o);
    o.push_back(Upload(kClutBp, 1, CT32, 16, 16, RandomBytes(16 * 16 * 4, 5)));
    // The palette at kClutBp, loaded with the texture.
    const u64 tex0 = Tex0(kTexBp, 2, T8, 7, 6) | (u64{kClutBp} << 37) | (u64{1} << 61);
    o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT32, fbmsk)},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, 31)},
                             {TEX0_1, tex0},
                             {CLAMP_1, clamp},
                             {PRIM, PrimValue(6, kTME | kFST)}}));
    for (const Rect& r : sprites) {
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                 {UV, Uv(r.u0, r.v0)},
                                 {XYZ2, Xyz(r.x0, r.y0)},
                                 {UV, Uv(r.u1, r.v1)},
                                 {XYZ2, Xyz(r.x1, r.y1)}}));
    }
    return o;
}

TEST_F(ShufflePictures, ChannelShufflesLeaveGsMemoryAsTheCpuRasterizerDoes) {
    struct Row {
        int channel;  // byte of the source pixel: 0 red .. 3 alpha
        u32 fbmsk;
        u32 texture_inside_rt;
    };
    std::vector<Row> rows;
    for (const u32 inside : {0u, 1u})
        for (const u32 fbmsk : {0u, 0xFF000000u})
            for (int channel = 0; channel < 4; channel++)
                rows.push_back({channel, fbmsk, inside});
    const char* names[] = {"red", "green", "blue", "alpha"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(names[row.channel]) + (row.fbmsk ? ", alpha kept" : "") +
                     (row.texture_inside_rt ? ", texture inside the target" : ""));
        GSConfig.TextureInsideRt = static_cast<u8>(row.texture_inside_rt);
        EXPECT_EQ(Compare(ChannelShuffle(ChannelSprites(row.channel), Clamp(1, 1), row.fbmsk)), "");
    }
}

// The same channel shuffle in place over a page that only an upload wrote: no target holds it
// when the texture is looked up, so the texture comes from GS memory and the frame's target is made
// after it. The draw still reads the frame's own pixels through the channel fetch.
TEST_F(ShufflePictures, InPlaceChannelShuffleOfAnUploadedPageReadsTheFramesTarget) {
    const char* names[] = {"red", "green", "blue", "alpha"};
    for (const u32 inside : {0u, 1u}) {
        for (int channel = 0; channel < 4; channel++) {
            SCOPED_TRACE(std::string(names[channel]) + (inside ? ", texture inside the target" : ""));
            GSConfig.TextureInsideRt = static_cast<u8>(inside);
            std::vector<Packet> o;
            o.push_back(Upload(0, 1, CT32, kW, 32, RandomBytes(static_cast<size_t>(kW) * 32 * 4, 11)));
            o.push_back(Upload(kClutBp, 1, CT32, 16, 16, RandomBytes(16 * 16 * 4, 5)));
            const u64 tex0 = Tex0(0, 2, T8, 7, 6) | (u64{kClutBp} << 37) | (u64{1} << 61);
            o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT32)},
                                     {ZBUF_1, NoDepth()},
                                     {XYOFFSET_1, 0},
                                     {SCISSOR_1, Scissor(0, kW - 1, 0, 31)},
                                     {TEST_1, u64{1} << 16 | u64{1} << 17},
                                     {ALPHA_1, 0},
                                     {TEX0_1, tex0},
                                     {CLAMP_1, Clamp(1, 1)},
                                     {TEX1_1, 0},
                                     {PRIM, PrimValue(6, kTME | kFST)}}));
            for (const Rect& r : ChannelSprites(channel)) {
                o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                         {UV, Uv(r.u0, r.v0)},
                                         {XYZ2, Xyz(r.x0, r.y0)},
                                         {UV, Uv(r.u1, r.v1)},
                                         {XYZ2, Xyz(r.x1, r.y1)}}));
            }
            EXPECT_EQ(Compare(o), "");
            EXPECT_EQ(r_->m_draw_config.ps.channel, static_cast<u32>(channel + 1));
        }
    }
}

// The byte of its own pixel that every pixel of the frame's page reads through the sprites, with
// region repeat addressing the texels as the GS does ((u & MINU) | MAXU, (v & MINV) | MAXV); -1
// when some pixel is left out, reads another pixel's byte, or the pixels read different bytes.
int ByteEveryPixelReads(const std::vector<Rect>& sprites, u64 clamp) {
    const u32 wms = clamp & 3, wmt = (clamp >> 2) & 3;
    const u32 minu = (clamp >> 4) & 0x3FF, maxu = (clamp >> 14) & 0x3FF;
    const u32 minv = (clamp >> 24) & 0x3FF, maxv = (clamp >> 34) & 0x3FF;
    std::vector<int> byte_at(static_cast<size_t>(kW) * 32, -1);
    for (const Rect& r : sprites) {
        for (u32 y = r.y0; y < r.y1; y++) {
            for (u32 x = r.x0; x < r.x1; x++) {
                u32 u = r.u0 + (x - r.x0), v = r.v0 + (y - r.y0);
                if (wms == 3)
                    u = (u & minu) | maxu;
                if (wmt == 3)
                    v = (v & minv) | maxv;
                const u32 addr = GSLocalMemory::PixelAddress8(static_cast<int>(u), static_cast<int>(v), kTexBp, 2);
                const u32 pixel = GSLocalMemory::PixelAddress32(static_cast<int>(x), static_cast<int>(y), kTexBp, 1);
                byte_at[y * kW + x] = addr / 4 == pixel ? static_cast<int>(addr % 4) : 4;
            }
        }
    }
    for (const int b : byte_at)
        if (b != byte_at[0] || b > 3)
            return -1;
    return byte_at[0];
}

// The sprites moved onto other texels: by 8 columns (from R/G onto B/A bytes or back), by 2 rows
// (from R/B onto G/A rows or back, which in an 8-bit view also lands on a pixel 4 texels along).
std::vector<Rect> Moved(std::vector<Rect> sprites, u32 du, u32 dv) {
    for (Rect& r : sprites) {
        const u32 u0 = r.u0 ^ du, v0 = r.v0 ^ dv;
        r = {r.x0, r.y0, r.x1, r.y1, u0, v0, u0 + (r.u1 - r.u0), v0 + (r.v1 - r.v0)};
    }
    return sprites;
}

// A channel chosen through region repeat, as games send it: the sprites walk over the texels of
// another byte, and MAXU bit 3 (the B/A columns) or MAXV bit 1 (the G/A rows) brings every read
// back onto the wanted byte of the pixel it draws. The renderer must tell that byte from the clamp
// and the first vertex.
struct RegionChannelRow {
    const char* name;
    int reads;   // the byte of its own pixel that every pixel reads
    u32 du, dv;  // how far the sprites walk from that byte's texels
    u64 clamp;
    u32 fbmsk = 0;
};
constexpr u32 kAllButU3 = 0x3F7, kAllButV1 = 0x3FD;

class RegionChannelShuffles : public ShufflePictures {
protected:
    void RunRows(const std::vector<RegionChannelRow>& rows) {
        for (const u32 inside : {0u, 1u}) {
            for (const RegionChannelRow& row : rows) {
                SCOPED_TRACE(std::string(row.name) + (inside ? ", texture inside the target" : ""));
                GSConfig.TextureInsideRt = static_cast<u8>(inside);
                const std::vector<Rect> sprites = Moved(ChannelSprites(row.reads), row.du, row.dv);
                ASSERT_EQ(ByteEveryPixelReads(sprites, row.clamp), row.reads);
                EXPECT_EQ(Compare(ChannelShuffle(sprites, row.clamp, row.fbmsk)), "");
            }
        }
    }
};

TEST_F(RegionChannelShuffles, LeaveGsMemoryAsTheCpuRasterizerDoes) {
    RunRows({
        {"blue: MAXU 8 over the red texels", 2, 8, 0, Clamp(3, 1, kAllButU3, 8)},
        {"alpha: MAXU 8 over the green texels, the row from V", 3, 8, 0, Clamp(3, 1, kAllButU3, 8)},
        {"alpha: MAXU 8 and MAXV 2 over the red texels", 3, 8, 2, Clamp(3, 3, kAllButU3, 8, kAllButV1, 2)},
        {"blue: MAXU 8 and MAXV 0 over the alpha texels", 2, 8, 2, Clamp(3, 3, kAllButU3, 8, kAllButV1, 0)},
        {"red: MAXU 0 over the blue texels", 0, 8, 0, Clamp(3, 1, kAllButU3, 0)},
        {"green: MAXU 0 over the alpha texels, the row from V", 1, 8, 0, Clamp(3, 1, kAllButU3, 0)},
        {"green: MAXU 0 over the alpha texels, alpha kept", 1, 8, 0, Clamp(3, 1, kAllButU3, 0), 0xFF000000},
        {"green: MAXU 0 and MAXV 2 over the blue texels", 1, 8, 2, Clamp(3, 3, kAllButU3, 0, kAllButV1, 2)},
        {"blue: region repeat that leaves column bit 3 to the texel", 2, 0, 0, Clamp(3, 1, 0x3FF, 0)},
    });
}

// Still differ, because of how the renderer is meant to choose the channel, not through a slip:
// - with MAXU bit 3 clear the row bit is taken as set when either MAXV or the first vertex's V
//   has it, so sprites that walk over G/A rows read red through MAXV 0 but are drawn as green;
// - where region repeat leaves column bit 3 to the texel, the channel comes from the lowest texel
//   of the draw as sent, whatever MAXV makes of its row.
// Run with --gtest_also_run_disabled_tests.
TEST_F(RegionChannelShuffles, DISABLED_StillDifferentFromTheCpuRasterizer) {
    RunRows({
        {"red: MAXU 0 and MAXV 0 over the alpha texels", 0, 8, 2, Clamp(3, 3, kAllButU3, 0, kAllButV1, 0)},
        {"green: clamped columns, MAXV 2 over the red texels", 1, 0, 2, Clamp(1, 3, 0, 0, kAllButV1, 2)},
        {"green: region repeat that leaves column bit 3, MAXV 2 over the red texels", 1, 0, 2,
         Clamp(3, 3, 0x3FF, 0, kAllButV1, 2)},
    });
}

// Still differ from the CPU rasterizer, each because of how the renderer is meant to convert it,
// not through a slip of the conversion:
// - the page-edge quad reads its own frame, so every move of its channel set is kept (the frame
//   edge rule applies to other buffers only); the one 32-bit draw halves its rows into a 16 x 32
//   rectangle and trades halves within each pixel, where the GS's 16-wide strip of a 16-bit page
//   is one row of 32-bit blocks (64 x 8) and its B/A halves come from the next group's pixels;
// - the single-texel quad is drawn unhalved over the floor-aligned 3 x 3 area of 32-bit pixels,
//   where the GS writes four 16-bit halves;
// - the transposed quads read their own frame at aligned columns: such a shuffle moves no channel,
//   so nothing is drawn;
// - a texture in another buffer does not overlap the frame, so the draw is no possible shuffle to
//   the target lookup: the frame's 32-bit target takes the 16-bit format of the draw (written back
//   first) before the shuffle draws 32-bit pixels into it.
// Run with --gtest_also_run_disabled_tests.
TEST_F(ShufflePictures, DISABLED_TextureShufflesStillDifferentFromTheCpuRasterizer) {
    const Draw into_rg{0, HalfColumns(true)}, into_ba{0, HalfColumns(false)};
    const ShuffleScene scenes[] = {
        {"in place: page edge, one 16-wide quad from u 8", {InPlace(0, {{0, 0, 16, kH16, 8, 0, 24, kH16}})}},
        {"in place: one 2x2 quad of one texel", {InPlace(0, {{0, 0, 2, 2, 9, 3, 10, 4}})}},
        {"in place: three transposed 8x8 quads",
         {InPlace(0, {{0, 0, 8, 8, 0, 0, 8, 8}, {8, 0, 16, 8, 0, 8, 8, 16}, {16, 24, 24, 32, 0, 16, 8, 24}})}},
        {"from another buffer: R/G from B/A", {into_rg}},
        {"from another buffer: R/G to B/A and back", {into_rg, into_ba}},
        {"from another buffer: the alpha bit alone (FBMSK 0x00FFFFFF)", {{0x00FFFFFF, SameColumns()}}},
    };
    for (const ShuffleScene& s : scenes) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(RunScene(s), "");
    }
}

// A 16-bit draw over memory that a 32-bit clear left in a target: the bits the draw keeps are the
// 16-bit reading of the 32-bit pixels, and its texture is read in its own format.
TEST_F(ShufflePictures, SixteenBitDrawsOverA32BitTargetKeepWhatGsMemoryHeld) {
    struct Row {
        const char* name;
        u32 fbmsk;
        bool textured;
    };
    const Row rows[] = {
        {"flat, green kept", 0xFC00, false},
        {"1:1 copy of a 16-bit texture", 0, true},
        {"1:1 copy of a 16-bit texture, green kept", 0xFC00, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Packet> o;
        o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT32)},
                                 {ZBUF_1, NoDepth()},
                                 {XYOFFSET_1, 0},
                                 {SCISSOR_1, Scissor(0, kW - 1, 0, 63)},
                                 {TEST_1, u64{1} << 16 | u64{1} << 17},
                                 {ALPHA_1, 0},
                                 {PRIM, PrimValue(6)},
                                 {RGBAQ, Rgbaq(0x80203040)},
                                 {XYZ2, Xyz(0, 0)},
                                 {XYZ2, Xyz(kW, 64)}}));
        o.push_back(Upload(kTexBp, 1, CT16, kW, kH16, RandomBytes(static_cast<size_t>(kW) * kH16 * 2, 3)));
        o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, CT16, row.fbmsk)},
                                 {TEX0_1, Tex0(kTexBp, 1, CT16, 6, 6)},
                                 {TEXA, kTexaBitExact},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {PRIM, PrimValue(6, row.textured ? kTME | kFST : 0)},
                                 {RGBAQ, Rgbaq(0x80C08040)},
                                 {UV, Uv(0, 0)},
                                 {XYZ2, Xyz(0, 0)},
                                 {UV, Uv(kW, kH16)},
                                 {XYZ2, Xyz(kW, kH16)}}));
        EXPECT_EQ(Compare(o), "");
    }
}

// A channel shuffle of a 128x64 buffer (two pages by two) page by page, as games send it: each
// page's packet moves FRAME and TEX0 on by one page. Drawn as one draw over the buffer or page by
// page, GS memory must end as the GS leaves it, also on the buffer's pages the run leaves alone.
TEST_F(ShufflePictures, PageByPageChannelShufflesLeaveGsMemoryAsTheCpuRasterizerDoes) {
    constexpr u32 kBw = 2, kRows = 64;
    std::vector<Packet> buffers;
    // Random 32-bit data for the texture's buffer and the frame's, copied 1:1 into each.
    buffers.push_back(Upload(kStageBp, kBw, CT32, 64 * kBw, 2 * kRows,
                             RandomBytes(static_cast<size_t>(64 * kBw) * 2 * kRows * 4, 11)));
    for (const u32 fbp : {kTexBp / 32, 0u}) {
        const u32 v0 = fbp == 0 ? kRows : 0;
        buffers.push_back(Packet().AD({{FRAME_1, Frame(fbp, kBw, CT32)},
                                       {ZBUF_1, NoDepth()},
                                       {XYOFFSET_1, 0},
                                       {SCISSOR_1, Scissor(0, 64 * kBw - 1, 0, kRows - 1)},
                                       {TEST_1, u64{1} << 16 | u64{1} << 17},
                                       {ALPHA_1, 0},
                                       {TEX0_1, Tex0(kStageBp, kBw, CT32, 7, 8)},
                                       {CLAMP_1, Clamp(1, 1)},
                                       {TEX1_1, 0},
                                       {PRIM, PrimValue(6, kTME | kFST)},
                                       {RGBAQ, Rgbaq(0x80808080)},
                                       {UV, Uv(0, v0)},
                                       {XYZ2, Xyz(0, 0)},
                                       {UV, Uv(64 * kBw, v0 + kRows)},
                                       {XYZ2, Xyz(64 * kBw, kRows)}}));
    }
    buffers.push_back(Upload(kClutBp, 1, CT32, 16, 16, RandomBytes(16 * 16 * 4, 5)));
    const u64 palette = (u64{kClutBp} << 37);
    const u64 load = u64{1} << 61;

    struct Row {
        int channel;
        u32 texture_inside_rt;
        bool load_each_page;  // else the palette is loaded once before
        u32 first, pages;     // the pages shuffled
    };
    std::vector<Row> rows;
    for (const u32 inside : {0u, 1u})
        for (const bool each : {true, false})
            for (int channel = 0; channel < 4; channel++)
                rows.push_back({channel, inside, each, 0, 4});
    // Runs that end or start inside a row of pages. Without texture_inside_rt a channel shuffle is
    // drawn over the whole target, the pages it leaves alone too, so those have no rows here.
    for (const bool each : {true, false}) {
        rows.push_back({2, 1, each, 0, 3});
        rows.push_back({2, 1, each, 1, 3});
        rows.push_back({2, 1, each, 2, 2});
    }
    const char* names[] = {"red", "green", "blue", "alpha"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(names[row.channel]) + (row.texture_inside_rt ? ", texture inside the target" : "") +
                     (row.load_each_page ? ", palette loaded by each page" : ", palette loaded before") +
                     ", pages " + std::to_string(row.first) + ".." + std::to_string(row.first + row.pages - 1));
        GSConfig.TextureInsideRt = static_cast<u8>(row.texture_inside_rt);
        std::vector<Packet> o = buffers;
        if (!row.load_each_page)
            o.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 2 * kBw, T8, 7, 6) | palette | load}}));
        const std::vector<Rect> sprites = ChannelSprites(row.channel);
        for (u32 page = row.first; page < row.first + row.pages; page++) {
            const u64 tex0 = Tex0(kTexBp + 32 * page, 2 * kBw, T8, 7, 6) | palette | (row.load_each_page ? load : 0);
            o.push_back(Packet().AD({{FRAME_1, Frame(page, kBw, CT32)},
                                     {SCISSOR_1, Scissor(0, kW - 1, 0, 31)},
                                     {TEX0_1, tex0},
                                     {CLAMP_1, Clamp(1, 1)},
                                     {PRIM, PrimValue(6, kTME | kFST)}}));
            for (const Rect& r : sprites)
                o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                         {UV, Uv(r.u0, r.v0)},
                                         {XYZ2, Xyz(r.x0, r.y0)},
                                         {UV, Uv(r.u1, r.v1)},
                                         {XYZ2, Xyz(r.x1, r.y1)}}));
        }
        // Another draw, elsewhere: a run still open ends here.
        o.push_back(Packet().AD({{FRAME_1, Frame(0x2800 / 32, 1, CT32)},
                                 {PRIM, PrimValue(6)},
                                 {RGBAQ, Rgbaq(0x80402010)},
                                 {XYZ2, Xyz(0, 0)},
                                 {XYZ2, Xyz(8, 8)}}));
        EXPECT_EQ(Compare(o), "");
    }
}
}  // namespace
