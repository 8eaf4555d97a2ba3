// Command slots, fence counters, submission and waiting, deferred destruction, GPU timing queries and
// the persistent descriptor pool. Single-threaded: the GS thread records, the fences order the GPU.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include <cstdarg>

#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "bridge/HostStubs.h"
#include "common/Assertions.h"
#include "common/HostSys.h"
#include "common/StringUtil.h"

using Vulkan::LogVulkanResult;

namespace ReplaceVK {

// Replays a synchronization2 dependency through the legacy vkCmdPipelineBarrier. The legacy call
// takes one stage pair for all its barriers while each barrier here carries its own, so every
// barrier gets a separate call and none widens the stages of another. The pNext chains are not
// carried over.
void VKAPI_CALL CmdPipelineBarrier2(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    // Copy, resolve, blit and clear (bits 32-35) are all transfer work in the legacy stage set.
    const auto stages = [](VkPipelineStageFlags2 s) {
        // The low 32 stage bits mean the same in both sets. VK_PIPELINE_STAGE_2_COPY_BIT is bit
        // 32, so this cast leaves 0 for it and the test below puts the transfer stage in its
        // place.
        VkPipelineStageFlags r = static_cast<VkPipelineStageFlags>(s & 0xffffffffu);
        if (s & (0xfull << 32)) r |= VK_PIPELINE_STAGE_TRANSFER_BIT;
        return r;
    };
    // Access bits from 32 upwards are dropped with no substitute, so callers must describe
    // accesses with the low, legacy-compatible bits.
    const auto access = [](VkAccessFlags2 a) { return static_cast<VkAccessFlags>(a & 0xffffffffu); };
    for (u32 i = 0; i < info->memoryBarrierCount; i++) {
        const VkMemoryBarrier2& b = info->pMemoryBarriers[i];
        const VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, access(b.srcAccessMask),
                                    access(b.dstAccessMask)};
        vkCmdPipelineBarrier(cmd, stages(b.srcStageMask), stages(b.dstStageMask), info->dependencyFlags, 1, &mb, 0,
                             nullptr, 0, nullptr);
    }
    for (u32 i = 0; i < info->bufferMemoryBarrierCount; i++) {
        const VkBufferMemoryBarrier2& b = info->pBufferMemoryBarriers[i];
        const VkBufferMemoryBarrier bb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER, nullptr, access(b.srcAccessMask),
                                          access(b.dstAccessMask), b.srcQueueFamilyIndex, b.dstQueueFamilyIndex,
                                          b.buffer, b.offset, b.size};
        vkCmdPipelineBarrier(cmd, stages(b.srcStageMask), stages(b.dstStageMask), info->dependencyFlags, 0, nullptr,
                             1, &bb, 0, nullptr);
    }
    for (u32 i = 0; i < info->imageMemoryBarrierCount; i++) {
        const VkImageMemoryBarrier2& b = info->pImageMemoryBarriers[i];
        const VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, access(b.srcAccessMask),
                                         access(b.dstAccessMask), b.oldLayout, b.newLayout, b.srcQueueFamilyIndex,
                                         b.dstQueueFamilyIndex, b.image, b.subresourceRange};
        vkCmdPipelineBarrier(cmd, stages(b.srcStageMask), stages(b.dstStageMask), info->dependencyFlags, 0, nullptr,
                             0, nullptr, 1, &ib);
    }
}

}  // namespace ReplaceVK

