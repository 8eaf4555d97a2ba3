// Uploads, readbacks and local moves as the renderer passes them to the texture cache, and the
// display circuits' frames taken from render targets.
#include "hw_kit.h"

namespace hwtest {
namespace {

constexpr u32 CT32 = GSTextureCache::PSMCT32;

// Source half first, then destination half. Uploads here use only the destination and readbacks
// only the source, so their callers pass zeros for the other.
GIFRegBITBLTBUF Blit(u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm) {
    GIFRegBITBLTBUF b;
    b.SBP = sbp;
    b.SBW = sbw;
    b.SPSM = spsm;
    b.DBP = dbp;
    b.DBW = dbw;
    b.DPSM = dpsm;
    return b;
}

// Keeps the order of the dirty list, so a comparison with the result also checks which piece was
// added first.
std::vector<GSVector4i> DirtyRects(const Target* t) {
    std::vector<GSVector4i> out;
    for (const GSDirtyRect& d : t->dirty)
        out.push_back(d.rect);
    return out;
}

// Coordinates wrap at 2048, so an upload reaching 2100 goes on from 0 to 2100 - 2048 = 52. Past
// one edge it becomes two rectangles, the part before the wrap first. Past both edges a full split
// would have four, but only two are expected: {0, 2000, 52, 2048} and {2000, 0, 2048, 52} are left
// out.
TEST_F(HWTest, UploadsPastTheAddressWrapInvalidateBothPieces) {
    struct Case {
        const char* name;
        u32 bw;
        int h;
        GSVector4i upload;
        std::vector<GSVector4i> dirty;
    };
    const Case cases[] = {
        {"inside", 5, 64, {10, 10, 20, 20}, {{10, 10, 20, 20}}},
        {"rows past 2048", 5, 2048, {100, 2000, 300, 2100}, {{100, 2000, 300, 2048}, {100, 0, 300, 52}}},
        {"columns past 2048", 32, 64, {2000, 10, 2100, 20}, {{2000, 10, 2048, 20}, {0, 10, 52, 20}}},
        {"both: the top-left and the wrapped bottom-right only", 32, 64, {2000, 2000, 2100, 2100},
         {{2000, 2000, 2048, 2048}, {0, 0, 52, 52}}},
    };
    for (const Case& c : cases) {
        g_texture_cache->RemoveAll(true, true, true);
        Target* t = MakeTarget(0, c.bw, CT32, c.h);
        ASSERT_NE(t, nullptr) << c.name;
        r->InvalidateVideoMem(Blit(0, 0, 0, 0, c.bw, CT32), c.upload);
        // The target must still be in the cache before its dirty list is read through t.
        ASSERT_EQ(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).size(), 1u) << c.name;
        EXPECT_EQ(DirtyRects(t), c.dirty) << c.name;
    }
}

// Memory is zeroed and the target filled with 0x00ABCDEF, so the value found in memory tells
// whether the target was written back. The write-back is skipped only when the record has the
// current draw number and the very rectangle being read: memory then already holds the newer data.
TEST_F(HWTest, ReadbackOfWhatWasJustUploadedLeavesTargetsAlone) {
    struct Case {
        const char* name;
        u64 record_draw_behind;  // draws between the upload record and this read
        GSVector4i recorded, read;
        bool clut;
        bool read_back;
    };
    // Half the target: a stale copy of all of it would be dropped instead.
    const GSVector4i area(0, 0, 32, 32);
    const Case cases[] = {
        {"exactly the rectangle uploaded since the last draw", 0, area, area, false, false},
        {"an upload before the last draw", 1, area, area, false, true},
        {"another rectangle", 0, GSVector4i(0, 0, 16, 16), area, false, true},
        // A palette load reads GS memory as it stands, so a palette the game drew is written back first.
        {"a palette load reads a drawn target back", 1, area, area, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_texture_cache->RemoveAll(true, true, true);
        std::memset(r->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        Target* t = MakeTarget(0, 1, CT32, 32);
        ASSERT_NE(t, nullptr);
        auto* tex = static_cast<devkit::KitTexture*>(t->texture);
        tex->Resolve();
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++)
                tex->Put(x, y, 0x00ABCDEFu);
        t->UpdateDrawn(GSVector4i(0, 0, 64, 32));
        t->UpdateValidChannels(CT32, 0);
        GSState::s_n = 500;
        r->m_transfer_list.clear();
        // The draw counter is 500, so the record gets draw 500 when it is 0 behind, the same draw
        // as the read, and 499 when it is 1 behind.
        r->m_transfer_list.push_back(
            GSState::GSTransferRecord{Blit(0, 0, 0, 0, 1, CT32), GSState::s_n - c.record_draw_behind, c.recorded, 0});

        r->InvalidateLocalMem(Blit(0, 1, CT32, 0, 0, 0), c.read, c.clut);
        // Pixel (5, 5) lies inside both the 16 x 16 and the 32 x 32 rectangle, so one probe serves
        // all the cases.
        const u32 got = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(5, 5, 0, 1)];
        EXPECT_EQ(got, c.read_back ? 0x00ABCDEFu : 0u);
        ASSERT_EQ(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).size(), 1u);
        if (!c.read_back && !c.clut) {
            // The cached copy is what went stale.
            EXPECT_EQ(DirtyRects(t), std::vector<GSVector4i>{c.read});
        }
    }
}

