// Utility draws on lavapipe against the CPU reference device: the same source bytes go into a Vulkan
// texture and a reference texture, the same call runs on both, and the Vulkan picture read back
// must equal the reference exactly (point sampling, integer conversions). Pending clears and copies
// are checked by what they record as well as by the picture.
#include "draw_kit.h"

#include <functional>

#include "../zorvexgs_device/device_kit.h"

using vkdraw::RandomBytes;
using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Fmt = GSTexture::Format;
using SC = ShaderConvert;

// Both halves get the same usage, size and format, so one call can run on each and the results be
// compared. In the tests a Pair is declared after both devices and so is destroyed before them.
struct Pair {
    std::unique_ptr<GSTexture> vk;
    std::unique_ptr<GSTexture> ref;
};

// The Vulkan half comes from the current GSDeviceVK instance, so a ScopedDevice must be alive when
// this is called. A failed creation shows as a null pointer in its half, not as an error here.
Pair MakePair(devkit::ReferenceDevice& ref, TextureUsage usage, int w, int h, Fmt f) {
    Pair p;
    p.vk.reset(GSDeviceVK::GetInstance()->CreateSurface(usage, w, h, 1, f));
    p.ref.reset(ref.CreateSurface(usage, w, h, 1, f));
    return p;
}

// The reference texture's texels as bytes, 4 per texel.
std::vector<u8> RefBytes(GSTexture* t) {
    devkit::KitTexture* k = devkit::Kit(t);
    k->Resolve();
    std::vector<u8> out;
    for (int y = 0; y < t->GetHeight(); y++)
        for (int x = 0; x < t->GetWidth(); x++) {
            const u32 v = k->Get(x, y);
            // The value is appended in the host's memory order, and FirstDifference copies it back
            // into a u32 the same way, so the words it prints for the reference are the ones Get
            // returned.
            out.insert(out.end(), reinterpret_cast<const u8*>(&v), reinterpret_cast<const u8*>(&v) + 4);
        }
    return out;
}

// Z values a depth texture holds exactly: the GS's 32-bit Z with only the bits a float keeps.
std::vector<u8> DepthBytes(int n, u32 seed, u32 z_mask) {
    std::mt19937 rng(seed);
    std::vector<u8> out(size_t(n) * 4);
    for (int i = 0; i < n; i++) {
        // The mask must leave no more significant bits than a float's 24-bit significand holds.
        // 0xFFFFFF00 leaves 24 and 0xFFFF leaves 16; a full 32-bit value could be rounded, and the
        // exact comparison would then test the rounding as well. The generator is seeded by the
        // caller, so a failing picture can be made again.
        const u32 z = static_cast<u32>(rng()) & z_mask;
        const float d = devkit::DepthFromZ(z);
        std::memcpy(&out[size_t(i) * 4], &d, 4);
    }
    return out;
}

// An empty string means equal, which is why callers compare the result with "". Texels are
// compared as 32-bit words, so depth floats must match bit for bit. The sizes must be multiples of
// 4 and the width nonzero. For width 16, a difference at byte 200 is texel 50, reported as (2, 3).
std::string FirstDifference(const std::vector<u8>& got, const std::vector<u8>& want, int width) {
    // This has to come first: the loop is bounded by the size of `got` alone and would read past
    // the end of a shorter `want`.
    if (got.size() != want.size()) return "sizes differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i += 4) {
        u32 g, w;
        std::memcpy(&g, &got[i], 4);
        std::memcpy(&w, &want[i], 4);
        if (g != w) {
            char buf[96];
            std::snprintf(buf, sizeof(buf), "texel (%d, %d): got %08x want %08x", int(i / 4) % width,
                          int(i / 4) / width, g, w);
            return buf;
        }
    }
    return "";
}

}  // namespace

