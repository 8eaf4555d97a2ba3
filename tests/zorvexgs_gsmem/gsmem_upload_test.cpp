#include "gsmem_kit.h"

#include "gs/gs_cpu_backend.h"

#include <gtest/gtest.h>

using namespace gsmemtest;

namespace {

struct FastCase {
    u32 psm;
    u32 bp, bw;
    int dsax, rrw, dsay, rows;
    std::vector<int> pieces;  // empty: one call
    int srcOffset;
};

// The entry writer of each format against the per-pixel writer, on memory full of random bytes so a
// store that clobbers a neighbour shows: the 4 MiB and the final position must be equal.
TEST(GSLocalMemoryUpload, FastPathsEqualThePerPixelWriter) {
    const FastCase cases[] = {
        {0, 0, 10, 0, 640, 0, 64, {}, 0},
        {0, 0, 10, 5, 40, 3, 20, {}, 0},
        {0, 0, 10, 5, 40, 3, 20, {4, 12, 160, 36}, 4},
        {0, 0, 2, 0, 100, 0, 4, {399}, 0},
        {0, 0x3FE0, 4, 0, 256, 0, 64, {}, 8},
        {0, 100, 40, 2000, 128, 0, 32, {}, 16},
        {48, 0x1000, 8, 8, 128, 8, 48, {}, 24},
        {48, 0, 8, 3, 64, 1, 17, {1024}, 8},
        {2, 0, 4, 0, 24, 0, 8, {}, 0},
        {2, 64, 10, 7, 300, 5, 40, {64, 66}, 4},
        {10, 32, 10, 0, 128, 0, 64, {}, 16},
        {50, 0, 10, 16, 160, 8, 33, {}, 0},
        {58, 7, 10, 1, 90, 2, 50, {100}, 8},
        {19, 0, 10, 6, 20, 0, 16, {}, 0},
        {19, 32, 10, 0, 256, 0, 64, {}, 16},
        {19, 3, 10, 17, 200, 9, 70, {33, 7}, 4},
        {20, 0, 10, 33, 64, 0, 32, {}, 0},
        {20, 0, 10, 0, 256, 0, 128, {}, 16},
        {20, 0, 10, 32, 33, 0, 16, {5, 9, 100}, 0},
        {20, 16, 10, 1, 95, 3, 31, {}, 8},
        {1, 0, 10, 8, 16, 0, 8, {}, 0},
        {1, 0, 10, 8, 16, 4, 8, {}, 0},
        {1, 0, 10, 0, 64, 0, 16, {16}, 4},
        {1, 0, 40, 2040, 16, 0, 8, {}, 0},
        {49, 64, 10, 16, 128, 8, 32, {}, 0},
        {27, 0, 10, 0, 64, 0, 16, {}, 0},
        {36, 0, 10, 0, 64, 0, 16, {}, 0},
        {36, 0, 10, 0, 1, 0, 16, {}, 0},
        {44, 0, 10, 0, 3, 0, 3, {}, 0},
        {44, 0x3FF0, 10, 8, 128, 0, 24, {}, 0},
    };
    GSLocalMemory mem;
    std::vector<u8> reference(GSLocalMemory::m_vmsize);
    int n = 0;
    for (const FastCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++ << " psm " << c.psm);
        FillRandom(mem, 7 + c.psm);
        Transfer fast(c.psm, c.bp, c.bw, c.dsax, c.dsay, c.rrw, c.rows);
        Transfer slow = fast;
        const size_t bytes = fast.TotalBytes();
        std::vector<u8> buffer(bytes + 64);
        const auto data = RandomBytes(bytes, 99);
        u8* src = reinterpret_cast<u8*>((reinterpret_cast<uptr>(buffer.data()) + 31) & ~uptr{31}) + c.srcOffset;
        std::memcpy(src, data.data(), bytes);
        Upload(mem, slow, src, bytes, &Fn::WriteImageX, c.pieces);
        std::memcpy(reference.data(), mem.vm8, reference.size());
        FillRandom(mem, 7 + c.psm);
        Upload(mem, fast, src, bytes, GSLocalMemory::m_psm[c.psm].writeImage, c.pieces);
        EXPECT_EQ(fast.x, slow.x);
        EXPECT_EQ(fast.y, slow.y);
        size_t diff = 0, first = 0;
        for (size_t i = 0; i < reference.size(); i++)
            if (reference[i] != mem.vm8[i] && diff++ == 0)
                first = i;
        EXPECT_EQ(diff, 0u) << "first at byte " << first;
    }
}

