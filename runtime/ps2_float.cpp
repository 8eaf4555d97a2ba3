#include "runtime/ps2_float.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <emmintrin.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_translated.h"
#include "vu/vu_state.h"

bool g_ps2KeepDenormals = kivo::env::flagOn("KIVO_VU_DENORMALS");

namespace {

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
float floatOf(uint32_t pattern) { return std::bit_cast<float>(pattern); }
uint32_t exponentOf(uint32_t pattern) { return (pattern >> 23) & 0xFFu; }

// The patterns on which the host and the console disagree: denormals (but not the two zeros) and
// everything with exponent 255.
bool isSpecial(uint32_t pattern) {
    const uint32_t e = exponentOf(pattern);
    return e == 255u || (e == 0u && (pattern & 0x7FFFFFu) != 0u);
}

// The console reads exponent 0 as a signed zero and exponent 255 as an ordinary exponent, 1.m × 2^128.
double toConsoleDouble(uint32_t pattern) {
    const uint32_t e = exponentOf(pattern);
    if (e == 0u) return (pattern & 0x80000000u) ? -0.0 : 0.0;
    if (e == 255u) return static_cast<double>(floatOf(pattern - 0x800000u)) * 2.0;
    return static_cast<double>(floatOf(pattern));
}

// IEEE single rounding of a double, nearest with ties to even, subnormal results and overflow to
// infinity included, done on the bits so that the thread's MXCSR (rounding, flush-to-zero) has no say.
uint32_t roundToSingle(double d) {
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const uint32_t sign = static_cast<uint32_t>(bits >> 32) & 0x80000000u;
    const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
    const int exponent = static_cast<int>(magnitude >> 52);
    const uint64_t fraction = magnitude & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7FF) return sign | 0x7F800000u | (fraction ? 0x400000u | static_cast<uint32_t>(fraction >> 29) : 0u);
    if (exponent == 0) return sign;  // double denormals lie far below the smallest single
    if (exponent > 1023 + 127) return sign | 0x7F800000u;

    // 24 kept bits down to 2^-126; below that the quantum stays 2^-149 and fewer bits are kept.
    constexpr int kSmallestNormal = 1023 - 126;
    const int shift = 29 + (exponent < kSmallestNormal ? kSmallestNormal - exponent : 0);
    if (shift > 53) return sign;  // less than half the smallest denormal
    const uint64_t significand = fraction | (uint64_t{1} << 52);
    const uint64_t half = uint64_t{1} << (shift - 1);
    const uint64_t rest = significand & ((half << 1) - 1);
    uint64_t kept = significand >> shift;
    if (rest > half || (rest == half && (kept & 1u))) ++kept;
    // kept carries the implicit bit at bit 23 for normal results, so the exponent field is one short of
    // the biased exponent; a rounding carry out of the significand moves the exponent up, up to 255.
    const uint32_t field = exponent < kSmallestNormal ? 0u : static_cast<uint32_t>(exponent - kSmallestNormal);
    return sign | ((field << 23) + static_cast<uint32_t>(kept));
}

// The console's overflow saturates and its underflow flushes. Between 2^128 and 2^129 the result carries
// exponent 255, which the console reads as an ordinary exponent.
uint32_t fromConsoleDouble(double d) {
    const uint32_t sign = static_cast<uint32_t>(std::bit_cast<uint64_t>(d) >> 32) & 0x80000000u;
    const double a = std::fabs(d);
    if (a >= 0x1p129) return sign | 0x7FFFFFFFu;
    if (a < 0x1p-126) return sign;
    if (a < 0x1p128) return roundToSingle(d);
    const uint32_t half = roundToSingle(d * 0.5);
    if (exponentOf(half) != 255u) return half + 0x800000u;
    return sign | 0x7FFFFFFFu;
}

// A console value as an integer: (-1)^sign × significand × 2^exponent, the significand 0 for both zeros
// and otherwise 24 bits with bit 23 set (exponent 255 is an ordinary exponent).
struct ConsoleValue {
    uint32_t sign;
    uint64_t significand;
    int exponent;
};

ConsoleValue consoleValueOf(uint32_t pattern) {
    const uint32_t e = exponentOf(pattern);
    if (e == 0u) return {pattern & 0x80000000u, 0u, 0};
    return {pattern & 0x80000000u, (pattern & 0x7FFFFFu) | 0x800000u, static_cast<int>(e) - 150};
}

