#include "launcher/launcher.h"

#include <cstring>

namespace {
struct GameEntry {
    const char* serial;
    const char* title;
};

// Serials are stored in the form the start-up derives from the boot file name.
constexpr GameEntry kGames[] = {
    {"SKVO-00001", "Kivo Sample Title"},
};
}  // namespace

const char* getGameName(const std::string& serial) {
    for (const GameEntry& entry : kGames) {
        if (serial == entry.serial) return entry.title;
    }
    return nullptr;
}