TEST(GSLocalMemoryUpload, PositionRulesOfThePerPixelWriter) {
    GSLocalMemory mem;
    // 399 bytes of a 100-pixel C_32 row: 99 pixels, the next call's first word is pixel 99.
    Transfer t(0, 0, 2, 0, 0, 100, 2);
    const auto data = RandomBytes(800, 3);
    Fn::WriteImageX(mem, t.x, t.y, data.data(), 399, t.bitbltbuf, t.trxpos, t.trxreg);
    EXPECT_EQ(t.x, 99);
    Fn::WriteImageX(mem, t.x, t.y, data.data() + 399, 4, t.bitbltbuf, t.trxpos, t.trxreg);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 1);
    u32 w;
    std::memcpy(&w, data.data() + 399, 4);
    EXPECT_EQ(mem.ReadPixel32(99, 0, 0, 2), w);
    // 16 bytes of C_24: five pixels, the 16th byte dropped.
    Transfer c24(1, 0, 2, 0, 0, 100, 2);
    Fn::WriteImageX(mem, c24.x, c24.y, data.data(), 16, c24.bitbltbuf, c24.trxpos, c24.trxreg);
    EXPECT_EQ(c24.x, 5);
    // DPSM 3 has no format: nothing written, nothing moved.
    mem.WritePixel32(0, 0, 0x12345678, 0, 2);
    Transfer none(3, 0, 2, 0, 0, 100, 2);
    Fn::WriteImageX(mem, none.x, none.y, data.data(), 400, none.bitbltbuf, none.trxpos, none.trxreg);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(mem.ReadPixel32(0, 0, 0, 2), 0x12345678u);
    // P_4HH 3x3 from 5 bytes: row 1 begins with byte 1's high nibble; byte 4's high nibble is not written.
    Transfer hh(44, 0, 1, 0, 0, 3, 3);
    const u8 nib[5] = {0x21, 0x43, 0x65, 0x87, 0xA9};
    mem.WritePixel4HH(0, 3, 0xF, 0, 1);
    Fn::WriteImageX(mem, hh.x, hh.y, nib, 5, hh.bitbltbuf, hh.trxpos, hh.trxreg);
    const u32 want[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(mem.ReadPixel4HH(i % 3, i / 3, 0, 1), want[i]) << i;
    EXPECT_EQ(mem.ReadPixel4HH(0, 3, 0, 1), 0xFu);
    EXPECT_EQ(hh.x, 0);
    EXPECT_EQ(hh.y, 3);
}

// DSAX 2047 plus RRW 4095 reaches column 6141: every store must stay inside local memory (the
// sanitizer build checks the addresses), and downloads of the same rectangle too.
TEST(GSLocalMemoryUpload, WidestRectangleStaysInsideMemory) {
    GSLocalMemory mem;
    for (u32 psm : {0u, 1u, 2u, 19u, 20u, 27u, 44u, 48u, 58u}) {
        Transfer t(psm, 0x3FFF, 63, 2047, 0, 4095, 4);
        const size_t bytes = t.TotalBytes();
        const auto data = RandomBytes(bytes, psm);
        Upload(mem, t, data.data(), bytes, GSLocalMemory::m_psm[psm].writeImage, {});
        EXPECT_EQ(t.y, 4);
        Transfer back(psm, 0x3FFF, 63, 2047, 0, 4095, 4);
        std::vector<u8> out(bytes);
        GSLocalMemory::m_readImageX(mem, back.x, back.y, out.data(), static_cast<int>(bytes), back.bitbltbuf,
                                    back.trxpos, back.trxreg);
        EXPECT_EQ(back.y, 4);
    }
}

