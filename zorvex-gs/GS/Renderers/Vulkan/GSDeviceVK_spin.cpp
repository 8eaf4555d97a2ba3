// The GPU spin: while readbacks are frequent, a tiny compute job after a submission keeps the GPU
// busy through the idle gap the predictor expects, so its clocks stay up for the readback.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include <ctime>

#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"

namespace {

// Each load takes its index from the load before it, so the reads form a chain that has to run one
// after the other. The buffer holds a single uint, which SubmitSpinCommand fills with 0 before the
// first dispatch: with cycles = 3 the shader reads spin[0] four times, gets 0 each time and stores
// 0 back. A nonzero value there would send the next read past the four bytes.
constexpr const char* kSpinShader = R"(#version 460 core
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
layout(std430, set = 0, binding = 0) buffer SpinBuffer { uint spin[]; };
layout(push_constant) uniform constants { uint cycles; };
void main() {
    uint value = spin[0];
    for (uint i = 0; i < cycles; i++)
        value = spin[value];
    // Stored back so that the loop cannot be removed.
    spin[0] = value;
}
)";

}  // namespace

// Without spin support nothing is created and the call still succeeds; PrepareSpinForSubmission
// then sees no pipeline and asks for no job. On a failure the objects made so far stay in their
// members, and DestroySpinResources tests the handles one by one, so it can release a half-built
// set.
bool GSDeviceVK::InitSpinResources() {
    if (!m_spin_capable) return true;
    using Vulkan::LogVulkanResult;
    Vulkan::DescriptorSetLayoutBuilder dslb;
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
    if (!(m_spin_descriptor_set_layout = dslb.Create(m_device))) return false;
    Vulkan::PipelineLayoutBuilder plb;
    plb.AddDescriptorSet(m_spin_descriptor_set_layout);
    plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(u32));
    if (!(m_spin_pipeline_layout = plb.Create(m_device))) return false;

    const VkShaderModule shader = g_vulkan_shader_cache->GetComputeShader(kSpinShader);
    if (!shader) return false;
    Vulkan::ComputePipelineBuilder cpb;
    cpb.SetShader(shader, "main");
    cpb.SetPipelineLayout(m_spin_pipeline_layout);
    m_spin_pipeline = cpb.Create(m_device, VK_NULL_HANDLE, false);
    // A compute pipeline does not need its module once it has been created. Destroying the module
    // before the result is tested releases it on the failing path too.
    vkDestroyShaderModule(m_device, shader, nullptr);
    if (!m_spin_pipeline) return false;

    VkBufferCreateInfo bci = {};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Room for exactly one uint, the same size as in the descriptor write below. The transfer
    // usage is needed by vkCmdFillBuffer, which sets the content from the GPU side.
    bci.size = 4;
    bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo aci = {};
    aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    VkResult res = vmaCreateBuffer(m_allocator, &bci, &aci, &m_spin_buffer, &m_spin_buffer_allocation, nullptr);
    if (res != VK_SUCCESS) {
        LogVulkanResult("InitSpinResources", res, "vmaCreateBuffer failed: ");
        return false;
    }
    m_spin_descriptor_set = AllocatePersistentDescriptorSet(m_spin_descriptor_set_layout);
    if (!m_spin_descriptor_set) return false;
    Vulkan::DescriptorSetUpdateBuilder dsub;
    dsub.AddBufferDescriptorWrite(m_spin_descriptor_set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, m_spin_buffer, 0, 4);
    dsub.Update(m_device);

    for (SpinSlot& slot : m_spin_slots) {
        // With a pool per slot, SubmitSpinCommand can reset one slot's recording while another
        // slot's job still runs. The pool flags are 0, so a command buffer cannot be reset by
        // itself, just through its pool.
        VkCommandPoolCreateInfo cpci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr, 0, m_spin_queue_family_index};
        if ((res = vkCreateCommandPool(m_device, &cpci, nullptr, &slot.command_pool)) != VK_SUCCESS) {
            LogVulkanResult("InitSpinResources", res, "vkCreateCommandPool failed: ");
            return false;
        }
        VkCommandBufferAllocateInfo cbai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, slot.command_pool,
                                            VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
        if ((res = vkAllocateCommandBuffers(m_device, &cbai, &slot.command_buffer)) != VK_SUCCESS) {
            LogVulkanResult("InitSpinResources", res, "vkAllocateCommandBuffers failed: ");
            return false;
        }
        VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
        if ((res = vkCreateFence(m_device, &fci, nullptr, &slot.fence)) != VK_SUCCESS) {
            LogVulkanResult("InitSpinResources", res, "vkCreateFence failed: ");
            return false;
        }
        // The semaphore makes a job on a separate queue wait for the graphics submission. On the
        // graphics queue a barrier inside the job does that work, and the slot's semaphore stays
        // null.
        if (!m_spin_on_graphics_queue) {
            VkSemaphoreCreateInfo sci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
            if ((res = vkCreateSemaphore(m_device, &sci, nullptr, &slot.semaphore)) != VK_SUCCESS) {
                LogVulkanResult("InitSpinResources", res, "vkCreateSemaphore failed: ");
                return false;
            }
        }
    }
    return true;
}

