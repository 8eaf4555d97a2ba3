// The renderer on lavapipe under the validation layer: a direct draw lands the quad the CPU
// reference gives (the texture magnified by the target's scale, nearest), also when it reads its own
// target through a copy; and a frame buffer in GS memory reaches the display through a target.
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

class HWVulkan : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
    }
    void TearDown() override {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        dev_.reset();
        GSConfig = saved_;
    }

    LogCapture log_;
    std::unique_ptr<ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

std::vector<u32> RandomTexels(int n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u32> v(static_cast<size_t>(n));
    for (u32& t : v)
        t = rng() | 0xFF000000u;
    return v;
}

std::vector<u32> Pixels(GSTexture* t) {
    const std::vector<u8> bytes = Readback(t, t->GetRect());
    std::vector<u32> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Pixels that differ from `want`, at most a few of them described.
std::string Mismatches(const std::vector<u32>& got, const std::vector<u32>& want, int width) {
    std::string s;
    int n = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); i++) {
        if (got[i] != want[i] && n++ < 5) {
            char line[96];
            std::snprintf(line, sizeof line, "(%d, %d): %08x want %08x\n", static_cast<int>(i % width),
                          static_cast<int>(i / width), got[i], want[i]);
            s += line;
        }
    }
    if (got.size() != want.size())
        s += "sizes differ\n";
    return s;
}

