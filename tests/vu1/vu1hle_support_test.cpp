// The handlers' shared routines: packet sizing for their XGKICK, the clip test, the division rule and
// the MAC flag lanes.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <limits>
#include <vector>

#include "vu/vu1hle_support.h"

namespace {

// Checks the handlers' shared routines against tables of expected values. The kick tests write GIF
// tags into a 1024-quadword buffer and compare the byte count and pointer that come back. The
// arithmetic tests compare bit patterns and flag words while the handlers' floating-point mode is
// in force. The tests share no state, so their order does not matter.
uint64_t tag(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
    return uint64_t{nloop} | (uint64_t{eop} << 15) | (uint64_t{flg} << 58) | (uint64_t{nreg} << 60);
}

// Fills only the first 8 bytes of the quadword; the upper half keeps its zeros.
void putTag(std::vector<uint8_t>& data, uint32_t qw, uint64_t t) { std::memcpy(data.data() + (qw & 0x3FF) * 16, &t, 8); }

// Handler arithmetic runs with these bits set.
struct VuMode {
    // Read before the constructor body changes the register, since members are initialised first.
    // The added bits flush denormal results to zero (0x8000), round toward zero (0x6000) and read
    // denormal operands as zero (0x0040).
    unsigned saved = _mm_getcsr();
    VuMode() { _mm_setcsr(saved | 0xE040u); }
    ~VuMode() { _mm_setcsr(saved); }
};

float f(uint32_t b) { return vu1hle::floatOfBits(b); }

}  // namespace

TEST(Vu1HleKick, PacketSizeFollowsTheTags) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint64_t>> tags;  // quadword, tag
        uint32_t start;
        uint32_t quadwords;  // 0: nothing is sent
    };
    std::vector<std::pair<uint32_t, uint64_t>> chain;
    // With NLOOP 0 each tag is one quadword long. 70 of them exceed the 64 at which the walk is
    // expected to stop.
    for (uint32_t k = 0; k < 70; ++k) chain.push_back({k, tag(0, false, 2, 1)});
    // A tag costs one quadword plus its data. Packed data takes NLOOP * NREG quadwords, so 3x2
    // gives 1 + 6 = 7; reglist puts two registers in a quadword, so three registers give 1 + 2 =
    // 3; image takes NLOOP, whatever NREG says.
    const Case cases[] = {
        {"packed, NLOOP 0", {{0, tag(0, true, 0, 1)}}, 0, 1},
        {"packed, NREG 0 is 16", {{0, tag(2, true, 0, 0)}}, 0, 33},
        {"packed 3x2", {{0, tag(3, true, 0, 2)}}, 0, 7},
        {"reglist odd rounds up", {{0, tag(3, true, 1, 1)}}, 0, 3},
        {"reglist even", {{0, tag(2, true, 1, 2)}}, 0, 3},
        {"image", {{0, tag(5, true, 2, 0)}}, 0, 6},
        {"flg 3 like image", {{0, tag(4, true, 3, 7)}}, 0, 5},
        {"two tags", {{0, tag(1, false, 0, 1)}, {2, tag(1, true, 2, 0)}}, 0, 4},
        {"no EOP: 64 tags", chain, 0, 64},
        {"over 1024 quadwords", {{0, tag(0x7FFF, true, 0, 0)}}, 0, 0},
        {"start wraps to its low 10 bits", {{5, tag(0, true, 0, 1)}}, 0x405, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(0x4000, 0);
        for (const auto& [qw, t] : c.tags) putTag(data, qw, t);
        const uint8_t* bytes = nullptr;
        EXPECT_EQ(vu1hle::kickPacket(data.data(), c.start, &bytes), c.quadwords * 16) << c.what;
        if (c.quadwords) {
            EXPECT_EQ(bytes, data.data() + (c.start & 0x3FF) * 16) << c.what;
        }
    }
}

TEST(Vu1HleKick, PacketAcrossTheEndIsGatheredInOrder) {
    std::vector<uint8_t> data(0x4000, 0);
    // An image tag with NLOOP 2 covers three quadwords: 0x3FE, 0x3FF and, past the end, 0.
    putTag(data, 0x3FE, tag(2, true, 2, 0));
    for (uint32_t k = 0; k < 16; ++k) {
        data[0x3FF * 16 + k] = static_cast<uint8_t>(0xA0 + k);
        data[k] = static_cast<uint8_t>(0x50 + k);
    }
    const std::vector<uint8_t> untouched = data;
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(vu1hle::kickPacket(data.data(), 0x3FE, &bytes), 48u);
    // A pointer into data would run off the buffer after 32 bytes, so the packet has to come back
    // in other storage.
    EXPECT_NE(bytes, data.data() + 0x3FE * 16);
    EXPECT_EQ(std::memcmp(bytes, data.data() + 0x3FE * 16, 32), 0);
    EXPECT_EQ(std::memcmp(bytes + 32, data.data(), 16), 0);
    // No memory: nothing sent, nothing changed.
    vu1hle::kick(nullptr, data.data(), 0x3FE);
    EXPECT_EQ(data, untouched);
}