class Moves : public HWTest {
public:
    // The device hook is a static function and sees no fixture object, so its counter is static
    // too. It outlives a test, and those that read it set it to 0 first.
    static inline int device_moves = 0;
    static bool DeviceDoesIt(GSRendererHW&) {
        device_moves++;
        return true;
    }
    // Moves w x h pixels from (0, 0) of the buffer at base 0 to (dx, dy) of the one at dbp, by
    // register writes as a game would. The direction, written last, starts the move, so buffers,
    // positions and size must be in place by then.
    void Move(u32 dbp, int dx, int dy, int w, int h) {
        Write({{0x50, Blit(0, 1, CT32, dbp, 1, CT32).U64},
               {0x51, u64{0} | (u64(dx) << 32) | (u64(dy) << 48)},
               {0x52, u64(w) | (u64(h) << 32)},
               {0x53, 2}});
    }
};

TEST_F(Moves, DeviceMovesToOneBaseMergeIntoOneRecord) {
    GSRendererHW::s_device_move_for_testing = &DeviceDoesIt;
    device_moves = 0;
    GSState::s_n = 40;
    Move(0x100, 0, 0, 16, 16);
    GSState::s_n = 41;
    Move(0x100, 32, 8, 16, 16);
    ASSERT_EQ(device_moves, 2);
    ASSERT_EQ(r->m_transfer_list.size(), 1u);
    const GSState::GSTransferRecord& rec = r->m_transfer_list.back();
    // The merged record spans both destinations: (0, 0, 16, 16) and (32, 8, 48, 24) give (0, 0,
    // 48, 24), including the gap that neither move wrote. It carries the draw number of the later
    // move.
    EXPECT_EQ(rec.rect, GSVector4i(0, 0, 48, 24));
    EXPECT_EQ(rec.draw, 41u);
    EXPECT_EQ(rec.transfer_type, 1u);
    EXPECT_TRUE(rec.gpu_done);
    EXPECT_EQ(r->m_environment.TRXDIR.XDIR, 3u);

    // Another base starts its own record.
    Move(0x200, 0, 0, 8, 8);
    ASSERT_EQ(r->m_transfer_list.size(), 2u);
    EXPECT_EQ(r->m_transfer_list.back().rect, GSVector4i(0, 0, 8, 8));
}

TEST_F(Moves, WithoutTheDeviceGSMemoryIsMoved) {
    FillMemory(3);
    // Read before the move. Base 0x100 is 256 blocks on, eight pages of 32 blocks, so the 16 x 16
    // source and its destination do not overlap.
    const u32 src = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(1, 2, 0, 1)];
    Move(0x100, 0, 0, 16, 16);
    EXPECT_EQ(r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(1, 2, 0x100, 1)], src);
    ASSERT_FALSE(r->m_transfer_list.empty());
    EXPECT_FALSE(r->m_transfer_list.back().gpu_done);
}

TEST_F(Moves, AMoveFixThatDidTheMoveLeavesTRXDIR) {
    // The fix claims the move but touches nothing. Unchanged memory, an empty list and an unused
    // device hook then show that the renderer did no work of its own, and XDIR keeps the 2 that
    // Move wrote instead of becoming 3.
    r->m_move_fix = [](GSRendererHW&) { return true; };
    GSRendererHW::s_device_move_for_testing = &DeviceDoesIt;
    device_moves = 0;
    FillMemory(4);
    const Snapshot before = Snapshot::Take(*r);
    Move(0x100, 0, 0, 16, 16);
    EXPECT_EQ(device_moves, 0);
    EXPECT_EQ(r->m_environment.TRXDIR.XDIR, 2u);
    EXPECT_TRUE(r->m_transfer_list.empty());
    EXPECT_TRUE(Snapshot::Take(*r) == before);
}

