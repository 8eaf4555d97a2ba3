/*
 * Implements a small set of vma calls in which each buffer or image gets a VkDeviceMemory of its
 * own, with no sub-allocation. Creation makes the resource, asks for its memory requirements,
 * picks a memory type, allocates and binds at offset 0; destruction drops the resource and then
 * its memory. The number of live resources therefore counts directly against the device's
 * maxMemoryAllocationCount. No lock is taken, so calls that share an allocator or allocation must
 * not overlap.
 */
#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <cstring>

struct VmaAllocator_T {
    VkPhysicalDevice physical_device;
    VkDevice device;
    VkPhysicalDeviceMemoryProperties memory_properties;
    // VK_WHOLE_SIZE means no limit and 0 bars the heap from use; another value is the largest size
    // a single allocation may have.
    VkDeviceSize heap_limits[VK_MAX_MEMORY_HEAPS];
    VkDeviceSize non_coherent_atom_size;
    u32 frame_index;
    u32 allocation_count;
};

struct VmaAllocation_T {
    VkDeviceMemory memory;
    VkDeviceSize size;
    u32 memory_type;
    bool coherent;
    // Set when the memory was mapped at creation. Such a mapping lasts until Free, whatever
    // map_count does.
    bool persistently_mapped;
    void* mapped;
    // Counts open vmaMapMemory calls; the mapping made at creation is not included.
    u32 map_count;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* ci, VmaAllocator* allocator) {
    auto* a = new VmaAllocator_T{};
    a->physical_device = ci->physicalDevice;
    a->device = ci->device;
    vkGetPhysicalDeviceMemoryProperties(ci->physicalDevice, &a->memory_properties);
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(ci->physicalDevice, &props);
    // The atom size is a divisor in FlushOrInvalidate, so it must not be zero.
    a->non_coherent_atom_size = props.limits.nonCoherentAtomSize ? props.limits.nonCoherentAtomSize : 1;
    for (u32 i = 0; i < VK_MAX_MEMORY_HEAPS; i++) a->heap_limits[i] = ci->pHeapSizeLimit ? ci->pHeapSizeLimit[i] : VK_WHOLE_SIZE;
    *allocator = a;
    return VK_SUCCESS;
}

// Frees the bookkeeping only. Destroy buffers and images first, because Free still needs the
// allocator's device.
void vmaDestroyAllocator(VmaAllocator allocator) { delete allocator; }

