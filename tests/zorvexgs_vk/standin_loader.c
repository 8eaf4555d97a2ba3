/* A stand-in Vulkan loader: it forwards to the system loader and can leave out one module function
 * (a Vulkan 1.0 loader has no vkEnumerateInstanceVersion) or hide one device function from
 * vkGetDeviceProcAddr. Built in variants by the test CMakeLists; opened by path through the loader's
 * file-name seam. */
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static void* real(void) {
    static void* handle;
    if (!handle) handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

#define FORWARD(name) ((PFN_##name)dlsym(real(), #name))

EXPORT VkResult vkCreateInstance(const VkInstanceCreateInfo* ci, const VkAllocationCallbacks* a, VkInstance* i) {
    return FORWARD(vkCreateInstance)(ci, a, i);
}
EXPORT void vkDestroyInstance(VkInstance i, const VkAllocationCallbacks* a) { FORWARD(vkDestroyInstance)(i, a); }
EXPORT VkResult vkEnumerateInstanceExtensionProperties(const char* l, uint32_t* n, VkExtensionProperties* p) {
    return FORWARD(vkEnumerateInstanceExtensionProperties)(l, n, p);
}
EXPORT VkResult vkEnumerateInstanceLayerProperties(uint32_t* n, VkLayerProperties* p) {
    return FORWARD(vkEnumerateInstanceLayerProperties)(n, p);
}
#ifndef STANDIN_VULKAN_1_0
EXPORT VkResult vkEnumerateInstanceVersion(uint32_t* v) { return FORWARD(vkEnumerateInstanceVersion)(v); }
#endif

static PFN_vkGetDeviceProcAddr s_real_gdpa;

static PFN_vkVoidFunction VKAPI_CALL standin_vkGetDeviceProcAddr(VkDevice d, const char* name) {
#ifdef STANDIN_HIDE_DEVICE_FUNCTION
    if (strcmp(name, STANDIN_HIDE_DEVICE_FUNCTION) == 0) return NULL;
#endif
    return s_real_gdpa(d, name);
}

EXPORT PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance i, const char* name) {
    PFN_vkGetInstanceProcAddr gipa = FORWARD(vkGetInstanceProcAddr);
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) {
        s_real_gdpa = (PFN_vkGetDeviceProcAddr)gipa(i, name);
        return (PFN_vkVoidFunction)standin_vkGetDeviceProcAddr;
    }
    if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
    return gipa(i, name);
}
