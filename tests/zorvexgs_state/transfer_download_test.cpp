// Downloads to the EE through the read FIFO: sizes, pieces, the snapshot taken at the first request,
// the flush of draws over the source, requests outside a download, and the unsynchronised read.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace transferrig;

// What the library's read-FIFO entry does for one request.
void Request(TransferState& gs, u8* dst, int qwords) {
    gs.InitReadFIFO(dst, qwords);
    gs.ReadFIFO(dst, qwords);
}

void StartDownload(TransferState& gs, u32 sbp, u32 sbw, u32 spsm, u32 x, u32 y, u32 w, u32 h) {
    gs.Send(Opening(Bitbltbuf(sbp, sbw, spsm, 0, 0, 0), Trxpos(x, y, 0, 0), Trxreg(w, h), 1).bytes);
}

TEST(TransferDownload, PiecesOfFourQuadwordsThenNothing) {
    auto gs = std::make_unique<TransferState>();
    ProgramGS program;
    const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 21);
    std::memcpy(gs->Vram(), fill.data(), fill.size());
    program.Load(fill.data());
    const Packet open = Opening(Bitbltbuf(64, 2, 0, 0, 0, 0), Trxpos(3, 5, 0, 0), Trxreg(16, 16), 1);
    gs->Send(open.bytes);
    program.Send(open.bytes);
    std::vector<u8> want(1024);
    ASSERT_EQ(program.Download(want.data(), 1024), 1024u);

    std::vector<u8> got(17 * 64, 0xEE);
    for (int k = 0; k < 17; k++) {
        Request(*gs, got.data() + k * 64, 4);
        if (k == 0) {
            EXPECT_EQ(gs->m_transfer.total_bytes, 1024);
            ASSERT_EQ(gs->invalidations.size(), 1u);
            EXPECT_FALSE(gs->invalidations[0].video);
            EXPECT_EQ(gs->invalidations[0].rect, GSVector4i(3, 5, 19, 21));
        }
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, k >= 15 ? 3u : 1u) << "request " << k;
    }
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    // The seventeenth request copied nothing.
    EXPECT_TRUE(std::all_of(got.begin() + 1024, got.end(), [](u8 b) { return b == 0xEE; }));
    EXPECT_EQ(gs->invalidations.size(), 1u);
}

TEST(TransferDownload, SizesAndOneLargeRequest) {
    struct Case {
        u32 psm, w, h;
        int total;
    };
    // 4 x 4 of 24 bits is three quadwords; 5 x 3 of 4 bits is 7.5 bytes, rounded up.
    const Case cases[] = {{0x00, 16, 16, 1024}, {0x01, 4, 4, 48}, {0x14, 5, 3, 8}, {0x02, 7, 3, 42}, {0x13, 9, 9, 81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm);
        auto gs = std::make_unique<TransferState>();
        StartDownload(*gs, 0, 2, c.psm, 0, 0, c.w, c.h);
        std::vector<u8> got(1600, 0xEE);
        Request(*gs, got.data(), 100);
        EXPECT_EQ(gs->m_transfer.total_bytes, c.total);
        EXPECT_EQ(gs->m_transfer.received_bytes, c.total);
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
        EXPECT_TRUE(std::all_of(got.begin() + c.total, got.end(), [](u8 b) { return b == 0xEE; }));
    }
    // A count whose byte size does not fit an int still hands out what is left.
    auto gs = std::make_unique<TransferState>();
    StartDownload(*gs, 0, 2, 0, 0, 0, 4, 4);
    std::vector<u8> got(64);
    Request(*gs, got.data(), 1 << 28);
    EXPECT_EQ(gs->m_transfer.received_bytes, 64);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
}

// The bytes are those local memory held at the first request.
TEST(TransferDownload, LaterWritesDoNotReachARunningDownload) {
    auto gs = std::make_unique<TransferState>();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            gs->m_local_mem.WritePixel32(x, y, 0x01010101u * static_cast<u32>(y * 4 + x), 0, 1);
    StartDownload(*gs, 0, 1, 0, 0, 0, 4, 4);
    u8 first[16], second[16];
    Request(*gs, first, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            gs->m_local_mem.WritePixel32(x, y, 0xFFFFFFFFu, 0, 1);
    Request(*gs, second, 1);
    u32 px[4];
    std::memcpy(px, second, 16);
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(px[x], 0x01010101u * static_cast<u32>(4 + x));
}

// Requests outside a download started by TRXDIR change nothing. During an upload that has not yet
// received data, a request used to take the upload's counters over, and the upload's data then
// landed at the wrong offset.
TEST(TransferDownload, RequestsOutsideADownloadChangeNothing) {
    const auto data = RandomBytes(32 * 8 * 4, 6);
    const Packet open = Opening(Bitbltbuf(0, 0, 0, 32, 1, 0), Trxpos(0, 0, 4, 4), Trxreg(32, 8), 0);
    Packet image;
    image.Image(data.data(), data.size());

    std::vector<u8> clean;
    {
        auto gs = std::make_unique<TransferState>();
        gs->Send(open.bytes);
        gs->Send(image.bytes);
        clean.assign(gs->Vram(), gs->Vram() + GSLocalMemory::m_vmsize);
    }
    for (u32 xdir : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << "XDIR " << xdir);
        auto gs = std::make_unique<TransferState>();
        gs->Send(open.bytes);
        if (xdir != 0)
            gs->Ad(kTRXDIR, xdir);
        gs->invalidations.clear();
        u8 dst[64];
        std::memset(dst, 0xEE, sizeof(dst));
        const GSState::GSTransferBuffer& t = gs->m_transfer;
        const int total = t.total_bytes, received = t.received_bytes;
        const int cx = t.cursor_x, cy = t.cursor_y;
        Request(*gs, dst, 4);
        EXPECT_EQ(t.total_bytes, total);
        EXPECT_EQ(t.received_bytes, received);
        EXPECT_EQ(t.cursor_x, cx);
        EXPECT_EQ(t.cursor_y, cy);
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, xdir);
        EXPECT_TRUE(std::all_of(dst, dst + 64, [](u8 b) { return b == 0xEE; }));
        EXPECT_TRUE(gs->invalidations.empty());
        if (xdir == 0) {
            gs->Send(image.bytes);
            EXPECT_EQ(std::memcmp(gs->Vram(), clean.data(), clean.size()), 0);
        }
    }
}

