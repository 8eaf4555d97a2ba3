// The directory walk and the two operations built on it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/FileSystem.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies only the file_name of each record, keeping order and duplicates, so comparing two lists
// also checks the order and the number of results.
std::vector<std::string> names(const FileSystem::FindResultsArray& results) {
    std::vector<std::string> out;
    for (const FILESYSTEM_FIND_DATA& r : results) out.push_back(r.file_name);
    return out;
}

// directory_iterator gives no fixed order and leaves out "." and "..". It still yields dot files,
// so the caller has to drop hidden names itself.
std::vector<std::string> readdirOrder(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
    return out;
}

TEST(ZvFindFiles, OrderAndFlags) {
    zvtest::TempDir dir;
    const std::string root = dir.path().string();
    zvtest::writeFile(dir.file("a"), "1");
    zvtest::writeFile(dir.file("B"), "22");
    fs::create_directory(dir.file("c"));
    zvtest::writeFile(dir.file("c/d"), "333");
    zvtest::writeFile(dir.file(".hidden"), "");

    // FIND_INCLUDE_HIDDEN is left out on purpose: ".hidden" must not turn up in the first two
    // searches.
    const u32 both = FIND_RECURSE | FIND_RELATIVE_NAMES | FIND_INCLUDE_FILES | FIND_INCLUDE_FOLDERS;
    FileSystem::FindResultsArray results;
    ASSERT_TRUE(FileSystem::FindFiles(root.c_str(), "*", both, &results));
    // In the order the directory yields its entries, a directory's contents before its own record.
    std::vector<std::string> expected;
    // The expected list comes from a second read of the same folder, because the order depends on
    // the file system. Nothing may be created or removed in the folder between the two reads.
    for (const std::string& entry : readdirOrder(root)) {
        if (entry[0] == '.') continue;
        if (entry == "c") expected.push_back("c/d");
        expected.push_back(entry);
    }
    EXPECT_EQ(names(results), expected);
    for (const FILESYSTEM_FIND_DATA& r : results) {
        if (r.file_name == "c") {
            // An exact comparison, so the folder record may carry no attribute bit besides the
            // directory one.
            EXPECT_EQ(r.attributes, ATTRIBUTE_DIRECTORY);
        }
        if (r.file_name == "c/d") {
            EXPECT_EQ(r.size, 3);
        }
    }

    // The array still holds the earlier results, and the exact list shows they are replaced.
    // Sorting puts the folder first, then the files without regard to case: "a" comes before "B",
    // although the byte value of "B" is lower.
    ASSERT_TRUE(FileSystem::FindFiles(root.c_str(), "*", both | FIND_SORT, &results));
    EXPECT_EQ(names(results), (std::vector<std::string>{"c", "a", "B", "c/d"}));

    // Without FIND_RECURSE and FIND_INCLUDE_FOLDERS both "c" and "c/d" drop out, and without
    // FIND_RELATIVE_NAMES each name carries the search root in front.
    ASSERT_TRUE(FileSystem::FindFiles(root.c_str(), "*", FIND_INCLUDE_FILES | FIND_INCLUDE_HIDDEN | FIND_SORT, &results));
    EXPECT_EQ(names(results), (std::vector<std::string>{root + "/.hidden", root + "/a", root + "/B"}));

    // KEEP_RESULTS: a call that finds nothing keeps what was there; without it the array is cleared.
    EXPECT_FALSE(FileSystem::FindFiles(root.c_str(), "nothing", FIND_INCLUDE_FILES | FIND_KEEP_RESULTS, &results));
    EXPECT_EQ(results.size(), 3u);
    EXPECT_FALSE(FileSystem::FindFiles(root.c_str(), "nothing", FIND_INCLUDE_FILES, &results));
    EXPECT_TRUE(results.empty());
    // Two blank records serve as a marker. An empty path fails with the array left as it was, even
    // without FIND_KEEP_RESULTS, unlike the search above that ran and matched nothing.
    results.resize(2);
    EXPECT_FALSE(FileSystem::FindFiles("", "*", FIND_INCLUDE_FILES, &results));
    EXPECT_EQ(results.size(), 2u);
    EXPECT_FALSE(FileSystem::FindFiles((root + "/missing").c_str(), "*", FIND_INCLUDE_FILES, &results));
}

