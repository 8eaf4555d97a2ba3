/*
 * Merges gamepad, keyboard, mouse and scripted input into one pad state: a 16-bit button word in
 * which a cleared bit means pressed, and four stick bytes. `readInput` does the merging, and
 * `readState` packs its result into a 32-byte report. Other code steers the result through the
 * atomic globals, which can block the pad, take over the right stick or rotate the left one. The
 * raw stick positions are published through the same kind of globals before any of that is
 * applied.
 */
#include "input/pad_backend.h"

#include <cmath>
#include <cstring>

#include "host/host.h"
#include "input/input_script.h"
#include "input/key_bindings.h"
#include "input/pad_window.h"

std::atomic<bool> g_kivoPadBlocked{false};
// While set, the game gets a centred right stick, but `g_kivoRightStickX` and `g_kivoRightStickY`
// still carry the real position for whoever took it.
std::atomic<bool> g_kivoRightStickTaken{false};
// An angle in radians. A quarter turn (pi/2) turns a push up, (0, -1), into a push right, (1, 0).
std::atomic<float> g_kivoLeftStickRotation{0.0f};
std::atomic<float> g_kivoLeftStickX{0.0f};
std::atomic<float> g_kivoLeftStickY{0.0f};
std::atomic<float> g_kivoRightStickX{0.0f};
std::atomic<float> g_kivoRightStickY{0.0f};

namespace kivo::pad {

uint8_t stickByte(float value) {
    // Maps -1 to 1, 0 to 128 and 1 to 255. The clamp comes before the cast because converting an
    // out-of-range float to uint8_t is undefined; a NaN becomes 0 through fmax.
    const float scaled = std::fmin(255.0f, std::fmax(0.0f, value * 127.0f + 128.0f));
    return static_cast<uint8_t>(scaled);
}

}  // namespace kivo::pad

namespace {

using namespace kivo::pad;

struct GamepadButtonBit {
    int button;  // raylib gamepad button
    uint16_t bit;
};

constexpr GamepadButtonBit kGamepadButtons[] = {
    {host::GAMEPAD_BUTTON_LEFT_FACE_UP, kUp},          {host::GAMEPAD_BUTTON_LEFT_FACE_RIGHT, kRight},
    {host::GAMEPAD_BUTTON_LEFT_FACE_DOWN, kDown},      {host::GAMEPAD_BUTTON_LEFT_FACE_LEFT, kLeft},
    {host::GAMEPAD_BUTTON_RIGHT_FACE_UP, kTriangle},   {host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, kCircle},
    {host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, kCross},    {host::GAMEPAD_BUTTON_RIGHT_FACE_LEFT, kSquare},
    {host::GAMEPAD_BUTTON_LEFT_TRIGGER_1, kL1},        {host::GAMEPAD_BUTTON_LEFT_TRIGGER_2, kL2},
    {host::GAMEPAD_BUTTON_RIGHT_TRIGGER_1, kR1},       {host::GAMEPAD_BUTTON_RIGHT_TRIGGER_2, kR2},
    {host::GAMEPAD_BUTTON_MIDDLE_LEFT, kSelect},       {host::GAMEPAD_BUTTON_MIDDLE_RIGHT, kStart},
    {host::GAMEPAD_BUTTON_LEFT_THUMB, kL3},            {host::GAMEPAD_BUTTON_RIGHT_THUMB, kR3},
};

struct KeyButtonBit {
    Input input;
    uint16_t bit;
};

// The walk keys (4 to 7) drive the left stick instead.
constexpr KeyButtonBit kKeyButtons[] = {
    {Input::Up, kUp},         {Input::Down, kDown},         {Input::Left, kLeft},   {Input::Right, kRight},
    {Input::Cross, kCross},   {Input::Circle, kCircle},     {Input::Square, kSquare},
    {Input::Triangle, kTriangle}, {Input::L1, kL1},         {Input::R1, kR1},       {Input::L2, kL2},
    {Input::R2, kR2},         {Input::L3, kL3},             {Input::R3, kR3},       {Input::Start, kStart},
    {Input::Select, kSelect},
};

}  // namespace

