// A palette overdrawn by a queued draw is marked stale by CheckCLUTValidity, each queued draw over
// its own rectangle.
#include "analysis_kit.h"

namespace {

using namespace analysis;

class AlphaClut : public AnalysisTest {
protected:
    // A valid 32-bit palette at block 0, which the 640-wide 32-bit frame at 0 covers with its first
    // block; the next load would read it from there too.
    void LoadPalette(AnalysisRig& s) {
        GIFRegTEX0 tex0;
        tex0.PSM = 19;
        tex0.CBP = 0;
        tex0.CLD = 1;
        s.m_local_mem.m_clut.Write(tex0, GIFRegTEXCLUT());
        s.m_local_mem.m_clut.SetNextCLUTTEX0(tex0.U64);
        ASSERT_EQ(s.m_local_mem.m_clut.IsInvalid(), 0);
    }
    // Two queued draws of three indices each with the same frame: the older one in slot 0 drew
    // `older`, the current one in slot 1 is drawing `current`.
    void QueueTwoDraws(AnalysisRig& s, const GSVector4i& older, const GSVector4i& current) {
        s.m_environment.PRIM.PRIM = 3;
        s.m_environment.CTXT[0].FRAME.FBP = 0;
        s.m_environment.CTXT[0].FRAME.FBW = 10;
        s.m_environment.CTXT[0].FRAME.PSM = 0;
        s.m_queued_environment = s.m_environment;
        s.m_draw_slot_count = 2;
        s.m_draw_slot = 1;
        s.m_draw_slots[0].env = s.m_environment;
        s.m_draw_slots[0].rect = older;
        s.m_draw_slots[1].env = s.m_environment;
        // The current slot's saved rectangle is the one from before its last primitive.
        s.m_draw_slots[1].rect = GSVector4i(600, 400, 601, 401);
        for (int i = 0; i < 2; i++) {
            s.m_index_queues[i].count = 3;
            s.m_vertex_queues[i].count = 3;
        }
        s.m_vertex_queue = &s.m_vertex_queues[1];
        s.m_index_queue = &s.m_index_queues[1];
        s.m_draw_rect = current;
    }
};

TEST_F(AlphaClut, EachQueuedDrawIsTestedOverItsOwnRectangle) {
    struct Row {
        const char* what;
        GSVector4i older, current;
        bool stale;
    } rows[] = {
        {"the older draw covers the palette", {0, 0, 16, 16}, {320, 200, 330, 210}, true},
        {"the current draw covers the palette", {320, 200, 330, 210}, {0, 0, 16, 16}, true},
        {"neither covers it", {320, 200, 330, 210}, {100, 300, 120, 310}, false},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        LoadPalette(s);
        QueueTwoDraws(s, r.older, r.current);
        s.CheckCLUTValidity(3);
        EXPECT_EQ((s.m_local_mem.m_clut.IsInvalid() & 2) != 0, r.stale) << r.what;
        // Leave one slot behind for the destructor's reset.
        s.m_draw_slot_count = 1;
        s.m_draw_slot = 0;
        s.m_index_queues[0].count = s.m_index_queues[1].count = 0;
        s.m_vertex_queues[0].count = s.m_vertex_queues[1].count = 0;
        s.m_vertex_queue = &s.m_vertex_queues[0];
        s.m_index_queue = &s.m_index_queues[0];
    }
}

}  // namespace
