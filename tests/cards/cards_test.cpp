// The memory-card library on host folders: where the cards live, card paths, every call's recorded
// result, the status slot, the faults that could lose a save (a refused open must not truncate, a full
// disc must not read as written, a wipe must never reach outside a card), the listing against the host
// C library's fnmatch and localtime, and a request through the IOP host adapter.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_mc_dir.h"
#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stubs.h"
#include "tests/disc/disc_test_support.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace disc_test;
namespace mc = ps2_stubs::mc;
using stubs_test::call;

// Guest addresses for the call arguments. The two name buffers are 0x400 bytes apart so that a
// rename can hold both names at once. From kOut, sceMcSync fills the first two words, and the
// tests use offsets 16 to 24 for card info and 64 for the current folder, so a sync never
// overwrites them.
constexpr uint32_t kName = 0x00090000u;
constexpr uint32_t kName2 = 0x00090400u;
constexpr uint32_t kOut = 0x00090800u;
constexpr uint32_t kData = 0x000A0000u;
constexpr uint32_t kTable = 0x000B0000u;

// Sets or clears an environment variable for one scope.
class EnvScope {
public:
    // A null value removes the variable for the scope, which is not the same as setting it to
    // empty text. The name pointer is kept rather than copied, so it must outlive the object; the
    // callers here pass string literals.
    EnvScope(const char* name, const char* value) : name(name) {
        // Copied into a string at once, because the pointer getenv returns may stop being valid
        // after the setenv below.
        if (const char* old = std::getenv(name)) saved = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // An absent saved value means the variable did not exist before, so it is removed again
    // instead of being left behind empty.
    ~EnvScope() { saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name); }

private:
    const char* name;
    std::optional<std::string> saved;
};

// The cards in a scratch folder, state fresh, the runtime's paths put back afterwards.
class Cards {
public:
    // The members are initialised in the order they are declared: root is built from scratch, and
    // env takes its text from root. By the time the body resets the library and calls sceMcInit,
    // KIVO_MC_ROOT already names the scratch folder. Since root ends in mc0, port 1 would be its
    // sibling mc1.
    Cards() : savedPaths(PS2Runtime::getIoPaths()), root(scratch / "cards" / "mc0"), env("KIVO_MC_ROOT", root.c_str()) {
        mc::resetMemoryCardStateForTesting();
        call(ps2_stubs::sceMcInit, m.rdram(), m.rt(), {});
    }
    // The body runs before any member is destroyed, so the reset still sees the scratch root in
    // the environment. Then env puts the variable back, and after it the scratch folder goes.
    ~Cards() {
        mc::resetMemoryCardStateForTesting();
        PS2Runtime::setIoPaths(savedPaths);
    }

    // Runs a call, then sceMcSync; the recorded result.
    int32_t result(TranslatedFunction fn, std::initializer_list<uint64_t> args, int32_t expectedCommand = 0) {
        // The call's own return value only says that it was accepted, so it must be 0 even when
        // the operation fails. The outcome comes from sceMcSync, which writes the command number
        // at kOut and the result at kOut + 4. An expectedCommand of 0 skips the check of the
        // number.
        R5900Context ctx = stubs_test::makeContext(args);
        fn(m.rdram(), &ctx, m.rt());
        EXPECT_EQ(stubs_test::v0(ctx), 0);
        EXPECT_EQ(call(ps2_stubs::sceMcSync, m.rdram(), m.rt(), {0, kOut, kOut + 4}), 1);
        if (expectedCommand != 0) {
            EXPECT_EQ(static_cast<int32_t>(stubs_test::word(m.rdram(), kOut)), expectedCommand);
        }
        return static_cast<int32_t>(stubs_test::word(m.rdram(), kOut + 4));
    }
    // Returns the address so that it can stand inside an argument list. Two names in one call need
    // different addresses, or the second would overwrite the first before the call reads either.
    uint32_t name(const std::string& text, uint32_t at = kName) {
        stubs_test::putString(m.rdram(), at, text);
        return at;
    }
    // Opens on port 0, slot 0. The result is the new descriptor, counted from 1 after a reset, or
    // a negative code.
    int32_t open(const std::string& path, uint32_t mode) { return result(ps2_stubs::sceMcOpen, {0, 0, name(path), mode}, 2); }

    // The order of these members matters: root depends on scratch and env on root, and destruction
    // runs the other way.
    guest_kit::GuestMachine m;
    ScratchDir scratch;
    PS2Runtime::IoPaths savedPaths;
    fs::path root;
    EnvScope env;
};

