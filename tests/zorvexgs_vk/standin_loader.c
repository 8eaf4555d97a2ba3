/* A stand-in Vulkan loader: it forwards to the system loader and can leave out one module function
 * (a Vulkan 1.0 loader has no vkEnumerateInstanceVersion), hide one device function from
 * vkGetDeviceProcAddr or mask feature bits (below). Built in variants by the test CMakeLists; opened
 * by path through the loader's file-name seam. */
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>
#include <string.h>

/* Keeps these entry points in the dynamic symbol table even when the library is built with hidden
   visibility, so dlsym on it can find them. */
#define EXPORT __attribute__((visibility("default")))

/* Opens the system loader on first use and keeps the handle in a static, never closing it.
   RTLD_LOCAL keeps that library's symbols out of the global scope, where they would share names
   with the exports below. */
static void* real(void) {
    static void* handle;
    if (!handle) handle = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

/* Uses the name both as the type and as the looked-up string: FORWARD(vkCreateInstance) becomes
   (PFN_vkCreateInstance)dlsym(real(), "vkCreateInstance"). The lookup runs again on every call,
   and searching through the handle is what reaches the system loader's function instead of the
   export of the same name here. */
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
/* Leaving this out removes only the exported symbol; a query for the name through
   vkGetInstanceProcAddr still goes to the system loader. */
EXPORT VkResult vkEnumerateInstanceVersion(uint32_t* v) { return FORWARD(vkEnumerateInstanceVersion)(v); }
#endif

/* Filled in by vkGetInstanceProcAddr before it hands out the wrapper that calls through it. There
   is one pointer for the process, so the latest lookup wins. */
static PFN_vkGetDeviceProcAddr s_real_gdpa;
#ifdef STANDIN_MASK_FEATURES
static PFN_vkVoidFunction masked_lookup(PFN_vkGetInstanceProcAddr gipa, VkInstance i, const char* name);
#endif

static PFN_vkVoidFunction VKAPI_CALL standin_vkGetDeviceProcAddr(VkDevice d, const char* name) {
#ifdef STANDIN_HIDE_DEVICE_FUNCTION
    /* NULL is also what the real function returns for a command it does not know, so the caller
       sees the function as unsupported. */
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
    /* Returns this function itself, so lookups made through the returned pointer are still
       intercepted. */
    if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
#ifdef STANDIN_MASK_FEATURES
    {
        /* NULL here means that the name is not wrapped or that the real function was not found;
           both fall through to the system loader's own answer. */
        PFN_vkVoidFunction fn = masked_lookup(gipa, i, name);
        if (fn) return fn;
    }
#endif
    return gipa(i, name);
}

#ifdef STANDIN_MASK_FEATURES
/* The masked variant: the feature bits named in the environment variable ZV_STANDIN_MASK (comma
 * separated) read false from vkGetPhysicalDeviceFeatures2, and vkCreateDevice refuses a device that
 * asks for one of them, as a driver that lists an extension without the feature does. */
#include <stddef.h>
#include <stdlib.h>

/* Each row ties a mask name to the structure type that carries the bit and to the bit's byte
   offset in it, so walk_masked can reach the member without knowing the structure. */
static const struct {
    const char* name;
    VkStructureType type;
    size_t offset;
} s_maskable[] = {
    {"synchronization2", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES,
     offsetof(VkPhysicalDeviceSynchronization2Features, synchronization2)},
    {"provokingVertexLast", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT,
     offsetof(VkPhysicalDeviceProvokingVertexFeaturesEXT, provokingVertexLast)},
    {"bresenhamLines", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT,
     offsetof(VkPhysicalDeviceLineRasterizationFeaturesEXT, bresenhamLines)},
    {"rasterizationOrderColorAttachmentAccess",
     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT,
     offsetof(VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT, rasterizationOrderColorAttachmentAccess)},
    {"attachmentFeedbackLoopLayout", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT,
     offsetof(VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT, attachmentFeedbackLoopLayout)},
    {"fragmentShaderPixelInterlock", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT,
     offsetof(VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT, fragmentShaderPixelInterlock)},
};

/* Compares whole entries, without trimming spaces, and reads the variable anew on each call. With
   "synchronization2,bresenhamLines" and the name "bresenhamLines" (14 characters), the first entry
   has length 16 and is skipped, and the second matches. An unset or empty variable masks nothing. */
static int masked(const char* name) {
    const char* list = getenv("ZV_STANDIN_MASK");
    size_t n = strlen(name);
    while (list && *list) {
        const char* end = strchr(list, ',');
        size_t len = end ? (size_t)(end - list) : strlen(list);
        if (len == n && strncmp(list, name, n) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

/* Calls `fn` on every masked member found in the chain; stops at the first non-zero answer. */
static int walk_masked(const void* chain, int (*fn)(VkBool32*)) {
    for (const VkBaseInStructure* s = chain; s; s = s->pNext)
        for (size_t i = 0; i < sizeof(s_maskable) / sizeof(s_maskable[0]); i++)
            if (s->sType == s_maskable[i].type && masked(s_maskable[i].name)) {
                /* The cast drops const because clear_bit writes through the pointer. It is used
                   only on the query's output chain; the create-info chain gets bit_set, which only
                   reads. */
                int r = fn((VkBool32*)((char*)s + s_maskable[i].offset));
                if (r) return r;
            }
    return 0;
}
/* Returns 0 so that the walk goes on and clears the remaining masked bits too. */
static int clear_bit(VkBool32* b) {
    *b = VK_FALSE;
    return 0;
}
static int bit_set(VkBool32* b) { return *b != VK_FALSE; }

static PFN_vkGetPhysicalDeviceFeatures2 s_real_features2;
static PFN_vkCreateDevice s_real_create_device;

static void VKAPI_CALL standin_vkGetPhysicalDeviceFeatures2(VkPhysicalDevice pd, VkPhysicalDeviceFeatures2* f) {
    /* The real query has to run first, since it fills in the chain and would overwrite bits
       cleared before it. */
    s_real_features2(pd, f);
    walk_masked(f->pNext, clear_bit);
}

static VkResult VKAPI_CALL standin_vkCreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo* ci,
                                                  const VkAllocationCallbacks* a, VkDevice* d) {
    /* Refuses before the real call, so no device exists to be destroyed after this error. */
    if (walk_masked(ci->pNext, bit_set)) return VK_ERROR_FEATURE_NOT_PRESENT;
    return s_real_create_device(pd, ci, a, d);
}

/* "timeDomainDevice" in the mask takes the device's own time domain out of the calibrateable ones. */
static PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT s_real_time_domains;

static VkResult VKAPI_CALL standin_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT(VkPhysicalDevice pd, uint32_t* n,
                                                                                  VkTimeDomainEXT* domains) {
    /* Fetches the list into a local array even for a count-only query, because the number left
       after filtering depends on the values. */
    VkTimeDomainEXT all[16];
    uint32_t count = 16;
    VkResult res = s_real_time_domains(pd, &count, all);
    if (res != VK_SUCCESS && res != VK_INCOMPLETE) return res;
    uint32_t kept = 0;
    /* Compacts in place: kept never passes k, so no unread entry is overwritten. With the device
       domain masked, {device, monotonic} becomes {monotonic} and kept is 1. */
    for (uint32_t k = 0; k < count; k++)
        if (!(all[k] == VK_TIME_DOMAIN_DEVICE_EXT && masked("timeDomainDevice"))) all[kept++] = all[k];
    if (!domains) {
        *n = kept;
        return VK_SUCCESS;
    }
    /* Follows Vulkan's two-call convention on the filtered list: with kept at 2 and room for 1,
       one domain is written, *n becomes 1 and the result is VK_INCOMPLETE. */
    uint32_t written = *n < kept ? *n : kept;
    memcpy(domains, all, written * sizeof(VkTimeDomainEXT));
    *n = written;
    return written < kept ? VK_INCOMPLETE : VK_SUCCESS;
}

/* Stores the real pointer before returning its wrapper, and returns a wrapper only if that pointer
   exists, so a function the system loader lacks does not appear to be available. */
static PFN_vkVoidFunction masked_lookup(PFN_vkGetInstanceProcAddr gipa, VkInstance i, const char* name) {
    if (strcmp(name, "vkGetPhysicalDeviceCalibrateableTimeDomainsEXT") == 0) {
        s_real_time_domains = (PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT)gipa(i, name);
        return s_real_time_domains ? (PFN_vkVoidFunction)standin_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT
                                   : NULL;
    }
    if (strcmp(name, "vkGetPhysicalDeviceFeatures2") == 0) {
        s_real_features2 = (PFN_vkGetPhysicalDeviceFeatures2)gipa(i, name);
        return s_real_features2 ? (PFN_vkVoidFunction)standin_vkGetPhysicalDeviceFeatures2 : NULL;
    }
    if (strcmp(name, "vkCreateDevice") == 0) {
        s_real_create_device = (PFN_vkCreateDevice)gipa(i, name);
        return s_real_create_device ? (PFN_vkVoidFunction)standin_vkCreateDevice : NULL;
    }
    return NULL;
}
#endif
