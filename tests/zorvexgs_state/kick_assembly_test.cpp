// Primitive assembly of every class: which vertices form primitives, which are culled, where the
// queue's start, count and indexed end, the draw rectangle. Every row runs through the A+D, PACKED
// and fused register forms and must give the same result in each.
#include "tests/zorvexgs_state/draw_rig.h"

#include <string>
#include <vector>

namespace drawtest {
namespace {

// Converts whole pixels to the 1/16 pixel units of vertex coordinates: P(200) is 3200. The result
// has 16 bits, so 4095 is the last pixel that fits and 4096 would wrap to 0.
constexpr u16 P(int pixels) { return static_cast<u16>(pixels * 16); }

// One row of the table. The optional fields come last and are filled by position, so a row that
// sets coverage must also spell out the scissor, the native flag and the PRIM bits before it.
struct AssemblyCase {
    const char* name;
    u32 prim;
    std::vector<Vtx> verts;
    // Indices refer to positions in the queue, not in verts. The two differ once a strip drops
    // vertices.
    std::vector<u16> indices;
    // start is where the next primitive begins, count is the number of stored vertices and indexed
    // is one past the highest vertex used by an index. A triangle followed by a waiting vertex
    // gives 3, 4 and 3. Triangle strips keep their last two vertices, so five give a start of 3,
    // and a fan stays at 0, its centre.
    u32 start, count, indexed;
    // Right and bottom are exclusive. Points at pixels 3,4 and 1,9 give {1, 4, 4, 10}.
    GSVector4i rect;  // checked when indices were emitted
    u64 scissor = Scissor(0, 639, 0, 447);
    // Selects the culling rule for native or upscaled rendering. A sprite from x 14 to 16 is
    // dropped at native scale, where it reaches no sample, but kept when upscaled.
    bool native = true;
    u32 prim_bits = 0;
    // Widening needs both this flag and the AA1 bit in prim_bits. With both, a one-pixel triangle
    // at 5,5 grows by a pixel on each side to {4, 4, 7, 7}; with AA1 alone it stays {5, 5, 6, 6}.
    bool coverage = false;
};

Vtx A(u16 x, u16 y) { return Vtx{x, y}; }
// A vertex with ADC is stored but completes no primitive. It can still serve as an earlier corner
// of a later one, so the flag on the first vertex of a line changes nothing.
Vtx Adc(u16 x, u16 y) { return Vtx{x, y, true}; }
// The same effect as ADC, reached by writing the XYZ3 register instead of setting a flag.
Vtx X3(u16 x, u16 y) { return Vtx{x, y, false, true}; }

// Many rows come in pairs on both sides of a limit. Points round to the nearest pixel with halves
// going up: against a left edge of 10, x = 152 gives pixel 10 and is kept, while 151 gives 9 and
// is dropped. Strips reuse the places of vertices that no primitive needs: with A B C D E and ADC
// on C and D, segments AB and DE remain, so the queue holds A, B, D, E and the indices are 0, 1,
// 2, 3. Fans keep culled vertices in place, which leaves gaps such as {0, 3, 4}.
const AssemblyCase kCases[] = {
    // Points.
    {"point at the half-pixel left edge of the scissor", 0, {A(10 * 16 - 8, P(5))}, {0}, 1, 1, 1, {10, 5, 10, 6},
     Scissor(10, 100, 0, 100)},
    {"point one sixteenth further left", 0, {A(10 * 16 - 9, P(5))}, {}, 0, 0, 0, {}, Scissor(10, 100, 0, 100)},
    {"point at the right edge plus 7/16", 0, {A(100 * 16 + 7, P(5))}, {0}, 1, 1, 1, {100, 5, 101, 6},
     Scissor(10, 100, 0, 100)},
    {"point at the right edge plus 8/16", 0, {A(100 * 16 + 8, P(5))}, {}, 0, 0, 0, {}, Scissor(10, 100, 0, 100)},
    {"two points widen the rectangle", 0, {A(P(3), P(4)), A(P(1), P(9))}, {0, 1}, 2, 2, 2, {1, 4, 4, 10}},

    // Lines.
    {"line", 1, {A(P(100), P(50)), A(P(200), P(50))}, {0, 1}, 2, 2, 2, {100, 50, 201, 51}},
    {"line, first vertex waits", 1, {A(P(100), P(50))}, {}, 0, 1, 0, {}},
    {"line left of the scissor by more than half a pixel", 1, {A(P(1), P(50)), A(P(9), P(50))}, {}, 0, 0, 0, {},
     Scissor(10, 639, 0, 447)},
    {"line with both ends equal is one pixel", 1, {A(P(7), P(7)), A(P(7), P(7))}, {0, 1}, 2, 2, 2, {7, 7, 8, 8}},
    {"line with ADC on its second vertex is dropped", 1, {A(P(1), P(1)), Adc(P(5), P(5))}, {}, 0, 0, 0, {}},
    {"line ADC on the first vertex only waits", 1, {Adc(P(1), P(1)), A(P(5), P(5))}, {0, 1}, 2, 2, 2, {1, 1, 6, 6}},
    {"line, XYZ3 second vertex", 1, {A(P(1), P(1)), X3(P(5), P(5))}, {}, 0, 0, 0, {}},

    // Line strips.
    {"line strip A B C D", 2, {A(P(1), P(1)), A(P(2), P(1)), A(P(3), P(1)), A(P(4), P(1))}, {0, 1, 1, 2, 2, 3}, 3, 4,
     4, {1, 1, 5, 2}},
    {"line strip whose first segment is culled", 2, {A(P(0), P(0)), A(P(5), P(0)), A(P(50), P(0))}, {0, 1}, 1, 2, 2,
     {10, 0, 51, 1}, Scissor(10, 639, 0, 447)},
    {"line strip with ADC at C and D compacts at E", 2,
     {A(P(1), P(1)), A(P(2), P(1)), Adc(P(3), P(1)), Adc(P(4), P(1)), A(P(5), P(1))}, {0, 1, 2, 3}, 3, 4, 4,
     {1, 1, 6, 2}},
    {"line strip with XYZ3 at C and D compacts at E", 2,
     {A(P(1), P(1)), A(P(2), P(1)), X3(P(3), P(1)), X3(P(4), P(1)), A(P(5), P(1))}, {0, 1, 2, 3}, 3, 4, 4,
     {1, 1, 6, 2}},

    // Triangles.
    {"triangle with two equal vertices", 3, {A(0, 0), A(0, 0), A(32, 32)}, {}, 0, 0, 0, {}},
    {"collinear triangle whose box passes", 3, {A(0, 0), A(16, 16), A(32, 32)}, {0, 1, 2}, 3, 3, 3, {0, 0, 2, 2}},
    {"triangle covering pixel 0,0", 3, {A(0, 0), A(16, 0), A(0, 16)}, {0, 1, 2}, 3, 3, 3, {0, 0, 1, 1}},
    {"triangle inside one pixel, no sample", 3, {A(1, 1), A(15, 1), A(1, 15)}, {}, 0, 0, 0, {}},
    {"triangle on one row", 3, {A(0, 16), A(32, 16), A(64, 16)}, {}, 0, 0, 0, {}},
    {"triangle on one row with coverage widening", 3, {A(0, 16), A(32, 16), A(64, 16)}, {0, 1, 2}, 3, 3, 3,
     {0, 0, 5, 2}, Scissor(0, 639, 0, 447), true, kAA1, true},
    {"triangle one pixel with coverage is 3x3", 3, {A(P(5), P(5)), A(P(6), P(5)), A(P(5), P(6))}, {0, 1, 2}, 3, 3,
     3, {4, 4, 7, 7}, Scissor(0, 639, 0, 447), true, kAA1, true},
    {"triangle with AA1 and no coverage support is not widened", 3, {A(P(5), P(5)), A(P(6), P(5)), A(P(5), P(6))},
     {0, 1, 2}, 3, 3, 3, {5, 5, 6, 6}, Scissor(0, 639, 0, 447), true, kAA1, false},
    {"triangle x 0..160 against SCAX0 10", 3, {A(0, 0), A(160, 0), A(0, 64)}, {}, 0, 0, 0, {},
     Scissor(10, 639, 0, 447)},
    {"triangle x 0..161 against SCAX0 10", 3, {A(0, 0), A(161, 0), A(0, 64)}, {0, 1, 2}, 3, 3, 3, {10, 0, 11, 4},
     Scissor(10, 639, 0, 447)},
    {"upscaled triangle x 15..16", 3, {A(15, 0), A(16, 0), A(15, 32)}, {}, 0, 0, 0, {}, Scissor(0, 639, 0, 447),
     false},
    {"upscaled triangle x 16..17", 3, {A(16, 0), A(17, 0), A(16, 32)}, {0, 1, 2}, 3, 3, 3, {1, 0, 2, 2},
     Scissor(0, 639, 0, 447), false},
    {"triangle ADC on the third vertex", 3, {A(0, 0), A(P(4), 0), Adc(0, P(4))}, {}, 0, 0, 0, {}},
    {"triangle ADC on the first two vertices", 3, {Adc(0, 0), Adc(P(4), 0), A(0, P(4))}, {0, 1, 2}, 3, 3, 3,
     {0, 0, 4, 4}},
    {"triangle then a waiting vertex", 3, {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(9), P(9))}, {0, 1, 2}, 3, 4, 3,
     {0, 0, 4, 4}},
    {"triangle XYZ3 first vertex", 3, {X3(0, 0), A(P(4), 0), A(0, P(4))}, {0, 1, 2}, 3, 3, 3, {0, 0, 4, 4}},
    {"triangle XYZ3 third vertex", 3, {A(0, 0), A(P(4), 0), X3(0, P(4))}, {}, 0, 0, 0, {}},
    {"triangle half outside the scissor is kept whole", 3, {A(0, 0), A(P(40), 0), A(0, P(40))}, {0, 1, 2}, 3, 3, 3,
     {20, 0, 40, 40}, Scissor(20, 639, 0, 447)},

