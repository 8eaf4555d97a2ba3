// The allocation, math and division replacements. The math replacements run here in "GameThread"'s
// toward-zero mode and must give, bit for bit, what the host library gives on a round-to-nearest thread.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <xmmintrin.h>

#include "runtime/ps2_env.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace stubs_test;

// Comparing bit patterns tells -0.0 from 0.0 and lets equal NaNs match, neither of which a float
// comparison does.
uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Runs fn with the SSE control register as "GameThread" has it (toward zero) and checks it comes back.
template <typename Fn>
void inGuestRoundingMode(Fn fn) {
    const unsigned saved = _mm_getcsr();
    // Bits 13 and 14 of the register select the rounding, and both set means toward zero. The
    // remaining bits keep the caller's values.
    _mm_setcsr((saved & ~0x6000u) | 0x6000u);
    fn();
    // The mask covers the rounding bits plus flush-to-zero (bit 15) and denormals-are-zero (bit
    // 6), so a stub that left either of those on would fail too. The exception flags are left out
    // because ordinary math sets them.
    EXPECT_EQ(_mm_getcsr() & 0xE040u, 0x6000u) << "the stub must restore the caller's mode";
    _mm_setcsr(saved);
}

TEST(StubMath, DoubleFunctionsMatchTheHostLibraryInRoundToNearest) {
    struct Fn {
        const char* name;
        TranslatedFunction stub;
        // Every host function takes two arguments so that one loop can serve the whole table; the
        // one-argument functions ignore the second.
        double (*host)(double, double);
        bool binary;
    } functions[] = {
        {"sqrt", ps2_stubs::sqrt, [](double x, double) { return std::sqrt(x); }, false},
        {"sin", ps2_stubs::sin, [](double x, double) { return std::sin(x); }, false},
        {"cos", ps2_stubs::cos, [](double x, double) { return std::cos(x); }, false},
        {"tan", ps2_stubs::tan, [](double x, double) { return std::tan(x); }, false},
        {"atan", ps2_stubs::atan, [](double x, double) { return std::atan(x); }, false},
        {"exp", ps2_stubs::exp, [](double x, double) { return std::exp(x); }, false},
        {"log", ps2_stubs::log, [](double x, double) { return std::log(x); }, false},
        {"log10", ps2_stubs::log10, [](double x, double) { return std::log10(x); }, false},
        {"ceil", ps2_stubs::ceil, [](double x, double) { return std::ceil(x); }, false},
        {"floor", ps2_stubs::floor, [](double x, double) { return std::floor(x); }, false},
        {"atan2", ps2_stubs::atan2, [](double y, double x) { return std::atan2(y, x); }, true},
        {"pow", ps2_stubs::pow, [](double x, double y) { return std::pow(x, y); }, true},
    };
    // The fixed seed gives the same inputs on every run, so a reported mismatch can be repeated.
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> spread(-50.0, 50.0);
    // The fixed values cover both zeros, a subnormal, a value near overflow, the infinities, NaN,
    // and negative numbers that are outside the domain of sqrt and log.
    std::vector<double> inputs = {0.0, -0.0, 1.0, -1.0, -0.5, 0.5, 1e-310, 1e308, INFINITY, -INFINITY, NAN, 3.0, 0.7};
    for (int i = 0; i < 300; ++i) inputs.push_back(spread(random));
    int differsInGuestMode = 0;
    for (const Fn& f : functions) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            const double x = inputs[i];
            // There are 313 inputs, and 7 shares no factor with 313, so each input also serves
            // once as the second argument. Index 0 pairs with index 3, which makes the first pair
            // 0.0 and -1.0.
            const double y = inputs[(i * 7 + 3) % inputs.size()];
            // The reference is taken before the mode switch, while the thread still rounds to
            // nearest.
            const uint64_t expected = doubleBits(f.host(x, y));
            R5900Context ctx = makeContext({doubleBits(x), doubleBits(y)});
            ctx.gpr[2].u64[1] = 0xABCDEFull;
            inGuestRoundingMode([&] {
                f.stub(nullptr, &ctx, nullptr);
                // The host function runs again under toward-zero rounding, and the count records
                // how often that alone changes the result. At zero, a stub that never switched
                // modes would pass unnoticed.
                differsInGuestMode += doubleBits(f.host(x, y)) != expected;
            });
            ASSERT_EQ(ctx.gpr[2].u64[0], expected) << f.name << "(" << x << ", " << y << ")";
            ASSERT_EQ(ctx.gpr[2].u64[1], 0xABCDEFull) << "only the low 64 bits of $v0 are written";
        }
    }
    EXPECT_GT(differsInGuestMode, 0) << "the guest mode must matter for the comparison to mean anything";

    // fabs only clears the sign bit, so -0.0 becomes all zero bits and the NaN below loses just
    // its top bit. Both are checked as bits, since a NaN never equals itself.
    R5900Context ctx = makeContext({doubleBits(-0.0)});
    ps2_stubs::fabs(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].u64[0], 0u);
    ctx = makeContext({0xFFF8000000001234ull});
    ps2_stubs::fabs(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].u64[0], 0x7FF8000000001234ull) << "a NaN keeps its payload";
}

