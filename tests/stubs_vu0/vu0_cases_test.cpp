// The library's documented cases, its properties, whole-object bounds, the name table, the trace and
// the identity's failure line, and the library on "GameThread" under the scheduler's rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ps2_env.h"
#include "stubs/ps2_stub_names.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs_vu0/vu0_oracle.h"
#include "tests/stubs_vu0/vu0_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace vu0_test;
namespace stubs = ps2_stubs;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One binary serves as parent and child. The environment variable names the child's role, and a
// test meant for that role skips itself when the value is absent or different.
bool inChild(const char* mode) {
    const auto value = kivo::env::get("KIVO_TEST_CHILD");
    return value && *value == mode;
}
// The ordinary tests ask this first, so that a child process runs its own case and nothing else.
bool anyChild() { return kivo::env::isSet("KIVO_TEST_CHILD"); }

void putMatrix(uint32_t address, const float (&m)[16]) { put(address, m, 64); }
std::vector<float> matrixAt(uint32_t address) {
    std::vector<float> m(16);
    get(address, m.data(), 64);
    return m;
}
// Comparing bits instead of floats tells -0 from +0 and also serves the integer outputs of the
// FTOI functions.
std::vector<uint32_t> wordsAt(uint32_t address, int count) {
    std::vector<uint32_t> w(static_cast<size_t>(count));
    get(address, w.data(), 4 * static_cast<size_t>(count));
    return w;
}
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---- Vector cases -------------------------------------------------------------------------------

TEST(Vu0Vectors, DocumentedCases) {
    if (anyChild()) GTEST_SKIP();
    // A zero divisor of either sign acts as a factor of +0, so -2 becomes -0. Normalize divides
    // (3, 0, 4) by 5 and lands one bit below 0.6 and 0.8. FTOI4 multiplies by 16 and truncates:
    // 1.99 gives 31.84, then 31. Values out of range and NaN become 0x80000000.
    struct Row {
        const char* name;
        TranslatedFunction fn;
        std::vector<float> input;   // at kA
        float f12;
        // With f12 at zero, ScaleVector takes its factor from a2, normally as float bits.
        // 0x80000000 would be -0 as a float and is used as the number 2^31 instead. ScaleVectorXYZ
        // ignores a2: its factor stays 0 even with the bits of 2.0 there.
        uint64_t a2;
        std::vector<uint32_t> expected;  // the output vector's bits
    } rows[] = {
        {"DivVector q = 0", stubs::sceVu0DivVector, {1, -2, 3, 4}, 0.0f, 0, {0, 0x80000000u, 0, 0}},
        {"DivVector q = -0", stubs::sceVu0DivVector, {1, 2, 3, 4}, -0.0f, 0, {0, 0, 0, 0}},
        {"Normalize (0, 0, 0, 5)", stubs::sceVu0Normalize, {0, 0, 0, 5}, 0.0f, 0, {0, 0, 0, 0}},
        {"Normalize keeps no w", stubs::sceVu0Normalize, {3, 0, 4, 7}, 0.0f, 0, {bits(0.6f) - 1, 0, bits(0.8f) - 1, 0}},
        {"FTOI4 truncates", stubs::sceVu0FTOI4Vector, {1.99f, -1.99f, 3e9f, kNaN}, 0, 0, {31, static_cast<uint32_t>(-31), 0x80000000u, 0x80000000u}},
        {"FTOI0 range", stubs::sceVu0FTOI0Vector, {2147483520.0f, -2147483648.0f, 2147483648.0f, -0.5f}, 0, 0,
         {2147483520u, 0x80000000u, 0x80000000u, 0}},
        {"ScaleVector from a2's float", stubs::sceVu0ScaleVector, {1, -3, 0.5f, 8}, 0.0f, bits(2.0f), {bits(2.0f), bits(-6.0f), bits(1.0f), bits(16.0f)}},
        {"ScaleVector a2 = 0", stubs::sceVu0ScaleVector, {1, -3, 0.5f, 8}, 0.0f, 0, {0, 0x80000000u, 0, 0}},
        {"ScaleVector a2 as a number", stubs::sceVu0ScaleVector, {1, 1, 1, 1}, -0.0f, 0x80000000u,
         {bits(2147483648.0f), bits(2147483648.0f), bits(2147483648.0f), bits(2147483648.0f)}},
        {"ScaleVectorXYZ keeps w", stubs::sceVu0ScaleVectorXYZ, {1, 2, 3, 4}, 0.0f, bits(2.0f), {0, 0, 0, bits(4.0f)}},
    };
    for (const Row& row : rows) {
        // The nines show up any lane the function leaves unwritten. They also prove that the w of
        // ScaleVectorXYZ, 4, comes from the input and not from the destination.
        putFloats(kOut, {9, 9, 9, 9});
        put(kA, row.input.data(), 16);
        R5900Context ctx = context({kOut, kA, row.a2}, {row.f12});
        EXPECT_EQ(call(row.fn, ctx), 0u) << row.name;
        EXPECT_EQ(wordsAt(kOut, 4), row.expected) << row.name;
    }

    // DivVector by NaN: NaN lanes.
    putFloats(kA, {1, 2, 3, 4});
    call(stubs::sceVu0DivVector, {kOut, kA}, {kNaN});
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isnan(floatAt(kOut + 4 * j))) << j;

    // ITOF4 of -16 is -1; ITOF12 of 4096 is 1.
    const int32_t ints[4] = {-16, 16, 4096, 0};
    put(kA, ints, 16);
    call(stubs::sceVu0ITOF4Vector, {kOut, kA});
    // ITOF4 divides by 16 and ITOF12 by 4096, so the same integer 4096 reads as 256 here and as 1
    // below.
    EXPECT_EQ(wordsAt(kOut, 4), (std::vector<uint32_t>{bits(-1.0f), bits(1.0f), bits(256.0f), 0}));
    call(stubs::sceVu0ITOF12Vector, {kOut, kA});
    EXPECT_EQ(floatAt(kOut + 8), 1.0f);

    // InnerProduct uses w: (1, 0, 0, 1)·(1, 0, 0, 1) = 2, in f0 and as bits in v0.
    putFloats(kA, {1, 0, 0, 1});
    putFloats(kB, {1, 0, 0, 1});
    R5900Context ctx = context({kA, kB});
    EXPECT_EQ(call(stubs::sceVu0InnerProduct, ctx), bits(2.0f));
    EXPECT_EQ(ctx.fpr[0], 2.0f);
    // The bits of -1 are 0xBF800000, with the top bit set. The product 2 above could not show a
    // sign extension, as its top bit is clear.
    putFloats(kA, {-1, 0, 0, 0});
    EXPECT_EQ(call(stubs::sceVu0InnerProduct, {kA, kB}), bits(-1.0f)) << "the bits are not sign-extended";

    // CopyVectorXYZ keeps the destination's w.
    putFloats(kA, {1, 2, 3, 4});
    putFloats(kOut, {7, 7, 7, 7});
    call(stubs::sceVu0CopyVectorXYZ, {kOut, kA});
    EXPECT_EQ(matrixAt(kOut)[3], 7.0f);
    EXPECT_EQ(matrixAt(kOut)[2], 3.0f);

    // The mirrors: 0xA0100000 is main memory at 0x100000, 0x70000010 the scratchpad at 0x10.
    putFloats(kA, {1, 2, 3, 4});
    putFloats(kB, {10, 20, 30, 40});
    // The three operands use three forms of address at once: the scratchpad for the output and two
    // different mirrors of main memory for the inputs.
    call(stubs::sceVu0AddVector, {0x70000010u, 0xA0000000u | kA, 0x20000000u | kB});
    float sum[4];
    std::memcpy(sum, scratchpad() + 0x10, 16);
    EXPECT_EQ(sum[0], 11.0f);
    EXPECT_EQ(sum[3], 44.0f);

    // ClampVector: a NaN lane passes, a NaN bound is ignored.
    putFloats(kA, {-5, kNaN, 0.5f, 5});
    call(stubs::sceVu0ClampVector, {kOut, kA}, {-1, 1});
    EXPECT_EQ(floatAt(kOut), -1.0f);
    EXPECT_TRUE(std::isnan(floatAt(kOut + 4)));
    EXPECT_EQ(floatAt(kOut + 12), 1.0f);
    // With both bounds NaN the 5 that was cut to 1 a moment ago comes through unchanged.
    call(stubs::sceVu0ClampVector, {kOut, kA}, {kNaN, kNaN});
    EXPECT_EQ(floatAt(kOut + 12), 5.0f);

    // ecossin writes (cos, sin, 0, 0).
    call(stubs::sceVu0ecossin, {kOut}, {0.0f});
    EXPECT_EQ(wordsAt(kOut, 4), (std::vector<uint32_t>{bits(1.0f), 0, 0, 0}));
}

