// Screenshot writers run on threads of their own: each takes its job, saves, reports and leaves the
// queue; the joiner takes whatever is still queued. Run under the thread sanitizer.
#include "tests/zorvexgs_state/renderer_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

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

// A picture on circuit 1 for every vsync, and screenshots going to Save.
void ShowPictureToTheSaver(rendkit::Stage<>& st) {
    GSSetScreenshotSaverForTesting(Save);
    st.device->SetCurrentPicture(32, 16, 0xFF00FF00);
    st.device->keepCurrent = true;
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
}

TEST(RendererWriters, FiftyScreenshotsAreAllWrittenAndJoined) {
    rendkit::Stage<> st;
    ShowPictureToTheSaver(st);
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

// Nothing queued, never or any more: the join returns at once instead of waiting for a writer (a
// join that waits for good ends this test at the suite's time limit).
TEST(RendererWriters, JoiningWithNothingQueuedReturns) {
    GSJoinSnapshotThreads();  // nothing ever queued
    rendkit::Stage<> st;
    ShowPictureToTheSaver(st);
    g_saves = 0;
    testing::internal::CaptureStderr();
    st.renderer->QueueSnapshot("/tmp/zv_writer_join.png", 0);
    st.renderer->VSync(0, true, false);
    GSJoinSnapshotThreads();  // one writer queued
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_saves.load(), 1);
    GSJoinSnapshotThreads();  // the queue emptied
}

}  // namespace
