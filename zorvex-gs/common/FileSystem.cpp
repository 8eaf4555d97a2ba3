#include "common/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "common/StringUtil.h"

// ---------------------------------------------------------------------------------------------------
// Path strings

namespace {

// Appends byte by byte, dropping every "/" that would follow a "/".
void PathAppendString(std::string& dst, const std::string_view str) {
    dst.reserve(dst.length() + str.length());
    char last = dst.empty() ? '\0' : dst.back();
    for (const char c : str) {
        if (c == '/' && last == '/') continue;
        dst.push_back(c);
        last = c;
    }
}

// The last "." of the file name part, or npos.
std::string_view::size_type ExtensionDot(const std::string_view path) {
    const std::string_view::size_type slash = path.rfind('/');
    const std::string_view::size_type dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string_view::npos;
    return dot;
}

void TrimTrailingSlashesKeepingRoot(std::string& s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
}

}  // namespace

bool Path::IsAbsolute(const std::string_view path) {
    return !path.empty() && path[0] == '/';
}

bool Path::IsValidFileName(const std::string_view str, bool allow_slashes) {
    std::size_t pos = 0;
    while (pos < str.length()) {
        char32_t ch;
        pos += StringUtil::DecodeUTF8(str, pos, &ch);
        if (ch == U'*' || (ch == U'/' && !allow_slashes)) return false;
    }
    return true;
}

std::string Path::SanitizeFileName(const std::string_view str, bool strip_slashes) {
    std::string ret;
    ret.reserve(str.length());
    std::size_t pos = 0;
    while (pos < str.length()) {
        char32_t ch;
        pos += StringUtil::DecodeUTF8(str, pos, &ch);
        if (ch == U'*' || (ch == U'/' && strip_slashes)) ch = U'_';
        StringUtil::EncodeAndAppendUTF8(ret, ch);
    }
    return ret;
}

void Path::SanitizeFileName(std::string* str, bool strip_slashes) {
    const std::string copy(*str);
    *str = SanitizeFileName(copy, strip_slashes);
}

