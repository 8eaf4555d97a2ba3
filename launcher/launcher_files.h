// The launcher's two text files: its descriptor (an INI file named after the launcher in its home) and
// the settings file "config/mods.ini" it shares with the options menu, with the text helpers they use.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kivo::launcher {

struct Ini {
    std::vector<std::string> lines;                          // every line as read, without its line feed
    std::map<std::string, std::string> values;               // top-level keys, lower-cased and trimmed
    std::vector<std::pair<std::string, std::string>> env;    // the [env] section, in file order
};

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string trim(const std::string& text);
// Every byte through tolower in the C locale.
std::string lower(std::string text);

// An unreadable file gives an empty Ini.
Ini readIni(const std::filesystem::path& file);
// Sets a top-level key (given in lower case) in `ini` and saves the descriptor. The file is replaced
// whole through a temporary file, so a failed save keeps the old descriptor; `ini` keeps the new value.
void writeKey(const std::filesystem::path& file, Ini& ini, const std::string& key, const std::string& value);

// "config/mods.ini" below the working directory: the first entry's value, or empty.
std::string readSetting(const std::string& key);
// Sets every entry of the key (appends one when none), saved through a temporary file.
void writeSetting(const std::string& key, const std::string& value);

// The value of a top-level key, or empty.
std::string iniValue(const Ini& ini, const std::string& key);

}  // namespace kivo::launcher
