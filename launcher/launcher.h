// The launcher step that runs before the runtime, and the games database that names the window.
#pragma once

#include <string>

// 0: no launcher descriptor exists (nothing done); 1: the disc is prepared, bootPath holds the boot
// executable and KIVO_CD_IMAGE is set; 2: an error was shown and the program must stop.
int kivoLauncherPrepare(int argc, char** argv, std::string& bootPath);

// The title of the game with this serial, or null when the serial is not listed.
const char* getGameName(const std::string& serial);