TEST(Vu0Vectors, ScreenClipBoundsAreExclusive) {
    if (anyChild()) GTEST_SKIP();
    struct Row {
        float x, y;
        uint32_t expected;
    } rows[] = {{4096, -4096, 0}, {5000, -5000, 9}, {-5000, 5000, 6}, {4096.001f, 0, 1}, {kNaN, kNaN, 0}, {0, -kInf, 8}};
    for (const Row& row : rows) {
        // The huge z and w are there to show that neither takes part in the test.
        putFloats(kA, {row.x, row.y, 1e9f, 1e9f});
        EXPECT_EQ(call(stubs::sceVu0ClipScreen, {kA}), row.expected) << row.x << "," << row.y;
    }
    putFloats(kA, {5000, 0, 0, 0});
    putFloats(kB, {0, 5000, 0, 0});
    // The bits of the vectors are ORed: 1 from the first, 4 from the second and 0 from the third,
    // whose address maps nowhere, make 5.
    EXPECT_EQ(call(stubs::sceVu0ClipScreen3, {kA, kB, 0x40000000u}), 5u) << "an unmappable vector adds nothing";
}

// ---- Matrix cases -------------------------------------------------------------------------------

TEST(Vu0Matrices, ProductCases) {
    if (anyChild()) GTEST_SKIP();
    // -I with negative zeros: every term of an off-diagonal lane is -0, and the +0 makes the sum +0.
    const float z = -0.0f;
    const float negative[16] = {-1, z, z, z, z, -1, z, z, z, z, -1, z, z, z, z, -1};
    putMatrix(kA, kIdentity);
    putMatrix(kB, negative);
    call(stubs::sceVu0MulMatrix, {kOut, kA, kB});
    const std::vector<float> m = matrixAt(kOut);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(bits(m[4 * i + j]), i == j ? bits(-1.0f) : 0u) << i << j;

    // The output may be either input.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-3, 3);
    float a[16], b[16];
    for (float& v : a) v = value(rng);
    for (float& v : b) v = value(rng);
    putMatrix(kA, a);
    putMatrix(kB, b);
    call(stubs::sceVu0MulMatrix, {kOut, kA, kB});
    const std::vector<float> separate = matrixAt(kOut);
    // Each lane of the product needs a whole row of one input and a value from each row of the
    // other. A function that stored lanes while still reading would spoil its own input, so the
    // result must match the one written to separate memory.
    call(stubs::sceVu0MulMatrix, {kA, kA, kB});
    EXPECT_EQ(matrixAt(kA), separate);
    // The previous call overwrote this matrix with the product, so the input has to be put back
    // before the other overlap is tried.
    putMatrix(kA, a);
    call(stubs::sceVu0MulMatrix, {kB, kA, kB});
    EXPECT_EQ(matrixAt(kB), separate);
}