TEST(ZvFindFiles, PatternsAndRelativeNames) {
    zvtest::TempDir dir;
    const std::string root = dir.path().string();
    zvtest::writeFile(dir.file("x.png"), "");
    zvtest::writeFile(dir.file("y.dds"), "");
    fs::create_directories(dir.file("sub/deeper"));
    zvtest::writeFile(dir.file("sub/deeper/file"), "");
    FileSystem::FindResultsArray results;
    // A pattern with a wildcard ignores case, so "*.PNG" finds x.png. A pattern without one has to
    // match exactly, which is why "x.PNG" fails on the next search and "x.png" succeeds.
    EXPECT_TRUE(FileSystem::FindFiles(root.c_str(), "*.PNG", FIND_INCLUDE_FILES, &results));
    EXPECT_EQ(names(results), (std::vector<std::string>{root + "/x.png"}));
    EXPECT_FALSE(FileSystem::FindFiles(root.c_str(), "x.PNG", FIND_INCLUDE_FILES, &results));
    EXPECT_TRUE(FileSystem::FindFiles(root.c_str(), "x.png", FIND_INCLUDE_FILES, &results));
    // Neither "sub" nor "deeper" matches the pattern, yet the file below them is found: the
    // pattern selects what is reported, not which folders are entered.
    EXPECT_TRUE(FileSystem::FindFiles(root.c_str(), "file", FIND_RECURSE | FIND_RELATIVE_NAMES | FIND_INCLUDE_FILES, &results));
    EXPECT_EQ(names(results), (std::vector<std::string>{"sub/deeper/file"}));
    EXPECT_TRUE(FileSystem::FindFiles(root.c_str(), "f?le", FIND_RECURSE | FIND_INCLUDE_FILES, &results));
    EXPECT_EQ(names(results), (std::vector<std::string>{root + "/sub/deeper/file"}));
}

// A link back to the start is reported but not entered; a link to a directory already entered is not
// entered again.
TEST(ZvFindFiles, LinksAreEnteredOnce) {
    zvtest::TempDir dir;
    const std::string root = dir.path().string();
    fs::create_directories(dir.file("start/real"));
    zvtest::writeFile(dir.file("start/real/f"), "");
    fs::create_directory_symlink(root + "/start", dir.file("start/back"));
    // The target is relative, so it resolves from the folder that holds the link: start/again
    // leads to start/real.
    fs::create_directory_symlink("real", dir.file("start/again"));
    FileSystem::FindResultsArray results;
    ASSERT_TRUE(FileSystem::FindFiles(dir.file("start").c_str(), "*",
                                      FIND_RECURSE | FIND_RELATIVE_NAMES | FIND_INCLUDE_FILES | FIND_INCLUDE_FOLDERS | FIND_SORT,
                                      &results));
    const std::vector<std::string> found = names(results);
    EXPECT_EQ(std::count(found.begin(), found.end(), "back"), 1);
    // rfind with position 0 is a prefix test. No result may lie below "back/", while the link
    // itself is counted once above.
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const std::string& n) { return n.rfind("back/", 0) == 0; }), 0);
    // The file is reached through exactly one of the two names of its directory.
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const std::string& n) { return n.ends_with("/f"); }), 1);
}

