// Instance, adapter and device creation, and the capability flags derived from them.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/HostStubs.h"
#include "common/Error.h"
#include "common/StringUtil.h"

using Vulkan::LogDev;
using Vulkan::LogVulkanResult;
using Vulkan::LogWarning;

// Brings up the Vulkan renderer: it loads the library, makes an instance, picks a physical device,
// creates the logical device with its queues and allocator, and wraps the window surface in a swap
// chain. What may be used is narrowed in stages held in m_optional_extensions: instance extensions
// first, then device extensions, then the feature bits the driver reports, and vkCreateDevice is
// asked for what is left. CheckFeatures turns the result, the device limits and
// g_vk_device_options into the capability flags in m_features, so it needs a device that
// CreateDeviceAndSwapChain has already set up. The adapter queries can run with no device at all,
// using a short-lived instance. One mutex keeps these queries and device creation apart.
VKDeviceOptions g_vk_device_options;

namespace {
// Held for the whole of CreateDeviceAndSwapChain and of the EnumerateGPUs overload without
// arguments. It is not recursive, so code running under it must call the overload that takes an
// instance; calling the other one would deadlock.
std::mutex s_instance_mutex;
// Atomic because Vulkan may run the messenger callback on whichever thread made the reporting
// call. It grows with each error-severity message and is not reset here, so a reader interested in
// one stretch of work has to compare two readings.
std::atomic<u32> s_debug_error_count{0};

constexpr const char* kSurfaceMaintenance1KHR = "VK_KHR_surface_maintenance1";
constexpr const char* kSwapchainMaintenance1KHR = "VK_KHR_swapchain_maintenance1";

// Whole multiples of 1280 that fit in the texture size, never less than 1: 16384 / 1280 gives 12,
// and 1024 gives 1 where the bare division would give 0.
u32 MaxUpscaleMultiplier(u32 max_texture_size) { return max_texture_size < 1280 ? 1 : max_texture_size / 1280; }


// Shared by the messenger chained into instance creation and the one made by EnableDebugUtils. The
// severity bits are tested from error downwards, so each message is logged once, at a level that
// matches it.
VkBool32 VKAPI_PTR DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // Vulkan allows pMessageIdName to be null, and a null pointer must not reach the %s in the log
    // calls.
    const char* id = data->pMessageIdName ? data->pMessageIdName : "";
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        // Relaxed order is enough: the counter stands alone and publishes no other data to the
        // thread that reads it.
        s_debug_error_count.fetch_add(1, std::memory_order_relaxed);
        Console.Error("VK: debug report: (%s) %s", id, data->pMessage);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        LogWarning("VK: debug report: (%s) %s", id, data->pMessage);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) {
        Console.WriteLn("VK: debug report: (%s) %s", id, data->pMessage);
    } else {
        LogDev("VK: debug report: (%s) %s", id, data->pMessage);
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the
    // layer to abort it.
    return VK_FALSE;
}

}  // namespace

// Reads the environment on each call. SelectDeviceExtensions uses the answer to decide whether the
// non-semantic shader info extension is looked for at all.
bool GSDeviceVK::IsNonSemanticDebugInfoRequested() {
    const char* v = std::getenv("USE_NON_SEMANTIC_DEBUG_INFO");
    if (!v) return false;
    const size_t n = std::strlen(v);
    for (const char* word : {"true", "yes", "on", "1", "enabled"}) {
        // The value matches when it is a prefix of one of the words, ignoring case: "ON" and
        // "enable" are accepted, while "true1" is longer than "true" and differs from "enabled",
        // so it is refused.
        if (n <= std::strlen(word) && strncasecmp(v, word, n) == 0) return true;
    }
    return false;
}

u32 GSDeviceVK::GetDebugMessengerErrorCount() { return s_debug_error_count.load(std::memory_order_relaxed); }
std::mutex& GSDeviceVK::GetInstanceMutex() { return s_instance_mutex; }

// Fills extension_list with names the loader reports and records the swapchain maintenance state
// in oe for SelectDeviceExtensions to finish later. It returns false when the query fails, nothing
// is listed or a surface extension the window needs is absent; a missing optional extension does
// not stop it.
bool GSDeviceVK::SelectInstanceExtensions(std::vector<const char*>* extension_list, const WindowInfo& wi,
                                          OptionalExtensions* oe, bool enable_debug_utils) {
    u32 count = 0;
    VkResult res = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    if (res != VK_SUCCESS) {
        LogVulkanResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
        return false;
    }
    if (count == 0) {
        Console.Error("VK: No extensions supported by instance.");
        return false;
    }
    std::vector<VkExtensionProperties> available(count);
    res = vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    // VK_INCOMPLETE means the list grew between the two calls. The entries that did fit are valid,
    // so the code goes on with them.
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) {
        LogVulkanResult("SelectInstanceExtensions", res, "vkEnumerateInstanceExtensionProperties failed: ");
        return false;
    }
    // The second call rewrites count with the number of entries written. Cutting the vector to it
    // keeps blank entries out of the name search.
    available.resize(count);

    // Stores the caller's name pointer, not the copy inside available, which is gone once this
    // method returns. The names passed in are literals or constants, so the list stays valid until
    // vkCreateInstance reads it.
    const auto add = [&](const char* name, bool required) {
        const bool found = std::any_of(available.begin(), available.end(), [name](const VkExtensionProperties& p) {
            return std::strcmp(p.extensionName, name) == 0;
        });
        if (found) {
            extension_list->push_back(name);
            LogDev("VK: Enabling extension: %s", name);
            return true;
        }
        if (required) Console.Error("VK: Missing required extension %s.", name);
        return false;
    };

    // A surfaceless instance needs no window system extension, so it can be created where no
    // display is present.
    const bool surfaceless = wi.type == WindowInfo::Type::Surfaceless;
    if (!surfaceless) {
        if (!add(VK_KHR_SURFACE_EXTENSION_NAME, true)) return false;
        if (wi.type == WindowInfo::Type::X11 && !add("VK_KHR_xlib_surface", true)) return false;
    }
    // Missing debug utils costs only a warning here. CreateVulkanInstance looks in the finished
    // list to learn whether the extension really got in.
    if (enable_debug_utils && !add(VK_EXT_DEBUG_UTILS_EXTENSION_NAME, false))
        LogWarning("VK: Debug report requested, but extension is not available.");
    if (!surfaceless) {
        oe->vk_swapchain_maintenance1 = true;
        // The KHR form is tried first and the EXT form only if it is absent, so at most one is
        // enabled. The _khr flag remembers which, because the device extension chosen later has to
        // belong to the same family.
        if (add(kSurfaceMaintenance1KHR, false)) {
            oe->vk_swapchain_maintenance1_khr = true;
        } else if (add(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME, false)) {
            oe->vk_swapchain_maintenance1_khr = false;
        }
    } else {
        oe->vk_swapchain_maintenance1 = false;
    }
    // It extends VK_KHR_surface, which a surfaceless instance does not enable.
    if (!surfaceless) add(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME, false);
    return true;
}

