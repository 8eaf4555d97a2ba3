// File-system access in a private temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/FileSystem.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

using zvtest::readFile;
using zvtest::writeFile;

TEST(ZvFileSystem, WholeFileReads) {
    zvtest::TempDir dir;
    const std::string path = dir.file("data.bin");
    writeFile(path, std::string("0123456789", 10));
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
    ASSERT_TRUE(fp);
    // Starts the handle away from the beginning, so that the checks below can tell whether a call
    // moves or respects the position.
    ASSERT_EQ(FileSystem::FSeek64(fp.get(), 4, SEEK_SET), 0);
    EXPECT_EQ(FileSystem::FSize64(fp.get()), 10);
    EXPECT_EQ(FileSystem::FTell64(fp.get()), 4);  // the size leaves the position alone
    const auto bytes = FileSystem::ReadBinaryFile(fp.get());  // from mid-file: still the whole file
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");
    EXPECT_EQ(FileSystem::FTell64(fp.get()), 10);

    writeFile(dir.file("empty"), "");
    const auto empty = FileSystem::ReadBinaryFile(dir.file("empty").c_str());
    // An empty file is a result with no bytes, while a missing one is no result at all. Callers
    // must test for the value before they look at the size.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(FileSystem::ReadFileToString(path.c_str()), "0123456789");
    EXPECT_FALSE(FileSystem::ReadBinaryFile(dir.file("missing").c_str()));
    // A folder opens for reading, and its end lies at the largest offset: it is no file to read.
    EXPECT_FALSE(FileSystem::ReadBinaryFile(dir.path().c_str()));
    EXPECT_FALSE(FileSystem::ReadFileToString(dir.path().c_str()));

    const std::span<const u8> mapped = FileSystem::MapBinaryFileForRead(path.c_str());
    ASSERT_EQ(mapped.size(), 10u);
    EXPECT_EQ(mapped[9], '9');
    // The span refers to mapped memory that the caller has to give back; it must not be read after
    // this.
    FileSystem::UnmapFile(mapped);
    // An empty file yields an empty span, so emptiness alone does not tell a caller that mapping
    // failed.
    EXPECT_TRUE(FileSystem::MapBinaryFileForRead(dir.file("empty").c_str()).empty());

    Error error;
    EXPECT_EQ(FileSystem::OpenCFile(dir.file("missing").c_str(), "rb", &error), nullptr);
    // The text is compared with one built from ENOENT, so the test does not depend on the wording
    // of the system message.
    EXPECT_EQ(error.GetDescription(), Error::CreateErrno(ENOENT).GetDescription());
    // The error argument may be null; failure then shows only in the negative descriptor.
    EXPECT_LT(FileSystem::OpenFDFile(dir.file("missing").c_str(), O_RDONLY, 0, nullptr), 0);
}

TEST(ZvFileSystem, WritesReportEveryFailure) {
    zvtest::TempDir dir;
    const std::string path = dir.file("out.bin");
    EXPECT_TRUE(FileSystem::WriteStringToFile(path.c_str(), "hello"));
    EXPECT_EQ(readFile(path), "hello");
    // A null pointer is accepted along with a length of zero, and the five bytes written before
    // must be gone.
    EXPECT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), nullptr, 0));  // truncates
    EXPECT_EQ(readFile(path), "");
    // Missing parent folders are not created by a write.
    EXPECT_FALSE(FileSystem::WriteStringToFile(dir.file("no/dir/x").c_str(), "x"));
    // A full disk: fwrite buffers the bytes, the close fails, and the write is a failure.
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    EXPECT_FALSE(FileSystem::WriteStringToFile("/dev/full", "cache contents"));
    // One mebibyte is far more than stdio buffers, so here the failure already comes up while
    // writing, not first at the close.
    const std::string big(1 << 20, 'z');
    EXPECT_FALSE(FileSystem::WriteBinaryFile("/dev/full", big.data(), big.size()));
}

