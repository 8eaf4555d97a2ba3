// The memory and string replacements against the host C library on random data placed at the edges of
// the guest's memories (the end of main memory, the end of the scratchpad, the 32 MiB wrap), and the
// cases where the host routine would have run past them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs/stubs_test_support.h"

namespace {

using namespace stubs_test;

int sign(int64_t v) { return (v > 0) - (v < 0); }

// A guest address and the host bytes it names.
struct Placed {
    uint32_t address;
    char* host;
};

class StubStrings : public testing::Test {
protected:
    guest_kit::GuestMachine machine;
    uint8_t* rdram = machine.rdram();
    PS2Runtime* rt = machine.rt();
    std::mt19937 random{12345};

    // A random string of `length` characters from a small alphabet (so comparisons and searches hit),
    // placed so that its terminator is the last byte of its memory when atEnd is set.
    Placed place(uint32_t windowEnd, uint32_t hostOffsetOfEnd, uint8_t* hostBase, uint32_t length) {
        const uint32_t address = windowEnd - length - 1;
        char* host = reinterpret_cast<char*>(hostBase + hostOffsetOfEnd - length - 1);
        for (uint32_t i = 0; i < length; ++i) host[i] = static_cast<char>('a' + random() % 3);
        host[length] = '\0';
        return {address, host};
    }
};

TEST_F(StubStrings, AgreeWithTheHostLibraryAtTheEdgesOfGuestMemory) {
    uint8_t* scratchpad = rt->memory().scratchpad;
    for (int round = 0; round < 200; ++round) {
        const uint32_t la = 1 + random() % 40;
        const uint32_t lb = 1 + random() % 40;
        // a ends main memory (seen through the 0x02000000 alias for odd rounds); b ends the scratchpad.
        Placed a = place(round % 2 ? 0x04000000u : 0x02000000u, 0x2000000u, rdram, la);
        Placed b = place(0x70004000u, 0x4000u, scratchpad, lb);
        SCOPED_TRACE(testing::Message() << "a=" << a.host << " b=" << b.host);

        EXPECT_EQ(call(ps2_stubs::strlen, rdram, rt, {a.address}), static_cast<int64_t>(std::strlen(a.host)));
        EXPECT_EQ(sign(call(ps2_stubs::strcmp, rdram, rt, {a.address, b.address})), sign(std::strcmp(a.host, b.host)));
        const uint32_t n = random() % 50;
        EXPECT_EQ(sign(call(ps2_stubs::strncmp, rdram, rt, {a.address, b.address, n})),
                  sign(std::strncmp(a.host, b.host, n)));
        const char c = static_cast<char>('a' + random() % 4);
        const char* hit = std::strchr(a.host, c);
        EXPECT_EQ(call(ps2_stubs::strchr, rdram, rt, {a.address, static_cast<uint64_t>(c)}),
                  hit ? static_cast<int64_t>(static_cast<int32_t>(a.address + (hit - a.host))) : 0);
        hit = std::strrchr(b.host, c);
        EXPECT_EQ(call(ps2_stubs::strrchr, rdram, rt, {b.address, static_cast<uint64_t>(c)}),
                  hit ? static_cast<int64_t>(static_cast<int32_t>(b.address + (hit - b.host))) : 0);
        const std::string needle(b.host, std::min<size_t>(lb, 2));
        putString(rdram, 0x9000, needle);
        hit = std::strstr(a.host, needle.c_str());
        EXPECT_EQ(call(ps2_stubs::strstr, rdram, rt, {a.address, 0x9000}),
                  hit ? static_cast<int64_t>(static_cast<int32_t>(a.address + (hit - a.host))) : 0);
        const uint32_t m = std::min(la, lb);
        EXPECT_EQ(sign(call(ps2_stubs::memcmp, rdram, rt, {a.address, b.address, m})),
                  sign(std::memcmp(a.host, b.host, m)));
        const void* found = std::memchr(b.host, c, lb);
        EXPECT_EQ(call(ps2_stubs::memchr, rdram, rt, {b.address, static_cast<uint64_t>(c), lb}),
                  found ? static_cast<int64_t>(static_cast<int32_t>(b.address + (static_cast<const char*>(found) - b.host))) : 0);
    }
}

TEST_F(StubStrings, StringsThatDoNotEndInsideTheirMemoryAreRefused) {
    std::memset(rdram + 0x1FFFFF0, 'x', 16);                   // no terminator before the end of main memory
    std::memset(rt->memory().scratchpad + 0x3FF0, 'x', 16);    // nor before the end of the scratchpad
    putString(rdram, 0x1000, "dest");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::strlen, rdram, rt, {0x1FFFFF0u}), 0);
    EXPECT_EQ(call(ps2_stubs::strlen, rdram, rt, {0x70003FF0u}), 0);
    EXPECT_EQ(call(ps2_stubs::strchr, rdram, rt, {0x1FFFFF0u, 'z'}), 0);
    // Equal up to the end of both memories: refused. A comparison decided inside them needs no terminator.
    EXPECT_EQ(call(ps2_stubs::strcmp, rdram, rt, {0x1FFFFF0u, 0x70003FF0u}), 1);
    rdram[0x1FFFFF4] = 'w';
    EXPECT_EQ(call(ps2_stubs::strcmp, rdram, rt, {0x1FFFFF0u, 0x70003FF0u}), 'w' - 'x');
    rdram[0x1FFFFF4] = 'x';
    EXPECT_EQ(call(ps2_stubs::strcpy, rdram, rt, {0x1000u, 0x1FFFFF0u}), 0x1000);
    EXPECT_EQ(getString(rdram, 0x1000), "dest") << "nothing copied";
    // A destination that would run past the end of main memory.
    putString(rdram, 0x2000, "0123456789abcdefghij");
    EXPECT_EQ(call(ps2_stubs::strcpy, rdram, rt, {0x1FFFFF8u, 0x2000u}), 0x1FFFFF8);
    EXPECT_EQ(call(ps2_stubs::strlen, rdram, rt, {0x50000000u}), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("strlen error: Invalid address provided: 0x1fffff0\n"), std::string::npos);
    EXPECT_NE(errors.find("strlen error: Invalid address provided: 0x50000000\n"), std::string::npos);
    EXPECT_NE(errors.find("strcmp error: Invalid address provided. Str1: 0x1fffff0 (host ptr valid: 0), Str2: "
                          "0x70003ff0 (host ptr valid: 0)\n"),
              std::string::npos);
    EXPECT_NE(errors.find("strcpy error: Invalid address provided. Dest: 0x1fffff8 (host ptr valid: 0), Src: 0x2000 "
                          "(host ptr valid: 1)\n"),
              std::string::npos);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rdram[0x1FFFFF8 + i], 'x');
}

