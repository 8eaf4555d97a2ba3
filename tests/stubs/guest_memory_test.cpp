// The replacements' address rule and shared guest-memory routines: the 32 MiB wrap is kept, unmapped
// addresses and ranges that leave their memory are refused, and nothing is written when they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "stubs/ps2_stub_convention.h"
#include "tests/stubs/stubs_test_support.h"

namespace {

using namespace stubs_test;

TEST(StubGuestMemory, AddressRuleKeepsTheWrapAndRefusesUnmappedAddresses) {
    guest_kit::GuestMachine machine;
    uint8_t* base = machine.rdram();
    uint8_t* scratchpad = machine.rt()->memory().scratchpad;
    // The last column is the number of bytes from the address to the end of its memory. For
    // 0x02000010 the address wraps to 0x10, leaving 0x2000000 - 0x10 = 0x1FFFFF0. For 0x70000FFF
    // it is 0x4000 - 0xFFF = 0x3001 within the 16 KiB scratchpad. The scratchpad does not wrap:
    // 0x70004000, one past its end, is refused with null and 0.
    struct Case {
        uint32_t address;
        uint8_t* expected;
        uint32_t contiguous;
    } cases[] = {
        {0x00000010u, base + 0x10, 0x1FFFFF0u},       {0x20000010u, base + 0x10, 0x1FFFFF0u},
        {0x80000010u, base + 0x10, 0x1FFFFF0u},       {0xA0000010u, base + 0x10, 0x1FFFFF0u},
        {0x02000010u, base + 0x10, 0x1FFFFF0u},       {0x00100000u, base + 0x100000, 0x1F00000u},
        {0x10003000u, base + 0x10003000u % 0x2000000u, 0x2000000u - 0x3000u},
        {0x70000FFFu, scratchpad + 0xFFF, 0x3001u},    {0x70003FF0u, scratchpad + 0x3FF0, 0x10u},
        {0xF0000010u, scratchpad + 0x10, 0x3FF0u},    {0x70004000u, nullptr, 0u},
        {0x50000000u, nullptr, 0u},                    {0xC0000000u, nullptr, 0u},
        {0xFFFFFFFEu, nullptr, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(ps2_stubs::getMemPtr(base, c.address), c.expected);
        EXPECT_EQ(ps2_stubs::guestContiguousBytes(c.address), c.contiguous);
    }
    // Without a memory base even a mapped address resolves to null.
    EXPECT_EQ(ps2_stubs::getMemPtr(nullptr, 0x100u), nullptr);
}

TEST(StubGuestMemory, WholeRangeResolverRefusesRangesThatLeaveTheirMemory) {
    guest_kit::GuestMachine machine;
    uint8_t* base = machine.rdram();
    uint8_t* scratchpad = machine.rt()->memory().scratchpad;
    // Only the start address wraps, never the range. 0x03FFFFF0 folds to 0x1FFFFF0 and 0x10 bytes
    // from there end exactly at the top of memory, while 0x11 bytes are refused instead of
    // carrying on at address 0. The length is 64 bits wide: 0x100000000 cut to 32 bits would
    // become 0, and a zero length is accepted, as the row before it shows.
    struct Case {
        uint32_t address;
        uint64_t length;
        uint8_t* expected;
    } cases[] = {
        {0x01FFFFF0u, 0x10, base + 0x1FFFFF0u}, {0x01FFFFF0u, 0x11, nullptr},
        {0x03FFFFF0u, 0x10, base + 0x1FFFFF0u}, {0x00000000u, 0x2000000u, base},
        {0x00000000u, 0x2000001u, nullptr},      {0x70003FF0u, 0x10, scratchpad + 0x3FF0},
        {0x70003FF0u, 0x11, nullptr},            {0x50000000u, 1, nullptr},
        {0x00000100u, 0, base + 0x100},          {0x00000100u, 0x100000000ull, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.length);
        EXPECT_EQ(ps2_stubs::resolveGuestRange(base, c.address, c.length), c.expected);
    }
}

TEST(StubGuestMemory, WritesAreRefusedWholeAndNeverLandAtGuestAddressZero) {
    guest_kit::GuestMachine machine;
    uint8_t* base = machine.rdram();
    PS2Runtime* rt = machine.rt();
    const char text[] = "abcd";
    // A zero-length write counts as success, so callers need no special case for empty data.
    EXPECT_TRUE(ps2_stubs::writeGuestBytes(base, rt, 0x1000, text, 0));
    EXPECT_TRUE(ps2_stubs::writeGuestBytes(base, rt, 0x1000, text, 4));
    EXPECT_EQ(std::memcmp(base + 0x1000, "abcd", 4), 0);

    // The marks cover both places a refused write could touch: the start of memory, if a bad
    // address fell back to offset 0 or a range wrapped, and the last 4 bytes, if the part that
    // fits were written first.
    std::memset(base, 0x5A, 16);
    std::memset(base + 0x1FFFFFC, 0x5A, 4);
    // The first three addresses are unmapped. The last two are mapped but have only 2 bytes left,
    // in main RAM and in the scratchpad, for a 4-byte write.
    for (uint32_t wild : {0x50000000u, 0xC0000000u, 0xFFFFFFFEu, 0x01FFFFFEu, 0x70003FFEu}) {
        SCOPED_TRACE(testing::Message() << std::hex << wild);
        EXPECT_FALSE(ps2_stubs::writeGuestBytes(base, rt, wild, text, 4));
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(base[i], 0x5A) << "guest byte " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(base[0x1FFFFFC + i], 0x5A);

    // The scratchpad is separate storage, so the bytes are looked up there and not through the
    // main RAM base.
    EXPECT_TRUE(ps2_stubs::writeGuestBytes(base, rt, 0x70000010u, text, 4));
    EXPECT_EQ(std::memcmp(rt->memory().scratchpad + 0x10, "abcd", 4), 0);
}

TEST(StubGuestMemory, BoundedStringsStopAtTheBoundTheTerminatorAndTheEndOfMemory) {
    guest_kit::GuestMachine machine;
    uint8_t* base = machine.rdram();
    PS2Runtime* rt = machine.rt();
    // With 2000 characters stored, a bound of 1024 cuts the string, while a bound of 4096 lets the
    // terminator end it at 2000.
    putString(base, 0x2000, std::string(2000, 'q'));
    EXPECT_EQ(ps2_stubs::readPs2CStringBounded(base, rt, 0x2000, 1024), std::string(1024, 'q'));
    EXPECT_EQ(ps2_stubs::readPs2CStringBounded(base, rt, 0x2000, 4096), std::string(2000, 'q'));
    EXPECT_EQ(ps2_stubs::readPs2CStringBounded(base, rt, 0, 1024), "");
    // These 8 bytes fill memory to its last byte with no terminator, so the read must end there
    // instead of wrapping to address 0 or running past the buffer.
    std::memset(base + 0x1FFFFF8, 'e', 8);
    EXPECT_EQ(ps2_stubs::readPs2CStringBounded(base, rt, 0x1FFFFF8, 1024), std::string(8, 'e'));
    EXPECT_EQ(ps2_stubs::readPs2CStringBounded(base, rt, 0x50000000u, 64), "") << "unmapped reads as empty";

    // The word would need 4 bytes where 2 remain. The failed read must leave the caller's value as
    // it was, so a preset default survives.
    uint32_t out = 0x1234;
    EXPECT_FALSE(ps2_stubs::tryReadWordFromGuest(base, nullptr, 0x01FFFFFEu, out));
    EXPECT_EQ(out, 0x1234u);
    putWord(base, 0x3000, 0xCAFEF00Du);
    EXPECT_TRUE(ps2_stubs::tryReadWordFromGuest(base, rt, 0x3000, out));
    EXPECT_EQ(out, 0xCAFEF00Du);
}

TEST(StubGuestMemory, LogTextKeepsItsLengthAndPrintableBytes) {
    // The explicit length of 10 must match the bytes in the literal. 01, 7F and C3 become one dot
    // each, which keeps the length, while newline, tab and carriage return pass through.
    const std::string in("a\x01" "b\n\t\r\x7F\xC3~ ", 10);
    EXPECT_EQ(ps2_stubs::sanitizeForLog(in), std::string("a.b\n\t\r..~ "));
}

TEST(StubGuestMemory, ClampAndOutsideRamNotesHaveTheirCaps) {
    testing::internal::CaptureStderr();
    // Seventeen clamps under one label give sixteen notes: the limit silences the message, not the
    // clamp, which still returns 0x2000000. One more byte than 0x2000000 is enough to be clamped,
    // and clampB still gets its note, so each label has its own count.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(ps2_stubs::sanitizeMemTransferSize(0x80000000u, "clampA"), 0x2000000u);
    EXPECT_EQ(ps2_stubs::sanitizeMemTransferSize(0x2000000u, "clampA"), 0x2000000u);
    ps2_stubs::sanitizeMemTransferSize(0x2000001u, "clampB");
    const std::string clamps = testing::internal::GetCapturedStderr();
    size_t count = 0;
    // The first search matches the whole line to check its wording; later ones need only the label
    // and start one character on, so that no note is counted twice.
    for (size_t at = clamps.find("[clampA] size clamp from 0x80000000 to 0x2000000\n"); at != std::string::npos;
         at = clamps.find("[clampA]", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 16u);
    EXPECT_NE(clamps.find("[clampB] size clamp from 0x2000001 to 0x2000000\n"), std::string::npos);

    R5900Context ctx = makeContext();
    ctx.gpr[31].u64[0] = 0x00777770u;
    testing::internal::CaptureStderr();
    // Only the first call is reported. The second is also outside main RAM and has another name,
    // so the limit is not kept per name. The third address is inside main RAM and needs no note.
    ps2_stubs::noteOutsideRam("strchr", 0x02000000u, &ctx);
    ps2_stubs::noteOutsideRam("strstr", 0x04000000u, &ctx);
    ps2_stubs::noteOutsideRam("strchr", 0x00100000u, &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libc] strchr on 0x2000000 (outside main RAM) ra=0x777770\n");
}

}  // namespace
