// A host-visible, persistently mapped ring from which the CPU reserves, writes and commits while the
// GPU reads earlier regions. Each committed region carries the fence counter of the command slot that
// uses it, so space comes back exactly when the GPU has finished with it.
#pragma once

#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "common/Types.h"

#include <deque>
#include <utility>

class VKStreamBuffer {
public:
    VKStreamBuffer();
    VKStreamBuffer(VKStreamBuffer&& move);
    VKStreamBuffer(const VKStreamBuffer&) = delete;
    ~VKStreamBuffer();
    VKStreamBuffer& operator=(VKStreamBuffer&& move);
    VKStreamBuffer& operator=(const VKStreamBuffer&) = delete;

    bool IsValid() const { return m_buffer != VK_NULL_HANDLE; }
    VkBuffer GetBuffer() const { return m_buffer; }
    const VkBuffer* GetBufferPtr() const { return &m_buffer; }
    u8* GetHostPointer() const { return m_host_pointer; }
    u8* GetCurrentHostPointer() const { return m_host_pointer + m_current_offset; }
    u32 GetCurrentSize() const { return m_size; }
    u32 GetCurrentSpace() const { return m_current_space; }
    u32 GetCurrentOffset() const { return m_current_offset; }
    u32 GetGPUPosition() const { return m_current_gpu_position; }
    size_t GetTrackedFenceCount() const { return m_tracked_fences.size(); }

    bool Create(VkBufferUsageFlags usage, u32 size);
    void Destroy(bool defer);

    bool ReserveMemory(u32 num_bytes, u32 alignment);
    void CommitMemory(u32 final_num_bytes);
    // Makes host writes to an already committed range visible, for data rewritten before submission.
    void FlushRange(u32 offset, u32 num_bytes);

private:
    void UpdateCurrentFencePosition();
    void UpdateGPUPosition();
    // Waits for the oldest submitted region after whose completion num_bytes fit.
    bool WaitForClearSpace(u32 num_bytes);

    u32 m_size = 0;
    u32 m_current_offset = 0;
    u32 m_current_space = 0;
    u32 m_current_gpu_position = 0;
    VmaAllocation m_allocation = nullptr;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    u8* m_host_pointer = nullptr;
    // (fence counter, stream position at the end of that slot's data), oldest first.
    std::deque<std::pair<u64, u32>> m_tracked_fences;
};
