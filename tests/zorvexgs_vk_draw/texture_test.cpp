// Vulkan textures and readback buffers on lavapipe: uploads through the stream ring, a staging
// buffer and Map read back byte for byte; pending clears are committed, dropped or folded exactly
// where the contents need them; framebuffers, mipmaps and the device's allocation retry.
#include "draw_kit.h"

using vkdraw::Readback;
using vkdraw::RandomBytes;
using vkdraw::RowBytes;
using vkdraw::Rows;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Fmt = GSTexture::Format;

std::unique_ptr<GSTexture> MakeTexture(TextureUsage usage, int w, int h, Fmt f, int levels = 1) {
    return std::unique_ptr<GSTexture>(GSDeviceVK::GetInstance()->CreateSurface(usage, w, h, levels, f));
}

// The bytes of rect cut out of a tightly packed picture of the given width.
std::vector<u8> Cut(const std::vector<u8>& pic, Fmt f, int pic_width, const GSVector4i& rect) {
    const u32 bpb = GSTexture::GetCompressedBytesPerBlock(f);
    const u32 pitch = RowBytes(f, pic_width);
    const u32 bx = GSTexture::IsBlockCompressedFormat(f) ? 4 : 1;
    std::vector<u8> out;
    for (u32 r = 0; r < Rows(f, rect.height()); r++) {
        const u8* row = pic.data() + size_t{static_cast<u32>(rect.top) / bx + r} * pitch +
                        size_t{static_cast<u32>(rect.left) / bx} * bpb;
        out.insert(out.end(), row, row + RowBytes(f, rect.width()));
    }
    return out;
}

enum class Path { Stream, Map };

struct RoundTrip {
    const char* name;
    Fmt format;
    TextureUsage usage;
    Path path;
};

}  // namespace

// Whole and partial uploads of each format come back byte for byte; block formats in whole blocks.
TEST(VkTexture, UploadReadsBackByteForByte) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const RoundTrip cases[] = {
        {"Color", Fmt::Color, TextureUsage::Texture, Path::Stream},
        {"Color target", Fmt::Color, TextureUsage::RenderTarget, Path::Stream},
        {"Color mapped", Fmt::Color, TextureUsage::Texture, Path::Map},
        {"UNorm8", Fmt::UNorm8, TextureUsage::Texture, Path::Stream},
        {"UNorm8 mapped", Fmt::UNorm8, TextureUsage::Texture, Path::Map},
        {"UInt16", Fmt::UInt16, TextureUsage::RenderTarget, Path::Stream},
        {"UInt32", Fmt::UInt32, TextureUsage::RenderTarget, Path::Map},
        {"DepthColor", Fmt::DepthColor, TextureUsage::RenderTarget, Path::Stream},
        {"BC1", Fmt::BC1, TextureUsage::Texture, Path::Stream},
        {"BC3", Fmt::BC3, TextureUsage::Texture, Path::Stream},
        {"BC7", Fmt::BC7, TextureUsage::Texture, Path::Stream},
    };
    // 52 columns: a row of 1-byte texels is not a multiple of the row-pitch alignment, so the upload
    // pitch differs from the caller's.
    const int w = 52, h = 24;
    const GSVector4i part(8, 4, 28, 20);
    u32 seed = 1;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        auto tex = MakeTexture(c.usage, w, h, c.format);
        ASSERT_NE(tex, nullptr);
        const u32 pitch = RowBytes(c.format, w);
        std::vector<u8> pic = RandomBytes(size_t{pitch} * Rows(c.format, h), seed++);
        const std::vector<u8> patch = RandomBytes(size_t{RowBytes(c.format, part.width())} *
                                                      Rows(c.format, part.height()),
                                                  seed++);
        if (c.path == Path::Stream) {
            ASSERT_TRUE(tex->Update(tex->GetRect(), pic.data(), static_cast<int>(pitch)));
            ASSERT_TRUE(tex->Update(part, patch.data(), static_cast<int>(RowBytes(c.format, part.width()))));
        } else {
            GSMap m;
            ASSERT_TRUE(tex->Map(m));
            for (u32 r = 0; r < Rows(c.format, h); r++)
                std::memcpy(m.bits + size_t{r} * static_cast<u32>(m.pitch), pic.data() + size_t{r} * pitch, pitch);
            tex->Unmap();
            ASSERT_TRUE(tex->Map(m, &part));
            const u32 pp = RowBytes(c.format, part.width());
            for (u32 r = 0; r < Rows(c.format, part.height()); r++)
                std::memcpy(m.bits + size_t{r} * static_cast<u32>(m.pitch), patch.data() + size_t{r} * pp, pp);
            tex->Unmap();
        }
        // The expected picture: the patch pasted over the whole upload.
        const u32 bx = GSTexture::IsBlockCompressedFormat(c.format) ? 4 : 1;
        const u32 pp = RowBytes(c.format, part.width());
        for (u32 r = 0; r < Rows(c.format, part.height()); r++)
            std::memcpy(pic.data() + size_t{static_cast<u32>(part.top) / bx + r} * pitch +
                            size_t{static_cast<u32>(part.left) / bx} * GSTexture::GetCompressedBytesPerBlock(c.format),
                        patch.data() + size_t{r} * pp, pp);
        EXPECT_EQ(Readback(tex.get(), tex->GetRect()), pic);
        // A readback of a sub-rectangle at its own pitch.
        const GSVector4i sub(4, 8, 20, 16);
        EXPECT_EQ(Readback(tex.get(), sub), Cut(pic, c.format, w, sub));
        EXPECT_EQ(static_cast<GSTextureVK*>(tex.get())->GetLayout(), GSTextureVK::Layout::ShaderReadOnly);
    }
}

