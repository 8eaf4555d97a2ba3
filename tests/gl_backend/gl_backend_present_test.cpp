// Which frame a Present returns, with the asynchronous and synchronous paths, and the back-pressure on
// the game when the GL thread lags.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gs_mem.h"
#include "tests/gl_backend/gl_backend_rig.h"
#include "tests/testkit/child_process.h"

namespace {

// Request i shows a 64 x 64 buffer at page 2 i whose first pixel has red = i.
GSPresentationRequest requestNumber(uint32_t i) {
    GSPresentationRequest r{};
    r.PMODE = 1;
    r.DISPFB1 = (2 * i) | (uint64_t(1) << 9);
    r.DISPLAY1 = (uint64_t(63) << 32) | (uint64_t(63) << 44);
    r.vsyncCount = 100 + i;
    return r;
}

std::string shown(const GSPresentedFrame& f) {
    if (f.pixels.empty() || f.width == 0 || f.height == 0) return "-";
    return std::to_string(f.pixels[0]);
}

TEST(GLBackendPresentChild, Sequence) {
    if (!std::getenv("KIVO_GL_PRESENT_CHILD")) GTEST_SKIP() << "runs as a child of GLBackendPresent.FrameOfEachPresent";
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    for (uint32_t i = 1; i <= 5; ++i) GSMem::WriteCT32(rig.vram.data(), 2 * i * 32, 1, 0, 0, i);
    std::string frames;
    for (uint32_t i = 1; i <= 5; ++i) {
        // The barrier lets the GL thread finish the earlier presents, as when it keeps up.
        rig.backend->Sync(GSSyncReason::Reset);
        frames += shown(rig.backend->Present(requestNumber(i))) + " ";
    }
    rig.backend->Sync(GSSyncReason::Reset);
    uint64_t serial = 0, tick = 0;
    GSPresentedFrame last;
    if (rig.backend->takePublishedFrame(serial, last, tick)) {
        std::printf("frames=%slast=%s tick=%llu\n", frames.c_str(), shown(last).c_str(),
                    static_cast<unsigned long long>(tick));
    } else {
        std::printf("frames=%slast=none\n", frames.c_str());
    }
}

struct PresentCase {
    const char* syncPresent;  // null: unset
    const char* syncReadback;
    const char* frames;       // what the five presents return
    const char* last;         // the frame published after the fifth, with its request's tick
};

TEST(GLBackendPresent, FrameOfEachPresent) {
    const PresentCase cases[] = {
        {nullptr, nullptr, "- - 1 2 3 ", "last=4 tick=104"},
        {nullptr, "", "- 1 2 3 4 ", "last=5 tick=105"},
        // A synchronous present hands its frame back directly and publishes nothing.
        {"0", nullptr, "- 1 2 3 4 ", "last=none"},
        {"", "0", "1 2 3 4 5 ", "last=none"},
    };
    for (const PresentCase& c : cases) {
        std::vector<std::string> env = {"KIVO_GL_PRESENT_CHILD=1"};
        std::string name = "default";
        if (c.syncPresent) env.push_back(std::string("KIVO_GL_SYNC_PRESENT=") + c.syncPresent), name = "sync present";
        if (c.syncReadback) env.push_back(std::string("KIVO_GL_SYNC_READBACK=") + c.syncReadback), name += " sync readback";
        SCOPED_TRACE(name);
        const child_process::Result r = child_process::runThisTestBinary("GLBackendPresentChild.*", env);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("frames=") + c.frames + c.last + "\n"), std::string::npos) << r.output;
    }
}

TEST(GLBackendPresent, ThirdOutstandingPresentWaitsForTheGLThread) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, released = false;
    std::vector<std::string> log;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(what);
    };
    std::thread holder([&] {
        rig.backend->call([&] {
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
            log.push_back("released");
        });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    std::thread game([&] {
        for (uint32_t i = 1; i <= 3; ++i) {
            (void)rig.backend->Present(requestNumber(i));
            note("present " + std::to_string(i));
        }
    });
    // The first two return while the GL thread is held; let it go only after they have.
    for (;;) {
        std::unique_lock<std::mutex> lock(m);
        if (log.size() >= 2) break;
        lock.unlock();
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
    game.join();
    holder.join();
    EXPECT_EQ(log, (std::vector<std::string>{"present 1", "present 2", "released", "present 3"}));
}

}  // namespace
