#include "launcher/launcher_files.h"

#include <cctype>
#include <fstream>
#include <system_error>

#include "runtime/ps2_atomic_file.h"

namespace kivo::launcher {

namespace {

const char* const kSettingsFile = "config/mods.ini";

std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Failures are silent: the launcher goes on with what it holds in memory.
void saveLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    std::string error;
    kivo::files::saveFileAtomically(file, text, error);
}

bool settingKey(const std::string& line, std::string& key) {
    const std::string trimmed = trim(line);
    const auto equals = trimmed.find('=');
    if (trimmed.empty() || equals == std::string::npos) return false;
    key = trim(trimmed.substr(0, equals));
    return true;
}

}  // namespace

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Ini readIni(const std::filesystem::path& file) {
    Ini ini;
    ini.lines = readLines(file);
    std::string section;
    for (const std::string& raw : ini.lines) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower(line.substr(1, line.size() - 2));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        if (section.empty()) {
            ini.values[lower(key)] = value;
        } else if (section == "env") {
            ini.env.emplace_back(key, value);
        }
    }
    return ini;
}

void writeKey(const std::filesystem::path& file, Ini& ini, const std::string& key, const std::string& value) {
    bool replaced = false;
    for (std::string& raw : ini.lines) {
        const std::string line = lower(trim(raw));
        if (line.empty()) continue;
        if (line[0] == '[') break;
        const auto equals = line.find('=');
        if (equals != std::string::npos && trim(line.substr(0, equals)) == key) {
            raw = key + "=" + value;
            replaced = true;
            break;
        }
    }
    if (!replaced) ini.lines.insert(ini.lines.begin(), key + "=" + value);
    ini.values[key] = value;
    saveLines(file, ini.lines);
}

std::string readSetting(const std::string& key) {
    std::ifstream in(kSettingsFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string found;
        if (settingKey(line, found) && found == key) {
            const std::string trimmed = trim(line);
            return trim(trimmed.substr(trimmed.find('=') + 1));
        }
    }
    return {};
}

void writeSetting(const std::string& key, const std::string& value) {
    std::vector<std::string> lines = readLines(kSettingsFile);
    bool matched = false;
    for (std::string& line : lines) {
        std::string found;
        if (settingKey(line, found) && found == key) {
            line = key + "=" + value;
            matched = true;
        }
    }
    if (!matched) lines.push_back(key + "=" + value);
    std::error_code ec;
    std::filesystem::create_directories("config", ec);
    saveLines(kSettingsFile, lines);
}

std::string iniValue(const Ini& ini, const std::string& key) {
    const auto found = ini.values.find(key);
    return found == ini.values.end() ? std::string() : found->second;
}

}  // namespace kivo::launcher
