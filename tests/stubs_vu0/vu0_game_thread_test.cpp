// A triangle through the library as a guest would compute it, on "GameThread" under the scheduler's
// rounding: the world matrix from sceVu0UnitMatrix, RotMatrix and TransMatrix, the camera and the
// screen projection, their products, the three vertices to screen coordinates with RotTransPersN and
// the clip test. Every stored result must equal the MPFR evaluation in the scheduler's mode: toward
// zero by default, to nearest in a child with KIVO_EE_ROUND=near.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/ps2_env.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs_vu0/vu0_oracle.h"
#include "tests/stubs_vu0/vu0_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace vu0_test;
using namespace vu0_oracle;
namespace stubs = ps2_stubs;

constexpr uint32_t kEntry = 0x12E200u;
// Guest data of the triangle.
constexpr uint32_t kAngles = 0x00110000u, kPosition = 0x00110010u, kEye = 0x00110020u, kLook = 0x00110030u,
                   kUp = 0x00110040u, kVertices = 0x00110050u, kWindowMin = 0x00110080u, kWindowMax = 0x00110090u,
                   kWorld = 0x00110100u, kView = 0x00110140u, kScreen = 0x00110180u, kViewScreen = 0x001101C0u,
                   kTotal = 0x00110200u, kCoordinates = 0x00110240u, kClip = 0x00110270u, kGuestStack = 0x00110300u;

const float kAngleValues[4] = {0.3f, -0.7f, 1.1f, 0};
const float kPositionValues[4] = {1.5f, -0.25f, 3.0f, 0};
const float kEyeValues[4] = {0.7f, 1.3f, -12.0f, 1};
const float kLookValues[4] = {-0.05f, -0.1f, 1.0f, 0};
const float kUpValues[4] = {0, 1, 0, 0};
const float kTriangle[12] = {-1, -1, 0, 1, 1, -1, 0.5f, 1, 0, 1.2f, -0.3f, 1};
const float kScreenArgs[8] = {512, 1, 0.47f, 2048, 2048, 1, 16777215, 0.1f};
const float kFarz = 1000.0f;

void args(R5900Context* ctx, std::initializer_list<uint32_t> a, std::initializer_list<float> f = {}) {
    int reg = 4;
    for (uint32_t v : a) ctx->gpr[reg++].u64[0] = v;
    int n = 12;
    for (float v : f) ctx->fpr[n++] = v;
}

// The guest: what a title's forwarders do, one call after the other on the game thread.
void triangle(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    args(ctx, {kWorld});
    stubs::sceVu0UnitMatrix(rdram, ctx, rt);
    args(ctx, {kWorld, kWorld, kAngles});
    stubs::sceVu0RotMatrix(rdram, ctx, rt);
    args(ctx, {kWorld, kWorld, kPosition});
    stubs::sceVu0TransMatrix(rdram, ctx, rt);
    args(ctx, {kView, kEye, kLook, kUp});
    stubs::sceVu0CameraMatrix(rdram, ctx, rt);
    ctx->gpr[29].u64[0] = kGuestStack;
    args(ctx, {kScreen}, {kScreenArgs[0], kScreenArgs[1], kScreenArgs[2], kScreenArgs[3], kScreenArgs[4],
                          kScreenArgs[5], kScreenArgs[6], kScreenArgs[7]});
    stubs::sceVu0ViewScreenMatrix(rdram, ctx, rt);
    args(ctx, {kViewScreen, kScreen, kView});
    stubs::sceVu0MulMatrix(rdram, ctx, rt);
    args(ctx, {kTotal, kViewScreen, kWorld});
    stubs::sceVu0MulMatrix(rdram, ctx, rt);
    args(ctx, {kCoordinates, kTotal, kVertices, 3, 0});
    stubs::sceVu0RotTransPersN(rdram, ctx, rt);
    args(ctx, {kWindowMin, kWindowMax, kTotal, kVertices, 3});
    stubs::sceVu0ClipAll(rdram, ctx, rt);
    std::memcpy(rdram + kClip, &ctx->gpr[2].u32[0], 4);
    ctx->pc = kEntry + 4;
    throw std::runtime_error("done");  // the plainest way out of run()
}

using Expected = TriangleResults;

Expected expectedTriangle(bool towardZero) {
    TriangleScene scene{};
    std::memcpy(scene.angles, kAngleValues, 16);
    std::memcpy(scene.position, kPositionValues, 16);
    std::memcpy(scene.eye, kEyeValues, 16);
    std::memcpy(scene.look, kLookValues, 16);
    std::memcpy(scene.up, kUpValues, 16);
    std::memcpy(scene.vertices, kTriangle, 48);
    std::memcpy(scene.screen, kScreenArgs, 32);
    scene.farz = kFarz;
    scene.windowMax[0] = scene.windowMax[1] = 4096;
    Reference r(towardZero);
    return triangle(r, scene);
}

void runTriangleOnTheGameThread(bool towardZero) {
    guest_kit::GuestMachine& m = machine();
    put(kAngles, kAngleValues, 16);
    put(kPosition, kPositionValues, 16);
    put(kEye, kEyeValues, 16);
    put(kLook, kLookValues, 16);
    put(kUp, kUpValues, 16);
    put(kVertices, kTriangle, 48);
    putFloats(kWindowMin, {0, 0, 0, 0});
    putFloats(kWindowMax, {4096, 4096, 0, 0});
    put(kGuestStack, &kFarz, 4);
    std::memset(rdram() + kWorld, 0xEE, 64);
    guest_kit::FunctionTable table;
    table.add(&triangle, {kEntry});
    m.reset(kEntry);
    EXPECT_THROW(m.run(), std::runtime_error);

    const Expected e = expectedTriangle(towardZero);
    const std::pair<uint32_t, const float*> matrices[] = {
        {kWorld, e.world}, {kView, e.view}, {kScreen, e.screen}, {kViewScreen, e.viewScreen}, {kTotal, e.total}};
    for (const auto& [address, want] : matrices)
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(wordAt(address + 4 * j), bits(want[j])) << "matrix at 0x" << std::hex << address << " lane " << std::dec << j;
    for (int j = 0; j < 12; ++j) EXPECT_EQ(static_cast<int32_t>(wordAt(kCoordinates + 4 * j)), e.coordinates[j]) << j;
    EXPECT_EQ(wordAt(kClip), e.clip);
}

TEST(Vu0GameThread, TriangleMatchesMpfrTowardZero) {
    if (kivo::env::isSet("KIVO_TEST_CHILD")) GTEST_SKIP();
    runTriangleOnTheGameThread(true);
    // The two modes differ on this triangle, so the child's check means something.
    const Expected zero = expectedTriangle(true), nearest = expectedTriangle(false);
    EXPECT_NE(std::memcmp(zero.total, nearest.total, 64), 0);
    // The vertices land on the screen (4096 x 4096 in 12.4 around 2048) and are drawn.
    EXPECT_EQ(zero.clip, 0u);
}

TEST(Vu0GameThreadChild, TriangleMatchesMpfrToNearest) {
    const auto mode = kivo::env::get("KIVO_TEST_CHILD");
    if (!mode || *mode != "near") GTEST_SKIP();
    runTriangleOnTheGameThread(false);
}

TEST(Vu0GameThread, NearestRoundingInAChild) {
    if (kivo::env::isSet("KIVO_TEST_CHILD")) GTEST_SKIP();
    const auto child = child_process::runThisTestBinary("Vu0GameThreadChild.TriangleMatchesMpfrToNearest",
                                                        {"KIVO_TEST_CHILD=near", "KIVO_EE_ROUND=near"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