TEST(StubMath, FloatKernelsMatchTheHostLibraryInRoundToNearest) {
    guest_kit::GuestMachine m;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
    for (int i = 0; i < 500; ++i) {
        const float x = spread(random);
        const float y = spread(random) * 1e-3f;
        // The integer argument tells the sine whether to add the second float: for odd i the
        // result is sin(x + y), for even i it is sin(x) and y is ignored. The cosine has no such
        // switch and always uses x + y.
        R5900Context ctx = makeContext({static_cast<uint64_t>(i & 1)});
        ctx.fpr[12] = x;
        ctx.fpr[13] = y;
        inGuestRoundingMode([&] { ps2_stubs::__kernel_sinf(nullptr, &ctx, nullptr); });
        ASSERT_EQ(floatBits(ctx.fpr[0]), floatBits(std::sin((i & 1) ? x + y : x))) << x << " " << y;
        inGuestRoundingMode([&] { ps2_stubs::__kernel_cosf(nullptr, &ctx, nullptr); });
        ASSERT_EQ(floatBits(ctx.fpr[0]), floatBits(std::cos(x + y)));

        // This repeats the reduction in single precision, outside the guest mode, because
        // nearbyint follows the current rounding mode. The integer comes back in $v0 and the
        // remainder is stored at the guest address in the first argument.
        const float q = x * 0.63661975f;
        const int32_t n = static_cast<int32_t>(std::nearbyint(q));
        const float r = x - static_cast<float>(n) * 1.5707964f;
        ctx = makeContext({0x7000u});
        ctx.fpr[12] = x;
        // The second output word is filled beforehand, so finding 0 there shows that the stub
        // wrote it.
        putWord(m.rdram(), 0x7004, 0x12345678u);
        inGuestRoundingMode([&] { ps2_stubs::__ieee754_rem_pio2f(m.rdram(), &ctx, nullptr); });
        ASSERT_EQ(v0(ctx), n) << x;
        ASSERT_EQ(word(m.rdram(), 0x7000), floatBits(r)) << x;
        ASSERT_EQ(word(m.rdram(), 0x7004), 0u);
    }
    R5900Context ctx = makeContext({0x7000u});
    // 3.0 * 0.63661975 is about 1.91, which rounds to 2; truncation would give 1.
    ctx.fpr[12] = 3.0f;
    ps2_stubs::__ieee754_rem_pio2f(m.rdram(), &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 2);
    ctx.fpr[12] = INFINITY;
    ps2_stubs::__ieee754_rem_pio2f(m.rdram(), &ctx, nullptr);  // saturates instead of converting an infinity
    EXPECT_EQ(v0(ctx), INT32_MAX);
}

