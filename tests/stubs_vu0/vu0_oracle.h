// The outside reference for the VU0 math library: each single operation worked out by MPFR at 24 bits
// with the single format's exponent range and subnormals (emin -148 and mpfr_subnormalize), rounded
// toward zero or to nearest. Values travel between steps as host floats, which hold every such result
// exactly. Sine and cosine are not MPFR's: the library takes them from the host's sincosf, so the
// reference calls sincosf too, under the rounding mode it checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include <mpfr.h>

#include "runtime/ps2_float.h"

namespace vu0_oracle {

class Reference {
public:
    explicit Reference(bool towardZero) : rnd_(towardZero ? MPFR_RNDZ : MPFR_RNDN), towardZero_(towardZero) {
        mpfr_set_emin(-148);
        mpfr_set_emax(128);
        mpfr_inits2(24, x_, y_, r_, static_cast<mpfr_ptr>(nullptr));
    }
    ~Reference() { mpfr_clears(x_, y_, r_, static_cast<mpfr_ptr>(nullptr)); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    bool towardZero() const { return towardZero_; }

    float add(float a, float b) { return binary(mpfr_add, a, b); }
    float sub(float a, float b) { return binary(mpfr_sub, a, b); }
    float mul(float a, float b) { return binary(mpfr_mul, a, b); }
    float div(float a, float b) { return binary(mpfr_div, a, b); }
    float sqrt(float a) {
        mpfr_set_flt(x_, a, MPFR_RNDN);
        return finish(mpfr_sqrt(r_, x_, rnd_));
    }
    float fromInt(int32_t i) {
        return finish(mpfr_set_si(r_, i, rnd_));
    }
    float fromUnsigned(uint32_t i) { return finish(mpfr_set_ui(r_, i, rnd_)); }
    // Sign flip, exact.
    static float neg(float a) { return -a; }

    // The host's sincosf under the rounding mode being checked.
    void sinCos(float angle, float& s, float& c) const {
        std::optional<Ps2GuestRoundingScope> scope;
        if (towardZero_) scope.emplace();
        ::sincosf(angle, &s, &c);
        asm volatile("" : : "x"(s), "x"(c) : "memory");
    }

    // Truncation toward zero; NaN and values outside the i32 range give 0x80000000.
    static int32_t truncate(float v) {
        if (std::isnan(v) || v >= 2147483648.0f || v < -2147483648.0f) return INT32_MIN;
        return static_cast<int32_t>(std::trunc(v));
    }

private:
    float binary(int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t), float a, float b) {
        mpfr_set_flt(x_, a, MPFR_RNDN);
        mpfr_set_flt(y_, b, MPFR_RNDN);
        return finish(op(r_, x_, y_, rnd_));
    }
    float finish(int ternary) {
        mpfr_subnormalize(r_, ternary, rnd_);
        return mpfr_get_flt(r_, rnd_);
    }

    mpfr_rnd_t rnd_;
    bool towardZero_;
    mpfr_t x_, y_, r_;
};

}  // namespace vu0_oracle
