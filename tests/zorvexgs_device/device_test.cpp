/*
 * Exercises GSDevice through its static helpers and through two test devices: RecordingDevice, and
 * ReferenceDevice, whose pixels and counters are read back through Kit. Static helpers are checked
 * against tables of inputs and expected results, while the device tests put textures into a chosen
 * state, make one call and look at what it left behind. Textures a test creates go back to their
 * device with Recycle before that device is destroyed. Some tests replace shared state, namely the
 * resources folder, the render window and the current ImGui context, and restore or destroy it at
 * their end.
 */
#include "device_kit.h"

#include "bridge/HostStubs.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using devkit::Kit;
using devkit::RecordingDevice;
using devkit::ReferenceDevice;
using F = GSTexture::Format;

// An area covering at least 95 % of the full rectangle becomes the full one. A smaller one has
// left and top rounded down and right and bottom rounded up to multiples of 4, then is clamped to
// the full rectangle. So 5,6,10,11 gives 4,4,12,12, and in the last check 3,3,9,9 first grows to
// 0,0,12,12 and is then cut to 2,2,12,12. Empty or inverted areas come back untouched, without
// rounding.
TEST(GSDevice, ProcessCopyArea) {
    const GSVector4i full(0, 0, 100, 100);
    struct Case {
        GSVector4i area;
        GSVector4i want;
    };
    const Case cases[] = {
        {GSVector4i(0, 0, 95, 100), full},                      // exactly 95 %
        {GSVector4i(0, 0, 100, 95), full},
        {GSVector4i(0, 0, 94, 100), GSVector4i(0, 0, 96, 100)},  // 94 %: rounded out to fours
        {GSVector4i(5, 6, 10, 11), GSVector4i(4, 4, 12, 12)},
        {GSVector4i(97, 97, 99, 99), GSVector4i(96, 96, 100, 100)},
        {GSVector4i(50, 50, 50, 60), GSVector4i(50, 50, 50, 60)},  // empty: unchanged
        {GSVector4i(7, 9, 3, 12), GSVector4i(7, 9, 3, 12)},
    };
    for (const Case& c : cases) {
        const GSVector4i got = GSDevice::ProcessCopyArea(full, c.area);
        EXPECT_EQ(got, c.want) << c.area.x << "," << c.area.y << "," << c.area.z << "," << c.area.w << " -> " << got.x
                               << "," << got.y << "," << got.z << "," << got.w;
    }
    // Clamped into a full rectangle that does not start at 0 nor end on a multiple of 4.
    EXPECT_EQ(GSDevice::ProcessCopyArea(GSVector4i(2, 2, 50, 50), GSVector4i(3, 3, 9, 9)), GSVector4i(2, 2, 12, 12));
}

// The larger side decides: the count is floor(log2(side)) + 1, at least 1 and at most 7. For 63x8
// that is 5 + 1 = 6, for 1024x2 the 11 possible levels are cut to 7, and 0x0 still has one level.
TEST(GSDevice, MipmapLevelsForSize) {
    struct Case {
        int w, h, levels;
    };
    const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 3, 2}, {4, 1, 3}, {63, 8, 6}, {64, 64, 7}, {1024, 2, 7}, {0, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(GSDevice::GetMipmapLevelsForSize(c.w, c.h), c.levels) << c.w << "x" << c.h;
    RecordingDevice dev;
    // A level count of -1 asks for the full chain, here floor(log2(32)) + 1 = 6.
    GSTexture* t = dev.CreateTexture(32, 8, -1, F::Color);
    EXPECT_EQ(t->GetMipmapLevels(), 6);
    dev.Recycle(t);
}

