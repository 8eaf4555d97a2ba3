// The input script over a guest buffer: which buttons each frame gets, and the lines it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/input_script.h"

namespace {

// Parses script strings, steps them frame by frame over a zeroed guest buffer and compares the
// frames in which a button is pressed and the text written to the error stream. In these masks a
// set bit means pressed, the opposite of the pad's button word. Parsed entries remember when their
// condition was met, so each case parses its script afresh and asks for frames in rising order.
// The last test shares one set of entries between two threads.
constexpr uint16_t kStart = 0x0008, kCross = 0x4000, kCircle = 0x2000;

// Only the one button is compared, so a script may press others unnoticed: "120:start, 200:cross"
// is checked for Cross alone.
struct ScriptCase {
    const char* script;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // guest words set before frame `wordsFrom`
    uint64_t wordsFrom;
    uint64_t frames;                                   // frames evaluated: 0 .. frames-1
    uint16_t button;                                   // the button looked at
    std::set<uint64_t> pressed;                        // frames it is pressed
    std::string lines;                                 // error-stream text of parse and evaluation
};

// The end is excluded: range(120, 126) is the six frames 120 to 125, the length of a press without
// "+".
std::set<uint64_t> range(uint64_t from, uint64_t to) {
    std::set<uint64_t> s;
    for (uint64_t f = from; f < to; ++f) s.insert(f);
    return s;
}

// A frame counts when fewer than hold frames have passed since the last start. Adding period
// before subtracting keeps the unsigned value from wrapping. With period 60, phase 30 and hold 2,
// frame 0 gives 30 and is out, 30 gives 0 and 31 gives 1, both in, and 32 gives 2 and is out. The
// period must not be zero.
std::set<uint64_t> periodic(uint64_t period, uint64_t phase, uint64_t hold, uint64_t end) {
    std::set<uint64_t> s;
    for (uint64_t f = 0; f < end; ++f) {
        if ((f + period - phase % period) % period < hold) s.insert(f);
    }
    return s;
}

// memcpy allows any alignment, which the row with 0x1001 needs. The caller keeps offset + 4 within
// the buffer.
void put(std::vector<uint8_t>& ram, uint32_t offset, uint32_t value) { std::memcpy(ram.data() + offset, &value, 4); }

TEST(InputScript, TimingFormsConditionsAndMessages) {
    // Some results are easy to misread. "+0" still presses for one frame, and the frame after "~"
    // is excluded. An "@" after "+" has no effect, so "*60+2@30" starts at 0. A repeat behind a
    // condition counts from frame 0, not from the frame that met it: met at 30 with "*20+2", it
    // presses at 40, 60 and 80, not at 50, and writes no line.
    const ScriptCase cases[] = {
        {"120:start", {}, 0, 200, kStart, range(120, 126), ""},
        {"300+30:cross|circle", {}, 0, 400, kCircle, range(300, 330), ""},
        {"*60+2:cross", {}, 0, 200, kCross, {0, 1, 60, 61, 120, 121, 180, 181}, ""},
        {"*60@30+2~600:cross", {}, 0, 700, kCross, periodic(60, 30, 2, 600), ""},
        {"*60+2@30:cross", {}, 0, 200, kCross, {0, 1, 60, 61, 120, 121, 180, 181}, ""},
        {"*0:cross", {}, 0, 100, kCross, {}, ""},
        {"*:cross", {}, 0, 100, kCross, {}, ""},
        {"0x10:cross", {}, 0, 20, kCross, range(0, 6), ""},
        {"100+0:cross", {}, 0, 200, kCross, {100}, ""},
        {"10~12:cross", {}, 0, 50, kCross, {10, 11}, ""},
        {"100:jump", {}, 0, 200, kCross, {}, "[input] unknown button 'jump' in KIVO_INPUT_SCRIPT\n"},
        {"100:cross|jump", {}, 0, 200, kCross, range(100, 106), "[input] unknown button 'jump' in KIVO_INPUT_SCRIPT\n"},
        {"100:Cross", {}, 0, 200, kCross, {}, "[input] unknown button 'Cross' in KIVO_INPUT_SCRIPT\n"},
        {"100:cross||circle", {}, 0, 200, kCross, range(100, 106), "[input] unknown button '' in KIVO_INPUT_SCRIPT\n"},
        {"100", {}, 0, 200, kCross, {}, ""},
        {",,", {}, 0, 10, kCross, {}, ""},
        {"120:start, 200:cross", {}, 0, 300, kCross, range(200, 206), ""},
        {"200: cross", {}, 0, 300, kCross, {}, "[input] unknown button ' cross' in KIVO_INPUT_SCRIPT\n"},
        {"?0x1000=5:start", {{0x1000, 5}}, 40, 100, kStart, range(40, 46),
         "[input] '?0x1000=5:start' condition met at frame 40\n"},
        {"?0x1000=5@10+3:start", {{0x1000, 5}}, 40, 100, kStart, range(50, 53),
         "[input] '?0x1000=5@10+3:start' condition met at frame 40\n"},
        {"?0x1000=5*20+2:cross", {{0x1000, 5}}, 30, 100, kCross, {40, 41, 60, 61, 80, 81}, ""},
        {"?0x1000=5&0x1004=0x20:start", {{0x1000, 5}}, 10, 40, kStart, {}, ""},
        {"?0x1000=5&0x1004=0x20:start", {{0x1000, 5}, {0x1004, 0x20}}, 10, 40, kStart, range(10, 16),
         "[input] '?0x1000=5&0x1004=0x20:start' condition met at frame 10\n"},
        // Only the low 25 bits of an address count, as the kernel segments' mirrors of main memory.
        {"?0x80001000=7:start", {{0x1000, 7}}, 3, 20, kStart, range(3, 9),
         "[input] '?0x80001000=7:start' condition met at frame 3\n"},
        // An unaligned word is read too.
        {"?0x1001=0x12345678:start", {{0x1001, 0x12345678}}, 2, 10, kStart, range(2, 8),
         "[input] '?0x1001=0x12345678:start' condition met at frame 2\n"},
        {"?0x1FFFFFE=1:start", {}, 0, 20, kStart, {}, ""},
        {"?:start", {}, 5, 20, kStart, range(0, 6), "[input] '?:start' condition met at frame 0\n"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.script);
        // A fresh buffer per row keeps the words of one row from meeting the condition of the
        // next. Its 0x2000000 bytes are just what 25 address bits reach.
        std::vector<uint8_t> ram(0x2000000, 0);
        testing::internal::CaptureStderr();
        std::vector<ScriptedPress> entries = parseInputScript(std::string(c.script));
        std::set<uint64_t> pressed;
        for (uint64_t f = 0; f < c.frames; ++f) {
            if (f == c.wordsFrom) {
                // The words go in before the frame is evaluated, so the condition is met in frame
                // wordsFrom itself.
                for (const auto& [offset, value] : c.words) put(ram, offset, value);
            }
            if (scriptedButtonsOf(entries, f, ram.data()) & c.button) pressed.insert(f);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(pressed, c.pressed);
    }
}

TEST(InputScript, ConditionWaitsForGuestMemoryAndFiresOnce) {
    std::vector<ScriptedPress> entries = parseInputScript(std::string("?0x1000=5:start"));
    std::vector<uint8_t> ram(0x2000000, 0);
    put(ram, 0x1000, 5);
    // A call without memory must not use up the condition, which still has to fire in the next
    // one.
    EXPECT_EQ(scriptedButtonsOf(entries, 3, nullptr), 0) << "no guest memory yet";
    testing::internal::CaptureStderr();
    EXPECT_EQ(scriptedButtonsOf(entries, 4, ram.data()), kStart);
    put(ram, 0x1000, 0);
    // Met at frame 4, the press covers 4 to 9, so this is its last frame and 10 is the first one
    // out.
    EXPECT_EQ(scriptedButtonsOf(entries, 9, ram.data()), kStart) << "the window runs on after the word changes";
    EXPECT_EQ(scriptedButtonsOf(entries, 10, ram.data()), 0);
    put(ram, 0x1000, 5);
    // The word went away and came back, which does not arm the entry again.
    EXPECT_EQ(scriptedButtonsOf(entries, 20, ram.data()), 0) << "fires once per process";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[input] '?0x1000=5:start' condition met at frame 4\n");
}

TEST(InputScript, ButtonNames) {
    // The last three rows show that names match exactly: upper case, an empty name and a trailing
    // blank all give 0.
    const std::pair<const char*, uint16_t> names[] = {
        {"up", 0x0010}, {"down", 0x0040}, {"left", 0x0080}, {"right", 0x0020}, {"start", 0x0008},
        {"select", 0x0001}, {"l3", 0x0002}, {"r3", 0x0004}, {"cross", 0x4000}, {"circle", 0x2000},
        {"square", 0x8000}, {"triangle", 0x1000}, {"l1", 0x0400}, {"r1", 0x0800}, {"l2", 0x0100},
        {"r2", 0x0200}, {"L1", 0}, {"", 0}, {"start ", 0},
    };
    for (const auto& [name, mask] : names) EXPECT_EQ(buttonMask(name), mask) << name;
}

// The pad library on "GameThread" and the IOP's pad path both read the script; when they see the
// condition in the same frame, one of them records it and writes the line.
TEST(InputScript, TwoReadersOnOneConditionWriteOneLine) {
    // Whether the two calls overlap is a matter of timing, so one round proves little. Each round
    // needs new entries because a condition fires once.
    for (int round = 0; round < 20; ++round) {
        std::vector<ScriptedPress> entries = parseInputScript(std::string("?0x1000=5:start"));
        std::vector<uint8_t> ram(0x2000000, 0);
        put(ram, 0x1000, 5);
        testing::internal::CaptureStderr();
        // Each thread writes its own element and both are read after the joins, so no lock is
        // needed here.
        uint16_t seen[2] = {};
        std::thread a([&] { seen[0] = scriptedButtonsOf(entries, 7, ram.data()); });
        std::thread b([&] { seen[1] = scriptedButtonsOf(entries, 7, ram.data()); });
        a.join();
        b.join();
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines, "[input] '?0x1000=5:start' condition met at frame 7\n");
        // The thread that did not record the condition must still see the press, not get an empty
        // frame.
        EXPECT_EQ(seen[0], kStart);
        EXPECT_EQ(seen[1], kStart);
    }
}

}  // namespace
