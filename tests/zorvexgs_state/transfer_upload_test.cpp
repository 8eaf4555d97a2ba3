// Uploads from the EE: whole and cut into pieces with flushes between them, against each other and
// against the program's own GS front end given the same packets; the transfer list; the rectangles a
// partial flush invalidates; the edge rules of the transfer registers.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace transferrig;

struct UploadCase {
    u32 psm;
    u32 bw;
    u32 dbp;
    int dsax, dsay, w, h;
};

// Odd widths, starts in the middle of a page, buffers one and ten pages wide.
const UploadCase kUploads[] = {
    {0x00, 1, 0, 3, 5, 37, 9},       {0x00, 10, 96, 41, 27, 131, 40},  {0x01, 1, 32, 7, 1, 45, 11},
    {0x01, 10, 0, 60, 30, 77, 23},   {0x02, 1, 64, 5, 9, 29, 13},      {0x02, 10, 0, 70, 50, 101, 35},
    {0x0A, 1, 0, 13, 3, 51, 7},      {0x0A, 10, 160, 9, 63, 99, 17},   {0x13, 2, 0, 21, 17, 55, 19},
    {0x13, 10, 64, 100, 40, 77, 33}, {0x14, 2, 0, 33, 11, 67, 21},     {0x14, 10, 128, 90, 100, 111, 29},
    {0x1B, 1, 0, 5, 5, 33, 15},      {0x1B, 10, 32, 70, 20, 91, 27},   {0x24, 1, 0, 1, 2, 41, 9},
    {0x24, 10, 0, 50, 31, 57, 25},   {0x2C, 1, 96, 11, 7, 23, 31},     {0x2C, 10, 0, 63, 33, 65, 21},
    {0x30, 1, 0, 9, 4, 39, 13},      {0x30, 10, 64, 30, 10, 123, 37},  {0x31, 1, 32, 2, 30, 47, 5},
    {0x31, 10, 0, 45, 45, 93, 19},   {0x32, 1, 0, 17, 61, 31, 9},      {0x32, 10, 96, 66, 6, 85, 41},
    {0x3A, 1, 0, 3, 13, 61, 11},     {0x3A, 10, 0, 120, 70, 79, 23},
};

void Prefill(TransferState& gs, ProgramGS& program, u32 seed) {
    const auto fill = RandomBytes(GSLocalMemory::m_vmsize, seed);
    std::memcpy(gs.Vram(), fill.data(), fill.size());
    program.Load(fill.data());
}

