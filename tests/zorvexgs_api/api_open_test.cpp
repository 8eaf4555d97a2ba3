// Open and Close: the X connection, the window record, the option set built from the defaults, the
// parameters and the options text, and the lines written on failure and success.
#include "api_kit.h"

#include <cstdlib>

using namespace apitest;

namespace {

// Restores DISPLAY after a test that takes it away.
struct DisplayUnset {
    std::string saved;
    bool had = false;
    DisplayUnset() {
        if (const char* d = std::getenv("DISPLAY")) {
            saved = d;
            had = true;
        }
        ::unsetenv("DISPLAY");
    }
    ~DisplayUnset() {
        if (had) ::setenv("DISPLAY", saved.c_str(), 1);
    }
};

TEST_F(ApiTest, OpenWithoutAWindowOrADisplayFailsBeforeTheDevice) {
    DisplayUnset noDisplay;
    ZorvexGsOpenParams p{};
    EXPECT_EQ(Stderr([&] {
                  EXPECT_EQ(Api().Open(nullptr), 0);
                  EXPECT_EQ(Api().Open(&p), 0);  // window 0: the X server is never asked
              }),
              "");
    p.window = 0x1234;
    EXPECT_EQ(Stderr([&] { EXPECT_EQ(Api().Open(&p), 0); }), "[zorvex-gs] cannot open the X11 display\n");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ApiTest, FailedOpenReportsAndKeepsTheDisplayForTheNextOpen) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    Script().failCreates = 1;
    ZorvexGsOpenParams p{};
    p.window = 0x1234;
    p.width = 640;
    p.height = 480;
    p.scale = 1;
    p.options = "cas=1";
    std::string failure;
    EXPECT_EQ(OpenWith(p, &failure), 0);
    EXPECT_NE(failure.find("[zorvex-gs] Error: Failed to create render device. This may be due to your GPU not "
                           "supporting the chosen renderer (Vulkan), or because your graphics drivers need to be "
                           "updated.\n"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("[zorvex-gs] GSopen failed\n"), std::string::npos) << failure;
    EXPECT_EQ(g_gs_device, nullptr);
    EXPECT_EQ(g_gs_renderer, nullptr);
    EXPECT_EQ(Count("NewRenderer"), 0u);
    const void* firstDisplay = Script().lastDisplay;
    ASSERT_NE(firstDisplay, nullptr);

    // The second attempt reuses the connection the first one opened.
    p.scale = 2;
    p.options = "cas=1;blending=4";
    // The connection of the failed attempt is still open: nothing to retry here.
    const std::string success = Stderr([&] { EXPECT_EQ(Api().Open(&p), 1); });
    EXPECT_EQ(Script().lastDisplay, firstDisplay);
    EXPECT_NE(success.find("[zorvex-gs] Vulkan, scale 2 (1280x896), window 640x480, options: cas=1;blending=4\n"),
              std::string::npos)
        << success;
    // The options text over the defaults and the parameters.
    EXPECT_EQ(GSConfig.CasMode, 1);
    EXPECT_EQ(GSConfig.BlendingLevel, 4);
    EXPECT_EQ(GSConfig.Dithering, 2);
    EXPECT_EQ(GSConfig.Renderer, GSRendererType::VK);
    EXPECT_EQ(GSConfig.UpscaleMultiplier, 2.0f);
    EXPECT_EQ(GSConfig.AspectRatio, 2);
    EXPECT_EQ(EmuConfig.CurrentAspectRatio, 2);
    EXPECT_EQ(EmuConfig.GS.BlendingLevel, 4);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::VK);

    // A second Open while open changes nothing.
    Calls().clear();
    EXPECT_FALSE(OpenFake("cas=2"));
    EXPECT_EQ(GSConfig.CasMode, 1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ApiTest, OpenTakesZeroSizesAsOneAndLowScalesAsOne) {
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    ZorvexGsOpenParams p{};
    p.window = 0x1234;
    p.scale = 0.5f;
    p.stretch = 1;
    p.vsync = 1;
    std::string lines;
    ASSERT_EQ(OpenWith(p, &lines), 1);
    EXPECT_NE(lines.find("[zorvex-gs] Vulkan, scale 1 (640x448), window 1x1, options: \n"), std::string::npos);
    EXPECT_EQ(GSConfig.UpscaleMultiplier, 1.0f);
    EXPECT_EQ(EmuConfig.CurrentAspectRatio, 0);
    EXPECT_EQ(g_gs_device->GetVSyncMode(), GSVSyncMode::FIFO);
    auto wi = Host::AcquireRenderWindow(false);
    ASSERT_TRUE(wi.has_value());
    EXPECT_EQ(wi->type, WindowInfo::Type::X11);
    EXPECT_EQ(wi->surface_width, 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wi->window_handle), 0x1234u);

    // Resize: zero sizes are ignored, others reach the record and the swap chain.
    Calls().clear();
    Api().Resize(0, 600);
    Api().Resize(800, 600);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ResizeWindow 800x600"});
    EXPECT_EQ(Host::AcquireRenderWindow(false)->surface_width, 800u);

    Calls().clear();
    Api().Close();
    Api().Close();
    EXPECT_EQ(g_gs_renderer, nullptr);
    EXPECT_EQ(g_gs_device, nullptr);
    EXPECT_EQ(Count("RendererDestroy"), 1u);
    EXPECT_EQ(Count("Destroy"), 1u);
    // After Close, Open works again.
    EXPECT_TRUE(OpenFake());
}

}  // namespace