// Checks how the folder of port 1 follows from that of port 0. The runtime's own mcRoot is set to
// a made-up path, and nothing here needs the folders to exist.
TEST(McRoots, PortFoldersFromTheConfiguredRoot) {
    PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths = saved;
    paths.mcRoot = "/games/x/mc0";
    PS2Runtime::setIoPaths(paths);
    // The path is tidied first, then the last part decides. A last part of mc0 in either case
    // becomes mc1 beside it, so /x/MC0 gives /x/mc1; any other name gets _slot1 appended, so
    // /x/cards/ gives /x/cards_slot1. Tidying first is why /x/cards/.. becomes /x and then
    // /x_slot1. With the variable unset, the runtime's mcRoot is used.
    const struct {
        const char* configured;
        const char* port0;
        const char* port1;
    } table[] = {{nullptr, "/games/x/mc0", "/games/x/mc1"},    {"/x/cards", "/x/cards", "/x/cards_slot1"},
                 {"/x/MC0", "/x/MC0", "/x/mc1"},               {"/x/cards/", "/x/cards", "/x/cards_slot1"},
                 {"/x/a/../cards", "/x/cards", "/x/cards_slot1"}, {"", "/games/x/mc0", "/games/x/mc1"},
                 {"/x/mc0//", "/x/mc0", "/x/mc1"},               {"/x/cards/..", "/x", "/x_slot1"}};
    // No reset happens between rows, so a root remembered from an earlier row would fail the next
    // one.
    for (const auto& row : table) {
        EnvScope env("KIVO_MC_ROOT", row.configured);
        EXPECT_EQ(mc::getMcRootPath(0), fs::path(row.port0)) << (row.configured ? row.configured : "unset");
        EXPECT_EQ(mc::getMcRootPath(1), fs::path(row.port1)) << (row.configured ? row.configured : "unset");
    }
    {
        EnvScope env("KIVO_MC_ROOT", "/x/cards");
        EXPECT_EQ(currentVfsMounts().memoryCardRoot, fs::path("/x/cards")) << "mc0: is port 0";
    }
    PS2Runtime::setIoPaths(saved);
}

TEST(McPaths, NormalisedAgainstThePortsFolder) {
    Cards cards;
    // The function under test reads the port's current folder and expects its caller to hold the
    // state mutex. A std::mutex cannot be locked twice by one thread, so the path helpers called
    // below must not lock it themselves. Declared after cards, the lock is released before the
    // destructor of Cards resets the state.
    std::lock_guard<std::mutex> lock(mc::stateMutex());
    mc::state().ports[1].cwd = "/SAVE";
    // The port argument, not the digit in the prefix, selects the current folder: MC1:DATA\x gives
    // /SAVE/DATA/x on port 1 but /DATA/x on port 0. Prefixes match in any case, backslashes count
    // as separators, and a climb above the root stops at the root. Port 2 does not exist, so its
    // relative path starts from the root.
    const struct {
        int32_t port;
        const char* path;
        const char* normal;
    } table[] = {{0, "mc0:/SAVE/../DATA/./x", "/DATA/x"}, {1, "MC1:DATA\\x", "/SAVE/DATA/x"}, {0, "MC1:DATA\\x", "/DATA/x"},
                 {0, "../../..", "/"},                   {1, "", "/SAVE"},                 {1, "/", "/"},
                 {1, "..", "/"},                         {0, "a//b/", "/a/b"},            {2, "rel", "/rel"}};
    for (const auto& row : table) {
        EXPECT_EQ(mc::normalizeGuestMcPathLocked(row.port, row.path), row.normal) << row.port << " " << row.path;
    }
    EXPECT_EQ(mc::guestMcPathToHostPath(0, "/"), mc::getMcRootPath(0));
    EXPECT_EQ(mc::guestMcPathToHostPath(0, "/A/b"), mc::getMcRootPath(0) / "A" / "b");
}

