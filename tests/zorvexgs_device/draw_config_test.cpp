/*
 * Pins down the text dump of GSHWDrawConfig, its blend rules and the bit and byte positions of its
 * packed structures. Two builders fill configurations by hand, Everything starting from FlagsOff,
 * and the dump tests compare their text with fixture files or search it for single sections. The
 * remaining tests need no files: they check when a blend changes the output, a few entries of the
 * blend table, and the offsets and key bits.
 */
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSHWDrawConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Conf = GSHWDrawConfig;

// Binary mode keeps line endings as they are, so texts are compared byte for byte. A file that
// cannot be opened yields an empty string, which then fails the comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Fixture(const char* name) {
    return ReadFile(std::string(KIVO_SOURCE_DIR) + "/tests/zorvexgs_device/fixtures/" + name);
}

// Fills the part of the configuration that is dumped even when every section flag is off. The
// negative sample area shows that coordinates are printed signed.
Conf FlagsOff() {
    Conf c;
    c.topology = Conf::Topology::Triangle;
    c.require_full_barrier = true;
    c.drawarea = GSVector4i(0, 0, 640, 448);
    c.samplearea = GSVector4i(-2, 3, 64, 32);
    c.tex_hazard = Conf::TextureHazard::RT;
    c.destination_alpha = Conf::DestinationAlphaMode::StencilOne;
    c.datm = Conf::SetDATM::DATM1;
    c.colormask = Conf::ColorMaskSelector(0x7);
    c.colclip_mode = Conf::ColClipMode::ResolveOnly;
    // The dump mixes number styles: FBP 0x1A0 appears as 0x01a0, FBW as decimal 10, PSM 0 by its
    // format name and FBMSK as eight hex digits.
    c.colclip_frame.FBP = 0x1A0;
    c.colclip_frame.FBW = 10;
    c.colclip_frame.PSM = 0;
    c.colclip_frame.FBMSK = 0xFF000000u;
    c.colclip_update_area = GSVector4i(1, 2, 3, 4);
    return c;
}

// Adds values for the optional sections on top of FlagsOff, so the part common to both dumps stays
// the same.
Conf Everything() {
    Conf c = FlagsOff();
    c.ps.dst_fmt = 2;
    c.ps.atst = 4;
    c.ps.afail = 7;
    c.ps.tcc = 1;
    c.ps.wms = 2;
    c.ps.blend_a = 1;
    c.ps.blend_b = 2;
    c.ps.blend_c = 2;
    c.ps.blend_d = 1;
    c.ps.blend_hw = 3;
    c.ps.channel = 6;
    c.ps.date = 4;
    c.ps.sw_aniso = 31;
    c.ps.rov_depth = 2;
    c.ps.ztst = 3;
    c.vs.expand = static_cast<u8>(Conf::VSExpand::Sprite);
    c.vs.tme = 1;
    // The arguments are the enable bit, the colour factors, the operation and the alpha factors,
    // followed by the constant's settings.
    c.blend = Conf::BlendState(true, Conf::DST_ALPHA, Conf::INV_SRC1_ALPHA, Conf::OP_REV_SUBTRACT, Conf::CONST_ONE,
                               Conf::CONST_ZERO, true, 128);
    c.sampler.triln = 5;
    c.sampler.biln = 1;
    c.depth.ztst = 2;
    c.depth.zwe = 1;
    c.alpha_second_pass.enable = 1;
    c.alpha_second_pass.colormask = Conf::ColorMaskSelector(0x8);
    c.alpha_second_pass.ps_aref = 0.5f;
    // The second pass has its own shader selector. Its atst of 2 differs from the main one's 4, so
    // a dump that read the wrong selector would show.
    c.alpha_second_pass.ps.atst = 2;
    c.alpha_second_pass.dss.date = 1;
    c.blend_multi_pass.enable = 1;
    c.blend_multi_pass.blend_hw = 0;
    c.blend_multi_pass.dither = 2;
    c.blend_multi_pass.blend = Conf::BlendState(true, Conf::SRC_COLOR, Conf::DST_COLOR, 3, Conf::SRC_ALPHA,
                                                Conf::INV_DST_ALPHA, false, 0);
    c.cb_vs.vertex_scale = {0.1f, -2.0f};
    c.cb_vs.max_depth = 0xFFFFFF;
    c.cb_vs.line_aa1_width = 1.5f;
    c.cb_ps.FogColor_AREF = GSVector4(1, 0.25f, 0, 128);
    c.cb_ps.FbMask = GSVector4i(-1, 0, 255, 7);
    c.cb_ps.DitherMatrix[2] = GSVector4(-4, 2, -3, 1);
    c.cb_ps.LineCovScale = 0.75f;
    return c;
}

