// The loader table over stand-in loaders, the result names and the pNext chaining.
#include "vk_kit.h"

#include "common/Error.h"

using vktest::LogCapture;

namespace {

// Includes the entry-point list with its macros turned into null tests, so a function added to the
// list is covered here with no edit. The required flag is ignored: optional pointers must be null
// too.
bool AllPointersNull() {
    bool all = true;
#define VULKAN_MODULE_ENTRY_POINT(name, required) all = all && (name == nullptr);
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) all = all && (name == nullptr);
#define VULKAN_DEVICE_ENTRY_POINT(name, required) all = all && (name == nullptr);
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT
    return all;
}

struct LoaderNames {
    ~LoaderNames() { Vulkan::SetLoaderFileNamesForTest("", ""); }
};

}  // namespace

TEST(VkLoader, StandInLoaders) {
    const std::string dir = ZV_STANDIN_DIR;
    const std::string nowhere = dir + "/none/libvulkan.so.1";
    struct Case {
        const char* name;
        std::string primary, fallback;
        bool loads;
        const char* log_line;  // must appear (empty: none expected)
    } cases[] = {
        {"only libvulkan.so", nowhere, dir + "/only_so/libvulkan.so", true, ""},
        {"1.0 loader", dir + "/vulkan_1_0/libvulkan.so.1", nowhere, false,
         "Vulkan: Failed to load required module function vkEnumerateInstanceVersion"},
        {"no loader at all", nowhere, dir + "/none/libvulkan.so", false, ""},
    };
    LoaderNames restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Vulkan::SetLoaderFileNamesForTest(c.primary, c.fallback);
        Error error;
        EXPECT_EQ(Vulkan::LoadVulkanLibrary(&error), c.loads) << log.All();
        EXPECT_EQ(Vulkan::IsVulkanLibraryLoaded(), c.loads);
        if (*c.log_line) {
            EXPECT_TRUE(log.Has(c.log_line)) << log.All();
        }
        // Only the row where neither file opens gets here. The 1.0 row opens its primary file and
        // fails later, on a missing function, which its log line checks instead.
        if (!c.loads && !*c.log_line) {
            // Both opens failed: the error names the second file.
            EXPECT_NE(error.GetDescription().find("Loading " + c.fallback + " failed"), std::string::npos)
                << error.GetDescription();
        }
        if (c.loads) {
            EXPECT_NE(vkCreateInstance, nullptr);
        }
        // Runs for the failed rows as well, so unloading after a failed load must also leave every
        // pointer null.
        Vulkan::UnloadVulkanLibrary();
        EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
        EXPECT_TRUE(AllPointersNull());
    }
}

// A device entry point the loader cannot give ends the bring-up with its name on the error stream,
// and Destroy leaves the table empty and the library closed.
TEST(VkLoader, MissingDeviceFunctionFailsCreate) {
    LoaderNames restore;
    Vulkan::SetLoaderFileNamesForTest(std::string(ZV_STANDIN_DIR) + "/no_device_function/libvulkan.so.1",
                                      std::string(ZV_STANDIN_DIR) + "/none/libvulkan.so");
    // Capturing has to start before the device is made, because the message is written to
    // descriptor 2 during Create.
    zvtest::FdCapture err(2, false);
    {
        // The inner scope destroys the device before the checks below, which look at the state
        // after teardown.
        vktest::ScopedDevice dev;
        EXPECT_FALSE(dev.Created());
    }
    const std::string text = err.take();
    EXPECT_NE(text.find("Vulkan: Failed to load required device function vkCmdDrawIndirect\n"), std::string::npos)
        << text;
    EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
    EXPECT_TRUE(AllPointersNull());
}

TEST(VkLoader, ResultNames) {
    const struct {
        // Plain integers let the table hold values that expect the fallback text: 6 and -12 lie
        // one step beyond the named 5 and -11.
        int value;
        const char* text;
    } cases[] = {
        {0, "VK_SUCCESS"},
        {5, "VK_INCOMPLETE"},
        {6, "UNKNOWN_VK_RESULT"},
        {-4, "VK_ERROR_DEVICE_LOST"},
        {-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
        {-12, "UNKNOWN_VK_RESULT"},
        {1000001003, "VK_SUBOPTIMAL_KHR"},
        {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
        {-1000012000, "VK_ERROR_INVALID_SHADER_NV"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Vulkan::VkResultToString(static_cast<VkResult>(c.value)), c.text) << c.value;

    LogCapture log;
    // The message ends in a space and the expected line has two before the bracket, so the logger
    // adds one of its own.
    Vulkan::LogVulkanResult("Create", VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateBuffer failed: ");
    EXPECT_TRUE(log.Has("(Create) vkCreateBuffer failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)")) << log.All();
}

// The first two calls must append at the tail, giving head, a, b. The repeated calls must change
// nothing: linking a again behind b would close the chain into a loop, and a walk along pNext
// would never end.
TEST(VkLoader, AddPointerToChainLinksOnce) {
    VkPhysicalDeviceFeatures2 head = {};
    VkPhysicalDeviceProvokingVertexFeaturesEXT a = {};
    VkPhysicalDeviceLineRasterizationFeaturesEXT b = {};
    Vulkan::AddPointerToChain(&head, &a);
    Vulkan::AddPointerToChain(&head, &b);
    Vulkan::AddPointerToChain(&head, &a);
    Vulkan::AddPointerToChain(&head, &b);
    EXPECT_EQ(head.pNext, &a);
    EXPECT_EQ(a.pNext, &b);
    EXPECT_EQ(b.pNext, nullptr);
}