// One long session in which the steps depend on each other: later lines count on the files,
// descriptors and current folder left by earlier ones, so a step cannot be moved or removed alone.
TEST(McCalls, ResultsOfEachCall) {
    Cards c;
    const uint32_t create = 0x200 | 3;
    // The create bit makes the file only, never the folders above it.
    EXPECT_EQ(c.open("SAVE/DATA.BIN", create), -4) << "parent missing";
    EXPECT_EQ(c.result(ps2_stubs::sceMcMkdir, {0, 0, c.name("SAVE")}, 11), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcMkdir, {0, 0, c.name("SAVE")}, 11), 0) << "exists already";
    EXPECT_EQ(c.result(ps2_stubs::sceMcMkdir, {0, 0, c.name("NO/SUCH")}, 11), -4);
    EXPECT_EQ(c.open("SAVE/MISSING", 1), -4) << "no create bit";
    EXPECT_EQ(c.open("SAVE/NEW", 0x200 | 1), -4) << "a read-only create makes nothing";
    EXPECT_FALSE(fs::exists(c.root / "SAVE" / "NEW"));
    EXPECT_EQ(c.open("/", create), -5);
    EXPECT_EQ(c.open("SAVE", create), -5) << "a folder";
    // The first descriptor is 1 although several opens were refused before it, so a refused open
    // uses up no number.
    const int32_t fd = c.open("SAVE/DATA.BIN", create);
    EXPECT_EQ(fd, 1);
    EXPECT_EQ(c.result(ps2_stubs::sceMcMkdir, {0, 0, c.name("SAVE/DATA.BIN")}, 11), -5) << "a file";
    std::memcpy(c.m.rdram() + kData, "0123456789", 10);
    EXPECT_EQ(c.result(ps2_stubs::sceMcWrite, {1, kData, 10}, 6), 10);
    EXPECT_EQ(c.result(ps2_stubs::sceMcWrite, {1, kData, 0}, 6), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcWrite, {99, kData, 4}, 6), -4);
    // A buffer outside guest memory gives -5, where an unknown descriptor gives -4.
    EXPECT_EQ(c.result(ps2_stubs::sceMcWrite, {1, 0x50000000u, 4}, 6), -5) << "no guest memory there";
    // The arguments are descriptor, offset and origin, with origin 2 counting from the end and 0
    // from the start. The result is the new position. From position 3 of 10 bytes, the read of 100
    // below can return only 7.
    EXPECT_EQ(c.result(ps2_stubs::sceMcSeek, {1, 0, 2}, 4), 10) << "the end";
    EXPECT_EQ(c.result(ps2_stubs::sceMcSeek, {1, 3, 0}, 4), 3);
    // Read to a different place than the bytes were written from, so the comparison cannot pass on
    // the source data still lying at kData.
    EXPECT_EQ(c.result(ps2_stubs::sceMcRead, {1, kData + 100, 100}, 5), 7) << "up to the end";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.m.rdram() + kData + 100), 7), "3456789");
    EXPECT_EQ(c.result(ps2_stubs::sceMcRead, {99, kData, 0}, 5), 0) << "size 0 whatever the descriptor";
    EXPECT_EQ(c.result(ps2_stubs::sceMcFlush, {1}, 10), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcClose, {1}, 3), 0);
    // The first close released the descriptor, so a second one is an unknown descriptor and not a
    // harmless repeat.
    EXPECT_EQ(c.result(ps2_stubs::sceMcClose, {1}, 3), -4);
    EXPECT_EQ(readFile(c.root / "SAVE" / "DATA.BIN"), "0123456789");

    // Write access without append or truncate overwrites from the start and keeps the rest.
    EXPECT_EQ(c.open("SAVE/DATA.BIN", 2), 2) << "descriptors are not reused";
    std::memcpy(c.m.rdram() + kData, "ab", 2);
    EXPECT_EQ(c.result(ps2_stubs::sceMcWrite, {2, kData, 2}, 6), 2);
    EXPECT_EQ(c.result(ps2_stubs::sceMcClose, {2}, 3), 0);
    EXPECT_EQ(readFile(c.root / "SAVE" / "DATA.BIN"), "ab23456789");

    // The fourth argument is where the call writes the current folder. From here on, relative
    // names resolve inside /SAVE.
    EXPECT_EQ(c.result(ps2_stubs::sceMcChdir, {0, 0, c.name("SAVE"), kOut + 64}, 12), 0);
    EXPECT_EQ(stubs_test::getString(c.m.rdram(), kOut + 64), "/SAVE");
    EXPECT_EQ(c.result(ps2_stubs::sceMcChdir, {0, 0, c.name("NOWHERE"), kOut + 64}, 12), -4);
    EXPECT_EQ(stubs_test::getString(c.m.rdram(), kOut + 64), "/SAVE") << "unchanged";
    EXPECT_EQ(c.result(ps2_stubs::sceMcSetFileInfo, {0, 0, c.name("DATA.BIN"), 0}, 14), 0);
    // Both names are relative, and the file turns up in SAVE, which also shows that the failed
    // sceMcChdir above left the current folder alone.
    EXPECT_EQ(c.result(ps2_stubs::sceMcRename, {0, 0, c.name("DATA.BIN"), c.name("OTHER.BIN", kName2)}, 19), 0);
    EXPECT_TRUE(fs::exists(c.root / "SAVE" / "OTHER.BIN"));
    // Back to the root first, because otherwise SAVE in the deletes below would mean /SAVE/SAVE.
    EXPECT_EQ(c.result(ps2_stubs::sceMcChdir, {0, 0, c.name("/"), kOut + 64}, 12), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcDelete, {0, 0, c.name("SAVE")}, 15), -6) << "not empty";
    EXPECT_EQ(c.result(ps2_stubs::sceMcDelete, {0, 0, c.name("/")}, 15), -4);
    // The file has to go before its folder: the same delete of SAVE that gave -6 while OTHER.BIN
    // was there succeeds once the folder is empty.
    EXPECT_EQ(c.result(ps2_stubs::sceMcDelete, {0, 0, c.name("SAVE/OTHER.BIN")}, 15), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcDelete, {0, 0, c.name("SAVE")}, 15), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcGetEntSpace, {}, 18), 1024);

    // Invalid ports and slots, the first report of a card, an unformatted card.
    EXPECT_EQ(c.result(ps2_stubs::sceMcGetInfo, {0, 0, kOut + 16, kOut + 20, kOut + 24}, 1), -1);
    EXPECT_EQ(stubs_test::word(c.m.rdram(), kOut + 20), 8192u);
    EXPECT_EQ(c.result(ps2_stubs::sceMcGetInfo, {0, 0, kOut + 16, kOut + 20, kOut + 24}, 1), 0);
    EXPECT_EQ(c.result(ps2_stubs::sceMcGetInfo, {1, 0, kOut + 16, kOut + 20, kOut + 24}, 1), -10) << "one card inserted";
    EXPECT_EQ(c.result(ps2_stubs::sceMcGetInfo, {2, 0, 0, 0, 0}, 1), -4);
    EXPECT_EQ(c.result(ps2_stubs::sceMcMkdir, {0, 1, c.name("X")}, 11), -4) << "slot 1";
    // An unformatted card answers opens with -2 until it is formatted. The descriptor that follows
    // is 3, so neither the refused open nor the format changed the numbering.
    EXPECT_EQ(c.result(ps2_stubs::sceMcUnformat, {0, 0}, 17), 0);
    EXPECT_EQ(c.open("A", 0x203), -2);
    EXPECT_EQ(c.result(ps2_stubs::sceMcFormat, {0, 0}, 16), 0);
    EXPECT_EQ(c.open("A", 0x203), 3);
}