// Nothing here waits, so the GPU must have finished with the spin jobs before the call. Handles
// are tested first and cleared afterwards, which covers a partly failed InitSpinResources as well
// as a second call.
void GSDeviceVK::DestroySpinResources() {
    if (m_spin_buffer) vmaDestroyBuffer(m_allocator, m_spin_buffer, m_spin_buffer_allocation);
    m_spin_buffer = VK_NULL_HANDLE;
    m_spin_buffer_allocation = nullptr;
    if (m_spin_pipeline) vkDestroyPipeline(m_device, m_spin_pipeline, nullptr);
    if (m_spin_pipeline_layout) vkDestroyPipelineLayout(m_device, m_spin_pipeline_layout, nullptr);
    if (m_spin_descriptor_set) FreePersistentDescriptorSet(m_spin_descriptor_set);
    if (m_spin_descriptor_set_layout) vkDestroyDescriptorSetLayout(m_device, m_spin_descriptor_set_layout, nullptr);
    m_spin_pipeline = VK_NULL_HANDLE;
    m_spin_pipeline_layout = VK_NULL_HANDLE;
    m_spin_descriptor_set = VK_NULL_HANDLE;
    m_spin_descriptor_set_layout = VK_NULL_HANDLE;
    for (SpinSlot& slot : m_spin_slots) {
        if (slot.semaphore) vkDestroySemaphore(m_device, slot.semaphore, nullptr);
        if (slot.fence) vkDestroyFence(m_device, slot.fence, nullptr);
        // Freeing the command buffer needs a live pool, so the pool goes last.
        if (slot.command_buffer) vkFreeCommandBuffers(m_device, slot.command_pool, 1, &slot.command_buffer);
        if (slot.command_pool) vkDestroyCommandPool(m_device, slot.command_pool, nullptr);
        slot = SpinSlot();
    }
}

