// Mipmapped textures with replacements, drawn through the hardware renderer on lavapipe as a game
// feeds the GS: a 64 x 64 PSMCT32 texture with levels 1 and 2 (MIPTBP1), drawn once at its base level
// (a constant level of 0, so the library dumps and replaces the base) and then over the whole frame
// at a later level. The level draw must show level L of what replaces the texture: the texture's own
// level L from GS memory, its own dump put back, the level a file gives, or the level made from a
// replaced base; before the replacement has loaded, the GS's own level L.
#include "replace_kit.h"

#include "tests/zorvexgs_hw/hw_picture_kit.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>

namespace {

using namespace rtest;
using namespace hwpic;

constexpr u32 kLevel1Bp = kTexBp + 0x40, kLevel2Bp = kTexBp + 0x60;

// The base level is constant over 4 x 4 blocks, so the levels a device makes from it by halving are
// exactly its block colours; the GS's own levels 1 and 2 hold other colours, and so do the levels
// a DDS file gives. Every colour is GS-opaque.
u32 Base(int x, int y) { return 0x80000000u | static_cast<u32>((x / 4) * 16 + 8) | static_cast<u32>((y / 4) * 16 + 8) << 8; }
u32 GSLevel(int level, int x, int y) {
    return 0x80000000u | static_cast<u32>(x * 8 + level) | static_cast<u32>(y * 8) << 8 | (level == 1 ? 0xF00000u : 0x700000u);
}
u32 FileLevel(int level, int x, int y) {
    return 0x80000000u | static_cast<u32>(x * 4) << 8 | static_cast<u32>(y * 4) << 16 | static_cast<u32>(0x30 * level);
}

std::vector<u8> Bytes(int size, const std::function<u32(int, int)>& texel) {
    std::vector<u8> out;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const u32 c = texel(x, y);
            out.insert(out.end(), {u8(c), u8(c >> 8), u8(c >> 16), u8(c >> 24)});
        }
    return out;
}

// How the level draw asks for its level.
struct MipRow {
    const char* name;
    int level;
    u64 tex1;  // LCM, MXL 2, MMIN
    float q;
};
void PrintTo(const MipRow& r, std::ostream* os) { *os << r.name; }

constexpr u64 kNearestMipNearest = u64{2} << 6, kNearestMipLinear = u64{3} << 6;
constexpr u64 TEX1(bool lcm, u64 mmin, int k = 0) {
    return (lcm ? 1u : 0u) | (u64{2} << 2) | mmin | (u64{static_cast<u32>(k) & 0xFFF} << 32);
}

const MipRow kRows[] = {
    {"level1_by_q", 1, TEX1(false, kNearestMipNearest), 0.5f},
    {"level1_constant", 1, TEX1(true, kNearestMipNearest, 16), 1.0f},
    {"level2_by_q", 2, TEX1(false, kNearestMipNearest), 0.25f},
    {"level1_by_q_blending_levels", 1, TEX1(false, kNearestMipLinear), 0.5f},
};

class ReplaceMipLevels : public DrawPictures, public ::testing::WithParamInterface<std::tuple<MipRow, float>> {
protected:
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        zorvexgs::SetTextureFolder((tmp.path() / "SLUS-12345").string());
        GSConfig.TextureReplacements = true;
        GSConfig.TextureReplacementsAsync = false;
        GSConfig.TexturePrecache = false;
        GSConfig.DumpTextures = true;
        GSConfig.HardwareMipmapping = true;
        GSConfig.UpscaleMultiplier = std::get<1>(GetParam());
        DrawPictures::SetUp();
    }

    Scene LevelDraw() const {
        const MipRow row = std::get<0>(GetParam());
        Scene s;
        s.name = row.name;
        s.build = [row](std::vector<Packet>& out) {
            Clear(out, 0, 1, kW, kH, 0x80302010);
            out.push_back(Upload(kTexBp, 1, CT32, 64, 64, Bytes(64, Base)));
            out.push_back(Upload(kLevel1Bp, 1, CT32, 32, 32, Bytes(32, [](int x, int y) { return GSLevel(1, x, y); })));
            out.push_back(Upload(kLevel2Bp, 1, CT32, 16, 16, Bytes(16, [](int x, int y) { return GSLevel(2, x, y); })));
            out.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, CT32, 6, 6, true, 1)},
                                       {MIPTBP1_1, u64{kLevel1Bp} | (u64{1} << 14) | (u64{kLevel2Bp} << 20) |
                                                       (u64{1} << 34)},
                                       {CLAMP_1, Clamp(1, 1)},
                                       {TEX1_1, TEX1(true, kNearestMipNearest, 0)}}));
            // The base level, alone: what the pack's base replacement is named after.
            Context(out, PrimValue(6, kTME | kFST));
            TexVertex(out, 0, 0, 0, 0);
            TexVertex(out, 16, 16, 64, 64);
            // The whole frame at the row's level, S and T over the texture once.
            out.push_back(Packet().AD({{TEX1_1, row.tex1}}));
            Context(out, PrimValue(6, kTME));
            const u64 rgbaq = u64{0x80808080} | (u64{drawtest::FloatBits(row.q)} << 32);
            out.push_back(Packet().AD({{RGBAQ, rgbaq}, {ST, 0}, {XYZ2, Xyz(0, 0)}}));
            out.push_back(Packet().AD({{RGBAQ, rgbaq},
                                       {ST, u64{drawtest::FloatBits(row.q)} | (u64{drawtest::FloatBits(row.q)} << 32)},
                                       {XYZ2, Xyz(kW, kH)}}));
        };
        return s;
    }
    // The frame when the level draw shows `texel` of level L (size 64 >> L) one texel per
    // 2^L x 2^L pixels, as the GS samples a level that is the whole texture's width over the frame.
    std::vector<u32> Expected(const std::function<u32(int, int)>& texel) const {
        const int level = std::get<0>(GetParam()).level;
        std::vector<u32> out(static_cast<size_t>(kW * kH));
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                out[static_cast<size_t>(y * kW + x)] = texel(x >> level, y >> level);
        return out;
    }
    std::vector<std::filesystem::path> Dumps() {
        Drain();
        std::vector<std::filesystem::path> files;
        const std::filesystem::path dumps = tmp.path() / "SLUS-12345" / "dumps";
        if (std::filesystem::exists(dumps))
            for (const auto& e : std::filesystem::directory_iterator(dumps))
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::filesystem::path Replacements() const { return tmp.path() / "SLUS-12345" / "replacements"; }
    // The first frame of a reloaded map, while its images load, and the next one, after the hand-over.
    std::pair<std::vector<u32>, std::vector<u32>> BeforeAndAfterLoading() {
        GSConfig.TextureReplacementsAsync = true;
        GTR::ReloadReplacementMap();
        std::vector<u32> before = RendererFrame(LevelDraw());
        Drain();
        GTR::ProcessAsyncLoadedTextures();
        std::vector<u32> after = RendererFrame(LevelDraw());
        GSConfig.TextureReplacementsAsync = false;
        return {before, after};
    }
    static std::string FirstDifference(const std::vector<u32>& got, const std::vector<u32>& want) {
        size_t n = 0, first = got.size();
        for (size_t i = 0; i < got.size() && i < want.size(); i++)
            if (got[i] != want[i]) {
                if (!n)
                    first = i;
                n++;
            }
        if (!n)
            return "";
        char line[120];
        std::snprintf(line, sizeof line, "%zu of %zu pixels differ, first (%zu, %zu): %08x, want %08x", n, got.size(),
                      first % kW, first / kW, got[first], want[first]);
        return line;
    }

    zvtest::TempDir tmp;
};