// The console's result for significand × 2^exponent (significand not 0): the top 24 bits, the rest cut
// off (toward zero); 2^129 and more saturate to the largest magnitude, below 2^-126 is a signed zero.
uint32_t truncateToConsole(uint32_t sign, uint64_t significand, int exponent) {
    const int length = 64 - std::countl_zero(significand);
    if (length > 24) {
        significand >>= length - 24;
        exponent += length - 24;
    } else {
        significand <<= 24 - length;
        exponent -= 24 - length;
    }
    // Bit 23 of the significand is worth 2^(exponent + 23), so the biased exponent is exponent + 150.
    const int biased = exponent + 150;
    if (biased > 255) return sign | 0x7FFFFFFFu;
    if (biased < 1) return sign;
    return sign | (static_cast<uint32_t>(biased) << 23) | (static_cast<uint32_t>(significand) & 0x7FFFFFu);
}

// An exact sum of two console values is +0 unless both are -0, as IEEE has it when rounding toward zero.
uint32_t consoleSum(uint32_t ua, uint32_t ub) {
    ConsoleValue x = consoleValueOf(ua);
    ConsoleValue y = consoleValueOf(ub);
    if (x.significand == 0u && y.significand == 0u) return x.sign & y.sign;
    if (x.significand == 0u) return ub;
    if (y.significand == 0u) return ua;
    // Both significands are normalised, so the larger exponent belongs to the larger magnitude (or to an
    // equal binade).
    if (x.exponent < y.exponent) std::swap(x, y);
    const int apart = x.exponent - y.exponent;
    uint64_t large, small;
    int exponent;
    if (apart <= 38) {
        // At most 62 bits, so the sum cannot overflow.
        large = x.significand << apart;
        small = y.significand;
        exponent = y.exponent;
    } else {
        // y lies below 2^-14 of x's last bit; any amount that small changes the truncated result in the
        // same way, so one unit 38 bits below x's last bit stands for it.
        large = x.significand << 38;
        small = 1u;
        exponent = x.exponent - 38;
    }
    if (x.sign == y.sign) return truncateToConsole(x.sign, large + small, exponent);
    if (large == small) return 0u;
    if (large > small) return truncateToConsole(x.sign, large - small, exponent);
    return truncateToConsole(y.sign, small - large, exponent);
}

uint32_t consoleProduct(uint32_t ua, uint32_t ub) {
    const ConsoleValue x = consoleValueOf(ua);
    const ConsoleValue y = consoleValueOf(ub);
    const uint32_t sign = x.sign ^ y.sign;
    if (x.significand == 0u || y.significand == 0u) return sign;
    return truncateToConsole(sign, x.significand * y.significand, x.exponent + y.exponent);
}

// For a divisor that is not zero. The integer quotient keeps at least 40 bits and the truncation drops
// everything below the top 24, so the remainder never matters.
uint32_t consoleQuotient(uint32_t ua, uint32_t ub) {
    const ConsoleValue x = consoleValueOf(ua);
    const ConsoleValue y = consoleValueOf(ub);
    const uint32_t sign = x.sign ^ y.sign;
    if (x.significand == 0u) return sign;
    return truncateToConsole(sign, (x.significand << 40) / y.significand, x.exponent - 40 - y.exponent);
}


// Keeps the compiler from moving a float computation across the MXCSR writes around it.
template <typename T>
void fenceValue(T& value) {
    asm volatile("" : "+x"(value));
}

int lanesToFlags(int laneMask) {
    // movemask gives x in bit 0; the VU flags put x in bit 3.
    return ((laneMask & 1) << 3) | ((laneMask & 2) << 1) | ((laneMask & 4) >> 1) | ((laneMask & 8) >> 3);
}

}  // namespace

// The exact console result; for ordinary operands and results this is what the host gives when rounding
// toward zero.
float ps2_fadd_slow(float a, float b) { return floatOf(consoleSum(bitsOf(a), bitsOf(b))); }
float ps2_fsub_slow(float a, float b) { return floatOf(consoleSum(bitsOf(a), bitsOf(b) ^ 0x80000000u)); }
float ps2_fmul_slow(float a, float b) { return floatOf(consoleProduct(bitsOf(a), bitsOf(b))); }