// The descriptor pool is required, the two query pools are optional. A query pool that fails also
// makes the result false, but by then the descriptor pool exists and the matching support flag is
// cleared, so the feature cannot be enabled later.
bool GSDeviceVK::CreateGlobalDescriptorPool() {
    // These counts are totals for the whole pool, shared by all sets allocated from it, not
    // amounts per set.
    static constexpr VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
    };
    VkDescriptorPoolCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Without this flag FreePersistentDescriptorSet could not return single sets; the pool could
    // only be reset as a whole.
    ci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    ci.maxSets = 1024;
    ci.poolSizeCount = 2;
    ci.pPoolSizes = sizes;
    VkResult res = vkCreateDescriptorPool(m_device, &ci, nullptr, &m_global_descriptor_pool);
    if (res != VK_SUCCESS) {
        LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateDescriptorPool failed: ");
        return false;
    }
    bool ok = true;
    if (m_gpu_timing_supported) {
        VkQueryPoolCreateInfo qci = {};
        qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qci.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // A command slot uses queries index * 2 (start) and index * 2 + 1 (end): slot 2 owns 4 and
        // 5.
        qci.queryCount = 12;
        res = vkCreateQueryPool(m_device, &qci, nullptr, &m_timestamp_query_pool);
        if (res != VK_SUCCESS) {
            LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
            m_gpu_timing_supported = false;
            ok = false;
        }
    }
    if (m_statistics_supported) {
        VkQueryPoolCreateInfo qci = {};
        qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qci.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
        // One query per command slot, addressed by the slot index, so slot indices must stay below
        // 3.
        qci.queryCount = 3;
        // Results come back in order of the bit values: vertex invocations first, fragment
        // invocations second. ActivateCommandBuffer relies on that order when it adds them up.
        qci.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                                 VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
        res = vkCreateQueryPool(m_device, &qci, nullptr, &m_statistics_query_pool);
        if (res != VK_SUCCESS) {
            LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
            m_statistics_supported = false;
            ok = false;
        }
    }
    return ok;
}

