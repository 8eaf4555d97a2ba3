// A reference model of the console's roots, comparisons and conversion for the tests, written without the
// code under test and without host float arithmetic: values are exact integers times powers of two, every
// rounding is an explicit nearest-even step, so the model gives the same answer under any host rounding
// mode. (The arithmetic is checked against MPFR, float_mpfr.h.)
#pragma once

#include <algorithm>
#include <cstdint>

namespace float_oracle {

using u128 = unsigned __int128;

// sign × m × 2^e. With `inexact` the value lies strictly between m × 2^e and (m + 1) × 2^e; m then has
// far more bits than any rounding below keeps, so the rounding still decides right.
struct Exact {
    bool negative = false;
    u128 m = 0;
    int e = 0;
    bool inexact = false;
};

inline int bitLength(u128 m) {
    int n = 0;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

inline uint32_t exponentField(uint32_t p) { return (p >> 23) & 0xFFu; }
inline bool isSpecial(uint32_t p) { return exponentField(p) == 255u || (exponentField(p) == 0u && (p & 0x7FFFFFu) != 0u); }
inline bool exponentAtEdge(uint32_t p) { return exponentField(p) == 0u || exponentField(p) == 255u; }

// The IEEE value of a finite pattern (denormals included).
inline Exact ieeeValue(uint32_t p) {
    Exact x;
    x.negative = (p >> 31) != 0;
    const uint32_t e = exponentField(p);
    const uint32_t mantissa = p & 0x7FFFFFu;
    x.m = e == 0 ? mantissa : (mantissa | 0x800000u);
    x.e = e == 0 ? -149 : static_cast<int>(e) - 150;
    return x;
}

// The console's value: exponent 0 is a signed zero, exponent 255 an ordinary exponent (1.m × 2^128).
inline Exact consoleValue(uint32_t p) {
    Exact x;
    x.negative = (p >> 31) != 0;
    const uint32_t e = exponentField(p);
    if (e == 0) return x;
    x.m = (p & 0x7FFFFFu) | 0x800000u;
    x.e = static_cast<int>(e) - 150;
    return x;
}

// Nearest with ties to even, to `precision` significant bits, never to a quantum below 2^minExponent.
inline Exact roundExact(const Exact& x, int precision, int minExponent) {
    if (x.m == 0) return x;
    const int top = x.e + bitLength(x.m) - 1;
    const int quantum = std::max(top - precision + 1, minExponent);
    const int shift = quantum - x.e;
    if (shift <= 0) return x;  // already representable (inexact values always have bits to drop)
    Exact r;
    r.negative = x.negative;
    r.e = quantum;
    if (shift >= 128) return r;  // below half the quantum
    const u128 kept = x.m >> shift;
    const u128 rest = x.m & ((u128{1} << shift) - 1);
    const u128 half = u128{1} << (shift - 1);
    const bool up = rest > half || (rest == half && (x.inexact || (kept & 1)));
    r.m = kept + (up ? 1 : 0);
    return r;
}

inline Exact toDouble(const Exact& x) { return roundExact(x, 53, -1074); }

// -1, 0 or 1 as |x| is below, at or above 2^k.
inline int compareWithPowerOfTwo(const Exact& x, int k) {
    if (x.m == 0) return -1;
    const int top = x.e + bitLength(x.m) - 1;
    if (top != k) return top < k ? -1 : 1;
    return ((x.m & (x.m - 1)) == 0 && !x.inexact) ? 0 : 1;
}

// The single pattern of a value already rounded to single precision; 2^128 and above become infinity.
inline uint32_t encodeSingle(const Exact& r) {
    const uint32_t sign = r.negative ? 0x80000000u : 0u;
    if (r.m == 0) return sign;
    const int length = bitLength(r.m);
    const int top = r.e + length - 1;
    if (top >= 128) return sign | 0x7F800000u;
    if (top < -126) return sign | static_cast<uint32_t>(r.m << (r.e + 149));
    const u128 aligned = length <= 24 ? r.m << (24 - length) : r.m >> (length - 24);  // a carry can make 2^24
    const uint32_t mantissa = static_cast<uint32_t>(aligned) & 0x7FFFFFu;
    return sign | (static_cast<uint32_t>(top + 127) << 23) | mantissa;
}

// What the host's single-precision operation gives under nearest rounding.
inline uint32_t hostSingle(const Exact& x) { return encodeSingle(roundExact(x, 24, -149)); }

// The console's double-to-single rule, applied to the double nearest to the exact result.
inline uint32_t fromConsole(const Exact& exact) {
    const Exact d = toDouble(exact);
    const uint32_t sign = d.negative ? 0x80000000u : 0u;
    if (compareWithPowerOfTwo(d, 129) >= 0) return sign | 0x7FFFFFFFu;
    if (compareWithPowerOfTwo(d, -126) < 0) return sign;
    if (compareWithPowerOfTwo(d, 128) < 0) return encodeSingle(roundExact(d, 24, -149));
    Exact half = d;
    half.e -= 1;
    const Exact h = roundExact(half, 24, -149);
    if (compareWithPowerOfTwo(h, 128) >= 0) return sign | 0x7FFFFFFFu;
    return encodeSingle(h) + 0x800000u;
}

// x / y for y != 0 and x exact; at least 70 quotient bits, the remainder as the sticky mark.
inline Exact divide(const Exact& x, const Exact& y) {
    Exact r;
    r.negative = x.negative != y.negative;
    if (x.m == 0) return r;
    const int shift = 126 - bitLength(x.m);
    const u128 numerator = x.m << shift;
    r.m = numerator / y.m;
    r.inexact = numerator % y.m != 0;
    r.e = x.e - shift - y.e;
    return r;
}

inline u128 integerSqrt(u128 n, bool& exact) {
    u128 root = 0;
    u128 bit = u128{1} << 126;
    u128 rest = n;
    while (bit > rest) bit >>= 2;
    while (bit) {
        if (rest >= root + bit) {
            rest -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    exact = rest == 0;
    return root;
}

// √|x| with about 60 significant bits and a sticky mark.
inline Exact squareRoot(const Exact& x) {
    Exact r;
    if (x.m == 0) return r;
    int shift = 120 - bitLength(x.m);
    if (((x.e - shift) & 1) != 0) ++shift;
    bool exact = false;
    r.m = integerSqrt(x.m << shift, exact);
    r.inexact = !exact;
    r.e = (x.e - shift) / 2;
    return r;
}

// Sign of x - y: -1, 0, 1 (zeros of either sign are equal).
inline int compare(const Exact& x, const Exact& y) {
    const int sx = x.m == 0 ? 0 : (x.negative ? -1 : 1);
    const int sy = y.m == 0 ? 0 : (y.negative ? -1 : 1);
    if (sx != sy || sx == 0) return sx < sy ? -1 : (sx > sy ? 1 : 0);
    const int topX = x.e + bitLength(x.m) - 1;
    const int topY = y.e + bitLength(y.m) - 1;
    int magnitude = 0;
    if (topX != topY) {
        magnitude = topX < topY ? -1 : 1;
    } else {
        const int e = std::min(x.e, y.e);
        const u128 mx = x.m << (x.e - e);
        const u128 my = y.m << (y.e - e);
        magnitude = mx < my ? -1 : (mx > my ? 1 : 0);
    }
    return sx * magnitude;
}

}  // namespace float_oracle
