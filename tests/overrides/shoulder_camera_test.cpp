// The over-the-shoulder camera on synthetic guest memory: the test's game routine records the eye and
// target it was handed; the game's own vectors must be back afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "input/pad_backend.h"
#include "input/pad_window.h"
#include "menu/kivo_switch.h"
#include "overrides/varnok2_frame_rate.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_translated.h"

namespace {

using namespace varnok2;

constexpr uint32_t kEye = 0x01500000;
constexpr uint32_t kTarget = 0x01500010;
constexpr uint32_t kCam = 0x01501000;
constexpr uint32_t kRoot = 0x01503000;
constexpr uint32_t kHero = 0x01504000;

struct Seen {
    float eye[3];
    float target[3];
    int calls = 0;
};
Seen g_seen;

void gameLookAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::memcpy(g_seen.eye, rdram + (ctx->gpr[4].u32[0] & 0x1FFFFF0), 12);
    std::memcpy(g_seen.target, rdram + (ctx->gpr[5].u32[0] & 0x1FFFFF0), 12);
    ++g_seen.calls;
}

class Shoulder : public ::testing::Test {
protected:
    void SetUp() override {
        shoulder::resetForTest();
        shoulder::setOriginalForTest(&gameLookAt);
        kivoSwitchFlag("shoulder")->store(true);
        kivoSwitchFlag("shouldernomouse")->store(true);
        g_kivoRightStickX = 0;
        g_kivoLeftStickX = 0;
        g_kivoLeftStickY = 0;
        g_kivoMouseDeltaX = 0;
        g_kivoMouseDeltaY = 0;
        g_seen = Seen{};
        setWord(0x0064AA38, kRoot);
        setWord(kRoot + 0x390, kHero);
        setVec(kHero + 0xA70, 100, 0, 200);
        setVec(kEye, 100, 20, 170);  // the game looks along +z
        setVec(kTarget, 100, 10, 230);
        setMode(3);
    }
    void TearDown() override {
        shoulder::setOriginalForTest(nullptr);
        kivoSwitchFlag("shoulder")->store(false);
        shoulder::releaseControls();
    }
    void setWord(uint32_t a, uint32_t v) { std::memcpy(&mem[a & 0x1FFFFFC], &v, 4); }
    void setVec(uint32_t a, float x, float y, float z) {
        const float v[3] = {x, y, z};
        std::memcpy(&mem[a & 0x1FFFFF0], v, 12);
    }
    void setMode(uint8_t m) { mem[kCam + 0x1F10] = m; }
    void call(uint32_t ra = 0x4654CC, uint32_t eye = kEye, uint32_t target = kTarget, uint32_t cam = kCam) {
        ctx.gpr[31].u32[0] = ra;
        ctx.gpr[4].u32[0] = eye;
        ctx.gpr[5].u32[0] = target;
        ctx.gpr[20].u32[0] = cam;
        shoulder::lookAt(mem.data(), &ctx, nullptr);
    }
    std::string run(int calls) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < calls; ++i) call();
        return testing::internal::GetCapturedStderr();
    }

    std::vector<uint8_t> mem = std::vector<uint8_t>(32u << 20);
    R5900Context ctx{};
};

TEST_F(Shoulder, FightModeSettlesBehindBesideAndAbove) {
    const std::string err = run(40);
    EXPECT_NE(err.find("[shoulder] camera mode 3 (shoulder)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[shoulder] applied (camera mode 3)\n"), std::string::npos) << err;
    // Heading +z: back is -z, right is +x (side 5, back 22, height 18, ahead 30, aim 15).
    EXPECT_NEAR(g_seen.eye[0], 105, 1e-3);
    EXPECT_NEAR(g_seen.eye[1], 18, 1e-3);
    EXPECT_NEAR(g_seen.eye[2], 178, 1e-3);
    EXPECT_NEAR(g_seen.target[0], 105, 1e-3);
    EXPECT_NEAR(g_seen.target[1], 15, 1e-3);
    EXPECT_NEAR(g_seen.target[2], 230, 1e-3);
    // The game's vectors are back.
    float eye[3];
    std::memcpy(eye, &mem[kEye], 12);
    EXPECT_EQ(eye[0], 100);
    EXPECT_EQ(eye[1], 20);
    EXPECT_EQ(eye[2], 170);
    EXPECT_TRUE(g_kivoRightStickTaken.load());
}