namespace {

// Turns a usage into two masks for FindMemoryType: required bits rule types out, preferred bits
// only rank those that remain. The caller's own flags are kept and added to.
void UsageFlags(const VmaAllocationCreateInfo& ci, VkMemoryPropertyFlags* required, VkMemoryPropertyFlags* preferred) {
    *required = ci.requiredFlags;
    *preferred = ci.preferredFlags;
    switch (ci.usage) {
        case VMA_MEMORY_USAGE_GPU_ONLY: *preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
        case VMA_MEMORY_USAGE_CPU_ONLY:
            *required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            break;
        // Coherent memory is not required here, so writes need vmaFlushAllocation before the GPU
        // reads them.
        case VMA_MEMORY_USAGE_CPU_TO_GPU:
            *required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            *preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            break;
        case VMA_MEMORY_USAGE_GPU_TO_CPU:
            *required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            *preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
            break;
        default: break;
    }
}

// The type with all required bits and the most preferred ones, lowest index first; -1 when none.
int FindMemoryType(VmaAllocator a, u32 type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    int best = -1;
    int best_score = -1;
    for (u32 i = 0; i < a->memory_properties.memoryTypeCount; i++) {
        // Bit i of type_bits stands for memory type i: 0b1010 admits types 1 and 3.
        if (!(type_bits & (1u << i))) continue;
        const VkMemoryType& t = a->memory_properties.memoryTypes[i];
        if ((t.propertyFlags & required) != required) continue;
        if (a->heap_limits[t.heapIndex] == 0) continue;
        // With host-visible required and device-local preferred, a type that is only host-visible
        // scores 0 and one that is both scores 1, so the second wins even at a higher index.
        const int score = __builtin_popcount(t.propertyFlags & preferred);
        // The strict comparison keeps the lowest index on a tie, and the start value of -1 lets a
        // type with score 0 be chosen.
        if (score > best_score) {
            best = static_cast<int>(i);
            best_score = score;
        }
    }
    return best;
}

VkResult Allocate(VmaAllocator a, const VkMemoryRequirements& req, const VmaAllocationCreateInfo& ci,
                  VmaAllocation* out, VmaAllocationInfo* info) {
    VkMemoryPropertyFlags required, preferred;
    UsageFlags(ci, &required, &preferred);
    const int type = FindMemoryType(a, req.memoryTypeBits, required, preferred);
    if (type < 0) return VK_ERROR_FEATURE_NOT_PRESENT;
    const VkMemoryType& mt = a->memory_properties.memoryTypes[type];
    if (a->heap_limits[mt.heapIndex] != VK_WHOLE_SIZE && req.size > a->heap_limits[mt.heapIndex])
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;

    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, static_cast<u32>(type)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult res = vkAllocateMemory(a->device, &ai, nullptr, &memory);
    if (res != VK_SUCCESS) return res;

    auto* alloc = new VmaAllocation_T{};
    alloc->memory = memory;
    alloc->size = req.size;
    alloc->memory_type = static_cast<u32>(type);
    alloc->coherent = (mt.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    // Vulkan maps host-visible memory only, so this flag has to come with a usage or required
    // flags that demand it.
    if (ci.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) {
        res = vkMapMemory(a->device, memory, 0, VK_WHOLE_SIZE, 0, &alloc->mapped);
        if (res != VK_SUCCESS) {
            vkFreeMemory(a->device, memory, nullptr);
            delete alloc;
            return res;
        }
        alloc->persistently_mapped = true;
    }
    // Counted after the last failure exit, so each increment is matched by one decrement in Free.
    a->allocation_count++;
    *out = alloc;
    if (info) vmaGetAllocationInfo(a, alloc, info);
    return VK_SUCCESS;
}

void Free(VmaAllocator a, VmaAllocation alloc) {
    // Lets the create functions call Free even when Allocate failed and left the allocation null.
    if (!alloc) return;
    if (alloc->mapped) vkUnmapMemory(a->device, alloc->memory);
    vkFreeMemory(a->device, alloc->memory, nullptr);
    delete alloc;
    a->allocation_count--;
}

}  // namespace

// Both handles are null on failure, and info should be read only on VK_SUCCESS, because it is
// filled before the bind that can still fail.
VkResult vmaCreateBuffer(VmaAllocator a, const VkBufferCreateInfo* buffer_info, const VmaAllocationCreateInfo* ci,
                         VkBuffer* buffer, VmaAllocation* allocation, VmaAllocationInfo* info) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkBuffer b = VK_NULL_HANDLE;
    VkResult res = vkCreateBuffer(a->device, buffer_info, nullptr, &b);
    if (res != VK_SUCCESS) return res;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(a->device, b, &req);
    VmaAllocation alloc = nullptr;
    res = Allocate(a, req, *ci, &alloc, info);
    if (res == VK_SUCCESS) res = vkBindBufferMemory(a->device, b, alloc->memory, 0);
    // Handles a failed allocation and a failed bind alike.
    if (res != VK_SUCCESS) {
        Free(a, alloc);
        vkDestroyBuffer(a->device, b, nullptr);
        return res;
    }
    *buffer = b;
    *allocation = alloc;
    return VK_SUCCESS;
}

// The buffer goes before the memory it is bound to. Either argument may be null.
void vmaDestroyBuffer(VmaAllocator a, VkBuffer buffer, VmaAllocation allocation) {
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(a->device, buffer, nullptr);
    Free(a, allocation);
}

