// The font library on a small generated font: the palette and texture uploads and the string packets,
// all read back from the GIF stream the GS records.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs/stubs_test_support.h"

namespace {

using namespace stubs_test;

// Every context built here carries this value in $gp, and the library's settings are words at
// negative offsets from it, such as kGp - 31564 for the colour.
constexpr uint32_t kGp = 0x00200000u;
constexpr uint32_t kImage = 0x00300000u;
constexpr uint32_t kPacket = 0x00400000u;
constexpr uint32_t kText = 0x00410000u;
// The first word of the slot table. A slot takes nine words, so slot 1 starts at kSlot0 + 36 and
// slot 2 at kSlot0 + 72.
constexpr uint32_t kSlot0 = 0x176148u;
constexpr uint32_t kImageSize = 8192;  // 256 x 64 texels at 4 bits

// The u and v values go into the packet unchanged, while the x and y edges and the advance are in
// sixteenths of a pixel relative to the pen: kA is 256 / 16 = 16 pixels wide and moves the pen 320
// / 16 = 20 pixels.
struct Glyph {
    uint16_t u0, v0, u1, v1;
    int16_t x0, y0, x1, y1;
    int16_t advance;
};
constexpr Glyph kA{0, 0, 16, 16, 0, -160, 256, 0, 320};
constexpr Glyph kB{16, 0, 32, 16, 16, -128, 224, 0, 288};

class FontLibrary : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rt->syncCoreSubsystems());
        // The callback copies the bytes, so a test can read them after the call has returned, and
        // takes the same mutex as takePackets.
        rt->gs().setPacketObserver([this](const uint8_t* data, uint32_t size, uint32_t) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.emplace_back(data, data + size);
        });
    }

    R5900Context context(std::initializer_list<uint64_t> args) {
        R5900Context ctx = makeContext(args);
        ctx.gpr[28].u64[0] = kGp;
        return ctx;
    }
    int64_t run(TranslatedFunction fn, std::initializer_list<uint64_t> args) {
        R5900Context ctx = context(args);
        fn(rdram, &ctx, rt);
        return v0(ctx);
    }
    // Pending transfers must be flushed before the lock is taken: they can end in the observer,
    // which locks this non-recursive mutex itself. Moving the vector out leaves it empty, so the
    // next call returns only newer packets.
    std::vector<std::vector<uint8_t>> takePackets() {
        rt->memory().processPendingTransfers();
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(packets);
    }
    // The font image: header, texture, glyph block and (unless noKerning) a kerning table in which A
    // before A moves the pen back one pixel.
    void writeImage(bool noKerning) {
        putWord(rdram, kImage + 0, 256);
        putWord(rdram, kImage + 4, 64);
        // Bit 30 says that no kerning table follows; the low bits are the baseline, 10.
        putWord(rdram, kImage + 8, 10u | (noKerning ? 0x40000000u : 0u));
        putWord(rdram, kImage + 12, kImageSize);
        // 13 is odd, so the byte pattern repeats only after 256 bytes and a texture copied from a
        // slightly wrong offset fails the comparison.
        for (uint32_t i = 0; i < kImageSize; ++i) rdram[kImage + 16 + i] = static_cast<uint8_t>(i * 13);
        // The glyph block is 256 entries of 32 bytes plus 16 more bytes, 8208 in all, and the
        // kerning table behind it is 224 x 224 = 50176 bytes. Characters that get no entry below
        // stay all zero.
        const uint32_t glyphs = kImage + 16 + kImageSize;
        std::memset(rdram + glyphs, 0, 8208 + 50176);
        // 0xE9 stands for the characters above 127: its entry is at 32 * 233 = 7456, which a
        // sign-extended index would miss.
        for (auto [ch, g] : {std::pair<uint8_t, Glyph>{'A', kA}, {'B', kB}, {0xE9, kB}}) {
            uint8_t* e = rdram + glyphs + 32 * ch;
            std::memcpy(e + 0, &g.u0, 2), std::memcpy(e + 2, &g.v0, 2), std::memcpy(e + 4, &g.u1, 2);
            std::memcpy(e + 6, &g.v1, 2), std::memcpy(e + 8, &g.x0, 2), std::memcpy(e + 10, &g.y0, 2);
            std::memcpy(e + 12, &g.x1, 2), std::memcpy(e + 14, &g.y1, 2), std::memcpy(e + 24, &g.advance, 2);
        }
        // Rows and columns start at character 32, so the pair A, A is byte 33 * 224 + 33 = 7425.
        // The value is signed, in sixteenths of a pixel.
        rdram[glyphs + 8208 + ('A' - 32) * 224 + ('A' - 32)] = static_cast<uint8_t>(-16);
    }
    // sceeFontGenerateString with the box (100, 50, 200 x 100), scale 1, colour 0x80402010, slot 0.
    int64_t generate(const std::string& text, char alignment, uint32_t flag = 1) {
        putString(rdram, kText, text);
        // The first eight integer arguments travel in registers, so the text pointer and the flag
        // go on the guest stack, at $sp + 0 and $sp + 24.
        putWord(rdram, kStackTop + 0, kText);
        putWord(rdram, kStackTop + 24, flag);
        R5900Context ctx = context({kPacket, 100, 50, 200, 100, 0x80402010u, static_cast<uint8_t>(alignment), 0});
        ctx.fpr[12] = ctx.fpr[13] = 1.0f;
        sceeFont(ps2_stubs::sceeFontGenerateString, ctx);
        return v0(ctx);
    }
    // Takes the caller's context rather than building one, so that the test can still look at the
    // registers after the call.
    void sceeFont(TranslatedFunction fn, R5900Context& ctx) {
        fn(rdram, &ctx, rt);
        EXPECT_EQ(ctx.pc, 0x123450u) << "the drawing functions return to $ra themselves";
    }
    // Sends the packet built at kPacket through the GIF channel and returns what the GS received.
    std::vector<uint8_t> sendPacket(uint32_t quadwords) {
        // Throws away the packets of earlier uploads, so that the result holds this transfer
        // alone.
        takePackets();
        rt->memory().writeIORegister(0x1000A010u, kPacket);
        rt->memory().writeIORegister(0x1000A020u, quadwords);
        // The control register comes last, because its start bit (0x100) sets off the transfer
        // with the address and quadword count already written; bit 0 makes it run from memory to
        // the GIF.
        rt->memory().writeIORegister(0x1000A000u, 0x101u);
        auto sent = takePackets();
        std::vector<uint8_t> all;
        for (auto& p : sent) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    guest_kit::GuestMachine machine;
    PS2Runtime* rt = machine.rt();
    uint8_t* rdram = machine.rdram();
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
};

