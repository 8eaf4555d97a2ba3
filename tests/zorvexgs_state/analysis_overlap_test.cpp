// Primitive overlap lists: the walk against a plain-loop oracle on random sprite and point draws,
// and the rows where the grouping rules decide (touching, coverage growth, limits, triangle units).
#include "analysis_kit.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace {

using namespace analysis;

// ---- the oracle: the grouping rule with plain loops, nothing shared with the walk ----

struct OBox {
    // Edges in 1/16 pixel units, with the upper ones exclusive. The type is signed because x - y
    // and boxes grown for coverage can go below zero.
    long long x0, y0, x1, y1;
};

// The clamp of a into b has positive area.
bool OIntersect(const OBox& a, const OBox& b) {
    // Each edge of a is pulled into the range of b, so boxes that are apart collapse to zero
    // width. Against 0..256, a box 256..512 becomes 256..256 and misses, while 255..512 becomes
    // 255..256 and hits.
    auto clamp = [](long long v, long long lo, long long hi) { return v < lo ? lo : v > hi ? hi : v; };
    const long long x0 = clamp(a.x0, b.x0, b.x1), x1 = clamp(a.x1, b.x0, b.x1);
    const long long y0 = clamp(a.y0, b.y0, b.y1), y1 = clamp(a.y1, b.y0, b.y1);
    // Strict comparisons keep boxes that only share an edge apart.
    return x1 > x0 && y1 > y0;
}

// One primitive, bounded in two frames. The second is turned by 45 degrees, so it can separate
// shapes whose upright boxes overlap.
struct OUnit {
    OBox axis, diag;
};

// The axis box and the box in (x + y, x - y) over a set of corner points.
OUnit OFromPoints(const std::vector<std::pair<long long, long long>>& pts, bool coverage) {
    // Inverted limits let the first point set all four edges of both boxes.
    OUnit u{{LLONG_MAX, LLONG_MAX, LLONG_MIN, LLONG_MIN}, {LLONG_MAX, LLONG_MAX, LLONG_MIN, LLONG_MIN}};
    for (const auto& [x, y] : pts) {
        u.axis.x0 = std::min(u.axis.x0, x);
        u.axis.y0 = std::min(u.axis.y0, y);
        u.axis.x1 = std::max(u.axis.x1, x);
        u.axis.y1 = std::max(u.axis.y1, y);
        // In this box the x edges hold x + y and the y edges hold x - y.
        u.diag.x0 = std::min(u.diag.x0, x + y);
        u.diag.y0 = std::min(u.diag.y0, x - y);
        u.diag.x1 = std::max(u.diag.x1, x + y);
        u.diag.y1 = std::max(u.diag.y1, x - y);
    }
    for (OBox* b : {&u.axis, &u.diag}) {
        // Coverage grows both frames by one unit on each side. Sprites 0..256 and 256..512 become
        // -1..257 and 255..513, so neighbours that merely touched now overlap by two units.
        if (coverage) {
            b->x0--, b->y0--, b->x1++, b->y1++;
        } else {
            // A flat box would have no area and could never hit, so it gets a width of one unit. A
            // point at x 32 becomes 32..33: an identical point hits it, and one at 33 only touches
            // it.
            if (b->x0 == b->x1)
                b->x1++;
            if (b->y0 == b->y1)
                b->y1++;
        }
    }
    return u;
}

// The two vectors run in parallel: groups[k] counts the primitives inside rects[k], since both are
// appended together when a group closes.
struct OResult {
    std::vector<u64> groups;
    std::vector<GSVector4i> rects;
    bool overlap = false;
};