// Each conversion of a whole source onto the whole of a target: colour copies with their write masks,
// and the reinterpretations between colour and depth.
TEST(VkUtility, ConversionsMatchTheReferenceDevice) {
    // The log is declared before the device, so it already captures while the device is created
    // and the assertion below can print why that failed. Being destroyed in reverse order, it also
    // outlives the device's teardown.
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    devkit::ReferenceDevice ref;
    const TextureUsage RT = TextureUsage::RenderTarget, DS = TextureUsage::DepthStencil;
    const struct {
        const char* name;
        ShaderConvertSelector sel;
        Fmt src_format;
        TextureUsage dst_usage;
        Fmt dst_format;
        u32 z_mask;  // 0: colour source
    } cases[] = {
        {"copy", ShaderConvertSelector(SC::COPY, 0xF), Fmt::Color, RT, Fmt::Color, 0},
        {"copy rgb", ShaderConvertSelector(SC::COPY, 0x7), Fmt::Color, RT, Fmt::Color, 0},
        {"copy alpha", ShaderConvertSelector(SC::COPY, 0x8), Fmt::Color, RT, Fmt::Color, 0},
        {"rgba8 to depth32", ShaderConvertSelector(SC::RGBA8_TO_DEPTH32, 0xF, true), Fmt::Color, DS, Fmt::DepthStencil, 0},
        {"rgba8 to depth24", ShaderConvertSelector(SC::RGBA8_TO_DEPTH24, 0xF, true), Fmt::Color, DS, Fmt::DepthStencil, 0},
        {"rgba8 to depth16", ShaderConvertSelector(SC::RGBA8_TO_DEPTH16, 0xF, true), Fmt::Color, DS, Fmt::DepthStencil, 0},
        {"rgb5a1 to depth16", ShaderConvertSelector(SC::RGB5A1_TO_DEPTH16, 0xF, true), Fmt::Color, DS,
         Fmt::DepthStencil, 0},
        {"depth32 to rgba8", ShaderConvertSelector(SC::DEPTH32_TO_RGBA8), Fmt::DepthColor, RT, Fmt::Color, 0xFFFFFF00u},
        {"depth16 to rgb5a1", ShaderConvertSelector(SC::DEPTH16_TO_RGB5A1), Fmt::DepthColor, RT, Fmt::Color, 0xFFFFu},
        {"depth copy", ShaderConvertSelector(SC::DEPTH_COPY, 0xF, true), Fmt::DepthColor, DS, Fmt::DepthStencil,
         0xFFFFFF00u},
        {"depth32 to depth24", ShaderConvertSelector(SC::DEPTH32_TO_DEPTH24, 0xF, true), Fmt::DepthColor, DS,
         Fmt::DepthStencil, 0xFFFFFF00u},
    };
    const int w = 16, h = 8;
    // Each random buffer takes the next seed, so source and old contents differ: the first case
    // uses 100 for its source and 101 for its target. A case inserted in the middle shifts the
    // data of those after it.
    u32 seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.sel.IsValid());
        // The source is a render target even when it carries depth: the DepthColor format takes
        // the floats from DepthBytes at 4 bytes per texel, so the same Update calls and row pitch
        // serve both kinds.
        Pair src = MakePair(ref, TextureUsage::RenderTarget, w, h, c.src_format);
        Pair dst = MakePair(ref, c.dst_usage, w, h, c.dst_format);
        ASSERT_TRUE(src.vk && src.ref && dst.vk && dst.ref);
        const std::vector<u8> sbytes = c.z_mask ? DepthBytes(w * h, seed++, c.z_mask) : RandomBytes(size_t(w) * h * 4, seed++);
        ASSERT_TRUE(src.vk->Update(src.vk->GetRect(), sbytes.data(), w * 4));
        ASSERT_TRUE(src.ref->Update(src.ref->GetRect(), sbytes.data(), w * 4));
        // Depth targets get no old contents. The stretch covers the whole target, so every texel
        // compared has been written by it.
        if (c.dst_format == Fmt::Color) {
            // Old contents, so channels a mask leaves alone are seen.
            const std::vector<u8> old = RandomBytes(size_t(w) * h * 4, seed++);
            ASSERT_TRUE(dst.vk->Update(dst.vk->GetRect(), old.data(), w * 4));
            ASSERT_TRUE(dst.ref->Update(dst.ref->GetRect(), old.data(), w * 4));
        }
        // The source rectangle is in fractions of the texture and the target rectangle in pixels.
        // Both surfaces are 16 x 8, so each pixel centre falls on a texel centre (pixel 5 samples
        // at 5.5 / 16, the middle of texel 5) and nearest sampling has no ties that the two
        // devices could settle differently.
        const GSVector4 srect(0, 0, 1, 1), drect(0, 0, static_cast<float>(w), static_cast<float>(h));
        dev->StretchRect(src.vk.get(), srect, dst.vk.get(), drect, c.sel, Filter::Nearest);
        ref.StretchRect(src.ref.get(), srect, dst.ref.get(), drect, c.sel, Filter::Nearest);
        const std::vector<u8> got = Readback(dst.vk.get(), dst.vk->GetRect());
        const std::vector<u8> want = RefBytes(dst.ref.get());
        EXPECT_EQ(FirstDifference(got, want, w), "");
    }
}

