/*
 * Hands out space in one mapped Vulkan buffer used as a ring: ReserveMemory finds aligned room at
 * the write offset, the caller writes through the host pointer, and CommitMemory flushes the bytes
 * and advances the offset. Each commit records the device's current fence counter with the new
 * offset, and later reservations compare those records with the completed counter to learn how far
 * the GPU has read. After a wrap the write offset stays below the GPU position, because equal
 * positions stand for a drained ring.
 */
#include "GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "common/Assertions.h"
#include "common/Console.h"

namespace {
// Rounds up by remainder, so 50 aligned to 20 gives 69 - 9 = 60. The alignment must not be zero.
u32 AlignUp(u32 x, u32 alignment) {
    // Not only powers of two: the interface draw aligns to its 20-byte vertex.
    return (x + alignment - 1) - ((x + alignment - 1) % alignment);
}
}  // namespace

VKStreamBuffer::VKStreamBuffer() = default;

VKStreamBuffer::VKStreamBuffer(VKStreamBuffer&& move)
    : m_size(move.m_size),
      m_current_offset(move.m_current_offset),
      m_current_space(move.m_current_space),
      m_current_gpu_position(move.m_current_gpu_position),
      m_allocation(move.m_allocation),
      m_buffer(move.m_buffer),
      m_host_pointer(move.m_host_pointer),
      m_tracked_fences(std::move(move.m_tracked_fences)) {
    // The source is emptied so that its destructor finds no buffer and does not queue the moved
    // one for destruction.
    move.m_size = move.m_current_offset = move.m_current_space = move.m_current_gpu_position = 0;
    move.m_allocation = nullptr;
    move.m_buffer = VK_NULL_HANDLE;
    move.m_host_pointer = nullptr;
    move.m_tracked_fences.clear();
}

VKStreamBuffer::~VKStreamBuffer() { Destroy(true); }

VKStreamBuffer& VKStreamBuffer::operator=(VKStreamBuffer&& move) {
    // Without this check a self-move would give up the very buffer it should keep.
    if (this == &move) return *this;
    Destroy(true);
    std::swap(m_size, move.m_size);
    std::swap(m_current_offset, move.m_current_offset);
    std::swap(m_current_space, move.m_current_space);
    std::swap(m_current_gpu_position, move.m_current_gpu_position);
    std::swap(m_allocation, move.m_allocation);
    std::swap(m_buffer, move.m_buffer);
    std::swap(m_host_pointer, move.m_host_pointer);
    std::swap(m_tracked_fences, move.m_tracked_fences);
    return *this;
}

bool VKStreamBuffer::Create(VkBufferUsageFlags usage, u32 size) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    VkBufferCreateInfo bci = {};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = usage;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo aci = {};
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    // Coherent memory is preferred but not required, so CommitMemory and FlushRange flush
    // explicitly.
    aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    VmaAllocationInfo info = {};
    const VkResult res = vmaCreateBuffer(dev->GetAllocator(), &bci, &aci, &buffer, &allocation, &info);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Create", res, "vkCreateBuffer failed: ");
        return false;
    }
    // The old buffer is given up only once the new one exists, so a failed Create leaves the ring
    // as it was. Destruction is deferred because submitted work may still read it.
    if (m_buffer != VK_NULL_HANDLE) dev->DeferBufferDestruction(m_buffer, m_allocation);
    m_tracked_fences.clear();
    m_size = size;
    m_current_offset = 0;
    m_current_gpu_position = 0;
    m_current_space = size;
    m_allocation = allocation;
    m_buffer = buffer;
    m_host_pointer = static_cast<u8*>(info.pMappedData);
    return true;
}

// With defer false the buffer is freed at once, so the GPU must have finished with it. A repeated
// call finds a null buffer and only resets the fields.
void VKStreamBuffer::Destroy(bool defer) {
    if (m_buffer != VK_NULL_HANDLE) {
        GSDeviceVK* dev = GSDeviceVK::GetInstance();
        if (defer)
            dev->DeferBufferDestruction(m_buffer, m_allocation);
        else
            vmaDestroyBuffer(dev->GetAllocator(), m_buffer, m_allocation);
    }
    m_size = m_current_offset = m_current_space = m_current_gpu_position = 0;
    m_allocation = nullptr;
    m_buffer = VK_NULL_HANDLE;
    m_host_pointer = nullptr;
    m_tracked_fences.clear();
}

