// Reading the picture back, queueing a screenshot, the file names, and the writer threads that own
// each screenshot's job.
#include "tests/zorvexgs_state/renderer_kit.h"

#include "bridge/HostStubs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using rendkit::Stage;

constexpr u32 kColour = 0xFF336699;

// Size 0 x 0 asks for the output's own size. The first flag corrects the aspect, the second drops
// the border around the picture.
TEST(RendererSnapshot, ReadBackKeepsTheOutputSizeOrCorrectsItsAspect) {
    Stage<> st;
    st.device->SetCurrentPicture(1280, 896, 0, true);
    u32 w = 0, h = 0;
    std::vector<u32> px;
    ASSERT_TRUE(st.renderer->SaveSnapshotToMemory(0, 0, false, false, &w, &h, &px));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 896u);
    ASSERT_EQ(px.size(), size_t{1280} * 896);
    EXPECT_EQ(px[0], 0xFF000000u);
    // The test picture stores its row from bit 12 up and its column below that. Column 1279 fits
    // in 12 bits, so the two never mix, and an image read back upside down would show row 0 here
    // instead of 895.
    EXPECT_EQ(px[size_t{895} * 1280 + 1279], 0xFF000000u | (895u << 12) | 1279u) << "rows stay top first";

    // The correction keeps the width and changes the height: 1280 * 3 / 4 = 960 rows instead of
    // 896.
    GSConfig.AspectRatio = 1;
    EmuConfig.CurrentCustomAspectRatio = 0;
    ASSERT_TRUE(st.renderer->SaveSnapshotToMemory(0, 0, true, false, &w, &h, &px));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 960u);
}

TEST(RendererSnapshot, WindowSizedReadBackCentresThePictureInZeros) {
    Stage<> st;
    st.device->SetCurrentPicture(1280, 896, kColour);
    EmuConfig.CurrentAspectRatio = 1;
    u32 w = 0, h = 0;
    std::vector<u32> px;
    ASSERT_TRUE(st.renderer->SaveSnapshotToMemory(1920, 1080, false, false, &w, &h, &px));
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    // 4:3 in 16:9: 1440 x 1080 from column 240.
    size_t inside = 0, outside_wrong = 0, inside_wrong = 0;
    // Mismatches are counted instead of checked one by one, as a broken read-back could otherwise
    // print some two million failures. The picture's columns end at 240 + 1440 = 1680, and the
    // border must be zero in its alpha too.
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            const u32 v = px[size_t{y} * w + x];
            if (x >= 240 && x < 1680) {
                inside++;
                inside_wrong += v != kColour;
            } else {
                outside_wrong += v != 0;
            }
        }
    // Confirms that the loop really visited the whole picture area, without which zero mismatches
    // would prove little.
    EXPECT_EQ(inside, size_t{1440} * 1080);
    EXPECT_EQ(inside_wrong, 0u);
    EXPECT_EQ(outside_wrong, 0u);

    // The same request with the border dropped: the picture keeps its 1440 x 1080 size and the
    // returned width shrinks to match.
    ASSERT_TRUE(st.renderer->SaveSnapshotToMemory(1920, 1080, false, true, &w, &h, &px));
    EXPECT_EQ(w, 1440u);
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(px.size(), size_t{1440} * 1080);
}