// Returns VK_NULL_HANDLE on failure and shows the user nothing, which lets
// CreateDeviceAndSwapChain try again without debugging before it reports an error. The caller owns
// the returned instance.
VkInstance GSDeviceVK::CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                            bool enable_validation_layer) {
    std::vector<const char*> extensions;
    if (!SelectInstanceExtensions(&extensions, wi, oe, enable_debug_utils)) return VK_NULL_HANDLE;

    VkApplicationInfo app = {};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "ZORVEX";
    app.applicationVersion = 0;
    app.pEngineName = "ZORVEX";
    app.engineVersion = 0;
    // Vulkan 1.1 is the baseline throughout: EnumerateGPUs drops devices below it,
    // ProcessDeviceExtensions calls the 1.1 "2" queries without an extension, and CreateAllocator
    // passes the same version on. Raise them together.
    app.apiVersion = VK_API_VERSION_1_1;

    static const char* const layers[] = {"VK_LAYER_KHRONOS_validation"};
    VkInstanceCreateInfo ici = {};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = static_cast<u32>(extensions.size());
    ici.ppEnabledExtensionNames = extensions.data();
    // If the layer is not installed, vkCreateInstance fails as a whole rather than leaving the
    // layer out. The retry in CreateDeviceAndSwapChain covers that case.
    if (enable_validation_layer) {
        ici.enabledLayerCount = 1;
        ici.ppEnabledLayerNames = layers;
    }
    // The instance's own creation and destruction report to the same callback as the device messenger.
    VkDebugUtilsMessengerCreateInfoEXT messenger = {};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // The severity and type masks equal those in EnableDebugUtils, so messages are filtered alike
    // during instance creation and afterwards. Change both places together.
    messenger.messageSeverity = 0x1110;
    messenger.messageType = 7;
    messenger.pfnUserCallback = DebugMessengerCallback;
    const bool has_debug_utils = std::any_of(extensions.begin(), extensions.end(), [](const char* n) {
        return std::strcmp(n, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
    });
    // The struct may be chained only when the extension is enabled, hence the look at the final
    // list and not just at the request. The local messenger needs to live only until
    // vkCreateInstance returns.
    if (enable_debug_utils && has_debug_utils) ici.pNext = &messenger;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult res = vkCreateInstance(&ici, nullptr, &instance);
    if (res != VK_SUCCESS) {
        LogVulkanResult("CreateVulkanInstance", res, "vkCreateInstance failed: ");
        return VK_NULL_HANDLE;
    }
    return instance;
}

// Takes no lock, so it can run while s_instance_mutex is held, and it needs the instance functions
// loaded. Devices that cannot run the renderer are logged and left out, so an index into the
// result is not the driver's own device index.
GSDeviceVK::GPUList GSDeviceVK::EnumerateGPUs(VkInstance instance) {
    GPUList gpus;
    u32 count = 0;
    VkResult res = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    // A successful call that finds zero devices also ends here, which is why the logged result may
    // be a success code.
    if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || count == 0) {
        LogVulkanResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (1) failed: ");
        return gpus;
    }
    std::vector<VkPhysicalDevice> devices(count);
    // Kept because the second call overwrites count; the warning needs both numbers, and the
    // resize below must not go past what was allocated.
    const size_t first = count;
    res = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (res == VK_INCOMPLETE) {
        LogWarning("VK: First vkEnumeratePhysicalDevices() call returned %zu devices, but second returned %u", first,
                   count);
    } else if (res != VK_SUCCESS) {
        LogVulkanResult("EnumerateGPUs", res, "vkEnumeratePhysicalDevices (2) failed: ");
        return gpus;
    }
    devices.resize(std::min<size_t>(count, first));

    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(device, &props);
        // The version packs major, minor and patch from high bits to low, so a plain comparison
        // orders it: any 1.0.x device falls below the 1.1 constant and is skipped.
        if (props.apiVersion < VK_API_VERSION_1_1) {
            Log::WriteFmt(LOGLEVEL_INFO, Color_StrongOrange,
                          "VK: Ignoring GPU '{}' because it only claims support for Vulkan {}.{}.{}", props.deviceName,
                          props.apiVersion >> 22, (props.apiVersion >> 12) & 0x3ff, props.apiVersion & 0xfff);
            continue;
        }
        u32 ext_count = 0;
        res = vkEnumerateDeviceExtensionProperties(device, nullptr, &ext_count, nullptr);
        std::vector<VkExtensionProperties> exts(ext_count);
        // With no extensions there is nothing to fetch. The device then drops out at the push
        // descriptor check below.
        if (res == VK_SUCCESS && ext_count > 0)
            res = vkEnumerateDeviceExtensionProperties(device, nullptr, &ext_count, exts.data());
        if (res != VK_SUCCESS && res != VK_INCOMPLETE) {
            Log::WriteFmt(LOGLEVEL_INFO, Color_StrongOrange,
                          "VK: Ignoring GPU '{}' because vkEnumerateDeviceExtensionProperties() failed: {}",
                          props.deviceName, Vulkan::VkResultToString(res));
            continue;
        }
        exts.resize(ext_count);
        // The same extension is required by SelectDeviceExtensions. Testing it here keeps a GPU
        // that would fail later from being offered or picked as the default.
        const bool has_push = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& p) {
            return std::strcmp(p.extensionName, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) == 0;
        });
        if (!has_push) {
            Log::WriteFmt(LOGLEVEL_INFO, Color_StrongOrange,
                          "VK: Ignoring GPU '{}' because is is missing required extension {}", props.deviceName,
                          VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
            continue;
        }

        GSAdapterInfo ai;
        // An upscaled image has to fit both as a texture and as a render target, so the smaller
        // limit counts: 32768 and 16384 give 16384, and so a top multiplier of 12.
        ai.max_texture_size = std::min(props.limits.maxImageDimension2D, props.limits.maxFramebufferWidth);
        ai.max_upscale_multiplier = MaxUpscaleMultiplier(ai.max_texture_size);
        ai.name = props.deviceName;
        const auto taken = [&gpus](const std::string& n) {
            return std::any_of(gpus.begin(), gpus.end(), [&n](const auto& g) { return g.second.name == n; });
        };
        // Names are compared with GPUs already accepted, so the first card keeps its plain name
        // and three equal cards become "X", "X (2)" and "X (3)". CreateDeviceAndSwapChain matches
        // the adapter option against exactly these strings.
        if (taken(ai.name)) {
            // Equal names (two identical cards) get a counter, so the option can name the second one.
            for (u32 i = 2;; i++) {
                std::string candidate = fmt::format("{} ({})", props.deviceName, i);
                if (!taken(candidate)) {
                    ai.name = std::move(candidate);
                    break;
                }
            }
        }
        gpus.emplace_back(device, std::move(ai));
    }
    return gpus;
}

