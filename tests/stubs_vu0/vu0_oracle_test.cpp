// Every function of the library on random operands drawn from normal values, signed zeros, denormals,
// infinities, NaNs and the extremes of the single format, against the MPFR reference evaluated in the
// library's fixed order with one rounding per step; toward zero (the game thread) and to nearest.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "stubs/ps2_stubs.h"
#include "tests/stubs_vu0/vu0_oracle.h"
#include "tests/stubs_vu0/vu0_test_support.h"

namespace {

using namespace vu0_test;
using vu0_oracle::Reference;
using namespace vu0_oracle;

// One round's operands. The same object fills guest memory and registers and is handed to the
// model, so both sides compute from identical bits. A row reads only the fields it needs.
struct Inputs {
    float a[16], b[16], c[16], d[16];
    float out[16];    // what the output block holds before the call
    float f[8];       // $f12..$f19
    float stack;      // the ninth float
    uint32_t i[4];    // modes, counts and the scale bits of sceVu0ScaleVector
};

// What a model predicts. v0 stays 0 unless the model sets it, so a function without a result is
// still expected to clear $v0, which enters the call full of ones. f0 is checked only when hasF0
// is set.
struct Outcome {
    float out[16];
    uint32_t v0 = 0;
    float f0 = 0.0f;
    bool hasF0 = false;
};

// Floats accepts any NaN for a NaN but still tells +0 from -0. Bits is for copies and integer
// results, where a lane may look like a NaN and its exact pattern matters: the integer -1 is
// 0xFFFFFFFF, a NaN when read as a float.
enum class Compare { Floats, Bits };

using Registers = void (*)(R5900Context&, const Inputs&);
using Model = void (*)(Reference&, const Inputs&, Outcome&);

// One row of the table: the function under test, its model, how lanes are compared and, where the
// arguments differ from the default layout, a hook that runs after the defaults are set and
// overrides just the registers it names.
struct Case {
    const char* name;
    TranslatedFunction fn;
    Model model;
    Compare compare = Compare::Floats;
    Registers registers = nullptr;  // null: a0 out, a1 A, a2 B, a3 C, t0 D
};

// Writes only the first count lanes; the rest keep what the block already held, which for a model
// is the pre-call output or an earlier copy.
template <typename Op>
void lanes(const Inputs& in, Outcome& o, int count, Op op) {
    for (int j = 0; j < count; ++j) o.out[j] = op(j);
    (void)in;
}

// The rows share one random stream in runCases, so inserting, moving or removing a row changes the
// operands drawn for the rows after it.
const Case kCases[] = {
    {"sceVpu0Reset", ps2_stubs::sceVpu0Reset, [](Reference&, const Inputs&, Outcome&) {}},
    {"sceVu0AddVector", ps2_stubs::sceVu0AddVector,
     [](Reference& r, const Inputs& in, Outcome& o) { lanes(in, o, 4, [&](int j) { return r.add(in.a[j], in.b[j]); }); }},
    {"sceVu0SubVector", ps2_stubs::sceVu0SubVector,
     [](Reference& r, const Inputs& in, Outcome& o) { lanes(in, o, 4, [&](int j) { return r.sub(in.a[j], in.b[j]); }); }},
    {"sceVu0MulVector", ps2_stubs::sceVu0MulVector,
     [](Reference& r, const Inputs& in, Outcome& o) { lanes(in, o, 4, [&](int j) { return r.mul(in.a[j], in.b[j]); }); }},
    {"sceVu0ScaleVector", ps2_stubs::sceVu0ScaleVector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // $f12 is the scale unless it equals zero, and -0 counts as zero; a NaN does not, so it
         // is used as it is.
         float t = in.f[0];
         // The fallback reads the low word of $a2 as a float, so 0x3F800000 scales by 1. If that
         // float is zero the word is converted as an unsigned integer instead: 0x80000000 reads as
         // -0, so the scale becomes 2147483648.
         if (t == 0.0f) t = fromBits(in.i[0]) != 0.0f ? fromBits(in.i[0]) : r.fromUnsigned(in.i[0]);
         std::memcpy(o.out, in.a, 16);
         lanes(in, o, 4, [&](int j) { return r.mul(in.a[j], t); });
     },
     Compare::Floats,
     [](R5900Context& ctx, const Inputs& in) { ctx.gpr[6].u64[0] = in.i[0]; }},
    {"sceVu0ScaleVectorXYZ", ps2_stubs::sceVu0ScaleVectorXYZ,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The whole vector is copied first, so w comes from A unscaled and not from the old
         // output.
         std::memcpy(o.out, in.a, 16);
         lanes(in, o, 3, [&](int j) { return r.mul(in.a[j], in.f[0]); });
     }},
    {"sceVu0DivVector", ps2_stubs::sceVu0DivVector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The divisor becomes one factor that multiplies each lane, so a lane is rounded after
         // the multiplication too and may differ from a direct quotient.
         const float k = recipOrZero(r, in.f[0]);
         lanes(in, o, 4, [&](int j) { return r.mul(in.a[j], k); });
     }},
    {"sceVu0DivVectorXYZ", ps2_stubs::sceVu0DivVectorXYZ,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float k = recipOrZero(r, in.f[0]);
         std::memcpy(o.out, in.a, 16);
         lanes(in, o, 3, [&](int j) { return r.mul(in.a[j], k); });
     }},
    {"sceVu0InterVector", ps2_stubs::sceVu0InterVector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // $f12 weights A and the remainder weights B: 0.25 gives 0.75 * B + 0.25 * A. Both
         // products are always formed, so with a weight of 1 an infinite lane in B still yields
         // NaN, from 0 times infinity.
         const float rest = r.sub(1.0f, in.f[0]);
         lanes(in, o, 4, [&](int j) { return r.add(r.mul(rest, in.b[j]), r.mul(in.f[0], in.a[j])); });
     }},
    {"sceVu0InterVectorXYZ", ps2_stubs::sceVu0InterVectorXYZ,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float rest = r.sub(1.0f, in.f[0]);
         std::memcpy(o.out, in.a, 16);
         lanes(in, o, 3, [&](int j) { return r.add(r.mul(rest, in.b[j]), r.mul(in.f[0], in.a[j])); });
     }},
    {"sceVu0InnerProduct", ps2_stubs::sceVu0InnerProduct,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The sum runs strictly from x to w. Rounded addition is not associative, so another
         // grouping could change the last bit.
         o.f0 = r.add(r.add(r.add(r.mul(in.a[0], in.b[0]), r.mul(in.a[1], in.b[1])), r.mul(in.a[2], in.b[2])),
                      r.mul(in.a[3], in.b[3]));
         // The result is expected in $v0 as well, as the raw bits of the float.
         o.v0 = bits(o.f0);
         o.hasF0 = true;
     },
     Compare::Floats,
     [](R5900Context& ctx, const Inputs&) {
         // There is no output block: the operands move down to $a0 and $a1, and the block at kOut
         // must come back unchanged.
         ctx.gpr[4].u64[0] = kA;
         ctx.gpr[5].u64[0] = kB;
     }},
    {"sceVu0OuterProduct", ps2_stubs::sceVu0OuterProduct,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float* a = in.a;
         const float* b = in.b;
         // Both products are rounded before the subtraction; a fused multiply-subtract would round
         // once and could differ. The last lane must be +0, as -0 fails the comparison.
         const float v[4] = {r.sub(r.mul(a[1], b[2]), r.mul(a[2], b[1])), r.sub(r.mul(a[2], b[0]), r.mul(a[0], b[2])),
                             r.sub(r.mul(a[0], b[1]), r.mul(a[1], b[0])), 0.0f};
         std::memcpy(o.out, v, 16);
     }},
    {"sceVu0Normalize", ps2_stubs::sceVu0Normalize,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float n = length(r, in.a);
         // The reciprocal is rounded before the lanes are multiplied. Toward zero with n = 3, a
         // lane of 3 becomes 0.99999994 and not 1. A NaN length fails the comparison, so k is 0
         // then too.
         const float k = n > kTiny ? r.div(1.0f, n) : 0.0f;
         const float v[4] = {r.mul(in.a[0], k), r.mul(in.a[1], k), r.mul(in.a[2], k), 0.0f};
         std::memcpy(o.out, v, 16);
     }},
    {"sceVu0ClampVector", ps2_stubs::sceVu0ClampVector,
     [](Reference&, const Inputs& in, Outcome& o) {
         lanes(in, o, 4, [&](int j) {
             // The operand order decides the special cases. A NaN lane fails both comparisons and
             // passes through unchanged, and a lane equal to a bound keeps its own sign of zero.
             // The upper bound is applied last, so it wins when the bounds cross: lower 2 and
             // upper 1 give 1.
             const float t = in.f[0] > in.a[j] ? in.f[0] : in.a[j];
             return in.f[1] < t ? in.f[1] : t;
         });
     },
     Compare::Bits},
    {"sceVu0CopyVector", ps2_stubs::sceVu0CopyVector,
     [](Reference&, const Inputs& in, Outcome& o) { std::memcpy(o.out, in.a, 16); }, Compare::Bits},
    {"sceVu0CopyVectorXYZ", ps2_stubs::sceVu0CopyVectorXYZ,
     [](Reference&, const Inputs& in, Outcome& o) { std::memcpy(o.out, in.a, 12); }, Compare::Bits},
    {"sceVu0FTOI0Vector", ps2_stubs::sceVu0FTOI0Vector,
     [](Reference&, const Inputs& in, Outcome& o) {
         int32_t v[4];
         for (int j = 0; j < 4; ++j) v[j] = Reference::truncate(in.a[j]);
         setInts(o.out, v);
     },
     Compare::Bits},
    {"sceVu0FTOI4Vector", ps2_stubs::sceVu0FTOI4Vector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         int32_t v[4];
         // The scaling is done in floating point before the truncation, which keeps four fraction
         // bits: 1.53125 becomes 24.5 and then 24.
         for (int j = 0; j < 4; ++j) v[j] = Reference::truncate(r.mul(in.a[j], 16.0f));
         setInts(o.out, v);
     },
     Compare::Bits},
    {"sceVu0ITOF0Vector", ps2_stubs::sceVu0ITOF0Vector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The lane's bits are taken as a signed integer. Above 2^24 the conversion itself rounds:
         // 16777219 becomes 16777218 toward zero and 16777220 to nearest.
         lanes(in, o, 4, [&](int j) { return r.fromInt(static_cast<int32_t>(bits(in.a[j]))); });
     }},
    {"sceVu0ITOF4Vector", ps2_stubs::sceVu0ITOF4Vector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The factor is 1/16, a power of two, so only the integer conversion can round: 24
         // becomes 1.5.
         lanes(in, o, 4, [&](int j) { return r.mul(r.fromInt(static_cast<int32_t>(bits(in.a[j]))), 0.0625f); });
     }},
    {"sceVu0ITOF12Vector", ps2_stubs::sceVu0ITOF12Vector,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The same scheme with 1/4096: 6144 becomes 1.5.
         lanes(in, o, 4, [&](int j) { return r.mul(r.fromInt(static_cast<int32_t>(bits(in.a[j]))), 0.000244140625f); });
     }},
    {"sceVu0ecossin", ps2_stubs::sceVu0ecossin,
     [](Reference& r, const Inputs& in, Outcome& o) {
         float s, c;
         // The helper returns sine before cosine, while the output block holds cosine first.
         r.sinCos(in.f[0], s, c);
         const float v[4] = {c, s, 0.0f, 0.0f};
         std::memcpy(o.out, v, 16);
     }},
    {"sceVu0ClipScreen", ps2_stubs::sceVu0ClipScreen,
     [](Reference&, const Inputs& in, Outcome& o) { o.v0 = clipBits(in.a); }, Compare::Floats,
     [](R5900Context& ctx, const Inputs&) { ctx.gpr[4].u64[0] = kA; }},
    {"sceVu0ClipScreen3", ps2_stubs::sceVu0ClipScreen3,
     [](Reference&, const Inputs& in, Outcome& o) { o.v0 = clipBits(in.a) | clipBits(in.b) | clipBits(in.c); },
     Compare::Floats,
     [](R5900Context& ctx, const Inputs&) {
         // Three vectors go in $a0 to $a2, and the expected $v0 is the OR of their clip bits. The
         // output block is not passed and must stay as it was.
         ctx.gpr[4].u64[0] = kA;
         ctx.gpr[5].u64[0] = kB;
         ctx.gpr[6].u64[0] = kC;
     }},
    // ---- matrices
    {"sceVu0UnitMatrix", ps2_stubs::sceVu0UnitMatrix,
     [](Reference&, const Inputs&, Outcome& o) {
         const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
         std::memcpy(o.out, id, 64);
     },
     Compare::Bits},
    {"sceVu0CopyMatrix", ps2_stubs::sceVu0CopyMatrix,
     [](Reference&, const Inputs& in, Outcome& o) { std::memcpy(o.out, in.a, 64); }, Compare::Bits},
    {"sceVu0TransposeMatrix", ps2_stubs::sceVu0TransposeMatrix,
     [](Reference&, const Inputs& in, Outcome& o) {
         // Matrices are indexed as 4 * row + column, so out[1] comes from a[4].
         for (int i = 0; i < 4; ++i)
             for (int j = 0; j < 4; ++j) o.out[4 * i + j] = in.a[4 * j + i];
     },
     Compare::Bits},
    {"sceVu0MulMatrix", ps2_stubs::sceVu0MulMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) { product(r, in.a, in.b, o.out); }},
    {"sceVu0ApplyMatrix", ps2_stubs::sceVu0ApplyMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) { transform(r, in.a, in.b, o.out); }},
    {"sceVu0TransMatrix", ps2_stubs::sceVu0TransMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // Only elements 12 to 14 change; the rest, element 15 included, are carried over from A,
         // and the w of B is ignored.
         std::memcpy(o.out, in.a, 64);
         for (int j = 0; j < 3; ++j) o.out[12 + j] = r.add(in.a[12 + j], in.b[j]);
     }},
    {"sceVu0InversMatrix", ps2_stubs::sceVu0InversMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // Transposes the upper 3x3 and moves the translation through it; no determinant is
         // involved. This equals the true inverse only for a rigid transform, with orthonormal
         // rows and a last column of 0, 0, 0, 1. A uniform scale of 2 would stay 2 instead of
         // becoming 1/2.
         const float* m = in.a;
         for (int i = 0; i < 3; ++i) {
             for (int j = 0; j < 3; ++j) o.out[4 * i + j] = m[4 * j + i];
             o.out[4 * i + 3] = 0.0f;
         }
         // The negation comes after the sum, which shows in the sign of zero: products 1, -1 and 0
         // add up to +0 and give -0, whereas negating each product first would give +0.
         for (int j = 0; j < 3; ++j)
             o.out[12 + j] = Reference::neg(
                 r.add(r.add(r.mul(m[4 * j], m[12]), r.mul(m[4 * j + 1], m[13])), r.mul(m[4 * j + 2], m[14])));
         o.out[15] = m[15];
     }},
    {"sceVu0RotMatrixX", ps2_stubs::sceVu0RotMatrixX,
     [](Reference& r, const Inputs& in, Outcome& o) {
         float rot[16];
         // The rotation is the left operand of the product; swapping the two would apply it on the
         // other side of A.
         rotation(r, in.f[0], 0, rot);
         product(r, rot, in.a, o.out);
     },
     Compare::Floats, [](R5900Context& ctx, const Inputs&) { ctx.gpr[6].u64[0] = 0; }},
    {"sceVu0RotMatrixY", ps2_stubs::sceVu0RotMatrixY,
     [](Reference& r, const Inputs& in, Outcome& o) {
         float rot[16];
         rotation(r, in.f[0], 1, rot);
         product(r, rot, in.a, o.out);
     }},
    {"sceVu0RotMatrixZ", ps2_stubs::sceVu0RotMatrixZ,
     [](Reference& r, const Inputs& in, Outcome& o) {
         float rot[16];
         rotation(r, in.f[0], 2, rot);
         product(r, rot, in.a, o.out);
     }},
    {"sceVu0RotMatrix", ps2_stubs::sceVu0RotMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) {
         float m[16], rot[16];
         std::memcpy(m, in.a, 64);
         // Rotates about Z, then Y, then X, with the angles in b[2], b[1] and b[0]. The order
         // matters because rotations do not commute. m is both operand and destination, so product
         // has to cope with that overlap.
         for (int axis = 2; axis >= 0; --axis) {
             rotation(r, in.b[axis], axis, rot);
             product(r, rot, m, m);
         }
         std::memcpy(o.out, m, 64);
     }},
    {"sceVu0CameraMatrix", ps2_stubs::sceVu0CameraMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) { camera(r, in.a, in.b, in.c, o.out); }},
    {"sceVu0ViewScreenMatrix", ps2_stubs::sceVu0ViewScreenMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) { viewScreen(r, in.f, in.stack, o.out); }},
    {"sceVu0NormalLightMatrix", ps2_stubs::sceVu0NormalLightMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float* l[3] = {in.a, in.b, in.c};
         float k[3];
         for (int i = 0; i < 3; ++i) {
             const float n = length(r, l[i]);
             // The factor is negated, so the stored vectors point opposite to the given
             // directions. A length that is too small or NaN gives a factor of 0 instead of a
             // division.
             k[i] = n > kTiny ? Reference::neg(r.div(1.0f, n)) : 0.0f;
         }
         // Clears the last row and column, so that only the corner has to be set afterwards.
         std::memset(o.out, 0, 64);
         // Light i fills column i, not row i: the x of B lands in out[1].
         for (int j = 0; j < 3; ++j)
             for (int i = 0; i < 3; ++i) o.out[4 * j + i] = r.mul(l[i][j], k[i]);
         o.out[15] = 1.0f;
     }},
    {"sceVu0LightColorMatrix", ps2_stubs::sceVu0LightColorMatrix,
     [](Reference&, const Inputs& in, Outcome& o) {
         std::memcpy(o.out, in.a, 16);
         std::memcpy(o.out + 4, in.b, 16);
         std::memcpy(o.out + 8, in.c, 16);
         std::memcpy(o.out + 12, in.d, 16);
     },
     Compare::Bits},
    {"sceVu0DropShadowMatrix", ps2_stubs::sceVu0DropShadowMatrix,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const float a = in.f[0], b = in.f[1], c = in.f[2];
         const float x = in.a[0], y = in.a[1], z = in.a[2];
         // The dot product of $f12 to $f14 with the light vector in A; both modes build on it.
         const float l = r.add(r.add(r.mul(a, x), r.mul(b, y)), r.mul(c, z));
         if ((in.i[0] & 1) != 0) {
             // Point light. With (a, b, c) = (0, 1, 0) and the light at (0, 10, 0), l is 10 and e
             // is -9. The row vector (1, 5, 0, 1) then maps to (-9, -5, 0, -5), which is x = 1.8
             // on the plane y = 1 after the divide.
             const float e = r.sub(1.0f, l);
             const float m[16] = {r.add(r.mul(a, x), e), r.mul(a, y), r.mul(a, z), a, r.mul(b, x), r.add(r.mul(b, y), e),
                                  r.mul(b, z), b, r.mul(x, c), r.mul(y, c), r.add(e, r.mul(c, z)), c, -x, -y, -z, -l};
             std::memcpy(o.out, m, 64);
         } else {
             // Parallel light, with the division by -l folded into the matrix. When l is 0 the
             // light runs along the plane, so w is 0 and each element but the last, which is 1, is
             // scaled by it.
             const float w = l == 0.0f ? 0.0f : Reference::neg(r.div(1.0f, l));
             const float m[16] = {r.mul(r.sub(r.mul(a, x), l), w), r.mul(r.mul(a, y), w), r.mul(r.mul(a, z), w), 0,
                                  r.mul(r.mul(b, x), w), r.mul(r.sub(r.mul(b, y), l), w), r.mul(r.mul(b, z), w), 0,
                                  r.mul(r.mul(c, x), w), r.mul(r.mul(c, y), w), r.mul(r.sub(r.mul(c, z), l), w), 0,
                                  r.mul(-x, w), r.mul(-y, w), r.mul(-z, w), 1};
             std::memcpy(o.out, m, 64);
         }
     },
     Compare::Floats, [](R5900Context& ctx, const Inputs& in) { ctx.gpr[6].u64[0] = in.i[0] & 1; }},
    {"sceVu0RotTransPers", ps2_stubs::sceVu0RotTransPers,
     [](Reference& r, const Inputs& in, Outcome& o) { rotTransPers(r, in.a, in.b, in.i[0] & 1, o.out); }, Compare::Bits,
     [](R5900Context& ctx, const Inputs& in) { ctx.gpr[7].u64[0] = in.i[0] & 1; }},
    {"sceVu0RotTransPersN", ps2_stubs::sceVu0RotTransPersN,
     [](Reference& r, const Inputs& in, Outcome& o) {
         // The count is 0 to 4 because D holds four vectors of four floats. With 0 the output must
         // stay untouched, and with less than 4 so must the lanes past the last result.
         const int32_t n = static_cast<int32_t>(in.i[1] % 5);
         for (int32_t k = 0; k < n; ++k) rotTransPers(r, in.a, in.d + 4 * k, in.i[0] & 1, o.out + 4 * k);
     },
     Compare::Bits,
     [](R5900Context& ctx, const Inputs& in) {
         // $a1 keeps the matrix from the defaults; $a2 points at the vectors in D, $a3 is the
         // count and $t0 the mode.
         ctx.gpr[6].u64[0] = kD;
         ctx.gpr[7].u64[0] = in.i[1] % 5;
         ctx.gpr[8].u64[0] = in.i[0] & 1;
     }},
    {"sceVu0ClipAll", ps2_stubs::sceVu0ClipAll,
     [](Reference& r, const Inputs& in, Outcome& o) {
         const int32_t n = static_cast<int32_t>(in.i[1] % 5);
         // Starts as "all outside", so a count of 0 returns 1; the first point found inside turns
         // it to 0.
         o.v0 = 1;
         for (int32_t k = 0; k < n; ++k) {
             float t[4];
             transform(r, in.c, in.d + 4 * k, t);
             // Bounds are multiplied by the point's w instead of dividing the point. With bounds
             // -1 and 1, the point x = 3, w = 2 is outside because 3 > 2. The comparisons are
             // strict, so a point on an edge is inside, and a comparison with NaN is false and
             // excludes nothing.
             const bool outside = r.mul(in.a[0], t[3]) > t[0] || r.mul(in.a[1], t[3]) > t[1] ||
                                  t[1] > r.mul(in.b[1], t[3]) || t[0] > r.mul(in.b[0], t[3]);
             if (!outside) {
                 o.v0 = 0;
                 break;
             }
         }
     },
     Compare::Floats,
     [](R5900Context& ctx, const Inputs& in) {
         // No output block is passed: lower bounds in $a0, upper bounds in $a1, matrix in $a2,
         // points in $a3, count in $t0.
         ctx.gpr[4].u64[0] = kA;
         ctx.gpr[5].u64[0] = kB;
         ctx.gpr[6].u64[0] = kC;
         ctx.gpr[7].u64[0] = kD;
         ctx.gpr[8].u64[0] = in.i[1] % 5;
     }},
};

