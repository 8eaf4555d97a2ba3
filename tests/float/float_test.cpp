// The float helpers over edge patterns and random ones, against MPFR for the arithmetic (float_mpfr.h)
// and an integer reference model for the roots, comparisons and conversion (float_oracle.h). Every check
// runs under each host rounding mode: the slow paths must not depend on it, and the fast paths, which
// take the thread's mode, run inside the rounding scope that threads other than the game thread use.
#include "runtime/ps2_float.h"

#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <emmintrin.h>

#include <gtest/gtest.h>

#include "runtime/ps2_translated.h"
#include "tests/float/float_mpfr.h"
#include "tests/float/float_oracle.h"
#include "tests/testkit/child_process.h"
#include "vu/vu_state.h"

extern char** environ;

namespace {

using namespace float_oracle;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
float floatOf(uint32_t p) { return std::bit_cast<float>(p); }

struct RoundingMode {
    int mode;
    const char* name;
};
constexpr RoundingMode kModes[] = {
    {FE_TONEAREST, "nearest"},
    {FE_TOWARDZERO, "toward zero"},
    {FE_UPWARD, "upward"},
    {FE_DOWNWARD, "downward"},
};

// Runs fn(i) for every index with the thread's rounding mode set to `mode`, then checks, back under the
// test's own mode, that nothing the helpers did changed the rounding mode or the MXCSR control bits. With
// `guestRounding` the calls run inside a Ps2GuestRoundingScope, as on any thread but the game thread.
template <typename Fn>
std::vector<uint32_t> runUnder(const RoundingMode& mode, size_t count, Fn fn, bool guestRounding = false) {
    std::vector<uint32_t> out(count);
    const int saved = std::fegetround();
    EXPECT_EQ(0, std::fesetround(mode.mode));
    const unsigned controlBefore = _mm_getcsr() & ~0x3Fu;
    if (guestRounding) {
        Ps2GuestRoundingScope scope;
        for (size_t i = 0; i < count; ++i) out[i] = fn(i);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = fn(i);
    }
    const unsigned controlAfter = _mm_getcsr() & ~0x3Fu;
    const int modeAfter = std::fegetround();
    std::fesetround(saved);
    EXPECT_EQ(modeAfter, mode.mode) << "rounding mode changed under " << mode.name;
    EXPECT_EQ(controlAfter, controlBefore) << "MXCSR changed under " << mode.name;
    return out;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// One failure line per function and mode with the first few differing inputs.
void expectSame(const std::string& what, const RoundingMode& mode, const std::vector<std::pair<uint32_t, uint32_t>>& inputs,
                const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual) {
    std::ostringstream report;
    size_t mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == actual[i]) continue;
        if (++mismatches <= 8)
            report << "\n  (" << hex(inputs[i].first) << ", " << hex(inputs[i].second) << ") gave " << hex(actual[i])
                   << ", expected " << hex(expected[i]);
    }
    EXPECT_EQ(mismatches, 0u) << what << " under " << mode.name << ":" << report.str();
}

// Zeros, the smallest and largest denormals, 2^-126, the ordinary range, the largest normal, the patterns
// with exponent 255 (host infinities and NaNs), both signs.
std::vector<uint32_t> edgePatterns() {
    const uint32_t positives[] = {
        0x00000000, 0x00000001, 0x00000002, 0x00400000, 0x007FFFFF,  // zero, denormals
        0x00800000, 0x00800001, 0x00FFFFFF, 0x01000000, 0x01800000,  // around 2^-126
        0x1F800000, 0x33800000, 0x33FFFFFF, 0x34000000,              // 2^-64, 2^-24, 2^-23
        0x3F000000, 0x3F7FFFFF, 0x3F800000, 0x3F800001, 0x3FC00000,  // 0.5, 1, 1.5
        0x3FFFFFFF, 0x40000000, 0x40400000, 0x40800000, 0x4F000000,  // 2, 3, 4, 2^31
        0x5F800000, 0x7E800000, 0x7EFFFFFF, 0x7F000000, 0x7F000001,  // 2^64, 2^126, 2^127
        0x7F7FFFFE, 0x7F7FFFFF,                                      // largest normals
        0x7F800000, 0x7F800001, 0x7FBFFFFF, 0x7FC00000, 0x7FFFFFFF,  // exponent 255
    };
    std::vector<uint32_t> patterns;
    for (uint32_t p : positives) {
        patterns.push_back(p);
        patterns.push_back(p | 0x80000000u);
    }
    return patterns;
}

