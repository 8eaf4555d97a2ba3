// The bitmap-font library: a font is a 4-bit paletted texture with a glyph table and an optional
// kerning table. Initialisation uploads the palette and loading uploads the texture through the GIF
// channel; drawing a string builds a GIF packet in a guest buffer that the caller sends on. The library
// keeps its settings in guest memory below $gp and its font slots at a fixed guest address, where the
// game's own code expects them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Settings words, at $gp minus these offsets.
constexpr uint32_t kModeOffset = 31896;
// First GS memory block of the palette, set by sceeFontInit and read again for each string to
// point the texture at its palette.
constexpr uint32_t kPaletteBlockOffset = 31588;
constexpr uint32_t kScreenWidthOffset = 31584;
constexpr uint32_t kScreenHeightOffset = 31580;
constexpr uint32_t kFontSlotOffset = 31576;
// Both scales are stored as the bits of a float, not as integers.
constexpr uint32_t kScaleXOffset = 31572;
constexpr uint32_t kScaleYOffset = 31568;
constexpr uint32_t kColourOffset = 31564;

constexpr uint32_t kSlotTable = 0x176148u;
// Nine words per slot, in the order of the record array in sceeFontLoadFont. A first word of 0
// marks a slot with no font.
constexpr uint32_t kSlotSize = 36;
// 256 glyph records of 32 bytes make 8192, followed by 16 more bytes, the first word of which
// holds the address of the kerning table.
constexpr uint32_t kGlyphBlockSize = 8208;
// 224 by 224 signed bytes, one for each pair of character codes from 32 to 255.
constexpr uint32_t kKerningTableSize = 50176;
constexpr uint32_t kKerningWordOffset = 8192;

constexpr uint64_t kAdTag = 0xE;  // the A+D register descriptor

// Yields 0 for an address that does not map, which callers then treat like a null pointer or an
// empty slot.
uint32_t readWord(uint8_t* rdram, uint32_t address) {
    uint32_t value = 0;
    if (const uint8_t* p = resolveGuestRange(rdram, address, 4)) std::memcpy(&value, p, 4);
    return value;
}

// A write to an address that does not map is dropped without a report; the same goes for
// writeBytes.
void writeWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    if (uint8_t* p = resolveGuestRange(rdram, address, 4)) std::memcpy(p, &value, 4);
}

void writeBytes(uint8_t* rdram, uint32_t address, const void* data, uint32_t length) {
    if (uint8_t* p = resolveGuestRange(rdram, address, length)) std::memcpy(p, data, length);
}

