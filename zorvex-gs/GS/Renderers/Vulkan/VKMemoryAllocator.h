// Device memory for the Vulkan backend's buffers and images. A small allocator of our own under the
// call names the device code uses (vmaCreateBuffer, vmaCreateImage, ...), since the usual third-party
// allocator is not packaged here. Every buffer and image gets a dedicated allocation: the device makes
// a few large rings and per-texture images, so sub-allocation would buy little. Memory types are chosen
// from the usage (required, then preferred property bits), and a heap limited to 0 is never used.
// Calls go through the loaded entry-point table; the allocator is used by one thread (externally
// synchronised).
#pragma once

#include "GS/Renderers/Vulkan/VKLoader.h"
#include "common/Types.h"

struct VmaAllocator_T;
struct VmaAllocation_T;
using VmaAllocator = VmaAllocator_T*;
using VmaAllocation = VmaAllocation_T*;

enum VmaAllocatorCreateFlagBits : u32 {
    VMA_ALLOCATOR_CREATE_EXTERNALLY_SYNCHRONIZED_BIT = 0x1,
    VMA_ALLOCATOR_CREATE_EXT_MEMORY_BUDGET_BIT = 0x8,
};

enum VmaMemoryUsage : u32 {
    VMA_MEMORY_USAGE_UNKNOWN = 0,
    VMA_MEMORY_USAGE_GPU_ONLY = 1,
    VMA_MEMORY_USAGE_CPU_ONLY = 2,
    VMA_MEMORY_USAGE_CPU_TO_GPU = 3,
    VMA_MEMORY_USAGE_GPU_TO_CPU = 4,
};

enum VmaAllocationCreateFlagBits : u32 {
    VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT = 0x1,
    VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x4,
};

struct VmaAllocatorCreateInfo {
    u32 flags = 0;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkInstance instance = VK_NULL_HANDLE;
    u32 vulkanApiVersion = VK_API_VERSION_1_1;
    // VK_MAX_MEMORY_HEAPS entries or null; VK_WHOLE_SIZE means no limit.
    const VkDeviceSize* pHeapSizeLimit = nullptr;
};

struct VmaAllocationCreateInfo {
    u32 flags = 0;
    VmaMemoryUsage usage = VMA_MEMORY_USAGE_UNKNOWN;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
};

struct VmaAllocationInfo {
    u32 memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* pMappedData = nullptr;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* create_info, VmaAllocator* allocator);
void vmaDestroyAllocator(VmaAllocator allocator);
VkResult vmaCreateBuffer(VmaAllocator allocator, const VkBufferCreateInfo* buffer_info,
                         const VmaAllocationCreateInfo* alloc_info, VkBuffer* buffer, VmaAllocation* allocation,
                         VmaAllocationInfo* allocation_info);
void vmaDestroyBuffer(VmaAllocator allocator, VkBuffer buffer, VmaAllocation allocation);
VkResult vmaCreateImage(VmaAllocator allocator, const VkImageCreateInfo* image_info,
                        const VmaAllocationCreateInfo* alloc_info, VkImage* image, VmaAllocation* allocation,
                        VmaAllocationInfo* allocation_info);
void vmaDestroyImage(VmaAllocator allocator, VkImage image, VmaAllocation allocation);
VkResult vmaMapMemory(VmaAllocator allocator, VmaAllocation allocation, void** data);
void vmaUnmapMemory(VmaAllocator allocator, VmaAllocation allocation);
VkResult vmaFlushAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
VkResult vmaInvalidateAllocation(VmaAllocator allocator, VmaAllocation allocation, VkDeviceSize offset,
                                 VkDeviceSize size);
void vmaSetCurrentFrameIndex(VmaAllocator allocator, u32 frame_index);
void vmaGetAllocationInfo(VmaAllocator allocator, VmaAllocation allocation, VmaAllocationInfo* info);
// Live allocations of an allocator (tests check that teardown frees everything).
u32 vmaGetAllocationCount(VmaAllocator allocator);