uint32_t randomPattern(std::mt19937& rng) {
    // Half fully random, half with the exponent near the interesting boundaries.
    static const uint32_t exponents[] = {0, 0, 1, 1, 2, 3, 24, 25, 26, 100, 126, 127, 128, 150, 152, 230, 251, 252, 253, 254, 254, 255, 255};
    const uint32_t r = rng();
    if (rng() & 1) return r;
    const uint32_t e = exponents[rng() % std::size(exponents)];
    return (r & 0x807FFFFFu) | (e << 23);
}

std::vector<std::pair<uint32_t, uint32_t>> binaryInputs() {
    std::vector<std::pair<uint32_t, uint32_t>> inputs;
    const std::vector<uint32_t> edges = edgePatterns();
    for (uint32_t a : edges)
        for (uint32_t b : edges) inputs.emplace_back(a, b);
    std::mt19937 rng(20240611u);
    for (int k = 0; k < 20000; ++k) inputs.emplace_back(randomPattern(rng), randomPattern(rng));
    // Neighbouring exponents: cancellation, carries into the next binade and exact rounding ties.
    for (int k = 0; k < 20000; ++k) {
        const uint32_t a = randomPattern(rng);
        const int delta = static_cast<int>(rng() % 61) - 30;
        const int e = std::clamp(static_cast<int>((a >> 23) & 0xFF) + delta, 0, 255);
        uint32_t b = (rng() & 0x807FFFFFu) | (static_cast<uint32_t>(e) << 23);
        if (rng() % 4 == 0) b &= 0xFFF00000u;  // short mantissas make exact ties likely
        inputs.emplace_back(a, b);
    }
    // Extra weight on exponents 0 and 255 against ordinary partners: a denormal beside a normal operand
    // is where the host's own result goes wrong (off by a unit, or a non-zero product).
    for (int k = 0; k < 20000; ++k) {
        const uint32_t edge = (rng() & 0x807FFFFFu) | ((rng() & 1) ? 0x7F800000u : 0u);
        const uint32_t other = randomPattern(rng);
        if (rng() & 1) {
            inputs.emplace_back(edge, other);
        } else {
            inputs.emplace_back(other, edge);
        }
    }
    return inputs;
}

std::vector<uint32_t> unaryInputs() {
    std::vector<uint32_t> inputs = edgePatterns();
    std::mt19937 rng(7u);
    for (int k = 0; k < 40000; ++k) inputs.push_back(randomPattern(rng));
    return inputs;
}

std::vector<std::pair<uint32_t, uint32_t>> asPairs(const std::vector<uint32_t>& inputs) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t x : inputs) pairs.emplace_back(x, 0u);
    return pairs;
}

using Arith = float_mpfr::Op;

uint32_t expectedSlow(Arith op, uint32_t a, uint32_t b) { return float_mpfr::console(op, a, b); }

// Whether the host's own single result, rounding toward zero, is a normal number that is not the
// console's: what a fast path that looked only at its result would return.
bool hostAloneIsWrong(Arith op, uint32_t a, uint32_t b) {
    if (exponentField(a) == 255 || exponentField(b) == 255) return false;
    uint32_t r = 0;
    return float_mpfr::hostTowardZero(op, a, b, r) && r != expectedSlow(op, a, b);
}

uint32_t expectedSqrt(uint32_t x) {
    if (exponentField(x) == 0) return 0;
    Exact magnitude = consoleValue(x);
    magnitude.negative = false;
    return fromConsole(squareRoot(magnitude)) & 0x7FFFFFFFu;
}

// Without the denormal switch; a / √b.
uint32_t expectedRsqrt(uint32_t a, uint32_t b) {
    if (exponentField(b) == 0) return a | 0x7FFFFFFFu;
    Exact magnitude = consoleValue(b);
    magnitude.negative = false;
    const uint32_t q = encodeSingle(roundExact(toDouble(squareRoot(magnitude)), 24, -149));
    return fromConsole(divide(consoleValue(a), ieeeValue(q)));
}

