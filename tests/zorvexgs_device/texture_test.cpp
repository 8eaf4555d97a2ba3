/*
 * Checks the size arithmetic of texture formats, the rule for which usages a format allows,
 * on-demand mipmaps, and the path of texels back from a texture to memory or an image. A recording
 * device stands in for a GPU, so the tests count flushes, mipmap generations and draw calls
 * instead of looking at pixels on screen. Tests of code that reaches the device through
 * g_gs_device install their own there and reset it before they end; the read-back test keeps a
 * local device.
 */
#include "device_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using devkit::Kit;
using devkit::KitDownload;
using devkit::RecordingDevice;
using F = GSTexture::Format;
using U = TextureUsage;

TEST(GSTextureFormats, UploadAndBufferSizes) {
    struct Case {
        F format;
        // The alignment goes only into buffer_size; the three upload figures stay unpadded. Five
        // Color texels are 20 bytes a row, so three rows upload as 60 bytes but take 3 * 64 = 192
        // in a buffer aligned to 64.
        u32 width, height, pitch_align;
        u32 upload_pitch, row_length, upload_size, buffer_size;
    };
    const Case cases[] = {
        // BC1: 10 texels are 3 blocks of 8 bytes; 24 bytes a row hold 12 texels; 10 rows are 3 block rows.
        {F::BC1, 10, 10, 1, 24, 12, 72, 72},
        {F::BC3, 10, 10, 1, 48, 12, 144, 144},
        {F::ColorHDR, 3, 2, 1, 24, 3, 48, 48},
        {F::UNorm8, 3, 5, 1, 3, 3, 15, 15},
        {F::Color, 5, 3, 64, 20, 5, 60, 192},
        {F::UInt16, 7, 1, 16, 14, 7, 14, 16},
    };
    for (const Case& c : cases) {
        const char* n = GSTexture::GetFormatName(c.format);
        const u32 pitch = GSTexture::CalcUploadPitch(c.format, c.width);
        EXPECT_EQ(pitch, c.upload_pitch) << n;
        // Fed with the pitch just computed, not the width, so block formats come back rounded up
        // to whole blocks: 10 texels give 24 bytes, and 24 bytes give 12 texels.
        EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(c.format, pitch), c.row_length) << n;
        EXPECT_EQ(GSTexture::CalcUploadSize(c.format, c.height, pitch), c.upload_size) << n;
        EXPECT_EQ(GSDownloadTexture::GetBufferSize(c.width, c.height, c.format, c.pitch_align), c.buffer_size) << n;
    }
    EXPECT_STREQ(GSTexture::GetFormatName(F::DepthColor), "DepthColor");
    // An unknown format must stop the process, so the call runs in a child and the message is
    // matched against its error output.
    EXPECT_DEATH(GSTexture::GetFormatName(static_cast<F>(15)), "Invalid texture format");
}

TEST(GSTextureFormats, UsageAndFormatRule) {
    struct Case {
        U usage;
        F format;
        // A device feature, not part of the request: the same DepthStencil and Feedback pair is
        // refused without it and accepted with it.
        bool depth_feedback;
        bool valid;
    };
    const Case cases[] = {
        {U::DepthStencil, F::DepthStencil, false, true},
        {U::DepthStencil, F::Color, false, false},
        {U::DepthStencil | U::Feedback, F::DepthStencil, false, false},
        {U::DepthStencil | U::Feedback, F::DepthStencil, true, true},
        {U::DepthStencil | U::RenderTarget, F::DepthStencil, true, false},
        {U::Feedback, F::Color, false, false},
        {U::RenderTarget | U::Feedback, F::DepthStencil, false, true},
        {U::RenderTarget | U::Feedback | U::ShaderWrite, F::DepthStencil, false, false},
        {U::RenderTarget | U::Feedback | U::ShaderWrite, F::DepthColor, false, true},
        {U::RenderTarget | U::Feedback, F::ColorHQ, false, false},
        {U::RenderTarget, F::UNorm8, false, false},
        {U::RenderTarget, F::BC7, false, true},
        {U::RenderTarget | U::ShaderWrite, F::Color, false, false},
        {U::ShaderWrite, F::Color, false, true},
        {U::ShaderWrite, F::ColorHDR, false, false},
        {U::Texture, F::UNorm8, false, true},
    };
    auto dev = std::make_unique<RecordingDevice>();
    // The move below empties dev, so this plain pointer is what reaches the device afterwards. The
    // global owns it, and d is dead after the reset at the end.
    RecordingDevice* d = dev.get();
    g_gs_device = std::move(dev);
    for (const Case& c : cases) {
        // The call below takes only usage and format, so the feature must be set on the global
        // device before it.
        d->MutableFeatures().depth_feedback = c.depth_feedback;
        EXPECT_EQ(GSTexture::ValidateUsageAndFormat(c.usage, c.format), c.valid)
            << static_cast<int>(c.usage) << " " << GSTexture::GetFormatName(c.format);
    }
    g_gs_device.reset();
}

TEST(GSTexture, MipmapGenerationRunsOncePerPendingFlag) {
    struct Case {
        int levels;
        F format;
        int generations;
    };
    // One level leaves nothing to generate, and the BC1 texture gets no generation even with four
    // levels.
    const Case cases[] = {{3, F::Color, 1}, {1, F::Color, 0}, {4, F::BC1, 0}};
    for (const Case& c : cases) {
        devkit::KitTexture t(U::Texture, 16, 16, c.levels, c.format, 1, nullptr);
        // A new texture starts out pending in each case, even where no generation will follow.
        EXPECT_TRUE(t.IsMipmapGenerationPending());
        t.GenerateMipmapsIfNeeded();
        // The repeat must add nothing, because the first call has used up the pending flag.
        t.GenerateMipmapsIfNeeded();
        EXPECT_EQ(t.mipmapGenerations, c.generations);
        if (c.generations) {
            // Raising the flag again allows exactly one more run; the counter is cumulative, hence
            // 2 below.
            t.SetGenerateMipmapsPending();
            t.GenerateMipmapsIfNeeded();
            EXPECT_EQ(t.mipmapGenerations, 2);
        }
    }
}

