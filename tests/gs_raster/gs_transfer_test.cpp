// Image transfers: uploads split anywhere, 4-bit rows of odd width, copies in every direction,
// read-back of nibble formats; palettes, texels and the merge of the two read circuits.
#include <gtest/gtest.h>

#include <random>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

// Fills only the destination half of the command; the source fields stay zero. XDIR picks the
// transfer: 0 uploads from the host, 1 reads back and 2 copies within local memory.
GSTransferCommand upload(uint32_t psm, uint32_t dbp, uint32_t dbw, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    GSTransferCommand c{};
    c.DBP = dbp, c.DBW = static_cast<uint8_t>(dbw), c.DPSM = static_cast<uint8_t>(psm);
    c.DSAX = x, c.DSAY = y, c.RRW = w, c.RRH = h;
    c.XDIR = 0;
    return c;
}

TEST(GsTransfers, UploadsCutAtAnyPixelBoundaryLandAlike) {
    struct Format {
        // Sizes are doubled so that a 4-bit pixel, half a byte, is still a whole number.
        uint32_t psm, bytesPerPixelTimes2;
    } formats[] = {{0x00, 8}, {0x01, 6}, {0x02, 4}, {0x0A, 4}, {0x13, 2}, {0x14, 1}, {0x30, 8}, {0x1B, 2}, {0x24, 1}};
    // The fixed seed repeats the same data and the same cuts on every run.
    std::mt19937 rng(3);
    for (const Format& f : formats) {
        for (uint16_t w : {uint16_t{37}, uint16_t{64}}) {
            SCOPED_TRACE(testing::Message() << "psm " << f.psm << " width " << w);
            const uint16_t h = 9;
            // Rounds up to a whole byte: 37 x 9 pixels of 4 bits are 333 nibbles, so (333 + 1) / 2
            // = 167 bytes.
            const uint32_t bytes = (uint32_t{w} * h * f.bytesPerPixelTimes2 + 1) / 2;
            std::vector<uint8_t> data(bytes);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            Rig whole, cut;
            const auto cmd = upload(f.psm, 64, 2, 5, 3, w, h);
            whole.backend->BeginTransfer(cmd);
            whole.backend->UploadImage(data.data(), bytes);
            cut.backend->BeginTransfer(cmd);
            // Cuts at whole pixels (whole bytes for the 4-bit formats).
            const uint32_t unit = f.bytesPerPixelTimes2 >= 2 ? f.bytesPerPixelTimes2 / 2 : 1;
            uint32_t offset = 0;
            while (offset < bytes) {
                // At least one unit goes each time, so the loop ends. At 4 bits and width 37 a cut
                // can fall beside byte 18, which holds the last pixel of row 0 and the first of
                // row 1.
                const uint32_t n = std::min<uint32_t>(bytes - offset, unit * (1 + rng() % 23));
                cut.backend->UploadImage(data.data() + offset, n);
                offset += n;
            }
            // Direction 3 means that no transfer is active any more: the last piece completed the
            // rectangle.
            EXPECT_EQ(cut.backend->GetTransferSnapshot().direction, 3u);
            EXPECT_EQ(whole.vram, cut.vram);
            // Read back what was written: the same bytes come out.
            GSTransferCommand back = cmd;
            back.SBP = cmd.DBP, back.SBW = cmd.DBW, back.SPSM = cmd.DPSM, back.SSAX = cmd.DSAX, back.SSAY = cmd.DSAY;
            back.XDIR = 1;
            whole.backend->BeginTransfer(back);
            // The 16 spare bytes ask for more than the rectangle holds, so the returned count
            // shows that the read stops at its end.
            std::vector<uint8_t> out(bytes + 16);
            EXPECT_EQ(whole.backend->ConsumeLocalToHostBytes(out.data(), static_cast<uint32_t>(out.size())), bytes);
            out.resize(bytes);
            // With 333 nibbles the last byte's high nibble belongs to no pixel. The random value
            // sent there is not kept, so both sides drop it before the comparison.
            if (f.bytesPerPixelTimes2 == 1 && (uint32_t{w} * h) % 2) out.back() &= 0x0F, data.back() &= 0x0F;
            EXPECT_EQ(out, data);
            EXPECT_EQ(whole.backend->ConsumeLocalToHostBytes(out.data(), 4), 0u);
            EXPECT_EQ(whole.backend->GetTransferSnapshot().pendingBytes, 0u);
        }
    }
}