// With the denormal switch and a denormal b: double root, double quotient, single result, all IEEE.
uint32_t expectedRsqrtKeepingDenormal(uint32_t a, uint32_t b) {
    if (exponentField(a) == 255) return (a & 0x7FFFFFu) ? (a | 0x400000u) : a;  // the host's infinity or quiet NaN
    Exact magnitude = ieeeValue(b);
    magnitude.negative = false;
    const Exact root = toDouble(squareRoot(magnitude));
    return hostSingle(toDouble(divide(ieeeValue(a), root)));
}

// Bit 0 equal, bit 1 less, bit 2 less or equal.
uint32_t expectedCompare(uint32_t a, uint32_t b) {
    const bool plain = !isSpecial(a) && !isSpecial(b);
    const int c = plain ? compare(ieeeValue(a), ieeeValue(b)) : compare(consoleValue(a), consoleValue(b));
    return (c == 0 ? 1u : 0u) | (c < 0 ? 2u : 0u) | (c <= 0 ? 4u : 0u);
}

uint32_t expectedCvtw(uint32_t x) {
    if (exponentField(x) >= 158) return (x >> 31) ? 0x80000000u : 0x7FFFFFFFu;
    const Exact v = ieeeValue(x);
    const uint64_t magnitude = v.e >= 0 ? static_cast<uint64_t>(v.m << v.e) : (v.e > -64 ? static_cast<uint64_t>(v.m >> -v.e) : 0);
    return static_cast<uint32_t>(v.negative ? 0 - magnitude : magnitude);
}

bool keepDenormalsExpected() {
    const char* value = std::getenv("KIVO_VU_DENORMALS");
    return value && value[0] == '1';
}