// Reads the vertices in list order without an index list, so a caller must pass them in the order
// in which they are drawn. Every class other than sprites is taken as points.
OResult Oracle(u32 cls, const std::vector<GSVertex>& v, bool coverage, int ofx, int ofy, float scale) {
    std::vector<OUnit> units;
    if (cls == GS_SPRITE_CLASS) {
        // A sprite takes two consecutive vertices; a single one left over at the end is ignored.
        for (size_t k = 0; k + 1 < v.size(); k += 2) {
            // The corners may come in any order, so they are sorted per axis first.
            const long long x0 = std::min(v[k].X, v[k + 1].X), x1 = std::max(v[k].X, v[k + 1].X);
            const long long y0 = std::min(v[k].Y, v[k + 1].Y), y1 = std::max(v[k].Y, v[k + 1].Y);
            // All four corners are needed for the turned box. From (0, 0) and (256, 256) alone x -
            // y would span 0..0, while the other two corners widen it to -256..256.
            units.push_back(OFromPoints({{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}, coverage));
        }
    } else {
        for (const GSVertex& p : v)
            units.push_back(OFromPoints({{p.X, p.Y}}, coverage));
    }
    OResult r;
    // Turns the listed units into one group: its size, and a pixel rectangle from the axis boxes
    // alone. The turned boxes only matter for deciding a hit.
    auto close = [&](const std::vector<size_t>& members) {
        r.groups.push_back(members.size());
        long long x0 = LLONG_MAX, y0 = LLONG_MAX, x1 = LLONG_MIN, y1 = LLONG_MIN;
        for (size_t m : members) {
            x0 = std::min(x0, units[m].axis.x0);
            y0 = std::min(y0, units[m].axis.y0);
            x1 = std::max(x1, units[m].axis.x1);
            y1 = std::max(y1, units[m].axis.y1);
        }
        // The drawing offset comes off before scaling, so that only the position inside the frame
        // is scaled. Boxes already grown for coverage carry that into the result: a sprite 0..256
        // gives -1..257 and ends as the rectangle -2..18 instead of -1..17.
        double X0 = static_cast<double>(x0 - ofx), Y0 = static_cast<double>(y0 - ofy);
        double X1 = static_cast<double>(x1 - ofx), Y1 = static_cast<double>(y1 - ofy);
        // Lower edges round down and upper edges round up, so a group never loses a partly covered
        // pixel. At scale 1.5 an edge at 11 is 16.5: as a lower edge it becomes 16, as an upper
        // edge 17.
        if (scale != 1.0f) {
            X0 = std::floor(static_cast<float>(X0) * scale), Y0 = std::floor(static_cast<float>(Y0) * scale);
            X1 = std::ceil(static_cast<float>(X1) * scale), Y1 = std::ceil(static_cast<float>(Y1) * scale);
        }
        // The group's pixels with one pixel of margin around them.
        r.rects.push_back(GSVector4i(static_cast<int>(std::floor(X0 / 16)) - 1, static_cast<int>(std::floor(Y0 / 16)) - 1,
                                     static_cast<int>(std::ceil(X1 / 16)) + 1, static_cast<int>(std::ceil(Y1 / 16)) + 1));
    };
    // Indices of the units in the group being built. Closed groups are never looked at again.
    std::vector<size_t> open;
    for (size_t k = 0; k < units.size(); k++) {
        bool hit = false;
        if (!open.empty()) {
            // The bounds are rebuilt from all members for every unit, slow but with no running
            // state to get wrong. A unit that falls into a gap between members still hits, because
            // it is tested against the union and not against each member.
            OBox ga{LLONG_MAX, LLONG_MAX, LLONG_MIN, LLONG_MIN}, gd = ga;
            for (size_t m : open) {
                ga = {std::min(ga.x0, units[m].axis.x0), std::min(ga.y0, units[m].axis.y0),
                      std::max(ga.x1, units[m].axis.x1), std::max(ga.y1, units[m].axis.y1)};
                gd = {std::min(gd.x0, units[m].diag.x0), std::min(gd.y0, units[m].diag.y0),
                      std::max(gd.x1, units[m].diag.x1), std::max(gd.y1, units[m].diag.y1)};
            }
            // A gap in either frame is enough to keep the unit out of the overlap.
            hit = OIntersect(units[k].axis, ga) && OIntersect(units[k].diag, gd);
        }
        // The group closes before the unit is added, so the unit that hits becomes the first
        // member of the next group.
        if (hit) {
            r.overlap = true;
            close(open);
            open.clear();
        }
        open.push_back(k);
    }
    // No later hit closes the last group. An empty draw has none and yields empty lists.
    if (!open.empty())
        close(open);
    return r;
}

class AnalysisOverlap : public AnalysisTest {};

// One rig serves all the draws, so this also checks that nothing of the previous draw leaks into
// the next one's lists. The seed is fixed so that a failing draw number can be found again.
TEST_F(AnalysisOverlap, WalkMatchesOracleOnRandomDraws) {
    std::mt19937 rng(0x48C0DE);
    int draws = 0, differences = 0;
    AnalysisRig& s = Make();
    for (int d = 0; d < 600; d++) {
        // The cycles of 2, 5 and 3 share no factor, so each of the 30 combinations of class,
        // coverage and scale comes up 20 times in 600 draws.
        const bool sprites = d % 2 == 0;
        const bool coverage = d % 5 == 0;
        const float scale = (d % 3 == 0) ? 1.0f : (d % 3 == 1) ? 2.0f : 1.5f;
        const int ofx = static_cast<int>(rng() % 4) * 0x100, ofy = static_cast<int>(rng() % 4) * 0x100;
        // A small area so that draws both overlap and not; sizes down to 1/16 pixel and zero.
        const int area = 64 + static_cast<int>(rng() % 2048);
        const int n = 1 + static_cast<int>(rng() % 120);
        std::vector<GSVertex> v;
        for (int k = 0; k < n; k++) {
            const int x = ofx + static_cast<int>(rng() % area), y = ofy + static_cast<int>(rng() % area);
            if (sprites) {
                // About a quarter of the sprites get a width of -200..-1 and so run right to left;
                // the others get 0..199, where zero makes a flat sprite.
                const int w = static_cast<int>(rng() % 200) - (rng() % 4 == 0 ? 200 : 0);
                const int h = static_cast<int>(rng() % 200);
                v.push_back(V(x, y));
                // Positions are stored in 16 bits, so a negative x would wrap to the far side of
                // the drawing space.
                v.push_back(V(std::max(0, x + w), y + h));
            } else {
                v.push_back(V(x, y));
            }
        }
        // The offset and the coverage answer have to be in place before Load, which copies the
        // environment and traces the vertices.
        s.Ctx().XYOFFSET.OFX = static_cast<u64>(ofx);
        s.Ctx().XYOFFSET.OFY = static_cast<u64>(ofy);
        s.coverage_alpha = coverage;
        // The indices simply count up, which is what allows the oracle to ignore them.
        s.Load(sprites ? 6 : 0, v, Iota(v.size()));
        const GSState::PRIM_OVERLAP got = s.GetPrimitiveOverlapDrawlist(true, true, scale, nullptr);
        const OResult want = Oracle(sprites ? GS_SPRITE_CLASS : GS_POINT_CLASS, v, coverage, ofx, ofy, scale);
        draws++;
        const bool same = got == (want.overlap ? GSState::PRIM_OVERLAP_FOUND : GSState::PRIM_OVERLAP_NONE) &&
                          s.m_overlap_groups == want.groups && s.m_overlap_group_rects == want.rects;
        // The verdict alone stops at the first overlap and must agree too.
        const GSState::PRIM_OVERLAP verdict = s.GetPrimitiveOverlapDrawlist(false, false, 1.0f, nullptr);
        // Every difference is counted but only the first is reported, so a broken walk does not
        // flood the log.
        if (!same || verdict != got) {
            if (differences++ == 0)
                ADD_FAILURE() << "first difference in draw " << d << ": " << s.m_overlap_groups.size() << " groups against "
                              << want.groups.size();
        }
    }
    std::printf("overlap lists against the oracle: %d draws, %d differences\n", draws, differences);
    EXPECT_EQ(differences, 0);
}

// The same comparison on draws that arrive as GIF packets and are asked about inside Draw.
TEST_F(AnalysisOverlap, WalkMatchesOracleThroughTheKicks) {
    std::mt19937 rng(0x48F1ED);
    int draws = 0, differences = 0;
    AnalysisRig& s = Make();
    // The callback captures these by reference. They change only after one Flush has returned and
    // before the next draw is set up, so Draw sees the values its own draw was built with.
    bool sprites = true;
    float scale = 1.0f;
    int ofx = 0, ofy = 0;
    s.on_draw = [&](AnalysisRig& r) {
        // Points and sprites use each vertex once, so the index count is also the number of
        // vertices drawn. The copy relies on the kicks having queued them in drawing order.
        const std::vector<GSVertex> v(r.m_vertex_queue->data, r.m_vertex_queue->data + r.m_index_queue->count);
        const GSState::PRIM_OVERLAP got = r.GetPrimitiveOverlapDrawlist(true, true, scale, nullptr);
        const OResult want = Oracle(sprites ? GS_SPRITE_CLASS : GS_POINT_CLASS, v, false, ofx, ofy, scale);
        draws++;
        if (got != (want.overlap ? GSState::PRIM_OVERLAP_FOUND : GSState::PRIM_OVERLAP_NONE) ||
            r.m_overlap_groups != want.groups || r.m_overlap_group_rects != want.rects) {
            if (differences++ == 0)
                ADD_FAILURE() << "first difference in draw " << draws;
        }
    };
    for (int d = 0; d < 120; d++) {
        sprites = d % 2 == 0;
        scale = d % 3 == 0 ? 1.0f : 2.0f;
        // Games draw around the middle of the 4096-pixel space.
        ofx = d % 4 == 0 ? 0 : 0x7000;
        ofy = d % 4 == 0 ? 0 : 0x7800;
        s.Setup(sprites ? 6 : 0, static_cast<u32>(ofx), static_cast<u32>(ofy));
        const int n = 1 + static_cast<int>(rng() % 60);
        for (int k = 0; k < n; k++) {
            // Positions stay within about 120 pixels of the offset, well inside the 640x448
            // scissor that Setup writes.
            const int x = ofx + static_cast<int>(rng() % 1600), y = ofy + static_cast<int>(rng() % 1600);
            s.Vertex(V(x, y));
            if (sprites)
                s.Vertex(V(x + 16 + static_cast<int>(rng() % 300), y + 16 + static_cast<int>(rng() % 300)));
        }
        // This is where Draw runs. Flushing once per round keeps each round a draw of its own.
        s.Flush(GSFlushReason::CONTEXTCHANGE);
    }
    std::printf("overlap lists through the kicks: %d draws, %d differences\n", draws, differences);
    // Without this count the test would also pass if the callback never ran.
    EXPECT_EQ(draws, 120);
    EXPECT_EQ(differences, 0);
}

struct OverlapRow {
    const char* what;
    u32 prim;
    std::vector<GSVertex> v;
    bool coverage;
    GSState::PRIM_OVERLAP want;
    std::vector<u64> groups;
};

// Each entry is x0, y0, x1, y1 in 1/16 pixel and becomes two vertices.
std::vector<GSVertex> Sprites(std::initializer_list<std::array<int, 4>> rects) {
    std::vector<GSVertex> v;
    for (const auto& r : rects)
        Sprite(v, r[0], r[1], r[2], r[3]);
    return v;
}

TEST_F(AnalysisOverlap, Rows) {
    // In the last row the sprite at 32..96 enters the first one and closes it. The next, 0..16,
    // misses 32..96, and the one at 200 lies clear of both, giving {1, 3}. That the third lies on
    // the first does not count, as that group is closed.
    const OverlapRow rows[] = {
        {"sprites touching along an edge", 6, Sprites({{0, 0, 256, 256}, {256, 0, 512, 256}}), false,
         GSState::PRIM_OVERLAP_NONE, {2}},
        {"1/16 pixel into each other", 6, Sprites({{0, 0, 256, 256}, {255, 0, 512, 256}}), false,
         GSState::PRIM_OVERLAP_FOUND, {1, 1}},
        {"touching with coverage alpha", 6, Sprites({{0, 0, 256, 256}, {256, 0, 512, 256}}), true,
         GSState::PRIM_OVERLAP_FOUND, {1, 1}},
        // Axis boxes overlap; the (x + y, x - y) boxes of two thin diagonal sprites do not.
        {"two identical points", 0, {V(32, 32), V(32, 32)}, false, GSState::PRIM_OVERLAP_FOUND, {1, 1}},
        {"points one unit apart", 0, {V(32, 32), V(33, 32)}, false, GSState::PRIM_OVERLAP_NONE, {2}},
        {"three groups", 6, Sprites({{0, 0, 64, 64}, {32, 32, 96, 96}, {0, 0, 16, 16}, {200, 200, 300, 300}}), false,
         GSState::PRIM_OVERLAP_FOUND, {1, 3}},
    };
    for (const OverlapRow& r : rows) {
        AnalysisRig& s = Make();
        s.coverage_alpha = r.coverage;
        s.Load(r.prim, r.v, Iota(r.v.size()));
        EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr), r.want) << r.what;
        EXPECT_EQ(s.m_overlap_groups, r.groups) << r.what;
        // Asking for the verdict alone must leave the lists untouched, which the doubled size
        // below depends on.
        EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(false, false, 1.0f, nullptr), r.want) << r.what << ": verdict only";
        // A second call for the same draw appends the groups again.
        s.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr);
        EXPECT_EQ(s.m_overlap_groups.size(), 2 * r.groups.size()) << r.what;
        u64 total = 0;
        // Only the first call's groups are summed; the repeated ones follow them.
        for (size_t k = 0; k < r.groups.size(); k++)
            total += s.m_overlap_groups[k];
        EXPECT_EQ(total, r.prim == 6 ? r.v.size() / 2 : r.v.size()) << r.what << ": groups add up to the primitives";
    }
}