TEST_F(Shoulder, StreetModeTendsToTheStreetDistance) {
    setMode(4);
    run(400);
    // distance 1.6: back 35.2, side 5 * 1.21 = 6.05, height 18 + 4 = 22, target 15 + 2.
    EXPECT_NEAR(g_seen.eye[0], 106.05, 1e-2);
    EXPECT_NEAR(g_seen.eye[1], 22, 1e-2);
    EXPECT_NEAR(g_seen.eye[2], 200 - 35.2, 1e-2);
    EXPECT_NEAR(g_seen.target[1], 17, 1e-2);
}

TEST_F(Shoulder, BlendInIsASmoothstepFromTheGameView) {
    call();
    // t = 1/20: q = t^2 (3 - 2t) = 0.00725; eye x from 100 toward 105.
    EXPECT_NEAR(g_seen.eye[0], 100 + 5 * 0.00725f, 1e-4);
    EXPECT_NEAR(g_seen.eye[2], 170 + 8 * 0.00725f, 1e-4);
}

TEST_F(Shoulder, OffSnapsBackAModeChangeBlendsOut) {
    run(30);
    kivoSwitchFlag("shoulder")->store(false);
    const std::string err = run(1);
    EXPECT_NE(err.find("[shoulder] released\n"), std::string::npos);
    EXPECT_FLOAT_EQ(g_seen.eye[0], 100);  // the game's own view at once
    EXPECT_FALSE(g_kivoRightStickTaken.load());

    kivoSwitchFlag("shoulder")->store(true);
    run(30);
    setMode(5);  // not in the mode list
    run(1);
    // w = 1/20: still nearly the shoulder pose.
    EXPECT_NEAR(g_seen.eye[0], 105 + (100 - 105) * 0.00725f, 1e-3);
}

TEST_F(Shoulder, CallFilterAndBadVectors) {
    struct Case {
        const char* what;
        uint32_t ra, eye, target, cam;
        bool resetsCounter;
    };
    const Case cases[] = {
        {"other caller", 0x400000, kEye, kTarget, kCam, false},
        {"camera object wild", 0x46551C, kEye, kTarget, 0x00000040, true},
        {"eye not 16-aligned", 0x4654CC, kEye + 4, kTarget, kCam, true},
        {"target not 16-aligned", 0x4654CC, kEye, kTarget + 8, kCam, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shoulder::resetForTest();
        g_framesSinceGameCamera = 77;
        std::vector<uint8_t> before(mem.begin() + kEye, mem.begin() + kEye + 0x40);
        g_seen.calls = 0;
        call(c.ra, c.eye, c.target, c.cam);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_framesSinceGameCamera.load(), c.resetsCounter ? 0 : 77);
        EXPECT_EQ(std::vector<uint8_t>(mem.begin() + kEye, mem.begin() + kEye + 0x40), before);
        EXPECT_FALSE(shoulder::g_controlsTaken.load());
    }
}

TEST_F(Shoulder, PitchStaysClampedAndMouseTurns) {
    kivoSwitchFlag("shouldernomouse")->store(false);
    for (int i = 0; i < 50; ++i) {
        g_kivoMouseDeltaY = -10000;
        call();
    }
    EXPECT_TRUE(g_kivoMouseMotionWanted.load());
    EXPECT_EQ(g_kivoMouseDeltaY.load(), 0.0f);
    const float bk = 22, ahead = 30;
    EXPECT_NEAR(g_seen.target[1], 15 + (bk + ahead) * std::tan(0.45f), 1e-2);
}

TEST_F(Shoulder, IdleHookHandsTheSticksBack) {
    call();
    ASSERT_TRUE(shoulder::g_controlsTaken.load());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 7; ++i) shoulder::idleHook();
    EXPECT_TRUE(g_kivoRightStickTaken.load());
    shoulder::idleHook();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[shoulder] street camera idle: sticks handed back\n");
    EXPECT_FALSE(g_kivoRightStickTaken.load());
    EXPECT_FALSE(shoulder::g_controlsTaken.load());
}