// Compares whole dumps with stored texts, so a change in wording, order or spacing of the dump
// needs new fixtures as well.
TEST(GSHWDrawConfigDump, GoldenTexts) {
    struct Case {
        const char* fixture;
        Conf conf;
        bool all;
    };
    Conf blend_mix = FlagsOff();
    blend_mix.ps.blend_mix = 1;
    blend_mix.ps.blend_hw = 3;
    const Case cases[] = {
        {"dump_flags_off.txt", FlagsOff(), false},
        {"dump_blend_mix.txt", blend_mix, false},
        {"dump_all_sections.txt", Everything(), true},
    };
    for (const Case& c : cases) {
        // The first flag is the pixel shader section, which the blend mix case needs although its
        // other sections stay off.
        const bool ps = c.all || std::string(c.fixture) == "dump_blend_mix.txt";
        const std::string text =
            Conf::DumpConfigText(c.conf, ps, c.all, c.all, c.all, c.all, c.all, c.all, c.all, c.all);
        EXPECT_EQ(text, Fixture(c.fixture)) << c.fixture << ":\n" << text;
    }
    const std::string off = Conf::DumpConfigText(FlagsOff(), false, false, false, false, false, false, false, false, false);
    // With every section flag off, 13 lines remain.
    EXPECT_EQ(std::count(off.begin(), off.end(), '\n'), 13);
    EXPECT_NE(off.find("colclip_frame: { FBP: 0x01a0, FBW: 10, PSM: C_32, FBMSK: 0xff000000 }\n"), std::string::npos);
    // A named value is followed by its raw number in brackets.
    Conf plain = FlagsOff();
    plain.ps.blend_hw = 3;
    EXPECT_NE(Conf::DumpConfigText(plain, true, false, false, false, false, false, false, false, false)
                  .find("\tblend_hw: SRC_DOUBLE (3)\n"),
              std::string::npos);
}

