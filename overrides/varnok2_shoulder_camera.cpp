// Over-the-shoulder camera: replaces the game's look-at routine for the game camera's two call
// sites, hands the game's routine a view behind and beside the hero, and puts the game's own eye and
// target back afterwards so the game's camera state never changes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "input/pad_backend.h"
#include "input/pad_window.h"
#include "menu/kivo_menu.h"
#include "menu/kivo_switch.h"
#include "overrides/ps2_game_overrides.h"
#include "overrides/varnok2_frame_rate.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_runtime.h"

namespace varnok2::shoulder {

// Shared between GameThread (lookAt) and the main thread (hooks, option callbacks).
std::atomic<bool> g_controlsTaken{false};
// Set to 0 by lookAt on a posed call and raised by idleHook, so it measures how long the shoulder
// view has gone without a pose.
std::atomic<int32_t> g_framesSincePose{0};
std::atomic<bool> g_fightsOnly{false};
std::atomic<int32_t> g_mouseSens{1};

namespace {

constexpr uint32_t kLookAt = 0x1FE2D0;
constexpr uint32_t kWorldRoot = 0x0064AA38;
constexpr float kTwoPi = 6.2831855f;
// Radians per unit of mouse motion, in the order of the sensitivity menu's choices; the default
// index 1 gives 0.002.
constexpr float kMouseSens[4] = {0.0012f, 0.002f, 0.003f, 0.0045f};

// Copied byte for byte to and from guest memory, so it must stay three packed floats in this
// order.
struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// Carried from one camera call to the next. The defaults mean nothing to blend, no pose yet and a
// release long past, so a first activation takes the game's heading unless the camera was seen
// busy before it.
struct ShoulderState {
    bool active = false;
    float blendIn = 1.0f;
    float blendOut = 1.0f;
    Vec3 poseEye, poseTarget;
    bool hasPose = false;
    int32_t lastMode = -1;
    float yaw = 0, anchorYaw = 0, anchorStickAngle = 0;
    bool anchorHeld = false;
    Vec3 lastPlayerPos;
    uint32_t idleFrames = 0;
    float pitch = 0;
    uint32_t framesSinceRelease = 1000;
    bool cameraBusySeen = false;
};

struct Settings {
    float back, side, height, ahead, aimHeight, frames, turnSpeed, recenter;
    uint32_t recenterDelay;
    float invert, invertY, streetScale, streetRaise;
};

// GameThread only.
ShoulderState g_state;
// Smoothed multiplier on the camera's distance: 1 is the fight framing, streetScale the street
// one.
float g_distance = 1.0f;
bool g_settingsRead = false;
Settings g_settings{};
bool g_blendOutFramesRead = false;
float g_blendOutFrames = 20;
bool g_traceRead = false;
bool g_trace = false;
uint64_t g_frame = 0;
uint32_t g_last[8] = {};
bool g_modesRead = false;
std::string g_modes;
// The mode list's answer for every mode the camera object's mode byte can hold, filled with the list.
bool g_modeListed[256] = {};
bool g_implausibleLogged = false;

TranslatedFunction g_originalForTest = nullptr;
// The game's look-at routine, found once per overlay residency.
PS2OverlayOriginal g_original;

std::atomic<bool>* g_shoulder = nullptr;
std::atomic<bool>* g_noMouse = nullptr;

// The fallback serves only an unset variable; text that holds no number gives 0.
float envFloat(const char* name, float fallback) {
    const char* value = std::getenv(name);
    return value ? std::strtof(value, nullptr) : fallback;
}

// Non-zero or NaN turns it on.
bool envFlag(const char* name) {
    const float v = envFloat(name, 0.0f);
    return v != 0.0f;
}

// The floor of 1 keeps the blend step 1 / frames from dividing by zero or exceeding a whole blend.
float blendFrames() { return std::max(envFloat("KIVO_SHOULDER_BLEND_FRAMES", 20), 1.0f); }

const Settings& settings() {
    if (!g_settingsRead) {
        g_settingsRead = true;
        Settings& s = g_settings;
        s.back = envFloat("KIVO_SHOULDER_BACK", 22);
        s.side = envFloat("KIVO_SHOULDER_SIDE", 5);
        s.height = envFloat("KIVO_SHOULDER_HEIGHT", 18);
        s.ahead = envFloat("KIVO_SHOULDER_AHEAD", 30);
        s.aimHeight = envFloat("KIVO_SHOULDER_AIM_HEIGHT", 15);
        s.frames = blendFrames();
        s.turnSpeed = envFloat("KIVO_SHOULDER_TURN", 0.05f);
        s.recenter = envFloat("KIVO_SHOULDER_RECENTER", 0.035f);
        const float delay = envFloat("KIVO_SHOULDER_RECENTER_DELAY", 40);
        // Casting an out-of-range float to an integer is undefined, so the range is tested first.
        // Going through int64_t makes a negative delay wrap: -1 becomes 4294967295, which in
        // practice turns recentering off.
        s.recenterDelay = std::isfinite(delay) && delay > -4294967296.0f && delay < 4294967296.0f
                              ? static_cast<uint32_t>(static_cast<int64_t>(delay))
                              : 0u;
        s.invert = envFlag("KIVO_SHOULDER_INVERT") ? -1.0f : 1.0f;
        s.invertY = envFlag("KIVO_MOUSE_INVERT_Y") ? -1.0f : 1.0f;
        s.streetScale = envFloat("KIVO_SHOULDER_STREET_SCALE", 1.6f);
        s.streetRaise = envFloat("KIVO_SHOULDER_STREET_RAISE", 4);
    }
    return g_settings;
}

// Looks only at the low 25 bits, the offset within 32 MB. It refuses the first megabyte, and so
// null, and the last 64 KB, which leaves room for the field offsets added here (at most 0x1F10)
// without wrapping.
bool valid(uint32_t p) { return (p & 0x1F00000u) != 0 && (p & 0x1FFFFFFu) <= 0x1FEFFFFu; }
// NaN fails the comparison as well as the infinities.
bool finite(float f) { return std::fabs(f) <= std::numeric_limits<float>::max(); }
bool finite(const Vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }

uint32_t word(const uint8_t* rdram, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, rdram + (a & 0x1FFFFFCu), 4);
    return v;
}

Vec3 readVec(const uint8_t* rdram, uint32_t a) {
    Vec3 v;
    std::memcpy(&v, rdram + (a & 0x1FFFFF0u), sizeof v);
    return v;
}

// Writes 12 bytes, so the fourth word of the 16-byte slot keeps the game's value.
void writeVec(uint8_t* rdram, uint32_t a, const Vec3& v) { std::memcpy(rdram + (a & 0x1FFFFF0u), &v, sizeof v); }

}  // namespace