// The limit is passed by pointer: it goes in as the most groups to store and comes back as the
// number stored. Reaching it reports an overlap even where there is none, as with limit 1 on
// sprites that lie apart.
TEST_F(AnalysisOverlap, GroupLimits) {
    const std::vector<GSVertex> apart = Sprites({{0, 0, 64, 64}, {128, 0, 192, 64}, {256, 0, 320, 64}});
    const std::vector<GSVertex> stacked = Sprites({{0, 0, 64, 64}, {0, 0, 64, 64}, {0, 0, 64, 64}});
    struct Row {
        const char* what;
        const std::vector<GSVertex>* v;
        u32 limit;
        GSState::PRIM_OVERLAP want;
        u32 stored;
    } rows[] = {
        {"limit 1 closes at the first group", &apart, 1, GSState::PRIM_OVERLAP_FOUND, 1},
        {"limit 2 without overlap", &apart, 2, GSState::PRIM_OVERLAP_NONE, 1},
        {"limit 2 with two overlaps", &stacked, 2, GSState::PRIM_OVERLAP_FOUND, 2},
        {"limit 5 with two overlaps", &stacked, 5, GSState::PRIM_OVERLAP_FOUND, 3},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        s.Load(6, *r.v, Iota(r.v->size()));
        u32 limit = r.limit;
        EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(false, true, 1.0f, &limit), r.want) << r.what;
        EXPECT_EQ(limit, r.stored) << r.what;
    }
    // An empty draw (of a sprite class the trace kept from the draw before): no overlap, nothing
    // appended, 0 stored.
    AnalysisRig& s = Make();
    s.Load(6, apart, Iota(apart.size()));
    s.Load(6, {}, {});
    u32 limit = 2;
    EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(true, true, 1.0f, &limit), GSState::PRIM_OVERLAP_NONE);
    EXPECT_EQ(limit, 0u);
    EXPECT_TRUE(s.m_overlap_groups.empty());
    EXPECT_TRUE(s.m_overlap_group_rects.empty());
}