// A COPY with all channels onto the whole of a dirty target discards the old contents; with three
// channels it must load them.
TEST(VkUtility, StretchRenderPassByPendingState) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const struct {
        const char* name;
        u32 mask;
        bool cleared;
        VkAttachmentLoadOp load;
    } cases[] = {
        {"all channels", 0xF, false, VK_ATTACHMENT_LOAD_OP_DONT_CARE},
        {"three channels", 0x7, false, VK_ATTACHMENT_LOAD_OP_LOAD},
        {"three channels onto a clear", 0x7, true, VK_ATTACHMENT_LOAD_OP_CLEAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
        std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
        d->ClearRenderTarget(src.get(), 0x11223344);
        // Committing the clear turns it into real texels of zero, so the target has contents to
        // load or discard. Left pending, the second case would be in the same state as the third,
        // which expects the clear as its load operation.
        if (c.cleared)
            d->ClearRenderTarget(dst.get(), 0xAABBCCDD);
        else
            d->ClearRenderTarget(dst.get(), 0), static_cast<GSTextureVK*>(dst.get())->CommitClear();
        d->StretchRect(src.get(), GSVector4(0, 0, 1, 1), dst.get(), GSVector4(0, 0, 8, 8),
                       ShaderConvertSelector(SC::COPY, c.mask), Filter::Nearest);
        // The pass is examined before the readback, because Vulkan does not allow an image to be
        // copied to a buffer inside a render pass.
        ASSERT_TRUE(d->InRenderPass());
        // The check compares handles, so it relies on GetRenderPass returning the same pass for
        // the same formats and operations. There is no depth attachment here, hence the undefined
        // format and the don't-care operations after the colour pair.
        const VkRenderPass expect = d->GetRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, c.load,
                                                     VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                                     VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                                     VK_ATTACHMENT_STORE_OP_DONT_CARE);
        EXPECT_EQ(d->GetCurrentRenderPass(), expect);
        const std::vector<u8> got = Readback(dst.get(), dst->GetRect());
        // Mask 0x7 leaves alpha, the top byte, as the target had it. The expected words are
        // 0x11223344 for all channels, 0x00223344 over the committed zero clear, and 0xAA223344
        // over the pending 0xAABBCCDD.
        const u32 want = c.mask == 0xF ? 0x11223344u : ((c.cleared ? 0xAA000000u : 0u) | 0x00223344u);
        u32 first;
        std::memcpy(&first, got.data(), 4);
        EXPECT_EQ(first, want);
    }
}

