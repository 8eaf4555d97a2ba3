// The readback predictor on its own: frame similarity, the spin a submission is recommended, and the
// clamp the device applies to it.
#include "GS/Renderers/Vulkan/ReadbackSpinManager.h"

#include <gtest/gtest.h>

namespace {

using Event = ReadbackSpinManager::Event;
Event D(s64 size) { return {size, 0, 0}; }
const Event R = {-1, 0, 0};

}  // namespace

TEST(ReadbackSpin, Similarity) {
    const struct {
        const char* name;
        std::vector<Event> a, b;
        int score;
    } cases[] = {
        // n draws, k readbacks, identical: 0x10010 + k * 0x1000 + n * 0x100 + 0x1000.
        {"identical", {D(4), R, D(8), D(2), R}, {D(4), R, D(8), D(2), R}, 0x10010 + 2 * 0x1000 + 3 * 0x100 + 0x1000},
        {"both empty", {}, {}, 0x10010 + 0x1000},
        {"sizes within a factor two", {D(4), D(8)}, {D(5), D(20)}, 0x10010 + 0x10 + 0x1000},
        {"sizes within a factor two, halved downwards", {D(4)}, {D(9)}, 0x10010 + 0x10 + 0x1000},
        {"sizes far apart", {D(4)}, {D(10)}, 0x10010 + 0x1000},
        // A readback met in a alone moves on in b, so the draws after it are never paired.
        {"a readback only in a", {R, D(4)}, {D(4), D(4)}, 0x10},
        {"lengths differ", {D(4), D(4), D(4)}, {D(4)}, 0x10010 - 2 + 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Similarity(c.a, c.b), c.score);
    }
}

