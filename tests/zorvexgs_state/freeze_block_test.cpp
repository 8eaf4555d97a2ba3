// The GS state block: its size, a round trip into a fresh state, the refusals, the transfer fields a
// damaged block may hold, and an upload cut by a save and a load.
#include "tests/zorvexgs_state/transfer_rig.h"

#include "common/Console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace transferrig;

// The size is taken from the class, so buffers in these tests follow it, while
// FreezeBlock.SizeAndShortBuffers compares it with a literal number. Changing the layout therefore
// fails there first, which matters because the other tests patch fields at fixed byte offsets.
constexpr int kBlock = GSState::kFreezeSize;

// The log callback captures nothing, so it needs storage it can reach without an object. The
// function-local static is built on first use, which happens in the LogCapture constructor before
// the callback is installed.
std::vector<std::string>& Messages() {
    static std::vector<std::string> m;
    return m;
}

// The library's log lines, kept while a test runs.
class LogCapture {
public:
    LogCapture() {
        Messages().clear();
        Log::SetHostOutputLevel(LOGLEVEL_DEV, [](LOGLEVEL, ConsoleColors, std::string_view s) {
            Messages().emplace_back(s);
        });
    }
    // Host output goes back to silent with no callback, not to whatever was set before the
    // capture. Nested captures would therefore cut each other off and share one message list.
    ~LogCapture() { Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr); }
};

// The second argument of Freeze is false to write the block and true to ask just for its size. A
// failed save is recorded but does not stop the test, so the caller would then get back a block
// that may still be all zeros.
std::vector<u8> FreezeOf(GSState& gs) {
    std::vector<u8> block(kBlock, 0);
    freezeData fd{kBlock, block.data()};
    EXPECT_EQ(gs.Freeze(&fd, false), 0);
    return block;
}

// The claimed size is separate from the vector's real length. A test can thus announce a short
// block while the memory behind it stays whole.
int DefrostInto(GSState& gs, std::vector<u8>& block, int size = kBlock) {
    freezeData fd{size, block.data()};
    return gs.Defrost(&fd);
}

// Overwrites sizeof(T) bytes at a byte offset, so the type of the argument decides how much of the
// block changes. The copy goes through memcpy because an offset need not suit T: 0x7C is not a
// multiple of 8, yet a u64 is written there. There is no bounds check; the offset plus the size of
// T must stay inside the block.
template <typename T>
void Poke(std::vector<u8>& block, size_t at, T v) {
    std::memcpy(block.data() + at, &v, sizeof(T));
}

// What a round trip must keep, taken from a state before it goes.
struct Snapshot {
    // Holds 44 values in a fixed order: 14 environment registers, 12 for each of the two contexts
    // and 6 packed from the current vertex. A mismatch is reported by position, so a register
    // added in the middle shifts the meaning of later positions.
    std::vector<u64> regs;
    std::vector<u8> vram;
    int cursor_x, cursor_y, width, height, flushed, received, total;
    GSVector4i area;
    u64 bitbltbuf, trxpos, trxreg;
    bool is_upload;
    // Takes 19 entries per path: loop count, register count, kind and 16 register descriptors. The
    // position inside the loop is left out, since a load is expected to put it back to 0 even when
    // the save came in the middle of a loop.
    std::vector<u32> paths;
    float packed_q;
    u32 ctxt;
    GSVector4i scissor[2];
    // Values taken from the offset objects, which are built from FRAME and ZBUF. Equal registers
    // alone would not show that the load rebuilt these objects.
    u32 fb_bp[2], zb_bp[2], fb_bw[2];
    // Handler pointers depend on the state's settings and are compared to show that the load
    // selects the same functions as the register writes did.
    GSState::GIFRegHandler xyz2;
    GSState::GIFPackedRegHandlerC fused0;

