// Command slots, fence counters and deferred destruction on lavapipe, and what a lost device or an
// exhausted heap does. Failures are injected by replacing entry points of the loaded table.
#include "vk_kit.h"

#include "GS/Renderers/Vulkan/GSTextureVK.h"

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {
u32 s_submits = 0;
VkResult VKAPI_CALL LostSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    s_submits++;
    return VK_ERROR_DEVICE_LOST;
}
VkResult VKAPI_CALL LostWait(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) { return VK_ERROR_DEVICE_LOST; }
VkResult VKAPI_CALL NoDeviceMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                   VkDeviceMemory*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
}  // namespace

TEST(VkCommands, FourthActivationWaitsForTheFirstSlot) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();

    // Whatever Create left in flight is done first, so the counts below start from a known ring.
    GSDeviceVKTestAccess::Execute(d, true);
    std::vector<std::pair<u32, u64>> retired;  // (slot deferred in, completed counter when run)
    u32 runs[3] = {};
    const u32 first = d->GetCurrentSlot();
    for (int i = 0; i < 3; i++) {
        const u32 slot = d->GetCurrentSlot();
        const u64 counter = d->GetCurrentFenceCounter();
        GSDeviceVKTestAccess::PushCleanup(d, [&, slot, counter]() {
            runs[slot]++;
            retired.emplace_back(slot, counter);
        });
        GSDeviceVKTestAccess::Execute(d, false);
        // Nothing retires while the ring still has unused slots ahead.
        if (i < 2) {
            EXPECT_TRUE(retired.empty()) << i;
        }
    }
    // The third execution moved back onto the first slot: its activation waited for it and ran its
    // queue, and only its queue.
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].first, first);
    EXPECT_GE(d->GetCompletedFenceCounter(), retired[0].second);

    d->WaitForFenceCounter(d->GetCurrentFenceCounter() - 1);
    EXPECT_EQ(retired.size(), 3u);
    for (u32 s = 0; s < 3; s++) EXPECT_EQ(runs[s], 1u) << s;
    // Oldest first.
    for (size_t i = 1; i < retired.size(); i++) EXPECT_LT(retired[i - 1].second, retired[i].second);
}

// Once a submission or a fence wait reports the device lost, nothing submits and nothing waits.
TEST(VkCommands, LostDeviceNeverBlocks) {
    const struct {
        const char* name;
        bool lose_submit;
    } cases[] = {{"submit", true}, {"fence wait", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScopedDevice dev;
        ASSERT_TRUE(dev.Created()) << log.All();
        GSDeviceVK* d = dev.get();
        const PFN_vkQueueSubmit real_submit = vkQueueSubmit;
        const PFN_vkWaitForFences real_wait = vkWaitForFences;
        s_submits = 0;
        if (c.lose_submit)
            vkQueueSubmit = LostSubmit;
        else
            vkWaitForFences = LostWait;

        const u64 pending = d->GetCurrentFenceCounter();
        GSDeviceVKTestAccess::Execute(d, true);
        EXPECT_TRUE(d->IsDeviceLost());
        EXPECT_TRUE(log.Has(c.lose_submit ? "vkQueueSubmit failed: " : "vkWaitForFences failed: ")) << log.All();
        const u32 submits = s_submits;
        for (int i = 0; i < 4; i++) GSDeviceVKTestAccess::Execute(d, true);
        d->ExecuteCommandBufferForReadback();
        d->WaitForFenceCounter(pending);
        d->WaitForFenceCounter(d->GetCurrentFenceCounter());
        d->ClearSamplerCache();
        EXPECT_EQ(s_submits, submits);

        vkQueueSubmit = real_submit;
        vkWaitForFences = real_wait;
    }
}

// Memory the heap cannot give fails the one allocation, with its log line, and leaves the rest. The
// sizes need memory objects of their own (small ones come from blocks the device already holds); a
// full-size target asks for its own memory first and falls back to the shared blocks.
TEST(VkCommands, OutOfDeviceMemory) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    const PFN_vkAllocateMemory real = vkAllocateMemory;
    vkAllocateMemory = NoDeviceMemory;
    EXPECT_EQ(GSTextureVK::Create(GSTextureVK::RenderTarget, VK_FORMAT_R8G8B8A8_UNORM, 4096, 1024, 1), nullptr);
    EXPECT_TRUE(log.Has("Failed to allocate device memory for 4096x1024 texture")) << log.All();
    VKStreamBuffer ring;
    EXPECT_FALSE(ring.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 16 * 1024 * 1024));
    EXPECT_FALSE(ring.IsValid());
    EXPECT_TRUE(log.Has("(Create) vkCreateBuffer failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)")) << log.All();
    {
        // Held in the shared block the placeholder texture lives in: no new memory object needed.
        const auto target = GSTextureVK::Create(GSTextureVK::RenderTarget, VK_FORMAT_R8G8B8A8_UNORM, 640, 448, 1);
        EXPECT_NE(target, nullptr);
    }
    vkAllocateMemory = real;
    EXPECT_TRUE(ring.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 16 * 1024 * 1024));
}