float readFloat(uint8_t* rdram, uint32_t address) {
    const uint32_t bits = readWord(rdram, address);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// A float product taken to an integer toward zero, saturated where the host conversion has no answer.
int32_t truncToInt(float value) {
    if (std::isnan(value)) return 0;
    // The limits are compared as 2 to the power 31 because a float cannot hold INT32_MAX exactly.
    // Converting a value outside the range would be undefined in C++.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Guest coordinates are 16-bit in the end; sums of guest values wrap instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Texture sizes are passed to the GS as powers of two: 256 gives 8, 300 also gives 8, and 0 or 1
// gives 0.
uint32_t floorLog2(uint32_t value) {
    uint32_t log = 0;
    while (value > 1) {
        value >>= 1;
        ++log;
    }
    return log;
}

// A GIF packet built on the host and then placed in guest memory as quadwords.
struct Packet {
    std::vector<uint64_t> words;
    void quad(uint64_t low, uint64_t high) {
        words.push_back(low);
        words.push_back(high);
    }
    void ad(uint64_t value, uint64_t reg) { quad(value, reg); }
    uint32_t bytes() const { return static_cast<uint32_t>(words.size() * 8); }
};

// Sends a packet already in guest memory down the GIF DMA channel, as the library's own code does.
void sendGif(PS2Runtime* runtime, uint32_t address, uint32_t quadwords, bool runNow) {
    PS2Memory& memory = runtime->memory();
    memory.writeIORegister(0x1000A010u, address);
    memory.writeIORegister(0x1000A020u, quadwords);
    memory.writeIORegister(0x1000A000u, 0x101u);
    if (runNow) memory.processPendingTransfers();
}

// Copies a guest range to another whole, or not at all when either side leaves its memory.
void copyGuest(uint8_t* rdram, uint32_t to, uint32_t from, uint32_t length) {
    uint8_t* destination = resolveGuestRange(rdram, to, length);
    const uint8_t* source = resolveGuestRange(rdram, from, length);
    // memmove, because the ranges may overlap: sceeFontPrintfAt moves 64 bytes down by only 24.
    if (destination && source) std::memmove(destination, source, length);
}

// Texture corners are unsigned. The screen corners and the advance are signed, in sixteenths of a
// pixel, and relative to the pen position.
struct Glyph {
    uint16_t uLeft, vTop, uRight, vBottom;
    int16_t xLeft, yTop, xRight, yBottom;
    int16_t advance;
};

// The record of character 65 starts at byte 2080 of the glyph block. One that does not map reads
// as zeros: a glyph without size or advance. Bytes 16 to 23 are not used.
Glyph readGlyph(uint8_t* rdram, uint32_t glyphBlock, uint8_t ch) {
    uint8_t raw[32] = {};
    if (const uint8_t* p = resolveGuestRange(rdram, glyphBlock + 32u * ch, 32)) std::memcpy(raw, p, 32);
    Glyph g;
    std::memcpy(&g.uLeft, raw + 0, 2);
    std::memcpy(&g.vTop, raw + 2, 2);
    std::memcpy(&g.uRight, raw + 4, 2);
    std::memcpy(&g.vBottom, raw + 6, 2);
    std::memcpy(&g.xLeft, raw + 8, 2);
    std::memcpy(&g.yTop, raw + 10, 2);
    std::memcpy(&g.xRight, raw + 12, 2);
    std::memcpy(&g.yBottom, raw + 14, 2);
    std::memcpy(&g.advance, raw + 24, 2);
    return g;
}

// A glyph with its corners before alignment. byteIndex is the position in the whole string, spaces
// included, which justified text needs.
struct PlacedGlyph {
    Glyph g;
    int32_t x0, y0, x1, y1;
    std::size_t byteIndex;
};

}  // namespace

// Stores the settings with scale 1 and colour 0x7F7F7F7F, then uploads the palette if it can. The
// settings are stored even when there is no runtime or the upload is skipped. Returns the block
// number four past the palette's.
void sceeFontInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t gp = ctx->gpr[28].u32[0];
    const uint32_t paletteBlock = argU32(ctx, 0);
    writeWord(rdram, gp - kModeOffset, argU32(ctx, 3));
    writeWord(rdram, gp - kPaletteBlockOffset, paletteBlock);
    writeWord(rdram, gp - kScreenWidthOffset, argU32(ctx, 1));
    writeWord(rdram, gp - kScreenHeightOffset, argU32(ctx, 2));
    writeWord(rdram, gp - kFontSlotOffset, 0);
    writeWord(rdram, gp - kScaleXOffset, floatBits(1.0f));
    writeWord(rdram, gp - kScaleYOffset, floatBits(1.0f));
    writeWord(rdram, gp - kColourOffset, 0x7F7F7F7Fu);

    // The 64 palette bytes must end inside the 4 MB of GS memory, at 256 bytes a block: block
    // 0x3FFF still fits, 0x4000 does not.
    if (runtime != nullptr && paletteBlock != 0 && paletteBlock * 256u + 64u <= 0x400000u) {
        // Six quadwords of setup plus 64 bytes of palette make 160 bytes, the 10 quadwords sent
        // below.
        const uint32_t address = runtime->guestMalloc(160, 16);
        if (address != 0) {
            Packet packet;
            packet.quad(0x1000000000008004ull, kAdTag);
            packet.ad((uint64_t{paletteBlock & 0x3FFFu} << 32) | (uint64_t{1} << 48), 0x50);
            packet.ad(0, 0x51);
            // A transfer rectangle 16 pixels wide and 1 high. At 32 bits a pixel that is 64 bytes,
            // the four quadwords announced by the image tag below.
            packet.ad(0x100000010ull, 0x52);
            packet.ad(0, 0x53);
            packet.quad(0x0800000000008004ull, 0);
            uint8_t palette[64];
            for (uint32_t i = 0; i < 16; ++i) {
                // Entry 0 is fully transparent. The others share one grey and differ in alpha,
                // from 8 for entry 1 through 68 for entry 8 to 128 for entry 15. Since 128 is
                // neutral when the GS modulates, the text takes its colour from the vertex colour.
                palette[4 * i + 0] = i ? 128 : 0;
                palette[4 * i + 1] = i ? 128 : 0;
                palette[4 * i + 2] = i ? 128 : 0;
                palette[4 * i + 3] = static_cast<uint8_t>(128u * i / 15u);
            }
            writeBytes(rdram, address, packet.words.data(), packet.bytes());
            writeBytes(rdram, address + packet.bytes(), palette, sizeof palette);
            sendGif(runtime, address, 10, true);
        }
    }
    setReturnS32(ctx, static_cast<int32_t>(paletteBlock + 4u));
}