// CopyRect of a source that is only a pending clear copies nothing: into part of a target it records
// a clear of exactly the destination rectangle; onto the whole of a target it hands the clear on.
TEST(VkUtility, CopyRectOfAPendingClear) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int w = 16, h = 16;
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, w, h, 1, Fmt::Color));
    std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, w, h, 1, Fmt::Color));
    // Not const, because this buffer later becomes the expected picture: the cleared rectangle is
    // painted into it before the comparison.
    std::vector<u8> base = RandomBytes(size_t(w) * h * 4, 5);
    ASSERT_TRUE(dst->Update(dst->GetRect(), base.data(), w * 4));
    const u32 clear = 0x80FF4020;
    d->ClearRenderTarget(src.get(), clear);
    {
        vkdraw::vkCmdClearColorImageCounter images;
        vkdraw::vkCmdCopyImageCounter copies;
        vkdraw::vkCmdClearAttachmentsCounter clears;
        // The 6 x 5 source rectangle lands with its corner at (3, 4), so it covers columns 3 to 8
        // and rows 4 to 8. Its offset and size all differ from one another, so swapped axes or a
        // mix-up of extent and far corner would show in the checks below.
        d->CopyRect(src.get(), dst.get(), GSVector4i(0, 0, 6, 5), 3, 4);
        EXPECT_EQ(clears.calls, 1u);
        EXPECT_EQ(images.calls + copies.calls, 0u);
        const VkRect2D r = vkdraw::vkCmdClearAttachmentsCounter::last_rect;
        EXPECT_EQ(r.offset.x, 3);
        EXPECT_EQ(r.offset.y, 4);
        EXPECT_EQ(r.extent.width, 6u);
        EXPECT_EQ(r.extent.height, 5u);
    }
    // The whole copy further down depends on this, as it hands on the same pending clear. A
    // partial copy that committed the source's clear would leave nothing to pass along.
    EXPECT_EQ(src->GetState(), GSTexture::State::Cleared) << "the source keeps its pending clear";
    for (int y = 4; y < 9; y++)
        for (int x = 3; x < 9; x++) std::memcpy(&base[(size_t(y) * w + x) * 4], &clear, 4);
    EXPECT_EQ(FirstDifference(Readback(dst.get(), dst->GetRect()), base, w), "");

    // A whole copy: the destination just takes the clear.
    d->CopyRect(src.get(), dst.get(), dst->GetRect(), 0, 0);
    EXPECT_EQ(dst->GetState(), GSTexture::State::Cleared);
    EXPECT_EQ(dst->GetClearColor(), clear);
}

// CopyRect of texels: onto another texture, and within one texture (the self-copy layout).
TEST(VkUtility, CopyRectCopiesTexels) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    devkit::ReferenceDevice ref;
    const int w = 16, h = 16;
    Pair a = MakePair(ref, TextureUsage::RenderTarget, w, h, Fmt::Color);
    Pair b = MakePair(ref, TextureUsage::RenderTarget, w, h, Fmt::Color);
    const std::vector<u8> pa = RandomBytes(size_t(w) * h * 4, 21), pb = RandomBytes(size_t(w) * h * 4, 22);
    for (Pair* p : {&a}) p->vk->Update(p->vk->GetRect(), pa.data(), w * 4), p->ref->Update(p->ref->GetRect(), pa.data(), w * 4);
    for (Pair* p : {&b}) p->vk->Update(p->vk->GetRect(), pb.data(), w * 4), p->ref->Update(p->ref->GetRect(), pb.data(), w * 4);
    // The 8 x 6 block goes to columns 5 to 12 and rows 6 to 11, which leaves a border on every
    // side. The full comparison therefore also checks that the second picture's own texels around
    // the block survive.
    d->CopyRect(a.vk.get(), b.vk.get(), GSVector4i(2, 3, 10, 9), 5, 6);
    ref.CopyRect(a.ref.get(), b.ref.get(), GSVector4i(2, 3, 10, 9), 5, 6);
    EXPECT_EQ(FirstDifference(Readback(b.vk.get(), b.vk->GetRect()), RefBytes(b.ref.get()), w), "");

    // Source and destination blocks are disjoint, as Vulkan requires for a copy within one image.
    // The layout is checked before the readback, which may move the image to another one.
    d->CopyRect(a.vk.get(), a.vk.get(), GSVector4i(0, 0, 4, 4), 8, 8);
    EXPECT_EQ(static_cast<GSTextureVK*>(a.vk.get())->GetLayout(), GSTextureVK::Layout::TransferSelf);
    ref.CopyRect(a.ref.get(), a.ref.get(), GSVector4i(0, 0, 4, 4), 8, 8);
    EXPECT_EQ(FirstDifference(Readback(a.vk.get(), a.vk->GetRect()), RefBytes(a.ref.get()), w), "");
}

