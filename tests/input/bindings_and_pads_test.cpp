// Key bindings with their menu options, and the window tick's gamepad choice, cursor and mouse motion.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "input/key_bindings.h"
#include "input/pad_backend.h"
#include "menu/menu_registry.h"
#include "tests/input/input_window.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace input_test;

// Presses keys and virtual joystick buttons through the window and compares what the pad backend,
// the menu options and the window tick make of them. Button words are active low: 0xFFFF is
// nothing pressed, and a pressed button clears its bit. Bindings, menu registry, cursor wishes and
// focus are process-wide, so the tests that change them put them back. The mapping tests come in
// two halves: the parent starts this same binary with its own environment, the child loads the
// mappings and prints what it found, and the parent searches that output.
kivo_menu::Option* optionByKey(const std::string& key) {
    for (kivo_menu::Option& o : kivo_menu::detail::registry().options) {
        if (o.key == key) return &o;
    }
    return nullptr;
}

// The position in keyNames() is also the value an option's get() and set() work with, so "None" is
// 0 and "A" is 1. An unknown name gives -1, which matches no list entry. Wrapping one side in
// std::string compares the text; two char pointers would compare addresses.
int keyPosition(const char* name) {
    const auto& names = keyNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::string(names[i].name) == name) return static_cast<int>(i);
    }
    return -1;
}

class Bindings : public InputWindow {
protected:
    void SetUp() override {
        InputWindow::SetUp();
        // The skip in the base SetUp ends only that function, so without this check the options
        // would be registered even when there is no window.
        if (IsSkipped()) return;
        kivo_menu::detail::resetForTests();
        kivoRegisterKeyBindingOptions();
    }
    void TearDown() override {
        // The keys live in global bindings, not in the fixture. Restoring them here also covers a
        // test that an ASSERT ended halfway.
        for (KeyBinding& b : g_bindings) b.key = b.defaultKey;
        kivo_menu::detail::resetForTests();
        InputWindow::TearDown();
    }
    // Holds the keys for exactly one read and releases them before returning, so calls do not
    // influence each other. With Cross alone held the word is 0xFFFF without 0x4000, which is
    // 0xBFFF.
    uint16_t buttonsWith(const std::vector<int>& held) {
        keys(held, true);
        uint16_t word = 0;
        uint8_t sticks[4];
        backend.readInput(0, word, sticks);
        keys(held, false);
        return word;
    }
    PSPadBackend backend;
};

TEST(KeyNames, ListOrderAndCodes) {
    const auto& names = keyNames();
    // The spot checks below sit on the borders of the groups (1, 26, 27, 37, 47, 93), so an entry
    // added or dropped between them shifts at least one. Positions matter because the options use
    // them as values.
    ASSERT_EQ(names.size(), 94u);
    EXPECT_STREQ(names[0].name, "None");
    EXPECT_EQ(names[0].code, 0);
    EXPECT_STREQ(names[1].name, "A");
    EXPECT_EQ(names[26].code, 90);
    EXPECT_STREQ(names[27].name, "0");
    EXPECT_STREQ(names[37].name, "Keypad 0");
    EXPECT_EQ(names[37].code, 320);
    EXPECT_STREQ(names[47].name, "Space");
    EXPECT_STREQ(names[93].name, "F12");
    for (const KeyName& k : names) {
        // These keys must not be bindable; the next test relies on F2 being outside the list.
        for (int banned : {host::KEY_F2, host::KEY_F7, host::KEY_F8, host::KEY_F11}) EXPECT_NE(k.code, banned) << k.name;
    }
}