TEST_F(StubStrings, BlockFunctionsWalkAcrossTheWrapInChunks) {
    for (uint32_t i = 0; i < 0x10; ++i) {
        rdram[0x1FFFFF0 + i] = static_cast<uint8_t>(0xA0 + i);
        rdram[i] = static_cast<uint8_t>(0xB0 + i);
    }
    EXPECT_EQ(call(ps2_stubs::memcpy, rdram, rt, {0x00100000u, 0x01FFFFF0u, 0x20}), 0x00100000);
    for (uint32_t i = 0; i < 0x10; ++i) {
        EXPECT_EQ(rdram[0x100000 + i], 0xA0 + i);
        EXPECT_EQ(rdram[0x100010 + i], 0xB0 + i);
    }
    // memset takes the low byte; memclr clears; both stop where the memory ends (0x70004000 is unmapped).
    call(ps2_stubs::memset, rdram, rt, {0x70003FF8u, 0x1234, 0x20});
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rt->memory().scratchpad[0x3FF8 + i], 0x34);
    call(ps2_stubs::memclr, rdram, rt, {0x00100000u, 8});
    EXPECT_EQ(rdram[0x100007], 0);
    EXPECT_EQ(rdram[0x100008], 0xA8);
    // memmove with dest = source + 1.
    putString(rdram, 0x3000, "12345678");
    call(ps2_stubs::memmove, rdram, rt, {0x3001u, 0x3000u, 8});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + 0x3000), 9), "112345678");
    // memcmp and memchr.
    putString(rdram, 0x4000, "abc");
    putString(rdram, 0x4010, "abd");
    EXPECT_EQ(call(ps2_stubs::memcmp, rdram, rt, {0x4000u, 0x4010u, 3}), -1);
    EXPECT_EQ(call(ps2_stubs::memcmp, rdram, rt, {0x4000u, 0x4010u, 2}), 0);
    EXPECT_EQ(call(ps2_stubs::memcmp, rdram, rt, {0x4000u, 0x50000000u, 2}), 1);
    EXPECT_EQ(call(ps2_stubs::memchr, rdram, rt, {0x4000u, 'c', 0}), 0);
    EXPECT_EQ(call(ps2_stubs::memchr, rdram, rt, {0x4000u, 'c', 3}), 0x4002);
    // The returned destination is the whole of $a0.
    R5900Context ctx = makeContext({0x3000, 0x4000, 2});
    ctx.gpr[4].u64[1] = 0x1122334455667788ull;
    ps2_stubs::memcpy(rdram, &ctx, rt);
    EXPECT_EQ(ctx.gpr[2].u64[1], 0x1122334455667788ull);
}