TEST(GsTransfers, FourBitOddRowsAndShortReadBack) {
    Rig rig;
    rig.backend->BeginTransfer(upload(0x14, 0, 2, 0, 0, 3, 2));
    // The low nibble comes first, so the pixels are 1, 2, 3 in row 0 and 4, 5, 6 in row 1.
    const uint8_t data[] = {0x21, 0x43, 0x65};
    rig.backend->UploadImage(data, 3);
    // The second byte's high nibble starts row 1.
    EXPECT_EQ(rig.backend->ReadVram(0x14, 0, 2, 2, 0), 3u);
    EXPECT_EQ(rig.backend->ReadVram(0x14, 0, 2, 0, 1), 4u);
    EXPECT_EQ(rig.backend->ReadVram(0x14, 0, 2, 2, 1), 6u);
    GSTransferCommand back{};
    // Three nibbles take two bytes: 1 and 2 pack into 0x21, and 3 stands alone as 0x03 with a zero
    // high nibble.
    back.SPSM = 0x14, back.SBW = 2, back.RRW = 3, back.RRH = 1, back.XDIR = 1;
    rig.backend->BeginTransfer(back);
    uint8_t out[4] = {};
    EXPECT_EQ(rig.backend->ConsumeLocalToHostBytes(out, 4), 2u);
    EXPECT_EQ(out[0], 0x21);
    EXPECT_EQ(out[1], 0x03);
}

TEST(GsTransfers, AGiantReadBackIsCutAtFourTimesLocalMemory) {
    Rig rig;
    GSTransferCommand back{};
    // 65535 x 65535 pixels of 4 bytes come to about 17 GB, more than 32 bits can count; the
    // pending size must be the cap instead.
    back.SPSM = 0x00, back.SBW = 10, back.RRW = 65535, back.RRH = 65535, back.XDIR = 1;
    rig.backend->BeginTransfer(back);
    EXPECT_EQ(rig.backend->GetTransferSnapshot().pendingBytes, 4ull * GSMem::kMemoryBytes);
}

TEST(GsTransfers, LocalCopiesInEveryDirection) {
    for (uint8_t dir = 0; dir < 4; ++dir) {
        Rig rig;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) rig.backend->WriteVram(0x00, 0, 1, x, y, x + 10 * y + 1);
        // Overlapping by one row downward: only bottom-up copying (DIR bit 0) keeps the source intact.
        GSTransferCommand c{};
        // The copy moves straight down, so DIR bit 1 makes no difference to the result.
        // BeginTransfer alone carries it out, with no data call after it.
        c.SBW = c.DBW = 1, c.RRW = 4, c.RRH = 4, c.DSAY = 1, c.DIR = dir, c.XDIR = 2;
        rig.backend->BeginTransfer(c);
        for (uint32_t x = 0; x < 4; ++x) {
            // Source row 3 holds x + 31. Copied top-down, row 0 overwrites row 1 before that is
            // read, and so on, until row 4 receives row 0's x + 1.
            const uint32_t expectBottom = (dir & 1) ? x + 31 : x + 1;
            EXPECT_EQ(rig.backend->ReadVram(0x00, 0, 1, x, 4), expectBottom) << "dir " << int{dir};
        }
        EXPECT_EQ(rig.backend->GetTransferSnapshot().direction, 3u);
    }
}