TEST_F(HWVulkan, DirectQuadMatchesTheReferencePicture) {
    GSDeviceVK* d = dev_->get();
    constexpr int tw = 64, th = 48, scale = 2, W = tw * scale, H = th * scale;
    GSTexture* tex = d->CreateTexture(tw, th, 1, GSTexture::Format::Color);
    ASSERT_NE(tex, nullptr);
    const std::vector<u32> texels = RandomTexels(tw * th, 11);
    ASSERT_TRUE(tex->Update(GSVector4i(0, 0, tw, th), texels.data(), tw * 4, 0));
    GSTexture* rt = d->CreateFeedbackTarget(W, H, GSTexture::Format::Color, false);
    ASSERT_NE(rt, nullptr);
    d->ClearRenderTarget(rt, 0xFF000000u);

    // The reference: each target pixel takes the texel under its centre.
    std::vector<u32> want(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            want[static_cast<size_t>(y) * W + x] = texels[static_cast<size_t>(y / scale) * tw + x / scale];

    r_->BeginHLEHardwareDraw(rt, nullptr, static_cast<float>(scale), tex, 1.0f, GSVector4i(0, 0, tw, th));
    r_->EndHLEHardwareDraw(false);
    std::vector<u32> got = Pixels(rt);
    EXPECT_EQ(got, want) << Mismatches(got, want, W);

    // The target sampled by its own draw at its own scale gives itself back through a copy.
    {
        const size_t pool = d->GetTexturePoolSize();
        GSHWDrawConfig& c = r_->BeginHLEHardwareDraw(rt, nullptr, static_cast<float>(scale), rt,
                                                     static_cast<float>(scale), GSVector4i(0, 0, tw, th));
        r_->EndHLEHardwareDraw(true);
        EXPECT_EQ(c.ps.tex_is_fb, 0u);
        EXPECT_NE(c.texture, rt);
        // The copy went back to the pool once drawn.
        EXPECT_EQ(d->GetTexturePoolSize(), pool + 1);
        got = Pixels(rt);
        EXPECT_EQ(got, want) << Mismatches(got, want, W);
    }
    // Read in place: the draw goes through the device's feedback path with the target unbound as a
    // texture (the validation layer checks the feedback loop at teardown). The pixel shaders do not
    // read the target back yet, so the picture is not compared.
    {
        GSHWDrawConfig& c = r_->BeginHLEHardwareDraw(rt, nullptr, static_cast<float>(scale), rt,
                                                     static_cast<float>(scale), GSVector4i(0, 0, tw, th));
        r_->EndHLEHardwareDraw(false);
        EXPECT_EQ(c.ps.tex_is_fb, 1u);
        EXPECT_EQ(c.texture, nullptr);
        EXPECT_EQ(c.require_one_barrier, !d->Features().framebuffer_fetch);
    }
    d->Recycle(rt);
    d->Recycle(tex);
}

TEST_F(HWVulkan, UntexturedQuadCoversTheWholeUpscaledTarget) {
    GSDeviceVK* d = dev_->get();
    GSTexture* rt = d->CreateRenderTarget(1280, 896, GSTexture::Format::Color, false);
    ASSERT_NE(rt, nullptr);
    d->ClearRenderTarget(rt, 0xFF102030u);
    GSHWDrawConfig& c = r_->BeginHLEHardwareDraw(rt, nullptr, 2.0f, nullptr, 1.0f, GSVector4i(0, 0, 640, 448));
    const auto* v = static_cast<const GSVertex*>(c.vertices);
    EXPECT_EQ(v[3].X, 10240);
    EXPECT_EQ(v[3].Y, 7168);
    EXPECT_EQ(c.cb_vs.vertex_scale, (GSVector2T<float>{4.0f / 20480.0f, 4.0f / 14336.0f}));
    EXPECT_EQ(c.cb_vs.vertex_offset, (GSVector2T<float>{1.0f - 1.0f / 1280.0f, 1.0f - 1.0f / 896.0f}));
    EXPECT_EQ(c.scissor, GSVector4i(0, 0, 1280, 896));
    r_->EndHLEHardwareDraw(false);
    // The shared vertices carry no colour: every pixel of the target, edges included, becomes zero.
    const std::vector<u32> got = Pixels(rt);
    const std::vector<u32> want(got.size() ? static_cast<size_t>(1280) * 896 : 1, 0u);
    EXPECT_EQ(got, want) << Mismatches(got, want, 1280);
    d->Recycle(rt);
}

TEST_F(HWVulkan, DisplayedFrameComesFromGSMemoryThroughATarget) {
    constexpr u32 fbp = 10, fbw = 2;
    constexpr int w = 128, h = 32;
    std::mt19937 rng(5);
    std::vector<u32> frame(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Alpha 0x80 is 1.0 on the GS; the target holds it doubled.
            const u32 v = (rng() & 0x00FFFFFFu) | 0x80000000u;
            frame[static_cast<size_t>(y) * w + x] = v;
            r_->m_local_mem.vm32[GSLocalMemory::PixelAddress32(x, y, fbp * 32, fbw)] = v;
        }
    GSPCRTCRegs::ReadCircuit& rc = r_->m_read_circuits.circuits[0];
    rc.enabled = true;
    rc.fbp = fbp;
    rc.fbw = fbw;
    rc.psm = 0;
    rc.source_rect = GSVector4i(0, 0, w, h);
    rc.screen_rect = GSVector4i(0, 0, w, h);
    rc.zoom = {1, 1};
    // A transfer record tells the cache the frame was written by the EE, so it builds a target.
    GIFRegBITBLTBUF blit;
    blit.DBP = fbp * 32;
    blit.DBW = fbw;
    blit.DPSM = 0;
    r_->m_transfer_list.push_back(GSState::GSTransferRecord{blit, GSState::s_n, GSVector4i(0, 0, w, h), 0});

    float scale = 0.0f;
    int y_offset = -1;
    GSTexture* out = r_->GetOutput(0, scale, y_offset);
    ASSERT_NE(out, nullptr) << log_.All();
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(y_offset, -1);
    const std::vector<u8> bytes = Readback(out, GSVector4i(0, 0, w, h));
    ASSERT_EQ(bytes.size(), frame.size() * 4);
    std::vector<u32> got(frame.size());
    std::memcpy(got.data(), bytes.data(), bytes.size());
    for (u32& p : got)
        p = (p & 0x00FFFFFFu) | (((p >> 24) + 1) / 2 << 24);
    EXPECT_EQ(got, frame) << Mismatches(got, frame, w);
}

}  // namespace