// The library's remainder goes through a general path that costs more than the rest of the camera's
// arithmetic; the angles here are small, where double precision gives the exact same answer.
float wrapAngle(float radians) {
    // Written as a negation so that NaN takes the library path too.
    if (!(std::fabs(radians) < 1048576.0f)) return std::remainder(radians, kTwoPi);
    const double x = radians;
    const double y = kTwoPi;
    const double half = y / 2;
    // Round to nearest through the 2^52 trick; an off-by-one from the rounding of x / y or from the
    // rounding mode is corrected below, where every value is exact.
    constexpr double kRound = 6755399441055744.0;
    // The sum has no room for fraction bits, so subtracting the constant again leaves x / y
    // rounded to a whole number. An angle of 4 gives 0.637, n = 1 and r = 4 - 6.2832 = -2.2832.
    // Compiler options that reorder floating-point arithmetic would cancel the pair and leave n
    // unrounded.
    double n = (x / y + kRound) - kRound;
    double r = x - n * y;
    // An exact half turn belongs to the even n, which is the tie rule of std::remainder; with an
    // odd n the result moves to the other end of the range.
    if (r > half || (r == half && std::fmod(n, 2.0) != 0)) {
        r -= y;
    } else if (r < -half || (r == -half && std::fmod(n, 2.0) != 0)) {
        r += y;
    }
    // An exact zero keeps the sign of the dividend, as the library's does.
    if (r == 0) return std::copysign(0.0f, radians);
    return static_cast<float>(r);
}