TEST(FloatRules, EdgeCasesOfTheConsole) {
    struct Case {
        const char* name;
        uint32_t (*run)(uint32_t a, uint32_t b);
        uint32_t a, b, expected;
    };
    const auto quotient = [](uint32_t a, uint32_t b) { return bitsOf(ps2_fdiv(floatOf(a), floatOf(b))); };
    const auto sum = [](uint32_t a, uint32_t b) { return bitsOf(ps2_fadd(floatOf(a), floatOf(b))); };
    const auto difference = [](uint32_t a, uint32_t b) { return bitsOf(ps2_fsub(floatOf(a), floatOf(b))); };
    const auto product = [](uint32_t a, uint32_t b) { return bitsOf(ps2_fmul(floatOf(a), floatOf(b))); };
    const auto root = [](uint32_t a, uint32_t) { return bitsOf(ps2_fsqrt_slow(floatOf(a))); };
    const auto convert = [](uint32_t a, uint32_t) { return static_cast<uint32_t>(ps2_fcvtw(floatOf(a))); };
    const auto equal = [](uint32_t a, uint32_t b) { return static_cast<uint32_t>(ps2_feq(floatOf(a), floatOf(b))); };
    const auto less = [](uint32_t a, uint32_t b) { return static_cast<uint32_t>(ps2_flt(floatOf(a), floatOf(b))); };
    const Case cases[] = {
        {"1 / +0", quotient, 0x3F800000, 0x00000000, 0x7FFFFFFF},
        {"-1 / +0", quotient, 0xBF800000, 0x00000000, 0xFFFFFFFF},
        {"0 / 0", quotient, 0x00000000, 0x00000000, 0x7FFFFFFF},
        {"1 / -0", quotient, 0x3F800000, 0x80000000, 0xFFFFFFFF},
        {"largest normal + itself", sum, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF},
        {"2^127 + 2^127", sum, 0x7F000000, 0x7F000000, 0x7F800000},
        {"exponent 255 x 1", product, 0x7F800000, 0x3F800000, 0x7F800000},
        {"exponent 255 x 2", product, 0x7F800000, 0x40000000, 0x7FFFFFFF},
        {"denormal x 1", product, 0x00000001, 0x3F800000, 0x00000000},
        {"negative denormal x 1", product, 0x80400000, 0x3F800000, 0x80000000},
        {"2^-126 x 0.5", product, 0x00800000, 0x3F000000, 0x00000000},
        {"sqrt -4", root, 0xC0800000, 0, 0x40000000},
        {"sqrt denormal", root, 0x00000001, 0, 0x00000000},
        {"cvtw 3.9", convert, 0x4079999A, 0, 3},
        {"cvtw -3.9", convert, 0xC079999A, 0, static_cast<uint32_t>(-3)},
        {"cvtw 2^31", convert, 0x4F000000, 0, 0x7FFFFFFF},
        {"cvtw -2^31", convert, 0xCF000000, 0, 0x80000000},
        {"cvtw exponent 255", convert, 0x7F800000, 0, 0x7FFFFFFF},
        {"+0 == -0", equal, 0x00000000, 0x80000000, 1},
        {"denormal == +0", equal, 0x00000001, 0x00000000, 1},
        {"largest normal < exponent 255", less, 0x7F7FFFFF, 0x7F800000, 1},
        // Results are cut toward zero, where nearest rounding would go up.
        {"(1 + 2^-23) + 2^-24 truncates", sum, 0x3F800001, 0x33800000, 0x3F800001},
        {"1 - 2^-30 truncates below 1", sum, 0x3F800000, 0xB0800000, 0x3F7FFFFF},
        {"3 x (1 + 2^-23) truncates", product, 0x40400000, 0x3F800001, 0x40400001},
        {"1 / 3 truncates", quotient, 0x3F800000, 0x40400000, 0x3EAAAAAA},
        {"-1 / 3 truncates toward zero", quotient, 0xBF800000, 0x40400000, 0xBEAAAAAA},
        {"(1 - 2^-24) x 2^-126 flushes", product, 0x3F7FFFFF, 0x00800000, 0x00000000},
        {"largest normal + 2^103 stays the largest normal", sum, 0x7F7FFFFF, 0x73000000, 0x7F7FFFFF},
        // Where the host, rounding toward zero, clamps to its largest finite value the console goes on.
        {"2^127 x 2", product, 0x7F000000, 0x40000000, 0x7F800000},
        {"largest normal - (-largest normal)", difference, 0x7F7FFFFF, 0xFF7FFFFF, 0x7FFFFFFF},
        {"2^127 / 0.5", quotient, 0x7F000000, 0x3F000000, 0x7F800000},
        {"largest normal x 1 is itself", product, 0x7F7FFFFF, 0x3F800000, 0x7F7FFFFF},
        {"x - x is +0", difference, 0x3FC00000, 0x3FC00000, 0x00000000},
        {"-0 + -0 is -0", sum, 0x80000000, 0x80000000, 0x80000000},
        // A denormal operand is a zero: a sum is the other operand exactly, a product a signed zero.
        {"1 + (-denormal) is 1", sum, 0x3F800000, 0x80000001, 0x3F800000},
        {"-denormal + 1 is 1", sum, 0x80400000, 0x3F800000, 0x3F800000},
        {"3 - denormal is 3", difference, 0x40400000, 0x00000001, 0x40400000},
        {"2^100 x denormal is +0", product, 0x71800000, 0x00400000, 0x00000000},
        {"denormal x -2^100 is -0", product, 0x007FFFFF, 0xF1800000, 0x80000000},
        {"2^-125 x 2^100 (an exponent-2 operand) is exact", product, 0x01000000, 0x71800000, 0x33000000},
    };
    for (const RoundingMode& mode : kModes) {
        const std::vector<uint32_t> results = runUnder(
            mode, std::size(cases), [&](size_t i) { return cases[i].run(cases[i].a, cases[i].b); }, true);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(hex(results[i]), hex(cases[i].expected)) << cases[i].name << " under " << mode.name;
    }
}

TEST(FloatRules, GuestRoundingScopeSetsOnlyTheRoundingField) {
    // The caller's other control bits (flush-to-zero, denormals-are-zero, exception masks) stay.
    for (const RoundingMode& mode : kModes) {
        for (unsigned extra : {0u, 0x8040u}) {
            const unsigned saved = _mm_getcsr();
            std::fesetround(mode.mode);
            _mm_setcsr(_mm_getcsr() | extra);
            const unsigned before = _mm_getcsr();
            {
                Ps2GuestRoundingScope scope;
                EXPECT_EQ(_mm_getcsr(), before | 0x6000u) << mode.name;
            }
            EXPECT_EQ(_mm_getcsr(), before) << mode.name;
            _mm_setcsr(saved);
        }
    }
}