std::string_view Path::GetExtension(const std::string_view path) {
    const std::string_view::size_type dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

std::string_view Path::StripExtension(const std::string_view path) {
    const std::string_view::size_type dot = ExtensionDot(path);
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

std::string Path::ReplaceExtension(const std::string_view path, const std::string_view new_extension) {
    const std::string_view::size_type dot = ExtensionDot(path);
    if (dot == std::string_view::npos) return std::string(path);
    std::string ret(path.substr(0, dot + 1));
    ret.append(new_extension);
    return ret;
}

std::string_view Path::GetDirectory(const std::string_view path) {
    const std::string_view::size_type slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view Path::GetFileName(const std::string_view path) {
    const std::string_view::size_type slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view Path::GetFileTitle(const std::string_view path) {
    const std::string_view filename = GetFileName(path);
    const std::string_view::size_type dot = filename.rfind('.');
    return dot == std::string_view::npos ? filename : filename.substr(0, dot);
}

std::string Path::ChangeFileName(const std::string_view path, const std::string_view new_filename) {
    std::string ret;
    PathAppendString(ret, path);
    const std::string::size_type slash = ret.rfind('/');
    if (slash == std::string::npos) {
        ret.clear();
        PathAppendString(ret, new_filename);
    } else if (!new_filename.empty()) {
        ret.erase(slash + 1);
        PathAppendString(ret, new_filename);
    } else {
        ret.erase(slash);
    }
    return ret;
}

void Path::ChangeFileName(std::string* path, const std::string_view new_filename) {
    *path = ChangeFileName(*path, new_filename);
}

std::string Path::AppendDirectory(const std::string_view path, const std::string_view new_dir) {
    std::string ret;
    if (new_dir.empty()) {
        PathAppendString(ret, path);
        return ret;
    }
    ret.reserve(path.length() + new_dir.length() + 1);
    const std::string_view::size_type slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        PathAppendString(ret, path.substr(0, slash + 1));
        // The root keeps its "/": "/x" with "d" gives "/d/x".
        TrimTrailingSlashesKeepingRoot(ret);
        if (ret != "/") ret.push_back('/');
        PathAppendString(ret, new_dir);
        if (slash + 1 < path.length()) {
            ret.push_back('/');
            PathAppendString(ret, path.substr(slash + 1));
        }
    } else {
        PathAppendString(ret, new_dir);
        if (!path.empty()) {
            ret.push_back('/');
            PathAppendString(ret, path);
        }
    }
    return ret;
}

void Path::AppendDirectory(std::string* path, const std::string_view new_dir) {
    *path = AppendDirectory(*path, new_dir);
}

std::string Path::BuildRelativePath(const std::string_view path, const std::string_view new_filename) {
    const std::string_view::size_type slash = path.rfind('/');
    std::string ret;
    if (slash != std::string_view::npos) ret.assign(path.substr(0, slash + 1));
    ret.append(new_filename);
    return ret;
}

std::string Path::ToNativePath(const std::string_view path) {
    std::string ret;
    PathAppendString(ret, path);
    if (ret.length() > 1 && ret.back() == '/') ret.pop_back();
    return ret;
}

void Path::ToNativePath(std::string* path) {
    *path = ToNativePath(*path);
}

std::string Path::Combine(const std::string_view base, const std::string_view next) {
    std::string ret;
    ret.reserve(base.length() + next.length() + 1);
    PathAppendString(ret, base);
    while (!ret.empty() && ret.back() == '/') ret.pop_back();
    ret.push_back('/');
    PathAppendString(ret, next);
    TrimTrailingSlashesKeepingRoot(ret);
    return ret;
}

std::vector<std::string_view> Path::SplitNativePath(const std::string_view path) {
    std::vector<std::string_view> parts;
    std::string_view::size_type start = 0;
    for (std::string_view::size_type pos = 0; pos < path.length(); pos++) {
        if (path[pos] != '/') continue;
        if (pos > start || pos == 0) parts.push_back(path.substr(start, pos - start));
        start = pos + 1;
    }
    if (start < path.length()) parts.push_back(path.substr(start));
    return parts;
}

std::string Path::JoinNativePath(const std::vector<std::string_view>& components) {
    // The root marker alone is the root.
    if (components.size() == 1 && components[0].empty()) return "/";
    std::string ret;
    for (std::size_t i = 0; i < components.size(); i++) {
        if (i > 0) ret.push_back('/');
        ret.append(components[i]);
    }
    return ret;
}

std::vector<std::string_view> Path::SplitWindowsPath(const std::string_view path) {
    std::vector<std::string_view> parts;
    std::string_view::size_type start = 0;
    std::string_view::size_type pos = 0;
    if (path.length() >= 3 && path[0] == '\\' && path[1] == '\\') pos = 2;
    for (; pos < path.length(); pos++) {
        if (path[pos] != '/' && path[pos] != '\\') continue;
        if (pos > start) parts.push_back(path.substr(start, pos - start));
        start = pos + 1;
    }
    if (start < path.length()) parts.push_back(path.substr(start));
    return parts;
}

std::string Path::JoinWindowsPath(const std::vector<std::string_view>& components) {
    std::string ret;
    for (std::size_t i = 0; i < components.size(); i++) {
        if (i > 0) ret.push_back('\\');
        ret.append(components[i]);
    }
    return ret;
}

std::string Path::Canonicalize(const std::string_view path) {
    const std::vector<std::string_view> components = SplitNativePath(path);
    std::vector<std::string_view> kept;
    kept.reserve(components.size());
    for (const std::string_view part : components) {
        if (part == ".") {
            if (components.size() == 1) kept.push_back(part);
            continue;
        }
        if (part == "..") {
            // Above the root there is nothing: "/.." is "/". A relative path keeps its leading "..".
            if (!kept.empty() && kept.back().empty()) continue;
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
        }
        kept.push_back(part);
    }
    return JoinNativePath(kept);
}

void Path::Canonicalize(std::string* path) {
    *path = Canonicalize(*path);
}

std::string Path::MakeRelative(const std::string_view path, const std::string_view relative_to) {
    std::vector<std::string_view> path_parts = SplitNativePath(path);
    const std::vector<std::string_view> base_parts = SplitNativePath(relative_to);
    std::vector<std::string_view> result;
    if (IsAbsolute(path) && IsAbsolute(relative_to)) {
        std::size_t shared = 0;
        while (shared < path_parts.size() && shared < base_parts.size() && path_parts[shared] == base_parts[shared])
            shared++;
        for (std::size_t i = shared; i < base_parts.size(); i++) result.push_back("..");
        for (std::size_t i = shared; i < path_parts.size(); i++) result.push_back(path_parts[i]);
    } else {
        result = std::move(path_parts);
    }
    return JoinNativePath(result);
}

std::string Path::RealPath(const std::string_view path) {
    std::string combined;
    std::vector<std::string_view> components;
    if (!path.empty() && IsAbsolute(path)) {
        components = SplitNativePath(path);
    } else {
        combined = Combine(FileSystem::GetWorkingDirectory(), path);
        components = SplitNativePath(combined);
    }
    if (components.empty()) return {};

    std::size_t estimate = components.size() + 1;
    for (const std::string_view& part : components) estimate += part.length();
    std::string result, base;
    result.reserve(estimate);
    base.reserve(estimate);
    std::vector<char> link(std::max<std::size_t>(estimate, 15));

    bool queried = true;
    for (const std::string_view& part : components) {
        base = result;
        if (result.empty() || result.back() != '/') result.push_back('/');
        result.append(part);
        if (!queried) continue;  // below the first entry that cannot be queried: text only
        struct stat st;
        if (lstat(result.c_str(), &st) != 0) {
            queried = false;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        ssize_t length;
        for (;;) {
            length = readlink(result.c_str(), link.data(), link.size());
            if (length < 0 || static_cast<std::size_t>(length) < link.size()) break;
            link.resize(link.size() * 2);
        }
        if (length < 0) {
            queried = false;
            continue;
        }
        const std::string_view target(link.data(), static_cast<std::size_t>(length));
        if (!target.empty() && target[0] == '/') {
            result.assign(target);
        } else {
            result = base;
            if (result.empty() || result.back() != '/') result.push_back('/');
            result.append(target);
        }
    }
    return Canonicalize(result);
}

std::string Path::URLEncode(std::string_view str) {
    std::string ret;
    ret.reserve(str.length() + ((str.length() + 3) / 4) * 3);
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : str) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool mark = u != 0 && std::strchr("!'()*-._~", u) != nullptr;
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || mark) {
            ret.push_back(c);
        } else {
            ret.push_back('%');
            ret.push_back(hex[u >> 4]);
            ret.push_back(hex[u & 15]);
        }
    }
    return ret;
}

std::string Path::URLDecode(std::string_view str) {
    std::string ret;
    ret.reserve(str.length());
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (std::size_t i = 0; i < str.length(); i++) {
        if (str[i] == '%') {
            if (i + 2 >= str.length()) break;  // a cut escape ends the text
            ret.push_back(static_cast<char>((digit(str[i + 1]) << 4) | digit(str[i + 2])));
            i += 2;
        } else {
            ret.push_back(str[i]);
        }
    }
    return ret;
}

std::string Path::CreateFileURL(std::string_view path) {
    const std::vector<std::string_view> components = SplitNativePath(path);
    if (components.empty())
        zvOnAssertFail(__FILE__, __LINE__, "std::string Path::CreateFileURL(std::string_view)",
                       "Trying to create a URL from an empty path.");
    std::string ret;
    ret.reserve(path.length() + 10);
    ret.append("file://");
    ret.append(components[0]);
    for (std::size_t i = 1; i < components.size(); i++) fmt::format_to(std::back_inserter(ret), "/{}", URLEncode(components[i]));
    return ret;
}

// ---------------------------------------------------------------------------------------------------
// Files

namespace FileSystem {

std::FILE* OpenCFile(const char* filename, const char* mode, Error* error) {
    std::FILE* fp = std::fopen(filename, mode);
    if (!fp) Error::SetErrno(error, errno);
    return fp;
}

ManagedCFilePtr OpenManagedCFile(const char* filename, const char* mode, Error* error) {
    return ManagedCFilePtr(OpenCFile(filename, mode, error));
}

std::FILE* OpenSharedCFile(const char* filename, const char* mode, FileShareMode share_mode, Error* error) {
    (void)share_mode;
    return OpenCFile(filename, mode, error);
}

ManagedCFilePtr OpenManagedSharedCFile(const char* filename, const char* mode, FileShareMode share_mode,
                                       Error* error) {
    return ManagedCFilePtr(OpenSharedCFile(filename, mode, share_mode, error));
}

int OpenFDFile(const char* filename, int flags, int mode, Error* error) {
    const int fd = open(filename, flags, mode);
    if (fd < 0) Error::SetErrno(error, errno);
    return fd;
}

std::FILE* OpenCFileTryIgnoreCase(const char* filename, const char* mode, Error* error) {
    std::FILE* fp = std::fopen(filename, mode);
    if (fp) return fp;
    const int first_errno = errno;
    const std::string_view path(filename);
    const std::string_view::size_type slash = path.rfind('/');
    const std::string directory(slash == std::string_view::npos || slash == 0 ? std::string_view() : path.substr(0, slash));
    FindResultsArray files;
    if (FindFiles(directory.c_str(), "*", FIND_INCLUDE_FILES | FIND_INCLUDE_HIDDEN, &files)) {
        for (const FILESYSTEM_FIND_DATA& file : files) {
            if (StringUtil::compareNoCase(file.file_name, path)) {
                fp = std::fopen(file.file_name.c_str(), mode);
                break;
            }
        }
    }
    if (!fp) Error::SetErrno(error, first_errno);
    return fp;
}

ManagedCFilePtr OpenManagedCFileTryIgnoreCase(const char* filename, const char* mode, Error* error) {
    return ManagedCFilePtr(OpenCFileTryIgnoreCase(filename, mode, error));
}

int FSeek64(std::FILE* fp, s64 offset, int whence) {
    return fseeko(fp, static_cast<off_t>(offset), whence);
}

s64 FTell64(std::FILE* fp) {
    return static_cast<s64>(ftello(fp));
}

s64 FSize64(std::FILE* fp) {
    const s64 position = FTell64(fp);
    if (position < 0) return -1;
    if (FSeek64(fp, 0, SEEK_END) != 0) return -1;
    const s64 size = FTell64(fp);
    if (size < 0) return -1;
    if (FSeek64(fp, position, SEEK_SET) != 0) return -1;
    return size;
}

namespace {
template <typename Container>
std::optional<Container> ReadWholeFile(std::FILE* fp) {
    // A folder opens for reading too, and its end lies at the largest offset: only a regular file's
    // size is a number of bytes to read.
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const s64 size = FSize64(fp);
    if (size < 0) return std::nullopt;
    FSeek64(fp, 0, SEEK_SET);
    Container data(static_cast<std::size_t>(size), 0);
    if (size > 0 && std::fread(data.data(), 1, data.size(), fp) != data.size()) return std::nullopt;
    return data;
}
}  // namespace

std::optional<std::vector<u8>> ReadBinaryFile(const char* filename) {
    ManagedCFilePtr fp(std::fopen(filename, "rb"));
    if (!fp) return std::nullopt;
    return ReadBinaryFile(fp.get());
}

std::optional<std::vector<u8>> ReadBinaryFile(std::FILE* fp) {
    return ReadWholeFile<std::vector<u8>>(fp);
}

std::optional<std::string> ReadFileToString(const char* filename) {
    ManagedCFilePtr fp(std::fopen(filename, "rb"));
    if (!fp) return std::nullopt;
    return ReadFileToString(fp.get());
}

std::optional<std::string> ReadFileToString(std::FILE* fp) {
    return ReadWholeFile<std::string>(fp);
}

bool WriteBinaryFile(const char* filename, const void* data, size_t data_length) {
    std::FILE* fp = std::fopen(filename, "wb");
    if (!fp) return false;
    bool ok = data_length == 0 || std::fwrite(data, 1, data_length, fp) == data_length;
    // Buffered bytes reach the disk only at the close: a full disk shows up here.
    if (std::fclose(fp) != 0) ok = false;
    return ok;
}

bool WriteStringToFile(const char* filename, const std::string_view sv) {
    return WriteBinaryFile(filename, sv.data(), sv.size());
}

size_t ReadFileWithProgress(std::FILE* fp, void* dst, size_t length, ProgressCallback* progress, Error* error,
                            size_t chunk_size) {
    progress->SetRangeMaximum(100);
    return ReadFileWithPartialProgress(fp, dst, length, progress, 0, 100, error, chunk_size);
}

size_t ReadFileWithPartialProgress(std::FILE* fp, void* dst, size_t length, ProgressCallback* progress,
                                   int startPercent, int endPercent, Error* error, size_t chunk_size) {
    size_t done = 0;
    while (done < length) {
        if (progress->CancelRequested()) break;
        const size_t chunk = std::min(chunk_size, length - done);
        if (std::fread(static_cast<u8*>(dst) + done, chunk, 1, fp) != 1) {
            Error::SetErrno(error, "fread() failed: ", errno);
            break;
        }
        const u64 span = static_cast<u64>(static_cast<s64>(endPercent) - startPercent);
        progress->SetValue(static_cast<u32>(static_cast<u64>(startPercent) + span * done / length));
        done += chunk;
    }
    return done;
}

std::span<const u8> MapBinaryFileForRead(const char* filename) {
    const int fd = open(filename, O_RDONLY);
    if (fd < 0) return {};
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        close(fd);
        return {};
    }
    void* ptr = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (ptr == MAP_FAILED) return {};
    return std::span<const u8>(static_cast<const u8*>(ptr), static_cast<size_t>(st.st_size));
}

std::span<const u8> MapBinaryFileForRead(std::FILE* fp) {
    const int fd = fileno(fp);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return {};
    void* ptr = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (ptr == MAP_FAILED) return {};
    return std::span<const u8>(static_cast<const u8*>(ptr), static_cast<size_t>(st.st_size));
}

void UnmapFile(std::span<const u8> data) {
    if (!data.empty()) munmap(const_cast<u8*>(data.data()), data.size());
}

// ---------------------------------------------------------------------------------------------------
// Stat records and tests

namespace {
void FillStatData(const struct stat& st, FILESYSTEM_STAT_DATA* data) {
    data->creation_time = static_cast<s64>(st.st_ctime);
    data->modification_time = static_cast<s64>(st.st_mtime);
    data->size = S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
    data->attributes = S_ISDIR(st.st_mode) ? ATTRIBUTE_DIRECTORY : 0;
}
}  // namespace

bool StatFile(const char* path, struct stat* st) {
    return stat(path, st) == 0;
}

bool StatFile(std::FILE* fp, struct stat* st) {
    const int fd = fileno(fp);
    return fd >= 0 && fstat(fd, st) == 0;
}

bool StatFile(const char* path, FILESYSTEM_STAT_DATA* pStatData) {
    struct stat st;
    if (!path[0] || stat(path, &st) != 0) return false;
    FillStatData(st, pStatData);
    return true;
}

bool StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* pStatData) {
    struct stat st;
    if (!StatFile(fp, &st)) return false;
    FillStatData(st, pStatData);
    return true;
}