// Change this number together with the table when a row is added or removed.
static_assert(std::size(kCases) == 43, "every function of the library has its row");

// ---- Operands -------------------------------------------------------------------------------------

class Operands {
public:
    explicit Operands(uint32_t seed) : rng_(seed) {}

    float next() {
        static const uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00400000u,
                                            0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u,
                                            0x7F7FFFFFu, 0xFF7FFFFFu, 0x00800000u, 0x3F800000u, 0xBF800000u,
                                            0x45800000u, 0xC5800000u, 0x4F000000u, 0xCF000000u, 0x358637BDu};
        // Out of 100 draws about 18 are special patterns, 6 are small integers and 76 are ordinary
        // values.
        const uint32_t pick = rng_() % 100;
        if (pick < 18) return fromBits(kSpecial[rng_() % std::size(kSpecial)]);
        // Gives -10000 to 10000. The cast to signed comes before the subtraction; in unsigned
        // arithmetic the lower half would wrap to huge values.
        if (pick < 24) return static_cast<float>(static_cast<int32_t>(rng_() % 20001) - 10000);  // exact integers
        // Ordinary values over a wide range of exponents, with full mantissas that do round.
        const uint32_t exponent = 127 - 40 + rng_() % 80;
        // The exponent field runs from 87 to 166, so magnitudes lie between 2^-40 and just under
        // 2^40, and the product of two such values neither overflows nor becomes denormal.
        return fromBits((rng_() & 0x80000000u) | (exponent << 23) | (rng_() & 0x7FFFFFu));
    }
    uint32_t word() { return rng_(); }