TEST(ZvFileSystem, StatAndTests) {
    zvtest::TempDir dir;
    writeFile(dir.file("f"), "12345");
    std::filesystem::create_directory(dir.file("d"));
    FILESYSTEM_STAT_DATA sd{};
    ASSERT_TRUE(FileSystem::StatFile(dir.file("f").c_str(), &sd));
    EXPECT_EQ(sd.size, 5);
    EXPECT_EQ(sd.attributes, 0u);
    ASSERT_TRUE(FileSystem::StatFile(dir.file("d").c_str(), &sd));
    // A folder is reported with size 0, whatever the system stores for it, and is known by its
    // attribute.
    EXPECT_EQ(sd.size, 0);
    EXPECT_EQ(sd.attributes, ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(FileSystem::StatFile("", &sd));
    EXPECT_EQ(FileSystem::GetPathFileSize(dir.file("d").c_str()), 0);
    // Absence is -1, which keeps it apart from the 0 of a folder or an empty file.
    EXPECT_EQ(FileSystem::GetPathFileSize(dir.file("missing").c_str()), -1);
    EXPECT_EQ(FileSystem::GetPathFileSize(""), -1);
    EXPECT_TRUE(FileSystem::GetFileTimestamp(dir.file("f").c_str()).has_value());
    EXPECT_FALSE(FileSystem::FileExists(dir.file("d").c_str()));
    EXPECT_TRUE(FileSystem::FileExists("/dev/null"));  // devices count as files
    EXPECT_TRUE(FileSystem::DirectoryExists(dir.file("d").c_str()));
    EXPECT_FALSE(FileSystem::DirectoryExists(""));
    EXPECT_TRUE(FileSystem::DirectoryIsEmpty(dir.file("d").c_str()));
    // A missing folder counts as empty too, so this call cannot be used to learn whether a folder
    // exists.
    EXPECT_TRUE(FileSystem::DirectoryIsEmpty(dir.file("missing").c_str()));
    EXPECT_FALSE(FileSystem::DirectoryIsEmpty(dir.path().c_str()));
    // The link is made at the first argument, pointing to the second.
    ASSERT_TRUE(FileSystem::CreateSymLink(dir.file("l").c_str(), "f"));
    EXPECT_TRUE(FileSystem::IsSymbolicLink(dir.file("l").c_str()));
    // The target is stored as given, relative to the folder of the link, and not resolved to a
    // full path.
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("l")).string(), "f");
    EXPECT_FALSE(FileSystem::IsSymbolicLink(dir.file("f").c_str()));
    EXPECT_TRUE(FileSystem::DeleteSymbolicLink(dir.file("l").c_str()));
    // Deleting the link must leave the file it pointed to.
    EXPECT_TRUE(FileSystem::FileExists(dir.file("f").c_str()));
}

