// The R5900's float rules for translated FPU and VU0 macro code. The console has no infinities and no
// NaNs, reads and writes denormals as zero and saturates on overflow; the host differs only on patterns
// with exponent 0 or 255, so the fast paths below handle everything else inline and leave those to the
// slow paths.
//
// The results are those of the host under round-to-nearest-even, whatever rounding mode the calling
// thread has set: the game thread runs with the SSE rounding field at round-toward-zero (what the R5900
// FPU does), so a bare host operation would truncate. Switching MXCSR per operation costs tens of cycles,
// and even reading it per call measured four times slower than the scheme used instead:
//  - the operation is done in double and rounded to single by an integer nearest-even step. A double
//    product of two singles is exact. A double sum is exact when the exponents are at most 28 apart;
//    further apart, the smaller operand lies far below a quarter ulp of the larger one, and however the
//    host rounded the double it cannot reach a single's rounding midpoint (midpoints are doubles and every
//    rounding mode is monotone), so the single result is the same.
//  - a double quotient or square root of singles is either exact or more than a double ulp away from
//    every single midpoint (at least about 2^-48 relative), so the same holds for it.
// Under nearest rounding this equals the host single operation (rounding 53 bits to 24 in two steps is
// harmless for these operations), so constant folding by the compiler agrees too. The price against a
// bare host operation is about half the throughput and some ten cycles more latency per dependent
// operation. Conversions to double assume denormals-are-zero is off, as the scheduler leaves it.
#pragma once

#include <bit>
#include <cstdint>
#include <emmintrin.h>

struct R5900Context;
struct VU1State;

// Four VU lanes as the host's packed single type: lane 0 is x, lane 3 is w, as in a VU0 register of the
// context. Translated code computes macro operations with packed SSE, so results arrive in this form.
using Ps2Float4 = __m128;

enum class Ps2VecOp : uint32_t { Add = 0, Subtract = 1, Multiply = 2 };

// Set once before main: KIVO_VU_DENORMALS beginning with '1' keeps denormal VU0 lanes and lets the
// reciprocal square root divide by a denormal.
extern bool g_ps2KeepDenormals;

float ps2_fadd_slow(float a, float b);
float ps2_fsub_slow(float a, float b);
float ps2_fmul_slow(float a, float b);
float ps2_fdiv_slow(float a, float b);
float ps2_fsqrt_slow(float x);
float ps2_frsqrt_slow(float a, float b);
int32_t ps2_fcvtw_slow(float x);
bool ps2_feq(float a, float b);
bool ps2_flt(float a, float b);
bool ps2_fle(float a, float b);
Ps2Float4 ps2_vslow(Ps2Float4 a, Ps2Float4 b, Ps2VecOp op);
Ps2Float4 ps2_vfinish(Ps2Float4 a, Ps2Float4 b, Ps2Float4 result, Ps2VecOp op);
void ps2_vu0_macro_flags(uint16_t& status, uint32_t& mac, Ps2Float4 result, uint32_t mask);
void copyVu0ContextToState(const R5900Context* ctx, VU1State& state);

namespace ps2_float_detail {

// True for exponent 0 or 255: the shift drops the sign, and adding one to the exponent field wraps 255
// to 0, so both land at or below 0x1FFFFFF.
inline bool exponentAtEdge(uint32_t pattern) { return (pattern << 1) + 0x1000000u <= 0x1FFFFFFu; }

// Rounds d to single precision, nearest with ties to even, in integer arithmetic so that MXCSR plays no
// part. Succeeds only when the result is a normal single (exponent 1..254). The rounding keeps 24 bits
// in d's own binade, so just below 2^-126 it can miss a value that IEEE subnormal rounding carries up to
// 2^-126; the fallbacks below redo the rounding in full before they hand over to the slow paths.
// The work stays in the vector register that holds d: moving to a general register and back would add
// six cycles to every dependent chain of guest float operations; only the range test leaves, and it is
// off that chain.
inline bool roundToNormalSingle(double d, float& out) {
    const __m128i bits = _mm_castpd_si128(_mm_set_sd(d));
    // Half a single ulp minus one, plus the lowest kept bit, so that ties go to even; the change of
    // exponent bias is folded into the same addition. Below 2^-127 it borrows into the sign bit, and the
    // exponent field that the test reads comes out far too large.
    const __m128i lowestKept = _mm_and_si128(_mm_srli_epi64(bits, 29), _mm_cvtsi32_si128(1));
    const __m128i rebiased = _mm_add_epi64(bits, _mm_set_epi64x(0, 0x0FFFFFFF - (int64_t{1023 - 127} << 52)));
    const __m128i single = _mm_srli_epi64(_mm_add_epi64(rebiased, lowestKept), 29);
    const __m128i sign = _mm_and_si128(_mm_srli_epi64(bits, 32), _mm_cvtsi32_si128(static_cast<int>(0x80000000u)));
    out = _mm_cvtss_f32(_mm_castsi128_ps(_mm_or_si128(single, sign)));
    const uint64_t exponent = (static_cast<uint64_t>(_mm_cvtsi128_si64(single)) >> 23) & 0x7FFu;
    return exponent - 1u < 254u;
}

// Out of line: the host result once more with complete IEEE rounding; a normal result is returned as it
// is (whatever the operands were), anything else goes to the slow path.
float addFallback(float a, float b);
float subtractFallback(float a, float b);
float multiplyFallback(float a, float b);
float divideFallback(float a, float b);

}  // namespace ps2_float_detail

inline float ps2_fadd(float a, float b) {
    float r;
    if (ps2_float_detail::roundToNormalSingle(static_cast<double>(a) + static_cast<double>(b), r)) [[likely]]
        return r;
    return ps2_float_detail::addFallback(a, b);
}

inline float ps2_fsub(float a, float b) {
    float r;
    if (ps2_float_detail::roundToNormalSingle(static_cast<double>(a) - static_cast<double>(b), r)) [[likely]]
        return r;
    return ps2_float_detail::subtractFallback(a, b);
}

inline float ps2_fmul(float a, float b) {
    float r;
    if (ps2_float_detail::roundToNormalSingle(static_cast<double>(a) * static_cast<double>(b), r)) [[likely]]
        return r;
    return ps2_float_detail::multiplyFallback(a, b);
}

inline float ps2_fdiv(float a, float b) {
    using namespace ps2_float_detail;
    float r;
    if (!exponentAtEdge(std::bit_cast<uint32_t>(a)) && !exponentAtEdge(std::bit_cast<uint32_t>(b)) &&
        roundToNormalSingle(static_cast<double>(a) / static_cast<double>(b), r)) [[likely]]
        return r;
    return divideFallback(a, b);
}

// CVT.W.S: below 2^31 in magnitude (biased exponent up to 157) the host's truncating conversion, which
// ignores the rounding mode; everything larger saturates by sign.
inline int32_t ps2_fcvtw(float x) {
    if (((std::bit_cast<uint32_t>(x) >> 23) & 0xFFu) <= 157u) [[likely]]
        return static_cast<int32_t>(x);
    return ps2_fcvtw_slow(x);
}
