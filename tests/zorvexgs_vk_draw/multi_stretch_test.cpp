// The multi-rectangle stretch on lavapipe: each scene runs once batched and once in the
// one-draw-per-rectangle form of the device interface, into two targets with the same start, and
// both pictures must be the same bytes; the batched form draws once per run of rectangles that share
// their source, filter and write mask.
#include "draw_kit.h"

#include <algorithm>
#include <functional>
#include <numeric>

using vkdraw::RandomBytes;
using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Fmt = GSTexture::Format;
using SC = ShaderConvert;
using Rect = GSDevice::MultiStretchRect;

constexpr int kSize = 64;

std::unique_ptr<GSTexture> Filled(GSDeviceVK* d, TextureUsage usage, Fmt f, u32 seed) {
    std::unique_ptr<GSTexture> t(d->CreateSurface(usage, kSize, kSize, 1, f));
    if (!t) return t;
    if (f == Fmt::DepthStencil) {
        d->ClearDepth(t.get(), 0.25f);
    } else {
        const std::vector<u8> bytes = RandomBytes(size_t(kSize) * kSize * 4, seed);
        t->Update(t->GetRect(), bytes.data(), kSize * 4);
    }
    return t;
}

// The 8x8 tiles of the source in a shuffled order onto the tiles of the destination, as a page move
// lays them out.
std::vector<Rect> Tiles(GSTexture* src, int count, u32 seed, u8 mask = 0xF, Filter filter = Filter::Nearest) {
    std::vector<int> order(64);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Rect> rects;
    for (int i = 0; i < count; i++) {
        const int s = order[size_t(i)], t = i;
        const float sx = float(s % 8) * 8, sy = float(s / 8) * 8, dx = float(t % 8) * 8, dy = float(t / 8) * 8;
        rects.push_back({GSVector4(sx / kSize, sy / kSize, (sx + 8) / kSize, (sy + 8) / kSize),
                         GSVector4(dx, dy, dx + 8, dy + 8), src, filter, mask});
    }
    return rects;
}

}  // namespace

