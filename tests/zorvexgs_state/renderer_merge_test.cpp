// The merge of the two read circuits: which circuit pictures are fetched, which reach the device with
// which rectangles and background, and how the deinterlacer is asked.
#include "tests/zorvexgs_state/renderer_kit.h"

#include <gtest/gtest.h>

namespace {

using rendkit::Stage;

// Packs the PMODE fields these tests vary; bits 2 to 4 stay zero. Values are not masked, so mmod,
// amod and slbg have to be 0 or 1 or they spill into the next field. Pmode(1, 1, 1, 0, 0, 255)
// gives 0xFF23.
u64 Pmode(bool en1, bool en2, u32 mmod, u32 amod, u32 slbg, u32 alp) {
    return u64{en1} | (u64{en2} << 1) | (u64{mmod} << 5) | (u64{amod} << 6) | (u64{slbg} << 7) | (u64{alp} << 8);
}

constexpr u64 kNtsc = u64{2} << 13;  // SMODE1.CMOD

// Flattens the call log so that one string comparison checks both which calls were made and their
// order: {"GetOutput 0", "GetOutput 1"} becomes "GetOutput 0, GetOutput 1". An empty log gives an
// empty string.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

struct FetchCase {
    const char* name;
    u64 pmode;
    bool write_back;
    // Goes to EXTBUF bit 20 and picks the circuit that is written back: 0 for circuit 1, 1 for
    // circuit 2. It matters only in the rows with write_back set.
    u32 fbin;
    bool shared;
    // Screen rectangles only; the source rectangle is kFull for both circuits in every row.
    GSVector4i rect1, rect2;
    const char* fetched;
    // What reaches the device: 0 none, 1 circuit 1's picture, 2 circuit 2's, 3 the shared one.
    int merged1, merged2;
};

const GSVector4i kFull(0, 0, 640, 448);
// Lies inside kFull on all four sides, so kFull over kInner is a complete cover while kInner over
// kFull leaves a border where circuit 2 still shows.
const GSVector4i kInner(64, 32, 576, 416);

// Each reason to skip a fetch is paired with a row that cancels it. Circuit 2 is dropped under an
// opaque circuit 1 (ALP 255), unless its alpha is wanted or it sticks out. Circuit 1 is dropped at
// constant alpha 0, and circuit 2 when the background replaces it, unless the dropped circuit is
// the one written back. A shared buffer is fetched once as circuit -1 and takes the second slot,
// but write-back brings back the separate fetches.
TEST(RendererMerge, FetchesOnlyTheCircuitsThePictureNeeds) {
    const FetchCase cases[] = {
        {"shared buffer without write-back", Pmode(1, 1, 0, 0, 0, 0), false, 0, true, kFull, kFull, "GetOutput -1", 0,
         3},
        {"shared buffer with write-back", Pmode(1, 1, 0, 0, 0, 0), true, 0, true, kFull, kFull,
         "GetOutput 0, GetOutput 1, GetFeedbackOutput", 1, 2},
        {"circuit 1 opaque over circuit 2", Pmode(1, 1, 1, 0, 0, 255), false, 0, false, kFull, kInner, "GetOutput 0", 1,
         0},
        {"opaque cover but alpha from circuit 2", Pmode(1, 1, 1, 1, 0, 255), false, 0, false, kFull, kInner,
         "GetOutput 0, GetOutput 1", 1, 2},
        {"cover that does not contain circuit 2", Pmode(1, 1, 1, 0, 0, 255), false, 0, false, kInner, kFull,
         "GetOutput 0, GetOutput 1", 1, 2},
        {"constant alpha 0 from circuit 2", Pmode(1, 1, 1, 1, 0, 0), false, 0, false, kFull, kFull, "GetOutput 1", 0,
         2},
        {"constant alpha 0 but circuit 1 written back", Pmode(1, 1, 1, 1, 0, 0), true, 0, false, kFull, kFull,
         "GetOutput 0, GetOutput 1, GetFeedbackOutput", 1, 2},
        {"background instead of circuit 2", Pmode(1, 1, 0, 0, 1, 0), false, 0, false, kFull, kFull, "GetOutput 0", 1,
         0},
        {"background, circuit 2 written back", Pmode(1, 1, 0, 0, 1, 0), true, 1, false, kFull, kFull,
         "GetOutput 0, GetOutput 1, GetFeedbackOutput", 1, 2},
        {"circuit 2 alone", Pmode(0, 1, 0, 0, 0, 0), false, 0, false, kFull, kFull, "GetOutput 1", 0, 2},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stage<> st;
        GSTexture* t1 = st.Tex(640, 448);
        GSTexture* t2 = st.Tex(640, 448);
        GSTexture* ts = st.Tex(640, 448);
        GSTexture* tf = st.Tex(640, 448);
        st.renderer->outputs[0] = t1;
        st.renderer->outputs[1] = t2;
        st.renderer->shared = ts;
        st.renderer->feedback = tf;
        st.regs.PMODE = c.pmode;
        st.regs.EXTWRITE = c.write_back ? 1 : 0;
        st.regs.EXTBUF = u64{c.fbin} << 20;
        // The circuit model is filled by hand, without the per-frame register update, so its
        // enabled flags have to be kept in step with the PMODE bits here.
        if (c.pmode & 1)
            st.Circuit(0, c.rect1, kFull);
        if (c.pmode & 2)
            st.Circuit(1, c.rect2, kFull);
        st.renderer->m_read_circuits.shared_source = c.shared;

        EXPECT_TRUE(st.renderer->Merge(0));
        EXPECT_EQ(Join(st.renderer->calls), c.fetched);
        ASSERT_EQ(st.device->merges.size(), 1u);
        // Indexed by merged1 and merged2, so the order has to match the numbering in FetchCase.
        GSTexture* const by_id[4] = {nullptr, t1, t2, ts};
        EXPECT_EQ(st.device->merges[0].tex[0], by_id[c.merged1]);
        EXPECT_EQ(st.device->merges[0].tex[1], by_id[c.merged2]);
        EXPECT_EQ(st.device->merges[0].tex[2], c.write_back ? tf : nullptr);
    }
}

TEST(RendererMerge, RectanglesFollowScaleOffsetAndFieldAndTheBackgroundCarriesAlpha) {
    Stage<> st;
    GSTexture* t = st.Tex(1280, 896);
    st.renderer->outputs[0] = t;
    st.renderer->scales[0] = 2.0f;
    st.renderer->yOffsets[0] = 4;
    st.regs.PMODE = Pmode(1, 0, 0, 0, 0, 0x80);
    st.regs.BGCOLOR = 0xAB563412;  // the byte above the colour is not part of it
    st.Circuit(0, kFull, kFull);

    ASSERT_TRUE(st.renderer->Merge(0));
    ASSERT_EQ(st.device->merges.size(), 1u);
    const rendkit::MergeCall& m = st.device->merges[0];
    EXPECT_EQ(m.dst[0], GSVector4(0, 0, 1280, 896));
    // The offset of 4 lines is scaled by 2 to 8 texels of 896. It shifts the whole source window,
    // so the bottom edge passes 1.0 (904 / 896) and the height stays the same.
    EXPECT_EQ(m.src[0], GSVector4(0, 8.0f / 896.0f, 1.0f, 904.0f / 896.0f));
    // The top byte is PMODE's ALP (0x80), which takes the place of the 0xAB in BGCOLOR.
    EXPECT_EQ(m.colour, 0x80563412u);
    EXPECT_TRUE(st.device->interlaces.empty()) << "a progressive picture is not deinterlaced";

    // Interlaced by field with weave (top field first): the odd field moves down by one scaled line.
    st.device->merges.clear();
    // CMOD and SYNCV make the picture count as interlaced. SMODE2 below sets only FFMD and leaves
    // INT clear, and the option test further down gets the deinterlacer with SMODE2 at 0.
    st.regs.SMODE1 = kNtsc;
    st.regs.SYNCV = 1;
    st.regs.SMODE2 = 2;
    GSConfig.InterlaceMode = 2;
    ASSERT_TRUE(st.renderer->Merge(1));
    // Field 1 times the scale of 2 adds 2 to both the top and the bottom, so the picture moves
    // without being stretched.
    EXPECT_EQ(st.device->merges[0].dst[0], GSVector4(0, 2, 1280, 898));
    ASSERT_EQ(st.device->interlaces.size(), 1u);
    EXPECT_EQ(st.device->interlaces[0].field, 1);
    EXPECT_EQ(st.device->interlaces[0].mode, 0);

    // Deinterlacing off: no field offset and no deinterlacer.
    st.device->merges.clear();
    st.device->interlaces.clear();
    GSConfig.InterlaceMode = 1;
    ASSERT_TRUE(st.renderer->Merge(1));
    EXPECT_EQ(st.device->merges[0].dst[0], GSVector4(0, 0, 1280, 896));
    EXPECT_TRUE(st.device->interlaces.empty());
}

TEST(RendererMerge, OnePictureShownByBothCircuitsIsMergedOnce) {
    Stage<> st;
    GSTexture* t = st.Tex(640, 448);
    // shared_source stays unset, so both circuits are fetched separately and only the identical
    // texture shows that they are one picture.
    st.renderer->outputs[0] = st.renderer->outputs[1] = t;
    st.regs.PMODE = Pmode(1, 1, 0, 0, 0, 0);
    st.Circuit(0, kFull, kFull);
    st.Circuit(1, kFull, kFull);
    ASSERT_TRUE(st.renderer->Merge(0));
    EXPECT_EQ(st.device->merges[0].tex[0], nullptr);
    EXPECT_EQ(st.device->merges[0].tex[1], t);

    // With the background shown, both stay.
    st.device->merges.clear();
    // AMOD is set along with SLBG because SLBG alone lets circuit 2 be skipped, as the background
    // row of the first test shows.
    st.regs.PMODE = Pmode(1, 1, 0, 1, 1, 0);
    ASSERT_TRUE(st.renderer->Merge(0));
    EXPECT_EQ(st.device->merges[0].tex[0], t);
}

TEST(RendererMerge, NothingToShowLeavesNoPictureButDisabledCircuitsShowTheBackground) {
    Stage<> st;
    st.regs.PMODE = Pmode(1, 0, 0, 0, 0, 0);
    st.Circuit(0, kFull, kFull);
    // Starts from a non-zero size so that the zeros checked below prove that the failed merge
    // cleared it.
    st.renderer->m_internal_resolution = GSVector2i{640, 448};
    // The counter is static and other tests move it too, so only the difference from this value
    // means anything.
    const u64 draws = GSState::s_n;
    EXPECT_FALSE(st.renderer->Merge(0));
    EXPECT_TRUE(st.device->merges.empty());
    EXPECT_EQ(st.renderer->GetInternalResolution().x, 0);
    EXPECT_EQ(st.renderer->GetInternalResolution().y, 0);
    EXPECT_EQ(GSState::s_n, draws);

    st.regs.PMODE = 0;
    st.renderer->m_read_circuits.circuits[0].enabled = false;
    EXPECT_TRUE(st.renderer->Merge(0));
    ASSERT_EQ(st.device->merges.size(), 1u);
    EXPECT_EQ(st.device->merges[0].tex[0], nullptr);
    EXPECT_EQ(st.device->merges[0].tex[1], nullptr);
    EXPECT_EQ(GSState::s_n, draws + 1) << "a merge counts as a draw";
}

// From option 2 up, the options come in pairs: the mode is option / 2 - 1 and an odd option flips
// the field. Option 7 gives mode 2 and, for field 0, field 1. Only mode 1 (options 4 and 5) has an
// offset, one line at the scale of 2. Option 0 passes mode -1, and option 1 never reaches the
// deinterlacer.
TEST(RendererMerge, DeinterlaceOptionPicksModeFieldAndBobOffset) {
    struct Row {
        u8 option;
        bool called;
        int field, mode;
        float offset;
    };
    const Row rows[] = {
        {0, true, 0, -1, 0}, {1, false, 0, 0, 0}, {2, true, 0, 0, 0}, {3, true, 1, 0, 0}, {4, true, 0, 1, 2},
        {5, true, 1, 1, 2},  {6, true, 0, 2, 0},  {7, true, 1, 2, 0}, {8, true, 0, 3, 0}, {9, true, 1, 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.option));
        Stage<> st;
        st.renderer->outputs[0] = st.Tex(1280, 896);
        st.renderer->scales[0] = 2.0f;
        st.regs.PMODE = Pmode(1, 0, 0, 0, 0, 0);
        st.regs.SMODE1 = kNtsc;
        st.regs.SYNCV = 1;
        st.Circuit(0, kFull, kFull);
        // Has to come after the Stage is built: its guard saves GSConfig on construction and
        // restores it at the end of the row, so no option leaks into the next one.
        GSConfig.InterlaceMode = r.option;
        ASSERT_TRUE(st.renderer->Merge(0));
        ASSERT_EQ(st.device->interlaces.size(), r.called ? 1u : 0u);
        if (!r.called)
            continue;
        EXPECT_EQ(st.device->interlaces[0].field, r.field);
        EXPECT_EQ(st.device->interlaces[0].mode, r.mode);
        EXPECT_EQ(st.device->interlaces[0].offset, r.offset);
    }
}