    explicit Snapshot(const GSState& gs) {
        const GSDrawingEnvironment& e = gs.m_environment;
        for (u64 v : {e.PRIM.U64, e.PRMODECONT.U64, e.TEXCLUT.U64, e.SCANMSK.U64, e.TEXA.U64, e.FOGCOL.U64,
                      e.DIMX.U64, e.DTHE.U64, e.COLCLAMP.U64, e.PABE.U64, e.BITBLTBUF.U64, e.TRXDIR.U64, e.TRXPOS.U64,
                      e.TRXREG.U64})
            regs.push_back(v);
        for (const GSDrawingContext& c : e.CTXT)
            for (u64 v : {c.XYOFFSET.U64, c.TEX0.U64, c.TEX1.U64, c.CLAMP.U64, c.MIPTBP1.U64, c.MIPTBP2.U64,
                          c.SCISSOR.U64, c.ALPHA.U64, c.TEST.U64, c.FBA.U64, c.FRAME.U64, c.ZBUF.U64})
                regs.push_back(v);
        const GSVertex& v = gs.m_current_vertex;
        regs.push_back(u64{v.R} | u64{v.G} << 8 | u64{v.B} << 16 | u64{v.A} << 24);
        u32 bits;
        // Floats are compared by their bits, so a NaN or a negative zero must come back exactly,
        // where a float comparison would reject the first and miss the sign of the second.
        std::memcpy(&bits, &v.Q, 4);
        regs.push_back(bits);
        std::memcpy(&bits, &v.S, 4);
        regs.push_back(bits);
        std::memcpy(&bits, &v.T, 4);
        regs.push_back(bits);
        regs.push_back(u64{v.U} | u64{v.V} << 16 | u64{v.FOG} << 32);
        // The fields are widened to 64 bits before shifting. X and Y fill the low 32 bits and Z
        // the upper 32; shifting a 32-bit Z by 32 would be undefined.
        regs.push_back(u64{v.X} | u64{v.Y} << 16 | u64{v.Z} << 32);
        vram.assign(gs.m_local_mem.vm8, gs.m_local_mem.vm8 + GSLocalMemory::m_vmsize);
        const GSState::GSTransferBuffer& t = gs.m_transfer;
        cursor_x = t.cursor_x;
        cursor_y = t.cursor_y;
        width = t.width;
        height = t.height;
        flushed = t.flushed_bytes;
        received = t.received_bytes;
        total = t.total_bytes;
        area = t.area;
        bitbltbuf = t.bitbltbuf.U64;
        trxpos = t.trxpos.U64;
        trxreg = t.trxreg.U64;
        is_upload = t.is_upload;
        for (const GIFPathState& p : gs.m_gif_paths) {
            paths.push_back(p.nloop);
            paths.push_back(p.nreg);
            paths.push_back(p.kind);
            for (u8 r : p.regs)
                paths.push_back(r);
        }
        packed_q = gs.m_packed_q;
        // The context pointer becomes an index, 0 or 1, because addresses inside two different
        // states can never be equal.
        ctxt = static_cast<u32>(gs.m_current_context - &gs.m_environment.CTXT[0]);
        for (int i = 0; i < 2; i++) {
            scissor[i] = e.CTXT[i].scissor_rect;
            fb_bp[i] = e.CTXT[i].fb_offset.m_bp;
            zb_bp[i] = e.CTXT[i].zb_offset.m_bp;
            fb_bw[i] = e.CTXT[i].fb_offset.m_bwPg;
        }
        xyz2 = gs.m_ad_handlers[0x05];
        fused0 = gs.m_fused_handlers[0];
    }
};

// A size query needs no buffer and replaces whatever size was passed in, here 12345. The literal
// is 4 MiB plus 509 bytes and pins the length of a saved block.
TEST(FreezeBlock, SizeAndShortBuffers) {
    auto gs = std::make_unique<TransferState>();
    freezeData fd{12345, nullptr};
    EXPECT_EQ(gs->Freeze(&fd, true), 0);
    EXPECT_EQ(fd.size, 4194813);
    std::vector<u8> block(kBlock, 0x5A);
    // One byte too few must be refused before anything is written: the 0x5A fill would show even a
    // partial save.
    fd = {kBlock - 1, block.data()};
    EXPECT_EQ(gs->Freeze(&fd, false), -1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](u8 b) { return b == 0x5A; }));
    fd = {kBlock, nullptr};
    EXPECT_EQ(gs->Freeze(&fd, false), -1);
}

