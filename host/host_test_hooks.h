// Hooks for the host layer's own tests: they feed the event queue the way the window system does, so
// a test drives the same path as a real key press without a keyboard.
#pragma once

namespace host::test {

// Queues a key event for the open window; it takes effect at the next poll. `usbUsage` is the key's
// USB HID usage id on the keyboard page (4 = A, 40 = Enter, ...), the numbering SDL's scancodes use.
// False without a window or for an id out of range.
bool injectKey(int usbUsage, bool down, bool repeat = false);

}  // namespace host::test
