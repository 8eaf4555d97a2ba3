// The console float rules against MPFR: every single-precision step is evaluated in MPFR at 24 bits
// toward zero and converted with the binary32 range, the extended recomputation at 64 bits toward
// zero, and the classification of the rules applied to those values. A fused multiply-add or excess
// precision in the build shows up as a value or flag difference.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfenv>
#include <cmath>
#include <random>

#include "tests/vu/vu_test_support.h"

using namespace vu_encode;
using vu1jit::Fmac;

namespace {

// Owns one mpfr_t from initialisation to clear. Copying is deleted because two objects would share
// the same limb memory and clear it twice. The number is NaN until something is stored in it.
class Mp {
public:
    explicit Mp(mpfr_prec_t prec) { mpfr_init2(v, prec); }
    ~Mp() { mpfr_clear(v); }
    Mp(const Mp&) = delete;
    Mp& operator=(const Mp&) = delete;
    mpfr_t v;
};

// One single-precision operation toward zero: 24 bits, then the binary32 range (subnormals kept).
float rz(int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t), float x, float y) {
    // 24 bits hold any finite float exactly, so loading the operands never rounds and only the
    // operation does.
    Mp a(24), b(24), r(24);
    mpfr_set_flt(a.v, x, MPFR_RNDN);
    mpfr_set_flt(b.v, y, MPFR_RNDN);
    op(r.v, a.v, b.v, MPFR_RNDZ);
    // MPFR's own exponent range is far wider than binary32, so the range is applied here. Cutting
    // toward zero twice equals cutting once, and a result above the largest float becomes
    // 0x7F7FFFFF instead of infinity.
    return mpfr_get_flt(r.v, MPFR_RNDZ);
}
// Each helper rounds its own result, so add(c, mul(a, b)) rounds twice, as an unfused multiply and
// add does.
float mul(float x, float y) { return rz(mpfr_mul, x, y); }
float add(float x, float y) { return rz(mpfr_add, x, y); }
float sub(float x, float y) { return rz(mpfr_sub, x, y); }
float div(float x, float y) { return rz(mpfr_div, x, y); }
// Separate from rz because mpfr_sqrt takes a single operand. A negative x gives NaN, so callers
// pass a magnitude or a sum of squares.
float sqrtz(float x) {
    Mp a(24), r(24);
    mpfr_set_flt(a.v, x, MPFR_RNDN);
    mpfr_sqrt(r.v, a.v, MPFR_RNDZ);
    return mpfr_get_flt(r.v, MPFR_RNDZ);
}

// Exponent 0 becomes a zero and exponent 255 the largest finite value, both keeping the sign:
// 0x807FFFFF gives 0x80000000 and 0xFF800001 gives 0xFF7FFFFF.
uint32_t normalise(uint32_t b) {
    const uint32_t e = b & 0x7F800000u;
    if (e == 0) return b & 0x80000000u;
    if (e == 0x7F800000u) return (b & 0x80000000u) | 0x7F7FFFFFu;
    return b;
}
float n(float v) { return f32(normalise(bits(v))); }

// Flag bits are 1 zero, 2 sign, 4 underflow and 8 overflow. The product flags describe the
// multiplication inside an accumulating kind and reach only the sticky half of the status.
struct Expected {
    uint32_t value;
    uint8_t flags;
    uint8_t product;
};

// Classification of a 64-bit extended value, as the rules state it.
uint8_t classify(mpfr_t x, float& value) {
    // mpfr_signbit also sees the sign of a zero, which a comparison with 0 would lose.
    const uint8_t s = mpfr_signbit(x) ? 2 : 0;
    Mp fltMax(24), fltMin(24), magnitude(64);
    mpfr_set_flt(fltMax.v, f32(0x7F7FFFFFu), MPFR_RNDN);
    mpfr_set_flt(fltMin.v, f32(0x00800000u), MPFR_RNDN);
    mpfr_abs(magnitude.v, x, MPFR_RNDN);
    // Tested before the lower limit, because a zero is also below it and would wrongly gain the
    // underflow bit.
    if (mpfr_zero_p(x)) {
        value = f32(s ? 0x80000000u : 0u);
        return 1 | s;
    }
    // The extended value can exceed the limit where a 24-bit result hides it: the largest float
    // plus 2^103 truncates back to the largest float, but at 64 bits it is greater and counts as
    // overflow.
    if (mpfr_greater_p(magnitude.v, fltMax.v)) {
        value = f32((s ? 0x80000000u : 0u) | 0x7F7FFFFFu);
        return 8 | s;
    }
    if (mpfr_less_p(magnitude.v, fltMin.v)) {
        value = f32(s ? 0x80000000u : 0u);
        return 1 | 4 | s;
    }
    // In range, value is left untouched, so the caller must have stored its own single-precision
    // result there first.
    return s;
}

unsigned exponentOf(float v) { return (bits(v) >> 23) & 0xFF; }
bool isZero(float v) { return (bits(v) & 0x7FFFFFFFu) == 0; }