// The first state is destroyed before the second is created, so nothing but the block can carry
// the values over. The registers are set to distinct nonzero values, since a field lost in the
// block would otherwise look the same as a fresh state's default.
TEST(FreezeBlock, RoundTripIntoAFreshState) {
    std::vector<u8> block;
    std::unique_ptr<Snapshot> before;
    {
        auto gs = std::make_unique<TransferState>();
        const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 40);
        std::memcpy(gs->Vram(), fill.data(), fill.size());
        // Registers of the environment and both contexts, PRIM selecting context 2 and triangles.
        gs->Send(Packet()
                     .Ad({{0x1A, 1},
                          {0x00, 3 | (1u << 9) | (1u << 3)},
                          {0x1C, 0x12345},
                          {0x22, 2},
                          {0x3B, 0x8000AA00000055ull},
                          {0x3D, 0x112233},
                          {0x44, 0x1234},
                          {0x45, 1},
                          {0x46, 1},
                          {0x49, 1},
                          {0x18, 0x0000123400005678ull},
                          {0x19, 0x00004321000087ABull},
                          {0x07, 0x0000000800001000ull | (3ull << 26) | (4ull << 30)},
                          {0x15, 0x60},
                          {0x09, 0x55},
                          {0x41, (u64{100} << 0) | (u64{300} << 16) | (u64{20} << 32) | (u64{200} << 48)},
                          {0x43, 0x80000044},
                          {0x48, 0x3F},
                          {0x4B, 1},
                          {0x4D, 0x0000000A00080010ull},
                          {0x4F, 0x0000000001000040ull},
                          {0x01, 0x3F80000001020304ull},
                          {0x02, 0x3F0000003E800000ull},
                          {0x03, 0x00300020},
                          {0x0A, 0x7Full << 56},
                          {0x0D, 0x1234000056780000ull}})
                     .bytes);
        // An upload cut in the middle of a row, and path 3 inside a PACKED loop of RGBAQ, ST, UV.
        gs->Send(Opening(Bitbltbuf(0, 0, 0, 1024, 2, 0), Trxpos(0, 0, 5, 3), Trxreg(50, 20), 0).bytes);
        const auto data = RandomBytes(1000, 2);
        gs->Write(data.data(), 1000);
        // The tag asks for two loops of three registers, and a single quadword follows. The save
        // therefore happens after the first register of the first loop, with two registers of that
        // loop still to come.
        gs->Send(Packet().Tag(2, 0, 3, 0x321).Qword(0x01020304, 0).bytes);
        block = FreezeOf(*gs);
        before = std::make_unique<Snapshot>(*gs);
        EXPECT_EQ(before->paths[3 * 19 + 0], 2u);  // two loops still to do: the cut one restarts
    }
    auto gs = std::make_unique<TransferState>();
    ASSERT_EQ(DefrostInto(*gs, block), 0);
    const Snapshot after(*gs);
    EXPECT_EQ(after.regs, before->regs);
    EXPECT_TRUE(after.vram == before->vram);
    EXPECT_EQ(after.cursor_x, before->cursor_x);
    EXPECT_EQ(after.cursor_y, before->cursor_y);
    EXPECT_EQ(after.width, before->width);
    EXPECT_EQ(after.height, before->height);
    EXPECT_EQ(after.flushed, before->flushed);
    EXPECT_EQ(after.received, before->received);
    EXPECT_EQ(after.total, before->total);
    EXPECT_EQ(after.area, before->area);
    EXPECT_EQ(after.bitbltbuf, before->bitbltbuf);
    EXPECT_EQ(after.trxpos, before->trxpos);
    EXPECT_EQ(after.trxreg, before->trxreg);
    EXPECT_EQ(after.is_upload, before->is_upload);
    EXPECT_EQ(after.paths, before->paths);
    // Together with the unchanged loop count, this makes the interrupted loop start again at its
    // first register.
    EXPECT_EQ(gs->m_gif_paths[3].reg, 0u);
    EXPECT_EQ(after.packed_q, before->packed_q);
    // PRIM was written with bit 9 set, which selects the second context, so the pointer must have
    // moved away from the first.
    EXPECT_EQ(after.ctxt, 1u);
    // PRMODECONT was written as 1, which takes the drawing attributes from PRIM. The pointer must
    // refer to the new state's own environment, as the saved state no longer exists.
    EXPECT_EQ(gs->m_prim_reg, &gs->m_environment.PRIM);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(after.scissor[i], before->scissor[i]);
        EXPECT_EQ(after.fb_bp[i], before->fb_bp[i]);
        EXPECT_EQ(after.zb_bp[i], before->zb_bp[i]);
        EXPECT_EQ(after.fb_bw[i], before->fb_bw[i]);
    }
    EXPECT_TRUE(after.xyz2 == before->xyz2);
    EXPECT_TRUE(after.fused0 == before->fused0);
    // The loaded state is the queued one: a register written back to its value leaves nothing dirty.
    EXPECT_EQ(gs->m_dirty_regs, 0u);
    // The packet wrote this context's FRAME through 0x4D with a nonzero value, so the two copies
    // cannot match merely by both being zero.
    EXPECT_EQ(std::memcmp(&gs->m_queued_environment.CTXT[1].FRAME, &gs->m_environment.CTXT[1].FRAME, 8), 0);
}