TEST(Vu0Matrices, RotationCases) {
    if (anyChild()) GTEST_SKIP();
    // Angle 0 gives the input back for finite values.
    const float m[16] = {1, 2, 3, 4, -5, 6, 7, 8, 9, -10, 11, 12, 0.5f, 0.25f, -0.125f, 1};
    putMatrix(kA, m);
    call(stubs::sceVu0RotMatrixX, {kOut, kA}, {0.0f});
    EXPECT_EQ(matrixAt(kOut), std::vector<float>(std::begin(m), std::end(m)));

    // A NaN in row 1 makes all of row 1 NaN; an infinity in lane 1 of row 2 meets rotation row 1,
    // (0, 1, 0, 0) at angle 0: NaN where that row holds a 0, infinity where it holds the 1.
    float special[16];
    std::memcpy(special, m, 64);
    // Index 4 is row 1, lane 0, and index 9 is row 2, lane 1. Row 0 has no special value and must
    // come through unharmed, which the last check of this block confirms.
    special[4] = kNaN;
    special[9] = kInf;
    putMatrix(kA, special);
    call(stubs::sceVu0RotMatrixX, {kOut, kA}, {0.0f});
    const std::vector<float> r = matrixAt(kOut);
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isnan(r[4 + j])) << j;
    EXPECT_TRUE(std::isnan(r[8]));
    EXPECT_EQ(r[9], kInf);
    EXPECT_TRUE(std::isnan(r[10]));
    EXPECT_TRUE(std::isnan(r[11]));
    EXPECT_EQ(r[0], 1.0f);

    // RotMatrix is Z, then Y, then X, each a rotation of its own; w is ignored.
    putMatrix(kA, m);
    putFloats(kB, {0.3f, -1.1f, 2.5f, 99.0f});
    call(stubs::sceVu0RotMatrix, {kOut, kA, kB});
    call(stubs::sceVu0RotMatrixZ, {kC, kA}, {2.5f});
    call(stubs::sceVu0RotMatrixY, {kC, kC}, {-1.1f});
    call(stubs::sceVu0RotMatrixX, {kC, kC}, {0.3f});
    // Exact equality is intended: the combined function has to perform the same operations in the
    // same order as the three single rotations, down to the rounding.
    EXPECT_EQ(matrixAt(kOut), matrixAt(kC));
}

TEST(Vu0Matrices, InverseAndProjectionCases) {
    if (anyChild()) GTEST_SKIP();
    // This is deliberately not a rigid matrix, so the shortcut shows. The function transposes the
    // 3x3 part instead of computing a true inverse, clears the 4, 8 and 12 of the w column, and
    // copies the last element, -16.
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -16};
    putMatrix(kA, m);
    call(stubs::sceVu0InversMatrix, {kOut, kA});
    const std::vector<float> inv = matrixAt(kOut);
    EXPECT_EQ(inv[3], 0.0f);
    EXPECT_EQ(inv[7], 0.0f);
    EXPECT_EQ(inv[11], 0.0f);
    EXPECT_EQ(inv[15], -16.0f);
    EXPECT_EQ(inv[1], 5.0f);  // transposed rotation
    // The new translation is the old one taken through the transposed rotation and negated: -(13 +
    // 28 + 45) = -86. The brackets fix the order of the additions.
    EXPECT_EQ(inv[12], -((1.0f * 13 + 2.0f * 14) + 3.0f * 15));

    // farz = nearz: A = B = 0.
    const float farz = 100.0f;
    // Eight floats fit in f12 to f19. The ninth, farz, is passed on the guest stack and must be
    // stored there before the call.
    put(kStack, &farz, 4);
    R5900Context ctx = context({kOut}, {512, 1, 0.5f, 2048, 2048, 1, 65535, 100});
    call(stubs::sceVu0ViewScreenMatrix, ctx);
    const std::vector<float> vs = matrixAt(kOut);
    EXPECT_EQ(vs[10], 0.0f);
    EXPECT_EQ(vs[14], 0.0f);
    EXPECT_EQ(vs[0], 512.0f);
    EXPECT_EQ(vs[5], 256.0f);
    EXPECT_EQ(vs[8], 2048.0f);
    EXPECT_EQ(vs[11], 1.0f);

    // RotTransPers with W = 0: q is 0.
    putMatrix(kA, kIdentity);
    putFloats(kB, {100, -50, 3, 0});
    // The ones make sure that the zeros expected next were written and not left over.
    putFloats(kOut, {1, 1, 1, 1});
    call(stubs::sceVu0RotTransPers, {kOut, kA, kB, 0});
    EXPECT_EQ(wordsAt(kOut, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    putFloats(kB, {100, -50, 3, 2});
    // With W = 2 the factor is 1/2, and x and y are stored with 4 fraction bits: 100 / 2 * 16 =
    // 800. Mode 1 treats z and w the same way, so 3 / 2 * 16 = 24 and 2 * 16 = 32.
    call(stubs::sceVu0RotTransPers, {kOut, kA, kB, 1});
    EXPECT_EQ(wordsAt(kOut, 4), (std::vector<uint32_t>{800, static_cast<uint32_t>(-400), 24, 32}));
}

TEST(Vu0Matrices, ClipAllCases) {
    if (anyChild()) GTEST_SKIP();
    putFloats(kA, {-1, -1, 0, 0});  // the window, in units of w
    putFloats(kB, {1, 1, 0, 0});
    putMatrix(kC, kIdentity);
    // The two vertices miss the window on different sides, x = 5 and y = -5, and the answer is
    // still 1. Each vertex is judged alone, and a single one inside turns the result to 0.
    const float outside[8] = {5, 0, 0, 1, 0, -5, 99, 1};
    put(kD, outside, 32);
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kC, kD, 0}), 1u) << "no vertex";
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kC, kD, 2}), 1u) << "z is not tested";
    // A negative count behaves like 0: no vertex is visited, so none is found inside.
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kC, kD, static_cast<uint64_t>(-3)}), 1u);
    putFloats(kD + 32, {0.5f, 0.5f, 0, 1});
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kC, kD, 3}), 0u) << "the third vertex is inside";
    putFloats(kD + 32, {kNaN, 0, 0, 1});
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kC, kD, 3}), 0u) << "a NaN vertex counts as inside";
    // The same three vertices with an unmappable matrix give 0. Lack of a matrix is therefore not
    // reported as "outside", while lack of vertices is.
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, 0x40000000u, kD, 3}), 0u) << "no matrix";
}