// Up to half of the texture ring an upload goes through the ring; past it, through a buffer of its
// own that is freed with the slot. Map refuses exactly half: it has no staging path.
TEST(VkTexture, LargeUploadsTakeAStagingBuffer) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    VKStreamBuffer& ring = dev->GetTextureStreamBuffer();
    const u32 half = ring.GetCurrentSize() / 2;
    const int w = 4096;
    const u32 pitch = w * 4;
    const struct {
        const char* name;
        int height;
        bool through_ring;
    } cases[] = {
        {"exactly half", static_cast<int>(half / pitch), true},
        {"one row more", static_cast<int>(half / pitch) + 1, false},
    };
    u32 seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tex = MakeTexture(TextureUsage::Texture, w, c.height, Fmt::Color);
        ASSERT_NE(tex, nullptr);
        const std::vector<u8> pic = RandomBytes(size_t{pitch} * static_cast<u32>(c.height), seed++);
        // An empty ring, so the upload never has to wait for it.
        GSDeviceVKTestAccess::Execute(dev.get(), true);
        const u32 before = ring.GetCurrentOffset();
        ASSERT_TRUE(tex->Update(tex->GetRect(), pic.data(), static_cast<int>(pitch)));
        EXPECT_EQ(ring.GetCurrentOffset() != before, c.through_ring);
        EXPECT_TRUE(Readback(tex.get(), tex->GetRect()) == pic);

        GSMap m;
        EXPECT_FALSE(tex->Map(m)) << "a mapping of half the ring or more has no staging path";
    }
}

TEST(VkTexture, RefusedUploadsAndMaps) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    auto tex = MakeTexture(TextureUsage::Texture, 16, 16, Fmt::Color, 2);
    auto bc = MakeTexture(TextureUsage::Texture, 16, 16, Fmt::BC1);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(bc, nullptr);
    const std::vector<u8> pic(16 * 16 * 4);
    GSMap m;
    EXPECT_FALSE(tex->Update(tex->GetRect(), pic.data(), 64, 2));
    EXPECT_FALSE(tex->Map(m, nullptr, 2));
    EXPECT_FALSE(bc->Map(m)) << "block formats are uploaded, never mapped";
    EXPECT_EQ(static_cast<GSTextureVK*>(tex.get())->GetLayout(), GSTextureVK::Layout::Undefined);
}