// A mode text must begin with the width's digits and must carry a refresh rate after the @. The
// unit and the spaces around the separators are optional, but a leading space or a number too
// large for 32 bits rejects the whole text.
TEST(GSDevice, FullscreenModeText) {
    struct Case {
        const char* text;
        bool ok;
        u32 w, h;
        float hz;
    };
    const Case cases[] = {
        {"1920 x 1080 @ 59.94 Hz", true, 1920, 1080, 59.94f},
        {"1920x1080@60", true, 1920, 1080, 60.0f},
        {"640 wide x480 rows@  50.000000 Hz", true, 640, 480, 50.0f},  // text after the digits ignored
        {"4294967295 x 1 @ 1 Hz", true, 4294967295u, 1, 1.0f},
        {"4294967296 x 1080 @ 60 Hz", false, 0, 0, 0},  // 33-bit width
        {"1920x1080", false, 0, 0, 0},                   // no refresh part
        {"1920 x 1080 @ Hz", false, 0, 0, 0},
        {"x 1080 @ 60", false, 0, 0, 0},
        {" 1920 x 1080 @ 60", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects 7, so a rejected text has to be seen writing 0 to all three outputs
        // instead of leaving them alone.
        u32 w = 7, h = 7;
        float hz = 7;
        EXPECT_EQ(GSDevice::ParseFullscreenMode(c.text, &w, &h, &hz), c.ok) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
        EXPECT_EQ(hz, c.hz) << c.text;
    }
    // The float nearest to 59.94 prints as 59.939999 with six decimals. Those digits are enough
    // for parsing to arrive at the same float, so the exact comparison below holds.
    const std::string s = GSDevice::GetFullscreenModeString(1280, 720, 59.94f);
    EXPECT_EQ(s, "1280 x 720 @ 59.939999 Hz");
    u32 w, h;
    float hz;
    EXPECT_TRUE(GSDevice::ParseFullscreenMode(s, &w, &h, &hz));
    EXPECT_EQ(hz, 59.94f);
    // The library's settings store answers the empty default: exclusive fullscreen is never asked.
    RecordingDevice dev;
    // The outputs still hold 1280, 720 and 59.94 from the parse above, so a width of 0 shows that
    // the refusal clears it.
    EXPECT_FALSE(dev.GetRequestedExclusiveFullscreenMode(&w, &h, &hz));
    EXPECT_EQ(w, 0u);
}

// The call returns true when pending clears alone settle the copy and nothing has to be drawn. A
// full copy hands the source's clear to the destination. A partial one is settled only if both
// textures are still cleared to the same value, because the copied part then matches what is
// already there.
TEST(GSDevice, ClearsBeforeCopy) {
    struct Case {
        bool dst_depth;
        u32 src_clear, dst_clear;
        bool dst_cleared, full;
        bool handled;
    };
    const float one = 1.0f, minus_zero = -0.0f;
    u32 one_bits, minus_zero_bits;
    // Clear values travel as 32-bit words, so depth values are passed as the bits of a float.
    // Minus zero has only its sign bit set: it equals 0 as a depth but differs from it as a
    // colour.
    std::memcpy(&one_bits, &one, 4);
    std::memcpy(&minus_zero_bits, &minus_zero, 4);
    const Case cases[] = {
        {false, 0x11, 0x22, false, true, true},  // a full copy takes the clear over
        {false, 0x11, 0x11, true, false, true},
        {false, 0x11, 0x22, true, false, false},
        {false, 0x11, 0x11, false, false, false},
        {true, one_bits, one_bits, true, false, true},
        {true, 0, minus_zero_bits, true, false, true},  // equal as floats though not as words
        {false, 0, minus_zero_bits, true, false, false},
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        GSTexture* s = dev.CreateRenderTarget(4, 4, F::Color);
        GSTexture* d = c.dst_depth ? dev.CreateDepthStencil(4, 4) : dev.CreateRenderTarget(4, 4, F::Color);
        dev.ClearRenderTarget(s, c.src_clear);
        dev.ClearRenderTarget(d, c.dst_clear);
        // Dirty means the texture has been drawn to since its clear. Its old clear value may still
        // equal the source's, but no longer describes the contents, so the copy must go ahead.
        if (!c.dst_cleared)
            d->SetState(GSTexture::State::Dirty);
        EXPECT_EQ(dev.ProcessClearsBeforeCopy(s, d, c.full), c.handled) << std::hex << c.src_clear << " " << c.dst_clear;
        if (c.full) {
            EXPECT_EQ(d->GetState(), GSTexture::State::Cleared);
            EXPECT_EQ(d->GetClearColor(), c.src_clear);
        }
        dev.Recycle(s);
        dev.Recycle(d);
    }
}

// The first copy covers the whole texture and only moves the clear. The second takes the 2x2 block
// from 1,1 to 3,3 and puts it at 2,2, so both pending clears must show up as real pixels: 0,0
// keeps the destination's 0 and 3,3 receives the source's colour.
TEST(GSDevice, ReferenceCopyRectHonoursPendingClears) {
    ReferenceDevice dev;
    GSTexture* s = dev.CreateRenderTarget(4, 4, F::Color);
    GSTexture* d = dev.CreateRenderTarget(4, 4, F::Color);
    dev.ClearRenderTarget(s, 0xFF0000FF);
    dev.CopyRect(s, d, s->GetRect(), 0, 0);
    EXPECT_EQ(d->GetState(), GSTexture::State::Cleared);  // the clear moved over, nothing drawn
    EXPECT_EQ(d->GetClearColor(), 0xFF0000FFu);
    dev.ClearRenderTarget(d, 0);
    dev.CopyRect(s, d, GSVector4i(1, 1, 3, 3), 2, 2);
    EXPECT_EQ(Kit(d)->Get(0, 0), 0u);
    EXPECT_EQ(Kit(d)->Get(3, 3), 0xFF0000FFu);
    dev.Recycle(s);
    dev.Recycle(d);
}

// Each quad has four vertices and six indices, the second triangle reusing vertices 1 and 2 of the
// first. The size is in bytes: 196596 / 2 = 98298 indices, or 16383 quads, whose last index 16382
// * 4 + 3 = 65531 still fits in 16 bits.
TEST(GSDevice, ExpansionIndexBuffer) {
    std::vector<u16> idx(GSDevice::EXPAND_BUFFER_SIZE / 2);
    GSDevice::GenerateExpansionIndexBuffer(idx.data());
    EXPECT_EQ(GSDevice::EXPAND_BUFFER_SIZE, 196596u);
    const u16 first[12] = {0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(idx[static_cast<size_t>(i)], first[i]);
    EXPECT_EQ(idx.back(), 16382 * 4 + 3);
}

// Each include line of the two headers is replaced by the file's text, repeated ones too, and the
// line's own newline stays. If either header cannot be read the call fails and leaves the source
// string as it was.
TEST(GSDevice, CASShaderSourceInlinesBothHeaders) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zv_device_res";
    std::filesystem::create_directories(dir / "shaders/common");
    const std::string saved = EmuFolders::Resources;
    EmuFolders::Resources = dir.string();
    std::string src = "#include \"ffx_a.h\"\nX\n#include \"ffx_cas.h\"\n#include \"ffx_a.h\"\n";
    std::string unchanged = src;
    EXPECT_FALSE(GSDevice::GetCASShaderSource(&unchanged));  // neither file yet
    EXPECT_EQ(unchanged, src);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next call reads it.
    std::ofstream(dir / "shaders/common/ffx_a.h") << "A";
    EXPECT_FALSE(GSDevice::GetCASShaderSource(&unchanged));
    EXPECT_EQ(unchanged, src);
    std::ofstream(dir / "shaders/common/ffx_cas.h") << "CAS";
    EXPECT_TRUE(GSDevice::GetCASShaderSource(&src));
    EXPECT_EQ(src, "A\nX\nCAS\nA\n");
    EmuFolders::Resources = saved;
    std::filesystem::remove_all(dir);
}

// One failed allocation of the interface's font texture must not end the game: it is logged once,
// the interface is skipped that frame, and the next frame tries again.
TEST(GSDevice, InterfaceTextureFailureIsRetriedNextFrame) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels;
    int w, h;
    // This builds the atlas and returns a pointer into its own pixels, which the uploaded texture
    // is compared with later.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    {
        // The inner block ends the device's life before the ImGui context is destroyed.
        devkit::LogCapture log;
        ReferenceDevice dev;
        dev.failCreates = 4;  // two frames: each fetch purges and retries once
        EXPECT_FALSE(dev.UpdateImGuiTextures());
        EXPECT_FALSE(dev.UpdateImGuiTextures());
        EXPECT_EQ(log.Count("Failed to create ImGui texture"), 1u);
        EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);

        // The four failures are used up, so this third frame is the first whose creation succeeds.
        ASSERT_TRUE(dev.UpdateImGuiTextures());
        GSTexture* font = dev.GetImGuiFontTexture();
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(ImGui::GetIO().Fonts->TexID, reinterpret_cast<ImTextureID>(font->GetNativeHandle()));
        EXPECT_EQ(font->GetWidth(), w);
        EXPECT_EQ(font->GetFormat(), F::Color);
        u32 last;
        // The last pixel is compared because an upload with a wrong row pitch or a missing row
        // would most likely show there.
        std::memcpy(&last, pixels + (static_cast<size_t>(w) * h - 1) * 4, 4);
        EXPECT_EQ(Kit(font)->Get(w - 1, h - 1), last);
        EXPECT_EQ(Kit(font)->maps, 1);
        // Made once: later frames upload nothing.
        ASSERT_TRUE(dev.UpdateImGuiTextures());
        EXPECT_EQ(Kit(font)->maps, 1);
        // An atlas rebuilt at another size gets a texture of that size.
        ImFontConfig big;
        big.SizePixels = 40.0f;
        ImGui::GetIO().Fonts->AddFontDefault(&big);
        int w2, h2;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w2, &h2);
        // Without a change in height the size check below would pass even for the old texture.
        ASSERT_NE(h2, h);
        ASSERT_TRUE(dev.UpdateImGuiTextures());
        EXPECT_EQ(dev.GetImGuiFontTexture()->GetHeight(), h2);
        EXPECT_EQ(ImGui::GetIO().Fonts->TexID,
                  reinterpret_cast<ImTextureID>(dev.GetImGuiFontTexture()->GetNativeHandle()));
        // Rebuilding replaced the pixel memory and the size, so the expected values are taken
        // afresh for the row-by-row check.
        std::memcpy(&last, pixels + (static_cast<size_t>(w2) * h2 - 1) * 4, 4);
        w = w2;
        h = h2;

        dev.DestroyImGuiTextures();
        EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
        EXPECT_EQ(dev.GetTexturePoolSize(), 2u);  // both atlas textures recycled, not destroyed

        // A texture that cannot be mapped is written row by row.
        dev.PurgePool();
        // The purge leaves no pooled texture to reuse, so the update count belongs to a new
        // texture and must equal the number of rows.
        dev.failMaps = true;
        ASSERT_TRUE(dev.UpdateImGuiTextures());
        GSTexture* unmappable = dev.GetImGuiFontTexture();
        EXPECT_EQ(Kit(unmappable)->updates, h);
        EXPECT_EQ(Kit(unmappable)->Get(w - 1, h - 1), last);
        dev.DestroyImGuiTextures();
    }
    ImGui::DestroyContext(ctx);
}