TEST(TransferDownload, ADrawOverTheSourceIsFlushedFirst) {
    auto gs = std::make_unique<TransferState>();
    QueueSprite(*gs, SpriteDraw{});
    ASSERT_GT(gs->m_index_queue->count, 0u);
    StartDownload(*gs, 0, 1, 0, 0, 0, 8, 8);
    EXPECT_TRUE(gs->draws.empty());
    u8 dst[64];
    Request(*gs, dst, 4);
    ASSERT_EQ(gs->draws.size(), 1u);
    EXPECT_EQ(gs->draws[0].reason, GSState::DOWNLOAD_FIFO);
    // A download elsewhere leaves a queued draw alone.
    QueueSprite(*gs, SpriteDraw{});
    StartDownload(*gs, 2048, 1, 0, 0, 0, 8, 8);
    Request(*gs, dst, 4);
    EXPECT_EQ(gs->draws.size(), 1u);
}

// The unsynchronised read has a cursor of its own: a transfer under way goes on as if it had not
// been made.
TEST(TransferDownload, UnsynchronisedReadLeavesATransferAlone) {
    const auto data = RandomBytes(64 * 16 * 4, 8);
    const Packet open = Opening(Bitbltbuf(0, 0, 0, 64, 1, 0), Trxpos(0, 0, 0, 0), Trxreg(64, 16), 0);
    std::vector<u8> clean;
    {
        auto gs = std::make_unique<TransferState>();
        gs->Send(open.bytes);
        gs->Write(data.data(), static_cast<int>(data.size()));
        clean.assign(gs->Vram(), gs->Vram() + GSLocalMemory::m_vmsize);
    }
    auto gs = std::make_unique<TransferState>();
    const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 8);
    gs->Send(open.bytes);
    gs->Write(data.data(), 1000);
    std::vector<u8> out(2 * 16 * 16, 0xEE);
    const GIFRegBITBLTBUF blt(Bitbltbuf(64, 1, 0, 0, 0, 0));
    gs->ReadLocalMemoryUnsync(out.data(), 100, blt, GIFRegTRXPOS(Trxpos(0, 0, 0, 0)), GIFRegTRXREG(Trxreg(4, 4)));
    // 4 x 4 pixels of the upload's destination, read as the rectangle's 64 bytes and no more.
    EXPECT_TRUE(std::all_of(out.begin() + 64, out.end(), [](u8 b) { return b == 0xEE; }));
    gs->Write(data.data() + 1000, static_cast<int>(data.size()) - 1000);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    EXPECT_EQ(std::memcmp(gs->Vram(), clean.data(), clean.size()), 0);
}

TEST(TransferDownload, FormatsMatchTheProgram) {
    struct Case {
        u32 psm, bw, x, y, w, h;
    };
    const Case cases[] = {{0x00, 10, 3, 7, 131, 29}, {0x01, 4, 1, 1, 45, 11}, {0x02, 10, 70, 50, 101, 35},
                          {0x0A, 4, 9, 3, 51, 7},     {0x13, 10, 21, 17, 55, 19}, {0x14, 10, 33, 11, 68, 21},
                          {0x1B, 4, 5, 5, 33, 15},    {0x24, 4, 1, 2, 42, 9},     {0x2C, 4, 11, 7, 24, 31},
                          {0x30, 4, 9, 4, 39, 13},    {0x31, 4, 2, 30, 47, 5},    {0x32, 4, 17, 61, 31, 9},
                          {0x3A, 4, 3, 13, 61, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm);
        auto gs = std::make_unique<TransferState>();
        ProgramGS program;
        const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 30 + c.psm);
        std::memcpy(gs->Vram(), fill.data(), fill.size());
        program.Load(fill.data());
        const Packet open = Opening(Bitbltbuf(96, c.bw, c.psm, 0, 0, 0), Trxpos(c.x, c.y, 0, 0), Trxreg(c.w, c.h), 1);
        gs->Send(open.bytes);
        program.Send(open.bytes);
        const int bytes = TransferBytes(c.psm, static_cast<int>(c.w), static_cast<int>(c.h));
        std::vector<u8> want(static_cast<size_t>(bytes)), got(static_cast<size_t>((bytes + 15) / 16 * 16));
        ASSERT_EQ(program.Download(want.data(), static_cast<u32>(bytes)), static_cast<u32>(bytes));
        for (int at = 0; at < bytes; at += 48)
            Request(*gs, got.data() + at, 3);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    }
}

}  // namespace
