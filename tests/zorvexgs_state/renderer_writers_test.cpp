// Screenshot writers run on threads of their own: each takes its job, saves, reports and leaves the
// queue; the joiner takes whatever is still queued. Run under the thread sanitizer.
#include "tests/zorvexgs_state/renderer_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex g_mutex;
std::set<std::string> g_paths;
std::atomic<int> g_saves{0};

bool Save(const std::string& path, u32 w, u32 h, const std::vector<u32>& px, u32) {
    if (px.size() != size_t{w} * h)
        return false;
    {
        std::lock_guard lock(g_mutex);
        g_paths.insert(path);
    }
    g_saves++;
    return (g_saves & 1) != 0;  // every other save reports a failure
}

TEST(RendererWriters, FiftyScreenshotsAreAllWrittenAndJoined) {
    rendkit::Stage<> st;
    GSSetScreenshotSaverForTesting(Save);
    st.device->SetCurrentPicture(32, 16, 0xFF00FF00);
    st.device->keepCurrent = true;
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
    g_saves = 0;
    g_paths.clear();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 50; i++) {
        st.renderer->QueueSnapshot("/tmp/zv_writer_" + std::to_string(i) + ".png", 0);
        st.renderer->VSync(0, true, false);
        if (i == 25)
            GSJoinSnapshotThreads();  // some have removed themselves, the rest are joined here
    }
    GSJoinSnapshotThreads();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_saves.load(), 50);
    std::lock_guard lock(g_mutex);
    EXPECT_EQ(g_paths.size(), 50u);
    EXPECT_EQ(g_paths.count("/tmp/zv_writer_49.png"), 1u);
}

// Runs the join on a thread of its own; false when it has not returned by the deadline, which only a
// join that never returns misses (the thread is then left behind, blocked).
bool JoinReturns() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([done] {
        GSJoinSnapshotThreads();
        done->set_value();
    }).detach();
    return returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// Nothing queued, never or any more: the join returns at once instead of waiting for a writer.
TEST(RendererWriters, JoiningWithNothingQueuedReturns) {
    EXPECT_TRUE(JoinReturns()) << "with nothing ever queued";
    rendkit::Stage<> st;
    GSSetScreenshotSaverForTesting(Save);
    st.device->SetCurrentPicture(32, 16, 0xFF00FF00);
    st.device->keepCurrent = true;
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
    g_saves = 0;
    testing::internal::CaptureStderr();
    st.renderer->QueueSnapshot("/tmp/zv_writer_join.png", 0);
    st.renderer->VSync(0, true, false);
    EXPECT_TRUE(JoinReturns()) << "with one writer queued";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_saves.load(), 1);
    EXPECT_TRUE(JoinReturns()) << "after the queue was emptied";
}

}  // namespace
