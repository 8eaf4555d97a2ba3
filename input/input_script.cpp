/*
 * Turns a comma-separated text of timed button presses into entries, then answers which pad
 * buttons those entries hold down at a given frame. Parsing happens once, on the first call that
 * asks for a frame. Later calls walk the same list and OR together the masks of the active
 * entries. The list stays constant after that except for the `firedAt` latch of one-shot
 * conditional entries, which several pad readers may set, hence the atomics. Guest memory is only
 * read, and a null pointer for it means that no condition holds.
 */
#include "input/input_script.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "input/pad_window.h"

namespace {

struct NamedButton {
    const char* name;
    uint16_t mask;
};

constexpr NamedButton kButtons[] = {
    {"up", 0x0010},     {"down", 0x0040},   {"left", 0x0080},   {"right", 0x0020},
    {"start", 0x0008},  {"select", 0x0001}, {"l3", 0x0002},     {"r3", 0x0004},
    {"cross", 0x4000},  {"circle", 0x2000}, {"square", 0x8000}, {"triangle", 0x1000},
    {"l1", 0x0400},     {"r1", 0x0800},     {"l2", 0x0100},     {"r2", 0x0200},
};

// The C library's unsigned conversion: leading blanks skipped, stops at the first foreign character,
// no digits reads 0. `end` (when given) receives the position after the number.
uint64_t readNumber(const std::string& text, size_t from, int base, size_t* end = nullptr) {
    // Reached when a marker is the last character, as in "60+", where `from` equals the size. The
    // number then reads 0 and the position stays at the end of the text.
    if (from >= text.size()) {
        if (end) *end = text.size();
        return 0;
    }
    const char* begin = text.c_str() + from;
    char* stop = nullptr;
    const unsigned long long value = std::strtoull(begin, &stop, base);
    if (end) *end = from + static_cast<size_t>(stop - begin);
    return value;
}

// A missing marker and a marker with no digits both give 0, so callers that must tell them apart
// look for the marker first.
uint64_t numberAfter(const std::string& text, char marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? 0 : readNumber(text, at + 1, 10);
}

// One guest word, byte by byte with relaxed atomic loads: the game thread writes guest memory while
// the pad readers look at it, and the address need not be aligned.
uint32_t guestWord(const uint8_t* ram, uint32_t offset) {
    // The lowest address supplies the lowest bits: bytes 78 56 34 12 give 0x12345678 on any host.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(__atomic_load_n(ram + offset + i, __ATOMIC_RELAXED)) << (8 * i);
    }
    return value;
}

bool conditionHolds(const ScriptedPress& entry, const uint8_t* ram) {
    if (ram == nullptr) return false;
    for (const auto& [address, value] : entry.conditions) {
        // Keeps the low 25 bits, so 0x20100000 and 0x00100000 name the same word. The last offset
        // with four bytes left inside that range is 0x1FFFFFC; beyond it the condition counts as
        // not met.
        const uint32_t offset = address & 0x1FFFFFFu;
        if (offset > 0x1FFFFFCu) return false;
        if (guestWord(ram, offset) != value) return false;
    }
    return true;
}

}  // namespace

// Written out because std::atomic cannot be copied, while a vector of entries needs copying. A new
// field must be added here and in the assignment operator, or copies silently fall back to its
// default.
ScriptedPress::ScriptedPress(const ScriptedPress& other)
    : repeat(other.repeat),
      conditional(other.conditional),
      conditions(other.conditions),
      entryText(other.entryText),
      firedAt(other.firedAt.load(std::memory_order_relaxed)),
      every(other.every),
      at(other.at),
      offset(other.offset),
      hold(other.hold),
      until(other.until),
      buttons(other.buttons) {}

ScriptedPress& ScriptedPress::operator=(const ScriptedPress& other) {
    if (this == &other) return *this;
    repeat = other.repeat;
    conditional = other.conditional;
    conditions = other.conditions;
    entryText = other.entryText;
    firedAt.store(other.firedAt.load(std::memory_order_relaxed), std::memory_order_relaxed);
    every = other.every;
    at = other.at;
    offset = other.offset;
    hold = other.hold;
    until = other.until;
    buttons = other.buttons;
    return *this;
}

uint16_t buttonMask(const std::string& name) {
    for (const NamedButton& b : kButtons) {
        if (name == b.name) return b.mask;
    }
    return 0;
}