TEST(ZvFileSystem, DirectoriesAndDeletes) {
    zvtest::TempDir dir;
    Error error;
    // With the recursive flag all three levels are made in one call, and the trailing slash does
    // no harm.
    EXPECT_TRUE(FileSystem::CreateDirectoryPath(dir.file("a/b/c/").c_str(), true, &error)) << error.GetDescription();
    EXPECT_TRUE(FileSystem::DirectoryExists(dir.file("a/b/c").c_str()));
    EXPECT_TRUE(FileSystem::CreateDirectoryPath(dir.file("a/b").c_str(), false, &error));  // exists already
    // Without the flag only the last level may be made; x is missing, so the system call answers
    // ENOENT.
    EXPECT_FALSE(FileSystem::CreateDirectoryPath(dir.file("x/y").c_str(), false, &error));
    EXPECT_EQ(error.GetDescription(), "mkdir() failed: " + Error::CreateErrno(ENOENT).GetDescription());
    writeFile(dir.file("file"), "x");
    EXPECT_FALSE(FileSystem::CreateDirectoryPath(dir.file("file").c_str(), true, &error));
    // An existing path counts as success only if it is a folder. A plain file of that name keeps
    // the EEXIST failure.
    EXPECT_EQ(error.GetDescription(), "mkdir() failed: " + Error::CreateErrno(EEXIST).GetDescription());
    EXPECT_FALSE(FileSystem::CreateDirectoryPath(dir.file("file/sub").c_str(), true, &error));  // a file in the way
    // An empty path fails without touching the error object, so a caller may find old text in it.
    // DeleteFilePath differs here: it reports the empty path.
    Error untouched = Error::CreateString("kept");
    EXPECT_FALSE(FileSystem::CreateDirectoryPath("", true, &untouched));
    EXPECT_EQ(untouched.GetDescription(), "kept");
    EXPECT_TRUE(FileSystem::EnsureDirectoryExists(dir.file("e").c_str(), false));
    // The second call finds the folder already there and must still succeed.
    EXPECT_TRUE(FileSystem::EnsureDirectoryExists(dir.file("e").c_str(), false));

    EXPECT_FALSE(FileSystem::DeleteFilePath(dir.file("a").c_str(), &error));
    // A folder is no file to this call, so it is refused with the same words as a missing path.
    EXPECT_EQ(error.GetDescription(), "File does not exist.");
    EXPECT_FALSE(FileSystem::DeleteFilePath("", &error));
    EXPECT_EQ(error.GetDescription(), "Path is empty.");
    EXPECT_TRUE(FileSystem::DeleteFilePath(dir.file("file").c_str(), &error));
    // Only empty folders are removed, and this one still holds b; e, on the next line, is empty.
    EXPECT_FALSE(FileSystem::DeleteDirectory(dir.file("a").c_str()));  // not empty
    EXPECT_TRUE(FileSystem::DeleteDirectory(dir.file("e").c_str()));

    writeFile(dir.file("old"), "1");
    EXPECT_FALSE(FileSystem::RenamePath(dir.file("old").c_str(), "", &error));
    EXPECT_EQ(error.GetDescription(), "Path is empty.");
    // A refused rename must leave the source where it was.
    EXPECT_TRUE(FileSystem::FileExists(dir.file("old").c_str()));
    EXPECT_FALSE(FileSystem::RenamePath("", dir.file("new").c_str(), &error));
    EXPECT_FALSE(FileSystem::RenamePath(dir.file("missing").c_str(), dir.file("new").c_str(), &error));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's own wording after it is left open.
    EXPECT_EQ(error.GetDescription().rfind("rename() failed: errno 2: ", 0), 0u) << error.GetDescription();
    EXPECT_TRUE(FileSystem::RenamePath(dir.file("old").c_str(), dir.file("new").c_str(), &error));
    EXPECT_EQ(readFile(dir.file("new")), "1");
}

TEST(ZvFileSystem, CopyFilePath) {
    zvtest::TempDir dir;
    const std::string source(10000, 's');
    writeFile(dir.file("src"), source);
    // Shorter than the source and different in content, so both a refused and a completed copy can
    // be recognised.
    writeFile(dir.file("dst"), "keep");
    EXPECT_FALSE(FileSystem::CopyFilePath(dir.file("src").c_str(), dir.file("dst").c_str(), false));
    EXPECT_EQ(readFile(dir.file("dst")), "keep");
    EXPECT_TRUE(FileSystem::CopyFilePath(dir.file("src").c_str(), dir.file("dst").c_str(), true));
    EXPECT_EQ(readFile(dir.file("dst")), source);
    EXPECT_TRUE(FileSystem::CopyFilePath(dir.file("src").c_str(), dir.file("fresh").c_str(), false));
    EXPECT_FALSE(FileSystem::CopyFilePath(dir.file("missing").c_str(), dir.file("x").c_str(), true));
    // The source failed to open, so no empty destination may be left behind.
    EXPECT_FALSE(FileSystem::FileExists(dir.file("x").c_str()));
}