TEST(FreezeBlock, RefusedBlocksLeaveTheStateAlone) {
    struct Case {
        const char* name;
        u32 version;
        // The size announced to Defrost, not the length of the buffer, which stays whole for all
        // rows.
        int size;
        bool message;
    };
    // The length is judged before the version is complained about, and the minimum depends on the
    // version. Version 8 with 0x4001C0 bytes is long enough to be named incompatible, and with one
    // byte less it fails silently. Version 9 needs the full block, 61 bytes more than 0x4001C0,
    // and a short one is refused without a message.
    const Case cases[] = {
        {"version 10", 10, kBlock, true},
        {"version 0xFFFFFFFF", 0xFFFFFFFFu, kBlock, true},
        {"one byte short", 9, kBlock - 1, false},
        {"version 9 at the old minimum", 9, 0x4001C0, false},
        {"an older version is not read", 8, 0x4001C0, true},
        {"an older block too short even for it", 8, 0x4001C0 - 1, false},
        {"no bytes", 9, 0, false},
    };
    std::vector<u8> block;
    {
        auto gs = std::make_unique<TransferState>();
        block = FreezeOf(*gs);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        // FRAME and the first bytes of local memory are marked so that a refusal coming after part
        // of the block was copied would show. Both sit in different parts of the block.
        gs->Ad(0x4C, 0x1234);
        std::memset(gs->Vram(), 0x77, 64);
        Poke(block, 0, c.version);
        // Created anew for each row, which clears the list, so a message from an earlier row
        // cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(DefrostInto(*gs, block, c.size), -1);
        EXPECT_EQ(gs->m_environment.CTXT[0].FRAME.U64, 0x1234u);
        EXPECT_EQ(gs->Vram()[0], 0x77);
        const bool said = std::any_of(Messages().begin(), Messages().end(), [](const std::string& m) {
            return m.find("GS: Savestate version is incompatible.  Load aborted.") != std::string::npos;
        });
        EXPECT_EQ(said, c.message);
    }
    auto gs = std::make_unique<TransferState>();
    EXPECT_EQ(gs->Defrost(nullptr), -1);
    freezeData none{kBlock, nullptr};
    EXPECT_EQ(gs->Defrost(&none), -1);
}

// Transfer fields of a block that no state could have saved end the transfer instead of being
// trusted: the next IMAGE data would otherwise be copied past the 4 MiB staging buffer or read from
// before the caller's data.
TEST(FreezeBlock, DamagedTransferFieldsEndTheTransfer) {
    // Byte offsets into the saved block. The area takes the 16 bytes from 0x18C, and total,
    // flushed and received follow it as consecutive 4-byte integers, so a change of layout must be
    // carried over here.
    constexpr size_t kCursorX = 0x164, kCursorY = 0x168, kWidth = 0x16C, kTotal = 0x19C, kFlushed = 0x1A0,
                     kReceived = 0x1A4, kArea = 0x18C;
    struct Case {
        const char* name;
        size_t at;
        int value;
    };
    const Case cases[] = {
        {"total above 4 MiB", kTotal, 0x400000 + 4096},
        {"received above total", kReceived, 1000},
        {"negative received", kReceived, -4096},
        {"negative flushed", kFlushed, -16},
        {"flushed above received", kFlushed, 600},
        {"width beyond 12 bits", kWidth, 5000},
        {"cursor beyond the row", kCursorX, 4000},
        {"cursor above the area", kCursorY, -100},
        {"area moved", kArea, 300},
        {"more staged than one pixel", kReceived, 520},
    };
    std::vector<u8> good;
    {
        auto gs = std::make_unique<TransferState>();
        gs->Send(Opening(Bitbltbuf(0, 0, 0, 1024, 2, 0), Trxpos(0, 0, 5, 3), Trxreg(50, 20), 0).bytes);
        const auto data = RandomBytes(512, 2);
        // The upload is 50 by 20 pixels of four bytes, 4000 bytes in all. After 512 bytes, 128
        // pixels have arrived: two full rows of 50 and 28 pixels of the third. The damaged values
        // are chosen against these numbers, for example 600 flushed bytes when 512 were received.
        gs->Write(data.data(), 512);
        good = FreezeOf(*gs);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> block = good;
        Poke(block, c.at, c.value);
        // The true total is 4000, so 1000 received bytes would be within it. Lowering the total to
        // 800 makes the pair contradict itself.
        if (c.at == kReceived && c.value == 1000)
            Poke(block, kTotal, 800);
        auto gs = std::make_unique<TransferState>();
        // The load as a whole still succeeds; just the transfer is given up. Direction 3 in TRXDIR
        // means that no transfer is active.
        ASSERT_EQ(DefrostInto(*gs, block), 0);
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
        EXPECT_EQ(gs->m_transfer.total_bytes, 0);
        EXPECT_EQ(gs->m_transfer.received_bytes, 0);
        EXPECT_EQ(gs->m_transfer.flushed_bytes, 0);
        // More data is dropped; local memory stays as loaded.
        const std::vector<u8> loaded(gs->Vram(), gs->Vram() + GSLocalMemory::m_vmsize);
        const auto more = RandomBytes(4096, 3);
        Packet image;
        image.Image(more.data(), more.size());
        // The extra data arrives by two routes, as a tagged IMAGE packet and as a plain write,
        // because either one could reach the staging buffer.
        gs->Send(image.bytes);
        gs->Write(more.data(), 4096);
        EXPECT_EQ(std::memcmp(gs->Vram(), loaded.data(), loaded.size()), 0);
    }
    // The sound block keeps its transfer.
    auto gs = std::make_unique<TransferState>();
    // The undamaged block is the control: without it, a load that ended all transfers would pass
    // every case above.
    ASSERT_EQ(DefrostInto(*gs, good), 0);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 0u);
    EXPECT_EQ(gs->m_transfer.received_bytes, 512);
}

