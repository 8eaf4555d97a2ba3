// Start-up naming rules: the boot file name, the serial derived from it and the window title.
#pragma once

#include <string>

namespace kivo::startup {

// The file-name component of the boot path, as std::filesystem::path::filename gives it.
std::string bootFileName(const std::string& bootPath);
// First '_' becomes '-', the first '.' is removed, every character upper-cased: SLUS_999.99 -> SLUS-99999.
std::string serialFromFileName(const std::string& fileName);
// "Rekilt | " + (title + " | " when there is one) + the serial.
std::string windowTitle(const std::string& serial, const char* gameTitle);

}  // namespace kivo::startup