TEST(FloatRules, ArithmeticMatchesTheModelInEveryRoundingMode) {
    struct Function {
        const char* name;
        Arith op;
        bool fast;
        float (*run)(float, float);
    };
    const Function functions[] = {
        {"ps2_fadd", Arith::Add, true, [](float a, float b) { return ps2_fadd(a, b); }},
        {"ps2_fsub", Arith::Subtract, true, [](float a, float b) { return ps2_fsub(a, b); }},
        {"ps2_fmul", Arith::Multiply, true, [](float a, float b) { return ps2_fmul(a, b); }},
        {"ps2_fdiv", Arith::Divide, true, [](float a, float b) { return ps2_fdiv(a, b); }},
        {"ps2_fadd_slow", Arith::Add, false, ps2_fadd_slow},
        {"ps2_fsub_slow", Arith::Subtract, false, ps2_fsub_slow},
        {"ps2_fmul_slow", Arith::Multiply, false, ps2_fmul_slow},
        {"ps2_fdiv_slow", Arith::Divide, false, ps2_fdiv_slow},
    };
    const auto inputs = binaryInputs();
    for (const Function& f : functions) {
        // Fast and slow paths alike give the console's result for every pair.
        std::vector<uint32_t> expected;
        size_t hostWrong = 0;
        for (const auto& [a, b] : inputs) {
            expected.push_back(expectedSlow(f.op, a, b));
            hostWrong += hostAloneIsWrong(f.op, a, b) ? 1 : 0;
        }
        if (f.op != Arith::Divide) {
            EXPECT_GT(hostWrong, 0u) << f.name << ": the inputs reach no case the host gets wrong";
        }
        for (const RoundingMode& mode : kModes) {
            const auto actual = runUnder(
                mode, inputs.size(),
                [&](size_t i) { return bitsOf(f.run(floatOf(inputs[i].first), floatOf(inputs[i].second))); }, f.fast);
            expectSame(f.name, mode, inputs, expected, actual);
        }
    }
}

TEST(FloatRules, RootsComparisonsAndConversionMatchTheModel) {
    const auto unary = unaryInputs();
    const auto unaryPairs = asPairs(unary);
    const auto binary = binaryInputs();
    const bool keep = keepDenormalsExpected();
    ASSERT_EQ(g_ps2KeepDenormals, keep);

    std::vector<uint32_t> sqrtExpected, cvtwExpected, rsqrtExpected, compareExpected;
    for (uint32_t x : unary) {
        sqrtExpected.push_back(expectedSqrt(x));
        cvtwExpected.push_back(expectedCvtw(x));
    }
    for (const auto& [a, b] : binary) {
        const bool keptDenormal = keep && exponentField(b) == 0 && (b & 0x7FFFFFFFu) != 0;
        rsqrtExpected.push_back(keptDenormal ? expectedRsqrtKeepingDenormal(a, b) : expectedRsqrt(a, b));
        compareExpected.push_back(expectedCompare(a, b));
    }
    for (const RoundingMode& mode : kModes) {
        expectSame("ps2_fsqrt_slow", mode, unaryPairs, sqrtExpected,
                   runUnder(mode, unary.size(), [&](size_t i) { return bitsOf(ps2_fsqrt_slow(floatOf(unary[i]))); }));
        expectSame("ps2_fcvtw", mode, unaryPairs, cvtwExpected, runUnder(mode, unary.size(), [&](size_t i) {
                       return static_cast<uint32_t>(ps2_fcvtw(floatOf(unary[i])));
                   }));
        expectSame("ps2_frsqrt_slow", mode, binary, rsqrtExpected, runUnder(mode, binary.size(), [&](size_t i) {
                       return bitsOf(ps2_frsqrt_slow(floatOf(binary[i].first), floatOf(binary[i].second)));
                   }));
        expectSame("ps2_feq/flt/fle", mode, binary, compareExpected, runUnder(mode, binary.size(), [&](size_t i) {
                       const float a = floatOf(binary[i].first);
                       const float b = floatOf(binary[i].second);
                       return (ps2_feq(a, b) ? 1u : 0u) | (ps2_flt(a, b) ? 2u : 0u) | (ps2_fle(a, b) ? 4u : 0u);
                   }));
    }
}

Ps2Float4 vectorOf(const uint32_t (&lanes)[4]) {
    return _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(lanes[0]), static_cast<int>(lanes[1]),
                                           static_cast<int>(lanes[2]), static_cast<int>(lanes[3])));
}

std::vector<uint32_t> lanesOf(Ps2Float4 v) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_castps_si128(v));
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