s64 GetPathFileSize(const char* path) {
    struct stat st;
    if (!path[0] || stat(path, &st) != 0) return -1;
    return S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
}

std::optional<std::time_t> GetFileTimestamp(const char* path) {
    struct stat st;
    if (!path[0] || stat(path, &st) != 0) return std::nullopt;
    return st.st_mtime;
}

bool FileExists(const char* path) {
    struct stat st;
    return path[0] && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const char* path) {
    struct stat st;
    return path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryIsEmpty(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return true;
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        empty = false;
        break;
    }
    closedir(dir);
    return empty;
}

bool IsSymbolicLink(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// ---------------------------------------------------------------------------------------------------
// Changing the tree

bool CreateDirectoryPath(const char* path, bool recursive, Error* error) {
    const std::size_t length = std::strlen(path);
    if (length == 0) return false;
    if (mkdir(path, 0777) == 0) return true;
    const int err = errno;
    if (err == EEXIST) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
        Error::SetErrno(error, "mkdir() failed: ", err);
        return false;
    }
    if (err != ENOENT || !recursive) {
        Error::SetErrno(error, "mkdir() failed: ", err);
        return false;
    }
    std::string prefix;
    prefix.reserve(length);
    for (std::size_t i = 1; i < length; i++) {
        if (path[i] != '/') continue;
        prefix.assign(path, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            Error::SetErrno(error, "mkdir() failed: ", errno);
            return false;
        }
    }
    if (path[length - 1] != '/' && mkdir(path, 0777) != 0 && errno != EEXIST) {
        Error::SetErrno(error, "mkdir() failed: ", errno);
        return false;
    }
    return true;
}