// Padding is budgeted as one full alignment: 100 bytes aligned to 16 ask for 116 at any offset.
// False means no submitted work can free enough room, so the caller must submit the current
// commands before trying again.
bool VKStreamBuffer::ReserveMemory(u32 num_bytes, u32 alignment) {
    // 64-bit: a request near 4 GiB must not wrap below the ring's size.
    const u64 required64 = static_cast<u64>(num_bytes) + alignment;
    if (required64 > m_size) {
        Console.Error("Attempting to allocate %u bytes from a %u byte stream buffer", num_bytes, m_size);
        zvFailRel("Stream buffer overflow");
    }
    const u32 required = static_cast<u32>(required64);

    UpdateGPUPosition();

    if (m_current_offset >= m_current_gpu_position) {
        const u32 remaining = m_size - m_current_offset;
        if (required <= remaining) {
            m_current_offset = AlignUp(m_current_offset, alignment);
            m_current_space = m_size - m_current_offset;
            return true;
        }
        if (required < m_current_gpu_position) {
            // Offset 0 suits any alignment. The byte below the GPU position stays unused so that a
            // full ring never looks drained.
            m_current_offset = 0;
            m_current_space = m_current_gpu_position - 1;
            return true;
        }
    } else if (required < m_current_gpu_position - m_current_offset) {
        m_current_offset = AlignUp(m_current_offset, alignment);
        m_current_space = m_current_gpu_position - 1 - m_current_offset;
        return true;
    }

    if (!WaitForClearSpace(required)) return false;
    const u32 aligned = AlignUp(m_current_offset, alignment);
    m_current_space -= aligned - m_current_offset;
    m_current_offset = aligned;
    return true;
}

// Fewer bytes than reserved may be committed, but never more than the current space, or the
// unsigned subtraction wraps. The flush needs the offset from before the advance.
void VKStreamBuffer::CommitMemory(u32 final_num_bytes) {
    vmaFlushAllocation(GSDeviceVK::GetInstance()->GetAllocator(), m_allocation, m_current_offset, final_num_bytes);
    m_current_offset += final_num_bytes;
    m_current_space -= final_num_bytes;
    UpdateCurrentFencePosition();
}

void VKStreamBuffer::FlushRange(u32 offset, u32 num_bytes) {
    vmaFlushAllocation(GSDeviceVK::GetInstance()->GetAllocator(), m_allocation, offset, num_bytes);
}

void VKStreamBuffer::UpdateCurrentFencePosition() {
    const u64 counter = GSDeviceVK::GetInstance()->GetCurrentFenceCounter();
    // Commits under one counter share an entry: 64 and then 32 bytes from offset 0 under counter 9
    // leave (9, 96).
    if (!m_tracked_fences.empty() && m_tracked_fences.back().first == counter) {
        m_tracked_fences.back().second = m_current_offset;
        return;
    }
    m_tracked_fences.emplace_back(counter, m_current_offset);
}

void VKStreamBuffer::UpdateGPUPosition() {
    const u64 done = GSDeviceVK::GetInstance()->GetCompletedFenceCounter();
    bool removed = false;
    while (!m_tracked_fences.empty() && m_tracked_fences.front().first <= done) {
        m_current_gpu_position = m_tracked_fences.front().second;
        m_tracked_fences.pop_front();
        removed = true;
    }
    // The GPU has caught up with the writer, so restarting at 0 gives the next reservation the
    // whole ring.
    if (removed && m_current_gpu_position == m_current_offset) {
        m_current_offset = 0;
        m_current_gpu_position = 0;
        m_current_space = m_size;
    }
}

// With size 100, offset 30, GPU position 40 and a fence at 90, a request for 20 does not fit in
// the 10 free bytes. Waiting for that fence gives 90 - 30 - 1 = 59.
bool VKStreamBuffer::WaitForClearSpace(u32 num_bytes) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    u32 new_offset = 0, new_space = 0, new_gpu_position = 0;
    auto it = m_tracked_fences.begin();
    for (; it != m_tracked_fences.end(); ++it) {
        const u32 p = it->second;
        if (p == m_current_offset) {
            new_offset = 0;
            new_space = m_size;
            new_gpu_position = 0;
            break;
        }
        if (p < m_current_offset) {
            const u32 tail = m_size - m_current_offset;
            if (tail < num_bytes) {
                if (num_bytes < p) {
                    new_offset = 0;
                    new_space = p - 1;
                    new_gpu_position = p;
                    break;
                }
            } else {
                new_offset = m_current_offset;
                new_space = tail;
                new_gpu_position = p;
                break;
            }
        } else if (num_bytes < p - m_current_offset) {
            new_offset = m_current_offset;
            new_space = p - m_current_offset - 1;
            new_gpu_position = p;
            break;
        }
    }
    // The current counter's commands are not submitted yet, so waiting on it could not end.
    if (it == m_tracked_fences.end() || it->first == dev->GetCurrentFenceCounter()) return false;

    dev->WaitForFenceCounter(it->first);
    // Only the drained case sets both values, and then no record is needed any more.
    if (new_gpu_position == 0 && new_space == m_size)
        m_tracked_fences.clear();
    else
        m_tracked_fences.erase(m_tracked_fences.begin(), std::next(it));
    m_current_offset = new_offset;
    m_current_space = new_space;
    m_current_gpu_position = new_gpu_position;
    return true;
}
