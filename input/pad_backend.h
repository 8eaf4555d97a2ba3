// The console pad as the game reads it: a DualShock 2 in analog mode, made from the host's gamepad,
// keyboard, mouse buttons and the input script.
//
// Threads: readState runs on "GameThread" (the pad libraries), readInput there and on the thread that
// runs the IOP (the SIO2 pad path). Everything they read that the main thread writes is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Shared with the game overrides and the menu; each written by one thread, read by others (relaxed).
extern std::atomic<bool> g_kivoPadBlocked;           // the menu is open: a neutral pad
extern std::atomic<bool> g_kivoRightStickTaken;      // the overrides use the right stick themselves
extern std::atomic<float> g_kivoLeftStickRotation;   // radians applied to the left stick; 0 = none
extern std::atomic<float> g_kivoLeftStickX;          // left stick of the last read, before the rotation
extern std::atomic<float> g_kivoLeftStickY;
extern std::atomic<float> g_kivoRightStickX;         // gamepad right stick of the last read
extern std::atomic<float> g_kivoRightStickY;

namespace kivo::pad {
// Button word bits (active low in the word: a pressed button is a 0 bit).
enum Button : uint16_t {
    kSelect = 0x0001, kL3 = 0x0002, kR3 = 0x0004, kStart = 0x0008,
    kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080,
    kL2 = 0x0100, kR2 = 0x0200, kL1 = 0x0400, kR1 = 0x0800,
    kTriangle = 0x1000, kCircle = 0x2000, kCross = 0x4000, kSquare = 0x8000,
};
// A stick value in -1..1 as the console's byte: 0x80 the centre, 1 full left/up, 255 full right/down.
uint8_t stickByte(float value);
}  // namespace kivo::pad

class PSPadBackend {
public:
    // Port 0 only: the button word and the sticks in the order right X, right Y, left X, left Y.
    // Other ports answer false and write nothing.
    bool readInput(int port, uint16_t& buttons, uint8_t* sticks);
    // The 32-byte pad record (01 73, button word, four sticks, zeros): 1, or 0 without writing when
    // `data` is null or `size` is below 32. Ports other than 0 get the neutral record.
    int readState(int port, int slot, uint8_t* data, size_t size);

    // Frames the host loop has presented; the input script's clock. Only grows.
    std::atomic<uint64_t> frameClock{0};
};
