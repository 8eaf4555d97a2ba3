// The R5900's float rules for translated FPU and VU0 macro code. The console has no infinities and no
// NaNs, reads and writes denormals as zero, truncates every result toward zero and saturates on overflow.
// With the host rounding toward zero the two differ only where an operand or the result has exponent 0
// or 255, or where the host clamped an overflow to its largest finite value, so the fast paths below
// handle everything else inline and leave those to the slow paths.
//
// The fast paths are one host operation each and so take the rounding of the calling thread: the game
// thread runs with the SSE rounding field at round-toward-zero (the scheduler sets it when it starts),
// and any other thread that calls them opens a Ps2GuestRoundingScope first. The slow paths do not depend
// on the calling thread's rounding mode.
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

// Cold: the compiler then keeps the calls off the straight line of the inline fast paths, so that an
// ordinary operation runs through without a taken branch.
[[gnu::cold]] float ps2_fadd_slow(float a, float b);
[[gnu::cold]] float ps2_fsub_slow(float a, float b);
[[gnu::cold]] float ps2_fmul_slow(float a, float b);
[[gnu::cold]] float ps2_fdiv_slow(float a, float b);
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

// Sets the calling thread's SSE rounding field to round-toward-zero, the game thread's mode, and puts the
// caller's value back when it ends: for threads other than the game thread (tests, tools) that call the
// fast paths. Only the rounding field changes.
class Ps2GuestRoundingScope {
public:
    Ps2GuestRoundingScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x6000u); }
    ~Ps2GuestRoundingScope() { _mm_setcsr(saved_); }
    Ps2GuestRoundingScope(const Ps2GuestRoundingScope&) = delete;
    Ps2GuestRoundingScope& operator=(const Ps2GuestRoundingScope&) = delete;

private:
    unsigned int saved_;
};

// Puts the calling thread into round-to-nearest (SSE and x87, flush-to-zero and denormals-are-zero
// off) for host math whose result must not follow the guest's toward-zero mode; the caller's modes come
// back on destruction. Costs two control-register reads when nothing has to change.
class Ps2NearestRoundingScope {
public:
    Ps2NearestRoundingScope();
    ~Ps2NearestRoundingScope();
    Ps2NearestRoundingScope(const Ps2NearestRoundingScope&) = delete;
    Ps2NearestRoundingScope& operator=(const Ps2NearestRoundingScope&) = delete;

private:
    uint32_t savedCsr_;
    uint16_t savedX87_;
    bool restoreCsr_ = false;
    bool restoreX87_ = false;
};

namespace ps2_float_detail {

// True for exponent 0 or 255: the shift drops the sign, and adding one to the exponent field wraps 255
// to 0, so both land at or below 0x1FFFFFF.
inline bool exponentAtEdge(uint32_t pattern) { return (pattern << 1) + 0x1000000u <= 0x1FFFFFFu; }

// exponentAtEdge, and also the largest finite magnitude 0x7F7FFFFF: rounding toward zero, the host clamps
// an overflow there, where the console goes on into exponent 255. The extra 2 moves that magnitude
// (shifted, 0xFEFFFFFE) to 0, just below the exponent-255 patterns, still in one comparison.
inline bool resultNeedsConsole(uint32_t pattern) { return (pattern << 1) + 0x1000002u <= 0x2000000u; }

// The fast paths' one test, on the operands and the result at once in a vector register, so that the
// chain of dependent guest operations never leaves the vector unit. The host result is the console's
// unless the result has exponent 0 or 255 or is the largest finite magnitude (resultNeedsConsole), or an
// operand is a denormal: the console reads it as a zero, the host by its value, which in round-toward-
// zero moves a sum by one unit or leaves a product non-zero. Each lane's pattern, shifted left, is moved
// so that the bad ones land at or below one signed bound: for an operand, shifted patterns 2 to
// 0x2000002 (the denormals, and the tiny exponents 1 and 2, which the slow path handles as exactly);
// for the result, the range resultNeedsConsole tests.
inline bool needsConsole(float a, float b, float result) {
    const __m128i shifted = _mm_slli_epi32(_mm_castps_si128(_mm_setr_ps(a, b, result, result)), 1);
    const __m128i moved = _mm_add_epi32(shifted, _mm_setr_epi32(static_cast<int>(0x7FFFFFFEu), static_cast<int>(0x7FFFFFFEu),
                                                                 static_cast<int>(0x81000002u), static_cast<int>(0x81000002u)));
    const __m128i bad = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x82000001u)), moved);
    return _mm_movemask_ps(_mm_castsi128_ps(bad)) != 0;
}

}  // namespace ps2_float_detail

namespace ps2_float_detail {

// Makes the compiler treat a value as unknown, so that it cannot fold an operation on constants at build
// time, where it would round to nearest instead of with the thread's mode. It emits no instruction.
inline float opaque(float value) {
    asm("" : "+x"(value));
    return value;
}

}  // namespace ps2_float_detail

// The result stays in its vector register on the common path; the test works on copies of the operands
// and the result, off the chain of dependent guest operations.
inline float ps2_fadd(float a, float b) {
    const float r = ps2_float_detail::opaque(a) + b;
    if (ps2_float_detail::needsConsole(a, b, r)) [[unlikely]]
        return ps2_fadd_slow(a, b);
    return r;
}

inline float ps2_fsub(float a, float b) {
    const float r = ps2_float_detail::opaque(a) - b;
    if (ps2_float_detail::needsConsole(a, b, r)) [[unlikely]]
        return ps2_fsub_slow(a, b);
    return r;
}

inline float ps2_fmul(float a, float b) {
    const float r = ps2_float_detail::opaque(a) * b;
    if (ps2_float_detail::needsConsole(a, b, r)) [[unlikely]]
        return ps2_fmul_slow(a, b);
    return r;
}

// An operand with exponent 0 or 255 sends a division to the slow path whatever the host quotient is.
inline float ps2_fdiv(float a, float b) {
    using namespace ps2_float_detail;
    const float r = opaque(a) / b;
    if (exponentAtEdge(std::bit_cast<uint32_t>(a)) || exponentAtEdge(std::bit_cast<uint32_t>(b)) ||
        resultNeedsConsole(std::bit_cast<uint32_t>(r))) [[unlikely]]
        return ps2_fdiv_slow(a, b);
    return r;
}

// CVT.W.S: below 2^31 in magnitude (biased exponent up to 157) the host's truncating conversion, which
// ignores the rounding mode; everything larger saturates by sign.
inline int32_t ps2_fcvtw(float x) {
    if (((std::bit_cast<uint32_t>(x) >> 23) & 0xFFu) <= 157u) [[likely]]
        return static_cast<int32_t>(x);
    return ps2_fcvtw_slow(x);
}