TEST(GSDevice, AcquireWindowCopiesTheStoredWindow) {
    const WindowInfo saved = zorvexgs::GetRenderWindow();
    WindowInfo wi;
    wi.type = WindowInfo::Type::X11;
    wi.surface_width = 800;
    wi.surface_height = 600;
    wi.surface_refresh_rate = 59.94f;
    // The window is stored before AcquireWindow runs, since that call copies what is stored at
    // that moment.
    zorvexgs::SetRenderWindow(wi);
    RecordingDevice dev;
    ASSERT_TRUE(dev.AcquireWindow(false));
    EXPECT_EQ(dev.GetWindowInfo().type, WindowInfo::Type::X11);
    EXPECT_EQ(dev.GetWindowInfo().surface_width, 800u);
    EXPECT_EQ(dev.GetWindowInfo().surface_refresh_rate, 59.94f);
    zorvexgs::SetRenderWindow(saved);
}

TEST(GSDevice, RenderAPINamesAndOrigin) {
    EXPECT_STREQ(GSDevice::RenderAPIToString(RenderAPI::Vulkan), "Vulkan");
    // A value outside the named APIs gets a fallback text.
    EXPECT_STREQ(GSDevice::RenderAPIToString(static_cast<RenderAPI>(6)), "Unknown");
    RecordingDevice dev;
    EXPECT_FALSE(dev.UsesLowerLeftOrigin());
    dev.api = RenderAPI::OpenGL;
    EXPECT_TRUE(dev.UsesLowerLeftOrigin());
    // The name is independent of the API: it stays Unknown after the switch to OpenGL.
    EXPECT_EQ(dev.GetName(), "Unknown");
    dev.SetVSyncMode(GSVSyncMode::Mailbox, true);
    EXPECT_FALSE(dev.ShouldSkipPresentingFrame());  // only FIFO with throttling paces
}

}  // namespace
