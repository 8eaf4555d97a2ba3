// The options registry and its settings file: what registration takes from the file, what a save
// writes back byte for byte, and that a failed or interrupted save never leaves a short file.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "menu/kivo_menu.h"
#include "menu/kivo_switch.h"
#include "menu/menu_registry.h"
#include "tests/testkit/child_process.h"

namespace {

namespace fs = std::filesystem;

// Registers options against a settings file in a temporary folder, changes their values, saves,
// and compares the whole file with the expected text. The fixture points KIVO_MOD_SETTINGS at that
// file and resets the shared registry around each test; registration then takes saved values in,
// and saveNow writes the current ones out. Saves that fail or are killed run under a read-only
// folder, a file size limit in a child process, or a forked child ended by SIGKILL.
constexpr const char* kHeader = "# Saved by the in-game options menu (F2 / L3).\n";

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Value {
    int v = 0;
};

// The option keeps a bare pointer to the Value, which must therefore outlive any get or set call
// made through the registry. Key and label are the same text, so the lines that change() prints
// can be matched by key.
kivo_menu::Option choiceOption(const std::string& key, std::vector<std::string> choices, Value* value, int order = 10) {
    kivo_menu::Option o;
    o.key = key;
    o.label = key;
    o.choices = std::move(choices);
    o.get = [value] { return value->v; };
    o.set = [value](int v) { value->v = v; };
    o.order = order;
    return o;
}

// saveSettingsLocked leaves the locking to its caller, so the registry mutex is taken here.
// Calling this with the mutex already held would deadlock.
void saveNow() {
    auto& r = kivo_menu::detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    kivo_menu::detail::saveSettingsLocked();
}

class Settings : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kivo_menu_settings_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "mods.ini";
        ::setenv("KIVO_MOD_SETTINGS", file.c_str(), 1);
        kivo_menu::detail::resetForTests();
    }
    void TearDown() override {
        kivo_menu::detail::resetForTests();
        ::unsetenv("KIVO_MOD_SETTINGS");
        std::error_code ec;
        // A test that stops while the folder is read-only would otherwise leave it impossible to
        // empty. The error_code overloads keep a failure here from throwing out of TearDown.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    fs::path file;
};