// Records and submits one job into the given slot. The slot's previous job must be finished,
// because its fence, command pool and queries are all reset here; PrepareSpinForSubmission waits
// for that whenever it returns a nonzero cycle count. On a separate queue the slot's semaphore
// also needs a signal from the graphics submission, or the job would not start. Recording errors
// are logged and the work goes on; a failed submit returns false.
bool GSDeviceVK::SubmitSpinCommand(u32 index, u32 cycles) {
    using Vulkan::LogVulkanResult;
    SpinSlot& slot = m_spin_slots[index];
    VkResult res;
    if ((res = vkResetFences(m_device, 1, &slot.fence)) != VK_SUCCESS)
        LogVulkanResult("SubmitSpinCommand", res, "vkResetFences failed: ");
    if ((res = vkResetCommandPool(m_device, slot.command_pool, 0)) != VK_SUCCESS)
        LogVulkanResult("SubmitSpinCommand", res, "vkResetCommandPool failed: ");
    const VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                         VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    const VkCommandBuffer cmd = slot.command_buffer;
    if ((res = vkBeginCommandBuffer(cmd, &bi)) != VK_SUCCESS)
        LogVulkanResult("SubmitSpinCommand", res, "vkBeginCommandBuffer failed: ");

    // The first job clears the buffer, so that the shader's index chain starts at 0. The barrier
    // then makes the fill visible to the shader's reads; both queue families are the same, so
    // ownership does not move.
    if (!m_spin_buffer_initialised) {
        vkCmdFillBuffer(cmd, m_spin_buffer, 0, VK_WHOLE_SIZE, 0);
        VkBufferMemoryBarrier2 bmb = {};
        bmb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2;
        bmb.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        bmb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        bmb.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        bmb.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
        bmb.srcQueueFamilyIndex = m_spin_queue_family_index;
        bmb.dstQueueFamilyIndex = m_spin_queue_family_index;
        bmb.buffer = m_spin_buffer;
        bmb.size = VK_WHOLE_SIZE;
        VkDependencyInfo dep = {};
        dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dep.bufferMemoryBarrierCount = 1;
        dep.pBufferMemoryBarriers = &bmb;
        vkCmdPipelineBarrier2KHR(cmd, &dep);
        m_spin_buffer_initialised = true;
    }
    if (m_spin_on_graphics_queue) {
        // On the graphics queue no semaphore links the job to the frame: all earlier work goes first.
        VkMemoryBarrier2 mb = {};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
        // The access masks stay zero: this orders execution and makes no data visible. The shader
        // touches no memory but the spin buffer.
        mb.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        mb.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        VkDependencyInfo dep = {};
        dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dep.memoryBarrierCount = 1;
        dep.pMemoryBarriers = &mb;
        vkCmdPipelineBarrier2KHR(cmd, &dep);
    }
    // Each slot owns two queries, begin and end, starting at 6: slot 0 has 6 and 7, slot 1 has 8
    // and 9. A query has to be reset before it is written again. SpinCommandCompleted reads the
    // pair with the same formula, so the two places must change together.
    vkCmdResetQueryPool(cmd, m_timestamp_query_pool, 6 + 2 * index, 2);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, 6 + 2 * index);
    vkCmdPushConstants(cmd, m_spin_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(u32), &cycles);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline_layout, 0, 1, &m_spin_descriptor_set,
                            0, nullptr);
    vkCmdDispatch(cmd, 1, 1, 1);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, m_timestamp_query_pool, 7 + 2 * index);
    if ((res = vkEndCommandBuffer(cmd)) != VK_SUCCESS)
        LogVulkanResult("SubmitSpinCommand", res, "vkEndCommandBuffer failed: ");

    VkSubmitInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    if (!m_spin_on_graphics_queue) {
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &slot.semaphore;
        si.pWaitDstStageMask = &wait_stage;
    }
    res = vkQueueSubmit(m_spin_queue, 1, &si, slot.fence);
    if (res != VK_SUCCESS) {
        // A job that never reached the queue signals nothing: waiting for its fence would block the
        // GS thread for good.
        LogVulkanResult("SubmitSpinCommand", res, "vkQueueSubmit failed: ");
        m_device_lost = true;
        return false;
    }
    // The cycle count is kept for SpinCommandCompleted, which reports it with the measured time.
    // The slot counts as in flight from here on, when the fence is sure to have work that signals
    // it.
    slot.cycles = cycles;
    slot.in_flight = true;
    return true;
}

// Turns a finished job into a sample for the predictor. The fence must have signalled before the
// call, because the query read does not wait. The slot is released first, so a failed read loses
// one sample and nothing else.
void GSDeviceVK::SpinCommandCompleted(u32 index) {
    SpinSlot& slot = m_spin_slots[index];
    slot.in_flight = false;
    u64 ts[2] = {};
    const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, 6 + 2 * index, 2, sizeof(ts), ts,
                                               sizeof(u64), VK_QUERY_RESULT_64_BIT);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("SpinCommandCompleted", res, "vkGetQueryPoolResults failed: ");
        return;
    }
    // Calibrated stamps land on the host clock's time line. Without calibration the offset is 0
    // and the values can be compared with other GPU stamps but not with CPU time.
    const double offset = HasCalibratedTimestamps() ? m_spin_timestamp_offset : 0.0;
    const double begin = static_cast<double>(ts[0]) * m_spin_timestamp_scale + offset;
    const double end = static_cast<double>(ts[1]) * m_spin_timestamp_scale + offset;
    // Going through u64 keeps the low 32 bits, while a direct cast from an out-of-range double to
    // u32 would be undefined. A time of 5000000000 ns becomes 705032704. The value wraps about
    // every 4.3 seconds, and an unsigned difference stays right across one wrap.
    m_spin_predictor.SpinCompleted(slot.cycles, static_cast<u32>(static_cast<u64>(begin)),
                                   static_cast<u32>(static_cast<u64>(end)));
}

void GSDeviceVK::WaitForSpinCompletion(u32 index) {
    SpinSlot& slot = m_spin_slots[index];
    if (!slot.in_flight) return;
    // The wait has no timeout. If it fails, the device is marked lost and the slot is released, so
    // that a later call returns at once instead of waiting on the same fence.
    const VkResult res = vkWaitForFences(m_device, 1, &slot.fence, VK_TRUE, UINT64_MAX);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("WaitForSpinCompletion", res, "vkWaitForFences failed: ");
        m_device_lost = true;
        slot.in_flight = false;
        return;
    }
    // The timestamps are read now, before the next job in this slot resets its queries.
    SpinCommandCompleted(index);
}

