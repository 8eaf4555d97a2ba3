// Calibrated timestamps for the readback spin: the offset between the GPU's clock and the CPU's, the
// submissions timed in the CPU's clock, and a device without them (the stand-in loader takes the
// device's own time domain out of the calibrateable ones).
#include "vk_kit.h"

using vktest::CalibrationScript;
using vktest::DeviceOptions;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

DeviceOptions SpinOptions() {
    DeviceOptions o;
    o.device.spin_gpu_during_readbacks = true;
    return o;
}

struct StandInLoader {
    explicit StandInLoader(const char* mask) {
        ::setenv("ZV_STANDIN_MASK", mask, 1);
        Vulkan::SetLoaderFileNamesForTest(std::string(ZV_STANDIN_DIR) + "/masked_features/libvulkan.so.1",
                                          std::string(ZV_STANDIN_DIR) + "/none/libvulkan.so");
    }
    ~StandInLoader() {
        Vulkan::SetLoaderFileNamesForTest("", "");
        ::unsetenv("ZV_STANDIN_MASK");
    }
};

}  // namespace

// The device's clock against the host's monotonic clock: the first pair read close together sets the
// offset; after four wide ones the last is taken with a warning; a failed read keeps the old offset.
TEST(VkCalibration, OffsetFromTheFirstCloseReading) {
    using A = CalibrationScript::Answer;
    const struct {
        const char* name;
        std::deque<A> answers;
        u32 calls;
        bool changes;
        u64 device, host;
        const char* line;  // null: neither the deviation warning nor the failure
    } cases[] = {
        {"close at once", {{VK_SUCCESS, 1000, 5000000, 5000}}, 1, true, 1000, 5000000, nullptr},
        {"close at the limit on the third try",
         {{VK_SUCCESS, 1, 1000000, 200000}, {VK_SUCCESS, 2, 2000000, 100000}, {VK_SUCCESS, 3, 3000000, 99999}},
         3, true, 3, 3000000, nullptr},
        {"never close",
         {{VK_SUCCESS, 1, 1000000, 200000},
          {VK_SUCCESS, 2, 2000000, 200000},
          {VK_SUCCESS, 3, 3000000, 200000},
          {VK_SUCCESS, 4, 4000000, 200999}},
         4, true, 4, 4000000, "vkGetCalibratedTimestampsEXT returned high max deviation of 200us"},
        {"failed read", {{VK_ERROR_OUT_OF_HOST_MEMORY, 0, 0, 0}}, 1, false, 0, 0,
         "vkGetCalibratedTimestampsEXT failed: "},
    };
    LogCapture bring_up;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << bring_up.All();
    ASSERT_TRUE(dev->HasCalibratedTimestamps());
    GSDeviceVK* d = dev.get();
    const double scale = GSDeviceVKTestAccess::SpinScale(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const double before = GSDeviceVKTestAccess::SpinOffset(d);
        CalibrationScript script(c.answers);
        d->CalibrateSpinTimestamp();
        EXPECT_EQ(script.calls, c.calls);
        const std::vector<VkTimeDomainEXT> want = {VK_TIME_DOMAIN_DEVICE_EXT, VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT};
        EXPECT_EQ(script.domains, want);
        const double expected =
            c.changes ? static_cast<double>(c.host) - static_cast<double>(c.device) * scale : before;
        EXPECT_EQ(GSDeviceVKTestAccess::SpinOffset(d), expected);
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.All();
        } else {
            EXPECT_FALSE(log.Has("high max deviation")) << log.All();
            EXPECT_FALSE(log.Has("vkGetCalibratedTimestampsEXT failed")) << log.All();
        }
    }
}

// With calibrated timestamps a submission is timed from its submission to its GPU end in the CPU's
// clock: both lie between a CPU reading before the submission and one after the wait for it.
TEST(VkCalibration, SubmissionIsTimedInTheCpuClock) {
    LogCapture log;
    ScopedDevice dev(SpinOptions());
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    ASSERT_TRUE(d->HasCalibratedTimestamps());
    vktest::ReadBack(d);
    // The slot open at the readback has no start timestamp; the next one is timed.
    GSDeviceVKTestAccess::Execute(d, false);
    const u32 slot = d->GetCurrentSlot();
    const u32 before = static_cast<u32>(d->GetCPUTimestamp());
    GSDeviceVKTestAccess::Execute(d, true);
    const u32 after = static_cast<u32>(d->GetCPUTimestamp());

    const s32 id = GSDeviceVKTestAccess::Slots(d)[slot].spin_id;
    ASSERT_GE(id, 0);
    const std::vector<ReadbackSpinManager::Event>& frame = d->GetSpinPredictor().GetFrame(static_cast<u32>(id) >> 28);
    const size_t pos = static_cast<u32>(id) & 0x0FFFFFFFu;
    ASSERT_LT(pos, frame.size());
    const ReadbackSpinManager::Event& e = frame[pos];
    ASSERT_TRUE(e.IsCompleted());
    EXPECT_EQ(e.begin, GSDeviceVKTestAccess::Slots(d)[slot].submit_time);
    // before <= begin <= end <= after, in the 32-bit clock the predictor keeps.
    const u32 total = after - before;
    const u32 a = e.begin - before, b = e.end - e.begin, c = after - e.end;
    EXPECT_LE(a, total);
    EXPECT_LE(b, total);
    EXPECT_LE(c, total);
    EXPECT_EQ(static_cast<u32>(a + b + c), total);
}

// A device whose calibrateable domains lack its own clock has no calibrated timestamps, though its
// host domain is known: it never calibrates, and the first readback that spins warns once on screen.
// Before, any known host domain counted as calibrated.
TEST(VkCalibration, WithoutTheDeviceDomainNothingIsCalibrated) {
    const char* kWarning =
        "[zorvex-gs] Spin GPU During Readbacks is enabled, but calibrated timestamps are unavailable.  This might be "
        "really slow.\n";
    const struct {
        const char* mask;
        bool calibrated;
        const char* line;
    } cases[] = {
        {"", true, "VK_EXT_calibrated_timestamps is supported"},
        {"timeDomainDevice", false, "VK_EXT_calibrated_timestamps is NOT supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        StandInLoader loader(c.mask);
        LogCapture log;
        ScopedDevice dev(SpinOptions());
        ASSERT_TRUE(dev.Created()) << log.All();
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        EXPECT_EQ(dev->HasCalibratedTimestamps(), c.calibrated);
        EXPECT_NE(dev->GetCalibratedTimeDomain(), 0u);  // the host clock is there either way

        CalibrationScript script;
        zvtest::FdCapture err(2, false);
        vktest::ReadBack(dev.get());
        vktest::ReadBack(dev.get());
        dev->CalibrateSpinTimestamp();
        const std::string text = err.take();
        size_t warnings = 0;
        for (size_t at = text.find(kWarning); at != std::string::npos; at = text.find(kWarning, at + 1)) warnings++;
        EXPECT_EQ(warnings, c.calibrated ? 0u : 1u) << text;
        EXPECT_EQ(script.calls, c.calibrated ? 1u : 0u);
    }
}