TEST(ZvFileSystemChild, CopyUnderSizeLimit) {
    const char* folder = std::getenv("ZV_COPY_CHILD");
    // The variable is set only by the parent test below. In an ordinary run of the whole binary
    // this test skips itself.
    if (!folder) GTEST_SKIP() << "run by ZvFileSystem.CopyCutShortLeavesNoDestination";
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing us
    // Soft and hard limit are both 5000 bytes and hold for the rest of the process, which is why
    // the copy runs in a child of its own.
    const rlimit limit{5000, 5000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string dir = folder;
    const bool copied = FileSystem::CopyFilePath((dir + "/src").c_str(), (dir + "/dst").c_str(), true);
    // The parent searches the output for this exact line, so the two texts must change together.
    std::printf("copied=%d exists=%d\n", copied, FileSystem::FileExists((dir + "/dst").c_str()));
}

TEST(ZvFileSystem, CopyCutShortLeavesNoDestination) {
    zvtest::TempDir dir;
    // Four times the child's limit, so the copy begins and then breaks off partway.
    writeFile(dir.file("src"), std::string(20000, 'q'));
    // Starts this same binary with only the child test selected and passes the folder through the
    // environment.
    const auto result = child_process::runThisTestBinary("ZvFileSystemChild.CopyUnderSizeLimit",
                                                         {"ZV_COPY_CHILD=" + dir.path().string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The exit code is not enough, since a skipped test also ends with 0. The printed line proves
    // that the copy was tried, failed and left no file.
    EXPECT_NE(result.output.find("copied=0 exists=0"), std::string::npos) << result.output;
}

// Keeps each reported value in order and can ask for a stop. The request is tied to the number of
// values received, so a test can cancel at an exact chunk; the default of -1 never cancels.
class RecordingProgress : public ProgressCallback {
public:
    bool CancelRequested() const override { return cancelAt >= 0 && static_cast<int>(values.size()) >= cancelAt; }
    void SetRangeMaximum(u32 maximum) override { range = maximum; }
    void SetValue(u32 value) override { values.push_back(value); }
    int cancelAt = -1;
    u32 range = 0;
    std::vector<u32> values;
};

TEST(ZvFileSystem, ReadWithProgress) {
    zvtest::TempDir dir;
    writeFile(dir.file("p"), std::string(100, 'p'));
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(dir.file("p").c_str(), "rb");
    std::vector<u8> buffer(100);
    RecordingProgress progress;
    EXPECT_EQ(FileSystem::ReadFileWithProgress(fp.get(), buffer.data(), 100, &progress, nullptr, 40), 100u);
    EXPECT_EQ(progress.range, 100u);
    // Each value is the count of bytes done before a chunk starts. Chunks of 40 begin at 0, 40 and
    // 80, and the final 100 is not reported.
    EXPECT_EQ(progress.values, (std::vector<u32>{0, 40, 80}));
    EXPECT_EQ(buffer[99], 'p');

    // Reading goes on from the current position, which the previous read left at the end.
    std::rewind(fp.get());
    RecordingProgress cancelled;
    cancelled.cancelAt = 1;
    // Progress is scaled to the range 10 to 20. The first value, 10, triggers the request, yet the
    // chunk already begun is finished, so 40 bytes come back and no second value follows.
    EXPECT_EQ(FileSystem::ReadFileWithPartialProgress(fp.get(), buffer.data(), 100, &cancelled, 10, 20, nullptr, 40), 40u);
    EXPECT_EQ(cancelled.values, (std::vector<u32>{10}));

    std::rewind(fp.get());
    Error error;
    RecordingProgress shortFile;
    // The file has only 100 bytes. The first chunk of 60 is full, the second gets 40 and counts as
    // failed, so the result is 60 and not 100.
    EXPECT_EQ(FileSystem::ReadFileWithPartialProgress(fp.get(), buffer.data(), 150, &shortFile, 0, 100, &error, 60), 60u);
    EXPECT_EQ(error.GetDescription().rfind("fread() failed: ", 0), 0u);
}

TEST(ZvFileSystem, ProcessDirectoriesAndLock) {
    EXPECT_EQ(FileSystem::GetProgramPath(), std::filesystem::read_symlink("/proc/self/exe").string());
    const std::string cwd = FileSystem::GetWorkingDirectory();
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
    const std::vector<std::string> roots = FileSystem::GetRootDirectoryList();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.back(), "/");
    zvtest::TempDir dir;
    writeFile(dir.file("lock"), "x");
    // Opened for writing as well, because lockf needs a writable descriptor.
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(dir.file("lock").c_str(), "r+b");
    {
        // Held until the end of this block, so the wait for the child has to stay inside it.
        FileSystem::POSIXLock lock(fp.get());
        // Another process cannot take the section while it is held.
        const pid_t child = ::fork();
        // Record locks belong to one process and are not inherited through fork, so the child
        // competes like any other program.
        if (child == 0) {
            // F_TLOCK returns at once instead of waiting, so the child cannot hang. It leaves
            // through _exit, which skips destructors and so keeps the shared temporary folder in
            // place.
            const int fd = ::open(dir.file("lock").c_str(), O_RDWR);
            ::_exit(::lockf(fd, F_TLOCK, 0) == 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit code 0 means the lock was refused, as wanted, and 1 that the child got it. A child
        // killed by a signal fails the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_FALSE(FileSystem::SetPathCompression(dir.path().c_str(), true));
}

}  // namespace