// Computes the lane in single precision, then decides whether its flags can be read from that
// result or need the 64-bit recomputation. The operands must already be normalised, since an
// infinity or NaN has no place in these rules.
Expected oracle(Fmac op, float a, float b, float c, unsigned lane) {
    // Lane w of the two outer-product kinds has a zero result whatever its operands are.
    const bool wZero = lane == 3 && (op == Fmac::Opmula || op == Fmac::Opmsub);
    float r = 0.0f;
    switch (op) {
        case Fmac::Add: r = add(a, b); break;
        case Fmac::Sub: r = sub(a, b); break;
        case Fmac::Mul: r = mul(a, b); break;
        case Fmac::Madd: r = add(c, mul(a, b)); break;
        case Fmac::Msub: r = sub(c, mul(a, b)); break;
        case Fmac::Opmula: r = wZero ? 0.0f : mul(a, b); break;
        case Fmac::Opmsub: r = wZero ? 0.0f : sub(c, mul(a, b)); break;
    }
    Expected out{bits(r), 0, 0};
    const bool factorZero = isZero(a) || isZero(b);
    const bool negative = bits(r) >> 31;
    const unsigned e = exponentOf(r);
    // Away from the range ends the truncated result settles the flags, and only the sign can be
    // set. Exponents 0, 1, 254 and 255 are left to the branches below, because the extended value
    // may lie on the other side of a limit.
    if (e >= 2 && e <= 253) {
        out.flags = negative ? 2 : 0;
    } else if (isZero(r) && (wZero || op == Fmac::Add || op == Fmac::Sub || factorZero)) {
        // This zero is exact, so there is no underflow bit: a sum of two floats that gives zero
        // has lost nothing, and neither has a product with a zero factor. By contrast 2^-100 x
        // 2^-100 is also 0 in r, but its extended value is 2^-200 and must be marked as underflow.
        out.flags = 1 | (negative ? 2 : 0);
    } else {
        Mp x(64), ma(24), mb(24), mc(24), na(24);
        mpfr_set_flt(ma.v, a, MPFR_RNDN);
        mpfr_set_flt(mb.v, b, MPFR_RNDN);
        mpfr_set_flt(mc.v, c, MPFR_RNDN);
        // With a negated, the fused operation below yields c - a*b with a single rounding.
        mpfr_neg(na.v, ma.v, MPFR_RNDN);
        switch (op) {
            case Fmac::Add: mpfr_add(x.v, ma.v, mb.v, MPFR_RNDZ); break;
            case Fmac::Sub: mpfr_sub(x.v, ma.v, mb.v, MPFR_RNDZ); break;
            case Fmac::Mul:
            case Fmac::Opmula:
                if (wZero) mpfr_set_zero(x.v, 1); else mpfr_mul(x.v, ma.v, mb.v, MPFR_RNDZ);
                break;
            case Fmac::Madd: mpfr_fma(x.v, ma.v, mb.v, mc.v, MPFR_RNDZ); break;
            case Fmac::Msub:
            case Fmac::Opmsub:
                if (wZero) mpfr_set_zero(x.v, 1); else mpfr_fma(x.v, na.v, mb.v, mc.v, MPFR_RNDZ);
                break;
        }
        // Starts as the single-precision result, which stays in place unless the classification
        // clamps or flushes it.
        float value = r;
        out.flags = classify(x.v, value);
        out.value = bits(value);
    }
    // The inner product is judged by itself, with the same three-way choice as the result. This
    // also holds for lane w of Opmsub: its result is zero, yet 2^100 x 2^100 there still leaves
    // the sticky overflow bit.
    if (op == Fmac::Madd || op == Fmac::Msub || op == Fmac::Opmsub) {
        const float p = mul(a, b);
        const unsigned pe = exponentOf(p);
        if (pe >= 2 && pe <= 253) {
            out.product = (bits(p) >> 31) ? 2 : 0;
        } else if (factorZero) {
            out.product = 1 | ((bits(p) >> 31) ? 2 : 0);
        } else {
            Mp x(64), ma(24), mb(24);
            mpfr_set_flt(ma.v, a, MPFR_RNDN);
            mpfr_set_flt(mb.v, b, MPFR_RNDN);
            mpfr_mul(x.v, ma.v, mb.v, MPFR_RNDZ);
            // Only the product's flags are wanted, so its clamped value is dropped.
            float scratch = 0;
            out.product = classify(x.v, scratch);
        }
    }
    return out;
}

// Each flag kind has its own nibble: zero at bit 0, sign at 4, underflow at 8, overflow at 12.
// Within a nibble lane x takes the highest bit, so flags 5 in lane x alone give 0x0808 and flags 1
// in lane w give 0x0001.
uint32_t macOf(const uint8_t flags[4]) {
    uint32_t mac = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned b = 3 - i;
        mac |= ((flags[i] & 1u) << b) | (((flags[i] >> 1) & 1u) << (4 + b)) | (((flags[i] >> 2) & 1u) << (8 + b)) |
               (((flags[i] >> 3) & 1u) << (12 + b));
    }
    return mac;
}

