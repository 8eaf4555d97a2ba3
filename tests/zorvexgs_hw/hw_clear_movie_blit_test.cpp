// Movie blits on the CPU reference device: a tall textured sprite that copies a video frame within
// one buffer is done as a texture copy and written back to GS memory, and a device that cannot make
// the scratch textures leaves the sprite to be drawn the ordinary way instead of losing the frame.
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using Target = GSTextureCache::Target;

constexpr int kW = 640, kTexH = 2048;

class MovieBlitTest : public ClearTest {
protected:
    void SetUp() override {
        ClearTest::SetUp();
        FillMemory(0xF17);
        original_.assign(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    }

    // The frame at page 0 (width 10) reads itself 16 rows further down: a sprite of kW x h.
    void QueueBlit(int h) {
        const u64 tex0 = u64{0} | (u64{10} << 14) | (u64{10} << 26) | (u64{11} << 30) | (u64{1} << 34);
        Send(Packet().AD({{FRAME_1, Frame(0, 10, 0)},
                          {ZBUF_1, Zbuf(0x180, 0, true)},
                          {XYOFFSET_1, 0},
                          {SCISSOR_1, Scissor(0, 2047, 0, 2047)},
                          {TEST_1, hwtest::TestReg{}.value()},
                          {TEX0_1, tex0},
                          {PRIM, PrimValue(6, drawtest::kTME)},
                          // UV cannot reach past texel 1024: the rows are addressed with ST.
                          {ST, hwq::St(0.0f, 16.0f / kTexH)},
                          {RGBAQ, hwq::Rgbaq(0x80, 0x80, 0x80, 0x80)},
                          {XYZ2, 0},
                          {ST, hwq::St(static_cast<float>(kW) / 1024.0f, static_cast<float>(h + 16) / kTexH)},
                          {XYZ2, u64{kW * 16} | (u64(static_cast<u32>(h) * 16) << 16)}}));
        PrepareClear();
    }

    // A source over the frame's memory as the cache would have uploaded it.
    GSTextureCache::Source* MakeSource() {
        src_ = hwq::NewSource();
        src_->TEX0 = r->m_draw_regs.TEX0;
        src_->unscaled_size = {kW, kTexH};
        src_->texture = g_gs_device->CreateTexture(kW, kTexH, 1, GSTexture::Format::Color);
        std::vector<u32> pixels(static_cast<size_t>(kW) * kTexH);
        for (int y = 0; y < kTexH; y++)
            for (int x = 0; x < kW; x++)
                pixels[static_cast<size_t>(y) * kW + x] = Original(x, y);
        src_->texture->Update(GSVector4i(0, 0, kW, kTexH), pixels.data(), kW * 4, 0);
        return src_.get();
    }
    u32 Original(int x, int y) const {
        u32 v;
        std::memcpy(&v, original_.data() + 4 * size_t{GSLocalMemory::PixelAddress32(x, y, 0, 10) & 0xFFFFF}, 4);
        return v;
    }
    u32 Now(int x, int y) const { return r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(x, y, 0, 10) & 0xFFFFF]; }
    void TearDown() override {
        src_.reset();
        ClearTest::TearDown();
    }

    std::vector<u8> original_;
    std::unique_ptr<GSTextureCache::Source> src_;
};

TEST_F(MovieBlitTest, ATallFrameCopyIsBlittedAndWrittenBack) {
    QueueBlit(1040);
    Target* rt = MakeTarget(0, 10, 0, 1040);
    ASSERT_NE(rt, nullptr);
    GSTextureCache::Source* src = MakeSource();
    GSTexture* const before = src->texture;
    EXPECT_FALSE(r->OI_BlitFMV(rt, src, r->m_draw_rect));
    EXPECT_NE(src->texture, before);
    // The GS picture: each pixel of the sprite takes the texel 16 rows below it.
    int wrong = 0;
    for (int y = 0; y < 1040; y++)
        for (int x = 0; x < kW; x++)
            wrong += Now(x, y) != Original(x, y + 16);
    EXPECT_EQ(wrong, 0);
    // Below the sprite nothing changed.
    for (int x = 0; x < kW; x += 7)
        EXPECT_EQ(Now(x, 1500), Original(x, 1500));
}

TEST_F(MovieBlitTest, SpritesThatAreNoMovieBlitAreDrawnNormally) {
    // 1024 rows is not taller than 1024.
    QueueBlit(1024);
    GSTextureCache::Source* src = MakeSource();
    const int calls = static_cast<int>(device->calls.size());
    EXPECT_TRUE(r->OI_BlitFMV(nullptr, src, r->m_draw_rect));
    EXPECT_EQ(static_cast<int>(device->calls.size()), calls);
    // A source made from a render target is not a movie frame either.
    hwq::DropQueuedDraw(*r);
    QueueBlit(1040);
    Target* t = MakeTarget(0, 10, 0, 1040);
    src->from_target = t;
    EXPECT_TRUE(r->OI_BlitFMV(t, src, r->m_draw_rect));
    src->from_target = nullptr;
}

TEST_F(MovieBlitTest, WithoutScratchTexturesTheSpriteIsStillDrawn) {
    struct Row {
        const char* name;
        bool pool_texture;  // the new texture comes from the pool, so only the feedback target fails
    };
    for (const Row& c : {Row{"texture cannot be made", false}, Row{"feedback target cannot be made", true}}) {
        SCOPED_TRACE(c.name);
        QueueBlit(1040);
        GSTextureCache::Source* src = MakeSource();
        if (c.pool_texture)
            g_gs_device->Recycle(g_gs_device->CreateTexture(kW, kTexH, 1, GSTexture::Format::Color));
        const size_t live = device->live.size();
        GSTexture* const before = src->texture;
        device->failCreates = 2;  // the device purges its pool and tries once more
        // True: the blit did not happen here, the draw goes on and still shows the frame.
        EXPECT_TRUE(r->OI_BlitFMV(nullptr, src, r->m_draw_rect));
        device->failCreates = 0;
        EXPECT_EQ(src->texture, before);
        EXPECT_EQ(device->live.size(), live);
        EXPECT_EQ(std::memcmp(original_.data(), r->m_local_mem.vm8, original_.size()), 0);
        g_gs_device->Recycle(src->texture);
        src->texture = nullptr;
        hwq::DropQueuedDraw(*r);
    }
}

}  // namespace
