// The special-address test tells main memory by the address class (its top four bits) before any range
// is compared. It must answer exactly as the range rules do, and the out-of-line accesses must route
// every address as the inline test and the fast helpers do, at every class and range boundary.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated.h"
#include "tests/memory/memory_test_support.h"

namespace {

using memory_test::hex;

// The range rules as they read, one comparison after another: the form the class test replaced.
bool specialByRanges(uint32_t a) {
    auto physicalSpecial = [](uint32_t p) {
        return (p >= 0x1FC00000u && p <= 0x1FFFFFFFu) || (p >= 0x70000000u && p <= 0x70003FFFu) ||
               (p >= 0x10000000u && p <= 0x1000FFFFu) || (p >= 0x12000000u && p <= 0x12001FFFu) ||
               (p >= 0x11000000u && p <= 0x1100FFFFu);
    };
    if (a >= 0xC0000000u) return true;
    if (a >= 0x80000000u) return physicalSpecial(a & 0x1FFFFFFFu);
    return physicalSpecial(a);
}

// Every edge of the map: each class start and each range's first and one-past-last byte, in kuseg and
// in the kseg0 and kseg1 images.
std::vector<uint32_t> boundaries() {
    std::vector<uint32_t> edges;
    for (uint32_t c = 0; c < 16; ++c) edges.push_back(c << 28);
    const uint32_t physical[] = {0x02000000u, 0x10000000u, 0x10010000u, 0x11000000u, 0x11010000u, 0x12000000u,
                                 0x12002000u, 0x1FC00000u};
    for (uint32_t p : physical)
        for (uint32_t segment : {0x00000000u, 0x80000000u, 0xA0000000u}) edges.push_back(p | segment);
    edges.push_back(0x70000000u);
    edges.push_back(0x70004000u);
    edges.push_back(0xF0004000u);
    edges.push_back(0xFFFFFFF0u);
    return edges;
}

TEST(SpecialAddressClasses, ClassTestAgreesWithTheRangeRulesEverywhere) {
    // Every range starts and ends on a 4 KiB boundary, so each page's first and last byte cover every
    // answer either form can give.
    for (uint64_t page = 0; page < (1ull << 20); ++page) {
        for (uint32_t a : {static_cast<uint32_t>(page << 12), static_cast<uint32_t>(page << 12 | 0xFFFu)}) {
            if (Ps2IsSpecialAddress(a) != specialByRanges(a)) {
                FAIL() << hex(a) << ": class test " << Ps2IsSpecialAddress(a) << ", ranges " << specialByRanges(a);
            }
        }
    }
    for (uint32_t edge : boundaries())
        for (int d = -64; d <= 64; ++d) {
            const uint32_t a = edge + static_cast<uint32_t>(d);
            ASSERT_EQ(Ps2IsSpecialAddress(a), specialByRanges(a)) << hex(a);
            // A class that the class test passes holds no special address at all.
            if (!Ps2MayBeSpecialAddress(a)) {
                ASSERT_FALSE(specialByRanges(a)) << hex(a);
            }
        }
}

// The out-of-line forms against the inline test and the fast helpers, at every width, at and around each
// boundary (unaligned too, and across the end of main memory, also in the plain classes 0x3 to 0x6 that
// the inline test tells by a second compare, and at a 0x3 address whose low bits name the I/O
// registers): a plain address reads and writes main memory without touching pc; a special one stores the
// instruction's pc and goes to the runtime (which may refuse it). Stores go only to plain addresses, so
// no device sees a write.
TEST(SpecialAddressClasses, OutOfLineAccessesRouteEveryBoundaryLikeTheInlineForm) {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->memory().initialize(kPs2MainMemorySize));
    uint8_t* rdram = runtime->memory().rdram;
    for (uint32_t i = 0; i < kPs2MainMemorySize; i += 4) std::memcpy(rdram + i, &i, 4);
    std::vector<uint32_t> addresses;
    for (uint32_t edge : boundaries())
        for (int d = -9; d <= 9; ++d) addresses.push_back(edge + static_cast<uint32_t>(d));
    for (uint32_t a : {0x01FFFFFDu, 0x21FFFFFEu, 0x81FFFFFFu, 0xA1FFFFF9u, 0x31FFFFFDu, 0x31FFFFF8u, 0x41FFFFFEu,
                       0x51FFFFFFu, 0x61FFFFF9u, 0x3000FFF9u})
        addresses.push_back(a);