// The instruction of each kind with fd = vf3, fs = vf1, ft = vf2, all lanes.
uint32_t instructionFor(Fmac op) {
    switch (op) {
        case Fmac::Add: return ADD(XYZW, 3, 1, 2);
        case Fmac::Sub: return SUB(XYZW, 3, 1, 2);
        case Fmac::Madd: return MADD(XYZW, 3, 1, 2);
        case Fmac::Msub: return MSUB(XYZW, 3, 1, 2);
        case Fmac::Mul: return MUL(XYZW, 3, 1, 2);
        case Fmac::Opmula: return OPMULA(XYZW, 1, 2);
        case Fmac::Opmsub: return OPMSUB(XYZW, 3, 1, 2);
    }
    return 0;
}

const char* nameOf(Fmac op) {
    // Indexed by the enum's numeric value, so the order here must follow the declaration of Fmac.
    static const char* names[] = {"Add", "Sub", "Madd", "Msub", "Mul", "Opmula", "Opmsub"};
    return names[static_cast<int>(op)];
}

// What one upper instruction leaves behind: the lanes from the pair, and the flags from slot 0 of
// the context. queued tells whether that slot holds a valid MAC.
struct Outcome {
    uint32_t lanes[4];
    uint32_t mac, statusLow;
    bool queued;
};

// Runs one upper word on a state with fs = vf1, ft = vf2, ACC as given, on the packed or lane path.
Outcome runUpper(uint32_t word, const uint32_t fs[4], const uint32_t ft[4], const uint32_t acc[4], bool packed) {
    VU1State state{};
    std::memcpy(state.vf[1].u32, fs, 16);
    std::memcpy(state.vf[2].u32, ft, 16);
    std::memcpy(state.acc.u32, acc, 16);
    vu1jit::Context ctx(std::vector<uint8_t>{});
    ctx.state = &state;
    vu1jit::Pair pair{};
    // Must live across the execution below: the expected values are cut toward zero, while a
    // caller may be running in round-to-nearest.
    vu1jit::RoundingScope rounding;
    const bool ok = packed ? vu1jit::execUpper(ctx, pair, word) : vu1jit::execUpperLanes(ctx, pair, word);
    EXPECT_TRUE(ok);
    Outcome out{};
    // An instruction that writes the accumulator, such as OPMULA, has a nonzero acc mask and its
    // lanes are there. Otherwise the result is in the upper write.
    std::memcpy(out.lanes, pair.acc.mask ? pair.acc.lanes : pair.upper.lanes, 16);
    out.queued = ctx.flagSlots[0].macValid;
    out.mac = ctx.flagSlots[0].mac;
    out.statusLow = ctx.flagSlots[0].statusLow;
    return out;
}

// In the last group 0x1F800000 is 2^-64 and 0x5F800000 is 2^64, so their squares, 2^-128 and
// 2^128, fall just outside the range, while 0x20000001 squared lands just above 2^-126.
constexpr uint32_t kPatterns[] = {
    0x3FC00000u, 0xC0300000u, 0x38D1B717u, 0x4B7FFFFFu,  // normal
    0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu,  // exponent 0: zeros and denormals
    0x00800000u, 0x80C00000u,                            // exponent 1
    0x7F000000u, 0xFF7FFFFFu, 0x7F3FFFFFu,               // exponent 254
    0x7F800000u, 0xFF800001u, 0x7FFFFFFFu,               // exponent 255: infinity and NaN patterns
    0x1F800000u, 0x5F800000u, 0x20000001u, 0xA0000000u,  // products at the bottom and top of the range
};
constexpr uint32_t kAccumulators[] = {0x00000000u, 0x3F800000u, 0xFF7FFFFFu, 0x00800000u, 0x80FFFFFFu, 0x7F7FFFFEu};

// Source lanes of the cross product: lane x multiplies fs.y by ft.z, y takes fs.z and ft.x, z
// takes fs.x and ft.y. Lane w maps to itself.
constexpr unsigned kCrossLeft[4] = {1, 2, 0, 3}, kCrossRight[4] = {2, 0, 1, 3};

}  // namespace