// Vertices of a strip between two rows, listed as the triangle list a strip draw leaves.
void StripList(const std::vector<GSVertex>& pts, std::vector<GSVertex>& v, std::vector<u16>& idx) {
    // Indices are offset by what the list already holds, so several strips can share one vertex
    // list.
    const u16 b = static_cast<u16>(v.size());
    v.insert(v.end(), pts.begin(), pts.end());
    // Six points give four triangles: 0 1 2, 1 2 3, 2 3 4 and 3 4 5. Adding to k instead of
    // subtracting from the size keeps lists of fewer than three points from wrapping around.
    for (u16 k = 0; k + 2u < pts.size(); k++)
        for (u16 j : {k, static_cast<u16>(k + 1), static_cast<u16>(k + 2)})
            idx.push_back(static_cast<u16>(b + j));
}

// Group sizes count triangles, not units, so a quad taken as one unit still adds 2.
TEST_F(AnalysisOverlap, TriangleUnits) {
    struct Row {
        const char* what;
        std::vector<GSVertex> v;
        std::vector<u16> idx;
        std::vector<u64> groups;
    };
    // The order matters: the check after the loop picks the axis-aligned pair as rows[3].
    std::vector<Row> rows;
    {
        // Wider than high, so neighbouring triangles' boxes overlap in both frames.
        Row r{"a strip whose every vertex crosses the shared edge", {}, {}, {4}};
        StripList({V(0, 0), V(0, 256), V(512, 0), V(512, 256), V(1024, 0), V(1024, 256)}, r.v, r.idx);
        rows.push_back(r);
    }
    {
        // The fifth vertex lies back at x 128, so the third triangle reaches over the first two
        // and starts a group of its own.
        Row r{"a strip that folds back ends its chain", {}, {}, {2, 1}};
        StripList({V(0, 0), V(0, 256), V(512, 0), V(512, 256), V(128, 64)}, r.v, r.idx);
        rows.push_back(r);
    }
    {
        Row r{"a fan", {V(512, 512), V(1024, 512), V(1024, 768), V(768, 1024), V(256, 1024)}, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {3}};
        rows.push_back(r);
    }
    {
        // A 2:1 rectangle: its two triangles' boxes overlap unless they are taken as one quad.
        Row r{"an axis-aligned pair is one unit", {V(0, 0), V(512, 0), V(0, 256), V(512, 256)}, {0, 1, 2, 1, 3, 2}, {2}};
        rows.push_back(r);
    }
    {
        // As one unit the pair would stay clear of the triangle near 4000 and give {3}. Taken
        // singly, its first half joins that triangle and its second half then overlaps the group.
        Row r{"after a lone triangle pairs stay apart",
              {V(4000, 4000), V(4100, 4050), V(4020, 4200), V(0, 0), V(512, 0), V(0, 256), V(512, 256)},
              {0, 1, 2, 3, 4, 5, 4, 6, 5},
              {2, 1}};
        rows.push_back(r);
    }
    // A sheared mesh sent as one strip per row: neighbouring rows' boxes overlap, so only the join
    // of the strips into a run keeps them in one group.
    auto mesh = [](int strips) {
        Row r{"", {}, {}, {}};
        // Each column sits one row height lower than the one before. The first strip therefore
        // spans y 0..768 and the second 256..1024.
        auto at = [](int row, int col) { return V(col * 512, row * 256 + col * 256); };
        for (int k = 0; k < strips; k++)
            StripList({at(k, 0), at(k + 1, 0), at(k, 1), at(k + 1, 1), at(k, 2), at(k + 1, 2)}, r.v, r.idx);
        return r;
    };
    {
        Row r = mesh(2);
        r.what = "two strips of a mesh join into one run";
        r.groups = {8};
        rows.push_back(r);
        r = mesh(3);
        r.what = "three strips of a mesh, each reaching further from the start";
        r.groups = {12};
        rows.push_back(r);
        r = mesh(1);
        Row second = mesh(1);
        r.what = "the same strip twice does not join";
        r.v.insert(r.v.end(), second.v.begin(), second.v.end());
        // The first copy has six vertices, so the second copy's indices move up by 6.
        for (u16 i : second.idx)
            r.idx.push_back(static_cast<u16>(i + 6));
        r.groups = {4, 4};
        rows.push_back(r);
    }
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        s.Load(3, r.v, r.idx);
        s.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr);
        EXPECT_EQ(s.m_overlap_groups, r.groups) << r.what;
    }
    // The pair again with the chains switched off: still one quad unit.
    AnalysisRig& s = Make();
    // The option set is global; the fixture's TearDown puts the saved one back.
    GSConfig.OptionFlags[0] |= u64{1} << 10;
    s.Load(3, rows[3].v, rows[3].idx);
    s.GetPrimitiveOverlapDrawlist(true, false, 1.0f, nullptr);
    EXPECT_EQ(s.m_overlap_groups, std::vector<u64>{2});
}