TEST_F(Shoulder, FightsOnlyLeavesStreetModesToTheGame) {
    shoulder::g_fightsOnly = true;
    setMode(4);
    const std::string err = run(3);
    EXPECT_NE(err.find("[shoulder] camera mode 4 (game camera)\n"), std::string::npos) << err;
    EXPECT_FLOAT_EQ(g_seen.eye[0], 100);
    EXPECT_FALSE(shoulder::modeAllowed(4));
    EXPECT_TRUE(shoulder::modeAllowed(3));
}

TEST_F(Shoulder, ModeListFromTheEnvironment) {
    struct Case {
        const char* list;  // null: unset
        std::vector<uint32_t> allowed, refused;
    };
    const Case cases[] = {
        {nullptr, {3, 4, 8, 9, 13, 14, 17}, {0, 1, 5, 34, 43}},
        {"4", {4}, {3, 8, 14, 44}},
        {"", {}, {3, 4, 8, 9}},
        {"3, 4", {3}, {4}},  // a space keeps the next entry from matching
        {"14,3", {3, 14}, {1, 4}},
        {"255,300", {255, 300}, {25, 30, 44}},  // past the byte range the camera's mode byte holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(unset)");
        if (c.list) {
            ::setenv("KIVO_SHOULDER_MODES", c.list, 1);
        } else {
            ::unsetenv("KIVO_SHOULDER_MODES");
        }
        shoulder::resetForTest();  // the list is read again at its next use
        for (uint32_t mode : c.allowed) EXPECT_TRUE(shoulder::modeAllowed(mode)) << mode;
        for (uint32_t mode : c.refused) EXPECT_FALSE(shoulder::modeAllowed(mode)) << mode;
    }
    // Mode 4 alone: a street camera in mode 4 applies, mode 14 is left to the game.
    ::setenv("KIVO_SHOULDER_MODES", "4", 1);
    shoulder::resetForTest();
    setMode(14);
    std::string err = run(2);
    EXPECT_NE(err.find("[shoulder] camera mode 14 (game camera)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("applied"), std::string::npos) << err;
    EXPECT_FLOAT_EQ(g_seen.eye[0], 100);
    setMode(4);
    err = run(1);
    EXPECT_NE(err.find("[shoulder] applied (camera mode 4)\n"), std::string::npos) << err;
    ::unsetenv("KIVO_SHOULDER_MODES");
}

// The view's heading, from what the game's routine was handed: target - eye points along it.
float seenYaw() { return std::atan2(g_seen.target[0] - g_seen.eye[0], g_seen.target[2] - g_seen.eye[2]); }

// Walking in the streets with the stick held, the view recentres on the walking direction once the
// right stick has been idle for long enough; a hero that jumps by more than 20 units in one call is
// taken as a teleport: no recentring in that call, the stick's anchor rule still applies.
TEST_F(Shoulder, TwentyUnitJumpIsNotRecentredOn) {
    setMode(4);
    g_kivoLeftStickY = -1;  // up
    float x = 100;
    for (int i = 0; i < 60; ++i) {  // walking along +x while the view looks along +z
        x += 0.5f;
        setVec(kHero + 0xA70, x, 0, 200);
        call();
    }
    const float before = seenYaw();
    EXPECT_GT(before, 0.05f) << "recentred toward +x";
    EXPECT_FLOAT_EQ(g_kivoLeftStickRotation.load(), 0.0f) << "anchored when the stick was first pushed";

    // The jump, with the stick turned by more than 0.8 rad at the same time.
    g_kivoLeftStickX = 1;
    g_kivoLeftStickY = 0;
    x += 25;
    setVec(kHero + 0xA70, x, 0, 200);
    call();
    EXPECT_NEAR(seenYaw(), before, 1e-4) << "no recentring in the jump's call";
    EXPECT_NEAR(g_kivoLeftStickRotation.load(), before, 1e-4) << "re-anchored on the view's heading";

    // An ordinary step recentres again.
    x += 0.5f;
    setVec(kHero + 0xA70, x, 0, 200);
    call();
    EXPECT_GT(seenYaw(), before + 1e-4);
}

// The left stick stays relative to the heading it was pushed at until it turns by more than 0.8 rad.
TEST_F(Shoulder, StickAnchorHoldsWithinPointEightRadians) {
    struct Case {
        float turn;  // how far the stick turns from up
        bool reanchored;
    };
    for (const Case& c : {Case{0.7f, false}, Case{-0.79f, false}, Case{0.81f, true}, Case{-1.5f, true}}) {
        SCOPED_TRACE(c.turn);
        shoulder::resetForTest();
        g_kivoLeftStickX = 0;
        g_kivoLeftStickY = -1;
        call();  // anchored at the game's heading
        g_kivoRightStickX = 1;
        for (int i = 0; i < 10; ++i) call();  // the view turns 0.5 rad; the anchor stays
        g_kivoRightStickX = 0;
        EXPECT_FLOAT_EQ(g_kivoLeftStickRotation.load(), 0.0f);
        g_kivoLeftStickX = std::sin(c.turn);
        g_kivoLeftStickY = -std::cos(c.turn);
        call();
        EXPECT_NEAR(g_kivoLeftStickRotation.load(), c.reanchored ? 0.5f : 0.0f, 1e-4);
    }
}

// The camera's angle wrapping against the library's remainder, bit for bit: exact halves (which
// round to the even multiple), exact multiples (a zero with the dividend's sign), tiny and large
// values, the values where the fast path hands over, and a dense sweep of the angles the camera sees.
TEST(ShoulderAngle, WrapAngleIsTheLibrarysRemainder) {
    const float twoPi = 6.2831855f;
    std::vector<float> values = {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-30f, 3.1415927f, -3.1415927f,
                                 twoPi / 2, -twoPi / 2, 3 * twoPi / 2, -3 * twoPi / 2, 5 * twoPi / 2,
                                 twoPi, -twoPi, 2 * twoPi, -7 * twoPi, 3.9999998f, 4.0f, 6.0f, 9.424778f,
                                 1000.0f, -12345.678f, 1048575.9f, 1048576.0f, -1048576.0f, 3e7f, -1e30f,
                                 3.4028235e38f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float v = -200.0f; v < 200.0f; v += 0.0137f) values.push_back(v);
    // Every float next to the first few half-turns, where the rounding of x / 2 pi decides.
    for (int k = -9; k <= 9; k += 2) {
        float v = k * twoPi / 2;
        for (int i = 0; i < 40; ++i) v = std::nextafter(v, -1e9f);
        for (int i = 0; i < 80; ++i, v = std::nextafter(v, 1e9f)) values.push_back(v);
    }
    for (float v : values) {
        const float want = std::remainder(v, twoPi);
        const float got = shoulder::wrapAngle(v);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << v;
            continue;
        }
        uint32_t a, b;
        std::memcpy(&a, &want, 4);
        std::memcpy(&b, &got, 4);
        ASSERT_EQ(a, b) << "wrapAngle(" << v << ") = " << got << ", remainder " << want;
    }
}

}  // namespace

namespace {

// The camera on one thread (GameThread's part), the frame hooks and an option callback on another
// (the main thread's part): every value they share is reached without a lock.
TEST_F(Shoulder, CameraAndFrameHooksOnTwoThreads) {
    kivoSwitchFlag("fps60")->store(true);
    testing::internal::CaptureStderr();
    std::thread game([this] {
        for (int i = 0; i < 2000; ++i) call();
    });
    for (int i = 0; i < 2000; ++i) {
        shoulder::idleHook();
        updateFrameRate();
        shoulder::g_mouseSens.exchange(i & 3);
    }
    game.join();
    testing::internal::GetCapturedStderr();
    kivoSwitchFlag("fps60")->store(false);
    EXPECT_GT(g_seen.calls, 0);
}

}  // namespace
