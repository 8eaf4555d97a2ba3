// The outside reference for the VU0 math library: each single operation worked out by MPFR at 24 bits
// with the single format's exponent range and subnormals (emin -148 and mpfr_subnormalize), rounded
// toward zero or to nearest. Values travel between steps as host floats, which hold every such result
// exactly. Sine and cosine are not MPFR's: the library takes them from the host's sincosf, so the
// reference calls sincosf too, under the rounding mode it checks.
#pragma once

#include <cmath>
#include <cstdint>
#include <bit>
#include <cstring>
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

// ---- The library's formulas, step by step ---------------------------------------------------------


inline void transform(Reference& r, const float* m, const float* v, float* out) {
    for (int j = 0; j < 4; ++j)
        out[j] = r.add(r.add(r.add(r.mul(m[j], v[0]), r.mul(m[4 + j], v[1])), r.mul(m[8 + j], v[2])), r.mul(m[12 + j], v[3]));
}

inline void product(Reference& r, const float* a, const float* b, float* out) {
    float t[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t[4 * i + j] = r.add(r.add(r.add(r.add(r.mul(b[4 * i], a[j]), 0.0f), r.mul(b[4 * i + 1], a[4 + j])),
                                       r.mul(b[4 * i + 2], a[8 + j])),
                                 r.mul(b[4 * i + 3], a[12 + j]));
    std::memcpy(out, t, sizeof t);
}

inline void rotation(Reference& r, float angle, int axis, float* m) {
    float s, c;
    r.sinCos(angle, s, c);
    const float n = -s;
    const float x[16] = {1, 0, 0, 0, 0, c, s, 0, 0, n, c, 0, 0, 0, 0, 1};
    const float y[16] = {c, 0, n, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    const float z[16] = {c, s, 0, 0, n, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m, axis == 0 ? x : axis == 1 ? y : z, 64);
}

inline float length(Reference& r, const float* v) {
    return r.sqrt(r.add(r.add(r.mul(v[0], v[0]), r.mul(v[1], v[1])), r.mul(v[2], v[2])));
}
inline const float kTiny = std::bit_cast<float>(0x358637BDu);
inline float recipOrZero(Reference& r, float q) { return q == 0.0f ? 0.0f : r.div(1.0f, q); }
inline uint32_t clipBits(const float* v) {
    return (v[0] > 4096.0f ? 1u : v[0] < -4096.0f ? 2u : 0u) | (v[1] > 4096.0f ? 4u : v[1] < -4096.0f ? 8u : 0u);
}

inline void setInts(float* out, const int32_t* lanes) { std::memcpy(out, lanes, 16); }

inline void rotTransPers(Reference& r, const float* m, const float* v, uint32_t mode, float* out) {
    float t[4];
    transform(r, m, v, t);
    const float q = recipOrZero(r, t[3]);
    const int32_t lanes[4] = {
        Reference::truncate(r.mul(r.mul(t[0], q), 16.0f)), Reference::truncate(r.mul(r.mul(t[1], q), 16.0f)),
        mode == 0 ? Reference::truncate(r.mul(t[2], q)) : Reference::truncate(r.mul(r.mul(t[2], q), 16.0f)),
        mode == 0 ? Reference::truncate(t[3]) : Reference::truncate(r.mul(t[3], 16.0f))};
    setInts(out, lanes);
}

// sceVu0CameraMatrix of position p, view direction zd and up direction yd.
inline void camera(Reference& r, const float* p, const float* zd, const float* yd, float* out) {
    const float x[4] = {r.sub(r.mul(yd[1], zd[2]), r.mul(yd[2], zd[1])), r.sub(r.mul(yd[2], zd[0]), r.mul(yd[0], zd[2])),
                        r.sub(r.mul(yd[0], zd[1]), r.mul(yd[1], zd[0])), 0};
    const float nx = length(r, x);
    const float kx = nx > kTiny ? r.div(1.0f, nx) : 0.0f;
    const float X[3] = {r.mul(x[0], kx), r.mul(x[1], kx), r.mul(x[2], kx)};
    const float nz = length(r, zd);
    const float kz = nz > kTiny ? r.div(1.0f, nz) : 0.0f;
    const float Z[3] = {r.mul(zd[0], kz), r.mul(zd[1], kz), r.mul(zd[2], kz)};
    const float Y[3] = {r.sub(r.mul(Z[1], X[2]), r.mul(Z[2], X[1])), r.sub(r.mul(Z[2], X[0]), r.mul(Z[0], X[2])),
                        r.sub(r.mul(Z[0], X[1]), r.mul(Z[1], X[0]))};
    auto dot = [&](const float* a) {
        return Reference::neg(r.add(r.add(r.mul(a[0], p[0]), r.mul(a[1], p[1])), r.mul(a[2], p[2])));
    };
    const float m[16] = {X[0], Y[0], Z[0], 0, X[1], Y[1], Z[1], 0, X[2], Y[2], Z[2], 0, dot(X), dot(Y), dot(Z), 1};
    std::memcpy(out, m, 64);
}

// sceVu0ViewScreenMatrix of f = (scrz, ax, ay, cx, cy, zmin, zmax, nearz) and farz.
inline void viewScreen(Reference& r, const float* f, float farz, float* out) {
    const float nearz = f[7];
    const float d = r.sub(farz, nearz);
    float a = 0, b = 0;
    if (d != 0.0f) {
        b = r.div(r.mul(r.mul(farz, nearz), r.sub(f[6], f[5])), d);
        a = r.div(r.sub(r.mul(farz, f[5]), r.mul(f[6], nearz)), d);
    }
    const float s[16] = {f[0], 0, 0, 0, 0, f[0], 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    const float u[16] = {f[1], 0, 0, 0, 0, f[2], 0, 0, 0, 0, b, 0, f[3], f[4], a, 1};
    product(r, u, s, out);
}

// sceVu0ClipAll: 1 when every vertex lies outside the window (z not tested), 0 at the first that does not.
inline uint32_t clipAll(Reference& r, const float* low, const float* high, const float* m, const float* vertices, int n) {
    for (int k = 0; k < n; ++k) {
        float t[4];
        transform(r, m, vertices + 4 * k, t);
        const bool outside = r.mul(low[0], t[3]) > t[0] || r.mul(low[1], t[3]) > t[1] || t[1] > r.mul(high[1], t[3]) ||
                             t[0] > r.mul(high[0], t[3]);
        if (!outside) return 0;
    }
    return 1;
}

// A triangle as a title draws it through the library: the world matrix from sceVu0UnitMatrix, RotMatrix
// and TransMatrix, the camera and screen matrices, screen x view, then that x world, the three vertices
// through RotTransPersN (mode 0) and sceVu0ClipAll against the window.
struct TriangleScene {
    float angles[4], position[4], eye[4], look[4], up[4], vertices[12];
    float screen[8];  // scrz, ax, ay, cx, cy, zmin, zmax, nearz
    float farz;
    float windowMin[4], windowMax[4];
};

struct TriangleResults {
    float world[16], view[16], screen[16], viewScreen[16], total[16];
    int32_t coordinates[12];
    uint32_t clip;
};

inline TriangleResults triangle(Reference& r, const TriangleScene& scene) {
    TriangleResults e;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(e.world, identity, 64);
    float rot[16];
    for (int axis = 2; axis >= 0; --axis) {
        rotation(r, scene.angles[axis], axis, rot);
        product(r, rot, e.world, e.world);
    }
    for (int j = 0; j < 3; ++j) e.world[12 + j] = r.add(e.world[12 + j], scene.position[j]);
    camera(r, scene.eye, scene.look, scene.up, e.view);
    viewScreen(r, scene.screen, scene.farz, e.screen);
    product(r, e.screen, e.view, e.viewScreen);
    product(r, e.viewScreen, e.world, e.total);
    float lanes[12];
    for (int k = 0; k < 3; ++k) rotTransPers(r, e.total, scene.vertices + 4 * k, 0, lanes + 4 * k);
    std::memcpy(e.coordinates, lanes, sizeof lanes);
    e.clip = clipAll(r, scene.windowMin, scene.windowMax, e.total, scene.vertices, 3);
    return e;
}

}  // namespace vu0_oracle
