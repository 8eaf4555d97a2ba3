// The GL backend's queue and GL thread on llvmpipe: order, barriers, teardown, failures, and the native
// kick record that travels with a packet.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gl/gl_direct.h"
#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_mem.h"
#include "tests/gl_backend/gl_backend_rig.h"
#include "tests/gs_gl/gl_test_context.h"

namespace {

using gl_rig::Packet;

// The same packets through a front end of this thread with GLDirect as its backend: the reference.
struct DirectRig {
    // registers and vram stand ahead of gs because gs.init gets pointers to both: members are
    // destroyed in reverse order, so gs and its backend go first.
    GSRegisters registers;
    std::vector<uint8_t> vram = std::vector<uint8_t>(4u << 20);
    GS gs;
    explicit DirectRig() {
        gs.shadow = true;
        gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &registers);
        gs.setRasterBackend(std::make_unique<GLDirect>());
    }
};

// A way to hold the GL thread inside a call until the test lets it go, with a log of what happened in
// which order.
struct Hold {
    // m guards inside, released and log, which the GL thread and the test's threads share. Neither
    // flag is ever cleared, so one Hold serves for one holdOn.
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, released = false;
    std::vector<std::string> log;
    void note(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        log.push_back(what);
    }
    // The tests run this on a helper thread, so their own thread stays free to reach release()
    // however long call waits for the held command.
    void holdOn(GLBackend& backend) {
        backend.call([this] {
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            // Waiting gives up m, so note, waitInside and release can lock it while the GL thread
            // is held. On waking the lock is taken again, which is why the log is written
            // directly: note would lock the same non-recursive mutex twice.
            cv.wait(lock, [&] { return released; });
            log.push_back("released");
        });
    }
    void waitInside() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate also covers a GL thread that got inside before this wait began, when the
        // notification has already passed.
        cv.wait(lock, [&] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

// Upload i covers four pixels of row i / 160, and positions repeat only after 160 * 448 = 71680
// uploads. The values depend on i, so a read tells which upload arrived: i = 7 puts 7 at (28, 0).
Packet uploadNumber(uint32_t i) {
    const uint32_t pixels[4] = {i, i * 3 + 1, ~i, i ^ 0x5A5A5A5Au};
    return gl_rig::upload4((i * 4) % 640, (i * 4 / 640) % 448, pixels);
}

class GLBackendQueue : public gl_test::GLTest {};

TEST_F(GLBackendQueue, DestroyingWithTenThousandPacketsQueuedRunsThemAll) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    DirectRig reference;
    for (uint32_t i = 0; i < 10000; ++i) {
        const Packet p = uploadNumber(i);
        rig.backend->ProcessGIF(3, p.data(), p.size());
        reference.gs.processGIFPacket(p.data(), p.size(), 3);
    }
    // Only the GLBackend is destroyed here; rig.vram lives on for the comparison. The 10000
    // uploads go to different places, so none can hide the loss of another.
    rig.backend.reset();  // with most of the packets still queued
    EXPECT_TRUE(rig.vram == reference.vram) << "GS memory differs from GLDirect's after the teardown";
}

TEST_F(GLBackendQueue, CallFromAnotherThreadRunsAfterThePacketsQueuedBeforeIt) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    Hold hold;
    // The GL thread is held, so every packet below is still queued when thread B's read is queued.
    std::thread holder([&] { hold.holdOn(*rig.backend); });
    // Without this wait the first packets could get into the queue ahead of the holding command.
    hold.waitInside();
    std::thread a([&] {
        for (uint32_t i = 0; i < 200; ++i) {
            const Packet p = uploadNumber(i);
            rig.backend->ProcessGIF(3, p.data(), p.size());
        }
    });
    // The join puts all 200 packets in the queue before b exists, so the read is behind them
    // whenever b gets to run.
    a.join();
    uint32_t seen = 0;
    // The fourth pixel of the last upload: 199 * 4 = 796 gives x = 156 + 3 = 159 in row 1. A read
    // that overtook the packets would find the initial 0.
    std::thread b([&] { seen = rig.backend->ReadVram(0, 0, 10, (199 * 4) % 640 + 3, (199 * 4) / 640); });
    hold.release();
    b.join();
    holder.join();
    EXPECT_EQ(seen, 199u ^ 0x5A5A5A5Au);
}

TEST_F(GLBackendQueue, SyncBelowReasonFourDoesNotWaitAndReasonFourIsABarrier) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    Hold hold;
    std::thread holder([&] { hold.holdOn(*rig.backend); });
    hold.waitInside();
    for (GSSyncReason reason : {GSSyncReason::Finish, static_cast<GSSyncReason>(1), GSSyncReason::Present,
                                GSSyncReason::Readback}) {
        rig.backend->Sync(reason);  // returns although the GL thread is held
    }
    hold.note("syncs 0-3 returned");
    // This thread may reach Sync before or after release(). Either way the held command is ahead
    // of it and logs "released" before it ends, so the expected order does not depend on timing.
    std::thread barrier([&] {
        rig.backend->Sync(GSSyncReason::Reset);
        hold.note("sync 4 returned");
    });
    hold.release();
    barrier.join();
    holder.join();
    EXPECT_EQ(hold.log, (std::vector<std::string>{"syncs 0-3 returned", "released", "sync 4 returned"}));
}