// Two calls are made with no sync between them. The first succeeds and the second fails for want
// of the folder B, so the result shows which of them the slot kept.
TEST(McCalls, OneStatusSlot) {
    Cards c;
    call(ps2_stubs::sceMcMkdir, c.m.rdram(), c.m.rt(), {0, 0, c.name("A")});
    call(ps2_stubs::sceMcMkdir, c.m.rdram(), c.m.rt(), {0, 0, c.name("B/C")});
    EXPECT_EQ(call(ps2_stubs::sceMcSync, c.m.rdram(), c.m.rt(), {0, kOut, kOut + 4}), 1);
    EXPECT_EQ(static_cast<int32_t>(stubs_test::word(c.m.rdram(), kOut + 4)), -4) << "only the second";
    // The sync before this one collected the result, so nothing is pending and the answer is -1.
    // The debug snapshot still holds the last command and result, which is why other tests can
    // read lastResult without syncing.
    EXPECT_EQ(call(ps2_stubs::sceMcSync, c.m.rdram(), c.m.rt(), {1, kOut, kOut + 4}), -1);
    const ps2_stubs::MemoryCardDebugSnapshot snapshot = ps2_stubs::getMemoryCardDebugSnapshot();
    EXPECT_EQ(snapshot.lastCmd, 11);
    EXPECT_EQ(snapshot.lastResult, -4);
}

TEST(McFaults, RefusedOpenLeavesTheSave) {
    Cards c;
    writeFile(c.root / "SAVE.BIN", pattern(3000, 5));
    const std::string before = run("md5sum < " + quote(c.root / "SAVE.BIN")).output;
    // Fills the descriptor table with 1 to 32. This is an ASSERT because the refusals below mean
    // nothing unless the table is full.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(c.open("F" + std::to_string(i), 0x203), i + 1);
    // The open asks for truncation, so the limit has to be checked before the host file is
    // touched. With the checks the other way round, the call would still return -7 but the save
    // would already be empty.
    EXPECT_EQ(c.open("SAVE.BIN", 0x400 | 2), -7);
    EXPECT_EQ(run("md5sum < " + quote(c.root / "SAVE.BIN")).output, before) << "not truncated";
    EXPECT_EQ(c.open("NEW.BIN", 0x203), -7);
    EXPECT_FALSE(fs::exists(c.root / "NEW.BIN")) << "not created";
    // Closing 2 leaves 31 files, listed in descriptor order as 1, 3 and so on. nextFd is 33
    // because the two refused opens took no number.
    EXPECT_EQ(c.result(ps2_stubs::sceMcClose, {2}, 3), 0);
    const ps2_stubs::MemoryCardDebugSnapshot s = ps2_stubs::getMemoryCardDebugSnapshot();
    ASSERT_EQ(s.openFiles.size(), 31u);
    EXPECT_EQ(s.openFiles[0].fd, 1);
    EXPECT_EQ(s.openFiles[1].fd, 3);
    EXPECT_EQ(s.nextFd, 33);
}

// In a child: the file-size limit makes the host refuse the bytes; the card must say -5.
TEST(McFaults, WriteChild) {
    // The variable is set only by the parent test. In an ordinary run the test is skipped, because
    // the lowered limit would stay with the process and affect every test after it.
    const char* dir = std::getenv("KIVO_MC_FSIZE_CHILD");
    if (dir == nullptr) GTEST_SKIP() << "runs in McFaults.WritePastTheSizeLimitIsAnError";
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // The card is then given 8192 bytes, of which the host accepts at most 4096, and the game must
    // see an error rather than a short count.
    const rlimit limit{4096, 4096};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    guest_kit::GuestMachine m;
    mc::resetMemoryCardStateForTesting();
    call(ps2_stubs::sceMcInit, m.rdram(), m.rt(), {});
    stubs_test::putString(m.rdram(), kName, "BIG.BIN");
    call(ps2_stubs::sceMcOpen, m.rdram(), m.rt(), {0, 0, kName, 0x203});
    std::memset(m.rdram() + kData, 'x', 8192);
    // Descriptor 1 is taken for granted, since the state was reset and this is the first open. If
    // the open failed, the write would report -4 and the parent's search would fail.
    call(ps2_stubs::sceMcWrite, m.rdram(), m.rt(), {1, kData, 8192});
    std::printf("write-result=%d\n", ps2_stubs::getMemoryCardDebugSnapshot().lastResult);
}