TEST(GsTexturing, PaletteLoadsCsmAndCld) {
    Rig rig;
    // A 16-entry CSM1 palette: entries 0..7 row 0, 8..15 row 1 of an 8 x 2 rectangle at CBP 0x200.
    for (uint32_t i = 0; i < 16; ++i)
        rig.backend->WriteVram(0x00, 0x200, 1, (i & 7), i >> 3, 0xFF000000u | i * 0x010101u);
    GSTex0Reg tex0{};
    tex0.PSM = 0x14, tex0.CBP = 0x200, tex0.CPSM = 0x00, tex0.CLD = 4;
    GSTexClutReg texclut{};
    rig.backend->LoadClut(tex0, texclut);
    GSDrawState st = baseState();
    st.ctx.tex0 = tex0;
    // Entry 9 lies at (9 & 7, 9 >> 3) = (1, 1), the texel that is overwritten below to tell a
    // fresh load from a skipped one.
    EXPECT_EQ(rig.backend->LookupCLUT(st, 9, 0, 0, 0, 0x14), 0xFF090909u);
    // CLD 4 with the same CBP loads nothing more.
    rig.backend->WriteVram(0x00, 0x200, 1, 1, 1, 0x12345678);
    rig.backend->LoadClut(tex0, texclut);
    EXPECT_EQ(rig.backend->LookupCLUT(st, 9, 0, 0, 0, 0x14), 0xFF090909u);
    // CLD 2 loads without comparing CBP, so the overwritten entry now shows.
    tex0.CLD = 2;
    rig.backend->LoadClut(tex0, texclut);
    EXPECT_EQ(rig.backend->LookupCLUT(st, 9, 0, 0, 0, 0x14), 0x12345678u);
    // CSM2 with a 16-bit palette: entry i at (COU*16 + i, COV), CSA 31 fills slots 496..511.
    for (uint32_t i = 0; i < 16; ++i) rig.backend->WriteVram(0x02, 0x300, 2, 32 + i, 5, 0x8000 | i);
    tex0.CPSM = 0x02, tex0.CSM = 1, tex0.CSA = 31, tex0.CBP = 0x300, tex0.CLD = 1;
    // COU 2 and COV 5 point at column 32 of row 5, where the entries were just written.
    texclut.CBW = 2, texclut.COU = 2, texclut.COV = 5;
    rig.backend->LoadClut(tex0, texclut);
    EXPECT_EQ(rig.backend->HookClutTable()[496 + 7], 0x8007u);
    st.TA1 = 0x44;
    // Red 7 widens to 7 << 3 = 0x38, and the set top bit selects TA1 as alpha.
    EXPECT_EQ(rig.backend->LookupCLUT(st, 7, 0x02, 1, 31, 0x14), 0x44000038u);
}

TEST(GsTexturing, WrapModesFiltersAndTextureFunctions) {
    Rig rig;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) rig.backend->WriteVram(0x00, 0x400, 1, x, y, 0x80000000u | x | y << 8);
    GSDrawState st = baseState();
    st.ctx.tex0.TBP0 = 0x400, st.ctx.tex0.TBW = 1, st.ctx.tex0.PSM = 0x00;
    st.textureWidth = st.textureHeight = 16;
    st.prim.FST = 1;
    // Takes texels and passes sixteenths, as FST coordinates are. It captures st by reference, so
    // later changes to filter, wrap mode and size apply to it.
    auto at = [&](float u, float v) {
        return rig.backend->SampleTexture(st, 0, 0, 1, static_cast<uint16_t>(u * 16), static_cast<uint16_t>(v * 16));
    };
    EXPECT_EQ(at(3.5f, 2.5f), 0x80000203u);
    st.linearFilter = 1;
    EXPECT_EQ(at(3.5f, 2.5f), 0x80000203u);  // bilinear at a texel centre
    EXPECT_EQ(at(4.0f, 2.5f) & 0xFF, 4u);    // halfway: (3 + 4) / 2 + 0.5 truncated
    st.linearFilter = 0;
    // The upper bound is applied last: 12 stays 12 against MIN 8, then drops to MAX 4.
    st.ctx.CLAMP = 2 | uint64_t{8} << 4 | uint64_t{4} << 14;  // REGION_CLAMP with MIN > MAX
    EXPECT_EQ(at(12.0f, 0) & 0xFF, 4u);
    // The texel is (u & 0x0F) | 0x20, so 0x35 becomes 0x25. The width rises to 64 to take that
    // column in and is put back afterwards.
    st.ctx.CLAMP = 3 | uint64_t{0x0F} << 4 | uint64_t{0x20} << 14;  // REGION_REPEAT
    st.textureWidth = 64;
    rig.backend->WriteVram(0x00, 0x400, 1, 0x25, 0, 0x80000077);
    EXPECT_EQ(rig.backend->SampleTexture(st, 0, 0, 1, 0x35 * 16, 0), 0x80000077u);
    st.textureWidth = 16;
    st.ctx.CLAMP = 0;
    // MODULATE with Ct 0xFF and Cf 0xFF clamps; HIGHLIGHT alpha with TCC adds.
    GSTex0Reg t{};
    t.TFX = 0;
    // Red is 0xFF * 0xFF >> 7 = 508, clamped to 255; green is 0xFF * 0x80 >> 7 = 255, since 0x80
    // stands for one.
    EXPECT_EQ(gsCombineTexture(t, 0xFF, 0x80, 0, 0x80, 0xFFFFFFFF) & 0xFFFF, 0xFFFFu);
    t.TFX = 2, t.TCC = 1;
    // 200 + 100 = 300 clamps to 255.
    EXPECT_EQ(gsCombineTexture(t, 0, 0, 0, 100, 200u << 24) >> 24, 255u);
    // 0x09 is no pixel format; sampling it gives opaque magenta.
    st.ctx.tex0.PSM = 0x09;
    EXPECT_EQ(at(1, 1), 0xFFFF00FFu);
}