// Serves callers outside device creation and takes the lock itself. An existing Vulkan device
// lends its instance; otherwise a temporary one is made and torn down. An empty list means that no
// GPU qualified or that the query could not be made.
GSDeviceVK::GPUList GSDeviceVK::EnumerateGPUs() {
    std::lock_guard<std::mutex> lock(s_instance_mutex);
    GSDeviceVK* dev = dynamic_cast<GSDeviceVK*>(g_gs_device.get());
    if (dev && dev->m_instance && Vulkan::IsVulkanLibraryLoaded()) return EnumerateGPUs(dev->m_instance);

    // With no device of ours the library holds nothing open: load, ask, and leave everything closed.
    GPUList gpus;
    // A library that is loaded while no usable device of ours exists is left alone, since the code
    // below would unload it. No error object is passed because a failed load simply means no
    // adapters.
    if (Vulkan::IsVulkanLibraryLoaded() || !Vulkan::LoadVulkanLibrary(nullptr)) return gpus;
    OptionalExtensions oe = {};
    const VkInstance instance = CreateVulkanInstance(WindowInfo(), &oe, false, false);
    if (instance) {
        // The instance functions have to be loaded before the list can be read, and the library
        // can be unloaded only after the instance is gone. The returned entries keep their names
        // and limits, but their VkPhysicalDevice handles died with the instance.
        if (Vulkan::LoadVulkanInstanceFunctions(instance)) gpus = EnumerateGPUs(instance);
        vkDestroyInstance(instance, nullptr);
    }
    Vulkan::UnloadVulkanLibrary();
    return gpus;
}

std::vector<GSAdapterInfo> GSDeviceVK::GetAdapterInfo() {
    std::vector<GSAdapterInfo> ret;
    // The loop owns the temporary list, so the info can be moved out. The device handles are
    // dropped, as they may belong to an instance already destroyed.
    for (auto& [device, info] : EnumerateGPUs()) ret.push_back(std::move(info));
    return ret;
}

// Judges just the first usable GPU, the same one CreateDeviceAndSwapChain takes when no adapter is
// named. A false answer speaks only for the automatic choice; it does not stop the renderer from
// being created.
bool GSDeviceVK::IsSuitableDefaultRenderer() {
    const GPUList gpus = EnumerateGPUs();
    if (gpus.empty()) return false;
    const std::string& name = gpus.front().second.name;
    Log::WriteFmt(LOGLEVEL_INFO, Color_StrongWhite, "Using Vulkan GPU '{}' for automatic renderer check.", name);
    // Case-insensitive prefix test, so "llvmpipe (LLVM ...)" is caught, while a name with "Intel"
    // further along is not.
    const auto starts = [&name](const char* prefix) {
        return strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
    };
    if (starts("llvmpipe") || starts("SwiftShader")) {
        Console.WriteLn(Color_StrongOrange, "Not using Vulkan for software renderer.");
        return false;
    }
    if (starts("Intel")) {
        Console.WriteLn(Color_StrongOrange, "Not using Vulkan for Intel GPU.");
        return false;
    }
    Console.WriteLn(Color_StrongGreen, "Allowing Vulkan as default renderer.");
    return true;
}

// Can be called repeatedly: an existing messenger counts as success. It needs m_instance and its
// loaded functions, and covers the time after instance creation, when the chained messenger no
// longer reports.
bool GSDeviceVK::EnableDebugUtils() {
    if (m_debug_messenger_callback) return true;
    // The pointers stay null if the debug utils extension was not enabled on the instance. All
    // three are checked, so a true result also means messages can be submitted and the messenger
    // destroyed.
    if (!vkCreateDebugUtilsMessengerEXT || !vkDestroyDebugUtilsMessengerEXT || !vkSubmitDebugUtilsMessageEXT)
        return false;
    VkDebugUtilsMessengerCreateInfoEXT ci = {};
    ci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    ci.messageSeverity = 0x1110;
    ci.messageType = 7;
    ci.pfnUserCallback = DebugMessengerCallback;
    const VkResult res = vkCreateDebugUtilsMessengerEXT(m_instance, &ci, nullptr, &m_debug_messenger_callback);
    if (res != VK_SUCCESS) {
        LogVulkanResult("EnableDebugUtils", res, "vkCreateDebugUtilsMessengerEXT failed: ");
        return false;
    }
    return true;
}

// Must run before the instance is destroyed, as the messenger belongs to it. Clearing the handle
// makes a second call harmless and lets EnableDebugUtils create a new one.
void GSDeviceVK::DisableDebugUtils() {
    if (m_debug_messenger_callback) {
        vkDestroyDebugUtilsMessengerEXT(m_instance, m_debug_messenger_callback, nullptr);
        m_debug_messenger_callback = VK_NULL_HANDLE;
    }
}