TEST_F(GLBackendQueue, ReadsAfterDrawsAnswerAsGLDirect) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    DirectRig reference;
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < 64; ++i) packets.push_back(uploadNumber(i * 37));
    packets.push_back(gl_rig::sprite(0, 16, 16, 80, 48, 0x80402010u));
    packets.push_back(gl_rig::sprite(0, 0, 100, 640, 101, 0xFF00FF00u));
    // Numbers 3044 and 3055 start at x = 16 and x = 60 of row 19, inside the first sprite, so
    // memory comes out right only if these uploads follow the draw.
    for (uint32_t i = 0; i < 8; ++i) packets.push_back(uploadNumber(i * 11 + 3000));
    for (const Packet& p : packets) {
        rig.backend->ProcessGIF(3, p.data(), p.size());
        reference.gs.processGIFPacket(p.data(), p.size(), 3);
    }
    std::vector<uint8_t> gl, direct;
    rig.backend->SnapshotVram(gl);
    reference.gs.rasterBackend()->SnapshotVram(direct);
    EXPECT_TRUE(gl == direct);
    // The first two points are inside the first sprite, (79, 47) being its last pixel; (300, 100)
    // is on the one-row sprite and (3, 0) is the end of upload 0.
    for (auto [x, y] : {std::pair{20u, 20u}, {79u, 47u}, {300u, 100u}, {3u, 0u}}) {
        EXPECT_EQ(rig.backend->ReadVram(0, 0, 10, x, y), reference.gs.rasterBackend()->ReadVram(0, 0, 10, x, y))
            << x << "," << y;
    }
}

TEST_F(GLBackendQueue, ThrowingCommandIsCountedAndNobodyWaitsForever) {
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    (void)kivoGlBackendTakeFailure();
    const Packet p = uploadNumber(7);
    rig.backend->ProcessGIF(3, p.data(), p.size());
    rig.backend->call(std::function<void()>());  // an empty function throws on the GL thread
    EXPECT_EQ(rig.backend->commandFailures(), 1u);
    EXPECT_TRUE(kivoGlBackendTakeFailure());
    EXPECT_FALSE(kivoGlBackendTakeFailure()) << "the failure is handed to the frame loop once";
    // Everything afterwards answers at once with its default.
    bool ran = false;
    rig.backend->call([&] { ran = true; });
    EXPECT_FALSE(ran);
    // The upload put 7 at this place, so 0 is the default answer and not what memory holds.
    EXPECT_EQ(rig.backend->ReadVram(0, 0, 10, 28, 0), 0u);
    std::vector<uint8_t> snapshot{1, 2, 3};
    rig.backend->SnapshotVram(snapshot);
    EXPECT_EQ(snapshot, (std::vector<uint8_t>{1, 2, 3}));
    GSPresentationRequest request{};
    for (int i = 0; i < 5; ++i) (void)rig.backend->Present(request);  // more than two outstanding
    rig.backend->ProcessGIF(3, p.data(), p.size());
    rig.backend.reset();
    EXPECT_EQ(GSMem::ReadCT32(rig.vram.data(), 0, 10, 28, 0), 7u) << "the packet before the failure ran";
}

struct KickCase {
    const char* name;
    uint32_t count;  // 0: an inactive record
    // How much g_gsNativeQueued and g_gsNativeTagged must grow: the active record counts once as
    // queued and once per vertex as tagged.
    uint64_t queued, tagged;
};

TEST_F(GLBackendQueue, NativeKickRecordIsCopiedWithItsPacket) {
    const KickCase cases[] = {
        {"active", 2, 1, 2},
        {"inactive", 0, 0, 0},
    };
    for (const KickCase& c : cases) {
        SCOPED_TRACE(c.name);
        gl_rig::Backend rig;
        ASSERT_TRUE(rig.start()) << rig.error;
        const Packet p = gl_rig::sprite(0, 10, 12, 30, 40, 0xFF0000FFu);
        GSNativeKickRecord kick = gl_rig::kickFor(9, {{10, 12}, {30, 40}});
        kick.count = c.count;
        // The counters are global and carry over from case to case, so only differences are
        // compared.
        const uint64_t queued = g_gsNativeQueued.load(), tagged = g_gsNativeTagged.load();
        Hold hold;
        std::thread holder([&] { hold.holdOn(*rig.backend); });
        hold.waitInside();
        g_gsNativeKick = &kick;
        rig.backend->ProcessGIF(1, p.data(), p.size());
        g_gsNativeKick = nullptr;
        // The GL thread is still held, so it has not looked at the packet yet. Had the queue kept
        // just the pointer, it would now find count 0 and the active case would tag nothing.
        kick = GSNativeKickRecord{};  // the caller reuses its record at once
        hold.release();
        holder.join();
        // The barrier makes sure the packet has run before the counters are read.
        rig.backend->Sync(GSSyncReason::Reset);
        EXPECT_EQ(g_gsNativeQueued.load() - queued, c.queued);
        EXPECT_EQ(g_gsNativeTagged.load() - tagged, c.tagged);
    }
}

}  // namespace
