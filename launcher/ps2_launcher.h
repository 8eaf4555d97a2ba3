// The launcher step that runs before the runtime exists.
#pragma once

#include <string>

// 0: no launcher descriptor exists (nothing done); 1: the disc is prepared, bootPath holds the boot
// executable and KIVO_CD_IMAGE is set; 2: an error was shown and the program must stop.
int kivoLauncherPrepare(int argc, char** argv, std::string& bootPath);