// Bound state: two identical stretches into one target record no state for the second beyond the
// quad's draw; the render pass stays open across both.
TEST(VkUtility, RepeatedStretchRecordsNoState) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
    std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
    d->ClearRenderTarget(src.get(), 0x01020304);
    const auto stretch = [&] {
        // Three channels keep the target's alpha, so the old contents matter and a second stretch
        // can simply continue the open pass. A four-channel copy over the whole target is the case
        // that discards them, as StretchRenderPassByPendingState checks.
        d->StretchRect(src.get(), GSVector4(0, 0, 1, 1), dst.get(), GSVector4(0, 0, 8, 8),
                       ShaderConvertSelector(SC::COPY, 0x7), Filter::Nearest);
    };
    stretch();
    const VkRenderPass pass = d->GetCurrentRenderPass();
    ASSERT_NE(pass, VK_NULL_HANDLE);
    // The counters start after the first stretch, which has to bind everything and deal with the
    // source's pending clear. What they see comes from the second stretch alone.
    vkdraw::vkCmdBindPipelineCounter pipelines;
    vkdraw::vkCmdSetViewportCounter viewports;
    vkdraw::vkCmdSetScissorCounter scissors;
    vkdraw::vkCmdPushDescriptorSetKHRCounter descriptors;
    vkdraw::vkCmdBeginRenderPassCounter passes;
    vkdraw::vkCmdDrawCounter draws;
    stretch();
    EXPECT_EQ(draws.calls, 1u);
    EXPECT_EQ(pipelines.calls + viewports.calls + scissors.calls + descriptors.calls + passes.calls, 0u);
    EXPECT_EQ(d->GetCurrentRenderPass(), pass);
}

// A full vertex ring flushes the command buffer inside the quad's upload, after the operation has
// bound its texture and pushed its constants: the quad drawn in the new command buffer must still
// see both, and the picture equals the one drawn without a flush.
TEST(VkUtility, ConstantsAndTextureSurviveAFlushInTheQuadUpload) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, 32, 32, 1, Fmt::Color));
    const std::vector<u8> texels = RandomBytes(32 * 32 * 4, 21);
    src->Update(src->GetRect(), texels.data(), 32 * 4);
    const float boost[4] = {0.6f, 1.3f, 0.4f, 1.0f};
    // The lambdas capture the device, source and constants by reference and take the target as an
    // argument, so the unflushed and the flushed run each draw into a fresh surface from identical
    // input.
    const struct {
        const char* name;
        std::function<void(GSTexture* dst)> run;
    } cases[] = {
        {"present stretch reading its size constants",
         [&](GSTexture* dst) {
             d->PresentRect(src.get(), GSVector4(0, 0, 1, 1), dst, GSVector4(0, 0, 16, 16),
                            PresentShader::AUTOMAGICAL_SUPERSAMPLING, 0.0f, Filter::Nearest);
         }},
        {"shade boost", [&](GSTexture* dst) { d->DoShadeBoost(src.get(), dst, boost); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> pictures[2];
        // The flag is also the index into `pictures`: 0 holds the undisturbed picture, 1 the one
        // drawn across a flush.
        for (const bool flush : {false, true}) {
            std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, 16, 16, 1, Fmt::Color));
            d->ClearRenderTarget(dst.get(), 0xFF000000u);
            if (flush) vkdraw::FillVertexRing(d);
            // The counter is created after the ring has been filled, so submits made while filling
            // it do not count.
            vkdraw::vkQueueSubmitCounter submits;
            c.run(dst.get());
            // Exactly one submit proves that the flush happened inside the operation. Without this
            // check a ring that was not really full would make the test compare two undisturbed
            // pictures and pass.
            EXPECT_EQ(submits.calls, flush ? 1u : 0u);
            pictures[flush] = Readback(dst.get(), dst->GetRect());
        }
        EXPECT_EQ(FirstDifference(pictures[1], pictures[0], 16), "");
    }
    // A binding lost in the flush could still happen to give the right picture, for instance
    // through state left by earlier work. The validation layer reports such a draw, so its error
    // count is checked as well.
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// Unbinding the bound depth target ends the pass and forgets the framebuffer; the next binding of the
// same colour target makes a framebuffer of its own.
TEST(VkUtility, DestroyedTargetLeavesTheBinding) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
    std::unique_ptr<GSTexture> ds(d->CreateSurface(TextureUsage::DepthStencil, 8, 8, 1, Fmt::DepthStencil));
    d->OMSetRenderTargets(rt.get(), ds.get(), GSVector4i(0, 0, 8, 8));
    const VkFramebuffer linked = d->GetCurrentFramebuffer();
    ASSERT_NE(linked, VK_NULL_HANDLE);
    // The pass must be compatible with the bound framebuffer, so it names the formats of both
    // attachments. It is opened so that the depth texture is destroyed in the middle of a pass.
    // D32_SFLOAT has no stencil part, hence the don't-care stencil operations.
    d->BeginRenderPass(d->GetRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT, VK_ATTACHMENT_LOAD_OP_LOAD,
                                        VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
                                        VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                        VK_ATTACHMENT_STORE_OP_DONT_CARE),
                       GSVector4i(0, 0, 8, 8));
    // The texture goes away while the device still has it bound. The binding as a whole has to be
    // dropped, including the colour target that is still alive; otherwise the device would keep a
    // pointer to a destroyed texture.
    ds.reset();
    EXPECT_FALSE(d->InRenderPass());
    EXPECT_EQ(d->GetCurrentFramebuffer(), VK_NULL_HANDLE);
    EXPECT_EQ(d->GetCurrentRenderTarget(), nullptr);
    // The earlier framebuffer was built with a view of the depth texture as well, so it cannot
    // serve a binding of colour alone.
    d->OMSetRenderTargets(rt.get(), nullptr, GSVector4i(0, 0, 8, 8));
    EXPECT_NE(d->GetCurrentFramebuffer(), VK_NULL_HANDLE);
    EXPECT_NE(d->GetCurrentFramebuffer(), linked);
}