// The rule that debug builds check before every copy into a level.
TEST(VkTexture, UpdateRectangleMustLieInsideTheLevel) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    auto tex = MakeTexture(TextureUsage::Texture, 64, 32, Fmt::Color, 3);
    auto bc = MakeTexture(TextureUsage::Texture, 20, 20, Fmt::BC1, 3);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(bc, nullptr);
    auto* t = static_cast<GSTextureVK*>(tex.get());
    auto* b = static_cast<GSTextureVK*>(bc.get());
    const struct {
        GSTextureVK* tex;
        GSVector4i rect;
        int level;
        bool inside;
    } cases[] = {
        {t, GSVector4i(0, 0, 64, 32), 0, true},   {t, GSVector4i(0, 0, 65, 32), 0, false},
        {t, GSVector4i(0, 0, 64, 33), 0, false},  {t, GSVector4i(-1, 0, 8, 8), 0, false},
        {t, GSVector4i(8, 8, 8, 16), 0, false},   // empty
        {t, GSVector4i(0, 0, 32, 16), 1, true},   {t, GSVector4i(0, 0, 33, 16), 1, false},
        {t, GSVector4i(0, 0, 16, 8), 2, true},    {t, GSVector4i(0, 0, 16, 8), 3, false},
        {b, GSVector4i(0, 0, 20, 20), 0, true},   {b, GSVector4i(0, 0, 24, 24), 0, false},
        // Level 2 is 5 x 5: two whole blocks fit.
        {b, GSVector4i(0, 0, 8, 8), 2, true},     {b, GSVector4i(0, 0, 12, 8), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom << " level " << c.level);
        EXPECT_EQ(c.tex->IsRectInsideLevel(c.rect, c.level), c.inside);
    }
}

// A pending clear of a target: a partial upload commits it first, a whole one drops it, and an
// upload without one records no clear.
TEST(VkTexture, UploadsAndPendingClears) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const int w = 32, h = 16;
    const u32 clear = 0x80402010;
    const struct {
        const char* name;
        bool pending_clear;
        GSVector4i rect;
        u32 clears;
    } cases[] = {
        {"partial with clear", true, GSVector4i(4, 2, 20, 10), 1},
        {"whole with clear", true, GSVector4i(0, 0, w, h), 0},
        {"partial without clear", false, GSVector4i(4, 2, 20, 10), 0},
    };
    u32 seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tex = MakeTexture(TextureUsage::RenderTarget, w, h, Fmt::Color);
        ASSERT_NE(tex, nullptr);
        std::vector<u8> base(size_t{w} * h * 4);
        if (!c.pending_clear) {
            base = RandomBytes(base.size(), seed++);
            ASSERT_TRUE(tex->Update(tex->GetRect(), base.data(), w * 4));
        } else {
            for (size_t i = 0; i < base.size(); i += 4) std::memcpy(&base[i], &clear, 4);
            dev->ClearRenderTarget(tex.get(), clear);
            ASSERT_EQ(tex->GetState(), GSTexture::State::Cleared);
        }
        const std::vector<u8> patch = RandomBytes(size_t{static_cast<u32>(c.rect.width())} * c.rect.height() * 4, seed++);
        u32 clears;
        {
            vkdraw::vkCmdClearColorImageCounter counter;
            ASSERT_TRUE(tex->Update(c.rect, patch.data(), c.rect.width() * 4));
            clears = counter.calls;
        }
        EXPECT_EQ(clears, c.clears);
        EXPECT_EQ(tex->GetState(), GSTexture::State::Dirty);
        for (int y = 0; y < c.rect.height(); y++)
            std::memcpy(&base[(size_t(c.rect.top + y) * w + c.rect.left) * 4], &patch[size_t(y) * c.rect.width() * 4],
                        size_t(c.rect.width()) * 4);
        EXPECT_TRUE(Readback(tex.get(), tex->GetRect()) == base);
    }
}

// A readback of a texture with a pending clear reads the clear value: colour bytes, the float of a
// depth-in-colour target, the depth of a depth target.
TEST(VkTexture, ReadbackCommitsAPendingClear) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const float depth = 0.625f;  // exact in every depth format
    u32 depth_bits;
    std::memcpy(&depth_bits, &depth, 4);
    const struct {
        const char* name;
        TextureUsage usage;
        Fmt format;
        u32 expect;
    } cases[] = {
        {"colour", TextureUsage::RenderTarget, Fmt::Color, 0xff00ff80u},
        {"depth in colour", TextureUsage::RenderTarget, Fmt::DepthColor, depth_bits},
        {"depth", TextureUsage::DepthStencil, Fmt::DepthStencil, depth_bits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tex = MakeTexture(c.usage, 8, 8, c.format);
        ASSERT_NE(tex, nullptr);
        if (c.format == Fmt::Color)
            dev->ClearRenderTarget(tex.get(), c.expect);
        else
            dev->ClearDepth(tex.get(), depth);
        const std::vector<u8> got = Readback(tex.get(), GSVector4i(2, 3, 6, 7));
        ASSERT_EQ(got.size(), 16u * 4u);
        for (size_t i = 0; i < got.size(); i += 4) {
            u32 v;
            std::memcpy(&v, &got[i], 4);
            ASSERT_EQ(v, c.expect) << i;
        }
        EXPECT_EQ(tex->GetState(), GSTexture::State::Dirty);
    }
}