    // Triangle strips.
    {"strip of five", 4, {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(4), P(4)), A(0, P(8))}, {0, 1, 2, 1, 2, 3, 2, 3, 4}, 3,
     5, 5, {0, 0, 4, 8}},
    {"strip whose second triangle repeats a vertex", 4,
     {A(0, 0), A(P(4), 0), A(0, P(4)), A(P(4), 0), A(P(8), P(8))}, {0, 1, 2, 2, 3, 4}, 3, 5, 5, {0, 0, 8, 8}},
    {"strip of seven with three dropped triangles", 4,
     {A(0, 0), A(P(4), 0), A(0, P(4)), Adc(P(4), P(4)), Adc(0, P(8)), Adc(P(4), P(8)), A(0, P(12))},
     {0, 1, 2, 3, 4, 5}, 4, 6, 6, {0, 0, 4, 12}},
    {"strip of seven with three XYZ3 vertices", 4,
     {A(0, 0), A(P(4), 0), A(0, P(4)), X3(P(4), P(4)), X3(0, P(8)), X3(P(4), P(8)), A(0, P(12))},
     {0, 1, 2, 3, 4, 5}, 4, 6, 6, {0, 0, 4, 12}},
    {"strip whose first triangle is dropped", 4, {A(0, 0), A(P(4), 0), Adc(0, P(4)), A(P(4), P(4))}, {0, 1, 2}, 1, 3,
     3, {0, 0, 4, 4}},
    {"strip ADC on the fourth vertex", 4, {A(0, 0), A(P(4), 0), A(0, P(4)), Adc(P(4), P(4)), A(0, P(8))},
     {0, 1, 2, 2, 3, 4}, 3, 5, 5, {0, 0, 4, 8}},

