// File-system access. Paths are UTF-8 with "/" as the only separator; operations that take an Error*
// fill it from errno on failure (a null pointer is always allowed).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

class Error;

// Follows long operations: the reads with progress ask it for cancellation and report to it, the walk
// only asks for cancellation.
class ProgressCallback {
public:
    virtual ~ProgressCallback() = default;
    virtual bool CancelRequested() const = 0;
    virtual void SetRangeMaximum(u32 maximum) = 0;
    virtual void SetValue(u32 value) = 0;
};

constexpr u32 ATTRIBUTE_DIRECTORY = 1;

// Find flags, combined with OR.
constexpr u32 FIND_RECURSE = 0x01;
constexpr u32 FIND_RELATIVE_NAMES = 0x02;
constexpr u32 FIND_INCLUDE_HIDDEN = 0x04;
constexpr u32 FIND_INCLUDE_FOLDERS = 0x08;
constexpr u32 FIND_INCLUDE_FILES = 0x10;
constexpr u32 FIND_KEEP_RESULTS = 0x20;
constexpr u32 FIND_SORT = 0x40;

struct FILESYSTEM_STAT_DATA {
    s64 creation_time;
    s64 modification_time;
    s64 size;
    u32 attributes;
};

struct FILESYSTEM_FIND_DATA {
    s64 creation_time;
    s64 modification_time;
    std::string file_name;
    s64 size;
    u32 attributes;
};

namespace FileSystem {

using FindResultsArray = std::vector<FILESYSTEM_FIND_DATA>;

struct FileDeleter {
    void operator()(std::FILE* fp) const {
        if (fp) std::fclose(fp);
    }
};
using ManagedCFilePtr = std::unique_ptr<std::FILE, FileDeleter>;

// Accepted by the shared-open forms and ignored on this platform.
enum class FileShareMode {
    DenyReadWrite,
    DenyWrite,
    DenyRead,
    DenyNone,
};

std::FILE* OpenCFile(const char* filename, const char* mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedCFile(const char* filename, const char* mode, Error* error = nullptr);
std::FILE* OpenSharedCFile(const char* filename, const char* mode, FileShareMode share_mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedSharedCFile(const char* filename, const char* mode, FileShareMode share_mode,
                                       Error* error = nullptr);
int OpenFDFile(const char* filename, int flags, int mode, Error* error = nullptr);
// Opens the path, or else a file in the same (existing) directory whose name differs in case only.
std::FILE* OpenCFileTryIgnoreCase(const char* filename, const char* mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedCFileTryIgnoreCase(const char* filename, const char* mode, Error* error = nullptr);

int FSeek64(std::FILE* fp, s64 offset, int whence);
s64 FTell64(std::FILE* fp);
s64 FSize64(std::FILE* fp);

// The whole file, whatever the position; an empty file gives an engaged, empty result.
std::optional<std::vector<u8>> ReadBinaryFile(const char* filename);
std::optional<std::vector<u8>> ReadBinaryFile(std::FILE* fp);
std::optional<std::string> ReadFileToString(const char* filename);
std::optional<std::string> ReadFileToString(std::FILE* fp);
// False when the file does not open, takes fewer bytes than given or does not close cleanly.
bool WriteBinaryFile(const char* filename, const void* data, size_t data_length);
bool WriteStringToFile(const char* filename, const std::string_view sv);
size_t ReadFileWithProgress(std::FILE* fp, void* dst, size_t length, ProgressCallback* progress,
                            Error* error = nullptr, size_t chunk_size = 16 * 1024 * 1024);
size_t ReadFileWithPartialProgress(std::FILE* fp, void* dst, size_t length, ProgressCallback* progress,
                                   int startPercent, int endPercent, Error* error = nullptr,
                                   size_t chunk_size = 16 * 1024 * 1024);
std::span<const u8> MapBinaryFileForRead(const char* filename);
std::span<const u8> MapBinaryFileForRead(std::FILE* fp);
void UnmapFile(std::span<const u8> data);

bool StatFile(const char* path, struct stat* st);
bool StatFile(std::FILE* fp, struct stat* st);
bool StatFile(const char* path, FILESYSTEM_STAT_DATA* pStatData);
bool StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* pStatData);
s64 GetPathFileSize(const char* path);
std::optional<std::time_t> GetFileTimestamp(const char* path);
bool FileExists(const char* path);
bool DirectoryExists(const char* path);
bool DirectoryIsEmpty(const char* path);
bool IsSymbolicLink(const char* path);

bool CreateDirectoryPath(const char* path, bool recursive, Error* error = nullptr);
bool EnsureDirectoryExists(const char* path, bool recursive, Error* error = nullptr);
bool DeleteFilePath(const char* path, Error* error = nullptr);
bool DeleteDirectory(const char* path);
bool RecursiveDeleteDirectory(const char* path);
// A copy that fails part way leaves no destination file.
bool CopyFilePath(const char* source, const char* destination, bool replace);
bool RenamePath(const char* OldPath, const char* NewPath, Error* error = nullptr);
// Creates the link at `link` pointing to `target`.
bool CreateSymLink(const char* link, const char* target);
bool DeleteSymbolicLink(const char* path, Error* error = nullptr);
bool SetPathCompression(const char* path, bool enable);

// Lists the entries of a directory (or its whole tree) that match a pattern; true when this call
// added at least one. Every directory, the root included, is entered at most once.
bool FindFiles(const char* path, const char* pattern, u32 flags, FindResultsArray* results,
               ProgressCallback* cancel = nullptr);

std::string GetProgramPath();
std::string GetPackagePath();
std::string GetWorkingDirectory();
bool SetWorkingDirectory(const char* path);
std::vector<std::string> GetRootDirectoryList();

// Locks the section from the current position to the end (and beyond) against other processes.
class POSIXLock {
public:
    explicit POSIXLock(int fd);
    explicit POSIXLock(std::FILE* fp);
    ~POSIXLock();
    POSIXLock(const POSIXLock&) = delete;
    POSIXLock& operator=(const POSIXLock&) = delete;

private:
    int m_fd;
};

}  // namespace FileSystem
