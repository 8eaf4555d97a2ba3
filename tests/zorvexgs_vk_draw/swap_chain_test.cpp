// The swap chain's choices as tables over what a surface may report: lavapipe offers every present
// mode and an sRGB format first, so most of these branches are only reachable this way.
#include "GS/Renderers/Vulkan/VKSwapChain.h"

#include <gtest/gtest.h>

// ChoosePresentMode takes the vsync mode by pointer and rewrites it to match what it picked, so
// each row checks two results: the present mode, and the vsync mode the caller is left with. With
// only mailbox and FIFO offered, a request for no vsync yields mailbox and the mode becomes
// Mailbox.
TEST(VkSwapChainChoice, PresentModeForEachVsyncMode) {
    using V = GSVSyncMode;
    const VkPresentModeKHR I = VK_PRESENT_MODE_IMMEDIATE_KHR, M = VK_PRESENT_MODE_MAILBOX_KHR,
                           F = VK_PRESENT_MODE_FIFO_KHR, R = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    const struct {
        const char* name;
        std::vector<VkPresentModeKHR> offered;
        V asked;
        VkPresentModeKHR mode;
        V becomes;
    } cases[] = {
        {"lavapipe, no vsync", {I, M, F, R}, V::Disabled, I, V::Disabled},
        {"lavapipe, mailbox", {I, M, F, R}, V::Mailbox, M, V::Mailbox},
        {"lavapipe, fifo", {I, M, F, R}, V::FIFO, F, V::FIFO},
        {"no immediate", {M, F}, V::Disabled, M, V::Mailbox},
        {"fifo only, no vsync", {F}, V::Disabled, F, V::FIFO},
        {"fifo only, mailbox", {F}, V::Mailbox, F, V::FIFO},
        {"fifo only, fifo", {F, R}, V::FIFO, F, V::FIFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V mode = c.asked;
        // A value that no row expects, so a call that returned true without writing its output
        // would fail the comparison below.
        VkPresentModeKHR out = VK_PRESENT_MODE_MAX_ENUM_KHR;
        ASSERT_TRUE(VKSwapChain::ChoosePresentMode(c.offered, &mode, &out));
        EXPECT_EQ(out, c.mode);
        EXPECT_EQ(mode, c.becomes);
    }
    V mode = V::FIFO;
    VkPresentModeKHR out;
    // With nothing offered there is no fallback, not even FIFO. The output is not read after a
    // refusal, so it needs no initial value.
    EXPECT_FALSE(VKSwapChain::ChoosePresentMode({}, &mode, &out));
}

// The UNORM twin of an sRGB format is derived from the first entry, not looked up: B8G8R8A8_UNORM
// is chosen although the list holds only B8G8R8A8_SRGB and R8G8B8A8_UNORM.
TEST(VkSwapChainChoice, SurfaceFormat) {
    const struct {
        VkFormat first;
        VkFormat chosen;
    } cases[] = {
        {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},  // what lavapipe reports first
        {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_B8G8R8_SRGB, VK_FORMAT_B8G8R8_UNORM},
        {VK_FORMAT_UNDEFINED, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
    };
    for (const auto& c : cases) {
        const auto f = VKSwapChain::ChooseSurfaceFormat(
            {{c.first, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}, {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}});
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->format, c.chosen) << c.first;
        EXPECT_EQ(f->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    }
    EXPECT_FALSE(VKSwapChain::ChooseSurfaceFormat({}).has_value());
}

TEST(VkSwapChainChoice, ImageCountAndExtent) {
    VkSurfaceCapabilitiesKHR caps = {};
    caps.minImageCount = 2;
    // In Vulkan a maximum of zero means no upper limit, so mailbox gets its three images.
    caps.maxImageCount = 0;
    caps.minImageExtent = {16, 16};
    caps.maxImageExtent = {1920, 1080};
    caps.currentExtent = {640, 448};
    EXPECT_EQ(VKSwapChain::ChooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, caps), 3u);
    EXPECT_EQ(VKSwapChain::ChooseImageCount(VK_PRESENT_MODE_FIFO_KHR, caps), 2u);
    // A real maximum now cuts mailbox from three images to two.
    caps.maxImageCount = 2;
    EXPECT_EQ(VKSwapChain::ChooseImageCount(VK_PRESENT_MODE_MAILBOX_KHR, caps), 2u);
    // The surface minimum raises the two images of FIFO to four.
    caps.minImageCount = 4;
    caps.maxImageCount = 8;
    EXPECT_EQ(VKSwapChain::ChooseImageCount(VK_PRESENT_MODE_FIFO_KHR, caps), 4u);

    // A fixed surface size wins over the requested 100 x 100.
    const VkExtent2D current = VKSwapChain::ChooseExtent(caps, 100, 100);
    EXPECT_EQ(current.width, 640u);
    EXPECT_EQ(current.height, 448u);
    // A surface that leaves the size to the swap chain: the window's, inside the limits.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // One request tests both limits: 4000 is cut to 1920 and 8 is raised to 16.
    const VkExtent2D window = VKSwapChain::ChooseExtent(caps, 4000, 8);
    EXPECT_EQ(window.width, 1920u);
    EXPECT_EQ(window.height, 16u);
    EXPECT_STREQ(VKSwapChain::PresentModeName(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "VK_PRESENT_MODE_FIFO_RELAXED_KHR");
    EXPECT_STREQ(VKSwapChain::PresentModeName(static_cast<VkPresentModeKHR>(77)), "UNKNOWN_VK_PRESENT_MODE");
}
