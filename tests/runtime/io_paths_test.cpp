// Host I/O paths: defaults on first use, how setIoPaths completes a record and how the executable's
// path rewrites it. Everything relative is resolved against a temporary working directory.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using IoPaths = PS2Runtime::IoPaths;

// Restores the working directory when the test leaves, even through a failed assertion.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedWorkingDirectory() {
        std::error_code ec;
        fs::current_path(previous_, ec);
    }

private:
    fs::path previous_;
};

class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "kivo-iopaths-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using ChildResult = child_process::Result;
using child_process::runThisTestBinary;

std::vector<std::string> asStrings(const IoPaths& p) {
    return {p.elfPath.string(), p.elfDirectory.string(), p.hostRoot.string(),
            p.cdRoot.string(),  p.mcRoot.string(),       p.cdImage.string()};
}

// Expected values are written with "{cwd}" for the working directory of the call and "{up}" for its
// parent.
std::vector<std::string> expand(const std::vector<std::string>& pattern, const fs::path& cwd) {
    std::vector<std::string> out;
    for (std::string s : pattern) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{cwd}", cwd.string()},
                                         std::pair<std::string, std::string>{"{up}", cwd.parent_path().string()}}) {
            for (size_t at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, key.size(), value);
        }
        out.push_back(s);
    }
    return out;
}

// Runs in a child process only: the parent test below starts it with KIVO_TEST_CHILD set.
TEST(IoPathsChild, FirstUseInFreshProcess) {
    const auto mode = kivo::env::get("KIVO_TEST_CHILD");
    if (!mode || (*mode != "iopaths-defaults" && *mode != "iopaths-no-cwd")) GTEST_SKIP() << "run by IoPaths.*";

    if (*mode == "iopaths-defaults") {
        const std::string cwd = fs::current_path().string();
        EXPECT_EQ(asStrings(PS2Runtime::getIoPaths()),
                  (std::vector<std::string>{"", cwd, cwd, cwd, cwd + "/mc0", ""}));
        return;
    }

    // A working directory that was deleted under the process: nothing can be made absolute, so
    // defaults fall back to "." and paths stay relative, but still normalised.
    const fs::path doomed = fs::current_path() / "doomed";
    fs::create_directory(doomed);
    fs::current_path(doomed);
    fs::remove(doomed);
    EXPECT_EQ(asStrings(PS2Runtime::getIoPaths()), (std::vector<std::string>{"", ".", ".", ".", "./mc0", ""}));
    IoPaths in;
    in.elfPath = "a/../b/./SLUS_999.99";
    PS2Runtime::setIoPaths(in);
    EXPECT_EQ(asStrings(PS2Runtime::getIoPaths()),
              (std::vector<std::string>{"b/SLUS_999.99", "b", "b", "b", "b/mc0", ""}));
}

TEST(IoPaths, FirstUseDefaultsToWorkingDirectory) {
    for (const char* mode : {"iopaths-defaults", "iopaths-no-cwd"}) {
        SCOPED_TRACE(mode);
        TemporaryDirectory temp;
        ASSERT_FALSE(temp.path().empty());
        ScopedWorkingDirectory inTemp(temp.path());
        const ChildResult child =
            runThisTestBinary("IoPathsChild.FirstUseInFreshProcess", {std::string("KIVO_TEST_CHILD=") + mode});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    }
}

struct IoPathsCase {
    const char* name;
    bool configure;                  // configureIoPathsFromElf(elf) instead of setIoPaths(in)
    const char* elf;                 // for configure
    std::vector<std::string> in;     // for setIoPaths, member order; missing or "" means empty
    std::vector<std::string> expect; // member order, "{cwd}" is the working directory
};

IoPaths fromStrings(const std::vector<std::string>& s) {
    auto at = [&](size_t i) { return i < s.size() ? fs::path(s[i]) : fs::path(); };
    return IoPaths{at(0), at(1), at(2), at(3), at(4), at(5)};
}

// Before each case the record holds this, so that "unchanged" and "replaced" can be told apart.
const std::vector<std::string> kPreset = {"/p/OLD.ELF", "/p", "/p/host", "/p/cd", "/p/mc", "/p/disc.iso"};

