/*
 * Computes FMAC lanes, division results and elementary functions in single precision, and derives
 * the lane flags. fmacLaneRules reads the flags off the rounded result when its exponent is well
 * inside the float range; near the limits it recomputes in extended precision and lets normExact
 * classify the value. The other functions use plain float steps whose order and separate rounding
 * decide the last bit. There is no shared state, so a result depends only on the operands and the
 * rounding mode in force.
 */
#include "vu/vu_float.h"

#include <cmath>

namespace vu1jit {
namespace {

// The largest and the smallest normal float magnitudes, held as long double so that normExact
// compares before anything is rounded to float.
constexpr long double kFltMax = 3.40282346638528859811704183484516925e+38L;
constexpr long double kFltMin = 1.17549435082228750796873653722224568e-38L;

bool wLaneZero(Fmac op, unsigned lane) { return lane == 3 && (op == Fmac::Opmula || op == Fmac::Opmsub); }

// The biased exponent: 127 for 1.0f, 0 for zeros and denormals, 255 for infinities and NaN.
unsigned exponentOf(float v) { return (bitsOf(v) >> 23) & 0xFFu; }

// Horner steps, each multiply and add rounded on its own.
float horner(const uint32_t* coefficients, int count, float u) {
    // Starts at the highest power, so count must be at least 1 and the tables list the lowest
    // power first.
    float h = floatOf(coefficients[count - 1]);
    for (int j = count - 2; j >= 0; --j) {
        const float product = h * u;
        h = product + floatOf(coefficients[j]);
    }
    return h;
}

constexpr uint32_t kSin[] = {0x3F800000u, 0xBE2AAAA4u, 0x3C08873Eu, 0xB94FB21Fu, 0x362E9C14u};
constexpr uint32_t kAtan[] = {0x3F7FFFF5u, 0xBEAAA61Cu, 0x3E4C40A6u, 0xBE05FE6Du,
                              0x3DC577DFu, 0xBD6501C4u, 0x3CB31652u, 0xBB84D7E7u};
constexpr uint32_t kExp[] = {0x3E7FFFA8u, 0x3D0007F4u, 0x3B29D3FFu, 0x3933E553u, 0x36B63510u, 0x353961ACu};
constexpr uint32_t kQuarterPi = 0x3F490FDBu;

// An argument of 0 yields kQuarterPi itself, so this is not the plain arctangent of v.
float atanPoly(float v) {
    const float u = v * v;
    const float h = horner(kAtan, 8, u);
    const float product = h * v;
    return product + floatOf(kQuarterPi);
}

float sumOfSquares(float x, float y, float z) {
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = xx + yy;
    return xy + zz;
}

// Callers rule out zero first. norm flushes a denormal quotient: 1 / FLT_MAX is about 2.9e-39 and
// becomes 0.
float reciprocal(float v) { return norm(1.0f / v); }

}  // namespace

float fmacLane(Fmac op, float a, float b, float c, unsigned lane) {
    switch (op) {
        case Fmac::Add: return a + b;
        case Fmac::Sub: return a - b;
        case Fmac::Mul: return a * b;
        case Fmac::Madd: {
            const float t = a * b;
            return c + t;
        }
        case Fmac::Msub: {
            const float t = a * b;
            return c - t;
        }
        case Fmac::Opmula: return lane == 3 ? 0.0f : a * b;
        case Fmac::Opmsub: {
            if (lane == 3) return 0.0f;
            const float t = a * b;
            return c - t;
        }
    }
    return 0.0f;
}

// Leaves out untouched when x is in range, so the caller must already have stored the rounded
// result there.
uint8_t normExact(float& out, long double x) {
    // signbit, unlike a comparison with zero, also sees the sign of -0.0.
    const uint8_t sign = std::signbit(x) ? kFlagS : 0;
    if (x == 0.0L) {
        out = floatOf(sign ? 0x80000000u : 0u);
        return kFlagZ | sign;
    }
    const long double magnitude = std::fabs(x);
    // Only the unrounded value shows this: under truncation FLT_MAX + FLT_MAX is FLT_MAX again as
    // a float.
    if (magnitude > kFltMax) {
        out = floatOf((sign ? 0x80000000u : 0u) | kFltMaxBits);
        return kFlagO | sign;
    }
    if (magnitude < kFltMin) {
        out = floatOf(sign ? 0x80000000u : 0u);
        return kFlagZ | kFlagU | sign;
    }
    return sign;
}

// Two 24-bit significands multiply to at most 48 bits, which the 64-bit significand of the x86
// long double holds exactly.
uint8_t exactFmacLane(Fmac op, float a, float b, float c, unsigned lane, float& out) {
    const long double la = a, lb = b, lc = c;
    long double x = 0.0L;
    switch (op) {
        case Fmac::Add: x = la + lb; break;
        case Fmac::Sub: x = la - lb; break;
        case Fmac::Mul:
        case Fmac::Opmula: x = wLaneZero(op, lane) ? 0.0L : la * lb; break;
        case Fmac::Madd: x = lc + la * lb; break;
        case Fmac::Msub:
        case Fmac::Opmsub: x = wLaneZero(op, lane) ? 0.0L : lc - la * lb; break;
    }
    return normExact(out, x);
}

uint8_t exactProductFlags(float a, float b) {
    // Only the flags matter here; normExact may overwrite scratch, which is then dropped.
    float scratch = a * b;
    return normExact(scratch, static_cast<long double>(a) * static_cast<long double>(b));
}

LaneResult fmacLaneRules(Fmac op, float a, float b, float c, unsigned lane) {
    LaneResult result{fmacLane(op, a, b, c, lane), 0, 0};
    const unsigned e = exponentOf(result.value);
    const bool negative = (bitsOf(result.value) & 0x80000000u) != 0;
    const bool zeroFactor = (bitsOf(a) & 0x7FFFFFFFu) == 0 || (bitsOf(b) & 0x7FFFFFFFu) == 0;
    // Exponent 254 may hide a truncated overflow and exponent 1 lies next to underflow, so both
    // leave this short path.
    if (e >= 2 && e <= 253) {
        result.flags = negative ? kFlagS : 0;
    } else if (exactZero(op, a, b, result.value, lane)) {
        result.flags = kFlagZ | (negative ? kFlagS : 0);
    } else {
        // May also replace result.value with a signed zero or the clamped maximum.
        result.flags = exactFmacLane(op, a, b, c, lane, result.value);
    }
    if (accumulates(op)) {
        const float p = a * b;
        const unsigned pe = exponentOf(p);
        const bool pNegative = (bitsOf(p) & 0x80000000u) != 0;
        if (pe >= 2 && pe <= 253) {
            result.productFlags = pNegative ? kFlagS : 0;
        } else if (zeroFactor) {
            result.productFlags = kFlagZ | (pNegative ? kFlagS : 0);
        } else {
            result.productFlags = exactProductFlags(a, b);
        }
    }
    return result;
}

QResult fdivDiv(float s, float t) {
    if ((bitsOf(t) & 0x7FFFFFFFu) == 0) {
        // The sign follows both operands: 1.0 / -0.0 gives the negative maximum with status 0x20,
        // while 0 / 0 gives 0x10.
        const uint32_t sign = (bitsOf(s) ^ bitsOf(t)) & 0x80000000u;
        return {floatOf(sign | kFltMaxBits), (bitsOf(s) & 0x7FFFFFFFu) == 0 ? 0x10u : 0x20u};
    }
    return {norm(s / t), 0};
}

QResult fdivSqrt(float t) {
    // The root is taken of the magnitude: -4.0 gives 2.0 with status 0x10, while -0.0 gives 0 with
    // status 0.
    const float root = std::sqrt(floatOf(bitsOf(t) & 0x7FFFFFFFu));
    return {norm(root), (bitsOf(t) & 0x80000000u) && (bitsOf(t) & 0x7FFFFFFFu) ? 0x10u : 0u};
}

QResult fdivRsqrt(float s, float t) {
    const float root = std::sqrt(floatOf(bitsOf(t) & 0x7FFFFFFFu));
    if ((bitsOf(root) & 0x7FFFFFFFu) == 0) {
        // Unlike fdivDiv, the sign comes from s alone.
        return {floatOf((bitsOf(s) & 0x80000000u) | kFltMaxBits), (bitsOf(s) & 0x7FFFFFFFu) == 0 ? 0x10u : 0x20u};
    }
    return {norm(s / root), (bitsOf(t) & 0x80000000u) && (bitsOf(t) & 0x7FFFFFFFu) ? 0x10u : 0u};
}

float efuEsadd(float x, float y, float z) { return norm(sumOfSquares(x, y, z)); }

float efuErsadd(float x, float y, float z) {
    const float q = sumOfSquares(x, y, z);
    // A zero sum is returned as it is; dividing by it would end at the largest finite value.
    return q == 0.0f ? q : reciprocal(q);
}

float efuEleng(float x, float y, float z) { return norm(std::sqrt(sumOfSquares(x, y, z))); }

float efuErleng(float x, float y, float z) {
    const float r = std::sqrt(sumOfSquares(x, y, z));
    return r == 0.0f ? r : reciprocal(r);
}

float efuEsum(float x, float y, float z, float w) {
    // Adding to +0.0f turns an x of -0.0 into +0.0, and the left-to-right order fixes the
    // rounding.
    float sum = 0.0f + x;
    sum = sum + y;
    sum = sum + z;
    sum = sum + w;
    return norm(sum);
}

float efuErcpr(float s) { return s == 0.0f ? s : reciprocal(s); }

float efuEsqrt(float s) { return s < 0.0f ? s : norm(std::sqrt(s)); }

float efuErsqrt(float s) {
    if (s < 0.0f) return s;
    const float r = std::sqrt(s);
    return r == 0.0f ? r : reciprocal(r);
}

float efuEsin(float s) {
    const float u = s * s;
    const float h = horner(kSin, 5, u);
    return norm(h * s);
}

float efuEatan(float s) { return norm(atanPoly(s)); }

float efuEatanRatio(float x, float v) {
    if (x == 0.0f) return 0.0f;
    return norm(atanPoly(v / x));
}

// Evaluates a polynomial with constant term 1, raises it to the fourth power by squaring twice and
// inverts it. For s = 0 each step stays at 1, so the result is 1.0.
float efuEexp(float s) {
    float h = floatOf(kExp[5]);
    for (int j = 4; j >= 0; --j) {
        const float product = h * s;
        h = product + floatOf(kExp[j]);
    }
    const float last = h * s;
    h = last + 1.0f;
    h = h * h;
    h = h * h;
    if (h == 0.0f) return floatOf(kFltMaxBits);
    return reciprocal(h);
}

uint32_t fdivEfuLatency(uint32_t code) {
    switch (code) {
        case 0x38: case 0x39: return 7;
        case 0x3A: return 13;
        case 0x70: return 11;
        case 0x71: case 0x72: case 0x77: return 18;
        case 0x73: return 24;
        case 0x74: case 0x75: case 0x7C: return 54;
        case 0x76: case 0x78: case 0x7A: return 12;
        case 0x79: return 29;
        case 0x7D: return 44;
        default: return 0;
    }
}

}  // namespace vu1jit