    // Triangle fans.
    {"fan of three", 5, {A(0, 0), A(P(4), 0), A(0, P(4))}, {0, 1, 2}, 0, 3, 3, {0, 0, 4, 4}},
    {"fan of four", 5, {A(0, 0), A(P(4), 0), A(P(4), P(4)), A(0, P(4))}, {0, 1, 2, 0, 2, 3}, 0, 4, 4, {0, 0, 4, 4}},
    // A vertex at the centre's position spoils both triangles it belongs to.
    {"fan whose third vertex is at the centre", 5,
     {A(P(2), P(2)), A(P(4), 0), A(P(2), P(2)), A(0, P(4)), A(P(4), P(4))}, {0, 3, 4}, 0, 5, 5, {0, 2, 4, 4}},
    {"fan ADC on the fourth vertex", 5, {A(0, 0), A(P(4), 0), A(P(4), P(4)), Adc(0, P(4)), A(P(4), P(8))},
     {0, 1, 2, 0, 3, 4}, 0, 5, 5, {0, 0, 4, 8}},
    {"fan on one row is skipped", 5, {A(0, 16), A(P(4), 16), A(P(8), 16)}, {}, 0, 3, 0, {}},
    {"fan with a culled middle triangle", 5,
     {A(0, 0), A(P(4), 0), A(P(4), P(4)), A(P(4), P(4)), A(0, P(4))}, {0, 1, 2, 0, 3, 4}, 0, 5, 5, {0, 0, 4, 4}},
    {"fan of XYZ3 then a drawing vertex", 5, {X3(0, 0), X3(P(4), 0), X3(P(4), P(4)), A(0, P(4))}, {0, 2, 3}, 0, 4,
     4, {0, 0, 4, 4}},

