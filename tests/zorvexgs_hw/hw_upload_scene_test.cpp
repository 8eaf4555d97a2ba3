// Pictures the game uploads, then draws over part of: blended and textured sprites on 32- and
// 16-bit frames, targets that grow, read-backs in between. GS memory after the hardware renderer
// has written its targets back must be what the program's CPU rasterizer makes of the same packets,
// in the drawn area (where the draws read the picture as their destination) and around it (where
// nothing was drawn, so the picture must come back as it was uploaded).
#include "tests/zorvexgs_hw/hw_memory_kit.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"

namespace hwupload {
namespace {

using namespace hwmem;
using hwpic::Alpha;
using hwpic::Rgbaq;
using hwpic::Xyz;

constexpr u32 CT16S = 0x0A;
constexpr int kPicW = 256, kPicH = 128;
constexpr u32 kFbw = kPicW / 64;

// An opaque-ish picture of w x h pixels of psm with alphas under 0x80, so blending by As and Ad is
// inside the GS range.
std::vector<u8> Picture(u32 psm, int w, int h, u32 seed) {
    std::vector<u8> bytes = RandomBytes(static_cast<size_t>(w * h) * (psm == CT32 ? 4 : 2), seed);
    if (psm == CT32)
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] &= 0x7F;
    return bytes;
}

// The frame context over the whole picture: FBW kFbw at page 0, no depth, no test.
Packet FrameContext(u32 psm, u32 prim, u64 alpha) {
    return Packet().AD({{FRAME_1, hwpic::Frame(0, kFbw, psm)},
                        {ZBUF_1, NoDepth()},
                        {XYOFFSET_1, 0},
                        {SCISSOR_1, Scissor(0, kPicW - 1, 0, kPicH - 1)},
                        {TEST_1, u64{1} << 16 | u64{1} << 17},
                        {ALPHA_1, alpha},
                        {COLCLAMP, 1},
                        {PRIM, prim}});
}

Packet FlatSprite(float x0, float y0, float x1, float y1, u32 rgba) {
    return Packet().AD({{RGBAQ, Rgbaq(rgba)}, {XYZ2, Xyz(x0, y0)}, {XYZ2, Xyz(x1, y1)}});
}

struct BlendCase {
    const char* name;
    u32 psm;
    u64 alpha;
};
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class UploadBlend : public PictureTest, public ::testing::WithParamInterface<BlendCase> {};

// The picture uploaded into the frame, then one blended sprite over its middle: the sprite reads the
// picture as its destination colour, and everything around it stays the uploaded picture.
TEST_P(UploadBlend, SpriteBlendsWithTheUploadedPicture) {
    const BlendCase& c = GetParam();
    std::vector<Packet> p;
    p.push_back(Upload(0, kFbw, c.psm, kPicW, kPicH, Picture(c.psm, kPicW, kPicH, 7)));
    p.push_back(FrameContext(c.psm, PrimValue(6, kABE), c.alpha));
    p.push_back(FlatSprite(64, 32, 160, 96, 0x40C06020));
    EXPECT_EQ(Compare(p), "");
}

const BlendCase kBlendCases[] = {
    {"CT32_CsMinusCdTimesAsPlusCd", CT32, Alpha(0, 1, 0, 1)},
    {"CT32_CdUnchanged", CT32, Alpha(0, 0, 0, 1)},
    {"CT32_Additive", CT32, Alpha(0, 2, 2, 1, 0x80)},
    {"CT16_CsMinusCdTimesAsPlusCd", CT16, Alpha(0, 1, 0, 1)},
    {"CT16_CdUnchanged", CT16, Alpha(0, 0, 0, 1)},
    {"CT16S_CsMinusCdTimesAsPlusCd", CT16S, Alpha(0, 1, 0, 1)},
    {"CT16S_Additive", CT16S, Alpha(0, 2, 2, 1, 0x80)},
};
INSTANTIATE_TEST_SUITE_P(Frames, UploadBlend, ::testing::ValuesIn(kBlendCases),
                         [](const ::testing::TestParamInfo<BlendCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hwupload

namespace hwupload {
namespace {

// Scene steps through the renderer (a vsync step writes the targets back as the library's memory
// save does) and through the program's GS.
class SceneTest : public PictureTest {
protected:
    std::vector<u8> OnRenderer(const uploadscene::Scene& s) {
        // As the library loads GS memory: a hardware reset, then the memory.
        r_->Reset(true);
        if (s.start_memory.empty())
            std::memset(r_->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        else
            std::memcpy(r_->m_local_mem.vm8, s.start_memory.data(), GSLocalMemory::m_vmsize);
        r_->m_transfer_list.clear();
        for (const uploadscene::Step& st : s.steps) {
            if (st.empty()) {
                Vsync(s.display_fbp);
                continue;
            }
            r_->Transfer<3>(st.data(), static_cast<u32>(st.size() / 16));
        }
        r_->Flush(GSState::CONTEXTCHANGE);
        r_->ReadbackTextureCache();
        return std::vector<u8>(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    }
    // A vsync as the library runs one: the read circuits from the privileged registers, the frame
    // shown (the display finds its target in the cache), then the targets written back as the
    // library's memory save does.
    void Vsync(u32 display_fbp) {
        const std::vector<u8> block = uploadscene::DisplayRegisters(display_fbp);
        std::memcpy(r_->m_priv_regs, block.data(), sizeof(GSPrivRegSet));
        const GSPrivRegSet& regs = *r_->m_priv_regs;
        GSPCRTCRegs& pcrtc = r_->m_read_circuits;
        pcrtc.SetVideoMode(r_->GetVideoMode());
        pcrtc.EnableDisplays(GSRegPMODE{regs.PMODE}, GSRegSMODE2{regs.SMODE2}, r_->isReallyInterlaced());
        pcrtc.SetRects(0, GSRegDISPLAY{regs.DISPLAY1}, GSRegDISPFB{regs.DISPFB1});
        pcrtc.SetRects(1, GSRegDISPLAY{regs.DISPLAY2}, GSRegDISPFB{regs.DISPFB2});
        pcrtc.CheckSameSource();
        pcrtc.CalculateDisplayOffset(false);
        pcrtc.CalculateFramebufferOffset(false, GSRegDISPFB{regs.DISPFB1}, GSRegDISPFB{regs.DISPFB2});
        r_->Flush(GSState::VSYNC);
        r_->VSync(0, true, false);
        r_->ReadbackTextureCache();
    }
    // GS memory as one 640-wide 32-bit picture, judged by the edge rule as the capture replayer
    // judges it (blends may round one step apart); empty when it passes.
    std::string EdgeRuleDifference(const std::vector<u8>& hw, const std::vector<u8>& cpu) {
        constexpr int kRows = static_cast<int>(GSLocalMemory::m_vmsize / (640 * 4));
        const std::vector<u32> a = Pixels(hw, 0, 10, CT32, 640, kRows), b = Pixels(cpu, 0, 10, CT32, 640, kRows);
        const frame_compare::Image ai{reinterpret_cast<const u8*>(a.data()), 640, kRows, 640 * 4};
        const frame_compare::Image bi{reinterpret_cast<const u8*>(b.data()), 640, kRows, 640 * 4};
        const frame_compare::Result r = frame_compare::compare(ai, bi);
        if (r.withinEdgeRule(u64{640} * kRows))
            return "";
        const size_t i = static_cast<size_t>(r.firstY) * 640 + r.firstX;
        char line[160];
        std::snprintf(line, sizeof line, "%llu pixels differ, %llu outside the edge rule; (%u, %u) %08x, CPU %08x",
                      static_cast<unsigned long long>(r.differing), static_cast<unsigned long long>(r.outside),
                      r.firstX, r.firstY, a[i], b[i]);
        return line;
    }
    static std::vector<u8> OnProgram(const uploadscene::Scene& s) {
        std::vector<u8> mem = s.start_memory.empty() ? std::vector<u8>(GSLocalMemory::m_vmsize, 0) : s.start_memory;
        GSRegisters regs;
        regs.reset();
        GS gs;
        gs.init(mem.data(), static_cast<uint32_t>(mem.size()), &regs);
        gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
        for (const uploadscene::Step& st : s.steps)
            if (!st.empty())
                gs.processGIFPacket(st.data(), static_cast<uint32_t>(st.size()), 3);
        return gs.readLocalMemory();
    }
};

struct SceneRow {
    const char* name;
    u32 psm;
    u64 alpha;
    bool vsync_between;
    bool upload;     // the picture is uploaded first; else GS memory holds it when the scene starts
    int level = -1;  // the blending level; the default where negative
    uploadscene::LateDraws late = {};  // with other draws: the scene is uploadscene::LatePictureScene
};
void PrintTo(const SceneRow& r, std::ostream* os) { *os << r.name; }

class UploadScene : public SceneTest, public ::testing::WithParamInterface<SceneRow> {};

// Textured sprites (8- and 4-bit with 32-bit palettes, one of a texture already in memory) and blended
// ones over part of the picture, a read-back, then draws lower down that grow the target: GS memory
// is what the CPU rasterizer makes of it, under the draws and in the gaps between them.
TEST_P(UploadScene, GsMemoryIsWhatTheCpuRasterizerDraws) {
    const SceneRow& row = GetParam();
    if (row.level >= 0)
        GSConfig.BlendingLevel = static_cast<u8>(row.level);
    uploadscene::Scene s = row.late.other_draws
                               ? uploadscene::LatePictureScene(row.name, row.late)
                               : uploadscene::PictureScene(row.name, row.psm, 448, row.alpha, row.vsync_between, row.upload);
    if (!row.upload)
        s.start_memory = uploadscene::MidGameMemory(5);
    EXPECT_EQ(EdgeRuleDifference(OnRenderer(s), OnProgram(s)), "");
}

const SceneRow kSceneRows[] = {
    {"CT32_Blend", CT32, Alpha(0, 1, 0, 1), true, true},
    {"CT32_CdUnchanged", CT32, Alpha(0, 0, 0, 1), false, true},
    {"CT16S_Additive", CT16S, Alpha(0, 2, 2, 1, 0x80), true, true},
    // A 16-bit frame blends as the GS blends it where the shader blends: for sprites from the
    // "Medium" level on (at the default level the host rounds its half of the mix before the cut).
    {"CT16_Blend", CT16, Alpha(0, 1, 0, 1), true, true, 2},
    {"CT16S_PictureAlreadyInMemory", CT16S, Alpha(0, 2, 2, 1, 0x80), true, false},
    {"CT16S_BlendOverPictureAlreadyInMemory", CT16S, Alpha(0, 1, 0, 1), true, false, 2},
    {"CT32_PictureAlreadyInMemory", CT32, Alpha(0, 1, 0, 1), true, false},
    // The picture drawn over after more draws elsewhere than the transfer records outlive.
    {"Late_BlendAfterOtherDrawsAndVsync", CT32, 0, true, true, -1, {.other_draws = 6}},
    {"Late_OpaqueAfterOtherDrawsAndVsync", CT32, 0, true, true, -1, {.other_draws = 6, .blend = false}},
    {"Late_BlendOnTheShownBuffer", CT32, 0, true, true, -1, {.other_draws = 6, .shown = true}},
    {"Late_BlendQueuedOffScreenPastTheVsync", CT32, 0, true, true, -1, {.other_draws = 6, .queued_off_screen = true}},
    {"Late_BlendWithAVsyncBeforeTheUpload", CT32, 0, true, true, -1,
     {.other_draws = 6, .vsync_before_upload = true}},
    {"Late_BlendAfterFourOtherDraws", CT32, 0, true, true, -1, {.other_draws = 4}},
    // Alphas above 0x80 under unblended sprites: the target filled from memory keeps them as loaded.
    {"Late_OpaqueOverHighAlphaAfterFourOtherDraws", CT32, 0, true, true, -1,
     {.other_draws = 4, .blend = false, .high_alpha = true}},
    {"Late_OpaqueOverHighAlphaAfterOtherDrawsAndVsync", CT32, 0, true, true, -1,
     {.other_draws = 6, .blend = false, .high_alpha = true}},
};
INSTANTIATE_TEST_SUITE_P(Scenes, UploadScene, ::testing::ValuesIn(kSceneRows),
                         [](const ::testing::TestParamInfo<SceneRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace hwupload