TEST(McFaults, WritePastTheSizeLimitIsAnError) {
    ScratchDir scratch;
    // The exit code alone proves little, because a skipped child also exits with 0. The printed
    // result is what shows that the write was attempted.
    const child_process::Result child = child_process::runThisTestBinary(
        "McFaults.WriteChild", {"KIVO_MC_FSIZE_CHILD=1", "KIVO_MC_ROOT=" + (scratch / "mc0").string()});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("write-result=-5"), std::string::npos) << child.output;
}

TEST(McFaults, WipesRefuseFoldersThatHoldOtherThings) {
    ScratchDir scratch;
    const fs::path home = scratch / "home";
    writeFile(home / "canary", "keep");
    writeFile(scratch / "game" / "disc" / "SLUS.ELF", "elf");
    PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths = saved;
    // The disc folder lies one level below scratch/game. The loop names the parent, so the refusal
    // has to cover folders that contain a protected one, not just equal paths.
    paths.cdRoot = scratch / "game" / "disc";
    paths.elfPath = scratch / "game" / "disc" / "SLUS.ELF";
    PS2Runtime::setIoPaths(paths);
    guest_kit::GuestMachine m;
    EnvScope homeScope("HOME", home.c_str());
    const fs::path link = scratch / "linked";
    fs::create_symlink(home, link);
    for (const fs::path& root : {home, link, scratch / "game", fs::path("/"), fs::current_path()}) {
        EnvScope env("KIVO_MC_ROOT", root.c_str());
        // The state is reset after each change of the root, so that nothing kept for the previous
        // card folder decides this case.
        mc::resetMemoryCardStateForTesting();
        for (TranslatedFunction wipe : {ps2_stubs::sceMcFormat, ps2_stubs::sceMcUnformat}) {
            call(wipe, m.rdram(), m.rt(), {0, 0});
            EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4) << root;
        }
    }
    EXPECT_EQ(readFile(home / "canary"), "keep");
    EXPECT_TRUE(fs::exists(scratch / "game" / "disc" / "SLUS.ELF"));

    // A card folder of its own is wiped, a link in it removed as a link.
    const fs::path card = scratch / "card";
    writeFile(card / "SAVE" / "A.BIN", "a");
    // The link leads out of the card to the protected folder. A wipe that followed it would delete
    // the canary, so the link itself must be removed and its target left.
    fs::create_symlink(home, card / "outward");
    EnvScope env("KIVO_MC_ROOT", card.c_str());
    mc::resetMemoryCardStateForTesting();
    call(ps2_stubs::sceMcFormat, m.rdram(), m.rt(), {0, 0});
    EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, 0);
    // The card folder itself stays after a format; only its contents go.
    EXPECT_TRUE(fs::is_empty(card));
    EXPECT_EQ(readFile(home / "canary"), "keep");
    PS2Runtime::setIoPaths(saved);
}

// Folders that hold what a wipe must never reach, by every spelling: a parent of the home folder,
// ".." from the working folder, the executable's and the disc image's folders, links to them.
TEST(McFaults, WipesRefuseFoldersThatHoldProtectedFolders) {
    ScratchDir scratch;
    const fs::path home = scratch / "users" / "me";
    const fs::path work = scratch / "work" / "run";
    const fs::path elfDir = scratch / "bin";
    const fs::path imageDir = scratch / "images";
    for (const fs::path& folder : {home, work, elfDir, imageDir}) writeFile(folder / "canary", "keep");
    PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths = saved;
    // This folder is never made here, yet it is among the refused roots below, so protection goes
    // by the configured path and not by what exists.
    paths.cdRoot = scratch / "disc";
    paths.elfPath = elfDir / "SLUS.ELF";  // not there: the folder counts, not the file
    paths.cdImage = imageDir / "game.iso";
    PS2Runtime::setIoPaths(paths);
    guest_kit::GuestMachine m;
    EnvScope homeScope("HOME", home.c_str());
    const fs::path savedCwd = fs::current_path();
    // Relative roots are resolved from the working folder, so it is moved into the scratch tree.
    // It is put back after the loop, since it belongs to the whole process.
    fs::current_path(work);
    fs::create_symlink(scratch / "users", scratch / "to_users");
    // From scratch/work/run, the root .. is scratch/work, which contains the working folder, and
    // ../.. is scratch, which contains all of them. The link to_users reaches the parent of the
    // home folder under another name, so paths must be compared after links are resolved.
    const std::string refused[] = {(scratch / "users").string(), (scratch / "to_users").string(), "..", "../..",
                                   work.string() + "/", elfDir.string(), imageDir.string(), (scratch / "disc").string()};
    for (const std::string& root : refused) {
        EnvScope env("KIVO_MC_ROOT", root.c_str());
        mc::resetMemoryCardStateForTesting();
        for (TranslatedFunction wipe : {ps2_stubs::sceMcFormat, ps2_stubs::sceMcUnformat}) {
            call(wipe, m.rdram(), m.rt(), {0, 0});
            EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4) << root;
        }
    }
    fs::current_path(savedCwd);
    for (const fs::path& folder : {home, work, elfDir, imageDir}) EXPECT_EQ(readFile(folder / "canary"), "keep") << folder;

    // A card inside the executable's folder, the usual place, is still wiped.
    writeFile(elfDir / "mc0" / "SAVE" / "A.BIN", "a");
    // The rule works in one direction: a root that is or contains a protected folder is refused,
    // while a card folder inside one is allowed.
    EnvScope env("KIVO_MC_ROOT", (elfDir / "mc0").c_str());
    mc::resetMemoryCardStateForTesting();
    call(ps2_stubs::sceMcFormat, m.rdram(), m.rt(), {0, 0});
    EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, 0);
    EXPECT_TRUE(fs::is_empty(elfDir / "mc0"));
    PS2Runtime::setIoPaths(saved);
}