std::vector<ScriptedPress> parseInputScript(const std::string& script) {
    std::vector<ScriptedPress> entries;
    size_t start = 0;
    // One entry per pass, and empty entries or those without a colon are skipped without a
    // message. `start` may equal the size after a trailing comma; that yields one empty entry and
    // ends the loop.
    while (start <= script.size()) {
        size_t comma = script.find(',', start);
        if (comma == std::string::npos) comma = script.size();
        const std::string entry = script.substr(start, comma - start);
        start = comma + 1;
        const size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string::npos) {
            if (comma >= script.size()) break;
            continue;
        }
        std::string timing = entry.substr(0, colon);
        const std::string buttons = entry.substr(colon + 1);
        ScriptedPress press;

        // Conditional form, for example "?0x100=5&0x200=7@30+10:cross": both words must match,
        // then cross goes down 30 frames later for 10 frames. Base 0 lets addresses and values be
        // decimal, 0x hexadecimal or, with a leading 0, octal.
        if (!timing.empty() && timing[0] == '?') {
            press.conditional = true;
            press.entryText = entry;
            size_t at = 1;
            for (;;) {
                const uint32_t address = static_cast<uint32_t>(readNumber(timing, at, 0, &at));
                if (at < timing.size() && timing[at] == '=') ++at;
                const uint32_t value = static_cast<uint32_t>(readNumber(timing, at, 0, &at));
                press.conditions.emplace_back(address, value);
                // Each further pass has consumed an '&', so the loop ends even when the numbers
                // are missing.
                if (at < timing.size() && timing[at] == '&') {
                    ++at;
                    continue;
                }
                break;
            }
            const std::string rest = timing.substr(std::min(at, timing.size()));
            if (rest.find('@') != std::string::npos) press.offset = numberAfter(rest, '@');
            if (rest.find('*') != std::string::npos) {
                // A '*' after the conditions selects the recurring mode. Zero is raised to 1
                // because `every` == 0 means one-shot and because it later serves as a divisor.
                press.every = numberAfter(rest, '*');
                if (press.every == 0) press.every = 1;
            }
            // The conditions are cut off so that the shared code below finds just the remaining
            // markers. The "0" in front makes the start frame read as 0.
            timing = "0" + rest;
        } else if (!timing.empty() && timing[0] == '*') {
            press.repeat = true;
            timing.erase(0, 1);
        }

        press.at = readNumber(timing, 0, 10);
        const size_t plus = timing.find('+');
        if (press.repeat) {
            const size_t phase = timing.find('@');
            // The phase counts only when it stands before the '+': "*60@10+5" gives period 60,
            // offset 10, hold 5.
            if (phase != std::string::npos && (plus == std::string::npos || phase < plus)) {
                press.offset = readNumber(timing, phase + 1, 10);
            }
        }
        if (plus != std::string::npos) {
            // Without a '+' the default hold of 6 frames stays; an explicit "+0" becomes one
            // frame.
            press.hold = readNumber(timing, plus + 1, 10);
            if (press.hold == 0) press.hold = 1;
        }
        if (timing.find('~') != std::string::npos) press.until = numberAfter(timing, '~');

        size_t part = 0;
        // Runs at least once, so an empty button list is reported as an unknown button ''. Known
        // names in the same list still count when another is not known.
        while (part <= buttons.size()) {
            size_t bar = buttons.find('|', part);
            if (bar == std::string::npos) bar = buttons.size();
            const std::string name = buttons.substr(part, bar - part);
            if (const uint16_t mask = buttonMask(name)) {
                press.buttons |= mask;
            } else {
                std::cerr << "[input] unknown button '" << name << "' in KIVO_INPUT_SCRIPT" << std::endl;
            }
            part = bar + 1;
        }

        // A repeating entry with period 0 must not get through, since the period is a divisor in
        // `scriptedButtonsOf`.
        if (press.buttons != 0 && !(press.repeat && press.at == 0)) entries.push_back(press);
        if (comma >= script.size()) break;
    }
    return entries;
}

std::vector<ScriptedPress> parseInputScript() {
    const char* script = std::getenv("KIVO_INPUT_SCRIPT");
    return parseInputScript(script ? std::string(script) : std::string());
}

uint16_t scriptedButtonsOf(std::vector<ScriptedPress>& entries, uint64_t f, const uint8_t* ram) {
    uint16_t mask = 0;
    for (ScriptedPress& e : entries) {
        bool active = false;
        if (e.conditional) {
            if (e.every != 0) {
                // The recurring mode tests memory on each call and leaves `firedAt` alone, so
                // releasing the condition ends the press at once.
                active = conditionHolds(e, ram) && f % e.every < e.hold;
            } else {
                uint64_t fired = e.firedAt.load(std::memory_order_acquire);
                if (fired == 0 && conditionHolds(e, ram)) {
                    // Two pad readers may see the condition in the same frame; one of them wins and
                    // writes the line.
                    uint64_t expected = 0;
                    if (e.firedAt.compare_exchange_strong(expected, f + 1, std::memory_order_acq_rel)) {
                        std::cerr << "[input] '" << e.entryText << "' condition met at frame " << f << std::endl;
                        fired = f + 1;
                    } else {
                        // A failed exchange has loaded the winner's value into `expected`, so both
                        // readers time the press from the same frame.
                        fired = expected;
                    }
                }
                // Both sides carry the +1 of `firedAt`. Met at frame 99 with offset 30 and hold 6,
                // `fired` is 100 and the press covers frames 129 to 134.
                if (fired != 0) active = f + 1 >= fired + e.offset && f + 1 < fired + e.offset + e.hold;
            }
        } else if (e.repeat) {
            const uint64_t period = e.at;
            // Adding the period before subtracting keeps the unsigned value from wrapping at early
            // frames. With period 60, offset 10 and hold 5, frame 0 gives 50 (up), while frames 10
            // and 70 give 0 (down).
            active = (e.until == 0 || f < e.until) && (f + period - e.offset % period) % period < e.hold;
        } else {
            active = e.at <= f && f < e.at + e.hold && (e.until == 0 || f < e.until);
        }
        if (active) mask |= e.buttons;
    }
    return mask;
}

uint16_t scriptedButtons(uint64_t frame) {
    // The entries must outlive the call because they hold the `firedAt` latches; parsing again
    // would let one-shot conditions fire a second time.
    static std::vector<ScriptedPress> entries = parseInputScript();
    return scriptedButtonsOf(entries, frame, g_padGuestRam.load(std::memory_order_acquire));
}