// Returns a null handle when the pool is exhausted or the call fails, and logs nothing, so the
// caller has to check.
VkDescriptorSet GSDeviceVK::AllocatePersistentDescriptorSet(VkDescriptorSetLayout set_layout) {
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
                                      m_global_descriptor_pool, 1, &set_layout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(m_device, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

// Frees at once, unlike the Defer functions: no submitted command buffer may still be using the
// set.
void GSDeviceVK::FreePersistentDescriptorSet(VkDescriptorSet set) {
    vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &set);
}

// Gives each slot its own pool, two command buffers and a fence, then activates slot 0 so that
// recording can begin. It returns at the first failure and leaves what was already created in the
// slots.
bool GSDeviceVK::CreateCommandBuffers() {
    for (CommandSlot& slot : m_frame_resources) {
        VkCommandPoolCreateInfo pci = {};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pci.queueFamilyIndex = m_graphics_queue_family_index;
        VkResult res = vkCreateCommandPool(m_device, &pci, nullptr, &slot.command_pool);
        if (res != VK_SUCCESS) {
            LogVulkanResult("CreateCommandBuffers", res, "vkCreateCommandPool failed: ");
            return false;
        }
        VkCommandBufferAllocateInfo ai = {};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = slot.command_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        // Buffer 0 holds work that must run ahead of the frame's commands, buffer 1 the main
        // recording. They sit side by side in the array so that one submission can take both.
        ai.commandBufferCount = 2;
        res = vkAllocateCommandBuffers(m_device, &ai, slot.command_buffers);
        if (res != VK_SUCCESS) {
            LogVulkanResult("CreateCommandBuffers", res, "vkAllocateCommandBuffers failed: ");
            return false;
        }
        // Created signalled, so a wait on a slot that has not been activated yet returns at once.
        // Activation resets it, as vkQueueSubmit needs an unsignalled fence.
        VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
        res = vkCreateFence(m_device, &fci, nullptr, &slot.fence);
        if (res != VK_SUCCESS) {
            LogVulkanResult("CreateCommandBuffers", res, "vkCreateFence failed: ");
            return false;
        }
    }
    ActivateCommandBuffer(0);
    return true;
}

// Begins the slot's first buffer on demand and hands back the same one until the slot is activated
// again. SubmitCommandBuffer places it before the main buffer, so commands recorded here run first
// even if recorded later.
VkCommandBuffer GSDeviceVK::GetCurrentInitCommandBuffer() {
    CommandSlot& slot = m_frame_resources[m_current_frame];
    VkCommandBuffer buf = slot.command_buffers[0];
    if (slot.init_buffer_used) return buf;
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    const VkResult res = vkBeginCommandBuffer(buf, &bi);
    if (res != VK_SUCCESS) LogVulkanResult("GetCurrentInitCommandBuffer", res, "vkBeginCommandBuffer failed: ");
    // Set even when the begin failed; from here on SubmitCommandBuffer will end and submit this
    // buffer.
    slot.init_buffer_used = true;
    return buf;
}

// Makes a slot ready for recording: its old work is retired, its fence and pool are reset, the
// main buffer is begun, the queries are opened, and only then does it take a new counter and
// become current.
void GSDeviceVK::ActivateCommandBuffer(u32 index) {
    CommandSlot& slot = m_frame_resources[index];
    // The slot's previous submission may still be running, and its fence and pool must not be
    // reset until it ends. With a slot counter of 7 and 6 completed this waits, which also runs
    // the slot's deferred destruction; with 7 completed it goes straight on.
    if (m_completed_fence_counter < slot.fence_counter) WaitForCommandBufferCompletion(index);

    VkResult res = vkResetFences(m_device, 1, &slot.fence);
    if (res != VK_SUCCESS) LogVulkanResult("ActivateCommandBuffer", res, "vkResetFences failed: ");
    // The pools are created without the flag for resetting single buffers, so this is what returns
    // both buffers to a state in which they can be begun again.
    res = vkResetCommandPool(m_device, slot.command_pool, 0);
    if (res != VK_SUCCESS) LogVulkanResult("ActivateCommandBuffer", res, "vkResetCommandPool failed: ");
    VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    res = vkBeginCommandBuffer(slot.command_buffers[1], &bi);
    if (res != VK_SUCCESS) LogVulkanResult("ActivateCommandBuffer", res, "vkBeginCommandBuffer failed: ");

    // Spinning needs the timestamps too, even with timing switched off. The reset has to be
    // recorded before the write, and outside a render pass. State 1 means only the start is
    // written, 2 that both are, 0 that there is nothing to read.
    if ((m_gpu_timing_enabled || m_spin_frames_left > 0) && m_timestamp_query_pool) {
        vkCmdResetQueryPool(slot.command_buffers[1], m_timestamp_query_pool, index * 2, 2);
        vkCmdWriteTimestamp(slot.command_buffers[1], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
                            index * 2);
        slot.timestamp_state = 1;
    }
    // The statistics of the slot's previous use are collected when the slot comes round again,
    // before the reset below discards them. The state is cleared first, so a failed read simply
    // loses that sample.
    if (slot.statistics_state == 2) {
        slot.statistics_state = 0;
        u64 values[2] = {};
        res = vkGetQueryPoolResults(m_device, m_statistics_query_pool, index, 1, sizeof(values), values,
                                    sizeof(u64), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
        if (res != VK_SUCCESS) {
            LogVulkanResult("ActivateCommandBuffer", res, "vkGetQueryPoolResults failed: ");
        } else {
            m_accumulated_statistics.first += values[0];
            m_accumulated_statistics.second += values[1];
        }
    }
    if (m_statistics_enabled) {
        vkCmdResetQueryPool(slot.command_buffers[1], m_statistics_query_pool, index, 1);
        slot.statistics_state = 1;
        // The query spans the whole main buffer; work in the init buffer is not counted. Being
        // begun outside a render pass, it must also end outside one.
        vkCmdBeginQuery(slot.command_buffers[1], m_statistics_query_pool, index, 0);
    }

    // The number is handed out when recording starts, not at submission. If the next counter is
    // 12, this slot becomes 12 and the following activation gets 13, so counters rise in ring
    // order, which the waiting code depends on.
    slot.fence_counter = m_next_fence_counter++;
    slot.init_buffer_used = false;
    // A held draw belongs to the command buffer it was drawn for, which has been submitted.
    m_pending_draw = PendingDraw();
    m_current_frame = index;
    m_current_command_buffer = slot.command_buffers[1];
    if (m_allocator) vmaSetCurrentFrameIndex(m_allocator, static_cast<u32>(m_next_fence_counter));
}

// To be called after SubmitCommandBuffer. A fresh command buffer inherits no bindings or dynamic
// state, so the cached state is invalidated and the initial state recorded again; otherwise later
// binds could be skipped as redundant.
void GSDeviceVK::MoveToNextCommandBuffer() {
    ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
    m_current_render_pass = VK_NULL_HANDLE;
    InvalidateCachedState();
    SetInitialState(m_current_command_buffer);
}

// Ends and submits the current slot, and presents when given a swap chain. It does not move on:
// the caller must follow with MoveToNextCommandBuffer before recording more.
void GSDeviceVK::SubmitCommandBuffer(VKSwapChain* present_swap_chain) {
    // A held draw still has to be recorded into this buffer, so it goes out before the buffer is
    // ended.
    FlushPendingDraw();
    CommandSlot& slot = m_frame_resources[m_current_frame];
    VkResult res;
    if (slot.init_buffer_used) {
        res = vkEndCommandBuffer(slot.command_buffers[0]);
        if (res != VK_SUCCESS) {
            LogVulkanResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
            zvFailRel("Failed to end command buffer");
        }
    }
    // The end is written only if activation wrote the start. When timing is switched on halfway
    // through a buffer the state is 0, and that buffer is not measured.
    if ((m_gpu_timing_enabled || m_spin_frames_left > 0) && slot.timestamp_state == 1) {
        vkCmdWriteTimestamp(slot.command_buffers[1], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool,
                            m_current_frame * 2 + 1);
        slot.timestamp_state = 2;
    }
    // Tests the slot's state and not the enabled setting, so a query that was begun is ended even
    // if statistics were switched off in between.
    if (slot.statistics_state == 1) {
        slot.statistics_state = 2;
        vkCmdEndQuery(slot.command_buffers[1], m_statistics_query_pool, m_current_frame);
    }
    res = vkEndCommandBuffer(slot.command_buffers[1]);
    if (res != VK_SUCCESS) {
        LogVulkanResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
        zvFailRel("Failed to end command buffer");
    }

    // Decided before the submission because the semaphores to signal depend on it; 0 means no
    // spin.
    const u32 spin_cycles = PrepareSpinForSubmission(m_current_frame);
    if (present_swap_chain && m_spin_capable) {
        // Spinning stays armed for a number of presented frames, not of flushes.
        m_spin_predictor.NextFrame();
        if (m_spin_frames_left > 0) m_spin_frames_left--;
        m_calibrate_before_wait = HasCalibratedTimestamps();
    }
    // The predictor learns when this submission started from the CPU's side: the GPU's own start
    // timestamp says nothing of the time the work waited in the queue.
    if (slot.timestamp_state == 2 && HasCalibratedTimestamps())
        slot.submit_time = static_cast<u32>(GetCPUTimestamp());

    VkSubmitInfo si = {};

    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = slot.init_buffer_used ? 2u : 1u;
    // With an init buffer, two buffers are taken starting at element 0, so uploads precede draws;
    // without one, only element 1 is taken.
    si.pCommandBuffers = slot.init_buffer_used ? &slot.command_buffers[0] : &slot.command_buffers[1];
    VkSemaphore signals[2];
    u32 signal_count = 0;
    // Only colour output waits for the acquired image, so earlier stages of the submission may
    // start before it is available.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (present_swap_chain) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = present_swap_chain->GetImageAvailableSemaphorePtr();
        si.pWaitDstStageMask = &wait_stage;
        signals[signal_count++] = present_swap_chain->GetRenderingFinishedSemaphore();
    }
    // A second signal is added only when spin work goes to a queue other than the graphics queue,
    // so two entries are enough.
    if (spin_cycles != 0 && !m_spin_on_graphics_queue) signals[signal_count++] = m_spin_slots[m_current_frame].semaphore;
    si.signalSemaphoreCount = signal_count;
    si.pSignalSemaphores = signal_count ? signals : nullptr;
    res = vkQueueSubmit(m_graphics_queue, 1, &si, slot.fence);
    // Any failure is treated as a lost device. Presentation is skipped as well, since its
    // semaphore would not be signalled.
    if (res != VK_SUCCESS) {
        LogVulkanResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
        m_device_lost = true;
        return;
    }
    if (spin_cycles != 0) SubmitSpinCommand(m_current_frame, spin_cycles);
    if (!present_swap_chain) return;

    present_swap_chain->ResetImageAcquireResult();
    VkPresentInfoKHR pi = {};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    // The same semaphore the submission signals, so the image is shown only once its rendering has
    // finished.
    pi.pWaitSemaphores = present_swap_chain->GetRenderingFinishedSemaphorePtr();
    pi.swapchainCount = 1;
    pi.pSwapchains = present_swap_chain->GetSwapChainPtr();
    pi.pImageIndices = present_swap_chain->GetCurrentImageIndexPtr();
    res = vkQueuePresentKHR(m_present_queue, &pi);
    if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR) {
        // The next frame finds its image already acquired.
        present_swap_chain->AcquireNextImage();
    } else if (res == VK_ERROR_OUT_OF_DATE_KHR) {
        // No image is acquired here; the flag leaves recreating the swap chain to other code.
        m_swap_chain_out_of_date = true;
    } else {
        LogVulkanResult("SubmitCommandBuffer", res, "vkQueuePresentKHR failed: ");
    }
}