// Mode 3 is what options 8 and 9 ask for, and -1 is what option 0 passes when nothing calls for a
// change. A source shift shared by both circuits does not count, and the scan mask counts only
// while the two screen rectangles start on the same line.
TEST(RendererMerge, AutomaticDeinterlaceTurnsAdaptiveOnlyForItsReasons) {
    struct Row {
        const char* name;
        bool ffmd;
        int moved;  // 0 none, 1 circuit 1, 2 both
        // A countdown in merges, not a flag; zero means that no scan mask was seen lately.
        u8 scanmask;
        int second_y;
        int mode;
    };
    const Row rows[] = {
        {"nothing moved", false, 0, 0, 0, -1},
        {"frame mode", true, 0, 0, 0, 3},
        {"one circuit's source moved", false, 1, 0, 0, 3},
        {"both moved together", false, 2, 0, 0, -1},
        {"scan mask on circuits a line apart", false, 0, 2, 1, -1},
        {"scan mask on circuits level", false, 0, 2, 0, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Stage<> st;
        st.renderer->outputs[0] = st.Tex(640, 448);
        st.renderer->outputs[1] = st.Tex(640, 448);
        st.regs.PMODE = Pmode(1, 1, 0, 0, 0, 0);
        st.regs.SMODE1 = kNtsc;
        st.regs.SYNCV = 1;
        st.regs.SMODE2 = r.ffmd ? 2 : 0;
        st.Circuit(0, kFull, kFull);
        st.Circuit(1, GSVector4i(0, r.second_y, 640, 448 + r.second_y), kFull);
        GSPCRTCRegs::ReadCircuit* c = st.renderer->m_read_circuits.circuits;
        // A value of 2 passes this test as well, so "both" moves circuit 1 here and circuit 2
        // below.
        if (r.moved >= 1)
            c[0].source_origin.y = 1;
        if (r.moved == 2)
            c[1].source_origin.y = 1;
        st.renderer->m_scanmask_frames = r.scanmask;
        GSConfig.InterlaceMode = 0;
        ASSERT_TRUE(st.renderer->Merge(0));
        ASSERT_EQ(st.device->interlaces.size(), 1u);
        EXPECT_EQ(st.device->interlaces[0].mode, r.mode);
        // Each merge takes one off, even in the row where the mask does not change the mode, and a
        // count of 0 stays at 0 instead of wrapping.
        EXPECT_EQ(st.renderer->m_scanmask_frames, r.scanmask ? r.scanmask - 1 : 0);
    }
}

TEST(RendererMerge, PostProcessingPassesRunInOrder) {
    Stage<> st;
    st.renderer->outputs[0] = st.Tex(640, 448);
    st.regs.PMODE = Pmode(1, 0, 0, 0, 0, 0);
    st.Circuit(0, kFull, kFull);
    GSConfig.ShadeBoost = 1;
    GSConfig.FXAA = 1;
    GSConfig.PresentFilter = 2;
    ASSERT_TRUE(st.renderer->Merge(0));
    std::vector<std::string> passes;
    // The passes may log copies of their own through DoStretchRect; these are left out so that
    // only the order of the passes is compared. Searching back from position 0 makes rfind a
    // prefix test.
    for (const std::string& s : st.device->log)
        if (s.rfind("StretchRect", 0) != 0)
            passes.push_back(s);
    const std::vector<std::string> want = {"Merge", "ShadeBoost", "FXAA", "Resize 1280x720"};
    EXPECT_EQ(passes, want);
}

}  // namespace