TEST(Vu0Matrices, UnitMatrixThroughTheMemoryModel) {
    if (anyChild()) GTEST_SKIP();
    // The pattern differs from the bytes of 0 and 1.0, so a byte that was skipped would show.
    std::memset(rdram() + kOut, 0x55, 64);
    // Without a host base every byte goes through PS2Memory::write8.
    R5900Context ctx = context({kOut});
    stubs::sceVu0UnitMatrix(nullptr, &ctx, machine().rt());
    EXPECT_EQ(matrixAt(kOut), std::vector<float>(std::begin(kIdentity), std::end(kIdentity)));
    // A matrix that crosses the end of main memory wraps byte by byte, as every byte maps on its own.
    std::memset(rdram(), 0x55, 64);
    // The first row fills the last 16 bytes of memory and the other 48 bytes land at offsets 0 to
    // 47. The ones of rows 1 to 3 are then at 0x04, 0x18 and 0x2C, and byte 48 is the first that
    // must keep its pattern.
    call(stubs::sceVu0UnitMatrix, {0x01FFFFF0u});
    EXPECT_EQ(floatAt(0x01FFFFF0u), 1.0f);
    EXPECT_EQ(floatAt(0x04), 1.0f);  // row 1 starts at the wrapped offset 0
    EXPECT_EQ(floatAt(0x18), 1.0f);
    EXPECT_EQ(floatAt(0x2C), 1.0f);
    EXPECT_EQ(rdram()[48], 0x55);
}

// ---- Properties ---------------------------------------------------------------------------------

double ulpDistance(float a, float b, float scale) {
    // The unit is the spacing of floats at the given scale, 2^-23 for 1 and 2^-20 for 8. A fixed
    // scale is needed because most expected lanes are 0, where the spacing of the value itself
    // would be uselessly small.
    return std::fabs(static_cast<double>(a) - b) / std::ldexp(1.0, std::ilogb(scale) - 23);
}

TEST(Vu0Properties, InverseOfARigidMatrixUndoesIt) {
    if (anyChild()) GTEST_SKIP();
    // The fixed seed makes each run use the same matrices, so a reported case number can be
    // reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), offset(-8, 8);
    for (int k = 0; k < 200; ++k) {
        putMatrix(kA, kIdentity);
        const TranslatedFunction rotations[] = {stubs::sceVu0RotMatrixX, stubs::sceVu0RotMatrixY, stubs::sceVu0RotMatrixZ};
        // A single rotation followed by a translation is rigid. That matters because the inverse
        // under test transposes the rotation part, which undoes it just for such matrices.
        call(rotations[k % 3], {kA, kA}, {angle(rng)});
        putFloats(kB, {offset(rng), offset(rng), offset(rng), 0});
        call(stubs::sceVu0TransMatrix, {kA, kA, kB});
        call(stubs::sceVu0InversMatrix, {kC, kA});
        call(stubs::sceVu0MulMatrix, {kOut, kC, kA});  // M first, then its inverse
        const std::vector<float> p = matrixAt(kOut);
        for (int i = 0; i < 16; ++i) {
            // The translation row carries the offsets' magnitude; the rotation part that of 1.
            const float scale = i >= 12 ? 8.0f : 1.0f;
            // Four units are about 4.8e-7 in the rotation part and 3.8e-6 in the translation row.
            EXPECT_LE(ulpDistance(p[i], kIdentity[i], scale), 4.0) << "case " << k << " lane " << i;
        }
    }
}

TEST(Vu0Properties, ViewScreenRowsHaveTheirClosedForm) {
    if (anyChild()) GTEST_SKIP();
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> v(-1000, 1000);
    for (int k = 0; k < 200; ++k) {
        float f[8];
        for (float& x : f) x = v(rng);
        const float farz = v(rng);
        put(kStack, &farz, 4);
        R5900Context ctx = context({kOut}, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
        call(stubs::sceVu0ViewScreenMatrix, ctx);
        // The results are compared exactly, so the expected values have to follow the function's
        // own order of operations. Rewriting these formulas into an algebraically equal form could
        // change the last bit.
        vu0_oracle::Reference r(true);
        const float d = r.sub(farz, f[7]);
        const float b = r.div(r.mul(r.mul(farz, f[7]), r.sub(f[6], f[5])), d);
        // After the division by w, which is the view depth z, the depth becomes a + b / z.
        // Algebraically this gives f[6] at z = f[7] and f[5] at z = farz, so the nearer plane
        // receives f[6].
        const float a = r.div(r.sub(r.mul(farz, f[5]), r.mul(f[6], f[7])), d);
        const float sx = r.mul(f[0], f[1]);
        const float sy = r.mul(f[0], f[2]);
        const float expected[16] = {sx, 0, 0, 0, 0, sy, 0, 0, f[3], f[4], a, 1, 0, 0, b, 0};
        const std::vector<float> got = matrixAt(kOut);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], expected[i]) << "case " << k << " lane " << i;  // == ignores zero signs
    }
}