// The slot must have been submitted: activation resets the fence, so waiting on a slot still being
// recorded would not return.
void GSDeviceVK::WaitForCommandBufferCompletion(u32 index) {
    // A lost device signals nothing more: a failed submission leaves its fence unsignalled for ever.
    if (m_device_lost) return;
    const VkResult res = vkWaitForFences(m_device, 1, &m_frame_resources[index].fence, VK_TRUE, UINT64_MAX);
    if (res != VK_SUCCESS) {
        LogVulkanResult("WaitForCommandBufferCompletion", res, "vkWaitForFences failed: ");
        m_device_lost = true;
        return;
    }
    // Retire every slot older than or equal to this one, oldest first, each exactly once.
    const u64 now_completed = m_frame_resources[index].fence_counter;
    // A fence also covers earlier submissions to the same queue. The walk starts after the current
    // slot, where the oldest work is, and leaves the current one out. With three slots, slot 2
    // current, counters 10 and 11 in slots 0 and 1, and 9 completed, waiting on slot 1 retires 10
    // and then 11.
    u32 i = (m_current_frame + 1) % NUM_COMMAND_BUFFERS;
    for (u32 n = 0; n < NUM_COMMAND_BUFFERS - 1; n++, i = (i + 1) % NUM_COMMAND_BUFFERS) {
        // Counters rise along the walk, so the first newer one means all the rest are newer.
        if (m_frame_resources[i].fence_counter > now_completed) break;
        if (m_frame_resources[i].fence_counter > m_completed_fence_counter) CommandBufferCompleted(i);
    }
    m_completed_fence_counter = now_completed;
}