TEST(Vu1HleSupport, ClipDivisionAndMacFlags) {
    VuMode mode;
    // Each coordinate is compared with |w|, strictly: 1 against w 1 sets nothing, 1 against w -0.5
    // sets 0x01. Denormals count as zero, but the smallest normal number exceeds a w of 0.
    const struct {
        float x, y, z, w;
        uint32_t flags;
    } clips[] = {
        {2, 0, 0, 1, 0x01},          {-2, 0, 0, 1, 0x02},           {0, 0, 0, 0, 0},
        {1e-39f, 0, 0, 0, 0},        {0, 3, -3, 2, 0x04 | 0x20},    {1, -1, 1, 1, 0},
        {1, 0, 0, -0.5f, 0x01},      {f(0x7F800000), 0, 0, 1, 0x01}, {f(0x00000001), 0, 0, 0, 0},
        {0, 0, f(0x80000001), 0, 0}, {f(0x00800000), 0, 0, 0, 0x01},
    };
    for (const auto& c : clips) {
        EXPECT_EQ(vu1hle::clipFlags(c.x, c.y, c.z, c.w), c.flags) << c.x << " " << c.y << " " << c.z << " " << c.w;
    }
    // Division by zero gives the largest finite magnitude, signed by the XOR of both operand
    // signs: -1 / -0.0 is positive, 0 / -0.0 negative.
    const struct {
        float a, b;
        uint32_t q;
    } divs[] = {
        {1, 0, 0x7F7FFFFF},
        {-1, -0.0f, 0x7F7FFFFF},
        {-1, 0, 0xFF7FFFFF},
        {0, -0.0f, 0xFF7FFFFF},
        {0, 0, 0x7F7FFFFF},
        {1, f(0x00000001), 0x7F7FFFFF},    // a denormal divisor is zero
        {6, 3, 0x40000000},
        {1, 3, 0x3EAAAAAA},                // toward zero
        {f(0x00800000), 4, 0x00000000},    // underflow: signed zero
        {-f(0x00800000), 4, 0x80000000},
        {f(0x7F000000), 0.25f, 0x7F7FFFFF},  // overflow: largest
        {-f(0x7F000000), 0.25f, 0xFF7FFFFF},
    };
    for (const auto& d : divs) {
        // Bits are compared because 0.0 == -0.0 would hide a wrong sign.
        EXPECT_EQ(vu1hle::bitsOfFloat(vu1hle::vdiv(d.a, d.b)), d.q) << d.a << " / " << d.b;
    }
    const struct {
        uint32_t lane;
        uint32_t bits;
        uint32_t flags;
    } macs[] = {
        {2, 0x80000000, 0x22}, {3, 0x80000000, 0x11}, {2, 0x7F800000, 0x2000}, {3, 0xFFC00000, 0x1010},
        {2, 0x3F800000, 0},    {3, 0xBF800000, 0x10}, {2, 0x00000001, 0x02},   {3, 0x00000000, 0x01},
    };
    for (const auto& m : macs) {
        float v[4] = {1, 1, 1, 1};
        vu1hle::setBits(v[m.lane], m.bits);
        EXPECT_EQ(vu1hle::bitsOfFloat(v[m.lane]), m.bits);
        EXPECT_EQ(vu1hle::macFlags(v, m.lane), m.flags) << std::hex << m.bits << " lane " << m.lane;
    }
}

TEST(Vu1HleSupport, RegsStoresOnlyTheSelectedFields) {
    std::vector<uint8_t> data(0x4000, 0xEE);
    VuQuad vf[32]{};
    const vu1hle::Regs regs{vf, data.data()};
    // The address wraps to its low 10 bits, and the stored word is the value's low 16 bits with a
    // zero upper half.
    regs.isw(0x402, 2, 0x12345);  // field z of quadword 2
    uint32_t words[4];
    std::memcpy(words, data.data() + 2 * 16, 16);
    EXPECT_EQ(words[2], 0x00002345u);
    EXPECT_EQ(words[0], 0xEEEEEEEEu);
    EXPECT_EQ(words[3], 0xEEEEEEEEu);
    regs.isw(7, 8, 0);
    std::memcpy(words, data.data() + 7 * 16, 16);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xEEEEEEEEu);
    const float v[4] = {1, 2, 3, 4};
    regs.sqv(v, 0x3FF, 15);
    EXPECT_EQ(std::memcmp(data.data() + 0x3FF0, v, 16), 0);
}