TEST(GSHWDrawConfigDump, SectionFlagsAndFile) {
    const Conf c = Everything();
    // The depth flag comes before the sampler flag; the sampler section is written first.
    const std::string depth_only = Conf::DumpConfigText(c, false, false, false, true, false, false, false, false, false);
    EXPECT_NE(depth_only.find("depth:\n\tztst: GEQUAL (2)\n\tzwe: 1\n"), std::string::npos);
    EXPECT_EQ(depth_only.find("sampler:"), std::string::npos);
    const std::string both = Conf::DumpConfigText(c, false, false, false, true, true, false, false, false, false);
    // If the sampler section were missing, find would return npos, the largest value, and this
    // check would fail too.
    EXPECT_LT(both.find("sampler:"), both.find("depth:"));

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zv_device_dump";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "00042_hwconfig.txt").string();
    Conf::DumpConfig(path, c, true, true, true, true, true, true, true, true, true);
    // The file must hold exactly the text that DumpConfigText returns for the same flags.
    EXPECT_EQ(ReadFile(path), Conf::DumpConfigText(c, true, true, true, true, true, true, true, true, true));
    // A file that cannot be opened gets nothing and no report.
    Conf::DumpConfig((dir / "missing" / "x.txt").string(), c, true, true, true, true, true, true, true, true, true);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

// A blend counts as effective only if it is enabled and changes a channel the mask lets through.
// Bits 0 to 2 of the mask are colour and bit 3 is alpha.
TEST(GSHWDrawConfig, BlendIsEffective) {
    using B = Conf::BlendState;
    struct Case {
        B blend;
        u8 mask;
        bool effective;
    };
    // Source times one plus destination times zero is just the source, so this blend does nothing
    // whatever the mask.
    const B pass_through(true, Conf::CONST_ONE, Conf::CONST_ZERO, Conf::OP_ADD, Conf::CONST_ONE, Conf::CONST_ZERO, false, 0);
    const B colour_only(true, Conf::SRC_ALPHA, Conf::INV_SRC_ALPHA, Conf::OP_ADD, Conf::CONST_ONE, Conf::CONST_ZERO, false, 0);
    // Subtracting a destination scaled by zero also leaves the colour unchanged, so mask 0x7 has
    // no effect, while alpha is scaled by the destination's alpha.
    const B alpha_only(true, Conf::CONST_ONE, Conf::CONST_ZERO, Conf::OP_SUBTRACT, Conf::DST_ALPHA, Conf::CONST_ZERO, false, 0);
    B off = colour_only;
    // The factors would still blend, so only the enable bit can make this case ineffective.
    off.enable = 0;
    const Case cases[] = {
        {pass_through, 0xF, false}, {pass_through, 0x8, false}, {pass_through, 0x0, false},
        {colour_only, 0xF, true},   {colour_only, 0x8, false},  {colour_only, 0x1, true},
        // With every channel written the alpha's own factors still blend it.
        {alpha_only, 0x8, true},    {alpha_only, 0x7, false},   {alpha_only, 0xF, true},
        {off, 0xF, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.blend.IsEffective(Conf::ColorMaskSelector(c.mask)), c.effective)
            << std::hex << c.blend.key << " mask " << static_cast<int>(c.mask);
}

TEST(GSHWDrawConfig, BlendMapIndexAndLayouts) {
    // (Cs - Cd) * As + Cd: the ordinary alpha blend, index ((0 * 3 + 1) * 3 + 0) * 3 + 1 = 10.
    const GSDevice::HWBlend& b = GSDevice::GetBlend(10);
    // Written out, the formula is Cs * As + Cd * (1 - As). As comes from the shader's second
    // output, hence the SRC1 factors.
    EXPECT_EQ(b.op, Conf::OP_ADD);
    EXPECT_EQ(b.src, Conf::SRC1_COLOR);
    EXPECT_EQ(b.dst, Conf::INV_SRC1_COLOR);
    // (0 - Cd) * Af + Cs: reverse of a subtraction of the constant-scaled destination.
    EXPECT_EQ(GSDevice::GetBlend(69).op, Conf::OP_SUBTRACT);
    // The selectors 2, 1, 2, 0 give ((2 * 3 + 1) * 3 + 2) * 3 + 0 = 69. The result is Cs - Cd *
    // Af, with Af supplied as the blend constant.
    EXPECT_EQ(GSDevice::GetBlend(69).dst, Conf::CONST_COLOR);
    // Index 80 is the last of the 81 combinations, with all four selectors at 2.
    EXPECT_EQ(GSDevice::GetBlend(80).flags, 0x4000);
    // The constant buffers go to the GPU as they are.
    EXPECT_EQ(offsetof(Conf::PSConstantBuffer, DitherMatrix), 176u);
    // A field inserted or resized ahead of these would move them away from the offsets at which
    // the shaders read them.
    EXPECT_EQ(offsetof(Conf::PSConstantBuffer, LineCovScale), 256u);
    EXPECT_EQ(offsetof(Conf::VSConstantBuffer, max_depth), 40u);
    Conf::PSSelector ps;
    ps.rov_depth = 3;
    ps.blend_mix = 3;
    // Whole keys are compared, so this also shows that the other selector bits start at zero.
    // rov_depth fills the top two bits of the low word, and blend_mix sits at bits 95 and 96 of
    // the full key, which are bits 31 and 32 of the high word.
    EXPECT_EQ(ps.key_lo, 3ull << 62);
    EXPECT_EQ(ps.key_hi, 3ull << (95 - 64));
}

}  // namespace