GSPresentationRequest displayRequest(uint64_t pmode) {
    GSPresentationRequest r{};
    r.PMODE = pmode;
    r.DISPFB1 = 10ull << 9;                       // FBP 0, FBW 10, PSMCT32
    r.DISPFB2 = 100ull | 10ull << 9;              // FBP 100
    // DISPLAY holds sizes less one, with the width in video clocks: 2560 / (3 + 1) = 640 pixels.
    r.DISPLAY1 = r.DISPLAY2 = 2559ull << 32 | 447ull << 44 | 3ull << 23;  // 640 x 448 at MAGH 3
    return r;
}

TEST(GsPresent, SingleCircuitAndMerges) {
    Rig rig;
    GSContext ctx = baseState().ctx;
    rig.backend->ClearFramebuffer(ctx, 0x40C08040);  // circuit 1: alpha 0x40
    // Pages are 64 x 32 pixels, ten to a row, so FBP 100 begins at row 320 of the first frame.
    // Checks on circuit 1's colour must stay above that row.
    ctx.frame.FBP = 100;
    rig.backend->ClearFramebuffer(ctx, 0x00204060);  // circuit 2
    GSPresentedFrame one = rig.backend->Present(displayRequest(1));
    ASSERT_EQ(one.width, 640u);
    ASSERT_EQ(one.height, 448u);
    EXPECT_EQ(one.pixels[0], 0x40);
    EXPECT_EQ(one.pixels[3], 255);
    // ALP 0x80 against circuit 2: out = c2 + (c1 - c2) * 128 / 255.
    GSPresentedFrame alp = rig.backend->Present(displayRequest(3 | 1 << 5 | 0x80 << 8));
    // Red is 96 + (-32 * 128 / 255) = 96 - 16 = 80; the division truncates toward zero.
    EXPECT_EQ(alp.pixels[0], 0x60 + (0x40 - 0x60) * 128 / 255);
    EXPECT_EQ(alp.pixels[2], 0x20 + (0xC0 - 0x20) * 128 / 255);
    // SLBG: the background colour instead of circuit 2; MMOD 0 weight is 2 x alpha.
    GSPresentationRequest bg = displayRequest(3 | 1 << 7);
    bg.BGCOLOR = 0x000000FF;
    GSPresentedFrame merged = rig.backend->Present(bg);
    // Alpha 0x40 doubles to a weight of 0x80, giving 255 - 95 = 160.
    EXPECT_EQ(merged.pixels[0], 0xFF + (0x40 - 0xFF) * 0x80 / 255);
    EXPECT_EQ(merged.pixels[1000 * 4 % 2560 + 3], 255);
    // Nothing enabled: no frame.
    EXPECT_TRUE(rig.backend->Present(displayRequest(0)).pixels.empty());
}

}  // namespace
