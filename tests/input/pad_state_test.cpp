// The pad the game reads, made from keys, mouse buttons, a virtual gamepad and the overrides' globals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "input/key_bindings.h"
#include "input/pad_backend.h"
#include "tests/input/input_window.h"

namespace {

using namespace input_test;

// The button word is active low: 0xFFFF means nothing is held and a pressed button clears its bit,
// so Cross (0x4000) alone reads 0xBFFF. The zero defaults are therefore not a neutral pad, which
// would be 0xFFFF with four sticks at 128.
struct PadRead {
    uint16_t buttons = 0;
    std::array<uint8_t, 4> sticks{};  // right X, right Y, left X, left Y
};

// EXPECT is used because the ASSERT macros need a function returning void. A refused read is
// recorded as a failure and the caller goes on with the zero defaults.
PadRead readPad(PSPadBackend& pad) {
    PadRead r;
    EXPECT_TRUE(pad.readInput(0, r.buttons, r.sticks.data()));
    return r;
}

// These globals outlive a test, so a value left set would change what the next case reads. The
// published stick values (g_kivoLeftStickX and the like) are not reset here.
void resetGlobals() {
    g_kivoPadBlocked = false;
    g_kivoRightStickTaken = false;
    g_kivoLeftStickRotation = 0.0f;
    g_mouseRight = false;
    g_mouseLeft = false;
    g_mouseMiddle = false;
}

class PadState : public InputWindow {
protected:
    // Runs even when an ASSERT leaves the test body early, so a test may end with the pad blocked
    // or the stick rotated.
    void TearDown() override {
        resetGlobals();
        InputWindow::TearDown();
    }
    PSPadBackend backend;
};

TEST_F(PadState, KeysMouseAndMenuWithoutGamepad) {
    // `setup` sets globals and runs before the `held` keys go down; `buttons` and `sticks` are the
    // values expected from the read that follows.
    struct Case {
        const char* name;
        std::vector<int> held;
        std::function<void()> setup;
        uint16_t buttons;
        std::array<uint8_t, 4> sticks;
    };
    // Two buttons clear two bits: left and middle mouse clear 0x8000 and 0x1000, which gives
    // 0x6FFF. Up (0x0010), Left (0x0080) and Enter (0x0008) add up to 0x0098, which gives 0xFF67.
    // A alone is -1 x 127 + 128 = 1.
    const Case cases[] = {
        {"nothing", {}, [] {}, 0xFFFF, {128, 128, 128, 128}},
        {"Space is Cross", {kSpace}, [] {}, 0xBFFF, {128, 128, 128, 128}},
        {"K is an extra Cross key", {kK}, [] {}, 0xBFFF, {128, 128, 128, 128}},
        // 0.7071 x 127 + 128 = 217.8 and -0.7071 x 127 + 128 = 38.2, both truncated.
        {"W and D walk diagonally", {kW, kD}, [] {}, 0xFFFF, {128, 128, 217, 38}},
        {"A alone", {kA}, [] {}, 0xFFFF, {128, 128, 1, 128}},
        {"A and D cancel", {kA, kD}, [] {}, 0xFFFF, {128, 128, 128, 128}},
        {"W and S cancel", {kW, kS}, [] {}, 0xFFFF, {128, 128, 128, 128}},
        {"right mouse button is Circle", {}, [] { g_mouseRight = true; }, 0xDFFF, {128, 128, 128, 128}},
        {"left and middle buttons", {}, [] { g_mouseLeft = true; g_mouseMiddle = true; }, 0x6FFF, {128, 128, 128, 128}},
        {"arrows and Enter", {kUp, kLeft, kEnter}, [] {}, 0xFF67, {128, 128, 128, 128}},
        {"menu open blocks everything", {kSpace, kW}, [] { g_kivoPadBlocked = true; g_mouseRight = true; }, 0xFFFF,
         {128, 128, 128, 128}},
    };
    // The checks are EXPECTs so that a failing case still releases its keys and resets the globals
    // before the next one starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        keys(c.held, true);
        const PadRead r = readPad(backend);
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.sticks, c.sticks);
        keys(c.held, false);
        resetGlobals();
    }
    // The published left stick is the walk direction, before any rotation or blocking.
    keys({kW, kD}, true);
    g_kivoPadBlocked = true;
    // The returned pad is dropped on purpose, as only the published globals matter here. Up is
    // negative Y, and the diagonal has length 1, hence 0.7071 on each axis.
    readPad(backend);
    EXPECT_NEAR(g_kivoLeftStickX.load(), 0.7071f, 1e-4);
    EXPECT_NEAR(g_kivoLeftStickY.load(), -0.7071f, 1e-4);
    keys({kW, kD}, false);
}