// Returns the cycle count for the job that goes with command buffer index, or 0 for no job. A
// spin_id of -1 marks a submission the predictor was not told about. The render pass count, raised
// by BeginClearRenderPass, is reset on both paths because it covers one submission.
u32 GSDeviceVK::PrepareSpinForSubmission(u32 index) {
    CommandSlot& s = m_frame_resources[index];
    if (m_spin_frames_left == 0 || !m_spin_pipeline) {
        s.spin_id = -1;
        m_render_passes_since_submit = 0;
        return 0;
    }
    // What has finished meanwhile is measured before the predictor is asked.
    ScanForCommandBufferCompletion();
    const auto [id, recommended] = m_spin_predictor.DrawSubmitted(m_render_passes_since_submit);
    const u32 cycles =
        SpinCyclesForRecommendation(recommended, m_spin_predictor.GetCyclesPerNs(), HasCalibratedTimestamps());
    s.spin_id = static_cast<s32>(id);
    m_render_passes_since_submit = 0;
    // The slot's old job has to be over just when a new one will replace it. With 0 cycles it may
    // run on, and the GS thread does not block.
    if (cycles != 0) WaitForSpinCompletion(index);
    return cycles;
}

void GSDeviceVK::ScanForCommandBufferCompletion() {
    // Starts at the slot after the current one, which is the oldest in the ring: with three
    // buffers and current = 1 the order is 2, 0. Slots already counted are skipped. The first
    // unsignalled fence ends the loop, so m_completed_fence_counter does not move past work that
    // is still running.
    for (u32 i = (m_current_frame + 1) % NUM_COMMAND_BUFFERS; i != m_current_frame; i = (i + 1) % NUM_COMMAND_BUFFERS) {
        CommandSlot& slot = m_frame_resources[i];
        if (slot.fence_counter <= m_completed_fence_counter) continue;
        if (vkGetFenceStatus(m_device, slot.fence) != VK_SUCCESS) break;
        CommandBufferCompleted(i);
        m_completed_fence_counter = slot.fence_counter;
    }
    // Spin jobs have their own fences, so they are checked apart from the ring, the current slot
    // included.
    for (u32 i = 0; i < NUM_COMMAND_BUFFERS; i++) {
        if (m_spin_slots[i].in_flight && vkGetFenceStatus(m_device, m_spin_slots[i].fence) == VK_SUCCESS)
            SpinCommandCompleted(i);
    }
}

void GSDeviceVK::CalibrateSpinTimestamp() {
    if (!HasCalibratedTimestamps() || !vkGetCalibratedTimestampsEXT) return;
    const VkTimeDomainEXT host =
        m_calibrated_time_domain == 2 ? VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT : VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
    const VkCalibratedTimestampInfoEXT infos[2] = {
        {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_DEVICE_EXT},
        {VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, host},
    };
    // A pair read far apart (the thread was preempted between the two reads) gives a poor offset:
    // a few more tries usually find a close one.
    constexpr u64 kMaxDeviation = 99999;
    u64 timestamps[2] = {};
    u64 deviation = 0;
    // At most four tries, stopping at the first pair no more than 99999 ns apart. If all are
    // worse, the last pair is used with a warning. An error returns early and keeps the previous
    // offset.
    for (int attempt = 0; attempt < 4; attempt++) {
        const VkResult res = vkGetCalibratedTimestampsEXT(m_device, 2, infos, timestamps, &deviation);
        if (res != VK_SUCCESS) {
            Vulkan::LogVulkanResult("CalibrateSpinTimestamp", res, "vkGetCalibratedTimestampsEXT failed: ");
            return;
        }
        if (deviation <= kMaxDeviation) break;
    }
    if (deviation > kMaxDeviation)
        Vulkan::LogWarning("vkGetCalibratedTimestampsEXT returned high max deviation of %lluus",
                           static_cast<unsigned long long>(deviation / 1000));
    // The offset maps scaled device ticks onto the host clock. With a scale of 10, device 2000 and
    // host 50000 give 30000; a later stamp of 2100 then becomes 21000 + 30000 = 51000.
    m_spin_timestamp_offset =
        static_cast<double>(timestamps[1]) - static_cast<double>(timestamps[0]) * m_spin_timestamp_scale;
}

// Reads the same clock that CalibrateSpinTimestamp pairs with the device, in nanoseconds. If the
// two choices differed, CPU and GPU times would no longer share a time line.
u64 GSDeviceVK::GetCPUTimestamp() const {
    timespec ts = {};
    clock_gettime(m_calibrated_time_domain == 2 ? CLOCK_MONOTONIC_RAW : CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}