namespace {

Vec3 lerp(const Vec3& a, const Vec3& b, float q) {
    return {a.x + (b.x - a.x) * q, a.y + (b.y - a.y) * q, a.z + (b.z - a.z) * q};
}

// A routine set by a test wins over the lookup. If neither yields one, the call is only logged and
// the game's look-at does not run this time.
void callOriginal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TranslatedFunction original = g_originalForTest;
    if (!original && runtime) original = ps2OverlayOriginal(*runtime, rdram, kLookAt, g_original);
    if (!original) {
        std::fprintf(stderr, "[shoulder] 0x%x not resident\n", kLookAt);
        return;
    }
    original(rdram, ctx, runtime);
}

// The game's routine sees the substitute view only for the length of this call. gameEye and
// gameTarget must be the values read before the first write, since the slots are overwritten here.
void handOver(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t eyeAt, uint32_t targetAt,
              const Vec3& eye, const Vec3& target, const Vec3& gameEye, const Vec3& gameTarget) {
    writeVec(rdram, eyeAt, eye);
    writeVec(rdram, targetAt, target);
    callOriginal(rdram, ctx, runtime);
    writeVec(rdram, eyeAt, gameEye);
    writeVec(rdram, targetAt, gameTarget);
}

bool fightMode(uint32_t mode) { return mode == 3 || mode == 8; }

std::atomic<bool>* shoulderSwitch() {
    if (!g_shoulder) g_shoulder = kivoSwitchFlag("shoulder");
    return g_shoulder;
}

std::atomic<bool>* noMouseSwitch() {
    if (!g_noMouse) g_noMouse = kivoSwitchFlag("shouldernomouse");
    return g_noMouse;
}

}  // namespace

namespace {
// The commas around the number make the match exact: 3 is not found inside 13. For the same reason
// the list must not contain spaces.
bool listed(uint32_t mode) { return g_modes.find("," + std::to_string(mode) + ",") != std::string::npos; }
}  // namespace

// The fights-only option can only narrow the list. Mode 4 passes with streets on and fails with
// fights only, while mode 3 still fails if KIVO_SHOULDER_MODES omits it.
bool modeAllowed(uint32_t mode) {
    if (g_fightsOnly.load(std::memory_order_relaxed) && !fightMode(mode)) return false;
    if (!g_modesRead) {
        g_modesRead = true;
        const char* list = std::getenv("KIVO_SHOULDER_MODES");
        g_modes = std::string(",") + (list ? list : "3,4,8,9,13,14,17") + ",";
        // Asked on every camera call: answer from a table instead of building a string each time.
        for (uint32_t m = 0; m < 256; ++m) g_modeListed[m] = listed(m);
    }
    return mode < 256 ? g_modeListed[mode] : listed(mode);
}

// Undoes what a posed call publishes. Called by lookAt when the view is released and by idleHook
// when camera calls stop; with g_controlsTaken cleared, idleHook has nothing more to do until the
// next pose.
void releaseControls() {
    g_kivoMouseMotionWanted.store(false, std::memory_order_relaxed);
    g_controlsTaken.store(false, std::memory_order_relaxed);
    g_kivoRightStickTaken.store(false, std::memory_order_relaxed);
    g_kivoLeftStickRotation.store(0.0f, std::memory_order_relaxed);
}

void lookAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The return address tells the two game camera call sites from other callers. It must be
    // tested first, because the camera object is taken below from register 20, which is not an
    // argument and has that meaning only at these sites.
    const uint32_t ra = ctx->gpr[31].u32[0];
    if (ra != 0x4654CC && ra != 0x46551C) {
        callOriginal(rdram, ctx, runtime);
        return;
    }
    // Stored before the validity tests, so calls from the two sites count even when the game's own
    // view is used.
    g_framesSinceGameCamera.store(0, std::memory_order_relaxed);

    const uint32_t eyeAt = ctx->gpr[4].u32[0];
    const uint32_t targetAt = ctx->gpr[5].u32[0];
    const uint32_t cam = ctx->gpr[20].u32[0];
    // Vectors the game passes are 16-byte slots; anything else would make the override write over
    // the neighbouring vector, so such a call is left to the game like a bad camera object.
    if (!valid(cam) || (eyeAt & 15u) != 0 || (targetAt & 15u) != 0) {
        callOriginal(rdram, ctx, runtime);
        return;
    }
    const Vec3 E = readVec(rdram, eyeAt);
    const Vec3 T = readVec(rdram, targetAt);
    // These early exits leave g_state alone and do not release the controls. If they go on,
    // g_framesSincePose is no longer reset and idleHook hands the sticks back.
    if (!finite(E) || !finite(T)) {
        callOriginal(rdram, ctx, runtime);
        return;
    }
    ShoulderState& st = g_state;
    const uint32_t mode = rdram[(cam + 0x1F10) & 0x1FFFFFFu];
    const bool shoulderOn = shoulderSwitch()->load(std::memory_order_relaxed);

    if (static_cast<int32_t>(mode) != st.lastMode) {
        std::fprintf(stderr, "[shoulder] camera mode %u%s\n", mode, modeAllowed(mode) ? " (shoulder)" : " (game camera)");
        st.lastMode = static_cast<int32_t>(mode);
    }
    if (!g_traceRead) {
        g_traceRead = true;
        g_trace = envFlag("KIVO_SHOULDER_TRACE");
    }
    if (g_trace && shoulderOn) {
        static const uint32_t offsets[8] = {0x7C, 0x210, 0x214, 0x218, 0x21C, 0x22C, 0x1B40, 0x1F10};
        static const char* const names[8] = {"cam+0x7c",  "cam+0x210", "cam+0x214",  "cam+0x218",
                                             "cam+0x21c", "cam+0x22c", "cam+0x1b40", "cam+0x1f10 mode"};
        ++g_frame;
        for (int i = 0; i < 8; ++i) {
            const uint32_t now = word(rdram, cam + offsets[i]);
            if (now != g_last[i]) {
                std::fprintf(stderr, "[shoulder:trace] f%llu mode %u %s 0x%x -> 0x%x\n",
                             static_cast<unsigned long long>(g_frame), mode, names[i], g_last[i], now);
                g_last[i] = now;
            }
        }
    }

    const uint32_t root = word(rdram, kWorldRoot);
    const uint32_t hero = valid(root) ? word(rdram, root + 0x390) : 0;
    const uint32_t busy = word(rdram, cam + 0x7C);
    // Remembered until the next activation, which then keeps the earlier yaw instead of taking the
    // game's.
    if (busy != 0) st.cameraBusySeen = true;

    bool applies = shoulderOn && modeAllowed(mode) && valid(hero) && busy == 0;
    Vec3 P;
    if (applies) {
        P = readVec(rdram, hero + 0xA70);
        const uint32_t second = word(rdram, hero + 0x80);
        // A second position reached through another pointer cross-checks the first. Without a
        // valid pointer Q equals P, so only the finite test remains.
        const Vec3 Q = valid(second) ? readVec(rdram, second + 0x1A0) : P;
        const float qx = Q.x - P.x, qz = Q.z - P.z;
        // The two must lie less than 5 units apart on the ground plane; offsets of 3 and 4 give
        // exactly 25 and are refused. The negated comparison also refuses NaN.
        if (!finite(P) || !(qx * qx + qz * qz < 25.0f)) {
            if (!g_implausibleLogged) {
                g_implausibleLogged = true;
                std::fputs("[shoulder] player position not where expected: game camera\n", stderr);
            }
            applies = false;
        }
    }
    const float dx = T.x - E.x, dz = T.z - E.z;
    // With eye and target within 0.001 units horizontally there is no heading to derive, for
    // instance when the game looks straight down.
    if (applies && !(dx * dx + dz * dz > 0.000001f)) applies = false;

    if (applies) {
        const Settings& s = settings();
        // Yaw 0 looks along +z and a quarter turn along +x, hence x before z in atan2 here and for
        // the walking direction below.
        const float gameYaw = std::atan2(dx, dz);
        if (!st.active) {
            // A short interruption, up to 30 released calls, or one during which the camera was
            // busy, resumes the player's last heading; otherwise the view starts from where the
            // game looks.
            if (st.framesSinceRelease > 30 && !st.cameraBusySeen) st.yaw = gameYaw;
            st.active = true;
            st.blendIn = 0;
            st.anchorYaw = st.yaw;
            st.lastPlayerPos = P;
            st.idleFrames = 0;
            st.pitch = 0;
            st.cameraBusySeen = false;
            st.anchorHeld = false;
            // Drops motion gathered while the view was off, which would otherwise swing the camera
            // on its first call.
            g_kivoMouseDeltaX.store(0.0f);
            g_kivoMouseDeltaY.store(0.0f);
            std::fprintf(stderr, "[shoulder] applied (camera mode %u)\n", mode);
        }
        // Controls.
        g_framesSincePose.store(0, std::memory_order_relaxed);
        // Repeated on each posed call, not just on activation: idleHook may have released the
        // controls while st.active stayed true.
        g_controlsTaken.store(true, std::memory_order_relaxed);
        g_kivoRightStickTaken.store(true, std::memory_order_relaxed);
        const float rx = g_kivoRightStickX.load(std::memory_order_relaxed);
        if (std::fabs(rx) > 0.15f) {
            // Radians per call: a full push at the default 0.05 makes a whole turn in about 126
            // calls. Any turn by hand restarts the wait for recentering.
            st.yaw += rx * s.turnSpeed * s.invert;
            st.idleFrames = 0;
        } else {
            st.idleFrames += 1;
        }
        g_kivoMouseMotionWanted.store(!noMouseSwitch()->load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Most calls find no motion: skip the locked exchange then. Motion that arrives after the load
        // stays accumulated for the next call.
        const auto take = [](std::atomic<float>& delta) {
            return delta.load(std::memory_order_relaxed) != 0.0f ? delta.exchange(0.0f) : 0.0f;
        };
        const float mx = take(g_kivoMouseDeltaX);
        const float my = take(g_kivoMouseDeltaY);
        const float sens = kMouseSens[std::clamp(g_mouseSens.load(std::memory_order_relaxed), 0, 3)];
        if (mx != 0.0f || my != 0.0f) {
            st.yaw += mx * sens;
            st.idleFrames = 0;
            // Positive vertical motion lowers the aim unless inverted: 50 units at 0.002 take 0.1
            // radian off the pitch, within the limits.
            st.pitch = std::clamp(st.pitch - sens * my * s.invertY, -0.3f, 0.45f);
        }
        // Heading.
        const float mdx = P.x - st.lastPlayerPos.x, mdz = P.z - st.lastPlayerPos.z;
        const float moved = mdx * mdx + mdz * mdz;
        st.lastPlayerPos = P;
        const float lx = g_kivoLeftStickX.load(std::memory_order_relaxed);
        const float ly = g_kivoLeftStickY.load(std::memory_order_relaxed);
        const float push = lx * lx + ly * ly;
        bool anchorRule = false;
        // The limits are squares: a jump of more than 20 units in one call, or a stick less than
        // 0.3 from centre. Neither gives a usable walking direction, and in fights the camera does
        // not turn by itself, so all three skip recentering.
        if (moved > 400.0f || push < 0.09f || fightMode(mode)) {
            st.yaw = wrapAngle(st.yaw);
            if (push < 0.09f) {
                st.anchorHeld = false;
                st.anchorYaw = st.yaw;
            } else {
                anchorRule = true;
            }
        } else {
            // Needs a step of more than 0.05 units, since the direction of a smaller one is mostly
            // noise.
            if (st.idleFrames > s.recenterDelay && moved > 0.0025f) {
                const float heading = std::atan2(mdx, mdz);
                const float err = wrapAngle(heading - st.yaw);
                float k = s.recenter;
                // Walking almost towards the camera would swing it right round, so the pull drops
                // to about a third: an error of 1 radian turns the view by 0.035, an error of 3 by
                // 0.037.
                if (std::fabs(err) > 2.3f) k *= 0.35f;
                st.yaw += err * k;
            }
            st.yaw = wrapAngle(st.yaw);
            anchorRule = true;
        }
        if (anchorRule) {
            const float stickAngle = std::atan2(lx, -ly);
            // The anchor holds while the stick stays within 0.8 radian of the angle it had when
            // anchored, not of its last angle, so a slow roll re-anchors in the end. Wrapping
            // makes 3.1 and -3.1 near neighbours.
            if (!(st.anchorHeld && std::fabs(wrapAngle(stickAngle - st.anchorStickAngle)) <= 0.8f)) {
                st.anchorHeld = true;
                st.anchorYaw = st.yaw;
                st.anchorStickAngle = stickAngle;
            }
        }
        // Measured from the game's own yaw, because the game's camera state still holds that view.
        // Using the anchor instead of st.yaw keeps a held direction steady while the camera turns:
        // anchor 1.0 and game yaw 0.25 give 0.75.
        g_kivoLeftStickRotation.store(wrapAngle(st.anchorYaw - gameYaw), std::memory_order_relaxed);

        // Pose.
        const float sn = std::sin(st.yaw), cs = std::cos(st.yaw);
        const float goal = fightMode(mode) ? 1.0f : s.streetScale;
        // The first pose ever takes its distance at once; later changes close 6% of the gap per
        // call, so going from street 1.6 to fight 1 starts with 1.564.
        if (st.blendIn < 1 && !st.hasPose) {
            g_distance = goal;
        } else {
            g_distance += (goal - g_distance) * 0.06f;
        }
        const float d = g_distance;
        // Grows from 0 at distance 1 to streetRaise at streetScale: 1.3 of 1.6 gives half, 2
        // units. The test also avoids dividing by zero at a scale of 1.
        const float raise = s.streetScale > 1 ? (d - 1) / (s.streetScale - 1) * s.streetRaise : 0.0f;
        const float sd = s.side * ((d - 1) * 0.35f + 1);
        const float bk = s.back * d;
        // Forward is (sn, cs) and sideways (cs, -sn) in x and z. Eye and target shift sideways by
        // the same amount, so the view stays parallel to the yaw. At yaw 0, distance 1 and a hero
        // at the origin, the defaults give eye (5, 18, -22) and target (5, 15, 30).
        Vec3 eye{P.x - sn * bk + cs * sd, P.y + s.height + raise, P.z - cs * bk - sn * sd};
        Vec3 target{P.x + sn * s.ahead + cs * sd, P.y + s.aimHeight + 0.5f * raise, P.z + cs * s.ahead - sn * sd};
        // bk + s.ahead is the horizontal distance from eye to target, so the tangent turns the
        // pitch into a height: 0.1 radian over 52 units raises the target by about 5.2. The eye
        // does not move.
        if (st.pitch != 0.0f) target.y += (bk + s.ahead) * std::tan(st.pitch);

        // Blend-in and hand-over.
        if (st.blendIn < 1) {
            // Twenty frames give steps of 0.05, smoothed so the motion starts and ends gently; the
            // first call moves only 0.7% of the way. The blend starts from this call's E and T, so
            // it follows a game camera that is itself moving.
            const float t = std::min(st.blendIn + 1 / s.frames, 1.0f);
            st.blendIn = t;
            const float q = t * t * (3 - 2 * t);
            eye = lerp(E, eye, q);
            target = lerp(T, target, q);
        }
        st.hasPose = true;
        // Keeps the view as shown, blended or not, so a release halfway through the blend-in
        // starts from what is on screen.
        st.poseEye = eye;
        st.poseTarget = target;
        st.blendOut = 1;
        handOver(rdram, ctx, runtime, eyeAt, targetAt, eye, target, E, T);
        return;
    }

    // Runs once per release, on the first call that no longer qualifies.
    if (st.active) {
        st.framesSinceRelease = 0;
        st.active = false;
        st.blendOut = 0;
        releaseControls();
        std::fputs("[shoulder] released\n", stderr);
    }
    // Stops at 1000, so the counter cannot overflow.
    if (st.framesSinceRelease <= 999) st.framesSinceRelease += 1;
    // Switching the option off skips the blend and returns to the game's view at once.
    if (st.blendOut < 1 && st.hasPose && shoulderOn) {
        if (!g_blendOutFramesRead) {
            g_blendOutFramesRead = true;
            g_blendOutFrames = blendFrames();
        }
        const float w = std::min(st.blendOut + 1 / g_blendOutFrames, 1.0f);
        st.blendOut = w;
        if (w < 1) {
            const float q = w * w * (3 - 2 * w);
            // Blends from the frozen last pose towards the game's current view. When w reaches 1
            // the call falls through to the game's untouched vectors.
            handOver(rdram, ctx, runtime, eyeAt, targetAt, lerp(st.poseEye, E, q), lerp(st.poseTarget, T, q), E, T);
            return;
        }
    }
    callOriginal(rdram, ctx, runtime);
}