TEST(RendererSnapshot, ReadBackFailsCleanly) {
    struct Row {
        const char* name;
        bool picture, fail_target, fail_download;
    };
    const Row rows[] = {{"no output", false, false, false},
                        {"no render target", true, true, false},
                        {"no download texture", true, false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Stage<> st;
        if (r.picture)
            st.device->SetCurrentPicture(64, 32, kColour);
        st.device->failCreates = r.fail_target ? 100 : 0;
        st.device->failDownloads = r.fail_download;
        // The outputs start with leftover values so that the checks below show a failed read-back
        // clearing them, not merely leaving them alone.
        u32 w = 7, h = 7;
        std::vector<u32> px(3, 1);
        EXPECT_FALSE(st.renderer->SaveSnapshotToMemory(0, 0, false, false, &w, &h, &px));
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
        EXPECT_TRUE(px.empty());
    }
}

TEST(RendererSnapshot, QueueTakesAPngPathOrMakesAName) {
    struct Row {
        const char* path;
        bool generated;
        const char* base;
    };
    // The extension is matched without regard to case and cut off, since the writer adds its own.
    // Another extension, or a bare ".png" with no name before it, falls back to a generated name.
    const Row rows[] = {{"shot.PNG", false, "shot"}, {"dir/a.png", false, "dir/a"}, {"shot.jpg", true, ""},
                        {".png", true, ""}, {"", true, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        Stage<> st;
        st.renderer->QueueSnapshot(r.path, 3);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the generated name begins with the snapshots folder.
        if (r.generated)
            EXPECT_EQ(st.renderer->m_snapshot_base.rfind(EmuFolders::Snapshots, 0), 0u) << st.renderer->m_snapshot_base;
        else
            EXPECT_EQ(st.renderer->m_snapshot_base, r.base);
        EXPECT_EQ(st.renderer->m_dump_frames, 3u);
        st.renderer->QueueSnapshot("other.png", 0);
        EXPECT_NE(st.renderer->m_snapshot_base, "other") << "a second request before the vsync is ignored";
        EXPECT_EQ(st.renderer->m_dump_frames, 3u);
    }
}

std::time_t FixedTime() { return 1700000000; }
// The library takes a plain function as its clock, so the time that the test moves has to live in
// a global.
std::time_t g_time = 0;
std::time_t SteppedTime() { return g_time; }

TEST(RendererSnapshot, NamesWithinOneSecondGetACounter) {
    rendkit::GlobalsGuard g;
    // The expected digits go through local time as well, so the test holds in any time zone.
    const std::time_t t = FixedTime();
    std::tm local{};
    localtime_r(&t, &local);
    // Fourteen digits and the terminator need 15 bytes.
    char text[16];
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    g_time = t;
    GSSetSnapshotTimeForTesting(SteppedTime);
    // Order matters here: declarators are evaluated left to right, so `a` is the first name of
    // that second and `c` the third.
    const std::string a = GSGetBaseFilename(), b = GSGetBaseFilename(), c = GSGetBaseFilename();
    // Whatever precedes the digits is taken from `a` itself, so the test needs no knowledge of the
    // folder or title. Comparing `a` with stem plus text then proves that the first name ends in
    // the bare time.
    const std::string stem = a.substr(0, a.size() - std::strlen(text));
    EXPECT_EQ(a, stem + text);
    EXPECT_EQ(b, stem + text + "_(2)");
    EXPECT_EQ(c, stem + text + "_(3)");
    EXPECT_FALSE(stem.empty());
    EXPECT_EQ(stem.back(), '_');
    g_time = t + 1;
    const std::string d = GSGetBaseFilename();
    EXPECT_EQ(d.find("_("), std::string::npos) << "a new second starts again without a counter";
    g_time = t + 1;
    EXPECT_EQ(GSGetBaseFilename(), d + "_(2)");
}

// Screenshots the writers were handed, by path.
std::mutex g_saved_mutex;
// Writers append under the mutex. The test reads the list without it, which is sound only after
// the writers have been joined.
std::vector<std::string> g_saved;
std::atomic<int> g_saves{0};
// A plain bool that writer threads read, so it is changed only while none is running: before the
// vsync that starts one and after the join.
bool g_save_result = true;
// Folds a job into one string, for example "/tmp/second.png 160x90 " followed by the first pixel
// in decimal, so a single comparison covers path, size and content.
bool RecordSave(const std::string& path, u32 w, u32 h, const std::vector<u32>& px, u32) {
    std::lock_guard lock(g_saved_mutex);
    g_saved.push_back(path + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string(px.empty() ? 0u : px[0]));
    g_saves++;
    return g_save_result;
}

TEST(RendererSnapshot, QueuedSnapshotIsWrittenByAWriterAndConsumedEvenWhenReadBackFails) {
    Stage<> st;
    {
        std::lock_guard lock(g_saved_mutex);
        g_saved.clear();
    }
    GSSetScreenshotSaverForTesting(RecordSave);
    GSConfig.SnapshotSizeMode = 1;  // internal resolution
    // Aspect 3 is 16:9, which the 160 x 90 picture below already has, so the correction leaves its
    // size unchanged.
    GSConfig.AspectRatio = 3;

    // Nothing to read (circuit 1 shows nothing): the message goes out, the snapshot is gone.
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
    st.renderer->QueueSnapshot("first.png", 0);
    testing::internal::CaptureStderr();
    st.renderer->VSync(0, true, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[zorvex-gs] Failed to render/download screenshot."), std::string::npos) << err;
    EXPECT_TRUE(st.renderer->m_snapshot_base.empty());

    // A picture: written as <base>.png on a writer thread, which reports its failure.
    st.device->SetCurrentPicture(160, 90, kColour);
    st.device->keepCurrent = true;
    st.renderer->QueueSnapshot("/tmp/second.png", 0);
    g_save_result = false;
    testing::internal::CaptureStderr();
    st.renderer->VSync(0, true, false);
    // The join comes before the capture ends because the failure message is printed by the writer
    // thread; without it the text could arrive too late.
    GSJoinSnapshotThreads();
    err = testing::internal::GetCapturedStderr();
    g_save_result = true;
    EXPECT_TRUE(st.renderer->m_snapshot_base.empty());
    // Just one entry: the first request failed before it reached the saver.
    ASSERT_EQ(g_saved.size(), 1u);
    EXPECT_EQ(g_saved[0], "/tmp/second.png 160x90 " + std::to_string(kColour));
    // The messages give only the file name, while the saver received the full path.
    EXPECT_NE(err.find("[zorvex-gs] Saving screenshot to 'second.png'."), std::string::npos) << err;
    EXPECT_NE(err.find("[zorvex-gs] Failed to save screenshot to 'second.png'."), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(RendererMetrics, StartMessageNamesTheDurationAndTheVsyncLogsWhenSavingStopped) {
    struct Row {
        u32 seconds;
        const char* line;
    };
    // Both 0 and the largest 32-bit value mean no set duration, so the message leaves out the
    // seconds.
    const Row rows[] = {{0, "[zorvex-gs] Started saving performance metrics\n"},
                        {0xFFFFFFFFu, "[zorvex-gs] Started saving performance metrics\n"},
                        {30, "[zorvex-gs] Started saving performance metrics (30 seconds)\n"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds);
        rendkit::Stage<> st;
        testing::internal::CaptureStderr();
        // The flag goes up at once, without waiting for a vsync; the stop is noticed only by the
        // next one.
        st.renderer->StartSavingMetrics(r.seconds);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
        EXPECT_TRUE(st.renderer->IsSavingMetrics());
        // The host's metrics store never keeps saving, so the next vsync logs what it saved.
        testing::internal::CaptureStderr();
        st.renderer->VSync(0, true, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[zorvex-gs] Logging saved performance metrics\n"), std::string::npos) << err;
        EXPECT_FALSE(st.renderer->IsSavingMetrics());
    }
}

// No vsync runs between the request and the stop, so the snapshot is still pending and both the
// name and the frame count have to be dropped.
TEST(RendererMetrics, StopGSDumpForgetsTheQueuedSnapshot) {
    rendkit::Stage<> st;
    st.renderer->QueueSnapshot("shot.png", 5);
    st.renderer->StopGSDump();
    EXPECT_TRUE(st.renderer->m_snapshot_base.empty());
    EXPECT_EQ(st.renderer->m_dump_frames, 0u);
    EXPECT_FALSE(st.renderer->BeginCapture("clip.mp4", GSVector2i{0, 0})) << "no video capture in this library";
}

}  // namespace