// The two cards never share a folder: a root with a trailing separator gives siblings, and a port-1
// folder that a link puts inside port 0's is refused rather than wiped along with card 0.
TEST(McFaults, TheTwoCardsAreSiblings) {
    ScratchDir scratch;
    guest_kit::GuestMachine m;
    {
        // Appending _slot1 to the text as given would make cards/_slot1, a folder inside card 0,
        // and formatting card 0 would then delete card 1. The folder SAVE on port 1 is the witness
        // that this does not happen.
        EnvScope env("KIVO_MC_ROOT", (scratch.path().string() + "/cards/").c_str());
        mc::resetMemoryCardStateForTesting();
        stubs_test::putString(m.rdram(), kName, "SAVE");
        call(ps2_stubs::sceMcMkdir, m.rdram(), m.rt(), {1, 0, kName});
        EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, 0);
        EXPECT_TRUE(fs::is_directory(scratch / "cards_slot1" / "SAVE"));
        call(ps2_stubs::sceMcFormat, m.rdram(), m.rt(), {0, 0});
        EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, 0);
        EXPECT_TRUE(fs::is_directory(scratch / "cards_slot1" / "SAVE")) << "card 1 kept";
    }
    fs::create_directories(scratch / "linked" / "inner");
    // Port 1 of the root linked is linked_slot1, which here leads into linked/inner. By name the
    // two are siblings, and only resolving the link shows the overlap.
    fs::create_symlink(scratch / "linked" / "inner", scratch / "linked_slot1");
    writeFile(scratch / "linked" / "inner" / "KEEP", "keep");
    EnvScope env("KIVO_MC_ROOT", (scratch / "linked").c_str());
    mc::resetMemoryCardStateForTesting();
    testing::internal::CaptureStdout();
    stubs_test::putString(m.rdram(), kName, "SAVE");
    call(ps2_stubs::sceMcMkdir, m.rdram(), m.rt(), {1, 0, kName});
    EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4);
    stubs_test::putString(m.rdram(), kName, "NEW");
    call(ps2_stubs::sceMcOpen, m.rdram(), m.rt(), {1, 0, kName, 0x203});
    EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4);
    // Both ports must refuse: a wipe of port 0 would take the folder of port 1 with it, and a wipe
    // of port 1 would delete part of card 0.
    for (int32_t port : {0, 1}) {
        call(ps2_stubs::sceMcFormat, m.rdram(), m.rt(), {static_cast<uint64_t>(port), 0});
        EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4) << port;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(scratch / "linked" / "inner" / "SAVE"));
    EXPECT_FALSE(fs::exists(scratch / "linked" / "inner" / "NEW"));
    EXPECT_EQ(readFile(scratch / "linked" / "inner" / "KEEP"), "keep");
    EXPECT_NE(out.find("[MC] port 1 card folder '" + (scratch / "linked_slot1").string() + "' overlaps"), std::string::npos)
        << out;
}

