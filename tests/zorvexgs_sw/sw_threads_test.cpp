// The rasterizer's worker threads: whatever the number of workers and the band height, the same
// draws leave GS memory byte for byte as one rasterizer on the calling thread leaves it.
#include "sw_rig.h"

#include "GS/GSRingHeap.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include "common/Console.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace swtest {
namespace {

using isa_native::GSRasterizerList;
using isa_native::IRasterizer;

// Overlapping blended triangles and sprites with depth, so draw order matters on every pixel.
std::vector<DrawSpec> Scene(u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0.0f, 640.0f), y(0.0f, 448.0f);
    std::vector<DrawSpec> draws;
    for (int i = 0; i < 40; i++) {
        DrawSpec d;
        d.ZBUF.ZMSK = 0;
        const u32 c = rng();
        if (i % 3 == 2) {
            d.primClass = GS_SPRITE_CLASS;
            const float x0 = x(rng), y0 = y(rng);
            d.vertices = {Vtx(x0, y0, rng() & 0xFFFF, c), Vtx(std::min(x0 + 120.0f, 640.0f), std::min(y0 + 90.0f, 448.0f),
                                                            rng() & 0xFFFF, c)};
            d.indices = {0, 1};
        } else {
            d.vertices = {Vtx(x(rng), y(rng), rng() & 0xFFFF, c), Vtx(x(rng), y(rng), rng() & 0xFFFF, rng()),
                          Vtx(x(rng), y(rng), rng() & 0xFFFF, rng())};
            d.indices = {0, 1, 2};
        }
        draws.push_back(d);
    }
    return draws;
}

void Select(GSScanlineSelector& s) {
    s.iip = s.prim == GS_TRIANGLE_CLASS;
    s.ztest = 1;
    s.ztst = 2;
    s.abe = 1;
    s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
    s.rfb = 1;
}

std::vector<u8> DrawAll(Rig& rig, IRasterizer& r, GSRingHeap& heap, const std::vector<DrawSpec>& scene) {
    rig.Clear();
    for (const DrawSpec& d : scene)
        r.Queue(rig.MakeShared(heap, d, Select));
    r.Sync();
    return rig.Snapshot();
}

TEST(SwThreads, EveryWorkerCountAndBandHeightDrawsTheSameMemory) {
    Rig rig;
    GSRingHeap heap;
    const auto scene = Scene(7);
    std::vector<u8> reference;
    {
        auto single = GSRasterizerList::Create(0);
        reference = DrawAll(rig, *single, heap, scene);
    }
    ASSERT_NE(reference, std::vector<u8>(reference.size(), 0));
    for (int shift : {1, 4, 8}) {
        BandHeight bh(static_cast<u16>(shift));
        for (int workers : {1, 2, 4, 16}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, band shift " << shift);
            auto list = GSRasterizerList::Create(workers);
            EXPECT_TRUE(DrawAll(rig, *list, heap, scene) == reference);
            EXPECT_TRUE(list->IsSynced());
        }
    }
}

// A draw in row order after queued draws: it waits for them and covers every row itself, so its
// depth test reads what its own frame writes in other bands as one rasterizer reads it. Its depth
// buffer lies two page rows into its frame.
TEST(SwThreads, ADrawInRowOrderComesAfterTheQueuedDrawsAndCoversEveryRow) {
    Rig rig;
    GSRingHeap heap;
    const auto scene = Scene(11);
    DrawSpec shared;
    shared.primClass = GS_SPRITE_CLASS;
    shared.ZBUF.ZBP = 20;
    shared.vertices = {Vtx(0.0f, 0.0f, 0x40A08000u, 0x40A08000u), Vtx(640.0f, 448.0f, 0x40A08000u, 0x40A08000u)};
    shared.indices = {0, 1};
    auto drawAll = [&](IRasterizer& r) {
        rig.Clear();
        for (const DrawSpec& d : scene)
            r.Queue(rig.MakeShared(heap, d, Select));
        r.QueueInRowOrder(rig.MakeShared(heap, shared, Select));
        // Drawn on return: nothing is left for a wait to finish.
        std::vector<u8> out = rig.Snapshot();
        r.Sync();
        EXPECT_TRUE(rig.Snapshot() == out);
        return out;
    };
    std::vector<u8> reference;
    {
        auto single = GSRasterizerList::Create(0);
        reference = drawAll(*single);
    }
    for (int shift : {1, 4}) {
        BandHeight bh(static_cast<u16>(shift));
        for (int workers : {2, 4, 16}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, band shift " << shift);
            auto list = GSRasterizerList::Create(workers);
            EXPECT_TRUE(drawAll(*list) == reference);
        }
    }
}