// With targets unchanged and a pass open, a pending clear of the colour target becomes one clear
// inside the pass, which stays open.
TEST(VkUtility, PendingClearOfABoundTargetClearsInsideThePass) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    // The expectations below are for a device without this rule. Asserting it first makes a
    // changed setup fail here and not as a puzzling clear count.
    ASSERT_FALSE(d->IsNvidiaClearRule());
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, 8, 8, 1, Fmt::Color));
    d->OMSetRenderTargets(rt.get(), nullptr, GSVector4i(0, 0, 8, 8));
    d->BeginRenderPass(GSDeviceVKTestAccess::UtilityColorLoad(d), GSVector4i(0, 0, 8, 8));
    // The clear is requested once the pass is open and stays pending on the texture. Binding the
    // same target again is the step that records it, so the counter sits between the two.
    d->ClearRenderTarget(rt.get(), 0x55667788);
    vkdraw::vkCmdClearAttachmentsCounter clears;
    d->OMSetRenderTargets(rt.get(), nullptr, GSVector4i(0, 0, 8, 8));
    EXPECT_EQ(clears.calls, 1u);
    EXPECT_TRUE(d->InRenderPass());
    // Dirty means that the clear is no longer pending and the texels are the truth. The readback
    // of the last texel, (7, 7), then shows that the clear reached the far corner.
    EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);
    const std::vector<u8> got = Readback(rt.get(), GSVector4i(7, 7, 8, 8));
    u32 v;
    std::memcpy(&v, got.data(), 4);
    EXPECT_EQ(v, 0x55667788u);
}