// Follows the same steps and failure rules as vmaCreateBuffer, with the image calls.
VkResult vmaCreateImage(VmaAllocator a, const VkImageCreateInfo* image_info, const VmaAllocationCreateInfo* ci,
                        VkImage* image, VmaAllocation* allocation, VmaAllocationInfo* info) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkImage img = VK_NULL_HANDLE;
    VkResult res = vkCreateImage(a->device, image_info, nullptr, &img);
    if (res != VK_SUCCESS) return res;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(a->device, img, &req);
    VmaAllocation alloc = nullptr;
    res = Allocate(a, req, *ci, &alloc, info);
    if (res == VK_SUCCESS) res = vkBindImageMemory(a->device, img, alloc->memory, 0);
    if (res != VK_SUCCESS) {
        Free(a, alloc);
        vkDestroyImage(a->device, img, nullptr);
        return res;
    }
    *image = img;
    *allocation = alloc;
    return VK_SUCCESS;
}

void vmaDestroyImage(VmaAllocator a, VkImage image, VmaAllocation allocation) {
    if (image != VK_NULL_HANDLE) vkDestroyImage(a->device, image, nullptr);
    Free(a, allocation);
}

// Calls nest: the first maps the whole allocation and later ones return the same pointer. Two maps
// and two unmaps take map_count through 1, 2, 1, 0, and the memory is unmapped at the last step
// unless it is persistently mapped.
VkResult vmaMapMemory(VmaAllocator a, VmaAllocation alloc, void** data) {
    if (!alloc->mapped) {
        const VkResult res = vkMapMemory(a->device, alloc->memory, 0, VK_WHOLE_SIZE, 0, &alloc->mapped);
        if (res != VK_SUCCESS) return res;
    }
    alloc->map_count++;
    *data = alloc->mapped;
    return VK_SUCCESS;
}

void vmaUnmapMemory(VmaAllocator a, VmaAllocation alloc) {
    // A surplus unmap is ignored, which keeps the unsigned count from wrapping.
    if (alloc->map_count == 0) return;
    if (--alloc->map_count == 0 && !alloc->persistently_mapped) {
        vkUnmapMemory(a->device, alloc->memory);
        alloc->mapped = nullptr;
    }
}

// Widens the range to whole atoms, as Vulkan demands for non-coherent memory. With an atom of 64,
// offset 100 and size 50, begin drops to 64 and end rises from 150 to 192. The memory must be
// mapped at the time.
static VkResult FlushOrInvalidate(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size,
                                  bool flush) {
    if (!alloc || alloc->coherent || size == 0) return VK_SUCCESS;
    const VkDeviceSize atom = a->non_coherent_atom_size;
    VkDeviceSize begin = offset - offset % atom;
    // VK_WHOLE_SIZE is handled apart because adding an offset to it would overflow.
    VkDeviceSize end = (size == VK_WHOLE_SIZE) ? alloc->size : offset + size;
    end = ((end + atom - 1) / atom) * atom;
    // Rounding up can pass the end of the memory: with 160 bytes allocated, an end of 192 becomes
    // 160. The range then uses VK_WHOLE_SIZE, since the remaining length need not be a multiple of
    // the atom.
    if (end > alloc->size) end = alloc->size;
    const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, alloc->memory, begin,
                                       end == alloc->size ? VK_WHOLE_SIZE : end - begin};
    return flush ? vkFlushMappedMemoryRanges(a->device, 1, &range) : vkInvalidateMappedMemoryRanges(a->device, 1, &range);
}

// Call after the CPU has written and before the GPU reads.
VkResult vmaFlushAllocation(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size) {
    return FlushOrInvalidate(a, alloc, offset, size, true);
}

// Call after the GPU has finished writing and before the CPU reads.
VkResult vmaInvalidateAllocation(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size) {
    return FlushOrInvalidate(a, alloc, offset, size, false);
}

void vmaSetCurrentFrameIndex(VmaAllocator a, u32 frame_index) { a->frame_index = frame_index; }

// A snapshot: the offset is 0 because the memory is not shared, and pMappedData is null unless the
// allocation is mapped at this moment.
void vmaGetAllocationInfo(VmaAllocator, VmaAllocation alloc, VmaAllocationInfo* info) {
    info->memoryType = alloc->memory_type;
    info->deviceMemory = alloc->memory;
    info->offset = 0;
    info->size = alloc->size;
    info->pMappedData = alloc->mapped;
}

u32 vmaGetAllocationCount(VmaAllocator a) { return a ? a->allocation_count : 0; }