// Covers the case where the game stops calling its camera, so the release in lookAt never comes.
// The old count must exceed 6, so the eighth run after the last pose releases. It leaves g_state
// alone, which belongs to GameThread.
void idleHook() {
    if (!g_controlsTaken.load(std::memory_order_relaxed)) return;
    if (g_framesSincePose.fetch_add(1, std::memory_order_relaxed) > 6) {
        releaseControls();
        std::fputs("[shoulder] street camera idle: sticks handed back\n", stderr);
    }
}

void apply(PS2Runtime& runtime) {
    // Added before the replacement is tried, so the frame-rate hook stays in place even if the
    // camera cannot be installed.
    kivo_menu::addFrameHook(&updateFrameRate);
    if (!runtime.replaceFunction(kLookAt, &lookAt)) {
        std::fputs("[shoulder] camera functions not replaceable: not installed\n", stderr);
        return;
    }
    std::atomic<bool>* on = shoulderSwitch();

    kivo_menu::Option shoulder;
    shoulder.key = "shoulder";
    shoulder.label = "Over-the-shoulder camera";
    shoulder.help = "Camera behind Tavren (fights only, or the streets too). Right stick or mouse turns it.";
    shoulder.choices = {"Off", "Fights only", "Streets + fights"};
    shoulder.get = [on] {
        if (!on->load(std::memory_order_relaxed)) return 0;
        return g_fightsOnly.load(std::memory_order_relaxed) ? 1 : 2;
    };
    shoulder.set = [on](int v) {
        // Choice 1 sets both flags, 2 sets only the switch and 0 clears both, matching what get
        // reads back.
        g_fightsOnly.exchange(v == 1);
        on->exchange(v != 0);
    };
    shoulder.order = 30;
    // Locked by the variable's presence, whatever its value, so KIVO_SHOULDER=0 locks it too.
    shoulder.lockedByEnv = std::getenv("KIVO_SHOULDER") != nullptr;
    kivo_menu::addOption(shoulder);

    // The flag behind this entry is the negative one: lookAt asks for mouse motion while it is
    // clear.
    kivo_menu::addSwitch("shouldermouse", "Mouse camera", "shouldernomouse", true,
                         "With the shoulder camera: the mouse turns it (the cursor is captured).", 31,
                         kivo_menu::kKeyboardPage);

    kivo_menu::Option sens;
    sens.key = "mousesens";
    sens.label = "Mouse sensitivity";
    sens.help = "How far the shoulder camera turns per mouse movement.";
    sens.choices = {"Low", "Medium", "High", "Very high"};
    sens.get = [] { return static_cast<int>(g_mouseSens.load(std::memory_order_relaxed)); };
    // Stored as given; lookAt clamps the value before indexing kMouseSens.
    sens.set = [](int v) { g_mouseSens.exchange(v); };
    sens.order = 32;
    sens.page = kivo_menu::kKeyboardPage;
    kivo_menu::addOption(sens);

    kivo_menu::addFrameHook(&idleHook);
    std::fputs("[shoulder] over-the-shoulder camera available (options menu; KIVO_SHOULDER=1 starts on)\n", stderr);
}

void setOriginalForTest(TranslatedFunction original) { g_originalForTest = original; }

// Clearing the read flags makes the environment be read again on next use. The routine set by
// setOriginalForTest, the cached switch pointers and the published input flags stay as they are.
void resetForTest() {
    g_state = ShoulderState{};
    g_distance = 1.0f;
    g_settingsRead = g_blendOutFramesRead = g_traceRead = g_modesRead = g_implausibleLogged = false;
    g_frame = 0;
    std::fill(std::begin(g_last), std::end(g_last), 0u);
    std::fill(std::begin(g_modeListed), std::end(g_modeListed), false);
    g_original = {};
    g_controlsTaken = false;
    g_framesSincePose = 0;
    g_fightsOnly = false;
    g_mouseSens = 1;
}

namespace {
const ps2_game_overrides::Descriptor kDescriptor{"Varnok 2 shoulder camera", "SLUS_999.99", 0, 0, &apply};
// Registers during static initialisation. kDescriptor must stay above it, since objects in one
// source file are initialised in order of definition.
const ps2_game_overrides::AutoRegister kRegister(kDescriptor);
}  // namespace

}  // namespace varnok2::shoulder