// ---- Bounds -------------------------------------------------------------------------------------

struct Probe {
    const char* name;
    TranslatedFunction fn;
    // These arguments must describe a call that works, since the bounds test replaces one of them
    // at a time and blames any refusal on that one.
    std::vector<uint64_t> args;  // the valid call
    // For example, 7 marks arguments 0 to 2. ClipAll has five arguments and the mask 15, because
    // its last one is a vertex count and not an address.
    unsigned addressRegisters;   // bit n: argument n is a guest address
};

// A new library function that takes guest pointers needs a row here, or the bounds test does not
// cover it. A wrong mask would leave a pointer untested or put an address in place of a count.
const Probe kProbes[] = {
    {"AddVector", stubs::sceVu0AddVector, {kOut, kA, kB}, 7},
    {"SubVector", stubs::sceVu0SubVector, {kOut, kA, kB}, 7},
    {"MulVector", stubs::sceVu0MulVector, {kOut, kA, kB}, 7},
    {"ScaleVector", stubs::sceVu0ScaleVector, {kOut, kA}, 3},
    {"ScaleVectorXYZ", stubs::sceVu0ScaleVectorXYZ, {kOut, kA}, 3},
    {"DivVector", stubs::sceVu0DivVector, {kOut, kA}, 3},
    {"DivVectorXYZ", stubs::sceVu0DivVectorXYZ, {kOut, kA}, 3},
    {"InterVector", stubs::sceVu0InterVector, {kOut, kA, kB}, 7},
    {"InterVectorXYZ", stubs::sceVu0InterVectorXYZ, {kOut, kA, kB}, 7},
    {"InnerProduct", stubs::sceVu0InnerProduct, {kA, kB}, 3},
    {"OuterProduct", stubs::sceVu0OuterProduct, {kOut, kA, kB}, 7},
    {"Normalize", stubs::sceVu0Normalize, {kOut, kA}, 3},
    {"ClampVector", stubs::sceVu0ClampVector, {kOut, kA}, 3},
    {"CopyVector", stubs::sceVu0CopyVector, {kOut, kA}, 3},
    {"CopyVectorXYZ", stubs::sceVu0CopyVectorXYZ, {kOut, kA}, 3},
    {"FTOI0Vector", stubs::sceVu0FTOI0Vector, {kOut, kA}, 3},
    {"FTOI4Vector", stubs::sceVu0FTOI4Vector, {kOut, kA}, 3},
    {"ITOF0Vector", stubs::sceVu0ITOF0Vector, {kOut, kA}, 3},
    {"ITOF4Vector", stubs::sceVu0ITOF4Vector, {kOut, kA}, 3},
    {"ITOF12Vector", stubs::sceVu0ITOF12Vector, {kOut, kA}, 3},
    {"ecossin", stubs::sceVu0ecossin, {kOut}, 1},
    {"ClipScreen", stubs::sceVu0ClipScreen, {kA}, 1},
    {"ClipScreen3", stubs::sceVu0ClipScreen3, {kA, kB, kC}, 7},
    {"CopyMatrix", stubs::sceVu0CopyMatrix, {kOut, kA}, 3},
    {"TransposeMatrix", stubs::sceVu0TransposeMatrix, {kOut, kA}, 3},
    {"MulMatrix", stubs::sceVu0MulMatrix, {kOut, kA, kB}, 7},
    {"ApplyMatrix", stubs::sceVu0ApplyMatrix, {kOut, kA, kB}, 7},
    {"TransMatrix", stubs::sceVu0TransMatrix, {kOut, kA, kB}, 7},
    {"InversMatrix", stubs::sceVu0InversMatrix, {kOut, kA}, 3},
    {"RotMatrixX", stubs::sceVu0RotMatrixX, {kOut, kA}, 3},
    {"RotMatrixY", stubs::sceVu0RotMatrixY, {kOut, kA}, 3},
    {"RotMatrixZ", stubs::sceVu0RotMatrixZ, {kOut, kA}, 3},
    {"RotMatrix", stubs::sceVu0RotMatrix, {kOut, kA, kB}, 7},
    {"CameraMatrix", stubs::sceVu0CameraMatrix, {kOut, kA, kB, kC}, 15},
    {"ViewScreenMatrix", stubs::sceVu0ViewScreenMatrix, {kOut}, 1},
    {"NormalLightMatrix", stubs::sceVu0NormalLightMatrix, {kOut, kA, kB, kC}, 15},
    {"LightColorMatrix", stubs::sceVu0LightColorMatrix, {kOut, kA, kB, kC, kD}, 31},
    {"DropShadowMatrix", stubs::sceVu0DropShadowMatrix, {kOut, kA, 1}, 3},
    {"RotTransPers", stubs::sceVu0RotTransPers, {kOut, kA, kB, 0}, 7},
    {"RotTransPersN", stubs::sceVu0RotTransPersN, {kOut, kA, kB, 1, 0}, 7},
    {"ClipAll", stubs::sceVu0ClipAll, {kA, kB, kC, kD, 1}, 15},
};