// The walk with a link to "/" ends, with the root entered once. The test runs in a child changed into
// its own root (the fixture folder), so that "/" is small.
TEST(ZvFindFiles, LinkToTheRootEnteredOnce) {
    zvtest::TempDir dir;
    fs::create_directories(dir.file("start"));
    fs::create_directories(dir.file("other"));
    zvtest::writeFile(dir.file("start/file"), "");
    zvtest::writeFile(dir.file("other/x"), "");
    // A link stores only its target text. Once the child has changed its root, "/" therefore means
    // the fixture folder and no longer the machine's real root.
    fs::create_directory_symlink("/", dir.file("start/toroot"));
    fs::create_directory_symlink("/", dir.file("other/up"));
    int pipeFds[2];
    // The pipe must exist before the fork so that both processes hold its ends; the child has no
    // other way to hand its result list to the parent.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // chroot does not move the working directory, hence the chdir. chroot needs privileges,
        // and exit code 3 tells the parent that the setup failed rather than the walk.
        if (::chroot(dir.path().c_str()) != 0 || ::chdir("/") != 0) ::_exit(3);
        FileSystem::FindResultsArray results;
        FileSystem::FindFiles("/start", "*",
                              FIND_RECURSE | FIND_RELATIVE_NAMES | FIND_INCLUDE_FILES | FIND_INCLUDE_FOLDERS | FIND_SORT,
                              &results);
        std::string text;
        for (const FILESYSTEM_FIND_DATA& r : results) text += r.file_name + "\n";
        [[maybe_unused]] ssize_t n = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so read returns 0 once the child exits; with that
    // end still open the loop would wait forever.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or a kill by signal fails here, before the exit code is read, since WEXITSTATUS has
    // a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "chroot is not permitted here";
    // Folders first: the root is entered once through the link (its folders other and start are
    // listed once), the second link to it is reported but not entered, and the starting folder is
    // not entered again through the root.
    EXPECT_EQ(out,
              "toroot\n"
              "toroot/other\n"
              "toroot/other/up\n"
              "toroot/start\n"
              "file\n"
              "toroot/other/x\n");
}

TEST(ZvFindFiles, OpenIgnoringCase) {
    zvtest::TempDir dir;
    fs::create_directory(dir.file("dir"));
    zvtest::writeFile(dir.file("dir/readme.txt"), "text");
    // Only the case of the last component differs from the file on disk; the folder part is
    // spelled exactly.
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(dir.file("dir/Readme.TXT").c_str(), "rb");
    ASSERT_TRUE(fp);
    // Four bytes are read into five zeroed ones, so the text stays terminated for EXPECT_STREQ.
    char buffer[5] = {};
    EXPECT_EQ(std::fread(buffer, 1, 4, fp.get()), 4u);
    EXPECT_STREQ(buffer, "text");
    Error error;
    // A bare name without a folder part fails with ENOENT.
    EXPECT_EQ(FileSystem::OpenCFileTryIgnoreCase("Readme.TXT", "rb", &error), nullptr);
    EXPECT_EQ(error, Error::CreateErrno(ENOENT));
    // The case of folder names is not forgiven: "DIR" does not stand in for "dir", even though the
    // file name is exact.
    EXPECT_EQ(FileSystem::OpenCFileTryIgnoreCase(dir.file("DIR/readme.txt").c_str(), "rb", &error), nullptr);
}

TEST(ZvFindFiles, RecursiveDeleteLeavesLinkedTreeAlone) {
    zvtest::TempDir dir;
    // A hidden folder inside a plain one: the delete has to include hidden entries, because a
    // folder that is not empty cannot be removed.
    fs::create_directories(dir.file("victim/sub/.hidden"));
    zvtest::writeFile(dir.file("victim/sub/.hidden/f"), "");
    zvtest::writeFile(dir.file("victim/top"), "");
    fs::create_directories(dir.file("outside/keep"));
    zvtest::writeFile(dir.file("outside/keep/precious"), "x");
    // The link must be removed as a link. Following it would delete outside/keep/precious, which
    // is checked below.
    fs::create_directory_symlink(dir.file("outside"), dir.file("victim/link"));
    EXPECT_TRUE(FileSystem::RecursiveDeleteDirectory(dir.file("victim").c_str()));
    EXPECT_FALSE(fs::exists(dir.file("victim")));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep/precious")));
    // The folder is gone by now, so a second delete reports failure.
    EXPECT_FALSE(FileSystem::RecursiveDeleteDirectory(dir.file("victim").c_str()));
}

}  // namespace