// The order is fixed by what each step reads: the window type decides the instance extensions, the
// instance lists the GPUs, and the surface must exist before the device so that a queue family
// able to present can be found. On failure the surface is released here or by the swap chain,
// while members already set, such as m_instance, stay as they are.
bool GSDeviceVK::CreateDeviceAndSwapChain() {
    std::lock_guard<std::mutex> lock(s_instance_mutex);
    bool debug = GSConfig.VulkanDebugDevice;

    Error error;
    if (!Vulkan::LoadVulkanLibrary(&error)) {
        error.AddPrefix("Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:\n");
        Host::ReportErrorAsync("Error", error.GetDescription());
        return false;
    }

    if (!AcquireWindow(true)) return false;

    m_instance = CreateVulkanInstance(m_window_info, &m_optional_extensions, debug, debug);
    // Asking for the layer or debug utils can fail where a plain instance works, so one more try
    // is made without them. Clearing debug then also skips EnableDebugUtils further down.
    if (!m_instance && debug) {
        m_instance = CreateVulkanInstance(m_window_info, &m_optional_extensions, false, false);
        if (m_instance) {
            Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
                       "VK: validation/debug layers requested but are unavailable. Creating non-debug device.");
            debug = false;
        }
    }
    if (!m_instance) {
        Host::ReportErrorAsync("Error", "Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?");
        return false;
    }
    if (!Vulkan::LoadVulkanInstanceFunctions(m_instance)) {
        Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to load Vulkan instance functions");
        return false;
    }

    // The instance overload is used because the mutex is already held.
    GPUList gpus = EnumerateGPUs(m_instance);
    if (gpus.empty()) {
        Host::ReportErrorAsync("Error", "No physical devices found. Does your GPU and/or driver support Vulkan?");
        return false;
    }

    // An empty option and "(Default)" both mean the first GPU. Any other text must equal a listed
    // name exactly, including a counter such as " (2)".
    const std::string& adapter = GSConfig.AdapterName;
    size_t chosen = 0;
    if (adapter.empty() || adapter == "(Default)") {
        Log::WriteFmt(LOGLEVEL_INFO, Color_StrongWhite, "{} GPU requested, using first ({})",
                      adapter.empty() ? "No" : "Default", gpus[0].second.name);
    } else {
        size_t i = 0;
        for (; i < gpus.size(); i++) {
            Log::WriteFmt(LOGLEVEL_DEV, Color_StrongGray, "GPU {}: {}", i, gpus[i].second.name);
            if (gpus[i].second.name == adapter) break;
        }
        // Reaching the end of the list means no match. A stale option, for instance after a card
        // was swapped, falls back to the first GPU instead of failing.
        if (i == gpus.size()) {
            Log::WriteFmt(LOGLEVEL_WARNING, Color_StrongOrange, "Requested GPU '{}' not found, using first ({})",
                          adapter, gpus[0].second.name);
            i = 0;
        }
        chosen = i;
    }
    m_physical_device = gpus[chosen].first;
    vkGetPhysicalDeviceProperties(m_physical_device, &m_device_properties);
    // This is the driver's own name, so the second of two equal cards shows here without its "
    // (2)".
    m_name = m_device_properties.deviceName;

    VkPhysicalDeviceLimits& limits = m_device_properties.limits;
    // Alignments are raised to at least 32 in the stored copy, which later code reads in place of
    // the raw limits. Vulkan alignments are powers of two, so the larger value satisfies both: 16
    // becomes 32 and 256 stays 256.
    limits.minUniformBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minUniformBufferOffsetAlignment, 32);
    limits.minTexelBufferOffsetAlignment = std::max<VkDeviceSize>(limits.minTexelBufferOffsetAlignment, 32);
    limits.optimalBufferCopyOffsetAlignment = std::max<VkDeviceSize>(limits.optimalBufferCopyOffsetAlignment, 32);
    limits.bufferImageGranularity = std::max<VkDeviceSize>(limits.bufferImageGranularity, 32);
    // Rounds the pitch alignment up to a power of two, at least 32, so it can be used with bit
    // masks: 1 gives 32, 48 gives 64 and 256 stays 256.
    VkDeviceSize pitch = 1;
    while (pitch < std::max<VkDeviceSize>(limits.optimalBufferCopyRowPitchAlignment, 32)) pitch <<= 1;
    limits.optimalBufferCopyRowPitchAlignment = pitch;

    if (debug && !m_debug_messenger_callback) EnableDebugUtils();

    // Owned by this method until VKSwapChain::Create takes it, so each failure before that point
    // has to destroy it. It stays null for a surfaceless window, which skips the present queue and
    // the swap chain.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (m_window_info.type != WindowInfo::Type::Surfaceless) {
        surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, &m_window_info);
        if (!surface) return false;
    }
    // The order matters: the allocator and the later objects need m_device. Evaluation stops at
    // the first failure.
    if (!CreateDevice(surface) || !CreateAllocator() || !CreateGlobalDescriptorPool() || !CreateCommandBuffers()) {
        if (surface) vkDestroySurfaceKHR(m_instance, surface, nullptr);
        return false;
    }

    VKShaderCache::Create();

    if (surface) {
        VkPresentModeKHR present_mode;
        if (!VKSwapChain::SelectPresentMode(m_physical_device, surface, &m_vsync_mode, &present_mode)) {
            Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to create swap chain");
            vkDestroySurfaceKHR(m_instance, surface, nullptr);
            return false;
        }
        // A swap chain that cannot be made has destroyed the surface with itself.
        m_swap_chain = VKSwapChain::Create(m_window_info, surface, present_mode,
                                           GSOptions::TriStateToOptionalBoolean(GSConfig.ExclusiveFullscreen));
        if (!m_swap_chain) {
            Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Failed to create swap chain");
            return false;
        }
        // Takes the window description back from the swap chain, so that later readers see the one
        // it really uses.
        m_window_info = m_swap_chain->GetWindowInfo();
        RenderBlankFrame();
    }
    return true;
}

// Builds the list passed to vkCreateDevice and sets a flag for each optional extension found. A
// flag set here means just that the driver lists the extension; ProcessDeviceExtensions may still
// clear it when the matching feature is not reported.
bool GSDeviceVK::SelectDeviceExtensions(std::vector<const char*>* extension_list, bool enable_surface) {
    u32 count = 0;
    VkResult res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, nullptr);
    if (res != VK_SUCCESS) {
        LogVulkanResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
        return false;
    }
    if (count == 0) {
        Console.Error("VK: No extensions supported by device.");
        return false;
    }
    std::vector<VkExtensionProperties> available(count);
    res = vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, available.data());
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) {
        LogVulkanResult("SelectDeviceExtensions", res, "vkEnumerateDeviceExtensionProperties failed: ");
        return false;
    }
    available.resize(count);

    // Returns whether the device has the extension, and adds its name once even if asked twice.
    // The flags below rely on that result and not on the length of the list.
    const auto check = [&](const char* name, bool required) {
        const bool found = std::any_of(available.begin(), available.end(), [name](const VkExtensionProperties& p) {
            return std::strcmp(p.extensionName, name) == 0;
        });
        if (found) {
            const bool listed = std::any_of(extension_list->begin(), extension_list->end(),
                                            [name](const char* n) { return std::strcmp(n, name) == 0; });
            if (!listed) {
                extension_list->push_back(name);
                LogDev("VK: Enabling extension: %s", name);
            }
            return true;
        }
        if (required) Console.Error("VK: Missing required extension %s.", name);
        return false;
    };

    if (enable_surface && !check(VK_KHR_SWAPCHAIN_EXTENSION_NAME, true)) return false;
    if (!check(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, true)) return false;

    OptionalExtensions& oe = m_optional_extensions;
    oe.vk_ext_provoking_vertex = check(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, false);
    oe.vk_ext_line_rasterization = check(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME, false);
    oe.vk_ext_rasterization_order_attachment_access =
        check(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME, false);
    oe.vk_ext_fragment_shader_interlock = check(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, false);
    oe.vk_ext_attachment_feedback_loop_layout = check(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, false);
    oe.vk_ext_memory_budget = check(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, false);
    oe.vk_khr_driver_properties = check(VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, false);
    oe.vk_ext_calibrated_timestamps = check(VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, false);
    oe.vk_khr_synchronization2 = check(VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME, false);
    if (oe.vk_swapchain_maintenance1) {
        if (check(kSwapchainMaintenance1KHR, false)) {
            oe.vk_swapchain_maintenance1 = true;
            oe.vk_swapchain_maintenance1_khr = true;
        } else if (oe.vk_swapchain_maintenance1_khr) {
            oe.vk_swapchain_maintenance1 = false;
            oe.vk_swapchain_maintenance1_khr = false;
        } else {
            oe.vk_swapchain_maintenance1 = check(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME, false);
            oe.vk_swapchain_maintenance1_khr = false;
        }
    }
    // The environment is asked first, so without a request the extension is not enabled even where
    // the driver has it.
    oe.vk_khr_shader_non_semantic_info =
        IsNonSemanticDebugInfoRequested() && check(VK_KHR_SHADER_NON_SEMANTIC_INFO_EXTENSION_NAME, false);
    return true;
}