// A folder that cannot be made says so once, by name and reason; the game sees the results it saw.
TEST(McFaults, AnUnusableCardFolderIsNamedOnce) {
    ScratchDir scratch;
    writeFile(scratch / "file", "not a folder");
    // A regular file stands where the parent folder should be, so creation fails for any user,
    // root included, which a permission bit would not ensure.
    const fs::path root = scratch / "file" / "mc0";
    EnvScope env("KIVO_MC_ROOT", root.c_str());
    guest_kit::GuestMachine m;
    mc::resetMemoryCardStateForTesting();
    testing::internal::CaptureStdout();
    call(ps2_stubs::sceMcInit, m.rdram(), m.rt(), {});
    // Five calls of four kinds, with sceMcMkdir repeated at the end, so the notice must stay
    // single both across different calls and for the same call made again.
    const struct {
        TranslatedFunction fn;
        uint64_t mode;
    } calls[] = {{ps2_stubs::sceMcMkdir, 0}, {ps2_stubs::sceMcOpen, 0x203}, {ps2_stubs::sceMcChdir, 0},
                 {ps2_stubs::sceMcGetDir, 0}, {ps2_stubs::sceMcMkdir, 0}};
    for (const auto& c : calls) {
        stubs_test::putString(m.rdram(), kName, "SAVE");
        call(c.fn, m.rdram(), m.rt(), {0, 0, kName, c.mode});
        EXPECT_EQ(ps2_stubs::getMemoryCardDebugSnapshot().lastResult, -4);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "[MC] port 0 card folder '" + root.string() + "' cannot be created: Not a directory";
    const size_t first = out.find(line);
    EXPECT_NE(first, std::string::npos) << out;
    // Searches for the shorter text card folder, so a second notice with another wording or reason
    // is caught too.
    EXPECT_EQ(out.find("card folder", first + line.size()), std::string::npos) << "once: " << out;
}

// In a child whose card folder is a read-only mount: the results the game sees, and the one line.
TEST(McFaults, ReadOnlyChild) {
    const char* root = std::getenv("KIVO_MC_READONLY_CHILD");
    if (root == nullptr) GTEST_SKIP() << "runs in McFaults.AReadOnlyCardFolderIsNamedOnce";
    guest_kit::GuestMachine m;
    mc::resetMemoryCardStateForTesting();
    // The second round gives the same failures, so the parent can check that the notice is not
    // repeated and that the results do not change.
    for (int k = 0; k < 2; ++k) {
        stubs_test::putString(m.rdram(), kName, "SAVE");
        call(ps2_stubs::sceMcMkdir, m.rdram(), m.rt(), {0, 0, kName});
        std::printf("mkdir-result=%d\n", ps2_stubs::getMemoryCardDebugSnapshot().lastResult);
        stubs_test::putString(m.rdram(), kName, "NEW.BIN");
        call(ps2_stubs::sceMcOpen, m.rdram(), m.rt(), {0, 0, kName, 0x203});
        std::printf("open-result=%d\n", ps2_stubs::getMemoryCardDebugSnapshot().lastResult);
    }
}

TEST(McFaults, AReadOnlyCardFolderIsNamedOnce) {
    ScratchDir scratch;
    const fs::path root = scratch / "mc0";
    fs::create_directories(root);
    // Resolved here, because inside the shell command /proc/self/exe would name the shell.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // unshare gives the child its own user and mount namespaces, so it can mount without
    // privileges and the mount disappears with it. The folder is bound onto itself read-only, and
    // the test binary starts only if that mount succeeded.
    const CommandResult child =
        run("env -u GTEST_FILTER KIVO_MC_READONLY_CHILD=1 KIVO_MC_ROOT=" + quote(root) + " unshare -rm sh -c \"mount --bind -o ro " +
            quote(root) + " " + quote(root) + " && exec " + quote(self) + " --gtest_filter=McFaults.ReadOnlyChild\"");
    // No result line means that the child never reached the test, as on a host that forbids such
    // namespaces. That is a skip and not a failure.
    if (child.output.find("mkdir-result=") == std::string::npos) GTEST_SKIP() << "no read-only mount here: " << child.output;
    const std::string line = "[MC] port 0 card folder '" + root.string() + "' cannot be written: Read-only file system";
    const size_t first = child.output.find(line);
    EXPECT_NE(first, std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("card folder", first + line.size()), std::string::npos) << "once: " << child.output;
    std::vector<std::string> results;
    std::istringstream lines(child.output);
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind("mkdir-result=", 0) == 0 || text.rfind("open-result=", 0) == 0) results.push_back(text);
    }
    const std::vector<std::string> before = {"mkdir-result=-5", "open-result=-4", "mkdir-result=-5", "open-result=-4"};
    EXPECT_EQ(results, before) << "the results the game saw before";
}

TEST(McDir, WildcardAgreesWithFnmatch) {
    // The fixed seed makes every run try the same 20000 pairs, so a mismatch can be repeated. The
    // names contain no star; that case is covered by hand after the loop.
    std::mt19937 random(7);
    const char patternBytes[] = {'a', 'b', '.', '?', '*'};
    const char nameBytes[] = {'a', 'b', '.'};
    for (int i = 0; i < 20000; ++i) {
        std::string pattern, name;
        for (int n = random() % 6; n > 0; --n) pattern += patternBytes[random() % 5];
        for (int n = random() % 7; n > 0; --n) name += nameBytes[random() % 3];
        const bool host = ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
        ASSERT_EQ(mc::wildcardMatch(pattern, name), host) << "'" << pattern << "' vs '" << name << "'";
    }
    EXPECT_TRUE(mc::wildcardMatch("a*", "a*")) << "a star facing a star is taken as it stands";
    EXPECT_FALSE(mc::wildcardMatch("", "a"));
    EXPECT_TRUE(mc::wildcardMatch("", ""));
}

struct Listed {
    std::string name;
    uint32_t size;
    uint16_t attributes;
    std::string date;
};

