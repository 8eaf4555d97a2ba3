#include "launcher/games_database.h"

#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace {

using Row = std::pair<const char*, const char*>;

// Serials in the dashed form the start-up derives from the boot file name. A serial listed twice keeps
// its first title; "?" rows stand for discs whose serial is not known.
constexpr Row kRows[] = {
    {"SKVO-00001", "Kivo Sample Title (USA)"},
    {"SKVO-00002", "Kivo Sample Title II (USA)"},
    {"SKVO-00002", "Kivo Sample Title II (USA) (Rev 1)"},
    {"SKVO-50001", "Kivo Sample Title (Europe)"},
    {"SKVO-50002", "Kivo Beispieltitel (Germany)"},
    {"SKVO-50003", "Kivo Titre Exemple (France)"},
    {"SKVO-20001", "Kivo Sanpuru Taitoru (Japan)"},
    {"SKVO-20002", "Kivo Sample Title (Korea) (Beta)"},
    {"?", "Kivo Test Disc (USA) (Demo)"},
    {"?", "Kivo Test Disc (Europe) (Demo)"},
};

const std::unordered_map<std::string, std::string> gameDatabase = [] {
    std::unordered_map<std::string, std::string> table;
    for (const Row& row : kRows) table.emplace(row.first, row.second);  // emplace keeps the first row
    return table;
}();

}  // namespace

const char* getGameName(const std::string& serial) {
    const auto found = gameDatabase.find(serial);
    return found == gameDatabase.end() ? nullptr : found->second.c_str();
}