// Flush submits the slot that holds the copy once; a second Flush without a new copy does nothing.
TEST(VkTexture, DownloadFlushSubmitsOnce) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    auto tex = MakeTexture(TextureUsage::RenderTarget, 16, 16, Fmt::Color);
    ASSERT_NE(tex, nullptr);
    dev->ClearRenderTarget(tex.get(), 0x12345678);
    auto dl = dev->CreateDownloadTexture(16, 16, Fmt::Color);
    ASSERT_NE(dl, nullptr);
    dl->CopyFromTexture(tex->GetRect(), tex.get(), tex->GetRect(), 0, false);
    EXPECT_TRUE(dl->NeedsFlush());
    vkdraw::vkQueueSubmitCounter submits;
    dl->Flush();
    EXPECT_EQ(submits.calls, 1u);
    EXPECT_FALSE(dl->NeedsFlush());
    dl->Flush();
    EXPECT_EQ(submits.calls, 1u);
    ASSERT_TRUE(dl->Map(tex->GetRect()));
    u32 v;
    std::memcpy(&v, dl->GetMapPointer() + 5 * dl->GetMapPitch() + 3 * 4, 4);
    EXPECT_EQ(v, 0x12345678u);
}

// Mipmaps: one level records no blit but leaves an undefined texture ready to be sampled from the
// blit source layout; three levels of one flat colour stay that colour; only a level-0 upload asks
// for new mipmaps.
TEST(VkTexture, Mipmaps) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    {
        auto one = MakeTexture(TextureUsage::Texture, 8, 8, Fmt::Color, 1);
        ASSERT_NE(one, nullptr);
        vkdraw::vkCmdBlitImageCounter blits;
        one->GenerateMipmap();
        EXPECT_EQ(blits.calls, 0u);
        EXPECT_EQ(static_cast<GSTextureVK*>(one.get())->GetLayout(), GSTextureVK::Layout::BlitSrc);
    }
    auto tex = MakeTexture(TextureUsage::Texture, 16, 8, Fmt::Color, 3);
    ASSERT_NE(tex, nullptr);
    const std::vector<u8> flat = [] {
        std::vector<u8> v(16 * 8 * 4);
        for (size_t i = 0; i < v.size(); i += 4) v[i] = 0x20, v[i + 1] = 0x40, v[i + 2] = 0x60, v[i + 3] = 0x80;
        return v;
    }();
    tex->ClearMipmapGenerationFlag();
    ASSERT_TRUE(tex->Update(GSVector4i(0, 0, 8, 4), flat.data(), 32, 1));
    EXPECT_FALSE(tex->IsMipmapGenerationPending()) << "only a level-0 upload asks for mipmaps";
    ASSERT_TRUE(tex->Update(tex->GetRect(), flat.data(), 64));
    EXPECT_TRUE(tex->IsMipmapGenerationPending());
    {
        vkdraw::vkCmdBlitImageCounter blits;
        tex->GenerateMipmapsIfNeeded();
        EXPECT_EQ(blits.calls, 2u);
    }
    EXPECT_EQ(static_cast<GSTextureVK*>(tex.get())->GetLayout(), GSTextureVK::Layout::ShaderReadOnly);
    const std::vector<u8> l2 = Readback(tex.get(), GSVector4i(0, 0, 4, 2), 2);
    EXPECT_TRUE(l2 == std::vector<u8>(flat.begin(), flat.begin() + 4 * 2 * 4));
}

