// Image records and transfers of the GS library replacements: the records' bytes, uploads that reach
// the backend whole, read-backs of exactly the rectangle, and ranges that leave their memory.
#include <gtest/gtest.h>

#include "tests/stubs_gs/sdk_gs_kit.h"

namespace {

using namespace sdk_gs_test;
using namespace ps2_stubs;
// Holds either a load record, which is a ready packet, or the 12-byte store record.
constexpr uint32_t kRecord = 0x80000u;
constexpr uint32_t kPixels = 0x01800000u;  // clear of the guest heap the transfers borrow a block from

// Repeatable test bytes. The odd factor gives 256 different values in each run of 256, and the XOR
// with i >> 8 changes the order from one run to the next, so data shifted by a whole block does
// not compare equal. The seed separates one buffer from another.
std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 8));
    return out;
}

TEST(GsImageRecords, LoadAndStoreRecordsHoldTheRectangle) {
    // The tag's low 15 bits are the image's quadwords: 256 * 256 * 4 / 16 = 0x4000, and 0x800 at 4
    // bits a pixel. Format 0x01 counts 3 bytes a pixel, so 16x16 gives 0x30. At 512x256 the count
    // is 0x8000, which no longer fits, and the field reads 0.
    const struct {
        uint32_t psm, w, h;
        uint64_t imageTag;
    } cases[] = {
        {0x00, 256, 256, 0x0800000000008000ull | 0x4000}, {0x14, 256, 256, 0x0800000000008000ull | 0x800},
        {0x00, 512, 256, 0x0800000000008000ull}, {0x00, 1024, 512, 0x0800000000008000ull},
        {0x01, 16, 16, 0x0800000000008000ull | 0x30}, {0x02, 16, 16, 0x0800000000008000ull | 0x20},
    };
    for (const auto& c : cases) {
        Machine m;
        EXPECT_EQ(m.run(&sceGsSetDefLoadImage, {kRecord, 0x1A40, 4, c.psm, 0, 0, c.w, c.h}), 0);
        EXPECT_EQ(m.u64(kRecord), 0x1000000000000004ull);
        EXPECT_EQ(m.u64(kRecord + 8), 0xEu);
        // The buffer register packs base pointer 0x1A40 at bit 32, width 4 at bit 48 and the
        // format at bit 56.
        EXPECT_EQ(m.u64(kRecord + 16), 0x00041A4000000000ull | uint64_t{c.psm} << 56);
        EXPECT_EQ(m.u64(kRecord + 48), uint64_t{c.w} | uint64_t{c.h} << 32);
        // A zero in register 0x53 starts a transfer from host to GS memory. It has to be the last
        // of the four pairs, as the rectangle must be set by then.
        EXPECT_EQ(m.u64(kRecord + 64), 0u);
        EXPECT_EQ(m.u64(kRecord + 72), 0x53u);
        EXPECT_EQ(m.u64(kRecord + 80), c.imageTag) << c.w << "x" << c.h << " psm " << c.psm;
        EXPECT_EQ(m.u64(kRecord + 88), 0u);
    }
    Machine m;
    // The short form: x, y, w in registers, h and bp on the stack.
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 16, 32);
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 20, 0x200);
    // The 99 and 77 fill the two registers that the short form does not use, and neither may turn
    // up in the record.
    m.run(&sceGsSetDefLoadImage, {kRecord, 5, 6, 64, 99, 77});
    EXPECT_EQ(m.u64(kRecord + 16), 0x200ull << 32);
    EXPECT_EQ(m.u64(kRecord + 32), 5ull << 32 | 6ull << 48);
    EXPECT_EQ(m.u64(kRecord + 48), 64ull | 32ull << 32);

    m.run(&sceGsSetDefStoreImage, {kRecord, 0x1A40, 4, 0, 0, 0, 256, 256});
    // The store record is plain fields, not a packet: x, y, width, height and base pointer as
    // little-endian halfwords, then a byte each for buffer width and format.
    EXPECT_EQ(m.bytes(kRecord, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 1, 0x40, 0x1A, 4, 0}));
}

