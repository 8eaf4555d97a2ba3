// The GIF and VIF1 packet builders: the exact bytes they write and the chains they make.
#include <gtest/gtest.h>

#include "tests/stubs_gs/sdk_gs_kit.h"

namespace {

using namespace sdk_gs_test;
using namespace ps2_stubs;
// The tests read this record directly. Word 0 is the write position and word 1 the buffer start.
// Word 2 is the open DMA tag, 0 when none is open. Word 3 is the open GIF tag for the GIF builder,
// but the open DIRECT code for the VIF1 builder, which keeps its open GIF tag at offset 20.
constexpr uint32_t kP = 0x80000u;       // builder record
constexpr uint32_t kBuf = 0x100000u;    // packet buffer
constexpr uint64_t kAdTag1 = 0x1000000000000000ull;  // PACKED, NREG 1, NLOOP 0 (the list is A+D)

// The GIF tag is one 128-bit argument in register 5 (a1). The argument list fills just the low 64
// bits of a register, so the upper half, the register list, is set by hand before the call.
void openTag(Machine& m, TranslatedFunction fn, uint64_t lo, uint64_t hi) {
    R5900Context ctx = makeContext({kP, lo});
    ctx.gpr[5].u64[1] = hi;
    fn(m.rdram(), &ctx, m.rt());
}

uint32_t word(Machine& m, uint32_t address) { return stubs_test::word(m.rdram(), address); }

TEST(GifPk, CntAddGsAdTerminateCloseTheTag) {
    Machine m;
    m.run(&sceGifPkInit, {kP, kBuf});
    EXPECT_EQ(word(m, kP), kBuf);
    EXPECT_EQ(word(m, kP + 4), kBuf);
    m.run(&sceGifPkCnt, {kP, 0, 0, 0});
    m.run(&sceGifPkAddGsAD, {kP, 0x4C, 0x00000001000A0000ull});
    EXPECT_EQ(m.run(&sceGifPkTerminate, {kP}), kBuf + 0x20);
    // DMA tag ID 1 (cnt) sits in bits 28-30 and the quadword count in the low 16 bits. One A+D
    // pair is 16 bytes, so the count patched in when the tag closes is 1.
    EXPECT_EQ(word(m, kBuf), 0x10000001u);
    EXPECT_EQ(m.bytes(kBuf + 4, 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(m.u64(kBuf + 16), 0x00000001000A0000ull);
    EXPECT_EQ(m.u64(kBuf + 24), 0x4Cu);
    EXPECT_EQ(word(m, kP + 8), 0u);

    // Extra words: words 2 and 3 of a cnt tag, 1 and 2 of an end tag; a ref tag keeps no tag open.
    m.run(&sceGifPkCnt, {kP, 0x11, 0x22, 0x80000000u});
    // The last argument is ORed into the tag's first word: 0x80000000 with cnt's 0x10000000 gives
    // 0x90000000. The count is still 0 because the tag is open.
    EXPECT_EQ(std::vector<uint32_t>({word(m, kBuf + 0x20), word(m, kBuf + 0x24), word(m, kBuf + 0x28), word(m, kBuf + 0x2C)}),
              (std::vector<uint32_t>{0x90000000u, 0, 0x11, 0x22}));
    m.run(&sceGifPkEnd, {kP, 0x33, 0x44, 0});
    EXPECT_EQ(word(m, kBuf + 0x20), 0x90000000u) << "the cnt tag closes with QWC 0";
    EXPECT_EQ(std::vector<uint32_t>({word(m, kBuf + 0x30), word(m, kBuf + 0x34), word(m, kBuf + 0x38), word(m, kBuf + 0x3C)}),
              (std::vector<uint32_t>{0x70000000u, 0x33, 0x44, 0}));
    // ID 3 with the 0x04000000 flag and 5 quadwords gives 0x34000005. The address loses bit 29 but
    // keeps bit 31, so 0xA0123450 becomes 0x80123450. The data stays where it is, and the write
    // position moves by the 16-byte tag alone.
    m.run(&sceGifPkRef, {kP, 0xA0123450u, 5, 0x55, 0x66, 0x04000000u});
    EXPECT_EQ(std::vector<uint32_t>({word(m, kBuf + 0x40), word(m, kBuf + 0x44), word(m, kBuf + 0x48), word(m, kBuf + 0x4C)}),
              (std::vector<uint32_t>{0x34000005u, 0x80123450u, 0x55, 0x66}));
    EXPECT_EQ(word(m, kP + 8), 0u);
    EXPECT_EQ(word(m, kP), kBuf + 0x50);

    // The size is in 32-bit words and the result is the position before the move: 4 words take the
    // position from 0x50 to 0x60. A GS data item then adds 8 bytes, which leaves it off a quadword
    // boundary.
    EXPECT_EQ(m.run(&sceGifPkReserve, {kP, 4}), kBuf + 0x50);
    EXPECT_EQ(word(m, kP), kBuf + 0x60);
    m.run(&sceGifPkAddGsData, {kP, 0x123456789ull});
    EXPECT_EQ(word(m, kP), kBuf + 0x68);
    EXPECT_EQ(m.run(&sceGifPkReset, {kP}), kBuf);
    EXPECT_EQ(word(m, kP), kBuf);
}

TEST(GifPk, TerminatePadsToAQuadword) {
    Machine m;
    m.run(&sceGifPkInit, {kP, kBuf});
    // The position is forced to 4 bytes past a quadword, so 12 bytes of padding are due, up to
    // 0x30. The 0xAA fill reaches 4 bytes beyond that, which shows both that zeros were written
    // and that the padding stopped in time.
    stubs_test::putWord(m.rdram(), kP, kBuf + 0x24);
    std::memset(m.rdram() + kBuf + 0x24, 0xAA, 16);
    EXPECT_EQ(m.run(&sceGifPkTerminate, {kP}), kBuf + 0x30);
    EXPECT_EQ(m.bytes(kBuf + 0x24, 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(m.bytes(kBuf + 0x30, 4), std::vector<uint8_t>(4, 0xAA));
}

TEST(GifPk, CloseGifTagCountsLoopsByFormat) {
    // NLOOP is rounded up. PACKED counts quadwords per register: 14 words are 7 quadwords, and 7 /
    // 3 gives 3. An NREG field of 0 means 16, so 17 quadwords give 2. IMAGE counts plain
    // quadwords, 10 / 2 = 5. REGLIST counts 64-bit words per register, 5 / 2 gives 3.
    const struct {
        const char* name;
        uint64_t tag;
        uint32_t words;  // 64-bit words written after the tag
        uint32_t nloop;
    } cases[] = {
        {"packed nreg 3", 0x3000000000000000ull, 14, 3},
        {"packed nreg 16", 0x0000000000000000ull, 34, 2},
        {"image", 0x0800000000000000ull, 10, 5},
        {"reglist nreg 2", 0x2400000000000000ull, 5, 3},
    };
    for (const auto& c : cases) {
        Machine m;
        m.run(&sceGifPkInit, {kP, kBuf});
        openTag(m, &sceGifPkOpenGifTag, c.tag, 0x0000000000000E0Eull);
        EXPECT_EQ(word(m, kP + 12), kBuf);
        for (uint32_t i = 0; i < c.words; ++i) m.run(&sceGifPkAddGsData, {kP, 0x1111});
        m.run(&sceGifPkCloseGifTag, {kP});
        EXPECT_EQ(m.u64(kBuf), c.tag + c.nloop) << c.name;
        EXPECT_EQ(m.u64(kBuf + 8), 0x0E0Eu) << c.name;
        EXPECT_EQ(word(m, kP + 12), 0u);
        EXPECT_EQ(word(m, kP) & 15u, 0u) << c.name << ": padded";
    }
}

TEST(Vif1Pk, AlignAndDirectCodes) {
    // Exponent 2 and position 3 ask for word 3 of a 4-word block, an address that is 12 modulo 16.
    // From 0x200010 that is 0x20001C. A position already there, 0x20000C, does not move.
    const struct {
        uint32_t w, end;
    } aligns[] = {{0x200000, 0x20000C}, {0x20000C, 0x20000C}, {0x200010, 0x20001C}, {0x200004, 0x20000C}};
    for (const auto& c : aligns) {
        Machine m;
        m.run(&sceVif1PkInit, {kP, c.w});
        std::memset(m.rdram() + 0x200000, 0xAA, 0x40);
        m.run(&sceVif1PkAlign, {kP, 2, 3});
        EXPECT_EQ(word(m, kP), c.end) << std::hex << c.w;
        EXPECT_EQ(m.bytes(c.w, c.end - c.w), std::vector<uint8_t>(c.end - c.w, 0));
        EXPECT_EQ(m.bytes(c.end, 4), std::vector<uint8_t>(4, 0xAA));
    }
    Machine m;
    m.run(&sceVif1PkInit, {kP, kBuf});
    // The code goes into the last word of a quadword so that its data starts on the next one.
    // Reserving 8 words then makes 2 quadwords, which closing writes into the code's low half. The
    // second code starts from 0x30, lands at 0x3C, and its argument 1 sets bit 31.
    m.run(&sceVif1PkOpenDirectCode, {kP, 0});
    EXPECT_EQ(word(m, kP + 12), kBuf + 12);
    m.run(&sceVif1PkReserve, {kP, 8});
    m.run(&sceVif1PkCloseDirectCode, {kP});
    EXPECT_EQ(word(m, kBuf + 12), 0x50000002u);
    EXPECT_EQ(word(m, kP + 12), 0u);
    m.run(&sceVif1PkOpenDirectCode, {kP, 1});
    EXPECT_EQ(word(m, kBuf + 0x3C), 0xD0000000u);
}

// The write position comes from the guest's record: one that is not a multiple of 4 fills up to the
// end and stops, and a fill that would run past the memory holding the packet is refused, record and
// memory untouched.
TEST(Vif1Pk, AlignFromAnOddPositionAndBeyondThePacketsMemory) {
    constexpr uint32_t kTop = 0x02000000u;  // end of main memory
    // Filling goes in steps of 4 bytes until the target is reached or passed. From 0x200002 the
    // target is 0x20000C, and the steps 06, 0A, 0E stop at 0x20000E. From 0x20000D that target has
    // gone by, so the next is 0x20001C and the fill stops at 0x20001D. The refused rows have
    // targets beyond memory, such as kTop + 0x20 for position 8.
    const struct {
        const char* name;
        uint32_t w, exponent, position;
        uint32_t after;  // the record's write position afterwards
        uint32_t filledTo;
    } cases[] = {
        {"an odd position fills whole words past the end", 0x200002, 2, 3, 0x20000E, 0x20000E},
        {"an odd position already past the end", 0x20000D, 2, 3, 0x20001D, 0x20001D},
        {"2^20 words reaching exactly the end of memory", kTop - 0x10, 20, 0, kTop, kTop},
        {"2^20 words past the end of memory", kTop - 0x10, 20, 8, kTop - 0x10, kTop - 0x10},
        {"a position of 2^24 words", 0x200000, 2, 1u << 24, 0x200000, 0x200000},
        {"2^30 words from a position beyond it", 0x200000, 30, 3, 0x200000, 0x200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.run(&sceVif1PkInit, {kP, c.w});
        // The fill covers the 64 KiB block that holds the start position. For the rows near kTop
        // this block ends exactly at the end of memory, so the fill itself does not run past it.
        std::memset(m.rdram() + (c.w & ~0xFFFFu), 0xAA, 0x10000);
        testing::internal::CaptureStderr();
        m.run(&sceVif1PkAlign, {kP, c.exponent, c.position});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(word(m, kP), c.after);
        EXPECT_EQ(m.bytes(c.w, c.filledTo - c.w), std::vector<uint8_t>(c.filledTo - c.w, 0));
        if (c.filledTo < kTop) {
            EXPECT_EQ(m.bytes(c.filledTo, 1), std::vector<uint8_t>(1, 0xAA));
        }
        // An unchanged position can stand for a refusal here because no accepted row starts at its
        // own target. A new row that needs no fill would break this comparison.
        EXPECT_EQ(err.find("refused") != std::string::npos, c.after == c.w) << err;
    }
    // The DIRECT code needs its alignment: refused, it writes nothing.
    Machine m;
    m.run(&sceVif1PkInit, {kP, kTop - 3});
    testing::internal::CaptureStderr();
    m.run(&sceVif1PkOpenDirectCode, {kP, 0});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(word(m, kP), kTop - 3);
    EXPECT_EQ(word(m, kP + 12), 0u);
}

TEST(GifPk, RefLoadImageSplitsIntoImageTagsOfAtMost0x7FFF) {
    Machine m;
    m.run(&sceGifPkInit, {kP, kBuf});
    // Eight arguments travel in registers. Width and height are the ninth and tenth, read from the
    // guest stack in 8-byte slots.
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop, 256);
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 8, 1024);
    m.run(&sceGifPkRefLoadImage, {kP, 0x1A40, 0, 4, 0x00400000u, 0x10000, 0, 0});
    m.run(&sceGifPkTerminate, {kP});
    // cnt(6) | A+D tag, four pairs | then per chunk: cnt(1), IMAGE tag | ref to the pixels.
    EXPECT_EQ(word(m, kBuf), 0x10000005u);
    EXPECT_EQ(m.u64(kBuf + 16), 0x1000000000000004ull);
    // The destination base 0x1A40 sits at bit 32 and the buffer width 4 at bit 48, giving
    // 0x00041A4000000000. The source half stays 0, as the transfer runs from host to local memory.
    EXPECT_EQ(m.u64(kBuf + 32), 0x00041A4000000000ull);
    EXPECT_EQ(m.u64(kBuf + 40), 0x50u);
    EXPECT_EQ(m.u64(kBuf + 64), 256ull | 1024ull << 32);
    EXPECT_EQ(m.u64(kBuf + 88), 0x53u);
    // NLOOP has 15 bits, so one IMAGE tag carries at most 0x7FFF quadwords: 0x10000 = 0x7FFF +
    // 0x7FFF + 2. The end-of-packet bit, 0x8000, is set in the last tag alone, which keeps the
    // chunks one GIF packet.
    const uint32_t sizes[3] = {0x7FFF, 0x7FFF, 2};
    uint32_t at = kBuf + 0x60;
    uint32_t image = 0x00400000u;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(word(m, at), 0x10000001u);
        EXPECT_EQ(m.u64(at + 16), 0x0800000000000000ull | sizes[i] | (i == 2 ? 0x8000u : 0u));
        EXPECT_EQ(word(m, at + 32), 0x30000000u | sizes[i]);
        EXPECT_EQ(word(m, at + 36), image);
        image += 16 * sizes[i];
        at += 48;
    }
}

// The chain the builders make below, written by hand: cnt with one PACKED A+D packet (FRAME_1) and
// the start of a sprite, then end with the rest of the sprite.
const uint32_t kHandChain[] = {
    0x10000005u, 0, 0, 0,            0x00000001u, 0x10000000u, 0xE, 0,  0x000A0000u, 0, 0x4C, 0,
    0x00008002u, 0x10000000u, 0xE, 0, 6, 0, 0x00, 0,                    0x72006C00u, 0, 0x05, 0,
    0x70000003u, 0, 0, 0,            0x00008002u, 0x10000000u, 0xE, 0,  0x72006C00u, 0, 0x05, 0,
    0x74006E00u, 0, 0x05, 0,
};

TEST(GifPk, AChainBuiltByTheBuildersReachesTheGsLikeTheSameChainByHand) {
    Machine built, hand;
    built.run(&sceGifPkInit, {kP, kBuf});
    built.run(&sceGifPkCnt, {kP, 0, 0, 0});
    openTag(built, &sceGifPkOpenGifTag, kAdTag1, 0xE);
    built.run(&sceGifPkAddGsAD, {kP, 0x4C, 0xA0000});
    built.run(&sceGifPkCloseGifTag, {kP});
    // Closing adds the loop count to the low bits and must keep the end-of-packet bit: 0x8000 with
    // two pairs becomes 0x8002.
    openTag(built, &sceGifPkOpenGifTag, kAdTag1 | 0x8000u, 0xE);
    built.run(&sceGifPkAddGsAD, {kP, 0x00, 6});
    built.run(&sceGifPkAddGsAD, {kP, 0x05, 0x72006C00});
    built.run(&sceGifPkCloseGifTag, {kP});
    built.run(&sceGifPkEnd, {kP, 0, 0, 0});
    openTag(built, &sceGifPkOpenGifTag, kAdTag1 | 0x8000u, 0xE);
    built.run(&sceGifPkAddGsAD, {kP, 0x05, 0x72006C00});
    built.run(&sceGifPkAddGsAD, {kP, 0x05, 0x74006E00});
    built.run(&sceGifPkCloseGifTag, {kP});
    EXPECT_EQ(built.run(&sceGifPkTerminate, {kP}), kBuf + sizeof kHandChain);

    std::memcpy(hand.rdram() + kBuf, kHandChain, sizeof kHandChain);
    EXPECT_EQ(built.bytes(kBuf, sizeof kHandChain), hand.bytes(kBuf, sizeof kHandChain));

    EXPECT_EQ(built.run(&sceDmaSend, {2, kBuf}), 0);
    EXPECT_EQ(hand.run(&sceDmaSend, {2, kBuf}), 0);
    // Without this check two machines that received nothing would compare as equal.
    ASSERT_FALSE(hand.packets.empty());
    ASSERT_EQ(built.packets.size(), hand.packets.size());
    for (std::size_t i = 0; i < hand.packets.size(); ++i) EXPECT_EQ(built.packets[i].bytes, hand.packets[i].bytes);
    EXPECT_EQ(built.backend->calls, hand.backend->calls);
    ASSERT_EQ(hand.backend->batches.size(), 1u);
    EXPECT_EQ(hand.backend->batches[0].state.ctx.frame.FBW, 10u);
}

TEST(Vif1Pk, ADirectChainSendsItsPacketOnPathTwo) {
    Machine m;
    m.run(&sceVif1PkInit, {kP, kBuf});
    m.run(&sceVif1PkCnt, {kP, 0});
    m.run(&sceVif1PkOpenDirectCode, {kP, 0});
    openTag(m, &sceVif1PkOpenGifTag, kAdTag1 | 0x8000u, 0xE);
    EXPECT_EQ(word(m, kP + 20), kBuf + 16);
    m.run(&sceVif1PkAddGsAD, {kP, 0x4C, 0xA0000});
    m.run(&sceVif1PkAddGsAD, {kP, 0x46, 1});
    // Blocks close from the inside out, since each count covers what was written after its own
    // start: first the GIF tag, then the DIRECT code, and last the DMA tag, which sceVif1PkEnd
    // closes. The GIF tag and two pairs make 3 quadwords for both outer counts.
    m.run(&sceVif1PkCloseGifTag, {kP});
    m.run(&sceVif1PkCloseDirectCode, {kP});
    m.run(&sceVif1PkEnd, {kP, 0});
    m.run(&sceVif1PkTerminate, {kP});
    EXPECT_EQ(word(m, kBuf), 0x10000003u);
    EXPECT_EQ(word(m, kBuf + 12), 0x50000003u);
    EXPECT_EQ(m.u64(kBuf + 16), kAdTag1 | 0x8002u);
    EXPECT_EQ(word(m, kBuf + 0x40), 0x70000000u);

    // The game sets TTE on the channel so that the VIF sees the codes in the tag's upper half; the
    // send keeps it.
    m.mem().writeIORegister(0x10009000u, 0x40u);
    EXPECT_EQ(m.run(&sceDmaSend, {1, kBuf}), 0);
    EXPECT_EQ(m.mem().readIORegister(0x10009000u) & 0x40u, 0x40u);
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(m.packets[0].path, 2u);
    // This call empties the packet list, so the checks on its size and path have to come first.
    const auto writes = m.takeAdWrites();
    EXPECT_EQ(writes, (std::vector<std::pair<uint8_t, uint64_t>>{{0x4C, 0xA0000}, {0x46, 1}}));
}

TEST(GifPk, UnreadableRecordsChangeNothing) {
    Machine m;
    EXPECT_EQ(m.run(&sceGifPkReset, {0x60000000u}), 0);
    EXPECT_EQ(m.run(&sceGifPkReserve, {0x60000000u, 4}), 0);
    EXPECT_EQ(m.run(&sceGifPkTerminate, {0x60000000u}), 0);
    m.run(&sceGifPkCnt, {0x60000000u, 0, 0, 0});
    m.run(&sceGifPkRefLoadImage, {0x60000000u, 0, 0, 0, 0, 4, 0, 0});
    // A pair that would run past the end of main memory is not written in part.
    m.run(&sceVif1PkInit, {kP, 0x01FFFFF8u});
    m.run(&sceVif1PkAddGsAD, {kP, 0x4C, 0x1234});
    EXPECT_EQ(m.bytes(0x01FFFFF8u, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(m.bytes(0, 8), std::vector<uint8_t>(8, 0));
}

}  // namespace