TEST_F(StubStrings, CopiesAndAppendsKeepTheirTerminators) {
    putString(rdram, 0x5000, "ab");
    std::memset(rdram + 0x6000, 0x7F, 16);
    call(ps2_stubs::strncpy, rdram, rt, {0x6000u, 0x5000u, 5});
    EXPECT_EQ(std::memcmp(rdram + 0x6000, "ab\0\0\0\x7F", 6), 0);
    std::memset(rdram + 0x6100, 0x7F, 16);
    call(ps2_stubs::strncpy, rdram, rt, {0x6100u, 0x5000u, 1});
    EXPECT_EQ(std::memcmp(rdram + 0x6100, "a\x7F", 2), 0);
    putString(rdram, 0x6200, "xy");
    call(ps2_stubs::strcat, rdram, rt, {0x6200u, 0x5000u});
    EXPECT_EQ(getString(rdram, 0x6200), "xyab");
    call(ps2_stubs::strncat, rdram, rt, {0x6200u, 0x5000u, 1});
    EXPECT_EQ(getString(rdram, 0x6200), "xyaba");
    putString(rdram, 0x5100, "abc");
    EXPECT_EQ(call(ps2_stubs::strchr, rdram, rt, {0x5100u, 0}), 0x5103) << "the terminator can be found";
}

TEST_F(StubStrings, CaseInsensitiveComparison) {
    struct Case {
        const char* a;
        const char* b;
        int64_t expected;
    } cases[] = {{"ABC", "abd", -1}, {"abc", "ab", 1}, {nullptr, "xyz", -3}, {"Hello", "hELLO", 0}, {"a[", "A{", '[' - '{'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(0)") << " vs " << c.b);
        if (c.a) putString(rdram, 0x7000, c.a);
        putString(rdram, 0x7100, c.b);
        EXPECT_EQ(call(ps2_stubs::strcasecmp, rdram, rt, {c.a ? 0x7000u : 0u, 0x7100u}), c.expected);
    }
}

TEST_F(StubStrings, SizesAbove32MiBAreClamped) {
    testing::internal::CaptureStderr();
    call(ps2_stubs::memset, rdram, rt, {0x0u, 0x11, 0x80000000u});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("[memset] size clamp from 0x80000000 to 0x2000000\n"), std::string::npos);
    EXPECT_EQ(rdram[0x1FFFFFF], 0x11);
}

}  // namespace
