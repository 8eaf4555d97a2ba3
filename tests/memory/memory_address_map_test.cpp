// The guest address map as the two paths see it: the inline fast path of translated code
// (Ps2IsSpecialAddress + Ps2Fast*) and PS2Memory's slow path. They must agree on every address the
// fast path keeps for itself, and every address that reaches a device must leave the fast path.
#include "runtime/ps2_memory.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_translated.h"
#include "tests/memory/memory_test_support.h"

namespace {

using memory_test::errorText;
using memory_test::hex;

// Every word of every host memory holds a value naming its memory and offset, so a read tells where
// the slow path went without trusting any of its internals.
enum class Buffer : uint32_t { None = 0, Rdram = 1, Scratchpad, Vu0Code, Vu0Data, Vu1Code, Vu1Data, Io };

uint32_t tag(Buffer buffer, uint32_t offset) { return (static_cast<uint32_t>(buffer) << 28) | (offset >> 2); }

struct Source {
    Buffer buffer;
    uint32_t offset;
};

Source decode(uint32_t value) {
    const uint32_t id = value >> 28;
    if (id == 0 || id > static_cast<uint32_t>(Buffer::Io)) return {Buffer::None, 0};
    return {static_cast<Buffer>(id), (value & 0x0FFFFFFFu) << 2};
}

class AddressMap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
        fill(mem.rdram, kPs2MainMemorySize, Buffer::Rdram);
        fill(mem.scratchpad, PS2Memory::kScratchpadSize, Buffer::Scratchpad);
        fill(mem.vu0Code, PS2Memory::kVu0MemorySize, Buffer::Vu0Code);
        fill(mem.vu0Data, PS2Memory::kVu0MemorySize, Buffer::Vu0Data);
        fill(mem.vu1Code, PS2Memory::kVu1MemorySize, Buffer::Vu1Code);
        fill(mem.vu1Data, PS2Memory::kVu1MemorySize, Buffer::Vu1Data);
    }

    static void fill(uint8_t* memory, uint32_t size, Buffer buffer) {
        for (uint32_t offset = 0; offset < size; offset += 4) {
            const uint32_t value = tag(buffer, offset);
            std::memcpy(memory + offset, &value, 4);
        }
    }

    uint8_t* bufferBase(Buffer buffer) const {
        switch (buffer) {
            case Buffer::Rdram: return mem.rdram;
            case Buffer::Scratchpad: return mem.scratchpad;
            case Buffer::Vu0Code: return mem.vu0Code;
            case Buffer::Vu0Data: return mem.vu0Data;
            case Buffer::Vu1Code: return mem.vu1Code;
            case Buffer::Vu1Data: return mem.vu1Data;
            default: return nullptr;
        }
    }

    uint32_t hostWord(Buffer buffer, uint32_t offset) const {
        uint32_t value;
        std::memcpy(&value, bufferBase(buffer) + offset, 4);
        return value;
    }

    PS2Memory mem;
};

enum class Route { Memory, Io, Gs, Nothing, TlbMiss };

struct AddressCase {
    uint32_t address;
    bool special;        // Ps2IsSpecialAddress
    Route route;         // where PS2Memory sends it
    Buffer buffer;       // Route::Memory: which host memory
    uint32_t translated; // translateAddress (scratchpad offset for the scratchpad)
};