private:
    std::mt19937 rng_;
};

Inputs drawInputs(Operands& ops) {
    Inputs in;
    for (float* block : {in.a, in.b, in.c, in.d, in.out})
        for (int j = 0; j < 16; ++j) block[j] = ops.next();
    for (float& f : in.f) f = ops.next();
    in.stack = ops.next();
    // About one word in four takes the pattern of a drawn float, so that words read as floats also
    // meet zeros, NaNs and infinities; the others are raw random bits.
    for (uint32_t& i : in.i) i = (ops.word() & 3) == 0 ? bits(ops.next()) : ops.word();
    return in;
}

void runCases(bool towardZero) {
    // The rounding direction of the reference has to match the one set around the guest call
    // below, or correct results would differ in the last bit.
    Reference reference(towardZero);
    Operands ops(towardZero ? 0x5EEDu : 0xBEEFu);
    for (const Case& c : kCases) {
        int failures = 0;
        // Three failures end a row early to keep the report short. The unused draws stay in the
        // stream, so later rows then see different operands than in a passing run.
        for (int round = 0; round < 400 && failures < 3; ++round) {
            const Inputs in = drawInputs(ops);
            // Memory is filled again each round, because the previous call may have written to it.
            put(kA, in.a, 64);
            put(kB, in.b, 64);
            put(kC, in.c, 64);
            put(kD, in.d, 64);
            put(kOut, in.out, 64);
            put(kStack, &in.stack, 4);
            R5900Context ctx = context({kOut, kA, kB, kC, kD});
            for (int f = 0; f < 8; ++f) ctx.fpr[12 + f] = in.f[f];
            // Has to follow the defaults, since it overrides some of them.
            if (c.registers) c.registers(ctx, in);
            // $f0 enters as a NaN, so a function that does not write its float result fails
            // wherever a number is expected.
            ctx.fpr[0] = fromBits(0x7F800001u);
            {
                // The guest rounding mode is held only for the call and ends with this block,
                // before the model and the comparisons run.
                std::optional<Ps2GuestRoundingScope> scope;
                if (towardZero) scope.emplace();
                c.fn(rdram(), &ctx, machine().rt());
            }
            Outcome expected;
            // Starting from the old output makes the lanes a model does not write part of the
            // check: a function that touches them fails.
            std::memcpy(expected.out, in.out, 64);
            c.model(reference, in, expected);

            float got[16];
            get(kOut, got, 64);
            std::string diff;
            for (int j = 0; j < 16; ++j) {
                const bool same = c.compare == Compare::Bits ? bits(got[j]) == bits(expected.out[j]) : sameFloat(got[j], expected.out[j]);
                // Values are printed as the decimal form of their bits, so 1.0 appears as
                // 1065353216.
                if (!same) diff += " lane " + std::to_string(j) + ": got " + std::to_string(bits(got[j])) + " want " +
                                   std::to_string(bits(expected.out[j]));
            }
            // When $v0 carries a float result, two NaNs with different payloads are accepted, just
            // as for $f0.
            if (ctx.gpr[2].u32[0] != expected.v0 && !(expected.hasF0 && std::isnan(expected.f0) && std::isnan(fromBits(ctx.gpr[2].u32[0]))))
                diff += " v0 " + std::to_string(ctx.gpr[2].u32[0]) + " want " + std::to_string(expected.v0);
            // $v0 is 128 bits wide and entered full of ones, so a function that writes only its
            // low word is caught here.
            if (ctx.gpr[2].u32[1] != 0 || ctx.gpr[2].u64[1] != 0) diff += " v0 upper bits not clear";
            if (expected.hasF0 && !sameFloat(ctx.fpr[0], expected.f0)) diff += " f0 differs";
            if (!diff.empty()) {
                ++failures;
                // A non-fatal failure, so the remaining rounds and rows still run.
                ADD_FAILURE() << c.name << (towardZero ? " toward zero" : " to nearest") << " round " << round << ":" << diff;
            }
        }
    }
}

// The two tests use different seeds, so a given round does not have the same operands in both.
TEST(Vu0Oracle, EveryFunctionMatchesMpfrTowardZero) { runCases(true); }
TEST(Vu0Oracle, EveryFunctionMatchesMpfrToNearest) { runCases(false); }

}  // namespace