// Reads a font laid out as a 16-byte header, the texture, the glyph block and, unless flagged
// absent, the kerning table. Glyphs and kerning are copied to the guest heap, so drawing does not
// need the loaded image. Without a runtime or a readable header nothing is allocated and
// textureBlock comes back unchanged.
void sceeFontLoadFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t image = argU32(ctx, 0);
    const uint32_t slot = argU32(ctx, 1);
    const uint32_t spaceAdvance = argU32(ctx, 2);
    const uint32_t textureBlock = argU32(ctx, 3);
    const uint8_t* header = resolveGuestRange(rdram, image, 16);
    if (image == 0 || runtime == nullptr || header == nullptr) {
        setReturnS32(ctx, static_cast<int32_t>(textureBlock));
        return;
    }
    uint32_t width, height, baseline, imageSize;
    std::memcpy(&width, header + 0, 4);
    std::memcpy(&height, header + 4, 4);
    std::memcpy(&baseline, header + 8, 4);
    std::memcpy(&imageSize, header + 12, 4);
    // Bit 30 of the baseline word is a flag for a font without kerning; it is removed so that the
    // rest can be used as a number.
    const bool noKerning = (baseline & 0x40000000u) != 0;
    baseline &= ~0x40000000u;

    const uint32_t glyphSource = image + 16u + imageSize;
    const uint32_t glyphBlock = runtime->guestMalloc(kGlyphBlockSize, 64);
    if (glyphBlock != 0) copyGuest(rdram, glyphBlock, glyphSource, kGlyphBlockSize);
    if (!noKerning) {
        const uint32_t kerning = runtime->guestMalloc(kKerningTableSize, 64);
        // Must follow the copy of the glyph block, which would otherwise overwrite this address
        // with the word from the file.
        if (glyphBlock != 0) writeWord(rdram, glyphBlock + kKerningWordOffset, kerning);
        if (kerning != 0) copyGuest(rdram, kerning, glyphSource + kGlyphBlockSize, kKerningTableSize);
    }

    // A texture of 256 by 128 stores 4, 8 and 7 in words 3 to 5: the buffer width in units of 64
    // and the two size exponents. sceeFontGenerateString shifts them straight into the texture
    // register.
    const uint32_t record[9] = {glyphBlock,
                                0,
                                textureBlock,
                                static_cast<uint32_t>(static_cast<int32_t>(width) / 64),
                                width > 1 ? floorLog2(width) : 0,
                                height > 1 ? floorLog2(height) : 0,
                                baseline,
                                spaceAdvance,
                                noKerning ? 1u : 0u};
    writeBytes(rdram, kSlotTable + kSlotSize * slot, record, sizeof record);

    // Whole quadwords of texture. A size of 0, or one that is negative when read as signed, gives
    // no upload, but the slot is filled all the same.
    const int32_t n = static_cast<int32_t>(imageSize) / 16;
    const uint8_t* texture = n > 0 ? resolveGuestRange(rdram, image + 16u, uint64_t(n) * 16u) : nullptr;
    if (texture != nullptr) {
        const uint32_t address = runtime->guestMalloc(static_cast<uint32_t>(n + 12) * 16u, 16);
        if (address != 0) {
            const int32_t w64 = static_cast<int32_t>(width) / 64;
            // A width below 64 still needs a buffer width of 1. The fallbacks for the rectangle
            // likewise keep a zero or negative size out of the registers.
            const uint64_t w = w64 > 0 ? static_cast<uint64_t>(w64) : 1u;
            const uint64_t r = static_cast<int32_t>(width) > 0 ? width : 64u;
            const uint64_t h = static_cast<int32_t>(height) > 0 ? height : 1u;
            Packet packet;
            packet.quad(0x1000000000008004ull, kAdTag);
            packet.ad(0x1400000014010000ull | (uint64_t{textureBlock & 0x3FFFu} << 32) | ((w & 0x3F) << 48), 0x50);
            packet.ad(0, 0x51);
            packet.ad((h << 32) | r, 0x52);
            packet.ad(0, 0x53);
            packet.quad(0x0800000000008000ull | (static_cast<uint64_t>(n) & 0xFFFFu), 0);
            writeBytes(rdram, address, packet.words.data(), packet.bytes());
            // The texture follows the six setup quadwords, at byte 96, which is why n + 6
            // quadwords are sent.
            copyGuest(rdram, address + packet.bytes(), image + 16u, static_cast<uint32_t>(n) * 16u);
            // The transfer runs when the memory system next processes its pending transfers.
            sendGif(runtime, address, static_cast<uint32_t>(n + 6), false);
        }
    }
    // Returns the block number advanced by a 128th of the image size: 16384 bytes move it on by
    // 128.
    setReturnS32(ctx, static_cast<int32_t>(textureBlock + static_cast<uint32_t>(static_cast<int32_t>(imageSize) / 128)));
}