bool PSPadBackend::readInput(int port, uint16_t& buttons, uint8_t* sticks) {
    // Just port 0 is served. For another port the caller's buttons and sticks stay untouched, so
    // they must be set beforehand.
    if (port != 0) return false;
    // Starts with everything released. The sources below can only clear bits, so their order does
    // not matter and a button is down when any one of them holds it.
    uint16_t word = 0xFFFF;
    float leftX = 0.0f, leftY = 0.0f, rightX = 0.0f, rightY = 0.0f;

    const int gamepad = kivoActiveGamepad();
    if (gamepad >= 0 && host::IsGamepadAvailable(gamepad)) {
        for (const auto& entry : kGamepadButtons) {
            if (host::IsGamepadButtonDown(gamepad, entry.button)) word &= static_cast<uint16_t>(~entry.bit);
        }
        leftX = host::GetGamepadAxisMovement(gamepad, host::GAMEPAD_AXIS_LEFT_X);
        leftY = host::GetGamepadAxisMovement(gamepad, host::GAMEPAD_AXIS_LEFT_Y);
        rightX = host::GetGamepadAxisMovement(gamepad, host::GAMEPAD_AXIS_RIGHT_X);
        rightY = host::GetGamepadAxisMovement(gamepad, host::GAMEPAD_AXIS_RIGHT_Y);
    }

    // The keyboard adds presses; it never releases one the gamepad holds.
    for (const auto& entry : kKeyButtons) {
        if (inputDown(entry.input)) word &= static_cast<uint16_t>(~entry.bit);
    }
    if (g_mouseRight.load(std::memory_order_relaxed)) word &= static_cast<uint16_t>(~kCircle);
    if (g_mouseLeft.load(std::memory_order_relaxed)) word &= static_cast<uint16_t>(~kSquare);
    if (g_mouseMiddle.load(std::memory_order_relaxed)) word &= static_cast<uint16_t>(~kTriangle);

    const bool forward = inputDown(Input::WalkForward);
    const bool back = inputDown(Input::WalkBack);
    // Opposite keys cancel out to 0, and with no direction left the gamepad's stick position
    // stands.
    float x = (inputDown(Input::WalkLeft) ? -1.0f : 0.0f) + (inputDown(Input::WalkRight) ? 1.0f : 0.0f);
    float y = forward && !back ? -1.0f : (back && !forward ? 1.0f : 0.0f);
    if (x != 0.0f || y != 0.0f) {
        // Scales the direction to length 1, so a diagonal gives about 0.707 per axis and is not
        // faster than a straight push. The result replaces the gamepad's left stick rather than
        // adding to it.
        const float length = std::sqrt(x * x + y * y);
        leftX = x / length;
        leftY = y / length;
    }

    // Must stay ahead of the changes below, so that readers of these values see the player's own
    // stick movement, neither zeroed nor rotated.
    g_kivoRightStickX.store(rightX, std::memory_order_relaxed);
    g_kivoRightStickY.store(rightY, std::memory_order_relaxed);
    g_kivoLeftStickX.store(leftX, std::memory_order_relaxed);
    g_kivoLeftStickY.store(leftY, std::memory_order_relaxed);

    if (g_kivoRightStickTaken.load(std::memory_order_relaxed)) {
        rightX = 0.0f;
        rightY = 0.0f;
    }
    const float theta = g_kivoLeftStickRotation.load(std::memory_order_relaxed);
    if (theta != 0.0f || std::isnan(theta)) {
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        const float rotatedX = leftX * c - leftY * s;
        const float rotatedY = leftY * c + leftX * s;
        // A stick in the corner (1, 1) is longer than 1, and turning it by 45 degrees puts about
        // 1.414 on one axis, so each axis is limited again.
        leftX = std::fmin(1.0f, std::fmax(-1.0f, rotatedX));
        leftY = std::fmin(1.0f, std::fmax(-1.0f, rotatedY));
    }

    // The script's mask has set bits for pressed buttons, so it is inverted before it clears bits
    // in the word.
    word &= static_cast<uint16_t>(~scriptedButtons(frameClock.load(std::memory_order_relaxed)));

    // Everything above still ran, so the published sticks and the script's bookkeeping stay current.
    if (g_kivoPadBlocked.load(std::memory_order_relaxed)) {
        buttons = 0xFFFF;
        // 0x80 is the value `stickByte` gives for 0, so a blocked pad looks connected with nothing
        // touched.
        std::memset(sticks, 0x80, 4);
        return true;
    }
    buttons = word;
    // The right stick comes first, then the left, each as X and Y; `readState` copies the four
    // bytes in this order.
    sticks[0] = stickByte(rightX);
    sticks[1] = stickByte(rightY);
    sticks[2] = stickByte(leftX);
    sticks[3] = stickByte(leftY);
    return true;
}

int PSPadBackend::readState(int port, int /*slot*/, uint8_t* data, size_t size) {
    // A missing or too small buffer gives 0 and is left unwritten. Otherwise the first 32 bytes
    // are cleared, and those from 8 on stay zero.
    if (data == nullptr || size < 32) return 0;
    std::memset(data, 0, 32);
    data[0] = 0x01;
    data[1] = 0x73;
    // Preset to released and centred because the result of `readInput` is ignored: a port it does
    // not serve still yields a neutral report and a return value of 1.
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    (void)readInput(port, buttons, sticks);
    // Low byte first: a word of 0xBFFF is stored as FF, BF.
    data[2] = static_cast<uint8_t>(buttons & 0xFF);
    data[3] = static_cast<uint8_t>(buttons >> 8);
    std::memcpy(data + 4, sticks, 4);
    return 1;
}