TEST(GsImageTransfers, LoadsDeliverThePixelsAndStoresTakeExactlyTheRectangle) {
    // rowBytes is the size of a row in guest memory. Format 0x01 takes 4 bytes a pixel here, so 17
    // pixels are 68. At 4 bits a row rounds up to a byte: 33 pixels take 17 and a single pixel
    // takes 1.
    const struct {
        uint32_t psm, w, h, rowBytes;
    } cases[] = {{0x00, 33, 7, 132}, {0x01, 17, 5, 68}, {0x02, 31, 9, 62}, {0x13, 35, 3, 35}, {0x14, 33, 5, 17},
                 {0x14, 1, 1, 1},    {0x0A, 640, 2, 1280}};
    for (const auto& c : cases) {
        SCOPED_TRACE("psm " + std::to_string(c.psm) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Machine m;
        const uint32_t len = c.rowBytes * c.h;
        const std::vector<uint8_t> pixels = pattern(len, c.psm);
        std::memcpy(m.rdram() + kPixels, pixels.data(), len);
        // The same 12-byte record drives both the load and the store below. Its buffer width is 0,
        // so the transfer has to work one out.
        m.run(&sceGsSetDefStoreImage, {kRecord, 0x300, 0, c.psm, 3, 4, c.w, c.h});
        EXPECT_EQ(m.run(&sceGsExecLoadImage, {kRecord, kPixels}), 0);
        ASSERT_EQ(m.backend->transfers.size(), 1u);
        const GSTransferCommand& load = m.backend->transfers[0];
        EXPECT_EQ(load.XDIR, 0u);
        EXPECT_EQ(load.DBP, 0x300u);
        EXPECT_EQ(load.DPSM, c.psm);
        // A zero width becomes the pixel width rounded up to units of 64, and at least 1: 640
        // gives 10 and 33 gives 1.
        EXPECT_EQ(load.DBW, c.w > 64 ? (c.w + 63) / 64 : 1u);
        EXPECT_EQ(load.DSAX, 3u);
        EXPECT_EQ(load.DSAY, 4u);
        EXPECT_EQ(load.RRW, c.w);
        EXPECT_EQ(load.RRH, c.h);
        // The upload may be longer than the pixels, since transfers move whole quadwords: 33 * 7 *
        // 4 = 924 bytes need 928. Just the first len bytes are compared.
        ASSERT_GE(m.backend->uploaded.size(), len);
        EXPECT_EQ(std::vector<uint8_t>(m.backend->uploaded.begin(), m.backend->uploaded.begin() + len), pixels);

        // The backend offers 64 bytes more than the rectangle, and the guest memory is filled with
        // 0xEE, so a store that copies whole quadwords or too many rows would show up behind the
        // last pixel.
        m.backend->readback = pattern(len + 64, 0x55);
        std::memset(m.rdram() + kPixels, 0xEE, len + 64);
        EXPECT_EQ(m.run(&sceGsExecStoreImage, {kRecord, kPixels}), 0);
        ASSERT_EQ(m.backend->transfers.size(), 2u);
        const GSTransferCommand& store = m.backend->transfers[1];
        EXPECT_EQ(store.XDIR, 1u);
        EXPECT_EQ(store.SBP, 0x300u);
        EXPECT_EQ(store.SSAX, 3u);
        EXPECT_EQ(store.SSAY, 4u);
        EXPECT_EQ(m.bytes(kPixels, len),
                  std::vector<uint8_t>(m.backend->readback.begin(), m.backend->readback.begin() + len));
        EXPECT_EQ(m.bytes(kPixels + len, 64), std::vector<uint8_t>(64, 0xEE)) << "written past the rectangle";
    }
}

TEST(GsImageTransfers, AFullScreenUploadArrivesWhole) {
    Machine m;
    const uint32_t len = 640 * 448 * 4;  // 71,680 quadwords: more than one IMAGE tag and one DMA can carry
    const std::vector<uint8_t> pixels = pattern(len, 7);
    std::memcpy(m.rdram() + kPixels, pixels.data(), len);
    m.run(&sceGsSetDefLoadImage, {kRecord, 0, 10, 0, 0, 0, 640, 448});
    EXPECT_EQ(m.run(&sceGsExecLoadImage, {kRecord, kPixels}), 0);
    ASSERT_EQ(m.backend->transfers.size(), 1u);
    EXPECT_EQ(m.backend->transfers[0].RRW, 640u);
    EXPECT_EQ(m.backend->transfers[0].RRH, 448u);
    // The length is a multiple of 16, so no padding is allowed for and the sizes must match
    // exactly.
    ASSERT_EQ(m.backend->uploaded.size(), len);
    // Comparing inside EXPECT_TRUE keeps a failure from printing over a million bytes.
    EXPECT_TRUE(m.backend->uploaded == pixels);
    // The load-image record is read back as such: same rectangle, DBW from the record.
    EXPECT_EQ(m.backend->transfers[0].DBW, 10u);
}

TEST(GsImageTransfers, RangesThatLeaveTheirMemoryFailWithoutTouchingAnything) {
    // A 64x64 rectangle is 16,384 bytes, more than the 4,096 left at either of the first two
    // addresses. In the mirror, 1,024 bytes meet 256. The largest rectangle is about 17 GB, past
    // what 32 bits can hold, so its size must not wrap into a range that seems to fit. A zero
    // width is refused as well.
    const struct {
        const char* name;
        uint32_t record, pixels;
        uint32_t w, h;
    } cases[] = {
        {"pixels past main memory", kRecord, 0x01FFF000u, 64, 64},
        {"pixels past the scratchpad", kRecord, 0x70003000u, 64, 64},
        {"pixels in the scratchpad mirror past its end", kRecord, 0xF0003F00u, 16, 16},
        {"unmapped pixels", kRecord, 0x60000000u, 4, 4},
        {"unmapped record", 0x60000000u, kPixels, 4, 4},
        {"record past main memory", 0x01FFFFF8u, kPixels, 4, 4},
        {"largest rectangle", kRecord, kPixels, 0xFFFF, 0xFFFF},
        {"zero width", kRecord, kPixels, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        // The cases with a bad record address skip this, since their point is the address itself.
        if (c.record == kRecord) m.run(&sceGsSetDefStoreImage, {kRecord, 0, 0, 0, 0, 0, c.w, c.h});
        // The backend has data ready, so a store that went ahead by mistake would leave 0x77 in
        // the memory compared below.
        m.backend->readback.assign(0x10000, 0x77);
        const std::vector<uint8_t> endBefore = m.bytes(0x01FFF000u, 0x1000);
        const std::vector<uint8_t> scratchBefore(m.mem().scratchpad, m.mem().scratchpad + 0x4000);
        EXPECT_EQ(m.run(&sceGsExecLoadImage, {c.record, c.pixels}), -1);
        EXPECT_EQ(m.run(&sceGsExecStoreImage, {c.record, c.pixels}), -1);
        EXPECT_TRUE(m.backend->transfers.empty());
        EXPECT_EQ(m.bytes(0x01FFF000u, 0x1000), endBefore);
        EXPECT_EQ(std::vector<uint8_t>(m.mem().scratchpad, m.mem().scratchpad + 0x4000), scratchBefore);
    }
}

// 16 * 16 * 4 = 1,024 bytes from offset 0x3C00 end exactly at 0x4000, the end of the scratchpad.
// This is the largest range that may pass from there, so a bounds check that is off by one would
// refuse it.
TEST(GsImageTransfers, ScratchpadRectanglesThatFitAreServed) {
    Machine m;
    m.run(&sceGsSetDefStoreImage, {kRecord, 0, 0, 0, 0, 0, 16, 16});
    m.backend->readback = pattern(1024, 3);
    EXPECT_EQ(m.run(&sceGsExecStoreImage, {kRecord, 0x70003C00u}), 0);
    EXPECT_EQ(std::vector<uint8_t>(m.mem().scratchpad + 0x3C00, m.mem().scratchpad + 0x4000), m.backend->readback);
}

}  // namespace