// The display merge with read circuit 1 alone and no write-back: the target is cleared to the
// background colour and circuit 1 is blended over it, by a constant alpha (MMOD 1) or by its own
// alpha, where 0x80 is opaque (MMOD 0).
TEST(VkUtility, MergeOfCircuitOneOverTheBackground) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int w = 32, h = 32;
    const u32 background = 0xFF204060u;
    const struct {
        const char* name;
        u32 mmod;
    } cases[] = {{"constant alpha", 1}, {"alpha of the picture", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, w, h, 1, Fmt::Color));
        std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, w, h, 1, Fmt::Color));
        std::vector<u8> pic = RandomBytes(size_t(w) * h * 4, 77);
        for (size_t i = 3; i < pic.size(); i += 4) pic[i] = 0x40;  // half of opaque
        ASSERT_TRUE(src->Update(src->GetRect(), pic.data(), w * 4));
        GSTexture* srcs[3] = {src.get(), nullptr, nullptr};
        GSVector4 srect[3] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)};
        GSVector4 drect[3] = {GSVector4(8, 8, 24, 24), GSVector4(0, 0, 0, 0), GSVector4(0, 0, 0, 0)};
        GSRegPMODE pmode(0);
        pmode.EN1 = 1;
        pmode.MMOD = c.mmod;
        // ALP is the constant alpha that MMOD 1 selects. At 0xFF circuit 1 replaces the background
        // completely, so that case is compared exactly. MMOD 0 ignores it and takes the picture's
        // 0x40, which is half of 0x80.
        pmode.ALP = 0xFF;
        d->DoMerge(srcs, srect, dst.get(), drect, pmode, GSRegEXTBUF(0), background, Filter::Nearest);
        EXPECT_EQ(static_cast<GSTextureVK*>(dst.get())->GetLayout(), GSTextureVK::Layout::ShaderReadOnly);
        const std::vector<u8> got = Readback(dst.get(), dst->GetRect());
        ASSERT_EQ(got.size(), pic.size());
        const u8* bg = reinterpret_cast<const u8*>(&background);
        int bad = 0;
        for (int y = 0; y < h && bad < 5; y++)
            for (int x = 0; x < w && bad < 5; x++)
                for (int ch = 0; ch < 3; ch++) {
                    const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
                    // The 32-texel source is halved into 16 pixels, so pixel centres fall on texel
                    // edges and nearest sampling takes the higher texel. Column 9 samples at 1.5 /
                    // 16 * 32 = 3.0, which is texel 3, or (9 - 8) * 2 + 1.
                    const int s = inside ? pic[((size_t(y - 8) * 2 + 1) * w + size_t(x - 8) * 2 + 1) * 4 + ch] : 0;  // texel centres
                    int want = bg[ch];
                    // With half alpha, a source value of 200 over the background's 96 (0x60, the
                    // first channel) gives 100 + 48 = 148. The blend may round either way, so this
                    // case is allowed a difference of one.
                    if (inside) want = c.mmod ? s : static_cast<int>(std::lround(s * 0.5 + bg[ch] * 0.5));
                    const int g = got[(size_t(y) * w + x) * 4 + ch];
                    if (std::abs(g - want) > (c.mmod ? 0 : 1)) {
                        ADD_FAILURE() << "(" << x << ", " << y << ") channel " << ch << ": " << g << " want " << want;
                        bad++;
                    }
                }
    }
}

// Palettes read from a colour target on the GPU match the GS's CLUT layout built on the CPU:
// entries run across 8 columns and down 2 rows, then to the next 8 columns, then the next row pair.
TEST(VkUtility, ClutFromATargetMatchesTheCpuPalette) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int sw = 32, sh = 32;
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, sw, sh, 1, Fmt::Color));
    const std::vector<u8> pic = RandomBytes(size_t(sw) * sh * 4, 91);
    ASSERT_TRUE(src->Update(src->GetRect(), pic.data(), sw * 4));
    const auto texel = [&](int x, int y) {
        u32 v;
        std::memcpy(&v, &pic[(size_t(y) * sw + x) * 4], 4);
        return v;
    };
    const struct {
        const char* name;
        u32 entries, offset_x, offset_y, dst_offset;
    } cases[] = {
        {"16 entries", 16, 0, 0, 0},
        {"16 entries, moved", 16, 8, 4, 0},
        {"16 entries from the second half", 16, 0, 0, 8},
        {"256 entries", 256, 0, 0, 0},
        {"256 entries, moved", 256, 16, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> clut(
            d->CreateSurface(TextureUsage::RenderTarget, static_cast<int>(c.entries), 1, 1, Fmt::Color));
        d->UpdateCLUTTexture(src.get(), 1.0f, c.offset_x, c.offset_y, clut.get(), c.dst_offset, c.entries);
        const std::vector<u8> got = Readback(clut.get(), clut->GetRect());
        ASSERT_EQ(got.size(), size_t(c.entries) * 4);
        int bad = 0;
        for (u32 i = 0; i < c.entries && bad < 5; i++) {
            // With 16 entries the offset wraps within two rows of 8: for offset 8, entry 0 reads
            // (0, 1), while entry 8 has e = 16 and is back at (0, 0). With 256 entries the index
            // is capped at 255.
            const u32 e = c.entries == 16 ? i + c.dst_offset : std::min(i + c.dst_offset, 255u);
            // For 256 entries, bit 4 of the index picks the right-hand 8 columns, bit 3 the row
            // within a pair, and bits 5 to 7 the row pair. Index 0x75 gives x = 5 + 8 = 13 and y =
            // 6.
            const int x = c.entries == 16 ? int(e & 7) : int((e & 7) | ((e & 0x10) >> 1));
            const int y = c.entries == 16 ? int((e >> 3) & 1) : int(((e >> 5) << 1) | ((e >> 3) & 1));
            // The highest index, 255, maps to (15, 15). With the largest offset tested, (16, 8),
            // that is (31, 23), still inside the 32 x 32 picture.
            const u32 want = texel(x + int(c.offset_x), y + int(c.offset_y));
            u32 v;
            std::memcpy(&v, &got[size_t(i) * 4], 4);
            if (v != want) {
                ADD_FAILURE() << "entry " << i << ": " << std::hex << v << " want " << want;
                bad++;
            }
        }
    }
}

