// The drawer's statistics table as the rasterizers fill it: each draw's counts land on the key it
// was set up with, whether one thread drew it or several workers drew a part each, and a code-cache
// reset neither drops the counts still pending nor lets them reach the records made after it.
#include "sw_rig.h"
#include "tests/zorvexgs_common/zv_test_support.h"

#include "GS/GSRingHeap.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace swtest {
namespace {

using isa_native::GSRasterizerList;
using isa_native::GSSingleRasterizer;
using isa_native::IRasterizer;

using Select = void (*)(GSScanlineSelector&);
void Fill(GSScanlineSelector&) {}  // a solid sprite: filled without the scanline function
void Gouraud(GSScanlineSelector& s) { s.iip = 1; }
void Blend(GSScanlineSelector& s) {
    s.abe = 1;
    s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
    s.rfb = 1;
}
void BlendOntoZero(GSScanlineSelector& s) {
    Blend(s);
    s.abd = 2;
}
void Antialiased(GSScanlineSelector& s) { s.aa1 = 1; }

struct Draw {
    DrawSpec spec;
    Select select;
    u64 frame;
    // Set for the draw whose vertex list is empty: it is queued to a worker all the same.
    bool empty = false;
};

DrawSpec Sprite(float x0, float y0, float x1, float y1, u32 c = 0xFF2040C0) {
    DrawSpec d;
    d.primClass = GS_SPRITE_CLASS;
    d.vertices = {Vtx(x0, y0, 0, c), Vtx(x1, y1, 0, c)};
    d.indices = {0, 1};
    return d;
}
DrawSpec Triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
    DrawSpec d;
    d.vertices = {Vtx(x0, y0, 0, 0xFF0000FF), Vtx(x1, y1, 0, 0xFF00FF00), Vtx(x2, y2, 0, 0xFFFF0000)};
    d.indices = {0, 1, 2};
    return d;
}

// Draws over two frames that cross band edges, so that with workers each is drawn in parts.
std::vector<Draw> Scene() {
    std::vector<Draw> s;
    s.push_back({Sprite(4, 3, 24, 43), Fill, 1});                 // 20 x 40
    s.push_back({Triangle(0, 10, 40, 10, 0, 50), Gouraud, 1});    // rows 10-49: 40, 39, ..., 1
    s.push_back({Sprite(2, 0, 7, 20), Blend, 1});                 // 5 wide from x 2: two groups a row
    s.push_back({Triangle(100.5f, 20.25f, 180, 70, 90, 110), Antialiased, 1});
    DrawSpec outside = Sprite(700, 500, 720, 520);                // no row inside the scissor
    s.push_back({outside, Fill, 1});
    s.push_back({Sprite(300, 100, 320, 140), Fill, 2});
    s.push_back({Triangle(0, 10, 40, 10, 0, 50), Gouraud, 2});
    DrawSpec none = Sprite(0, 0, 64, 64);
    s.push_back({none, BlendOntoZero, 2, true});
    s.push_back({Triangle(200, 200, 260, 230, 210, 290), Antialiased, 2});
    s.push_back({Sprite(2, 0, 7, 20), Blend, 2});
    return s;
}

using Row = std::tuple<u64, u64, u64, u64>;  // frames, prims, actual, total
std::map<u64, Row> Table(isa_native::GSDrawScanline& drawer) {
    std::map<u64, Row> t;
    for (const auto& [key, r] : drawer.DrawScanlineMap().Entries())
        t[key] = {r->frames, r->prims, r->actual, r->total};
    return t;
}

isa_native::GSDrawScanline& DrawerOf(IRasterizer& r, int workers) {
    return workers ? static_cast<GSRasterizerList&>(r).Drawer() : static_cast<GSSingleRasterizer&>(r).Drawer();
}

// `failAt`: the draw whose set-up fails as a full code reserve does, which makes the rasterizer
// reset the code cache and set it up again.
void QueueAll(Rig& rig, GSRingHeap& heap, IRasterizer& r, const std::vector<Draw>& draws, size_t from, size_t to,
              size_t failAt = SIZE_MAX) {
    for (size_t i = from; i < to; i++) {
        const Draw& d = draws[i];
        auto item = rig.MakeShared(heap, d.spec, d.select);
        item->frame = d.frame;
        if (d.empty)
            item->vertexCount = 0;
        if (i == failAt)
            isa_native::GSDrawScanline::FailSetupDrawForTesting(1);
        r.Queue(item);
    }
}

std::map<u64, Row> DrawScene(int workers, const std::vector<Draw>& draws) {
    Rig rig;
    GSRingHeap heap;
    auto r = GSRasterizerList::Create(workers);
    QueueAll(rig, heap, *r, draws, 0, draws.size());
    r->Sync();
    return Table(DrawerOf(*r, workers));
}

// The key a draw's counts go to. One GS memory exists at a time, so the caller's rig makes it.
u64 KeyOf(Rig& rig, const Draw& d) {
    auto data = rig.Make(d.spec, d.select);
    const GSScanlineSelector sel = data->global.selector;
    return sel.aa1 ? GSScanlineSelector::EdgeKey(sel.key) : sel.key;
}

