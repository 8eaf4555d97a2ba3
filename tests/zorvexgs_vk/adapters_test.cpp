// Adapter listing and choice. The loader is pointed at lavapipe's driver file twice, so one GPU name
// shows up twice; the second copy must get a name of its own and be choosable by it.
#include "vk_kit.h"

#include <cstdlib>
#include <optional>

using vktest::DeviceOptions;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {
const char* kLvpIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Sets VK_ICD_FILENAMES to lavapipe's file and a copy of it for the scope.
class TwoLavapipes {
public:
    TwoLavapipes() {
        if (const char* old = std::getenv("VK_ICD_FILENAMES")) m_saved = old;
        std::filesystem::copy_file(kLvpIcd, m_dir.file("lvp_icd_copy.json"));
        const std::string list = std::string(kLvpIcd) + ":" + m_dir.file("lvp_icd_copy.json");
        ::setenv("VK_ICD_FILENAMES", list.c_str(), 1);
    }
    ~TwoLavapipes() {
        if (m_saved)
            ::setenv("VK_ICD_FILENAMES", m_saved->c_str(), 1);
        else
            ::unsetenv("VK_ICD_FILENAMES");
    }

private:
    zvtest::TempDir m_dir;
    std::optional<std::string> m_saved;
};
}  // namespace

TEST(VkAdapters, EqualNamesAreNumberedAndChoosable) {
    if (!std::filesystem::exists(kLvpIcd)) GTEST_SKIP() << "no lavapipe driver file";
    TwoLavapipes two;
    const std::vector<GSAdapterInfo> adapters = GSDeviceVK::GetAdapterInfo();
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name.rfind("llvmpipe", 0), 0u);
    EXPECT_EQ(adapters[1].name, adapters[0].name + " (2)");
    EXPECT_EQ(adapters[0].max_upscale_multiplier, adapters[0].max_texture_size / 1280);
    EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());  // the query leaves the library as it found it

    const struct {
        std::string option;
        const char* line;
    } cases[] = {
        {"", "No GPU requested, using first ("},
        {"(Default)", "Default GPU requested, using first ("},
        {adapters[1].name, "GPU 1: "},
        {"no such GPU", "Requested GPU 'no such GPU' not found, using first ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        LogCapture log;
        DeviceOptions o;
        o.adapter = c.option;
        ScopedDevice dev(o);
        EXPECT_TRUE(dev.Created()) << log.All();
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        if (c.option == adapters[1].name) {
            // The walk stops at the second entry: it never reaches a third.
            EXPECT_TRUE(log.Has("GPU 0: " + adapters[0].name)) << log.All();
            EXPECT_FALSE(log.Has("not found")) << log.All();
        }
    }
}

TEST(VkAdapters, SoftwareRendererIsNotTheDefault) {
    LogCapture log;
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    EXPECT_FALSE(GSDeviceVK::IsSuitableDefaultRenderer());
    EXPECT_TRUE(log.Has("Using Vulkan GPU 'llvmpipe")) << log.All();
    EXPECT_TRUE(log.Has("Not using Vulkan for software renderer.")) << log.All();
}