// Waits on the oldest slot that reaches the counter, so no longer than necessary: with 10 and 11
// pending, asking for 10 picks the slot holding 10. The counter must belong to work already
// submitted, as otherwise the search ends at the slot still recording.
void GSDeviceVK::WaitForFenceCounter(u64 fence_counter) {
    if (m_completed_fence_counter >= fence_counter) return;
    u32 index = (m_current_frame + 1) % NUM_COMMAND_BUFFERS;
    while (index != m_current_frame) {
        if (m_frame_resources[index].fence_counter >= fence_counter) break;
        index = (index + 1) % NUM_COMMAND_BUFFERS;
    }
    WaitForCommandBufferCompletion(index);
}

// Runs once the slot's fence is known to have signalled, which is what allows the queued
// destructions to go ahead.
void GSDeviceVK::CommandBufferCompleted(u32 index) {
    CommandSlot& slot = m_frame_resources[index];
    for (auto& cleanup : slot.cleanup_resources) cleanup();
    slot.cleanup_resources.clear();
    ReadGPUTiming(index);
}

void GSDeviceVK::ReadGPUTiming(u32 index) {
    CommandSlot& slot = m_frame_resources[index];
    if (!(m_gpu_timing_enabled || slot.spin_id >= 0) || slot.timestamp_state != 2) return;
    u64 ts[2] = {};
    // No wait flag is needed, because this is reached only after the submission's fence has
    // signalled.
    const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, index * 2, 2, sizeof(ts), ts,
                                               sizeof(u64), VK_QUERY_RESULT_64_BIT);
    if (res != VK_SUCCESS) {
        LogVulkanResult("ReadGPUTiming", res, "vkGetQueryPoolResults failed: ");
    } else {
        // Ticks times nanoseconds per tick, divided by a million, gives milliseconds: 300000 ticks
        // at 10 ns add 3 ms. A start of 0 counts as no reading.
        if (ts[0] != 0 && m_gpu_timing_enabled)
            m_accumulated_gpu_time += static_cast<float>(static_cast<double>(ts[1] - ts[0]) *
                                                         static_cast<double>(m_timestamp_period) / 1000000.0);
        // The predictor learns when each submission ran: from its submission to its end in the CPU's
        // clock with calibrated timestamps, else in the GPU's own clock.
        if (slot.spin_id >= 0) {
            const u32 id = static_cast<u32>(slot.spin_id);
            if (HasCalibratedTimestamps()) {
                if (ts[1] != 0) {
                    // The value goes through u64 before u32 so that it wraps: 4294967300.0 becomes
                    // 4. Converting a double directly to a u32 it does not fit is undefined. The
                    // submit time is cut to 32 bits too, so both share one range.
                    const double end = static_cast<double>(ts[1]) * m_spin_timestamp_scale + m_spin_timestamp_offset;
                    m_spin_predictor.DrawCompleted(id, slot.submit_time, static_cast<u32>(static_cast<u64>(end)));
                }
            } else if (ts[0] != 0) {
                // Both ends come from the GPU clock here, so they are scaled but no offset to the
                // CPU clock is applied.
                m_spin_predictor.DrawCompleted(id, static_cast<u32>(static_cast<u64>(ts[0] * m_spin_timestamp_scale)),
                                               static_cast<u32>(static_cast<u64>(ts[1] * m_spin_timestamp_scale)));
            }
        }
    }
    // Cleared after a failed read too, so the same pair is not read twice.
    slot.timestamp_state = 0;
}