// Reads the low (0) or high (1) 64 bits of a quadword. There is no range check, so the tests
// assert the packet size first.
uint64_t qword(const std::vector<uint8_t>& bytes, size_t index, int half) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + 16 * index + 8 * half, 8);
    return v;
}

TEST_F(FontLibrary, InitStoresTheSettingsAndUploadsThePalette) {
    // With a base of 0 the call still returns base + 4 but sends no palette.
    EXPECT_EQ(run(ps2_stubs::sceeFontInit, {0, 640, 448, 3}), 4);
    EXPECT_TRUE(takePackets().empty());
    EXPECT_EQ(run(ps2_stubs::sceeFontInit, {0x4000, 640, 448, 3}), 0x4004);
    EXPECT_TRUE(takePackets().empty()) << "0x4000 x 256 + 64 is past GS memory";
    // 0x3FFF is the last 256-byte block of the 4 MB: 0x3FFF * 256 + 64 = 4194112 stays below
    // 4194304, so the 64 palette bytes fit and are sent.
    EXPECT_EQ(run(ps2_stubs::sceeFontInit, {0x3FFF, 640, 448, 3}), 0x4003);
    const auto sent = takePackets();
    ASSERT_EQ(sent.size(), 1u);
    // Ten quadwords: a tag with four register writes, an image tag, and 16 colours of 4 bytes,
    // which start at byte 96.
    ASSERT_EQ(sent[0].size(), 160u);
    EXPECT_EQ(qword(sent[0], 0, 0), 0x1000000000008004ull);
    EXPECT_EQ(qword(sent[0], 1, 0), (0x3FFFull << 32) | (1ull << 48));
    EXPECT_EQ(qword(sent[0], 1, 1), 0x50u);
    EXPECT_EQ(qword(sent[0], 3, 0), 0x100000010ull);
    EXPECT_EQ(qword(sent[0], 5, 0), 0x0800000000008004ull);
    // Alpha rises as i * 128 / 15 rounded down, for example 2 * 128 / 15 = 17; 128 is full opacity
    // on the GS.
    const uint8_t alphas[16] = {0, 8, 17, 25, 34, 42, 51, 59, 68, 76, 85, 93, 102, 110, 119, 128};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(sent[0][96 + 4 * i + 3], alphas[i]);
        EXPECT_EQ(sent[0][96 + 4 * i], i ? 128 : 0);
    }
    EXPECT_EQ(word(rdram, kGp - 31564), 0x7F7F7F7Fu);
    EXPECT_EQ(word(rdram, kGp - 31572), 0x3F800000u);
    EXPECT_EQ(word(rdram, kGp - 31568), 0x3F800000u);
    EXPECT_EQ(word(rdram, kGp - 31576), 0u);
    EXPECT_EQ(word(rdram, kGp - 31896), 3u);
}