// A framebuffer of a colour and a depth target is listed on both and destroyed once, by whichever
// target goes first; the survivor keeps its own framebuffers.
TEST(VkTexture, LinkedFramebuffers) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    auto rt = MakeTexture(TextureUsage::RenderTarget, 32, 32, Fmt::Color);
    auto ds = MakeTexture(TextureUsage::DepthStencil, 32, 32, Fmt::DepthStencil);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ds, nullptr);
    auto* c = static_cast<GSTextureVK*>(rt.get());
    auto* z = static_cast<GSTextureVK*>(ds.get());
    const VkFramebuffer linked = c->GetLinkedFramebuffer(z, false, false);
    ASSERT_NE(linked, VK_NULL_HANDLE);
    EXPECT_EQ(c->GetLinkedFramebuffer(z, false, false), linked) << "cached";
    const VkFramebuffer alone = c->GetFramebuffer(false);
    ASSERT_NE(alone, VK_NULL_HANDLE);
    EXPECT_NE(alone, linked);
    ASSERT_EQ(c->GetFramebuffers().size(), 2u);
    ASSERT_EQ(z->GetFramebuffers().size(), 1u);
    EXPECT_EQ(z->GetFramebuffers()[0].partner, c);

    vkdraw::vkDestroyFramebufferCounter destroyed;
    ds.reset();
    ASSERT_EQ(c->GetFramebuffers().size(), 1u);
    EXPECT_EQ(c->GetFramebuffers()[0].framebuffer, alone);
    GSDeviceVKTestAccess::Execute(dev.get(), true);
    EXPECT_EQ(destroyed.calls, 1u) << "the linked framebuffer, once the slot retired";
    rt.reset();
    GSDeviceVKTestAccess::Execute(dev.get(), true);
    EXPECT_EQ(destroyed.calls, 2u);
}

// A 4096-square depth target without the stencil capability (lavapipe has none) is one-aspect D32.
TEST(VkTexture, DepthFormatFollowsTheStencilCapability) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    ASSERT_FALSE(dev->Features().stencil_buffer);
    auto ds = MakeTexture(TextureUsage::DepthStencil, 4096, 4096, Fmt::DepthStencil);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(static_cast<GSTextureVK*>(ds.get())->GetVkFormat(), VK_FORMAT_D32_SFLOAT);
    // A clear and a readback transition it; the validation layer checks the aspects of each barrier.
    dev->ClearDepth(ds.get(), 1.0f);
    EXPECT_EQ(Readback(ds.get(), GSVector4i(0, 0, 1, 1)).size(), 4u);
}

TEST(VkTexture, NativeFormats) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const struct {
        Fmt format;
        VkFormat vk;
    } cases[] = {
        {Fmt::Invalid, VK_FORMAT_UNDEFINED},
        {Fmt::Color, VK_FORMAT_R8G8B8A8_UNORM},
        {Fmt::ColorHQ, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {Fmt::ColorHDR, VK_FORMAT_R16G16B16A16_SFLOAT},
        {Fmt::ColorClip, VK_FORMAT_R16G16B16A16_UNORM},
        {Fmt::DepthStencil, VK_FORMAT_D32_SFLOAT},  // no stencil capability on lavapipe
        {Fmt::DepthColor, VK_FORMAT_R32_SFLOAT},
        {Fmt::UNorm8, VK_FORMAT_R8_UNORM},
        {Fmt::UInt16, VK_FORMAT_R16_UINT},
        {Fmt::UInt32, VK_FORMAT_R32_UINT},
        {Fmt::PrimID, VK_FORMAT_R32_SFLOAT},
        {Fmt::BC1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {Fmt::BC2, VK_FORMAT_BC2_UNORM_BLOCK},
        {Fmt::BC3, VK_FORMAT_BC3_UNORM_BLOCK},
        {Fmt::BC7, VK_FORMAT_BC7_UNORM_BLOCK},
    };
    for (const auto& c : cases) EXPECT_EQ(dev->LookupNativeFormat(c.format), c.vk) << GSTexture::GetFormatName(c.format);
}

namespace {
VkResult VKAPI_CALL NoDeviceMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                   VkDeviceMemory*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
}  // namespace

// Out of device memory, the device purges its pool, flushes so deferred frees run, and tries once
// more before it gives up with no texture. The texture is larger than a shared memory block, so
// neither its own memory nor a block already made can hold it.
TEST(VkTexture, CreateSurfaceRetriesOnceAfterAFlush) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const PFN_vkAllocateMemory real = vkAllocateMemory;
    vkAllocateMemory = NoDeviceMemory;
    GSTexture* t = dev->CreateSurface(TextureUsage::RenderTarget, 4096, 4096, 1, Fmt::Color);
    vkAllocateMemory = real;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(log.Count("Failed to allocate device memory for 4096x4096 texture"), 2u) << log.All();
    EXPECT_TRUE(log.Has("Couldn't allocate texture.")) << log.All();
    // With memory back, the same request succeeds.
    std::unique_ptr<GSTexture> ok(dev->CreateSurface(TextureUsage::RenderTarget, 640, 448, 1, Fmt::Color));
    EXPECT_NE(ok, nullptr);
}