// Only waits: it retires no slots, runs no deferred destruction and leaves the completed counter
// unchanged.
void GSDeviceVK::WaitForGPUIdle() { vkDeviceWaitIdle(m_device); }

void GSDeviceVK::ExecuteCommandBuffer(WaitType wait_for_completion) {
    if (m_device_lost) return;
    // Remembered because moving on changes m_current_frame. By the time of the wait the submitted
    // slot is the last one in the walk from the new current slot, so all older slots are retired
    // with it.
    const u32 submitted = m_current_frame;
    SubmitCommandBuffer();
    MoveToNextCommandBuffer();
    if (wait_for_completion == WaitType::None || m_device_lost) return;
    // Done before the wait because the wait leads to ReadGPUTiming, which converts timestamps with
    // the scale and offset.
    if (m_calibrate_before_wait) CalibrateSpinTimestamp();
    // Polls instead of sleeping, and leaves on success or on an error. The wait that follows is
    // still needed, as it retires the slot and detects a lost device.
    if (wait_for_completion == WaitType::Spin) {
        while (vkGetFenceStatus(m_device, m_frame_resources[submitted].fence) == VK_NOT_READY) ShortSpin();
    }
    WaitForCommandBufferCompletion(submitted);
}

void GSDeviceVK::ExecuteCommandBuffer(bool wait_for_completion) {
    // A command buffer cannot be ended inside a render pass.
    EndRenderPass();
    ExecuteCommandBuffer(GetWaitType(wait_for_completion, g_vk_device_options.spin_cpu_during_readbacks));
}

void GSDeviceVK::ExecuteCommandBuffer(bool wait_for_completion, const char* reason, ...) {
    std::va_list ap;
    va_start(ap, reason);
    const std::string reason_str = StringUtil::StdStringFromFormatV(reason, ap);
    va_end(ap);
    Vulkan::LogWarning("VK: Executing command buffer due to '%s'", reason_str.c_str());
    ExecuteCommandBuffer(wait_for_completion);
}

void GSDeviceVK::ExecuteCommandBufferForReadback() {
    ExecuteCommandBuffer(true);
    if (m_spin_capable && g_vk_device_options.spin_gpu_during_readbacks) {
        // Each readback sets the count back to 30, and SubmitCommandBuffer takes one off per
        // present, so spinning stops 30 presented frames after the last readback.
        m_spin_frames_left = 30;
        m_spin_predictor.ReadbackRequested();
        if (!HasCalibratedTimestamps() && !m_no_calibration_warning_shown) {
            m_no_calibration_warning_shown = true;
            Host::AddKeyedOSDMessage("GSDeviceVK_NoCalibratedTimestamps",
                                     Host::TranslateToString("GS", "Spin GPU During Readbacks is enabled, but calibrated "
                                                                   "timestamps are unavailable.  This might be really "
                                                                   "slow."),
                                     10.0f);
        }
    }
}

