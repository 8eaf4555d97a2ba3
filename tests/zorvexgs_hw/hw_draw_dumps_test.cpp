// The per-draw dumps a hardware draw writes: the texture and its palette and the colour and depth
// targets before the draw, the targets after it, each named after the draw and its buffers, and only
// inside the dump window with its switch on.
#include "tests/zorvexgs_hw/hw_kit.h"

#include "GS/GSPng.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace hwtest {
namespace {

namespace fs = std::filesystem;

// Each picture's file name, and how many device calls had been made when it was saved.
struct Saved {
    devkit::RecordingDevice* dev = nullptr;
    std::vector<std::string> names;
    std::vector<size_t> calls;
};
bool KeepName(void* user, GSPng::Format, const std::string& file, const u8*, int, int, int) {
    Saved& s = *static_cast<Saved*>(user);
    s.names.push_back(fs::path(file).filename().string());
    s.calls.push_back(s.dev->calls.size());
    return true;
}

struct DumpCase {
    const char* name;
    bool draws, textures, render, depth;
    std::set<std::string> files;  // without the leading draw and frame numbers
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

const std::string kTex = "itex_gs_02000(02000)_P_8_00_00_00_00_00.dds";
const std::string kPal = "itpx_03000_C_32.dds";
const std::string kRt0 = "rt0_00000_(00000)_C_32.bmp", kRt1 = "rt1_00000_(00000)_C_32.bmp";
const std::string kRz0 = "rz0_01000_(01000)_Z_24.bmp", kRz1 = "rz1_01000_Z_24.bmp";

class DumpWindow : public HWTest {
protected:
    void SetUp() override {
        HWTest::SetUp();
        dir = fs::temp_directory_path() / ("zvhwdumps_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        GSConfig.HwDumpFolder = dir.string();
        GSConfig.DumpFirstDraw = 0;
        GSConfig.DumpDrawCount = -1;
        GSConfig.DumpFirstFrame = 0;
        GSConfig.DumpFrameCount = -1;
        saved.dev = dev;
        GSPng::SetSinkForTests(KeepName, &saved);
    }
    void TearDown() override {
        GSPng::SetSinkForTests(nullptr, nullptr);
        GSRendererHW::s_dump_render_targets = GSRendererHW::s_dump_depth_targets = false;
        GSRendererHW::s_dump_draw_textures = false;
        GSTextureCache::s_gpu_palette_conversion = false;
        HWTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    Saved saved;
};

class DrawDumps : public DumpWindow, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DrawDumps, EachSwitchWritesItsFilesUnderTheirNames) {
    const DumpCase& c = GetParam();
    GSConfig.DumpDraws = c.draws;
    GSRendererHW::s_dump_draw_textures = c.textures;
    GSRendererHW::s_dump_render_targets = c.render;
    GSRendererHW::s_dump_depth_targets = c.depth;
    // The palette goes to the device as a texture of its own.
    GSTextureCache::s_gpu_palette_conversion = true;
    FillMemory(3);

    // A 16x16 8-bit texture at 0x2000 with its 32-bit palette at 0x3000, loaded by this TEX0.
    const u64 tex0 = u64{0x2000} | (u64{1} << 14) | (u64{19} << 20) | (u64{4} << 26) | (u64{4} << 30) |
                     (u64{1} << 35) | (u64{0x3000} << 37) | (u64{1} << 61);
    Write({{reg::TEX0_1, tex0}, {reg::CLAMP_1, 0}, {reg::TEX1_1, 0}});
    Setup(Frame(0, 10, GSTextureCache::PSMCT32), Zbuf(0x1000 / 32, GSTextureCache::PSMZ24, false), TestReg{},
          reg::PrimValue(6, kTME | reg::kFST));
    Write({{reg::UV, 0},
           {reg::RGBAQ, 0x3F80000080808080ull},
           {reg::XYZ2, u64{0x1234} << 32},
           {reg::UV, u64{16 * 16} | (u64{16 * 16} << 16)},
           {reg::XYZ2, u64{16 * 16} | (u64{16 * 16} << 16) | (u64{0x1234} << 32)}});
    Flush();
    ASSERT_GE(dev->Count("RenderHW"), 1u) << "the draw reached the device";