// Starts from all zeros and copies only the features the renderer uses. Vulkan refuses a device
// that asks for an unsupported feature, so each is taken from what the GPU reports, and a missing
// one stays off for CheckFeatures to handle.
void GSDeviceVK::SelectDeviceFeatures() {
    VkPhysicalDeviceFeatures available;
    vkGetPhysicalDeviceFeatures(m_physical_device, &available);
    m_device_features = {};
    m_device_features.geometryShader = available.geometryShader;
    m_device_features.dualSrcBlend = available.dualSrcBlend;
    m_device_features.wideLines = available.wideLines;
    m_device_features.largePoints = available.largePoints;
    m_device_features.textureCompressionBC = available.textureCompressionBC;
    m_device_features.pipelineStatisticsQuery = available.pipelineStatisticsQuery;
    m_device_features.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
}

// Picks queue families for graphics, present and the optional spin job, then creates the device
// and derives the timing and statistics support. surface may be null, in which case no present
// queue or swapchain extension is asked for. Afterwards the caller still owns the surface.
bool GSDeviceVK::CreateDevice(VkSurfaceKHR surface) {
    u32 n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &n, nullptr);
    if (n == 0) {
        Console.Error("No queue families found on specified vulkan physical device.");
        return false;
    }
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(m_physical_device, &n, families.data());
    LogDev("%u vulkan queue families", n);
    // The family count n serves as "none found", since valid indices run from 0 to n - 1. Test for
    // n before using any of these as an index.
    m_graphics_queue_family_index = n;
    m_present_queue_family_index = n;
    m_spin_queue_family_index = n;

    if (!surface) {
        for (u32 i = 0; i < n; i++) {
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                m_graphics_queue_family_index = i;
                break;
            }
        }
    } else {
        for (u32 i = 0; i < n; i++) {
            const bool graphics = (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
            // Each hit overwrites the last until one family can do both. With 0 graphics only, 1
            // present only and 2 both, the result is 2 and 2; without family 2 it stays 0 and 1.
            if (graphics) m_graphics_queue_family_index = i;
            VkBool32 supported = VK_FALSE;
            const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(m_physical_device, i, surface, &supported);
            if (res != VK_SUCCESS) {
                LogVulkanResult("CreateDevice", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
                return false;
            }
            if (supported) m_present_queue_family_index = i;
            if (graphics && supported) break;
        }
    }

    // The spin job prefers a compute family of its own; a graphics family is only a fallback.
    u32 candidate = n;
    bool chosen = false;
    for (u32 i = 0; i < n && !chosen; i++) {
        const VkQueueFamilyProperties& f = families[i];
        // The spin job is timed, so a family whose timestamps have no valid bits is useless to it
        // even if it can compute.
        if (!(f.queueFlags & VK_QUEUE_COMPUTE_BIT) || f.timestampValidBits == 0) continue;
        const bool graphics = (f.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
        if (i == m_graphics_queue_family_index || i == m_present_queue_family_index) {
            // A family shared with graphics or present does not replace a fallback already held. A
            // separate graphics family further down does replace it: with 0 in use for graphics
            // and 1 an unused graphics and compute family, the spin job ends up on 1.
            if (candidate != n) continue;
            if (graphics) {
                candidate = i;
            } else {
                m_spin_queue_family_index = i;
                chosen = true;
            }
        } else if (!graphics) {
            m_spin_queue_family_index = i;
            chosen = true;
        } else {
            candidate = i;
        }
    }
    // If nothing qualified, candidate is still n and the device runs without a spin queue.
    if (!chosen) m_spin_queue_family_index = candidate;
    // Without a surface the present index is n, so this is also true when no spin family was
    // found. That is why both uses below first check the spin family against n.
    const bool spin_shares = m_spin_queue_family_index == m_graphics_queue_family_index ||
                             m_spin_queue_family_index == m_present_queue_family_index;
    // In a shared family the second queue is taken if there is one. With queueCount 1 the index is
    // 0, and the spin job shares the very queue that graphics or present uses.
    m_spin_queue_index =
        (m_spin_queue_family_index != n && spin_shares && families[m_spin_queue_family_index].queueCount > 1) ? 1 : 0;

    if (m_graphics_queue_family_index == n) {
        Console.Error("VK: Failed to find an acceptable graphics queue.");
        return false;
    }
    if (surface && m_present_queue_family_index == n) {
        Console.Error("VK: Failed to find an acceptable present queue.");
        return false;
    }

    // The second entry gives the spin job the lowest priority. In a shared family it falls to
    // queue 1 through queueCount = 2, and a family of its own points straight at it with
    // priorities + 1.
    static constexpr float priorities[] = {1.0f, 0.0f};
    std::vector<VkDeviceQueueCreateInfo> queues;
    VkDeviceQueueCreateInfo qci = {};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = m_graphics_queue_family_index;
    qci.queueCount = 1;
    qci.pQueuePriorities = priorities;
    queues.push_back(qci);
    // Vulkan wants each family described once, so a present family equal to the graphics one adds
    // nothing and a shared spin queue raises the count of an existing entry.
    if (surface && m_present_queue_family_index != m_graphics_queue_family_index) {
        qci.queueFamilyIndex = m_present_queue_family_index;
        queues.push_back(qci);
    }
    if (m_spin_queue_family_index != n) {
        if (spin_shares && m_spin_queue_index == 1) {
            for (VkDeviceQueueCreateInfo& q : queues)
                if (q.queueFamilyIndex == m_spin_queue_family_index) q.queueCount = 2;
        } else if (!spin_shares) {
            qci.queueFamilyIndex = m_spin_queue_family_index;
            qci.queueCount = 1;
            qci.pQueuePriorities = priorities + 1;
            queues.push_back(qci);
        }
    }

    std::vector<const char*> extensions;
    if (!SelectDeviceExtensions(&extensions, surface != VK_NULL_HANDLE)) return false;
    SelectDeviceFeatures();
    // Only the physical device is asked here, so the optional features are narrowed to what it reports
    // before the device asks for them: a driver may list an extension without the feature, and then
    // refuses a device that requests it.
    if (!ProcessDeviceExtensions()) return false;

    VkDeviceCreateInfo dci = {};

    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = static_cast<u32>(queues.size());
    dci.pQueueCreateInfos = queues.data();
    dci.enabledExtensionCount = static_cast<u32>(extensions.size());
    dci.ppEnabledExtensionNames = extensions.data();
    // The core features travel through this pointer, so VkPhysicalDeviceFeatures2 must not also be
    // put in the pNext chain; Vulkan forbids using both.
    dci.pEnabledFeatures = &m_device_features;

    const OptionalExtensions& oe = m_optional_extensions;
    VkPhysicalDeviceSynchronization2FeaturesKHR sync2 = {};
    sync2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR;
    VkPhysicalDeviceProvokingVertexFeaturesEXT provoking = {};
    provoking.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT;
    VkPhysicalDeviceLineRasterizationFeaturesEXT line = {};
    line.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT;
    VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT roaa = {};
    roaa.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT;
    VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT afl = {};
    afl.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT;
    // This struct also serves the KHR extension, which kept the layout and structure type of the
    // EXT one.
    VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swm = {};
    swm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
    VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fsi = {};
    fsi.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT;
    // Each struct is chained only when its flag survived ProcessDeviceExtensions, and only the
    // members the renderer uses are turned on. The structs are locals in this method's outer scope
    // because dci points at them until vkCreateDevice returns.
    if (oe.vk_khr_synchronization2) {
        sync2.synchronization2 = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &sync2);
    }
    if (oe.vk_ext_provoking_vertex) {
        provoking.provokingVertexLast = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &provoking);
    }
    if (oe.vk_ext_line_rasterization) {
        line.bresenhamLines = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &line);
    }
    if (oe.vk_ext_rasterization_order_attachment_access) {
        roaa.rasterizationOrderColorAttachmentAccess = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &roaa);
    }
    if (oe.vk_ext_attachment_feedback_loop_layout) {
        afl.attachmentFeedbackLoopLayout = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &afl);
    }
    if (oe.vk_swapchain_maintenance1) {
        swm.swapchainMaintenance1 = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &swm);
    }
    if (oe.vk_ext_fragment_shader_interlock) {
        fsi.fragmentShaderPixelInterlock = VK_TRUE;
        Vulkan::AddPointerToChain(&dci, &fsi);
    }

    VkResult res = vkCreateDevice(m_physical_device, &dci, nullptr, &m_device);
    if (res != VK_SUCCESS) {
        LogVulkanResult("CreateDevice", res, "vkCreateDevice failed: ");
        return false;
    }
    if (!Vulkan::LoadVulkanDeviceFunctions(m_device)) return false;
    // Queue 0 goes to graphics and to present; when both use one family the two handles are the
    // same queue. The spin job may use index 1.
    vkGetDeviceQueue(m_device, m_graphics_queue_family_index, 0, &m_graphics_queue);
    if (surface) vkGetDeviceQueue(m_device, m_present_queue_family_index, 0, &m_present_queue);

    const u32 bits = families[m_graphics_queue_family_index].timestampValidBits;
    const float period = m_device_properties.limits.timestampPeriod;
    const bool tcg = m_device_properties.limits.timestampComputeAndGraphics != VK_FALSE;
    m_timestamp_period = period;
    // Graphics timing needs timestamps on all graphics and compute queues, valid bits in the
    // chosen family and a period above zero. The period is in nanoseconds per tick, so 0 could not
    // turn ticks into time.
    m_gpu_timing_supported = tcg && bits != 0 && period > 0.0f;
    // Also looks at the graphics family's timestamp bits; the spin family's own were checked when
    // it was picked.
    m_spin_capable = m_spin_queue_family_index != n && bits != 0 && period > 0.0f;
    // True only when both jobs submit to the same queue. Sharing the family but using queue 1
    // gives false.
    m_spin_on_graphics_queue = m_spin_queue_family_index == m_graphics_queue_family_index && m_spin_queue_index == 0;
    LogDev("GPU timing is %s (TS=%u TS valid bits=%u, TS period=%f)",
           m_gpu_timing_supported ? "supported" : "not supported", tcg ? 1u : 0u, bits, period);
    m_statistics_supported = m_device_features.pipelineStatisticsQuery != VK_FALSE;
    LogDev("GPU pipeline statistics is %s", m_statistics_supported ? "supported" : "not supported");

    if (!m_optional_extensions.vk_khr_synchronization2) vkCmdPipelineBarrier2KHR = ReplaceVK::CmdPipelineBarrier2;

    if (m_spin_capable) {
        vkGetDeviceQueue(m_device, m_spin_queue_family_index, m_spin_queue_index, &m_spin_queue);
        m_spin_timestamp_scale = period;
        if (HasCalibratedTimestamps()) CalibrateSpinTimestamp();
    }
    return true;
}