float ps2_fdiv_slow(float a, float b) {
    const uint32_t ua = bitsOf(a);
    const uint32_t ub = bitsOf(b);
    // Dividing by zero or a denormal gives the largest magnitude with the quotient's sign, 0/0 included.
    if (exponentOf(ub) == 0u) return floatOf((ua ^ ub) | 0x7FFFFFFFu);
    return floatOf(consoleQuotient(ua, ub));
}

// The roots keep the nearest rounding of their double results. A double square root or quotient of 24-bit
// values is either exact or more than a double ulp away from every single midpoint, so however the thread
// rounds the double, the single comes out the same.
float ps2_fsqrt_slow(float x) {
    const uint32_t ux = bitsOf(x);
    if (exponentOf(ux) == 0u) return 0.0f;
    // The console takes the root of the magnitude: negative operands are not an error.
    const double root = std::sqrt(std::fabs(toConsoleDouble(ux)));
    return floatOf(fromConsoleDouble(root) & 0x7FFFFFFFu);
}

float ps2_frsqrt_slow(float a, float b) {
    const uint32_t ua = bitsOf(a);
    const uint32_t ub = bitsOf(b);
    if (exponentOf(ub) == 0u) {
        if (g_ps2KeepDenormals && (ub & 0x7FFFFFFFu) != 0u) {
            Ps2NearestRoundingScope nearest;
            fenceValue(a);
            fenceValue(b);
            float result = static_cast<float>(static_cast<double>(a) / std::sqrt(std::fabs(static_cast<double>(b))));
            fenceValue(result);
            return result;
        }
        return floatOf(ua | 0x7FFFFFFFu);
    }
    // The root of any console value lies well inside the single range.
    const float q = floatOf(roundToSingle(std::sqrt(std::fabs(toConsoleDouble(ub)))));
    return floatOf(fromConsoleDouble(toConsoleDouble(ua) / static_cast<double>(q)));
}

int32_t ps2_fcvtw_slow(float x) { return (bitsOf(x) & 0x80000000u) ? INT32_MIN : INT32_MAX; }

// Comparisons never round, so the thread's rounding mode does not matter here. Special operands compare
// by their console values: denormals equal zero, exponent-255 patterns sit above every normal number.
bool ps2_feq(float a, float b) {
    const uint32_t ua = bitsOf(a);
    const uint32_t ub = bitsOf(b);
    if (!isSpecial(ua) && !isSpecial(ub)) return a == b;
    return toConsoleDouble(ua) == toConsoleDouble(ub);
}

bool ps2_flt(float a, float b) {
    const uint32_t ua = bitsOf(a);
    const uint32_t ub = bitsOf(b);
    if (!isSpecial(ua) && !isSpecial(ub)) return a < b;
    return toConsoleDouble(ua) < toConsoleDouble(ub);
}

bool ps2_fle(float a, float b) {
    const uint32_t ua = bitsOf(a);
    const uint32_t ub = bitsOf(b);
    if (!isSpecial(ua) && !isSpecial(ub)) return a <= b;
    return toConsoleDouble(ua) <= toConsoleDouble(ub);
}

Ps2Float4 ps2_vslow(Ps2Float4 a, Ps2Float4 b, Ps2VecOp op) {
    alignas(16) float la[4];
    alignas(16) float lb[4];
    alignas(16) float lr[4];
    _mm_store_ps(la, a);
    _mm_store_ps(lb, b);
    for (int lane = 0; lane < 4; ++lane) {
        switch (op) {
            case Ps2VecOp::Add: lr[lane] = ps2_fadd_slow(la[lane], lb[lane]); break;
            case Ps2VecOp::Subtract: lr[lane] = ps2_fsub_slow(la[lane], lb[lane]); break;
            default: lr[lane] = ps2_fmul_slow(la[lane], lb[lane]); break;
        }
    }
    return _mm_load_ps(lr);
}