TEST(StubMath, IntegerFunctionsAndSignedDivision) {
    // The last field is the upper 32 bits of the quotient, returned zero-extended in $v1. For 7 /
    // -2 the quotient is -3, so $v1 holds 0xFFFFFFFF; for 2^40 / 1 it holds 0x100. Division by
    // zero gives 0 in both registers. INT64_MIN / -1 gives INT64_MIN, a case that is undefined in
    // C++ and so needs its own path.
    struct Div {
        int64_t a, b, quotient;
        uint64_t high;
    } cases[] = {
        {7, -2, -3, 0xFFFFFFFFu},       {5, 0, 0, 0},   {INT64_MIN, -1, INT64_MIN, 0x80000000u},
        {int64_t{1} << 40, 1, int64_t{1} << 40, 0x100}, {0, 5, 0, 0}, {-7, 2, -3, 0xFFFFFFFFu},
        {INT64_MIN, 1, INT64_MIN, 0x80000000u},          {INT64_MAX, -1, -INT64_MAX, 0x80000000u},
    };
    for (const Div& c : cases) {
        R5900Context ctx = makeContext({static_cast<uint64_t>(c.a), static_cast<uint64_t>(c.b)});
        // Unlike the double functions, which leave the upper half of $v0 alone, the division must
        // clear the upper halves of both result registers. Filling them with ones first makes that
        // visible.
        ctx.gpr[2].u64[1] = ctx.gpr[3].u64[1] = ~0ull;
        ps2_stubs::__divdi3(nullptr, &ctx, nullptr);
        EXPECT_EQ(ctx.gpr[2].s64[0], c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(ctx.gpr[3].u64[0], c.high) << c.a << " / " << c.b;
        EXPECT_EQ(ctx.gpr[2].u64[1] | ctx.gpr[3].u64[1], 0u);
    }
    EXPECT_EQ(call(ps2_stubs::abs, nullptr, nullptr, {static_cast<uint64_t>(-5)}), 5);
    // The lowest 32-bit integer has no positive counterpart, so the result saturates at the
    // highest one.
    EXPECT_EQ(call(ps2_stubs::abs, nullptr, nullptr, {0x80000000u}), 0x7FFFFFFF);
}

TEST(StubMath, AllocationUsesTheGuestHeap) {
    guest_kit::GuestMachine m;
    PS2Runtime* rt = m.rt();
    // A zero-size request yields a null address and not a unique block.
    EXPECT_EQ(call(ps2_stubs::malloc, nullptr, rt, {0}), 0);
    const int64_t a = call(ps2_stubs::malloc, nullptr, rt, {100});
    EXPECT_NE(a, 0);
    EXPECT_EQ(a % 16, 0);
    // An alignment of 64 is honoured, while 8 and 48, one too small and the other no power of two,
    // still give blocks aligned to at least 16.
    EXPECT_EQ(call(ps2_stubs::memalign, nullptr, rt, {64, 10}) % 64, 0);
    EXPECT_EQ(call(ps2_stubs::memalign, nullptr, rt, {8, 10}) % 16, 0);
    EXPECT_EQ(call(ps2_stubs::memalign, nullptr, rt, {48, 10}) % 16, 0);
    // The product is 2^32, which wraps to 0 in 32 bits. The request must fail instead of returning
    // a block far smaller than the guest expects.
    EXPECT_EQ(call(ps2_stubs::calloc, nullptr, rt, {0x10000, 0x10000}), 0);
    std::memset(m.rdram() + 0x200000, 0xEE, 64);
    const int64_t zeroed = call(ps2_stubs::calloc, nullptr, rt, {4, 16});
    ASSERT_NE(zeroed, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(m.rdram()[zeroed + i], 0);
    const int64_t moved = call(ps2_stubs::realloc, nullptr, rt, {static_cast<uint64_t>(a), 4096});
    EXPECT_NE(moved, 0);
    // free gets a hand-built context so that $v0 can be preset; the block passed is the one
    // realloc returned, because the old address is no longer the guest's to use.
    R5900Context ctx = makeContext({static_cast<uint64_t>(moved)});
    ctx.gpr[2].u64[0] = 0x55;
    ps2_stubs::free(nullptr, &ctx, rt);
    EXPECT_EQ(v0(ctx), 0x55) << "free leaves $v0";
    EXPECT_EQ(call(ps2_stubs::malloc, nullptr, nullptr, {16}), 0) << "no runtime, no heap";
    // The reentrant entry points take the same sizes one register later.
    const int64_t r = call(ps2_stubs::memalign_r, nullptr, rt, {0, 64, 0x20});
    EXPECT_EQ(r % 64, 0);
    // A count of 0 makes the total size 0, which gives a null address here as it does for malloc.
    EXPECT_EQ(call(ps2_stubs::calloc_r, nullptr, rt, {0, 0, 16}), 0);
}

TEST(StubMathChild, RandIsTheHostGeneratorsLowBits) {
    const auto mode = kivo::env::get("KIVO_TEST_CHILD");
    if (!mode || *mode != "rand") GTEST_SKIP() << "run by StubMath.RandInAChild";
    std::vector<int64_t> guest;
    // The guest and host sequences draw on the same process-wide generator, so the guest's 200
    // values are collected first and the seed is then set again. Interleaving the two would have
    // each advance the other's sequence.
    call(ps2_stubs::srand, nullptr, nullptr, {4242});
    for (int i = 0; i < 200; ++i) guest.push_back(call(ps2_stubs::rand, nullptr, nullptr, {}));
    std::srand(4242);
    for (int i = 0; i < 200; ++i) {
        // Keeping the low 15 bits limits the values to 0 through 32767 even where the host's
        // RAND_MAX is larger.
        EXPECT_EQ(guest[i], std::rand() & 0x7FFF);
        EXPECT_LE(guest[i], 32767);
    }
}

TEST(StubMath, RandInAChild) {
    const auto child = child_process::runThisTestBinary("StubMathChild.RandIsTheHostGeneratorsLowBits", {"KIVO_TEST_CHILD=rand"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // A skipped test also exits with 0, so the summary line is needed to show that the child's
    // test really ran.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