// Clears the flag of each listed extension whose feature bit the driver does not report, and keeps
// the driver and time domain data for later. It asks just the physical device, so it runs before
// vkCreateDevice. False means too few push descriptors and ends device creation; a lost optional
// feature does not.
bool GSDeviceVK::ProcessDeviceExtensions() {
    OptionalExtensions& oe = m_optional_extensions;
    VkPhysicalDeviceFeatures2 features2 = {};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    VkPhysicalDeviceSynchronization2FeaturesKHR sync2 = {};
    sync2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES_KHR;
    VkPhysicalDeviceProvokingVertexFeaturesEXT provoking = {};
    provoking.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT;
    VkPhysicalDeviceLineRasterizationFeaturesEXT line = {};
    line.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT;
    VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT roaa = {};
    roaa.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT;
    VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT afl = {};
    afl.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT;
    VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swm = {};
    swm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
    VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT fsi = {};
    fsi.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT;
    // Only structs of listed extensions are chained, since the driver knows the others perhaps not
    // at all. The unchained ones stay zero, and their flags are already false, so the &= lines
    // below leave them so.
    if (oe.vk_khr_synchronization2) Vulkan::AddPointerToChain(&features2, &sync2);
    if (oe.vk_ext_provoking_vertex) Vulkan::AddPointerToChain(&features2, &provoking);
    if (oe.vk_ext_line_rasterization) Vulkan::AddPointerToChain(&features2, &line);
    if (oe.vk_ext_rasterization_order_attachment_access) Vulkan::AddPointerToChain(&features2, &roaa);
    if (oe.vk_ext_attachment_feedback_loop_layout) Vulkan::AddPointerToChain(&features2, &afl);
    if (oe.vk_swapchain_maintenance1) Vulkan::AddPointerToChain(&features2, &swm);
    if (oe.vk_ext_fragment_shader_interlock) Vulkan::AddPointerToChain(&features2, &fsi);
    vkGetPhysicalDeviceFeatures2(m_physical_device, &features2);
    oe.vk_ext_rasterization_order_attachment_access &= roaa.rasterizationOrderColorAttachmentAccess != VK_FALSE;
    oe.vk_ext_provoking_vertex &= provoking.provokingVertexLast != VK_FALSE;
    oe.vk_khr_synchronization2 &= sync2.synchronization2 != VK_FALSE;
    oe.vk_ext_attachment_feedback_loop_layout &= afl.attachmentFeedbackLoopLayout != VK_FALSE;

    VkPhysicalDeviceProperties2 props2 = {};

    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    VkPhysicalDevicePushDescriptorPropertiesKHR push = {};
    push.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR;
    if (oe.vk_khr_driver_properties) {
        m_device_driver_properties = {};
        m_device_driver_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES_KHR;
        Vulkan::AddPointerToChain(&props2, &m_device_driver_properties);
    }
    // Always chained, because push descriptors are a required extension and their limit is checked
    // below.
    Vulkan::AddPointerToChain(&props2, &push);
    vkGetPhysicalDeviceProperties2(m_physical_device, &props2);
    // The member outlives this method while its chain may lead to the local push struct, so the
    // link is cut to leave no pointer into a dead stack frame.
    m_device_driver_properties.pNext = nullptr;
    if (push.maxPushDescriptors < 7) {
        Console.Error("VK: maxPushDescriptors (%u) is below required (%u)", push.maxPushDescriptors, 7u);
        return false;
    }

    if (oe.vk_ext_line_rasterization && !line.bresenhamLines) {
        LogWarning("VK: bresenhamLines is not supported.");
        oe.vk_ext_line_rasterization = false;
    }

    if (oe.vk_ext_calibrated_timestamps) {
        u32 count = 0;
        std::vector<VkTimeDomainEXT> domains;
        // The function pointer may be null and the query may fail. In both cases domains stays
        // empty, so the tests below find no clock and drop the extension.
        if (vkGetPhysicalDeviceCalibrateableTimeDomainsEXT &&
            vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &count, nullptr) == VK_SUCCESS) {
            domains.resize(count);
            vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(m_physical_device, &count, domains.data());
            domains.resize(count);
        }
        const auto has = [&domains](VkTimeDomainEXT d) { return std::find(domains.begin(), domains.end(), d) != domains.end(); };
        // 2 stands for the raw monotonic clock, which is preferred, 1 for the plain monotonic
        // clock and 0 for neither. Calibration pairs a device time with a host time, so the
        // extension is kept only if the device domain and one of these clocks are offered.
        m_calibrated_time_domain = has(VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT) ? 2u
                                   : has(VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT) ? 1u
                                                                             : 0u;
        if (!has(VK_TIME_DOMAIN_DEVICE_EXT) || m_calibrated_time_domain == 0) {
            oe.vk_ext_calibrated_timestamps = false;
        }
    }

    // Done before the log lines below, so what they print is the final state and not what the
    // driver merely listed.
    oe.vk_swapchain_maintenance1 &= swm.swapchainMaintenance1 != VK_FALSE;
    oe.vk_ext_fragment_shader_interlock &= fsi.fragmentShaderPixelInterlock != VK_FALSE;

    const auto s = [](bool b) { return b ? "supported" : "NOT supported"; };
    Console.WriteLn("VK_%s_swapchain_maintenance1 is %s", oe.vk_swapchain_maintenance1_khr ? "KHR" : "EXT",
                    s(oe.vk_swapchain_maintenance1));
    Console.WriteLn("VK_EXT_full_screen_exclusive is %s", s(oe.vk_ext_full_screen_exclusive));
    Console.WriteLn("VK_KHR_synchronization2 is %s", s(oe.vk_khr_synchronization2));
    Console.WriteLn("VK_EXT_provoking_vertex is %s", s(oe.vk_ext_provoking_vertex));
    Console.WriteLn("VK_EXT_line_rasterization is %s", s(oe.vk_ext_line_rasterization));
    Console.WriteLn("VK_EXT_rasterization_order_attachment_access is %s",
                    s(oe.vk_ext_rasterization_order_attachment_access));
    Console.WriteLn("VK_EXT_fragment_shader_interlock is %s", s(oe.vk_ext_fragment_shader_interlock));
    Console.WriteLn("VK_EXT_attachment_feedback_loop_layout is %s", s(oe.vk_ext_attachment_feedback_loop_layout));
    Console.WriteLn("VK_EXT_memory_budget is %s", s(oe.vk_ext_memory_budget));
    Console.WriteLn("VK_KHR_driver_properties is %s", s(oe.vk_khr_driver_properties));
    Console.WriteLn("VK_EXT_calibrated_timestamps is %s", s(oe.vk_ext_calibrated_timestamps));
    return true;
}