TEST_F(Bindings, CaptureSwapsSteppingDoesNotResetRestores) {
    kivo_menu::Option* cross = optionByKey("key_cross");
    kivo_menu::Option* circle = optionByKey("key_circle");
    kivo_menu::Option* triangle = optionByKey("key_triangle");
    kivo_menu::Option* reset = optionByKey("key_reset");
    // The pointers are dereferenced from here on, so a missing option has to end the test.
    ASSERT_TRUE(cross && circle && triangle && reset);
    EXPECT_EQ(cross->choices.size(), 94u);
    EXPECT_EQ(cross->page, kivo_menu::kKeyboardPage);
    EXPECT_EQ(cross->order, 108);
    ASSERT_NE(optionByKey("page_keyboard"), nullptr);
    EXPECT_EQ(optionByKey("page_keyboard")->order, 900);
    EXPECT_EQ(cross->get(), keyPosition("Space"));

    EXPECT_EQ(buttonsWith({kK}), 0xBFFF) << "K is one of Cross's extra keys";
    // Binding Triangle to K takes K away from Cross.
    triangle->onKey(host::KEY_K);
    // 0xEFFF clears only 0x1000, Triangle's bit. Cross's 0x4000 stays set, so K has moved and is
    // not shared.
    EXPECT_EQ(buttonsWith({kK}), 0xEFFF);
    EXPECT_EQ(buttonsWith({kI}), 0xFFFF) << "I went to the button that had K: none";
    triangle->set(keyPosition("I"));

    // "None" on Cross: Space no longer counts, the extra keys still do.
    cross->set(0);
    EXPECT_EQ(cross->get(), 0);
    EXPECT_EQ(buttonsWith({kSpace}), 0xFFFF);
    EXPECT_EQ(buttonsWith({kX}), 0xBFFF);
    cross->set(keyPosition("Space"));

    // Capturing E for Cross while Circle has it swaps the two.
    cross->onKey(host::KEY_E);
    // Both sides of the swap are checked: Cross gets E, and Space, which Cross gave up, lands on
    // Circle instead of being lost.
    EXPECT_EQ(g_bindings[static_cast<int>(Input::Cross)].key.load(), host::KEY_E);
    EXPECT_EQ(g_bindings[static_cast<int>(Input::Circle)].key.load(), host::KEY_SPACE);
    // A key outside the list changes nothing.
    cross->onKey(host::KEY_F2);
    EXPECT_EQ(g_bindings[static_cast<int>(Input::Cross)].key.load(), host::KEY_E);

    // Stepping puts both on one key; holding it presses both.
    reset->set(0);
    // Unlike onKey(), set() does not swap, so Circle keeps its default E while Cross takes it too.
    cross->set(keyPosition("E"));
    EXPECT_EQ(circle->get(), keyPosition("E"));
    // 0xFFFF without 0x4000 and 0x2000 is 0x9FFF, Cross and Circle together.
    EXPECT_EQ(buttonsWith({kE}), 0x9FFF);

    reset->set(0);
    // Checks the whole table, not just the buttons touched above, including the E that two
    // bindings shared a moment ago.
    for (const KeyBinding& b : g_bindings) EXPECT_EQ(b.key.load(), b.defaultKey) << b.settingsKey;
}

TEST_F(InputWindow, GamepadChoiceAndItsLines) {
    // An unmapped joystick alone is used, with the line that tells how to map it.
    testing::internal::CaptureStderr();
    // attachPad() runs two frames before it returns, so the choice is made and its line written by
    // then; the capture has to start before it.
    const int unmapped = attachPad(false, 0x1111, 0x2222, "Bare Stick");
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kivoActiveGamepad(), 0);
    const std::string guid = host::test::virtualGamepadGuid(unmapped);
    ASSERT_EQ(guid.size(), 32u);
    EXPECT_NE(lines.find("[pad] gamepad 0: Bare Stick NOT MAPPED: buttons will not work; add its line to a "
                         "gamecontrollerdb.txt next to the game or set KIVO_GAMEPAD_DB, GUID " + guid + "\n"),
              std::string::npos)
        << lines;

    // A mapped pad at a higher index wins over the unmapped one.
    testing::internal::CaptureStderr();
    attachPad(true, 0x3333, 0x4444, "Mapped Pad");
    lines = testing::internal::GetCapturedStderr();
    // This is the index in attach order, not the handle that attachPad() returns.
    EXPECT_EQ(kivoActiveGamepad(), 1);
    EXPECT_NE(lines.find("[pad] gamepad 1: Mapped Pad (mapped)\n"), std::string::npos) << lines;

    // Unplugging both: one line, and nothing more while none is there.
    testing::internal::CaptureStderr();
    for (int pad : pads) host::test::detachVirtualGamepad(pad);
    // The handles are gone already; leaving them in the list would make TearDown detach them a
    // second time.
    pads.clear();
    // Several frames give a repeated line the chance to show up.
    for (int i = 0; i < 4; ++i) frame();
    lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kivoActiveGamepad(), -1);
    EXPECT_NE(lines.find("[pad] no gamepad: keyboard and mouse\n"), std::string::npos) << lines;
    // First and last occurrence at the same place means the line was written once. Both would also
    // be equal if it were absent, which the check above rules out.
    EXPECT_EQ(lines.find("[pad] no gamepad"), lines.rfind("[pad] no gamepad")) << lines;
}