Ps2Float4 ps2_vfinish(Ps2Float4 a, Ps2Float4 b, Ps2Float4 result, Ps2VecOp op) {
    const __m128i bits = _mm_castps_si128(result);
    const __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7F800000));
    // An exponent-255 lane is a host infinity or NaN: the console's value needs every lane redone.
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7F800000)))) != 0)
        return ps2_vslow(a, b, op);
    if (g_ps2KeepDenormals) return result;
    // A denormal operand lane is a zero to the console but a value to the host, whose lane is then off by
    // a unit or not a zero: every lane is redone, as for exponent 255.
    auto denormalLanes = [](Ps2Float4 v) {
        const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7FFFFFFF));
        // Magnitudes 1 to 0x7FFFFF: below 0x800000 and above 0.
        return _mm_and_si128(_mm_cmpgt_epi32(_mm_set1_epi32(0x800000), magnitude),
                             _mm_cmpgt_epi32(magnitude, _mm_setzero_si128()));
    };
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(denormalLanes(a), denormalLanes(b)))) != 0)
        return ps2_vslow(a, b, op);
    const __m128i tiny = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i flushed = _mm_andnot_si128(_mm_andnot_si128(_mm_set1_epi32(static_cast<int>(0x80000000u)), tiny), bits);
    return _mm_castsi128_ps(flushed);
}

void ps2_vu0_macro_flags(uint16_t& status, uint32_t& mac, Ps2Float4 result, uint32_t mask) {
    const __m128i bits = _mm_castps_si128(result);
    // Zero by pattern, not by a float compare, so that denormals-are-zero cannot turn a kept denormal
    // lane into a zero.
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    const int zeroLanes = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(magnitude, _mm_setzero_si128())));
    const int signLanes = _mm_movemask_ps(result);
    const uint32_t zero = static_cast<uint32_t>(lanesToFlags(zeroLanes)) & mask;
    const uint32_t sign = static_cast<uint32_t>(lanesToFlags(signLanes)) & mask;
    mac = (sign << 4) | zero;
    // Z with its sticky ZS, S with its sticky SS; U and O are cleared, the other sticky bits stay.
    status = static_cast<uint16_t>((status & 0xFFF0u) | (zero ? 0x41u : 0u) | (sign ? 0x82u : 0u));
}

void copyVu0ContextToState(const R5900Context* ctx, VU1State& state) {
    static_assert(std::is_trivially_copyable_v<VU1State>, "the VU state is cleared and copied as plain bytes");
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    static_assert(sizeof(state.vf) == sizeof(ctx->vf));
    std::memcpy(state.vf, ctx->vf, sizeof(state.vf));
    for (int k = 0; k < 16; ++k) state.vi[k] = static_cast<int16_t>(ctx->vi[k]);
    std::memcpy(&state.acc, &ctx->acc, sizeof(state.acc));
    state.q = ctx->q;
    state.p = ctx->p;
    state.i = ctx->i;
    // Only the mantissa is random; the exponent of 1.0 keeps R in [1.0, 2.0).
    state.r = (bitsOf(ctx->r[0]) & 0x7FFFFFu) | 0x3F800000u;
    state.mac = ctx->vuMac;
    state.clip = ctx->vuClip;
    state.status = ctx->vuStatus;
    state.pc = ctx->vuPc;
    state.itop = ctx->vuItop;
    state.dBitEnable = static_cast<uint8_t>((ctx->fbrst >> 2) & 1u);  // DE0
    state.tBitEnable = static_cast<uint8_t>((ctx->fbrst >> 3) & 1u);  // TE0
    state.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    state.vi[0] = 0;
}

// MXCSR: rounding field 0x6000, flush-to-zero 0x8000, denormals-are-zero 0x0040. x87: rounding 0x0C00.
Ps2NearestRoundingScope::Ps2NearestRoundingScope() : savedCsr_(_mm_getcsr()) {
    if ((savedCsr_ & 0xE040u) != 0) {
        _mm_setcsr(savedCsr_ & ~0xE040u);
        asm volatile("" : : : "memory");
        restoreCsr_ = true;
    }
    asm volatile("fnstcw %0" : "=m"(savedX87_) : : "memory");
    if ((savedX87_ & 0x0C00u) != 0) {
        const uint16_t nearest = static_cast<uint16_t>(savedX87_ & ~0x0C00u);
        asm volatile("fldcw %0" : : "m"(nearest) : "memory");
        restoreX87_ = true;
    }
}

Ps2NearestRoundingScope::~Ps2NearestRoundingScope() {
    if (restoreX87_) asm volatile("fldcw %0" : : "m"(savedX87_) : "memory");
    if (restoreCsr_) _mm_setcsr(savedCsr_);
}