TEST_F(FontLibrary, LoadUploadsTheTextureAndFillsTheSlot) {
    writeImage(false);
    takePackets();
    EXPECT_EQ(run(ps2_stubs::sceeFontLoadFont, {kImage, 0, 64, 0x2000}), 0x2000 + 64);
    const auto sent = takePackets();
    ASSERT_EQ(sent.size(), 1u);
    // Six quadwords of tags and registers, then 8192 / 16 = 512 quadwords of texels.
    ASSERT_EQ(sent[0].size(), 518u * 16u);
    EXPECT_EQ(qword(sent[0], 1, 0), 0x1400000014010000ull | (0x2000ull << 32) | (4ull << 48));
    EXPECT_EQ(qword(sent[0], 3, 0), (64ull << 32) | 256u);
    EXPECT_EQ(qword(sent[0], 5, 0), 0x0800000000008000ull | 512u);
    EXPECT_EQ(std::memcmp(sent[0].data() + 96, rdram + kImage + 16, kImageSize), 0);
    const uint32_t glyphBlock = word(rdram, kSlot0);
    ASSERT_NE(glyphBlock, 0u);
    EXPECT_EQ(std::memcmp(rdram + glyphBlock, rdram + kImage + 16 + kImageSize, 8192), 0);
    // The word behind the 8192 bytes of glyph entries in the guest copy holds the address of the
    // kerning copy. That is why the comparison above stops at 8192 and not at 8208.
    const uint32_t kerning = word(rdram, glyphBlock + 8192);
    ASSERT_NE(kerning, 0u);
    EXPECT_EQ(std::memcmp(rdram + kerning, rdram + kImage + 16 + kImageSize + 8208, 50176), 0);
    // Derived from the 256 x 64 header: buffer width 256 / 64 = 4, log2 of the width 8, log2 of
    // the height 6, then the baseline 10.
    const uint32_t expected[8] = {0, 0x2000, 4, 8, 6, 10, 64, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(word(rdram, kSlot0 + 4 + 4 * i), expected[i]) << "slot word " << i + 1;

    EXPECT_EQ(run(ps2_stubs::sceeFontClose, {0}), 0);
    EXPECT_EQ(word(rdram, kSlot0), 0u);
    // A slot whose first word is zero counts as closed, so closing it again fails.
    EXPECT_EQ(run(ps2_stubs::sceeFontClose, {0}), -1);

    writeImage(true);
    run(ps2_stubs::sceeFontLoadFont, {kImage, 1, 64, 0x2000});
    EXPECT_EQ(word(rdram, kSlot0 + 36 + 24), 10u) << "baseline without bit 30";
    EXPECT_EQ(word(rdram, kSlot0 + 36 + 32), 1u) << "no kerning table";
    // An image whose glyph block would run past main memory loads nothing from past its end.
    putWord(rdram, 0x1FFFF00, 256);
    putWord(rdram, 0x1FFFF04, 64);
    putWord(rdram, 0x1FFFF08, 10);
    // The header ends at 0x1FFFF10 and 0x40 texture bytes bring the glyph block to 0x1FFFF50, so
    // its 8208 bytes cross the end of main memory at 0x2000000. The slot must still receive a
    // glyph pointer.
    putWord(rdram, 0x1FFFF0C, 0x40);
    run(ps2_stubs::sceeFontLoadFont, {0x1FFFF00u, 2, 64, 0x2000});
    const uint32_t glyphs2 = word(rdram, kSlot0 + 72);
    ASSERT_NE(glyphs2, 0u);
}

TEST_F(FontLibrary, StringsBecomeSpritesPerGlyphWithTheirAlignment) {
    run(ps2_stubs::sceeFontInit, {0x10, 640, 448, 0});
    writeImage(false);
    run(ps2_stubs::sceeFontLoadFont, {kImage, 0, 64, 0x2000});
    // Positions are pixels times 16, as the GS takes them. The baseline, 10, is part of the y
    // base, so the glyphs' negative y0 values reach up from there.
    constexpr int32_t xBase = (100 + 1728) * 16, yBase = (10 + 6) * 16 + (50 + 1792) * 16;
    struct Case {
        std::string text;
        char alignment;
        std::vector<int32_t> pens;  // the pen offset of each glyph before alignment
        int32_t sum;                // the pen at the end
        // The box is 200 * 16 = 3200 wide and "A A" ends at 320 + 64 + 320 = 704, which leaves
        // 2496: R adds all of it, C half, and J spreads it over the gaps, so the first glyph stays
        // and the last moves by 2496. A lone glyph has no gap and J leaves it alone; the unknown
        // letter X acts like L.
        std::vector<int32_t> moves; // what the alignment adds to each glyph
    } cases[] = {
        {"A A", 'L', {0, 384}, 704, {0, 0}},
        {"A A", 'C', {0, 384}, 704, {1248, 1248}},
        {"A A", 'R', {0, 384}, 704, {2496, 2496}},
        {"A A", 'J', {0, 384}, 704, {0, 2496}},
        {"AB", 'J', {0, 320}, 608, {0, 2592}},
        {"AA", 'L', {0, 304}, 624, {0, 0}},
        {"A", 'J', {0}, 320, {0}},
        {"\xE9", 'X', {0}, 288, {0}},
        {"", 'L', {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.alignment);
        const size_t n = c.pens.size();
        // Eleven quadwords come before the glyphs, two belong to each glyph and two close the
        // packet, so an empty string still gives 13.
        ASSERT_EQ(generate(c.text, c.alignment), static_cast<int64_t>(13 + 2 * n));
        const auto sent = sendPacket(static_cast<uint32_t>(13 + 2 * n));
        ASSERT_EQ(sent.size(), (13 + 2 * n) * 16);
        EXPECT_EQ(qword(sent, 0, 0), 0x1000000000000005ull);
        EXPECT_EQ(qword(sent, 1, 0), 100ull | (300ull << 16) | (50ull << 32) | (150ull << 48)) << "scissor";
        // Ties both uploads together: texture base 0x2000 from the load, palette base 0x10 from
        // the init.
        EXPECT_EQ(qword(sent, 7, 0), 0x2000u | (4ull << 14) | (8ull << 26) | (6ull << 30) | (0x10ull << 37) | 0x2000000401400000ull);
        EXPECT_EQ(qword(sent, 9, 0), 0x80402010u);
        EXPECT_EQ(qword(sent, 10, 0), 0x4400000000000000ull | n);
        // The register list is read from the lowest digit: UV, position, UV, position. Four 64-bit
        // registers make the two quadwords of a glyph.
        EXPECT_EQ(qword(sent, 10, 1), 0x5353u);
        size_t glyph = 0;
        for (unsigned char ch : c.text) {
            // A space only moves the pen and has no sprite, so the glyph index does not advance.
            if (ch <= 32) continue;
            const Glyph& g = ch == 'A' ? kA : kB;
            const size_t q = 11 + 2 * glyph;
            const auto x = [&](int32_t edge) { return static_cast<uint16_t>(xBase + c.pens[glyph] + edge + c.moves[glyph]); };
            EXPECT_EQ(qword(sent, q, 0) & 0xFFFFFFFFu, g.u0 | (uint32_t{g.v0} << 16));
            EXPECT_EQ(qword(sent, q, 1), x(g.x0) | (uint64_t{static_cast<uint16_t>(yBase + g.y0)} << 16) | (1ull << 32));
            EXPECT_EQ(qword(sent, q + 1, 0) & 0xFFFFFFFFu, g.u1 | (uint32_t{g.v1} << 16));
            EXPECT_EQ(qword(sent, q + 1, 1), x(g.x1) | (uint64_t{static_cast<uint16_t>(yBase + g.y1)} << 16) | (1ull << 32));
            ++glyph;
        }
        EXPECT_EQ(qword(sent, 11 + 2 * n, 0), 0x1000000000008001ull);
        // In the layout of the scissor above this is x 0 to 639 and y 0 to 511, so the text box no
        // longer clips what is drawn next.
        EXPECT_EQ(qword(sent, 12 + 2 * n, 0), 0x01FF0000027F0000ull);
        (void)c.sum;
    }
    EXPECT_EQ(generate("A", 'L', 0), 0) << "a zero flag draws nothing";
}

TEST_F(FontLibrary, PrintfAtFormatsThroughVsprintfAndDrawsInTheScreenBox) {
    run(ps2_stubs::sceeFontInit, {0x10, 640, 448, 0});
    writeImage(false);
    run(ps2_stubs::sceeFontLoadFont, {kImage, 0, 64, 0x2000});
    // The reference: the generator on the text itself, in the screen box with the settings' colour.
    putString(rdram, kText, "A A");
    putWord(rdram, kStackTop + 0, kText);
    putWord(rdram, kStackTop + 24, 1);
    R5900Context ref = context({kPacket, 100, 50, 640, 448, 0x7F7F7F7Fu, 'L', 0});
    ref.fpr[12] = ref.fpr[13] = 1.0f;
    ps2_stubs::sceeFontGenerateString(rdram, &ref, rt);
    const std::vector<uint8_t> expected(rdram + kPacket, rdram + kPacket + 17 * 16);
    // Clears the reference packet, so that the comparison below cannot pass on bytes left from the
    // first call.
    std::memset(rdram + kPacket, 0, 17 * 16);

    putString(rdram, kText + 64, "%c %s");
    putString(rdram, kText + 128, "A");
    putWord(rdram, kStackTop + 16, 'A');       // the variadic arguments as 8-byte cells
    putWord(rdram, kStackTop + 24, kText + 128);
    R5900Context ctx = context({kPacket, 100, 50, kText + 64});
    sceeFont(ps2_stubs::sceeFontPrintfAt, ctx);
    EXPECT_EQ(v0(ctx), 17);
    EXPECT_EQ(ctx.gpr[29].u32[0], kStackTop) << "the stack pointer comes back";
    // The formatted text is built in stack space 2272 bytes below the caller's $sp and is still
    // there after the return.
    EXPECT_EQ(getString(rdram, kStackTop - 2272), "A A");
    EXPECT_EQ(std::memcmp(rdram + kPacket, expected.data(), expected.size()), 0);

    // PrintfAt2: its own box and alignment, the first argument in $t3.
    R5900Context ctx2 = context({kPacket, 100, 50, 200, 100, 'R', kText + 192, 'A'});
    putString(rdram, kText + 192, "%c");
    sceeFont(ps2_stubs::sceeFontPrintfAt2, ctx2);
    EXPECT_EQ(v0(ctx2), 15);
    const auto sent = sendPacket(15);
    ASSERT_EQ(sent.size(), 15u * 16u);
    // Right alignment in the call's own 200 pixel box: the pen starts at 200 * 16 - 320 = 2880
    // past the left edge, and the x0 of A is 0.
    EXPECT_EQ(qword(sent, 11, 1) & 0xFFFF, static_cast<uint16_t>((100 + 1728) * 16 + 200 * 16 - 320));
}

}  // namespace
