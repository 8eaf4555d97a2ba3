// The allocator: small buffers share one memory block without overlapping, freed space is used
// again, an empty block goes back, and dedicated requests get memory of their own.
#include "vk_kit.h"

#include <algorithm>

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {
// Holds plain handles and frees nothing itself, so the test must pass each one to
// vmaDestroyBuffer.
struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    VmaAllocationInfo info = {};
};

// The mapped bit is added to the caller's flags, so info.pMappedData can be written without a
// separate map call. A failed creation is recorded, but the function still returns.
Buffer MakeBuffer(VmaAllocator a, VkDeviceSize size, u32 flags) {
    VkBufferCreateInfo bci = {};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo aci = {};
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | flags;
    aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    Buffer b;
    EXPECT_EQ(vmaCreateBuffer(a, &bci, &aci, &b.buffer, &b.allocation, &b.info), VK_SUCCESS);
    return b;
}
}  // namespace

TEST(VkMemory, SmallBuffersShareABlock) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const VmaAllocator a = dev->GetAllocator();
    const u32 blocks_before = vmaGetBlockCount(a);
    const u32 allocations_before = vmaGetAllocationCount(a);

    std::vector<Buffer> buffers;
    // Sizes run from 1000 to 3331 bytes (1000 + 63 * 37), about 138 KB in total, and the odd step
    // makes many of them unaligned.
    for (u32 i = 0; i < 64; i++) buffers.push_back(MakeBuffer(a, 1000 + i * 37, 0));
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> ranges;
    for (size_t i = 0; i < buffers.size(); i++) {
        const Buffer& b = buffers[i];
        // The range is half open and uses the size of the allocation, which may exceed the size
        // asked for.
        ranges.emplace_back(b.info.offset, b.info.offset + b.info.size);
        std::memset(b.info.pMappedData, static_cast<int>(i), b.info.size);
    }
    EXPECT_LE(vmaGetBlockCount(a), blocks_before + 1);
    std::sort(ranges.begin(), ranges.end());
    // After sorting, comparing neighbours is enough; ranges may touch. Offsets count from the
    // start of a memory object, so this relies on the buffers sharing one.
    for (size_t i = 1; i < ranges.size(); i++) EXPECT_LE(ranges[i - 1].second, ranges[i].first) << i;
    // Writes through one mapping land in that buffer only.
    for (size_t i = 0; i < buffers.size(); i++) {
        // Read back only after all buffers are filled, so a later fill that spilled over would
        // show at the first or last byte.
        const u8* p = static_cast<const u8*>(buffers[i].info.pMappedData);
        EXPECT_EQ(p[0], static_cast<u8>(i));
        EXPECT_EQ(p[buffers[i].info.size - 1], static_cast<u8>(i));
    }

    // Half freed and made again: the same block serves.
    for (size_t i = 0; i < buffers.size(); i += 2) vmaDestroyBuffer(a, buffers[i].buffer, buffers[i].allocation);
    // Each freed buffer asked for at least 1000 bytes, so a 900-byte request fits into any of the
    // holes.
    for (size_t i = 0; i < buffers.size(); i += 2) buffers[i] = MakeBuffer(a, 900, 0);
    EXPECT_LE(vmaGetBlockCount(a), blocks_before + 1);

    const Buffer dedicated = MakeBuffer(a, 4096, VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT);
    EXPECT_EQ(dedicated.info.offset, 0u);
    for (const Buffer& b : buffers) EXPECT_NE(b.info.deviceMemory, dedicated.info.deviceMemory);
    vmaDestroyBuffer(a, dedicated.buffer, dedicated.allocation);

    for (const Buffer& b : buffers) vmaDestroyBuffer(a, b.buffer, b.allocation);
    // Compared with the counts taken at the start, not with zero, so allocations the device itself
    // holds do not matter.
    EXPECT_EQ(vmaGetAllocationCount(a), allocations_before);
    EXPECT_EQ(vmaGetBlockCount(a), blocks_before);
}
