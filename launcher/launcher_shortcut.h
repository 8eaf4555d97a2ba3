// The applications-menu entry for the program packaged as an AppImage.
#pragma once

#include <string>

namespace kivo::launcher {

// Writes "applications/<name>-port.desktop" (and the icon of KIVO_LAUNCHER_ICON) below the user's data
// folder. Values are escaped as the Desktop Entry Specification asks, so no title or path can add keys
// or change what Exec runs. False without APPIMAGE or HOME, or when the entry could not be written.
bool createShortcut(const std::string& title, const std::string& name);

// The parts, for the tests: the entry's file name for `name`, and the entry's text.
std::string shortcutFileName(const std::string& name);
std::string desktopEntryText(const std::string& title, const std::string& appImage, const std::string& icon);

}  // namespace kivo::launcher