TEST(FloatVectors, SlowPathRedoesEveryLaneByTheConsoleRules) {
    const auto inputs = binaryInputs();
    const std::pair<Ps2VecOp, Arith> ops[] = {
        {Ps2VecOp::Add, Arith::Add},
        {Ps2VecOp::Subtract, Arith::Subtract},
        {Ps2VecOp::Multiply, Arith::Multiply},
        {static_cast<Ps2VecOp>(7), Arith::Multiply},  // any other operation code multiplies
    };
    for (const auto& [vecOp, op] : ops) {
        std::vector<uint32_t> expected;
        for (const auto& [a, b] : inputs) expected.push_back(expectedSlow(op, a, b));
        for (const RoundingMode& mode : kModes) {
            // Each input pair goes through a different lane: lane i % 4, the other lanes carry neighbours.
            const auto actual = runUnder(mode, inputs.size(), [&](size_t i) {
                const size_t base = i - i % 4;
                uint32_t la[4], lb[4];
                for (size_t k = 0; k < 4; ++k) {
                    const auto& p = inputs[std::min(base + k, inputs.size() - 1)];
                    la[k] = p.first;
                    lb[k] = p.second;
                }
                return lanesOf(ps2_vslow(vectorOf(la), vectorOf(lb), vecOp))[i % 4];
            });
            expectSame("ps2_vslow", mode, inputs, expected, actual);
        }
    }
}

TEST(FloatVectors, FinishRecomputesOnExponent255AndFlushesDenormals) {
    const uint32_t a[4] = {0x3F800000, 0x3F000000, 0x7F800000, 0x7F7FFFFF};
    const uint32_t b[4] = {0x40000000, 0x3F800000, 0x40000000, 0x7F7FFFFF};
    struct Case {
        const char* name;
        uint32_t result[4];
        std::vector<uint32_t> expected;
    };
    // The "host" results are deliberately not a × b, so keeping a lane shows it was not recomputed.
    const std::vector<uint32_t> recomputed = {expectedSlow(Arith::Multiply, a[0], b[0]), expectedSlow(Arith::Multiply, a[1], b[1]),
                                              expectedSlow(Arith::Multiply, a[2], b[2]), expectedSlow(Arith::Multiply, a[3], b[3])};
    const Case cases[] = {
        {"exponent 255 in one lane redoes all four", {0x12345678, 0x00000001, 0x7F800000, 0x3F800000}, recomputed},
        {"a NaN pattern counts as exponent 255", {0x12345678, 0x12345678, 0x12345678, 0xFFC00001}, recomputed},
        {"denormals become signed zeros", {0x00000001, 0x807FFFFF, 0x12345678, 0x80000000}, {0x00000000, 0x80000000, 0x12345678, 0x80000000}},
        {"ordinary lanes pass through", {0x3F800000, 0xC0000000, 0x00800000, 0x7F7FFFFF}, {0x3F800000, 0xC0000000, 0x00800000, 0x7F7FFFFF}},
    };
    ASSERT_FALSE(g_ps2KeepDenormals) << "the KIVO_VU_DENORMALS=1 behaviour is checked in a child process";
    for (const Case& c : cases)
        EXPECT_EQ(lanesOf(ps2_vfinish(vectorOf(a), vectorOf(b), vectorOf(c.result), Ps2VecOp::Multiply)), c.expected) << c.name;

    // A denormal operand in any lane redoes all four: the host read it by its value, the console as a zero.
    const uint32_t x[4] = {0x3F800000, 0x80000001, 0x40000000, 0x71800000};
    const uint32_t y[4] = {0x3F800001, 0x3F800000, 0x40400000, 0x00400000};
    for (const Ps2VecOp op : {Ps2VecOp::Add, Ps2VecOp::Subtract, Ps2VecOp::Multiply}) {
        const Arith arith = op == Ps2VecOp::Add ? Arith::Add : op == Ps2VecOp::Subtract ? Arith::Subtract : Arith::Multiply;
        std::vector<uint32_t> console;
        for (int k = 0; k < 4; ++k) console.push_back(expectedSlow(arith, x[k], y[k]));
        const uint32_t host[4] = {0x12345678, 0x12345678, 0x12345678, 0x12345678};
        EXPECT_EQ(lanesOf(ps2_vfinish(vectorOf(x), vectorOf(y), vectorOf(host), op)), console) << static_cast<int>(op);
    }
}

