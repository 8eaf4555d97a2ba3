#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {
// Small buffers and images share blocks of this size; anything of half a block or more, and every
// request for dedicated memory, gets memory of its own.
constexpr VkDeviceSize kBlockSize = 32 * 1024 * 1024;

struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    u32 memory_type = 0;
    void* mapped = nullptr;            // the whole block, mapped once when its type is host-visible
    std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, neighbours merged
    u32 used = 0;
};
}  // namespace

struct VmaAllocator_T {
    VkPhysicalDevice physical_device;
    VkDevice device;
    VkPhysicalDeviceMemoryProperties memory_properties;
    VkDeviceSize heap_limits[VK_MAX_MEMORY_HEAPS];
    VkDeviceSize non_coherent_atom_size;
    VkDeviceSize granularity;
    u32 frame_index;
    u32 allocation_count;
    std::vector<std::unique_ptr<Block>> blocks;
};

struct VmaAllocation_T {
    VkDeviceMemory memory;
    VkDeviceSize offset;
    VkDeviceSize size;
    u32 memory_type;
    bool coherent;
    bool persistently_mapped;
    void* mapped;
    u32 map_count;
    Block* block;  // null for dedicated memory
    VkDeviceSize block_size;  // the range taken from the block (offset .. offset + block_size)
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo* ci, VmaAllocator* allocator) {
    auto* a = new VmaAllocator_T{};
    a->physical_device = ci->physicalDevice;
    a->device = ci->device;
    vkGetPhysicalDeviceMemoryProperties(ci->physicalDevice, &a->memory_properties);
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(ci->physicalDevice, &props);
    a->non_coherent_atom_size = props.limits.nonCoherentAtomSize ? props.limits.nonCoherentAtomSize : 1;
    // Buffers and images share blocks: aligning every piece to the granularity keeps linear and
    // optimal resources off each other's pages.
    a->granularity = props.limits.bufferImageGranularity ? props.limits.bufferImageGranularity : 1;
    for (u32 i = 0; i < VK_MAX_MEMORY_HEAPS; i++) a->heap_limits[i] = ci->pHeapSizeLimit ? ci->pHeapSizeLimit[i] : VK_WHOLE_SIZE;
    *allocator = a;
    return VK_SUCCESS;
}

void vmaDestroyAllocator(VmaAllocator allocator) {
    for (auto& b : allocator->blocks) {
        if (b->mapped) vkUnmapMemory(allocator->device, b->memory);
        vkFreeMemory(allocator->device, b->memory, nullptr);
    }
    delete allocator;
}