// Every kind against every pair of operand classes and a set of accumulators: values, MAC and the
// status low part (current and sticky bits) on both the packed and the per-lane path.
TEST(VuFloatRules, FmacMatchesMpfrOverOperandClasses) {
    const Fmac kinds[] = {Fmac::Add, Fmac::Sub, Fmac::Madd, Fmac::Msub, Fmac::Mul, Fmac::Opmula, Fmac::Opmsub};
    // Starts from round-to-nearest on purpose of the check: both paths must reach the truncated
    // results through the scope in runUpper, not through the caller's mode.
    std::fesetround(FE_TONEAREST);
    unsigned failures = 0;
    for (Fmac op : kinds) {
        const bool crossed = op == Fmac::Opmula || op == Fmac::Opmsub;
        for (uint32_t pa : kPatterns) {
            for (uint32_t c0 : kAccumulators) {
                // Four lanes: a against four different b, and four accumulators.
                uint32_t a[4], b[4], c[4];
                for (unsigned i = 0; i < 4; ++i) {
                    // Odd lanes flip the sign, so one call covers both signs of the pattern.
                    a[i] = i % 2 ? pa ^ 0x80000000u : pa;
                    // A stride of 5 over the 20 patterns gives four different b values in a call.
                    // With pa 0x3FC00000 and c0 0 the lanes take entries 0, 5, 10 and 15, and the
                    // low bits of pa and c0 shift that start.
                    b[i] = kPatterns[(i * 5 + (c0 & 7) + (pa & 0xF)) % std::size(kPatterns)];
                    // The top hex digit of c0 shifts the start: 0x3F800000 gives 3, so the lanes
                    // take entries 3, 4, 5 and 0.
                    c[i] = kAccumulators[(i + (c0 >> 28)) % std::size(kAccumulators)];
                }
                uint32_t fs[4], ft[4];
                for (unsigned i = 0; i < 4; ++i) {
                    // Operands are placed so that lane i multiplies a[i] by b[i] for the crossed
                    // kinds too: a[0] goes to fs.y and b[0] to ft.z. The oracle can then ignore
                    // the crossing.
                    fs[crossed ? kCrossLeft[i] : i] = a[i];
                    ft[crossed ? kCrossRight[i] : i] = b[i];
                }
                uint8_t flags[4], all = 0, products = 0;
                Expected expected[4];
                for (unsigned i = 0; i < 4; ++i) {
                    expected[i] = oracle(op, n(f32(a[i])), n(f32(b[i])), n(f32(c[i])), i);
                    flags[i] = expected[i].flags;
                    all |= flags[i];
                    products |= expected[i].product;
                }
                const uint32_t mac = macOf(flags);
                // Bits 0 to 3 join the flags of the four lanes, and bits 6 to 9 are the sticky
                // copies, which also take in the product flags. A product that overflowed under an
                // in-range sum gives 8 << 6 = 0x200 with the low bits clear.
                const uint32_t statusLow = (all & 0xFu) | (((all | products) & 0xFu) << 6);
                for (bool packed : {true, false}) {
                    const Outcome got = runUpper(instructionFor(op), fs, ft, c, packed);
                    bool same = got.queued && got.mac == mac && got.statusLow == statusLow;
                    for (unsigned i = 0; i < 4; ++i) same = same && got.lanes[i] == expected[i].value;
                    // The counter moves only on a mismatch. Ten are described and the rest are
                    // just counted, so a broad breakage does not flood the log.
                    if (!same && failures++ < 10) {
                        ADD_FAILURE() << nameOf(op) << (packed ? " packed" : " lanes") << " a=" << std::hex << pa
                                      << " c0=" << c0 << " mac " << got.mac << " vs " << mac << " status "
                                      << got.statusLow << " vs " << statusLow << " x " << got.lanes[0] << " vs "
                                      << expected[0].value << " y " << got.lanes[1] << " vs " << expected[1].value
                                      << " z " << got.lanes[2] << " vs " << expected[2].value << " w "
                                      << got.lanes[3] << " vs " << expected[3].value;
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

// Random operands near the edges: the packed path, the lane path and the oracle agree.
TEST(VuFloatRules, RandomEdgeOperandsAgreeOnBothPaths) {
    std::mt19937 random(20);
    // Exponents 1, 2, 253 and 254 sit on both sides of the oracle's shortcut, where a path with a
    // wrong boundary would differ.
    const uint32_t exponents[] = {0, 1, 2, 3, 60, 100, 126, 127, 150, 200, 252, 253, 254, 255};
    auto operand = [&] {
        const uint32_t e = exponents[random() % std::size(exponents)];
        return (random() & 0x807FFFFFu) | (e << 23);
    };
    const Fmac kinds[] = {Fmac::Add, Fmac::Sub, Fmac::Madd, Fmac::Msub, Fmac::Mul};
    unsigned failures = 0;
    for (int round = 0; round < 4000; ++round) {
        const Fmac op = kinds[round % std::size(kinds)];
        uint32_t a[4], b[4], c[4];
        for (unsigned i = 0; i < 4; ++i) {
            a[i] = operand();
            b[i] = operand();
            c[i] = operand();
        }
        const Outcome packed = runUpper(instructionFor(op), a, b, c, true);
        const Outcome lanes = runUpper(instructionFor(op), a, b, c, false);
        // Flags are compared between the two paths, and the values are also held against the
        // oracle below.
        bool same = packed.mac == lanes.mac && packed.statusLow == lanes.statusLow &&
                    std::memcmp(packed.lanes, lanes.lanes, 16) == 0;
        for (unsigned i = 0; i < 4; ++i) {
            same = same && lanes.lanes[i] == oracle(op, n(f32(a[i])), n(f32(b[i])), n(f32(c[i])), i).value;
        }
        if (!same && failures++ < 5) ADD_FAILURE() << nameOf(op) << " round " << round;
    }
    EXPECT_EQ(failures, 0u);
}

// Lanes left out of an initialiser are zero, so most cases fill in only x.
struct NamedCase {
    const char* name;
    uint32_t word;
    uint32_t fs[4], ft[4], acc[4];
    uint32_t x;        // expected lane x
    uint32_t mac;      // expected MAC
    uint32_t status;   // expected status low part
};

// The cases the rules call out, by name.
TEST(VuFloatRules, NamedEdgeCases) {
    const uint32_t big = 0x71800000u, tiny = 0x0D800000u;  // 2^100, 2^-100
    // In the cancelling MADD, the largest float times 1.5 truncates to the largest float and the
    // accumulator brings the lane to 0. The extended sum is still half the largest float, so no
    // zero flag is set and only the product's sticky overflow, 0x200, remains. ADD to a denormal
    // leaves 2^-127, which is flushed with zero and underflow set.
    const NamedCase cases[] = {
        {"MUL 2^100 x 2^100 overflows", MUL(X, 3, 1, 2), {big}, {big}, {}, 0x7F7FFFFFu, 0x8000, 0x8 | 0x200},
        {"MUL 2^-100 x 2^-100 underflows", MUL(X, 3, 1, 2), {tiny}, {tiny}, {}, 0, 0x0808, 0x5 | 0x140},
        {"MUL -2^-100 x 2^-100", MUL(X, 3, 1, 2), {tiny | 0x80000000u}, {tiny}, {}, 0x80000000u, 0x0888, 0x7 | 0x1C0},
        {"ADD to a denormal", ADD(X, 3, 1, 2), {0x00C00000u}, {0x80800000u}, {}, 0, 0x0808, 0x5 | 0x140},
        {"ADD x + -x is an exact zero", ADD(X, 3, 1, 2), {0x3FC00000u}, {0xBFC00000u}, {}, 0, 0x0008, 0x1 | 0x40},
        {"MUL 0 x infinity pattern", MUL(X, 3, 1, 2), {0}, {0x7F800000u}, {}, 0, 0x0008, 0x1 | 0x40},
        {"MADD cancels an overflowed product", MADD(X, 3, 1, 2), {0x7F7FFFFFu}, {0x3FC00000u}, {0xFF7FFFFFu}, 0, 0,
         0x200},
        {"MADD with an underflowing product", MADD(X, 3, 1, 2), {0x0DA0A0A0u}, {0x1E800000u}, {0x3F800000u},
         0x3F800000u, 0, 0x140},
        {"OPMSUB lane w is an exact zero", OPMSUB(W, 3, 1, 2), {0, 0, 0, 0x71800000u}, {0, 0, 0, 0x71800000u}, {}, 0,
         0x0001, 0x1 | 0x40 | 0x200},
    };
    for (const NamedCase& c : cases) {
        for (bool packed : {true, false}) {
            const Outcome got = runUpper(c.word, c.fs, c.ft, c.acc, packed);
            // The OPMSUB case writes only lane w, the others only lane x.
            const unsigned lane = c.word == OPMSUB(W, 3, 1, 2) ? 3 : 0;
            EXPECT_EQ(got.lanes[lane], c.x) << c.name;
            EXPECT_EQ(got.mac, c.mac) << c.name;
            EXPECT_EQ(got.statusLow, c.status) << c.name;
        }
    }
}

// An empty destination mask queues no flags at all. With vf0 as the destination the register write
// is dropped, its mask being 0, but the flags are still queued.
TEST(VuFloatRules, EmptyDestAndVf0Destinations) {
    const uint32_t one[4] = {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u}, zero[4] = {};
    Outcome none = runUpper(ADD(0, 3, 1, 2), one, one, zero, true);
    EXPECT_FALSE(none.queued);
    VU1State state{};
    vu1jit::Context ctx(std::vector<uint8_t>{});
    ctx.state = &state;
    vu1jit::Pair pair{};
    ASSERT_TRUE(vu1jit::execUpper(ctx, pair, ADD(XYZW, 0, 1, 2)));
    EXPECT_EQ(pair.upper.mask, 0);
    EXPECT_TRUE(ctx.flagSlots[0].macValid);
}

// MAX, MINI, FTOI, ITOF, ABS and CLIP: bit patterns, signed zeros and the range ends.
TEST(VuFloatRules, NonFmacUpperInstructions) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t fs, ft;
        uint32_t expected;
    };
    // In both signed-zero cases the result is ft, so the zeros must not be treated as
    // interchangeable. FTOI4 and ITOF4 scale by 16: 2^27 becomes 2^31 and saturates, and -1.5
    // becomes -24. 16777217 is 2^24 + 1, one bit too long for a float, and is cut to 16777216.
    const Case cases[] = {
        {"MAX +0 -0 gives -0", MAX(X, 3, 1, 2), 0, 0x80000000u, 0x80000000u},
        {"MINI -0 +0 gives +0", MINI(X, 3, 1, 2), 0x80000000u, 0, 0},
        {"MAX prefers the larger", MAX(X, 3, 1, 2), 0x40000000u, 0x3F800000u, 0x40000000u},
        {"MINI of an infinity pattern", MINI(X, 3, 1, 2), 0xFF800000u, 0, 0xFF7FFFFFu},
        {"FTOI4 of 2^27 saturates", FTOI(1, X, 3, 1), 0x4D000000u, 0, 0x7FFFFFFFu},
        {"FTOI0 of -2.9", FTOI(0, X, 3, 1), bits(-2.9f), 0, static_cast<uint32_t>(-2)},
        {"FTOI0 of a negative exponent-255 pattern", FTOI(0, X, 3, 1), 0xFF800000u, 0, 0x80000000u},
        {"FTOI4 of -1.5", FTOI(1, X, 3, 1), bits(-1.5f), 0, static_cast<uint32_t>(-24)},
        {"FTOI0 of -0.9", FTOI(0, X, 3, 1), bits(-0.9f), 0, 0},
        {"ITOF0 of 16777217 rounds toward zero", ITOF(0, X, 3, 1), 16777217u, 0, bits(16777216.0f)},
        {"ITOF4 of 16", ITOF(1, X, 3, 1), 16u, 0, bits(1.0f)},
        {"ITOF0 of 0x80000000", ITOF(0, X, 3, 1), 0x80000000u, 0, bits(-2147483648.0f)},
        {"ABS of a denormal", ABS(X, 3, 1), 0x80000001u, 0, 0},
        {"ABS of an infinity pattern", ABS(X, 3, 1), 0xFF800000u, 0, 0x7F7FFFFFu},
    };
    for (const Case& c : cases) {
        const uint32_t fs[4] = {c.fs, 0, 0, 0}, ft[4] = {c.ft, 0, 0, 0}, acc[4] = {};
        for (bool packed : {true, false}) {
            const Outcome got = runUpper(c.word, fs, ft, acc, packed);
            EXPECT_EQ(got.lanes[0], c.expected) << c.name;
            EXPECT_FALSE(got.queued) << c.name << ": no flags";
        }
    }
}

TEST(VuFloatRules, ClipJudgements) {
    struct Case {
        uint32_t x, y, z, w;
        uint32_t judgement;
    };
    // The limit is the magnitude of ft.w, and bits 0 to 5 stand for +x, -x, +y, -y, +z and -z. In
    // the first case x = 2 is above 1, giving 0x01, and y = -2 is below -1, giving 0x08, together
    // 0x09.
    const Case cases[] = {
        {bits(2.0f), bits(-2.0f), bits(0.5f), bits(1.0f), 0x09},
        {0x00000005u, 0, 0, 0, 0},        // w = 0: limit 0x007FFFFF, a denormal sets nothing
        {0x00800000u, 0, 0, 0, 0x01},     // 2^-126 is above that limit
        {bits(-3.0f), 0, bits(-3.0f), bits(2.0f), 0x22},
    };
    for (const Case& c : cases) {
        VU1State state{};
        state.vf[1].u32[0] = c.x;
        state.vf[1].u32[1] = c.y;
        state.vf[1].u32[2] = c.z;
        state.vf[2].u32[3] = c.w;
        vu1jit::Context ctx(std::vector<uint8_t>{});
        ctx.state = &state;
        // A full earlier judgement, which the new one must move up by six bits: 0x3F << 6 with
        // 0x09 gives 0xFC9. Both the queued flag and the shadow have to hold it.
        ctx.clipShadow = 0x3F;
        vu1jit::Pair pair{};
        ASSERT_TRUE(vu1jit::execUpper(ctx, pair, CLIP(1, 2)));
        EXPECT_EQ(ctx.flagSlots[0].clip, (0x3Fu << 6) | c.judgement);
        EXPECT_EQ(ctx.clipShadow, (0x3Fu << 6) | c.judgement);
    }
}

// DIV, SQRT, RSQRT and the elementary functions, evaluated step by step in MPFR.
TEST(VuFloatRules, DivisionAndElementaryFunctionsMatchMpfr) {
    // The functions are called directly here, so the test itself holds the rounding scope. The
    // MPFR helpers are unaffected, since they take their rounding as an argument.
    vu1jit::RoundingScope rounding;
    const float fltMax = f32(0x7F7FFFFFu);
    struct QCase {
        float s, t;
        float q;
        uint32_t status;
    };
    // A nonzero value over zero reports 0x20 and zero over zero 0x10, both with the largest float
    // under the quotient's sign. The divisor 0x00000010 is a denormal that n turns into zero, so
    // it behaves like 1 / 0.
    const QCase divs[] = {{1.0f, 0.0f, fltMax, 0x20}, {-1.0f, 0.0f, -fltMax, 0x20}, {0.0f, 0.0f, fltMax, 0x10},
                          {-0.0f, -0.0f, fltMax, 0x10}, {1.0f, f32(0x00000010u), fltMax, 0x20}, {3.0f, 7.0f, div(3.0f, 7.0f), 0}};
    for (const QCase& c : divs) {
        const vu1jit::QResult r = vu1jit::fdivDiv(n(c.s), n(c.t));
        EXPECT_EQ(bits(r.value), bits(c.q)) << c.s << " / " << c.t;
        EXPECT_EQ(r.status, c.status) << c.s << " / " << c.t;
    }
    // The root is taken of the magnitude, and a negative operand reports 0x10. Negative zero gives
    // +0 and reports nothing.
    EXPECT_EQ(bits(vu1jit::fdivSqrt(-4.0f).value), bits(2.0f));
    EXPECT_EQ(vu1jit::fdivSqrt(-4.0f).status, 0x10u);
    EXPECT_EQ(bits(vu1jit::fdivSqrt(-0.0f).value), 0u);
    EXPECT_EQ(vu1jit::fdivSqrt(-0.0f).status, 0u);
    EXPECT_EQ(bits(vu1jit::fdivRsqrt(-1.0f, 0.0f).value), bits(-fltMax));
    EXPECT_EQ(vu1jit::fdivRsqrt(-1.0f, 0.0f).status, 0x20u);
    EXPECT_EQ(bits(vu1jit::fdivRsqrt(0.0f, 0.0f).value), bits(fltMax));
    EXPECT_EQ(vu1jit::fdivRsqrt(0.0f, 0.0f).status, 0x10u);
    EXPECT_EQ(bits(vu1jit::fdivRsqrt(1.0f, 4.0f).value), bits(0.5f));

    EXPECT_EQ(bits(vu1jit::efuErcpr(-0.0f)), 0x80000000u);
    EXPECT_EQ(bits(vu1jit::efuErleng(0, 0, 0)), 0u);
    // Unlike fdivSqrt, the elementary roots hand a negative operand back unchanged.
    EXPECT_EQ(bits(vu1jit::efuEsqrt(-4.0f)), bits(-4.0f));
    EXPECT_EQ(bits(vu1jit::efuEsqrt(-0.0f)), 0x80000000u);
    EXPECT_EQ(bits(vu1jit::efuErsqrt(-4.0f)), bits(-4.0f));
    // The first argument is the divisor, and a zero there gives 0 without evaluating a ratio.
    EXPECT_EQ(bits(vu1jit::efuEatanRatio(0.0f, 5.0f)), 0u);
    EXPECT_EQ(bits(vu1jit::efuEatan(0.0f)), 0x3F490FDBu);
    EXPECT_EQ(bits(vu1jit::efuEexp(0.0f)), bits(1.0f));
    EXPECT_EQ(bits(vu1jit::efuEsin(0.0f)), 0u);
    // Four negative zeros must sum to +0, although adding them directly would give -0.
    EXPECT_EQ(bits(vu1jit::efuEsum(-0.0f, -0.0f, -0.0f, -0.0f)), 0u);
    EXPECT_EQ(bits(vu1jit::efuEsum(1, 2, 3, 4)), bits(10.0f));

    // Coefficients run from the constant term up, and k must not be empty. For three of them this
    // is (k2 * u + k1) * u + k0, with each product and sum truncated separately, so reordering the
    // steps changes the last bits.
    auto horner = [](const std::vector<uint32_t>& k, float u) {
        float h = f32(k.back());
        for (int j = static_cast<int>(k.size()) - 2; j >= 0; --j) h = add(mul(h, u), f32(k[j]));
        return h;
    };
    const std::vector<uint32_t> sinK = {0x3F800000u, 0xBE2AAAA4u, 0x3C08873Eu, 0xB94FB21Fu, 0x362E9C14u};
    const std::vector<uint32_t> atanK = {0x3F7FFFF5u, 0xBEAAA61Cu, 0x3E4C40A6u, 0xBE05FE6Du,
                                         0x3DC577DFu, 0xBD6501C4u, 0x3CB31652u, 0xBB84D7E7u};
    // The first entry belongs to s, not to the constant term: the loop multiplies by s once more
    // and then adds 1.
    const std::vector<uint32_t> expK = {0x3E7FFFA8u, 0x3D0007F4u, 0x3B29D3FFu, 0x3933E553u, 0x36B63510u, 0x353961ACu};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.6f, 1.6f);
    for (int k = 0; k < 2000; ++k) {
        const float s = unit(random), x = unit(random) * 40, y = unit(random) * 40, z = unit(random) * 40;
        EXPECT_EQ(bits(vu1jit::efuEsin(s)), bits(n(mul(horner(sinK, mul(s, s)), s)))) << s;
        EXPECT_EQ(bits(vu1jit::efuEatan(s)), bits(n(add(mul(horner(atanK, mul(s, s)), s), f32(0x3F490FDBu))))) << s;
        float h = horner(expK, s);
        h = add(mul(h, s), 1.0f);
        // Two squarings raise the polynomial to the fourth power, and its reciprocal is the
        // result. For s = 0 every step stays at 1.
        h = mul(h, h);
        h = mul(h, h);
        EXPECT_EQ(bits(vu1jit::efuEexp(s)), bits(n(div(1.0f, h)))) << s;
        // x and y are added first and z last. Each addition truncates, so another order could
        // differ in the last bit.
        const float sum = add(add(mul(x, x), mul(y, y)), mul(z, z));
        EXPECT_EQ(bits(vu1jit::efuEsadd(x, y, z)), bits(n(sum)));
        EXPECT_EQ(bits(vu1jit::efuErsadd(x, y, z)), bits(n(div(1.0f, sum))));
        EXPECT_EQ(bits(vu1jit::efuEleng(x, y, z)), bits(n(sqrtz(sum))));
        EXPECT_EQ(bits(vu1jit::efuErleng(x, y, z)), bits(n(div(1.0f, sqrtz(sum)))));
        EXPECT_EQ(bits(vu1jit::fdivDiv(x, y).value), bits(n(div(x, y))));
        // The divisor is the root of the magnitude of y, as in the fixed cases above.
        EXPECT_EQ(bits(vu1jit::fdivRsqrt(x, y).value), bits(n(div(x, sqrtz(std::fabs(y))))));
        const float ratio = div(y, x);
        EXPECT_EQ(bits(vu1jit::efuEatanRatio(x, y)),
                  bits(n(add(mul(horner(atanK, mul(ratio, ratio)), ratio), f32(0x3F490FDBu)))));
    }
}

// The out-of-line helpers of the translated code agree with the per-lane rules, also when the caller
// runs with denormals-are-zero, which they must switch off for their own work.
TEST(VuFloatRules, TranslatedCodeHelpersMatchTheLaneRules) {
    std::mt19937 random(5);
    const uint32_t exponents[] = {0, 1, 2, 100, 127, 200, 253, 254, 255};
    auto operand = [&] { return (random() & 0x807FFFFFu) | (exponents[random() % std::size(exponents)] << 23); };
    vu1jit::RoundingScope rounding;
    // Read after the scope is set up, so restoring it also restores the scope's rounding mode.
    const unsigned saved = _mm_getcsr();
    for (int round = 0; round < 500; ++round) {
        // Relies on the first five enum values being the uncrossed kinds, because a and b are
        // passed to the instruction without the outer-product crossing.
        const Fmac op = static_cast<Fmac>(round % 5);
        // _mm_load_ps needs 16-byte alignment and may fault without it.
        alignas(16) uint32_t a[4], b[4], c[4];
        for (unsigned i = 0; i < 4; ++i) {
            a[i] = operand();
            b[i] = operand();
            c[i] = operand();
        }
        // The reference is computed before the control word changes, so it does not depend on
        // denormals-are-zero.
        const Outcome lanes = runUpper(instructionFor(op), a, b, c, false);
        VU1State state{};
        vu1jit::Context ctx(std::vector<uint8_t>{});
        ctx.state = &state;
        const __m128 va = _mm_load_ps(reinterpret_cast<float*>(a)), vb = _mm_load_ps(reinterpret_cast<float*>(b)),
                     vc = _mm_load_ps(reinterpret_cast<float*>(c));
        // Bit 0x40 makes SSE read denormals as zero. A helper that left it on would lose a
        // denormal intermediate product before the accumulator is added.
        _mm_setcsr(saved | 0x40u);
        // This helper also queues flags in the context, which are checked below. The turbo one is
        // given no context and returns only values.
        const __m128 slow = vu1jit::nativeFmacFlagsSlow(ctx, op, va, vb, vc, _mm_setzero_ps(), XYZW);
        const __m128 turbo = vu1jit::turboFmacFix(op, va, vb, vc, _mm_setzero_ps(), 0xF);
        EXPECT_EQ(_mm_getcsr() & 0x40u, 0x40u) << "the caller's control word is restored";
        // Cleared again before the next round, whose reference run must start from the normal
        // control word.
        _mm_setcsr(saved);
        alignas(16) uint32_t s[4], t[4];
        _mm_store_ps(reinterpret_cast<float*>(s), slow);
        _mm_store_ps(reinterpret_cast<float*>(t), turbo);
        EXPECT_EQ(std::memcmp(s, lanes.lanes, 16), 0) << nameOf(op) << " round " << round;
        EXPECT_EQ(std::memcmp(t, lanes.lanes, 16), 0) << nameOf(op) << " round " << round;
        EXPECT_EQ(ctx.flagSlots[0].mac, lanes.mac);
        EXPECT_EQ(ctx.flagSlots[0].statusLow, lanes.statusLow);
    }
}