// Needs the instance, physical device and logical device, and so runs after CreateDevice.
bool GSDeviceVK::CreateAllocator() {
    VmaAllocatorCreateInfo ci = {};
    // With this flag the library takes no locks of its own, so callers must not use m_allocator
    // from two threads at once.
    ci.flags = VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT;
    // Allowed only if the extension was enabled on the device, which is what the flag records.
    if (m_optional_extensions.vk_ext_memory_budget) ci.flags |= VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT;
    ci.physicalDevice = m_physical_device;
    ci.device = m_device;
    ci.instance = m_instance;
    ci.vulkanApiVersion = VK_API_VERSION_1_1;

    std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> limits;
    // VK_WHOLE_SIZE means no limit for that heap, so only heaps changed below are held back.
    limits.fill(VK_WHOLE_SIZE);
    bool limited = false;
    if (GSConfig.VulkanDebugDevice) {
        // Small device-local host-visible heaps (resizable-BAR windows) hide faults that only show on
        // other GPUs; a debug device keeps off them.
        VkPhysicalDeviceMemoryProperties mp;
        vkGetPhysicalDeviceMemoryProperties(m_physical_device, &mp);
        for (u32 i = 0; i < mp.memoryTypeCount; i++) {
            const VkMemoryType& t = mp.memoryTypes[i];
            const VkDeviceSize size = mp.memoryHeaps[t.heapIndex].size;
            const VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            // Heaps just under 512 MiB or smaller are shut off: 256 MiB (0x10000000) is, 512 MiB
            // (0x20000000) is not. Several memory types can share a heap, and the last test makes
            // the warning appear once for each heap.
            if ((t.propertyFlags & both) == both && size <= 0x1fffffff && limits[t.heapIndex] == VK_WHOLE_SIZE) {
                LogWarning("VK: Disabling allocation from upload heap #%u (%.2f MB) due to debug device.", t.heapIndex,
                           static_cast<double>(size) / 1048576.0);
                limits[t.heapIndex] = 0;
                limited = true;
            }
        }
    }
    if (limited) ci.pHeapSizeLimit = limits.data();

    const VkResult res = vmaCreateAllocator(&ci, &m_allocator);
    if (res != VK_SUCCESS) {
        LogVulkanResult("CreateAllocator", res, "vmaCreateAllocator failed: ");
        return false;
    }
    return true;
}