// Filtered downsampling averages factor x factor source texels per target texel, never reading left
// of or above the clamp minimum.
TEST(VkUtility, FilteredDownsampleAveragesBlocks) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int sw = 24, sh = 24;
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, sw, sh, 1, Fmt::Color));
    const std::vector<u8> pic = RandomBytes(size_t(sw) * sh * 4, 93);
    ASSERT_TRUE(src->Update(src->GetRect(), pic.data(), sw * 4));
    const struct {
        u32 factor;
        int clamp_x, clamp_y;
    } cases[] = {{2, 0, 0}, {3, 0, 0}, {2, 4, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " clamp " << c.clamp_x << "," << c.clamp_y);
        // Both factors divide 24 evenly, into 12 and 8 target texels, so the last block ends
        // exactly at the source's edge and the sums below stay inside the picture.
        const int dw = sw / static_cast<int>(c.factor), dh = sh / static_cast<int>(c.factor);
        std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, dw, dh, 1, Fmt::Color));
        d->FilteredDownsampleTexture(src.get(), dst.get(), c.factor, GSVector2T<int>(c.clamp_x, c.clamp_y),
                                     GSVector4(0, 0, static_cast<float>(dw), static_cast<float>(dh)));
        const std::vector<u8> got = Readback(dst.get(), dst->GetRect());
        ASSERT_EQ(got.size(), size_t(dw) * dh * 4);
        int bad = 0;
        for (int y = 0; y < dh && bad < 5; y++)
            for (int x = 0; x < dw && bad < 5; x++)
                for (int ch = 0; ch < 4; ch++) {
                    // The clamp moves the start of the block, not its single texels, so a clamped
                    // block keeps its full size. With factor 2 and clamp 4, target columns 0, 1
                    // and 2 all average source columns 4 and 5, and column 3 starts at 6.
                    const int x0 = std::max(x * int(c.factor), c.clamp_x), y0 = std::max(y * int(c.factor), c.clamp_y);
                    int sum = 0;
                    for (int j = 0; j < int(c.factor); j++)
                        for (int i = 0; i < int(c.factor); i++)
                            sum += pic[(size_t(y0 + j) * sw + size_t(x0 + i)) * 4 + ch];
                    const double want = double(sum) / (c.factor * c.factor);
                    const int g = got[(size_t(y) * dw + x) * 4 + ch];
                    // The average keeps its fraction and the shader's rounding is left open. For
                    // factor 3, a sum of 1000 gives 111.1, so 111 and 112 both pass and 110 does
                    // not.
                    if (std::abs(g - want) > 1.0) {
                        ADD_FAILURE() << "(" << x << ", " << y << ") channel " << ch << ": " << g << " want " << want;
                        bad++;
                    }
                }
    }
}
