// Text operations on file-system paths. Only RealPath touches the file system. Results that are views
// point into the argument. The root stays "/" through every operation, and extensions are looked for
// in the file name only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Path {

bool IsAbsolute(const std::string_view path);
bool IsValidFileName(const std::string_view str, bool allow_slashes = false);
std::string SanitizeFileName(const std::string_view str, bool strip_slashes = true);
// Edits the caller's string through the pointer, whereas the form above leaves its argument alone
// and hands back a new string, so ignoring that result loses the work. The other pairs of this
// shape differ in the same way.
void SanitizeFileName(std::string* str, bool strip_slashes = true);

// The view owns nothing: the characters behind path must outlive it. Keeping the result of a call
// on a temporary std::string leaves a dangling view once the statement ends.
std::string_view GetExtension(const std::string_view path);
std::string_view StripExtension(const std::string_view path);
// Returns an owning string, so the result stays valid after both arguments are gone.
std::string ReplaceExtension(const std::string_view path, const std::string_view new_extension);
std::string_view GetDirectory(const std::string_view path);
std::string_view GetFileName(const std::string_view path);
std::string_view GetFileTitle(const std::string_view path);
std::string ChangeFileName(const std::string_view path, const std::string_view new_filename);
void ChangeFileName(std::string* path, const std::string_view new_filename);
std::string AppendDirectory(const std::string_view path, const std::string_view new_dir);
void AppendDirectory(std::string* path, const std::string_view new_dir);
std::string BuildRelativePath(const std::string_view path, const std::string_view new_filename);
std::string ToNativePath(const std::string_view path);
void ToNativePath(std::string* path);
std::string Combine(const std::string_view base, const std::string_view next);

// Each component is a view, so the text behind path has to stay alive and unchanged while the
// vector is in use; the Join functions return owning strings.
std::vector<std::string_view> SplitNativePath(const std::string_view path);
std::string JoinNativePath(const std::vector<std::string_view>& components);
std::vector<std::string_view> SplitWindowsPath(const std::string_view path);
std::string JoinWindowsPath(const std::vector<std::string_view>& components);
std::string Canonicalize(const std::string_view path);
void Canonicalize(std::string* path);
std::string MakeRelative(const std::string_view path, const std::string_view relative_to);
std::string RealPath(const std::string_view path);

std::string URLEncode(std::string_view str);
std::string URLDecode(std::string_view str);
std::string CreateFileURL(std::string_view path);

}  // namespace Path