TEST_F(Settings, FileCasesReadAndWrittenBack) {
    struct Case {
        const char* name;
        std::string before;
        int appliedValue;  // what registration leaves in the "mode" option (choices A, B, C; default 0)
        std::string after;
    };
    // Saved lines are sorted by key, and entries that belong to no option are kept. In "mode = B"
    // the key is "mode " with its space, so it does not match the option: mode stays at A and the
    // odd line is written back after it. In "other=x=y" the first equals sign splits, and "=empty
    // key" has an empty key, which sorts first.
    const Case cases[] = {
        {"no file", "", 0, std::string(kHeader) + "mode=A\n"},
        {"a saved choice", "mode=C\n", 2, std::string(kHeader) + "mode=C\n"},
        {"spaces belong to key and value", "mode = B\n", 0, std::string(kHeader) + "mode=A\nmode = B\n"},
        {"two equals signs", "other=x=y\n=empty key\n", 0, std::string(kHeader) + "=empty key\nmode=A\nother=x=y\n"},
        {"comments dropped even with =", "# mode=C\nmode=B\n#x\n", 1, std::string(kHeader) + "mode=B\n"},
        {"duplicates: the last wins", "mode=C\nmode=B\n", 1, std::string(kHeader) + "mode=B\n"},
        {"no final line feed", "zeta=1\nmode=C", 2, std::string(kHeader) + "mode=C\nzeta=1\n"},
        {"carriage return matches nothing", "mode=C\r\n", 0, std::string(kHeader) + "mode=A\n"},
        {"unknown value replaced", "mode=D\n", 0, std::string(kHeader) + "mode=A\n"},
        {"lines without = skipped", "junk\n\nmode=B\n", 1, std::string(kHeader) + "mode=B\n"},
        {"transient entry dropped", "link=x\nmode=B\n", 1, std::string(kHeader) + "mode=B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options of the previous case point at a Value that went out of scope with it, so
        // they are dropped before anything else is registered.
        kivo_menu::detail::resetForTests();
        fs::remove(file);
        // An empty text stands for no file at all, not for a file of zero bytes.
        if (!c.before.empty()) writeFile(file, c.before);
        Value mode;
        kivo_menu::addOption(choiceOption("mode", {"A", "B", "C"}, &mode));
        kivo_menu::Option link;
        link.key = "link";
        link.label = "Link";
        // The link has no choices, so it reports -1, which is no valid index. Being transient, it
        // is neither saved nor kept as an unknown entry.
        link.get = [] { return -1; };
        link.set = [](int) {};
        link.transient = true;
        link.opensPage = "Page";
        kivo_menu::addOption(link);
        EXPECT_EQ(mode.v, c.appliedValue);
        saveNow();
        EXPECT_EQ(readFile(file), c.after);
    }
}

TEST_F(Settings, RegistrationOrderLocksSwitchesAndChange) {
    writeFile(file, "a=On\nb=On\nlocked=B\nsame=B\n");
    Value v1, v2, v3, v4, locked, same1, same2;
    kivo_menu::addOption(choiceOption("o5a", {"x"}, &v1, 5));
    kivo_menu::addOption(choiceOption("o1", {"x"}, &v2, 1));
    kivo_menu::addOption(choiceOption("o5b", {"x"}, &v3, 5));
    kivo_menu::addOption(choiceOption("o3", {"x"}, &v4, 3));
    kivo_menu::Option lockedOption = choiceOption("locked", {"A", "B"}, &locked, 7);
    lockedOption.lockedByEnv = true;
    kivo_menu::addOption(lockedOption);
    kivo_menu::addOption(choiceOption("same", {"A", "B"}, &same1, 8));
    kivo_menu::addOption(choiceOption("same", {"A", "B"}, &same2, 8));
    std::vector<std::string> keys;
    for (const auto& o : kivo_menu::detail::registry().options) keys.push_back(o.key);
    // Options are sorted by order, and equal orders keep the sequence of registration: o5a comes
    // before o5b although o1 and o3 were added around them.
    EXPECT_EQ(keys, (std::vector<std::string>{"o1", "o3", "o5a", "o5b", "locked", "same", "same"}));
    EXPECT_EQ(locked.v, 0) << "a locked option keeps its own value";
    EXPECT_EQ(same1.v, 1);
    EXPECT_EQ(same2.v, 1) << "both options of one key take the saved value";

    // An inverted switch shows On while its flag is off; choosing Off sets the flag.
    std::atomic<bool>* flag = kivoSwitchFlag("menu_test_inverted");
    flag->store(false);
    kivo_menu::addSwitch("a", "Inverted", "menu_test_inverted", true, "", 2, "");
    EXPECT_FALSE(flag->load()) << "saved On means the switch stays off";
    auto& options = kivo_menu::detail::registry().options;
    kivo_menu::Option* inverted = nullptr;
    for (auto& o : options) {
        // The pointer found here is used up before the next addSwitch, which may move the stored
        // options.
        if (o.key == "a") inverted = &o;
    }
    ASSERT_NE(inverted, nullptr);
    EXPECT_EQ(inverted->get(), 1);
    inverted->set(0);
    EXPECT_TRUE(flag->load());
    // A switch whose variable is set, even empty, is locked.
    ::setenv("KIVO_MENU_TEST_EMPTY", "", 1);
    // The variable is needed just for the duration of this call: it is unset right after, yet the
    // option stays locked, so the lock is decided at registration.
    kivo_menu::addSwitch("b", "Empty", "menu_test_empty", false, "", 3, "");
    ::unsetenv("KIVO_MENU_TEST_EMPTY");
    EXPECT_FALSE(kivoSwitchFlag("menu_test_empty")->load()) << "locked: the saved On is not applied";
    for (auto& o : options) {
        if (o.key == "b") {
            EXPECT_TRUE(o.lockedByEnv);
        }
    }

    // Stepping wraps both ways and writes one line.
    Value three;
    kivo_menu::Option stepper = choiceOption("step", {"P", "Q", "R"}, &three);
    testing::internal::CaptureStderr();
    // Worked through with P, Q, R as 0, 1, 2: from 0, -1 wraps to 2 (R); from 2, +1 wraps to 0
    // (P). From -1, meaning no current choice, +1 also lands on 0 (P).
    kivo_menu::change(stepper, -1);
    EXPECT_EQ(three.v, 2);
    kivo_menu::change(stepper, +1);
    EXPECT_EQ(three.v, 0);
    three.v = -1;
    kivo_menu::change(stepper, +1);
    EXPECT_EQ(three.v, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[menu] step = R\n[menu] step = P\n[menu] step = P\n");
    kivo_menu::Option empty = choiceOption("none", {}, &three);
    bool called = false;
    empty.set = [&](int) { called = true; };
    // With no choices there is nothing to wrap around, so change must return without calling set.
    kivo_menu::change(empty, +1);
    EXPECT_FALSE(called);

    // The locked option's current value is what the next save stores.
    saveNow();
    // Here a is Off because set(0) raised the inverted flag above, and b is Off because its saved
    // On was refused. The two options named same share one line.
    EXPECT_EQ(readFile(file), std::string(kHeader) + "a=Off\nb=Off\nlocked=A\no1=x\no3=x\no5a=x\no5b=x\nsame=B\n");
}

TEST_F(Settings, WithoutTheVariableNothingIsReadOrWritten) {
    ::unsetenv("KIVO_MOD_SETTINGS");
    writeFile(file, "mode=C\n");
    Value mode;
    kivo_menu::addOption(choiceOption("mode", {"A", "B", "C"}, &mode));
    EXPECT_EQ(mode.v, 0);
    // The file is removed so that its mere existence afterwards would prove a write.
    fs::remove(file);
    saveNow();
    EXPECT_FALSE(fs::exists(file));
}

// A save that cannot complete leaves the old file as it was, byte for byte.
TEST_F(Settings, FailedSavesKeepTheOldFile) {
    const std::string old = std::string(kHeader) + "mode=B\nkept=yes\n";
    writeFile(file, old);
    Value mode;
    kivo_menu::addOption(choiceOption("mode", {"A", "B", "C"}, &mode));
    // Registration took B from the file. Moving on to C makes a save that gets through visible as
    // a changed file.
    mode.v = 2;

    // A read-only folder: the temporary file cannot be made.
    if (::geteuid() != 0) {
        // Without write permission no new file can be made in the folder. Root is not held back by
        // these bits, hence the check of the user id.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        saveNow();
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(readFile(file), old);
    }
    // The in-memory entries still went out with the next save that works.
    saveNow();
    EXPECT_EQ(readFile(file), std::string(kHeader) + "kept=yes\nmode=C\n");

    // A symlinked settings path: the target gets the new file, the link stays.
    const fs::path target = dir / "real.ini";
    writeFile(target, old);
    const fs::path link = dir / "link.ini";
    fs::create_symlink(target, link);
    ::setenv("KIVO_MOD_SETTINGS", link.c_str(), 1);
    // Nothing is registered again, so this also shows that the path is read from the environment
    // at the time of the save. Renaming a new file over the link itself would turn the link into a
    // plain file.
    saveNow();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), std::string(kHeader) + "kept=yes\nmode=C\n");
}

