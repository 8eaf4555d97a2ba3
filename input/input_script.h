// Scripted pad presses from KIVO_INPUT_SCRIPT: at fixed presented frames, periodically, or once a word
// of guest memory holds a value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ScriptedPress {
    bool repeat = false;
    bool conditional = false;
    std::vector<std::pair<uint32_t, uint32_t>> conditions;  // (address, value), all must hold
    std::string entryText;
    // 0 = not met yet, else the first frame it held + 1. The pad readers of two threads race to set it.
    std::atomic<uint64_t> firedAt{0};
    uint64_t every = 0;
    uint64_t at = 0;
    uint64_t offset = 0;
    uint64_t hold = 6;
    uint64_t until = 0;
    uint16_t buttons = 0;

    ScriptedPress() = default;
    ScriptedPress(const ScriptedPress& other);
    ScriptedPress& operator=(const ScriptedPress& other);
};

// The mask of one lower-case button name; 0 for a name that is not known.
uint16_t buttonMask(const std::string& name);
// The entries of a script text; unknown button names are reported on the error stream.
std::vector<ScriptedPress> parseInputScript(const std::string& text);
// The entries of KIVO_INPUT_SCRIPT.
std::vector<ScriptedPress> parseInputScript();
// The buttons `entries` press at `frame`, with conditions read from `ram` (guest main memory or null).
uint16_t scriptedButtonsOf(std::vector<ScriptedPress>& entries, uint64_t frame, const uint8_t* ram);
// The buttons KIVO_INPUT_SCRIPT presses at `frame`; the script is parsed on the first call.
uint16_t scriptedButtons(uint64_t frame);