// The memory next to the ends of main memory and of the scratchpad, and the first bytes of main memory
// (where a wrapped access would land), as one snapshot.
std::vector<uint8_t> edges() {
    std::vector<uint8_t> s(rdram() + kPs2MainMemorySize - 128, rdram() + kPs2MainMemorySize);
    s.insert(s.end(), rdram(), rdram() + 128);
    s.insert(s.end(), scratchpad() + 0x4000 - 128, scratchpad() + 0x4000);
    // The normal output place belongs to the snapshot too, so a call refused for a bad input must
    // also leave its valid output alone.
    s.insert(s.end(), rdram() + kOut, rdram() + kOut + 64);
    return s;
}

// Objects that start in the last 15 (vectors) or 63 (matrices) bytes of their memory are refused: no
// byte is read or written past the block (AddressSanitizer watches the reads), nothing is written.
TEST(Vu0Bounds, ObjectsRunningPastTheirMemoryAreRefused) {
    if (anyChild()) GTEST_SKIP();
    // Ordinary finite values in the operand area give the valid arguments something to compute
    // with, so an output written by mistake differs from what was there before.
    for (uint32_t a = kA; a < kOut + 64; a += 4) putFloats(a, {1.5f});
    std::memset(rdram() + kPs2MainMemorySize - 128, 0x3F, 128);
    std::memset(scratchpad() + 0x4000 - 128, 0x3F, 128);
    std::memset(rdram(), 0x3F, 128);
    // The first address leaves 15 bytes, one too few for a vector, and the second leaves a single
    // byte. 0x81FFFFF8 and 0xF0003FF4 repeat the idea with the top bit set, for main memory and
    // scratchpad. The last two map nowhere.
    const uint32_t bad[] = {0x01FFFFF1u, 0x01FFFFFFu, 0x81FFFFF8u, 0x70003FF1u, 0x70003FFFu, 0xF0003FF4u, 0x40000000u, 0xC0000000u};
    for (const Probe& probe : kProbes) {
        for (size_t n = 0; n < probe.args.size(); ++n) {
            if ((probe.addressRegisters >> n & 1) == 0) continue;
            for (uint32_t address : bad) {
                const std::vector<uint8_t> before = edges();
                std::vector<uint64_t> args = probe.args;
                args[n] = address;
                R5900Context ctx = context({});
                // Integer arguments start at register 4 (a0). The longest row has five of them and
                // so ends in register 8.
                for (size_t k = 0; k < args.size(); ++k) ctx.gpr[4 + k].u64[0] = args[k];
                const uint32_t v0 = call(probe.fn, ctx);
                EXPECT_TRUE(edges() == before) << probe.name << " argument " << n << " at 0x" << std::hex << address;
                // A vertex array that cannot be read ends the clip test as "all outside".
                const uint32_t failed = probe.fn == stubs::sceVu0ClipAll && n == 3 ? 1u : 0u;
                // The functions return 0 when they refuse, so a caller cannot tell a refusal from
                // an ordinary result by v0 alone.
                EXPECT_EQ(v0, failed) << probe.name << " argument " << n << " at 0x" << std::hex << address;
            }
        }
    }
    // Matrices need 64 bytes: a vector fits where a matrix does not.
    for (uint32_t address : {0x01FFFFC1u, 0x01FFFFEFu, 0x70003FC1u}) {
        // At 0x01FFFFC1 there are 63 bytes left, one short of a matrix, and at 0x01FFFFEF there
        // are 17, enough for a vector. A check for 16 bytes would wrongly accept both.
        const std::vector<uint8_t> before = edges();
        call(stubs::sceVu0MulMatrix, {kOut, address, kB});
        call(stubs::sceVu0CopyMatrix, {address, kA});
        call(stubs::sceVu0RotTransPersN, {kOut, address, kB, 1, 0});
        EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, address, kD, 1}), 0u);
        EXPECT_TRUE(edges() == before) << std::hex << address;
    }
    // The last whole objects are accepted.
    putFloats(0x01FFFFF0u, {1, 2, 3, 4});
    // Start plus 16 is exactly the end of the block, for both the scratchpad and main memory. This
    // guards the limit from the other side, against a check that refuses one object too many.
    call(stubs::sceVu0AddVector, {0x70003FF0u, 0x01FFFFF0u, 0x01FFFFF0u});
    float sum[4];
    std::memcpy(sum, scratchpad() + 0x3FF0, 16);
    EXPECT_EQ(sum[3], 8.0f);
    putMatrix(0x01FFFFC0u, kIdentity);
    call(stubs::sceVu0MulMatrix, {0x70003FC0u, 0x01FFFFC0u, 0x01FFFFC0u});
    // The byte comparison also demands that the zeros of the product are +0.
    EXPECT_EQ(std::memcmp(scratchpad() + 0x3FC0, kIdentity, 64), 0);
}

