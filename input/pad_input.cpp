/*
 * Hands out named on/off bytes seeded from KIVO_ environment variables, and passes gamepad mapping
 * text from files to the host layer. A switch is made on its first request; later requests for the
 * same name get the same byte.
 */
#include "input/pad_input.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "host/host.h"
#include "runtime/ps2_env.h"

// The environment is read on the first request for a name: "trace_pad" starts from KIVO_TRACE_PAD.
// The mutex guards the map, not the bytes behind the returned pointers.
volatile uint8_t* kivoSwitchFlag(const char* name) {
    static std::mutex mutex;
    // Flags live in nodes that never move, so the pointers callers keep stay valid.
    static std::map<std::string, std::unique_ptr<volatile uint8_t>> flags;
    const std::string key = name ? name : "";
    std::lock_guard<std::mutex> lock(mutex);
    auto it = flags.find(key);
    if (it != flags.end()) return it->second.get();
    std::string variable = "KIVO_";
    // toupper is undefined for negative char values, hence the cast to unsigned char.
    for (char c : key) variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    auto flag = std::make_unique<volatile uint8_t>(kivo::env::flagOn(variable.c_str()) ? 1 : 0);
    volatile uint8_t* result = flag.get();
    flags.emplace(key, std::move(flag));
    return result;
}

namespace {
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

void kivoLoadGamepadMappings() {
    // SDL_GAMECONTROLLERCONFIG is read by the host layer itself; here come the mapping files.
    if (auto db = kivo::env::get("KIVO_GAMEPAD_DB"); db && !db->empty()) {
        const std::string text = readWholeFile(*db);
        if (!text.empty()) host::SetGamepadMappings(text);
    }
    const std::string local = readWholeFile("gamecontrollerdb.txt");
    if (!local.empty()) host::SetGamepadMappings(local);
}