TEST(SwThreads, EachDrawsCountsLandOnItsOwnKeyWhateverTheWorkers) {
    const auto scene = Scene();
    std::vector<u64> keys;
    u64 aaKey = 0;
    {
        Rig rig;
        for (const Draw& d : scene)
            keys.push_back(KeyOf(rig, d));
        aaKey = rig.Make(scene[3].spec, scene[3].select)->global.selector.key;
    }
    const std::map<u64, Row> reference = DrawScene(0, scene);

    // The rows whose counts follow from the fill rule alone.
    ASSERT_EQ(reference.count(keys[0]), 1u);
    EXPECT_EQ(reference.at(keys[0]), Row(2, 3, 1600, 1600));
    EXPECT_EQ(reference.at(keys[1]), Row(2, 2, 2 * 820, 2 * 880));
    EXPECT_EQ(reference.at(keys[2]), Row(2, 2, 200, 320));
    // An antialiased draw counts on its edge key, and its own key keeps an empty record.
    EXPECT_EQ(std::get<2>(reference.at(aaKey)), 0u);
    EXPECT_GT(std::get<2>(reference.at(keys[3])), 0u);
    // The draw that drew nothing reports nothing, not the previous draw's counts.
    EXPECT_EQ(reference.at(keys[7]), Row(1, 0, 0, 0));

    for (u16 shift : {1, 4}) {
        BandHeight band(shift);
        for (int workers : {1, 2, 4, 16}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, band shift " << shift);
            EXPECT_EQ(DrawScene(workers, scene), reference);
        }
    }
}

// A draw that needs a reset finds draws of the same keys still queued: their counts are reported
// into the records they were set up with before the reset empties the table, so the table after
// it holds exactly the draws queued from the reset on.
TEST(SwThreads, ACodeCacheResetKeepsPendingCountsOffTheNewRecords) {
    const auto scene = Scene();
    const size_t half = 5;
    const std::vector<Draw> after(scene.begin() + static_cast<std::ptrdiff_t>(half), scene.end());
    const std::map<u64, Row> expected = DrawScene(0, after);
    BandHeight band(4);
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        Rig rig;
        GSRingHeap heap;
        auto r = GSRasterizerList::Create(workers);
        QueueAll(rig, heap, *r, scene, 0, scene.size(), half);
        isa_native::GSDrawScanline::FailSetupDrawForTesting(0);
        r->Sync();
        EXPECT_EQ(Table(DrawerOf(*r, workers)), expected);
        if (workers) {
            EXPECT_EQ(static_cast<GSRasterizerList&>(*r).PendingStats(), 0u);
        }
    }
}

std::atomic<bool> s_release{false};

// More draws between two syncs than a block of pending slots holds, on a worker that is held
// back: every draw's counts are reported once, in order, and the table says so.
TEST(SwThreads, CountsOfManyDrawsBetweenSyncsAreAllReported) {
    Rig rig;
    GSRingHeap heap;
    BandHeight band(4);
    auto r = GSRasterizerList::Create(2);
    auto& list = static_cast<GSRasterizerList&>(*r);
    const Draw d{Sprite(0, 0, 8, 8), Blend, 1};
    const size_t n = 3 * isa_native::GSDrawStatsQueue::kBlockSlots + 7;
    s_release = false;
    GSRasterizerList::SetBeforeDrawForTesting([](int) {
        while (!s_release.load())
            std::this_thread::yield();
    });
    QueueAll(rig, heap, *r, std::vector<Draw>(n, d), 0, n);
    EXPECT_EQ(list.PendingStats(), n);
    s_release = true;
    r->Sync();
    GSRasterizerList::SetBeforeDrawForTesting(nullptr);
    EXPECT_EQ(list.PendingStats(), 0u);
    EXPECT_EQ(Table(list.Drawer()).at(KeyOf(rig, d)), Row(1, n, 64 * n, 64 * n));
    // The slots are reused from the start after the table is up to date.
    QueueAll(rig, heap, *r, std::vector<Draw>(3, Draw{Sprite(0, 0, 8, 8), Blend, 2}), 0, 3);
    r->Sync();
    EXPECT_EQ(Table(list.Drawer()).at(KeyOf(rig, d)), Row(2, n + 3, 64 * (n + 3), 64 * (n + 3)));
}

// The single rasterizer prints its drawer's table; the list prints nothing.
TEST(SwStats, TheSingleRasterizerPrintsItsTable) {
    const auto scene = Scene();
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        Rig rig;
        GSRingHeap heap;
        auto r = GSRasterizerList::Create(workers);
        QueueAll(rig, heap, *r, scene, 0, scene.size());
        r->Sync();
        zvtest::FdCapture out(1, false);
        r->PrintStats();
        const std::string text = out.take();
        char row[64];
        std::snprintf(row, sizeof(row), "%016lx |      2 |     1 |",
                      static_cast<unsigned long>(KeyOf(rig, scene[0])));
        if (workers) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(row), std::string::npos) << text;
        }
    }
}

// The primitive count the table takes is the one every drawing thread walks.
TEST(SwStats, ThePrimitiveCountIsTheOneTheRasterizerWalks) {
    struct Case {
        const char* name;
        u32 primClass;
        int vertices;
        bool indexed;
    };
    const Case cases[] = {
        {"points", GS_POINT_CLASS, 5, false},  {"lines", GS_LINE_CLASS, 6, true},
        {"lines without indices", GS_LINE_CLASS, 5, false}, {"triangles", GS_TRIANGLE_CLASS, 9, true},
        {"sprites", GS_SPRITE_CLASS, 4, false},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawSpec d;
        d.primClass = c.primClass;
        for (int i = 0; i < c.vertices; i++)
            d.vertices.push_back(Vtx(static_cast<float>(10 * i), static_cast<float>(7 * (i % 3)), 0, 0xFFFFFFFF));
        if (c.indexed)
            for (int i = 0; i < c.vertices; i++)
                d.indices.push_back(static_cast<u16>(i));
        auto data = rig.Make(d, Blend);
        EXPECT_EQ(rig.DrawCounted(*data).prims, static_cast<u32>(GSRasterizer::CountPrimitives(*data)));
    }
}

}  // namespace
}  // namespace swtest
