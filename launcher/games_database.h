// The table of disc serials and titles that names the window.
#pragma once

#include <string>

// The title of the game with this serial (dashed form, "SKVO-00001"), or null when it is not listed.
// Exact match: case and blanks count. The text lives until the process ends.
const char* getGameName(const std::string& serial);