TEST_F(PadState, ReadStateRecord) {
    std::array<uint8_t, 32> buffer;
    // The 0xAA filler makes any stray write visible: 31 is one byte short of the record, and the
    // null buffer comes with a sufficient size.
    buffer.fill(0xAA);
    EXPECT_EQ(backend.readState(0, 0, buffer.data(), 31), 0);
    EXPECT_EQ(backend.readState(0, 0, nullptr, 32), 0);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xAA) << "a refused read writes nothing";

    // Bytes 2 and 3 hold the button word and bytes 4 to 7 the sticks. The initializer leaves the
    // other 24 bytes zero, so a successful read must also clear the filler up to byte 31.
    std::array<uint8_t, 32> expected{0x01, 0x73, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    keys({kSpace}, true);
    EXPECT_EQ(backend.readState(1, 0, buffer.data(), 32), 1);
    EXPECT_EQ(buffer, expected) << "other ports read neutral";
    // Port 1 differs between the two calls: readState succeeds with a neutral record although
    // Space is held, while readInput refuses and must leave both outputs as they were.
    uint16_t word = 0x1234;
    uint8_t sticks[4] = {1, 2, 3, 4};
    EXPECT_FALSE(backend.readInput(1, word, sticks));
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(sticks[0], 1);

    // The size is a minimum: the call passes 40, but the buffer has 32 bytes, so the backend must
    // write no more than the record.
    EXPECT_EQ(backend.readState(0, 7, buffer.data(), 40), 1);
    // Low byte first: Space gives 0xBFFF, stored as 0xFF, 0xBF.
    expected[2] = 0xFF;
    expected[3] = 0xBF;
    EXPECT_EQ(buffer, expected);
    keys({kSpace}, false);
}