TEST(Vu0Bounds, WildArraysStopAtTheFirstUnmappableElement) {
    if (anyChild()) GTEST_SKIP();
    putMatrix(kA, kIdentity);
    std::memset(rdram(), 0x3F, 128);
    const std::vector<uint8_t> before = edges();
    // A count of 2^31 - 1 over addresses that map nowhere ends at once, writing nothing.
    call(stubs::sceVu0RotTransPersN, {kOut, kA, 0x40000000u, 0x7FFFFFFFu, 0});
    // Here the output address is wild as well. The unmappable input alone has to end the walk,
    // because a bad output merely skips its element.
    call(stubs::sceVu0RotTransPersN, {0xC0000000u, kA, 0x7FFFFFF0u, 0x7FFFFFFFu, 0});
    // No vertex can be read, so none counts as inside and the answer is 1, as for an empty array.
    EXPECT_EQ(call(stubs::sceVu0ClipAll, {kA, kB, kA, 0xE0000000u, 0x7FFFFFFF}), 1u);
    EXPECT_TRUE(edges() == before);

    // An array that leaves the scratchpad: the elements inside are done, the walk stops at its end.
    const float v[4] = {32, 16, 1, 1};
    std::memcpy(scratchpad() + 0x3FE0, v, 16);
    std::memcpy(scratchpad() + 0x3FF0, v, 16);
    std::memset(rdram() + kOut, 0, 64);
    // Two vectors fit between 0x3FE0 and the end of the scratchpad, so 2 of the 1000 elements are
    // done. In mode 0 x and y are scaled by 16, 32 to 512 and 16 to 256, while z and w become
    // plain integers. The third output slot stays zero.
    call(stubs::sceVu0RotTransPersN, {kOut, kA, 0x70003FE0u, 1000, 0});
    EXPECT_EQ(wordsAt(kOut, 8), (std::vector<uint32_t>{512, 256, 1, 1, 512, 256, 1, 1}));
    EXPECT_EQ(wordsAt(kOut + 32, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    // An output that cannot be mapped skips its element and the walk goes on: element 0 would run past
    // the end of main memory, element 1 lands at the wrapped offset 8.
    const float in[8] = {32, 16, 1, 1, 64, 16, 1, 1};
    put(kOut, in, 32);
    std::memset(rdram(), 0, 64);
    std::memset(rdram() + kPs2MainMemorySize - 16, 0x3F, 16);
    // Element 0 has 8 bytes left at 0x01FFFFF8 and is skipped whole, so the 0x3F bytes there
    // survive. Element 1 goes to 0x02000008, which maps to offset 8, and its x of 64 becomes 1024.
    call(stubs::sceVu0RotTransPersN, {0x01FFFFF8u, kA, kOut, 2, 0});
    EXPECT_EQ(wordsAt(8, 4), (std::vector<uint32_t>{1024, 256, 1, 1}));
    EXPECT_EQ(wordsAt(kPs2MainMemorySize - 8, 2), (std::vector<uint32_t>{0x3F3F3F3Fu, 0x3F3F3F3Fu}));
}

// ---- Names --------------------------------------------------------------------------------------

TEST(Vu0Names, AllFortyThreeResolveWithAndWithoutAnUnderscore) {
    if (anyChild()) GTEST_SKIP();
    const std::pair<const char*, TranslatedFunction> names[] = {
        {"sceVpu0Reset", stubs::sceVpu0Reset}, {"sceVu0AddVector", stubs::sceVu0AddVector},
        {"sceVu0ApplyMatrix", stubs::sceVu0ApplyMatrix}, {"sceVu0CameraMatrix", stubs::sceVu0CameraMatrix},
        {"sceVu0ClampVector", stubs::sceVu0ClampVector}, {"sceVu0ClipAll", stubs::sceVu0ClipAll},
        {"sceVu0ClipScreen", stubs::sceVu0ClipScreen}, {"sceVu0ClipScreen3", stubs::sceVu0ClipScreen3},
        {"sceVu0CopyMatrix", stubs::sceVu0CopyMatrix}, {"sceVu0CopyVector", stubs::sceVu0CopyVector},
        {"sceVu0CopyVectorXYZ", stubs::sceVu0CopyVectorXYZ}, {"sceVu0DivVector", stubs::sceVu0DivVector},
        {"sceVu0DivVectorXYZ", stubs::sceVu0DivVectorXYZ}, {"sceVu0DropShadowMatrix", stubs::sceVu0DropShadowMatrix},
        {"sceVu0ecossin", stubs::sceVu0ecossin}, {"sceVu0FTOI0Vector", stubs::sceVu0FTOI0Vector},
        {"sceVu0FTOI4Vector", stubs::sceVu0FTOI4Vector}, {"sceVu0InnerProduct", stubs::sceVu0InnerProduct},
        {"sceVu0InterVector", stubs::sceVu0InterVector}, {"sceVu0InterVectorXYZ", stubs::sceVu0InterVectorXYZ},
        {"sceVu0InversMatrix", stubs::sceVu0InversMatrix}, {"sceVu0ITOF0Vector", stubs::sceVu0ITOF0Vector},
        {"sceVu0ITOF4Vector", stubs::sceVu0ITOF4Vector}, {"sceVu0ITOF12Vector", stubs::sceVu0ITOF12Vector},
        {"sceVu0LightColorMatrix", stubs::sceVu0LightColorMatrix}, {"sceVu0MulMatrix", stubs::sceVu0MulMatrix},
        {"sceVu0MulVector", stubs::sceVu0MulVector}, {"sceVu0NormalLightMatrix", stubs::sceVu0NormalLightMatrix},
        {"sceVu0Normalize", stubs::sceVu0Normalize}, {"sceVu0OuterProduct", stubs::sceVu0OuterProduct},
        {"sceVu0RotMatrix", stubs::sceVu0RotMatrix}, {"sceVu0RotMatrixX", stubs::sceVu0RotMatrixX},
        {"sceVu0RotMatrixY", stubs::sceVu0RotMatrixY}, {"sceVu0RotMatrixZ", stubs::sceVu0RotMatrixZ},
        {"sceVu0RotTransPers", stubs::sceVu0RotTransPers}, {"sceVu0RotTransPersN", stubs::sceVu0RotTransPersN},
        {"sceVu0ScaleVector", stubs::sceVu0ScaleVector}, {"sceVu0ScaleVectorXYZ", stubs::sceVu0ScaleVectorXYZ},
        {"sceVu0SubVector", stubs::sceVu0SubVector}, {"sceVu0TransMatrix", stubs::sceVu0TransMatrix},
        {"sceVu0TransposeMatrix", stubs::sceVu0TransposeMatrix}, {"sceVu0UnitMatrix", stubs::sceVu0UnitMatrix},
        {"sceVu0ViewScreenMatrix", stubs::sceVu0ViewScreenMatrix},
    };
    // The count is fixed so that a row lost from the table fails to compile instead of quietly
    // testing less.
    static_assert(std::size(names) == 43);
    for (const auto& [name, fn] : names) {
        for (const std::string& spelling : {std::string(name), "_" + std::string(name)}) {
            const auto handler = ps2_runtime_calls::resolveHandlerByName(spelling);
            ASSERT_TRUE(handler.has_value()) << spelling;
            // Finding some handler is not enough: both spellings have to lead to this very
            // function, which catches two swapped entries in the name table.
            EXPECT_EQ(*handler, fn) << spelling;
        }
    }
    // One extra letter must not resolve, so a lookup by prefix would fail here.
    EXPECT_FALSE(ps2_runtime_calls::resolveHandlerByName("sceVu0MulMatrixX").has_value());
}

// ---- Messages, in children (the counters are per process) ----------------------------------------

TEST(Vu0MessagesChild, UnitMatrixFailureLines) {
    if (!inChild("unit")) GTEST_SKIP();
    testing::internal::CaptureStderr();
    // Ten failures are two more than the limit, so the last two test the suppression. The counter
    // lives as long as the process, which is why this needs a process where nothing has failed
    // before.
    for (int k = 0; k < 10; ++k) call(stubs::sceVu0UnitMatrix, {0xFFFFFFF0u});
    R5900Context ctx = context({0x40000000u});
    // With no runtime there is no memory model to fall back on, so the call has to return without
    // using the null pointer. It is the eleventh failure and adds no line.
    stubs::sceVu0UnitMatrix(rdram(), &ctx, nullptr);  // no runtime: no fallback
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // The first search requires the complete line with its address and line end. The later ones
    // accept any address, so a line printed for the call without a runtime would be counted too.
    for (size_t at = err.find("sceVu0UnitMatrix: failed to write matrix at 0xfffffff0\n"); at != std::string::npos;
         at = err.find("sceVu0UnitMatrix: failed to write matrix at 0x", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u) << err;
    EXPECT_NE(err.find("further messages suppressed after 8"), std::string::npos) << err;
}

TEST(Vu0MessagesChild, TraceWritesTheFirstCalls) {
    if (!inChild("trace")) GTEST_SKIP();
    putFloats(kA, {1, 2, 3, 4});
    putFloats(kB, {0.5f, -0.25f, 1e10f, 0});
    testing::internal::CaptureStderr();
    // Six significant digits, rounded to nearest: 2/3 is 0.666667.
    call(stubs::sceVu0MulMatrix, {kOut, kA, kB, 0x40000000u}, {1.5f, 0, -2, 2.0f / 3.0f});
    // No fourth argument is given, so a3 prints as 0x0. Its vector reads as zeros, the same text
    // that the unmappable a3 of the first call produces.
    call(stubs::sceVu0TransMatrix, {kOut, kA, kB});
    // The parent sets the trace variable to 0x2, and two calls have been written by now. This call
    // and the next must leave no text.
    call(stubs::sceVu0CameraMatrix, {kOut, kA, kB, kC});
    call(stubs::sceVu0AddVector, {kOut, kA, kB});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[vu0lib] sceVu0MulMatrix a0=0x100100 a1=0x100000 a2=0x100040 a3=0x40000000 f12-15=(1.5,0,-2,0.666667)"
              " [a1]=(1,2,3,4) [a2]=(0.5,-0.25,1e+10,0) [a3]=(0,0,0,0)\n"
              "[vu0lib] sceVu0TransMatrix a0=0x100100 a1=0x100000 a2=0x100040 a3=0x0 f12-15=(0,0,0,0)"
              " [a1]=(1,2,3,4) [a2]=(0.5,-0.25,1e+10,0) [a3]=(0,0,0,0)\n");
}

TEST(Vu0Messages, InChildren) {
    if (anyChild()) GTEST_SKIP();
    const auto unit = child_process::runThisTestBinary("Vu0MessagesChild.UnitMatrixFailureLines", {"KIVO_TEST_CHILD=unit"});
    EXPECT_EQ(unit.exitCode, 0) << unit.output;
    // The exit code alone is not enough: a child whose test skipped itself also exits with 0, but
    // it reports 0 tests passed.
    EXPECT_NE(unit.output.find("[  PASSED  ] 1 test"), std::string::npos) << unit.output;
    const auto trace = child_process::runThisTestBinary("Vu0MessagesChild.TraceWritesTheFirstCalls",
                                                        {"KIVO_TEST_CHILD=trace", "KIVO_TRACE_VU0LIB=0x2"});
    EXPECT_EQ(trace.exitCode, 0) << trace.output;
    EXPECT_NE(trace.output.find("[  PASSED  ] 1 test"), std::string::npos) << trace.output;
    // Unset, nothing is traced.
    testing::internal::CaptureStderr();
    // This runs in the parent, where the test has not set the trace variable, so an ordinary call
    // must leave stderr empty.
    call(stubs::sceVu0MulMatrix, {kOut, kA, kB});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