// Returns -1 for a slot with no font, so a second close of the same slot frees nothing.
void sceeFontClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t slotAddress = kSlotTable + kSlotSize * argU32(ctx, 0);
    const uint32_t glyphBlock = readWord(rdram, slotAddress);
    if (glyphBlock == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    if (runtime != nullptr) {
        // The address of the kerning table lies inside the glyph block, so it has to be read
        // before that block is freed.
        const uint32_t kerning = readWord(rdram, glyphBlock + kKerningWordOffset);
        if (kerning != 0) runtime->guestFree(kerning);
        runtime->guestFree(glyphBlock);
    }
    writeWord(rdram, slotAddress, 0);
    setReturnS32(ctx, 0);
}

// Builds the whole packet at packetAddress: 160 bytes of setup, a 16-byte glyph tag, 32 bytes per
// drawn character and 32 closing bytes. The text address comes from the guest stack, the scales
// from $f12 and $f13. Nothing is sent; the caller gets the length in quadwords, or 0 if nothing
// was built. The buffer must have room for the entire text.
void sceeFontGenerateString(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t packetAddress = argU32(ctx, 0);
    const int32_t x = argS32(ctx, 1);
    const int32_t y = argS32(ctx, 2);
    const int32_t boxWidth = argS32(ctx, 3);
    const int32_t boxHeight = argS32(ctx, 4);
    const uint32_t colour = argU32(ctx, 5);
    const char alignment = static_cast<char>(argU32(ctx, 6) & 0xFFu);
    const uint32_t slotAddress = kSlotTable + kSlotSize * argU32(ctx, 7);
    const float scaleX = ctx->fpr[12];
    const float scaleY = ctx->fpr[13];
    const uint32_t gp = ctx->gpr[28].u32[0];
    const uint32_t stack = ctx->gpr[29].u32[0] & kPs2MainMemoryMask;
    // Set before the first early return, so that every path goes back to the caller.
    ctx->pc = ctx->gpr[31].u32[0];

    // The fourth doubleword of stack arguments must have a non-zero low word, or no packet is
    // built; printfAt stores a 1 there.
    if (packetAddress == 0 || readWord(rdram, stack + 24) == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    uint32_t slot[9];
    for (uint32_t i = 0; i < 9; ++i) slot[i] = readWord(rdram, slotAddress + 4 * i);
    const uint32_t glyphBlock = slot[0];
    const int32_t screenWidth = static_cast<int32_t>(readWord(rdram, gp - kScreenWidthOffset));
    const int32_t screenHeight = static_cast<int32_t>(readWord(rdram, gp - kScreenHeightOffset));
    const uint64_t paletteBlock = readWord(rdram, gp - kPaletteBlockOffset);
    // The mode is a right shift for vertical distances: 0 keeps them, 1 halves them. The mask
    // keeps it below 32, since a larger shift would be undefined.
    const uint32_t shift = readWord(rdram, gp - kModeOffset) & 31u;

    Packet setup;
    setup.quad(0x1000000000000005ull, kAdTag);
    const uint64_t scax0 = static_cast<uint64_t>(std::max(x, 0)) & 0x7FF;
    // Clips the right edge to the last screen column: x 600 with a box of 100 on a 640-pixel
    // screen gives 639, not 700. The closing quadwords widen the clipping again.
    const uint64_t scax1 = static_cast<uint64_t>(std::min(wrapAdd(x, boxWidth), wrapAdd(screenWidth, -1))) & 0x7FF;
    const uint64_t scay0 = static_cast<uint64_t>(std::max(y, 0)) & 0x7FF;
    const uint64_t scay1 = static_cast<uint64_t>(std::min(wrapAdd(y, boxHeight), wrapAdd(screenHeight, -1))) & 0x7FF;
    setup.ad(scax0 | (scax1 << 16) | (scay0 << 32) | (scay1 << 48), 0x40);
    setup.ad(0x20000, 0x47);
    setup.ad(0x44, 0x42);
    setup.ad(0x160, 0x14);
    setup.ad(0x156, 0x00);
    setup.quad(0x1000000000000001ull, kAdTag);
    // The slot words are widened to 64 bits before shifting, because the height exponent at bit 30
    // and the palette block at bit 37 reach past a 32-bit word.
    setup.ad(uint64_t{slot[2]} | (uint64_t{slot[3]} << 14) | (uint64_t{slot[4]} << 26) | (uint64_t{slot[5]} << 30) |
                 (paletteBlock << 37) | 0x2000000401400000ull,
             0x06);
    setup.quad(0x1000000000000001ull, kAdTag);
    setup.ad(colour, 0x01);
    writeBytes(rdram, packetAddress, setup.words.data(), setup.bytes());

    // The text must end inside its memory; one that does not draws nothing.
    std::size_t length = 0;
    const char* text = resolveGuestString(rdram, readWord(rdram, stack), length);
    // The packet is still completed for unreadable text, with 0 glyphs and a returned length of
    // 13.
    if (text == nullptr) length = 0;

    std::vector<PlacedGlyph> placed;
    int32_t sum = 0;
    uint8_t previous = 0;
    // Positions are in sixteenths of a pixel with the screen origin at 1728, 1792, so x = 0
    // becomes 27648.
    const int32_t xBase = wrapMul(wrapAdd(x, 1728), 16);
    const int32_t lineOffset = wrapMul(wrapAdd(static_cast<int32_t>(slot[6]), 6), 16);
    // Moves down by the font's baseline plus 6 pixels, scaled and shifted by the mode. The
    // caller's y itself is neither scaled nor shifted.
    const int32_t yBase = wrapAdd(truncToInt(static_cast<float>(lineOffset) * scaleY) >> shift, wrapMul(wrapAdd(y, 1792), 16));
    const uint32_t kerningTable = glyphBlock ? readWord(rdram, glyphBlock + kKerningWordOffset) : 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Unsigned, so that codes from 128 up index the glyph block forwards instead of turning
        // negative.
        const uint8_t ch = static_cast<uint8_t>(text[i]);
        // Control characters, line ends included, count as spaces: they move the pen and draw
        // nothing.
        if (ch <= 32) {
            sum = wrapAdd(sum, truncToInt(static_cast<float>(static_cast<int32_t>(slot[7])) * scaleX));
        } else {
            if (previous > 32 && slot[8] == 0) {
                // Row is the previous character, column the current one: "AV" reads byte 33 * 224
                // + 54 = 7446. A space resets the pair, because previous is then no longer above
                // 32.
                const uint8_t* kern = resolveGuestRange(rdram, kerningTable + (previous - 32u) * 224u + (ch - 32u), 1);
                const int8_t adjustment = kern ? static_cast<int8_t>(*kern) : 0;
                sum = wrapAdd(sum, truncToInt(static_cast<float>(adjustment) * scaleX));
            }
            const Glyph g = readGlyph(rdram, glyphBlock, ch);
            PlacedGlyph p{g, 0, 0, 0, 0, i};
            const int32_t pen = wrapAdd(xBase, sum);
            p.x0 = wrapAdd(pen, truncToInt(static_cast<float>(g.xLeft) * scaleX));
            p.y0 = wrapAdd(yBase, truncToInt(static_cast<float>(g.yTop) * scaleY) >> shift);
            p.x1 = wrapAdd(pen, truncToInt(static_cast<float>(g.xRight) * scaleX));
            p.y1 = wrapAdd(yBase, truncToInt(static_cast<float>(g.yBottom) * scaleY) >> shift);
            placed.push_back(p);
            sum = wrapAdd(sum, truncToInt(static_cast<float>(g.advance) * scaleX));
        }
        previous = ch;
    }

    // Room left in the box in sixteenths of a pixel, known only after the whole text is measured,
    // hence the second pass. It is negative for text wider than the box, which moves centred and
    // right-aligned text left.
    const int32_t spare = static_cast<int32_t>(static_cast<uint32_t>(wrapMul(boxWidth, 16)) - static_cast<uint32_t>(sum));
    for (PlacedGlyph& p : placed) {
        int32_t shiftX = 0;
        if (alignment == 'C') {
            shiftX = spare >> 1;
        } else if (alignment == 'R') {
            shiftX = spare;
        } else if (alignment == 'J' && length >= 2) {
            // Spreads the room over all bytes: with 100 left and 5 bytes, each step is 25 and the
            // last byte moves by 100. The length check prevents a division by zero. Other
            // alignment letters leave the text at the left.
            shiftX = wrapMul(static_cast<int32_t>(p.byteIndex), spare / static_cast<int32_t>(length - 1));
        }
        p.x0 = wrapAdd(p.x0, shiftX);
        p.x1 = wrapAdd(p.x1, shiftX);
    }

    const uint32_t n = static_cast<uint32_t>(placed.size());
    // Describes n glyphs of four 64-bit registers each: texture corner and position for the upper
    // left, then the same for the lower right. That fixes the 32 bytes per glyph used below. The
    // tag does not end the packet; the closing one does.
    const uint64_t glyphTag[2] = {0x4400000000000000ull | n, 0x5353};
    writeBytes(rdram, packetAddress + 160, glyphTag, 16);
    for (uint32_t k = 0; k < n; ++k) {
        const PlacedGlyph& p = placed[k];
        const uint32_t at = packetAddress + 176 + 32 * k;
        const uint16_t uv0[2] = {p.g.uLeft, p.g.vTop};
        // The position registers take 16 bits per coordinate, so just the low half of each sum is
        // kept.
        const uint16_t xy0[2] = {static_cast<uint16_t>(p.x0), static_cast<uint16_t>(p.y0)};
        const uint16_t uv1[2] = {p.g.uRight, p.g.vBottom};
        const uint16_t xy1[2] = {static_cast<uint16_t>(p.x1), static_cast<uint16_t>(p.y1)};
        const uint32_t z = 1;
        writeBytes(rdram, at + 0, uv0, 4);
        writeBytes(rdram, at + 8, xy0, 4);
        writeBytes(rdram, at + 12, &z, 4);
        writeBytes(rdram, at + 16, uv1, 4);
        writeBytes(rdram, at + 24, xy1, 4);
        writeBytes(rdram, at + 28, &z, 4);
    }
    // Ends the packet and resets the clipping to columns 0 to 639 and rows 0 to 511, so later
    // drawing is not cut to this text's box.
    const uint64_t closing[4] = {0x1000000000008001ull, kAdTag, 0x01FF0000027F0000ull, 0x40};
    writeBytes(rdram, packetAddress + 176 + 32 * n, closing, sizeof closing);
    // In quadwords: 10 of setup, 1 glyph tag, 2 per glyph and 2 closing. Three glyphs give 19.
    setReturnS32(ctx, static_cast<int32_t>(13 + 2 * n));
}