// The upload sent as one packet, then again from the same memory cut at random quadword counts and
// at random byte counts, with the flush of a draw between the pieces. All three memories and the
// program's are the same byte for byte.
TEST(TransferUpload, WholeCutAndProgramAgree) {
    std::mt19937 rng(2024);
    size_t cases = 0, differing = 0;
    for (const UploadCase& c : kUploads) {
        SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << c.psm << std::dec << " bw " << c.bw << " at "
                                        << c.dsax << "," << c.dsay << " size " << c.w << "x" << c.h);
        const int bytes = TransferBytes(c.psm, c.w, c.h);
        const auto data = RandomBytes(static_cast<size_t>(bytes), 77 + c.psm);
        const u64 blt = Bitbltbuf(0, 0, 0, c.dbp, c.bw, c.psm);
        const u64 pos = Trxpos(0, 0, static_cast<u32>(c.dsax), static_cast<u32>(c.dsay));
        const u64 reg = Trxreg(static_cast<u32>(c.w), static_cast<u32>(c.h));
        Packet whole = Opening(blt, pos, reg, 0);
        whole.Image(data.data(), static_cast<size_t>(bytes));

        std::vector<u8> reference(GSLocalMemory::m_vmsize);
        {
            auto gs = std::make_unique<TransferState>();
            ProgramGS program;
            Prefill(*gs, program, 5 + c.psm);
            const u64 n0 = GSState::s_transfer_n;
            gs->Send(whole.bytes);
            program.Send(whole.bytes);
            EXPECT_EQ(GSState::s_transfer_n, n0 + 1);
            EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
            ASSERT_EQ(gs->m_transfer_list.size(), 1u);
            EXPECT_EQ(gs->m_transfer_list[0].transfer_type, 0u);
            EXPECT_EQ(gs->m_transfer_list[0].rect, GSVector4i(c.dsax, c.dsay, c.dsax + c.w, c.dsay + c.h));
            std::memcpy(reference.data(), gs->Vram(), reference.size());
            const auto mem = program.Memory();
            ASSERT_EQ(mem.size(), reference.size());
            size_t first = 0;
            const size_t d = DifferingBytes(mem.data(), reference.data(), mem.size(), &first);
            EXPECT_EQ(d, 0u) << "program differs first at byte " << first;
            differing += d;
            cases++;
        }
        // Cut through the GIF parser at quadword boundaries.
        {
            auto gs = std::make_unique<TransferState>();
            ProgramGS unused;
            Prefill(*gs, unused, 5 + c.psm);
            const u64 n0 = GSState::s_transfer_n;
            gs->Send(Opening(blt, pos, reg, 0).bytes);
            Packet image;
            image.Image(data.data(), static_cast<size_t>(bytes));
            // Every step that moved flushed_bytes wrote into local memory once.
            int writes = 0;
            auto step = [&](auto&& fn) {
                const int before = gs->m_transfer.flushed_bytes;
                fn();
                writes += gs->m_transfer.flushed_bytes != before;
            };
            size_t at = 0;
            while (at < image.bytes.size()) {
                const size_t q = std::min<size_t>(1 + rng() % 40, (image.bytes.size() - at) / 16);
                step([&] { gs->Transfer<3>(image.bytes.data() + at, static_cast<u32>(q)); });
                at += q * 16;
                step([&] { gs->FlushWrite(); });
            }
            EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
            EXPECT_GT(writes, 1);
            EXPECT_EQ(GSState::s_transfer_n, n0 + static_cast<u64>(writes));
            EXPECT_EQ(gs->m_transfer_list.size(), 1u);
            size_t first = 0;
            EXPECT_EQ(DifferingBytes(gs->Vram(), reference.data(), reference.size(), &first), 0u)
                << "quadword cuts differ first at byte " << first;
        }
        // Cut at any byte through Write, as HWREG data and partial IMAGE chunks arrive.
        {
            auto gs = std::make_unique<TransferState>();
            ProgramGS unused;
            Prefill(*gs, unused, 5 + c.psm);
            gs->Send(Opening(blt, pos, reg, 0).bytes);
            int at = 0;
            while (at < bytes) {
                const int n = std::min<int>(1 + static_cast<int>(rng() % 97), bytes - at);
                gs->Write(data.data() + at, n);
                at += n;
                // A draw elsewhere, flushed as a register change would flush it: the flush writes
                // the staged bytes first.
                if (rng() % 2) {
                    QueueSprite(*gs, SpriteDraw{});
                    gs->Flush(GSState::CONTEXTCHANGE);
                }
            }
            EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
            EXPECT_FALSE(gs->draws.empty());
            size_t first = 0;
            EXPECT_EQ(DifferingBytes(gs->Vram(), reference.data(), reference.size(), &first), 0u)
                << "byte cuts differ first at byte " << first;
        }
    }
    std::printf("[upload] %zu cases against the program's GS, %zu differing bytes\n", cases, differing);
}

// What each flush of an unfinished upload invalidates must cover the rows it writes: a texture cached
// from those rows is otherwise kept stale. A 64 x 64 texture arrives in three pieces with flushes
// between them, as draws that sample it would cause.
TEST(TransferUpload, EveryPartialFlushInvalidatesTheRowsItWrites) {
    const std::vector<std::vector<int>> splits = {{5000, 6000, 5384}, {4096, 4096, 8192}, {100, 16000, 284}, {7, 9, 16368}};
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::Message() << "pieces " << split[0] << "," << split[1] << "," << split[2]);
        auto gs = std::make_unique<TransferState>();
        const auto data = RandomBytes(64 * 64 * 4, 3);
        gs->Send(Opening(Bitbltbuf(0, 0, 0, 0, 1, 0), Trxpos(0, 0, 0, 0), Trxreg(64, 64), 0).bytes);
        int at = 0;
        for (int bytes : split) {
            std::vector<u32> before(64 * 64);
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++)
                    before[y * 64 + x] = gs->m_local_mem.ReadPixel32(x, y, 0, 1);
            gs->invalidations.clear();
            gs->Write(data.data() + at, bytes);
            at += bytes;
            gs->FlushWrite();
            GSVector4i covered(0, 0, 0, 0);
            for (const Invalidation& inv : gs->invalidations)
                if (inv.video)
                    covered = inv.rect;
            for (int y = 0; y < 64; y++) {
                bool written = false;
                for (int x = 0; x < 64 && !written; x++)
                    written = gs->m_local_mem.ReadPixel32(x, y, 0, 1) != before[y * 64 + x];
                if (written) {
                    EXPECT_TRUE(y >= covered.top && y < covered.bottom && covered.left == 0 && covered.right == 64)
                        << "row " << y << " written outside " << covered.top << ".." << covered.bottom;
                }
            }
        }
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
        ASSERT_EQ(gs->m_transfer_list.size(), 1u);
        EXPECT_EQ(gs->m_transfer_list[0].rect, GSVector4i(0, 0, 64, 64));
    }
}