    // Sprites.
    {"sprite corners equal", 6, {A(P(3), P(3)), A(P(3), P(3))}, {}, 0, 0, 0, {}},
    {"native sprite x 8..16 covers no sample", 6, {A(8, 0), A(16, 16)}, {}, 0, 0, 0, {}},
    {"native sprite x 0..16 is pixel 0", 6, {A(0, 0), A(16, 16)}, {0, 1}, 2, 2, 2, {0, 0, 1, 1}},
    {"native sprite x 14..16", 6, {A(14, 0), A(16, 16)}, {}, 0, 0, 0, {}},
    {"upscaled sprite x 14..16", 6, {A(14, 0), A(16, 16)}, {0, 1}, 2, 2, 2, {0, 0, 1, 1}, Scissor(0, 639, 0, 447),
     false},
    {"upscaled sprite x 15..16", 6, {A(15, 0), A(16, 16)}, {}, 0, 0, 0, {}, Scissor(0, 639, 0, 447), false},
    {"upscaled sprite x 16..17", 6, {A(16, 0), A(17, 16)}, {0, 1}, 2, 2, 2, {1, 0, 2, 1}, Scissor(0, 639, 0, 447),
     false},
    {"sprite one pixel with coverage is 3x3", 6, {A(P(5), P(5)), A(P(6), P(6))}, {0, 1}, 2, 2, 2, {4, 4, 7, 7},
     Scissor(0, 639, 0, 447), true, kAA1, true},
    {"sprite zero width with coverage is kept", 6, {A(P(5), P(5)), A(P(5), P(8))}, {0, 1}, 2, 2, 2, {4, 4, 6, 9},
     Scissor(0, 639, 0, 447), true, kAA1, true},
    {"sprite ADC on the first corner", 6, {Adc(0, 0), A(P(2), P(2))}, {0, 1}, 2, 2, 2, {0, 0, 2, 2}},
    {"sprite ADC on the second corner", 6, {A(0, 0), Adc(P(2), P(2))}, {}, 0, 0, 0, {}},
    {"one and a half sprites", 6, {A(0, 0), A(P(2), P(2)), A(P(5), P(5))}, {0, 1}, 2, 3, 2, {0, 0, 2, 2}},
    {"upscaled sprite right edge at 16*SCAX0-8 is kept with zero width", 6, {A(0, 0), A(10 * 16 - 8, P(4))}, {0, 1},
     2, 2, 2, {10, 0, 10, 4}, Scissor(10, 639, 0, 447), false},
    {"upscaled sprite right edge one sixteenth short", 6, {A(0, 0), A(10 * 16 - 9, P(4))}, {}, 0, 0, 0, {},
     Scissor(10, 639, 0, 447), false},