TEST_F(PadState, GamepadButtonsAndAxes) {
    const int pad = attachPad();
    ASSERT_EQ(kivoActiveGamepad(), 0);
    struct ButtonCase {
        int button;
        uint16_t bit;
    };
    const ButtonCase buttons[] = {
        {host::GAMEPAD_BUTTON_LEFT_FACE_UP, 0x0010},    {host::GAMEPAD_BUTTON_LEFT_FACE_RIGHT, 0x0020},
        {host::GAMEPAD_BUTTON_LEFT_FACE_DOWN, 0x0040},  {host::GAMEPAD_BUTTON_LEFT_FACE_LEFT, 0x0080},
        {host::GAMEPAD_BUTTON_RIGHT_FACE_UP, 0x1000},   {host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, 0x2000},
        {host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, 0x4000}, {host::GAMEPAD_BUTTON_RIGHT_FACE_LEFT, 0x8000},
        {host::GAMEPAD_BUTTON_LEFT_TRIGGER_1, 0x0400},  {host::GAMEPAD_BUTTON_LEFT_TRIGGER_2, 0x0100},
        {host::GAMEPAD_BUTTON_RIGHT_TRIGGER_1, 0x0800}, {host::GAMEPAD_BUTTON_RIGHT_TRIGGER_2, 0x0200},
        {host::GAMEPAD_BUTTON_MIDDLE_LEFT, 0x0001},     {host::GAMEPAD_BUTTON_MIDDLE_RIGHT, 0x0008},
        {host::GAMEPAD_BUTTON_LEFT_THUMB, 0x0002},      {host::GAMEPAD_BUTTON_RIGHT_THUMB, 0x0004},
    };
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.button);
        ASSERT_TRUE(host::test::setVirtualGamepadButton(pad, b.button, true));
        frame();
        // The cast is needed because ~ promotes to int: ~0x0010 would be 0xFFFFFFEF and never
        // equal the 16-bit 0xFFEF.
        EXPECT_EQ(readPad(backend).buttons, static_cast<uint16_t>(~b.bit));
        ASSERT_TRUE(host::test::setVirtualGamepadButton(pad, b.button, false));
        frame();
        EXPECT_EQ(readPad(backend).buttons, 0xFFFF);
    }
    // The guide button (raylib 14) is no pad button.
    host::test::setVirtualGamepadButton(pad, host::GAMEPAD_BUTTON_MIDDLE, true);
    frame();
    EXPECT_EQ(readPad(backend).buttons, 0xFFFF);
    host::test::setVirtualGamepadButton(pad, host::GAMEPAD_BUTTON_MIDDLE, false);

    // Axis values land on the stick bytes in the order right X, right Y, left X, left Y.
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_X, 0.5f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, -0.5f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_RIGHT_X, 1.0f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_RIGHT_Y, -1.0f);
    frame();
    // The scaling truncates: 0.5 x 127 + 128 = 191.5 gives 191, and -0.5 gives 64.5, so 64. Full
    // deflection reaches 255 and 1, never 0.
    EXPECT_EQ(readPad(backend).sticks, (std::array<uint8_t, 4>{255, 1, 191, 64}));

    // Keyboard walking replaces the gamepad's left stick; opposite keys leave it alone.
    keys({kA, kD}, true);
    EXPECT_EQ(readPad(backend).sticks, (std::array<uint8_t, 4>{255, 1, 191, 64}));
    keys({kA, kD}, false);
    keys({kW, kS}, true);
    EXPECT_EQ(readPad(backend).sticks, (std::array<uint8_t, 4>{255, 1, 191, 64}));
    keys({kW, kS}, false);
    keys({kD}, true);
    // One walking key replaces both left axes: Y goes from the gamepad's 64 to 128 although D only
    // moves X.
    EXPECT_EQ(readPad(backend).sticks, (std::array<uint8_t, 4>{255, 1, 255, 128}));
    keys({kD}, false);

    // The overrides take the right stick: the game sees it centred, the published value stays real.
    g_kivoRightStickTaken = true;
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_RIGHT_X, -1.0f);
    frame();
    // Right Y still holds -1.0 from above, so 128 in both bytes shows that both axes are centred.
    PadRead taken = readPad(backend);
    EXPECT_EQ(taken.sticks[0], 128);
    EXPECT_EQ(taken.sticks[1], 128);
    EXPECT_FLOAT_EQ(g_kivoRightStickX.load(), -1.0f);
    g_kivoRightStickTaken = false;

    // A rotation of pi/2 turns (0.6, 0) into (0, 0.6): bytes 128 and 204 (0.6 x 127 + 128 = 204.2).
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_X, 0.6f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, 0.0f);
    frame();
    g_kivoLeftStickRotation = static_cast<float>(M_PI / 2);
    const PadRead rotated = readPad(backend);
    EXPECT_EQ(rotated.sticks[2], 128);
    EXPECT_EQ(rotated.sticks[3], 204);
    // The gamepad's stick is published unrotated too; after the turn X would be near 0.
    EXPECT_NEAR(g_kivoLeftStickX.load(), 0.6f, 1e-4);

    // Held Cross with the menu open: neutral.
    g_kivoLeftStickRotation = 0.0f;
    host::test::setVirtualGamepadButton(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, true);
    frame();
    g_kivoPadBlocked = true;
    // The virtual sticks are still deflected at this point, so four bytes of 128 show that
    // blocking covers the axes as well as the buttons.
    const PadRead blocked = readPad(backend);
    EXPECT_EQ(blocked.buttons, 0xFFFF);
    EXPECT_EQ(blocked.sticks, (std::array<uint8_t, 4>{128, 128, 128, 128}));
}

}  // namespace

namespace {

// The pad library on "GameThread" and the IOP's pad path read the backend while the main thread opens
// and closes the menu and moves the overrides' globals: every read is whole, neutral or not.
TEST(PadBackendThreads, ReadersWhileTheMainThreadToggles) {
    PSPadBackend backend;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Captures the locals by reference, so both threads must be joined before the test returns.
    // Failures are only counted here and judged once after the joins.
    auto reader = [&] {
        while (!stop.load()) {
            uint16_t buttons = 0;
            uint8_t sticks[4];
            if (!backend.readInput(0, buttons, sticks)) bad.fetch_add(1);
            // Circle is the one button this test ever presses, so a whole word is either 0xFFFF or
            // 0xDFFF. The reader may run between two of the stores below, so it cannot expect one
            // particular value of the two.
            if (buttons != 0xFFFF && buttons != 0xDFFF) bad.fetch_add(1);
        }
    };
    std::thread game(reader), iop(reader);
    // The two low bits of i step through the four combinations of blocked and right mouse button;
    // only i % 4 == 2 (pressed, not blocked) settles on 0xDFFF. The rotation cycles from 0 to 0.6.
    for (int i = 0; i < 2000; ++i) {
        g_kivoPadBlocked = (i & 1) != 0;
        g_mouseRight = (i & 2) != 0;
        g_kivoLeftStickRotation = static_cast<float>(i % 7) * 0.1f;
        backend.frameClock.fetch_add(1);
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    game.join();
    iop.join();
    g_kivoPadBlocked = false;
    g_mouseRight = false;
    g_kivoLeftStickRotation = 0.0f;
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