// Starts from a fresh CapabilityFlags, so running it again leaves nothing behind from the last
// run. Some flags are built from earlier ones, such as framebuffer_fetch from texture_barrier and
// stencil_buffer from framebuffer_fetch, so keep the assignments in order. It returns false only
// when a required texture format is not fully supported.
bool GSDeviceVK::CheckFeatures() {
    const VKDeviceOptions& o = g_vk_device_options;
    const VkPhysicalDeviceLimits& limits = m_device_properties.limits;
    CapabilityFlags& f = m_features;
    f = CapabilityFlags();
    f.vs_expand = !o.disable_vertex_shader_expand;
    // Reading the primitive ID in a fragment shader needs the Geometry capability in SPIR-V, so it
    // follows the geometry shader feature although no geometry shader has to be used.
    f.primitive_id = m_device_features.geometryShader != VK_FALSE;
    // Only an override of 0 turns barriers off. That also takes away framebuffer fetch, depth
    // feedback and the vertex shader storage buffer, which are derived from this flag.
    f.texture_barrier = o.override_texture_barriers != 0;
    f.provoking_vertex_last = m_optional_extensions.vk_ext_provoking_vertex;
    f.prefer_new_textures = true;
    f.sample_bound_depth = true;
    f.dxt_textures = m_device_features.textureCompressionBC != VK_FALSE;
    // One Vulkan feature covers all BC formats, so both flags share an answer.
    f.bptc_textures = f.dxt_textures;
    if (!f.texture_barrier) LogWarning("VK: Texture buffers are disabled. This may break some graphical effects.");
    f.framebuffer_fetch = m_optional_extensions.vk_ext_rasterization_order_attachment_access &&
                          !o.disable_framebuffer_fetch && f.texture_barrier;

    VkFormatProperties ds_props;
    vkGetPhysicalDeviceFormatProperties(m_physical_device, VK_FORMAT_D32_SFLOAT_S8_UINT, &ds_props);
    f.stencil_buffer =
        (ds_props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) && !f.framebuffer_fetch;

    const float scale = GSConfig.UpscaleMultiplier;
    // Hardware points and lines are drawn as large as the upscale factor, so it must lie within
    // the device range. With a line range of 1 to 8, a scale of 4 uses wide lines and 10 falls
    // back to vertex expanding.
    f.point_expand = m_device_features.largePoints && scale >= limits.pointSizeRange[0] && scale <= limits.pointSizeRange[1];
    f.line_expand = m_device_features.wideLines && scale >= limits.lineWidthRange[0] && scale <= limits.lineWidthRange[1];
    f.depth_feedback = f.texture_barrier;
    f.vs_storage_buffer = f.texture_barrier && f.vs_expand && o.allow_vs_storage_buffer;

    LogDev("Optional features:%s%s%s%s%s", f.primitive_id ? " primitive_id" : "",
           f.texture_barrier ? " texture_barrier" : "", f.framebuffer_fetch ? " framebuffer_fetch" : "",
           f.provoking_vertex_last ? " provoking_vertex_last" : "", f.vs_expand ? " vs_expand" : "");
    LogDev("Using %s for point expansion and %s for line expansion.", f.point_expand ? "hardware" : "vertex expanding",
           f.line_expand ? "hardware" : "vertex expanding");

    // Color .. UInt32 of the texture formats, and the bits each needs.
    static constexpr VkFormat color_formats[] = {
        VK_FORMAT_R8G8B8A8_UNORM,      VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R16G16B16A16_SFLOAT,
        VK_FORMAT_R16G16B16A16_UNORM,  VK_FORMAT_UNDEFINED /* depth */,    VK_FORMAT_R32_SFLOAT,
        VK_FORMAT_R8_UNORM,            VK_FORMAT_R16_UINT,                 VK_FORMAT_R32_UINT,
    };
    bool storage_ok = true;
    // Entry i describes texture format i + 1, so the depth slot at index 4 is format 5.
    // VK_FORMAT_UNDEFINED only marks that slot; the real format comes from LookupDepthFormat.
    for (u32 i = 0; i < 9; i++) {
        const u32 format = i + 1;
        const bool depth = color_formats[i] == VK_FORMAT_UNDEFINED;
        const VkFormat vk_format = depth ? LookupDepthFormat() : color_formats[i];
        const u32 needs = depth ? 0x201u : 0x81u;
        VkFormatProperties props;
        vkGetPhysicalDeviceFormatProperties(m_physical_device, vk_format, &props);
        const u32 has = props.optimalTilingFeatures;
        // Every needed bit must be there, not just one: a color format with 0x80 gives 0x80 & 0x81
        // = 0x80, which differs from 0x81, and the renderer is refused.
        if ((has & needs) != needs) {
            Host::ReportFormattedErrorAsync(
                "VK: Renderer Unavailable",
                "Required format %u is missing bits, you may need to update your driver. (vk:%u, has:0x%x, needs:0x%x)",
                format, static_cast<u32>(vk_format), has, needs);
            return false;
        }
        // Missing storage support in these two formats does not reject the device. It only rules
        // out rasterizer ordered views at the end.
        if ((vk_format == VK_FORMAT_R8G8B8A8_UNORM || vk_format == VK_FORMAT_R32_SFLOAT) &&
            !(has & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
            storage_ok = false;
    }

    if (!f.texture_barrier && !f.stencil_buffer) {
        Host::AddKeyedOSDMessage("GSDeviceVK_NoTextureBarrierOrStencilBuffer",
                                 Host::TranslateToString("GS", "Stencil buffers and texture barriers are both "
                                                               "unavailable, this will break some graphical effects."),
                                 10.0f);
    }

    m_max_texture_size = static_cast<int>(limits.maxImageDimension2D);
    m_max_framebuffer_width = limits.maxFramebufferWidth;
    m_max_framebuffer_height = limits.maxFramebufferHeight;
    // Needs the interlock extension, writes from fragment shaders and storage support in both
    // formats above. It gives way to framebuffer fetch, so the two are not on together.
    f.rasterizer_ordered_views = m_optional_extensions.vk_ext_fragment_shader_interlock &&
                                 m_device_features.fragmentStoresAndAtomics && storage_ok && !f.framebuffer_fetch;
    return true;
}

// Builds text for display from properties stored during creation. The longer form relies on
// ProcessDeviceExtensions having filled m_device_driver_properties, which it does only when the
// extension is present.
std::string GSDeviceVK::GetDriverInfo() const {
    const u32 dv = m_device_properties.driverVersion;
    const u32 av = m_device_properties.apiVersion;
    if (m_optional_extensions.vk_khr_driver_properties) {
        const VkConformanceVersion& cv = m_device_driver_properties.conformanceVersion;
        return StringUtil::StdStringFromFormat(
            "Driver %u.%u.%u\nVulkan %u.%u.%u\nConformance Version %u.%u.%u.%u\n%s\n%s\n%s", dv >> 22,
            (dv >> 12) & 0x3ff, dv & 0xfff, (av >> 22) & 0x7f, (av >> 12) & 0x3ff, av & 0xfff, cv.major, cv.minor,
            cv.subminor, cv.patch, m_device_driver_properties.driverInfo, m_device_driver_properties.driverName,
            m_device_properties.deviceName);
    }
    // The shifts undo Vulkan's version packing: 0x00403000 gives 1 from bit 22 up, 3 from bit 12
    // up and 0 below, printed as 1.3.0. The 0x7f mask keeps the variant bits at the top out of the
    // API major number.
    return StringUtil::StdStringFromFormat("Driver %u.%u.%u\nVulkan %u.%u.%u\n%s", dv >> 22, (dv >> 12) & 0x3ff,
                                           dv & 0xfff, (av >> 22) & 0x7f, (av >> 12) & 0x3ff, av & 0xfff,
                                           m_device_properties.deviceName);
}