// An upload cut by a save and a load, then finished, leaves memory as one left alone.
TEST(FreezeBlock, UploadGoesOnAfterALoad) {
    const auto data = RandomBytes(TransferBytes(0x01, 45, 17), 12);
    const Packet open = Opening(Bitbltbuf(0, 0, 0, 512, 2, 0x01), Trxpos(0, 0, 9, 2), Trxreg(45, 17), 0);
    Packet image;
    image.Image(data.data(), data.size());
    // The 22 data quadwords are 352 bytes, which is 117 pixels of three bytes plus one byte over.
    // That single byte must survive in the block, or the rest of the upload would be put together
    // from the wrong bytes.
    const size_t cut = 16 * 23;  // quadwords: the tag and 22 of data, inside a pixel
    std::vector<u8> alone;
    {
        auto gs = std::make_unique<TransferState>();
        gs->Send(open.bytes);
        gs->Send(image.bytes);
        alone.assign(gs->Vram(), gs->Vram() + GSLocalMemory::m_vmsize);
    }
    std::vector<u8> block;
    {
        auto gs = std::make_unique<TransferState>();
        gs->Send(open.bytes);
        gs->Transfer<3>(image.bytes.data(), static_cast<u32>(cut / 16));
        block = FreezeOf(*gs);
    }
    auto gs = std::make_unique<TransferState>();
    // A new state's staging buffer holds nothing of the old one's.
    std::memset(gs->m_transfer.staging, 0xCD, GSState::GSTransferBuffer::kStagingSize);
    ASSERT_EQ(DefrostInto(*gs, block), 0);
    // The second part starts with bare data, as the tag went to the old state. It is understood as
    // image data only if the path's remaining loop count and kind were loaded too.
    gs->Transfer<3>(image.bytes.data() + cut, static_cast<u32>((image.bytes.size() - cut) / 16));
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    size_t first = 0;
    EXPECT_EQ(DifferingBytes(gs->Vram(), alone.data(), alone.size(), &first), 0u) << "first at " << first;
}