TEST(SwThreads, CreateChoosesTheFormAndClampsTheWorkerCount) {
    struct Case {
        int threads;
        int workers;  // 0: the single rasterizer
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {4, 4}, {16, 16}, {17, 16}, {255, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        auto r = GSRasterizerList::Create(c.threads);
        auto* list = dynamic_cast<GSRasterizerList*>(r.get());
        if (c.workers == 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->Workers(), c.workers);
        // Every band of the table, spares included, names a worker that exists.
        for (int b = 0; b < (2048 >> list->BandShift()) + 16; b++)
            EXPECT_LT(list->BandWorker(b), c.workers);
    }
}

TEST(SwThreads, AnInvalidBandHeightActsAsFour) {
    for (u16 v : {0, 9, 100}) {
        BandHeight bh(v);
        auto r = GSRasterizerList::Create(2);
        EXPECT_EQ(static_cast<GSRasterizerList*>(r.get())->BandShift(), 4);
    }
}

std::atomic<int> s_hold{-1};
std::atomic<bool> s_release{false};
void HoldWorker(int worker) {
    if (worker == s_hold.load())
        while (!s_release.load())
            std::this_thread::yield();
}

TEST(SwThreads, DrawsGoOnlyToTheOwnersOfTheirRows) {
    BandHeight bh(4);
    Rig rig;
    GSRingHeap heap;
    struct Case {
        int top, bottom;
        std::vector<int> queued;  // per worker
    } cases[] = {{40, 48, {0, 0, 1, 0}}, {40, 50, {0, 0, 1, 1}}, {0, 200, {1, 1, 1, 1}}, {500, 500, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        auto r = GSRasterizerList::Create(4);
        auto* list = static_cast<GSRasterizerList*>(r.get());
        // Every worker waits before its first draw, so what was pushed stays visible in the rings.
        s_release = false;
        s_hold = -2;
        GSRasterizerList::SetBeforeDrawForTesting([](int) {
            while (!s_release.load())
                std::this_thread::yield();
        });
        DrawSpec d;
        d.primClass = GS_SPRITE_CLASS;
        d.vertices = {Vtx(0, static_cast<float>(c.top)), Vtx(64, static_cast<float>(c.bottom))};
        d.indices = {0, 1};
        auto item = rig.MakeShared(heap, d);
        item->bbox = GSVector4i(0, c.top, 64, c.bottom);
        list->Queue(item);
        for (int w = 0; w < 4; w++)
            EXPECT_EQ(list->QueuedOn(w), static_cast<size_t>(c.queued[static_cast<size_t>(w)])) << "worker " << w;
        s_release = true;
        list->Sync();
        GSRasterizerList::SetBeforeDrawForTesting(nullptr);
        EXPECT_EQ(item.use_count(), 1u);
    }
}

TEST(SwThreads, DestroyingTheListReleasesQueuedDrawsUndrawn) {
    Rig rig;
    GSRingHeap heap;
    s_release = false;
    s_hold = 0;
    GSRasterizerList::SetBeforeDrawForTesting(HoldWorker);
    DrawSpec d;
    d.primClass = GS_SPRITE_CLASS;
    d.vertices = {Vtx(0, 0, 0, 0xFF0000FF), Vtx(64, 16, 0, 0xFF0000FF)};
    d.indices = {0, 1};
    std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> items;
    {
        auto r = GSRasterizerList::Create(2);
        for (int i = 0; i < 5; i++) {
            items.push_back(rig.MakeShared(heap, d));
            r->Queue(items.back());
        }
        EXPECT_FALSE(r->IsSynced());
        std::thread release([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            s_release = true;
        });
        r.reset();
        release.join();
    }
    GSRasterizerList::SetBeforeDrawForTesting(nullptr);
    for (auto& i : items)
        EXPECT_EQ(i.use_count(), 1u);
}

// A ring of eight slots fed far more items than it holds while its worker is held on the first:
// the producer waits at the full ring, and once the worker runs every item is handled once, in push
// order, and released (items pushed one by one into a running worker included).
TEST(SwThreads, AJobQueueHandsOverEveryItemInOrderThroughAFullRing) {
    constexpr size_t kSlots = 8;
    constexpr int kItems = 200;
    std::atomic<bool> open{false};
    std::vector<int> seen;  // written by the worker only, read after Wait
    auto counted = std::make_shared<int>(0);
    {
        isa_native::GSJobQueue<std::shared_ptr<int>, kSlots> q(
            nullptr,
            [&](std::shared_ptr<int>& item) {
                while (!open.load())
                    std::this_thread::yield();
                seen.push_back(*item);
            },
            nullptr);
        // Opens the worker once the ring is full, so the producer's next push has had to wait.
        std::thread opener([&] {
            while (q.Queued() < kSlots - 1)
                std::this_thread::yield();
            open = true;
        });
        for (int i = 0; i < kItems; i++) {
            auto item = std::make_shared<int>(i);
            q.Push(item);
            if (i % 50 == 0)
                q.Push(counted);
        }
        q.Wait();
        opener.join();
        EXPECT_TRUE(q.IsEmpty());
        EXPECT_EQ(counted.use_count(), 1);
    }
    std::vector<int> expected;
    for (int i = 0; i < kItems; i++) {
        expected.push_back(i);
        if (i % 50 == 0)
            expected.push_back(0);
    }
    EXPECT_EQ(seen, expected);
}

TEST(SwThreads, ADrawWithoutFunctionsAfterACodeResetIsDropped) {
    Rig rig;
    GSRingHeap heap;
    DrawSpec d;
    d.primClass = GS_SPRITE_CLASS;
    d.vertices = {Vtx(0, 0, 0, 0xFF00FF00), Vtx(64, 64, 0, 0xFF00FF00)};
    d.indices = {0, 1};
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        rig.Clear();
        auto r = GSRasterizerList::Create(workers);
        auto item = rig.MakeShared(heap, d);
        // Both the set-up and the one after the reset fail: no rasterizer may call a null function.
        isa_native::GSDrawScanline::FailSetupDrawForTesting(2);
        r->Queue(item);
        r->Sync();
        EXPECT_EQ(rig.Frame32(10, 10), 0u);
        // Only the first failing: the reset's set-up succeeds and the draw is drawn.
        isa_native::GSDrawScanline::FailSetupDrawForTesting(1);
        r->Queue(item);
        r->Sync();
        EXPECT_EQ(rig.Frame32(10, 10), 0xFF00FF00u);
    }
    isa_native::GSDrawScanline::FailSetupDrawForTesting(0);
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

using isa_native::GSRasterizerList;

// Every message the library logs, with its level; workers log too.
std::mutex s_log_mutex;
std::vector<std::pair<LOGLEVEL, std::string>> s_log;

struct LogLines {
    LogLines() {
        s_log.clear();
        Log::SetHostOutputLevel(LOGLEVEL_DEV, [](LOGLEVEL level, ConsoleColors, std::string_view m) {
            std::lock_guard<std::mutex> lock(s_log_mutex);
            s_log.emplace_back(level, std::string(m));
        });
    }
    ~LogLines() { Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr); }
    std::vector<std::pair<LOGLEVEL, std::string>> Taken() {
        std::lock_guard<std::mutex> lock(s_log_mutex);
        return s_log;
    }
};

std::string ReadLine(const std::string& path, const std::string& prefix = "") {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

// The processors the kernel lets worker `name` run on, as /proc lists them ("3", "0-7").
std::string AllowedProcessorsOf(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (ReadLine(task.path().string() + "/comm") == name) {
            std::string list = ReadLine(task.path().string() + "/status", "Cpus_allowed_list:");
            list.erase(0, list.find_first_not_of(" \t"));
            return list;
        }
    }
    return "no thread " + name;
}

TEST(SwThreads, PinningFollowsTheFlagAndTheProcessorList) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    std::vector<u32> allowed;
    for (u32 c = 0; c < CPU_SETSIZE && allowed.size() < 2; c++)
        if (CPU_ISSET(c, &set))
            allowed.push_back(c);
    if (allowed.size() < 2)
        GTEST_SKIP() << "this process may run on one processor only";
    std::string unpinned = ReadLine("/proc/self/status", "Cpus_allowed_list:");
    unpinned.erase(0, unpinned.find_first_not_of(" \t"));
    const u32 a = allowed[0], b = allowed[1];
    auto pinned = [](int worker, u32 cpu) {
        char line[96];
        std::snprintf(line, sizeof line, "Pinning GS thread %d to CPU %u (0x%llx)", worker, cpu,
                      static_cast<unsigned long long>(u64{1} << cpu));
        return std::string(line);
    };
    struct Row {
        const char* name;
        bool flag;
        std::vector<u32> processors;
        std::vector<std::pair<LOGLEVEL, std::string>> lines;
        std::vector<std::string> workers;  // each worker's allowed processors
    };
    const Row rows[] = {
        {"off by default", false, {b, a}, {}, {unpinned, unpinned}},
        {"asked for without processors", true, {},
         {{LOGLEVEL_WARNING, "Not pinning SW threads, we need 2 processors, but only have 0"}}, {unpinned, unpinned}},
        {"asked for with one processor for two workers", true, {a},
         {{LOGLEVEL_WARNING, "Not pinning SW threads, we need 2 processors, but only have 1"}}, {unpinned, unpinned}},
        {"asked for with a processor each, in the list's order", true, {b, a},
         {{LOGLEVEL_INFO, pinned(0, b)}, {LOGLEVEL_INFO, pinned(1, a)}}, {std::to_string(b), std::to_string(a)}},
    };
    const u32 savedFlags = EmuConfig.Flags;
    Rig rig;
    GSRingHeap heap;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        EmuConfig.Flags = row.flag ? (savedFlags | isa_native::kEmuConfigPinSoftwareThreads)
                                   : (savedFlags & ~isa_native::kEmuConfigPinSoftwareThreads);
        GSRasterizerList::SetProcessorListForTesting(&row.processors);
        auto r = GSRasterizerList::Create(2);
        // A draw over every band: once it is drawn both workers have started.
        DrawSpec d;
        d.primClass = GS_SPRITE_CLASS;
        d.vertices = {Vtx(0, 0), Vtx(64, 200)};
        d.indices = {0, 1};
        r->Queue(rig.MakeShared(heap, d));
        r->Sync();
        for (int w = 0; w < 2; w++)
            EXPECT_EQ(AllowedProcessorsOf("GS-SW-" + std::to_string(w)), row.workers[static_cast<size_t>(w)]) << w;
        r.reset();
        std::vector<std::pair<LOGLEVEL, std::string>> got;
        for (const auto& l : log.Taken())
            if (l.second.find("SW threads") != std::string::npos || l.second.find("Pinning") != std::string::npos)
                got.push_back(l);
        std::sort(got.begin(), got.end());
        auto want = row.lines;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    GSRasterizerList::SetProcessorListForTesting(nullptr);
    EmuConfig.Flags = savedFlags;
}

}  // namespace
}  // namespace swtest