// Every boundary of the map, in both the fast-path test and the slow path's routing. The rows marked
// "alias" are the addresses where the two paths differ: beyond 32 MiB and outside every device the
// fast path masks into main memory while the slow path reaches nothing. The console raises a bus error
// there; translated code never hands them to the slow path, so only native callers could notice.
const AddressCase kAddressCases[] = {
    {0x00000000u, false, Route::Memory, Buffer::Rdram, 0x00000000u},
    {0x00001000u, false, Route::Memory, Buffer::Rdram, 0x00001000u},
    {0x01FFFFFCu, false, Route::Memory, Buffer::Rdram, 0x01FFFFFCu},
    {0x02000000u, false, Route::Nothing, Buffer::None, 0x02000000u},  // alias
    {0x0FFFFFFCu, false, Route::Nothing, Buffer::None, 0x0FFFFFFCu},  // alias
    {0x10000000u, true, Route::Io, Buffer::None, 0x10000000u},
    {0x1000FFFCu, true, Route::Io, Buffer::None, 0x1000FFFCu},
    {0x10010000u, false, Route::Nothing, Buffer::None, 0x10010000u},  // alias
    {0x10FFFFFCu, false, Route::Nothing, Buffer::None, 0x10FFFFFCu},  // alias
    {0x11000000u, true, Route::Memory, Buffer::Vu0Code, 0x11000000u},
    {0x11000FFCu, true, Route::Memory, Buffer::Vu0Code, 0x11000FFCu},
    {0x11001000u, true, Route::Nothing, Buffer::None, 0x11001000u},  // gap after VU0 micro memory
    {0x11003FFCu, true, Route::Nothing, Buffer::None, 0x11003FFCu},
    {0x11004000u, true, Route::Memory, Buffer::Vu0Data, 0x11004000u},
    {0x11004FFCu, true, Route::Memory, Buffer::Vu0Data, 0x11004FFCu},
    {0x11005000u, true, Route::Nothing, Buffer::None, 0x11005000u},
    {0x11007FFCu, true, Route::Nothing, Buffer::None, 0x11007FFCu},
    {0x11008000u, true, Route::Memory, Buffer::Vu1Code, 0x11008000u},
    {0x1100BFFCu, true, Route::Memory, Buffer::Vu1Code, 0x1100BFFCu},
    {0x1100C000u, true, Route::Memory, Buffer::Vu1Data, 0x1100C000u},
    {0x1100FFFCu, true, Route::Memory, Buffer::Vu1Data, 0x1100FFFCu},
    {0x11010000u, false, Route::Nothing, Buffer::None, 0x11010000u},  // alias
    {0x12000000u, true, Route::Gs, Buffer::None, 0x12000000u},
    {0x12001010u, true, Route::Gs, Buffer::None, 0x12001010u},
    {0x12001FFCu, true, Route::Nothing, Buffer::None, 0x12001FFCu},  // GS window, no register
    {0x12002000u, false, Route::Nothing, Buffer::None, 0x12002000u},  // alias
    {0x1FBFFFFCu, false, Route::Nothing, Buffer::None, 0x1FBFFFFCu},  // alias
    {0x1FC00000u, true, Route::Nothing, Buffer::None, 0x1FC00000u},  // BIOS ROM: not modelled
    {0x1FFFFFFCu, true, Route::Nothing, Buffer::None, 0x1FFFFFFCu},
    {0x20000000u, false, Route::Memory, Buffer::Rdram, 0x00000000u},
    {0x20001000u, false, Route::Memory, Buffer::Rdram, 0x00001000u},
    {0x30001000u, false, Route::Memory, Buffer::Rdram, 0x00001000u},
    {0x3FFFFFFCu, false, Route::Memory, Buffer::Rdram, 0x01FFFFFCu},
    {0x40000000u, false, Route::Nothing, Buffer::None, 0x40000000u},  // alias
    {0x6FFFFFFCu, false, Route::Nothing, Buffer::None, 0x6FFFFFFCu},  // alias
    {0x70000000u, true, Route::Memory, Buffer::Scratchpad, 0x00000000u},
    {0x70003FFFu, true, Route::Memory, Buffer::Scratchpad, 0x00003FFFu},
    {0x70004000u, false, Route::Nothing, Buffer::None, 0x70004000u},  // alias
    {0x7FFFFFFCu, false, Route::Nothing, Buffer::None, 0x7FFFFFFCu},  // alias
    {0x80000000u, false, Route::Memory, Buffer::Rdram, 0x00000000u},
    {0x80001000u, false, Route::Memory, Buffer::Rdram, 0x00001000u},
    {0x81FFFFFCu, false, Route::Memory, Buffer::Rdram, 0x01FFFFFCu},
    {0x82000000u, false, Route::Nothing, Buffer::None, 0x02000000u},  // alias
    {0x9FC00000u, true, Route::Nothing, Buffer::None, 0x1FC00000u},
    {0xA0001000u, false, Route::Memory, Buffer::Rdram, 0x00001000u},
    {0xB0000000u, true, Route::Io, Buffer::None, 0x10000000u},
    {0xB1008000u, true, Route::Memory, Buffer::Vu1Code, 0x11008000u},
    {0xB2000000u, true, Route::Nothing, Buffer::None, 0x12000000u},  // kseg1 alias of PMODE: not the GS
    {0xBFC00000u, true, Route::Nothing, Buffer::None, 0x1FC00000u},
    {0xBFFFFFFCu, true, Route::Nothing, Buffer::None, 0x1FFFFFFCu},
    {0xC0000000u, true, Route::TlbMiss, Buffer::None, 0},
    {0xEFFFFFFCu, true, Route::TlbMiss, Buffer::None, 0},
    {0xF0000000u, true, Route::Memory, Buffer::Scratchpad, 0x00000000u},
    {0xF0003FFFu, true, Route::Memory, Buffer::Scratchpad, 0x00003FFFu},
    {0xF0004000u, true, Route::TlbMiss, Buffer::None, 0},
    {0xFFFFFFFCu, true, Route::TlbMiss, Buffer::None, 0},
};