// Calls sceMcGetDir directly and decodes the records it wrote. The result goes out separately,
// because it can be an error code or a count with no records behind it.
std::vector<Listed> listDir(Cards& c, const std::string& name, int32_t maximum, int32_t& result) {
    std::memset(c.m.rdram() + kTable, 0, 64 * 64);
    R5900Context ctx = stubs_test::makeContext({0, 0, c.name(name), 0, static_cast<uint32_t>(maximum), kTable});
    ps2_stubs::sceMcGetDir(c.m.rdram(), &ctx, c.m.rt());
    result = ps2_stubs::getMemoryCardDebugSnapshot().lastResult;
    std::vector<Listed> out;
    // An error code yields no records. With a maximum of -1 the call only counts, so the table
    // must not be read even though the result is positive.
    for (int32_t i = 0; i < std::max(result, 0) && maximum > 0; ++i) {
        // Each record is 64 bytes: second, minute, hour, day and month in bytes 1 to 5, the year
        // at 6, the size at 16, the attributes at 20 and the name at 32. The name has 32 bytes
        // with its terminator, so at most 31 characters fit.
        const uint8_t* r = c.m.rdram() + kTable + 64 * i;
        Listed item;
        item.name = reinterpret_cast<const char*>(r + 32);
        std::memcpy(&item.size, r + 16, 4);
        std::memcpy(&item.attributes, r + 20, 2);
        uint16_t year;
        std::memcpy(&year, r + 6, 2);
        char text[32];
        std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", year, r[5], r[4], r[3], r[2], r[1]);
        item.date = text;
        out.push_back(item);
    }
    return out;
}

TEST(McDir, ListingPatternsAndLocalDates) {
    Cards c;
    writeFile(c.root / "SAVE" / "b.DAT", "12345");
    writeFile(c.root / "SAVE" / "A.DAT", "1");
    writeFile(c.root / "SAVE" / "c.txt", "");
    writeFile(c.root / "SAVE" / (std::string(40, 'L') + ".DAT"), "");
    fs::create_directories(c.root / "SAVE" / "SUB");
    ASSERT_EQ(run("touch -d '2020-02-03 04:05:06 UTC' " + quote(c.root / "SAVE" / "A.DAT")).status, 0);
    int32_t result = 0;
    std::vector<Listed> all = listDir(c, "SAVE", 64, result);
    // Two dot entries, four files and one folder make 7. The expected order ignores case: plain
    // byte order would put the long L name and SUB before b.DAT.
    ASSERT_EQ(result, 7);
    std::vector<std::string> names;
    for (const Listed& item : all) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.DAT", "b.DAT", "c.txt", std::string(31, 'L'), "SUB"}));
    EXPECT_EQ(all[3].size, 5u);
    // File and folder differ in two bits: the file has 0x10 set, the folder 0x20.
    EXPECT_EQ(all[3].attributes, 0x8093);
    EXPECT_EQ(all[6].attributes, 0x80A3);

    // The third match is the long name. It is listed as 31 letters without its ending, so the
    // pattern must have been compared with the full host name.
    std::vector<Listed> dat = listDir(c, "SAVE/*.DAT", 64, result);
    EXPECT_EQ(result, 3) << "case-sensitive, no dot entries";
    listDir(c, "SAVE/.*", 64, result);
    EXPECT_EQ(result, 2);
    listDir(c, "SAVE/b.DAT", 64, result);
    EXPECT_EQ(result, 1) << "a file's name lists the file";
    listDir(c, "NOWHERE/*", 64, result);
    EXPECT_EQ(result, -4);
    // A folder that exists but has no match gives 0, while a missing folder gives -4.
    listDir(c, "SAVE/none", 64, result);
    EXPECT_EQ(result, 0);
    listDir(c, "SAVE", -1, result);
    EXPECT_EQ(result, 7) << "counted, not written";
    listDir(c, "SAVE", 2, result);
    EXPECT_EQ(result, 2);

    // After each change of TZ, tzset is called because localtime_r need not reread the variable.
    // In New York the instant falls five hours earlier, at 23:05:06 on 2 February, so a listing in
    // UTC would get even the day wrong.
    for (const char* zone : {"UTC", "America/New_York"}) {
        EnvScope tz("TZ", zone);
        ::tzset();
        const std::vector<Listed> listed = listDir(c, "SAVE/A.DAT", 64, result);
        ASSERT_EQ(listed.size(), 1u) << zone;
        const std::time_t t = 1580702706;  // 2020-02-03 04:05:06 UTC
        std::tm local{};
        localtime_r(&t, &local);
        char expected[32];
        std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &local);
        EXPECT_EQ(listed[0].date, expected) << zone;
    }
    ::tzset();
}

TEST(McIop, RequestsThroughTheHostAdapterSaveAndReadBack) {
    Cards c;
    PS2IopHostAdapter& host = *c.m.rt()->iopHostAdapter();
    c.name("IOPSAVE.BIN");
    // A request is a command number and its arguments, with the same numbers that sceMcSync
    // reports: 2 opens, 6 writes, 3 closes. The adapter returns the result itself, so no sync is
    // needed.
    EXPECT_EQ(host.memoryCard({2, {0, 0, kName, 0x203, 0}}), 1) << "open";
    std::memcpy(c.m.rdram() + kData, "through the IOP", 15);
    EXPECT_EQ(host.memoryCard({6, {1, kData, 15, 0, 0}}), 15) << "write";
    EXPECT_EQ(host.memoryCard({3, {1, 0, 0, 0, 0}}), 0) << "close";
    EXPECT_EQ(readFile(c.root / "IOPSAVE.BIN"), "through the IOP");
    // The count of 3 is made up of the two dot entries and IOPSAVE.BIN.
    EXPECT_EQ(host.memoryCard({9, {0, 0, 0, 0, 16}}), 3) << "the listing's count: $t1 is zero, no records";
}

}  // namespace