// This suite does not use the Settings fixture, whose SetUp would replace the settings path handed
// over by the parent.
TEST(SettingsChild, SaveUnderFileSizeLimit) {
    if (!std::getenv("KIVO_MENU_TEST_FSIZE")) GTEST_SKIP() << "run by Settings.SaveOverTheFileSizeLimitInAChild";
    // By default this signal ends the process. Ignored, it lets the oversized write fail with an
    // error that the save has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    kivo_menu::detail::resetForTests();
    Value mode;
    kivo_menu::addOption(choiceOption("mode", {"A", "B", "C"}, &mode));
    mode.v = 2;
    kivo_menu::Option big = choiceOption("big", {std::string(4096, 'x')}, &mode);
    Value zero;
    // choiceOption tied get to mode, whose value 2 is no index into a single choice, so it is
    // replaced by one that returns 0.
    big.get = [&zero] { return zero.v; };
    kivo_menu::addOption(big);
    // The header takes 47 bytes, so 64 bytes run out early in the 4096 letters of big.
    const rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    saveNow();
    std::printf("saved\n");
}

TEST_F(Settings, SaveOverTheFileSizeLimitInAChild) {
    const std::string old = std::string(kHeader) + "mode=B\n";
    writeFile(file, old);
    const auto run = child_process::runThisTestBinary("SettingsChild.SaveUnderFileSizeLimit",
                                                      {"KIVO_MENU_TEST_FSIZE=1", "KIVO_MOD_SETTINGS=" + file.string()});
    // The word is printed after the save, so it proves that the child survived the failed write.
    EXPECT_NE(run.output.find("saved"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(file), old);
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path(), file) << "no temporary file left";
}

// A process killed at any moment of its save loop leaves one of the two whole files.
TEST_F(Settings, KilledDuringSavesNeverLeavesAShortFile) {
    const std::string small = std::string(kHeader) + "mode=A\n";
    writeFile(file, small);
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Value mode;
            kivo_menu::Option big = choiceOption("mode", {"A", std::string(200000, 'B')}, &mode);
            kivo_menu::addOption(big);
            // The child leaves this loop only by being killed, so it never runs on into the rest
            // of the test. Alternating a tiny and a 200000 byte value makes a mixed or cut file
            // easy to tell from a whole one.
            for (int i = 0;; ++i) {
                mode.v = i & 1;
                saveNow();
            }
        }
        ::usleep(20000 + round * 7000);
        ::kill(child, SIGKILL);
        // Waiting for the killed child ensures that no save is still running when the file is
        // read. The file then carries over into the next round, so a round may start from either
        // content.
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = readFile(file);
        EXPECT_TRUE(now == small || now == std::string(kHeader) + "mode=" + std::string(200000, 'B') + "\n")
            << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