TEST_F(AnalysisOverlap, KnownQuadsAreOneGroupBoundedByTheTrace) {
    AnalysisRig& s = Make();
    std::vector<GSVertex> v;
    std::vector<u16> idx;
    // Overlapping quads: only a draw already known to be gapless quads skips the walk.
    for (int k = 0; k < 2; k++) {
        const u16 b = static_cast<u16>(v.size());
        v.push_back(V(0, 0));
        v.push_back(V(512, 0));
        v.push_back(V(0, 256));
        v.push_back(V(512, 256));
        for (u16 j : {0, 1, 2, 1, 3, 2})
            idx.push_back(static_cast<u16>(b + j));
    }
    s.Load(3, v, idx);
    // The quad question comes before the overlap question, because the shortcut applies only once
    // the answer is known.
    ASSERT_FALSE(s.TrianglesAreQuads(false));  // the second quad does not touch the first: not a list
    EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(true, true, 1.0f, nullptr), GSState::PRIM_OVERLAP_FOUND);

    // Load clears the groups and the quad answer of the first draw, so the checks below see the
    // single quad alone.
    s.Load(3, std::vector<GSVertex>(v.begin(), v.begin() + 4), std::vector<u16>(idx.begin(), idx.begin() + 6));
    ASSERT_TRUE(s.TrianglesAreQuads(false));
    EXPECT_EQ(s.GetPrimitiveOverlapDrawlist(true, true, 1.0f, nullptr), GSState::PRIM_OVERLAP_NONE);
    EXPECT_EQ(s.m_overlap_groups, std::vector<u64>{2});
    ASSERT_EQ(s.m_overlap_group_rects.size(), 1u);
    // 512 by 256 units are 32 by 16 pixels, plus the margin of one pixel on each side.
    EXPECT_EQ(s.m_overlap_group_rects[0], GSVector4i(-1, -1, 33, 17));
    // PrimitiveOverlap: six indices of a quad never overlap; coverage alpha leaves it open.
    EXPECT_EQ(s.PrimitiveOverlap(false), GSState::PRIM_OVERLAP_NONE);
    s.coverage_alpha = true;
    EXPECT_EQ(s.PrimitiveOverlap(false), GSState::PRIM_OVERLAP_UNDECIDED);
}

}  // namespace
