// Saving a file whole: the new contents replace the old in one rename, the mode is the old file's or
// the umask's, a symbolic link stays a link to the replaced file, and the process's umask is never
// touched (other threads may be creating files at the same moment).
#include "runtime/ps2_atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
std::atomic<bool> g_watchUmask{false};
std::atomic<int> g_umaskCallsWatched{0};
}  // namespace

// This program's own umask(): every call in the program lands here, so a call made while a save runs
// is seen however briefly the mask was changed.
extern "C" mode_t umask(mode_t mask) noexcept {
    if (g_watchUmask.load()) g_umaskCallsWatched.fetch_add(1);
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kivo-atomic-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
};

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const fs::path& file) { return static_cast<unsigned>(fs::status(file).permissions()) & 07777u; }

size_t entryCount(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

bool save(const fs::path& file, const std::string& text) {
    std::string error;
    g_umaskCallsWatched = 0;
    g_watchUmask = true;
    const bool ok = kivo::files::saveFileAtomically(file, text, error);
    g_watchUmask = false;
    EXPECT_EQ(g_umaskCallsWatched.load(), 0) << "the process's umask was changed while saving " << file;
    EXPECT_TRUE(ok || !error.empty());
    return ok;
}

// Sets the umask for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved); }

private:
    mode_t saved;
};

TEST(AtomicFile, ModesFromTheOldFileOrTheUmask) {
    Folder folder;
    UmaskScope mask(027);
    const fs::path fresh = folder.path / "fresh.txt";
    ASSERT_TRUE(save(fresh, "one"));
    EXPECT_EQ(readText(fresh), "one");
    EXPECT_EQ(modeOf(fresh), 0640u) << "0666 less the umask";

    const fs::path kept = folder.path / "kept.txt";
    std::ofstream(kept) << "old";
    fs::permissions(kept, fs::perms(0604));
    ASSERT_TRUE(save(kept, "new"));
    EXPECT_EQ(readText(kept), "new");
    EXPECT_EQ(modeOf(kept), 0604u) << "the replaced file's mode";
    EXPECT_EQ(entryCount(folder.path), 2u) << "no temporary file left";
}

TEST(AtomicFile, ALinkStaysALink) {
    Folder folder;
    fs::create_directories(folder.path / "real");
    const fs::path target = folder.path / "real" / "settings.ini";
    std::ofstream(target) << "old";
    const fs::path link = folder.path / "settings.ini";
    const fs::path chain = folder.path / "chain.ini";
    fs::create_symlink(fs::path("real") / "settings.ini", link);  // relative to the link's folder
    fs::create_symlink(link, chain);
    for (const fs::path& saved : {link, chain}) {
        ASSERT_TRUE(save(saved, "via " + saved.filename().string()));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_symlink(chain));
        EXPECT_EQ(readText(target), "via " + saved.filename().string());
    }
    EXPECT_EQ(entryCount(folder.path / "real"), 1u);
}

TEST(AtomicFile, AFailureLeavesNothing) {
    Folder folder;
    std::string error;
    EXPECT_FALSE(kivo::files::saveFileAtomically(folder.path / "missing" / "x.txt", "x", error));
    EXPECT_FALSE(error.empty());
    fs::create_symlink(folder.path / "nowhere" / "x.txt", folder.path / "dangling");
    error.clear();
    EXPECT_FALSE(kivo::files::saveFileAtomically(folder.path / "dangling", "x", error)) << "its folder is missing";
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(entryCount(folder.path), 1u);
}

}  // namespace