TEST(FloatVectors, MacroFlagsFollowTheMaskedLanes) {
    const uint32_t kDenormal = 0x00000001;
    struct Case {
        const char* name;
        uint32_t result[4];
        uint32_t mask;
        uint16_t oldStatus;
        uint32_t mac;
        uint16_t status;
    };
    const Case cases[] = {
        // x = 0 (zero), y = -1 (sign), z = 2, w = -0 (zero and sign).
        {"all lanes", {0x00000000, 0xBF800000, 0x40000000, 0x80000000}, 0xF, 0x0F3C, 0x59, 0x0FF3},
        {"sticky bits kept, U and O cleared", {0x00000000, 0xBF800000, 0x40000000, 0x80000000}, 0xF, 0xFFFF, 0x59, 0xFFF3},
        {"only y and z", {0x00000000, 0xBF800000, 0x40000000, 0x80000000}, 0x6, 0x0000, 0x40, 0x0082},
        {"only x", {0x00000000, 0xBF800000, 0x40000000, 0x80000000}, 0x8, 0x0000, 0x08, 0x0041},
        {"no lane", {0x00000000, 0xBF800000, 0x40000000, 0x80000000}, 0x0, 0x0FCF, 0x00, 0x0FC0},
        {"positive lanes clear Z and S", {0x3F800000, 0x40000000, 0x40400000, 0x40800000}, 0xF, 0x030F, 0x00, 0x0300},
        {"a kept denormal is not zero", {kDenormal, kDenormal | 0x80000000u, 0x00000000, 0x3F800000}, 0xF, 0x0000, 0x42, 0x00C3},
    };
    for (const Case& c : cases) {
        uint16_t status = c.oldStatus;
        uint32_t mac = 0xFFFFFFFFu;
        ps2_vu0_macro_flags(status, mac, vectorOf(c.result), c.mask);
        EXPECT_EQ(hex(mac), hex(c.mac)) << c.name;
        EXPECT_EQ(hex(status), hex(c.status)) << c.name;
    }
}

TEST(FloatVectors, CopyVu0ContextToStateLoadsMacroRegisters) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    for (int k = 0; k < 32; ++k)
        for (int lane = 0; lane < 4; ++lane) ctx.vf[k].u32[lane] = 0x40000000u + static_cast<uint32_t>(k * 4 + lane);
    const uint16_t vi[16] = {0x1234, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x8001, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(ctx.vi, vi, sizeof(vi));
    for (int lane = 0; lane < 4; ++lane) ctx.acc.u32[lane] = 0x3F000000u + static_cast<uint32_t>(lane);
    ctx.q = 1.5f;
    ctx.p = -2.5f;
    ctx.i = 3.25f;
    ctx.r[0] = floatOf(0xC2ABCDEFu);  // sign and exponent are not R's: only the mantissa survives
    ctx.r[1] = floatOf(0x3F811111u);
    ctx.vuMac = 0x1234u;
    ctx.vuClip = 0xABCDEFu;
    ctx.vuStatus = 0x0FC3u;
    ctx.vuPc = 0x1F8u;
    ctx.vuItop = 0x3FFu;

    const struct {
        uint32_t fbrst;
        uint8_t dBit, tBit;
    } switches[] = {{0x0, 0, 0}, {0x4, 1, 0}, {0x8, 0, 1}, {0xC0C, 1, 1}, {0x303, 0, 0}};
    for (const auto& s : switches) {
        ctx.fbrst = s.fbrst;
        VU1State state;
        std::memset(static_cast<void*>(&state), 0xA5, sizeof(state));
        copyVu0ContextToState(&ctx, state);

        EXPECT_EQ(state.dBitEnable, s.dBit) << "fbrst " << hex(s.fbrst);
        EXPECT_EQ(state.tBitEnable, s.tBit) << "fbrst " << hex(s.fbrst);
        // vf0 and vi0 are constants of the VU whatever the context holds.
        EXPECT_EQ(std::vector<uint32_t>(state.vf[0].u32, state.vf[0].u32 + 4), (std::vector<uint32_t>{0, 0, 0, 0x3F800000u}));
        for (int k = 1; k < 32; ++k)
            for (int lane = 0; lane < 4; ++lane) ASSERT_EQ(state.vf[k].u32[lane], ctx.vf[k].u32[lane]) << "vf" << k;
        const int32_t viExpected[16] = {0, 1, 0x7FFF, -0x8000, -1, -0x7FFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int k = 0; k < 16; ++k) EXPECT_EQ(state.vi[k], viExpected[k]) << "vi" << k;
        for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(state.acc.u32[lane], ctx.acc.u32[lane]);
        EXPECT_EQ(bitsOf(state.q), bitsOf(1.5f));
        EXPECT_EQ(bitsOf(state.p), bitsOf(-2.5f));
        EXPECT_EQ(bitsOf(state.i), bitsOf(3.25f));
        EXPECT_EQ(hex(state.r), hex(0x3FABCDEFu));
        EXPECT_EQ(state.mac, 0x1234u);
        EXPECT_EQ(state.clip, 0xABCDEFu);
        EXPECT_EQ(state.status, 0x0FC3u);
        EXPECT_EQ(state.pc, 0x1F8u);
        EXPECT_EQ(state.itop, 0x3FFu);
    }
}