// The partial rectangle itself: rows of the pending bytes, widened to block rows, inside the area.
TEST(TransferUpload, PartialFlushRectangles) {
    struct Case {
        u32 psm;
        int dsay, w, h;
        int flushed_before;  // bytes written by an earlier flush
        int pending;
        GSVector4i want;
    };
    const Case cases[] = {
        // 32 bits, 8-row blocks: bytes 0-255 of a 64-wide area are row 0.
        {0x00, 0, 64, 64, 0, 256, {0, 0, 64, 8}},
        // The second flush's rows 20-29 lie in block rows 16..32.
        {0x00, 0, 64, 64, 20 * 256, 10 * 256, {0, 16, 64, 32}},
        // A start in mid block: widened down to row 8 and clamped to the area's top at 10.
        {0x00, 10, 64, 40, 0, 256, {0, 10, 64, 16}},
        // 16 bits with 8-row blocks: 128 bytes a row.
        {0x02, 0, 64, 64, 5 * 128 + 3, 128, {0, 0, 64, 8}},
        // 4 bits: 32 bytes a row of 64 pixels, blocks 16 rows high; rows 40-41.
        {0x14, 0, 64, 64, 40 * 32, 64, {0, 32, 64, 48}},
        // 24 bits: three bytes a pixel; byte 192 starts row 1.
        {0x01, 0, 64, 64, 192, 3, {0, 0, 64, 8}},
        // A piece that ends inside a pixel writes up to that pixel; the rest waits for the next piece.
        {0x01, 0, 64, 64, 20 * 192 + 2, 190, {0, 16, 64, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " before " << c.flushed_before << " pending " << c.pending);
        auto gs = std::make_unique<TransferState>();
        gs->Send(Opening(Bitbltbuf(0, 0, 0, 0, 1, c.psm), Trxpos(0, 0, 0, static_cast<u32>(c.dsay)),
                       Trxreg(static_cast<u32>(c.w), static_cast<u32>(c.h)), 0)
                     .bytes);
        const auto data = RandomBytes(static_cast<size_t>(c.flushed_before + c.pending), 9);
        if (c.flushed_before) {
            gs->Write(data.data(), c.flushed_before);
            gs->FlushWrite();
        }
        gs->invalidations.clear();
        gs->Write(data.data() + c.flushed_before, c.pending);
        gs->FlushWrite();
        ASSERT_EQ(gs->invalidations.size(), 1u);
        EXPECT_EQ(gs->invalidations[0].rect, c.want)
            << gs->invalidations[0].rect.left << "," << gs->invalidations[0].rect.top << ","
            << gs->invalidations[0].rect.right << "," << gs->invalidations[0].rect.bottom;
    }
}

TEST(TransferUpload, RegisterAndRecordRules) {
    auto gs = std::make_unique<TransferState>();
    const u64 blt = Bitbltbuf(0, 0, 0, 64, 1, 0);
    // 24 bits: 10 x 10 is 300 bytes; 4 bits: 3 x 3 is 5 bytes.
    gs->Send(Opening(Bitbltbuf(0, 0, 0, 64, 1, 1), Trxpos(0, 0, 0, 0), Trxreg(10, 10), 0).bytes);
    u8 some[16] = {};
    gs->Write(some, 16);
    EXPECT_EQ(gs->m_transfer.total_bytes, 300);
    gs->Send(Opening(Bitbltbuf(0, 0, 0, 64, 1, 0x14), Trxpos(0, 0, 0, 0), Trxreg(3, 3), 0).bytes);
    gs->Write(some, 16);
    EXPECT_EQ(gs->m_transfer.total_bytes, 5);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);

    // More than 4 MiB is cut at 4 MiB; data beyond is dropped and ends the transfer.
    gs->Send(Opening(Bitbltbuf(0, 0, 0, 0, 32, 0), Trxpos(0, 0, 0, 0), Trxreg(2048, 2048), 0).bytes);
    gs->Write(some, 16);
    EXPECT_EQ(gs->m_transfer.total_bytes, 0x400000);
    const std::vector<u8> rest(0x400000, 0x42);
    gs->Write(rest.data(), static_cast<int>(rest.size()));
    EXPECT_EQ(gs->m_transfer.received_bytes, 0x400000);
    EXPECT_EQ(gs->m_transfer.flushed_bytes, 0x400000);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    const u64 n = GSState::s_transfer_n;
    gs->Write(some, 16);
    EXPECT_EQ(GSState::s_transfer_n, n);
    EXPECT_EQ(gs->m_transfer.received_bytes, 0x400000);

    // The same BITBLTBUF again keeps staged data staged; a different one writes it first.
    gs->Send(Opening(blt, Trxpos(0, 0, 0, 0), Trxreg(8, 8), 0).bytes);
    gs->Write(some, 16);
    EXPECT_EQ(gs->m_transfer.flushed_bytes, 0);
    gs->Ad(kBITBLTBUF, blt);
    EXPECT_EQ(gs->m_transfer.flushed_bytes, 0);
    gs->Ad(kBITBLTBUF, blt + 1);
    EXPECT_EQ(gs->m_transfer.flushed_bytes, 16);

    // HWREG delivers 8 bytes only during an upload.
    gs->Send(Opening(blt, Trxpos(0, 0, 0, 0), Trxreg(8, 8), 1).bytes);
    gs->Ad(0x54, 0x1122334455667788ull);
    EXPECT_EQ(gs->m_transfer.received_bytes, 0);
    gs->Send(Opening(blt, Trxpos(0, 0, 0, 0), Trxreg(8, 8), 0).bytes);
    gs->Ad(0x54, 0x1122334455667788ull);
    EXPECT_EQ(gs->m_transfer.received_bytes, 8);
}