void GSDeviceVK::ExecuteCommandBufferAndRestartRenderPass(bool wait_for_completion, const char* reason) {
    // The present pass is not the tracked one: a ring that fills while the frame or the interface
    // is drawn into the swap-chain image must end and reopen that pass instead.
    if (m_is_presenting) {
        // The reason is passed as an argument to "%s", so a percent sign in it is not read as a
        // format.
        ExecuteCommandBufferAndRestartPresent(wait_for_completion, "%s", reason);
        return;
    }
    Vulkan::LogWarning("VK: Executing command buffer due to '%s'", reason);
    // Copied, along with the pass and targets below, before the flush, because moving to the next
    // buffer clears the tracked pass and invalidates the cached state.
    const DrawBindings bindings = SaveDrawBindings();
    const VkRenderPass render_pass = m_current_render_pass;
    const GSVector4i render_area = m_current_render_area;
    const GSVector4i scissor = m_bound_scissor;
    GSTextureVK* const rt = m_current_render_target;
    GSTextureVK* const ds = m_current_depth_target;
    const u8 feedback = m_current_feedback_flags;
    ExecuteCommandBuffer(wait_for_completion);
    // The flush comes from inside an operation (an upload, a uniform block, a texture that had to be
    // made) whose textures and constants are already bound: the rest of it draws with them.
    RestoreDrawBindings(bindings);
    if (render_pass == VK_NULL_HANDLE) return;
    // The new command buffer knows nothing bound: the targets go back and the pass reopens, loading
    // what the old one stored instead of clearing it again.
    OMSetRenderTargets(rt, ds, scissor, feedback);
    BeginRenderPass(GetRenderPassForRestarting(render_pass), render_area);
}

// The buffer may be referenced by the commands being recorded, so its destruction is queued on the
// current slot and runs when that slot is retired. Something released while counter 12 is
// recording lives until 12 completes. Handles are captured by value, so the caller may clear its
// own at once.
void GSDeviceVK::DeferBufferDestruction(VkBuffer object, VmaAllocation allocation) {
    m_frame_resources[m_current_frame].cleanup_resources.push_back(
        [this, object, allocation]() { vmaDestroyBuffer(m_allocator, object, allocation); });
}

void GSDeviceVK::DeferImageDestruction(VkImage object, VmaAllocation allocation) {
    m_frame_resources[m_current_frame].cleanup_resources.push_back(
        [this, object, allocation]() { vmaDestroyImage(m_allocator, object, allocation); });
}

void GSDeviceVK::DeferFramebufferDestruction(VkFramebuffer object) {
    m_frame_resources[m_current_frame].cleanup_resources.push_back(
        [this, object]() { vkDestroyFramebuffer(m_device, object, nullptr); });
}

// Cleanups of one slot run in the order they were queued, so a view deferred before its image is
// destroyed before it.
void GSDeviceVK::DeferImageViewDestruction(VkImageView object) {
    m_frame_resources[m_current_frame].cleanup_resources.push_back(
        [this, object]() { vkDestroyImageView(m_device, object, nullptr); });
}

// Returns whether the request was met: enabling without support gives false, disabling gives true.
// Enabling takes effect from the next activated buffer, where the start timestamp is written.
bool GSDeviceVK::SetGPUTimingEnabled(bool enabled) {
    m_gpu_timing_enabled = enabled && m_gpu_timing_supported;
    return m_gpu_timing_enabled == enabled;
}

// Milliseconds summed since the last call. Only retired submissions are included, so the figure
// trails the recording.
float GSDeviceVK::GetAndResetAccumulatedGPUTime() {
    const float t = m_accumulated_gpu_time;
    m_accumulated_gpu_time = 0.0f;
    return t;
}

// Same contract as SetGPUTimingEnabled; the query is opened at the next activation.
bool GSDeviceVK::SetGPUPipelineStatisticsEnabled(bool enabled) {
    m_statistics_enabled = enabled && m_statistics_supported;
    return m_statistics_enabled == enabled;
}

// Vertex invocations first, fragment invocations second. A buffer's numbers arrive only when its
// slot is reused, so they lag by a trip round the ring.
std::pair<u64, u64> GSDeviceVK::GetAndResetAccumulatedGPUPipelineStatistics() {
    const auto s = m_accumulated_statistics;
    m_accumulated_statistics = {0, 0};
    return s;
}