    R5900Context ctx{};
    uint32_t pc = 0x00200000u;
    for (const uint32_t a : addresses) {
        SCOPED_TRACE(hex(a));
        const bool special = Ps2IsSpecialAddress(a);
        // 1: the slow path ran (it stores pc first; a refused access may then raise a guest exception,
        // which moves pc to its vector, or throw); 0: pc untouched, the fast path ran.
        auto routed = [&](auto&& access) {
            ctx.pc = 0xFFFFFFFFu;
            ++pc;
            try {
                access();
            } catch (const std::exception&) {
            }
            return ctx.pc == 0xFFFFFFFFu ? 0 : 1;
        };
        if (special) {
            EXPECT_EQ(routed([&] { ps2GuestLoad8(rdram, &ctx, runtime.get(), pc, a); }), 1);
            EXPECT_EQ(routed([&] { ps2GuestLoad16(rdram, &ctx, runtime.get(), pc, a); }), 1);
            EXPECT_EQ(routed([&] { ps2GuestLoad32(rdram, &ctx, runtime.get(), pc, a); }), 1);
            EXPECT_EQ(routed([&] { ps2GuestLoad64(rdram, &ctx, runtime.get(), pc, a); }), 1);
            continue;
        }
        uint64_t got = 0;
        EXPECT_EQ(routed([&] { got = ps2GuestLoad8(rdram, &ctx, runtime.get(), pc, a); }), 0);
        EXPECT_EQ(got, rdram[a & kPs2MainMemoryMask]);
        EXPECT_EQ(routed([&] { got = ps2GuestLoad16(rdram, &ctx, runtime.get(), pc, a); }), 0);
        EXPECT_EQ(got, Ps2FastRead16(rdram, a));
        EXPECT_EQ(routed([&] { got = ps2GuestLoad32(rdram, &ctx, runtime.get(), pc, a); }), 0);
        EXPECT_EQ(got, Ps2FastRead32(rdram, a));
        EXPECT_EQ(routed([&] { got = ps2GuestLoad64(rdram, &ctx, runtime.get(), pc, a); }), 0);
        EXPECT_EQ(got, Ps2FastRead64(rdram, a));

        const uint64_t before = Ps2FastRead64(rdram, a);
        EXPECT_EQ(routed([&] { ps2GuestStore64(rdram, &ctx, runtime.get(), pc, a, 0x1122334455667788ull); }), 0);
        EXPECT_EQ(Ps2FastRead64(rdram, a), 0x1122334455667788ull);
        EXPECT_EQ(routed([&] { ps2GuestStore32(rdram, &ctx, runtime.get(), pc, a, 0xA0B0C0D0u); }), 0);
        EXPECT_EQ(Ps2FastRead64(rdram, a), 0x11223344A0B0C0D0ull);
        EXPECT_EQ(routed([&] { ps2GuestStore16(rdram, &ctx, runtime.get(), pc, a, 0xE0F0u); }), 0);
        EXPECT_EQ(Ps2FastRead64(rdram, a), 0x11223344A0B0E0F0ull);
        EXPECT_EQ(routed([&] { ps2GuestStore8(rdram, &ctx, runtime.get(), pc, a, 0x99u); }), 0);
        EXPECT_EQ(Ps2FastRead64(rdram, a), 0x11223344A0B0E099ull);
        Ps2FastWrite64(rdram, a, before);
    }
}

}  // namespace