namespace {

TEST(RendererMerge, WriteBackRectangleFromTheExtendedRegistersSurvivesAZeroDivisor) {
    struct Row {
        u32 smph, magh;
        float width;
    };
    // (WW + 1) / (SMPH + 1 - MAGH): 640 / 2, then a divisor of 0 from the guest's registers.
    const Row rows[] = {{1, 0, 320}, {0, 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.smph);
        Stage<> st;
        st.renderer->outputs[0] = st.Tex(640, 448);
        st.renderer->feedback = st.Tex(640, 448);
        st.regs.PMODE = Pmode(1, 0, 0, 0, 0, 0);
        st.regs.EXTWRITE = 1;
        st.regs.DISPLAY1 = u64{r.magh} << 23;
        // WW and WH hold the size less one: 639 stands for 640 pixels and 223 for 224 lines. The
        // expected bottom of 448 is twice those lines, and it holds in both rows because the zero
        // divisor affects only the width.
        st.regs.EXTDATA = (u64{r.smph} << 23) | (u64{639} << 32) | (u64{223} << 44);
        st.Circuit(0, kFull, kFull);
        ASSERT_TRUE(st.renderer->Merge(0));
        EXPECT_EQ(st.device->merges[0].dst[2], GSVector4(0, 0, r.width, 448));
    }
}

}  // namespace