TEST_F(AddressMap, EveryBoundaryIsClassifiedTranslatedAndRouted) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(hex(c.address));
        const uint32_t a = c.address;
        const uint32_t word = a & ~3u;  // the routing is checked with an aligned word in the same place
        EXPECT_EQ(Ps2IsSpecialAddress(a), c.special);
        EXPECT_EQ(mem.isScratchpad(a), c.buffer == Buffer::Scratchpad);

        if (c.route == Route::TlbMiss) {
            const std::string miss = "TLB miss for address: " + hex(a);
            EXPECT_EQ(errorText([&] { mem.translateAddress(a); }), miss);
            EXPECT_EQ(errorText([&] { mem.read32(word); }), "TLB miss for address: " + hex(word));
            continue;
        }
        EXPECT_EQ(mem.translateAddress(a), c.translated);

        // Decodes to no buffer, and its low half is non-zero so that 16-bit registers keep some of it.
        const uint32_t marker = 0x0ABC0000u | (word & 0xFFF0u) | 0x5u;
        const uint32_t fastBefore = Ps2FastRead32(mem.rdram, word);
        switch (c.route) {
            case Route::Memory: {
                uint32_t offset = c.translated & ~3u;
                if (c.buffer != Buffer::Rdram && c.buffer != Buffer::Scratchpad) offset &= 0x3FFFu;
                EXPECT_EQ(mem.read32(word), tag(c.buffer, offset));
                mem.write32(word, marker);
                EXPECT_EQ(hostWord(c.buffer, offset), marker);
                mem.write32(word, tag(c.buffer, offset));
                break;
            }
            case Route::Io: {
                // Compared with the register file itself, so the check holds whatever side effects the
                // register at that address has.
                const uint32_t physical = c.translated & ~3u;
                mem.writeIORegister(physical, marker);
                const uint32_t expected = mem.readIORegister(physical);
                EXPECT_NE(expected, 0u);
                EXPECT_EQ(mem.read32(word), expected);
                break;
            }
            case Route::Gs: {
                uint64_t* reg = mem.gsRegisters.plainRegisterAt(word - GSRegisters::kBase);
                ASSERT_NE(reg, nullptr);
                mem.write32(word, marker);
                EXPECT_EQ(static_cast<uint32_t>(*reg), marker);
                EXPECT_EQ(mem.read32(word), marker);
                break;
            }
            case Route::Nothing: {
                const std::size_t ioWords = mem.ioRegisters.size();
                const uint64_t pmode = mem.gsRegisters.PMODE = 0x1234567800000000ull | marker;
                EXPECT_EQ(mem.read32(word), 0u);
                mem.write32(word, marker);
                EXPECT_EQ(mem.read32(word), 0u);
                EXPECT_EQ(mem.ioRegisters.size(), ioWords);
                EXPECT_EQ(mem.gsRegisters.PMODE, pmode);
                break;
            }
            case Route::TlbMiss:
                break;
        }
        EXPECT_EQ(Ps2FastRead32(mem.rdram, word), fastBefore) << "slow path wrote main memory elsewhere";
    }
}