// The loader in a child, where KIVO_GAMEPAD_DB and SDL_GAMECONTROLLERCONFIG are its own.
TEST_F(InputWindow, MappingChildLoadsInOrder) {
    const char* db = std::getenv("KIVO_INPUT_TEST_DB");
    // Only the parent test sets this variable, so an ordinary run of all tests skips the child
    // half.
    if (!db) GTEST_SKIP() << "run by GamepadMappings.*";
    // Both sticks start unmapped, so a mapping can only come from the loader. The attach order
    // gives them indexes 0 and 1.
    const int first = attachPad(false, 0x1111, 0x2222, "First Stick");
    const int second = attachPad(false, 0x5555, 0x6666, "Second Stick");
    // The test writes the second stick's line before the loader reads the file.
    const std::string line = host::test::virtualGamepadGuid(second) +
                             ",Second Stick,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                             "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                             "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,"
                             "platform:Linux,\n";
    // "missing" is a marker, not a path, and writes nothing. The temporary stream closes at the
    // end of the statement, so the line is in the file before the loader opens it.
    if (std::string(db) != "missing") std::ofstream(db) << line;
    if (const char* cwd = std::getenv("KIVO_INPUT_TEST_CWD")) {
        // Must come before the loader runs, which looks for gamecontrollerdb.txt in the working
        // folder.
        ASSERT_EQ(::chdir(cwd), 0);
    }
    kivoLoadGamepadMappings();
    // The line SDL keeps for the built-in device names its source.
    const std::string builtIn = host::test::mappingForGuid("03000000c82d00000b31000014010000");
    // A mapping is the GUID's 32 digits, a comma, the name, a comma and the rest, so the name
    // starts at 33. For "Mine" the next comma is at 37, and 37 - 33 gives its 4 characters. A
    // shorter or empty mapping gives an empty name.
    const std::string name = builtIn.size() > 33 ? builtIn.substr(33, builtIn.find(',', 33) - 33) : "";
    std::printf("built-in name=%s\n", name.c_str());
    for (int i = 0; i < 3; ++i) frame();
    std::printf("chosen=%d first-guid=%s\n", kivoActiveGamepad(), host::test::virtualGamepadGuid(first).c_str());
    if (kivoActiveGamepad() >= 0) {
        // Turns the chosen index back into the handle the test hook wants.
        host::test::setVirtualGamepadButton(kivoActiveGamepad() == 1 ? second : first, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, true);
        frame();
        PSPadBackend backend;
        uint16_t word = 0;
        uint8_t sticks[4];
        backend.readInput(0, word, sticks);
        std::printf("word=%04x\n", word);
    }
    std::fflush(stdout);
}