TEST(VkCommands, GPUTimingFollowsSupport) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_EQ(dev->SetGPUTimingEnabled(true), dev->IsGPUTimingSupported());
    GSDeviceVKTestAccess::Execute(dev.get(), true);
    GSDeviceVKTestAccess::Execute(dev.get(), true);
    EXPECT_GE(dev->GetAndResetAccumulatedGPUTime(), 0.0f);
    EXPECT_EQ(dev->GetAndResetAccumulatedGPUTime(), 0.0f);
    EXPECT_TRUE(dev->SetGPUTimingEnabled(false));
}

// A barrier with a blit source stage is recorded as one legacy barrier from the transfer stage.
TEST(VkCommands, Synchronization2StandInMapsStages) {
    static std::vector<std::pair<VkPipelineStageFlags, VkPipelineStageFlags>> recorded;
    recorded.clear();
    const PFN_vkCmdPipelineBarrier saved = vkCmdPipelineBarrier;
    vkCmdPipelineBarrier = [](VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags,
                              uint32_t, const VkMemoryBarrier*, uint32_t, const VkBufferMemoryBarrier*, uint32_t n,
                              const VkImageMemoryBarrier*) {
        if (n == 1) recorded.emplace_back(src, dst);
    };
    VkImageMemoryBarrier2 b = {};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
    VkDependencyInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    info.imageMemoryBarrierCount = 1;
    info.pImageMemoryBarriers = &b;
    ReplaceVK::CmdPipelineBarrier2(VK_NULL_HANDLE, &info);
    vkCmdPipelineBarrier = saved;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(recorded[0].second, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
}

namespace {
u32 s_fence_waits = 0;
PFN_vkWaitForFences s_real_wait = nullptr;
VkResult VKAPI_CALL CountedWait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t) {
    s_fence_waits++;
    return s_real_wait(d, n, f, all, t);
}
u32 s_not_ready_answers = 0;
PFN_vkGetFenceStatus s_real_status = nullptr;
VkResult VKAPI_CALL FirstNotReady(VkDevice d, VkFence f) {
    if (s_not_ready_answers > 0) {
        s_not_ready_answers--;
        return VK_NOT_READY;
    }
    return s_real_status(d, f);
}
}  // namespace

// The scan before a spinning submission retires what the GPU has finished, oldest first and without
// waiting; a slot not yet done stops it, so a later one never retires before an earlier one.
TEST(VkCommands, ScanRetiresFinishedSlotsWithoutWaiting) {
    const struct {
        const char* name;
        u32 not_ready;  // the first answers of the fence status that say "not yet"
        size_t retired;
    } cases[] = {{"both done", 0, 2}, {"the older one not yet", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScopedDevice dev;
        ASSERT_TRUE(dev.Created()) << log.All();
        GSDeviceVK* d = dev.get();
        GSDeviceVKTestAccess::Execute(d, true);
        std::vector<u64> retired;
        u64 counters[2] = {};
        for (u64& counter : counters) {
            counter = d->GetCurrentFenceCounter();
            GSDeviceVKTestAccess::PushCleanup(d, [&retired, counter]() { retired.push_back(counter); });
            GSDeviceVKTestAccess::Execute(d, false);
        }
        d->WaitForGPUIdle();
        s_fence_waits = 0;
        s_real_wait = vkWaitForFences;
        vkWaitForFences = CountedWait;
        s_not_ready_answers = c.not_ready;
        s_real_status = vkGetFenceStatus;
        vkGetFenceStatus = FirstNotReady;
        d->ScanForCommandBufferCompletion();
        vkGetFenceStatus = s_real_status;
        vkWaitForFences = s_real_wait;
        EXPECT_EQ(s_fence_waits, 0u);
        ASSERT_EQ(retired.size(), c.retired);
        if (c.retired == 2) {
            EXPECT_EQ(retired[0], counters[0]);
            EXPECT_EQ(retired[1], counters[1]);
            EXPECT_EQ(d->GetCompletedFenceCounter(), counters[1]);
        }
        // Each queue runs once: a second scan finds nothing more to retire.
        d->ScanForCommandBufferCompletion();
        EXPECT_EQ(retired.size(), 2u);
    }
}