// The library's own dump put back unchanged draws as the texture it dumped, before and after the
// images load; with only the base level's dump, the level made from the base once it has loaded;
// a DDS base that gives its own levels shows those. Before: with any replacement loaded the level
// draw was looked up by its base level, and showed the made level, which the device never made
// (every pixel zero), or level 0 while the replacement loaded.
TEST_P(ReplaceMipLevels, LevelLShowsLevelLOfItsReplacement) {
    const int level = std::get<0>(GetParam()).level;
    const std::vector<u32> gs_level =
        Expected([level](int x, int y) { return GSLevel(level, x, y); });

    // No pack: the GS's own level; the dumps are made on the way.
    EXPECT_EQ(FirstDifference(RendererFrame(LevelDraw()), gs_level), "") << "without a pack";
    const std::vector<std::filesystem::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 2u) << "the base level's dump and the level's own";
    GSConfig.DumpTextures = false;
    std::filesystem::create_directories(Replacements());
    for (const auto& d : dumps)
        std::filesystem::copy_file(d, Replacements() / d.filename());

    GTR::ReloadReplacementMap();
    ASSERT_EQ(GTR::GetReplacementMapSize(), 2u);
    EXPECT_EQ(FirstDifference(RendererFrame(LevelDraw()), gs_level), "") << "the dumps put back";
    auto [before, after] = BeforeAndAfterLoading();
    EXPECT_EQ(FirstDifference(before, gs_level), "") << "the dumps put back, loading";
    EXPECT_EQ(FirstDifference(after, gs_level), "") << "the dumps put back, loaded";

    // Only the base level's dump: which of the two it is, the one of the full-size texture.
    std::string base_stem;
    for (const auto& d : dumps) {
        const std::string stem = d.stem().string();
        if (std::strtoul(stem.substr(stem.rfind('-') + 1).c_str(), nullptr, 16) == ((6u << 6) | (6u << 10)))
            base_stem = stem;
        else
            std::filesystem::remove(Replacements() / d.filename());
    }
    ASSERT_FALSE(base_stem.empty());
    const std::vector<u32> made = Expected([level](int x, int y) { return Base(x << level, y << level); });
    std::tie(before, after) = BeforeAndAfterLoading();
    EXPECT_EQ(FirstDifference(before, gs_level), "") << "the base's dump, loading";
    EXPECT_EQ(FirstDifference(after, made), "") << "the base's dump, loaded";

    // A DDS base with levels of its own.
    std::filesystem::remove(Replacements() / (base_stem + ".png"));
    DDSSpec dds;
    dds.flags |= 0x20000;
    dds.width = dds.height = 64;
    dds.mip_count = 3;
    dds.masks[0] = 0xFF;
    dds.masks[2] = 0xFF0000;  // A8B8G8R8: bytes R, G, B, A as they are
    dds.data = Bytes(64, Base);
    for (int l = 1; l <= 2; l++) {
        const std::vector<u8> b = Bytes(64 >> l, [l](int x, int y) { return FileLevel(l, x, y); });
        dds.data.insert(dds.data.end(), b.begin(), b.end());
    }
    WriteBytes((Replacements() / (base_stem + ".dds")).string(), WriteDDS(dds));
    GTR::ReloadReplacementMap();
    EXPECT_EQ(FirstDifference(RendererFrame(LevelDraw()),
                              Expected([level](int x, int y) { return FileLevel(level, x, y); })),
              "")
        << "a DDS base with its own levels";
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<MipRow, float>>& i) {
    return std::string(std::get<0>(i.param).name) + "_x" + std::to_string(static_cast<int>(std::get<1>(i.param)));
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceMipLevels, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Values(1.0f, 2.0f, 3.0f)),
                         RowName);

}  // namespace