// A download cut by a save and a load hands out the rest of its bytes, not whatever the new staging
// buffer held.
TEST(FreezeBlock, DownloadGoesOnAfterALoad) {
    const Packet open = Opening(Bitbltbuf(64, 2, 0, 0, 0, 0), Trxpos(3, 1, 0, 0), Trxreg(20, 10), 1);
    const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 50);
    // The rectangle is 20 by 10 pixels of four bytes, 800 bytes or 50 quadwords. The two buffers
    // start with different contents, so bytes that neither read delivers would not compare equal.
    std::vector<u8> want(800), got(800, 0xEE);
    std::vector<u8> block;
    {
        auto gs = std::make_unique<TransferState>();
        std::memcpy(gs->Vram(), fill.data(), fill.size());
        gs->Send(open.bytes);
        gs->InitReadFIFO(want.data(), 50);
        gs->ReadFIFO(want.data(), 50);
    }
    {
        auto gs = std::make_unique<TransferState>();
        std::memcpy(gs->Vram(), fill.data(), fill.size());
        gs->Send(open.bytes);
        gs->InitReadFIFO(got.data(), 10);
        gs->ReadFIFO(got.data(), 10);
        block = FreezeOf(*gs);
    }
    auto gs = std::make_unique<TransferState>();
    std::memset(gs->m_transfer.staging, 0xCD, GSState::GSTransferBuffer::kStagingSize);
    ASSERT_EQ(DefrostInto(*gs, block), 0);
    // The first state delivered 10 quadwords, so reading goes on at byte 160 with the other 40.
    // Preparing the read again must continue the transfer; starting the rectangle over would
    // repeat its first bytes here.
    gs->InitReadFIFO(got.data() + 160, 40);
    gs->ReadFIFO(got.data() + 160, 40);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    EXPECT_TRUE(want == got);
}

TEST(FreezeBlock, LoadedOffsetsKeepOnlyOfxAndOfy) {
    std::vector<u8> block;
    {
        auto gs = std::make_unique<TransferState>();
        block = FreezeOf(*gs);
    }
    // Sets all 64 bits of the first context's XYOFFSET. OFX is in bits 0 to 15 and OFY in bits 32
    // to 47, and the bits outside them must be cleared by the load.
    Poke(block, 0x7C, u64{0xFFFFFFFFFFFFFFFFull});
    auto gs = std::make_unique<TransferState>();
    ASSERT_EQ(DefrostInto(*gs, block), 0);
    EXPECT_EQ(gs->m_environment.CTXT[0].XYOFFSET.U64, 0x0000FFFF0000FFFFull);
}

// A depth format in FRAME makes the depth buffer address as the colour layout that shares its
// memory; after a load the depth offset must address the same blocks as the one the register
// writes built, whatever the frame's format.
TEST(FreezeBlock, DepthOffsetFollowsTheFrameFormatAfterALoad) {
    constexpr u8 kFRAME_1 = 0x4C, kZBUF_1 = 0x4E;
    struct Case {
        const char* name;
        // The two fields have different widths: FRAME takes the full format number, ZBUF just its
        // low four bits. Z24 is thus 0x31 in one and 0x1 in the other.
        u32 frame_psm, zbuf_psm;
    };
    const Case cases[] = {
        {"colour frame, Z32", 0x00, 0x0},
        {"colour frame, Z16S", 0x02, 0xA},
        {"Z32 frame, Z24", 0x30, 0x1},
        {"Z16 frame, Z16", 0x32, 0x2},
    };
    // The block numbers the depth offset gives over a 256 x 64 area.
    auto blocks_of = [](const GSOffset& z) {
        // Samples 8 rows of 16 positions, 128 block numbers in all. Comparing them catches a wrong
        // block layout that an equal base address would hide.
        std::vector<u32> out;
        for (int y = 0; y < 64; y += 8)
            for (int x = 0; x < 256; x += 16)
                out.push_back(z.bn(x, y));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> block;
        u32 psm = 0, bp = 0;
        std::vector<u32> blocks;
        {
            auto gs = std::make_unique<TransferState>();
            gs->Ad(kFRAME_1, u64{0x20} | (u64{4} << 16) | (u64{c.frame_psm} << 24));
            gs->Ad(kZBUF_1, u64{0x60} | (u64{c.zbuf_psm} << 24));
            const GSOffset& z = gs->m_environment.CTXT[0].zb_offset;
            // The results are copied out because the offset belongs to a state that is destroyed
            // at the end of this scope.
            psm = z.m_psm;
            bp = z.m_bp;
            blocks = blocks_of(z);
            block = FreezeOf(*gs);
        }
        auto gs = std::make_unique<TransferState>();
        ASSERT_EQ(DefrostInto(*gs, block), 0);
        const GSOffset& z = gs->m_environment.CTXT[0].zb_offset;
        EXPECT_EQ(z.m_psm, psm);
        EXPECT_EQ(z.m_bp, bp);
        EXPECT_EQ(blocks_of(z), blocks);
    }
}

}  // namespace