// The beginning of each range of the map; samples are taken around each one.
const uint32_t kBoundaries[] = {
    0x00000000u, 0x02000000u, 0x10000000u, 0x10004000u, 0x10005000u, 0x10010000u, 0x11000000u, 0x11001000u,
    0x11004000u, 0x11005000u, 0x11008000u, 0x1100C000u, 0x11010000u, 0x12000000u, 0x12001000u, 0x12002000u,
    0x1FC00000u, 0x20000000u, 0x22000000u, 0x40000000u, 0x70000000u, 0x70004000u, 0x80000000u, 0x82000000u,
    0x90000000u, 0x91000000u, 0x92000000u, 0x9FC00000u, 0xA0000000u, 0xB0000000u, 0xB1000000u, 0xB100C000u,
    0xB2000000u, 0xBFC00000u, 0xC0000000u, 0xF0000000u, 0xF0004000u, 0xFFFFFFF0u,
};

// Where the map, read straight from the hardware's layout, puts an address outside every device:
// true when it lies beyond the 32 MiB image (so the slow path reaches nothing).
bool beyondMainMemory(uint32_t a) {
    if (a >= 0x20000000u && a < 0x40000000u) return false;  // kuseg mirror of main memory
    const uint32_t physical = a >= 0x80000000u ? (a & 0x1FFFFFFFu) : a;
    return physical > kPs2MainMemoryMask;
}

TEST_F(AddressMap, FastPathAndSlowPathAgreeOnSampledAddresses) {
    // I/O words and GS registers also carry recognisable values, so a device answering a fast-path
    // address would show up.
    for (uint32_t p = 0x10000000u; p <= 0x1000FFFCu; p += 4) mem.ioRegisters[p] = tag(Buffer::Io, p & 0xFFFFu);
    mem.gsRegisters.PMODE = mem.gsRegisters.IMR = 0x7777777777777777ull;

    std::vector<uint32_t> samples;
    for (uint32_t b : kBoundaries)
        for (int d = -32; d <= 32; d += 4) samples.push_back(b + static_cast<uint32_t>(d));
    std::mt19937 rng(20240601u);
    for (int i = 0; i < 20000; ++i) samples.push_back(static_cast<uint32_t>(rng()) & ~3u);
    for (int i = 0; i < 4000; ++i) {
        // Dense sampling of the device region and its kseg0/kseg1 images.
        const uint32_t inside = 0x10000000u + (static_cast<uint32_t>(rng()) % 0x3000000u);
        samples.push_back((inside & ~3u) | (i % 3 == 0 ? 0u : i % 3 == 1 ? 0x80000000u : 0xA0000000u));
    }

    for (uint32_t a : samples) {
        SCOPED_TRACE(hex(a));
        const bool special = Ps2IsSpecialAddress(a);
        uint32_t slow = 0;
        const std::string error = errorText([&] { slow = mem.read32(a); });
        if (!error.empty()) {
            EXPECT_TRUE(special) << error;
            continue;
        }
        const Source source = decode(slow);
        if (special) {
            // Without TLB entries no special address is main memory.
            EXPECT_NE(source.buffer, Buffer::Rdram);
            continue;
        }
        if (slow == 0 && beyondMainMemory(a)) continue;  // the documented alias holes

        const uint32_t offset = a & kPs2MainMemoryMask;
        ASSERT_EQ(source.buffer, Buffer::Rdram) << "fast-path address answered by another memory or device";
        ASSERT_EQ(source.offset, offset);
        EXPECT_EQ(Ps2FastRead32(mem.rdram, a), slow);

        // Both directions of the same word.
        Ps2FastWrite32(mem.rdram, a, 0x0BADF00Du);
        EXPECT_EQ(mem.read32(a), 0x0BADF00Du);
        mem.write32(a, 0x0CAFE000u);
        EXPECT_EQ(Ps2FastRead32(mem.rdram, a), 0x0CAFE000u);
        Ps2FastWrite32(mem.rdram, a, tag(Buffer::Rdram, offset));
    }
}

