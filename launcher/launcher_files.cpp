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

namespace {

// One descriptor line as reading sees it: a section header, an entry, or nothing. Reading and writing
// both go through here, so a key is written where it is read and a header is a header for both.
struct IniLine {
    enum Kind { kNothing, kHeader, kEntry } kind = kNothing;
    std::string section;  // a header's section, lower-cased
    std::string key;      // an entry's key, trimmed, case as written
    std::string value;    // an entry's value, trimmed
};

IniLine classify(const std::string& raw) {
    IniLine out;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return out;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        out.kind = IniLine::kHeader;
        out.section = lower(line.substr(1, line.size() - 2));
        return out;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) return out;
    out.kind = IniLine::kEntry;
    out.key = trim(line.substr(0, equals));
    out.value = trim(line.substr(equals + 1));
    return out;
}

}  // namespace

Ini readIni(const std::filesystem::path& file) {
    Ini ini;
    ini.lines = readLines(file);
    std::string section;
    for (const std::string& raw : ini.lines) {
        const IniLine line = classify(raw);
        if (line.kind == IniLine::kHeader) {
            section = line.section;
        } else if (line.kind == IniLine::kEntry && section.empty()) {
            ini.values[lower(line.key)] = line.value;
        } else if (line.kind == IniLine::kEntry && section == "env") {
            ini.env.emplace_back(line.key, line.value);
        }
    }
    return ini;
}

// Reading keeps the last top-level line of a key (top level again after a "[]" header), so that is the
// line replaced: replacing an earlier one would leave the next start reading the old value.
void writeKey(const std::filesystem::path& file, Ini& ini, const std::string& key, const std::string& value) {
    std::string section;
    size_t used = ini.lines.size();
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const IniLine line = classify(ini.lines[i]);
        if (line.kind == IniLine::kHeader) {
            section = line.section;
        } else if (line.kind == IniLine::kEntry && section.empty() && lower(line.key) == key) {
            used = i;
        }
    }
    if (used < ini.lines.size()) {
        ini.lines[used] = key + "=" + value;
    } else {
        ini.lines.insert(ini.lines.begin(), key + "=" + value);  // above every header
    }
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