TEST(ReadbackSpin, CyclesForARecommendation) {
    const struct {
        u32 recommended;
        double rate;
        bool calibrated;
        u32 cycles;
    } cases[] = {
        // r = 0.001: margin 400, minimum 200.
        {600, 0.001, false, 0},
        {601, 0.001, false, 201},
        // Calibrated timestamps halve the margin.
        {400, 0.001, true, 0},
        {401, 0.001, true, 201},
        // The ceiling: 16 ms worth, but never below 1024 cycles.
        {100000, 0.001, false, 16000},
        {100000, 0.00005, false, 1024},
        {1u << 30, 1.0, false, 16000000},
        {0, 0.0, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpinCyclesForRecommendation(c.recommended, c.rate, c.calibrated), c.cycles)
            << c.recommended << " at " << c.rate;
}

TEST(ReadbackSpin, ProbeUntilTheFirstSpinIsMeasured) {
    ReadbackSpinManager m;
    EXPECT_EQ(m.DrawSubmitted(3).second, 128u);
    m.NextFrame();
    EXPECT_EQ(m.DrawSubmitted(3).second, 128u);
    m.SpinCompleted(2000, 100, 1100);
    EXPECT_DOUBLE_EQ(m.GetCyclesPerNs(), 2.0);
    // Later measurements fade the earlier ones by 15/16.
    m.SpinCompleted(1000, 0, 1000);
    EXPECT_DOUBLE_EQ(m.GetCyclesPerNs(), (2000 * 0.9375 + 1000) / (1000 * 0.9375 + 1000));
}

// A frame measured once predicts the next: the gap between two of its submissions, less an eighth of
// the first one's length, is spun at the measured rate; a submission of another size spins nothing.
TEST(ReadbackSpin, PredictsTheGapOfTheModelFrame) {
    const struct {
        const char* name;
        u64 size;
        u32 cycles;
    } cases[] = {
        {"same size", 10, 2875},
        {"half the size", 5, 2875},
        {"a quarter of the size", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadbackSpinManager m;
        m.SpinCompleted(1000, 0, 1000);  // one cycle per nanosecond
        const u32 a = m.DrawSubmitted(10).first;
        const u32 b = m.DrawSubmitted(10).first;
        m.DrawCompleted(a, 1000, 2000);
        m.DrawCompleted(b, 5000, 6000);
        m.NextFrame();
        ASSERT_EQ(m.GetModelFrame(), 0u);
        const auto [id, cycles] = m.DrawSubmitted(c.size);
        EXPECT_EQ(id, 1u << 28);
        EXPECT_EQ(cycles, c.cycles);
        EXPECT_EQ(m.GetModelPosition(), 1u);
    }
}

TEST(ReadbackSpin, ReadbacksResynchroniseTheModel) {
    ReadbackSpinManager m;
    m.DrawSubmitted(1);
    m.DrawSubmitted(1);
    m.ReadbackRequested();
    m.DrawSubmitted(1);
    m.NextFrame();
    ASSERT_EQ(m.GetModelFrame(), 0u);
    ASSERT_EQ(m.GetModelPosition(), 0u);
    // Past the two draws and the readback of the model frame.
    m.ReadbackRequested();
    EXPECT_EQ(m.GetModelPosition(), 3u);
    // Past the last draw, and nothing more to skip.
    m.ReadbackRequested();
    EXPECT_EQ(m.GetModelPosition(), 4u);
}

TEST(ReadbackSpin, CompletionsOfUnknownEventsAreIgnored) {
    ReadbackSpinManager m;
    const u32 id = m.DrawSubmitted(1).first;
    m.DrawCompleted(3u << 28, 1, 2);    // frame field 3: invalid
    m.DrawCompleted(id + 5, 1, 2);      // past the frame's events
    EXPECT_FALSE(m.GetFrame(0)[0].IsCompleted());
    m.DrawCompleted(id, 1, 2);
    EXPECT_TRUE(m.GetFrame(0)[0].IsCompleted());
}

// ---- the spin job on lavapipe ----

#include "draw_kit.h"

namespace {

// Arms the spin as a game's readback does: a download whose flush waits for the GPU.
void ReadBack(GSDeviceVK* d) {
    std::unique_ptr<GSTexture> t(d->CreateSurface(TextureUsage::RenderTarget, 4, 4, 1, GSTexture::Format::Color));
    d->ClearRenderTarget(t.get(), 0);
    auto dl = d->CreateDownloadTexture(4, 4, GSTexture::Format::Color);
    dl->CopyFromTexture(t->GetRect(), t.get(), t->GetRect(), 0, false);
    dl->Flush();
}

u32 s_submits_until_failure = 0;
PFN_vkQueueSubmit s_real_submit = nullptr;
VkResult VKAPI_CALL FailSecondSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* si, VkFence f) {
    if (s_submits_until_failure-- == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return s_real_submit(q, n, si, f);
}

vktest::DeviceOptions SpinOptions() {
    vktest::DeviceOptions o;
    o.device.spin_gpu_during_readbacks = true;
    return o;
}

}  // namespace

TEST(VkSpin, ProbeSpinMeasuresTheRate) {
    vktest::LogCapture log;
    vktest::ScopedDevice dev(SpinOptions());
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    ASSERT_TRUE(d->IsSpinCapable());
    ASSERT_TRUE(d->HasSpinPipeline());
    ReadBack(d);
    EXPECT_EQ(d->GetSpinFramesLeft(), 30u);
    const u32 slot = d->GetCurrentSlot();
    GSDeviceVKTestAccess::Execute(d, true);
    ASSERT_TRUE(d->IsSpinInFlight(slot)) << "the first armed submission sends a probe spin";
    d->WaitForSpinCompletion(slot);
    EXPECT_FALSE(d->IsSpinInFlight(slot));
    EXPECT_GT(d->GetSpinPredictor().GetCyclesPerNs(), 0.0);
}

// A spin job the queue refused never signals its fence: the slot must not count as in flight, or
// the next wait for it blocks the GS thread for good.
TEST(VkSpin, RefusedSpinSubmissionLeavesTheSlotIdle) {
    vktest::LogCapture log;
    vktest::ScopedDevice dev(SpinOptions());
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    ReadBack(d);
    const u32 slot = d->GetCurrentSlot();
    s_real_submit = vkQueueSubmit;
    s_submits_until_failure = 1;  // the slot's own submission passes, the spin job fails
    vkQueueSubmit = FailSecondSubmit;
    GSDeviceVKTestAccess::Execute(d, false);
    vkQueueSubmit = s_real_submit;
    EXPECT_FALSE(d->IsSpinInFlight(slot));
    EXPECT_TRUE(d->IsDeviceLost());
    EXPECT_TRUE(log.Has("vkQueueSubmit failed")) << log.All();
    d->WaitForSpinCompletion(slot);  // returns at once
}