    // The invalid type stores nothing.
    {"type 7", 7, {A(0, 0), A(P(4), 0), A(0, P(4))}, {}, 0, 0, 0, {}},
};

// One flagged vertex is enough to exclude the row from the A+D form, because the whole list is fed
// in a single form.
bool UsesAdc(const AssemblyCase& c) {
    for (const Vtx& v : c.verts)
        if (v.adc)
            return true;
    return false;
}

// The counterpart for the fused form. No row mixes both kinds of vertex, so each row runs in at
// least two of the three forms.
bool UsesXyz3(const AssemblyCase& c) {
    for (const Vtx& v : c.verts)
        if (v.xyz3)
            return true;
    return false;
}

class KickAssembly : public DrawTest {};

TEST_F(KickAssembly, EveryClassInEveryForm) {
    for (const AssemblyCase& c : kCases) {
        // The expected values do not depend on the form, so a difference between two forms fails
        // even if one of them matches the table.
        for (Form form : {Form::AD, Form::Packed, Form::Fused}) {
            // An A+D write has no place for the ADC flag, and the fused form is not used for XYZ3.
            // PACKED can express both and is never skipped.
            if ((form == Form::AD && UsesAdc(c)) || (form == Form::Fused && UsesXyz3(c)))
                continue;
            SCOPED_TRACE(std::string(c.name) + " / " + FormName(form));
            // The expected start, count and indices are counted from 0, so they hold only if the
            // rig's queue is empty at this point.
            DrawRig& r = Make();
            // Scale and coverage must be set before the vertices are fed, since culling and the
            // rectangle are decided as each primitive completes and not when the draw is issued.
            r.m_native_scale = c.native;
            r.coverage_alpha = c.coverage;
            r.Setup(c.prim, c.prim_bits, c.scissor);
            r.Feed(form, c.verts);
            // Read before any flush, so these are the indices still waiting in the queue. An empty
            // list is expected for rows that are culled, incomplete or of the invalid type.
            EXPECT_EQ(r.PendingIndices(), c.indices);
            EXPECT_EQ(r.m_vertex_queue->start, c.start);
            EXPECT_EQ(r.m_vertex_queue->count, c.count);
            EXPECT_EQ(r.m_vertex_queue->indexed, c.indexed);
            // With no primitive there is no rectangle to compare, and the rows in question leave
            // theirs empty.
            if (!c.indices.empty()) {
                EXPECT_EQ(r.m_draw_rect, c.rect)
                    << r.m_draw_rect.x << "," << r.m_draw_rect.y << "," << r.m_draw_rect.z << "," << r.m_draw_rect.w;
                // No row sets the context bit of PRIM, so a pending draw belongs to context 0. The
                // value -1 stands for no pending draw, even if vertices are stored, as with a fan
                // on one row that keeps three vertices and no index.
                EXPECT_EQ(r.m_draw_context, 0);
            } else {
                EXPECT_EQ(r.m_draw_context, -1);
            }
            // Feeding the vertices must not issue a draw by itself; otherwise the values checked
            // above would describe what was left after it.
            EXPECT_TRUE(r.draws.empty());
            // Whatever the form, every index names a stored vertex.
            for (u16 i : r.PendingIndices())
                EXPECT_LT(i, r.m_vertex_queue->count);
        }
    }
}

}  // namespace
}  // namespace drawtest
