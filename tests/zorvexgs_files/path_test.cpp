// Path strings as one table of operations, the root and file-name extension rows included, and
// RealPath on a tree of links against realpath(3).
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/FileSystem.h"
#include "common/Path.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

// Wraps each path function in the same two-string signature so that a single loop can run all
// rows. Functions with one argument ignore b, and those with a flag read it as b == "1".
TEST(ZvPath, OperationTable) {
    using Op = std::function<std::string(const std::string&, const std::string&)>;
    const Op ext = [](const std::string& a, const std::string&) { return std::string(Path::GetExtension(a)); };
    const Op strip = [](const std::string& a, const std::string&) { return std::string(Path::StripExtension(a)); };
    const Op replaceExt = [](const std::string& a, const std::string& b) { return Path::ReplaceExtension(a, b); };
    const Op dir = [](const std::string& a, const std::string&) { return std::string(Path::GetDirectory(a)); };
    const Op name = [](const std::string& a, const std::string&) { return std::string(Path::GetFileName(a)); };
    const Op title = [](const std::string& a, const std::string&) { return std::string(Path::GetFileTitle(a)); };
    const Op combine = [](const std::string& a, const std::string& b) { return Path::Combine(a, b); };
    const Op changeName = [](const std::string& a, const std::string& b) { return Path::ChangeFileName(a, b); };
    const Op appendDir = [](const std::string& a, const std::string& b) { return Path::AppendDirectory(a, b); };
    const Op native = [](const std::string& a, const std::string&) { return Path::ToNativePath(a); };
    const Op canon = [](const std::string& a, const std::string&) { return Path::Canonicalize(a); };
    const Op relative = [](const std::string& a, const std::string& b) { return Path::MakeRelative(a, b); };
    // Here "1" also replaces slashes: "a/b*c" becomes "a_b_c" with it and "a/b_c" without it.
    const Op sanitize = [](const std::string& a, const std::string& b) { return Path::SanitizeFileName(a, b == "1"); };
    // The flag works the other way round than in the sanitize wrapper: "1" accepts a slash, so
    // "a/b" is valid with "1" and invalid with "0".
    const Op valid = [](const std::string& a, const std::string& b) {
        return std::string(Path::IsValidFileName(a, b == "1") ? "valid" : "invalid");
    };
    const Op buildRel = [](const std::string& a, const std::string& b) { return Path::BuildRelativePath(a, b); };
    const Op encode = [](const std::string& a, const std::string&) { return Path::URLEncode(a); };
    const Op decode = [](const std::string& a, const std::string&) { return Path::URLDecode(a); };
    const Op fileUrl = [](const std::string& a, const std::string&) { return Path::CreateFileURL(a); };
    // The number of parts is appended because the joined text alone would not show where the split
    // fell. "\\srv\share/x" gives three parts, with the two leading backslashes kept on the server
    // name.
    const Op joinWin = [](const std::string& a, const std::string&) {
        return Path::JoinNativePath(Path::SplitWindowsPath(a)) + "|" + std::to_string(Path::SplitWindowsPath(a).size());
    };
    // Brackets make empty parts visible. "/a//b/" gives "[][a][b]": the leading slash leaves one
    // empty part that stands for the root, while doubled and trailing slashes leave none.
    const Op splitNative = [](const std::string& a, const std::string&) {
        std::string out;
        for (std::string_view part : Path::SplitNativePath(a)) out += "[" + std::string(part) + "]";
        return out;
    };
    struct Case {
        const char* op;
        // Points at one of the wrappers above, which are locals of this test and outlive the
        // table.
        const Op* fn;
        std::string a;
        std::string b;
        // A std::string rather than a C string, since one URLDecode row expects a zero byte in its
        // result, and a plain literal would end there.
        std::string expected;
    };
    // Some edge rules the rows fix: ReplaceExtension leaves a name without a dot alone, and an
    // empty new extension keeps the dot ("a.b" gives "a."). Combine with an empty first part still
    // adds the slash ("/b"). MakeRelative only tidies a path that is not absolute ("a//b/" gives
    // "a/b"). BuildRelativePath does not tidy its second argument. URLDecode drops an escape cut
    // off at the end ("1%4" gives "1").
    const std::vector<Case> cases = {
        // Extensions are looked for in the file name only.
        {"GetExtension", &ext, "dir.d/file", "", ""},
        {"StripExtension", &strip, "dir.d/file", "", "dir.d/file"},
        {"ReplaceExtension", &replaceExt, "dir.d/file", "x", "dir.d/file"},
        {"GetFileTitle", &title, "dir.d/file", "", "file"},
        {"GetExtension", &ext, "dir.d/file.png", "", "png"},
        {"StripExtension", &strip, "dir.d/file.tar.gz", "", "dir.d/file.tar"},
        {"ReplaceExtension", &replaceExt, "dir.d/file.dds", "png", "dir.d/file.png"},
        {"GetExtension", &ext, ".bashrc", "", "bashrc"},
        {"GetFileTitle", &title, "a/.bashrc", "", ""},
        {"ReplaceExtension", &replaceExt, "noext", "png", "noext"},
        {"ReplaceExtension", &replaceExt, "a.b", "", "a."},
        {"ReplaceExtension", &replaceExt, "", "x", ""},
        {"GetFileName", &name, "a/b/", "", ""},
        {"GetFileName", &name, "plain", "", "plain"},
        {"GetDirectory", &dir, "/file", "", ""},
        {"GetDirectory", &dir, "a/b/c", "", "a/b"},
        {"Combine", &combine, "a//", "/b/", "a/b"},
        {"Combine", &combine, "", "b", "/b"},
        {"Combine", &combine, "a", "", "a"},
        {"Combine", &combine, "/", "", "/"},  // the root stays the root
        {"Combine", &combine, "/", "x", "/x"},
        {"ChangeFileName", &changeName, "a/b.txt", "c.png", "a/c.png"},
        {"ChangeFileName", &changeName, "a/b.txt", "", "a"},
        {"ChangeFileName", &changeName, "b.txt", "c", "c"},
        {"AppendDirectory", &appendDir, "a/b/c.txt", "d", "a/b/d/c.txt"},
        {"AppendDirectory", &appendDir, "a/b/", "d", "a/b/d"},
        {"AppendDirectory", &appendDir, "c.txt", "d", "d/c.txt"},
        {"AppendDirectory", &appendDir, "", "d", "d"},
        {"AppendDirectory", &appendDir, "/x", "d", "/d/x"},  // was "d/x"
        {"AppendDirectory", &appendDir, "a//b", "", "a/b"},
        {"ToNativePath", &native, "a//b/", "", "a/b"},
        {"ToNativePath", &native, "/", "", "/"},
        {"Canonicalize", &canon, ".", "", "."},
        {"Canonicalize", &canon, "./a", "", "a"},
        {"Canonicalize", &canon, "a/b/../../c", "", "c"},
        {"Canonicalize", &canon, "/a/./b//../c/", "", "/a/c"},
        {"Canonicalize", &canon, "../x", "", "../x"},
        {"Canonicalize", &canon, "a/../..", "", ".."},
        {"Canonicalize", &canon, "../..", "", "../.."},  // a relative path keeps its leading ".."
        {"Canonicalize", &canon, "/", "", "/"},
        {"Canonicalize", &canon, "/..", "", "/"},
        {"Canonicalize", &canon, "/../x", "", "/x"},  // was the relative "x"
        {"Canonicalize", &canon, "/a/../../b", "", "/b"},
        {"Canonicalize", &canon, "", "", ""},
        {"MakeRelative", &relative, "/a/b/c", "/a/x", "../b/c"},
        {"MakeRelative", &relative, "/a/b", "/a/b", ""},
        {"MakeRelative", &relative, "a//b/", "/any", "a/b"},
        {"MakeRelative", &relative, "/", "rel", "/"},
        {"SanitizeFileName", &sanitize, "a/b*c", "1", "a_b_c"},
        {"SanitizeFileName", &sanitize, "a/b*c", "0", "a/b_c"},
        {"SanitizeFileName", &sanitize, "bad\xff", "1", "bad\xEF\xBF\xBD"},
        {"IsValidFileName", &valid, "a/b", "0", "invalid"},
        {"IsValidFileName", &valid, "a/b", "1", "valid"},
        {"IsValidFileName", &valid, "a*", "1", "invalid"},
        {"IsValidFileName", &valid, "", "0", "valid"},
        {"BuildRelativePath", &buildRel, "dir/file.txt", "other//x", "dir/other//x"},
        {"BuildRelativePath", &buildRel, "file.txt", "x", "x"},
        {"URLEncode", &encode, "a b~(1).png", "", "a%20b~(1).png"},
        {"URLEncode", &encode, "/\xc3", "", "%2f%c3"},
        {"URLDecode", &decode, "a%20b~(1).png", "", "a b~(1).png"},
        {"URLDecode", &decode, "100%", "", "100"},
        {"URLDecode", &decode, "1%4", "", "1"},
        {"URLDecode", &decode, "a+b", "", "a+b"},
        {"URLDecode", &decode, "%2F%zz", "", std::string("/\0", 2)},
        {"CreateFileURL", &fileUrl, "/home/a b/x.png", "", "file:///home/a%20b/x.png"},
        {"CreateFileURL", &fileUrl, "dir/x", "", "file://dir/x"},
        {"SplitWindowsPath", &joinWin, "\\\\srv\\share/x", "", "\\\\srv/share/x|3"},
        {"SplitWindowsPath", &joinWin, "C:\\a\\\\b", "", "C:/a/b|3"},
        {"SplitNativePath", &splitNative, "/a//b/", "", "[][a][b]"},
        {"SplitNativePath", &splitNative, "a/b", "", "[a][b]"},
        {"SplitNativePath", &splitNative, "/", "", "[]"},
    };
    // The operation and both arguments go into the message, because the rows share this one check
    // and its line would not tell them apart.
    for (const Case& c : cases) EXPECT_EQ((*c.fn)(c.a, c.b), c.expected) << c.op << "(" << c.a << ", " << c.b << ")";
}