GSTransferCommand Command(const Transfer& t, u32 xdir) {
    GSTransferCommand c{};
    c.SBP = static_cast<u32>(t.bitbltbuf.SBP);
    c.SBW = static_cast<u8>(t.bitbltbuf.SBW);
    c.SPSM = static_cast<u8>(t.bitbltbuf.SPSM);
    c.DBP = static_cast<u32>(t.bitbltbuf.DBP);
    c.DBW = static_cast<u8>(t.bitbltbuf.DBW);
    c.DPSM = static_cast<u8>(t.bitbltbuf.DPSM);
    c.SSAX = static_cast<u16>(t.trxpos.SSAX);
    c.SSAY = static_cast<u16>(t.trxpos.SSAY);
    c.DSAX = static_cast<u16>(t.trxpos.DSAX);
    c.DSAY = static_cast<u16>(t.trxpos.DSAY);
    c.RRW = static_cast<u16>(t.trxreg.RRW);
    c.RRH = static_cast<u16>(t.trxreg.RRH);
    c.XDIR = xdir;
    return c;
}

struct OracleCase {
    u32 psm, bp, bw;
    int dsax, dsay, rrw, rrh;
    int piece;  // bytes per call, a whole number of pixels
};

const OracleCase kOracleCases[] = {
    {0, 0, 10, 0, 0, 640, 64, 1 << 20},  {0, 37, 5, 3, 7, 250, 40, 400},  {48, 0x800, 8, 8, 8, 256, 64, 4096},
    {1, 0, 10, 8, 0, 160, 16, 480},      {1, 5, 10, 1, 3, 77, 19, 33},    {49, 0x200, 10, 0, 0, 64, 64, 1 << 20},
    {2, 0, 10, 0, 0, 320, 32, 640},      {10, 64, 4, 5, 2, 200, 50, 98},  {50, 0x1000, 10, 16, 8, 128, 40, 256},
    {58, 96, 6, 0, 0, 384, 16, 1 << 20}, {19, 0, 10, 0, 0, 256, 64, 256}, {19, 9, 6, 6, 1, 70, 33, 35},
    {20, 0, 10, 0, 0, 512, 128, 4096},   {20, 3, 4, 1, 0, 63, 21, 31},    {27, 0, 10, 0, 0, 64, 32, 64},
    {36, 0, 10, 4, 0, 40, 8, 20},        {44, 32, 10, 0, 0, 33, 9, 17},   {0, 0x3FE0, 2, 0, 0, 128, 32, 512},
};

// The same transfers through the program's CPU rasterizer: both memories must match byte for byte.
TEST(GSLocalMemoryUpload, UploadsMatchTheProgramsRasterizer) {
    GSLocalMemory mem;
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    GSCpuBackend cpu(1);
    for (const OracleCase& c : kOracleCases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " rrw " << c.rrw);
        FillRandom(mem, c.psm);
        std::memcpy(vram.data(), mem.vm8, vram.size());
        cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
        Transfer t(c.psm, c.bp, c.bw, c.dsax, c.dsay, c.rrw, c.rrh);
        const size_t bytes = t.TotalBytes();
        const auto data = RandomBytes(bytes, 1000 + c.psm);
        cpu.BeginTransfer(Command(t, 0));
        for (size_t done = 0; done < bytes; done += static_cast<size_t>(c.piece))
            cpu.UploadImage(data.data() + done, static_cast<u32>(std::min<size_t>(c.piece, bytes - done)));
        Upload(mem, t, data.data(), bytes, GSLocalMemory::m_psm[c.psm].writeImage, {c.piece});
        std::vector<u8> snap;
        cpu.SnapshotVram(snap);
        ASSERT_EQ(snap.size(), vram.size());
        EXPECT_EQ(std::memcmp(snap.data(), mem.vm8, snap.size()), 0);
    }
}

