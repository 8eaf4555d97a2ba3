/*
 * Stateless string helpers that cut a boot path to its file name, turn that name into a serial and
 * build the window title from it.
 */
#include "runtime/ps2_startup.h"

#include <cctype>
#include <filesystem>

namespace kivo::startup {

std::string bootFileName(const std::string& bootPath) {
    return std::filesystem::path(bootPath).filename().string();
}

std::string serialFromFileName(const std::string& fileName) {
    std::string serial = fileName;
    // A name without '_' or '.' skips these edits and is only upper-cased.
    if (const auto underscore = serial.find('_'); underscore != std::string::npos) serial[underscore] = '-';
    if (const auto dot = serial.find('.'); dot != std::string::npos) serial.erase(dot, 1);
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF.
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return serial;
}

std::string windowTitle(const std::string& serial, const char* gameTitle) {
    std::string title = "Rekilt | ";
    // Only a null title is left out; an empty one still adds its separator.
    if (gameTitle) {
        title += gameTitle;
        title += " | ";
    }
    return title + serial;
}

}  // namespace kivo::startup