TEST(VkMultiStretch, BatchedPictureIsThePerRectanglePicture) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const TextureUsage RT = TextureUsage::RenderTarget, DS = TextureUsage::DepthStencil;

    struct Scene {
        const char* name;
        ShaderConvertSelector sel;
        TextureUsage dst_usage;
        Fmt dst_format;
        bool dst_cleared;   // the destination is a pending clear the rectangles do not cover
        bool src_cleared;   // the second source is a pending clear
        u32 draws;
        std::function<std::vector<Rect>(GSTexture* a, GSTexture* b)> rects;
    };
    const Scene scenes[] = {
        {"page move of a whole target", ShaderConvertSelector(SC::COPY), RT, Fmt::Color, false, false, 1,
         [](GSTexture* a, GSTexture*) { return Tiles(a, 64, 1); }},
        {"some pages onto a pending clear", ShaderConvertSelector(SC::COPY), RT, Fmt::Color, true, false, 1,
         [](GSTexture* a, GSTexture*) { return Tiles(a, 23, 2); }},
        {"dirty pieces with their channel masks, two sources, sorted", ShaderConvertSelector(SC::COPY), RT,
         Fmt::Color, false, true, 4,
         [](GSTexture* a, GSTexture* b) {
             std::vector<Rect> r = Tiles(a, 12, 3);
             for (Rect& x : Tiles(b, 30, 4)) r.push_back(x);
             for (size_t i = 12; i < 20; i++) r[i].filter = Filter::Linear;
             GSDevice::SortMultiStretchRects(r.data(), static_cast<u32>(r.size()));
             // The first half of the first source's run writes colour only: four runs in all.
             int seen = 0;
             for (Rect& x : r)
                 if (x.src == a && seen++ < 6) x.wmask = 0x7;
             return r;
         }},
        {"stretched and overlapping pieces, linear", ShaderConvertSelector(SC::COPY), RT, Fmt::Color, false, false,
         1,
         [](GSTexture* a, GSTexture*) {
             std::vector<Rect> r;
             for (int i = 0; i < 9; i++)
                 r.push_back({GSVector4(0.1f * i, 0.05f, 0.1f * i + 0.3f, 0.9f),
                              GSVector4(5.0f * i, 3.0f * i, 5.0f * i + 21.0f, 3.0f * i + 37.0f), a, Filter::Linear,
                              0xF});
             return r;
         }},
        {"colour into depth", ShaderConvertSelector(SC::RGBA8_TO_DEPTH32, 0xF, true), DS, Fmt::DepthStencil, false,
         false, 1, [](GSTexture* a, GSTexture*) { return Tiles(a, 40, 5); }},
        {"colour into depth, filtered in the shader", ShaderConvertSelector(SC::RGBA8_TO_DEPTH24, 0xF, true), DS,
         Fmt::DepthStencil, true, false, 1,
         [](GSTexture* a, GSTexture*) { return Tiles(a, 17, 6, 0xF, Filter::Linear); }},
    };
    u32 seed = 10;
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<GSTexture> a = Filled(d, RT, Fmt::Color, seed++);
        std::unique_ptr<GSTexture> b = Filled(d, RT, Fmt::Color, seed++);
        std::unique_ptr<GSTexture> batched = Filled(d, s.dst_usage, s.dst_format, seed);
        std::unique_ptr<GSTexture> single = Filled(d, s.dst_usage, s.dst_format, seed++);
        ASSERT_TRUE(a && b && batched && single);
        if (s.src_cleared) d->ClearRenderTarget(b.get(), 0x80402010);
        if (s.dst_cleared) {
            for (GSTexture* t : {batched.get(), single.get()}) {
                if (s.dst_format == Fmt::DepthStencil)
                    d->ClearDepth(t, 0.75f);
                else
                    d->ClearRenderTarget(t, 0xAABBCCDD);
            }
        }
        const std::vector<Rect> rects = s.rects(a.get(), b.get());

        d->FlushPendingDraw();
        vkdraw::vkCmdDrawIndexedCounter indexed;
        vkdraw::vkCmdDrawCounter plain;
        d->DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), batched.get(), s.sel);
        d->FlushPendingDraw();
        EXPECT_EQ(indexed.calls, s.draws);
        EXPECT_EQ(plain.calls, 0u);
        // A source that was a pending clear has to be cleared again for the second form.
        if (s.src_cleared) d->ClearRenderTarget(b.get(), 0x80402010);
        d->GSDevice::DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), single.get(), s.sel);
        d->FlushPendingDraw();
        EXPECT_EQ(plain.calls, rects.size());

        const std::vector<u8> got = Readback(batched.get(), batched->GetRect());
        const std::vector<u8> want = Readback(single.get(), single->GetRect());
        ASSERT_EQ(got.size(), want.size());
        ASSERT_FALSE(got.empty());
        size_t diff = 0;
        while (diff < got.size() && got[diff] == want[diff]) diff++;
        EXPECT_EQ(diff, got.size()) << "first difference at texel (" << (diff / 4) % kSize << ", "
                                    << (diff / 4) / kSize << ")";
        for (GSTexture* t : {a.release(), b.release(), batched.release(), single.release()}) d->Recycle(t);
    }
}

// A batch bigger than the room left in the vertex ring submits the command buffer first and still
// draws every rectangle, in the render pass it restarts.
TEST(VkMultiStretch, FullVertexRingFlushesFirst) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> a = Filled(d, TextureUsage::RenderTarget, Fmt::Color, 1);
    std::unique_ptr<GSTexture> batched = Filled(d, TextureUsage::RenderTarget, Fmt::Color, 2);
    std::unique_ptr<GSTexture> single = Filled(d, TextureUsage::RenderTarget, Fmt::Color, 2);
    const std::vector<Rect> rects = Tiles(a.get(), 64, 7);
    vkdraw::FillVertexRing(d);
    {
        vkdraw::vkQueueSubmitCounter submits;
        d->DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), batched.get(),
                                 ShaderConvertSelector(SC::COPY));
        EXPECT_EQ(submits.calls, 1u);
    }
    EXPECT_TRUE(log.Has("VK: Executing command buffer due to 'Uploading bytes to vertex buffer'")) << log.All();
    d->GSDevice::DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), single.get(),
                                       ShaderConvertSelector(SC::COPY));
    EXPECT_EQ(Readback(batched.get(), batched->GetRect()), Readback(single.get(), single->GetRect()));
    for (GSTexture* t : {a.release(), batched.release(), single.release()}) d->Recycle(t);
}
