// Saving a file so that a reader, a crash or a full disk never leaves it half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::files {

// Writes `contents` to a new temporary file beside `path`, flushes it to the disk, then renames it over
// `path`. On any failure the temporary file is removed, `path` keeps its old contents and `error` holds
// the reason. The new file gets the permissions of the file it replaces (0644 when new, less the umask).
bool saveFileAtomically(const std::filesystem::path& path, std::string_view contents, std::string& error);

}  // namespace kivo::files