namespace {

// PrintfAt and PrintfAt2: the text is formatted on the guest stack below the caller's frame, then drawn
// by the generator with a frame of its own at $sp - 2304.
void printfAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t format, uint32_t boxWidth,
              uint32_t boxHeight, uint32_t alignment) {
    const uint32_t sp = ctx->gpr[29].u32[0];
    const uint32_t gp = ctx->gpr[28].u32[0];
    const uint32_t text = sp - 2272;
    const uint32_t arguments = sp - 8;

    // Works on a copy of the registers, so the nested calls cannot disturb the caller's. The
    // result and the return address are set on the real context at the end.
    R5900Context call = *ctx;
    call.gpr[4].u64[0] = text;
    call.gpr[5].u64[0] = format;
    call.gpr[6].u64[0] = arguments;
    vsprintf(rdram, &call, runtime);

    // The frame is 32 bytes long and ends where the text begins. The generator reads the text
    // address at offset 0 and the non-zero word at offset 24.
    const uint32_t frame = sp - 2304;
    writeWord(rdram, frame + 0, text);
    writeWord(rdram, frame + 8, sp - 224);
    writeWord(rdram, frame + 16, sp - 220);
    writeWord(rdram, frame + 24, 1);

    // Starts again from the caller's registers, since the packet address, x and y were replaced
    // for the vsprintf call. Colour, slot and scales come from the stored settings.
    call = *ctx;
    call.gpr[7].u64[0] = boxWidth;
    call.gpr[8].u64[0] = boxHeight;
    call.gpr[9].u64[0] = readWord(rdram, gp - kColourOffset);
    call.gpr[10].u64[0] = alignment;
    call.gpr[11].u64[0] = readWord(rdram, gp - kFontSlotOffset);
    call.fpr[12] = readFloat(rdram, gp - kScaleXOffset);
    call.fpr[13] = readFloat(rdram, gp - kScaleYOffset);
    call.gpr[29].u64[0] = frame;
    sceeFontGenerateString(rdram, &call, runtime);
    ctx->gpr[2] = call.gpr[2];
    ctx->pc = ctx->gpr[31].u32[0];
}

}  // namespace

void sceeFontPrintfAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t sp = ctx->gpr[29].u32[0];
    const uint32_t gp = ctx->gpr[28].u32[0];
    // Moves the arguments from $sp + 16 to $sp - 8, where printfAt tells vsprintf to start
    // reading.
    copyGuest(rdram, sp - 8, sp + 16, 64);
    printfAt(rdram, ctx, runtime, argU32(ctx, 3), readWord(rdram, gp - kScreenWidthOffset),
             readWord(rdram, gp - kScreenHeightOffset), 'L');
}

void sceeFontPrintfAt2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t sp = ctx->gpr[29].u32[0];
    const uint64_t first = ctx->gpr[11].u64[0];
    // The first variable argument arrives in a register, the rest on the stack from $sp up.
    // Storing it in the 8 bytes just below $sp makes one continuous list for vsprintf.
    writeBytes(rdram, sp - 8, &first, 8);
    printfAt(rdram, ctx, runtime, argU32(ctx, 6), argU32(ctx, 3), argU32(ctx, 4), argU32(ctx, 5) & 0xFFu);
}

// Takes effect for text drawn through printfAt; sceeFontGenerateString gets its colour as an
// argument. The same holds for the font slot and the scales.
void sceeFontSetColour(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeWord(rdram, ctx->gpr[28].u32[0] - kColourOffset, argU32(ctx, 0));
}

// Unlike the colour, the mode is read by sceeFontGenerateString itself, so it also affects direct
// calls.
void sceeFontSetMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeWord(rdram, ctx->gpr[28].u32[0] - kModeOffset, argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

void sceeFontSetFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeWord(rdram, ctx->gpr[28].u32[0] - kFontSlotOffset, argU32(ctx, 0));
}

// The scales arrive in the float registers $f12 and $f13, not among the integer arguments.
void sceeFontSetScale(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t gp = ctx->gpr[28].u32[0];
    writeWord(rdram, gp - kScaleXOffset, floatBits(ctx->fpr[12]));
    writeWord(rdram, gp - kScaleYOffset, floatBits(ctx->fpr[13]));
}

}  // namespace ps2_stubs