// ---- Fast-path helpers at the end of the image ----

uint64_t modelRead(const std::vector<uint8_t>& image, uint32_t address, int bytes) {
    uint64_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value |= static_cast<uint64_t>(image[(address + static_cast<uint32_t>(k)) & kPs2MainMemoryMask]) << (8 * k);
    return value;
}

void modelWrite(std::vector<uint8_t>& image, uint32_t address, int bytes, uint64_t value) {
    for (int k = 0; k < bytes; ++k)
        image[(address + static_cast<uint32_t>(k)) & kPs2MainMemoryMask] = static_cast<uint8_t>(value >> (8 * k));
}

TEST(FastPathHelpers, WrapAtTheEndOfMainMemoryLikeSingleBytes) {
    struct WrapCase {
        int bytes;
        uint32_t address;
    };
    const WrapCase cases[] = {
        {2, 0x01FFFFFEu}, {2, 0x01FFFFFFu}, {2, 0x21FFFFFFu}, {4, 0x01FFFFFCu}, {4, 0x01FFFFFDu},
        {4, 0x01FFFFFEu}, {4, 0x01FFFFFFu}, {4, 0x81FFFFFEu}, {8, 0x01FFFFF8u}, {8, 0x01FFFFF9u},
        {8, 0x01FFFFFCu}, {8, 0x01FFFFFFu}, {8, 0xA1FFFFFBu}, {8, 0x00000000u},
    };
    std::vector<uint8_t> image(kPs2MainMemorySize);
    for (uint32_t i = 0; i < 64; ++i) {
        image[i] = static_cast<uint8_t>(0x10 + i);
        image[kPs2MainMemorySize - 64 + i] = static_cast<uint8_t>(0xC0 + i);
    }
    std::vector<uint8_t> model = image;

    for (const WrapCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes at " + hex(c.address));
        const uint64_t expected = modelRead(model, c.address, c.bytes);
        const uint64_t got = c.bytes == 2   ? Ps2FastRead16(image.data(), c.address)
                             : c.bytes == 4 ? Ps2FastRead32(image.data(), c.address)
                                            : Ps2FastRead64(image.data(), c.address);
        EXPECT_EQ(got, expected);

        const uint64_t value = 0xF1E2D3C4B5A69788ull;
        if (c.bytes == 2) Ps2FastWrite16(image.data(), c.address, static_cast<uint16_t>(value));
        if (c.bytes == 4) Ps2FastWrite32(image.data(), c.address, static_cast<uint32_t>(value));
        if (c.bytes == 8) Ps2FastWrite64(image.data(), c.address, value);
        modelWrite(model, c.address, c.bytes, value);
        ASSERT_TRUE(image == model) << "bytes other than the accessed ones changed, or the wrong ones";
    }
}

TEST(FastPathHelpers, SetGprLow64KeepsR0AndTheUpperHalf) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    ctx.gpr[5].u64[0] = 0x1111111111111111ull;
    ctx.gpr[5].u64[1] = 0x2222222222222222ull;
    const __m128i value = _mm_set_epi64x(0x3333333333333333ll, 0x4444444444444444ll);

    Ps2SetGprLow64(&ctx, 0, value);
    Ps2SetGprLow64(&ctx, 5, value);

    EXPECT_EQ(ctx.gpr[0].u64[0], 0u);
    EXPECT_EQ(ctx.gpr[0].u64[1], 0u);
    EXPECT_EQ(ctx.gpr[5].u64[0], 0x4444444444444444ull);
    EXPECT_EQ(ctx.gpr[5].u64[1], 0x2222222222222222ull);
}

}  // namespace
