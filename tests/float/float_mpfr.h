// The console's arithmetic worked out with MPFR, an outside reference: the operands' exact values go in,
// MPFR rounds the exact result toward zero to 24 bits with an exponent range far wider than a single's,
// and only the console's saturation and flush are applied here. Also the host's single result under
// round-toward-zero, from the operands' IEEE values, for the fast paths.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <mpfr.h>

namespace float_mpfr {

enum class Op { Add, Subtract, Multiply, Divide };

inline uint32_t exponentField(uint32_t p) { return (p >> 23) & 0xFFu; }

// A value of at most 24 significant bits, kept in MPFR without rounding.
class Value {
public:
    Value() { mpfr_init2(v_, 24); }
    ~Value() { mpfr_clear(v_); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    mpfr_ptr get() { return v_; }

private:
    mpfr_t v_;
};

// The console reads exponent 0 as a signed zero and exponent 255 as an ordinary exponent.
inline void setConsole(Value& x, uint32_t p) {
    const bool negative = (p >> 31) != 0;
    const uint32_t e = exponentField(p);
    if (e == 0) {
        mpfr_set_zero(x.get(), negative ? -1 : 1);
        return;
    }
    mpfr_set_ui_2exp(x.get(), (p & 0x7FFFFFu) | 0x800000u, static_cast<long>(e) - 150, MPFR_RNDN);
    if (negative) mpfr_neg(x.get(), x.get(), MPFR_RNDN);
}

// The IEEE value of a finite pattern, denormals included.
inline void setIeee(Value& x, uint32_t p) {
    const bool negative = (p >> 31) != 0;
    if (exponentField(p) != 0) return setConsole(x, p);
    if ((p & 0x7FFFFFu) == 0) {
        mpfr_set_zero(x.get(), negative ? -1 : 1);
        return;
    }
    mpfr_set_ui_2exp(x.get(), p & 0x7FFFFFu, -149, MPFR_RNDN);
    if (negative) mpfr_neg(x.get(), x.get(), MPFR_RNDN);
}

// result = x op y, rounded toward zero to 24 bits; MPFR's default exponent range never overflows here.
inline void apply(Op op, Value& result, Value& x, Value& y) {
    switch (op) {
        case Op::Add: mpfr_add(result.get(), x.get(), y.get(), MPFR_RNDZ); break;
        case Op::Subtract: mpfr_sub(result.get(), x.get(), y.get(), MPFR_RNDZ); break;
        case Op::Multiply: mpfr_mul(result.get(), x.get(), y.get(), MPFR_RNDZ); break;
        case Op::Divide: mpfr_div(result.get(), x.get(), y.get(), MPFR_RNDZ); break;
    }
}

// The single pattern of a 24-bit value from 2^-126 up to (not including) 2^129, reading the pattern with
// exponent 255 as 2^128 times 1.m.
inline uint32_t encode(Value& r) {
    const uint32_t sign = mpfr_signbit(r.get()) ? 0x80000000u : 0u;
    if (mpfr_zero_p(r.get())) return sign;
    long exponent = 0;
    const double mantissa = mpfr_get_d_2exp(&exponent, r.get(), MPFR_RNDN);  // |mantissa| in [0.5, 1)
    const uint32_t fraction = static_cast<uint32_t>(std::ldexp(std::fabs(mantissa), 24)) & 0x7FFFFFu;
    return sign | (static_cast<uint32_t>(exponent + 126) << 23) | fraction;
}

// |r| >= 2^k for a non-zero r: MPFR's exponent puts the significand in [0.5, 1).
inline bool atLeastPowerOfTwo(Value& r, long k) { return mpfr_get_exp(r.get()) > k; }

// The console's ADD.S, SUB.S, MUL.S and DIV.S.
inline uint32_t console(Op op, uint32_t a, uint32_t b) {
    if (op == Op::Divide && exponentField(b) == 0) return (a ^ b) | 0x7FFFFFFFu;
    Value x, y, r;
    setConsole(x, a);
    setConsole(y, b);
    apply(op, r, x, y);
    const uint32_t sign = mpfr_signbit(r.get()) ? 0x80000000u : 0u;
    if (mpfr_zero_p(r.get())) return sign;
    if (atLeastPowerOfTwo(r, 129)) return sign | 0x7FFFFFFFu;
    if (!atLeastPowerOfTwo(r, -126)) return sign;
    return encode(r);
}

// What the host's single operation gives under round-toward-zero for operands with exponents below 255,
// or false when that result has exponent 0 or is the largest finite magnitude (where the host clamps an
// overflow).
inline bool hostTowardZero(Op op, uint32_t a, uint32_t b, uint32_t& result) {
    if (op == Op::Divide && (b & 0x7FFFFFFFu) == 0) return false;
    Value x, y, r;
    setIeee(x, a);
    setIeee(y, b);
    apply(op, r, x, y);
    if (mpfr_zero_p(r.get()) || !atLeastPowerOfTwo(r, -126) || atLeastPowerOfTwo(r, 128)) return false;
    result = encode(r);
    return (result & 0x7FFFFFFFu) != 0x7F7FFFFFu;
}

}  // namespace float_mpfr