TEST(GamepadMappings, UserSourcesComeAfterTheBuiltInLine) {
    if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
    // The process id keeps runs at the same time apart; a folder left by an earlier process with
    // the same id is removed first.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivo_input_mappings_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "pads.txt").string();
    // Both variables name one file: the child writes it through the first and the loader reads it
    // through the second.
    const auto run = child_process::runThisTestBinary("InputWindow.MappingChildLoadsInOrder",
                                                      {"KIVO_INPUT_TEST_DB=" + db, "KIVO_GAMEPAD_DB=" + db});
    EXPECT_NE(run.output.find("[pad] loaded gamepad mappings from " + db + "\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[pad] gamepad 1: Second Stick (mapped)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("chosen=1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("word=bfff"), std::string::npos) << "the mapped stick's Cross" << run.output;

    const auto missing = child_process::runThisTestBinary(
        "InputWindow.MappingChildLoadsInOrder", {"KIVO_INPUT_TEST_DB=missing", "KIVO_GAMEPAD_DB=" + db + ".none"});
    EXPECT_NE(missing.output.find("[pad] cannot read KIVO_GAMEPAD_DB " + db + ".none\n"), std::string::npos)
        << missing.output;
    // With no mapping loaded for either stick, the choice falls back to the first one.
    EXPECT_NE(missing.output.find("chosen=0"), std::string::npos) << missing.output;

    // SDL_GAMECONTROLLERCONFIG comes after the built-in line: its line for the built-in device's GUID is
    // the one in force.
    const auto env = child_process::runThisTestBinary(
        "InputWindow.MappingChildLoadsInOrder",
        {"KIVO_INPUT_TEST_DB=missing", "KIVO_GAMEPAD_DB=",
         "SDL_GAMECONTROLLERCONFIG=03000000c82d00000b31000014010000,Mine,a:b1,b:b0,platform:Linux,"});
    EXPECT_NE(env.output.find("[pad] loaded gamepad mappings from SDL_GAMECONTROLLERCONFIG\n"), std::string::npos)
        << env.output;
    EXPECT_NE(env.output.find("built-in name=Mine\n"), std::string::npos) << env.output;
    // The earlier run without a user line for this GUID serves as the baseline that "Mine"
    // replaced.
    EXPECT_NE(missing.output.find("built-in name=8BitDo Ultimate 2 Wireless Controller\n"), std::string::npos)
        << missing.output;

    // A gamecontrollerdb.txt in the working folder comes after both and wins.
    std::ofstream(dir / "gamecontrollerdb.txt") << "03000000c82d00000b31000014010000,From File,a:b0,platform:Linux,\n";
    // The environment line stays set here, so both sources compete for the same GUID and the name
    // shows which was applied last.
    const auto file = child_process::runThisTestBinary(
        "InputWindow.MappingChildLoadsInOrder",
        {"KIVO_INPUT_TEST_DB=missing", "KIVO_GAMEPAD_DB=", "KIVO_INPUT_TEST_CWD=" + dir.string(),
         "SDL_GAMECONTROLLERCONFIG=03000000c82d00000b31000014010000,Mine,a:b1,b:b0,platform:Linux,"});
    EXPECT_NE(file.output.find("[pad] loaded gamepad mappings from gamecontrollerdb.txt\n"), std::string::npos)
        << file.output;
    EXPECT_NE(file.output.find("built-in name=From File\n"), std::string::npos) << file.output;
    std::filesystem::remove_all(dir);
}

TEST_F(InputWindow, CursorFollowsMenuFocusAndMotionWish) {
    // Rows run in order, each starting from the cursor the row before left. The expected rule is
    // that the cursor is shown exactly while the menu is open, and captured only with the menu
    // closed, the window focused and motion wanted. Hidden and captured are separate: without
    // focus it is neither shown nor captured.
    struct Step {
        const char* name;
        bool menuOpen;
        int focus;
        bool motionWanted;
        bool shown;
        bool captured;
    };
    // The tick remembers what it did to the cursor across windows; an open menu starts it from shown.
    const Step steps[] = {
        {"menu open first", true, 1, false, true, false},
        {"over the game", false, 1, false, false, false},
        {"camera wants motion", false, 1, true, false, true},
        {"focus lost: released, still hidden", false, 0, true, false, false},
        {"focus back: captured again", false, 1, true, false, true},
        {"menu open: shown and free", true, 1, true, true, false},
        {"menu closed again", false, 1, true, false, true},
        {"motion no longer wanted", false, 1, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        g_kivoPadBlocked = s.menuOpen;
        host::test::overrideFocus(s.focus);
        g_kivoMouseMotionWanted = s.motionWanted;
        frame();
        EXPECT_EQ(host::test::cursorShown(), s.shown);
        EXPECT_EQ(host::test::cursorCaptured(), s.captured);
        // Motion outside a capture must not pile up, or the camera would jump when the next
        // capture starts.
        if (!s.captured) {
            EXPECT_EQ(g_kivoMouseDeltaX.load(), 0.0f);
            EXPECT_EQ(g_kivoMouseDeltaY.load(), 0.0f);
        }
    }
    // While captured, motion of several frames adds up until the camera takes it.
    g_kivoMouseMotionWanted = true;
    frame();
    ASSERT_TRUE(host::test::cursorCaptured());
    // Drops whatever motion the capture itself may have left, so that only the injected steps are
    // counted.
    g_kivoMouseDeltaX.exchange(0.0f);
    g_kivoMouseDeltaY.exchange(0.0f);
    ASSERT_TRUE(host::test::injectMouseMotion(5, -2));
    frame();
    ASSERT_TRUE(host::test::injectMouseMotion(3, 1));
    frame();
    // A frame without motion must neither clear the sum nor add the last step again.
    frame();
    // 5 + 3 is 8 and -2 + 1 is -1. The exchange takes the sum and leaves zero, as a reader that
    // consumes motion does.
    EXPECT_FLOAT_EQ(g_kivoMouseDeltaX.exchange(0.0f), 8.0f);
    EXPECT_FLOAT_EQ(g_kivoMouseDeltaY.exchange(0.0f), -1.0f);
    g_kivoMouseMotionWanted = false;
    host::test::overrideFocus(-1);
    g_kivoPadBlocked = false;
    // The tick acts on the flags only when it runs, so one more frame applies the restored values
    // to the cursor.
    frame();
}

}  // namespace