TEST(ZvPath, SplitJoinAndUrlRoundTrips) {
    for (const char* path : {"/", "/a", "/a/b/c", "a", "a/b", "./x/../y", "/with space/\xc3\xa9"}) {
        // Splitting drops doubled and trailing slashes, so only a canonical path can come back
        // unchanged. "./x/../y" is first reduced to "y".
        const std::string canonical = Path::Canonicalize(path);
        EXPECT_EQ(Path::JoinNativePath(Path::SplitNativePath(canonical)), canonical) << path;
    }
    std::string all;
    // Covers each byte value once, including zero, "%" itself and bytes that are not valid UTF-8
    // on their own.
    for (int b = 0; b < 256; b++) all.push_back(static_cast<char>(b));
    const std::string encoded = Path::URLEncode(all);
    for (char c : encoded) {
        // "%" is in the set only as the start of an escape. strchr also finds the terminator when
        // c is 0, so the next line has to rule out zero separately. The cast is needed because
        // isalnum is undefined for negative values.
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!'()*-._~%", c);
        EXPECT_TRUE(plain && c != 0) << static_cast<int>(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(Path::URLDecode(encoded), all);
    // 62 letters and digits and 9 punctuation marks stay as they are; each of the other 185 bytes
    // grows from one character to three. That makes 256 + 370 = 626.
    EXPECT_EQ(encoded.size(), 256u + 2u * (256u - 62u - 9u));
}

// Body of the child process that the next test starts. In an ordinary run the variable is not set
// and the test skips itself, since the call below is expected to end the process.
TEST(ZvPathChild, EmptyFileUrl) {
    if (!std::getenv("ZV_PATH_CHILD")) GTEST_SKIP() << "run by ZvPath.CreateFileUrlOfEmptyPathEnds";
    Path::CreateFileURL("");
    // Reached only if CreateFileURL comes back; the parent checks that this word is absent from
    // the output.
    std::printf("returned\n");
}

TEST(ZvPath, CreateFileUrlOfEmptyPathEnds) {
    // The variable lifts the skip in the child. Its output is needed as well as its exit code: a
    // skipped child would not print "returned" either, so only the assertion text proves that the
    // call was made.
    const auto result = child_process::runThisTestBinary("ZvPathChild.EmptyFileUrl", {"ZV_PATH_CHILD=1"});
    EXPECT_EQ(result.exitCode, -1) << result.output;
    // The match includes the function's full signature, so changing the parameter or return type
    // of CreateFileURL means changing this text too.
    EXPECT_NE(result.output.find("assertion failed in function std::string Path::CreateFileURL(std::string_view): "
                                 "Trying to create a URL from an empty path.\n\nAborting application.\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("returned"), std::string::npos);
}

// Reference answer from the C library. It is empty when realpath fails, for example on a missing
// component or a cycle of links, and callers have to tell that apart from a real path.
std::string libcRealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : "";
}

TEST(ZvPath, RealPathOnLinks) {
    zvtest::TempDir temp;
    // The temporary folder may itself be reached through links. Resolving it first lets the
    // expected paths below be built by appending to root.
    const std::string root = libcRealPath(temp.path().string());
    namespace fs = std::filesystem;
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/other/deep");
    // The target is taken from the folder holding the link, so a/b/up leads to a.
    fs::create_directory_symlink("..", root + "/a/b/up");             // a middle link to ".."
    fs::create_directory_symlink(root + "/other", root + "/a/abs");   // an absolute link
    // realpath gives up on such a cycle, so the row that uses it has to state its own expected
    // path.
    fs::create_symlink("loop2", root + "/a/loop1");                   // a cycle
    fs::create_symlink("loop1", root + "/a/loop2");
    fs::create_directory_symlink("/", root + "/a/toroot");            // a link to the root
    zvtest::writeFile(root + "/a/b/c/file", "x");

    struct Case {
        std::string path;
        std::string expected;  // empty: the same as realpath(3)
    };
    // Links have to be resolved before ".." is applied. In a/b/up/../other, "up" leads to a, ".."
    // then to root, and the result is root/other; working on the text alone would give a/b/other.
    // In the row through toroot, substr(1) drops root's leading slash, so the walk starts again
    // from "/" and arrives at root/a.
    const std::vector<Case> cases = {
        {root + "/a/b/up/b/c/file", ""},
        {root + "/a/b/up/../other", ""},
        {root + "/a/abs/deep", ""},
        {root + "/a/toroot", "/"},
        {root + "/a/toroot/" + root.substr(1) + "/a", ""},
        {"/", "/"},
        {root + "/a/b/missing/../x/y", root + "/a/b/x/y"},  // the missing tail is only canonicalized
        {root + "/a/loop1/x", root + "/a/loop2/x"},  // each component queried once: the cycle ends
        {root + "/a//./b/", ""},
    };
    for (const Case& c : cases) {
        const std::string expected = c.expected.empty() ? libcRealPath(c.path) : c.expected;
        // Stops if realpath failed on a row that relies on it; otherwise an empty string would be
        // taken as the expected answer.
        ASSERT_FALSE(expected.empty()) << c.path;
        EXPECT_EQ(Path::RealPath(c.path), expected) << c.path;
    }
    // A relative path resolves against the working directory.
    const std::string saved = FileSystem::GetWorkingDirectory();
    // The working directory belongs to the whole process. The two checks that follow are EXPECTs,
    // so a mismatch still lets the test go on to restore it.
    ASSERT_TRUE(FileSystem::SetWorkingDirectory((root + "/a/b").c_str()));
    // "up" leads from a/b to a, and "abs" from there to root/other, so both a relative and an
    // absolute link are followed.
    EXPECT_EQ(Path::RealPath("up/abs"), root + "/other");
    // An empty path resolves to the working directory itself.
    EXPECT_EQ(Path::RealPath(""), root + "/a/b");
    // Restored before temp goes out of scope, so that later tests do not start inside this test's
    // folder.
    ASSERT_TRUE(FileSystem::SetWorkingDirectory(saved.c_str()));
}

}  // namespace