namespace {

void UsageFlags(const VmaAllocationCreateInfo& ci, VkMemoryPropertyFlags* required, VkMemoryPropertyFlags* preferred) {
    *required = ci.requiredFlags;
    *preferred = ci.preferredFlags;
    switch (ci.usage) {
        case VMA_MEMORY_USAGE_GPU_ONLY: *preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
        case VMA_MEMORY_USAGE_CPU_ONLY:
            *required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            break;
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
        if (!(type_bits & (1u << i))) continue;
        const VkMemoryType& t = a->memory_properties.memoryTypes[i];
        if ((t.propertyFlags & required) != required) continue;
        if (a->heap_limits[t.heapIndex] == 0) continue;
        const int score = __builtin_popcount(t.propertyFlags & preferred);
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

    const bool host_visible = (mt.propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    if (!(ci.flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT) && req.size < kBlockSize / 2) {
        const VkDeviceSize align = std::max(req.alignment, a->granularity);
        const VkDeviceSize size = ((req.size + a->granularity - 1) / a->granularity) * a->granularity;
        const auto carve = [&](Block* b) -> VmaAllocation {
            for (auto it = b->free.begin(); it != b->free.end(); ++it) {
                const VkDeviceSize start = it->first, len = it->second;
                const VkDeviceSize aligned = ((start + align - 1) / align) * align;
                if (aligned + size > start + len) continue;
                b->free.erase(it);
                if (aligned > start) b->free.emplace(start, aligned - start);
                if (aligned + size < start + len) b->free.emplace(aligned + size, start + len - aligned - size);
                auto* alloc = new VmaAllocation_T{};
                alloc->memory = b->memory;
                alloc->offset = aligned;
                alloc->size = req.size;
                alloc->block_size = size;
                alloc->memory_type = b->memory_type;
                alloc->coherent = (mt.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
                alloc->block = b;
                alloc->mapped = b->mapped ? static_cast<u8*>(b->mapped) + aligned : nullptr;
                alloc->persistently_mapped = b->mapped != nullptr;
                b->used++;
                return alloc;
            }
            return nullptr;
        };
        VmaAllocation alloc = nullptr;
        for (auto& b : a->blocks)
            if (b->memory_type == static_cast<u32>(type) && (alloc = carve(b.get()))) break;
        if (!alloc) {
            VkMemoryAllocateInfo bi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, kBlockSize, static_cast<u32>(type)};
            auto block = std::make_unique<Block>();
            block->memory_type = static_cast<u32>(type);
            VkResult res = vkAllocateMemory(a->device, &bi, nullptr, &block->memory);
            if (res != VK_SUCCESS) return res;
            if (host_visible) {
                res = vkMapMemory(a->device, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
                if (res != VK_SUCCESS) {
                    vkFreeMemory(a->device, block->memory, nullptr);
                    return res;
                }
            }
            block->free.emplace(0, kBlockSize);
            alloc = carve(block.get());
            a->blocks.push_back(std::move(block));
        }
        a->allocation_count++;
        *out = alloc;
        if (info) vmaGetAllocationInfo(a, alloc, info);
        return VK_SUCCESS;
    }

    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, static_cast<u32>(type)};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult res = vkAllocateMemory(a->device, &ai, nullptr, &memory);
    if (res != VK_SUCCESS) return res;

    auto* alloc = new VmaAllocation_T{};
    alloc->memory = memory;
    alloc->size = req.size;
    alloc->memory_type = static_cast<u32>(type);
    alloc->coherent = (mt.propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    if (ci.flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) {
        res = vkMapMemory(a->device, memory, 0, VK_WHOLE_SIZE, 0, &alloc->mapped);
        if (res != VK_SUCCESS) {
            vkFreeMemory(a->device, memory, nullptr);
            delete alloc;
            return res;
        }
        alloc->persistently_mapped = true;
    }
    a->allocation_count++;
    *out = alloc;
    if (info) vmaGetAllocationInfo(a, alloc, info);
    return VK_SUCCESS;
}

void Free(VmaAllocator a, VmaAllocation alloc) {
    if (!alloc) return;
    if (Block* b = alloc->block) {
        VkDeviceSize start = alloc->offset, len = alloc->block_size;
        auto next = b->free.lower_bound(start);
        if (next != b->free.end() && next->first == start + len) {
            len += next->second;
            next = b->free.erase(next);
        }
        if (next != b->free.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == start) {
                start = prev->first;
                len += prev->second;
                b->free.erase(prev);
            }
        }
        b->free.emplace(start, len);
        delete alloc;
        a->allocation_count--;
        // An empty block goes back to the driver, so freed textures return their memory.
        if (--b->used == 0) {
            if (b->mapped) vkUnmapMemory(a->device, b->memory);
            vkFreeMemory(a->device, b->memory, nullptr);
            for (auto it = a->blocks.begin(); it != a->blocks.end(); ++it) {
                if (it->get() == b) {
                    a->blocks.erase(it);
                    break;
                }
            }
        }
        return;
    }
    if (alloc->mapped) vkUnmapMemory(a->device, alloc->memory);
    vkFreeMemory(a->device, alloc->memory, nullptr);
    delete alloc;
    a->allocation_count--;
}

}  // namespace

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
    if (res == VK_SUCCESS) res = vkBindBufferMemory(a->device, b, alloc->memory, alloc->offset);
    if (res != VK_SUCCESS) {
        Free(a, alloc);
        vkDestroyBuffer(a->device, b, nullptr);
        return res;
    }
    *buffer = b;
    *allocation = alloc;
    return VK_SUCCESS;
}

void vmaDestroyBuffer(VmaAllocator a, VkBuffer buffer, VmaAllocation allocation) {
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(a->device, buffer, nullptr);
    Free(a, allocation);
}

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
    if (res == VK_SUCCESS) res = vkBindImageMemory(a->device, img, alloc->memory, alloc->offset);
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

VkResult vmaMapMemory(VmaAllocator a, VmaAllocation alloc, void** data) {
    if (!alloc->mapped && alloc->block) return VK_ERROR_MEMORY_MAP_FAILED;  // a block of device-only memory
    if (!alloc->mapped) {
        const VkResult res = vkMapMemory(a->device, alloc->memory, 0, VK_WHOLE_SIZE, 0, &alloc->mapped);
        if (res != VK_SUCCESS) return res;
    }
    alloc->map_count++;
    *data = alloc->mapped;
    return VK_SUCCESS;
}

void vmaUnmapMemory(VmaAllocator a, VmaAllocation alloc) {
    if (alloc->map_count == 0) return;
    if (--alloc->map_count == 0 && !alloc->persistently_mapped && !alloc->block) {
        vkUnmapMemory(a->device, alloc->memory);
        alloc->mapped = nullptr;
    }
}

static VkResult FlushOrInvalidate(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size,
                                  bool flush) {
    if (!alloc || alloc->coherent || size == 0) return VK_SUCCESS;
    // Ranges are in the memory object's terms, widened to whole atoms and kept inside its size.
    const VkDeviceSize atom = a->non_coherent_atom_size;
    const VkDeviceSize memory_size = alloc->block ? kBlockSize : alloc->size;
    const VkDeviceSize first = alloc->offset + offset;
    const VkDeviceSize last = alloc->offset + ((size == VK_WHOLE_SIZE) ? alloc->size : std::min(offset + size, alloc->size));
    const VkDeviceSize begin = first - first % atom;
    const VkDeviceSize end = std::min(((last + atom - 1) / atom) * atom, memory_size);
    const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, alloc->memory, begin,
                                       end == memory_size ? VK_WHOLE_SIZE : end - begin};
    return flush ? vkFlushMappedMemoryRanges(a->device, 1, &range) : vkInvalidateMappedMemoryRanges(a->device, 1, &range);
}

VkResult vmaFlushAllocation(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size) {
    return FlushOrInvalidate(a, alloc, offset, size, true);
}

VkResult vmaInvalidateAllocation(VmaAllocator a, VmaAllocation alloc, VkDeviceSize offset, VkDeviceSize size) {
    return FlushOrInvalidate(a, alloc, offset, size, false);
}

void vmaSetCurrentFrameIndex(VmaAllocator a, u32 frame_index) { a->frame_index = frame_index; }

void vmaGetAllocationInfo(VmaAllocator, VmaAllocation alloc, VmaAllocationInfo* info) {
    info->memoryType = alloc->memory_type;
    info->deviceMemory = alloc->memory;
    info->offset = alloc->offset;
    info->size = alloc->size;
    info->pMappedData = alloc->mapped;
}

u32 vmaGetAllocationCount(VmaAllocator a) { return a ? a->allocation_count : 0; }

u32 vmaGetBlockCount(VmaAllocator a) { return a ? static_cast<u32>(a->blocks.size()) : 0; }