bool EnsureDirectoryExists(const char* path, bool recursive, Error* error) {
    if (DirectoryExists(path)) return true;
    return CreateDirectoryPath(path, recursive, error);
}

bool DeleteFilePath(const char* path, Error* error) {
    if (!path[0]) {
        Error::SetStringView(error, "Path is empty.");
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
        Error::SetStringView(error, "File does not exist.");
        return false;
    }
    if (unlink(path) != 0) {
        Error::SetErrno(error, "unlink() failed: ", errno);
        return false;
    }
    return true;
}

bool DeleteDirectory(const char* path) {
    struct stat st;
    if (!path[0] || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return rmdir(path) == 0;
}

bool CopyFilePath(const char* source, const char* destination, bool replace) {
    if (!replace && destination[0] && FileExists(destination)) return false;
    std::FILE* in = std::fopen(source, "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(destination, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    while (!std::feof(in)) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), in);
        if (got == 0 && !std::feof(in)) {
            ok = false;
            break;
        }
        if (got > 0 && std::fwrite(buffer, 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    if (ok && std::fflush(out) != 0) ok = false;
    // A close that fails has lost buffered bytes as well.
    if (std::fclose(out) != 0) ok = false;
    std::fclose(in);
    if (!ok) DeleteFilePath(destination);
    return ok;
}

bool RenamePath(const char* OldPath, const char* NewPath, Error* error) {
    if (!OldPath[0] || !NewPath[0]) {
        Error::SetStringView(error, "Path is empty.");
        return false;
    }
    if (rename(OldPath, NewPath) != 0) {
        const int err = errno;
        Console.Error("rename('%s', '%s') failed: %d", OldPath, NewPath, err);
        Error::SetErrno(error, "rename() failed: ", err);
        return false;
    }
    return true;
}

bool CreateSymLink(const char* link, const char* target) {
    return symlink(target, link) == 0;
}

bool DeleteSymbolicLink(const char* path, Error* error) {
    if (unlink(path) != 0) {
        Error::SetErrno(error, "unlink() failed: ", errno);
        return false;
    }
    return true;
}

bool SetPathCompression(const char* path, bool enable) {
    (void)path;
    (void)enable;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Directory walk

namespace {

u32 RecursiveFindFiles(const char* origin_path, const char* parent_path, const char* path, const char* pattern,
                       u32 flags, FindResultsArray* results, std::vector<std::string>& visited,
                       ProgressCallback* cancel) {
    if (cancel && cancel->CancelRequested()) return 0;
    std::string folder_name;
    if (!path)
        folder_name = origin_path;
    else if (!parent_path)
        folder_name = fmt::format("{}/{}", origin_path, path);
    else
        folder_name = fmt::format("{}/{}/{}", origin_path, parent_path, path);

    DIR* dir = opendir(folder_name.c_str());
    if (!dir) return 0;

    const bool has_wildcards = std::strpbrk(pattern, "*?") != nullptr;
    const bool wildcard_matches_all = std::strcmp(pattern, "*") == 0;
    u32 count = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') {
            if (name[1] == 0 || (name[1] == '.' && name[2] == 0)) continue;
            if (!(flags & FIND_INCLUDE_HIDDEN)) continue;
        }
        const std::string full_path = fmt::format("{}/{}", folder_name, name);
        // Relative to the open directory: the same answer as stat of the full path (links followed)
        // without walking the path again for every entry.
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, 0) != 0) continue;

        FILESYSTEM_FIND_DATA data;
        data.attributes = 0;
        if (S_ISDIR(st.st_mode)) {
            if (flags & FIND_RECURSE) {
                // Every directory is entered once; the root's real path is "/" like any other, so a
                // link to it is entered once too.
                const std::string real = Path::RealPath(full_path);
                const bool seen = !real.empty() && std::find(visited.begin(), visited.end(), real) != visited.end();
                if (!seen) {
                    if (!real.empty()) visited.push_back(real);
                    std::string child_parent;
                    const char* child_parent_ptr = nullptr;
                    if (parent_path) {
                        child_parent = fmt::format("{}/{}", parent_path, path);
                        child_parent_ptr = child_parent.c_str();
                    } else if (path) {
                        child_parent_ptr = path;
                    }
                    count += RecursiveFindFiles(origin_path, child_parent_ptr, name, pattern, flags, results, visited,
                                                cancel);
                }
            }
            if (!(flags & FIND_INCLUDE_FOLDERS)) continue;
            data.attributes |= ATTRIBUTE_DIRECTORY;
        } else if (!(flags & FIND_INCLUDE_FILES)) {
            continue;
        }
        data.creation_time = static_cast<s64>(st.st_ctime);
        data.modification_time = static_cast<s64>(st.st_mtime);
        data.size = static_cast<s64>(st.st_size);

        if (!has_wildcards) {
            if (std::strcmp(name, pattern) != 0) continue;
        } else if (!wildcard_matches_all && !StringUtil::WildcardMatch(name, pattern, true)) {
            continue;
        }

        if (flags & FIND_RELATIVE_NAMES) {
            if (!path)
                data.file_name = name;
            else if (!parent_path)
                data.file_name = fmt::format("{}/{}", path, name);
            else
                data.file_name = fmt::format("{}/{}/{}", parent_path, path, name);
        } else {
            data.file_name = full_path;
        }
        results->push_back(std::move(data));
        count++;
    }
    closedir(dir);
    return count;
}

}  // namespace

bool FindFiles(const char* path, const char* pattern, u32 flags, FindResultsArray* results, ProgressCallback* cancel) {
    if (!path || !path[0]) return false;
    if (!(flags & FIND_KEEP_RESULTS)) results->clear();
    std::vector<std::string> visited;
    if (flags & FIND_RECURSE) {
        std::string real = Path::RealPath(path);
        if (!real.empty()) visited.push_back(std::move(real));
    }
    if (RecursiveFindFiles(path, nullptr, nullptr, pattern, flags, results, visited, cancel) == 0) return false;
    if (flags & FIND_SORT) {
        std::sort(results->begin(), results->end(), [](const FILESYSTEM_FIND_DATA& lhs, const FILESYSTEM_FIND_DATA& rhs) {
            const bool lhs_dir = (lhs.attributes & ATTRIBUTE_DIRECTORY) != 0;
            const bool rhs_dir = (rhs.attributes & ATTRIBUTE_DIRECTORY) != 0;
            if (lhs_dir != rhs_dir) return lhs_dir;
            return strcasecmp(lhs.file_name.c_str(), rhs.file_name.c_str()) < 0;
        });
    }
    return true;
}

bool RecursiveDeleteDirectory(const char* path) {
    FindResultsArray results;
    if (FindFiles(path, "*", FIND_INCLUDE_FILES | FIND_INCLUDE_FOLDERS | FIND_INCLUDE_HIDDEN, &results)) {
        for (const FILESYSTEM_FIND_DATA& fd : results) {
            struct stat st;
            // A link to a directory is removed, never followed.
            if (lstat(fd.file_name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                if (unlink(fd.file_name.c_str()) != 0) return false;
            } else if (fd.attributes & ATTRIBUTE_DIRECTORY) {
                if (!RecursiveDeleteDirectory(fd.file_name.c_str())) return false;
            } else if (!DeleteFilePath(fd.file_name.c_str())) {
                return false;
            }
        }
    }
    return DeleteDirectory(path);
}

// ---------------------------------------------------------------------------------------------------
// Program and process directories

std::string GetProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetPackagePath() {
    if (const char* appimage = std::getenv("APPIMAGE")) return appimage;
    return GetProgramPath();
}

std::string GetWorkingDirectory() {
    std::vector<char> buffer(4096, 0);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
        if (errno != ERANGE) return {};
        buffer.assign(buffer.size() * 2, 0);
    }
}

bool SetWorkingDirectory(const char* path) {
    return chdir(path) == 0;
}

std::vector<std::string> GetRootDirectoryList() {
    std::vector<std::string> results;
    if (const char* home = std::getenv("HOME")) results.push_back(home);
    results.push_back("/");
    return results;
}

POSIXLock::POSIXLock(int fd) : m_fd(fd) {
    if (lockf(fd, F_LOCK, 0) != 0) {
        Console.Error("lockf() failed: %d", errno);
        m_fd = -1;
    }
}

POSIXLock::POSIXLock(std::FILE* fp) : m_fd(fileno(fp)) {
    if (m_fd >= 0 && lockf(m_fd, F_LOCK, 0) != 0) {
        Console.Error("lockf() failed: %d", errno);
        m_fd = -1;
    }
}

POSIXLock::~POSIXLock() {
    if (m_fd >= 0) lockf(m_fd, F_ULOCK, 0);
}

}  // namespace FileSystem