// KIVO_VU_DENORMALS is read once before main, so each setting needs a process of its own: the test
// below runs in every process and checks the behaviour the environment asks for, and the one after it
// starts this program again with the variable set to each value.
TEST(FloatDenormalSwitch, BehaviourMatchesTheEnvironment) {
    const bool keep = keepDenormalsExpected();
    ASSERT_EQ(g_ps2KeepDenormals, keep);

    const uint32_t a[4] = {0x00000001, 0x3F800000, 0x00800000, 0x807FFFFF};
    const uint32_t b[4] = {0x3F800000, 0x00000001, 0x3F000000, 0x3F800000};
    const uint32_t result[4] = {0x00000001, 0x00000001, 0x00400000, 0x807FFFFF};  // a × b as the host has it
    const std::vector<uint32_t> expected = keep ? std::vector<uint32_t>{0x00000001, 0x00000001, 0x00400000, 0x807FFFFF}
                                                : std::vector<uint32_t>{0x00000000, 0x00000000, 0x00000000, 0x80000000};
    EXPECT_EQ(lanesOf(ps2_vfinish(vectorOf(a), vectorOf(b), vectorOf(result), Ps2VecOp::Multiply)), expected);

    // a / √b with a denormal b: the raw IEEE quotient when kept, the saturated value otherwise.
    std::vector<std::pair<uint32_t, uint32_t>> inputs;
    const std::vector<uint32_t> edges = edgePatterns();
    std::mt19937 rng(99u);
    for (uint32_t x : edges)
        for (uint32_t denormal : {0x00000001u, 0x00000004u, 0x00400000u, 0x807FFFFFu}) inputs.emplace_back(x, denormal);
    for (int k = 0; k < 5000; ++k) inputs.emplace_back(randomPattern(rng), (rng() & 0x807FFFFFu) | 1u);
    std::vector<uint32_t> rsqrtExpected;
    for (const auto& [x, denormal] : inputs)
        rsqrtExpected.push_back(keep ? expectedRsqrtKeepingDenormal(x, denormal) : (x | 0x7FFFFFFFu));
    for (const RoundingMode& mode : kModes)
        expectSame("ps2_frsqrt_slow", mode, inputs, rsqrtExpected, runUnder(mode, inputs.size(), [&](size_t i) {
                       return bitsOf(ps2_frsqrt_slow(floatOf(inputs[i].first), floatOf(inputs[i].second)));
                   }));
}

// Runs this test program with only the switch test selected and KIVO_VU_DENORMALS set to `value`;
// returns the exit status and the program's output.
std::pair<int, std::string> runSwitchTestWith(const std::string& value) {
    const child_process::Result child = child_process::runThisTestBinary(
        "FloatDenormalSwitch.BehaviourMatchesTheEnvironment", {"KIVO_VU_DENORMALS=" + value});
    return {child.exitCode, child.output};
}

TEST(FloatDenormalSwitch, ReadOnceFromTheEnvironmentInANewProcess) {
    // '1' as first character switches it on; anything else leaves it off.
    for (const char* value : {"1", "1yes", "0", "true", "", " 1"}) {
        const auto [exitCode, output] = runSwitchTestWith(value);
        EXPECT_EQ(exitCode, 0) << "KIVO_VU_DENORMALS=\"" << value << "\"\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "KIVO_VU_DENORMALS=\"" << value << "\"\n" << output;
    }
}

}  // namespace