    std::set<std::string> got;
    for (const std::string& f : saved.names) {
        // "%05lld_f%05lld_": the draw and the frame.
        ASSERT_GT(f.size(), 13u) << f;
        EXPECT_EQ(f.substr(5, 2), "_f") << f;
        got.insert(f.substr(13));
    }
    EXPECT_EQ(got, c.files);
    EXPECT_EQ(saved.names.size(), c.files.size()) << "each file once";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, DrawDumps,
    ::testing::Values(DumpCase{"AllOn", true, true, true, true, {kTex, kPal, kRt0, kRt1, kRz0, kRz1}},
                      DumpCase{"Textures", true, true, false, false, {kTex, kPal}},
                      DumpCase{"RenderTargets", true, false, true, false, {kRt0, kRt1}},
                      DumpCase{"DepthTargets", true, false, false, true, {kRz0, kRz1}},
                      DumpCase{"DrawDumpsOff", false, true, true, true, {}}),
    [](const ::testing::TestParamInfo<DumpCase>& i) { return std::string(i.param.name); });

// Colour and depth at different offsets in their targets draw with a temporary depth buffer, which
// still holds the draw's depth afterwards: that is the depth dumped after the draw.
TEST_F(DumpWindow, AfterADrawWithTheTemporaryDepthBufferThatBufferIsDumped) {
    GSConfig.DumpDraws = 1;
    GSConfig.TextureInsideRt = 1;
    GSRendererHW::s_dump_depth_targets = true;
    ASSERT_NE(MakeTarget(0, 10, GSTextureCache::PSMCT32, 64), nullptr);
    Target* ds = g_texture_cache->CreateTarget(Tex0(0x1000, 10, GSTextureCache::PSMZ32), {640, 128}, {640, 128}, 1.0f,
                                               GSTextureCache::DepthStencil, true, 0, false, false, false,
                                               GSVector4i(0, 0, 640, 128));
    ASSERT_NE(ds, nullptr);
    ds->dirty.clear();
    Setup(Frame(0, 10, GSTextureCache::PSMCT32), Zbuf((0x1000 + 32) / 32, GSTextureCache::PSMZ32, false), TestReg{},
          reg::PrimValue(6));
    Vertices({{0, 0, 0x80404040, 0x100}, {32, 32, 0x80404040, 0x100}});
    Flush();
    ASSERT_TRUE(r->m_use_temporary_depth);
    GSTexture* const temp = g_texture_cache->GetTemporaryZ();
    ASSERT_NE(temp, nullptr);
    ASSERT_TRUE(r->m_temporary_depth_pending) << "the temporary still holds the draw's depth";

    const auto rz1 = std::find_if(saved.names.begin(), saved.names.end(),
                                  [](const std::string& n) { return n.find("_rz1_01020_Z_32.bmp") != std::string::npos; });
    ASSERT_NE(rz1, saved.names.end());
    // A depth texture is saved through a colour copy: the last copy before the picture reads it.
    const size_t upto = saved.calls[static_cast<size_t>(rz1 - saved.names.begin())];
    const GSTexture* read = nullptr;
    for (size_t i = upto; i-- > 0;)
        if (dev->calls[i].name == "DoStretchRect") {
            read = dev->calls[i].src;
            break;
        }
    EXPECT_EQ(read, temp);
    EXPECT_NE(read, ds->texture);
}

// A run of draws that wraps its colours keeps them in the device's colour-clip texture until the run
// ends: the dump after a draw resolves them into the target first, so it shows the final colours.
TEST_F(DumpWindow, TheColourTargetDumpedAfterADrawHoldsThePendingClippedColours) {
    for (const bool dumping : {true, false}) {
        SCOPED_TRACE(dumping);
        GSConfig.DumpDraws = dumping;
        GSRendererHW::s_dump_render_targets = true;
        Target* rt = MakeTarget(0, 10, GSTextureCache::PSMCT32, 64);
        ASSERT_NE(rt, nullptr);
        GSTexture* clip = g_gs_device->CreateRenderTarget(640, 64, GSTexture::Format::ColorClip, false);
        ASSERT_NE(clip, nullptr);
        g_gs_device->SetColClipTexture(clip);
        r->m_draw_config.colclip_frame.U64 = Frame(0, 10, GSTextureCache::PSMCT32);
        r->m_draw_config.colclip_update_area = GSVector4i(0, 0, 320, 32);
        dev->calls.clear();
        saved.names.clear();
        saved.calls.clear();

        Setup(Frame(0, 10, GSTextureCache::PSMCT32), Zbuf(0x100, 0, true), TestReg{}, reg::PrimValue(6));
        Vertices({{0, 0, 0x80404040}, {32, 32, 0x80404040}});
        Flush();

        size_t resolve = dev->calls.size();
        for (size_t i = 0; i < dev->calls.size(); i++)
            if (dev->calls[i].name == "DoStretchRect" && dev->calls[i].src == clip) {
                resolve = i;
                break;
            }
        if (!dumping) {
            EXPECT_EQ(resolve, dev->calls.size()) << "without a dump the run keeps its clipped colours";
            EXPECT_EQ(g_gs_device->GetColClipTexture(), clip);
            g_gs_device->SetColClipTexture(nullptr);
            g_gs_device->Recycle(clip);
            continue;
        }
        ASSERT_LT(resolve, dev->calls.size()) << "no resolve of the colour-clip texture";
        const devkit::Call& c = dev->calls[resolve];
        EXPECT_EQ(c.dst, rt->texture);
        EXPECT_EQ(c.sel.key, 0xF08u);
        EXPECT_EQ(c.dRect, GSVector4(0, 0, 320, 32));
        EXPECT_EQ(g_gs_device->GetColClipTexture(), nullptr);
        const auto rt1 = std::find_if(saved.names.begin(), saved.names.end(),
                                      [](const std::string& n) { return n.find("_rt1_") != std::string::npos; });
        ASSERT_NE(rt1, saved.names.end());
        EXPECT_GT(saved.calls[static_cast<size_t>(rt1 - saved.names.begin())], resolve) << "resolved before the dump";
        g_texture_cache->RemoveAll(true, true, true);
    }
}

}  // namespace
}  // namespace hwtest
