// Saving a file so that a reader, a crash or a full disk never leaves it half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::files {

// Writes `contents` to a new temporary file beside `path`, flushes it to the disk, then renames it over
// `path`. On any failure the temporary file is removed, `path` keeps its old contents and `error` holds
// the reason. The new file gets the permissions of the file it replaces (0666 less the umask when new).
// A `path` that is a symbolic link stays one: the file it points at is replaced. The process's umask
// is never changed, so other threads creating files meanwhile are not affected.
bool saveFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error);

}  // namespace kivo::files
