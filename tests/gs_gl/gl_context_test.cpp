/*
 * Checks the GL test setup that other GL tests build on, from the bottom up. It first looks at the
 * context version and the loaded function table, then proves that the debug callback reports a bad
 * call, and last clears a framebuffer and compares every pixel read back. All calls go through the
 * g_gl table, and the GLTest fixture supplies the context they need.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/gs_gl/gl_test_context.h"

namespace {

using gl_test::GLTest;

class GLContextTest : public GLTest {};

TEST_F(GLContextTest, CoreContextOnTheSurfacelessDisplayWithEveryEntryPoint) {
    GLint major = 0, minor = 0, profile = 0;
    g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    g_gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Major and minor are joined into one number, so version 4.5 gives 45 and is the lowest
    // accepted.
    EXPECT_GE(major * 10 + minor, 45);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_NE(g_egl.context, EGL_NO_CONTEXT);

    // The macro list expands to one check per entry point, and only the first missing name is kept
    // for the failure message.
    const char* missing = nullptr;
#define KIVO_GL_CHECK(suffix, name) \
    if (!g_gl.name && !missing) missing = "gl" #name;
    KIVO_GL_FUNCTIONS(KIVO_GL_CHECK)
#undef KIVO_GL_CHECK
    EXPECT_EQ(missing, nullptr) << missing;
    // A second load keeps the table the first one filled.
    auto createShader = g_gl.CreateShader;
    // A null loader could not resolve anything, so success here means that the filled table was
    // left alone.
    EXPECT_TRUE(kivoLoadGLFunctions(nullptr));
    EXPECT_EQ(g_gl.CreateShader, createShader);
}

// The error detector itself: a call that the driver must refuse shows up, so the other GL tests' silence
// means something.
TEST_F(GLContextTest, DebugCallbackSeesAnInvalidCall) {
    g_gl.Enable(0xFFFF);
    ASSERT_EQ(gl_test::debugErrors().size(), 1u);
    // The error was expected, so it is removed before anything else looks at the list.
    gl_test::debugErrors().clear();
}

TEST_F(GLContextTest, ClearsAnFboAndReadsItBackExactly) {
    constexpr int kWidth = 64, kHeight = 32;
    GLuint texture = 0, framebuffer = 0;
    g_gl.GenTextures(1, &texture);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenFramebuffers(1, &framebuffer);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // Whole target to one colour, then a scissored corner to another: byte values that a wrong channel
    // order, a wrong row stride or a lossy format would each change.
    g_gl.Viewport(0, 0, kWidth, kHeight);
    g_gl.ClearColor(0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Enable(GL_SCISSOR_TEST);
    // Covers x 8 to 23 and y 4 to 11. The rectangle is off centre, so a flipped image would put it
    // in the wrong rows.
    g_gl.Scissor(8, 4, 16, 8);
    g_gl.ClearColor(1.0f, 0.0f, 0x80 / 255.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);

    // Prefilled with a byte that neither colour contains, so pixels that ReadPixels leaves
    // untouched count as wrong.
    std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0xEE);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
            const uint8_t want[4] = {static_cast<uint8_t>(inside ? 0xFF : 0x12),
                                     static_cast<uint8_t>(inside ? 0x00 : 0x34),
                                     static_cast<uint8_t>(inside ? 0x80 : 0x56),
                                     static_cast<uint8_t>(inside ? 0xFF : 0x78)};
            // The counter rises on each mismatch, but only the first four are printed, so a fully
            // wrong image does not flood the log.
            if (std::memcmp(&pixels[(y * kWidth + x) * 4], want, 4) != 0 && wrong++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.DeleteFramebuffers(1, &framebuffer);
    g_gl.DeleteTextures(1, &texture);
}

}  // namespace