class Output : public HWTest {
public:
    // Circuit 0 showing a 640 x 64 frame of the given buffer.
    void Show(int circuit, u32 fbp, u32 fbw, u32 psm, GSVector4i rect = GSVector4i(0, 0, 640, 64)) {
        GSPCRTCRegs::ReadCircuit& rc = r->m_read_circuits.circuits[circuit];
        rc.enabled = true;
        rc.fbp = static_cast<int>(fbp);
        rc.fbw = static_cast<int>(fbw);
        rc.psm = static_cast<int>(psm);
        rc.source_rect = rect;
        // The screen rectangle starts at (0, 0) and takes the source's right and bottom edges, so
        // the two match in size only for a source that starts there as well.
        rc.screen_rect = GSVector4i(0, 0, rect.z, rect.w);
        rc.zoom = {1, 1};
    }
};

// The frame's base counts pages of 32 blocks, the target's counts blocks: page 10 is block 320, 64
// blocks or two pages past a target at 256. In a ten-page row that is still the first row, so the
// offset is 0; with one page to a row it is two rows of 32 lines, 64. A target at 320 is the
// frame's own, and the offset is not written.
TEST_F(Output, RowOffsetOfAFrameInsideATarget) {
    struct Case {
        const char* name;
        u32 target_bp, target_bw;
        int target_h;
        u32 fbp, fbw;
        int y_offset;  // -1: left as it was
    };
    const Case cases[] = {
        {"two pages into a ten-page row", 256, 10, 256, 10, 10, 0},
        {"two pages of a one-page row are two rows down", 256, 1, 256, 10, 1, 64},
        {"its own base", 320, 10, 128, 10, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_texture_cache->RemoveAll(true, true, true);
        Target* t = MakeTarget(c.target_bp, c.target_bw, CT32, c.target_h);
        ASSERT_NE(t, nullptr);
        t->valid = GSVector4i(0, 0, static_cast<int>(c.target_bw) * 64, c.target_h);
        Show(0, c.fbp, c.fbw, CT32, GSVector4i(0, 0, static_cast<int>(c.fbw) * 64, 32));
        float scale = 0.0f;
        // Starts at a value no real row offset has, so an offset of 0 that was written can be told
        // from one left alone.
        int y_offset = -1;
        GSTexture* tex = r->GetOutput(0, scale, y_offset);
        ASSERT_EQ(tex, t->texture);
        EXPECT_EQ(scale, 1.0f);
        EXPECT_EQ(y_offset, c.y_offset);
    }
}

TEST_F(Output, NothingToShowNeedsNoLookup) {
    struct Case {
        const char* name;
        u32 fbw;
        GSVector4i rect;
    };
    const Case cases[] = {
        {"FBW 0", 0, GSVector4i(0, 0, 640, 64)},
        {"an empty frame rectangle", 10, GSVector4i(0, 0, 0, 64)},
    };
    for (const Case& c : cases) {
        Show(0, 0, c.fbw, CT32, c.rect);
        const size_t calls = dev->calls.size();
        // Odd starting values show that both outputs stay as they were when there is no frame. The
        // count of device calls shows that no texture work was done either.
        float scale = 7.0f;
        int y_offset = 5;
        EXPECT_EQ(r->GetOutput(0, scale, y_offset), nullptr) << c.name;
        EXPECT_TRUE(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).empty()) << c.name;
        EXPECT_EQ(dev->calls.size(), calls) << c.name;
        EXPECT_EQ(scale, 7.0f) << c.name;
        EXPECT_EQ(y_offset, 5) << c.name;
    }
}

// FBIN 1 goes with circuit 1, the one set up here at base 0. The target must nevertheless sit at
// 0x1000, the EXBP address, so the lookup goes by the write-back buffer and not by the circuit's
// own frame.
TEST_F(Output, FeedbackTakesTheWriteBackBuffer) {
    Show(1, 0, 10, CT32);
    GSPrivRegSet* regs = r->m_priv_regs;
    GSRegEXTBUF ext;
    ext.EXBP = 0x1000;
    ext.EXBW = 10;
    ext.FBIN = 1;
    regs->EXTBUF = ext.U64;
    float scale = 0.0f;
    GSTexture* tex = r->GetFeedbackOutput(scale);
    ASSERT_NE(tex, nullptr);
    FastList<Target*>& list = g_texture_cache->GetTargets(GSTextureCache::RenderTarget);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->TEX0.TBP0, 0x1000u);
    EXPECT_EQ(list.front()->texture, tex);
    EXPECT_EQ(scale, 1.0f);
}

}  // namespace
}  // namespace hwtest