const IoPathsCase kCases[] = {
    {"relative executable from the working directory", true, "game/SLUS_999.99", {},
     {"{cwd}/game/SLUS_999.99", "{cwd}/game", "{cwd}/game", "{cwd}/game", "{cwd}/game/mc0", "/p/disc.iso"}},
    {"configure replaces earlier roots but keeps the disc image", true, "/games/g/SLUS_999.99", {},
     {"/games/g/SLUS_999.99", "/games/g", "/games/g", "/games/g", "/games/g/mc0", "/p/disc.iso"}},
    // The executable's directory stays; the roots are derived from it again as for any executable.
    {"an empty executable path clears it and keeps its directory", true, "", {},
     {"", "/p", "/p", "/p", "/p/mc0", "/p/disc.iso"}},
    {"an executable path with dot-dot", true, "../x/./y/../SLUS_999.99", {},
     {"{up}/x/SLUS_999.99", "{up}/x", "{up}/x", "{up}/x", "{up}/x/mc0", "/p/disc.iso"}},
    {"only elfPath given: the roots follow its directory", false, nullptr, {"a/b/SLUS_999.99"},
     {"{cwd}/a/b/SLUS_999.99", "{cwd}/a/b", "{cwd}/a/b", "{cwd}/a/b", "{cwd}/a/b/mc0", ""}},
    {"an explicit hostRoot is kept", false, nullptr, {"/g/SLUS_999.99", "", "host"},
     {"/g/SLUS_999.99", "/g", "{cwd}/host", "/g", "/g/mc0", ""}},
    {"an explicit elfDirectory wins over the executable's parent", false, nullptr, {"/g/SLUS_999.99", "/other"},
     {"/g/SLUS_999.99", "/other", "/other", "/other", "/other/mc0", ""}},
    {"dot, dot-dot and doubled separators are removed", false, nullptr,
     {"x/../y/./SLUS_999.99", "", "", "/cd//root/", "/cards/../mc/", "imgs/../disc.iso"},
     {"{cwd}/y/SLUS_999.99", "{cwd}/y", "{cwd}/y", "/cd/root", "/mc", "{cwd}/disc.iso"}},
    {"an empty record stays empty but for the memory-card folder", false, nullptr, {},
     {"", "", "", "", "mc0", ""}},
};

TEST(IoPaths, SetAndConfigure) {
    TemporaryDirectory temp;
    ASSERT_FALSE(temp.path().empty());
    fs::create_directories(temp.path() / "work");
    ScopedWorkingDirectory inTemp(temp.path() / "work");
    const fs::path cwd = fs::current_path();
    const IoPaths saved = PS2Runtime::getIoPaths();

    for (const IoPathsCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PS2Runtime::setIoPaths(fromStrings(kPreset));
        ASSERT_EQ(asStrings(PS2Runtime::getIoPaths()), kPreset);
        if (c.configure) {
            PS2Runtime::configureIoPathsFromElf(c.elf);
        } else {
            PS2Runtime::setIoPaths(fromStrings(c.in));
        }
        EXPECT_EQ(asStrings(PS2Runtime::getIoPaths()), expand(c.expect, cwd));
    }

    PS2Runtime::setIoPaths(saved);
}

TEST(IoPaths, RelativePathsResolveAgainstTheDirectoryOfTheCall) {
    TemporaryDirectory temp;
    ASSERT_FALSE(temp.path().empty());
    fs::create_directories(temp.path() / "first");
    fs::create_directories(temp.path() / "second");
    const IoPaths saved = PS2Runtime::getIoPaths();
    fs::path firstCwd;
    {
        ScopedWorkingDirectory inFirst(temp.path() / "first");
        firstCwd = fs::current_path();
        IoPaths in;
        in.elfDirectory = "/g";
        in.cdImage = "disc.iso";
        PS2Runtime::setIoPaths(in);
    }
    {
        // Later calls elsewhere do not re-resolve what is stored, and configure leaves the image alone.
        ScopedWorkingDirectory inSecond(temp.path() / "second");
        PS2Runtime::configureIoPathsFromElf("SLUS_999.99");
        EXPECT_EQ(PS2Runtime::getIoPaths().cdImage, firstCwd / "disc.iso");
        EXPECT_EQ(PS2Runtime::getIoPaths().elfPath, fs::current_path() / "SLUS_999.99");
    }
    // Handing the record back to itself changes nothing.
    const std::vector<std::string> before = asStrings(PS2Runtime::getIoPaths());
    PS2Runtime::setIoPaths(PS2Runtime::getIoPaths());
    EXPECT_EQ(asStrings(PS2Runtime::getIoPaths()), before);
    PS2Runtime::setIoPaths(saved);
}

}  // namespace