TEST(GSLocalMemoryDownload, DownloadsMatchTheProgramsRasterizer) {
    GSLocalMemory mem;
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    GSCpuBackend cpu(1);
    for (const OracleCase& c : kOracleCases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " rrw " << c.rrw);
        FillRandom(mem, 50 + c.psm);
        std::memcpy(vram.data(), mem.vm8, vram.size());
        cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
        Transfer t(c.psm, c.bp, c.bw, c.dsax, c.dsay, c.rrw, c.rrh);
        const size_t bytes = t.TotalBytes();
        cpu.BeginTransfer(Command(t, 1));
        std::vector<u8> want(bytes), got(bytes);
        EXPECT_EQ(cpu.ConsumeLocalToHostBytes(want.data(), static_cast<u32>(bytes)), bytes);
        for (size_t done = 0; done < bytes; done += static_cast<size_t>(c.piece))
            GSLocalMemory::m_readImageX(mem, t.x, t.y, got.data() + done,
                                        static_cast<int>(std::min<size_t>(c.piece, bytes - done)), t.bitbltbuf,
                                        t.trxpos, t.trxreg);
        // An odd count of 4-bit pixels: the last byte's high nibble is past the rectangle. The reader
        // never looks at RRH, so it holds the next pixel of the stream; the rasterizer leaves 0.
        if (GSLocalMemory::m_psm[c.psm].transferBits == 4 && (c.rrw * c.rrh) % 2)
            got.back() &= 0x0F;
        EXPECT_EQ(want, got);
        // Uploading the stream back leaves memory as it was.
        std::vector<u8> before(mem.vm8, mem.vm8 + GSLocalMemory::m_vmsize);
        // (the nibble past the rectangle is not written back)
        Transfer up(c.psm, c.bp, c.bw, c.dsax, c.dsay, c.rrw, c.rrh);
        Upload(mem, up, got.data(), bytes, GSLocalMemory::m_psm[c.psm].writeImage, {});
        EXPECT_EQ(std::memcmp(before.data(), mem.vm8, before.size()), 0);
    }
}

TEST(GSLocalMemoryDownload, PositionRules) {
    GSLocalMemory mem;
    FillRandom(mem, 5);
    // C_32, SSAX 3, RRW 21: lengths 7, 64, 1, 129, 300 move by 1, 16, 0, 32, 75 pixels.
    Transfer t(0, 0, 2, 3, 0, 21, 10);
    std::vector<u8> out(600, 0xEE);
    size_t at = 0;
    int moved = 0;
    const std::pair<int, int> steps[] = {{7, 1}, {64, 16}, {1, 0}, {129, 32}, {300, 75}};
    for (auto [len, pixels] : steps) {
        Fn::ReadImageX(mem, t.x, t.y, out.data() + at, len, t.bitbltbuf, t.trxpos, t.trxreg);
        moved += pixels;
        EXPECT_EQ((t.y - 0) * 21 + (t.x - 3), moved) << len;
        at += static_cast<size_t>(pixels) * 4;
    }
    for (int i = 0; i < 124; i++) {
        u32 w;
        std::memcpy(&w, out.data() + i * 4, 4);
        ASSERT_EQ(w, mem.ReadPixel32(3 + i % 21, i / 21, 0, 2)) << i;
    }
    // C_24 with length 7: two pixels, six bytes.
    Transfer c24(1, 0, 2, 0, 0, 21, 2);
    std::vector<u8> small(8, 0xEE);
    Fn::ReadImageX(mem, c24.x, c24.y, small.data(), 7, c24.bitbltbuf, c24.trxpos, c24.trxreg);
    EXPECT_EQ(c24.x, 2);
    EXPECT_EQ(small[6], 0xEE);
    // SPSM 18 and 3, and RRW 0, write nothing and keep the position.
    for (u32 psm : {18u, 3u}) {
        Transfer none(psm, 0, 2, 0, 0, 21, 2);
        std::vector<u8> o(64, 0xEE);
        Fn::ReadImageX(mem, none.x, none.y, o.data(), 64, none.bitbltbuf, none.trxpos, none.trxreg);
        EXPECT_EQ(none.x, 0);
        EXPECT_EQ(std::count(o.begin(), o.end(), 0xEE), 64);
    }
    Transfer zero(0, 0, 2, 0, 0, 0, 2);
    Fn::ReadImageX(mem, zero.x, zero.y, out.data(), 64, zero.bitbltbuf, zero.trxpos, zero.trxreg);
    EXPECT_EQ(zero.y, 0);
    // P_4HL with RRW 3: row 1 continues in the high nibble of byte 1.
    Transfer hl(36, 0, 1, 0, 0, 3, 2);
    u8 nib[3] = {};
    Fn::ReadImageX(mem, hl.x, hl.y, nib, 3, hl.bitbltbuf, hl.trxpos, hl.trxreg);
    EXPECT_EQ(nib[1] >> 4, mem.ReadPixel4HL(0, 1, 0, 1));
    EXPECT_EQ(nib[1] & 15, mem.ReadPixel4HL(2, 0, 0, 1));
}

}  // namespace