TEST(TransferUpload, RecordsMergeOnlyForUploadsToTheSameBase) {
    auto gs = std::make_unique<TransferState>();
    const auto data = RandomBytes(64 * 32 * 4, 1);
    auto upload = [&](u32 dbp, u32 x, u32 y, u32 w, u32 h) {
        Packet p = Opening(Bitbltbuf(0, 0, 0, dbp, 4, 0), Trxpos(0, 0, x, y), Trxreg(w, h), 0);
        p.Image(data.data(), static_cast<size_t>(TransferBytes(0, static_cast<int>(w), static_cast<int>(h))));
        gs->Send(p.bytes);
    };
    upload(64, 0, 0, 64, 32);
    const u64 first_draw = gs->m_transfer_list.back().draw;
    upload(64, 100, 40, 8, 8);
    ASSERT_EQ(gs->m_transfer_list.size(), 1u);
    EXPECT_EQ(gs->m_transfer_list[0].rect, GSVector4i(0, 0, 108, 48));
    EXPECT_EQ(gs->m_transfer_list[0].draw, first_draw);
    upload(96, 0, 0, 8, 8);
    EXPECT_EQ(gs->m_transfer_list.size(), 2u);
    // A local move to the same base is a record of its own, and an upload after it another.
    gs->Send(Opening(Bitbltbuf(0, 4, 0, 96, 4, 0), Trxpos(0, 0, 8, 0), Trxreg(8, 8), 2).bytes);
    ASSERT_EQ(gs->m_transfer_list.size(), 3u);
    EXPECT_EQ(gs->m_transfer_list[2].transfer_type, 1u);
    upload(96, 0, 0, 8, 8);
    ASSERT_EQ(gs->m_transfer_list.size(), 4u);
    EXPECT_EQ(gs->m_transfer_list[3].transfer_type, 0u);
}

}  // namespace
