// Hooks for the host layer's own tests: they feed the event queue the way the window system does, so
// a test drives the same path as a real key press without a keyboard.
#pragma once

#include <cstdint>
#include <string>

namespace host::test {

// Queues a key event for the open window; it takes effect at the next poll. `usbUsage` is the key's
// USB HID usage id on the keyboard page (4 = A, 40 = Enter, ...), the numbering SDL's scancodes use.
// False without a window or for an id out of range.
bool injectKey(int usbUsage, bool down, bool repeat = false);

// Virtual joysticks (SDL's), which take a gamepad slot like a plugged-in device once the next poll has
// seen them. `mapped` gives one a standard controller mapping; an unmapped one has a GUID made from
// `vendor` and `product` that a mapping line can name. Returns a handle, or -1.
int attachVirtualGamepad(bool mapped, uint16_t vendor, uint16_t product, const char* name);
// Buttons by raylib number (L2 and R2 pull the triggers); axes by raylib number, -1..1.
bool setVirtualGamepadButton(int handle, int button, bool down);
bool setVirtualGamepadAxis(int handle, int axis, float value);
bool detachVirtualGamepad(int handle);
// The GUID a virtual joystick reports, for writing its mapping line.
std::string virtualGamepadGuid(int handle);
// The mapping line SDL holds for a GUID now; empty when it has none.
std::string mappingForGuid(const std::string& guid);

// Queues the event a window system sends when it uncovers the window (takes effect at the next poll).
bool injectExposed();

// Window focus as IsWindowFocused reports it: -1 follows the window system, 0 unfocused, 1 focused.
void overrideFocus(int focus);
// The cursor as SDL has it: shown, and captured for relative motion.
bool cursorShown();
bool cursorCaptured();
// Adds relative motion to the poll under way, as a mouse would (takes effect at the next poll).
bool injectMouseMotion(int dx, int dy);

}  // namespace host::test