TEST(GSDownloadTexture, ReadTexels) {
    RecordingDevice dev;
    GSTexture* t = dev.CreateTexture(8, 4, 1, F::Color);
    // Each value names its own place: 102 can only be row 1, column 2. A wrong offset or stride
    // therefore shows up as a wrong number.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            Kit(t)->Put(x, y, static_cast<u32>(y * 100 + x));
    // A 32-byte row of 8 texels, padded to 64.
    KitDownload dl(8, 4, F::Color, 64);
    EXPECT_EQ(dl.GetMapPitch(), 64u);
    dl.CopyFromTexture(t->GetRect(), t, t->GetRect(), 0, true);
    // The copy leaves a flush outstanding, which ReadTexels has to carry out before it reads.
    EXPECT_TRUE(dl.NeedsFlush());

    // Rows narrower than the pitch go one by one even with an output stride equal to the pitch.
    std::vector<u8> out(64 * 2, 0xEE);
    // The rect is left, top, right, bottom, with the last two exclusive: 3 texels by 2 rows, or 12
    // bytes a row.
    ASSERT_TRUE(dl.ReadTexels(GSVector4i(2, 1, 5, 3), out.data(), 64));
    EXPECT_EQ(dl.flushes, 1);
    u32 v;
    std::memcpy(&v, out.data(), 4);
    EXPECT_EQ(v, 102u);
    std::memcpy(&v, out.data() + 8, 4);
    EXPECT_EQ(v, 104u);
    EXPECT_EQ(out[12], 0xEE);  // only 12 bytes of the first row written
    // The second output row begins one stride in, at byte 64, and holds row 2, column 2.
    std::memcpy(&v, out.data() + 64, 4);
    EXPECT_EQ(v, 202u);

    u32 offset, size, rows;
    dl.GetTransferSize(GSVector4i(2, 1, 5, 3), &offset, &size, &rows);
    // One row of 64 bytes down plus two texels of 4 bytes across.
    EXPECT_EQ(offset, 64u + 8u);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(rows, 2u);

    // Rows exactly the pitch wide: one copy of the whole block.
    KitDownload tight(8, 4, F::Color, 32);
    tight.CopyFromTexture(t->GetRect(), t, t->GetRect(), 0, true);
    std::vector<u32> all(32);
    ASSERT_TRUE(tight.ReadTexels(t->GetRect(), all.data(), 32));
    EXPECT_EQ(all[31], 307u);
    EXPECT_EQ(tight.flushes, 1);
    ASSERT_TRUE(tight.ReadTexels(t->GetRect(), all.data(), 32));
    EXPECT_EQ(tight.flushes, 1);  // nothing outstanding the second time

    // A failed map has to come back as false, even though the same read worked just before.
    tight.failMap = true;
    EXPECT_FALSE(tight.ReadTexels(t->GetRect(), all.data(), 32));
    // BC formats count in blocks: rect (4, 4)-(12, 8) of BC1 is offset 1 block row + 1 block.
    KitDownload bc(16, 16, F::BC1, 1);
    bc.GetTransferSize(GSVector4i(4, 4, 12, 8), &offset, &size, &rows);
    // Sixteen texels are 4 blocks of 8 bytes, so a block row is 32 bytes. The rect spans 2 blocks,
    // giving 16 bytes in a single row.
    EXPECT_EQ(offset, 32u + 8u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(rows, 1u);
    dev.Recycle(t);
}

TEST(GSTexture, SaveConvertsDepthAndReportsEachFailure) {
    struct Case {
        F format;
        bool fail_download;
        const char* log;
        // Number of conversion draws expected: only the depth format needs one before its
        // download.
        size_t stretches;
    };
    const Case cases[] = {
        // The PNG writer of this library writes nothing: a good download still reports false.
        {F::Color, false, nullptr, 0},
        {F::DepthStencil, false, nullptr, 1},
        {F::ColorHQ, false, "Format 2 not saved to image", 0},
        {F::Color, true, "(GSTexture) DownloadTexture() failed.", 0},
    };
    for (const Case& c : cases) {
        devkit::LogCapture log;
        auto owned = std::make_unique<RecordingDevice>();
        RecordingDevice* dev = owned.get();
        // Save is given nothing but a path, so it has to find its device through the global.
        g_gs_device = std::move(owned);
        dev->failDownloads = c.fail_download;
        GSTexture* t = c.format == F::DepthStencil ? dev->CreateDepthStencil(4, 4) : dev->CreateRenderTarget(4, 4, c.format);
        // The result is false in all four cases, so the log text and the stretch count are what
        // tell them apart.
        EXPECT_FALSE(t->Save("/nonexistent/out.png"));
        if (c.log) {
            EXPECT_EQ(log.Count(c.log), 1u) << c.log;
        }
        EXPECT_EQ(dev->Count("DoStretchRect"), c.stretches);
        if (c.stretches) {
            EXPECT_EQ(dev->calls.front().sel.GetShader(), ShaderConvert::DEPTH32_TO_RGBA8);
        }
        // The texture goes back while its device is still alive; the reset destroys the device.
        dev->Recycle(t);
        g_gs_device.reset();
    }
}

}  // namespace
